// Vertex input and varyings of a graphics pipeline compile: the unpack and padding code placed
// before the vertex shader, the vertex-attribute, coefficient and pixel data-sequencer programs.
#include "core/pipeline_context.h"

#include <cstring>

#include "core/compiler_context.h"
#include "core/device.h"
#include "core/format.h"
#include "core/init.h"
#include "core/pipeline.h"
#include "ffshader/vertex_unpack.h"
#include "pds/doz_pds.h"
#include "pds/pds_programs.h"

// Carries vertex data from fetch to fragment input, with the hardware code generators called in
// between. For the vertex stage, one function chains unpack and padding steps ahead of the
// program's instructions, and another builds the programs that fetch attributes into the registers
// those steps work on, so both must find an attribute's register the same way. The coefficient
// program then matches fragment iterations to vertex output registers, and the pixel program
// starts the fragment code. These last three read results of the shader compiles, so they run
// after them. Scratch memory comes from the compiler context's scoped allocator, and results are
// stored in the caller's state structures.
#define VESK_SOURCE_PATH "vesk/core/vertex_attrib"

namespace {

// Unpack codes by the kind of a format's channels.
enum UnpackCode : uint32_t {
    kUnpackSigned8 = 0,
    kUnpackUnsigned8 = 1,
    kUnpackSigned16 = 2,
    kUnpackUnsigned16 = 3,
    kUnpackFloat16 = 4,
    kUnpackSigned1010102 = 9,
    kUnpackUnsigned1010102 = 10,
    kUnpackUnsignedFloat111110 = 11,
};

// One run of VkFormat values that unpack alike: codes for unsigned and signed channels, and the
// one format of the run (if any) whose channels are 16-bit floats.
struct UnpackRow {
    // Both ends are inclusive, and the test relies on the numeric order of VkFormat, in which the
    // variants of one channel layout are consecutive.
    uint32_t ui32First, ui32Last;
    uint32_t ui32Unsigned, ui32Signed;
    uint32_t ui32FloatFormat;  // 0: none
};

// The 8-bit runs stop at SINT because the sRGB format comes next in VkFormat; it has no row and so
// ends as kUnknown. The 10:10:10:2 row spans two neighbouring layouts, A2R10G10B10 and
// A2B10G10R10, which share their codes; the red and blue order is handled by the swap flag in
// AppendAttributeOps. The 16-bit runs go one further, to SFLOAT.
constexpr UnpackRow kUnpackRows[] = {
    {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_B8G8R8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    // A packed 32-bit word with red in its low byte: on this little-endian device the bytes of
    // R8G8B8A8, and unpacked as those.
    {VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SINT_PACK32, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_SINT_PACK32, kUnpackUnsigned1010102,
     kUnpackSigned1010102, 0},
    {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16, VK_FORMAT_R16_SFLOAT},
    {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16, VK_FORMAT_R16G16_SFLOAT},
    {VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16,
     VK_FORMAT_R16G16B16_SFLOAT},
    {VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16,
     VK_FORMAT_R16G16B16A16_SFLOAT},
};

// kNone and kUnknown both mean that no unpack step is emitted, but they must stay apart:
// VertexAttribFormatUnpackable accepts the first and refuses the second, and
// AttributeNeedsUnpacking asserts on the second.
enum class Unpacking { kNeeded, kNone, kUnknown };

// The table's answer for a format: the unpack code when it needs one, no unpacking for 32-bit
// channels, or no row at all; and whether the attribute reads normalised or pure-integer values
// (the code 0 unless one is needed).
Unpacking LookUpUnpacking(VkFormat eFormat, uint32_t* pui32Code, uint32_t* pui32Normalised,
                          uint32_t* pui32PureInteger) {
    // A format without an info record gets flags of 0, so it reads as neither normalised,
    // pure-integer nor signed.
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    const uint32_t ui32Flags = psInfo ? psInfo->ui32Flags : 0;
    *pui32Code = 0;
    *pui32Normalised = (ui32Flags & FORMAT_FLAG_NORMALISED) ? 1 : 0;
    *pui32PureInteger = (ui32Flags & FORMAT_FLAG_PURE_INTEGER) ? 1 : 0;
    const uint32_t f = static_cast<uint32_t>(eFormat);
    // The runs don't overlap, so the order of the rows has no effect on the answer.
    for (const UnpackRow& r : kUnpackRows) {
        if (f < r.ui32First || f > r.ui32Last) continue;
        // Tested ahead of the sign flag, so a half-float format gets its own code whatever its
        // flags say. R16G16_SFLOAT gives 4, while R16G16_SNORM, in the same row, falls through to
        // the signed code 2.
        if (f == r.ui32FloatFormat) {
            *pui32Code = kUnpackFloat16;
        } else {
            *pui32Code = (ui32Flags & FORMAT_FLAG_SIGNED) ? r.ui32Signed : r.ui32Unsigned;
        }
        return Unpacking::kNeeded;
    }
    // 32-bit channels already fill a register apiece, so the fetched words can be used as they
    // are.
    if (f >= VK_FORMAT_R32_UINT && f <= VK_FORMAT_R32G32B32A32_SFLOAT) return Unpacking::kNone;
    // The packed float format stands outside the runs, and both outputs are forced to 0 here
    // regardless of what its info flags gave above.
    if (eFormat == VK_FORMAT_B10G11R11_UFLOAT_PACK32) {
        *pui32Code = kUnpackUnsignedFloat111110;
        *pui32Normalised = 0;
        *pui32PureInteger = 0;
        return Unpacking::kNeeded;
    }
    return Unpacking::kUnknown;
}

// The input record of the vertex program at an attribute's location, or NULL.
const VARIDEX_IO_VARIABLE* InputAtLocation(const VARIDEX_PROGRAM* psProgram, uint32_t ui32Location) {
    // The location comes from the application's pipeline description, so it is checked against the
    // table size before it is used as an index. Both callers skip the attribute on NULL, which is
    // the normal case for one the shader doesn't read.
    return ui32Location < VARIDEX_IO_TABLE_ENTRIES ? psProgram->apsInputByLocation[ui32Location] : nullptr;
}

// Binding numbers may be sparse, so they are searched for and not used as an index. NULL means
// that no description carries the number, and the attribute is then not fetched.
const VkVertexInputBindingDescription* FindBinding(const VkPipelineVertexInputStateCreateInfo* psInput,
                                                   uint32_t ui32Binding) {
    for (uint32_t i = 0; i < psInput->vertexBindingDescriptionCount; ++i) {
        if (psInput->pVertexBindingDescriptions[i].binding == ui32Binding) return &psInput->pVertexBindingDescriptions[i];
    }
    return nullptr;
}

// An unpack or padding step never covers more than the four components of one attribute.
constexpr uint32_t kOpsPerAttribute = 4;

// Appends the unpack and padding steps of one attribute whose input starts at scalar register s
// and has m components.
void AppendAttributeOps(const VARIDEX_PROGRAM* psProgram, VkFormat eFormat, uint32_t s, uint32_t m,
                        VERTEX_UNPACK_OP* psOps, uint32_t* pui32Count) {
    // Source channel by destination channel when red and blue trade places: 0 reads 2, 2 reads 0,
    // and 1 and 3 stay put.
    static constexpr uint32_t kSwappedSource[4] = {2, 1, 0, 3};
    static constexpr uint32_t kFloatPadding[4] = {0, 0, 0, 1};  // a missing w is 1.0
    static constexpr uint32_t kIntegerPadding[4] = {0, 0, 0, 2};  // ... or the integer 1
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    // An unknown format counts as having 0 channels: no unpack step is made, and padding starts at
    // the first component.
    const uint32_t n = psInfo ? psInfo->ui32ChannelCount : 0;
    const bool bSwap = psInfo && (psInfo->ui32Flags & FORMAT_FLAG_SWAP_RED_BLUE);
    uint32_t ui32Code = 0, ui32Normalised = 0, ui32PureInteger = 0;
    if (AttributeNeedsUnpacking(eFormat, &ui32Code, &ui32Normalised, &ui32PureInteger)) {
        // Runs from the last channel down, so register s, where the fetched data begins, is
        // written last. With s = 4 and three channels, the destinations are 6, 5, 4; with the
        // swap, their sources are 4, 5, 6. The decrement inside the test makes the unsigned loop
        // end properly at 0 and skip n = 0.
        for (uint32_t c = n; c-- > 0;) {
            psOps[(*pui32Count)++] = VertexUnpackOp(static_cast<uint16_t>(s + c),
                                                    static_cast<uint8_t>(s + (bSwap ? kSwappedSource[c] : c)),
                                                    static_cast<uint8_t>(ui32Code), static_cast<uint8_t>(ui32Normalised),
                                                    static_cast<uint8_t>(ui32PureInteger));
        }
    }
    const uint32_t* pui32Padding = (psInfo && (psInfo->ui32Flags & FORMAT_FLAG_PURE_INTEGER)) ? kIntegerPadding
                                                                                             : kFloatPadding;
    // Fills the components that the shader declares but the format lacks, including for 32-bit
    // formats that had no unpack steps. R8G8_UNORM read as a vec4 has n = 2 and m = 4, so s + 2
    // gets selector 0 and s + 3 gets selector 1. Together with the n unpack steps this makes four
    // at most for formats of up to four channels, which is what the caller's array is sized for.
    for (uint32_t c = n; c < m && c < kOpsPerAttribute; ++c) {
        // Pads just those registers for which the program has an input record; the bound check
        // must come first, as it guards the table index.
        if (s + c < VARIDEX_IO_TABLE_ENTRIES && psProgram->apsInputByRegister[s + c]) {
            psOps[(*pui32Count)++] = VertexPaddingOp(static_cast<uint16_t>(s + c), pui32Padding[c]);
        }
    }
}

// Bytes an attribute fetches: what the input reads of the format, at most one element.
uint32_t AttributeBytes(const FORMAT_INFO& sInfo, uint32_t ui32InputSize) {
    const uint32_t ui32ElementBytes = sInfo.ui32BitsPerPixel / 8;
    // Multiplies before dividing to lose as little as possible to integer rounding. For R32G32B32
    // read as a vec2: 2 * 96 / 8 / 3 = 8 bytes out of an element of 12. For R8G8 read as a vec4
    // the result is 4, which the next line cuts to the element's 2, so the fetch doesn't run into
    // the data that follows. The channel count must not be 0; the caller rules that out.
    const uint32_t ui32ReadBytes = ui32InputSize * sInfo.ui32BitsPerPixel / 8 / sInfo.ui32ChannelCount;
    return ui32ReadBytes < ui32ElementBytes ? ui32ReadBytes : ui32ElementBytes;
}

// Sizes the scratch map and is also passed to the generator as its entry capacity, so the two
// can't drift apart.
constexpr uint32_t kConstMapScratchEntries = 128;
// Extra flags of the three variants: none, the draw's first instance, the hardware base instance.
constexpr uint32_t kVariantFlags[SHADER_STATE_VERTEX_ATTRIB_VARIANTS] = {
    0, PDS_VERTEX_ATTRIB_FLAG_BASE_INSTANCE, PDS_VERTEX_ATTRIB_FLAG_HW_BASE_INSTANCE};

// Extra bits of a coefficient control word by the iterated output's varying kind.
constexpr uint32_t kPerspectiveBits = 0x3010000;
// Applied to flat varyings of triangle fans only; in other topologies a flat varying adds no bits.
constexpr uint32_t kFlatFanBits = 0x1000000;
constexpr uint32_t kPointSpriteControl = 0x3800000;
constexpr uint32_t kVertexWControl = 0x3000000;
constexpr uint32_t kF16Bit = 0x20000;
// The first hardware output registers hold the position; varyings start after them.
constexpr uint32_t kFirstVaryingRegister = 3;

// The control word of an iteration of vertex output register r; false when r holds no varying.
bool VaryingControl(const HW_SHADER& sVertex, uint32_t r, uint32_t eTopology, bool bF16, uint32_t* pui32Control) {
    // Registers 0 to 2 would make the subtraction below wrap around. On false the control word is
    // left unwritten, so the caller has to drop the iteration.
    if (r < kFirstVaryingRegister) {
        VESK_ASSERT_TEXT("r >= 3", "Output register %u is not a varying", r);
        return false;
    }
    const uint32_t ui32Kind = sVertex.aui32VaryingWords[r] & PIPELINE_VARYING_KIND_MASK;
    uint32_t ui32Extra = 0;
    if (ui32Kind == PIPELINE_VARYING_KIND_PERSPECTIVE) {
        ui32Extra = kPerspectiveBits;
    } else if (ui32Kind == PIPELINE_VARYING_KIND_FLAT && eTopology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN) {
        ui32Extra = kFlatFanBits;
    }
    // Varyings are numbered from 0 after the position. For r = 5, v is 2: the full-precision word
    // is 2 << 9 | 4 = 0x404, and a perspective varying makes it 0x3010404. With 16-bit varyings
    // the low field is r - 2 = 3 instead of v * 2, and the F16 bit is added: 0x3030403 for the
    // same perspective varying.
    const uint32_t v = r - kFirstVaryingRegister;
    *pui32Control = bF16 ? (v << 9) | (r - 2) | ui32Extra | kF16Bit : (v << 9) | (v * 2) | ui32Extra;
    return true;
}

}  // namespace

// The public form of the table lookup. The three outputs are written even when the result is
// false, and a caller who needs to tell a 32-bit format from an unknown one has to ask
// VertexAttribFormatUnpackable.
bool AttributeNeedsUnpacking(VkFormat eAttribFormat, uint32_t* pui32Code, uint32_t* pui32Normalised,
                             uint32_t* pui32PureInteger) {
    VESK_ASSERT(VKFormatIsVertexAttrib(eAttribFormat), "Unsupported vertex attribute format (%d)", eAttribFormat);
    switch (LookUpUnpacking(eAttribFormat, pui32Code, pui32Normalised, pui32PureInteger)) {
    case Unpacking::kNeeded:
        return true;
    case Unpacking::kNone:
        return false;
    case Unpacking::kUnknown:
        break;
    }
    VESK_ASSERT_FAIL("Unknown/invalid vertex attribute format");
    return false;
}

// A format without a row would be fetched as raw bits, so it is never offered either.
bool VertexAttribFormatUnpackable(VkFormat eFormat) {
    uint32_t ui32Code = 0, ui32Normalised = 0, ui32PureInteger = 0;
    const Unpacking eUnpacking = LookUpUnpacking(eFormat, &ui32Code, &ui32Normalised, &ui32PureInteger);
    // Formats that need no unpacking are accepted at once and unknown ones refused; only a format
    // with an unpack code goes on to the check of what the unpack code generator supports.
    if (eUnpacking != Unpacking::kNeeded) return eUnpacking == Unpacking::kNone;
    return VertexUnpackFormatSupported(ui32Code, ui32PureInteger) != 0;
}

// On success the returned list runs through the unpack steps and straight on into the program's
// own instructions. The program's head pointer is not changed, so a walk has to start from the
// returned list to meet the unpack steps. On failure the output stays NULL and nothing is linked.
VkResult PipelineCreateVertexUnpackCode(PIPELINE_CONTEXT* psContext, VARIDEX_INST** ppsUnpackList) {
    *ppsUnpackList = nullptr;
    const VkPipelineVertexInputStateCreateInfo* psInput = psContext->psVertexInputState;
    VARIDEX_PROGRAM* psProgram = psContext->apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX];
    const uint32_t ui32Attributes = psInput ? psInput->vertexAttributeDescriptionCount : 0;
    VERTEX_UNPACK_OP* psOps = nullptr;
    // Room for the worst case of four steps per attribute; with no attributes there is nothing to
    // allocate, and psOps stays NULL with a count of 0.
    if (ui32Attributes) {
        psOps = static_cast<VERTEX_UNPACK_OP*>(ScopedAlloc(&psContext->psCompilerContext->sAllocator,
                                                           ui32Attributes * kOpsPerAttribute * sizeof(VERTEX_UNPACK_OP)));
        if (!psOps) return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    uint32_t ui32Count = 0;
    for (uint32_t i = 0; i < ui32Attributes; ++i) {
        const VkVertexInputAttributeDescription& sAttrib = psInput->pVertexAttributeDescriptions[i];
        const VARIDEX_IO_VARIABLE* psInputVar = InputAtLocation(psProgram, sAttrib.location);
        // The shader has no input at this location, so no register exists to unpack into.
        if (!psInputVar) continue;
        AppendAttributeOps(psProgram, sAttrib.format, psInputVar->uRegister, psInputVar->uSize, psOps, &ui32Count);
    }
    const VERTEX_UNPACK_DESC sDesc{0, 0, psContext->hVaridexContext, ui32Count, psOps, 0, 0, nullptr};
    static const uint32_t kNoOptions[5] = {};  // read only by a compile of the code on its own
    VARIDEX_INST* psList = nullptr;
    if (!CreateVertexUnpackPaddingCode(&sDesc, nullptr, &psList, kNoOptions)) {
        VESK_ERROR("Failed to create vertex unpack code");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // An empty list counts as a failure even when there were no steps to generate, because the
    // walk below dereferences the head and the link needs a last instruction.
    if (!psList) {
        VESK_ASSERT_TEXT("psVUPShaderVaridexInput", "No unpack code");
        VESK_ERROR("Failed to create vertex unpack code");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    VARIDEX_INST* psLast = psList;
    while (psLast->psNext) psLast = psLast->psNext;
    // Forward link only: the program's instructions keep no pointer into the unpack block, which
    // the caller frees after the compile.
    psLast->psNext = psProgram->sInstructions.psInstructions;
    *ppsUnpackList = psList;
    return VK_SUCCESS;
}

// Builds one fetch description list and generates a program from it for each variant in
// kVariantFlags. Expects the vertex stage's temp count to be in psState already. If a variant
// fails, those stored before it remain in psState.
VkResult PipelineGeneratePDSVertexAttribProgram(PIPELINE_CONTEXT* psContext, SHADER_STATE* psState) {
    SCOPED_ALLOCATOR* psScoped = &psContext->psCompilerContext->sAllocator;
    const VkPipelineVertexInputStateCreateInfo* psInput = psContext->psVertexInputState;
    const VARIDEX_PROGRAM* psProgram = psContext->apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX];
    const uint32_t ui32Attributes = psInput ? psInput->vertexAttributeDescriptionCount : 0;
    auto* psMap = static_cast<VESK_PDS_CONST_MAP_ENTRY*>(
        ScopedCalloc(psScoped, kConstMapScratchEntries * sizeof(VESK_PDS_CONST_MAP_ENTRY)));
    // The extra element keeps the request above zero bytes when the pipeline has no attributes.
    auto* psDMAs = static_cast<PDS_VERTEX_ATTRIB*>(ScopedCalloc(psScoped, (ui32Attributes + 1) * sizeof(PDS_VERTEX_ATTRIB)));
    if (!psMap || !psDMAs) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Counts apart from i, since skipped attributes must leave no gaps in the array handed to the
    // generator.
    uint32_t ui32DMAs = 0;
    for (uint32_t i = 0; i < ui32Attributes; ++i) {
        const VkVertexInputAttributeDescription& sAttrib = psInput->pVertexAttributeDescriptions[i];
        const VARIDEX_IO_VARIABLE* psVariable = InputAtLocation(psProgram, sAttrib.location);
        const VkVertexInputBindingDescription* psBinding = FindBinding(psInput, sAttrib.binding);
        if (!psVariable || !psBinding) continue;
        VESK_ASSERT(psVariable->eInterfaceType == 0, "Attribute %d is not an input", sAttrib.location);
        VESK_INFO("location %d, start %d, count %d", sAttrib.location, psVariable->uRegister, psVariable->uSize);
        const FORMAT_INFO* psInfo = FindFormatInfo(sAttrib.format);
        if (!psInfo || psInfo->ui32ChannelCount == 0) {
            // Nothing says how many bytes to fetch: the attribute is not fetched.
            VESK_ASSERT_FAIL("Unknown/invalid vertex attribute format");
            continue;
        }
        // The fetch carries 16 bits of stride and of offset: larger ones (beyond the limits the
        // device reports) would fetch from wrong addresses.
        if (psBinding->stride > VESK_MAX_VERTEX_INPUT_BINDING_STRIDE) {
            VESK_ERROR("Vertex binding %u stride %u exceeds %u", psBinding->binding, psBinding->stride,
                       VESK_MAX_VERTEX_INPUT_BINDING_STRIDE);
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        if (sAttrib.offset > VESK_MAX_VERTEX_INPUT_ATTRIBUTE_OFFSET) {
            VESK_ERROR("Vertex attribute %u offset %u exceeds %u", sAttrib.location, sAttrib.offset,
                       VESK_MAX_VERTEX_INPUT_ATTRIBUTE_OFFSET);
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        // The fetch is counted in 32-bit words, so the bytes are rounded up below: three 16-bit
        // channels are 6 bytes and give (6 + 3) / 4 = 2 words.
        const uint32_t ui32Bytes = AttributeBytes(*psInfo, psVariable->uSize);
        // The destination is the input's uRegister, the same value that
        // PipelineCreateVertexUnpackCode uses as s; the unpack steps depend on finding the raw
        // data there. The casts of offset and stride keep their values because of the limits
        // checked above.
        psDMAs[ui32DMAs++] = PDS_VERTEX_ATTRIB{static_cast<uint16_t>(sAttrib.offset),
                                               static_cast<uint16_t>(psBinding->stride),
                                               static_cast<uint8_t>(psBinding->inputRate == VK_VERTEX_INPUT_RATE_INSTANCE),
                                               static_cast<uint8_t>((ui32Bytes + 3) / 4),
                                               static_cast<uint8_t>(psVariable->uRegister),
                                               static_cast<uint8_t>(sAttrib.binding)};
    }
    PDS_VERTEX_ATTRIB_PROGRAM sDesc{};
    // Stage 0 is the vertex stage here. The address argument is 0, unlike in the pixel program,
    // where the code's device address goes in.
    PDSEncodeVSCTask(sDesc.aui32TaskWords, 0, psState->asStage[0].ui32TempCount, 0, 0);
    sDesc.psAttribs = psDMAs;
    sDesc.ui32AttribCount = ui32DMAs;
    // The two indices don't come from a vertex buffer, so they are requested by flag and register,
    // and only if the shader reads them.
    if (psProgram->sVertexId.bPresent) {
        sDesc.ui32Flags |= PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX;
        sDesc.ui16VertexIndexRegister = static_cast<uint16_t>(psProgram->sVertexId.uRegister);
    }
    if (psProgram->sInstanceId.bPresent) {
        sDesc.ui32Flags |= PDS_VERTEX_ATTRIB_FLAG_INSTANCE_INDEX;
        sDesc.ui16InstanceIndexRegister = static_cast<uint16_t>(psProgram->sInstanceId.uRegister);
    }
    const uint32_t ui32CodeCapacity = PDSVertexAttribMaxCodeWords(ui32DMAs);
    auto* pui32Code = static_cast<uint32_t*>(ScopedCalloc(psScoped, ui32CodeCapacity * 4));
    if (!pui32Code) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Kept aside so that each variant starts from the shared flags; adding to sDesc.ui32Flags
    // directly would carry the base-instance flag of variant 1 into variant 2.
    const uint32_t ui32BaseFlags = sDesc.ui32Flags;
    ALLOCATION_CONTEXT sContext = psContext->psDevice->sAllocationContext;
    for (uint32_t v = 0; v < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++v) {
        sDesc.ui32Flags = ui32BaseFlags | kVariantFlags[v];
        // Reset on each pass, because the generator reports sizes through the same structure that
        // tells it the capacities.
        PDS_PROGRAM_INFO sInfo{};
        sInfo.psEntries = psMap;
        sInfo.ui32CodeCapacity = ui32CodeCapacity;
        sInfo.ui32EntryCapacity = kConstMapScratchEntries;
        const PDS_STATUS eStatus = PDSGenerateVertexAttribProgram(&sDesc, pui32Code, &sInfo);
        if (eStatus != PDS_STATUS_OK) {
            VESK_ERROR("%s returned error [%x]!", "PDSGenerateVertexAttribProgram", static_cast<uint32_t>(eStatus));
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        // Has to happen inside the loop: the next pass writes its code and map entries over the
        // same scratch buffers.
        const VkResult eResult = KeepPDSProgram(psContext->psDevice, &sContext, "VESK_PDS_CONST_MAP_ENTRY (vertex attribs)",
                                                pui32Code, sInfo.ui32CodeWords, sInfo.ui32DataWords, sInfo.ui32TempCount,
                                                psMap, sInfo.ui32EntryCount, &psState->asVertexAttribProgram[v],
                                                &psState->asVertexAttribProgramInfo[v]);
        if (eResult != VK_SUCCESS) return eResult;
    }
    return VK_SUCCESS;
}

// Turns the fragment shader's iterations into control words and destinations, then generates and
// uploads the program. Needs both hardware shaders, which are dereferenced unchecked, and the
// pipeline's topology to be set beforehand.
VkResult PipelineGeneratePDSCoefficientProgram(PIPELINE_CONTEXT* psContext, SHADER_STATE* psState) {
    const VARIDEX_PROGRAM* psVertexProgram = psContext->apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX];
    const VARIDEX_PROGRAM* psFragmentProgram = psContext->apsProgram[PIPELINE_CONTEXT_SLOT_FRAGMENT];
    const HW_SHADER& sVertex = *psContext->apsHWShader[PIPELINE_CONTEXT_SLOT_VERTEX];
    const HW_SHADER& sFragment = *psContext->apsHWShader[PIPELINE_CONTEXT_SLOT_FRAGMENT];
    const bool bF16 = VeskAppHints().ui32ForceF16Varyings != 0;
    const uint32_t eTopology = psContext->psPipeline->eTopology;
    PDS_COEFFICIENT_PROGRAM sProgram;
    PDSInitCoefficientProgram(&sProgram);
    // Clamped so that the loop can't index past the end of asIterations.
    const uint32_t ui32Iterations =
        sFragment.ui32IterationCount < VARIDEX_MAX_ITERATIONS ? sFragment.ui32IterationCount : VARIDEX_MAX_ITERATIONS;
    for (uint32_t i = 0; i < ui32Iterations; ++i) {
        const VARIDEX_ITERATION& sIteration = sFragment.asIterations[i];
        const uint32_t d = sIteration.ui32Destination;
        uint32_t ui32Control = 0;
        // Point sprite coordinates and the vertex W have fixed control words, as they come from no
        // user varying; the other kinds need the lookup below.
        if (sIteration.ui32Kind == VARIDEX_ITERATION_KIND_POINT_SPRITE) {
            VESK_INFO("ITERATION: pointsprite -> cf[%u]\n", d * 4);
            ui32Control = kPointSpriteControl;
        } else if (sIteration.ui32Kind == VARIDEX_ITERATION_KIND_VERTEX_W) {
            VESK_INFO("ITERATION: vtx.w -> cf[%u]\n", d * 4);
            ui32Control = kVertexWControl;
        } else {
            // Links the stages in steps: fragment input register to input record, its location to
            // the vertex output there, then scalar output register to hardware register. If the
            // input is component 1 and the output at its location starts at register 8, the scalar
            // is 9, and aui8OutputRegister[9] names the hardware register. An iteration that fails
            // at some step is dropped and takes no iterator slot.
            const uint32_t ui32Source = sIteration.ui32Source;
            const VARIDEX_IO_VARIABLE* F =
                ui32Source < VARIDEX_IO_TABLE_ENTRIES ? psFragmentProgram->apsInputByRegister[ui32Source] : nullptr;
            const VARIDEX_IO_VARIABLE* V = F && F->uLocation < VARIDEX_IO_TABLE_ENTRIES
                                               ? psVertexProgram->apsOutputByLocation[F->uLocation]
                                               : nullptr;
            if (!V) continue;
            const uint32_t ui32Scalar = V->uRegister + F->uComponent;
            if (ui32Scalar >= VARIDEX_OUTPUT_REGISTERS) continue;
            const uint32_t r = sVertex.aui8OutputRegister[ui32Scalar];
            if (!VaryingControl(sVertex, r, eTopology, bF16, &ui32Control)) continue;
            VESK_INFO("ITERATION: vtx[%u] -> cf[%u], +%u\n", r - kFirstVaryingRegister, d * 4,
                      sIteration.ui32ComponentCount);
        }
        const uint32_t n = sIteration.ui32ComponentCount;
        // The component count is stored less one from bit 18 up: three components add 2 << 18 =
        // 0x80000, turning 0x3010404 into 0x3090404. The count must be at least 1, since 0 would
        // wrap and set the upper bits. The index is ui32IteratorCount, not i, so dropped
        // iterations leave no holes.
        sProgram.aui32Iterators[sProgram.ui32IteratorCount] = ui32Control | (n - 1) << 18;
        sProgram.aui32Registers[sProgram.ui32IteratorCount] = d;
        ++sProgram.ui32IteratorCount;
    }
    // First of two passes: with no buffer it only fills in the sizes, which the allocation needs
    // before the second pass can write the words.
    PDSGenerateCoefficientProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
    psState->sCoefficientProgramInfo = STATE_PDS_PROGRAM_INFO{0, sProgram.ui32CodeSize, sProgram.ui32DataSize, 0, nullptr};
    // With nothing to iterate there is nothing to upload. The memory is cleared so that the state
    // holds no stale handle, while the sizes stored above remain valid.
    if (sProgram.ui32IteratorCount == 0) {
        psState->sCoefficientProgram = MEMORY{};
        return VK_SUCCESS;
    }
    // Sizes are in 32-bit words, hence the factor of 4 in the allocation. Data and code share one
    // block, data first.
    const uint32_t ui32Words = sProgram.ui32DataSize + sProgram.ui32CodeSize;
    auto* pui32Words = static_cast<uint32_t*>(ScopedCalloc(&psContext->psCompilerContext->sAllocator, ui32Words * 4));
    if (!pui32Words) return VK_ERROR_OUT_OF_HOST_MEMORY;
    PDSGenerateCoefficientProgram(&sProgram, pui32Words, PDS_GENERATE_DATA_THEN_CODE);
    return UploadPDSWords(psContext->psDevice, pui32Words, ui32Words, &psState->sCoefficientProgram);
}

// Embeds the device address and temp count of the fragment code, so that code must be uploaded
// before this call and stay at its address for as long as the program is used.
VkResult PipelineGeneratePDSPixelProgram(PIPELINE_CONTEXT* psContext, PIPELINE_STAGE_STATE* psFragment) {
    // Maps the shader's rate to the task's field: 0 and 1 both give 0, 2 gives 1, and 3 gives 2.
    static constexpr uint32_t kSampleRate[4] = {0, 0, 1, 2};
    const HW_SHADER& sShader = *psContext->apsHWShader[PIPELINE_CONTEXT_SLOT_FRAGMENT];
    uint32_t ui32Rate = sShader.ui32SampleRate;
    // Falls back to rate 0 where the assertion doesn't stop execution, so the table is not read
    // out of range.
    if (ui32Rate > 3) {
        VESK_ASSERT_TEXT("ui32SampleRate <= 3", "Unknown sample rate %u", ui32Rate);
        ui32Rate = 0;
    }
    PDS_PIXEL_SHADER_PROGRAM sProgram{};
    PDSEncodeVSCTask(sProgram.aui32TaskWords, MemoryDevAddr(&psFragment->sCode), psFragment->ui32TempCount,
                     kSampleRate[ui32Rate], (sShader.ui32ResultFlags & HW_SHADER_RESULT_PER_SAMPLE_TASK) ? 1 : 0);
    // Same two passes as for the coefficient program: sizes first, then the words into a buffer of
    // that size. There is no early return here, as a fragment stage needs its program even without
    // varyings.
    PDSGeneratePixelShaderProgram(&sProgram, nullptr, 0, 0, PDS_GENERATE_SIZES);
    psFragment->sPrimaryPDSProgramInfo = STATE_PDS_PROGRAM_INFO{0, sProgram.ui32CodeSize, sProgram.ui32DataSize, 0, nullptr};
    const uint32_t ui32Words = sProgram.ui32DataSize + sProgram.ui32CodeSize;
    auto* pui32Words = static_cast<uint32_t*>(ScopedCalloc(&psContext->psCompilerContext->sAllocator, ui32Words * 4));
    if (!pui32Words) return VK_ERROR_OUT_OF_HOST_MEMORY;
    PDSGeneratePixelShaderProgram(&sProgram, pui32Words, 0, 0, PDS_GENERATE_DATA_THEN_CODE);
    return UploadPDSWords(psContext->psDevice, pui32Words, ui32Words, &psFragment->sPrimaryPDSProgram);
}
