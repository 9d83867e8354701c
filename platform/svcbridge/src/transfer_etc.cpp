// ETC2 and EAC blocks as the transfer unit decodes them; see transfer_etc.h.
//
// Each 64-bit block is read most significant byte first; a 16-byte block is two of them, the
// alpha (or red) block before the colour (or green) block. Texel (x, y) of a block is texel
// number i = 4x + y of its index fields.
//
// Colour blocks: bit 33 chooses between two base colours of four bits each (individual mode) and a
// five-bit base with a three-bit signed difference (differential mode); in formats with
// punch-through alpha it is the opaque bit instead, and every block is differential. A difference
// that takes red below 0 or above 31 makes the block a T-mode block, green an H-mode block, and
// blue a planar block. Individual and differential blocks split into two halves (side by side, or
// one above the other with flip bit 32), each a base colour plus an intensity modifier chosen by
// the half's table and the texel's 2-bit index; T and H blocks paint four colours around two bases
// at a distance; planar blocks interpolate three colours over the block.
//
// EAC blocks: an 8-bit base, a 4-bit multiplier and a 4-bit table number, then a 3-bit index per
// texel (first texel in the highest bits) picking a modifier of that table.
#include "transfer_etc.h"

#include <algorithm>

namespace svc {
namespace {

// The intensity modifiers of individual and differential blocks: the small and the large one of
// each table (index bits 00 and 01; 10 and 11 are their negations).
constexpr int kIntensity[8][2] = {{2, 8},   {5, 17},  {9, 29},  {13, 42},
                                  {18, 60}, {24, 80}, {33, 106}, {47, 183}};
// The distances of T and H blocks.
constexpr int kDistance[8] = {3, 6, 11, 16, 23, 32, 41, 64};
// The modifiers of EAC blocks, by table and index.
constexpr int kEacModifier[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

// What each block format holds: a colour block (with punch-through alpha or not), an alpha block
// before it, and the EAC channels.
struct BlockCodeRow {
    TqBlockCode code;
    bool colour, punchThrough, alpha;
    uint32_t eacChannels;
    bool eacSigned;
};
constexpr BlockCodeRow kCodes[] = {
    {TqBlockCode::kEtc2Rgb, true, false, false, 0, false},
    {TqBlockCode::kEtc2Rgba1, true, true, false, 0, false},
    {TqBlockCode::kEtc2Rgba8, true, false, true, 0, false},
    {TqBlockCode::kEacR11, false, false, false, 1, false},
    {TqBlockCode::kEacR11Signed, false, false, false, 1, true},
    {TqBlockCode::kEacRg11, false, false, false, 2, false},
    {TqBlockCode::kEacRg11Signed, false, false, false, 2, true},
};

uint64_t Block64(const uint8_t* p) {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | p[i];
    return w;
}

// The field of `count` bits whose most significant bit is bit `top`.
int Field(uint64_t w, int top, int count) { return static_cast<int>((w >> (top - count + 1)) & ((1u << count) - 1)); }

// A three-bit two's-complement field.
int Signed3(int v) { return v >= 4 ? v - 8 : v; }

// A value of `bits` bits widened to 8 by repeating its high bits below it.
int Widen(int v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

struct Rgb {
    int c[3];
};

Rgb Widened(int r, int g, int b, int bits) { return {{Widen(r, bits), Widen(g, bits), Widen(b, bits)}}; }

Rgb Offset(const Rgb& base, int d) {
    return {{Clamp(base.c[0] + d, 0, 255), Clamp(base.c[1] + d, 0, 255), Clamp(base.c[2] + d, 0, 255)}};
}

// Texel i of a colour block as 8-bit values; alpha 0 (with black) for a transparent texel.
void DecodeColour(uint64_t w, uint32_t i, uint32_t x, uint32_t y, bool punchThrough, int out[4]) {
    const int index = static_cast<int>(((w >> (16 + i)) & 1) << 1 | ((w >> i) & 1));
    const bool bit33 = (w >> 33) & 1;
    const bool differential = punchThrough || bit33;
    const bool opaque = !punchThrough || bit33;
    auto put = [out](const Rgb& c) {
        for (int k = 0; k < 3; ++k) out[k] = c.c[k];
        out[3] = 255;
    };
    auto transparent = [out]() { out[0] = out[1] = out[2] = out[3] = 0; };

    const bool second = ((w >> 32) & 1) ? y >= 2 : x >= 2;  // which half, by the flip bit
    Rgb base;
    if (!differential) {
        const int shift = second ? 4 : 0;  // the second half's base sits in the low nibbles
        base = Widened(Field(w, 63 - shift, 4), Field(w, 55 - shift, 4), Field(w, 47 - shift, 4), 4);
    } else {
        const int r = Field(w, 63, 5), g = Field(w, 55, 5), b = Field(w, 47, 5);
        const int dr = Signed3(Field(w, 58, 3)), dg = Signed3(Field(w, 50, 3)), db = Signed3(Field(w, 42, 3));
        if (r + dr < 0 || r + dr > 31) {
            // T mode: base 1 is painted alone; base 2 at, above and below the distance.
            const Rgb b1 = Widened(Field(w, 60, 2) << 2 | Field(w, 57, 2), Field(w, 55, 4), Field(w, 51, 4), 4);
            const Rgb b2 = Widened(Field(w, 47, 4), Field(w, 43, 4), Field(w, 39, 4), 4);
            const int d = kDistance[Field(w, 35, 2) << 1 | Field(w, 32, 1)];
            if (!opaque && index == 2) return transparent();
            const Rgb paint[4] = {b1, Offset(b2, d), b2, Offset(b2, -d)};
            return put(paint[index]);
        }
        if (g + dg < 0 || g + dg > 31) {
            // H mode: each base above and below the distance, whose lowest bit says which base
            // is the larger.
            const Rgb b1 = Widened(Field(w, 62, 4), Field(w, 58, 3) << 1 | Field(w, 52, 1),
                                   Field(w, 51, 1) << 3 | Field(w, 49, 3), 4);
            const Rgb b2 = Widened(Field(w, 46, 4), Field(w, 42, 4), Field(w, 38, 4), 4);
            const int v1 = b1.c[0] << 16 | b1.c[1] << 8 | b1.c[2], v2 = b2.c[0] << 16 | b2.c[1] << 8 | b2.c[2];
            const int d = kDistance[Field(w, 34, 1) << 2 | Field(w, 32, 1) << 1 | (v1 >= v2 ? 1 : 0)];
            if (!opaque && index == 2) return transparent();
            const Rgb paint[4] = {Offset(b1, d), Offset(b1, -d), Offset(b2, d), Offset(b2, -d)};
            return put(paint[index]);
        }
        if (b + db < 0 || b + db > 31) {
            // Planar: the origin O, H four texels to the right and V four texels down; opaque.
            const int o[3] = {Widen(Field(w, 62, 6), 6), Widen(Field(w, 56, 1) << 6 | Field(w, 54, 6), 7),
                              Widen(Field(w, 48, 1) << 5 | Field(w, 44, 2) << 3 | Field(w, 41, 3), 6)};
            const int h[3] = {Widen(Field(w, 38, 5) << 1 | Field(w, 32, 1), 6), Widen(Field(w, 31, 7), 7),
                              Widen(Field(w, 24, 6), 6)};
            const int v[3] = {Widen(Field(w, 18, 6), 6), Widen(Field(w, 12, 7), 7), Widen(Field(w, 5, 6), 6)};
            Rgb c;
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            for (int k = 0; k < 3; ++k) {
                const int sum = ix * (h[k] - o[k]) + iy * (v[k] - o[k]) + 4 * o[k] + 2;
                c.c[k] = sum < 0 ? 0 : Clamp(sum >> 2, 0, 255);
            }
            return put(c);
        }
        base = second ? Widened(r + dr, g + dg, b + db, 5) : Widened(r, g, b, 5);
    }
    // Individual and differential halves: the base plus the half's intensity modifier. Without the
    // opaque bit, index 10 is transparent and index 00 adds nothing.
    if (!opaque && index == 2) return transparent();
    const int table = Field(w, second ? 36 : 39, 3);
    int m = kIntensity[table][index & 1];
    if (index & 2) m = -m;
    if (!opaque && index == 0) m = 0;
    put(Offset(base, m));
}

// Texel i of an EAC block: the 8-bit alpha value, or the 11-bit value (signed, or unsigned).
int DecodeEac(uint64_t w, uint32_t i, int bits, bool isSigned) {
    const int multiplier = Field(w, 55, 4);
    const int m = kEacModifier[Field(w, 51, 4)][Field(w, 47 - 3 * static_cast<int>(i), 3)];
    if (bits == 8) return Clamp(Field(w, 63, 8) + m * multiplier, 0, 255);
    // A multiplier of 0 takes the modifier as it is, as though multiplied by 1/8.
    const int step = multiplier ? m * multiplier * 8 : m;
    if (!isSigned) return Clamp(Field(w, 63, 8) * 8 + 4 + step, 0, 2047);
    const int base = std::max(static_cast<int>(static_cast<int8_t>(Field(w, 63, 8))), -127);
    return Clamp(base * 8 + step, -1023, 1023);
}

}  // namespace

void DecodeEtcTexel(TqBlockCode code, const uint8_t* block, uint32_t x, uint32_t y, double rgba[4]) {
    rgba[0] = rgba[1] = rgba[2] = 0;
    rgba[3] = 1;
    const BlockCodeRow* row = nullptr;
    for (const BlockCodeRow& r : kCodes) {
        if (r.code == code) row = &r;
    }
    if (!row) return;
    const uint32_t i = 4 * x + y;
    if (row->colour) {
        int c[4];
        DecodeColour(Block64(block + (row->alpha ? 8 : 0)), i, x, y, row->punchThrough, c);
        for (int k = 0; k < 4; ++k) rgba[k] = c[k] / 255.0;
        if (row->alpha) rgba[3] = DecodeEac(Block64(block), i, 8, false) / 255.0;
        return;
    }
    for (uint32_t k = 0; k < row->eacChannels; ++k) {
        const int v = DecodeEac(Block64(block + 8 * k), i, 11, row->eacSigned);
        rgba[k] = row->eacSigned ? v / 1023.0 : v / 2047.0;
    }
}

}  // namespace svc
