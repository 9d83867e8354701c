// Image transfers as an application makes them: through the Khronos loader, on the transfer-queue
// path (the app hint "EnableCDMTransfer" off), with the simulated firmware moving the bytes. For
// a table of formats (1-, 2-, 4-, 8- and 16-byte texels, half floats, a compressed format) and
// image shapes (sizes that are not powers of two, mip levels, array layers, optimal and linear
// tiling), uploads, copies between images, blits and clears are read back and every byte is
// compared with what Vulkan's rules give. The engine must refuse none of them.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
// that a test sets.
class LoaderTransfer : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        SvcTestReset();
        SvcTestSetAppHint(nullptr, "EnableCDMTransfer", "0");  // read back on the transfer queue
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(
            CommandBufferAndFence(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, &pool_, &cmd_, &fence_));
    }
    void TearDown() override {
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
    // Bytes of one layer of a level, tightly packed as Vulkan lays buffer data out.
    size_t LayerBytes(uint32_t level) const {
        return size_t(DivUp(LevelW(level), f_.blockW)) * DivUp(LevelH(level), f_.blockH) * f_.unitBytes;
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
    VkImage NewImage(uint32_t w, uint32_t h, uint32_t levels, VkImageTiling tiling, VkFormat format = VK_FORMAT_UNDEFINED,
                     VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                               format ? format : f_.format, {w, h, 1}, levels, s_.layers, samples,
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
                         {LevelW(l), LevelH(l), 1}});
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

}  // namespace
