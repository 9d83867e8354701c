// The Vulkan format table: every row's reported features against the table's feature words,
// the invariants other units rely on, clear-colour encoding and the image-format query.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "android_test.h"
#include "core/format.h"
#include "util/host_alloc.h"
#include "util/log.h"

namespace {

// One expected row of g_asFormatInfo: its position, its format and the three feature words the
// format query must report. Position and format are both kept so that a moved row is noticed
// before its words are compared.
struct FEATURE_ROW {
    uint32_t ui32Row;
    uint32_t eFormat;  // not VkFormat: the private formats lie outside the enum's range
    // VK_FORMAT_FEATURE bits. 0xD81 is sampled 0x1, colour attachment 0x80, blending 0x100 and
    // blit source and destination 0xC00; depth and stencil rows have 0x200 in place of the 0x180,
    // which gives 0xE01.
    VkFormatFeatureFlags uLinear;
    // Optimal tiling can add storage 0x2, storage atomics 0x4, linear filtering 0x1000 and cubic
    // filtering 0x2000. R32_UINT shows the first two: 0xC87 against 0xC81 for linear tiling.
    VkFormatFeatureFlags uOptimal;
    // Texel buffers are 0x8 for uniform, 0x10 for storage and 0x20 for storage atomics; 0x40 is
    // vertex input. A row with 0x40 here and two zero image words serves vertex input only.
    VkFormatFeatureFlags uBuffer;
};

// Entries follow the order of g_asFormatInfo. The Invariants test also addresses rows by number
// (97 to 100 depth and stencil, 101 and up compressed, 111 and 112 private), so inserting a row
// means renumbering here and moving those limits too.
const FEATURE_ROW kFeatures[] = {
    {0, VK_FORMAT_R4G4B4A4_UNORM_PACK16, 0xD81, 0x2D81, 0x0},
    {1, VK_FORMAT_B4G4R4A4_UNORM_PACK16, 0xD81, 0x3D81, 0x0},
    {2, VK_FORMAT_R5G6B5_UNORM_PACK16, 0xD81, 0x3D81, 0x0},
    {3, VK_FORMAT_B5G6R5_UNORM_PACK16, 0xD81, 0x2D81, 0x0},
    {4, VK_FORMAT_R5G5B5A1_UNORM_PACK16, 0xD81, 0x2D81, 0x0},
    {5, VK_FORMAT_B5G5R5A1_UNORM_PACK16, 0xD81, 0x2D81, 0x0},
    {6, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 0xD81, 0x3D81, 0x0},
    {7, VK_FORMAT_R8_UNORM, 0xD81, 0x3D81, 0x48},
    {8, VK_FORMAT_R8_SNORM, 0xD81, 0x3D81, 0x48},
    {9, VK_FORMAT_R8_USCALED, 0x0, 0x0, 0x40},
    {10, VK_FORMAT_R8_SSCALED, 0x0, 0x0, 0x40},
    {11, VK_FORMAT_R8_UINT, 0xC81, 0xC81, 0x48},
    {12, VK_FORMAT_R8_SINT, 0xC81, 0xC81, 0x48},
    {13, VK_FORMAT_R8_SRGB, 0xD81, 0x2D81, 0x0},
    {14, VK_FORMAT_R8G8_UNORM, 0xD81, 0x3D81, 0x48},
    {15, VK_FORMAT_R8G8_SNORM, 0xD81, 0x3D81, 0x48},
    {16, VK_FORMAT_R8G8_USCALED, 0x0, 0x0, 0x40},
    {17, VK_FORMAT_R8G8_SSCALED, 0x0, 0x0, 0x40},
    {18, VK_FORMAT_R8G8_UINT, 0xC81, 0xC81, 0x48},
    {19, VK_FORMAT_R8G8_SINT, 0xC81, 0xC81, 0x48},
    {20, VK_FORMAT_R8G8_SRGB, 0xD81, 0x2D81, 0x0},
    {21, VK_FORMAT_R8G8B8_UNORM, 0xC00, 0x2C00, 0x40},
    {22, VK_FORMAT_R8G8B8_SNORM, 0xC00, 0x2C00, 0x40},
    {23, VK_FORMAT_R8G8B8_USCALED, 0x0, 0x0, 0x40},
    {24, VK_FORMAT_R8G8B8_SSCALED, 0x0, 0x0, 0x40},
    {25, VK_FORMAT_R8G8B8_UINT, 0xC00, 0xC00, 0x40},
    {26, VK_FORMAT_R8G8B8_SINT, 0xC00, 0xC00, 0x40},
    {27, VK_FORMAT_R8G8B8_SRGB, 0xC00, 0x2C00, 0x0},
    {28, VK_FORMAT_B8G8R8_UINT, 0xC00, 0xC00, 0x40},
    {29, VK_FORMAT_B8G8R8_SINT, 0xC00, 0xC00, 0x40},
    {30, VK_FORMAT_R8G8B8A8_UNORM, 0xD81, 0x3D83, 0x58},
    {31, VK_FORMAT_R8G8B8A8_SNORM, 0xD81, 0x3D83, 0x58},
    {32, VK_FORMAT_R8G8B8A8_USCALED, 0x0, 0x0, 0x40},
    {33, VK_FORMAT_R8G8B8A8_SSCALED, 0x0, 0x0, 0x40},
    {34, VK_FORMAT_R8G8B8A8_UINT, 0xC81, 0xC83, 0x58},
    {35, VK_FORMAT_R8G8B8A8_SINT, 0xC81, 0xC83, 0x58},
    {36, VK_FORMAT_R8G8B8A8_SRGB, 0xD81, 0x3D81, 0x0},
    {37, VK_FORMAT_B8G8R8A8_UNORM, 0xD81, 0x3D81, 0x48},
    {38, VK_FORMAT_B8G8R8A8_USCALED, 0x0, 0x0, 0x40},
    {39, VK_FORMAT_B8G8R8A8_SRGB, 0xD81, 0x3D81, 0x0},
    {40, VK_FORMAT_A8B8G8R8_UNORM_PACK32, 0xD81, 0x3D81, 0x58},
    {41, VK_FORMAT_A8B8G8R8_SNORM_PACK32, 0xD81, 0x3D81, 0x58},
    {42, VK_FORMAT_A8B8G8R8_USCALED_PACK32, 0x0, 0x0, 0x40},
    {43, VK_FORMAT_A8B8G8R8_SSCALED_PACK32, 0x0, 0x0, 0x40},
    {44, VK_FORMAT_A8B8G8R8_UINT_PACK32, 0xC81, 0x2C81, 0x58},
    {45, VK_FORMAT_A8B8G8R8_SINT_PACK32, 0xC81, 0x2C81, 0x58},
    {46, VK_FORMAT_A8B8G8R8_SRGB_PACK32, 0xD81, 0x3D81, 0x0},
    {47, VK_FORMAT_A2R10G10B10_UNORM_PACK32, 0xD81, 0xD81, 0x40},
    {48, VK_FORMAT_A2R10G10B10_SNORM_PACK32, 0x0, 0x0, 0x40},
    {49, VK_FORMAT_A2R10G10B10_USCALED_PACK32, 0x0, 0x0, 0x40},
    {50, VK_FORMAT_A2R10G10B10_UINT_PACK32, 0xC81, 0xC81, 0x40},
    {51, VK_FORMAT_A2R10G10B10_SINT_PACK32, 0x0, 0x0, 0x0},  // no integer unpack of signed 10-bit channels
    {52, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 0xD81, 0x1D81, 0x48},
    {53, VK_FORMAT_A2B10G10R10_USCALED_PACK32, 0x0, 0x0, 0x40},
    {54, VK_FORMAT_A2B10G10R10_UINT_PACK32, 0xC81, 0xC81, 0x48},
    {55, VK_FORMAT_R16_UNORM, 0xD81, 0xD81, 0x48},
    {56, VK_FORMAT_R16_SNORM, 0xD81, 0xD81, 0x48},
    {57, VK_FORMAT_R16_USCALED, 0x0, 0x0, 0x40},
    {58, VK_FORMAT_R16_SSCALED, 0x0, 0x0, 0x40},
    {59, VK_FORMAT_R16_UINT, 0xC81, 0xC81, 0x48},
    {60, VK_FORMAT_R16_SINT, 0xC81, 0xC81, 0x48},
    {61, VK_FORMAT_R16_SFLOAT, 0xD81, 0x1D81, 0x48},
    {62, VK_FORMAT_R16G16_UNORM, 0xD81, 0xD81, 0x48},
    {63, VK_FORMAT_R16G16_SNORM, 0xD81, 0xD81, 0x48},
    {64, VK_FORMAT_R16G16_USCALED, 0x0, 0x0, 0x40},
    {65, VK_FORMAT_R16G16_SSCALED, 0x0, 0x0, 0x40},
    {66, VK_FORMAT_R16G16_UINT, 0xC81, 0xC81, 0x48},
    {67, VK_FORMAT_R16G16_SINT, 0xC81, 0xC81, 0x48},
    {68, VK_FORMAT_R16G16_SFLOAT, 0xD81, 0x1D81, 0x48},
    {69, VK_FORMAT_R16G16B16_UNORM, 0xD81, 0xD81, 0x40},
    {70, VK_FORMAT_R16G16B16_SNORM, 0xD81, 0xD81, 0x40},
    {71, VK_FORMAT_R16G16B16_USCALED, 0x0, 0x0, 0x40},
    {72, VK_FORMAT_R16G16B16_SSCALED, 0x0, 0x0, 0x40},
    {73, VK_FORMAT_R16G16B16_UINT, 0xC81, 0xC81, 0x40},
    {74, VK_FORMAT_R16G16B16_SINT, 0xC81, 0xC81, 0x40},
    {75, VK_FORMAT_R16G16B16_SFLOAT, 0xD81, 0xD81, 0x40},
    {76, VK_FORMAT_R16G16B16A16_UNORM, 0xD81, 0xD81, 0x48},
    {77, VK_FORMAT_R16G16B16A16_SNORM, 0xD81, 0xD81, 0x48},
    {78, VK_FORMAT_R16G16B16A16_USCALED, 0x0, 0x0, 0x40},
    {79, VK_FORMAT_R16G16B16A16_SSCALED, 0x0, 0x0, 0x40},
    {80, VK_FORMAT_R16G16B16A16_UINT, 0xC81, 0xC83, 0x58},
    {81, VK_FORMAT_R16G16B16A16_SINT, 0xC81, 0xC83, 0x58},
    {82, VK_FORMAT_R16G16B16A16_SFLOAT, 0xD81, 0x1D83, 0x58},
    {83, VK_FORMAT_R32_UINT, 0xC81, 0xC87, 0x78},
    {84, VK_FORMAT_R32_SINT, 0xC81, 0xC87, 0x78},
    {85, VK_FORMAT_R32_SFLOAT, 0xD81, 0xD83, 0x58},
    {86, VK_FORMAT_R32G32_UINT, 0xC81, 0xC83, 0x58},
    {87, VK_FORMAT_R32G32_SINT, 0xC81, 0xC83, 0x58},
    {88, VK_FORMAT_R32G32_SFLOAT, 0xD81, 0xD83, 0x58},
    {89, VK_FORMAT_R32G32B32_UINT, 0xC81, 0xC81, 0x40},
    {90, VK_FORMAT_R32G32B32_SINT, 0xC81, 0xC81, 0x40},
    {91, VK_FORMAT_R32G32B32_SFLOAT, 0xD81, 0xD81, 0x40},
    {92, VK_FORMAT_R32G32B32A32_UINT, 0xC81, 0xC83, 0x58},
    {93, VK_FORMAT_R32G32B32A32_SINT, 0xC81, 0xC83, 0x58},
    {94, VK_FORMAT_R32G32B32A32_SFLOAT, 0xD81, 0xD83, 0x58},
    {95, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 0xD81, 0x1D81, 0x8},
    {96, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 0xC01, 0x1C01, 0x0},
    {97, VK_FORMAT_D16_UNORM, 0xE01, 0xE01, 0x0},
    {98, VK_FORMAT_D32_SFLOAT, 0xE01, 0xE01, 0x0},
    {99, VK_FORMAT_S8_UINT, 0xE01, 0xE01, 0x0},
    {100, VK_FORMAT_D24_UNORM_S8_UINT, 0xE01, 0xE01, 0x0},
    {101, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 0x401, 0x3401, 0x0},
    {102, VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, 0x401, 0x3401, 0x0},
    {103, VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK, 0x401, 0x3401, 0x0},
    {104, VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK, 0x401, 0x3401, 0x0},
    {105, VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, 0x401, 0x3401, 0x0},
    {106, VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, 0x401, 0x3401, 0x0},
    {107, VK_FORMAT_EAC_R11_UNORM_BLOCK, 0x401, 0x1401, 0x0},
    {108, VK_FORMAT_EAC_R11_SNORM_BLOCK, 0x401, 0x1401, 0x0},
    {109, VK_FORMAT_EAC_R11G11_UNORM_BLOCK, 0x401, 0x1401, 0x0},
    {110, VK_FORMAT_EAC_R11G11_SNORM_BLOCK, 0x401, 0x1401, 0x0},
    {111, 0xBFFFFFFFu, 0x0, 0x2001, 0x0},
    {112, 0xBFFFFFFEu, 0x0, 0x2001, 0x0},
};
// Rows are numbered 0 to 112; an added table row needs an entry above and a higher number here.
static_assert(sizeof(kFeatures) / sizeof(kFeatures[0]) == 113, "one entry per row");

// Fixture for tests that read back what the code under test logged. Records add up over one test,
// so a test with several Logged checks needs a different text for each of them.
class LogCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The debug level outlives a single test, so it is saved here and put back in TearDown.
        // The captured records are cleared last, so that a test starts from an empty log.
        saved_ = VeskGetDebugLevel();
        VeskSetDebugLevel(1);
        AndroidLogSetEcho(false);
        AndroidLogClear();
    }
    void TearDown() override {
        VeskSetDebugLevel(saved_);
        // Unlike the level, the echo is not restored from a saved value but simply switched on.
        AndroidLogSetEcho(true);
    }
    // Copies the message texts in captured order. Logged searches them, and an empty result is how
    // a test shows that nothing was logged.
    std::vector<std::string> Texts() {
        std::vector<std::string> v;
        for (const AndroidLogRecord& r : AndroidLogCaptured()) v.push_back(r.text);
        return v;
    }
    // Substring search: a needle may leave out what stands around it in the record, but a number
    // at its end also matches longer numbers that begin the same way.
    bool Logged(const std::string& needle) {
        for (const std::string& t : Texts()) {
            if (t.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    uint32_t saved_ = 0;
};

TEST(FormatTable, FeatureWordsOfEveryRow) {
    for (const FEATURE_ROW& r : kFeatures) {
        SCOPED_TRACE(testing::Message() << "row " << r.ui32Row);
        // Stops at the first row out of place, because the words of the rows after it would then
        // be compared with the wrong formats.
        ASSERT_EQ(g_asFormatInfo[r.ui32Row].eFormat, r.eFormat);
        // Start values that no entry expects in these places. Row 51 expects three zeros, so a
        // query that left the structure alone would fail there.
        VkFormatProperties p = {1, 2, 3};
        // These tests pass a null physical device throughout: the expected answers depend on the
        // format and the other arguments, not on a device.
        vkGetPhysicalDeviceFormatProperties(VK_NULL_HANDLE, static_cast<VkFormat>(r.eFormat), &p);
        EXPECT_EQ(p.linearTilingFeatures, r.uLinear);
        EXPECT_EQ(p.optimalTilingFeatures, r.uOptimal);
        EXPECT_EQ(p.bufferFeatures, r.uBuffer);
    }
}

TEST(FormatTable, Invariants) {
    // Holds uint32_t and not VkFormat, for the same reason as FEATURE_ROW::eFormat.
    std::set<uint32_t> formats;
    for (uint32_t i = 0; i < VESK_FORMAT_COUNT; i++) {
        const FORMAT_INFO& f = g_asFormatInfo[i];
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_TRUE(formats.insert(f.eFormat).second) << "duplicate format";
        // Compares addresses: the lookup must return the table row itself, not a copy or another
        // row with the same format.
        EXPECT_EQ(FindFormatInfo(static_cast<VkFormat>(f.eFormat)), &f);
        // Between one and four channels, which keeps a loop over the channel count inside the
        // four-element width and mask arrays.
        EXPECT_GE(f.ui32ChannelCount, 1u);
        EXPECT_LE(f.ui32ChannelCount, 4u);
        for (int c = 0; c < 4; c++) {
            const uint32_t w = f.aui32ChannelWidth[c];
            // The mask has the low w bits set: width 5 gives 0x1F, and an absent channel of width
            // 0 gives 0. Width 32 is handled apart because shifting a 32-bit value by 32 is
            // undefined.
            EXPECT_EQ(f.aui32ChannelMask[c], w == 32 ? 0xFFFFFFFFu : (1u << w) - 1);
        }
        // D16, D32, S8 and D24S8. The comparisons below are equalities, so they fail both when a
        // row in the range lacks its flag and when a row outside it carries one.
        const bool bDepthStencil = i >= 97 && i <= 100;
        EXPECT_EQ((f.ui32Flags & (FORMAT_FLAG_DEPTH | FORMAT_FLAG_STENCIL)) != 0, bDepthStencil);
        EXPECT_EQ((f.ui32Flags & FORMAT_FLAG_COMPRESSED) != 0, i >= 101);
        EXPECT_EQ((f.ui32Flags & FORMAT_FLAG_PRIVATE) != 0, i >= 111);
        // Rows 21 to 29 are the three-channel 8-bit formats. D24_UNORM_S8_UINT lies outside the
        // range, so its row must not say 24 although its depth part has 24 bits.
        EXPECT_EQ(f.ui32BitsPerPixel == 24, i >= 21 && i <= 29);
        // The hardware format exists and stores the same number of bits.
        if (f.ePixFmt != 0) {
            if (i < 101) {  // compressed rows count bits per texel their own way
                EXPECT_EQ(GetPixelFormatBitsPerPixel(f.ePixFmt), f.ui32BitsPerPixel) << f.ePixFmt;
            }
            // Only the return value matters here: a result of 1 means that the pixel format has a
            // texture format as well. The value written to ui16Tex is not looked at.
            uint16_t ui16Tex;
            EXPECT_EQ(GetTextureFormat(f.ePixFmt, &ui16Tex), 1) << f.ePixFmt;
        }
        // The accumulator kind matches the class of the format.
        const uint32_t k = f.ui32AccumKind;
        const bool bVertexOnly = (f.ui32Flags & FORMAT_FLAG_VERTEX_ONLY) != 0;
        // Scaled formats are vertex input only and are not cleared as images, so they carry
        // accumulator kind 0. ConverterAssertsOnlyLog shows what the float converter does when it
        // is given such a row.
        if (f.ui32Flags & FORMAT_FLAG_SCALED) {
            EXPECT_TRUE(bVertexOnly);
            EXPECT_EQ(k, 0u);
        }
        // Integer formats that can be images need one of the kinds 7 to 12. Row 99 is S8_UINT,
        // which is flagged as pure integer but has kind 5, so it is left out.
        if ((f.ui32Flags & FORMAT_FLAG_PURE_INTEGER) && !bVertexOnly && i != 99) {
            EXPECT_TRUE(k >= 7 && k <= 12);
        }
    }
    EXPECT_TRUE(FormatHasStencil(VK_FORMAT_S8_UINT));
    EXPECT_TRUE(FormatHasStencil(VK_FORMAT_D24_UNORM_S8_UINT));
    // D32_SFLOAT has depth without stencil, which shows that the two flags are told apart.
    EXPECT_FALSE(FormatHasStencil(VK_FORMAT_D32_SFLOAT));
    EXPECT_TRUE(FormatIsCompressed(VESK_FORMAT_PRIVATE_A));
    EXPECT_TRUE(FormatIsCompressed(VK_FORMAT_EAC_R11_UNORM_BLOCK));
    EXPECT_FALSE(FormatIsCompressed(VK_FORMAT_D24_UNORM_S8_UINT));
}

// Checks the helpers that take a VkFormat and answer from its row, first with formats that have
// one and then with values that have none.
TEST(FormatTable, Accessors) {
    EXPECT_EQ(FormatGetPixelFormat(VK_FORMAT_B8G8R8A8_UNORM), 87u);
    EXPECT_EQ(FormatGetChannelCount(VK_FORMAT_R5G6B5_UNORM_PACK16), 3u);
    // Three channels of 16 bits.
    EXPECT_EQ(FormatGetBitsPerPixel(VK_FORMAT_R16G16B16_SFLOAT), 48u);
    EXPECT_TRUE(FormatIsScaled(VK_FORMAT_R8_SSCALED));
    EXPECT_TRUE(FormatIsNormalised(VK_FORMAT_D16_UNORM));
    EXPECT_TRUE(FormatIsSigned(VK_FORMAT_R32_SFLOAT));
    EXPECT_TRUE(FormatIsPureInteger(VK_FORMAT_S8_UINT));
    EXPECT_TRUE(FormatIsFloat(VK_FORMAT_B10G11R11_UFLOAT_PACK32));
    EXPECT_TRUE(FormatHasDepth(VK_FORMAT_D24_UNORM_S8_UINT));
    EXPECT_TRUE(FormatIsSRGB(VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK));
    EXPECT_TRUE(FormatSwapsRedBlue(VK_FORMAT_B8G8R8A8_SRGB));
    EXPECT_TRUE(VKFormatIsVertexAttrib(VK_FORMAT_R8G8_USCALED));
    // sRGB has no vertex use: the buffer word of row 20 is 0, while that of R8G8_USCALED above is
    // 0x40.
    EXPECT_FALSE(VKFormatIsVertexAttrib(VK_FORMAT_R8G8_SRGB));
    // Without a row the helpers must answer 0 or false and not read through the null result.
    // 0xBFFFFFFD lies directly below the two private values, so it also shows that the lookup
    // matches exact values and not a range.
    for (uint32_t u : {0u, 131u, 157u, 0x7FFFFFFFu, 0xBFFFFFFDu}) {  // undefined, BC1, ASTC, two strays
        const VkFormat e = static_cast<VkFormat>(u);
        EXPECT_EQ(FindFormatInfo(e), nullptr);
        EXPECT_EQ(FormatGetPixelFormat(e), 0u);
        EXPECT_EQ(FormatGetChannelCount(e), 0u);
        EXPECT_FALSE(FormatIsSigned(e));
        EXPECT_FALSE(FormatHasStencil(e));
        EXPECT_FALSE(FormatIsCompressed(e));
    }
}

TEST_F(LogCapture, UnknownFormatQueries) {
    // R64_SFLOAT is a real Vulkan format that the table does not hold; 12345678 is no format at
    // all. Both must be answered like VK_FORMAT_UNDEFINED.
    for (VkFormat e : {VK_FORMAT_UNDEFINED, VK_FORMAT_R64_SFLOAT, static_cast<VkFormat>(12345678)}) {
        VkFormatProperties p = {1, 2, 3};
        vkGetPhysicalDeviceFormatProperties(VK_NULL_HANDLE, e, &p);
        EXPECT_EQ(p.linearTilingFeatures | p.optimalTilingFeatures | p.bufferFeatures, 0u);
        VkImageFormatProperties ip;
        // Filler that makes an unwritten field visible: the failing query still has to clear the
        // structure.
        std::memset(&ip, 0xAB, sizeof ip);
        EXPECT_EQ(vkGetPhysicalDeviceImageFormatProperties(VK_NULL_HANDLE, e, VK_IMAGE_TYPE_2D,
                                                           VK_IMAGE_TILING_OPTIMAL, 0, 0, &ip),
                  VK_ERROR_FORMAT_NOT_SUPPORTED);
        // The OR is zero only if the three fields are zero, so one check covers them.
        EXPECT_EQ(ip.maxExtent.width | ip.maxMipLevels | ip.sampleCounts, 0u);
        EXPECT_EQ(ip.maxResourceSize, 0u);
    }
    // A format without a row is logged with its number. This differs from a known format refused
    // for its usage or flags, which ImageFormatPropertiesConsultUsageAndFlags expects to stay
    // silent.
    EXPECT_TRUE(Logged("Unsupported format 0"));
    EXPECT_TRUE(Logged("Unsupported format 12345678"));
}

TEST(FormatQuery, ScaledIsVertexOnlyAndPackedRgbBlitsAndFilters) {
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(VK_NULL_HANDLE, VK_FORMAT_R8_USCALED, &p);
    EXPECT_EQ(p.linearTilingFeatures, 0u);
    EXPECT_EQ(p.optimalTilingFeatures, 0u);
    // The cast gives both sides the same unsigned type; the enumerator alone would be compared as
    // an enum.
    EXPECT_EQ(p.bufferFeatures, static_cast<VkFormatFeatureFlags>(VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT));
    vkGetPhysicalDeviceFormatProperties(VK_NULL_HANDLE, VK_FORMAT_R8G8B8_UNORM, &p);
    // 0xC00 is blit source and destination. Neither word for this format has the sampled bit 0x1,
    // which is why a later case with sampled usage is refused while one with transfer usage
    // succeeds.
    EXPECT_EQ(p.linearTilingFeatures, 0xC00u);
    EXPECT_EQ(p.optimalTilingFeatures, 0x2C00u);
}

// One image query and its full answer. There is no usage field because the test passes 0, so that
// format, type, tiling and flags decide alone. Refused cases expect zeros throughout.
struct IMAGE_CASE {
    uint32_t eFormat;  // VkFormat value; the private formats lie outside the enum's range
    VkImageType eType;
    VkImageTiling eTiling;
    VkImageCreateFlags uFlags;
    VkResult eResult;
    VkExtent3D sExtent;
    // A full mip chain for 8192 texels has 14 levels, since 8192 is 2 to the 13th and the chain
    // runs down to 1. Linear images get one level and one layer.
    uint32_t ui32Mips, ui32Layers;
    VkSampleCountFlags uSamples;
};

// Limits by type: 1D has height 1, 2D has depth 1, and 3D reaches depth 2048 with a single layer,
// but only with optimal tiling; a linear 3D image reports depth 1. 0xF samples appear for optimal
// 2D images with an attachment feature, so E5B9G9R9 and R8G8B8, which have none, report 1.
TEST(FormatQuery, ImageFormatProperties) {
    const IMAGE_CASE k[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 8192, 1}, 14, 2048, 0xF},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, VK_SUCCESS, {8192, 8192, 1}, 14, 2048, 1},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR, 0, VK_SUCCESS, {8192, 8192, 1}, 1, 1, 1},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_1D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 1, 1}, 14, 2048, 1},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 8192, 2048}, 14, 1, 1},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 8192, 1}, 14, 2048, 0xF},
        {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 8192, 1}, 14, 2048, 1},
        {VK_FORMAT_R8G8B8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 8192, 1}, 14, 2048, 1},
        {VK_FORMAT_A2R10G10B10_USCALED_PACK32, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, {0, 0, 0}, 0, 0, 0},
        {VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_LINEAR, 0, VK_SUCCESS, {8192, 8192, 1}, 1, 1, 1},
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 8192, 1}, 14, 2048, 1},
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_OPTIMAL, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, {0, 0, 0}, 0, 0, 0},
        {VK_FORMAT_R8_USCALED, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, {0, 0, 0}, 0, 0, 0},
        {0xBFFFFFFEu, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, VK_SUCCESS, {8192, 8192, 1}, 14, 2048, 1},
    };
    for (const IMAGE_CASE& c : k) {
        SCOPED_TRACE(testing::Message() << "format " << c.eFormat << " type " << c.eType << " tiling " << c.eTiling);
        VkImageFormatProperties p;
        // Set again for each case, so that a field left unwritten cannot pass with a value from
        // the case before.
        std::memset(&p, 0xAB, sizeof p);
        // The literal 0 is the usage and c.uFlags the create flags; both are plain integers, so
        // swapping them would still compile.
        ASSERT_EQ(vkGetPhysicalDeviceImageFormatProperties(VK_NULL_HANDLE, static_cast<VkFormat>(c.eFormat), c.eType, c.eTiling, 0, c.uFlags, &p),
                  c.eResult);
        EXPECT_EQ(p.maxExtent.width, c.sExtent.width);
        EXPECT_EQ(p.maxExtent.height, c.sExtent.height);
        EXPECT_EQ(p.maxExtent.depth, c.sExtent.depth);
        EXPECT_EQ(p.maxMipLevels, c.ui32Mips);
        EXPECT_EQ(p.maxArrayLayers, c.ui32Layers);
        EXPECT_EQ(p.sampleCounts, c.uSamples);
        // 0x80000000 bytes is 2 GiB, the same for the successful cases whatever their type or
        // tiling.
        EXPECT_EQ(p.maxResourceSize, c.eResult == VK_SUCCESS ? 0x80000000ull : 0ull);
    }
}

