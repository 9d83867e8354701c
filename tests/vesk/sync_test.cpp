// The sync-command pool: expected values per kind, oldest-first reuse, lazy release of
// dependencies, growth to 150 and 500 entries, the wait of a full pool, and check operations for
// dependencies. The GPU's part (writing a prim's value when its kick completes) is done by hand
// through the prim's word.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "android_test.h"
#include "core/device.h"
#include "core/init.h"
#include "svcbridge_test.h"

namespace {

class SyncPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        AndroidLogSetEcho(false);
        SvcTestReset();
        savedLevel_ = VeskGetDebugLevel();
        VeskSetDebugLevel(VESK_LOG_LEVEL_INFO);
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        VkInstance h = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &h), VK_SUCCESS);
        instance_ = reinterpret_cast<INSTANCE*>(h);
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                 nullptr};
        VkDevice d = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(&instance_->sGPU), &dinfo, nullptr, &d),
                  VK_SUCCESS);
        device_ = reinterpret_cast<DEVICE*>(d);
        queue_ = &device_->psQueues[0];
    }
    void TearDown() override {
        if (small_.sObject.psDevice) DestroySyncCommandPool(&small_);
        EXPECT_EQ(SvcTestLiveHandles("sync_prim"), static_cast<int>(queue_->ui32PoolEntryCount));
        vkDestroyDevice(reinterpret_cast<VkDevice>(device_), nullptr);
        vkDestroyInstance(reinterpret_cast<VkInstance>(instance_), nullptr);
        EXPECT_EQ(SvcTestLiveHandles("sync_prim"), 0);
        VeskSetDebugLevel(savedLevel_);
        SvcTestReset();
        AndroidLogClear();
        AndroidLogSetEcho(true);
    }
    // A queue record with a pool of n entries of its own.
    QUEUE* SmallQueue(uint32_t n) {
        std::memset(&small_, 0, sizeof small_);
        small_.sObject.psDevice = device_;
        for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(CreateSyncCommandPoolEntry(&small_));
        return &small_;
    }
    // As the firmware writes it: an atomic store, which another thread may do while the pool waits.
    static void Complete(SYNC_COMMAND* s) {
        __atomic_store_n(const_cast<uint32_t*>(s->psSyncPrim->pui32LinAddr), s->ui32ExpectedValue, __ATOMIC_RELEASE);
    }
    static bool Logged(const std::string& text) {
        auto recs = AndroidLogCaptured();
        for (size_t i = 1; i < recs.size(); i += 2) {
            if (recs[i].text == text) return true;
        }
        return false;
    }
    static std::vector<SYNC_COMMAND*> List(QUEUE* q) {
        std::vector<SYNC_COMMAND*> out;
        for (SYNC_COMMAND* s = q->psPoolHeadEntry; s; s = s->psNext) out.push_back(s);
        return out;
    }

    INSTANCE* instance_ = nullptr;
    DEVICE* device_ = nullptr;
    QUEUE* queue_ = nullptr;
    QUEUE small_{};
    uint32_t savedLevel_ = 0;
};

TEST_F(SyncPoolTest, FreshPoolHasHundredCompleteEntries) {
    EXPECT_EQ(queue_->ui32PoolEntryCount, 100u);
    auto entries = List(queue_);
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.back(), queue_->psPoolTailEntry);
    std::string name;
    ASSERT_TRUE(SvcTestSyncPrimName(entries[0]->psSyncPrim, &name));
    EXPECT_EQ(name, "SYNC COMMAND CLIENT SYNC");
    for (SYNC_COMMAND* s : entries) {
        EXPECT_EQ(s->bComplete, 1);
        EXPECT_EQ(s->ui32Dependants, 0u);
    }
}

