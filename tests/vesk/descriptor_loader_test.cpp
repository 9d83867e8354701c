// Samplers, layouts, pools and sets as a real client reaches them: through the Khronos loader,
// on a device made by vkCreateDevice, with a buffer whose memory is bound. The set's words are
// read back from its device address.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "android_test.h"
#include "core/buffer.h"
#include "core/descriptor.h"
#include "loader_fixture.h"
#include "svcbridge_test.h"

namespace {

class LoaderDescriptorTest : public LoaderDeviceFixture {
protected:
    // Buffer descriptors then carry their range.
    VkPhysicalDeviceFeatures Features() const override {
        VkPhysicalDeviceFeatures features{};
        features.robustBufferAccess = VK_TRUE;
        return features;
    }
};

TEST_F(LoaderDescriptorTest, UniformBufferAndImmutableSamplerReachSetMemory) {
    VkSamplerCreateInfo sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sinfo.magFilter = VK_FILTER_LINEAR;
    sinfo.maxLod = 4.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSampler(device_, &sinfo, nullptr, &sampler), VK_SUCCESS);

    VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, &sampler}};
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2, bindings};
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &layout), VK_SUCCESS);
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &layout, 0, nullptr};
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &pipelineLayout), VK_SUCCESS);

    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_SAMPLER, 2}};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 2, 2, sizes};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &layout};
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set), VK_SUCCESS);

    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(BufferWithMemory(256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &buffer, &memory));

    VkDescriptorBufferInfo bi{buffer, 64, 128};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1,
                               VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &bi, nullptr};
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    // Non-dispatchable handles are the driver's record addresses.
    const auto* psSet = reinterpret_cast<const DESCRIPTOR_SET*>(set);
    const auto* psLayout = reinterpret_cast<const SET_LAYOUT*>(layout);
    const auto* psBuffer = reinterpret_cast<const BUFFER*>(buffer);
    const DESCRIPTOR_POOL_SLOT& slot = psSet->psPool->psSlots[psSet->uSlot];
    const auto* words = static_cast<const uint32_t*>(
        SvcTestDevAddrToHost(psSet->psPool->psBlocks[slot.ui16Block].psMemory->sDevVAddr + slot.ui16Offset));
    ASSERT_NE(words, nullptr);
    const uint32_t P = psLayout->asStageMemory[1].uPrimaryStart;
    const uint64_t address = psBuffer->sObject.sVirtAddr.uiAddr + 64;
    EXPECT_EQ(words[P], static_cast<uint32_t>(address));
    EXPECT_EQ(words[P + 1], static_cast<uint32_t>(address >> 32));
    EXPECT_EQ(words[psLayout->asStageMemory[1].uSecondaryStart], 128u);  // the range, with robust access
    EXPECT_EQ(words[P + 4 + 1] & 0x30, 0x10u);  // the immutable sampler's linear magnification
    EXPECT_EQ(psSet->psBuffers[0].ui64Range, 128u);

    EXPECT_EQ(vkFreeDescriptorSets(device_, pool, 1, &set), VK_SUCCESS);
    EXPECT_EQ(vkResetDescriptorPool(device_, pool, 0), VK_SUCCESS);
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set), VK_SUCCESS);
    vkDestroyDescriptorPool(device_, pool, nullptr);  // frees the set left in it
    vkDestroyPipelineLayout(device_, pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device_, layout, nullptr);
    vkDestroySampler(device_, sampler, nullptr);
    vkDestroyBuffer(device_, buffer, nullptr);
    vkFreeMemory(device_, memory, nullptr);
}

