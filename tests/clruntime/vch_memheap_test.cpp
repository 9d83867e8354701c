// Device-memory heap: sizes, best fit, splitting and merging, chunks, limits, failures, leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "opencl/runtime/vch_memheap.h"
#include "svcbridge_test.h"

namespace
{

// Runs a device-memory heap through creation, allocation, freeing and destruction, and checks both
// the returned blocks and the heap's own free list, chunk count and live-block count. The fixture
// opens a connection, a memory context and one named heap, then counts the live handles of the
// kinds listed here. Tests inject failures into the service calls or read back the calls and debug
// messages that were recorded. After the test body the handle counts must be back at their
// starting values, so a test has to destroy its heap and release the record of a block that it
// leaves allocated.
const char* const kKinds[] = {"user_mem", "suballoc", "cpu_mapping", "mutex"};

class MemHeap : public ::testing::Test
{
protected:
	// The service state is reset first, and the handle counts are taken last, so the connection
	// and context opened here are part of the baseline and do not look like leaks.
	void SetUp() override
	{
		SvcTestReset();
		ASSERT_EQ(LMCSRVConnect(&m_hConn), LMCSRV_OK);
		ASSERT_EQ(LMCSRVCreateDeviceMemContext(m_hConn, &m_hCtx), LMCSRV_OK);
		ASSERT_EQ(LMCSRVFindHeapByName(m_hCtx, "PDS Code and Data", &m_hHeap), LMCSRV_OK);
		ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(m_hHeap, &m_uiBase), LMCSRV_OK);
		for (const char* k : kKinds) m_live.push_back(SvcTestLiveHandles(k));
	}
	void TearDown() override
	{
		// Compared while the context and connection are still open, because the baseline was taken
		// with both of them in place.
		for (size_t i = 0; i < m_live.size(); ++i) EXPECT_EQ(SvcTestLiveHandles(kKinds[i]), m_live[i]) << kKinds[i];
		LMCSRVDestroyDeviceMemContext(m_hCtx);
		LMCSRVDisconnect(m_hConn);
	}
	// The default limit of 0 does not stop a heap from growing: ChunksAreAddedAndNeverMerged
	// reaches two chunks with it. The fixed last argument selects the allocation flags 0xB23.
	VCH_MEMHEAP* Create(uint32_t eType, uint32_t ui32Limit = 0, uint32_t bMutex = 1)
	{
		return VCH_MemHeapCreate(eType, m_hHeap, m_uiBase, ui32Limit, bMutex, 1);
	}
	// (CPU offset from the first chunk, size) of every free block.
	static std::vector<std::pair<uint64_t, uint64_t>> FreeList(const VCH_MEMHEAP* h, const void* pvOrigin)
	{
		// Entries keep the order of the list itself, so comparing the result also checks the
		// list's address order. Offsets are only meaningful while the free blocks share a chunk
		// with pvOrigin.
		std::vector<std::pair<uint64_t, uint64_t>> v;
		for (const VCH_MEMBLOCK* b = h->psFreeList; b; b = b->psNextFree)
			v.push_back({static_cast<uint64_t>(static_cast<const uint8_t*>(b->pvCpuAddr) -
			                                   static_cast<const uint8_t*>(pvOrigin)),
			             b->uiSize});
		return v;
	}
	bool Logged(const std::string& s)
	{
		// Compares the whole text, not a part of it, so a caller has to build the complete
		// message.
		for (const auto& r : SvcTestDebugCaptured())
			if (r.text == s) return true;
		return false;
	}

	LMCSRV_CONNECTION m_hConn = nullptr;
	LMCSRV_DEVMEM_CONTEXT m_hCtx = nullptr;
	LMCSRV_HEAP m_hHeap = nullptr;
	uint64_t m_uiBase = 0;
	// Baseline counts, indexed like kKinds, so m_live[1] is the "suballoc" count.
	std::vector<int> m_live;
};

