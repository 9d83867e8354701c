/*
 * The records of command pools, command buffers and the sub-commands a command buffer records,
 * and the functions of three units over them: vesk/core/command_pool (pools), vesk/core/
 * command_buffer (allocation, begin, end, reset, the recording guard with its sticky error) and
 * vesk/core/sub_command (opening and closing typed sub-commands with their control-stream end
 * words). Kick records: vesk/core/kick_setup; secondaries: vesk/core/secondary.
 * May call: vesk/util, the object model and metrics, the GPU memory pool, compiler contexts, the
 * PPP state tables, the services' sync primitives and sub-allocation.
 */
#ifndef VESK_CORE_COMMAND_H
#define VESK_CORE_COMMAND_H

#include <stdint.h>

#include "core/control_stream.h"
#include "core/dynamic.h"
#include "core/object.h"
#include "core/pipeline_state.h"
#include "core/pool.h"
#include "core/pppstate.h"
#include "hwcommon/pixfmt.h"
#include "svcbridge_kick.h"
#include "svcbridge_tq.h"

struct DEVICE;
struct RENDER_PASS;
struct FRAMEBUFFER;
struct TQ_RECORD_CHUNK;
struct COMPILER_CONTEXT;
struct GRAPHICS_PIPELINE;
struct COMPUTE_PIPELINE;
struct STATE_PDS_PROGRAM_INFO;

#define VLT_MAX_ATTACHMENTS 9

/* What a command buffer keeps of its ended recordings for the next at most: sub-command records,
 * and sync list items with their prims. */
#define COMMAND_BUFFER_SPARE_SUB_COMMANDS 32u
#define COMMAND_BUFFER_SPARE_SYNC_ITEMS 64u
#define COMMAND_BUFFER_SPARE_TABLE_MEMS 8u
#define COMMAND_BUFFER_SPARE_CDM_SYNC_OPS 8u

/* Values of the per-operation sync prims. */
#define OP_SYNC_PENDING 0x888u
#define OP_SYNC_DONE 0x999u

typedef enum SUB_COMMAND_TYPE {
    SUB_COMMAND_TYPE_GRAPHICS = 0,
    SUB_COMMAND_TYPE_COMPUTE = 1,
    SUB_COMMAND_TYPE_TRANSFER = 2,
    SUB_COMMAND_TYPE_COMPUTE_TRANSFER = 3,
    SUB_COMMAND_TYPE_QUERY_TRANSFER = 4,
    SUB_COMMAND_TYPE_EVENT = 5,
} SUB_COMMAND_TYPE;

typedef enum EVENT_SUB_COMMAND_KIND {
    EVENT_SUB_COMMAND_SET = 0,
    EVENT_SUB_COMMAND_RESET = 1,
    EVENT_SUB_COMMAND_WAIT = 2,
    EVENT_SUB_COMMAND_BARRIER = 3,
    /* Updates of query availability prims (vesk/core/query): the recorded ops only. */
    EVENT_SUB_COMMAND_QUERY_AVAILABILITY = 4,
} EVENT_SUB_COMMAND_KIND;


typedef struct RENDER_PASS_INFO {
    struct RENDER_PASS* psRenderPass; /* NULL outside a render pass */
    struct FRAMEBUFFER* psFramebuffer;
    uint32_t ui32Subpass;
    uint32_t ui32SubpassInHWPass;
    int32_t sRenderArea[4]; /* x0, y0, x1, y1; x1 and y1 exclusive */
    uint32_t ui32ClearValueCount;
    VkClearValue asClearValues[VLT_MAX_ATTACHMENTS];
    /* The begin drew the depth/stencil clear of a partial render area: the kick loads the
     * cleared aspects rather than clearing the whole attachment. Decided by this recording. */
    uint8_t bDepthStencilClearedByDraw;
} RENDER_PASS_INFO;

typedef struct SYNC_LIST_ITEM {
    LMCSRV_SYNC_PRIM psSyncPrim;
    struct SYNC_LIST_ITEM* psNext;
    /* The prim is the sub-command's own (AddSubCommandSyncPrim), named by nothing outside the
     * command buffer: the item and its prim may serve a later recording of it. */
    uint8_t bReusable;
} SYNC_LIST_ITEM;

/* A wait or pipeline barrier recorded inside a render pass. */
typedef struct IN_PASS_SYNC_NODE {
    uint32_t ui32SyncOpCount;
    LMCSRV_CLIENT_SYNC_PRIM_OP* psSyncOps;
    uint32_t ui32StageMask;
    uint32_t ui32Extra;
    struct IN_PASS_SYNC_NODE* psNext;
} IN_PASS_SYNC_NODE;

