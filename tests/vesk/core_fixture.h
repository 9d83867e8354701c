// An instance created through the core's own vkCreateInstance and a device record built by hand,
// for tests of the object model and the metrics.
#ifndef TESTS_VESK_CORE_FIXTURE_H
#define TESTS_VESK_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device.h"
#include "core/init.h"
#include "firmware_faults.h"

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates the instance with the given metrics level in force.
    void CreateInstance(uint32_t ui32MetricsLevel);
    void DestroyInstance();
    template <typename T>
    T* Create(OBJECT_TYPE eType) {
        ALLOCATION_CONTEXT sContext = device_->sAllocationContext;
        sContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;
        OBJECT* psObject = nullptr;
        EXPECT_EQ(CreateObject(device_, &sContext, eType, &psObject), VK_SUCCESS);
        return reinterpret_cast<T*>(psObject);
    }
    std::vector<std::string> LogTexts() const;  // message records only (no headers)
    // The test feeds the firmware work it must refuse; otherwise tear-down fails a test whose
    // work the firmware refused.
    void ExpectFirmwareFaults() { faults_.Expect(); }

    INSTANCE* instance_ = nullptr;
    DEVICE* device_ = nullptr;
    uint32_t savedDebugLevel_ = 0;
    FirmwareFaultCheck faults_;
};

#endif
