// Scalar number-format conversions against the x86 F16C instructions: every binary16
// value, every 10- and 11-bit float, and a sweep of binary32 patterns under each of
// FloatToHalf's rounding options.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <limits>
#include <vector>

#include "hwcommon/floatconv.h"

namespace {

// The sign bit is ignored; the non-zero mantissa test keeps infinity out, so 0x7C00 is false and
// 0x7C01 and 0xFE00 are true.
bool HalfIsNaN(uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }
bool FloatIsNaN(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x7FFFFFu) != 0; }

// The rounding mode is passed in the instruction, so the expected value does not depend on the
// thread's current rounding mode.
uint16_t OracleRNE(uint32_t u) { return _cvtss_sh(BitsToFloat(u), _MM_FROUND_TO_NEAREST_INT); }
uint16_t OracleRTZ(uint32_t u) { return _cvtss_sh(BitsToFloat(u), _MM_FROUND_TO_ZERO); }

class F16CTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so no F16C instruction is
    // executed on a CPU that lacks it.
    if (!__builtin_cpu_supports("f16c")) GTEST_SKIP() << "no F16C";
  }
};

// Every half, the floats right next to it and the midpoints between neighbours, every
// float exponent with a spread of mantissas, and the special values.
std::vector<uint32_t> FloatSweep() {
  std::vector<uint32_t> v;
  // Steps of three still reach the largest finite half, since 0x7BFF is 3 * 10581; its midpoint
  // upwards is 65520, the rounding limit to infinity.
  for (uint32_t h = 0; h < 0x7C00; h += 3) {
    const uint32_t f = FloatBits(_cvtsh_ss(static_cast<uint16_t>(h)));
    // Normal halves lie 0x2000 float steps apart, so f + 0x1000 is a tie and 0xFFF and 0x1001 fall
    // on either side of it. For h = 0, f - 1 wraps to 0xFFFFFFFF, a NaN that the tests must
    // handle.
    for (uint32_t d : {f - 1, f, f + 1, f + 0x1000, f + 0xFFF, f + 0x1001}) {
      v.push_back(d);
      v.push_back(d | 0x80000000u);
    }
  }
  for (uint32_t e = 0; e < 256; e++) {
    // 0x1000 ties down to an even mantissa and 0x3000 ties up to one. 0x7FE000 fills all ten half
    // bits, and the two values after it carry into the exponent when rounded to nearest.
    for (uint32_t m : {0u, 1u, 0x1000u, 0x2000u, 0x3000u, 0x400000u, 0x7FE000u, 0x7FF000u, 0x7FFFFFu}) {
      v.push_back(e << 23 | m);
      v.push_back(0x80000000u | e << 23 | m);
    }
  }
  return v;
}

TEST_F(F16CTest, HalfToFloatAllHalves) {
  for (uint32_t h = 0; h < 0x10000; h++) {
    const uint32_t u = HalfToFloatBits(static_cast<uint16_t>(h));
    if (HalfIsNaN(static_cast<uint16_t>(h))) {
      const uint32_t s = (h & 0x8000u) << 16;
      // NaNs are not compared with the instruction because the function reduces them to two
      // patterns: the sign and the quiet bit survive, the payload does not. 0xFD00 has bit 0x200
      // clear and gives 0xFF800001.
      ASSERT_EQ(u, s | ((h & 0x200u) ? 0x7FC00000u : 0x7F800001u)) << std::hex << h;
    } else {
      // Comparing bits rather than floats tells -0 from +0.
      ASSERT_EQ(u, FloatBits(_cvtsh_ss(static_cast<uint16_t>(h)))) << std::hex << h;
    }
  }
}