typedef struct SUB_COMMAND_GRAPHICS {
    RENDER_PASS_INFO sRenderPassInfo;
    uint64_t sControlStreamAddr;
    TA_KICK_DATA sTAKick;
    LMCSRV_DEVMEM_ALLOC* psDepthBiasTableMem;
    LMCSRV_DEVMEM_ALLOC* psScissorTableMem;
    /* The tables' CPU mappings when held (kept memory stays mapped until freed), else NULL. */
    void* pvDepthBiasTableCpu;
    void* pvScissorTableCpu;
    IN_PASS_SYNC_NODE* psWaitEventsInPass;
    IN_PASS_SYNC_NODE* psBarriersInPass;
} SUB_COMMAND_GRAPHICS;

typedef struct SUB_COMMAND_COMPUTE {
    uint64_t sControlStreamAddr;
    CDM_KICK_DATA sCDMKick;
} SUB_COMMAND_COMPUTE;

/* The transfer commands in recording order, as compact records in a list of chunks (vesk/core/
 * transfer); submission builds each TQ_COMMAND from its record. The sync ops that ending the
 * sub-command gives its last command are kept here, beside the records. */
typedef struct SUB_COMMAND_TRANSFER {
    uint32_t ui32TQCommandCount;
    uint32_t ui32TQCommandBytes; /* host bytes the chunks hold */
    struct TQ_RECORD_CHUNK* psTQCommands; /* first chunk */
    struct TQ_RECORD_CHUNK* psTQCommandTail;
    LMCSRV_SYNC_PRIM psFinalOpSync;
    uint32_t ui32LastCommandOpCount;
    LMCSRV_CLIENT_SYNC_PRIM_OP asLastCommandOps[TQ_COMMAND_MAX_SYNC_OPS];
} SUB_COMMAND_TRANSFER;

typedef struct SUB_COMMAND_EVENT {
    uint32_t eKind; /* EVENT_SUB_COMMAND_KIND */
    uint32_t ui32SyncOpCount;
    LMCSRV_CLIENT_SYNC_PRIM_OP* psSyncOps;
    uint32_t ui32StageMask; /* set and reset: the source stages; wait and barrier: the destination's */
    LMCSRV_SYNC_PRIM psSyncPrim;
    /* A barrier's source stages: submission makes its kick follow the queue's last work of each
     * engine they name, from earlier command buffers and batches too. */
    uint32_t ui32SrcStageMask;
} SUB_COMMAND_EVENT;

typedef struct SUB_COMMAND {
    uint32_t eType; /* SUB_COMMAND_TYPE */
    uint8_t bOwnsPayload;
    union {
        SUB_COMMAND_GRAPHICS sGraphics;
        SUB_COMMAND_COMPUTE sCompute;
        SUB_COMMAND_TRANSFER sTransfer;
        SUB_COMMAND_EVENT sEvent;
    } uPayload;
    uint8_t bSubmitted;
    SYNC_LIST_ITEM* psSyncList;
    struct SUB_COMMAND* psNext;
} SUB_COMMAND;

/* The queries ended inside the render pass being recorded (vesk/core/query), in the order they
 * were ended: their availability is written once the pass's work is done, by what
 * vkCmdEndRenderPass records behind it. A secondary's go to each primary that executes it. */
typedef struct ENDED_QUERY {
    struct QUERY_POOL* psPool;
    uint32_t ui32Query;
} ENDED_QUERY;
typedef struct ENDED_QUERIES {
    ENDED_QUERY* psQueries;
    uint32_t ui32Count;
    uint32_t ui32Capacity;
} ENDED_QUERIES;

typedef struct SUB_ALLOCATION_NODE {
    LMCSRV_DEVMEM_ALLOC* psMemory;
    struct SUB_ALLOCATION_NODE* psNext;
} SUB_ALLOCATION_NODE;

/* A load-op object recorded mid-pass (psShader points at its LOAD_OP_OBJECT); released through a
 * compiler context with FreeLoadOpShader. */
typedef struct LOAD_OP_SHADER_NODE {
    void* psShader;
    struct LOAD_OP_SHADER_NODE* psNext;
} LOAD_OP_SHADER_NODE;

/* The on-chip clear colour words of a command buffer's last TA kick, with what they were made
 * from: the render pass (by its serial), the hardware pass and the clear colour of each on-chip
 * slot (vesk/core/per_kick_data). */
