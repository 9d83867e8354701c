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

constexpr uint32_t kRecordBytes = sizeof(TQ_RECORD);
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

// A linear surface: rows of ui32Width texels, the rectangle the whole of them. Every field of the
// record surface is written.
void SetLinearSurface(TQ_RECORD_SURFACE* psSurface, LMCSRV_MEMDESC hMemDesc, uint32_t ui32Offset,
                      uint32_t ui32Width, uint32_t ui32Height, uint32_t ui32Format) {
    *psSurface = TQ_RECORD_SURFACE{hMemDesc, ui32Offset, ui32Width, ui32Height, 0, ui32Width, ui32Format, 0, 0.0f, 0,
                                   0, 0, static_cast<int32_t>(ui32Width), static_cast<int32_t>(ui32Height)};
}

void RecordSurface(TQ_RECORD_SURFACE* psTo, const TQ_SURFACE& sFrom) {
    *psTo = TQ_RECORD_SURFACE{sFrom.hMemDesc,       sFrom.ui32ByteOffset,   sFrom.ui32Width,  sFrom.ui32Height,
                              sFrom.ui32Depth,      sFrom.ui32Stride,       sFrom.ui32PixelFormat,
                              sFrom.ui32MemoryLayout, sFrom.fZPosition,     sFrom.ui32SampleCount,
                              sFrom.i32X0,          sFrom.i32Y0,            sFrom.i32X1,      sFrom.i32Y1};
}

void BuildSurface(TQ_SURFACE* psTo, const TQ_RECORD_SURFACE& sFrom) {
    psTo->hMemDesc = sFrom.hMemDesc;
    psTo->ui32ByteOffset = sFrom.ui32ByteOffset;
    psTo->ui32Width = sFrom.ui32Width;
    psTo->ui32Height = sFrom.ui32Height;
    psTo->ui32Depth = sFrom.ui32Depth;
    psTo->ui32Stride = sFrom.ui32Stride;
    psTo->ui32PixelFormat = sFrom.ui32PixelFormat;
    psTo->ui32MemoryLayout = sFrom.ui32MemoryLayout;
    psTo->fZPosition = sFrom.fZPosition;
    psTo->ui32SampleCount = sFrom.ui32SampleCount;
    psTo->i32X0 = sFrom.i32X0;
    psTo->i32Y0 = sFrom.i32Y0;
    psTo->i32X1 = sFrom.i32X1;
    psTo->i32Y1 = sFrom.i32Y1;
}

uint32_t ChunkBytes(uint32_t ui32Capacity) {
    return static_cast<uint32_t>(offsetof(TQ_RECORD_CHUNK, asRecords)) + ui32Capacity * kRecordBytes;
}

// The slow half of NextRecord: opens the sub-command of eType when another (or none) is open, and
// links a new chunk when the last is full. NULL on failure: StartSubCommand's result in
// *peResult, or VK_ERROR_OUT_OF_HOST_MEMORY also stored as the sticky error.
TQ_RECORD* NextRecordSlow(COMMAND_BUFFER* cb, SUB_COMMAND_TYPE eType, VkResult* peResult) {
    *peResult = StartSubCommand(cb, eType);
    if (*peResult != VK_SUCCESS) return nullptr;
    SUB_COMMAND_TRANSFER& sTransfer = cb->psCurrentSubCommand->uPayload.sTransfer;
    TQ_RECORD_CHUNK* psTail = sTransfer.psTQCommandTail;
    if (!psTail || psTail->ui32Count == psTail->ui32Capacity) {
        // Chunks double up to a bound, so recording stays linear in the commands recorded and no
        // record is ever moved. The bytes held are counted in 32 bits: a list that could not say
        // its new size is refused as a failed growth.
        const uint32_t ui32Capacity =
            !psTail ? TQ_RECORD_CHUNK_FIRST
                    : (psTail->ui32Capacity >= TQ_RECORD_CHUNK_MAX / 2 ? TQ_RECORD_CHUNK_MAX : 2 * psTail->ui32Capacity);
        const uint32_t ui32Bytes = ChunkBytes(ui32Capacity);
        TQ_RECORD_CHUNK* psChunk = nullptr;
        if (!psTail && cb->psSpareTQChunk) {
            psChunk = cb->psSpareTQChunk;  // a first chunk of an earlier recording
            cb->psSpareTQChunk = nullptr;
        } else if (uint64_t{sTransfer.ui32TQCommandBytes} + ui32Bytes <= UINT32_MAX) {
            cb->psAllocationContext->pszDebugLabel = "TQ commands";
            psChunk = static_cast<TQ_RECORD_CHUNK*>(VeskAlloc(cb->psAllocationContext, ui32Bytes));
        }
        if (!psChunk) {
            VESK_ERROR("Failed to grow the transfer command array");
            VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
            *peResult = VK_ERROR_OUT_OF_HOST_MEMORY;
            return nullptr;
        }
        psChunk->psNext = nullptr;
        psChunk->ui32Count = 0;
        psChunk->ui32Capacity = ui32Capacity;
        if (psTail) {
            psTail->psNext = psChunk;
        } else {
            sTransfer.psTQCommands = psChunk;
        }
        sTransfer.psTQCommandTail = psChunk;
        sTransfer.ui32TQCommandBytes += ui32Bytes;
        psTail = psChunk;
    }
    sTransfer.ui32TQCommandCount++;
    return &psTail->asRecords[psTail->ui32Count++];
}

