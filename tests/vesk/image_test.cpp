// Images and image views through the core: layouts, padded extents, layer and total sizes and
// the pages reserved; subresource layouts; refused images; native-buffer imports (of buffers the
// gralloc stand-in's allocator makes, imported by the services stand-in); and the texture state
// words views carry for sampling, cube storage and storage access.
#include <cutils/native_handle.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <unistd.h>
#include <vulkan/vk_android_native_buffer.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/format.h"
#include "hwcommon/tagstate.h"
#include "resource_fixture.h"

namespace {

struct ImageDesc {
    // The tables below fill this struct by position, so the order of the members matters: a new
    // member belongs at the end, or the existing rows shift. Members a row leaves out keep these
    // defaults. For example {2D, RGBA8, 100, 60} has depth 1, one level, one layer, optimal
    // tiling, sampled usage and one sample.
    VkImageType type = VK_IMAGE_TYPE_2D;
    VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
    uint32_t width = 1, height = 1, depth = 1;
    uint32_t levels = 1, layers = 1;
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
    VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    VkImageCreateFlags flags = 0;
};

// Copies the description into a create info with exclusive sharing and an undefined initial
// layout. The pNext chain comes from `next`, which is how the tests attach a native buffer or an
// extension structure.
VkImageCreateInfo Info(const ImageDesc& d, const void* next = nullptr) {
    return VkImageCreateInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                             next,
                             d.flags,
                             d.type,
                             d.format,
                             {d.width, d.height, d.depth},
                             d.levels,
                             d.layers,
                             d.samples,
                             d.tiling,
                             d.usage,
                             VK_SHARING_MODE_EXCLUSIVE,
                             0,
                             nullptr,
                             VK_IMAGE_LAYOUT_UNDEFINED};
}

class ImageTest : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
    }
    // Checks the result against `expect` and returns the handle. The handle starts as null, so a
    // refused creation that writes nothing returns null and a test can compare against that.
    // EXPECT_EQ does not stop the test, so a mismatch here is reported while the caller carries on
    // with whatever handle it got.
    VkImage Create(const ImageDesc& d, VkResult expect = VK_SUCCESS, const void* next = nullptr) {
        VkImageCreateInfo info = Info(d, next);
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImage(Dev(), &info, nullptr, &image), expect);
        return image;
    }
    void Destroy(VkImage image) { vkDestroyImage(Dev(), image, nullptr); }
    // Returns the result instead of checking it, so that callers can expect success or a
    // particular refusal. An empty component mapping is zero in the four components, which is
    // VK_COMPONENT_SWIZZLE_IDENTITY.
    VkResult CreateView(VkImage image, VkImageViewType type, VkFormat format,
                        VkImageSubresourceRange range, VkImageView* view,
                        VkComponentMapping components = {}) {
        // The output is set to null before the call, so a test that finds null after a refusal
        // knows that no handle was written over it.
        VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, type,
                                   format, components, range};
        *view = VK_NULL_HANDLE;
        return vkCreateImageView(Dev(), &info, nullptr, view);
    }
    // Turn API handles into the driver's records, so the tests can compare fields the Vulkan API
    // does not expose. The pointers are good only while the object lives: read what is needed
    // before destroying it.
    static IMAGE* I(VkImage i) { return VeskFromHandle<IMAGE>(i); }
    static IMAGE_VIEW* V(VkImageView v) { return VeskFromHandle<IMAGE_VIEW>(v); }
};

// Takes the level pair before the layer pair, in the order of the Vulkan structure. The defaults
// select layer 0 alone and the colour aspect, so Range(0, 1) is the first level of the first
// layer.
VkImageSubresourceRange Range(uint32_t baseLevel, uint32_t levels, uint32_t baseLayer = 0,
                              uint32_t layers = 1,
                              VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
    return {aspect, baseLevel, levels, baseLayer, layers};
}

// ---- Creation -------------------------------------------------------------------------------

TEST_F(ImageTest, LayoutExtentsAndSizesFollowTheLayoutRules) {
    // Used by one of two linear 101x1 rows that differ in the transfer destination bit. With it
    // the row length and pitch go from 101 to 102, while the sampled row stays at 101; the padded
    // width is 128 in both.
    const VkImageUsageFlags kDst = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // Each row gives a description and the layout numbers expected from it. The first row pads
    // 100x60 to 128x64, so a row of 4-byte texels is 128 * 4 = 512 bytes, the layer 512 * 64 =
    // 32768 bytes, and the reservation 32768 / 4096 = 8 pages.
    const struct {
        const char* name;
        ImageDesc d;
        // Sizes and pitches are in bytes, padded extents and row length in texels. With two
        // layers, the layer size is rounded up to a page: 32x32 R8 needs 1024 bytes but takes
        // 4096, so the total is 8192 bytes and 2 pages.
        uint32_t layout, paddedW, paddedH, paddedD, rowLength, rowPitch, layerSize, total, pages;
        // Set for the linear RGB8 image with two levels and 0 in the other rows, so this is the
        // row that guards the special placement of linear levels.
        uint8_t levelAlign;
    } cases[] = {
        {"2D 100x60 RGBA8, one level", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 100, 60},
         1, 128, 64, 1, 128, 512, 32768, 32768, 8, 0},
        {"2D 100x60 RGBA8, 7 levels",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 100, 60, 1, 7},
         1, 128, 64, 1, 128, 512, 43692, 43692, 11, 0},
        {"linear 101x1 R8 transfer destination",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 101, 1, 1, 1, 1, VK_IMAGE_TILING_LINEAR, kDst},
         0, 128, 1, 1, 102, 102, 102, 102, 1, 0},
        {"linear 101x1 R8 sampled",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 101, 1, 1, 1, 1, VK_IMAGE_TILING_LINEAR},
         0, 128, 1, 1, 101, 101, 101, 101, 1, 0},
        {"3D 16x16x2 linear still twiddled 3D",
         {VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 2, 1, 1, VK_IMAGE_TILING_LINEAR},
         2, 16, 16, 2, 16, 64, 4096, 4096, 1, 0},
        {"2D 30x30 R8 two layers, page-aligned layers",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 30, 30, 1, 1, 2},
         1, 32, 32, 1, 32, 32, 4096, 8192, 2, 0},
        {"2D 64x64 ETC2 in 4x4 blocks of 8 bytes",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 64, 64},
         1, 64, 64, 1, 64, 512, 2048, 2048, 1, 0},
        {"linear 5x3 RGB8 with 2 levels: levels start on 4 texels",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8_UNORM, 5, 3, 1, 2, 1, VK_IMAGE_TILING_LINEAR,
          VK_IMAGE_USAGE_TRANSFER_SRC_BIT},
         0, 8, 4, 1, 5, 15, 72, 72, 1, 1},
        {"2D 32x32 RGBA8, 4 samples",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_SAMPLE_COUNT_4_BIT},
         1, 32, 32, 1, 32, 128, 16384, 16384, 4, 0},
        {"1D 100 R8 ignores height and depth",
         {VK_IMAGE_TYPE_1D, VK_FORMAT_R8_UNORM, 100, 7, 5},
         1, 128, 1, 1, 128, 128, 128, 128, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the calls of the previous case, so that the count of one reservation below belongs
        // to this image alone.
        SvcTestClearCalls();
        VkImage image = Create(c.d);
        ASSERT_NE(image, VK_NULL_HANDLE);
        const IMAGE* i = I(image);
        EXPECT_EQ(i->eMemLayout, static_cast<IMAGE_MEMORY_LAYOUT>(c.layout));
        EXPECT_EQ(i->ui32PaddedWidth, c.paddedW);
        EXPECT_EQ(i->ui32PaddedHeight, c.paddedH);
        EXPECT_EQ(i->ui32PaddedDepth, c.paddedD);
        EXPECT_EQ(i->ui32RowLength, c.rowLength);
        EXPECT_EQ(i->ui32RowPitch, c.rowPitch);
        // The seven-level row expects 43692 bytes: 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 for
        // the seven levels, plus 4 for a 1x1 level. The padded 128x64 chain has eight levels, one
        // more than 100x60, and the size covers the whole of it. The multisample row has 32 * 32 *
        // 4 bytes * 4 samples = 16384, with the row pitch still 128.
        EXPECT_EQ(i->ui32LayerSize, c.layerSize);
        EXPECT_EQ(i->ui32TotalSize, c.total);
        EXPECT_EQ(i->sObject.uiSize, c.total);
        EXPECT_EQ(i->sObject.bExtraPage, 0);
        EXPECT_EQ(i->bLevelAlign, c.levelAlign);
        EXPECT_EQ(i->eVLTPixFmt, FormatGetPixelFormat(c.d.format));
        // Among the formats of this table ETC2 is the block-compressed one. Its size follows from
        // the blocks: 64x64 texels are 16x16 blocks of 8 bytes, or 2048 bytes.
        EXPECT_EQ(i->bCompressed, c.d.format == VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK ? 1 : 0);
        auto calls = SvcTestCallsOf("LMCSRVDevMemXAllocVirtualRange");
        ASSERT_EQ(calls.size(), 1u);
        // The reservation counts whole pages, rounded up: 43692 bytes take 11 pages, and 102 bytes
        // take one. The memory requirements below still report the size in bytes, unrounded.
        EXPECT_EQ(calls[0].args[1], c.pages);
        EXPECT_EQ(calls[0].args[2], 0x303u);
        EXPECT_EQ(calls[0].texts[0], "VK IMAGE");
        EXPECT_EQ(i->sObject.sVirtAddr.uiAddr, calls[0].args[4]);
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(Dev(), image, &req);
        EXPECT_EQ(req.size, c.total);
        EXPECT_EQ(req.alignment, 4096u);
        EXPECT_EQ(req.memoryTypeBits, 1u);
        // One live record while the image exists and none after it is destroyed; a leaked image
        // would also spoil the count of the next case.
        EXPECT_EQ(Live(OBJECT_TYPE_IMAGE), 1u);
        Destroy(image);
        EXPECT_EQ(Live(OBJECT_TYPE_IMAGE), 0u);
    }
    // The log is not cleared within the loop, so this covers the cases together: none of these
    // valid images may log a complaint.
    EXPECT_TRUE(LogTexts().empty());
}