#define KICK_CLEAR_COLOUR_SLOTS 8u /* a hardware pass's colour slots at the most */
typedef struct KICK_CLEAR_COLOUR {
    uint32_t bValid;
    uint32_t ui32HWPass;
    uint64_t ui64RenderPassSerial;
    VkClearColorValue asColours[KICK_CLEAR_COLOUR_SLOTS];
    uint32_t aui32Words[8];
} KICK_CLEAR_COLOUR;

/* The blocks of the last dispatch (vesk/core/compute): the uniform job when the pipeline has one,
 * the kernel job with group words 0 and the constant-load job, with the shader state and uniform
 * data segment they were built from. A dispatch of the same writes them again with its own group
 * counts. psShaderState null: nothing kept. */
#define CDM_KEPT_DISPATCH_MAX_WORDS 21u
typedef struct CDM_KEPT_DISPATCH {
    const struct SHADER_STATE* psShaderState;
    uint64_t ui64UniformDataAddress;
    uint32_t ui32Words;      /* uniform (0 or 7), kernel (7) and constant load (7) */
    uint32_t ui32KernelWord; /* where the kernel block starts */
    uint32_t aui32Words[CDM_KEPT_DISPATCH_MAX_WORDS];
} CDM_KEPT_DISPATCH;

typedef struct COMMAND_BUFFER {
    OBJECT sObject;
    ALLOCATION_CONTEXT* psAllocationContext;
    uint32_t ui32UsageFlags;
    uint32_t eLevel;
    uint8_t bBuilding;
    VkResult eBuildError;
    SUB_COMMAND* psSubCommands;
    SUB_COMMAND* psSubCommandTail;
    SUB_COMMAND* psCurrentSubCommand;
    PPP_STATE sPPPState;
    POOL_USAGE sPoolUsage;
    DYNAMIC_STATE sDynamicState; /* vesk/core/dynamic */
    /* Binding state (vesk/core/pipeline_state). */
    INDEX_BUFFER_BINDING sIndexBuffer;
    VERTEX_BUFFER_BINDING asVertexBuffers[MAX_VERTEX_DATA_BINDINGS];
    uint64_t ui64TouchedVertexBuffers; /* bindings a reset must clear, one bit each */
    uint8_t bVertexBuffersDirty;
    uint64_t ui64VertexUniformDataAddress;   /* data segments of the last mapping per stage */
    uint64_t ui64ComputeUniformDataAddress;
    uint64_t ui64FragmentUniformDataAddress;
    struct GRAPHICS_PIPELINE* psPipeline;
    uint8_t bPipelineDirty;
    struct COMPUTE_PIPELINE* psComputePipeline;
    uint8_t bComputePipelineDirty;
    CDM_KEPT_DISPATCH sKeptDispatch;
    DESCRIPTOR_SET_BINDING asDescriptorSetBindings[VESK_BIND_POINT_COUNT][VESK_MAX_BOUND_DESCRIPTOR_SETS];
    uint32_t aui32DirtyDescriptorSets[VESK_BIND_POINT_COUNT];
    uint32_t aui32TouchedDescriptorSets[VESK_BIND_POINT_COUNT]; /* set numbers a reset must clear */
    RENDER_PASS_INFO sCurrentRenderPassInfo;
    /* Draw state (vesk/core/draw). */
    uint64_t ui64VertexDataAddress;
    uint8_t bVertexDescriptorsDirty;
    uint8_t bFragmentDescriptorsDirty;
    uint32_t ui32FirstInstance;
    uint8_t bIndirectDraw;
    uint64_t ui64VertexProgramCodeAddress;
    const struct STATE_PDS_PROGRAM_INFO* psVertexProgramInfo;
    /* What the vertex data segment was last built for, and the sub-command whose control stream
     * last received the bound pipeline's state. */
    uint32_t ui32VertexDataFirstInstance;
    uint8_t bVertexDataIndirect;
    uint8_t bVertexDataValid;
    SUB_COMMAND* psStateSubCommand;
    /* Written state the draws of psStateSubCommand point at again (ForgetWrittenState empties it). */
    MAPPING_CACHE sMappingCache;
    VERTEX_DATA_CACHE sVertexDataCache;
    PPP_BLOCK_CACHE sPPPBlockCache;
    VDM_STATE_KEPT sVDMStateKept;
    SUB_ALLOCATION_NODE* psSubAllocations;
    uint8_t bOcclusionQueryActive;
    uint32_t ui32OcclusionQueryControl;
    uint8_t bOcclusionQueryDirty; /* the query commands changed what the next PPP state carries */
    ENDED_QUERIES sEndedInPass;
    /* Push constants (vesk/core/pipeline_state): one block per Vulkan stage bit 0 to 5. */
    PUSH_CONSTANT_BLOCK asPushConstants[VESK_PUSH_CONSTANT_STAGES];
    uint32_t ui32PushConstantDirtyStages;
    LOAD_OP_SHADER_NODE* psLoadOpShaders;
    PPP_STATE_TABLE sDepthBiasTable;
    PPP_STATE_TABLE sScissorTable;
    /* A first chunk of transfer records kept from an ended recording for the next (vesk/core/
     * transfer), so that recording a few transfers again allocates no record storage. */
    struct TQ_RECORD_CHUNK* psSpareTQChunk;
    /* Kept from ended recordings for the next (vesk/core/sub_command), up to the bounds above:
     * sub-command records, and sync list items whose prims stay allocated, so that recording
     * again allocates neither. Freed with the command buffer or a reset that releases resources. */
    SUB_COMMAND* psSpareSubCommands;
    uint32_t ui32SpareSubCommandCount;
    SYNC_LIST_ITEM* psSpareSyncItems;
    uint32_t ui32SpareSyncItemCount;
    /* Device memory of the scissor and depth-bias tables of ended recordings, uploaded into again
     * by the next when large enough, with the CPU mapping each holds (NULL: none yet). */
    LMCSRV_DEVMEM_ALLOC* apsSpareTableMems[COMMAND_BUFFER_SPARE_TABLE_MEMS];
    void* apvSpareTableMemCpu[COMMAND_BUFFER_SPARE_TABLE_MEMS];
    uint32_t ui32SpareTableMemCount;
    KICK_CLEAR_COLOUR sKeptClearColour;
    /* CDM kicks' sync-op arrays (CDM_KICK_MAX_SYNC_OPS entries) of ended recordings. */
    LMCSRV_CLIENT_SYNC_PRIM_OP* apsSpareCDMSyncOps[COMMAND_BUFFER_SPARE_CDM_SYNC_OPS];
    uint32_t ui32SpareCDMSyncOpsCount;
    struct COMMAND_BUFFER* psNextInPool;
    struct COMMAND_BUFFER* psPrevInPool;
} COMMAND_BUFFER;

