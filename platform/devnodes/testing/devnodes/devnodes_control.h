/*
 * Test controls of the device-node interposer (never included by a deliverable): open
 * failures per path, failing the Nth call of an interposed function on emulated nodes, and
 * logs of opens and closes with counts of live descriptors.
 */
#ifndef DEVNODES_DEVNODES_CONTROL_H
#define DEVNODES_DEVNODES_CONTROL_H

#include <cstddef>
#include <string>
#include <vector>

namespace devnodes {

// Clears every fault, every log and the state of every registered node family. Descriptors
// still open stay open (and are still counted as live).
void Reset();

// Every later open of path fails with err (0 removes the failure).
void FailOpen(const std::string &path, int err);

// Every later stat of path fails with err (0 removes the failure).
void FailStat(const std::string &path, int err);

// The nth call (1-based, counted from now) of "open", "ioctl" or "close" on an emulated node
// fails with err. A failed close still releases the descriptor, as on Linux.
void FailNthCall(const std::string &function, unsigned nth, int err);

struct OpenRecord {
    std::string path;
    int flags;
    int fd;       // -1 when the open failed
    int err;
};
struct CloseRecord {
    std::string path;
    int fd;
};
std::vector<OpenRecord> OpenLog();
std::vector<CloseRecord> CloseLog();

// Emulated descriptors open now, on one path or (empty path) on all.
size_t LiveFiles(const std::string &path = std::string());

// True when the path is an emulated node.
bool IsEmulated(const std::string &path);

} // namespace devnodes

#endif
