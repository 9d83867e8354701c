// Engine-context placement in user buffers: the page rule, finding a context again after the
// caller copied its buffer, refusal of headers the library never wrote, and driver-code
// translation.
#include <cstdlib>
#include <random>

#include "vant_fixture.h"

namespace {

// A page-aligned arena, so that buffers can be put at chosen offsets from a page boundary.
struct Arena {
    Arena() : base(static_cast<uint8_t *>(std::aligned_alloc(4096, kSize))) { std::memset(base, 0, kSize); }
    ~Arena() { std::free(base); }
    static constexpr size_t kSize = 6 * 4096;
    uint8_t *base;
};

uint32_t PageOf(uintptr_t a)
{
    return static_cast<uint32_t>(a / 4096);
}

TEST(VantCtxLocation, HeaderJustBeforeABoundaryPushesTheContextToIt)
{
    Arena arena;
    // The header ends 100 bytes before the boundary at base + 4096.
    uint8_t *buffer = arena.base + 4096 - 100 - 12;
    uint8_t *ctx = static_cast<uint8_t *>(KVQ_InitUserCtxLocation(buffer, 1248, 200));
    EXPECT_EQ(ctx, arena.base + 4096);
    const uint32_t *header = reinterpret_cast<uint32_t *>(buffer);
    EXPECT_EQ(header[0], 1248u);
    EXPECT_EQ(header[1], 200u);
    EXPECT_EQ(header[2], 112u);

    // With room before the boundary it stays right after the header.
    buffer = arena.base + 4096 - 300 - 12;
    EXPECT_EQ(KVQ_InitUserCtxLocation(buffer, 1248, 200), buffer + 12);
}

TEST(VantCtxLocation, RefusesSmallBuffersAndLargeContexts)
{
    Arena arena;
    EXPECT_EQ(KVQ_InitUserCtxLocation(arena.base, 2 * 200 + 11, 200), nullptr);
    EXPECT_NE(KVQ_InitUserCtxLocation(arena.base, 2 * 200 + 12, 200), nullptr);
    EXPECT_EQ(KVQ_InitUserCtxLocation(arena.base, 5 * 4096, 4097), nullptr);
}

// Every placement the rule accepts lies inside the buffer, after the header, in one page.
TEST(VantCtxLocation, PlacementsStayInsideTheBufferAndOnePage)
{
    Arena arena;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        uint32_t c = 1 + rng() % 4096;
        uint32_t s = 2 * c + 12 + rng() % 600;
        uint32_t offset = (rng() % 4096) & ~3u;
        if (offset + s > Arena::kSize)
            continue;
        uint8_t *buffer = arena.base + offset;
        uint8_t *ctx = static_cast<uint8_t *>(KVQ_InitUserCtxLocation(buffer, s, c));
        ASSERT_NE(ctx, nullptr) << "c=" << c << " s=" << s << " offset=" << offset;
        EXPECT_GE(ctx, buffer + 12);
        EXPECT_LE(ctx + c, buffer + s);
        EXPECT_EQ(PageOf(reinterpret_cast<uintptr_t>(ctx)), PageOf(reinterpret_cast<uintptr_t>(ctx + c - 1)));
        EXPECT_EQ(KVQ_GetUserCtxLocation(buffer), ctx) << "found where it was placed";
    }
}

TEST(VantCtxLocation, ACopiedBufferMovesItsContextIntoOnePage)
{
    Arena arena;
    uint8_t *buffer = arena.base + 64;
    uint8_t *ctx = static_cast<uint8_t *>(KVQ_InitUserCtxLocation(buffer, 1248, 384));
    ASSERT_EQ(ctx, buffer + 12);
    for (int i = 0; i < 384; i++)
        ctx[i] = static_cast<uint8_t>(i * 3);
    // At the copy the stored offset would straddle the boundary at base + 8192.
    uint8_t *copy = arena.base + 8192 - 200;
    std::memcpy(copy, buffer, 1248);
    uint8_t *moved = static_cast<uint8_t *>(KVQ_GetUserCtxLocation(copy));
    EXPECT_EQ(moved, arena.base + 8192);
    for (int i = 0; i < 384; i++)
        ASSERT_EQ(moved[i], static_cast<uint8_t>(i * 3)) << i;
    EXPECT_EQ(reinterpret_cast<uint32_t *>(copy)[2], 200u) << "new offset stored";
    EXPECT_EQ(KVQ_GetUserCtxLocation(copy), moved) << "stable once moved";
}

TEST(VantCtxLocation, HeadersNotWrittenByInitAreRefused)
{
    Arena arena;
    uint32_t *header = reinterpret_cast<uint32_t *>(arena.base);
    const uint32_t bad[][3] = {
        {0, 0, 0},              // a cleared buffer
        {1248, 384, 5000},      // offset beyond the buffer
        {1248, 384, 900},       // context would end beyond the buffer
        {1248, 384, 4},         // context over the header
        {500, 384, 12},         // buffer too small for its context
        {20000, 5000, 12},      // context larger than a page
    };
    for (const auto &h : bad) {
        std::memcpy(header, h, sizeof(h));
        EXPECT_EQ(KVQ_GetUserCtxLocation(arena.base), nullptr) << h[0] << " " << h[1] << " " << h[2];
    }
    EXPECT_EQ(KVQ_GetUserCtxLocation(nullptr), nullptr);
}

TEST(VantCtxLocation, DriverCodeTranslation)
{
    EXPECT_EQ(KVQ_DiErr2VantErr(KVQDI_RET_ESEP, 0x00F01517), 0x00F01517u);
    EXPECT_EQ(KVQ_DiErr2VantErr(KVQDI_RET_EINVAL, 3), 5u);
    EXPECT_EQ(KVQ_DiErr2VantErr(KVQDI_RET_OK, 9), 0u);
}

} // namespace
