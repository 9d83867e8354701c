// Sync devices and fence fds: the timeline device a queue signals its native fences on, and the
// wait, merge, dup and close operations on fence fds that submission and the window-system glue
// use. Calls libsync, the C library and the services' debug print (level 2, no file).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/sync.h>

#include "fdsync_internal.h"
#include "hwcommon/fdsync.h"
#include "svcbridge.h"

// Callers copy errno into a local before building the message, because the calls that follow a
// failure may overwrite it.
#define FDSYNC_LOG(...) LMCSRVDebugPrintf(2, "", 0, __VA_ARGS__)

namespace {

const char kSwSyncPath[] = "/dev/sw_sync";
const char kLmcSyncPath[] = "/dev/lmc_sync";

// Requests of the GPU sync driver ('W' 4 writes the 32-byte name, 'W' 5 takes no argument).
const unsigned long kLmcSyncIocRename = _IOW('W', 4, char[FDSYNC_TIMELINE_NAME_SIZE]);
const unsigned long kLmcSyncIocForceSwOnly = _IO('W', 5);
// The request number encodes the argument size: 0x40205704 holds 0x20 (32 bytes), then 0x57 for
// 'W' and 4. Changing FDSYNC_TIMELINE_NAME_SIZE therefore stops the build here instead of sending
// the driver a request it does not know.
static_assert(_IOW('W', 4, char[FDSYNC_TIMELINE_NAME_SIZE]) == 0x40205704, "rename request");
static_assert(_IO('W', 5) == 0x5705, "software-only request");

// The timeout goes straight to sync_wait: -1 waits without limit, 0 polls.
uint32_t WaitOn(int fence, int timeout, const char* name) {
    if (sync_wait(fence, timeout) == 0) return LMCFDSYNC_OK;
    int err = errno;
    // Running out of time is an ordinary answer, above all for a poll, so it is returned without a
    // message.
    if (err == ETIME) return LMCFDSYNC_ERROR_NOT_SIGNALLED;
    FDSYNC_LOG("%s: sync_wait failed on fence %d (%s)", name, fence, strerror(err));
    return LMCFDSYNC_ERROR_WAIT;
}

// True when the fence has signalled; other errors than "not yet" are logged with text.
bool PollSignalled(int fence, const char* text) {
    if (sync_wait(fence, 0) == 0) return true;
    int err = errno;
    if (err != ETIME) {
        FDSYNC_LOG("%s: sync_wait failed on fence %d (%s)", text, fence, strerror(err));
    }
    // A fence whose poll failed counts as pending, so LMCFDSyncMergeAndClose goes on to merge it
    // rather than dropping it.
    return false;
}

// A failed close is only logged; it does not alter the result of the merge that used the fence.
void CloseLogged(int fence, const char* text) {
    if (close(fence) != 0) {
        int err = errno;
        FDSYNC_LOG("%s: Fence close fd=%d failed (%s)", text, fence, strerror(err));
    }
}

}  // namespace

bool FDSyncTimelineName(char out[FDSYNC_TIMELINE_NAME_SIZE], const char* prefix,
                        const char* process, const char* thread, int pid) {
    // This compares pointers, not text: GetThreadName hands back the process-name pointer itself
    // when the names match. Passing a copy of the name would print it twice.
    const bool mainThread = thread == process;
    auto print = [&](const char* proc) {
        return mainThread ? snprintf(out, FDSYNC_TIMELINE_NAME_SIZE, "%s-%s-%d", prefix, proc, pid)
                          : snprintf(out, FDSYNC_TIMELINE_NAME_SIZE, "%s-%s-%s-%d", prefix, proc,
                                     thread, pid);
    };
    // snprintf returns the length the whole name needs, even when it had to cut it.
    int length = print(process);
    if (length < 0) return false;
    if (length >= FDSYNC_TIMELINE_NAME_SIZE) {
        // The terminating zero takes one byte, so 31 characters fit. A 40-character name gives an
        // excess of 9: the first 9 characters of the process name are skipped, and the second
        // print fills exactly 31, with prefix, thread and pid intact.
        size_t excess = static_cast<size_t>(length) - (FDSYNC_TIMELINE_NAME_SIZE - 1);
        // At least one process character must remain: "abc" can lose 2 characters but not 3.
        if (excess >= strlen(process)) return false;
        if (print(process + excess) < 0) return false;
    }
    return true;
}