// The ETC2 and EAC formats are sampled with a linear filter: a combined image sampler of each
// format's view with a linear sampler carries, in set memory, the view's texture state with the
// format's texture code (68-74) and the sampler's words with the linear filter (code 1) for both
// magnification and minification; the texture unit decodes and filters the blocks.
TEST_F(LoaderDescriptorTest, Etc2AndEacViewsAreSampledWithTheLinearFilter) {
    VkSamplerCreateInfo sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sinfo.magFilter = sinfo.minFilter = VK_FILTER_LINEAR;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSampler(device_, &sinfo, nullptr, &sampler), VK_SUCCESS);
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1, &binding};
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &layout), VK_SUCCESS);
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 1, &size};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &layout};
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set), VK_SUCCESS);
    const auto* psSet = reinterpret_cast<const DESCRIPTOR_SET*>(set);
    const auto* psLayout = reinterpret_cast<const SET_LAYOUT*>(layout);
    const DESCRIPTOR_POOL_SLOT& slot = psSet->psPool->psSlots[psSet->uSlot];
    const auto* words = static_cast<const uint32_t*>(
        SvcTestDevAddrToHost(psSet->psPool->psBlocks[slot.ui16Block].psMemory->sDevVAddr + slot.ui16Offset));
    ASSERT_NE(words, nullptr);
    const uint32_t P = psLayout->asStageMemory[1].uPrimaryStart;

    const struct {
        VkFormat format;
        uint32_t code;
    } formats[] = {
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 68},   {VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, 68},
        {VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK, 70}, {VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK, 70},
        {VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, 69}, {VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, 69},
        {VK_FORMAT_EAC_R11_UNORM_BLOCK, 71},       {VK_FORMAT_EAC_R11_SNORM_BLOCK, 72},
        {VK_FORMAT_EAC_R11G11_UNORM_BLOCK, 73},    {VK_FORMAT_EAC_R11G11_SNORM_BLOCK, 74},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(gpu_, f.format, &props);
        EXPECT_TRUE(props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
        const VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D, f.format,
                                     {8, 8, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_TILING_OPTIMAL,
                                     VK_IMAGE_USAGE_SAMPLED_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr,
                                     VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        ASSERT_NO_FATAL_FAILURE(ImageWithMemory(info, &image, &memory));
        const VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image,
                                          VK_IMAGE_VIEW_TYPE_2D, f.format, {},
                                          {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        VkImageView view = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateImageView(device_, &vinfo, nullptr, &view), VK_SUCCESS);
        const VkDescriptorImageInfo ii{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        const VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1,
                                         VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &ii, nullptr, nullptr};
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
        EXPECT_EQ(words[P] >> 27 | (words[P + 1] & 3) << 5, f.code);  // the texture format code
        EXPECT_EQ(words[P + 4 + 1] & 0xF0, 0x50u);                    // linear magnification and minification
        vkDestroyImageView(device_, view, nullptr);
        vkDestroyImage(device_, image, nullptr);
        vkFreeMemory(device_, memory, nullptr);
    }
    vkDestroyDescriptorPool(device_, pool, nullptr);
    vkDestroyDescriptorSetLayout(device_, layout, nullptr);
    vkDestroySampler(device_, sampler, nullptr);
}

// Both creations build a dump of the layout at the information level, which the log routine
// never writes: whatever the "DebugLevel" hint, creating layouts logs nothing. (The dump's lines
// are read below the log routine in the core tests.)
class LoaderLayoutDumpTest : public LoaderDeviceFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        SvcTestSetAppHint(nullptr, "DebugLevel", GetParam());
        LoaderDeviceFixture::SetUp();
        AndroidLogClear();
    }
    void TearDown() override {
        LoaderDeviceFixture::TearDown();
        SvcTestClearAppHints();
    }
    // The driver's records logged since the last call.
    static std::vector<std::string> Records() {
        std::vector<std::string> texts;
        for (const AndroidLogRecord& r : AndroidLogCaptured()) {
            if (r.tag == "VESK") texts.push_back(r.text);
        }
        AndroidLogClear();
        return texts;
    }
};

TEST_P(LoaderLayoutDumpTest, LayoutDumpsNeverReachTheLog) {
    VkDescriptorSetLayoutBinding bindings[2] = {
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
         nullptr}};
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2, bindings};
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &layout), VK_SUCCESS);
    EXPECT_EQ(Records(), std::vector<std::string>{});
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &layout, 0, nullptr};
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &pipelineLayout), VK_SUCCESS);
    EXPECT_EQ(Records(), std::vector<std::string>{});
    vkDestroyPipelineLayout(device_, pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device_, layout, nullptr);
}

// 999 is the level at load (nothing is logged); 0 and 1 write errors and warnings only, and so
// do 2 (the information level) and every level above.
INSTANTIATE_TEST_SUITE_P(Levels, LoaderLayoutDumpTest, ::testing::Values("999", "0", "1", "2", "5", "1000"));

