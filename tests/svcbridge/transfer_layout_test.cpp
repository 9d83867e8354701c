// Where the transfer engine puts texels: the twiddled 2D order (square, wide, tall and padded
// surfaces), block-compressed formats in blocks, the twiddled volume order, samples of a unit,
// and rectangles that write only their own texels. Expected indices are the order's published
// examples, written out here as literals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transfer_engine_fixture.h"

using namespace transfer_engine_test;

namespace {

constexpr uint8_t kUntouched = 0xEE;

uint32_t Word(const uint8_t* p, size_t index) {
    uint32_t v;
    std::memcpy(&v, p + 4 * index, 4);
    return v;
}

// Texel (x, y) of the test images holds 1 + x + 100 * y.
std::vector<uint32_t> Image(uint32_t w, uint32_t h) {
    std::vector<uint32_t> v(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) v[y * w + x] = 1 + x + 100 * y;
    }
    return v;
}

class TwiddledLayout : public TransferEngineTest {
protected:
    // Copies a linear w x h image of 4-byte texels into a twiddled surface at page 1 of a fresh
    // range whose bytes start as kUntouched; the twiddled bytes.
    const uint8_t* Twiddle(uint32_t w, uint32_t h) {
        LMCSRV_MEMDESC d = Pages(64);
        std::vector<uint32_t> img = Image(w, h);
        std::memcpy(PhysPage(physicals.size() - 1, 0), img.data(), img.size() * 4);
        for (uint32_t p = 32; p < 64; ++p) std::memset(PhysPage(physicals.size() - 1, p), kUntouched, 4096);
        auto c = Copy(Surface(d, 0, w, h, kR32), Surface(d, 32 * 4096, w, h, kR32, 1));
        EXPECT_FALSE(Run(c.get()).transferFault);
        base_ = physicals.size() - 1;
        return PhysPage(base_, 32);
    }
    size_t base_ = 0;
};

struct Placement {
    uint32_t x, y;
    size_t index;
};

struct Shape {
    uint32_t w, h;
    std::vector<Placement> where;
};

TEST_F(TwiddledLayout, TexelsLandOnTheIndexOfTheirInterleavedBits) {
    const Shape shapes[] = {
        // Every texel of a 4 x 8 surface: two squares of 4 x 4, one below the other.
        {4, 8, {{0, 0, 0},  {1, 0, 2},  {2, 0, 8},  {3, 0, 10}, {0, 1, 1},  {1, 1, 3},  {2, 1, 9},  {3, 1, 11},
                {0, 2, 4},  {1, 2, 6},  {2, 2, 12}, {3, 2, 14}, {0, 3, 5},  {1, 3, 7},  {2, 3, 13}, {3, 3, 15},
                {0, 4, 16}, {1, 4, 18}, {2, 4, 24}, {3, 4, 26}, {0, 5, 17}, {1, 5, 19}, {2, 5, 25}, {3, 5, 27},
                {0, 6, 20}, {1, 6, 22}, {2, 6, 28}, {3, 6, 30}, {0, 7, 21}, {1, 7, 23}, {2, 7, 29}, {3, 7, 31}}},
        // Row 0 of 8 x 4 (squares side by side) and of 8 x 8.
        {8, 4, {{0, 0, 0}, {1, 0, 2}, {2, 0, 8}, {3, 0, 10}, {4, 0, 16}, {5, 0, 18}, {6, 0, 24}, {7, 0, 26}}},
        {8, 8, {{0, 0, 0}, {1, 0, 2}, {2, 0, 8}, {3, 0, 10}, {4, 0, 32}, {5, 0, 34}, {6, 0, 40}, {7, 0, 42}}},
        // A single row or column keeps its order.
        {64, 1, {{0, 0, 0}, {1, 0, 1}, {37, 0, 37}, {63, 0, 63}}},
        {1, 64, {{0, 0, 0}, {0, 1, 1}, {0, 37, 37}, {0, 63, 63}}},
        // 3 x 5 is laid out in a 4 x 8 surface.
        {3, 5, {{2, 4, 24}, {2, 0, 8}, {0, 4, 16}, {1, 1, 3}}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const uint8_t* t = Twiddle(s.w, s.h);
        for (const Placement& p : s.where) {
            EXPECT_EQ(Word(t, p.index), 1 + p.x + 100 * p.y) << p.x << "," << p.y;
        }
    }
}

TEST_F(TwiddledLayout, PaddingOfANonPowerOfTwoSurfaceKeepsItsBytes) {
    const uint8_t* t = Twiddle(3, 5);
    size_t written = 0, kept = 0;
    for (size_t i = 0; i < 32; ++i) {
        if (Word(t, i) == 0xEEEEEEEEu) {
            ++kept;
        } else {
            ++written;
        }
    }
    EXPECT_EQ(written, 15u);
    EXPECT_EQ(kept, 17u);
    EXPECT_EQ(t[32 * 4], kUntouched);
}

TEST_F(TwiddledLayout, ARectangleWritesOnlyItsTexels) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    const uint32_t src[4] = {11, 12, 13, 14};
    std::memcpy(page, src, sizeof(src));
    std::memset(page + 1024, kUntouched, 64);
    TQ_SURFACE dst = Surface(d, 1024, 4, 4, kR32, 1);
    dst.i32X0 = 1;
    dst.i32Y0 = 1;
    dst.i32X1 = 3;
    dst.i32Y1 = 3;
    auto c = Copy(Surface(d, 0, 2, 2, kR32), dst);
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_EQ(s.transferBytes, 16u);
    // Source rows (11, 12) and (13, 14) to (1,1), (2,1), (1,2), (2,2): indices 3, 9, 6, 12.
    const uint32_t want[16] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 11, 0xEEEEEEEE, 0xEEEEEEEE, 13, 0xEEEEEEEE,
                               0xEEEEEEEE, 12, 0xEEEEEEEE, 0xEEEEEEEE, 14, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Word(page + 1024, i), want[i]) << i;
}

