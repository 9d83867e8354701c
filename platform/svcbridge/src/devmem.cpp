// Device memory of the services stand-in: device-memory contexts and their heaps (found by name,
// each with its own non-zero base in a 40-bit device address space), physical allocations backed
// by host memory, virtual ranges with page tables (one physical page may show at several virtual
// pages), memory descriptors, and sub-allocation from a heap. Fresh memory is poisoned so that
// reads of memory nobody wrote show. Tests read page tables and turn device addresses into host
// pointers through svcbridge_test.h.
//
// Imports of shared buffers (LMCSRVDmaBufImportDevMem) take a dma-buf descriptor: in this
// stand-in a memory file whose size is sealed (F_SEAL_GROW and F_SEAL_SHRINK), as the gralloc
// stand-in makes its buffers. The import maps the file's pages shared, so the device side and
// every other mapping of the buffer see the same bytes.
//
// Pages are 4096 bytes. Address space is handed out upwards and never reused, so a stale device
// address never finds a later allocation. Host backing is reference counted: a physical
// allocation released while virtual ranges or descriptors still show it stays readable until
// the last of them goes, as the pages of a real allocation would.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <sanitizer/asan_interface.h>

#include "svcbridge_internal.h"

namespace {

constexpr uint32_t kLog2PageSize = 12;
constexpr uint64_t kPageSize = 1ull << kLog2PageSize;
constexpr uint64_t kMaxAllocation = 1ull << 32;  // bytes of host backing one allocation may ask

constexpr uint32_t kContextTag = 0x44435458u;   // 'DCTX'
constexpr uint32_t kHeapTag = 0x48454150u;      // 'HEAP'
constexpr uint32_t kPhysTag = 0x50485953u;      // 'PHYS'
constexpr uint32_t kRangeTag = 0x56524E47u;     // 'VRNG'
constexpr uint32_t kMemDescTag = 0x4D444553u;   // 'MDES'
constexpr uint32_t kSubAllocTag = 0x53554241u;  // 'SUBA'

struct HeapSpace {
    const char* name;
    uint64_t base;
    uint64_t size;
    uint64_t next;  // next free address, upwards
};

// Every context sees the same heaps at the same addresses; virtual ranges come from "General".
HeapSpace g_heaps[] = {
    {"General", 0x1000000000ull, 0x1000000000ull, 0},
    {"PDS Code and Data", 0x2000000000ull, 0x100000000ull, 0},
    {"VSC Code", 0x3000000000ull, 0x100000000ull, 0},
    {"VisTest", 0x4000000000ull, 0x100000000ull, 0},
};
constexpr size_t kGeneralHeap = 0;

// Host pages shared by a physical allocation and whatever shows them.
struct Backing {
    uint8_t* host;
    uint32_t pages;
    uint32_t refs;
};

struct SubAlloc;

struct PageEntry {
    Backing* backing;   // null: not mapped
    LMCSRV_PHYS_ALLOC physical;
    uint32_t physPage;
};

}  // namespace

struct LMCSRV_DEVMEM_CONTEXT_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION connection;  // owns the memory mapped through this context
    LMCSRV_HEAP_TAG* heaps[sizeof(g_heaps) / sizeof(g_heaps[0])];
};

struct LMCSRV_HEAP_TAG {
    uint32_t ui32Tag;
    size_t index;
    LMCSRV_CONNECTION connection;  // the context's
};

struct LMCSRV_PHYS_ALLOC_TAG {
    uint32_t ui32Tag;
    Backing* backing;
    uint32_t cpuMaps;
};

struct LMCSRV_VIRT_RANGE_TAG {
    uint32_t ui32Tag;
    uint64_t base;
    std::vector<PageEntry> pages;
    LMCSRV_CONNECTION owner;  // the connection of the context it was reserved in
};

struct LMCSRV_MEMDESC_TAG {
    uint32_t ui32Tag;
    Backing* backing;           // the physical pages described (null for a sub-allocation's)
    LMCSRV_VIRT_RANGE range;    // where they show
    SubAlloc* subAlloc;         // the sub-allocation this describes, or null
};

namespace {

struct SubAlloc {
    LMCSRV_DEVMEM_ALLOC sPublic;  // first: the handle callers hold points here
    uint32_t ui32Tag;
    uint8_t* host;
    uint64_t hostBytes;  // what NewHost made host for
    uint32_t cpuMaps;
    LMCSRV_MEMDESC_TAG memDesc;
    // Whole allocations (LMCSRVSubAllocDeviceMem, LMCSRVAllocExportableDevMem) get their device
    // address only when mapped; heap is the heap they must map into, or -1 when exportable.
    bool whole;
    bool imported;  // host is a shared mapping of an imported dma-buf, unmapped at the free
    bool mapped;
    int heap;
    uint64_t align;
    // Sparse allocations (LMCSRVAllocSparseDeviceMemMIW2): one flag per page of the reserved
    // range; only committed pages can be reached from the device side. Empty otherwise.
    std::vector<bool> committed;
    // The connection whose heap or context it is mapped in (null while a whole allocation is not
    // mapped): the only one whose kicks may name it.
    LMCSRV_CONNECTION owner;
};

// Lock held. Whether every page of [offset, offset + bytes) of a sub-allocation is committed.
bool Committed(const SubAlloc* s, uint64_t offset, uint64_t bytes) {
    if (s->committed.empty() || bytes == 0) return true;
    for (uint64_t page = offset >> kLog2PageSize; page <= (offset + bytes - 1) >> kLog2PageSize; ++page) {
        if (page >= s->committed.size() || !s->committed[page]) return false;
    }
    return true;
}

// Tree nodes of the model, kept for reuse once freed: handles come and go with every buffer and
// pipeline, and each would otherwise cost its tree a trip to the C heap. Nodes of each size are
// kept on their own list; a size the lists have no room for goes to the C heap. Lock held.
class NodeCache {
public:
    void* Take(size_t bytes) {
        if (List* l = ListFor(bytes)) {
            if (Free* f = l->head) {
                l->head = f->next;
                return f;
            }
        }
        return ::operator new(bytes);
    }
    void Give(void* p, size_t bytes) {
        List* l = ListFor(bytes);
        if (!l) return ::operator delete(p);
        l->head = new (p) Free{l->head};
    }

private:
    struct Free {
        Free* next;
    };
    struct List {
        size_t bytes = 0;
        Free* head = nullptr;
    };
    List* ListFor(size_t bytes) {
        if (bytes < sizeof(Free)) return nullptr;
        for (List& l : lists_) {
            if (l.bytes == 0) l.bytes = bytes;
            if (l.bytes == bytes) return &l;
        }
        return nullptr;
    }
    List lists_[4];
};

template <typename T>
struct CachedNodes {
    using value_type = T;
    NodeCache* cache;
    explicit CachedNodes(NodeCache* c) : cache(c) {}
    template <typename U>
    CachedNodes(const CachedNodes<U>& other) : cache(other.cache) {}
    T* allocate(size_t n) {
        return static_cast<T*>(n == 1 ? cache->Take(sizeof(T)) : ::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n == 1) return cache->Give(p, sizeof(T));
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const CachedNodes<U>& other) const { return cache == other.cache; }
    template <typename U>
    bool operator!=(const CachedNodes<U>& other) const { return cache != other.cache; }
};

template <typename Key, typename T>
using CachedMap = std::map<Key, T, std::less<Key>, CachedNodes<std::pair<const Key, T>>>;
template <typename Key>
using CachedSet = std::set<Key, std::less<Key>, CachedNodes<Key>>;

// Host blocks of freed allocations, kept for the next allocation of the same size: pipelines and
// buffers come and go with the same few sizes, and each block would otherwise be a trip through
// the C heap's aligned allocation. Only blocks up to kKeptHostBytes are kept, at most kKeptHosts
// of them; once they are full, a new one replaces a kept one, each in turn. NewHost poisons a
// kept block again when it hands it out, as it does a fresh one; under AddressSanitizer a kept
// block cannot be touched.
class HostCache {
public:
    static constexpr uint64_t kKeptHostBytes = 64 * 1024;
    static constexpr size_t kKeptHosts = 16;

