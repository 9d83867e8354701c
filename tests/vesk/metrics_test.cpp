// Object metrics at levels 0, 1 and 2: counters, creation records with real call chains, and the
// report of objects still alive when the instance is destroyed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/metrics.h"
#include "core/buffer.h"
#include "core/image.h"
#include "core_fixture.h"
#include "log_calls.h"
#include "metrics_probe.h"

namespace {

class MetricsTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        calls_.Clear();
    }
    __attribute__((noinline)) BUFFER* NewBuffer() {
        auto* psBuffer = Create<BUFFER>(OBJECT_TYPE_BUFFER);
        VeskMetricsAddObject(instance_, &psBuffer->sObject.sHeader);
        return psBuffer;
    }
    void Destroy(BUFFER* psBuffer) {
        vkDestroyBuffer(reinterpret_cast<VkDevice>(device_), reinterpret_cast<VkBuffer>(psBuffer),
                        nullptr);
    }
    std::string Row(const char* name, unsigned created, unsigned destroyed, int lost) {
        char line[256];
        std::snprintf(line, sizeof(line), "%-40s | %-12u | %-12u | %-12d", name, created, destroyed, lost);
        return line;
    }

    // The report's lines so far.
    std::vector<std::string> Dump() const { return calls_.Texts(VESK_LOG_LEVEL_INFO, "VeskMetricsDump"); }
    LogCalls calls_;
};

TEST_F(MetricsTest, LevelOneCountsWithoutRecords) {
    CreateInstance(1);
    BUFFER* a = NewBuffer();
    BUFFER* b = NewBuffer();
    BUFFER* c = NewBuffer();
    EXPECT_EQ(a->sObject.sHeader.psMetricsNode, nullptr);
    Destroy(a);
    Destroy(b);
    METRICS_COUNTER counter{};
    ASSERT_TRUE(VeskMetricsGetCounter(instance_, OBJECT_TYPE_BUFFER, &counter));
    EXPECT_EQ(counter.ui32Created, 3u);
    EXPECT_EQ(counter.ui32Destroyed, 2u);
    EXPECT_EQ(instance_->psMetricsList, nullptr);
    DestroyInstance();
    ASSERT_EQ(Dump().size(), 2u + OBJECT_TYPE_COUNT);
    EXPECT_EQ(Dump()[0], "Metrics per-object-type");
    EXPECT_EQ(Dump()[1], "Type                                     | Allocated    | Freed        | Lost        ");
    EXPECT_EQ(Dump()[2 + OBJECT_TYPE_BUFFER], Row("BUFFER", 3, 2, 1));
    EXPECT_EQ(Dump()[2 + OBJECT_TYPE_INSTANCE], Row("INSTANCE", 0, 0, 0));
    EXPECT_EQ(Dump()[2 + OBJECT_TYPE_DEVICE], Row("DEVICE", 0, 0, 0));
    std::free(c);  // the instance and its device are gone; the record came from the C heap
}

TEST_F(MetricsTest, LevelTwoRecordsRealFramesAndReportsLostObjects) {
    CreateInstance(2);
    BUFFER* kept = NewBuffer();
    BUFFER* freed = NewBuffer();
    METRICS_RECORD* psRecord = kept->sObject.sHeader.psMetricsNode;
    ASSERT_NE(psRecord, nullptr);
    EXPECT_EQ(psRecord->bLive, 1);
    EXPECT_GE(psRecord->ui32Count, 3u);
    EXPECT_LE(psRecord->ui32Count, 8u);
    for (uint32_t k = 0; k < psRecord->ui32Count; ++k) EXPECT_NE(psRecord->auiReturnAddresses[k], 0u);
    METRICS_RECORD* psFreedRecord = freed->sObject.sHeader.psMetricsNode;
    Destroy(freed);
    EXPECT_EQ(psFreedRecord->bLive, 0);  // stays in the list until the dump
    EXPECT_EQ(instance_->psMetricsList, psFreedRecord);
    const uint32_t frames = psRecord->ui32Count;

    DestroyInstance();
    // The counters, then one report for the live buffer only.
    ASSERT_EQ(Dump().size(), 2u + OBJECT_TYPE_COUNT + 1 + frames);
    const size_t lost = 2 + OBJECT_TYPE_COUNT;
    char expected[128];
    std::snprintf(expected, sizeof(expected), "Lost Object [%p] of type BUFFER:", static_cast<void*>(kept));
    EXPECT_EQ(Dump()[lost], expected);
    // Frame 0 is inside VeskMetricsAddObject, frame 1 the creating code (the fixture's helper).
    EXPECT_EQ(Dump()[lost + 1].rfind("     #00  pc 0x", 0), 0u) << Dump()[lost + 1];
    EXPECT_NE(Dump()[lost + 1].find("VeskMetricsAddObject"), std::string::npos) << Dump()[lost + 1];
    EXPECT_NE(Dump()[lost + 2].find("NewBuffer"), std::string::npos) << Dump()[lost + 2];
    EXPECT_NE(Dump()[lost + 2].find("vesk_core_tests"), std::string::npos) << Dump()[lost + 2];
    std::free(kept);  // lost on purpose; the instance and its device are gone
}

TEST_F(MetricsTest, LevelZeroAtCreationCountsNothingForThatInstance) {
    CreateInstance(0);
    VeskMetricsSetLevel(2);
    BUFFER* b = NewBuffer();
    EXPECT_EQ(b->sObject.sHeader.psMetricsNode, nullptr);
    METRICS_COUNTER counter{};
    EXPECT_FALSE(VeskMetricsGetCounter(instance_, OBJECT_TYPE_BUFFER, &counter));
    Destroy(b);
    DestroyInstance();
    EXPECT_TRUE(Dump().empty());
}

}  // namespace
