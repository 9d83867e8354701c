/*
 * Shader modules and shader states. A shader module keeps the application's SPIR-V words; a
 * SHADER_STATE is everything compiling a pipeline's shaders produced (code, data-sequencer
 * programs with their constant maps, compile-time constant buffers, sizes), held by reference by
 * pipelines and pipeline caches. Its serialiser writes it into pipeline-cache data, reads it
 * back as host copies, uploads those copies, or measures it. Source unit vesk/core/shader.
 *
 * The records are native. Pipeline-cache data carries a state in a fixed 532-byte little-endian
 * record followed by its blobs; SerialiseShaderState writes and reads that record field by field,
 * and pointers, handles, the mutex, the condition variable, the reference count and the flags of
 * this process are written as zero and never taken from cache data.
 *
 * May call: vesk/util, the object model, device-memory sub-allocation, the services' CPU
 * mappings.
 */
#ifndef VESK_CORE_SHADER_H
#define VESK_CORE_SHADER_H

#include <pthread.h>

#include "core/object.h"

struct VESK_PDS_CONST_MAP_ENTRY;
struct DEVICE;

typedef struct SHADER_MODULE {
    OBJECT sObject;
    VkShaderModuleCreateInfo sCreateInfo; /* pCode points at pui32Code */
    uint32_t* pui32Code;                  /* the driver's copy of the SPIR-V words */
} SHADER_MODULE;

/* One blob of a shader state: a host copy, or (bDevice) a device sub-allocation. */
typedef struct MEMORY {
    void* pCpuCopy;       /* host copy; with bDevice the LMCSRV_DEVMEM_ALLOC of the blob (or NULL) */
    uint8_t bDevice;
    uint32_t ui32Size;    /* bytes */
    uint64_t ui64DevAddr; /* with bDevice: the blob's device address, relative to the PDS heap's
                             base for blobs in that heap */
} MEMORY;

/* The device address recording writes for a blob (0 for an empty one). Blobs in the PDS heap
 * keep the offset from the heap's base, which is what hardware words carry for PDS programs. */
static inline uint64_t MemoryDevAddr(const MEMORY* psMemory) {
    return psMemory->bDevice ? psMemory->ui64DevAddr : 0;
}

/* Whether a blob holds bytes (a host copy or a device sub-allocation). */
static inline bool MemoryPresent(const MEMORY* psMemory) {
    return psMemory->pCpuCopy != NULL && psMemory->ui32Size != 0;
}

/* A data-sequencer program's sizes and constant map as a shader state keeps them. */
typedef struct STATE_PDS_PROGRAM_INFO {
    uint32_t ui32PDSTemps;
    uint32_t ui32CodeSize;      /* dwords */
    uint32_t ui32DataSize;      /* dwords; vertex-attribute programs: input registers used */
    uint32_t ui32ConstMapCount;
    struct VESK_PDS_CONST_MAP_ENTRY* psConstMap; /* host array of ui32ConstMapCount entries */
} STATE_PDS_PROGRAM_INFO;

/* A buffer length (kinds 0 uniform and 1 storage block) or texel count (kind 2) a shader reads. */
typedef struct BUFFER_LENGTH_ENTRY {
    uint32_t ui32Kind;
    uint32_t ui32DriverId;     /* buffer descriptor (kinds 0, 1) or image index entry (kind 2) */
    uint32_t ui32Divisor;      /* the runtime array's element stride in bytes, at least 1 */
    uint32_t ui32ByteOffset;   /* of the runtime array member */
    uint32_t ui32RegisterOffset;
} BUFFER_LENGTH_ENTRY;

#define SHADER_STATE_MAX_COMPILE_TIME_BUFFERS 4u