    // A kept block of exactly bytes at an address aligned to align, or null.
    uint8_t* Take(uint64_t bytes, uint64_t align) {
        for (size_t i = 0; i < count_; ++i) {
            if (kept_[i].bytes != bytes || (reinterpret_cast<uintptr_t>(kept_[i].host) & (align - 1)) != 0) continue;
            uint8_t* host = kept_[i].host;
            kept_[i] = kept_[--count_];
            if (oldest_ > count_) oldest_ = 0;
            ASAN_UNPOISON_MEMORY_REGION(host, static_cast<size_t>(bytes));
            return host;
        }
        return nullptr;
    }
    void Give(uint8_t* host, uint64_t bytes) {
        if (!host) return;
        if (bytes > kKeptHostBytes) return std::free(host);
        ASAN_POISON_MEMORY_REGION(host, static_cast<size_t>(bytes));
        if (count_ < kKeptHosts) {
            kept_[count_++] = Kept{host, bytes};
            return;
        }
        ASAN_UNPOISON_MEMORY_REGION(kept_[oldest_].host, static_cast<size_t>(kept_[oldest_].bytes));
        std::free(kept_[oldest_].host);
        kept_[oldest_] = Kept{host, bytes};
        oldest_ = (oldest_ + 1) % kKeptHosts;
    }

private:
    struct Kept {
        uint8_t* host;
        uint64_t bytes;
    };
    Kept kept_[kKeptHosts] = {};
    size_t count_ = 0;
    size_t oldest_ = 0;  // the entry a full cache replaces next
};

struct Model {
    std::mutex lock;
    NodeCache nodes;
    HostCache hosts;
    CachedSet<const void*> live{CachedNodes<const void*>(&nodes)};  // every handle given out and not yet freed
    CachedMap<uint64_t, LMCSRV_VIRT_RANGE_TAG*> ranges{CachedNodes<int>(&nodes)};  // by base address
    CachedMap<uint64_t, SubAlloc*> subAllocs{CachedNodes<int>(&nodes)};            // by device address
};

Model& M() {
    static Model* model = new Model;
    return *model;
}

// Heaps a test hid from the lookup by name, one bit per heap.
std::atomic<uint32_t> g_hiddenHeaps{0};
bool HeapHidden(size_t index) { return (g_hiddenHeaps.load() >> index) & 1u; }
// Handles are looked up before they are read, so a stale or foreign one is refused without being
// dereferenced. All with the model's lock held.
bool Live(const void* h) { return h && M().live.count(h) != 0; }
bool ValidContext(LMCSRV_DEVMEM_CONTEXT h) { return Live(h) && h->ui32Tag == kContextTag; }
bool ValidHeap(LMCSRV_HEAP h) { return Live(h) && h->ui32Tag == kHeapTag; }
bool ValidPhys(LMCSRV_PHYS_ALLOC h) { return Live(h) && h->ui32Tag == kPhysTag; }
bool ValidRange(LMCSRV_VIRT_RANGE h) { return Live(h) && h->ui32Tag == kRangeTag; }
bool ValidMemDesc(LMCSRV_MEMDESC h) {
    return Live(h) && h->ui32Tag == kMemDescTag && !h->subAlloc;
}
SubAlloc* AsSubAlloc(LMCSRV_DEVMEM_ALLOC* h) {
    if (!Live(h)) return nullptr;
    auto* s = reinterpret_cast<SubAlloc*>(h);
    return s->ui32Tag == kSubAllocTag ? s : nullptr;
}
void Adopt(const void* h) { M().live.insert(h); }
void Forget(const void* h) { M().live.erase(h); }

uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Every entry point starts here: it holds the model's lock for the whole call, records the call
// and answers a test's injected failure.
struct CallScope : svc::CallRecord {
    std::lock_guard<std::mutex> guard;
    explicit CallScope(const char* name, std::initializer_list<uint64_t> args = {},
                       std::initializer_list<const char*> texts = {})
        : svc::CallRecord(name, args, texts), guard(M().lock) {}
};

// Host backing, poisoned. An allocation of a page or more gets whole pages (page tables and sparse
// commits work in pages); a smaller one shares pages of the C heap at its own alignment, as the
// sub-allocations of a heap share its pages, so that many small allocations (a context's event
// blocks) lie together instead of one page each. A block of the same size freed before is taken
// first. Lock held.
uint8_t* NewHost(uint64_t bytes, uint64_t align = kPageSize) {
    const uint64_t hostAlign =
        bytes >= kPageSize ? kPageSize : std::min(std::max<uint64_t>(align, alignof(std::max_align_t)), kPageSize);
    void* p = M().hosts.Take(bytes, hostAlign);
    if (!p && posix_memalign(&p, static_cast<size_t>(hostAlign), static_cast<size_t>(bytes)) != 0) return nullptr;
    std::memset(p, SVC_TEST_POISON_BYTE, static_cast<size_t>(bytes));
    return static_cast<uint8_t*>(p);
}

// Lock held. Gives back a block NewHost made for bytes.
void FreeHost(uint8_t* host, uint64_t bytes) { M().hosts.Give(host, bytes); }

// Lock held. A sub-allocation's record, from the model's node lists; DeleteSubAlloc gives it back.
SubAlloc* NewSubAlloc() { return new (M().nodes.Take(sizeof(SubAlloc))) SubAlloc{}; }
void DeleteSubAlloc(SubAlloc* s) {
    s->~SubAlloc();
    M().nodes.Give(s, sizeof(SubAlloc));
}

void Release(Backing* b) {
    if (b && --b->refs == 0) {
        FreeHost(b->host, static_cast<uint64_t>(b->pages) << kLog2PageSize);
        delete b;
    }
}

// Lock held. Reserves bytes at an address aligned to align (a power of two) in a heap's space.
bool Reserve(HeapSpace& heap, uint64_t bytes, uint64_t align, uint64_t* addr) {
    uint64_t next = heap.next ? heap.next : heap.base;
    uint64_t start = (next + align - 1) & ~(align - 1);
    if (start < next || start + bytes < start || start + bytes > heap.base + heap.size) return false;
    heap.next = start + bytes;
    *addr = start;
    return true;
}

void Unmap(PageEntry& e) {
    Release(e.backing);
    e = PageEntry{nullptr, nullptr, 0};
}

}  // namespace

