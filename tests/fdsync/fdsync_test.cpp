// The fence-fd helpers over the libsync stand-in and the emulated timeline nodes: results,
// messages (the services' debug capture), ownership of the descriptors, and timeline names.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "devnodes/devnodes_control.h"
#include "devnodes/sync_control.h"
#include "fd_count.h"
#include "fdsync_internal.h"
#include "hwcommon/fdsync.h"
#include "svcbridge_test.h"
#include "sync_test.h"
#include "temp_dir.h"

namespace {

std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const SvcDebugRecord& r : SvcTestDebugCaptured()) {
        EXPECT_EQ(r.level, 2u);
        EXPECT_EQ(r.file, "");
        EXPECT_EQ(r.line, 0u);
        out.push_back(r.text);
    }
    return out;
}

bool IsOpen(int fd) {
    // F_GETFD only reads the descriptor's flags, so the probe changes nothing and fails if the
    // number is not open.
    return fcntl(fd, F_GETFD) != -1;
}

// A descriptor number that is certainly not open.
int ClosedFd() {
    // The number stays unused only until something opens a descriptor, as the system hands out the
    // lowest free one. Callers have to use it before they open anything else.
    int fd = dup(0);
    close(fd);
    return fd;
}

class FdSync : public ::testing::Test {
protected:
    void SetUp() override {
        devnodes::Reset();
        SyncTestReset();
        SvcTestReset();
        // Counted before the timeline is opened, so TearDown must close the timeline before it
        // counts again. The entries that OpenFdCount adds by itself are in both counts and cancel
        // out.
        baseline_ = OpenFdCount();
        ASSERT_EQ(LMCFDSyncOpen(&timeline_, true, "t"), LMCFDSYNC_OK);
        // Drops what the setup itself recorded. The timeline stays open and the tests create their
        // fences on it.
        devnodes::Reset();
        SvcTestReset();
    }
    void TearDown() override {
        if (timeline_ >= 0) {
            EXPECT_EQ(LMCFDSyncClose(timeline_), LMCFDSYNC_OK);
        }
        EXPECT_EQ(OpenFdCount(), baseline_) << "a sequence leaked descriptors";
        devnodes::Reset();
    }
    // The fence signals once the timeline has advanced to value: Fence(0) is signalled from the
    // start, and Fence(1) after one Signal().
    int Fence(unsigned value) {
        int fd = syncnodes::CreateFence(timeline_, value);
        EXPECT_GE(fd, 0);
        return fd;
    }
    void Signal(unsigned count = 1) { ASSERT_TRUE(syncnodes::Advance(timeline_, count)); }

    int baseline_ = 0;
    int timeline_ = -1;
};

// ---- Opening the sync device ---------------------------------------------------------------

TEST_F(FdSync, ForcedSoftwareUsesTheSoftwareTimelineWithoutAnyIoctl) {
    int fd = -1;
    ASSERT_EQ(LMCFDSyncOpen(&fd, true, "r3"), LMCFDSYNC_OK);
    syncnodes::TimelineInfo info;
    ASSERT_TRUE(syncnodes::TimelineOf(fd, &info));
    EXPECT_EQ(info.path, "/dev/sw_sync");
    // Neither the software-only request nor a rename was sent.
    EXPECT_TRUE(syncnodes::IoctlLog().empty());
    EXPECT_EQ(LMCFDSyncClose(fd), LMCFDSYNC_OK);
}

TEST_F(FdSync, ForcedSoftwareWithoutTheSoftwareDeviceAsksTheGpuDriverForSoftwareOnly) {
    // With the software device gone, the open call falls back to the GPU driver's node even though
    // software was forced.
    syncnodes::SetMissing("/dev/sw_sync", true);
    int fd = -1;
    ASSERT_EQ(LMCFDSyncOpen(&fd, true, "r3"), LMCFDSYNC_OK);
    syncnodes::TimelineInfo info;
    ASSERT_TRUE(syncnodes::TimelineOf(fd, &info));
    EXPECT_EQ(info.path, "/dev/lmc_sync");
    EXPECT_TRUE(info.softwareOnly);
    EXPECT_EQ(info.name, "") << "a software-only timeline is not renamed";
    auto log = syncnodes::IoctlLog();
    // A single ioctl, the software-only request, so no rename followed it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, 0x5705ul);
    EXPECT_EQ(LMCFDSyncClose(fd), LMCFDSYNC_OK);
    EXPECT_TRUE(Messages().empty());
}

