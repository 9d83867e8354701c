/*
 * The working record of one graphics pipeline compile, and the vertex-input and varying steps of
 * that compile: vertex-attribute unpack and padding code placed before the vertex shader, the
 * three vertex-attribute data-sequencer programs that fetch attributes into the vertex shader's
 * input registers, the coefficient program that iterates the vertex outputs into the fragment
 * shader's coefficient registers, and the fragment stage's pixel program.
 * Source unit vesk/core/vertex_attrib (the record is filled by graphics pipeline creation).
 * May call: vesk/util, formats, compiler contexts, device-memory sub-allocation, the PDS
 * generators, the vertex unpack code builder.
 */
#ifndef VESK_CORE_PIPELINE_CONTEXT_H
#define VESK_CORE_PIPELINE_CONTEXT_H

#include <stdint.h>

#include "core/object.h"
#include "core/shader.h"
#include "ffshader/pfo.h"
#include "vsc.h"

struct DEVICE;
struct RENDER_PASS;
struct PIPELINE_CACHE;
struct GRAPHICS_PIPELINE;
struct COMPILER_CONTEXT;

/* Slots of apsProgram and apsHWShader, indexed by the stage's execution model. */
#define PIPELINE_CONTEXT_SLOTS 6u
#define PIPELINE_CONTEXT_SLOT_VERTEX 0u
#define PIPELINE_CONTEXT_SLOT_FRAGMENT 4u

/* The varying word the back end gives each output register of a compiled vertex shader: 0 unused,
 * 8 the position, 1024 the point size; any other value is a VARYING_KIND (its bits 4-8: 16
 * perspective, 32, 64 flat, 128 or 256) and a precision class (bits 0-3: 1 full, any other value
 * the second class). */
#define PIPELINE_VARYING_UNUSED 0u
#define PIPELINE_VARYING_POSITION 8u
#define PIPELINE_VARYING_POINT_SIZE 1024u
#define PIPELINE_VARYING_KIND_MASK 0x1F0u
#define PIPELINE_VARYING_PRECISION_MASK 0xFu
#define PIPELINE_VARYING_FULL_PRECISION 1u
#define PIPELINE_VARYING_KIND_PERSPECTIVE 16u
#define PIPELINE_VARYING_KIND_FLAT 64u

typedef struct PIPELINE_CONTEXT {
    const VkPipelineVertexInputStateCreateInfo* psVertexInputState;
    const VkPipelineShaderStageCreateInfo* psVertexStage;
    const VkPipelineShaderStageCreateInfo* psFragmentStage;  /* NULL without a fragment stage */
    PFOProgram* psPFOProgram;                                /* NULL when none */
    VARIDEX_PROGRAM* apsProgram[PIPELINE_CONTEXT_SLOTS];     /* compiled stage programs */
    HW_SHADER* apsHWShader[PIPELINE_CONTEXT_SLOTS];          /* their back-end results */
    struct GRAPHICS_PIPELINE* psPipeline;
    LMCVARIDEX_CONTEXT hVaridexContext;                      /* of the compiler context */
    struct RENDER_PASS* psRenderPass;
    uint32_t ui32Subpass;
    struct DEVICE* psDevice;
    struct PIPELINE_CACHE* psCache;                          /* NULL without a cache */
    struct COMPILER_CONTEXT* psCompilerContext;
} PIPELINE_CONTEXT;

/* Whether a vertex attribute in eFormat must be unpacked by code before the vertex shader reads
 * it; *pui32Code is then the unpack code of the format's channels and *pui32Normalised and
 * *pui32PureInteger the format's flags. A format the table does not know is logged and needs no
 * unpacking. */
bool AttributeNeedsUnpacking(VkFormat eFormat, uint32_t* pui32Code, uint32_t* pui32Normalised,
                             uint32_t* pui32PureInteger);

/* Whether the unpack code a vertex attribute in eFormat (a format with the vertex-attribute flag)
 * needs can be built: false for the pure-integer signed 10:10:10:2 formats, which the builder has
 * no integer unpack for, and for a format the unpack table has no row for. The physical device
 * offers vertex buffers only in such formats. */
bool VertexAttribFormatUnpackable(VkFormat eFormat);

/* Builds the unpack and padding code of the vertex stage before its back-end compile. Reads the
 * vertex-input state and the vertex program (slot 0). On success *ppsUnpackList is the head of
 * a list that starts with the unpack code and continues with the program's own instructions;
 * the caller compiles from that head and afterwards frees the unpack code with free(*ppsUnpackList)
 * (one block; the program's instructions stay the program's). VK_ERROR_OUT_OF_HOST_MEMORY after
 * "Failed to create vertex unpack code" or when scratch memory runs out. */
VkResult PipelineCreateVertexUnpackCode(PIPELINE_CONTEXT* psContext, VARIDEX_INST** ppsUnpackList);

/* The three vertex-attribute programs of psState (variants: draws with first instance 0, other
 * first instances, indirect draws), after the vertex code is uploaded: code words in the PDS
 * heap, their constant maps as host arrays. 0, VK_ERROR_OUT_OF_HOST_MEMORY (also for a set of
 * attributes the program cannot hold), VK_ERROR_FEATURE_NOT_PRESENT for a fetched attribute whose
 * binding stride or offset exceeds the device's limits (65535 bytes each), or the upload's negative
 * result. */
VkResult PipelineGeneratePDSVertexAttribProgram(PIPELINE_CONTEXT* psContext, SHADER_STATE* psState);

/* The coefficient program of a pipeline with a fragment stage (slots 0 and 4 compiled): one
 * iterator per iteration the fragment shader needs. Without iterations the state gets no
 * program. 0 or a negative upload result. */
VkResult PipelineGeneratePDSCoefficientProgram(PIPELINE_CONTEXT* psContext, SHADER_STATE* psState);

/* The pixel program that starts the fragment shader whose code is already in psFragment->sCode:
 * into psFragment->sPrimaryPDSProgram and its info. 0, VK_ERROR_OUT_OF_HOST_MEMORY or a negative
 * upload result. */
VkResult PipelineGeneratePDSPixelProgram(PIPELINE_CONTEXT* psContext, PIPELINE_STAGE_STATE* psFragment);

#endif