// ---- Contexts and heaps -------------------------------------------------------------------

extern "C" LMCSRV_ERROR LMCSRVCreateDeviceMemContext(LMCSRV_CONNECTION hConnection,
                                                     LMCSRV_DEVMEM_CONTEXT* phContext) {
    CallScope c("LMCSRVCreateDeviceMemContext", {H(hConnection)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !phContext) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    auto* ctx = new (std::nothrow) LMCSRV_DEVMEM_CONTEXT_TAG{};
    if (!ctx) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    ctx->ui32Tag = kContextTag;
    ctx->connection = hConnection;
    for (size_t i = 0; i < sizeof(g_heaps) / sizeof(g_heaps[0]); ++i) {
        ctx->heaps[i] = new LMCSRV_HEAP_TAG{kHeapTag, i, hConnection};
        Adopt(ctx->heaps[i]);
    }
    Adopt(ctx);
    *phContext = ctx;
    svc::HandleCreated("devmem_context");
    c.Arg(H(ctx));
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDestroyDeviceMemContext(LMCSRV_DEVMEM_CONTEXT hContext) {
    CallScope c("LMCSRVDestroyDeviceMemContext", {H(hContext)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidContext(hContext)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    for (LMCSRV_HEAP_TAG* heap : hContext->heaps) {
        Forget(heap);
        delete heap;
    }
    Forget(hContext);
    delete hContext;
    svc::HandleDestroyed("devmem_context");
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVFindHeapByName(LMCSRV_DEVMEM_CONTEXT hContext, const char* pszName,
                                             LMCSRV_HEAP* phHeap) {
    CallScope c("LMCSRVFindHeapByName", {H(hContext)}, {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidContext(hContext) || !pszName || !phHeap) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    for (size_t i = 0; i < sizeof(g_heaps) / sizeof(g_heaps[0]); ++i) {
        if (std::strcmp(g_heaps[i].name, pszName) == 0 && !HeapHidden(i)) {
            *phHeap = hContext->heaps[i];
            c.Arg(H(*phHeap));
            return c.Done(LMCSRV_OK);
        }
    }
    return c.Done(LMCSRV_ERROR_NOT_FOUND);
}

extern "C" LMCSRV_ERROR LMCSRVDevmemGetHeapBaseDevVAddr(LMCSRV_HEAP hHeap, uint64_t* psBase) {
    CallScope c("LMCSRVDevmemGetHeapBaseDevVAddr", {H(hHeap)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidHeap(hHeap) || !psBase) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    *psBase = g_heaps[hHeap->index].base;
    return c.Done(LMCSRV_OK);
}

extern "C" uint32_t LMCSRVGetHeapLog2PageSize(LMCSRV_HEAP hHeap) {
    CallScope c("LMCSRVGetHeapLog2PageSize", {H(hHeap)});
    c.Done(LMCSRV_OK);
    return ValidHeap(hHeap) ? kLog2PageSize : 0;
}

// ---- Physical allocations ------------------------------------------------------------------

extern "C" LMCSRV_ERROR LMCSRVDevMemXAllocPhysical(LMCSRV_DEVMEM_CONTEXT hContext,
                                                   uint32_t ui32Log2PageSize,
                                                   uint32_t ui32PageCount, uint32_t ui32Flags,
                                                   const char* pszName,
                                                   LMCSRV_PHYS_ALLOC* phPhysical) {
    CallScope c("LMCSRVDevMemXAllocPhysical",
                {H(hContext), ui32Log2PageSize, ui32PageCount, ui32Flags}, {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidContext(hContext) || !phPhysical || ui32PageCount == 0) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (ui32Log2PageSize != kLog2PageSize) return c.Done(LMCSRV_ERROR_NOT_SUPPORTED);
    if (c.Injected(&err)) return c.Done(err);
    uint64_t bytes = static_cast<uint64_t>(ui32PageCount) << kLog2PageSize;
    if (bytes > kMaxAllocation) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    uint8_t* host = NewHost(bytes);
    if (!host) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    auto* phys = new LMCSRV_PHYS_ALLOC_TAG{kPhysTag, new Backing{host, ui32PageCount, 1}, 0};
    Adopt(phys);
    *phPhysical = phys;
    svc::HandleCreated("phys_alloc");
    c.Arg(H(phys));
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXReleasePhysical(LMCSRV_PHYS_ALLOC hPhysical) {
    CallScope c("LMCSRVDevMemXReleasePhysical", {H(hPhysical)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidPhys(hPhysical)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    for (uint32_t i = 0; i < hPhysical->cpuMaps; ++i) svc::HandleDestroyed("cpu_mapping");
    Release(hPhysical->backing);
    Forget(hPhysical);
    delete hPhysical;
    svc::HandleDestroyed("phys_alloc");
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXMapPhysicalToCPU(LMCSRV_PHYS_ALLOC hPhysical, void** ppvCpu) {
    CallScope c("LMCSRVDevMemXMapPhysicalToCPU", {H(hPhysical)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidPhys(hPhysical) || !ppvCpu) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    ++hPhysical->cpuMaps;
    svc::HandleCreated("cpu_mapping");
    *ppvCpu = hPhysical->backing->host;
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXUnmapPhysicalToCPU(LMCSRV_PHYS_ALLOC hPhysical) {
    CallScope c("LMCSRVDevMemXUnmapPhysicalToCPU", {H(hPhysical)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidPhys(hPhysical) || hPhysical->cpuMaps == 0) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    --hPhysical->cpuMaps;
    svc::HandleDestroyed("cpu_mapping");
    return c.Done(LMCSRV_OK);
}

// ---- Virtual ranges --------------------------------------------------------------------------

extern "C" LMCSRV_ERROR LMCSRVDevMemXAllocVirtualRange(LMCSRV_DEVMEM_CONTEXT hContext,
                                                       uint32_t ui32PageCount, uint32_t ui32Flags,
                                                       const char* pszName,
                                                       LMCSRV_VIRT_RANGE* phRange,
                                                       uint64_t* psDevVAddr) {
    CallScope c("LMCSRVDevMemXAllocVirtualRange", {H(hContext), ui32PageCount, ui32Flags},
                {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidContext(hContext) || !phRange || !psDevVAddr || ui32PageCount == 0) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    uint64_t base = 0;
    if (!Reserve(g_heaps[kGeneralHeap], static_cast<uint64_t>(ui32PageCount) << kLog2PageSize,
                 kPageSize, &base)) {
        return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    }
    auto* range = new LMCSRV_VIRT_RANGE_TAG{kRangeTag, base, {}, hContext->connection};
    range->pages.assign(ui32PageCount, PageEntry{nullptr, nullptr, 0});
    M().ranges[base] = range;
    Adopt(range);
    *phRange = range;
    *psDevVAddr = base;
    svc::HandleCreated("virt_range");
    c.Arg(H(range));
    c.Arg(base);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXFreeVirtualRange(LMCSRV_VIRT_RANGE hRange) {
    CallScope c("LMCSRVDevMemXFreeVirtualRange", {H(hRange)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidRange(hRange)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    for (PageEntry& e : hRange->pages) Unmap(e);
    M().ranges.erase(hRange->base);
    Forget(hRange);
    delete hRange;
    svc::HandleDestroyed("virt_range");
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXMapVirtualRange(LMCSRV_PHYS_ALLOC hPhysical,
                                                     uint32_t ui32PhysPage,
                                                     LMCSRV_VIRT_RANGE hRange,
                                                     uint32_t ui32VirtPage,
                                                     uint32_t ui32PageCount) {
    CallScope c("LMCSRVDevMemXMapVirtualRange",
                {H(hPhysical), ui32PhysPage, H(hRange), ui32VirtPage, ui32PageCount});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidPhys(hPhysical) || !ValidRange(hRange)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    // Both windows must lie inside their allocations (computed on 64 bits: no wrap).
    const uint64_t physEnd = static_cast<uint64_t>(ui32PhysPage) + ui32PageCount;
    const uint64_t virtEnd = static_cast<uint64_t>(ui32VirtPage) + ui32PageCount;
    if (physEnd > hPhysical->backing->pages || virtEnd > hRange->pages.size()) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    for (uint32_t i = 0; i < ui32PageCount; ++i) {
        PageEntry& e = hRange->pages[ui32VirtPage + i];
        Unmap(e);  // mapping over a mapped page replaces it
        ++hPhysical->backing->refs;
        e = PageEntry{hPhysical->backing, hPhysical, ui32PhysPage + i};
    }
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXUnmapVirtualRange(LMCSRV_VIRT_RANGE hRange,
                                                       uint32_t ui32VirtPage,
                                                       uint32_t ui32PageCount) {
    CallScope c("LMCSRVDevMemXUnmapVirtualRange", {H(hRange), ui32VirtPage, ui32PageCount});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidRange(hRange)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (static_cast<uint64_t>(ui32VirtPage) + ui32PageCount > hRange->pages.size()) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    for (uint32_t i = 0; i < ui32PageCount; ++i) Unmap(hRange->pages[ui32VirtPage + i]);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXCreateDevmemMemDesc(LMCSRV_PHYS_ALLOC hPhysical,
                                                         LMCSRV_VIRT_RANGE hRange,
                                                         LMCSRV_MEMDESC* phMemDesc) {
    CallScope c("LMCSRVDevMemXCreateDevmemMemDesc", {H(hPhysical), H(hRange)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidPhys(hPhysical) || !ValidRange(hRange) || !phMemDesc) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    ++hPhysical->backing->refs;
    auto* desc = new LMCSRV_MEMDESC_TAG{kMemDescTag, hPhysical->backing, hRange, nullptr};
    Adopt(desc);
    *phMemDesc = desc;
    svc::HandleCreated("memdesc");
    c.Arg(H(desc));
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVDevMemXFreeDevmemMemDesc(LMCSRV_MEMDESC hMemDesc) {
    CallScope c("LMCSRVDevMemXFreeDevmemMemDesc", {H(hMemDesc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidMemDesc(hMemDesc)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    Release(hMemDesc->backing);
    Forget(hMemDesc);
    delete hMemDesc;
    svc::HandleDestroyed("memdesc");
    return c.Done(LMCSRV_OK);
}

// ---- Sub-allocation --------------------------------------------------------------------------

extern "C" LMCSRV_ERROR LMCSRVSubAllocDeviceMemMIW(uint32_t ui32Mode, LMCSRV_HEAP hHeap,
                                                   uint64_t uiSize, uint64_t uiAlign,
                                                   uint32_t ui32Flags, const char* pszName,
                                                   LMCSRV_DEVMEM_ALLOC** ppsAlloc) {
    CallScope c("LMCSRVSubAllocDeviceMemMIW", {ui32Mode, H(hHeap), uiSize, uiAlign, ui32Flags},
                {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    const bool powerOfTwo = uiAlign != 0 && (uiAlign & (uiAlign - 1)) == 0;
    if (!ValidHeap(hHeap) || !ppsAlloc || uiSize == 0 || !powerOfTwo) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    if (uiSize > kMaxAllocation) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    uint64_t addr = 0;
    if (!Reserve(g_heaps[hHeap->index], uiSize, uiAlign, &addr)) {
        return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    }
    uint8_t* host = NewHost(uiSize, uiAlign);
    if (!host) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    auto* s = NewSubAlloc();
    s->ui32Tag = kSubAllocTag;
    s->host = host;
    s->hostBytes = uiSize;
    s->memDesc = LMCSRV_MEMDESC_TAG{kMemDescTag, nullptr, nullptr, s};
    s->sPublic = LMCSRV_DEVMEM_ALLOC{&s->memDesc, addr, uiSize};
    s->owner = hHeap->connection;
    M().subAllocs[addr] = s;
    Adopt(s);
    Adopt(&s->memDesc);  // a descriptor transfers may name
    *ppsAlloc = &s->sPublic;
    svc::HandleCreated("suballoc");
    c.Arg(addr);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVFreeDeviceMemMIW(LMCSRV_DEVMEM_ALLOC* psAlloc) {
    CallScope c("LMCSRVFreeDeviceMemMIW", {H(psAlloc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsSubAlloc(psAlloc);
    if (!s) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    for (uint32_t i = 0; i < s->cpuMaps; ++i) svc::HandleDestroyed("cpu_mapping");
    M().subAllocs.erase(s->sPublic.sDevVAddr);
    FreeHost(s->host, s->hostBytes);
    Forget(&s->memDesc);
    Forget(s);
    DeleteSubAlloc(s);
    svc::HandleDestroyed("suballoc");
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVAcquireCPUMappingMIW(LMCSRV_DEVMEM_ALLOC* psAlloc, void** ppvCpu) {
    CallScope c("LMCSRVAcquireCPUMappingMIW", {H(psAlloc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsSubAlloc(psAlloc);
    if (!s || !ppvCpu) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    ++s->cpuMaps;
    svc::HandleCreated("cpu_mapping");
    *ppvCpu = s->host;
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVReleaseCPUMappingMIW(LMCSRV_DEVMEM_ALLOC* psAlloc) {
    CallScope c("LMCSRVReleaseCPUMappingMIW", {H(psAlloc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsSubAlloc(psAlloc);
    if (!s || s->cpuMaps == 0) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    --s->cpuMaps;
    svc::HandleDestroyed("cpu_mapping");
    return c.Done(LMCSRV_OK);
}

// ---- Sparse sub-allocations ---------------------------------------------------------------------

// The whole reserved range gets its device addresses and host backing at once, so the CPU address
// never moves; committing a page makes it reachable from the device side.
extern "C" LMCSRV_ERROR LMCSRVAllocSparseDeviceMemMIW2(
    LMCSRV_DEVMEM_CONTEXT hContext, LMCSRV_HEAP hHeap, uint64_t uiReservedSize, uint64_t uiPageSize,
    uint32_t ui32CommittedPages, uint32_t ui32ReservedPages, const uint32_t* pui32PageIndices,
    uint32_t ui32Align, uint32_t ui32Reserved, uint32_t ui32Flags, const char* pszName,
    LMCSRV_DEVMEM_ALLOC** ppsAlloc) {
    CallScope c("LMCSRVAllocSparseDeviceMemMIW2",
                {H(hContext), H(hHeap), uiReservedSize, uiPageSize, ui32CommittedPages, ui32ReservedPages,
                 ui32Align, ui32Reserved, ui32Flags},
                {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    const bool powerOfTwo = ui32Align != 0 && (ui32Align & (ui32Align - 1)) == 0;
    if (!ValidContext(hContext) || !ValidHeap(hHeap) || !ppsAlloc || uiPageSize != kPageSize || !powerOfTwo ||
        ui32ReservedPages == 0 || uiReservedSize != (static_cast<uint64_t>(ui32ReservedPages) << kLog2PageSize) ||
        ui32CommittedPages > ui32ReservedPages || (ui32CommittedPages != 0 && !pui32PageIndices)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    for (uint32_t i = 0; i < ui32CommittedPages; ++i) {
        if (pui32PageIndices[i] >= ui32ReservedPages) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    if (uiReservedSize > kMaxAllocation) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    uint64_t addr = 0;
    if (!Reserve(g_heaps[hHeap->index], uiReservedSize, std::max<uint64_t>(ui32Align, kPageSize), &addr)) {
        return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    }
    uint8_t* host = NewHost(uiReservedSize);
    if (!host) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    auto* s = NewSubAlloc();
    s->ui32Tag = kSubAllocTag;
    s->host = host;
    s->hostBytes = uiReservedSize;
    s->memDesc = LMCSRV_MEMDESC_TAG{kMemDescTag, nullptr, nullptr, s};
    s->sPublic = LMCSRV_DEVMEM_ALLOC{&s->memDesc, addr, uiReservedSize};
    s->owner = hContext->connection;
    s->committed.assign(ui32ReservedPages, false);
    for (uint32_t i = 0; i < ui32CommittedPages; ++i) s->committed[pui32PageIndices[i]] = true;
    M().subAllocs[addr] = s;
    Adopt(s);
    Adopt(&s->memDesc);
    *ppsAlloc = &s->sPublic;
    svc::HandleCreated("suballoc");
    c.Arg(addr);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVChangeSparseDeviceMemMIW(LMCSRV_DEVMEM_ALLOC* psAlloc, uint32_t ui32AllocPageCount,
                                                       const uint32_t* pui32AllocPages, uint32_t ui32FreePageCount,
                                                       const uint32_t* pui32FreePages, uint32_t ui32Flags,
                                                       uint32_t* pui32Status) {
    CallScope c("LMCSRVChangeSparseDeviceMemMIW", {H(psAlloc), ui32AllocPageCount, ui32FreePageCount, ui32Flags});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsSubAlloc(psAlloc);
    if (!s || s->committed.empty() || (ui32AllocPageCount && !pui32AllocPages) ||
        (ui32FreePageCount && !pui32FreePages)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    // Every index is checked before any page changes.
    for (uint32_t i = 0; i < ui32AllocPageCount; ++i) {
        if (pui32AllocPages[i] >= s->committed.size()) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
        c.Arg(pui32AllocPages[i]);
    }
    for (uint32_t i = 0; i < ui32FreePageCount; ++i) {
        if (pui32FreePages[i] >= s->committed.size()) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    for (uint32_t i = 0; i < ui32AllocPageCount; ++i) s->committed[pui32AllocPages[i]] = true;
    for (uint32_t i = 0; i < ui32FreePageCount; ++i) {
        s->committed[pui32FreePages[i]] = false;
        std::memset(s->host + (static_cast<uint64_t>(pui32FreePages[i]) << kLog2PageSize), SVC_TEST_POISON_BYTE,
                    kPageSize);
    }
    if (pui32Status) *pui32Status = 0;
    return c.Done(LMCSRV_OK);
}

// ---- Whole allocations mapped separately ------------------------------------------------------

namespace {

SubAlloc* AsWhole(LMCSRV_MEMDESC h) {
    if (!Live(h) || h->ui32Tag != kMemDescTag || !h->subAlloc || !h->subAlloc->whole) return nullptr;
    return h->subAlloc;
}

// Host bytes as a whole allocation, not yet mapped, under a new descriptor.
SubAlloc* AdoptWhole(CallScope& c, uint8_t* host, uint64_t uiSize, int heap, uint64_t align,
                     LMCSRV_MEMDESC* phMemDesc) {
    auto* s = NewSubAlloc();
    s->ui32Tag = kSubAllocTag;
    s->host = host;
    s->hostBytes = uiSize;
    s->memDesc = LMCSRV_MEMDESC_TAG{kMemDescTag, nullptr, nullptr, s};
    s->sPublic = LMCSRV_DEVMEM_ALLOC{&s->memDesc, 0, uiSize};
    s->whole = true;
    s->heap = heap;
    s->align = align;
    Adopt(&s->memDesc);
    *phMemDesc = &s->memDesc;
    svc::HandleCreated("devmem");
    c.Arg(H(&s->memDesc));
    return s;
}

LMCSRV_ERROR NewWhole(CallScope& c, int heap, uint64_t uiSize, uint32_t ui32Log2Align,
                      LMCSRV_MEMDESC* phMemDesc) {
    if (!phMemDesc || uiSize == 0 || ui32Log2Align >= 32) return LMCSRV_ERROR_INVALID_PARAMS;
    LMCSRV_ERROR err = LMCSRV_OK;
    if (c.Injected(&err)) return err;
    if (uiSize > kMaxAllocation) return LMCSRV_ERROR_OUT_OF_MEMORY;
    uint8_t* host = NewHost(uiSize, 1ull << ui32Log2Align);
    if (!host) return LMCSRV_ERROR_OUT_OF_MEMORY;
    AdoptWhole(c, host, uiSize, heap, 1ull << ui32Log2Align, phMemDesc);
    return LMCSRV_OK;
}

}  // namespace

extern "C" LMCSRV_ERROR LMCSRVSubAllocDeviceMem(uint32_t ui32Mode, LMCSRV_HEAP hHeap,
                                                uint64_t uiSize, uint32_t ui32Reserved,
                                                uint32_t ui32Log2Align, uint32_t ui32Flags,
                                                const char* pszName, LMCSRV_MEMDESC* phMemDesc) {
    CallScope c("LMCSRVSubAllocDeviceMem",
                {ui32Mode, H(hHeap), uiSize, ui32Reserved, ui32Log2Align, ui32Flags},
                {pszName ? pszName : ""});
    if (!ValidHeap(hHeap)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    return c.Done(NewWhole(c, static_cast<int>(hHeap->index), uiSize, ui32Log2Align, phMemDesc));
}

extern "C" LMCSRV_ERROR LMCSRVAllocExportableDevMem(LMCSRV_CONNECTION hConnection,
                                                    uint64_t uiSize, uint32_t ui32Reserved,
                                                    uint32_t ui32Log2Align, uint32_t ui32Flags,
                                                    const char* pszName,
                                                    LMCSRV_MEMDESC* phMemDesc) {
    CallScope c("LMCSRVAllocExportableDevMem",
                {H(hConnection), uiSize, ui32Reserved, ui32Log2Align, ui32Flags},
                {pszName ? pszName : ""});
    if (!svc::ValidConnection(hConnection)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    return c.Done(NewWhole(c, -1, uiSize, ui32Log2Align, phMemDesc));
}

// The target is a heap, or a device-memory context (then the "General" heap). A sub-allocation
// maps only into the heap it came from; each allocation is mapped at most once at a time.
extern "C" LMCSRV_ERROR LMCSRVMapToDevice(LMCSRV_MEMDESC hMemDesc, LMCSRV_MAPPING_TARGET hTarget,
                                          uint64_t* psDevVAddr) {
    CallScope c("LMCSRVMapToDevice", {H(hMemDesc), H(hTarget)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsWhole(hMemDesc);
    int heap = -1;
    LMCSRV_CONNECTION owner = nullptr;
    auto* asHeap = reinterpret_cast<LMCSRV_HEAP>(hTarget);
    auto* asContext = reinterpret_cast<LMCSRV_DEVMEM_CONTEXT>(hTarget);
    if (ValidHeap(asHeap)) {
        heap = static_cast<int>(asHeap->index);
        owner = asHeap->connection;
    } else if (ValidContext(asContext)) {
        heap = static_cast<int>(kGeneralHeap);
        owner = asContext->connection;
    }
    if (!s || heap < 0 || !psDevVAddr || s->mapped || (s->heap >= 0 && s->heap != heap)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    uint64_t addr = 0;
    if (!Reserve(g_heaps[heap], s->sPublic.uiSize, s->align, &addr)) {
        return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    }
    s->sPublic.sDevVAddr = addr;
    s->mapped = true;
    s->owner = owner;
    M().subAllocs[addr] = s;
    *psDevVAddr = addr;
    svc::HandleCreated("device_mapping");
    c.Arg(addr);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVReleaseDeviceMapping(LMCSRV_MEMDESC hMemDesc) {
    CallScope c("LMCSRVReleaseDeviceMapping", {H(hMemDesc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsWhole(hMemDesc);
    if (!s || !s->mapped) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    M().subAllocs.erase(s->sPublic.sDevVAddr);
    s->mapped = false;
    s->owner = nullptr;
    s->sPublic.sDevVAddr = 0;
    svc::HandleDestroyed("device_mapping");
    return c.Done(LMCSRV_OK);
}

// Freeing a mapped allocation drops its mapping too, as the services would.
extern "C" LMCSRV_ERROR LMCSRVFreeDeviceMem(LMCSRV_MEMDESC hMemDesc) {
    CallScope c("LMCSRVFreeDeviceMem", {H(hMemDesc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsWhole(hMemDesc);
    if (!s) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    if (s->mapped) {
        M().subAllocs.erase(s->sPublic.sDevVAddr);
        svc::HandleDestroyed("device_mapping");
    }
    for (uint32_t i = 0; i < s->cpuMaps; ++i) svc::HandleDestroyed("cpu_mapping");
    if (s->imported) {
        munmap(s->host, static_cast<size_t>(s->hostBytes));
    } else {
        FreeHost(s->host, s->hostBytes);
    }
    Forget(&s->memDesc);
    DeleteSubAlloc(s);
    svc::HandleDestroyed("devmem");
    return c.Done(LMCSRV_OK);
}

// A dma-buf's pages as a whole allocation of their size, mapped later like any other (into any
// heap or context). Refused: a descriptor that is not a dma-buf (not a memory file, or one whose
// size is not sealed), an empty one, or one larger than an allocation may be.
extern "C" LMCSRV_ERROR LMCSRVDmaBufImportDevMem(LMCSRV_CONNECTION hConnection, int iFd, uint32_t ui32Flags,
                                                 LMCSRV_MEMDESC* phMemDesc, uint64_t* puiSize,
                                                 const char* pszName) {
    CallScope c("LMCSRVDmaBufImportDevMem", {H(hConnection), static_cast<uint64_t>(static_cast<int64_t>(iFd)), ui32Flags},
                {pszName ? pszName : ""});
    if (phMemDesc) *phMemDesc = nullptr;
    if (!svc::ValidConnection(hConnection) || !phMemDesc || !puiSize) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    LMCSRV_ERROR err = LMCSRV_OK;
    if (c.Injected(&err)) return c.Done(err);
    const int seals = iFd >= 0 ? fcntl(iFd, F_GET_SEALS) : -1;
    struct stat st {};
    if (seals < 0 || (seals & (F_SEAL_GROW | F_SEAL_SHRINK)) != (F_SEAL_GROW | F_SEAL_SHRINK) ||
        fstat(iFd, &st) != 0 || st.st_size <= 0) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxAllocation) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    void* host = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, iFd, 0);
    if (host == MAP_FAILED) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    AdoptWhole(c, static_cast<uint8_t*>(host), size, -1, kPageSize, phMemDesc)->imported = true;
    *puiSize = size;
    c.Arg(size);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVAcquireCPUMapping(LMCSRV_MEMDESC hMemDesc, void** ppvCpu) {
    CallScope c("LMCSRVAcquireCPUMapping", {H(hMemDesc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsWhole(hMemDesc);
    if (!s || !ppvCpu) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    ++s->cpuMaps;
    svc::HandleCreated("cpu_mapping");
    *ppvCpu = s->host;
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVReleaseCPUMapping(LMCSRV_MEMDESC hMemDesc) {
    CallScope c("LMCSRVReleaseCPUMapping", {H(hMemDesc)});
    LMCSRV_ERROR err = LMCSRV_OK;
    SubAlloc* s = AsWhole(hMemDesc);
    if (!s || s->cpuMaps == 0) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    --s->cpuMaps;
    svc::HandleDestroyed("cpu_mapping");
    return c.Done(LMCSRV_OK);
}

// ---- Test controls ---------------------------------------------------------------------------

namespace {

// What the device side reaches at a device address: the host byte, how many bytes follow it
// without a gap in the same allocation (to the end of a sub-allocation's committed pages, or of a
// range's page) and the connection that owns it; host null when nothing is mapped there.
struct Reach {
    uint8_t* host = nullptr;
    uint64_t bytes = 0;
    LMCSRV_CONNECTION owner = nullptr;
};

// Lock held.
Reach Find(uint64_t addr) {
    Model& m = M();
    auto s = m.subAllocs.upper_bound(addr);
    if (s != m.subAllocs.begin()) {
        --s;
        const SubAlloc* sub = s->second;
        const uint64_t offset = addr - sub->sPublic.sDevVAddr;
        if (offset < sub->sPublic.uiSize) {
            if (!Committed(sub, offset, 1)) return {};
            uint64_t end = sub->sPublic.uiSize;
            if (!sub->committed.empty()) {
                uint64_t page = (offset >> kLog2PageSize) + 1;
                while (page < sub->committed.size() && sub->committed[page]) ++page;
                end = std::min(end, page << kLog2PageSize);
            }
            return {sub->host + offset, end - offset, sub->owner};
        }
    }
    auto r = m.ranges.upper_bound(addr);
    if (r != m.ranges.begin()) {
        --r;
        const LMCSRV_VIRT_RANGE_TAG* range = r->second;
        const uint64_t page = (addr - range->base) >> kLog2PageSize;
        if (page < range->pages.size() && range->pages[page].backing) {
            const PageEntry& e = range->pages[page];
            const uint64_t inPage = addr & (kPageSize - 1);
            return {e.backing->host + (static_cast<uint64_t>(e.physPage) << kLog2PageSize) + inPage,
                    kPageSize - inPage, range->owner};
        }
    }
    return {};
}

}  // namespace

void* SvcTestDevAddrToHost(uint64_t addr) {
    std::lock_guard<std::mutex> guard(M().lock);
    return Find(addr).host;
}

bool SvcTestVirtRangePages(LMCSRV_VIRT_RANGE hRange, std::vector<SvcTestPage>* psPages) {
    std::lock_guard<std::mutex> guard(M().lock);
    if (!ValidRange(hRange) || !psPages) return false;
    psPages->clear();
    for (const PageEntry& e : hRange->pages) {
        psPages->push_back(SvcTestPage{e.backing != nullptr, e.physical, e.physPage});
    }
    return true;
}

void* SvcTestPhysPageHost(LMCSRV_PHYS_ALLOC hPhysical, uint32_t ui32Page) {
    std::lock_guard<std::mutex> guard(M().lock);
    if (!ValidPhys(hPhysical) || ui32Page >= hPhysical->backing->pages) return nullptr;
    return hPhysical->backing->host + (static_cast<uint64_t>(ui32Page) << kLog2PageSize);
}

bool SvcTestMemDescInfo(LMCSRV_MEMDESC hMemDesc, LMCSRV_VIRT_RANGE* phRange) {
    std::lock_guard<std::mutex> guard(M().lock);
    if (!ValidMemDesc(hMemDesc)) return false;
    if (phRange) *phRange = hMemDesc->range;
    return true;
}

bool SvcTestHeapSpace(const char* pszName, uint64_t* puiBase, uint64_t* puiSize) {
    for (const HeapSpace& h : g_heaps) {
        if (pszName && std::strcmp(h.name, pszName) == 0) {
            if (puiBase) *puiBase = h.base;
            if (puiSize) *puiSize = h.size;
            return true;
        }
    }
    return false;
}

// ---- Used by the other units and by tests ----------------------------------------------------

namespace {

// Lock held. Visits the host bytes behind [offset, offset + bytes) of a descriptor's memory, one
// contiguous piece at a time (a page, for a virtual range); false as soon as a byte lies outside
// the descriptor's reach or on an unmapped page.
template <typename Visit>
bool WalkMemDesc(LMCSRV_MEMDESC h, uint64_t offset, uint64_t bytes, Visit visit) {
    if (!Live(h) || h->ui32Tag != kMemDescTag) return false;
    if (offset + bytes < offset) return false;
    if (SubAlloc* s = h->subAlloc) {
        if (offset + bytes > s->sPublic.uiSize || !Committed(s, offset, bytes)) return false;
        visit(s->host + offset, 0, bytes);
        return true;
    }
    if (!ValidRange(h->range)) return false;
    const LMCSRV_VIRT_RANGE_TAG* range = h->range;
    if (offset + bytes > static_cast<uint64_t>(range->pages.size()) << kLog2PageSize) return false;
    uint64_t done = 0;
    while (done < bytes) {
        const uint64_t at = offset + done;
        const PageEntry& e = range->pages[at >> kLog2PageSize];
        if (!e.backing) return false;
        const uint64_t inPage = at & (kPageSize - 1);
        const uint64_t piece = std::min(bytes - done, kPageSize - inPage);
        visit(e.backing->host + (static_cast<uint64_t>(e.physPage) << kLog2PageSize) + inPage, done, piece);
        done += piece;
    }
    return true;
}

}  // namespace

bool svc::MemDescAccess(LMCSRV_MEMDESC hMemDesc, uint64_t uiOffset, void* pvHost, uint64_t uiBytes,
                        bool bWrite) {
    std::lock_guard<std::mutex> guard(M().lock);
    // Checked whole before a byte moves: an access that faults part-way changes nothing.
    if (!WalkMemDesc(hMemDesc, uiOffset, uiBytes, [](uint8_t*, uint64_t, uint64_t) {})) return false;
    if (!pvHost) return true;
    auto* host = static_cast<uint8_t*>(pvHost);
    return WalkMemDesc(hMemDesc, uiOffset, uiBytes, [&](uint8_t* dev, uint64_t at, uint64_t n) {
        if (bWrite) {
            std::memcpy(dev, host + at, static_cast<size_t>(n));
        } else {
            std::memcpy(host + at, dev, static_cast<size_t>(n));
        }
    });
}

uint64_t svc::MemDescDevAddr(LMCSRV_MEMDESC hMemDesc) {
    std::lock_guard<std::mutex> guard(M().lock);
    if (!Live(hMemDesc) || hMemDesc->ui32Tag != kMemDescTag) return 0;
    if (hMemDesc->subAlloc) return hMemDesc->subAlloc->sPublic.sDevVAddr;
    return ValidRange(hMemDesc->range) ? hMemDesc->range->base : 0;
}

bool svc::ValidDevMemContext(LMCSRV_DEVMEM_CONTEXT h) {
    std::lock_guard<std::mutex> guard(M().lock);
    return ValidContext(h);
}

svc::DeviceSpan svc::OwnedDeviceSpan(LMCSRV_CONNECTION hConnection, uint64_t uiDevAddr) {
    std::lock_guard<std::mutex> guard(M().lock);
    const Reach r = Find(uiDevAddr);
    if (!r.host || !hConnection || r.owner != hConnection) return {};
    return {r.host, r.bytes};
}

int svc::HeapIndexOf(uint64_t uiDevAddr) {
    for (size_t i = 0; i < sizeof(g_heaps) / sizeof(g_heaps[0]); ++i) {
        if (uiDevAddr - g_heaps[i].base < g_heaps[i].size) return static_cast<int>(i);
    }
    return -1;
}

void SvcTestHideHeap(const char* pszName, bool bHidden) {
    for (size_t i = 0; pszName && i < sizeof(g_heaps) / sizeof(g_heaps[0]); ++i) {
        if (std::strcmp(g_heaps[i].name, pszName) != 0) continue;
        if (bHidden) {
            g_hiddenHeaps.fetch_or(1u << i);
        } else {
            g_hiddenHeaps.fetch_and(~(1u << i));
        }
    }
}
