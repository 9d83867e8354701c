// Images (layout, sizes, device-virtual range or imported native buffer) and image views (their
// texture state words for sampling and storage). Size computations run on 64 bits and an image
// whose sizes do not fit the record's 32-bit fields is refused, so no offset the transfers and
// descriptors read back can wrap.
#include "core/image.h"

#include <cutils/native_handle.h>
#include <vulkan/vk_android_native_buffer.h>

#include "core/device.h"
#include "core/format.h"
#include "core/init.h"
#include "core/metrics.h"
#include "hwcommon/tagstate.h"

#define VESK_SOURCE_PATH "vesk/core/image"

namespace {

constexpr uint32_t kVirtualRangeFlags = 0x303;
constexpr uint32_t kImportFlags = 3;
constexpr uint32_t kMemoryAlignment = 4096;
// Bit i of memoryTypeBits stands for memory type i, so the value 1 lets an image be bound to
// memory type 0 and no other.
constexpr uint32_t kMemoryTypeBits = 1;
// How creation refuses an image the device cannot hold (past the extents, levels or sample counts
// it takes, a format or usage it has no such image for): out of device memory, the one failure
// besides host memory that vkCreateImage may report, and the one Vulkan names for an image past
// maxResourceSize.
constexpr VkResult kImageRefused = VK_ERROR_OUT_OF_DEVICE_MEMORY;

// Texture state word 0: the channel selects of red, green, blue and alpha.
constexpr uint32_t kSelectShift[4] = {14, 11, 8, 5};
constexpr uint32_t kSelectMask = 0x7;
// Clears bits 5 to 16, the four 3-bit selects that start at bits 5, 8, 11 and 14, and keeps the
// rest. It must change together with kSelectShift, or old select bits would survive under the new
// ones.
constexpr uint32_t kWord0KeepMask = 0xFFFE001Fu;
constexpr uint32_t kSelectOne = 4;
constexpr uint32_t kSelectZero = 5;

// Hardware formats with special rules.
constexpr VLT_PIXFMT kPixFmtD24S8 = 55;
// These two formats are counted in blocks of 8x4 texels. ImageGetMipMapOffsetInBytes counts the
// other compressed formats in blocks of 4x4.
constexpr VLT_PIXFMT kPixFmtBlock8x4A = 116;
constexpr VLT_PIXFMT kPixFmtBlock8x4B = 118;

// Storage texture words.
constexpr uint32_t kStorageKind3D = 2;
constexpr uint32_t kStorageKindTwiddled2D = 1;
constexpr uint32_t kStorageKindLinear2D = 4;
constexpr uint32_t kStorageKind1D = 0;
constexpr uint64_t kStorageTwiddledLow = 0x11;
constexpr uint32_t kStorageLinearWord3Bit = 0x10000000u;

// Rounds up to a power of two: 0 and 1 give 1, 5 gives 8, and 8 stays 8. A value above 2^31 would
// shift the result to 0 and never end the loop, so ImageCreate checks the extents against their
// limits before it calls this.
uint32_t NextPowerOfTwo(uint32_t ui32Value) {
    uint32_t ui32Result = 1;
    while (ui32Result < ui32Value) ui32Result <<= 1;
    return ui32Result;
}

uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }

// How a refusal names a usage the image's format has no feature for (storage: shader writes).
const char* UsageName(VkFlags uUsageBit) {
    // Expects a single usage bit. A mask of several bits matches no case and gets the default
    // text, so ImageCreate splits the refused mask and calls this once per bit.
    switch (uUsageBit) {
    case VK_IMAGE_USAGE_SAMPLED_BIT: return "SAMPLED";
    case VK_IMAGE_USAGE_STORAGE_BIT: return "SHADER_WRITE";
    case VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT: return "COLOR_ATTACHMENT";
    case VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT: return "DEPTH_STENCIL_ATTACHMENT";
    case VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT: return "TRANSIENT_ATTACHMENT";
    case VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT: return "INPUT_ATTACHMENT";
    default: return "an unknown usage";
    }
}

// Undoes ImportNativeBuffer in reverse: the mapping goes before the memory it maps, and the record
// goes last because the handle is read from it. The record was allocated as an
// IMAGE_EXTERNAL_MEMORY but is freed through a pointer to its sBase, so sBase has to stay the
// first member.
void ReleaseImport(EXTERNAL_MEMORY* psRecord, const ALLOCATION_CONTEXT* psContext) {
    LMCSRVReleaseDeviceMapping(psRecord->hMemDesc);
    LMCSRVFreeDeviceMem(psRecord->hMemDesc);
    VeskFree(psContext, psRecord);
}

