// Image transfers and image clears as transfer-queue commands: one command per slice of one layer
// of one mip level, its surfaces taken from the images' subresource layout. Every region is checked
// against the objects it names, by one rule per kind of region, before anything is recorded for it:
// a level, layer, box or buffer range outside its object, or a box of a compressed image off its
// block boundaries (but for a blit's source, which the engine decodes texel by texel), is refused
// with VK_ERROR_FEATURE_NOT_PRESENT in the sticky error (the engine writes through page tables;
// past an image or buffer lies another object's memory). The buffer side of a buffer-image copy is
// addressed in the units of its own format: blocks of a compressed format, one byte a texel for the
// stencil aspect of D24S8. With the app hint "EnableCDMTransfer" on, an image-to-buffer copy of an
// uncompressed image whose region starts at the origin of one slice is recorded as a compute-shader
// transfer instead (compute_transfer).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/buffer.h"
#include "core/compute.h"
#include "core/device.h"
#include "core/format.h"
#include "core/image.h"
#include "core/init.h"
#include "core/memory.h"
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
constexpr uint64_t kMaxTransferEnd = UINT32_MAX;

void Refuse(COMMAND_BUFFER* cb, const char* pszWhat) {
    VESK_ERROR("%s", pszWhat);
    VeskCommandBufferSetError(cb, VK_ERROR_FEATURE_NOT_PRESENT);
}

uint32_t TexelBytes(const IMAGE* image) {
    const uint32_t b = GetPixelFormatBytesPerPixel(image->eVLTPixFmt);
    return b ? b : 1;
}

// What the transfer engine addresses memory in for a format: texels, or the blocks of a
// compressed format.
struct TexelUnit {
    uint32_t ui32Bytes, ui32Width, ui32Height;
};

TexelUnit UnitOf(VLT_PIXFMT eFormat) {
    COMPRESSED_BLOCK_INFO sBlock;
    if (IsPixelFormatCompressed(eFormat) && GetCompressedBlockInfo(eFormat, &sBlock)) {
        return {sBlock.ui16BytesPerBlock, sBlock.ui16Footprint & 0xFFu, static_cast<uint32_t>(sBlock.ui16Footprint >> 8)};
    }
    const uint32_t b = GetPixelFormatBytesPerPixel(eFormat);
    return {b ? b : 1, 1, 1};
}

uint64_t DivUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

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

void SetRect(TQ_SURFACE* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    s->i32X0 = x0;
    s->i32Y0 = y0;
    s->i32X1 = x1;
    s->i32Y1 = y1;
}

/* ---- Region checks: one rule per kind of region, for every command -------------------------- */

// The level exists and the layers lie inside the image.
bool LayersFit(const IMAGE* image, const VkImageSubresourceLayers& sub) {
    return sub.mipLevel < image->sInfo.mipLevels &&
           static_cast<uint64_t>(sub.baseArrayLayer) + sub.layerCount <= image->sInfo.arrayLayers;
}

// The box from corner a to corner b (either may be the lower, as a blit's are) lies inside the
// level; in a compressed image whose blocks move whole it starts on a block and ends on one or at
// the level's edge (a blit's source is decoded texel by texel, anywhere in the level).
bool BoxFits(const IMAGE* image, uint32_t level, const VkOffset3D& a, const VkOffset3D& b, bool bWholeBlocks = true) {
    SUBRESOURCE_INFO info;
    ImageGetSubresourceInfo(&info, image, 0, level);
    const int64_t size[3] = {info.ui32Width, info.ui32Height, info.ui32Depth ? info.ui32Depth : 1};
    const int64_t lo[3] = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    const int64_t hi[3] = {std::max<int64_t>(a.x, b.x), std::max<int64_t>(a.y, b.y), std::max<int64_t>(a.z, b.z)};
    const TexelUnit unit = bWholeBlocks ? UnitOf(image->eVLTPixFmt) : TexelUnit{1, 1, 1};
    const int64_t block[3] = {unit.ui32Width, unit.ui32Height, 1};
    for (int i = 0; i < 3; ++i) {
        if (lo[i] < 0 || hi[i] > size[i]) return false;
        if (lo[i] % block[i] != 0 || (hi[i] % block[i] != 0 && hi[i] != size[i])) return false;
    }
    return true;
}

