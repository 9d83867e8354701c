// Hardware module, device record, command lookups and forwarding entries.
//
// The forwarding entries are generated from the command list (commands.h): for each command a
// template instance takes exactly the arguments of the command's PFN type and passes them on,
// so a signature can never drift from the Vulkan header's.
#include "entry/entry.h"

#include <errno.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "entry/commands.h"
#include "svcbridge.h"
#include "util/host_alloc.h"
#include "util/log.h"

namespace {

// A forwarding entry: the command's arguments unchanged to the implementation, its result back.
template <auto Impl>
struct Forwarder;
template <typename R, typename... A, R(VKAPI_PTR* Impl)(A...)>
struct Forwarder<Impl> {
    static R VKAPI_CALL Call(A... args) { return Impl(args...); }
};

}  // namespace

// VeskEntry_<command>: one forwarding entry per command, as references to the generated functions.
#define VESK_ENTRY_LOOKUP(name)
#define VESK_ENTRY_IMPL(name) constexpr auto& VeskEntry_##name = Forwarder<&name>::Call;
#define VESK_ENTRY(name, kind) VESK_ENTRY_##kind(name)
VESK_COMMANDS(VESK_ENTRY)
#undef VESK_ENTRY

namespace {

// The list's names, and what the lookups hand out for each, in the list's order.
#define VESK_NAME(name, kind) #name,
constexpr const char* kNames[] = {VESK_COMMANDS(VESK_NAME)};
#undef VESK_NAME
#define VESK_FN_LOOKUP(name) reinterpret_cast<PFN_vkVoidFunction>(&name)
#define VESK_FN_IMPL(name) reinterpret_cast<PFN_vkVoidFunction>(&VeskEntry_##name)
#define VESK_FN(name, kind) VESK_FN_##kind(name),
const PFN_vkVoidFunction kFunctions[] = {VESK_COMMANDS(VESK_FN)};
#undef VESK_FN
static_assert(sizeof(kNames) / sizeof(kNames[0]) == VESK_COMMAND_COUNT, "the command list holds 140 names");
static_assert(VESK_COMMAND_COUNT <= 256, "an index fits a byte");

// strcmp's order, usable while compiling.
constexpr int CompareNames(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The list's indices in name order: a loader asks for every command it knows, most of them not
// in the list, and each answer is a binary search rather than a walk through all 140 names.
constexpr std::array<uint8_t, VESK_COMMAND_COUNT> NameOrder() {
    std::array<uint8_t, VESK_COMMAND_COUNT> order{};
    for (size_t i = 0; i < order.size(); ++i) {
        size_t j = i;
        for (; j > 0 && CompareNames(kNames[order[j - 1]], kNames[i]) > 0; --j) order[j] = order[j - 1];
        order[j] = static_cast<uint8_t>(i);
    }
    return order;
}
constexpr std::array<uint8_t, VESK_COMMAND_COUNT> kByName = NameOrder();

constexpr bool NamesDistinct() {
    for (size_t i = 1; i < kByName.size(); ++i)
        if (CompareNames(kNames[kByName[i - 1]], kNames[kByName[i]]) >= 0) return false;
    return true;
}
static_assert(NamesDistinct(), "every name in the list once, in strict order");

PFN_vkVoidFunction Lookup(const char* pszName, bool bDeviceLookup) {
    if (!pszName) return nullptr;
    size_t low = 0, high = kByName.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const uint8_t index = kByName[middle];
        const int order = std::strcmp(pszName, kNames[index]);
        if (order == 0) {
            const PFN_vkVoidFunction function = kFunctions[index];
            const bool instanceLookup = function == reinterpret_cast<PFN_vkVoidFunction>(&vkGetInstanceProcAddr);
            return bDeviceLookup && instanceLookup ? nullptr : function;
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

hw_module_methods_t sModuleMethods = {vulkan_device_open};

}  // namespace

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance, const char* pName) {
    return Lookup(pName, false);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice, const char* pName) {
    return Lookup(pName, true);
}

// The module record. Writable on purpose: the platform loader stores the library handle in dso.
extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG,
    HWVULKAN_MODULE_API_VERSION_0_1,
    0,
    HWVULKAN_HARDWARE_MODULE_ID,
    "VLT Quelt Vulkan HAL",
    "Veltrano Technologies",
    &sModuleMethods,
    nullptr,
    {0},
};
}

int vulkan_device_open(const hw_module_t* module, const char* id, hw_device_t** device) {
    if (!id || std::strcmp(id, HWVULKAN_DEVICE_0) != 0) {
        LMCSRVDebugPrintf(2, "", 0, "%s: Invalid open ID '%s'", "vulkan_device_open",
                          id ? id : "(null)");
        return -EINVAL;
    }
    auto* psDevice = static_cast<hwvulkan_device_t*>(std::calloc(1, sizeof(hwvulkan_device_t)));
    if (!psDevice) {
        LMCSRVDebugPrintf(2, "", 0, "%s: Failed to allocate memory", "vulkan_device_open");
        return -ENOMEM;
    }
    psDevice->common.tag = HARDWARE_DEVICE_TAG;
    psDevice->common.version = HWVULKAN_DEVICE_API_VERSION_0_1;
    psDevice->common.module = const_cast<hw_module_t*>(module);
    psDevice->common.close = vulkan_device_close;
    psDevice->EnumerateInstanceExtensionProperties = vkEnumerateInstanceExtensionProperties;
    psDevice->CreateInstance = VeskEntry_vkCreateInstance;
    psDevice->GetInstanceProcAddr = vkGetInstanceProcAddr;
    *device = &psDevice->common;
    return 0;
}

int vulkan_device_close(hw_device_t* device) {
    std::free(device);
    return 0;
}
