/*
 * The fixed-function steps of graphics pipeline creation: the create info as they read it, the
 * static values of the dynamic state, input assembly, the depth and stencil words, rasterisation
 * and tessellation, and the PFO_STATE from which the per-fragment-operation code is generated.
 * Source unit vesk/core/pipeline (pipeline_static.cpp).
 *
 * Each Pipeline* step returns VK_SUCCESS or the failure that ends the pipeline (the caller reports
 * it under the step's name): VK_ERROR_FEATURE_NOT_PRESENT for a fixed-function state the device
 * does not offer, VK_ERROR_OUT_OF_HOST_MEMORY when the PFO code cannot be generated.
 * May call: vesk/util, formats, render-pass records, the PFO generator, pixel-format tables.
 */
#ifndef VESK_CORE_PIPELINE_STATIC_H
#define VESK_CORE_PIPELINE_STATIC_H

#include "core/pipeline.h"
#include "ffshader/pfo.h"

struct RENDER_PASS;
struct DEVICE;

/* Bits of ui32DepthState and the two stencil words (the ISP words draws OR in). */
#define PIPELINE_DEPTH_WRITE_DISABLE 0x200000u
#define PIPELINE_DEPTH_STATE_OFF 0x002E0000u   /* ALWAYS, writes off */
#define PIPELINE_STENCIL_STATE_OFF 0x0E000000u /* ALWAYS, every op KEEP */

/* The create info as pipeline creation reads it, with the states Vulkan says the pipeline ignores
 * left out (NULL): the viewport, multisample, depth/stencil and colour-blend states when
 * rasterisation is discarded, and the tessellation state without a tessellation stage. An
 * application may leave those pointing at anything, so nothing reads them. */
VkGraphicsPipelineCreateInfo PipelineCreateInfoAsRead(const VkGraphicsPipelineCreateInfo* psInfo);
/* The static values the pipeline keeps for each VkDynamicState not listed as dynamic (viewports
 * and scissors, line width and depth bias, blend constants, stencil values), and the mask saying
 * which they are. */
void PipelineSetupDynamicStatics(GRAPHICS_PIPELINE* psPipeline, const VkGraphicsPipelineCreateInfo* psInfo);
/* Input assembly: topology and primitive restart. */
void PipelineAppendInputAssembly(GRAPHICS_PIPELINE* psPipeline, const VkPipelineInputAssemblyStateCreateInfo* psInfo);
/* The depth word and the front and back stencil words. */
VkResult PipelineAppendDepthStencil(GRAPHICS_PIPELINE* psPipeline, const VkPipelineDepthStencilStateCreateInfo* psInfo);
/* Logs what is wrong with the viewport state; never fails. */
void PipelineCheckViewportState(const VkGraphicsPipelineCreateInfo* psInfo);
/* Rasterisation: cull mode, front face, depth bias and discard. */
VkResult PipelineAppendRasterizerStaticState(GRAPHICS_PIPELINE* psPipeline,
                                             const VkPipelineRasterizationStateCreateInfo* psInfo);
/* Tessellation is not offered: a tessellation state (read only with a tessellation stage) fails. */
VkResult PipelineAppendTessState(const VkPipelineTessellationStateCreateInfo* psInfo);

/* The PFO_STATE of the colour-blend and multisample state against colour attachments of the
 * subpass (exposed for tests). *pbNeedsDestination says whether the code reads the attachments. */
VkResult PipelineBuildPFOState(const VkGraphicsPipelineCreateInfo* psInfo, const struct RENDER_PASS* psRenderPass,
                               uint32_t ui32Subpass, PFO_STATE* psState, uint8_t* pbNeedsDestination);
/* The PFO program of the pipeline (NULL without colour-blend and multisample state). */
VkResult PipelineAppendPFOCode(struct DEVICE* psDevice, const VkGraphicsPipelineCreateInfo* psInfo,
                               const struct RENDER_PASS* psRenderPass, uint32_t ui32Subpass,
                               PFOProgram** ppsProgram, uint8_t* pbNeedsDestination);

#endif
