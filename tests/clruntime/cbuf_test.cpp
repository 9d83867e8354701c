// Circular command buffers: creation per type, reservation (padding, room, wrap, link words, waits
// for the GPU), commit, kick thresholds and kick bases, addresses, failures and leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "opencl/runtime/cbuf.h"
#include "svcbridge_test.h"

namespace
{

// Handle kinds a circular buffer can hold. m_live keeps the starting counts at the same indexes.
const char* const kKinds[] = {"user_mem", "suballoc", "cpu_mapping", "sync_prim"};

// SetUp opens a connection with its heaps, sync context and event. Make() then creates buffers in
// m_table, the per-type table that the CBUF calls take in place of a single buffer. Tests set
// offsets directly, play the GPU by writing the read-offset prim, and look at the resulting
// offsets, stream words and log. TearDown destroys what is left in the table and compares the live
// handle counts.
class CircularBuffer : public ::testing::Test
{
protected:
	void SetUp() override
	{
		SvcTestReset();
		ASSERT_EQ(LMCSRVConnect(&m_hConn), LMCSRV_OK);
		ASSERT_EQ(LMCSRVCreateDeviceMemContext(m_hConn, &m_hCtx), LMCSRV_OK);
		ASSERT_EQ(LMCSRVFindHeapByName(m_hCtx, "General", &m_hGeneral), LMCSRV_OK);
		ASSERT_EQ(LMCSRVFindHeapByName(m_hCtx, "PDS Code and Data", &m_hPds), LMCSRV_OK);
		ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(m_hPds, &m_uiPdsBase), LMCSRV_OK);
		ASSERT_EQ(LMCSRVSyncPrimContextCreate(m_hConn, &m_hSync), LMCSRV_OK);
		ASSERT_EQ(LMCSRVAcquireGlobalEventHandle(m_hConn, &m_hEvent), LMCSRV_OK);
		// Counted last, so handles owned by the connection and its contexts are part of the
		// baseline.
		for (const char* k : kKinds) m_live.push_back(SvcTestLiveHandles(k));
	}
	void TearDown() override
	{
		for (CBUF_BUFFER*& b : m_table)
		{
			// Called for empty slots as well, so it has to accept null. The buffers go before the
			// leak check and before the sync context and connection they were made from.
			CBUF_DestroyBuffer(b);
			b = nullptr;
		}
		for (size_t i = 0; i < m_live.size(); ++i) EXPECT_EQ(SvcTestLiveHandles(kKinds[i]), m_live[i]) << kKinds[i];
		EXPECT_EQ(SvcTestSyncPrimMisuse(), 0);
		LMCSRVReleaseGlobalEventHandle(m_hConn, m_hEvent);
		LMCSRVSyncPrimContextDestroy(m_hSync);
		LMCSRVDestroyDeviceMemContext(m_hCtx);
		LMCSRVDisconnect(m_hConn);
	}
	// Puts the new buffer into its table slot and destroys the one it replaces, so pointers from
	// an earlier Make() of the same type are dead afterwards. A failed creation leaves the old
	// buffer in place. event = false passes a null event, which makes a reservation spin where it
	// would otherwise sleep.
	CBUF_BUFFER* Make(uint32_t type, uint64_t size, bool event = true, uint32_t sel = 1)
	{
		const bool pds = type == CBUF_TYPE_PDS_VERT;
		CBUF_BUFFER* b = CBUF_CreateBuffer(m_hConn, type, pds ? m_hPds : m_hGeneral, pds ? m_uiPdsBase : 0, m_hSync,
		                                   event ? m_hEvent : nullptr, size, sel);
		// Tests pass type 12 on purpose; the range check keeps such a value from indexing past
		// m_table.
		if (b != nullptr && type < CBUF_TYPE_COUNT)
		{
			CBUF_DestroyBuffer(m_table[type]);
			m_table[type] = b;
		}
		return b;
	}
	// Puts a buffer into a state: write offset, GPU read offset (cached and in the prim), kick base.
	static void Place(CBUF_BUFFER* b, uint32_t W, uint32_t R, uint32_t KB)
	{
		b->ui32WriteOffset = W;
		b->ui32CachedReadOffset = R;
		ASSERT_EQ(LMCSRVSyncPrimSet(b->psReadOffsetPrim, R), LMCSRV_OK);
		// In these tests a kick base equal to the read offset means that nothing is in flight. A
		// different one means that the GPU still has work to read, so a reservation may wait for
		// it.
		b->ui32KickBaseOffset = KB;
	}
	// A refusal becomes -1, which lets one column hold both grants and refusals.
	static int64_t Offset(const CBUF_BUFFER* b, const void* p)
	{
		return p == nullptr ? -1 : static_cast<const uint8_t*>(p) - static_cast<const uint8_t*>(b->pvCpuAddr);
	}
	static uint32_t Word(const CBUF_BUFFER* b, uint32_t off)
	{
		// Copied out bytewise, so no uint32_t access is made through a byte pointer.
		uint32_t w;
		std::memcpy(&w, static_cast<const uint8_t*>(b->pvCpuAddr) + off, 4);
		return w;
	}
	bool Logged(const std::string& s)
	{
		for (const auto& r : SvcTestDebugCaptured())
			if (r.text == s) return true;
		return false;
	}