struct OpenFailure {
    const char* label;
    bool forceSoftware;
    // Sets up the fault just before the open call. The lambdas capture nothing, which lets them
    // convert to plain function pointers.
    void (*arrange)();
    uint32_t result;
    const char* message;
};

const OpenFailure kOpenFailures[] = {
    {"sw_sync stat refused", true, [] { devnodes::FailStat("/dev/sw_sync", EACCES); }, 6,
     "LMCFDSyncOpen: Device node /dev/sw_syncexists but stat(2) failed (Permission denied). Check "
     "your sepolicy for /dev/sw_sync"},
    {"sw_sync unopenable", true, [] { devnodes::FailOpen("/dev/sw_sync", EACCES); }, 6,
     "LMCFDSyncOpen: Failed to open /dev/sw_sync (Permission denied)"},
    {"lmc_sync unopenable", false, [] { devnodes::FailOpen("/dev/lmc_sync", EACCES); }, 6,
     "LMCFDSyncOpen: Failed to open /dev/lmc_sync (Permission denied)"},
    {"lmc_sync missing", false, [] { syncnodes::SetMissing("/dev/lmc_sync", true); }, 6,
     "LMCFDSyncOpen: Failed to open /dev/lmc_sync (No such file or directory)"},
    {"software-only refused", true,
     [] {
         // Hiding the software device leads to the fallback, where the first ioctl is the
         // software-only request. That is the call made to fail.
         syncnodes::SetMissing("/dev/sw_sync", true);
         devnodes::FailNthCall("ioctl", 1, EINVAL);
     },
     38, "LMCFDSyncOpen: LMC_SYNC_IOC_FORCE_SW_ONLY ioctl failed (Invalid argument)"},
    {"rename refused", false, [] { devnodes::FailNthCall("ioctl", 1, EPERM); }, 38,
     "LMCFDSyncOpen: LMC_SYNC_IOC_RENAME ioctl failed (Operation not permitted)"},
};

TEST_F(FdSync, OpenFailuresAreReportedAndLeaveNothingOpen) {
    for (const OpenFailure& c : kOpenFailures) {
        SCOPED_TRACE(c.label);
        // Clears the faults of the previous row before the next one is arranged.
        devnodes::Reset();
        SvcTestReset();
        c.arrange();
        int fd = 1234;
        EXPECT_EQ(LMCFDSyncOpen(&fd, c.forceSoftware, "r3"), c.result);
        EXPECT_EQ(fd, 1234) << "*fd is only written on success";
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        // In the two ioctl cases the node was already open when the call failed, so it must have
        // been closed again.
        EXPECT_EQ(devnodes::LiveFiles("/dev/lmc_sync"), 0u);
        EXPECT_EQ(devnodes::LiveFiles("/dev/sw_sync"), 1u) << "only the fixture's timeline";
    }
}

TEST_F(FdSync, CloseOfABadDescriptorIsReported) {
    int fd = ClosedFd();
    EXPECT_EQ(LMCFDSyncClose(fd), LMCFDSYNC_ERROR_DEVICE);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "LMCFDSyncClose: Failed to close sync driver (Bad file descriptor)"});
}

// ---- Timeline names --------------------------------------------------------------------------

std::string NameOfTimelineOpenedHere() {
    int fd = -1;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(LMCFDSyncOpen(&fd, false, "r3"), LMCFDSYNC_OK);
    syncnodes::TimelineInfo info;
    EXPECT_TRUE(syncnodes::TimelineOf(fd, &info));
    EXPECT_EQ(info.path, "/dev/lmc_sync");
    EXPECT_FALSE(info.softwareOnly);
    EXPECT_EQ(LMCFDSyncClose(fd), LMCFDSYNC_OK);
    return info.name;
}

// Uses a new thread per name because GetThreadName keeps the first name it reads for the life of a
// thread. The join makes it valid to read the string that the worker filled in.
std::string NameOnThread(const char* threadName) {
    std::string name;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), threadName);
        name = NameOfTimelineOpenedHere();
    });
    worker.join();
    return name;
}

