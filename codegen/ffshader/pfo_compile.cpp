// The stand-alone compile of a PFO list: compile parameters for a fragment program of its own,
// the static-constant table, the back end's compile, and the places of the compiled program's
// constants handed back (the blend, alpha-test and sample-mask registers of buffer 0 as constant
// lists, the static constants placed in registers, the kind-7 constant). The list is freed
// whatever happens; a failure leaves nothing allocated.
#include <cstdlib>

#include "ffshader/static_consts.h"
#include "pfo_internal.h"

namespace pfo {

namespace {

// Constant-buffer slots of the compiled table.
constexpr uint32_t kSlotConstants = 0;       // blend, alpha-test and sample-mask registers
constexpr uint32_t kSlotStatic = 18;         // static constants
constexpr uint32_t kSlotKind7 = 29;
constexpr uint32_t kKind7 = 7;
constexpr uint32_t kGroups = 3;
constexpr uint32_t kHWInfoWord = 17;         // word of the compiled program the caller keeps

// Slots in which register constants are accepted. The check after the compile reports anything
// found in another slot, and any memory constant in these, but a report does not fail the compile.
// Slots 21, 22 and 30 are tolerated without being read back.
bool MayHoldRegisters(uint32_t slot) {
    return slot == 0 || slot == 18 || slot == 21 || slot == 22 || slot == 29 || slot == 30;
}

uint32_t EntryWord(const VARIDEX_CONST_ENTRY& e, uint32_t word) { return e.aui32Words[word]; }

// Walks the whole array instead of trusting the count, so entries that were not filled must
// already be null. Clearing the pointers makes a second call harmless.
void FreeConstLists(PFOProgram* prog) {
    for (uint32_t i = 0; i < PFO_MAX_CONST_LISTS; ++i) {
        free(prog->asConstList[i].psConstEntries);
        prog->asConstList[i].psConstEntries = nullptr;
    }
    prog->ui32ConstListCount = 0;
    free(prog->psStaticConsts);
    prog->psStaticConsts = nullptr;
}

// Slot 0 entries into at most two lists, group 1 first. False when they do not fit or an array
// cannot be allocated.
bool RecordConstLists(const VARIDEX_CONST_BUFFER& slot, PFOProgram* prog) {
    // Arrays belong to this function until a list takes them over; whatever is still here at the
    // end is freed.
    PFO_CONST_ENTRY* entries[kGroups] = {};
    uint32_t counts[kGroups] = {};
    bool ok = true;
    // Registers are recorded relative to that of the first entry: with a first register of 4, an
    // entry in register 6 is stored as 2. Entry 0 is read just when the slot has entries.
    const uint32_t base = slot.ui32CountInRegisters ? EntryWord(slot.psEntries[0], VARIDEX_CONST_ENTRY_REGISTER) & 0xFFFF : 0;
    for (uint32_t i = 0; ok && i < slot.ui32CountInRegisters; ++i) {
        const uint32_t index = EntryWord(slot.psEntries[i], VARIDEX_CONST_ENTRY_VALUE) & 0xFFFF;
        const uint32_t reg = EntryWord(slot.psEntries[i], VARIDEX_CONST_ENTRY_REGISTER) & 0xFFFF;
        // Four constants to a group: index 6 becomes entry 2 of group 1. An index of 12 or more is
        // reported and skipped, and the remaining entries are still recorded.
        const uint32_t group = index / 4;
        if (group >= kGroups) {
            FF_ERROR("PFOCompile: Unsupported constant index");
            continue;
        }
        // Tested before the write, because the group's array has room for exactly this many
        // entries.
        if (counts[group] == PFO_CONST_LIST_ENTRIES) {
            FF_ERROR("PFOCompile: Too many constants in one group");
            ok = false;
            break;
        }
        if (!entries[group]) {
            entries[group] = static_cast<PFO_CONST_ENTRY*>(calloc(PFO_CONST_LIST_ENTRIES, sizeof(PFO_CONST_ENTRY)));
            if (!entries[group]) {
                ok = false;
                break;
            }
        }
        entries[group][counts[group]++] = PFO_CONST_ENTRY{index - group * 4, reg - base};
    }
    static const uint32_t order[kGroups] = {1, 0, 2};
    uint32_t lists = 0;
    for (uint32_t k = 0; ok && k < kGroups; ++k) {
        const uint32_t group = order[k];
        // Empty groups take no list, so lists are numbered without gaps: with groups 0 and 2 in
        // use, list 0 holds group 0 and list 1 holds group 2.
        if (!counts[group]) continue;
        if (lists == PFO_MAX_CONST_LISTS) {
            FF_ERROR("PFOCompile: Too many constant groups");
            ok = false;
            break;
        }
        prog->asConstList[lists++] = PFO_CONST_LIST{group, counts[group], entries[group]};
        // The program owns the array now; clearing the pointer keeps the loop below from freeing
        // it.
        entries[group] = nullptr;
    }
    prog->ui32ConstListCount = lists;
    for (PFO_CONST_ENTRY* e : entries) free(e);
    return ok;
}

bool RecordStaticConsts(const VARIDEX_CONST_BUFFER& slot, PFOProgram* prog) {
    // Returning early leaves the pointer null and counts as success. A calloc of zero elements may
    // return null, which would read as a failed allocation.
    if (!slot.ui32CountInRegisters) return true;
    prog->psStaticConsts = static_cast<PFO_STATIC_CONST*>(calloc(slot.ui32CountInRegisters, sizeof(PFO_STATIC_CONST)));
    if (!prog->psStaticConsts) return false;
    prog->ui32StaticConstCount = slot.ui32CountInRegisters;
    for (uint32_t i = 0; i < slot.ui32CountInRegisters; ++i) {
        prog->psStaticConsts[i] = PFO_STATIC_CONST{EntryWord(slot.psEntries[i], VARIDEX_CONST_ENTRY_VALUE),
                                                   EntryWord(slot.psEntries[i], VARIDEX_CONST_ENTRY_REGISTER) & 0xFFFF};
    }
    return true;
}

// Fills words of a zeroed parameter block; words not set here stay 0. Option 1 is inverted:
// leaving it 0 sets 0x4000. With no options, tile reading and four samples, word 0 is 0x24 +
// 0x4000 + 0x20000 + 0x400000 = 0x424024, and word 1 with a render target setup is 40 + 1024 =
// 0x428.
void SetFlags(const PFO_STATE& s, const uint32_t opt[5], VARIDEX_PROGRAM_PARAMS* params) {
    const bool readTile = (s.ui32Flags & PFO_FLAGS_MODE_MASK) == PFO_MODE_READ_TILE;
    uint32_t flags = opt[4] ? 0x64 : 0x24;
    if (opt[3]) flags |= 0x1;
    if (opt[0]) flags += 0x80000;
    if (!opt[1]) flags |= 0x4000;
    if (opt[2]) flags |= 0x100;
    if (readTile) flags |= 0x20000;
    if (s.ui32SampleCount > 1) flags |= 0x400000;
    uint32_t flags2 = s.psRenderTargetSetup ? 40 : 32;
    if (readTile) flags2 += 1024;
    if (s.ui32Flags & PFO_FLAG_COMPILE_FLAGS2_BIT) flags2 |= 0x8000000;
    using ffshader::SetParam;
    SetParam(params, 0, flags);
    SetParam(params, 1, flags2);
    SetParam(params, 4, s.ui32SampleMode);
    SetParam(params, 5, s.ui32SampleCount);
    SetParam(params, 8, s.ui32ConstBase);
    SetParam(params, 9, 64);
    SetParam(params, 18, 248);
    for (uint32_t w = 31; w <= 34; ++w) SetParam(params, w, 0xFFFFFFFFu);
    SetParam(params, 184, 15);
    SetParam(params, 185, 8);
    params->hMRTSetup = s.psRenderTargetSetup;
}

}  // namespace

// Takes ownership of both psList and prog. On success prog is returned holding the compiled
// program; on failure it is freed and null comes back, so the caller must drop its own pointer
// either way. Each failure breaks out of the one-pass loop to the shared release code.
PFOProgram* CompileProgram(const PFO_STATE& s, VARIDEX_INST* psList, PFOProgram* prog,
                           const PFO_COMPILE_OPTIONS* psOptions) {
    static const uint32_t kNoOptions[5] = {};
    const uint32_t* opt = psOptions ? psOptions->aui32Option : kNoOptions;
    HW_SHADER* hw = nullptr;
    VARIDEX_PROGRAM_PARAMS* params = nullptr;
    bool ok = false;
    do {
        hw = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
        if (!hw) {
            FF_ERROR("PFOCompile: Failed to allocate memory for HW structure");
            break;
        }
        params = static_cast<VARIDEX_PROGRAM_PARAMS*>(calloc(1, sizeof(VARIDEX_PROGRAM_PARAMS)));
        if (!params) {
            FF_ERROR("PFOCompile: Failed to allocate memory for params structure");
            break;
        }
        SetFlags(s, opt, params);
        // Register 3 and on: the literals, then the constants of the colour conversions.
        const bool all32 = (s.ui32Flags & PFO_FLAG_STATIC_CONSTS_32) != 0;
        // One bit per scalar, four per register: bits 12 to 15 are register 3, 24 to 27 register 6
        // and 28 to 30 the x, y and z of register 7, hence 31 values. The larger set adds
        // registers 4 and 5 and the w of register 7.
        const uint32_t mask = all32 ? 0xFFFFF000u : 0x7F00F000u;
        const VARIDEX_STATIC_CONSTS consts{all32 ? 32u : 31u, &mask, g_aui32FFPFOStaticConstsValues};
        if (LMCVaridexCompileToHw(s.psCompilerContext, psList, &consts, params, hw) != 0) break;

        const VARIDEX_CONST_BUFFER* table = hw->psConstBuffers;
        for (uint32_t i = 0; table && i < VARIDEX_CONST_BUFFER_SLOTS; ++i) {
            if (MayHoldRegisters(i)) {
                if (table[i].ui32CountInMemory) FF_ERROR("PFOCompile: Unsupported constant location");
            } else if (table[i].ui32CountInRegisters || table[i].ui32CountInMemory) {
                FF_ERROR("PFOCompile: Unsupported constant buffer");
            }
        }
        // The compiled program is cleaned up while hw still exists, and the lists are released
        // before prog itself is freed below, since freeing prog alone would leak them.
        if (table && (!RecordConstLists(table[kSlotConstants], prog) || !RecordStaticConsts(table[kSlotStatic], prog))) {
            LMCCleanupVaridexHw(s.psCompilerContext, hw);
            FreeConstLists(prog);
            break;
        }
        for (uint32_t i = 0; table && i < table[kSlotKind7].ui32CountInRegisters; ++i) {
            const VARIDEX_CONST_ENTRY& e = table[kSlotKind7].psEntries[i];
            if (EntryWord(e, VARIDEX_CONST_ENTRY_KIND) == kKind7) {
                prog->bKind7Const = 1;
                prog->ui32Kind7Reg = EntryWord(e, VARIDEX_CONST_ENTRY_REGISTER) & 0xFFFF;
                prog->ui32Kind7Value = EntryWord(e, VARIDEX_CONST_ENTRY_VALUE);
                // Leaves the search loop, not the outer one, so the first kind-7 entry wins and
                // the success path continues.
                break;
            }
        }
        // The array starts at word 11, so word 17 is element 6.
        prog->ui32HWInfo = hw->aui32Words11[kHWInfoWord - 11];
        prog->psHWShader = hw;
        ok = true;
    } while (false);

    // Runs on success and failure alike, once the compile no longer needs the list.
    PFOFreeInstructions(psList);
    if (ok) return prog;
    // Either pointer may still be null here, which free accepts. On success the parameters stay
    // allocated, and PFOFreeProgram reaches them through the compiled program.
    free(params);
    free(hw);
    free(prog);
    FF_ERROR("PFOGenerateProgram: Failed to compile program");
    return nullptr;
}

}  // namespace pfo

void PFOFreeProgram(LMCVARIDEX_CONTEXT psContext, PFOProgram* psProgram) {
    if (!psProgram) return;
    // Clamped so that a count beyond the array cannot lead the loop past its end.
    const uint32_t lists = psProgram->ui32ConstListCount < PFO_MAX_CONST_LISTS ? psProgram->ui32ConstListCount
                                                                               : PFO_MAX_CONST_LISTS;
    for (uint32_t i = 0; i < lists; ++i) free(psProgram->asConstList[i].psConstEntries);
    free(psProgram->psStaticConsts);
    if (HW_SHADER* hw = psProgram->psHWShader) {
        // The pointer is taken out before the cleanup, so freeing the parameters does not depend
        // on what the cleanup leaves in hw.
        if (VARIDEX_PROGRAM_PARAMS* params = hw->psProgramParams) {
            LMCCleanupVaridexHw(psContext, hw);
            free(params);
        }
        free(hw);
    }
    free(psProgram);
}
