// The GPU memory pool: drop, puddle, link-word and deferred-record layouts at their boundaries,
// read back through the services stand-in as the GPU would read them.
#include <cstring>

#include "core/pool.h"
#include "cs_walker.h"
#include "recording_fixture.h"
#include "svcbridge_test.h"

namespace {

// Drives the pool's functions on a pool with five preset rows, then checks addresses, mapped
// memory and the pool's own masks and records. SetUp fills the row presets, initialises the pool
// and then one usage; tests request space through Get or call the pool directly, some with a
// second usage on the same pool to show how drops pass between them. Several tests edit row masks
// or arm a failure to reach a limit quickly. TearDown destroys the usage, then the pool, and
// expects no host block, sub-allocation or mapping to be left, so a test that initialises another
// usage must destroy it itself.
struct RowPreset {
    uint32_t dropSize;
    uint32_t granule;
};
// What the command pool presets before InitPool.
const RowPreset kPresets[POOL_ROW_COUNT] = {{512, 4}, {512, 4}, {512, 1}, {512, 1}, {256, 16}};

class PoolTest : public RecordingTest {
protected:
    // The context is a copy of the device's, so pointing its callbacks at alloc_ leaves the
    // device's own untouched while the pool's host allocations become countable and can be made to
    // fail. The presets must be in the rows before InitPool, which derives the other row values
    // from them.
    void SetUp() override {
        RecordingTest::SetUp();
        context_ = device_->sAllocationContext;
        context_.psCallSiteCallbacks = &alloc_.callbacks;
        context_.eScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;
        for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
            pool_.asRows[r].ui32DropSize = kPresets[r].dropSize;
            pool_.asRows[r].ui32Granule = kPresets[r].granule;
        }
        ASSERT_EQ(InitPool(&context_, device_, &pool_), VK_SUCCESS);
        ASSERT_EQ(InitPoolUsages(&pool_, &usage_), VK_SUCCESS);
    }
    // The leak counts are read between destroying the pool and the base teardown, the point at
    // which the pool must hold nothing.
    void TearDown() override {
        DestroyPoolUsages(&usage_);
        DestroyPool(&pool_);
        EXPECT_EQ(alloc_.live, 0);
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), 0);
        EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), 0);
        RecordingTest::TearDown();
    }
    // Requests count dwords and returns the GPU address, from usage_ unless another usage is
    // given. A failed request is reported by EXPECT, since a function returning a value cannot use
    // ASSERT, so the test goes on with whatever address was left, 0 at the start.
    uint64_t Get(POOL_ROW row, uint32_t count, uint32_t flags = 0, POOL_USAGE* usage = nullptr,
                 uint32_t** cpu = nullptr) {
        uint32_t* p = nullptr;
        uint64_t addr = 0;
        EXPECT_EQ(VeskBufferGetSpaceInDwords(usage ? usage : &usage_, row, flags, count, &p, &addr),
                  VK_SUCCESS);
        if (cpu) *cpu = p;
        return addr;
    }
    const POOL_USAGE_ROW& List(POOL_ROW row, POOL_USAGE* usage = nullptr) {
        return (usage ? usage : &usage_)->asRows[row];
    }

    CountingAllocator alloc_;
    ALLOCATION_CONTEXT context_{};
    POOL pool_{};
    POOL_USAGE usage_{};
};

TEST_F(PoolTest, InitFillsRowsFromTheirPresets) {
    // Base-2 logarithms of the preset granules: 4 gives 2, 1 gives 0 and 16 gives 4.
    const uint32_t kShift[] = {2, 2, 0, 0, 4};
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        const POOL_ROW_RECORD& row = pool_.asRows[r];
        // In dwords, 512 / 4 gives 128 granules, 512 / 1 gives 512 and 256 / 16 gives 16.
        EXPECT_EQ(row.ui32GranulesPerDrop, kPresets[r].dropSize / kPresets[r].granule) << r;
        // A puddle is 64 drops of 4-byte dwords, hence the factor 256: a 512-dword drop makes
        // puddles of 131072 bytes, a 256-dword drop 65536.
        EXPECT_EQ(row.ui32PuddleBytes, kPresets[r].dropSize * 256) << r;
        EXPECT_EQ(row.ui32GranuleShift, kShift[r]) << r;
        // A set bit means that the array still has room, so a new row has all 64 bits set.
        EXPECT_EQ(row.ui64ArrayMask, ~0ull);
        EXPECT_EQ(row.ui64HeapBase, r == POOL_ROW_PDS ? pdsBase_ : 0) << r;
    }
    EXPECT_EQ(std::string(usage_.pszDebugLabel), "<default>");
    EXPECT_EQ(pool_.ui64ResetCount, 0u);
}

// What a request consumed is measured as the distance to the next address of the same row. This
// works because the requests of each row here add up to less than a drop, so no pair straddles two
// drops. For example 17 dwords of shader code take two granules of 16, and the next address is 128
// bytes on.
TEST_F(PoolTest, GranulesRoundRequestsUp) {
    struct Case {
        POOL_ROW row;
        uint32_t count;
        uint32_t consumed;
    } const kCases[] = {
        {POOL_ROW_STATE, 1, 4}, {POOL_ROW_STATE, 4, 4},        {POOL_ROW_STATE, 5, 8},
        {POOL_ROW_STATE, 0, 0}, {POOL_ROW_SHADER_CODE, 1, 16}, {POOL_ROW_SHADER_CODE, 17, 32},
        {POOL_ROW_CONTROL_STREAM, 3, 3}, {POOL_ROW_PDS, 7, 8},
    };
    for (const Case& c : kCases) {
        const uint64_t first = Get(c.row, c.count);
        const uint64_t next = Get(c.row, 1);
        EXPECT_EQ(next - first, 4ull * c.consumed) << "row " << c.row << " count " << c.count;
    }
}

