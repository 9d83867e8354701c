// The libsync stand-in and the emulated "/dev/sw_sync" and "/dev/lmc_sync" nodes, reached
// through the calls the system makes: stat, open, ioctl, close, sync_wait and sync_merge.
#include <android/sw_sync.h>
#include <android/sync.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "devnodes/devnodes_control.h"
#include "devnodes/sync_control.h"
#include "fd_count.h"
#include "sync_test.h"

namespace {

// Opens a software timeline for each test and checks afterwards that the test left no descriptor
// open and no fence pending. Tests make fences on that timeline with Fence, advance it, and read
// the state through Wait0. A test must close the descriptors it opens, or the count compared in
// TearDown will not match.
class SyncStandin : public ::testing::Test {
protected:
    void SetUp() override {
        devnodes::Reset();
        SyncTestReset();
        // Counted before the timeline is opened, so TearDown has to close the timeline before it
        // compares.
        baseline_ = OpenFdCount();
        timeline_ = sw_sync_timeline_create();
        ASSERT_GE(timeline_, 0);
    }
    void TearDown() override {
        if (timeline_ >= 0) close(timeline_);
        EXPECT_EQ(OpenFdCount(), baseline_);
        EXPECT_EQ(SyncTestPendingFences(), 0);
        devnodes::Reset();
    }
    int Fence(unsigned value) { return sw_sync_fence_create(timeline_, "f", value); }
    // Polls with a zero timeout, so it never blocks: 0 means signalled, ETIME still pending, and
    // EINVAL or EBADF a descriptor that cannot be waited on. Clearing errno first keeps an older
    // error from being reported.
    int Wait0(int fd) {
        errno = 0;
        int rc = sync_wait(fd, 0);
        return rc == 0 ? 0 : errno;
    }