	LMCSRV_CONNECTION m_hConn = nullptr;
	LMCSRV_DEVMEM_CONTEXT m_hCtx = nullptr;
	LMCSRV_HEAP m_hGeneral = nullptr;
	LMCSRV_HEAP m_hPds = nullptr;
	uint64_t m_uiPdsBase = 0;
	LMCSRV_SYNC_PRIM_CONTEXT m_hSync = nullptr;
	LMCSRV_EVENT m_hEvent = nullptr;
	CBUF_BUFFER* m_table[CBUF_TYPE_COUNT] = {};
	std::vector<int> m_live;
};

TEST_F(CircularBuffer, CreationPerType)
{
	// Requests are rounded by type: 100 bytes become 128 for type 0 and 112, a multiple of 16, for
	// type 6, stay 100 for type 3, and are raised to 8192 for type 7. The threshold is half of the
	// allocated size, not of the usable one: type 11 allocates 128, keeps 32 back, offers 96 and
	// still has a threshold of 64.
	struct
	{
		uint32_t type;
		uint64_t request;
		uint64_t allocated;
		uint32_t usable;
		uint32_t threshold;
		uint64_t align;
		const char* name;
	} cases[] = {
		{1, 5120, 5120, 5120, 2560, 64, "CBUF:VERTEX_DATA"},
		{3, 51200, 51200, 51200, 25600, 64, "CBUF:PDS_VERT"},
		{5, 20480, 20480, 20480, 10240, 64, "CBUF:CDM_CTRL"},
		{0, 100, 128, 128, 64, 64, "CBUF:VDM_CTRL"},
		{3, 100, 100, 100, 50, 64, "CBUF:PDS_VERT"},
		{4, 30, 32, 32, 16, 64, "CBUF:PPP_STATE"},
		{6, 100, 112, 112, 56, 16, "CBUF:DRAW_INDIRECT_VDM_CTRL"},
		{7, 100, 8192, 8192, 4096, 64, "CBUF:PDS_FRAG"},
		{11, 100, 128, 96, 64, 64, "CBUF:VSC_FRAG"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Makes the single-allocation check below count this row alone.
		SvcTestClearCalls();
		CBUF_BUFFER* b = Make(c.type, c.request);
		ASSERT_NE(b, nullptr);
		auto calls = SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW");
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].args[2], c.allocated);
		EXPECT_EQ(calls[0].args[3], c.align);
		EXPECT_EQ(calls[0].args[4], 0xB33u);
		EXPECT_EQ(calls[0].texts[0], c.name);
		EXPECT_EQ(b->ui32Size, c.usable);
		EXPECT_EQ(b->ui32KickThreshold, c.threshold);
		EXPECT_EQ(b->uiDevAddr, b->psAlloc->sDevVAddr);
		EXPECT_EQ(b->uiKickBaseAddr, b->uiDevAddr);
		EXPECT_EQ(b->uiDevAddr % c.align, 0u);
		// The OR is 0 just when all four offsets are 0.
		EXPECT_EQ(b->ui32WriteOffset | b->ui32SnapshotOffset | b->ui32KickBaseOffset | b->ui32CachedReadOffset, 0u);
		EXPECT_FALSE(b->bLocked);
		EXPECT_FALSE(b->bGrowable);
		// The read offset is seen straight through the prim's memory, so a GPU update needs no
		// call to become visible.
		EXPECT_EQ(b->pui32ReadOffset, b->psReadOffsetPrim->pui32LinAddr);
		EXPECT_EQ(*b->pui32ReadOffset, 0u);
		EXPECT_EQ(SvcTestDevAddrToHost(b->uiDevAddr), b->pvCpuAddr);
	}
	SvcTestClearCalls();
	// The last argument selects the allocation flags: 1 gave 0xB33 above, 0 drops bit 1 and gives
	// 0xB31.
	CBUF_BUFFER* b = Make(1, 64, true, 0);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW")[0].args[4], 0xB31u);

	SvcTestClearDebug();
	// 11 was accepted above, so 12 tests the first type past the end.
	EXPECT_EQ(Make(12, 64), nullptr);
	EXPECT_TRUE(Logged("CBUF_CreateBuffer: Invalid buffer type"));
	EXPECT_EQ(Make(1, 0), nullptr);
	// 2^32 does not fit ui32Size; cut to 32 bits it would be 0.
	EXPECT_EQ(Make(1, 0x100000000ull), nullptr);
}

TEST_F(CircularBuffer, CreateFailuresReleaseWhatWasObtained)
{
	// The rows fail one step after another, so later rows leave more to be undone before null is
	// returned.
	struct
	{
		const char* fail;
		const char* message; // nullptr: none
	} cases[] = {
		{"LMCSRVAllocUserModeMem", "CBUF_CreateBuffer: Failed to allocate host memory for buffer structure"},
		{"LMCSRVSubAllocDeviceMemMIW", nullptr},
		{"LMCSRVAcquireCPUMappingMIW", nullptr},
		{"LMCSRVSyncPrimAlloc", nullptr},
		{"LMCSRVSyncPrimSet", nullptr},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.fail);
		SvcTestClearDebug();
		SvcTestFailCall(c.fail, 1);
		EXPECT_EQ(Make(5, 20480), nullptr);
		// A fault that was not reached must not strike the next row.
		SvcTestClearFaults();
		if (c.message)
		{
			EXPECT_TRUE(Logged(c.message));
		}
		for (size_t i = 0; i < m_live.size(); ++i) EXPECT_EQ(SvcTestLiveHandles(kKinds[i]), m_live[i]) << kKinds[i];
	}
}

