// Colour packing into texture-format texels. The quantisers mirror the texture unit's
// conversions (truncating small floats, round-half-up normalised values).
#include "hwcommon/colourpack.h"

#include <cmath>

#include "hwcommon/floatconv.h"

namespace {

// Turns a float RGBA colour into the words of one texel: each channel is quantised to its field,
// and the fields are ORed together at shifts picked by the format code. PackColourToTextureFormat
// does the choosing; the quantisers it calls hold no state and can be used alone. Those for narrow
// fields mask their result, so the sign bits of a negative value cannot spill into the next field.
// NaN becomes zero, except in half and raw 32-bit float fields.
uint32_t FieldMask(uint32_t ui32Bits) { return ui32Bits >= 32 ? 0xFFFFFFFFu : (1u << ui32Bits) - 1; }

// Unbiased exponent as the small-float quantisers see it: -15 for anything that would be
// a denormal or zero in binary16.
int32_t SmallExponent(uint32_t u) {
  const uint32_t e = (u >> 23) & 0xFF;
  // An encoded exponent of 112 is itself -15, so the two branches meet there. The result is never
  // below -15, which keeps the callers' e + 15 from going negative.
  return e < 112 ? -15 : int32_t(e) - 127;
}

// Rebiases the exponent to 5 bits and truncates the mantissa to ui32MBits. With 6 mantissa bits,
// 1.0 has exponent 0 and gives 15 << 6 = 0x3C0.
uint32_t PackUnsignedSmallFloat(float x, uint32_t ui32MBits) {
  if (std::isnan(x) || x < 0.0f) {
    x = 0.0f;
  }
  // Saturates to the largest finite code instead of infinity: 65535 has exponent 15 and its top
  // mantissa bits all set, so the 11-bit form is 30 << 6 | 63 = 0x7BF. Positive infinity ends up
  // there too.
  if (x > 65535.0f) {
    x = 65535.0f;
  }
  const uint32_t u = FloatBits(x);
  int32_t e = SmallExponent(u);
  if (e > 15) {
    e = 15;
  }
  const uint32_t v = (uint32_t(e + 15) << ui32MBits) | ((u & 0x7FFFFFu) >> (23 - ui32MBits));
  return v & FieldMask(ui32MBits + 5);
}

}  // namespace

uint32_t PackUnorm(float x, uint32_t ui32Bits) {
  // The negated comparison is what catches NaN, since every ordered comparison with NaN is false;
  // x < 0.0f would let it through to the integer cast.
  if (!(x >= 0.0f)) {
    x = 0.0f;  // also NaN
  }
  if (x > 1.0f) {
    x = 1.0f;
  }
  // A float significand has 24 bits, so at this width the added half is no longer representable.
  // For x = 1.0 and 24 bits, 16777215 + 0.5 would round to 16777216 in float, and the mask would
  // turn full scale into 0.
  if (ui32Bits >= 24) {
    const double d = double(x) * double(FieldMask(ui32Bits)) + 0.5;
    return static_cast<uint32_t>(d) & FieldMask(ui32Bits);
  }
  const float f = x * float(FieldMask(ui32Bits)) + 0.5f;
  return static_cast<uint32_t>(f) & FieldMask(ui32Bits);
}

// Rounds half away from zero and wraps to two's complement within the field. The scale is
// symmetric, so in 8 bits 1.0 gives 0x7F and -1.0 gives 0x81; the code 0x80 is never produced.
// ui32Bits must be 1 to 32 for the shift to be defined.
uint32_t PackSnorm(float x, uint32_t ui32Bits) {
  if (std::isnan(x)) {
    x = 0.0f;
  }
  x = x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x;
  const float p = x * float((1u << (ui32Bits - 1)) - 1);
  const int32_t v = static_cast<int32_t>(p > 0.0f ? p + 0.5f : p - 0.5f);
  return static_cast<uint32_t>(v) & FieldMask(ui32Bits);
}

// Infinities and NaN are settled first because the clamp below would turn an infinity into a
// finite value. Finite input saturates at 0x7BFF or 0xFBFF, and extra mantissa bits are dropped
// without rounding: -2.0 has exponent 1 and gives 0x8000 | 16 << 10 = 0xC000.
uint32_t PackHalf(float x) {
  if (std::isinf(x)) {
    return x > 0 ? 0x7C00u : 0xFC00u;
  }
  if (std::isnan(x)) {
    return 0xFFFFu;
  }
  x = x < -65535.0f ? -65535.0f : x > 65535.0f ? 65535.0f : x;
  const uint32_t u = FloatBits(x);
  int32_t e = SmallExponent(u);
  if (e > 15) {
    e = 15;
  }
  return ((uint32_t(e + 15) << 10) | ((u & 0x7FFFFFu) >> 13) | ((u >> 16) & 0x8000u)) & 0xFFFFu;
}

uint32_t PackFloat11(float x) { return PackUnsignedSmallFloat(x, 6); }
uint32_t PackFloat10(float x) { return PackUnsignedSmallFloat(x, 5); }

