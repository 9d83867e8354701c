/*
 * Shader modules and the compiled shader state pipelines refer to, as far as the object model and
 * command recording read them. Pipeline creation (which fills them) is not built yet.
 * ShaderModuleDestroy lives with the pipeline destroys in vesk/core/pipeline.
 */
#ifndef VESK_CORE_SHADER_H
#define VESK_CORE_SHADER_H

#include "core/object.h"

struct PDS_PROGRAM_INFO;
struct VESK_PDS_CONST_MAP_ENTRY;

/* One uploaded blob of a shader state; recording reads only its device address. */
typedef struct MEMORY {
    LMCSRV_DEVMEM_ALLOC* psAllocation;
    uint64_t uiDevAddr;
} MEMORY;

typedef struct BUFFER_LENGTH_ENTRY {
    uint32_t ui32Kind;    /* 0 or 1 buffer length, 2 texel count */
    uint32_t ui32Index;   /* into the layout's buffer descriptors or image index entries */
    uint32_t ui32Divisor;
    uint32_t ui32ByteOffset;
    uint32_t ui32Extra;
} BUFFER_LENGTH_ENTRY;

#define VESK_MAX_COMPILE_TIME_BUFFERS 8

typedef struct PIPELINE_STAGE_STATE {
    MEMORY* psShaderCode;
    MEMORY* psPPPProgram;          /* fragment stage: carried by the primitive-processing block */
    MEMORY* psTaskCode;            /* named by the uniform program's shader-address entry */
    MEMORY* psUniformProgramCode;
    uint32_t bUniformProgramPresent;
    uint32_t ui32UniformProgramDataSizeDwords;
    uint32_t ui32ConstMapEntryCount;
    struct VESK_PDS_CONST_MAP_ENTRY* psConstMapEntries;
    uint32_t ui32CompileTimeBufferCount;
    MEMORY* apsCompileTimeBuffers[VESK_MAX_COMPILE_TIME_BUFFERS];
    uint32_t ui32BufferLengthEntryCount;
    BUFFER_LENGTH_ENTRY* psBufferLengthEntries;
    uint32_t ui32SharedRegisterDwords;
    uint32_t aui32DrawSizes[3];
} PIPELINE_STAGE_STATE;

typedef struct VERTEX_PDS_VARIANT {
    MEMORY* psCode;
    struct PDS_PROGRAM_INFO* psInfo;
} VERTEX_PDS_VARIANT;

/* Vertex PDS variants: direct draws with firstInstance 0, other firstInstance, indirect draws. */
#define VESK_VERTEX_PDS_VARIANTS 3

typedef struct SHADER_STATE {
    uint32_t ui32RefCount;
    PIPELINE_STAGE_STATE sVertex; /* the compute stage for a compute pipeline */
    PIPELINE_STAGE_STATE sFragment;
    /* graphics */
    VERTEX_PDS_VARIANT asVertexPDS[VESK_VERTEX_PDS_VARIANTS];
    uint32_t ui32VertexOutputSizeDwords;
    MEMORY* psPPPExtraProgram;
    uint32_t ui32FragmentSize;
    uint32_t aui32VaryingWords[3];
    uint32_t ui32ISPControlBits;
    uint8_t ui8ISPFrontByte;
    /* compute */
    MEMORY* psComputePDSCode;
    MEMORY* psComputePDSData;
    uint32_t ui32ComputePDSDataSizeDwords;
    uint32_t ui32ComputePDSThirdSize;
    uint32_t ui32ComputeSharedRegisterDwords;
    uint32_t ui32ComputeFirstSize;
    uint32_t ui32ComputeSecondSize;
    uint32_t aui32LocalSize[3];
    uint8_t bReadsWorkGroupCounts;
    MEMORY* psComputeUniformProgramCode;
    uint32_t ui32ComputeUniformDataSizeDwords;
} SHADER_STATE;

typedef struct SHADER_MODULE {
    OBJECT sObject;
    uint32_t ui32CodeSize; /* bytes */
    uint32_t* pui32Code;   /* the module's copy of the SPIR-V words */
} SHADER_MODULE;

void ShaderModuleDestroy(const ALLOCATION_CONTEXT* psContext, void* pvModule);

/* Gives back one reference; the last frees the state's uploads (pipeline unit). */
void ShaderStateRelease(SHADER_STATE* psState);
void ShaderStateFree(SHADER_STATE* psState);

#endif
