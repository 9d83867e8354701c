/*
 * Primitive-processing state: the growable per-command-buffer tables of scissor rectangles and
 * depth-bias values that PPP state blocks name by index, uploaded to device memory at the end of
 * each graphics sub-command. Source unit vesk/core/pppstate.
 * May call: vesk/util, the services' sub-allocation.
 */
#ifndef VESK_CORE_PPPSTATE_H
#define VESK_CORE_PPPSTATE_H

#include <stdint.h>

#include "hwcommon/hwfield.h"
#include "svcbridge.h"
#include "util/host_alloc.h"
#include "util/log.h"

typedef struct PPP_STATE_TABLE {
    ALLOCATION_CONTEXT* psAllocationContext;
    uint32_t ui32WordsPerEntry;
    uint32_t* pui32Entries;
    uint32_t ui32EntryCount;
    uint32_t ui32Capacity; /* entries */
} PPP_STATE_TABLE;

#define PPP_MAX_VIEWPORTS 16

typedef struct PPP_VIEWPORT_TRANSFORM {
    float fXOffset, fXScale, fYOffset, fYScale, fZOffset, fZScale;
} PPP_VIEWPORT_TRANSFORM;

/* The PPP state words of a command buffer, in the order of the block, with the two words the
 * block never carries (both reset to PPP_STATE_RESET_WORD). */
typedef struct PPP_STATE {
    uint32_t ui32ISPControlReset;
    uint32_t ui32ISPControl;
    uint32_t ui32ISPFrontA;
    uint32_t ui32ISPFrontB;
    uint32_t ui32ISPBackA;
    uint32_t ui32ISPBackB;
    uint32_t ui32TableIndices; /* bits 0-15 scissor index, 16-31 depth-bias index */
    uint32_t ui32FragmentProgramAddress;
    uint32_t ui32FragmentUniformCodeAddress;
    uint32_t ui32FragmentSizes;
    uint32_t ui32FragmentSharedSize;
    uint32_t ui32FragmentExtraCodeAddress;
    uint32_t ui32FragmentZeroWord;
    uint32_t ui32FragmentUniformDataAddress;
    uint32_t aui32ISPScissor[2];
    PPP_VIEWPORT_TRANSFORM asViewportTransform[PPP_MAX_VIEWPORTS];
    uint32_t ui32PPPConstant;
    uint32_t ui32OutputSelect;
    uint32_t aui32VaryingWords[3];
    uint32_t ui32CullControl;
    uint32_t ui32ViewportCount;
    uint32_t ui32EmitMaskReset;
    uint32_t ui32EmitMask;
    /* Change detection: the last depth-bias triple and scissor entry appended to the tables, and
     * the scissor and viewport rectangles (their bits) the last scissor entry was computed from. */
    float afLastDepthBias[3];
    uint32_t aui32LastScissor[2];
    uint32_t aui32LastScissorRect[4];
    uint32_t aui32LastViewportRect[4];
    /* Each table's entry count just after this state's own last append to it, 0 once forgotten:
     * the values above describe the table's last entry only while its count still equals this. */
    uint32_t ui32ScissorTableEnd;
    uint32_t ui32DepthBiasTableEnd;
} PPP_STATE;

/* The table-indices word of a PPP state block. */
constexpr HW_FIELD32 kPPPScissorIndex{0, 16};
constexpr HW_FIELD32 kPPPDepthBiasIndex{16, 16};
/* Header of a PPP state block that carries the table-indices word only. */
#define PPP_BLOCK_TABLE_INDICES_ONLY 0x20u

#define PPP_STATE_RESET_WORD 0x007F0C47u
#define PPP_ISP_CONTROL_RESET 0x00040000u
#define PPP_CONSTANT_RESET 0x3727C5ACu /* the float 1.0e-5 */
#define PPP_CULL_CONTROL_RESET 0x000006A0u

/* The values a command buffer's PPP state takes at begin and reset; the back-face words, the
 * table indices, the last three fragment program words, viewports 1-15 and the emit mask keep
 * theirs. */
