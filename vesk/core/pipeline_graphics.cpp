// Graphics pipelines: the fixed-function state turned into the record draws read, and, when the
// shader state is still pending, the fragment stage compiled with the PFO code behind it, the
// vertex stage with the attribute unpack code before it, their data-sequencer programs and
// constant buffers. Every create info runs one step table; a failure unwinds the steps before it.
#include <cstdlib>
#include <cstring>

#include "core/device.h"
#include "core/format.h"
#include "core/hash.h"
#include "core/init.h"
#include "core/metrics.h"
#include "core/pipeline.h"
#include "core/pipeline_context.h"
#include "core/pipeline_create.h"
#include "core/pipeline_state.h"
#include "core/pipeline_static.h"
#include "core/render_pass.h"
#include "core/shader_constants.h"
#include "spv_compiler.h"

// Turns each graphics create info into a pipeline by running it through one ordered table of steps
// that share a GRAPHICS_CREATE record. The early steps make the pipeline object and acquire its
// shader state; whether that state is still pending decides if the compile steps do their work or
// return at once. When it is, the PFO code is built first, then the fragment and vertex programs,
// then the data-sequencer programs and constant buffers that read the compiled results. Those
// results live in slots of the shared context until the clean-up step frees them, just before the
// shader state is finished. Fixed-function state is appended to the pipeline whether or not
// anything is compiled.
#define VESK_SOURCE_PATH "vesk/core/pipeline"

namespace {

// ORed into the second flags word of each fragment compile, whatever the subpass writes.
constexpr uint32_t kFragmentFlags2RenderTarget = 8;
// Added to the same flags word only when the multisample state asks for two or more samples.
constexpr uint32_t kFragmentFlags2Multisample = 0x2000;
// Bounds both the entry array in PipelineCompileFragmentStage and the loop that fills it, so the
// two have to change together.
constexpr uint32_t kMaxInputAttachments = 16;

// The vertex output: a header, then one word a varying or point size.
constexpr uint32_t kVertexOutputHeaderBytes = 16;
// Added once for each used output register other than the position, which is not counted here.
constexpr uint32_t kVertexOutputBytes = 4;

// Result flags of a compiled fragment shader that decide its fragment mode.
constexpr uint32_t kResultDepthFeedback = 0x4;
// FragmentMode tests depth feedback first, then this bit, then colour writes, so a shader with
// several bits set takes the mode of the earliest match.
constexpr uint32_t kResultDiscard = 0x8;
constexpr uint32_t kResultWritesColour = 0x1;

// One graphics create info being turned into a pipeline.
struct GRAPHICS_CREATE {
    // Borrowed from the caller for the length of one creation; no step here frees the device, the
    // cache or either context.
    DEVICE* psDevice;
    PIPELINE_CACHE* psCache;
    COMPILER_CONTEXT* psCompilerContext;
    ALLOCATION_CONTEXT* psObjectContext;
    VkGraphicsPipelineCreateInfo sInfo;          // the create info as read (PipelineCreateInfoAsRead)
    const VkGraphicsPipelineCreateInfo* psInfo;  // &sInfo: no step reads the application's own
    // Null until StepObject succeeds. The shader state is reached through it, so State() must not
    // be called before StepShaderState has run.
    GRAPHICS_PIPELINE* psPipeline;
    // Set when the shader state is acquired and handed back unchanged when it is dropped or
    // finished, so that both ends treat the state in the same way.
    bool bShared;
    // Copied from the shader state's pending flag once, in StepShaderState; the later steps test
    // this copy and not the state.
    bool bCompile;
    // Written by the PFO step and read after the fragment compile, where it changes the fragment
    // mode.
    uint8_t bNeedsDestination;
    PIPELINE_CONTEXT sContext;
};

// Valid only between StepShaderState and the moment the pipeline object is freed.
SHADER_STATE* State(const GRAPHICS_CREATE* c) { return c->psPipeline->psShaderState; }

// The byte of aui32VaryingCounts a varying of this kind and precision class counts in: the full
// class's five kinds first, then the second class's.
constexpr uint32_t kCountedKinds[] = {PIPELINE_VARYING_KIND_PERSPECTIVE, PIPELINE_VARYING_KIND_FLAT, 32, 128, 256};
// Also the offset of the second precision class: its counters start at byte 5, directly after the
// full class's bytes 0 to 4.
constexpr uint32_t kKindCount = sizeof(kCountedKinds) / sizeof(kCountedKinds[0]);
// Finds the kind's position in the table and offsets it by precision class. Kind 32 sits at
// position 2, so it counts in byte 2 at full precision and in byte 7 otherwise. An unknown kind
// returns false and leaves the output untouched.
bool VaryingCounter(uint32_t ui32Kind, bool bFull, uint32_t* pui32Byte) {
    for (uint32_t i = 0; i < kKindCount; ++i) {
        if (kCountedKinds[i] == ui32Kind) {
            *pui32Byte = bFull ? i : kKindCount + i;
            return true;
        }
    }
    return false;
}

// The vertex output size in bytes and the varying counters of the compiled vertex shader.
void CountVaryings(const HW_SHADER* psShader, SHADER_STATE* psState) {
    // Ten of the twelve bytes can be counted in; the last two stay zero and only fill up the third
    // packed word.
    uint8_t aui8Counts[12] = {};
    // Starts at the header and grows by a word per register. A shader with a position, a point
    // size and three varyings ends at 16 + 4 + 3 * 4 = 32 bytes.
    uint32_t ui32Size = kVertexOutputHeaderBytes;
    for (uint32_t r = 0; r < VARIDEX_OUTPUT_REGISTERS; ++r) {
        const uint32_t v = psShader->aui32VaryingWords[r];
        // Neither kind of register adds to the size: an unused one outputs nothing, and the
        // position gets no word of its own in this sum.
        if (v == PIPELINE_VARYING_UNUSED || v == PIPELINE_VARYING_POSITION) continue;
        ui32Size += kVertexOutputBytes;
        // The point size takes a word in the output but is no varying, so it leaves before the
        // counters.
        if (v == PIPELINE_VARYING_POINT_SIZE) continue;
        const uint32_t ui32Kind = v & PIPELINE_VARYING_KIND_MASK;
        const uint32_t ui32Precision = v & PIPELINE_VARYING_PRECISION_MASK;
        const bool bFull = ui32Precision == PIPELINE_VARYING_FULL_PRECISION;
        uint32_t ui32Byte = 0;
        // An unknown kind is reported and then counted as perspective in its own precision class,
        // so that the counters still add up to the words counted in the size.
        if (!VaryingCounter(ui32Kind, bFull, &ui32Byte)) {
            VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "PipelineCompileVertexStage",
                            "<VeskAssert> (%s) Unhandled varying type", "0");
            VaryingCounter(PIPELINE_VARYING_KIND_PERSPECTIVE, bFull, &ui32Byte);
        }
        VeskDebugPrintf(VESK_LOG_LEVEL_INFO, VESK_SOURCE_PATH, __LINE__, "PipelineCompileVertexStage", "%u_%u\n",
                        ui32Precision, ui32Kind);
        ++aui8Counts[ui32Byte];
    }
    // Packs four counters a word, lowest byte first: counter 5, perspective in the second class,
    // lands in bits 8 to 15 of word 1.
    for (uint32_t w = 0; w < 3; ++w) {
        psState->aui32VaryingCounts[w] = uint32_t(aui8Counts[4 * w]) | uint32_t(aui8Counts[4 * w + 1]) << 8 |
                                         uint32_t(aui8Counts[4 * w + 2]) << 16 | uint32_t(aui8Counts[4 * w + 3]) << 24;
    }
    psState->ui32VertexOutputSize = ui32Size;
}

