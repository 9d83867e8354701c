// Instruction-group decoder: canonical operands read from literal groups, every rejection, the
// texture-gather template, and the bounds of the available length.
#include "isa_test_util.h"

#include <gtest/gtest.h>

#include <functional>

using namespace isatest;

namespace {

// The flags default to 0, so leaving them out still asserts that the operand has no modifier. For
// an unused bank the number has no meaning and is not compared.
void ExpectOp(const VSC_OPERAND &o, uint32_t ui32Bank, uint32_t ui32Number, uint32_t ui32Flags = 0)
{
    EXPECT_EQ(o.ui32Bank, ui32Bank);
    if (ui32Bank != VSC_BANK_UNUSED) {
        EXPECT_EQ(o.ui32Number, ui32Number);
    }
    EXPECT_EQ(o.ui32Flags, ui32Flags);
}
void ExpectUnused(const VSC_OPERAND &o) { EXPECT_EQ(o.ui32Bank, VSC_BANK_UNUSED); }

/* Decodes a literal group; the whole vector is the group. Unless told otherwise the vector is
 * what the encoder writes for the decoded group. */
VSC_INSTRUCTION_GROUP Decode(const char *pszHex, bool bCanonical = true)
{
    // These checks are EXPECT and not ASSERT because a function that returns a value cannot use
    // ASSERT. After a failed decode the caller still gets a group, and its own checks may then
    // fail as well.
    const Bytes v = Hex(pszHex);
    VSC_INSTRUCTION_GROUP g;
    EXPECT_EQ(DecodeExact(v, &g), (int32_t)v.size()) << pszHex;
    EXPECT_EQ(CountAcceptedPrefixes(v), 0) << pszHex;
    if (bCanonical) {
        // Comparing as hex text makes a failure print both byte strings in full.
        EXPECT_EQ(ToHex(Encode(g)), ToHex(v));
    }
    return g;
}

/* What one slot of a decoded group must hold; ANY leaves a field unchecked. */
constexpr uint32_t ANY = 0xFFFFFFFFu;
// Describes one operand by its index in the slot. When bUnused is set only the bank is checked,
// and the number and flags here are ignored.
struct OperandWant {
    uint32_t ui32Index, ui32Bank, ui32Number, ui32Flags;
    bool bUnused;
};
OperandWant Want(uint32_t ui32Index, uint32_t ui32Bank, uint32_t ui32Number, uint32_t ui32Flags = 0)
{
    return {ui32Index, ui32Bank, ui32Number, ui32Flags, false};
}
OperandWant WantUnused(uint32_t ui32Index) { return {ui32Index, VSC_BANK_UNUSED, 0, 0, true}; }
// Operands that are not listed are not checked, so a row can name just the ones it is about.
struct SlotWant {
    uint32_t ui32Slot, ui32Opcode, ui32Mods0, ui32Mods1;
    std::vector<OperandWant> asOps;
};
// Set bCanonical to false when the decoder accepts bytes that the encoder would write differently;
// the row then skips the comparison after re-encoding.
struct GroupWant {
    const char *pszHex;
    std::vector<SlotWant> asSlots;
    bool bCanonical = true;
};

/* Decodes each literal group (see Decode) and checks the slots it names. */
void ExpectGroups(const std::vector<GroupWant> &asCases)
{
    for (const GroupWant &c : asCases) {
        SCOPED_TRACE(c.pszHex);
        const VSC_INSTRUCTION_GROUP g = Decode(c.pszHex, c.bCanonical);
        for (const SlotWant &w : c.asSlots) {
            SCOPED_TRACE(w.ui32Slot);
            const VSC_INSTRUCTION &s = g.asSlots[w.ui32Slot];
            if (w.ui32Opcode != ANY) {
                EXPECT_EQ(s.eOpcode, w.ui32Opcode);
            }
            if (w.ui32Mods0 != ANY) {
                EXPECT_EQ(s.aui32Mods[0], w.ui32Mods0);
            }
            if (w.ui32Mods1 != ANY) {
                EXPECT_EQ(s.aui32Mods[1], w.ui32Mods1);
            }
            for (const OperandWant &o : w.asOps) {
                if (o.bUnused)
                    ExpectUnused(s.asOperands[o.ui32Index]);
                else
                    ExpectOp(s.asOperands[o.ui32Index], o.ui32Bank, o.ui32Number, o.ui32Flags);
            }
        }
    }
}

// Immediates in these bytes are stored low byte first, so 0f fe ff ff in the second group is
// 0xFFFFFE0F.
const char *const g_pszGatherTemplate =
    "68 f2 46 00 40 80 80 40 80 00 80 80 80 80 08 ff ab f2 40 00 49 91 0f fe ff ff 80 40 80 00 80 8f "
    "c0 80 02 80 08 ff 8a f2 40 00 48 90 50 00 80 40 80 0f 40 80 c0 80 08 80 08 ff ab f2 40 00 49 91 "
    "00 00 00 80 80 40 80 0f 40 80 c0 80 08 80 08 ff ab f2 40 00 49 91 00 00 00 40 80 40 80 0f 40 80 "
    "c0 80 08 80 08 ff 68 f2 40 00 40 80 80 40 80 00 80 80 80 80 08 ff";

TEST(VscGatherTemplate, DecodesGroupByGroupAndReencodesByteForByte)
{
    const Bytes tmpl = Hex(g_pszGatherTemplate);
    ASSERT_EQ(tmpl.size(), 118u);
    // The lengths add up to the 118 bytes of the template and include an ff padding byte where a
    // group would otherwise be odd.
    const int32_t ai32Lengths[6] = {16, 22, 20, 22, 22, 16};
    const uint32_t aui32Logic[6] = {VSC_OPCODE_OR, VSC_OPCODE_AND, VSC_OPCODE_OR, VSC_OPCODE_AND, VSC_OPCODE_AND,
                                    VSC_OPCODE_OR};
    // A 0 marks a group whose slot 0 takes a register in place of an immediate; the loop then
    // expects bank 0, number 1.
    const uint32_t aui32Imm[6] = {0, 0xFFFFFE0Fu, 0x50, 0x80000000u, 0x40000000u, 0};
    // The buffer is longer than the template and filled with 0xEE, so the byte after the last
    // group shows whether the encoder wrote past its end.
    Bytes out(118 + 64, 0xEE);
    size_t pos = 0;
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        VSC_INSTRUCTION_GROUP g;
        VSCInitInstructionGroup(&g);
        /* The rest of the template follows each group: the decoder takes only its own bytes. */
        const int32_t r = VSCDisassembleInstructionGroup(tmpl.data() + pos, (uint32_t)(tmpl.size() - pos), &g, nullptr);
        ASSERT_EQ(r, ai32Lengths[i]);
        EXPECT_EQ(g.eKind, (uint32_t)VSC_GROUP_KIND_BITWISE);
        // The third header byte stores the count less one in bits 1 and 2: 0x46 gives 4 and 0x40
        // gives 1.
        EXPECT_EQ(g.ui32Count, i == 0 ? 4u : 1u);
        // The mask covers all six slots although slot 5 decodes as EMPTY, so a set bit does not
        // promise a real instruction.
        EXPECT_EQ(g.ui8SlotMask, 0x3Fu);
        EXPECT_EQ(g.ui8DestPresence, 1u);
        EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_BYP);
        if (aui32Imm[i])
            ExpectOp(g.asSlots[0].asOperands[3], VSC_BANK_IMMEDIATE, aui32Imm[i]);
        else
            ExpectOp(g.asSlots[0].asOperands[3], 0, 1);
        EXPECT_EQ(g.asSlots[1].eOpcode, (uint32_t)VSC_OPCODE_BYP);
        EXPECT_EQ(g.asSlots[2].eOpcode, (uint32_t)VSC_OPCODE_CBS);
        EXPECT_EQ(g.asSlots[3].eOpcode, aui32Logic[i]);
        EXPECT_EQ(g.asSlots[4].eOpcode, (uint32_t)VSC_OPCODE_LSL);
        EXPECT_EQ(g.asSlots[5].eOpcode, (uint32_t)VSC_OPCODE_EMPTY);
        ExpectOp(g.asDests[0].sOperand, VSC_BANK_INTERNAL, 0);
        ExpectUnused(g.asDests[1].sOperand);
        ExpectOp(g.asSources[0].sOperand, VSC_BANK_CONST, 0);
        ExpectUnused(g.asSources[5].sOperand);
        // The decoder leaves these two fields at 0. The length of a group comes only from the
        // return value.
        EXPECT_EQ(g.ui8EncodedLength, 0u);
        EXPECT_EQ(g.ui8SectionOffset, 0u);

