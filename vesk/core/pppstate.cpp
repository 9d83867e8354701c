// The scissor and depth-bias tables of a command buffer.
#include "core/pppstate.h"

#include <cstring>

#include "core/memory.h"

// Turns a command buffer's pipeline and dynamic state into one PPP state block, and keeps the
// growable tables that the block names by index. SetupPPPState drives the work: if anything is
// dirty it recomputes the words held in PPP_STATE, appends a table entry where the values differ
// from the state's own last append, then writes the block and the two VDM words that load it. A
// primary points at an equal block it still has cached instead of writing another. The compute
// steps share PPP_STATE and run in a fixed order, because later ones read words that earlier ones
// left there.
#define VESK_SOURCE_PATH "vesk/core/pppstate"

namespace {

// Makes room for needed entries by doubling from 16, so 17 entries of two words take capacity 32
// and 256 bytes. The table's fields change only after the reallocation succeeds, so a failure
// leaves its pointer, count and capacity as they were.
VkResult Grow(PPP_STATE_TABLE* table, uint32_t needed) {
    if (needed <= table->ui32Capacity) return VK_SUCCESS;
    // Held in 64 bits so that neither the doubling nor the byte count can wrap before the check
    // against the 32-bit size that VeskRealloc is given.
    uint64_t capacity = table->ui32Capacity ? table->ui32Capacity : 16;
    while (capacity < needed) capacity *= 2;
    const uint64_t bytes = capacity * table->ui32WordsPerEntry * sizeof(uint32_t);
    if (bytes > 0xFFFFFFFFu) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // A copy, so the label applies to this request alone and the shared context keeps its own.
    ALLOCATION_CONTEXT context = *table->psAllocationContext;
    context.pszDebugLabel = "PPP state table";
    auto* grown = static_cast<uint32_t*>(VeskRealloc(&context, table->pui32Entries, static_cast<uint32_t>(bytes)));
    if (!grown) return VK_ERROR_OUT_OF_HOST_MEMORY;
    table->pui32Entries = grown;
    table->ui32Capacity = static_cast<uint32_t>(capacity);
    return VK_SUCCESS;
}

}  // namespace

void ResetPPPState(PPP_STATE* psState) {
    PPP_STATE& s = *psState;
    s.ui32ISPControlReset = PPP_STATE_RESET_WORD;
    s.ui32ISPControl = PPP_ISP_CONTROL_RESET;
    s.ui32ISPFrontA = 0;
    s.ui32ISPFrontB = 0;
    s.ui32FragmentProgramAddress = 0;
    s.ui32FragmentUniformCodeAddress = 0;
    s.ui32FragmentSizes = 0;
    s.ui32FragmentSharedSize = 0;
    // ComputeScissor refills these words only when it appends an entry. A reset therefore has to
    // go with an emptied scissor table or ForgetPPPChangeDetection, or matching rectangles would
    // leave the zeros in place.
    s.aui32ISPScissor[0] = s.aui32ISPScissor[1] = 0;
    s.asViewportTransform[0] = PPP_VIEWPORT_TRANSFORM{0, 0, 0, 0, 0, 0};
    s.ui32PPPConstant = PPP_CONSTANT_RESET;
    s.ui32OutputSelect = 0;
    s.aui32VaryingWords[0] = s.aui32VaryingWords[1] = s.aui32VaryingWords[2] = 0;
    s.ui32CullControl = PPP_CULL_CONTROL_RESET;
    s.ui32ViewportCount = 0;
    s.ui32EmitMaskReset = PPP_STATE_RESET_WORD;
}

void ForgetPPPChangeDetection(PPP_STATE* psState) {
    PPP_STATE& s = *psState;
    s.afLastDepthBias[0] = s.afLastDepthBias[1] = s.afLastDepthBias[2] = 0.0f;
    s.aui32LastScissor[0] = s.aui32LastScissor[1] = 0;
    s.aui32ISPScissor[0] = s.aui32ISPScissor[1] = 0;
    std::memset(s.aui32LastScissorRect, 0, sizeof(s.aui32LastScissorRect));
    std::memset(s.aui32LastViewportRect, 0, sizeof(s.aui32LastViewportRect));
    // Zero can never match in LastEntryIsOwn, which also demands a non-empty table. These two
    // marks are what force the next append; the zeroed values above could otherwise equal a
    // genuine all-zero entry.
    s.ui32ScissorTableEnd = 0;
    s.ui32DepthBiasTableEnd = 0;
}

