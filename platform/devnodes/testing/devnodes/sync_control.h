/*
 * Test controls of the emulated sync timelines "/dev/sw_sync" (software timelines) and
 * "/dev/lmc_sync" (the GPU sync driver); never included by a deliverable. Each open of either
 * node is one timeline. Fences on a timeline come from the libsync stand-in's registry.
 */
#ifndef DEVNODES_SYNC_CONTROL_H
#define DEVNODES_SYNC_CONTROL_H

#include <string>
#include <vector>

namespace syncnodes {

extern const char *const kSwSyncPath;   // "/dev/sw_sync"
extern const char *const kLmcSyncPath;  // "/dev/lmc_sync"

// Requests of the GPU sync driver.
constexpr unsigned long kLmcSyncIocRename = 0x40205704ul;     // 32-byte name
constexpr unsigned long kLmcSyncIocForceSwOnly = 0x5705ul;    // no argument

struct TimelineInfo {
    std::string path;
    int fd;
    std::string name;      // "" until renamed
    bool softwareOnly;
    unsigned value;
};

// Timelines open now, in the order they were opened.
std::vector<TimelineInfo> Timelines();
// The timeline opened as fd; false when fd is none.
bool TimelineOf(int fd, TimelineInfo *out);
// A fence on the timeline opened as fd that signals at value, or -1.
int CreateFence(int fd, unsigned value, const char *name = "test-fence");
// Advances the timeline opened as fd; false when fd is none.
bool Advance(int fd, unsigned count);

struct IoctlRecord {
    std::string path;
    int fd;
    unsigned long request;
    std::string name;   // the name a rename request carried
};
// Every ioctl on a sync node since the last reset, accepted or not.
std::vector<IoctlRecord> IoctlLog();

// The node disappears (stat and open fail with ENOENT) or comes back.
void SetMissing(const std::string &path, bool missing);

} // namespace syncnodes

#endif