// The order of the tests is the rule. Flags 0x9, discard with colour writes, give mode 2 even when
// no destination is needed, because discard is tested before colour. Without any of the three bits
// the result is 1 or 0, by the destination alone.
uint32_t FragmentMode(uint32_t ui32ResultFlags, bool bNeedsDestination) {
    if (ui32ResultFlags & kResultDepthFeedback) return 5;
    if (ui32ResultFlags & kResultDiscard) return 2;
    if (ui32ResultFlags & kResultWritesColour) return bNeedsDestination ? 2 : 4;
    return bNeedsDestination ? 1 : 0;
}

// The format code and normalised byte of an input attachment, by accumulator kind.
void InputFormat(uint32_t ui32Kind, uint32_t* pui32Code, uint8_t* pui8Normalised) {
    static const struct {
        uint8_t ui8Code, ui8Normalised;
    } kByKind[13] = {{0, 1}, {0, 1},  {1, 1},  {3, 1}, {4, 1}, {14, 0}, {15, 0},
                     {0, 0}, {3, 0},  {6, 0},  {1, 0}, {4, 0}, {7, 0}};
    // Kinds 1 to 12 index the table directly, so kind 5 gives code 14 and normalised 0. Kind 0 and
    // anything above 12 are reported and take row 0, which keeps the index inside the 13 rows.
    if (ui32Kind == 0 || ui32Kind > 12) {
        VeskDebugPrintf(VESK_LOG_LEVEL_WARNING, VESK_SOURCE_PATH, __LINE__, "PipelineCompileFragmentStage",
                        "Unhandled accumlation format");
        ui32Kind = 0;
    }
    *pui32Code = kByKind[ui32Kind].ui8Code;
    *pui8Normalised = kByKind[ui32Kind].ui8Normalised;
}

