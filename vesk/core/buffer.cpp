// Buffers (their device-virtual ranges and memory requirements) and buffer views (their texture
// state words). The checks the application's structures get only log, as everywhere in the
// driver; what would make a range or a state word wrong is refused with an error instead.
#include "core/buffer.h"

#include "core/device.h"
#include "core/format.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "hwcommon/tagstate.h"

#define VESK_SOURCE_PATH "vesk/core/buffer"

namespace {

constexpr uint32_t kVirtualRangeFlags = 0x303;
constexpr uint32_t kMaxBufferCreateFlags = 7;
constexpr uint32_t kMemoryAlignment = 4096;
constexpr uint32_t kMemoryTypeBits = 1;
// The height field of the texture words holds height - 1 in 14 bits.
constexpr uint64_t kMaxViewRows = 16384;

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateBuffer(VkDevice device, const VkBufferCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator,
                                              VkBuffer* pBuffer) {
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO");
    }
    if (pCreateInfo->pNext) {
        VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO");
    }
    VESK_ASSERT(pCreateInfo->flags <= kMaxBufferCreateFlags, "Unsupported creation flags");

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_BUFFER, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psBuffer = reinterpret_cast<BUFFER*>(psObject);
    psBuffer->sInfo = *pCreateInfo;

    const uint64_t ui64Size = pCreateInfo->size;
    psBuffer->sObject.bExtraPage = BufferNeedsExtraPage(ui64Size) ? 1 : 0;
    // Computed on 64 bits: a size near 2^64 must not wrap to a small range, and a count the
    // services' 32 bits cannot hold must not reserve fewer pages than the buffer spans.
    const uint64_t ui64Pages = VeskPageCount64(ui64Size) + psBuffer->sObject.bExtraPage;
    if (ui64Pages > UINT32_MAX ||
        LMCSRVDevMemXAllocVirtualRange(psDevice->hDevMemContext, static_cast<uint32_t>(ui64Pages),
                                       kVirtualRangeFlags, "VK BUFFER",
                                       &psBuffer->sObject.hVirtRange,
                                       &psBuffer->sObject.sVirtAddr.uiAddr) != LMCSRV_OK) {
        VESK_ERROR("Failed to allocate %llu bytes of virtual memory",
                   static_cast<unsigned long long>(ui64Size));
        VeskFree(&sContext, psBuffer);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    psBuffer->sObject.uiSize = ui64Size;

    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psBuffer->sObject.sHeader);
    *pBuffer = VeskToHandle<VkBuffer>(psBuffer);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkGetBufferMemoryRequirements(VkDevice, VkBuffer buffer,
                                                         VkMemoryRequirements* pMemoryRequirements) {
    BUFFER* psBuffer = VeskFromHandle<BUFFER>(buffer);
    VESK_ASSERT_TYPE(psBuffer, OBJECT_TYPE_BUFFER);
    // The extra page is the driver's own: it is never part of the size the application binds.
    pMemoryRequirements->size = psBuffer->sObject.uiSize;
    pMemoryRequirements->alignment = kMemoryAlignment;
    pMemoryRequirements->memoryTypeBits = kMemoryTypeBits;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateBufferView(VkDevice device,
                                                  const VkBufferViewCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator,
                                                  VkBufferView* pView) {
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO");
    }
    if (pCreateInfo->pNext) {
        VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO");
    }
    VESK_ASSERT(pCreateInfo->flags == 0, "Unsupported creation flags");
    BUFFER* psBuffer = VeskFromHandle<BUFFER>(pCreateInfo->buffer);
    VESK_ASSERT_TYPE(psBuffer, OBJECT_TYPE_BUFFER);

    // A format with no hardware format has no texel size: nothing could be read through it.
    const VLT_PIXFMT ePixFmt = FormatGetPixelFormat(pCreateInfo->format);
    const uint32_t ui32BytesPerTexel = ePixFmt ? GetPixelFormatBytesPerPixel(ePixFmt) : 0;
    if (ui32BytesPerTexel == 0) {
        VESK_ERROR("Format %d has no texel buffer layout", static_cast<int>(pCreateInfo->format));
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }

    // The range must lie inside the buffer: VK_WHOLE_SIZE past the end would wrap to a huge
    // range, and any range past the end lets the texture unit read beyond the buffer's pages.
    const uint64_t ui64BufferSize = psBuffer->sObject.uiSize;
    const uint64_t ui64Offset = pCreateInfo->offset;
    if (ui64Offset > ui64BufferSize) {
        VESK_ERROR("Buffer view offset %llu lies beyond the buffer's %llu bytes",
                   static_cast<unsigned long long>(ui64Offset),
                   static_cast<unsigned long long>(ui64BufferSize));
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    const uint64_t ui64Range =
        pCreateInfo->range == VK_WHOLE_SIZE ? ui64BufferSize - ui64Offset : pCreateInfo->range;
    const uint64_t ui64Texels = ui64Range / ui32BytesPerTexel;
    const uint64_t ui64Rows = (ui64Texels + BUFFER_VIEW_ROW_TEXELS - 1) / BUFFER_VIEW_ROW_TEXELS;
    if (ui64Range > ui64BufferSize - ui64Offset || ui64Texels == 0 || ui64Rows > kMaxViewRows) {
        VESK_ERROR("Buffer view range %llu at offset %llu does not fit the buffer or the texture",
                   static_cast<unsigned long long>(ui64Range),
                   static_cast<unsigned long long>(ui64Offset));
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_BUFFER_VIEW, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psView = reinterpret_cast<BUFFER_VIEW*>(psObject);
    psView->ui64Range = ui64Range;
    psView->eVLTPixFmt = ePixFmt;

    TAG_STATE_DESC sDesc{};
    sDesc.ePixFmt = ePixFmt;
    sDesc.ui32MemLayout = HW_MEMLAYOUT_LINEAR;
    sDesc.ui32Width = BUFFER_VIEW_ROW_TEXELS;
    sDesc.ui32Height = static_cast<uint32_t>(ui64Rows);
    sDesc.ui32LevelCount = 1;
    sDesc.ui32TotalLevels = 1;
    sDesc.ui32Samples = 1;
    sDesc.ui32Stride = BUFFER_VIEW_ROW_TEXELS;
    sDesc.ui64DevAddr = psBuffer->sObject.sVirtAddr.uiAddr + ui64Offset;
    TAG_STATE_WORDS sWords{};
    if (!GetTAGState(&sDesc, &sWords)) {
        VESK_ASSERT_FAIL("Failed to get TAG state for pixel format %d", static_cast<int>(ePixFmt));
    }
    psView->aui32TexState[0] = sWords.asPlane[0].aui32Word[0];
    psView->aui32TexState[1] = sWords.asPlane[0].aui32Word[1];
    psView->aui32TexState[2] = sWords.asPlane[0].aui32Word[2];
    psView->aui32TexState[3] = sWords.asPlane[0].aui32Word[3] | BUFFER_VIEW_WORD3_BIT;
    psView->bFlagA = 1;
    psView->bFlagB = 1;
    psView->ui64Reserved = 0;
    psView->hBuffer = (uint64_t)pCreateInfo->buffer;
    psView->ui64Offset = ui64Offset;

    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psView->sObject);
    *pView = VeskToHandle<VkBufferView>(psView);
    return VK_SUCCESS;
}
