// Stand-in of Android's libsync: fences are pipe read ends; the registry below, keyed by the
// pipe's inode, knows each fence's name, its timeline and the merged fences waiting on it. A
// pending fence's write end is held here; signalling closes it, which makes every descriptor of
// the fence poll readable (hung up), so sync_wait is a plain poll. A signalled fence whose
// descriptors are all closed can be named by no call again: its record is forgotten, so that a
// program that makes fences for ever keeps a bounded registry.
#include <android/sw_sync.h>
#include <android/sync.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sync_test.h"

namespace {

using FenceKey = std::pair<dev_t, ino_t>;

struct Fence {
    int writeFd = -1;               // -1 once signalled
    std::string name;
    SyncTimeline* timeline = nullptr;
    unsigned value = 0;
    unsigned pendingParts = 0;      // merged fences: parts not yet signalled
    std::vector<FenceKey> dependents;
    bool unseen = false;            // signalled, and the last look found no descriptor of it
};

// Fences made between two looks for fences whose descriptors are closed, at least.
constexpr size_t kLookEvery = 64;

struct Registry {
    std::mutex lock;
    std::map<FenceKey, Fence> fences;
    size_t nextLook = kLookEvery;   // the next look runs when the registry holds this many
    std::map<std::string, int> faults;
    std::map<std::string, int> calls;
};

Registry& Reg() {
    static Registry* registry = new Registry;  // fences may be waited on during exit
    return *registry;
}

bool KeyOf(int fd, FenceKey* key) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISFIFO(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    *key = FenceKey(st.st_dev, st.st_ino);
    return true;
}

// Counts the call and returns the errno a test asked it to fail with, or 0. Lock held.
int TakeFault(Registry& r, const char* function) {
    ++r.calls[function];
    auto it = r.faults.find(function);
    if (it == r.faults.end()) return 0;
    int err = it->second;
    r.faults.erase(it);
    return err;
}

}  // namespace

struct SyncTimeline {
    unsigned value = 0;
    std::vector<FenceKey> pending;
};

namespace {

// Lock held. Closes the write end and releases the merged fences this was the last part of.
void Signal(Registry& r, const FenceKey& key) {
    auto it = r.fences.find(key);
    if (it == r.fences.end() || it->second.writeFd < 0) return;
    Fence& fence = it->second;
    close(fence.writeFd);
    fence.writeFd = -1;
    if (fence.timeline) {
        auto& pending = fence.timeline->pending;
        pending.erase(std::remove(pending.begin(), pending.end(), key), pending.end());
        fence.timeline = nullptr;
    }
    std::vector<FenceKey> dependents;
    dependents.swap(fence.dependents);
    for (const FenceKey& dep : dependents) {
        auto d = r.fences.find(dep);
        if (d != r.fences.end() && d->second.pendingParts > 0 && --d->second.pendingParts == 0) {
            Signal(r, dep);
        }
    }
}

// The inodes of the pipes this process holds a descriptor of (every descriptor appears in
// /proc/self/fd, a pipe's link reading "pipe:[inode]"), sorted; false when they cannot be listed.
bool OpenPipes(std::vector<ino_t>* inodes) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return false;
    static const char kPrefix[] = "pipe:[";
    char link[64];
    while (const dirent* entry = readdir(dir)) {
        const ssize_t n = readlinkat(dirfd(dir), entry->d_name, link, sizeof(link) - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (std::strncmp(link, kPrefix, sizeof(kPrefix) - 1) != 0) continue;
        inodes->push_back(static_cast<ino_t>(std::strtoull(link + sizeof(kPrefix) - 1, nullptr, 10)));
    }
    closedir(dir);
    std::sort(inodes->begin(), inodes->end());
    return true;
}

// Lock held. Forgets the signalled fences that this look and the one before found no descriptor
// of. A pending fence stays: the registry holds its write end, and merged fences wait on it. Two
// looks, for a descriptor that another thread moves (dup, then close of the first) while the
// directory is read may be missed once. Returns the records of fences found open or pending (all
// of them when the descriptors cannot be listed).
size_t ForgetClosedFences(Registry& r) {
    std::vector<ino_t> open;
    if (!OpenPipes(&open)) return r.fences.size();
    size_t kept = 0;
    for (auto it = r.fences.begin(); it != r.fences.end();) {
        Fence& fence = it->second;
        const bool closed =
            fence.writeFd < 0 && !std::binary_search(open.begin(), open.end(), it->first.second);
        if (closed && fence.unseen) {
            it = r.fences.erase(it);
            continue;
        }
        fence.unseen = closed;
        kept += closed ? 0 : 1;
        ++it;
    }
    return kept;
}

// Lock held. A new fence record; returns the read end or -1 with errno. The registry is looked
// through for closed fences first once as many fences were made since the last look as it found
// open then (and at least kLookEvery), so a fence costs amortised constant time and the registry
// holds at most about three times the open fences or 3 * kLookEvery records.
int NewFence(Registry& r, const char* name, FenceKey* keyOut) {
    if (r.fences.size() >= r.nextLook) {
        const size_t open = ForgetClosedFences(r);
        r.nextLook = r.fences.size() + std::max(kLookEvery, open);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    FenceKey key;
    if (!KeyOf(fds[0], &key)) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        errno = err;
        return -1;
    }
    Fence fence;
    fence.writeFd = fds[1];
    fence.name = name ? name : "";
    r.fences[key] = std::move(fence);  // replaces any record of a pipe that had this inode before
    *keyOut = key;
    return fds[0];
}

}  // namespace

