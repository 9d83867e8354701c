/*
 * The device's static clear state: the clear vertex shader, its vertex block and data-sequencer
 * program, the eight prebuilt state blocks that clears inside a render pass start from, and the
 * seven-word draw of the full-screen clear triangle. Built once per device.
 * Source unit vesk/core/clear. May call: vesk/util, device-memory sub-allocation, the PDS
 * generator, the hardware sizing formulas.
 */
#ifndef VESK_CORE_CLEAR_H
#define VESK_CORE_CLEAR_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "svcbridge.h"

struct DEVICE;

#define CLEAR_STATE_BLOCK_COUNT 8u
#define CLEAR_STATE_BLOCK_WORDS 32u
#define CLEAR_STATIC_DRAW_WORDS 7u
#define CLEAR_VERTEX_SHADER_BYTES 24u
#define CLEAR_VERTEX_BLOCK_BYTES 36u

/* Block selector bits. */
#define CLEAR_BLOCK_DEPTH 0x1u
#define CLEAR_BLOCK_STENCIL 0x2u
#define CLEAR_BLOCK_LOAD_OP_SLOT 0x4u

typedef struct CLEAR_STATE_BLOCK {
    uint32_t aui32Words[CLEAR_STATE_BLOCK_WORDS];
    uint32_t ui32Count;
    uint32_t ui32StencilRefIndex;   /* the word whose low byte takes the stencil reference */
    uint32_t aui32Unused0[2];
    uint32_t ui32LoadOpSlotIndex;   /* first of the six words a load-op object fills */
    uint32_t ui32Unused1;
} CLEAR_STATE_BLOCK;

typedef struct STATIC_CLEAR_STATE {
    uint32_t aui32ClearShaderTask[2];
    LMCSRV_DEVMEM_ALLOC* psClearShaderMem;
    LMCSRV_DEVMEM_ALLOC* psClearVertexMem;
    LMCSRV_DEVMEM_ALLOC* psClearPDSCodeMem;
    LMCSRV_DEVMEM_ALLOC* psClearPDSDataMem;
    CLEAR_STATE_BLOCK asBlocks[CLEAR_STATE_BLOCK_COUNT];
    CLEAR_STATE_BLOCK sStaticClearDraw;
} STATIC_CLEAR_STATE;

extern const uint8_t g_aui8ClearVertexShader[CLEAR_VERTEX_SHADER_BYTES];

/* 0, or the first failing upload's result; on failure nothing stays allocated. */
VkResult DeviceSetupStaticClearState(struct DEVICE* psDevice);
/* Frees what DeviceSetupStaticClearState allocated; safe on a cleared or partly built state. */
void DeviceFreeStaticClearState(struct DEVICE* psDevice);

/* Word k of the rule the eight state blocks follow; fills block k. */
void BuildClearStateBlock(uint32_t ui32Block, CLEAR_STATE_BLOCK* psBlock);

struct COMMAND_BUFFER;
/* Clears rectangles of attachments of the current subpass by drawing into the open graphics
 * sub-command; failures go to the sticky error, which is returned. */
VkResult ClearAttachments(struct COMMAND_BUFFER* psCommandBuffer, uint32_t ui32AttachmentCount,
                          const VkClearAttachment* psAttachments, uint32_t ui32RectCount, const VkClearRect* psRects);

#endif
