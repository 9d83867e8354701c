// Pixel-format tables and accessors: the rows the drivers' format tables use are checked
// field by field against an independent transcription; the remaining rows against the
// table-wide rules every accessor relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hwcommon/pixfmt.h"

namespace {

// One expected row, written by hand rather than derived from the tables under test, so that a
// mistake in a table cannot hide in the expectation.
struct LISTED_ROW {
  uint32_t ePixFmt;
  uint32_t ui32Bpp;
  uint32_t ui32Bytes;
  // Tokens are separated by one space. A leading '-' is a channel without a letter code, width 0
  // marks block formats, and 95 and 56 are special spellings that ParseChannels decodes.
  const char *pszChannels;  // storage order: letter, width, type (x i n f, s = signed)
  uint32_t ui32DescFlags;
  uint32_t ui32PropFlags;
  int32_t i32TexCode;
  uint32_t ui32TexFlags;
  // One digit for each of the four table bytes, in order; the digits run from 0 to 5.
  const char *pszTexSwizzle;
  // A value of -1 means the format must have no PBE row at all, and the two PBE fields after it
  // are then ignored.
  int32_t i32PBECode;
  uint32_t ui32PBEFlags;
  const char *pszPBESwizzle;
};

// Each format may appear only once, because its number becomes the test name. Texture and PBE
// swizzles are listed apart since they can differ: format 39 reads with 1230 and writes with 3012,
// the inverse permutation.
const LISTED_ROW kListed[] = {
    {2, 128, 16, "R32fs G32fs B32fs A32fs", 0x0, 0x10, 61, 0x0, "0123", 13, 0x4, "0123"},
    {3, 128, 16, "R32i G32i B32i A32i", 0x0, 0x8, 62, 0x0, "0123", 11, 0x4, "0123"},
    {4, 128, 16, "R32is G32is B32is A32is", 0x0, 0x8, 63, 0x0, "0123", 12, 0x4, "0123"},
    {6, 96, 12, "R32fs G32fs B32fs", 0x0, 0x10, 64, 0x0, "0124", 31, 0x4, "0124"},
    {7, 96, 12, "R32i G32i B32i", 0x0, 0x8, 65, 0x0, "0124", 26, 0x4, "0124"},
    {8, 96, 12, "R32is G32is B32is", 0x0, 0x8, 66, 0x0, "0124", 27, 0x4, "0124"},
    {10, 64, 8, "R16fs G16fs B16fs A16fs", 0x0, 0x10, 28, 0x8, "0123", 10, 0x0, "0123"},
    {11, 64, 8, "R16n G16n B16n A16n", 0x0, 0x0, 29, 0x9, "0123", 8, 0x1, "0123"},
    {12, 64, 8, "R16i G16i B16i A16i", 0x0, 0x8, 29, 0x8, "0123", 8, 0x0, "0123"},
    {13, 64, 8, "R16ns G16ns B16ns A16ns", 0x0, 0x0, 30, 0x9, "0123", 9, 0x1, "0123"},
    {14, 64, 8, "R16is G16is B16is A16is", 0x0, 0x8, 30, 0x8, "0123", 9, 0x0, "0123"},
    {15, 48, 6, "R16fs G16fs B16fs", 0x0, 0x10, 31, 0x8, "0124", 25, 0x0, "0124"},
    {17, 64, 8, "R32fs G32fs", 0x0, 0x10, 34, 0x0, "0154", 42, 0x4, "0154"},
    {18, 64, 8, "R32i G32i", 0x0, 0x8, 35, 0x0, "0154", 40, 0x4, "0154"},
    {19, 64, 8, "R32is G32is", 0x0, 0x8, 36, 0x0, "0154", 41, 0x4, "0154"},
    {25, 32, 4, "R10n G10n B10n A2n", 0x0, 0x0, 14, 0x9, "0123", 14, 0x1, "0123"},
    {26, 32, 4, "R10i G10i B10i A2i", 0x0, 0x8, 14, 0x8, "0123", 52, 0x0, "0123"},
    {27, 32, 4, "R11f G11f B10f", 0x0, 0x10, 88, 0x8, "0124", 29, 0x0, "0124"},
    {28, 32, 4, "B10n G10n R10n A2n", 0x0, 0x0, 14, 0x9, "2103", 14, 0x1, "2103"},
    {29, 32, 4, "B10n G10n R10n -2", 0x0, 0x0, 14, 0x9, "2104", 14, 0x1, "2104"},
    {31, 32, 4, "R8n G8n B8n A8n", 0x0, 0x0, 12, 0x9, "0123", 0, 0x1, "0123"},
    {32, 32, 4, "R8n G8n B8n A8n", 0x40, 0x40, 12, 0xB, "0123", 0, 0x3, "0123"},
    {33, 32, 4, "R8i G8i B8i A8i", 0x0, 0x8, 12, 0x8, "0123", 0, 0x0, "0123"},
    {34, 32, 4, "R8ns G8ns B8ns A8ns", 0x0, 0x0, 13, 0x9, "0123", 1, 0x1, "0123"},
    {35, 32, 4, "R8is G8is B8is A8is", 0x0, 0x8, 13, 0x8, "0123", 1, 0x0, "0123"},
    {38, 16, 2, "R5n G5n B5n A1n", 0x2, 0x2, 4, 0x9, "0123", 4, 0x1, "0123"},
    {39, 16, 2, "A1n R5n G5n B5n", 0x2, 0x2, 83, 0x9, "1230", 5, 0x1, "3012"},
    {40, 16, 2, "A1n B5n G5n R5n", 0x2, 0x2, 83, 0x9, "3210", 5, 0x1, "3210"},
    {41, 16, 2, "A4n R4n G4n B4n", 0x2, 0x2, 2, 0x9, "1230", 6, 0x1, "3012"},
    {42, 16, 2, "A4n B4n G4n R4n", 0x2, 0x2, 2, 0x9, "3210", 6, 0x1, "3210"},
    {44, 32, 4, "R16fs G16fs", 0x0, 0x10, 17, 0x8, "0154", 39, 0x0, "0154"},
    {45, 32, 4, "R16n G16n", 0x0, 0x0, 15, 0x9, "0154", 37, 0x1, "0154"},
    {46, 32, 4, "R16i G16i", 0x0, 0x8, 15, 0x8, "0154", 37, 0x0, "0154"},
    {47, 32, 4, "R16ns G16ns", 0x0, 0x0, 16, 0x9, "0154", 38, 0x1, "0154"},
    {48, 32, 4, "R16is G16is", 0x0, 0x8, 16, 0x8, "0154", 38, 0x0, "0154"},
    {50, 32, 4, "D32fs", 0x1, 0x10, 18, 0x0, "0554", 54, 0x4, "0554"},
    {51, 32, 4, "R32fs", 0x0, 0x10, 18, 0x0, "0554", 54, 0x4, "0554"},
    {52, 32, 4, "R32i", 0x0, 0x8, 24, 0x0, "0554", 52, 0x4, "0554"},
    {53, 32, 4, "R32is", 0x0, 0x8, 25, 0x0, "0554", 53, 0x4, "0554"},
    {55, 32, 4, "D24n S8i", 0x1, 0x0, 22, 0x1, "0554", 44, 0x1, "0554"},
    {61, 16, 2, "R8n G8n", 0x0, 0x0, 7, 0x9, "0154", 35, 0x1, "0154"},
    {62, 16, 2, "R8n G8n", 0x40, 0x40, 7, 0xB, "0154", 35, 0x3, "0154"},
    {63, 16, 2, "R8i G8i", 0x0, 0x8, 7, 0x8, "0154", 35, 0x0, "0154"},
    {64, 16, 2, "R8ns G8ns", 0x0, 0x0, 8, 0x9, "0154", 36, 0x1, "0154"},
    {65, 16, 2, "R8is G8is", 0x0, 0x8, 8, 0x8, "0154", 36, 0x0, "0154"},
    {67, 16, 2, "R16fs", 0x0, 0x10, 11, 0x8, "0554", 51, 0x0, "0554"},
    {68, 16, 2, "D16n", 0x1, 0x0, 9, 0x9, "0554", 49, 0x1, "0554"},
    {70, 16, 2, "R16n", 0x0, 0x0, 9, 0x9, "0554", 49, 0x1, "0554"},
    {71, 16, 2, "R16i", 0x0, 0x8, 9, 0x8, "0554", 49, 0x0, "0554"},
    {72, 16, 2, "R16ns", 0x0, 0x0, 10, 0x9, "0554", 50, 0x1, "0554"},
    {73, 16, 2, "R16is", 0x0, 0x8, 10, 0x8, "0554", 50, 0x0, "0554"},
    {75, 8, 1, "R8n", 0x0, 0x0, 0, 0x9, "0554", 47, 0x1, "0554"},
    {76, 8, 1, "R8n", 0x40, 0x40, 0, 0xB, "0554", 47, 0x3, "0554"},
    {77, 8, 1, "R8i", 0x0, 0x8, 0, 0x8, "0554", 47, 0x0, "0554"},
    {78, 8, 1, "R8ns", 0x0, 0x0, 1, 0x9, "0554", 48, 0x1, "0554"},
    {79, 8, 1, "R8is", 0x0, 0x8, 1, 0x8, "0554", 48, 0x0, "0554"},
    {80, 8, 1, "S8i", 0x0, 0x8, 0, 0x8, "0554", 47, 0x0, "0554"},
    {81, 8, 1, "A8n", 0x0, 0x0, 0, 0x9, "5550", 47, 0x1, "3554"},
    {83, 32, 4, "R95 G95 B95 -56", 0x0, 0x10, 26, 0x8, "0124", 30, 0x0, "0124"},
    {84, 16, 2, "B5n G6n R5n", 0x2, 0x2, 5, 0x9, "2104", 20, 0x1, "2104"},
    {85, 16, 2, "B5n G5n R5n A1n", 0x2, 0x2, 4, 0x9, "2103", 4, 0x1, "2103"},
    {87, 32, 4, "B8n G8n R8n A8n", 0x0, 0x0, 12, 0x9, "2103", 0, 0x1, "2103"},
    {92, 32, 4, "B8n G8n R8n A8n", 0x40, 0x40, 12, 0xB, "2103", 0, 0x3, "2103"},
    {117, 4, 8, "A0n R0n G0n B0n", 0x80, 0x80, 41, 0x9, "1230", -1, 0, ""},
    {124, 4, 8, "R0n G0n B0n", 0x80, 0x80, 68, 0x9, "0124", -1, 0, ""},
    {125, 4, 8, "R0n G0n B0n", 0xC0, 0xC0, 68, 0xB, "0124", -1, 0, ""},
    {126, 8, 16, "R0n G0n B0n A0n", 0x80, 0x80, 69, 0x9, "0123", -1, 0, ""},
    {127, 8, 16, "R0n G0n B0n A0n", 0xC0, 0xC0, 69, 0xB, "0123", -1, 0, ""},
    {128, 4, 8, "R0n G0n B0n A0n", 0x80, 0x80, 70, 0x9, "0123", -1, 0, ""},
    {129, 4, 8, "R0n G0n B0n A0n", 0xC0, 0xC0, 70, 0xB, "0123", -1, 0, ""},
    {130, 4, 8, "R0n", 0x80, 0x80, 71, 0x9, "0554", -1, 0, ""},
    {131, 4, 8, "R0ns", 0x80, 0x80, 72, 0x9, "0554", -1, 0, ""},
    {132, 8, 16, "R0n G0n", 0x80, 0x80, 73, 0x9, "0154", -1, 0, ""},
    {133, 8, 16, "R0ns G0ns", 0x80, 0x80, 74, 0x9, "0154", -1, 0, ""},
    {134, 8, 1, "L8n", 0x0, 0x0, 0, 0x9, "0004", 47, 0x1, "0004"},
    {135, 16, 2, "L16n", 0x0, 0x0, 9, 0x9, "0004", 49, 0x1, "0004"},
    {142, 16, 2, "A16n", 0x0, 0x0, 9, 0x9, "5550", 49, 0x1, "3554"},
    {148, 8, 1, "I8n", 0x0, 0x0, 0, 0x9, "0000", 47, 0x1, "0000"},
    {149, 16, 2, "I16fs", 0x0, 0x10, 11, 0x8, "0000", 51, 0x0, "0000"},
    {150, 32, 4, "I32fs", 0x0, 0x10, 18, 0x0, "0000", 54, 0x4, "0000"},
    {151, 16, 2, "L16fs", 0x0, 0x10, 11, 0x8, "0004", 51, 0x0, "0004"},
    {152, 32, 4, "L32fs", 0x0, 0x10, 18, 0x0, "0004", 54, 0x4, "0004"},
    {154, 16, 2, "A16fs", 0x0, 0x10, 11, 0x8, "5550", 51, 0x0, "3554"},
    {155, 32, 4, "A32fs", 0x0, 0x10, 18, 0x0, "5550", 54, 0x4, "3554"},
    {158, 24, 3, "R8n G8n B8n", 0x0, 0x0, 58, 0x9, "0124", 18, 0x1, "0124"},
    {159, 24, 3, "R8n G8n B8n", 0x40, 0x40, 58, 0xB, "0124", 18, 0x3, "0124"},
    {160, 24, 3, "R8is G8is B8is", 0x0, 0x8, 59, 0x8, "0124", 19, 0x0, "0124"},
    {161, 24, 3, "R8i G8i B8i", 0x0, 0x8, 58, 0x8, "0124", 18, 0x0, "0124"},
    {162, 24, 3, "R8ns G8ns B8ns", 0x0, 0x0, 59, 0x9, "0124", 19, 0x1, "0124"},
    {163, 48, 6, "R16is G16is B16is", 0x0, 0x8, 33, 0x8, "0124", 24, 0x0, "0124"},
    {164, 48, 6, "R16ns G16ns B16ns", 0x0, 0x0, 33, 0x9, "0124", 24, 0x1, "0124"},
    {165, 48, 6, "R16i G16i B16i", 0x0, 0x8, 32, 0x8, "0124", 23, 0x0, "0124"},
    {166, 48, 6, "R16n G16n B16n", 0x0, 0x0, 32, 0x9, "0124", 23, 0x1, "0124"},
    {173, 12, 1, "Y8n V2n U2n", 0x0, 0x20, 54, 0xD, "0124", -1, 0, ""},
    {177, 12, 1, "Y8n V2n U2n", 0x0, 0x20, 57, 0xD, "0124", -1, 0, ""},
    {181, 24, 3, "B8i G8i R8i", 0x0, 0x8, 58, 0x8, "2104", 18, 0x0, "2104"},
    {189, 24, 3, "B8is G8is R8is", 0x0, 0x8, 59, 0x8, "2104", 19, 0x0, "2104"},
    {251, 32, 4, "B10i G10i R10i A2i", 0x0, 0x8, 14, 0x8, "2103", 52, 0x0, "0123"},
    {252, 16, 2, "R5n G6n B5n", 0x2, 0x2, 5, 0x9, "0124", 20, 0x1, "0124"},
};

// One decoded token, in the same terms as a descriptor's channel arrays.
struct CHANNEL {
  char cLetter;
  uint32_t ui32Width;
  uint32_t ui32Type;
  // Identifies the channel by letter, with the low bit set for a signed channel: R is 0x82 and
  // signed R is 0x83.
  uint32_t ui32Code;
};

// Decodes a listed channel string in storage order. "D24n S8i" gives two entries: D with width 24,
// type 2, code 0x20, then S with width 8, type 1, code 0x40. The strings are trusted to be well
// formed, as nothing here reports a bad token.
std::vector<CHANNEL> ParseChannels(const std::string &s) {
  std::vector<CHANNEL> asOut;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    std::string tok = s.substr(i, j - i);
    // For the last token j is the string length, so i passes the end and the loop stops.
    i = j + 1;
    CHANNEL c{tok[0], 0, 0, 0};
    size_t k = 1;
    std::string digits;
    while (k < tok.size() && isdigit(static_cast<unsigned char>(tok[k]))) digits += tok[k++];
    std::string suffix = tok.substr(k);
    // The digits are compared as text before being read as a number, as 95 would otherwise become
    // a width of 95 bits.
    if (digits == "95") {  // shared-exponent mantissa: width 9, type 5
      c.ui32Width = 9;
      c.ui32Type = 5;
    } else if (digits == "56") {  // the shared exponent itself: width 5, type 6
      c.ui32Width = 5;
      c.ui32Type = 6;
    } else {
      // std::stoul throws on an empty string, so each token needs digits after its letter, even a
      // zero.
      c.ui32Width = std::stoul(digits);
      // Only the first suffix letter picks the type; the sign is looked for separately below.
      // "R16fs" is therefore type 3 and signed, and a token without a suffix, such as "-2", is
      // type 0.
      c.ui32Type = suffix.empty() ? 0 : suffix[0] == 'i' ? 1 : suffix[0] == 'n' ? 2 : suffix[0] == 'f' ? 3 : 0;
    }
    const bool bSigned = suffix.find('s') != std::string::npos;
    switch (c.cLetter) {
      case 'R': c.ui32Code = 0x82; break;
      case 'G': c.ui32Code = 0x102; break;
      case 'B': c.ui32Code = 0x202; break;
      case 'A': c.ui32Code = 0x4; break;
      case 'L': c.ui32Code = 0x8; break;
      case 'I': c.ui32Code = 0x10; break;
      case 'D': c.ui32Code = 0x20; break;
      case 'S': c.ui32Code = 0x40; break;
      case 'Y': c.ui32Code = 0x400; break;
      case 'U': c.ui32Code = 0x800; break;
      case 'V': c.ui32Code = 0x1000; break;
      // Padding and the shared exponent are spelled with '-' and end up here; they still count as
      // channels.
      default: c.ui32Code = 0; break;
    }
    // The sign changes only the low bit, which is clear in each of the codes above.
    if (bSigned) c.ui32Code |= 1;
    asOut.push_back(c);
  }
  return asOut;
}