// Null when the subpass maps to no hardware pass in the table. The subpass number itself is not
// checked here: StepContext rejects a bad number or a null result once, and the later steps use
// the pointer without testing it.
const HW_PASS* SubpassHWPass(const RENDER_PASS* psRenderPass, uint32_t ui32Subpass) {
    const uint32_t ui32Pass = psRenderPass->aui32SubpassToHWPass[ui32Subpass];
    return ui32Pass < psRenderPass->ui32HWPassCount ? &psRenderPass->psHWPasses[ui32Pass] : nullptr;
}

// Frees what the compile of this create info made outside the shader state: the PFO program
// and its instructions, the compiled programs and the back end's shaders. Runs once the
// programs are built, and on every failure after the PFO set-up.
void FreeCompileResults(GRAPHICS_CREATE* c) {
    // Each pointer is cleared once it is freed, so a second call finds nothing to do. That matters
    // because StepCleanUp calls this on success, and the PFO step's undo calls it again if the
    // step after that one fails.
    PIPELINE_CONTEXT& x = c->sContext;
    if (x.psPFOProgram) {
        // The instructions go separately and the program's pointer to them is cleared before the
        // program itself is handed back.
        PFOFreeInstructions(x.psPFOProgram->psInstructions);
        x.psPFOProgram->psInstructions = nullptr;
        PFOFreeProgram(x.hVaridexContext, x.psPFOProgram);
        x.psPFOProgram = nullptr;
    }
    // Slots are filled at different times, so each is tested alone: a stage that failed in the
    // back end has a program here but no hardware shader.
    for (uint32_t i = 0; i < PIPELINE_CONTEXT_SLOTS; ++i) {
        if (x.apsProgram[i]) SpvFreeVaridexProgram(x.apsProgram[i]);
        if (x.apsHWShader[i]) LMCCleanupVaridexHw(x.hVaridexContext, x.apsHWShader[i]);
        x.apsProgram[i] = nullptr;
        x.apsHWShader[i] = nullptr;
    }
}

// ---- Steps --------------------------------------------------------------------------------------