// A 2D image has no depth, so the record's working depth is 1 even though 9 was passed. The saved
// create info keeps the 9, so code that needs the real extent must read the ui32 fields and not
// sInfo.
TEST_F(ImageTest, ExtentsAsCreatedAreKeptWithTheCreateInfo) {
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 100, 60, 9, 3, 2});
    const IMAGE* i = I(image);
    EXPECT_EQ(i->ui32Width, 100u);
    EXPECT_EQ(i->ui32Height, 60u);
    EXPECT_EQ(i->ui32Depth, 1u);
    EXPECT_EQ(i->sInfo.extent.depth, 9u);
    EXPECT_EQ(i->sInfo.mipLevels, 3u);
    EXPECT_EQ(i->sInfo.arrayLayers, 2u);
    EXPECT_EQ(i->sInfo.format, VK_FORMAT_R8G8B8A8_UNORM);
    Destroy(image);
}

// Every refusal is VK_ERROR_OUT_OF_DEVICE_MEMORY, a result vkCreateImage may give.
TEST_F(ImageTest, ImagesTheHardwareCannotHoldAreRefused) {
    const VkImageTiling kLinear = VK_IMAGE_TILING_LINEAR;
    // Rows mostly sit one step past a limit: 16385 for width and height, 2049 for depth, 8 levels
    // for a 64x64 image whose chain has 7. A null message means that only the result is checked.
    const struct {
        const char* name;
        ImageDesc d;
        VkResult expect;
        const char* message;
    } cases[] = {
        {"width 16385", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 16385, 1}, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         "width too big"},
        {"height 16385", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 1, 16385}, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         "height too big"},
        {"depth 2049", {VK_IMAGE_TYPE_3D, VK_FORMAT_R8_UNORM, 4, 4, 2049}, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         "depth too big"},
        {"3 samples",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_SAMPLED_BIT, static_cast<VkSampleCountFlagBits>(3)},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "samples = 3 is not supported"},
        {"image type 7", {static_cast<VkImageType>(7), VK_FORMAT_R8_UNORM, 4, 4},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "unknown image type 7"},
        {"D16 storage",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_D16_UNORM, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_STORAGE_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid for use in SHADER_WRITE"},
        {"ETC2 storage",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_STORAGE_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid for use in SHADER_WRITE"},
        {"S8 colour attachment",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_S8_UINT, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid for use in COLOR_ATTACHMENT"},
        // What the image format properties refuse, creation refuses, saying why.
        {"R8G8B8 sampled",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8_UNORM, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_SAMPLED_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid for use in SAMPLED"},
        {"R8 linear storage",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 4, 4, 1, 1, 1, kLinear, VK_IMAGE_USAGE_STORAGE_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid for use in SHADER_WRITE"},
        {"E5B9G9R9 input attachment",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid for use in INPUT_ATTACHMENT"},
        {"R8 depth attachment",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid for use in DEPTH_STENCIL_ATTACHMENT"},
        {"3D ETC2", {VK_IMAGE_TYPE_3D, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 4, 4, 4}, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         "Format 147 has no image of type 2 and tiling 0"},
        {"vertex-only format", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_USCALED, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL, 0},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "Format 11 has no image of type 1 and tiling 0"},
        {"sparse binding",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 4, 4, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT,
          VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_SPARSE_BINDING_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "Creation flags 0x1 are not supported for image type 1 and tiling 0"},
        {"3D cube",
         {VK_IMAGE_TYPE_3D, VK_FORMAT_R8_UNORM, 4, 4, 4, 1, 6, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT,
          VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "Creation flags 0x10 are not supported for image type 2 and tiling 0"},
        {"linear cube",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 4, 4, 1, 1, 6, kLinear, VK_IMAGE_USAGE_SAMPLED_BIT,
          VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "Creation flags 0x10 are not supported for image type 1 and tiling 1"},
        {"linear, 2 levels, sampled",
         {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 4, 4, 1, 2, 1, kLinear, VK_IMAGE_USAGE_SAMPLED_BIT},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, nullptr},
        {"no levels", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 4, 4, 1, 0}, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         "mip levels = 0 is not supported"},
        {"levels past the chain of 64 x 64", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 64, 64, 1, 8},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "mip levels = 8 is not supported"},
        {"15 levels", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 16384, 1, 1, 15}, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         "mip levels = 15 is not supported"},
        {"undefined format", {VK_IMAGE_TYPE_2D, VK_FORMAT_UNDEFINED, 4, 4},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid chan/numeric format"},
        {"format without hardware format", {VK_IMAGE_TYPE_2D, VK_FORMAT_A2R10G10B10_SNORM_PACK32, 4, 4},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "invalid chan/numeric format"},
        // 16384 x 16384 texels of 16 bytes: 4 GiB, past the record's 32-bit total size.
        {"4 GiB", {VK_IMAGE_TYPE_2D, VK_FORMAT_R32G32B32A32_SFLOAT, 16384, 16384},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "Image of 4294967296 bytes is too large"},
        {"layers past 4 GiB", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 8192, 8192, 1, 1, 17},
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "Image of 4563402752 bytes is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the message looked for has to come from this refusal and not from
        // an earlier row with the same text.
        AndroidLogClear();
        SvcTestClearCalls();
        EXPECT_EQ(Create(c.d, c.expect), VK_NULL_HANDLE);
        if (c.message) {
            EXPECT_TRUE(Logged(c.message));
        }
        // Refusal has to come before address space is reserved, so a rejected image leaves nothing
        // to give back.
        EXPECT_TRUE(SvcTestCallsOf("LMCSRVDevMemXAllocVirtualRange").empty());
    }
    // The largest image a 32-bit size holds is made.
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 8192, 8192, 1, 1, 15});
    // A layer of 8192 x 8192 x 4 bytes is 268435456 bytes. Fifteen make 4026531840, which fits in
    // 32 bits; sixteen would be exactly 4 GiB, one more than the field can hold. The 15u keeps the
    // product unsigned, as it would overflow a signed int.
    EXPECT_EQ(I(image)->ui32TotalSize, 15u * 8192 * 8192 * 4);
    Destroy(image);
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE), 0u);
}

