// Writes the seeds of the pipeline cache fuzzer: the data of caches that this driver filled with
// compute pipelines made from glslang's SPIR-V (one entry, and two entries of different layouts).
// Each seed is written as the fuzzer reads its inputs with a header: a first byte with a low bit
// set, then the data after the header (the fuzzer puts its process's header there, whose cache
// identity, made with the first instance, a fuzzed process never had).
//   pipeline_cache_seeds SCALE_COMP_SPV OUT_DIR
#include <vulkan/vulkan.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "android_test.h"
#include "core/device.h"
#include "core/init.h"
#include "core/pipeline.h"
#include "spirv_file.h"

namespace {

bool Check(VkResult r, const char* what) {
    if (r != VK_SUCCESS) std::fprintf(stderr, "pipeline_cache_seeds: %s failed (%d)\n", what, r);
    return r == VK_SUCCESS;
}

// A compute pipeline of the module into the cache, with push constants of the given size.
bool AddPipeline(VkDevice device, VkShaderModule module, VkPipelineCache cache, uint32_t pushBytes) {
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1, &binding};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    if (!Check(vkCreateDescriptorSetLayout(device, &linfo, nullptr, &setLayout), "set layout")) return false;
    VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes};
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout, 1, &push};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    bool ok = Check(vkCreatePipelineLayout(device, &plinfo, nullptr, &layout), "pipeline layout");
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module,
                  "main", nullptr};
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ok = ok && Check(vkCreateComputePipelines(device, cache, 1, &info, nullptr, &pipeline), "compute pipeline");
    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyPipelineLayout(device, layout, nullptr);
    vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    return ok;
}

bool WriteCache(VkDevice device, VkPipelineCache cache, const std::string& path) {
    size_t size = 0;
    if (!Check(vkGetPipelineCacheData(device, cache, &size, nullptr), "cache size")) return false;
    std::vector<char> data(size);
    if (!Check(vkGetPipelineCacheData(device, cache, &size, data.data()), "cache data")) return false;
    if (size < PIPELINE_CACHE_HEADER_BYTES) return false;
    std::ofstream out(path, std::ios::binary);
    out.put(1);
    out.write(data.data() + PIPELINE_CACHE_HEADER_BYTES, static_cast<std::streamsize>(size - PIPELINE_CACHE_HEADER_BYTES));
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pipeline_cache_seeds SCALE_COMP_SPV OUT_DIR\n");
        return 2;
    }
    AndroidLogSetEcho(false);
    const std::vector<uint32_t> words = ReadSpirvFile(argv[1]);
    VkInstanceCreateInfo iinfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    VkInstance instance = VK_NULL_HANDLE;
    if (words.size() < 5 || !Check(vkCreateInstance(&iinfo, nullptr, &instance), "instance")) return 1;
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr, nullptr};
    VkDevice device = VK_NULL_HANDLE;
    auto* gpu = &reinterpret_cast<INSTANCE*>(instance)->sGPU;
    if (!Check(vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(gpu), &dinfo, nullptr, &device), "device")) return 1;
    VkShaderModuleCreateInfo minfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                   words.data()};
    VkShaderModule module = VK_NULL_HANDLE;
    bool ok = Check(vkCreateShaderModule(device, &minfo, nullptr, &module), "shader module");
    const std::string dir = argv[2];
    for (uint32_t entries = 1; ok && entries <= 2; ++entries) {
        VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
        VkPipelineCache cache = VK_NULL_HANDLE;
        ok = Check(vkCreatePipelineCache(device, &cinfo, nullptr, &cache), "cache");
        for (uint32_t e = 0; ok && e < entries; ++e) ok = AddPipeline(device, module, cache, 4 + 4 * e);
        ok = ok && WriteCache(device, cache, dir + "/entries_" + std::to_string(entries));
        vkDestroyPipelineCache(device, cache, nullptr);
    }
    vkDestroyShaderModule(device, module, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    return ok ? 0 : 1;
}
