// Image transfers as an application makes them: through the Khronos loader, on the transfer-queue
// path (the app hint "EnableCDMTransfer" off), with the simulated firmware moving the bytes. For
// a table of formats (1-, 2-, 4-, 8- and 16-byte texels, half floats, a compressed format) and
// image shapes (sizes that are not powers of two, mip levels, array layers, optimal and linear
// tiling), uploads, copies between images, blits and clears are read back and every byte is
// compared with what Vulkan's rules give. So are, with the firmware stepped by hand, 3D blits that
// scale in depth, integer blits into narrower formats, copies between compressed and
// uncompressed images, and blits from every ETC2 and EAC format, whose blocks the engine decodes.
// The engine must refuse none of them.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include <vulkan/vulkan_format_traits.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "etc_worked_blocks.h"
#include "loader_fixture.h"
#include "svcbridge_test.h"

namespace {

struct FormatCase {
    const char* name;
    VkFormat format;
    uint32_t unitBytes;       // a texel, or a block
    uint32_t blockW, blockH;  // 1 x 1 for uncompressed formats
    VkClearColorValue clear;
    std::vector<uint8_t> clearTexel;  // the clear value as the format stores it
};

VkClearColorValue Floats(float r, float g, float b, float a) {
    VkClearColorValue v{};
    v.float32[0] = r;
    v.float32[1] = g;
    v.float32[2] = b;
    v.float32[3] = a;
    return v;
}

VkClearColorValue Uints(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    VkClearColorValue v{};
    v.uint32[0] = r;
    v.uint32[1] = g;
    v.uint32[2] = b;
    v.uint32[3] = a;
    return v;
}

// Clear values: 0.25 x 255 = 63.75 -> 64, 0.6 x 255 = 153, 0.75 x 255 = 191.25 -> 191; as half
// floats 0x3400, 0x38CD (0.6 rounded to 0.60010), 0x3A00, 0x3C00.
const FormatCase kFormats[] = {
    {"R8_UNORM", VK_FORMAT_R8_UNORM, 1, 1, 1, Floats(0.25f, 0.6f, 0.75f, 1.0f), {0x40}},
    {"R8G8_UNORM", VK_FORMAT_R8G8_UNORM, 2, 1, 1, Floats(0.25f, 0.6f, 0.75f, 1.0f), {0x40, 0x99}},
    {"R16_SFLOAT", VK_FORMAT_R16_SFLOAT, 2, 1, 1, Floats(0.25f, 0.6f, 0.75f, 1.0f), {0x00, 0x34}},
    {"R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM, 4, 1, 1, Floats(0.25f, 0.6f, 0.75f, 1.0f), {0x40, 0x99, 0xBF, 0xFF}},
    {"R16G16B16A16_SFLOAT", VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1, 1, Floats(0.25f, 0.6f, 0.75f, 1.0f),
     {0x00, 0x34, 0xCD, 0x38, 0x00, 0x3A, 0x00, 0x3C}},
    {"R32G32B32A32_UINT", VK_FORMAT_R32G32B32A32_UINT, 16, 1, 1, Uints(1, 2, 0x30000, 0xFFFFFFFF),
     {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"ETC2_R8G8B8_UNORM_BLOCK", VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 8, 4, 4, {}, {}},
};

struct ShapeCase {
    const char* name;
    uint32_t w, h, levels, layers;
    VkImageTiling tiling;
    uint32_t depth = 1;  // above 1: a 3D image
};

const ShapeCase kShapes[] = {
    {"Npot37x19Optimal", 37, 19, 1, 1, VK_IMAGE_TILING_OPTIMAL},
    {"Npot37x19Linear", 37, 19, 1, 1, VK_IMAGE_TILING_LINEAR},
    {"ThreeLevels20x12", 20, 12, 3, 1, VK_IMAGE_TILING_OPTIMAL},
    {"ThreeLayers13x7Optimal", 13, 7, 1, 3, VK_IMAGE_TILING_OPTIMAL},
    {"ThreeLayers13x7Linear", 13, 7, 1, 3, VK_IMAGE_TILING_LINEAR},
    {"LevelsAndLayers9x16", 9, 16, 2, 2, VK_IMAGE_TILING_OPTIMAL},
};

uint32_t DivUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

void PrintTo(const FormatCase& f, std::ostream* os) { *os << f.name; }
void PrintTo(const ShapeCase& s, std::ostream* os) { *os << s.name; }

// The loader's device with one command buffer and a fence; images of the format f_ and shape s_
// that a test sets. The firmware runs on its thread, or is stepped by hand at each submission
// where a fixture asks for that.
class LoaderTransfer : public LoaderDeviceFixture {
protected:
    virtual bool StepsByHand() const { return false; }
    void SetUp() override {
        SvcTestReset();
        SvcTestSetAppHint(nullptr, "EnableCDMTransfer", "0");  // read back on the transfer queue
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        if (StepsByHand()) SvcTestFirmwareSetManual(true);
        ASSERT_NO_FATAL_FAILURE(
            CommandBufferAndFence(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, &pool_, &cmd_, &fence_));
    }
    void TearDown() override {
        if (StepsByHand()) SvcTestFirmwareSetManual(false);
        if (device_) vkDeviceWaitIdle(device_);
        for (auto& b : buffers_) vkDestroyBuffer(device_, b.first, nullptr);
        for (VkImage i : images_) vkDestroyImage(device_, i, nullptr);
        for (VkDeviceMemory m : memories_) vkFreeMemory(device_, m, nullptr);
        if (fence_) vkDestroyFence(device_, fence_, nullptr);
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        LoaderDeviceFixture::TearDown();
        SvcTestReset();
    }

    uint32_t LevelW(uint32_t level) const { return std::max(1u, s_.w >> level); }
    uint32_t LevelH(uint32_t level) const { return std::max(1u, s_.h >> level); }
    uint32_t LevelD(uint32_t level) const { return std::max(1u, s_.depth >> level); }
    // Bytes of one layer of a level, tightly packed as Vulkan lays buffer data out.
    size_t LayerBytes(uint32_t level) const {
        return size_t(DivUp(LevelW(level), f_.blockW)) * DivUp(LevelH(level), f_.blockH) * LevelD(level) * f_.unitBytes;
    }
    // Where each level's layers start in a buffer holding every level, one after another.
    size_t LevelOffset(uint32_t level) const {
        size_t o = 0;
        for (uint32_t l = 0; l < level; ++l) o += LayerBytes(l) * s_.layers;
        return o;
    }
    size_t AllBytes() const { return LevelOffset(s_.levels); }

    uint8_t* Map(VkDeviceMemory m) {
        void* p = nullptr;
        EXPECT_EQ(vkMapMemory(device_, m, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        return static_cast<uint8_t*>(p);
    }
    VkDeviceMemory Bind(const VkMemoryRequirements& req) {
        VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &m), VK_SUCCESS);
        memories_.push_back(m);
        return m;
    }
    // A buffer of `size` bytes filled with `fill`; its mapping.
    std::pair<VkBuffer, uint8_t*> NewBuffer(size_t size, uint8_t fill) {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size,
                                VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateBuffer(device_, &info, nullptr, &b), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(device_, b, &req);
        VkDeviceMemory m = Bind(req);
        EXPECT_EQ(vkBindBufferMemory(device_, b, m, 0), VK_SUCCESS);
        uint8_t* p = Map(m);
        std::memset(p, fill, size);
        buffers_.push_back({b, p});
        return {b, p};
    }
    // An image of the layers and depth of s_ (3D when that is above 1).
    VkImage NewImage(uint32_t w, uint32_t h, uint32_t levels, VkImageTiling tiling, VkFormat format = VK_FORMAT_UNDEFINED,
                     VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0,
                               s_.depth > 1 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D,
                               format ? format : f_.format, {w, h, s_.depth}, levels, s_.layers, samples,
                               tiling, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                               VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage i = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImage(device_, &info, nullptr, &i), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(device_, i, &req);
        EXPECT_EQ(vkBindImageMemory(device_, i, Bind(req), 0), VK_SUCCESS);
        images_.push_back(i);
        return i;
    }
    // One region per level, all layers, tightly packed in a buffer holding every level.
    std::vector<VkBufferImageCopy> WholeImage() const {
        std::vector<VkBufferImageCopy> r;
        for (uint32_t l = 0; l < s_.levels; ++l) {
            r.push_back({LevelOffset(l), 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, s_.layers}, {0, 0, 0},
                         {LevelW(l), LevelH(l), LevelD(l)}});
        }
        return r;
    }
    void Begin() {
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    }
    // Ends, submits with the fence and waits; the engine refused nothing.
    void Submit() {
        ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        ASSERT_EQ(vkResetFences(device_, 1, &fence_), VK_SUCCESS);
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &info, fence_), VK_SUCCESS);
        if (StepsByHand()) SvcTestFirmwareRunReady();
        ASSERT_EQ(vkWaitForFences(device_, 1, &fence_, VK_TRUE, 5000000000ull), VK_SUCCESS);
        ASSERT_EQ(SvcTestTransferFaultCount(), 0u) << ::testing::PrintToString(SvcTestTransferFaults());
    }
    // Uploads `data` (every level, tightly packed) into the image.
    void Upload(VkImage image, const std::vector<uint8_t>& data) {
        auto in = NewBuffer(data.size(), 0);
        std::memcpy(in.second, data.data(), data.size());
        Begin();
        const auto regions = WholeImage();
        vkCmdCopyBufferToImage(cmd_, in.first, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               static_cast<uint32_t>(regions.size()), regions.data());
        Submit();
    }
    // Every level of the image, tightly packed.
    std::vector<uint8_t> ReadBack(VkImage image) {
        auto out = NewBuffer(AllBytes(), 0xEE);
        Begin();
        const auto regions = WholeImage();
        vkCmdCopyImageToBuffer(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.first,
                               static_cast<uint32_t>(regions.size()), regions.data());
        Submit();
        return std::vector<uint8_t>(out.second, out.second + AllBytes());
    }
    std::vector<uint8_t> Pattern(size_t n, uint32_t seed) const {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 29 + seed) ^ (i >> 7));
        // Half floats keep to finite values, so that conversions have a Vulkan answer.
        if (f_.format == VK_FORMAT_R16_SFLOAT || f_.format == VK_FORMAT_R16G16B16A16_SFLOAT) {
            for (size_t i = 1; i < n; i += 2) v[i] &= 0x3B;
        }
        return v;
    }

    FormatCase f_;
    ShapeCase s_;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    std::vector<std::pair<VkBuffer, uint8_t*>> buffers_;
    std::vector<VkImage> images_;
    std::vector<VkDeviceMemory> memories_;
};

