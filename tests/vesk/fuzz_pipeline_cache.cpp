// libFuzzer entry: any byte string as the initial data of a pipeline cache. Loading may keep any
// number of entries; it must never read outside the data, keep a partly read entry or leak, and
// what it kept must write back as cache data of the size it reports.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "android_test.h"
#include "core/device.h"
#include "core/init.h"
#include "core/pipeline.h"

namespace {

DEVICE* Device() {
    static DEVICE* psDevice = [] {
        auto* d = static_cast<DEVICE*>(std::calloc(1, sizeof(DEVICE)));
        d->sObject.eType = OBJECT_TYPE_DEVICE;
        d->sObject.psDevice = d;
        d->sAllocationContext.psInstanceCallbacks = &sDefaultAllocationCallbacks;
        d->sAllocationContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_DEVICE;
        return d;
    }();
    return psDevice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    const VkDevice device = reinterpret_cast<VkDevice>(Device());
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, bytes.size(), copy};
    VkPipelineCache cache = VK_NULL_HANDLE;
    if (vkCreatePipelineCache(device, &info, nullptr, &cache) != VK_SUCCESS) std::abort();
    size_t out = 0;
    if (vkGetPipelineCacheData(device, cache, &out, nullptr) != VK_SUCCESS) std::abort();
    std::vector<uint8_t> written(out);
    size_t room = out;
    if (vkGetPipelineCacheData(device, cache, &room, written.data()) != VK_SUCCESS || room != out) std::abort();
    // What was kept is the data's own prefix of whole entries, so it never grows.
    if (out > bytes.size() && out != PIPELINE_CACHE_HEAD_BYTES) std::abort();
    vkDestroyPipelineCache(device, cache, nullptr);
    std::free(copy);
    AndroidLogClear();  // what loading logged
    return 0;
}