// Updates that run past their binding, as Vulkan has them: the descriptors left over go on at
// element 0 of the following bindings (bindings of count 0, and numbers the layout lacks, hold
// none), which must share the first's type, stage flags and immutable-sampler use. A set's words
// are read back from its device address; errors are written, so that refusals can be read.
class LoaderDescriptorUpdateTest : public LoaderDescriptorTest {
protected:
    bool ReadsLog() const override { return true; }
    void SetUp() override {
        LoaderDescriptorTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(NewPool());
        ASSERT_NO_FATAL_FAILURE(BufferWithMemory(
            4096,
            VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT,
            &buffer_, &memory_));
    }
    void TearDown() override {
        if (device_) {
            if (pool_) vkDestroyDescriptorPool(device_, pool_, nullptr);
            for (VkDescriptorSetLayout layout : layouts_) vkDestroyDescriptorSetLayout(device_, layout, nullptr);
            for (VkBufferView view : bufferViews_) vkDestroyBufferView(device_, view, nullptr);
            for (VkImageView view : imageViews_) vkDestroyImageView(device_, view, nullptr);
            for (VkImage image : images_) vkDestroyImage(device_, image, nullptr);
            for (VkDeviceMemory memory : imageMemory_) vkFreeMemory(device_, memory, nullptr);
            for (VkSampler sampler : samplers_) vkDestroySampler(device_, sampler, nullptr);
            if (buffer_) vkDestroyBuffer(device_, buffer_, nullptr);
            if (memory_) vkFreeMemory(device_, memory_, nullptr);
        }
        LoaderDescriptorTest::TearDown();
    }