// Found by fuzzing: an image created with 32 or more levels let a later level shift run past the
// word size, so subresource layouts and views of such levels wrapped to level 0's extent. Such
// images are refused at creation, so neither call ever sees those levels; a full chain is made.
TEST_F(ImageTest, LevelCountsPastTheChainAreRefusedBeforeAnyLevelShift) {
    // Both counts are far past the real chains, 7 levels for 64x64 and 4 for 8x8x8. The second is
    // the largest 32-bit value, so a check that adds to the count before comparing it would wrap.
    const struct {
        const char* name;
        ImageDesc d;
        uint32_t level;
    } inputs[] = {
        {"subresource layout of level 33", {VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 40}, 33},
        {"view of level 35", {VK_IMAGE_TYPE_3D, VK_FORMAT_R8_UNORM, 8, 8, 8, 0xFFFFFFFFu}, 35},
    };
    for (const auto& c : inputs) {
        SCOPED_TRACE(c.name);
        const VkImage image = Create(c.d, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        ASSERT_EQ(image, VK_NULL_HANDLE);
    }
    // 8192 halves thirteen times down to 1, so its full chain has 14 levels, numbered 0 to 13.
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 8192, 8192, 1, 14});
    ASSERT_NE(image, VK_NULL_HANDLE);
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 13, 0};
    VkSubresourceLayout layout{};
    vkGetImageSubresourceLayout(Dev(), image, &sub, &layout);
    // Level 13 is 8192 >> 13 = 1 texel wide, and one RGBA8 texel is 4 bytes. This shows that the
    // last level is really shifted down and does not wrap back to a larger extent.
    EXPECT_EQ(layout.rowPitch, 4u);
    Destroy(image);
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE), 0u);
}

// With the reservation made to fail, creation must report device memory and free the record it had
// already built, which the live count of 0 shows. The logged size is that of the padded image, 128
// * 64 * 4 = 32768 bytes.
TEST_F(ImageTest, FailedReservationReportsDeviceMemory) {
    SvcTestFailCall("LMCSRVDevMemXAllocVirtualRange", 1);
    EXPECT_EQ(Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 100, 60}, VK_ERROR_OUT_OF_DEVICE_MEMORY),
              VK_NULL_HANDLE);
    EXPECT_TRUE(Logged("Failed to allocate 32768 bytes of virtual memory"));
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE), 0u);
}

// ---- Subresource layouts --------------------------------------------------------------------

TEST_F(ImageTest, SubresourceLayoutsGiveEachLevelAndLayer) {
    // 100x60 RGBA8, 7 levels, 2 layers: levels 128x64 ... 1x1 make 43692 bytes, page-aligned to
    // 45056 between layers.
    VkImage twiddled = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 100, 60, 1, 7, 2});
    // Used as a transfer destination, so 101 texels become a row of 102 bytes, and eight rows give
    // the 816 bytes expected below.
    VkImage linear = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 101, 8, 1, 1, 1, VK_IMAGE_TILING_LINEAR,
                             VK_IMAGE_USAGE_TRANSFER_DST_BIT});
    VkImage volume = Create({VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 8, 2});
    // Rows name the layer before the level, the other way round from VkImageSubresource, which
    // takes the level first. The offset of a subresource is the layer number times the array pitch
    // plus the sizes of the levels before it: level 6 of layer 1 lies at 45056 + 43680.
    const struct {
        const char* name;
        VkImage image;
        uint32_t layer, level;
        uint64_t offset, size, rowPitch, arrayPitch;
    } cases[] = {
        {"level 0 layer 0", twiddled, 0, 0, 0, 32768, 512, 45056},
        {"level 0 layer 1", twiddled, 1, 0, 45056, 32768, 512, 45056},
        {"level 1 layer 0", twiddled, 0, 1, 32768, 8192, 256, 45056},
        {"level 6 layer 1", twiddled, 1, 6, 45056 + 43680, 8, 8, 45056},
        {"linear level 0", linear, 0, 0, 0, 816, 102, 816},
        {"3D level 0", volume, 0, 0, 0, 8192, 64, 9984},
        {"3D level 1", volume, 0, 1, 8192, 1024, 32, 9984},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, c.level, c.layer};
        VkSubresourceLayout layout{};
        vkGetImageSubresourceLayout(Dev(), c.image, &sub, &layout);
        EXPECT_EQ(layout.offset, c.offset);
        // The size is that of the one level, with padding: level 1 of the 128x64 image is 64 * 32
        // * 4 = 8192 bytes, and level 1 of the volume is 8 * 8 * 4 texels * 4 bytes = 1024.
        EXPECT_EQ(layout.size, c.size);
        EXPECT_EQ(layout.rowPitch, c.rowPitch);
        EXPECT_EQ(layout.arrayPitch, c.arrayPitch);
        // The driver reports the same distance for depth and array pitch, for the volume as well
        // as for the 2D images, so one expected value serves both.
        EXPECT_EQ(layout.depthPitch, c.arrayPitch);
    }
    SUBRESOURCE_INFO info;
    // The internal query takes the layer first and then the level, so this asks for layer 0, level
    // 1. Depth shrinks along with width in a 3D image: 16x16x8 becomes 8x8x4.
    ImageGetSubresourceInfo(&info, I(volume), 0, 1);
    EXPECT_EQ(info.ui32Width, 8u);
    EXPECT_EQ(info.ui32Depth, 4u);
    EXPECT_EQ(info.ui32PaddedWidth, 8u);
    EXPECT_EQ(info.ui32PaddedDepth, 4u);
    ImageGetSubresourceInfo(&info, I(twiddled), 0, 6);
    EXPECT_EQ(info.ui32Width, 1u);  // 100 >> 6
    // The padded width is shifted separately from the real one: 128 >> 6 = 2, where 100 >> 6 = 1.
    // Row pitch and size follow the padded value, hence the 8 bytes for level 6 above.
    EXPECT_EQ(info.ui32PaddedWidth, 2u);
    // Level 16 is past the chain, so the offset stops at the end of the last level and gives the
    // size of the whole chain. With the last argument true it is rounded up to a page, 11 * 4096 =
    // 45056, which is the distance between layers.
    EXPECT_EQ(ImageGetMipMapOffsetInBytes(16, I(twiddled), false), 43692u);
    EXPECT_EQ(ImageGetMipMapOffsetInBytes(16, I(twiddled), true), 45056u);
    EXPECT_TRUE(LogTexts().empty());

    // A subresource the image does not have gets no layout.
    for (VkImageSubresource sub : {VkImageSubresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 2},
                                   VkImageSubresource{VK_IMAGE_ASPECT_COLOR_BIT, 7, 0}}) {
        // Filled with ones, so that the zeros checked below prove the call cleared the fields and
        // did not merely leave them alone.
        VkSubresourceLayout layout{1, 1, 1, 1, 1};
        vkGetImageSubresourceLayout(Dev(), twiddled, &sub, &layout);
        EXPECT_EQ(layout.offset, 0u);
        EXPECT_EQ(layout.size, 0u);
        EXPECT_EQ(layout.rowPitch, 0u);
    }
    EXPECT_FALSE(LogTexts().empty());
    Destroy(twiddled);
    Destroy(linear);
    Destroy(volume);
}