// Turns the four selectors into text, so they compare directly with the listed strings and a
// mismatch prints legibly. One character per selector works only for values up to 9.
std::string Swizzle(const uint8_t aui8[4]) {
  std::string s;
  for (int i = 0; i < 4; i++) s += char('0' + aui8[i]);
  return s;
}

// Scans the table directly instead of calling GetPBEFormat, so the tests can check the raw row
// fields and use its presence as an independent answer. Returns nullptr if the format has no row.
const PBE_FORMAT_ROW *PBERow(VLT_PIXFMT e) {
  for (const PBE_FORMAT_ROW &r : g_asPBEFormats) {
    if (r.ePixFmt == e) return &r;
  }
  return nullptr;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LISTED_ROW. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const LISTED_ROW &r, std::ostream *os) { *os << "format " << r.ePixFmt; }

class ListedRowTest : public ::testing::TestWithParam<LISTED_ROW> {};

// Follows one listed format through the descriptor, the properties, the accessors, the texture row
// and the PBE row. Most checks are EXPECT, so a single run shows all wrong fields; ASSERT is kept
// for results that later lines read or dereference.
TEST_P(ListedRowTest, DescriptorPropertiesTextureAndPBE) {
  const LISTED_ROW &r = GetParam();
  SCOPED_TRACE(r.ePixFmt);
  PIXEL_FORMAT_DESCRIPTOR d;
  // Has to stop the test on failure, since d is not initialised before the call.
  ASSERT_EQ(GetPixelFormatDescriptor(r.ePixFmt, &d), 1);
  const std::vector<CHANNEL> ch = ParseChannels(r.pszChannels);
  EXPECT_EQ(d.ui16BitsPerPixel, r.ui32Bpp);
  EXPECT_EQ(d.ui8BytesPerPixel, r.ui32Bytes);
  EXPECT_EQ(d.ui8ChannelCount, ch.size());
  EXPECT_EQ(d.ui8Flags, r.ui32DescFlags);
  for (size_t i = 0; i < ch.size(); i++) {
    EXPECT_EQ(d.aui16ChannelCode[i], ch[i].ui32Code) << "channel " << i;
    EXPECT_EQ(d.aui16ChannelWidth[i], ch[i].ui32Width) << "channel " << i;
    EXPECT_EQ(d.aui8DataType[i], ch[i].ui32Type) << "channel " << i;
  }

  // This table is indexed by the format number itself, whereas descriptor row i holds format i +
  // 1.
  EXPECT_EQ(g_asPixelFormatProperties[r.ePixFmt].ui32Flags, r.ui32PropFlags);
  EXPECT_EQ(GetPixelFormatBitsPerPixel(r.ePixFmt), r.ui32Bpp);
  EXPECT_EQ(GetPixelFormatBytesPerPixel(r.ePixFmt), r.ui32Bytes);
  // Block formats are listed with channel widths of 0, which say nothing about bits per channel,
  // so the width accessors are not compared for them.
  if (!(d.ui8Flags & PIXFMT_DESC_BLOCK)) {
    // Indexed by the channel letter and zero by default, so an accessor must also return 0 for a
    // channel the format lacks. For format 55 only 'D' = 24 and 'S' = 8 are set.
    uint32_t auiWidth[128] = {};
    for (const CHANNEL &c : ch) auiWidth[static_cast<unsigned char>(c.cLetter)] = c.ui32Width;
    EXPECT_EQ(GetPixelFormatRedBits(r.ePixFmt), auiWidth['R']);
    EXPECT_EQ(GetPixelFormatGreenBits(r.ePixFmt), auiWidth['G']);
    EXPECT_EQ(GetPixelFormatBlueBits(r.ePixFmt), auiWidth['B']);
    EXPECT_EQ(GetPixelFormatAlphaBits(r.ePixFmt), auiWidth['A']);
    EXPECT_EQ(GetPixelFormatDepthBits(r.ePixFmt), auiWidth['D']);
    EXPECT_EQ(GetPixelFormatStencilBits(r.ePixFmt), auiWidth['S']);
    EXPECT_EQ(GetPixelFormatLuminanceBits(r.ePixFmt), auiWidth['L']);
    EXPECT_EQ(GetPixelFormatIntensityBits(r.ePixFmt), auiWidth['I']);
  }

  const TEXTURE_FORMAT_ROW *psTex = FindTextureFormatRow(r.ePixFmt);
  // The row pointer is dereferenced just below, and each listed format must have a texture row.
  ASSERT_NE(psTex, nullptr);
  EXPECT_EQ(psTex->ui32PlaneCount, 1u);
  EXPECT_EQ(psTex->asPlane[0].ui16Format, r.i32TexCode);
  EXPECT_EQ(psTex->asPlane[0].ui16Flags, r.ui32TexFlags);
  EXPECT_EQ(Swizzle(psTex->asPlane[0].aui8Swizzle), r.pszTexSwizzle);

  const PBE_FORMAT_ROW *psPBE = PBERow(r.ePixFmt);
  // Both the table and the lookup function must agree that the format cannot be written.
  if (r.i32PBECode < 0) {
    EXPECT_EQ(psPBE, nullptr);
    PBE_FORMAT_WORDS sWords;
    EXPECT_EQ(GetPBEFormat(r.ePixFmt, &sWords), 0);
  } else {
    ASSERT_NE(psPBE, nullptr);
    EXPECT_EQ(psPBE->asPlane[0].ui16PackFormat, r.i32PBECode);
    EXPECT_EQ(psPBE->asPlane[0].ui16Flags, r.ui32PBEFlags);
    EXPECT_EQ(Swizzle(psPBE->asPlane[0].aui8Swizzle), r.pszPBESwizzle);
  }
}

