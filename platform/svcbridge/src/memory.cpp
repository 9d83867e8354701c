// Device memory of the services stand-in: device-memory contexts with their named heaps,
// sub-allocation ("MIW" records and their memory descriptors), CPU mappings, and the lookup
// from a device address to the host bytes behind it (for the simulated firmware and tests).
//
// Every heap has a fixed, distinct, non-zero base in the 40-bit device address space, far
// below any host pointer. Addresses are handed out by a per-heap cursor shared by all
// contexts of the process and never reused, so a stale device address never finds new memory.
// Fresh memory is filled with SVC_DEVMEM_POISON_BYTE.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "svcbridge_internal.h"

namespace {

// Each handle struct carries one of these tags, and the Valid* helpers compare it, so a heap
// passed where a context is expected is refused instead of being read with the wrong layout.
constexpr uint32_t kContextTag = 0x444D4358u;  // 'DMCX'
constexpr uint32_t kHeapTag = 0x48454150u;     // 'HEAP'
constexpr uint32_t kMemDescTag = 0x4D444553u;  // 'MDES'
constexpr uint32_t kLog2PageSize = 12;
constexpr uint64_t kGuardBytes = 256;  // unmapped gap between neighbouring allocations
constexpr uint64_t kHostAlign = 64;

// A heap owns the half-open device range from ui64Base up to ui64Base + ui64Size; an allocation
// may end exactly at the limit but not cross it.
struct HeapInfo {
    const char* pszName;
    uint64_t ui64Base;
    uint64_t ui64Size;
};

// Bases 64 GiB apart inside 1 TiB; the code heaps stay within 4 GiB of their base because
// the hardware addresses them by 32-bit offsets.
constexpr HeapInfo kHeaps[] = {
    {"General", 0x1000000000ull, 0x1000000000ull},
    {"PDS Code and Data", 0x2000000000ull, 0x100000000ull},
    {"VSC Code", 0x3000000000ull, 0x100000000ull},
    {"VisTest", 0x4000000000ull, 0x100000000ull},
};
// Sizes both the heap array in a context and the cursor array in MemoryState, so a new row in
// kHeaps extends both, and a row's position is its index in each.
constexpr size_t kHeapCount = sizeof(kHeaps) / sizeof(kHeaps[0]);

}  // namespace

struct LMCSRV_HEAP_TAG {
    uint32_t ui32Tag;
    const HeapInfo* psInfo;
    // Selects this heap's cursor in MemoryState; it must match the row that psInfo points to.
    size_t uiIndex;
};

// The heaps are embedded, and a heap handle is the address of one of these elements, so heap
// handles are valid only until their context is destroyed.
struct LMCSRV_DEVMEM_CONTEXT_TAG {
    uint32_t ui32Tag;
    LMCSRV_HEAP_TAG asHeaps[kHeapCount];
};

// Lives inside a MiwAlloc and is never allocated on its own here. ui32MapCount changes only under
// the MemoryState lock, while pui8Host is host memory that LMCSRVFreeDeviceMemMIW releases.
struct LMCSRV_MEMDESC_TAG {
    uint32_t ui32Tag;
    uint64_t ui64DevAddr;
    uint64_t ui64Size;
    uint8_t* pui8Host;
    uint32_t ui32MapCount;
};

