// Number conversions and the clear-colour packer. Results follow the hardware's own rounding
// (round half to even for 8-bit unorm, truncation before scaling), so each function works on the
// float's bit pattern rather than through the C library's conversions.
#include "ffshader/float_convert.h"

#include <cmath>
#include <cstring>

#include "ffshader/special_object.h"
#include "hwcommon/pixfmt.h"

namespace {

// Turns floats into the integer, half and small-float fields of packed pixel formats, halves back
// into floats, and a clear colour into output-register words. The conversions keep no state: each
// settles its special inputs first, then does its arithmetic on the bit pattern or the scaled
// value. PackClearColourByPackCode sits on top: it asks SetupFormatPackInstruction for a slot's
// pack code, then builds that layout from the unorm, snorm and half conversions or from raw bits.
uint32_t Bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}
float FromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof(x));
    return x;
}
bool AllOnesExponent(float x) { return ((Bits(x) >> 23) & 0xFF) == 0xFF; }

// Largest finite half: clamping to it keeps every clamped result finite.
constexpr float kHalfMax = 65504.0f;

}  // namespace

uint32_t FloatToUnorm8Even(float x) {
    uint32_t b = Bits(x);
    // These two NaN patterns give 255, so the test must come before the isnan line that sends the
    // remaining NaNs to 0.
    if (b == 0x7FFFFFFFu || b == 0xFFFFFFFFu) return 255;
    if (std::isnan(x)) return 0;
    if (x < 0.0f) return 0;
    if (x >= 1.0f) return 255;
    const uint32_t e = (b >> 23) & 0xFF;
    const uint32_t keep = (127 - e) + 9;  // mantissa bits below this are finer than 2^-14
    // For 0.1 the exponent field is 123 and keep is 13, which cuts x to 1638/16384; times 255 that
    // is 25.49 and gives 25, where the uncut float would reach 25.5 and give 26.
    b &= keep >= 23 ? ~0x7FFFFFu : ~((1u << keep) - 1);
    const float y = FromBits(b) * 255.0f;
    const float f = std::floor(y);
    uint32_t r;
    if (y - f == 0.5f) {
        // An exact tie goes to the even neighbour: 0.5 scales to 127.5, and the odd 127 becomes
        // 128.
        r = static_cast<uint32_t>(f) + (static_cast<uint32_t>(f) & 1);
    } else {
        r = static_cast<uint32_t>(std::floor(y + 0.5f));
    }
    return r > 255 ? 255 : r;
}

uint32_t FloatToUnormBits(float x, uint32_t n) {
    if (n < 1 || n > 32) return 0;
    const uint32_t m = static_cast<uint32_t>((uint64_t{1} << n) - 1);
    if (x >= 1.0f || AllOnesExponent(x)) return m;
    if (x <= 0.0f) return 0;
    const double r = std::floor(static_cast<double>(static_cast<float>(m) * x + 0.5f));
    // For wide n the float of m rounds up, to 2^32 at n = 32, so the result is held to m before a
    // cast that would be undefined out of range.
    return r >= static_cast<double>(m) ? m : static_cast<uint32_t>(r);
}

int32_t FloatToSnormBits(float x, uint32_t n) {
    if (n < 1 || n > 32) return 0;
    const int64_t m = (int64_t{1} << (n - 1)) - 1;
    if (x >= 1.0f || AllOnesExponent(x)) return static_cast<int32_t>(m);
    if (x == 0.0f) return 0;
    if (x <= -1.0f) return static_cast<int32_t>(-(m + 1));
    const float p = static_cast<float>(m) * x;
    const double r = std::floor(static_cast<double>(p > 0.0f ? p + 0.5f : p - 0.5f));
    if (r > static_cast<double>(m)) return static_cast<int32_t>(m);
    if (r < static_cast<double>(-(m + 1))) return static_cast<int32_t>(-(m + 1));
    return static_cast<int32_t>(r);
}

uint16_t FloatToHalfClamped(float x, uint32_t ui32Mode) {
    if ((Bits(x) & 0x7FFFFFFFu) == 0) return 0;
    const uint32_t s = x < 0.0f ? 0x8000u : 0;
    float a = std::fabs(x);
    if (!(a <= kHalfMax)) a = kHalfMax;  // NaN too
    const uint32_t ab = Bits(a);
    const uint32_t e = ab >> 23;
    uint32_t m = ab & 0x7FFFFFu;
    uint32_t h;
    if (e > 112) {
        h = s | (((e - 112) & 0x1F) << 10);
    } else {
        // Below 2^-14 a half has no implicit one, so the leading bit is made explicit and shifted
        // down: 2^-15 has e = 112, shift 1, and ends as 0x200.
        const uint32_t shift = 113 - e;
        m = shift >= 24 ? 0 : (m | 0x800000u) >> shift;
        h = s;
    }
    h |= (m >> 13) & 0x3FF;
    uint32_t inc;
    if (ui32Mode == 0) {
        inc = (m >> 12) & 1;
    } else {
        // 1.0001 has a mantissa of 839, all within the 13 dropped bits: mode 0 gives 0x3C00, while
        // this branch rounds up to 0x3C01 because the integer part 1 is odd.
        inc = ((m & 0x1FFF) != 0 && (static_cast<uint32_t>(a) & 1)) ? 1 : 0;
    }
    // A carry out of the mantissa moves into the exponent field, which is the next larger half;
    // the clamp to kHalfMax keeps it from reaching the infinity pattern.
    return static_cast<uint16_t>((h + inc) & 0xFFFF);
}