VkOffset3D End(const VkOffset3D& o, const VkExtent3D& e) {
    return {static_cast<int32_t>(o.x + static_cast<int64_t>(e.width)),
            static_cast<int32_t>(o.y + static_cast<int64_t>(e.height)),
            static_cast<int32_t>(o.z + static_cast<int64_t>(e.depth))};
}

// A region's box inside (layers, level) of an image; extents beyond 32-bit ends do not fit.
bool RegionFits(const IMAGE* image, const VkImageSubresourceLayers& sub, const VkOffset3D& o, const VkExtent3D& e) {
    if (o.x + static_cast<int64_t>(e.width) > INT32_MAX || o.y + static_cast<int64_t>(e.height) > INT32_MAX ||
        o.z + static_cast<int64_t>(e.depth) > INT32_MAX) {
        return false;
    }
    return LayersFit(image, sub) && BoxFits(image, sub.mipLevel, o, End(o, e));
}

// The layers both sides of an image-to-image region name (they should be equal).
uint32_t PairedLayers(const VkImageSubresourceLayers& src, const VkImageSubresourceLayers& dst,
                      const char* pszCondition) {
    if (src.layerCount != dst.layerCount) VESK_ASSERT_TEXT(pszCondition, "Mismatching layerCount");
    return std::min(src.layerCount, dst.layerCount);
}

// How a buffer-image region lays texels out in the buffer, in the units of the buffer side's
// format (blocks for a compressed format): rows of R texels, slices of IH rows, one slice after
// another per layer.
struct BufferLayout {
    TexelUnit sUnit;
    uint32_t ui32RowLength;      // R, in texels
    uint64_t ui64SliceBytes;
    uint64_t ui64LayerBytes;
};

// False when the region reaches outside the buffer or the engine's 32-bit offsets.
bool BufferFits(const BUFFER* buffer, const VkBufferImageCopy& c, VLT_PIXFMT eBufferFormat, BufferLayout* l) {
    l->sUnit = UnitOf(eBufferFormat);
    l->ui32RowLength = c.bufferRowLength ? c.bufferRowLength : c.imageExtent.width;
    const uint32_t ui32ImageHeight = c.bufferImageHeight ? c.bufferImageHeight : c.imageExtent.height;
    if (l->ui32RowLength < c.imageExtent.width || ui32ImageHeight < c.imageExtent.height) return false;
    const uint64_t ui64RowBytes = DivUp(l->ui32RowLength, l->sUnit.ui32Width) * l->sUnit.ui32Bytes;
    l->ui64SliceBytes = ui64RowBytes * DivUp(ui32ImageHeight, l->sUnit.ui32Height);
    l->ui64LayerBytes = l->ui64SliceBytes * c.imageExtent.depth;
    const uint64_t ui64Slices = static_cast<uint64_t>(c.imageSubresource.layerCount) * c.imageExtent.depth;
    if (ui64Slices == 0 || c.imageExtent.width == 0 || c.imageExtent.height == 0) return true;
    const uint64_t ui64End = c.bufferOffset + (ui64Slices - 1) * l->ui64SliceBytes +
                             (DivUp(c.imageExtent.height, l->sUnit.ui32Height) - 1) * ui64RowBytes +
                             DivUp(c.imageExtent.width, l->sUnit.ui32Width) * l->sUnit.ui32Bytes;
    return ui64End <= buffer->sObject.uiSize && ui64End <= kMaxTransferEnd;
}

// The formats of the buffer and image sides of a buffer-image copy, and the write mask of an
// upload. The aspects of D24S8 travel as their own buffer texels: 4-byte depth, 1-byte stencil.
struct AspectFormats {
    uint32_t ui32Buffer, ui32Image, ui32Flags;
};

