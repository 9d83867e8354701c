// Texture and pixel-back-end state words, checked word for word against hand-computed
// hardware words for each texture kind and for the render-target options.
#include <gtest/gtest.h>

#include "hwcommon/tagstate.h"

namespace {

// Starts from one level and one sample because a sample count of 0 is refused. Stride, flags, base
// level and compression stay 0 until a case sets them.
TAG_STATE_DESC Desc(VLT_PIXFMT e, uint32_t ui32Layout, uint32_t ui32W, uint32_t ui32H, uint64_t ui64Addr) {
  TAG_STATE_DESC s{};
  s.ePixFmt = e;
  s.ui32MemLayout = ui32Layout;
  s.ui32Width = ui32W;
  s.ui32Height = ui32H;
  s.ui32LevelCount = 1;
  s.ui32TotalLevels = 1;
  s.ui32Samples = 1;
  s.ui64DevAddr = ui64Addr;
  return s;
}

// The name also becomes the suffix of the generated test, so it must be unique and hold only
// letters, digits and underscores.
struct TAG_CASE {
  const char *pszName;
  TAG_STATE_DESC sDesc;
  uint32_t aui32Words[4];
};

std::vector<TAG_CASE> TagCases() {
  std::vector<TAG_CASE> v;
  {  // Twiddled 2D RGBA8 with a full mip chain.
    // Word 1 holds the sizes less one: 255 << 2 = 0x3FC and 127 << 16 = 0x7F0000. Word 2 has the
    // level count 9 in its low bits and 0x8000 for mipmapping. The address is shifted left by 14
    // across words 2 and 3, so 0x10000 becomes 0x40000000.
    TAG_STATE_DESC s = Desc(31, 1, 256, 128, 0x10000);
    s.ui32LevelCount = 9;
    s.ui32TotalLevels = 9;
    v.push_back({"Twiddled2D", s, {0x60000A61, 0x007F03FC, 0x40008009, 0x08000000}});
  }
  {  // Cube of a format whose code needs the high bits in word 1.
    // The width field is 63 << 2 = 0xFC, and the extra 1 in 0xFD is the high part of the format
    // code. Address 0x100000 shifted by 14 leaves word 2 and shows up as the 4 in word 3.
    TAG_STATE_DESC s = Desc(2, 1, 64, 64, 0x100000);
    s.ui32Flags = TAG_FLAG_CUBE;
    s.ui32LevelCount = 7;
    s.ui32TotalLevels = 7;
    v.push_back({"Cube", s, {0xE8000A63, 0x003F00FD, 0x00008007, 0x08000004}});
  }
  {  // Linear with height: strided, 4 samples, flag 0x02.
    // The stride is stored less one, so 128 gives 0x7F in the low bits of word 2, where the other
    // kinds keep the level count. Four samples are code 2, which sets the top bit of word 1.
    TAG_STATE_DESC s = Desc(31, 0, 100, 50, 0x2000);
    s.ui32Stride = 128;
    s.ui32Samples = 4;
    s.ui32Flags = TAG_FLAG_WORD3_BIT24;
    v.push_back({"Strided", s, {0x60000A64, 0x8031018C, 0x0800007F, 0x19000000}});
  }
  {  // Two-plane YUV, linear: sampling codes, mode, alpha from channel 3, compression 2.
    // The strided YUV form places its fields differently: the address is shifted right by 2, so
    // 0x4000 becomes 0x1000 in word 2, and the stride less one goes to word 3 as 63 << 6 = 0xFC0.
    TAG_STATE_DESC s = Desc(173, 0, 64, 32, 0x4000);
    s.ui32Stride = 64;
    s.ui8YUVSamplingA = 3;
    s.ui8YUVSamplingB = 2;
    s.ui8YUVMode = 5;
    s.bYUVAlphaFromChannel3 = 1;
    s.ui32CompressionMode = 2;
    s.ui32Flags = TAG_FLAG_NO_MIPMAP;
    v.push_back({"YUV", s, {0xB0000A64, 0x001F00FD, 0x00001000, 0x5DA00FC0}});
  }
  {  // The fifth kind ignores compression and keeps the mipmapped bit under flag 0x08.
    // The base level sits in the top bits of word 3, where 2 << 28 gives 0x20000000. Word 2 keeps
    // 0x8000 even though the no-mipmap flag is set.
    TAG_STATE_DESC s = Desc(31, 4, 32, 32, 0x40);
    s.ui32LevelCount = 6;
    s.ui32TotalLevels = 6;
    s.ui32BaseLevel = 2;
    s.ui32Flags = TAG_FLAG_WORD3_BIT24 | TAG_FLAG_WORD3_BIT26 | TAG_FLAG_NO_MIPMAP;
    s.ui32CompressionMode = 1;
    v.push_back({"Layout4", s, {0x60000A65, 0x001F007C, 0x00108006, 0x2D000000}});
  }
  {  // One-dimensional: kind 0 and no height field.
    TAG_STATE_DESC s = Desc(75, 1, 256, 1, 0x100);
    s.ui32Flags = TAG_FLAG_NO_HEIGHT;
    v.push_back({"OneDimensional", s, {0x00002D80, 0x000003FC, 0x00400001, 0x08000000}});
  }
  {  // 3D with a base level, compression 5 and flag 0x08 (no mipmapped bit), high address.
    // The low byte 0x75 of word 2 is the depth less one, 7 << 4, plus 5 levels. Bit 32 of the
    // address lands on bit 14 of word 3, the 0x4000 there.
    TAG_STATE_DESC s = Desc(31, 2, 16, 16, 0x100000000ull);
    s.ui32Depth = 8;
    s.ui32LevelCount = 5;
    s.ui32TotalLevels = 5;
    s.ui32BaseLevel = 1;
    s.ui32CompressionMode = 5;
    s.ui32Flags = TAG_FLAG_NO_MIPMAP;
    v.push_back({"Volume", s, {0x60000A62, 0x000F003C, 0x00000075, 0x1BC04000}});
  }
  {  // Linear with height 1 is a plain 2D texture; 8 samples.
    // The low bits of word 0 are 1, as for the twiddled 2D case, and not the 4 of a strided
    // texture. Eight samples are code 3, hence 0xC0000000 in word 1.
    TAG_STATE_DESC s = Desc(31, 0, 64, 1, 0x400);
    s.ui32Samples = 8;
    v.push_back({"LinearSingleRow", s, {0x60000A61, 0xC00000FC, 0x01000001, 0x08000000}});
  }
  {  // Address 0: only format, swizzle and gamma; two channels without alpha get 0x18.
    v.push_back({"FormatOnlySRGB2", Desc(62, 1, 64, 64, 0), {0x38000D98, 0, 0, 0}});
    v.push_back({"FormatOnlySRGB4", Desc(32, 1, 64, 64, 0), {0x60000A68, 0, 0, 0}});
    v.push_back({"FormatOnlyHighCode", Desc(2, 1, 64, 64, 0), {0xE8000A60, 1, 0, 0}});
  }
  return v;
}

class TagStateTest : public ::testing::TestWithParam<TAG_CASE> {};

TEST_P(TagStateTest, Words) {
  const TAG_CASE &c = GetParam();
  TAG_STATE_WORDS w;
  // Stops the test on failure, because w is not initialised and the loop below would read words
  // that were never written.
  ASSERT_EQ(GetTAGState(&c.sDesc, &w), 1);
  ASSERT_EQ(w.ui32PlaneCount, 1u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(w.asPlane[0].aui32Word[i], c.aui32Words[i]) << "word " << i << std::hex << " got 0x"
                                                           << w.asPlane[0].aui32Word[i];
  }
  // This value is compared with the format table's own row, so it follows the table if an entry
  // changes.
  EXPECT_EQ(w.asPlane[0].ui16Extra, FindTextureFormatRow(c.sDesc.ePixFmt)->asPlane[0].ui16Flags);
}

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the raw bytes of the structure.
void PrintTo(const TAG_CASE &c, std::ostream *os) { *os << c.pszName; }

INSTANTIATE_TEST_SUITE_P(Kinds, TagStateTest, ::testing::ValuesIn(TagCases()),
                         [](const ::testing::TestParamInfo<TAG_CASE> &i) { return i.param.pszName; });

TEST(TagState, Failures) {
  TAG_STATE_WORDS w;
  // Everything but the format is valid, so the format alone has to cause the refusal. The same
  // descriptor is reused below with one field wrong at a time.
  TAG_STATE_DESC s = Desc(196, 1, 16, 16, 0x1000);
  EXPECT_EQ(GetTAGState(&s, &w), 0);
  s.ePixFmt = 0;
  EXPECT_EQ(GetTAGState(&s, &w), 0);
  s.ePixFmt = 213;  // ASTC: descriptor but no texture row
  EXPECT_EQ(GetTAGState(&s, &w), 0);
  // Goes back to a supported format, otherwise the sample counts below would be refused for the
  // format and prove nothing.
  s.ePixFmt = 31;
  for (uint32_t ui32Samples : {0u, 3u, 16u}) {
    s.ui32Samples = ui32Samples;
    EXPECT_EQ(GetTAGState(&s, &w), 0) << ui32Samples;
  }
  s = Desc(173, 1, 64, 64, 0x1000);  // YUV cannot be twiddled
  EXPECT_EQ(GetTAGState(&s, &w), 0);
  s = Desc(31, 0, 64, 64, 0x1000);  // strided with a base level
  s.ui32Stride = 64;
  s.ui32BaseLevel = 1;
  EXPECT_EQ(GetTAGState(&s, &w), 0);
  EXPECT_EQ(GetTAGState(nullptr, &w), 0);
  EXPECT_EQ(GetTAGState(&s, nullptr), 0);
}

TEST(TagState, SampleAndCompressionCodes) {
  const struct { uint32_t ui32Samples, ui32Code; } kSamples[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}};
  for (const auto &c : kSamples) {
    TAG_STATE_DESC s = Desc(31, 1, 16, 16, 0x1000);
    s.ui32Samples = c.ui32Samples;
    TAG_STATE_WORDS w;
    ASSERT_EQ(GetTAGState(&s, &w), 1);
    EXPECT_EQ(w.asPlane[0].aui32Word[1] >> 30, c.ui32Code);
  }
  // The two layouts put the mode in different bits: mode 1 is bit 23 in a plain word and bit 21 in
  // a YUV word. Each mask also covers the other layout's bit, so a code written in the wrong place
  // is caught. Modes 3 and 6 must leave the bits clear.
  const struct { uint32_t ui32Mode, ui32Plain, ui32YUV; } kComp[] = {
      {0, 0, 0}, {1, 0x800000, 0x200000}, {2, 0x2800000, 0x8200000}, {3, 0, 0},
      {4, 0xC00000, 0x600000}, {5, 0x2C00000, 0x8600000}, {6, 0, 0}};
  for (const auto &c : kComp) {
    TAG_STATE_DESC s = Desc(31, 1, 16, 16, 0x1000);
    s.ui32CompressionMode = c.ui32Mode;
    TAG_STATE_WORDS w;
    ASSERT_EQ(GetTAGState(&s, &w), 1);
    EXPECT_EQ(w.asPlane[0].aui32Word[3] & 0x2E00000u, c.ui32Plain) << c.ui32Mode;
    // A YUV format is refused when twiddled, so this half of the test uses layout 0 and gives it a
    // stride.
    s = Desc(177, 0, 16, 16, 0x1000);
    s.ui32Stride = 16;
    s.ui32CompressionMode = c.ui32Mode;
    ASSERT_EQ(GetTAGState(&s, &w), 1);
    EXPECT_EQ(w.asPlane[0].aui32Word[3] & 0x8E00000u, c.ui32YUV) << c.ui32Mode;
  }
}