TEST_F(F16CTest, FloatToHalfRoundToNearestEven) {
  for (uint32_t u : FloatSweep()) {
    // FloatToHalf turns NaNs into 0x7E00, whereas the instruction keeps sign and payload, so they
    // cannot be compared here.
    if (FloatIsNaN(u)) continue;
    ASSERT_EQ(FloatToHalf(u, true, true, false), OracleRNE(u)) << std::hex << u;
    // Without toInfinity a finite value that rounds to infinity saturates.
    uint16_t ui16Sat = OracleRNE(u);
    // The exponent test leaves a real infinity alone. For 65520 the oracle gives 0x7C00, which
    // becomes 0x7BFF; the sign bit is carried over.
    if ((ui16Sat & 0x7FFF) == 0x7C00 && (u & 0x7F800000u) != 0x7F800000u) ui16Sat = (ui16Sat & 0x8000) | 0x7BFF;
    ASSERT_EQ(FloatToHalf(u, true, false, false), ui16Sat) << std::hex << u;
  }
}

TEST_F(F16CTest, FloatToHalfTruncating) {
  for (uint32_t u : FloatSweep()) {
    if (FloatIsNaN(u)) continue;
    ASSERT_EQ(FloatToHalf(u, false, false, false), OracleRTZ(u)) << std::hex << u;
    // With toInfinity, magnitudes of 2^16 and above become infinity.
    uint16_t ui16Inf = OracleRTZ(u);
    // 143 is 127 + 16, the biased exponent of 65536. Values from 65504 up to that point still
    // truncate to 0x7BFF, even with toInfinity.
    if (((u >> 23) & 0xFF) >= 143) ui16Inf = (ui16Inf & 0x8000) | 0x7C00;
    ASSERT_EQ(FloatToHalf(u, false, true, false), ui16Inf) << std::hex << u;
  }
}

TEST_F(F16CTest, FloatToHalfFlushesDenormals) {
  for (uint32_t u : FloatSweep()) {
    // From 2^16 up, toInfinity and the truncating oracle differ, so those inputs are left to the
    // truncation test.
    if (FloatIsNaN(u) || ((u >> 23) & 0xFF) >= 143) continue;
    for (bool bRound : {false, true}) {
      uint16_t h = bRound ? OracleRNE(u) : OracleRTZ(u);
      // The flush is decided on the rounded result, not on the input. The float just below 2^-14
      // rounds to 0x0400 and is kept, but truncates to 0x03FF and becomes zero.
      if ((h & 0x7C00) == 0) {
        h &= 0x8000;  // a denormal result keeps only its sign
      }
      ASSERT_EQ(FloatToHalf(u, bRound, true, true), h) << std::hex << u;
    }
  }
}

TEST(FloatToHalf, SpecialValues) {
  EXPECT_EQ(FloatToHalf(0x7FC00000u, true, true, false), 0x7E00);  // NaN, sign dropped
  EXPECT_EQ(FloatToHalf(0xFF800001u, false, false, false), 0x7E00);
  EXPECT_EQ(FloatToHalf(0xFF800000u, false, false, false), 0xFC00);
  EXPECT_EQ(FloatToHalf(FloatBits(70000.0f), false, false, false), 0x7BFF);
  EXPECT_EQ(FloatToHalf(FloatBits(-0.0f), false, false, false), 0x8000);
  EXPECT_EQ(FloatToHalf(FloatBits(1.0f), false, false, false), 0x3C00);
  EXPECT_EQ(FloatToHalf(0x00000001u, true, true, false), 0);       // float denormal
  // 65520 lies midway between 65504 and 65536, so rounding to nearest leaves the finite range and
  // the third argument alone decides between 0x7BFF and 0x7C00.
  EXPECT_EQ(FloatToHalf(FloatBits(65520.0f), true, false, false), 0x7BFF);
  EXPECT_EQ(FloatToHalf(FloatBits(65520.0f), true, true, false), 0x7C00);
}

