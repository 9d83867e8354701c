// Descriptor pools and sets: set numbers from a three-level bit allocator, set memory handed out
// from sub-allocated General-heap blocks that stay mapped, and the words every descriptor type
// stores at the positions its set layout fixes.
#include <string.h>

#include "core/buffer.h"
#include "core/descriptor.h"
#include "core/device.h"
#include "core/image.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/sampler.h"
#include "hwcommon/pixfmt.h"

// Turns a Vulkan descriptor pool into numbered sets whose bytes sit in CPU-mapped blocks, and
// writes descriptors straight through those mappings. Allocating a set takes an entry number,
// makes sure the slot table reaches it, then records there which block and byte offset the set
// got. A set keeps this number rather than a CPU pointer, so the pool's tables can be reallocated
// while sets exist. Updates find a binding's mapping in the set's layout, check the whole span of
// elements, then walk it with a cursor and store words per shader stage. A pool's number
// allocator, slots, blocks and set list are changed here without a lock, so calls on one pool must
// not overlap.
#define VESK_SOURCE_PATH "vesk/core/descriptor"

namespace {

// The argument must not be zero, since the builtin has no defined result there. EntryAllocatorGet
// meets this by testing the group mask first and by clearing a summary bit as soon as the level
// below it runs empty.
uint32_t LowestBit(uint64_t ui64) { return static_cast<uint32_t>(__builtin_ctzll(ui64)); }

// The label is stored in the caller's context and stays there after the call, so the context
// cannot be const.
void* AllocLabelled(ALLOCATION_CONTEXT* psContext, const char* pszLabel, uint64_t ui64Size) {
    // Sizes are computed on 64 bits by the callers; one that does not fit the 32-bit parameter
    // fails here instead of being cut down to a smaller allocation.
    if (ui64Size > UINT32_MAX) return nullptr;
    psContext->pszDebugLabel = pszLabel;
    return VeskAlloc(psContext, static_cast<uint32_t>(ui64Size));
}

}  // namespace

/* ---- Entry allocator ------------------------------------------------------------------------ */

void EntryAllocatorInit(ENTRY_ALLOCATOR* psAllocator, const ALLOCATION_CONTEXT* psContext) {
    // Every group bit starts set although no group has memory yet. A set bit at or above
    // uGroupCount means that the group can still be made, which is how EntryAllocatorGet knows
    // when to grow.
    psAllocator->ui64GroupsAvailable = ~uint64_t{0};
    psAllocator->uGroupCount = 0;
    psAllocator->pui64EntriesAvailable = nullptr;
    psAllocator->psEntriesAvailable = nullptr;
    // The context is copied, but the callback pointers inside it are not followed, so the
    // callbacks they point to must live as long as the allocator.
    psAllocator->sAllocationContext = *psContext;
}

// Goes down three levels of bit masks, taking the lowest set bit at each, so a lookup costs three
// bit scans however many entries are taken. Group 1, word 1, bit 3 gives 4096 + 64 + 3 = 4163. Low
// numbers are reused first, which keeps the pool's slot table short.
int32_t EntryAllocatorGet(ENTRY_ALLOCATOR* psAllocator, uint32_t* puEntry) {
    // All 64 groups of 4096 entries are used up, 262144 in total. The distinct code lets the
    // caller tell this from a failed host allocation.
    if (psAllocator->ui64GroupsAvailable == 0) return -2;
    const uint32_t g = LowestBit(psAllocator->ui64GroupsAvailable);
    // The lowest available group does not exist yet, so every group made so far is full.
    if (g >= psAllocator->uGroupCount) {
        // Groups are made in order, so g is the next one.
        const uint32_t uCount = psAllocator->uGroupCount + 1;
        // Both arrays are allocated anew before the old ones are touched. If either allocation
        // fails, the allocator is left as it was and the call can be repeated later.
        ALLOCATION_CONTEXT* psContext = &psAllocator->sAllocationContext;
        auto* pui64Masks = static_cast<uint64_t*>(
            AllocLabelled(psContext, "entries.pui64EntriesAvailable", uint64_t{uCount} * 8));
        if (!pui64Masks) return -1;
        auto* pui64Words = static_cast<uint64_t*>(AllocLabelled(
            psContext, "entries.psEntriesAvailable", uint64_t{uCount} * ENTRY_ALLOCATOR_WORDS * 8));
        if (!pui64Words) {
            VeskFree(psContext, pui64Masks);
            return -1;
        }
        // On the first growth there is nothing to copy and the old pointers are null, which memcpy
        // must not be given.
        if (psAllocator->uGroupCount) {
            memcpy(pui64Masks, psAllocator->pui64EntriesAvailable, psAllocator->uGroupCount * 8);
            memcpy(pui64Words, psAllocator->psEntriesAvailable,
                   psAllocator->uGroupCount * ENTRY_ALLOCATOR_WORDS * 8);
        }
        VeskFree(psContext, psAllocator->pui64EntriesAvailable);
        VeskFree(psContext, psAllocator->psEntriesAvailable);
        // The new group starts with all 64 words marked as having room and all 4096 entries free.
        // The two levels must agree, or a later scan would look for a bit in an empty word.
        pui64Masks[uCount - 1] = ~uint64_t{0};
        memset(&pui64Words[(uCount - 1) * ENTRY_ALLOCATOR_WORDS], 0xFF, ENTRY_ALLOCATOR_WORDS * 8);
        psAllocator->pui64EntriesAvailable = pui64Masks;
        psAllocator->psEntriesAvailable = pui64Words;
        psAllocator->uGroupCount = uCount;
    }
    // These references are taken after the growth step, because growing replaces both arrays.
    uint64_t& ui64Mask = psAllocator->pui64EntriesAvailable[g];
    const uint32_t w = LowestBit(ui64Mask);
    uint64_t& ui64Word = psAllocator->psEntriesAvailable[g * ENTRY_ALLOCATOR_WORDS + w];
    const uint32_t b = LowestBit(ui64Word);
    ui64Word &= ~(uint64_t{1} << b);
    // A full word is hidden from its group, and a full group from the top mask. The clearing goes
    // upwards only when the level below has just become zero, so a set bit above stands for at
    // least one free entry below.
    if (ui64Word == 0) {
        ui64Mask &= ~(uint64_t{1} << w);
        if (ui64Mask == 0) psAllocator->ui64GroupsAvailable &= ~(uint64_t{1} << g);
    }
    *puEntry = g << 12 | w << 6 | b;
    return 0;
}