TEST_F(CircularBuffer, Reservations)
{
	// Sizes are in bytes, requests in dwords. For the pds rows, 100 is padded to 128 and 40 bytes
	// end at 168: a read offset of 520 leaves 352 bytes beyond and is granted, 516 leaves 348 and
	// is refused unless reserve waives the extra room. In an empty buffer of S = 5120 at 2560,
	// 1278 dwords (S - 8) fit at 0 and 1279 do not. The last row's offsets look like work in
	// flight, so it must be refused before any wait, which would never end.
	struct
	{
		const char* name;
		uint32_t type;
		uint32_t size;
		uint32_t W, R, KB;
		uint32_t dwords;
		bool reserve;
		int64_t grant; // -1: refused
		const char* message;
	} cases[] = {
		{"cdm wraps to the head", 5, 20480, 20400, 8000, 0, 8, false, 0, nullptr},
		{"cdm only 36 bytes ahead, nothing in flight", 5, 20480, 20400, 20440, 20440, 8, false, -1,
		 "CBUF_GetBufferSpace: Run out of space in the CBUF:CDM_CTRL buffer, with no outstanding HW ops"},
		{"cdm end word with reserve", 5, 20480, 100, 104, 104, 1, true, 100, nullptr},
		{"vertex no space, nothing in flight: silent", 1, 5120, 4096, 1024, 1024, 600, false, -1, nullptr},
		{"pds padding and room", 3, 51200, 100, 520, 520, 10, false, 128, nullptr},
		{"pds room missing", 3, 51200, 100, 516, 516, 10, false, -1,
		 "CBUF_GetBufferSpace: Run out of space in the CBUF:PDS_VERT buffer, with no outstanding HW ops"},
		{"pds reserve needs only N", 3, 51200, 100, 516, 516, 10, true, 128, nullptr},
		{"empty at half: S-8 at 0", 1, 5120, 2560, 2560, 2560, 1278, false, 0, nullptr},
		{"empty at half: S-4 refused", 1, 5120, 2560, 2560, 2560, 1279, false, -1, nullptr},
		{"empty at 3/4: R-8 at 0", 1, 5120, 3840, 3840, 3840, 958, false, 0, nullptr},
		{"empty at 3/4: R-4 refused", 1, 5120, 3840, 3840, 3840, 959, false, -1, nullptr},
		{"empty at 1/4: S-W-8 at W", 1, 5120, 1280, 1280, 1280, 958, false, 1280, nullptr},
		{"empty at 1/4: S-W-4 refused", 1, 5120, 1280, 1280, 1280, 959, false, -1, nullptr},
		{"ppp room", 4, 256, 0, 0, 0, 55, false, 0, nullptr},
		{"ppp room missing", 4, 256, 0, 0, 0, 56, false, -1,
		 "CBUF_GetBufferSpace: Run out of space in the CBUF:PPP_STATE buffer, with no outstanding HW ops"},
		{"larger than the buffer", 1, 5120, 0, 0, 16, 5000, false, -1, nullptr},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		SvcTestClearDebug();
		CBUF_BUFFER* b = Make(c.type, c.size);
		ASSERT_NE(b, nullptr);
		Place(b, c.W, c.R, c.KB);
		// Zeroed so that a link word, or its absence, can be told from old contents.
		std::memset(b->pvCpuAddr, 0, b->ui32Size);
		void* p = CBUF_GetBufferSpace(m_table, c.dwords, c.type, c.reserve);
		EXPECT_EQ(Offset(b, p), c.grant);
		if (c.grant >= 0)
		{
			EXPECT_TRUE(b->bLocked);
			// The write offset already moves to the start of the grant here, past padding or back
			// to 0; the commit later adds what was written.
			EXPECT_EQ(b->ui32WriteOffset, c.grant);
			EXPECT_EQ(b->ui32ReservedDwords, c.dwords);
		}
		else
		{
			// A refusal leaves no trace: no lock, and the write offset where it was.
			EXPECT_FALSE(b->bLocked);
			EXPECT_EQ(b->ui32WriteOffset, c.W);
		}
		if (c.message)
		{
			EXPECT_TRUE(Logged(c.message));
		}
		else
		{
			// Rows without a message demand a silent log, the granted ones included.
			EXPECT_TRUE(SvcTestDebugCaptured().empty());
		}
		// A control stream that leaves its tail unused needs a jump there, or the GPU would read
		// on into stale words. The link is the high address half with a tag bit, then the low half
		// with its two lowest bits cleared. A grant at 0 from a write offset of 0 is no wrap and
		// gets no link.
		const bool link = c.type == 5 && c.grant == 0 && c.W != 0;
		EXPECT_EQ(Word(b, c.W), link ? (0x40000000u | static_cast<uint32_t>(b->uiDevAddr >> 32)) : 0u);
		EXPECT_EQ(Word(b, c.W + 4), link ? (static_cast<uint32_t>(b->uiDevAddr) & ~3u) : 0u);
	}
}

