// The scissor and depth-bias tables of a command buffer.
#include "core/pppstate.h"

#include <cstring>

#include "core/memory.h"

#define VESK_SOURCE_PATH "vesk/core/pppstate"

namespace {

VkResult Grow(PPP_STATE_TABLE* table, uint32_t needed) {
    if (needed <= table->ui32Capacity) return VK_SUCCESS;
    uint64_t capacity = table->ui32Capacity ? table->ui32Capacity : 16;
    while (capacity < needed) capacity *= 2;
    const uint64_t bytes = capacity * table->ui32WordsPerEntry * sizeof(uint32_t);
    if (bytes > 0xFFFFFFFFu) return VK_ERROR_OUT_OF_HOST_MEMORY;
    ALLOCATION_CONTEXT context = *table->psAllocationContext;
    context.pszDebugLabel = "PPP state table";
    auto* grown = static_cast<uint32_t*>(VeskRealloc(&context, table->pui32Entries, static_cast<uint32_t>(bytes)));
    if (!grown) return VK_ERROR_OUT_OF_HOST_MEMORY;
    table->pui32Entries = grown;
    table->ui32Capacity = static_cast<uint32_t>(capacity);
    return VK_SUCCESS;
}

}  // namespace

void ResetPPPState(PPP_STATE* psState) {
    PPP_STATE& s = *psState;
    s.ui32ISPControlReset = PPP_STATE_RESET_WORD;
    s.ui32ISPControl = PPP_ISP_CONTROL_RESET;
    s.ui32ISPFrontA = 0;
    s.ui32ISPFrontB = 0;
    s.ui32FragmentProgramAddress = 0;
    s.ui32FragmentUniformCodeAddress = 0;
    s.ui32FragmentSizes = 0;
    s.ui32FragmentSharedSize = 0;
    s.aui32ISPScissor[0] = s.aui32ISPScissor[1] = 0;
    s.asViewportTransform[0] = PPP_VIEWPORT_TRANSFORM{0, 0, 0, 0, 0, 0};
    s.ui32PPPConstant = PPP_CONSTANT_RESET;
    s.ui32OutputSelect = 0;
    s.aui32VaryingWords[0] = s.aui32VaryingWords[1] = s.aui32VaryingWords[2] = 0;
    s.ui32CullControl = PPP_CULL_CONTROL_RESET;
    s.ui32ViewportCount = 0;
    s.ui32EmitMaskReset = PPP_STATE_RESET_WORD;
}

void InitPPPStateTable(PPP_STATE_TABLE* psTable, ALLOCATION_CONTEXT* psContext, uint32_t ui32WordsPerEntry) {
    *psTable = PPP_STATE_TABLE{psContext, ui32WordsPerEntry, nullptr, 0, 0};
}

void ClearPPPStateTable(PPP_STATE_TABLE* psTable) { psTable->ui32EntryCount = 0; }

void FreePPPStateTable(PPP_STATE_TABLE* psTable) {
    if (psTable->psAllocationContext) VeskFree(psTable->psAllocationContext, psTable->pui32Entries);
    psTable->pui32Entries = nullptr;
    psTable->ui32EntryCount = 0;
    psTable->ui32Capacity = 0;
}

VkResult AppendPPPStateTableEntry(PPP_STATE_TABLE* psTable, const uint32_t* pui32Words) {
    if (Grow(psTable, psTable->ui32EntryCount + 1) != VK_SUCCESS) return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(psTable->pui32Entries + psTable->ui32EntryCount * psTable->ui32WordsPerEntry, pui32Words,
                psTable->ui32WordsPerEntry * sizeof(uint32_t));
    ++psTable->ui32EntryCount;
    return VK_SUCCESS;
}

VkResult AppendPPPStateTable(PPP_STATE_TABLE* psTable, const PPP_STATE_TABLE* psOther) {
    if (psOther->ui32EntryCount == 0) return VK_SUCCESS;
    if (Grow(psTable, psTable->ui32EntryCount + psOther->ui32EntryCount) != VK_SUCCESS) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    std::memcpy(psTable->pui32Entries + psTable->ui32EntryCount * psTable->ui32WordsPerEntry,
                psOther->pui32Entries, psOther->ui32EntryCount * psOther->ui32WordsPerEntry * sizeof(uint32_t));
    psTable->ui32EntryCount += psOther->ui32EntryCount;
    return VK_SUCCESS;
}

VkResult UploadPPPStateTable(const PPP_STATE_TABLE* psTable, LMCSRV_HEAP hHeap,
                             LMCSRV_DEVMEM_ALLOC** ppsMemory) {
    *ppsMemory = nullptr;
    if (psTable->ui32EntryCount == 0) return VK_SUCCESS;
    const uint32_t bytes = psTable->ui32EntryCount * psTable->ui32WordsPerEntry * 4;
    return SubAllocDeviceMemAndUpload(hHeap, bytes, 64, psTable->pui32Entries, ppsMemory,
                                      VESK_SOURCE_PATH, __LINE__);
}
