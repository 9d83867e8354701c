// vkCreateDevice through the Khronos loader against what the physical device reports: a device
// that enables a feature reported off is refused with VK_ERROR_FEATURE_NOT_PRESENT and a line
// naming the feature, before anything is made (no services call, no handle or host memory left,
// no device index taken, the creation lock free again); every feature reported on, enabled at
// once, gives a device.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/features.h"
#include "loader_fixture.h"
#include "svcbridge_test.h"

namespace {

const char* const kLiveKinds[] = {"connection",      "devmem_context",  "suballoc",         "cpu_mapping",
                                  "sync_prim_context", "sync_prim",     "event",            "render_context",
                                  "compute_context", "transfer_context", "global_pb",        "mutex"};

// Application callbacks that count what is allocated and not yet freed, the loader's allocations
// and the driver's alike.
struct LiveAllocations {
    int live = 0;
    VkAllocationCallbacks callbacks{};
    LiveAllocations() {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void* user, size_t size, size_t align, VkSystemAllocationScope) -> void* {
            void* p = nullptr;
            if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size) != 0) return nullptr;
            static_cast<LiveAllocations*>(user)->live++;
            return p;
        };
        callbacks.pfnReallocation = [](void* user, void* old, size_t size, size_t, VkSystemAllocationScope) -> void* {
            void* p = std::realloc(old, size);
            if (!old && p) static_cast<LiveAllocations*>(user)->live++;
            return p;
        };
        callbacks.pfnFree = [](void* user, void* memory) {
            if (memory) static_cast<LiveAllocations*>(user)->live--;
            std::free(memory);
        };
    }
};

class DeviceFeaturesTest : public LoaderDeviceFixture {
protected:
    bool ReadsLog() const override { return true; }
    void SetUp() override {
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        vkGetPhysicalDeviceFeatures(gpu_, &reported_);
    }

    VkResult Create(const VkPhysicalDeviceFeatures& features, const VkAllocationCallbacks* allocator,
                    VkDevice* device) const {
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                &features};
        return vkCreateDevice(gpu_, &info, allocator, device);
    }
    // Creates a device of the features that must be refused: the result, the driver's lines, and
    // that nothing was made or left behind.
    void ExpectRefused(const VkPhysicalDeviceFeatures& features, const std::vector<std::string>& lines) {
        std::vector<int> live;
        for (const char* kind : kLiveKinds) live.push_back(SvcTestLiveHandles(kind));
        LiveAllocations allocations;
        SvcTestClearCalls();
        DriverLines();
        VkDevice device = VK_NULL_HANDLE;
        const VkResult result = Create(features, &allocations.callbacks, &device);
        EXPECT_EQ(result, VK_ERROR_FEATURE_NOT_PRESENT);
        if (result == VK_SUCCESS) {
            vkDestroyDevice(device, &allocations.callbacks);
            return;
        }
        EXPECT_EQ(DriverLines(), lines);
        EXPECT_TRUE(SvcTestCalls().empty()) << "the refused device called the services";
        for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(SvcTestLiveHandles(kLiveKinds[i]), live[i]) << kLiveKinds[i];
        EXPECT_EQ(allocations.live, 0) << "host memory left by the refused device";
    }
    static VkBool32& Member(VkPhysicalDeviceFeatures& features, const DEVICE_FEATURE& feature) {
        return features.*feature.pMember;
    }
    static VkBool32 Member(const VkPhysicalDeviceFeatures& features, const DEVICE_FEATURE& feature) {
        return features.*feature.pMember;
    }

    VkPhysicalDeviceFeatures reported_{};
};

TEST_F(DeviceFeaturesTest, EachFeatureReportedOffIsRefusedByName) {
    std::vector<const DEVICE_FEATURE*> off;
    for (const DEVICE_FEATURE& feature : g_asDeviceFeatures) {
        if (Member(reported_, feature) == VK_FALSE) off.push_back(&feature);
    }
    ASSERT_FALSE(off.empty());
    for (const DEVICE_FEATURE* feature : off) {
        SCOPED_TRACE(feature->pszName);
        VkPhysicalDeviceFeatures features{};
        Member(features, *feature) = VK_TRUE;
        ExpectRefused(features, {std::string("Feature ") + feature->pszName + " is not supported"});
    }

    // Enabled together with what is offered: a line for each one refused, in the record's order.
    VkPhysicalDeviceFeatures all = reported_;
    std::vector<std::string> lines;
    for (const DEVICE_FEATURE* feature : off) {
        Member(all, *feature) = VK_TRUE;
        lines.push_back(std::string("Feature ") + feature->pszName + " is not supported");
    }
    ExpectRefused(all, lines);

    // The refusals took no device index and left the creation lock free: the next device is the
    // instance's second, and the first four get a parameter buffer of 64 MiB.
    SvcTestClearCalls();
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(Create(VkPhysicalDeviceFeatures{}, nullptr, &device), VK_SUCCESS);
    const std::vector<SvcCall> pb = SvcTestCallsOf("QLXCreateGlobalPB");
    ASSERT_EQ(pb.size(), 1u);
    ASSERT_GT(pb[0].args.size(), 2u);
    EXPECT_EQ(pb[0].args[2], 0x4000000u);
    vkDestroyDevice(device, nullptr);
}

TEST_F(DeviceFeaturesTest, EveryFeatureReportedOnAtOnceGivesADevice) {
    std::vector<int> live;
    for (const char* kind : kLiveKinds) live.push_back(SvcTestLiveHandles(kind));
    LiveAllocations allocations;
    DriverLines();
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(Create(reported_, &allocations.callbacks, &device), VK_SUCCESS);
    for (const std::string& line : DriverLines()) EXPECT_NE(line.rfind("Feature ", 0), 0u) << line;
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, 0, 0, &queue);
    EXPECT_NE(queue, VK_NULL_HANDLE);
    vkDestroyDevice(device, &allocations.callbacks);
    for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(SvcTestLiveHandles(kLiveKinds[i]), live[i]) << kLiveKinds[i];
    EXPECT_EQ(allocations.live, 0);
}

}  // namespace