namespace {

// A sub-allocation: the public record first, so the caller's pointer is the whole record.
struct MiwAlloc {
    LMCSRV_DEVMEM_ALLOC sPublic;
    LMCSRV_MEMDESC_TAG sMemDesc;
};

// Process-wide bookkeeping behind one lock. An allocation is entered in both byAddress and liveMiw
// and must leave both together; neither container owns the record, they only point to it.
struct MemoryState {
    std::mutex lock;
    // Next address to try in each heap, already past the guard gap of the last allocation. It only
    // moves forward, so freeing memory gives no address space back.
    uint64_t aui64Cursor[kHeapCount];
    std::map<uint64_t, LMCSRV_MEMDESC_TAG*> byAddress;  // live allocations by device address
    std::set<MiwAlloc*> liveMiw;
    MemoryState() {
        for (size_t i = 0; i < kHeapCount; i++) aui64Cursor[i] = kHeaps[i].ui64Base;
    }
};

MemoryState& State() {
    static MemoryState* s = new MemoryState;  // outlives static destructors
    return *s;
}

bool ValidContext(LMCSRV_DEVMEM_CONTEXT h) { return h && h->ui32Tag == kContextTag; }
bool ValidHeap(LMCSRV_HEAP h) { return h && h->ui32Tag == kHeapTag; }
bool ValidMemDesc(LMCSRV_MEMDESC h) { return h && h->ui32Tag == kMemDescTag; }

// Sets the result and then moves the record away, so anything to be recorded, such as an output
// handle, must be appended before this call and the record must not be used after it.
LMCSRV_ERROR Finish(SvcCall& call, LMCSRV_ERROR err) {
    call.result = err;
    svc::RecordCall(std::move(call));
    return err;
}

uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Every mapping of an allocation yields the same host pointer; only the count grows. Callers check
// both arguments first and must not hold the state lock, because std::mutex is not recursive.
LMCSRV_ERROR AcquireMapping(LMCSRV_MEMDESC_TAG* psMemDesc, void** ppvCpu) {
    std::lock_guard<std::mutex> guard(State().lock);
    psMemDesc->ui32MapCount++;
    *ppvCpu = psMemDesc->pui8Host;
    svc::HandleCreated("cpu_mapping");
    return LMCSRV_OK;
}

LMCSRV_ERROR ReleaseMapping(LMCSRV_MEMDESC_TAG* psMemDesc) {
    std::lock_guard<std::mutex> guard(State().lock);
    // Refusing an unmatched release also keeps the unsigned count from wrapping to 4294967295,
    // which LMCSRVFreeDeviceMemMIW would then use as its loop bound.
    if (psMemDesc->ui32MapCount == 0) return LMCSRV_ERROR_INVALID_PARAMS;
    psMemDesc->ui32MapCount--;
    svc::HandleDestroyed("cpu_mapping");
    return LMCSRV_OK;
}

}  // namespace

namespace svc {

// Finds the one allocation that could contain the address and checks that the whole requested
// range fits inside it. The result points into the allocation's host memory and is usable only
// until that allocation is freed.
void* DevAddrToHost(uint64_t ui64DevAddr, uint64_t ui64Size) {
    MemoryState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // upper_bound gives the first allocation starting above the address, so the candidate is the
    // one before it. If there is none before, which includes an empty map, nothing can match.
    auto it = s.byAddress.upper_bound(ui64DevAddr);
    if (it == s.byAddress.begin()) return nullptr;
    --it;
    const LMCSRV_MEMDESC_TAG* m = it->second;
    const uint64_t ui64Offset = ui64DevAddr - m->ui64DevAddr;
    // Testing the offset first keeps the subtraction from wrapping. For a 100-byte allocation at
    // offset 40, 60 bytes fit and 61 do not; an address in the guard gap has an offset above 100
    // and fails at once.
    if (ui64Offset > m->ui64Size || ui64Size > m->ui64Size - ui64Offset) return nullptr;
    return m->pui8Host + ui64Offset;
}

}  // namespace svc

void* SvcTestDevAddrToHost(uint64_t ui64DevAddr, uint64_t ui64Size) {
    return svc::DevAddrToHost(ui64DevAddr, ui64Size);
}

