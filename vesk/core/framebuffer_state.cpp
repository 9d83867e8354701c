// The begin, next-subpass and end commands that move a command buffer through a render pass: a
// new hardware pass is a new graphics sub-command; a merged subpass records its load op in the
// stream as a state update and the static clear draw. Recording takes no lock.
#include <cstring>

#include "core/clear.h"
#include "core/device.h"
#include "core/framebuffer_state.h"
#include "core/image.h"
#include "core/pipeline_state.h"
#include "core/query.h"

#define VESK_SOURCE_PATH "vesk/core/framebuffer_state"

const HW_PASS* CurrentHWPass(const RENDER_PASS_INFO& info, uint32_t* pui32Index) {
    const RENDER_PASS* rp = info.psRenderPass;
    if (!rp || !info.psFramebuffer || info.ui32Subpass >= rp->ui32SubPassCount) return nullptr;
    const uint32_t h = rp->aui32SubpassToHWPass[info.ui32Subpass];
    if (h >= rp->ui32HWPassCount) return nullptr;
    *pui32Index = h;
    return &rp->psHWPasses[h];
}

namespace {

// A depth/stencil clear the kick cannot confine to a partial render area is drawn over the area
// into the open sub-command, each aspect only when its own load op clears it (a stencil the pass
// loads is kept), by the first hardware pass that uses the attachment: later ones load what it
// stored. The decision belongs to this recording (the render pass is shared by every command
// buffer that records it) and to the hardware pass, whose kick then loads the drawn aspects.
void DrawPartialDepthStencilClear(COMMAND_BUFFER* cb, const HW_PASS& hw, const VkRect2D& area) {
    RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    const RENDER_PASS* rp = info.psRenderPass;
    const FRAMEBUFFER* fb = info.psFramebuffer;
    info.bDepthStencilClearedByDraw = 0;
    const uint32_t i = hw.ui32DepthStencil;
    if (i >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT || i >= fb->ui32AttachmentCount ||
        !(rp->ui32DepthStencilClearMask & (1u << i)) || hw.bDepthStencilLoadedFromEarlierPass) {
        return;
    }
    const IMAGE_VIEW* view = FramebufferAttachmentView(fb, i);
    if (!view) return;
    const bool partial = area.offset.x != 0 || area.offset.y != 0 ||
                         area.extent.width != view->sSubresource.ui32Width ||
                         area.extent.height != view->sSubresource.ui32Height;
    if (!partial) return;
    info.bDepthStencilClearedByDraw = 1;
    VkClearAttachment clear{rp->aui32DepthStencilClearAspects[i], i,
                            i < info.ui32ClearValueCount ? info.asClearValues[i] : VkClearValue{}};
    VkClearRect rect{area, 0, 1};
    VeskCommandBufferSetError(cb, ClearAttachments(cb, 1, &clear, 1, &rect));
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                                const VkRenderPassBeginInfo* pRenderPassBegin,
                                                VkSubpassContents contents) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    auto* rp = VeskFromHandle<RENDER_PASS>(pRenderPassBegin->renderPass);
    auto* fb = VeskFromHandle<FRAMEBUFFER>(pRenderPassBegin->framebuffer);
    if (rp->sObject.eType != OBJECT_TYPE_RENDER_PASS) {
        VESK_ASSERT_TEXT("(((OBJECT *)psRenderPass)->eType==OBJECT_TYPE_RENDER_PASS)", "Invalid internal object type");
    }
    if (fb->sObject.eType != OBJECT_TYPE_FRAMEBUFFER) {
        VESK_ASSERT_TEXT("(((OBJECT *)psFramebuffer)->eType==OBJECT_TYPE_FRAMEBUFFER)", "Invalid internal object type");
    }
    if (pRenderPassBegin->sType != VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pRenderPassBegin->sType), "VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO");
    }
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (cb->sCurrentRenderPassInfo.psRenderPass != nullptr) {
        VESK_ASSERT_TEXT("psCommandBuffer->sCurrentRenderPassInfo.psRenderPass==NULL",
                         "vkCmdBeginRenderPass called inside render pass");
    }
    if (cb->eLevel != VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
        VESK_ASSERT_FAIL("vkCmdBeginRenderPass called in non-primary command buffer");
    }
    VkResult eResult = StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS);
    VeskCommandBufferSetError(cb, eResult);
    if (eResult != VK_SUCCESS) return;

    RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    const VkRect2D& area = pRenderPassBegin->renderArea;
    info.psRenderPass = rp;
    info.psFramebuffer = fb;
    info.ui32Subpass = 0;
    info.ui32SubpassInHWPass = 0;
    if (area.offset.x < 0) VESK_ASSERT_FAIL("Negative render area offset in x");
    if (area.offset.y < 0) VESK_ASSERT_FAIL("Negative render area offset in y");
    info.sRenderArea[0] = area.offset.x < 0 ? 0 : area.offset.x;
    info.sRenderArea[1] = area.offset.y < 0 ? 0 : area.offset.y;
    info.sRenderArea[2] = area.offset.x + static_cast<int32_t>(area.extent.width);
    info.sRenderArea[3] = area.offset.y + static_cast<int32_t>(area.extent.height);
    // The record holds VLT_MAX_ATTACHMENTS clear values; the framebuffer has no more attachments.
    const uint32_t clearCount =
        pRenderPassBegin->clearValueCount < VLT_MAX_ATTACHMENTS ? pRenderPassBegin->clearValueCount : VLT_MAX_ATTACHMENTS;
    info.ui32ClearValueCount = clearCount;

    ReferenceFramebuffer(fb);

    if (clearCount) std::memcpy(info.asClearValues, pRenderPassBegin->pClearValues, clearCount * sizeof(VkClearValue));
    uint32_t h = 0;
    if (const HW_PASS* hw = CurrentHWPass(info, &h)) DrawPartialDepthStencilClear(cb, *hw, area);
    if (cb->psCurrentSubCommand && cb->psCurrentSubCommand->eType == SUB_COMMAND_TYPE_GRAPHICS) {
        cb->psCurrentSubCommand->uPayload.sGraphics.sRenderPassInfo = info;
    }
    if (contents >= 2) VESK_ASSERT_FAIL("Unsupported render pass contents (%d)", static_cast<int>(contents));
}