        // The second argument is the start of the whole buffer and the third is where this group
        // goes, so the groups land one after another as in the template.
        const int32_t e = VSCAssembleInstructionGroup(&g, out.data(), out.data() + pos, 0, nullptr);
        ASSERT_EQ(e, r);
        pos += (size_t)r;
    }
    EXPECT_EQ(pos, 118u);
    EXPECT_EQ(ToHex(out.data(), 118), ToHex(tmpl));
    EXPECT_EQ(out[118], 0xEE);
}

/* The pipeline's patch: change the register fields and the end flag, then re-encode. */
TEST(VscGatherTemplate, PatchedGroupReadsBack)
{
    const Bytes tmpl = Hex(g_pszGatherTemplate);
    VSC_INSTRUCTION_GROUP g;
    VSCInitInstructionGroup(&g);
    // Offset 102 is 118 less the 16 bytes of the last group.
    ASSERT_EQ(VSCDisassembleInstructionGroup(tmpl.data() + 102, 16, &g, nullptr), 16);
    SetReg(g.asSources[2], 2, 37);
    g.ui32Flags |= VSC_GROUP_FLAG_END;
    uint8_t aui8Out[32];
    const int32_t e = VSCAssembleInstructionGroup(&g, aui8Out, aui8Out, 0, nullptr);
    // Must stop the test on failure: -1 cast to size_t in the next decode would become a huge
    // length.
    ASSERT_GT(e, 0);
    VSC_INSTRUCTION_GROUP d;
    ASSERT_EQ(DecodeExact(aui8Out, (size_t)e, &d), e);
    ExpectOp(d.asSources[2].sOperand, 2, 37);
    EXPECT_TRUE(d.ui32Flags & VSC_GROUP_FLAG_END);
}

TEST(VscDecodeMain, HeaderFieldsAndOutputSelect)
{
    // Low nibble of byte 0 is the length in units of two bytes, here 4 for 8 bytes. Bit 7 of the
    // second byte announces a third header byte, 8d, which carries the count and flags; without it
    // the count is 1.
    VSC_INSTRUCTION_GROUP g = Decode("34 89 8d 00 00 00 04 ff");
    EXPECT_EQ(g.eKind, (uint32_t)VSC_GROUP_KIND_MAIN);
    EXPECT_EQ(g.ui32HeaderSelector, 3u);
    EXPECT_EQ(g.ui32Count, 3u);
    EXPECT_EQ(g.ui32Flags, VSC_GROUP_FLAG_ATOM | VSC_GROUP_FLAG_END | VSC_GROUP_FLAG_OLCHK);
    EXPECT_EQ(g.ui8SlotMask, 0x01u);
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_FADD);
    ExpectOp(g.asSlots[0].asOperands[0], 4, 0);
    ExpectOp(g.asSlots[0].asOperands[1], 0, 0);
    ExpectOp(g.asSlots[0].asOperands[2], 0, 1);
    /* Output select 0x04: selector 3 = 1, selector 2 = 1 (bit 1 clear). */
    const uint32_t aui32Values[6] = {0, 0, 1, 1, 0, 0};
    for (uint32_t i = 1; i <= 5; i++) {
        EXPECT_EQ(g.asSelectors[i].ui32Kind, 4u);
        EXPECT_EQ(g.asSelectors[i].ui32Value, aui32Values[i]) << i;
    }
    EXPECT_EQ(g.asSelectors[0].ui32Kind, 0u);
    EXPECT_EQ(g.asSelectors[6].ui32Kind, VSC_SELECTOR_KIND_UNUSED);

    // An output select byte of 0 gives 7 in all five selectors, not 0.
    g = Decode("23 00 00 00 00 ff");
    EXPECT_EQ(g.asSelectors[1].ui32Value, 7u);
    EXPECT_EQ(g.asSelectors[2].ui32Value, 7u);
    EXPECT_EQ(g.asSelectors[3].ui32Value, 7u);
    EXPECT_EQ(g.asSelectors[4].ui32Value, 7u);
    EXPECT_EQ(g.asSelectors[5].ui32Value, 7u);
}

