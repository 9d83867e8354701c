// Fences, semaphores and the Android window-system commands, with real pipe fences from the
// libsync stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/sync.h"
#include "hwcommon/fdsync.h"
#include "submit_fixture.h"
#include "sync_test.h"

namespace {

// F_GETFD only reads the descriptor's flags, so the probe changes nothing. A closed number that
// has since been reused reads as open, so call this right after the step that should have closed
// it.
bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Adds to SubmitTest a way to make fences that clean themselves up and a view of the driver object
// behind a handle.
class FenceTest : public SubmitTest {
protected:
    // The fence goes into fences_, which TearDown destroys before it counts live sync prims, so a
    // test must not destroy it as well.
    VkFence Fence(bool signalled = false) {
        VkFence f = w_.NewFence(signalled);
        fences_.push_back(f);
        return f;
    }
    FENCE* F(VkFence f) { return reinterpret_cast<FENCE*>(f); }
};

TEST_F(FenceTest, CreationSetsThePrimAndTheCache) {
    VkFence reset = Fence(false), signalled = Fence(true);
    std::string name;
    ASSERT_TRUE(SvcTestSyncPrimName(F(reset)->psSyncPrim, &name));
    EXPECT_EQ(name, "VK_FENCE");
    EXPECT_EQ(*F(reset)->psSyncPrim->pui32LinAddr, 0x111u);
    EXPECT_EQ(*F(signalled)->psSyncPrim->pui32LinAddr, 0x222u);
    EXPECT_EQ(F(signalled)->bSignalled, 1);
    EXPECT_EQ(vkGetFenceStatus(w_.device, reset), VK_NOT_READY);
    // A signalled fence answers from its cache, without reading the prim.
    *F(signalled)->psSyncPrim->pui32LinAddr = 0x111;
    EXPECT_EQ(vkGetFenceStatus(w_.device, signalled), VK_SUCCESS);
    // The prim already holds 0x111 here, so the not-ready answer that follows shows that the reset
    // dropped the cached bSignalled.
    ASSERT_EQ(vkResetFences(w_.device, 1, &signalled), VK_SUCCESS);
    EXPECT_EQ(vkGetFenceStatus(w_.device, signalled), VK_NOT_READY);

    // The armed fault hits the next prim allocation, so the create call fails with nothing to
    // register for tear-down.
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence failed = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateFence(w_.device, &info, nullptr, &failed), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("Failed to allocate sync prim for fence"));
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
    VkSemaphoreCreateInfo sinfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    VkSemaphore sem = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateSemaphore(w_.device, &sinfo, nullptr, &sem), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("Failed to allocate sync prim for semaphore"));
}

struct WaitCase {
    const char* name;
    // One fence is made per entry, so an empty vector gives a wait on zero fences.
    std::vector<bool> signalled;
    VkBool32 waitAll;
    VkResult expected;
};

// With no fences, waiting for all holds at once and succeeds, while waiting for any finds no
// signalled fence and times out.
TEST_F(FenceTest, WaitWithATimeOutOfZeroNeverSleeps) {
    const WaitCase cases[] = {
        {"all signalled, wait all", {true, true}, VK_TRUE, VK_SUCCESS},
        {"one unsignalled, wait all", {true, false}, VK_TRUE, VK_TIMEOUT},
        {"first signalled, wait any", {true, false}, VK_FALSE, VK_SUCCESS},
        {"last signalled, wait any", {false, true}, VK_FALSE, VK_SUCCESS},
        {"none signalled, wait any", {false, false}, VK_FALSE, VK_TIMEOUT},
        {"no fences, wait all", {}, VK_TRUE, VK_SUCCESS},
        {"no fences, wait any", {}, VK_FALSE, VK_TIMEOUT},
    };
    for (const WaitCase& c : cases) {
        std::vector<VkFence> fs;
        for (bool s : c.signalled) fs.push_back(Fence(s));
        // A wait on the services' event would take the fault armed here; it must still be armed.
        SvcTestFailCall("LMCSRVEventObjectWait", 1);
        EXPECT_EQ(vkWaitForFences(w_.device, static_cast<uint32_t>(fs.size()), fs.data(), c.waitAll, 0),
                  c.expected)
            << c.name;
        // This call collects the fault itself: LMCSRV_ERROR_INJECTED means that the driver's wait
        // left it armed. It also uses the fault up, so the next case starts without one.
        EXPECT_EQ(LMCSRVEventObjectWait(w_.Device()->hConnection, w_.Device()->hGlobalEvent),
                  LMCSRV_ERROR_INJECTED)
            << c.name << " slept";
    }
    EXPECT_TRUE(Logged("Returning VK_TIMEOUT after 0ns"));
}

