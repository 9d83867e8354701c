// Colour packing into texture-format texels: the border colours the texture unit fetches,
// each quantiser's rounding and clamping, and the small-float quantisers against the x86
// half-float conversion truncating toward zero over the normal range.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <limits>

#include "hwcommon/colourpack.h"
#include "hwcommon/floatconv.h"

namespace {

// The tests pack known colours and compare the resulting words bit by bit. Table tests go through
// PackColourToTextureFormat, which picks a layout by code, returns false for a code without one
// and writes one to four words. Some codes replace whole words, while others merge into the bits
// already in the first word, so the tests preset the words to tell the two apart. The quantisers
// behind the layouts are then called directly for rounding, clamping, NaN and infinity.
constexpr float kTransparentBlack[4] = {0, 0, 0, 0};
constexpr float kOpaqueBlack[4] = {0, 0, 0, 1};
constexpr float kOpaqueWhite[4] = {1, 1, 1, 1};

// Expected words past ui32WordsWritten are not compared; the test requires the output there to be
// untouched.
struct PACK_CASE {
  uint32_t ui32Code;
  const float *pfColour;
  uint32_t aui32Words[4];
  uint32_t ui32WordsWritten;
};

TEST(ColourPack, BorderColours) {
  // White shows each channel's full value and opaque black shows where alpha sits, as in code 2,
  // where it fills the top four bits. Code 26 shares one exponent: white is mantissa 0x100 three
  // times, 9 bits apart, with exponent 16 << 27, giving 0x84020100. Its black has a non-zero
  // exponent but zero mantissas.
  const PACK_CASE k[] = {
      {12, kOpaqueWhite, {0xFFFFFFFF}, 1},
      {5, kOpaqueWhite, {0xFFFF}, 1},
      {14, kOpaqueWhite, {0xFFFFFFFF}, 1},
      {26, kOpaqueWhite, {0x84020100}, 1},
      {11, kOpaqueWhite, {0x3C00}, 1},
      {26, kTransparentBlack, {0x88000000}, 1},
      {11, kTransparentBlack, {0}, 1},
      {2, kOpaqueBlack, {0xF000}, 1},
      {83, kOpaqueBlack, {0xF800}, 1},
      {0, kOpaqueWhite, {0xFF}, 1},
      {1, kOpaqueWhite, {0x7F}, 1},
      {3, kOpaqueWhite, {0xFFFF}, 1},
      {4, kOpaqueBlack, {0x8000}, 1},
      {6, kOpaqueWhite, {0x7BFF}, 1},   // U6 | S5 << 6 | S5 << 11: 0x3F | 0xF << 6 | 0xF << 11
      {13, kOpaqueWhite, {0x7F7F7F7F}, 1},
      {17, kOpaqueWhite, {0x3C003C00}, 1},
      {18, kOpaqueWhite, {0x3F800000}, 1},
      {20, kOpaqueWhite, {0xFF7F7F}, 1},
      {21, kOpaqueWhite, {0xFFFFFF}, 1},
      {22, kOpaqueWhite, {0xFFFFFFFF}, 1},
      {24, kOpaqueWhite, {1}, 1},
      {25, kOpaqueWhite, {1}, 1},
      {27, kOpaqueWhite, {0x1E0 | 0x3C0u << 10 | 0x3C0u << 21}, 1},
      {28, kOpaqueBlack, {0, 0x3C000000}, 2},
      {29, kOpaqueBlack, {0, 0xFFFF0000}, 2},
      {30, kOpaqueBlack, {0, 0x7FFF0000}, 2},
      {31, kOpaqueWhite, {0x3C003C00, 0x3C00}, 2},
      {34, kOpaqueWhite, {0x3F800000, 0x3F800000}, 2},
      {37, kOpaqueWhite, {0x3F800000, 0xFF}, 2},
      {58, kOpaqueWhite, {0xFFFFFF}, 1},
      {59, kOpaqueWhite, {0x7F7F7F}, 1},
      {60, kOpaqueWhite, {0x1E0 | 0x1E0u << 10 | 0x1E0u << 20 | 3u << 30}, 1},
      {61, kOpaqueBlack, {0, 0, 0, 0x3F800000}, 4},
      {62, kOpaqueBlack, {0, 0, 0, 1}, 4},
      {63, kOpaqueWhite, {1, 1, 1, 1}, 4},
      {64, kOpaqueWhite, {0x3F800000, 0x3F800000, 0x3F800000}, 3},
      {84, kOpaqueWhite, {0xF | 0xFu << 5 | 0x3Fu << 10}, 1},
      {85, kOpaqueWhite, {0xFFFFFFFF}, 1},
      {86, kOpaqueWhite, {0x7F7FFF}, 1},
      {87, kOpaqueWhite, {0xFFFFFFFF}, 1},
      {88, kOpaqueWhite, {0x3C0 | 0x3C0u << 11 | 0x1E0u << 22}, 1},
      {93, kOpaqueWhite, {3 | 0x1E0u << 2 | 0x1E0u << 12 | 0x1E0u << 22}, 1},
  };
  for (const PACK_CASE &c : k) {
    // The pattern exposes writes past the expected words. It also shows that 16-bit codes clear
    // the upper half: code 5 must leave 0xFFFF, not 0xAAAAFFFF.
    uint32_t w[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    ASSERT_TRUE(PackColourToTextureFormat(c.ui32Code, c.pfColour, w)) << c.ui32Code;
    for (uint32_t i = 0; i < 4; i++) {
      if (i < c.ui32WordsWritten) {
        EXPECT_EQ(w[i], c.aui32Words[i]) << "code " << c.ui32Code << " word " << i << std::hex << " 0x" << w[i];
      } else {
        EXPECT_EQ(w[i], 0xAAAAAAAAu) << "code " << c.ui32Code << " must not write word " << i;
      }
    }
  }
}

TEST(ColourPack, ByteOrderCodes) {
  const float c[4] = {1.0f, 0.0f, 0.2f, 0.0f};  // R 255, G 0, B 51
  // Each word holds 0x33 twice and 0xFF and 0x00 once, so the four codes differ just in the order
  // of the bytes.
  const struct { uint32_t code, w0; } k[] = {
      {89, 0xFF330033}, {90, 0x0033FF33}, {91, 0x33FF3300}, {92, 0x330033FF}};
  for (const auto &e : k) {
    uint32_t w[4] = {};
    ASSERT_TRUE(PackColourToTextureFormat(e.code, c, w));
    EXPECT_EQ(w[0], e.w0) << e.code;
  }
}

TEST(ColourPack, PartialWordCodesKeepOtherBits) {
  // These codes merge into word 0, so the caller must have set it beforehand. Code 23 replaces the
  // top byte and keeps 0x123456; code 54 sets bits 10 and 11, and code 55 bits 8 and 9, both
  // keeping bit 0.
  const struct { uint32_t code, before, after; } k[] = {
      {23, 0x00123456, 0xFF123456}, {54, 0x1, 0xC01}, {57, 0, 0xC00}, {94, 0, 0xC00},
      {55, 0x1, 0x301}, {56, 0, 0x300}, {95, 0, 0x300}};
  for (const auto &e : k) {
    uint32_t w[4] = {e.before, 7, 7, 7};
    ASSERT_TRUE(PackColourToTextureFormat(e.code, kOpaqueWhite, w));
    EXPECT_EQ(w[0], e.after) << e.code;
    EXPECT_EQ(w[1], 7u);
  }
}

TEST(ColourPack, CodesWithoutLayoutWriteNothing) {
  for (uint32_t code = 0; code < 128; code++) {
    // The gaps in the code range. Codes 0 to 39, 54 to 66 and 81 to 95 must succeed.
    const bool bNone = (code >= 40 && code <= 53) || (code >= 67 && code <= 80) || code >= 96;
    uint32_t w[4] = {1, 2, 3, 4};
    EXPECT_EQ(PackColourToTextureFormat(code, kOpaqueWhite, w), !bNone) << code;
    if (bNone) {
      EXPECT_EQ(w[0], 1u);
      EXPECT_EQ(w[3], 4u);
    }
  }
}

TEST(ColourPack, Quantisers) {
  // 0.5 * 255 + 0.5 = 128.
  EXPECT_EQ(PackUnorm(0.5f, 8), 128u);
  EXPECT_EQ(PackUnorm(-3.0f, 8), 0u);
  EXPECT_EQ(PackUnorm(7.0f, 5), 31u);
  EXPECT_EQ(PackUnorm(std::nanf(""), 8), 0u);
  EXPECT_EQ(PackUnorm(1.0f, 24), 0xFFFFFFu);
  EXPECT_EQ(PackUnorm(0.5f, 24), 0x800000u);  // double precision: 8388607.5 + 0.5
  // -1 maps to -127, not -128, so the range is symmetric; the -2 below is clamped to -1 first and
  // gives -32767.
  EXPECT_EQ(PackSnorm(-1.0f, 8), 0x81u);
  EXPECT_EQ(PackSnorm(-2.0f, 16), 0x8001u);
  EXPECT_EQ(PackSnorm(0.5f, 5), 8u);
  // -8 in five bits of two's complement is 0x18.
  EXPECT_EQ(PackSnorm(-0.5f, 5), 0x18u);  // -7.5 - 0.5 = -8
  EXPECT_EQ(PackSnorm(0.0f, 8), 0u);
  EXPECT_EQ(PackHalf(std::numeric_limits<float>::infinity()), 0x7C00u);
  EXPECT_EQ(PackHalf(-std::numeric_limits<float>::infinity()), 0xFC00u);
  EXPECT_EQ(PackHalf(std::nanf("")), 0xFFFFu);
  // Finite values too large for the format stop at the largest finite half, 65504, while infinity
  // above stays infinity.
  EXPECT_EQ(PackHalf(1e6f), 0x7BFFu);
  EXPECT_EQ(PackHalf(-2.0f), 0xC000u);
  // The 11-bit float has no sign bit, so negative values become 0.
  EXPECT_EQ(PackFloat11(-1.0f), 0u);
  EXPECT_EQ(PackFloat11(1.0f), 0x3C0u);
  EXPECT_EQ(PackFloat11(1e6f), 0x7BFu);
  EXPECT_EQ(PackFloat10(1.0f), 0x1E0u);
  EXPECT_EQ(PackFloat10(1e6f), 0x3DFu);
  // 1.0 is 256/512 * 2 and 0.5 is 128/512 * 2, so the mantissas are 0x100 and 0x80 << 9 under
  // exponent 16.
  EXPECT_EQ(PackSharedExponent(1.0f, 0.5f, 0.0f), 0x80010100u);
  EXPECT_EQ(PackSharedExponent(-1.0f, 0.0f, 0.0f), 0x88000000u);
  EXPECT_EQ(PackUint(3.7f), 3u);
  EXPECT_EQ(PackUint(-1.0f), 0u);
  EXPECT_EQ(PackUint(1e20f), 0xFFFFFFFFu);
  // Integer packing drops the fraction toward zero and saturates at the ends of the range.
  EXPECT_EQ(PackSint(-3.7f), static_cast<uint32_t>(-3));
  EXPECT_EQ(PackSint(1e20f), 0x7FFFFFFFu);
  EXPECT_EQ(PackSint(-1e20f), 0x80000000u);
  EXPECT_EQ(PackSint(std::nanf("")), 0u);
}

// Over binary16's normal range H, F11 and F10 are the truncating conversion; F11 and F10
// keep the top 6 and 5 of its 10 mantissa bits.
TEST(ColourPack, SmallFloatsMatchTruncatingF16COverNormalRange) {
  // Without this check the conversion instruction below would be illegal on a processor that lacks
  // it.
  if (!__builtin_cpu_supports("f16c")) GTEST_SKIP() << "no F16C";
  int n = 0;
  // With the bias of 127 these are the powers -14 to 15.
  for (uint32_t e = 113; e <= 142; e++) {         // binary16 normal exponents
    // The odd step varies the 13 low mantissa bits that a half drops, so rounding instead of
    // truncating would show.
    for (uint32_t m = 0; m < (1u << 23); m += 4099) {
      for (uint32_t s : {0u, 0x80000000u}) {
        const float x = BitsToFloat(s | e << 23 | m);
        const uint32_t ui32Oracle = _cvtss_sh(x, _MM_FROUND_TO_ZERO);
        ASSERT_EQ(PackHalf(x), ui32Oracle) << x;
        // The smaller floats are unsigned, so their bits match the shifted half for positive
        // values only. For 1.0, 0x3C00 gives 0x3C0 and 0x1E0.
        if (!s) {
          ASSERT_EQ(PackFloat11(x), ui32Oracle >> 4) << x;
          ASSERT_EQ(PackFloat10(x), ui32Oracle >> 5) << x;
        }
        n++;
      }
    }
  }
  // Guards against a loop that compares almost nothing; 30 exponents, 2047 mantissas and two signs
  // give 122820.
  EXPECT_GT(n, 50000);
}

}  // namespace
