// Accessors over the constant pixel-format tables. Everything here is a pure read of the
// tables except the format-to-row indexes, which are built once per process under the
// C++ static-initialisation guarantee, so concurrent first callers all see a full index.
#include "hwcommon/pixfmt.h"

#include <array>

namespace {

// Row position by format for a table sorted by format; -1 where a format has no row.
template <typename ROW, size_t N>
std::array<int32_t, PIXFMT_PROPERTY_ROWS> BuildIndex(const ROW (&asRows)[N]) {
  std::array<int32_t, PIXFMT_PROPERTY_ROWS> ai32Index;
  ai32Index.fill(-1);
  for (size_t i = 0; i < N; i++) {
    // A row whose format lies past the index is left out, because writing it would run off the end
    // of the array. If two rows carry the same format, the later one wins.
    if (asRows[i].ePixFmt < PIXFMT_PROPERTY_ROWS) {
      ai32Index[asRows[i].ePixFmt] = static_cast<int32_t>(i);
    }
  }
  return ai32Index;
}

// The row of a format in a table sorted by format, or null; each table's index is built on the
// first call.
template <const auto &asRows>
auto FindRow(VLT_PIXFMT ePixFmt) -> decltype(&asRows[0]) {
  // The static belongs to one instantiation, so each table passed as asRows gets an index of its
  // own.
  static const std::array<int32_t, PIXFMT_PROPERTY_ROWS> sIndex = BuildIndex(asRows);
  // The bound has to be tested before sIndex is read, since the index holds exactly
  // PIXFMT_PROPERTY_ROWS entries. A format past the end and a format without a row both come back
  // as null.
  if (ePixFmt >= PIXFMT_PROPERTY_ROWS) {
    return nullptr;
  }
  const int32_t i32Row = sIndex[ePixFmt];
  return i32Row < 0 ? nullptr : &asRows[i32Row];
}

// Out-of-range formats read as the all-zero row 0.
const PIXEL_FORMAT_PROPERTIES &Props(VLT_PIXFMT ePixFmt) {
  // The returned reference is valid for every input, which is why the getters below read fields
  // without a check. A zero from them can mean either an unknown format or a property that is
  // really zero.
  return g_asPixelFormatProperties[ePixFmt < PIXFMT_PROPERTY_ROWS ? ePixFmt : 0];
}

const PBE_FORMAT_ROW *FindPBEFormatRow(VLT_PIXFMT ePixFmt) {
  return FindRow<g_asPBEFormats>(ePixFmt);
}

}  // namespace

int GetPixelFormatDescriptor(VLT_PIXFMT ePixFmt, PIXEL_FORMAT_DESCRIPTOR *psDesc) {
  // Format 0 must be refused as well as formats above the maximum, because the row is ePixFmt - 1
  // and would wrap. On failure *psDesc is left as the caller had it.
  if (psDesc == nullptr || ePixFmt == 0 || ePixFmt > VLT_PIXFMT_MAX) {
    return 0;
  }
  // Row n-1 holds format n; the table test pins that layout.
  *psDesc = g_asPixelFormatDescriptors[ePixFmt - 1].sDesc;
  return 1;
}

uint32_t GetPixelFormatBitsPerPixel(VLT_PIXFMT e) { return Props(e).ui16BitsPerPixel; }
uint32_t GetPixelFormatBytesPerPixel(VLT_PIXFMT e) { return Props(e).ui16BytesPerPixel; }
uint32_t GetPixelFormatRedBits(VLT_PIXFMT e) { return Props(e).ui8RedBits; }
uint32_t GetPixelFormatGreenBits(VLT_PIXFMT e) { return Props(e).ui8GreenBits; }
uint32_t GetPixelFormatBlueBits(VLT_PIXFMT e) { return Props(e).ui8BlueBits; }
uint32_t GetPixelFormatAlphaBits(VLT_PIXFMT e) { return Props(e).ui8AlphaBits; }
uint32_t GetPixelFormatSharedExponentBits(VLT_PIXFMT e) { return Props(e).ui8SharedExponentBits; }
uint32_t GetPixelFormatStencilBits(VLT_PIXFMT e) { return Props(e).ui8StencilBits; }
uint32_t GetPixelFormatDepthBits(VLT_PIXFMT e) { return Props(e).ui8DepthBits; }
uint32_t GetPixelFormatLuminanceBits(VLT_PIXFMT e) { return Props(e).ui8LuminanceBits; }
uint32_t GetPixelFormatIntensityBits(VLT_PIXFMT e) { return Props(e).ui8IntensityBits; }
// This getter and the three after it return another format number, and an out-of-range input gives
// the value held in row 0.
VLT_PIXFMT GetPixelFormatFamily(VLT_PIXFMT e) { return Props(e).ui32Family; }
VLT_PIXFMT GetPixelFormatCanonical(VLT_PIXFMT e) { return Props(e).ui32Canonical; }
VLT_PIXFMT GetPixelFormatSRGBTwin(VLT_PIXFMT e) { return Props(e).ui32SRGBTwin; }
VLT_PIXFMT GetPixelFormatLinearTwin(VLT_PIXFMT e) { return Props(e).ui32LinearTwin; }