// The record the next command of eType is written into: the open sub-command's next slot, taken
// in place (nothing is built and copied). See NextRecordSlow for the failures.
inline TQ_RECORD* NextRecord(COMMAND_BUFFER* cb, SUB_COMMAND_TYPE eType, VkResult* peResult) {
    SUB_COMMAND* psOpen = cb->psCurrentSubCommand;
    if (psOpen && psOpen->eType == static_cast<uint32_t>(eType)) {
        TQ_RECORD_CHUNK* psTail = psOpen->uPayload.sTransfer.psTQCommandTail;
        if (psTail && psTail->ui32Count < psTail->ui32Capacity) {
            psOpen->uPayload.sTransfer.ui32TQCommandCount++;
            return &psTail->asRecords[psTail->ui32Count++];
        }
    }
    return NextRecordSlow(cb, eType, peResult);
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

// The same for an image, which also needs its device address; the asserts' condition texts name
// the caller's argument ("ps<Name>->sObject...").
bool ImageBound(const IMAGE* psImage, const char* pszAddrCondition, const char* pszCondition, const char* pszName) {
    if (psImage->sObject.sVirtAddr.uiAddr == 0) VESK_ASSERT_TEXT(pszAddrCondition, "No memory bound to %s", pszName);
    if (psImage->sObject.hMemDesc) return true;
    VESK_ASSERT_TEXT(pszCondition, "No memory bound to %s", pszName);
    return false;
}

void Refuse(COMMAND_BUFFER* psCommandBuffer) {
    VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
}

// The fields a linear copy or fill takes from its caller's template.
struct LinearHeader {
    uint32_t ui32Flags;
    uint32_t ui32FillValue;
    uint32_t ui32Filter;
};

// AddBufferCopyOps with the template's fields given directly.
VkResult AppendLinearOps(const LinearHeader& sHeader, COMMAND_BUFFER* psCommandBuffer, LMCSRV_MEMDESC hSrcMemDesc,
                         uint32_t ui32SrcOffset, LMCSRV_MEMDESC hDstMemDesc, uint32_t ui32DstOffset,
                         uint32_t ui32ByteCount, SUB_COMMAND_TYPE eType, uint32_t ui32Flags) {
    const bool bDest64 = (ui32Flags & TQ_COPY_FLAG_DEST_64BIT) != 0;
    const bool bWords = bDest64 || (ui32Flags & TQ_COPY_FLAG_WORDS) != 0;
    // Widened destination texels take 32-bit values: the source is read as 4-byte texels only,
    // since a wider texel would lose its upper half and a narrower one has no 32-bit value. Word
    // transfers are whole 4-byte texels too.
    if (bWords && ui32ByteCount % 4 != 0) {
        VESK_ERROR("Transfer of %u bytes %s is not whole 32-bit values", ui32ByteCount,
                   bDest64 ? "into 8-byte texels" : "as 4-byte texels");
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
    uint32_t ui32Done = 0;
    uint32_t ui32Left = ui32ByteCount;
    while (ui32Left > 0) {
        const LinearTexel sTexel = bWords ? LinearTexel{4, TQ_RAW_FORMAT_32} : TexelFor(ui32Left);
        uint32_t ui32Width = 0, ui32Height = 0;
        LinearShape(ui32Left / sTexel.ui32Bytes, &ui32Width, &ui32Height);
        VkResult eResult = VK_SUCCESS;
        TQ_RECORD* psRecord = NextRecord(psCommandBuffer, eType, &eResult);
        if (!psRecord) {
            VeskCommandBufferSetError(psCommandBuffer, eResult);
            return eResult;
        }
        psRecord->ui32Flags = sHeader.ui32Flags;
        psRecord->ui32FillValue = sHeader.ui32FillValue;
        psRecord->ui32Filter = sHeader.ui32Filter;
        psRecord->ui32SourceCount = hSrcMemDesc ? 1 : 0;
        if (hSrcMemDesc) {
            SetLinearSurface(&psRecord->sSource, hSrcMemDesc, ui32SrcOffset + ui32Done, ui32Width, ui32Height,
                             sTexel.ui32Format);
        }
        SetLinearSurface(&psRecord->sDest, hDstMemDesc, ui32DstOffset + ui32Done * (bDest64 ? 2 : 1), ui32Width,
                         ui32Height, bDest64 ? TQ_RAW_FORMAT_64 : sTexel.ui32Format);
        const uint32_t ui32Consumed = sTexel.ui32Bytes * ui32Width * ui32Height;
        ui32Done += ui32Consumed;
        ui32Left -= ui32Consumed;
    }
    return VK_SUCCESS;
}

}  // namespace

void BuildTQCommand(const SUB_COMMAND_TRANSFER* psTransfer, const TQ_RECORD* psRecord, bool bLast,
                    TQ_COMMAND* psCommand) {
    std::memset(psCommand, 0, sizeof(*psCommand));
    psCommand->ui32Word0 = TQ_COMMAND_WORD0;
    psCommand->ui32Word8 = TQ_COMMAND_WORD8;
    psCommand->ui32Flags = psRecord->ui32Flags;
    psCommand->ui32FillValue = psRecord->ui32FillValue;
    psCommand->ui32Filter = psRecord->ui32Filter;
    psCommand->ui32SourceCount = psRecord->ui32SourceCount;
    if (psRecord->ui32SourceCount) BuildSurface(&psCommand->asSources[0], psRecord->sSource);
    BuildSurface(&psCommand->sDest, psRecord->sDest);
    if (bLast) {
        psCommand->ui32SyncOpCount = psTransfer->ui32LastCommandOpCount;
        std::memcpy(psCommand->asSyncOps, psTransfer->asLastCommandOps,
                    psTransfer->ui32LastCommandOpCount * sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP));
    }
}