// --- pixel back end -------------------------------------------------------------------

PBE_STATE_DESC Target(VLT_PIXFMT e, uint32_t ui32Layout, uint32_t ui32W, uint32_t ui32H, uint64_t ui64Addr) {
  // The stride starts equal to the width. A test with padded rows sets its own, as the twiddled
  // sRGB test does with 256 for a width of 200.
  PBE_STATE_DESC s{};
  s.ePixFmt = e;
  s.ui64DevAddr = ui64Addr;
  s.ui32MemLayout = ui32Layout;
  s.ui32Stride = ui32W;
  s.ui32Width = ui32W;
  s.ui32Height = ui32H;
  return s;
}

TEST(PBEState, FullHDRotation) {
  for (uint32_t ui32Rot : {0u, 1u, 2u, 3u}) {
    PBE_STATE_DESC s = Target(31, 0, 1920, 1080, 0x100000);
    PBE_REGION r{ui32Rot, 0, 1919, 0, 1079, 0, 0, 0};
    uint32_t a[2], w[6];
    PackPBEStateWords(&s, &r, a, w);
    // Odd rotation codes swap the axes, so the last word holds the width less one, 1919, where
    // even codes hold the height less one, 1079.
    EXPECT_EQ(w[5], (ui32Rot & 1) ? 1919u : 1079u) << ui32Rot;
    EXPECT_EQ(w[4], 0u);
    EXPECT_EQ((w[1] >> 18) & 3, ui32Rot);
  }
}

