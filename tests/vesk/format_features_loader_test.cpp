// What the device reports for a format is what works: every Vulkan 1.0 format is walked through
// the Khronos loader as an application that trusts vkGetPhysicalDeviceFormatProperties and
// vkGetPhysicalDeviceImageFormatProperties would, and every feature bit reported for it is
// exercised with the smallest work that shows it: sampled and storage images get a view and a
// descriptor (with a linear or cubic sampler where the filter bits say so), colour and depth
// attachments a render pass, framebuffer, pipeline (blending where the blend bit says so) and a
// draw, blits and copies run on the simulated transfer engine and are read back byte for byte,
// texel buffers get a view and a descriptor, vertex buffers a pipeline and a draw. Each format's
// work must leave no error, warning or assert in the driver's log and no refusal of the firmware.
// The image format properties answer for each usage and flag as Vulkan has it and as creation
// does, and every reported image maximum is created. A transfer the engine refuses, a compute or
// geometry stream the firmware refuses, or a reset of the compute context, ends its submission and
// loses the device: every wait returns VK_ERROR_DEVICE_LOST instead of waiting for ever.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include <vulkan/vulkan_format_traits.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "android_test.h"
#include "etc_worked_blocks.h"
#include "loader_fixture.h"
#include "spirv_file.h"
#include "svcbridge_kick.h"
#include "svcbridge_test.h"

namespace {

constexpr VkFormat kLastCoreFormat = VK_FORMAT_ASTC_12x12_SRGB_BLOCK;
// VK_VLT_filter_cubic: the cubic filter and its format feature.
constexpr const char* kCubicExtension = "VK_VLT_filter_cubic";
constexpr VkFilter kFilterCubic = static_cast<VkFilter>(1000015000);
constexpr VkFormatFeatureFlags kFeatureFilterCubic = 0x2000;
constexpr uint64_t kWaitNs = 5000000000ull;
// Images of the walk: 8 x 8 texels (two blocks each way of the 4 x 4 compressed formats).
constexpr uint32_t kSide = 8;

enum class Kind { kFloat, kSigned, kUnsigned, kDepthStencil };

// What Vulkan says of a format (the Khronos format traits), independent of the driver.
struct Traits {
    VkFormat format;
    std::string name;
    Kind kind;
    uint32_t blockBytes;
    uint32_t blockW, blockH;
    bool depth, stencil;
};

Traits TraitsOf(VkFormat format) {
    const auto f = static_cast<vk::Format>(format);
    Traits t{format, vk::to_string(f), Kind::kFloat, vk::blockSize(f), vk::blockExtent(f)[0], vk::blockExtent(f)[1],
             false, false};
    for (uint8_t c = 0; c < vk::componentCount(f); ++c) {
        const std::string component = vk::componentName(f, c);
        t.depth = t.depth || component == "D";
        t.stencil = t.stencil || component == "S";
    }
    const std::string numeric = vk::componentNumericFormat(f, 0);
    if (t.depth || t.stencil) {
        t.kind = Kind::kDepthStencil;
    } else if (numeric == "UINT") {
        t.kind = Kind::kUnsigned;
    } else if (numeric == "SINT") {
        t.kind = Kind::kSigned;
    }
    return t;
}

VkImageAspectFlags AllAspects(const Traits& t) {
    if (t.kind != Kind::kDepthStencil) return VK_IMAGE_ASPECT_COLOR_BIT;
    const VkImageAspectFlags depth = VK_IMAGE_ASPECT_DEPTH_BIT, stencil = VK_IMAGE_ASPECT_STENCIL_BIT;
    return (t.depth ? depth : 0u) | (t.stencil ? stencil : 0u);
}

// One aspect as a buffer holds it: its texel (or block) size, and which of a texel's bytes the
// image keeps (the 8 bits above a 24-bit depth are not the depth's).
struct Aspect {
    VkImageAspectFlagBits bit;
    uint32_t unitBytes;
    uint32_t keptBytes;
};

std::vector<Aspect> AspectsOf(const Traits& t) {
    if (t.kind != Kind::kDepthStencil) return {{VK_IMAGE_ASPECT_COLOR_BIT, t.blockBytes, t.blockBytes}};
    std::vector<Aspect> out;
    if (t.depth) {
        const bool d16 = t.format == VK_FORMAT_D16_UNORM || t.format == VK_FORMAT_D16_UNORM_S8_UINT;
        const bool d24 = t.format == VK_FORMAT_X8_D24_UNORM_PACK32 || t.format == VK_FORMAT_D24_UNORM_S8_UINT;
        out.push_back({VK_IMAGE_ASPECT_DEPTH_BIT, d16 ? 2u : 4u, d16 ? 2u : d24 ? 3u : 4u});
    }
    if (t.stencil) out.push_back({VK_IMAGE_ASPECT_STENCIL_BIT, 1, 1});
    return out;
}

// Bytes of an aspect that Vulkan lets a copy carry unchanged: any bits for colour (copies are raw),
// depth values within [0, 1] for a float depth.
std::vector<uint8_t> Pattern(const Traits& t, const Aspect& a, size_t bytes, uint32_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>((i * 37 + seed * 11) ^ (i >> 3));
    if (a.bit == VK_IMAGE_ASPECT_DEPTH_BIT && t.format == VK_FORMAT_D32_SFLOAT) {
        for (size_t i = 0; i + 4 <= bytes; i += 4) {
            const float d = static_cast<float>((i / 4 + seed) % 97) / 96.0f;
            std::memcpy(&v[i], &d, 4);
        }
    }
    return v;
}

// A format's formats of the same kind whose blits the device offers both ways, for the formats that
// offer only one side.
VkFormat PartnerOf(Kind kind) {
    return kind == Kind::kSigned ? VK_FORMAT_R8G8B8A8_SINT
           : kind == Kind::kUnsigned ? VK_FORMAT_R8G8B8A8_UINT
                                     : VK_FORMAT_R8G8B8A8_UNORM;
}

// What the driver logged since the last clear, without the header line of each message.
std::vector<std::string> Reported() {
    std::vector<std::string> out;
    for (const AndroidLogRecord& r : AndroidLogCaptured()) {
        if (r.text.rfind("<", 0) == 0 && r.text.find(">: [") != std::string::npos) continue;
        out.push_back(r.text);
    }
    return out;
}

const char* TilingName(VkImageTiling tiling) { return tiling == VK_IMAGE_TILING_LINEAR ? "linear" : "optimal"; }

// What a test creates, destroyed in one place once its work is over.
struct Objects {
    VkDevice device = VK_NULL_HANDLE;
    std::vector<VkPipeline> pipelines;
    std::vector<VkFramebuffer> framebuffers;
    std::vector<VkRenderPass> renderPasses;
    std::vector<VkImageView> views;
    std::vector<VkBufferView> bufferViews;
    std::vector<VkImage> images;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;
    void Release() {
        for (VkPipeline p : pipelines) vkDestroyPipeline(device, p, nullptr);
        for (VkFramebuffer f : framebuffers) vkDestroyFramebuffer(device, f, nullptr);
        for (VkRenderPass r : renderPasses) vkDestroyRenderPass(device, r, nullptr);
        for (VkImageView v : views) vkDestroyImageView(device, v, nullptr);
        for (VkBufferView v : bufferViews) vkDestroyBufferView(device, v, nullptr);
        for (VkImage i : images) vkDestroyImage(device, i, nullptr);
        for (VkBuffer b : buffers) vkDestroyBuffer(device, b, nullptr);
        for (VkDeviceMemory m : memories) vkFreeMemory(device, m, nullptr);
        const VkDevice kept = device;
        *this = Objects();
        device = kept;
    }
};

// Descriptor bindings of the walk's one set.
enum Binding : uint32_t {
    kSampled = 0,
    kCombinedNearest,
    kCombinedLinear,
    kCombinedCubic,
    kStorageImage,
    kUniformTexel,
    kStorageTexel,
    kBindingCount
};

class FormatFeatureTest : public LoaderDeviceFixture {
protected:
    std::vector<const char*> Extensions() const override { return {kCubicExtension}; }
    virtual const char* CDMTransferHint() const { return "0"; }  // read back on the transfer queue

