/*
 * Transfer-queue operations: copies and fills recorded as TQ_COMMANDs in transfer and
 * query-transfer sub-commands, the final-operation sync that ends such a sub-command, the checks
 * shared by image transfers, and the raw format a texel copy uses. A buffer range is described to
 * the transfer engine as a 2D surface of 1-, 4- or 16-byte texels at most 2048 texels wide.
 * Source unit vesk/core/transfer.
 * May call: vesk/util, the object model, sub-commands of vesk/core/command, device
 * sub-allocation, hwcommon's pixel-format accessors, the services' sync prims and CPU mappings.
 */
#ifndef VESK_CORE_TRANSFER_H
#define VESK_CORE_TRANSFER_H

#include <stdint.h>

#include "core/command.h"
#include "hwcommon/pixfmt.h"
#include "svcbridge_tq.h"

struct BUFFER;
struct IMAGE;

/* The constant words of every TQ_COMMAND the driver builds. */
#define TQ_COMMAND_WORD0 4u
#define TQ_COMMAND_WORD8 0x02010000u
/* Rows of a linear surface are at most this many texels wide. */
#define TQ_LINEAR_MAX_WIDTH 2048u
/* A transfer sub-command keeps its records in chunks: the first holds this many records, each
 * next one twice the last, up to the largest. */
#define TQ_RECORD_CHUNK_FIRST 16u
#define TQ_RECORD_CHUNK_MAX 256u
/* AddBufferCopyOps flags: destination texels are 8 bytes wide (a 32-bit value zero-extended);
 * texels are 4 bytes wide whatever the length (a fill writes its value into each 32-bit word, which
 * the wider texels of a long range would not promise for values other than 0). */
#define TQ_COPY_FLAG_DEST_64BIT 0x1u
#define TQ_COPY_FLAG_WORDS 0x2u
/* The raw formats of linear copies and fills. */
#define TQ_RAW_FORMAT_8 77u    /* VK_FORMAT_R8_UINT */
#define TQ_RAW_FORMAT_32 52u   /* VK_FORMAT_R32_UINT */
#define TQ_RAW_FORMAT_64 18u   /* VK_FORMAT_R32G32_UINT */
#define TQ_RAW_FORMAT_128 3u   /* VK_FORMAT_R32G32B32A32_UINT */
/* ValidateImages: the command buffer is not recording; the caller records nothing. */
#define VALIDATE_IMAGES_NOT_BUILDING ((VkResult)1)

/* The fields of a TQ_SURFACE that commands fill; the surface's other words are 0. */
typedef struct TQ_RECORD_SURFACE {
    LMCSRV_MEMDESC hMemDesc;
    uint32_t ui32ByteOffset;
    uint32_t ui32Width;
    uint32_t ui32Height;
    uint32_t ui32Depth;
    uint32_t ui32Stride;
    uint32_t ui32PixelFormat;
    uint32_t ui32MemoryLayout;
    float fZPosition;
    uint32_t ui32SampleCount;
    int32_t i32X0, i32Y0, i32X1, i32Y1;
} TQ_RECORD_SURFACE;

/* One recorded transfer command: what a TQ_COMMAND holds beyond its constant words (0 and 8) and
 * the sync ops, which only the last command of a sub-command carries (kept in the sub-command). */
typedef struct TQ_RECORD {
    uint32_t ui32Flags;
    uint32_t ui32FillValue;
    uint32_t ui32Filter;
    uint32_t ui32SourceCount; /* 0 (a fill) or 1; sSource is meaningful only with 1 */
    TQ_RECORD_SURFACE sSource;
    TQ_RECORD_SURFACE sDest;
} TQ_RECORD;

typedef struct TQ_RECORD_CHUNK {
    struct TQ_RECORD_CHUNK* psNext;
    uint32_t ui32Count;
    uint32_t ui32Capacity;
    TQ_RECORD asRecords[1]; /* ui32Capacity records */
} TQ_RECORD_CHUNK;

/* Builds the TQ_COMMAND of a record of psTransfer, as submission hands it to the services: every
 * word not listed in the record 0 but words 0 and 8; the last command (bLast) carries the
 * sub-command's final ops. */