extern "C" LMCSRV_ERROR LMCSRVCreateDeviceMemContext(LMCSRV_CONNECTION hConnection,
                                                     LMCSRV_DEVMEM_CONTEXT* phContext) {
    SvcCall call{"LMCSRVCreateDeviceMemContext", {H(hConnection)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!phContext || !hConnection || hConnection->ui32Tag != svc::kConnectionTag) {
        return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (svc::ShouldFail("LMCSRVCreateDeviceMemContext", &err)) return Finish(call, err);
    auto* ctx = new (std::nothrow) LMCSRV_DEVMEM_CONTEXT_TAG;
    if (!ctx) return Finish(call, LMCSRV_ERROR_OUT_OF_MEMORY);
    ctx->ui32Tag = kContextTag;
    // The heaps of every context refer to the same static table and, through i, to the same
    // cursors, so allocations made through different contexts never overlap.
    for (size_t i = 0; i < kHeapCount; i++) ctx->asHeaps[i] = {kHeapTag, &kHeaps[i], i};
    *phContext = ctx;
    svc::HandleCreated("devmem_context");
    call.args.push_back(H(ctx));
    return Finish(call, LMCSRV_OK);
}

// Ends the context and its heap handles only. Allocations made through those heaps stay live and
// must still be freed one by one.
extern "C" LMCSRV_ERROR LMCSRVDestroyDeviceMemContext(LMCSRV_DEVMEM_CONTEXT hContext) {
    SvcCall call{"LMCSRVDestroyDeviceMemContext", {H(hContext)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidContext(hContext)) return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
    if (svc::ShouldFail("LMCSRVDestroyDeviceMemContext", &err)) return Finish(call, err);
    hContext->ui32Tag = svc::kDeadTag;
    for (LMCSRV_HEAP_TAG& h : hContext->asHeaps) h.ui32Tag = svc::kDeadTag;
    delete hContext;
    svc::HandleDestroyed("devmem_context");
    return Finish(call, LMCSRV_OK);
}

// The name must match a kHeaps entry exactly, including case and spaces. The handle returned
// points into the context and needs no release of its own.
extern "C" LMCSRV_ERROR LMCSRVFindHeapByName(LMCSRV_DEVMEM_CONTEXT hContext, const char* pszName,
                                             LMCSRV_HEAP* phHeap) {
    SvcCall call{"LMCSRVFindHeapByName", {H(hContext)}, {pszName ? pszName : ""}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidContext(hContext) || !pszName || !phHeap) return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
    if (svc::ShouldFail("LMCSRVFindHeapByName", &err)) return Finish(call, err);
    for (LMCSRV_HEAP_TAG& h : hContext->asHeaps) {
        if (std::strcmp(h.psInfo->pszName, pszName) == 0) {
            *phHeap = &h;
            call.args.push_back(H(&h));
            return Finish(call, LMCSRV_OK);
        }
    }
    return Finish(call, LMCSRV_ERROR_NOT_FOUND);
}

// Unlike the context and allocation calls, this query leaves no call record, though ShouldFail can
// still make it fail.
extern "C" LMCSRV_ERROR LMCSRVDevmemGetHeapBaseDevVAddr(LMCSRV_HEAP hHeap, uint64_t* psBase) {
    if (!ValidHeap(hHeap) || !psBase) return LMCSRV_ERROR_INVALID_PARAMS;
    LMCSRV_ERROR err;
    if (svc::ShouldFail("LMCSRVDevmemGetHeapBaseDevVAddr", &err)) return err;
    *psBase = hHeap->psInfo->ui64Base;
    return LMCSRV_OK;
}

// Returns 12, meaning 4096-byte pages, for each valid heap; 0 signals an invalid handle, as there
// is no error code to return.
extern "C" uint32_t LMCSRVGetHeapLog2PageSize(LMCSRV_HEAP hHeap) {
    return ValidHeap(hHeap) ? kLog2PageSize : 0;
}

// Reserves a device range from the heap's cursor and backs it with separate host memory. ui32Mode,
// ui32Flags and pszName are only recorded and do not affect placement.
extern "C" LMCSRV_ERROR LMCSRVSubAllocDeviceMemMIW(uint32_t ui32Mode, LMCSRV_HEAP hHeap, uint64_t uiSize,
                                                   uint64_t uiAlign, uint32_t ui32Flags,
                                                   const char* pszName, LMCSRV_DEVMEM_ALLOC** ppsAlloc) {
    SvcCall call{"LMCSRVSubAllocDeviceMemMIW", {ui32Mode, H(hHeap), uiSize, uiAlign, ui32Flags},
                 {pszName ? pszName : ""}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    const uint64_t uiAlignment = uiAlign ? uiAlign : 1;
    // An alignment of 0 counts as 1, and others must be powers of two because the rounding below
    // uses a mask. The 1 TiB cap keeps the size arithmetic that follows from overflowing.
    if (!ValidHeap(hHeap) || !ppsAlloc || uiSize == 0 || (uiAlignment & (uiAlignment - 1)) != 0 ||
        uiSize > (1ull << 40)) {
        return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (svc::ShouldFail("LMCSRVSubAllocDeviceMemMIW", &err)) return Finish(call, err);

    // Rounded up because aligned_alloc expects a multiple of the alignment: 100 bytes become 128.
    // The device range and the bounds checks keep the exact 100.
    const uint64_t uiHostSize = (uiSize + kHostAlign - 1) & ~(kHostAlign - 1);
    auto* psHost = static_cast<uint8_t*>(std::aligned_alloc(kHostAlign, uiHostSize));
    auto* psAlloc = new (std::nothrow) MiwAlloc;
    if (!psHost || !psAlloc) {
        std::free(psHost);
        delete psAlloc;
        return Finish(call, LMCSRV_ERROR_OUT_OF_MEMORY);
    }
    std::memset(psHost, SVC_DEVMEM_POISON_BYTE, uiHostSize);

    MemoryState& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const HeapInfo& sHeap = *hHeap->psInfo;
        // A reference, so the assignment below advances the shared cursor itself.
        uint64_t& uiCursor = s.aui64Cursor[hHeap->uiIndex];
        // With the cursor at 0x1000000164 and an alignment of 4096, the result is 0x1000001000;
        // the skipped bytes are never handed out.
        const uint64_t uiAddr = (uiCursor + uiAlignment - 1) & ~(uiAlignment - 1);
        // The first test catches a huge alignment wrapping the sum past 64 bits. On failure the
        // cursor has not moved, so a smaller request can still succeed.
        if (uiAddr < uiCursor || uiAddr + uiSize > sHeap.ui64Base + sHeap.ui64Size) {
            std::free(psHost);
            delete psAlloc;
            return Finish(call, LMCSRV_ERROR_OUT_OF_MEMORY);
        }
        uiCursor = uiAddr + uiSize + kGuardBytes;
        psAlloc->sMemDesc = {kMemDescTag, uiAddr, uiSize, psHost, 0};
        psAlloc->sPublic = {&psAlloc->sMemDesc, uiAddr, uiSize};
        // Entered only once the descriptor is complete, since DevAddrToHost reads it as soon as it
        // gets the lock.
        s.byAddress[uiAddr] = &psAlloc->sMemDesc;
        s.liveMiw.insert(psAlloc);
    }
    svc::HandleCreated("devmem_alloc");
    *ppsAlloc = &psAlloc->sPublic;
    call.args.push_back(psAlloc->sPublic.sDevVAddr);
    return Finish(call, LMCSRV_OK);
}

// Takes the allocation out of both containers under the lock, then releases its memory. Mappings
// still open do not block the free, but their host pointers become invalid with it.
extern "C" LMCSRV_ERROR LMCSRVFreeDeviceMemMIW(LMCSRV_DEVMEM_ALLOC* psAlloc) {
    SvcCall call{"LMCSRVFreeDeviceMemMIW", {H(psAlloc)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    auto* psMiw = reinterpret_cast<MiwAlloc*>(psAlloc);
    MemoryState& s = State();
    uint32_t ui32OpenMappings = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // The lookup compares only the pointer value, so psMiw is not dereferenced until it is
        // known to be a live record.
        if (!psAlloc || s.liveMiw.count(psMiw) == 0) return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
        if (svc::ShouldFail("LMCSRVFreeDeviceMemMIW", &err)) return Finish(call, err);
        s.liveMiw.erase(psMiw);
        s.byAddress.erase(psMiw->sMemDesc.ui64DevAddr);
        ui32OpenMappings = psMiw->sMemDesc.ui32MapCount;
    }
    // AcquireMapping reported one creation per mapping, so the leftovers are reported destroyed
    // here to keep the tally even: three acquired and one released leaves two reports.
    for (uint32_t i = 0; i < ui32OpenMappings; i++) svc::HandleDestroyed("cpu_mapping");
    psMiw->sMemDesc.ui32Tag = svc::kDeadTag;
    std::free(psMiw->sMemDesc.pui8Host);
    delete psMiw;
    svc::HandleDestroyed("devmem_alloc");
    return Finish(call, LMCSRV_OK);
}

// Looks the record up in liveMiw and then shares AcquireMapping with the descriptor variant. The
// inner scope must end first, because AcquireMapping takes the same lock.
extern "C" LMCSRV_ERROR LMCSRVAcquireCPUMappingMIW(LMCSRV_DEVMEM_ALLOC* psAlloc, void** ppvCpu) {
    SvcCall call{"LMCSRVAcquireCPUMappingMIW", {H(psAlloc)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    auto* psMiw = reinterpret_cast<MiwAlloc*>(psAlloc);
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (!psAlloc || !ppvCpu || State().liveMiw.count(psMiw) == 0) {
            return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
        }
    }
    if (svc::ShouldFail("LMCSRVAcquireCPUMappingMIW", &err)) return Finish(call, err);
    return Finish(call, AcquireMapping(&psMiw->sMemDesc, ppvCpu));
}

extern "C" LMCSRV_ERROR LMCSRVReleaseCPUMappingMIW(LMCSRV_DEVMEM_ALLOC* psAlloc) {
    SvcCall call{"LMCSRVReleaseCPUMappingMIW", {H(psAlloc)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    auto* psMiw = reinterpret_cast<MiwAlloc*>(psAlloc);
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (!psAlloc || State().liveMiw.count(psMiw) == 0) return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (svc::ShouldFail("LMCSRVReleaseCPUMappingMIW", &err)) return Finish(call, err);
    return Finish(call, ReleaseMapping(&psMiw->sMemDesc));
}

// The memory descriptor of a sub-allocation maps the same bytes.
extern "C" LMCSRV_ERROR LMCSRVAcquireCPUMapping(LMCSRV_MEMDESC hMemDesc, void** ppvCpu) {
    SvcCall call{"LMCSRVAcquireCPUMapping", {H(hMemDesc)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    // This check reads the tag inside the descriptor rather than searching liveMiw, so the handle
    // must belong to an allocation that has not been freed.
    if (!ValidMemDesc(hMemDesc) || !ppvCpu) return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
    if (svc::ShouldFail("LMCSRVAcquireCPUMapping", &err)) return Finish(call, err);
    return Finish(call, AcquireMapping(hMemDesc, ppvCpu));
}

// Both release calls lower the same count, so a mapping acquired through the allocation record can
// be released through its descriptor, and the other way round.
extern "C" LMCSRV_ERROR LMCSRVReleaseCPUMapping(LMCSRV_MEMDESC hMemDesc) {
    SvcCall call{"LMCSRVReleaseCPUMapping", {H(hMemDesc)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!ValidMemDesc(hMemDesc)) return Finish(call, LMCSRV_ERROR_INVALID_PARAMS);
    if (svc::ShouldFail("LMCSRVReleaseCPUMapping", &err)) return Finish(call, err);
    return Finish(call, ReleaseMapping(hMemDesc));
}
