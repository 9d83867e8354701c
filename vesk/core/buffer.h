/*
 * Buffers and buffer views. A buffer reserves its device-virtual range when it is created, so its
 * GPU address is known before memory is bound (binding maps pages into that range, see
 * vesk/core/object). A buffer view is a range of a buffer read as a texture 8192 texels wide: it
 * carries the texture state words ready for descriptors. Source unit vesk/core/buffer.
 * May call: vesk/util, the object model, the metrics, the format table, hwcommon's texture state
 * words, the services' virtual-range calls.
 */
#ifndef VESK_CORE_BUFFER_H
#define VESK_CORE_BUFFER_H

#include <stdint.h>

#include "core/object.h"
#include "hwcommon/pixfmt.h"

/* Rows of a buffer view's texture are this many texels wide. */
#define BUFFER_VIEW_ROW_TEXELS 8192u
/* Word 3 of a buffer view's texture state carries this bit in addition to GetTAGState's. */
#define BUFFER_VIEW_WORD3_BIT 0x1000000u
/* The page after a buffer is reserved too when the size ends within this many bytes of a page. */
#define BUFFER_EXTRA_PAGE_TAIL 4093u

typedef struct BUFFER {
    BINDABLE_OBJECT sObject; /* uiSize is the create size */
    VkBufferCreateInfo sInfo;
} BUFFER;

typedef struct BUFFER_VIEW {
    OBJECT sObject;
    uint64_t ui64Range;         /* bytes */
    VLT_PIXFMT eVLTPixFmt;
    uint8_t bFlagA;             /* both set at creation */
    uint8_t bFlagB;
    uint64_t ui64Reserved;      /* 0 */
    uint64_t hBuffer;           /* the VkBuffer of the create info */
    uint64_t ui64Offset;        /* bytes into the buffer */
    uint32_t aui32TexState[4];
} BUFFER_VIEW;

/* The extra-page rule: sizes that are whole pages, or end within 3 bytes of one. */
static inline bool BufferNeedsExtraPage(uint64_t ui64Size) {
    return (ui64Size % 4096) == 0 || (ui64Size % 4096) >= BUFFER_EXTRA_PAGE_TAIL;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateBuffer(VkDevice device, const VkBufferCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator,
                                              VkBuffer* pBuffer);
VKAPI_ATTR void VKAPI_CALL vkGetBufferMemoryRequirements(VkDevice device, VkBuffer buffer,
                                                         VkMemoryRequirements* pMemoryRequirements);
VKAPI_ATTR VkResult VKAPI_CALL vkCreateBufferView(VkDevice device,
                                                  const VkBufferViewCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator,
                                                  VkBufferView* pView);

#endif
