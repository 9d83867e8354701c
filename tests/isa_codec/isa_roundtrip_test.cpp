// Property tests over generated legal groups: the decoder reads back exactly what the encoder
// wrote, and no prefix of a group is accepted.
#include "isa_group_gen.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace isatest;

namespace {

// Round-trips generated groups through the encoder and decoder, once for each pair of group kind
// and slot to aim at. Each pair seeds its own generator; the groups that encode are decoded,
// encoded again and compared as bytes, and their opcodes are checked against what the decoder is
// expected to give back. A last test joins encoded groups into one buffer and walks it by the
// decoded lengths.
struct Target {
    uint32_t ui32Kind;
    int32_t i32Slot;
};

/* The opcode the decoder gives a slot: the encoded one, or the canonical filler of a BITWISE slot. */
uint32_t DecodedOpcode(const VSC_INSTRUCTION_GROUP &g, uint32_t ui32Slot)
{
    // This test comes before the kind test, so the substitution holds for a group of any kind.
    const uint32_t ui32Op = g.asSlots[ui32Slot].eOpcode;
    if (ui32Op == VSC_OPCODE_SAVMSK_TIRCAXY)
        return VSC_OPCODE_SAVMSK_VM;
    if (g.eKind != VSC_GROUP_KIND_BITWISE || ui32Op != VSC_OPCODE_EMPTY)
        return ui32Op;
    switch (ui32Slot) {
    case 0:
    case 1: return VSC_OPCODE_BYP;
    case 2: return VSC_OPCODE_CBS;
    // Slot 4 gets its filler only when slot 5 is in use; with both empty it stays EMPTY, as slots
    // 3 and 5 do.
    case 4: return g.asSlots[5].eOpcode != VSC_OPCODE_EMPTY ? (uint32_t)VSC_OPCODE_LSL : ui32Op;
    default: return ui32Op;
    }
}

class VscRoundTrip : public testing::TestWithParam<Target> {};

TEST_P(VscRoundTrip, DecodeOfEncodeReencodesTheSameBytes)
{
    const Target t = GetParam();
    // The seed is fixed and differs per target: slot + 1 runs from 0 to 6, below the step of 16
    // between kinds. Kind 2, slot 3 gives 0x5EED0000 + 32 + 4 = 0x5EED0024.
    GroupGen gen(0x5EED0000u + t.ui32Kind * 16 + (uint32_t)(t.i32Slot + 1));
    const int kGroups = 2000;
    int iEncoded = 0;
    for (int i = 0; i < kGroups; i++) {
        VSC_INSTRUCTION_GROUP g = gen.Make(t.ui32Kind, t.i32Slot);
        int32_t r = 0;
        const Bytes bytes = Encode(g, &r);
        if (r == -1)
            continue; /* longer than a group may be */
        ASSERT_GT(r, 0) << "group " << i;
        ASSERT_EQ(r % 2, 0);
        ASSERT_LE(r, 30);
        iEncoded++;

        VSC_INSTRUCTION_GROUP d;
        ASSERT_EQ(DecodeExact(bytes, &d), r) << "group " << i << ": " << ToHex(bytes);
        // Compares bytes rather than the two group structures, which may differ where the decoder
        // fills in canonical opcodes.
        ASSERT_EQ(ToHex(Encode(d)), ToHex(bytes)) << "group " << i;
        ASSERT_EQ(d.eKind, t.ui32Kind);
        for (uint32_t ui32Slot = 0; ui32Slot < 6; ui32Slot++)
            ASSERT_EQ(d.asSlots[ui32Slot].eOpcode, DecodedOpcode(g, ui32Slot)) << "slot " << ui32Slot << ": " << ToHex(bytes);
        ASSERT_EQ(CountAcceptedPrefixes(bytes), 0) << ToHex(bytes);
    }
    // Guards against a test that passes by skipping: more than 1500 of the 2000 groups must have
    // been encoded.
    EXPECT_GT(iEncoded, kGroups * 3 / 4);
    RecordProperty("encoded", iEncoded);
}

void PrintTo(const Target &t, std::ostream *os) { *os << VSCGetGroupKindName(t.ui32Kind) << " slot " << t.i32Slot; }

std::string TargetName(const testing::TestParamInfo<Target> &info)
{
    // The suffix must be a legal test name, so -1 becomes "_any" instead of bringing in a minus
    // sign; slot 0 of kind 0 gives "MAIN_slot0".
    const int32_t i32Slot = info.param.i32Slot;
    return std::string(VSCGetGroupKindName(info.param.ui32Kind)) + (i32Slot < 0 ? "_any" : "_slot" + std::to_string(i32Slot));
}

INSTANTIATE_TEST_SUITE_P(Slots, VscRoundTrip,
                         testing::Values(Target{0, 0}, Target{0, 1}, Target{0, 2}, Target{0, 3}, Target{0, 4},
                                         Target{0, 5}, Target{2, 0}, Target{2, 1}, Target{2, 2}, Target{2, 3},
                                         Target{2, 4}, Target{2, 5}, Target{3, -1}),
                         TargetName);

/* A program of many groups decodes group by group from one buffer of exactly its size. */
TEST(VscRoundTripProgram, ConsecutiveGroups)
{
    GroupGen gen(77);
    Bytes program;
    std::vector<int32_t> lengths;
    const uint32_t aui32Kinds[3] = {0, 2, 3};
    while (lengths.size() < 300) {
        VSC_INSTRUCTION_GROUP g = gen.Make(aui32Kinds[gen.U(3)], -1);
        int32_t r;
        const Bytes b = Encode(g, &r);
        if (r <= 0)
            continue;
        program.insert(program.end(), b.begin(), b.end());
        lengths.push_back(r);
    }
    // A heap block of exactly the program's size lets a memory checker notice a read past the last
    // group.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[program.size()]);
    std::memcpy(buf.get(), program.data(), program.size());
    size_t pos = 0;
    for (int32_t len : lengths) {
        VSC_INSTRUCTION_GROUP d;
        VSCInitInstructionGroup(&d);
        // Passes all the bytes that remain, not the group's own length, so the decoder has to find
        // each end itself.
        ASSERT_EQ(VSCDisassembleInstructionGroup(buf.get() + pos, (uint32_t)(program.size() - pos), &d, nullptr), len);
        pos += (size_t)len;
    }
    EXPECT_EQ(pos, program.size());
}

} // namespace
