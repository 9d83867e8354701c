// The sampler border-colour table. Uncompressed texture codes are packed by the shared colour
// packer; the ETC2 and EAC codes get constant-colour blocks built here, which the texture
// unit reads as big-endian 64-bit blocks.
#include "core/border.h"

#include <cmath>
#include <cstring>

#include "hwcommon/colourpack.h"
#include "hwcommon/pixfmt.h"
#include "util/host_alloc.h"
#include "util/log.h"

// Builds a table of five border colours by 128 texture codes, each entry holding one texel or
// compressed block ready for the texture unit to read. The table is zeroed first, then the three
// float colours go through either the shared packer or the ETC2/EAC encoders, and the two opaque
// integer colours are written as literal words. The encoders work on 64-bit blocks held as two
// host words, and byte order is settled only when a block is stored. Device creation uses the
// entry point that maps the memory around the fill; the fill and the single-block builders can
// also be called on host memory.
#define VESK_SOURCE_PATH "vesk/core/border"

namespace {

constexpr uint32_t kCodeCount = 128;
constexpr uint32_t kETC2RGB = 68;
constexpr uint32_t kETC2RGBA = 69;
constexpr uint32_t kETC2RGBA1 = 70;
constexpr uint32_t kEACR11 = 71;
constexpr uint32_t kEACR11Signed = 72;
constexpr uint32_t kEACRG11 = 73;
constexpr uint32_t kEACRG11Signed = 74;

// The row index is also the table block index, so the order must match BORDER_BLOCK values 0 to 2.
constexpr float kFloatColours[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};

// Member order matters: blocks are brace-initialised as {high, low} throughout.
struct BLOCK64 {
    uint32_t ui32High;
    uint32_t ui32Low;
};

// Codes must stay below 128: 128 entries of 16 bytes fill one 2048-byte block exactly, so a larger
// code would land in the next colour. Block 3, code 69 is at byte 3 * 2048 + 69 * 16 = 7248.
uint32_t* Entry(uint8_t* pui8Table, uint32_t ui32Block, uint32_t ui32Code) {
    return reinterpret_cast<uint32_t*>(pui8Table + ui32Block * BORDER_TABLE_BLOCK_SIZE +
                                       ui32Code * BORDER_TABLE_ENTRY_SIZE);
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One 8-byte block, most significant byte first.
void StoreBlock(uint8_t* p, BLOCK64 s) {
    PutBigEndian32(p, s.ui32High);
    PutBigEndian32(p + 4, s.ui32Low);
}

// A 16-byte entry: the first block as a little-endian 64-bit value in words 0-1, the second in
// words 2-3, then all 16 bytes reversed, so the second block comes first in memory and each
// block reads most significant byte first.
void StoreBlockPair(uint8_t* p, BLOCK64 sFirst, BLOCK64 sSecond) {
    StoreBlock(p, sSecond);
    StoreBlock(p + 8, sFirst);
}

uint32_t Quantise8(float x) {
    const float c = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    return static_cast<uint32_t>(std::floor(c * 255.0f + 0.5f));
}

// The 6-bit (or 7-bit) value among a - 1, a, a + 1 whose bit-replicated expansion matches
// the 8-bit value, or misses it by one; a itself otherwise.
uint32_t ReduceChannel(uint32_t ui32Value8, uint32_t ui32Bits) {
    const uint32_t ui32Max = (1u << ui32Bits) - 1;
    const uint32_t a = ui32Value8 >> (8 - ui32Bits);
    auto Expand = [ui32Bits](uint32_t v) { return (v << (8 - ui32Bits)) | (v >> (2 * ui32Bits - 8)); };
    const int32_t aiCandidates[3] = {int32_t(a) - 1, int32_t(a), int32_t(a) + 1};
    // Exact matches are tried across all candidates before a miss by one is accepted.
    for (uint32_t ui32Tolerance = 0; ui32Tolerance <= 1; ui32Tolerance++) {
        for (int32_t c : aiCandidates) {
            if (c < 0 || uint32_t(c) > ui32Max) continue;
            const int32_t d = int32_t(Expand(uint32_t(c))) - int32_t(ui32Value8);
            if (uint32_t(d < 0 ? -d : d) == ui32Tolerance) return uint32_t(c);
        }
    }
    return a;
}

// Encodes the colour as the origin of an ETC2 planar block. The horizontal and vertical colours
// stay zero, which is why the low word is 0.
BLOCK64 ETC2ColourBlock(const float afColour[4]) {
    const uint32_t R6 = ReduceChannel(Quantise8(afColour[0]), 6);
    const uint32_t G7 = ReduceChannel(Quantise8(afColour[1]), 7);
    const uint32_t B6 = ReduceChannel(Quantise8(afColour[2]), 6);
    const uint32_t s = ((B6 >> 3) & 3) + ((B6 >> 1) & 3);
    // Planar mode is signalled by blue base plus signed delta leaving 0-31, so the spare bits are
    // chosen to force that. With s > 3 the sum is 28 + s, at least 32; otherwise it is s - 4,
    // below zero. White has s = 6 and takes the first form, black has s = 0 and takes the second.
    const uint32_t k = (s > 3 || s < ((B6 >> 1) & 3)) ? 0xE002u : 0x402u;
    uint32_t h = R6 << 25 | (G7 & 0x40) << 18 | (G7 & 0x3F) << 17 | (B6 & 0x20) << 11 | (B6 & 0x18) << 8 |
                 (B6 & 7) << 7 | k;
    // Copying the sign bit of the red delta, then of the green one, into the top bit of its base
    // keeps both sums within 0-31. An overflow there would select another ETC2 mode before blue is
    // considered. This must follow the packing of R6 and G7, which supply the sign bits.
    h |= ((h >> 26) & 1) << 31;
    h |= ((h >> 18) & 1) << 23;
    return {h, 0};
}

struct EAC_ROW {
    uint32_t ui32Table;
    uint32_t ui32HighIndices;
    uint32_t ui32LowIndices;
};

// Rows 0-7 for unsigned values (v & 7), 4-11 for signed ones ((v & 7) + 4); with the
// multiplier field 0 every texel decodes to exactly v.
constexpr EAC_ROW kEACRows[12] = {
    {3, 0x2492, 0x49249249},  {0, 0, 0},
    {2, 0, 0},                {13, 0, 0},
    {13, 0x9249, 0x24924924}, {2, 0x9249, 0x24924924},
    {0, 0x9249, 0x24924924},  {3, 0xB6DB, 0x6DB6DB6D},
    {2, 0xB6DB, 0x6DB6DB6D},  {4, 0xB6DB, 0x6DB6DB6D},
    {5, 0xB6DB, 0x6DB6DB6D},  {2, 0xDB6D, 0xB6DB6DB6},
};

BLOCK64 EACBlock(float x, bool bSigned) {
    int32_t v;
    if (bSigned) {
        const float c = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
        v = static_cast<int32_t>(std::lround(c * 1023.0f));  // halves away from zero
    } else {
        const float c = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
        v = static_cast<int32_t>(std::floor(c * 2047.0f + 0.5f));
    }
    // Row n adds n - 4 to the base. Unsigned decoding also adds 4, signed decoding does not, hence
    // the shift by four rows. Unsigned 2047 gives base 255 and row 7: 2040 + 4 + 3. Signed -5
    // gives base -1 and row 7: -8 + 3.
    const EAC_ROW& r = kEACRows[(static_cast<uint32_t>(v) & 7) + (bSigned ? 4 : 0)];
    const uint32_t ui32Base = static_cast<uint32_t>(v >> 3) & 0xFF;  // arithmetic shift for signed values
    return {ui32Base << 24 | (r.ui32Table & 0xF) << 16 | (r.ui32HighIndices & 0xFFFF), r.ui32LowIndices};
}

void FillCompressedEntry(uint8_t* p, uint32_t ui32Code, const float afColour[4]) {
    switch (ui32Code) {
        case kETC2RGB:
            StoreBlock(p, ETC2ColourBlock(afColour));
            break;
        case kETC2RGBA1:
            // Punch-through alpha is one bit, so only a colour with zero red and zero alpha
            // becomes transparent; anything else is stored opaque.
            if (afColour[0] == 0.0f && afColour[3] == 0.0f) {
                StoreBlock(p, {0, 0xFFFF0000u});  // every texel transparent
            } else {
                StoreBlock(p, ETC2ColourBlock(afColour));
            }
            break;
        case kETC2RGBA: {
            // The table number and indices are those of kEACRows[4], whose modifier is zero, so
            // every texel's alpha equals the base byte, 255 for an alpha of 1.0.
            const BLOCK64 sAlpha = {Quantise8(afColour[3]) << 24 | 0x1D9249u, 0x24924924u};
            StoreBlockPair(p, sAlpha, ETC2ColourBlock(afColour));
            break;
        }
        case kEACR11:
        case kEACR11Signed:
            StoreBlock(p, EACBlock(afColour[0], ui32Code == kEACR11Signed));
            break;
        case kEACRG11:
        case kEACRG11Signed: {
            const bool bSigned = ui32Code == kEACRG11Signed;
            // Red is passed first and therefore ends up in bytes 8-15, with green in bytes 0-7.
            StoreBlockPair(p, EACBlock(afColour[0], bSigned), EACBlock(afColour[1], bSigned));
            break;
        }
        default:
            break;
    }
}

// Integer formats need the raw value 1 in each channel, not a scaled maximum, so the words are
// spelled out per channel width. Black sets only the alpha channel, where the format has one.
// Words and codes not assigned here keep their earlier contents, so the table must already be
// zeroed.
void FillIntegerBlock(uint8_t* pui8Table, uint32_t ui32Block, bool bWhite) {
    for (uint32_t c = 0; c < GetBorderFormatCount(); c++) {
        uint32_t* w = Entry(pui8Table, ui32Block, c);
        switch (c) {
            case 0: case 1: case 7: case 8: case 12: case 13:
                w[0] = bWhite ? 0x01010101u : 0x01000000u;
                break;
            case 9: case 10: case 15: case 16: case 29: case 30: case 32: case 33:
                w[0] = bWhite ? 0x00010001u : 0;
                w[1] = bWhite ? 0x00010001u : 0x00010000u;
                break;
            case 14:
                // Channels of 10, 10, 10 and 2 bits: white is 1 << 30 | 1 << 20 | 1 << 10 | 1, and
                // black keeps only bit 30.
                w[0] = bWhite ? 0x40100401u : 0x40000000u;
                break;
            case 24: case 25: case 35: case 36: case 62: case 63: case 65: case 66:
                w[0] = w[1] = w[2] = bWhite ? 1 : 0;
                w[3] = 1;
                break;
            default:
                break;
        }
    }
}

}  // namespace

void BuildETC2ColourBlock(const float afColour[4], uint32_t* pui32High, uint32_t* pui32Low) {
    const BLOCK64 s = ETC2ColourBlock(afColour);
    *pui32High = s.ui32High;
    *pui32Low = s.ui32Low;
}

void BuildEACBlock(float x, bool bSigned, uint32_t* pui32High, uint32_t* pui32Low) {
    const BLOCK64 s = EACBlock(x, bSigned);
    *pui32High = s.ui32High;
    *pui32Low = s.ui32Low;
}

void FillBorderTable(uint8_t* pui8Table) {
    // Start from zero: some codes OR their fields into what is already there.
    std::memset(pui8Table, 0, BORDER_TABLE_SIZE);
    for (uint32_t b = 0; b < 3; b++) {
        for (uint32_t c = 0; c < kCodeCount; c++) {
            // These codes are never packed, so their entries stay zero from the clear above.
            if (c >= 40 && c <= 53) continue;
            uint32_t* w = Entry(pui8Table, b, c);
            if (c >= kETC2RGB && c <= kEACRG11Signed) {
                FillCompressedEntry(reinterpret_cast<uint8_t*>(w), c, kFloatColours[b]);
            } else {
                PackColourToTextureFormat(c, kFloatColours[b], w);
            }
        }
    }
    FillIntegerBlock(pui8Table, BORDER_BLOCK_INT_OPAQUE_BLACK, false);
    FillIntegerBlock(pui8Table, BORDER_BLOCK_INT_OPAQUE_WHITE, true);
}

VkResult CreateBorderTable(LMCSRV_DEVMEM_ALLOC* psBorderColourMem) {
    if (!psBorderColourMem || psBorderColourMem->uiSize < BORDER_TABLE_SIZE) {
        VESK_ASSERT_FAIL("Border colour memory missing or too small");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    void* pvTable = nullptr;
    // Size is checked before mapping because the fill writes the full 10240 bytes without further
    // checks.
    if (LMCSRVAcquireCPUMappingMIW(psBorderColourMem, &pvTable) != LMCSRV_OK || !pvTable) {
        VESK_ASSERT_FAIL("Failed to get CPU mapping for border colour table");
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    FillBorderTable(static_cast<uint8_t*>(pvTable));
    LMCSRVReleaseCPUMappingMIW(psBorderColourMem);
    return VK_SUCCESS;
}