bool GetTQCommand(const SUB_COMMAND_TRANSFER* psTransfer, uint32_t ui32Index, TQ_COMMAND* psCommand) {
    if (ui32Index >= psTransfer->ui32TQCommandCount) return false;
    uint32_t ui32Left = ui32Index;
    for (const TQ_RECORD_CHUNK* psChunk = psTransfer->psTQCommands; psChunk; psChunk = psChunk->psNext) {
        if (ui32Left < psChunk->ui32Count) {
            BuildTQCommand(psTransfer, &psChunk->asRecords[ui32Left], ui32Index + 1 == psTransfer->ui32TQCommandCount,
                           psCommand);
            return true;
        }
        ui32Left -= psChunk->ui32Count;
    }
    return false;
}

void FreeTQRecords(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TRANSFER* psTransfer) {
    TQ_RECORD_CHUNK* psChunk = psTransfer->psTQCommands;
    while (psChunk) {
        TQ_RECORD_CHUNK* psNext = psChunk->psNext;
        if (!psCommandBuffer->psSpareTQChunk && psChunk->ui32Capacity == TQ_RECORD_CHUNK_FIRST) {
            psCommandBuffer->psSpareTQChunk = psChunk;
        } else {
            VeskFree(psCommandBuffer->psAllocationContext, psChunk);
        }
        psChunk = psNext;
    }
    psTransfer->psTQCommands = nullptr;
    psTransfer->psTQCommandTail = nullptr;
    psTransfer->ui32TQCommandCount = 0;
    psTransfer->ui32TQCommandBytes = 0;
}

void FreeSpareTQChunk(COMMAND_BUFFER* psCommandBuffer) {
    VeskFree(psCommandBuffer->psAllocationContext, psCommandBuffer->psSpareTQChunk);
    psCommandBuffer->psSpareTQChunk = nullptr;
}