// Splits the number the way EntryAllocatorGet built it: 4163 gives group 1, word 1, bit 3.
void EntryAllocatorRelease(ENTRY_ALLOCATOR* psAllocator, uint32_t uEntry) {
    const uint32_t g = (uEntry >> 12) & 63;
    const uint32_t w = (uEntry >> 6) & 63;
    const uint32_t b = uEntry & 63;
    // A group that was never made has no words to write to, so such a number is reported and
    // dropped.
    if (g >= psAllocator->uGroupCount) {
        VESK_ASSERT_FAIL("Entry %u was never handed out", uEntry);
        return;
    }
    // Once this entry is free, its word and group have room by definition, so all three bits are
    // set without looking at their old state.
    psAllocator->psEntriesAvailable[g * ENTRY_ALLOCATOR_WORDS + w] |= uint64_t{1} << b;
    psAllocator->pui64EntriesAvailable[g] |= uint64_t{1} << w;
    psAllocator->ui64GroupsAvailable |= uint64_t{1} << g;
}

// Frees all entries but keeps the groups' memory, so a pool that is reset and refilled does not
// have to grow again.
void EntryAllocatorReset(ENTRY_ALLOCATOR* psAllocator) {
    // Groups not made yet become available again too, as they were after EntryAllocatorInit.
    psAllocator->ui64GroupsAvailable = ~uint64_t{0};
    for (uint32_t g = 0; g < psAllocator->uGroupCount; ++g) {
        psAllocator->pui64EntriesAvailable[g] = ~uint64_t{0};
    }
    if (psAllocator->uGroupCount) {
        memset(psAllocator->psEntriesAvailable, 0xFF, psAllocator->uGroupCount * ENTRY_ALLOCATOR_WORDS * 8);
    }
}

void EntryAllocatorDeinit(ENTRY_ALLOCATOR* psAllocator) {
    VeskFree(&psAllocator->sAllocationContext, psAllocator->pui64EntriesAvailable);
    VeskFree(&psAllocator->sAllocationContext, psAllocator->psEntriesAvailable);
    psAllocator->pui64EntriesAvailable = nullptr;
    psAllocator->psEntriesAvailable = nullptr;
    // With a group count of zero, a late release is caught by the range check instead of reaching
    // the freed arrays.
    psAllocator->uGroupCount = 0;
}

/* ---- Pools ------------------------------------------------------------------------------------ */

namespace {

uint32_t Align4(uint32_t x) { return (x + 3) & ~3u; }

// The set's buffer records and texel counts, sized from its layout.
bool AllocateSetRecords(DESCRIPTOR_POOL* psPool, DESCRIPTOR_SET* psSet, const SET_LAYOUT* psLayout) {
    // Buffer records come first because they hold 64-bit fields, and the 32-bit texel counts can
    // follow at any multiple of four. Two buffers and three images take 2 * 16 + 3 * 4 = 44 bytes,
    // with the counts starting at byte 32.
    const uint64_t ui64Buffers = uint64_t{psLayout->uBufferDescriptorCount} * sizeof(DESCRIPTOR_SET_BUFFER);
    const uint64_t ui64Bytes = ui64Buffers + uint64_t{psLayout->uImageDescriptorCount} * sizeof(uint32_t);
    psSet->psBuffers = nullptr;
    psSet->pui32TexelCounts = nullptr;
    // A layout with neither kind succeeds with both pointers null, which FreeSetRecords accepts.
    if (ui64Bytes == 0) return true;
    ALLOCATION_CONTEXT sContext = psPool->sAllocationContext;
    auto* pui8Records = static_cast<uint8_t*>(VeskAllocLabelled(&sContext, "Descriptor set records", ui64Bytes));
    if (!pui8Records) return false;
    // This pointer is the start of the allocation even when the layout has no buffers, so it is
    // the one to free.
    psSet->psBuffers = reinterpret_cast<DESCRIPTOR_SET_BUFFER*>(pui8Records);
    psSet->pui32TexelCounts = reinterpret_cast<uint32_t*>(pui8Records + ui64Buffers);
    return true;
}

void FreeSetRecords(DESCRIPTOR_POOL* psPool, DESCRIPTOR_SET* psSet) {
    // Both pointers lie in one allocation, so exactly one of them may be freed.
    if (psSet->psBuffers) {
        VeskFree(&psPool->sAllocationContext, psSet->psBuffers);
    } else {
        VeskFree(&psPool->sAllocationContext, psSet->pui32TexelCounts);
    }
    psSet->psBuffers = nullptr;
    psSet->pui32TexelCounts = nullptr;
}

// Frees one set: its number back to the pool, unlinked, unregistered, freed.
void FreeSet(DESCRIPTOR_POOL* psPool, DESCRIPTOR_SET* psSet) {
    // Sets without memory never took a number. For the others, the number can be handed out again
    // from here on, and its slot is rewritten when that happens.
    if (psSet->uSlot != DESCRIPTOR_SET_NO_SLOT) EntryAllocatorRelease(&psPool->entries, psSet->uSlot);
    // Unlinks from the doubly linked list. A set without a predecessor moves the list head, but
    // only if it really is the head.
    if (psSet->psPrev) {
        psSet->psPrev->psNext = psSet->psNext;
    } else if (psPool->psSetList == psSet) {
        psPool->psSetList = psSet->psNext;
    }
    if (psSet->psNext) psSet->psNext->psPrev = psSet->psPrev;
    // The metrics object is embedded in the set, so it has to be removed before the set's memory
    // is freed.
    VeskMetricsRemoveObject(InstanceOfDevice(psPool->sObject.psDevice), &psSet->sObject);
    FreeSetRecords(psPool, psSet);
    VeskFree(&psPool->sAllocationContext, psSet);
}

// Leaves the entry numbers alone, since both callers follow up by resetting or tearing down the
// whole allocator, which is cheaper than releasing them one by one. The list is not relinked on
// the way for the same reason.
void FreeAllSets(DESCRIPTOR_POOL* psPool) {
    DESCRIPTOR_SET* psSet = psPool->psSetList;
    while (psSet) {
        // The successor is read before the set that holds it is freed.
        DESCRIPTOR_SET* psNext = psSet->psNext;
        VeskMetricsRemoveObject(InstanceOfDevice(psPool->sObject.psDevice), &psSet->sObject);
        FreeSetRecords(psPool, psSet);
        VeskFree(&psPool->sAllocationContext, psSet);
        psSet = psNext;
    }
    psPool->psSetList = nullptr;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorPool(VkDevice device,
                                                      const VkDescriptorPoolCreateInfo* pCreateInfo,
                                                      const VkAllocationCallbacks* pAllocator,
                                                      VkDescriptorPool* pDescriptorPool) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO");
    }
    ALLOCATION_CONTEXT sContext{psDevice->sAllocationContext.psInstanceCallbacks,
                                psDevice->sAllocationContext.psDeviceCallbacks, pAllocator, nullptr,
                                VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    OBJECT* psObject = nullptr;
    const VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_DESCRIPTOR_POOL, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psPool = reinterpret_cast<DESCRIPTOR_POOL*>(psObject);
    // The pool keeps its own context, and its sets, records and tables are later allocated and
    // freed through it.
    psPool->sAllocationContext = sContext;
    // The application's callback structure need not outlive this call, so it is copied into the
    // pool and the context is pointed at the copy. This must come before EntryAllocatorInit, which
    // takes a copy of the context.
    if (pAllocator) {
        psPool->sAllocator = *pAllocator;
        psPool->sAllocationContext.psCallSiteCallbacks = &psPool->sAllocator;
    }
    if (pCreateInfo->flags > VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT) {
        VESK_ERROR("Unsupported creation flags");
    }
    psPool->uMaxSets = pCreateInfo->maxSets;
    // Summed on 64 bits: large counts saturate instead of wrapping to a small pool.
    uint64_t ui64Dwords = 0;
    // Adds up the set memory for the case that every descriptor is visible to all three driver
    // stages, each of which has words of its own.
    for (uint32_t i = 0; i < pCreateInfo->poolSizeCount; ++i) {
        const VkDescriptorPoolSize& size = pCreateInfo->pPoolSizes[i];
        const uint32_t uType = DescriptorTypeFromVk(size.type);
        if (uType == DESCRIPTOR_TYPE_INVALID) {
            VESK_ERROR("Invalid descriptor type");
            // An unknown type adds nothing to the size, and the other entries still count.
            continue;
        }
        const DESCRIPTOR_TYPE_INFO& t = g_asDescriptorTypeInfo[uType];
        // Both parts are rounded up to four words, which leaves room for alignment gaps. A type
        // with 6 primary and 7 secondary words counts 3 * (8 + 8) = 48 words, so ten of them add
        // 480.
        ui64Dwords += 3ull * (Align4(t.ui32PrimaryDwords) + Align4(t.ui32SecondaryDwords)) * size.descriptorCount;
    }
    psPool->uPoolSizeInDwords = ui64Dwords > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ui64Dwords);
    // A pool of size zero gets no entry allocator. The same test guards the reset and the
    // destruction, and the three have to stay in step.
    if (psPool->uPoolSizeInDwords) EntryAllocatorInit(&psPool->entries, &psPool->sAllocationContext);
    // No slots or blocks are made yet; the first set that needs memory brings them into being.
    psPool->uSlotCapacity = 0;
    psPool->psSlots = nullptr;
    psPool->psBlocks = nullptr;
    psPool->ui16BlockCount = 0;
    psPool->psSetList = nullptr;
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    *pDescriptorPool = VeskToHandle<VkDescriptorPool>(psPool);
    return VK_SUCCESS;
}