// Imports a native buffer's first descriptor and maps it for the GPU.
VkResult ImportNativeBuffer(DEVICE* psDevice, const ALLOCATION_CONTEXT* psContext,
                            const VkNativeBufferANDROID* psNative,
                            IMAGE_EXTERNAL_MEMORY** ppsOut) {
    auto* psRecord = static_cast<IMAGE_EXTERNAL_MEMORY*>(
        VeskAlloc(psContext, sizeof(IMAGE_EXTERNAL_MEMORY)));
    if (!psRecord) {
        VESK_ERROR("Failed to allocate memory for image from ANB");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // A handle without a descriptor has nothing to import.
    const native_handle_t* psHandle = psNative->handle;
    // The tests run left to right, so the handle is checked for null before numFds and data[0] are
    // read. The import call writes the memory handle and the size straight into the record;
    // ImageCreate later compares that size with the layout it computed.
    if (!psHandle || psHandle->numFds < 1 ||
        LMCSRVDmaBufImportDevMem(psDevice->hConnection, psHandle->data[0], kImportFlags,
                                 &psRecord->sBase.hMemDesc, &psRecord->sBase.uiSize,
                                 "vk.image.imported_anb") != LMCSRV_OK) {
        VESK_ERROR("Could not import dmabuf from ANB");
        VeskFree(psContext, psRecord);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // From here a failure has an import to undo as well, so the memory is freed before the record.
    // Nothing has been mapped yet, which is why ReleaseImport cannot be used for this.
    if (LMCSRVMapToDevice(psRecord->sBase.hMemDesc,
                          reinterpret_cast<LMCSRV_MAPPING_TARGET>(psDevice->hDevMemContext),
                          &psRecord->ui64DevAddr) != LMCSRV_OK) {
        VESK_ERROR("Could not map to device");
        LMCSRVFreeDeviceMem(psRecord->sBase.hMemDesc);
        VeskFree(psContext, psRecord);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // The release callback is set only once both the import and the mapping exist, since
    // ReleaseImport undoes both without testing either. The failures above clean up by hand
    // instead.
    psRecord->sBase.pfnRelease = ReleaseImport;
    psRecord->sBase.psDevice = psDevice;
    psRecord->ui32Reserved0 = 0;
    psRecord->ui32Reserved1 = 0;
    *ppsOut = psRecord;
    return VK_SUCCESS;
}

}  // namespace

// ---- Layout rules -------------------------------------------------------------------------

uint64_t ImageGetMipMapOffsetInBytes(uint32_t ui32Levels, const IMAGE* psImage, bool bPageAlign) {
    // Adds up the sizes of the first ui32Levels levels of one layer, which is also the offset of
    // level ui32Levels; zero levels give 0. Sizes are summed in texels or blocks and turned into
    // bytes at the end. An 8x8 twiddled 2D image of 4-byte texels counts 64 + 16 + 4 + 1 = 85, so
    // level 2 starts at 80 * 4 = 320 and the whole chain takes 340 bytes.
    uint32_t ui32Width, ui32Height, ui32Depth;
    switch (psImage->eMemLayout) {
    case IMAGE_MEMORY_LAYOUT_TWIDDLED:
    case IMAGE_MEMORY_LAYOUT_TWIDDLED_3D:
        ui32Width = psImage->ui32PaddedWidth;
        ui32Height = psImage->ui32PaddedHeight;
        ui32Depth = psImage->ui32PaddedDepth;
        break;
    default:
        VESK_ASSERT(psImage->eMemLayout == IMAGE_MEMORY_LAYOUT_LINEAR, "Unsupported memory layout");
        // Linear levels are sized from the row length, which may be longer than the width, and
        // from the real height. No power-of-two padding applies to them.
        ui32Width = psImage->ui32RowLength;
        ui32Height = psImage->ui32Height;
        ui32Depth = psImage->ui32Depth;
        break;
    }
    // A level of a 3D image takes at least 4 texels in each dimension, so its 1x1x1 level still
    // counts 64. ImageGetSubresourceInfo uses the same minimum of 4 for the padded sizes of the 3D
    // layout, and the two must agree.
    const uint32_t ui32MinDepth = psImage->sInfo.imageType == VK_IMAGE_TYPE_3D ? 4 : 1;
    uint32_t ui32MinWidth = ui32MinDepth, ui32MinHeight = ui32MinDepth, ui32Divisor = 1;
    // Compressed images are counted in blocks: small levels are first raised to one full block,
    // then the texel count is divided by the texels in a block. A 2x2 level in a 4x4 format
    // becomes 16 / 16 = 1 block. The final multiplication therefore needs the format's size per
    // block. The minimum depth set above is kept.
    if (psImage->bCompressed) {
        if (psImage->eVLTPixFmt == kPixFmtBlock8x4A || psImage->eVLTPixFmt == kPixFmtBlock8x4B) {
            ui32MinWidth = 8;
            ui32MinHeight = 4;
            ui32Divisor = 32;
        } else {
            ui32MinWidth = 4;
            ui32MinHeight = 4;
            ui32Divisor = 16;
        }
    }
    const uint64_t ui64Samples = psImage->sInfo.samples;
    uint64_t ui64Count = 0;
    for (uint32_t i = 0; i < ui32Levels; ++i) {
        // The first factor is widened to 64 bits so that the whole product is computed on 64 bits.
        // The division comes last, after the samples, because dividing a single dimension first
        // would lose the remainder.
        ui64Count += uint64_t{Max(ui32Depth, ui32MinDepth)} * Max(ui32Width, ui32MinWidth) *
                     Max(ui32Height, ui32MinHeight) * ui64Samples / ui32Divisor;
        // Rounds the running count, not just this level, up to a multiple of 4: 5 becomes 8. The
        // next level then starts on a 4-byte boundary even for formats of 1, 2 or 3 bytes per
        // pixel.
        if (psImage->bLevelAlign) ui64Count = (ui64Count + 3) & ~uint64_t{3};
        // The 1x1x1 level has been added by now, so levels asked for beyond the end of the chain
        // add nothing. This lets ImageCreate pass a fixed level count when it sizes a layer.
        if (ui32Width == 1 && ui32Height == 1 && ui32Depth == 1) break;
        ui32Width = Max(1, ui32Width >> 1);
        ui32Height = Max(1, ui32Height >> 1);
        ui32Depth = Max(1, ui32Depth >> 1);
    }
    uint64_t ui64Bytes = ui64Count * GetPixelFormatBytesPerPixel(psImage->eVLTPixFmt);
    // Rounds up to whole 4096-byte pages: 5000 becomes 8192. ImageCreate asks for this on images
    // with several layers, which puts each layer's offset at a multiple of 4096.
    if (bPageAlign) ui64Bytes = (ui64Bytes + 4095) & ~uint64_t{4095};
    return ui64Bytes;
}

// Describes one level of one layer: its real and padded extents, its pitches, and its place in the
// image. It checks neither the layer nor the level, so callers must pass ones the image has; a
// level of 32 or more would also make the shifts undefined.
void ImageGetSubresourceInfo(SUBRESOURCE_INFO* psInfo, const IMAGE* psImage, uint32_t ui32Layer,
                             uint32_t ui32Level) {
    const uint32_t ui32BytesPerPixel = GetPixelFormatBytesPerPixel(psImage->eVLTPixFmt);
    psInfo->ui32Width = Max(1, psImage->ui32Width >> ui32Level);
    psInfo->ui32Height = Max(1, psImage->ui32Height >> ui32Level);
    switch (psImage->eMemLayout) {
    case IMAGE_MEMORY_LAYOUT_TWIDDLED:
        psInfo->ui32Depth = 1;
        psInfo->ui32PaddedWidth = Max(1, psImage->ui32PaddedWidth >> ui32Level);
        psInfo->ui32PaddedHeight = Max(1, psImage->ui32PaddedHeight >> ui32Level);
        psInfo->ui32PaddedDepth = 1;
        psInfo->ui32RowPitch = psInfo->ui32PaddedWidth * ui32BytesPerPixel;
        break;
    case IMAGE_MEMORY_LAYOUT_TWIDDLED_3D:
        psInfo->ui32Depth = Max(1, psImage->ui32Depth >> ui32Level);
        // The padded sizes stop at 4 rather than 1, matching the smallest 3D level counted by
        // ImageGetMipMapOffsetInBytes. The real extents still shrink to 1.
        psInfo->ui32PaddedWidth = Max(4, psImage->ui32PaddedWidth >> ui32Level);
        psInfo->ui32PaddedHeight = Max(4, psImage->ui32PaddedHeight >> ui32Level);
        psInfo->ui32PaddedDepth = Max(4, psImage->ui32PaddedDepth >> ui32Level);
        psInfo->ui32RowPitch = psInfo->ui32PaddedWidth * ui32BytesPerPixel;
        break;
    default:
        VESK_ASSERT(psImage->eMemLayout == IMAGE_MEMORY_LAYOUT_LINEAR, "Unsupported memory layout");
        // The pitch is derived from the base level's pitch rather than from this level's width, so
        // the padding of a native buffer's stride or of an even row carries over. It never falls
        // below one pixel.
        psInfo->ui32RowPitch = Max(ui32BytesPerPixel, psImage->ui32RowPitch >> ui32Level);
        psInfo->ui32Depth = 1;
        psInfo->ui32PaddedWidth = psInfo->ui32Width;
        psInfo->ui32PaddedHeight = psInfo->ui32Height;
        psInfo->ui32PaddedDepth = 1;
        break;
    }
    // Both offsets are taken without page rounding, as they are positions inside a layer. Their
    // difference is the level's size and includes the rounding that bLevelAlign adds. For an 8x8
    // twiddled 2D image of 4-byte texels, level 1 runs from 256 to 320 and is 64 bytes long.
    const uint64_t ui64LevelOffset = ImageGetMipMapOffsetInBytes(ui32Level, psImage, false);
    const uint64_t ui64NextOffset = ImageGetMipMapOffsetInBytes(ui32Level + 1, psImage, false);
    // The sum is built on 64 bits and then narrowed. It fits because ImageCreate refuses an image
    // whose layers together exceed 32 bits. With a layer size of 4096, layer 2 and a level offset
    // of 256 give 8448.
    psInfo->ui32Offset =
        static_cast<uint32_t>(uint64_t{ui32Layer} * psImage->ui32LayerSize + ui64LevelOffset);
    psInfo->ui32Size = static_cast<uint32_t>(ui64NextOffset - ui64LevelOffset);
    psInfo->ui32ArrayPitch = psImage->ui32LayerSize;
    psInfo->ui32DepthPitch = psImage->ui32LayerSize;
}

// Combines a view's component mapping with the channel order the format already has in word 0, and
// changes only the select bits. The word must hold the format's own selects on entry, so a second
// call on the same words would apply the mapping twice.
void ApplyTextureSwizzle(const VkComponentMapping* psComponents, uint32_t aui32Words[4]) {
    const uint32_t ui32Word0 = aui32Words[0];
    uint32_t aui32Own[4];
    // The format's selects are read out before a new one is built, so a mapping that swaps two
    // channels sees the original values. If the format selects 2 for red and 0 for blue, a mapping
    // of red to B yields select 0 for red, not a fixed number for blue.
    for (uint32_t i = 0; i < 4; ++i) aui32Own[i] = (ui32Word0 >> kSelectShift[i]) & kSelectMask;
    const VkComponentSwizzle aeSwizzle[4] = {psComponents->r, psComponents->g, psComponents->b,
                                             psComponents->a};
    uint32_t ui32Selects = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t ui32Select = 0;
        switch (aeSwizzle[i]) {
        case VK_COMPONENT_SWIZZLE_IDENTITY: ui32Select = aui32Own[i]; break;
        case VK_COMPONENT_SWIZZLE_ZERO: ui32Select = kSelectZero; break;
        case VK_COMPONENT_SWIZZLE_ONE: ui32Select = kSelectOne; break;
        case VK_COMPONENT_SWIZZLE_R: ui32Select = aui32Own[0]; break;
        case VK_COMPONENT_SWIZZLE_G: ui32Select = aui32Own[1]; break;
        case VK_COMPONENT_SWIZZLE_B: ui32Select = aui32Own[2]; break;
        case VK_COMPONENT_SWIZZLE_A: ui32Select = aui32Own[3]; break;
        default: VESK_ASSERT_FAIL("Unknown swizzle"); break;
        }
        ui32Selects |= ui32Select << kSelectShift[i];
    }
    // The old selects have to be cleared before the new ones are merged. Otherwise a select of 4
    // placed over an old 1 would read as 5, which is zero instead of one.
    aui32Words[0] = (ui32Word0 & kWord0KeepMask) | ui32Selects;
}

// ---- Images -------------------------------------------------------------------------------

VkResult ImageCreate(VkDevice device, const VkImageCreateInfo* pCreateInfo,
                     const VkAllocationCallbacks* pAllocator, VkImage* pImage) {
    // The object is created first and filled in step by step, so each refusal after that has to
    // free it. The order matters: the format and any native buffer come first, then the support
    // check, the extents, the row length, and the sizes that depend on all of these. The address
    // range is reserved last, so no refusal has one to give back.
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_IMAGE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psImage = reinterpret_cast<IMAGE*>(psObject);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO");
    }
    VESK_ASSERT(pCreateInfo->flags <= IMAGE_MAX_CREATE_FLAGS, "Unsupported creation flags");

    // This is tested before the pNext chain is walked, so no import exists yet and only the image
    // has to be freed.
    if (FormatGetPixelFormat(pCreateInfo->format) == 0) {
        VESK_ERROR("invalid chan/numeric format");
        VeskFree(&sContext, psImage);
        return kImageRefused;
    }

    IMAGE_EXTERNAL_MEMORY* psImport = nullptr;
    const VkNativeBufferANDROID* psNative = nullptr;
    VkFormat eFormat = pCreateInfo->format;
    for (auto* psNext = static_cast<const VkBaseInStructure*>(pCreateInfo->pNext); psNext;
         psNext = psNext->pNext) {
        if (psNext->sType != VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID) {
            VESK_ASSERT_FAIL("Unknown image extension: %u\n", static_cast<unsigned>(psNext->sType));
            continue;
        }
        if (psImport) continue;  // only the first native buffer is imported
        psNative = reinterpret_cast<const VkNativeBufferANDROID*>(psNext);
        eResult = ImportNativeBuffer(psDevice, &sContext, psNative, &psImport);
        if (eResult != VK_SUCCESS) {
            // ImportNativeBuffer has already freed whatever it had acquired, and psImport is still
            // null, so only the image is left to free.
            VeskFree(&sContext, psImage);
            return eResult;
        }
        // An imported RGBA8 buffer is recorded as BGRA8. Both take 4 bytes per pixel, so the sizes
        // do not change. The substitute reaches sInfo.format and the image's pixel format, while
        // the support check below still uses the requested format and a view takes its own from
        // its create info.
        if (eFormat == VK_FORMAT_R8G8B8A8_UNORM) eFormat = VK_FORMAT_B8G8R8A8_UNORM;
    }

    // Every refusal below releases the import and frees the image.
    auto Refuse = [&](VkResult eError) {
        if (psImport) psImport->sBase.pfnRelease(&psImport->sBase, &sContext);
        VeskFree(&sContext, psImage);
        return eError;
    };

    // Creation takes what the image format properties report, by the same rule: of the format,
    // tiling, usage and flags the application asked for (and queried), whatever a native buffer
    // then substitutes.
    const VkImageUsageFlags eUsage = pCreateInfo->usage;
    VkImageFormatProperties sSupport;
    VkFlags uRefusedBits = 0;
    // Besides its verdict, this call fills sSupport, whose sample counts are tested further down,
    // and uRefusedBits, which holds the offending usage or flag bits for the messages.
    switch (ImageFormatSupport(pCreateInfo->format, pCreateInfo->imageType, pCreateInfo->tiling, eUsage,
                               pCreateInfo->flags, &sSupport, &uRefusedBits)) {
    case IMAGE_REFUSAL_NONE: break;
    case IMAGE_REFUSAL_FORMAT:
        VESK_ERROR("Format %d has no image of type %d and tiling %d", static_cast<int>(pCreateInfo->format),
                   static_cast<int>(pCreateInfo->imageType), static_cast<int>(pCreateInfo->tiling));
        return Refuse(kImageRefused);
    case IMAGE_REFUSAL_USAGE:
        // Logs one message per refused bit: 0x18 reports SHADER_WRITE and then COLOR_ATTACHMENT.
        // The test for 0 is needed when bit 31 is set, because shifting past it gives 0, which
        // would pass the second test for ever.
        for (uint32_t uBit = 1; uBit != 0 && uBit <= uRefusedBits; uBit <<= 1) {
            if (uRefusedBits & uBit) VESK_ERROR("invalid for use in %s", UsageName(uBit));
        }
        return Refuse(kImageRefused);
    case IMAGE_REFUSAL_FLAGS:
        VESK_ERROR("Creation flags 0x%x are not supported for image type %d and tiling %d",
                   static_cast<unsigned>(uRefusedBits), static_cast<int>(pCreateInfo->imageType),
                   static_cast<int>(pCreateInfo->tiling));
        return Refuse(kImageRefused);
    }

    // This copy is shallow: pNext and pQueueFamilyIndices still point to the caller's memory,
    // which need only last for the duration of the call. Later code should read just the plain
    // values from sInfo.
    psImage->sInfo = *pCreateInfo;
    psImage->sInfo.format = eFormat;
    // Forced after the support check, which judged the tiling the application asked for. From here
    // on bLinear, the padding rule and the memory layout all follow the buffer's row-by-row
    // storage.
    if (psImport) psImage->sInfo.tiling = VK_IMAGE_TILING_LINEAR;
    const VkImageCreateInfo& sInfo = psImage->sInfo;
    psImage->eVLTPixFmt = FormatGetPixelFormat(eFormat);
    psImage->bCompressed = IsPixelFormatCompressed(psImage->eVLTPixFmt) ? 1 : 0;
    psImage->bLevelAlign = 0;
    const uint32_t ui32BytesPerPixel = GetPixelFormatBytesPerPixel(psImage->eVLTPixFmt);

    const bool bLinear = sInfo.tiling == VK_IMAGE_TILING_LINEAR;
    if (bLinear && sInfo.mipLevels > 1) {
        // The comparison is for equality, so transfer source combined with any other usage is
        // refused too. An image with no usage bits passes.
        if (eUsage != 0 && eUsage != VK_IMAGE_USAGE_TRANSFER_SRC_BIT) {
            VESK_ERROR("Linear images with mip levels support transfer source usage only");
            return Refuse(kImageRefused);
        }
        // For formats whose pixel size is not a multiple of 4 bytes, a small level could end off a
        // 4-byte boundary. The flag makes ImageGetMipMapOffsetInBytes round the running count
        // after each level.
        if (ui32BytesPerPixel % 4 != 0) psImage->bLevelAlign = 1;
    }
    // False only for linear images used as a transfer destination or colour attachment, and those
    // are the ones whose row length must be even. The value is therefore read negated, both where
    // the row length is chosen and where a native buffer's stride is checked.
    const bool bPad =
        !bLinear ||
        !(eUsage & (VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));

    uint32_t ui32Width = sInfo.extent.width;
    uint32_t ui32Height = sInfo.extent.height;
    uint32_t ui32Depth = sInfo.extent.depth;
    // Extents that the image type does not use are forced to 1 whatever the caller passed, so the
    // limits, the mip chain and the sizes below need no further test of the type.
    switch (sInfo.imageType) {
    case VK_IMAGE_TYPE_1D:
        ui32Height = 1;
        ui32Depth = 1;
        break;
    case VK_IMAGE_TYPE_2D:
        ui32Depth = 1;
        break;
    case VK_IMAGE_TYPE_3D:
        if (ui32Depth > IMAGE_MAX_DEPTH) {
            VESK_ERROR("depth too big");
            return Refuse(kImageRefused);
        }
        break;
    default:
        VESK_ERROR("unknown image type %d", static_cast<int>(sInfo.imageType));
        return Refuse(kImageRefused);
    }
    if (ui32Height > IMAGE_MAX_HEIGHT) {
        VESK_ERROR("height too big");
        return Refuse(kImageRefused);
    }
    if (ui32Width > IMAGE_MAX_WIDTH) {
        VESK_ERROR("width too big");
        return Refuse(kImageRefused);
    }
    // One count of those the image format properties report for the image (the same rule).
    if ((sInfo.samples & (sInfo.samples - 1)) != 0 || !(sInfo.samples & sSupport.sampleCounts)) {
        VESK_ERROR("samples = %u is not supported", static_cast<unsigned>(sInfo.samples));
        return Refuse(kImageRefused);
    }
    // Levels are counted by shifts of the extent: a count past the mip chain of the largest
    // dimension, or past what the format properties report, would name levels with no extent.
    const uint32_t ui32Largest = Max(Max(ui32Width, ui32Height), ui32Depth);
    // The count is the position of the highest set bit: for 300 there are 23 leading zeros, which
    // gives 32 - 23 = 9 levels, from 300 down to 1. __builtin_clz is undefined for 0, so a zero
    // extent is handled apart and gets one level.
    const uint32_t ui32ChainLevels = ui32Largest ? 32u - static_cast<uint32_t>(__builtin_clz(ui32Largest)) : 1u;
    if (sInfo.mipLevels == 0 || sInfo.mipLevels > IMAGE_MAX_MIP_LEVELS || sInfo.mipLevels > ui32ChainLevels) {
        VESK_ERROR("mip levels = %u is not supported", sInfo.mipLevels);
        return Refuse(kImageRefused);
    }
    psImage->ui32Width = ui32Width;
    psImage->ui32Height = ui32Height;
    psImage->ui32Depth = ui32Depth;
    // The padded sizes are computed for every image but set the level sizes of twiddled layouts
    // only: 300x200 is laid out as 512x256. The limits checked above keep these calls within the
    // range NextPowerOfTwo can handle.
    psImage->ui32PaddedWidth = NextPowerOfTwo(ui32Width);
    psImage->ui32PaddedHeight = NextPowerOfTwo(ui32Height);
    psImage->ui32PaddedDepth = NextPowerOfTwo(ui32Depth);

    // The depth decides here, not the image type: a 3D image of depth 1 gets a 2D layout, yet
    // keeps the 4-texel minimum because that rule tests the type. With more depth the layout is
    // twiddled 3D, and the tiling is not consulted.
    if (ui32Depth == 1) {
        if (bLinear) {
            psImage->eMemLayout = IMAGE_MEMORY_LAYOUT_LINEAR;
            // Adds one pixel to an odd width when rows must be even: width 5 gives a row length of
            // 6 for a colour attachment, but stays 5 for an image that is only sampled.
            psImage->ui32RowLength = ui32Width + (((ui32Width & 1) && !bPad) ? 1 : 0);
        } else {
            psImage->eMemLayout = IMAGE_MEMORY_LAYOUT_TWIDDLED;
            psImage->ui32RowLength = psImage->ui32PaddedWidth;
        }
    } else {
        psImage->eMemLayout = IMAGE_MEMORY_LAYOUT_TWIDDLED_3D;
        psImage->ui32RowLength = psImage->ui32PaddedWidth;
    }
    // A native buffer's rows are its owner's: the image's row length is the buffer's stride, which
    // must hold a row, be even where render targets and transfer destinations need it (the layout
    // above pads those rows to even) and be no longer than the widest image row.
    if (psNative) {
        // Held as a signed 64-bit value so that a negative stride compares as smaller than the
        // width and is refused, instead of turning into a huge unsigned number.
        const int64_t i64Stride = psNative->stride;
        const bool bEven = !bPad;
        if (psImage->eMemLayout != IMAGE_MEMORY_LAYOUT_LINEAR || i64Stride < ui32Width ||
            i64Stride > IMAGE_MAX_WIDTH || (bEven && (i64Stride & 1) != 0)) {
            VESK_ERROR("Native buffer stride of %lld pixels does not fit a linear image of width %u with usage 0x%x",
                       static_cast<long long>(i64Stride), ui32Width, static_cast<unsigned>(eUsage));
            return Refuse(kImageRefused);
        }
        // This must come before the row pitch and the layer size, which are both built on it. A
        // buffer 1080 pixels wide with a stride of 1088 and 4-byte pixels gets a pitch of 4352
        // bytes.
        psImage->ui32RowLength = static_cast<uint32_t>(i64Stride);
    }
    psImage->ui32RowPitch = psImage->ui32RowLength * ui32BytesPerPixel;

    // The record keeps 32-bit sizes: an image whose layers do not fit them cannot be addressed.
    const uint64_t ui64LayerSize = ImageGetMipMapOffsetInBytes(
        sInfo.mipLevels > 1 ? IMAGE_LAYER_SIZE_LEVELS : 1, psImage, sInfo.arrayLayers > 1);
    // A layer with more than one level is sized for up to IMAGE_LAYER_SIZE_LEVELS levels, whatever
    // mipLevels says, and layers of an array are rounded up to whole pages. An 8x8 image of 4-byte
    // texels with one level takes 256 bytes alone, but 3 * 4096 = 12288 bytes with three layers.
    const uint64_t ui64TotalSize = ui64LayerSize * sInfo.arrayLayers;
    if (ui64LayerSize > UINT32_MAX || ui64TotalSize > UINT32_MAX) {
        VESK_ERROR("Image of %llu bytes is too large", static_cast<unsigned long long>(ui64TotalSize));
        return Refuse(VK_ERROR_OUT_OF_DEVICE_MEMORY);
    }
    psImage->ui32LayerSize = static_cast<uint32_t>(ui64LayerSize);

    // The GPU reaches the whole layout: a buffer smaller than it would be written past its end.
    if (psImport && psImport->sBase.uiSize < ui64TotalSize) {
        VESK_ERROR("Native buffer of %llu bytes is smaller than the image's %llu bytes",
                   static_cast<unsigned long long>(psImport->sBase.uiSize),
                   static_cast<unsigned long long>(ui64TotalSize));
        return Refuse(VK_ERROR_OUT_OF_DEVICE_MEMORY);
    }

    if (psImport) {
        // The image now owns the import through psExternalMemory, and its address is the one the
        // buffer was mapped at, so no virtual range is reserved. No step after this refuses an
        // imported image, so Refuse cannot release a record the image already points to.
        psImage->sObject.hMemDesc = psImport->sBase.hMemDesc;
        psImage->sObject.sVirtAddr.uiAddr = psImport->ui64DevAddr;
        psImage->sObject.psExternalMemory = &psImport->sBase;
    } else {
        psImage->ui32TotalSize = static_cast<uint32_t>(ui64TotalSize);
        // The range is reserved in whole 4096-byte pages, so the size is rounded up: 4097 bytes
        // take 2 pages.
        const uint32_t ui32Pages = static_cast<uint32_t>((ui64TotalSize + 4095) >> 12);
        // Fixes the image's device address at creation, before the application binds any memory.
        // Views compute their addresses from it and store them, so it must not change while the
        // image lives.
        if (LMCSRVDevMemXAllocVirtualRange(psDevice->hDevMemContext, ui32Pages, kVirtualRangeFlags,
                                           "VK IMAGE", &psImage->sObject.hVirtRange,
                                           &psImage->sObject.sVirtAddr.uiAddr) != LMCSRV_OK) {
            VESK_ERROR("Failed to allocate %u bytes of virtual memory", psImage->ui32TotalSize);
            return Refuse(VK_ERROR_OUT_OF_DEVICE_MEMORY);
        }
    }
    psImage->sObject.uiSize = psImage->ui32TotalSize;

    // The image is registered only once nothing can fail any more, so a refused image, which is
    // freed directly, never has to be taken out of the metrics again.
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psImage->sObject.sHeader);
    *pImage = VeskToHandle<VkImage>(psImage);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateImage(VkDevice device, const VkImageCreateInfo* pCreateInfo,
                                             const VkAllocationCallbacks* pAllocator,
                                             VkImage* pImage) {
    return ImageCreate(device, pCreateInfo, pAllocator, pImage);
}

