// Hardware sizing formulas. Pure; no state. Where an argument ends up as a divisor and is
// zero, the function gives its failure value (or 0 outputs and 0 when it has none) instead
// of dividing.
#include "hwcommon/sizing.h"

#include <algorithm>

namespace {

// Rounds up to a multiple of 4096, so 4097 becomes 8192. Inputs above 0xFFFFF000 wrap to 0.
constexpr uint32_t Align4K(uint32_t x) { return (x + 4095u) & ~4095u; }
constexpr uint32_t Align64(uint32_t x) { return (x + 63u) & ~63u; }

// Gives the smallest power of two not below x: 100 becomes 128, and 0 becomes 1.
uint32_t NextPowerOfTwo(uint32_t x) {
  uint32_t p = 1;
  // The loop has to stop at the top bit, because one more shift would make p zero and it would
  // never end. A larger x is then returned as it is.
  while (p < x && p != 0x80000000u) {
    p <<= 1;
  }
  return p < x ? x : p;
}

constexpr uint32_t kSharedRegisterMask = 0x3FFFFFFu;  // only 26 bits are significant

}  // namespace

uint32_t CalcVertexOutputPartition(uint32_t ui32Outputs, uint32_t bHeader, uint32_t *pui32First,
                                   uint32_t *pui32Second) {
  // The size is four per output plus 20 with a header or 4 without, and it picks one of four
  // bands. With 30 outputs and a header it is 140, which gives 63 and 0; with 70 outputs and no
  // header it is 284, which gives 15 and 16.
  const uint32_t ui32Size = 4 * ui32Outputs + (bHeader ? 20 : 4);
  if (ui32Size <= 128) {
    *pui32First = 95;
  } else if (ui32Size <= 192) {
    *pui32First = 63;
  } else if (ui32Size <= 256) {
    *pui32First = 31;
  } else {
    *pui32First = 15;
  }
  *pui32Second = ui32Size > 256 ? 16 : 0;
  return 1;
}

uint32_t CalculateVerticesPerBuffer(uint32_t ui32Outputs, uint32_t ui32Multiplier, uint32_t bHeader,
                                    uint32_t bCap, uint32_t *pui32First, uint32_t *pui32Second,
                                    uint32_t *pui32Third) {
  *pui32First = 63;
  *pui32Second = 0;
  // A zero multiplier makes the divisor zero, which is caught on the next line and reported as
  // failure.
  const uint32_t ui32Divisor = (4 * ui32Outputs + (bHeader ? 20 : 4)) * ui32Multiplier;
  // The quotient is rounded up to a multiple of four. A divisor above 9216 gives quotient 0, and
  // (0 + 3) & 0x7FFC is still 0, so too large an input also ends as failure.
  const uint32_t n = ui32Divisor == 0 ? 0 : ((9216 / ui32Divisor + 3) & 0x7FFC);
  uint32_t ui32Third;
  if (n == 0) {
    ui32Third = 1;
  } else {
    ui32Third = bCap ? std::min(n, 16u) : n;
    // Zero in the third output stands for 32 or more. With 7 outputs, a header and multiplier 4
    // the divisor is 192 and n is 48, so 0 is stored; with bCap set it would be 16.
    if (ui32Third >= 32) {
      ui32Third = 0;
    }
  }
  *pui32Third = ui32Third;
  return n == 0 ? 0 : 1;
}

uint32_t CalculateInstancesPerTask(uint32_t ui32A, uint32_t bCap, uint32_t *pui32Out) {
  const uint32_t n = ui32A ? ((ui32A / 2 + 4096) / ui32A) << 2 : 0x4000;
  const uint32_t v = std::min(n, bCap ? 16u : 32u);
  // Reached once ui32A exceeds 8192. The output is 0 here and also for a full 32, so callers must
  // use the return value to tell the two apart.
  if (v == 0) {
    *pui32Out = 0;
    return 0;
  }
  *pui32Out = v >= 32 ? 0 : v;
  return 1;
}

