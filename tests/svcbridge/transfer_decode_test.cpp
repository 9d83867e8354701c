// The transfer engine's decoding of ETC2 and EAC blocks: one block of each mode read into a float
// surface, every texel held against its value worked out by hand from the formats' definition
// (the working is beside each block), and the decoded source's rectangle in texels: anywhere in
// the surface, mirrored, scaled, filtered across blocks, and sRGB through linear and back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "transfer_engine_fixture.h"

using namespace transfer_engine_test;

namespace {

constexpr uint32_t kRgba32F = 2, kRgba8 = 31, kRgba8Srgb = 32;
constexpr uint32_t kEtc2Rgb = 124, kEtc2RgbSrgb = 125, kEtc2Rgba8 = 126, kEtc2Rgba8Srgb = 127, kEtc2Rgba1 = 128,
                   kEacR11 = 130, kEacR11Signed = 131, kEacRg11 = 132, kEacRg11Signed = 133;

using Rgba = std::array<int, 4>;
// A block's texels, row by row (y), each row left to right (x).
using Texels = std::array<Rgba, 16>;

// Rows whose texels are alike across: four colours, top row first.
Texels ByRow(Rgba a, Rgba b, Rgba c, Rgba d) {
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
const uint8_t kIndividual[8] = {0x1A, 0x2B, 0x3C, 0x1C, 0xCC, 0xCC, 0xAA, 0xAA};
const Texels kIndividualTexels = {{
    {19, 36, 53, 255}, {19, 36, 53, 255}, {217, 234, 251, 255}, {217, 234, 251, 255},
    {25, 42, 59, 255}, {25, 42, 59, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
    {15, 32, 49, 255}, {15, 32, 49, 255}, {123, 140, 157, 255}, {123, 140, 157, 255},
    {9, 26, 43, 255},  {9, 26, 43, 255},  {0, 4, 21, 255},      {0, 4, 21, 255},
}};

// Differential mode, halves one above the other (flip set): base 16, 8, 31 (5 bits) with
// differences -1, +3, 0 gives the top base (132, 66, 255) and the bottom one 15, 11, 31, that is
// (123, 90, 255); tables 1 (5, 17) on top and 4 (18, 60) below; indices (0xFF00, 0xF0F0) are x.
const uint8_t kDifferential[8] = {0x87, 0x43, 0xF8, 0x33, 0xFF, 0x00, 0xF0, 0xF0};
const Texels kDifferentialTexels = {{
    {137, 71, 255, 255}, {149, 83, 255, 255}, {127, 61, 250, 255}, {115, 49, 238, 255},
    {137, 71, 255, 255}, {149, 83, 255, 255}, {127, 61, 250, 255}, {115, 49, 238, 255},
    {141, 108, 255, 255}, {183, 150, 255, 255}, {105, 72, 237, 255}, {63, 30, 195, 255},
    {141, 108, 255, 255}, {183, 150, 255, 255}, {105, 72, 237, 255}, {63, 30, 195, 255},
}};

// T mode: red 31 + 3 overflows. Base 1 = (0xF, 0x0, 0x8) = (255, 0, 136), base 2 = (0x4, 0x8, 0xC)
// = (68, 136, 204); distance index 0b101 = 5, distance 32; paint colours base 1, base 2 + 32,
// base 2, base 2 - 32; indices are y.
const uint8_t kT[8] = {0xFB, 0x08, 0x48, 0xCB, 0xCC, 0xCC, 0xAA, 0xAA};
const Texels kTTexels = ByRow({255, 0, 136, 255}, {100, 168, 236, 255}, {68, 136, 204, 255}, {36, 104, 172, 255});

// H mode: red 18 - 3 fits, green 0 - 1 overflows. Base 1 = (0x2, 0xA, 0x6) = (34, 170, 102),
// base 2 = (0x3, 0x9, 0x1) = (51, 153, 17); base 1 < base 2, so the distance index is
// 0b100 = 4, distance 23; paint colours base 1 + 23, base 1 - 23, base 2 + 23, base 2 - 23.
const uint8_t kH[8] = {0x95, 0x07, 0x1C, 0x8E, 0xCC, 0xCC, 0xAA, 0xAA};
const Texels kHTexels = ByRow({57, 193, 125, 255}, {11, 147, 79, 255}, {74, 176, 40, 255}, {28, 130, 0, 255});

// Planar: red and green fit, blue 2 - 4 overflows. O = (32, 64, 16) widened to (130, 129, 65),
// H = (63, 0, 16) to (255, 0, 65), V = (0, 127, 48) to (0, 255, 195); each channel
// (x (H - O) + y (V - O) + 4 O + 2) >> 2, e.g. red at (1, 0): (125 + 522) >> 2 = 161.
const uint8_t kPlanar[8] = {0x41, 0x00, 0x14, 0x7F, 0x00, 0x80, 0x1F, 0xF0};
const Texels kPlanarTexels = {{
    {130, 129, 65, 255}, {161, 97, 65, 255},  {193, 65, 65, 255},  {224, 32, 65, 255},
    {98, 161, 98, 255},  {129, 128, 98, 255}, {160, 96, 98, 255},  {191, 64, 98, 255},
    {65, 192, 130, 255}, {96, 160, 130, 255}, {128, 128, 130, 255}, {159, 95, 130, 255},
    {33, 224, 163, 255}, {64, 191, 163, 255}, {95, 159, 163, 255}, {126, 127, 163, 255},
}};

// Punch-through alpha, the differential block with its opaque bit (33) clear: index 10 (x = 2) is
// transparent black, index 00 (x = 0) adds nothing, the others as before.
const uint8_t kDifferentialClear[8] = {0x87, 0x43, 0xF8, 0x31, 0xFF, 0x00, 0xF0, 0xF0};
const Texels kDifferentialClearTexels = {{
    {132, 66, 255, 255}, {149, 83, 255, 255}, {0, 0, 0, 0}, {115, 49, 238, 255},
    {132, 66, 255, 255}, {149, 83, 255, 255}, {0, 0, 0, 0}, {115, 49, 238, 255},
    {123, 90, 255, 255}, {183, 150, 255, 255}, {0, 0, 0, 0}, {63, 30, 195, 255},
    {123, 90, 255, 255}, {183, 150, 255, 255}, {0, 0, 0, 0}, {63, 30, 195, 255},
}};
// And the T block with its opaque bit clear: index 10 (y = 2) is transparent black.
const uint8_t kTClear[8] = {0xFB, 0x08, 0x48, 0xC9, 0xCC, 0xCC, 0xAA, 0xAA};
const Texels kTClearTexels = ByRow({255, 0, 136, 255}, {100, 168, 236, 255}, {0, 0, 0, 0}, {36, 104, 172, 255});

// EAC blocks: indices 0-7 for texels 0-7 and again for 8-15 (texel i = 4x + y, so index
// 4 (x & 1) + y), packed 0x053977 twice.
//
// Alpha: base 150, multiplier 15, table 2 (-2, -5, -8, -13, 1, 4, 7, 12): 150 + 15 m, clamped.
const uint8_t kAlpha[8] = {0x96, 0xF2, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
constexpr int kAlphaByIndex[8] = {120, 75, 30, 0, 165, 210, 255, 255};
// Unsigned 11-bit: base 250, multiplier 2, table 0 (-3, -6, -9, -15, 2, 5, 8, 14):
// 250 x 8 + 4 + 16 m, clamped to [0, 2047].
const uint8_t kR11[8] = {0xFA, 0x20, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
constexpr int kR11ByIndex[8] = {1956, 1908, 1860, 1764, 2036, 2047, 2047, 2047};
// Unsigned, multiplier 0: base 10, table 13 (-1, -2, -3, -10, 0, 1, 2, 9): 10 x 8 + 4 + m.
const uint8_t kR11Fine[8] = {0x0A, 0x0D, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
constexpr int kR11FineByIndex[8] = {83, 82, 81, 74, 84, 85, 86, 93};
// Signed: base -100, multiplier 3, table 1 (-3, -7, -10, -13, 2, 6, 9, 12): -800 + 24 m, clamped
// to [-1023, 1023].
const uint8_t kR11Signed[8] = {0x9C, 0x31, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
constexpr int kR11SignedByIndex[8] = {-872, -968, -1023, -1023, -752, -656, -584, -512};
// Signed, multiplier 0: base 127, table 14 (-4, -6, -8, -9, 3, 5, 7, 8): 1016 + m, clamped.
const uint8_t kR11SignedFine[8] = {0x7F, 0x0E, 0x05, 0x39, 0x77, 0x05, 0x39, 0x77};
constexpr int kR11SignedFineByIndex[8] = {1012, 1010, 1008, 1007, 1019, 1021, 1023, 1023};

int EacIndex(int x, int y) { return 4 * (x & 1) + y; }

std::vector<uint8_t> Bytes(std::initializer_list<const uint8_t*> blocks) {
    std::vector<uint8_t> out;
    for (const uint8_t* b : blocks) out.insert(out.end(), b, b + 8);
    return out;
}

// What a texel must read as in a float surface: four floats.
using Expected = std::array<float, 4>;

std::array<Expected, 16> FromUnorm8(const Texels& t) {
    std::array<Expected, 16> out;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) out[i][c] = static_cast<float>(t[i][c] / 255.0);
    }
    return out;
}

std::array<Expected, 16> FromEac(const int* r, const int* g, bool isSigned) {
    std::array<Expected, 16> out;
    const double scale = isSigned ? 1023.0 : 2047.0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int k = EacIndex(x, y);
            out[4 * y + x] = {static_cast<float>(r[k] / scale), g ? static_cast<float>(g[k] / scale) : 0.0f, 0.0f, 1.0f};
        }
    }
    return out;
}

Texels WithAlpha(Texels t, const int* alpha) {
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) t[4 * y + x][3] = alpha[EacIndex(x, y)];
    }
    return t;
}

struct Block {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> bytes;
    std::array<Expected, 16> texels;
};

class TransferDecodeTest : public TransferEngineTest {
protected:
    // Runs the copy and returns the destination's floats (4 x 4 texels of four floats at byte 1024).
    std::vector<float> Decode(const TQ_SURFACE& src, const TQ_SURFACE& dst, uint32_t filter, size_t texels) {
        auto c = Copy(src, dst);
        c->ui32Filter = filter;
        const SvcFirmwareStep s = Run(c.get());
        EXPECT_FALSE(s.transferFault) << (SvcTestTransferFaults().empty() ? "" : SvcTestTransferFaults().back());
        std::vector<float> out(texels * 4);
        std::memcpy(out.data(), PhysPage(0, 0) + 1024, out.size() * 4);
        return out;
    }
};

// Every mode of each block format, one block read texel by texel into R32G32B32A32 float.
TEST_F(TransferDecodeTest, EveryModeDecodesToItsWorkedValues) {
    const Block blocks[] = {
        {"individual", kEtc2Rgb, Bytes({kIndividual}), FromUnorm8(kIndividualTexels)},
        {"differential, flipped", kEtc2Rgb, Bytes({kDifferential}), FromUnorm8(kDifferentialTexels)},
        {"T", kEtc2Rgb, Bytes({kT}), FromUnorm8(kTTexels)},
        {"H", kEtc2Rgb, Bytes({kH}), FromUnorm8(kHTexels)},
        {"planar", kEtc2Rgb, Bytes({kPlanar}), FromUnorm8(kPlanarTexels)},
        {"punch-through, opaque", kEtc2Rgba1, Bytes({kDifferential}), FromUnorm8(kDifferentialTexels)},
        {"punch-through, differential", kEtc2Rgba1, Bytes({kDifferentialClear}), FromUnorm8(kDifferentialClearTexels)},
        {"punch-through, T", kEtc2Rgba1, Bytes({kTClear}), FromUnorm8(kTClearTexels)},
        {"punch-through, planar", kEtc2Rgba1, Bytes({kPlanar}), FromUnorm8(kPlanarTexels)},
        {"alpha block", kEtc2Rgba8, Bytes({kAlpha, kIndividual}), FromUnorm8(WithAlpha(kIndividualTexels, kAlphaByIndex))},
        {"R11", kEacR11, Bytes({kR11}), FromEac(kR11ByIndex, nullptr, false)},
        {"R11, multiplier 0", kEacR11, Bytes({kR11Fine}), FromEac(kR11FineByIndex, nullptr, false)},
        {"R11 signed", kEacR11Signed, Bytes({kR11Signed}), FromEac(kR11SignedByIndex, nullptr, true)},
        {"RG11", kEacRg11, Bytes({kR11, kR11Fine}), FromEac(kR11ByIndex, kR11FineByIndex, false)},
        {"RG11 signed", kEacRg11Signed, Bytes({kR11Signed, kR11SignedFine}),
         FromEac(kR11SignedByIndex, kR11SignedFineByIndex, true)},
    };
    LMCSRV_MEMDESC d = Pages(1);
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.name);
        SvcTestReset();
        std::memcpy(PhysPage(0, 0), b.bytes.data(), b.bytes.size());
        const std::vector<float> out = Decode(Surface(d, 0, 4, 4, b.format), Surface(d, 1024, 4, 4, kRgba32F), 0, 16);
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 4; ++c) EXPECT_EQ(out[4 * i + c], b.texels[i][c]) << "texel " << i << " channel " << c;
        }
    }
}

