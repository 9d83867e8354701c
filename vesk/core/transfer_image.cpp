// Image transfers and image clears as transfer-queue commands: one command per slice of one layer
// of one mip level, its surfaces taken from the images' subresource layout. Every region is
// checked against the objects it names before anything is recorded for it: a level, layer,
// rectangle or buffer range outside its object is refused with VK_ERROR_FEATURE_NOT_PRESENT in
// the sticky error (the engine writes through page tables; past an image or buffer lies another
// object's memory). Image-to-buffer copies that the compute-shader path would take are refused
// by that path, which is not part of this driver yet.
#include <cstring>

#include "core/buffer.h"
#include "core/device.h"
#include "core/format.h"
#include "core/image.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/pending.h"
#include "core/transfer.h"

#define VESK_SOURCE_PATH "vesk/core/transfer"

namespace {

constexpr uint32_t kPixFmtD24S8 = 55;
constexpr uint32_t kPixFmtD24 = 57;
constexpr uint32_t kPixFmtS8 = 80;
constexpr uint32_t kPixFmtD32F = 50;
constexpr uint32_t kPixFmtD16 = 68;
constexpr uint32_t kClearFormatFloat = 2;
constexpr uint32_t kClearFormatUint = 3;
constexpr uint32_t kClearFormatSint = 4;
constexpr uint32_t kFlagsDepthOfD24S8 = 0x180;
constexpr uint32_t kFlagsStencilOfD24S8 = 0x80;
constexpr uint64_t kMaxTransferEnd = UINT32_MAX;

void Refuse(COMMAND_BUFFER* cb, const char* pszWhat) {
    VESK_ERROR("%s", pszWhat);
    VeskCommandBufferSetError(cb, VK_ERROR_FEATURE_NOT_PRESENT);
}

uint32_t TexelBytes(const IMAGE* image) {
    const uint32_t b = GetPixelFormatBytesPerPixel(image->eVLTPixFmt);
    return b ? b : 1;
}

// A surface over slice z of (layer, level) of an image.
void ImageSurface(TQ_SURFACE* s, const IMAGE* image, uint32_t layer, uint32_t level, uint32_t format, float z) {
    SUBRESOURCE_INFO info;
    ImageGetSubresourceInfo(&info, image, layer, level);
    std::memset(s, 0, sizeof(*s));
    s->hMemDesc = image->sObject.hMemDesc;
    s->ui32ByteOffset = info.ui32Offset;
    s->ui32Width = info.ui32Width;
    s->ui32Height = info.ui32Height;
    s->ui32Depth = info.ui32Depth;
    s->ui32Stride = info.ui32RowPitch / TexelBytes(image);
    s->ui32PixelFormat = format;
    s->ui32MemoryLayout = static_cast<uint32_t>(image->eMemLayout);
    s->ui32SampleCount = static_cast<uint32_t>(image->sInfo.samples);
    s->fZPosition = z;
}

void SetRect(TQ_SURFACE* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    s->i32X0 = x0;
    s->i32Y0 = y0;
    s->i32X1 = x1;
    s->i32Y1 = y1;
}

void LevelExtent(const IMAGE* image, uint32_t level, uint32_t* w, uint32_t* h, uint32_t* d) {
    SUBRESOURCE_INFO info;
    ImageGetSubresourceInfo(&info, image, 0, level);
    *w = info.ui32Width;
    *h = info.ui32Height;
    *d = info.ui32Depth ? info.ui32Depth : 1;
}

// The level exists and the layers lie inside the image.
bool LayersFit(const IMAGE* image, const VkImageSubresourceLayers& sub) {
    return sub.mipLevel < image->sInfo.mipLevels &&
           static_cast<uint64_t>(sub.baseArrayLayer) + sub.layerCount <= image->sInfo.arrayLayers;
}

// The box lies inside the level.
bool BoxFits(const IMAGE* image, uint32_t level, const VkOffset3D& o, const VkExtent3D& e) {
    uint32_t w = 0, h = 0, d = 0;
    LevelExtent(image, level, &w, &h, &d);
    return o.x >= 0 && o.y >= 0 && o.z >= 0 && static_cast<uint64_t>(o.x) + e.width <= w &&
           static_cast<uint64_t>(o.y) + e.height <= h && static_cast<uint64_t>(o.z) + e.depth <= d;
}

bool PointFits(const IMAGE* image, uint32_t level, const VkOffset3D& p) {
    uint32_t w = 0, h = 0, d = 0;
    LevelExtent(image, level, &w, &h, &d);
    return p.x >= 0 && p.y >= 0 && p.z >= 0 && static_cast<uint32_t>(p.x) <= w && static_cast<uint32_t>(p.y) <= h &&
           static_cast<uint32_t>(p.z) <= d;
}

// Copy and resolve share everything but the formats.
void CopyImageRegions(COMMAND_BUFFER* cb, IMAGE* src, IMAGE* dst, uint32_t regionCount, const VkImageCopy* regions,
                      bool bRaw) {
    if (ValidateImages(src, cb, dst, nullptr) != VK_SUCCESS) return;
    const uint32_t srcFormat = bRaw ? PickRawCopyFormat(src->eVLTPixFmt) : src->eVLTPixFmt;
    const uint32_t dstFormat = bRaw ? srcFormat : dst->eVLTPixFmt;
    TQ_COMMAND cmd;
    for (uint32_t r = 0; r < regionCount; ++r) {
        const VkImageCopy& c = regions[r];
        if (c.srcSubresource.layerCount != c.dstSubresource.layerCount) {
            VESK_ASSERT_TEXT("psImageCopy->srcSubresource.layerCount==psImageCopy->dstSubresource.layerCount",
                             "Mismatching layerCount");
        }
        const uint32_t layers = c.srcSubresource.layerCount < c.dstSubresource.layerCount
                                    ? c.srcSubresource.layerCount
                                    : c.dstSubresource.layerCount;
        if (!LayersFit(src, c.srcSubresource) || !LayersFit(dst, c.dstSubresource) ||
            !BoxFits(src, c.srcSubresource.mipLevel, c.srcOffset, c.extent) ||
            !BoxFits(dst, c.dstSubresource.mipLevel, c.dstOffset, c.extent)) {
            Refuse(cb, "Image copy region lies outside an image");
            return;
        }
        for (uint32_t j = 0; j < layers; ++j) {
            for (uint32_t i = 0; i < c.extent.depth; ++i) {
                const int32_t z = c.srcOffset.z + static_cast<int32_t>(i);
                InitTQCommandTemplate(&cmd);
                ImageSurface(&cmd.asSources[0], src, c.srcSubresource.baseArrayLayer + j, c.srcSubresource.mipLevel,
                             srcFormat, static_cast<float>(z));
                SetRect(&cmd.asSources[0], c.srcOffset.x, c.srcOffset.y,
                        c.srcOffset.x + static_cast<int32_t>(c.extent.width),
                        c.srcOffset.y + static_cast<int32_t>(c.extent.height));
                ImageSurface(&cmd.sDest, dst, c.dstSubresource.baseArrayLayer + j, c.dstSubresource.mipLevel, dstFormat,
                             static_cast<float>(c.dstOffset.z + (z - c.srcOffset.z)));
                SetRect(&cmd.sDest, c.dstOffset.x, c.dstOffset.y, c.dstOffset.x + static_cast<int32_t>(c.extent.width),
                        c.dstOffset.y + static_cast<int32_t>(c.extent.height));
                if (AddTQOperation(&cmd, cb, SUB_COMMAND_TYPE_TRANSFER) != VK_SUCCESS) return;
            }
        }
    }
}

struct BufferLayout {
    uint32_t R, IH, B;
    uint64_t S, layerBytes;
};

// Row length, image height and slice sizes of a buffer-image region; false when the region
// reaches outside the buffer or the engine's 32-bit offsets.
bool BufferRegion(const IMAGE* image, const BUFFER* buffer, const VkBufferImageCopy& c, BufferLayout* l) {
    l->R = c.bufferRowLength ? c.bufferRowLength : c.imageExtent.width;
    l->IH = c.bufferImageHeight ? c.bufferImageHeight : c.imageExtent.height;
    l->B = TexelBytes(image);
    l->S = static_cast<uint64_t>(l->B) * l->R * l->IH;
    l->layerBytes = l->S * c.imageExtent.depth;
    if (l->R < c.imageExtent.width || l->IH < c.imageExtent.height) return false;
    const uint64_t slices = static_cast<uint64_t>(c.imageSubresource.layerCount) * c.imageExtent.depth;
    if (slices == 0 || c.imageExtent.width == 0 || c.imageExtent.height == 0) return true;
    const uint64_t end = c.bufferOffset + (slices - 1) * l->S +
                         (static_cast<uint64_t>(c.imageExtent.height - 1) * l->R + c.imageExtent.width) * l->B;
    return end <= buffer->sObject.uiSize && end <= kMaxTransferEnd;
}

void BufferSurface(TQ_SURFACE* s, const BUFFER* buffer, uint32_t offset, uint32_t width, uint32_t height,
                   uint32_t stride, uint32_t format) {
    std::memset(s, 0, sizeof(*s));
    s->hMemDesc = buffer->sObject.hMemDesc;
    s->ui32ByteOffset = offset;
    s->ui32Width = width;
    s->ui32Height = height;
    s->ui32Stride = stride;
    s->ui32PixelFormat = format;
}

bool CheckBufferImageRegion(COMMAND_BUFFER* cb, const IMAGE* image, const BUFFER* buffer, const VkBufferImageCopy& c,
                            BufferLayout* l) {
    if (!LayersFit(image, c.imageSubresource) ||
        !BoxFits(image, c.imageSubresource.mipLevel, c.imageOffset, c.imageExtent) ||
        !BufferRegion(image, buffer, c, l)) {
        Refuse(cb, "Buffer-image copy region lies outside the image or the buffer");
        return false;
    }
    return true;
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdCopyImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                          VkImage dstImage, VkImageLayout, uint32_t regionCount,
                                          const VkImageCopy* pRegions) {
    CopyImageRegions(VeskFromHandle<COMMAND_BUFFER>(commandBuffer), VeskFromHandle<IMAGE>(srcImage),
                     VeskFromHandle<IMAGE>(dstImage), regionCount, pRegions, true);
}

VKAPI_ATTR void VKAPI_CALL vkCmdResolveImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                             VkImage dstImage, VkImageLayout, uint32_t regionCount,
                                             const VkImageResolve* pRegions) {
    static_assert(sizeof(VkImageResolve) == sizeof(VkImageCopy), "the same region layout");
    CopyImageRegions(VeskFromHandle<COMMAND_BUFFER>(commandBuffer), VeskFromHandle<IMAGE>(srcImage),
                     VeskFromHandle<IMAGE>(dstImage), regionCount, reinterpret_cast<const VkImageCopy*>(pRegions),
                     false);
}