// Sizes round up to 64 bytes, and type 1 adds 32 bytes before rounding: 100 becomes 128 for type
// 2, but 132 and then 192 for type 1. That is also why type 1 accepts 0 (32 rounds to 64) and why
// its largest request is 0x20000 - 32. The two requests near the top of the 64-bit range would
// wrap to a small size while being rounded up, and must be refused instead.
TEST_F(MemHeap, RequestRounding)
{
	struct
	{
		uint32_t type;
		uint64_t request;
		uint64_t size; // 0: refused
	} cases[] = {
		{2, 100, 128}, {1, 100, 192}, {2, 64, 64}, {2, 1, 64}, {1, 0, 64}, {2, 0, 0},
		{2, 0x20000, 0x20000}, {1, 0x20000 - 32, 0x20000}, {1, 0x20000 - 31, 0}, {2, 0x20001, 0},
		{2, ~0ull, 0}, {1, ~0ull - 40, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.type << " " << c.request);
		VCH_MEMHEAP* h = Create(c.type);
		ASSERT_NE(h, nullptr);
		VCH_MEMBLOCK* b = VCH_MemHeapAlloc(h, c.request);
		if (c.size == 0)
		{
			EXPECT_EQ(b, nullptr);
			// A request larger than a chunk must fail without adding a chunk, since a new one
			// could not hold it either.
			EXPECT_EQ(h->ui32ChunkCount, 1u);
		}
		else
		{
			ASSERT_NE(b, nullptr);
			EXPECT_EQ(b->uiSize, c.size);
			EXPECT_EQ(b->psHeap, h);
			EXPECT_EQ(b->psNextFree, nullptr);
			EXPECT_EQ(h->i32LiveBlocks, 1);
		}
		// The block is null in the refused cases, which the free call accepts.
		VCH_MemHeapFree(b);
		VCH_MemHeapDestroy(h);
	}
}

TEST_F(MemHeap, CreateRecordsAndServicesCalls)
{
	// The last argument of the create call changes a single flag bit, 0x2: 0xB21 without it, 0xB23
	// with it.
	for (uint32_t sel : {0u, 1u})
	{
		SvcTestClearCalls();
		VCH_MEMHEAP* h = VCH_MemHeapCreate(1, m_hHeap, m_uiBase, 0, 0, sel);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(h->eType, 1u);
		EXPECT_EQ(h->uiChunkSize, 0x20000u);
		EXPECT_EQ(h->uiChunkAlign, 0x20000u);
		EXPECT_EQ(h->hMutex, nullptr);
		EXPECT_EQ(h->ui32AllocFlags, sel ? 0xB23u : 0xB21u);
		auto calls = SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW");
		// The first chunk is allocated during creation, not on the first request.
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].args[0], 1u);
		EXPECT_EQ(calls[0].args[2], 0x20000u);
		EXPECT_EQ(calls[0].args[3], 0x20000u);
		EXPECT_EQ(calls[0].args[4], sel ? 0xB23u : 0xB21u);
		EXPECT_EQ(calls[0].texts[0], "MemHeap:VSC_CODE");
		ASSERT_NE(h->psFreeList, nullptr);
		EXPECT_EQ(h->psFreeList->uiSize, 0x20000u);
		// The offset in a block is relative to the base address given at creation; it is not a
		// full device address.
		EXPECT_EQ(h->psFreeList->uiDevOffset, h->psChunks->psAlloc->sDevVAddr - m_uiBase);
		VCH_MemHeapDestroy(h);
	}
	const char* names[] = {"MemHeap:PDS_CODE", "MemHeap:PDS_DATA", "MemHeap:GEN_DATA", "MemHeap:BUFOBJ_CODE"};
	// Type 1 was covered by the loop above, and types 0 and 6 are refused in
	// CreateFailuresReleaseEverything, so 1 to 5 is the whole accepted range.
	for (uint32_t t = 2; t <= 5; ++t)
	{
		SvcTestClearCalls();
		VCH_MEMHEAP* h = Create(t);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW")[0].texts[0], names[t - 2]);
		VCH_MemHeapDestroy(h);
	}
	VCH_MemHeapDestroy(nullptr);
	VCH_MemHeapFree(nullptr);
}

