// ETC2 and EAC blocks whose every texel was worked out by hand from the formats' definition (the
// working is beside each block), for the tests of the transfer engine's decoding and of blits
// from these formats: each block as its bytes (most significant byte first) and its texels, and
// images of each format made of them.
#ifndef TESTS_SUPPORT_ETC_WORKED_BLOCKS_H
#define TESTS_SUPPORT_ETC_WORKED_BLOCKS_H

#include <stdint.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cmath>
#include <vector>

namespace etc_worked {

using Rgba = std::array<int, 4>;
// A block's texels, row by row (y), each row left to right (x).
using Texels = std::array<Rgba, 16>;

// Rows whose texels are alike across: four colours, top row first.
inline Texels ByRow(Rgba a, Rgba b, Rgba c, Rgba d) {
    Texels t;
    const Rgba rows[4] = {a, b, c, d};
    for (int i = 0; i < 16; ++i) t[i] = rows[i / 4];
    return t;
}

// The blocks, most significant byte first, with what each texel decodes to (8-bit channels).
//
// Individual mode (bit 33 clear), halves side by side (flip bit 32 clear): bases 0x1, 0x2, 0x3
// and 0xA, 0xB, 0xC widened by repeating the nibble: (17, 34, 51) left and (170, 187, 204) right;
// tables 0 (2, 8) left and 7 (47, 183) right; indices (msb word 0xCCCC, lsb word 0xAAAA) are y in
// every column: +small, +large, -small, -large, each channel clamped to [0, 255].
inline const uint8_t kIndividual[8] = {0x1A, 0x2B, 0x3C, 0x1C, 0xCC, 0xCC, 0xAA, 0xAA};
inline const Texels kIndividualTexels = {{
    {19, 36, 53, 255}, {19, 36, 53, 255}, {217, 234, 251, 255}, {217, 234, 251, 255},
    {25, 42, 59, 255}, {25, 42, 59, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
    {15, 32, 49, 255}, {15, 32, 49, 255}, {123, 140, 157, 255}, {123, 140, 157, 255},
    {9, 26, 43, 255},  {9, 26, 43, 255},  {0, 4, 21, 255},      {0, 4, 21, 255},
}};

// Differential mode, halves one above the other (flip set): base 16, 8, 31 (5 bits) with
// differences -1, +3, 0 gives the top base (132, 66, 255) and the bottom one 15, 11, 31, that is
// (123, 90, 255); tables 1 (5, 17) on top and 4 (18, 60) below; indices (0xFF00, 0xF0F0) are x.
inline const uint8_t kDifferential[8] = {0x87, 0x43, 0xF8, 0x33, 0xFF, 0x00, 0xF0, 0xF0};
inline const Texels kDifferentialTexels = {{
    {137, 71, 255, 255}, {149, 83, 255, 255}, {127, 61, 250, 255}, {115, 49, 238, 255},
    {137, 71, 255, 255}, {149, 83, 255, 255}, {127, 61, 250, 255}, {115, 49, 238, 255},
    {141, 108, 255, 255}, {183, 150, 255, 255}, {105, 72, 237, 255}, {63, 30, 195, 255},
    {141, 108, 255, 255}, {183, 150, 255, 255}, {105, 72, 237, 255}, {63, 30, 195, 255},
}};

// T mode: red 31 + 3 overflows. Base 1 = (0xF, 0x0, 0x8) = (255, 0, 136), base 2 = (0x4, 0x8, 0xC)
// = (68, 136, 204); distance index 0b101 = 5, distance 32; paint colours base 1, base 2 + 32,
// base 2, base 2 - 32; indices are y.
inline const uint8_t kT[8] = {0xFB, 0x08, 0x48, 0xCB, 0xCC, 0xCC, 0xAA, 0xAA};
inline const Texels kTTexels =
    ByRow({255, 0, 136, 255}, {100, 168, 236, 255}, {68, 136, 204, 255}, {36, 104, 172, 255});

// H mode: red 18 - 3 fits, green 0 - 1 overflows. Base 1 = (0x2, 0xA, 0x6) = (34, 170, 102),
// base 2 = (0x3, 0x9, 0x1) = (51, 153, 17); base 1 < base 2, so the distance index is
// 0b100 = 4, distance 23; paint colours base 1 + 23, base 1 - 23, base 2 + 23, base 2 - 23.
inline const uint8_t kH[8] = {0x95, 0x07, 0x1C, 0x8E, 0xCC, 0xCC, 0xAA, 0xAA};
inline const Texels kHTexels = ByRow({57, 193, 125, 255}, {11, 147, 79, 255}, {74, 176, 40, 255}, {28, 130, 0, 255});

// Planar: red and green fit, blue 2 - 4 overflows. O = (32, 64, 16) widened to (130, 129, 65),
// H = (63, 0, 16) to (255, 0, 65), V = (0, 127, 48) to (0, 255, 195); each channel
// (x (H - O) + y (V - O) + 4 O + 2) >> 2, e.g. red at (1, 0): (125 + 522) >> 2 = 161.
inline const uint8_t kPlanar[8] = {0x41, 0x00, 0x14, 0x7F, 0x00, 0x80, 0x1F, 0xF0};
inline const Texels kPlanarTexels = {{
    {130, 129, 65, 255}, {161, 97, 65, 255},  {193, 65, 65, 255},  {224, 32, 65, 255},
    {98, 161, 98, 255},  {129, 128, 98, 255}, {160, 96, 98, 255},  {191, 64, 98, 255},
    {65, 192, 130, 255}, {96, 160, 130, 255}, {128, 128, 130, 255}, {159, 95, 130, 255},
    {33, 224, 163, 255}, {64, 191, 163, 255}, {95, 159, 163, 255}, {126, 127, 163, 255},
}};

// Punch-through alpha, the differential block with its opaque bit (33) clear: index 10 (x = 2) is
// transparent black, index 00 (x = 0) adds nothing, the others as before.
inline const uint8_t kDifferentialClear[8] = {0x87, 0x43, 0xF8, 0x31, 0xFF, 0x00, 0xF0, 0xF0};
inline const Texels kDifferentialClearTexels = {{
    {132, 66, 255, 255}, {149, 83, 255, 255}, {0, 0, 0, 0}, {115, 49, 238, 255},
    {132, 66, 255, 255}, {149, 83, 255, 255}, {0, 0, 0, 0}, {115, 49, 238, 255},
    {123, 90, 255, 255}, {183, 150, 255, 255}, {0, 0, 0, 0}, {63, 30, 195, 255},
    {123, 90, 255, 255}, {183, 150, 255, 255}, {0, 0, 0, 0}, {63, 30, 195, 255},
}};
// And the T block with its opaque bit clear: index 10 (y = 2) is transparent black.
inline const uint8_t kTClear[8] = {0xFB, 0x08, 0x48, 0xC9, 0xCC, 0xCC, 0xAA, 0xAA};
inline const Texels kTClearTexels = ByRow({255, 0, 136, 255}, {100, 168, 236, 255}, {0, 0, 0, 0}, {36, 104, 172, 255});

// EAC blocks: indices 0-7 for texels 0-7 and again for 8-15 (texel i = 4x + y, so index
// 4 (x & 1) + y), packed 0x053977 twice.
//
// Alpha: base 150, multiplier 15, table 2 (-2, -5, -8, -13, 1, 4, 7, 12): 150 + 15 m, clamped.
inline const uint8_t kAlpha[8] = {0x96, 0xF2, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
inline constexpr int kAlphaByIndex[8] = {120, 75, 30, 0, 165, 210, 255, 255};
// Unsigned 11-bit: base 250, multiplier 2, table 0 (-3, -6, -9, -15, 2, 5, 8, 14):
// 250 x 8 + 4 + 16 m, clamped to [0, 2047].
inline const uint8_t kR11[8] = {0xFA, 0x20, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
inline constexpr int kR11ByIndex[8] = {1956, 1908, 1860, 1764, 2036, 2047, 2047, 2047};
// Unsigned, multiplier 0: base 10, table 13 (-1, -2, -3, -10, 0, 1, 2, 9): 10 x 8 + 4 + m.
inline const uint8_t kR11Fine[8] = {0x0A, 0x0D, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
inline constexpr int kR11FineByIndex[8] = {83, 82, 81, 74, 84, 85, 86, 93};
// Signed: base -100, multiplier 3, table 1 (-3, -7, -10, -13, 2, 6, 9, 12): -800 + 24 m, clamped
// to [-1023, 1023].
inline const uint8_t kR11Signed[8] = {0x9C, 0x31, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
inline constexpr int kR11SignedByIndex[8] = {-872, -968, -1023, -1023, -752, -656, -584, -512};
// Signed, multiplier 0: base 127, table 14 (-4, -6, -8, -9, 3, 5, 7, 8): 1016 + m, clamped.
inline const uint8_t kR11SignedFine[8] = {0x7F, 0x0E, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
inline constexpr int kR11SignedFineByIndex[8] = {1012, 1010, 1008, 1007, 1019, 1021, 1023, 1023};

inline int EacIndex(int x, int y) { return 4 * (x & 1) + y; }

// An 8 x 8 image of each ETC2 and EAC format made of four of the blocks above, and the value of
// every texel it decodes to.
struct EtcSource {
    VkFormat format;
    uint32_t blockBytes;
    bool srgb;
    std::vector<uint8_t> blocks;             // blocks (0, 0), (1, 0), (0, 1), (1, 1)
    std::array<std::array<double, 4>, 64> texels;  // texel (x, y) at 8y + x, as the encoding's values
};

inline EtcSource EtcSourceOf(VkFormat format) {
    EtcSource s{format, 8, false, {}, {}};
    // Per block: its 8-byte parts, and what texel (x, y) of it holds.
    struct Part {
        std::vector<const uint8_t*> bytes;
        const Texels* colour;
        const int* alpha;             // 8-bit alpha by EAC index, or none
        const int *red, *green;       // EAC values by index, or none
    };
    std::array<Part, 4> parts;
    double eacScale = 2047.0;
    switch (format) {
    case VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK:
        parts = {Part{{kIndividual}, &kIndividualTexels, nullptr, nullptr, nullptr},
                 Part{{kT}, &kTTexels, nullptr, nullptr, nullptr}, Part{{kH}, &kHTexels, nullptr, nullptr, nullptr},
                 Part{{kPlanar}, &kPlanarTexels, nullptr, nullptr, nullptr}};
        break;
    case VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK:
        parts = {Part{{kDifferentialClear}, &kDifferentialClearTexels, nullptr, nullptr, nullptr},
                 Part{{kTClear}, &kTClearTexels, nullptr, nullptr, nullptr},
                 Part{{kPlanar}, &kPlanarTexels, nullptr, nullptr, nullptr},
                 Part{{kDifferential}, &kDifferentialTexels, nullptr, nullptr, nullptr}};
        break;
    case VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK:
        parts = {Part{{kAlpha, kH}, &kHTexels, kAlphaByIndex, nullptr, nullptr},
                 Part{{kAlpha, kIndividual}, &kIndividualTexels, kAlphaByIndex, nullptr, nullptr},
                 Part{{kAlpha, kPlanar}, &kPlanarTexels, kAlphaByIndex, nullptr, nullptr},
                 Part{{kAlpha, kDifferential}, &kDifferentialTexels, kAlphaByIndex, nullptr, nullptr}};
        break;
    case VK_FORMAT_EAC_R11_UNORM_BLOCK:
        parts = {Part{{kR11}, nullptr, nullptr, kR11ByIndex, nullptr},
                 Part{{kR11Fine}, nullptr, nullptr, kR11FineByIndex, nullptr},
                 Part{{kR11Fine}, nullptr, nullptr, kR11FineByIndex, nullptr},
                 Part{{kR11}, nullptr, nullptr, kR11ByIndex, nullptr}};
        break;
    case VK_FORMAT_EAC_R11_SNORM_BLOCK:
        eacScale = 1023.0;
        parts = {Part{{kR11Signed}, nullptr, nullptr, kR11SignedByIndex, nullptr},
                 Part{{kR11SignedFine}, nullptr, nullptr, kR11SignedFineByIndex, nullptr},
                 Part{{kR11SignedFine}, nullptr, nullptr, kR11SignedFineByIndex, nullptr},
                 Part{{kR11Signed}, nullptr, nullptr, kR11SignedByIndex, nullptr}};
        break;
    case VK_FORMAT_EAC_R11G11_UNORM_BLOCK:
        parts = {Part{{kR11, kR11Fine}, nullptr, nullptr, kR11ByIndex, kR11FineByIndex},
                 Part{{kR11Fine, kR11}, nullptr, nullptr, kR11FineByIndex, kR11ByIndex},
                 Part{{kR11Fine, kR11Fine}, nullptr, nullptr, kR11FineByIndex, kR11FineByIndex},
                 Part{{kR11, kR11}, nullptr, nullptr, kR11ByIndex, kR11ByIndex}};
        break;
    default:  // VK_FORMAT_EAC_R11G11_SNORM_BLOCK
        eacScale = 1023.0;
        parts = {Part{{kR11Signed, kR11SignedFine}, nullptr, nullptr, kR11SignedByIndex, kR11SignedFineByIndex},
                 Part{{kR11SignedFine, kR11Signed}, nullptr, nullptr, kR11SignedFineByIndex, kR11SignedByIndex},
                 Part{{kR11SignedFine, kR11SignedFine}, nullptr, nullptr, kR11SignedFineByIndex, kR11SignedFineByIndex},
                 Part{{kR11Signed, kR11Signed}, nullptr, nullptr, kR11SignedByIndex, kR11SignedByIndex}};
        break;
    }
    s.srgb = format == VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK || format == VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK ||
             format == VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK;
    s.blockBytes = static_cast<uint32_t>(8 * parts[0].bytes.size());
    for (int b = 0; b < 4; ++b) {
        const Part& p = parts[b];
        for (const uint8_t* bytes : p.bytes) s.blocks.insert(s.blocks.end(), bytes, bytes + 8);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                std::array<double, 4>& t = s.texels[8 * (4 * (b / 2) + y) + 4 * (b % 2) + x];
                const int k = EacIndex(x, y);
                if (p.colour) {
                    for (int c = 0; c < 4; ++c) t[c] = (*p.colour)[4 * y + x][c] / 255.0;
                    if (p.alpha) t[3] = p.alpha[k] / 255.0;
                } else {
                    t = {p.red[k] / eacScale, p.green ? p.green[k] / eacScale : 0.0, 0.0, 1.0};
                }
            }
        }
    }
    return s;
}

// The sRGB curve both ways, as its definition gives it.
inline double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
inline double LinearToSrgb(double c) {
    if (!(c > 0)) return 0;
    if (c >= 1) return 1;
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

}  // namespace etc_worked

#endif