extern "C" int sync_wait(int fd, int timeout) {
    Registry& r = Reg();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (int err = TakeFault(r, "sync_wait")) {
            errno = err;
            return -1;
        }
        FenceKey key;
        if (!KeyOf(fd, &key)) return -1;
        if (r.fences.find(key) == r.fences.end()) {
            errno = EINVAL;
            return -1;
        }
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&pfd, 1, timeout);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    if (rc == 0) {
        errno = ETIME;
        return -1;
    }
    if (pfd.revents & POLLNVAL) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

extern "C" int sync_merge(const char* name, int fd1, int fd2) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    if (int err = TakeFault(r, "sync_merge")) {
        errno = err;
        return -1;
    }
    FenceKey parts[2];
    if (!KeyOf(fd1, &parts[0]) || !KeyOf(fd2, &parts[1])) return -1;
    for (const FenceKey& part : parts) {
        if (r.fences.find(part) == r.fences.end()) {
            errno = EINVAL;
            return -1;
        }
    }
    FenceKey key;
    int fd = NewFence(r, name, &key);
    if (fd < 0) return -1;
    unsigned pending = 0;
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && parts[1] == parts[0]) break;
        Fence& part = r.fences[parts[i]];
        if (part.writeFd >= 0) {
            part.dependents.push_back(key);
            ++pending;
        }
    }
    r.fences[key].pendingParts = pending;
    if (pending == 0) Signal(r, key);
    return fd;
}

extern "C" int sw_sync_timeline_create(void) {
    return open("/dev/sw_sync", O_RDWR | O_CLOEXEC);
}

extern "C" int sw_sync_timeline_inc(int fd, unsigned count) {
    __u32 arg = count;
    return ioctl(fd, SW_SYNC_IOC_INC, &arg);
}

extern "C" int sw_sync_fence_create(int fd, const char* name, unsigned value) {
    struct sw_sync_create_fence_data data;
    std::memset(&data, 0, sizeof(data));
    data.value = value;
    if (name) std::strncpy(data.name, name, sizeof(data.name) - 1);
    if (ioctl(fd, SW_SYNC_IOC_CREATE_FENCE, &data) < 0) return -1;
    return data.fence;
}

SyncTimeline* SyncTimelineCreate() {
    return new SyncTimeline;
}

void SyncTimelineDestroy(SyncTimeline* timeline) {
    if (!timeline) return;
    Registry& r = Reg();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        std::vector<FenceKey> pending = timeline->pending;
        for (const FenceKey& key : pending) Signal(r, key);
    }
    delete timeline;
}

int SyncTimelineCreateFence(SyncTimeline* timeline, const char* name, unsigned value) {
    if (!timeline) {
        errno = EINVAL;
        return -1;
    }
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    FenceKey key;
    int fd = NewFence(r, name, &key);
    if (fd < 0) return -1;
    Fence& fence = r.fences[key];
    fence.value = value;
    if (timeline->value >= value) {
        Signal(r, key);
    } else {
        fence.timeline = timeline;
        timeline->pending.push_back(key);
    }
    return fd;
}

void SyncTimelineAdvance(SyncTimeline* timeline, unsigned count) {
    if (!timeline) return;
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    timeline->value += count;
    std::vector<FenceKey> reached;
    for (const FenceKey& key : timeline->pending) {
        if (r.fences[key].value <= timeline->value) reached.push_back(key);
    }
    for (const FenceKey& key : reached) Signal(r, key);
}

unsigned SyncTimelineValue(const SyncTimeline* timeline) {
    if (!timeline) return 0;
    std::lock_guard<std::mutex> guard(Reg().lock);
    return timeline->value;
}

int SyncFenceStatus(int fd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    FenceKey key;
    if (!KeyOf(fd, &key)) return -1;
    auto it = r.fences.find(key);
    if (it == r.fences.end()) return -1;
    return it->second.writeFd < 0 ? 1 : 0;
}

int SyncTestFenceStatus(int fd) { return SyncFenceStatus(fd); }

std::string SyncTestFenceName(int fd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    FenceKey key;
    if (!KeyOf(fd, &key)) return std::string();
    auto it = r.fences.find(key);
    return it == r.fences.end() ? std::string() : it->second.name;
}

int SyncTestFenceRecords() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int>(r.fences.size());
}

int SyncTestPendingFences() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    int n = 0;
    for (const auto& f : r.fences) n += f.second.writeFd >= 0 ? 1 : 0;
    return n;
}

void SyncTestFailNext(const char* function, int err) {
    if (!function) return;
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    r.faults[function] = err;
}

void SyncTestReset() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    r.faults.clear();
    r.calls.clear();
}

int SyncTestCallCount(const char* function) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.calls.find(function ? function : "");
    return it == r.calls.end() ? 0 : it->second;
}
