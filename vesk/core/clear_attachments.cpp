// Attachment clears inside a render pass: every cleared rectangle becomes a draw of two triangles
// in the open graphics sub-command. Depth and stencil take the prebuilt state blocks of the static
// clear state; colour takes a mid-pass load-op object whose shader writes the clear colour. The
// mid-pass objects live on the command buffer's load-op shader list until it is reset or freed.
// May call: the static clear state, load-op objects and their patching, compiler contexts, the
// GPU memory pool, the PDS generator, the hardware sizing formulas.
#include <cstring>

#include "core/background.h"
#include "core/clear.h"
#include "core/command.h"
#include "core/compiler_context.h"
#include "core/device.h"
#include "core/framebuffer_state.h"
#include "core/pool.h"
#include "hwcommon/sizing.h"
#include "pds/pds_programs.h"
#include "util/host_alloc.h"
#include "util/log.h"

#define VESK_SOURCE_PATH "vesk/core/clear"

namespace {

constexpr uint32_t kStreamFlags = 0x80000000u;
constexpr uint32_t kVertexStride = 12;
constexpr uint32_t kRectVertices = 4;
constexpr uint32_t kDrawWord0 = 0x4C000000u;
constexpr uint32_t kDrawWord5 = 0x68000900u;

// A mid-pass clear object and its list node in one allocation: freeing the node frees both, and
// the list's free step releases the object's shader and device memory through psShader.
struct MID_PASS_CLEAR {
    LOAD_OP_SHADER_NODE sNode;
    LOAD_OP_OBJECT sObject;
};

// Pool and patch failures are kept as the sticky error rather than dropped: a draw whose state or
// program was never written must not reach the GPU as if it were whole.
void Keep(COMMAND_BUFFER* cb, VkResult eResult) {
    if (eResult != VK_SUCCESS) VeskCommandBufferSetError(cb, eResult);
}

const HW_PASS* CurrentHWPass(const COMMAND_BUFFER* cb) {
    const RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    const RENDER_PASS* rp = info.psRenderPass;
    if (!rp || info.ui32Subpass >= rp->ui32SubPassCount) return nullptr;
    const uint32_t h = rp->aui32SubpassToHWPass[info.ui32Subpass];
    return h < rp->ui32HWPassCount ? &rp->psHWPasses[h] : nullptr;
}

// Step a: a colour clear through a mid-pass load-op object. False when the object could not be
// allocated (the sticky error is set).
bool ClearColourSlot(COMMAND_BUFFER* cb, const HW_PASS* hwConst, const VkClearAttachment& att) {
    HW_PASS* hw = const_cast<HW_PASS*>(hwConst);
    DEVICE* device = cb->sObject.psDevice;
    cb->psAllocationContext->pszDebugLabel = "load_op_shader_list_item";
    auto* item = static_cast<MID_PASS_CLEAR*>(VeskAlloc(cb->psAllocationContext, sizeof(MID_PASS_CLEAR)));
    if (!item) {
        VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return false;
    }
    std::memset(item, 0, sizeof(*item));
    const uint32_t subpass = cb->sCurrentRenderPassInfo.ui32Subpass;
    const uint32_t k = hw->aaui32ColourToSlot[subpass][att.colorAttachment];
    LOAD_OP_OBJECT* obj = &item->sObject;
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(device);
    SPECIAL_OBJECT_DESC desc = hw->sLoadOpDesc;
    desc.hBackEndContext = ctx ? ctx->hVaridexContext : nullptr;
    desc.ui32LoadMask = 0;
    desc.ui32ClearMask = 1u << k;
    // A shader that could not be built would leave the rectangles drawn without their colour.
    if (ProcessLoadOpShader(device, &desc, obj, "mid-pass-clear") != 0) Keep(cb, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    obj->bFirst = 0;
    obj->bTextured = 0;
    obj->ui32ClearMask = 1u << k;
    obj->ui32LoadMask = 0;
    Keep(cb, PatchLoadOpObject(hw, cb->psCurrentSubCommand, obj, &cb->sPoolUsage, &att.clearValue));
    item->sNode.psShader = obj;
    item->sNode.psNext = cb->psLoadOpShaders;
    cb->psLoadOpShaders = &item->sNode;
    if (ctx) ReleaseCompilerContext(ctx);
    return true;
}

// The depth/stencil state block and its control-stream pair; returns the depth the
// rectangles are drawn at.
float WriteDepthStencilState(COMMAND_BUFFER* cb, const VkClearAttachment& att) {
    const STATIC_CLEAR_STATE& s = cb->sObject.psDevice->sStaticClearState;
    const CLEAR_STATE_BLOCK* block = nullptr;
    float depth = att.clearValue.depthStencil.depth;
    bool stencil = false;
    switch (att.aspectMask) {
    case VK_IMAGE_ASPECT_DEPTH_BIT:
        block = &s.asBlocks[1];
        break;
    case VK_IMAGE_ASPECT_STENCIL_BIT:
        block = &s.asBlocks[2];
        stencil = true;
        depth = 1.0f;
        break;
    default:
        block = &s.asBlocks[3];
        stencil = true;
        break;
    }
    uint32_t words[CLEAR_STATE_BLOCK_WORDS];
    const uint32_t count = block->ui32Count < CLEAR_STATE_BLOCK_WORDS ? block->ui32Count : CLEAR_STATE_BLOCK_WORDS;
    std::memcpy(words, block->aui32Words, sizeof(words));
    if (stencil) {
        uint32_t& w = words[block->ui32StencilRefIndex];
        w = (w & ~0xFFu) | (att.clearValue.depthStencil.stencil & 0xFFu);
    }
    uint64_t addr = 0;
    Keep(cb, VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_STATE, 0, words, count, &addr));
    uint32_t pair[2];
    VDMStateUpdateWords(addr, count, pair);
    Keep(cb, VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, kStreamFlags, pair, 2, nullptr));
    return depth;
}