// A usage needs its feature in the tiling's feature word (input and transient attachments a colour
// or depth/stencil attachment); transfers need none. The flags taken are mutable format, and cube
// compatibility for optimal 2D images. Several samples are reported only for optimal 2D images of
// a format with an attachment feature, that are no cube and not for storage.
TEST_F(LogCapture, ImageFormatPropertiesConsultUsageAndFlags) {
    const VkImageTiling kLinear = VK_IMAGE_TILING_LINEAR, kOptimal = VK_IMAGE_TILING_OPTIMAL;
    // Like IMAGE_CASE but with the usage added and the extents left out. Tracing three cases: D16
    // has 0xE01, without the colour bit 0x80, so colour attachment is refused; linear R8G8B8A8 has
    // 0xD81, without the storage bit 0x2, so storage is refused; linear R8_UINT has 0xC81, whose
    // 0x80 serves both colour and input attachment.
    const struct {
        VkFormat eFormat;
        VkImageType eType;
        VkImageTiling eTiling;
        VkImageUsageFlags uUsage;
        VkImageCreateFlags uFlags;
        VkResult eResult;
        VkSampleCountFlags uSamples;
    } k[] = {
        {VK_FORMAT_D16_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_D16_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT |
                                                              VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT, 0, VK_SUCCESS, 0xF},
        {VK_FORMAT_D16_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_STORAGE_BIT, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 0, VK_SUCCESS, 1},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, 0, VK_SUCCESS, 0xF},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, kLinear, VK_IMAGE_USAGE_STORAGE_BIT, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8G8B8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8G8B8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, 0, VK_SUCCESS, 1},
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, VK_SUCCESS, 1},
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, 0, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8_UINT, VK_IMAGE_TYPE_2D, kLinear, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, 0, VK_SUCCESS, 1},
        {VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, VK_SUCCESS, 0xF},
        {VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_SPARSE_BINDING_BIT, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_2D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_SPARSE_ALIASED_BIT, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_2D, kLinear, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_3D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
        {VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_1D, kOptimal, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, VK_ERROR_FORMAT_NOT_SUPPORTED, 0},
    };
    for (const auto& c : k) {
        // std::hex stays in force once set, so the decimal values are written before it and the
        // two bit masks after it.
        SCOPED_TRACE(testing::Message() << "format " << c.eFormat << " type " << c.eType << " tiling " << c.eTiling
                                        << " usage 0x" << std::hex << c.uUsage << " flags 0x" << c.uFlags);
        VkImageFormatProperties p;
        std::memset(&p, 0xAB, sizeof p);
        // ASSERT leaves the test at the first wrong result, since the values checked below depend
        // on whether the query succeeded.
        ASSERT_EQ(vkGetPhysicalDeviceImageFormatProperties(VK_NULL_HANDLE, c.eFormat, c.eType, c.eTiling, c.uUsage, c.uFlags, &p),
                  c.eResult);
        EXPECT_EQ(p.sampleCounts, c.uSamples);
        // One level for linear tiling, 14 for optimal and 0 for a refusal.
        EXPECT_EQ(p.maxMipLevels, c.eResult == VK_SUCCESS ? (c.eTiling == kLinear ? 1u : 14u) : 0u);
        EXPECT_EQ(p.maxResourceSize, c.eResult == VK_SUCCESS ? 0x80000000ull : 0ull);
    }
    // A refusal is an answer, not a fault: nothing is logged.
    EXPECT_TRUE(Texts().empty());
}