// Compares the CPU pointer with the host view of the returned GPU address, which shows that both
// name the same memory.
TEST_F(PoolTest, SpaceIsDeviceMemoryOfTheRowsHeap) {
    uint32_t* cpu = nullptr;
    uint64_t general = 0, general_size = 0, vsc = 0, vsc_size = 0;
    ASSERT_TRUE(SvcTestHeapSpace("General", &general, &general_size));
    ASSERT_TRUE(SvcTestHeapSpace("VSC Code", &vsc, &vsc_size));
    uint64_t addr = Get(POOL_ROW_STATE, 4, 0, nullptr, &cpu);
    EXPECT_GE(addr, general);
    EXPECT_EQ(SvcTestDevAddrToHost(addr), cpu);
    // Row 1 addresses are relative to the PDS heap base.
    addr = Get(POOL_ROW_PDS, 4, 0, nullptr, &cpu);
    // An offset from the heap base fits 32 bits; the base has to be added back before the address
    // can be looked up.
    EXPECT_LT(addr, 0x100000000ull);
    EXPECT_EQ(SvcTestDevAddrToHost(pdsBase_ + addr), cpu);
    addr = Get(POOL_ROW_SHADER_CODE, 16, 0, nullptr, &cpu);
    EXPECT_GE(addr, vsc);
    EXPECT_EQ(SvcTestDevAddrToHost(addr), cpu);
    // A granule of 16 dwords is 64 bytes, so shader code that starts on a granule is 64-byte
    // aligned.
    EXPECT_EQ(addr % 64, 0u);
}