TEST(PBEState, TwiddledSRGBTarget) {
  PBE_STATE_DESC s = Target(32, 1, 200, 100, 0x1234567800ull);
  s.ui32Stride = 256;
  s.bEightBitAccum = 1;
  s.bPackedFormatRequest = 1;
  s.bAddressWordFlag = 1;
  s.bStateWordFlag = 1;
  s.ui32CompressionMode = 2;
  PBE_REGION r{2, 16, 199, 8, 99, 2, 4, 5};
  uint32_t a[2], w[6];
  PackPBEStateWords(&s, &r, a, w);
  // The packer writes to the descriptor too: the gamma mode was 0 and must now be 3 for this sRGB
  // format.
  EXPECT_EQ(s.ui32GammaMode, 3u);
  // The address is stored shifted right by 2: 0x1234567800 >> 2 = 0x48D159E00. The low 32 bits
  // fill word 0 and the remaining 4 goes into the low bits of word 1.
  EXPECT_EQ(a[0], 0x8D159E00u);
  EXPECT_EQ(a[1], 0x0005A044u);
  // Region starts are in units of 8: 16 gives 2 in bits 16 and up of word 3, and 8 gives 1 in word
  // 2. The ends 199 and 99 are kept whole as 0xC7 and 0x63.
  const uint32_t kState[6] = {0x6880041C, 0x030801FD, 0x60010063, 0x700200C7, 0, 99};
  for (int i = 0; i < 6; i++) EXPECT_EQ(w[i], kState[i]) << "state word " << i << std::hex << " 0x" << w[i];
}