VKAPI_ATTR void VKAPI_CALL vkGetImageMemoryRequirements(VkDevice, VkImage image,
                                                        VkMemoryRequirements* pMemoryRequirements) {
    IMAGE* psImage = VeskFromHandle<IMAGE>(image);
    VESK_ASSERT_TYPE(psImage, OBJECT_TYPE_IMAGE);
    // Reports the size worked out at creation, with the layer rounding included, so the layout and
    // the memory bound to it follow one calculation.
    pMemoryRequirements->size = psImage->ui32TotalSize;
    pMemoryRequirements->alignment = kMemoryAlignment;
    pMemoryRequirements->memoryTypeBits = kMemoryTypeBits;
}

VKAPI_ATTR void VKAPI_CALL vkGetImageSubresourceLayout(VkDevice, VkImage image,
                                                       const VkImageSubresource* pSubresource,
                                                       VkSubresourceLayout* pLayout) {
    IMAGE* psImage = VeskFromHandle<IMAGE>(image);
    VESK_ASSERT_TYPE(psImage, OBJECT_TYPE_IMAGE);
    // A subresource the image does not have has no layout: an offset for it would lie outside
    // the image's memory.
    if (pSubresource->arrayLayer >= psImage->sInfo.arrayLayers ||
        pSubresource->mipLevel >= psImage->sInfo.mipLevels) {
        VESK_ERROR("Subresource (layer %u, level %u) is not in the image",
                   pSubresource->arrayLayer, pSubresource->mipLevel);
        *pLayout = VkSubresourceLayout{};
        return;
    }
    SUBRESOURCE_INFO sInfo;
    // The level and layer were checked just above, as ImageGetSubresourceInfo relies on its caller
    // for that.
    ImageGetSubresourceInfo(&sInfo, psImage, pSubresource->arrayLayer, pSubresource->mipLevel);
    pLayout->offset = sInfo.ui32Offset;
    pLayout->size = sInfo.ui32Size;
    pLayout->rowPitch = sInfo.ui32RowPitch;
    pLayout->arrayPitch = sInfo.ui32ArrayPitch;
    pLayout->depthPitch = sInfo.ui32DepthPitch;
}