TEST_F(SyncPoolTest, ValuesCountPerKindAndWrapAfter24Bits) {
    // Kind 9 is not used elsewhere in this process before this point.
    LMCSRV_CLIENT_SYNC_PRIM_OP op{0, nullptr, 0x12345678, 0};
    SYNC_COMMAND* a = AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_ORDERING);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ui32ExpectedValue, 0x09000000u);
    EXPECT_EQ(op.ui32Flags, LMCSRV_SYNC_PRIM_OP_UPDATE);
    EXPECT_EQ(op.psSyncPrim, a->psSyncPrim);
    EXPECT_EQ(op.ui32UpdateValue, 0x09000000u);
    EXPECT_EQ(op.ui32CheckValue, 0x12345678u) << "the check value is left as it was";
    EXPECT_EQ(a->bComplete, 0);
    EXPECT_EQ(queue_->psPoolTailEntry, a);
    SYNC_COMMAND* b = AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_ORDERING);
    EXPECT_EQ(b->ui32ExpectedValue, 0x09000001u);

    g_aui32SyncCommandCounters[SYNC_COMMAND_KIND_FENCE] = 0xFFFFFF;
    EXPECT_EQ(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_FENCE)->ui32ExpectedValue, 0x0AFFFFFFu);
    EXPECT_EQ(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_FENCE)->ui32ExpectedValue, 0x0A000000u);
    g_aui32SyncCommandCounters[SYNC_COMMAND_KIND_FENCE] = 0xFFFFFFFFu;
    EXPECT_EQ(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_FENCE)->ui32ExpectedValue, 0x0AFFFFFFu);
    EXPECT_EQ(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_FENCE)->ui32ExpectedValue, 0x0A000000u);
}

TEST_F(SyncPoolTest, ReuseTakesTheOldestFinishedEntryAndClearsQueueSlots) {
    QUEUE* q = SmallQueue(3);
    LMCSRV_CLIENT_SYNC_PRIM_OP op{};
    SYNC_COMMAND* a = AddSyncCommand(q, &op, SYNC_COMMAND_KIND_TA);
    SYNC_COMMAND* b = AddSyncCommand(q, &op, SYNC_COMMAND_KIND_3D);
    SYNC_COMMAND* c = AddSyncCommand(q, &op, SYNC_COMMAND_KIND_TRANSFER);
    EXPECT_EQ(List(q), (std::vector<SYNC_COMMAND*>{a, b, c}));
    q->apsSyncSlots[QUEUE_SYNC_LAST_3D] = b;
    q->apsSyncSlots[QUEUE_SYNC_LAST_TA] = a;
    Complete(c);
    Complete(b);
    // b is older than c: it comes back first and leaves the slot that pointed at it.
    SYNC_COMMAND* again = AddSyncCommand(q, &op, SYNC_COMMAND_KIND_COMPUTE);
    EXPECT_EQ(again, b);
    EXPECT_EQ(q->apsSyncSlots[QUEUE_SYNC_LAST_3D], nullptr);
    EXPECT_EQ(q->apsSyncSlots[QUEUE_SYNC_LAST_TA], a);
    EXPECT_EQ(List(q), (std::vector<SYNC_COMMAND*>{a, c, b}));
    EXPECT_EQ(q->psPoolTailEntry, b);
    EXPECT_EQ(b->ui32ExpectedValue >> 24, 4u);
}

