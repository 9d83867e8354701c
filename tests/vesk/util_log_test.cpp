// The driver log: two Android records per message (header, then text), exact bytes per level,
// and the level rules of the debug threshold.
#include <android/log.h>
#include <gtest/gtest.h>

#include <cmath>

#include "android_test.h"
#include "util/host_alloc.h"
#include "util/log.h"

namespace {

class VeskLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The level outlives a test, and each test sets its own, so the old one is kept here for
        // TearDown to put back.
        saved_ = VeskGetDebugLevel();
        AndroidLogSetEcho(false);
        AndroidLogClear();
    }
    void TearDown() override {
        VeskSetDebugLevel(saved_);
        AndroidLogSetEcho(true);
    }
    uint32_t saved_ = 0;
};

TEST_F(VeskLogTest, EachLevelWritesHeaderThenMessageExactly) {
    VeskSetDebugLevel(1);
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, "vesk/core/init", 321, "vkCreateInstance",
                    "Invalid extension: %s\n", "VK_KHR_surface");
    // This text has no newline at its end while the one before has; the records must keep both as
    // given, with nothing added or cut.
    VeskDebugPrintf(VESK_LOG_LEVEL_WARNING, "vesk/util/log", 7, "Fn", "warn %u", 5u);
    auto recs = AndroidLogCaptured();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(recs[0].tag, "VESK");
    EXPECT_EQ(recs[0].text, "<  ERROR>: [vesk/core/init:321 vkCreateInstance]\n   *******  ");
    EXPECT_EQ(recs[1].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(recs[1].text, "Invalid extension: VK_KHR_surface\n");
    EXPECT_EQ(recs[2].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(recs[2].text, "<WARNING>: [vesk/util/log:7 Fn]\n   +++++++  ");
    EXPECT_EQ(recs[3].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(recs[3].text, "warn 5");
}

// An information message is never written, whatever the level; levels above it neither.
TEST_F(VeskLogTest, ThresholdDecidesWhatIsWritten) {
    struct Case {
        uint32_t threshold;
        bool error, warning;
    };
    // Of the thresholds tried, 999 silences errors too, and 0 lets errors through but not
    // warnings. The others write both, on either side of 999 and up to the largest 32-bit value.
    const Case cases[] = {
        {999, false, false}, {0, true, false},  {1, true, true}, {2, true, true},
        {5, true, true},     {998, true, true}, {1000, true, true}, {0xFFFFFFFFu, true, true},
    };
    for (const Case& c : cases) {
        VeskSetDebugLevel(c.threshold);
        // Cleared before each call, so that the size counts the records of that one message.
        AndroidLogClear();
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, "p", 1, "f", "e");
        size_t expected = c.error ? 2 : 0;
        EXPECT_EQ(AndroidLogCaptured().size(), expected) << "error at " << c.threshold;
        AndroidLogClear();
        VeskDebugPrintf(VESK_LOG_LEVEL_WARNING, "p", 1, "f", "w");
        expected = c.warning ? 2 : 0;
        EXPECT_EQ(AndroidLogCaptured().size(), expected) << "warning at " << c.threshold;
        AndroidLogClear();
        VeskDebugPrintf(VESK_LOG_LEVEL_INFO, "p", 1, "f", "i");
        EXPECT_TRUE(AndroidLogCaptured().empty()) << "info at " << c.threshold;
        VeskDebugPrintf(VESK_LOG_LEVEL_INFO + 1, "p", 1, "f", "beyond");
        EXPECT_TRUE(AndroidLogCaptured().empty()) << "level 3 at " << c.threshold;
    }
}

// The assert macros put this path into their header, as the first record below shows, so it has to
// be defined before they are used.
#define VESK_SOURCE_PATH "tests/vesk/util_log_test"

TEST_F(VeskLogTest, AssertLogsConditionTextAndGoesOn) {
    // At 0 only errors are written, so the records below also show that asserts log at error
    // level.
    VeskSetDebugLevel(0);
    int reached = 0;
    int eType = 3;
    VESK_ASSERT(eType == 4, "Invalid internal object type");
    reached = 1;
    VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", 7u, "VK_STRUCTURE_TYPE_X");
    // A condition that holds logs nothing, so the four records are those of the two failing
    // asserts.
    VESK_ASSERT(eType == 3, "never logged");
    EXPECT_EQ(reached, 1);
    auto recs = AndroidLogCaptured();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].text.rfind("<  ERROR>: [tests/vesk/util_log_test:", 0), 0u);
    // gtest turns the test into a method called TestBody, and that is the function name in the
    // header.
    EXPECT_NE(recs[0].text.find(" TestBody]\n   *******  "), std::string::npos);
    EXPECT_EQ(recs[1].text, "<VeskAssert> (eType == 4) Invalid internal object type");
    // VESK_ASSERT_FAIL shows its condition as 0 and formats its arguments like printf.
    EXPECT_EQ(recs[3].text,
              "<VeskAssert> (0) Unexpected structure type: 7, expected VK_STRUCTURE_TYPE_X");
}

}  // namespace
