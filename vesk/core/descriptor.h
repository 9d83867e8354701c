/*
 * Descriptors: set layouts (where every binding's descriptor words lie in a set's memory, per
 * shader stage, and which resource numbers they take), pipeline layouts (set layouts stacked per
 * stage into the stage's descriptor constant registers, push-constant ranges), descriptor pools
 * (set memory sub-allocated in blocks of the General heap, set numbers from a bit allocator) and
 * descriptor sets with the words each descriptor type stores. Source unit vesk/core/descriptor:
 * descriptor.cpp holds the layouts, descriptor_set.cpp the pools and sets.
 * May call: vesk/util, the object model, the metrics, device memory, samplers, buffers and images,
 * hwcommon's pixel formats, the services' CPU mapping.
 */
#ifndef VESK_CORE_DESCRIPTOR_H
#define VESK_CORE_DESCRIPTOR_H

#include <stdint.h>

#include "core/object.h"

struct SAMPLER;

/* The driver's descriptor types; every Vulkan descriptor type reduces to one of them. */
typedef enum DESCRIPTOR_TYPE {
    DESCRIPTOR_TYPE_IMAGE = 0,
    DESCRIPTOR_TYPE_IMAGE_STORAGE = 1,
    DESCRIPTOR_TYPE_SAMPLER = 2,
    DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER = 3,
    DESCRIPTOR_TYPE_UNIFORM_BUFFER = 4,
    DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC = 5,
    DESCRIPTOR_TYPE_STORAGE_BUFFER = 6,
    DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC = 7,
} DESCRIPTOR_TYPE;

#define DESCRIPTOR_TYPE_COUNT 8u
#define DESCRIPTOR_TYPE_INVALID 0xFFFFFFFFu

static inline bool DescriptorTypeIsDynamic(uint32_t ui32Type) { return (ui32Type | 2) == 7; }

typedef struct DESCRIPTOR_TYPE_INFO {
    const char* pszText;
    uint32_t ui32PrimaryDwords;
    uint32_t ui32SecondaryDwords;
    uint32_t ui32PrimaryAlign;
} DESCRIPTOR_TYPE_INFO;

extern const DESCRIPTOR_TYPE_INFO g_asDescriptorTypeInfo[DESCRIPTOR_TYPE_COUNT];

/* The driver type of a Vulkan descriptor type, or DESCRIPTOR_TYPE_INVALID above input attachment. */
uint32_t DescriptorTypeFromVk(VkDescriptorType eType);

/* Driver stages: vertex (vertex and geometry bits), fragment, compute. */
#define DESCRIPTOR_STAGE_COUNT 3u
extern const VkShaderStageFlags g_aui32DescriptorStageMask[DESCRIPTOR_STAGE_COUNT];

/* Resource classes, indexing eight-slot arrays (odd slots stay 0). */
#define RESOURCE_CLASS_IMAGE 0u
#define RESOURCE_CLASS_SAMPLER 2u
#define RESOURCE_CLASS_UNIFORM_BUFFER 4u
#define RESOURCE_CLASS_STORAGE_BUFFER 6u
#define RESOURCE_CLASS_SLOTS 8u

#define PIPELINE_LAYOUT_MAX_SETS 8u
/* A set's memory, far above what the device limits allow; keeps every offset and byte count of a
 * set (and the register numbers of eight sets) within 32 bits. */
#define SET_LAYOUT_MAX_DWORDS (1u << 24)
#define SET_LAYOUT_MAX_DYNAMIC_DESCRIPTORS 16u
#define DESCRIPTOR_NO_INDEX 0xFFFFFFFFu

typedef struct DESCRIPTOR_MAPPING_STAGE {
    uint8_t bUsed;
    uint32_t uMappingIndex;
    uint32_t uPrimaryOffset;       /* dwords from the stage's primary start (dynamic: its dynamic area) */
    uint32_t uSecondaryOffset;     /* dwords from the stage's secondary start */
    uint32_t uResourceIndex;       /* stage resource number of element 0 in its class */
    uint32_t uSecondResourceIndex; /* combined image sampler: its sampler-class number */
} DESCRIPTOR_MAPPING_STAGE;