VKAPI_ATTR void VKAPI_CALL vkCmdBlitImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                          VkImage dstImage, VkImageLayout, uint32_t regionCount,
                                          const VkImageBlit* pRegions, VkFilter filter) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    auto* src = VeskFromHandle<IMAGE>(srcImage);
    auto* dst = VeskFromHandle<IMAGE>(dstImage);
    if (ValidateImages(src, cb, dst, nullptr) != VK_SUCCESS) return;
    TQ_COMMAND cmd;
    for (uint32_t r = 0; r < regionCount; ++r) {
        const VkImageBlit& b = pRegions[r];
        if (b.srcSubresource.layerCount != b.dstSubresource.layerCount) {
            VESK_ASSERT_TEXT("psImageBlit->srcSubresource.layerCount==psImageBlit->dstSubresource.layerCount",
                             "Mismatching layerCount");
        }
        const uint32_t layers = b.srcSubresource.layerCount < b.dstSubresource.layerCount
                                    ? b.srcSubresource.layerCount
                                    : b.dstSubresource.layerCount;
        if (!LayersFit(src, b.srcSubresource) || !LayersFit(dst, b.dstSubresource) ||
            !PointFits(src, b.srcSubresource.mipLevel, b.srcOffsets[0]) ||
            !PointFits(src, b.srcSubresource.mipLevel, b.srcOffsets[1]) ||
            !PointFits(dst, b.dstSubresource.mipLevel, b.dstOffsets[0]) ||
            !PointFits(dst, b.dstSubresource.mipLevel, b.dstOffsets[1])) {
            Refuse(cb, "Blit region lies outside an image");
            return;
        }
        // Source slices in blit order; each destination slice is the one the source slice's
        // centre maps to, so that a 3D blit between different depth ranges scales in z too.
        const int32_t s0 = b.srcOffsets[0].z, s1 = b.srcOffsets[1].z;
        const int32_t d0 = b.dstOffsets[0].z, d1 = b.dstOffsets[1].z;
        const uint32_t n = static_cast<uint32_t>(s1 > s0 ? s1 - s0 : s0 - s1);
        for (uint32_t j = 0; j < layers; ++j) {
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t sz = s0 < s1 ? s0 + static_cast<int32_t>(i) : s0 - 1 - static_cast<int32_t>(i);
                const float dzf = static_cast<float>(d0) + (static_cast<float>(i) + 0.5f) *
                                                               static_cast<float>(d1 - d0) / static_cast<float>(n);
                int32_t dz = static_cast<int32_t>(dzf);
                if (static_cast<float>(dz) > dzf) --dz;
                InitTQCommandTemplate(&cmd);
                cmd.ui32Filter = filter == VK_FILTER_LINEAR ? 2 : 0;
                ImageSurface(&cmd.asSources[0], src, b.srcSubresource.baseArrayLayer + j, b.srcSubresource.mipLevel,
                             src->eVLTPixFmt, static_cast<float>(sz));
                SetRect(&cmd.asSources[0], b.srcOffsets[0].x, b.srcOffsets[0].y, b.srcOffsets[1].x, b.srcOffsets[1].y);
                ImageSurface(&cmd.sDest, dst, b.dstSubresource.baseArrayLayer + j, b.dstSubresource.mipLevel,
                             dst->eVLTPixFmt, static_cast<float>(dz));
                SetRect(&cmd.sDest, b.dstOffsets[0].x, b.dstOffsets[0].y, b.dstOffsets[1].x, b.dstOffsets[1].y);
                if (AddTQOperation(&cmd, cb, SUB_COMMAND_TYPE_TRANSFER) != VK_SUCCESS) return;
            }
        }
    }
}

