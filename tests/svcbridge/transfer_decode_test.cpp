// The transfer engine's decoding of ETC2 and EAC blocks: one block of each mode read into a float
// surface, every texel held against its value worked out by hand from the formats' definition
// (etc_worked_blocks.h, with the working beside each block), and the decoded source's rectangle in
// texels: anywhere in the surface, mirrored, scaled, filtered across blocks, and sRGB through
// linear and back.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "etc_worked_blocks.h"
#include "transfer_engine_fixture.h"

using namespace transfer_engine_test;
using namespace etc_worked;

namespace {

constexpr uint32_t kRgba32F = 2, kRgba8 = 31, kRgba8Srgb = 32;
constexpr uint32_t kEtc2Rgb = 124, kEtc2RgbSrgb = 125, kEtc2Rgba8 = 126, kEtc2Rgba8Srgb = 127, kEtc2Rgba1 = 128,
                   kEacR11 = 130, kEacR11Signed = 131, kEacRg11 = 132, kEacRg11Signed = 133;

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
            const float green = g ? static_cast<float>(g[k] / scale) : 0.0f;
            out[4 * y + x] = {static_cast<float>(r[k] / scale), green, 0.0f, 1.0f};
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
    // Runs the copy with the filter and returns the destination's first `texels` texels of four
    // floats (at byte 1024).
    std::vector<float> Decode(const TQ_SURFACE& src, const TQ_SURFACE& dst, uint32_t filter, size_t texels) {
        auto c = Copy(src, dst);
        c->ui32Filter = filter;
        const SvcFirmwareStep s = Run(c.get());
        EXPECT_FALSE(s.transferFault) << (SvcTestTransferFaults().empty() ? "" : SvcTestTransferFaults().back());
        std::vector<float> out(texels * 4);
        std::memcpy(out.data(), PhysPage(0, 0) + 1024, out.size() * 4);
        return out;
    }
    // Lays four blocks out at the start of the first page as a surface two blocks wide, in linear
    // order, and returns the texel at (x, y) of that surface, from the blocks' worked values.
    std::function<Rgba(int, int)> FourBlocks(const uint8_t* const (&blocks)[4], const Texels* const (&texels)[4]) {
        for (int b = 0; b < 4; ++b) std::memcpy(PhysPage(0, 0) + 8 * b, blocks[b], 8);
        const std::array<const Texels*, 4> t = {texels[0], texels[1], texels[2], texels[3]};
        return [t](int x, int y) { return (*t[(y / 4) * 2 + x / 4])[4 * (y % 4) + x % 4]; };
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
        {"alpha block", kEtc2Rgba8, Bytes({kAlpha, kIndividual}),
         FromUnorm8(WithAlpha(kIndividualTexels, kAlphaByIndex))},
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
    // Blocks in linear order: (0, 0) individual, (1, 0) T, (0, 1) H, (1, 1) planar.
    const auto at = FourBlocks({kIndividual, kT, kH, kPlanar},
                               {&kIndividualTexels, &kTTexels, &kHTexels, &kPlanarTexels});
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

// A surface whose sides are no multiple of the block: a 6 x 5 surface still holds 2 x 2 blocks,
// and its texels are those of the blocks' first six columns and five rows, read whole with either
// filter (an unscaled linear filter weighs the texel under each centre alone).
TEST_F(TransferDecodeTest, PartialBlocksAtTheSurfacesEdgeAreReadUpToIt) {
    LMCSRV_MEMDESC d = Pages(1);
    const auto at = FourBlocks({kPlanar, kH, kT, kIndividual},
                               {&kPlanarTexels, &kHTexels, &kTTexels, &kIndividualTexels});
    for (uint32_t filter : {0u, 2u}) {
        SCOPED_TRACE(filter);
        const std::vector<float> out =
            Decode(Surface(d, 0, 6, 5, kEtc2Rgb), Surface(d, 1024, 6, 5, kRgba32F), filter, 30);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const Rgba want = at(x, y);
                for (int c = 0; c < 4; ++c) {
                    EXPECT_EQ(out[4 * (6 * y + x) + c], static_cast<float>(want[c] / 255.0)) << x << ", " << y;
                }
            }
        }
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