/*
 * What command recording reads of a stage (binding, draws, the primitive-processing state and
 * dispatch):
 * - sCode: the shader address of the vertex-attribute programs' shader-address entries (vertex);
 *   its size says whether a graphics pipeline has a fragment stage.
 * - sPrimaryPDSProgram: the fragment stage's pixel program, whose address the primitive-
 *   processing block carries; the compute stage's code segment (its data segment is the state's
 *   sComputePDSData). sPrimaryPDSProgramInfo: the compute data dwords (ui32DataSize) and third
 *   size (ui32PDSTemps, the value the compute generator writes back); the fragment sizes word's
 *   last field (ui32PDSTemps).
 * - sGatherSamplerCode: the task code that a shader-address entry of the uniform program names.
 * - sUniformProgram (present or not), sUniformProgramInfo.ui32DataSize and its constant map: the
 *   stage's uniform program and the data segment recording builds for it.
 * - asCompileTimeBuffer and psBufferLengths: special buffers 1 and 4 of the uniform program.
 * - ui32SecAttrCount: the shared-register dwords the uniform program fills (the vertex uniform
 *   block, the fragment shared-size word, the compute uniform job and work-group packing).
 * - ui32PrimAttrCount: the per-instance register size (the vertex state block, the fragment sizes
 *   word, the second size of a compute job).
 * - ui32TempCount: the fragment sizes word's temporaries field.
 * - ui32SharedSize: the first size of a compute job.
 */
typedef struct PIPELINE_STAGE_STATE {
    MEMORY sCode;                 /* shader-core code, VSC code heap */
    MEMORY sPrimaryPDSProgram;    /* compute code segment; fragment pixel program */
    STATE_PDS_PROGRAM_INFO sPrimaryPDSProgramInfo;
    MEMORY sGatherSamplerCode;    /* generated texture-gather sampler programs, VSC code heap */
    MEMORY sUniformProgram;       /* secondary (descriptor upload) program, PDS heap */
    STATE_PDS_PROGRAM_INFO sUniformProgramInfo;
    uint32_t ui32CompileTimeBufferCount;
    MEMORY asCompileTimeBuffer[SHADER_STATE_MAX_COMPILE_TIME_BUFFERS]; /* general heap */
    uint32_t ui32BufferLengthCount;
    BUFFER_LENGTH_ENTRY* psBufferLengths;
    LMCSRV_DEVMEM_ALLOC* psScratchMemory;
    uint32_t ui32SecAttrCount;
    uint32_t ui32TempCount;
    uint32_t ui32PrimAttrCount;
    uint32_t ui32SharedSize;
    uint8_t bProcessBound; /* its constant buffers hold device addresses of this process */
} PIPELINE_STAGE_STATE;

#define SHADER_STATE_VERTEX_ATTRIB_VARIANTS 3u

typedef struct SHADER_STATE {
    uint8_t bCompute;
    PIPELINE_STAGE_STATE asStage[2]; /* vertex (or compute), fragment */
    /* compute */
    MEMORY sComputePDSData;
    uint32_t aui32WorkGroupSize[3];
    uint8_t bUsesNumWorkGroups;
    /* graphics */
    /* Variants 0 (direct draws with firstInstance 0), 1 (another firstInstance), 2 (indirect
     * draws); their infos give the vertex state block its temporaries (ui32PDSTemps) and data
     * words (ui32DataSize). */
    MEMORY asVertexAttribProgram[SHADER_STATE_VERTEX_ATTRIB_VARIANTS];
    STATE_PDS_PROGRAM_INFO asVertexAttribProgramInfo[SHADER_STATE_VERTEX_ATTRIB_VARIANTS];
    uint32_t ui32VertexOutputSize; /* the vertex output partition, state block and output select */
    MEMORY sCoefficientProgram;    /* its address is the primitive-processing block's further
                                      program word */
    STATE_PDS_PROGRAM_INFO sCoefficientProgramInfo;
    uint32_t aui32VaryingCounts[3]; /* copied into the primitive-processing block's varying words */
    uint32_t ui32ISPControlBits;    /* ORed into the ISP control word. No compile step sets it: it
                                       is 0 in every state this driver builds, and cache data keeps
                                       it in the record's reserved word at byte 504 */
    uint32_t ui32FragmentMode;      /* 0-5; its low byte is bits 24-31 of the ISP front words */
    /* shared use */
    uint32_t ui32RefCount;       /* under sMutex */
    pthread_mutex_t sMutex;
    pthread_cond_t sCondition;
    uint8_t bCompilePending;     /* under sMutex */
    uint8_t bResident;
    uint8_t bCompileFailed;      /* under sMutex: the compile of a pending state failed */
    uint32_t ui32SerialisedSize; /* bytes the state takes in cache data */
} SHADER_STATE;

/* Whether a graphics state has a fragment stage (its pixel program then feeds the
 * primitive-processing block). */
