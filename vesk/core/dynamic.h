/*
 * The dynamic state of a command buffer: viewports, scissors, line width, depth bias, blend
 * constants and stencil values, each group with its dirty flag. The vkCmdSet* commands only store
 * values and raise flags; binding a graphics pipeline copies its static values in (vesk/core/
 * pipeline_state) and the PPP state emission lowers the flags (vesk/core/pppstate).
 * Source unit vesk/core/dynamic. May call: vesk/util, the recording guard.
 */
#ifndef VESK_CORE_DYNAMIC_H
#define VESK_CORE_DYNAMIC_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#define VESK_MAX_VIEWPORTS 16

typedef struct STENCIL_FACE_STATE {
    uint32_t ui32CompareMask;
    uint32_t ui32WriteMask;
    uint32_t ui32Reference;
} STENCIL_FACE_STATE;

typedef struct DYNAMIC_VIEWPORTS {
    uint32_t ui32ViewportCount; /* set only by pipeline binding */
    VkViewport asViewports[VESK_MAX_VIEWPORTS];
} DYNAMIC_VIEWPORTS;

typedef struct DYNAMIC_SCISSORS {
    uint32_t ui32ScissorCount; /* set only by pipeline binding */
    VkRect2D asScissors[VESK_MAX_VIEWPORTS];
} DYNAMIC_SCISSORS;

typedef struct DYNAMIC_DEPTH_BIAS {
    float fConstantFactor;
    float fClamp;
    float fSlopeFactor;
} DYNAMIC_DEPTH_BIAS;

typedef struct DYNAMIC_STATE {
    uint8_t bViewportDirty;
    uint8_t bScissorDirty;
    uint8_t bLineWidthDirty;
    uint8_t bDepthBiasDirty;
    uint8_t bBlendConstantsDirty;
    uint8_t bStencilDirty;
    DYNAMIC_VIEWPORTS sViewport;
    DYNAMIC_SCISSORS sScissor;
    float fLineWidth;
    DYNAMIC_DEPTH_BIAS sDepthBias;
    float afBlendConstants[4];
    STENCIL_FACE_STATE sStencilFront;
    STENCIL_FACE_STATE sStencilBack;
} DYNAMIC_STATE;

#endif
