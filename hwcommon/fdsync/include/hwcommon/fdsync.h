/*
 * Native fence fds of the Vulkan driver: opening the sync device that creates fence timelines
 * (named after the process and thread), waiting on, merging, duplicating and closing fence fds,
 * and the process and thread names the timeline name is made of. Messages go through the
 * services' debug print at level 2.
 *
 * A fence fd is an int; any negative value means there is no fence.
 */
#ifndef HWCOMMON_FDSYNC_H
#define HWCOMMON_FDSYNC_H

#include <stdint.h>

/* Results of the fence routines. */
#define LMCFDSYNC_OK 0u
#define LMCFDSYNC_ERROR_NO_FENCE 3u          /* no valid input fence */
#define LMCFDSYNC_ERROR_DEVICE 6u            /* opening, finding or closing a device or fd failed */
#define LMCFDSYNC_ERROR_NOT_SIGNALLED 9u     /* the wait ended with ETIME */
#define LMCFDSYNC_ERROR_IOCTL 38u            /* a sync-driver ioctl (timeline set-up, merge) failed */
#define LMCFDSYNC_ERROR_WAIT 263u            /* a wait failed for another reason */
#define LMCFDSYNC_ERROR_DUP 264u             /* duplicating an fd failed */

/* Opens a timeline: the software timeline device when forceSoftware is set and it exists, else
 * the GPU sync driver (software-only with forceSoftware, otherwise named
 * "<prefix>-<process>[-<thread>]-<pid>"). On LMCFDSYNC_OK *fd is the caller's. */
uint32_t LMCFDSyncOpen(int* fd, bool forceSoftware, const char* prefix);
uint32_t LMCFDSyncClose(int fd);

/* Waits without a time limit / polls without waiting. */
uint32_t LMCFDSyncWait(int fence, const char* name);
uint32_t LMCFDSyncCheck(int fence, const char* name);

/* *out = a fence that signals when both inputs have (a merge, or a dup when only one is valid).
 * The inputs stay the caller's. name names the merged fence; text heads each message. */
uint32_t LMCFDSyncMerge(const char* name, int fence1, int fence2, int* out, const char* text);
/* As LMCFDSyncMerge but takes ownership of both inputs: *out is one of them when the other has
 * signalled (or is absent), else a merged fence; every input not returned is closed. */
uint32_t LMCFDSyncMergeAndClose(const char* name, int fence1, int fence2, int* out,
                                const char* text);
uint32_t LMCFDSyncCloseFence(int fence, const char* name);
/* A new fd of the fence, or -1. */
int LMCFDSyncDup(int fence, const char* name);

/* The text of a /proc command-line or comm file after the last '/', without a trailing
 * newline; malloc'ed, owned by the caller; NULL on failure. */
char* GetCmdlineFileContents(const char* path);
/* The process's name, read once and kept; NULL while it cannot be read. */
const char* GetProcessName(void);
/* The calling thread's name, kept per thread; the process-name pointer itself when the thread
 * has the process's name (the last 15 characters of it). NULL when it cannot be read. */
const char* GetThreadName(void);

#endif
