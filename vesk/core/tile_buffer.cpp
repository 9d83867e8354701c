// The device's tile buffers: render-target set-ups whose slots do not fit on chip spill to them.
// They only grow, live until the device goes, and change under the device's tile-buffer mutex
// together with the 128-byte table of their addresses.
#include <cstring>

#include "core/device.h"
#include "core/memory.h"
#include "core/render_pass.h"

#define VESK_SOURCE_PATH "vesk/core/tile_buffer"

bool EnsureTileBuffers(DEVICE* psDevice, uint32_t ui32Needed, uint32_t ui32Size) {
    if (ui32Needed > MAX_TILE_BUFFER_COUNT) {
        // The device's array and table have room for MAX_TILE_BUFFER_COUNT buffers only.
        VESK_ASSERT_TEXT("psDevice->ui32TileBufferCount<=MAX_TILE_BUFFER_COUNT",
                         "Exceeded tile buffer allocation array");
        return false;
    }
    LMCSRVLockMutex(psDevice->hTileBufferMutex);
    bool ok = true;
    while (psDevice->ui32TileBufferCount < ui32Needed) {
        const uint32_t index = psDevice->ui32TileBufferCount;
        LMCSRV_DEVMEM_ALLOC* psBuffer = nullptr;
        if (SubAllocDeviceMem(psDevice->hGeneralHeap, ui32Size, 64, &psBuffer, VESK_SOURCE_PATH, __LINE__) !=
            VK_SUCCESS) {
            VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "CreateHWPasses",
                            "Failed to allocate tile buffer index %d", static_cast<int>(index));
            ok = false;
            break;
        }
        void* pvTable = nullptr;
        if (LMCSRVAcquireCPUMappingMIW(psDevice->psTileBufferTableMem, &pvTable) != LMCSRV_OK || !pvTable) {
            VESK_ASSERT_FAIL("Failed to get CPU mapping for tile buffer table");
            // A buffer whose address the table cannot hold is of no use to any pass.
            FreeDeviceMem(psBuffer);
            ok = false;
            break;
        }
        const uint64_t addr = psBuffer->sDevVAddr;
        std::memcpy(static_cast<uint8_t*>(pvTable) + index * sizeof(uint64_t), &addr, sizeof(addr));
        LMCSRVReleaseCPUMappingMIW(psDevice->psTileBufferTableMem);
        psDevice->apsTileBuffers[index] = psBuffer;
        psDevice->ui32TileBufferCount += 1;
    }
    LMCSRVUnlockMutex(psDevice->hTileBufferMutex);
    return ok;
}
