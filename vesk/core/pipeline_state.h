/*
 * The binding state of a command buffer (vertex and index buffers, bound pipelines, descriptor
 * sets with their dynamic offsets, push-constant blocks, per-stage uniform data addresses), the
 * binding commands that fill it, and the descriptor mapping that turns it into the data segment
 * of a stage's uniform program: one value per entry of the stage's constant map.
 * Source unit vesk/core/pipeline_state.
 * May call: vesk/util, the object model, the GPU memory pool, descriptor sets (their device
 * address comes from vesk/core/compute).
 *
 * Addresses of PDS programs (pool row 1, the pipelines' PDS allocations) are written into
 * hardware words as offsets into the "PDS Code and Data" heap; a shader state's PDS-heap blobs
 * keep exactly that offset (MemoryDevAddr), its other blobs full device addresses.
 */
#ifndef VESK_CORE_PIPELINE_STATE_H
#define VESK_CORE_PIPELINE_STATE_H

#include <stdint.h>

#include "core/shader.h"

struct BUFFER;
struct COMMAND_BUFFER;
struct DESCRIPTOR_SET;
struct DEVICE;

#define MAX_VERTEX_DATA_BINDINGS 64u
#define VESK_MAX_BOUND_DESCRIPTOR_SETS 16u
#define VESK_MAX_DYNAMIC_OFFSETS 16u
#define VESK_PUSH_CONSTANT_BYTES 128u
#define VESK_PUSH_CONSTANT_DWORDS (VESK_PUSH_CONSTANT_BYTES / 4u)
#define VESK_PUSH_CONSTANT_STAGES 6u /* Vulkan stage bits 0 to 5 */
#define VESK_PUSH_STAGE_VERTEX 0x1u
#define VESK_PUSH_STAGE_FRAGMENT 0x10u
#define VESK_PUSH_STAGE_COMPUTE 0x20u

typedef struct VERTEX_BUFFER_BINDING {
    uint8_t bBound;
    uint8_t bDirty;
    struct BUFFER* psBuffer;
    uint64_t ui64Offset;
} VERTEX_BUFFER_BINDING;

typedef struct INDEX_BUFFER_BINDING {
    uint8_t bBound;
    uint8_t bDirty;
    struct BUFFER* psBuffer;
    uint64_t ui64Offset;
    uint32_t eIndexType; /* VkIndexType */
} INDEX_BUFFER_BINDING;

typedef struct DESCRIPTOR_SET_BINDING {
    struct DESCRIPTOR_SET* psSet;
    uint32_t aui32DynamicOffsets[VESK_MAX_DYNAMIC_OFFSETS];
} DESCRIPTOR_SET_BINDING;

typedef struct PUSH_CONSTANT_BLOCK {
    uint32_t aui32Data[VESK_PUSH_CONSTANT_DWORDS];
    uint64_t ui64DevAddr; /* the last uploaded copy */
} PUSH_CONSTANT_BLOCK;

/* A graphics stage's uniform data segment written earlier in the recording, with what it was built
 * from: a draw whose stage, layout, bindings of sets 0 to ui32SetCount - 1, push-constant copy
 * and blend constants are the same points at it again (its blend-constant buffer holds the same
 * values). Segments with buffer lengths, dynamic areas or zeroing groups are not kept. */
#define MAPPING_CACHE_ENTRIES 4u
#define MAPPING_CACHE_MAX_SETS 4u
typedef struct MAPPING_CACHE_ENTRY {
    const struct PIPELINE_STAGE_STATE* psStage;
    const struct PIPELINE_LAYOUT* psLayout;
    uint64_t ui64PushAddress;
    uint32_t aui32BlendConstants[4]; /* the floats' bits */
    uint32_t ui32SetCount;
    DESCRIPTOR_SET_BINDING asBindings[MAPPING_CACHE_MAX_SETS];
    uint64_t ui64DataAddress;
} MAPPING_CACHE_ENTRY;

typedef struct MAPPING_CACHE {
    MAPPING_CACHE_ENTRY asEntries[MAPPING_CACHE_ENTRIES];
    uint32_t ui32Count;
    uint32_t ui32Next; /* the entry the next kept segment replaces once all are taken */
} MAPPING_CACHE;

