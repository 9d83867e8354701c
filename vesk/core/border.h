/*
 * The sampler border-colour table: for each of five border colours and each 7-bit texture
 * format code, one 16-byte texel or compressed block already encoded in that format, which
 * the texture unit fetches. Filled once at device creation into the device's border-colour
 * memory. May call: hwcommon (colour packing, pixel formats), the GPU services' CPU mapping
 * and the driver's log.
 */
#ifndef VESK_CORE_BORDER_H
#define VESK_CORE_BORDER_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "svcbridge.h"

#define BORDER_TABLE_BLOCK_COUNT 5u
#define BORDER_TABLE_BLOCK_SIZE 2048u
#define BORDER_TABLE_SIZE (BORDER_TABLE_BLOCK_COUNT * BORDER_TABLE_BLOCK_SIZE)
#define BORDER_TABLE_ENTRY_SIZE 16u

/* Border-colour blocks, as sampler word 1 selects them. */
typedef enum BORDER_BLOCK {
    BORDER_BLOCK_TRANSPARENT_BLACK = 0, /* float, also integer transparent black */
    BORDER_BLOCK_FLOAT_OPAQUE_BLACK = 1,
    BORDER_BLOCK_FLOAT_OPAQUE_WHITE = 2,
    BORDER_BLOCK_INT_OPAQUE_BLACK = 3,
    BORDER_BLOCK_INT_OPAQUE_WHITE = 4,
} BORDER_BLOCK;

/*
 * Maps the border-colour memory (at least BORDER_TABLE_SIZE bytes), fills the whole table and
 * releases the mapping. Entries that no format code uses are zero. Returns VK_SUCCESS,
 * VK_ERROR_MEMORY_MAP_FAILED when the memory cannot be mapped (nothing is written), or
 * VK_ERROR_INITIALIZATION_FAILED for a missing or too small allocation.
 */
VkResult CreateBorderTable(LMCSRV_DEVMEM_ALLOC* psBorderColourMem);

/* Fills a host copy of the table (BORDER_TABLE_SIZE bytes). */
void FillBorderTable(uint8_t* pui8Table);

/* The constant-colour compressed blocks, as high and low 32-bit words of the 64-bit block:
 * an ETC2 block whose texel (0, 0) carries the colour, and an EAC 11-bit block every texel of
 * which decodes to the value (0-2047, or -1023-1023 when signed) of x. */
void BuildETC2ColourBlock(const float afColour[4], uint32_t* pui32High, uint32_t* pui32Low);
void BuildEACBlock(float x, bool bSigned, uint32_t* pui32High, uint32_t* pui32Low);

#endif