INSTANTIATE_TEST_SUITE_P(UsedRows, ListedRowTest, ::testing::ValuesIn(kListed),
                         [](const ::testing::TestParamInfo<LISTED_ROW> &i) {
                           // GoogleTest needs unique alphanumeric names; format 31 becomes Fmt31,
                           // which makes a single format easy to select with a filter.
                           return "Fmt" + std::to_string(i.param.ePixFmt);
                         });

TEST(PixelFormatTables, SizesAndOrder) {
  // Descriptors start at format 1 and properties at format 0, hence 252 rows against 253 for the
  // same last format, 252.
  EXPECT_EQ(std::size(g_asPixelFormatDescriptors), 252u);
  EXPECT_EQ(std::size(g_asPixelFormatProperties), 253u);
  EXPECT_EQ(std::size(g_asTextureFormats), 157u);
  EXPECT_EQ(std::size(g_asPBEFormats), 112u);
  for (uint32_t i = 0; i < 252; i++) {
    // Rows must stay dense and in order: inserting or removing one would shift the format number
    // of each row after it.
    EXPECT_EQ(g_asPixelFormatDescriptors[i].ePixFmt, i + 1);
  }
  for (size_t i = 1; i < std::size(g_asTextureFormats); i++) {
    // The strict comparison rules out duplicate formats as well as wrong order.
    EXPECT_LT(g_asTextureFormats[i - 1].ePixFmt, g_asTextureFormats[i].ePixFmt);
  }
  for (size_t i = 1; i < std::size(g_asPBEFormats); i++) {
    EXPECT_LT(g_asPBEFormats[i - 1].ePixFmt, g_asPBEFormats[i].ePixFmt);
  }
  for (const TEXTURE_FORMAT_ROW &r : g_asTextureFormats) {
    EXPECT_EQ(r.ui32PlaneCount, 1u);
    // Texture codes have to fit in seven bits.
    EXPECT_LT(r.asPlane[0].ui16Format, 128u);
  }
  for (const PBE_FORMAT_ROW &r : g_asPBEFormats) {
    EXPECT_EQ(r.ui32PlaneCount, 1u);
  }
}