    int baseline_ = 0;
    int timeline_ = -1;
};

TEST_F(SyncStandin, FenceSignalsWhenTheTimelineReachesItsValue) {
    int f1 = Fence(1);
    int f2 = Fence(2);
    int copy = dup(f2);
    ASSERT_GE(f1, 0);
    ASSERT_GE(f2, 0);
    EXPECT_EQ(Wait0(f1), ETIME);
    // Two and not three, because the duplicate of f2 refers to the same fence.
    EXPECT_EQ(SyncTestPendingFences(), 2);
    ASSERT_EQ(sw_sync_timeline_inc(timeline_, 1), 0);
    EXPECT_EQ(Wait0(f1), 0);
    EXPECT_EQ(Wait0(f2), ETIME);
    ASSERT_EQ(sw_sync_timeline_inc(timeline_, 1), 0);
    EXPECT_EQ(Wait0(f2), 0);
    EXPECT_EQ(Wait0(copy), 0) << "every descriptor of a fence sees the signal";
    // A fence at a value already reached is born signalled.
    int past = Fence(1);
    EXPECT_EQ(Wait0(past), 0);
    EXPECT_EQ(SyncTestFenceName(past), "f");
    for (int fd : {f1, f2, copy, past}) close(fd);
}

TEST_F(SyncStandin, MergedFenceSignalsWhenAllItsPartsHave) {
    int a = Fence(1);
    int b = Fence(2);
    int ab = sync_merge("ab", a, b);
    ASSERT_GE(ab, 0);
    EXPECT_EQ(SyncTestFenceName(ab), "ab");
    int c = Fence(3);
    // A merged fence can be merged again. The parts lie at 1, 2 and 3, so ab signals when the
    // timeline reaches 2 and abc when it reaches 3.
    int abc = sync_merge("abc", ab, c);
    // The same fence may stand on both sides; the result then simply follows c.
    int self = sync_merge("self", c, c);
    ASSERT_GE(abc, 0);
    ASSERT_GE(self, 0);
    sw_sync_timeline_inc(timeline_, 1);
    EXPECT_EQ(Wait0(ab), ETIME);
    sw_sync_timeline_inc(timeline_, 1);
    EXPECT_EQ(Wait0(ab), 0);
    EXPECT_EQ(Wait0(abc), ETIME);
    EXPECT_EQ(Wait0(self), ETIME);
    sw_sync_timeline_inc(timeline_, 1);
    EXPECT_EQ(Wait0(abc), 0);
    EXPECT_EQ(Wait0(self), 0);
    // Merging fences that have signalled gives a signalled fence.
    int done = sync_merge("done", a, b);
    EXPECT_EQ(Wait0(done), 0);
    for (int fd : {a, b, ab, c, abc, self, done}) close(fd);
}

// A program that draws for ever makes fences for ever: the registry forgets each one once it has
// signalled and its descriptors are closed, and stays small. What it is for holds on the way: a
// fence still open keeps its name and state, and a merged fence whose parts' descriptors are all
// closed still signals when its parts do.
TEST_F(SyncStandin, TheRegistryForgetsFencesOnceTheirDescriptorsAreClosed) {
    constexpr unsigned kFences = 10000;
    // A second timeline keeps these fences out of reach of the loop's increments, which move
    // timeline_ alone.
    int other = sw_sync_timeline_create();
    ASSERT_GE(other, 0);
    int kept = sw_sync_fence_create(other, "kept", 1);
    int a = sw_sync_fence_create(other, "a", 1);
    int b = sw_sync_fence_create(other, "b", 2);
    int ab = sync_merge("ab", a, b);
    close(a);
    close(b);
    int done = Fence(0);  // signalled at once, kept open
    ASSERT_GE(ab, 0);
    // Taken with the long-lived fences already in place, so the later check measures what the loop
    // adds.
    const int before = SyncTestFenceRecords();
    for (unsigned i = 1; i <= kFences; ++i) {
        // In pass i the timeline stands at i - 1, so f is pending when it is merged, and the
        // increment to i signals both f and the merged fence.
        int f = Fence(i);
        int merged = sync_merge("m", f, done);
        ASSERT_GE(merged, 0);
        ASSERT_EQ(sw_sync_timeline_inc(timeline_, 1), 0);
        ASSERT_EQ(Wait0(merged), 0);
        close(f);
        close(merged);
    }
    // Each pass makes two fences, f and merged. The margin of 256 lets records be dropped late,
    // yet is far below the 20000 that would pile up if none were.
    EXPECT_LT(SyncTestFenceRecords(), before + 256) << "for " << 2 * kFences << " fences made";
    EXPECT_EQ(SyncTestFenceName(done), "f");
    EXPECT_EQ(SyncTestFenceStatus(done), 1);
    EXPECT_EQ(SyncTestFenceName(kept), "kept");
    EXPECT_EQ(Wait0(kept), ETIME);
    EXPECT_EQ(Wait0(ab), ETIME);
    // At 1, kept and part a have signalled but part b waits for 2, so ab stays pending until the
    // second increment.
    ASSERT_EQ(sw_sync_timeline_inc(other, 1), 0);
    EXPECT_EQ(Wait0(kept), 0);
    EXPECT_EQ(Wait0(ab), ETIME);
    ASSERT_EQ(sw_sync_timeline_inc(other, 1), 0);
    EXPECT_EQ(Wait0(ab), 0);
    for (int fd : {kept, ab, done, other}) close(fd);
}

TEST_F(SyncStandin, WaitWithoutLimitReturnsWhenAnotherThreadSignals) {
    int f = Fence(1);
    std::thread signaller([this] {
        // The delay of 20 ms lets the main thread normally be blocked in sync_wait before the
        // signal comes; if it is late, the wait finds the fence signalled and still returns 0.
        usleep(20000);
        sw_sync_timeline_inc(timeline_, 1);
    });
    EXPECT_EQ(sync_wait(f, -1), 0);
    // Joined before TearDown closes timeline_, which the thread uses.
    signaller.join();
    close(f);
}

TEST_F(SyncStandin, ClosingTheTimelineSignalsWhatIsPending) {
    int f = Fence(5);
    close(timeline_);
    // Tells TearDown that the timeline is already closed, so the number is not closed twice.
    timeline_ = -1;
    EXPECT_EQ(Wait0(f), 0);
    close(f);
}

TEST_F(SyncStandin, NonFencesAndFaultsAreRefused) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int null = open("/dev/null", O_RDONLY);
    // Duplicating and closing yields a number that was valid a moment ago; nothing is opened
    // before the wait on it, so it still refers to nothing.
    int closed = dup(null);
    close(closed);
    EXPECT_EQ(Wait0(pipeFds[0]), EINVAL) << "a pipe that is not a fence";
    EXPECT_EQ(Wait0(null), EINVAL);
    EXPECT_EQ(Wait0(closed), EBADF);
    int f = Fence(1);
    EXPECT_EQ(sync_merge("x", f, null), -1);
    EXPECT_EQ(errno, EINVAL);
    SyncTestFailNext("sync_merge", ENOMEM);
    EXPECT_EQ(sync_merge("x", f, f), -1);
    EXPECT_EQ(errno, ENOMEM);
    SyncTestFailNext("sync_wait", EIO);
    EXPECT_EQ(Wait0(f), EIO);
    // Refused calls count too: one merge failed on the null device and one on the injected error.
    EXPECT_EQ(SyncTestCallCount("sync_merge"), 2);
    // Status is -1 for a descriptor that is no fence, 0 while pending and 1 once signalled.
    EXPECT_EQ(SyncTestFenceStatus(null), -1);
    EXPECT_EQ(SyncTestFenceStatus(f), 0);
    sw_sync_timeline_inc(timeline_, 1);
    EXPECT_EQ(SyncTestFenceStatus(f), 1);
    for (int fd : {pipeFds[0], pipeFds[1], null, f}) close(fd);
}

