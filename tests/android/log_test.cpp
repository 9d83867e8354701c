// The log capture keeps priority, tag and whole text of every record, in order, across threads,
// the latest ones only.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "android_test.h"

namespace {

// Writes through the Android log calls and reads the records back with AndroidLogCaptured. The
// capture outlives a single test, so the fixture empties it first, and the exact record counts
// below hold whatever ran before. Echo is off during a test and on again after it.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        AndroidLogSetEcho(false);
        AndroidLogClear();
    }
    void TearDown() override { AndroidLogSetEcho(true); }
};

// Turns variadic arguments into the va_list that __android_log_vprint takes.
int VPrint(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}

TEST_F(LogTest, RecordsPriorityTagAndFormattedText) {
    __android_log_print(ANDROID_LOG_ERROR, "VESK", "<%s>: [%s:%d]", "  ERROR", "a/b", 12);
    VPrint(ANDROID_LOG_WARN, "T2", "%u-%s", 7u, "x");
    // This call takes finished text, not a format, so the %d must come back untouched.
    __android_log_write(ANDROID_LOG_INFO, "T3", "plain %d");
    auto recs = AndroidLogCaptured();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(recs[0].tag, "VESK");
    EXPECT_EQ(recs[0].text, "<  ERROR>: [a/b:12]");
    EXPECT_EQ(recs[1].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(recs[1].text, "7-x");
    EXPECT_EQ(recs[2].text, "plain %d");
}

TEST_F(LogTest, LongTextIsKeptWhole) {
    // The final text is 5001 characters; a shorter fixed buffer would lose the closing "!".
    std::string big(5000, 'q');
    __android_log_print(ANDROID_LOG_INFO, "T", "%s!", big.c_str());
    auto recs = AndroidLogCaptured();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, big + "!");
}

// A long run holds a bounded capture: the latest records, oldest first.
TEST_F(LogTest, CaptureKeepsTheLatestRecords) {
    const unsigned extra = 5;
    for (unsigned i = 0; i < ANDROID_LOG_CAPTURE_KEPT + extra; ++i) {
        __android_log_print(ANDROID_LOG_INFO, "T", "line %u", i);
    }
    const auto recs = AndroidLogCaptured();
    ASSERT_EQ(recs.size(), ANDROID_LOG_CAPTURE_KEPT);
    EXPECT_EQ(recs.front().text, "line 5");
    EXPECT_EQ(recs.back().text, "line " + std::to_string(ANDROID_LOG_CAPTURE_KEPT + extra - 1));
    AndroidLogClear();
    EXPECT_TRUE(AndroidLogCaptured().empty());
}

TEST_F(LogTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) __android_log_print(ANDROID_LOG_INFO, "T", "%d:%d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    auto recs = AndroidLogCaptured();
    // 4 threads times 200 records, which also needs a capture limit of at least 800.
    ASSERT_EQ(recs.size(), 800u);
    // Per thread, records stay in call order.
    std::vector<int> next(4, 0);
    for (const auto& r : recs) {
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(r.text.c_str(), "%d:%d", &t, &i), 2);
        // Threads may interleave freely, so each has its own expected index: 0:0, 1:0, 0:1 passes,
        // but 0:1 ahead of 0:0 fails.
        EXPECT_EQ(i, next[t]++);
    }
}

}  // namespace
