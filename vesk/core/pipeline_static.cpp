// The fixed-function state of a graphics pipeline: the values binding copies into the command
// buffer, the depth and stencil words draws OR into the ISP words, and the PFO_STATE the
// per-fragment-operation code is generated from.
#include "core/pipeline_static.h"

#include <cstring>
#include <initializer_list>

#include "core/device.h"
#include "core/format.h"
#include "core/render_pass.h"
#include "hwcommon/hwfield.h"
#include "hwcommon/pixfmt.h"

#define VESK_SOURCE_PATH "vesk/core/pipeline"

namespace {

// The depth word and the stencil words.
constexpr HW_FIELD32 kDepthCompare{17, 3};
// The four stencil fields are three bits wide and sit side by side from bit 16 to bit 27. Compare
// op 7 with zero ops packs to 7 << 25 = 0x0E000000, the value of PIPELINE_STENCIL_STATE_OFF.
constexpr HW_FIELD32 kStencilPass{16, 3};
constexpr HW_FIELD32 kStencilDepthFail{19, 3};
constexpr HW_FIELD32 kStencilFail{22, 3};
constexpr HW_FIELD32 kStencilCompare{25, 3};

// PFO_STATE flags of the multisample and colour-blend state.
constexpr HW_FIELD32 kPFOLogicOp{PFO_FLAGS_LOGIC_OP_SHIFT, 4};
constexpr uint32_t kPFOFirstTemp = 128;
constexpr uint32_t kPFOConstBase = 128;

// The same limit fits the three-bit fields above, so an op that passes the check cannot spill into
// a neighbouring field.
constexpr uint32_t kMaxOp = 7;  // compare and stencil ops are 0-7

// A set bit means the value is fixed in the pipeline, a clear one that the application sets it
// while recording. The answer holds only once PipelineSetupDynamicStatics has stored the mask, and
// the bit position must be computed the same way there. The remainder keeps the shift below the
// width of the word.
bool Static(const GRAPHICS_PIPELINE* psPipeline, VkDynamicState eState) {
    return (psPipeline->ui32StaticStateMask >> (static_cast<uint32_t>(eState) % 32)) & 1u;
}

// Bounds the viewport and scissor copies, since the counts come straight from the application;
// entries past the limit are not copied.
uint32_t AtMost16(uint32_t ui32Count) { return ui32Count < VESK_MAX_VIEWPORTS ? ui32Count : VESK_MAX_VIEWPORTS; }

// One face's stencil word; false after the log line of the first op that is out of range.
bool StencilWord(const VkStencilOpState& sFace, uint32_t* pui32Word) {
    // The casts to unsigned turn a negative enum value into a huge one, so the single comparison
    // rejects values on both sides of the range.
    for (uint32_t ui32Op : {static_cast<uint32_t>(sFace.failOp), static_cast<uint32_t>(sFace.depthFailOp),
                            static_cast<uint32_t>(sFace.passOp)}) {
        if (ui32Op > kMaxOp) {
            VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "PipelineAppendDepthStencil",
                            "Invalid stencil op");
            // Both failure returns come before the word is written, so a refused face leaves
            // *pui32Word as it was.
            return false;
        }
    }
    if (static_cast<uint32_t>(sFace.compareOp) > kMaxOp) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "PipelineAppendDepthStencil",
                        "Invalid stencil func");
        return false;
    }
    *pui32Word = kStencilFail.Pack(sFace.failOp) | kStencilDepthFail.Pack(sFace.depthFailOp) |
                 kStencilPass.Pack(sFace.passOp) | kStencilCompare.Pack(sFace.compareOp);
    return true;
}

// Blend factor codes that read the destination alpha become constants when the attachment has no
// alpha channel: its alpha reads as one.
uint32_t WithoutDestinationAlpha(uint32_t ui32Factor) {
    // With a destination alpha of one, the factor itself is 1 and one minus it is 0; other codes
    // pass through unchanged.
    if (ui32Factor == PFO_BLEND_FACTOR_DST_ALPHA) return PFO_BLEND_FACTOR_ONE;
    if (ui32Factor == PFO_BLEND_FACTOR_ONE_MINUS_DST_ALPHA) return PFO_BLEND_FACTOR_ZERO;
    return ui32Factor;
}

// Logs and returns the error in one expression, so that BlendWord can refuse from a single return.
// The number logged is the Vulkan enum value the application passed, not the converted PFO code.
VkResult Refuse(const char* pszFunction, const char* pszWhat, uint32_t ui32Value) {
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction, "%s (%u)", pszWhat, ui32Value);
    return VK_ERROR_FEATURE_NOT_PRESENT;
}