class LoaderImageTransfer : public LoaderTransfer,
                            public ::testing::WithParamInterface<std::tuple<FormatCase, ShapeCase>> {
protected:
    void SetUp() override {
        f_ = std::get<0>(GetParam());
        s_ = std::get<1>(GetParam());
        LoaderTransfer::SetUp();
    }
};

TEST_P(LoaderImageTransfer, UploadsReadBackByteForByte) {
        const VkImage image = NewImage(s_.w, s_.h, s_.levels, s_.tiling);
    const std::vector<uint8_t> data = Pattern(AllBytes(), 1);
    Upload(image, data);
    EXPECT_EQ(ReadBack(image), data);
}

// Copies every level into a second image (linear when the first is optimal and the shape allows),
// then a corner of level 0 of the last layer onto another place of the first.
TEST_P(LoaderImageTransfer, CopiesBetweenImagesMoveEveryTexel) {
        const VkImage a = NewImage(s_.w, s_.h, s_.levels, s_.tiling);
    const bool otherLinear = s_.tiling == VK_IMAGE_TILING_OPTIMAL && s_.levels == 1 && f_.blockW == 1;
    const VkImage b = NewImage(s_.w, s_.h, s_.levels, otherLinear ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL);
    std::vector<uint8_t> data = Pattern(AllBytes(), 2);
    Upload(a, data);
    Begin();
    std::vector<VkImageCopy> regions;
    for (uint32_t l = 0; l < s_.levels; ++l) {
        const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, l, 0, s_.layers};
        regions.push_back({sub, {0, 0, 0}, sub, {0, 0, 0}, {LevelW(l), LevelH(l), 1}});
    }
    vkCmdCopyImage(cmd_, a, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   static_cast<uint32_t>(regions.size()), regions.data());
    // The top-left 4 x 4 texels of level 0 of the last layer, to (4, 0) of the first layer.
    const VkImageCopy corner{{VK_IMAGE_ASPECT_COLOR_BIT, 0, s_.layers - 1, 1}, {0, 0, 0},
                             {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {4, 0, 0}, {4, 4, 1}};
    vkCmdCopyImage(cmd_, a, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &corner);
    Submit();
    // The corner's units (texels or blocks), moved in the expected data.
    const uint32_t rowUnits = DivUp(s_.w, f_.blockW);
    const uint8_t* last = data.data() + LayerBytes(0) * (s_.layers - 1);
    std::vector<uint8_t> want = data;
    for (uint32_t v = 0; v < 4 / f_.blockH; ++v) {
        for (uint32_t u = 0; u < 4 / f_.blockW; ++u) {
            std::memcpy(&want[(size_t(v) * rowUnits + 4 / f_.blockW + u) * f_.unitBytes],
                        last + (size_t(v) * rowUnits + u) * f_.unitBytes, f_.unitBytes);
        }
    }
    EXPECT_EQ(ReadBack(b), want);
}

