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
        // Integers into narrower channels saturate at the channel's range: at its ends they stay,
        // past them they clamp (unsigned at the top, signed at both ends); wider channels take
        // the value, signed ones sign-extended.
        Conversion{"UintToUint8", 3, Words({0x12345678u, 255, 256, 1}), 33, 0, {}, {0xFF, 0xFF, 0xFF, 0x01}},
        Conversion{"SintToSint16", 4, Words({static_cast<uint32_t>(-5), 40000, 0, 0}), 48, 0, {},
                   {0xFB, 0xFF, 0xFF, 0x7F}},
        Conversion{"SintToSint8", 4,
                   Words({static_cast<uint32_t>(-128), 127, static_cast<uint32_t>(-129), 0x80000000u}), 35, 0, {},
                   {0x80, 0x7F, 0x80, 0x80}},
        Conversion{"Sint16ToSint8", 14, {0x80, 0x00, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0xFF}, 35, 0, {},
                   {0x7F, 0x80, 0x7F, 0x80}},
        // 10-bit channels (1023, 255, 256) and a 2-bit alpha (3) into 8 bits, and 8 bits (200)
        // into the 2-bit alpha.
        Conversion{"Uint10ToUint8", 26, Words({1023u | 255u << 10 | 256u << 20 | 3u << 30}), 33, 0, {},
                   {0xFF, 0xFF, 0xFF, 0x03}},
        Conversion{"Uint8ToUint2", 33, {4, 5, 6, 200}, 26, 0, {}, Words({4u | 5u << 10 | 6u << 20 | 3u << 30})},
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
        {95, 31, 0, 0, "no conversion from format 95 to 31"},    // block to texels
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

// Under the linear filter a source z with a fraction lies between two slices: each slice's mix is
// taken and the two are mixed by the fraction. A whole z reads its one slice; a fraction under the
// nearest filter, or one whose slice above is past the last, names no slice.
TEST_F(ScalingTest, LinearMixesTheTwoSlicesAroundAFractionalZ) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(physicals.size() - 1, 0);
    // A 2 x 1 x 4 volume of R8 unorm texels: slice z holds 40 z and 40 z + 20.
    TQ_SURFACE volume = Surface(d, 0, 2, 1, 75, 2);
    volume.ui32Depth = 4;
    for (uint32_t z = 0; z < 4; ++z) {
        page[1024] = static_cast<uint8_t>(40 * z);
        page[1025] = static_cast<uint8_t>(40 * z + 20);
        TQ_SURFACE slice = volume;
        slice.fZPosition = static_cast<float>(z);
        ASSERT_FALSE(Run(Copy(Surface(d, 1024, 2, 1, 75), slice).get()).transferFault);
    }
    struct Case {
        float z;
        uint32_t filter;
        std::vector<uint8_t> row;  // empty: refused
    };
    const Case cases[] = {
        {1.0f, 2, {40, 60}},     {1.25f, 2, {50, 70}},  {2.5f, 2, {100, 120}},  // 40 + 0.25 x 40, 80 + 0.5 x 40
        {2.75f, 2, {110, 130}}, {3.0f, 2, {120, 140}}, {3.5f, 2, {}},          {1.5f, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "z " << k.z << ", filter " << k.filter);
        SvcTestReset();
        std::memset(page + 2048, 0xEE, 2);
        TQ_SURFACE src = volume;
        src.fZPosition = k.z;
        auto c = Copy(src, Surface(d, 2048, 2, 1, 75));
        c->ui32Filter = k.filter;
        const SvcFirmwareStep step = Run(c.get());
        EXPECT_EQ(step.transferFault, k.row.empty());
        if (k.row.empty()) {
            ASSERT_FALSE(SvcTestTransferFaults().empty());
            EXPECT_EQ(SvcTestTransferFaults().back(), "QLXQueueTransfer: source slice outside the surface");
            EXPECT_EQ(page[2048], 0xEE);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(page + 2048, page + 2050), k.row);
        }
    }
}

// A block moves whole into one texel of an uncompressed format of its size, and back, in any
// layout; the rectangles must cover as many blocks as texels, in the same order.
TEST_F(TransferEngineTest, BlocksMoveToTexelsOfTheirSizeAndBack) {
    LMCSRV_MEMDESC d = Pages(2);
    uint8_t* page = PhysPage(0, 0);
    for (uint32_t i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(i + 1);
    // An 8 x 8 surface of 8-byte blocks (2 x 2 of them) into 2 x 2 twiddled R32G32 texels and back
    // into a block surface 6 texels wide, whose last blocks end at its edge.
    auto c = Copy(Surface(d, 0, 8, 8, 124), Surface(d, 1024, 2, 2, kR32G32, 1));
    ASSERT_FALSE(Run(c.get()).transferFault);
    // Twiddled: block (1, 0) is texel index 2, block (0, 1) index 1.
    EXPECT_EQ(std::memcmp(page + 1024, page, 8), 0);
    EXPECT_EQ(std::memcmp(page + 1024 + 8, page + 16, 8), 0);
    EXPECT_EQ(std::memcmp(page + 1024 + 16, page + 8, 8), 0);
    EXPECT_EQ(std::memcmp(page + 1024 + 24, page + 24, 8), 0);
    c = Copy(Surface(d, 1024, 2, 2, kR32G32, 1), Surface(d, 2048, 6, 6, 130));
    ASSERT_FALSE(Run(c.get()).transferFault);
    EXPECT_EQ(std::memcmp(page + 2048, page, 32), 0);
    // Blocks and texels of different sizes, or rectangles of different sizes, are refused.
    const struct {
        TQ_SURFACE src, dst;
        const char* text;
    } refused[] = {
        {Surface(d, 0, 8, 8, 124), Surface(d, 1024, 2, 2, kR32), "no conversion from format 124 to 52"},
        {Surface(d, 0, 8, 8, 124), Surface(d, 1024, 4, 4, kR32G32),
         "block-compressed rectangles differ in size or order"},
        {Surface(d, 0, 2, 2, kRGBA32), Surface(d, 1024, 8, 4, 126),
         "block-compressed rectangles differ in size or order"},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.text);
        SvcTestReset();
        EXPECT_TRUE(Run(Copy(k.src, k.dst).get()).transferFault);
        ASSERT_FALSE(SvcTestTransferFaults().empty());
        EXPECT_EQ(SvcTestTransferFaults().back(), std::string("QLXQueueTransfer: ") + k.text);
    }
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
