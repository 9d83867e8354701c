/*
 * libsync: native fence file descriptors. A fence fd signals once; waiting, merging and
 * duplicating work on any fd of a fence. Results follow the C library: -1 with errno on failure.
 */
#ifndef ANDROID_SYNC_H
#define ANDROID_SYNC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Waits until the fence has signalled: timeout in milliseconds, -1 without limit, 0 polls.
 * 0 when signalled; -1 with errno ETIME when the time ran out, EINVAL when fd is no fence. */
int sync_wait(int fd, int timeout);

/* A new fence named name that signals when both fences have. The inputs stay open. */
int sync_merge(const char* name, int fd1, int fd2);

#ifdef __cplusplus
}
#endif

#endif