float HalfBitsToFloat(uint16_t h) {
    const uint32_t e = (h >> 10) & 0x1F;
    const uint32_t f = h & 0x3FF;
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    if (e == 0 && f == 0) return FromBits(sign);
    uint32_t exp, m;
    if (e == 0) {
        m = f << 14;
        exp = 112;
        // Shifts the leading one up to bit 23; it ends because f is not 0 here. f = 1 starts at
        // 0x4000, takes nine shifts and leaves exp 103, that is 2^-24.
        while (m < 0x800000u) {
            m <<= 1;
            --exp;
        }
    } else {
        exp = e + 112;
        m = f << 13;
    }
    return FromBits(sign | (exp << 23) | (m & 0x7FFFFEu));
}

namespace {

// Unsigned small floats: mantissaBits 6 or 5, clamped to the format's largest finite value.
uint32_t FloatToUnsignedSmallFloat(float x, uint32_t mantissaBits, float max) {
    if (x <= 0.0f) return 0;
    if (!(x <= max)) x = max;
    const uint32_t b = Bits(x);
    const uint32_t e = b >> 23;
    uint32_t m = b & 0x7FFFFFu;
    uint32_t field = 0;
    if (e <= 112) {
        const uint32_t shift = 113 - e;
        m = shift > 23 ? 0 : (m | 0x800000u) >> shift;
    } else {
        field = ((e - 112) & 0x1F) << mantissaBits;
    }
    const uint32_t dropped = 23 - mantissaBits;
    // Rounds by the first bit below the kept mantissa.
    return (((m >> dropped) & ((1u << mantissaBits) - 1)) | field) + ((m >> (dropped - 1)) & 1);
}

}  // namespace

uint32_t FloatToUnsignedFloat11Clamped(float x) { return FloatToUnsignedSmallFloat(x, 6, 65024.0f); }
uint32_t FloatToUnsignedFloat10Clamped(float x) { return FloatToUnsignedSmallFloat(x, 5, 64512.0f); }

// A half and the small floats share the 5-bit exponent and its bias, so dropping low mantissa bits
// is enough: 0x3C00 becomes 0x3C0. This truncates, and a set sign bit gives 0.
uint32_t HalfToUnsignedFloat11(uint16_t h) { return static_cast<int16_t>(h) < 0 ? 0 : (h >> 4) & 0x7FF; }
uint32_t HalfToUnsignedFloat10(uint16_t h) { return static_cast<int16_t>(h) < 0 ? 0 : (h >> 5) & 0x3FF; }

uint32_t FloatToSigned10x255(uint32_t bits) {
    const uint32_t e = (bits >> 23) & 0xFF;
    const bool neg = (bits >> 31) != 0;
    if (e == 0xFF) return 0;
    if ((bits & 0x7FFFFFFFu) >= 0x40000000u) return neg ? 0x202 : 0x1FE;
    if ((bits & 0x3FFFFFF8u) <= 0x3B008087u) return 0;
    // Exponent 118 covers 2^-9 up to 2^-8, which scales to less than 1 and rounds to one step.
    // Returning here also keeps the shift below from going negative.
    if (e <= 118) return neg ? 0x3FF : 1;
    const uint32_t m = ((bits & 0x7FFFFFu) | 0x800000u) << ((e & 15) - 7);  // |x| x 2^31
    const uint32_t mr = m - (m >> 8) + 0x400000u;                          // |x| x 255 x 2^23 + 0.5
    uint32_t q = mr >> 23;
    // Zero low bits after adding the half mean an exact tie, so an odd result steps down: 1.5
    // scales to 382.5, q is 383 and becomes 382.
    if ((mr & 0x7FFFFFu) == 0) q &= ~1u;
    return (neg ? 0u - q : q) & 0x3FF;
}

