// Hardware pixel formats: the descriptor, property, compressed-block, texture-format and
// pixel-back-end tables, and the pure accessors both GPU drivers use to read them.
// Depends on nothing but the C++ standard library. The only mutable object is the
// texture-format index, built once per process on first use (thread-safe).
#ifndef HWCOMMON_PIXFMT_H
#define HWCOMMON_PIXFMT_H

#include <cstddef>
#include <cstdint>

typedef uint32_t VLT_PIXFMT;

// Named formats; the rest of 1..252 are reached by number.
enum : VLT_PIXFMT {
  VLT_PIXFMT_UNKNOWN = 0,
  VLT_PIXFMT_R32G32B32A32_FLOAT = 2,
  VLT_PIXFMT_D32_FLOAT_S8X24_UINT = 21,
  VLT_PIXFMT_R8G8B8A8_UNORM = 31,
  VLT_PIXFMT_R8G8B8A8_UNORM_SRGB = 32,
  VLT_PIXFMT_D32_FLOAT = 50,
  VLT_PIXFMT_D24_UNORM_S8_UINT = 55,
  VLT_PIXFMT_D16_UNORM = 68,
  VLT_PIXFMT_R8_UNORM = 75,
  VLT_PIXFMT_S8_UINT = 80,
  VLT_PIXFMT_A8_UNORM = 81,
  VLT_PIXFMT_B8G8R8A8_UNORM = 87,
  VLT_PIXFMT_4BPP_4X4_BLOCK_RGB = 117,
  VLT_PIXFMT_ETC2_R8G8B8_UNORM = 124,
  VLT_PIXFMT_YUV_420_2PLANE = 173,
  VLT_PIXFMT_YUV_420_3PLANE = 177,
  VLT_PIXFMT_EMPTY = 196,
  VLT_PIXFMT_ASTC_4X4 = 213,
  VLT_PIXFMT_ASTC_12X12_SRGB = 240,
  VLT_PIXFMT_B10G10R10A2_UINT = 251,
  VLT_PIXFMT_R5G6B5_UNORM = 252,
};

constexpr VLT_PIXFMT VLT_PIXFMT_MAX = 252;      // highest defined format
constexpr uint32_t PIXFMT_MAX_PLANES = 1;        // every texture and PBE row has one plane

// Descriptor flags.
constexpr uint8_t PIXFMT_DESC_DEPTH_STENCIL = 0x01;
constexpr uint8_t PIXFMT_DESC_PACKED16 = 0x02;
constexpr uint8_t PIXFMT_DESC_SRGB = 0x40;
constexpr uint8_t PIXFMT_DESC_BLOCK = 0x80;

// Channel data types.
enum : uint8_t {
  PIXFMT_TYPE_TYPELESS = 0,
  PIXFMT_TYPE_INTEGER = 1,
  PIXFMT_TYPE_NORMALISED = 2,
  PIXFMT_TYPE_FLOAT = 3,
  PIXFMT_TYPE_EXTENDED_RANGE = 4,
  PIXFMT_TYPE_SHARED_MANTISSA = 5,
  PIXFMT_TYPE_SHARED_EXPONENT = 6,
  PIXFMT_TYPE_T7 = 7,
};

// Channel codes (storage order, least significant bits first).
enum : uint16_t {
  PIXFMT_CH_SIGNED = 0x1,
  PIXFMT_CH_COLOUR = 0x2,
  PIXFMT_CH_ALPHA = 0x4,
  PIXFMT_CH_LUMINANCE = 0x8,
  PIXFMT_CH_INTENSITY = 0x10,
  PIXFMT_CH_DEPTH = 0x20,
  PIXFMT_CH_STENCIL = 0x40,
  PIXFMT_CH_RED = 0x80,
  PIXFMT_CH_GREEN = 0x100,
  PIXFMT_CH_BLUE = 0x200,
  PIXFMT_CH_Y = 0x400,
  PIXFMT_CH_U = 0x800,
  PIXFMT_CH_V = 0x1000,
};