TEST_F(SyncPoolTest, DependencyIsHeldUntilTheDependantIsSeenComplete) {
    QUEUE* q = SmallQueue(2);
    LMCSRV_CLIENT_SYNC_PRIM_OP ops[4] = {};
    uint32_t count = 0;
    SYNC_COMMAND* a = AddSyncCommand(q, &ops[count++], SYNC_COMMAND_KIND_TA);
    SYNC_COMMAND* b = AddSyncCommand(q, &ops[count++], SYNC_COMMAND_KIND_3D);
    ASSERT_TRUE(AddSyncDependency(q, b, a, ops, &count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ops[2].ui32Flags, LMCSRV_SYNC_PRIM_OP_CHECK);
    EXPECT_EQ(ops[2].psSyncPrim, a->psSyncPrim);
    EXPECT_EQ(ops[2].ui32CheckValue, a->ui32ExpectedValue);
    EXPECT_EQ(a->ui32Dependants, 1u);

    Complete(a);
    // a is finished but b's kick still checks it; b has not finished.
    EXPECT_EQ(GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_TA), nullptr);
    Complete(b);
    // The scan passes a (still held), then finds b finished: b releases a and is reused itself.
    EXPECT_EQ(GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_TA), b);
    EXPECT_EQ(a->ui32Dependants, 0u);
    EXPECT_EQ(GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_TA), a);
    EXPECT_EQ(b->ui32DependencyCount, 0u);
    EXPECT_EQ(b->ui32DependencyCapacity, 1u) << "the list keeps its capacity";
}

TEST_F(SyncPoolTest, DependencyListDoublesAndFinishedDependenciesAddNoCheck) {
    QUEUE* q = SmallQueue(6);
    LMCSRV_CLIENT_SYNC_PRIM_OP ops[8] = {};
    uint32_t count = 0;
    SYNC_COMMAND* deps[5];
    for (SYNC_COMMAND*& d : deps) d = AddSyncCommand(q, &ops[0], SYNC_COMMAND_KIND_TRANSFER);
    SYNC_COMMAND* x = AddSyncCommand(q, &ops[0], SYNC_COMMAND_KIND_FENCE);
    Complete(deps[4]);
    const uint32_t capacities[] = {1, 2, 4, 4};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(AddSyncDependency(q, x, deps[i], ops, &count));
        EXPECT_EQ(x->ui32DependencyCapacity, capacities[i]);
    }
    EXPECT_EQ(count, 4u);
    EXPECT_TRUE(AddSyncDependency(q, x, deps[4], ops, &count));
    EXPECT_EQ(count, 4u) << "a prim that already holds its value needs no check";
    EXPECT_EQ(deps[4]->bComplete, 1);
    EXPECT_TRUE(AddSyncDependency(q, x, nullptr, ops, &count));
    EXPECT_TRUE(AddSyncDependency(q, x, x, ops, &count));
    EXPECT_EQ(count, 4u) << "an entry never checks its own new value";
}

TEST_F(SyncPoolTest, HeldEntryIsNotHandedOutAgain) {
    QUEUE* q = SmallQueue(2);
    LMCSRV_CLIENT_SYNC_PRIM_OP op{};
    SYNC_COMMAND* sem = AddSyncCommand(q, &op, SYNC_COMMAND_KIND_SEMAPHORE);
    SyncCommandHold(sem);
    Complete(sem);  // the semaphore kick ran before the ordering kick was built
    SYNC_COMMAND* other = AddSyncCommand(q, &op, SYNC_COMMAND_KIND_ORDERING);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, sem);
    Complete(other);
    EXPECT_EQ(GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_ORDERING), other);
    SyncCommandRelease(sem);
    EXPECT_EQ(GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_ORDERING), sem);
}