void BuildTQCommand(const SUB_COMMAND_TRANSFER* psTransfer, const TQ_RECORD* psRecord, bool bLast,
                    TQ_COMMAND* psCommand);
/* The TQ_COMMAND of command ui32Index of psTransfer (see BuildTQCommand); false past the last. */
bool GetTQCommand(const SUB_COMMAND_TRANSFER* psTransfer, uint32_t ui32Index, TQ_COMMAND* psCommand);
/* Frees the records of a transfer payload of the command buffer and empties it; a first chunk is
 * kept as the command buffer's spare when it has none. */
void FreeTQRecords(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TRANSFER* psTransfer);
/* Frees the command buffer's spare chunk. */
void FreeSpareTQChunk(COMMAND_BUFFER* psCommandBuffer);
/* psTo becomes a copy of psFrom with records of its own (one chunk) and the same final ops. */
VkResult CopyTQRecords(const ALLOCATION_CONTEXT* psContext, const SUB_COMMAND_TRANSFER* psFrom,
                       SUB_COMMAND_TRANSFER* psTo);

/* Fills the constant words of a command template: word 0, word 8, one source. */
void InitTQCommandTemplate(TQ_COMMAND* psTemplate);

/* Opens (or keeps) a sub-command of eType (transfer or query transfer) and appends the record of
 * the command, which carries at most one source and no sync ops. A failed growth of the records
 * stores VK_ERROR_OUT_OF_HOST_MEMORY in eBuildError. */
VkResult AddTQOperation(const TQ_COMMAND* psCommand, COMMAND_BUFFER* psCommandBuffer,
                        SUB_COMMAND_TYPE eType);

/* Appends the commands that copy ui32ByteCount bytes between two linear ranges (no source
 * descriptor: fills). Of the template it reads the flags, fill value and filter only; each
 * command gets the constant words and its source count from BuildTQCommand and the ranges.
 * Failures go to eBuildError. */
VkResult AddBufferCopyOps(const TQ_COMMAND* psTemplate, COMMAND_BUFFER* psCommandBuffer,
                          LMCSRV_MEMDESC hSrcMemDesc, uint32_t ui32SrcOffset,
                          LMCSRV_MEMDESC hDstMemDesc, uint32_t ui32DstOffset,
                          uint32_t ui32ByteCount, SUB_COMMAND_TYPE eType, uint32_t ui32Flags);

/* The end of a transfer or query-transfer sub-command: its final-op sync prim, updated to
 * OP_SYNC_DONE by the last command. */
VkResult ProcessTQOperations(struct DEVICE* psDevice, COMMAND_BUFFER* psCommandBuffer,
                             SUB_COMMAND* psSubCommand);

/* The checks that begin every image transfer; either image and the buffer may be NULL. */
VkResult ValidateImages(struct IMAGE* psSrcImage, COMMAND_BUFFER* psCommandBuffer,
                        struct IMAGE* psDestImage, struct BUFFER* psBuffer);

/* The raw format with the same texel size; block-compressed formats keep their own. */
VLT_PIXFMT PickRawCopyFormat(VLT_PIXFMT ePixFmt);

/* Clears every slice of every level and layer of the ranges by stretching one texel over it: a
 * colour value (vkCmdClearColorImage) or a depth/stencil value (vkCmdClearDepthStencilImage). */
void ClearImage(struct IMAGE* psImage, COMMAND_BUFFER* psCommandBuffer, const VkClearColorValue* psColour,
                const VkClearDepthStencilValue* psDepthStencil, uint32_t ui32RangeCount,
                const VkImageSubresourceRange* psRanges);

VKAPI_ATTR void VKAPI_CALL vkCmdCopyBuffer(VkCommandBuffer commandBuffer, VkBuffer srcBuffer,
                                           VkBuffer dstBuffer, uint32_t regionCount,
                                           const VkBufferCopy* pRegions);
VKAPI_ATTR void VKAPI_CALL vkCmdUpdateBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                             VkDeviceSize dstOffset, VkDeviceSize dataSize,
                                             const void* pData);
VKAPI_ATTR void VKAPI_CALL vkCmdFillBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                           VkDeviceSize dstOffset, VkDeviceSize size, uint32_t data);

#endif
