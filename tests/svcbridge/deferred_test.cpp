// The deferred-task worker: order, retries, waits, destruction (also from inside a body),
// one-time tasks and the kill.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace {

// Checks the worker that runs queued task bodies. The bodies append numbers to a Log, and the
// tests compare the order after a task wait or an idle wait says the work is done. Log and Job
// objects live on the test's own stack, so a test has to let its queued work finish before it
// returns; TearDown is too late for that. What TearDown adds is a check that no task handle is
// left over.
class DeferredTest : public ::testing::Test {
protected:
    void SetUp() override {
        SvcTestReset();
        ASSERT_EQ(LMCSRVConnect(&conn_), LMCSRV_OK);
        tasks_ = SvcTestLiveHandles("deferred_task");
    }
    void TearDown() override {
        // Comes before the count, because a one-time task still in the queue could otherwise be
        // counted as a leak.
        EXPECT_TRUE(SvcTestDeferredWaitIdle(2000));
        EXPECT_EQ(SvcTestLiveHandles("deferred_task"), tasks_);
        LMCSRVDisconnect(conn_);
    }
    LMCSRV_CONNECTION conn_ = nullptr;
    int tasks_ = 0;
};

// Bodies add under the lock. Tests read order without it once a wait has returned, and take it
// where the worker has not been waited for.
struct Log {
    std::mutex lock;
    std::vector<int> order;
    void Add(int v) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(v);
    }
};

struct Job {
    Log* log;
    int id;
    // How often Record still asks to be run again before it logs.
    std::atomic<int> retries{0};
    // Lets a body reach its own task; DestroySelf needs it, Record does not.
    LMCSRV_DEFERRED_TASK self = nullptr;
};

LMCSRV_ERROR Record(void* p) {
    auto* j = static_cast<Job*>(p);
    if (j->retries > 0) {
        --j->retries;
        return LMCSRV_ERROR_RETRY;
    }
    j->log->Add(j->id);
    return LMCSRV_OK;
}

TEST_F(DeferredTest, TasksRunInQueueOrderAndRetriedOnesRunAgain) {
    Log log;
    Job a{&log, 1}, b{&log, 2}, c{&log, 3};
    // Record runs four times for b: three runs count 3 down to 0 and return the retry code, and
    // the fourth logs 2.
    b.retries = 3;
    LMCSRV_DEFERRED_TASK ta, tb, tc;
    ASSERT_EQ(LMCSRVCreateDeferredTask(&ta, Record, &a, 1, 0, "a"), LMCSRV_OK);
    ASSERT_EQ(LMCSRVCreateDeferredTask(&tb, Record, &b, 1, 0, "b"), LMCSRV_OK);
    ASSERT_EQ(LMCSRVCreateDeferredTask(&tc, Record, &c, 1, 0, "c"), LMCSRV_OK);
    for (LMCSRV_DEFERRED_TASK t : {ta, tb, tc}) ASSERT_EQ(LMCSRVQueueDeferredTask(conn_, t), LMCSRV_OK);
    for (LMCSRV_DEFERRED_TASK t : {ta, tb, tc}) EXPECT_EQ(LMCSRVWaitDeferredTask(t), LMCSRV_OK);
    EXPECT_EQ(log.order, (std::vector<int>{1, 3, 2})) << "the retried task went to the back";
    // Index 1 is the second queue call, and its recorded text is the name b's task was created
    // with.
    EXPECT_EQ(SvcTestCallsOf("LMCSRVQueueDeferredTask")[1].texts[0], "b");
    for (LMCSRV_DEFERRED_TASK t : {ta, tb, tc}) EXPECT_EQ(LMCSRVDestroyDeferredTask(t), LMCSRV_OK);
    EXPECT_EQ(LMCSRVDestroyDeferredTask(ta), LMCSRV_ERROR_INVALID_PARAMS) << "stale handle";
    EXPECT_EQ(LMCSRVQueueDeferredTask(conn_, ta), LMCSRV_ERROR_INVALID_PARAMS);
}