// A full pool that cannot grow waits for its oldest entry in flight, then for the next, until the
// scan frees one: here a, once b (which checks a) is seen finished too; b stays, c checks it.
TEST_F(SyncPoolTest, FullPoolWaitsForItsOldestEntryInFlight) {
    QUEUE* q = SmallQueue(3);
    LMCSRV_CLIENT_SYNC_PRIM_OP ops[4] = {};
    uint32_t count = 0;
    SYNC_COMMAND* a = GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_ORDERING);
    SYNC_COMMAND* b = GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_TRANSFER);
    SYNC_COMMAND* c = GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_TRANSFER);
    ASSERT_TRUE(AddSyncDependency(q, b, a, ops, &count));
    ASSERT_TRUE(AddSyncDependency(q, c, b, ops, &count));
    for (SYNC_COMMAND* s : {a, b, c}) SyncCommandSent(s);
    std::thread engine([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Complete(a);
        SvcTestSignalProgress();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Complete(b);
        SvcTestSignalProgress();
    });
    SYNC_COMMAND* got = WaitForFreeSync(q, SYNC_COMMAND_KIND_FENCE, SYNC_POOL_STALL_NS);
    engine.join();
    EXPECT_EQ(got, a);
    EXPECT_EQ(a->ui32ExpectedValue >> 24, static_cast<uint32_t>(SYNC_COMMAND_KIND_FENCE));
    EXPECT_EQ(a->bSent, 0) << "handed out again, not yet with the firmware";
    EXPECT_EQ(b->ui32Dependants, 1u);
    EXPECT_EQ(List(q), (std::vector<SYNC_COMMAND*>{b, c, a}));
}

// What a full pool cannot wait for: entries whose kick was not sent (it would wait on itself), and
// an entry that never finishes (the engine failed), which ends the wait after the stall bound.
TEST_F(SyncPoolTest, FullPoolWaitsNeitherForUnsentEntriesNorForEver) {
    QUEUE* q = SmallQueue(2);
    SYNC_COMMAND* a = GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_TA);
    SYNC_COMMAND* b = GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_3D);
    EXPECT_EQ(WaitForFreeSync(q, SYNC_COMMAND_KIND_TA, SYNC_POOL_STALL_NS), nullptr);

    SyncCommandSent(a);
    SyncCommandSent(b);
    AndroidLogClear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForFreeSync(q, SYNC_COMMAND_KIND_TA, 2000000), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
    char text[64];
    std::snprintf(text, sizeof text, "Sync command 0x%08x not done after 2000000ns", a->ui32ExpectedValue);
    EXPECT_TRUE(Logged(text)) << text;
    EXPECT_EQ(a->bComplete, 0);
    EXPECT_EQ(b->bComplete, 0);
}

// A full pool whose oldest entry never finishes stops waiting as soon as the device is found lost,
// not at the stall bound: a submit on a lost device returns in finite time.
TEST_F(SyncPoolTest, FullPoolStopsWaitingOnALostDevice) {
    QUEUE* q = SmallQueue(2);
    for (SYNC_COMMAND* s : {GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_TA), GetFreeSyncFromPool(q, SYNC_COMMAND_KIND_3D)}) {
        ASSERT_NE(s, nullptr);
        SyncCommandSent(s);
    }
    std::thread loss([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        __atomic_store_n(&device_->ui32Lost, 1u, __ATOMIC_RELEASE);
        SvcTestSignalProgress();
    });
    AndroidLogClear();
    EXPECT_EQ(WaitForFreeSync(q, SYNC_COMMAND_KIND_TA, SYNC_POOL_STALL_NS), nullptr);
    loss.join();
    for (const auto& rec : AndroidLogCaptured()) {
        EXPECT_EQ(rec.text.find("not done after"), std::string::npos) << "the wait ran to its stall bound";
    }
    __atomic_store_n(&device_->ui32Lost, 0u, __ATOMIC_RELEASE);
}

// An event wait may wait for the application's vkSetEvent after the submit returns: a pool full
// behind one grows past its limit rather than wait inside the submit for ever.
TEST_F(SyncPoolTest, FullPoolBehindAnEventWaitGrowsPastItsLimit) {
    LMCSRV_CLIENT_SYNC_PRIM_OP op{};
    SYNC_COMMAND* wait = AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_WAIT_EVENT);
    ASSERT_NE(wait, nullptr);
    SyncCommandSent(wait);
    for (uint32_t i = 1; i < SYNC_POOL_MAX_ENTRIES; ++i) {
        SYNC_COMMAND* s = AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_TRANSFER);
        ASSERT_NE(s, nullptr) << i;
        SyncCommandSent(s);
    }
    EXPECT_EQ(queue_->ui32PoolEntryCount, SYNC_POOL_MAX_ENTRIES);
    AndroidLogClear();
    EXPECT_NE(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_TRANSFER), nullptr);
    EXPECT_EQ(queue_->ui32PoolEntryCount, SYNC_POOL_MAX_ENTRIES + SYNC_POOL_GROWTH_STEP);
    EXPECT_TRUE(Logged("Sync pool full behind an event wait: growing past 500 entries"));
    EXPECT_FALSE(Logged("Unable to get free sync from pool"));
    EXPECT_EQ(wait->bComplete, 0);
}

