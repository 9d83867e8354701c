// The vkCmdSet* commands: each stores its values and raises its group's dirty flag; none changes
// the viewport or scissor count, which only pipeline binding sets.
#include "core/dynamic.h"

#include <cstring>

#include "core/command.h"

// Stores the dynamic state that an application sets while recording, directly in the command
// buffer's sDynamicState. Each setter that stores anything first passes the recording guard, then
// writes its values and raises the flag of the whole group. Viewports and scissors share one range
// check, and the three stencil setters share one helper that picks the faces.
#define VESK_SOURCE_PATH "vesk/core/dynamic"

namespace {

// The face records a face mask names (bit 0 front, bit 1 back).
template <typename Set>
void ForFaces(DYNAMIC_STATE& d, VkStencilFaceFlags faceMask, Set set) {
    // The two tests are independent, so a mask of 3 runs the setter on the front record and then
    // on the back one.
    if (faceMask & VK_STENCIL_FACE_FRONT_BIT) set(d.sStencilFront);
    if (faceMask & VK_STENCIL_FACE_BACK_BIT) set(d.sStencilBack);
    // Both faces share this flag, and it is raised even when the mask names neither face.
    d.bStencilDirty = 1;
}

// Comparing first with the limit before subtracting keeps the unsigned difference from wrapping,
// and avoiding first + count keeps a huge count from overflowing. With a limit of 16, first 14
// accepts a count of 2 but not 3, and first 16 accepts only 0.
bool InRange(uint32_t first, uint32_t count) {
    return first <= VESK_MAX_VIEWPORTS && count <= VESK_MAX_VIEWPORTS - first;
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdSetViewport(VkCommandBuffer commandBuffer, uint32_t firstViewport,
                                            uint32_t viewportCount, const VkViewport* pViewports) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (!InRange(firstViewport, viewportCount)) {
        // An out-of-range call is dropped whole: it returns before the copy, so neither the array
        // nor the dirty flag changes.
        RefuseRecording(cb, __func__, "Viewports set past the sixteenth");
        return;
    }
    // Only the destination is offset: first 2 with count 3 fills slots 2 to 4 from pViewports[0]
    // to [2], and the other slots keep their values.
    std::memcpy(&cb->sDynamicState.sViewport.asViewports[firstViewport], pViewports, viewportCount * sizeof(VkViewport));
    cb->sDynamicState.bViewportDirty = 1;
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetScissor(VkCommandBuffer commandBuffer, uint32_t firstScissor, uint32_t scissorCount,
                                           const VkRect2D* pScissors) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // The viewport limit applies here too, because asScissors is sized by the same constant.
    if (!InRange(firstScissor, scissorCount)) {
        RefuseRecording(cb, __func__, "Scissors set past the sixteenth");
        return;
    }
    std::memcpy(&cb->sDynamicState.sScissor.asScissors[firstScissor], pScissors, scissorCount * sizeof(VkRect2D));
    cb->sDynamicState.bScissorDirty = 1;
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetLineWidth(VkCommandBuffer commandBuffer, float lineWidth) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    cb->sDynamicState.fLineWidth = lineWidth;
    cb->sDynamicState.bLineWidthDirty = 1;
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetDepthBias(VkCommandBuffer commandBuffer, float depthBiasConstantFactor,
                                             float depthBiasClamp, float depthBiasSlopeFactor) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // The initializer is positional, so its order must match the fields of DYNAMIC_DEPTH_BIAS;
    // three floats swapped by mistake would still compile.
    cb->sDynamicState.sDepthBias = DYNAMIC_DEPTH_BIAS{depthBiasConstantFactor, depthBiasClamp, depthBiasSlopeFactor};
    cb->sDynamicState.bDepthBiasDirty = 1;
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetBlendConstants(VkCommandBuffer commandBuffer, const float blendConstants[4]) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // The size comes from the destination array, since the blendConstants parameter is really a
    // pointer and its sizeof would not cover four floats.
    std::memcpy(cb->sDynamicState.afBlendConstants, blendConstants, sizeof(cb->sDynamicState.afBlendConstants));
    cb->sDynamicState.bBlendConstantsDirty = 1;
}

// The hardware has no depth-bounds test: nothing to store.
VKAPI_ATTR void VKAPI_CALL vkCmdSetDepthBounds(VkCommandBuffer, float, float) {}

VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilCompareMask(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                                      uint32_t compareMask) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // Capturing by reference is enough because ForFaces runs the lambda before it returns. The
    // write mask and reference of the chosen faces stay as they were.
    ForFaces(cb->sDynamicState, faceMask, [&](STENCIL_FACE_STATE& f) { f.ui32CompareMask = compareMask; });
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilWriteMask(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                                    uint32_t writeMask) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    ForFaces(cb->sDynamicState, faceMask, [&](STENCIL_FACE_STATE& f) { f.ui32WriteMask = writeMask; });
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetStencilReference(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                                    uint32_t reference) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // The reference is stored at full 32-bit width, with no masking at this point.
    ForFaces(cb->sDynamicState, faceMask, [&](STENCIL_FACE_STATE& f) { f.ui32Reference = reference; });
}
