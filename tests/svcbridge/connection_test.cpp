// Connection, debug capture, fault injection and live-handle counts of the services stand-in.
#include <gtest/gtest.h>

#include <string>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace {

// Drives connections, mutexes, hint states and debug prints through the LMCSRV calls and reads the
// effect back through the SvcTest ones: live counts, recorded calls, injected faults and captured
// text. All of that is state shared by the process, so the fixture resets it on both sides of a
// test, and the checks that count calls or records rely on starting from nothing.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override { SvcTestReset(); }
    void TearDown() override { SvcTestReset(); }
};

TEST_F(ServicesTest, ConnectAndDisconnectCountLiveConnections) {
    const int before = SvcTestLiveHandles("connection");
    LMCSRV_CONNECTION a = nullptr, b = nullptr;
    ASSERT_EQ(LMCSRVConnect(&a), LMCSRV_OK);
    ASSERT_EQ(LMCSRVConnect(&b), LMCSRV_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(SvcTestLiveHandles("connection"), before + 2);
    EXPECT_EQ(LMCSRVDisconnect(a), LMCSRV_OK);
    EXPECT_EQ(LMCSRVDisconnect(b), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("connection"), before);
    auto calls = SvcTestCallsOf("LMCSRVDisconnect");
    // Two records, in call order, with the handle kept as an integer; the first is therefore the
    // disconnect of a.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(a));
}

TEST_F(ServicesTest, StaleHandlesAreRefusedWithoutTouchingFreedMemory) {
    LMCSRV_CONNECTION c = nullptr;
    ASSERT_EQ(LMCSRVConnect(&c), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDisconnect(c), LMCSRV_OK);
    EXPECT_EQ(LMCSRVDisconnect(c), LMCSRV_ERROR_INVALID_PARAMS);
    int notAHandle = 0;
    // The address of a live local is readable but was never handed out, so being valid memory must
    // not be enough to pass as a handle.
    EXPECT_EQ(LMCSRVDisconnect(reinterpret_cast<LMCSRV_CONNECTION>(&notAHandle)), LMCSRV_ERROR_INVALID_PARAMS);

    LMCSRV_MUTEX m = nullptr;
    ASSERT_EQ(LMCSRVCreateMutex(&m), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDestroyMutex(m), LMCSRV_OK);
    // Lock and unlock have to refuse the destroyed mutex as well, not just a second destroy.
    EXPECT_EQ(LMCSRVLockMutex(m), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVUnlockMutex(m), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVDestroyMutex(m), LMCSRV_ERROR_INVALID_PARAMS);

    LMCSRV_APPHINT_STATE h = nullptr;
    ASSERT_EQ(LMCSRVCreateAppHintState(8, "x", &h), LMCSRV_OK);
    ASSERT_EQ(LMCSRVFreeAppHintState(8, h), LMCSRV_OK);
    EXPECT_EQ(LMCSRVFreeAppHintState(8, h), LMCSRV_ERROR_INVALID_PARAMS);
    uint32_t value = 0, def = 7;
    // A stale state reports not found and still writes the default: value goes from 0 to 7.
    EXPECT_EQ(LMCSRVGetAppHint(h, "DebugLevel", LMCSRV_APPHINT_TYPE_UINT32, &def, &value), 0u);
    EXPECT_EQ(value, 7u);
}

TEST_F(ServicesTest, BadArgumentsAreRefused) {
    EXPECT_NE(LMCSRVConnect(nullptr), LMCSRV_OK);
    EXPECT_NE(LMCSRVDisconnect(nullptr), LMCSRV_OK);
}

TEST_F(ServicesTest, InjectedFaultHitsTheNthCallOnly) {
    // The count starts at 1: with 2, the first connect passes, the second fails and the third
    // passes again. The failed call leaves b null, so there is nothing to disconnect for it.
    SvcTestFailCall("LMCSRVConnect", 2);
    LMCSRV_CONNECTION a = nullptr, b = nullptr, c = nullptr;
    EXPECT_EQ(LMCSRVConnect(&a), LMCSRV_OK);
    EXPECT_EQ(LMCSRVConnect(&b), LMCSRV_ERROR_INJECTED);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(LMCSRVConnect(&c), LMCSRV_OK);
    LMCSRVDisconnect(a);
    LMCSRVDisconnect(c);
}

TEST_F(ServicesTest, DebugPrintIsCapturedFormatted) {
    LMCSRVDebugPrintf(2, "", 0, "%s: Invalid open ID '%s'", "vulkan_device_open", "vk1");
    LMCSRVDebugPrintf(1, "file.c", 42, "n=%u", 5u);
    auto recs = SvcTestDebugCaptured();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].level, 2u);
    EXPECT_EQ(recs[0].file, "");
    EXPECT_EQ(recs[0].line, 0u);
    EXPECT_EQ(recs[0].text, "vulkan_device_open: Invalid open ID 'vk1'");
    EXPECT_EQ(recs[1].file, "file.c");
    EXPECT_EQ(recs[1].line, 42u);
    EXPECT_EQ(recs[1].text, "n=5");
}

// A long run holds a bounded capture: the latest records, oldest first.
TEST_F(ServicesTest, DebugCaptureKeepsTheLatestRecords) {
    const uint32_t extra = 3;
    // Three prints more than the capture holds, each with its index as the line. Prints 0, 1 and 2
    // drop out, so the oldest record left is number 3.
    for (uint32_t i = 0; i < SVC_TEST_DEBUG_KEPT + extra; ++i) LMCSRVDebugPrintf(1, "", i, "print %u", i);
    const auto recs = SvcTestDebugCaptured();
    ASSERT_EQ(recs.size(), SVC_TEST_DEBUG_KEPT);
    EXPECT_EQ(recs.front().text, "print 3");
    EXPECT_EQ(recs.front().line, extra);
    EXPECT_EQ(recs.back().text, "print " + std::to_string(SVC_TEST_DEBUG_KEPT + extra - 1));
    SvcTestClearDebug();
    EXPECT_TRUE(SvcTestDebugCaptured().empty());
}

}  // namespace