    void SetUp() override {
        SvcTestReset();
        SvcTestSetAppHint(nullptr, "EnableCDMTransfer", CDMTransferHint());
        // Errors, warnings and asserts are written: a format's work must write none.
        SvcTestSetAppHint(nullptr, "DebugLevel", "1");
        AndroidLogSetEcho(false);
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        objects_.device = device_;
        ASSERT_NO_FATAL_FAILURE(
            CommandBufferAndFence(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, &pool_, &cmd_, &fence_));
        const char* kinds[3] = {"FLOAT", "SIGNED", "UNSIGNED"};
        for (int k = 0; k < 3; ++k) {
            vert_[k] = Module(ReadSpirvFile((std::string(FEATURES_SPV_DIR) + "/features_" + kinds[k] + ".vert.spv").c_str()));
            frag_[k] = Module(ReadSpirvFile((std::string(FEATURES_SPV_DIR) + "/features_" + kinds[k] + ".frag.spv").c_str()));
        }
        VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 0, nullptr, 0, nullptr};
        ASSERT_EQ(vkCreatePipelineLayout(device_, &linfo, nullptr, &layout_), VK_SUCCESS);
        // The attachment pipelines of a format's two tilings are the same: the second comes from here.
        VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
        ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache_), VK_SUCCESS);
        MakeDescriptorSet();
        for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR, kFilterCubic}) {
            VkSamplerCreateInfo s{};
            s.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            s.magFilter = s.minFilter = filter;
            s.maxLod = 1.0f;
            samplers_.push_back(VK_NULL_HANDLE);
            ASSERT_EQ(vkCreateSampler(device_, &s, nullptr, &samplers_.back()), VK_SUCCESS);
        }
        // Three vertices of four floats each, read as every vertex format.
        BufferWithMemory(64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vertices_, &verticesMemory_);
        // What the loader and the queue's set-up report here is no format's business.
        AndroidLogClear();
    }
    void TearDown() override {
        if (device_) vkDeviceWaitIdle(device_);
        objects_.Release();
        for (VkSampler s : samplers_) vkDestroySampler(device_, s, nullptr);
        if (vertices_) vkDestroyBuffer(device_, vertices_, nullptr);
        if (verticesMemory_) vkFreeMemory(device_, verticesMemory_, nullptr);
        if (setPool_) vkDestroyDescriptorPool(device_, setPool_, nullptr);
        if (setLayout_) vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
        if (cache_) vkDestroyPipelineCache(device_, cache_, nullptr);
        if (layout_) vkDestroyPipelineLayout(device_, layout_, nullptr);
        for (int k = 0; k < 3; ++k) {
            if (vert_[k]) vkDestroyShaderModule(device_, vert_[k], nullptr);
            if (frag_[k]) vkDestroyShaderModule(device_, frag_[k], nullptr);
        }
        if (fence_) vkDestroyFence(device_, fence_, nullptr);
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        LoaderDeviceFixture::TearDown();
        SvcTestClearAppHints();
        AndroidLogSetEcho(true);
        SvcTestReset();
    }

    void MakeDescriptorSet() {
        const VkDescriptorType types[kBindingCount] = {
            VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,        VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
            VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
            VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,        VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
            VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER};
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        std::vector<VkDescriptorPoolSize> sizes;
        for (uint32_t b = 0; b < kBindingCount; ++b) {
            bindings.push_back({b, types[b], 1, VK_SHADER_STAGE_ALL, nullptr});
            sizes.push_back({types[b], 1});
        }
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                              kBindingCount, bindings.data()};
        ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &setLayout_), VK_SUCCESS);
        VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, kBindingCount,
                                         sizes.data()};
        ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &setPool_), VK_SUCCESS);
        VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, setPool_, 1,
                                          &setLayout_};
        ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set_), VK_SUCCESS);
    }

    // Fails the test with what the driver logged or the firmware refused since the last look, and
    // forgets both.
    void ExpectQuiet(const std::string& what) {
        for (const std::string& text : Reported()) ADD_FAILURE() << what << ": logged \"" << text << "\"";
        AndroidLogClear();
        EXPECT_EQ(SvcTestFirmwareFaultCount(), faults_) << what << ": " << ::testing::PrintToString(SvcTestFirmwareFaults());
        faults_ = SvcTestFirmwareFaultCount();
    }

    // The loss is reported once, however many waits meet it.
    static void ExpectLossLoggedOnce(const std::string& start) {
        std::vector<std::string> losses;
        for (const std::string& text : Reported()) {
            if (text.rfind("Device lost", 0) == 0) losses.push_back(text);
        }
        ASSERT_EQ(losses.size(), 1u) << ::testing::PrintToString(Reported());
        EXPECT_EQ(losses[0].rfind(start, 0), 0u) << losses[0];
        AndroidLogClear();
    }

    // Ends the recording and submits it with the fence. With `spoilt` ("QLXKickCDM" or
    // "QLXKickTA") the firmware is held while the submission's one kick of that call is sent, and
    // the first word of the kick's control stream becomes one that no data master knows before
    // the firmware runs it, as a fault of the stream in memory would.
    void SubmitToLose(const char* spoilt = nullptr) {
        ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        ASSERT_EQ(vkResetFences(device_, 1, &fence_), VK_SUCCESS);
        SvcTestClearCalls();
        if (spoilt) SvcTestFirmwareSetManual(true);
        const VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        const VkResult submitted = vkQueueSubmit(queue_, 1, &info, fence_);
        uint32_t* first = nullptr;
        if (spoilt) {
            const std::vector<SvcCall> kicks = SvcTestCallsOf(spoilt);
            if (kicks.size() == 1 && !kicks[0].records.empty()) {
                const std::vector<uint8_t>& record = kicks[0].records[0];
                uint64_t stream = 0;
                if (std::string(spoilt) == "QLXKickTA" && record.size() == sizeof(TA_KICK_DATA)) {
                    std::memcpy(&stream, record.data() + offsetof(TA_KICK_DATA, ui64VDMControlStreamAddr), 8);
                } else if (record.size() == sizeof(CDM_KICK_DATA)) {
                    std::memcpy(&stream, record.data() + offsetof(CDM_KICK_DATA, ui64CDMControlStreamAddr), 8);
                }
                first = static_cast<uint32_t*>(SvcTestDevAddrToHost(stream));
            }
            if (first) *first = 0xE0000000u;
            SvcTestFirmwareSetManual(false);
        }
        ASSERT_EQ(submitted, VK_SUCCESS);
        if (spoilt) {
            ASSERT_NE(first, nullptr) << "one " << spoilt << " with a stream";
        }
    }
    // Every wait on the device that the submission lost returns VK_ERROR_DEVICE_LOST in good time
    // (the fence's work is over), nothing more is sent to it, and the loss is logged once,
    // beginning with `start`.
    void ExpectEveryWaitLost(const std::string& start) {
        EXPECT_EQ(vkWaitForFences(device_, 1, &fence_, VK_TRUE, kWaitNs), VK_ERROR_DEVICE_LOST);
        EXPECT_EQ(vkGetFenceStatus(device_, fence_), VK_ERROR_DEVICE_LOST);
        EXPECT_EQ(vkQueueWaitIdle(queue_), VK_ERROR_DEVICE_LOST);
        EXPECT_EQ(vkDeviceWaitIdle(device_), VK_ERROR_DEVICE_LOST);
        const auto Kicks = [] {
            size_t n = 0;
            for (const char* call : {"QLXKickTA", "QLXKickCDM", "QLXQueueTransfer", "QLXKickSyncTransfer"}) {
                n += SvcTestCallsOf(call).size();
            }
            return n;
        };
        const size_t kicks = Kicks();
        const VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        EXPECT_EQ(vkQueueSubmit(queue_, 1, &info, fence_), VK_ERROR_DEVICE_LOST);
        EXPECT_EQ(Kicks(), kicks) << "nothing is sent to a lost device";
        ExpectLossLoggedOnce(start);
    }

    // A host-visible buffer of `bytes` bytes holding `data` (or filled with 0xEE); its mapping.
    std::pair<VkBuffer, uint8_t*> NewBuffer(size_t bytes, VkBufferUsageFlags usage,
                                            const std::vector<uint8_t>* data = nullptr) {
        VkBuffer b = VK_NULL_HANDLE;
        VkDeviceMemory m = VK_NULL_HANDLE;
        BufferWithMemory(bytes, usage | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, &b, &m);
        if (b) objects_.buffers.push_back(b);
        if (m) objects_.memories.push_back(m);
        void* p = nullptr;
        EXPECT_EQ(vkMapMemory(device_, m, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        if (data) {
            std::memcpy(p, data->data(), data->size());
        } else {
            std::memset(p, 0xEE, bytes);
        }
        return {b, static_cast<uint8_t*>(p)};
    }
    VkImage NewImage(VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage, VkExtent3D extent = {kSide, kSide, 1},
                     VkImageType type = VK_IMAGE_TYPE_2D) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, type, format, extent, 1, 1,
                               VK_SAMPLE_COUNT_1_BIT, tiling, usage, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr,
                               VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage i = VK_NULL_HANDLE;
        VkDeviceMemory m = VK_NULL_HANDLE;
        ImageWithMemory(info, &i, &m);
        if (i) objects_.images.push_back(i);
        if (m) objects_.memories.push_back(m);
        return i;
    }
    VkImageView NewView(VkImage image, VkFormat format, VkImageAspectFlags aspects) {
        VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D,
                                   format, {}, {aspects, 0, 1, 0, 1}};
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImageView(device_, &info, nullptr, &v), VK_SUCCESS);
        if (v) objects_.views.push_back(v);
        return v;
    }

    void Begin() {
        EXPECT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
        EXPECT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    }
    // Ends the recording, submits it and waits for it; true when every step succeeded.
    bool Submit() {
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        const VkResult results[4] = {vkEndCommandBuffer(cmd_), vkResetFences(device_, 1, &fence_),
                                     vkQueueSubmit(queue_, 1, &info, fence_),
                                     vkWaitForFences(device_, 1, &fence_, VK_TRUE, kWaitNs)};
        for (const VkResult r : results) EXPECT_EQ(r, VK_SUCCESS);
        return std::all_of(std::begin(results), std::end(results), [](VkResult r) { return r == VK_SUCCESS; });
    }
    // Counts a feature bit as exercised for the current format.
    void Exercised(VkFormatFeatureFlags bits) {
        for (uint32_t b = 0; b < kFeatureBits; ++b) exercised_[b] += (bits >> b) & 1;
    }

    size_t AspectBytes(const Traits& t, const Aspect& a) const {
        return size_t(kSide / t.blockW) * (kSide / t.blockH) * a.unitBytes;
    }
    VkBufferImageCopy Region(const Aspect& a) const {
        return {0, 0, 0, {static_cast<VkImageAspectFlags>(a.bit), 0, 0, 1}, {0, 0, 0}, {kSide, kSide, 1}};
    }
    // Records the upload of each aspect's bytes into the image.
    void RecordUpload(VkImage image, const Traits& t, const std::vector<std::vector<uint8_t>>& data) {
        const std::vector<Aspect> aspects = AspectsOf(t);
        for (size_t i = 0; i < aspects.size(); ++i) {
            const VkBuffer in = NewBuffer(data[i].size(), 0, &data[i]).first;
            const VkBufferImageCopy region = Region(aspects[i]);
            vkCmdCopyBufferToImage(cmd_, in, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        }
    }
    // Records the read-back of each aspect; the mappings the bytes arrive in.
    std::vector<uint8_t*> RecordReadBack(VkImage image, const Traits& t) {
        std::vector<uint8_t*> out;
        for (const Aspect& a : AspectsOf(t)) {
            const auto buffer = NewBuffer(AspectBytes(t, a), 0);
            const VkBufferImageCopy region = Region(a);
            vkCmdCopyImageToBuffer(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.first, 1, &region);
            out.push_back(buffer.second);
        }
        return out;
    }
    // Compares what was read back with the expected bytes, the bytes of each texel the image keeps.
    void ExpectBytes(const Traits& t, const std::vector<uint8_t*>& got, const std::vector<std::vector<uint8_t>>& want,
                     const std::string& what) {
        const std::vector<Aspect> aspects = AspectsOf(t);
        for (size_t i = 0; i < aspects.size(); ++i) {
            const Aspect& a = aspects[i];
            size_t wrong = 0, first = 0;
            for (size_t b = 0; b < want[i].size(); ++b) {
                if (b % a.unitBytes >= a.keptBytes || got[i][b] == want[i][b]) continue;
                if (wrong++ == 0) first = b;
            }
            EXPECT_EQ(wrong, 0u) << what << ", aspect " << a.bit << ": first wrong byte " << first << " of "
                                 << want[i].size();
        }
    }
    // Each aspect's bytes mirrored left to right, unit by unit.
    std::vector<std::vector<uint8_t>> Mirrored(const Traits& t, const std::vector<std::vector<uint8_t>>& data) const {
        std::vector<std::vector<uint8_t>> out = data;
        const std::vector<Aspect> aspects = AspectsOf(t);
        const uint32_t row = kSide / t.blockW, rows = kSide / t.blockH;
        for (size_t i = 0; i < aspects.size(); ++i) {
            const uint32_t u = aspects[i].unitBytes;
            for (uint32_t y = 0; y < rows; ++y) {
                for (uint32_t x = 0; x < row; ++x) {
                    std::memcpy(&out[i][(y * row + x) * u], &data[i][(y * row + row - 1 - x) * u], u);
                }
            }
        }
        return out;
    }

    void WriteImageDescriptor(Binding binding, VkImageView view, VkSampler sampler, VkImageLayout layout) {
        static const VkDescriptorType types[kBindingCount] = {
            VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,        VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
            VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
            VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,        VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
            VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER};
        const VkDescriptorImageInfo image{sampler, view, layout};
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set_, binding, 0, 1, types[binding],
                               &image, nullptr, nullptr};
        vkUpdateDescriptorSets(device_, 1, &w, 0, nullptr);
    }
    void WriteTexelDescriptor(Binding binding, VkBufferView view) {
        const VkDescriptorType type =
            binding == kUniformTexel ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set_, binding, 0, 1, type, nullptr,
                               nullptr, &view};
        vkUpdateDescriptorSets(device_, 1, &w, 0, nullptr);
    }

    // A render pass of one attachment, colour or depth/stencil, cleared and stored.
    VkRenderPass RenderPass(VkFormat format, bool depth) {
        const VkImageLayout layout =
            depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        const VkAttachmentDescription attachment{0, format, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                 VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                 VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED, layout};
        const VkAttachmentReference ref{0, layout};
        const VkSubpassDescription subpass{0,       VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, depth ? 0u : 1u,
                                           depth ? nullptr : &ref, nullptr, depth ? &ref : nullptr, 0, nullptr};
        VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &attachment, 1, &subpass,
                                    0, nullptr};
        VkRenderPass rp = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateRenderPass(device_, &info, nullptr, &rp), VK_SUCCESS);
        if (rp) objects_.renderPasses.push_back(rp);
        return rp;
    }
    VkFramebuffer Framebuffer(VkRenderPass rp, VkImageView view) {
        VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, rp, 1, &view, kSide, kSide, 1};
        VkFramebuffer fb = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &fb), VK_SUCCESS);
        if (fb) objects_.framebuffers.push_back(fb);
        return fb;
    }
    // A triangle pipeline reading one attribute in `attribute` with the vertex shader of its kind;
    // with a colour attachment the fragment shader of the attachment's kind (blending when asked),
    // with a depth attachment no fragment stage and a depth and stencil test.
    VkPipeline Pipeline(VkRenderPass rp, VkFormat attribute, Kind attributeKind, Kind outputKind, bool blend, bool depth) {
        const VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription attr{0, 0, attribute, 0};
        const VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr,
                                                      0, 1, &binding, 1, &attr};
        const VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
                                                        nullptr, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE};
        const VkViewport viewport{0, 0, float(kSide), float(kSide), 0, 1};
        const VkRect2D scissor{{0, 0}, {kSide, kSide}};
        const VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                                   &viewport, 1, &scissor};
        VkPipelineRasterizationStateCreateInfo rs{};
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.cullMode = VK_CULL_MODE_NONE;
        rs.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo ms{};
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineDepthStencilStateCreateInfo ds{};
        ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        ds.depthTestEnable = ds.depthWriteEnable = VK_TRUE;
        ds.depthCompareOp = VK_COMPARE_OP_LESS;
        ds.stencilTestEnable = VK_TRUE;
        ds.front = ds.back = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS,
                              0xFF, 0xFF, 1};
        ds.maxDepthBounds = 1.0f;
        VkPipelineColorBlendAttachmentState attachment{};
        attachment.colorWriteMask = 0xF;
        if (blend) {
            attachment.blendEnable = VK_TRUE;
            attachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
            attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            attachment.colorBlendOp = VK_BLEND_OP_ADD;
            attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
            attachment.alphaBlendOp = VK_BLEND_OP_ADD;
        }
        const VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
                                                     nullptr,
                                                     0,
                                                     VK_FALSE,
                                                     VK_LOGIC_OP_COPY,
                                                     1,
                                                     &attachment,
                                                     {0, 0, 0, 0}};
        const VkPipelineShaderStageCreateInfo stages[2] = {
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
             vert_[static_cast<int>(attributeKind)], "main", nullptr},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
             frag_[static_cast<int>(outputKind)], "main", nullptr}};
        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = depth ? 1 : 2;
        info.pStages = stages;
        info.pVertexInputState = &vi;
        info.pInputAssemblyState = &ia;
        info.pViewportState = &vp;
        info.pRasterizationState = &rs;
        info.pMultisampleState = &ms;
        info.pDepthStencilState = depth ? &ds : nullptr;
        info.pColorBlendState = depth ? nullptr : &cb;
        info.layout = layout_;
        info.renderPass = rp;
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateGraphicsPipelines(device_, cache_, 1, &info, nullptr, &p), VK_SUCCESS);
        if (p) objects_.pipelines.push_back(p);
        return p;
    }
    // One pass over the attachment's view with a triangle drawn by the pipeline; true when it ran.
    bool Draw(VkRenderPass rp, VkImageView view, VkPipeline pipeline, bool depth, Kind kind) {
        return RecordDraw(rp, view, pipeline, depth, kind) && Submit();
    }
    // Records that pass; false when its framebuffer or pipeline is missing.
    bool RecordDraw(VkRenderPass rp, VkImageView view, VkPipeline pipeline, bool depth, Kind kind) {
        const VkFramebuffer fb = Framebuffer(rp, view);
        if (!fb || !pipeline) return false;
        VkClearValue clear{};
        if (depth) {
            clear.depthStencil = {0.5f, 7};
        } else if (kind == Kind::kFloat) {
            clear.color = {{0.5f, 0.25f, 0.0f, 1.0f}};
        } else {
            clear.color.uint32[0] = 5;
        }
        Begin();
        const VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, rp, fb,
                                          {{0, 0}, {kSide, kSide}}, 1, &clear};
        vkCmdBeginRenderPass(cmd_, &begin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cmd_, 0, 1, &vertices_, &offset);
        vkCmdDraw(cmd_, 3, 1, 0, 0);
        vkCmdEndRenderPass(cmd_);
        return true;
    }

    // The image features of one tiling.
    void ExerciseImage(const Traits& t, VkImageTiling tiling, VkFormatFeatureFlags features);
    // Copies into and out of the image and between images, and the blits the features offer.
    void ExerciseTransfers(const Traits& t, VkImageTiling tiling, VkFormatFeatureFlags features, VkImage image);
    void ExerciseBuffer(const Traits& t, VkFormatFeatureFlags features);

    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    VkShaderModule vert_[3] = {};
    VkShaderModule frag_[3] = {};
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkPipelineCache cache_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool setPool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    std::vector<VkSampler> samplers_;
    VkBuffer vertices_ = VK_NULL_HANDLE;
    VkDeviceMemory verticesMemory_ = VK_NULL_HANDLE;
    Objects objects_;
    uint64_t faults_ = SvcTestFirmwareFaultCount();
    // Per feature bit, the formats (and tilings) it was reported for and exercised in.
    static constexpr uint32_t kFeatureBits = 14;
    uint32_t reported_[kFeatureBits] = {};
    uint32_t exercised_[kFeatureBits] = {};
};