    // A pool of its own for the sets made from now on: their memory holds the stand-in's poison
    // wherever no descriptor was written, in every set alike.
    void NewPool() {
        if (pool_) vkDestroyDescriptorPool(device_, pool_, nullptr);
        pool_ = VK_NULL_HANDLE;
        std::vector<VkDescriptorPoolSize> sizes;
        for (uint32_t t = VK_DESCRIPTOR_TYPE_SAMPLER; t <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; ++t) {
            sizes.push_back({static_cast<VkDescriptorType>(t), 64});
        }
        VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 16,
                                        static_cast<uint32_t>(sizes.size()), sizes.data()};
        ASSERT_EQ(vkCreateDescriptorPool(device_, &info, nullptr, &pool_), VK_SUCCESS);
    }
    VkDescriptorSetLayout Layout(const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
        VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                             static_cast<uint32_t>(bindings.size()), bindings.data()};
        VkDescriptorSetLayout layout = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateDescriptorSetLayout(device_, &info, nullptr, &layout), VK_SUCCESS);
        layouts_.push_back(layout);
        return layout;
    }
    VkDescriptorSet Set(VkDescriptorSetLayout layout) {
        VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool_, 1, &layout};
        VkDescriptorSet set = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateDescriptorSets(device_, &info, &set), VK_SUCCESS);
        return set;
    }

    // The set's memory as the GPU reads it, from the set's device address; non-dispatchable handles
    // are the driver's record addresses.
    static std::vector<uint32_t> Words(VkDescriptorSet set) {
        const auto* psSet = reinterpret_cast<const DESCRIPTOR_SET*>(set);
        const auto* words = static_cast<const uint32_t*>(SvcTestDevAddrToHost(psSet->ui64DevAddr));
        EXPECT_NE(words, nullptr);
        if (!words) return {};
        return std::vector<uint32_t>(words, words + psSet->psLayout->uTotalSize);
    }
    // What record time reads of a set beside its memory: each buffer's address and range (dynamic
    // buffers live only there) and each texel buffer's texel count.
    static std::vector<uint64_t> Records(VkDescriptorSet set) {
        const auto* psSet = reinterpret_cast<const DESCRIPTOR_SET*>(set);
        std::vector<uint64_t> records;
        for (uint32_t i = 0; i < psSet->psLayout->uBufferDescriptorCount; ++i) {
            records.push_back(psSet->psBuffers[i].ui64Address);
            records.push_back(psSet->psBuffers[i].ui64Range);
        }
        for (uint32_t i = 0; i < psSet->psLayout->uImageDescriptorCount; ++i) {
            records.push_back(psSet->pui32TexelCounts[i]);
        }
        return records;
    }
    // Descriptors of one kind, by index: the update takes those from `first` on.
    struct Descriptors {
        VkDescriptorType type;
        std::vector<VkDescriptorImageInfo> images;
        std::vector<VkDescriptorBufferInfo> buffers;
        std::vector<VkBufferView> texels;
    };
    void Write(VkDescriptorSet set, uint32_t binding, uint32_t element, uint32_t count, const Descriptors& d,
               uint32_t first) const {
        VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, binding, element, count,
                                   d.type,
                                   d.images.empty() ? nullptr : &d.images[first],
                                   d.buffers.empty() ? nullptr : &d.buffers[first],
                                   d.texels.empty() ? nullptr : &d.texels[first]};
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    }
    void Copy(VkDescriptorSet src, uint32_t srcBinding, uint32_t srcElement, VkDescriptorSet dst, uint32_t dstBinding,
              uint32_t dstElement, uint32_t count) const {
        VkCopyDescriptorSet copy{VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET, nullptr, src, srcBinding, srcElement,
                                 dst, dstBinding, dstElement, count};
        vkUpdateDescriptorSets(device_, 0, nullptr, 1, &copy);
    }

    // n descriptors of the type, each unlike the others: buffer ranges at offsets 256 bytes apart,
    // images of different widths, samplers of different level ranges.
    Descriptors Distinct(VkDescriptorType type, uint32_t n) {
        Descriptors d{type, {}, {}, {}};
        for (uint32_t k = 0; k < n; ++k) {
            switch (type) {
                case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
                case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
                case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
                case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
                    d.buffers.push_back({buffer_, 256u * k, 16u + 16u * k});
                    break;
                case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
                case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
                    d.texels.push_back(TexelView(256u * k, 64u + 64u * k));
                    break;
                default: {
                    const bool sampler =
                        type == VK_DESCRIPTOR_TYPE_SAMPLER || type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                    d.images.push_back({sampler ? Sampler(1.0f + k) : VK_NULL_HANDLE,
                                        type == VK_DESCRIPTOR_TYPE_SAMPLER ? VK_NULL_HANDLE : ImageView(4 + 4 * k),
                                        VK_IMAGE_LAYOUT_GENERAL});
                    break;
                }
            }
        }
        return d;
    }
    VkSampler Sampler(float maxLod) {
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        info.maxLod = maxLod;
        VkSampler sampler = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateSampler(device_, &info, nullptr, &sampler), VK_SUCCESS);
        samplers_.push_back(sampler);
        return sampler;
    }
    VkImageView ImageView(uint32_t width) {
        const VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                                      VK_FORMAT_R8G8B8A8_UNORM, {width, 4, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                                      VK_IMAGE_TILING_OPTIMAL,
                                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT,
                                      VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        ImageWithMemory(iinfo, &image, &memory);
        images_.push_back(image);
        imageMemory_.push_back(memory);
        const VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image,
                                          VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {},
                                          {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        VkImageView view = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImageView(device_, &vinfo, nullptr, &view), VK_SUCCESS);
        imageViews_.push_back(view);
        return view;
    }
    VkBufferView TexelView(VkDeviceSize offset, VkDeviceSize range) {
        const VkBufferViewCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer_,
                                          VK_FORMAT_R8G8B8A8_UNORM, offset, range};
        VkBufferView view = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateBufferView(device_, &info, nullptr, &view), VK_SUCCESS);
        bufferViews_.push_back(view);
        return view;
    }

    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayout> layouts_;
    std::vector<VkSampler> samplers_;
    std::vector<VkImage> images_;
    std::vector<VkDeviceMemory> imageMemory_;
    std::vector<VkImageView> imageViews_;
    std::vector<VkBufferView> bufferViews_;
};