VKAPI_ATTR void VKAPI_CALL vkCmdCopyBufferToImage(VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkImage dstImage,
                                                  VkImageLayout, uint32_t regionCount,
                                                  const VkBufferImageCopy* pRegions) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    auto* buffer = VeskFromHandle<BUFFER>(srcBuffer);
    auto* image = VeskFromHandle<IMAGE>(dstImage);
    if (ValidateImages(nullptr, cb, image, buffer) != VK_SUCCESS) return;
    const FORMAT_INFO* fi = FindFormatInfo(image->sInfo.format);
    const uint32_t infoBytes = fi && fi->ui32BitsPerPixel >= 8 ? fi->ui32BitsPerPixel / 8 : 1;
    TQ_COMMAND cmd;
    for (uint32_t r = 0; r < regionCount; ++r) {
        const VkBufferImageCopy& c = pRegions[r];
        BufferLayout l;
        if (!CheckBufferImageRegion(cb, image, buffer, c, &l)) return;
        uint32_t srcFormat = PickRawCopyFormat(image->eVLTPixFmt);
        uint32_t dstFormat = srcFormat;
        uint32_t flags = 0;
        if (image->eVLTPixFmt == kPixFmtD24S8) {
            switch (c.imageSubresource.aspectMask) {
            case VK_IMAGE_ASPECT_STENCIL_BIT:
                srcFormat = kPixFmtS8;
                dstFormat = kPixFmtD24S8;
                flags = kFlagsStencilOfD24S8;
                break;
            case VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT:
                break;
            default:
                if (c.imageSubresource.aspectMask != VK_IMAGE_ASPECT_DEPTH_BIT) {
                    VESK_ASSERT_TEXT("(psCopy->imageSubresource.aspectMask == VK_IMAGE_ASPECT_DEPTH_BIT)",
                                     "Aspect isn't depth or stencil on d24s8 format");
                }
                srcFormat = kPixFmtD24;
                dstFormat = kPixFmtD24S8;
                flags = kFlagsDepthOfD24S8;
                break;
            }
        }
        for (uint32_t i = 0; i < c.imageExtent.depth; ++i) {
            const int32_t z = c.imageOffset.z + static_cast<int32_t>(i);
            for (uint32_t g = 0; g < c.imageSubresource.layerCount; ++g) {
                uint64_t o = c.bufferOffset + g * l.layerBytes + i * l.S;
                // The engine reads from 4-byte aligned offsets: start whole texels earlier and
                // skip them through the rectangle.
                uint32_t back = 0;
                while (o % 4 != 0 && o >= infoBytes) {
                    o -= infoBytes;
                    ++back;
                }
                InitTQCommandTemplate(&cmd);
                cmd.ui32Flags = flags;
                BufferSurface(&cmd.asSources[0], buffer, static_cast<uint32_t>(o), c.imageExtent.width + back,
                              c.imageExtent.height, l.R + back, srcFormat);
                SetRect(&cmd.asSources[0], static_cast<int32_t>(back), 0,
                        static_cast<int32_t>(c.imageExtent.width + back), static_cast<int32_t>(c.imageExtent.height));
                ImageSurface(&cmd.sDest, image, c.imageSubresource.baseArrayLayer + g, c.imageSubresource.mipLevel,
                             dstFormat, static_cast<float>(z));
                SetRect(&cmd.sDest, c.imageOffset.x, c.imageOffset.y,
                        c.imageOffset.x + static_cast<int32_t>(c.imageExtent.width),
                        c.imageOffset.y + static_cast<int32_t>(c.imageExtent.height));
                if (AddTQOperation(&cmd, cb, SUB_COMMAND_TYPE_TRANSFER) != VK_SUCCESS) return;
            }
        }
    }
}