void FormatFeatureTest::ExerciseImage(const Traits& t, VkImageTiling tiling, VkFormatFeatureFlags features) {
    const std::string what = t.name + ", " + TilingName(tiling);
    SCOPED_TRACE(what);
    const bool colour = features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
    const bool depth = features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (colour) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (depth) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    VkImageFormatProperties props{};
    ASSERT_EQ(vkGetPhysicalDeviceImageFormatProperties(gpu_, t.format, VK_IMAGE_TYPE_2D, tiling, usage, 0, &props),
              VK_SUCCESS);
    const VkImage image = NewImage(t.format, tiling, usage);
    ASSERT_NE(image, VK_NULL_HANDLE);
    ExerciseTransfers(t, tiling, features, image);

    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) {
        // A depth/stencil image is sampled through one aspect: the depth, or the stencil alone.
        const VkImageAspectFlags aspect = t.kind != Kind::kDepthStencil ? VK_IMAGE_ASPECT_COLOR_BIT
                                          : t.depth                     ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                        : VK_IMAGE_ASPECT_STENCIL_BIT;
        const VkImageView view = NewView(image, t.format, aspect);
        if (view) {
            WriteImageDescriptor(kSampled, view, VK_NULL_HANDLE, readOnly);
            WriteImageDescriptor(kCombinedNearest, view, samplers_[0], readOnly);
            if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) {
                WriteImageDescriptor(kCombinedLinear, view, samplers_[1], readOnly);
            }
            if (features & kFeatureFilterCubic) WriteImageDescriptor(kCombinedCubic, view, samplers_[2], readOnly);
            Exercised(features & (VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | kFeatureFilterCubic));
            // A linear filter is also a linear blit where the format is blitted both ways.
            const VkFormatFeatureFlags blits = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
            if ((features & blits) != blits) Exercised(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
        }
    }
    if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) {
        // Atomics are a shader's business: a storage image is what the atomic bit needs of the device.
        const VkImageView view = NewView(image, t.format, VK_IMAGE_ASPECT_COLOR_BIT);
        if (view) {
            WriteImageDescriptor(kStorageImage, view, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL);
            Exercised(features & (VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT));
        }
    }
    if (colour) {
        const VkRenderPass rp = RenderPass(t.format, false);
        const bool blend = features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
        const VkPipeline pipeline = Pipeline(rp, VK_FORMAT_R32G32B32A32_SFLOAT, Kind::kFloat, t.kind, blend, false);
        if (Draw(rp, NewView(image, t.format, VK_IMAGE_ASPECT_COLOR_BIT), pipeline, false, t.kind)) {
            Exercised(features & (VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT));
        }
    }
    if (depth) {
        const VkRenderPass rp = RenderPass(t.format, true);
        const VkPipeline pipeline = Pipeline(rp, VK_FORMAT_R32G32B32A32_SFLOAT, Kind::kFloat, Kind::kFloat, false, true);
        if (Draw(rp, NewView(image, t.format, AllAspects(t)), pipeline, true, t.kind)) {
            Exercised(VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
        }
    }
    ExpectQuiet(what);
}

