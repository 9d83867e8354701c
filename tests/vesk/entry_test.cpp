// The hardware module and the command lookups, through the loaded library.
#include <dlfcn.h>
#include <errno.h>
#include <vulkan/vk_android_native_buffer.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "driver_fixture.h"
#include "external_program.h"
#include "svcbridge_test.h"

namespace {

// The 140 names, in the order the instance lookup compares them.
const char* const kCommandNames[] = {
    "vkGetDeviceProcAddr", "vkGetInstanceProcAddr", "vkCreateInstance", "vkDestroyInstance",
    "vkEnumeratePhysicalDevices", "vkGetPhysicalDeviceFeatures",
    "vkGetPhysicalDeviceFormatProperties", "vkGetPhysicalDeviceImageFormatProperties",
    "vkGetPhysicalDeviceProperties", "vkGetPhysicalDeviceQueueFamilyProperties",
    "vkGetPhysicalDeviceMemoryProperties", "vkCreateDevice", "vkDestroyDevice",
    "vkEnumerateInstanceExtensionProperties", "vkEnumerateDeviceExtensionProperties",
    "vkEnumerateInstanceLayerProperties", "vkEnumerateDeviceLayerProperties", "vkGetDeviceQueue",
    "vkQueueSubmit", "vkQueueWaitIdle", "vkDeviceWaitIdle", "vkAllocateMemory", "vkFreeMemory",
    "vkMapMemory", "vkUnmapMemory", "vkFlushMappedMemoryRanges", "vkInvalidateMappedMemoryRanges",
    "vkGetDeviceMemoryCommitment", "vkBindBufferMemory", "vkBindImageMemory",
    "vkGetBufferMemoryRequirements", "vkGetImageMemoryRequirements",
    "vkGetImageSparseMemoryRequirements", "vkGetPhysicalDeviceSparseImageFormatProperties",
    "vkQueueBindSparse", "vkCreateFence", "vkDestroyFence", "vkResetFences", "vkGetFenceStatus",
    "vkWaitForFences", "vkCreateSemaphore", "vkDestroySemaphore", "vkCreateEvent",
    "vkDestroyEvent", "vkGetEventStatus", "vkSetEvent", "vkResetEvent", "vkCreateQueryPool",
    "vkDestroyQueryPool", "vkGetQueryPoolResults", "vkCreateBuffer", "vkDestroyBuffer",
    "vkCreateBufferView", "vkDestroyBufferView", "vkCreateImage", "vkDestroyImage",
    "vkGetImageSubresourceLayout", "vkCreateImageView", "vkDestroyImageView",
    "vkCreateShaderModule", "vkDestroyShaderModule", "vkCreatePipelineCache",
    "vkDestroyPipelineCache", "vkGetPipelineCacheData", "vkMergePipelineCaches",
    "vkCreateGraphicsPipelines", "vkCreateComputePipelines", "vkDestroyPipeline",
    "vkCreatePipelineLayout", "vkDestroyPipelineLayout", "vkCreateSampler", "vkDestroySampler",
    "vkCreateDescriptorSetLayout", "vkDestroyDescriptorSetLayout", "vkCreateDescriptorPool",
    "vkDestroyDescriptorPool", "vkResetDescriptorPool", "vkAllocateDescriptorSets",
    "vkFreeDescriptorSets", "vkUpdateDescriptorSets", "vkCreateFramebuffer",
    "vkDestroyFramebuffer", "vkCreateRenderPass", "vkDestroyRenderPass",
    "vkGetRenderAreaGranularity", "vkCreateCommandPool", "vkDestroyCommandPool",
    "vkResetCommandPool", "vkAllocateCommandBuffers", "vkFreeCommandBuffers",
    "vkBeginCommandBuffer", "vkEndCommandBuffer", "vkResetCommandBuffer", "vkCmdBindPipeline",
    "vkCmdSetViewport", "vkCmdSetScissor", "vkCmdSetLineWidth", "vkCmdSetDepthBias",
    "vkCmdSetBlendConstants", "vkCmdSetDepthBounds", "vkCmdSetStencilCompareMask",
    "vkCmdSetStencilWriteMask", "vkCmdSetStencilReference", "vkCmdBindDescriptorSets",
    "vkCmdBindIndexBuffer", "vkCmdBindVertexBuffers", "vkCmdDraw", "vkCmdDrawIndexed",
    "vkCmdDrawIndirect", "vkCmdDrawIndexedIndirect", "vkCmdDispatch", "vkCmdDispatchIndirect",
    "vkCmdCopyBuffer", "vkCmdCopyImage", "vkCmdBlitImage", "vkCmdCopyBufferToImage",
    "vkCmdCopyImageToBuffer", "vkCmdUpdateBuffer", "vkCmdFillBuffer", "vkCmdClearColorImage",
    "vkCmdClearDepthStencilImage", "vkCmdClearAttachments", "vkCmdResolveImage",
    "vkCmdSetEvent", "vkCmdResetEvent", "vkCmdWaitEvents", "vkCmdPipelineBarrier",
    "vkCmdBeginQuery", "vkCmdEndQuery", "vkCmdResetQueryPool", "vkCmdWriteTimestamp",
    "vkCmdCopyQueryPoolResults", "vkCmdPushConstants", "vkCmdBeginRenderPass",
    "vkCmdNextSubpass", "vkCmdEndRenderPass", "vkCmdExecuteCommands",
    "vkGetSwapchainGrallocUsageANDROID", "vkAcquireImageANDROID",
    "vkQueueSignalReleaseImageANDROID",
};
// The count is pinned because the lookup test below compares its set of entries with the literal
// 140, so adding a name means changing both numbers. It also catches a lost comma: two adjacent
// literals would join into one string and leave 139 elements.
static_assert(sizeof(kCommandNames) / sizeof(kCommandNames[0]) == 140, "140 names");

// Reads the module record as the library holds it, with no device opened. The expected values are
// written out as literals, so a changed header constant cannot shift both sides of a comparison at
// once.
TEST(HardwareModule, RecordIsTheVulkanModule) {
    hw_module_t* m = LoadedDriver::Get().module();
    // Fatal on purpose: the lines after it read through m.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tag, 0x48574D54u);
    EXPECT_EQ(m->module_api_version, 1u);
    EXPECT_EQ(m->hal_api_version, 0u);
    EXPECT_STREQ(m->id, "vulkan");
    EXPECT_STREQ(m->name, "VLT Quelt Vulkan HAL");
    EXPECT_STREQ(m->author, "Veltrano Technologies");
    EXPECT_EQ(m->dso, LoadedDriver::Get().handle());  // the record is writable for the loader
    for (uint32_t r : m->reserved) EXPECT_EQ(r, 0u);
}

// Lists the dynamic symbols with nm and compares the whole set, so an extra export fails the test
// just as a missing HMI does.
TEST(HardwareModule, HmiIsTheOnlyExportedSymbol) {
    // -D reads the dynamic symbol table and --defined-only leaves out the symbols the library
    // imports. The single quotes keep a path with spaces as one shell argument.
    std::string cmd = std::string("nm -D --defined-only '") + VULKAN_HALVERN_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof(line), p)) {
        char addr[64], type[8], name[400];
        // Each width is one less than its buffer, leaving room for the terminating zero. A line
        // such as "0000000000004010 D HMI" gives three fields and is kept; a line with fewer
        // fields is skipped.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) != 3) continue;
        // Sanitizer builds add their own bookkeeping symbols.
        if (test_support::SanitizerSymbol(name)) continue;
        symbols.insert(name);
    }
    // The exit status is checked before the set, so a failed nm run is reported as that and not as
    // a missing symbol.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(symbols, std::set<std::string>{"HMI"});
}