// No entry was sent, so nothing can free one: the 501st fails at once.
TEST_F(SyncPoolTest, GrowsByFiftyUpToFiveHundred) {
    LMCSRV_CLIENT_SYNC_PRIM_OP op{};
    for (int i = 0; i < 100; ++i) ASSERT_NE(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_TA), nullptr);
    EXPECT_EQ(queue_->ui32PoolEntryCount, 100u);
    ASSERT_NE(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_TA), nullptr);
    EXPECT_EQ(queue_->ui32PoolEntryCount, 150u);
    for (int i = 101; i < 500; ++i) ASSERT_NE(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_TA), nullptr) << i;
    EXPECT_EQ(queue_->ui32PoolEntryCount, 500u);
    AndroidLogClear();
    EXPECT_EQ(AddSyncCommand(queue_, &op, SYNC_COMMAND_KIND_TA), nullptr);
    EXPECT_TRUE(Logged("Unable to get free sync from pool"));
    EXPECT_EQ(queue_->ui32PoolEntryCount, 500u);
}

TEST_F(SyncPoolTest, FailedFillLeavesAnEmptyPoolThatGrowsOnUse) {
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 40);
    std::memset(&small_, 0, sizeof small_);
    small_.sObject.psDevice = device_;
    const int before = SvcTestLiveHandles("sync_prim");
    EXPECT_FALSE(CreateSyncCommandPool(&small_));
    EXPECT_TRUE(Logged("Failed to allocate sync prim"));
    EXPECT_EQ(small_.ui32PoolEntryCount, 0u);
    EXPECT_EQ(small_.psPoolHeadEntry, nullptr);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), before);
    LMCSRV_CLIENT_SYNC_PRIM_OP op{};
    EXPECT_NE(AddSyncCommand(&small_, &op, SYNC_COMMAND_KIND_EVENT_SET), nullptr);
    EXPECT_EQ(small_.ui32PoolEntryCount, 50u);
}

TEST_F(SyncPoolTest, QueuesOnTwoThreadsNeverShareAValue) {
    // Two queues of the process, each used by its own thread: the per-kind counters are shared.
    QUEUE queues[2];
    for (QUEUE& q : queues) {
        std::memset(&q, 0, sizeof q);
        q.sObject.psDevice = device_;
        ASSERT_TRUE(CreateSyncCommandPoolEntry(&q));
        ASSERT_TRUE(CreateSyncCommandPoolEntry(&q));
    }
    constexpr int kValues = 2000;
    std::vector<uint32_t> values[2];
    auto run = [&](int t) {
        LMCSRV_CLIENT_SYNC_PRIM_OP op{};
        for (int i = 0; i < kValues; ++i) {
            SYNC_COMMAND* s = AddSyncCommand(&queues[t], &op, SYNC_COMMAND_KIND_BARRIER);
            if (!s) return;
            values[t].push_back(s->ui32ExpectedValue);
            Complete(s);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    std::set<uint32_t> all(values[0].begin(), values[0].end());
    all.insert(values[1].begin(), values[1].end());
    EXPECT_EQ(values[0].size() + values[1].size(), 2u * kValues);
    EXPECT_EQ(all.size(), 2u * kValues);
    for (QUEUE& q : queues) DestroySyncCommandPool(&q);
}

}  // namespace