VKAPI_ATTR void VKAPI_CALL vkCmdCopyImageToBuffer(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                                                  VkBuffer dstBuffer, uint32_t regionCount,
                                                  const VkBufferImageCopy* pRegions) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    auto* image = VeskFromHandle<IMAGE>(srcImage);
    auto* buffer = VeskFromHandle<BUFFER>(dstBuffer);
    if (ValidateImages(image, cb, nullptr, buffer) != VK_SUCCESS) return;
    TQ_COMMAND cmd;
    for (uint32_t r = 0; r < regionCount; ++r) {
        const VkBufferImageCopy& c = pRegions[r];
        if (c.imageExtent.depth == 0) continue;
        BufferLayout l;
        if (!CheckBufferImageRegion(cb, image, buffer, c, &l)) return;
        uint32_t srcFormat = PickRawCopyFormat(image->eVLTPixFmt);
        uint32_t dstFormat = srcFormat;
        if (image->eVLTPixFmt == kPixFmtD24S8) {
            switch (c.imageSubresource.aspectMask) {
            case VK_IMAGE_ASPECT_STENCIL_BIT:
                srcFormat = kPixFmtD24S8;
                dstFormat = kPixFmtS8;
                break;
            case VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT:
                break;
            default:
                if (c.imageSubresource.aspectMask != VK_IMAGE_ASPECT_DEPTH_BIT) {
                    VESK_ASSERT_TEXT("(psCopy->imageSubresource.aspectMask == VK_IMAGE_ASPECT_DEPTH_BIT)",
                                     "Aspect isn't depth or stencil on d24s8 format");
                }
                srcFormat = dstFormat = kPixFmtD24S8;
                break;
            }
        }
        const bool bCompute = VeskAppHints().ui32EnableCDMTransfer != 0 && !IsPixelFormatCompressed(image->eVLTPixFmt) &&
                              c.imageOffset.x == 0 && c.imageOffset.y == 0 && c.imageOffset.z == 0 &&
                              c.imageExtent.depth == 1;
        for (uint32_t j = 0; j < c.imageExtent.depth; ++j) {
            for (uint32_t g = 0; g < c.imageSubresource.layerCount; ++g) {
                const uint64_t o = c.bufferOffset + g * l.layerBytes + j * l.S;
                InitTQCommandTemplate(&cmd);
                ImageSurface(&cmd.asSources[0], image, c.imageSubresource.baseArrayLayer + g,
                             c.imageSubresource.mipLevel, srcFormat, static_cast<float>(c.imageOffset.z + j));
                SetRect(&cmd.asSources[0], c.imageOffset.x, c.imageOffset.y,
                        c.imageOffset.x + static_cast<int32_t>(c.imageExtent.width),
                        c.imageOffset.y + static_cast<int32_t>(c.imageExtent.height));
                BufferSurface(&cmd.sDest, buffer, static_cast<uint32_t>(o), c.imageExtent.width,
                              c.imageExtent.height, l.R, dstFormat);
                SetRect(&cmd.sDest, 0, 0, static_cast<int32_t>(c.imageExtent.width),
                        static_cast<int32_t>(c.imageExtent.height));
                VkResult eResult;
                if (bCompute) {
                    SUBRESOURCE_INFO info;
                    ImageGetSubresourceInfo(&info, image, c.imageSubresource.baseArrayLayer + g,
                                            c.imageSubresource.mipLevel);
                    eResult = AddComputeTransferOp(cb, &cmd, image->sObject.sVirtAddr.uiAddr + info.ui32Offset,
                                                   buffer->sObject.sVirtAddr.uiAddr + o);
                    if (eResult != VK_SUCCESS) VeskCommandBufferSetError(cb, eResult);
                } else {
                    eResult = AddTQOperation(&cmd, cb, SUB_COMMAND_TYPE_TRANSFER);
                }
                if (eResult != VK_SUCCESS) return;
            }
        }
    }
}