TEST(VscDecodeMain, RegistersOfSourcesAndDestinations)
{
    // Bits 1 and 2 of the second byte announce the first and second destination. Here 0e has both,
    // so the presence is 3; in the next group 04 has only the second, so the presence is 2 and
    // asDests[1] is filled while the first is absent.
    VSC_INSTRUCTION_GROUP g = Decode("27 0e 00 c8 47 bc cd f2 ac 85 00 10 a2 05");
    ExpectOp(g.asSources[0].sOperand, 2, 200);
    ExpectOp(g.asSources[1].sOperand, 1, 7);
    ExpectOp(g.asSources[2].sOperand, 3, 5);
    EXPECT_EQ(g.asSources[2].sOperand.i32IndexReg, 1);
    EXPECT_EQ(g.asSources[2].ui32IndexRange, 8u);
    EXPECT_EQ(g.asSelectors[0].ui32Value, 2u);
    ExpectOp(g.asSources[3].sOperand, 9, 44);
    ExpectOp(g.asSources[4].sOperand, 8, 5);
    ExpectUnused(g.asSources[5].sOperand);
    ExpectOp(g.asDests[0].sOperand, 4, 0x90);
    ExpectOp(g.asDests[1].sOperand, 6, 2);
    EXPECT_EQ(g.ui8DestPresence, 3u);
    EXPECT_TRUE(g.ui32Flags & VSC_GROUP_FLAG_OLCHK);

    g = Decode("25 04 00 e0 0e 26 00 ab 01 ff");
    ExpectOp(g.asSources[0].sOperand, VSC_BANK_INDEX, 1);
    // An index register read as a plain source carries -1 here, which keeps it apart from an
    // operand addressed through index register 0.
    EXPECT_EQ(g.asSources[0].sOperand.i32IndexReg, -1);
    ExpectOp(g.asSources[3].sOperand, 12, 2);
    ExpectOp(g.asDests[1].sOperand, 7, 3);
    EXPECT_EQ(g.ui8DestPresence, 2u);

    /* Indexed windows: N bits 0-4 give range and number; bits 5-7 the bank. */
    const struct {
        const char *pszHex;
        uint32_t ui32Bank, ui32Number, ui32Range;
        int32_t i32Index;
    } asIndexed[] = {
        {"24 00 00 81 0c 00 00 ff", 0, 0, 1, 0},  {"24 00 00 97 0c 00 00 ff", 0, 7, 16, 0},
        {"24 00 00 e3 0c 00 00 ff", 1, 1, 2, 1},  {"24 00 00 86 0d 00 00 ff", 2, 2, 4, 0},
        {"24 00 00 ad 0d 00 00 ff", 4, 5, 8, 0},  {"24 00 00 d0 0e 00 00 ff", 10, 0, 16, 1},
        {"24 00 00 81 0f 00 00 ff", 3, 0, 1, 0},  {"24 08 00 e2 0f 00 00 ff", 6, 0, 2, 1},
    };
    // The highest set bit of the low five is the range and the bits below it are the number. In 97
    // they are 10111, so range 16 and number 7; in 86 they are 00110, so range 4 and number 2.
    // With all five clear there is no range, which is why the rejection list has a zero window.
    for (const auto &c : asIndexed) {
        SCOPED_TRACE(c.pszHex);
        g = Decode(c.pszHex);
        ExpectOp(g.asSources[0].sOperand, c.ui32Bank, c.ui32Number);
        EXPECT_EQ(g.asSources[0].sOperand.i32IndexReg, c.i32Index);
        EXPECT_EQ(g.asSources[0].ui32IndexRange, c.ui32Range);
    }
}