// Takes every set away but keeps the blocks mapped and the tables in place, so the pool can be
// refilled without new device memory. Slots keep their old contents, which is harmless because a
// slot is filled in again before its number is used.
VKAPI_ATTR VkResult VKAPI_CALL vkResetDescriptorPool(VkDevice, VkDescriptorPool descriptorPool,
                                                     VkDescriptorPoolResetFlags flags) {
    auto* psPool = VeskFromHandle<DESCRIPTOR_POOL>(descriptorPool);
    VESK_ASSERT(flags==0, "flags currently unsupported");
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_DESCRIPTOR_POOL);
    FreeAllSets(psPool);
    if (psPool->uPoolSizeInDwords) EntryAllocatorReset(&psPool->entries);
    // Sets fill a block from the start upwards, so returning the mark to zero makes the whole
    // block available.
    for (uint32_t b = 0; b < psPool->ui16BlockCount; ++b) psPool->psBlocks[b].uUsed = 0;
    return VK_SUCCESS;
}

void DescriptorPoolDestroy(const ALLOCATION_CONTEXT*, void* pvObject) {
    auto* psPool = static_cast<DESCRIPTOR_POOL*>(pvObject);
    // The sets go first: freeing them needs the pool's context and its device.
    FreeAllSets(psPool);
    if (psPool->uPoolSizeInDwords) {
        EntryAllocatorDeinit(&psPool->entries);
        VeskFree(&psPool->sAllocationContext, psPool->psSlots);
        for (uint32_t b = 0; b < psPool->ui16BlockCount; ++b) {
            // The CPU mapping is given back before the memory under it is freed.
            LMCSRVReleaseCPUMappingMIW(psPool->psBlocks[b].psMemory);
            FreeDeviceMem(psPool->psBlocks[b].psMemory);
        }
        VeskFree(&psPool->sAllocationContext, psPool->psBlocks);
    }
    // The pool's own context: it may point at the pool's copy of the callbacks, so take it first.
    ALLOCATION_CONTEXT sContext = psPool->sAllocationContext;
    // The callbacks are copied to the stack because the free call would otherwise read them from
    // the very memory it is releasing.
    VkAllocationCallbacks sCallbacks = psPool->sAllocator;
    // The context is redirected only if it pointed into the pool; without application callbacks it
    // stays as it is.
    if (sContext.psCallSiteCallbacks == &psPool->sAllocator) sContext.psCallSiteCallbacks = &sCallbacks;
    VeskFree(&sContext, psPool);
}

/* ---- Sets ------------------------------------------------------------------------------------ */

uint32_t* DescriptorSetMemory(const DESCRIPTOR_SET* psSet) {
    if (psSet->uSlot == DESCRIPTOR_SET_NO_SLOT) return nullptr;
    const DESCRIPTOR_POOL* psPool = psSet->psPool;
    const DESCRIPTOR_POOL_SLOT& slot = psPool->psSlots[psSet->uSlot];
    return reinterpret_cast<uint32_t*>(psPool->psBlocks[slot.ui16Block].pui8Cpu + slot.ui16Offset);
}

