/*
 * Where the constant registers of a compiled stage get their values: the stage's secondary
 * (uniform) data-sequencer program with its constant map, the compile-time constant buffers
 * whose contents are known after the compile, the buffer-length entries recording resolves,
 * and the stage's scratch memory. Source unit vesk/core/shader_constants.
 *
 * Every array it fills has a fixed size (24 program buffers, 8 set loads, 4 compile-time
 * buffers); a stage that needs more fails its pipeline rather than writing past them.
 *
 * May call: vesk/util, shader states, device memory, compiler contexts, the PDS generator.
 */
#ifndef VESK_CORE_SHADER_CONSTANTS_H
#define VESK_CORE_SHADER_CONSTANTS_H

#include "core/compiler_context.h"
#include "core/descriptor.h"
#include "core/shader.h"
#include "vsc.h"

struct VARIDEX_PROGRAM;

/* Stages as the layout and the constant code number them. */
#define SHADER_STAGE_VERTEX 0u
#define SHADER_STAGE_FRAGMENT 1u
#define SHADER_STAGE_COMPUTE 2u

/* 0 or a negative VkResult; called after the stage's code is uploaded. */
VkResult WriteCompileTimeBuffer(ALLOCATION_CONTEXT* psAllocContext, COMPILER_CONTEXT* psCompilerContext,
                                struct DEVICE* psDevice, uint32_t ui32Stage, PIPELINE_STAGE_STATE* psStage,
                                const HW_SHADER* psShader, const struct VARIDEX_PROGRAM* psProgram,
                                const PIPELINE_LAYOUT* psLayout);

/* The registers a generated texture-gather sampler program copies for one duplicated sampler:
 * the original sampler's two state registers (A, B) into the replacement's (r0, and r1, r3, r4
 * when present: SHADER_GATHER_NO_REGISTER otherwise). */
#define SHADER_GATHER_NO_REGISTER 0xFFFFFFFFu
typedef struct GATHER_SAMPLER_REGISTERS {
    uint32_t ui32A;
    uint32_t ui32B;
    uint32_t ui32R0;
    uint32_t ui32R1;
    uint32_t ui32R3;
    uint32_t ui32R4;
} GATHER_SAMPLER_REGISTERS;

/* Bytes one replacement's program may take (six groups at most). */
#define SHADER_GATHER_MAX_BYTES 180u

/* Appends one replacement's program at pui8Out (SHADER_GATHER_MAX_BYTES of room); the last
 * replacement's last group ends the program. Returns the bytes written, 0 when a group could
 * not be decoded or encoded. Source unit vesk/core/shader_gather. */
uint32_t GenerateVSCTextureGatherSamplerProgram(const GATHER_SAMPLER_REGISTERS* psRegisters, uint32_t bLast,
                                                uint8_t* pui8Out);

/* Sort order of constant ranges: unsigned ascending on the first word (1, -1 or 0). */
int CompareRangeStart(const void* pvA, const void* pvB);

#endif