TEST(VscDecodeMain, BackendInstructions)
{
    // Every row has bit 5 of its second byte set, which brings in the back-end instruction in slot
    // 5. Some encodings do not decode to what their bits suggest: an immediate of 0 can stand for
    // 16, and a write with cache mode 0 comes back with an explicit write-through modifier. The
    // encoder must turn those forms back into the same bytes, as the canonical check in Decode
    // requires.
    ExpectGroups({
        {"65 20 fc dd 10 03 00 00 00 ff",
         {{5, VSC_OPCODE_SMP2D, ANY,
           VSC_MOD2_FCNORM | VSC_MOD2_BIAS | VSC_MOD2_DATA | VSC_MOD2_WRT | VSC_MOD2_WRITEBACK,
           {Want(0, 5, 1), Want(1, 0, 0), Want(2, 0, 1), Want(3, 0, 2), Want(4, 0, 3), WantUnused(5),
            Want(6, 15, 4)}}}},
        {"44 20 e4 20 00 00 00 ff", {{5, VSC_OPCODE_SMP1D, ANY, ANY, {WantUnused(4), Want(5, 0, 4), Want(6, 15, 1)}}}},
        /* smp with ".wrt" and cache mode 0 reads back ".writethrough". */
        {"54 20 e4 a0 01 00 00 00", {{5, ANY, ANY, VSC_MOD2_WRT | VSC_MOD2_WRITETHROUGH, {}}}},
        {"44 20 18 40 00 00 00 ff", {{5, VSC_OPCODE_UVSW, VSC_MOD1_WRITE, ANY, {Want(0, 1, 1), Want(1, 15, 0x40)}}}},
        /* uvsw code 0 reads back ".write" */
        {"44 20 00 05 00 00 00 ff", {{5, ANY, VSC_MOD1_WRITE, ANY, {Want(1, 0, 5)}}}},
        {"44 20 ba 10 00 00 00 ff",
         {{5, VSC_OPCODE_FITRP, VSC_MOD1_CENTROID | VSC_MOD1_SAT, ANY,
           {Want(0, 0, 3), Want(1, 5, 1), Want(2, 0, 0), Want(3, 0, 2), Want(4, 15, 16)}}}},
        {"44 20 a0 03 00 00 00 ff", {{5, VSC_OPCODE_FITR, VSC_MOD1_PIXEL, ANY, {Want(3, 15, 3)}}}},
        {"33 28 86 00 00 00", {{5, VSC_OPCODE_ATST, ANY, ANY, {Want(0, 3, 0), Want(3, 0, 2)}}}},
        {"33 28 80 00 00 00", {{5, VSC_OPCODE_DEPTHF, ANY, ANY, {Want(0, 1, 0)}}}},
        {"54 20 f9 86 01 00 00 00",
         {{5, VSC_OPCODE_LD, ANY, VSC_MOD2_FORCELINEFILL,
           {Want(0, 0, 3), Want(1, 5, 1), Want(2, 15, 9), Want(3, 0, 4)}}}},
        {"54 20 f1 00 00 00 00 00", {{5, ANY, ANY, ANY, {Want(2, 15, 16)}}}}, /* immediate 0 stands for 16 */
        {"65 20 e2 ae a4 01 00 00 00 ff",
         {{5, VSC_OPCODE_ST, ANY, VSC_MOD2_TILED | VSC_MOD2_LAZYWRITEBACK,
           {Want(0, 0, 2), Want(1, 15, 1), Want(2, 5, 0), Want(3, 0, 3), Want(4, 0, 5), Want(5, 0, 1)}}}},
        {"54 20 e2 00 00 00 00 00", {{5, ANY, ANY, VSC_MOD2_WRITETHROUGH, {WantUnused(5)}}}},
        {"44 20 4f 88 00 00 00 ff",
         {{5, VSC_OPCODE_PHAS_IMM, ANY, VSC_MOD2_LASTPHASE | VSC_MOD2_FULLSMPRATE,
           {Want(0, 0, 3), Want(1, 15, 0x20)}}}},
        {"44 20 41 00 00 00 00 ff", {{5, ANY, ANY, VSC_MOD2_INSTANCERATE, {WantUnused(1)}}}},
        {"44 20 5c 05 00 00 00 ff", {{5, VSC_OPCODE_PHAS_REG, ANY, ANY, {Want(0, 0, 7), Want(1, 0, 5)}}}},
        {"54 20 ed 6a 03 00 00 00",
         {{5, VSC_OPCODE_ATOM_UMAX, ANY, VSC_MOD2_BYPASS, {Want(0, 0, 3), Want(1, 5, 1), Want(2, 0, 2)}}}},
        {"33 20 61 00 00 00", {{5, VSC_OPCODE_SETL, ANY, ANY, {Want(0, 1, 1)}}}},
        {"44 28 39 04 00 00 00 ff", {{5, VSC_OPCODE_MOVMSK, VSC_MOD1_SM, ANY, {Want(0, 1, 0), Want(1, 0, 4)}}}},
        {"33 20 24 00 00 00", {{5, VSC_OPCODE_SAVMSK_CAXY, ANY, ANY, {Want(0, 1, 1), Want(1, 1, 1)}}}},
        /* with W0 present, savmsk names W0 */
        {"34 22 20 00 00 00 41 ff", {{5, VSC_OPCODE_SAVMSK_VM, ANY, ANY, {Want(0, 1, 0)}}}},
        {"44 20 e8 02 00 00 00 ff", {{5, VSC_OPCODE_IDF, ANY, ANY, {Want(0, 5, 1), Want(1, 0, 2)}}}},
        {"33 20 c2 00 00 00", {{5, VSC_OPCODE_EMITPIX, VSC_MOD1_FREEP, ANY, {}}}},
        {"33 20 c1 00 00 00", {{5, VSC_OPCODE_EMPTY, ANY, ANY, {}}}, false}, /* consumed, slot stays empty */
    });

    // Codes 1 to 5 in the third byte map to these modifiers in this order, so the array must stay
    // sorted by code. Code 0 reads as a write and code 7 is refused.
    const uint32_t aui32Single[5] = {VSC_MOD1_EMIT, VSC_MOD1_CUT, VSC_MOD1_EMITCUT, VSC_MOD1_ENDTASK,
                                     VSC_MOD1_EMITENDTASK};
    for (uint32_t i = 0; i < 5; i++) {
        Bytes v = Hex("33 20 00 00 00 00");
        v[2] = (uint8_t)(i + 1);
        VSC_INSTRUCTION_GROUP u;
        ASSERT_EQ(DecodeExact(v, &u), 6);
        EXPECT_EQ(u.asSlots[5].aui32Mods[0], aui32Single[i]);
        // These forms take no operands, so the first two must be unused and not be left as
        // register 0.
        ExpectUnused(u.asSlots[5].asOperands[0]);
        ExpectUnused(u.asSlots[5].asOperands[1]);
    }
}

TEST(VscDecodeMain, Phase2Items)
{
    // One part can hold a move, a test and a pack, at most one of each. In the first row d1 0e is
    // the move, e0 the test and 9c 20 the pack. Bit 4 of the first byte announces a second one, so
    // e0 stands alone and gets the f32 type. Bits 1 to 3 of a test byte are its code: f2 gives 1
    // and f8 gives 4. The type is in the top three bits of the second byte, where 7 is refused.
    ExpectGroups({
        {"75 10 d1 0e e0 9c 20 00 00 00", {{4, VSC_OPCODE_MOV, 0u, ANY, {Want(0, 1, 0, 0x300), Want(1, 4, 1)}},
          {3, VSC_OPCODE_TSTZ, VSC_MOD1_F32, ANY, {Want(0, 4, 6), WantUnused(1), Want(2, 2, 1), WantUnused(3)}},
          {2, VSC_OPCODE_PCK_U8888, VSC_MOD1_SCALE, ANY, {Want(0, 4, 2), Want(1, 2, 3)}}}},
        /* A lone movc without its second byte ends the part with the full mask. */
        {"33 10 ce 00 00 00",
         {{4, VSC_OPCODE_MOVC, VSC_MOD1_PHASE2END, ANY,
           {Want(0, 1, 0, 0xF00), Want(1, 1, 1), Want(2, 4, 6), Want(3, 4, 2), Want(4, 4, 7)}}}},
        {"44 10 f2 38 00 00 00 ff",
         {{3, VSC_OPCODE_TSTGZ, VSC_MOD1_U16 | VSC_MOD1_PHASE2END, ANY, {Want(2, 2, 1, VSC_SRCMOD_E2)}}}},
        /* tstc.u16, with op 1 */
        {"44 10 f7 30 00 00 00 ff", {{3, VSC_OPCODE_TSTC, ANY, ANY, {Want(1, 3, 0), WantUnused(2), WantUnused(3)}}}},
        /* tste.u8 .e3 */
        {"44 10 f8 7c 00 00 00 ff",
         {{3, VSC_OPCODE_TSTE, ANY, ANY, {Want(2, 2, 1, VSC_SRCMOD_E3), Want(3, 2, 2, VSC_SRCMOD_E3)}}}},
        {"44 10 9c c0 00 00 00 ff", {{2, VSC_OPCODE_PCK_PROG, VSC_MOD1_ROUNDZERO, ANY, {Want(2, 4, 7)}}}},
    });
}