VkResult CopyTQRecords(const ALLOCATION_CONTEXT* psContext, const SUB_COMMAND_TRANSFER* psFrom,
                       SUB_COMMAND_TRANSFER* psTo) {
    TQ_RECORD_CHUNK* psChunk = nullptr;
    uint32_t ui32Bytes = 0;
    if (psFrom->ui32TQCommandCount != 0) {
        // The records fit one chunk: the source's chunks already hold them within 32-bit bytes.
        ui32Bytes = ChunkBytes(psFrom->ui32TQCommandCount);
        psChunk = static_cast<TQ_RECORD_CHUNK*>(VeskAlloc(psContext, ui32Bytes));
        if (!psChunk) return VK_ERROR_OUT_OF_HOST_MEMORY;
        psChunk->psNext = nullptr;
        psChunk->ui32Count = 0;
        psChunk->ui32Capacity = psFrom->ui32TQCommandCount;
        for (const TQ_RECORD_CHUNK* c = psFrom->psTQCommands; c; c = c->psNext) {
            std::memcpy(&psChunk->asRecords[psChunk->ui32Count], c->asRecords, c->ui32Count * sizeof(TQ_RECORD));
            psChunk->ui32Count += c->ui32Count;
        }
    }
    psTo->ui32TQCommandCount = psFrom->ui32TQCommandCount;
    psTo->ui32TQCommandBytes = ui32Bytes;
    psTo->psTQCommands = psChunk;
    psTo->psTQCommandTail = psChunk;
    psTo->psFinalOpSync = psFrom->psFinalOpSync;
    psTo->ui32LastCommandOpCount = psFrom->ui32LastCommandOpCount;
    std::memcpy(psTo->asLastCommandOps, psFrom->asLastCommandOps, sizeof(psTo->asLastCommandOps));
    return VK_SUCCESS;
}

void InitTQCommandTemplate(TQ_COMMAND* psTemplate) {
    std::memset(psTemplate, 0, sizeof(*psTemplate));
    psTemplate->ui32Word0 = TQ_COMMAND_WORD0;
    psTemplate->ui32Word8 = TQ_COMMAND_WORD8;
    psTemplate->ui32SourceCount = 1;
}

