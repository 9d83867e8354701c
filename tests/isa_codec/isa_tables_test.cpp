// Instruction-set tables and the queries over them.
#include "vsc_isa.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the instruction-set tables against rows written out by hand, then the queries that derive
// answers from them. The tests take in opcodes, special registers, register banks, source
// positions, group records, modifiers, selectors and translated names. Many probe the last valid
// index and the one after it, where lookups that return text or a row give null and the others a
// fixed fallback. The last test builds translated names from eight threads at once.
struct OpcodeRow {
    uint32_t ui32Opcode;
    const char *pszName;
    uint32_t ui32Class, ui32Kinds, ui32Units, ui32ClassCode, ui32Operands;
};

TEST(VscOpcodeTable, RowsMatchTheInstructionSet)
{
    // Kinds and units are bit masks, bit n standing for kind or unit n. For "byp", kinds 0x4 is
    // kind 2 alone and units 0xb is units 0, 1 and 3.
    const OpcodeRow asRows[] = {
        {0, "fmad", 0x0, 0x1, 0x3, 1, 4},          {3, "fmad.lp", 0x0, 0x1, 0x3, 1, 4},
        {5, "fmul.lp", 0x0, 0x1, 0x3, 1, 3},       {9, "flogcn", 0x20, 0x1, 0x1, 3, 2},
        {11, "fsinc", 0x20, 0x1, 0x1, 3, 3},       {14, "fred.cos", 0x0, 0x1, 0x1, 3, 6},
        {18, "fdsyf", 0x0, 0x1, 0x3, 1, 2},        {19, "unpck.u8888", 0x4, 0x1, 0x1, 1, 2},
        {38, "unpck.d24s8", 0x4, 0x1, 0x1, 1, 2},  {41, "unpck.2f10f10f10", 0x4, 0x1, 0x1, 1, 2},
        {42, "pck.prog", 0x8, 0x1, 0x4, 1, 3},     {62, "pck.coveragemask", 0x8, 0x1, 0x4, 1, 2},
        {68, "pck.f32.const1", 0x8, 0x1, 0x4, 1, 1}, {71, "smp3d", 0x40, 0x1, 0x20, 3, 7},
        {75, "fitrp", 0x0, 0x1, 0x20, 1, 5},       {79, "st", 0x0, 0x1, 0x20, 1, 6},
        {81, "movc", 0x2, 0x1, 0x10, 1, 5},        {85, "tstc", 0x1, 0x1, 0x8, 1, 2},
        {88, "tstge", 0x1, 0x1, 0x8, 1, 4},        {96, "smadd64", 0x0, 0x1, 0x1, 1, 6},
        {102, "imad8", 0x10, 0x1, 0x1, 1, 4},      {108, "imad16", 0x10, 0x1, 0x1, 1, 4},
        {110, "phas.reg", 0x40, 0x1, 0x20, 1, 2},  {120, "atom.xor", 0x40, 0x1, 0x20, 1, 3},
        {128, "savmsk.tircaxy", 0x40, 0x1, 0x20, 1, 3}, {130, "wdf", 0x100, 0x8, 0x0, 1, 1},
        {132, "nop", 0x80, 0x8, 0x0, 1, 3},        {138, "release", 0x100, 0x8, 0x0, 1, 1},
        {140, "byp", 0x0, 0x4, 0xb, 1, 4},         {143, "lsl", 0x0, 0x4, 0x12, 1, 3},
        {151, "xnor", 0x0, 0x4, 0x8, 1, 5},        {154, "cps", 0x0, 0x4, 0x10, 1, 4},
        {160, "tnz", 0x0, 0x4, 0x20, 1, 2},        {164, "brl", 0x100, 0x8, 0x0, 1, 1},
        {171, "cndlt", 0x80, 0x8, 0x0, 1, 5},      {175, "cndlpc", 0x80, 0x8, 0x0, 1, 2},
        {176, "f16sop", 0x40, 0x1, 0x1, 5, 14},    {178, "sopk", 0x40, 0x1, 0x2, 5, 6},
        {180, "label", 0x40, 0x1, 0x1, 5, 1},
    };
    for (const OpcodeRow &r : asRows) {
        SCOPED_TRACE(r.pszName);
        const VSC_OPCODE_INFO *psInfo = VSCGetOpcodeInfo(r.ui32Opcode);
        // Has to stop the test on null, because the checks below read through the pointer.
        ASSERT_NE(psInfo, nullptr);
        EXPECT_STREQ(psInfo->pszMnemonic, r.pszName);
        EXPECT_STREQ(VSCGetOpcodeName(r.ui32Opcode), r.pszName);
        EXPECT_EQ(psInfo->ui32Class, r.ui32Class);
        EXPECT_EQ(psInfo->ui32KindMask, r.ui32Kinds);
        EXPECT_EQ(psInfo->ui32UnitMask, r.ui32Units);
        EXPECT_EQ(psInfo->ui32ClassCode, r.ui32ClassCode);
        EXPECT_EQ(VSCGetOpcodeOperandCount(r.ui32Opcode), r.ui32Operands);
        EXPECT_EQ(VSCGetOpcodeArgumentCount(r.ui32Opcode), r.ui32Operands);
    }
    // The last row above is 180, so 181 is the first number outside the table. The EMPTY opcode
    // has no row either, so code that walks slots must expect null for it.
    EXPECT_EQ(VSCGetOpcodeInfo(181), nullptr);
    EXPECT_EQ(VSCGetOpcodeInfo(VSC_OPCODE_EMPTY), nullptr);
    EXPECT_EQ(VSCGetOpcodeName(181), nullptr);
    EXPECT_EQ(VSCGetOpcodeOperandCount(0xFFFFFFFFu), 0u);
}