static inline bool ShaderStateHasFragment(const SHADER_STATE* psState) {
    return !psState->bCompute && psState->asStage[1].sCode.ui32Size != 0;
}

/* Size of the state's record in cache data. */
#define SHADER_STATE_RECORD_BYTES 532u

typedef enum STORE_MODE {
    STORE_MODE_WRITE = 0,  /* state to buffer */
    STORE_MODE_READ = 1,   /* buffer to state, as host copies */
    STORE_MODE_UPLOAD = 2, /* host copies to device memory */
    STORE_MODE_COUNT = 3,  /* measure */
} STORE_MODE;

typedef struct STORE_CONTEXT {
    uint32_t ui32BytesLeft; /* bytes left in the buffer; bytes counted in STORE_MODE_COUNT */
    uint8_t* pui8Cursor;
    struct DEVICE* psDevice;
    STORE_MODE eMode;
    ALLOCATION_CONTEXT sAllocContext; /* host copies made when reading */
} STORE_CONTEXT;

/* A new state for a pipeline or a cache entry, through the device's allocation context:
 * zero-filled, pending and resident, with one reference per ui32References, its mutex and
 * condition variable initialised. NULL on failure. */
SHADER_STATE* NewShaderState(struct DEVICE* psDevice, const char* pszLabel, uint8_t bCompute,
                             uint32_t ui32References);

/* 0, VK_INCOMPLETE (buffer too short) or a negative VkResult. */
VkResult SerialiseShaderState(SHADER_STATE* psState, STORE_CONTEXT* psContext);
VkResult SerialiseMemory(STORE_CONTEXT* psContext, MEMORY* psMemory, LMCSRV_HEAP hHeap,
                         uint32_t ui32Alignment);
VkResult SerialiseStageState(PIPELINE_STAGE_STATE* psStage, STORE_CONTEXT* psContext);
/* A store context over the device, its allocation context and the given buffer. */
STORE_CONTEXT ShaderStoreContext(struct DEVICE* psDevice, STORE_MODE eMode, uint8_t* pui8Buffer,
                                 uint32_t ui32Bytes);

/* Checks a state read from cache data before it is used: sizes, counts and constant-map
 * indices that recording relies on. 1 when it may be made resident. */
uint32_t ShaderStateIsConsistent(const SHADER_STATE* psState);

/* Drops one reference; the last frees every blob and the record. */
void ReleaseShaderState(struct DEVICE* psDevice, SHADER_STATE* psState);
/* Frees the blobs and the record of a state nobody else can reach. */
void FreeShaderState(struct DEVICE* psDevice, SHADER_STATE* psState);

/* Uploads ui32Words words of a data-sequencer program to the PDS heap (alignment 16) into
 * *psOut, a device blob whose address is relative to the heap's base. 0 or the upload's negative
 * result (*psOut untouched). */
VkResult UploadPDSWords(struct DEVICE* psDevice, const uint32_t* pui32Words, uint32_t ui32Words, MEMORY* psOut);

/* Keeps a generated data-sequencer program in a state: its ui32CodeWords code words uploaded into
 * *psCode, and *psInfo = {ui32Temps, code words, ui32DataWords, entry count, a host copy of the
 * ui32Entries constant-map entries labelled pszLabel, from psContext, which must be one the
 * state's blobs are freed through (the device's callbacks)}. The map is set before the upload,
 * so after a failure what was made is in the state for FreeShaderState.
 * 0, VK_ERROR_OUT_OF_HOST_MEMORY or the upload's negative result. */
VkResult KeepPDSProgram(struct DEVICE* psDevice, ALLOCATION_CONTEXT* psContext, const char* pszLabel, const uint32_t* pui32Code,
                        uint32_t ui32CodeWords, uint32_t ui32DataWords, uint32_t ui32Temps,
                        const struct VESK_PDS_CONST_MAP_ENTRY* psEntries, uint32_t ui32Entries, MEMORY* psCode,
                        STATE_PDS_PROGRAM_INFO* psInfo);

/* Uploads a state read from cache data and patches its code address into its data-sequencer
 * data: 0, VK_INCOMPLETE, VK_ERROR_MEMORY_MAP_FAILED or a negative upload result. */
VkResult PipelineMakeResident(struct DEVICE* psDevice, SHADER_STATE* psState);

void ShaderModuleDestroy(const ALLOCATION_CONTEXT* psContext, void* pvModule);

#endif