// Clears level 0 of every layer; the other levels keep their data.
TEST_P(LoaderImageTransfer, ClearsWriteTheValueInTheImagesFormat) {
    if (f_.clearTexel.empty()) GTEST_SKIP();
    const VkImage image = NewImage(s_.w, s_.h, s_.levels, s_.tiling);
    const std::vector<uint8_t> data = Pattern(AllBytes(), 3);
    Upload(image, data);
    Begin();
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
    vkCmdClearColorImage(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &f_.clear, 1, &range);
    Submit();
    std::vector<uint8_t> want = data;
    for (size_t t = 0; t < LayerBytes(0) * s_.layers / f_.unitBytes; ++t) {
        std::memcpy(&want[t * f_.unitBytes], f_.clearTexel.data(), f_.unitBytes);
    }
    EXPECT_EQ(ReadBack(image), want);
}

// Blits level 0 into an image of half the size, mirrored left to right: each destination texel is
// the source texel under its centre.
TEST_P(LoaderImageTransfer, NearestBlitsPickTheTexelUnderEachCentre) {
    if (f_.blockW > 1) GTEST_SKIP();
    const VkImage src = NewImage(s_.w, s_.h, s_.levels, s_.tiling);
    const uint32_t dw = std::max(1u, s_.w / 2), dh = std::max(1u, s_.h / 2);
    const ShapeCase whole = s_;
    const VkImage dst = NewImage(dw, dh, 1, s_.tiling);
    const std::vector<uint8_t> data = Pattern(AllBytes(), 4);
    Upload(src, data);
    Begin();
    const VkImageBlit blit{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, s_.layers},
                           {{0, 0, 0}, {int32_t(s_.w), int32_t(s_.h), 1}},
                           {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, s_.layers},
                           {{int32_t(dw), 0, 0}, {0, int32_t(dh), 1}}};
    vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                   VK_FILTER_NEAREST);
    Submit();
    std::vector<uint8_t> want(size_t(dw) * dh * f_.unitBytes * s_.layers);
    for (uint32_t g = 0; g < s_.layers; ++g) {
        for (uint32_t y = 0; y < dh; ++y) {
            for (uint32_t x = 0; x < dw; ++x) {
                // u = srcW - (x + 0.5) * srcW / dstW for the mirrored destination; v likewise.
                const uint32_t sx = (2 * (dw - 1 - x) + 1) * s_.w / (2 * dw);
                const uint32_t sy = (2 * y + 1) * s_.h / (2 * dh);
                std::memcpy(&want[((size_t(g) * dh + y) * dw + x) * f_.unitBytes],
                            &data[((size_t(g) * s_.h + sy) * s_.w + sx) * f_.unitBytes], f_.unitBytes);
            }
        }
    }
    s_ = {whole.name, dw, dh, 1, whole.layers, whole.tiling};
    EXPECT_EQ(ReadBack(dst), want);
}

// A region inside a larger buffer layout (rows of 20 texels, 16 rows a slice) at an offset in the
// image: the buffer bytes between its rows are neither read nor written.
TEST_P(LoaderImageTransfer, StridedRegionsKeepTheirRows) {
    if (s_.w < 16 || s_.h < 12) GTEST_SKIP();
    const VkImage image = NewImage(s_.w, s_.h, s_.levels, s_.tiling);
    const uint32_t rows = 16 / f_.blockH, rowUnits = 20 / f_.blockW;
    const VkBufferImageCopy region{f_.unitBytes * 4, 20, 16, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, s_.layers},
                                   {4, 4, 0}, {12, 8, 1}};
    const size_t bytes = region.bufferOffset + size_t(rows) * rowUnits * f_.unitBytes * s_.layers;
    auto in = NewBuffer(bytes, 0);
    const std::vector<uint8_t> data = Pattern(bytes, 5);
    std::memcpy(in.second, data.data(), bytes);
    auto out = NewBuffer(bytes, 0xEE);
    Begin();
    vkCmdCopyBufferToImage(cmd_, in.first, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    vkCmdCopyImageToBuffer(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.first, 1, &region);
    Submit();
    std::vector<uint8_t> want(bytes, 0xEE);
    for (uint32_t g = 0; g < s_.layers; ++g) {
        for (uint32_t v = 0; v < 8 / f_.blockH; ++v) {
            const size_t row = region.bufferOffset + (size_t(g) * rows + v) * rowUnits * f_.unitBytes;
            std::memcpy(&want[row], &data[row], size_t(12 / f_.blockW) * f_.unitBytes);
        }
    }
    EXPECT_EQ(std::vector<uint8_t>(out.second, out.second + bytes), want);
}

// Every format with every shape it can take: linear images have one level, and compressed images
// here are optimal.
std::vector<std::tuple<FormatCase, ShapeCase>> Cases() {
    std::vector<std::tuple<FormatCase, ShapeCase>> out;
    for (const FormatCase& f : kFormats) {
        for (const ShapeCase& s : kShapes) {
            if (s.tiling == VK_IMAGE_TILING_LINEAR && (s.levels > 1 || f.blockW > 1)) continue;
            out.emplace_back(f, s);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderImageTransfer, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<std::tuple<FormatCase, ShapeCase>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

// Blits between formats convert each texel, and a linear filter mixes the texels around each
// destination centre: RGBA8 normalised values 0, 51, 255, 102 are the half floats 0, 0.2, 1, 0.4.
TEST_F(LoaderTransfer, BlitsConvertFormatsAndFilter) {
    f_ = kFormats[3];
    s_ = {"4x2", 4, 2, 1, 1, VK_IMAGE_TILING_OPTIMAL};
    const VkImage src = NewImage(4, 2, 1, VK_IMAGE_TILING_OPTIMAL);
    const VkImage half = NewImage(4, 2, 1, VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_R16G16B16A16_SFLOAT);
    const VkImage small = NewImage(2, 1, 1, VK_IMAGE_TILING_LINEAR);
    std::vector<uint8_t> texels(4 * 2 * 4);
    for (size_t t = 0; t < 8; ++t) {
        const uint8_t v[4] = {0, 51, 255, 102};
        std::memcpy(&texels[t * 4], v, 4);
    }
    texels[4 * 1 + 0] = 100;  // (1, 0) and (1, 1): red 100; (0, 1): red 200
    texels[4 * 5 + 0] = 100;
    texels[4 * 4 + 0] = 200;
    Upload(src, texels);
    Begin();
    const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageBlit same{sub, {{0, 0, 0}, {4, 2, 1}}, sub, {{0, 0, 0}, {4, 2, 1}}};
    vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, half, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &same,
                   VK_FILTER_NEAREST);
    // The left half of the source onto one texel: red (0 + 100 + 200 + 100) / 4 = 100.
    const VkImageBlit shrink{sub, {{0, 0, 0}, {2, 2, 1}}, sub, {{0, 0, 0}, {1, 1, 1}}};
    vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, small, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &shrink, VK_FILTER_LINEAR);
    Submit();
    f_ = kFormats[4];
    const std::vector<uint8_t> halves = ReadBack(half);
    const uint8_t want[8] = {0x00, 0x00, 0x66, 0x32, 0x00, 0x3C, 0x66, 0x36};
    EXPECT_EQ(std::memcmp(&halves[8 * 2], want, 8), 0);  // texel (2, 0)
    f_ = kFormats[3];
    s_ = {"2x1", 2, 1, 1, 1, VK_IMAGE_TILING_LINEAR};
    const std::vector<uint8_t> mixed = ReadBack(small);
    EXPECT_EQ(mixed[0], 100);
    EXPECT_EQ(mixed[1], 51);
}

// A cleared multisampled image resolves to its clear colour.
TEST_F(LoaderTransfer, ResolvesOfAClearedMultisampledImageGiveTheColour) {
    f_ = kFormats[3];
    s_ = {"8x8", 8, 8, 1, 1, VK_IMAGE_TILING_OPTIMAL};
    const VkImage ms = NewImage(8, 8, 1, VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_4_BIT);
    const VkImage one = NewImage(8, 8, 1, VK_IMAGE_TILING_OPTIMAL);
    Begin();
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd_, ms, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &f_.clear, 1, &range);
    const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageResolve region{sub, {0, 0, 0}, sub, {0, 0, 0}, {8, 8, 1}};
    vkCmdResolveImage(cmd_, ms, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, one, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                      &region);
    Submit();
    const std::vector<uint8_t> back = ReadBack(one);
    for (size_t t = 0; t < 64; ++t) ASSERT_EQ(std::memcmp(&back[t * 4], f_.clearTexel.data(), 4), 0) << t;
}