TEST_F(MemHeap, BlockAddressesLieInTheirChunk)
{
	VCH_MEMHEAP* h = Create(2);
	ASSERT_NE(h, nullptr);
	std::vector<VCH_MEMBLOCK*> blocks;
	// The rounded sizes are 128, 64, 4032 and 64, so the blocks start 0, 128, 192 and 4224 bytes
	// into the chunk.
	for (uint64_t s : {100u, 64u, 4000u, 1u})
	{
		VCH_MEMBLOCK* b = VCH_MemHeapAlloc(h, s);
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(b->uiDevOffset % 64, 0u);
		const uint64_t dev = m_uiBase + b->uiDevOffset;
		const LMCSRV_DEVMEM_ALLOC* a = b->psChunk->psAlloc;
		EXPECT_GE(dev, a->sDevVAddr);
		EXPECT_LE(dev + b->uiSize, a->sDevVAddr + a->uiSize);
		// A block lies equally far into its chunk in the CPU mapping and in device memory, so one
		// offset serves both views.
		EXPECT_EQ(static_cast<uint8_t*>(b->pvCpuAddr) - static_cast<uint8_t*>(b->psChunk->pvCpuAddr),
		          static_cast<ptrdiff_t>(dev - a->sDevVAddr));
		std::memset(b->pvCpuAddr, 0x5A, b->uiSize);
		EXPECT_EQ(SvcTestDevAddrToHost(dev), b->pvCpuAddr);
		// The bytes were written through the CPU pointer. Finding the last one through the device
		// address shows that the mapping covers the full rounded size.
		EXPECT_EQ(*static_cast<uint8_t*>(SvcTestDevAddrToHost(dev + b->uiSize - 1)), 0x5A);
		blocks.push_back(b);
	}
	// Blocks are cut from the low end of the free space, so each one starts where the one before
	// it ended.
	for (size_t i = 1; i < blocks.size(); ++i)
		EXPECT_EQ(blocks[i]->uiDevOffset, blocks[i - 1]->uiDevOffset + blocks[i - 1]->uiSize);
	for (VCH_MEMBLOCK* b : blocks) VCH_MemHeapFree(b);
	EXPECT_EQ(h->i32LiveBlocks, 0);
	ASSERT_NE(h->psFreeList, nullptr);
	EXPECT_EQ(h->psFreeList->psNextFree, nullptr);
	EXPECT_EQ(h->psFreeList->uiSize, 0x20000u);
	VCH_MemHeapDestroy(h);
}

TEST_F(MemHeap, BestFitPrefersExactThenSmallestFirst)
{
	VCH_MEMHEAP* h = Create(2);
	ASSERT_NE(h, nullptr);
	void* origin = h->psFreeList->pvCpuAddr;
	// Free 192, 128, 128 in address order, separated by live 64-byte blocks.
	VCH_MEMBLOCK* a = VCH_MemHeapAlloc(h, 192);
	VCH_MEMBLOCK* s1 = VCH_MemHeapAlloc(h, 64);
	VCH_MEMBLOCK* c = VCH_MemHeapAlloc(h, 128);
	VCH_MEMBLOCK* s2 = VCH_MemHeapAlloc(h, 64);
	VCH_MEMBLOCK* e = VCH_MemHeapAlloc(h, 128);
	VCH_MEMBLOCK* s3 = VCH_MemHeapAlloc(h, 64);
	void* pc = c->pvCpuAddr;
	VCH_MemHeapFree(a);
	VCH_MemHeapFree(e);
	VCH_MemHeapFree(c);
	using L = std::vector<std::pair<uint64_t, uint64_t>>;
	// The blocks were freed in the order a, e, c, yet the list is sorted by address. The live
	// 64-byte blocks between them prevent merging.
	EXPECT_EQ(FreeList(h, origin), (L{{0, 192}, {256, 128}, {448, 128}, {640, 0x20000 - 640}}));
	// The 192-byte block comes first and is big enough, but an exact match is preferred. Of the
	// two 128-byte blocks, the one at the lower address is taken.
	VCH_MEMBLOCK* x = VCH_MemHeapAlloc(h, 128);
	EXPECT_EQ(x->pvCpuAddr, pc);
	VCH_MemHeapFree(x);
	// 100 rounds up to 128 before the search, so this is an exact match again.
	x = VCH_MemHeapAlloc(h, 100);
	EXPECT_EQ(x->pvCpuAddr, pc);
	VCH_MemHeapFree(x);
	// 256 and 192 free: a 64-byte request splits the 192-byte block.
	VCH_MEMBLOCK* big = VCH_MemHeapAlloc(h, 0x20000 - 640); // fill the tail
	VCH_MemHeapFree(s2);                                     // 256..448 + 448..576 join c: 256..576
	EXPECT_EQ(FreeList(h, origin), (L{{0, 192}, {256, 320}}));
	// The candidates are now 192 and 320 bytes. The smaller one is split, the request gets its
	// front, and the 128 bytes from offset 64 stay free.
	VCH_MEMBLOCK* y = VCH_MemHeapAlloc(h, 64);
	EXPECT_EQ(y->pvCpuAddr, origin);
	EXPECT_EQ(FreeList(h, origin), (L{{64, 128}, {256, 320}}));
	// Freeing s1 closes the gap between 0..192 and 256..576, so it has to merge on both sides at
	// once.
	for (VCH_MEMBLOCK* b : {y, s1, s3, big}) VCH_MemHeapFree(b);
	EXPECT_EQ(FreeList(h, origin), (L{{0, 0x20000}}));
	VCH_MemHeapDestroy(h);
}