namespace {

// Gives the set its bytes: the first block with room, else a new block. A block is made at least
// as large as the set, so a set never runs past its block.
VkResult AllocateSetMemory(DESCRIPTOR_POOL* psPool, uint32_t uSlot, uint32_t uNeeded) {
    for (uint32_t b = 0; b < psPool->ui16BlockCount; ++b) {
        DESCRIPTOR_POOL_BLOCK& block = psPool->psBlocks[b];
        // The subtraction cannot wrap, as a block's used bytes never exceed its size. The second
        // test is needed because a slot stores its offset in 16 bits, while a block made for a
        // very large set can be longer than that.
        if (block.uSize - block.uUsed >= uNeeded && block.uUsed <= UINT16_MAX) {
            psPool->psSlots[uSlot] = {static_cast<uint16_t>(b), static_cast<uint16_t>(block.uUsed)};
            block.uUsed += uNeeded;
            return VK_SUCCESS;
        }
    }
    // Block numbers are 16 bits wide in a slot and in the count, so the count must not go beyond
    // 65535.
    if (psPool->ui16BlockCount == UINT16_MAX) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    const uint32_t uCount = psPool->ui16BlockCount + 1u;
    // The larger block table is allocated before any device memory, so its failure leaves nothing
    // to undo.
    auto* psBlocks = static_cast<DESCRIPTOR_POOL_BLOCK*>(
        AllocLabelled(&psPool->sAllocationContext, "DESCRIPTOR_POOL.psBlocks", uint64_t{uCount} * sizeof(DESCRIPTOR_POOL_BLOCK)));
    if (!psBlocks) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Small pools get a block of just their estimated size: 100 words make 400 bytes. From 4096
    // words on, which is 16384 bytes, blocks have the fixed size and the pool takes more of them
    // as it fills.
    uint32_t uSize = psPool->uPoolSizeInDwords < 4096 ? psPool->uPoolSizeInDwords * 4 : DESCRIPTOR_POOL_BLOCK_BYTES;
    // The estimate does not bound a single set, so the block is widened when this set needs more.
    if (uSize < uNeeded) uSize = uNeeded;
    DESCRIPTOR_POOL_BLOCK sBlock{};
    sBlock.uSize = uSize;
    // The set that caused the block owns its first bytes, which is why the slot below gets offset
    // 0.
    sBlock.uUsed = uNeeded;
    DEVICE* psDevice = psPool->sObject.psDevice;
    VkResult eResult = SubAllocDeviceMem(psDevice->hGeneralHeap, uSize, DESCRIPTOR_POOL_BLOCK_ALIGN,
                                         &sBlock.psMemory, VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) {
        VeskFree(&psPool->sAllocationContext, psBlocks);
        return eResult;
    }
    void* pvCpu = nullptr;
    // The mapping is taken once and held until the pool is destroyed, so descriptor writes need no
    // mapping call. On failure both the device memory and the new table are given back, and the
    // pool is unchanged.
    if (LMCSRVAcquireCPUMappingMIW(sBlock.psMemory, &pvCpu) != LMCSRV_OK) {
        FreeDeviceMem(sBlock.psMemory);
        VeskFree(&psPool->sAllocationContext, psBlocks);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    sBlock.pui8Cpu = static_cast<uint8_t*>(pvCpu);
    // The pool switches to the new table only now, when nothing can fail any more.
    if (psPool->ui16BlockCount) memcpy(psBlocks, psPool->psBlocks, psPool->ui16BlockCount * sizeof(DESCRIPTOR_POOL_BLOCK));
    psBlocks[uCount - 1] = sBlock;
    VeskFree(&psPool->sAllocationContext, psPool->psBlocks);
    psPool->psBlocks = psBlocks;
    psPool->ui16BlockCount = static_cast<uint16_t>(uCount);
    psPool->psSlots[uSlot] = {static_cast<uint16_t>(uCount - 1), 0};
    return VK_SUCCESS;
}

// Slots are indexed directly by entry number, so the table has to cover the highest number in use.
// It grows by 4096, the size of one allocator group.
VkResult GrowSlots(DESCRIPTOR_POOL* psPool) {
    const uint32_t uCapacity = psPool->uSlotCapacity + DESCRIPTOR_POOL_SLOT_STEP;
    auto* psSlots = static_cast<DESCRIPTOR_POOL_SLOT*>(AllocLabelled(
        &psPool->sAllocationContext, "DESCRIPTOR_POOL.psSlots", uint64_t{uCapacity} * sizeof(DESCRIPTOR_POOL_SLOT)));
    if (!psSlots) return VK_ERROR_OUT_OF_HOST_MEMORY;
    if (psPool->uSlotCapacity) memcpy(psSlots, psPool->psSlots, psPool->uSlotCapacity * sizeof(DESCRIPTOR_POOL_SLOT));
    VeskFree(&psPool->sAllocationContext, psPool->psSlots);
    psPool->psSlots = psSlots;
    psPool->uSlotCapacity = uCapacity;
    return VK_SUCCESS;
}

// Primary and secondary words of element e of a mapping in stage s.
uint32_t* PrimaryWords(uint32_t* pui32Set, const SET_LAYOUT* psLayout, const DESCRIPTOR_MAPPING* m,
                       uint32_t s, uint32_t e) {
    // All terms count 32-bit words. With a stage start of 16, a binding offset of 8 and 4 words
    // per element, element 2 begins at word 16 + 8 + 2 * 4 = 32. Must not be used for dynamic
    // buffers, whose offset is relative to another area; both callers that handle them return
    // first.
    return pui32Set + psLayout->asStageMemory[s].uPrimaryStart + m->asStage[s].uPrimaryOffset +
           e * g_asDescriptorTypeInfo[m->eType].ui32PrimaryDwords;
}
uint32_t* SecondaryWords(uint32_t* pui32Set, const SET_LAYOUT* psLayout, const DESCRIPTOR_MAPPING* m,
                         uint32_t s, uint32_t e) {
    return pui32Set + psLayout->asStageMemory[s].uSecondaryStart + m->asStage[s].uSecondaryOffset +
           e * g_asDescriptorTypeInfo[m->eType].ui32SecondaryDwords;
}

// Fills in the samplers fixed by the layout once, at allocation. Later writes skip the sampler
// part of such bindings, so nothing else would ever store these words. Needs the set's slot, pool
// and layout to be in place.
void WriteImmutableSamplers(DESCRIPTOR_SET* psSet) {
    const SET_LAYOUT* psLayout = psSet->psLayout;
    uint32_t* pui32Set = DescriptorSetMemory(psSet);
    for (uint32_t i = 0; i < psLayout->uDescriptorMappingCount; ++i) {
        const DESCRIPTOR_MAPPING* m = &psLayout->psDescriptorMappings[i];
        if (!m->copy_of_pImmutableSamplers) continue;
        // A combined descriptor has four words of image state in front of its sampler words; a
        // plain sampler starts at word 0.
        const uint32_t uHalf = m->eType == DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER ? 4 : 0;
        for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
            // A stage that does not use the binding has no words reserved for it.
            if (!m->asStage[s].bUsed) continue;
            for (uint32_t e = 0; e < m->uDescriptorCount; ++e) {
                const SAMPLER* psSampler = m->copy_of_pImmutableSamplers[e];
                if (!psSampler) continue;
                SamplerDescriptorWords(psSampler, PrimaryWords(pui32Set, psLayout, m, s, e) + uHalf);
            }
        }
    }
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkAllocateDescriptorSets(VkDevice device,
                                                        const VkDescriptorSetAllocateInfo* pAllocateInfo,
                                                        VkDescriptorSet* pDescriptorSets) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    auto* psPool = VeskFromHandle<DESCRIPTOR_POOL>(pAllocateInfo->descriptorPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_DESCRIPTOR_POOL);
    if (pAllocateInfo->sType != VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pAllocateInfo->sType),
                         "VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO");
    }
    if (pAllocateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO");
    // A failure part-way gives back the sets this call made and leaves every handle null, so the
    // caller never holds a half-made array.
    const auto Unwind = [&](uint32_t uMade, VkResult eFailure) {
        // The first uMade handles belong to finished sets that are already in the pool's list, so
        // FreeSet can take them apart completely. The set that failed is cleaned up by the code
        // that noticed the failure.
        for (uint32_t j = 0; j < uMade; ++j) {
            FreeSet(psPool, VeskFromHandle<DESCRIPTOR_SET>(pDescriptorSets[j]));
        }
        for (uint32_t j = 0; j < pAllocateInfo->descriptorSetCount; ++j) pDescriptorSets[j] = VK_NULL_HANDLE;
        return eFailure;
    };
    for (uint32_t i = 0; i < pAllocateInfo->descriptorSetCount; ++i) {
        auto* psLayout = VeskFromHandle<SET_LAYOUT>(pAllocateInfo->pSetLayouts[i]);
        VESK_ASSERT_TYPE(psLayout, OBJECT_TYPE_SET_LAYOUT);
        ALLOCATION_CONTEXT sContext = psPool->sAllocationContext;
        OBJECT* psObject = nullptr;
        VkResult eResult = CreateObject(psLayout->sObject.psDevice, &sContext, OBJECT_TYPE_DESCRIPTOR_SET, &psObject);
        if (eResult != VK_SUCCESS) return Unwind(i, eResult);
        auto* psSet = reinterpret_cast<DESCRIPTOR_SET*>(psObject);
        // Marks the set as having no memory until a slot is really assigned, which is also its
        // final state for a layout without bindings.
        psSet->uSlot = DESCRIPTOR_SET_NO_SLOT;
        psSet->ui64DevAddr = 0;
        if (!AllocateSetRecords(psPool, psSet, psLayout)) {
            // The set is not yet in the list or the metrics, so it is freed directly and not
            // through FreeSet.
            VeskFree(&psPool->sAllocationContext, psSet);
            return Unwind(i, VK_ERROR_OUT_OF_HOST_MEMORY);
        }
        if (psLayout->uDescriptorMappingCount) {
            uint32_t uSlot = 0;
            const int32_t i32Got = EntryAllocatorGet(&psPool->entries, &uSlot);
            if (i32Got < 0) {
                FreeSetRecords(psPool, psSet);
                VeskFree(&psPool->sAllocationContext, psSet);
                // Running out of numbers is reported as lack of device memory, and -1 as a failed
                // host allocation.
                return Unwind(i, i32Got == -1 ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_OUT_OF_DEVICE_MEMORY);
            }
            // The slot table must reach uSlot before AllocateSetMemory writes to it.
            eResult = VK_SUCCESS;
            while (eResult == VK_SUCCESS && uSlot >= psPool->uSlotCapacity) eResult = GrowSlots(psPool);
            // The layout counts in words and the pool's blocks in bytes, hence the factor of four.
            if (eResult == VK_SUCCESS) eResult = AllocateSetMemory(psPool, uSlot, psLayout->uTotalSize * 4);
            if (eResult != VK_SUCCESS) {
                // From here on the number is taken as well, so it has to go back along with the
                // records and the set.
                EntryAllocatorRelease(&psPool->entries, uSlot);
                FreeSetRecords(psPool, psSet);
                VeskFree(&psPool->sAllocationContext, psSet);
                return Unwind(i, eResult);
            }
            psSet->uSlot = uSlot;
            // Read only after the memory step, since that step fills the slot and may replace the
            // block table.
            const DESCRIPTOR_POOL_SLOT& slot = psPool->psSlots[uSlot];
            psSet->ui64DevAddr = psPool->psBlocks[slot.ui16Block].psMemory->sDevVAddr + slot.ui16Offset;
        }
        // New sets go to the front of the list, which takes constant time.
        psSet->psNext = psPool->psSetList;
        psSet->psPrev = nullptr;
        if (psPool->psSetList) psPool->psSetList->psPrev = psSet;
        psPool->psSetList = psSet;
        // The layout is referenced and not copied. Every later update reads it through this
        // pointer, so it must still exist then.
        psSet->psLayout = psLayout;
        psSet->psPool = psPool;
        // Comes after the pool and layout pointers are stored, because the function reaches the
        // set's memory through them.
        if (psSet->uSlot != DESCRIPTOR_SET_NO_SLOT) WriteImmutableSamplers(psSet);
        VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
        // The handle is stored last, so the handles before index i are exactly the finished sets
        // that Unwind may free.
        pDescriptorSets[i] = VeskToHandle<VkDescriptorSet>(psSet);
    }
    return VK_SUCCESS;
}

