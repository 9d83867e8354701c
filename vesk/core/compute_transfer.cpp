// Compute-shader transfers: an image-to-buffer copy done by a small compute kernel. Each copy
// builds a VDX program that fetches one source texel per work-item and stores it into the
// destination read as a linear image, compiles it with the shader back end, builds its kernel and
// uniform PDS programs and its constant block, and records the dispatch as a compute-shader-
// transfer sub-command of its own, closed at once. The compiler context is the device's cached
// one; everything built for one copy comes from its scoped allocator, rewound afterwards.
#include "core/transfer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/compiler_context.h"
#include "core/compute.h"
#include "core/device.h"
#include "hwcommon/pixfmt.h"
#include "pds/doz_pds.h"
#include "pds/pds_programs.h"

#define VESK_SOURCE_PATH "vesk/core/transfer"

namespace {

// Size of the block that carries texture words, sampler words, image sizes and back-end constants.
// The same number bounds the register check, the pool write and the uniform program's DMA, so the
// three stay in step through this one name.
constexpr uint32_t kConstantWords = 32;
constexpr uint32_t kPoolFlags = POOL_FLAG_DEFERRABLE;
constexpr uint32_t kCodeTailBytes = 32;  // the code is followed by 32 bytes the hardware may prefetch

// The first texture word of the source and of the destination, by the source's texel size.
struct TextureWords {
    // Each value is wider than 32 bits. The low half becomes the first word of its image in the
    // constant block, and the bits from 32 up, at most the value 2 in the table, go into bits 0-1
    // of the next word, below the width field.
    uint64_t ui64Source;
    uint64_t ui64Dest;
    // Set when one source texel is written as three single-channel texels. The program then stores
    // three times and the destination image is three times as wide.
    bool bThreeChannel;
};

// Looks the words up by the source's bytes per texel, after one format pair that size alone cannot
// decide. A size without a row trips the assertion and falls back to the 16-byte row, index 7.
TextureWords ChooseTextureWords(uint32_t srcFormat, uint32_t dstFormat) {
    // Must come before the size lookup: the source texel has 4 bytes and would otherwise pick the
    // 4-byte row, whose destination is 4 bytes wide too. The destination word here equals that of
    // the 1-byte row, as only the stencil byte is stored.
    if (srcFormat == VLT_PIXFMT_D24_UNORM_S8_UINT && dstFormat == VLT_PIXFMT_S8_UINT) {
        return {0xB8000A61ull, 0xA64ull, false};
    }
    static const struct {
        uint32_t ui32Bytes;
        TextureWords sWords;
    } kBySize[] = {
        {1, {0x00000A61ull, 0x00000A64ull, false}},
        {2, {0x48000A61ull, 0x48000A64ull, false}},
        {3, {0x1D0000A61ull, 0x1D0000A64ull, false}},
        {4, {0xC0000A61ull, 0xC0000A64ull, false}},
        {6, {0x100000A61ull, 0x48000A64ull, true}},
        {8, {0x118000A61ull, 0x118000A64ull, false}},
        {12, {0x208000A61ull, 0xC0000A64ull, true}},
        {16, {0x1F0000A61ull, 0x1F0000A64ull, false}},
    };
    // For 6 and 12 bytes the destination word is the one of the 2-byte and 4-byte rows. A 6-byte
    // texel is thus stored as three 2-byte texels, a 12-byte one as three 4-byte texels.
    const uint32_t bytes = GetPixelFormatBytesPerPixel(static_cast<VLT_PIXFMT>(srcFormat));
    for (const auto& row : kBySize) {
        if (row.ui32Bytes == bytes) return row.sWords;
    }
    VESK_ASSERT_FAIL("Unhandled format");
    return kBySize[7].sWords;
}

// Clears the whole record first, so that fields not set here are zero, including the mask or
// swizzle that Dest and Src fill in afterwards. For an immediate the number is the value itself:
// Reg(3, VDXREG_TYPE_IMMEDIATE, 4) is the 3 in x = 3x.
VDX_REGISTER Reg(uint32_t num, uint32_t type, uint32_t format = 0) {
    VDX_REGISTER r;
    std::memset(&r, 0, sizeof(r));
    r.uNum = num;
    r.eType = type;
    r.eFormat = format;
    return r;
}
VDX_REGISTER Dest(uint32_t num, uint32_t format, uint8_t mask) {
    VDX_REGISTER r = Reg(num, VDXREG_TYPE_TEMP, format);
    r.u.ui8WriteMask = mask;
    return r;
}
VDX_REGISTER Src(uint32_t num, uint32_t type, uint32_t format, uint16_t swizzle) {
    VDX_REGISTER r = Reg(num, type, format);
    r.u.ui16Swizzle = swizzle;
    return r;
}

// A swizzle has three bits per component, x lowest. 0x688 is 011 010 001 000 in binary, so x, y,
// z, w read channels 0, 1, 2, 3. 0x249 is 001 four times, channel 1 everywhere, and 0x492 is 010
// four times, channel 2 everywhere.
constexpr uint16_t kXYZW = 0x688;
constexpr uint16_t kXXXX = 0x000;
constexpr uint16_t kYYYY = 0x249;
constexpr uint16_t kZZZZ = 0x492;
constexpr uint8_t kMaskXYZW = 0xF;
constexpr uint8_t kMaskX = 0x1;
constexpr uint32_t kOpAdd = 0, kOpMul = 4, kOpTexelFetch = 85, kOpTexelStore = 112;

// The ten instruction records, linked in program order (the three-channel ones only in that mode).
VARIDEX_INST* BuildProgram(COMPILER_CONTEXT* ctx, VARIDEX_INST* insts, bool threeChannel) {
    // All ten records are initialised and filled in both modes. Which of them belong to the
    // program is decided only by the linking at the end.
    for (uint32_t i = 0; i < 10; ++i) LMCVaridexInitInst(ctx->hVaridexContext, &insts[i]);
    VARIDEX_INST& label = insts[0];
    label.eOpCode = VDXOP_LABEL;
    label.asSrc[0] = Reg(VSC_MAIN_LABEL_NUM, VDXREG_TYPE_LABEL);
    VARIDEX_INST& fetch = insts[1];
    fetch.eOpCode = kOpTexelFetch;
    // Temporary 10 keeps the fetched texel for all stores, and temporary 9 holds the destination
    // coordinate. Texture 0 is the source and texture 1 the destination.
    fetch.sDest = Dest(10, 5, kMaskXYZW);
    fetch.asSrc[0] = Src(0, VDXREG_TYPE_WORK_ITEM_COORD, 4, kXYZW);
    fetch.asSrc[1] = Src(0, VDXREG_TYPE_SMP, 0, kXYZW);
    fetch.asSrc[2] = Src(0, VDXREG_TYPE_TEXTURE, 0, kXYZW);
    fetch.asSrc[3] = Reg(0, VDXREG_TYPE_IMMEDIATE);
    fetch.asSrc[4] = Reg(0, VDXREG_TYPE_IMMEDIATE, 5);
    fetch.asSrc[5] = Reg(0, VDXREG_TYPE_IMMEDIATE, 5);
    // Copies the whole coordinate, so that y is in place before the three-channel mode rewrites x
    // alone. Without it the later writes, masked to x, would leave the other components of
    // temporary 9 undefined.
    VARIDEX_INST& move = insts[2];
    move.eOpCode = VDXOP_MOV;
    move.sDest = Dest(9, 4, kMaskXYZW);
    move.asSrc[0] = Src(0, VDXREG_TYPE_WORK_ITEM_COORD, 4, kXYZW);
    // A texel at x = 2 lands at 6, 7 and 8 in the widened destination: 3 * 2 for the first store,
    // then one step before each of the next two.
    VARIDEX_INST& triple = insts[3];  // x = 3x
    triple.eOpCode = kOpMul;
    triple.sDest = Dest(9, 4, kMaskX);
    triple.asSrc[0] = Src(0, VDXREG_TYPE_WORK_ITEM_COORD, 4, kXYZW);
    triple.asSrc[1] = Reg(3, VDXREG_TYPE_IMMEDIATE, 4);
    auto store = [&](VARIDEX_INST& s, uint16_t data) {
        s.eOpCode = kOpTexelStore;
        s.asSrc[0] = Src(9, VDXREG_TYPE_TEMP, 4, kXYZW);
        s.asSrc[1] = Src(10, VDXREG_TYPE_TEMP, 5, data);
        s.asSrc[2] = Src(0, VDXREG_TYPE_SMP, 0, kXYZW);
        s.asSrc[3] = Src(1, VDXREG_TYPE_TEXTURE, 0, kXYZW);
        s.asSrc[4] = Src(0, VDXREG_TYPE_IMMEDIATE, 0, kXYZW);
    };
    auto step = [&](VARIDEX_INST& s) {  // x = x + 1
        s.eOpCode = kOpAdd;
        s.sDest = Dest(9, 4, kMaskX);
        s.asSrc[0] = Src(9, VDXREG_TYPE_TEMP, 4, kXYZW);
        s.asSrc[1] = Reg(1, VDXREG_TYPE_IMMEDIATE, 4);
    };
    // In three-channel mode each store puts one channel in every component, since its destination
    // texel holds a single channel. Otherwise this one store writes the texel whole.
    store(insts[4], threeChannel ? kXXXX : kXYZW);
    step(insts[5]);
    store(insts[6], kYYYY);
    step(insts[7]);
    store(insts[8], kZZZZ);
    insts[9].eOpCode = VDXOP_RET;
    // Indices into insts in execution order. The normal program is label, fetch, move, store,
    // return; the records 3 and 5 to 8 stay out of the chain and are never reached from the first
    // one.
    const uint32_t normal[] = {0, 1, 2, 4, 9};
    const uint32_t three[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint32_t* order = threeChannel ? three : normal;
    const uint32_t n = threeChannel ? 10 : 5;
    for (uint32_t i = 0; i < n; ++i) {
        // The ends of the chain get null links, and the returned label is the head handed to the
        // compiler.
        insts[order[i]].psPrev = i ? &insts[order[i - 1]] : nullptr;
        insts[order[i]].psNext = i + 1 < n ? &insts[order[i + 1]] : nullptr;
    }
    return &insts[0];
}

// Everything one copy takes from the compiler context, released on every exit.
struct TransferBuild {
    COMPILER_CONTEXT* psContext = nullptr;
    HW_SHADER* psShader = nullptr;
    bool bCompiled = false;
    // The order matters. The shader record lives in the scoped allocator and its cleanup needs the
    // context, so the cleanup comes first, then the rewind, and the release last, because the
    // context must not be touched once it is given back. Nothing is done when no context was
    // acquired.
    ~TransferBuild() {
        // Only a successful compile sets bCompiled, so a failed or skipped one leaves the back end
        // nothing to clean up here.
        if (bCompiled) LMCCleanupVaridexHw(psContext->hVaridexContext, psShader);
        if (psContext) {
            ResetScopedAllocator(&psContext->sAllocator);
            ReleaseCompilerContext(psContext);
        }
    }
};

// Copies words into a pool row and returns their device address through addr. The precise error is
// dropped; the callers report each failure as -2.
bool PoolWrite(COMMAND_BUFFER* cb, POOL_ROW row, const uint32_t* words, uint32_t count, uint64_t* addr) {
    return VeskBufferWriteDwords(&cb->sPoolUsage, row, kPoolFlags, words, count, addr) == VK_SUCCESS;
}

// The program parameters of the kernel: the words the back end reads, the sampler and image
// parameter tables.
VARIDEX_PROGRAM_PARAMS* BuildParams(SCOPED_ALLOCATOR* a) {
    auto* samplers = static_cast<VARIDEX_SAMPLER_PARAMS*>(ScopedCalloc(a, 2 * sizeof(VARIDEX_SAMPLER_PARAMS)));
    auto* images = static_cast<VARIDEX_IMAGE_PARAMS*>(ScopedCalloc(a, 2 * sizeof(VARIDEX_IMAGE_PARAMS)));
    auto* params = static_cast<VARIDEX_PROGRAM_PARAMS*>(ScopedCalloc(a, sizeof(VARIDEX_PROGRAM_PARAMS)));
    // Lists the parameters point at (words 13 and 478).
    static const uint32_t kTriple[3] = {0, 3, 0};
    // The lists are static because the parameters keep only pointers to them; their lifetime does
    // not depend on the scoped allocator.
    static const uint32_t kMapping12[12] = {0, 0x12, 0x15, 0x14, 0xC, 0xD, 0xE, 4, 0x16, 0x19, 0x18, 0xF};
    static const uint32_t kMapping2[2] = {8, 0xFFFFFFFFu};
    static const COMPUTE_TRANSFER_MAPPING kMapping[3] = {{2, kMapping12}, {1, kMapping2}, {0, nullptr}};
    if (!samplers || !images || !params) return nullptr;
    LMCVaridexInitSamplerParameters(&samplers[0]);
    samplers[0].aui32Words[1] = samplers[0].aui32Words[2] = 1;
    samplers[0].aui32Words[6] = samplers[0].aui32Words[7] = samplers[0].aui32Words[8] = 0;
    // Both entries of each table are the same. The two image entries go with the program's two
    // textures, the source at 0 and the destination at 1.
    samplers[1] = samplers[0];
    LMCVaridexInitImageParameters(&images[0]);
    images[0].aui32Words[0] = 1;
    images[0].aui32Words[1] = 0;
    images[1] = images[0];
    const struct {
        uint32_t ui32Index, ui32Value;
    } kWords[] = {{0, 4}, {3, 3}, {9, 0x40}, {12, 1}, {17, 3}, {18, 0xF8}, {31, 0xFFFFFFFFu}, {32, 0xFFFFFFFFu},
                  {33, 0xFFFFFFFFu}, {34, 0xFFFFFFFFu}, {183, 0}, {222, 2}, {224, 2}};
    for (const auto& w : kWords) *VaridexParamWord(params, w.ui32Index) = w.ui32Value;
    params->psSamplerParams = samplers;
    params->psImageParams = images;
    // Words 13 and 478 hold pointers: the record's named pointer fields there.
    params->sTargetArrayB.pvData = const_cast<uint32_t*>(kTriple);
    params->pvConstMapping = const_cast<COMPUTE_TRANSFER_MAPPING*>(kMapping);
    return params;
}

}  // namespace

// The steps depend on each other: the constant block is started from the surfaces, the compile
// adds its own constants, and only then is the block written to the pool. The shader code needs
// its address before the kernel's PDS program can name it, and the block needs its address before
// the uniform program's data can. The dispatches come last, when every address is known.
VkResult AddComputeTransferOp(COMMAND_BUFFER* psCommandBuffer, const TQ_COMMAND* psTransfer, uint64_t ui64SrcDevAddr,
                              uint64_t ui64DstDevAddr) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    DEVICE* device = cb->sObject.psDevice;
    TransferBuild build;
    // Acquired before the sub-command is started, so that a missing context leaves the command
    // buffer as it was. From here on the destructor of build gives the context back on each
    // return.
    build.psContext = AcquireCompilerContext(device);
    if (!build.psContext) return static_cast<VkResult>(-1);
    VkResult result = StartSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE_TRANSFER);
    if (result != VK_SUCCESS) return result;
    SCOPED_ALLOCATOR* a = &build.psContext->sAllocator;
    const TQ_SURFACE& src = psTransfer->asSources[0];
    const TQ_SURFACE& dst = psTransfer->sDest;

    // Texture words and the constant block. The destination is read as a linear image as wide as
    // the buffer's rows, so that a row length beyond the copied width is kept.
    const TextureWords tw = ChooseTextureWords(src.ui32PixelFormat, dst.ui32PixelFormat);
    const uint32_t rowTexels = std::max(dst.ui32Width, dst.ui32Stride);
    // A three-channel row of 100 texels becomes 300 single-channel texels, matching the tripled x
    // of the program.
    const uint32_t wPrime = tw.bThreeChannel ? 3 * rowTexels : rowTexels;
    uint32_t constants[kConstantWords] = {};
    constants[0] = static_cast<uint32_t>(tw.ui64Source);
    // Height - 1 starts at bit 16, width - 1 at bit 2, and the texture word's upper bits fill bits
    // 0-1. A 64 by 32 source with no upper bits gives 31 << 16 | 63 << 2 = 0x001F00FC. The width
    // field has 14 bits, so widths up to 16384 stay clear of the height.
    constants[1] = ((src.ui32Height - 1) << 16) | ((src.ui32Width - 1) << 2) | static_cast<uint32_t>(tw.ui64Source >> 32);
    // The address is split at bit 18: bits 2-17 go to the upper half of this word, the rest to the
    // next. For 0x8000040010 this word is 0x00040001 and the next 0x200001 | 0x01000000 =
    // 0x01200001. Bits 0-1 of the address are lost, so it has to be a multiple of 4.
    constants[2] = (static_cast<uint32_t>(ui64SrcDevAddr << 14) & 0xFFFF0000u) | 1u;
    constants[3] = static_cast<uint32_t>(ui64SrcDevAddr >> 18) | 0x01000000u;
    constants[4] = static_cast<uint32_t>(tw.ui64Dest);
    constants[5] = ((dst.ui32Height - 1) << 16) | ((wPrime - 1) << 2) | static_cast<uint32_t>(tw.ui64Dest >> 32);
    // Same split of the address as for the source, but the low half carries the row length - 1 in
    // destination texels. This is what makes the image linear with the buffer's own row length.
    constants[6] = static_cast<uint32_t>((ui64DstDevAddr & ~3ull) << 14) | (wPrime - 1);
    constants[7] = static_cast<uint32_t>(ui64DstDevAddr >> 18) | 0x11000000u;
    const uint32_t samplerWords[4] = {0xDF800FFFu, 0x02022401u, 0, 0};
    std::memcpy(&constants[8], samplerWords, sizeof(samplerWords));
    // Width, height and depth of the source, then of the destination, in words 12 to 17. The words
    // from 18 on are still zero and are left for constants the back end places.
    const uint32_t sizes[6] = {src.ui32Width, src.ui32Height, 1, wPrime, dst.ui32Height, 1};
    std::memcpy(&constants[12], sizes, sizeof(sizes));

    // The kernel, compiled.
    auto* insts = static_cast<VARIDEX_INST*>(ScopedCalloc(a, 10 * sizeof(VARIDEX_INST)));
    VARIDEX_PROGRAM_PARAMS* params = BuildParams(a);
    build.psShader = static_cast<HW_SHADER*>(ScopedCalloc(a, sizeof(HW_SHADER)));
    if (!insts || !params || !build.psShader) return VK_ERROR_OUT_OF_HOST_MEMORY;
    VARIDEX_INST* first = BuildProgram(build.psContext, insts, tw.bThreeChannel);
    // The program brings no static constants of its own. Those the back end needs come back in the
    // shader's constant buffers and are merged into the block below.
    const VARIDEX_STATIC_CONSTS none{0, nullptr, nullptr};
    if (LMCVaridexCompileToHw(build.psContext->hVaridexContext, first, &none, params, build.psShader) != 0) {
        VESK_ERROR("Failed to compiler transfer shader");
        return static_cast<VkResult>(-2);
    }
    build.bCompiled = true;
    HW_SHADER& hw = *build.psShader;
    const VkResult poolFailure = static_cast<VkResult>(-2);

    // Its code, followed by the tail the hardware may read (zeros here, not bytes read past the
    // back end's buffer). Code longer than a drop of the shader-code row gets memory of its own.
    const uint32_t codeDwords = (hw.ui32CodeSizeInBytes + kCodeTailBytes + 3) >> 2;
    uint32_t* code = nullptr;
    uint64_t codeAddr = 0;
    LMCSRV_DEVMEM_ALLOC* mapped = nullptr;
    if (codeDwords <= cb->sPoolUsage.psPool->asRows[POOL_ROW_SHADER_CODE].ui32DropSize) {
        if (VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_SHADER_CODE, kPoolFlags, codeDwords, &code,
                                       &codeAddr) != VK_SUCCESS) {
            return poolFailure;
        }
    } else {
        LMCSRV_DEVMEM_ALLOC* memory = nullptr;
        void* cpu = nullptr;
        if (VeskCommandBufferSubAlloc(cb, device->hVSCHeap, codeDwords * 4, 64, &memory) != VK_SUCCESS ||
            LMCSRVAcquireCPUMappingMIW(memory, &cpu) != LMCSRV_OK) {
            return poolFailure;
        }
        code = static_cast<uint32_t*>(cpu);
        codeAddr = memory->sDevVAddr;
        // Remembers that this memory is mapped, so that both paths share the copy below and only
        // this one releases a mapping afterwards.
        mapped = memory;
    }
    // Clearing everything first is what zeroes the tail; the copy then covers just the code's own
    // bytes.
    std::memset(code, 0, codeDwords * 4);
    std::memcpy(code, hw.pui8Code, hw.ui32CodeSizeInBytes);
    if (mapped) LMCSRVReleaseCPUMappingMIW(mapped);

    // The kernel's PDS program: one task of the kernel per work-group.
    PDS_COMPUTE_SHADER_PROGRAM kernel;
    PDSInitComputeShaderProgram(&kernel);
    kernel.bEndKick = 1;
    kernel.i32ZeroPairRegister = -1;
    kernel.aui32Flags[1] = 1;
    for (uint32_t s = PDS_COMPUTE_SLOT_A; s <= PDS_COMPUTE_SLOT_C; ++s) kernel.ai32RegisterSlots[s] = -1;
    // Slots D, E and F get registers 0, 1 and 2. Both loops count on the slot constants being
    // consecutive.
    for (uint32_t s = PDS_COMPUTE_SLOT_D; s <= PDS_COMPUTE_SLOT_F; ++s) {
        kernel.ai32RegisterSlots[s] = static_cast<int32_t>(s - PDS_COMPUTE_SLOT_D);
    }
    PDSEncodeVSCTask(kernel.aui32TaskWords, codeAddr, hw.ui32TempRegisterCount, 0, 0);
    // The first pass has no output buffer and only fills in the sizes. The same description is
    // then generated twice more, into the code space and into the data space, so it must not
    // change between the passes. The code size is in bytes, hence the division by 4, while the
    // data size is already in dwords.
    PDSGenerateComputeShaderProgram(&kernel, nullptr, PDS_GENERATE_SIZES);
    uint32_t* words = nullptr;
    uint64_t kernelCode = 0, kernelData = 0;
    if (VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_PDS, kPoolFlags, kernel.ui32CodeSizeBytes / 4, &words,
                                   &kernelCode) != VK_SUCCESS) {
        return poolFailure;
    }
    PDSGenerateComputeShaderProgram(&kernel, words, PDS_GENERATE_CODE_SEGMENT);
    if (VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_PDS, kPoolFlags, kernel.ui32DataSize, &words,
                                   &kernelData) != VK_SUCCESS) {
        return poolFailure;
    }
    PDSGenerateComputeShaderProgram(&kernel, words, PDS_GENERATE_DATA_SEGMENT);

    // Constants the back end placed: only its static constants, within the block.
    for (uint32_t i = 0; i < VARIDEX_CONST_BUFFER_SLOTS; ++i) {
        // Only the static constants are loaded into the block below, so registers wanted by
        // another slot would have nothing to fill them.
        if (i != VDX_CONSTBUFFERID_STATIC_CONSTS && hw.psConstBuffers[i].ui32CountInRegisters != 0) {
            VESK_ASSERT_TEXT("psHWShader->psShaderConstants->asConstsBuff[i].uConstCountInReg == 0",
                             "What constant to load?");
        }
    }
    const VARIDEX_CONST_BUFFER& statics = hw.psConstBuffers[VDX_CONSTBUFFERID_STATIC_CONSTS];
    for (uint32_t i = 0; i < statics.ui32CountInRegisters; ++i) {
        const VARIDEX_CONST_ENTRY& e = statics.psEntries[i];
        // The low 16 bits of the entry's register word index the constant block directly, as the
        // block is loaded as one run of registers. A value for register 18 goes to the word right
        // after the image sizes.
        const uint32_t reg = e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu;
        if (reg >= kConstantWords) {
            VESK_ERROR("Unexpectedly large constant buffer required for CDM transfer");
            // An entry beyond the block is logged and left out, and the copy is still recorded.
            continue;
        }
        constants[reg] = e.aui32Words[VARIDEX_CONST_ENTRY_VALUE];
    }
    uint64_t constantsAddr = 0;
    // Has to follow the merge above, since the pool gets a copy of the array as it is now.
    if (!PoolWrite(cb, POOL_ROW_STATE, constants, kConstantWords, &constantsAddr)) return poolFailure;

    // The uniform program: one DMA of the constant block into the shader's registers.
    PDS_UNIFORM_PROGRAM uniform;
    std::memset(&uniform, 0, sizeof(uniform));
    uniform.uBufferCount = 1;
    // The array member starts at word 574 of the shader record, so the index 589 - 574 picks word
    // 589. The other subtractions of this form, 15 - 11 and 6 - 5, work the same way.
    uniform.asBuffers[0] = VESK_PDS_BUFFER{VESK_PDS_BUFFER_SPECIAL_1, kConstantWords, hw.aui32Words574[589 - 574], 0, 0};
    uint32_t uniformCode[PDSUniformMaxCodeWords(1)] = {};
    VESK_PDS_CONST_MAP_ENTRY entries[PDSUniformMaxEntries(1)] = {};
    PDS_PROGRAM_INFO info{0, 0, 0, 0, entries, PDSUniformMaxCodeWords(1), PDSUniformMaxEntries(1)};
    // The generator writes no more code than the array holds; the bound, stated here, also keeps
    // the pool's fixed-size word moves to the array's size.
    if (PDSGenerateUniformProgram(&uniform, uniformCode, &info) != PDS_STATUS_OK ||
        info.ui32CodeWords > std::size(uniformCode)) {
        VESK_ERROR("Failed to generate the transfer's uniform program");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    uint64_t uniformCodeAddr = 0, uniformDataAddr = 0;
    if (!PoolWrite(cb, POOL_ROW_PDS, uniformCode, info.ui32CodeWords, &uniformCodeAddr)) return poolFailure;
    if (VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_PDS, kPoolFlags, info.ui32DataWords, &words,
                                   &uniformDataAddr) != VK_SUCCESS) {
        return poolFailure;
    }
    PDS_DATA_SEGMENT data{words, info.ui32DataWords};
    // Words that no map entry names are thus zero and not whatever the pool memory held.
    std::memset(words, 0, info.ui32DataWords * 4);
    for (uint32_t i = 0; i < info.ui32EntryCount; ++i) {
        const VESK_PDS_CONST_MAP_ENTRY& e = entries[i];
        bool ok = false;
        if (e.eType == VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
            ok = data.Put32(e.ui32Index, e.ui32Payload0);
        } else if (e.eType == VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER && e.ui32Payload0 == 1) {
            ok = data.Put64(e.ui32Index, constantsAddr);
        }
        if (!ok) VESK_ASSERT_FAIL("Corrupt data section map");
    }

    CDM_KERNEL_DESC desc{};
    desc.ui64UniformCodeAddress = uniformCodeAddr;
    desc.ui64UniformDataAddress = uniformDataAddr;
    desc.ui32UniformDataDwords = info.ui32DataWords;
    desc.ui64KernelCodeAddress = kernelCode;
    desc.ui64KernelDataAddress = kernelData;
    desc.ui32KernelDataDwords = kernel.ui32DataSize;
    desc.ui32ThirdSize = kernel.ui32ThirdSize;
    desc.ui64ShaderCodeAddress = codeAddr;
    desc.ui64ConstantsAddress = constantsAddr;
    desc.ui32SharedRegisterDwords = hw.ui32SharedRegisterCount;
    desc.ui32FirstSize = hw.aui32Words11[15 - 11];
    desc.ui32SecondSize = hw.aui32Words5[6 - 5];
    // With one work-item per group, the group counts of the dispatch are simply the texel counts
    // of the copy.
    desc.aui32LocalSize[0] = desc.aui32LocalSize[1] = desc.aui32LocalSize[2] = 1;

    // The kernel uses the work-item coordinate unchanged for both the fetch and the store, so
    // source and destination rectangles have to start at 0, 0.
    if (src.i32X0 != 0) VESK_ASSERT_TEXT("psTransfer->asSources[0].sRectangle.x0==0", "Non-zero offset currently unsupported");
    if (src.i32Y0 != 0) VESK_ASSERT_TEXT("psTransfer->asSources[0].sRectangle.y0==0", "Non-zero offset currently unsupported");
    if (dst.i32X0 != 0) VESK_ASSERT_TEXT("psTransfer->sDest.sRectangle.x0==0", "Non-zero offset currently unsupported");
    if (dst.i32Y0 != 0) VESK_ASSERT_TEXT("psTransfer->sDest.sRectangle.y0==0", "Non-zero offset currently unsupported");
    // With the rectangles starting at 0, x1 and y1 are the extents, and the smaller one keeps the
    // copy inside both surfaces. Both must be at least 1, because the dispatch takes counts minus
    // one: 64 by 32 texels are passed as 63 and 31.
    const uint32_t w = static_cast<uint32_t>(std::min(src.i32X1, dst.i32X1));
    const uint32_t h = static_cast<uint32_t>(std::min(src.i32Y1, dst.i32Y1));
    // The uniform job goes first because it loads the registers the kernel reads. The test is for
    // negative values only, as 0 is a valid result for a uniform program without shared registers.
    // The first failure skips the remaining jobs.
    if (WriteCDMDispatch(cb, &desc, nullptr, nullptr, 0, 0, 0, CDM_KERNEL_EXPLICIT_UNIFORM) < 0 ||
        WriteCDMDispatch(cb, &desc, nullptr, nullptr, w - 1, h - 1, 0, CDM_KERNEL_EXPLICIT) < 0 ||
        WriteCDMDispatch(cb, &desc, nullptr, nullptr, 0, 0, 0, CDM_KERNEL_DEVICE_PROGRAM_A) < 0) {
        return poolFailure;
    }
    return EndSubCommand(cb);
}
