/*
 * The Android native handle: a small record of file descriptors followed by plain integers, as
 * gralloc buffers reach drivers. Only the record is declared here; nothing of the stand-ins
 * creates handles yet, so callers build them themselves (tests) or receive them (the platform).
 */
#ifndef CUTILS_NATIVE_HANDLE_H
#define CUTILS_NATIVE_HANDLE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct native_handle {
    int version; /* sizeof(native_handle_t) */
    int numFds;
    int numInts;
    int data[0]; /* numFds descriptors, then numInts integers */
} native_handle_t;

#ifdef __cplusplus
}
#endif

#endif