// 7 is no VkImageType. The query logs an assertion, carries on and still succeeds, answering with
// the height of 1 that a 1D image gets.
TEST_F(LogCapture, InvalidImageTypeIsTreatedAsOneDimensional) {
    VkImageFormatProperties p;
    EXPECT_EQ(vkGetPhysicalDeviceImageFormatProperties(VK_NULL_HANDLE, VK_FORMAT_R8_UNORM, static_cast<VkImageType>(7),
                                                       VK_IMAGE_TILING_OPTIMAL, 0, 0, &p),
              VK_SUCCESS);
    EXPECT_EQ(p.maxExtent.height, 1u);
    EXPECT_TRUE(Logged("<VeskAssert> (0) Invalid image type"));
}

// --- clear colours -----------------------------------------------------------------------

struct FLOAT_CLEAR {
    VkFormat eFormat;
    float afColour[4];
    // Words left out of an initialiser are zero, so a case also states that the converter puts
    // nothing in the words its format does not use.
    uint32_t aui32Accum[4];
};

TEST(ClearColour, FloatToAccum) {
    // Half floats clamp instead of overflowing: 70000 gives 0x7BFF, the largest finite half, and
    // -0.0 keeps its sign as 0x8000. R16G16B16 drops the fourth input 9.0. B8G8R8A8_SRGB is held
    // as four halves in red, green, blue, alpha order, so red 1.0 is the 0x3C00 in the low half of
    // word 0.
    const FLOAT_CLEAR k[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, {1.0f, 0.5f, 0.0f, 1.0f}, {0xFF0080FF}},
        {VK_FORMAT_R8G8B8A8_SNORM, {-1.0f, 1.0f, 0.0f, -0.5f}, {0xC0007F81}},
        {VK_FORMAT_R8_UNORM, {1.0f, 1.0f, 1.0f, 1.0f}, {0xFF}},  // one channel only
        {VK_FORMAT_R16G16B16A16_UNORM, {1.0f, 0.0f, 0.5f, 1.0f}, {0x0000FFFF, 0xFFFF8000}},
        {VK_FORMAT_R16G16_SNORM, {-1.0f, 1.0f, 0, 0}, {0x7FFF8001}},
        {VK_FORMAT_R16_SFLOAT, {70000.0f, 0, 0, 0}, {0x7BFF}},
        {VK_FORMAT_R16_SFLOAT, {-0.0f, 0, 0, 0}, {0x8000}},
        {VK_FORMAT_R16G16B16_SFLOAT, {1.0f, -2.0f, 0.5f, 9.0f}, {0xC0003C00, 0x3800}},
        {VK_FORMAT_R32G32B32A32_SFLOAT, {1.0f, -1.0f, 0.0f, 2.0f}, {0x3F800000, 0xBF800000, 0, 0x40000000}},
        {VK_FORMAT_B8G8R8A8_SRGB, {1.0f, 0.0f, 0.0f, 1.0f}, {0x00003C00, 0x3C000000}},
    };
    for (const FLOAT_CLEAR& c : k) {
        // Zeroed because the comparison covers four words, while a narrow format may fill just one
        // of them.
        uint32_t a[4] = {0, 0, 0, 0};
        ConvertFloatToAccum(FindFormatInfo(c.eFormat), c.afColour, a);
        for (int i = 0; i < 4; i++) EXPECT_EQ(a[i], c.aui32Accum[i]) << "format " << c.eFormat << " word " << i;
    }
}