uint32_t CalculateTaskBatch(uint32_t ui32A, uint32_t ui32B, uint32_t ui32C, uint32_t bFlag,
                            uint32_t *pui32First, uint32_t *pui32Second) {
  if (ui32A == 0 || ui32B == 0 || ui32C == 0) {
    *pui32First = 0;
    *pui32Second = 0;
    return 0;
  }
  // Starts from how many times ui32A fits in 32, or 16 with the flag, but at least once.
  uint32_t d = std::max((bFlag ? 16u : 32u) / ui32A, 1u);
  // The product is capped at 5120 and divided back, so d shrinks until the whole batch fits. With
  // A 4, B 4 and C 3, d is 8, the product 96 stays under the cap, and the outputs are 96 and 8.
  d = std::min(ui32B * ui32C * d, 5120u) / ui32C / ui32B;
  // This cap is by ui32B alone. A d of 32 or more is then written as 0 in the second output, while
  // the first still holds the full product.
  d = std::min(d, 64 / ui32B);
  *pui32First = ui32B * ui32C * d;
  *pui32Second = d > 31 ? 0 : d;
  return 1;
}

uint32_t CalculateSlotCount(uint32_t ui32A, uint32_t ui32B) {
  if (ui32B == 0) {
    return 0;
  }
  // Takes a fixed cost and 16 per unit of ui32A, in steps of 64, from a budget of 40 and shares
  // out the rest. With A 10 and B 4 that is (40 - 4) / 4 = 9. The result never exceeds 10.
  return std::min((40 - ((16 * ui32A + 138) >> 6)) / ui32B, 10u) & 0xF;
}

uint32_t CalculateTileGrid(uint32_t ui32Samples, uint32_t ui32Width, uint32_t ui32Height,
                           uint64_t *pui64XCount, uint64_t *pui64YCount, uint32_t *pui32XScale,
                           uint32_t *pui32YScale) {
  uint32_t xd, yd, xs, ys;
  // Each sample count sets a tile size and a scale per axis whose product is the sample count; 0
  // is treated as 1. At 4 samples, 1920 by 1080 scales to 3840 by 2160 and needs 60 by 68 tiles of
  // 64 by 32.
  switch (ui32Samples) {
    case 0:
    case 1: xd = 32; yd = 32; xs = 1; ys = 1; break;
    case 2: xd = 32; yd = 64; xs = 1; ys = 2; break;
    case 4: xd = 64; yd = 32; xs = 2; ys = 2; break;
    case 8: xd = 32; yd = 64; xs = 2; ys = 4; break;
    default:
      *pui64XCount = 0;
      *pui64YCount = 0;
      *pui32XScale = 0;
      *pui32YScale = 0;
      return 0;
  }
  *pui64XCount = (ui32Width * xs + xd - 1) / xd;
  *pui64YCount = (ui32Height * ys + yd - 1) / yd;
  *pui32XScale = xs;
  *pui32YScale = ys;
  return 1;
}

// Rounds a surface up to whole compression blocks. Sizes come in by value, so a caller may pass
// the same variables as outputs, as PackPBEStateWords does. Modes and layouts not handled leave
// the size unchanged.
void AlignForCompression(uint32_t ui32Mode, uint32_t ui32Width, uint32_t ui32Height, uint32_t ui32Bpp,
                         uint32_t ui32Layout, uint32_t *pui32Width, uint32_t *pui32Height) {
  uint32_t e = 1;  // x alignment (a power of two)
  uint32_t f = 0;  // y mask
  switch (ui32Mode) {
    case 1:
    case 4:
    case 6:
      if (ui32Layout == 0) {
        // The block covers 256 bytes at 8, 16 and 32 bits per pixel: 32 by 8, 16 by 8 and 8 by 8
        // pixels. A 100 by 30 surface at 16 bits therefore becomes 112 by 32.
        e = ui32Bpp == 8 ? 32 : ui32Bpp == 16 ? 16 : 8;
        f = 7;
      } else if (ui32Layout == 1) {
        // The same 256 bytes in a squarer shape: 16 by 16, 8 by 16 and 8 by 8.
        e = ui32Bpp == 8 ? 16 : 8;
        f = (ui32Bpp == 8 || ui32Bpp == 16) ? 15 : 7;
      }
      break;
    case 2:
    case 5:
    case 7:
      // These modes ignore the layout and use flat blocks four rows high, 64, 32 or 16 pixels
      // wide.
      e = ui32Bpp == 8 ? 64 : ui32Bpp == 16 ? 32 : 16;
      f = 3;
      break;
    default:
      break;
  }
  *pui32Width = (ui32Width + e - 1) & (0u - e);
  *pui32Height = (ui32Height + f) & ~f;
}

