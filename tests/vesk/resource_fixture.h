// A device record with a services connection and memory context, for buffers, images and their
// views: counts of live services handles before and after each test, metrics counting on, and
// helpers for memory and the log.
#ifndef TESTS_VESK_RESOURCE_FIXTURE_H
#define TESTS_VESK_RESOURCE_FIXTURE_H

#include <string>
#include <vector>

#include "android_test.h"
#include "core/buffer.h"
#include "core/image.h"
#include "core/memory.h"
#include "metrics_probe.h"
#include "core_fixture.h"
#include "svcbridge_test.h"

class ResourceTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        CreateInstance(1);
        VeskSetDebugLevel(1);
        for (const char* k : kKinds) live_.push_back(SvcTestLiveHandles(k));
        ASSERT_EQ(LMCSRVConnect(&device_->hConnection), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(device_->hConnection, &device_->hDevMemContext),
                  LMCSRV_OK);
        ASSERT_EQ(LMCSRVFindHeapByName(device_->hDevMemContext, "General", &device_->hGeneralHeap),
                  LMCSRV_OK);
        SvcTestClearCalls();
        AndroidLogClear();
    }
    void TearDown() override {
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(device_->hDevMemContext), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(device_->hConnection), LMCSRV_OK);
        for (size_t i = 0; i < live_.size(); ++i) {
            EXPECT_EQ(SvcTestLiveHandles(kKinds[i]), live_[i]) << kKinds[i] << " leaked";
        }
        CoreTest::TearDown();
    }
    VkDevice Dev() { return reinterpret_cast<VkDevice>(device_); }
    // Objects of a type the metrics saw created and not yet destroyed.
    uint32_t Live(OBJECT_TYPE eType) {
        METRICS_COUNTER counter{};
        EXPECT_TRUE(VeskMetricsGetCounter(instance_, eType, &counter));
        return counter.ui32Created - counter.ui32Destroyed;
    }
    bool Logged(const std::string& text) {
        for (const std::string& t : LogTexts()) {
            if (t == text) return true;
        }
        return false;
    }

    static constexpr const char* kKinds[] = {"phys_alloc", "virt_range", "memdesc", "cpu_mapping"};
    std::vector<int> live_;
};

#endif
