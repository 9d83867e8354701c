// Texture-gather sampler programs: a fixed six-group shader-core template, decoded, patched with
// one duplicated sampler's registers and encoded again.
#include <cstring>

#include "core/shader_constants.h"
#include "vsc_isa.h"

// Builds the register-copy program for one replacement sampler by walking a fixed template of
// instruction groups. A group whose presence test passes gets its register numbers overwritten
// from kPatches and is encoded behind the previous output; the others are decoded and dropped.
// Template and patch table are matched by index, so they must change together. A first pass finds
// the last group that will be emitted, because the end flag has to sit there. Nothing is kept
// between calls.
#define VESK_SOURCE_PATH "vesk/core/shader_gather"

namespace {

// Six instruction groups, 118 bytes.
constexpr uint8_t kTemplate[] = {
    0x68, 0xf2, 0x46, 0x00, 0x40, 0x80, 0x80, 0x40, 0x80, 0x00, 0x80, 0x80, 0x80, 0x80, 0x08, 0xff, 0xab, 0xf2,
    0x40, 0x00, 0x49, 0x91, 0x0f, 0xfe, 0xff, 0xff, 0x80, 0x40, 0x80, 0x00, 0x80, 0x8f, 0xc0, 0x80, 0x02, 0x80,
    0x08, 0xff, 0x8a, 0xf2, 0x40, 0x00, 0x48, 0x90, 0x50, 0x00, 0x80, 0x40, 0x80, 0x0f, 0x40, 0x80, 0xc0, 0x80,
    0x08, 0x80, 0x08, 0xff, 0xab, 0xf2, 0x40, 0x00, 0x49, 0x91, 0x00, 0x00, 0x00, 0x80, 0x80, 0x40, 0x80, 0x0f,
    0x40, 0x80, 0xc0, 0x80, 0x08, 0x80, 0x08, 0xff, 0xab, 0xf2, 0x40, 0x00, 0x49, 0x91, 0x00, 0x00, 0x00, 0x40,
    0x80, 0x40, 0x80, 0x0f, 0x40, 0x80, 0xc0, 0x80, 0x08, 0x80, 0x08, 0xff, 0x68, 0xf2, 0x40, 0x00, 0x40, 0x80,
    0x80, 0x40, 0x80, 0x00, 0x80, 0x80, 0x80, 0x80, 0x08, 0xff};
static_assert(sizeof(kTemplate) == 118, "the gather template is 118 bytes");
constexpr uint32_t kGroups = 6;
// With 180 bytes for six groups, this holds as long as an encoded group takes at most 30 bytes.
static_assert(kGroups * VSC_MAX_GROUP_BYTES <= SHADER_GATHER_MAX_BYTES, "room for six groups");

// Per group: which source descriptor takes the source register, and the two registers.
struct Patch {
    uint32_t ui32Source;                                   // 2 or 3
    uint32_t (*pfnSource)(const GATHER_SAMPLER_REGISTERS&);
    uint32_t (*pfnDest)(const GATHER_SAMPLER_REGISTERS&);
    uint32_t (*pfnPresent)(const GATHER_SAMPLER_REGISTERS&); // non-zero when the group is emitted
};
uint32_t Always(const GATHER_SAMPLER_REGISTERS&) { return 1; }
// Entries follow the group order of kTemplate. With ui32R0 = 8, group 1 reads and writes register
// 9, group 2 then reads that result from 9, and groups 3 and 4 both read 11. The optional groups
// must keep their test on the register they write, or SHADER_GATHER_NO_REGISTER would be encoded
// as a register number.
const Patch kPatches[kGroups] = {
    {2, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32A; }, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R0; }, Always},
    {2, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R0 + 1; }, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R0 + 1; }, Always},
    {3, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R0 + 1; }, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R0 + 1; }, Always},
    {3, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R0 + 3; }, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R3; },
     [](const GATHER_SAMPLER_REGISTERS& r) -> uint32_t { return r.ui32R3 != SHADER_GATHER_NO_REGISTER; }},
    {3, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R0 + 3; }, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R4; },
     [](const GATHER_SAMPLER_REGISTERS& r) -> uint32_t { return r.ui32R4 != SHADER_GATHER_NO_REGISTER; }},
    {2, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32B; }, [](const GATHER_SAMPLER_REGISTERS& r) { return r.ui32R1; },
     [](const GATHER_SAMPLER_REGISTERS& r) -> uint32_t { return r.ui32R1 != SHADER_GATHER_NO_REGISTER; }},
};

}  // namespace

uint32_t GenerateVSCTextureGatherSamplerProgram(const GATHER_SAMPLER_REGISTERS* psRegisters, uint32_t bLast,
                                                uint8_t* pui8Out) {
    // Zero is a valid start because group 0 is unconditional. With none of R1, R3 and R4 present
    // the result is 2; with R3 alone it is 3.
    uint32_t ui32LastEmitted = 0;
    for (uint32_t g = 0; g < kGroups; ++g) {
        if (kPatches[g].pfnPresent(*psRegisters)) ui32LastEmitted = g;
    }
    // Input and output offsets are separate: they drift apart as soon as a group is skipped.
    uint32_t ui32In = 0;
    uint32_t ui32Out = 0;
    for (uint32_t g = 0; g < kGroups; ++g) {
        VSC_INSTRUCTION_GROUP sGroup;
        VSCInitInstructionGroup(&sGroup);
        const int32_t i32Read = VSCDisassembleInstructionGroup(kTemplate + ui32In, sizeof(kTemplate) - ui32In, &sGroup,
                                                               nullptr);
        if (i32Read <= 0) {
            VESK_ASSERT_FAIL("Failed to disassemble instruction");
            return 0;
        }
        // Groups differ in length, so the decoder's return value is what locates the next one. The
        // offset advances before the presence test so that a skipped group is still stepped over.
        ui32In += static_cast<uint32_t>(i32Read);
        const Patch& p = kPatches[g];
        if (!p.pfnPresent(*psRegisters)) continue;
        sGroup.asSources[p.ui32Source].sOperand.ui32Number = p.pfnSource(*psRegisters);
        sGroup.asDests[0].sOperand.ui32Number = p.pfnDest(*psRegisters);
        if (bLast && g == ui32LastEmitted) sGroup.ui32Flags |= VSC_GROUP_FLAG_END;
        const int32_t i32Written = VSCAssembleInstructionGroup(&sGroup, pui8Out, pui8Out + ui32Out, 0, nullptr);
        if (i32Written <= 0) {
            VESK_ASSERT_FAIL("Failed to assemble instruction");
            // Earlier groups may already be in pui8Out at this point; on a zero return the
            // buffer's contents must not be used.
            return 0;
        }
        ui32Out += static_cast<uint32_t>(i32Written);
    }
    return ui32Out;
}