// A 512-dword control-stream drop offers 504 dwords and keeps 8 back, so that there is still room
// for the link when a request no longer fits. The test fills the 504 exactly, forces the link with
// one more dword, then follows it.
TEST_F(PoolTest, ControlStreamDropHoldsBack8DwordsForTheLink) {
    uint64_t start = 0;
    ASSERT_EQ(StartControlStream(&usage_, &start), VK_SUCCESS);
    // 504 dwords fit; the 505th does not.
    std::vector<uint32_t> words(504);
    // Values 1 to 504 let a lost, repeated or moved dword show up by its place.
    for (uint32_t i = 0; i < 504; ++i) words[i] = i + 1;
    // The first write opens no new drop, as StartControlStream has already made one current. 500
    // and then 4 dwords reach the limit exactly, so the second write must still fit.
    ASSERT_EQ(VeskBufferWriteDwords(&usage_, POOL_ROW_CONTROL_STREAM, 0, words.data(), 500, nullptr),
              VK_SUCCESS);
    ASSERT_EQ(VeskBufferWriteDwords(&usage_, POOL_ROW_CONTROL_STREAM, 0, words.data() + 500, 4, nullptr),
              VK_SUCCESS);
    const uint32_t kEnd = 0xA0000000u;
    uint64_t next = 0;
    ASSERT_EQ(VeskBufferWriteDwords(&usage_, POOL_ROW_CONTROL_STREAM, 0, &kEnd, 1, &next), VK_SUCCESS);
    EXPECT_NE(next, start + 504 * 4);

    // Exactly the two link words at the old cursor, the rest of the hold-back untouched.
    const std::vector<uint32_t> tail = CsReadWords(start + 504 * 4, 8);
    ASSERT_EQ(tail.size(), 8u);
    // The link's first word holds the high half of the target address with the top bit set, and
    // the second the low half, whose two lowest bits are 0 because the target is dword aligned.
    EXPECT_EQ(tail[0], static_cast<uint32_t>(next >> 32) | 0x80000000u);
    EXPECT_EQ(tail[1], static_cast<uint32_t>(next));
    EXPECT_EQ(tail[1] & 3u, 0u);
    // The fill pattern is still there, so nothing was written past the link.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(tail[i], 0xA5A5A5A5u) << i;

    const CsWalk walk = WalkControlStream(start, CsIsVDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    // The walk yields the 504 data dwords and the end word; link words are followed and not
    // counted.
    ASSERT_EQ(walk.words.size(), 505u);
    EXPECT_EQ(walk.words[503], 504u);
    EXPECT_EQ(walk.words.back(), kEnd);
    EXPECT_EQ(walk.blocks, (std::vector<uint64_t>{start, next}));
}

TEST_F(PoolTest, ChainSpansManyDrops) {
    uint64_t start = 0;
    ASSERT_EQ(StartControlStream(&usage_, &start), VK_SUCCESS);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 3000; ++i) {
        // The mask keeps the top bit of the second word clear, the bit that a link's first word
        // sets, so data cannot be taken for a link.
        const uint32_t pair[2] = {i, ~i & 0x7FFFFFFFu};
        ASSERT_EQ(VeskBufferWriteDwords(&usage_, POOL_ROW_CONTROL_STREAM, 0, pair, 2, nullptr), VK_SUCCESS);
        expected.insert(expected.end(), pair, pair + 2);
    }
    const uint32_t kEnd = 0x80000000u;
    ASSERT_EQ(VeskBufferWriteDwords(&usage_, POOL_ROW_CONTROL_STREAM, 0, &kEnd, 1, nullptr), VK_SUCCESS);
    expected.push_back(kEnd);
    const CsWalk walk = WalkControlStream(start, CsIsCDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    EXPECT_EQ(walk.words, expected);
    // The 6000 data dwords need 12 blocks of 504: eleven hold 5544, and the twelfth takes the
    // other 456 and the end word.
    EXPECT_EQ(walk.blocks.size(), (6000 + 503) / 504);
}

// Starting a stream takes a new drop even though the current one has room, and leaves the old one
// without a link, because the two streams are independent.
TEST_F(PoolTest, StartControlStreamDoesNotLink) {
    uint64_t first = 0, second = 0;
    ASSERT_EQ(StartControlStream(&usage_, &first), VK_SUCCESS);
    Get(POOL_ROW_CONTROL_STREAM, 3);
    ASSERT_EQ(StartControlStream(&usage_, &second), VK_SUCCESS);
    EXPECT_EQ(second - first, 512u * 4);
    // Three dwords were used, so a link would have been written at byte 12; the fill pattern shows
    // that there is none.
    EXPECT_EQ(CsReadWords(first + 12, 2), (std::vector<uint32_t>{0xA5A5A5A5u, 0xA5A5A5A5u}));
    // Starting consumes no space: the first request gets the very address that StartControlStream
    // returned.
    EXPECT_EQ(Get(POOL_ROW_CONTROL_STREAM, 1), second);
}

// A deferred request goes to the deferred row with a header dword in front and leaves its own row
// without a drop. State requests flagged 0x80010000 are deferred for either kind of usage, while
// the two flagged stream kinds are deferred only when the usage has the simultaneous-use flag.
// Both stream kinds get the same header, 0x80020000.
TEST_F(PoolTest, DeferrableRequestsAndTheirHeaders) {
    struct Case {
        const char* name;
        bool secondary;
        POOL_ROW row;
        uint32_t flags;
        bool deferred;
        uint32_t header;
    } const kCases[] = {
        {"PPP state on row 0", false, POOL_ROW_STATE, 0x80010000u, true, 0x80010000u},
        {"PPP state of a secondary", true, POOL_ROW_STATE, 0x80010000u, true, 0x80010000u},
        {"stream kind 0 of a primary", false, POOL_ROW_CONTROL_STREAM, 0x80000000u, false, 0},
        {"stream kind 2 of a primary", false, POOL_ROW_CONTROL_STREAM, 0x80020000u, false, 0},
        {"stream kind 0 of a secondary", true, POOL_ROW_CONTROL_STREAM, 0x80000000u, true, 0x80020000u},
        {"stream kind 2 of a secondary", true, POOL_ROW_CONTROL_STREAM, 0x80020000u, true, 0x80020000u},
        {"state kind 2 of a secondary", true, POOL_ROW_STATE, 0x80020000u, false, 0},
        {"plain stream of a secondary", true, POOL_ROW_CONTROL_STREAM, 0, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new usage per case starts with no current drops, so the drops present afterwards show
        // which row served the request.
        POOL_USAGE usage{};
        ASSERT_EQ(InitPoolUsages(&pool_, &usage), VK_SUCCESS);
        if (c.secondary) usage.ui32Flags |= POOL_USAGE_SIMULTANEOUS_USE;
        uint32_t* cpu = nullptr;
        const uint64_t addr = Get(c.row, 3, c.flags, &usage, &cpu);
        POOL_DROP* deferred = usage.apsCurrentDrop[POOL_ROW_DEFERRED];
        if (c.deferred) {
            ASSERT_NE(deferred, nullptr);
            EXPECT_EQ(usage.apsCurrentDrop[c.row], nullptr);
            // The header sits just before the data and carries the data's dword count in its low
            // bits, not counting itself: 0x80010000 with 3 dwords becomes 0x80010003.
            EXPECT_EQ(cpu[-1], c.header | 3u);
            EXPECT_EQ(cpu - 1, PoolDropStart(&pool_, POOL_ROW_DEFERRED, deferred));
            EXPECT_EQ(deferred->pui32Cursor, cpu + 3);
            EXPECT_EQ(addr % (512 * 4), 0u);  // the header's address: the drop's start
            ASSERT_EQ(usage.ui32DeferredCount, 1u);
            // The stored id must lead back to the drop, as this is how a record is found again
            // later.
            EXPECT_EQ(PoolFindDrop(&pool_, POOL_ROW_DEFERRED, usage.pui32DeferredRecords[0]), deferred);
        } else {
            EXPECT_EQ(deferred, nullptr);
            EXPECT_EQ(usage.ui32DeferredCount, 0u);
            ASSERT_NE(usage.apsCurrentDrop[c.row], nullptr);
            // A request that is not deferred returns an address that maps to the data itself, not
            // to a header.
            EXPECT_EQ(SvcTestDevAddrToHost(addr), cpu);
        }
        DestroyPoolUsages(&usage);
    }
}

TEST_F(PoolTest, DeferredRecordsFillADropThenMoveOn) {
    usage_.ui32Flags |= POOL_USAGE_SIMULTANEOUS_USE;
    // 511 data words plus the header fill one row-3 drop exactly.
    uint32_t* cpu = nullptr;
    Get(POOL_ROW_CONTROL_STREAM, 511, 0x80020000u, nullptr, &cpu);
    POOL_DROP* first = usage_.apsCurrentDrop[POOL_ROW_DEFERRED];
    // One granule is one dword in this row, so header and data, 1 + 511, leave 0 of 512.
    EXPECT_EQ(first->ui32GranulesLeft, 0u);
    Get(POOL_ROW_STATE, 1, 0x80010000u);
    EXPECT_NE(usage_.apsCurrentDrop[POOL_ROW_DEFERRED], first);
    ASSERT_EQ(usage_.ui32DeferredCount, 2u);
    // The ids count drops from the start of the row here: drops 0 and 1 of the first puddle.
    EXPECT_EQ(usage_.pui32DeferredRecords[0], 0u);
    EXPECT_EQ(usage_.pui32DeferredRecords[1], 1u);
    EXPECT_EQ(cpu[-1], 0x80020000u | 511);
    // The PPP record opens the next drop: header 0x80010001 at its start.
    uint32_t* second = PoolDropStart(&pool_, POOL_ROW_DEFERRED, usage_.apsCurrentDrop[POOL_ROW_DEFERRED]);
    // The two drops are neighbours in one puddle, so the end of the first record's data is also
    // the start of the second drop.
    EXPECT_EQ(second, cpu + 511);
    EXPECT_EQ(second[0], 0x80010001u);
}

// Each row's largest request is its drop size less what the pool adds: 8 dwords of hold-back give
// 504, a record header gives 511, and shader code has its smaller drop of 256. The refusal names
// host memory when the request would land in the deferred row, even if it was made on another row,
// and device memory otherwise.
TEST_F(PoolTest, RequestsLargerThanADropAreRefused) {
    struct Case {
        POOL_ROW row;
        uint32_t flags;
        bool secondary;
        uint32_t largest;
        VkResult refusal;
    } const kCases[] = {
        {POOL_ROW_STATE, 0, false, 512, VK_ERROR_OUT_OF_DEVICE_MEMORY},
        {POOL_ROW_PDS, 0, false, 512, VK_ERROR_OUT_OF_DEVICE_MEMORY},
        {POOL_ROW_CONTROL_STREAM, 0, false, 504, VK_ERROR_OUT_OF_DEVICE_MEMORY},
        {POOL_ROW_CONTROL_STREAM, 0x80000000u, true, 511, VK_ERROR_OUT_OF_HOST_MEMORY},
        {POOL_ROW_STATE, 0x80010000u, false, 511, VK_ERROR_OUT_OF_HOST_MEMORY},
        {POOL_ROW_DEFERRED, 0, false, 512, VK_ERROR_OUT_OF_HOST_MEMORY},
        {POOL_ROW_SHADER_CODE, 0, false, 256, VK_ERROR_OUT_OF_DEVICE_MEMORY},
    };
    CaptureLog();
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " flags " << std::hex << c.flags);
        POOL_USAGE usage{};
        ASSERT_EQ(InitPoolUsages(&pool_, &usage), VK_SUCCESS);
        if (c.secondary) usage.ui32Flags |= POOL_USAGE_SIMULTANEOUS_USE;
        uint32_t* cpu = nullptr;
        // The usage has no current drop yet, so these two calls are refused on the path that would
        // take a new one.
        EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage, c.row, c.flags, c.largest + 1, &cpu, nullptr),
                  c.refusal);
        EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage, c.row, c.flags, 0xFFFFFFFFu, &cpu, nullptr),
                  c.refusal);
        // A refusal must leave no trace: no drop is taken and none is recorded.
        for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
            EXPECT_EQ(usage.apsCurrentDrop[r], nullptr);
            EXPECT_EQ(usage.asRows[r].ui32Count, 0u);
        }
        EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage, c.row, c.flags, c.largest, &cpu, nullptr), VK_SUCCESS);
        // With a current drop the inline check sees them too: no count wraps round to one that fits.
        const uint32_t source = 0;
        EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage, c.row, c.flags, 0xFFFFFFFFu, &cpu, nullptr), c.refusal);
        // The source is a single dword, so the refusal has to come before any copying.
        EXPECT_EQ(VeskBufferWriteDwords(&usage, c.row, c.flags, &source, 0xFFFFFFFFu, nullptr), c.refusal);
        // Rounding up to a granule of 4 would add 3 and turn 0xFFFFFFFD into 0 in 32 bits, a count
        // that would seem to fit.
        EXPECT_EQ(VeskBufferWriteDwords(&usage, c.row, c.flags, &source, 0xFFFFFFFDu, nullptr), c.refusal);
        DestroyPoolUsages(&usage);
    }
    EXPECT_TRUE(Logged("does not fit a drop"));
}