// ---- Native buffers ---------------------------------------------------------------------------

const bool g_bModulePath = setenv(HW_MODULE_PATH_ENV, HWMODULE_DIR, 1) == 0;

// Buffers of the gralloc stand-in's allocator, as the window system makes them; freed at the end.
class NativeBufferTest : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        // These are ASSERTs because the later steps use the pointers obtained by the earlier ones.
        // If one fails, SetUp returns early and alloc_ may stay null, which TearDown allows for.
        ASSERT_TRUE(g_bModulePath);
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module), 0);
        gralloc_ = reinterpret_cast<const gralloc_module_t*>(module);
        hw_device_t* device = nullptr;
        ASSERT_EQ(module->methods->open(module, GRALLOC_HARDWARE_GPU0, &device), 0);
        alloc_ = reinterpret_cast<alloc_device_t*>(device);
        // The baseline is taken before a test allocates buffers or creates images, and TearDown
        // compares against it to find device memory left behind.
        devmem_ = SvcTestLiveHandles("devmem");
    }
    void TearDown() override {
        // The order matters: buffers go back to the allocator while it is still open, then the
        // device is closed, and only then are the live handles counted. An image that kept its
        // import would show up as a count above the baseline.
        for (buffer_handle_t h : buffers_) EXPECT_EQ(alloc_->free(alloc_, h), 0);
        // googletest runs TearDown even when SetUp failed an assertion, so the allocator may not
        // have been opened. No buffers have been recorded in that case, and the loop above does
        // nothing.
        if (alloc_) alloc_->common.close(&alloc_->common);
        EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem_);
        ImageTest::TearDown();
    }
    // An RGBA buffer of w x h pixels, and the native-buffer structure that names it.
    VkNativeBufferANDROID Buffer(int w, int h, const void* next = nullptr) {
        buffer_handle_t handle = nullptr;
        int stride = 0;
        EXPECT_EQ(alloc_->alloc(alloc_, w, h, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &handle, &stride), 0);
        if (handle) buffers_.push_back(handle);
        return VkNativeBufferANDROID{VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID, next, handle, stride,
                                     HAL_PIXEL_FORMAT_RGBA_8888, 0x33};
    }
    // Gives the address at which the buffer's owner sees its pixels, as reported by the gralloc
    // lock. The tests use it to compare the buffer's contents with what was written through the
    // device address.
    void* Cpu(buffer_handle_t h) {
        void* cpu = nullptr;
        EXPECT_EQ(gralloc_->lock(gralloc_, h, 0x33, 0, 0, 1, 1, &cpu), 0);
        EXPECT_EQ(gralloc_->unlock(gralloc_, h), 0);
        return cpu;
    }

    const gralloc_module_t* gralloc_ = nullptr;
    alloc_device_t* alloc_ = nullptr;
    // Handles handed out by Buffer, in order of allocation. Failed allocations are not added, so
    // TearDown frees only real ones.
    std::vector<buffer_handle_t> buffers_;
    // Number of live device memory handles when the test began.
    int devmem_ = 0;
};

// The image is the buffer's own pages: what the GPU writes at the image's address is what the
// buffer's owner reads through its lock. Only the first native buffer of the chain is imported.
TEST_F(NativeBufferTest, NativeBufferIsImportedMappedAndReleasedWithTheImage) {
    VkNativeBufferANDROID second = Buffer(64, 64);
    // The first structure in the chain is this one, with `second` behind it. The two buffers have
    // the same size, so the import is told apart by its descriptor, compared with data[0] of this
    // handle below.
    VkNativeBufferANDROID native = Buffer(64, 64, &second);
    // Cleared after both buffers exist, so that calls made while allocating them do not count as
    // imports or mappings of the image.
    SvcTestClearCalls();
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 1, 1,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
                           VK_SUCCESS, &native);
    ASSERT_NE(image, VK_NULL_HANDLE);
    const std::vector<SvcCall> imports = SvcTestCallsOf("LMCSRVDmaBufImportDevMem");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].args[0], reinterpret_cast<uintptr_t>(device_->hConnection));
    EXPECT_EQ(imports[0].args[1], static_cast<uint64_t>(native.handle->data[0]));
    EXPECT_EQ(imports[0].args[2], 3u);
    EXPECT_EQ(imports[0].texts, std::vector<std::string>{"vk.image.imported_anb"});
    const std::vector<SvcCall> maps = SvcTestCallsOf("LMCSRVMapToDevice");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].args[1], reinterpret_cast<uintptr_t>(device_->hDevMemContext));

    const IMAGE* i = I(image);
    // The record does not keep what was asked for: an RGBA8 image with optimal tiling becomes
    // BGRA8 with linear tiling. Code that handles such an image must take format and tiling from
    // the record and not from the application's create info.
    EXPECT_EQ(i->sInfo.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(i->eVLTPixFmt, 87u);
    EXPECT_EQ(i->sInfo.tiling, VK_IMAGE_TILING_LINEAR);
    EXPECT_EQ(i->eMemLayout, IMAGE_MEMORY_LAYOUT_LINEAR);
    EXPECT_EQ(i->ui32RowPitch, 64u * 4);
    // No address range is reserved for an imported image. Its address comes from mapping the
    // buffer, so this handle stays null and the destroy path must not try to free a range.
    EXPECT_EQ(i->sObject.hVirtRange, nullptr);
    ASSERT_NE(i->sObject.psExternalMemory, nullptr);
    // The object points to the external memory record, and the cast gives access to the image's
    // own fields, such as the device address. The object's descriptor and address must agree with
    // the record, because both describe the same mapping.
    const auto* record = reinterpret_cast<const IMAGE_EXTERNAL_MEMORY*>(i->sObject.psExternalMemory);
    EXPECT_EQ(record->sBase.uiSize, 64u * 64 * 4);
    EXPECT_EQ(i->sObject.hMemDesc, record->sBase.hMemDesc);
    EXPECT_EQ(i->sObject.sVirtAddr.uiAddr, record->ui64DevAddr);
    EXPECT_EQ(record->sBase.psDevice, device_);
    EXPECT_EQ(record->ui32Reserved0, 0u);
    EXPECT_EQ(record->ui32Reserved1, 0u);
    EXPECT_TRUE(SvcTestCallsOf("LMCSRVDevMemXAllocVirtualRange").empty());
    // Takes the last byte, at offset 64 * 64 * 4 - 1 = 16383, so the mapping is shown to reach the
    // end of the buffer and not just its first page. The value written here through the device
    // address is then read back on the owner's side.
    auto* device = static_cast<uint8_t*>(SvcTestDevAddrToHost(record->ui64DevAddr + 64 * 64 * 4 - 1));
    ASSERT_NE(device, nullptr);
    *device = 0x7E;
    EXPECT_EQ(static_cast<uint8_t*>(Cpu(native.handle))[64 * 64 * 4 - 1], 0x7E);
    // Preset to 1 so that a size of 0 must have been written by the call. An imported image
    // already has its memory and asks for none to be bound.
    VkMemoryRequirements req{1, 1, 1};
    vkGetImageMemoryRequirements(Dev(), image, &req);
    EXPECT_EQ(req.size, 0u);

    // Copied out now, because the record belongs to the image and must not be read after Destroy.
    const uint64_t address = record->ui64DevAddr;
    const uint64_t desc = reinterpret_cast<uintptr_t>(record->sBase.hMemDesc);
    SvcTestClearCalls();
    Destroy(image);
    const std::vector<SvcCall> releases = SvcTestCallsOf("LMCSRVReleaseDeviceMapping");
    const std::vector<SvcCall> frees = SvcTestCallsOf("LMCSRVFreeDeviceMem");
    ASSERT_EQ(releases.size(), 1u);
    ASSERT_EQ(frees.size(), 1u);
    // Both calls must name the descriptor of this import: the mapping is released and the memory
    // freed, once each. After that the device address no longer leads to host memory, while the
    // buffer itself is still owned by the allocator.
    EXPECT_EQ(releases[0].args[0], desc);
    EXPECT_EQ(frees[0].args[0], desc);
    EXPECT_EQ(SvcTestDevAddrToHost(address), nullptr);
    EXPECT_TRUE(SvcTestCallsOf("LMCSRVDevMemXFreeVirtualRange").empty());
    EXPECT_EQ(static_cast<uint8_t*>(Cpu(native.handle))[64 * 64 * 4 - 1], 0x7E);  // the buffer stays
}