// Rules that hold for every row, including those no driver format uses.
TEST(PixelFormatTables, EveryRowFollowsTheFieldRules) {
  // Checks each format against its neighbours in the other tables. The number ranges below are
  // written out here instead of being read from flags, so a wrong flag in a table shows up.
  for (VLT_PIXFMT e = 1; e <= 252; e++) {
    SCOPED_TRACE(e);
    PIXEL_FORMAT_DESCRIPTOR d;
    ASSERT_EQ(GetPixelFormatDescriptor(e, &d), 1);
    const PIXEL_FORMAT_PROPERTIES &p = g_asPixelFormatProperties[e];
    // Two separate ranges carry the block flag in their descriptors, but only the first one has it
    // in the properties, because the second lies inside the zeroed rows.
    const bool bBlock = (e >= 95 && e <= 133) || (e >= 213 && e <= 240);
    EXPECT_EQ((d.ui8Flags & PIXFMT_DESC_BLOCK) != 0, bBlock);
    EXPECT_LE(d.ui8ChannelCount, 4);
    if (e >= 196 && e <= 250) {
      // Formats 196 to 250 have a descriptor but no properties, so the property accessors give 0
      // for them. Row 0 serves as the zero pattern.
      EXPECT_EQ(std::memcmp(&p, &g_asPixelFormatProperties[0], sizeof p), 0) << "property row must be zero";
    } else {
      EXPECT_EQ(p.ui16BitsPerPixel, d.ui16BitsPerPixel);
      EXPECT_EQ(p.ui16BytesPerPixel, d.ui8BytesPerPixel);
      EXPECT_EQ((p.ui32Flags & PIXFMT_PROP_BLOCK) != 0, e >= 95 && e <= 133);
      EXPECT_EQ((p.ui32Flags & PIXFMT_PROP_SRGB) != 0, (d.ui8Flags & PIXFMT_DESC_SRGB) != 0);
      EXPECT_EQ((p.ui32Flags & PIXFMT_PROP_PACKED16) != 0, (d.ui8Flags & PIXFMT_DESC_PACKED16) != 0);
      EXPECT_EQ((p.ui32Flags & PIXFMT_PROP_PACKED_YUV) != 0, e >= 167 && e <= 172);
      // Twins point at each other.
      if (p.ui32SRGBTwin) {
        // Zero means no twin. Otherwise the link must lead back: 31 names 32 as its sRGB twin, and
        // 32 names 31 as its linear twin.
        EXPECT_EQ(g_asPixelFormatProperties[p.ui32SRGBTwin].ui32LinearTwin, e);
      }
      if (p.ui32LinearTwin) {
        EXPECT_EQ(g_asPixelFormatProperties[p.ui32LinearTwin].ui32SRGBTwin, e);
      }
      // A family's typeless head names a member of the family as its canonical format.
      EXPECT_NE(p.ui32Family, 0u);
      // The head of a family belongs to its own family, so following the link a second time
      // changes nothing. Format 31 has family 30, and 30 has family 30.
      EXPECT_EQ(g_asPixelFormatProperties[p.ui32Family].ui32Family, p.ui32Family);
      // Only a family head may name another format as canonical, and that format must belong to
      // the head's family. Format 30 names 31; an ordinary member names itself.
      if (p.ui32Canonical != e) {
        EXPECT_EQ(p.ui32Family, e);
        EXPECT_EQ(g_asPixelFormatProperties[p.ui32Canonical].ui32Family, e);
      }
    }
    for (uint32_t plane = 0; plane < 3; plane++) {
      // The OR is zero only if all three accessors return 0 for this plane.
      EXPECT_EQ(GetPixelFormatPlaneValue0(e, plane) | GetPixelFormatPlaneValue1(e, plane) |
                    GetPixelFormatPlaneValue2(e, plane), 0u);
    }
    // Formats without a texture row, such as 196, have nothing to compare and are passed over.
    if (const TEXTURE_FORMAT_ROW *t = FindTextureFormatRow(e)) {
      uint32_t ui32MaxWidth = 0;
      bool bNorm = false;
      for (uint32_t i = 0; i < d.ui8ChannelCount; i++) {
        ui32MaxWidth = std::max<uint32_t>(ui32MaxWidth, d.aui16ChannelWidth[i]);
        // One normalised channel is enough. Format 55 has D24n beside an integer S8i and still
        // needs the flag.
        bNorm |= d.aui8DataType[i] == PIXFMT_TYPE_NORMALISED;
      }
      const uint16_t f = t->asPlane[0].ui16Flags;
      EXPECT_EQ((f & TEXFMT_FLAG_NORMALISED) != 0, bNorm);
      EXPECT_EQ((f & TEXFMT_FLAG_SRGB) != 0, (d.ui8Flags & PIXFMT_DESC_SRGB) != 0);
      EXPECT_EQ((f & TEXFMT_FLAG_YUV) != 0, e >= 167 && e <= 177);
      // The widest channel decides: 24-bit depth makes format 55 not narrow although its stencil
      // has 8 bits. Block formats listed with width 0 count as narrow.
      EXPECT_EQ((f & TEXFMT_FLAG_NARROW) != 0, ui32MaxWidth <= 16);
      for (uint8_t s : t->asPlane[0].aui8Swizzle) EXPECT_LE(s, 5);
    }
    if (const PBE_FORMAT_ROW *r = PBERow(e)) {
      // Writable formats are a subset of the readable ones: a PBE row requires a texture row, and
      // neither block nor YUV formats may have one.
      EXPECT_FALSE(bBlock) << "block formats cannot be written";
      EXPECT_FALSE(e >= 167 && e <= 178) << "YUV formats cannot be written";
      EXPECT_NE(FindTextureFormatRow(e), nullptr);
      for (uint8_t s : r->asPlane[0].aui8Swizzle) EXPECT_LE(s, 5);
    }
  }
}