TEST_F(CircularBuffer, VdmLinkCarriesItsBit)
{
	CBUF_BUFFER* b = Make(0, 4096);
	ASSERT_NE(b, nullptr);
	// 96 bytes are left and 16 are asked for, yet the stream wraps: a control stream needs room
	// beyond the request itself. The tag in its link is 0x80000000, where the CDM stream has
	// 0x40000000.
	Place(b, 4000, 2000, 0);
	void* p = CBUF_GetBufferSpace(m_table, 4, 0, false);
	EXPECT_EQ(Offset(b, p), 0);
	EXPECT_EQ(Word(b, 4000), 0x80000000u | static_cast<uint32_t>(b->uiDevAddr >> 32));
	EXPECT_EQ(Word(b, 4004), static_cast<uint32_t>(b->uiDevAddr) & ~3u);
}

TEST_F(CircularBuffer, CommitAndLocking)
{
	CBUF_BUFFER* b = Make(1, 5120);
	ASSERT_NE(b, nullptr);
	SvcTestClearDebug();
	// Nothing was reserved, so the commit must be refused and the offset stay at 0.
	CBUF_UpdateBufferPos(m_table, 4, 1);
	EXPECT_TRUE(Logged("CBUF_UpdateBufferPos: Buffer is not locked, cannot update pos"));
	EXPECT_EQ(b->ui32WriteOffset, 0u);

	ASSERT_NE(CBUF_GetBufferSpace(m_table, 8, 1, false), nullptr);
	// One reservation at a time: the second is refused until the first is committed.
	EXPECT_EQ(CBUF_GetBufferSpace(m_table, 8, 1, false), nullptr);
	EXPECT_TRUE(Logged("CBUF_GetBufferSpace: Buffer is already locked !"));
	// 9 dwords against 8 reserved: the lock is released but the write offset does not move, so the
	// next reservation works again.
	CBUF_UpdateBufferPos(m_table, 9, 1);
	EXPECT_FALSE(b->bLocked);
	EXPECT_EQ(b->ui32WriteOffset, 0u) << "more than reserved is refused";
	ASSERT_NE(CBUF_GetBufferSpace(m_table, 8, 1, false), nullptr);
	CBUF_UpdateBufferPos(m_table, 3, 1);
	EXPECT_EQ(b->ui32WriteOffset, 12u) << "a smaller commit is fine";

	// Committing exactly up to the end (the control stream's end word) wraps the write offset to 0.
	CBUF_BUFFER* cdm = Make(5, 20480);
	ASSERT_NE(cdm, nullptr);
	Place(cdm, 20480 - 4, 0, 0);
	ASSERT_EQ(Offset(cdm, CBUF_GetBufferSpace(m_table, 1, 5, true)), 20480 - 4);
	CBUF_UpdateBufferPos(m_table, 1, 5);
	EXPECT_EQ(cdm->ui32WriteOffset, 0u);
	// An end word asked for beyond the buffer's end is not granted blindly.
	Place(cdm, 20480 - 4, 8, 8);
	// 8 bytes from 20476 would end at 20484, past the 20480 of the buffer, so even reserve must
	// not let it through. Read offset and kick base are equal, which makes this a refusal and not
	// a wait.
	EXPECT_EQ(CBUF_GetBufferSpace(m_table, 2, 5, true), nullptr);

	EXPECT_EQ(CBUF_GetBufferSpace(m_table, 1, 2, false), nullptr) << "type not created";
	// An index past the table must give null before the table is read.
	EXPECT_EQ(CBUF_GetBufferSpace(m_table, 1, 99, false), nullptr);
}

TEST_F(CircularBuffer, WaitsForTheGpuToReadOn)
{
	for (bool event : {true, false})
	{
		SCOPED_TRACE(event ? "event wait" : "spin");
		CBUF_BUFFER* b = Make(1, 5120, event);
		ASSERT_NE(b, nullptr);
		// 2400 bytes fit neither the 1024 at the tail nor the 1024 at the head, so the reservation
		// has to wait. Once the read offset reaches 4096, the head has room and the grant is at 0.
		Place(b, 4096, 1024, 0); // work in flight: the GPU will read on to 4096
		const auto start = std::chrono::steady_clock::now();
		std::thread gpu([b] {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			// The prim is written before the signal, so a waiter that wakes up finds the new
			// offset.
			LMCSRVSyncPrimSet(b->psReadOffsetPrim, 4096);
			SvcTestSignalProgress();
		});
		void* p = CBUF_GetBufferSpace(m_table, 600, 1, false);
		// Joined before any check; destroying a thread that is still joinable ends the process.
		gpu.join();
		EXPECT_EQ(Offset(b, p), 0);
		EXPECT_EQ(b->ui32CachedReadOffset, 4096u);
		// The clock started before the thread did, so a shorter time would mean that space was
		// granted before the GPU had moved.
		EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
		CBUF_UpdateBufferPos(m_table, 600, 1);
	}
}