void FormatFeatureTest::ExerciseTransfers(const Traits& t, VkImageTiling tiling, VkFormatFeatureFlags features,
                                          VkImage image) {
    const std::vector<Aspect> aspects = AspectsOf(t);
    std::vector<std::vector<uint8_t>> data;
    for (const Aspect& a : aspects) data.push_back(Pattern(t, a, AspectBytes(t, a), t.format));
    const VkImageSubresourceLayers all{AllAspects(t), 0, 0, 1};
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

    // Up and back, and into a second image by a copy.
    const VkImage copy = NewImage(t.format, tiling, usage);
    Begin();
    RecordUpload(image, t, data);
    TransferBarrier(cmd_);
    const VkImageCopy region{all, {0, 0, 0}, all, {0, 0, 0}, {kSide, kSide, 1}};
    vkCmdCopyImage(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, copy, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &region);
    TransferBarrier(cmd_);
    const std::vector<uint8_t*> back = RecordReadBack(image, t);
    const std::vector<uint8_t*> copied = RecordReadBack(copy, t);
    if (Submit()) {
        ExpectBytes(t, back, data, "uploaded");
        ExpectBytes(t, copied, data, "copied");
    }

    const bool src = features & VK_FORMAT_FEATURE_BLIT_SRC_BIT;
    const bool dst = features & VK_FORMAT_FEATURE_BLIT_DST_BIT;
    const int32_t side = static_cast<int32_t>(kSide);
    if (src && dst) {
        // Mirrored left to right, each texel as it is; with a linear filter where the format offers it.
        const VkImage mirror = NewImage(t.format, tiling, usage);
        const VkImage filtered = NewImage(t.format, tiling, usage);
        Begin();
        const VkImageBlit flip{all, {{0, 0, 0}, {side, side, 1}}, all, {{side, 0, 0}, {0, side, 1}}};
        vkCmdBlitImage(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, mirror, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       1, &flip, VK_FILTER_NEAREST);
        if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) {
            const VkImageBlit half{all, {{0, 0, 0}, {side, side, 1}}, all, {{0, 0, 0}, {side / 2, side / 2, 1}}};
            vkCmdBlitImage(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, filtered,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &half, VK_FILTER_LINEAR);
        }
        TransferBarrier(cmd_);
        const std::vector<uint8_t*> mirrored = RecordReadBack(mirror, t);
        if (Submit()) {
            ExpectBytes(t, mirrored, Mirrored(t, data), "blitted");
            Exercised(features & (VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT));
            if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) {
                Exercised(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
            }
        }
    } else if (src || dst) {
        // A blit offered one way only is made with the format of the same kind offered both ways. A
        // compressed source holds blocks worked out by hand, and its blit is read back against
        // their decoded texels, each rounded to the partner's 8 bits.
        const bool decoded = src && t.blockW > 1;
        const etc_worked::EtcSource worked = decoded ? etc_worked::EtcSourceOf(t.format) : etc_worked::EtcSource{};
        const Traits partnerTraits = TraitsOf(PartnerOf(t.kind));
        const VkImage partner = NewImage(PartnerOf(t.kind), tiling, usage);
        Begin();
        if (decoded) {
            RecordUpload(image, t, {worked.blocks});
            TransferBarrier(cmd_);
        }
        const VkImageSubresourceLayers colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        const VkImageBlit blit{src ? all : colour, {{0, 0, 0}, {side, side, 1}}, src ? colour : all,
                               {{0, 0, 0}, {side, side, 1}}};
        vkCmdBlitImage(cmd_, src ? image : partner, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, src ? partner : image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
        std::vector<uint8_t*> blitted;
        if (decoded) {
            TransferBarrier(cmd_);
            blitted = RecordReadBack(partner, partnerTraits);
        }
        if (Submit()) {
            if (decoded) {
                std::vector<uint8_t> want(kSide * kSide * 4);
                for (size_t i = 0; i < want.size(); ++i) {
                    double v = worked.texels[i / 4][i % 4];
                    if (worked.srgb && i % 4 < 3) v = etc_worked::SrgbToLinear(v);
                    want[i] = static_cast<uint8_t>(std::nearbyint(std::clamp(v, 0.0, 1.0) * 255));
                }
                ExpectBytes(partnerTraits, blitted, {want}, "decoded");
            }
            Exercised(features & (VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT));
        }
    }
}

