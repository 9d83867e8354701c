/*
 * A command buffer's way through a render pass: the begin, next-subpass and end commands, which
 * open a graphics sub-command per hardware pass and record the load ops of merged subpasses.
 * Source unit vesk/core/framebuffer_state.
 * May call: vesk/util, sub-commands, framebuffers and their per-kick data, background objects,
 * attachment clears.
 */
#ifndef VESK_CORE_FRAMEBUFFER_STATE_H
#define VESK_CORE_FRAMEBUFFER_STATE_H

#include <stdint.h>

#include "core/background.h"
#include "core/command.h"
#include "core/framebuffer.h"
#include "core/object.h"
#include "core/render_pass.h"

/* The hardware pass a sub-command's render-pass state is in (its index in *pui32Index), NULL
 * outside a render pass. */
const HW_PASS* CurrentHWPass(const RENDER_PASS_INFO& sInfo, uint32_t* pui32Index);

/* Background objects of a kick (the SPM object, then load-op object 0), patched for this kick
 * (vesk/core/background). */
int32_t PatchPassBackgroundObjects(POOL_USAGE* psPool, SUB_COMMAND* psSubCommand, uint32_t ui32HWPass);
/* Records a mid-pass load op; 0 or the pool's error (vesk/core/background). */
VkResult PatchLoadOpObject(HW_PASS* psHWPass, SUB_COMMAND* psSubCommand, LOAD_OP_OBJECT* psObject, POOL_USAGE* psPool,
                           const VkClearValue* psClear);

VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                                const VkRenderPassBeginInfo* pRenderPassBegin,
                                                VkSubpassContents contents);
VKAPI_ATTR void VKAPI_CALL vkCmdNextSubpass(VkCommandBuffer commandBuffer, VkSubpassContents contents);
VKAPI_ATTR void VKAPI_CALL vkCmdEndRenderPass(VkCommandBuffer commandBuffer);

#endif