TEST(PBEState, LinearPackedCompressedTarget) {
  PBE_STATE_DESC s = Target(39, 0, 100, 50, 0x1000);
  s.bEightBitAccum = 1;
  s.bPackedFormatRequest = 1;
  s.ui32CompressionMode = 6;  // aligns width to 16 and height to 8 for 16 bpp linear
  PBE_REGION r{3, 0, 99, 0, 49, 0, 0, 0};
  uint32_t a[2], w[6];
  PackPBEStateWords(&s, &r, a, w);
  EXPECT_EQ(a[0], 0x400u);
  EXPECT_EQ(a[1], 0x82280u);
  // Only the last word sees the aligned width: 100 rounds up to 112, stored as 111. The region
  // ends stay 49 and 99, and the top bits of words 2 and 3 are 0 because a linear target has no
  // size exponents.
  const uint32_t kState[6] = {0x4430000A, 0x160C00C4, 0x31, 0x63, 0, 111};
  for (int i = 0; i < 6; i++) EXPECT_EQ(w[i], kState[i]) << "state word " << i << std::hex << " 0x" << w[i];
}

TEST(PBEState, EightBitAccumulatorBit) {
  // The caller's flag decides only for a format like 31. Formats 2 and 33 set the bit without it,
  // while float, sRGB and 16-bit formats keep it clear even when it is asked for.
  const struct { VLT_PIXFMT e; uint32_t bFlag; bool bSet; } k[] = {
      {2, 0, true},    // 32-bit channels
      {33, 0, true},   // integer
      {10, 1, false},  // float
      {32, 1, false},  // sRGB
      {31, 1, true},   {31, 0, false},
      {11, 1, false},  // 16-bit channels
      {0, 1, true},    // no descriptor: first channel counts as 8 bits
  };
  for (const auto &c : k) {
    PBE_STATE_DESC s = Target(c.e, 0, 64, 64, 0);
    s.bEightBitAccum = c.bFlag;
    PBE_REGION r{};
    uint32_t a[2], w[6];
    PackPBEStateWords(&s, &r, a, w);
    EXPECT_EQ((a[1] & 0x80000u) != 0, c.bSet) << c.e << "/" << c.bFlag;
  }
}