uint32_t GetPixelFormatPlaneValue0(VLT_PIXFMT e, uint32_t ui32Plane) {
  // The per-plane arrays are read for planes 0 to 2 only; a larger plane number gives 0 instead of
  // reading past the array.
  return ui32Plane < 3 ? Props(e).aui16PlaneValue0[ui32Plane] : 0;
}
uint32_t GetPixelFormatPlaneValue1(VLT_PIXFMT e, uint32_t ui32Plane) {
  return ui32Plane < 3 ? Props(e).aui16PlaneValue1[ui32Plane] : 0;
}
uint32_t GetPixelFormatPlaneValue2(VLT_PIXFMT e, uint32_t ui32Plane) {
  return ui32Plane < 3 ? Props(e).aui16PlaneValue2[ui32Plane] : 0;
}

bool IsPixelFormatPacked(VLT_PIXFMT e) { return (Props(e).ui32Flags & PIXFMT_PROP_PACKED16) != 0; }
bool IsPixelFormatInteger(VLT_PIXFMT e) { return (Props(e).ui32Flags & PIXFMT_PROP_INTEGER) != 0; }
bool IsPixelFormatFloat(VLT_PIXFMT e) { return (Props(e).ui32Flags & PIXFMT_PROP_FLOAT) != 0; }
bool IsPixelFormatYUVClass(VLT_PIXFMT e) { return (Props(e).ui32Flags & PIXFMT_PROP_YUV_CLASS) != 0; }
bool IsPixelFormatSRGB(VLT_PIXFMT e) { return (Props(e).ui32Flags & PIXFMT_PROP_SRGB) != 0; }
// Decided by number alone, both ends included, so the formats 167 to 172 must stay contiguous if
// the numbering changes.
bool IsPixelFormatPackedYUV(VLT_PIXFMT e) { return e >= 167 && e <= 172; }
// ASTC (213-240) is block compressed too, but callers mean the 95-133 block.
bool IsPixelFormatCompressed(VLT_PIXFMT e) { return e >= 95 && e <= 133; }
int IsBlockTwiddleSupported() { return 0; }

// Gives the bit rate, block size in bytes and block footprint of a compressed format. It returns 0
// and leaves *psInfo untouched for a null pointer or a format outside both ranges.
int GetCompressedBlockInfo(VLT_PIXFMT e, COMPRESSED_BLOCK_INFO *psInfo) {
  if (psInfo == nullptr) {
    return 0;
  }
  // Each entry holds the block height in the high byte and the width in the low byte, so 0x50A is
  // a block 10 wide and 5 high.
  static constexpr uint16_t kAstcFootprints[14] = {
      0x404, 0x405, 0x505, 0x506, 0x606, 0x508, 0x608,
      0x808, 0x50A, 0x60A, 0x80A, 0xA0A, 0xA0C, 0xC0C};
  // The 28 ASTC formats share 14 footprints in consecutive pairs: 213 and 214 give entry 0, and
  // 240 gives 27 / 2 = 13, the last entry. The rate is stored as 0 because a fixed 16-byte block
  // has a different rate for each footprint size.
  if (e >= 213 && e <= 240) {
    *psInfo = {0, 16, kAstcFootprints[(e - 213) / 2]};
    return 1;
  }
  if (e < 95 || e > 133) {
    return 0;
  }
  // These four use blocks 8 wide and 4 high: 8 bytes over 32 texels is 2 bits per texel.
  if (e == 116 || e == 118 || e == 120 || e == 122) {
    *psInfo = {2, 8, 0x408};
    return 1;
  }
  // Formats listed here take 8 bytes per 4 by 4 block, which is 4 bits per texel. The rest of 95
  // to 133 falls through to 16 bytes, or 8 bits, so a new format added to the range must be listed
  // here if its block is small.
  const bool bSmall = (e >= 95 && e <= 97) || (e >= 104 && e <= 106) || e == 117 || e == 119 ||
                      e == 121 || (e >= 123 && e <= 125) || (e >= 128 && e <= 131);
  *psInfo = bSmall ? COMPRESSED_BLOCK_INFO{4, 8, 0x404} : COMPRESSED_BLOCK_INFO{8, 16, 0x404};
  return 1;
}