// The sets must come from the given pool: their numbers, list links and allocations are returned
// to that pool without looking at the one stored in the set.
VKAPI_ATTR VkResult VKAPI_CALL vkFreeDescriptorSets(VkDevice, VkDescriptorPool descriptorPool,
                                                    uint32_t descriptorSetCount,
                                                    const VkDescriptorSet* pDescriptorSets) {
    auto* psPool = VeskFromHandle<DESCRIPTOR_POOL>(descriptorPool);
    for (uint32_t i = 0; i < descriptorSetCount; ++i) {
        auto* psSet = VeskFromHandle<DESCRIPTOR_SET>(pDescriptorSets[i]);
        if (psSet) FreeSet(psPool, psSet);  // null handles are allowed and skipped
    }
    return VK_SUCCESS;
}

/* ---- Updates --------------------------------------------------------------------------------- */

namespace {

constexpr uint32_t kStorageBit = 0x1000000u;  // word 3 of storage images and storage texel buffers

// Where one element lands in one stage: its primary and secondary words.
struct ELEMENT_WORDS {
    uint32_t* P;
    uint32_t* S;
};

// Stores seven words, as many as PIPELINE_LAYOUT_IMAGE_ENTRY_WORDS, with the low half of the
// address first. The buffer-view writer uses the width and height positions of the same
// arrangement.
void WriteImageInformation(uint32_t* S, const IMAGE_VIEW* psView) {
    S[0] = static_cast<uint32_t>(psView->ui64FirstLayerAddr);
    S[1] = static_cast<uint32_t>(psView->ui64FirstLayerAddr >> 32);
    S[2] = psView->ui32LayerStride;
    S[3] = psView->ui32MaxLayer;
    S[4] = psView->ui32Width;
    S[5] = psView->ui32Height;
    S[6] = psView->ui32Depth;
}

// Gives false for a null handle, on which the caller drops that one element and goes on with the
// rest of the write.
bool CheckType(const void* pv, OBJECT_TYPE eType) {
    const auto* psObject = static_cast<const OBJECT*>(pv);
    if (!psObject) {
        VESK_ASSERT_FAIL("Null handle in a descriptor write");
        return false;
    }
    VESK_ASSERT(psObject->eType==eType, "Invalid internal object type");
    return true;
}

void DescriptorUpdateSamplerFast(const ELEMENT_WORDS& w, const SAMPLER* psSampler) {
    SamplerDescriptorWords(psSampler, w.P);
}

void DescriptorUpdateSamplerTextureFast(const ELEMENT_WORDS& w, const IMAGE_VIEW* psView,
                                        const SAMPLER* psSampler) {
    memcpy(w.P, psView->aui32TexState, 16);
    // The sampler is null when the layout fixes it. Its words are then left alone, so those
    // written at allocation survive every image update.
    if (psSampler) SamplerDescriptorWords(psSampler, w.P + 4);
    WriteImageInformation(w.S, psView);
}

void DescriptorUpdateTextureFast(const ELEMENT_WORDS& w, const IMAGE_VIEW* psView, bool bStorage) {
    if (!bStorage) {
        memcpy(w.P, psView->aui32TexState, 16);
        WriteImageInformation(w.S, psView);
        return;
    }
    // Cube views carry a separate set of texture words for storage use; other views share the
    // words used for sampling.
    memcpy(w.P, (psView->bCube || psView->bCubeArray) ? psView->aui32CubeStorageTexState : psView->aui32TexState, 16);
    // The bit is added to the copy in set memory, after the memcpy that would overwrite it. The
    // view's own words stay usable for sampling.
    w.P[3] |= kStorageBit;
    WriteImageInformation(w.S, psView);
    if (psView->bCubeArray) {
        // A storage image addresses faces as layers: stride per face, highest face index.
        w.S[2] = psView->ui32LayerStride / 6;
        // Builds on the value WriteImageInformation has just stored, so it has to follow that
        // call. With two cubes the highest cube index is 1, which becomes 1 * 6 + 5 = 11, the last
        // of faces 0 to 11.
        w.S[3] = w.S[3] * 6 + 5;
    }
}

void DescriptorUpdateBufferViewFast(const ELEMENT_WORDS& w, const BUFFER_VIEW* psView, uint32_t uTexels,
                                    bool bStorage) {
    memcpy(w.P, psView->aui32TexState, 16);
    if (bStorage) w.P[3] |= kStorageBit;
    // A texel buffer is described as an image one row high: the texel count takes the width
    // position and 1 the height. The other secondary words are not written.
    w.S[4] = uTexels;
    w.S[5] = 1;
}

void DescriptorUpdateBufferInfoFast(const ELEMENT_WORDS& w, const DESCRIPTOR_SET_BUFFER& sBuffer, bool bRobust) {
    // Primary positions of buffers are even (alignment 2), so the address is one 64-bit store.
    w.P[0] = static_cast<uint32_t>(sBuffer.ui64Address);
    w.P[1] = static_cast<uint32_t>(sBuffer.ui64Address >> 32);
    // The range is stored just for devices created with robustBufferAccess; without it the
    // secondary word keeps its old value.
    if (bRobust) w.S[0] = static_cast<uint32_t>(sBuffer.ui64Range);
}

void DescriptorUpdateInputAttachmentFast(const ELEMENT_WORDS& w, const IMAGE_VIEW* psView, const DEVICE* psDevice) {
    // A multisampled attachment is read one sample at a time as a texture: by its sampled words,
    // which carry the sample count the storage words lack.
    const bool bMultisampled = psView->psImage->sInfo.samples > VK_SAMPLE_COUNT_1_BIT;
    memcpy(w.P, bMultisampled ? psView->aui32TexState : psView->aui32StorageTexState, 16);
    // The default sampler's words go where a combined descriptor keeps its sampler, right behind
    // the four words of image state. The secondary words are not touched.
    w.P[4] = psDevice->aui32DefaultSamplerWords[0];
    w.P[5] = psDevice->aui32DefaultSamplerWords[1];
}

// A write or copy of more descriptors than are left in its binding goes on at element 0 of the
// next binding by number, and so on (Vulkan's consecutive bindings); bindings of count 0, and
// numbers the layout lacks, hold no element and are passed over. The update's elements thus run
// through the layout's sorted mappings, which the cursor walks.
struct ELEMENT_CURSOR {
    const SET_LAYOUT* psLayout;
    uint32_t uMapping;  // index in the sorted mappings
    uint32_t uElement;  // within that mapping