TEST_F(CircularBuffer, ReadOffsetOutsideTheBufferIsNotTrusted)
{
	CBUF_BUFFER* b = Make(1, 5120);
	ASSERT_NE(b, nullptr);
	// 5124 lies past the 5120 bytes, 0xFFFFFFF0 far beyond them, and 4097 is inside but not a
	// multiple of 4.
	for (uint32_t bad : {5124u, 0xFFFFFFF0u, 4097u})
	{
		SCOPED_TRACE(bad);
		SvcTestClearDebug();
		Place(b, 4096, 1024, 0);
		// Overwrites the prim alone. The cached offset keeps 1024, the last good value, and must
		// still hold it after the update.
		LMCSRVSyncPrimSet(b->psReadOffsetPrim, bad);
		CBUF_UpdateKickBases(m_table, 0);
		EXPECT_EQ(b->ui32CachedReadOffset, 1024u);
		// A reservation keeps waiting on the last good value until a good one arrives (trusting
		// the bad one would have granted space past the end).
		std::thread gpu([b] {
			std::this_thread::sleep_for(std::chrono::milliseconds(30));
			LMCSRVSyncPrimSet(b->psReadOffsetPrim, 4096);
			SvcTestSignalProgress();
		});
		void* p = CBUF_GetBufferSpace(m_table, 600, 1, false);
		gpu.join();
		EXPECT_EQ(Offset(b, p), 0);
		// Commits nothing; it just releases the lock for the next round.
		CBUF_UpdateBufferPos(m_table, 0, 1);
		bool logged = false;
		for (const auto& r : SvcTestDebugCaptured())
			logged |= r.text.find("ignoring read offset") != std::string::npos;
		EXPECT_TRUE(logged);
	}
	EXPECT_EQ(CBUF_GetFreeSpace(nullptr), 0u);
}

// Counts callbacks and keeps the last fragment argument. 99 is neither of the values the tests
// expect, so it shows that no call was made.
struct Kicks
{
	int calls = 0;
	uint32_t fragment = 99;
	static void Callback(void* pv, uint32_t frag)
	{
		auto* k = static_cast<Kicks*>(pv);
		k->calls++;
		k->fragment = frag;
	}
};

TEST_F(CircularBuffer, KickThresholdsAndBases)
{
	CBUF_BUFFER* cdm = Make(5, 20480);
	CBUF_BUFFER* pds = Make(3, 51200);
	CBUF_BUFFER* vtx = Make(1, 5120);
	ASSERT_TRUE(cdm && pds && vtx);

	// Written bytes: 12000 in the control stream (threshold 10240), 400 in the PDS buffer
	// (threshold 25600) and 2800 in the vertex buffer (threshold 2560).
	ASSERT_NE(CBUF_GetBufferSpace(m_table, 3000, 5, false), nullptr);
	CBUF_UpdateBufferPos(m_table, 3000, 5);
	ASSERT_NE(CBUF_GetBufferSpace(m_table, 100, 3, false), nullptr);
	CBUF_UpdateBufferPos(m_table, 100, 3);
	ASSERT_NE(CBUF_GetBufferSpace(m_table, 700, 1, false), nullptr);
	CBUF_UpdateBufferPos(m_table, 700, 1);

	Kicks k;
	uint32_t flag = 0;
	// One buffer at its threshold is enough for the kick. The PDS buffer is far below its own but
	// gets its snapshot too, since the kick covers what it holds.
	CBUF_CheckKickThresholds(m_table, &flag, &k, Kicks::Callback);
	EXPECT_EQ(flag, 1u);
	EXPECT_EQ(k.calls, 1) << "12000 bytes written >= 10240";
	EXPECT_EQ(k.fragment, 0u);
	EXPECT_EQ(cdm->ui32SnapshotOffset, 12000u);
	EXPECT_EQ(pds->ui32SnapshotOffset, 400u);
	EXPECT_EQ(vtx->ui32SnapshotOffset, 0u) << "vertex buffers are checked separately";

	Kicks kv;
	flag = 0;
	CBUF_CheckVertexKickThresholds(m_table, &flag, &kv, Kicks::Callback);
	EXPECT_EQ(flag, 1u);
	EXPECT_EQ(kv.calls, 1) << "2800 bytes written >= 2560";
	EXPECT_EQ(kv.fragment, 0u);
	EXPECT_EQ(vtx->ui32SnapshotOffset, 2800u);

	// The kick completes: the firmware sets each read offset to its snapshot.
	for (CBUF_BUFFER* b : {cdm, pds, vtx}) LMCSRVSyncPrimSet(b->psReadOffsetPrim, b->ui32SnapshotOffset);
	// The prims have to be set first, as the read offsets are taken from them here. The control
	// stream has an update call of its own because it may have to wrap and write a link.
	CBUF_UpdateKickBases(m_table, 0);
	CBUF_UpdateCDMCtrlKickBase(m_table);
	EXPECT_EQ(cdm->ui32KickBaseOffset, 12000u);
	EXPECT_EQ(cdm->ui32CachedReadOffset, 12000u);
	EXPECT_EQ(pds->ui32KickBaseOffset, 400u);
	EXPECT_EQ(vtx->ui32KickBaseOffset, 2800u);
	EXPECT_EQ(cdm->uiKickBaseAddr, cdm->uiDevAddr + 12000);

	// Nothing written since: no kick due.
	Kicks k2;
	flag = 0;
	CBUF_CheckKickThresholds(m_table, &flag, &k2, Kicks::Callback);
	// With write offset and kick base equal, the distance is 0 and not a full buffer.
	EXPECT_EQ(k2.calls, 0);
	CBUF_CheckVertexKickThresholds(m_table, &flag, &k2, Kicks::Callback);
	EXPECT_EQ(k2.calls, 0);

	// Written distance counts across the wrap.
	Place(cdm, 20000, 12000, 12000);
	cdm->ui32WriteOffset = 2000; // wrapped: 20480 - 12000 + 2000 = 10480 written
	CBUF_CheckKickThresholds(m_table, &flag, &k2, Kicks::Callback);
	EXPECT_EQ(k2.calls, 1);

	// A fragment-side buffer sets the fragment mark.
	CBUF_BUFFER* frag = Make(7, 8192);
	ASSERT_NE(frag, nullptr);
	// Exactly the threshold, half of 8192, counts as reached.
	frag->ui32WriteOffset = 4096;
	Kicks kf;
	CBUF_CheckKickThresholds(m_table, &flag, &kf, Kicks::Callback);
	// The control stream is still past its threshold from the step above, so the fragment mark is
	// checked and not the number of calls.
	EXPECT_EQ(kf.fragment, 1u);
	// With the all-types flag, types above 6 take their kick base too.
	CBUF_UpdateKickBases(m_table, 0);
	EXPECT_EQ(frag->ui32KickBaseOffset, 0u);
	CBUF_UpdateKickBases(m_table, 1);
	EXPECT_EQ(frag->ui32KickBaseOffset, 4096u);
}

