// The transfer engine's format conversion, scaling, filtering, resolves, write masks and fills,
// each case written as the bytes in and the bytes the unit must leave, worked out by hand from the
// conversion rules (round to nearest even, clamping, sRGB curves, small floats).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transfer_engine_fixture.h"

using namespace transfer_engine_test;

namespace {

std::vector<uint8_t> Floats(std::initializer_list<float> v) {
    std::vector<uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.begin(), out.size());
    return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.begin(), out.size());
    return out;
}

struct Conversion {
    const char* name;
    uint32_t from;
    std::vector<uint8_t> in;
    uint32_t to;
    uint32_t flags;
    std::vector<uint8_t> before;  // the destination texel's bytes beforehand
    std::vector<uint8_t> after;
};

class TexelConversion : public TransferEngineTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(TexelConversion, WritesTheConvertedTexel) {
    const Conversion& k = GetParam();
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    std::memcpy(page, k.in.data(), k.in.size());
    std::memset(page + 256, 0xEE, 64);
    if (!k.before.empty()) std::memcpy(page + 256, k.before.data(), k.before.size());
    auto c = Copy(Surface(d, 0, 1, 1, k.from), Surface(d, 256, 1, 1, k.to));
    c->ui32Flags = k.flags;
    const SvcFirmwareStep s = Run(c.get());
    ASSERT_FALSE(s.transferFault) << (SvcTestTransferFaults().empty() ? "" : SvcTestTransferFaults().back());
    EXPECT_EQ(std::vector<uint8_t>(page + 256, page + 256 + k.after.size()), k.after);
    EXPECT_EQ(page[256 + k.after.size()], 0xEE);  // nothing past the texel
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TexelConversion,
    ::testing::Values(
        // Float to normalised: clamp, scale, round to nearest even (127.5 goes to 128).
        Conversion{"FloatToUnorm8", 2, Floats({0.25f, 0.5f, 1.5f, -1.0f}), 31, 0, {}, {0x40, 0x80, 0xFF, 0x00}},
        Conversion{"FloatToSnorm8", 2, Floats({-1.0f, -0.5f, 0.5f, 2.0f}), 34, 0, {}, {0x81, 0xC0, 0x40, 0x7F}},
        // sRGB encodes colour, not alpha: linear 0.5 is 0.7354 (188), 0.25 is 0.5371 (137).
        Conversion{"FloatToSrgb8", 2, Floats({0.5f, 0.25f, 0.0f, 0.5f}), 32, 0, {}, {0xBC, 0x89, 0x00, 0x80}},
        Conversion{"FloatToBlueFirst", 2, Floats({1.0f, 0.0f, 0.5f, 1.0f}), 87, 0, {}, {0x80, 0x00, 0xFF, 0xFF}},
        // Half floats: exact values, a rounded third, an overflow to infinity.
        Conversion{"FloatToHalf", 2, Floats({0.25f, -2.0f, 1.0f / 3.0f, 65520.0f}), 10, 0, {},
                   {0x00, 0x34, 0x00, 0xC0, 0x55, 0x35, 0x00, 0x7C}},
        Conversion{"HalfToFloat", 67, {0x00, 0x3E}, 51, 0, {}, Floats({1.5f})},
        // Packed 5:6:5 with red in the top bits: 31 | 32 (0.5 x 63 = 31.5 rounds to even) | 0.
        Conversion{"FloatTo565", 2, Floats({1.0f, 0.5f, 0.0f, 1.0f}), 84, 0, {}, {0x00, 0xFC}},
        // 11:11:10 unsigned floats: 1.0, 2.0 and 0.5.
        Conversion{"FloatTo111110", 2, Floats({1.0f, 2.0f, 0.5f, 1.0f}), 27, 0, {}, {0xC0, 0x03, 0x20, 0x70}},
        // Shared exponent: (1, 1, 1) is exponent 16 with mantissas 256.
        Conversion{"FloatToSharedExponent", 2, Floats({1.0f, 1.0f, 1.0f, 1.0f}), 83, 0, {}, {0x00, 0x01, 0x02, 0x84}},
        Conversion{"Unorm8ToFloat", 75, {0x33}, 51, 0, {}, Floats({0.2f})},
        // Missing channels read as 0, a missing alpha as 1.
        Conversion{"RgbToRgba", 158, {0x10, 0x20, 0x30}, 31, 0, {}, {0x10, 0x20, 0x30, 0xFF}},
        Conversion{"RedToRgba", 75, {0x7F}, 31, 0, {}, {0x7F, 0x00, 0x00, 0xFF}},
        Conversion{"FloatToLuminance", 2, Floats({0.2f, 0.9f, 0.9f, 0.9f}), 134, 0, {}, {0x33}},
        Conversion{"FloatToAlpha", 2, Floats({0.9f, 0.9f, 0.9f, 0.2f}), 81, 0, {}, {0x33}},
        // Integers keep their low bits, signed ones as two's complement.
        Conversion{"UintToUint8", 3, Words({0x12345678u, 300, 7, 1}), 33, 0, {}, {0x78, 0x2C, 0x07, 0x01}},
        Conversion{"SintToSint16", 4, Words({static_cast<uint32_t>(-5), 40000, 0, 0}), 48, 0, {},
                   {0xFB, 0xFF, 0x40, 0x9C}},
        Conversion{"Sint8ToSint32", 79, {0x80}, 53, 0, {}, Words({static_cast<uint32_t>(-128)})},
        // Depth: float to 16-bit normalised (32767.5 rounds to even).
        Conversion{"Depth32ToDepth16", 50, Floats({0.5f}), 68, 0, {}, {0x00, 0x80}},
        // Write masks on D24S8: 0x180 writes the 24 depth bits, 0x80 the stencil byte.
        Conversion{"DepthOnlyKeepsStencil", 57, Words({0xFF7FFFFFu}), 55, 0x180, Words({0xAB123456u}),
                   Words({0xAB7FFFFFu})},
        Conversion{"StencilOnlyKeepsDepth", 80, {0x5A}, 55, 0x80, Words({0x00123456u}), Words({0x5A123456u})},
        Conversion{"MaskedSameFormat", 55, Words({0x11ABCDEFu}), 55, 0x180, Words({0x22000000u}),
                   Words({0x22ABCDEFu})},
        Conversion{"StencilOut", 55, Words({0x5A123456u}), 80, 0, {}, {0x5A}},
        Conversion{"DepthStencilIntoDepthOnly", 55, Words({0x5A123456u}), 57, 0, {}, Words({0x00123456u})}),
    [](const ::testing::TestParamInfo<Conversion>& i) { return std::string(i.param.name); });

