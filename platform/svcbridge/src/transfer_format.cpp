// The transfer unit's pixel formats and texel conversions; see transfer_format.h.
//
// Channels are stored from the texel's least significant bit up. Values convert as the unit's
// arithmetic does: normalised channels through the float value (clamped, rounded to nearest
// even), sRGB colour channels through their linear value, small floats with round-to-nearest-even
// and overflow to infinity, integer channels clamped to the destination channel's range.
#include "transfer_format.h"

#include "transfer_etc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svc {
namespace {

// Turns the bytes of a texel into a decoded TqTexel and back, driven by a table that lists a
// format's channels in bit order. FindTqFormat hands out the table's entries, and DecodeTexel and
// EncodeTexel walk an entry's channels with a running bit position, taking normalised and float
// channels through doubles in rgba and integer channels through irgba. Shared-exponent texels
// leave that walk for a pair of functions of their own, and blocks are decoded through
// DecodeEtcTexel. Neither direction checks that the two formats' classes match, so CanConvert has
// to be asked before a texel is carried from one format to another, and Decodes tells whether a
// block source is read by texel.
constexpr TqChannel X = TqChannel::kFiller, R = TqChannel::kR, G = TqChannel::kG, B = TqChannel::kB,
                    A = TqChannel::kA, L = TqChannel::kL, I = TqChannel::kI, D = TqChannel::kD,
                    S = TqChannel::kS, E = TqChannel::kExponent;
constexpr TqNumber UN = TqNumber::kUnorm, SN = TqNumber::kSnorm, UI = TqNumber::kUint, SI = TqNumber::kSint,
                   FL = TqNumber::kFloat, UF = TqNumber::kUfloat, SE = TqNumber::kSharedExp;

// The widths in `ch`, fillers included, add up to bytes * 8 in each row. A new row must keep this,
// since bit positions are found only by summing the widths before a channel.
struct Row {
    uint32_t format;
    uint32_t bytes;
    bool srgb;
    uint32_t count;
    TqChannelDesc ch[4];
};

// The uncompressed formats the unit reads and writes.
constexpr Row kRows[] = {
    {2, 16, false, 4, {{R, 32, FL}, {G, 32, FL}, {B, 32, FL}, {A, 32, FL}}},
    {3, 16, false, 4, {{R, 32, UI}, {G, 32, UI}, {B, 32, UI}, {A, 32, UI}}},
    {4, 16, false, 4, {{R, 32, SI}, {G, 32, SI}, {B, 32, SI}, {A, 32, SI}}},
    {6, 12, false, 3, {{R, 32, FL}, {G, 32, FL}, {B, 32, FL}}},
    {7, 12, false, 3, {{R, 32, UI}, {G, 32, UI}, {B, 32, UI}}},
    {8, 12, false, 3, {{R, 32, SI}, {G, 32, SI}, {B, 32, SI}}},
    {10, 8, false, 4, {{R, 16, FL}, {G, 16, FL}, {B, 16, FL}, {A, 16, FL}}},
    {11, 8, false, 4, {{R, 16, UN}, {G, 16, UN}, {B, 16, UN}, {A, 16, UN}}},
    {12, 8, false, 4, {{R, 16, UI}, {G, 16, UI}, {B, 16, UI}, {A, 16, UI}}},
    {13, 8, false, 4, {{R, 16, SN}, {G, 16, SN}, {B, 16, SN}, {A, 16, SN}}},
    {14, 8, false, 4, {{R, 16, SI}, {G, 16, SI}, {B, 16, SI}, {A, 16, SI}}},
    {15, 6, false, 3, {{R, 16, FL}, {G, 16, FL}, {B, 16, FL}}},
    {17, 8, false, 2, {{R, 32, FL}, {G, 32, FL}}},
    {18, 8, false, 2, {{R, 32, UI}, {G, 32, UI}}},
    {19, 8, false, 2, {{R, 32, SI}, {G, 32, SI}}},
    {25, 4, false, 4, {{R, 10, UN}, {G, 10, UN}, {B, 10, UN}, {A, 2, UN}}},
    {26, 4, false, 4, {{R, 10, UI}, {G, 10, UI}, {B, 10, UI}, {A, 2, UI}}},
    {27, 4, false, 3, {{R, 11, UF}, {G, 11, UF}, {B, 10, UF}}},
    {28, 4, false, 4, {{B, 10, UN}, {G, 10, UN}, {R, 10, UN}, {A, 2, UN}}},
    {29, 4, false, 4, {{B, 10, UN}, {G, 10, UN}, {R, 10, UN}, {X, 2, UN}}},
    {31, 4, false, 4, {{R, 8, UN}, {G, 8, UN}, {B, 8, UN}, {A, 8, UN}}},
    {32, 4, true, 4, {{R, 8, UN}, {G, 8, UN}, {B, 8, UN}, {A, 8, UN}}},
    {33, 4, false, 4, {{R, 8, UI}, {G, 8, UI}, {B, 8, UI}, {A, 8, UI}}},
    {34, 4, false, 4, {{R, 8, SN}, {G, 8, SN}, {B, 8, SN}, {A, 8, SN}}},
    {35, 4, false, 4, {{R, 8, SI}, {G, 8, SI}, {B, 8, SI}, {A, 8, SI}}},
    {38, 2, false, 4, {{R, 5, UN}, {G, 5, UN}, {B, 5, UN}, {A, 1, UN}}},
    {39, 2, false, 4, {{A, 1, UN}, {R, 5, UN}, {G, 5, UN}, {B, 5, UN}}},
    {40, 2, false, 4, {{A, 1, UN}, {B, 5, UN}, {G, 5, UN}, {R, 5, UN}}},
    {41, 2, false, 4, {{A, 4, UN}, {R, 4, UN}, {G, 4, UN}, {B, 4, UN}}},
    {42, 2, false, 4, {{A, 4, UN}, {B, 4, UN}, {G, 4, UN}, {R, 4, UN}}},
    {44, 4, false, 2, {{R, 16, FL}, {G, 16, FL}}},
    {45, 4, false, 2, {{R, 16, UN}, {G, 16, UN}}},
    {46, 4, false, 2, {{R, 16, UI}, {G, 16, UI}}},
    {47, 4, false, 2, {{R, 16, SN}, {G, 16, SN}}},
    {48, 4, false, 2, {{R, 16, SI}, {G, 16, SI}}},
    {50, 4, false, 1, {{D, 32, FL}}},
    {51, 4, false, 1, {{R, 32, FL}}},
    {52, 4, false, 1, {{R, 32, UI}}},
    {53, 4, false, 1, {{R, 32, SI}}},
    {55, 4, false, 2, {{D, 24, UN}, {S, 8, UI}}},
    {57, 4, false, 2, {{D, 24, UN}, {X, 8, UN}}},
    {61, 2, false, 2, {{R, 8, UN}, {G, 8, UN}}},
    {62, 2, true, 2, {{R, 8, UN}, {G, 8, UN}}},
    {63, 2, false, 2, {{R, 8, UI}, {G, 8, UI}}},
    {64, 2, false, 2, {{R, 8, SN}, {G, 8, SN}}},
    {65, 2, false, 2, {{R, 8, SI}, {G, 8, SI}}},
    {67, 2, false, 1, {{R, 16, FL}}},
    {68, 2, false, 1, {{D, 16, UN}}},
    {70, 2, false, 1, {{R, 16, UN}}},
    {71, 2, false, 1, {{R, 16, UI}}},
    {72, 2, false, 1, {{R, 16, SN}}},
    {73, 2, false, 1, {{R, 16, SI}}},
    {75, 1, false, 1, {{R, 8, UN}}},
    {76, 1, true, 1, {{R, 8, UN}}},
    {77, 1, false, 1, {{R, 8, UI}}},
    {78, 1, false, 1, {{R, 8, SN}}},
    {79, 1, false, 1, {{R, 8, SI}}},
    {80, 1, false, 1, {{S, 8, UI}}},
    {81, 1, false, 1, {{A, 8, UN}}},
    {83, 4, false, 4, {{R, 9, SE}, {G, 9, SE}, {B, 9, SE}, {E, 5, SE}}},
    {84, 2, false, 3, {{B, 5, UN}, {G, 6, UN}, {R, 5, UN}}},
    {85, 2, false, 4, {{B, 5, UN}, {G, 5, UN}, {R, 5, UN}, {A, 1, UN}}},
    {87, 4, false, 4, {{B, 8, UN}, {G, 8, UN}, {R, 8, UN}, {A, 8, UN}}},
    {92, 4, true, 4, {{B, 8, UN}, {G, 8, UN}, {R, 8, UN}, {A, 8, UN}}},
    {134, 1, false, 1, {{L, 8, UN}}},
    {135, 2, false, 1, {{L, 16, UN}}},
    {142, 2, false, 1, {{A, 16, UN}}},
    {148, 1, false, 1, {{I, 8, UN}}},
    {149, 2, false, 1, {{I, 16, FL}}},
    {150, 4, false, 1, {{I, 32, FL}}},
    {151, 2, false, 1, {{L, 16, FL}}},
    {152, 4, false, 1, {{L, 32, FL}}},
    {154, 2, false, 1, {{A, 16, FL}}},
    {155, 4, false, 1, {{A, 32, FL}}},
    {158, 3, false, 3, {{R, 8, UN}, {G, 8, UN}, {B, 8, UN}}},
    {159, 3, true, 3, {{R, 8, UN}, {G, 8, UN}, {B, 8, UN}}},
    {160, 3, false, 3, {{R, 8, SI}, {G, 8, SI}, {B, 8, SI}}},
    {161, 3, false, 3, {{R, 8, UI}, {G, 8, UI}, {B, 8, UI}}},
    {162, 3, false, 3, {{R, 8, SN}, {G, 8, SN}, {B, 8, SN}}},
    {163, 6, false, 3, {{R, 16, SI}, {G, 16, SI}, {B, 16, SI}}},
    {164, 6, false, 3, {{R, 16, SN}, {G, 16, SN}, {B, 16, SN}}},
    {165, 6, false, 3, {{R, 16, UI}, {G, 16, UI}, {B, 16, UI}}},
    {166, 6, false, 3, {{R, 16, UN}, {G, 16, UN}, {B, 16, UN}}},
    {181, 3, false, 3, {{B, 8, UI}, {G, 8, UI}, {R, 8, UI}}},
    {189, 3, false, 3, {{B, 8, SI}, {G, 8, SI}, {R, 8, SI}}},
    {251, 4, false, 4, {{B, 10, UI}, {G, 10, UI}, {R, 10, UI}, {A, 2, UI}}},
    {252, 2, false, 3, {{R, 5, UN}, {G, 6, UN}, {B, 5, UN}}},
};

// Both ends of the range are inclusive, and `bytes` is the size of one whole block of width x
// height texels.
struct BlockRange {
    uint32_t first, last;
    uint32_t bytes, width, height;
};

// The block-compressed formats: moved block by block, never converted.
constexpr BlockRange kBlocks[] = {
    {95, 97, 8, 4, 4},    {98, 103, 16, 4, 4},  {104, 106, 8, 4, 4},  {107, 115, 16, 4, 4},
    {116, 116, 8, 8, 4},  {117, 117, 8, 4, 4},  {118, 118, 8, 8, 4},  {119, 119, 8, 4, 4},
    {120, 120, 8, 8, 4},  {121, 121, 8, 4, 4},  {122, 122, 8, 8, 4},  {123, 123, 8, 4, 4},
    {124, 125, 8, 4, 4},  {126, 127, 16, 4, 4}, {128, 131, 8, 4, 4},  {132, 133, 16, 4, 4},
    {213, 214, 16, 4, 4}, {215, 216, 16, 5, 4}, {217, 218, 16, 5, 5}, {219, 220, 16, 6, 5},
    {221, 222, 16, 6, 6}, {223, 224, 16, 8, 5}, {225, 226, 16, 8, 6}, {227, 228, 16, 8, 8},
    {229, 230, 16, 10, 5}, {231, 232, 16, 10, 6}, {233, 234, 16, 10, 8}, {235, 236, 16, 10, 10},
    {237, 238, 16, 12, 10}, {239, 240, 16, 12, 12},
};

// The block formats the unit decodes, and which of them are sRGB.
constexpr struct {
    // A format listed here also needs an entry in kBlocks: the Table constructor takes only the
    // code and the sRGB flag from this list, and the size, class and known flag from the range.
    uint32_t format;
    TqBlockCode code;
    bool srgb;
} kDecodedBlocks[] = {
    {124, TqBlockCode::kEtc2Rgb, false},       {125, TqBlockCode::kEtc2Rgb, true},
    {126, TqBlockCode::kEtc2Rgba8, false},     {127, TqBlockCode::kEtc2Rgba8, true},
    {128, TqBlockCode::kEtc2Rgba1, false},     {129, TqBlockCode::kEtc2Rgba1, true},
    {130, TqBlockCode::kEacR11, false},        {131, TqBlockCode::kEacR11Signed, false},
    {132, TqBlockCode::kEacRg11, false},       {133, TqBlockCode::kEacRg11Signed, false},
};

// Formats 116 and 117 hold their blocks in the order the texture unit reads whatever the layout.
constexpr uint32_t kOrderedBlockFormats[] = {116, 117};

// Format numbers index the table directly, so a row numbered above this would be written past the
// end of its arrays.
constexpr uint32_t kMaxFormat = 255;

// Depth and stencil are looked for first because their number types would mislead the second loop:
// format 80 holds only a kUint stencil and would be classed kUint, and format 55 starts with a
// kUnorm depth and would be classed kFloat.
TqClass ClassOf(const Row& r) {
    for (uint32_t i = 0; i < r.count; ++i) {
        if (r.ch[i].channel == D || r.ch[i].channel == S) return TqClass::kDepthStencil;
    }
    for (uint32_t i = 0; i < r.count; ++i) {
        // A filler's number type carries no meaning, so the first real channel decides the class.
        if (r.ch[i].channel == X) continue;
        if (r.ch[i].number == UI) return TqClass::kUint;
        if (r.ch[i].number == SI) return TqClass::kSint;
    }
    return TqClass::kFloat;
}

struct Table {
    TqFormat formats[kMaxFormat + 1];
    // Tells the slots that a row or block range filled from the numbers no entry describes;
    // FindTqFormat returns null for the latter.
    bool known[kMaxFormat + 1] = {};
    Table() {
        for (const Row& r : kRows) {
            TqFormat& f = formats[r.format];
            f.format = r.format;
            f.bytes = r.bytes;
            f.srgb = r.srgb;
            f.channelCount = r.count;
            for (uint32_t i = 0; i < r.count; ++i) f.channels[i] = r.ch[i];
            f.cls = ClassOf(r);
            known[r.format] = true;
        }
        for (const BlockRange& b : kBlocks) {
            for (uint32_t v = b.first; v <= b.last; ++v) {
                TqFormat& f = formats[v];
                f.format = v;
                f.bytes = b.bytes;
                f.blockWidth = b.width;
                f.blockHeight = b.height;
                f.cls = TqClass::kBlock;
                known[v] = true;
            }
        }
        for (uint32_t v : kOrderedBlockFormats) formats[v].keepsBlockOrder = true;
        for (const auto& d : kDecodedBlocks) {
            // Only decoded block formats get their sRGB flag set; the other block formats keep the
            // default false, which has no effect as their blocks move whole.
            formats[d.format].blockCode = d.code;
            formats[d.format].srgb = d.srgb;
        }
    }
};

// Reads a field of up to 64 bits one bit at a time, lowest first, so it may straddle bytes and the
// host's byte order does not matter. For the 6-bit green of format 84 at position 5, bits 5 to 7
// of byte 0 become the low three bits and bits 0 to 2 of byte 1 the high three.
uint64_t GetBits(const uint8_t* p, uint32_t pos, uint32_t bits) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t b = pos + i;
        v |= static_cast<uint64_t>((p[b >> 3] >> (b & 7)) & 1u) << i;
    }
    return v;
}