// The sRGB formats decode to linear values and encode again into an sRGB destination: the block's
// own 8-bit values come back; alpha is never curved.
TEST_F(TransferDecodeTest, SrgbBlocksComeBackThroughLinear) {
    LMCSRV_MEMDESC d = Pages(1);
    const struct {
        uint32_t format;
        std::vector<uint8_t> bytes;
        Texels texels;
    } cases[] = {
        {kEtc2RgbSrgb, Bytes({kIndividual}), kIndividualTexels},
        {kEtc2Rgba8Srgb, Bytes({kAlpha, kPlanar}), WithAlpha(kPlanarTexels, kAlphaByIndex)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.format);
        std::memcpy(PhysPage(0, 0), k.bytes.data(), k.bytes.size());
        auto c = Copy(Surface(d, 0, 4, 4, k.format), Surface(d, 1024, 4, 4, kRgba8Srgb));
        ASSERT_FALSE(Run(c.get()).transferFault);
        const uint8_t* out = PhysPage(0, 0) + 1024;
        for (int i = 0; i < 16; ++i) {
            for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(out[4 * i + ch], k.texels[i][ch]) << "texel " << i;
        }
        // Into a float surface the colour channels are linear: 255 stays 1, 0 stays 0, and 9 (the
        // lowest value of the first block) lies on the curve's straight foot: 9 / 255 / 12.92.
        if (k.format == kEtc2RgbSrgb) {
            const std::vector<float> f = Decode(Surface(d, 0, 4, 4, k.format), Surface(d, 1024, 4, 4, kRgba32F), 0, 16);
            EXPECT_EQ(f[4 * 6 + 0], 1.0f);                                     // (2, 1): 255
            EXPECT_EQ(f[4 * 14 + 0], 0.0f);                                    // (2, 3): 0
            EXPECT_EQ(f[4 * 12 + 0], static_cast<float>(9 / 255.0 / 12.92));  // (0, 3): 9
            EXPECT_EQ(f[4 * 12 + 3], 1.0f);
        }
    }
}