TEST(VscDecodeMain, ArithmeticSlots)
{
    // With 30 in the second byte, slot 1's bytes come first and slot 0's follow: in the second row
    // d9 12 is the low-precision multiply-add of slot 1 and c0 the one of slot 0. The two write
    // different numbers of bank 4, 1 and 0. A row with a short form also checks the operands that
    // the missing second byte would have supplied, such as the e0 modifier on source 2.
    ExpectGroups({
        {"24 30 18 40 00 00 00 ff",
         {{1, VSC_OPCODE_FADD, VSC_MOD1_SAT, ANY, {Want(0, 4, 1), Want(1, 0, 3, VSC_SRCMOD_NEG), Want(2, 0, 4)}},
          {0, VSC_OPCODE_FMUL, ANY, ANY, {Want(0, 4, 0)}}}},
        {"24 30 d9 12 c0 00 00 00",
         {{1, VSC_OPCODE_FMAD_LP, ANY, ANY, {Want(1, 0, 3, VSC_SRCMOD_NEG), Want(3, 0, 5, VSC_SRCMOD_FLR)}},
          {0, VSC_OPCODE_FMAD, ANY, ANY, {Want(3, 0, 2)}}}},
        {"24 00 91 01 00 00 00 ff", {{0, VSC_OPCODE_FRSQ, ANY, ANY, {Want(0, 1, 0), Want(1, 0, 0, VSC_SRCMOD_ABS)}}}},
        {"24 30 97 02 8e 00 00 00", {{1, VSC_OPCODE_MBYP, ANY, ANY, {Want(1, 0, 3, VSC_SRCMOD_NEG)}},
          {0, VSC_OPCODE_FSINC, ANY, ANY, {Want(1, 3, 0)}}}},
        {"24 00 9c 80 00 00 00 ff", {{0, VSC_OPCODE_UNPCK_U8888, ANY, ANY, {Want(1, 0, 0, VSC_SRCMOD_E2)}}}},
        {"34 80 02 9c 00 00 00 00", {{0, ANY, ANY, ANY, {Want(1, 0, 0)}}}}, /* count 2: no component modifier */
        {"24 00 bd 80 01 00 00 00",
         {{0, VSC_OPCODE_UMAD16, ANY, ANY,
           {Want(1, 0, 0, VSC_SRCMOD_E1), Want(2, 0, 1, VSC_SRCMOD_E0), Want(3, 0, 2, VSC_SRCMOD_E3)}}}},
        /* umad8 code 4, count 1, no second byte */
        {"23 00 a9 00 00 00", {{0, ANY, ANY, ANY, {Want(3, 0, 2, VSC_SRCMOD_E0)}}}},
        {"34 80 02 b7 01 00 00 00", {{0, VSC_OPCODE_IMUL16, VSC_MOD1_SAT, ANY, {Want(1, 0, 0), WantUnused(3)}}}},
        {"24 00 ff 42 00 00 00 ff",
         {{0, VSC_OPCODE_SMADD64, ANY, ANY,
           {Want(2, 0, 1, VSC_SRCMOD_ABS), Want(3, 0, 2, VSC_SRCMOD_NEG), Want(4, 2, 0), Want(5, 3, 0)}}}},
        {"23 00 e8 00 00 00", {{0, VSC_OPCODE_SADD6432, ANY, ANY, {WantUnused(4)}}}},
        {"24 00 9d dd 00 00 00 ff",
         {{0, VSC_OPCODE_FRED_COS, VSC_MOD1_PARTB, ANY,
           {Want(0, 1, 0), Want(1, 1, 1), Want(2, 3, 0), Want(3, 15, 5), Want(4, 0, 0, VSC_SRCMOD_ABS),
            Want(5, 0, 3)}}}},
        {"24 00 9d 00 00 00 00 ff", {{0, VSC_OPCODE_FRED_SIN, ANY, ANY, {WantUnused(5)}}}},
    });
}

TEST(VscDecodeMain, F16Sop)
{
    /* Six bytes: S0 and S2 half, the default source codes. */
    VSC_INSTRUCTION_GROUP g = Decode("27 00 94 9f 8f a0 ab 00 c0 40 08 44 00 ff");
    // s points into g, which is assigned again below, so checks made through it read the group
    // decoded last.
    const VSC_INSTRUCTION *s = &g.asSlots[0];
    EXPECT_EQ(s->eOpcode, (uint32_t)VSC_OPCODE_F16SOP);
    EXPECT_TRUE(g.ui32Flags & VSC_GROUP_FLAG_F16SOP);
    ExpectOp(s->asOperands[0], 1, 0, VSC_SRCMOD_JOUTJ);
    ExpectOp(s->asOperands[1], 1, 1, VSC_SRCMOD_KOUTK);
    ExpectUnused(s->asOperands[2]);
    // Operands 3 and 8 read the same source, once as e0 and once as e1. That is possible because
    // source 2 holds two half-precision values, which the bank flag on it confirms further down.
    ExpectOp(s->asOperands[3], 0, 2, VSC_SRCMOD_E0);
    ExpectOp(s->asOperands[6], 0, 3);
    ExpectOp(s->asOperands[8], 0, 2, VSC_SRCMOD_E1);
    ExpectOp(s->asOperands[11], 0, 4);
    // The two bank 12 operands, 4 and 9, must agree: the rejection list refuses a group where they
    // differ.
    ExpectOp(s->asOperands[4], 12, 0, VSC_SRCMOD_E1);
    ExpectOp(s->asOperands[7], 15, 0);
    ExpectOp(s->asOperands[9], 12, 0, VSC_SRCMOD_E1);
    ExpectOp(s->asOperands[12], 0, 5);
    ExpectOp(s->asOperands[5], 11, 3);
    ExpectOp(s->asOperands[10], 11, 4);
    ExpectUnused(s->asOperands[13]);
    // Half precision is recorded on the group's sources and not on the slot operands, so an
    // encoder must look at both to rebuild the bytes.
    EXPECT_EQ(g.asSources[0].sOperand.ui32Flags, VSC_BANKMOD_F16);
    EXPECT_EQ(g.asSources[1].sOperand.ui32Flags, 0u);
    EXPECT_EQ(g.asSources[2].sOperand.ui32Flags, VSC_BANKMOD_F16);
    EXPECT_EQ(g.asSources[3].sOperand.ui32Flags, 0u);
    /* No output-select byte: selectors 1-5 untouched. */
    EXPECT_EQ(g.asSelectors[1].ui32Kind, VSC_SELECTOR_KIND_UNUSED);

    // The same instruction with four more bytes, which put a negate on operand 6. The length
    // nibble rises from 7 to 9 for 18 bytes.
    g = Decode("29 00 94 9f 8f a0 ab 80 53 74 32 00 c0 40 08 44 00 ff");
    ExpectOp(g.asSlots[0].asOperands[6], 0, 3, VSC_SRCMOD_NEG);

    /* Half-precision destination, ".e1" first; only S0 half; clamp and abs on full sources. */
    g = Decode("27 00 94 10 00 01 40 a2 73 20 10 02 00 00");
    s = &g.asSlots[0];
    // With a half-precision destination both results go to one register, as its e1 and e0 halves.
    // In the first group they went to two full registers, 0 and 1.
    EXPECT_EQ(g.asDests[0].sOperand.ui32Flags, VSC_BANKMOD_F16);
    ExpectOp(s->asOperands[0], 1, 0, VSC_SRCMOD_E1 | VSC_SRCMOD_JOUTA);
    ExpectOp(s->asOperands[1], 1, 0, VSC_SRCMOD_E0 | VSC_SRCMOD_KOUTC);
    ExpectOp(s->asOperands[2], 1, 1);
    ExpectOp(s->asOperands[4], 0, 0, VSC_SRCMOD_E0 | VSC_SRCMOD_ONEMINUS);
    ExpectOp(s->asOperands[7], 0, 0, VSC_SRCMOD_E1);
    ExpectOp(s->asOperands[9], 0, 0, VSC_SRCMOD_E0);
    ExpectOp(s->asOperands[12], 0, 0, VSC_SRCMOD_E0);
    ExpectOp(s->asOperands[3], 0, 2);
    ExpectOp(s->asOperands[6], 0, 4);
    ExpectOp(s->asOperands[8], 0, 0, VSC_SRCMOD_E0);
    ExpectOp(s->asOperands[11], 0, 1);
    ExpectOp(s->asOperands[13], 0, 3);
    EXPECT_EQ(g.asSources[0].sOperand.ui32Flags, VSC_BANKMOD_F16);
    // Clamp and abs are allowed here because source 1 is full precision. On a half source both are
    // refused, as the last two rejections check.
    EXPECT_EQ(g.asSources[1].sOperand.ui32Flags, VSC_BANKMOD_CLAMP | VSC_BANKMOD_ABS);
    EXPECT_EQ(g.asSources[2].sOperand.ui32Flags, 0u);
    EXPECT_EQ(g.asSources[5].sOperand.ui32Flags, VSC_BANKMOD_CLAMP);
}