// A held worker starts nothing; a thread that waits for a task lifts the hold, and so does the test.
TEST_F(DeferredTest, AHeldWorkerStartsNothingUntilATaskIsWaitedFor) {
    Log log;
    Job a{&log, 1}, b{&log, 2};
    LMCSRV_DEFERRED_TASK ta, tb;
    ASSERT_EQ(LMCSRVCreateDeferredTask(&ta, Record, &a, 1, 0, "a"), LMCSRV_OK);
    ASSERT_EQ(LMCSRVCreateDeferredTask(&tb, Record, &b, 1, 0, "b"), LMCSRV_OK);
    SvcTestDeferredHold(true);
    ASSERT_EQ(LMCSRVQueueDeferredTask(conn_, ta), LMCSRV_OK);
    ASSERT_EQ(LMCSRVQueueDeferredTask(conn_, tb), LMCSRV_OK);
    // A bound of 0 makes this a poll: it answers false at once, as two tasks are still queued.
    EXPECT_FALSE(SvcTestDeferredWaitIdle(0));
    {
        std::lock_guard<std::mutex> g(log.lock);
        EXPECT_TRUE(log.order.empty());
    }
    // Waiting for b alone is enough to see both numbers, since a stands ahead of it in the queue.
    EXPECT_EQ(LMCSRVWaitDeferredTask(tb), LMCSRV_OK);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));

    // The wait above lifted the hold, so it has to be set again. Task a is queued a second time,
    // which a finished task allows.
    SvcTestDeferredHold(true);
    ASSERT_EQ(LMCSRVQueueDeferredTask(conn_, ta), LMCSRV_OK);
    EXPECT_FALSE(SvcTestDeferredWaitIdle(0));
    SvcTestDeferredHold(false);
    EXPECT_TRUE(SvcTestDeferredWaitIdle(2000));
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 1}));
    for (LMCSRV_DEFERRED_TASK t : {ta, tb}) EXPECT_EQ(LMCSRVDestroyDeferredTask(t), LMCSRV_OK);
}

// Logs 1 when waiting for itself is refused as busy and 2 when destroying itself works; a 0 in the
// log marks the step that went wrong. After the destroy it touches only the Job, which belongs to
// the test.
LMCSRV_ERROR DestroySelf(void* p) {
    auto* j = static_cast<Job*>(p);
    j->log->Add(LMCSRVWaitDeferredTask(j->self) == LMCSRV_ERROR_BUSY ? 1 : 0);
    j->log->Add(LMCSRVDestroyDeferredTask(j->self) == LMCSRV_OK ? 2 : 0);
    return LMCSRV_OK;
}

TEST_F(DeferredTest, ABodyMayDestroyItsOwnTaskButNotWaitForIt) {
    Log log;
    Job j{&log, 0};
    // The handle is written into j.self before the task is queued, so the body finds it set.
    ASSERT_EQ(LMCSRVCreateDeferredTask(&j.self, DestroySelf, &j, 1, 0, "self"), LMCSRV_OK);
    ASSERT_EQ(LMCSRVQueueDeferredTask(conn_, j.self), LMCSRV_OK);
    ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
}

TEST_F(DeferredTest, OneTimeTasksFreeThemselvesAndAKilledWorkerComesBack) {
    Log log;
    Job a{&log, 7}, b{&log, 8};
    // No handle comes back, so waiting for the idle worker is the way to know it ran. TearDown's
    // count then shows that the task freed itself.
    ASSERT_EQ(LMCSRVQueueOneTimeDeferredTask(conn_, Record, &a, 0, 0, "Free unused MemObj"), LMCSRV_OK);
    ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
    ASSERT_EQ(LMCSRVKillDeferredWorker(conn_), LMCSRV_OK);
    // Nothing restarts the worker explicitly: queueing must be enough for 8 to be logged.
    ASSERT_EQ(LMCSRVQueueOneTimeDeferredTask(conn_, Record, &b, 0, 0, "Destroy Event list"), LMCSRV_OK);
    ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
    EXPECT_EQ(log.order, (std::vector<int>{7, 8}));
    EXPECT_EQ(LMCSRVKillDeferredWorker(nullptr), LMCSRV_ERROR_INVALID_PARAMS);
}

TEST_F(DeferredTest, WaitingForATaskNeverQueuedReturnsAtOnce) {
    Log log;
    Job j{&log, 1};
    LMCSRV_DEFERRED_TASK t;
    ASSERT_EQ(LMCSRVCreateDeferredTask(&t, Record, &j, 1, 0, "idle"), LMCSRV_OK);
    EXPECT_EQ(LMCSRVWaitDeferredTask(t), LMCSRV_OK);
    EXPECT_TRUE(log.order.empty());
    EXPECT_EQ(LMCSRVDestroyDeferredTask(t), LMCSRV_OK);
    SvcTestFailCall("LMCSRVCreateDeferredTask", 1);
    EXPECT_EQ(LMCSRVCreateDeferredTask(&t, Record, &j, 1, 0, "x"), LMCSRV_ERROR_INJECTED);
    // t still held the destroyed handle, so null here proves that the failed create wrote its
    // output.
    EXPECT_EQ(t, nullptr);
}

}  // namespace