TEST(VscOpcodeTable, EveryRowHasAKindAndNamesAreUnique)
{
    for (uint32_t i = 0; i < VSC_OPCODE_COUNT; i++) {
        const VSC_OPCODE_INFO *psInfo = VSCGetOpcodeInfo(i);
        // 0xD has bits 0, 2 and 3 set: a row must belong to MAIN, BITWISE or CONTROL, and one that
        // names only the reserved kind 1 fails.
        EXPECT_TRUE(psInfo->ui32KindMask & 0xD) << i;
        // Comparing with lower numbers only covers each pair once and never a name with itself.
        for (uint32_t j = 0; j < i; j++)
            EXPECT_STRNE(psInfo->pszMnemonic, VSCGetOpcodeName(j)) << i;
    }
}

struct SpecialRow {
    uint32_t ui32Number, ui32Bank, ui32Value, ui32Flags;
};

TEST(VscSpecialRegisters, RowsByRange)
{
    // Many rows sit on both sides of a change. Numbers 31 and 32 show bank 8 giving way to bank 6,
    // 43 and 44 show bank 12 giving way to bank 9, and 53 and 54 show the flags changing from 2 to
    // 6 inside bank 9.
    const SpecialRow asRows[] = {
        {0, 8, 0, 0},           {31, 8, 31, 0},         {32, 6, 0, 0},          {35, 6, 0, 0},
        {36, 12, 0, 0},         {43, 12, 0, 0},         {44, 9, 0, 0},          {46, 9, 0, 4},
        {53, 9, 0, 2},          {54, 9, 0, 6},          {61, 9, 0, 6},          {62, 9, 0, 0},
        {64, 8, 0x3F800000, 0}, {74, 8, 0x44800000, 0}, {75, 8, 0x3F000000, 0}, {88, 8, 0x38800000, 0},
        {89, 8, 0x402DF854, 0}, {95, 8, 0x40490FDB, 0}, {96, 9, 0, 0},          {98, 9, 0, 2},
        {99, 9, 0, 1},          {103, 9, 0, 0},         {104, 7, 0, 0},         {111, 7, 0, 0},
        {113, 9, 0, 1},         {115, 9, 0, 2},         {116, 9, 0, 0},         {127, 9, 0, 1},
        {128, 8, 0x3EA2F983, 0}, {141, 8, 0x80000000, 0}, {143, 8, 0xFFFFFFFF, 0}, {147, 8, 127, 0},
        {159, 8, 0x4019999A, 0}, {160, 9, 0, 1},
    };
    for (const SpecialRow &r : asRows) {
        const VSC_SPECIAL_REGISTER *psRow = VSCGetSpecialRegister(r.ui32Number);
        ASSERT_NE(psRow, nullptr);
        EXPECT_EQ(psRow->ui32Number, r.ui32Number);
        EXPECT_EQ(psRow->ui32Bank, r.ui32Bank) << r.ui32Number;
        EXPECT_EQ(psRow->ui32Value, r.ui32Value) << r.ui32Number;
        EXPECT_EQ(psRow->ui32Flags, r.ui32Flags) << r.ui32Number;
    }
    // Register 160 is the last, which agrees with the size of 161 that the bank test expects for
    // banks 8 and 9.
    EXPECT_EQ(VSCGetSpecialRegister(161), nullptr);
}