VKAPI_ATTR void VKAPI_CALL vkCmdNextSubpass(VkCommandBuffer commandBuffer, VkSubpassContents contents) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (cb->eLevel != VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
        VESK_ASSERT_FAIL("vkCmdNextSubpass called on non-primary command buffer");
    }
    RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    const RENDER_PASS* rp = info.psRenderPass;
    // Moving past the last subpass (or outside a pass) has no hardware pass to go to.
    if (!rp || info.ui32Subpass + 1 >= rp->ui32SubPassCount) {
        VESK_ERROR("No next subpass");
        VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    const uint32_t s = info.ui32Subpass;
    if (rp->aui32SubpassToHWPass[s] == rp->aui32SubpassToHWPass[s + 1]) {
        const uint32_t j = ++info.ui32SubpassInHWPass;
        HW_PASS* hw = &rp->psHWPasses[rp->aui32SubpassToHWPass[s]];
        if (hw->ui32ColourSlotCount) {
            const VkResult eResult =
                PatchLoadOpObject(hw, cb->psCurrentSubCommand, &hw->asLoadOps[j], &cb->sPoolUsage, nullptr);
            if (eResult != VK_SUCCESS) {
                VeskCommandBufferSetError(cb, eResult);
                return;
            }
        }
        ForgetSubpassBindings(cb);
        info.ui32Subpass += 1;
    } else {
        VkResult eResult = EndSubCommand(cb);
        if (eResult == VK_SUCCESS) eResult = StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS);
        if (eResult != VK_SUCCESS) {
            VeskCommandBufferSetError(cb, eResult);
            return;
        }
        info.ui32SubpassInHWPass = 0;
        info.ui32Subpass += 1;
        const VkRect2D area{{info.sRenderArea[0], info.sRenderArea[1]},
                            {static_cast<uint32_t>(info.sRenderArea[2] - info.sRenderArea[0]),
                             static_cast<uint32_t>(info.sRenderArea[3] - info.sRenderArea[1])}};
        DrawPartialDepthStencilClear(cb, rp->psHWPasses[rp->aui32SubpassToHWPass[s + 1]], area);
        cb->psCurrentSubCommand->uPayload.sGraphics.sRenderPassInfo = info;
    }
    if (contents >= 2) VESK_ASSERT_FAIL("Unsupported render pass contents (%d)", static_cast<int>(contents));
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndRenderPass(VkCommandBuffer commandBuffer) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (cb->sCurrentRenderPassInfo.psRenderPass == nullptr) {
        VESK_ASSERT_TEXT("psCommandBuffer->sCurrentRenderPassInfo.psRenderPass!=NULL",
                         "vkCmdEndRenderPass called outside render pass");
    }
    if (cb->sCurrentRenderPassInfo.psFramebuffer == nullptr) {
        VESK_ASSERT_TEXT("psCommandBuffer->sCurrentRenderPassInfo.psFramebuffer!=NULL",
                         "vkCmdEndRenderPass called outside render pass");
    }
    const VkResult eResult = EndSubCommand(cb);
    if (eResult != VK_SUCCESS) {
        VeskCommandBufferSetError(cb, eResult);
        return;
    }
    ClearRenderPassInfo(&cb->sCurrentRenderPassInfo);
    RecordEndedQueries(cb);
}