TEST_F(CircularBuffer, ControlStreamKickBase)
{
	CBUF_BUFFER* cdm = Make(5, 20480);
	ASSERT_NE(cdm, nullptr);
	// With 80 bytes left at 20400 the stream stays where it is; with 64 left at 20416 it wraps to
	// 0 and leaves a link. When the read offset is 20, the head is too small as well, so the
	// stream stays put and the message is logged.
	struct
	{
		const char* name;
		uint32_t W, R;
		uint32_t newW;
		bool link;
		bool message;
	} cases[] = {
		{"room ahead", 20400, 8000, 20400, false, false},
		{"wrap with link", 20416, 8000, 0, true, false},
		{"no room anywhere", 20416, 20, 20416, false, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		SvcTestClearDebug();
		std::memset(cdm->pvCpuAddr, 0, cdm->ui32Size);
		Place(cdm, c.W, c.R, 0);
		cdm->ui32CachedReadOffset = 0; // read fresh from the prim
		CBUF_UpdateCDMCtrlKickBase(m_table);
		EXPECT_EQ(cdm->ui32CachedReadOffset, c.R);
		EXPECT_EQ(cdm->ui32WriteOffset, c.newW);
		// The kick address follows the write offset in all three rows, also when no room was
		// found.
		EXPECT_EQ(cdm->uiKickBaseAddr, cdm->uiDevAddr + c.newW);
		EXPECT_EQ(Word(cdm, c.W), c.link ? (0x40000000u | static_cast<uint32_t>(cdm->uiDevAddr >> 32)) : 0u);
		EXPECT_EQ(Logged("CBUF_UpdateCDMCtrlKickBase: Should always be space after we've assigned some new buffers"),
		          c.message);
	}
	CBUF_BUFFER* vdm = Make(0, 4096);
	ASSERT_NE(vdm, nullptr);
	// 64 bytes are left here too. A read offset of 20 blocks the wrap; at 2000 the same stream
	// wraps.
	Place(vdm, 4032, 20, 0);
	SvcTestClearDebug();
	CBUF_UpdateTACtrlKickBase(m_table);
	EXPECT_TRUE(Logged("CBUF_UpdateTACtrlKickBase: Should always be space after we've assigned some new buffers"));
	Place(vdm, 4032, 2000, 0);
	CBUF_UpdateTACtrlKickBase(m_table);
	EXPECT_EQ(vdm->ui32WriteOffset, 0u);
	EXPECT_EQ(Word(vdm, 4032), 0x80000000u | static_cast<uint32_t>(vdm->uiDevAddr >> 32));
}

TEST_F(CircularBuffer, AddressesFreeSpaceAndEntries)
{
	CBUF_BUFFER* pds = Make(3, 51200);
	ASSERT_NE(pds, nullptr);
	const uint8_t* cpu = static_cast<uint8_t*>(pds->pvCpuAddr);
	// The heap base given at creation is taken off, which leaves an offset that fits 32 bits.
	EXPECT_EQ(CBUF_GetDeviceAddress(m_table, cpu + 640, 3), pds->uiDevAddr + 640 - m_uiPdsBase);
	EXPECT_LT(CBUF_GetDeviceAddress(m_table, cpu, 3), 0x100000000ull) << "relative to the PDS heap";

	// One word is held back, so a full buffer cannot end with equal offsets, which would read as
	// empty: 500 - 100 - 4 = 396. When the write offset is ahead, tail and head are not added up:
	// the larger counts, 2000 - 4 = 1996. An empty buffer also takes the larger choice, its whole
	// size from 0 or its tail.
	struct
	{
		uint32_t W, R, free;
	} cases[] = {
		{100, 500, 396},     // R > W
		{4000, 5000, 996},   // R > W again
		{50000, 2000, 1996}, // tail 1200 smaller than head 2000: the head
		{25600, 25600, 51196}, // empty at half: everything
		{1000, 1000, 50196},   // tail
		{0, 0, 51196},
	};
	for (const auto& c : cases)
	{
		pds->ui32WriteOffset = c.W;
		pds->ui32CachedReadOffset = c.R;
		EXPECT_EQ(CBUF_GetFreeSpace(pds), c.free) << c.W << " " << c.R;
	}

	CBUF_BUFFER* sc = Make(8, 640);
	CBUF_BUFFER* db = Make(9, 640);
	ASSERT_TRUE(sc && db);
	// The index is the byte offset divided by the entry size of the type: 40 / 8 = 5 here and 36 /
	// 12 = 3 for type 9.
	EXPECT_EQ(CBUF_GetEntryIndex(m_table, static_cast<uint8_t*>(sc->pvCpuAddr) + 40, 8), 5u);
	EXPECT_EQ(CBUF_GetEntryIndex(m_table, static_cast<uint8_t*>(db->pvCpuAddr) + 36, 9), 3u);
}

} // namespace