    // Valid only while uMapping is below the layout's binding count, so not after Settle has
    // returned false.
    const DESCRIPTOR_MAPPING* Mapping() const { return &psLayout->psDescriptorMappings[uMapping]; }
    // Passes over whole bindings until the element lies within one; false past the last binding.
    bool Settle() {
        // With bindings of 4, 0 and 3 elements, element 5 of the first becomes element 1 of the
        // third: 5 - 4 = 1, the empty binding takes nothing off, and 1 lies below 3.
        while (uElement >= Mapping()->uDescriptorCount) {
            uElement -= Mapping()->uDescriptorCount;
            if (++uMapping == psLayout->uDescriptorMappingCount) return false;
        }
        return true;
    }
    void Next() {
        ++uElement;
        // The result is ignored on purpose: stepping off the last binding happens only after the
        // final element, and the loops end by their own count before using the cursor again.
        Settle();
    }
};

bool SameKind(const DESCRIPTOR_MAPPING* a, const DESCRIPTOR_MAPPING* b) {
    // For immutable samplers it matters whether both bindings have them, not which ones they are.
    return a->eVkType == b->eVkType && a->uStageFlags == b->uStageFlags &&
           (a->copy_of_pImmutableSamplers != nullptr) == (b->copy_of_pImmutableSamplers != nullptr);
}

// The elements of one side of an update: uCount descriptors from element uFirst of mapping m on.
// Every binding the update reaches must be of m's type, and of the stage flags and immutable-sampler
// use of the first that holds elements; an update past the last binding, or into a binding of
// another kind, would put descriptors where the layout has none of their kind, so it is refused
// whole. On success the cursor is at the first element.
bool ElementsWithin(const SET_LAYOUT* psLayout, const DESCRIPTOR_MAPPING* m, uint32_t uFirst, uint32_t uCount,
                    ELEMENT_CURSOR* psCursor) {
    // An empty update is turned away without a message, and the callers then do nothing.
    if (uCount == 0) return false;
    // The subtraction is meaningful only if m points into this layout's own array, as the result
    // of DescriptorMappingFromBinding does.
    const uint32_t uStart = static_cast<uint32_t>(m - psLayout->psDescriptorMappings);
    const DESCRIPTOR_MAPPING* psKind = nullptr;
    // Summed on 64 bits so that a huge first element cannot wrap round to a small total. Starting
    // at element 3 of a 4-element binding with 3 descriptors gives 6; the binding covers 4, and
    // the next one must hold the remaining 2.
    uint64_t ui64Left = uint64_t{uFirst} + uCount;  // elements from element 0 of the binding in hand
    for (uint32_t i = uStart;; ++i) {
        if (i == psLayout->uDescriptorMappingCount) {
            VESK_ASSERT_FAIL("Array elements past the binding");
            return false;
        }
        const DESCRIPTOR_MAPPING* n = &psLayout->psDescriptorMappings[i];
        if (n->uDescriptorCount) {
            // The reference is the first binding that holds elements, as the starting binding may
            // itself be empty and then its stage flags do not matter.
            if (!psKind) psKind = n;
            if (n->eVkType != m->eVkType || !SameKind(n, psKind)) {
                VESK_ASSERT_FAIL("Array elements past the binding");
                return false;
            }
        }
        if (ui64Left <= n->uDescriptorCount) break;
        ui64Left -= n->uDescriptorCount;
    }
    *psCursor = {psLayout, uStart, uFirst};
    // The first element may lie beyond the starting binding, so the cursor is moved on to the
    // right one. This cannot run off the end, because the loop has shown that the bindings hold
    // more than uFirst elements.
    psCursor->Settle();
    return true;
}

DESCRIPTOR_SET_BUFFER BufferRecord(const VkDescriptorBufferInfo& info) {
    const auto* psBuffer = VeskFromHandle<BUFFER>(info.buffer);
    const uint64_t ui64Size = psBuffer->sObject.uiSize;
    uint64_t ui64Range = info.range;
    // The whole-size marker becomes the bytes from the offset to the end, and an offset past the
    // end gives 0 instead of wrapping.
    if (info.range == VK_WHOLE_SIZE) ui64Range = info.offset <= ui64Size ? ui64Size - info.offset : 0;
    // The range is rounded down to whole words: a 100-byte buffer bound whole from offset 30
    // leaves 70 bytes, stored as 68.
    return {psBuffer->sObject.sVirtAddr.uiAddr + info.offset, ui64Range & ~uint64_t{3}};
}

// Descriptor uIndex of the write, into element e of mapping m.
void WriteElement(DEVICE* psDevice, DESCRIPTOR_SET* psSet, const DESCRIPTOR_MAPPING* m, uint32_t e,
                  const VkWriteDescriptorSet& write, uint32_t uIndex) {
    // Works in two passes. The first resolves and checks the handles and updates the set-wide
    // records; the second stores the words once for each stage that uses the binding. A bad handle
    // returns during the first pass, before any set memory is changed.
    const SET_LAYOUT* psLayout = psSet->psLayout;
    const bool bRobust = psDevice->sPhysicalDeviceFeatures.robustBufferAccess != 0;
    const bool bImmutable = m->copy_of_pImmutableSamplers != nullptr;
    const SAMPLER* psSampler = nullptr;
    const IMAGE_VIEW* psImageView = nullptr;
    const BUFFER_VIEW* psBufferView = nullptr;
    uint32_t uTexels = 0;
    DESCRIPTOR_SET_BUFFER sBuffer{};

    // Set-wide records first, checked against the record's size.
    switch (write.descriptorType) {
        case VK_DESCRIPTOR_TYPE_SAMPLER:
            // The sampler is fixed by the layout and was written at allocation, so there is
            // nothing to update.
            if (bImmutable) return;
            psSampler = VeskFromHandle<SAMPLER>(write.pImageInfo[uIndex].sampler);
            if (!CheckType(psSampler, OBJECT_TYPE_SAMPLER)) return;
            break;
        case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
            // With immutable samplers the application's sampler field is not read, and psSampler
            // stays null as a sign to leave those words alone.
            if (!bImmutable) {
                psSampler = VeskFromHandle<SAMPLER>(write.pImageInfo[uIndex].sampler);
                if (!CheckType(psSampler, OBJECT_TYPE_SAMPLER)) return;
            }
            /* fall through */
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
            psImageView = VeskFromHandle<IMAGE_VIEW>(write.pImageInfo[uIndex].imageView);
            if (!CheckType(psImageView, OBJECT_TYPE_IMAGE_VIEW)) return;
            break;
        case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: {
            psBufferView = VeskFromHandle<BUFFER_VIEW>(write.pTexelBufferView[uIndex]);
            if (!CheckType(psBufferView, OBJECT_TYPE_BUFFER_VIEW)) return;
            const uint32_t uBytes = GetPixelFormatBytesPerPixel(psBufferView->eVLTPixFmt);
            // Counts whole texels: 100 bytes at 16 bytes per texel give 6. A format without a byte
            // size gives 0 instead of a division by zero.
            uTexels = uBytes ? static_cast<uint32_t>(psBufferView->ui64Range / uBytes) : 0;
            // The layout gave the binding its image indices and the set a count for each.
            if (m->uFirstIndex != DESCRIPTOR_NO_INDEX) psSet->pui32TexelCounts[m->uFirstIndex + e] = uTexels;
            break;
        }
        default: {  // the four buffer types
            const VkDescriptorBufferInfo& info = write.pBufferInfo[uIndex];
            // Must come before BufferRecord, which reads the buffer object without testing the
            // handle.
            if (!CheckType(VeskFromHandle<BUFFER>(info.buffer), OBJECT_TYPE_BUFFER)) return;
            sBuffer = BufferRecord(info);
            // The layout gave the binding its buffer indices and the set a record for each.
            if (m->uFirstIndex != DESCRIPTOR_NO_INDEX) psSet->psBuffers[m->uFirstIndex + e] = sBuffer;
            if (DescriptorTypeIsDynamic(m->eType)) return;  // dynamic buffers keep no set memory
            break;
        }
    }

    uint32_t* pui32Set = DescriptorSetMemory(psSet);
    // Sets without memory are done at this point, with their records already up to date.
    if (!pui32Set) return;
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
        if (!m->asStage[s].bUsed) continue;
        // Each stage has its own copy of the descriptor at its own offsets, so the addresses are
        // worked out anew for every stage.
        const ELEMENT_WORDS w{PrimaryWords(pui32Set, psLayout, m, s, e), SecondaryWords(pui32Set, psLayout, m, s, e)};
        switch (write.descriptorType) {
            case VK_DESCRIPTOR_TYPE_SAMPLER:
                DescriptorUpdateSamplerFast(w, psSampler);
                break;
            case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
                DescriptorUpdateSamplerTextureFast(w, psImageView, psSampler);
                break;
            case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
            case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
                DescriptorUpdateTextureFast(w, psImageView, write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
                break;
            case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
            case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
                DescriptorUpdateBufferViewFast(w, psBufferView, uTexels,
                                               write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER);
                break;
            case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
                DescriptorUpdateInputAttachmentFast(w, psImageView, psDevice);
                break;
            default:
                DescriptorUpdateBufferInfoFast(w, sBuffer, bRobust);
                break;
        }
    }
}

void WriteDescriptors(DEVICE* psDevice, const VkWriteDescriptorSet& write) {
    auto* psSet = VeskFromHandle<DESCRIPTOR_SET>(write.dstSet);
    VESK_ASSERT_TYPE(psSet, OBJECT_TYPE_DESCRIPTOR_SET);
    if (write.sType != VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(write.sType),
                         "VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET");
    }
    if (write.pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET");
    // The switches in WriteElement treat every type they do not name as a buffer, so types above
    // the last known one have to be stopped here. The unsigned cast also catches negative values.
    if (static_cast<uint32_t>(write.descriptorType) > VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT) {
        VESK_ERROR("Invalid descriptor type passed to vkUpdateDescriptors");
        return;
    }
    const DESCRIPTOR_MAPPING* m = DescriptorMappingFromBinding(psSet->psLayout, write.dstBinding);
    if (!m) return;
    // A binding of a type the layout did not know has no words, records or sizes to write.
    if (m->eType >= DESCRIPTOR_TYPE_COUNT) {
        VESK_ERROR("Descriptor write to a binding of an invalid type");
        return;
    }
    // A descriptor of another type has other sizes: written anyway it would run over its neighbours.
    if (DescriptorTypeFromVk(write.descriptorType) != m->eType) {
        VESK_ASSERT_TEXT("eType==psMapping->eType", "Descriptor type does not match the binding");
        return;
    }
    ELEMENT_CURSOR c{};
    // The whole span is checked before the first element is stored, so a write that does not fit
    // changes nothing.
    if (!ElementsWithin(psSet->psLayout, m, write.dstArrayElement, write.descriptorCount, &c)) return;
    // Two positions advance together: i counts through the application's arrays, while the cursor
    // may move on into the next binding.
    for (uint32_t i = 0; i < write.descriptorCount; ++i, c.Next()) {
        WriteElement(psDevice, psSet, c.Mapping(), c.uElement, write, i);
    }
}

// Element a of mapping psFrom in psSrc to element b of mapping psTo in psDst; both of one type.
void CopyElement(const DESCRIPTOR_SET* psSrc, const DESCRIPTOR_MAPPING* psFrom, uint32_t a, DESCRIPTOR_SET* psDst,
                 const DESCRIPTOR_MAPPING* psTo, uint32_t b) {
    const uint32_t eType = psFrom->eType;
    // The set-wide records travel with the descriptors: dynamic buffers live only there.
    if (psFrom->uFirstIndex != DESCRIPTOR_NO_INDEX && psTo->uFirstIndex != DESCRIPTOR_NO_INDEX) {
        // Relies on the order of DESCRIPTOR_TYPE: the four buffer types are numbered 4 to 7, and
        // the image and sampler types lie below them.
        if (eType >= DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
            psDst->psBuffers[psTo->uFirstIndex + b] = psSrc->psBuffers[psFrom->uFirstIndex + a];
        } else {
            psDst->pui32TexelCounts[psTo->uFirstIndex + b] = psSrc->pui32TexelCounts[psFrom->uFirstIndex + a];
        }
    }
    // Dynamic offsets point into the bind-time dynamic area, not set memory: nothing more to copy.
    if (DescriptorTypeIsDynamic(eType)) return;
    uint32_t* pui32Src = DescriptorSetMemory(psSrc);
    uint32_t* pui32Dst = DescriptorSetMemory(psDst);
    if (!pui32Src || !pui32Dst) return;
    const DESCRIPTOR_TYPE_INFO& t = g_asDescriptorTypeInfo[eType];
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
        // The two bindings may have different stage flags. Only stages that have words on both
        // sides can be copied.
        if (!psFrom->asStage[s].bUsed || !psTo->asStage[s].bUsed) continue;
        // Source and destination may be the same set, even the same element, so the copy has to
        // allow for overlap. The sizes come from the shared driver type, which CopyDescriptors has
        // compared.
        memmove(PrimaryWords(pui32Dst, psDst->psLayout, psTo, s, b),
                PrimaryWords(pui32Src, psSrc->psLayout, psFrom, s, a), t.ui32PrimaryDwords * 4);
        memmove(SecondaryWords(pui32Dst, psDst->psLayout, psTo, s, b),
                SecondaryWords(pui32Src, psSrc->psLayout, psFrom, s, a), t.ui32SecondaryDwords * 4);
    }
}