TEST(PBEState, TwiddledSizeFields) {
  // The size fields are the index of the highest set bit: 0 for 0 and 1.
  const struct { uint32_t w, h, depth, l2w, l2h, l2d; } k[] = {
      {0, 1, 0, 0, 0, 0}, {2, 3, 2, 1, 1, 1}, {255, 256, 9, 7, 8, 3}, {8192, 4097, 1, 13, 12, 0}};
  for (const auto &c : k) {
    PBE_STATE_DESC s = Target(31, 2, c.w, c.h, 0);
    s.ui32Depth = c.depth;
    PBE_REGION r{};
    uint32_t a[2], w[6];
    PackPBEStateWords(&s, &r, a, w);
    // The exponents round down: 255 gives 7 and 4097 gives 12. Zero has no set bit at all, so it
    // needs an answer of its own.
    EXPECT_EQ(w[3] >> 28, c.l2w) << c.w;
    EXPECT_EQ(w[2] >> 28, c.l2h) << c.h;
    EXPECT_EQ((w[1] >> 20) & 0xF, c.l2d) << c.depth;
  }
}

TEST(PBEState, VolumeDepthAndCompressionModes) {
  PBE_STATE_DESC s = Target(31, 2, 64, 32, 0);
  s.ui32Depth = 8;
  PBE_REGION r{};
  uint32_t a[2], w[6];
  PackPBEStateWords(&s, &r, a, w);
  EXPECT_EQ((w[1] >> 20) & 0xF, 3u);
  EXPECT_EQ(w[1] & 3, 2u);
  EXPECT_EQ(w[2] >> 28, 5u);
  EXPECT_EQ(w[3] >> 28, 6u);
  // Modes 6 and 7 share the low bits of word 0 with modes 4 and 5, so only bit 28 of word 1 tells
  // them apart.
  const struct { uint32_t ui32Mode, ui32S0, bBit28; } kModes[] = {
      {1, 0x8, 0}, {2, 0xC, 0}, {3, 0, 0}, {4, 0xA, 0}, {5, 0xE, 0}, {6, 0xA, 1}, {7, 0xE, 1}};
  for (const auto &c : kModes) {
    // Each mode starts from a new descriptor, since packing can change the one it is given.
    s = Target(31, 1, 64, 64, 0);
    s.ui32CompressionMode = c.ui32Mode;
    PackPBEStateWords(&s, &r, a, w);
    EXPECT_EQ(w[0] & 0xF, c.ui32S0) << c.ui32Mode;
    EXPECT_EQ((w[1] >> 28) & 1, c.bBit28) << c.ui32Mode;
  }
}

}  // namespace