// The inverse of GetBits. It clears bits as well as setting them, leaves the neighbours of the
// field alone and ignores any bits of `v` above the field's width.
void SetBits(uint8_t* p, uint32_t pos, uint32_t bits, uint64_t v) {
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t b = pos + i;
        const uint8_t bit = static_cast<uint8_t>(1u << (b & 7));
        if ((v >> i) & 1u) {
            p[b >> 3] = static_cast<uint8_t>(p[b >> 3] | bit);
        } else {
            p[b >> 3] = static_cast<uint8_t>(p[b >> 3] & ~bit);
        }
    }
}

// A shift by 64 is undefined in C++, hence the separate case for full width.
uint64_t Mask(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// Floats with a 5-bit exponent (bias 15): half floats and the unsigned 11- and 10-bit floats.
double DecodeSmallFloat(uint64_t v, uint32_t mantissaBits, bool hasSign) {
    const uint64_t m = v & Mask(mantissaBits);
    const uint64_t e = (v >> mantissaBits) & 31u;
    const bool negative = hasSign && ((v >> (mantissaBits + 5)) & 1u);
    double x;
    if (e == 0) {
        // Exponent 0 has no implicit leading one: the mantissa counts steps of 2^(-14 -
        // mantissaBits), so a half float of 1 is 2^-24 and a mantissa of 0 gives zero.
        x = std::ldexp(static_cast<double>(m), -14 - static_cast<int>(mantissaBits));
    } else if (e == 31) {
        x = m ? NAN : INFINITY;
    } else {
        // Normal values add the implicit one. The half float 0x3E00 has e = 15 and m = 512, which
        // gives (1 + 512/1024) * 2^0 = 1.5.
        x = std::ldexp(1.0 + std::ldexp(static_cast<double>(m), -static_cast<int>(mantissaBits)),
                       static_cast<int>(e) - 15);
    }
    return negative ? -x : x;
}

uint64_t EncodeSmallFloat(double x, uint32_t mantissaBits, bool hasSign) {
    const uint64_t inf = 31ull << mantissaBits;
    // Any NaN becomes one positive pattern with the top mantissa bit set, 0x7E00 for a half float.
    // It has to be caught first, as no comparison below would hold for it.
    if (std::isnan(x)) return inf | (1ull << (mantissaBits - 1));
    uint64_t sign = 0;
    // The signbit test keeps negative zero apart from zero. Formats without a sign store 0 for
    // whatever is negative, minus infinity included.
    if (x < 0 || (x == 0 && std::signbit(x))) {
        if (!hasSign) return 0;
        sign = 1ull << (mantissaBits + 5);
        x = -x;
    }
    if (std::isinf(x)) return sign | inf;
    if (x == 0) return sign;
    int e2 = 0;
    // frexp returns a fraction in [0.5, 1), so its exponent is one above the one wanted: 1.0 comes
    // back as 0.5 * 2^1, and e becomes 0.
    std::frexp(x, &e2);
    int e = e2 - 1;  // x in [2^e, 2^(e+1))
    const double one = std::ldexp(1.0, static_cast<int>(mantissaBits));
    if (e < -14) {
        // Subnormal; a value that rounds up to the smallest normal encodes as exponent 1.
        return sign | static_cast<uint64_t>(std::nearbyint(std::ldexp(x, 14 + static_cast<int>(mantissaBits))));
    }
    // Leaves the fraction after the implicit one, in mantissa steps. nearbyint follows the current
    // rounding mode, which is ties-to-even by default.
    double m = std::nearbyint((std::ldexp(x, -e) - 1.0) * one);
    // Rounding can fill the mantissa completely, and the carry then goes into the exponent: 1.9999
    // as a half float gives 1023.9, rounds to 1024 and is stored as 2.0.
    if (m >= one) {
        m = 0;
        ++e;
    }
    // Must come after the carry. 65520 as a half float starts with e = 15, rounds up to e = 16 and
    // so becomes infinity, while the largest finite value is 65504.
    if (e + 15 >= 31) return sign | inf;
    return sign | (static_cast<uint64_t>(e + 15) << mantissaBits) | static_cast<uint64_t>(m);
}

double ToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double ToSrgb(double c) {
    // Written as a negated comparison so that NaN gives 0 along with zero and the negative values.
    if (!(c > 0)) return 0;
    if (c >= 1) return 1;
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double Clamp(double v, double lo, double hi) {
    // Without this NaN would pass both comparisons unchanged and reach the callers' conversions to
    // an integer, which are undefined for it. 0 lies within the range each caller gives.
    if (std::isnan(v)) return 0;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Takes the raw, zero-extended bits of a channel. Integer types fall to the default and give 0,
// because their value travels in irgba instead.
double DecodeNumber(uint64_t v, const TqChannelDesc& c) {
    switch (c.number) {
    case TqNumber::kUnorm:
        return static_cast<double>(v) / static_cast<double>(Mask(c.bits));
    case TqNumber::kSnorm: {
        // Moves the channel's top bit to bit 63 and shifts back arithmetically, which extends the
        // sign.
        const int64_t s = static_cast<int64_t>(v << (64 - c.bits)) >> (64 - c.bits);
        const double x = static_cast<double>(s) / static_cast<double>(Mask(c.bits - 1));
        // Two's complement has one more negative code than positive: in 8 bits 0x80 is -128 and
        // gives -128/127, which is held at -1, the same value as 0x81.
        return x < -1 ? -1 : x;
    }
    case TqNumber::kFloat:
        if (c.bits == 32) {
            float f;
            const uint32_t w = static_cast<uint32_t>(v);
            std::memcpy(&f, &w, 4);
            return f;
        }
        // The signed float channels in the table are 32 or 16 bits wide, so anything but 32 is
        // read as a half float with 10 mantissa bits.
        return DecodeSmallFloat(v, 10, true);
    case TqNumber::kUfloat:
        // The exponent takes 5 bits and there is no sign, which leaves 6 mantissa bits in an
        // 11-bit channel and 5 in a 10-bit one.
        return DecodeSmallFloat(v, c.bits - 5, false);
    default:
        return 0;
    }
}

uint64_t EncodeNumber(double x, const TqChannelDesc& c) {
    switch (c.number) {
    case TqNumber::kUnorm:
        // A tie goes to the even code: 0.5 in 8 bits is 127.5 and is stored as 128.
        return static_cast<uint64_t>(std::nearbyint(Clamp(x, 0, 1) * static_cast<double>(Mask(c.bits))));
    case TqNumber::kSnorm: {
        // The scale is the largest positive code, so -1 in 8 bits becomes -127, stored as 0x81
        // once masked; the code 0x80 is not produced.
        const auto s = static_cast<int64_t>(std::nearbyint(Clamp(x, -1, 1) * static_cast<double>(Mask(c.bits - 1))));
        return static_cast<uint64_t>(s) & Mask(c.bits);
    }
    case TqNumber::kFloat:
        if (c.bits == 32) {
            const float f = static_cast<float>(x);
            uint32_t w;
            std::memcpy(&w, &f, 4);
            return w;
        }
        return EncodeSmallFloat(x, 10, true);
    case TqNumber::kUfloat:
        return EncodeSmallFloat(x, c.bits - 5, false);
    default:
        return 0;
    }
}

// Colour slot of a channel (luminance and intensity fan out on decode).
int Slot(TqChannel c) {
    switch (c) {
    case TqChannel::kR:
    case TqChannel::kL:
    case TqChannel::kI:
        // Encoding reads this same slot, so a luminance or intensity texel is written from red
        // alone.
        return 0;
    case TqChannel::kG:
        return 1;
    case TqChannel::kB:
        return 2;
    case TqChannel::kA:
        return 3;
    default:
        // Fillers, depth, stencil and the shared exponent have no colour slot. The callers test
        // for a negative result before indexing rgba with it.
        return -1;
    }
}

// Shared-exponent texels: three 9-bit mantissas and a 5-bit exponent (bias 15).
void DecodeSharedExponent(const uint8_t* in, TqTexel* t) {
    // The extra 9 makes the mantissas whole numbers from 0 to 511: an exponent field of 16 gives
    // 2^-8, so a mantissa of 256 reads as 1.0. Alpha is not touched and keeps the 1 set by
    // DecodeTexel.
    const int e = static_cast<int>(GetBits(in, 27, 5)) - 15 - 9;
    for (int i = 0; i < 3; ++i) t->rgba[i] = std::ldexp(static_cast<double>(GetBits(in, 9 * i, 9)), e);
}

void EncodeSharedExponent(const TqTexel& t, uint8_t* out) {
    // The largest value the format holds, 511 * 2^7 = 65408. Clamping to it keeps the exponent
    // field from passing 31.
    const double maxValue = std::ldexp(511.0 / 512.0, 16);
    double c[3];
    double largest = 0;
    for (int i = 0; i < 3; ++i) {
        c[i] = Clamp(t.rgba[i], 0, maxValue);
        largest = c[i] > largest ? c[i] : largest;
    }
    // log2 has no finite result for 0, so a black texel takes the lowest exponent directly.
    int exp = largest > 0 ? static_cast<int>(std::floor(std::log2(largest))) : -16;
    // The bound of -16 makes the biased field at least 0. For a largest channel of 1.0 the field
    // is 0 + 1 + 15 = 16 and its mantissa 1 / 2^-8 = 256.
    exp = (exp < -16 ? -16 : exp) + 1 + 15;
    // A largest mantissa that rounds to 512 does not fit 9 bits, so the next exponent is used:
    // 0.9995 gives field 15 and 511.7, which rounds to 512, and with field 16 it is stored as 256.
    if (std::floor(largest / std::ldexp(1.0, exp - 15 - 9) + 0.5) == 512) ++exp;
    for (int i = 0; i < 3; ++i) {
        // All three channels are scaled by the exponent chosen for the largest, so much smaller
        // channels lose precision or become 0. Halves round up here.
        SetBits(out, 9 * i, 9, static_cast<uint64_t>(std::floor(c[i] / std::ldexp(1.0, exp - 15 - 9) + 0.5)));
    }
    SetBits(out, 27, 5, static_cast<uint64_t>(exp));
}

}  // namespace

const TqFormat* FindTqFormat(uint32_t format) {
    // Built on the first call and kept until the program ends, so the returned pointers stay valid
    // and can be compared or stored.
    static const Table table;
    return format <= kMaxFormat && table.known[format] ? &table.formats[format] : nullptr;
}

void DecodeTexel(const TqFormat& f, const uint8_t* in, TqTexel* t) {
    *t = TqTexel{{0, 0, 0, 1}, {0, 0, 0, 1}, 0, 0};
    uint32_t pos = 0;
    for (uint32_t i = 0; i < f.channelCount; ++i) {
        const TqChannelDesc& c = f.channels[i];
        const uint64_t v = GetBits(in, pos, c.bits);
        pos += c.bits;
        // The position has already moved past the channel; the mantissas mean nothing without the
        // exponent stored last, so the texel is decoded as a whole after the loop.
        if (c.number == TqNumber::kSharedExp) continue;
        if (c.channel == TqChannel::kD) {
            t->depth = DecodeNumber(v, c);
        } else if (c.channel == TqChannel::kS) {
            t->stencil = v;
        } else if (Slot(c.channel) >= 0) {
            uint64_t iv = v;
            // Extends the sign to 64 bits so that a value survives a change of width: an 8-bit
            // 0xFF becomes -1 and is written to 16 bits as 0xFFFF.
            if (c.number == TqNumber::kSint) iv = static_cast<uint64_t>(static_cast<int64_t>(v << (64 - c.bits)) >> (64 - c.bits));
            // For integer channels this is 0, so only irgba is meaningful for those formats; for
            // the float class irgba merely holds the raw bits.
            double fv = DecodeNumber(v, c);
            if (f.srgb && c.channel != TqChannel::kA) fv = ToLinear(fv);
            const int first = Slot(c.channel);
            // Luminance fills red, green and blue and leaves alpha at 1, while intensity fills
            // alpha too.
            const int last = c.channel == TqChannel::kL ? 2 : (c.channel == TqChannel::kI ? 3 : first);
            for (int s = first; s <= last; ++s) {
                t->rgba[s] = fv;
                t->irgba[s] = iv;
            }
        }
    }
    if (f.channelCount && f.channels[0].number == TqNumber::kSharedExp) DecodeSharedExponent(in, t);
}

// Needs a format whose blockCode is not kNone, and x and y below 4. Only rgba is filled, so the
// result can be encoded into a format of the float class but not into an integer one.
void DecodeBlockTexel(const TqFormat& f, const uint8_t* block, uint32_t x, uint32_t y, TqTexel* t) {
    *t = TqTexel{{0, 0, 0, 1}, {0, 0, 0, 1}, 0, 0};
    DecodeEtcTexel(f.blockCode, block, x, y, t->rgba);
    if (f.srgb) {
        for (int c = 0; c < 3; ++c) t->rgba[c] = ToLinear(t->rgba[c]);
    }
}

// `out` must hold f.bytes bytes. A block format has no channels, so encoding into one would write
// only zeros.
void EncodeTexel(const TqFormat& f, const TqTexel& t, uint8_t* out) {
    std::memset(out, 0, f.bytes);
    if (f.channelCount && f.channels[0].number == TqNumber::kSharedExp) {
        EncodeSharedExponent(t, out);
        return;
    }
    uint32_t pos = 0;
    for (uint32_t i = 0; i < f.channelCount; ++i) {
        const TqChannelDesc& c = f.channels[i];
        uint64_t v = 0;
        if (c.channel == TqChannel::kD) {
            v = EncodeNumber(t.depth, c);
        } else if (c.channel == TqChannel::kS) {
            v = t.stencil;
        } else if (Slot(c.channel) >= 0) {
            const int s = Slot(c.channel);
            if (c.number == TqNumber::kUint) {
                // Saturates instead of wrapping: 300 written to an 8-bit channel is stored as 255.
                v = std::min(t.irgba[s], Mask(c.bits));
            } else if (c.number == TqNumber::kSint) {
                const auto most = static_cast<int64_t>(Mask(c.bits - 1));
                // Relies on irgba being sign-extended by DecodeTexel. The range is the full two's
                // complement one, -128 to 127 in 8 bits, so 200 is stored as 127.
                v = static_cast<uint64_t>(std::clamp(static_cast<int64_t>(t.irgba[s]), -most - 1, most));
            } else {
                double x = t.rgba[s];
                if (f.srgb && c.channel != TqChannel::kA) x = ToSrgb(x);
                v = EncodeNumber(x, c);
            }
        }
        // The mask drops the sign-extension bits of negative integers. A filler arrives here with
        // v still 0.
        SetBits(out, pos, c.bits, v & Mask(c.bits));
        pos += c.bits;
    }
}

bool CanConvert(const TqFormat& from, const TqFormat& to) {
    if (from.format == to.format) return true;
    if (from.cls == TqClass::kBlock && to.cls == TqClass::kBlock) {
        return from.bytes == to.bytes && from.blockWidth == to.blockWidth && from.blockHeight == to.blockHeight;
    }
    // Has to precede the size rule: format 124 has 8-byte blocks and format 31 4-byte texels, a
    // pair the size rule would refuse although the blocks can be decoded.
    if (Decodes(from, to)) return true;
    // A block moves whole into one texel of an uncompressed format of its size, and back.
    if (from.cls == TqClass::kBlock || to.cls == TqClass::kBlock) return from.bytes == to.bytes;
    return from.cls == to.cls;
}

bool Decodes(const TqFormat& from, const TqFormat& to) {
    // Works in one direction only, as blocks are never encoded. Copying a decoded block format to
    // itself or to another block format is no decode, because the target's class is kBlock.
    return from.blockCode != TqBlockCode::kNone && to.cls == TqClass::kFloat;
}

void ChannelBits(const TqFormat& f, TqChannel channel, uint8_t* mask) {
    std::memset(mask, 0, f.bytes);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < f.channelCount; ++i) {
        // SetBits uses only as many of the ones as the channel is wide. For format 55 and kS the
        // mask comes out as the bytes 00 00 00 FF; a channel the format lacks leaves it all zero.
        if (f.channels[i].channel == channel) SetBits(mask, pos, f.channels[i].bits, ~0ull);
        pos += f.channels[i].bits;
    }
}

}  // namespace svc