// The fixture with the firmware stepped by hand: each submission runs to its end before the fence
// is looked at.
class SteppedTransfer : public LoaderTransfer {
protected:
    bool StepsByHand() const override { return true; }
    // Makes an image of shape `shape` in format f_ holding `data`, and leaves s_ at that shape.
    VkImage ImageHolding(const ShapeCase& shape, const std::vector<uint8_t>& data) {
        s_ = shape;
        const VkImage image = NewImage(s_.w, s_.h, s_.levels, s_.tiling);
        Upload(image, data);
        return image;
    }
};

// Where Vulkan samples a blit's source along one axis for destination texel d of the range d0..d1
// (either way round) from the range s0..s1 of a source `size` texels long: the texel under d's
// centre (nearest), or the texels around it and the weight of the upper one (linear, clamped to
// the image's edges).
struct Taps {
    int32_t lower, upper;
    double weight;
};
Taps SampleAxis(int32_t d, int32_t d0, int32_t d1, int32_t s0, int32_t s1, int32_t size, bool linear) {
    const double u = s0 + (d + 0.5 - d0) * (s1 - s0) / (d1 - d0);
    if (!linear) return {int32_t(std::floor(u)), int32_t(std::floor(u)), 0};
    const double c = u - 0.5, lower = std::floor(c);
    const auto clamp = [size](double i) { return int32_t(std::min<double>(std::max<double>(i, 0), size - 1)); };
    return {clamp(lower), clamp(lower + 1), c - lower};
}

struct DepthBlit {
    const char* name;
    VkExtent3D src, dst;  // the images
    VkOffset3D s0, s1, d0, d1;
    VkFilter filter;
};

void PrintTo(const DepthBlit& b, std::ostream* os) { *os << b.name; }

// 3D blits between depth ranges of different sizes, shrinking and stretching (also in x and y,
// mirrored, within a part of the depth) with either filter. Every texel of the destination is read
// back: inside the blit's box it is Vulkan's sample of the source at the texel's centre (nearest:
// the one texel; linear: the eight around it, weighed on each axis), outside it keeps its bytes.
class DepthBlits : public SteppedTransfer, public ::testing::WithParamInterface<DepthBlit> {};

