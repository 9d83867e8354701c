/*
 * The sync timelines "/dev/sw_sync" and "/dev/lmc_sync" as emulated nodes. Every open is a
 * timeline of the libsync stand-in; fences are created and the timeline advanced through the
 * sw_sync requests on either node. The GPU sync driver also takes a rename (the timeline's
 * name, 32 bytes) and a switch to software-only fences. Closing the node signals what is
 * still pending on its timeline.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <android/sw_sync.h>

#include "devnodes/devnodes.h"
#include "devnodes/devnodes_control.h"
#include "devnodes/sync_control.h"
#include "families.h"
#include "sync_timeline.h"

namespace syncnodes {

const char *const kSwSyncPath = "/dev/sw_sync";
const char *const kLmcSyncPath = "/dev/lmc_sync";

namespace {

// One object per open file. file->priv is the owning pointer and SyncClose deletes through it; the
// map in State only refers to it.
struct Timeline {
    std::string path;
    int fd;
    std::string name;
    bool softwareOnly = false;
    SyncTimeline *timeline = nullptr;
    unsigned long order = 0;
};

// The mutex guards the map, the log and the counter, and also the name and softwareOnly of each
// open timeline, because Info reads them for other callers.
struct State {
    std::mutex mutex;
    std::map<int, Timeline *> open;   // by fd
    std::vector<IoctlRecord> log;
    unsigned long opens = 0;
};

State &St()
{
    static State *state = new State;
    return *state;
}

int SyncOpen(devnodes::DevNodeFile *file)
{
    auto *t = new Timeline;
    t->path = file->path;
    t->fd = file->fd;
    t->timeline = SyncTimelineCreate();
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A running number records the order of opening, which descriptors can't show because the
    // system reuses them.
    t->order = s.opens++;
    s.open[file->fd] = t;
    file->priv = t;
    return 0;
}

void SyncClose(devnodes::DevNodeFile *file)
{
    auto *t = static_cast<Timeline *>(file->priv);
    {
        // The entry leaves the map before the timeline is destroyed, so a lookup that starts
        // afterwards can't find a dying object. The lock is released before the destruction, which
        // signals the pending fences.
        State &s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open.erase(file->fd);
    }
    SyncTimelineDestroy(t->timeline);
    delete t;
}

int Fail(int err)
{
    errno = err;
    return -1;
}

int SyncIoctl(devnodes::DevNodeFile *file, unsigned long request, void *arg)
{
    auto *t = static_cast<Timeline *>(file->priv);
    const bool lmc = t->path == kLmcSyncPath;
    IoctlRecord record{t->path, file->fd, request, std::string()};
    // The name is taken before logging so that the log entry carries it. strnlen stops at 32
    // bytes, so a name that fills the field without a terminator is accepted.
    if (lmc && request == kLmcSyncIocRename && arg != nullptr)
        record.name.assign(static_cast<const char *>(arg), strnlen(static_cast<const char *>(arg), 32));
    {
        State &s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Logged before the request is examined, so refused and unknown requests appear too.
        s.log.push_back(record);
    }

    if (request == SW_SYNC_IOC_CREATE_FENCE) {
        if (arg == nullptr)
            return Fail(EFAULT);
        auto *data = static_cast<sw_sync_create_fence_data *>(arg);
        // One byte longer than the field and zeroed, so the copy is terminated even when the
        // caller's name fills the field.
        char name[sizeof(data->name) + 1] = {};
        std::memcpy(name, data->name, sizeof(data->name));
        int fence = SyncTimelineCreateFence(t->timeline, name, data->value);
        // errno is left as the failed call set it, and the caller's fence field is not touched.
        if (fence < 0)
            return -1;
        data->fence = fence;
        return 0;
    }
    if (request == SW_SYNC_IOC_INC) {
        if (arg == nullptr)
            return Fail(EFAULT);
        SyncTimelineAdvance(t->timeline, *static_cast<const __u32 *>(arg));
        return 0;
    }
    // On the sw_sync node this request and the next fall through to ENOTTY.
    if (lmc && request == kLmcSyncIocRename) {
        if (arg == nullptr)
            return Fail(EFAULT);
        std::lock_guard<std::mutex> lock(St().mutex);
        t->name = record.name;
        return 0;
    }
    if (lmc && request == kLmcSyncIocForceSwOnly) {
        std::lock_guard<std::mutex> lock(St().mutex);
        // The flag is only recorded for TimelineInfo; fence creation here doesn't consult it, and
        // it stays set until the node is closed.
        t->softwareOnly = true;
        return 0;
    }
    return Fail(ENOTTY);
}

// Clears the log only. Open timelines belong to their files and survive, and the opening counter
// runs on, so their order is kept.
void SyncReset()
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

const devnodes::DevNodeOps kSyncOps = {
    SyncOpen,
    SyncIoctl,
    SyncClose,
    SyncReset,
};

// The caller must hold the state mutex, since name and softwareOnly can be changed by an ioctl.
// The same goes for Find, whose result may be deleted by a close once the lock is gone.
TimelineInfo Info(const Timeline &t)
{
    return TimelineInfo{t.path, t.fd, t.name, t.softwareOnly, SyncTimelineValue(t.timeline)};
}

Timeline *Find(State &s, int fd)
{
    auto it = s.open.find(fd);
    return it == s.open.end() ? nullptr : it->second;
}

} // namespace

std::vector<TimelineInfo> Timelines()
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<const Timeline *> sorted;
    for (const auto &t : s.open)
        sorted.push_back(t.second);
    // The map is ordered by descriptor. If 7 was opened before 5, it yields 5, 7 and the sort
    // turns that into 7, 5.
    std::sort(sorted.begin(), sorted.end(),
              [](const Timeline *a, const Timeline *b) { return a->order < b->order; });
    std::vector<TimelineInfo> out;
    for (const Timeline *t : sorted)
        out.push_back(Info(*t));
    return out;
}

bool TimelineOf(int fd, TimelineInfo *out)
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    Timeline *t = Find(s, fd);
    // out may be null when only the existence of the timeline matters; it is left unchanged if the
    // descriptor is not an open timeline.
    if (t != nullptr && out != nullptr)
        *out = Info(*t);
    return t != nullptr;
}

int CreateFence(int fd, unsigned value, const char *name)
{
    SyncTimeline *timeline = nullptr;
    {
        State &s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (Timeline *t = Find(s, fd))
            timeline = t->timeline;
    }
    // An unknown descriptor gives -1 with EBADF. The lock covers only the lookup, so the fence is
    // created without holding it.
    if (timeline == nullptr)
        return Fail(EBADF);
    return SyncTimelineCreateFence(timeline, name, value);
}

bool Advance(int fd, unsigned count)
{
    SyncTimeline *timeline = nullptr;
    {
        State &s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (Timeline *t = Find(s, fd))
            timeline = t->timeline;
    }
    // Unlike CreateFence this reports an unknown descriptor by its result alone and leaves errno
    // as it was.
    if (timeline == nullptr)
        return false;
    SyncTimelineAdvance(timeline, count);
    return true;
}

std::vector<IoctlRecord> IoctlLog()
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log;
}

void SetMissing(const std::string &path, bool missing)
{
    // Stat and open get the same error, so a program that probes the path first and one that opens
    // it directly see the same thing.
    devnodes::FailStat(path, missing ? ENOENT : 0);
    devnodes::FailOpen(path, missing ? ENOENT : 0);
}

} // namespace syncnodes

namespace devnodes {

void RegisterSyncNodes()
{
    // Both nodes use one set of operations; SyncIoctl tells them apart by the path stored at open.
    RegisterNode(syncnodes::kSwSyncPath, &syncnodes::kSyncOps);
    RegisterNode(syncnodes::kLmcSyncPath, &syncnodes::kSyncOps);
}

} // namespace devnodes
