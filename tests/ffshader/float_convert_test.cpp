// Number conversions and the clear-colour packer: exact results on rounding boundaries,
// saturation, NaN and infinity, and the words each pack code gives a slot's output registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ffshader/float_convert.h"
#include "svcbridge_test.h"

namespace {

// Checks the number conversions and the clear-colour packer against tables of exact expected
// values. A table row holds an input with its wanted result, and one loop runs the rows, so a new
// case usually needs only a row. F builds floats from bit patterns, which is how particular NaNs
// get into the tables; B goes the other way where the bits themselves matter. The packer tests
// share one fixture with the same colour in three number types, and prefill the output words so
// that stray writes show.
float F(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof(x));
    return x;
}
uint32_t B(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}
const float kInf = std::numeric_limits<float>::infinity();

// 1/255 is 64.25/16384, cut to 64/16384, and 64 * 255 / 16384 = 0.996 rounds to 1. NaNs do not all
// behave alike: the two patterns with every payload bit set give 255, while 0x7FC00000 gives 0.
TEST(FloatConvert, Unorm8RoundsHalfToEvenAfterTruncation) {
    const struct {
        float x;
        uint32_t want;
    } cases[] = {
        {0.5f, 128},           // 127.5 to the even 128
        {1.5f, 255},           {-0.1f, 0},          {0.0f, 0},
        {0.25f, 64},           {1.0f / 255.0f, 1},  // truncated to 64/16384 first
        {F(0x7FFFFFFF), 255},  {F(0xFFFFFFFF), 255}, {F(0x7FC00000), 0}, {kInf, 255},
        {100.0f / 16384.0f, 2},  // 1.556 after truncation
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToUnorm8Even(c.x), c.want) << c.x;
}

// One row checks both conversions. For snorm, -0.3 at 8 bits is -0.3 * 127 = -38.1, and
// floor(-38.1 - 0.5) is -39. The NaN 0x7FC00000 saturates to the top here, though
// FloatToUnorm8Even turns it into 0.
TEST(FloatConvert, UnormAndSnormBitsSaturate) {
    const struct {
        float x;
        uint32_t n, unorm;
        int32_t snorm;
    } cases[] = {
        {0.5f, 8, 128, 64},     {1.0f, 10, 1023, 511},   {-1.0f, 8, 0, -128},      {-2.0f, 16, 0, -32768},
        {kInf, 8, 255, 127},    {F(0x7FC00000), 8, 255, 127}, {0.0f, 8, 0, 0},      {0.25f, 2, 1, 0},
        {-0.3f, 8, 0, -39},     {0.75f, 2, 2, 1},         {-0.75f, 2, 0, -2},  // floor(p - 0.5)
        // Wider than 16 bits saturates to the full width.
        {1.0f, 24, 0xFFFFFF, 0x7FFFFF}, {-1.0f, 24, 0, -0x800000}, {1.0f, 32, 0xFFFFFFFFu, 0x7FFFFFFF},
        // No width, no bits.
        {0.5f, 0, 0, 0},        {0.5f, 33, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToUnormBits(c.x, c.n), c.unorm) << c.x << " " << c.n;
        EXPECT_EQ(FloatToSnormBits(c.x, c.n), c.snorm) << c.x << " " << c.n;
    }
}