uint32_t CheckSurfaceLayoutThreshold(uint32_t ui32Layout, uint32_t ui32Width, uint32_t ui32Height,
                                     uint32_t ui32Bpp, uint32_t ui32Flag) {
  // Minimum width by bits-per-pixel band (<= 8, <= 16, more) and minimum height.
  uint32_t w8, w16, wMore, hSmall, hMore;
  // The three sets of minimums equal the block shapes in AlignForCompression, so a surface passes
  // once it holds one whole block. Keep the two in step. Other layout and flag pairs are refused.
  if (ui32Layout == 2 && ui32Flag == 0) {
    w8 = 64; w16 = 32; wMore = 16; hSmall = 4; hMore = 4;
  } else if (ui32Layout == 1 && ui32Flag == 0) {
    w8 = 32; w16 = 16; wMore = 8; hSmall = 8; hMore = 8;
  } else if (ui32Layout == 1 && ui32Flag == 1) {
    w8 = 16; w16 = 8; wMore = 8; hSmall = 16; hMore = 8;
  } else {
    return 0;
  }
  const uint32_t ui32MinW = ui32Bpp <= 8 ? w8 : ui32Bpp <= 16 ? w16 : wMore;
  const uint32_t ui32MinH = ui32Bpp <= 16 ? hSmall : hMore;
  return (ui32Width >= ui32MinW && ui32Height >= ui32MinH) ? 1 : 0;
}

uint32_t CalculateCompressionHeaderPair(uint32_t ui32Mode, uint32_t ui32Width, uint32_t ui32Height,
                                        uint32_t ui32BytesPerPixel, uint32_t *pui32Total,
                                        uint32_t *pui32Count, uint32_t *pui32Aligned) {
  if (ui32Mode != 2) {
    return 0;
  }
  // Counts whole 16 by 4 blocks, at least one; a partial block at an edge is dropped by the
  // division.
  const uint32_t e = std::max((ui32Width / 16) * (ui32Height / 4), 1u);
  const uint32_t f = e < 4 ? 1 : e / 2;
  // Four parts, each padded to 4096: the data for e and f, then two bits per unit of each. For 256
  // by 64 at 4 bytes, e is 256 and f is 128, and every part fits one page, giving 16384 in total.
  const uint32_t ui32Total = Align4K(ui32BytesPerPixel * e) + Align4K(ui32BytesPerPixel * f) +
                             (Align4K((2 * e + 7) / 8) & 0x3FFFF000u) +
                             (Align4K((2 * f + 7) / 8) & 0x3FFFF000u);
  *pui32Total = ui32Total;
  *pui32Count = e + f;
  *pui32Aligned = Align4K(ui32Total);
  return 1;
}

uint32_t CalculateTileBufferSize(uint32_t ui32Mode, uint32_t ui32Words, uint32_t *pui32Size,
                                 uint32_t *pui32Shift) {
  // Rounds four bytes per word up to 128. Adding 124 is enough because the sum is already a
  // multiple of four: 33 words give 256. Zero words give 0 and so count as failure.
  const uint32_t ui32Size = (4 * ui32Words + 124) & ~0x7Fu;
  if (ui32Size != 0 && (ui32Mode == 1 || ui32Mode == 2)) {
    *pui32Size = ui32Size;
    *pui32Shift = ui32Words << 8;
    return 1;
  }
  *pui32Size = 0;
  *pui32Shift = 0;
  return 0;
}

