// Texture (TAG) and pixel-back-end state words. Reads the pixel-format tables and the
// compression alignment rule; keeps no state. Every field position is declared once below.
#include "hwcommon/tagstate.h"

#include "hwcommon/hwfield.h"
#include "hwcommon/sizing.h"

namespace {

// TAG word 0.
constexpr HW_FIELD kTag0Kind{0, 3};
constexpr HW_FIELD kTag0Gamma{3, 2};
constexpr HW_FIELD kTag0SwizzleA{5, 3};
constexpr HW_FIELD kTag0SwizzleB{8, 3};
constexpr HW_FIELD kTag0SwizzleG{11, 3};
constexpr HW_FIELD kTag0SwizzleR{14, 3};
// Holds the low five bits of the format; the remaining bits go to the bottom of word 1. Format
// 0x25 is stored as 5 here and 1 there.
constexpr HW_FIELD kTag0FormatLow{27, 5};
// TAG word 1.
constexpr HW_FIELD kTag1FormatHigh{0, 2};
// Width and height are stored minus one, so 14 bits cover sizes 1 to 16384.
constexpr HW_FIELD kTag1Width{2, 14};
constexpr HW_FIELD kTag1Height{16, 14};
constexpr HW_FIELD kTag1Samples{30, 2};
// TAG words 2 and 3 as one 64-bit value.
constexpr HW_FIELD kTagWLevels{0, 4};
constexpr HW_FIELD kTagWDepth{4, 11};
// The stride reuses the bits that hold level count and depth in the other kinds, so a word must
// carry one set or the other.
constexpr HW_FIELD kTagWStride{0, 15};
constexpr HW_FIELD kTagWMipmapped{15, 1};
// The address spans bits 16 to 53 and crosses into word 3, which is why words 2 and 3 are built as
// one value.
constexpr HW_FIELD kTagWAddress{16, 38};
constexpr HW_FIELD kTagWYUVAddress{0, 38};
// TAG word 3 on its own.
constexpr HW_FIELD kTag3YUVStride{6, 14};
// What these four bits mean depends on the kind: the base level, the level count for strided
// textures, or the YUV mode.
constexpr HW_FIELD kTag3Top{28, 4};
constexpr uint32_t kTag3Bit24 = 1u << 24;
constexpr uint32_t kTag3Bit26 = 1u << 26;
constexpr uint32_t kTag3NoAlphaFirst = 1u << 27;

enum TAG_KIND : uint32_t {
  TAG_KIND_1D = 0,
  TAG_KIND_2D = 1,
  TAG_KIND_3D = 2,
  TAG_KIND_CUBE = 3,
  TAG_KIND_STRIDED = 4,
  TAG_KIND_YUV = 4,
  TAG_KIND_LAYOUT4 = 5,
};

// Kept apart from TAG_KIND because strided and YUV textures share code 4 there but lay out words 2
// and 3 differently.
enum class Kind { Plain, Cube, Strided, YUV, Layout4 };

// These bits sit in word 3 above the address, which ends at bit 21, and keep clear of bits 24, 26
// and 27, which are set separately. Modes not listed add nothing.
uint32_t PlainCompressionBits(uint32_t ui32Mode) {
  switch (ui32Mode) {
    case 1: return 0x800000;
    case 2: return 0x2800000;
    case 4: return 0xC00000;
    case 5: return 0x2C00000;
    default: return 0;
  }
}

uint32_t YUVCompressionBits(uint32_t ui32Mode) {
  switch (ui32Mode) {
    case 1: return 0x200000;
    case 2: return 0x8200000;
    case 4: return 0x600000;
    case 5: return 0x8600000;
    default: return 0;
  }
}

uint32_t SamplingBits(uint8_t ui8Code, uint32_t ui32Unit) {
  // Codes 2, 3 and 4 become 1, 2 and 3 in the field whose lowest bit is ui32Unit; any other code
  // leaves it zero.
  return (ui8Code >= 2 && ui8Code <= 4) ? (ui8Code - 1u) * ui32Unit : 0;
}

uint32_t GammaBits(const PIXEL_FORMAT_DESCRIPTOR &sDesc) {
  // The second channel is examined only when there are exactly two, and a pair without alpha there
  // takes gamma value 3.
  const bool bTwoNoAlpha = sDesc.ui8ChannelCount == 2 && (sDesc.aui16ChannelCode[1] & PIXFMT_CH_ALPHA) == 0;
  return static_cast<uint32_t>(kTag0Gamma.Pack(bTwoNoAlpha ? 3 : 1));
}

uint32_t SwizzleBits(const TEXTURE_FORMAT_PLANE &sPlane) {
  // The table lists the swizzle in R, G, B, A order, while the word holds R in the highest of the
  // four fields and A in the lowest.
  return static_cast<uint32_t>(kTag0SwizzleR.Pack(sPlane.aui8Swizzle[0]) | kTag0SwizzleG.Pack(sPlane.aui8Swizzle[1]) |
                               kTag0SwizzleB.Pack(sPlane.aui8Swizzle[2]) | kTag0SwizzleA.Pack(sPlane.aui8Swizzle[3]));
}

// Bit length minus one: the index of the highest set bit, 0 for both 0 and 1.
uint32_t FloorLog2(uint32_t x) {
  uint32_t n = 0;
  while (x > 1) {
    x >>= 1;
    n++;
  }
  return n;
}

}  // namespace