struct PIXEL_FORMAT_DESCRIPTOR {
  uint16_t ui16BitsPerPixel;  // per texel for block formats, 0 for ASTC
  uint8_t ui8BytesPerPixel;   // per block for block formats
  uint8_t ui8PlaneCount;
  uint8_t ui8ChannelCount;
  uint8_t ui8Flags;
  uint8_t aui8DataType[4];
  uint16_t aui16ChannelCode[4];
  uint16_t aui16ChannelWidth[4];
};

struct PIXEL_FORMAT_DESCRIPTOR_ROW {
  uint32_t ePixFmt;
  PIXEL_FORMAT_DESCRIPTOR sDesc;
};

// Property flags.
constexpr uint32_t PIXFMT_PROP_PACKED16 = 0x02;
constexpr uint32_t PIXFMT_PROP_PACKED_YUV = 0x04;
constexpr uint32_t PIXFMT_PROP_INTEGER = 0x08;
constexpr uint32_t PIXFMT_PROP_FLOAT = 0x10;
constexpr uint32_t PIXFMT_PROP_YUV_CLASS = 0x20;
constexpr uint32_t PIXFMT_PROP_SRGB = 0x40;
constexpr uint32_t PIXFMT_PROP_BLOCK = 0x80;

struct PIXEL_FORMAT_PROPERTIES {
  uint32_t ui32Flags;
  uint16_t ui16BitsPerPixel;
  uint16_t ui16BytesPerPixel;
  uint8_t ui8RedBits;
  uint8_t ui8GreenBits;
  uint8_t ui8BlueBits;
  uint8_t ui8AlphaBits;
  uint8_t ui8SharedExponentBits;
  uint8_t ui8StencilBits;
  uint8_t ui8DepthBits;
  uint8_t ui8LuminanceBits;
  uint8_t ui8IntensityBits;
  uint8_t aui8Reserved[3];
  uint32_t ui32Family;
  uint32_t ui32Canonical;
  uint32_t ui32SRGBTwin;
  uint32_t ui32LinearTwin;
  uint16_t aui16PlaneValue0[3];
  uint16_t aui16PlaneValue1[3];
  uint16_t aui16PlaneValue2[3];
};

struct COMPRESSED_BLOCK_INFO {
  uint16_t ui16BitsPerPixel;   // 0 for ASTC
  uint16_t ui16BytesPerBlock;
  uint16_t ui16Footprint;      // width | height << 8
};

// Texture flags.
constexpr uint16_t TEXFMT_FLAG_NORMALISED = 0x1;
constexpr uint16_t TEXFMT_FLAG_SRGB = 0x2;
constexpr uint16_t TEXFMT_FLAG_YUV = 0x4;
constexpr uint16_t TEXFMT_FLAG_NARROW = 0x8;

// Swizzle selectors beyond the stored channel indices 0-3.
constexpr uint8_t PIXFMT_SWIZZLE_ONE = 4;
constexpr uint8_t PIXFMT_SWIZZLE_ZERO = 5;

struct TEXTURE_FORMAT_PLANE {
  uint16_t ui16Format;  // 7-bit texture format code
  uint16_t ui16Flags;
  uint8_t aui8Swizzle[4];
};

struct TEXTURE_FORMAT_ROW {
  uint32_t ePixFmt;
  uint32_t ui32PlaneCount;
  TEXTURE_FORMAT_PLANE asPlane[PIXFMT_MAX_PLANES];
};

// PBE flags.
constexpr uint16_t PBEFMT_FLAG_NORMALISED = 0x1;
constexpr uint16_t PBEFMT_FLAG_SRGB = 0x2;
constexpr uint16_t PBEFMT_FLAG_32BIT = 0x4;

struct PBE_FORMAT_PLANE {
  uint16_t ui16PackFormat;
  uint16_t ui16Flags;
  uint8_t aui8Swizzle[4];
};

struct PBE_FORMAT_ROW {
  uint32_t ePixFmt;
  uint32_t ui32PlaneCount;
  PBE_FORMAT_PLANE asPlane[PIXFMT_MAX_PLANES];
};