TEST_F(TransferEngineTest, FormatsOfDifferentKindsDoNotConvert) {
    struct Case {
        uint32_t from, to, flags, filter;
        const char* text;
    };
    const Case cases[] = {
        {52, 51, 0, 0, "no conversion from format 52 to 51"},    // integer to float
        {31, 33, 0, 0, "no conversion from format 31 to 33"},    // normalised to integer
        {33, 35, 0, 0, "no conversion from format 33 to 35"},    // unsigned to signed
        {51, 50, 0, 0, "no conversion from format 51 to 50"},    // colour to depth
        {124, 31, 0, 0, "no conversion from format 124 to 31"},  // block to texels
        {52, 52, 0, 2, "linear filtering of format 52 to 52"},
        {31, 31, 0x80, 0, "write mask 128 on format 31 without stencil"},
        {80, 68, 0x80, 0, "write mask 128 on format 68 without stencil"},
    };
    LMCSRV_MEMDESC d = Pages(1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        SvcTestReset();
        std::memset(PhysPage(0, 0) + 1024, 0x5A, 64);
        auto c = Copy(Surface(d, 0, 4, 4, k.from), Surface(d, 1024, 4, 4, k.to));
        c->ui32Flags = k.flags;
        c->ui32Filter = k.filter;
        EXPECT_TRUE(Run(c.get()).transferFault);
        EXPECT_EQ(SvcTestTransferFaultCount(), 1u);
        ASSERT_FALSE(SvcTestTransferFaults().empty());
        EXPECT_EQ(SvcTestTransferFaults().back(), std::string("QLXQueueTransfer: ") + k.text);
        EXPECT_EQ(PhysPage(0, 0)[1024], 0x5A);
    }
}

