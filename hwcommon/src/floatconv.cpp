// Scalar number-format conversions. Everything works on bit patterns so results do not
// depend on the host's floating-point environment.
#include "hwcommon/floatconv.h"

#include <cmath>

namespace {

// Converts numbers between binary32 and normalised integers, binary16 and the unsigned 10- and
// 11-bit floats. Width-independent helpers do most of the work, and the named functions at the end
// bind them to a field width and scale. No state is kept, so calls may come in any order. Special
// values are sorted out before the general arithmetic in each direction, and the order of those
// tests matters where NaN, infinity and sign overlap.
constexpr uint32_t kSign = 0x80000000u;

bool IsNaNBits(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x7FFFFFu) != 0; }

// Round-to-nearest-even right shift of a significand.
uint32_t ShiftRoundEven(uint32_t ui32Sig, uint32_t ui32Shift) {
  if (ui32Shift == 0) {
    return ui32Sig;
  }
  // A shift of 32 or more would be undefined in C++, so it is answered here.
  if (ui32Shift > 31) {
    return 0;
  }
  const uint32_t ui32Kept = ui32Sig >> ui32Shift;
  const uint32_t ui32Rest = ui32Sig & ((1u << ui32Shift) - 1);
  const uint32_t ui32Half = 1u << (ui32Shift - 1);
  // Rounds up above the halfway point, or exactly on it when the kept value is odd: 11 >> 1 keeps
  // 5 and becomes 6, while 9 >> 1 stays 4.
  if (ui32Rest > ui32Half || (ui32Rest == ui32Half && (ui32Kept & 1))) {
    return ui32Kept + 1;
  }
  return ui32Kept;
}

float SnormToFloat(uint32_t v, uint32_t ui32Bits, float fScale) {
  const uint32_t ui32Mask = ui32Bits >= 32 ? 0xFFFFFFFFu : (1u << ui32Bits) - 1;
  v &= ui32Mask;
  const uint32_t ui32SignBit = 1u << (ui32Bits - 1);
  // The lowest code has no positive counterpart and would fall below -1: in 8 bits, 0x80 would
  // scale to -128/127.
  if (v == ui32SignBit) {
    return -1.0f;
  }
  // Sign extension is done in 64 bits because 1 << 32 is needed for the 32-bit case. In 8 bits,
  // 0xFF becomes 255 - 256 = -1.
  const int64_t i64Value = (v & ui32SignBit) ? int64_t(v) - (int64_t(1) << ui32Bits) : int64_t(v);
  return float(i64Value) * fScale;
}

// Unsigned small float with a 5-bit exponent and ui32MBits of mantissa.
float SmallFloatToFloat(uint32_t v, uint32_t ui32MBits) {
  const uint32_t e = (v >> ui32MBits) & 0x1F;
  const uint32_t m = v & ((1u << ui32MBits) - 1);
  if (e == 31) {
    return BitsToFloat(m == 0 ? 0x7F800000u : 0x7FC00000u);
  }
  if (e == 0) {
    // Denormals have no implicit one, so the value is m units of 2^(-14 - ui32MBits); the smallest
    // 11-bit value is 2^-20.
    return std::ldexp(float(m), -14 - int(ui32MBits));
  }
  return BitsToFloat(((e - 15 + 127) << 23) | (m << (23 - ui32MBits)));
}

// Extra mantissa bits are truncated, values of 2^16 or more become infinity, and values below
// 2^-14 become zero, so no denormals are produced.
uint32_t FloatToSmallFloat(float x, uint32_t ui32MBits) {
  const uint32_t u = FloatBits(x);
  const uint32_t ui32Inf = 31u << ui32MBits;
  // NaN must be tested before the sign, or a NaN with its sign bit set would come out as zero.
  if (IsNaNBits(u)) {
    // All-ones exponent, the input's top mantissa bits, never an all-zero mantissa.
    const uint32_t m = (u & 0x7FFFFFu) >> (23 - ui32MBits);
    return ui32Inf | (m != 0 ? m : 1u);
  }
  if (u & kSign) {
    return 0;
  }
  if (u == 0x7F800000u) {
    return ui32Inf;
  }
  const int32_t e = int32_t((u >> 23) & 0xFF) - 127;
  if (e > 15) {
    return ui32Inf;
  }
  if (e < -14) {
    return 0;
  }
  return (uint32_t(e + 15) << ui32MBits) | ((u & 0x7FFFFFu) >> (23 - ui32MBits));
}

}  // namespace

uint32_t FloatToUnorm(float x, uint32_t ui32Bits) {
  if (std::isnan(x) || ui32Bits == 0) {
    return 0;
  }
  if (ui32Bits > 32) {
    ui32Bits = 32;
  }
  const double dMax = double((uint64_t(1) << ui32Bits) - 1);
  const double dX = x < 0.0f ? 0.0 : x > 1.0f ? 1.0 : double(x);
  const double dV = dX * dMax + 0.5;
  return static_cast<uint32_t>(dV < dMax ? dV : dMax);
}

