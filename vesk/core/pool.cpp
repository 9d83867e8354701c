// The GPU memory pool and the command buffers' usages of it. Requests are pointer bumps inside the
// usage's current drop of a row; a new drop is the lowest free one of the row's next puddle, which
// the free-bit masks are searched for only when it has filled or drops came back; drops go back per
// command buffer (walking only the puddles it used) or all at once on a pool reset, which the
// usages notice lazily through the reset count.
#include "core/pool.h"

#include <cstring>

#include "core/device.h"
#include "core/memory.h"

#define VESK_SOURCE_PATH "vesk/core/pool"

namespace {

constexpr uint64_t kAllOnes = ~0ull;
constexpr uint32_t kPuddleAlignment = 64;

inline uint32_t LowestBit(uint64_t mask) { return static_cast<uint32_t>(__builtin_ctzll(mask)); }

ALLOCATION_CONTEXT Labelled(const ALLOCATION_CONTEXT& context, const char* label) {
    ALLOCATION_CONTEXT copy = context;
    copy.pszDebugLabel = label;
    return copy;
}

LMCSRV_HEAP RowHeap(const POOL_ROW_RECORD& row) {
    switch (row.ui32RowIndex) {
    case POOL_ROW_PDS:
        return row.psDevice->hPDSHeap;
    case POOL_ROW_SHADER_CODE:
        return row.psDevice->hVSCHeap;
    default:
        return row.psDevice->hGeneralHeap;
    }
}

// A row's geometry, from the presets every command pool gives its rows (InitPool checks them), so
// that where the row is a constant it is settled at build.
inline uint32_t DropDwords(uint32_t rowIndex) { return kPoolRowPresets[rowIndex][0]; }
inline uint32_t GranuleShift(uint32_t rowIndex) { return LowestBit(kPoolRowPresets[rowIndex][1]); }
inline uint32_t GranulesPerDrop(uint32_t rowIndex) { return DropDwords(rowIndex) >> GranuleShift(rowIndex); }

// Dwords one request may take from a fresh drop of the row (the header included).
inline uint32_t DropCapacity(uint32_t rowIndex) {
    uint32_t capacity = DropDwords(rowIndex);
    if (rowIndex == POOL_ROW_CONTROL_STREAM) capacity -= POOL_LINK_RESERVE_DWORDS;
    return capacity;
}

inline uint32_t* DropStart(uint32_t rowIndex, const PUDDLE* puddle, uint32_t d) {
    return reinterpret_cast<uint32_t*>(puddle->pui8CPUBase) + d * DropDwords(rowIndex);
}

// Granules a drop of the row offers when taken (the link reserve held back).
inline uint32_t FreshGranules(uint32_t rowIndex) {
    return GranulesPerDrop(rowIndex) - (rowIndex == POOL_ROW_CONTROL_STREAM ? POOL_LINK_RESERVE_DWORDS : 0);
}

// Every free drop's record is as this leaves it, so that taking a drop need not read its record.
void MakeDropFree(const POOL_ROW_RECORD& row, PUDDLE* puddle, uint32_t d) {
    POOL_DROP& drop = puddle->asDrops[d];
    drop.pui32Cursor = DropStart(row.ui32RowIndex, puddle, d);
    drop.ui32GranulesLeft = GranulesPerDrop(row.ui32RowIndex);
}

inline uint64_t DropDevAddr(uint32_t rowIndex, const PUDDLE* puddle, uint32_t d) {
    return puddle->ui64DevAddr + static_cast<uint64_t>(d) * DropDwords(rowIndex) * sizeof(uint32_t);
}

__attribute__((noinline, cold)) VkResult CreatePuddle(POOL_ROW_RECORD& row, uint32_t a, uint32_t b) {
    const VkResult eDeviceFailure = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    ALLOCATION_CONTEXT context = Labelled(row.sAllocationContext, "New PUDDLE");
    auto* puddle = static_cast<PUDDLE*>(VeskAlloc(&context, sizeof(PUDDLE)));
    if (!puddle) return VK_ERROR_OUT_OF_HOST_MEMORY;
    if (row.ui32RowIndex == POOL_ROW_DEFERRED) {
        ALLOCATION_CONTEXT block = Labelled(row.sAllocationContext, "SystemPuddle");
        puddle->pui8CPUBase = static_cast<uint8_t*>(VeskAlloc(&block, row.ui32PuddleBytes));
        if (!puddle->pui8CPUBase) {
            VESK_ERROR("System alloc failed for puddle");
            VeskFree(&context, puddle);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    } else {
        if (SubAllocDeviceMem(RowHeap(row), row.ui32PuddleBytes, kPuddleAlignment, &puddle->psMemory,
                              VESK_SOURCE_PATH, __LINE__) != VK_SUCCESS) {
            VESK_ERROR("GPU alloc of %u failed for puddle", row.ui32PuddleBytes);
            VeskFree(&context, puddle);
            return eDeviceFailure;
        }
        void* cpu = nullptr;
        if (LMCSRVAcquireCPUMappingMIW(puddle->psMemory, &cpu) != LMCSRV_OK) {
            FreeDeviceMem(puddle->psMemory);
            VeskFree(&context, puddle);
            return eDeviceFailure;
        }
        puddle->pui8CPUBase = static_cast<uint8_t*>(cpu);
        puddle->ui64DevAddr = puddle->psMemory->sDevVAddr - row.ui64HeapBase;
    }
    puddle->ui64FreeMask = kAllOnes;
    for (uint32_t d = 0; d < POOL_DROPS_PER_PUDDLE; ++d) {
        POOL_DROP& drop = puddle->asDrops[d];
        drop.ui32ArrayIndex = a;
        drop.ui32PuddleIndex = b;
        drop.ui32DropIndex = d;
        MakeDropFree(row, puddle, d);
    }
    row.apsPuddleArrays[a][b] = puddle;
    row.aui64PuddlesMade[a] |= 1ull << b;
    ++row.ui32PuddleCount;
    return VK_SUCCESS;
}

void DestroyRow(POOL_ROW_RECORD& row) {
    for (uint32_t a = 0; a < POOL_PUDDLE_ARRAYS; ++a) {
        PUDDLE** puddles = row.apsPuddleArrays[a];
        if (!puddles) continue;
        for (uint32_t b = 0; b < POOL_PUDDLES_PER_ARRAY; ++b) {
            PUDDLE* puddle = puddles[b];
            if (!puddle) continue;
            if (row.ui32RowIndex == POOL_ROW_DEFERRED) {
                VeskFree(&row.sAllocationContext, puddle->pui8CPUBase);
            } else {
                LMCSRVReleaseCPUMappingMIW(puddle->psMemory);
                FreeDeviceMem(puddle->psMemory);
            }
            VeskFree(&row.sAllocationContext, puddle);
        }
        VeskFree(&row.sAllocationContext, puddles);
        row.apsPuddleArrays[a] = nullptr;
        row.aui64PuddlesMade[a] = 0;
    }
    row.ui64ArraysMade = 0;
    row.ui32PuddleCount = 0;
    row.psNextPuddle = nullptr;
}

// The span of a row without a current drop: its cursor lies past its end, so that every request
// takes the slow path.
inline void ClearSpan(POOL_SPAN& span) {
    span.uiCursor = 1;
    span.uiEnd = 0;
    span.ui64DevAddrBias = 0;
}

// The current drop's record brought up to date from the usage's span of the row (the fast path
// moves only the span).
inline void WriteBackSpan(POOL_USAGE* usage, uint32_t rowIndex) {
    POOL_DROP* drop = usage->apsCurrentDrop[rowIndex];
    if (!drop) return;
    const POOL_SPAN& span = usage->asSpans[rowIndex];
    drop->pui32Cursor = reinterpret_cast<uint32_t*>(span.uiCursor);
    drop->ui32GranulesLeft = static_cast<uint32_t>((span.uiEnd - span.uiCursor) >> (2 + GranuleShift(rowIndex)));
}

// The usage's span of the row set for a drop of the puddle taken afresh, starting at start.
inline void LoadSpan(POOL_SPAN& span, uint32_t rowIndex, const uint32_t* start, const PUDDLE* puddle) {
    span.uiCursor = reinterpret_cast<uintptr_t>(start);
    span.uiEnd = span.uiCursor + (static_cast<size_t>(FreshGranules(rowIndex)) << (2 + GranuleShift(rowIndex)));
    span.ui64DevAddrBias = puddle->ui64DevAddr - static_cast<uint64_t>(reinterpret_cast<uintptr_t>(puddle->pui8CPUBase));
}

// Grows a usage's list of the row (and its deferred-record list for row 3) when full.
__attribute__((noinline, cold)) VkResult GrowUsageLists(POOL_USAGE* usage, uint32_t rowIndex) {
    const ALLOCATION_CONTEXT& base = usage->psPool->asRows[rowIndex].sAllocationContext;
    POOL_USAGE_ROW& list = usage->asRows[rowIndex];
    if (list.ui32Count == list.ui32Capacity) {
        const uint32_t capacity = list.ui32Capacity ? list.ui32Capacity * 2 : 1;
        ALLOCATION_CONTEXT context = Labelled(base, "psPuddlesUsed");
        auto* grown = static_cast<POOL_PUDDLE_USE*>(
            VeskRealloc(&context, list.psPuddlesUsed, capacity * sizeof(POOL_PUDDLE_USE)));
        if (!grown) {
            VESK_ERROR("Failed to grow the used-puddle list of %s", usage->pszDebugLabel);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        list.psPuddlesUsed = grown;
        list.ui32Capacity = capacity;
    }
    if (rowIndex == POOL_ROW_DEFERRED && usage->ui32DeferredCount == usage->ui32DeferredCapacity) {
        const uint32_t capacity = usage->ui32DeferredCapacity ? usage->ui32DeferredCapacity * 2 : 16;
        ALLOCATION_CONTEXT context = Labelled(base, "Deferred records");
        auto* grown = static_cast<uint32_t*>(
            VeskRealloc(&context, usage->pui32DeferredRecords, capacity * sizeof(uint32_t)));
        if (!grown) {
            VESK_ERROR("Failed to grow the deferred-record list of %s", usage->pszDebugLabel);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        usage->pui32DeferredRecords = grown;
        usage->ui32DeferredCapacity = capacity;
    }
    return VK_SUCCESS;
}

// Makes room for one more entry in a usage's list of the row (and in its deferred-record list for
// row 3) before a drop is taken, so that a drop is never handed out unrecorded.
inline VkResult ReserveUsageEntry(POOL_USAGE* usage, uint32_t rowIndex) {
    const POOL_USAGE_ROW& list = usage->asRows[rowIndex];
    const bool full = list.ui32Count == list.ui32Capacity ||
                      (rowIndex == POOL_ROW_DEFERRED && usage->ui32DeferredCount == usage->ui32DeferredCapacity);
    return __builtin_expect(full, 0) ? GrowUsageLists(usage, rowIndex) : VK_SUCCESS;
}

// Records the drop with id A << 12 | B << 6 | D; room was reserved by ReserveUsageEntry.
inline void RecordDropUsage(uint32_t rowIndex, POOL_USAGE* usage, uint32_t dropId) {
    POOL_USAGE_ROW& list = usage->asRows[rowIndex];
    const uint32_t id = dropId >> 6;
    const uint64_t bit = 1ull << (dropId & 63);
    if (list.ui32Count != 0 && list.psPuddlesUsed[list.ui32Count - 1].ui32PuddleId == id) {
        list.psPuddlesUsed[list.ui32Count - 1].ui64DropMask |= bit;
    } else {
        list.psPuddlesUsed[list.ui32Count++] = POOL_PUDDLE_USE{id, bit};
    }
    if (rowIndex == POOL_ROW_DEFERRED) usage->pui32DeferredRecords[usage->ui32DeferredCount++] = dropId;
}

__attribute__((noinline, cold)) PUDDLE** CreatePuddleArray(POOL_ROW_RECORD& row, uint32_t a) {
    ALLOCATION_CONTEXT context = Labelled(row.sAllocationContext, "New puddles[x]");
    auto* puddles = static_cast<PUDDLE**>(VeskAlloc(&context, POOL_PUDDLES_PER_ARRAY * sizeof(PUDDLE*)));
    if (!puddles) {
        VESK_ERROR("Failed to allocate puddle");
        return nullptr;
    }
    row.apsPuddleArrays[a] = puddles;
    row.ui64ArraysMade |= 1ull << a;
    return puddles;
}

// Finds the puddle of the row's lowest free drop through the masks (two lowest-set-bit scans),
// makes it when it does not exist yet, and keeps it as the row's next puddle. Out of line: it runs
// only when the row's next puddle has filled or drops have come back.
__attribute__((noinline)) VkResult FindNextPuddle(POOL_ROW_RECORD& row) {
    if (row.ui64ArrayMask == 0) {
        VESK_ASSERT_FAIL("No puddles left");
        return row.ui32RowIndex == POOL_ROW_DEFERRED ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    const uint32_t a = LowestBit(row.ui64ArrayMask);
    PUDDLE** puddles = row.apsPuddleArrays[a];
    if (!puddles) {
        puddles = CreatePuddleArray(row, a);
        if (!puddles) return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    const uint32_t b = LowestBit(row.aui64PuddleMasks[a]);
    if (!puddles[b]) {
        const VkResult result = CreatePuddle(row, a, b);
        if (result != VK_SUCCESS) return result;
    }
    row.psNextPuddle = puddles[b];
    row.ui32NextPuddleId = a << 6 | b;
    return VK_SUCCESS;
}

// Takes the lowest free drop of a row: the lowest of its next puddle. Returns the puddle and the
// drop's id A << 12 | B << 6 | D; the drop's record is neither read nor written (a free drop's is
// always as MakeDropFree left it). The next puddle is forgotten when it fills.
__attribute__((always_inline)) inline VkResult TakeFreeDrop(POOL_ROW_RECORD& row, PUDDLE** ppsPuddle,
                                                           uint32_t* pui32DropId) {
    if (__builtin_expect(!row.psNextPuddle, 0)) {
        const VkResult result = FindNextPuddle(row);
        if (result != VK_SUCCESS) return result;
    }
    PUDDLE* puddle = row.psNextPuddle;
    const uint32_t id = row.ui32NextPuddleId;
    const uint64_t freeMask = puddle->ui64FreeMask;
    puddle->ui64FreeMask = freeMask & (freeMask - 1);
    if (puddle->ui64FreeMask == 0) {
        const uint32_t a = id >> 6;
        row.aui64PuddleMasks[a] &= ~(1ull << (id & 63));
        if (row.aui64PuddleMasks[a] == 0) row.ui64ArrayMask &= ~(1ull << a);
        row.psNextPuddle = nullptr;
    }
    *ppsPuddle = puddle;
    *pui32DropId = id << 6 | LowestBit(freeMask);
    return VK_SUCCESS;
}

// A new drop for the usage's row: recorded, made current with the span set from it, and (control
// stream) linked from the room left in the previous current drop, whose record is brought up to
// date first. Returns the new drop's device address. The new drop's record is the caller's to
// bring up to date from the span. Nothing changes when it fails but the previous drop's record.
__attribute__((always_inline)) inline VkResult TakeNewDrop(POOL_USAGE* usage, POOL_ROW_RECORD& row, uint32_t rowIndex,
                                                          bool link, uint64_t* devAddr) {
    WriteBackSpan(usage, rowIndex);
    VkResult result = ReserveUsageEntry(usage, rowIndex);
    if (result != VK_SUCCESS) return result;
    PUDDLE* puddle = nullptr;
    uint32_t id = 0;
    result = TakeFreeDrop(row, &puddle, &id);
    if (result != VK_SUCCESS) return result;
    POOL_SPAN& span = usage->asSpans[rowIndex];
    const uint32_t d = id & 63;
    *devAddr = DropDevAddr(rowIndex, puddle, d);
    if (link && usage->apsCurrentDrop[rowIndex]) {
        auto* words = reinterpret_cast<uint32_t*>(span.uiCursor);
        words[0] = POOL_LINK_WORD0(*devAddr);
        words[1] = POOL_LINK_WORD1(*devAddr);
    }
    LoadSpan(span, rowIndex, DropStart(rowIndex, puddle, d), puddle);
    usage->apsCurrentDrop[rowIndex] = &puddle->asDrops[d];
    RecordDropUsage(rowIndex, usage, id);
    return VK_SUCCESS;
}

}  // namespace

VkResult InitPool(ALLOCATION_CONTEXT* psContext, DEVICE* psDevice, POOL* psPool) {
    psPool->psDevice = psDevice;
    psPool->ui64ResetCount = 0;
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        POOL_ROW_RECORD& row = psPool->asRows[r];
        const uint32_t dropSize = row.ui32DropSize;
        const uint32_t granule = row.ui32Granule;
        // Requests and drop layouts are computed from the fixed presets; a row preset otherwise
        // would disagree with them.
        VESK_ASSERT(dropSize == kPoolRowPresets[r][0] && granule == kPoolRowPresets[r][1],
                    "Row %u preset to drops of %u dwords in granules of %u", r, dropSize, granule);
        std::memset(&row, 0, sizeof(row));
        row.psDevice = psDevice;
        row.ui32DropSize = dropSize;
        row.ui32Granule = granule;
        row.ui32RowIndex = r;
        row.ui32GranuleShift = VeskFloorLog2(granule);
        row.ui32GranulesPerDrop = granule ? dropSize / granule : 0;
        row.ui32PuddleBytes = dropSize * 256;
        row.sAllocationContext = *psContext;
        row.ui64ArrayMask = kAllOnes;
        for (uint64_t& mask : row.aui64PuddleMasks) mask = kAllOnes;
        if (r == POOL_ROW_PDS) row.ui64HeapBase = psDevice->ui64PDSHeapBase;
    }
    return VK_SUCCESS;
}

void ResetPool(POOL* psPool) {
    ++psPool->ui64ResetCount;
    // Only the puddles that exist are visited, and in them only the taken drops rewound: a free
    // drop is already as new.
    for (POOL_ROW_RECORD& row : psPool->asRows) {
        for (uint64_t arrays = row.ui64ArraysMade; arrays != 0; arrays &= arrays - 1) {
            const uint32_t a = LowestBit(arrays);
            PUDDLE** puddles = row.apsPuddleArrays[a];
            for (uint64_t made = row.aui64PuddlesMade[a]; made != 0; made &= made - 1) {
                PUDDLE* puddle = puddles[LowestBit(made)];
                for (uint64_t taken = ~puddle->ui64FreeMask; taken != 0; taken &= taken - 1) {
                    MakeDropFree(row, puddle, LowestBit(taken));
                }
                puddle->ui64FreeMask = kAllOnes;
            }
            row.aui64PuddleMasks[a] = kAllOnes;
        }
        row.ui64ArrayMask = kAllOnes;
        row.psNextPuddle = nullptr;
    }
}

void DestroyPool(POOL* psPool) {
    for (POOL_ROW_RECORD& row : psPool->asRows) DestroyRow(row);
}

VkResult AllocateDrop(POOL_ROW_RECORD* psRow, POOL_DROP** ppsDrop, uint64_t* pui64DevAddr) {
    PUDDLE* puddle = nullptr;
    uint32_t id = 0;
    const VkResult result = TakeFreeDrop(*psRow, &puddle, &id);
    if (result != VK_SUCCESS) return result;
    POOL_DROP* drop = &puddle->asDrops[id & 63];
    drop->ui32GranulesLeft = FreshGranules(psRow->ui32RowIndex);
    *ppsDrop = drop;
    *pui64DevAddr = DropDevAddr(psRow->ui32RowIndex, puddle, id & 63);
    return VK_SUCCESS;
}

VkResult InitPoolUsages(POOL* psPool, POOL_USAGE* psUsage) {
    std::memset(psUsage, 0, sizeof(*psUsage));
    psUsage->psPool = psPool;
    psUsage->ui64PoolResetCount = psPool->ui64ResetCount;
    psUsage->pszDebugLabel = "<default>";
    for (POOL_SPAN& span : psUsage->asSpans) ClearSpan(span);
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        if (ReserveUsageEntry(psUsage, r) != VK_SUCCESS) {
            DestroyPoolUsages(psUsage);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    return VK_SUCCESS;
}

VkResult ReleasePoolUsages(POOL_USAGE* psUsage) {
    POOL* pool = psUsage->psPool;
    psUsage->ui32DeferredCount = 0;
    if (pool->ui64ResetCount != psUsage->ui64PoolResetCount) {
        psUsage->ui64PoolResetCount = pool->ui64ResetCount;
        for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
            psUsage->asRows[r].ui32Count = 0;
            psUsage->apsCurrentDrop[r] = nullptr;
            ClearSpan(psUsage->asSpans[r]);
        }
        return VK_SUCCESS;
    }
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        POOL_ROW_RECORD& row = pool->asRows[r];
        POOL_USAGE_ROW& list = psUsage->asRows[r];
        psUsage->apsCurrentDrop[r] = nullptr;
        ClearSpan(psUsage->asSpans[r]);
        for (uint32_t i = 0; i < list.ui32Count; ++i) {
            const POOL_PUDDLE_USE& use = list.psPuddlesUsed[i];
            const uint32_t a = use.ui32PuddleId >> 6;
            const uint32_t b = use.ui32PuddleId & 63;
            PUDDLE* puddle = row.apsPuddleArrays[a][b];
            for (uint64_t mask = use.ui64DropMask; mask != 0; mask &= mask - 1) {
                MakeDropFree(row, puddle, LowestBit(mask));
            }
            if (puddle->ui64FreeMask == 0) {
                if (row.aui64PuddleMasks[a] == 0) row.ui64ArrayMask |= 1ull << a;
                row.aui64PuddleMasks[a] |= 1ull << b;
            }
            puddle->ui64FreeMask |= use.ui64DropMask;
        }
        if (list.ui32Count != 0) row.psNextPuddle = nullptr;
        list.ui32Count = 0;
    }
    return VK_SUCCESS;
}

void DestroyPoolUsages(POOL_USAGE* psUsage) {
    if (!psUsage->psPool) return;
    ReleasePoolUsages(psUsage);
    const ALLOCATION_CONTEXT& context = psUsage->psPool->asRows[0].sAllocationContext;
    for (POOL_USAGE_ROW& list : psUsage->asRows) {
        VeskFree(&context, list.psPuddlesUsed);
        list = POOL_USAGE_ROW{nullptr, 0, 0};
    }
    VeskFree(&context, psUsage->pui32DeferredRecords);
    psUsage->pui32DeferredRecords = nullptr;
    psUsage->ui32DeferredCapacity = 0;
}

void FinishPoolUsages(POOL_USAGE* psUsage) {
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        WriteBackSpan(psUsage, r);
    }
}

VkResult StartControlStream(POOL_USAGE* psUsage, uint64_t* pui64DevAddr) {
    POOL_ROW_RECORD& row = psUsage->psPool->asRows[POOL_ROW_CONTROL_STREAM];
    const VkResult result = TakeNewDrop(psUsage, row, POOL_ROW_CONTROL_STREAM, false, pui64DevAddr);
    if (result == VK_SUCCESS) WriteBackSpan(psUsage, POOL_ROW_CONTROL_STREAM);
    return result;
}

namespace {

__attribute__((noinline, cold)) VkResult RefuseRequest(uint32_t rowIndex, uint32_t count) {
    VESK_ERROR("Request of %u dwords does not fit a drop of row %u", count, rowIndex);
    return rowIndex == POOL_ROW_DEFERRED ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

}  // namespace

template <uint32_t kRow>
VkResult PoolRowRequest(POOL_USAGE* usage, uint32_t header, uint32_t count, uint32_t** cpu, uint64_t* devAddr) {
    POOL_ROW_RECORD& row = usage->psPool->asRows[kRow];
    const bool headed = kRow == POOL_ROW_DEFERRED && header != 0;  // only deferred records have one
    const uint64_t request = static_cast<uint64_t>(count) + (headed ? 1u : 0u);
    if (__builtin_expect(request > DropCapacity(kRow), 0)) return RefuseRequest(kRow, count);
    const auto words = static_cast<uint32_t>(request);
    POOL_SPAN& span = usage->asSpans[kRow];
    const size_t granuleMask = kPoolRowPresets[kRow][1] - 1u;
    const size_t bytes = ((static_cast<size_t>(words) + granuleMask) & ~granuleMask) << 2;
    if (__builtin_expect(span.uiCursor + bytes > span.uiEnd, 1)) {
        uint64_t dropAddr = 0;
        const VkResult result = TakeNewDrop(usage, row, kRow, kRow == POOL_ROW_CONTROL_STREAM, &dropAddr);
        if (result != VK_SUCCESS) return result;
    }
    auto* cursor = reinterpret_cast<uint32_t*>(span.uiCursor);
    if (devAddr) *devAddr = static_cast<uint64_t>(span.uiCursor) + span.ui64DevAddrBias;
    span.uiCursor += bytes;
    WriteBackSpan(usage, kRow);
    if (headed) *cursor++ = header;
    *cpu = cursor;
    return VK_SUCCESS;
}

template VkResult PoolRowRequest<POOL_ROW_STATE>(POOL_USAGE*, uint32_t, uint32_t, uint32_t**, uint64_t*);
template VkResult PoolRowRequest<POOL_ROW_PDS>(POOL_USAGE*, uint32_t, uint32_t, uint32_t**, uint64_t*);
template VkResult PoolRowRequest<POOL_ROW_CONTROL_STREAM>(POOL_USAGE*, uint32_t, uint32_t, uint32_t**, uint64_t*);
template VkResult PoolRowRequest<POOL_ROW_DEFERRED>(POOL_USAGE*, uint32_t, uint32_t, uint32_t**, uint64_t*);
template VkResult PoolRowRequest<POOL_ROW_SHADER_CODE>(POOL_USAGE*, uint32_t, uint32_t, uint32_t**, uint64_t*);

namespace {

using RowRequestFn = VkResult (*)(POOL_USAGE*, uint32_t, uint32_t, uint32_t**, uint64_t*);
constexpr RowRequestFn kRowRequests[POOL_ROW_COUNT] = {
    PoolRowRequest<POOL_ROW_STATE>, PoolRowRequest<POOL_ROW_PDS>, PoolRowRequest<POOL_ROW_CONTROL_STREAM>,
    PoolRowRequest<POOL_ROW_DEFERRED>, PoolRowRequest<POOL_ROW_SHADER_CODE>};

}  // namespace

// Resolves deferral (a deferrable request of a secondary's control stream, or of PPP state words,
// goes to the host row behind a header; a control-stream request that names no kind of its own is
// raw words), then hands the request to its row's instance.
VkResult VeskBufferGetSpaceSlow(POOL_USAGE* psUsage, uint32_t ui32Row, uint32_t ui32Flags, uint32_t ui32Count,
                                uint32_t** ppui32CPU, uint64_t* pui64DevAddr) {
    uint32_t header = 0;
    if (ui32Flags & POOL_FLAG_DEFERRABLE) {
        const bool deferStream = ui32Row == POOL_ROW_CONTROL_STREAM &&
                                 (psUsage->ui32Flags & POOL_USAGE_SIMULTANEOUS_USE);
        if (deferStream || (ui32Flags & POOL_FLAG_KIND_MASK) == POOL_FLAG_KIND_PPP_STATE) {
            if (deferStream && !(ui32Flags & POOL_FLAG_KIND_MASK)) ui32Flags |= POOL_FLAG_KIND_CONTROL_STREAM;
            header = ui32Flags | ui32Count;
            ui32Row = POOL_ROW_DEFERRED;
        }
    }
    return kRowRequests[ui32Row](psUsage, header, ui32Count, ppui32CPU, pui64DevAddr);
}

POOL_DROP* PoolFindDrop(POOL* psPool, POOL_ROW eRow, uint32_t ui32DropId) {
    const POOL_ROW_RECORD& row = psPool->asRows[eRow];
    const uint32_t a = (ui32DropId >> 12) & 63;
    const uint32_t b = (ui32DropId >> 6) & 63;
    const uint32_t d = ui32DropId & 63;
    if (!row.apsPuddleArrays[a] || !row.apsPuddleArrays[a][b]) return nullptr;
    return &row.apsPuddleArrays[a][b]->asDrops[d];
}

uint32_t* PoolDropStart(POOL* psPool, POOL_ROW eRow, const POOL_DROP* psDrop) {
    const POOL_ROW_RECORD& row = psPool->asRows[eRow];
    return DropStart(eRow, row.apsPuddleArrays[psDrop->ui32ArrayIndex][psDrop->ui32PuddleIndex], psDrop->ui32DropIndex);
}

uint32_t VeskFloorLog2(uint32_t ui32Value) {
    // Counts how many shifts empty the value; 0 and 1 both give 0.
    uint32_t ui32Result = 0;
    while ((ui32Value >>= 1) != 0) ++ui32Result;
    return ui32Result;
}