AspectFormats BufferImageFormats(const IMAGE* image, VkImageAspectFlags aspect, bool bToImage) {
    const uint32_t raw = PickRawCopyFormat(image->eVLTPixFmt);
    if (image->eVLTPixFmt != kPixFmtD24S8) return {raw, raw, 0};
    switch (aspect) {
    case VK_IMAGE_ASPECT_STENCIL_BIT:
        return {kPixFmtS8, kPixFmtD24S8, bToImage ? TQ_FLAG_STENCIL_ONLY : 0};
    case VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT:
        return {raw, raw, 0};
    default:
        if (aspect != VK_IMAGE_ASPECT_DEPTH_BIT) {
            VESK_ASSERT_TEXT("(psCopy->imageSubresource.aspectMask == VK_IMAGE_ASPECT_DEPTH_BIT)",
                             "Aspect isn't depth or stencil on d24s8 format");
        }
        return bToImage ? AspectFormats{kPixFmtD24, kPixFmtD24S8, TQ_FLAG_DEPTH_ONLY}
                        : AspectFormats{kPixFmtD24S8, kPixFmtD24S8, 0};
    }
}

// Checks a buffer-image region against the image and the buffer; refuses the command when it
// reaches outside either.
bool CheckBufferImageRegion(COMMAND_BUFFER* cb, const IMAGE* image, const BUFFER* buffer, const VkBufferImageCopy& c,
                            VLT_PIXFMT eBufferFormat, BufferLayout* l) {
    if (!RegionFits(image, c.imageSubresource, c.imageOffset, c.imageExtent) ||
        !BufferFits(buffer, c, eBufferFormat, l)) {
        Refuse(cb, "Buffer-image copy region lies outside the image or the buffer");
        return false;
    }
    return true;
}

// The layers and levels a clear range names; false when they reach outside the image.
bool RangeCounts(const IMAGE* image, const VkImageSubresourceRange& range, uint32_t* layers, uint32_t* levels) {
    const uint32_t ui32Layers = image->sInfo.arrayLayers, ui32Levels = image->sInfo.mipLevels;
    if (range.baseArrayLayer >= ui32Layers || range.baseMipLevel >= ui32Levels) return false;
    *layers = range.layerCount == VK_REMAINING_ARRAY_LAYERS ? ui32Layers - range.baseArrayLayer : range.layerCount;
    *levels = range.levelCount == VK_REMAINING_MIP_LEVELS ? ui32Levels - range.baseMipLevel : range.levelCount;
    return static_cast<uint64_t>(range.baseArrayLayer) + *layers <= ui32Layers &&
           static_cast<uint64_t>(range.baseMipLevel) + *levels <= ui32Levels;
}

// The source depth a blit reads for destination slice dz (Vulkan's w coordinate of the slice's
// centre, in slices): the slice under it for the nearest filter; for the linear filter the
// position half a slice below it, clamped to the level's first and last slice, whose fraction
// weighs the slice above against the slice below.
float BlitSourceZ(const VkImageBlit& b, int32_t dz, bool bLinear, uint32_t ui32Depth) {
    const double s0 = b.srcOffsets[0].z, s1 = b.srcOffsets[1].z;
    const double d0 = b.dstOffsets[0].z, d1 = b.dstOffsets[1].z;
    const double w = s0 + (dz - d0 + 0.5) * (s1 - s0) / (d1 - d0);
    if (!bLinear) return static_cast<float>(std::floor(w));
    return static_cast<float>(std::clamp(w - 0.5, 0.0, ui32Depth - 1.0));
}

// The destination's extent of an image-to-image region, whose extent is in the source's texels:
// as many units (texels, or blocks of a compressed format) as the source's extent covers, a last
// block that reaches past the destination level's edge ending at that edge.
VkExtent3D DestinationExtent(const IMAGE* dst, const VkImageCopy& c, const TexelUnit& from, const TexelUnit& to) {
    SUBRESOURCE_INFO info;
    ImageGetSubresourceInfo(&info, dst, 0, c.dstSubresource.mipLevel);
    auto side = [](uint32_t texels, uint32_t fromBlock, uint32_t toBlock, int32_t offset, uint32_t size) {
        int64_t end = offset + static_cast<int64_t>(DivUp(texels, fromBlock) * toBlock);
        if (end > size && end - size < toBlock) end = size;
        return static_cast<uint32_t>(std::clamp<int64_t>(end - offset, 0, UINT32_MAX));
    };
    return {side(c.extent.width, from.ui32Width, to.ui32Width, c.dstOffset.x, info.ui32Width),
            side(c.extent.height, from.ui32Height, to.ui32Height, c.dstOffset.y, info.ui32Height), c.extent.depth};
}

