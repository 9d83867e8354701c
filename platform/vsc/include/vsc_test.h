/*
 * Test controls of the shader back-end stand-in; never included by a deliverable.
 */
#ifndef VSC_TEST_H
#define VSC_TEST_H

#include <stdint.h>

#include "vsc.h"

/* Makes the Nth call (counted from now) of the named entry point fail. */
LMCVSC_EXPORT void VscTestFailCall(const char* pszFunction, uint32_t ui32Nth);
LMCVSC_EXPORT void VscTestClearFaults();
/* Live back-end contexts. */
LMCVSC_EXPORT int VscTestLiveContexts();

/* Render-target set-ups: slots are placed in order in VSC_ON_CHIP_DWORDS output registers per
 * pixel; later slots spill to tile buffers of VSC_TILE_BUFFER_DWORDS registers per pixel, each
 * VSC_TILE_BUFFER_BYTES long. */
#define VSC_ON_CHIP_DWORDS 4u
#define VSC_TILE_BUFFER_DWORDS 4u
#define VSC_TILE_BUFFER_BYTES (32u * 32u * 4u * VSC_TILE_BUFFER_DWORDS)
LMCVSC_EXPORT int VscTestLiveRenderTargetSetups();

/* Generated code is at least this much longer than what it encodes. */
#define VSC_CODE_PADDING_BYTES 32u

/* End-of-tile code, 32-bit words: VSC_EOT_MAGIC, sample count, emit count n, n x {address word 0,
 * address word 1, colour slot}, tile-buffer count t, t x {address low, address high}; temporaries
 * n + 1. */
#define VSC_EOT_MAGIC 0x454F5430u
LMCVSC_EXPORT int VscTestLiveEndOfTilePrograms();

#endif