TEST_F(TwiddledLayout, ReadingBackGivesTheImageAgain) {
    const uint32_t shapes[][2] = {{1, 1}, {2, 2}, {5, 3}, {7, 33}, {64, 16}, {100, 60}};
    for (const auto& sh : shapes) {
        const uint32_t w = sh[0], h = sh[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Twiddle(w, h);
        LMCSRV_MEMDESC d = descs.back();
        auto c = Copy(Surface(d, 32 * 4096, w, h, kR32, 1), Surface(d, 16 * 4096, w, h, kR32));
        EXPECT_FALSE(Run(c.get()).transferFault);
        std::vector<uint32_t> back(static_cast<size_t>(w) * h);
        std::memcpy(back.data(), PhysPage(base_, 16), back.size() * 4);
        EXPECT_EQ(back, Image(w, h));
    }
}

// Block-compressed formats are laid out in whole blocks: the block surface is the blocks across
// and down, each rounded up to a power of two, block (u, v) at index T(u, v).
TEST_F(TransferEngineTest, BlockFormatsAreTwiddledBlockByBlock) {
    struct Case {
        uint32_t format, bytes, blockW, blockH, w, h;
        std::vector<Placement> where;  // (u, v) of a block and its index
        size_t written;
    };
    const Case cases[] = {
        {124, 8, 4, 4, 20, 12, {{0, 0, 0}, {1, 0, 2}, {4, 0, 16}, {4, 2, 20}, {2, 1, 9}}, 15},  // 5 x 3 in 8 x 4
        {217, 16, 5, 5, 10, 10, {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {1, 1, 3}}, 4},
        {215, 16, 5, 4, 8, 12, {{1, 2, 6}, {0, 2, 4}, {1, 0, 2}}, 6},  // 2 x 3 in 2 x 4
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        LMCSRV_MEMDESC d = Pages(4);
        const size_t a = physicals.size() - 1;
        const uint32_t n = (k.w + k.blockW - 1) / k.blockW, m = (k.h + k.blockH - 1) / k.blockH;
        // Block (u, v) of the linear image holds bytes 1 + u + 16 * v.
        for (uint32_t v = 0; v < m; ++v) {
            for (uint32_t u = 0; u < n; ++u) {
                std::memset(PhysPage(a, 0) + (v * n + u) * k.bytes, static_cast<int>(1 + u + 16 * v), k.bytes);
            }
        }
        std::memset(PhysPage(a, 2), kUntouched, 4096);
        TQ_SURFACE src = Surface(d, 0, k.w, k.h, k.format);
        auto c = Copy(src, Surface(d, 2 * 4096, k.w, k.h, k.format, 1));
        EXPECT_FALSE(Run(c.get()).transferFault);
        const uint8_t* t = PhysPage(a, 2);
        for (const Placement& p : k.where) {
            EXPECT_EQ(t[p.index * k.bytes], 1 + p.x + 16 * p.y) << p.x << "," << p.y;
        }
        size_t written = 0;
        for (size_t i = 0; i < 4096 / k.bytes; ++i) written += t[i * k.bytes] != kUntouched;
        EXPECT_EQ(written, k.written);
    }
}

// Formats whose blocks carry their own order are stored alike in every layout.
TEST_F(TransferEngineTest, SelfOrderedBlockFormatsAreCopiedUnchanged) {
    LMCSRV_MEMDESC d = Pages(2);
    for (uint32_t i = 0; i < 128; ++i) PhysPage(0, 0)[i] = static_cast<uint8_t>(i * 3 + 1);
    auto c = Copy(Surface(d, 0, 16, 16, 117), Surface(d, 4096, 16, 16, 117, 1));
    EXPECT_FALSE(Run(c.get()).transferFault);
    EXPECT_EQ(std::memcmp(PhysPage(0, 1), PhysPage(0, 0), 128), 0);
}

// The volume order: 4 x 4 x 4 micro-blocks (y0 x0 y1 x1 z0 z1), then rounds of y, x and z.
TEST_F(TransferEngineTest, VolumeTexelsLandOnTheirVolumeIndex) {
    struct Case {
        uint32_t w, h, d;
        uint32_t x, y, z;
        size_t index;
    };
    const Case cases[] = {
        {8, 8, 8, 0, 0, 1, 16},  {8, 8, 8, 1, 0, 0, 2},  {8, 8, 8, 0, 4, 0, 64}, {8, 8, 8, 4, 0, 0, 128},
        {8, 8, 8, 0, 0, 4, 256}, {8, 8, 8, 7, 7, 7, 511}, {8, 8, 4, 4, 0, 0, 128}, {8, 8, 4, 0, 4, 0, 64},
        {4, 4, 4, 3, 3, 3, 63},  {8, 8, 2, 0, 0, 1, 16},  {2, 8, 8, 1, 4, 0, 66},  // padded 4 x 8 x 8
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << "x" << k.d << " at " << k.x << "," << k.y << ","
                                        << k.z);
        LMCSRV_MEMDESC m = Pages(1);
        const size_t a = physicals.size() - 1;
        TQ_SURFACE dst = Surface(m, 0, k.w, k.h, kR32, 2);
        dst.ui32Depth = k.d;
        dst.ui32Stride = k.w;
        dst.fZPosition = static_cast<float>(k.z);
        dst.i32X0 = static_cast<int32_t>(k.x);
        dst.i32Y0 = static_cast<int32_t>(k.y);
        dst.i32X1 = dst.i32X0 + 1;
        dst.i32Y1 = dst.i32Y0 + 1;
        auto c = Fill(dst, 0xC0FFEE);
        EXPECT_FALSE(Run(c.get()).transferFault);
        for (size_t i = 0; i < 1024; ++i) {
            EXPECT_EQ(Word(PhysPage(a, 0), i), i == k.index ? 0xC0FFEEu : 0u) << i;
        }
    }
}

// Samples of a twiddled unit follow each other: unit T, sample s at T * samples + s.
TEST_F(TransferEngineTest, SamplesOfATwiddledUnitFollowEachOther) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    const uint32_t src[4] = {5, 6, 7, 8};  // a 2 x 2 single-sample image
    std::memcpy(page, src, sizeof(src));
    TQ_SURFACE dst = Surface(d, 256, 2, 2, kR32, 1);
    dst.ui32SampleCount = 2;
    auto c = Copy(Surface(d, 0, 2, 2, kR32), dst);
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_EQ(s.transferBytes, 32u);
    // (0,0) (0,1) (1,0) (1,1) in twiddled order, each twice.
    const uint32_t want[8] = {5, 5, 7, 7, 6, 6, 8, 8};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Word(page + 256, i), want[i]) << i;
}

}  // namespace