TEST_P(DepthBlits, EveryDestinationSliceSamplesTheSourceAtItsDepth) {
    const DepthBlit& b = GetParam();
    const bool linear = b.filter == VK_FILTER_LINEAR;
    f_ = kFormats[3];  // R8G8B8A8_UNORM, linearly filtered
    const ShapeCase srcShape{"src", b.src.width, b.src.height, 1, 1, VK_IMAGE_TILING_OPTIMAL, b.src.depth};
    const ShapeCase dstShape{"dst", b.dst.width, b.dst.height, 1, 1, VK_IMAGE_TILING_OPTIMAL, b.dst.depth};
    std::vector<uint8_t> texels(size_t(b.src.width) * b.src.height * b.src.depth * 4);
    const auto at = [&b](int32_t x, int32_t y, int32_t z) {
        return ((size_t(z) * b.src.height + size_t(y)) * b.src.width + size_t(x)) * 4;
    };
    for (uint32_t z = 0; z < b.src.depth; ++z) {
        for (uint32_t y = 0; y < b.src.height; ++y) {
            for (uint32_t x = 0; x < b.src.width; ++x) {
                const uint8_t v[4] = {uint8_t(40 * z + 3 * x), uint8_t(20 * y + x), uint8_t(60 * z + 9),
                                      uint8_t(31 * x + 17 * y + 47 * z)};
                std::memcpy(&texels[at(x, y, z)], v, 4);
            }
        }
    }
    const VkImage src = ImageHolding(srcShape, texels);
    s_ = dstShape;
    const std::vector<uint8_t> before = Pattern(AllBytes(), 7);
    const VkImage dst = ImageHolding(dstShape, before);
    Begin();
    const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageBlit blit{sub, {b.s0, b.s1}, sub, {b.d0, b.d1}};
    vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                   b.filter);
    Submit();
    const std::vector<uint8_t> got = ReadBack(dst);
    ASSERT_EQ(got.size(), before.size());
    size_t wrong = 0;
    for (uint32_t z = 0; z < b.dst.depth; ++z) {
        for (uint32_t y = 0; y < b.dst.height; ++y) {
            for (uint32_t x = 0; x < b.dst.width; ++x) {
                const size_t o = ((size_t(z) * b.dst.height + y) * b.dst.width + x) * 4;
                const bool inside = int32_t(x) >= std::min(b.d0.x, b.d1.x) && int32_t(x) < std::max(b.d0.x, b.d1.x) &&
                                    int32_t(y) >= std::min(b.d0.y, b.d1.y) && int32_t(y) < std::max(b.d0.y, b.d1.y) &&
                                    int32_t(z) >= std::min(b.d0.z, b.d1.z) && int32_t(z) < std::max(b.d0.z, b.d1.z);
                for (uint32_t c = 0; c < 4; ++c) {
                    if (!inside) {
                        wrong += got[o + c] != before[o + c];
                        continue;
                    }
                    const int32_t sw = int32_t(b.src.width), sh = int32_t(b.src.height), sd = int32_t(b.src.depth);
                    const Taps tx = SampleAxis(int32_t(x), b.d0.x, b.d1.x, b.s0.x, b.s1.x, sw, linear);
                    const Taps ty = SampleAxis(int32_t(y), b.d0.y, b.d1.y, b.s0.y, b.s1.y, sh, linear);
                    const Taps tz = SampleAxis(int32_t(z), b.d0.z, b.d1.z, b.s0.z, b.s1.z, sd, linear);
                    double want = 0;
                    for (int k = 0; k < 8; ++k) {
                        const double w = (k & 1 ? tx.weight : 1 - tx.weight) * (k & 2 ? ty.weight : 1 - ty.weight) *
                                         (k & 4 ? tz.weight : 1 - tz.weight);
                        want += w * texels[at(k & 1 ? tx.upper : tx.lower, k & 2 ? ty.upper : ty.lower,
                                              k & 4 ? tz.upper : tz.lower) + c];
                    }
                    // Nearest: that texel; linear: the value rounded to the nearest (either, at a tie).
                    const bool right = std::fabs(got[o + c] - want) <= (linear ? 0.5 + 1e-6 : 0);
                    if (!right && wrong < 8) {
                        ADD_FAILURE() << "texel (" << x << ", " << y << ", " << z << ") channel " << c << ": "
                                      << int(got[o + c]) << ", want " << want;
                    }
                    wrong += !right;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DepthBlits,
    ::testing::Values(
        DepthBlit{"ShrinkNearest", {4, 4, 4}, {4, 4, 2}, {0, 0, 0}, {4, 4, 4}, {0, 0, 0}, {4, 4, 2}, VK_FILTER_NEAREST},
        DepthBlit{"ShrinkLinear", {4, 4, 4}, {4, 4, 2}, {0, 0, 0}, {4, 4, 4}, {0, 0, 0}, {4, 4, 2}, VK_FILTER_LINEAR},
        DepthBlit{"ShrinkFiveToTwoLinear", {4, 4, 5}, {4, 4, 2}, {0, 0, 0}, {4, 4, 5}, {0, 0, 0}, {4, 4, 2},
                  VK_FILTER_LINEAR},
        DepthBlit{"StretchNearest", {4, 4, 2}, {4, 4, 5}, {0, 0, 0}, {4, 4, 2}, {0, 0, 0}, {4, 4, 5},
                  VK_FILTER_NEAREST},
        DepthBlit{"StretchLinear", {4, 4, 3}, {4, 4, 5}, {0, 0, 0}, {4, 4, 3}, {0, 0, 0}, {4, 4, 5}, VK_FILTER_LINEAR},
        DepthBlit{"StretchPartOfTheDepthNearest", {4, 4, 4}, {4, 4, 6}, {0, 0, 1}, {4, 4, 3}, {0, 0, 1}, {4, 4, 6},
                  VK_FILTER_NEAREST},
        DepthBlit{"StretchPartOfTheDepthLinear", {4, 4, 4}, {4, 4, 6}, {0, 0, 1}, {4, 4, 3}, {0, 0, 1}, {4, 4, 6},
                  VK_FILTER_LINEAR},
        DepthBlit{"MirroredInDepthLinear", {4, 4, 5}, {4, 4, 4}, {0, 0, 4}, {4, 4, 1}, {0, 0, 0}, {4, 4, 4},
                  VK_FILTER_LINEAR},
        DepthBlit{"MirroredInDepthNearest", {4, 4, 5}, {4, 4, 4}, {0, 0, 4}, {4, 4, 1}, {0, 0, 0}, {4, 4, 4},
                  VK_FILTER_NEAREST},
        DepthBlit{"TrilinearShrink", {8, 8, 4}, {4, 4, 2}, {0, 0, 0}, {8, 8, 4}, {0, 0, 0}, {4, 4, 2},
                  VK_FILTER_LINEAR},
        DepthBlit{"TrilinearStretchIntoABox", {4, 4, 2}, {8, 8, 6}, {0, 0, 0}, {4, 4, 2}, {1, 2, 1}, {7, 8, 4},
                  VK_FILTER_LINEAR},
        DepthBlit{"SameDepthLinear", {4, 4, 4}, {4, 4, 4}, {0, 0, 0}, {4, 4, 4}, {0, 0, 0}, {4, 4, 4},
                  VK_FILTER_LINEAR}),
    [](const ::testing::TestParamInfo<DepthBlit>& i) { return std::string(i.param.name); });

// Integer formats of one kind blit into each other by value: into a narrower format a value is
// clamped to the format's range (at the range's ends it stays), signed or unsigned; into a wider
// one it is kept (signed values sign-extended). The channels' widths from the lowest bits up.
struct IntegerBlit {
    const char* name;
    VkFormat from, to;
    std::array<uint32_t, 4> fromBits, toBits;
    bool isSigned;
    std::vector<std::array<int64_t, 4>> texels;
};

void PrintTo(const IntegerBlit& b, std::ostream* os) { *os << b.name; }

// The bytes of texels whose channels have the given widths, from the lowest bits up.
std::vector<uint8_t> PackTexels(const std::vector<std::array<int64_t, 4>>& texels,
                                const std::array<uint32_t, 4>& bits) {
    const uint32_t texelBits = bits[0] + bits[1] + bits[2] + bits[3];
    std::vector<uint8_t> out(texels.size() * texelBits / 8);
    uint64_t pos = 0;
    for (const auto& t : texels) {
        for (int c = 0; c < 4; ++c) {
            for (uint32_t i = 0; i < bits[c]; ++i, ++pos) {
                if ((static_cast<uint64_t>(t[c]) >> i) & 1) out[pos / 8] = uint8_t(out[pos / 8] | 1u << (pos % 8));
            }
        }
    }
    return out;
}

class IntegerBlits : public SteppedTransfer, public ::testing::WithParamInterface<IntegerBlit> {};

TEST_P(IntegerBlits, ValuesClampToTheDestinationsRange) {
    const IntegerBlit& b = GetParam();
    const uint32_t n = static_cast<uint32_t>(b.texels.size());
    const ShapeCase row{"row", n, 1, 1, 1, VK_IMAGE_TILING_OPTIMAL};
    f_ = {"from", b.from, (b.fromBits[0] + b.fromBits[1] + b.fromBits[2] + b.fromBits[3]) / 8, 1, 1, {}, {}};
    const VkImage src = ImageHolding(row, PackTexels(b.texels, b.fromBits));
    f_ = {"to", b.to, (b.toBits[0] + b.toBits[1] + b.toBits[2] + b.toBits[3]) / 8, 1, 1, {}, {}};
    const VkImage dst = ImageHolding(row, std::vector<uint8_t>(AllBytes(), 0xEE));
    Begin();
    const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageBlit blit{sub, {{0, 0, 0}, {int32_t(n), 1, 1}}, sub, {{0, 0, 0}, {int32_t(n), 1, 1}}};
    vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                   VK_FILTER_NEAREST);
    Submit();
    std::vector<std::array<int64_t, 4>> want = b.texels;
    for (auto& t : want) {
        for (int c = 0; c < 4; ++c) {
            if (b.toBits[c] == 0) continue;
            const int64_t most = b.isSigned ? (int64_t{1} << (b.toBits[c] - 1)) - 1 : (int64_t{1} << b.toBits[c]) - 1;
            t[c] = std::min(std::max(t[c], b.isSigned ? -most - 1 : 0), most);
        }
    }
    EXPECT_EQ(ReadBack(dst), PackTexels(want, b.toBits));
}

constexpr std::array<uint32_t, 4> kBits8x4{8, 8, 8, 8}, kBits16x4{16, 16, 16, 16}, kBits32x4{32, 32, 32, 32},
    kBits1010102{10, 10, 10, 2};
constexpr int64_t kU32 = 0xFFFFFFFF, kI32Min = -2147483648LL, kI32Max = 2147483647;

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerBlits,
    ::testing::Values(
        IntegerBlit{"Uint32ToUint8", VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R8G8B8A8_UINT, kBits32x4, kBits8x4, false,
                    {{0, 255, 256, kU32}, {254, 1000, 65536, 7}}},
        IntegerBlit{"Uint32ToUint16", VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R16G16B16A16_UINT, kBits32x4, kBits16x4,
                    false, {{65535, 65536, kU32, 1}}},
        IntegerBlit{"Uint16ToUint8", VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R8G8B8A8_UINT, kBits16x4, kBits8x4, false,
                    {{255, 256, 65535, 0}}},
        IntegerBlit{"Uint32ToUint8OneChannel", VK_FORMAT_R32_UINT, VK_FORMAT_R8_UINT, {32, 0, 0, 0}, {8, 0, 0, 0},
                    false, {{255, 0, 0, 0}, {256, 0, 0, 0}, {kU32, 0, 0, 0}, {3, 0, 0, 0}}},
        IntegerBlit{"Uint10ToUint8", VK_FORMAT_A2B10G10R10_UINT_PACK32, VK_FORMAT_A8B8G8R8_UINT_PACK32, kBits1010102,
                    kBits8x4, false, {{1023, 255, 256, 3}, {0, 254, 1000, 2}}},
        IntegerBlit{"Uint8ToUint10And2", VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_A2B10G10R10_UINT_PACK32, kBits8x4,
                    kBits1010102, false, {{255, 0, 7, 200}, {1, 2, 3, 3}, {9, 9, 9, 4}}},
        IntegerBlit{"Sint16ToSint8", VK_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R8G8B8A8_SINT, kBits16x4, kBits8x4, true,
                    {{-128, 127, -129, 128}, {-32768, 32767, 0, -1}}},
        IntegerBlit{"Sint32ToSint16", VK_FORMAT_R32G32B32A32_SINT, VK_FORMAT_R16G16B16A16_SINT, kBits32x4, kBits16x4,
                    true, {{-32768, 32767, -32769, 32768}, {kI32Min, kI32Max, 5, -5}}},
        IntegerBlit{"Sint32ToSint8", VK_FORMAT_R32G32B32A32_SINT, VK_FORMAT_R8G8B8A8_SINT, kBits32x4, kBits8x4, true,
                    {{kI32Min, kI32Max, -128, 127}}},
        IntegerBlit{"Sint8ToSint32", VK_FORMAT_R8G8B8A8_SINT, VK_FORMAT_R32G32B32A32_SINT, kBits8x4, kBits32x4, true,
                    {{-128, 127, -1, 0}}}),
    [](const ::testing::TestParamInfo<IntegerBlit>& i) { return std::string(i.param.name); });

// Copies between a compressed image and an uncompressed one whose texels are the size of its
// blocks: each block is one texel, and the extent counts the source's texels (blocks of a
// compressed source, whose last ones may end at its edge). For every such pair of formats the
// device lists, both ways: a 10 x 6 compressed image (3 x 2 blocks of 4 x 4, the last ones partial)
// and a 5 x 4 uncompressed one, at offsets and with parts of either; the device is not lost and
// every byte of both images is read back.
struct UnitCopy {
    bool toCompressed;
    VkOffset3D src;
    VkExtent3D extent;  // in the source's texels
    VkOffset3D dst;
};

const UnitCopy kUnitCopies[] = {
    {true, {0, 0, 0}, {3, 2, 1}, {0, 0, 0}},   // every block; the last ones end at the image's edge
    {true, {4, 3, 0}, {1, 1, 1}, {4, 0, 0}},   // one texel to block (1, 0)
    {false, {4, 4, 0}, {6, 2, 1}, {3, 3, 0}},  // blocks (1, 1) and (2, 1), up to the edge
    {false, {0, 0, 0}, {4, 4, 1}, {1, 0, 0}},  // block (0, 0)
};

class CompressedCopies : public SteppedTransfer {};

TEST_F(CompressedCopies, BlocksAndTexelsOfOneSizeMoveWholeBothWays) {
    std::vector<vk::Format> compressed, uncompressed;
    for (uint32_t f = VK_FORMAT_R4G4_UNORM_PACK8; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(gpu_, static_cast<VkFormat>(f), &props);
        const auto format = static_cast<vk::Format>(f);
        if (props.optimalTilingFeatures == 0 || vk::componentName(format, 0) == std::string("D") ||
            vk::componentName(format, 0) == std::string("S")) {
            continue;
        }
        (vk::isCompressed(format) ? compressed : uncompressed).push_back(format);
    }
    uint32_t pairs = 0;
    for (vk::Format c : compressed) {
        for (vk::Format u : uncompressed) {
            if (vk::blockSize(c) != vk::blockSize(u)) continue;
            SCOPED_TRACE(vk::to_string(c) + " and " + vk::to_string(u));
            ++pairs;
            const uint32_t unit = vk::blockSize(c), bw = vk::blockExtent(c)[0], bh = vk::blockExtent(c)[1];
            ASSERT_EQ(bw, 4u);
            ASSERT_EQ(bh, 4u);
            // The images' units, row after row: 3 x 2 blocks and 5 x 4 texels.
            f_ = {"compressed", static_cast<VkFormat>(c), unit, bw, bh, {}, {}};
            std::vector<uint8_t> blocks = Pattern(3 * 2 * unit, 11);
            const VkImage ci = ImageHolding({"10x6", 10, 6, 1, 1, VK_IMAGE_TILING_OPTIMAL}, blocks);
            f_ = {"uncompressed", static_cast<VkFormat>(u), unit, 1, 1, {}, {}};
            std::vector<uint8_t> texels = Pattern(5 * 4 * unit, 12);
            const VkImage ui = ImageHolding({"5x4", 5, 4, 1, 1, VK_IMAGE_TILING_OPTIMAL}, texels);
            Begin();
            for (const UnitCopy& k : kUnitCopies) {
                const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                const VkImageCopy region{sub, k.src, sub, k.dst, k.extent};
                vkCmdCopyImage(cmd_, k.toCompressed ? ui : ci, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               k.toCompressed ? ci : ui, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                TransferBarrier(cmd_);
                // The same move of units in the expected bytes.
                const uint32_t srcW = k.toCompressed ? 5 : 3, dstW = k.toCompressed ? 3 : 5;
                const uint32_t sx = k.toCompressed ? k.src.x : k.src.x / bw;
                const uint32_t sy = k.toCompressed ? k.src.y : k.src.y / bh;
                const uint32_t dx = k.toCompressed ? k.dst.x / bw : k.dst.x;
                const uint32_t dy = k.toCompressed ? k.dst.y / bh : k.dst.y;
                const uint32_t w = k.toCompressed ? k.extent.width : DivUp(k.extent.width, bw);
                const uint32_t h = k.toCompressed ? k.extent.height : DivUp(k.extent.height, bh);
                const std::vector<uint8_t>& from = k.toCompressed ? texels : blocks;
                std::vector<uint8_t>& to = k.toCompressed ? blocks : texels;
                for (uint32_t j = 0; j < h; ++j) {
                    for (uint32_t i = 0; i < w; ++i) {
                        std::memcpy(&to[((dy + j) * dstW + dx + i) * unit], &from[((sy + j) * srcW + sx + i) * unit],
                                    unit);
                    }
                }
            }
            Submit();
            EXPECT_EQ(ReadBack(ui), texels);
            f_ = {"compressed", static_cast<VkFormat>(c), unit, bw, bh, {}, {}};
            s_ = {"10x6", 10, 6, 1, 1, VK_IMAGE_TILING_OPTIMAL};
            EXPECT_EQ(ReadBack(ci), blocks);
        }
    }
    // The ETC2 and EAC formats: six of 8-byte blocks, four of 16-byte blocks, each with every
    // uncompressed format of its size.
    EXPECT_EQ(compressed.size(), 10u);
    EXPECT_GE(pairs, 10u);
    EXPECT_EQ(vkDeviceWaitIdle(device_), VK_SUCCESS);
}

// Blits from every ETC2 and EAC format, which the transfer engine decodes as it reads their
// blocks. Each source is an 8 x 8 image of four blocks worked out by hand (etc_worked_blocks.h),
// so that the reference decode of every source texel is known without a decoder.
using etc_worked::EtcSource;
using etc_worked::EtcSourceOf;
using etc_worked::LinearToSrgb;
using etc_worked::SrgbToLinear;

// Destinations read back against the reference: 32-bit floats (within a millionth), and 8-bit
// unsigned, sRGB and signed normalised channels (compared before rounding: the value read back
// lies within half a step of it).
struct EtcDestination {
    const char* name;
    VkFormat format;
    uint32_t bytes;
};
const EtcDestination kEtcDestinations[] = {
    {"R32G32B32A32_SFLOAT", VK_FORMAT_R32G32B32A32_SFLOAT, 16},
    {"R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM, 4},
    {"R8G8B8A8_SRGB", VK_FORMAT_R8G8B8A8_SRGB, 4},
    {"R8G8B8A8_SNORM", VK_FORMAT_R8G8B8A8_SNORM, 4},
};

const VkFormat kEtcFormats[] = {
    VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK,   VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK,
    VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK,  VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK,
    VK_FORMAT_EAC_R11_UNORM_BLOCK,       VK_FORMAT_EAC_R11_SNORM_BLOCK,    VK_FORMAT_EAC_R11G11_UNORM_BLOCK,
    VK_FORMAT_EAC_R11G11_SNORM_BLOCK,
};

// The regions of each blit into an 8 x 8 destination: at offsets and scaled down, mirrored in x
// and stretched in y, the whole source halved, and mirrored in y; texels (3, 0)-(3, 2) are left
// alone.
const VkImageBlit kEtcRegions[] = {
    {{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{1, 1, 0}, {7, 7, 1}}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
     {{0, 0, 0}, {3, 3, 1}}},
    {{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{6, 0, 0}, {2, 4, 1}}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
     {{4, 0, 0}, {8, 5, 1}}},
    {{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{0, 0, 0}, {8, 8, 1}}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
     {{0, 3, 0}, {4, 8, 1}}},
    {{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{3, 7, 0}, {7, 1, 1}}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
     {{4, 5, 0}, {8, 8, 1}}},
};

class EtcBlits : public SteppedTransfer {
protected:
    // Blits the source into a destination of format d holding 0x5A bytes, with every region of
    // kEtcRegions; the destination read back.
    std::vector<uint8_t> Blit(VkImage src, const EtcDestination& d, VkFilter filter) {
        const ShapeCase shape{"8x8", 8, 8, 1, 1, VK_IMAGE_TILING_OPTIMAL};
        f_ = {d.name, d.format, d.bytes, 1, 1, {}, {}};
        const VkImage dst = ImageHolding(shape, std::vector<uint8_t>(64 * d.bytes, 0x5A));
        Begin();
        vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       static_cast<uint32_t>(std::size(kEtcRegions)), kEtcRegions, filter);
        Submit();
        return ReadBack(dst);
    }
};

// Every texel of every destination is Vulkan's sample of the decoded source at the texel's centre
// (the source texel under it, or the four around it weighed, sRGB sources made linear first),
// written in the destination's format; texels no region covers keep their bytes.
TEST_F(EtcBlits, EveryFormatIsDecodedScaledMirroredAndFiltered) {
    for (VkFormat format : kEtcFormats) {
        const EtcSource source = EtcSourceOf(format);
        SCOPED_TRACE(vk::to_string(static_cast<vk::Format>(format)));
        f_ = {"source", format, source.blockBytes, 4, 4, {}, {}};
        const VkImage src = ImageHolding({"8x8", 8, 8, 1, 1, VK_IMAGE_TILING_OPTIMAL}, source.blocks);
        auto decoded = [&source](int32_t x, int32_t y, int c) {
            const double v = source.texels[8 * y + x][c];
            return source.srgb && c < 3 ? SrgbToLinear(v) : v;
        };
        for (const EtcDestination& d : kEtcDestinations) {
            for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
                SCOPED_TRACE(std::string(d.name) + (filter == VK_FILTER_LINEAR ? ", linear" : ", nearest"));
                const std::vector<uint8_t> got = Blit(src, d, filter);
                ASSERT_EQ(got.size(), 64u * d.bytes);
                size_t wrong = 0;
                for (int32_t y = 0; y < 8; ++y) {
                    for (int32_t x = 0; x < 8; ++x) {
                        const uint8_t* texel = &got[(8 * y + x) * d.bytes];
                        const VkImageBlit* r = nullptr;
                        for (const VkImageBlit& b : kEtcRegions) {
                            if (x >= b.dstOffsets[0].x && x < b.dstOffsets[1].x && y >= b.dstOffsets[0].y &&
                                y < b.dstOffsets[1].y) {
                                r = &b;
                            }
                        }
                        if (!r) {
                            wrong += std::count_if(texel, texel + d.bytes, [](uint8_t v) { return v != 0x5A; });
                            continue;
                        }
                        const bool linear = filter == VK_FILTER_LINEAR;
                        const Taps tx = SampleAxis(x, r->dstOffsets[0].x, r->dstOffsets[1].x, r->srcOffsets[0].x,
                                                   r->srcOffsets[1].x, 8, linear);
                        const Taps ty = SampleAxis(y, r->dstOffsets[0].y, r->dstOffsets[1].y, r->srcOffsets[0].y,
                                                   r->srcOffsets[1].y, 8, linear);
                        for (int c = 0; c < 4; ++c) {
                            const double top = decoded(tx.lower, ty.lower, c) * (1 - tx.weight) +
                                               decoded(tx.upper, ty.lower, c) * tx.weight;
                            const double bottom = decoded(tx.lower, ty.upper, c) * (1 - tx.weight) +
                                                  decoded(tx.upper, ty.upper, c) * tx.weight;
                            const double v = top * (1 - ty.weight) + bottom * ty.weight;
                            double want, read;
                            if (d.format == VK_FORMAT_R32G32B32A32_SFLOAT) {
                                float f;
                                std::memcpy(&f, texel + 4 * c, 4);
                                want = static_cast<float>(v);
                                read = f;
                            } else if (d.format == VK_FORMAT_R8G8B8A8_SNORM) {
                                want = std::clamp(v, -1.0, 1.0) * 127;
                                read = static_cast<int8_t>(texel[c]);
                            } else {
                                const double e = d.format == VK_FORMAT_R8G8B8A8_SRGB && c < 3 ? LinearToSrgb(v) : v;
                                want = std::clamp(e, 0.0, 1.0) * 255;
                                read = texel[c];
                            }
                            const double slack = d.format == VK_FORMAT_R32G32B32A32_SFLOAT ? 1e-6 : 0.5 + 1e-9;
                            const bool right = std::fabs(read - want) <= slack;
                            if (!right && wrong < 8) {
                                ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": " << read
                                              << ", want " << want;
                            }
                            wrong += !right;
                        }
                    }
                }
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
    EXPECT_EQ(vkDeviceWaitIdle(device_), VK_SUCCESS);
}

// And into every uncompressed colour format the device blits into (the float kinds: Vulkan blits
// between integer formats only), each format's whole image from each ETC2 and EAC format with
// both filters: the engine refuses none of them. With the nearest filter, mirrored, every byte is
// what the blit of the same texels from a float image gives, the decoded source read back exactly
// as 32-bit floats (sRGB sources, whose linear values a float image would round, are left out of
// that comparison).
TEST_F(EtcBlits, EveryFloatDestinationTakesEveryFormat) {
    std::vector<VkFormat> destinations;
    for (uint32_t f = VK_FORMAT_R4G4_UNORM_PACK8; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        const auto format = static_cast<vk::Format>(f);
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(gpu_, static_cast<VkFormat>(f), &props);
        const std::string numeric = vk::componentNumericFormat(format, 0);
        if (!(props.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT) || vk::isCompressed(format) ||
            vk::componentName(format, 0) == std::string("D") || vk::componentName(format, 0) == std::string("S") ||
            numeric == "UINT" || numeric == "SINT") {
            continue;
        }
        destinations.push_back(static_cast<VkFormat>(f));
    }
    EXPECT_GT(destinations.size(), 20u);
    const ShapeCase shape{"8x8", 8, 8, 1, 1, VK_IMAGE_TILING_OPTIMAL};
    const VkImageSubresourceLayers sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageBlit same{sub, {{0, 0, 0}, {8, 8, 1}}, sub, {{0, 0, 0}, {8, 8, 1}}};
    const VkImageBlit mirrored{sub, {{0, 0, 0}, {8, 8, 1}}, sub, {{8, 0, 0}, {0, 8, 1}}};
    // Per destination format: the blit from the source, and the blit from the float image.
    std::vector<std::array<VkImage, 2>> targets;
    for (VkFormat d : destinations) {
        s_ = shape;
        targets.push_back(
            {NewImage(8, 8, 1, VK_IMAGE_TILING_OPTIMAL, d), NewImage(8, 8, 1, VK_IMAGE_TILING_OPTIMAL, d)});
    }
    const VkImage flat = NewImage(8, 8, 1, VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_R32G32B32A32_SFLOAT);
    for (VkFormat format : kEtcFormats) {
        const EtcSource source = EtcSourceOf(format);
        SCOPED_TRACE(vk::to_string(static_cast<vk::Format>(format)));
        f_ = {"source", format, source.blockBytes, 4, 4, {}, {}};
        const VkImage src = ImageHolding(shape, source.blocks);
        Begin();
        vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, flat, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                       &same, VK_FILTER_NEAREST);
        const VkBufferImageCopy all{0, 0, 0, sub, {0, 0, 0}, {8, 8, 1}};
        const auto decoded = NewBuffer(64 * 16, 0);
        TransferBarrier(cmd_);
        vkCmdCopyImageToBuffer(cmd_, flat, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, decoded.first, 1, &all);
        std::vector<std::array<uint8_t*, 2>> back;
        for (size_t i = 0; i < targets.size(); ++i) {
            vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets[i][0],
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &mirrored, VK_FILTER_LINEAR);
            TransferBarrier(cmd_);
            vkCmdBlitImage(cmd_, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets[i][0],
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &mirrored, VK_FILTER_NEAREST);
            vkCmdBlitImage(cmd_, flat, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets[i][1],
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &mirrored, VK_FILTER_NEAREST);
            TransferBarrier(cmd_);
            const size_t bytes = 64 * vk::blockSize(static_cast<vk::Format>(destinations[i]));
            std::array<uint8_t*, 2> pair{};
            for (int k = 0; k < 2; ++k) {
                const auto buffer = NewBuffer(bytes, 0xEE);
                vkCmdCopyImageToBuffer(cmd_, targets[i][k], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.first, 1,
                                       &all);
                pair[k] = buffer.second;
            }
            back.push_back(pair);
        }
        Submit();
        // The float image holds the decoded texels exactly.
        for (int t = 0; t < 64; ++t) {
            float f[4];
            std::memcpy(f, decoded.second + 16 * t, 16);
            for (int c = 0; c < 4; ++c) {
                const double v = source.srgb && c < 3 ? SrgbToLinear(source.texels[t][c]) : source.texels[t][c];
                EXPECT_EQ(f[c], static_cast<float>(v)) << "texel " << t << " channel " << c;
            }
        }
        if (source.srgb) continue;
        for (size_t i = 0; i < targets.size(); ++i) {
            const size_t bytes = 64 * vk::blockSize(static_cast<vk::Format>(destinations[i]));
            const std::vector<uint8_t> direct(back[i][0], back[i][0] + bytes), viaFloat(back[i][1], back[i][1] + bytes);
            EXPECT_EQ(direct, viaFloat) << vk::to_string(static_cast<vk::Format>(destinations[i]));
            EXPECT_NE(std::count(direct.begin(), direct.end(), 0xEE), static_cast<std::ptrdiff_t>(bytes));
        }
    }
    EXPECT_EQ(vkDeviceWaitIdle(device_), VK_SUCCESS);
}

}  // namespace
