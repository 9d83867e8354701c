/*
 * The graphics-buffer allocator module as the drivers reach it: a hardware module whose record
 * extends hw_module_t with buffer hooks and a variadic perform entry. The drivers call perform
 * with an operation code; GRALLOC_PERFORM_GET_SERVICES_CONNECTION hands the caller a GPU services
 * connection through a LMCSRV_CONNECTION pointer, which the caller then owns and disconnects.
 */
#ifndef ANDROID_HARDWARE_GRALLOC_H
#define ANDROID_HARDWARE_GRALLOC_H

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GRALLOC_HARDWARE_MODULE_ID "gralloc"

typedef const native_handle_t* buffer_handle_t;

/* perform operations the drivers use */
#define GRALLOC_PERFORM_GET_SERVICES_CONNECTION 101

typedef struct gralloc_module_t {
    struct hw_module_t common;
    int (*registerBuffer)(const struct gralloc_module_t* module, buffer_handle_t handle);
    int (*unregisterBuffer)(const struct gralloc_module_t* module, buffer_handle_t handle);
    int (*lock)(const struct gralloc_module_t* module, buffer_handle_t handle, int usage, int l,
                int t, int w, int h, void** vaddr);
    int (*unlock)(const struct gralloc_module_t* module, buffer_handle_t handle);
    /* 0 on success, a negative errno otherwise (-EINVAL for an unknown operation). */
    int (*perform)(const struct gralloc_module_t* module, int operation, ...);
    void* reserved_proc[7];
} gralloc_module_t;

#ifdef __cplusplus
}
#endif

#endif