void FormatFeatureTest::ExerciseBuffer(const Traits& t, VkFormatFeatureFlags features) {
    const std::string what = t.name + ", buffer";
    SCOPED_TRACE(what);
    const VkFormatFeatureFlags texel = VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT | VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT;
    if (features & texel) {
        VkBufferUsageFlags usage = 0;
        if (features & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT) usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        if (features & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
        const VkBuffer buffer = NewBuffer(256, usage).first;
        VkBufferViewCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer, t.format, 0, 256};
        VkBufferView view = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateBufferView(device_, &info, nullptr, &view), VK_SUCCESS);
        if (view) {
            objects_.bufferViews.push_back(view);
            // Atomics are a shader's business: a storage texel buffer is what the atomic bit needs.
            if (features & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT) WriteTexelDescriptor(kUniformTexel, view);
            if (features & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) WriteTexelDescriptor(kStorageTexel, view);
            Exercised(features & (texel | VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_ATOMIC_BIT));
        }
    }
    if (features & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) {
        // The shader reads the attribute as its kind: floats for normalised, scaled and float formats.
        const VkRenderPass rp = RenderPass(VK_FORMAT_R8G8B8A8_UNORM, false);
        const VkPipeline pipeline = Pipeline(rp, t.format, t.kind, Kind::kFloat, false, false);
        const VkImage target = NewImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL,
                                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        if (Draw(rp, NewView(target, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT), pipeline, false,
                 Kind::kFloat)) {
            Exercised(VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT);
        }
    }
    ExpectQuiet(what);
}