TEST(VscBanks, SizesAndLegality)
{
    // The position in the array is the bank number. Banks 13 and 17 exist but have size 0, so a
    // size of 0 does not tell an empty bank from a number out of range such as 18.
    const uint32_t aui32Size[18] = {248, 248, 1008, 1008, 4080, 2, 4, 8, 161, 161, 0xFFFFFFFF, 256, 4, 0, 192, 64, 128, 0};
    for (uint32_t b = 0; b < 18; b++)
        EXPECT_EQ(VSCGetBankSize(b), aui32Size[b]);
    EXPECT_EQ(VSCGetBankSize(18), 0u);

    struct Case {
        uint32_t ui32Bank, ui32Number;
        int32_t i32Index;
        uint32_t ui32Range;
        int iValid;
    };
    // An index of -1 means a direct register, checked against a limit of the bank: 247 passes in
    // bank 0 and 248 fails. The limit may be below the bank's size, as bank 4 has size 4080 but
    // refuses 256. With an index register the number must lie below the range: in bank 0 with
    // range 8, 7 passes and 8 fails. Bank 10 is refused without an index, banks 5 and 7 are
    // refused with one, and index registers 2 and 5 are refused.
    const Case asCases[] = {
        {0, 8, 0, 8, 0},    {0, 7, 0, 8, 1},     {10, 0, -1, 1, 0},   {10, 3, 1, 4, 1},   {10, 0, 2, 1, 0},
        {0, 247, -1, 0, 1}, {0, 248, -1, 0, 0},  {4, 256, -1, 0, 0},  {4, 255, -1, 0, 1}, {5, 0, 0, 1, 0},
        {5, 1, -1, 0, 1},   {7, 0, 1, 1, 0},     {6, 0, 1, 1, 1},     {3, 2, 0, 3, 0},    {2, 15, 1, 16, 1},
        {13, 0, -1, 0, 0},  {18, 0, -1, 0, 0},   {0x7FFF, 0, -1, 0, 0}, {1, 0, 5, 1, 0},
    };
    for (const Case &c : asCases) {
        VSC_BANK_OPERAND s{};
        // The operand takes the number before the bank, the reverse of the order in the case
        // table.
        s.sOperand = {c.ui32Number, c.ui32Bank, 0, c.i32Index};
        s.ui32IndexRange = c.ui32Range;
        EXPECT_EQ(VSCIsValidRegister(&s), c.iValid) << c.ui32Bank << " " << c.ui32Number << " " << c.i32Index;
    }
}

TEST(VscBanks, SourcePositions)
{
    // Builds a direct operand, with no index register, so that only bank, position and the last
    // argument vary between the checks.
    auto Src = [](uint32_t ui32Bank, uint32_t ui32Number) {
        VSC_BANK_OPERAND s{};
        s.sOperand = {ui32Number, ui32Bank, 0, -1};
        return s;
    };
    VSC_BANK_OPERAND s2 = Src(2, 0), s9 = Src(9, 44), s0 = Src(0, 1), s5 = Src(5, 0), sUnused = Src(0x7FFF, 0);
    // Bank 2 is accepted at position 0 but not at position 1, while bank 9 is the other way round
    // at 0 and 2 when the last argument is 1.
    EXPECT_EQ(VSCIsValidSource(nullptr, &s2, 0, 1), 1);
    EXPECT_EQ(VSCIsValidSource(nullptr, &s2, 1, 1), 0);
    EXPECT_EQ(VSCIsValidSource(nullptr, &s5, 4, 1), 0);
    EXPECT_EQ(VSCIsValidSource(nullptr, &s9, 0, 1), 0);
    EXPECT_EQ(VSCIsValidSource(nullptr, &s9, 2, 1), 1);
    EXPECT_EQ(VSCIsValidSource(nullptr, &s9, 5, 1), 0);
    EXPECT_EQ(VSCIsValidSource(nullptr, &s0, 6, 1), 0);
    // With the last argument 0 the answers change: bank 0 is refused at position 2, and bank 9
    // becomes legal at position 0, where it was refused above.
    EXPECT_EQ(VSCIsValidSource(nullptr, &s0, 2, 0), 0);
    EXPECT_EQ(VSCIsValidSource(nullptr, &s9, 0, 0), 1);
    // An unused operand and a null pointer are both answered with 0, so a caller need not test for
    // them first.
    EXPECT_EQ(VSCIsValidSource(nullptr, &sUnused, 0, 1), 0);
    EXPECT_EQ(VSCIsValidSource(nullptr, nullptr, 0, 1), 0);
}

