// Load-op (background) objects: compilation and upload of an object's shader and PDS programs,
// the state words of first objects, per-kick patching (constants, texture state, the texture
// program's data segment) and release. Patching writes only through the pool's word writer.
#include "core/background.h"

#include <cstdlib>
#include <cstring>

#include "core/command.h"
#include "core/compiler_context.h"
#include "core/device.h"
#include "core/format.h"
#include "core/framebuffer_state.h"
#include "core/image.h"
#include "core/memory.h"
#include "hwcommon/pixfmt.h"
#include "hwcommon/tagstate.h"
#include "pds/pds_framework.h"
#include "pds/pds_programs.h"

// Builds the objects that load or clear colour slots at the start of a pass, and supplies them
// with fresh data on each kick. ProcessLoadOpShader must run first, because its program offsets
// and sizes feed SetupLoadOpObjectStateWords and PatchObject. PatchObject then puts a block of
// shader constants into the command pool, and a texture program data segment that points at this
// block. First objects receive the resulting address in their own state words, while other objects
// have a state update emitted into the control stream. For pass background objects, constants and
// data segments are kept between kicks in BACKGROUND_CONSTANTS, so an unchanged kick only copies
// words. ReleaseLoadOpObject undoes ProcessLoadOpShader.
#define VESK_SOURCE_PATH "vesk/core/background"

