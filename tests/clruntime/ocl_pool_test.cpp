// The block pool: blocks zeroed, aligned and side by side, the last freed handed out first, slabs
// kept while the runtime works and given back at rest, a failed slab, arrays past a block, blocks
// made and freed on several threads at once; and under AddressSanitizer, what the sanitizer
// reports of the pool's misuse and of a block never freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "heap_watch.h"
#include "opencl/runtime/ocl_pool.h"

namespace
{

constexpr size_t kSlab = OCLBlockPool::kSlabBytes;

uintptr_t Addr(const void* pv) { return reinterpret_cast<uintptr_t>(pv); }

TEST(OCLBlockPoolTest, BlocksAreZeroedAlignedAndInsideTheirSlab)
{
	OCLBlockPool pool;
	for (size_t uiBytes : {size_t(1), size_t(8), size_t(16), size_t(24), size_t(120), size_t(160), size_t(184),
	                       size_t(328), size_t(512)})
	{
		SCOPED_TRACE(uiBytes);
		std::vector<void*> blocks;
		for (int i = 0; i < 3; i++)
		{
			auto* pb = static_cast<uint8_t*>(pool.Calloc(uiBytes));
			ASSERT_NE(pb, nullptr);
			EXPECT_TRUE(std::all_of(pb, pb + uiBytes, [](uint8_t b) { return b == 0; }));
			EXPECT_EQ(Addr(pb) % 8, 0u);
			if (uiBytes % 16 == 0)
			{
				EXPECT_EQ(Addr(pb) % 16, 0u);
			}
			// The block lies past the slab's header and ends inside the slab.
			EXPECT_GE(Addr(pb) % kSlab, 64u);
			EXPECT_LE(Addr(pb) % kSlab + uiBytes, kSlab);
			memset(pb, 0xA5, uiBytes);
			blocks.push_back(pb);
		}
		for (void* pv : blocks) pool.Free(pv);
	}
	EXPECT_EQ(pool.BlocksInUse(), 0u);
	pool.Free(nullptr);
	EXPECT_EQ(pool.Calloc(0), nullptr);
	EXPECT_EQ(pool.Calloc(OCLBlockPool::kLargestBlock + 1), nullptr);
}

TEST(OCLBlockPoolTest, BlocksMadeInTurnLieSideBySideAndTheLastFreedComesBackFirst)
{
	OCLBlockPool pool;
	// Sizes round up to 8 bytes: 20 and 24 share a class.
	void* a = pool.Calloc(20);
	void* b = pool.Calloc(24);
	void* c = pool.Calloc(24);
	EXPECT_EQ(Addr(b) - Addr(a), 24u);
	EXPECT_EQ(Addr(c) - Addr(b), 24u);
	void* other = pool.Calloc(32);
	EXPECT_NE(Addr(other) / kSlab, Addr(a) / kSlab) << "each size has slabs of its own";

	memset(b, 0xFF, 24);
	pool.Free(a);
	pool.Free(b);
	auto* again = static_cast<uint8_t*>(pool.Calloc(24));
	EXPECT_EQ(again, b);
	EXPECT_TRUE(std::all_of(again, again + 24, [](uint8_t x) { return x == 0; })) << "zeroed again";
	EXPECT_EQ(pool.Calloc(24), a);
	EXPECT_EQ(pool.BlocksInUse(), 4u);
	for (void* pv : {a, b, c, other}) pool.Free(pv);
	EXPECT_EQ(pool.BlocksInUse(), 0u);
}

// Fills n slabs of 512-byte blocks; returns the blocks.
std::vector<void*> FillSlabs(OCLBlockPool* pool, size_t n)
{
	const size_t perSlab = (kSlab - 64) / 512;
	std::vector<void*> blocks;
	for (size_t i = 0; i < n * perSlab; i++)
	{
		blocks.push_back(pool->Calloc(512));
	}
	return blocks;
}

TEST(OCLBlockPoolTest, EmptySlabsAreKeptUpToTheLimitAndTheRestGoBack)
{
	OCLBlockPool pool;
	const int iHeapAtStart = heap_watch::LiveBlocks();
	const size_t uiSlabs = OCLBlockPool::kKeptEmptySlabs + 3;
	std::vector<void*> blocks = FillSlabs(&pool, uiSlabs);
	ASSERT_EQ(std::count(blocks.begin(), blocks.end(), nullptr), 0);
	EXPECT_EQ(pool.Slabs(), uiSlabs);
	EXPECT_EQ(heap_watch::LiveBlocks() - iHeapAtStart, int(uiSlabs));
	for (void* pv : blocks) pool.Free(pv);
	EXPECT_EQ(pool.BlocksInUse(), 0u);
	EXPECT_EQ(pool.Slabs(), OCLBlockPool::kKeptEmptySlabs);
	EXPECT_EQ(heap_watch::LiveBlocks() - iHeapAtStart, int(OCLBlockPool::kKeptEmptySlabs));

	// As many blocks again take the kept slabs first, then new ones.
	blocks = FillSlabs(&pool, uiSlabs);
	EXPECT_EQ(pool.Slabs(), uiSlabs);
	for (void* pv : blocks) pool.Free(pv);
}

// The runtime's tear-down calls AtRest: each slab whose blocks are all free goes back to the heap,
// whatever size it served; a slab with a block in use stays, and that block is as it was.
TEST(OCLBlockPoolTest, AtRestEverySlabWithoutABlockInUseGoesBackAndTheOthersStay)
{
	OCLBlockPool pool;
	const int iHeapAtStart = heap_watch::LiveBlocks();
	std::vector<void*> blocks = FillSlabs(&pool, 3);
	void* small = pool.Calloc(24);
	auto* kept = static_cast<uint8_t*>(blocks.back());
	blocks.pop_back();
	memset(kept, 0x5A, 512);
	for (void* pv : blocks) pool.Free(pv);
	pool.Free(small);
	EXPECT_EQ(pool.Slabs(), 4u) << "empty slabs stay while the runtime works";

	EXPECT_EQ(pool.AtRest(), 3u);
	EXPECT_EQ(pool.Slabs(), 1u);
	EXPECT_EQ(heap_watch::LiveBlocks() - iHeapAtStart, 1);
	EXPECT_EQ(pool.BlocksInUse(), 1u);
	EXPECT_TRUE(std::all_of(kept, kept + 512, [](uint8_t b) { return b == 0x5A; }));
	pool.Free(kept);
	EXPECT_EQ(pool.Slabs(), 1u);
	EXPECT_EQ(pool.AtRest(), 1u);
	EXPECT_EQ(pool.Slabs(), 0u);
	EXPECT_EQ(heap_watch::LiveBlocks(), iHeapAtStart);

	// And it serves again.
	void* again = pool.Calloc(512);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(pool.Slabs(), 1u);
	pool.Free(again);
	EXPECT_EQ(pool.AtRest(), 1u);
}

TEST(OCLBlockPoolTest, AFailedSlabFailsTheBlockAndChangesNothing)
{
	OCLBlockPool pool;
	const size_t perSlab = (kSlab - 64) / 256;
	std::vector<void*> blocks;
	for (size_t i = 0; i < perSlab; i++) blocks.push_back(pool.Calloc(256));
	EXPECT_EQ(pool.Slabs(), 1u);
	heap_watch::FailCalloc(1);
	EXPECT_EQ(pool.Calloc(256), nullptr) << "the slab is full and the next one fails";
	EXPECT_EQ(pool.BlocksInUse(), perSlab);
	EXPECT_EQ(pool.Slabs(), 1u);
	void* pv = pool.Calloc(256);
	ASSERT_NE(pv, nullptr) << "the next slab succeeds";
	EXPECT_EQ(pool.Slabs(), 2u);
	blocks.push_back(pv);
	for (void* b : blocks) pool.Free(b);
	EXPECT_EQ(pool.BlocksInUse(), 0u);
}

TEST(OCLBlockPoolTest, ArraysLargerThanABlockComeFromTheHeap)
{
	const uint64_t ui64InUse = OCL_GetBlockPool().BlocksInUse();
	const int iHeapAtStart = heap_watch::LiveBlocks();
	void* small = OCL_PoolCallocArray(64, 8);
	EXPECT_EQ(OCL_GetBlockPool().BlocksInUse() - ui64InUse, 1u);
	auto* large = static_cast<uint8_t*>(OCL_PoolCallocArray(65, 8));
	ASSERT_NE(large, nullptr);
	EXPECT_TRUE(std::all_of(large, large + 65 * 8, [](uint8_t x) { return x == 0; }));
	EXPECT_EQ(OCL_GetBlockPool().BlocksInUse() - ui64InUse, 1u);
	EXPECT_GE(heap_watch::LiveBlocks() - iHeapAtStart, 1);
	EXPECT_EQ(OCL_PoolCallocArray(0, 8), nullptr);
	EXPECT_EQ(OCL_PoolCallocArray(SIZE_MAX / 4, 8), nullptr) << "a count whose bytes overflow";
	OCL_PoolFreeArray(large, 65, 8);
	OCL_PoolFreeArray(small, 64, 8);
	EXPECT_EQ(OCL_GetBlockPool().BlocksInUse(), ui64InUse);
}

// Blocks made on one thread are freed on another, as events made by the application are freed on
// the runtime's worker.
TEST(OCLBlockPoolTest, ThreadsMakeAndFreeBlocksAtOnce)
{
	OCLBlockPool pool;
	constexpr int kThreads = 4;
	constexpr int kBlocks = 20000;
	std::vector<std::vector<void*>> made(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&pool, &made, t] {
			for (int i = 0; i < kBlocks; i++)
			{
				const size_t uiBytes = 8 + 8 * size_t((i + t) % 24);
				auto* pb = static_cast<uint8_t*>(pool.Calloc(uiBytes));
				if (pb == nullptr || pb[0] != 0)
				{
					return;
				}
				memset(pb, t + 1, uiBytes);
				made[t].push_back(pb);
				if (i % 3 == 0)
				{
					pool.Free(made[t][made[t].size() / 2]);
					made[t].erase(made[t].begin() + long(made[t].size() / 2));
				}
			}
		});
	}
	for (std::thread& t : threads) t.join();
	std::set<void*> all;
	for (const auto& v : made) all.insert(v.begin(), v.end());
	size_t uiMade = 0;
	for (const auto& v : made) uiMade += v.size();
	EXPECT_EQ(uiMade, size_t(kThreads) * (kBlocks - (kBlocks + 2) / 3));
	EXPECT_EQ(all.size(), uiMade) << "no block handed out twice";
	EXPECT_EQ(pool.BlocksInUse(), uiMade);
	// Each thread frees another's blocks.
	threads.clear();
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&pool, &made, t] {
			for (void* pv : made[(t + 1) % kThreads])
			{
				if (*static_cast<uint8_t*>(pv) == uint8_t((t + 1) % kThreads + 1))
				{
					pool.Free(pv);
				}
			}
		});
	}
	for (std::thread& t : threads) t.join();
	EXPECT_EQ(pool.BlocksInUse(), 0u) << "every block kept its maker's bytes and was freed";
}