// Checks the request, settles one kind for the whole texture, then builds four words per plane.
// The output is cleared first and the checks precede any plane being written, so a refusal after
// the null test leaves zeroed words and a plane count of 0.
int GetTAGState(const TAG_STATE_DESC *psDesc, TAG_STATE_WORDS *psWords) {
  if (psDesc == nullptr || psWords == nullptr) {
    return 0;
  }
  *psWords = TAG_STATE_WORDS{};
  PIXEL_FORMAT_DESCRIPTOR sDesc;
  const TEXTURE_FORMAT_ROW *psRow = FindTextureFormatRow(psDesc->ePixFmt);
  // Both tables must know the format: the descriptor supplies the channels, the texture row
  // supplies the plane formats and swizzles.
  if (!GetPixelFormatDescriptor(psDesc->ePixFmt, &sDesc) || psRow == nullptr) {
    return 0;
  }
  // Limits the loops below to the size of the plane arrays.
  const uint32_t ui32Planes = psRow->ui32PlaneCount < PIXFMT_MAX_PLANES ? psRow->ui32PlaneCount : PIXFMT_MAX_PLANES;

  // Without an address only the format-dependent parts are filled in: format, swizzle, gamma and
  // flags. Layout, sample count and size are not checked on this path.
  if (psDesc->ui64DevAddr == 0) {
    psWords->ui32PlaneCount = ui32Planes;
    for (uint32_t p = 0; p < ui32Planes; p++) {
      const TEXTURE_FORMAT_PLANE &sPlane = psRow->asPlane[p];
      // The shift drops format bits above the low five; they are stored in word 1 instead.
      uint32_t ui32W0 = uint32_t(sPlane.ui16Format) << 27 | SwizzleBits(sPlane);
      if (sPlane.ui16Flags & TEXFMT_FLAG_SRGB) {
        ui32W0 |= GammaBits(sDesc);
      }
      psWords->asPlane[p].aui32Word[0] = ui32W0;
      psWords->asPlane[p].aui32Word[1] = sPlane.ui16Format >> 5;
      psWords->asPlane[p].ui16Extra = sPlane.ui16Flags;
    }
    return 1;
  }

  Kind eKind;
  // The order of these tests decides the result. The cube flag wins over the layout, and the
  // fourth layout wins over a YUV format.
  if (psDesc->ui32Flags & TAG_FLAG_CUBE) {
    eKind = Kind::Cube;
  } else if (psDesc->ui32MemLayout == HW_MEMLAYOUT_KIND4) {
    eKind = Kind::Layout4;
  } else if (psRow->asPlane[0].ui16Flags & TEXFMT_FLAG_YUV) {
    // A YUV format in the twiddled layout is refused, as the YUV words describe the surface by a
    // stride.
    if (psDesc->ui32MemLayout == HW_MEMLAYOUT_TWIDDLED) {
      return 0;
    }
    eKind = Kind::YUV;
  } else if (psDesc->ui32MemLayout == HW_MEMLAYOUT_TWIDDLED || psDesc->ui32MemLayout == HW_MEMLAYOUT_TWIDDLED_3D) {
    eKind = Kind::Plain;
  } else {
    // A linear texture with at most one row has no use for a stride and is described as plain.
    eKind = psDesc->ui32Height > 1 ? Kind::Strided : Kind::Plain;
  }

  uint32_t ui32SampleCode;
  // Stores the base-two logarithm of the sample count. Zero and other counts are refused, so
  // callers must pass 1 for a texture without multisampling.
  switch (psDesc->ui32Samples) {
    case 1: ui32SampleCode = 0; break;
    case 2: ui32SampleCode = 1; break;
    case 4: ui32SampleCode = 2; break;
    case 8: ui32SampleCode = 3; break;
    default: return 0;
  }
  // The strided words have no place for a base level, because the level count takes the top bits
  // of word 3.
  if (eKind == Kind::Strided && psDesc->ui32BaseLevel != 0) {
    return 0;
  }

  const uint32_t ui32Flags = psDesc->ui32Flags;
  const bool bMipmapped = psDesc->ui32TotalLevels >= 2;
  // The hardware address counts units of four bytes, so the low two bits of the device address are
  // lost.
  const uint64_t ui64Addr = psDesc->ui64DevAddr >> 2;
  const bool bNoAlphaFirst = (sDesc.aui16ChannelCode[0] & PIXFMT_CH_ALPHA) == 0;

  psWords->ui32PlaneCount = ui32Planes;
  // Format, swizzle, gamma and flags vary by plane; everything else comes from psDesc and is the
  // same in each plane's words.
  for (uint32_t p = 0; p < ui32Planes; p++) {
    const TEXTURE_FORMAT_PLANE &sPlane = psRow->asPlane[p];
    uint32_t ui32KindCode;
    switch (eKind) {
      case Kind::Plain:
        // A nonzero depth makes the texture 3D even when the no-height flag is set.
        ui32KindCode = psDesc->ui32Depth ? TAG_KIND_3D : (ui32Flags & TAG_FLAG_NO_HEIGHT) ? TAG_KIND_1D : TAG_KIND_2D;
        break;
      case Kind::Cube: ui32KindCode = TAG_KIND_CUBE; break;
      case Kind::Strided: ui32KindCode = TAG_KIND_STRIDED; break;
      case Kind::YUV: ui32KindCode = TAG_KIND_YUV; break;
      default: ui32KindCode = TAG_KIND_LAYOUT4; break;
    }
    uint32_t ui32W0 = static_cast<uint32_t>(kTag0FormatLow.Trunc(sPlane.ui16Format) | kTag0Kind.Pack(ui32KindCode)) |
                      SwizzleBits(sPlane);
    if (eKind == Kind::YUV && psDesc->bYUVAlphaFromChannel3) {
      // The table's alpha swizzle has to be cleared first, since ORing 3 over it could leave other
      // bits set.
      ui32W0 = (ui32W0 & ~uint32_t(kTag0SwizzleA.Trunc(~0ull))) | uint32_t(kTag0SwizzleA.Pack(3));
    }
    if (sPlane.ui16Flags & TEXFMT_FLAG_SRGB) {
      ui32W0 |= GammaBits(sDesc);
    }

    uint32_t ui32W1 = static_cast<uint32_t>(kTag1FormatHigh.Trunc(sPlane.ui16Format >> 5) |
                                            kTag1Width.Trunc(psDesc->ui32Width - 1) |
                                            kTag1Samples.Pack(ui32SampleCode));
    // When this is skipped the height field stays 0, which is also how a height of 1 is stored.
    if (!(ui32Flags & TAG_FLAG_NO_HEIGHT)) {
      ui32W1 |= static_cast<uint32_t>(kTag1Height.Trunc(psDesc->ui32Height - 1));
    }

    uint64_t W = 0;
    uint32_t ui32W3 = 0;  // ORed into the high half of W at the end
    switch (eKind) {
      case Kind::Plain:
      case Kind::Cube: {
        W = kTagWLevels.Trunc(psDesc->ui32LevelCount) | kTagWAddress.Trunc(ui64Addr);
        // Depth is stored minus one, so 0 has to be skipped or it would wrap and fill the field.
        if (psDesc->ui32Depth) {
          W |= kTagWDepth.Trunc(psDesc->ui32Depth - 1);
        }
        if (bMipmapped && !(ui32Flags & TAG_FLAG_NO_MIPMAP)) {
          W |= kTagWMipmapped.Pack(1);
        }
        // The no-mipmap flag acts twice: it holds back the mipmapped bit above and sets bit 24
        // here.
        if (ui32Flags & (TAG_FLAG_NO_MIPMAP | TAG_FLAG_WORD3_BIT24)) ui32W3 |= kTag3Bit24;
        if (ui32Flags & TAG_FLAG_WORD3_BIT26) ui32W3 |= kTag3Bit26;
        if (bNoAlphaFirst) ui32W3 |= kTag3NoAlphaFirst;
        ui32W3 |= static_cast<uint32_t>(kTag3Top.Trunc(psDesc->ui32BaseLevel));
        ui32W3 |= PlainCompressionBits(psDesc->ui32CompressionMode);
        break;
      }
      case Kind::Strided: {
        // The stride fills bits 0 to 14, where plain textures keep their level count, so the count
        // moves to the top of word 3 below.
        W = kTagWStride.Trunc(psDesc->ui32Stride - 1) | kTagWAddress.Trunc(ui64Addr);
        if (bMipmapped && !(ui32Flags & TAG_FLAG_NO_MIPMAP)) {
          W |= kTagWMipmapped.Pack(1);
        }
        if (bNoAlphaFirst) ui32W3 |= kTag3NoAlphaFirst;
        ui32W3 |= static_cast<uint32_t>(kTag3Top.Trunc(psDesc->ui32LevelCount));
        if (ui32Flags & (TAG_FLAG_NO_MIPMAP | TAG_FLAG_WORD3_BIT24)) ui32W3 |= kTag3Bit24;
        ui32W3 |= PlainCompressionBits(psDesc->ui32CompressionMode);
        break;
      }
      case Kind::YUV: {
        // The address starts at bit 0 here and its top six bits fill bits 0 to 5 of word 3, right
        // below the stride. No level or mipmap fields are written.
        W = kTagWYUVAddress.Trunc(ui64Addr);
        ui32W3 |= static_cast<uint32_t>(kTag3YUVStride.Trunc(psDesc->ui32Stride - 1));
        ui32W3 |= SamplingBits(psDesc->ui8YUVSamplingA, 0x400000);
        ui32W3 |= SamplingBits(psDesc->ui8YUVSamplingB, 0x1000000);
        // Bits 24 and 25 already hold the second sampling code, so the flags that set bit 24 for
        // other kinds set bit 26 here.
        if (ui32Flags & (TAG_FLAG_WORD3_BIT24 | TAG_FLAG_NO_MIPMAP)) ui32W3 |= kTag3Bit26;
        ui32W3 |= static_cast<uint32_t>(kTag3Top.Trunc(psDesc->ui8YUVMode));
        ui32W3 |= YUVCompressionBits(psDesc->ui32CompressionMode);
        break;
      }
      case Kind::Layout4: {
        W = kTagWLevels.Trunc(psDesc->ui32LevelCount) | kTagWAddress.Trunc(ui64Addr);
        // Unlike the other kinds, the no-mipmap flag has no effect here, and neither depth nor
        // compression is encoded.
        if (bMipmapped) {
          W |= kTagWMipmapped.Pack(1);
        }
        if (ui32Flags & TAG_FLAG_WORD3_BIT24) ui32W3 |= kTag3Bit24;
        if (ui32Flags & TAG_FLAG_WORD3_BIT26) ui32W3 |= kTag3Bit26;
        if (bNoAlphaFirst) ui32W3 |= kTag3NoAlphaFirst;
        ui32W3 |= static_cast<uint32_t>(kTag3Top.Trunc(psDesc->ui32BaseLevel));
        break;
      }
    }
    // The address may already occupy the low bits of the upper half, so the word 3 flags are ORed
    // in and not assigned.
    W |= uint64_t(ui32W3) << 32;

    psWords->asPlane[p].aui32Word[0] = ui32W0;
    psWords->asPlane[p].aui32Word[1] = ui32W1;
    psWords->asPlane[p].aui32Word[2] = static_cast<uint32_t>(W);
    psWords->asPlane[p].aui32Word[3] = static_cast<uint32_t>(W >> 32);
    psWords->asPlane[p].ui16Extra = sPlane.ui16Flags;
  }
  return 1;
}

