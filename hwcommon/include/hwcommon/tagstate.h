// Texture (TAG) and pixel-back-end (PBE) state words, packed from a description record and
// the pixel-format tables. Pure functions; both read pixfmt and sizing only.
#ifndef HWCOMMON_TAGSTATE_H
#define HWCOMMON_TAGSTATE_H

#include <cstdint>

#include "hwcommon/pixfmt.h"

// Memory layouts of a texture or render target.
enum : uint32_t {
  HW_MEMLAYOUT_LINEAR = 0,
  HW_MEMLAYOUT_TWIDDLED = 1,
  HW_MEMLAYOUT_TWIDDLED_3D = 2,
  HW_MEMLAYOUT_KIND4 = 4,
};

// TAG_STATE_DESC flags.
constexpr uint32_t TAG_FLAG_CUBE = 0x01;
constexpr uint32_t TAG_FLAG_WORD3_BIT24 = 0x02;
constexpr uint32_t TAG_FLAG_WORD3_BIT26 = 0x04;
constexpr uint32_t TAG_FLAG_NO_MIPMAP = 0x08;  // bit 24 of word 3, and no mipmapped bit
constexpr uint32_t TAG_FLAG_NO_HEIGHT = 0x10;  // one-dimensional

struct TAG_STATE_DESC {
  uint32_t ePixFmt;
  uint32_t ui32MemLayout;
  uint32_t ui32Flags;
  uint32_t ui32Width;
  uint32_t ui32Height;
  uint32_t ui32Depth;  // 0 unless a 3D view
  uint32_t ui32BaseLevel;
  uint32_t ui32LevelCount;
  uint32_t ui32TotalLevels;
  uint32_t ui32Samples;  // 1, 2, 4 or 8
  uint32_t ui32Stride;   // texels, strided and YUV kinds
  uint64_t ui64DevAddr;  // 0: format words only
  uint32_t ui32CompressionMode;
  uint8_t ui8YUVMode;
  uint8_t ui8YUVSamplingA;  // 2, 3 or 4; anything else means none
  uint8_t ui8YUVSamplingB;
  uint8_t bYUVAlphaFromChannel3;
};

struct TAG_STATE_WORDS {
  uint32_t ui32PlaneCount;
  struct {
    uint32_t aui32Word[4];
    uint16_t ui16Extra;  // the texture flags of the format's row
  } asPlane[PIXFMT_MAX_PLANES];
};

// Returns 1 and the words, or 0 (no descriptor or texture row, unsupported sample count,
// a YUV format in twiddled layout, a strided texture with a base level).
int GetTAGState(const TAG_STATE_DESC *psDesc, TAG_STATE_WORDS *psWords);

struct PBE_STATE_DESC {
  uint32_t ePixFmt;
  uint32_t bEightBitAccum;  // the target's clear colour uses 8-bit accumulator channels
  uint64_t ui64DevAddr;
  uint32_t ui32MemLayout;
  uint32_t ui32Stride;  // pixels
  uint32_t ui32Depth;
  uint32_t ui32Width;
  uint32_t ui32Height;
  uint32_t bPackedFormatRequest;
  uint32_t bAddressWordFlag;
  uint32_t bStateWordFlag;
  uint32_t ui32GammaMode;  // in and out: 3 once the format's PBE row is sRGB
  uint32_t ui32CompressionMode;
};

struct PBE_REGION {
  uint32_t ui32Rotation;  // 0-3
  uint32_t ui32XOrigin;
  uint32_t ui32LastX;
  uint32_t ui32YOrigin;
  uint32_t ui32LastY;
  uint32_t ui32OutputReg;  // 0-3
  uint32_t ui32SecondY;
  uint16_t ui16Target;
};

void PackPBEStateWords(PBE_STATE_DESC *psDesc, const PBE_REGION *psRegion,
                       uint32_t aui32AddrWords[2], uint32_t aui32StateWords[6]);

#endif  // HWCOMMON_TAGSTATE_H