// name is "r3-<end of process><tail>": whole when it fits 31 characters, else exactly 31 with
// the front of the process name dropped.
void ExpectTimelineName(const std::string& name, const std::string& process,
                        const std::string& tail) {
    const std::string full = "r3-" + process + tail;
    if (full.size() <= 31) {
        EXPECT_EQ(name, full);
        return;
    }
    EXPECT_EQ(name.size(), 31u);
    // Leaves room for "r3-" and at least one character of the process name. Without this check the
    // length computed below could wrap around.
    ASSERT_GT(name.size(), tail.size() + 3);
    EXPECT_EQ(name.substr(0, 3), "r3-");
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    // With the 20-character process name and the tail "-worker-1234", the full name would have 35
    // characters. 31 - 3 - 12 leaves 16, so "mmon_fdsync_test" is kept.
    std::string kept = name.substr(3, name.size() - 3 - tail.size());
    EXPECT_EQ(process.substr(process.size() - kept.size()), kept);
}

TEST_F(FdSync, TimelineIsNamedAfterPrefixProcessThreadAndPid) {
    const std::string process = GetProcessName();
    // The names expected below are worked out from this exact 20-character name, so the test stops
    // if the binary is called something else.
    ASSERT_EQ(process, "hwcommon_fdsync_test");
    const std::string pid = std::to_string(getpid());

    // A worker with a name of its own: the long form.
    ExpectTimelineName(NameOnThread("worker"), process, "-worker-" + pid);

    // A thread named as the last 15 characters of the 20-character process name counts as
    // the main thread: the short form.
    EXPECT_EQ(NameOnThread("mon_fdsync_test"), "r3-hwcommon_fdsync_test-" + pid);

    // The real main thread carries the first 15 characters: the long form, which only fits
    // once the front of the process name is dropped.
    std::string name = NameOfTimelineOpenedHere();
    // Without the pid the long form already has 3 + 20 + 17 = 40 characters, so it is shortened
    // whatever the pid is.
    EXPECT_EQ(name.size(), 31u);
    ExpectTimelineName(name, process, "-hwcommon_fdsync-" + pid);
}

TEST(FdSyncTimelineName, FormsAndShortening) {
    const char* app = "app";
    static const char app2[] = "app";  // same text, another pointer: the long form
    const std::string forty(40, 'p');
    struct Case {
        const char* prefix;
        const char* process;
        const char* thread;
        int pid;
        // False when no name can be formed; the output buffer is then not examined.
        bool named;
        std::string expected;
    } cases[] = {
        {"r3", app, app, 1234, true, "r3-app-1234"},
        {"r3", app, "worker", 1234, true, "r3-app-worker-1234"},
        {"r3", app, app2, 1234, true, "r3-app-app-1234"},
        // 40-character process name, short form: only its last 23 characters fit.
        {"r3", forty.c_str(), forty.c_str(), 1234, true, "r3-" + std::string(23, 'p') + "-1234"},
        // Exactly 31 characters: kept whole.
        {"r3", "abcdefghijklmnopqrstuvwx", nullptr, 1, true, "r3-abcdefghijklmnopqrstuvwx-1"},
        // The thread's name leaves no room for any of the process name: unnamed.
        {"r3", app, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1234, false, ""},
    };
    for (Case& c : cases) {
        // A null thread stands for the process pointer itself. The short form depends on both
        // being the same pointer, and two equal literals are not guaranteed to share one address.
        if (c.thread == nullptr) c.thread = c.process;
        SCOPED_TRACE(c.expected);
        char out[FDSYNC_TIMELINE_NAME_SIZE];
        ASSERT_EQ(FDSyncTimelineName(out, c.prefix, c.process, c.thread, c.pid), c.named);
        if (c.named) {
            EXPECT_EQ(std::string(out), c.expected);
            EXPECT_LE(strlen(out), 31u);
        }
    }
}

// ---- Waiting -------------------------------------------------------------------------------

TEST_F(FdSync, CheckTellsSignalledFromNotYetFromError) {
    int f = Fence(1);
    // The timeline still stands at 0, so a fence at 1 is pending. This has a result of its own,
    // distinct from a failed wait.
    EXPECT_EQ(LMCFDSyncCheck(f, "check"), LMCFDSYNC_ERROR_NOT_SIGNALLED);
    EXPECT_TRUE(Messages().empty()) << "not yet is silent";
    Signal();
    EXPECT_EQ(LMCFDSyncCheck(f, "check"), LMCFDSYNC_OK);
    EXPECT_EQ(LMCFDSyncWait(f, "wait"), LMCFDSYNC_OK);

    // An open descriptor that is not a fence, so the wait itself fails with "Invalid argument" and
    // not with a bad descriptor.
    int null = open("/dev/null", O_RDONLY);
    EXPECT_EQ(LMCFDSyncCheck(null, "check"), LMCFDSYNC_ERROR_WAIT);
    EXPECT_EQ(LMCFDSyncWait(null, "wait"), LMCFDSYNC_ERROR_WAIT);
    std::string n = std::to_string(null);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "check: sync_wait failed on fence " + n + " (Invalid argument)",
                              "wait: sync_wait failed on fence " + n + " (Invalid argument)"}));
    close(null);
    close(f);
}