VkResult StepObject(GRAPHICS_CREATE* c) {
    // An extension chain or an unknown flag is reported, but creation goes on. Flag values below 8
    // are combinations of the three creation bits of core Vulkan 1.0.
    const VkGraphicsPipelineCreateInfo* psInfo = c->psInfo;
    if (psInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO");
    if (psInfo->flags >= 8) VESK_ERROR("Unsupported creation flags");
    OBJECT* psObject = nullptr;
    const VkResult eResult = CreateObject(c->psDevice, c->psObjectContext, OBJECT_TYPE_GRAPHICS_PIPELINE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    c->psPipeline = reinterpret_cast<GRAPHICS_PIPELINE*>(psObject);
    // Set here and not in StepContext, so the context knows its pipeline even when nothing is
    // compiled.
    c->sContext.psPipeline = c->psPipeline;
    PipelineSetupDynamicStatics(c->psPipeline, psInfo);
    // The layout has to be in place before the next step, which passes it on when it acquires the
    // shader state.
    c->psPipeline->psLayout = VeskFromHandle<PIPELINE_LAYOUT>(psInfo->layout);
    VESK_ASSERT_TYPE(c->psPipeline->psLayout, OBJECT_TYPE_PIPELINE_LAYOUT);
    return VK_SUCCESS;
}
// Frees the object's memory only. UndoShaderState reads the shader state through this object, so
// it has to run before this one.
void UndoObject(GRAPHICS_CREATE* c) { VeskFree(c->psObjectContext, c->psPipeline); }

VkResult StepShaderState(GRAPHICS_CREATE* c) {
    // The state may already be complete, in which case the compile steps are skipped and the
    // pipeline uses it as it is.
    SHADER_STATE* psState = PipelineAcquireShaderState(c->psDevice, c->psCache, c->psInfo, PIPELINE_KEY_TYPE_GRAPHICS,
                                                       0, c->psPipeline->psLayout, &c->bShared);
    c->psPipeline->psShaderState = psState;
    if (!psState) return VK_ERROR_OUT_OF_HOST_MEMORY;
    c->bCompile = psState->bCompilePending != 0;
    return VK_SUCCESS;
}
// Passes the sharing flag from the acquire, so the drop matches the way the state was obtained.
void UndoShaderState(GRAPHICS_CREATE* c) { PipelineDropShaderState(c->psDevice, c->psCache, State(c), c->bShared); }

// Runs for every pipeline, because this state goes into the pipeline object and not into the
// shader state. Only the depth and stencil result can fail the step; the other two calls have
// their outcome ignored or return none.
VkResult StepDepthStencil(GRAPHICS_CREATE* c) {
    PipelineAppendInputAssembly(c->psPipeline, c->psInfo->pInputAssemblyState);
    const VkResult eResult = PipelineAppendDepthStencil(c->psPipeline, c->psInfo->pDepthStencilState);
    PipelineCheckViewportState(c->psInfo);
    return eResult;
}

// The compile's working record: render pass and subpass, the two stages, the vertex input.
VkResult StepContext(GRAPHICS_CREATE* c) {
    // Without a compile the context keeps the zeroes it was created with, apart from its pipeline
    // pointer, and no later step reads the rest.
    if (!c->bCompile) return VK_SUCCESS;
    const VkGraphicsPipelineCreateInfo* psInfo = c->psInfo;
    PIPELINE_CONTEXT& x = c->sContext;
    x.hVaridexContext = c->psCompilerContext->hVaridexContext;
    x.psDevice = c->psDevice;
    x.psCache = c->psCache;
    x.psCompilerContext = c->psCompilerContext;
    x.psRenderPass = VeskFromHandle<RENDER_PASS>(psInfo->renderPass);
    x.ui32Subpass = psInfo->subpass;
    // The handle is checked before its tables are read, since the subpass checks below and the
    // compile steps index them directly.
    if (!x.psRenderPass || x.psRenderPass->sObject.eType != OBJECT_TYPE_RENDER_PASS) {
        VESK_ASSERT_TEXT("(((OBJECT *)sPipelineContext.psRenderPass)->eType==OBJECT_TYPE_RENDER_PASS)",
                         "Invalid internal object type");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The subpass indexes the render pass's tables: the count itself is already outside them.
    if (psInfo->subpass >= x.psRenderPass->ui32SubPassCount || !SubpassHWPass(x.psRenderPass, psInfo->subpass)) {
        VESK_ASSERT_TEXT("pCreateInfo->subpass<sPipelineContext.psRenderPass->ui32SubPassCount",
                         "Sub pass value is outside the range for the render pass");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The context keeps pointers into the create info's stage array, not copies. If a stage
    // appears twice the later one is used, and a stage other than vertex or fragment is reported
    // and skipped.
    for (uint32_t i = 0; i < psInfo->stageCount; ++i) {
        const VkPipelineShaderStageCreateInfo& s = psInfo->pStages[i];
        VESK_ASSERT_TYPE(VeskFromHandle<SHADER_MODULE>(s.module), OBJECT_TYPE_SHADER_MODULE);
        if (s.flags) VESK_ERROR("Unsupported creation flags");
        if (s.stage == VK_SHADER_STAGE_FRAGMENT_BIT) {
            x.psFragmentStage = &s;
        } else if (s.stage == VK_SHADER_STAGE_VERTEX_BIT) {
            x.psVertexStage = &s;
        } else {
            VESK_ASSERT_FAIL("Unsupported stage flag bits %x", static_cast<uint32_t>(s.stage));
        }
    }
    // Only the vertex stage is required. A missing fragment stage leaves its pointer null, which
    // the fragment, coefficient, pixel and buffer steps each test.
    if (!x.psVertexStage) {
        VESK_ERROR("A graphics pipeline needs a vertex stage");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    x.psVertexInputState = psInfo->pVertexInputState;
    if (x.psVertexInputState && x.psVertexInputState->flags) VESK_ERROR("Unsupported creation flags");
    // Missing raster or multisample state is reported without failing the step; SwapFrontFacing
    // and SetSampleParameters both accept a null state.
    if (!psInfo->pRasterizationState) {
        VESK_ASSERT_TEXT("pCreateInfo->pRasterizationState", "pRasterState cannot be NULL");
    } else if (!psInfo->pRasterizationState->rasterizerDiscardEnable && !psInfo->pMultisampleState) {
        VESK_ASSERT_TEXT("pCreateInfo->pMultisampleState", "pMultisampleState cannot be NULL");
    }
    return VK_SUCCESS;
}

// Has to precede the fragment stage, which links these instructions behind its own program and
// needs the destination flag for its mode.
VkResult StepPFO(GRAPHICS_CREATE* c) {
    if (!c->bCompile) return VK_SUCCESS;
    PIPELINE_CONTEXT& x = c->sContext;
    return PipelineAppendPFOCode(c->psDevice, c->psInfo, x.psRenderPass, x.ui32Subpass, &x.psPFOProgram,
                                 &c->bNeedsDestination);
}

// Not tied to the compile flag: the raster state belongs to the pipeline, so a pipeline with a
// finished shader state needs it too.
VkResult StepRasterizer(GRAPHICS_CREATE* c) {
    return PipelineAppendRasterizerStaticState(c->psPipeline, c->psInfo->pRasterizationState);
}

VkResult StepTessellation(GRAPHICS_CREATE* c) { return PipelineAppendTessState(c->psInfo->pTessellationState); }

// Goes into the compile request of both stages. A missing raster state counts as clockwise and
// gives 0.
uint8_t SwapFrontFacing(const GRAPHICS_CREATE* c) {
    const VkPipelineRasterizationStateCreateInfo* r = c->psInfo->pRasterizationState;
    return r && r->frontFace == VK_FRONT_FACE_COUNTER_CLOCKWISE ? 1 : 0;
}

// Compiles a stage's program into slot s: front end, then a HW_SHADER for the back end.
// The colour attachments the subpass writes (references that are not VK_ATTACHMENT_UNUSED), which
// Vulkan counts among a fragment stage's resources.
uint32_t SubpassColourAttachments(const RENDER_PASS* psRenderPass, uint32_t s) {
    const SUBPASS_DESC& sSubpass = psRenderPass->psSubpasses[s];
    uint32_t ui32Count = 0;
    // The extra bound keeps the loop inside the array whatever count the subpass holds. Three
    // references with the middle one unused give 2.
    for (uint32_t i = 0; i < sSubpass.ui32ColourCount && i < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT; ++i) {
        ui32Count += sSubpass.asColours[i].ui32Attachment != VK_ATTACHMENT_UNUSED;
    }
    return ui32Count;
}

// Runs the front end for one stage and allocates an empty HW_SHADER for the back end to fill. The
// program goes into its slot at once, so FreeCompileResults finds it even if a later part of the
// stage fails. The hardware shader does not: the caller stores it only after the back end has
// succeeded, so a half-built one is never cleaned up as if it were complete.
VkResult CompileProgram(GRAPHICS_CREATE* c, uint32_t s, const VkPipelineShaderStageCreateInfo* psStage,
                        SPV_ENTRY_POINT_EXEMODEL eModel, const SPV_INPUT_ATTACHMENT_DATA& sInputs,
                        HW_SHADER** ppsShader) {
    SPV_COMPILE_REQUEST sRequest = PipelineCompileRequest(c->psDevice, c->psCompilerContext, psStage,
                                                          c->psPipeline->psLayout, eModel, sInputs,
                                                          SwapFrontFacing(c));
    // Only the fragment request carries the count; the vertex request keeps what
    // PipelineCompileRequest gave it.
    if (eModel == SPV_ENTRY_POINT_EXEMODEL_FRAGMENT) {
        sRequest.ui32ColourAttachments = SubpassColourAttachments(c->sContext.psRenderPass, c->sContext.ui32Subpass);
    }
    c->sContext.apsProgram[s] = PipelineCompileToVaridex(&sRequest);
    if (!c->sContext.apsProgram[s]) return VK_ERROR_OUT_OF_HOST_MEMORY;
    *ppsShader = static_cast<HW_SHADER*>(ScopedCalloc(&c->psCompilerContext->sAllocator, sizeof(HW_SHADER)));
    return *ppsShader ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

// The sample mode and count the fragment compile gets from the multisample state.
void SetSampleParameters(const VkPipelineMultisampleStateCreateInfo* ms, VARIDEX_PROGRAM_PARAMS* psParams) {
    if (ms && ms->rasterizationSamples >= 2) {
        psParams->ui32SampleMode = (ms->alphaToCoverageEnable || ms->sampleShadingEnable) ? 3 : 2;
        psParams->ui32Flags2 |= kFragmentFlags2Multisample;
        // Vulkan's sample-count bits have the value of the count they stand for, so the enum can
        // be stored as a number.
        psParams->ui32SampleCount = ms->rasterizationSamples;
    } else {
        psParams->ui32SampleMode = 1;
        psParams->ui32SampleCount = 1;
    }
}

// The entries of the subpass's input attachments, as the fragment compile reads them: where each
// input is read from (the on-chip slot of its hardware pass that holds the attachment, or memory
// when no slot holds it) and its format. The entry count.
uint32_t InputAttachmentEntries(const RENDER_PASS* psRenderPass, uint32_t s, SPV_INPUT_ATTACHMENT_ENTRY* psEntries) {
    // Used without a null test, as StepContext has already refused a subpass that has no hardware
    // pass.
    const HW_PASS* psHWPass = SubpassHWPass(psRenderPass, s);
    const uint32_t ui32Count = psRenderPass->psSubpasses[s].ui32InputCount;
    const uint32_t ui32Inputs = ui32Count < kMaxInputAttachments ? ui32Count : kMaxInputAttachments;
    for (uint32_t i = 0; i < ui32Inputs; ++i) {
        // The hardware pass's tables are indexed by the subpass number of the render pass, not by
        // a position inside the hardware pass.
        const uint32_t a = psHWPass->aaui32Inputs[s][i];
        if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) continue;  // an unused input reads nothing
        SPV_INPUT_ATTACHMENT_ENTRY& e = psEntries[i];
        const uint32_t ui32Slot = psHWPass->aaui32InputToSlot[s][i];
        // With no slot the flag and the index are both 0; the index has a meaning only while the
        // flag is 1.
        e.bFlag = ui32Slot != VESK_ATTACHMENT_NONE ? 1 : 0;
        e.uIndex = e.bFlag ? ui32Slot : 0;
        const FORMAT_INFO* psFormat = FindFormatInfo(psRenderPass->asAttachments[a].format);
        // A format missing from the table is passed as kind 0, which InputFormat reports and gives
        // its default row.
        InputFormat(psFormat ? psFormat->ui32AccumKind : 0, &e.ui32Value, &e.ui8Value);
    }
    // Unused inputs are included in the count, so entry i stays input attachment i. With three
    // inputs and the second unused, 3 is returned and entry 1 keeps the zeroes the caller put
    // there.
    return ui32Inputs;
}

// What follows the fragment program, whose return the front end turned into a NOP so that code
// can follow it: the PFO code, which ends in its own return, or without PFO code (neither a
// colour-blend nor a multisample state) a lone return, so that the list always has its end.
VARIDEX_INST* FragmentEpilogue(GRAPHICS_CREATE* c) {
    const PFOProgram* psPFO = c->sContext.psPFOProgram;
    // A PFO program without instructions is treated like no program at all, so the lone return is
    // used then too.
    if (psPFO && psPFO->psInstructions) return psPFO->psInstructions;
    auto* psReturn =
        static_cast<VARIDEX_INST*>(ScopedCalloc(&c->psCompilerContext->sAllocator, sizeof(VARIDEX_INST)));
    // The allocation is zeroed, so the next pointer is already null and the return ends the list.
    // Null is returned only when that allocation fails.
    if (psReturn) psReturn->eOpCode = VDXOP_RET;
    return psReturn;
}

// Compiles the fragment program and the code behind it as one instruction list. The front end runs
// first, then the epilogue is linked to the tail, then the parameters are set, and only then does
// the back end run, since it takes both the list and the parameters.
VkResult PipelineCompileFragmentStage(GRAPHICS_CREATE* c) {
    PIPELINE_CONTEXT& x = c->sContext;
    const VkPipelineShaderStageCreateInfo* psStage = x.psFragmentStage;
    VESK_ASSERT_TYPE(VeskFromHandle<SHADER_MODULE>(psStage->module), OBJECT_TYPE_SHADER_MODULE);
    VESK_ASSERT_TYPE(c->psPipeline->psLayout, OBJECT_TYPE_PIPELINE_LAYOUT);
    const HW_PASS* psHWPass = SubpassHWPass(x.psRenderPass, x.ui32Subpass);
    SPV_INPUT_ATTACHMENT_ENTRY asInputs[kMaxInputAttachments] = {};
    const uint32_t ui32Inputs = InputAttachmentEntries(x.psRenderPass, x.ui32Subpass, asInputs);
    HW_SHADER* psShader = nullptr;
    VkResult eResult = CompileProgram(c, PIPELINE_CONTEXT_SLOT_FRAGMENT, psStage, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT,
                                      SPV_INPUT_ATTACHMENT_DATA{ui32Inputs, asInputs}, &psShader);
    if (eResult != VK_SUCCESS) return eResult;
    VARIDEX_PROGRAM* psProgram = x.apsProgram[PIPELINE_CONTEXT_SLOT_FRAGMENT];
    VARIDEX_INST* psEpilogue = FragmentEpilogue(c);
    if (!psEpilogue) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // The list is singly linked, so its tail has to be walked to. The link has to be made before
    // the back-end call below, or the PFO code would not be part of the shader.
    VARIDEX_INST* psLast = psProgram->sInstructions.psInstructions;
    while (psLast && psLast->psNext) psLast = psLast->psNext;
    if (psLast) psLast->psNext = psEpilogue;
    VARIDEX_PROGRAM_PARAMS& sParams = psProgram->sParams;
    // The two flag bits are ORed in, here and below, so that whatever the front end left in the
    // word is kept.
    SetSampleParameters(c->psInfo->pMultisampleState, &sParams);
    // Taken from the hardware pass, so subpasses that map to the same hardware pass compile
    // against the same set-up.
    sParams.hMRTSetup = psHWPass->hMRTSetup;
    sParams.ui32Flags2 |= kFragmentFlags2RenderTarget;
    if (!PipelineSetBackEndParameters(c->psDevice, c->psCompilerContext, psProgram, c->psPipeline->psLayout,
                                      MAPPING_STAGE_FRAGMENT, false) ||
        !PipelineCompileToHw(c->psCompilerContext, psProgram->sInstructions.psInstructions, psProgram, psShader,
                             "PipelineCompileFragmentStage")) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // From here the shader is in its slot for the coefficient, pixel and buffer steps to use, and
    // FreeCompileResults will clean it up.
    x.apsHWShader[PIPELINE_CONTEXT_SLOT_FRAGMENT] = psShader;
    SHADER_STATE* psState = State(c);
    // Can only be set now: the result flags come from the finished back-end compile.
    psState->ui32FragmentMode = FragmentMode(psShader->ui32ResultFlags, c->bNeedsDestination != 0);
    // In a graphics shader state, index 0 is the vertex stage and index 1 the fragment stage.
    PIPELINE_STAGE_STATE& sStage = psState->asStage[1];
    sStage.ui32SharedSize = HWShaderFirstSize(psShader);
    sStage.ui32TempCount = psShader->ui32TempRegisterCount;
    sStage.ui32SecAttrCount = psShader->ui32SharedRegisterCount;
    sStage.ui32PrimAttrCount = HWShaderSecondSize(psShader);
    return PipelineUploadShader(c->psDevice, c->psCompilerContext, psShader, &sStage.sCode,
                                "PipelineCompileFragmentStage");
}

VkResult StepFragment(GRAPHICS_CREATE* c) {
    if (!c->bCompile || !c->sContext.psFragmentStage) return VK_SUCCESS;
    return PipelineCompileFragmentStage(c);
}

// Follows the fragment stage's pattern with the join at the other end: the back end is given the
// unpack code's list as its start and not the program's own list.
VkResult PipelineCompileVertexStage(GRAPHICS_CREATE* c) {
    PIPELINE_CONTEXT& x = c->sContext;
    VESK_ASSERT_TYPE(VeskFromHandle<SHADER_MODULE>(x.psVertexStage->module), OBJECT_TYPE_SHADER_MODULE);
    HW_SHADER* psShader = nullptr;
    VkResult eResult = CompileProgram(c, PIPELINE_CONTEXT_SLOT_VERTEX, x.psVertexStage,
                                      SPV_ENTRY_POINT_EXEMODEL_VERTEX, PipelineDefaultInputAttachments(), &psShader);
    if (eResult != VK_SUCCESS) return eResult;
    VARIDEX_INST* psList = nullptr;
    eResult = PipelineCreateVertexUnpackCode(&x, &psList);
    if (eResult != VK_SUCCESS) return eResult;
    VARIDEX_PROGRAM* psProgram = x.apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX];
    const bool bCompiled = PipelineSetBackEndParameters(c->psDevice, c->psCompilerContext, psProgram,
                                                        c->psPipeline->psLayout, MAPPING_STAGE_VERTEX, false) &&
                           PipelineCompileToHw(c->psCompilerContext, psList, psProgram, psShader,
                                               "PipelineCompileVertexStage");
    // The list has to last through the back-end compile and is freed on success and failure alike,
    // which is why the result is tested only afterwards. On an early exit of the chain above it is
    // freed unused.
    free(psList);
    if (!bCompiled) return VK_ERROR_OUT_OF_HOST_MEMORY;
    x.apsHWShader[PIPELINE_CONTEXT_SLOT_VERTEX] = psShader;
    SHADER_STATE* psState = State(c);
    // Reads the varying words of the finished shader, so it cannot move above the back-end call.
    CountVaryings(psShader, psState);
    PIPELINE_STAGE_STATE& sStage = psState->asStage[0];
    sStage.ui32PrimAttrCount = HWShaderSecondSize(psShader);
    sStage.ui32TempCount = psShader->ui32TempRegisterCount;
    sStage.ui32SecAttrCount = psShader->ui32SharedRegisterCount;
    return PipelineUploadShader(c->psDevice, c->psCompilerContext, psShader, &sStage.sCode,
                                "PipelineCompileVertexStage");
}

// Unlike the fragment step it needs no test for its stage, because StepContext fails when the
// vertex stage is missing.
VkResult StepVertex(GRAPHICS_CREATE* c) { return c->bCompile ? PipelineCompileVertexStage(c) : VK_SUCCESS; }

// Comes after both stages are compiled, since it is given the context that holds their results. A
// pipeline without a fragment stage has no such program.
VkResult StepCoefficient(GRAPHICS_CREATE* c) {
    if (!c->bCompile || !c->sContext.psFragmentStage) return VK_SUCCESS;
    return PipelineGeneratePDSCoefficientProgram(&c->sContext, State(c));
}

VkResult StepPixel(GRAPHICS_CREATE* c) {
    if (!c->bCompile || !c->sContext.psFragmentStage) return VK_SUCCESS;
    return PipelineGeneratePDSPixelProgram(&c->sContext, &State(c)->asStage[1]);
}

// Depends on the compile flag alone, as every compiled pipeline has a vertex stage.
VkResult StepVertexAttrib(GRAPHICS_CREATE* c) {
    return c->bCompile ? PipelineGeneratePDSVertexAttribProgram(&c->sContext, State(c)) : VK_SUCCESS;
}

// The last reader of the compiled programs and hardware shaders, so it has to stay before the
// clean-up step. It allocates from a copy of the device's own allocation context and not from the
// one the pipeline object uses, as the shader state can be shared.
VkResult StepCompileTimeBuffers(GRAPHICS_CREATE* c) {
    if (!c->bCompile) return VK_SUCCESS;
    PIPELINE_CONTEXT& x = c->sContext;
    ALLOCATION_CONTEXT sDeviceContext = c->psDevice->sAllocationContext;
    VkResult eResult = WriteCompileTimeBuffer(&sDeviceContext, c->psCompilerContext, c->psDevice, MAPPING_STAGE_VERTEX,
                                              &State(c)->asStage[0], x.apsHWShader[PIPELINE_CONTEXT_SLOT_VERTEX],
                                              x.apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX], c->psPipeline->psLayout);
    // Skipped if the vertex buffer failed, so the first error is the one returned.
    if (eResult == VK_SUCCESS && x.psFragmentStage) {
        eResult = WriteCompileTimeBuffer(&sDeviceContext, c->psCompilerContext, c->psDevice, MAPPING_STAGE_FRAGMENT,
                                         &State(c)->asStage[1], x.apsHWShader[PIPELINE_CONTEXT_SLOT_FRAGMENT],
                                         x.apsProgram[PIPELINE_CONTEXT_SLOT_FRAGMENT], c->psPipeline->psLayout);
    }
    return eResult;
}

// Also runs when nothing was compiled; the context is then empty and nothing is freed.
VkResult StepCleanUp(GRAPHICS_CREATE* c) {
    FreeCompileResults(c);
    return VK_SUCCESS;
}

// Comes last so that the state is finished only once each part of it has been filled in without an
// error.
VkResult StepFinish(GRAPHICS_CREATE* c) {
    return c->bCompile ? PipelineFinishShaderState(c->psDevice, State(c), c->bShared) : VK_SUCCESS;
}

// In creation order. The PFO step's undo frees every compile result made after it.
const PIPELINE_STEP<GRAPHICS_CREATE> kGraphicsSteps[] = {
    {nullptr, StepObject, UndoObject},
    {"PipelineGetShaderState", StepShaderState, UndoShaderState},
    {"PipelineAppendDepthStencil", StepDepthStencil, nullptr},
    {"PipelineSetupContext", StepContext, nullptr},
    {"PipelineAppendPFOCode", StepPFO, FreeCompileResults},
    {"PipelineAppendRasterizerStaticState", StepRasterizer, nullptr},
    {"PipelineAppendTessState", StepTessellation, nullptr},
    {"PipelineCompileFragmentStage", StepFragment, nullptr},
    {"PipelineCompileVertexStage", StepVertex, nullptr},
    {"PipelineGeneratePDSCoefficientProgram", StepCoefficient, nullptr},
    {"PipelineGeneratePDSPixelProgram", StepPixel, nullptr},
    {"PipelineGeneratePDSVertexAttribProgram", StepVertexAttrib, nullptr},
    {"WriteCompileTimeBuffer", StepCompileTimeBuffers, nullptr},
    {nullptr, StepCleanUp, nullptr},
    {"SerialiseShaderState", StepFinish, nullptr},
};

VkResult CreateGraphicsPipeline(DEVICE* psDevice, PIPELINE_CACHE* psCache, COMPILER_CONTEXT* psCompilerContext,
                                ALLOCATION_CONTEXT* psContext, const VkGraphicsPipelineCreateInfo* psInfo,
                                VkPipeline* pPipeline) {
    // Zeroed on purpose: the null slots and pointers are what lets FreeCompileResults run after a
    // failure at any point past the PFO step.
    GRAPHICS_CREATE c{};
    c.psDevice = psDevice;
    c.psCache = psCache;
    c.psCompilerContext = psCompilerContext;
    c.psObjectContext = psContext;
    c.sInfo = PipelineCreateInfoAsRead(psInfo);
    // Points into the same record, so a copy of the record would still refer to the original's
    // create info. It is handed on by address for that reason.
    c.psInfo = &c.sInfo;
    return PipelineRunCreate(&c, kGraphicsSteps, "vkCreateGraphicsPipelines", pPipeline);
}

}  // namespace

// Handles and arrays are passed through as they come; the function given last builds one pipeline
// from one create info.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateGraphicsPipelines(VkDevice device, VkPipelineCache pipelineCache,
                                                         uint32_t createInfoCount,
                                                         const VkGraphicsPipelineCreateInfo* pCreateInfos,
                                                         const VkAllocationCallbacks* pAllocator,
                                                         VkPipeline* pPipelines) {
    return PipelineCreateAll(device, pipelineCache, createInfoCount, pCreateInfos, pAllocator, pPipelines, CreateGraphicsPipeline);
}
