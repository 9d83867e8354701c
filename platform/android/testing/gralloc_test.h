/*
 * Test controls of the gralloc module stand-in; never included by a deliverable. The module is
 * loaded by hw_get_module, so the controls are looked up in the loaded module (GrallocTest()).
 * - GrallocTestAllocBuffer: a buffer of the given bytes and description; its handle (one
 *   descriptor, seven integers) is freed with GrallocTestFreeBuffer.
 * - GrallocTestMaps / GrallocTestLocks: CPU maps (perform 108 minus 109) and locks outstanding;
 *   -1 for an unknown handle. GrallocTestCpu: the buffer's CPU address.
 */
#ifndef GRALLOC_TEST_H
#define GRALLOC_TEST_H

#include <dlfcn.h>
#include <stdint.h>

#include <cutils/native_handle.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif
native_handle_t* GrallocTestAllocBuffer(int width, int height, int usage, uint64_t bytes);
void GrallocTestFreeBuffer(native_handle_t* h);
int GrallocTestMaps(const native_handle_t* h);
int GrallocTestLocks(const native_handle_t* h);
void* GrallocTestCpu(const native_handle_t* h);
#ifdef __cplusplus
}

struct GrallocTestControls {
    decltype(&GrallocTestAllocBuffer) alloc = nullptr;
    decltype(&GrallocTestFreeBuffer) free = nullptr;
    decltype(&GrallocTestMaps) maps = nullptr;
    decltype(&GrallocTestLocks) locks = nullptr;
    decltype(&GrallocTestCpu) cpu = nullptr;
};

/* The controls of the module hw_get_module("gralloc") loads; all null when it cannot be loaded. */
inline GrallocTestControls GrallocTest() {
    GrallocTestControls c;
    const hw_module_t* module = nullptr;
    if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module) != 0 || !module || !module->dso) return c;
    c.alloc = reinterpret_cast<decltype(c.alloc)>(dlsym(module->dso, "GrallocTestAllocBuffer"));
    c.free = reinterpret_cast<decltype(c.free)>(dlsym(module->dso, "GrallocTestFreeBuffer"));
    c.maps = reinterpret_cast<decltype(c.maps)>(dlsym(module->dso, "GrallocTestMaps"));
    c.locks = reinterpret_cast<decltype(c.locks)>(dlsym(module->dso, "GrallocTestLocks"));
    c.cpu = reinterpret_cast<decltype(c.cpu)>(dlsym(module->dso, "GrallocTestCpu"));
    return c;
}
#endif

#endif
