/*
 * Draw recording: the vertex program's data segment (SetupVertexBuffers), the state a draw emits
 * when something changed (push constants, uniform data segments, PPP state, the VDM state block),
 * the index-list block that starts a direct draw and the per-draw PDS programs of indirect draws.
 * Source unit vesk/core/draw. May call: vesk/util, the GPU memory pool, sub-commands, the
 * descriptor mapping, the PPP state, the PDS indirect-draw generators, hwcommon's sizing.
 */
#ifndef VESK_CORE_DRAW_H
#define VESK_CORE_DRAW_H

#include <stdint.h>

#include "core/command.h"
#include "hwcommon/hwfield.h"

/* Word 0 of an index-list block. */
constexpr uint32_t kVdmIndexListBase = 0x60000000u;
constexpr uint32_t kVdmIndexListIndexed = 0x10000000u;  /* the index address follows */
constexpr uint32_t kVdmIndexListCount = 0x08000000u;    /* the vertex or index count follows */
constexpr uint32_t kVdmIndexListInstances = 0x04000000u;
constexpr uint32_t kVdmIndexListFirst = 0x02000000u;
constexpr uint32_t kVdmIndexList16Bit = 0x20000u;
constexpr uint32_t kVdmIndexList32Bit = 0x40000u;
constexpr HW_FIELD32 kVdmIndexListPrimitive{8, 4};
constexpr HW_FIELD32 kVdmIndexListAddrHigh{0, 8};
#define VDM_INDEX_LIST_MAX_WORDS 5u
#define VDM_STATE_BLOCK_MAX_WORDS 6u

/* A direct draw as the index-list block carries it. */
typedef struct VDM_DRAW {
    uint8_t bIndexed;
    uint32_t ui32Count;      /* vertices or indices */
    uint32_t ui32Instances;
    uint32_t ui32FirstIndex; /* indexed only */
    uint32_t ui32First;      /* first vertex, or the vertex offset of an indexed draw */
} VDM_DRAW;

/* The primitive code of a topology (bits 8-11 of the index-list word 0), 0 for an unknown one. */
uint32_t VDMPrimitiveCode(uint32_t ui32Topology);
/* The count of an index-list block's words: word 0, the index address of an indexed draw, the
 * vertex or index count, the instance count less one when above one, the first vertex when not 0. */
uint32_t VDMIndexListWords(const VDM_DRAW* psDraw);
/* The words of an index-list block for the bound pipeline and index buffer; returns their count
 * (VDMIndexListWords). */
uint32_t BuildVDMIndexList(const COMMAND_BUFFER* psCommandBuffer, const VDM_DRAW* psDraw,
                           uint32_t aui32Words[VDM_INDEX_LIST_MAX_WORDS]);
/* Steps of a draw, exposed for the units that share them and for tests. */
VkResult SetupVertexBuffers(COMMAND_BUFFER* psCommandBuffer);
VkResult EmitDirtyVDMState(COMMAND_BUFFER* psCommandBuffer);
VkResult WriteVDMIndexList(COMMAND_BUFFER* psCommandBuffer, const VDM_DRAW* psDraw);
VkResult WriteDrawIndirectVDMStream(COMMAND_BUFFER* psCommandBuffer, uint64_t ui64IndirectAddress,
                                    uint32_t ui32DrawCount, uint32_t ui32Stride, bool bIndexed);

/* Main-stream words per indirect draw, side-stream dwords per draw, and the draws one pair of
 * pool requests holds (longer indirect draws are recorded in several such pieces). */
#define VDM_INDIRECT_MAIN_WORDS 6u
#define VDM_INDIRECT_SIDE_DWORDS 8u
#define VDM_INDIRECT_DRAWS_PER_PIECE 32u

/* An indirect draw command with what its programs need of the state it was recorded in: the
 * argument address of its first draw, the draw count and stride, and the word-0 template, index
 * address and index size of the index-list block each program writes (indexed draws). */
typedef struct VDM_INDIRECT_DRAW {
    uint64_t ui64ArgumentAddress;
    uint32_t ui32DrawCount;
    uint32_t ui32Stride;
    uint32_t bIndexed;
    uint32_t ui32DrawWord0;
    uint64_t ui64IndexAddress;
    uint32_t ui32IndexSize;
} VDM_INDIRECT_DRAW;

/* A secondary keeps an indirect draw as a deferred record of these words (kind
 * POOL_FLAG_KIND_INDIRECT_DRAW): argument address low and high, draw count, stride, indexed, word-0
 * template, index address low and high, index size. Its programs, main-stream words and side
 * stream are written when the secondary is executed, into the primary, whose stream the side
 * stream links back to. */
#define VDM_INDIRECT_RECORD_WORDS 9u
void PackIndirectDrawRecord(const VDM_INDIRECT_DRAW* psDraw, uint32_t aui32Words[VDM_INDIRECT_RECORD_WORDS]);
void UnpackIndirectDrawRecord(const uint32_t aui32Words[VDM_INDIRECT_RECORD_WORDS], VDM_INDIRECT_DRAW* psDraw);

/* Records an indirect draw into a pool usage: a secondary's as its deferred record, anyone else's
 * as a PDS program per draw with its main-stream words and side stream. VK_SUCCESS, the pool's
 * failure, or VK_ERROR_FEATURE_NOT_PRESENT (nothing written) when an argument or index address is
 * unaligned or outside the device space. */
VkResult RecordIndirectDraws(POOL_USAGE* psUsage, const VDM_INDIRECT_DRAW* psDraw);

/* Writes a checked indirect draw (one RecordIndirectDraws accepted, as an executed secondary's
 * record is) into a pool usage: a PDS program per draw that writes the draw's index-list block into
 * a side stream, linked from six main-stream words and back to the words after them. */
VkResult WriteIndirectDraws(POOL_USAGE* psUsage, const VDM_INDIRECT_DRAW* psDraw);

VKAPI_ATTR void VKAPI_CALL vkCmdDraw(VkCommandBuffer commandBuffer, uint32_t vertexCount, uint32_t instanceCount,
                                     uint32_t firstVertex, uint32_t firstInstance);
VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexed(VkCommandBuffer commandBuffer, uint32_t indexCount,
                                            uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                            uint32_t firstInstance);
VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                             uint32_t drawCount, uint32_t stride);
VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexedIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                    VkDeviceSize offset, uint32_t drawCount, uint32_t stride);

#endif