TEST_F(MemHeap, NeighboursMergeInAnyOrder)
{
	const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}};
	for (const auto& order : orders)
	{
		VCH_MEMHEAP* h = Create(2);
		ASSERT_NE(h, nullptr);
		void* origin = h->psFreeList->pvCpuAddr;
		VCH_MEMBLOCK* b[3];
		for (auto& p : b) p = VCH_MemHeapAlloc(h, 64);
		// Takes the rest of the chunk, so that the three small blocks can merge only with one
		// another, giving 3 * 64 = 192 bytes.
		VCH_MEMBLOCK* tail = VCH_MemHeapAlloc(h, 0x20000 - 192);
		for (int i : order) VCH_MemHeapFree(b[i]);
		using L = std::vector<std::pair<uint64_t, uint64_t>>;
		EXPECT_EQ(FreeList(h, origin), (L{{0, 192}}));
		VCH_MemHeapFree(tail);
		EXPECT_EQ(FreeList(h, origin), (L{{0, 0x20000}}));
		VCH_MemHeapDestroy(h);
	}
}

TEST_F(MemHeap, ChunksAreAddedAndNeverMerged)
{
	VCH_MEMHEAP* h = Create(2);
	ASSERT_NE(h, nullptr);
	SvcTestClearCalls();
	// Uses up the whole first chunk, which forces the 64-byte request after it to add a second
	// one.
	VCH_MEMBLOCK* a = VCH_MemHeapAlloc(h, 0x20000);
	VCH_MEMBLOCK* b = VCH_MemHeapAlloc(h, 64);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(h->ui32ChunkCount, 2u);
	EXPECT_NE(a->psChunk, b->psChunk);
	EXPECT_EQ(h->psChunks, b->psChunk); // newest first
	auto calls = SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW");
	ASSERT_EQ(calls.size(), 1u);
	// A chunk added later carries a different name from the one made at creation, which is named
	// after the heap type.
	EXPECT_EQ(calls[0].texts[0], "MemBlock");
	EXPECT_EQ(calls[0].args[4], 0xB23u);
	VCH_MemHeapFree(a);
	VCH_MemHeapFree(b);
	int n = 0;
	for (VCH_MEMBLOCK* f = h->psFreeList; f; f = f->psNextFree)
	{
		// Both chunks are entirely free and stay as two separate entries. A merged block would
		// span two device allocations.
		EXPECT_EQ(f->uiSize, 0x20000u);
		if (f->psNextFree)
		{
			EXPECT_LT(f->pvCpuAddr, f->psNextFree->pvCpuAddr);
		}
		++n;
	}
	EXPECT_EQ(n, 2);
	VCH_MemHeapDestroy(h);
}