// A decoded source's rectangle is in texels and need not lie on blocks: a 5 x 5 window of an
// 8 x 8 surface of four blocks, from (2, 1), mirrored left to right, lands texel for texel.
// Scaled 2:1 with the nearest filter, each destination texel takes the source texel under its
// centre; with the linear filter, a destination texel whose centre falls between blocks mixes
// texels of both.
TEST_F(TransferDecodeTest, TheRectangleIsInTexelsAndScalesMirrorsAndFilters) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    // Blocks in linear order: (0, 0) individual, (1, 0) T, (0, 1) H, (1, 1) planar.
    const uint8_t* order[4] = {kIndividual, kT, kH, kPlanar};
    const Texels* texels[4] = {&kIndividualTexels, &kTTexels, &kHTexels, &kPlanarTexels};
    for (int b = 0; b < 4; ++b) std::memcpy(page + 8 * b, order[b], 8);
    auto at = [&](int x, int y) { return (*texels[(y / 4) * 2 + x / 4])[4 * (y % 4) + x % 4]; };
    auto expectTexel = [](const float* got, const std::array<double, 4>& want, const std::string& where) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(got[c], static_cast<float>(want[c] / 255.0)) << where << " channel " << c;
    };

    TQ_SURFACE src = Surface(d, 0, 8, 8, kEtc2Rgb);
    src.i32X0 = 7;  // mirrored: x from 7 down to 2
    src.i32X1 = 2;
    src.i32Y0 = 1;
    src.i32Y1 = 6;
    std::vector<float> out = Decode(src, Surface(d, 1024, 5, 5, kRgba32F), 0, 25);
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            const Rgba s = at(6 - i, 1 + j);
            expectTexel(&out[4 * (5 * j + i)], {double(s[0]), double(s[1]), double(s[2]), double(s[3])},
                        "mirrored (" + std::to_string(i) + ", " + std::to_string(j) + ")");
        }
    }

    // The whole surface into 4 x 4: destination texel (i, j) centres on source (2i + 1, 2j + 1),
    // the source texel to the right of and below it for the nearest filter...
    out = Decode(Surface(d, 0, 8, 8, kEtc2Rgb), Surface(d, 1024, 4, 4, kRgba32F), 0, 16);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            const Rgba s = at(2 * i + 1, 2 * j + 1);
            expectTexel(&out[4 * (4 * j + i)], {double(s[0]), double(s[1]), double(s[2]), double(s[3])}, "nearest");
        }
    }
    // With the linear filter, from (1, 1) to (7, 7) into 3 x 3: destination (1, 1) centres on the
    // corner where the four blocks meet and mixes (3, 3) of the individual block, (4, 3) of the T
    // block, (3, 4) of the H block and (4, 4) of the planar block, each by a half of a half.
    src = Surface(d, 0, 8, 8, kEtc2Rgb);
    src.i32X0 = src.i32Y0 = 1;
    src.i32X1 = src.i32Y1 = 7;
    out = Decode(src, Surface(d, 1024, 3, 3, kRgba32F), 2, 9);
    const Rgba q[4] = {at(3, 3), at(4, 3), at(3, 4), at(4, 4)};
    EXPECT_EQ(q[0], (Rgba{0, 4, 21, 255}));
    EXPECT_EQ(q[1], (Rgba{36, 104, 172, 255}));
    EXPECT_EQ(q[2], (Rgba{57, 193, 125, 255}));
    EXPECT_EQ(q[3], (Rgba{130, 129, 65, 255}));
    for (int c = 0; c < 4; ++c) {
        const double want = (q[0][c] / 255.0 * 0.5 + q[1][c] / 255.0 * 0.5) * 0.5 +
                            (q[2][c] / 255.0 * 0.5 + q[3][c] / 255.0 * 0.5) * 0.5;
        EXPECT_EQ(out[4 * 4 + c], static_cast<float>(want)) << "linear channel " << c;
    }
}

