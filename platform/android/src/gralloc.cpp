// Stand-in of the graphics-buffer allocator module, loaded by hw_get_module("gralloc") from the
// module directory. It serves what the drivers and their clients need of it:
// - the allocator: open("gpu0") gives an alloc device whose alloc and free make and release
//   buffers of a width, height and pixel format, as a window system or an application would;
//   the test controls (gralloc_test.h) make buffers of a byte size the same way;
// - every buffer is a dma-buf: a memory file of the buffer's size, sealed against growing and
//   shrinking, whose descriptor is the handle's one descriptor (the handle's integers name the
//   buffer, so a duplicated handle names the same buffer). The module imports it into its own
//   services connection, maps it into the "General" heap and for the CPU: every importer of the
//   descriptor (the Vulkan driver's native-buffer images) shares its pages;
// - perform operation 101, which opens a GPU services connection for the caller;
// - perform operations 103 (the buffer's device memory), 108 and 109 (CPU map and unmap), and the
//   lock and unlock hooks, each counted per buffer so tests see that every map and lock was undone.
// The module's connection exists only while buffers do. Thread-safe: one lock around the registry.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>

#include <hardware/gralloc.h>

#include "gralloc_test.h"
#include "svcbridge.h"

namespace {

struct Buffer {
    LMCSRV_MEMDESC memDesc;
    uint64_t devVAddr;
    uint64_t size;
    void* cpu;
    int maps;
    int locks;
};

struct Registry {
    std::mutex lock;
    std::map<int, Buffer> buffers;
    int nextId = 1;
    LMCSRV_CONNECTION connection = nullptr;
    LMCSRV_DEVMEM_CONTEXT devMemContext = nullptr;
    LMCSRV_HEAP heap = nullptr;
};

Registry& R() {
    static Registry* r = new Registry;
    return *r;
}

// The buffer a handle names; null for a foreign or stale handle. Lock held.
Buffer* Find(buffer_handle_t h) {
    if (!h || h->numFds != GRALLOC_BUFFER_FDS || h->numInts != GRALLOC_BUFFER_INTS) return nullptr;
    const auto* gh = reinterpret_cast<const gralloc_buffer_handle_t*>(h);
    if (gh->magic != GRALLOC_BUFFER_MAGIC) return nullptr;
    auto it = R().buffers.find(gh->id);
    return it == R().buffers.end() ? nullptr : &it->second;
}

// Lock held. The module's own services connection, made for the first buffer.
bool Connect() {
    Registry& r = R();
    if (r.connection) return true;
    if (LMCSRVConnect(&r.connection) != LMCSRV_OK) return false;
    if (LMCSRVCreateDeviceMemContext(r.connection, &r.devMemContext) == LMCSRV_OK &&
        LMCSRVFindHeapByName(r.devMemContext, "General", &r.heap) == LMCSRV_OK) {
        return true;
    }
    if (r.devMemContext) LMCSRVDestroyDeviceMemContext(r.devMemContext);
    LMCSRVDisconnect(r.connection);
    r.connection = nullptr;
    r.devMemContext = nullptr;
    r.heap = nullptr;
    return false;
}

// Lock held. Closes the connection once the last buffer is gone.
void DisconnectIfIdle() {
    Registry& r = R();
    if (!r.buffers.empty() || !r.connection) return;
    LMCSRVDestroyDeviceMemContext(r.devMemContext);
    LMCSRVDisconnect(r.connection);
    r.connection = nullptr;
    r.devMemContext = nullptr;
    r.heap = nullptr;
}

int Lock(const gralloc_module_t*, buffer_handle_t h, int, int, int, int, int, void** vaddr) {
    std::lock_guard<std::mutex> guard(R().lock);
    Buffer* b = Find(h);
    if (!b || !vaddr) return -EINVAL;
    ++b->locks;
    *vaddr = b->cpu;
    return 0;
}

int Unlock(const gralloc_module_t*, buffer_handle_t h) {
    std::lock_guard<std::mutex> guard(R().lock);
    Buffer* b = Find(h);
    if (!b || b->locks == 0) return -EINVAL;
    --b->locks;
    return 0;
}

int NoRegister(const gralloc_module_t*, buffer_handle_t) { return -ENOSYS; }

int Perform(const gralloc_module_t*, int iOperation, ...) {
    va_list ap;
    va_start(ap, iOperation);
    int result = -EINVAL;
    switch (iOperation) {
    case GRALLOC_PERFORM_GET_SERVICES_CONNECTION: {
        auto* phConnection = va_arg(ap, LMCSRV_CONNECTION*);
        if (phConnection) result = LMCSRVConnect(phConnection) == LMCSRV_OK ? 0 : -ENODEV;
        break;
    }
    case GRALLOC_PERFORM_GET_BUFFER_PARAMS: {
        va_arg(ap, int);
        va_arg(ap, int);
        auto h = va_arg(ap, buffer_handle_t);
        auto* params = va_arg(ap, gralloc_buffer_params_t*);
        va_arg(ap, int);
        int* out = va_arg(ap, int*);
        std::lock_guard<std::mutex> guard(R().lock);
        const Buffer* b = Find(h);
        if (b && params) {
            *params = gralloc_buffer_params_t{};
            params->devVAddr = b->devVAddr;
            params->memDesc = b->memDesc;
            params->size = b->size;
            if (out) *out = 0;
            result = 0;
        }
        break;
    }
    case GRALLOC_PERFORM_MAP_BUFFER: {
        auto h = va_arg(ap, buffer_handle_t);
        void** cpu = va_arg(ap, void**);
        std::lock_guard<std::mutex> guard(R().lock);
        Buffer* b = Find(h);
        if (b && cpu) {
            ++b->maps;
            *cpu = b->cpu;
            result = 0;
        }
        break;
    }
    case GRALLOC_PERFORM_UNMAP_BUFFER: {
        auto h = va_arg(ap, buffer_handle_t);
        std::lock_guard<std::mutex> guard(R().lock);
        Buffer* b = Find(h);
        if (b && b->maps > 0) {
            --b->maps;
            result = 0;
        }
        break;
    }
    default:
        break;
    }
    va_end(ap);
    return result;
}

// Lock held. A buffer of the given bytes: the dma-buf, its import, device mapping and CPU mapping,
// and its handle. Null when any step fails (nothing is left behind).
native_handle_t* NewBuffer(int width, int height, int usage, uint64_t bytes) {
    Registry& r = R();
    if (bytes == 0 || !Connect()) return nullptr;
    native_handle_t* h = native_handle_create(GRALLOC_BUFFER_FDS, GRALLOC_BUFFER_INTS);
    const int fd = h ? memfd_create("gralloc buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING) : -1;
    Buffer b{};
    uint64_t imported = 0;
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
              fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0 &&
              LMCSRVDmaBufImportDevMem(r.connection, fd, 0, &b.memDesc, &imported, "gralloc buffer") == LMCSRV_OK;
    if (ok && (LMCSRVMapToDevice(b.memDesc, reinterpret_cast<LMCSRV_MAPPING_TARGET>(r.heap), &b.devVAddr) != LMCSRV_OK ||
               LMCSRVAcquireCPUMapping(b.memDesc, &b.cpu) != LMCSRV_OK)) {
        LMCSRVFreeDeviceMem(b.memDesc);  // drops the device mapping too
        ok = false;
    }
    if (!ok) {
        if (fd >= 0) close(fd);
        if (h) native_handle_delete(h);
        DisconnectIfIdle();
        return nullptr;
    }
    b.size = imported;
    auto* gh = reinterpret_cast<gralloc_buffer_handle_t*>(h);
    gh->fd = fd;
    gh->magic = GRALLOC_BUFFER_MAGIC;
    gh->id = r.nextId++;
    gh->usage = usage;
    gh->width = width;
    gh->height = height;
    r.buffers[gh->id] = b;
    return h;
}

// Lock held. Releases a buffer and its handle (descriptor included); -EINVAL for a handle this
// module did not make or already freed.
int FreeBuffer(buffer_handle_t handle) {
    Buffer* b = Find(handle);
    if (!b) return -EINVAL;
    LMCSRVReleaseCPUMapping(b->memDesc);
    LMCSRVReleaseDeviceMapping(b->memDesc);
    LMCSRVFreeDeviceMem(b->memDesc);
    R().buffers.erase(reinterpret_cast<const gralloc_buffer_handle_t*>(handle)->id);
    auto* h = const_cast<native_handle_t*>(handle);
    native_handle_close(h);
    native_handle_delete(h);
    DisconnectIfIdle();
    return 0;
}

// Bytes per pixel of the pixel formats the allocator makes; 0 for any other.
int BytesPerPixel(int format) {
    switch (format) {
    case HAL_PIXEL_FORMAT_RGBA_8888:
    case HAL_PIXEL_FORMAT_RGBX_8888:
    case HAL_PIXEL_FORMAT_BGRA_8888:
        return 4;
    case HAL_PIXEL_FORMAT_RGB_888:
        return 3;
    case HAL_PIXEL_FORMAT_RGB_565:
        return 2;
    default:
        return 0;
    }
}

int DeviceAlloc(alloc_device_t*, int w, int h, int format, int usage, buffer_handle_t* handle, int* stride) {
    const int bpp = BytesPerPixel(format);
    if (!handle || !stride || bpp == 0 || w <= 0 || h <= 0 || w > GRALLOC_MAX_DIMENSION || h > GRALLOC_MAX_DIMENSION) {
        return -EINVAL;
    }
    // Rows of an even number of pixels, as the GPU lays out linear images.
    const int rowPixels = (w + 1) & ~1;
    std::lock_guard<std::mutex> guard(R().lock);
    native_handle_t* made = NewBuffer(w, h, usage, static_cast<uint64_t>(rowPixels) * h * bpp);
    if (!made) return -ENOMEM;
    *handle = made;
    *stride = rowPixels;
    return 0;
}

int DeviceFree(alloc_device_t*, buffer_handle_t handle) {
    std::lock_guard<std::mutex> guard(R().lock);
    return FreeBuffer(handle);
}

int CloseDevice(hw_device_t* device) {
    delete reinterpret_cast<alloc_device_t*>(device);
    return 0;
}

int Open(const hw_module_t* module, const char* id, hw_device_t** device) {
    if (!id || !device || strcmp(id, GRALLOC_HARDWARE_GPU0) != 0) return -EINVAL;
    auto* dev = new (std::nothrow) alloc_device_t{};
    if (!dev) return -ENOMEM;
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = CloseDevice;
    dev->alloc = DeviceAlloc;
    dev->free = DeviceFree;
    *device = &dev->common;
    return 0;
}

hw_module_methods_t g_sMethods = {Open};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) gralloc_module_t HMI = {
    {HARDWARE_MODULE_TAG, HARDWARE_MODULE_API_VERSION(0, 3), HARDWARE_MODULE_API_VERSION(1, 0),
     GRALLOC_HARDWARE_MODULE_ID, "Graphics buffer allocator stand-in", "platform", &g_sMethods,
     nullptr, {0}},
    NoRegister,
    NoRegister,
    Lock,
    Unlock,
    Perform,
    {nullptr},
};

__attribute__((visibility("default"))) native_handle_t* GrallocTestAllocBuffer(int width, int height, int usage,
                                                                             uint64_t bytes) {
    std::lock_guard<std::mutex> guard(R().lock);
    return NewBuffer(width, height, usage, bytes);
}

__attribute__((visibility("default"))) void GrallocTestFreeBuffer(native_handle_t* h) {
    std::lock_guard<std::mutex> guard(R().lock);
    FreeBuffer(h);
}

__attribute__((visibility("default"))) int GrallocTestMaps(const native_handle_t* h) {
    std::lock_guard<std::mutex> guard(R().lock);
    const Buffer* b = Find(h);
    return b ? b->maps : -1;
}

__attribute__((visibility("default"))) int GrallocTestLocks(const native_handle_t* h) {
    std::lock_guard<std::mutex> guard(R().lock);
    const Buffer* b = Find(h);
    return b ? b->locks : -1;
}

__attribute__((visibility("default"))) void* GrallocTestCpu(const native_handle_t* h) {
    std::lock_guard<std::mutex> guard(R().lock);
    const Buffer* b = Find(h);
    return b ? b->cpu : nullptr;
}
}