TEST(FloatConvert, HalfConversionsRoundAndStayFinite) {
    // Both values lie exactly half way between two half floats. The first rounds up in either
    // mode; the second gives 0x4001 in mode 0 but 0x4000 in mode 1, and is the input that tells
    // the modes apart.
    const float oneUlp12 = 1.0f + std::ldexp(1.0f, -11);  // bit 12 of the mantissa
    const float two12 = 2.0f + std::ldexp(1.0f, -10);     // bit 12 at exponent 1
    const struct {
        float x;
        uint32_t mode;
        uint16_t want;
    } cases[] = {
        {0.0f, 0, 0},           {-0.0f, 1, 0},         {1.0f, 0, 0x3C00},      {-2.0f, 0, 0xC000},
        {0.25f, 1, 0x3400},     {std::ldexp(1.0f, -24), 0, 0x0001},            {65504.0f, 0, 0x7BFF},
        {oneUlp12, 0, 0x3C01},  {oneUlp12, 1, 0x3C01}, {two12, 0, 0x4001},     {two12, 1, 0x4000},
        {1.0e6f, 0, 0x7BFF},    {-1.0e6f, 1, 0xFBFF},  {F(0x7FC00000), 0, 0x7BFF}, {kInf, 1, 0x7BFF},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToHalfClamped(c.x, c.mode), c.want) << c.x << " " << c.mode;

    // 0x7C00, infinity in IEEE half precision, decodes here as an ordinary number: exponent 31 -
    // 15 = 16 gives 65536.
    const struct {
        uint16_t h;
        float want;
    } back[] = {{0x3C00, 1.0f}, {0xC000, -2.0f}, {0x0001, std::ldexp(1.0f, -24)},
                {0x03FF, 1023.0f * std::ldexp(1.0f, -24)}, {0x7C00, 65536.0f}, {0x3555, 0.333251953125f}};
    for (const auto& c : back) EXPECT_EQ(HalfBitsToFloat(c.h), c.want) << c.h;
    // Negative zero compares equal to positive zero as a float, so the sign is checked through the
    // bits.
    EXPECT_EQ(B(HalfBitsToFloat(0x8000)), 0x80000000u);
}

// The 11-bit format has six mantissa bits and the 10-bit one five. 1 + 2^-7 is half a step for the
// former and rounds up to 0x3C1, but a quarter step for the latter, which stays at 0x1E0.
TEST(FloatConvert, UnsignedSmallFloatsClampAndRoundByTheFirstDroppedBit) {
    const struct {
        float x;
        uint32_t f11, f10;
    } cases[] = {
        {1.0f, 0x3C0, 0x1E0},      {-1.0f, 0, 0},           {0.0f, 0, 0},
        {65024.0f, 0x7BF, 0x3DF},  {1.0e9f, 0x7BF, 0x3DF},   // 10-bit clamps to 64512
        {1.0f + std::ldexp(1.0f, -7), 0x3C1, 0x1E0},        // below the 10-bit rounding bit
        {1.0f + std::ldexp(1.0f, -6), 0x3C1, 0x1E1},
        {1.0f + std::ldexp(1.0f, -11), 0x3C0, 0x1E0},       // far below either
        {std::ldexp(1.0f, -15), 0x20, 0x10},                // denormal: half the smallest normal
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToUnsignedFloat11Clamped(c.x), c.f11) << c.x;
        EXPECT_EQ(FloatToUnsignedFloat10Clamped(c.x), c.f10) << c.x;
    }
    // These take half-float bits. Negative inputs, even the smallest denormal 0x8001, become 0,
    // and infinity keeps its full exponent as 0x7C0 instead of being clamped to 0x7BF.
    EXPECT_EQ(HalfToUnsignedFloat11(0x3C00), 0x3C0u);
    EXPECT_EQ(HalfToUnsignedFloat10(0x3C00), 0x1E0u);
    EXPECT_EQ(HalfToUnsignedFloat11(0xBC00), 0u);
    EXPECT_EQ(HalfToUnsignedFloat10(0x8001), 0u);
    EXPECT_EQ(HalfToUnsignedFloat11(0x7C00), 0x7C0u);
}

// The result is x * 255 as a ten-bit two's complement number, with x held to -2..2: -1 gives 1024
// - 255 = 0x301, and -3 gives 1024 - 510 = 0x202. Infinity and NaN give 0.
TEST(FloatConvert, Signed10x255) {
    const struct {
        float x;
        uint32_t want;
    } cases[] = {
        {1.0f, 255},  {-1.0f, 0x301}, {0.5f, 128},  // 127.5 to the even 128
        {2.0f, 0x1FE}, {-3.0f, 0x202}, {0.0f, 0},  {kInf, 0}, {F(0x7FC00000), 0},
        {0.003f, 1},  {-0.003f, 0x3FF}, {0.001f, 0}, {0.25f, 64},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToSigned10x255(B(c.x)), c.want) << c.x;
}