TEST(VscQueries, UnitAndKindNames)
{
    // Unit names depend on the group kind as well as on the unit. Unit 5 is "backend" for BITWISE
    // and CONTROL alike, but unit 0 has a name in a MAIN group and none in a CONTROL group.
    EXPECT_STREQ(VSCGetUnitName(5, VSC_GROUP_KIND_BITWISE), "backend");
    EXPECT_STREQ(VSCGetUnitName(5, VSC_GROUP_KIND_CONTROL), "backend");
    EXPECT_STREQ(VSCGetUnitName(0, VSC_GROUP_KIND_MAIN), "phase 0");
    EXPECT_STREQ(VSCGetUnitName(4, VSC_GROUP_KIND_MAIN), "phase 1 MOV");
    EXPECT_STREQ(VSCGetUnitName(3, VSC_GROUP_KIND_BITWISE), "phase LOGICAL");
    EXPECT_EQ(VSCGetUnitName(0, VSC_GROUP_KIND_CONTROL), nullptr);
    EXPECT_EQ(VSCGetUnitName(6, VSC_GROUP_KIND_MAIN), nullptr);
    EXPECT_STREQ(VSCGetGroupKindName(0), "MAIN");
    EXPECT_STREQ(VSCGetGroupKindName(1), "RESERVED");
    EXPECT_STREQ(VSCGetGroupKindName(3), "CONTROL");
    EXPECT_EQ(VSCGetGroupKindName(4), nullptr);
}

TEST(VscQueries, OpcodeKindAndUnits)
{
    // The outputs start at 99, a value no successful call here gives, so an output that was left
    // unwritten shows up.
    uint32_t ui32Count = 99, ui32Kind = 99;
    // The return value is the mask of kinds, while the outputs hold how many kinds there are and
    // the kind's number: mask 4 is 1 << 2, so the count is 1 and the kind is 2.
    EXPECT_EQ(VSCGetOpcodeGroupKind(nullptr, VSC_OPCODE_MSK, &ui32Count, &ui32Kind, nullptr), 4u);
    EXPECT_EQ(ui32Count, 1u);
    EXPECT_EQ(ui32Kind, (uint32_t)VSC_GROUP_KIND_BITWISE);
    EXPECT_EQ(VSCGetOpcodeGroupKind(nullptr, VSC_OPCODE_LABEL, &ui32Count, &ui32Kind, nullptr), 1u);
    EXPECT_EQ(ui32Kind, (uint32_t)VSC_GROUP_KIND_MAIN);
    EXPECT_EQ(VSCGetOpcodeGroupKind(nullptr, VSC_OPCODE_BR, &ui32Count, &ui32Kind, nullptr), 8u);
    EXPECT_EQ(ui32Kind, (uint32_t)VSC_GROUP_KIND_CONTROL);

    /* Out of the table: no kind; with a context the error jump is taken, without one it is not. */
    ui32Kind = 99;
    EXPECT_EQ(VSCGetOpcodeGroupKind(nullptr, 181, &ui32Count, &ui32Kind, nullptr), 0u);
    EXPECT_EQ(ui32Count, 0u);
    // On failure the count is cleared but the kind is left as it was, so a caller must look at the
    // return value or the count before using the kind.
    EXPECT_EQ(ui32Kind, 99u);
    static VSC_CONTEXT sCtx;
    volatile int iJumped = 0;
    // The first return of setjmp is 0 and makes the failing call; the error jump comes back here
    // with a nonzero value and takes the else branch. The jump is valid only while this function
    // is still running, so the setjmp cannot be moved into a helper.
    if (setjmp(sCtx.sJmpBuf) == 0)
        VSCGetOpcodeGroupKind(nullptr, 500, nullptr, &ui32Kind, &sCtx);
    else
        iJumped = 1;
    EXPECT_EQ(iJumped, 1);

    uint32_t ui32ClassCode = 0, ui32First = 99;
    // The "nop" row has a unit mask of 0, yet the query reports unit 0 with a count of 1. Code
    // that needs the raw mask must read the row instead.
    EXPECT_EQ(VSCGetOpcodeUnits(VSC_OPCODE_NOP, &ui32Count, &ui32ClassCode, &ui32First), 1u);
    EXPECT_EQ(ui32Count, 1u);
    EXPECT_EQ(ui32First, 0u);
    EXPECT_EQ(ui32ClassCode, 1u);
    EXPECT_EQ(VSCGetOpcodeUnits(181, &ui32Count, &ui32ClassCode, &ui32First), 0u);
    // 0xB is binary 1011, so units 0, 1 and 3 give a count of 3 and a first unit of 0. LSL's 0x12
    // below is 10010, units 1 and 4, so its first unit is 1.
    EXPECT_EQ(VSCGetOpcodeUnits(VSC_OPCODE_BYP, &ui32Count, &ui32ClassCode, &ui32First), 0xBu);
    EXPECT_EQ(ui32Count, 3u);
    EXPECT_EQ(ui32First, 0u);
    EXPECT_EQ(VSCGetOpcodeUnits(VSC_OPCODE_LSL, &ui32Count, &ui32ClassCode, &ui32First), 0x12u);
    EXPECT_EQ(ui32First, 1u);
    EXPECT_EQ(VSCGetOpcodeUnits(VSC_OPCODE_SMP2D, &ui32Count, &ui32ClassCode, &ui32First), 0x20u);
    EXPECT_EQ(ui32First, 5u);
    EXPECT_EQ(ui32ClassCode, 3u);
}