void InitPPPStateTable(PPP_STATE_TABLE* psTable, ALLOCATION_CONTEXT* psContext, uint32_t ui32WordsPerEntry) {
    *psTable = PPP_STATE_TABLE{psContext, ui32WordsPerEntry, nullptr, 0, 0};
}

// Keeps the allocation and capacity, so refilling the table up to its former size needs no
// reallocation.
void ClearPPPStateTable(PPP_STATE_TABLE* psTable) { psTable->ui32EntryCount = 0; }

// The context and the words per entry survive, so a later append starts again from an empty table.
// A table without a context has nothing released.
void FreePPPStateTable(PPP_STATE_TABLE* psTable) {
    if (psTable->psAllocationContext) VeskFree(psTable->psAllocationContext, psTable->pui32Entries);
    psTable->pui32Entries = nullptr;
    psTable->ui32EntryCount = 0;
    psTable->ui32Capacity = 0;
}

// The new entry's index is the count before the call; callers that store an index must read it
// first.
VkResult AppendPPPStateTableEntry(PPP_STATE_TABLE* psTable, const uint32_t* pui32Words) {
    if (Grow(psTable, psTable->ui32EntryCount + 1) != VK_SUCCESS) return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(psTable->pui32Entries + psTable->ui32EntryCount * psTable->ui32WordsPerEntry, pui32Words,
                psTable->ui32WordsPerEntry * sizeof(uint32_t));
    ++psTable->ui32EntryCount;
    return VK_SUCCESS;
}

// The destination offset uses psTable's entry size and the length uses psOther's, so both tables
// must have the same words per entry. Entries keep their order: index i of psOther becomes i plus
// psTable's old count, which is the offset needed to rebase indices.
VkResult AppendPPPStateTable(PPP_STATE_TABLE* psTable, const PPP_STATE_TABLE* psOther) {
    if (psOther->ui32EntryCount == 0) return VK_SUCCESS;
    if (Grow(psTable, psTable->ui32EntryCount + psOther->ui32EntryCount) != VK_SUCCESS) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    std::memcpy(psTable->pui32Entries + psTable->ui32EntryCount * psTable->ui32WordsPerEntry,
                psOther->pui32Entries, psOther->ui32EntryCount * psOther->ui32WordsPerEntry * sizeof(uint32_t));
    psTable->ui32EntryCount += psOther->ui32EntryCount;
    return VK_SUCCESS;
}

VkResult UploadPPPStateTable(const PPP_STATE_TABLE* psTable, LMCSRV_HEAP hHeap,
                             LMCSRV_DEVMEM_ALLOC** ppsMemory) {
    *ppsMemory = nullptr;
    if (psTable->ui32EntryCount == 0) return VK_SUCCESS;
    // Cannot wrap: Grow refuses any capacity whose byte size exceeds 32 bits, and the count never
    // passes the capacity.
    const uint32_t bytes = psTable->ui32EntryCount * psTable->ui32WordsPerEntry * 4;
    return SubAllocDeviceMemAndUpload(hHeap, bytes, 64, psTable->pui32Entries, ppsMemory,
                                      VESK_SOURCE_PATH, __LINE__);
}

/* ---- PPP state blocks ------------------------------------------------------------------------ */

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <utility>

#include "core/command.h"
#include "core/format.h"
#include "core/pipeline.h"
#include "core/render_pass.h"

