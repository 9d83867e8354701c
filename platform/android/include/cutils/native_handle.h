/*
 * The Android native handle: a small record of file descriptors followed by plain integers, as
 * gralloc buffers reach drivers, and the three calls that make, close and free one.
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

/* A zeroed handle with room for the counts given; NULL for negative counts or no memory. */
native_handle_t* native_handle_create(int numFds, int numInts);
/* Closes the handle's descriptors; 0, or -EINVAL for a handle of another version. */
int native_handle_close(const native_handle_t* h);
/* Frees a handle made by native_handle_create; 0, or -EINVAL for a handle of another version. */
int native_handle_delete(native_handle_t* h);

#ifdef __cplusplus
}
#endif

#endif
