/*
 * Shared state and helpers of the driver interface: the two process-wide descriptors, the
 * interface version, errno mapping, the request wrapper and the syslog channel.
 */
#ifndef SECENGINE_KVQDI_INTERNAL_H
#define SECENGINE_KVQDI_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "secengine/kvqdi.h"

namespace kvqdi {

extern int32_t g_primaryFd;
extern int32_t g_rpcFd;
extern uint32_t g_abiMajor;
extern uint32_t g_abiMinor;

constexpr const char *kQueue0Path = "/dev/kvq_sep_q0";
constexpr const char *kQueue1Path = "/dev/kvq_sep_q1";

// Opens an engine queue read-only with synchronous I/O and close-on-exec; -1 with errno set
// on failure.
int OpenQueue(const char *path);

// errno value -> driver result code.
KvqDI_RetCode_t MapErrno(int err);

// Issues one ioctl and returns the error number it reports: errno for -1, the negated value
// for any other negative return, 0 otherwise.
int IssueIoctl(int fd, uint32_t request, void *record);

// The request wrapper for records that carry an engine return code (see doIoctl in the
// interface description): 1 for a closed descriptor, 7 for an engine failure, else the mapped
// error number. engineCode points at the record's err field.
KvqDI_RetCode_t DoIoctl(int fd, const char *label, uint32_t request, void *record,
                        const uint32_t *engineCode, uint32_t *sepRc);

// The one-shot MAC request of KvqDI_MacProcess with the MAC bounded by the caller's buffer
// (limit bytes, at most 64): a larger MAC is refused (code 2) rather than copied.
KvqDI_RetCode_t MacProcessInto(void *ctx, const KvqDI_MacProps_t *props, const void *dataIn, uint32_t dataInSize,
                               uint8_t *macOut, uint32_t limit, uint32_t *sepRc);

// Every message goes to syslog at LOG_ERR.
void LogError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Clears key material so the compiler cannot drop the store.
void Wipe(void *p, size_t n);

inline uint32_t Addr(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

} // namespace kvqdi

#endif