class PackClearColourTest : public ::testing::Test {
protected:
    // 1.5 and -0.5 lie outside 0..1, so clamping shows: unorm 8 packs them as FF and 00, while the
    // half-float code keeps them.
    const float f_[4] = {0.25f, 0.5f, 1.5f, -0.5f};
    // 0x1234 and 0x10000 do not fit the narrow formats, which keep the low bits: 0x34 and 0 in
    // eight bits.
    const uint32_t u_[4] = {0x1234, 0xFF, 0x10000, 3};
    // -200 does not fit eight bits. Its low seven bits are 0x38, and bit 7 added for the sign
    // gives 0xB8.
    const int32_t s_[4] = {-1, 100, -200, 5};
};

TEST_F(PackClearColourTest, EachPackCodeFillsItsRegisters) {
    const struct {
        uint32_t fmt;
        uint32_t words[4];
        uint32_t count;
    } cases[] = {
        {31, {0x00FF8040}, 1},                    // unorm 8: from the float colour
        {33, {0x0300FF34}, 1},                    // uint 8: low bytes
        {34, {0xC07F4020}, 1},                    // snorm 8
        {35, {0x05B864FF}, 1},                    // sint 8: bit 7 for negatives
        {11, {0x80004000, 0x0000FFFF}, 2},        // unorm 16
        {12, {0x00FF1234, 0x00030000}, 2},        // uint 16
        {13, {0x40002000, 0xC0007FFF}, 2},        // snorm 16
        {14, {0x0064FFFF, 0x0005FF38}, 2},        // sint 16
        {3, {0x1234, 0xFF, 0x10000, 3}, 4},       // uint 32
        {4, {0xFFFFFFFF, 100, 0xFFFFFF38, 5}, 4}, // sint 32
        {26, {0xC003FE34}, 1},                    // uint 10:10:10:2
        {25, {0x38003400, 0x00003C00}, 2},        // unorm 10-bit: halves of the clamped colour
        {32, {0x38003400, 0x00003C00}, 2},        // sRGB: likewise
        {10, {0x38003400, 0xB8003E00}, 2},        // half float: unclamped
        {2, {0x3E800000, 0x3F000000, 0x3FC00000, 0xBF000000}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmt);
        uint32_t out[8];
        // The fill pattern shows any write outside the registers from reg to reg + count - 1;
        // starting at register 2 leaves words to check on both sides.
        for (uint32_t& w : out) w = 0xAAAAAAAAu;
        const uint32_t kind = 0, reg = 2;
        ASSERT_EQ(PackClearColourByPackCode(1, &c.fmt, &kind, &reg, f_, u_, s_, out), 1);
        for (uint32_t w = 0; w < 8; ++w) {
            const uint32_t want = (w >= reg && w < reg + c.count) ? c.words[w - reg] : 0xAAAAAAAAu;
            EXPECT_EQ(out[w], want) << w;
        }
    }
}

TEST_F(PackClearColourTest, AFormatWithoutPackCodeFailsAfterEarlierSlots) {
    // Slots are packed in order, so the first one's word stays written although the call returns
    // 0.
    const uint32_t fmts[3] = {31, 55 /* 24-bit depth */, 3};
    const uint32_t kinds[3] = {0, 0, 0};
    const uint32_t regs[3] = {0, 1, 2};
    uint32_t out[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(PackClearColourByPackCode(3, fmts, kinds, regs, f_, u_, s_, out), 0);
    EXPECT_EQ(out[0], 0x00FF8040u);
    EXPECT_EQ(out[1], 7u);
}

TEST_F(PackClearColourTest, SlotsGoToTheirOwnRegisters) {
    // The first slot takes two words from register 1 and the second takes register 0, so places
    // must come from regs and not from a running count.
    const uint32_t fmts[2] = {12, 31};
    const uint32_t kinds[2] = {0, 0};
    const uint32_t regs[2] = {1, 0};
    uint32_t out[3] = {9, 9, 9};
    ASSERT_EQ(PackClearColourByPackCode(2, fmts, kinds, regs, f_, u_, s_, out), 1);
    EXPECT_EQ(out[0], 0x00FF8040u);
    EXPECT_EQ(out[1], 0x00FF1234u);
    EXPECT_EQ(out[2], 0x00030000u);
}

}  // namespace