TEST(VscQueries, Predicates)
{
    EXPECT_EQ(VSCIsSFUOpcode(VSC_OPCODE_FRCP), 1);
    EXPECT_EQ(VSCIsSFUOpcode(VSC_OPCODE_FMAD), 0);
    EXPECT_EQ(VSCIsSFUOpcode(VSC_OPCODE_EMPTY), 0);
    // Having a class code is not the same as having a nonzero one in the table: "fmad" has code 1
    // there and answers 0, while "f16sop" with code 5 answers 1.
    EXPECT_EQ(VSCOpcodeHasClassCode(VSC_OPCODE_F16SOP), 1);
    EXPECT_EQ(VSCOpcodeHasClassCode(VSC_OPCODE_SMP1D), 1);
    EXPECT_EQ(VSCOpcodeHasClassCode(VSC_OPCODE_FMAD), 0);
    EXPECT_EQ(VSCOpcodeHasClassCode(VSC_OPCODE_EMPTY), 0);
    EXPECT_EQ(VSCOpcodeHasClassCode(181), 0);
    EXPECT_EQ(VSCIsF16SopOpcode(176), 1);
    EXPECT_EQ(VSCIsF16SopOpcode(177), 0);
    // 74 and 75 are accepted and 76 is not, which fixes the upper end of the iterator opcodes.
    EXPECT_EQ(VSCIsIteratorOpcode(74), 1);
    EXPECT_EQ(VSCIsIteratorOpcode(75), 1);
    EXPECT_EQ(VSCIsIteratorOpcode(76), 0);
    EXPECT_EQ(VSCIsIndexRegister(0), 1);
    EXPECT_EQ(VSCIsIndexRegister(1), 1);
    EXPECT_EQ(VSCIsIndexRegister(2), 0);
    for (uint32_t b = 0; b < 18; b++)
        EXPECT_EQ(VSCIsRestrictedSourceBank(b), (b == 2 || b == 3 || b == 4 || b == 6) ? 1 : 0) << b;
}