TEST(VscDecodeBitwise, CanonicalSlots)
{
    // Bits 4, 5 and 6 of the second byte announce slots 0 to 2, slot 3, and slots 4 and 5. So f0
    // fills all six, d0 leaves out the logic slot and 90 has slots 0 to 2 alone. A group with c0
    // lacks bit 4 and is refused. In the last row 45 23 01 is the immediate 0x12345, low byte
    // first.
    ExpectGroups({
        {"64 f0 40 3e 6e e5 00 00", {{0, VSC_OPCODE_MSK, ANY, ANY, {Want(3, 0, 1)}},
          {1, VSC_OPCODE_SHFL, ANY, ANY, {Want(2, 0, 1)}},
          {2, VSC_OPCODE_FTB, ANY, ANY, {Want(1, 4, 2)}},
          {3, VSC_OPCODE_XNOR, ANY, ANY, {Want(1, 4, 1), Want(3, 4, 1, VSC_SRCMOD_INVERT), Want(4, 0, 3)}},
          {4, VSC_OPCODE_ASR_MTB, ANY, ANY, {Want(0, 4, 5)}},
          {5, VSC_OPCODE_TNZ, ANY, ANY, {Want(0, 3, 0), Want(1, 4, 3)}}}},
        /* A lone test: slot 4 becomes lsl and slots 0-2 byp, byp, cbs. */
        {"54 d0 40 20 80 00 00 ff", {{4, VSC_OPCODE_LSL, ANY, ANY, {}},
          {5, VSC_OPCODE_TZ, ANY, ANY, {Want(1, 4, 5)}},
          {0, VSC_OPCODE_BYP, ANY, ANY, {}},
          {1, VSC_OPCODE_BYP, ANY, ANY, {WantUnused(2)}},
          {2, VSC_OPCODE_CBS, ANY, ANY, {Want(1, 0, 2)}},
          {3, VSC_OPCODE_EMPTY, ANY, ANY, {}}}},
        {"54 d0 40 03 80 00 00 ff", {{4, VSC_OPCODE_CPS, ANY, ANY, {Want(1, 3, 0), Want(3, 0, 4)}},
          {5, VSC_OPCODE_EMPTY, ANY, ANY, {}}}},
        {"85 90 40 91 45 23 01 00 00 00", {{0, ANY, ANY, ANY, {Want(3, 15, 0x12345)}}}},
    });
}