// Valid formats are 1 to 252. Zero and 0xFFFFFFFF matter because a row index of format minus one
// would wrap or overrun without a range check.
TEST(PixelFormatDescriptor, RangeAndNullOutput) {
  PIXEL_FORMAT_DESCRIPTOR d;
  EXPECT_EQ(GetPixelFormatDescriptor(0, &d), 0);
  EXPECT_EQ(GetPixelFormatDescriptor(253, &d), 0);
  EXPECT_EQ(GetPixelFormatDescriptor(0xFFFFFFFF, &d), 0);
  EXPECT_EQ(GetPixelFormatDescriptor(31, nullptr), 0);
  // The last valid format checks the upper bound from inside: it must reach the final row, with
  // channels R, G and B and a 6-bit G.
  ASSERT_EQ(GetPixelFormatDescriptor(252, &d), 1);
  EXPECT_EQ(d.ui8ChannelCount, 3);
  EXPECT_EQ(d.aui16ChannelCode[0], 0x82);
  EXPECT_EQ(d.aui16ChannelWidth[1], 6);
  EXPECT_EQ(d.aui16ChannelCode[2], 0x202);
}

// The values the OpenCL side relies on.
TEST(PixelFormatProperties, BytesPerPixelSamples) {
  EXPECT_EQ(GetPixelFormatBytesPerPixel(1), 16u);
  EXPECT_EQ(GetPixelFormatBytesPerPixel(24), 4u);
  EXPECT_EQ(GetPixelFormatBytesPerPixel(74), 1u);
  // Format 173 has 12 bits per pixel but reports 1 byte, so the byte count cannot be derived from
  // the bit count.
  EXPECT_EQ(GetPixelFormatBytesPerPixel(173), 1u);
  // Falls in the zeroed property rows, so the size reads as 0 even though a descriptor exists;
  // callers must not divide by it.
  EXPECT_EQ(GetPixelFormatBytesPerPixel(199), 0u);
  EXPECT_EQ(GetPixelFormatSharedExponentBits(83), 5u);
}