// A clear colour as one raw integer per channel, in red, green, blue, alpha order whatever the
// order of the format.
struct RAW_CLEAR {
    VkFormat eFormat;
    uint32_t aui32Colour[4];
    uint32_t aui32Accum[4];
};

// Raw channels are masked to their width and shifted into place. A2R10G10B10 with {1, 2, 3, 3}
// puts red at bit 20, green at 10, blue at 0 and alpha at 30, giving 0xC0100803; A2B10G10R10
// exchanges red and blue and gives 0xC0300801. For 16-bit channels 0x12345 is cut to 0x2345, and
// R32G32B32 ignores the fourth value.
TEST(ClearColour, RawToAccum) {
    const RAW_CLEAR k[] = {
        {VK_FORMAT_A2R10G10B10_UINT_PACK32, {1, 2, 3, 3}, {0xC0100803}},
        {VK_FORMAT_A2B10G10R10_UINT_PACK32, {1, 2, 3, 3}, {0xC0300801}},
        {VK_FORMAT_R8G8B8A8_UINT, {0x101, 2, 3, 4}, {0x04030201}},  // masked to 8 bits
        {VK_FORMAT_R8G8_SINT, {0xFFFFFFFF, 0x80, 0, 0}, {0x80FF}},
        {VK_FORMAT_R16G16B16A16_UINT, {1, 2, 3, 0x12345}, {0x00020001, 0x23450003}},
        {VK_FORMAT_R32G32B32_SINT, {0xFFFFFFFF, 7, 8, 9}, {0xFFFFFFFF, 7, 8, 0}},
        {VK_FORMAT_R8G8B8A8_UNORM, {255, 0, 128, 255}, {0xFF8000FF}},       // through unorm floats
        {VK_FORMAT_R16_SFLOAT, {0x3C00, 0, 0, 0}, {0x3C00}},                // half round trip
        {VK_FORMAT_R32_SFLOAT, {0x40490FDB, 0, 0, 0}, {0x40490FDB}},        // float bits unchanged
    };
    for (const RAW_CLEAR& c : k) {
        uint32_t a[4] = {0, 0, 0, 0};
        ConvertRawToAccum(FindFormatInfo(c.eFormat), c.aui32Colour, a);
        for (int i = 0; i < 4; i++) EXPECT_EQ(a[i], c.aui32Accum[i]) << "format " << c.eFormat << " word " << i;
    }
}

