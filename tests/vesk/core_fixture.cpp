#include "core_fixture.h"

#include "android_test.h"
#include "svcbridge_test.h"

void CoreTest::SetUp() {
    AndroidLogSetEcho(false);
    SvcTestReset();
    faults_.Begin();
    savedDebugLevel_ = VeskGetDebugLevel();
}

void CoreTest::TearDown() {
    DestroyInstance();
    faults_.End();
    VeskMetricsSetLevel(0);
    VeskSetDebugLevel(savedDebugLevel_);
    SvcTestReset();
    AndroidLogSetEcho(true);
}

void CoreTest::CreateInstance(uint32_t ui32MetricsLevel) {
    VeskMetricsSetLevel(ui32MetricsLevel);
    VkInstanceCreateInfo sInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    VkInstance hInstance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&sInfo, nullptr, &hInstance), VK_SUCCESS);
    instance_ = reinterpret_cast<INSTANCE*>(hInstance);
    ALLOCATION_CONTEXT sContext = instance_->sAllocationContext;
    sContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_DEVICE;
    OBJECT* psObject = nullptr;
    ASSERT_EQ(CreateObject(nullptr, &sContext, OBJECT_TYPE_DEVICE, &psObject), VK_SUCCESS);
    device_ = reinterpret_cast<DEVICE*>(psObject);
    device_->sObject.psDevice = device_;
    device_->psGPU = &instance_->sGPU;
    device_->sAllocationContext = instance_->sAllocationContext;
    device_->sAllocationContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_DEVICE;
}

void CoreTest::DestroyInstance() {
    // The device goes first, since its allocation context was copied from the instance.
    if (device_) {
        VeskFree(&device_->sAllocationContext, device_);
        device_ = nullptr;
    }
    if (instance_) {
        vkDestroyInstance(reinterpret_cast<VkInstance>(instance_), nullptr);
        instance_ = nullptr;
    }
}

std::vector<std::string> CoreTest::LogTexts() const {
    std::vector<std::string> out;
    auto recs = AndroidLogCaptured();
    // Captured records alternate between header and message, so the messages sit at the odd
    // indices.
    for (size_t i = 1; i < recs.size(); i += 2) out.push_back(recs[i].text);
    return out;
}