namespace {

// ISP control word.
constexpr uint32_t kIspControlBase = 0xD0000u;
// Already contains the base bits (0xD0000 plus 0x20000), so it is chosen instead of the base word,
// not added to it.
constexpr uint32_t kIspControlDepthBias = 0xF0000u;
constexpr uint32_t kIspControlNoRaster = 0x200000u;
constexpr uint32_t kIspControlOcclusion = 0x8000u;
// Face A word.
constexpr HW_FIELD32 kIspFrontByte{24, 8};
constexpr HW_FIELD32 kIspLineWidth{8, 8};
constexpr HW_FIELD32 kIspReference{0, 8};
// Stands in for the pipeline's depth word when the subpass has no depth. ComputeViewportsAndCull
// later tests for these bits in face A.
constexpr uint32_t kIspNoDepth = 0x2E0000u;
constexpr uint32_t kIspClassPoint = 0x40000000u;
constexpr uint32_t kIspClassLine = 0x10000000u;
// Face B word.
constexpr uint32_t kIspNoStencil = 0x0E000000u;
// Scissor words: 32-pixel tiles in 9 bits.
constexpr HW_FIELD32 kIspScissorFirst{16, 9};
// The last tile is inclusive. Nine bits name tiles 0 to 511, which spans 16384 pixels.
constexpr HW_FIELD32 kIspScissorLast{0, 9};
constexpr uint32_t kIspScissorEnable = 0x80000000u;
// Fragment words.
constexpr HW_FIELD32 kFragUniformSize{23, 9};
constexpr HW_FIELD32 kFragSizeV{10, 13};
constexpr HW_FIELD32 kFragSizeQ{0, 4};
constexpr HW_FIELD32 kFragShared{23, 9};
constexpr uint32_t kFragDepthFeedback = 1u << 14;
// Output select and cull words.
constexpr uint32_t kOutputSelectPoints = 0x50000u;
constexpr uint32_t kOutputSelectOther = 0x10000u;
constexpr HW_FIELD32 kOutputSelectSize{24, 8};
constexpr uint32_t kCullFan = 0x320u;
constexpr uint32_t kCullOther = 0x2A0u;
constexpr uint32_t kCullEnable = 0x400u;
// A viewport transform that puts every primitive outside the clip space: what culling both faces
// writes into the first viewport, and the one viewport of a block without viewports.
constexpr PPP_VIEWPORT_TRANSFORM kOutsideEverything{-2, 0, -2, 0, -2, 0};

// Rounds up to whole units: 5 in units of 4 gives 2, and 0 stays 0. The unit must not be zero.
uint32_t Ceil(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit; }

uint32_t TopologyClass(uint32_t topology) {
    switch (topology) {
    case VK_PRIMITIVE_TOPOLOGY_POINT_LIST:
        return kIspClassPoint;
    case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
    case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
    case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY:
    case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY:
        return kIspClassLine;
    default:
        return 0;
    }
}

// Line width in sixteenths, less one, saturated at 255 (negative and NaN widths saturate too).
uint32_t LineWidthField(float width) {
    const float sixteenths = width * 16.0f;
    // Catches zero and widths under a sixteenth either way, so the subtraction below starts from
    // at least 1.
    if (sixteenths > -1.0f && sixteenths < 1.0f) return 0;
    // The negated comparison is also true for NaN. Both tests have to come before the cast, since
    // converting an out-of-range float to an unsigned integer is undefined.
    if (!(sixteenths >= 1.0f) || sixteenths >= 256.0f) return 255;
    // Width 1.0 is 16 sixteenths and gives 15; width 2.5 gives 39.
    const uint32_t c = static_cast<uint32_t>(sixteenths) - 1;
    return c >= 255 ? 255 : c;
}

// The compare mask lands in bits 8-15 and the write mask in bits 0-7, each cut to eight bits. The
// pipeline's stencilWord is merged unmasked, so it must leave the low 16 bits clear.
uint32_t FaceB(bool stencil, const STENCIL_FACE_STATE& face, uint32_t stencilWord) {
    if (!stencil) return kIspNoStencil;
    return ((face.ui32CompareMask << 8) & 0xFFFFu) | stencilWord | (face.ui32WriteMask & 0xFFu);
}

// Takes a half-open pixel range and gives inclusive tiles: 100 to 300 becomes tiles 3 to 9. An end
// of 0 is handled apart, since rounding up and subtracting one would give -1. Only the x word
// carries the enable bit.
uint32_t ScissorTiles(int64_t first, int64_t last, bool enable) {
    const uint32_t lastTile = last ? static_cast<uint32_t>((last + 31) / 32 - 1) : 0;
    return (enable ? kIspScissorEnable : 0) | kIspScissorFirst.Trunc(static_cast<uint32_t>(first >> 5)) |
           kIspScissorLast.Trunc(lastTile);
}

// The depth and stencil presence of the current subpass's depth/stencil attachment.
void SubpassDepthStencil(const COMMAND_BUFFER* cb, bool* depth, bool* stencil) {
    *depth = *stencil = false;
    const RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    const RENDER_PASS* rp = info.psRenderPass;
    // Without a usable subpass both results stay false, so the face words take their no-depth and
    // no-stencil forms whatever the pipeline asks for.
    if (!rp || !rp->psSubpasses || info.ui32Subpass >= rp->ui32SubPassCount) return;
    const uint32_t a = rp->psSubpasses[info.ui32Subpass].ui32DepthStencil;
    if (a == VESK_ATTACHMENT_NONE || a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) return;
    *depth = FormatHasDepth(rp->asAttachments[a].format);
    *stencil = FormatHasStencil(rp->asAttachments[a].format);
}

// Whether the table's last entry is the state's own latest append, so that comparing with the
// values last appended stands for comparing with that entry. Entries appended by others (an
// executed secondary's) end the table with entries the state never wrote, whatever index its
// word holds: only the entry count right after the state's own append proves the entry is its.
bool LastEntryIsOwn(const PPP_STATE_TABLE& table, uint32_t ui32OwnEnd) {
    return table.ui32EntryCount != 0 && table.ui32EntryCount == ui32OwnEnd;
}

VkResult TableFailure(const char* what) {
    VESK_ERROR("%s", what);
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "EmitDirtyPPPState", "SetupPPPState failed");
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// The ISP control word and the four face words.
void ComputeISPWords(COMMAND_BUFFER* cb, const GRAPHICS_PIPELINE& p, bool depth, bool stencil) {
    PPP_STATE& s = cb->sPPPState;
    const DYNAMIC_STATE& d = cb->sDynamicState;
    const SHADER_STATE& ss = *p.psShaderState;
    const bool fragment = ShaderStateHasFragment(&ss);
    // A pipeline without a fragment stage is marked as not rasterising, just as one that discards
    // explicitly.
    s.ui32ISPControl = (p.bDepthBiasEnable ? kIspControlDepthBias : kIspControlBase) |
                       (p.bRasterizerDiscard || !fragment ? kIspControlNoRaster : 0) | ss.ui32ISPControlBits;
    if (cb->bOcclusionQueryActive) s.ui32ISPControl |= kIspControlOcclusion | cb->ui32OcclusionQueryControl;
    s.ui32ISPFrontA = kIspFrontByte.Trunc(ss.ui32FragmentMode) | TopologyClass(p.eTopology) |
                      kIspLineWidth.Pack(LineWidthField(d.fLineWidth)) | (depth ? p.ui32ISPFrontDepthWord : kIspNoDepth) |
                      kIspReference.Trunc(d.sStencilFront.ui32Reference);
    s.ui32ISPFrontB = FaceB(stencil, d.sStencilFront, p.ui32ISPFrontStencilWord);
    // The back word is the front word with another reference byte, so it must be derived after the
    // front word is complete and before the swap below.
    s.ui32ISPBackA = (s.ui32ISPFrontA & 0xFFFFFF00u) | kIspReference.Trunc(d.sStencilBack.ui32Reference);
    s.ui32ISPBackB = FaceB(stencil, d.sStencilBack, p.ui32ISPBackStencilWord);
    // The pairs trade places whole when bFrontFace is clear. ComputeViewportsAndCull picks its
    // cull value from the same flag, so the two must change together.
    if (!p.bFrontFace) {
        std::swap(s.ui32ISPFrontA, s.ui32ISPBackA);
        std::swap(s.ui32ISPFrontB, s.ui32ISPBackB);
    }
}

// Scissor 0 clipped to viewport 0, as a table entry and the two ISP scissor words.
VkResult ComputeScissor(COMMAND_BUFFER* cb) {
    PPP_STATE& s = cb->sPPPState;
    // Without scissors or viewports (a pipeline that discards rasterisation has neither) the
    // rectangle is empty rather than one an earlier pipeline left in the dynamic state.
    const DYNAMIC_STATE& d = cb->sDynamicState;
    const VkRect2D r = d.sScissor.ui32ScissorCount ? d.sScissor.asScissors[0] : VkRect2D{};
    const VkViewport v = d.sViewport.ui32ViewportCount ? d.sViewport.asViewports[0] : VkViewport{};
    PPP_STATE_TABLE& table = cb->sScissorTable;
    // The entry depends on these two rectangles alone: the ones the last entry came from give it.
    static_assert(sizeof(r) == sizeof(s.aui32LastScissorRect) && sizeof(float) * 4 == sizeof(s.aui32LastViewportRect),
                  "rectangle sizes");
    // Settled once, before the remembered values are overwritten, and used by both early exits
    // below.
    const bool last = LastEntryIsOwn(table, s.ui32ScissorTableEnd);
    // Compares bits, not float values, so a NaN matches itself. The viewport part covers x, y,
    // width and height only: the depth range has no effect on the entry.
    if (last && std::memcmp(&r, s.aui32LastScissorRect, sizeof(r)) == 0 &&
        std::memcmp(&v.x, s.aui32LastViewportRect, sizeof(s.aui32LastViewportRect)) == 0) {
        return VK_SUCCESS;
    }
    std::memcpy(s.aui32LastScissorRect, &r, sizeof(r));
    std::memcpy(s.aui32LastViewportRect, &v.x, sizeof(s.aui32LastViewportRect));
    if (r.offset.x < 0) VESK_ASSERT_TEXT("psScissorRect->offset.x>=0", "scissor - negative x offset");
    if (r.offset.y < 0) VESK_ASSERT_TEXT("psScissorRect->offset.y>=0", "scissor - negative y offset");
    // Written as a negated comparison so that NaN is reported as well.
    if (!(v.x >= 0.0f)) VESK_ASSERT_TEXT("psViewport->x>=0.0f", "viewport - negative x offset");
    if (!(v.y >= 0.0f)) VESK_ASSERT_TEXT("psViewport->y>=0.0f", "viewport - negative y offset");
    if (!(v.width >= 0.0f)) VESK_ASSERT_TEXT("psViewport->width>=0.0f", "viewport - negative width");
    if (!(v.height >= 0.0f)) VESK_ASSERT_TEXT("psViewport->height>=0.0f", "viewport - negative height");
    // In 64 bits, and with the viewport truncated the way a float-to-int conversion would, kept
    // within the range the 16-bit table fields can name.
    auto trunc = [](float f) -> int64_t {
        return std::isfinite(f) ? static_cast<int64_t>(f > 1e9f ? 1e9f : f < -1e9f ? -1e9f : f) : 0;
    };
    // Position and size are truncated separately: x 10.5 with width 20.7 gives 10 + 20 = 30 as the
    // right edge, not 31.
    const int64_t vx = trunc(v.x), vy = trunc(v.y), vw = trunc(v.width), vh = trunc(v.height);
    const int64_t sx = r.offset.x, sy = r.offset.y, sw = r.extent.width, sh = r.extent.height;
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // Rectangles that are apart keep all four edges at 0. Ones that merely touch pass this test
    // and come out with zero width or height, as the comparisons are strict.
    if (!(sw == 0 || sh == 0 || sx + sw < vx || sy + sh < vy || sx > vx + vw || sy > vy + vh)) {
        x0 = std::max(vx, sx);
        x1 = std::min(sx + sw, vx + vw);
        y0 = std::max(vy, sy);
        y1 = std::min(sy + sh, vy + vh);
    }
    // Start in the high half, exclusive end in the low half. A scissor of x 100, width 200 inside
    // a viewport from 0 to 1920 gives 100 and 300, so the first word is 0x0064012C.
    const uint32_t entry[2] = {static_cast<uint32_t>(x0) << 16 | (static_cast<uint32_t>(x1) & 0xFFFFu),
                               static_cast<uint32_t>(y0) << 16 | (static_cast<uint32_t>(y1) & 0xFFFFu)};
    // Different rectangles can clip to the same result, for instance when a scissor grows beyond
    // the viewport. The stored index and tile words still fit then, and the rectangles saved above
    // let the next call stop at the first check.
    if (last && entry[0] == s.aui32LastScissor[0] && entry[1] == s.aui32LastScissor[1]) {
        return VK_SUCCESS;
    }
    s.aui32LastScissor[0] = entry[0];
    s.aui32LastScissor[1] = entry[1];
    s.aui32ISPScissor[0] = ScissorTiles(x0, x1, true);
    s.aui32ISPScissor[1] = ScissorTiles(y0, y1, false);
    // The count before the append is the index the new entry will get. Only the scissor half of
    // the word is replaced; the depth-bias half must survive.
    s.ui32TableIndices = (s.ui32TableIndices & ~kPPPScissorIndex.Mask()) | kPPPScissorIndex.Trunc(table.ui32EntryCount);
    if (AppendPPPStateTableEntry(&table, entry) != VK_SUCCESS) {
        return TableFailure("Failed to allocate host memory for scissor table");
    }
    // Taken after the append, so that it equals the table's count until somebody else adds to or
    // empties the table.
    s.ui32ScissorTableEnd = table.ui32EntryCount;
    return VK_SUCCESS;
}

VkResult ComputeDepthBias(COMMAND_BUFFER* cb) {
    PPP_STATE& s = cb->sPPPState;
    const DYNAMIC_DEPTH_BIAS& b = cb->sDynamicState.sDepthBias;
    PPP_STATE_TABLE& table = cb->sDepthBiasTable;
    // Compared as floats, unlike the scissor rectangles: 0.0 and -0.0 share an entry, while a NaN
    // matches nothing and appends a new one on every call.
    if (LastEntryIsOwn(table, s.ui32DepthBiasTableEnd) && b.fConstantFactor == s.afLastDepthBias[0] &&
        b.fClamp == s.afLastDepthBias[1] && b.fSlopeFactor == s.afLastDepthBias[2]) {
        return VK_SUCCESS;
    }
    s.afLastDepthBias[0] = b.fConstantFactor;
    s.afLastDepthBias[1] = b.fClamp;
    s.afLastDepthBias[2] = b.fSlopeFactor;
    // Replaces the upper half only, leaving the scissor index. While the pipeline has depth bias
    // disabled this function is not called, and the previous index stays in the word.
    s.ui32TableIndices =
        (s.ui32TableIndices & ~(kPPPDepthBiasIndex.Mask() << 16)) | kPPPDepthBiasIndex.Trunc(table.ui32EntryCount);
    uint32_t words[3];
    std::memcpy(words, s.afLastDepthBias, sizeof(words));
    if (AppendPPPStateTableEntry(&table, words) != VK_SUCCESS) {
        return TableFailure("Failed to allocate host memory for depth bias table");
    }
    s.ui32DepthBiasTableEnd = table.ui32EntryCount;
    return VK_SUCCESS;
}

// Runs only for pipelines with a fragment stage; without one the block carries whatever these
// words held before. Addresses keep their low 32 bits with the last four cleared, so the programs
// and data must be 16-byte aligned.
void ComputeFragmentWords(COMMAND_BUFFER* cb, const SHADER_STATE& ss) {
    PPP_STATE& s = cb->sPPPState;
    const PIPELINE_STAGE_STATE& f = ss.asStage[1];
    s.ui32FragmentProgramAddress = static_cast<uint32_t>(MemoryDevAddr(&f.sPrimaryPDSProgram)) & ~0xFu;
    s.ui32FragmentUniformCodeAddress = static_cast<uint32_t>(MemoryDevAddr(&f.sUniformProgram)) & ~0xFu;
    // The temporary count needs no shift: rounding to a multiple of 16 clears its low four bits,
    // leaving it in bits 4-9, between the other fields. A count of 20 becomes 0x20.
    s.ui32FragmentSizes = kFragUniformSize.Trunc(Ceil(f.sUniformProgramInfo.ui32DataSize, 4)) |
                          kFragSizeV.Trunc(Ceil(f.ui32PrimAttrCount, 4)) | ((f.ui32TempCount + 15) & ~15u & 0x3F0u) |
                          kFragSizeQ.Trunc(Ceil(f.sPrimaryPDSProgramInfo.ui32PDSTemps, 4));
    s.ui32FragmentSharedSize = kFragShared.Trunc(Ceil(f.ui32SecAttrCount, 16));
    s.ui32FragmentExtraCodeAddress = static_cast<uint32_t>(MemoryDevAddr(&ss.sCoefficientProgram)) & ~0xFu;
    s.ui32FragmentZeroWord = 0;
    s.ui32FragmentUniformDataAddress = static_cast<uint32_t>(cb->ui64FragmentUniformDataAddress) & ~0xFu;
}

void ComputeViewportsAndCull(COMMAND_BUFFER* cb, const GRAPHICS_PIPELINE& p) {
    PPP_STATE& s = cb->sPPPState;
    const DYNAMIC_VIEWPORTS& vp = cb->sDynamicState.sViewport;
    // Bounds the loop by the size of asViewportTransform.
    const uint32_t count = vp.ui32ViewportCount < PPP_MAX_VIEWPORTS ? vp.ui32ViewportCount : PPP_MAX_VIEWPORTS;
    s.ui32ViewportCount = count;
    // The header announces at least one viewport: without any it maps nothing inside.
    if (count == 0) s.asViewportTransform[0] = kOutsideEverything;
    for (uint32_t i = 0; i < count; ++i) {
        const VkViewport& v = vp.asViewports[i];
        // Offset is the centre and scale half the size: x 0, width 1920 gives 960 and 960, taking
        // clip positions -1 and 1 to 0 and 1920. Depth runs from 0 to 1 instead, so it uses
        // minDepth and the plain difference.
        s.asViewportTransform[i] = PPP_VIEWPORT_TRANSFORM{v.x + v.width / 2, v.width / 2, v.y + v.height / 2,
                                                          v.height / 2, v.minDepth, v.maxDepth - v.minDepth};
    }
    s.ui32PPPConstant = PPP_CONSTANT_RESET;
    const SHADER_STATE& ss = *p.psShaderState;
    s.ui32OutputSelect = kOutputSelectSize.Trunc(Ceil(ss.ui32VertexOutputSize, 4)) |
                         (p.eTopology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST ? kOutputSelectPoints : kOutputSelectOther);
    std::memcpy(s.aui32VaryingWords, ss.aui32VaryingCounts, sizeof(s.aui32VaryingWords));
    uint32_t cull = 0;
    switch (p.eCullMode) {
    case VK_CULL_MODE_NONE:
        break;
    case VK_CULL_MODE_FRONT_BIT:
        cull = p.bFrontFace ? 1 : 2;
        break;
    case VK_CULL_MODE_BACK_BIT:
        cull = p.bFrontFace ? 2 : 1;
        break;
    case VK_CULL_MODE_FRONT_AND_BACK:
        // Everything culled: the first viewport maps every primitive outside the clip space.
        s.asViewportTransform[0] = kOutsideEverything;
        break;
    default:
        // Only logged: the cull bits stay 0, as for no culling, and the draw goes on.
        VESK_ERROR("Unsupported cullMode = 0x%x", p.eCullMode);
        break;
    }
    s.ui32CullControl =
        (p.eTopology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN ? kCullFan : kCullOther) | kCullEnable | cull;
    // Needs the face word from ComputeISPWords, and must follow ComputeFragmentWords, which
    // rewrites the shared-size word without this bit. Reading the front word after a possible swap
    // is harmless, since front and back differ only in the reference byte.
    const uint32_t a = s.ui32ISPFrontA;
    const bool feedback = (a >> 28) == 1 || ((a >> 24) & 7) == 2 || ((a >> 24) & 7) == 4 || (a & kIspNoDepth) == kIspNoDepth;
    s.ui32FragmentSharedSize = (s.ui32FragmentSharedSize & ~kFragDepthFeedback) | (feedback ? kFragDepthFeedback : 0);
}

// Appends words at words[n], in order, each a store of its own.
template <typename... Words>
void Put(uint32_t* words, uint32_t& n, Words... w) {
    ((words[n++] = w), ...);
}

// Matches on length and every word, table indices included. The returned entry stays valid only
// until the next KeepBlock, which may overwrite it.
const PPP_BLOCK_CACHE_ENTRY* FindBlock(const PPP_BLOCK_CACHE& cache, const uint32_t* words, uint32_t n) {
    for (uint32_t i = 0; i < cache.ui32Count; ++i) {
        const PPP_BLOCK_CACHE_ENTRY& e = cache.asEntries[i];
        if (e.ui32Count == n && std::memcmp(e.aui32Words, words, n * sizeof(uint32_t)) == 0) return &e;
    }
    return nullptr;
}

// The count n must not exceed PPP_BLOCK_MAX_WORDS. Once the four entries are taken, the one at
// ui32Next is replaced.
void KeepBlock(PPP_BLOCK_CACHE* cache, const uint32_t* words, uint32_t n, uint64_t addr) {
    PPP_BLOCK_CACHE_ENTRY* e = &cache->asEntries[TakeCacheSlot(&cache->ui32Count, &cache->ui32Next, PPP_BLOCK_CACHE_ENTRIES)];
    e->ui64Address = addr;
    e->ui32Count = n;
    std::memcpy(e->aui32Words, words, n * sizeof(uint32_t));
}

// Writes the block (header and the groups its bits announce) and the two VDM words that load it,
// or leaves those at pair when given.
VkResult EmitPPPState(COMMAND_BUFFER* cb, uint32_t* pair) {
    PPP_STATE& s = cb->sPPPState;
    const bool secondary = (cb->sPoolUsage.ui32Flags & POOL_USAGE_SIMULTANEOUS_USE) != 0;
    uint32_t words[PPP_BLOCK_MAX_WORDS];
    uint32_t n = 0;
    // The header decides what follows, so the words below must match its bits in number and order.
    // With one viewport a primary's block is 28 words, and a secondary's 27, lacking the table
    // indices.
    s.ui32EmitMask = PPPStateBlockHeader(s.ui32ViewportCount, !secondary);
    Put(words, n, s.ui32EmitMask, s.ui32ISPControl, s.ui32ISPFrontA, s.ui32ISPFrontB, s.ui32ISPBackA, s.ui32ISPBackB);
    if (!secondary) Put(words, n, s.ui32TableIndices);
    Put(words, n, s.ui32FragmentProgramAddress, s.ui32FragmentUniformCodeAddress, s.ui32FragmentSizes,
        s.ui32FragmentSharedSize, s.ui32FragmentExtraCodeAddress, s.ui32FragmentZeroWord,
        s.ui32FragmentUniformDataAddress, s.aui32ISPScissor[0], s.aui32ISPScissor[1]);
    // Read back from the header rather than from ui32ViewportCount, so a count of 0 still writes
    // the one viewport the header announces.
    const uint32_t viewports = kPPPHeaderViewportCount.Get(s.ui32EmitMask) + 1;
    // One fixed-size copy per viewport (most blocks have one), not a string move of a counted size.
    for (uint32_t v = 0; v < viewports; ++v, n += 6) {
        std::memcpy(&words[n], &s.asViewportTransform[v], sizeof(PPP_VIEWPORT_TRANSFORM));
    }
    Put(words, n, s.ui32PPPConstant, s.ui32OutputSelect, s.aui32VaryingWords[0], s.aui32VaryingWords[1],
        s.aui32VaryingWords[2], s.ui32CullControl);
    uint64_t addr = 0;
    VkResult result = VK_SUCCESS;
    const PPP_BLOCK_CACHE_ENTRY* kept = secondary ? nullptr : FindBlock(cb->sPPPBlockCache, words, n);
    if (kept) {
        addr = kept->ui64Address;
    } else {
        result = VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_STATE, 0, words, n, &addr);
        if (result != VK_SUCCESS) {
            VESK_ERROR("Failed to write the PPP state block");
            return result;
        }
        // A secondary's blocks are rebased when it is executed: only a primary's are pointed at again.
        if (!secondary) KeepBlock(&cb->sPPPBlockCache, words, n, addr);
    }
    // Space is reserved only after the block is written, so a failed write leaves no unfilled pair
    // in the stream.
    if (!pair) {
        result = VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_CONTROL_STREAM, 2,
                                            &pair, nullptr);
        if (result != VK_SUCCESS) {
            VESK_ERROR("VeskBufferGetSpaceInDwords failed");
            return result;
        }
    }
    VDMStateUpdateWords(addr, n, pair);
    if (secondary) {
        // The indices are rebased onto the primary's tables when the secondary is executed.
        result = VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_STATE, POOL_REQUEST_PPP_STATE, &s.ui32TableIndices, 1,
                                       nullptr);
    }
    return result;
}

}  // namespace