// Drops are handed out in order: 64 per puddle, 64 puddles per array, so 4096 drops use up array
// 0. AllocateDrop is called directly, so no usage records these drops and the pool alone has to
// clean up after them.
TEST_F(PoolTest, SixtyFifthPuddleOpensArrayOne) {
    POOL_ROW_RECORD& row = pool_.asRows[POOL_ROW_DEFERRED];
    POOL_DROP* drop = nullptr;
    uint64_t addr = 0;
    for (uint32_t i = 0; i < 64 * 64; ++i) {
        ASSERT_EQ(AllocateDrop(&row, &drop, &addr), VK_SUCCESS);
        EXPECT_EQ(drop->ui32ArrayIndex, 0u);
        // Drop 130, for example, is drop 2 of puddle 2.
        EXPECT_EQ(drop->ui32PuddleIndex, i / 64);
        EXPECT_EQ(drop->ui32DropIndex, i % 64);
    }
    // A full puddle clears its bit in the array's mask, and once that mask is 0 the array clears
    // its own bit in the row's mask, here bit 0.
    EXPECT_EQ(row.aui64PuddleMasks[0], 0u);
    EXPECT_EQ(row.ui64ArrayMask, ~1ull);
    ASSERT_EQ(AllocateDrop(&row, &drop, &addr), VK_SUCCESS);
    EXPECT_EQ(drop->ui32ArrayIndex, 1u);
    EXPECT_EQ(drop->ui32PuddleIndex, 0u);
    EXPECT_EQ(row.ui32PuddleCount, 65u);
}

TEST_F(PoolTest, FullRowFailsWithTheRowsResult) {
    CaptureLog();
    for (POOL_ROW r : {POOL_ROW_STATE, POOL_ROW_DEFERRED}) {
        // Only the last slot of the last array is left: one puddle, 64 drops.
        POOL_ROW_RECORD& row = pool_.asRows[r];
        // Clearing the other bits makes the row look nearly full without allocating 64 x 64
        // puddles. Both masks have to be narrowed, one to choose the array and one to choose the
        // puddle in it.
        row.ui64ArrayMask = 1ull << 63;
        row.aui64PuddleMasks[63] = 1ull << 63;
        POOL_DROP* drop = nullptr;
        uint64_t addr = 0;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(AllocateDrop(&row, &drop, &addr), VK_SUCCESS);
        EXPECT_EQ(drop->ui32ArrayIndex, 63u);
        EXPECT_EQ(drop->ui32PuddleIndex, 63u);
        EXPECT_EQ(row.ui64ArrayMask, 0u);
        EXPECT_EQ(AllocateDrop(&row, &drop, &addr),
                  r == POOL_ROW_DEFERRED ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_OUT_OF_DEVICE_MEMORY);
    }
    EXPECT_TRUE(Logged("<VeskAssert> (0) No puddles left"));
}

