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
/* The command array of a transfer sub-command starts with this many commands and doubles when full. */
#define TQ_COMMAND_GROWTH 50u
/* AddBufferCopyOps flag: destination texels are 8 bytes wide (a 32-bit value zero-extended). */
#define TQ_COPY_FLAG_DEST_64BIT 0x1u
/* The raw formats of linear copies and fills. */
#define TQ_RAW_FORMAT_8 77u    /* VK_FORMAT_R8_UINT */
#define TQ_RAW_FORMAT_32 52u   /* VK_FORMAT_R32_UINT */
#define TQ_RAW_FORMAT_64 18u   /* VK_FORMAT_R32G32_UINT */
#define TQ_RAW_FORMAT_128 3u   /* VK_FORMAT_R32G32B32A32_UINT */
/* ValidateImages: the command buffer is not recording; the caller records nothing. */
#define VALIDATE_IMAGES_NOT_BUILDING ((VkResult)1)

/* Fills the constant words of a command template: word 0, word 8, one source. */
void InitTQCommandTemplate(TQ_COMMAND* psTemplate);

/* Opens (or keeps) a sub-command of eType (transfer or query transfer) and appends a copy of the
 * command. A failed growth of the array stores VK_ERROR_OUT_OF_HOST_MEMORY in eBuildError. */
VkResult AddTQOperation(const TQ_COMMAND* psCommand, COMMAND_BUFFER* psCommandBuffer,
                        SUB_COMMAND_TYPE eType);

/* Appends the commands that copy ui32ByteCount bytes between two linear ranges (no source
 * descriptor: fills, with the template's flags and value). Failures go to eBuildError. */
VkResult AddBufferCopyOps(const TQ_COMMAND* psTemplate, COMMAND_BUFFER* psCommandBuffer,
                          LMCSRV_MEMDESC hSrcMemDesc, uint32_t ui32SrcOffset,
                          LMCSRV_MEMDESC hDstMemDesc, uint32_t ui32DstOffset,
                          uint32_t ui32ByteCount, SUB_COMMAND_TYPE eType, uint32_t ui32Flags);

/* The end of a transfer or query-transfer sub-command: its final-op sync prim, updated to
 * OP_SYNC_DONE by the last command, becomes the command buffer's last transfer sync. */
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