TEST_F(FdSync, WaitBlocksUntilTheFenceSignals) {
    int f = Fence(1);
    // The delay of 20 ms gives the main thread time to enter the wait before the fence signals.
    std::thread signaller([this] {
        usleep(20000);
        Signal();
    });
    EXPECT_EQ(LMCFDSyncWait(f, "wait"), LMCFDSYNC_OK);
    signaller.join();
    EXPECT_EQ(LMCFDSyncCloseFence(f, "close"), LMCFDSYNC_OK);
}

// ---- Merge, dup, close ---------------------------------------------------------------------

TEST_F(FdSync, MergeOfTwoFencesSignalsWhenBothHaveAndKeepsTheInputs) {
    int a = Fence(1);
    int b = Fence(2);
    int out = 99;
    ASSERT_EQ(LMCFDSyncMerge("merged", a, b, &out, "text"), LMCFDSYNC_OK);
    ASSERT_GE(out, 0);
    EXPECT_EQ(SyncTestFenceName(out), "merged");
    EXPECT_TRUE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));
    Signal();
    // The timeline is at 1, which signals a but not b, so the merged fence is still pending. The
    // second advance completes both.
    EXPECT_EQ(LMCFDSyncCheck(out, "m"), LMCFDSYNC_ERROR_NOT_SIGNALLED);
    Signal();
    EXPECT_EQ(LMCFDSyncCheck(out, "m"), LMCFDSYNC_OK);
    // The merge took over neither input, so all three descriptors are the caller's to close.
    for (int fd : {a, b, out}) close(fd);
}

TEST_F(FdSync, MergeWithOneFenceDuplicatesIt) {
    // The fence is passed second on the first pass and first on the second. Both -1 and -3 count
    // as no fence.
    for (int side = 0; side < 2; ++side) {
        // Each pass advances the timeline by one, so the second pass needs value 2 to start with a
        // pending fence.
        int f = Fence(side + 1);
        int out = 99;
        ASSERT_EQ(side == 0 ? LMCFDSyncMerge("m", -1, f, &out, "t")
                            : LMCFDSyncMerge("m", f, -3, &out, "t"),
                  LMCFDSYNC_OK);
        EXPECT_NE(out, f);
        EXPECT_TRUE(IsOpen(f));
        EXPECT_EQ(SyncTestFenceStatus(out), 0) << "the same pending fence";
        Signal();
        // The copy is a new descriptor for the same fence, so it signals with the original.
        EXPECT_EQ(SyncTestFenceStatus(out), 1);
        close(out);
        close(f);
    }
}

TEST_F(FdSync, MergeFailures) {
    int out = 99;
    EXPECT_EQ(LMCFDSyncMerge("m", -1, -1, &out, "t"), LMCFDSYNC_ERROR_NO_FENCE);
    // A failed merge overwrites the output with -1, whereas a failed LMCFDSyncOpen leaves its
    // output alone.
    EXPECT_EQ(out, -1);
    // With no place for the result the call is refused before 1 and 2 are used as fences: no
    // message about them appears in the list below.
    EXPECT_EQ(LMCFDSyncMerge("m", 1, 2, nullptr, "t"), LMCFDSYNC_ERROR_NO_FENCE);

    // Has to be used before the two fences below are created, because one of them may be given the
    // same number.
    int bad = ClosedFd();
    out = 99;
    EXPECT_EQ(LMCFDSyncMerge("m", -1, bad, &out, "t"), LMCFDSYNC_ERROR_DUP);
    EXPECT_EQ(out, -1);

    int a = Fence(1);
    int b = Fence(1);
    SyncTestFailNext("sync_merge", EINVAL);
    out = 99;
    EXPECT_EQ(LMCFDSyncMerge("m", a, b, &out, "t"), LMCFDSYNC_ERROR_IOCTL);
    EXPECT_EQ(out, -1);
    std::string sa = std::to_string(a), sb = std::to_string(b), sbad = std::to_string(bad);
    // The two refusals for a missing fence or output log nothing; the failed dup and the failed
    // merge log one message each.
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "t: Failed to dup fd " + sbad + " (Bad file descriptor)",
                              "t: SYNC_IOC_MERGE ioctl failed for the fences " + sa + " and " +
                                  sb + " (Invalid argument)"}));
    close(a);
    close(b);
}