/* A vertex program's data segment written earlier in the recording, with what it was built from:
 * a draw whose shader state, program variant, base addresses of the vertex bindings the segment
 * reads and (when it reads it) first instance are the same points at it again. Segments that
 * read more bindings than an entry holds are not kept. */
#define VERTEX_DATA_CACHE_ENTRIES 4u
#define VERTEX_DATA_CACHE_MAX_BINDINGS 8u
typedef struct VERTEX_DATA_CACHE_ENTRY {
    const struct SHADER_STATE* psShaderState;
    uint32_t ui32Variant;
    uint8_t bReadsFirstInstance;
    uint32_t ui32FirstInstance;
    uint32_t ui32BindingCount;
    uint8_t aui8Bindings[VERTEX_DATA_CACHE_MAX_BINDINGS];
    uint64_t aui64Bases[VERTEX_DATA_CACHE_MAX_BINDINGS]; /* buffer address plus offset, 0 unbound */
    uint64_t ui64DataAddress;
} VERTEX_DATA_CACHE_ENTRY;

typedef struct VERTEX_DATA_CACHE {
    VERTEX_DATA_CACHE_ENTRY asEntries[VERTEX_DATA_CACHE_ENTRIES];
    uint32_t ui32Count;
    uint32_t ui32Next; /* the entry the next kept segment replaces once all are taken */
} VERTEX_DATA_CACHE;

/* The VDM state block a draw last wrote and what its words were made from: the pipeline, the
 * vertex program variant's record, its data segment and code, and the index type a
 * primitive-restart pipeline reads. A draw with the same inputs writes these words again. */
#define VDM_STATE_KEPT_MAX_WORDS 6u
typedef struct VDM_STATE_KEPT {
    const struct GRAPHICS_PIPELINE* psPipeline; /* NULL: nothing kept */
    const struct STATE_PDS_PROGRAM_INFO* psProgramInfo;
    uint64_t ui64DataAddress;
    uint64_t ui64CodeAddress;
    uint32_t ui32IndexType;
    uint32_t ui32Count;
    uint32_t aui32Words[VDM_STATE_KEPT_MAX_WORDS];
} VDM_STATE_KEPT;

/* Bind points of the descriptor-set bindings. */
#define VESK_BIND_POINT_GRAPHICS 0u
#define VESK_BIND_POINT_COMPUTE 1u
#define VESK_BIND_POINT_COUNT 2u

/* Stages of SetupDescriptorMappings. */
typedef enum MAPPING_STAGE {
    MAPPING_STAGE_VERTEX = 0,
    MAPPING_STAGE_FRAGMENT = 1,
    MAPPING_STAGE_COMPUTE = 2,
} MAPPING_STAGE;

/* The work-group count a compute stage reads: x, y and z, one dword each. */
#define COMPUTE_WORK_GROUP_COUNT_DWORDS 3u

/* What a dispatch tells the mapping of the compute stage: where the three work-group counts are
 * (0: not in memory, the mapping writes x, y and z into the pool itself). */
typedef struct COMPUTE_MAPPING_INFO {
    uint64_t ui64CountAddress;
    uint32_t ui32X, ui32Y, ui32Z;
} COMPUTE_MAPPING_INFO;

/* The uniform program's data segment of one stage, built from the binding state. VK_SUCCESS or
 * the pool's failure; a constant map the bound state cannot serve (a buffer-length entry with
 * divisor 0) is refused with VK_ERROR_INITIALIZATION_FAILED. */
VkResult SetupDescriptorMappings(struct COMMAND_BUFFER* psCommandBuffer, uint32_t ui32Stage, uint32_t ui32BindPoint,
                                 const COMPUTE_MAPPING_INFO* psComputeInfo);

/* Uploads the push-constant blocks of the stage bits in ui32Stages that changed since their last
 * upload (32 dwords each into pool row 0) and clears their dirty bits. */
VkResult UploadPushConstants(struct COMMAND_BUFFER* psCommandBuffer, uint32_t ui32Stages);

