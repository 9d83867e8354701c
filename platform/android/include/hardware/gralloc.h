/*
 * The graphics-buffer allocator module as the drivers reach it: a hardware module whose record
 * extends hw_module_t with buffer hooks and a variadic perform entry. The drivers call perform
 * with an operation code:
 * - GRALLOC_PERFORM_GET_SERVICES_CONNECTION (LMCSRV_CONNECTION*): hands the caller a GPU services
 *   connection, which the caller then owns and disconnects;
 * - GRALLOC_PERFORM_GET_BUFFER_PARAMS (int 0, int 0, buffer_handle_t, gralloc_buffer_params_t*,
 *   int 0, int* out): fills the record with the buffer's device memory;
 * - GRALLOC_PERFORM_MAP_BUFFER (buffer_handle_t, void** cpu, int 0) and
 *   GRALLOC_PERFORM_UNMAP_BUFFER (buffer_handle_t): map and unmap the buffer for the CPU.
 * A handle names its buffer by its integers, so a duplicate of a handle names the same buffer;
 * its one descriptor is the buffer's dma-buf. The module's open method gives the allocator
 * device (alloc_device_t) for GRALLOC_HARDWARE_GPU0.
 */
#ifndef ANDROID_HARDWARE_GRALLOC_H
#define ANDROID_HARDWARE_GRALLOC_H

#include <stddef.h>
#include <stdint.h>

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#include "svcbridge.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GRALLOC_HARDWARE_MODULE_ID "gralloc"
/* The id open takes for the allocator device. */
#define GRALLOC_HARDWARE_GPU0 "gpu0"
/* Widths and heights the allocator makes buffers of: 1 to this. */
#define GRALLOC_MAX_DIMENSION 16384

/* Pixel formats of alloc. */
#define HAL_PIXEL_FORMAT_RGBA_8888 1
#define HAL_PIXEL_FORMAT_RGBX_8888 2
#define HAL_PIXEL_FORMAT_RGB_888 3
#define HAL_PIXEL_FORMAT_RGB_565 4
#define HAL_PIXEL_FORMAT_BGRA_8888 5

typedef const native_handle_t* buffer_handle_t;

/* perform operations the drivers use */
#define GRALLOC_PERFORM_GET_SERVICES_CONNECTION 101
#define GRALLOC_PERFORM_GET_BUFFER_PARAMS 103
#define GRALLOC_PERFORM_MAP_BUFFER 108
#define GRALLOC_PERFORM_UNMAP_BUFFER 109

/* The buffer's device memory as GRALLOC_PERFORM_GET_BUFFER_PARAMS reports it. The other words are
 * the allocator's own. On the 32-bit device the named fields sit at bytes 64, 88 and 100. */
typedef struct gralloc_buffer_params_t {
    uint32_t reserved0[16];
    uint64_t devVAddr;          /* device address of the buffer */
    uint32_t reserved72[4];
    LMCSRV_MEMDESC memDesc;     /* the services memory descriptor */
    uint32_t reserved92[2];
    uint64_t size;              /* bytes */
    uint32_t reserved108[4];
} gralloc_buffer_params_t;

/* A buffer handle of this allocator: one descriptor, then seven integers. The words at bytes 32,
 * 36 and 40 (usage, width, height) are the ones drivers pass to the lock hook. */
typedef struct gralloc_buffer_handle_t {
    native_handle_t base;
    int fd;
    int magic;                  /* GRALLOC_BUFFER_MAGIC */
    int id;                     /* names the buffer */
    int reserved[2];
    int usage;
    int width;
    int height;
} gralloc_buffer_handle_t;
#define GRALLOC_BUFFER_MAGIC 0x47524C43
#define GRALLOC_BUFFER_FDS 1
#define GRALLOC_BUFFER_INTS 7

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

/* The allocator device that open(GRALLOC_HARDWARE_GPU0) returns; closed through common.close.
 * alloc makes a buffer of w x h pixels of a format (0, the handle and the row stride in pixels;
 * -EINVAL for a format or size it does not make, -ENOMEM when the buffer cannot be made); free
 * releases a buffer alloc made, its handle and descriptor included. */
typedef struct alloc_device_t {
    struct hw_device_t common;
    int (*alloc)(struct alloc_device_t* dev, int w, int h, int format, int usage, buffer_handle_t* handle,
                 int* stride);
    int (*free)(struct alloc_device_t* dev, buffer_handle_t handle);
    void (*dump)(struct alloc_device_t* dev, char* buffer, int length);
    void* reserved_proc[7];
} alloc_device_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(offsetof(gralloc_buffer_handle_t, usage) == 32, "usage word at byte 32");
static_assert(offsetof(gralloc_buffer_handle_t, width) == 36, "width word at byte 36");
static_assert(offsetof(gralloc_buffer_handle_t, height) == 40, "height word at byte 40");
#if defined(__i386__)
static_assert(offsetof(gralloc_buffer_params_t, devVAddr) == 64, "gralloc parameter layout");
static_assert(offsetof(gralloc_buffer_params_t, memDesc) == 88, "gralloc parameter layout");
static_assert(offsetof(gralloc_buffer_params_t, size) == 100, "gralloc parameter layout");
#endif
#endif

#endif
