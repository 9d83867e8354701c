// Transfer-queue operations. Commands are appended to the open transfer or query-transfer
// sub-command in recording order; submission sends them one by one. A range that a command would
// reach outside the object it names is refused at recording (VK_ERROR_FEATURE_NOT_PRESENT in the
// command buffer's sticky error, nothing recorded for the call): the transfer engine writes
// through page tables, and past a buffer's last page lies another object's memory.
#include "core/transfer.h"

#include <cstring>

#include "core/buffer.h"
#include "core/device.h"
#include "core/image.h"
#include "core/memory.h"

#define VESK_SOURCE_PATH "vesk/core/transfer"

namespace {

constexpr uint32_t kCommandBytes = sizeof(TQ_COMMAND);
constexpr uint32_t kGrowthBytes = TQ_COMMAND_GROWTH * kCommandBytes;
// Byte offsets in a TQ surface are 32-bit: no byte a transfer touches may lie beyond this.
constexpr uint64_t kMaxTransferEnd = UINT32_MAX;

struct LinearTexel {
    uint32_t ui32Bytes;
    uint32_t ui32Format;
};

// The widest texel that the bytes left still fill.
LinearTexel TexelFor(uint32_t ui32Left) {
    if (ui32Left >= 16) return {16, TQ_RAW_FORMAT_128};
    if (ui32Left >= 4) return {4, TQ_RAW_FORMAT_32};
    return {1, TQ_RAW_FORMAT_8};
}

void SetLinearSurface(TQ_SURFACE* psSurface, LMCSRV_MEMDESC hMemDesc, uint32_t ui32Offset, uint32_t ui32Width,
                      uint32_t ui32Height, uint32_t ui32Format) {
    std::memset(psSurface, 0, sizeof(*psSurface));
    psSurface->hMemDesc = hMemDesc;
    psSurface->ui32ByteOffset = ui32Offset;
    psSurface->ui32Width = ui32Width;
    psSurface->ui32Height = ui32Height;
    psSurface->ui32Stride = ui32Width;
    psSurface->ui32PixelFormat = ui32Format;
    psSurface->i32X1 = static_cast<int32_t>(ui32Width);
    psSurface->i32Y1 = static_cast<int32_t>(ui32Height);
}

// n texels as rows of at most 2048: the width, the height and the texels the rows hold.
void LinearShape(uint32_t ui32Texels, uint32_t* pui32Width, uint32_t* pui32Height) {
    if (ui32Texels > TQ_LINEAR_MAX_WIDTH) {
        *pui32Width = TQ_LINEAR_MAX_WIDTH;
        *pui32Height = ui32Texels / TQ_LINEAR_MAX_WIDTH;
    } else {
        *pui32Width = ui32Texels;
        *pui32Height = 1;
    }
}

// True when [offset, offset + size) lies inside an object of ui64ObjectSize bytes and within
// reach of the 32-bit byte offsets of a TQ surface.
bool RangeFits(uint64_t ui64ObjectSize, uint64_t ui64Offset, uint64_t ui64Size) {
    return ui64Size <= ui64ObjectSize && ui64Offset <= ui64ObjectSize - ui64Size &&
           ui64Offset + ui64Size <= kMaxTransferEnd;
}

// Memory is bound when the buffer has a descriptor: its virtual range (and so its address)
// exists from creation on, bound or not.
bool BufferBound(const BUFFER* psBuffer, const char* pszCondition, const char* pszName) {
    if (psBuffer->sObject.hMemDesc) return true;
    VESK_ASSERT_TEXT(pszCondition, "No memory bound to %s", pszName);
    return false;
}

void Refuse(COMMAND_BUFFER* psCommandBuffer) {
    VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
}

}  // namespace

void InitTQCommandTemplate(TQ_COMMAND* psTemplate) {
    std::memset(psTemplate, 0, sizeof(*psTemplate));
    psTemplate->ui32Word0 = TQ_COMMAND_WORD0;
    psTemplate->ui32Word8 = TQ_COMMAND_WORD8;
    psTemplate->ui32SourceCount = 1;
}