uint32_t CalculateCompressionHeaderSize(uint32_t ui32Mode, uint32_t ui32Width, uint32_t ui32Height,
                                        uint32_t ui32Bpp, uint32_t *pui32Header, uint32_t *pui32Tiles,
                                        uint32_t *pui32Aligned) {
  // Bytes per pixel, rounded up to a power of two and capped at 16.
  const uint32_t d = ui32Bpp <= 8 ? 1 : ui32Bpp <= 16 ? 2 : ui32Bpp <= 32 ? 4 : ui32Bpp <= 64 ? 8 : 16;
  uint32_t w, h;
  switch (ui32Mode) {
    case 1:
    case 4:
      w = ui32Width / 8;
      h = ui32Height / 8;
      break;
    case 2:
    case 5:
    case 6:
    case 7:
      w = ui32Width / 16;
      h = ui32Height / 4;
      break;
    default:
      *pui32Header = 0;
      *pui32Tiles = 0;
      return 0;
  }
  // Both block shapes hold 64 pixels, so w * h * d / 4 counts units of 256 bytes. A 256 by 256
  // surface at 32 bits in mode 1 gives 32 * 32 * 4 / 4 = 1024.
  const uint32_t ui32Tiles = std::max((w * h * d) >> 2, 1u);
  const uint32_t f = (4 * ui32Tiles + 124) & ~0x7Fu;
  // The header adds the two amounts that CalculateTileBufferSize returns separately: 1024 tiles
  // give 4096 + 262144. Modes 4 to 7 still succeed and report their tile count, but with header
  // size 0.
  const uint32_t ui32Header = ((ui32Mode == 1 || ui32Mode == 2) && f != 0) ? f + 256 * ui32Tiles : 0;
  *pui32Header = ui32Header;
  *pui32Tiles = ui32Tiles;
  *pui32Aligned = (ui32Header + 127) & ~0x7Fu;
  return 1;
}

void CalculatePlaneLayout(uint32_t ui32Bpp, uint32_t ui32Width, uint32_t ui32Height, uint32_t *pui32Pitch,
                          uint32_t *pui32Size) {
  // The pitch is built from the next power of two, so a width of 100 is laid out as 128.
  const uint32_t p = NextPowerOfTwo(ui32Width);
  switch (ui32Bpp) {
    case 8:
    case 12: {
      const uint32_t ui32Pitch = Align64(std::max(p, 64u));
      *pui32Pitch = ui32Pitch;
      *pui32Size = Align64(ui32Height) * ui32Pitch * (ui32Bpp == 12 ? 3 : 1);
      break;
    }
    case 16: {
      // The pitch is still in pixels here, and the doubled height supplies the two bytes per
      // pixel. It becomes bytes only after the size is taken: 100 by 50 gives size 16384 and pitch
      // 256.
      const uint32_t ui32Pitch = Align64(std::max(p, 64u));
      *pui32Size = ((2 * ui32Height + 62) & ~0x3Fu) * ui32Pitch;
      *pui32Pitch = ui32Pitch * 2;
      break;
    }
    case 32: {
      const uint32_t ui32Pitch = (p + 31) & ~31u;
      *pui32Size = ((4 * ui32Height + 124) & ~0x7Fu) * ui32Pitch;
      *pui32Pitch = ui32Pitch * 4;
      break;
    }
    default:
      *pui32Pitch = 0;
      *pui32Size = 0;
      break;
  }
}

uint32_t CalculateStorageSplit(uint32_t ui32A, uint32_t *pui32First, uint32_t *pui32Second) {
  // The second test catches products that wrap to zero, such as 6 * 0x80000000, which would
  // otherwise be divided by below.
  if (ui32A == 0 || 6 * ui32A == 0) {
    *pui32First = 0;
    *pui32Second = 0;
    return 0;
  }
  const uint32_t b = 3072 / (6 * ui32A);
  // Picks a step of 32, 16, 8 or 4 from the available share.
  const uint32_t c = b >= 32 ? 32 : b > 15 ? 16 : b < 8 ? 4 : 8;
  // Sets two steps aside, halves the rest, and the first output is that rounded down to a step,
  // minus one. With A 40, b is 12, c is 8 and d is (76 - 16) / 2 = 30, giving 23 and 8. A step of
  // 32 is written as 0.
  const uint32_t d = (std::min(3072 / ui32A, 256u) - 2 * c) >> 1;
  *pui32First = d - d % c - 1;
  *pui32Second = c == 32 ? 0 : c;
  return 1;
}

