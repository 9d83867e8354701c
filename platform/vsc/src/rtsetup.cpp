// Render-target set-ups and end-of-tile programs.
//
// A set-up places colour slots, in order, in a fixed on-chip budget of VSC_ON_CHIP_DWORDS output
// registers per pixel; a slot that no longer fits spills to tile buffers, each of which holds
// VSC_TILE_BUFFER_DWORDS registers per pixel of a 32 x 32 tile. An end-of-tile program's code is
// its inputs, encoded word by word (layout in vsc_test.h), so callers' inputs can be read back.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "vsc.h"
#include "backend_faults.h"
#include "vdx_rules.h"
#include "vsc_test.h"

namespace {

std::atomic<int> g_liveSetups{0};
std::atomic<int> g_liveEndOfTilePrograms{0};
std::mutex g_setupLock;
// Keys are bare addresses, so a pointer of unknown origin can be looked up without being
// dereferenced.
std::set<const void*> g_setups;  // live set-ups; guarded by g_setupLock

}  // namespace

// The caller owns the result and gives it back through LMCVaridexDestroyRenderTargetSetup. Zero
// slots are accepted, even with a null array, and leave psOutputs null from the calloc.
extern "C" VARIDEX_RT_SETUP* LMCVaridexCreateRenderTargetSetup(LMCVARIDEX_CONTEXT hContext,
                                                               const VARIDEX_RT_SLOT_DESC* pasSlots,
                                                               uint32_t ui32SlotCount, uint32_t) {
    if (!hContext || (ui32SlotCount && !pasSlots) || BackendShouldFail("LMCVaridexCreateRenderTargetSetup")) {
        return nullptr;
    }
    auto* setup = static_cast<VARIDEX_RT_SETUP*>(calloc(1, sizeof(VARIDEX_RT_SETUP)));
    if (!setup) return nullptr;
    if (ui32SlotCount) {
        setup->psOutputs = static_cast<VARIDEX_RT_OUTPUT*>(calloc(ui32SlotCount, sizeof(VARIDEX_RT_OUTPUT)));
        if (!setup->psOutputs) {
            free(setup);
            return nullptr;
        }
    }
    setup->ui32SlotCount = ui32SlotCount;
    uint32_t onChip = 0;
    uint32_t inBuffer = VSC_TILE_BUFFER_DWORDS; // forces a first buffer on the first spill
    for (uint32_t i = 0; i < ui32SlotCount; ++i) {
        // Bytes round up to whole registers: 6 bytes give (6 + 3) / 4 = 2. A slot of 0 bytes still
        // takes one register, so it gets a place of its own.
        uint32_t dwords = (pasSlots[i].ui32AccumBytesPerPixel + 3) / 4;
        if (dwords == 0) dwords = 1;
        VARIDEX_RT_OUTPUT& out = setup->psOutputs[i];
        // A spilled slot leaves onChip unchanged, so a later, smaller slot may still land on chip:
        // with one register left, a slot of two spills and a following slot of one fits.
        if (onChip + dwords <= VSC_ON_CHIP_DWORDS) {
            out.ui32Kind = VARIDEX_RT_OUTPUT_ON_CHIP;
            out.ui32OutputRegister = onChip;
            onChip += dwords;
            continue;
        }
        // A slot that does not fit the rest of the current buffer opens a new one. Registers left
        // over in the earlier buffer are not revisited.
        if (inBuffer + dwords > VSC_TILE_BUFFER_DWORDS) {
            ++setup->ui32TileBufferCount;
            inBuffer = 0;
        }
        out.ui32Kind = VARIDEX_RT_OUTPUT_TILE_BUFFER;
        // For a spilled slot this field holds the zero-based buffer index, not a register: the
        // first spill raises the count to 1 and stores 0.
        out.ui32OutputRegister = setup->ui32TileBufferCount - 1;
        out.ui32TileBufferRegister = inBuffer;
        inBuffer += dwords;
    }
    // The size does not grow with the number of buffers.
    setup->ui32TileBufferSize = setup->ui32TileBufferCount ? VSC_TILE_BUFFER_BYTES : 0;
    {
        std::lock_guard<std::mutex> guard(g_setupLock);
        // Registered only once every field is filled in, so a thread that finds the set-up under
        // the lock reads a finished slot count.
        g_setups.insert(setup);
    }
    ++g_liveSetups;
    return setup;
}