typedef struct COMMAND_POOL {
    OBJECT sObject;
    VkAllocationCallbacks sAllocationCallbacks;
    ALLOCATION_CONTEXT sAllocationContext;
    COMMAND_BUFFER* psCommandBuffers;
    POOL sPool;
} COMMAND_POOL;

/* Destroy function of OBJECT_TYPE_COMMAND_POOL. */
void CommandPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void FreeCommandBuffer(COMMAND_BUFFER* psCommandBuffer, COMMAND_POOL* psPool, struct DEVICE* psDevice,
                       bool bUnlink);
void ResetCommandBufferState(COMMAND_BUFFER* psCommandBuffer);
/* Leaves a render-pass record outside any pass: no pass, framebuffer, area or clear values. The
 * clear values past the count of 0 are never read (a begin writes those it counts), so they are
 * left rather than cleared block-wise. */
void ClearRenderPassInfo(RENDER_PASS_INFO* psInfo);
/* Frees what the command buffer keeps from ended recordings for its next ones (a reset that
 * releases resources). */
void ReleaseCommandBufferResources(COMMAND_BUFFER* psCommandBuffer);
/* Ends the command buffer's sub-commands: their payloads are freed, their records, sync list
 * items (with the prims) and table memory kept for the next recording up to the bounds, the rest
 * freed. */
void FreeSubCommandList(COMMAND_BUFFER* psCommandBuffer);
/* Frees the records, sync prims, table memory and CDM sync-op arrays the command buffer keeps for
 * its next recordings. */
void FreeSpareSubCommandRecords(COMMAND_BUFFER* psCommandBuffer);
/* A CDM kick's sync-op array of CDM_KICK_MAX_SYNC_OPS entries: one kept from an ended recording
 * when the command buffer has one, else a new one (NULL when out of host memory). */