/* The binding values a command-buffer reset clears: bound and dirty marks of the index and vertex
 * buffers, every bound descriptor set and both dirty-set masks, the bound pipelines. */
void ResetBindingState(struct COMMAND_BUFFER* psCommandBuffer);

/* Vertex bindings a move to a merged subpass marks dirty. */
#define VESK_SUBPASS_DIRTY_VERTEX_BINDINGS 6u

/* What a move to the next subpass of the same hardware pass does to the binding state: the
 * graphics pipeline is forgotten (a pipeline belongs to one subpass, so the application binds one
 * again), and vertex bindings 0-5 and the bound graphics descriptor sets are marked dirty, so that
 * the first draw of the subpass writes them again after its mid-pass load op. The bindings
 * themselves stay: Vulkan keeps them across subpasses. */
void ForgetSubpassBindings(struct COMMAND_BUFFER* psCommandBuffer);

/* Forgets the data segments and PPP state blocks kept for reuse: at the start of a recording and
 * when draws move to another control stream. */
void ForgetWrittenState(struct COMMAND_BUFFER* psCommandBuffer);

/* Logs the reason and fails the recording with VK_ERROR_FEATURE_NOT_PRESENT: arguments the
 * binding and draw records cannot hold. */
void RefuseRecording(struct COMMAND_BUFFER* psCommandBuffer, const char* pszFunction, const char* pszWhy);

/* Writes a 64-bit value at word index i of a data segment (at i rounded down to even, low word
 * first). */
static inline void WriteData64(uint32_t* pui32Data, uint32_t ui32Index, uint64_t ui64Value) {
    pui32Data[ui32Index & ~1u] = (uint32_t)ui64Value;
    pui32Data[(ui32Index & ~1u) + 1] = (uint32_t)(ui64Value >> 32);
}

/* A PDS data segment being filled from a constant map: every write is checked against its size,
 * so a map that names a word outside the segment never reaches the pool memory behind it (the
 * write is dropped and reported as false). */
typedef struct PDS_DATA_SEGMENT {
    uint32_t* pui32Words;
    uint32_t ui32Count;
    bool Put32(uint32_t ui32Index, uint32_t ui32Value) {
        if (ui32Index >= ui32Count) return false;
        pui32Words[ui32Index] = ui32Value;
        return true;
    }
    bool Put64(uint32_t ui32Index, uint64_t ui64Value) {
        if ((ui32Index | 1u) >= ui32Count) return false;
        WriteData64(pui32Words, ui32Index, ui64Value);
        return true;
    }
} PDS_DATA_SEGMENT;

struct VESK_PDS_CONST_MAP_ENTRY;
/* The entries every data segment shares: the two literals and the shader-address entry (low word
 * the code address with bits 0-1 replaced by payload 0, high word payload 1). Returns false for
 * another kind or a word outside the segment; *pbHandled says whether the kind was one of them. */
bool WriteCommonMapEntry(PDS_DATA_SEGMENT* psData, const struct VESK_PDS_CONST_MAP_ENTRY* psEntry,
                         uint64_t ui64ShaderAddress, bool* pbHandled);

VKAPI_ATTR void VKAPI_CALL vkCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint,
                                             VkPipeline pipeline);
VKAPI_ATTR void VKAPI_CALL vkCmdBindDescriptorSets(VkCommandBuffer commandBuffer,
                                                   VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
                                                   uint32_t firstSet, uint32_t descriptorSetCount,
                                                   const VkDescriptorSet* pDescriptorSets,
                                                   uint32_t dynamicOffsetCount, const uint32_t* pDynamicOffsets);
VKAPI_ATTR void VKAPI_CALL vkCmdBindVertexBuffers(VkCommandBuffer commandBuffer, uint32_t firstBinding,
                                                  uint32_t bindingCount, const VkBuffer* pBuffers,
                                                  const VkDeviceSize* pOffsets);
VKAPI_ATTR void VKAPI_CALL vkCmdBindIndexBuffer(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                                VkIndexType indexType);
VKAPI_ATTR void VKAPI_CALL vkCmdPushConstants(VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                                              VkShaderStageFlags stageFlags, uint32_t offset, uint32_t size,
                                              const void* pValues);

#endif