namespace {

// PBE address word 1 and state words 0-3.
constexpr HW_FIELD kPbeA1OutputReg{14, 2};
constexpr uint32_t kPbeA1EightBit = 0x80000;
constexpr uint32_t kPbeA1AddrFlag = 0x40;
constexpr HW_FIELD kPbeA1Normalised{13, 1};
constexpr HW_FIELD kPbeA1Target{16, 16};
// This bit is set in state word 1 for every surface, whatever the format or layout.
constexpr uint32_t kPbeS1Base = 0x2000000;
constexpr HW_FIELD kPbeS1Layout{0, 2};
constexpr HW_FIELD kPbeS1Rotation{18, 2};
constexpr HW_FIELD kPbeS1Depth{20, 4};
constexpr uint32_t kPbeS1StateFlag = 0x1000000;
constexpr uint32_t kPbeS1Packed = 0x4000000;
constexpr uint32_t kPbeS1Comp67 = 1u << 28;
// This field and the next two describe both state words 2 and 3: word 2 is filled with vertical
// values, and word 3 takes the width logarithm and the last X.
constexpr HW_FIELD kPbeSLog2{28, 4};
constexpr HW_FIELD kPbeSLast{0, 14};
constexpr HW_FIELD kPbeSOrigin{14, 14};

}  // namespace