namespace {
uint32_t FloatToSnorm(float x, float fScale, uint32_t ui32Mask) {
  if (std::isnan(x)) {
    return 0;
  }
  const float fX = x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x;
  const float fP = fX * fScale;
  // The cast truncates towards zero, so the half carries the sign of the value; -1.0 in 8 bits
  // becomes -127, or 0x81.
  const int32_t i32V = static_cast<int32_t>(fP >= 0.0f ? fP + 0.5f : fP - 0.5f);
  return static_cast<uint32_t>(i32V) & ui32Mask;
}
}  // namespace

uint32_t FloatToSnorm8(float x) { return FloatToSnorm(x, 127.0f, 0xFF); }
uint32_t FloatToSnorm16(float x) { return FloatToSnorm(x, 32767.0f, 0xFFFF); }

float UnormToFloat(uint32_t v, uint32_t ui32Bits) {
  if (ui32Bits == 0) {
    return 0.0f;
  }
  const uint64_t ui64Max = ui32Bits >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << ui32Bits) - 1;
  return float(v) / float(ui64Max);
}

uint32_t HalfToFloatBits(uint16_t h) {
  const uint32_t s = uint32_t(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1F;
  uint32_t m = h & 0x3FFu;
  if (e == 31) {
    if (m == 0) {
      return s | 0x7F800000u;
    }
    // The payload is reduced to one of two patterns, but the sign and the quiet or signalling kind
    // survive.
    return s | ((m & 0x200u) ? 0x7FC00000u : 0x7F800001u);
  }
  if (e == 0) {
    if (m == 0) {
      return s;
    }
    // Normalise the denormal: find its leading one.
    int32_t i32Exp = -14;
    // Ends because m is non-zero here. For h = 1 it shifts ten times, leaving exponent -24, which
    // is the value 2^-24.
    while ((m & 0x400u) == 0) {
      m <<= 1;
      i32Exp--;
    }
    return s | (uint32_t(i32Exp + 127) << 23) | ((m & 0x3FFu) << 13);
  }
  return s | ((e - 15 + 127) << 23) | (m << 13);
}

uint16_t FloatToHalf(uint32_t ui32Bits, bool bRound, bool bToInfinity, bool bFlushDenormals) {
  const uint16_t s = static_cast<uint16_t>((ui32Bits >> 16) & 0x8000u);
  const uint32_t e = (ui32Bits >> 23) & 0xFF;
  const uint32_t m = ui32Bits & 0x7FFFFFu;
  if (e == 0) {
    return s;
  }
  if (e == 255) {
    // Infinity stays infinity whatever bToInfinity says; the flag governs finite overflow. NaN
    // becomes one quiet pattern without its sign.
    return m == 0 ? uint16_t(s | 0x7C00u) : uint16_t(0x7E00u);
  }
  if (e >= 143) {
    return uint16_t(s | (bToInfinity ? 0x7C00u : 0x7BFFu));
  }
  if (e >= 113) {
    uint32_t h = ((e - 112) << 10) | (m >> 13);
    if (bRound) {
      // Adding the carry may overflow the mantissa into the exponent, which is right.
      h = ShiftRoundEven(((e - 112) << 23) | m, 13);
      // Rounding can carry a finite value up to infinity: 65520 is halfway above 0x7BFF, which is
      // odd, so it becomes 0x7C00 unless the caller asked for the largest finite value.
      if (h == 0x7C00u && !bToInfinity) {
        h = 0x7BFFu;
      }
    }
    return uint16_t(s | h);
  }
  // Half denormal: the significand with its leading one, moved to 2^-24 units.
  if (e < 102) {
    return s;
  }
  const uint32_t ui32Sig = m | 0x800000u;
  const uint32_t ui32Shift = 126 - e;  // 14 at e = 112 ... 24 at e = 102
  const uint32_t h = bRound ? ShiftRoundEven(ui32Sig, ui32Shift) : (ui32Sig >> ui32Shift);
  // Tested after rounding, so a value that rounds up to 0x400, the smallest normal half, is kept.
  if (bFlushDenormals && h < 0x400u) {
    return s;
  }
  return uint16_t(s | h);
}

// The scale uses 2^31 because 2^31 - 1 has no exact float; 0x7FFFFFFF also rounds to 2^31 on
// conversion, so it still gives 1.0.
float Snorm32ToFloat(uint32_t v) { return SnormToFloat(v, 32, 1.0f / 2147483648.0f); }
float Snorm16ToFloat(uint32_t v) { return SnormToFloat(v, 16, 1.0f / 32767.0f); }
float Snorm10ToFloat(uint32_t v) { return SnormToFloat(v, 10, 1.0f / 511.0f); }
float Snorm8ToFloat(uint32_t v) { return SnormToFloat(v, 8, 1.0f / 127.0f); }
float Snorm5ToFloat(uint32_t v) { return SnormToFloat(v, 5, 1.0f / 15.0f); }
float Snorm2ToFloat(uint32_t v) { return SnormToFloat(v, 2, 1.0f); }

float Float10ToFloat(uint32_t v) { return SmallFloatToFloat(v & 0x3FF, 5); }
float Float11ToFloat(uint32_t v) { return SmallFloatToFloat(v & 0x7FF, 6); }
uint32_t FloatToFloat11(float x) { return FloatToSmallFloat(x, 6); }
uint32_t FloatToFloat10(float x) { return FloatToSmallFloat(x, 5); }
