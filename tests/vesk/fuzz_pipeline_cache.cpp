// libFuzzer entry: any byte string as the initial data of a pipeline cache. Loading may keep any
// number of entries; it must never read outside the data, keep a partly read entry or leak, and
// what it kept must write back as cache data of the size it reports. A cache that kept entries
// is then used: the compute pipelines the seeds were made of (scale.comp with push constants of
// 4 and of 8 bytes) are created through it, so that a state the load accepted is also taken into
// a pipeline, and the cache is written back once more.
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "android_test.h"
#include "core/device.h"
#include "core/init.h"
#include "core/pipeline.h"
#include "spirv_file.h"

namespace {

// The device, the shader module and the two pipeline layouts of the seeds, made once.
struct World {
    VkDevice device = VK_NULL_HANDLE;
    VkShaderModule module = VK_NULL_HANDLE;
    VkPipelineLayout layouts[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
};

void Check(VkResult r) {
    if (r != VK_SUCCESS) std::abort();
}

const World& TheWorld() {
    static const World world = [] {
        World w;
        AndroidLogSetEcho(false);
        const std::vector<uint32_t> words = ReadSpirvFile(SCALE_COMP_SPV);
        if (words.size() < 5) std::abort();
        VkInstanceCreateInfo iinfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        VkInstance instance = VK_NULL_HANDLE;
        Check(vkCreateInstance(&iinfo, nullptr, &instance));
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                 nullptr};
        auto* gpu = &reinterpret_cast<INSTANCE*>(instance)->sGPU;
        Check(vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(gpu), &dinfo, nullptr, &w.device));
        VkShaderModuleCreateInfo minfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                       words.data()};
        Check(vkCreateShaderModule(w.device, &minfo, nullptr, &w.module));
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                             nullptr};
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                              &binding};
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        Check(vkCreateDescriptorSetLayout(w.device, &linfo, nullptr, &setLayout));
        for (uint32_t i = 0; i < 2; ++i) {
            VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 4 + 4 * i};
            VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout,
                                              1, &push};
            Check(vkCreatePipelineLayout(w.device, &plinfo, nullptr, &w.layouts[i]));
        }
        return w;
    }();
    return world;
}

// The cache's data as it writes it back: the size it reports, and the same size when written.
size_t WriteBack(VkDevice device, VkPipelineCache cache) {
    size_t out = 0;
    if (vkGetPipelineCacheData(device, cache, &out, nullptr) != VK_SUCCESS) std::abort();
    std::vector<uint8_t> written(out);
    size_t room = out;
    if (vkGetPipelineCacheData(device, cache, &room, written.data()) != VK_SUCCESS || room != out) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const World& world = TheWorld();
    // Most inputs get the header this driver writes, so the fuzzer spends its time on entries.
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= 1 && (data[0] & 3) != 0) {
        std::vector<uint8_t> head(PIPELINE_CACHE_HEADER_BYTES);
        const uint32_t words[4] = {PIPELINE_CACHE_HEADER_BYTES, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, 0x7A5Cu,
                                   0x0003A51Eu};
        std::memcpy(head.data(), words, sizeof(words));
        std::memcpy(head.data() + 16, VeskPipelineCacheUUID(), VK_UUID_SIZE);
        bytes.erase(bytes.begin());
        bytes.insert(bytes.begin(), head.begin(), head.end());
    }
    // An exact-size heap copy: a read past the end is an ASan report.
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    const VkDevice device = world.device;
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, bytes.size(), copy};
    VkPipelineCache cache = VK_NULL_HANDLE;
    if (vkCreatePipelineCache(device, &info, nullptr, &cache) != VK_SUCCESS) std::abort();
    std::free(copy);
    const size_t out = WriteBack(device, cache);
    // What was kept is the data's own prefix of whole entries, so it never grows.
    if (out > bytes.size() && out != PIPELINE_CACHE_HEAD_BYTES) std::abort();
    if (out > PIPELINE_CACHE_HEAD_BYTES) {
        // Pipelines through the cache that holds what was loaded: a kept state is taken as it is.
        for (VkPipelineLayout layout : world.layouts) {
            VkComputePipelineCreateInfo pinfo{};
            pinfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            pinfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                           VK_SHADER_STAGE_COMPUTE_BIT, world.module, "main", nullptr};
            pinfo.layout = layout;
            VkPipeline pipeline = VK_NULL_HANDLE;
            if (vkCreateComputePipelines(device, cache, 1, &pinfo, nullptr, &pipeline) != VK_SUCCESS) std::abort();
            vkDestroyPipeline(device, pipeline, nullptr);
        }
        WriteBack(device, cache);
    }
    vkDestroyPipelineCache(device, cache, nullptr);
    AndroidLogClear();  // what loading and creation logged
    return 0;
}
