// Stand-in of the graphics-buffer allocator module, loaded by hw_get_module("gralloc") from the
// module directory. It serves what the compute runtime needs of it:
// - perform operation 101, which opens a GPU services connection for the caller;
// - buffers made by the test controls (gralloc_test.h): exportable device memory of the services,
//   mapped into the "General" heap of the module's own services connection; their handles carry
//   one descriptor and the buffer's id, so a duplicated handle names the same buffer;
// - perform operations 103 (the buffer's device memory), 108 and 109 (CPU map and unmap), and the
//   lock and unlock hooks, each counted per buffer so tests see that every map and lock was undone.
// The module's connection exists only while buffers do. Thread-safe: one lock around the registry.
#include <errno.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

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

hw_module_methods_t g_sMethods = {nullptr};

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
    Registry& r = R();
    if (bytes == 0 || !Connect()) return nullptr;
    Buffer b{};
    b.size = bytes;
    if (LMCSRVAllocExportableDevMem(r.connection, bytes, 0, 12, 0xB33, "gralloc buffer", &b.memDesc) != LMCSRV_OK) {
        DisconnectIfIdle();
        return nullptr;
    }
    if (LMCSRVMapToDevice(b.memDesc, reinterpret_cast<LMCSRV_MAPPING_TARGET>(r.heap), &b.devVAddr) != LMCSRV_OK ||
        LMCSRVAcquireCPUMapping(b.memDesc, &b.cpu) != LMCSRV_OK) {
        LMCSRVFreeDeviceMem(b.memDesc);
        DisconnectIfIdle();
        return nullptr;
    }
    native_handle_t* h = native_handle_create(GRALLOC_BUFFER_FDS, GRALLOC_BUFFER_INTS);
    const int fd = h ? memfd_create("gralloc buffer", MFD_CLOEXEC) : -1;
    if (fd < 0) {
        if (h) native_handle_delete(h);
        LMCSRVReleaseCPUMapping(b.memDesc);
        LMCSRVReleaseDeviceMapping(b.memDesc);
        LMCSRVFreeDeviceMem(b.memDesc);
        DisconnectIfIdle();
        return nullptr;
    }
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

__attribute__((visibility("default"))) void GrallocTestFreeBuffer(native_handle_t* h) {
    std::lock_guard<std::mutex> guard(R().lock);
    Buffer* b = Find(h);
    if (!b) return;
    LMCSRVReleaseCPUMapping(b->memDesc);
    LMCSRVReleaseDeviceMapping(b->memDesc);
    LMCSRVFreeDeviceMem(b->memDesc);
    R().buffers.erase(reinterpret_cast<gralloc_buffer_handle_t*>(h)->id);
    native_handle_close(h);
    native_handle_delete(h);
    DisconnectIfIdle();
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