// *fd is written only on success, and a device opened before a later step fails is closed here, so
// the caller has nothing to clean up after an error.
uint32_t LMCFDSyncOpen(int* fd, bool forceSoftware, const char* prefix) {
    if (forceSoftware) {
        struct stat st;
        // Checking for the node first separates a missing device, which falls through to the GPU
        // sync driver, from one that exists but cannot be opened, which is an error.
        if (stat(kSwSyncPath, &st) == 0) {
            int sw = open(kSwSyncPath, O_RDWR);
            if (sw < 0) {
                int err = errno;
                FDSYNC_LOG("%s: Failed to open /dev/sw_sync (%s)", "LMCFDSyncOpen", strerror(err));
                return LMCFDSYNC_ERROR_DEVICE;
            }
            *fd = sw;
            return LMCFDSYNC_OK;
        }
        int err = errno;
        // Only ENOENT means the node is absent; another error, such as a denied permission, ends
        // the open instead of falling back.
        if (err != ENOENT) {
            FDSYNC_LOG("%s: Device node /dev/sw_syncexists but stat(2) failed (%s). Check your "
                       "sepolicy for /dev/sw_sync",
                       "LMCFDSyncOpen", strerror(err));
            return LMCFDSYNC_ERROR_DEVICE;
        }
    }

    int dev = open(kLmcSyncPath, O_RDWR);
    if (dev < 0) {
        int err = errno;
        FDSYNC_LOG("%s: Failed to open /dev/lmc_sync (%s)", "LMCFDSyncOpen", strerror(err));
        return LMCFDSYNC_ERROR_DEVICE;
    }

    if (forceSoftware) {
        if (ioctl(dev, kLmcSyncIocForceSwOnly) < 0) {
            int err = errno;
            FDSYNC_LOG("%s: LMC_SYNC_IOC_FORCE_SW_ONLY ioctl failed (%s)", "LMCFDSyncOpen",
                       strerror(err));
            close(dev);
            return LMCFDSYNC_ERROR_IOCTL;
        }
        *fd = dev;
        return LMCFDSYNC_OK;
    }

    // An unnamed timeline works all the same: naming problems are not errors.
    const char* process = GetProcessName();
    const char* thread = GetThreadName();
    char name[FDSYNC_TIMELINE_NAME_SIZE];
    if (process == nullptr || thread == nullptr ||
        !FDSyncTimelineName(name, prefix, process, thread, static_cast<int>(getpid()))) {
        *fd = dev;
        return LMCFDSYNC_OK;
    }
    // Only failing to build a name is tolerated above; once there is one, a refused rename closes
    // the device and fails the open.
    if (ioctl(dev, kLmcSyncIocRename, name) < 0) {
        int err = errno;
        FDSYNC_LOG("%s: LMC_SYNC_IOC_RENAME ioctl failed (%s)", "LMCFDSyncOpen", strerror(err));
        close(dev);
        return LMCFDSYNC_ERROR_IOCTL;
    }
    *fd = dev;
    return LMCFDSYNC_OK;
}

uint32_t LMCFDSyncClose(int fd) {
    if (close(fd) != 0) {
        int err = errno;
        FDSYNC_LOG("%s: Failed to close sync driver (%s)", "LMCFDSyncClose", strerror(err));
        return LMCFDSYNC_ERROR_DEVICE;
    }
    return LMCFDSYNC_OK;
}

uint32_t LMCFDSyncWait(int fence, const char* name) {
    return WaitOn(fence, -1, name);
}

uint32_t LMCFDSyncCheck(int fence, const char* name) {
    return WaitOn(fence, 0, name);
}