// Packs three 9-bit mantissas under one 5-bit exponent taken from the largest channel. For (1.0,
// 0.5, 0.0) the largest exponent is 0, the mantissas are 0x100, 0x80 and 0, the exponent field is
// 16, and the word is 0x80010100.
uint32_t PackSharedExponent(float r, float g, float b) {
  const float af[3] = {r, g, b};
  int32_t ai32Exp[3];
  uint32_t aui32Sig[3];
  int32_t m = -128;
  for (int i = 0; i < 3; i++) {
    float f = af[i];
    if (std::isnan(f) || f < 0.0f) {
      f = 0.0f;
    }
    const uint32_t u = FloatBits(f);
    const uint32_t e = (u >> 23) & 0xFF;
    ai32Exp[i] = int32_t(e) - 127;
    // The implicit leading one must be made explicit, because the shared format stores none; zero
    // and denormal inputs have none to add.
    aui32Sig[i] = u == 0 ? 0 : ((u & 0x7FFFFFu) | (e != 0 ? 0x800000u : 0));
    if (ai32Exp[i] > m) {
      m = ai32Exp[i];
    }
  }
  uint32_t aui32Mant[3];
  for (int i = 0; i < 3; i++) {
    // A shift of 15 cuts the 24-bit significand of the largest channel to 9 bits with its leading
    // one in bit 8. Each step a channel's exponent lies below the maximum adds one more shift,
    // which aligns it to the shared exponent.
    const uint32_t ui32Shift = uint32_t(15 + m - ai32Exp[i]) & 31;
    aui32Mant[i] = (aui32Sig[i] >> ui32Shift) & 0x1FF;
  }
  // The bias of 16 is the format's 15 plus one, because the leading one is stored inside the
  // mantissa as a fraction: 0x100 / 512 * 2^(16 - 15) = 1.0.
  return aui32Mant[0] | aui32Mant[1] << 9 | aui32Mant[2] << 18 | (uint32_t(m + 16) & 31) << 27;
}

// The limits are tested before the cast because converting an out-of-range float to an integer is
// undefined. Values in range lose their fraction, so 3.9 gives 3.
uint32_t PackUint(float x) {
  if (!(x > 0.0f)) {
    return 0;
  }
  return x >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(x);
}

uint32_t PackSint(float x) {
  if (std::isnan(x)) {
    return 0;
  }
  // 2147483647 has no exact float, so the test uses 2^31, the first value that does not fit.
  if (x >= 2147483648.0f) {
    return 0x7FFFFFFFu;
  }
  if (x <= -2147483648.0f) {
    return 0x80000000u;
  }
  return static_cast<uint32_t>(static_cast<int32_t>(x));
}