void CopyDescriptors(const VkCopyDescriptorSet& copy) {
    auto* psSrc = VeskFromHandle<DESCRIPTOR_SET>(copy.srcSet);
    auto* psDst = VeskFromHandle<DESCRIPTOR_SET>(copy.dstSet);
    VESK_ASSERT_TYPE(psSrc, OBJECT_TYPE_DESCRIPTOR_SET);
    VESK_ASSERT_TYPE(psDst, OBJECT_TYPE_DESCRIPTOR_SET);
    if (copy.sType != VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(copy.sType),
                         "VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET");
    }
    if (copy.pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET");
    // Each side is looked up in its own set's layout, since the two sets need not share one.
    const DESCRIPTOR_MAPPING* psSrcMapping = DescriptorMappingFromBinding(psSrc->psLayout, copy.srcBinding);
    const DESCRIPTOR_MAPPING* psDestMapping = DescriptorMappingFromBinding(psDst->psLayout, copy.dstBinding);
    if (!psSrcMapping || !psDestMapping) return;
    // Has to come before the comparison below: two invalid types would be equal to each other, and
    // the type is later used to index the type table.
    if (psSrcMapping->eType >= DESCRIPTOR_TYPE_COUNT || psDestMapping->eType >= DESCRIPTOR_TYPE_COUNT) {
        VESK_ERROR("Descriptor copy between bindings of an invalid type");
        return;
    }
    if (psSrcMapping->eType != psDestMapping->eType) {
        VESK_ASSERT_TEXT("psSrcMapping->eType==psDestMapping->eType", "Mismatching descriptor types");
        return;
    }
    // Both sides are checked before anything is written.
    ELEMENT_CURSOR src{};
    ELEMENT_CURSOR dst{};
    if (!ElementsWithin(psSrc->psLayout, psSrcMapping, copy.srcArrayElement, copy.descriptorCount, &src) ||
        !ElementsWithin(psDst->psLayout, psDestMapping, copy.dstArrayElement, copy.descriptorCount, &dst)) {
        return;
    }
    // The cursors cross binding borders independently. If the source has two bindings of 2 and the
    // destination one of 4, the third descriptor goes from element 0 of the second source binding
    // to element 2.
    for (uint32_t i = 0; i < copy.descriptorCount; ++i, src.Next(), dst.Next()) {
        CopyElement(psSrc, src.Mapping(), src.uElement, psDst, dst.Mapping(), dst.uElement);
    }
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkUpdateDescriptorSets(VkDevice device, uint32_t descriptorWriteCount,
                                                  const VkWriteDescriptorSet* pDescriptorWrites,
                                                  uint32_t descriptorCopyCount,
                                                  const VkCopyDescriptorSet* pDescriptorCopies) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    // All writes are carried out before the copies, each in array order, so a copy sees what the
    // writes and the earlier copies of the same call have stored.
    for (uint32_t i = 0; i < descriptorWriteCount; ++i) WriteDescriptors(psDevice, pDescriptorWrites[i]);
    for (uint32_t i = 0; i < descriptorCopyCount; ++i) CopyDescriptors(pDescriptorCopies[i]);
}