// The vertex program, then one four-vertex draw per rectangle.
void DrawRects(COMMAND_BUFFER* cb, float depth, uint32_t rectCount, const VkClearRect* rects) {
    const STATIC_CLEAR_STATE& s = cb->sObject.psDevice->sStaticClearState;
    PDS_VERTEX_SHADER_PROGRAM program;
    std::memset(&program, 0, sizeof(program));
    program.aui32TaskWords[0] = s.aui32ClearShaderTask[0];
    program.aui32TaskWords[1] = s.aui32ClearShaderTask[1];
    program.ui32StreamCount = 1;
    PDS_VERTEX_STREAM& stream = program.asStreams[0];
    stream.ui32Stride = kVertexStride;
    stream.ui32ElementCount = 1;
    stream.asElements[0].ui32Offset = 0;
    stream.asElements[0].ui32Size = kVertexStride;
    stream.asElements[0].ui16Register = 0;
    stream.asElements[0].ui16Kind = PDS_VERTEX_ELEMENT_RAW;
    PDSGenerateVertexShaderProgram(&program, nullptr, PDS_GENERATE_SIZES);
    const uint32_t codeDwords = program.ui32CodeSize;
    const uint32_t dataDwords = program.ui32DataSize;
    const uint32_t temps = program.ui32TempCount;
    uint32_t code[256];
    uint32_t data[256];
    if (codeDwords == 0 || codeDwords > 256 || dataDwords > 256) {
        VESK_ERROR("Clear vertex program could not be generated");
        VeskCommandBufferSetError(cb, VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    PDSGenerateVertexShaderProgram(&program, code, PDS_GENERATE_CODE_SEGMENT);
    uint64_t codeAddr = 0;
    Keep(cb, VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_PDS, 0, code, codeDwords, &codeAddr));

    uint32_t partition = 0, extra = 0;
    CalcVertexOutputPartition(16, 1, &partition, &extra);
    for (uint32_t r = 0; r < rectCount; ++r) {
        const VkRect2D& rect = rects[r].rect;
        const float x0 = static_cast<float>(rect.offset.x);
        const float y0 = static_cast<float>(rect.offset.y);
        const float x1 = static_cast<float>(static_cast<uint32_t>(rect.offset.x) + rect.extent.width);
        const float y1 = static_cast<float>(static_cast<uint32_t>(rect.offset.y) + rect.extent.height);
        const float vertices[kRectVertices * 3] = {x0, y0, depth, x0, y1, depth, x1, y0, depth, x1, y1, depth};
        uint32_t vertexWords[kRectVertices * 3];
        std::memcpy(vertexWords, vertices, sizeof(vertexWords));
        uint64_t vertexAddr = 0;
        Keep(cb, VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_STATE, 0, vertexWords, kRectVertices * 3, &vertexAddr));
        stream.ui64BaseAddress = vertexAddr;
        std::memset(data, 0, sizeof(data));
        PDSGenerateVertexShaderProgram(&program, data, PDS_GENERATE_DATA_SEGMENT);
        uint64_t dataAddr = 0;
        Keep(cb, VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_PDS, 0, data, dataDwords, &dataAddr));
        const uint32_t draw[CLEAR_STATIC_DRAW_WORDS] = {
            kDrawWord0 | (partition << 7),
            static_cast<uint32_t>(dataAddr) & ~0xFu,
            static_cast<uint32_t>(codeAddr) & ~0xFu,
            kRectVertices,
            (((temps * 4 + 0xFFFF) >> 10) & 0x3FFBC0u) | (extra << 25) | ((dataDwords * 4 + 15) >> 4) | 0x400u,
            kDrawWord5,
            kRectVertices,
        };
        Keep(cb, VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, kStreamFlags, draw,
                                    CLEAR_STATIC_DRAW_WORDS, nullptr));
    }
}

}  // namespace