TEST_F(FenceTest, AFiniteTimeOutEndsTheWaitEvenWithoutFences) {
    // No submit ever carries this fence, so only the deadline can end these waits: 30 ms here,
    // then 1 ms and 2 ms below.
    VkFence never = Fence(false);
    EXPECT_EQ(vkWaitForFences(w_.device, 1, &never, VK_TRUE, 30 * 1000 * 1000ull), VK_TIMEOUT);
    EXPECT_EQ(vkWaitForFences(w_.device, 0, nullptr, VK_FALSE, 1000 * 1000ull), VK_TIMEOUT);
    // A services wait that fails at once does not stop the deadline either.
    SvcTestFailCall("LMCSRVEventObjectWait", 1);
    EXPECT_EQ(vkWaitForFences(w_.device, 1, &never, VK_TRUE, 2 * 1000 * 1000ull), VK_TIMEOUT);
    // Drops whatever is left of the fault, so that it cannot reach the calls made in TearDown.
    SvcTestClearFaults();
}

TEST_F(FenceTest, AnotherThreadsSignalEndsTheWait) {
    VkFence fence = Fence(false);
    // An empty submit sends just the fence kick. SetUp put the firmware in manual mode, so the
    // kick stays pending until the next line hands it to the firmware thread.
    ASSERT_EQ(vkQueueSubmit(w_.queue, 0, nullptr, fence), VK_SUCCESS);
    SvcTestFirmwareSetManual(false);  // the firmware thread runs the fence kick
    // UINT64_MAX leaves no deadline to fall back on, so a lost signal would show as a hang and not
    // as VK_TIMEOUT.
    EXPECT_EQ(vkWaitForFences(w_.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    SvcTestFirmwareSetManual(true);
}

TEST_F(FenceTest, NativeFencesAnswerThroughTheirDescriptor) {
    SyncTimeline* t = SyncTimelineCreate();
    VkFence fence = Fence(false);
    // The fence signals when its timeline reaches the given value. A new timeline stands at 0, so
    // value 1 needs one advance, while a fence at 0 is signalled from the start.
    const int fd = SyncTimelineCreateFence(t, "acquire", 1);
    ASSERT_EQ(vkAcquireImageANDROID(w_.device, VK_NULL_HANDLE, fd, VK_NULL_HANDLE, fence), VK_SUCCESS);
    EXPECT_FALSE(FdOpen(fd));  // the caller's descriptor is consumed
    ASSERT_EQ(F(fence)->bFdBacked, 1);
    // A fence is backed by either a descriptor or a prim, so the acquire takes the prim away.
    EXPECT_EQ(F(fence)->psSyncPrim, nullptr);
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_NOT_READY);
    EXPECT_EQ(vkWaitForFences(w_.device, 1, &fence, VK_TRUE, 0), VK_TIMEOUT);
    SyncTimelineAdvance(t, 1);
    EXPECT_EQ(vkWaitForFences(w_.device, 1, &fence, VK_TRUE, 0), VK_SUCCESS);

    // A check error reads as not ready, with its messages.
    VkFence broken = Fence(false);
    // The timeline stands at 1 after the advance above, so a fence at 9 is still pending when the
    // check error is injected.
    ASSERT_EQ(vkAcquireImageANDROID(w_.device, VK_NULL_HANDLE, SyncTimelineCreateFence(t, "b", 9),
                                    VK_NULL_HANDLE, broken),
              VK_SUCCESS);
    SyncTestFailNext("sync_wait", EIO);
    EXPECT_EQ(vkGetFenceStatus(w_.device, broken), VK_NOT_READY);
    EXPECT_TRUE(Logged("Error encountered checking native fence"));
    EXPECT_TRUE(Logged("Unexpected error getting fence status: 263"));
    // The status query used up the first fault, so it is armed again. The same error appears as
    // 263 in the message above and as 0x107 below.
    SyncTestFailNext("sync_wait", EIO);
    // The error ends even an unlimited wait, and the caller sees it as VK_TIMEOUT.
    EXPECT_EQ(vkWaitForFences(w_.device, 1, &broken, VK_TRUE, UINT64_MAX), VK_TIMEOUT);
    EXPECT_TRUE(Logged("Error encountered checking fence (eError = 0x107)"));
    SyncTestReset();
    SyncTimelineDestroy(t);
}

TEST_F(FenceTest, ResettingANativeFenceGivesItAResetPrim) {
    SyncTimeline* t = SyncTimelineCreate();
    VkFence fence = Fence(false);
    ASSERT_EQ(vkAcquireImageANDROID(w_.device, VK_NULL_HANDLE, SyncTimelineCreateFence(t, "a", 0),
                                    VK_NULL_HANDLE, fence),
              VK_SUCCESS);
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS);  // already signalled
    // Saved before the reset, because the fence gives up its descriptor there and the number is
    // needed to see that it was closed.
    const int fd = F(fence)->iNativeFenceFd;
    ASSERT_EQ(vkResetFences(w_.device, 1, &fence), VK_SUCCESS);
    EXPECT_FALSE(FdOpen(fd));
    EXPECT_EQ(F(fence)->bFdBacked, 0);
    ASSERT_NE(F(fence)->psSyncPrim, nullptr);
    EXPECT_EQ(*F(fence)->psSyncPrim->pui32LinAddr, 0x111u);
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_NOT_READY);
    // And the fence works for a submit again.
    ASSERT_EQ(vkQueueSubmit(w_.queue, 0, nullptr, fence), VK_SUCCESS);
    // Runs the pending fence kick, which moves the new prim from 0x111 to 0x222.
    SvcTestFirmwareRunReady();
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS);
    SyncTimelineDestroy(t);
}