TEST_F(PoolTest, DropsOfOnePuddleShareAUsedEntry) {
    POOL_USAGE other{};
    ASSERT_EQ(InitPoolUsages(&pool_, &other), VK_SUCCESS);
    // A request for 512 dwords fills a drop, so each such request takes a new one and the drop
    // order can be followed exactly.
    Get(POOL_ROW_STATE, 512);
    Get(POOL_ROW_STATE, 512);
    ASSERT_EQ(List(POOL_ROW_STATE).ui32Count, 1u);
    EXPECT_EQ(List(POOL_ROW_STATE).psPuddlesUsed[0].ui32PuddleId, 0u);
    // Drops 0 and 1 of puddle 0 are merged into one entry, with one mask bit per drop.
    EXPECT_EQ(List(POOL_ROW_STATE).psPuddlesUsed[0].ui64DropMask, 3ull);
    // Another usage fills puddle 0, so this one moves to puddle 1; then puddle 0 gets a drop back
    // and this usage alternates: only the last entry is compared.
    for (int i = 0; i < 62; ++i) Get(POOL_ROW_STATE, 512, 0, &other);
    Get(POOL_ROW_STATE, 512);
    ASSERT_EQ(List(POOL_ROW_STATE).ui32Count, 2u);
    EXPECT_EQ(List(POOL_ROW_STATE).psPuddlesUsed[1].ui32PuddleId, 1u);
    ASSERT_EQ(ReleasePoolUsages(&other), VK_SUCCESS);
    // Takes drop 2, the lowest one just released. The last entry is for puddle 1, so puddle 0 gets
    // a second entry.
    Get(POOL_ROW_STATE, 512);
    // Drops 3 to 63 fill puddle 0 again and send the next request back to puddle 1, drop 1.
    for (int i = 0; i < 61; ++i) Get(POOL_ROW_STATE, 512, 0, &other);
    Get(POOL_ROW_STATE, 512);
    const POOL_USAGE_ROW& list = List(POOL_ROW_STATE);
    // Puddles 0, 1, 0, 1: repeated entries for a puddle are allowed as long as their drop masks do
    // not overlap.
    ASSERT_EQ(list.ui32Count, 4u);
    EXPECT_EQ(list.psPuddlesUsed[2].ui32PuddleId, 0u);
    EXPECT_EQ(list.psPuddlesUsed[2].ui64DropMask, 1ull << 2);
    EXPECT_EQ(list.psPuddlesUsed[3].ui32PuddleId, 1u);
    EXPECT_EQ(list.psPuddlesUsed[3].ui64DropMask, 1ull << 1);
    EXPECT_GE(list.ui32Capacity, 4u);
    DestroyPoolUsages(&other);
}

TEST_F(PoolTest, ReleaseGivesDropsBackFresh) {
    uint64_t start = 0;
    ASSERT_EQ(StartControlStream(&usage_, &start), VK_SUCCESS);
    for (int i = 0; i < 130; ++i) Get(POOL_ROW_STATE, 512);  // fills puddles 0 and 1, 2 drops of 2
    // The puddle's device address is also that of its drop 0, the first drop handed out.
    const uint64_t firstState = pool_.asRows[POOL_ROW_STATE].apsPuddleArrays[0][0]->ui64DevAddr;
    Get(POOL_ROW_CONTROL_STREAM, 10);
    ASSERT_EQ(ReleasePoolUsages(&usage_), VK_SUCCESS);
    const POOL_ROW_RECORD& row = pool_.asRows[POOL_ROW_STATE];
    // Release has to reopen all three levels, row, array and puddle; a drop freed in a puddle
    // whose upper bits stayed clear would not be found again.
    EXPECT_EQ(row.ui64ArrayMask, ~0ull);
    EXPECT_EQ(row.aui64PuddleMasks[0], ~0ull);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(row.apsPuddleArrays[0][p]->ui64FreeMask, ~0ull) << p;
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        EXPECT_EQ(usage_.apsCurrentDrop[r], nullptr);
        EXPECT_EQ(usage_.asRows[r].ui32Count, 0u);
    }
    // The same drops come back, cursors and granules reset (the control stream one less 8).
    EXPECT_EQ(Get(POOL_ROW_STATE, 1), firstState);
    uint64_t again = 0;
    ASSERT_EQ(StartControlStream(&usage_, &again), VK_SUCCESS);
    EXPECT_EQ(again, start);
    // A reused control-stream drop must have its hold-back taken off again: 512 - 8.
    EXPECT_EQ(usage_.apsCurrentDrop[POOL_ROW_CONTROL_STREAM]->ui32GranulesLeft, 504u);
    // Release gives back drops but keeps the puddles, so the count is still that of the 130 drops.
    EXPECT_EQ(pool_.asRows[POOL_ROW_STATE].ui32PuddleCount, 3u);
}