TEST(VscDecodeControl, EveryClass)
{
    // Bits 1 to 4 of the third byte are the class, so 60 is class 0, the branches. In the fourth
    // byte 0x10 asks for a link, 0x02 for an absolute target and 0x0C for the two instance
    // modifiers, which makes 1e a bal with both. The offset follows as four bytes, low byte first.
    VSC_INSTRUCTION_GROUP g = Decode("04 80 60 1e 34 12 00 00");
    EXPECT_EQ(g.eKind, (uint32_t)VSC_GROUP_KIND_CONTROL);
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_BAL);
    EXPECT_EQ(g.asSlots[0].aui32Mods[0], VSC_MOD1_ALLINST | VSC_MOD1_ANYINST);
    ExpectOp(g.asSlots[0].asOperands[0], VSC_BANK_IMMEDIATE, 0x1234);
    g = Decode("04 80 60 00 35 12 00 00", false); /* bit 0 of the offset is cleared */
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_BR);
    ExpectOp(g.asSlots[0].asOperands[0], VSC_BANK_IMMEDIATE, 0x1234);
    g = Decode("04 80 60 10 00 00 00 00");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_BRL);
    g = Decode("04 80 60 02 00 00 00 00");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_BA);
    g = Decode("04 80 60 03 00 00 00 00");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_BPRET);
    // The four offset bytes are still in the group, but this form has no target, so the operand
    // must be unused and not an immediate of 0.
    ExpectUnused(g.asSlots[0].asOperands[0]);

    g = Decode("02 80 62 ff");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_LAPC);
    g = Decode("02 80 68 ff");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_WOP);
    // Bit 7 of the third byte is data for this class: 6a and ea are both class 5, and the set bit
    // picks index register 1.
    g = Decode("02 80 ea ff");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_WDF);
    ExpectOp(g.asSlots[0].asOperands[0], VSC_BANK_INDEX, 1);

    // Bit 1 of the second byte, 82, announces a destination, as it does in the other group kinds.
    // The group is exactly four bytes and needs no padding.
    g = Decode("32 82 64 45");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_SAVL);
    ExpectOp(g.asSlots[0].asOperands[0], 1, 0);
    ExpectOp(g.asDests[0].sOperand, 0, 5);
    EXPECT_TRUE(g.ui32Flags & VSC_GROUP_FLAG_CTRL_DESTS);

    // The top two bits of the fourth byte choose the operation and the low four the lock number:
    // 45 is operation 1 on lock 5, and c3 is operation 3 on lock 3.
    const std::pair<uint8_t, uint32_t> asLocks[] = {
        {0x0f, VSC_OPCODE_RELEASE}, {0x45, VSC_OPCODE_RELEASE_SLEEP}, {0x80, VSC_OPCODE_RELEASE_WAKEUP},
        {0xc3, VSC_OPCODE_LOCK}};
    for (const auto &l : asLocks) {
        Bytes v = Hex("02 80 6c 00");
        v[3] = l.first;
        VSC_INSTRUCTION_GROUP d;
        ASSERT_EQ(DecodeExact(v, &d), 4);
        EXPECT_EQ(d.asSlots[0].eOpcode, l.second);
        ExpectOp(d.asSlots[0].asOperands[0], VSC_BANK_IMMEDIATE, l.first & 0xFu);
    }

    // The low three bits of 05 become three separate immediates, 1, 0 and 1. The end modifier
    // comes from bit 7 of the third byte, ee.
    g = Decode("02 80 ee 05");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_NOP);
    EXPECT_EQ(g.asSlots[0].aui32Mods[0], VSC_MOD1_END);
    ExpectOp(g.asSlots[0].asOperands[0], 15, 1);
    ExpectOp(g.asSlots[0].asOperands[1], 15, 0);
    ExpectOp(g.asSlots[0].asOperands[2], 15, 1);

    g = Decode("33 80 f2 00 00 ff");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_UNIQ);
    ExpectOp(g.asSlots[0].asOperands[0], 0, 0);
    ExpectOp(g.asSlots[0].asOperands[1], 0, 2);
    g = Decode("33 80 74 41 00 ff");
    EXPECT_EQ(g.asSlots[0].eOpcode, (uint32_t)VSC_OPCODE_FETCH);
    ExpectOp(g.asSlots[0].asOperands[0], 0, 3);
    ExpectOp(g.asSlots[0].asOperands[1], 0, 0);
    // Fetch fills two operands only; the third must be marked unused.
    ExpectUnused(g.asSlots[0].asOperands[2]);
    ExpectOp(g.asSources[0].sOperand, 0, 1);
}