void ResetPPPState(PPP_STATE* psState);

/* Forgets what the change detection compares against (the last depth-bias triple, scissor entry
 * and its ISP scissor words, and the rectangles it came from are zeroed, and no table entry is
 * taken as the state's own): tables that others appended to, as executed secondaries do, end
 * with entries the state never wrote, so the next draw appends its own. */
void ForgetPPPChangeDetection(PPP_STATE* psState);

/* Recomputes the PPP state words when the pipeline, the dynamic state, the fragment descriptors or
 * an occlusion query changed, writes them as one state block and points the VDM stream at it: with
 * pui32StreamWords, the two VDM words that load the block are put at pui32StreamWords
 * [*pui32StreamCount] (the count grows by 2) for the caller to write with the draw's other words;
 * without, they are written to the stream. VK_SUCCESS, VK_ERROR_OUT_OF_HOST_MEMORY when a table
 * cannot grow, or the pool's failure. */
struct COMMAND_BUFFER;
VkResult SetupPPPState(struct COMMAND_BUFFER* psCommandBuffer, uint32_t* pui32StreamWords, uint32_t* pui32StreamCount);

/* Header of a full PPP state block for a viewport count (0 is taken as 1, more than 16 as 16);
 * without the table-indices word when bIndices is false. */
uint32_t PPPStateBlockHeader(uint32_t ui32ViewportCount, bool bIndices);
#define PPP_BLOCK_HEADER_ALL 0x003F0FFFu
#define PPP_BLOCK_HEADER_NO_INDICES 0x003F0FDFu
constexpr HW_FIELD32 kPPPHeaderViewportCount{12, 4};
/* Largest block: header, 21 words and six per viewport. */
#define PPP_BLOCK_MAX_WORDS (1u + 21u + 6u * PPP_MAX_VIEWPORTS)

/* The entry a small recording cache fills next: the first free one, else the oldest. */
static inline uint32_t TakeCacheSlot(uint32_t* pui32Count, uint32_t* pui32Next, uint32_t ui32Capacity) {
    if (*pui32Count < ui32Capacity) return (*pui32Count)++;
    const uint32_t slot = *pui32Next;
    *pui32Next = (slot + 1) % ui32Capacity;
    return slot;
}

/* PPP state blocks a primary wrote earlier in the current control stream: a block whose words
 * equal one of them is not written again, the VDM stream points at the kept one. */
#define PPP_BLOCK_CACHE_ENTRIES 4u
typedef struct PPP_BLOCK_CACHE_ENTRY {
    uint64_t ui64Address;
    uint32_t ui32Count;
    uint32_t aui32Words[PPP_BLOCK_MAX_WORDS];
} PPP_BLOCK_CACHE_ENTRY;

typedef struct PPP_BLOCK_CACHE {
    PPP_BLOCK_CACHE_ENTRY asEntries[PPP_BLOCK_CACHE_ENTRIES];
    uint32_t ui32Count;
    uint32_t ui32Next; /* the entry the next written block replaces once all are taken */
} PPP_BLOCK_CACHE;

void InitPPPStateTable(PPP_STATE_TABLE* psTable, ALLOCATION_CONTEXT* psContext, uint32_t ui32WordsPerEntry);
void ClearPPPStateTable(PPP_STATE_TABLE* psTable);
void FreePPPStateTable(PPP_STATE_TABLE* psTable);
/* 0, or -1 when the table cannot grow (the old entries stay). */
VkResult AppendPPPStateTableEntry(PPP_STATE_TABLE* psTable, const uint32_t* pui32Words);
VkResult AppendPPPStateTable(PPP_STATE_TABLE* psTable, const PPP_STATE_TABLE* psOther);
/* With entries: one sub-allocation of the heap holding them (alignment 64). Without: NULL, 0. */
VkResult UploadPPPStateTable(const PPP_STATE_TABLE* psTable, LMCSRV_HEAP hHeap,
                             LMCSRV_DEVMEM_ALLOC** ppsMemory);

#endif