// Builds the address and state words of a render target from plane 0 of its format. Both pointers
// must be valid. The descriptor is not const because an sRGB format changes its gamma mode, and
// that change stays in the caller's struct.
void PackPBEStateWords(PBE_STATE_DESC *psDesc, const PBE_REGION *psRegion, uint32_t aui32AddrWords[2],
                       uint32_t aui32StateWords[6]) {
  PBE_FORMAT_WORDS sP{};
  // An unknown format is not an error here: its words become zero and packing continues.
  if (!GetPBEFormat(psDesc->ePixFmt, &sP)) {
    sP = PBE_FORMAT_WORDS{};
  }
  const uint32_t P0 = sP.aui32Words[0][0], P1 = sP.aui32Words[0][1], P2 = sP.aui32Words[0][2];
  const uint32_t P3 = sP.aui32Words[0][3];
  PIXEL_FORMAT_DESCRIPTOR sD{};
  const bool bHaveDesc = GetPixelFormatDescriptor(psDesc->ePixFmt, &sD) != 0;
  // Falling back to 8 lets the caller's bEightBitAccum decide when the format has no descriptor.
  const uint32_t ui32FirstWidth = bHaveDesc ? sD.aui16ChannelWidth[0] : 8;

  uint32_t ui32Width = psDesc->ui32Width;
  uint32_t ui32Height = psDesc->ui32Height;
  // Must run before the gamma mode is read further down, or sRGB formats would miss their gamma
  // bits.
  if (P3 & PBEFMT_FLAG_SRGB) {
    psDesc->ui32GammaMode = 3;
  }

  // Address bits from 34 up go here and bits 2 to 33 go in address word 0. P0 has the pack format
  // starting at bit 7.
  uint32_t A1 = static_cast<uint32_t>(psDesc->ui64DevAddr >> 34) | P0;
  bool bEightBit;
  // The tests run from strongest to weakest. The 32-bit flag and integer formats force the bit on,
  // float and sRGB formats force it off, and only then does the caller's request count, for first
  // channels of at most 8 bits.
  if (P3 & PBEFMT_FLAG_32BIT) {
    bEightBit = true;
  } else if (IsPixelFormatInteger(psDesc->ePixFmt)) {
    bEightBit = true;
  } else if (IsPixelFormatFloat(psDesc->ePixFmt) || IsPixelFormatSRGB(psDesc->ePixFmt)) {
    bEightBit = false;
  } else {
    bEightBit = ui32FirstWidth <= 8 && psDesc->bEightBitAccum;
  }
  if (bEightBit) {
    A1 |= kPbeA1EightBit;
  }
  A1 |= static_cast<uint32_t>(kPbeA1OutputReg.Trunc(psRegion->ui32OutputReg));

  uint32_t ui32LayoutCode;
  switch (psDesc->ui32MemLayout) {
    case HW_MEMLAYOUT_TWIDDLED: ui32LayoutCode = 1; break;
    case HW_MEMLAYOUT_TWIDDLED_3D: ui32LayoutCode = 2; break;
    case HW_MEMLAYOUT_KIND4: ui32LayoutCode = 3; break;
    default: ui32LayoutCode = 0; break;
  }
  uint32_t S0 = 0;
  uint32_t S1 = kPbeS1Base | static_cast<uint32_t>(kPbeS1Layout.Pack(ui32LayoutCode) |
                                                  kPbeS1Rotation.Trunc(psRegion->ui32Rotation));

  uint32_t ui32L2W = 0, ui32L2H = 0;
  // Twiddled surfaces are described by the logarithms of their size, so 1024 by 512 gives 10 and
  // 9. Other layouts leave both at 0.
  if (ui32LayoutCode == 1 || ui32LayoutCode == 2) {
    ui32L2W = FloorLog2(ui32Width);
    ui32L2H = FloorLog2(ui32Height);
    if (ui32LayoutCode == 2 && psDesc->ui32Depth > 1) {
      S1 |= static_cast<uint32_t>(kPbeS1Depth.Trunc(FloorLog2(psDesc->ui32Depth)));
    }
  } else if (psDesc->ui32CompressionMode != 0) {
    // Only surfaces that are not twiddled are rounded to compression blocks. The rounded size
    // replaces the local one and feeds state word 5; the descriptor keeps its own.
    AlignForCompression(psDesc->ui32CompressionMode, ui32Width, ui32Height,
                        GetPixelFormatBitsPerPixel(psDesc->ePixFmt), psDesc->ui32MemLayout, &ui32Width,
                        &ui32Height);
  }

  switch (psDesc->ui32CompressionMode) {
    case 1: S0 |= 0x8; break;
    case 2: S0 |= 0xC; break;
    case 4: S0 |= 0xA; break;
    case 5: S0 |= 0xE; break;
    // Modes 6 and 7 reuse the codes of modes 4 and 5, and only the extra bit in S1 tells them
    // apart.
    case 6: S0 |= 0xA; S1 |= kPbeS1Comp67; break;
    case 7: S0 |= 0xE; S1 |= kPbeS1Comp67; break;
    default: break;
  }
  if (psDesc->ui32GammaMode == 3) {
    S0 |= (bHaveDesc && sD.ui8ChannelCount == 2) ? 0x30 : 0x10;
  }

  // The mask limits the origin to 14 bits at bit 6, which keeps it below the swizzle codes of P1
  // that start at bit 20.
  S0 |= P1 | ((psRegion->ui32XOrigin << 6) & 0xFFFC0);
  // Stores half the stride minus one at bit 2: a stride of 64 gives 126, masked to 124, which is
  // 31 in the field. The mask also keeps the layout bits below and the rotation bits above intact.
  S1 |= P2 | (((psDesc->ui32Stride - 1) * 2) & 0x3FFFC);
  if (psDesc->bStateWordFlag) {
    S1 |= kPbeS1StateFlag;
  }
  // The request alone is not enough; the bit is set only if the table also marks the format as
  // packed.
  if (psDesc->bPackedFormatRequest && IsPixelFormatPacked(psDesc->ePixFmt)) {
    S1 |= kPbeS1Packed;
  }

  aui32StateWords[0] = S0;
  aui32StateWords[1] = S1;
  aui32StateWords[2] = static_cast<uint32_t>(kPbeSLog2.Trunc(ui32L2H) | kPbeSLast.Trunc(psRegion->ui32LastY) |
                                             kPbeSOrigin.Trunc(psRegion->ui32SecondY));
  aui32StateWords[3] = static_cast<uint32_t>(kPbeSLog2.Trunc(ui32L2W) | kPbeSLast.Trunc(psRegion->ui32LastX) |
                                             kPbeSOrigin.Trunc(psRegion->ui32YOrigin));
  aui32StateWords[4] = 0;
  // Rotations 1 and 3 use the width in place of the height. The value is stored minus one and
  // includes any rounding done for compression.
  aui32StateWords[5] = ((psRegion->ui32Rotation == 1 || psRegion->ui32Rotation == 3) ? ui32Width : ui32Height) - 1;

  aui32AddrWords[0] = static_cast<uint32_t>(psDesc->ui64DevAddr >> 2);
  // Bit 0 of the format flags becomes the normalised bit, and the target is kept to 16 bits in the
  // upper half of the word.
  A1 |= static_cast<uint32_t>(kPbeA1Normalised.Trunc(P3 & 1) | kPbeA1Target.Trunc(psRegion->ui16Target));
  if (psDesc->bAddressWordFlag) {
    A1 |= kPbeA1AddrFlag;
  }
  aui32AddrWords[1] = A1;
}