namespace
{

// Adds buffers that reserve an address range and commit pages of it as needed. Table, teardown and
// leak checks are inherited, so both kinds can be used side by side.
class SparseCircularBuffer : public CircularBuffer
{
protected:
	// Mind the order of the flags: growable comes before noMinimum here but last in the create
	// call, and as both are bool a swap would compile. Slots are replaced as in Make().
	CBUF_BUFFER* MakeSparse(uint32_t type, uint64_t initial, uint64_t max, bool growable, bool noMinimum = false)
	{
		CBUF_BUFFER* b = CBUF_CreateSparseBuffer(m_hCtx, m_hConn, type, m_hGeneral, 0, m_hSync, m_hEvent, initial,
		                                         max, noMinimum, 1, growable);
		if (b != nullptr && type < CBUF_TYPE_COUNT)
		{
			CBUF_DestroyBuffer(m_table[type]);
			m_table[type] = b;
		}
		return b;
	}
	// Device bytes a sparse buffer can reach: committed pages only.
	static bool Reachable(const CBUF_BUFFER* b, uint64_t offset) { return SvcTestDevAddrToHost(b->uiDevAddr + offset) != nullptr; }
};

} // namespace

TEST_F(SparseCircularBuffer, CreationReservesAndCommitsPages)
{
	// Sizes are rounded up to 4096-byte pages: 5000 commits 2 and 20000 reserves 5. The threshold
	// is half of the committed 8192 when the buffer can grow, but half of the reserved 20480 when
	// it cannot. Type 7 is raised to a range of 8192 while still committing the one page asked
	// for.
	struct
	{
		const char* name;
		uint32_t type;
		uint64_t initial, max;
		bool growable, noMinimum;
		uint64_t reserved;
		uint32_t committedPages, usable, threshold;
	} cases[] = {
		{"growable: threshold on what is committed", 1, 5000, 20000, true, false, 20480, 2, 8192, 4096},
		{"fixed: threshold on what is reserved", 1, 5000, 20000, false, false, 20480, 2, 8192, 10240},
		{"fragment data raised to 8192", 7, 100, 100, true, false, 8192, 1, 4096, 0},
		{"fragment data without the minimum", 7, 100, 100, false, true, 4096, 1, 4096, 0},
		{"fragment-shader buffer keeps 32 bytes back", 11, 4096, 8192, true, false, 8192, 1, 4064, 2048},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		SvcTestClearCalls();
		CBUF_BUFFER* b = MakeSparse(c.type, c.initial, c.max, c.growable, c.noMinimum);
		ASSERT_NE(b, nullptr);
		auto calls = SvcTestCallsOf("LMCSRVAllocSparseDeviceMemMIW2");
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].args[2], c.reserved);
		EXPECT_EQ(calls[0].args[3], 4096u);
		EXPECT_EQ(calls[0].args[4], c.committedPages);
		EXPECT_EQ(calls[0].args[5], c.reserved / 4096);
		EXPECT_EQ(calls[0].args[8], 0x40B33u);
		EXPECT_EQ(calls[0].texts[0], "CircularBuff");
		EXPECT_EQ(b->psAlloc->uiSize, c.reserved);
		EXPECT_EQ(b->ui32Size, c.usable);
		EXPECT_EQ(b->bGrowable, c.growable);
		// The 0 in the type 7 rows is a filler, not an expected threshold.
		if (c.type != 7)
		{
			EXPECT_EQ(b->ui32KickThreshold, c.threshold);
		}
		EXPECT_TRUE(Reachable(b, 0));
		EXPECT_TRUE(Reachable(b, c.committedPages * 4096 - 1));
		// One row commits its whole range, so it has no uncommitted byte to probe.
		if (c.committedPages * 4096 < c.reserved)
		{
			EXPECT_FALSE(Reachable(b, c.committedPages * 4096));
		}
	}
	SvcTestClearDebug();
	EXPECT_EQ(MakeSparse(12, 4096, 8192, true), nullptr);
	EXPECT_TRUE(Logged("CBUF_CreateSparseBuffer: Invalid buffer type"));
	EXPECT_EQ(MakeSparse(1, 16384, 8192, true), nullptr) << "more committed than reserved";
	SvcTestFailCall("LMCSRVAllocUserModeMem", 1);
	EXPECT_EQ(MakeSparse(1, 4096, 8192, true), nullptr);
	EXPECT_TRUE(Logged("CBUF_CreateSparseBuffer: Failed to allocate host memory for buffer structure"));
	SvcTestFailCall("LMCSRVAllocSparseDeviceMemMIW2", 1);
	EXPECT_EQ(MakeSparse(1, 4096, 8192, true), nullptr);
}

