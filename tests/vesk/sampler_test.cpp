// Sampler words read back exactly: LOD bias, LODs, anisotropy, filters, address modes, border
// blocks; the four primary words a sampler descriptor stores.
#include <cmath>

#include "descriptor_fixture.h"

namespace {

using SamplerTest = DescriptorTest;

// Checks how sampler create info is packed into hardware words, by building one sampler per case
// and comparing the masked bit fields with literal values. Each case starts from SamplerInfo() and
// changes only the fields under test, so a mismatch points at one encoding. The later tests cover
// the words copied into a descriptor, a failed host allocation, and the LOD conversion called
// directly without a sampler.
struct BiasCase {
    float fBias;
    uint32_t uField;
};

TEST_F(SamplerTest, LodBiasSaturatesAtBothEnds) {
    // The bias has 8 fraction bits and is offset by 0xFFF: 1.5 * 256 = 0x180, plus 0xFFF gives
    // 0x117F. At -16 the sum is -1, which must clamp to 0 rather than wrap within the 13 bits. NaN
    // encodes like a zero bias.
    const BiasCase cases[] = {{0.0f, 0xFFF},   {1.5f, 0x117F}, {16.0f, 0x1FFF}, {20.0f, 0x1FFF},
                              {-16.0f, 0},     {-1.0f, 0xEFF}, {-15.99f, 0x2},  {NAN, 0xFFF}};
    for (const BiasCase& c : cases) {
        VkSamplerCreateInfo info = SamplerInfo();
        info.mipLodBias = c.fBias;
        SAMPLER* s = MakeSampler(info);
        EXPECT_EQ(s->aui32Words[0] & 0x1FFF, c.uField) << c.fBias;
    }
}

// The code is the base-2 logarithm rounded down, so 3 gives 1, and it stops at 4 for 16 and above.
// With anisotropy disabled the maximum is ignored.
TEST_F(SamplerTest, AnisotropyLevels) {
    const struct {
        VkBool32 bEnable;
        float fMax;
        uint32_t uCode;
    } cases[] = {{VK_TRUE, 3.0f, 1}, {VK_TRUE, 16.0f, 4}, {VK_FALSE, 16.0f, 0}, {VK_TRUE, 8.0f, 3},
                 {VK_TRUE, 4.0f, 2}, {VK_TRUE, 1.0f, 0}, {VK_TRUE, 64.0f, 4}};
    for (const auto& c : cases) {
        VkSamplerCreateInfo info = SamplerInfo();
        info.anisotropyEnable = c.bEnable;
        info.maxAnisotropy = c.fMax;
        EXPECT_EQ((MakeSampler(info)->aui32Words[1] >> 1) & 7, c.uCode) << c.fMax;
    }
}

TEST_F(SamplerTest, LodClampNoneSplitsMaxLodAcrossWords) {
    VkSamplerCreateInfo info = SamplerInfo();
    info.minLod = 1.5f;
    info.maxLod = VK_LOD_CLAMP_NONE;
    SAMPLER* s = MakeSampler(info);
    // The clamped maximum LOD is 0x3BF, ten bits wide. Word 0 has room for the low nine, 0x1BF,
    // and the tenth goes to bit 0 of word 1.
    EXPECT_EQ(s->aui32Words[0] >> 23, 0x1BFu);
    EXPECT_EQ(s->aui32Words[1] & 1, 1u);
    EXPECT_EQ((s->aui32Words[0] >> 13) & 0x3FF, (1u << 6) | 32u);  // 1.5 in 6.6 fixed point
}

TEST_F(SamplerTest, BorderColoursSelectTableBlocks) {
    // Indexed by VkBorderColor. Both transparent colours share block 0, while opaque black and
    // white have separate float and integer blocks.
    const uint32_t kBlock[] = {0, 0, 1, 3, 2, 4};
    for (uint32_t c = 0; c <= VK_BORDER_COLOR_INT_OPAQUE_WHITE; ++c) {
        VkSamplerCreateInfo info = SamplerInfo();
        info.borderColor = static_cast<VkBorderColor>(c);
        EXPECT_EQ((MakeSampler(info)->aui32Words[1] >> 18) & 7, kBlock[c]) << c;
    }
    CaptureLog();
    VkSamplerCreateInfo info = SamplerInfo();
    info.borderColor = static_cast<VkBorderColor>(6);
    EXPECT_EQ(MakeSampler(info)->aui32Words[1] & (7u << 18), 0u);
    EXPECT_TRUE(Logged("Out of range border colour"));
}

TEST_F(SamplerTest, FiltersMipmapAndAddressModes) {
    VkSamplerCreateInfo info = SamplerInfo();
    info.magFilter = VESK_FILTER_CUBIC;
    info.minFilter = VK_FILTER_LINEAR;
    // Magnification sits in bits 4-5 and minification in bits 6-7, so cubic (2) and linear (1)
    // make 0x20 | 0x40.
    EXPECT_EQ(MakeSampler(info)->aui32Words[1] & 0xF0, 0x60u);

    // The codes are not the Vulkan enum values: clamp-to-border is 3 in Vulkan but 4 here, and
    // mirror-clamp-to-edge is the reverse. An unknown mode falls back to repeat.
    const struct {
        VkSamplerAddressMode eMode;
        uint32_t uCode;
    } modes[] = {{VK_SAMPLER_ADDRESS_MODE_REPEAT, 0},
                 {VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, 1},
                 {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 2},
                 {VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, 3},
                 {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, 4},
                 {static_cast<VkSamplerAddressMode>(77), 0}};
    for (const auto& m : modes) {
        VkSamplerCreateInfo a = SamplerInfo();
        a.addressModeU = m.eMode;
        a.addressModeV = m.eMode;
        a.addressModeW = m.eMode;
        const uint32_t w1 = MakeSampler(a)->aui32Words[1];
        EXPECT_EQ((w1 >> 9) & 7, m.uCode);
        EXPECT_EQ((w1 >> 12) & 7, m.uCode);
        EXPECT_EQ((w1 >> 24) & 7, m.uCode);
    }

    VkSamplerCreateInfo b = SamplerInfo();
    b.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    b.unnormalizedCoordinates = VK_TRUE;
    b.minFilter = static_cast<VkFilter>(9);  // unknown: encodes as nearest
    const uint32_t w1 = MakeSampler(b)->aui32Words[1];
    EXPECT_EQ(w1 & (1u << 8), 1u << 8);
    EXPECT_EQ(w1 & (1u << 17), 1u << 17);
    EXPECT_EQ(w1 & 0xC0, 0u);
}

TEST_F(SamplerTest, KeepsCreateInfoAndDescriptorWords) {
    VkSamplerCreateInfo info = SamplerInfo();
    info.compareEnable = VK_TRUE;
    info.compareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    info.maxLod = 2.0f;
    SAMPLER* s = MakeSampler(info);
    EXPECT_EQ(s->sObject.eType, OBJECT_TYPE_SAMPLER);
    EXPECT_EQ(s->sCreateInfo.compareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
    EXPECT_EQ(s->sCreateInfo.maxLod, 2.0f);
    uint32_t words[4];
    SamplerDescriptorWords(s, words);
    EXPECT_EQ(words[0], s->aui32Words[0]);
    EXPECT_EQ(words[1], s->aui32Words[1]);
    EXPECT_EQ(words[2], static_cast<uint32_t>(VK_COMPARE_OP_GREATER_OR_EQUAL));
    EXPECT_EQ(words[3], 0xC0000000u);

    // Words 2 and 3 are derived from the stored create info at call time, so editing it changes
    // them without a new sampler. Disabling comparison zeroes word 2, and bit 30 of word 3 clears
    // once V stops mirroring, while U is still mirrored and bit 31 stays.
    s->sCreateInfo.compareEnable = VK_FALSE;
    s->sCreateInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    SamplerDescriptorWords(s, words);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0x80000000u);
}

TEST_F(SamplerTest, CreationFailureReturnsHostMemoryError) {
    // Armed on the same allocator whose callbacks are passed below, so the failure happens inside
    // vkCreateSampler.
    alloc_.failIn = 1;
    VkSamplerCreateInfo info = SamplerInfo();
    VkSampler h = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateSampler(Device(), &info, &alloc_.callbacks, &h), VK_ERROR_OUT_OF_HOST_MEMORY);
}

TEST(SamplerLod, LodToFixed) {
    struct Case {
        float lod;
        uint16_t expected;
    };
    // Values are scaled by 64 and limited to 0..0x3BF, which is 14.984375: 1.25 * 64 = 80 = 0x50.
    // Large inputs must be limited before narrowing, since 100000 * 64 does not fit in 16 bits.
    const Case cases[] = {
        {-0.5f, 0},      {0.0f, 0},       {0.5f, 32},      {1.25f, 0x50},
        {14.999f, 0x3BF}, {15.0f, 0x3BF}, {100000.0f, 0x3BF}, {1000.0f, 0x3BF},
        {14.984375f, 0x3BF}, {3.015625f, 0xC1}, {-INFINITY, 0}, {INFINITY, 0x3BF},
    };
    for (const Case& c : cases) EXPECT_EQ(VeskLodToFixed(c.lod), c.expected) << c.lod;
    // NaN fails every ordered comparison, so range checks alone may let it through; either sign
    // must give 0.
    EXPECT_EQ(VeskLodToFixed(NAN), 0);
    EXPECT_EQ(VeskLodToFixed(-NAN), 0);
}

}  // namespace