TEST(VscDecodeControl, CndFamily)
{
    // The pairs are bank and number, listed in operand order from index 0, without gaps.
    struct Case {
        uint8_t ui8Byte;
        uint32_t ui32Opcode;
        std::vector<std::pair<uint32_t, uint32_t>> asOps;
    };
    // The low three bits of each byte are the member of the family, 0 to 7 in this order, so the
    // eight rows cover every code. The higher bits choose the remaining operands.
    const Case asCases[] = {
        {0x70, VSC_OPCODE_CNDST, {{15, 2}, {1, 0}, {0, 0}, {15, 3}}},
        {0x31, VSC_OPCODE_CNDEF, {{15, 2}, {1, 0}, {0, 0}, {15, 1}}},
        {0x1a, VSC_OPCODE_CNDSM, {{15, 3}, {1, 0}, {0, 0}, {0, 2}}},
        {0x4b, VSC_OPCODE_CNDLT, {{15, 1}, {1, 0}, {3, 0}, {0, 0}, {15, 2}}},
        {0x24, VSC_OPCODE_CNDEND, {{1, 0}, {0, 0}, {15, 1}}},
        {0x05, VSC_OPCODE_CNDSETL_B, {{1, 0}, {0, 0}, {0, 2}}},
        {0x06, VSC_OPCODE_CNDLPC, {{1, 0}, {0, 0}}},
        {0x07, VSC_OPCODE_CNDSETL_A, {{1, 0}, {0, 0}, {0, 2}}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(VSCGetOpcodeName(c.ui32Opcode));
        Bytes v = Hex("43 80 67 00 00 00");
        v[3] = c.ui8Byte;
        VSC_INSTRUCTION_GROUP g;
        ASSERT_EQ(DecodeExact(v, &g), 6);
        EXPECT_EQ(g.ui32HeaderSelector, 2u);
        EXPECT_EQ(g.asSlots[0].eOpcode, c.ui32Opcode);
        // Comparing the masked value, and not testing single bits, also fails if some other flag
        // under the mask is set.
        EXPECT_EQ(g.ui32Flags & 0x70, VSC_GROUP_FLAG_CTRL_SOURCES | VSC_GROUP_FLAG_CTRL_DESTS);
        for (size_t i = 0; i < c.asOps.size(); i++)
            ExpectOp(g.asSlots[0].asOperands[i], c.asOps[i].first, c.asOps[i].second);
        // The operand after the last expected one must be unused, which catches a form that
        // decodes one operand too many.
        ExpectUnused(g.asSlots[0].asOperands[c.asOps.size()]);
    }
    /* Destinations follow every cnd member whose header announces them. */
    VSC_INSTRUCTION_GROUP g = Decode("44 82 67 07 00 00 83 04");
    ExpectOp(g.asDests[0].sOperand, 1, 3);
}

/* Every rejection of the decoder; each group is otherwise well formed. */
TEST(VscDecode, Rejections)
{
    // A truncated group returns -1 too, so each row needs all its bytes, padding included, or it
    // would pass for the wrong reason. The number in a label can be found in the bytes: pack
    // format 24 is 0x18, atom operation 11 is the high nibble of b0, and bank 0 number 99 is a3
    // 01, that is 0x23 + 64. When a code becomes legal, move its row to one of the decoding tests.
    const std::pair<const char *, const char *> asCases[] = {
        {"kind code 1", "02 80 20 00 00 00"},
        {"bitwise without slots 0-2", "43 c0 40 20 00 00"},
        {"bank-0 number 40 (no rule maps it)", "24 00 00 28 00 00 00 ff"},
        {"bank-0 number 99 (not a source)", "24 00 00 a3 01 00 00 ff"},
        {"bank-0 number 161", "24 00 00 a1 02 00 00 ff"},
        {"indexed with a zero window", "24 00 00 80 0c 00 00 ff"},
        {"two-source selector code 5", "25 00 00 80 c0 a0 10 00 00 ff"},
        {"three-source selector code 6", "25 00 00 80 40 c0 00 90 00 00"},
        {"control class 8", "02 80 70 ff"},
        {"control class 11", "02 80 76 ff"},
        {"control class 15", "02 80 7e ff"},
        {"cnd outside a selector-2 group", "43 80 66 00 00 00"},
        {"cndend with v", "43 80 67 0c 00 00"},
        {"cndlpc with j", "43 80 67 26 00 00"},
        {"cndlpc with v", "43 80 67 0e 00 00"},
        {"bitwise logic code 3", "43 b0 40 43 80 00 00 ff"},
        {"back end e3", "33 20 e3 00 00 00"},
        {"back end e6", "33 20 e6 00 00 00"},
        {"back end e7", "33 20 e7 00 00 00"},
        {"uvsw code 7", "33 20 07 00 00 00"},
        {"uvsw selector above 5", "44 20 00 06 00 00 00 ff"},
        {"savmsk 5", "33 20 25 00 00 00"},
        {"phas.imm rate 3", "44 20 41 c0 00 00 00 ff"},
        {"fitr mode 3", "44 20 a3 00 00 00 00 ff"},
        {"smp dimension 0", "44 20 e4 00 00 00 00 ff"},
        {"smp cache mode 3", "54 20 e4 a0 06 00 00 00"},
        {"atom operation 3", "54 20 e5 30 00 00 00 00"},
        {"atom operation 11", "54 20 e5 b0 00 00 00 00"},
        {"test code 7", "33 10 ee 00 00 00"},
        {"test type 7", "44 10 f0 e0 00 00 00 ff"},
        {"pack format 24", "44 10 9c 18 00 00 00 ff"},
        {"pack format 29", "44 10 9c 1d 00 00 00 ff"},
        {"phase 2 item below 0x80", "33 10 40 00 00 00"},
        {"two tests in one phase 2 part", "44 10 e0 f0 30 00 00 00"},
        {"two moves in one phase 2 part", "44 10 d0 00 c0 00 00 00"},
        {"slot 0 first byte 86", "23 00 86 00 00 00"},
        {"slot 0 first byte 96", "24 00 96 00 00 00 00 ff"},
        {"slot 0 first byte 8d", "24 00 8d 00 00 00 00 ff"},
        {"unpack format 16", "24 00 9c 10 00 00 00 ff"},
        {"unpack format 30", "24 00 9c 1e 00 00 00 ff"},
        {"unpack in slot 1", "24 30 9c 00 00 00 00 00"},
        {"integer in slot 1", "24 30 a0 00 00 00 00 ff"},
        {"64-bit in slot 1", "24 30 e1 00 00 00 00 ff"},
        {"output select 2 in bits 2-3", "23 00 00 00 00 08"},
        {"f16sop destination form 3", "27 00 94 00 00 a0 c0 00 00 00 00 ff"},
        {"f16sop full destination with jout 0", "27 00 94 00 00 80 80 00 00 00 00 ff"},
        {"f16sop full destination with kout 1", "27 00 94 00 00 60 80 00 00 00 00 ff"},
        {"f16sop source code 1 without half S0", "2a 00 94 00 00 a0 80 80 01 00 00 00 00 00 00 00 00 ff"},
        {"f16sop source code 9 in the main list", "2a 00 94 00 00 a0 80 80 09 00 70 00 00 00 00 00 00 ff"},
        {"f16sop extended code 10", "27 00 94 0a 00 a0 80 00 00 00 00 ff"},
        {"f16sop bank-12 source without half S0", "2a 00 94 0e 00 a0 80 80 00 00 60 00 00 00 00 00 00 ff"},
        {"f16sop bank-12 source with one-minus", "27 00 94 0e 00 a1 80 00 00 00 00 ff"},
        {"f16sop bank-12 sources that differ", "27 00 94 fe 00 a0 80 00 00 00 00 ff"},
        {"f16sop operation 4", "27 00 94 00 00 a0 84 00 00 00 00 ff"},
        {"f16sop operation 6", "27 00 94 00 00 a0 b0 00 00 00 00 ff"},
        {"f16sop clamp on a half source", "27 00 94 00 00 a0 80 01 00 00 00 ff"},
        {"f16sop abs on a half source", "2a 00 94 00 00 a0 80 80 00 00 10 01 00 00 00 00 00 ff"},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.first);
        VSC_INSTRUCTION_GROUP g;
        // A refusal is -1 for the whole group, never the length of the part read so far. The
        // group's contents are not looked at afterwards.
        EXPECT_EQ(DecodeExact(Hex(c.second), &g), -1) << c.second;
    }
}

TEST(VscDecode, LengthIsTheGroupsOwnEvenWhenMoreFollows)
{
    /* An odd group counts its padding byte; trailing bytes of the next group are not read. */
    Bytes v = Hex("02 80 ea ff 02 80 68 ff");
    VSC_INSTRUCTION_GROUP g;
    // The first group has three bytes of its own, and the ff that makes it even is counted, so the
    // next group starts at offset 4.
    EXPECT_EQ(DecodeExact(v, &g), 4);
    /* Byte 0's nibbles are not checked against the parsed length. */
    v[0] = 0xF7;
    EXPECT_EQ(DecodeExact(v, &g), 4);
    EXPECT_EQ(g.ui8EncodedLength, 0u);
    /* Without room for the padding byte the group is cut. */
    EXPECT_EQ(DecodeExact(v.data(), 3, &g), -1);
    // Null data with length 0 is an ordinary failure, so a caller with an empty buffer needs no
    // check of its own.
    EXPECT_EQ(DecodeExact(nullptr, 0, &g), -1);
    VSC_INSTRUCTION_GROUP *psNull = nullptr;
    EXPECT_EQ(VSCDisassembleInstructionGroup(v.data(), 8, psNull, nullptr), -1);
}

TEST(VscDecode, CallersContextCarriesTheJump)
{
    // The same context serves a refused group and then a good one, so a failure must not leave
    // anything in it that spoils the next decode.
    VSC_CONTEXT sCtx{};
    VSC_INSTRUCTION_GROUP g;
    VSCInitInstructionGroup(&g);
    const Bytes bad = Hex("02 80 70 ff");
    EXPECT_EQ(VSCDisassembleInstructionGroup(bad.data(), 4, &g, &sCtx), -1);
    // The group is initialised again before reuse, as the refused decode may have filled part of
    // it.
    VSCInitInstructionGroup(&g);
    const Bytes good = Hex("02 80 68 ff");
    EXPECT_EQ(VSCDisassembleInstructionGroup(good.data(), 4, &g, &sCtx), 4);
}

} // namespace
