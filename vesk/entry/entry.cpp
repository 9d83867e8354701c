// Hardware module, device record, command lookups and forwarding entries.
//
// The forwarding entries are generated from the command list (commands.h): for each command a
// template instance takes exactly the arguments of the command's PFN type and passes them on,
// so a signature can never drift from the Vulkan header's.
#include "entry/entry.h"

#include <errno.h>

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

struct COMMAND_ENTRY {
    const char* pszName;
    PFN_vkVoidFunction pfnFunction;
};

#define VESK_FN_LOOKUP(name) reinterpret_cast<PFN_vkVoidFunction>(&name)
#define VESK_FN_IMPL(name) reinterpret_cast<PFN_vkVoidFunction>(&VeskEntry_##name)
#define VESK_ROW(name, kind) {#name, VESK_FN_##kind(name)},
const COMMAND_ENTRY kCommands[] = {VESK_COMMANDS(VESK_ROW)};
#undef VESK_ROW
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == VESK_COMMAND_COUNT,
              "the command list holds 140 names");

PFN_vkVoidFunction Lookup(const char* pszName, bool bDeviceLookup) {
    if (!pszName) return nullptr;
    for (const COMMAND_ENTRY& entry : kCommands) {
        if (bDeviceLookup && entry.pfnFunction == reinterpret_cast<PFN_vkVoidFunction>(&vkGetInstanceProcAddr)) {
            continue;
        }
        if (std::strcmp(pszName, entry.pszName) == 0) return entry.pfnFunction;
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