namespace {

// Output-register words a pack code fills, 0 for codes the packer does not know.
uint32_t WordsOfPackCode(uint32_t code) {
    switch (code) {
    case 0: case 1: case 8: case 9: return 1;
    case 3: case 4: case 14: return 2;
    case 6: case 7: case 15: return 4;
    default: return 0;
    }
}

bool PackCodeOf(uint32_t fmt, uint32_t kind, uint32_t* code, bool* normalised) {
    VARIDEX_INST i, i2;
    std::memset(&i, 0, sizeof(i));
    std::memset(&i2, 0, sizeof(i2));
    bool second = false;
    // The instruction is thrown away; only the code left in source 1 is wanted, so the packer
    // follows the same format choice as shader code built with this function.
    if (!SetupFormatPackInstruction(fmt, kind, false, &i, &i2, &second, false)) return false;
    PIXEL_FORMAT_DESCRIPTOR d;
    if (!GetPixelFormatDescriptor(fmt, &d)) return false;
    *code = i.asSrc[1].uNum;
    *normalised = d.aui8DataType[0] == 2;
    return true;
}

// The value v's low bits, with the field's top bit set when v is negative.
uint32_t SignedField(int32_t v, uint32_t bits) {
    const uint32_t mask = (1u << bits) - 1;
    // -200 in 8 bits would keep 0x38 and read back positive; the forced top bit makes it 0xB8.
    return (static_cast<uint32_t>(v) & mask) | (v < 0 ? 1u << (bits - 1) : 0);
}

float ClampUnit(float x) {
    if (std::isnan(x) || x > 1.0f) return 1.0f;
    return x < 0.0f ? 0.0f : x;
}

}  // namespace

int PackClearColourByPackCode(uint32_t ui32SlotCount, const uint32_t* peFormats, const uint32_t* pui32AccumKinds,
                              const uint32_t* pui32Reg, const float afColour[4], const uint32_t aui32Colour[4],
                              const int32_t ai32Colour[4], uint32_t* pui32Out) {
    // Clears the words of each slot with a known code before packing starts, because several
    // layouts OR their fields into place. A failing format is passed over here and reported by the
    // second loop, when later slots are already cleared.
    for (uint32_t i = 0; i < ui32SlotCount; ++i) {
        uint32_t code = 0;
        bool n = false;
        if (!PackCodeOf(peFormats[i], pui32AccumKinds[i], &code, &n)) continue;
        std::memset(&pui32Out[pui32Reg[i]], 0, WordsOfPackCode(code) * sizeof(uint32_t));
    }
    const float* f = afColour;
    const uint32_t* u = aui32Colour;
    const int32_t* s = ai32Colour;
    for (uint32_t i = 0; i < ui32SlotCount; ++i) {
        uint32_t code = 0;
        bool n = false;
        if (!PackCodeOf(peFormats[i], pui32AccumKinds[i], &code, &n)) return 0;
        uint32_t* out = &pui32Out[pui32Reg[i]];
        switch (code) {
        case 0:
            for (uint32_t c = 0; c < 4; ++c) out[0] |= (n ? FloatToUnormBits(f[c], 8) : u[c] & 0xFF) << (8 * c);
            break;
        case 1:
            for (uint32_t c = 0; c < 4; ++c) {
                out[0] |= (n ? static_cast<uint32_t>(FloatToSnormBits(f[c], 8)) & 0xFF : SignedField(s[c], 8)) << (8 * c);
            }
            break;
        case 3:
        case 4:
            for (uint32_t c = 0; c < 4; ++c) {
                uint32_t v;
                if (code == 3) {
                    v = n ? FloatToUnormBits(f[c], 16) : u[c] & 0xFFFF;
                } else {
                    v = n ? static_cast<uint32_t>(FloatToSnormBits(f[c], 16)) & 0xFFFF : SignedField(s[c], 16);
                }
                out[c / 2] |= v << (16 * (c & 1));
            }
            break;
        case 6:
        case 7:
            for (uint32_t c = 0; c < 4; ++c) out[c] = code == 6 ? u[c] : static_cast<uint32_t>(s[c]);
            break;
        case 8:
            if (n) {
                out[0] = FloatToUnormBits(f[0], 10) | FloatToUnormBits(f[1], 10) << 10 |
                         FloatToUnormBits(f[2], 10) << 20 | FloatToUnormBits(f[3], 2) << 30;
            } else {
                out[0] = (u[0] & 0x3FF) | (u[1] & 0x3FF) << 10 | (u[2] & 0x3FF) << 20 | u[3] << 30;
            }
            break;
        case 9:
            for (uint32_t c = 0; c < 3; ++c) {
                out[0] |= (n ? static_cast<uint32_t>(FloatToSnormBits(f[c], 10)) & 0x3FF : SignedField(s[c], 10))
                          << (10 * c);
            }
            out[0] |= (n ? static_cast<uint32_t>(FloatToSnormBits(f[3], 2)) & 3 : SignedField(s[3], 2)) << 30;
            break;
        case 14:
            for (uint32_t c = 0; c < 4; ++c) {
                // Normalised formats held as halves are limited to 0-1 first, and NaN becomes 1.0
                // there; without that step NaN would pack as 65504.
                out[c / 2] |= static_cast<uint32_t>(FloatToHalfClamped(n ? ClampUnit(f[c]) : f[c], 1)) << (16 * (c & 1));
            }
            break;
        case 15:
            for (uint32_t c = 0; c < 4; ++c) out[c] = Bits(f[c]);
            break;
        default:
            return 0;
        }
    }
    return 1;
}