constexpr VkShaderStageFlags kVF = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// Uniform-buffer bindings of 2, 3 and 1 elements seen by the vertex and fragment stages, in three
// layouts: numbered 0, 1, 2; with a binding of count 0 between the second and the third; with
// numbers the layout lacks between them. Their six elements lie in set memory as one array per
// stage: element k's address at vertex primary word 2k and fragment primary word 20 + 2k, its
// range (robust access) at vertex secondary word 12 + k and fragment secondary word 32 + k.
// Writes of 3 and 2 elements and a copy of 3 run across the bindings and reach every element.
TEST_F(LoaderDescriptorUpdateTest, WritesAndCopiesGoOnIntoTheFollowingBindings) {
    for (uint32_t third : {2u, 3u, 5u}) {
        SCOPED_TRACE("third binding " + std::to_string(third));
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, kVF, nullptr},
            {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3, kVF, nullptr},
            {third, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVF, nullptr}};
        if (third == 3) bindings.push_back({2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, kVF, nullptr});
        const VkDescriptorSetLayout layout = Layout(bindings);
        const VkDescriptorSet a = Set(layout), b = Set(layout);
        ASSERT_EQ(reinterpret_cast<const SET_LAYOUT*>(layout)->uTotalSize, 40u);
        const Descriptors d = Distinct(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 6);
        Write(a, 0, 0, 1, d, 0);
        Write(a, 0, 1, 3, d, 1);  // the second of binding 0, the first two of binding 1
        Write(a, 1, 2, 2, d, 4);  // the last of binding 1 and the third binding's
        EXPECT_EQ(DriverLines(), std::vector<std::string>{});

        const uint64_t base = reinterpret_cast<const BUFFER*>(buffer_)->sObject.sVirtAddr.uiAddr;
        const auto expectElement = [&](const std::vector<uint32_t>& words, VkDescriptorSet set, uint32_t k,
                                       uint32_t descriptor) {
            SCOPED_TRACE("element " + std::to_string(k));
            const uint64_t address = base + 256u * descriptor;
            const uint32_t range = 16u + 16u * descriptor;
            for (uint32_t primary : {2 * k, 20 + 2 * k}) {
                EXPECT_EQ(words[primary], static_cast<uint32_t>(address));
                EXPECT_EQ(words[primary + 1], static_cast<uint32_t>(address >> 32));
            }
            EXPECT_EQ(words[12 + k], range);
            EXPECT_EQ(words[32 + k], range);
            const DESCRIPTOR_SET_BUFFER& record = reinterpret_cast<const DESCRIPTOR_SET*>(set)->psBuffers[k];
            EXPECT_EQ(record.ui64Address, address);
            EXPECT_EQ(record.ui64Range, range);
        };
        const std::vector<uint32_t> written = Words(a);
        for (uint32_t k = 0; k < 6; ++k) expectElement(written, a, k, k);

        // Both sides cross: a's elements 1, 2, 3 (bindings 0 and 1) to b's 3, 4, 5 (binding 1 and
        // the third); then a's 4 and 5 (binding 1 and the third) to b's 0 and 1 (binding 0).
        const std::vector<uint32_t> before = Words(b);
        Copy(a, 0, 1, b, 1, 1, 3);
        Copy(a, 1, 2, b, 0, 0, 2);
        EXPECT_EQ(DriverLines(), std::vector<std::string>{});
        const std::vector<uint32_t> copied = Words(b);
        for (uint32_t k : {0u, 1u, 3u, 4u, 5u}) expectElement(copied, b, k, k < 3 ? k + 4 : k - 2);
        for (uint32_t w : {4u, 5u, 24u, 25u, 14u, 34u}) EXPECT_EQ(copied[w], before[w]) << "word " << w;
        ASSERT_NO_FATAL_FAILURE(NewPool());
    }
}

// Every descriptor kind, whatever its size in set memory (a sampler's 4 primary words, a combined
// image sampler's 8 and 8, a buffer's 2 and 1, none for dynamic buffers) and whatever records it
// keeps (buffer addresses and ranges, texel counts): bindings of 2, 0 and 3 elements written and
// copied across are the same, word for word and record for record, as those written one element
// at a time.
TEST_F(LoaderDescriptorUpdateTest, EveryKindGoesOnIntoTheFollowingBindings) {
    for (uint32_t t = VK_DESCRIPTOR_TYPE_SAMPLER; t <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; ++t) {
        const auto type = static_cast<VkDescriptorType>(t);
        SCOPED_TRACE("descriptor type " + std::to_string(t));
        const VkShaderStageFlags stages = type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT
                                              ? VkShaderStageFlags{VK_SHADER_STAGE_FRAGMENT_BIT}
                                              : kVF | VK_SHADER_STAGE_COMPUTE_BIT;
        const VkDescriptorSetLayout layout =
            Layout({{0, type, 2, stages, nullptr}, {1, type, 0, stages, nullptr}, {2, type, 3, stages, nullptr}});
        const VkDescriptorSet single = Set(layout), across = Set(layout), copied = Set(layout);
        const Descriptors d = Distinct(type, 5);
        for (uint32_t k = 0; k < 5; ++k) Write(single, k < 2 ? 0 : 2, k < 2 ? k : k - 2, 1, d, k);
        Write(across, 0, 0, 3, d, 0);
        Write(across, 2, 1, 2, d, 3);
        Copy(across, 0, 1, copied, 0, 1, 4);
        Copy(across, 0, 0, copied, 0, 0, 1);
        EXPECT_EQ(DriverLines(), std::vector<std::string>{});
        const std::vector<uint32_t> words = Words(single);
        EXPECT_EQ(Words(across), words);
        EXPECT_EQ(Words(copied), words);
        EXPECT_EQ(Records(across), Records(single));
        EXPECT_EQ(Records(copied), Records(single));
        ASSERT_NO_FATAL_FAILURE(NewPool());
    }
}