VkResult AddTQOperation(const TQ_COMMAND* psCommand, COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType) {
    // A record keeps one source and no sync ops: the driver builds no other command.
    if (psCommand->ui32SourceCount > 1 || psCommand->ui32SyncOpCount != 0) {
        VESK_ASSERT_TEXT("ui32SourceCount<=1 && ui32SyncOpCount==0", "Transfer command the records cannot hold");
        Refuse(psCommandBuffer);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    VkResult eResult = VK_SUCCESS;
    TQ_RECORD* psRecord = NextRecord(psCommandBuffer, eType, &eResult);
    if (!psRecord) return eResult;
    psRecord->ui32Flags = psCommand->ui32Flags;
    psRecord->ui32FillValue = psCommand->ui32FillValue;
    psRecord->ui32Filter = psCommand->ui32Filter;
    psRecord->ui32SourceCount = psCommand->ui32SourceCount;
    RecordSurface(&psRecord->sSource, psCommand->asSources[0]);
    RecordSurface(&psRecord->sDest, psCommand->sDest);
    return VK_SUCCESS;
}

VkResult AddBufferCopyOps(const TQ_COMMAND* psTemplate, COMMAND_BUFFER* psCommandBuffer, LMCSRV_MEMDESC hSrcMemDesc,
                          uint32_t ui32SrcOffset, LMCSRV_MEMDESC hDstMemDesc, uint32_t ui32DstOffset,
                          uint32_t ui32ByteCount, SUB_COMMAND_TYPE eType, uint32_t ui32Flags) {
    return AppendLinearOps(LinearHeader{psTemplate->ui32Flags, psTemplate->ui32FillValue, psTemplate->ui32Filter},
                           psCommandBuffer, hSrcMemDesc, ui32SrcOffset, hDstMemDesc, ui32DstOffset, ui32ByteCount,
                           eType, ui32Flags);
}

VkResult ProcessTQOperations(DEVICE*, COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    SUB_COMMAND_TRANSFER& sTransfer = psSubCommand->uPayload.sTransfer;
    // Only the last command can carry the update: with none, nothing would ever complete the
    // prim and whoever waited on it would wait for ever, so the sub-command gets none.
    if (sTransfer.ui32TQCommandCount == 0) {
        VESK_ASSERT_TEXT("psSubCommand->uPayload.sTransfer.ui32TQCommandCount!=0",
                         "Transfer sub-command without commands");
        return VK_SUCCESS;
    }
    // The last command's ops are kept beside the records.
    if (sTransfer.ui32LastCommandOpCount >= TQ_COMMAND_MAX_SYNC_OPS) {
        VESK_ASSERT_TEXT("ui32SyncOpCount<TQ_COMMAND_MAX_SYNC_OPS", "ui32NumClientsSyncs exceeded array size");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    VESK_ASSERT(psSubCommand->psSyncList==NULL, "List not currently supported for TQ ops");
    LMCSRV_SYNC_PRIM psPrim = nullptr;
    const VkResult eResult = AddSubCommandSyncPrim(cb, psSubCommand, "TQ FINAL OP sync prim", &psPrim);
    if (eResult != VK_SUCCESS) return eResult;
    sTransfer.psFinalOpSync = psPrim;
    sTransfer.asLastCommandOps[sTransfer.ui32LastCommandOpCount++] =
        LMCSRV_CLIENT_SYNC_PRIM_OP{LMCSRV_SYNC_PRIM_OP_UPDATE, psPrim, 0, OP_SYNC_DONE};
    return VK_SUCCESS;
}

VkResult ValidateImages(IMAGE* psSrcImage, COMMAND_BUFFER* psCommandBuffer, IMAGE* psDestImage, BUFFER* psBuffer) {
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!psCommandBuffer->bBuilding) return VALIDATE_IMAGES_NOT_BUILDING;
    if (psCommandBuffer->eBuildError != VK_SUCCESS) return psCommandBuffer->eBuildError;
    bool bBound = true;
    if (psSrcImage) {
        VESK_ASSERT_TYPE(psSrcImage, OBJECT_TYPE_IMAGE);
        if (!ImageBound(psSrcImage, "psSrcImage->sObject.sVirtAddr.uiAddr!=0", "psSrcImage->sObject.hMemDesc!=NULL",
                        "srcImage"))
            bBound = false;
    }
    if (psDestImage) {
        VESK_ASSERT_TYPE(psDestImage, OBJECT_TYPE_IMAGE);
        if (!ImageBound(psDestImage, "psDestImage->sObject.sVirtAddr.uiAddr!=0",
                        "psDestImage->sObject.hMemDesc!=NULL", "destImage"))
            bBound = false;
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
    for (uint32_t i = 0; i < regionCount; ++i) {
        const VkBufferCopy& sRegion = pRegions[i];
        if (AppendLinearOps(LinearHeader{0, 0, 0}, psCommandBuffer, psSrcBuffer->sObject.hMemDesc,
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
    AppendLinearOps(LinearHeader{0, 0, 0}, cb, psNode->psMemory->hMemDesc, 0, psBuffer->sObject.hMemDesc,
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
    const uint32_t ui32Offset = static_cast<uint32_t>(dstOffset);
    uint32_t ui32Done = 0;
    uint32_t ui32Left = static_cast<uint32_t>(ui64Size);
    while (ui32Left > 0) {
        uint32_t ui32Width = 0, ui32Height = 0;
        LinearShape(ui32Left / 4, &ui32Width, &ui32Height);
        VkResult eResult = VK_SUCCESS;
        TQ_RECORD* psRecord = NextRecord(cb, SUB_COMMAND_TYPE_TRANSFER, &eResult);
        if (!psRecord) {
            VeskCommandBufferSetError(cb, eResult);
            return;
        }
        psRecord->ui32Flags = TQ_FLAG_FILL;
        psRecord->ui32FillValue = data;
        psRecord->ui32Filter = 0;
        psRecord->ui32SourceCount = 0;
        SetLinearSurface(&psRecord->sDest, psBuffer->sObject.hMemDesc, ui32Offset + ui32Done, ui32Width, ui32Height,
                         TQ_RAW_FORMAT_32);
        const uint32_t ui32Consumed = 4 * ui32Width * ui32Height;
        ui32Done += ui32Consumed;
        ui32Left -= ui32Consumed;
    }
}