// Two usages taking whole drops of one puddle in turn: drops one of them gives back are the lowest
// free again at once for the other, and no drop still held is handed out twice.
TEST_F(PoolTest, DropsGivenBackMidPuddleAreTakenNextByAnotherUsage) {
    POOL_USAGE other{};
    ASSERT_EQ(InitPoolUsages(&pool_, &other), VK_SUCCESS);
    const uint64_t drop0 = Get(POOL_ROW_STATE, 512);
    const uint64_t drop1 = Get(POOL_ROW_STATE, 512, 0, &other);
    // Neighbouring drops are 512 dwords, or 2048 bytes, apart.
    EXPECT_EQ(drop1, drop0 + 2048);
    ASSERT_EQ(ReleasePoolUsages(&usage_), VK_SUCCESS);
    EXPECT_EQ(Get(POOL_ROW_STATE, 512, 0, &other), drop0);
    EXPECT_EQ(Get(POOL_ROW_STATE, 512), drop0 + 2 * 2048);
    EXPECT_EQ(Get(POOL_ROW_STATE, 512, 0, &other), drop0 + 3 * 2048);
    const PUDDLE* puddle = pool_.asRows[POOL_ROW_STATE].apsPuddleArrays[0][0];
    // Drops 0, 1 and 3 belong to the other usage and drop 2 to usage_, so the low four bits are
    // clear.
    EXPECT_EQ(puddle->ui64FreeMask, ~0xFull);
    ASSERT_EQ(ReleasePoolUsages(&other), VK_SUCCESS);
    // Releasing 0, 1 and 3 leaves only drop 2 held, which is bit value 4.
    EXPECT_EQ(puddle->ui64FreeMask, ~0x4ull);
    EXPECT_EQ(Get(POOL_ROW_STATE, 512, 0, &other), drop0);
    DestroyPoolUsages(&other);
}

// ResetPool frees the drops and raises a counter without touching any usage. A usage compares its
// stored count with the pool's and, when they differ, forgets its lists instead of freeing drops
// that may have a new holder.
TEST_F(PoolTest, PoolResetIsSeenLazilyByUsages) {
    const uint64_t first = Get(POOL_ROW_STATE, 4);
    // The first drop has 508 dwords left, so this takes a second one and the stale usage holds
    // drops 0 and 1.
    Get(POOL_ROW_STATE, 512);
    ResetPool(&pool_);
    EXPECT_EQ(pool_.ui64ResetCount, 1u);
    EXPECT_EQ(pool_.asRows[POOL_ROW_STATE].apsPuddleArrays[0][0]->ui64FreeMask, ~0ull);
    // Another usage may take drop 0 at once; the stale usage's release must not free it again.
    POOL_USAGE other{};
    ASSERT_EQ(InitPoolUsages(&pool_, &other), VK_SUCCESS);
    EXPECT_EQ(other.ui64PoolResetCount, 1u);
    EXPECT_EQ(Get(POOL_ROW_STATE, 4, 0, &other), first);
    ASSERT_EQ(ReleasePoolUsages(&usage_), VK_SUCCESS);
    EXPECT_EQ(usage_.ui64PoolResetCount, 1u);
    EXPECT_EQ(usage_.asRows[POOL_ROW_STATE].ui32Count, 0u);
    // Only bit 0 is clear: the other usage keeps drop 0 although the stale usage had recorded it
    // as well.
    EXPECT_EQ(pool_.asRows[POOL_ROW_STATE].apsPuddleArrays[0][0]->ui64FreeMask, ~1ull);
    EXPECT_NE(Get(POOL_ROW_STATE, 4), first);
    DestroyPoolUsages(&other);
}

// A row that has moved on to a later puddle starts again at its first drop after a pool reset.
TEST_F(PoolTest, PoolResetHandsOutTheFirstDropAgain) {
    const uint64_t first = Get(POOL_ROW_STATE, 512);
    for (int i = 0; i < 64; ++i) Get(POOL_ROW_STATE, 512);  // the rest of puddle 0, then puddle 1
    ResetPool(&pool_);
    POOL_USAGE other{};
    ASSERT_EQ(InitPoolUsages(&pool_, &other), VK_SUCCESS);
    // Four dwords are enough, since the address of a new drop's first request is the start of the
    // drop.
    EXPECT_EQ(Get(POOL_ROW_STATE, 4, 0, &other), first);
    DestroyPoolUsages(&other);
}

TEST_F(PoolTest, DeviceFailuresLeaveTheUsageUnchanged) {
    CaptureLog();
    // Use up puddle 0, so that the next drop needs a new puddle.
    for (int i = 0; i < 64; ++i) Get(POOL_ROW_STATE, 512);
    // A failed request must not replace the current drop, so the pointer is kept for comparison
    // after both failures.
    POOL_DROP* const current = usage_.apsCurrentDrop[POOL_ROW_STATE];
    uint32_t* cpu = nullptr;
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1);
    EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage_, POOL_ROW_STATE, 0, 8, &cpu, nullptr),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // 131072 bytes is one puddle of this row, 64 drops of 2048 bytes.
    EXPECT_TRUE(Logged("GPU alloc of 131072 failed for puddle"));
    EXPECT_EQ(usage_.apsCurrentDrop[POOL_ROW_STATE], current);
    EXPECT_EQ(pool_.asRows[POOL_ROW_STATE].ui32PuddleCount, 1u);

    SvcTestFailCall("LMCSRVAcquireCPUMappingMIW", 1);
    const int liveBefore = SvcTestLiveHandles("suballoc");
    EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage_, POOL_ROW_STATE, 0, 8, &cpu, nullptr),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // The mapping fails after the sub-allocation has succeeded, so the sub-allocation must be
    // given back; an unchanged count shows that it was.
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), liveBefore);
    EXPECT_EQ(usage_.apsCurrentDrop[POOL_ROW_STATE], current);
    Get(POOL_ROW_STATE, 8);  // works again: drop 0 of puddle 1
    EXPECT_EQ(usage_.apsCurrentDrop[POOL_ROW_STATE]->ui32PuddleIndex, 1u);
    EXPECT_EQ(usage_.apsCurrentDrop[POOL_ROW_STATE]->ui32DropIndex, 0u);
}