// Copy and resolve share everything but the formats. A copy moves units of one size: each
// surface takes the raw format of its own image (a compressed format its own), so that between
// a compressed and an uncompressed image each block is one texel.
void CopyImageRegions(COMMAND_BUFFER* cb, IMAGE* src, IMAGE* dst, uint32_t regionCount, const VkImageCopy* regions,
                      bool bRaw) {
    if (ValidateImages(src, cb, dst, nullptr) != VK_SUCCESS) return;
    const uint32_t srcFormat = bRaw ? PickRawCopyFormat(src->eVLTPixFmt) : src->eVLTPixFmt;
    const uint32_t dstFormat = bRaw ? PickRawCopyFormat(dst->eVLTPixFmt) : dst->eVLTPixFmt;
    const TexelUnit srcUnit = UnitOf(src->eVLTPixFmt), dstUnit = UnitOf(dst->eVLTPixFmt);
    if (bRaw && srcUnit.ui32Bytes != dstUnit.ui32Bytes) {
        Refuse(cb, "Image copy between formats of different texel or block sizes");
        return;
    }
    TQ_COMMAND cmd;
    for (uint32_t r = 0; r < regionCount; ++r) {
        const VkImageCopy& c = regions[r];
        const uint32_t layers = PairedLayers(c.srcSubresource, c.dstSubresource,
                                             "psImageCopy->srcSubresource.layerCount==psImageCopy->dstSubresource.layerCount");
        const VkExtent3D dstExtent = DestinationExtent(dst, c, srcUnit, dstUnit);
        if (!RegionFits(src, c.srcSubresource, c.srcOffset, c.extent) ||
            !RegionFits(dst, c.dstSubresource, c.dstOffset, dstExtent)) {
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
                SetRect(&cmd.sDest, c.dstOffset.x, c.dstOffset.y, c.dstOffset.x + static_cast<int32_t>(dstExtent.width),
                        c.dstOffset.y + static_cast<int32_t>(dstExtent.height));
                if (AddTQOperation(&cmd, cb, SUB_COMMAND_TYPE_TRANSFER) != VK_SUCCESS) return;
            }
        }
    }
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
        const uint32_t layers = PairedLayers(b.srcSubresource, b.dstSubresource,
                                             "psImageBlit->srcSubresource.layerCount==psImageBlit->dstSubresource.layerCount");
        if (!LayersFit(src, b.srcSubresource) || !LayersFit(dst, b.dstSubresource) ||
            !BoxFits(src, b.srcSubresource.mipLevel, b.srcOffsets[0], b.srcOffsets[1], false) ||
            !BoxFits(dst, b.dstSubresource.mipLevel, b.dstOffsets[0], b.dstOffsets[1])) {
            Refuse(cb, "Blit region lies outside an image");
            return;
        }
        // One command per destination slice, reading the source at the depth the slice's centre
        // maps to, as the blit's filter samples it in x and y. An empty depth range blits nothing.
        const int32_t d0 = b.dstOffsets[0].z, d1 = b.dstOffsets[1].z;
        if (b.srcOffsets[0].z == b.srcOffsets[1].z) continue;
        SUBRESOURCE_INFO info;
        ImageGetSubresourceInfo(&info, src, 0, b.srcSubresource.mipLevel);
        for (uint32_t j = 0; j < layers; ++j) {
            for (int32_t dz = std::min(d0, d1); dz < std::max(d0, d1); ++dz) {
                InitTQCommandTemplate(&cmd);
                cmd.ui32Filter = filter == VK_FILTER_LINEAR ? TQ_FILTER_LINEAR : TQ_FILTER_NEAREST;
                ImageSurface(&cmd.asSources[0], src, b.srcSubresource.baseArrayLayer + j, b.srcSubresource.mipLevel,
                             src->eVLTPixFmt, BlitSourceZ(b, dz, filter == VK_FILTER_LINEAR, info.ui32Depth));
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
    TQ_COMMAND cmd;
    for (uint32_t r = 0; r < regionCount; ++r) {
        const VkBufferImageCopy& c = pRegions[r];
        const AspectFormats f = BufferImageFormats(image, c.imageSubresource.aspectMask, true);
        BufferLayout l;
        if (!CheckBufferImageRegion(cb, image, buffer, c, f.ui32Buffer, &l)) return;
        for (uint32_t i = 0; i < c.imageExtent.depth; ++i) {
            const int32_t z = c.imageOffset.z + static_cast<int32_t>(i);
            for (uint32_t g = 0; g < c.imageSubresource.layerCount; ++g) {
                uint64_t o = c.bufferOffset + g * l.ui64LayerBytes + i * l.ui64SliceBytes;
                // The engine reads from 4-byte aligned offsets: start whole buffer texels earlier
                // and skip them through the rectangle. Rows stay R texels apart.
                uint32_t back = 0;
                while (o % 4 != 0 && o >= l.sUnit.ui32Bytes) {
                    o -= l.sUnit.ui32Bytes;
                    ++back;
                }
                InitTQCommandTemplate(&cmd);
                cmd.ui32Flags = f.ui32Flags;
                BufferSurface(&cmd.asSources[0], buffer, static_cast<uint32_t>(o), c.imageExtent.width + back,
                              c.imageExtent.height, l.ui32RowLength, f.ui32Buffer);
                SetRect(&cmd.asSources[0], static_cast<int32_t>(back), 0,
                        static_cast<int32_t>(c.imageExtent.width + back), static_cast<int32_t>(c.imageExtent.height));
                ImageSurface(&cmd.sDest, image, c.imageSubresource.baseArrayLayer + g, c.imageSubresource.mipLevel,
                             f.ui32Image, static_cast<float>(z));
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
        const AspectFormats f = BufferImageFormats(image, c.imageSubresource.aspectMask, false);
        BufferLayout l;
        if (!CheckBufferImageRegion(cb, image, buffer, c, f.ui32Buffer, &l)) return;
        const bool bCompute = VeskAppHints().ui32EnableCDMTransfer != 0 && !IsPixelFormatCompressed(image->eVLTPixFmt) &&
                              c.imageOffset.x == 0 && c.imageOffset.y == 0 && c.imageOffset.z == 0 &&
                              c.imageExtent.depth == 1;
        for (uint32_t j = 0; j < c.imageExtent.depth; ++j) {
            for (uint32_t g = 0; g < c.imageSubresource.layerCount; ++g) {
                const uint64_t o = c.bufferOffset + g * l.ui64LayerBytes + j * l.ui64SliceBytes;
                InitTQCommandTemplate(&cmd);
                ImageSurface(&cmd.asSources[0], image, c.imageSubresource.baseArrayLayer + g,
                             c.imageSubresource.mipLevel, f.ui32Image, static_cast<float>(c.imageOffset.z + j));
                SetRect(&cmd.asSources[0], c.imageOffset.x, c.imageOffset.y,
                        c.imageOffset.x + static_cast<int32_t>(c.imageExtent.width),
                        c.imageOffset.y + static_cast<int32_t>(c.imageExtent.height));
                BufferSurface(&cmd.sDest, buffer, static_cast<uint32_t>(o), c.imageExtent.width,
                              c.imageExtent.height, l.ui32RowLength, f.ui32Buffer);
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
        uint32_t layers = 0, levels = 0;
        if (!RangeCounts(image, ranges[r], &layers, &levels)) {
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

    const uint32_t depthMask = stencilBits ? TQ_FLAG_DEPTH_ONLY : 0;
    const uint32_t stencilMask = depthBits && stencilBits ? TQ_FLAG_STENCIL_ONLY : 0;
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
        uint32_t layers = 0, levels = 0;
        RangeCounts(image, range, &layers, &levels);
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