TEST(PixelFormatProperties, OutOfRangeReadsAsZero) {
  // 253 is the first index past the property table. The accessors must check the range themselves,
  // as they return plain values and have no way to report an error.
  for (VLT_PIXFMT e : {253u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(GetPixelFormatBitsPerPixel(e), 0u);
    EXPECT_EQ(GetPixelFormatAlphaBits(e), 0u);
    EXPECT_EQ(GetPixelFormatFamily(e), 0u);
    EXPECT_FALSE(IsPixelFormatInteger(e));
    EXPECT_FALSE(IsPixelFormatSRGB(e));
    uint16_t ui16;
    EXPECT_EQ(GetTextureFormat(e, &ui16), 0);
    PBE_FORMAT_WORDS w;
    EXPECT_EQ(GetPBEFormat(e, &w), 0);
  }
}

// Picks formats on both sides of each class boundary, such as 172 and 173 for packed YUV or 133
// and 134 for compressed.
TEST(PixelFormatProperties, ClassPredicates) {
  EXPECT_TRUE(IsPixelFormatPacked(39));
  EXPECT_TRUE(IsPixelFormatPacked(252));
  EXPECT_FALSE(IsPixelFormatPacked(31));
  EXPECT_TRUE(IsPixelFormatInteger(80));
  // An integer stencil beside normalised depth does not make the whole format an integer one,
  // while stencil alone in format 80 does.
  EXPECT_FALSE(IsPixelFormatInteger(55));
  EXPECT_TRUE(IsPixelFormatFloat(83));
  EXPECT_TRUE(IsPixelFormatYUVClass(173));
  EXPECT_TRUE(IsPixelFormatYUVClass(146));
  // The YUV class and packed YUV are separate answers: 167 is only packed and 173 is only in the
  // class, so a caller that wants both has to ask both.
  EXPECT_FALSE(IsPixelFormatYUVClass(167));
  EXPECT_TRUE(IsPixelFormatSRGB(92));
  EXPECT_TRUE(IsPixelFormatPackedYUV(167));
  EXPECT_TRUE(IsPixelFormatPackedYUV(172));
  EXPECT_FALSE(IsPixelFormatPackedYUV(173));
  EXPECT_TRUE(IsPixelFormatCompressed(95));
  EXPECT_TRUE(IsPixelFormatCompressed(133));
  // A block format by its descriptor, but its property row is zero and this predicate says no.
  EXPECT_FALSE(IsPixelFormatCompressed(213));
  EXPECT_FALSE(IsPixelFormatCompressed(134));
  EXPECT_EQ(IsBlockTwiddleSupported(), 0);
  EXPECT_EQ(GetBorderFormatCount(), 90u);
  EXPECT_EQ(GetPixelFormatSRGBTwin(31), 32u);
  EXPECT_EQ(GetPixelFormatLinearTwin(32), 31u);
  EXPECT_EQ(GetPixelFormatCanonical(30), 31u);
  EXPECT_EQ(GetPixelFormatFamily(31), 30u);
}

// The code follows from which channels are present, not from their widths: R alone gives 1, RG 3,
// RGB 4, RGBA 5 and depth with stencil 11. Three-channel Y, V, U in format 173 gives 4 like RGB.
// Out-of-range formats give 0.
TEST(PixelFormatPackCode, ByChannelCodes) {
  const struct { VLT_PIXFMT e; uint32_t code; } k[] = {
      {75, 1}, {31, 5}, {55, 11}, {80, 12}, {0, 0}, {253, 0}, {61, 3}, {158, 4}, {173, 4},
      {81, 7}, {134, 8}, {138, 9}, {148, 6}, {68, 10}, {146, 0}, {23, 2}, {196, 0}};
  for (const auto &c : k) {
    EXPECT_EQ(GetPixelFormatPackCode(c.e), c.code) << c.e;
  }
}

// The footprint holds the block height in the high byte and the width in the low byte: 0x408 for
// format 116 is 8 wide and 4 high, and 2 bits * 32 pixels make its 8 bytes. Formats from 213 on
// report 0 bits per pixel, so the block size must be taken from the byte count.
TEST(CompressedBlockInfo, Geometry) {
  const struct { VLT_PIXFMT e; int ok; uint16_t bpp, bytes, fp; } k[] = {
      {116, 1, 2, 8, 0x408},  {237, 1, 0, 16, 0xA0C}, {95, 1, 4, 8, 0x404},  {98, 1, 8, 16, 0x404},
      {117, 1, 4, 8, 0x404},  {126, 1, 8, 16, 0x404}, {131, 1, 4, 8, 0x404}, {133, 1, 8, 16, 0x404},
      {213, 1, 0, 16, 0x404}, {214, 1, 0, 16, 0x404}, {215, 1, 0, 16, 0x405}, {224, 1, 0, 16, 0x508},
      {240, 1, 0, 16, 0xC0C}, {94, 0, 0, 0, 0},       {134, 0, 0, 0, 0},      {241, 0, 0, 0, 0}};
  for (const auto &c : k) {
    COMPRESSED_BLOCK_INFO s{};
    EXPECT_EQ(GetCompressedBlockInfo(c.e, &s), c.ok) << c.e;
    // The outputs are compared only after success; nothing is required of the structure when the
    // call returns 0.
    if (c.ok) {
      EXPECT_EQ(s.ui16BitsPerPixel, c.bpp) << c.e;
      EXPECT_EQ(s.ui16BytesPerBlock, c.bytes) << c.e;
      EXPECT_EQ(s.ui16Footprint, c.fp) << c.e;
    }
  }
  EXPECT_EQ(GetCompressedBlockInfo(95, nullptr), 0);
  // The block table and the descriptors agree.
  for (VLT_PIXFMT e = 1; e <= 252; e++) {
    COMPRESSED_BLOCK_INFO s;
    PIXEL_FORMAT_DESCRIPTOR d;
    // The result can be ignored because the loop stays within 1 to 252, where the lookup succeeds.
    GetPixelFormatDescriptor(e, &d);
    if (GetCompressedBlockInfo(e, &s)) {
      EXPECT_EQ(s.ui16BitsPerPixel, d.ui16BitsPerPixel) << e;
      EXPECT_EQ(s.ui16BytesPerBlock, d.ui8BytesPerPixel) << e;
    } else {
      // The reverse direction: a descriptor with the block flag must have geometry too, otherwise
      // its size could not be computed.
      EXPECT_FALSE(d.ui8Flags & PIXFMT_DESC_BLOCK) << e;
    }
  }
}

TEST(TextureFormat, Lookups) {
  uint16_t ui16 = 0xFFFF;
  EXPECT_EQ(GetTextureFormat(176, &ui16), 1);
  EXPECT_TRUE(IsTextureFormatYUV(176));
  EXPECT_EQ(GetTextureFormat(196, &ui16), 0);
  EXPECT_EQ(GetTextureFormat(0, &ui16), 0);
  for (VLT_PIXFMT e = 213; e <= 240; e++) {
    // These block formats have a descriptor and block geometry but no texture row, so knowing the
    // geometry does not mean a format can be sampled.
    EXPECT_EQ(GetTextureFormat(e, &ui16), 0) << e;
  }
  // A null output is refused even for a format that has a row.
  EXPECT_EQ(GetTextureFormat(31, nullptr), 0);
  ASSERT_EQ(GetTextureFormat(31, &ui16), 1);
  EXPECT_EQ(ui16, 12);
  EXPECT_TRUE(IsTextureFormatNarrow(31));
  EXPECT_FALSE(IsTextureFormatNarrow(2));
  // The 24-bit depth channel exceeds the 16-bit limit.
  EXPECT_FALSE(IsTextureFormatNarrow(55));
  EXPECT_FALSE(IsTextureFormatYUV(31));
  // A format without a row must answer false instead of reading through a missing row.
  EXPECT_FALSE(IsTextureFormatYUV(196));
}

TEST(TextureFormat, ConcurrentFirstUseSeesFullIndex) {
  // Many threads race on the first lookup; every one must see every row.
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock.
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &found] {
      int n = 0;
      uint16_t ui16;
      // The lookup returns 1 or 0, so the sum is the number of rows this thread could see.
      for (VLT_PIXFMT e = 0; e <= 252; e++) n += GetTextureFormat(e, &ui16);
      found[t] = n;
    });
  }
  // The joins must come before the counts are read; they make the threads' writes visible here.
  for (auto &th : threads) th.join();
  // 157 is the full size of the texture table, so a thread that met a partly built index would
  // show a lower count.
  for (int n : found) EXPECT_EQ(n, 157);
}

