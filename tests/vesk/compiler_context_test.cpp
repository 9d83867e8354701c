// The scoped allocator's block arithmetic and the device's cached compiler context.
#include <cstring>
#include <thread>
#include <vector>

#include "core/compiler_context.h"
#include "recording_fixture.h"
#include "vsc_test.h"

namespace {

// Routes the device's host allocations through a counting allocator, so the tests can count live
// allocations and make a chosen one fail. Tear-down demands that both host allocations and
// back-end contexts return to where they started.
class CompilerContextTest : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        // Set before a test first acquires a context, so that a record is allocated and freed
        // through the same callbacks.
        device_->sAllocationContext.psDeviceCallbacks = &alloc_.callbacks;
        // The tests compare against this baseline, so contexts that already exist do not disturb
        // the counts.
        liveContexts_ = VscTestLiveContexts();
    }
    void TearDown() override {
        // Only the cached record is destroyed here, so a test must release each record it acquires
        // or the two counts below fail. The pointer is null when no acquisition succeeded.
        DestroyCompilerContext(device_, device_->psCompilerContext);
        device_->psCompilerContext = nullptr;
        EXPECT_EQ(alloc_.live, 0);
        EXPECT_EQ(VscTestLiveContexts(), liveContexts_);
        VscTestClearFaults();
        RecordingTest::TearDown();
    }
    CountingAllocator alloc_;
    int liveContexts_ = 0;
};

// Looks the block up on each call, so the result stays right when apsBlocks is replaced as the
// slot array grows. The byte pointer lets callers add offsets.
uint8_t* Block(const SCOPED_ALLOCATOR& a, uint32_t i) { return static_cast<uint8_t*>(a.apsBlocks[i]); }

// A block holds 0x600000 bytes and ui32BytesUsed counts within the current block only, so it
// starts again from zero when a new block opens.
TEST_F(CompilerContextTest, BumpAllocationAcrossBlocks) {
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(device_);
    ASSERT_NE(ctx, nullptr);
    SCOPED_ALLOCATOR& a = ctx->sAllocator;
    EXPECT_EQ(a.ui32BlockCapacity, 1u);
    // Two halves fill block 0 exactly; four bytes more start block 1.
    EXPECT_EQ(ScopedAlloc(&a, 0x300000), Block(a, 0));
    EXPECT_EQ(ScopedAlloc(&a, 0x300000), Block(a, 0) + 0x300000);
    EXPECT_EQ(a.ui32BytesUsed, 0x600000u);
    void* p = ScopedAlloc(&a, 4);
    EXPECT_EQ(a.ui32BlockCapacity, 2u);
    EXPECT_EQ(p, Block(a, 1));
    // Results stay 8-byte aligned: one byte advances by 8; zero bytes return the position and
    // advance nothing.
    EXPECT_EQ(ScopedAlloc(&a, 1), Block(a, 1) + 8);
    EXPECT_EQ(ScopedAlloc(&a, 0), Block(a, 1) + 16);
    EXPECT_EQ(ScopedAlloc(&a, 3), Block(a, 1) + 16);
    // From the start of block 1: 4 bytes advance to 8, 1 byte to 16, 0 bytes stay at 16, 3 bytes
    // advance to 24.
    EXPECT_EQ(a.ui32BytesUsed, 24u);
    // A third block needs a third slot: the slot array doubles to 4.
    ASSERT_NE(ScopedAlloc(&a, 0x600000), nullptr);
    // A whole-block request cannot fit behind the 24 bytes already used, so block 2 opens and the
    // rest of block 1 stays unused.
    EXPECT_EQ(a.ui32CurrentBlock, 2u);
    EXPECT_EQ(a.ui32BlockCapacity, 4u);
    // Capacity runs ahead of the blocks that exist; a slot without a block must read as null.
    EXPECT_EQ(a.apsBlocks[3], nullptr);
    ReleaseCompilerContext(ctx);
}

// A rewind moves the position back to block 0 but keeps the blocks, so the same amount of work
// needs no further host allocation.
TEST_F(CompilerContextTest, RewindReusesBlocks) {
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(device_);
    ASSERT_NE(ctx, nullptr);
    SCOPED_ALLOCATOR& a = ctx->sAllocator;
    ScopedAlloc(&a, 0x500000);
    // Only 0x100000 bytes remain in block 0, so this request opens block 1.
    ScopedAlloc(&a, 0x500000);
    void* second = a.apsBlocks[1];
    const int live = alloc_.live;
    ResetScopedAllocator(&a);
    EXPECT_EQ(ScopedAlloc(&a, 16), Block(a, 0));
    // 16 + 0x5FFFF0 = 0x600000 fills block 0 to the last byte, which forces the next request into
    // the block kept from before the rewind.
    EXPECT_EQ(ScopedAlloc(&a, 0x5FFFF0), Block(a, 0) + 16);
    EXPECT_EQ(ScopedAlloc(&a, 8), second);
    EXPECT_EQ(alloc_.live, live);  // no allocation
    ReleaseCompilerContext(ctx);
}

TEST_F(CompilerContextTest, CallocClears) {
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(device_);
    ASSERT_NE(ctx, nullptr);
    auto* p = static_cast<uint8_t*>(ScopedAlloc(&ctx->sAllocator, 64));
    // Dirties the bytes that the request after the rewind gets back; fresh memory might be zero by
    // chance and prove nothing.
    std::memset(p, 0xCC, 64);
    ResetScopedAllocator(&ctx->sAllocator);
    auto* q = static_cast<uint8_t*>(ScopedCalloc(&ctx->sAllocator, 64));
    ASSERT_EQ(p, q);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(q[i], 0) << i;
    ReleaseCompilerContext(ctx);
}