TEST(VscQueries, InstructionRecords)
{
    VSC_INSTRUCTION_GROUP g;
    // Fills the record with a nonzero pattern first, so a field that the initializer forgets keeps
    // 0xA5 bytes and fails a check below.
    std::memset(&g, 0xA5, sizeof(g));
    VSCInitInstructionGroup(&g);
    EXPECT_EQ(g.eKind, 0u);
    // A fresh group has a count of 1, not 0, although its slots are all empty.
    EXPECT_EQ(g.ui32Count, 1u);
    for (const VSC_BANK_OPERAND &s : g.asSources) {
        EXPECT_EQ(s.sOperand.ui32Bank, VSC_BANK_UNUSED);
        EXPECT_EQ(s.sOperand.i32IndexReg, -1);
    }
    for (const VSC_SELECTOR &s : g.asSelectors)
        EXPECT_EQ(s.ui32Kind, VSC_SELECTOR_KIND_UNUSED);
    for (const VSC_INSTRUCTION &s : g.asSlots) {
        EXPECT_EQ(s.eOpcode, (uint32_t)VSC_OPCODE_EMPTY);
        // Operand 17 lies beyond the 14 operands of "f16sop", the largest count in the rows above,
        // so the reset must also reach operands that those opcodes do not use.
        EXPECT_EQ(s.asOperands[17].ui32Bank, VSC_BANK_UNUSED);
    }
    EXPECT_EQ(g.ui32Flags, 0u);
    EXPECT_EQ(g.ui8SlotMask, 0u);

    // The operands a and b differ only in the index register and compare equal; a and c differ in
    // the third field and do not. Code that cares about indexing must compare the index register
    // itself.
    VSC_OPERAND a{3, 0, 1, -1}, b{3, 0, 1, 1}, c{3, 0, 2, -1};
    EXPECT_EQ(VSCOperandsEqual(&a, &b), 1);
    EXPECT_EQ(VSCOperandsEqual(&a, &c), 0);
    VSCResetOperand(&a);
    EXPECT_EQ(a.ui32Bank, VSC_BANK_UNUSED);

    VSCInitInstructionGroup(&g);
    g.asSlots[0].eOpcode = VSC_OPCODE_BYP;
    g.asSlots[0].asOperands[0] = {0, VSC_BANK_INTERNAL, 0, -1};
    // The count for a filled-in instruction can be smaller than the opcode's own. BYP has 4
    // operands in the table and gets 4 here with internal register 0 as its first operand, but 2
    // once that number is 4.
    EXPECT_EQ(VSCGetInstructionOperandCount(&g.asSlots[0]), 4u);
    g.asSlots[0].asOperands[0].ui32Number = 4;
    EXPECT_EQ(VSCGetInstructionOperandCount(&g.asSlots[0]), 2u);
    g.asSlots[0].eOpcode = VSC_OPCODE_ST;
    EXPECT_EQ(VSCGetInstructionOperandCount(&g.asSlots[0]), 6u);

    // From here on the same group is changed step by step, so each check relies on fields set
    // before it; reordering them changes what is tested.
    EXPECT_EQ(VSCIsLabelGroup(&g), 0);
    g.asSlots[0].eOpcode = VSC_OPCODE_LABEL;
    g.asSlots[0].asOperands[0] = {4, VSC_BANK_LABEL, 0, -1};
    EXPECT_EQ(VSCIsLabelGroup(&g), 1);

    // The group is still of kind MAIN from the initializer, and such a group answers 0, the same
    // value that a CONTROL group holding NOP gives below.
    EXPECT_EQ(VSCGetGroupControlClass(&g), 0u);
    g.eKind = VSC_GROUP_KIND_CONTROL;
    g.asSlots[0].eOpcode = VSC_OPCODE_BR;
    EXPECT_EQ(VSCGetGroupControlClass(&g), 3u);
    g.asSlots[0].eOpcode = VSC_OPCODE_NOP;
    EXPECT_EQ(VSCGetGroupControlClass(&g), 0u);
    g.asSlots[0].eOpcode = VSC_OPCODE_EMPTY;
    EXPECT_EQ(VSCGetGroupControlClass(&g), 4u);
    g.eKind = VSC_GROUP_KIND_RESERVED;
    EXPECT_EQ(VSCGetGroupControlClass(&g), 4u);
}

