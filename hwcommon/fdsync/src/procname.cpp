// Process and thread names for timeline names: read from /proc once and kept (the process's for
// the life of the process, each thread's under the drivers' thread-local-storage key).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "hwcommon/fdsync.h"
#include "hwcommon/tls.h"
#include "svcbridge.h"

#define FDSYNC_LOG(...) LMCSRVDebugPrintf(2, "", 0, __VA_ARGS__)

namespace {

constexpr size_t kFileBufferSize = 4096;
// Thread names are kept by the kernel to 15 characters.
constexpr size_t kThreadNameMax = 15;

std::atomic<char*> gProcessName{nullptr};

}  // namespace

char* GetCmdlineFileContents(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        int err = errno;
        FDSYNC_LOG("%s: Failed to open %s (%s)", "GetCmdlineFileContents", path, strerror(err));
        return nullptr;
    }
    char buffer[kFileBufferSize];
    ssize_t bytes = read(fd, buffer, kFileBufferSize - 1);
    if (bytes < 0) {
        int err = errno;
        FDSYNC_LOG("%s: Failed to read %s (%s)", "GetCmdlineFileContents", path, strerror(err));
        close(fd);
        return nullptr;
    }
    buffer[bytes] = '\0';
    // An empty file has no last byte to look at.
    if (bytes > 0 && buffer[bytes - 1] == '\n') buffer[bytes - 1] = '\0';

    const char* slash = strrchr(buffer, '/');
    const char* base = slash ? slash + 1 : buffer;
    size_t size = strlen(base) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy == nullptr) {
        FDSYNC_LOG("%s: Failed to allocate memory for the command name", "GetCmdlineFileContents");
    } else {
        memcpy(copy, base, size);
    }
    close(fd);
    return copy;
}

const char* GetProcessName(void) {
    char* name = gProcessName.load(std::memory_order_acquire);
    if (name != nullptr) return name;
    char* read = GetCmdlineFileContents("/proc/self/cmdline");
    if (read == nullptr) return nullptr;
    // Two first callers may both read the file; the first copy stored is the one kept.
    if (!gProcessName.compare_exchange_strong(name, read, std::memory_order_acq_rel)) {
        free(read);
        return name;
    }
    return read;
}

const char* GetThreadName(void) {
    if (void* cached = TLSGetValue()) return static_cast<const char*>(cached);

    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/comm", static_cast<int>(syscall(SYS_gettid)));
    char* thread = GetCmdlineFileContents(path);
    if (thread == nullptr) return nullptr;

    const char* result = thread;
    if (const char* process = gProcessName.load(std::memory_order_acquire)) {
        size_t length = strlen(process);
        const char* tail = length > kThreadNameMax ? process + length - kThreadNameMax : process;
        if (strcmp(thread, tail) == 0) {
            free(thread);
            result = process;
        }
    }
    TLSSetValue(result);
    return result;
}