// ---- Image views --------------------------------------------------------------------------

namespace {

// The texture words of a view for its format, flags and first-layer address.
void ViewTAGState(const TAG_STATE_DESC& sDesc, const VkComponentMapping& sComponents,
                  const char* pszFailure, uint32_t aui32Out[4]) {
    TAG_STATE_WORDS sWords{};
    if (!GetTAGState(&sDesc, &sWords)) {
        // The logger is called directly with a fixed function name, so the message names
        // vkCreateImageView, the call the application made, and not this helper.
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "vkCreateImageView",
                        "<VeskAssert> (%s) %s", "0", pszFailure);
    }
    // Only plane 0 is used. The words are copied before the swizzle is applied, because
    // ApplyTextureSwizzle reads the format's own channel order from word 0 and changes it in
    // place.
    for (uint32_t i = 0; i < 4; ++i) aui32Out[i] = sWords.asPlane[0].aui32Word[i];
    ApplyTextureSwizzle(&sComponents, aui32Out);
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateImageView(VkDevice device,
                                                 const VkImageViewCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator,
                                                 VkImageView* pView) {
    // The checks of the view type, the range and the format all come before the view object is
    // created, so each of their failures can return without freeing anything.
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO");
    }
    if (pCreateInfo->pNext) {
        VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO");
    }
    IMAGE* psImage = VeskFromHandle<IMAGE>(pCreateInfo->image);
    VESK_ASSERT_TYPE(psImage, OBJECT_TYPE_IMAGE);
    VESK_ASSERT(pCreateInfo->flags == 0, "Unsupported creation flags");