/* ---- Image clears ------------------------------------------------------------------------ */

void ClearImage(IMAGE* image, COMMAND_BUFFER* cb, const VkClearColorValue* psColour,
                const VkClearDepthStencilValue* psDepthStencil, uint32_t rangeCount,
                const VkImageSubresourceRange* ranges) {
    if (ValidateImages(nullptr, cb, image, nullptr) != VK_SUCCESS) return;
    const uint32_t depthBits = GetPixelFormatDepthBits(image->eVLTPixFmt);
    const uint32_t stencilBits = GetPixelFormatStencilBits(image->eVLTPixFmt);
    // Every range is checked before the clear texel is allocated.
    for (uint32_t r = 0; r < rangeCount; ++r) {
        const VkImageSubresourceRange& range = ranges[r];
        const uint32_t layers = range.layerCount == VK_REMAINING_ARRAY_LAYERS
                                    ? (range.baseArrayLayer < image->sInfo.arrayLayers
                                           ? image->sInfo.arrayLayers - range.baseArrayLayer
                                           : 0)
                                    : range.layerCount;
        const uint32_t levels = range.levelCount == VK_REMAINING_MIP_LEVELS
                                    ? (range.baseMipLevel < image->sInfo.mipLevels
                                           ? image->sInfo.mipLevels - range.baseMipLevel
                                           : 0)
                                    : range.levelCount;
        if (static_cast<uint64_t>(range.baseArrayLayer) + layers > image->sInfo.arrayLayers ||
            static_cast<uint64_t>(range.baseMipLevel) + levels > image->sInfo.mipLevels ||
            range.baseArrayLayer >= image->sInfo.arrayLayers || range.baseMipLevel >= image->sInfo.mipLevels) {
            Refuse(cb, "Clear range lies outside the image");
            return;
        }
    }

    cb->psAllocationContext->pszDebugLabel = "CommandBuffer_SubAllocation";
    auto* node = static_cast<SUB_ALLOCATION_NODE*>(VeskAlloc(cb->psAllocationContext, sizeof(SUB_ALLOCATION_NODE)));
    if (!node) {
        VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    const DEVICE* device = cb->sObject.psDevice;
    if (SubAllocDeviceMem(device->hGeneralHeap, 16, 64, &node->psMemory, VESK_SOURCE_PATH, __LINE__) != VK_SUCCESS) {
        VeskFree(cb->psAllocationContext, node);
        VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return;
    }
    node->psNext = cb->psSubAllocations;
    cb->psSubAllocations = node;
    void* cpu = nullptr;
    if (LMCSRVAcquireCPUMappingMIW(node->psMemory, &cpu) != LMCSRV_OK) {
        VeskCommandBufferSetError(cb, VK_ERROR_MEMORY_MAP_FAILED);
        return;
    }
    uint32_t texel[4] = {0, 0, 0, 0};
    uint32_t sourceFormat = 0;
    if (psColour) {
        std::memcpy(texel, psColour, sizeof(texel));
        const VkFormat format = image->sInfo.format;
        if (FormatIsFloat(format) || FormatIsNormalised(format)) {
            sourceFormat = kClearFormatFloat;
        } else {
            sourceFormat = FormatIsSigned(format) ? kClearFormatSint : kClearFormatUint;
        }
    } else if (psDepthStencil) {
        // Out-of-range depths (NaN included) would make the integer conversions undefined.
        const float d = psDepthStencil->depth;
        const float depth = d >= 0.0f ? (d <= 1.0f ? d : 1.0f) : 0.0f;
        if (depthBits == 32) {
            std::memcpy(texel, &depth, sizeof(float));
            sourceFormat = kPixFmtD32F;
        } else if (depthBits == 16) {
            texel[0] = static_cast<uint32_t>(depth * 65535.0f) & 0xFFFFu;
            sourceFormat = kPixFmtD16;
        } else {
            texel[0] = (static_cast<uint32_t>(depth * 16777215.0f) & 0xFFFFFFu) | ((psDepthStencil->stencil & 0xFFu) << 24);
            sourceFormat = kPixFmtD24S8;
        }
    }
    std::memcpy(cpu, texel, sizeof(texel));
    LMCSRVReleaseCPUMappingMIW(node->psMemory);

    const uint32_t depthMask = stencilBits ? kFlagsDepthOfD24S8 : 0;
    const uint32_t stencilMask = depthBits && stencilBits ? kFlagsStencilOfD24S8 : 0;
    TQ_COMMAND cmd;
    for (uint32_t r = 0; r < rangeCount; ++r) {
        const VkImageSubresourceRange& range = ranges[r];
        uint32_t flags = 0;
        switch (range.aspectMask) {
        case VK_IMAGE_ASPECT_DEPTH_BIT:
            if (psColour) VESK_ASSERT_TEXT("!psColour", "Mismatching aspect (DEPTH) and clear function");
            flags = depthMask;
            if (!depthBits) {
                VESK_ASSERT_TEXT("bDepthBits", "Clearing depth aspect, but no depth bits");
                flags = 0;
            }
            break;
        case VK_IMAGE_ASPECT_STENCIL_BIT:
            if (psColour) VESK_ASSERT_TEXT("!psColour", "Mismatching aspect (STENCIL) and clear function");
            flags = stencilMask;
            if (!stencilBits) {
                VESK_ASSERT_TEXT("bStencilBits", "Clearing stencil aspect, but no stencil bits");
                flags = 0;
            }
            break;
        case VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT:
            if (psColour) VESK_ASSERT_TEXT("!psColour", "Mismatching aspect (DEPTH+STENCIL) and clear function");
            if (!(depthBits && stencilBits)) {
                VESK_ASSERT_TEXT("bDepthBits&&bStencilBits", "Clearing depth and stencil aspects, but missing bits");
            }
            break;
        default:
            if (!psColour) VESK_ASSERT_TEXT("psColour", "Mismatching aspect (COLOUR) and clear function");
            break;
        }
        const uint32_t layers = range.layerCount == VK_REMAINING_ARRAY_LAYERS
                                    ? image->sInfo.arrayLayers - range.baseArrayLayer
                                    : range.layerCount;
        const uint32_t levels = range.levelCount == VK_REMAINING_MIP_LEVELS ? image->sInfo.mipLevels - range.baseMipLevel
                                                                            : range.levelCount;
        for (uint32_t j = 0; j < layers; ++j) {
            for (uint32_t k = 0; k < levels; ++k) {
                SUBRESOURCE_INFO info;
                ImageGetSubresourceInfo(&info, image, range.baseArrayLayer + j, range.baseMipLevel + k);
                for (uint32_t z = 0; z < info.ui32Depth; ++z) {
                    InitTQCommandTemplate(&cmd);
                    cmd.ui32Flags = flags;
                    TQ_SURFACE& s = cmd.asSources[0];
                    s.hMemDesc = node->psMemory->hMemDesc;
                    s.ui32Width = 1;
                    s.ui32Height = 1;
                    s.ui32Stride = 1;
                    s.ui32PixelFormat = sourceFormat;
                    s.ui32SampleCount = static_cast<uint32_t>(image->sInfo.samples);
                    SetRect(&s, 0, 0, 1, 1);
                    ImageSurface(&cmd.sDest, image, range.baseArrayLayer + j, range.baseMipLevel + k,
                                 image->eVLTPixFmt, static_cast<float>(z));
                    SetRect(&cmd.sDest, 0, 0, static_cast<int32_t>(info.ui32Width),
                            static_cast<int32_t>(info.ui32Height));
                    if (AddTQOperation(&cmd, cb, SUB_COMMAND_TYPE_TRANSFER) != VK_SUCCESS) return;
                }
            }
        }
    }
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearColorImage(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout,
                                                const VkClearColorValue* pColor, uint32_t rangeCount,
                                                const VkImageSubresourceRange* pRanges) {
    ClearImage(VeskFromHandle<IMAGE>(image), VeskFromHandle<COMMAND_BUFFER>(commandBuffer), pColor, nullptr,
               rangeCount, pRanges);
}

VKAPI_ATTR void VKAPI_CALL vkCmdClearDepthStencilImage(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout,
                                                       const VkClearDepthStencilValue* pDepthStencil,
                                                       uint32_t rangeCount, const VkImageSubresourceRange* pRanges) {
    ClearImage(VeskFromHandle<IMAGE>(image), VeskFromHandle<COMMAND_BUFFER>(commandBuffer), nullptr, pDepthStencil,
               rangeCount, pRanges);
}