TEST_F(NativeBufferTest, FailedImportsFreeWhatWasBuilt) {
    const ImageDesc d{VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT};
    VkNativeBufferANDROID native = Buffer(64, 64);
    // Taken after the buffer is allocated, so the buffer's own memory is part of the baseline and
    // the checks below measure the failed images alone.
    const int devmem = SvcTestLiveHandles("devmem");
    // The calls are not cleared again in this test, so the counts below add up over the failures:
    // one import after the bad handles, one free after the failed mapping, two releases after the
    // oversized images.
    SvcTestClearCalls();

    // A handle without a descriptor, or whose descriptor is not a dma-buf, imports nothing.
    native_handle_t* noFd = native_handle_create(0, 1);
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeFds), 0);
    native_handle_t* pipeHandle = native_handle_create(1, 1);
    ASSERT_TRUE(noFd && pipeHandle);
    // A valid descriptor of the wrong kind: it gets as far as the import service, and the refusal
    // comes from there.
    pipeHandle->data[0] = pipeFds[0];
    for (const native_handle_t* h : {static_cast<const native_handle_t*>(noFd),
                                     static_cast<const native_handle_t*>(pipeHandle)}) {
        AndroidLogClear();
        VkNativeBufferANDROID bad = native;
        bad.handle = h;
        // A failed import is reported as host memory, unlike the mapping and size failures further
        // down, which report device memory.
        EXPECT_EQ(Create(d, VK_ERROR_OUT_OF_HOST_MEMORY, &bad), VK_NULL_HANDLE);
        EXPECT_TRUE(Logged("Could not import dmabuf from ANB"));
    }
    native_handle_delete(noFd);
    native_handle_delete(pipeHandle);
    // native_handle_delete frees the handle but leaves its descriptors open, so the two ends of
    // the pipe are closed by hand.
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(SvcTestCallsOf("LMCSRVDmaBufImportDevMem").size(), 1u);  // the pipe's, refused

    // A mapping that fails frees the import.
    SvcTestFailCall("LMCSRVMapToDevice", 1);
    // The import has succeeded by this point and the mapping has not. The unwinding must therefore
    // free the memory without releasing a mapping that was never made, which is what the empty
    // release list and the single free check.
    EXPECT_EQ(Create(d, VK_ERROR_OUT_OF_DEVICE_MEMORY, &native), VK_NULL_HANDLE);
    // Lifts the fault, so that the next two images do get mapped and fail for their own reasons.
    SvcTestClearFaults();
    EXPECT_TRUE(Logged("Could not map to device"));
    EXPECT_TRUE(SvcTestCallsOf("LMCSRVReleaseDeviceMapping").empty());
    EXPECT_EQ(SvcTestCallsOf("LMCSRVFreeDeviceMem").size(), 1u);
    EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem);

    // A refusal after the import releases it: an image too wide, and one larger than the buffer.
    const ImageDesc wide{VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 16385, 64};
    const ImageDesc tall{VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 64, 65, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL,
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT};
    EXPECT_EQ(Create(wide, VK_ERROR_OUT_OF_DEVICE_MEMORY, &native), VK_NULL_HANDLE);
    AndroidLogClear();
    EXPECT_EQ(Create(tall, VK_ERROR_OUT_OF_DEVICE_MEMORY, &native), VK_NULL_HANDLE);
    // The buffer holds 64 * 64 * 4 = 16384 bytes, and one more row of 256 bytes brings the image
    // to 16640. Mapping such an image would let the GPU reach past the end of the buffer.
    EXPECT_TRUE(Logged("Native buffer of 16384 bytes is smaller than the image's 16640 bytes"));
    // One release for the wide image and one for the tall one, as both were mapped before being
    // refused. The live handle count below shows that the memory behind them was freed too.
    EXPECT_EQ(SvcTestCallsOf("LMCSRVReleaseDeviceMapping").size(), 2u);
    EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem);
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE), 0u);
}

// A structure in the chain that the driver does not know must not make creation fail. It is logged
// by its number, 1000072001 being the type set on the line below, and the image is built as if it
// were absent, with no external memory.
TEST_F(ImageTest, UnknownExtensionsAreLoggedAndSkipped) {
    VkExternalMemoryImageCreateInfo ext{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, nullptr, 0};
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 8, 8}, VK_SUCCESS, &ext);
    EXPECT_TRUE(Logged("<VeskAssert> (0) Unknown image extension: 1000072001\n"));
    EXPECT_EQ(I(image)->sObject.psExternalMemory, nullptr);
    Destroy(image);
}

// ---- Views ------------------------------------------------------------------------------------