uint32_t LMCFDSyncMerge(const char* name, int fence1, int fence2, int* out, const char* text) {
    if (out == nullptr) return LMCFDSYNC_ERROR_NO_FENCE;
    *out = -1;
    // *out is already -1 here, so each error return below leaves the caller with "no fence" rather
    // than a stale fd.
    if (fence1 < 0 && fence2 < 0) return LMCFDSYNC_ERROR_NO_FENCE;
    if (fence1 >= 0 && fence2 >= 0) {
        int merged = sync_merge(name, fence1, fence2);
        if (merged < 0) {
            int err = errno;
            FDSYNC_LOG("%s: SYNC_IOC_MERGE ioctl failed for the fences %d and %d (%s)", text,
                       fence1, fence2, strerror(err));
            return LMCFDSYNC_ERROR_IOCTL;
        }
        *out = merged;
        return LMCFDSYNC_OK;
    }
    int valid = fence1 >= 0 ? fence1 : fence2;
    // A duplicate gives the caller a descriptor of its own, so closing the result and closing the
    // input stay independent.
    int copy = dup(valid);
    if (copy == -1) {
        int err = errno;
        FDSYNC_LOG("%s: Failed to dup fd %d (%s)", text, valid, strerror(err));
        return LMCFDSYNC_ERROR_DUP;
    }
    *out = copy;
    return LMCFDSYNC_OK;
}

uint32_t LMCFDSyncCloseFence(int fence, const char* name) {
    if (close(fence) != 0) {
        int err = errno;
        FDSYNC_LOG("%s: Fence close fd=%d failed (%s)", name, fence, strerror(err));
        return LMCFDSYNC_ERROR_DEVICE;
    }
    return LMCFDSYNC_OK;
}

int LMCFDSyncDup(int fence, const char* name) {
    int copy = dup(fence);
    if (copy == -1) {
        int err = errno;
        FDSYNC_LOG("%s: Fence dup fd=%d failed (%s)", name, fence, strerror(err));
        return -1;
    }
    return copy;
}

uint32_t LMCFDSyncMergeAndClose(const char* name, int fence1, int fence2, int* out,
                                const char* text) {
    // The inputs are consumed even when there is nowhere to put a result.
    if (out == nullptr) {
        if (fence1 >= 0) close(fence1);
        if (fence2 >= 0) close(fence2);
        return LMCFDSYNC_ERROR_NO_FENCE;
    }
    // True when exactly one input is valid. That fd is handed over as it is, without a dup: inputs
    // -1 and 7 give 7.
    if ((fence1 >= 0) != (fence2 >= 0)) {
        *out = fence1 >= 0 ? fence1 : fence2;
        return LMCFDSYNC_OK;
    }
    if (fence1 >= 0 && fence2 >= 0) {
        // A signalled fence adds nothing to a merge, so the other one alone signals at the right
        // time and no new fence is needed. If both have signalled, fence1 is closed and fence2
        // returned.
        if (PollSignalled(fence1, text)) {
            *out = fence2;
            close(fence1);
            return LMCFDSYNC_OK;
        }
        if (PollSignalled(fence2, text)) {
            *out = fence1;
            close(fence2);
            return LMCFDSYNC_OK;
        }
    }
    // Two kinds of input get here: two fences not seen as signalled, or none at all, for which the
    // merge returns LMCFDSYNC_ERROR_NO_FENCE.
    uint32_t result = LMCFDSyncMerge(name, fence1, fence2, out, text);
    if (result != LMCFDSYNC_OK) {
        int err = errno;
        FDSYNC_LOG("%s: Fence merge fd1=%d fd2=%d failed (%s)", text, fence1, fence2,
                   strerror(err));
    }
    // Only descriptors are closed: with both inputs absent there is nothing to close.
    if (fence1 >= 0) CloseLogged(fence1, text);
    if (fence2 >= 0) CloseLogged(fence2, text);
    // The inputs have been given up even if the merge failed, so the caller must not use or close
    // them again whatever the result.
    return result;
}