TEST_F(FenceTest, AcquireWithoutAFenceDescriptorMeansSignalled) {
    VkFence fence = Fence(false);
    VkSemaphoreCreateInfo sinfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    VkSemaphore sem = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(w_.device, &sinfo, nullptr, &sem), VK_SUCCESS);
    semaphores_.push_back(sem);
    auto* psSem = reinterpret_cast<SEMAPHORE*>(sem);
    std::string name;
    ASSERT_TRUE(SvcTestSyncPrimName(psSem->psSyncPrim, &name));
    EXPECT_EQ(name, "VK_SEMAPHORE");
    // 0xBBB is the unsignalled value of a semaphore; a signalling submit writes 0xCCC.
    EXPECT_EQ(*psSem->psSyncPrim->pui32LinAddr, 0xBBBu);
    ASSERT_EQ(vkAcquireImageANDROID(w_.device, VK_NULL_HANDLE, -1, sem, fence), VK_SUCCESS);
    // Descriptor-backed with -1 is a valid state: there is nothing to ask, so bSignalled must
    // carry the answer.
    EXPECT_EQ(F(fence)->bFdBacked, 1);
    EXPECT_EQ(F(fence)->iNativeFenceFd, -1);
    EXPECT_EQ(F(fence)->bSignalled, 1);
    EXPECT_EQ(psSem->bFdBacked, 1);
    EXPECT_EQ(psSem->iNativeFenceFd, -1);
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS);
}

TEST_F(FenceTest, ReleaseHandsOutTheQueuesCompletionFence) {
    // Starts at a value other than the expected 0, so the check fails if the call never writes it;
    // out below starts at 5 for the same reason.
    int usage = 7;
    EXPECT_EQ(vkGetSwapchainGrallocUsageANDROID(w_.device, VK_FORMAT_R8G8B8A8_UNORM, 0, &usage), VK_SUCCESS);
    EXPECT_EQ(usage, 0);
    int out = 5;
    ASSERT_EQ(vkQueueSignalReleaseImageANDROID(w_.queue, 0, nullptr, VK_NULL_HANDLE, &out), VK_SUCCESS);
    EXPECT_EQ(out, -1);  // no graphics work yet

    RecordGraphics(w_.cmd, 2);
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(vkQueueSignalReleaseImageANDROID(w_.queue, 0, nullptr, VK_NULL_HANDLE, &out), VK_SUCCESS);
    ASSERT_GE(out, 0);
    // The caller gets a descriptor of its own, so closing it does not take away the one the queue
    // keeps.
    EXPECT_NE(out, w_.Queue()->iLastNativeFenceFd);
    // Status 0 means pending and 1 signalled, so the same descriptor goes from 0 to 1 once the
    // kicks run.
    EXPECT_EQ(SyncTestFenceStatus(out), 0);  // the rendering has not run
    EXPECT_EQ(LMCFDSyncCheck(out, "test"), LMCFDSYNC_ERROR_NOT_SIGNALLED);
    SvcTestFirmwareRunReady();
    EXPECT_EQ(SyncTestFenceStatus(out), 1);
    // The test owns this descriptor; left open, it would fail the count in TearDown.
    close(out);
}

}  // namespace