namespace {

// Sizes the packed clear-colour array and also bounds every read and write of it in
// BuildConstantBlock.
constexpr uint32_t kClearColourDwords = 32;
// This and the next value are compared with word 3 of the entries in constant buffer 29 to choose
// which address the register receives.
constexpr uint32_t kVaridexConstFormatPhasAddress = 7;
constexpr uint32_t kVaridexConstFormatTempBase = 8;

// Copies a program into the PDS heap and returns its position relative to the heap base, which is
// the form the state words take. The 16 passed here matches the four low bits that those words
// mask off. On failure *pui64Offset is left untouched.
VkResult UploadProgram(DEVICE* psDevice, const uint32_t* pui32Words, uint32_t ui32Dwords, LMCSRV_DEVMEM_ALLOC** ppsMem,
                       uint64_t* pui64Offset) {
    const VkResult eResult = SubAllocDeviceMemAndUpload(psDevice->hPDSHeap, ui32Dwords * 4, 16, pui32Words, ppsMem,
                                                        VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;
    *pui64Offset = (*ppsMem)->sDevVAddr - psDevice->ui64PDSHeapBase;
    return VK_SUCCESS;
}

// Frees from the inside out: the Varidex cleanup still needs the whole shader, and the two
// parameter arrays are reachable only through params. A null shader is ignored, and a null context
// passes a null Varidex handle to the cleanup.
void FreeShader(COMPILER_CONTEXT* psContext, HW_SHADER* psShader) {
    if (!psShader) return;
    LMCCleanupVaridexHw(psContext ? psContext->hVaridexContext : nullptr, psShader);
    if (VARIDEX_PROGRAM_PARAMS* params = psShader->psProgramParams) {
        free(params->psSamplerParams);
        free(params->psImageParams);
        free(params);
    }
    free(psShader);
}

}  // namespace

// Each result is stored in the object as soon as its step succeeds, and a failure returns without
// undoing earlier steps. bOwnsMemory is therefore set before the first allocation, so that
// ReleaseLoadOpObject also frees a partly built object. Compile and shader upload failures are
// both returned as VK_ERROR_OUT_OF_DEVICE_MEMORY, whatever the upload itself reported.
int32_t ProcessLoadOpShader(DEVICE* psDevice, const SPECIAL_OBJECT_DESC* psDesc, LOAD_OP_OBJECT* psObject,
                            const char* pszName) {
    psObject->bOwnsMemory = 1;
    VeskDebugHook(nullptr, "%s HWBGOBJ - START", pszName);
    HW_SHADER* psShader = nullptr;
    if (!CreateSpecialObjectPixelShader(psDesc, &psShader, psDevice->sCompileOptions.aui32Options)) {
        VESK_ERROR("Failed to compile HWBGOBJ shader");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    psObject->psHWShader = psShader;
    VeskDebugHook(nullptr, "%s HWBGOBJ - END", pszName);

    // The upload is 32 bytes longer than the code: the tail comes from a zeroed copy, never from
    // past the end of the back end's buffer.
    const uint32_t uploadBytes = psShader->ui32CodeSizeInBytes + 32;
    auto* padded = static_cast<uint8_t*>(calloc(1, uploadBytes));
    if (!padded) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    if (psShader->pui8Code) std::memcpy(padded, psShader->pui8Code, psShader->ui32CodeSizeInBytes);
    const VkResult eUpload = SubAllocDeviceMemAndUpload(psDevice->hVSCHeap, uploadBytes, 64, padded,
                                                        &psObject->psShaderCodeMem, VESK_SOURCE_PATH, __LINE__);
    free(padded);
    if (eUpload != VK_SUCCESS) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    psObject->ui64ShaderCodeAddr = psObject->psShaderCodeMem->sDevVAddr;
    if (psShader->uConstCalcProgInstructionBytes) {
        VESK_ASSERT_TEXT("!psHWShader->uConstCalcProgInstructionBytes",
                         "Constant calc extraction not supported for LoadOpShader");
    }

    PDS_PIXEL_SHADER_PROGRAM pixel;
    std::memset(&pixel, 0, sizeof(pixel));
    // The task words embed the shader's device address, so this has to follow the code upload. A
    // nonzero per-sample mask turns the last two arguments from 0, 0 into 2, 1.
    PDSEncodeVSCTask(pixel.aui32TaskWords, psObject->ui64ShaderCodeAddr, psShader->ui32TempRegisterCount,
                     psDesc->ui32PerSampleMask ? 2 : 0, psDesc->ui32PerSampleMask ? 1 : 0);
    // The first call has no buffer and only fills in the sizes. Their sum is checked against the
    // 64-dword stack buffer before the second call writes data and code into it.
    PDSGeneratePixelShaderProgram(&pixel, nullptr, 0, 0, PDS_GENERATE_SIZES);
    uint32_t pixelWords[64] = {};
    const uint32_t pixelDwords = pixel.ui32DataSize + pixel.ui32CodeSize;
    if (pixelDwords > 64) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    PDSGeneratePixelShaderProgram(&pixel, pixelWords, 0, 0, PDS_GENERATE_DATA_THEN_CODE);
    VkResult eResult = UploadProgram(psDevice, pixelWords, pixelDwords, &psObject->psPixelProgMem,
                                     &psObject->ui64PixelProgOffset);
    if (eResult != VK_SUCCESS) return eResult;

    PDS_PIXEL_TEXTURE_PROGRAM texture;
    PDSInitPixelTextureProgram(&texture);
    // PatchObject also generates its data segment with exactly one entry in the second part, so
    // the sizes recorded here describe the segment written at each kick. Changing the count in one
    // place requires changing it in the other.
    texture.sSecondPart.ui32Count = 1;
    PDSGeneratePixelTextureProgramData(&texture, nullptr, PDS_GENERATE_SIZES, 1);
    const uint32_t dataSize = texture.ui32DataSize;
    PDSGeneratePixelTextureProgramCode(&texture, nullptr, PDS_GENERATE_SIZES);
    psObject->ui32TexProgDataSize = dataSize;
    psObject->ui32TexProgCodeSize = texture.ui32CodeSize;
    // The generator's third size output is what the state words count as the program's temporaries.
    psObject->ui32TexProgTemps = texture.bSizesValid;
    uint32_t codeWords[64] = {};
    if (texture.ui32CodeSize > 64) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // Only the code segment is uploaded once and for all. The data segment holds the address of
    // the constant block, which is known only when a kick is patched.
    PDSGeneratePixelTextureProgramCode(&texture, codeWords, PDS_GENERATE_CODE_SEGMENT);
    return UploadProgram(psDevice, codeWords, texture.ui32CodeSize, &psObject->psTexProgMem,
                         &psObject->ui64TexProgOffset);
}

// Fills the words of a first object that stay the same from kick to kick. Words 2 and 3 and the
// upper bits of word 7 are left to PatchObject. Other objects return early, since PatchObject
// builds their words anew each time. The program offsets and sizes must already be set.
void SetupLoadOpObjectStateWords(LOAD_OP_OBJECT* psObject, bool bFirst) {
    psObject->bFirst = bFirst ? 1 : 0;
    if (!bFirst) return;
    uint32_t* w = psObject->aui32StateWords;
    w[0] = static_cast<uint32_t>(psObject->ui64PixelProgOffset) & ~0xFu;
    // The four low bits freed by the mask carry bits 32 and up of the pixel program's offset,
    // which fit as long as that offset stays below 2^36.
    w[1] = (static_cast<uint32_t>(psObject->ui64TexProgOffset) & ~0xFu) |
           static_cast<uint32_t>(psObject->ui64PixelProgOffset >> 32);
    w[4] = 0;
    w[5] = 0;
    // Temporaries are counted in groups of four and the data size is rounded up to a multiple of
    // four. With 5 temporaries and 6 data dwords this is 2 | (8 << 14) = 0x20002. Size bits that
    // would be shifted past bit 31 continue in word 7.
    w[6] = ((psObject->ui32TexProgTemps + 3) >> 2) | (((psObject->ui32TexProgDataSize + 3) & ~3u) << 14);
    w[7] = (psObject->ui32TexProgDataSize + 3) >> 18;
}

// Takes an untyped pointer, which must point to a LOAD_OP_OBJECT and not to the HW_SHADER inside
// it.
void FreeLoadOpShader(COMPILER_CONTEXT* psContext, void* psShader) {
    ReleaseLoadOpObject(psContext, static_cast<LOAD_OP_OBJECT*>(psShader));
}

// Releases what the object refers to but not the object itself. Device memory is freed only when
// the object owns it, and the pointers are cleared so that no stale one remains for a later call.
void ReleaseLoadOpObject(COMPILER_CONTEXT* psContext, LOAD_OP_OBJECT* psObject) {
    FreeShader(psContext, psObject->psHWShader);
    psObject->psHWShader = nullptr;
    if (psObject->bOwnsMemory) {
        FreeDeviceMem(psObject->psShaderCodeMem);
        FreeDeviceMem(psObject->psPixelProgMem);
        FreeDeviceMem(psObject->psTexProgMem);
        psObject->psShaderCodeMem = psObject->psPixelProgMem = psObject->psTexProgMem = nullptr;
    }
}

// Writes all eight dwords, so the caller need not clear the block. Words 0 to 3 describe the image
// and words 4 to 7 the sampler, the split that constant buffers 17 and 16 rely on in
// BuildConstantBlock. Width and height must be at least 1, because the fields store the value
// minus one.
void SetupTextureStateWords(const IMAGE_VIEW* psView, uint32_t aui32Block[8]) {
    const IMAGE* image = psView->psImage;
    aui32Block[4] = 0;
    aui32Block[5] = 0x22400u;
    aui32Block[6] = 0;
    aui32Block[7] = 0;
    TAG_STATE_DESC desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.ePixFmt = image->eVLTPixFmt;
    TAG_STATE_WORDS words;
    std::memset(&words, 0, sizeof(words));
    if (!GetTAGState(&desc, &words)) {
        VESK_ASSERT_FAIL("Failed to get TAG state for pixel format %d", static_cast<int>(image->eVLTPixFmt));
    }
    // This copy overwrites words 0 to 3, so it must come before the layout, size and address bits
    // are ORed in below.
    std::memcpy(aui32Block, words.asPlane[0].aui32Word, 4 * sizeof(uint32_t));
    const uint32_t width = psView->sSubresource.ui32Width;
    const uint32_t height = psView->sSubresource.ui32Height;
    // Two 14-bit fields, each holding the dimension minus one. For 1920 x 1080 this gives (1079 <<
    // 16) | (1919 << 2) = 0x04371DFC.
    const uint32_t size = (((height - 1) << 16) & 0x3FFF0000u) | (((width - 1) << 2) & 0xFFFCu);
    switch (static_cast<uint32_t>(image->eMemLayout)) {
    case 0: {
        aui32Block[0] |= 4;
        aui32Block[1] |= size;
        const uint32_t bpp = GetPixelFormatBitsPerPixel(image->eVLTPixFmt);
        // Converts the row pitch from bytes to pixels: 7680 bytes at 32 bits per pixel is 1920,
        // stored as 1919. The test on bpp avoids a division by zero for a format without a known
        // size.
        const uint32_t stride = bpp ? psView->sSubresource.ui32RowPitch * 8 / bpp : 0;
        aui32Block[2] |= stride - 1;
        if (stride) {
            aui32Block[3] |= 0x10000000u;
        } else {
            aui32Block[3] = 0xFFFFFFFFu;
        }
        break;
    }
    case 1:
        aui32Block[0] |= 1;
        aui32Block[1] |= size;
        aui32Block[2] |= 1;
        break;
    case 2:
        aui32Block[0] |= 2;
        aui32Block[1] |= size;
        // The depth minus one goes into bits 4 to 14, so a depth of 8 adds 0x70, and the final 1
        // makes it 0x71.
        aui32Block[2] |= (((psView->sSubresource.ui32Depth - 1) << 4) & 0x7FF0u) | 1;
        break;
    case 4:
        aui32Block[0] |= 5;
        aui32Block[1] |= size;
        aui32Block[2] |= 1;
        break;
    default:
        VESK_ASSERT_FAIL("Unsupported memory layout %d", static_cast<int>(image->eMemLayout));
        break;
    }
    const uint64_t a = psView->ui64SubresourceAddr;
    const uint32_t lo = static_cast<uint32_t>(a), hi = static_cast<uint32_t>(a >> 32);
    // The address is split over two words: bits 2 to 17 land in the top half of word 2, and bits
    // 18 and up start at bit 0 of word 3. For 0x80001000, word 2 gains 0x04000000 and word 3 gains
    // 0x2000. BuildConstantBlock reverses this split for image constants of kind 2, so both places
    // must agree.
    aui32Block[2] |= (lo & ~3u) << 14;
    aui32Block[3] |= (hi << 14) | (lo >> 18);
}

namespace {

// The clear value slot k of an object reads at this kick, NULL when it reads none. With the render
// pass's serial and the framebuffer's views, the clear values are what the object's constant block
// is built from.
const VkClearValue* SlotClearValue(const HW_PASS* psHWPass, const LOAD_OP_OBJECT* psObject,
                                   const RENDER_PASS_INFO& info, uint32_t k) {
    // Textured objects use no clear values, and a slot present in both masks counts as loaded, the
    // same precedence that BuildConstantBlock applies.
    if (psObject->bTextured || k >= psHWPass->ui32ColourSlotCount || (psObject->ui32LoadMask & (1u << k)) ||
        !(psObject->ui32ClearMask & (1u << k))) {
        return nullptr;
    }
    const uint32_t a = psHWPass->aui32ColourSlots[k];
    return a < info.ui32ClearValueCount ? &info.asClearValues[a] : nullptr;
}

// Compared entry by entry, without building the key first: a kick that matches writes nothing here.
bool SameClearValues(const BACKGROUND_CONSTANTS& sKept, const HW_PASS* psHWPass, const LOAD_OP_OBJECT* psObject,
                     const RENDER_PASS_INFO& info) {
    // All zeros stands for a slot without a clear value. PatchObject stores the same zeros when it
    // keeps a block, so slots without a value compare equal.
    static const VkClearValue kNone{};
    for (uint32_t k = 0; k < VLT_MAX_COLOUR_SLOTS; ++k) {
        const VkClearValue* value = SlotClearValue(psHWPass, psObject, info, k);
        if (std::memcmp(&sKept.asClear[k], value ? value : &kNone, sizeof(VkClearValue)) != 0) return false;
    }
    return true;
}

// The object's constant block for this kick, in the pool's state row (after its scratch memory
// when the shader has some): its register range and where it is. *pbKeepable is cleared when the
// block read something a kept copy cannot stand for.
VkResult BuildConstantBlock(const HW_PASS* psHWPass, const LOAD_OP_OBJECT* psObject, const RENDER_PASS_INFO& info,
                            POOL_USAGE* psPool, const VkClearValue* psClear, uint32_t* pui32MinReg,
                            uint32_t* pui32MaxReg, uint32_t** ppui32Block, uint64_t* pui64BlockAddr,
                            bool* pbKeepable, const DEVICE* device) {
    const HW_SHADER* shader = psObject->psHWShader;
    const RENDER_PASS* rp = info.psRenderPass;
    // A secondary that continues a pass may have been begun without a framebuffer: it has no
    // views, which only loaded slots read.
    const FRAMEBUFFER* fb = info.psFramebuffer;

    // 2. Texture state blocks of loaded slots, clear colours of cleared slots.
    uint32_t blocks[VLT_MAX_COLOUR_SLOTS][8] = {};
    uint32_t clearDwords[kClearColourDwords] = {};
    uint32_t nextBlock = 0, clearPos = 0;
    for (uint32_t k = 0; k < psHWPass->ui32ColourSlotCount && k < VLT_MAX_COLOUR_SLOTS; ++k) {
        const uint32_t a = psHWPass->aui32ColourSlots[k];
        const IMAGE_VIEW* view =
            fb && a < fb->ui32AttachmentCount ? VeskFromHandle<IMAGE_VIEW>(fb->aui64Attachments[a]) : nullptr;
        // The index into blocks depends on the object: a textured one uses the slot number itself,
        // while a load mask fills blocks consecutively. With slots 1 and 3 loaded, their states
        // are blocks 0 and 1.
        if (psObject->bTextured) {
            if (view) SetupTextureStateWords(view, blocks[k]);
        } else if (psObject->ui32LoadMask & (1u << k)) {
            // Blocks are numbered in slot order, whether or not a view fills this one.
            const uint32_t b = nextBlock++;
            if (view) SetupTextureStateWords(view, blocks[b]);
        } else if (psObject->ui32ClearMask & (1u << k)) {
            // The colour needs the attachment's format alone, which the render pass has.
            if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) continue;
            const FORMAT_INFO* fi = FindFormatInfo(rp->asAttachments[a].format);
            if (!fi) continue;
            // A clear value passed by the caller replaces the render pass's own for every cleared
            // slot. Without either, the slot is cleared to zeros.
            const VkClearValue value =
                psClear ? *psClear : (a < info.ui32ClearValueCount ? info.asClearValues[a] : VkClearValue{});
            uint32_t packed[4] = {0, 0, 0, 0};
            const VkFormat format = static_cast<VkFormat>(fi->eFormat);
            // Float and normalised formats are converted from the float members of the clear
            // value; the remaining formats take its integer bits.
            if (FormatIsFloat(format) || FormatIsNormalised(format)) {
                ConvertFloatToAccum(fi, value.color.float32, packed);
            } else {
                ConvertRawToAccum(fi, value.color.uint32, packed);
            }
            // Colours are packed back to back, not at a fixed stride per slot. If slot 0 needs 4
            // bytes and slot 1 needs 8, they occupy dword 0 and dwords 1 to 2, and constant buffer
            // 0 indexes this packed array.
            const uint32_t dwords = (fi->ui32AccumBytes + 3) >> 2;
            // Eight slots of at most four dwords fit the 32 clear-colour dwords.
            for (uint32_t w = 0; w < dwords && w < 4 && clearPos + w < kClearColourDwords; ++w) {
                clearDwords[clearPos + w] = packed[w];
            }
            clearPos += dwords;
        }
    }
    // 3. Scratch memory.
    uint64_t scratch = 0;
    // Reserved before the constants are written, because the scratch address can itself be a
    // constant. The size is rounded up to whole dwords, so 10 bytes take 3.
    if (shader->ui32ScratchSizeInBytes) {
        uint32_t* cpu = nullptr;
        const VkResult eResult = VeskBufferGetSpaceInDwords(psPool, POOL_ROW_STATE, 0,
                                                            (shader->ui32ScratchSizeInBytes + 3) / 4, &cpu, &scratch);
        if (eResult != VK_SUCCESS) return eResult;
    }
    // 4. Constant range.
    uint32_t& minReg = *pui32MinReg;
    uint32_t& maxReg = *pui32MaxReg;
    // Starting with the largest minimum and a zero maximum leaves the range inverted when no
    // buffer has register constants, which the check after the loop detects.
    minReg = 0xFFFFFFFFu;
    maxReg = 0;
    const VARIDEX_CONST_BUFFER* table = shader->psConstBuffers;
    for (uint32_t s = 0; table && s < VARIDEX_CONST_BUFFER_SLOTS; ++s) {
        const VARIDEX_CONST_BUFFER& b = table[s];
        if (b.ui32CountInMemory) {
            VESK_ASSERT_TEXT("psConstBuffer->uConstCountInMem==0", "No support for in-memory constants");
        }
        if (!b.ui32CountInRegisters) continue;
        // Only the first and last entry of a buffer are examined, which relies on the entries
        // being ordered by register. An entry outside that order could fall outside the range, and
        // its store would be dropped.
        if (b.psEntries[0].aui32Words[2] < minReg) minReg = b.psEntries[0].aui32Words[2];
        if (b.psEntries[b.ui32CountInRegisters - 1].aui32Words[2] > maxReg) {
            maxReg = b.psEntries[b.ui32CountInRegisters - 1].aui32Words[2];
        }
    }
    if (maxReg < minReg) {
        VESK_ASSERT_TEXT("(ui32MinStartIdx<=ui32MaxEndIdx)", "ui32MinStartIdx > ui32MaxEndIdx");
        // Without constants there is no block to load: the object cannot be patched.
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Both ends are included: registers 4 to 9 need 6 dwords, and register 7 is then at index 3 of
    // the block.
    const uint32_t n = maxReg - minReg + 1;
    uint32_t* block = nullptr;
    const VkResult eResult = VeskBufferGetSpaceInDwords(psPool, POOL_ROW_STATE, 0, n, &block, pui64BlockAddr);
    if (eResult != VK_SUCCESS) return eResult;
    *ppui32Block = block;
    // Registers inside the range that no entry names, or whose entry is not handled below, must
    // read as zero and not as whatever the pool memory held.
    std::memset(block, 0, n * sizeof(uint32_t));
    // Every store is bounded by the reserved block, whatever registers an entry names.
    auto store = [&](uint32_t reg, uint32_t value) {
        // The lower bound is tested first because the unsigned subtraction would wrap for a
        // smaller register.
        if (reg >= minReg && reg - minReg < n) block[reg - minReg] = value;
    };
    // 5. Constants.
    for (uint32_t s = 0; table && s < VARIDEX_CONST_BUFFER_SLOTS; ++s) {
        const VARIDEX_CONST_BUFFER& b = table[s];
        for (uint32_t e = 0; e < b.ui32CountInRegisters; ++e) {
            const VARIDEX_CONST_ENTRY& entry = b.psEntries[e];
            const uint32_t src = entry.aui32Words[0] & 0xFFFFu;
            const uint32_t reg = entry.aui32Words[2] & 0xFFFFu;
            // The buffer number selects where the value comes from, while the low half of entry
            // word 0 is usually the index into that source and the low half of word 2 the
            // destination register.
            switch (s) {
            case 0:
                store(reg, src < kClearColourDwords ? clearDwords[src] : 0);
                break;
            case 16: {
                uint32_t kind = 0, tex = 0, off = 0;
                const uint32_t count = shader->psProgramParams ? shader->psProgramParams->ui32SamplerParamCount : 0;
                if (LMCVaridexUnpackSampleStateConstantOffset(count, src, &kind, &tex, &off) != 0) {
                    VESK_ASSERT_FAIL("Sampler state constant past the sampler records");
                } else if (kind != 0) {
                    VESK_ASSERT_FAIL("Un-handled sampler type");
                } else if (off == 0 && tex < VLT_MAX_COLOUR_SLOTS) {
                    // The entry at offset 0 writes the sampler's four words at once, so entries
                    // for other offsets have nothing left to add.
                    for (uint32_t w = 0; w < 4; ++w) store(reg + w, blocks[tex][4 + w]);
                }
                break;
            }
            case 17: {
                uint32_t kind = 0, tex = 0, off = 0;
                const uint32_t count = shader->psProgramParams ? shader->psProgramParams->ui32Word224 : 0;
                if (LMCVaridexUnpackImageStateConstantOffset(count, src, &kind, &tex, &off) != 0) {
                    VESK_ASSERT_FAIL("Image state constant past the image records");
                    break;
                }
                if (tex >= VLT_MAX_COLOUR_SLOTS) break;
                if (kind == 2) {
                    // Rebuilds the image address from the fields packed by SetupTextureStateWords:
                    // offset 0 gives the low 32 bits, another offset gives bits 32 to 39. Word 3 =
                    // 0x2000 and word 2 = 0x04000000 give 0x80000000 | 0x1000 = 0x80001000. The
                    // shifts and masks drop the size and layout bits that share these words.
                    store(reg, off == 0 ? ((blocks[tex][3] << 18) | (blocks[tex][2] >> 14)) & ~3u
                                        : (blocks[tex][3] >> 14) & 0xFFu);
                } else if (kind == 0) {
                    if (off == 0) {
                        for (uint32_t w = 0; w < 4; ++w) store(reg + w, blocks[tex][w]);
                    }
                } else {
                    VESK_ASSERT_FAIL("Un-handled image state type");
                }
                break;
            }
            case 18:
                // The full word 0 is the constant itself here, not a 16-bit index.
                store(reg, entry.aui32Words[0]);
                break;
            case 22: {
                *pbKeepable = false;  // the device's tile buffers may move
                // Each tile buffer takes two consecutive indices, low half first: index 5 is the
                // high half of buffer 2's address. An index past the device's count yields 0.
                const uint32_t t = src / 2;
                const uint64_t a = t < device->ui32TileBufferCount ? device->apsTileBuffers[t]->sDevVAddr : 0;
                store(reg, (src & 1) ? static_cast<uint32_t>(a >> 32) : static_cast<uint32_t>(a));
                break;
            }
            case 29: {
                const uint32_t kind = entry.aui32Words[3];
                if (kind == kVaridexConstFormatPhasAddress) {
                    // The address is expressed in dwords before the entry's offset is added: code
                    // at 0x1000 with an offset of 3 gives 0x403.
                    store(reg, static_cast<uint32_t>(psObject->ui64ShaderCodeAddr >> 2) + entry.aui32Words[0]);
                } else if (kind == kVaridexConstFormatTempBase) {
                    if (!scratch) {
                        VESK_ASSERT_TEXT("sScratchAddress.uiAddr",
                                         "Trying to load temp base constant, but no scratch memory present");
                    }
                    store(reg, scratch ? static_cast<uint32_t>(scratch >> (entry.aui32Words[1] & 0xFF)) : 0);
                } else {
                    VESK_ERROR("SetupBGObject: Unrecognised vsc const");
                    *pbKeepable = false;
                }
                break;
            }
            default:
                VESK_ASSERT_FAIL("Un-handled constants in buffer %d", static_cast<int>(s));
                *pbKeepable = false;
                // The break leaves only the switch, so moving e to the end stops the entry loop
                // too, and an unhandled buffer is reported once instead of once per entry.
                e = b.ui32CountInRegisters;
                break;
            }
        }
    }
    return VK_SUCCESS;
}

// Patches an object for this kick. With psKept (a kick's background object, under the per-kick
// lock) the constant block is the kept one when it was built from this kick's input, and is kept
// for the next kick when it can be.
VkResult PatchObject(HW_PASS* psHWPass, SUB_COMMAND* psSubCommand, LOAD_OP_OBJECT* psObject, POOL_USAGE* psPool,
                     const VkClearValue* psClear, BACKGROUND_CONSTANTS* psKept) {
    HW_SHADER* shader = psObject->psHWShader;
    // An object without a shader has nothing to patch, so this counts as success and writes
    // nothing.
    if (!shader) return VK_SUCCESS;
    if (psHWPass->bEnableFastColourClear) {
        VESK_ASSERT_TEXT("psHWPass->bEnableFastColourClear == false", "No fast colour allowed");
    }
    const RENDER_PASS_INFO& info = psSubCommand->uPayload.sGraphics.sRenderPassInfo;
    // The device is the recording command buffer's (its pool's): a mid-pass clear in a secondary
    // may have no framebuffer.
    const DEVICE* device = psPool->psPool->psDevice;
    const uint64_t serial = info.psRenderPass->ui64Serial;
    const uint64_t* views = info.psFramebuffer ? info.psFramebuffer->aui64Attachments : nullptr;
    // A block can be kept only if everything it was built from is part of the comparison below. A
    // caller's clear value is not compared, a missing framebuffer gives no views to compare, and
    // scratch memory is reserved anew on each build, so its address cannot be reused. Serial 0 is
    // not accepted as a key.
    bool keepable = psKept && views && !psClear && serial != 0 && shader->ui32ScratchSizeInBytes == 0;
    uint32_t minReg = 0, maxReg = 0;
    uint64_t blockAddr = 0;
    VkResult eResult = VK_SUCCESS;
    // keepable already implies that psKept and views are non-null, so the dereferences here depend
    // on it being tested first.
    if (keepable && psKept->bValid && psKept->ui64RenderPassSerial == serial &&
        std::memcmp(psKept->aui64Views, views, sizeof(psKept->aui64Views)) == 0 &&
        SameClearValues(*psKept, psHWPass, psObject, info)) {
        minReg = psKept->ui32MinReg;
        maxReg = psKept->ui32MaxReg;
        // Even a match copies the block into this kick's pool memory, so blockAddr is that of the
        // new copy.
        eResult = VeskBufferWriteDwords(psPool, POOL_ROW_STATE, 0, psKept->aui32Block, maxReg - minReg + 1, &blockAddr);
        if (eResult != VK_SUCCESS) return eResult;
    } else {
        uint32_t* block = nullptr;
        eResult = BuildConstantBlock(psHWPass, psObject, info, psPool, psClear, &minReg, &maxReg, &block, &blockAddr,
                                     &keepable, device);
        if (eResult != VK_SUCCESS) return eResult;
        // Cleared before any field is replaced, and set again only once the whole entry is filled.
        // It stays 0 when BuildConstantBlock cleared keepable or the block is too large to keep.
        if (psKept) psKept->bValid = 0;
        const uint32_t n = maxReg - minReg + 1;
        if (keepable && n <= BACKGROUND_CONSTANTS_MAX_DWORDS) {
            std::memcpy(psKept->aui32Block, block, n * sizeof(uint32_t));
            for (uint32_t k = 0; k < VLT_MAX_COLOUR_SLOTS; ++k) {
                const VkClearValue* value = SlotClearValue(psHWPass, psObject, info, k);
                psKept->asClear[k] = value ? *value : VkClearValue{};
            }
            std::memcpy(psKept->aui64Views, views, sizeof(psKept->aui64Views));
            psKept->ui32MinReg = minReg;
            psKept->ui32MaxReg = maxReg;
            psKept->ui64RenderPassSerial = serial;
            psKept->bValid = 1;
        }
    }
    // 6. The texture program's data segment in pool row 1: the words kept for the same block
    // address and control word, else generated (and kept).
    const uint32_t n = maxReg - minReg + 1;
    const uint64_t textureAddr = blockAddr & 0xFFFFFFFFFFull;
    // The register count sits in the low bits and the first register starts at bit 13. Registers 4
    // to 9 give 0x10000000 | 0x8000 | 6 = 0x10008006.
    const uint32_t control = 0x10000000u | (minReg << 13) | n;
    uint64_t dataAddr = 0;
    // This second cache is checked independently of the constant block: rebuilt constants can
    // still match if they occupy the same address and registers, since the segment depends only on
    // those two values. A dword count of 0 means that nothing is kept.
    if (psKept && psKept->ui32TextureDataDwords != 0 && psKept->ui64TextureBlockAddr == textureAddr &&
        psKept->ui32TextureControl == control) {
        eResult = VeskBufferWriteDwords(psPool, POOL_ROW_PDS, 0, psKept->aui32TextureData,
                                        psKept->ui32TextureDataDwords, &dataAddr);
        if (eResult != VK_SUCCESS) return eResult;
    } else {
        PDS_PIXEL_TEXTURE_PROGRAM texture;
        PDSInitPixelTextureProgram(&texture);
        texture.sSecondPart.ui32Count = 1;
        texture.sSecondPart.aui64Address[0] = textureAddr;
        texture.sSecondPart.aui32Control[0] = control;
        // The size must be known before pool space can be reserved, so the generator runs once
        // without a buffer and once into the reserved space.
        PDSGeneratePixelTextureProgramData(&texture, nullptr, PDS_GENERATE_SIZES, 1);
        uint32_t* data = nullptr;
        eResult = VeskBufferGetSpaceInDwords(psPool, POOL_ROW_PDS, 0, texture.ui32DataSize, &data, &dataAddr);
        if (eResult != VK_SUCCESS) return eResult;
        PDSGeneratePixelTextureProgramData(&texture, data, PDS_GENERATE_DATA_SEGMENT, 1);
        if (psKept) {
            const bool fits = texture.ui32DataSize != 0 && texture.ui32DataSize <= BACKGROUND_TEXTURE_DATA_MAX_DWORDS;
            // Storing 0 for a segment that does not fit disables the entry, so the address and
            // control word written next cannot produce a match against old data.
            psKept->ui32TextureDataDwords = fits ? texture.ui32DataSize : 0;
            if (fits) std::memcpy(psKept->aui32TextureData, data, texture.ui32DataSize * sizeof(uint32_t));
            psKept->ui64TextureBlockAddr = textureAddr;
            psKept->ui32TextureControl = control;
        }
    }
    // A first object gets its words updated in place and returns here; nothing is added to the
    // control stream for it.
    if (psObject->bFirst) {
        // 7.
        psObject->aui32StateWords[3] = static_cast<uint32_t>(dataAddr) & ~0xFu;
        psObject->aui32StateWords[2] = 0;
        psObject->aui32StateWords[7] |= ((maxReg * 0x80000u) + 0x800000u) & 0xFF800000u;
        return VK_SUCCESS;
    }
    // 8. Emitted into the control stream: a state update, then the static clear draw.
    const CLEAR_STATE_BLOCK& tmpl = device->sStaticClearState.asBlocks[4];
    uint32_t words[CLEAR_STATE_BLOCK_WORDS] = {};
    // Limits the copy to the local array. The loop that inserts the six words is held to the same
    // count, so a slot index near the end of the template cannot write past it.
    const uint32_t count = tmpl.ui32Count < CLEAR_STATE_BLOCK_WORDS ? tmpl.ui32Count : CLEAR_STATE_BLOCK_WORDS;
    std::memcpy(words, tmpl.aui32Words, count * sizeof(uint32_t));
    const uint32_t at = tmpl.ui32LoadOpSlotIndex;
    // The same kind of values as a first object's words, but in the order the template's slot
    // expects. The data size again rounds up to a multiple of four: 6 dwords give 0x18000 +
    // 0xC000, masked to 0x20000. Shared registers are counted in groups of 16 from bit 23, so 20
    // registers give 2 groups, 0x01000000.
    const uint32_t six[6] = {
        static_cast<uint32_t>(psObject->ui64PixelProgOffset) & ~0xFu,
        static_cast<uint32_t>(psObject->ui64TexProgOffset) & ~0xFu,
        ((psObject->ui32TexProgTemps + 3) >> 2) | (((psObject->ui32TexProgDataSize * 0x4000u) + 0xC000u) & 0xFFFF0000u),
        ((shader->ui32SharedRegisterCount * 0x80000u) + 0x780000u) & 0xFF800000u,
        0,
        static_cast<uint32_t>(dataAddr) & ~0xFu,
    };
    for (uint32_t i = 0; i < 6 && at + i < count; ++i) words[at + i] = six[i];
    uint64_t stateAddr = 0;
    // The state block is written first because the pair placed in the control stream is built from
    // its address and length.
    eResult = VeskBufferWriteDwords(psPool, POOL_ROW_STATE, 0, words, count, &stateAddr);
    if (eResult != VK_SUCCESS) return eResult;
    uint32_t pair[2];
    VDMStateUpdateWords(stateAddr, count, pair);
    eResult = VeskBufferWriteDwords(psPool, POOL_ROW_CONTROL_STREAM, 0x80000000u, pair, 2, nullptr);
    if (eResult != VK_SUCCESS) return eResult;
    // When the caller supplies a clear value, only the state update is emitted and the static draw
    // is left out.
    if (!psClear) {
        const CLEAR_STATE_BLOCK& draw = device->sStaticClearState.sStaticClearDraw;
        eResult = VeskBufferWriteDwords(psPool, POOL_ROW_CONTROL_STREAM, 0x80000000u, draw.aui32Words,
                                        draw.ui32Count, nullptr);
    }
    return eResult;
}

}  // namespace

// Passes no kept constants, so both the constant block and the data segment are generated again on
// each call.
VkResult PatchLoadOpObject(HW_PASS* psHWPass, SUB_COMMAND* psSubCommand, LOAD_OP_OBJECT* psObject, POOL_USAGE* psPool,
                           const VkClearValue* psClear) {
    return PatchObject(psHWPass, psSubCommand, psObject, psPool, psClear, nullptr);
}

// Patches the pass's SPM object and then its first load-op object, stopping at the first failure.
// The framebuffer must be present, since the per-kick data lives in it. Each object has its own
// BACKGROUND_CONSTANTS entry; sharing one would mix up blocks, because the comparison key does not
// identify the object.
int32_t PatchPassBackgroundObjects(POOL_USAGE* psPool, SUB_COMMAND* psSubCommand, uint32_t ui32HWPass) {
    const RENDER_PASS_INFO& info = psSubCommand->uPayload.sGraphics.sRenderPassInfo;
    HW_PASS* hw = &info.psRenderPass->psHWPasses[ui32HWPass];
    PER_KICK_DATA& p = info.psFramebuffer->asPerKickData[ui32HWPass];
    VkResult eResult = PatchObject(hw, psSubCommand, &p.sSPMObject, psPool, nullptr, &p.asBackground[0]);
    if (eResult != VK_SUCCESS) return eResult;
    return PatchObject(hw, psSubCommand, &hw->asLoadOps[0], psPool, nullptr, &p.asBackground[1]);
}