// Only float destinations decode: an integer destination of the block's size takes each block
// whole (a copy's raw move), and a decoded source's rectangle must still lie in its surface.
TEST_F(TransferDecodeTest, IntegerDestinationsMoveBlocksWholeAndRectanglesStayInside) {
    LMCSRV_MEMDESC d = Pages(1);
    uint8_t* page = PhysPage(0, 0);
    std::memcpy(page, kPlanar, 8);
    auto c = Copy(Surface(d, 0, 4, 4, kEtc2Rgb), Surface(d, 1024, 1, 1, kR32G32));
    ASSERT_FALSE(Run(c.get()).transferFault);
    EXPECT_EQ(std::memcmp(page + 1024, kPlanar, 8), 0);

    TQ_SURFACE src = Surface(d, 0, 4, 4, kEtc2Rgb);
    src.i32X1 = 5;
    SvcTestReset();
    EXPECT_TRUE(Run(Copy(src, Surface(d, 1024, 4, 4, kRgba8)).get()).transferFault);
    ASSERT_FALSE(SvcTestTransferFaults().empty());
    EXPECT_EQ(SvcTestTransferFaults().back(), "QLXQueueTransfer: source rectangle outside the surface");
    // A block format the unit does not decode is still no source of a scaled copy.
    SvcTestReset();
    EXPECT_TRUE(Run(Copy(Surface(d, 0, 4, 4, 95), Surface(d, 1024, 4, 4, kRgba8)).get()).transferFault);
    ASSERT_FALSE(SvcTestTransferFaults().empty());
    EXPECT_EQ(SvcTestTransferFaults().back(), "QLXQueueTransfer: no conversion from format 95 to 31");
}

}  // namespace