// Checks how a table row is packed into four words: the pack code from bit 7 of word 0, four 3-bit
// swizzle selectors from bit 20 of word 1, zero in word 2 and the row's flags in word 3.
TEST(PBEFormat, Words) {
  PBE_FORMAT_WORDS w{};
  ASSERT_EQ(GetPBEFormat(39, &w), 1);  // pack 5, swizzle 3,0,1,2, normalised
  EXPECT_EQ(w.ui32PlaneCount, 1u);
  EXPECT_EQ(w.aui32Words[0][0], 5u << 7);
  // The selectors 3, 0, 1, 2 sit at bits 20, 23, 26 and 29, which gives 0x44300000.
  EXPECT_EQ(w.aui32Words[0][1], 3u << 20 | 0u << 23 | 1u << 26 | 2u << 29);
  EXPECT_EQ(w.aui32Words[0][2], 0u);
  EXPECT_EQ(w.aui32Words[0][3], 1u);
  ASSERT_EQ(GetPBEFormat(2, &w), 1);
  EXPECT_EQ(w.aui32Words[0][0], 13u << 7);
  // Format 2 has row flags 0x4, and they arrive unchanged in word 3.
  EXPECT_EQ(w.aui32Words[0][3], 4u);
  ASSERT_EQ(GetPBEFormat(81, &w), 1);  // swizzle 3,5,5,4: bit 31 of the 64-bit value stays low
  // The last selector, 4, sets bit 31 and the word is 0x96B00000. If that were widened as a signed
  // value, the ones would spill into word 2, which the next check catches.
  EXPECT_EQ(w.aui32Words[0][1], 3u << 20 | 5u << 23 | 5u << 26 | 4u << 29);
  EXPECT_EQ(w.aui32Words[0][2], 0u);
  // Block and YUV formats have no PBE row, so the call must fail for 124 and 173.
  EXPECT_EQ(GetPBEFormat(124, &w), 0);
  EXPECT_EQ(GetPBEFormat(173, &w), 0);
  EXPECT_EQ(GetPBEFormat(31, nullptr), 0);
  // Repeats the word 2 check for the whole table, so a new row with any last selector is covered
  // as well.
  for (const PBE_FORMAT_ROW &r : g_asPBEFormats) {
    ASSERT_EQ(GetPBEFormat(r.ePixFmt, &w), 1);
    EXPECT_EQ(w.aui32Words[0][2], 0u) << r.ePixFmt;
  }
}

// Formats 116-123 are named by their block layout: 2 bits per pixel in 8x4 blocks, 4 bits per
// pixel in 4x4 blocks.
TEST(PixelFormats, BlockFormatsAreNamedByTheirLayout) {
  EXPECT_EQ(VLT_PIXFMT_4BPP_4X4_BLOCK_RGB, 117u);
  // 4 bits * 16 pixels make the 8 bytes per block that the geometry test expects for format 117.
  EXPECT_EQ(GetPixelFormatBitsPerPixel(VLT_PIXFMT_4BPP_4X4_BLOCK_RGB), 4u);
  EXPECT_EQ(GetPixelFormatBitsPerPixel(static_cast<VLT_PIXFMT>(116)), 2u);
}

}  // namespace