// The blend word and destination reads of one attachment.
VkResult BlendWord(const VkPipelineColorBlendAttachmentState& a, bool bHasAlpha, uint32_t* pui32Word,
                   bool* pbReadsDestination, bool* pbBlends) {
    // These defaults describe a plain overwrite, source * 1 + destination * 0, and stay in force
    // when blending is disabled.
    uint32_t ui32ColourOp = PFO_BLEND_OP_ADD, ui32AlphaOp = PFO_BLEND_OP_ADD;
    uint32_t aui32Factors[4] = {PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ZERO,
                                PFO_BLEND_FACTOR_ZERO};  // source colour, source alpha, destination colour, alpha
    *pbBlends = a.blendEnable != VK_FALSE;
    // Factors and ops are converted only when blending is on, so an unsupported value left in a
    // disabled attachment does not fail the pipeline.
    if (*pbBlends) {
        ui32ColourOp = PFOBlendOpFromVk(a.colorBlendOp);
        ui32AlphaOp = PFOBlendOpFromVk(a.alphaBlendOp);
        const VkBlendFactor aeFactors[4] = {a.srcColorBlendFactor, a.srcAlphaBlendFactor, a.dstColorBlendFactor,
                                            a.dstAlphaBlendFactor};
        for (uint32_t i = 0; i < 4; ++i) {
            aui32Factors[i] = PFOBlendFactorFromVk(aeFactors[i]);
            // UINT32_MAX is the converters' mark for a value without a PFO code. It has to be
            // caught here, before the codes are packed into the blend word.
            if (aui32Factors[i] == UINT32_MAX) return Refuse("PipelineAppendPFOCode", "Unsupported blend factor", aeFactors[i]);
        }
        if (ui32ColourOp == UINT32_MAX) return Refuse("PipelineAppendPFOCode", "Unsupported blend op", a.colorBlendOp);
        if (ui32AlphaOp == UINT32_MAX) return Refuse("PipelineAppendPFOCode", "Unsupported blend op", a.alphaBlendOp);
    }
    // This must come before the word is packed and the destination reads are worked out, because
    // both have to see the replaced factors.
    if (!bHasAlpha) {
        for (uint32_t& ui32Factor : aui32Factors) ui32Factor = WithoutDestinationAlpha(ui32Factor);
    }
    *pui32Word = PFOMakeBlendWord(ui32ColourOp, ui32AlphaOp, aui32Factors[0], aui32Factors[1], aui32Factors[2],
                                  aui32Factors[3]);
    // The destination is needed for any of several reasons. A partial write mask has to keep the
    // old channels: 0x7 writes red, green and blue and must preserve alpha. Min and max compare
    // against the old value whatever the factors say, and a nonzero destination factor multiplies
    // it.
    const auto bMinMax = [](uint32_t ui32Op) { return ui32Op == PFO_BLEND_OP_MIN || ui32Op == PFO_BLEND_OP_MAX; };
    // Source factors can also read the destination, SRC_ALPHA_SATURATE among them because it is
    // min(As, 1 - Ad). The test relies on these codes forming one contiguous range, so reordering
    // or inserting PFO factor codes must keep that true.
    const auto bSourceReadsDestination = [](uint32_t f) {
        return f >= PFO_BLEND_FACTOR_DST_ALPHA && f <= PFO_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    };
    *pbReadsDestination = a.colorWriteMask != 0xF || bMinMax(ui32ColourOp) || bMinMax(ui32AlphaOp) ||
                          aui32Factors[2] != 0 || aui32Factors[3] != 0 || bSourceReadsDestination(aui32Factors[0]) ||
                          bSourceReadsDestination(aui32Factors[1]);
    return VK_SUCCESS;
}

}  // namespace

// The result is a shallow copy: the caller's structure is not modified, and the pointers that
// remain still refer to the application's memory, which must stay valid while the copy is read.
VkGraphicsPipelineCreateInfo PipelineCreateInfoAsRead(const VkGraphicsPipelineCreateInfo* psInfo) {
    VkGraphicsPipelineCreateInfo sInfo = *psInfo;
    const VkPipelineRasterizationStateCreateInfo* r = psInfo->pRasterizationState;
    if (r && r->rasterizerDiscardEnable) {
        sInfo.pViewportState = nullptr;
        sInfo.pMultisampleState = nullptr;
        sInfo.pDepthStencilState = nullptr;
        sInfo.pColorBlendState = nullptr;
    }
    constexpr VkShaderStageFlags kTessellationStages =
        VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT | VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
    bool bTessellation = false;
    for (uint32_t i = 0; i < psInfo->stageCount; ++i) {
        bTessellation = bTessellation || (psInfo->pStages[i].stage & kTessellationStages) != 0;
    }
    // PipelineAppendTessState fails on any state it is given, so clearing the pointer is what lets
    // a pipeline without tessellation stages through when the application left something there.
    if (!bTessellation) sInfo.pTessellationState = nullptr;
    return sInfo;
}