TEST_F(SparseCircularBuffer, AReservationThatDoesNotFitGrowsTheBufferOnce)
{
	CBUF_BUFFER* b = MakeSparse(1, 4096, 5 * 4096, true);
	ASSERT_NE(b, nullptr);
	// 2400 bytes from 3072 would end at 5472, past the 4096 committed, and with the read offset at
	// 0 there is no head to wrap to.
	Place(b, 3072, 0, 0); // nothing in flight, 1024 bytes left ahead
	SvcTestClearCalls();
	void* p = CBUF_GetBufferSpace(m_table, 600, 1, false); // 2400 bytes
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(Offset(b, p), 3072);
	// Grown by the larger of half the size (2048) and the request, in pages: one page.
	auto grows = SvcTestCallsOf("LMCSRVChangeSparseDeviceMemMIW");
	ASSERT_EQ(grows.size(), 1u);
	EXPECT_EQ(grows[0].args[1], 1u);
	EXPECT_EQ(grows[0].args[4], 1u) << "the next page index";
	EXPECT_EQ(b->ui32Size, 8192u);
	// The threshold follows the new size, half of 8192.
	EXPECT_EQ(b->ui32KickThreshold, 4096u);
	EXPECT_TRUE(Reachable(b, 8191));
	CBUF_UpdateBufferPos(m_table, 600, 1);

	// A request beyond the reserved range is refused at once; one that only growth past the
	// range could satisfy grows once and then gives up (nothing in flight).
	EXPECT_EQ(CBUF_GetBufferSpace(m_table, 5 * 1024, 1, false), nullptr);
	Place(b, 8000, 0, 0);
	SvcTestClearCalls();
	// 4196 dwords are 16784 bytes, or 5 pages, but just 3 of the 5 reserved pages are still
	// uncommitted, so growth stops at 20480. From 8000 the request would end at 24784 and still
	// not fit.
	EXPECT_EQ(CBUF_GetBufferSpace(m_table, 4 * 1024 + 100, 1, false), nullptr);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVChangeSparseDeviceMemMIW").size(), 1u);
	EXPECT_EQ(b->ui32Size, 20480u) << "grown to the whole reserved range";
	EXPECT_FALSE(b->bLocked);
	EXPECT_EQ(CBUF_GrowBuffer(b, 1, 1), 0u) << "nothing left to commit";

	SvcTestFailCall("LMCSRVChangeSparseDeviceMemMIW", 1);
	// Takes over the slot of type 1, so b is destroyed and must not be used from here on. The
	// fault armed above strikes the grow call, which has to leave the size as it was.
	CBUF_BUFFER* c = MakeSparse(1, 4096, 8192, true);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(CBUF_GrowBuffer(c, 1, 4096), 0u);
	EXPECT_EQ(c->ui32Size, 4096u);
}

TEST_F(SparseCircularBuffer, ReachingTheKickThresholdGrowsByIt)
{
	CBUF_BUFFER* b = MakeSparse(5, 8192, 32768, true);
	ASSERT_NE(b, nullptr);
	b->ui32WriteOffset = 4096; // half of what is committed: the threshold
	uint32_t flag = 0;
	int kicks = 0;
	// A lambda without captures converts to the plain function pointer that is wanted, so the
	// counter travels through the argument.
	CBUF_CheckKickThresholds(m_table, &flag, &kicks, [](void* arg, uint32_t) { ++*static_cast<int*>(arg); });
	EXPECT_EQ(kicks, 1);
	// Grown by the threshold, 8192 + 4096, after which the threshold is half of the new size.
	EXPECT_EQ(b->ui32Size, 12288u);
	EXPECT_EQ(b->ui32KickThreshold, 6144u);
	// A plain buffer never grows.
	CBUF_BUFFER* plain = Make(3, 51200);
	ASSERT_NE(plain, nullptr);
	// Half of 51200, so the threshold is reached. The sparse buffer is checked by the same call,
	// but its 4096 bytes are now below its new threshold of 6144, so a grow call could come from
	// the plain buffer alone.
	plain->ui32WriteOffset = 25600;
	SvcTestClearCalls();
	CBUF_CheckKickThresholds(m_table, &flag, &kicks, [](void* arg, uint32_t) { ++*static_cast<int*>(arg); });
	EXPECT_TRUE(SvcTestCallsOf("LMCSRVChangeSparseDeviceMemMIW").empty());
	EXPECT_EQ(plain->ui32Size, 51200u);
}