// An update that would go on into a binding of another type, other stage flags or other
// immutable-sampler use, or past the last binding, is refused whole: nothing is written, on either
// side of a copy, and the refusal is logged.
TEST_F(LoaderDescriptorUpdateTest, CrossingIntoADifferentBindingWritesNothing) {
    const VkSampler immutable = Sampler(2.0f);
    const VkShaderStageFlags kF = VK_SHADER_STAGE_FRAGMENT_BIT;
    const VkDescriptorSetLayout layout = Layout({{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, kF, nullptr},
                                                 {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kVF, nullptr},
                                                 {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kVF, nullptr},
                                                 {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kF, nullptr},
                                                 {4, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kF, &immutable},
                                                 {5, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3, kF, nullptr},
                                                 {6, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kF, nullptr}});
    const VkDescriptorSet a = Set(layout), b = Set(layout);
    const Descriptors buffers = Distinct(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4);
    const Descriptors images = Distinct(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2);
    // The source of the copies holds a descriptor in every uniform-buffer element.
    Write(a, 0, 0, 2, buffers, 0);
    Write(a, 1, 0, 1, buffers, 0);
    Write(a, 5, 0, 3, buffers, 0);
    Write(a, 6, 0, 1, buffers, 0);
    ASSERT_EQ(DriverLines(), std::vector<std::string>{});

    struct Case {
        const char* what;
        bool copy;
        uint32_t binding, element, count;
        const Descriptors* d;          // writes
        uint32_t dstBinding, dstElement;  // copies: from a to b
    };
    const Case cases[] = {
        {"into other stage flags", false, 0, 1, 2, &buffers, 0, 0},
        {"from the end of a binding into other stage flags", false, 0, 2, 1, &buffers, 0, 0},
        {"into another type", false, 1, 0, 2, &buffers, 0, 0},
        {"into immutable samplers", false, 3, 0, 2, &images, 0, 0},
        {"past the last binding", false, 6, 0, 2, &buffers, 0, 0},
        {"a copy whose source crosses into other stage flags", true, 0, 0, 3, nullptr, 5, 0},
        {"a copy whose destination crosses into other stage flags", true, 5, 0, 3, nullptr, 0, 0},
        {"a copy past the last source binding", true, 6, 0, 2, nullptr, 5, 0},
        {"a copy past the last destination binding", true, 5, 1, 3, nullptr, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> before = Words(c.copy ? b : a);
        const std::vector<uint64_t> records = Records(c.copy ? b : a);
        if (c.copy) {
            Copy(a, c.binding, c.element, b, c.dstBinding, c.dstElement, c.count);
        } else {
            Write(a, c.binding, c.element, c.count, *c.d, c.d == &images ? 0 : 2);  // unlike what is there
        }
        EXPECT_EQ(Words(c.copy ? b : a), before);
        EXPECT_EQ(Records(c.copy ? b : a), records);
        const std::vector<std::string> reported = DriverLines();
        ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
        EXPECT_NE(reported[0].find("Array elements past the binding"), std::string::npos) << reported[0];
    }
    // Within the same kind the update goes on: binding 5's last element and binding 6's.
    Write(a, 5, 2, 2, buffers, 2);
    Copy(a, 5, 1, b, 5, 2, 2);
    EXPECT_EQ(DriverLines(), std::vector<std::string>{});
}

}  // namespace