// A converter's assertion logs and returns control to the caller, so this one test can go through
// several of them in turn.
TEST_F(LogCapture, ConverterAssertsOnlyLog) {
    uint32_t a[4] = {0, 0, 0, 0};
    const float f[4] = {1, 1, 1, 1};
    ConvertFloatToAccum(FindFormatInfo(VK_FORMAT_R8_USCALED), f, a);  // kind 0
    EXPECT_EQ(a[0], 0u);
    // 11 is the value of VK_FORMAT_R8_USCALED and the second bracket holds the row's accumulator
    // kind.
    EXPECT_TRUE(Logged("<VeskAssert> (0) Unsupported vk [11] -> accum [0] conversion"));
    const uint32_t c[4] = {1, 1, 1, 1};
    // The pure-integer flag sends this row to the integer path, where kind 5 is none of the
    // integer kinds 7 to 12.
    ConvertRawToAccum(FindFormatInfo(VK_FORMAT_S8_UINT), c, a);  // pure integer with kind 5
    EXPECT_TRUE(Logged("<VeskAssert> (0) Format must be int/uint"));
    // The row is neither pure integer nor unsigned normalised, so its raw bits are taken as
    // floats, and a channel of 8 bits has no float form here.
    ConvertRawToAccum(FindFormatInfo(VK_FORMAT_R8_SNORM), c, a);  // signed normalised: no float made
    EXPECT_TRUE(Logged("<VeskAssert> (0) Float width is not 16 or 32: 8"));
    // Non-zero filler, because with zeros an output left alone would look the same as one that was
    // cleared. Both converters must return without writing when the row is null, whether it comes
    // from a failed lookup or is passed directly.
    uint32_t untouched[4] = {7, 7, 7, 7};
    ConvertFloatToAccum(FindFormatInfo(VK_FORMAT_BC1_RGB_UNORM_BLOCK), f, untouched);  // no row
    ConvertRawToAccum(nullptr, c, untouched);
    EXPECT_EQ(untouched[0], 7u);
}

}  // namespace