uint32_t WorkGroupNeedsRounding(WORKGROUP_PACKING *psPacking, uint32_t bApply) {
  const uint32_t ui32Size = psPacking->ui32Size;
  // A size that is a multiple of 32 never needs rounding. A smaller size needs it only when more
  // than 32 shared registers are in use, so 20 with 33 registers becomes 32.
  if ((ui32Size % 32) != 0 &&
      (ui32Size > 32 || (psPacking->ui32SharedRegisters & kSharedRegisterMask) > 32)) {
    if (bApply) {
      psPacking->ui32Size = (ui32Size + 31) & ~31u;
    }
    return 1;
  }
  return 0;
}

// Fits as many copies of the group as it can into 32 slots, limited by registers, and writes 32 as
// 0. Size 5 with 20 registers allows min(2048 / 320, 32 / 5) = 6 copies, which gives 30.
uint32_t CalculateTaskPacking(WORKGROUP_PACKING *psPacking) {
  const uint32_t s = psPacking->ui32SharedRegisters & kSharedRegisterMask;
  const uint32_t b = s ? std::min(2048 / (16 * s), 8u) : 8u;
  uint32_t c = psPacking->ui32Size;
  if (c > 32) {
    c = 32;
  } else if (c != 0) {
    c = c * std::min(b, 32 / c);
  }
  psPacking->ui32Result = c == 32 ? 0 : c;
  return psPacking->ui32Result;
}

// Updates the caller's struct as it goes. The register count must be settled first, since rounding
// and packing both read it, and rounding must come before packing because it changes the size.
uint32_t CalculateWorkGroupsPerTask(WORKGROUP_PACKING *psPacking, uint32_t bRound) {
  if (psPacking->ui32LocalMemory != 0 && psPacking->ui32SharedRegisters == 0) {
    // One register per 16 units of local memory, rounded up: 100 units give 7. A count the caller
    // has already set is kept.
    psPacking->ui32SharedRegisters = (4 * psPacking->ui32LocalMemory + 63) >> 6;
  }
  if (bRound) {
    WorkGroupNeedsRounding(psPacking, 1);
  }
  return CalculateTaskPacking(psPacking);
}

uint32_t LeastCommonMultiple(uint32_t ui32A, uint32_t ui32B) {
  uint32_t ui32Large = std::max(ui32A, ui32B);
  uint32_t ui32Small = std::min(ui32A, ui32B);
  if (ui32Small == 0) {
    return 0;
  }
  uint32_t x = ui32Large, y = ui32Small;
  // Euclid's algorithm leaves the greatest common divisor in x; for 18 and 12 it is 6.
  while (y != 0) {
    const uint32_t t = x % y;
    x = y;
    y = t;
  }
  // Dividing before multiplying keeps the intermediate value small: 18 / 6 * 12 = 36.
  return ui32Large / x * ui32Small;
}

uint32_t CheckWorkGroupShape(WORKGROUP_PACKING *psPacking) {
  if (psPacking->ui32LocalSizeX == 0 || psPacking->ui32LocalSizeY == 0 || psPacking->ui32LocalSizeZ == 0) {
    return 1;
  }
  // With an instance limit, only sizes 0 and 32 pass. Without one, the rounding rule is asked in
  // report-only mode, so the struct is not changed.
  if (psPacking->ui32InstanceLimit != WORKGROUP_NO_INSTANCE_LIMIT) {
    return ((psPacking->ui32Size % 32) != 0 || psPacking->ui32Size > 32) ? 1 : 0;
  }
  return WorkGroupNeedsRounding(psPacking, 0);
}