LMCSRV_CLIENT_SYNC_PRIM_OP* NewCDMSyncOps(COMMAND_BUFFER* psCommandBuffer);
/* Keeps a CDM kick's sync-op array for the next recording, up to the bound, or frees it. */
void KeepOrFreeCDMSyncOps(COMMAND_BUFFER* psCommandBuffer, LMCSRV_CLIENT_SYNC_PRIM_OP* psOps);
/* A sync prim of the sub-command, set to OP_SYNC_PENDING and listed on it, so that it lives as long
 * as the sub-command: one kept from an earlier recording when the command buffer has one, else a
 * new one named pszName. VK_ERROR_OUT_OF_DEVICE_MEMORY or VK_ERROR_OUT_OF_HOST_MEMORY, with
 * nothing listed, when none can be had. */
VkResult AddSubCommandSyncPrim(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand, const char* pszName,
                               LMCSRV_SYNC_PRIM* ppsPrim);

/* Whether the next draw has PPP state to emit: a dynamic state group, the pipeline, the fragment
 * descriptors or the occlusion query changed since the last PPP state. */
static inline bool PPPStateDirty(const COMMAND_BUFFER* psCommandBuffer) {
    const DYNAMIC_STATE* psDynamic = &psCommandBuffer->sDynamicState;
    return psDynamic->bViewportDirty || psDynamic->bScissorDirty || psDynamic->bLineWidthDirty ||
           psDynamic->bDepthBiasDirty || psDynamic->bStencilDirty || psCommandBuffer->bPipelineDirty ||
           psCommandBuffer->bFragmentDescriptorsDirty || psCommandBuffer->bOcclusionQueryDirty;
}

/* The recording guard every vkCmd* begins with: true when the command may record. A command
 * buffer of the right type, recording and without an error passes inline; anything else goes
 * through VeskCommandBufferRecordingChecked, which asserts the type and logs the refusal. */
bool VeskCommandBufferRecordingChecked(COMMAND_BUFFER* psCommandBuffer, const char* pszFunction);
static inline bool VeskCommandBufferRecording(COMMAND_BUFFER* psCommandBuffer, const char* pszFunction) {
    if (__builtin_expect(psCommandBuffer->sObject.eType == OBJECT_TYPE_COMMAND_BUFFER && psCommandBuffer->bBuilding &&
                             psCommandBuffer->eBuildError >= 0,
                         1)) {
        return true;
    }
    return VeskCommandBufferRecordingChecked(psCommandBuffer, pszFunction);
}
/* Device memory for the command buffer's recording, from a device heap, kept on its
 * psSubAllocations list and freed with its sub-commands. VK_ERROR_OUT_OF_HOST_MEMORY or
 * VK_ERROR_OUT_OF_DEVICE_MEMORY when it cannot be had. */
VkResult VeskCommandBufferSubAlloc(COMMAND_BUFFER* psCommandBuffer, LMCSRV_HEAP hHeap, uint32_t ui32Size,
                                   uint32_t ui32Alignment, LMCSRV_DEVMEM_ALLOC** ppsMemory);
/* Stores the first recording failure; later ones do not replace it. */
void VeskCommandBufferSetError(COMMAND_BUFFER* psCommandBuffer, VkResult eResult);

VkResult StartSubCommand(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType);
/* A sub-command of the type open for the next command: the open one when it is of that type (inline),
 * else a new one, any failure stored as the recording's error. */
VkResult OpenSubCommand(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType);
static inline VkResult EnsureSubCommand(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType) {
    const SUB_COMMAND* psOpen = psCommandBuffer->psCurrentSubCommand;
    if (psOpen && psOpen->eType == (uint32_t)eType) return VK_SUCCESS;
    return OpenSubCommand(psCommandBuffer, eType);
}
VkResult EndSubCommand(COMMAND_BUFFER* psCommandBuffer);

/* Steps of EndSubCommand, exposed for the units that share them and for tests. */
VkResult AddVDMControlStreamReturn(COMMAND_BUFFER* psCommandBuffer);
/* The PPP state pair pointing at the three terminate state words, then the terminate word. */
VkResult AddVDMControlStreamTerminate(COMMAND_BUFFER* psCommandBuffer, const uint32_t aui32StateWords[3]);
VkResult AddCDMControlStreamTerminate(COMMAND_BUFFER* psCommandBuffer);
VkResult CreateScissorDepthBiasTables(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand);
/* The in-pass step of vkCmdExecuteCommands (vesk/core/secondary): the secondary's deferred records
 * written into the primary's open stream, PPP table indices rebased onto the primary's tables as
 * they are now. */
VkResult ExecuteDeferredCommandBuffer(COMMAND_BUFFER* psPrimary, COMMAND_BUFFER* psSecondary);

#endif