// Merges the codes of the format's channels into one bit set and looks that set up. An unknown
// format, one with no channels, or a set that is not listed gives 0.
uint32_t GetPixelFormatPackCode(VLT_PIXFMT e) {
  PIXEL_FORMAT_DESCRIPTOR sDesc;
  // The descriptor call has to come first in the condition, because sDesc is uninitialised until
  // it succeeds.
  if (!GetPixelFormatDescriptor(e, &sDesc) || sDesc.ui8ChannelCount == 0) {
    return 0;
  }
  uint32_t ui32Codes = 0;
  for (uint32_t i = 0; i < sDesc.ui8ChannelCount && i < 4; i++) {
    ui32Codes |= sDesc.aui16ChannelCode[i];
  }
  // The mask keeps bits 2 to 12, and the match is on the whole set. Channels coded 0x80 and 0x100
  // merge to 0x180 and give 3, while one further bit inside the mask would select another case or
  // the default.
  switch (ui32Codes & 0x1FFC) {
    case 0x80: return 1;
    case 0x100: return 2;
    case 0x180: return 3;
    case 0x380:
    case 0x1C00: return 4;
    case 0x384: return 5;
    case 0x10: return 6;
    case 0x4: return 7;
    case 0x8: return 8;
    case 0xC: return 9;
    case 0x20: return 10;
    case 0x48:
    case 0x60: return 11;
    case 0x40: return 12;
    default: return 0;
  }
}

uint32_t GetBorderFormatCount() { return 90; }

const TEXTURE_FORMAT_ROW *FindTextureFormatRow(VLT_PIXFMT ePixFmt) {
  return FindRow<g_asTextureFormats>(ePixFmt);
}

// Reports the format of plane 0 only; the other planes of a multi-plane row need
// FindTextureFormatRow. Nothing is written on failure.
int GetTextureFormat(VLT_PIXFMT ePixFmt, uint16_t *pui16Format) {
  const TEXTURE_FORMAT_ROW *psRow = FindTextureFormatRow(ePixFmt);
  if (psRow == nullptr || pui16Format == nullptr) {
    return 0;
  }
  *pui16Format = psRow->asPlane[0].ui16Format;
  return 1;
}

bool IsTextureFormatYUV(VLT_PIXFMT ePixFmt) {
  const TEXTURE_FORMAT_ROW *psRow = FindTextureFormatRow(ePixFmt);
  return psRow != nullptr && (psRow->asPlane[0].ui16Flags & TEXFMT_FLAG_YUV) != 0;
}

bool IsTextureFormatNarrow(VLT_PIXFMT ePixFmt) {
  const TEXTURE_FORMAT_ROW *psRow = FindTextureFormatRow(ePixFmt);
  return psRow != nullptr && (psRow->asPlane[0].ui16Flags & TEXFMT_FLAG_NARROW) != 0;
}

// Packs each plane's table entry into four words that PackPBEStateWords later ORs into its own.
// Words of planes beyond the row's count keep whatever the caller had in them.
int GetPBEFormat(VLT_PIXFMT ePixFmt, PBE_FORMAT_WORDS *psWords) {
  const PBE_FORMAT_ROW *psRow = FindPBEFormatRow(ePixFmt);
  if (psRow == nullptr || psWords == nullptr) {
    return 0;
  }
  psWords->ui32PlaneCount = psRow->ui32PlaneCount;
  for (uint32_t p = 0; p < psRow->ui32PlaneCount && p < PIXFMT_MAX_PLANES; p++) {
    const PBE_FORMAT_PLANE &sPlane = psRow->asPlane[p];
    // The sum is built in 64 bits because the last code starts at bit 29. Codes up to 7 stay in
    // the low word, but an 8 there would be 1 << 32 and land in word 2.
    const uint64_t ui64Swizzle = uint64_t(sPlane.aui8Swizzle[0]) << 20 |
                                 uint64_t(sPlane.aui8Swizzle[1]) << 23 |
                                 uint64_t(sPlane.aui8Swizzle[2]) << 26 |
                                 uint64_t(sPlane.aui8Swizzle[3]) << 29;
    psWords->aui32Words[p][0] = uint32_t(sPlane.ui16PackFormat) << 7;
    psWords->aui32Words[p][1] = static_cast<uint32_t>(ui64Swizzle);
    psWords->aui32Words[p][2] = static_cast<uint32_t>(ui64Swizzle >> 32);
    // Only the low three flag bits go out, so a flag that PackPBEStateWords needs to see must lie
    // within them.
    psWords->aui32Words[p][3] = sPlane.ui16Flags & 0x7;
  }
  return 1;
}