// Builds the mask first, then copies just those values whose bit is still set. Fields of a dynamic
// state, or of a state structure that is NULL, keep what the pipeline already held.
void PipelineSetupDynamicStatics(GRAPHICS_PIPELINE* psPipeline, const VkGraphicsPipelineCreateInfo* psInfo) {
    // Everything counts as static until it is listed, so without a pDynamicState the mask stays
    // all ones.
    uint32_t ui32Mask = UINT32_MAX;
    if (const VkPipelineDynamicStateCreateInfo* d = psInfo->pDynamicState) {
        if (d->sType != VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO) {
            VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(d->sType),
                             "VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO");
        }
        if (d->flags) VESK_ERROR("Unsupported creation flags");
        for (uint32_t i = 0; d->pDynamicStates && i < d->dynamicStateCount; ++i) {
            // Listing viewport (0) and scissor (1) leaves 0xFFFFFFFC. Clearing a bit twice changes
            // nothing, so duplicates in the list do no harm.
            ui32Mask &= ~(1u << (static_cast<uint32_t>(d->pDynamicStates[i]) % 32));
        }
    }
    // Static() reads the mask from the pipeline, so it has to be stored before the first test
    // below.
    psPipeline->ui32StaticStateMask = ui32Mask;
    if (const VkPipelineViewportStateCreateInfo* v = psInfo->pViewportState) {
        // The counts are kept even when the viewports or scissors themselves are dynamic, since
        // these two dynamic states replace the rectangles and not their number.
        psPipeline->ui32ViewportCount = v->viewportCount;
        psPipeline->ui32ScissorCount = v->scissorCount;
        if (Static(psPipeline, VK_DYNAMIC_STATE_VIEWPORT) && v->pViewports) {
            std::memcpy(psPipeline->asViewports, v->pViewports, AtMost16(v->viewportCount) * sizeof(VkViewport));
        }
        if (Static(psPipeline, VK_DYNAMIC_STATE_SCISSOR) && v->pScissors) {
            std::memcpy(psPipeline->asScissors, v->pScissors, AtMost16(v->scissorCount) * sizeof(VkRect2D));
        }
    }
    if (const VkPipelineRasterizationStateCreateInfo* r = psInfo->pRasterizationState) {
        if (Static(psPipeline, VK_DYNAMIC_STATE_LINE_WIDTH)) psPipeline->fLineWidth = r->lineWidth;
        if (Static(psPipeline, VK_DYNAMIC_STATE_DEPTH_BIAS)) {
            psPipeline->fDepthBiasConstant = r->depthBiasConstantFactor;
            psPipeline->fDepthBiasClamp = r->depthBiasClamp;
            psPipeline->fDepthBiasSlope = r->depthBiasSlopeFactor;
        }
    }
    if (Static(psPipeline, VK_DYNAMIC_STATE_BLEND_CONSTANTS) && psInfo->pColorBlendState) {
        std::memcpy(psPipeline->afBlendConstants, psInfo->pColorBlendState->blendConstants,
                    sizeof(psPipeline->afBlendConstants));
    }
    if (const VkPipelineDepthStencilStateCreateInfo* ds = psInfo->pDepthStencilState) {
        // Compare mask, write mask and reference are three separate dynamic states, each covering
        // both faces. They are stored apart from the ISP stencil words, which
        // PipelineAppendDepthStencil fills with just the ops and the compare function.
        if (Static(psPipeline, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK)) {
            psPipeline->sStencilFront.ui32CompareMask = ds->front.compareMask;
            psPipeline->sStencilBack.ui32CompareMask = ds->back.compareMask;
        }
        if (Static(psPipeline, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK)) {
            psPipeline->sStencilFront.ui32WriteMask = ds->front.writeMask;
            psPipeline->sStencilBack.ui32WriteMask = ds->back.writeMask;
        }
        if (Static(psPipeline, VK_DYNAMIC_STATE_STENCIL_REFERENCE)) {
            psPipeline->sStencilFront.ui32Reference = ds->front.reference;
            psPipeline->sStencilBack.ui32Reference = ds->back.reference;
        }
    }
}