TEST_F(FdSync, DupAndCloseFence) {
    int f = Fence(1);
    int copy = LMCFDSyncDup(f, "dup");
    ASSERT_GE(copy, 0);
    EXPECT_NE(copy, f);
    EXPECT_EQ(LMCFDSyncCloseFence(copy, "close"), LMCFDSYNC_OK);
    EXPECT_EQ(LMCFDSyncCloseFence(f, "close"), LMCFDSYNC_OK);
    EXPECT_FALSE(IsOpen(f));
    EXPECT_TRUE(Messages().empty());

    int bad = ClosedFd();
    // Returns the new descriptor directly, so failure shows as -1 and not as a result code.
    EXPECT_EQ(LMCFDSyncDup(bad, "dup"), -1);
    EXPECT_EQ(LMCFDSyncCloseFence(bad, "close"), LMCFDSYNC_ERROR_DEVICE);
    std::string s = std::to_string(bad);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "dup: Fence dup fd=" + s + " failed (Bad file descriptor)",
                              "close: Fence close fd=" + s + " failed (Bad file descriptor)"}));
}

// ---- Merge and close -------------------------------------------------------------------------

TEST_F(FdSync, MergeAndCloseReturnsTheOtherFenceWhenOneHasSignalled) {
    for (int signalledSide = 0; signalledSide < 2; ++signalledSide) {
        SCOPED_TRACE(signalledSide);
        int done = Fence(0);  // born signalled
        // The timeline is not advanced in this test, so a fence at 1000 stays pending.
        int pending = Fence(1000);
        int f1 = signalledSide == 0 ? done : pending;
        int f2 = signalledSide == 0 ? pending : done;
        int out = -1;
        ASSERT_EQ(LMCFDSyncMergeAndClose("m", f1, f2, &out, "t"), LMCFDSYNC_OK);
        // The result is the pending input itself, not a copy or a merged fence, so there is one
        // descriptor left to close.
        EXPECT_EQ(out, pending);
        EXPECT_FALSE(IsOpen(done));
        close(pending);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(FdSync, MergeAndCloseMergesPendingFencesAndClosesBoth) {
    int a = Fence(1);
    int b = Fence(2);
    int out = -1;
    ASSERT_EQ(LMCFDSyncMergeAndClose("merged", a, b, &out, "t"), LMCFDSYNC_OK);
    // Once an input is closed its number may be given to the merged fence. An open number is
    // therefore accepted if it is the result.
    EXPECT_FALSE(IsOpen(a) && a != out);
    EXPECT_FALSE(IsOpen(b) && b != out);
    EXPECT_EQ(SyncTestFenceName(out), "merged");
    Signal();
    EXPECT_EQ(LMCFDSyncCheck(out, "m"), LMCFDSYNC_ERROR_NOT_SIGNALLED);
    Signal();
    EXPECT_EQ(LMCFDSyncCheck(out, "m"), LMCFDSYNC_OK);
    close(out);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(FdSync, MergeAndCloseWithOneFenceReturnsItUnchanged) {
    int f = Fence(1);
    int out = -1;
    EXPECT_EQ(LMCFDSyncMergeAndClose("m", f, -1, &out, "t"), LMCFDSYNC_OK);
    // The same descriptor comes back, where LMCFDSyncMerge would have made a copy. That is why f
    // can be passed again and is closed once at the end.
    EXPECT_EQ(out, f);
    EXPECT_EQ(LMCFDSyncMergeAndClose("m", -1, f, &out, "t"), LMCFDSYNC_OK);
    EXPECT_EQ(out, f);
    EXPECT_TRUE(IsOpen(f));
    close(f);
}

TEST_F(FdSync, MergeAndCloseWithNoFenceClosesNothing) {
    int out = 99;
    EXPECT_EQ(LMCFDSyncMergeAndClose("m", -1, -1, &out, "t"), LMCFDSYNC_ERROR_NO_FENCE);
    EXPECT_EQ(out, -1);
    // Looks for the text of a failed close, which would show that -1 had been passed on to be
    // closed.
    for (const std::string& m : Messages()) {
        EXPECT_EQ(m.find("Fence close"), std::string::npos) << m;
    }
}

TEST_F(FdSync, MergeAndCloseWithoutAnOutputClosesTheInputs) {
    int a = Fence(1);
    int b = Fence(1);
    EXPECT_EQ(LMCFDSyncMergeAndClose("m", a, b, nullptr, "t"), LMCFDSYNC_ERROR_NO_FENCE);
    // The inputs are consumed even when the call is refused, so the caller must not close them
    // again.
    EXPECT_FALSE(IsOpen(a));
    EXPECT_FALSE(IsOpen(b));
}

TEST_F(FdSync, MergeAndCloseFailureStillClosesBothInputs) {
    int a = Fence(1);
    int b = Fence(1);
    SyncTestFailNext("sync_merge", ENOMEM);
    int out = 99;
    EXPECT_EQ(LMCFDSyncMergeAndClose("m", a, b, &out, "t"), LMCFDSYNC_ERROR_IOCTL);
    EXPECT_EQ(out, -1);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_FALSE(IsOpen(b));
    std::string sa = std::to_string(a), sb = std::to_string(b);
    // The inner merge and the outer call each report the failure. Both give the same reason, so
    // the error code has to survive until the second message is written.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "t: SYNC_IOC_MERGE ioctl failed for the fences " + sa + " and " + sb +
                      " (Cannot allocate memory)",
                  "t: Fence merge fd1=" + sa + " fd2=" + sb + " failed (Cannot allocate memory)"}));
}

