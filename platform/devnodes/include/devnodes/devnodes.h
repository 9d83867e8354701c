/*
 * Device-node interposer: registration of emulated device nodes. A node family (the engine
 * queues, the sync timelines, ...) registers each of its paths with a table of handlers; the
 * interposed open/openat/stat/ioctl/close route calls on those paths and on the descriptors
 * they opened to the handlers, and pass everything else to libc.
 *
 * An emulated open hands out a real descriptor (onto /dev/null), so fcntl, dup and poll-free
 * callers work unchanged; only ioctl and close are routed.
 */
#ifndef DEVNODES_DEVNODES_H
#define DEVNODES_DEVNODES_H

#include <string>

namespace devnodes {

// One open of an emulated node.
struct DevNodeFile {
    int fd;
    std::string path;
    int flags;
    void *priv;   // owned by the node's handlers
};

struct DevNodeOps {
    // Returns 0 or an errno value; may set priv.
    int (*pfnOpen)(DevNodeFile *file);
    // Returns what ioctl returns; sets errno on -1.
    int (*pfnIoctl)(DevNodeFile *file, unsigned long request, void *arg);
    // Releases priv; the descriptor itself is closed by the interposer.
    void (*pfnClose)(DevNodeFile *file);
    // Clears the family's test state (faults, logs, simulated device state); may be null.
    void (*pfnReset)();
};

// Registers (or replaces) the handlers of one path. ops must outlive the process.
void RegisterNode(const char *path, const DevNodeOps *ops);

} // namespace devnodes

#endif