    const VkImageCreateInfo& sImageInfo = psImage->sInfo;
    const VkImageViewType eViewType = pCreateInfo->viewType;
    uint32_t ui32Flags = 0;
    // Stays 0 unless the view is 3D, so the texture state receives a depth only for 3D views.
    uint32_t ui32TexDepth = 0;
    bool bTypeFits = false;
    switch (eViewType) {
    case VK_IMAGE_VIEW_TYPE_2D:
    case VK_IMAGE_VIEW_TYPE_2D_ARRAY:
        bTypeFits = sImageInfo.imageType == VK_IMAGE_TYPE_2D;
        break;
    case VK_IMAGE_VIEW_TYPE_3D:
        bTypeFits = sImageInfo.imageType == VK_IMAGE_TYPE_3D;
        ui32TexDepth = psImage->ui32Depth;
        break;
    case VK_IMAGE_VIEW_TYPE_CUBE:
    case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY:
        if (sImageInfo.imageType != VK_IMAGE_TYPE_2D) {
            VESK_ERROR("Image type must be VK_IMAGE_TYPE_2D in order to create a cubemap");
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        if (!(sImageInfo.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT)) {
            VESK_ERROR("Image must be \"CUBE_COMPATIBLE\" in order to create a cubemap");
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        bTypeFits = true;
        ui32Flags |= TAG_FLAG_CUBE;
        break;
    case VK_IMAGE_VIEW_TYPE_1D:
    case VK_IMAGE_VIEW_TYPE_1D_ARRAY:
        bTypeFits = sImageInfo.imageType == VK_IMAGE_TYPE_1D;
        ui32Flags |= TAG_FLAG_NO_HEIGHT;
        break;
    default:
        break;
    }
    if (!bTypeFits) {
        VESK_ERROR("View type %d does not suit image type %d", static_cast<int>(eViewType),
                   static_cast<int>(sImageInfo.imageType));
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }

    // The range must name subresources the image has: an address or layer count past them would
    // send the texture unit outside the image.
    const VkImageSubresourceRange& sRange = pCreateInfo->subresourceRange;
    const bool bCubeType =
        eViewType == VK_IMAGE_VIEW_TYPE_CUBE || eViewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    // If the base level lies past the image's levels, this subtraction wraps to a huge count. That
    // does no harm because the check below tests the base on its own and refuses the range. With 5
    // levels and a base of 2, the remaining count is 3.
    const uint32_t ui32LevelCount = sRange.levelCount == VK_REMAINING_MIP_LEVELS
                                        ? sImageInfo.mipLevels - sRange.baseMipLevel
                                        : sRange.levelCount;
    const uint32_t ui32LayerCount = sRange.layerCount == VK_REMAINING_ARRAY_LAYERS
                                        ? sImageInfo.arrayLayers - sRange.baseArrayLayer
                                        : sRange.layerCount;
    // The count is compared with what is left after the base, not base plus count with the total:
    // a base of 1 and a count of 0xFFFFFFFF would add up to 0 and pass. The subtraction cannot
    // wrap, since the base has been tested first. A cube needs at least its six faces.
    if (sRange.baseMipLevel >= sImageInfo.mipLevels || ui32LevelCount == 0 ||
        ui32LevelCount > sImageInfo.mipLevels - sRange.baseMipLevel ||
        sRange.baseArrayLayer >= sImageInfo.arrayLayers || ui32LayerCount == 0 ||
        ui32LayerCount > sImageInfo.arrayLayers - sRange.baseArrayLayer ||
        (bCubeType && ui32LayerCount < 6)) {
        VESK_ERROR("Subresource range (levels %u+%u, layers %u+%u) is not in the image",
                   sRange.baseMipLevel, sRange.levelCount, sRange.baseArrayLayer, sRange.layerCount);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }

    // A format with no hardware format has no texel size to read the image by.
    const VLT_PIXFMT ePixFmt = FormatGetPixelFormat(pCreateInfo->format);
    // A size of 0 has to be refused here because the texture stride and the storage row length
    // below both divide by it.
    const uint32_t ui32BytesPerPixel = ePixFmt ? GetPixelFormatBytesPerPixel(ePixFmt) : 0;
    if (ui32BytesPerPixel == 0) {
        VESK_ERROR("Format %d has no hardware format for a view",
                   static_cast<int>(pCreateInfo->format));
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }

    const uint64_t ui64ImageAddr = psImage->sObject.sVirtAddr.uiAddr;
    // This is the address of level 0 in the view's first layer. The base level is passed to the
    // texture state as a number of its own, so adding its offset here would apply it twice.
    const uint64_t ui64FirstLayerAddr =
        ui64ImageAddr + uint64_t{psImage->ui32LayerSize} * sRange.baseArrayLayer;
    TAG_STATE_DESC sDesc{};
    sDesc.ePixFmt = ePixFmt;
    sDesc.ui32MemLayout = psImage->eMemLayout;
    sDesc.ui32Flags = ui32Flags;
    sDesc.ui32Width = psImage->ui32Width;
    sDesc.ui32Height = psImage->ui32Height;
    sDesc.ui32Depth = ui32TexDepth;
    sDesc.ui32BaseLevel = sRange.baseMipLevel;
    sDesc.ui32LevelCount = ui32LevelCount;
    sDesc.ui32TotalLevels = sImageInfo.mipLevels;
    sDesc.ui32Samples = sImageInfo.samples;
    // The stride is in texels of the view's format, not the image's. A pitch of 4352 bytes is 1088
    // texels for a 4-byte format and 2176 for a 2-byte one.
    sDesc.ui32Stride = psImage->ui32RowPitch / ui32BytesPerPixel;
    sDesc.ui64DevAddr = ui64FirstLayerAddr;

    char szFailure[96];
    snprintf(szFailure, sizeof(szFailure), "Failed to get TAG state for pixel format %d",
             static_cast<int>(ePixFmt));
    uint32_t aui32Sampled[4];
    ViewTAGState(sDesc, pCreateInfo->components, szFailure, aui32Sampled);

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_IMAGE_VIEW, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psView = reinterpret_cast<IMAGE_VIEW*>(psObject);
    psView->bCube = bCubeType ? 1 : 0;

    // A cube that can also be used for storage gets a second set of texture words, from the same
    // description without the cube flag. It is built from sDesc, not from the sampled words, so
    // the depth-stencil change further down does not affect it.
    if (bCubeType && (sImageInfo.usage & VK_IMAGE_USAGE_STORAGE_BIT)) {
        TAG_STATE_DESC sCubeDesc = sDesc;
        sCubeDesc.ui32Flags &= ~TAG_FLAG_CUBE;
        snprintf(szFailure, sizeof(szFailure),
                 "Failed to get TAG state for storage cube pixel format %d",
                 static_cast<int>(ePixFmt));
        ViewTAGState(sCubeDesc, pCreateInfo->components, szFailure,
                     psView->aui32CubeStorageTexState);
        psView->bCubeArray = eViewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY ? 1 : 0;
    }

    // Depth 24 + stencil 8 reads depth through red unless the view is of the stencil alone.
    if (ePixFmt == kPixFmtD24S8) {
        // This runs after the component mapping and so overrides what the mapping chose for red:
        // select 0 normally, or select 1 for a view of stencil alone. Green, blue and alpha keep
        // their mapped selects.
        aui32Sampled[0] &= ~(kSelectMask << kSelectShift[0]);
        if (pCreateInfo->subresourceRange.aspectMask == VK_IMAGE_ASPECT_STENCIL_BIT) {
            aui32Sampled[0] |= 1u << kSelectShift[0];
        }
    }
    for (uint32_t i = 0; i < 4; ++i) psView->aui32TexState[i] = aui32Sampled[i];

    if (eViewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) {
        // In a cube array one step is a whole cube of six layers: 12 layers give a highest index
        // of 12 / 6 - 1 = 1. The earlier check for at least six layers keeps this from wrapping
        // below 0. A single cube takes the other branch and counts its faces one by one.
        psView->ui32LayerStride = 6 * psImage->ui32LayerSize;
        psView->ui32MaxLayer = ui32LayerCount / 6 - 1;
    } else {
        psView->ui32LayerStride = psImage->ui32LayerSize;
        psView->ui32MaxLayer = ui32LayerCount - 1;
    }
    psView->ui64FirstLayerAddr = ui64FirstLayerAddr;
    psView->ui32Width = psImage->ui32Width;
    psView->ui32Height = psImage->ui32Height;
    psView->ui32Depth = psImage->ui32Depth;
    psView->ui32BaseMipLevel = sRange.baseMipLevel;
    psView->ui32BaseArrayLayer = sRange.baseArrayLayer;
    psView->ui32LayerCount = ui32LayerCount;
    psView->psImage = psImage;
    ImageGetSubresourceInfo(&psView->sSubresource, psImage, sRange.baseArrayLayer,
                            sRange.baseMipLevel);
    // The subresource offset already includes the base layer, so it is added to the image's
    // address and not to the first layer's. The result is where the base level of that layer
    // begins, which is what storage access needs.
    psView->ui64SubresourceAddr = ui64ImageAddr + psView->sSubresource.ui32Offset;
    psView->bReserved = 0;

    // Storage access: the format words alone, then kind, size and address of the subresource.
    TAG_STATE_DESC sStorageDesc{};
    // Address, extents and layout stay zero in this description. The lines below merge those
    // fields in with OR, which gives the right value only if their bits are still clear.
    sStorageDesc.ePixFmt = ePixFmt;
    sStorageDesc.ui32Samples = 1;
    TAG_STATE_WORDS sStorage{};
    if (!GetTAGState(&sStorageDesc, &sStorage)) {
        VESK_ASSERT_FAIL("Failed to get TAG state for pixel format %d", static_cast<int>(ePixFmt));
    }
    uint32_t* pui32Storage = psView->aui32StorageTexState;
    // The view's component mapping is not applied to these words, in line with Vulkan's rule that
    // storage image views use the identity swizzle.
    for (uint32_t i = 0; i < 4; ++i) pui32Storage[i] = sStorage.asPlane[0].aui32Word[i];
    const bool bTwiddled = psImage->eMemLayout != IMAGE_MEMORY_LAYOUT_LINEAR;
    switch (sImageInfo.imageType) {
    case VK_IMAGE_TYPE_3D: pui32Storage[0] |= kStorageKind3D; break;
    case VK_IMAGE_TYPE_2D:
        pui32Storage[0] |= bTwiddled ? kStorageKindTwiddled2D : kStorageKindLinear2D;
        break;
    // The 1D kind is 0, so the OR changes nothing; the case is there to show that 1D needs no bit.
    default: pui32Storage[0] |= kStorageKind1D; break;
    }
    const SUBRESOURCE_INFO& sSub = psView->sSubresource;
    // Packs the base level's real width minus one into bits 2 to 15 and its height minus one into
    // bits 16 to 29. A 256x128 level gives 0x3FC and 0x7F0000, together 0x7F03FC. The masks keep
    // either value from spilling into its neighbour's bits.
    pui32Storage[1] |= (((sSub.ui32Width - 1) << 2) & 0xFFFFu) |
                       (((sSub.ui32Height - 1) << 16) & 0x3FFF0000u);
    // The address is stored in units of 4 bytes above a 16-bit field, so its two lowest bits are
    // dropped and it must be 4-byte aligned. Address 0x10000 becomes 0x4000, shifted up to
    // 0x40000000.
    const uint64_t ui64AddrField = (psView->ui64SubresourceAddr >> 2) << 16;
    // The low 16 bits hold a fixed value for twiddled layouts and the row length in texels minus
    // one for linear ones: a pitch of 4352 bytes with 4-byte texels gives 1087. The value must fit
    // 16 bits, or it would run into the address.
    const uint64_t ui64Words23 =
        bTwiddled ? (kStorageTwiddledLow | ui64AddrField)
                  : ((sSub.ui32RowPitch / ui32BytesPerPixel - 1) | ui64AddrField);
    // The 64-bit value is split with its low half in word 2 and its high half in word 3, so the
    // address field spans both words.
    pui32Storage[2] |= static_cast<uint32_t>(ui64Words23);
    pui32Storage[3] |= static_cast<uint32_t>(ui64Words23 >> 32);
    if (!bTwiddled) pui32Storage[3] |= kStorageLinearWord3Bit;

    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psView->sObject);
    *pView = VeskToHandle<VkImageView>(psView);
    return VK_SUCCESS;
}

// ---- Sparse images are not supported --------------------------------------------------------

VKAPI_ATTR void VKAPI_CALL vkGetImageSparseMemoryRequirements(
    VkDevice, VkImage, uint32_t* pSparseMemoryRequirementCount, VkSparseImageMemoryRequirements*) {
    VESK_ERROR("Unimplemented entry point!");
    // No sparse requirements: a count left as the caller had it could be read as entries.
    if (pSparseMemoryRequirementCount) *pSparseMemoryRequirementCount = 0;
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceSparseImageFormatProperties(
    VkPhysicalDevice, VkFormat, VkImageType, VkSampleCountFlagBits, VkImageUsageFlags,
    VkImageTiling, uint32_t* pPropertyCount, VkSparseImageFormatProperties*) {
    VESK_ERROR("Unimplemented entry point!");
    // A count of 0 tells the caller that there are no sparse properties, so the array, which is
    // never written, need not be read.
    if (pPropertyCount) *pPropertyCount = 0;
}