// ---- Names from /proc ------------------------------------------------------------------------

class CmdlineFile : public ::testing::Test {
protected:
    // Writes the bytes by length, so embedded NULs reach the file. The running number gives every
    // file a new name, which O_EXCL requires.
    std::string Write(const std::string& bytes) {
        const std::string path = dir_.File("cmdline" + std::to_string(files_++));
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        return path;
    }
    const test_support::TempDirectory dir_;
    int files_ = 0;
};

TEST_F(CmdlineFile, TextAfterTheLastSlashOfTheFirstString) {
    struct {
        // The first case states its length of 33 (23 + 1 + 8 + 1) because a plain literal would
        // end at the first NUL and lose the second argument.
        std::string bytes;
        std::string expected;
    } cases[] = {
        {std::string("/system/bin/app_process\0--zygote\0", 33), "app_process"},
        {"worker\n", "worker"},
        {"plain", "plain"},
        {"dir/", ""},
        {"", ""},  // a zero-byte file
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The temporary path string lives until the end of this statement, so its pointer stays
        // valid during the call. An empty result is still a string and not null.
        char* text = GetCmdlineFileContents(Write(c.bytes).c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.expected);
        // The text is allocated with malloc and belongs to the caller.
        free(text);
    }
}

TEST_F(CmdlineFile, FailuresAreReported) {
    // This fixture does not reset the services, so messages from earlier tests are cleared here.
    SvcTestReset();
    EXPECT_EQ(GetCmdlineFileContents("/nonexistent/cmdline"), nullptr);
    EXPECT_EQ(GetCmdlineFileContents("/tmp"), nullptr);  // a directory cannot be read
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "GetCmdlineFileContents: Failed to open /nonexistent/cmdline (No "
                              "such file or directory)",
                              "GetCmdlineFileContents: Failed to read /tmp (Is a directory)"}));
}

TEST(ProcessAndThreadNames, AreReadOnceAndKept) {
    const char* process = GetProcessName();
    ASSERT_NE(process, nullptr);
    // Compares pointers, not text: the second call has to return the stored string.
    EXPECT_EQ(GetProcessName(), process);
    const char* main = GetThreadName();
    ASSERT_NE(main, nullptr);
    // The system keeps only 15 characters of a thread name, which cuts off "_test".
    EXPECT_STREQ(main, "hwcommon_fdsync");
    EXPECT_EQ(GetThreadName(), main);
    std::thread([process] {
        // Set before the first GetThreadName call on this thread, since the answer to that call is
        // the one that is kept.
        pthread_setname_np(pthread_self(), "mon_fdsync_test");
        EXPECT_EQ(GetThreadName(), process) << "the process name's own pointer";
        pthread_setname_np(pthread_self(), "renamed");
        EXPECT_EQ(GetThreadName(), process) << "kept for the life of the thread";
    }).join();
}

}  // namespace