#if defined(__SANITIZE_ADDRESS__)

// Each misuse of the runtime's pool ends the program with the sanitizer's report.
TEST(OCLBlockPoolDeathTest, TheSanitizerReportsEachMisuseOfThePool)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const struct
	{
		const char* name;
		void (*misuse)();
		const char* report;
	} cases[] = {
	    {"a use of a freed block",
	     [] {
		     auto* pb = static_cast<volatile uint8_t*>(OCL_PoolCalloc(24));
		     OCL_PoolFree(const_cast<uint8_t*>(pb));
		     pb[3] = 1;
	     },
	     "AddressSanitizer: use-after-poison"},
	    {"a write past the bytes asked for",
	     [] {
		     auto* pb = static_cast<volatile uint8_t*>(OCL_PoolCalloc(20));
		     pb[20] = 1;
	     },
	     "AddressSanitizer: use-after-poison"},
	    {"a pool free of a heap pointer",
	     [] {
		     void* pv = malloc(24);
		     OCL_PoolFree(pv);
	     },
	     "OCLBlockPool: free of a pointer that is no block of the pool: 0x[0-9a-f]+\n"
	     "(.|\n)*AddressSanitizer"},
	    {"a block freed to the wrong size class",
	     [] {
		     void* pv = OCL_PoolCallocArray(3, 8);
		     OCL_PoolFreeArray(pv, 4, 8);
	     },
	     "OCLBlockPool: free of a block of another size class(.|\n)*AddressSanitizer"},
	    {"a free of a pointer inside a block",
	     [] {
		     auto* pb = static_cast<uint8_t*>(OCL_PoolCalloc(32));
		     OCL_PoolFree(pb + 8);
	     },
	     "OCLBlockPool: free of a pointer inside a block(.|\n)*AddressSanitizer"},
	    {"a block freed twice",
	     [] {
		     void* pv = OCL_PoolCalloc(32);
		     OCL_PoolFree(pv);
		     OCL_PoolFree(pv);
	     },
	     "OCLBlockPool: free of a block not in use(.|\n)*AddressSanitizer"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_DEATH(c.misuse(), c.report);
	}
}

// The leak check sees heap blocks, and a slab is one the pool holds: a block the runtime never
// freed is still reported, once the runtime is at rest (and not when it is freed after all), with
// the stack that made it. The blocks are made on a thread of their own, whose stack the leak
// check does not read once it has ended.
uintptr_t g_uiHiddenBlock = 0;

bool ExitedWithLeaks(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(OCLBlockPoolDeathTest, ABlockNeverFreedIsReportedAsALeakOnceTheRuntimeIsAtRest)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    std::thread([] {
			    g_uiHiddenBlock = ~reinterpret_cast<uintptr_t>(OCL_PoolCalloc(40));
			    OCL_GetBlockPool().AtRest();
		    }).join();
		    exit(0);
	    },
	    ExitedWithLeaks, "LeakSanitizer: detected memory leaks(.|\n)*OCLBlockPool::Calloc");
	EXPECT_EXIT(
	    {
		    std::thread([] {
			    void* pv = OCL_PoolCalloc(40);
			    OCL_GetBlockPool().AtRest();
			    OCL_PoolFree(pv);
		    }).join();
		    exit(0);
	    },
	    testing::ExitedWithCode(0), "")
	    << "a block freed after the rest is no leak";
}

#endif

} // namespace