VkResult AddTQOperation(const TQ_COMMAND* psCommand, COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    const VkResult eResult = StartSubCommand(cb, eType);
    if (eResult != VK_SUCCESS) return eResult;
    SUB_COMMAND_TRANSFER& sTransfer = cb->psCurrentSubCommand->uPayload.sTransfer;
    if (static_cast<uint64_t>(sTransfer.ui32TQCommandCount) * kCommandBytes == sTransfer.ui32TQCommandBytes) {
        // The capacity is counted in 32-bit bytes: an array that could not say its new size is
        // refused as a failed growth.
        // Doubling keeps recording linear in the commands recorded: each command is copied a
        // bounded number of times on average, however many the sub-command holds.
        uint64_t ui64NewBytes = sTransfer.ui32TQCommandBytes == 0 ? uint64_t{kGrowthBytes}
                                                                  : 2 * uint64_t{sTransfer.ui32TQCommandBytes};
        if (ui64NewBytes > UINT32_MAX) ui64NewBytes = UINT32_MAX / kCommandBytes * kCommandBytes;
        if (ui64NewBytes == sTransfer.ui32TQCommandBytes) ui64NewBytes = uint64_t{UINT32_MAX} + 1;
        void* pvGrown = nullptr;
        if (ui64NewBytes <= UINT32_MAX) {
            cb->psAllocationContext->pszDebugLabel = "TQ commands";
            pvGrown = VeskRealloc(cb->psAllocationContext, sTransfer.psTQCommands,
                                  static_cast<uint32_t>(ui64NewBytes));
        }
        if (!pvGrown) {
            VESK_ERROR("Failed to grow the transfer command array");
            VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        sTransfer.psTQCommands = static_cast<TQ_COMMAND*>(pvGrown);
        sTransfer.ui32TQCommandBytes = static_cast<uint32_t>(ui64NewBytes);
    }
    std::memcpy(&sTransfer.psTQCommands[sTransfer.ui32TQCommandCount], psCommand, kCommandBytes);
    sTransfer.ui32TQCommandCount++;
    return VK_SUCCESS;
}

VkResult AddBufferCopyOps(const TQ_COMMAND* psTemplate, COMMAND_BUFFER* psCommandBuffer, LMCSRV_MEMDESC hSrcMemDesc,
                          uint32_t ui32SrcOffset, LMCSRV_MEMDESC hDstMemDesc, uint32_t ui32DstOffset,
                          uint32_t ui32ByteCount, SUB_COMMAND_TYPE eType, uint32_t ui32Flags) {
    const bool bDest64 = (ui32Flags & TQ_COPY_FLAG_DEST_64BIT) != 0;
    // Widened destination texels take 32-bit values: the source is read as 4-byte texels only,
    // since a wider texel would lose its upper half and a narrower one has no 32-bit value.
    if (bDest64 && ui32ByteCount % 4 != 0) {
        VESK_ERROR("Transfer of %u bytes into 8-byte texels is not whole 32-bit values", ui32ByteCount);
        Refuse(psCommandBuffer);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    // Widened destination texels cover twice the bytes they are given.
    const uint64_t ui64DstBytes = static_cast<uint64_t>(ui32ByteCount) * (bDest64 ? 2 : 1);
    if (static_cast<uint64_t>(ui32SrcOffset) + ui32ByteCount > kMaxTransferEnd ||
        static_cast<uint64_t>(ui32DstOffset) + ui64DstBytes > kMaxTransferEnd) {
        VESK_ERROR("Transfer of %u bytes reaches beyond 32-bit offsets", ui32ByteCount);
        Refuse(psCommandBuffer);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    TQ_COMMAND sCommand;
    uint32_t ui32Done = 0;
    uint32_t ui32Left = ui32ByteCount;
    while (ui32Left > 0) {
        const LinearTexel sTexel = bDest64 ? LinearTexel{4, TQ_RAW_FORMAT_32} : TexelFor(ui32Left);
        uint32_t ui32Width = 0, ui32Height = 0;
        LinearShape(ui32Left / sTexel.ui32Bytes, &ui32Width, &ui32Height);
        std::memcpy(&sCommand, psTemplate, sizeof(sCommand));
        if (hSrcMemDesc) {
            SetLinearSurface(&sCommand.asSources[0], hSrcMemDesc, ui32SrcOffset + ui32Done, ui32Width, ui32Height,
                             sTexel.ui32Format);
        } else {
            sCommand.ui32SourceCount = 0;
        }
        SetLinearSurface(&sCommand.sDest, hDstMemDesc, ui32DstOffset + ui32Done * (bDest64 ? 2 : 1), ui32Width,
                         ui32Height, bDest64 ? TQ_RAW_FORMAT_64 : sTexel.ui32Format);
        const VkResult eResult = AddTQOperation(&sCommand, psCommandBuffer, eType);
        if (eResult < 0) {
            VeskCommandBufferSetError(psCommandBuffer, eResult);
            return eResult;
        }
        const uint32_t ui32Consumed = sTexel.ui32Bytes * ui32Width * ui32Height;
        ui32Done += ui32Consumed;
        ui32Left -= ui32Consumed;
    }
    return VK_SUCCESS;
}

VkResult ProcessTQOperations(DEVICE* psDevice, COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    SUB_COMMAND_TRANSFER& sTransfer = psSubCommand->uPayload.sTransfer;
    // Only the last command can carry the update: with none, nothing would ever complete the
    // prim and whoever waited on it would wait for ever, so the sub-command gets none.
    if (sTransfer.ui32TQCommandCount == 0) {
        VESK_ASSERT_TEXT("psSubCommand->uPayload.sTransfer.ui32TQCommandCount!=0",
                         "Transfer sub-command without commands");
        return VK_SUCCESS;
    }
    TQ_COMMAND& sLast = sTransfer.psTQCommands[sTransfer.ui32TQCommandCount - 1];
    if (sLast.ui32SyncOpCount >= TQ_COMMAND_MAX_SYNC_OPS) {
        VESK_ASSERT_TEXT("ui32SyncOpCount<TQ_COMMAND_MAX_SYNC_OPS", "ui32NumClientsSyncs exceeded array size");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    LMCSRV_SYNC_PRIM psPrim = nullptr;
    if (LMCSRVSyncPrimAlloc(psDevice->hSyncPrimContext, &psPrim, "TQ FINAL OP sync prim") != LMCSRV_OK) {
        VESK_ERROR("LMCSRVSyncPrimAlloc failed");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    LMCSRVSyncPrimSet(psPrim, OP_SYNC_PENDING);
    VESK_ASSERT(psSubCommand->psSyncList==NULL, "List not currently supported for TQ ops");
    cb->psAllocationContext->pszDebugLabel = "TQ sub-command sync list item";
    auto* psItem = static_cast<SYNC_LIST_ITEM*>(VeskAlloc(cb->psAllocationContext, sizeof(SYNC_LIST_ITEM)));
    if (!psItem) {
        LMCSRVSyncPrimFree(psPrim);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // Linked in front of whatever is listed, so that nothing listed is lost (and leaked).
    psItem->psSyncPrim = psPrim;
    psItem->psNext = psSubCommand->psSyncList;
    psSubCommand->psSyncList = psItem;
    sTransfer.psFinalOpSync = psPrim;
    sLast.asSyncOps[sLast.ui32SyncOpCount++] =
        LMCSRV_CLIENT_SYNC_PRIM_OP{LMCSRV_SYNC_PRIM_OP_UPDATE, psPrim, 0, OP_SYNC_DONE};
    cb->psLastTransferSync = psPrim;
    return VK_SUCCESS;
}

VkResult ValidateImages(IMAGE* psSrcImage, COMMAND_BUFFER* psCommandBuffer, IMAGE* psDestImage, BUFFER* psBuffer) {
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!psCommandBuffer->bBuilding) return VALIDATE_IMAGES_NOT_BUILDING;
    if (psCommandBuffer->eBuildError != VK_SUCCESS) return psCommandBuffer->eBuildError;
    bool bBound = true;
    if (psSrcImage) {
        VESK_ASSERT_TYPE(psSrcImage, OBJECT_TYPE_IMAGE);
        VESK_ASSERT(psSrcImage->sObject.sVirtAddr.uiAddr!=0, "No memory bound to srcImage");
        if (!psSrcImage->sObject.hMemDesc) {
            VESK_ASSERT_TEXT("psSrcImage->sObject.hMemDesc!=NULL", "No memory bound to srcImage");
            bBound = false;
        }
    }
    if (psDestImage) {
        VESK_ASSERT_TYPE(psDestImage, OBJECT_TYPE_IMAGE);
        VESK_ASSERT(psDestImage->sObject.sVirtAddr.uiAddr!=0, "No memory bound to destImage");
        if (!psDestImage->sObject.hMemDesc) {
            VESK_ASSERT_TEXT("psDestImage->sObject.hMemDesc!=NULL", "No memory bound to destImage");
            bBound = false;
        }
    }
    if (psBuffer) {
        VESK_ASSERT_TYPE(psBuffer, OBJECT_TYPE_BUFFER);
        if (!BufferBound(psBuffer, "psBuffer->sObject.hMemDesc!=NULL", "buffer")) bBound = false;
    }
    // Without memory there is no descriptor for the engine to address.
    if (!bBound) {
        Refuse(psCommandBuffer);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (psSrcImage && psDestImage && psSrcImage->sInfo.imageType != psDestImage->sInfo.imageType) {
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    return VK_SUCCESS;
}

VLT_PIXFMT PickRawCopyFormat(VLT_PIXFMT ePixFmt) {
    if (IsPixelFormatCompressed(ePixFmt)) return ePixFmt;
    switch (GetPixelFormatBytesPerPixel(ePixFmt)) {
    case 1:
        return TQ_RAW_FORMAT_8;
    case 2:
        return 63;  // VK_FORMAT_R8G8_UINT
    case 3:
        return 161;  // VK_FORMAT_R8G8B8_UINT
    case 4:
        return TQ_RAW_FORMAT_32;
    case 6:
        return 165;  // VK_FORMAT_R16G16B16_UINT
    case 8:
        return TQ_RAW_FORMAT_64;
    case 12:
        return 7;  // VK_FORMAT_R32G32B32_UINT
    case 16:
        return TQ_RAW_FORMAT_128;
    default:
        VESK_ASSERT_FAIL("Unhandled copy block size");
        return TQ_RAW_FORMAT_8;
    }
}

/* ---- Buffer commands ------------------------------------------------------------------- */

VKAPI_ATTR void VKAPI_CALL vkCmdCopyBuffer(VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkBuffer dstBuffer,
                                           uint32_t regionCount, const VkBufferCopy* pRegions) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(psCommandBuffer, __func__)) return;
    auto* psSrcBuffer = VeskFromHandle<BUFFER>(srcBuffer);
    auto* psDstBuffer = VeskFromHandle<BUFFER>(dstBuffer);
    VESK_ASSERT_TYPE(psSrcBuffer, OBJECT_TYPE_BUFFER);
    VESK_ASSERT_TYPE(psDstBuffer, OBJECT_TYPE_BUFFER);
    VESK_ASSERT(psSrcBuffer->sObject.sVirtAddr.uiAddr!=0, "No memory bound to srcBuffer");
    VESK_ASSERT(psDstBuffer->sObject.sVirtAddr.uiAddr!=0, "No memory bound to destBuffer");
    const bool bSrcBound = BufferBound(psSrcBuffer, "psSrcBuffer->sObject.hMemDesc!=NULL", "srcBuffer");
    const bool bDstBound = BufferBound(psDstBuffer, "psDstBuffer->sObject.hMemDesc!=NULL", "destBuffer");
    if (!bSrcBound || !bDstBound) {
        Refuse(psCommandBuffer);
        return;
    }
    // Every region is checked before any is recorded, so a refused call records nothing.
    for (uint32_t i = 0; i < regionCount; ++i) {
        const VkBufferCopy& sRegion = pRegions[i];
        if (!RangeFits(psSrcBuffer->sObject.uiSize, sRegion.srcOffset, sRegion.size) ||
            !RangeFits(psDstBuffer->sObject.uiSize, sRegion.dstOffset, sRegion.size)) {
            VESK_ERROR("Copy region %u of %llu bytes from offset %llu to offset %llu lies outside its buffers", i,
                       static_cast<unsigned long long>(sRegion.size),
                       static_cast<unsigned long long>(sRegion.srcOffset),
                       static_cast<unsigned long long>(sRegion.dstOffset));
            Refuse(psCommandBuffer);
            return;
        }
    }
    TQ_COMMAND sTemplate;
    InitTQCommandTemplate(&sTemplate);
    for (uint32_t i = 0; i < regionCount; ++i) {
        const VkBufferCopy& sRegion = pRegions[i];
        if (AddBufferCopyOps(&sTemplate, psCommandBuffer, psSrcBuffer->sObject.hMemDesc,
                             static_cast<uint32_t>(sRegion.srcOffset), psDstBuffer->sObject.hMemDesc,
                             static_cast<uint32_t>(sRegion.dstOffset), static_cast<uint32_t>(sRegion.size),
                             SUB_COMMAND_TYPE_TRANSFER, 0) < 0) {
            return;
        }
    }
}

VKAPI_ATTR void VKAPI_CALL vkCmdUpdateBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                             VkDeviceSize dstOffset, VkDeviceSize dataSize, const void* pData) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    auto* psBuffer = VeskFromHandle<BUFFER>(dstBuffer);
    VESK_ASSERT_TYPE(psBuffer, OBJECT_TYPE_BUFFER);
    if (!VeskCommandBufferRecording(psCommandBuffer, __func__)) return;
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (!BufferBound(psBuffer, "psBuffer->sObject.hMemDesc!=NULL", "dstBuffer")) {
        Refuse(cb);
        return;
    }
    if (!RangeFits(psBuffer->sObject.uiSize, dstOffset, dataSize)) {
        VESK_ERROR("Update of %llu bytes at offset %llu lies outside the buffer",
                   static_cast<unsigned long long>(dataSize), static_cast<unsigned long long>(dstOffset));
        Refuse(cb);
        return;
    }
    // Nothing to write; a sub-allocation of 0 bytes would only fail.
    if (dataSize == 0) return;
    const uint32_t ui32Size = static_cast<uint32_t>(dataSize);
    cb->psAllocationContext->pszDebugLabel = "CommandBuffer_SubAllocation";
    auto* psNode = static_cast<SUB_ALLOCATION_NODE*>(VeskAlloc(cb->psAllocationContext, sizeof(SUB_ALLOCATION_NODE)));
    if (!psNode) {
        VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    const DEVICE* psDevice = cb->sObject.psDevice;
    if (SubAllocDeviceMem(psDevice->hGeneralHeap, ui32Size, 64, &psNode->psMemory, VESK_SOURCE_PATH, __LINE__) !=
        VK_SUCCESS) {
        VeskFree(cb->psAllocationContext, psNode);
        VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return;
    }
    psNode->psNext = cb->psSubAllocations;
    cb->psSubAllocations = psNode;
    void* pvCpu = nullptr;
    if (LMCSRVAcquireCPUMappingMIW(psNode->psMemory, &pvCpu) != LMCSRV_OK) {
        VeskCommandBufferSetError(cb, VK_ERROR_MEMORY_MAP_FAILED);
        return;
    }
    std::memcpy(pvCpu, pData, ui32Size);
    LMCSRVReleaseCPUMappingMIW(psNode->psMemory);
    TQ_COMMAND sTemplate;
    InitTQCommandTemplate(&sTemplate);
    AddBufferCopyOps(&sTemplate, cb, psNode->psMemory->hMemDesc, 0, psBuffer->sObject.hMemDesc,
                     static_cast<uint32_t>(dstOffset), ui32Size, SUB_COMMAND_TYPE_TRANSFER, 0);
}

VKAPI_ATTR void VKAPI_CALL vkCmdFillBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer, VkDeviceSize dstOffset,
                                           VkDeviceSize size, uint32_t data) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    auto* psBuffer = VeskFromHandle<BUFFER>(dstBuffer);
    VESK_ASSERT_TYPE(psBuffer, OBJECT_TYPE_BUFFER);
    if (!VeskCommandBufferRecording(psCommandBuffer, __func__)) return;
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (!BufferBound(psBuffer, "psBuffer->sObject.hMemDesc!=NULL", "dstBuffer")) {
        Refuse(cb);
        return;
    }
    const uint64_t ui64BufferSize = psBuffer->sObject.uiSize;
    // An offset past the end would make the whole size wrap to a huge fill.
    if (dstOffset > ui64BufferSize) {
        VESK_ERROR("Fill offset %llu lies beyond the buffer's %llu bytes", static_cast<unsigned long long>(dstOffset),
                   static_cast<unsigned long long>(ui64BufferSize));
        Refuse(cb);
        return;
    }
    uint64_t ui64Size = size == VK_WHOLE_SIZE ? ui64BufferSize - dstOffset : size;
    ui64Size &= ~static_cast<uint64_t>(3);
    if (!RangeFits(ui64BufferSize, dstOffset, ui64Size)) {
        VESK_ERROR("Fill of %llu bytes at offset %llu lies outside the buffer", static_cast<unsigned long long>(ui64Size),
                   static_cast<unsigned long long>(dstOffset));
        Refuse(cb);
        return;
    }
    TQ_COMMAND sCommand;
    InitTQCommandTemplate(&sCommand);
    sCommand.ui32SourceCount = 0;
    sCommand.ui32Flags = TQ_FLAG_FILL;
    sCommand.ui32FillValue = data;
    const uint32_t ui32Offset = static_cast<uint32_t>(dstOffset);
    uint32_t ui32Done = 0;
    uint32_t ui32Left = static_cast<uint32_t>(ui64Size);
    while (ui32Left > 0) {
        uint32_t ui32Width = 0, ui32Height = 0;
        LinearShape(ui32Left / 4, &ui32Width, &ui32Height);
        SetLinearSurface(&sCommand.sDest, psBuffer->sObject.hMemDesc, ui32Offset + ui32Done, ui32Width, ui32Height,
                         TQ_RAW_FORMAT_32);
        const VkResult eResult = AddTQOperation(&sCommand, cb, SUB_COMMAND_TYPE_TRANSFER);
        if (eResult < 0) {
            VeskCommandBufferSetError(cb, eResult);
            return;
        }
        const uint32_t ui32Consumed = 4 * ui32Width * ui32Height;
        ui32Done += ui32Consumed;
        ui32Left -= ui32Consumed;
    }
}