TEST_F(FormatFeatureTest, EveryReportedFeatureOfEveryFormatWorks) {
    uint32_t formats = 0;
    const auto report = [this](VkFormatFeatureFlags bits) {
        // A filter bit says how a sampled image filters: without the sampled bit it offers nothing.
        if (!(bits & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) {
            bits &= ~(VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT | kFeatureFilterCubic);
        }
        for (uint32_t b = 0; b < kFeatureBits; ++b) reported_[b] += (bits >> b) & 1;
    };
    for (uint32_t f = VK_FORMAT_R4G4_UNORM_PACK8; f <= kLastCoreFormat; ++f) {
        const Traits t = TraitsOf(static_cast<VkFormat>(f));
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(gpu_, t.format, &props);
        // Formats the device does not know report nothing, and that is all they ask for.
        AndroidLogClear();
        for (VkImageTiling tiling : {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL}) {
            const VkFormatFeatureFlags features =
                tiling == VK_IMAGE_TILING_LINEAR ? props.linearTilingFeatures : props.optimalTilingFeatures;
            report(features);
            if (features) ExerciseImage(t, tiling, features);
            objects_.Release();
        }
        report(props.bufferFeatures);
        if (props.bufferFeatures) ExerciseBuffer(t, props.bufferFeatures);
        objects_.Release();
        formats += (props.linearTilingFeatures | props.optimalTilingFeatures | props.bufferFeatures) != 0;
    }
    EXPECT_GT(formats, 100u);
    // Every bit, where it was reported, was exercised to its end; and the device reports each bit for
    // some format, so that none goes untried.
    for (uint32_t b = 0; b < kFeatureBits; ++b) {
        EXPECT_GT(reported_[b], 0u) << "feature bit " << b;
        EXPECT_EQ(exercised_[b], reported_[b]) << "feature bit " << b;
    }
}

// A block-compressed format is no blit destination (the transfer engine writes none of them), and
// a blit source in both tilings exactly where the engine decodes its blocks: the ETC2 and EAC
// formats.
TEST_F(FormatFeatureTest, CompressedFormatsAreBlitSourcesOnlyWhereTheEngineDecodesThem) {
    uint32_t sources = 0;
    for (uint32_t f = VK_FORMAT_R4G4_UNORM_PACK8; f <= kLastCoreFormat; ++f) {
        if (!vk::isCompressed(static_cast<vk::Format>(f))) continue;
        const Traits t = TraitsOf(VkFormat(f));
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(gpu_, static_cast<VkFormat>(f), &props);
        const bool decoded = f >= VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK && f <= VK_FORMAT_EAC_R11G11_SNORM_BLOCK;
        const VkFormatFeatureFlags src = decoded ? VK_FORMAT_FEATURE_BLIT_SRC_BIT : 0;
        const VkFormatFeatureFlags blit = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
        EXPECT_EQ(props.linearTilingFeatures & blit, src) << t.name;
        EXPECT_EQ(props.optimalTilingFeatures & blit, src) << t.name;
        sources += decoded;
    }
    EXPECT_EQ(sources, 10u);
    AndroidLogClear();
}

// What Vulkan 1.0 asks of a format's features for a usage: any one of these (none for transfers).
VkFormatFeatureFlags FeaturesFor(VkImageUsageFlagBits usage) {
    const VkFormatFeatureFlags attachment =
        VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    switch (usage) {
        case VK_IMAGE_USAGE_SAMPLED_BIT: return VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
        case VK_IMAGE_USAGE_STORAGE_BIT: return VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
        case VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT: return VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
        case VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT: return VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
        case VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT:
        case VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT: return attachment;
        default: return 0;
    }
}

// The sample counts Vulkan asks an image of a usage to offer where it offers more than one: the
// limits that usage names for the format's kind.
VkSampleCountFlags SampleCountsFor(const VkPhysicalDeviceLimits& l, const Traits& t, VkImageUsageFlagBits usage) {
    const VkSampleCountFlags depth = t.depth ? 0u : ~0u, stencil = t.stencil ? 0u : ~0u;
    const bool integer = t.kind == Kind::kSigned || t.kind == Kind::kUnsigned;
    switch (usage) {
        case VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT: return l.framebufferColorSampleCounts;
        case VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT:
            return (depth | l.framebufferDepthSampleCounts) & (stencil | l.framebufferStencilSampleCounts);
        case VK_IMAGE_USAGE_SAMPLED_BIT:
            if (t.kind != Kind::kDepthStencil) {
                return integer ? l.sampledImageIntegerSampleCounts : l.sampledImageColorSampleCounts;
            }
            return (depth | l.sampledImageDepthSampleCounts) & (stencil | l.sampledImageStencilSampleCounts);
        case VK_IMAGE_USAGE_STORAGE_BIT: return l.storageImageSampleCounts;
        default: return VK_SAMPLE_COUNT_1_BIT;
    }
}

// The image format properties of every format, tiling, type, single usage bit and creation flag,
// held against Vulkan and against vkCreateImage. Images are created and destroyed without memory.
class ImageFormatPropertiesTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        SvcTestReset();
        SvcTestSetAppHint(nullptr, "DebugLevel", "1");  // errors, warnings and asserts are written
        AndroidLogSetEcho(false);
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        vkGetPhysicalDeviceProperties(gpu_, &properties_);
        vkGetPhysicalDeviceFeatures(gpu_, &features_);
        sparseOffered_ = features_.sparseBinding || features_.sparseResidencyImage2D ||
                         features_.sparseResidencyImage3D || features_.sparseResidencyAliased;
        AndroidLogClear();
    }
    void TearDown() override {
        LoaderDeviceFixture::TearDown();
        SvcTestClearAppHints();
        AndroidLogSetEcho(true);
        SvcTestReset();
    }

    // One query and what it promises. `transferSupported` is the answer for transfers alone with
    // the same type, tiling and flags.
    void Check(const Traits& t, const VkFormatProperties& fp, VkImageTiling tiling, VkImageType type,
               VkImageCreateFlags flags, VkImageUsageFlagBits usage, bool transferSupported, VkResult* result);
    // Creates (and destroys) an image of the query's parameters; refused ones must say why, made
    // ones log nothing. Those past the reported resource size are not tried, for Vulkan promises
    // nothing of them.
    void Make(VkExtent3D extent, uint32_t levels, uint32_t layers, VkSampleCountFlagBits samples, VkResult expected,
              const char* how);

    VkPhysicalDeviceProperties properties_{};
    VkPhysicalDeviceFeatures features_{};
    bool sparseOffered_ = false;
    // The query being checked.
    struct Query {
        Traits t;
        VkImageTiling tiling;
        VkImageType type;
        VkImageCreateFlags flags;
        VkImageUsageFlagBits usage;
        VkImageFormatProperties props;
    } q_{};
    uint32_t created_ = 0, refused_ = 0, cubes_ = 0, multisampled_ = 0;
    std::set<VkImageUsageFlags> usagesCreated_;
    std::set<std::tuple<uint32_t, uint32_t, VkImageTiling, uint32_t, uint32_t, uint32_t, std::string>> large_;
};