// What GetPBEFormat hands out: per plane, word 0 = pack format << 7, words 1 and 2 the
// swizzle as one 64-bit value (low, high), word 3 the PBE flags.
struct PBE_FORMAT_WORDS {
  uint32_t ui32PlaneCount;
  uint32_t aui32Words[PIXFMT_MAX_PLANES][4];
};

// The constant tables themselves (defined in pixfmt_tables.cpp).
constexpr size_t PIXFMT_DESCRIPTOR_ROWS = 252;
constexpr size_t PIXFMT_PROPERTY_ROWS = 253;
constexpr size_t PIXFMT_TEXTURE_ROWS = 157;
constexpr size_t PIXFMT_PBE_ROWS = 112;
extern const PIXEL_FORMAT_DESCRIPTOR_ROW g_asPixelFormatDescriptors[PIXFMT_DESCRIPTOR_ROWS];
extern const PIXEL_FORMAT_PROPERTIES g_asPixelFormatProperties[PIXFMT_PROPERTY_ROWS];
extern const TEXTURE_FORMAT_ROW g_asTextureFormats[PIXFMT_TEXTURE_ROWS];
extern const PBE_FORMAT_ROW g_asPBEFormats[PIXFMT_PBE_ROWS];

// Descriptor and properties. The property accessors answer 0 (false) for a format outside
// 0..252 instead of reading past the table.
int GetPixelFormatDescriptor(VLT_PIXFMT ePixFmt, PIXEL_FORMAT_DESCRIPTOR *psDesc);
uint32_t GetPixelFormatBitsPerPixel(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatBytesPerPixel(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatRedBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatGreenBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatBlueBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatAlphaBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatSharedExponentBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatStencilBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatDepthBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatLuminanceBits(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatIntensityBits(VLT_PIXFMT ePixFmt);
VLT_PIXFMT GetPixelFormatFamily(VLT_PIXFMT ePixFmt);
VLT_PIXFMT GetPixelFormatCanonical(VLT_PIXFMT ePixFmt);
VLT_PIXFMT GetPixelFormatSRGBTwin(VLT_PIXFMT ePixFmt);
VLT_PIXFMT GetPixelFormatLinearTwin(VLT_PIXFMT ePixFmt);
uint32_t GetPixelFormatPlaneValue0(VLT_PIXFMT ePixFmt, uint32_t ui32Plane);
uint32_t GetPixelFormatPlaneValue1(VLT_PIXFMT ePixFmt, uint32_t ui32Plane);
uint32_t GetPixelFormatPlaneValue2(VLT_PIXFMT ePixFmt, uint32_t ui32Plane);
bool IsPixelFormatPacked(VLT_PIXFMT ePixFmt);
bool IsPixelFormatInteger(VLT_PIXFMT ePixFmt);
bool IsPixelFormatFloat(VLT_PIXFMT ePixFmt);
bool IsPixelFormatYUVClass(VLT_PIXFMT ePixFmt);
bool IsPixelFormatSRGB(VLT_PIXFMT ePixFmt);
bool IsPixelFormatPackedYUV(VLT_PIXFMT ePixFmt);
bool IsPixelFormatCompressed(VLT_PIXFMT ePixFmt);
int IsBlockTwiddleSupported();
int GetCompressedBlockInfo(VLT_PIXFMT ePixFmt, COMPRESSED_BLOCK_INFO *psInfo);
uint32_t GetPixelFormatPackCode(VLT_PIXFMT ePixFmt);
uint32_t GetBorderFormatCount();

// Texture and PBE tables.
int GetTextureFormat(VLT_PIXFMT ePixFmt, uint16_t *pui16Format);
bool IsTextureFormatYUV(VLT_PIXFMT ePixFmt);
bool IsTextureFormatNarrow(VLT_PIXFMT ePixFmt);
// The texture row of a format, or null; used by the state-word packer.
const TEXTURE_FORMAT_ROW *FindTextureFormatRow(VLT_PIXFMT ePixFmt);
int GetPBEFormat(VLT_PIXFMT ePixFmt, PBE_FORMAT_WORDS *psWords);

#endif  // HWCOMMON_PIXFMT_H