TEST_F(ImageTest, SampledWordsOfATwiddledViewAreTheTextureState) {
    // 256x128 RGBA8 (texture code 12, swizzle 0,1,2,3), nine levels.
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 256, 128, 1, 9});
    VkImageView view;
    ASSERT_EQ(CreateView(image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 9), &view),
              VK_SUCCESS);
    const IMAGE_VIEW* v = V(view);
    const uint64_t addr = I(image)->sObject.sVirtAddr.uiAddr;
    // The address is stored in units of 4 bytes starting at bit 16 of a 64-bit value spread over
    // words 2 and 3. The shift leaves the low 16 bits of word 2 free for other fields, and the
    // upper half of the value goes into word 3.
    const uint64_t field = (addr >> 2) << 16;
    EXPECT_EQ(v->aui32TexState[0], 0x60000A61u);
    // Width and height are stored minus one: 255 << 2 is 0x3FC and 127 << 16 is 0x7F0000. The low
    // four bits of the next word hold the number of levels, here 9.
    EXPECT_EQ(v->aui32TexState[1], 0x007F03FCu);
    EXPECT_EQ(v->aui32TexState[2], static_cast<uint32_t>(field) | 0x8009u);
    EXPECT_EQ(v->aui32TexState[3], static_cast<uint32_t>(field >> 32) | 0x08000000u);
    // Storage: the format words, twiddled 2D kind, the level's size, 0x11 and the address.
    EXPECT_EQ(v->aui32StorageTexState[0], 0x60000A61u);
    // The same size as in the sampled words, because the view starts at level 0. For a view of a
    // higher level the storage words carry that level's extent instead.
    EXPECT_EQ(v->aui32StorageTexState[1], 0x007F03FCu);
    EXPECT_EQ(v->aui32StorageTexState[2], static_cast<uint32_t>(field) | 0x11u);
    EXPECT_EQ(v->aui32StorageTexState[3], static_cast<uint32_t>(field >> 32));
    EXPECT_EQ(v->bCube, 0);
    EXPECT_EQ(v->bCubeArray, 0);
    EXPECT_EQ(v->ui64FirstLayerAddr, addr);
    EXPECT_EQ(v->ui32LayerStride, I(image)->ui32LayerSize);
    // The highest layer index of the view counted from its base, so a view of one layer has 0.
    EXPECT_EQ(v->ui32MaxLayer, 0u);
    EXPECT_EQ(v->ui32Width, 256u);
    EXPECT_EQ(v->ui32Height, 128u);
    EXPECT_EQ(v->ui32Depth, 1u);
    EXPECT_EQ(v->psImage, I(image));
    EXPECT_EQ(v->ui64SubresourceAddr, addr);
    // The size of the first level alone, 256 * 128 * 4 = 131072 bytes, and not of the nine levels
    // of the view.
    EXPECT_EQ(v->sSubresource.ui32Size, 131072u);
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE_VIEW), 1u);
    vkDestroyImageView(Dev(), view, nullptr);
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE_VIEW), 0u);
    Destroy(image);
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(ImageTest, ViewsOfALevelAndLayerAddressThatSubresource) {
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 1, 3, 4,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_STORAGE_BIT});
    VkImageView view;
    ASSERT_EQ(CreateView(image, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_FORMAT_R8G8B8A8_UNORM,
                         Range(1, VK_REMAINING_MIP_LEVELS, 2, VK_REMAINING_ARRAY_LAYERS), &view),
              VK_SUCCESS);
    const IMAGE_VIEW* v = V(view);
    const IMAGE* i = I(image);
    const uint64_t addr = i->sObject.sVirtAddr.uiAddr;
    // Addresses are built from the layer first and the level second. The braces widen the 32-bit
    // layer size before it is multiplied, so the product is computed in 64 bits.
    EXPECT_EQ(v->ui64FirstLayerAddr, addr + 2 * uint64_t{i->ui32LayerSize});
    EXPECT_EQ(v->ui32BaseMipLevel, 1u);
    EXPECT_EQ(v->ui32BaseArrayLayer, 2u);
    // Four layers from base 2 leave 2, and the highest index within the view is then 1. The
    // remaining-layers constant must have been resolved by this point and must not reach the
    // record.
    EXPECT_EQ(v->ui32LayerCount, 2u);
    EXPECT_EQ(v->ui32MaxLayer, 1u);
    // Layer 2 begins two layer sizes in, and level 1 follows level 0 of that layer, which takes 64
    // * 32 * 4 = 8192 bytes.
    const uint64_t sub = addr + 2 * uint64_t{i->ui32LayerSize} + 64 * 32 * 4;
    EXPECT_EQ(v->ui64SubresourceAddr, sub);
    EXPECT_EQ(v->aui32TexState[2] & 0xF, 2u);           // levels 1 and 2
    EXPECT_EQ(v->aui32TexState[3] >> 28, 1u);           // base level 1
    // Level 1 of 64x32 is 32x16, stored minus one as 31 and 15. Storage words describe a single
    // level, so they point straight at it, whereas the sampled words name a base level and a
    // count.
    EXPECT_EQ(v->aui32StorageTexState[1], (31u << 2) | (15u << 16));
    const uint64_t field = (sub >> 2) << 16;
    EXPECT_EQ(v->aui32StorageTexState[2], static_cast<uint32_t>(field) | 0x11u);
    EXPECT_EQ(v->aui32StorageTexState[3], static_cast<uint32_t>(field >> 32));
    vkDestroyImageView(Dev(), view, nullptr);
    Destroy(image);
}