void PipelineAppendInputAssembly(GRAPHICS_PIPELINE* psPipeline, const VkPipelineInputAssemblyStateCreateInfo* psInfo) {
    if (!psInfo) return;
    if (psInfo->flags) VESK_ERROR("Unsupported creation flags");
    psPipeline->eTopology = psInfo->topology;
    psPipeline->bPrimitiveRestart = psInfo->primitiveRestartEnable;
}

// Without a depth/stencil state the words are left untouched and the step succeeds. On failure
// some words may already be written, which is acceptable because the failure ends the pipeline.
VkResult PipelineAppendDepthStencil(GRAPHICS_PIPELINE* psPipeline, const VkPipelineDepthStencilStateCreateInfo* psInfo) {
    if (!psInfo) return VK_SUCCESS;
    if (psInfo->flags) VESK_ERROR("Unsupported creation flags");
    if (psInfo->depthBoundsTestEnable) {
        VESK_ERROR("VkPipelineDsStateCreateInfo: depthBoundsTestEnable (Optional) is not in default state");
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    // The compare op is checked only when the test is on. LESS_OR_EQUAL (3) with writes off gives
    // 3 << 17 = 0x60000, plus 0x200000, so 0x260000; with writes on the word is just 0x60000.
    if (psInfo->depthTestEnable) {
        const uint32_t ui32Op = psInfo->depthCompareOp;
        if (ui32Op > kMaxOp) {
            VESK_ERROR("Invalid depth func '%d' (0x%x)", static_cast<int>(ui32Op), ui32Op);
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        psPipeline->ui32ISPFrontDepthWord =
            kDepthCompare.Pack(ui32Op) | (psInfo->depthWriteEnable ? 0 : PIPELINE_DEPTH_WRITE_DISABLE);
    } else {
        // Vulkan writes no depth while the depth test is off, so depthWriteEnable is not consulted
        // here. The constant is compare op 7 (0xE0000) together with the write-disable bit
        // (0x200000).
        psPipeline->ui32ISPFrontDepthWord = PIPELINE_DEPTH_STATE_OFF;
    }
    if (psInfo->stencilTestEnable) {
        // A front face that always passes, replaces on pass (2) and keeps otherwise gives 7 << 25
        // | 2 << 16 = 0x0E020000. The back face is not looked at when the front one is refused.
        if (!StencilWord(psInfo->front, &psPipeline->ui32ISPFrontStencilWord) ||
            !StencilWord(psInfo->back, &psPipeline->ui32ISPBackStencilWord)) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
    } else {
        psPipeline->ui32ISPFrontStencilWord = PIPELINE_STENCIL_STATE_OFF;
        psPipeline->ui32ISPBackStencilWord = PIPELINE_STENCIL_STATE_OFF;
    }
    return VK_SUCCESS;
}

void PipelineCheckViewportState(const VkGraphicsPipelineCreateInfo* psInfo) {
    // Without rasterisation nothing needs a viewport, and Vulkan lets the state be left out.
    const VkPipelineRasterizationStateCreateInfo* r = psInfo->pRasterizationState;
    // PipelineCreateInfoAsRead clears pViewportState under discard, so a NULL there is expected
    // and must not be reported. A missing rasterization state counts as not discarding.
    const bool bDiscard = r && r->rasterizerDiscardEnable;
    if (!psInfo->pViewportState) {
        if (!bDiscard) VESK_ASSERT_TEXT("pCreateInfo->pViewportState", "pViewportState cannot be NULL");
    } else if (psInfo->pViewportState->flags) {
        VESK_ERROR("Unsupported creation flags");
    }
}

VkResult PipelineAppendRasterizerStaticState(GRAPHICS_PIPELINE* psPipeline,
                                             const VkPipelineRasterizationStateCreateInfo* psInfo) {
    if (!psInfo) {
        VESK_ASSERT_TEXT("pCreateInfo->pRasterizationState", "pRasterState cannot be NULL");
        return VK_SUCCESS;  // the defaults: filled triangles, no culling
    }
    if (psInfo->flags) VESK_ERROR("Unsupported creation flags");
    // Refused before any field is stored, so the pipeline is not left half updated.
    if (psInfo->polygonMode != VK_POLYGON_MODE_FILL) {
        VESK_ERROR("VkPipelineRsStateCreateInfo: fillMode (Optional) is not in default state");
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    psPipeline->bRasterizerDiscard = psInfo->rasterizerDiscardEnable;
    psPipeline->eCullMode = psInfo->cullMode;
    psPipeline->bFrontFace = psInfo->frontFace;
    // Only the enable is taken here; the bias values and the line width are copied by
    // PipelineSetupDynamicStatics when they are static.
    psPipeline->bDepthBiasEnable = psInfo->depthBiasEnable;
    return VK_SUCCESS;
}

// Relies on PipelineCreateInfoAsRead having cleared the state for pipelines without a tessellation
// stage; whatever still arrives here is a real request for tessellation.
VkResult PipelineAppendTessState(const VkPipelineTessellationStateCreateInfo* psInfo) {
    if (!psInfo) return VK_SUCCESS;
    if (psInfo->flags) VESK_ERROR("Unsupported creation flags");
    return VK_ERROR_FEATURE_NOT_PRESENT;
}

// Flags come from the multisample and colour-blend states, then each attachment is resolved
// through subpass, hardware pass and format to its tile register and blend word.
// *pbNeedsDestination is written only on success, so a caller that reads it after a failure must
// preset it, as PipelineAppendPFOCode does.
VkResult PipelineBuildPFOState(const VkGraphicsPipelineCreateInfo* psInfo, const RENDER_PASS* psRenderPass,
                               uint32_t ui32Subpass, PFO_STATE* psState, uint8_t* pbNeedsDestination) {
    // Fields skipped later, such as the blend word and tile register of an unused attachment, rely
    // on this clearing.
    std::memset(psState, 0, sizeof(*psState));
    psState->ui32FirstTemp = kPFOFirstTemp;
    psState->ui32ConstBase = kPFOConstBase;
    const VkPipelineColorBlendStateCreateInfo* cb = psInfo->pColorBlendState;
    const VkPipelineMultisampleStateCreateInfo* ms = psInfo->pMultisampleState;
    if (cb && cb->flags) VESK_ERROR("Unsupported creation flags");
    if (ms && ms->flags) VESK_ERROR("Unsupported creation flags");
    if (ms && ms->alphaToCoverageEnable) psState->ui32Flags |= PFO_FLAG_ALPHA_TO_COVERAGE;
    if (ms && ms->alphaToOneEnable) psState->ui32Flags |= PFO_FLAG_ALPHA_TO_ONE;
    bool bNeedsDestination = false;
    // Without a colour-blend state the result is blend mode with zero attachments, carrying just
    // the multisample flags.
    if (!cb) {
        psState->ui32Flags |= PFO_MODE_BLEND;
        *pbNeedsDestination = 0;
        return VK_SUCCESS;
    }
    if (cb->logicOpEnable) {
        psState->ui32Flags |= PFO_MODE_LOGIC_OP | kPFOLogicOp.Trunc(cb->logicOp);
        // Set for each logic op without looking at which one it is, so even an op that ignores the
        // old value asks for the destination.
        bNeedsDestination = true;
    } else {
        psState->ui32Flags |= PFO_MODE_BLEND;
    }
    // Keeps the loop inside asAttachment; attachments past the limit get no state.
    const uint32_t ui32Count = cb->attachmentCount < PFO_MAX_ATTACHMENTS ? cb->attachmentCount : PFO_MAX_ATTACHMENTS;
    psState->ui32AttachmentCount = ui32Count;
    // A missing render pass or a subpass index out of range gives NULL here and, in turn, no
    // hardware pass. The loop then treats the attachments as unreferenced instead of following a
    // bad pointer.
    const SUBPASS_DESC* psSubpass = psRenderPass && psRenderPass->psSubpasses && ui32Subpass < psRenderPass->ui32SubPassCount
                                        ? &psRenderPass->psSubpasses[ui32Subpass]
                                        : nullptr;
    const HW_PASS* psHWPass = psSubpass && psRenderPass->aui32SubpassToHWPass[ui32Subpass] < psRenderPass->ui32HWPassCount
                                  ? &psRenderPass->psHWPasses[psRenderPass->aui32SubpassToHWPass[ui32Subpass]]
                                  : nullptr;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        PFO_ATTACHMENT_STATE& a = psState->asAttachment[i];
        const VkPipelineColorBlendAttachmentState& sBlend = cb->pAttachments[i];
        // The register is the attachment's own index even when earlier ones are unused: with
        // attachment 0 unused, attachment 1 still reads output register 1.
        a.ui32OutputReg = i;
        // A colour attachment the subpass leaves unused (VK_ATTACHMENT_UNUSED) or does not have is
        // written by nobody: it takes no code and no output words, and moves no attachment after
        // it. Only the second is a fault of the caller.
        const bool bReferenced = psHWPass && i < psSubpass->ui32ColourCount;
        // Folding the unreferenced case into VK_ATTACHMENT_UNUSED, which is the largest uint32_t,
        // lets the one range check below catch it along with unused slots and indices too large
        // for asAttachments.
        const uint32_t ui32Attachment = bReferenced ? psSubpass->asColours[i].ui32Attachment : VK_ATTACHMENT_UNUSED;
        if (ui32Attachment >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) {
            if (!bReferenced || ui32Attachment != VK_ATTACHMENT_UNUSED) {
                VESK_ERROR("Colour attachment %u is not used by the subpass", i);
            }
            a.ui32WriteMask = 0;
            a.bUnused = 1;
            continue;
        }
        // psHWPass and psSubpass cannot be NULL from here on, because an unreferenced attachment
        // has already left the iteration.
        a.ui32TileReg = psHWPass->aaui32ColourToSlot[ui32Subpass][i];
        const FORMAT_INFO* psFormat = FindFormatInfo(psRenderPass->asAttachments[ui32Attachment].format);
        PIXEL_FORMAT_DESCRIPTOR sDescriptor;
        // The descriptor's contents are not used afterwards; the lookup serves to refuse formats
        // the pixel-format tables cannot describe.
        if (!psFormat || !GetPixelFormatDescriptor(static_cast<VLT_PIXFMT>(psFormat->ePixFmt), &sDescriptor)) {
            VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "PipelineAppendPFOCode",
                            "Can't get pixel format description for format %d",
                            static_cast<int>(psFormat ? psFormat->ePixFmt : 0));
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        a.ui32FormatClass = psFormat->ui32AccumKind;
        a.ePixFmt = psFormat->ePixFmt;
        bool bReads = false, bBlends = false;
        const bool bHasAlpha = GetPixelFormatAlphaBits(static_cast<VLT_PIXFMT>(a.ePixFmt)) != 0;
        const VkResult eResult = BlendWord(sBlend, bHasAlpha, &a.ui32Blend, &bReads, &bBlends);
        if (eResult != VK_SUCCESS) return eResult;
        // There is one answer for the whole program, so a single attachment that reads the
        // destination is enough to set it.
        bNeedsDestination = bNeedsDestination || bReads;
        a.ui32WriteMask = sBlend.colorWriteMask;
        // The mask confines the clamp code to the low six bits, so it cannot disturb flag bits
        // above them.
        a.ui8OutputFlags = static_cast<uint8_t>(PFOClampCode(a.ui32FormatClass, a.ePixFmt) & 0x3Fu) |
                           (bBlends ? PFO_OUTPUT_BLEND_ENABLE : 0);
    }
    *pbNeedsDestination = bNeedsDestination ? 1 : 0;
    return VK_SUCCESS;
}

VkResult PipelineAppendPFOCode(DEVICE* psDevice, const VkGraphicsPipelineCreateInfo* psInfo,
                               const RENDER_PASS* psRenderPass, uint32_t ui32Subpass, PFOProgram** ppsProgram,
                               uint8_t* pbNeedsDestination) {
    *ppsProgram = nullptr;
    *pbNeedsDestination = 0;
    // Success with a NULL program is a valid outcome here, so callers must test the pointer as
    // well as the result.
    if (!psInfo->pColorBlendState && !psInfo->pMultisampleState) return VK_SUCCESS;
    PFO_STATE sState;
    const VkResult eResult = PipelineBuildPFOState(psInfo, psRenderPass, ui32Subpass, &sState, pbNeedsDestination);
    if (eResult != VK_SUCCESS) return eResult;
    PFO_COMPILE_OPTIONS sOptions;
    // The memcpy takes its size from the destination, so the two option arrays have to match; a
    // change to either one stops the build here.
    static_assert(sizeof(sOptions.aui32Option) == sizeof(psDevice->sCompileOptions.aui32Options), "five option words");
    std::memcpy(sOptions.aui32Option, psDevice->sCompileOptions.aui32Options, sizeof(sOptions.aui32Option));
    *ppsProgram = PFOGenerateProgram(&sState, PFO_OUTPUT_APPEND, &sOptions);
    // The generator gives no reason when it returns NULL, and this step reports that as running
    // out of host memory.
    return *ppsProgram ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}