TEST(HalfToFloat, Specials) {
  EXPECT_EQ(HalfToFloatBits(0xFC00), 0xFF800000u);
  EXPECT_EQ(HalfToFloatBits(0x7E00), 0x7FC00000u);
  EXPECT_EQ(HalfToFloatBits(0xFD00), 0xFF800001u);
  // The smallest half denormal is a normal float, so the conversion has to renormalise the
  // mantissa.
  EXPECT_EQ(HalfToFloatBits(0x0001), FloatBits(std::ldexp(1.0f, -24)));
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
}

TEST_F(F16CTest, SmallFloatsToFloatAllCodes) {
  // Both are a half without sign and with a shorter mantissa: shifted up, they are that half.
  const struct {
    float (*pfnToFloat)(uint32_t);
    uint32_t ui32MantissaBits;
  } kFormats[] = {{Float11ToFloat, 6}, {Float10ToFloat, 5}};
  for (const auto &fmt : kFormats) {
    const uint32_t ui32Mantissa = (1u << fmt.ui32MantissaBits) - 1;
    // The bound covers five exponent bits above the mantissa: 2048 codes for the 11-bit format and
    // 1024 for the 10-bit one.
    for (uint32_t v = 0; v < (32u << fmt.ui32MantissaBits); v++) {
      const float f = fmt.pfnToFloat(v);
      if ((v >> fmt.ui32MantissaBits) == 31) {
        // Exponent 31 is checked apart because any NaN payload must collapse to 0x7FC00000.
        ASSERT_EQ(FloatBits(f), (v & ui32Mantissa) ? 0x7FC00000u : 0x7F800000u) << v;
      } else {
        // The shift aligns the mantissa to ten bits: the 11-bit code 0x3C0 moves up by 4 to
        // 0x3C00, which is 1.0.
        ASSERT_EQ(FloatBits(f),
                  FloatBits(_cvtsh_ss(static_cast<uint16_t>(v << (10 - fmt.ui32MantissaBits)))))
            << v;
      }
    }
  }
}

TEST_F(F16CTest, FloatToSmallFloats) {
  for (uint32_t u : FloatSweep()) {
    const float x = BitsToFloat(u);
    const uint32_t e = (u >> 23) & 0xFF;
    uint32_t ui32F11, ui32F10;
    if (FloatIsNaN(u)) {
      // For a NaN of either sign only the class is checked: exponent 31 and some mantissa bit set,
      // with no particular payload required.
      EXPECT_EQ(FloatToFloat11(x) >> 6, 31u);
      EXPECT_NE(FloatToFloat11(x) & 0x3F, 0u);
      EXPECT_EQ(FloatToFloat10(x) >> 5, 31u);
      EXPECT_NE(FloatToFloat10(x) & 0x1F, 0u);
      continue;
    }
    if (u & 0x80000000u) {
      // There is no sign bit to store, so negative input, -infinity included, becomes zero.
      ui32F11 = ui32F10 = 0;
    } else if (e > 142) {  // above 2^15 (and infinity)
      ui32F11 = 0x7C0;
      ui32F10 = 0x3E0;
    } else if (e < 113) {  // below 2^-14
      // Exponent 113 is the smallest normal one here, and anything below it becomes zero instead
      // of a denormal code.
      ui32F11 = ui32F10 = 0;
    } else {
      // Truncating twice equals truncating once, so the half's low mantissa bits can simply be
      // dropped. 1.0 is 0x3C00 and gives 0x3C0 and 0x1E0.
      ui32F11 = OracleRTZ(u) >> 4;
      ui32F10 = OracleRTZ(u) >> 5;
    }
    ASSERT_EQ(FloatToFloat11(x), ui32F11) << std::hex << u;
    ASSERT_EQ(FloatToFloat10(x), ui32F10) << std::hex << u;
  }
}