// VK_REMAINING_MIP_LEVELS and VK_REMAINING_ARRAY_LAYERS name the rest of the image from the base:
// the view is the one made with those counts written out, word for word.
TEST_F(ImageTest, RemainingLevelsAndLayersAreTheRestOfTheImage) {
    // Four levels and twelve layers, cube compatible, with both storage and sampled usage, so that
    // one image serves the plain, array and cube views and has the three sets of words to compare.
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 1, 4, 12,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                            VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT});
    const uint32_t kLevels = VK_REMAINING_MIP_LEVELS, kLayers = VK_REMAINING_ARRAY_LAYERS;
    // `written` holds the counts that the special values should resolve to, the image's count
    // minus the base: from layer 4 of 12 there are 8, and from level 2 of 4 there are 2.
    const struct {
        const char* name;
        VkImageViewType type;
        VkImageSubresourceRange remaining, written;
    } cases[] = {
        {"the whole image", VK_IMAGE_VIEW_TYPE_2D_ARRAY, Range(0, kLevels, 0, kLayers), Range(0, 4, 0, 12)},
        {"the last level and layer", VK_IMAGE_VIEW_TYPE_2D_ARRAY, Range(3, kLevels, 11, kLayers),
         Range(3, 1, 11, 1)},
        {"levels from the middle", VK_IMAGE_VIEW_TYPE_2D, Range(2, kLevels, 5, 1), Range(2, 2, 5, 1)},
        {"layers from the middle", VK_IMAGE_VIEW_TYPE_2D_ARRAY, Range(1, 2, 4, kLayers), Range(1, 2, 4, 8)},
        {"cubes from a layer", VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, Range(0, 1, 0, kLayers), Range(0, 1, 0, 12)},
        {"the last cube", VK_IMAGE_VIEW_TYPE_CUBE, Range(0, kLevels, 6, kLayers), Range(0, 4, 6, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VkImageView remaining = VK_NULL_HANDLE, written = VK_NULL_HANDLE;
        ASSERT_EQ(CreateView(image, c.type, VK_FORMAT_R8G8B8A8_UNORM, c.remaining, &remaining), VK_SUCCESS);
        ASSERT_EQ(CreateView(image, c.type, VK_FORMAT_R8G8B8A8_UNORM, c.written, &written), VK_SUCCESS);
        const IMAGE_VIEW* r = V(remaining);
        const IMAGE_VIEW* w = V(written);
        // Comparing the finished words catches a special value that leaks into a packed field,
        // where its high bits could spill over into the neighbouring ones.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r->aui32TexState[i], w->aui32TexState[i]) << "sampled word " << i;
            EXPECT_EQ(r->aui32StorageTexState[i], w->aui32StorageTexState[i]) << "storage word " << i;
            EXPECT_EQ(r->aui32CubeStorageTexState[i], w->aui32CubeStorageTexState[i]) << "cube storage word " << i;
        }
        // Compared with the count written in the table and not with the other view, so a mistake
        // that affects both views alike is still found.
        EXPECT_EQ(r->ui32LayerCount, c.written.layerCount);
        EXPECT_EQ(r->ui32MaxLayer, w->ui32MaxLayer);
        EXPECT_EQ(r->ui64FirstLayerAddr, w->ui64FirstLayerAddr);
        EXPECT_EQ(r->ui64SubresourceAddr, w->ui64SubresourceAddr);
        vkDestroyImageView(Dev(), remaining, nullptr);
        vkDestroyImageView(Dev(), written, nullptr);
    }
    // The rest of the image from a base past it is nothing, and a cube needs six of what is left.
    const struct {
        const char* name;
        VkImageViewType type;
        VkImageSubresourceRange range;
    } refused[] = {
        {"levels from past the last", VK_IMAGE_VIEW_TYPE_2D, Range(4, kLevels)},
        {"layers from past the last", VK_IMAGE_VIEW_TYPE_2D_ARRAY, Range(0, 1, 12, kLayers)},
        {"a cube of the last five layers", VK_IMAGE_VIEW_TYPE_CUBE, Range(0, 1, 7, kLayers)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        VkImageView view;
        EXPECT_EQ(CreateView(image, c.type, VK_FORMAT_R8G8B8A8_UNORM, c.range, &view), VK_ERROR_FEATURE_NOT_PRESENT);
        EXPECT_EQ(view, VK_NULL_HANDLE);
    }
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE_VIEW), 0u);
    Destroy(image);
}

TEST_F(ImageTest, StorageWordsOfLinearAnd3DImages) {
    // Linear R8 10x4: texture code 0, swizzle 0,5,5,4; strided storage with the row length. (No
    // format offers linear storage images; every view carries its storage words all the same, and
    // an image over a native buffer is linear whatever its usage.)
    VkImage linear = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8_UNORM, 10, 4, 1, 1, 1, VK_IMAGE_TILING_LINEAR,
                             VK_IMAGE_USAGE_SAMPLED_BIT});
    VkImageView view;
    ASSERT_EQ(CreateView(linear, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8_UNORM, Range(0, 1), &view), VK_SUCCESS);
    uint64_t field = (I(linear)->sObject.sVirtAddr.uiAddr >> 2) << 16;
    // The low three bits are the kind, 4 for strided. The selects 0, 5, 5, 4 sit at bits 14, 11, 8
    // and 5, giving 0x2D80: red comes from the texture, green and blue read as zero and alpha as
    // one, since R8 has just the one channel.
    EXPECT_EQ(V(view)->aui32StorageTexState[0], 0x00002D84u);
    EXPECT_EQ(V(view)->aui32StorageTexState[1], (9u << 2) | (3u << 16));
    EXPECT_EQ(V(view)->aui32StorageTexState[2], static_cast<uint32_t>(field) | 9u);
    EXPECT_EQ(V(view)->aui32StorageTexState[3], static_cast<uint32_t>(field >> 32) | 0x10000000u);
    vkDestroyImageView(Dev(), view, nullptr);
    Destroy(linear);

    VkImage volume = Create({VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 8});
    ASSERT_EQ(CreateView(volume, VK_IMAGE_VIEW_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1), &view),
              VK_SUCCESS);
    EXPECT_EQ(V(view)->aui32TexState[0] & 7, 2u);                 // 3D kind
    EXPECT_EQ((V(view)->aui32TexState[2] >> 4) & 0x7FF, 7u);      // depth - 1
    // The same format word as for a 2D image except for the low three bits, which are 2 for 3D
    // instead of 1.
    EXPECT_EQ(V(view)->aui32StorageTexState[0], 0x60000A62u);
    EXPECT_EQ(V(view)->ui32Depth, 8u);
    vkDestroyImageView(Dev(), view, nullptr);
    Destroy(volume);
}

TEST_F(ImageTest, CubeViewsAndTheirStorageWords) {
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 1, 1, 12,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                            VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT});
    const uint32_t layerSize = I(image)->ui32LayerSize;
    // A single cube steps by one layer and has faces 0 to 5. A cube array steps by a whole cube of
    // six layers and counts cubes, so twelve layers give a highest index of 1.
    const struct {
        VkImageViewType type;
        uint32_t layers;
        uint8_t cubeArray;
        uint32_t stride, maxLayer;
    } cases[] = {{VK_IMAGE_VIEW_TYPE_CUBE, 6, 0, layerSize, 5},
                 {VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 12, 1, 6 * layerSize, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        VkImageView view;
        ASSERT_EQ(CreateView(image, c.type, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1, 0, c.layers), &view),
                  VK_SUCCESS);
        const IMAGE_VIEW* v = V(view);
        EXPECT_EQ(v->bCube, 1);
        EXPECT_EQ(v->bCubeArray, c.cubeArray);
        EXPECT_EQ(v->aui32TexState[0] & 7, 3u);               // cube kind
        EXPECT_EQ(v->aui32CubeStorageTexState[0] & 7, 1u);    // the same words as a plain texture
        // Apart from the kind in the low three bits, the cube storage words repeat the sampled
        // ones. The kind is 1, a plain 2D texture, where the sampled word has 3 for a cube.
        EXPECT_EQ(v->aui32CubeStorageTexState[0] & ~7u, v->aui32TexState[0] & ~7u);
        EXPECT_EQ(v->aui32CubeStorageTexState[2], v->aui32TexState[2]);
        EXPECT_EQ(v->ui32LayerStride, c.stride);
        EXPECT_EQ(v->ui32MaxLayer, c.maxLayer);
        vkDestroyImageView(Dev(), view, nullptr);
    }
    // Without storage usage no cube storage words are built.
    VkImage sampled = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 1, 1, 6,
                              VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT, VK_SAMPLE_COUNT_1_BIT,
                              VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT});
    VkImageView view;
    ASSERT_EQ(CreateView(sampled, VK_IMAGE_VIEW_TYPE_CUBE, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1, 0, 6), &view),
              VK_SUCCESS);
    EXPECT_EQ(V(view)->aui32CubeStorageTexState[0], 0u);
    EXPECT_EQ(V(view)->bCubeArray, 0);
    vkDestroyImageView(Dev(), view, nullptr);
    Destroy(sampled);
    Destroy(image);
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(ImageTest, ComponentsRewriteTheChannelSelects) {
    using S = VkComponentSwizzle;
    const S I_ = VK_COMPONENT_SWIZZLE_IDENTITY, Z = VK_COMPONENT_SWIZZLE_ZERO, O = VK_COMPONENT_SWIZZLE_ONE,
            R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G, B = VK_COMPONENT_SWIZZLE_B,
            A = VK_COMPONENT_SWIZZLE_A;
    // The numbers are the selects expected in the word: 0 to 3 for the channels red to alpha, 4
    // for one and 5 for zero. Identity keeps a component's own channel, so {zero, identity,
    // identity, one} gives 5, 1, 2, 4.
    const struct {
        VkComponentMapping components;
        uint32_t r, g, b, a;
    } cases[] = {
        {{Z, I_, I_, O}, 5, 1, 2, 4},
        {{A, B, G, R}, 3, 2, 1, 0},
        {{R, R, R, G}, 0, 0, 0, 1},
        {{I_, I_, I_, I_}, 0, 1, 2, 3},
    };
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 8, 8});
    for (const auto& c : cases) {
        VkImageView view;
        ASSERT_EQ(CreateView(image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1), &view,
                             c.components),
                  VK_SUCCESS);
        const uint32_t w0 = V(view)->aui32TexState[0];
        // Each select takes three bits, red at 14, green at 11, blue at 8 and alpha at 5. The rest
        // of the word, 0x60000001, must come through the rewrite unchanged.
        EXPECT_EQ(w0, 0x60000001u | c.r << 14 | c.g << 11 | c.b << 8 | c.a << 5);
        vkDestroyImageView(Dev(), view, nullptr);
    }
    Destroy(image);
    EXPECT_TRUE(LogTexts().empty());

    // An unknown component leaves its select 0; the others stay in place.
    uint32_t words[4] = {0xFFFFFFFFu, 0, 0, 0};
    VkComponentMapping bad{static_cast<S>(99), I_, I_, I_};
    ApplyTextureSwizzle(&bad, words);
    EXPECT_EQ(words[0], 0xFFFE3FFFu);
    EXPECT_TRUE(Logged("<VeskAssert> (0) Unknown swizzle"));
}

