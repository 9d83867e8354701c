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

/* Stages as the layout and the constant code number them. */
#define SHADER_STAGE_VERTEX 0u
#define SHADER_STAGE_FRAGMENT 1u
#define SHADER_STAGE_COMPUTE 2u

/* 0 or a negative VkResult; called after the stage's code is uploaded. */
VkResult WriteCompileTimeBuffer(ALLOCATION_CONTEXT* psAllocContext, COMPILER_CONTEXT* psCompilerContext,
                                struct DEVICE* psDevice, uint32_t ui32Stage, PIPELINE_STAGE_STATE* psStage,
                                const HW_SHADER* psShader, const VARIDEX_PROGRAM* psProgram,
                                const PIPELINE_LAYOUT* psLayout);

/* Sort order of constant ranges: unsigned ascending on the first word (1, -1 or 0). */
int CompareRangeStart(const void* pvA, const void* pvB);

#endif