TEST(VscModifiers, NameAndBitTables)
{
    EXPECT_EQ(VSCGetGroupModifierCount(), 4u);
    EXPECT_STREQ(VSCGetGroupModifierName(3), ".olchk");
    // The bit is 1 shifted by the index, so index 2 gives 4. Past the end the name is null and the
    // bit 0.
    EXPECT_EQ(VSCGetGroupModifierBit(2), 4u);
    EXPECT_EQ(VSCGetGroupModifierName(4), nullptr);
    EXPECT_EQ(VSCGetGroupModifierBit(4), 0u);

    EXPECT_EQ(VSCGetSourceModifierCount(), 32u);
    EXPECT_STREQ(VSCGetSourceModifierName(11), ".e3");
    // A gap in the numbering still has an entry, named ".invalid" with bit 0, so the count of 32
    // includes gaps. Only an index past the end gives null.
    EXPECT_STREQ(VSCGetSourceModifierName(12), ".invalid");
    EXPECT_EQ(VSCGetSourceModifierBit(12), 0u);
    EXPECT_STREQ(VSCGetSourceModifierName(31), ".oneminus");
    EXPECT_EQ(VSCGetSourceModifierBit(31), 0x80000000u);
    EXPECT_EQ(VSCGetSourceModifierName(32), nullptr);
    for (uint32_t i = 23; i < 32; i++)
        EXPECT_EQ(VSCGetSourceModifierBit(i), 1u << i);

    EXPECT_EQ(VSCGetBankModifierCount(), 32u);
    EXPECT_STREQ(VSCGetBankModifierName(1), ".f16");
    EXPECT_EQ(VSCGetBankModifierBit(1), 2u);
    EXPECT_STREQ(VSCGetBankModifierName(30), ".abs");
    EXPECT_EQ(VSCGetBankModifierBit(31), 0x80000000u);
    EXPECT_STREQ(VSCGetBankModifierName(2), ".invalid");
    EXPECT_EQ(VSCGetBankModifierBit(2), 0u);
    EXPECT_EQ(VSCGetBankModifierName(32), nullptr);

    // Set -1 treats the sets as one flat list of 111 names; otherwise the index counts within the
    // given set. The name and bit lookups take the index first and the set second.
    EXPECT_EQ(VSCGetInstructionModifierCount(-1), 111u);
    EXPECT_EQ(VSCGetInstructionModifierCount(2), 32u);
    EXPECT_STREQ(VSCGetInstructionModifierName(3, 2), ".bias");
    EXPECT_EQ(VSCGetInstructionModifierBit(3, 2), 8u);
    // Set 4 ends at index 14, which is a gap but still has a name, so 15 is the first to return
    // null.
    EXPECT_EQ(VSCGetInstructionModifierName(15, 4), nullptr);
    EXPECT_STREQ(VSCGetInstructionModifierName(14, 4), ".invalid");
    EXPECT_STREQ(VSCGetInstructionModifierName(20, -1), ".writeemitendtask");
    EXPECT_EQ(VSCGetInstructionModifierBit(20, -1), 1u << 20);
    EXPECT_STREQ(VSCGetInstructionModifierName(29, 1), ".phase2end");
    EXPECT_STREQ(VSCGetInstructionModifierName(30, 1), ".invalid");
    EXPECT_STREQ(VSCGetInstructionModifierName(25, 2), ".lastphase");
    EXPECT_EQ(VSCGetInstructionModifierBit(25, 2), VSC_MOD2_LASTPHASE);
    EXPECT_EQ(VSCGetInstructionModifierName(111, -1), nullptr);
    EXPECT_EQ(VSCGetInstructionModifierName(-1, -1), nullptr);
    // Neither 0 nor 5 is a set, so both give null whatever the index.
    EXPECT_EQ(VSCGetInstructionModifierName(40, 0), nullptr);
    EXPECT_EQ(VSCGetInstructionModifierName(0, 5), nullptr);
    // Maps a flat index back to its set: 0 is in set 1, 35 in set 2, and 110, the last, in set 4.
    EXPECT_EQ(VSCGetInstructionModifierSet(0), 1);
    EXPECT_EQ(VSCGetInstructionModifierSet(35), 2);
    EXPECT_EQ(VSCGetInstructionModifierSet(110), 4);
    EXPECT_EQ(VSCGetInstructionModifierSet(111), -1);
}

TEST(VscModifiers, SelectorNames)
{
    EXPECT_EQ(VSCGetSelectorNameCount(), 8u);
    EXPECT_STREQ(VSCGetSelectorName(1), "min");
    EXPECT_EQ(VSCGetSelectorKind(6), 12u);
    EXPECT_EQ(VSCGetSelectorValue(4), 4);
    EXPECT_STREQ(VSCGetSelectorName(7), "main");
    // Index 7 is a real entry whose kind is 0x7FFF, the same kind an index past the end gives. To
    // tell them apart, use the name, which is null past the end.
    EXPECT_EQ(VSCGetSelectorKind(7), 0x7FFFu);
    EXPECT_EQ(VSCGetSelectorName(8), nullptr);
    EXPECT_EQ(VSCGetSelectorKind(8), 0x7FFFu);
    EXPECT_EQ(VSCGetSelectorValue(8), -1);
    const char *apszOps[5] = {"add", "sub", "min", "max", "rsub"};
    for (uint32_t v = 0; v < 5; v++)
        EXPECT_STREQ(VSCFindSelectorName(11, v), apszOps[v]);
    // The reverse lookup needs both kind and value to match: value 0 is "add" under kind 11 and
    // "srcasat" under kind 12, and a kind or value without an entry gives null.
    EXPECT_EQ(VSCFindSelectorName(11, 5), nullptr);
    EXPECT_STREQ(VSCFindSelectorName(12, 0), "srcasat");
    EXPECT_EQ(VSCFindSelectorName(12, 1), nullptr);
    EXPECT_STREQ(VSCFindSelectorName(0x7FFF, 0), "main");
    EXPECT_EQ(VSCFindSelectorName(4, 0), nullptr);
}