typedef struct DESCRIPTOR_MAPPING {
    uint32_t eType;              /* DESCRIPTOR_TYPE */
    uint32_t uFirstIndex;        /* set-wide buffer or image index of element 0, or DESCRIPTOR_NO_INDEX */
    uint32_t uFirstDynamicIndex;
    uint32_t uDescriptorCount;
    DESCRIPTOR_MAPPING_STAGE asStage[DESCRIPTOR_STAGE_COUNT];
    struct SAMPLER** copy_of_pImmutableSamplers;
    /* The binding as the application gave it: an update running on into the next binding needs
     * the same Vulkan type and stage flags there. */
    VkDescriptorType eVkType;
    VkShaderStageFlags uStageFlags;
} DESCRIPTOR_MAPPING;

typedef struct SET_LAYOUT_STAGE_MEMORY {
    uint32_t uPrimaryStart;
    uint32_t uPrimarySize;
    uint32_t uDynamicSize;
    uint32_t uSecondaryStart;
    uint32_t uSecondarySize;
} SET_LAYOUT_STAGE_MEMORY;

typedef struct SET_LAYOUT_DYNAMIC_DESCRIPTOR {
    DESCRIPTOR_MAPPING* psMapping;
    uint32_t uElement;
} SET_LAYOUT_DYNAMIC_DESCRIPTOR;

typedef struct SET_LAYOUT {
    OBJECT sObject;
    uint32_t uDescriptorMappingCount;
    DESCRIPTOR_MAPPING* psDescriptorMappings;  /* sorted by binding number */
    uint32_t* pui32SparseDescriptorMapping;    /* sorted binding numbers, NULL when 0..n-1 */
    uint32_t auResourceCount[DESCRIPTOR_STAGE_COUNT][RESOURCE_CLASS_SLOTS];
    uint32_t uTotalSize;                       /* dwords of set memory */
    SET_LAYOUT_STAGE_MEMORY asStageMemory[DESCRIPTOR_STAGE_COUNT];
    SET_LAYOUT_DYNAMIC_DESCRIPTOR asDynamicDescriptors[SET_LAYOUT_MAX_DYNAMIC_DESCRIPTORS];
    uint32_t uDynamicDescriptorCount;
    uint32_t uBufferDescriptorCount;           /* set-wide buffer indices: a set keeps a record for each */
    uint32_t uImageDescriptorCount;            /* set-wide image indices: a set keeps a texel count for each */
} SET_LAYOUT;

/* The device's push-constant bytes (its maxPushConstantsSize): every push-constant range and every
 * member of a shader's push-constant block ends within them. */
#define VESK_MAX_PUSH_CONSTANTS_SIZE 128u

/* The descriptors of each kind a shader stage takes (the device's maxPerStageDescriptor* limits and
 * its maxPerStageResources): a shader whose resource variables hold more is refused. A stage reads
 * its uniform blocks through 15 constant buffers, and a fragment shader that reads the sample mask
 * gets a uniform of its own for the GPU target, which may take one of them; a fragment compile is
 * told of the 16 input attachments a subpass may have. */
#define VESK_MAX_PER_STAGE_DESCRIPTORS 128u
#define VESK_MAX_PER_STAGE_UNIFORM_BUFFERS 14u
#define VESK_MAX_PER_STAGE_INPUT_ATTACHMENTS 16u

typedef struct PIPELINE_LAYOUT_PUSH_RANGE {
    uint32_t uOffset;
    uint32_t uSize;
} PIPELINE_LAYOUT_PUSH_RANGE;

typedef struct PIPELINE_LAYOUT_SET {
    uint32_t uPrimaryBase;
    uint32_t uPrimarySize;
    uint32_t uSecondaryBase;
    uint32_t uSecondarySize;
    uint8_t bSetFlag;
} PIPELINE_LAYOUT_SET;

typedef struct PIPELINE_LAYOUT_BUFFER_DESCRIPTOR {
    uint8_t bDynamic;
    uint32_t uBufferIndex;
    uint32_t uDynamicIndex;
    uint32_t uSet;
} PIPELINE_LAYOUT_BUFFER_DESCRIPTOR;

typedef struct PIPELINE_LAYOUT_IMAGE_INDEX {
    uint32_t uImageIndex;
    uint32_t uSet;
} PIPELINE_LAYOUT_IMAGE_INDEX;

