// Services mutexes exclude each other across threads and refuse misuse with an error.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace {

// Four threads each add 10000 to a plain, non-atomic int, so the total of 4 * 10000 = 40000 is
// dependable only if the mutex lets one holder in at a time.
TEST(ServicesMutex, ExcludesConcurrentHolders) {
    LMCSRV_MUTEX m = nullptr;
    ASSERT_EQ(LMCSRVCreateMutex(&m), LMCSRV_OK);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // ASSERT_EQ returns from the lambda only, not from the test. A failed lock ends
                // that thread's loop early, and the final count then falls short too.
                ASSERT_EQ(LMCSRVLockMutex(m), LMCSRV_OK);
                ++counter;
                ASSERT_EQ(LMCSRVUnlockMutex(m), LMCSRV_OK);
            }
        });
    }
    // The threads use m and counter by reference, so all must finish before the count is read and
    // the mutex destroyed.
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(LMCSRVDestroyMutex(m), LMCSRV_OK);
}

TEST(ServicesMutex, MisuseIsAnErrorNotACorruption) {
    const int before = SvcTestLiveHandles("mutex");
    LMCSRV_MUTEX m = nullptr;
    ASSERT_EQ(LMCSRVCreateMutex(&m), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("mutex"), before + 1);
    EXPECT_NE(LMCSRVUnlockMutex(m), LMCSRV_OK);  // not held
    ASSERT_EQ(LMCSRVLockMutex(m), LMCSRV_OK);
    EXPECT_NE(LMCSRVLockMutex(m), LMCSRV_OK);    // relock by the holder
    // Destroying a held mutex is refused and leaves it intact, which is why the unlock and second
    // destroy below must succeed.
    EXPECT_EQ(LMCSRVDestroyMutex(m), LMCSRV_ERROR_BUSY);
    ASSERT_EQ(LMCSRVUnlockMutex(m), LMCSRV_OK);
    EXPECT_EQ(LMCSRVDestroyMutex(m), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("mutex"), before);
    EXPECT_NE(LMCSRVLockMutex(nullptr), LMCSRV_OK);
    EXPECT_NE(LMCSRVCreateMutex(nullptr), LMCSRV_OK);
}

TEST(ServicesMutex, CreateFailureIsReported) {
    SvcTestFailCall("LMCSRVCreateMutex", 1);
    LMCSRV_MUTEX m = nullptr;
    EXPECT_EQ(LMCSRVCreateMutex(&m), LMCSRV_ERROR_INJECTED);
    EXPECT_EQ(m, nullptr);
}

TEST(ServicesMutex, ProcessGlobalMutexLocksAndUnlocks) {
    ASSERT_EQ(LMCSRVLockProcessGlobalMutex(), LMCSRV_OK);
    EXPECT_EQ(LMCSRVUnlockProcessGlobalMutex(), LMCSRV_OK);
    // The lock was already given back one line up, so this unlock has no holder to release.
    EXPECT_NE(LMCSRVUnlockProcessGlobalMutex(), LMCSRV_OK);
}

}  // namespace