TEST_F(CompilerContextTest, OversizedRequestsAndFailedBlocksYieldNoPointer) {
    CaptureLog();
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(device_);
    ASSERT_NE(ctx, nullptr);
    SCOPED_ALLOCATOR& a = ctx->sAllocator;
    EXPECT_EQ(ScopedAlloc(&a, 0x600001), nullptr);
    // Rounded up to a multiple of 8 in 32 bits, this size would wrap to 0, so it must be refused
    // and not treated as an empty request.
    EXPECT_EQ(ScopedCalloc(&a, 0xFFFFFFFFu), nullptr);
    EXPECT_TRUE(Logged("exceeds a block"));
    EXPECT_EQ(a.ui32BytesUsed, 0u);

    ScopedAlloc(&a, 0x600000);
    // Growing the slot array fails, then the block itself: no pointer, position unchanged.
    alloc_.failIn = 1;
    EXPECT_EQ(ScopedAlloc(&a, 4), nullptr);
    EXPECT_EQ(a.ui32CurrentBlock, 0u);
    EXPECT_EQ(a.ui32BlockCapacity, 1u);
    // Now the slot array grows and the block allocation after it fails. Reading slot 1 below is
    // valid only because the array has already grown.
    alloc_.failIn = 2;
    EXPECT_EQ(ScopedCalloc(&a, 4), nullptr);
    EXPECT_EQ(a.ui32CurrentBlock, 0u);
    EXPECT_EQ(a.ui32BytesUsed, 0x600000u);
    EXPECT_EQ(a.apsBlocks[1], nullptr);
    EXPECT_TRUE(Logged("Failed to allocate: SCOPED_ALLOCATOR::BLOCK"));
    // The next request retries and lands at the start of a real block 1.
    void* p = ScopedAlloc(&a, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, a.apsBlocks[1]);
    ReleaseCompilerContext(ctx);
}

TEST_F(CompilerContextTest, CachedRecordComesBackRewound) {
    COMPILER_CONTEXT* first = AcquireCompilerContext(device_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->psDevice, device_);
    EXPECT_NE(first->hVaridexContext, nullptr);
    EXPECT_EQ(VscTestLiveContexts(), liveContexts_ + 1);
    // Fills block 0 and moves on to block 1, so both the block index and the byte count have
    // something to rewind.
    ScopedAlloc(&first->sAllocator, 0x600000);
    ScopedAlloc(&first->sAllocator, 100);
    ReleaseCompilerContext(first);
    EXPECT_EQ(device_->psCompilerContext, first);
    COMPILER_CONTEXT* again = AcquireCompilerContext(device_);
    EXPECT_EQ(again, first);
    // Acquiring empties the device's slot, so a second caller cannot receive a record that is in
    // use.
    EXPECT_EQ(device_->psCompilerContext, nullptr);
    EXPECT_EQ(again->sAllocator.ui32CurrentBlock, 0u);
    EXPECT_EQ(again->sAllocator.ui32BytesUsed, 0u);
    EXPECT_EQ(VscTestLiveContexts(), liveContexts_ + 1);
    ReleaseCompilerContext(again);
}

// The device caches one record. The first release finds the slot empty and fills it; the next
// finds it taken, so its record is destroyed with its back-end context.
TEST_F(CompilerContextTest, SurplusRecordIsDestroyedOnRelease) {
    COMPILER_CONTEXT* first = AcquireCompilerContext(device_);
    COMPILER_CONTEXT* second = AcquireCompilerContext(device_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(VscTestLiveContexts(), liveContexts_ + 2);
    ReleaseCompilerContext(second);
    ReleaseCompilerContext(first);
    EXPECT_EQ(device_->psCompilerContext, second);
    EXPECT_EQ(VscTestLiveContexts(), liveContexts_ + 1);
}

TEST_F(CompilerContextTest, FailedSetUpUnwindsAndLogs) {
    struct Case {
        const char* name;
        int hostFailure;    // 0: none; N: the Nth host allocation fails
        bool backEndFails;
    } const kCases[] = {
        {"record", 1, false},
        {"slot array", 2, false},
        {"block 0", 3, false},
        {"back-end context", 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CaptureLog();
        alloc_.failIn = c.hostFailure;
        if (c.backEndFails) VscTestFailCall("LMCVaridexCreateContext", 1);
        EXPECT_EQ(AcquireCompilerContext(device_), nullptr);
        alloc_.failIn = 0;
        EXPECT_TRUE(Logged("Failed to acquire compiler context"));
        // Zero is the right count because nothing is cached in this test: whichever step failed,
        // the earlier ones were undone.
        EXPECT_EQ(alloc_.live, 0);
        EXPECT_EQ(VscTestLiveContexts(), liveContexts_);
        EXPECT_EQ(device_->psCompilerContext, nullptr);
    }
}

TEST_F(CompilerContextTest, ThreadsShareOneCachedSlot) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 20; ++i) {
                COMPILER_CONTEXT* ctx = AcquireCompilerContext(device_);
                // A failed ASSERT returns from the lambda only, ending this thread's loop while
                // the others run on.
                ASSERT_NE(ctx, nullptr);
                auto* p = static_cast<uint32_t*>(ScopedCalloc(&ctx->sAllocator, 256));
                ASSERT_NE(p, nullptr);
                p[0] = 1;
                ReleaseCompilerContext(ctx);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_NE(device_->psCompilerContext, nullptr);
    // Up to four records can live at once, but each release beyond the cached one destroys its
    // record, so one remains whatever the interleaving.
    EXPECT_EQ(VscTestLiveContexts(), liveContexts_ + 1);
}

}  // namespace