void ImageFormatPropertiesTest::Make(VkExtent3D extent, uint32_t levels, uint32_t layers,
                                     VkSampleCountFlagBits samples, VkResult expected, const char* how) {
    const Traits& t = q_.t;
    const bool cube = q_.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // At least one block; a cube's faces are square and it has six.
    extent.width = std::max(extent.width, t.blockW);
    extent.height = q_.type == VK_IMAGE_TYPE_1D ? 1 : std::max(extent.height, t.blockH);
    if (cube) extent.width = extent.height = std::max(extent.width, extent.height);
    if (cube) layers = std::max(layers, 6u);
    // Levels take at most as much again as the first; layers a page at least each.
    const uint64_t layerBytes = uint64_t(extent.width) * extent.height * extent.depth * samples * t.blockBytes /
                                t.blockW / t.blockH * (levels > 1 ? 2 : 1);
    const uint64_t bytes = (layers > 1 ? std::max<uint64_t>(layerBytes, 4096) : layerBytes) * layers;
    if (expected == VK_SUCCESS && bytes > q_.props.maxResourceSize) return;
    // A large image's layout depends on the size of its texels (or blocks), not on their format:
    // one format of each size makes it, for each usage, type and flags (the services make a page
    // table for each); past 64 MiB once (they never reuse an address).
    const bool huge = bytes > (64ull << 20);
    if (bytes > (1ull << 20) &&
        !large_.insert({t.blockBytes, t.blockW, q_.tiling, huge ? 0u : uint32_t(q_.type),
                        huge ? q_.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : q_.flags, huge ? 0u : uint32_t(q_.usage),
                        how})
             .second) {
        return;
    }
    const VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, q_.flags, q_.type, t.format, extent,
                                 levels, layers, samples, q_.tiling, static_cast<VkImageUsageFlags>(q_.usage),
                                 VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image = VK_NULL_HANDLE;
    AndroidLogClear();
    EXPECT_EQ(vkCreateImage(device_, &info, nullptr, &image), expected)
        << how << " " << extent.width << " x " << extent.height << " x " << extent.depth << ", " << levels
        << " levels, " << layers << " layers, " << samples << " samples";
    if (image) vkDestroyImage(device_, image, nullptr);
    EXPECT_EQ(Reported().empty(), expected == VK_SUCCESS) << how << ": " << ::testing::PrintToString(Reported());
    AndroidLogClear();
    if (expected != VK_SUCCESS) {
        ++refused_;
        return;
    }
    ++created_;
    usagesCreated_.insert(q_.usage);
    cubes_ += cube;
    multisampled_ += samples > 1;
}

void ImageFormatPropertiesTest::Check(const Traits& t, const VkFormatProperties& fp, VkImageTiling tiling,
                                      VkImageType type, VkImageCreateFlags flags, VkImageUsageFlagBits usage,
                                      bool transferSupported, VkResult* result) {
    std::ostringstream what;
    what << t.name << " " << TilingName(tiling) << " type " << type << " flags 0x" << std::hex << flags << " usage 0x"
         << usage;
    SCOPED_TRACE(what.str());
    q_ = Query{t, tiling, type, flags, usage, {}};
    VkImageFormatProperties& p = q_.props;
    std::memset(&p, 0xAB, sizeof p);
    const VkResult r = *result = vkGetPhysicalDeviceImageFormatProperties(gpu_, t.format, type, tiling, usage, flags, &p);
    // A format the device does not know is reported so; an answer about one it knows is no fault.
    if (fp.linearTilingFeatures | fp.optimalTilingFeatures | fp.bufferFeatures) {
        EXPECT_TRUE(Reported().empty()) << ::testing::PrintToString(Reported());
    }
    AndroidLogClear();

    const bool cube = flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    const VkImageCreateFlags sparse =
        VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT | VK_IMAGE_CREATE_SPARSE_ALIASED_BIT;
    const bool flagsAllowed = (sparseOffered_ || !(flags & sparse)) && (!cube || type == VK_IMAGE_TYPE_2D);
    const VkFormatFeatureFlags features = tiling == VK_IMAGE_TILING_LINEAR ? fp.linearTilingFeatures : fp.optimalTilingFeatures;
    const VkFormatFeatureFlags needs = FeaturesFor(usage);
    const bool vulkanAllows = features != 0 && (!needs || (features & needs)) && flagsAllowed;
    // What the features offer is not refused where the image itself is offered.
    if (vulkanAllows && transferSupported) {
        EXPECT_EQ(r, VK_SUCCESS);
    }
    const VkSampleCountFlagBits one = VK_SAMPLE_COUNT_1_BIT;
    if (r != VK_SUCCESS) {
        EXPECT_EQ(r, VK_ERROR_FORMAT_NOT_SUPPORTED);
        EXPECT_EQ(p.maxExtent.width | p.maxExtent.height | p.maxExtent.depth | p.maxMipLevels | p.maxArrayLayers |
                      p.sampleCounts,
                  0u);
        EXPECT_EQ(p.maxResourceSize, 0u);
        p.maxResourceSize = ~0ull;
        Make({1, 1, 1}, 1, 1, one, VK_ERROR_OUT_OF_DEVICE_MEMORY, "not supported");
        return;
    }
    EXPECT_TRUE(vulkanAllows) << "features 0x" << std::hex << features;
    const VkFormatFeatureFlags attachment =
        VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    // Without the multisampled storage image feature a storage image has one sample.
    if (usage == VK_IMAGE_USAGE_STORAGE_BIT && !features_.shaderStorageImageMultisample) {
        EXPECT_EQ(p.sampleCounts, static_cast<VkSampleCountFlags>(one));
    } else if (tiling == VK_IMAGE_TILING_OPTIMAL && type == VK_IMAGE_TYPE_2D && !cube &&
               (fp.optimalTilingFeatures & attachment)) {
        const VkSampleCountFlags wanted = SampleCountsFor(properties_.limits, t, usage);
        EXPECT_EQ(p.sampleCounts & wanted, wanted);
    } else {
        EXPECT_EQ(p.sampleCounts, static_cast<VkSampleCountFlags>(one));
    }
    if (cube) {
        EXPECT_EQ(p.maxExtent.width, p.maxExtent.height);
        EXPECT_GE(p.maxArrayLayers, 6u);
    }
    Make({p.maxExtent.width, 1, 1}, 1, 1, one, VK_SUCCESS, "widest");
    if (!cube) Make({1, p.maxExtent.height, 1}, 1, 1, one, VK_SUCCESS, "tallest");  // else the widest
    Make({1, 1, p.maxExtent.depth}, 1, 1, one, VK_SUCCESS, "deepest");
    Make({1u << (p.maxMipLevels - 1), 1, 1}, p.maxMipLevels, 1, one, VK_SUCCESS, "most levels");
    Make({1, 1, 1}, 1, p.maxArrayLayers, one, VK_SUCCESS, "most layers");
    // Creation takes the sample counts reported, and only those.
    for (uint32_t s = VK_SAMPLE_COUNT_1_BIT; s <= VK_SAMPLE_COUNT_8_BIT; s <<= 1) {
        const bool reported = p.sampleCounts & s;
        Make({1, 1, 1}, 1, 1, static_cast<VkSampleCountFlagBits>(s),
             reported ? VK_SUCCESS : VK_ERROR_OUT_OF_DEVICE_MEMORY, reported ? "samples" : "samples not reported");
    }
    if (flags != 0 || usage != VK_IMAGE_USAGE_TRANSFER_SRC_BIT) return;
    // 2D images at their largest width and height together, within the reported resource size.
    if (type == VK_IMAGE_TYPE_2D) {
        ASSERT_LE(uint64_t(p.maxExtent.width) * p.maxExtent.height * t.blockBytes / t.blockW / t.blockH, p.maxResourceSize);
        Make({p.maxExtent.width, p.maxExtent.height, 1}, 1, 1, one, VK_SUCCESS, "largest");
    }
    // The depth of a 3D image is what creation takes, and maxImageDimension3D says the same.
    if (type == VK_IMAGE_TYPE_3D && tiling == VK_IMAGE_TILING_OPTIMAL) {
        EXPECT_EQ(p.maxExtent.depth, properties_.limits.maxImageDimension3D);
        Make({1, 1, properties_.limits.maxImageDimension3D + 1}, 1, 1, one, VK_ERROR_OUT_OF_DEVICE_MEMORY,
             "past the deepest");
    }
}