TEST_F(MemHeap, ChunkLimitExhausts)
{
	VCH_MEMHEAP* h = Create(2, 1);
	ASSERT_NE(h, nullptr);
	std::vector<VCH_MEMBLOCK*> blocks;
	// 32 * 4096 is exactly 0x20000, so the loop fills the single chunk that the limit allows.
	for (int i = 0; i < 32; ++i)
	{
		blocks.push_back(VCH_MemHeapAlloc(h, 4096));
		ASSERT_NE(blocks.back(), nullptr);
	}
	EXPECT_EQ(VCH_MemHeapAlloc(h, 64), nullptr);
	EXPECT_EQ(h->ui32ChunkCount, 1u);
	VCH_MemHeapFree(blocks.back());
	blocks.pop_back();
	blocks.push_back(VCH_MemHeapAlloc(h, 64));
	EXPECT_NE(blocks.back(), nullptr) << "usable again after a free";
	// 31 of the 4096-byte blocks plus the new 64-byte one.
	EXPECT_EQ(h->i32LiveBlocks, 32);
	SvcTestClearDebug();
	VCH_MemHeapDestroy(h);
	// the handed-out block records are not touched by destroy: release them here.
	for (VCH_MEMBLOCK* b : blocks) LMCSRVFreeUserModeMem(b);
	int logged = 0;
	// Searches for part of the text, because the full message also contains the heap's address.
	for (const auto& r : SvcTestDebugCaptured())
		logged += r.text.find("there are still at least 32 memory leaks") != std::string::npos;
	EXPECT_EQ(logged, 1);
}

TEST_F(MemHeap, DestroyReportsLeaks)
{
	VCH_MEMHEAP* h = Create(2);
	VCH_MEMBLOCK* a = VCH_MemHeapAlloc(h, 64);
	VCH_MEMBLOCK* b = VCH_MemHeapAlloc(h, 64);
	char expected[128];
	// Built before the destroy call because the message contains the heap pointer.
	std::snprintf(expected, sizeof(expected), "VCH_MemHeapDestroy: In heap %p there are still at least %d memory leaks",
	              static_cast<void*>(h), 2);
	SvcTestClearDebug();
	VCH_MemHeapDestroy(h);
	EXPECT_TRUE(Logged(expected));
	LMCSRVFreeUserModeMem(a);
	LMCSRVFreeUserModeMem(b);
}

TEST_F(MemHeap, CreateFailuresReleaseEverything)
{
	struct
	{
		// A null name means that no fault is injected and the type itself is refused. Otherwise
		// nth picks which call of that function fails, so the three host allocations can be told
		// apart.
		const char* fail;
		uint32_t nth;
		uint32_t type;
		const char* message;
	} cases[] = {
		{"LMCSRVCallocUserModeMem", 1, 2, "VCH_MemHeapCreate: Out of host mem"},
		{"LMCSRVCreateMutex", 1, 2, "VCH_MemHeapCreate: Failed to create mutex"},
		{nullptr, 0, 0, "VCH_MemHeapCreate: unprocessed heap type"},
		{nullptr, 0, 6, "VCH_MemHeapCreate: unprocessed heap type"},
		{"LMCSRVCallocUserModeMem", 2, 2, "VCH_MemHeapCreate: Out of host mem"},
		{"LMCSRVSubAllocDeviceMemMIW", 1, 2, "VCH_MemHeapCreate: Out of device mem"},
		{"LMCSRVCallocUserModeMem", 3, 2, "VCH_MemHeapCreate: Out of host mem 2"},
		{"LMCSRVAcquireCPUMappingMIW", 1, 2, "VCH_MemHeapCreate: Out of host mem 3"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.message);
		SvcTestClearDebug();
		if (c.fail) SvcTestFailCall(c.fail, c.nth);
		EXPECT_EQ(Create(c.type), nullptr);
		SvcTestClearFaults();
		auto d = SvcTestDebugCaptured();
		ASSERT_EQ(d.size(), 1u);
		EXPECT_EQ(d[0].text, c.message);
		EXPECT_EQ(d[0].level, 2u);
		// Repeats the TearDown check after every case, so that a leak is reported against the step
		// that caused it.
		for (size_t i = 0; i < m_live.size(); ++i) EXPECT_EQ(SvcTestLiveHandles(kKinds[i]), m_live[i]) << kKinds[i];
	}
}