extern "C" void LMCVaridexDestroyRenderTargetSetup(LMCVARIDEX_CONTEXT, VARIDEX_RT_SETUP* psSetup) {
    if (!psSetup) return;
    {
        std::lock_guard<std::mutex> guard(g_setupLock);
        // Must come before the frees: BackendLiveRenderTargetSetup reads the set-up while holding
        // this lock, so once it is erased no lookup can reach the freed memory.
        g_setups.erase(psSetup);
    }
    free(psSetup->psOutputs);
    free(psSetup);
    --g_liveSetups;
}

// Returns 0 on success, 1 for bad arguments or an injected failure, 2 for the emit count, 3 for
// too many tile buffers and 4 when allocation fails. psOutput is written only on success, and its
// code block then belongs to the caller until LMCVaridexCleanupEndOfTileProgram.
extern "C" int LMCVaridexGenerateEndOfTileProgram(LMCVARIDEX_CONTEXT hContext, const VARIDEX_RT_SETUP* psSetup,
                                                  const VARIDEX_EOT_SLOT_MAP* psSlotMap,
                                                  const VARIDEX_EOT_INPUT* psInput,
                                                  VARIDEX_EOT_OUTPUT* psOutput) {
    if (!hContext || !psInput || !psOutput || BackendShouldFail("LMCVaridexGenerateEndOfTileProgram")) return 1;
    // Without a map the emits are the set-up's slots in order; without a set-up, one empty target.
    uint32_t emits = psSlotMap ? psSlotMap->ui32EmitCount : (psSetup ? psSetup->ui32SlotCount : 1);
    // A set-up with no slots and no map ends here, since its emit count is 0.
    if (emits == 0 || emits > VARIDEX_EOT_MAX_EMITS) return 2;
    const uint32_t tileBuffers = psSetup ? psSetup->ui32TileBufferCount : 0;
    if (tileBuffers > VARIDEX_EOT_MAX_TILE_BUFFERS) return 3;
    std::vector<uint32_t> words;
    words.push_back(VSC_EOT_MAGIC);
    words.push_back(psInput->ui32SampleCount);
    words.push_back(emits);
    for (uint32_t i = 0; i < emits; ++i) {
        words.push_back(psInput->asEmits[i].aui32AddrWords[0]);
        words.push_back(psInput->asEmits[i].aui32AddrWords[1]);
        words.push_back(psSlotMap ? psSlotMap->aui32Slots[i] : i);
    }
    words.push_back(tileBuffers);
    for (uint32_t i = 0; i < tileBuffers; ++i) {
        words.push_back(psInput->aui32TileBufferAddrs[i][0]);
        words.push_back(psInput->aui32TileBufferAddrs[i][1]);
    }
    // One emit without tile buffers makes 3 + 3 + 1 = 7 words, so 28 bytes plus the padding, which
    // calloc leaves zero.
    const uint32_t bytes = static_cast<uint32_t>(words.size() * 4) + VSC_CODE_PADDING_BYTES;
    auto* code = static_cast<uint8_t*>(calloc(1, bytes));
    if (!code) return 4;
    memcpy(code, words.data(), words.size() * 4);
    psOutput->ui32CodeSizeInBytes = bytes;
    psOutput->pui8Code = code;
    psOutput->ui32TempRegisterCount = emits + 1;
    ++g_liveEndOfTilePrograms;
    return 0;
}

extern "C" void LMCVaridexCleanupEndOfTileProgram(LMCVARIDEX_CONTEXT, VARIDEX_EOT_OUTPUT* psOutput) {
    // The null code pointer marks an output as already cleaned up, so a second call neither frees
    // nor lowers the count again.
    if (!psOutput || !psOutput->pui8Code) return;
    free(psOutput->pui8Code);
    psOutput->pui8Code = nullptr;
    psOutput->ui32CodeSizeInBytes = 0;
    --g_liveEndOfTilePrograms;
}

int VscTestLiveRenderTargetSetups() { return g_liveSetups.load(); }
int VscTestLiveEndOfTilePrograms() { return g_liveEndOfTilePrograms.load(); }

// Membership is tested before the pointer is dereferenced, and the lock is held across both steps.
// When it returns false, the slot count is left untouched.
bool BackendLiveRenderTargetSetup(const void* pvSetup, uint32_t* pui32SlotCount) {
    std::lock_guard<std::mutex> guard(g_setupLock);
    if (!g_setups.count(pvSetup)) return false;
    *pui32SlotCount = static_cast<const VARIDEX_RT_SETUP*>(pvSetup)->ui32SlotCount;
    return true;
}