VkResult ClearAttachments(COMMAND_BUFFER* cb, uint32_t ui32AttachmentCount, const VkClearAttachment* psAttachments,
                          uint32_t ui32RectCount, const VkClearRect* psRects) {
    VESK_ASSERT_TYPE(cb, OBJECT_TYPE_COMMAND_BUFFER);
    if (!VeskCommandBufferRecording(cb, "ClearAttachments")) return cb->eBuildError;
    if (ui32AttachmentCount == 0) return VK_SUCCESS;
    const HW_PASS* hw = CurrentHWPass(cb);
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    // Outside a render pass there is no graphics sub-command to draw into.
    if (!hw || !sc || sc->eType != SUB_COMMAND_TYPE_GRAPHICS || !psAttachments || (ui32RectCount && !psRects)) {
        VESK_ERROR("Attachment clear outside a render pass");
        VeskCommandBufferSetError(cb, VK_ERROR_FEATURE_NOT_PRESENT);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    const SUBPASS_DESC& sub = cb->sCurrentRenderPassInfo.psRenderPass->psSubpasses[cb->sCurrentRenderPassInfo.ui32Subpass];
    for (uint32_t i = 0; i < ui32AttachmentCount; ++i) {
        const VkClearAttachment& att = psAttachments[i];
        float depth = 1.0f;
        if (att.aspectMask == VK_IMAGE_ASPECT_COLOR_BIT) {
            // A reference past the subpass's colour attachments names no slot.
            if (att.colorAttachment >= sub.ui32ColourCount) {
                VESK_ERROR("Colour attachment %u is not used by the subpass", att.colorAttachment);
                VeskCommandBufferSetError(cb, VK_ERROR_FEATURE_NOT_PRESENT);
                return VK_ERROR_FEATURE_NOT_PRESENT;
            }
            // An unused reference has no attachment: clearing it has no effect.
            if (sub.asColours[att.colorAttachment].ui32Attachment == VESK_ATTACHMENT_NONE) continue;
            if (!ClearColourSlot(cb, hw, att)) return VK_ERROR_OUT_OF_HOST_MEMORY;
        } else {
            depth = WriteDepthStencilState(cb, att);
        }
        DrawRects(cb, depth, ui32RectCount, psRects);
    }
    // The clear drew with PPP state of its own (its state blocks, or the load-op object's block
    // with its fragment program), which no dirty flag announces: the next draw emits the bound
    // pipeline's state again rather than taking the unchanged-state path.
    cb->bPipelineDirty = 1;
    return cb->eBuildError;
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearAttachments(VkCommandBuffer commandBuffer, uint32_t attachmentCount,
                                                 const VkClearAttachment* pAttachments, uint32_t rectCount,
                                                 const VkClearRect* pRects) {
    (void)ClearAttachments(VeskFromHandle<COMMAND_BUFFER>(commandBuffer), attachmentCount, pAttachments, rectCount,
                           pRects);
}