// Room in the lists has to be secured before a drop is taken, or a failure would leave a drop that
// no release could return. Each case makes one host allocation fail, checks that nothing moved,
// then retries.
TEST_F(PoolTest, HostFailuresHandOutNoUnrecordedDrop) {
    struct Case {
        const char* name;
        POOL_ROW row;
        uint32_t flags;
        int prepare;  // full-drop requests made first, so that the failing one needs a new drop
        int failIn;   // allocation that fails, counted from the failing request
        const char* message;
    } const kCases[] = {
        {"used-puddle list growth", POOL_ROW_STATE, 0, 1, 1, "Failed to grow the used-puddle list"},
        {"puddle array", POOL_ROW_PDS, 0, 0, 1, "Failed to allocate puddle"},
        {"puddle record", POOL_ROW_SHADER_CODE, 0, 0, 2, "Failed to allocate: New PUDDLE"},
        {"system puddle", POOL_ROW_DEFERRED, 0, 0, 3, "System alloc failed for puddle"},
        // The deferred list starts with room for 16 ids.
        {"deferred list", POOL_ROW_STATE, 0x80010000u, 16, 1, "Failed to grow the deferred-record list"},
    };
    CaptureLog();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        POOL_USAGE usage{};
        ASSERT_EQ(InitPoolUsages(&pool_, &usage), VK_SUCCESS);
        // In this table a case with flags is a deferred request, so its drop, puddles and list
        // entry belong to the deferred row.
        const POOL_ROW target = c.flags ? POOL_ROW_DEFERRED : c.row;
        // With the header, 511 dwords fill a drop just as 512 do without one.
        for (int i = 0; i < c.prepare; ++i) Get(c.row, c.flags ? 511 : 512, c.flags, &usage);
        const uint32_t countBefore = usage.asRows[target].ui32Count;
        const uint32_t deferredBefore = usage.ui32DeferredCount;
        const uint32_t puddlesBefore = pool_.asRows[target].ui32PuddleCount;
        POOL_DROP* const currentBefore = usage.apsCurrentDrop[target];
        uint32_t* cpu = nullptr;
        // Armed only after the preparing requests, as the countdown starts here.
        alloc_.failIn = c.failIn;
        EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage, c.row, c.flags, 4, &cpu, nullptr),
                  VK_ERROR_OUT_OF_HOST_MEMORY);
        alloc_.failIn = 0;
        EXPECT_TRUE(Logged(c.message));
        EXPECT_EQ(usage.asRows[target].ui32Count, countBefore);
        EXPECT_EQ(usage.ui32DeferredCount, deferredBefore);
        EXPECT_EQ(usage.apsCurrentDrop[target], currentBefore);
        EXPECT_EQ(pool_.asRows[target].ui32PuddleCount, puddlesBefore);
        // The next attempt succeeds and is recorded.
        EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage, c.row, c.flags, 4, &cpu, nullptr), VK_SUCCESS);
        EXPECT_NE(usage.apsCurrentDrop[target], currentBefore);
        DestroyPoolUsages(&usage);
    }
}

// The third allocation fails, so the lists made before it have to be freed and their pointers
// cleared. Destroying the usage afterwards must be harmless, and TearDown's live count would show
// a block that was left or freed twice.
TEST_F(PoolTest, InitPoolUsagesFailureLeavesNothing) {
    POOL_USAGE usage{};
    alloc_.failIn = 3;
    EXPECT_EQ(InitPoolUsages(&pool_, &usage), VK_ERROR_OUT_OF_HOST_MEMORY);
    alloc_.failIn = 0;
    for (const POOL_USAGE_ROW& list : usage.asRows) EXPECT_EQ(list.psPuddlesUsed, nullptr);
    DestroyPoolUsages(&usage);
}

TEST_F(PoolTest, DestroyReleasesEveryPuddle) {
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) Get(static_cast<POOL_ROW>(r), 16);
    for (int i = 0; i < 70; ++i) Get(POOL_ROW_STATE, 512);
    // Row 0 has used 71 drops, one for the small request and 70 full ones, which is more than the
    // 64 of one puddle. The deferred row has none of these handles, as its puddles are host
    // memory.
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), 5);  // rows 0 (2 puddles), 1, 2 and 4
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), 5);
    // TearDown checks that DestroyPool leaves no sub-allocation, mapping or host block.
}

}  // namespace

namespace {

// Fills the last puddle of a row narrowed to that one slot, then shows that a release sets the
// bits again that filling had cleared, so the row can serve requests once more.
TEST_F(PoolTest, ReleasingAFullRowReopensItsMasks) {
    POOL_ROW_RECORD& row = pool_.asRows[POOL_ROW_STATE];
    row.ui64ArrayMask = 1ull << 63;
    row.aui64PuddleMasks[63] = 1ull << 63;
    for (int i = 0; i < 64; ++i) Get(POOL_ROW_STATE, 512);
    EXPECT_EQ(row.ui64ArrayMask, 0u);
    EXPECT_EQ(row.aui64PuddleMasks[63], 0u);
    uint32_t* cpu = nullptr;
    EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage_, POOL_ROW_STATE, 0, 4, &cpu, nullptr), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    ASSERT_EQ(ReleasePoolUsages(&usage_), VK_SUCCESS);
    // Only bit 63 returns, because the test itself had cleared the others.
    EXPECT_EQ(row.ui64ArrayMask, 1ull << 63);
    EXPECT_EQ(row.aui64PuddleMasks[63], 1ull << 63);
    EXPECT_EQ(row.apsPuddleArrays[63][63]->ui64FreeMask, ~0ull);
    EXPECT_EQ(VeskBufferGetSpaceInDwords(&usage_, POOL_ROW_STATE, 0, 4, &cpu, nullptr), VK_SUCCESS);
    // The request after the release reused the existing puddle.
    EXPECT_EQ(row.ui32PuddleCount, 1u);
}

