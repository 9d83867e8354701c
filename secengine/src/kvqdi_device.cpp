/*
 * Driver interface, device side: open, close, interface version, errno mapping, the request
 * wrapper and the log channel. Calls libc (open, fcntl, ioctl, close, syslog) only.
 */
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "kvqdi_internal.h"
#include "kvqdi_records.h"

namespace kvqdi {

// Holds the connection to the engine driver and the path that requests take through it. KvqDI_Open
// opens the queues, accepts only major version 1 and then publishes descriptors and version in
// these globals; KvqDI_Close resets the descriptors to -1, which marks the device as closed.
// DoIoctl sends a record through IssueIoctl and reduces errno and engine code to one result code.
// The globals have no lock here, so open and close must not overlap with other calls.
int32_t g_primaryFd = -1;
// Refers to queue 0 while the device is open: the same descriptor as g_primaryFd at priority 0, a
// second one at priority 1.
int32_t g_rpcFd = -1;
uint32_t g_abiMajor = 0;
uint32_t g_abiMinor = 0;

int OpenQueue(const char *path)
{
    // Read-only with synchronous I/O: the queues are driven by ioctls alone.
    int fd = open(path, O_RDONLY | O_SYNC);
    if (fd >= 0) {
        // fcntl may change errno, so the value left by open is put back.
        int saved = errno;
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        errno = saved;
    }
    return fd;
}

KvqDI_RetCode_t MapErrno(int err)
{
    switch (err) {
    case 0: return KVQDI_RET_OK;
    // A bad address shares the permission code, so KVQDI_RET_EPERM can also mean a pointer the
    // kernel could not use.
    case EPERM: case EACCES: case EFAULT: return KVQDI_RET_EPERM;
    case ENOENT: case ENODEV: return KVQDI_RET_ENODEV;
    case EIO: return KVQDI_RET_EIO;
    case EAGAIN: case ENOMEM: return KVQDI_RET_ENOMEM;
    case EINVAL: return KVQDI_RET_EINVAL;
    case ENOTTY: case ENOSYS: return KVQDI_RET_ENOTSUP;
    default: return KVQDI_RET_EINTERNAL;
    }
}

int IssueIoctl(int fd, uint32_t request, void *record)
{
    errno = 0;
    int rc = ioctl(fd, request, record);
    if (rc == -1)
        return errno;
    // A return of -22 becomes 22, which MapErrno reads as EINVAL. Positive returns count as
    // success.
    return rc < 0 ? -rc : 0;
}

KvqDI_RetCode_t DoIoctl(int fd, const char *label, uint32_t request, void *record,
                        const uint32_t *engineCode, uint32_t *sepRc)
{
    if (fd < 0)
        return KVQDI_RET_ENODEV;
    int err = IssueIoctl(fd, request, record);
    // *sepRc is written even after a failed ioctl, with whatever err the record then holds, but
    // stays untouched for a closed descriptor. An errno takes precedence: KVQDI_RET_ESEP needs a
    // successful ioctl, a sepRc pointer and a non-zero engine code.
    if (sepRc != nullptr) {
        *sepRc = *engineCode;
        if (err == 0 && *engineCode != 0) {
            LogError("%s: KvqDI::%s: KVQDI_RET_ESEP (0x%08X)\n", "doIoctl", label, *engineCode);
            return KVQDI_RET_ESEP;
        }
    }
    return MapErrno(err);
}

void LogError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(LOG_ERR, format, ap);
    va_end(ap);
}

void Wipe(void *p, size_t n)
{
    explicit_bzero(p, n);
}

} // namespace kvqdi

using namespace kvqdi;

extern "C" {

uint32_t KVQ_PAL_log_mask = 0xFFFFFFFFu;
uint32_t KVQ_PAL_logLevel = 0;

void KVQ_PAL_LogInit(void) {}

void KVQ_PAL_LogLevelSet(uint32_t level)
{
    KVQ_PAL_logLevel = level;
}

KvqDI_RetCode_t KvqDI_Open(uint32_t priority)
{
    openlog("KvqDI", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_USER);
    // A repeated open succeeds without looking at priority. Opens are not counted, so a single
    // KvqDI_Close ends the connection for all users in the process.
    if (g_primaryFd >= 0)
        return KVQDI_RET_OK;
    if (priority > 1) {
        LogError("%s: Invalid device priority: %d\n", "KvqDI_Open", static_cast<int>(priority));
        return KVQDI_RET_EINVAL;
    }

    const char *primaryPath = priority == 1 ? kQueue1Path : kQueue0Path;
    int fd = OpenQueue(primaryPath);
    if (fd < 0) {
        // Saved first, because logging may overwrite errno before it is mapped.
        int err = errno;
        LogError("%s: Failed opening devName=%s (errno=%d)\n", "KvqDI_Open", primaryPath, err);
        return MapErrno(err);
    }

    // The interface version decides whether this library can talk to the driver at all.
    AbiVersionRec major{};
    AbiVersionRec minor{};
    int err = IssueIoctl(fd, kGetAbiMajor, &major);
    if (err == 0 && major.value != 1) {
        close(fd);
        return KVQDI_RET_ENOTSUP;
    }
    if (err == 0)
        err = IssueIoctl(fd, kGetAbiMinor, &minor);
    if (err != 0) {
        close(fd);
        return MapErrno(err);
    }

    int rpcFd = fd;
    if (priority == 1) {
        rpcFd = OpenQueue(kQueue0Path);
        if (rpcFd < 0) {
            err = errno;
            LogError("%s: Failed opening devName=%s (errno=%d)\n", "KvqDI_Open", kQueue0Path, err);
            close(fd);
            return MapErrno(err);
        }
    }
    // Published only after all steps have succeeded, so a failed open leaves the device marked as
    // closed.
    g_primaryFd = fd;
    g_rpcFd = rpcFd;
    g_abiMajor = major.value;
    g_abiMinor = minor.value;
    return KVQDI_RET_OK;
}

int KvqDI_IsOpen(void)
{
    return g_primaryFd >= 0 ? 1 : 0;
}

KvqDI_RetCode_t KvqDI_Close(void)
{
    if (g_primaryFd < 0)
        return KVQDI_RET_ENODEV;
    // At priority 0 both globals hold the same descriptor. Closing it twice could hit an unrelated
    // file that had been given the number in between.
    if (g_rpcFd >= 0 && g_rpcFd != g_primaryFd)
        close(g_rpcFd);
    g_rpcFd = -1;
    close(g_primaryFd);
    g_primaryFd = -1;
    closelog();
    return KVQDI_RET_OK;
}

KvqDI_RetCode_t KvqDI_GetAbiVersion(uint32_t *major, uint32_t *minor)
{
    if (g_primaryFd < 0)
        return KVQDI_RET_ENODEV;
    if (major != nullptr)
        *major = g_abiMajor;
    if (minor != nullptr)
        *minor = g_abiMinor;
    return KVQDI_RET_OK;
}

} // extern "C"