#define PIPELINE_LAYOUT_IMAGE_ENTRY_WORDS 7u
#define PIPELINE_LAYOUT_PAIR_ENTRY_WORDS 2u

typedef struct PIPELINE_LAYOUT_STAGE {
    PIPELINE_LAYOUT_SET asSet[PIPELINE_LAYOUT_MAX_SETS];
    uint32_t uImageEntryCount;
    uint32_t* psImageEntries;          /* seven registers per image number */
    uint32_t uSamplerEntryCount;
    uint32_t* psSamplerEntries;        /* two registers per sampler number */
    uint32_t uUniformBufferEntryCount;
    uint32_t* psUniformBufferEntries;  /* {address, range} per uniform buffer number */
    uint32_t uStorageBufferEntryCount;
    uint32_t* psStorageBufferEntries;  /* {address, range} per storage buffer number */
    PIPELINE_LAYOUT_BUFFER_DESCRIPTOR* psBufferDescriptors;
    PIPELINE_LAYOUT_IMAGE_INDEX* psImageIndexEntries;
    uint32_t* pui32UniformBufferDescriptor;
    uint32_t uPrimaryEnd;
    uint32_t uTotalDynamicSize;
} PIPELINE_LAYOUT_STAGE;

typedef struct SET_LAYOUT_IN_CHAIN {
    SET_LAYOUT* psLayout;
    uint32_t auBaseResourceIndex[DESCRIPTOR_STAGE_COUNT][RESOURCE_CLASS_SLOTS];
} SET_LAYOUT_IN_CHAIN;

typedef struct PIPELINE_LAYOUT {
    OBJECT sObject;
    PIPELINE_LAYOUT_PUSH_RANGE asPushConstantRange[DESCRIPTOR_STAGE_COUNT];
    uint32_t uPushConstantStageFlags;
    PIPELINE_LAYOUT_STAGE asStage[DESCRIPTOR_STAGE_COUNT];
    uint32_t uChainSize;
    uint32_t aui32SetMask[DESCRIPTOR_STAGE_COUNT];
    SET_LAYOUT_IN_CHAIN asChain[PIPELINE_LAYOUT_MAX_SETS];
} PIPELINE_LAYOUT;

/* ---- Pools and sets ------------------------------------------------------------------------ */

/* Entry numbers group << 12 | word << 6 | bit: 64 groups of 64 words of 64 bits. */
#define ENTRY_ALLOCATOR_GROUPS 64u
#define ENTRY_ALLOCATOR_WORDS 64u
#define ENTRY_ALLOCATOR_ENTRIES (ENTRY_ALLOCATOR_GROUPS * ENTRY_ALLOCATOR_WORDS * 64u)

typedef struct ENTRY_ALLOCATOR {
    uint64_t ui64GroupsAvailable;
    uint64_t* pui64EntriesAvailable;  /* per group: words with a free bit */
    uint64_t* psEntriesAvailable;     /* per group 64 words: free entries */
    uint32_t uGroupCount;
    ALLOCATION_CONTEXT sAllocationContext;
} ENTRY_ALLOCATOR;

void EntryAllocatorInit(ENTRY_ALLOCATOR* psAllocator, const ALLOCATION_CONTEXT* psContext);
/* 0 and the lowest free entry; -1 on host allocation failure; -2 when every entry is taken. */
int32_t EntryAllocatorGet(ENTRY_ALLOCATOR* psAllocator, uint32_t* puEntry);
void EntryAllocatorRelease(ENTRY_ALLOCATOR* psAllocator, uint32_t uEntry);
void EntryAllocatorReset(ENTRY_ALLOCATOR* psAllocator);
void EntryAllocatorDeinit(ENTRY_ALLOCATOR* psAllocator);

typedef struct DESCRIPTOR_POOL_SLOT {
    uint16_t ui16Block;
    uint16_t ui16Offset; /* bytes into the block */
} DESCRIPTOR_POOL_SLOT;

typedef struct DESCRIPTOR_POOL_BLOCK {
    LMCSRV_DEVMEM_ALLOC* psMemory;
    uint32_t uUsed;  /* bytes handed out */
    uint32_t uSize;  /* bytes */
    uint8_t* pui8Cpu;
} DESCRIPTOR_POOL_BLOCK;