TEST_F(ImageTest, DepthStencilViewsReadStencilThroughRedOnlyForTheStencilAspect) {
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT, 16, 16, 1, 1, 1,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT});
    // The braces give the three values one type. Without them the combined mask would be an
    // integer beside two enumerators, and the type of the list could not be deduced.
    for (VkImageAspectFlags aspect : {VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT},
                                      VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT},
                                      VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT}}) {
        SCOPED_TRACE(aspect);
        VkImageView view;
        // Component R on the red output: the select is cleared and set again by the aspect.
        ASSERT_EQ(CreateView(image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT,
                             Range(0, 1, 0, 1, aspect), &view,
                             {VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_IDENTITY,
                              VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY}),
                  VK_SUCCESS);
        // The aspect settles the red select, whatever component was asked for: 1 for stencil
        // alone, 0 for depth and for depth with stencil. A view naming both aspects therefore
        // reads depth.
        EXPECT_EQ((V(view)->aui32TexState[0] >> 14) & 7, aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? 1u : 0u);
        vkDestroyImageView(Dev(), view, nullptr);
    }
    Destroy(image);
}

TEST_F(ImageTest, ViewsThatDoNotFitTheImageAreRefused) {
    // Two levels and six layers: enough layers for a cube, but without the cube-compatible flag,
    // so the first row is refused for the missing flag and not for a lack of layers.
    VkImage image2D = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 2, 6});
    VkImage image3D = Create({VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 4});
    VkImage image1D = Create({VK_IMAGE_TYPE_1D, VK_FORMAT_R8G8B8A8_UNORM, 16});
    // The range rows pass the end by one: layers 4 to 6 where the last is 5, and levels 1 to 2
    // where the last is 1. A format the hardware lacks has its own result, while mismatches of
    // type and range share the one for a missing feature.
    const struct {
        const char* name;
        VkImage image;
        VkImageViewType type;
        VkFormat format;
        VkImageSubresourceRange range;
        VkResult expect;
        const char* message;
    } cases[] = {
        {"cube of an image not cube compatible", image2D, VK_IMAGE_VIEW_TYPE_CUBE, VK_FORMAT_R8G8B8A8_UNORM,
         Range(0, 1, 0, 6), VK_ERROR_FEATURE_NOT_PRESENT,
         "Image must be \"CUBE_COMPATIBLE\" in order to create a cubemap"},
        {"cube of a 3D image", image3D, VK_IMAGE_VIEW_TYPE_CUBE, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1),
         VK_ERROR_FEATURE_NOT_PRESENT, "Image type must be VK_IMAGE_TYPE_2D in order to create a cubemap"},
        {"2D view of a 3D image", image3D, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1),
         VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"3D view of a 2D image", image2D, VK_IMAGE_VIEW_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1),
         VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"1D view of a 2D image", image2D, VK_IMAGE_VIEW_TYPE_1D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1),
         VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"2D view of a 1D image", image1D, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1),
         VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"base layer past the image", image2D, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM,
         Range(0, 1, 6, 1), VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"layers past the image", image2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_FORMAT_R8G8B8A8_UNORM,
         Range(0, 1, 4, 3), VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"levels past the image", image2D, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, Range(1, 2),
         VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"no levels", image2D, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 0),
         VK_ERROR_FEATURE_NOT_PRESENT, nullptr},
        {"format without hardware format", image2D, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_UNDEFINED, Range(0, 1),
         VK_ERROR_FORMAT_NOT_SUPPORTED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AndroidLogClear();
        VkImageView view;
        EXPECT_EQ(CreateView(c.image, c.type, c.format, c.range, &view), c.expect);
        EXPECT_EQ(view, VK_NULL_HANDLE);
        // Even the rows without a message must log something, so a refusal does not pass silently.
        EXPECT_FALSE(LogTexts().empty());
        if (c.message) {
            EXPECT_TRUE(Logged(c.message));
        }
    }
    EXPECT_EQ(Live(OBJECT_TYPE_IMAGE_VIEW), 0u);
    Destroy(image2D);
    Destroy(image3D);
    Destroy(image1D);
}

TEST_F(ImageTest, CubeArraysNeedWholeCubes) {
    // Cube compatible and with six layers, so the view's count of 4, which is not a multiple of
    // six, is the one thing wrong.
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 1, 6,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT, VK_SAMPLE_COUNT_1_BIT,
                            VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT});
    VkImageView view;
    EXPECT_EQ(CreateView(image, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_FORMAT_R8G8B8A8_UNORM, Range(0, 1, 0, 4),
                         &view),
              VK_ERROR_FEATURE_NOT_PRESENT);
    Destroy(image);
}

TEST_F(ImageTest, SparseQueriesReportNothing) {
    VkImage image = Create({VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 8, 8});
    // Set to a value other than the expected one, so that the 0 has to be written by the call; set
    // again below for the same reason.
    uint32_t count = 7;
    vkGetImageSparseMemoryRequirements(Dev(), image, &count, nullptr);
    EXPECT_EQ(count, 0u);
    count = 7;
    // Called with a null physical device, so this also requires the query to answer without
    // looking at the handle.
    vkGetPhysicalDeviceSparseImageFormatProperties(nullptr, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                   VK_SAMPLE_COUNT_1_BIT, 0, VK_IMAGE_TILING_OPTIMAL,
                                                   &count, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Logged("Unimplemented entry point!"));
    Destroy(image);
}

}  // namespace