TEST(FloatConv, NormalisedIntegers) {
  // Input is clamped to 0..1, scaled by 2^bits - 1 and rounded: 0.5 * 255 = 127.5 gives 128, and
  // 0.25 * 3 = 0.75 gives 1. A width of zero gives 0.
  const struct { float x; uint32_t bits, v; } kUnorm[] = {
      {1.0f, 8, 255}, {0.5f, 8, 128}, {-1.0f, 8, 0}, {2.0f, 8, 255}, {1.0f, 16, 65535},
      {1.0f, 32, 0xFFFFFFFF}, {0.25f, 2, 1}, {0.0f, 0, 0}};
  for (const auto &c : kUnorm) EXPECT_EQ(FloatToUnorm(c.x, c.bits), c.v) << c.x << "/" << c.bits;
  EXPECT_EQ(FloatToUnorm(std::nanf(""), 8), 0u);
  EXPECT_EQ(FloatToSnorm8(-1.0f), 0x81u);
  EXPECT_EQ(FloatToSnorm8(1.0f), 0x7Fu);
  // -0.5 * 127 = -63.5 becomes -64, returned as the low eight bits without sign extension.
  EXPECT_EQ(FloatToSnorm8(-0.5f), 0xC0u);
  EXPECT_EQ(FloatToSnorm8(-7.0f), 0x81u);
  EXPECT_EQ(FloatToSnorm8(std::nanf("")), 0u);
  EXPECT_EQ(FloatToSnorm16(-1.0f), 0x8001u);
  EXPECT_EQ(FloatToSnorm16(0.5f), 0x4000u);
  EXPECT_EQ(FloatToSnorm16(std::nanf("")), 0u);
  EXPECT_EQ(UnormToFloat(255, 8), 1.0f);
  EXPECT_EQ(UnormToFloat(0, 8), 0.0f);
  EXPECT_EQ(UnormToFloat(0xFFFFFFFF, 32), 1.0f);
  EXPECT_EQ(UnormToFloat(5, 0), 0.0f);
  // Unorm round trip over every 8- and 10-bit code.
  for (uint32_t bits : {8u, 10u}) {
    for (uint32_t v = 0; v < (1u << bits); v++) ASSERT_EQ(FloatToUnorm(UnormToFloat(v, bits), bits), v);
  }
}

// The most negative code and the one above it both read as -1.0, because -128/127 is clamped. That
// is why 0x80 cannot survive a round trip: it would be written back as 0x81.
TEST(FloatConv, SignedNormalisedToFloat) {
  EXPECT_EQ(Snorm8ToFloat(0x80), -1.0f);
  EXPECT_EQ(Snorm8ToFloat(0x81), -1.0f);
  EXPECT_EQ(Snorm8ToFloat(0x7F), 1.0f);
  EXPECT_EQ(Snorm8ToFloat(0), 0.0f);
  EXPECT_EQ(Snorm16ToFloat(0x8000), -1.0f);
  EXPECT_EQ(Snorm16ToFloat(0x7FFF), 1.0f);
  EXPECT_EQ(Snorm10ToFloat(0x200), -1.0f);
  EXPECT_EQ(Snorm10ToFloat(0x1FF), 1.0f);
  EXPECT_EQ(Snorm5ToFloat(16), -1.0f);
  EXPECT_EQ(Snorm5ToFloat(31), -1.0f / 15.0f);
  EXPECT_EQ(Snorm5ToFloat(15), 1.0f);
  EXPECT_EQ(Snorm2ToFloat(2), -1.0f);
  EXPECT_EQ(Snorm2ToFloat(3), -1.0f);
  EXPECT_EQ(Snorm2ToFloat(1), 1.0f);
  EXPECT_EQ(Snorm32ToFloat(0x80000000u), -1.0f);
  EXPECT_EQ(Snorm32ToFloat(0x40000000u), 0.5f);
  EXPECT_EQ(Snorm32ToFloat(0xC0000000u), -0.5f);
  // Every 8-bit code but the most negative survives the round trip.
  for (uint32_t v = 0x81; v < 0x180; v++) ASSERT_EQ(FloatToSnorm8(Snorm8ToFloat(v & 0xFF)), v & 0xFF) << v;
}

}  // namespace