#define DESCRIPTOR_POOL_SLOT_STEP 4096u
#define DESCRIPTOR_POOL_BLOCK_BYTES 16384u
#define DESCRIPTOR_POOL_BLOCK_ALIGN 64u
#define DESCRIPTOR_SET_NO_SLOT 0xFFFFFFFFu

struct DESCRIPTOR_SET;

typedef struct DESCRIPTOR_POOL {
    OBJECT sObject;
    VkAllocationCallbacks sAllocator;
    ALLOCATION_CONTEXT sAllocationContext;
    uint32_t uMaxSets;
    uint32_t uPoolSizeInDwords;
    struct DESCRIPTOR_SET* psSetList;  /* newest first */
    ENTRY_ALLOCATOR entries;
    uint32_t uSlotCapacity;
    DESCRIPTOR_POOL_SLOT* psSlots;
    DESCRIPTOR_POOL_BLOCK* psBlocks;
    uint16_t ui16BlockCount;
} DESCRIPTOR_POOL;

typedef struct DESCRIPTOR_SET_BUFFER {
    uint64_t ui64Address;
    uint64_t ui64Range;
} DESCRIPTOR_SET_BUFFER;

typedef struct DESCRIPTOR_SET {
    OBJECT sObject;
    SET_LAYOUT* psLayout;
    DESCRIPTOR_POOL* psPool;
    uint32_t uSlot;
    uint64_t ui64DevAddr; /* the device address of the set's memory, fixed with its slot; 0 without */
    /* One buffer record per set-wide buffer index and one texel count per image index of the
     * layout, in one host allocation (NULL when the layout has neither). */
    DESCRIPTOR_SET_BUFFER* psBuffers;
    uint32_t* pui32TexelCounts;
    struct DESCRIPTOR_SET* psPrev;
    struct DESCRIPTOR_SET* psNext;
} DESCRIPTOR_SET;

/* ---- Functions ----------------------------------------------------------------------------- */

/* The mapping of a binding number, or NULL (logged) when the layout has no such binding. */
DESCRIPTOR_MAPPING* DescriptorMappingFromBinding(const SET_LAYOUT* psLayout, uint32_t binding);
int CompareDescriptorBindings(const void* pvA, const void* pvB);

/* The CPU address of a set's memory, or NULL for a set without memory. */
uint32_t* DescriptorSetMemory(const DESCRIPTOR_SET* psSet);

void DescriptorSetLayoutDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void PipelineLayoutDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void DescriptorPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorSetLayout(
    VkDevice device, const VkDescriptorSetLayoutCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator, VkDescriptorSetLayout* pSetLayout);
VKAPI_ATTR VkResult VKAPI_CALL vkCreatePipelineLayout(VkDevice device,
                                                      const VkPipelineLayoutCreateInfo* pCreateInfo,
                                                      const VkAllocationCallbacks* pAllocator,
                                                      VkPipelineLayout* pPipelineLayout);
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorPool(VkDevice device,
                                                      const VkDescriptorPoolCreateInfo* pCreateInfo,
                                                      const VkAllocationCallbacks* pAllocator,
                                                      VkDescriptorPool* pDescriptorPool);
VKAPI_ATTR VkResult VKAPI_CALL vkResetDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                                     VkDescriptorPoolResetFlags flags);
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateDescriptorSets(VkDevice device,
                                                        const VkDescriptorSetAllocateInfo* pAllocateInfo,
                                                        VkDescriptorSet* pDescriptorSets);
VKAPI_ATTR VkResult VKAPI_CALL vkFreeDescriptorSets(VkDevice device, VkDescriptorPool descriptorPool,
                                                    uint32_t descriptorSetCount,
                                                    const VkDescriptorSet* pDescriptorSets);
VKAPI_ATTR void VKAPI_CALL vkUpdateDescriptorSets(VkDevice device, uint32_t descriptorWriteCount,
                                                  const VkWriteDescriptorSet* pDescriptorWrites,
                                                  uint32_t descriptorCopyCount,
                                                  const VkCopyDescriptorSet* pDescriptorCopies);

#endif