// A refused open must do three things: return a negative errno value, leave the caller's pointer
// alone and log exactly one record.
TEST(HardwareModule, WrongOpenIdFailsAndNamesTheId) {
    // Comes before the open because the test demands an exact number of captured records, not just
    // that the message is among them.
    SvcTestReset();
    hw_module_t* m = LoadedDriver::Get().module();
    ASSERT_NE(m, nullptr);
    // A marker that is never dereferenced. Starting from null would not tell an untouched pointer
    // from one the open had cleared.
    hw_device_t* device = reinterpret_cast<hw_device_t*>(0x1234);
    EXPECT_EQ(m->methods->open(m, "vk1", &device), -EINVAL);
    EXPECT_EQ(device, reinterpret_cast<hw_device_t*>(0x1234));  // untouched
    auto recs = SvcTestDebugCaptured();
    // Fatal, since recs[0] is read next and an empty result has no such element.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, 2u);
    EXPECT_EQ(recs[0].file, "");
    EXPECT_EQ(recs[0].line, 0u);
    EXPECT_EQ(recs[0].text, "vulkan_device_open: Invalid open ID 'vk1'");
}

// Compares the function pointers stored in the device record with those the lookup returns for the
// same names. Two are the same pointer, while the extension enumeration differs and is therefore
// called both ways.
TEST_F(DriverTest, DeviceRecordHoldsItsMethods) {
    EXPECT_EQ(device_->common.tag, 0x48574454u);
    EXPECT_EQ(device_->common.version, 1u);
    EXPECT_EQ(device_->common.module, module_);
    for (uint32_t r : device_->common.reserved) EXPECT_EQ(r, 0u);
    ASSERT_NE(device_->common.close, nullptr);
    auto gipa = device_->GetInstanceProcAddr;
    // The lookup also resolves its own name, and must return the very pointer it was called
    // through.
    EXPECT_EQ(reinterpret_cast<PFN_vkGetInstanceProcAddr>(gipa(VK_NULL_HANDLE, "vkGetInstanceProcAddr")),
              gipa);
    EXPECT_EQ(reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance")),
              device_->CreateInstance);
    // The record holds the implementation itself, the lookup hands out its forwarding entry.
    auto fwd = Instance<PFN_vkEnumerateInstanceExtensionProperties>(
        "vkEnumerateInstanceExtensionProperties");
    ASSERT_NE(fwd, nullptr);
    EXPECT_NE(fwd, device_->EnumerateInstanceExtensionProperties);
    // Starts at 7 so that the 0 expected afterwards can only come from a write by the call. The
    // null array makes it a query for the count alone.
    uint32_t count = 7;
    EXPECT_EQ(device_->EnumerateInstanceExtensionProperties(nullptr, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 0u);
    // Set back to 7, or the 0 left by the first call would hide a forwarding entry that writes
    // nothing.
    count = 7;
    EXPECT_EQ(fwd(nullptr, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 0u);
}

// Opens "vk0" again while the fixture's device is still open, so both records exist when their
// addresses are compared.
TEST_F(DriverTest, EachOpenGivesItsOwnRecord) {
    hw_device_t* second = nullptr;
    ASSERT_EQ(module_->methods->open(module_, "vk0", &second), 0);
    EXPECT_NE(second, &device_->common);
    // Closes only the second record, through its own close pointer; device_ stays open.
    EXPECT_EQ(second->close(second), 0);
}

TEST_F(DriverTest, InstanceLookupResolvesEveryListedNameToItsOwnEntry) {
    // Collects the distinct entries: two names that shared a function would leave 139 here.
    std::set<PFN_vkVoidFunction> seen;
    for (const char* name : kCommandNames) {
        PFN_vkVoidFunction fn = device_->GetInstanceProcAddr(VK_NULL_HANDLE, name);
        // Needed beside the size check, because a single null would count as a distinct member:
        // 139 functions and one null still make 140.
        EXPECT_NE(fn, nullptr) << name;
        seen.insert(fn);
        // The instance handle is not looked at.
        EXPECT_EQ(device_->GetInstanceProcAddr(reinterpret_cast<VkInstance>(0x10), name), fn) << name;
    }
    EXPECT_EQ(seen.size(), 140u);
}

// Walks the same names through the device lookup: 139 must give the pointer the instance lookup
// gives, and vkGetInstanceProcAddr must give null.
TEST_F(DriverTest, DeviceLookupIsTheListWithoutGetInstanceProcAddr) {
    auto gdpa = Instance<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    ASSERT_NE(gdpa, nullptr);
    for (const char* name : kCommandNames) {
        PFN_vkVoidFunction fn = gdpa(VK_NULL_HANDLE, name);
        if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
            EXPECT_EQ(fn, nullptr);
        } else {
            EXPECT_EQ(fn, device_->GetInstanceProcAddr(VK_NULL_HANDLE, name)) << name;
        }
    }
    EXPECT_EQ(reinterpret_cast<PFN_vkGetDeviceProcAddr>(gdpa(VK_NULL_HANDLE, "vkGetDeviceProcAddr")),
              gdpa);
    // vkCreateInstance is not a device-level command, yet this lookup resolves it too, to the
    // pointer in the device record.
    EXPECT_EQ(reinterpret_cast<PFN_vkCreateInstance>(gdpa(VK_NULL_HANDLE, "vkCreateInstance")),
              device_->CreateInstance);
}

// Both lookups must match the full name exactly, so the list mixes Vulkan commands absent from the
// table with near misses of names that are in it.
TEST_F(DriverTest, NamesNotInTheListGiveNull) {
    auto gdpa = Instance<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    // The near misses each defeat a shortcut. "vkcreateinstance" would pass a comparison that
    // ignores case, "vkCreateInstanc" one that stops at the end of the requested name, and
    // "vkCreateInstanceX" one that stops at the end of the listed name. In byte order "A" sorts
    // before every listed name and "~" after them all, while "vkCmdDrawIndexedI" falls between
    // "vkCmdDrawIndexed" and "vkCmdDrawIndexedIndirect".
    const char* const unknown[] = {
        "vkCreateSwapchainKHR", "vkGetPhysicalDeviceProperties2", "vkCmdDrawIndirectCount",
        "vkcreateinstance", "vkCreateInstanc", "vkCreateInstanceX", "", "vkDestroySurfaceKHR",
        // Before the first name and after the last, and between two names one of which begins the other.
        "A", "vk", "vkAcquireImageANDROIE", "vkZ", "~", "vkCmdDrawIndexedI", "vkCmdDrawI",
    };
    for (const char* name : unknown) {
        EXPECT_EQ(device_->GetInstanceProcAddr(VK_NULL_HANDLE, name), nullptr) << name;
        EXPECT_EQ(gdpa(VK_NULL_HANDLE, name), nullptr) << name;
    }
    // A null name must give null as well, so the lookup has to test the pointer before it compares
    // any characters.
    EXPECT_EQ(device_->GetInstanceProcAddr(VK_NULL_HANDLE, nullptr), nullptr);
}

}  // namespace