class ScalingTest : public TransferEngineTest {
protected:
    // Runs a copy of one row of R8 unorm texels to another rectangle of one row; the row written.
    std::vector<uint8_t> Row(const std::vector<uint8_t>& in, int32_t sx0, int32_t sx1, int32_t dx0, int32_t dx1,
                             uint32_t dstWidth, uint32_t filter) {
        LMCSRV_MEMDESC d = Pages(1);
        uint8_t* page = PhysPage(physicals.size() - 1, 0);
        std::memcpy(page, in.data(), in.size());
        TQ_SURFACE src = Surface(d, 0, static_cast<uint32_t>(in.size()), 1, 75);
        src.i32X0 = sx0;
        src.i32X1 = sx1;
        TQ_SURFACE dst = Surface(d, 512, dstWidth, 1, 75);
        dst.i32X0 = dx0;
        dst.i32X1 = dx1;
        auto c = Copy(src, dst);
        c->ui32Filter = filter;
        EXPECT_FALSE(Run(c.get()).transferFault);
        return std::vector<uint8_t>(page + 512, page + 512 + dstWidth);
    }
};

TEST_F(ScalingTest, NearestTakesTheTexelUnderEachCentreAndMirrors) {
    EXPECT_EQ(Row({1, 2, 3, 4}, 0, 4, 0, 8, 8, 0), (std::vector<uint8_t>{1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_EQ(Row({1, 2, 3, 4}, 0, 4, 0, 2, 2, 0), (std::vector<uint8_t>{2, 4}));
    EXPECT_EQ(Row({1, 2, 3, 4}, 0, 4, 4, 0, 4, 0), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(Row({1, 2, 3, 4}, 4, 0, 4, 0, 4, 0), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Row({1, 2, 3, 4}, 1, 3, 0, 4, 4, 0), (std::vector<uint8_t>{2, 2, 3, 3}));
}

TEST_F(ScalingTest, LinearMixesNeighboursAndClampsAtTheSurfaceEdge) {
    // Halving averages pairs.
    EXPECT_EQ(Row({0, 100, 200, 50}, 0, 4, 0, 2, 2, 2), (std::vector<uint8_t>{50, 125}));
    // Doubling: the outer texels clamp to the edge, the inner ones mix 3:1 (63.75 and 191.25).
    EXPECT_EQ(Row({0, 255}, 0, 2, 0, 4, 4, 2), (std::vector<uint8_t>{0, 64, 191, 255}));
    // A rectangle inside the surface reads its neighbours outside the rectangle.
    EXPECT_EQ(Row({200, 0, 100, 40}, 1, 2, 0, 2, 2, 2), (std::vector<uint8_t>{50, 25}));
}

TEST_F(TransferEngineTest, ResolvesAverageFloatFormatsAndTakeSampleZeroOfOthers) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    // One twiddled texel of four RGBA8 unorm samples.
    const uint8_t samples[16] = {0, 10, 255, 1, 100, 20, 255, 3, 200, 30, 255, 5, 40, 40, 255, 7};
    std::memcpy(page, samples, sizeof(samples));
    TQ_SURFACE src = Surface(d, 0, 1, 1, 31, 1);
    src.ui32SampleCount = 4;
    auto c = Copy(src, Surface(d, 256, 1, 1, 31));
    EXPECT_FALSE(Run(c.get()).transferFault);
    const uint8_t mean[4] = {85, 25, 255, 4};
    EXPECT_EQ(std::memcmp(page + 256, mean, 4), 0);
    // The same bytes as an integer format: the first sample.
    c->asSources[0].ui32PixelFormat = 33;
    c->sDest.ui32PixelFormat = 33;
    EXPECT_FALSE(Run(c.get()).transferFault);
    EXPECT_EQ(std::memcmp(page + 256, samples, 4), 0);
    // Two multisampled surfaces of different counts do not match.
    c->sDest.ui32MemoryLayout = 1;
    c->sDest.ui32SampleCount = 2;
    EXPECT_TRUE(Run(c.get()).transferFault);
}

// A clear: one texel stretched over a multisampled twiddled level writes every sample.
TEST_F(TransferEngineTest, AStretchedTexelFillsEverySample) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    const std::vector<uint8_t> colour = Floats({1.0f, 0.0f, 0.5f, 1.0f});
    std::memcpy(page, colour.data(), colour.size());
    TQ_SURFACE src = Surface(d, 0, 1, 1, 2);
    src.ui32SampleCount = 4;  // a linear source holds one sample per texel
    TQ_SURFACE dst = Surface(d, 1024, 3, 2, 31, 1);
    dst.ui32SampleCount = 4;
    dst.ui32Stride = 4;
    std::memset(page + 1024, 0xEE, 256);
    const SvcFirmwareStep s = Run(Copy(src, dst).get());
    EXPECT_EQ(s.transferBytes, 6u * 4 * 4);
    const uint8_t texel[4] = {0xFF, 0x00, 0x80, 0xFF};
    // A 3 x 2 level in a 4 x 2 twiddled surface: units 0-5 (columns 0-2), not 6 and 7.
    for (uint32_t unit = 0; unit < 6; ++unit) {
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(std::memcmp(page + 1024 + (unit * 4 + k) * 4, texel, 4), 0) << unit;
    }
    EXPECT_EQ(page[1024 + 6 * 16], 0xEE);
    EXPECT_EQ(page[1024 + 7 * 16], 0xEE);
}

TEST_F(TransferEngineTest, FillsRepeatTheValueOverEachTexelInEveryLayout) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    std::memset(page, 0xEE, 4096);
    TQ_SURFACE dst = Surface(d, 0, 4, 4, 161, 1);  // 3-byte texels, twiddled
    dst.i32X0 = 2;
    dst.i32Y0 = 2;
    auto c = Fill(dst, 0x44332211u);
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_EQ(s.transferBytes, 12u);
    for (uint32_t t = 0; t < 16; ++t) {
        const bool inside = t >= 12;  // the bottom-right quadrant
        const uint8_t want[3] = {0x11, 0x22, 0x33};
        if (inside) {
            EXPECT_EQ(std::memcmp(page + 3 * t, want, 3), 0) << t;
        } else {
            EXPECT_EQ(page[3 * t], 0xEE) << t;
        }
    }
    // Block-compressed formats are not filled.
    c->sDest.ui32PixelFormat = 124;
    c->sDest.i32X0 = c->sDest.i32Y0 = 0;
    EXPECT_TRUE(Run(c.get()).transferFault);
}

TEST_F(TransferEngineTest, BlockRectanglesMustKeepTheirSizeAndBoundaries) {
    LMCSRV_MEMDESC d = Pages(2);
    auto c = Copy(Surface(d, 0, 8, 8, 124), Surface(d, 4096, 8, 8, 124, 1));
    c->sDest.i32X1 = 4;  // half as wide
    EXPECT_TRUE(Run(c.get()).transferFault);
    c = Copy(Surface(d, 0, 8, 8, 124), Surface(d, 4096, 8, 8, 124, 1));
    c->asSources[0].i32X0 = 2;  // inside a block
    EXPECT_TRUE(Run(c.get()).transferFault);
    // A rectangle ending at a surface edge that is not a block boundary takes the last block.
    c = Copy(Surface(d, 0, 6, 6, 124), Surface(d, 4096, 6, 6, 125, 1));
    for (uint32_t i = 0; i < 32; ++i) PhysPage(0, 0)[i] = static_cast<uint8_t>(i + 1);
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_FALSE(s.transferFault);
    EXPECT_EQ(s.transferBytes, 32u);
}

}  // namespace