uint32_t PPPStateBlockHeader(uint32_t ui32ViewportCount, bool bIndices) {
    uint32_t count = ui32ViewportCount == 0 ? 1 : ui32ViewportCount;
    if (count > PPP_MAX_VIEWPORTS) count = PPP_MAX_VIEWPORTS;
    // The field stores the count less one: three viewports with indices give 0x003F0FFF | 0x2000 =
    // 0x003F2FFF.
    return (bIndices ? PPP_BLOCK_HEADER_ALL : PPP_BLOCK_HEADER_NO_INDICES) | kPPPHeaderViewportCount.Pack(count - 1);
}

VkResult SetupPPPState(COMMAND_BUFFER* psCommandBuffer, uint32_t* pui32StreamWords, uint32_t* pui32StreamCount) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (!PPPStateDirty(cb)) return VK_SUCCESS;
    const GRAPHICS_PIPELINE* p = cb->psPipeline;
    if (!p || !p->psShaderState) {
        VESK_ERROR("No pipeline bound to command buffer");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    bool depth = false, stencil = false;
    SubpassDepthStencil(cb, &depth, &stencil);
    // A count of 0 (no viewport state, which only a pipeline without rasterisation may have) is
    // valid and gets a viewport of its own; only more than one is beyond the scissor set-up.
    if (cb->sDynamicState.sViewport.ui32ViewportCount > 1) {
        VESK_ASSERT_TEXT("psCommandBuffer->sDynamicState.sViewport.ui32ViewportCount==1",
                         "Multiple scissor calculation not supported yet");
    }
    // Comes first because the cull step reads the face A word built here.
    ComputeISPWords(cb, *p, depth, stencil);
    VkResult result = VK_SUCCESS;
    if (p->bDepthBiasEnable && (result = ComputeDepthBias(cb)) != VK_SUCCESS) return result;
    if ((result = ComputeScissor(cb)) != VK_SUCCESS) return result;
    if (ShaderStateHasFragment(p->psShaderState)) ComputeFragmentWords(cb, *p->psShaderState);
    ComputeViewportsAndCull(cb, *p);
    // The caller's array must have room for two more words at the current count, and
    // pui32StreamCount must be valid whenever the array is given. The count moves only on success.
    result = EmitPPPState(cb, pui32StreamWords ? pui32StreamWords + *pui32StreamCount : nullptr);
    if (result == VK_SUCCESS && pui32StreamWords) *pui32StreamCount += 2;
    if (result != VK_SUCCESS) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "EmitDirtyPPPState", "EmitPPPState failed");
        return result;
    }
    DYNAMIC_STATE& d = cb->sDynamicState;
    // Cleared together because each block carries the complete state, whichever flag caused it.
    // The failure returns above leave them all set.
    d.bStencilDirty = d.bViewportDirty = d.bScissorDirty = d.bLineWidthDirty = d.bDepthBiasDirty = 0;
    cb->bPipelineDirty = 0;
    cb->bOcclusionQueryDirty = 0;
    return VK_SUCCESS;
}