// For every format, tiling, image type, single usage bit and creation flag (none, or one of those
// of Vulkan 1.0), the image format properties answer as Vulkan has it and as creation does:
// supported only where the format's features in the tiling carry what the usage needs and the
// flag is one the device takes (no sparse flag without the sparse features, cube compatibility
// only for 2D), never refused where those hold and the image is offered for transfers, and several
// samples only for optimal 2D images that are no cube, of a format with an attachment feature,
// covering the limits the usage names. Where supported, every maximum is created, each on its own
// with the other parameters at their least (and 2D images at their largest width and height
// together), and every reported sample count. Where not supported, the properties are zeroed and
// creation refuses the image with VK_ERROR_OUT_OF_DEVICE_MEMORY, a result vkCreateImage may give,
// saying why; so is a 3D image past the reported depth.
TEST_F(ImageFormatPropertiesTest, AnswerAsCreationDoesForEveryUsageAndFlag) {
    for (uint32_t f = VK_FORMAT_R4G4_UNORM_PACK8; f <= kLastCoreFormat; ++f) {
        const Traits t = TraitsOf(static_cast<VkFormat>(f));
        VkFormatProperties fp{};
        vkGetPhysicalDeviceFormatProperties(gpu_, t.format, &fp);
        for (VkImageTiling tiling : {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL}) {
            for (VkImageType type : {VK_IMAGE_TYPE_1D, VK_IMAGE_TYPE_2D, VK_IMAGE_TYPE_3D}) {
                for (VkImageCreateFlags flags = 0; flags <= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT; flags = flags ? flags << 1 : 1) {
                    bool transferSupported = false;
                    for (uint32_t u = VK_IMAGE_USAGE_TRANSFER_SRC_BIT; u <= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT; u <<= 1) {
                        VkResult r = VK_SUCCESS;
                        Check(t, fp, tiling, type, flags, static_cast<VkImageUsageFlagBits>(u), transferSupported, &r);
                        if (u == VK_IMAGE_USAGE_TRANSFER_SRC_BIT) transferSupported = r == VK_SUCCESS;
                    }
                }
            }
        }
    }
    EXPECT_GT(created_, 10000u);
    EXPECT_GT(refused_, 10000u);
    EXPECT_GT(cubes_, 500u);
    EXPECT_GT(multisampled_, 500u);
    EXPECT_EQ(usagesCreated_.size(), 8u) << "every usage makes some image";
}

// The device has no multisampled storage images (shaderStorageImageMultisample is off), and says so
// everywhere: storageImageSampleCounts is VK_SAMPLE_COUNT_1_BIT, an image with storage usage among
// others is offered one sample, and creation refuses one of more samples, saying why; without
// storage usage the same image takes 4 samples.
TEST_F(ImageFormatPropertiesTest, StorageImagesHaveOneSample) {
    EXPECT_EQ(features_.shaderStorageImageMultisample, VK_FALSE);
    EXPECT_EQ(properties_.limits.storageImageSampleCounts, static_cast<VkSampleCountFlags>(VK_SAMPLE_COUNT_1_BIT));
    const VkImageUsageFlags attachment = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    const struct {
        VkImageUsageFlags usage;
        VkSampleCountFlags counts;
    } cases[] = {
        {attachment, VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT},
        {attachment | VK_IMAGE_USAGE_STORAGE_BIT, VK_SAMPLE_COUNT_1_BIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("usage 0x" + std::to_string(c.usage));
        VkImageFormatProperties p{};
        ASSERT_EQ(vkGetPhysicalDeviceImageFormatProperties(gpu_, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                           VK_IMAGE_TILING_OPTIMAL, c.usage, 0, &p),
                  VK_SUCCESS);
        EXPECT_EQ(p.sampleCounts, c.counts);
        const VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                                     VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, 1, 1, VK_SAMPLE_COUNT_4_BIT,
                                     VK_IMAGE_TILING_OPTIMAL, c.usage, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr,
                                     VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage image = VK_NULL_HANDLE;
        AndroidLogClear();
        const bool taken = c.counts & VK_SAMPLE_COUNT_4_BIT;
        EXPECT_EQ(vkCreateImage(device_, &info, nullptr, &image), taken ? VK_SUCCESS : VK_ERROR_OUT_OF_DEVICE_MEMORY);
        const std::vector<std::string> why = {"samples = 4 is not supported"};
        EXPECT_EQ(Reported(), taken ? std::vector<std::string>{} : why);
        if (image) vkDestroyImage(device_, image, nullptr);
    }
}

// A transfer the engine refuses ends its submission: the firmware resets the transfer context and
// ends the command's job all the same, and the device is lost. Every wait returns
// VK_ERROR_DEVICE_LOST in good time (the fence's work is over), and nothing more is submitted. The
// refused transfer here is a blit into an ETC2 image, which the device does not offer.
TEST_F(FormatFeatureTest, ATransferTheEngineRefusesLosesTheDeviceAndEndsEveryWait) {
    ExpectFirmwareFaults();
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    const VkImage etc2 = NewImage(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_IMAGE_TILING_OPTIMAL, usage);
    const VkImage rgba = NewImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL, usage);
    const int32_t side = static_cast<int32_t>(kSide);
    const VkImageSubresourceLayers colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageBlit blit{colour, {{0, 0, 0}, {side, side, 1}}, colour, {{0, 0, 0}, {side, side, 1}}};
    Begin();
    vkCmdBlitImage(cmd_, rgba, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, etc2, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &blit, VK_FILTER_NEAREST);
    ASSERT_NO_FATAL_FAILURE(SubmitToLose());
    ExpectEveryWaitLost("Device lost: the GPU reset the transfer context of queue 0 (reason 1, job ");
    EXPECT_EQ(SvcTestTransferFaultCount(), 1u);
}

// The same for a compute kick that a reset of the compute context ends, and for a compute stream
// the firmware refuses (reason 2), which ends its job as a refused transfer does: the compute
// context reset and the kick's updates written. The compute kick is the compute-shader copy of an
// image into a buffer.
class ComputeResetTest : public FormatFeatureTest {
protected:
    const char* CDMTransferHint() const override { return "1"; }
    void RecordCopy() {
        const VkImage image = NewImage(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL,
                                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        const VkBuffer out = NewBuffer(kSide * kSide * 4, 0).first;
        const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kSide, kSide, 1}};
        Begin();
        vkCmdCopyImageToBuffer(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out, 1, &region);
    }
};

TEST_F(ComputeResetTest, AComputeContextResetLosesTheDevice) {
    RecordCopy();
    SvcTestResetNextComputeKick(9);
    ASSERT_NO_FATAL_FAILURE(SubmitToLose());
    EXPECT_EQ(SvcTestCallsOf("QLXKickCDM").size(), 1u);
    ExpectEveryWaitLost("Device lost: the GPU reset the compute context of queue 0 (reason 9, job ");
}

TEST_F(ComputeResetTest, AComputeStreamTheFirmwareRefusesLosesTheDevice) {
    ExpectFirmwareFaults();
    RecordCopy();
    ASSERT_NO_FATAL_FAILURE(SubmitToLose("QLXKickCDM"));
    ExpectEveryWaitLost("Device lost: the GPU reset the compute context of queue 0 (reason 2, job ");
}

// And for the geometry stream of a draw: the firmware resets the render context and writes the
// updates of both halves of the TA kick.
TEST_F(FormatFeatureTest, AGeometryStreamTheFirmwareRefusesLosesTheDevice) {
    ExpectFirmwareFaults();
    const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
    const VkRenderPass rp = RenderPass(format, false);
    const VkImage image = NewImage(format, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    const VkPipeline pipeline = Pipeline(rp, VK_FORMAT_R32G32B32A32_SFLOAT, Kind::kFloat, Kind::kFloat, false, false);
    ASSERT_TRUE(RecordDraw(rp, NewView(image, format, VK_IMAGE_ASPECT_COLOR_BIT), pipeline, false, Kind::kFloat));
    ASSERT_NO_FATAL_FAILURE(SubmitToLose("QLXKickTA"));
    ExpectEveryWaitLost("Device lost: the GPU reset the render context of queue 0 (reason 2, job ");
}

}  // namespace