TEST_F(MemHeap, AllocFailuresLeaveTheHeapUsable)
{
	VCH_MEMHEAP* h = Create(2);
	ASSERT_NE(h, nullptr);
	void* origin = h->psFreeList->pvCpuAddr;
	// split record
	SvcTestFailCall("LMCSRVCallocUserModeMem", 1);
	// Cutting 64 bytes from the full-size block needs a second block record. When that allocation
	// fails, the free block must keep its original size.
	EXPECT_EQ(VCH_MemHeapAlloc(h, 64), nullptr);
	SvcTestClearFaults();
	using L = std::vector<std::pair<uint64_t, uint64_t>>;
	EXPECT_EQ(FreeList(h, origin), (L{{0, 0x20000}}));
	// An exact fit that empties the free list, so the following requests have to add a chunk.
	VCH_MEMBLOCK* full = VCH_MemHeapAlloc(h, 0x20000);
	ASSERT_NE(full, nullptr);
	// each step of adding a chunk
	for (auto f : std::vector<std::pair<const char*, uint32_t>>{{"LMCSRVCallocUserModeMem", 1},
	                                                           {"LMCSRVSubAllocDeviceMemMIW", 1},
	                                                           {"LMCSRVCallocUserModeMem", 2},
	                                                           {"LMCSRVAcquireCPUMappingMIW", 1}})
	{
		SCOPED_TRACE(f.first);
		SvcTestFailCall(f.first, f.second);
		EXPECT_EQ(VCH_MemHeapAlloc(h, 64), nullptr);
		SvcTestClearFaults();
		EXPECT_EQ(h->ui32ChunkCount, 1u);
		EXPECT_EQ(h->psFreeList, nullptr);
		// One more than the baseline is the first chunk. Device memory obtained before a later
		// step failed must have been given back.
		EXPECT_EQ(SvcTestLiveHandles("suballoc"), m_live[1] + 1);
	}
	// The same request succeeds once no fault is set, so the failed attempts left nothing behind
	// that blocks growth.
	VCH_MEMBLOCK* b = VCH_MemHeapAlloc(h, 64);
	EXPECT_NE(b, nullptr);
	VCH_MemHeapFree(b);
	VCH_MemHeapFree(full);
	VCH_MemHeapDestroy(h);
}

TEST_F(MemHeap, ConcurrentAllocAndFree)
{
	VCH_MEMHEAP* h = Create(1);
	ASSERT_NE(h, nullptr);
	auto worker = [h](int seed) {
		std::vector<VCH_MEMBLOCK*> mine;
		for (int i = 0; i < 400; ++i)
		{
			// Requests range from 64 to 963 bytes, and the three seeds give the threads different
			// sequences.
			VCH_MEMBLOCK* b = VCH_MemHeapAlloc(h, 64 + ((i * 37 + seed) % 900));
			if (b) std::memset(b->pvCpuAddr, seed, b->uiSize);
			mine.push_back(b);
			// Frees the oldest block on every third pass, so allocation and freeing interleave. Of
			// the 400 entries 133 go here and the other 267 after the loop.
			if (i % 3 == 2)
			{
				VCH_MemHeapFree(mine.front());
				mine.erase(mine.begin());
			}
		}
		for (VCH_MEMBLOCK* b : mine) VCH_MemHeapFree(b);
	};
	std::thread t1(worker, 1), t2(worker, 2), t3(worker, 3);
	t1.join();
	t2.join();
	t3.join();
	EXPECT_EQ(h->i32LiveBlocks, 0);
	uint64_t total = 0;
	for (VCH_MEMBLOCK* f = h->psFreeList; f; f = f->psNextFree) total += f->uiSize;
	// The number of chunks depends on thread timing, so the free bytes are compared with whatever
	// count was reached. A lost or doubly listed block would break the sum.
	EXPECT_EQ(total, h->ui32ChunkCount * 0x20000ull);
	VCH_MemHeapDestroy(h);
}

} // namespace