TEST_F(PoolTest, TheDropRecordFollowsRequestsMadeInline) {
    // Requests that fit move only the usage's span; the slow path and the end of recording bring
    // the current drop's record (cursor, granules left) up to date, so that whoever reads it later
    // (replay of deferred records, the link of a full control-stream drop) sees every request.
    uint32_t* first = nullptr;
    Get(POOL_ROW_STATE, 4, 0, nullptr, &first);
    // Each single dword is rounded up to a granule of 4, so with the first request 16 dwords, or 4
    // of the 128 granules, are used.
    for (int i = 0; i < 3; ++i) Get(POOL_ROW_STATE, 1);
    // Brings the drop's record up to date; the cursor and granule count must not be read before
    // this call.
    FinishPoolUsages(&usage_);
    const POOL_DROP* drop = usage_.apsCurrentDrop[POOL_ROW_STATE];
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->pui32Cursor, first + 16);
    EXPECT_EQ(drop->ui32GranulesLeft, 128u - 4u);
    // An empty request sees the same cursor and moves nothing.
    uint32_t* empty = nullptr;
    const uint64_t emptyAddr = Get(POOL_ROW_STATE, 0, 0, nullptr, &empty);
    EXPECT_EQ(empty, first + 16);
    EXPECT_EQ(SvcTestDevAddrToHost(emptyAddr), empty);
    uint32_t* next = nullptr;
    const uint64_t nextAddr = Get(POOL_ROW_STATE, 2, 0, nullptr, &next);
    EXPECT_EQ(next, first + 16);
    EXPECT_EQ(nextAddr, emptyAddr);
    // Deferred records of a secondary: the records' drop ends where the last request ended.
    POOL_USAGE secondary{};
    ASSERT_EQ(InitPoolUsages(&pool_, &secondary), VK_SUCCESS);
    secondary.ui32Flags |= POOL_USAGE_SIMULTANEOUS_USE;
    uint32_t* record = nullptr;
    Get(POOL_ROW_CONTROL_STREAM, 2, POOL_REQUEST_CONTROL_STREAM, &secondary, &record);
    // A request made directly on the deferred row gets no header, so it follows the record's data
    // at once.
    Get(POOL_ROW_DEFERRED, 5, 0, &secondary);
    FinishPoolUsages(&secondary);
    const POOL_DROP* records = PoolFindDrop(&pool_, POOL_ROW_DEFERRED, secondary.pui32DeferredRecords[0]);
    ASSERT_NE(records, nullptr);
    // The pointer is to the record's data, past its header, so the cursor is 2 + 5 dwords on,
    // while the granules used also count the header: 1 + 2 + 5 = 8.
    EXPECT_EQ(records->pui32Cursor, record + 2 + 5);
    EXPECT_EQ(records->ui32GranulesLeft, 512u - 8u);
    DestroyPoolUsages(&secondary);
}

// Even a request for 0 dwords has to return a valid cursor, so a row without a drop must take one.
// The request after it gets the same address, which shows that nothing was consumed.
TEST_F(PoolTest, AnEmptyRequestOfARowWithoutADropTakesOne) {
    for (POOL_ROW r : {POOL_ROW_STATE, POOL_ROW_PDS, POOL_ROW_CONTROL_STREAM, POOL_ROW_SHADER_CODE}) {
        uint32_t* cpu = nullptr;
        const uint64_t addr = Get(r, 0, 0, nullptr, &cpu);
        ASSERT_NE(usage_.apsCurrentDrop[r], nullptr) << r;
        EXPECT_EQ(cpu, PoolDropStart(&pool_, r, usage_.apsCurrentDrop[r])) << r;
        EXPECT_EQ(SvcTestDevAddrToHost(r == POOL_ROW_PDS ? pdsBase_ + addr : addr), cpu) << r;
        EXPECT_EQ(Get(r, 1), addr) << r;
    }
}

TEST(PoolCopy, SmallCopiesWriteExactlyTheirDwords) {
    // The short forms copy with overlapping fixed-size moves: every dword of the count arrives and
    // none around it is touched, whatever the source's and destination's alignment.
    const uint32_t kCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 64};
    // The offset moves both pointers by one dword, so each count is tried at two alignments.
    for (uint32_t offset = 0; offset < 2; ++offset) {
        for (uint32_t count : kCounts) {
            uint32_t source[80];
            uint32_t dest[80];
            for (uint32_t i = 0; i < 80; ++i) {
                source[i] = 0x10000u + i;
                dest[i] = 0xEEEEEEEEu;
            }
            // The highest dword written is 4 + 1 + 64 - 1 = 68, so there are guard dwords on both
            // sides in the 80-dword array.
            VeskCopyDwords(dest + 4 + offset, source + 1 + offset, count);
            for (uint32_t i = 0; i < 80; ++i) {
                const bool inside = i >= 4 + offset && i < 4 + offset + count;
                // The destination starts three dwords further into its array than the source does,
                // hence source[i - 3].
                EXPECT_EQ(dest[i], inside ? source[i - 3] : 0xEEEEEEEEu)
                    << "count " << count << " offset " << offset << " dword " << i;
            }
        }
    }
}

TEST(PoolGranule, FloorLog2) {
    struct Case {
        uint32_t value, expected;
    };
    // The result is the position of the highest set bit, so 255 gives 7 and 256 gives 8. Zero has
    // no set bit and is defined to give 0, the same as 1.
    const Case cases[] = {{0, 0},   {1, 0},    {2, 1},   {3, 1},          {4, 2},
                          {5, 2},   {255, 7},  {256, 8}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
    for (const Case& c : cases) EXPECT_EQ(VeskFloorLog2(c.value), c.expected) << c.value;
}

}  // namespace