TEST(VscTranslatedNames, FirstPrefixRule)
{
    // Several opcodes share one translated name, so it cannot be mapped back. Suffixes are cut, as
    // in "fmad.lp" to "fmad", and "tstge" becomes "tstg". "sopmov" also begins with "sop" but must
    // keep its full name, so the longer prefix has to win. Opcodes with no translation give
    // "UNKNOWN:" and their own name, except the two phas opcodes, which give plain "UNKNOWN_OP".
    const std::pair<uint32_t, const char *> asOpcodes[] = {
        {VSC_OPCODE_FMAD, "fmad"},       {VSC_OPCODE_FMAD_LP, "fmad"},   {VSC_OPCODE_FLOGCN, "flog"},
        {VSC_OPCODE_MOVC, "mov"},        {VSC_OPCODE_MOVMSK, "mov"},     {VSC_OPCODE_BAL, "ba"},
        {VSC_OPCODE_BRL, "br"},          {VSC_OPCODE_TSTGE, "tstg"},     {VSC_OPCODE_MBYP, "mov"},
        {VSC_OPCODE_BYP, "mov"},         {VSC_OPCODE_PHAS_IMM, "UNKNOWN_OP"}, {VSC_OPCODE_PHAS_REG, "UNKNOWN_OP"},
        {VSC_OPCODE_SOPJ, "sop"},        {VSC_OPCODE_SOPK, "sop"},       {VSC_OPCODE_SOPMOV, "sopmov"},
        {VSC_OPCODE_UNPCK_D24S8, "UNKNOWN:unpck.d24s8"}, {VSC_OPCODE_SAVMSK_TIRCAXY, "UNKNOWN:savmsk.tircaxy"},
        {VSC_OPCODE_LABEL, "label"},     {VSC_OPCODE_PCK_F32_CONST0, "pck.f32"},
    };
    for (const auto &p : asOpcodes)
        EXPECT_STREQ(VSCGetTranslatedOpcodeName(p.first), p.second) << VSCGetOpcodeName(p.first);
    EXPECT_EQ(VSCGetTranslatedOpcodeName(181), nullptr);

    EXPECT_STREQ(VSCGetTranslatedGroupModifierName(0), ".atom");
    // An empty string means a known modifier that adds no text; null means an index out of range.
    // Code that appends the result may append the first but must check for the second.
    EXPECT_STREQ(VSCGetTranslatedGroupModifierName(2), "");
    EXPECT_EQ(VSCGetTranslatedGroupModifierName(4), nullptr);

    // The pairs are index and set, with -1 for the flat list. Flat index 20, ".writeemitendtask",
    // shortens to ".write"; ".lastphase" at index 25 of set 2 becomes empty; gaps stay ".invalid".
    const struct {
        int32_t i32Index, i32Set;
        const char *pszName;
    } asMods[] = {
        {13, -1, ".rndzero"}, {19, -1, ".emit"},  {20, -1, ".write"}, {17, -1, ".emit"},  {23, 1, ""},
        {18, 1, ""},          {29, 1, ""},        {20, 2, ".write"},  {14, 2, ""},        {0, 1, ".sat"},
        {30, 1, ".invalid"},  {5, 3, ".invalid"}, {14, 4, ".invalid"}, {3, 2, ".bias"},   {25, 2, ""},
    };
    for (const auto &m : asMods)
        EXPECT_STREQ(VSCGetTranslatedInstructionModifierName(m.i32Index, m.i32Set), m.pszName)
            << m.i32Index << "/" << m.i32Set;
    EXPECT_EQ(VSCGetTranslatedInstructionModifierName(15, 4), nullptr);
    EXPECT_EQ(VSCGetTranslatedInstructionModifierName(111, -1), nullptr);
}

/* Each test runs in a process of its own, so this is the first use of the tables: every
 * thread must see the same, complete text. */
TEST(VscTranslatedNames, FirstUseFromManyThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so no thread makes the vector grow. Each writes only the
    // element with its own number, which needs no lock.
    std::vector<std::string> results(8);
    for (uint32_t t = 0; t < 8; t++)
        threads.emplace_back([&results, t] {
            std::string s;
            for (uint32_t i = 0; i < VSC_OPCODE_COUNT; i++)
                s += VSCGetTranslatedOpcodeName(i);
            for (int32_t i = 0; i < 111; i++)
                s += VSCGetTranslatedInstructionModifierName(i, -1);
            // The remainder keeps the index within the four group modifiers and gives threads t
            // and t - 4 the same text to build.
            s += VSCGetTranslatedGroupModifierName(t % 4);
            results[t] = s;
        });
    // Joining all the threads first makes their writes visible here before any result is read.
    for (std::thread &th : threads)
        th.join();
    // Threads 4 to 7 are compared with 0 to 3, for example 6 with 2, since neighbours may differ
    // in the group modifier at the end.
    for (uint32_t t = 4; t < 8; t++)
        EXPECT_EQ(results[t], results[t - 4]);
    // Equal strings could still be equally incomplete, so this also looks for one name that has to
    // be composed.
    EXPECT_NE(results[0].find("UNKNOWN:unpck.d24s8"), std::string::npos);
}

} // namespace