// Writes just the words its layout needs and leaves the others as they were, so the caller must
// not expect unused words to be cleared. Fields start at bit 0 of w[0], in the order written in
// each case.
bool PackColourToTextureFormat(uint32_t ui32Code, const float afColour[4], uint32_t aui32Words[4]) {
  const float R = afColour[0], G = afColour[1], B = afColour[2], A = afColour[3];
  auto U = [](float x, uint32_t n) { return PackUnorm(x, n); };
  auto S = [](float x, uint32_t n) { return PackSnorm(x, n); };
  auto Bytes = [](uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
  };
  uint32_t *w = aui32Words;
  switch (ui32Code) {
    case 0:
    case 81: w[0] = U(R, 8); break;
    case 1: w[0] = S(R, 8); break;
    case 2: w[0] = U(R, 4) | U(G, 4) << 4 | U(B, 4) << 8 | U(A, 4) << 12; break;
    case 3: w[0] = U(R, 2) | U(G, 3) << 2 | U(B, 3) << 5 | U(A, 8) << 8; break;
    case 4: w[0] = U(R, 5) | U(G, 5) << 5 | U(B, 5) << 10 | U(A, 1) << 15; break;
    case 5: w[0] = U(R, 5) | U(G, 6) << 5 | U(B, 5) << 11; break;
    case 6: w[0] = U(R, 6) | S(G, 5) << 6 | S(B, 5) << 11; break;
    case 7:
    case 82: w[0] = U(R, 8) | U(G, 8) << 8; break;
    case 8: w[0] = S(R, 8) | S(G, 8) << 8; break;
    case 9: w[0] = U(R, 16); break;
    case 10: w[0] = S(R, 16); break;
    case 11: w[0] = PackHalf(R); break;
    case 12: w[0] = Bytes(U(R, 8), U(G, 8), U(B, 8), U(A, 8)); break;
    case 13: w[0] = Bytes(S(R, 8), S(G, 8), S(B, 8), S(A, 8)); break;
    case 14: w[0] = U(R, 10) | U(G, 10) << 10 | U(B, 10) << 20 | U(A, 2) << 30; break;
    case 15: w[0] = U(R, 16) | U(G, 16) << 16; break;
    case 16: w[0] = S(R, 16) | S(G, 16) << 16; break;
    case 17: w[0] = PackHalf(R) | PackHalf(G) << 16; break;
    case 18:
    case 38: w[0] = FloatBits(R); break;
    case 19: w[0] = FloatBits(R) & 0x7FFFFFFFu; break;
    case 20: w[0] = S(R, 8) | S(G, 8) << 8 | U(B, 8) << 16; break;
    case 21: w[0] = U(R, 24); break;
    case 22: w[0] = U(R, 24) | U(G, 8) << 24; break;
    // This ORs into the word instead of assigning it, as do the 2-bit cases 54 to 57, 94 and 95
    // below. The caller must have initialised w[0], and bits already set in the target field stay
    // set.
    case 23: w[0] |= U(G, 8) << 24; break;
    case 24: w[0] = PackUint(R); break;
    case 25: w[0] = PackSint(R); break;
    case 26: w[0] = PackSharedExponent(R, G, B); break;
    case 27: w[0] = PackFloat10(R) | PackFloat11(G) << 10 | PackFloat11(B) << 21; break;
    case 28:
      w[0] = PackHalf(R) | PackHalf(G) << 16;
      w[1] = PackHalf(B) | PackHalf(A) << 16;
      break;
    case 29:
      w[0] = U(R, 16) | U(G, 16) << 16;
      w[1] = U(B, 16) | U(A, 16) << 16;
      break;
    case 30:
      w[0] = S(R, 16) | S(G, 16) << 16;
      w[1] = S(B, 16) | S(A, 16) << 16;
      break;
    case 31:
      w[0] = PackHalf(R) | PackHalf(G) << 16;
      w[1] = PackHalf(B);
      break;
    case 32:
      w[0] = U(R, 16) | U(G, 16) << 16;
      w[1] = U(B, 16);
      break;
    case 33:
      w[0] = S(R, 16) | S(G, 16) << 16;
      w[1] = S(B, 16);
      break;
    case 34: w[0] = FloatBits(R); w[1] = FloatBits(G); break;
    case 35: w[0] = PackUint(R); w[1] = PackUint(G); break;
    case 36: w[0] = PackSint(R); w[1] = PackSint(G); break;
    case 37: w[0] = FloatBits(R); w[1] = U(G, 8); break;
    case 39: w[0] = U(G, 8); break;
    case 54:
    case 57:
    case 94: w[0] |= U(B, 2) << 10; break;
    case 55:
    case 56:
    case 95: w[0] |= U(G, 2) << 8; break;
    case 58: w[0] = U(R, 8) | U(G, 8) << 8 | U(B, 8) << 16; break;
    case 59: w[0] = S(R, 8) | S(G, 8) << 8 | S(B, 8) << 16; break;
    case 60: w[0] = PackFloat10(R) | PackFloat10(G) << 10 | PackFloat10(B) << 20 | U(A, 2) << 30; break;
    case 61: for (int i = 0; i < 4; i++) w[i] = FloatBits(afColour[i]); break;
    case 62: for (int i = 0; i < 4; i++) w[i] = PackUint(afColour[i]); break;
    case 63: for (int i = 0; i < 4; i++) w[i] = PackSint(afColour[i]); break;
    case 64: for (int i = 0; i < 3; i++) w[i] = FloatBits(afColour[i]); break;
    case 65: for (int i = 0; i < 3; i++) w[i] = PackUint(afColour[i]); break;
    case 66: for (int i = 0; i < 3; i++) w[i] = PackSint(afColour[i]); break;
    case 83: w[0] = U(R, 1) | U(G, 5) << 1 | U(B, 5) << 6 | U(A, 5) << 11; break;
    case 84: w[0] = S(R, 5) | S(G, 5) << 5 | U(B, 6) << 10; break;
    case 85: w[0] = U(R, 2) | U(G, 10) << 2 | U(B, 10) << 12 | U(A, 10) << 22; break;
    case 86: w[0] = U(R, 8) | S(G, 8) << 8 | S(B, 8) << 16; break;
    case 87: w[0] = U(R, 8) | U(G, 24) << 8; break;
    case 88: w[0] = PackFloat11(R) | PackFloat11(G) << 11 | PackFloat10(B) << 22; break;
    // In codes 89 to 92 blue fills two of the four bytes; the codes differ in whether those are
    // the even or the odd bytes and in the order of red and green.
    case 89: w[0] = Bytes(U(B, 8), U(G, 8), U(B, 8), U(R, 8)); break;
    case 90: w[0] = Bytes(U(B, 8), U(R, 8), U(B, 8), U(G, 8)); break;
    case 91: w[0] = Bytes(U(G, 8), U(B, 8), U(R, 8), U(B, 8)); break;
    case 92: w[0] = Bytes(U(R, 8), U(B, 8), U(G, 8), U(B, 8)); break;
    case 93: w[0] = U(R, 2) | PackFloat10(G) << 2 | PackFloat10(B) << 12 | PackFloat10(A) << 22; break;
    default: return false;
  }
  return true;
}