TEST_F(SyncStandin, GpuSyncDriverTakesANameAndTheSoftwareOnlySwitch) {
    int dev = open(syncnodes::kLmcSyncPath, O_RDWR);
    ASSERT_GE(dev, 0);
    char name[32] = "r3-app-1234";
    EXPECT_EQ(ioctl(dev, syncnodes::kLmcSyncIocRename, name), 0);
    EXPECT_EQ(ioctl(dev, syncnodes::kLmcSyncIocForceSwOnly), 0);
    EXPECT_EQ(ioctl(dev, _IO('W', 9)), -1);
    EXPECT_EQ(errno, ENOTTY);
    syncnodes::TimelineInfo info;
    ASSERT_TRUE(syncnodes::TimelineOf(dev, &info));
    EXPECT_EQ(info.path, "/dev/lmc_sync");
    EXPECT_EQ(info.name, "r3-app-1234");
    EXPECT_TRUE(info.softwareOnly);
    // The rename request is not one of the software timeline's.
    EXPECT_EQ(ioctl(timeline_, syncnodes::kLmcSyncIocRename, name), -1);

    int f = syncnodes::CreateFence(dev, 2);
    EXPECT_TRUE(syncnodes::Advance(dev, 2));
    EXPECT_EQ(Wait0(f), 0);
    // The fixture's own timeline and dev.
    EXPECT_EQ(syncnodes::Timelines().size(), 2u);
    close(dev);
    close(f);
    EXPECT_FALSE(syncnodes::TimelineOf(dev, nullptr));
    auto log = syncnodes::IoctlLog();
    // Three requests on dev and the one refused on timeline_: failed requests are logged, while
    // CreateFence and Advance add no entry.
    ASSERT_EQ(log.size(), 4u);
    // The number packs the write direction, the argument size 0x20 (the 32 bytes of name), the
    // type 'W' (0x57) and the command 4.
    EXPECT_EQ(log[0].request, 0x40205704ul);
    EXPECT_EQ(log[0].name, "r3-app-1234");
    EXPECT_EQ(log[1].request, 0x5705ul);
}

TEST_F(SyncStandin, NodesCanBeMadeMissingOrUnopenable) {
    struct stat st;
    EXPECT_EQ(stat("/dev/sw_sync", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    syncnodes::SetMissing("/dev/sw_sync", true);
    EXPECT_EQ(stat("/dev/sw_sync", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open("/dev/sw_sync", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    syncnodes::SetMissing("/dev/sw_sync", false);
    // Unlike a missing node, one that fails to open is still there for stat; only open reports the
    // error.
    devnodes::FailOpen("/dev/lmc_sync", EACCES);
    EXPECT_EQ(stat("/dev/lmc_sync", &st), 0);
    EXPECT_EQ(open("/dev/lmc_sync", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
}

}  // namespace
