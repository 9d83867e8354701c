// Instruction-group encoder: literal byte vectors per group kind and opcode, framing, register
// forms, labels and branch fix-ups, and the error path.
#include "isa_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <map>

using namespace isatest;

namespace {

// One row of the encoder table: fnBuild fills in a fresh group of kind ui32Kind, and pszHex is the
// complete byte string the encoder must then produce, any trailing ff pad included. Because pszHex
// also fixes the expected return value, a missing or extra byte fails the row even when the other
// bytes agree.
struct EncodeCase {
    const char *pszName;
    std::function<void(VSC_INSTRUCTION_GROUP &)> fnBuild;
    const char *pszHex;
    uint32_t ui32Kind;
};

// How to read the hex. The low nibble of byte 0 is the total length in 16-bit words, so an odd
// length is padded with ff. The high nibble is the offset of the section that follows the slot 2
// to 5 instructions: slots 0 and 1 first, then registers. In "mov alone", 2 header bytes, 2 for
// mov and 3 register bytes make 7, padded to 8, hence 4 words and a section at 4: 44.
const EncodeCase g_asCases[] = {
    /* ---- MAIN framing ---- */
    {"mov alone", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 4, VSC_OPCODE_MOV);
         s.asOperands[0] = Op(1, 0, 0xF00);
         s.asOperands[1] = Op(4, 7);
     }, "44 10 d3 3f 00 00 00 ff", 0},
    {"mov alone, count 2", [](VSC_INSTRUCTION_GROUP &g) {
         // A count other than 1 needs the third header byte: 80 is set in byte 1, and count minus
         // 1 goes in from bit 1 of byte 2, so 2 becomes 02. The extra byte moves the section from
         // 4 to 5 and uses up the room of the ff pad.
         g.ui32Count = 2;
         VSC_INSTRUCTION &s = SetSlot(g, 4, VSC_OPCODE_MOV);
         s.asOperands[0] = Op(1, 0, 0xF00);
         s.asOperands[1] = Op(4, 7);
     }, "54 90 02 d3 3f 00 00 00", 0},
    {"group flags, selector 3, count 3", [](VSC_INSTRUCTION_GROUP &g) {
         // The selector is split over two bytes: its low bit is bit 0 of byte 1 (81), its high bit
         // is bit 0 of byte 2. Byte 2 is 8d: 01 from the selector, 04 from count 3 stored as 2
         // shifted left once, and 80 and 08 from the two flags.
         g.ui32HeaderSelector = 3;
         g.ui32Count = 3;
         g.ui32Flags = VSC_GROUP_FLAG_ATOM | VSC_GROUP_FLAG_END;
         SetSlot(g, 0, VSC_OPCODE_FADD);
     }, "34 81 8d 00 00 00 00 ff", 0},
    {"fadd.sat slot 1, fmul slot 0", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 1, VSC_OPCODE_FADD, VSC_MOD1_SAT).asOperands[1] = Op(0, 3, VSC_SRCMOD_NEG);
         SetSlot(g, 0, VSC_OPCODE_FMUL);
     }, "24 30 18 40 00 00 00 ff", 0},
    {"output-select byte", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_FADD);
         // The entries are packed into the last byte, 6f, or 01 10 11 11 in binary. Entry 5 (1) is
         // in bits 6-7, entry 4 (2) in bits 4-5, and the 7s of the lower entries are cut down to
         // the ones below. Entry 0 is left at zero because it does not belong to this byte.
         const uint32_t v[6] = {0, 7, 7, 7, 2, 1};
         for (uint32_t i = 1; i <= 5; i++)
             g.asSelectors[i] = {v[i], 4};
         g.asSelectors[6] = {7, 4}; /* carried, never encoded */
     }, "23 00 00 00 00 6f", 0},
    {"three sources, two sources, both destinations", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_FADD);
         SetReg(g.asSources[0], 2, 200);
         SetReg(g.asSources[1], 1, 7);
         SetReg(g.asSources[2], 3, 5, 1, 8);
         g.asSelectors[0] = {2, 0};
         SetReg(g.asSources[3], 9, 44);
         SetReg(g.asSources[4], 8, 5);
         // Each destination has its own presence bit in byte 1: 02 for asDests[0] and 04 for
         // asDests[1]. Together with the 08 that comes with the bank-9 source they give 0e.
         SetReg(g.asDests[0], 4, 0x90);
         SetReg(g.asDests[1], 6, 2);
     }, "27 0e 00 c8 47 bc cd f2 ac 85 00 10 a2 05", 0},
    {"single source with selector", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_FADD);
         SetReg(g.asSources[0], 0, 3);
         g.asSelectors[0] = {4, 0};
     }, "24 00 00 c3 20 00 00 ff", 0},
    {"index register and special registers", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_FADD);
         SetReg(g.asSources[0], 5, 1);    /* C 7, N 0xA0 */
         SetReg(g.asSources[3], 12, 2);   /* N 38 */
         // Only the second destination is set, so byte 1 is 04 and not 02. N is 107, or 64 + 43:
         // the low six bits, 2b, are in ab, and the 1 for 64 is in the byte after it.
         SetReg(g.asDests[1], 7, 3);      /* N 107 */
     }, "25 04 00 e0 0e 26 00 ab 01 ff", 0},
    {"bank-9 register with olchk flag", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_FADD);
         // The builder never sets the olchk flag. The encoder adds 08 to byte 1 because of the
         // register's bank, and the number 46 shows up as 2e.
         SetReg(g.asSources[0], 9, 46);
     }, "23 08 00 2e 00 00", 0},

    /* ---- MAIN slot 5 ---- */
    {"savmsk.tircaxy", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_SAVMSK_TIRCAXY); },
     "33 20 20 00 00 00", 0},
    {"savmsk.caxy", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_SAVMSK_CAXY); },
     "33 20 24 00 00 00", 0},
    {"smp2d", [](VSC_INSTRUCTION_GROUP &g) {
         // With these modifiers the instruction takes four bytes, fc dd 10 03, so the section
         // starts at 6. The plain smp1d row below takes two and starts it at 4. A slot-5 group has
         // no slot 0 byte, so its section holds register bytes alone.
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_SMP2D, 0,
                                      VSC_MOD2_FCNORM | VSC_MOD2_BIAS | VSC_MOD2_DATA | VSC_MOD2_WRT | VSC_MOD2_WRITEBACK);
         s.asOperands[0] = Op(5, 1);
         s.asOperands[6] = Op(15, 4);
     }, "65 20 fc dd 10 03 00 00 00 ff", 0},
    {"smp1d plain", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_SMP1D).asOperands[6] = Op(15, 1); },
     "44 20 e4 20 00 00 00 ff", 0},
    {"uvsw.write to an immediate", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_UVSW, VSC_MOD1_WRITE);
         s.asOperands[0] = Op(1, 1);
         // The immediate is stored unchanged as the second instruction byte: 0x40 gives 18 40.
         s.asOperands[1] = Op(15, 0x40);
     }, "44 20 18 40 00 00 00 ff", 0},
    {"uvsw.emitcut", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_UVSW, VSC_MOD1_EMITCUT); },
     "33 20 03 00 00 00", 0},
    {"uvsw.writeemitendtask", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_UVSW, VSC_MOD1_WRITEEMITENDTASK);
         s.asOperands[0] = Op(1, 0);
         s.asOperands[1] = Op(0, 5);
     }, "44 20 06 05 00 00 00 ff", 0},
    {"emitpix.freep", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_EMITPIX, VSC_MOD1_FREEP); },
     "33 20 c2 00 00 00", 0},
    {"fitrp.centroid.sat", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_FITRP, VSC_MOD1_CENTROID | VSC_MOD1_SAT);
         s.asOperands[1] = Op(5, 1);
         s.asOperands[4] = Op(15, 16);
     }, "44 20 ba 10 00 00 00 ff", 0},
    {"fitr.sample 3 components", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 5, VSC_OPCODE_FITR, VSC_MOD1_SAMPLE).asOperands[3] = Op(15, 3);
     }, "44 20 a1 03 00 00 00 ff", 0},
    {"atst sets the olchk bit", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_ATST).asOperands[0] = Op(3, 0); },
     "33 28 86 00 00 00", 0},
    {"atst.ifb", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_ATST, VSC_MOD1_IFB); },
     "33 20 83 00 00 00", 0},
    {"depthf", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_DEPTHF); }, "33 28 80 00 00 00", 0},
    {"ld with an immediate", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_LD, 0, VSC_MOD2_FORCELINEFILL);
         s.asOperands[1] = Op(5, 1);
         s.asOperands[2] = Op(15, 9);
         s.asOperands[3] = Op(0, 4);
     }, "54 20 f9 86 01 00 00 00", 0},
    {"ld from a selector", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_LD, 0, VSC_MOD2_BYPASS);
         s.asOperands[2] = Op(0, 2);
         s.asOperands[3] = Op(0, 1);
     }, "44 20 e1 29 00 00 00 ff", 0},
    {"st.tiled", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_ST, 0, VSC_MOD2_TILED | VSC_MOD2_LAZYWRITEBACK);
         s.asOperands[0] = Op(0, 2);
         s.asOperands[1] = Op(15, 1);
         s.asOperands[2] = Op(5, 0);
         s.asOperands[3] = Op(0, 3);
         s.asOperands[4] = Op(0, 5);
         s.asOperands[5] = Op(0, 1);
     }, "65 20 e2 ae a4 01 00 00 00 ff", 0},
    {"phas.imm.lastphase.fullsmprate", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_PHAS_IMM, 0, VSC_MOD2_LASTPHASE | VSC_MOD2_FULLSMPRATE);
         s.asOperands[0] = Op(0, 3);
         s.asOperands[1] = Op(15, 0x20);
     }, "44 20 4f 88 00 00 00 ff", 0},
    {"phas.reg", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_PHAS_REG);
         s.asOperands[0] = Op(0, 7);
         s.asOperands[1] = Op(0, 5);
     }, "44 20 5c 05 00 00 00 ff", 0},
    {"atom.umax.bypass", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_ATOM_UMAX, 0, VSC_MOD2_BYPASS);
         s.asOperands[0] = Op(0, 3);
         s.asOperands[1] = Op(5, 1);
         s.asOperands[2] = Op(0, 2);
     }, "54 20 ed 6a 03 00 00 00", 0},
    {"atom.xor", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_ATOM_XOR); }, "54 20 e5 a0 00 00 00 00", 0},
    {"setl 1", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_SETL).asOperands[0] = Op(1, 1); },
     "33 20 61 00 00 00", 0},
    {"movmsk.sm", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_MOVMSK, VSC_MOD1_SM);
         s.asOperands[1] = Op(0, 4);
     }, "44 28 39 04 00 00 00 ff", 0},
    {"idf", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 5, VSC_OPCODE_IDF);
         s.asOperands[0] = Op(5, 1);
         s.asOperands[1] = Op(0, 2);
     }, "44 20 e8 02 00 00 00 ff", 0},

    /* ---- MAIN phase 2 ---- */
    {"tstgz.u16 alone", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 3, VSC_OPCODE_TSTGZ, VSC_MOD1_U16).asOperands[2] = Op(2, 1, VSC_SRCMOD_E2);
     }, "44 10 f2 38 00 00 00 ff", 0},
    {"mov, tstz and pck.u8888.scale", [](VSC_INSTRUCTION_GROUP &g) {
         // Instructions are written from the highest slot down: d1 0e for mov, e0 for tstz, then
         // 9c 20 for pck. Slots 2 to 4 count as one phase, so byte 1 stays 10, as for a lone mov.
         // Two header and five instruction bytes put the section at 7.
         VSC_INSTRUCTION &m = SetSlot(g, 4, VSC_OPCODE_MOV);
         m.asOperands[0] = Op(1, 0, 0x300);
         m.asOperands[1] = Op(4, 1);
         SetSlot(g, 3, VSC_OPCODE_TSTZ, VSC_MOD1_F32);
         SetSlot(g, 2, VSC_OPCODE_PCK_U8888, VSC_MOD1_SCALE);
     }, "75 10 d1 0e e0 9c 20 00 00 00", 0},
    {"movc full mask alone has no second byte", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &m = SetSlot(g, 4, VSC_OPCODE_MOVC);
         m.asOperands[0] = Op(1, 0, 0xF00);
         m.asOperands[3] = Op(4, 2);
         m.asOperands[4] = Op(4, 7);
     }, "33 10 ce 00 00 00", 0},
    {"pck.prog.roundzero", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 2, VSC_OPCODE_PCK_PROG, VSC_MOD1_ROUNDZERO); },
     "44 10 9c c0 00 00 00 ff", 0},
    {"pck.f32.const1", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 2, VSC_OPCODE_PCK_F32_CONST1); },
     "44 10 9c 1f 00 00 00 ff", 0},
    {"pck.s1616ogl", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 2, VSC_OPCODE_PCK_S1616OGL); },
     "44 10 9c 17 00 00 00 ff", 0},

    /* ---- MAIN slots 0 and 1 ---- */
    {"unpck.u8888 .e2, count 1", [](VSC_INSTRUCTION_GROUP &g) {
         // With count 1 the .e2 choice is kept as 80 in the second byte. The next row builds the
         // same operand with count 2, and there the byte is 00, so the choice leaves no trace in
         // the encoding.
         SetSlot(g, 0, VSC_OPCODE_UNPCK_U8888).asOperands[1] = Op(0, 0, VSC_SRCMOD_E2);
     }, "24 00 9c 80 00 00 00 ff", 0},
    {"unpck.u8888 .e2, count 2", [](VSC_INSTRUCTION_GROUP &g) {
         g.ui32Count = 2;
         SetSlot(g, 0, VSC_OPCODE_UNPCK_U8888).asOperands[1] = Op(0, 0, VSC_SRCMOD_E2);
     }, "34 80 02 9c 00 00 00 00", 0},
    {"unpck.d24s8.scale", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_UNPCK_D24S8, VSC_MOD1_SCALE); },
     "24 00 9c 32 00 00 00 ff", 0},
    {"umad16 count 1", [](VSC_INSTRUCTION_GROUP &g) {
         // The element choices on two operands need a third instruction byte: bd 80 01. With the 2
         // header and 3 register bytes that makes exactly 8, so there is no pad.
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_UMAD16);
         s.asOperands[1] = Op(0, 0, VSC_SRCMOD_E1);
         s.asOperands[3] = Op(0, 2, VSC_SRCMOD_E3);
     }, "24 00 bd 80 01 00 00 00", 0},
    {"iadd8 without modifiers", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_IADD8); },
     "23 00 a2 00 00 00", 0},
    {"imul16.sat count 2", [](VSC_INSTRUCTION_GROUP &g) {
         g.ui32Count = 2;
         SetSlot(g, 0, VSC_OPCODE_IMUL16, VSC_MOD1_SAT);
     }, "34 80 02 b7 01 00 00 00", 0},
    {"smadd64", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_SMADD64);
         s.asOperands[2] = Op(0, 1, VSC_SRCMOD_ABS);
         s.asOperands[3] = Op(0, 2, VSC_SRCMOD_NEG);
         s.asOperands[5] = Op(3, 0);
     }, "24 00 ff 42 00 00 00 ff", 0},
    {"add64", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_ADD64); }, "23 00 e1 00 00 00", 0},
    {"fred.cos.partb", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_FRED_COS, VSC_MOD1_PARTB);
         s.asOperands[2] = Op(3, 0);
         s.asOperands[3] = Op(15, 5);
         s.asOperands[4] = Op(0, 0, VSC_SRCMOD_ABS);
     }, "24 00 9d dd 00 00 00 ff", 0},
    {"fmad.lp.sat", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_FMAD_LP, VSC_MOD1_SAT);
         s.asOperands[1] = Op(0, 0, VSC_SRCMOD_NEG);
         s.asOperands[3] = Op(0, 2, VSC_SRCMOD_FLR);
     }, "24 00 d9 12 00 00 00 ff", 0},
    {"frsq of an absolute value", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_FRSQ).asOperands[1] = Op(0, 0, VSC_SRCMOD_ABS);
     }, "24 00 91 01 00 00 00 ff", 0},
    {"flogcn, fsinc, farctanc need no second byte", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_FLOGCN); },
     "23 00 85 00 00 00", 0},
    {"mbyp.neg in slot 1, fsinc in slot 0", [](VSC_INSTRUCTION_GROUP &g) {
         // Slot 1 is written before slot 0: 97 02 for the negated mbyp, then 8e for fsinc. Byte 1
         // is 30 when both slots are used and 00 when only slot 0 is.
         SetSlot(g, 1, VSC_OPCODE_MBYP).asOperands[1] = Op(0, 3, VSC_SRCMOD_NEG);
         SetSlot(g, 0, VSC_OPCODE_FSINC);
     }, "24 30 97 02 8e 00 00 00", 0},
    {"fdsyf", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_FDSYF); }, "23 00 8b 00 00 00", 0},
    {"f16sop, six bytes", [](VSC_INSTRUCTION_GROUP &g) {
         // The encoder picks the length of this instruction from its operands. These fit in six
         // bytes, 94 9f 8f a0 ab 00, which with 2 header bytes, 5 register bytes and a pad make 14
         // bytes, or 7 words.
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_F16SOP);
         SetReg(g.asSources[0], 0, 0, -1, 0, VSC_BANKMOD_F16);
         SetReg(g.asSources[1], 1, 0);
         SetReg(g.asSources[2], 0, 4, -1, 0, VSC_BANKMOD_F16);
         s.asOperands[0] = Op(1, 0, VSC_SRCMOD_JOUTJ);
         s.asOperands[1] = Op(1, 1, VSC_SRCMOD_KOUTK);
         s.asOperands[3] = Op(0, 2);
         s.asOperands[6] = Op(0, 3);
         s.asOperands[8] = Op(0, 2, VSC_SRCMOD_E1);
         s.asOperands[11] = Op(0, 4);
         s.asOperands[4] = Op(12, 0, VSC_SRCMOD_E1);
         s.asOperands[7] = Op(15, 0);
         s.asOperands[9] = Op(12, 0, VSC_SRCMOD_E1);
         s.asOperands[12] = Op(0, 5);
         s.asOperands[5] = Op(11, 3);
         s.asOperands[10] = Op(11, 4);
     }, "27 00 94 9f 8f a0 ab 00 c0 40 08 44 00 ff", 0},
    {"f16sop, ten bytes", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_F16SOP);
         SetReg(g.asSources[0], 0, 0, -1, 0, VSC_BANKMOD_F16);
         SetReg(g.asSources[1], 1, 0);
         SetReg(g.asSources[2], 0, 4, -1, 0, VSC_BANKMOD_F16);
         s.asOperands[0] = Op(1, 0, VSC_SRCMOD_JOUTJ);
         s.asOperands[1] = Op(1, 1, VSC_SRCMOD_KOUTK);
         s.asOperands[3] = Op(0, 2);
         // This negation is the one difference from the six-byte row. The sixth byte changes from
         // 00 to 80 and four more follow, 53 74 32 00, which takes the group from 7 words to 9.
         // Keep the two rows in step, or they no longer show where the switch happens.
         s.asOperands[6] = Op(0, 3, VSC_SRCMOD_NEG);
         s.asOperands[8] = Op(0, 2, VSC_SRCMOD_E1);
         s.asOperands[11] = Op(0, 4);
         s.asOperands[4] = Op(12, 0, VSC_SRCMOD_E1);
         s.asOperands[7] = Op(15, 0);
         s.asOperands[9] = Op(12, 0, VSC_SRCMOD_E1);
         s.asOperands[12] = Op(0, 5);
         s.asOperands[5] = Op(11, 3);
         s.asOperands[10] = Op(11, 4);
     }, "29 00 94 9f 8f a0 ab 80 53 74 32 00 c0 40 08 44 00 ff", 0},

    /* ---- BITWISE ---- */
    {"bitwise, every slot", [](VSC_INSTRUCTION_GROUP &g) {
         // A BITWISE group always has the third header byte, with 40 as its kind. In byte 1,
         // beside the 80, slots 0-2 stand for 10, a logical operation for 20 and a test for 40, so
         // a full group gives f0. The lone test further down gives d0, the lone logical operation
         // b0.
         SetSlot(g, 0, VSC_OPCODE_MSK);
         SetSlot(g, 1, VSC_OPCODE_SHFL);
         SetSlot(g, 2, VSC_OPCODE_FTB).asOperands[1] = Op(4, 2);
         VSC_INSTRUCTION &l = SetSlot(g, 3, VSC_OPCODE_XNOR);
         l.asOperands[1] = Op(4, 1);
         l.asOperands[3] = Op(4, 1, VSC_SRCMOD_INVERT);
         SetSlot(g, 4, VSC_OPCODE_ASR_MTB);
         SetSlot(g, 5, VSC_OPCODE_TNZ).asOperands[1] = Op(4, 3);
     }, "64 f0 40 3e 6e e5 00 00", VSC_GROUP_KIND_BITWISE},
    {"bitwise byp with a 32-bit immediate", [](VSC_INSTRUCTION_GROUP &g) {
         // 0x12345 does not fit in 16 bits, so four little-endian bytes follow the opcode: 91 45
         // 23 01 00. The next row's 0x80 does fit and takes two, 90 80 00. Bit 0 of the opcode
         // byte tells the widths apart.
         SetSlot(g, 0, VSC_OPCODE_BYP).asOperands[3] = Op(15, 0x12345);
     }, "85 90 40 91 45 23 01 00 00 00", VSC_GROUP_KIND_BITWISE},
    {"bitwise byp with a 16-bit immediate", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_BYP).asOperands[3] = Op(15, 0x80);
     }, "64 90 40 90 80 00 00 00", VSC_GROUP_KIND_BITWISE},
    /* Slots 0-2 are always part of a BITWISE group: the byte is written even when they are empty. */
    {"bitwise lone test", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_TZ); },
     "54 d0 40 20 80 00 00 ff", VSC_GROUP_KIND_BITWISE},
    {"bitwise logical byp ignores its operands", [](VSC_INSTRUCTION_GROUP &g) {
         // The operand is set on purpose, to show that it does not change the logical byte 47.
         // That byte comes before the 80 of slots 0-2, just as the test byte 20 does in the row
         // above.
         VSC_INSTRUCTION &l = SetSlot(g, 3, VSC_OPCODE_BYP);
         l.asOperands[1] = Op(4, 1);
         SetSlot(g, 0, VSC_OPCODE_BYP);
     }, "54 b0 40 47 80 00 00 ff", VSC_GROUP_KIND_BITWISE},

    /* ---- CONTROL ---- */
    {"br to an immediate", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_BR).asOperands[0] = Op(15, 0x1234); },
     "04 80 60 00 34 12 00 00", VSC_GROUP_KIND_CONTROL},
    {"br to an odd immediate", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_BR).asOperands[0] = Op(15, 0x1235); },
     "04 80 60 00 00 00 00 00", VSC_GROUP_KIND_CONTROL},
    {"ba.allinst", [](VSC_INSTRUCTION_GROUP &g) {
         // The variant byte is a sum of bits: 02 for an absolute target, 04 for .allinst, 08 for
         // .anyinst and 10 for linking. So ba.allinst is 06, and bal.anyinst below is 10 + 02 +
         // 08, or 1a.
         SetSlot(g, 0, VSC_OPCODE_BA, VSC_MOD1_ALLINST).asOperands[0] = Op(15, 0xFFFFFFF0u);
     }, "04 80 60 06 f0 ff ff ff", VSC_GROUP_KIND_CONTROL},
    {"bal.anyinst", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_BAL, VSC_MOD1_ANYINST).asOperands[0] = Op(15, 8);
     }, "04 80 60 1a 08 00 00 00", VSC_GROUP_KIND_CONTROL},
    {"brl", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_BRL).asOperands[0] = Op(15, 2); },
     "04 80 60 10 02 00 00 00", VSC_GROUP_KIND_CONTROL},
    {"bpret", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_BPRET); }, "04 80 60 03 00 00 00 00",
     VSC_GROUP_KIND_CONTROL},
    {"wdf", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_WDF).asOperands[0] = Op(5, 1); }, "02 80 ea ff",
     VSC_GROUP_KIND_CONTROL},
    {"wop", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_WOP); }, "02 80 68 ff", VSC_GROUP_KIND_CONTROL},
    {"lapc", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_LAPC); }, "02 80 62 ff", VSC_GROUP_KIND_CONTROL},
    {"nop.end", [](VSC_INSTRUCTION_GROUP &g) {
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_NOP, VSC_MOD1_END);
         // The three immediates are single bits of the last byte: 1, 0 and 1 give 05.
         s.asOperands[0] = Op(15, 1);
         s.asOperands[1] = Op(15, 0);
         s.asOperands[2] = Op(15, 1);
     }, "02 80 ee 05", VSC_GROUP_KIND_CONTROL},
    {"lock", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_LOCK).asOperands[0] = Op(15, 3); }, "02 80 6c c3",
     VSC_GROUP_KIND_CONTROL},
    {"release.sleep", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_RELEASE_SLEEP).asOperands[0] = Op(15, 5); },
     "02 80 6c 45", VSC_GROUP_KIND_CONTROL},
    {"release.wakeup", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_RELEASE_WAKEUP); }, "02 80 6c 80",
     VSC_GROUP_KIND_CONTROL},
    {"uniq with sources", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_UNIQ).asOperands[1] = Op(0, 2); },
     "33 80 f2 00 00 ff", VSC_GROUP_KIND_CONTROL},
    {"fetch with a source", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_FETCH).asOperands[2] = Op(0, 2);
         SetReg(g.asSources[0], 0, 1);
     }, "33 80 f4 41 00 ff", VSC_GROUP_KIND_CONTROL},
    {"cndst", [](VSC_INSTRUCTION_GROUP &g) {
         // Selector 2 has a zero low bit and a one high bit, so byte 1 stays 80 and bit 0 of byte
         // 2 turns 66 into 67. The conditional rows below all start this way.
         g.ui32HeaderSelector = 2;
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_CNDST);
         // The conditional byte holds the operation in bits 0-2, operand 0 from bit 3 and the
         // other immediate from bit 5. Here 0 + (2 << 3) + (3 << 5) is 70; for cndlt below, 3 + (1
         // << 3) + (2 << 5) is 4b.
         s.asOperands[0] = Op(15, 2);
         s.asOperands[3] = Op(15, 3);
     }, "43 80 67 70 00 00", VSC_GROUP_KIND_CONTROL},
    {"cndst with a destination", [](VSC_INSTRUCTION_GROUP &g) {
         g.ui32HeaderSelector = 2;
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_CNDST);
         s.asOperands[0] = Op(15, 2);
         s.asOperands[3] = Op(15, 3);
         // The destination adds 02 to byte 1, and its two bytes, 83 04, come after the source
         // bytes. The total grows from 6 bytes to 8, so the low nibble goes from 3 to 4.
         SetReg(g.asDests[0], 1, 3);
     }, "44 82 67 70 00 00 83 04", VSC_GROUP_KIND_CONTROL},
    {"cndlt", [](VSC_INSTRUCTION_GROUP &g) {
         g.ui32HeaderSelector = 2;
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_CNDLT);
         s.asOperands[0] = Op(15, 1);
         s.asOperands[4] = Op(15, 2);
     }, "43 80 67 4b 00 00", VSC_GROUP_KIND_CONTROL},
    {"cndend", [](VSC_INSTRUCTION_GROUP &g) {
         g.ui32HeaderSelector = 2;
         VSC_INSTRUCTION &s = SetSlot(g, 0, VSC_OPCODE_CNDEND);
         // If this value were encoded it would add 3 << 3, or 18, and make the byte 3c. The
         // expected 24 is just 4 + (1 << 5).
         s.asOperands[0] = Op(15, 3); /* no operand-0 field */
         s.asOperands[2] = Op(15, 1);
     }, "43 80 67 24 00 00", VSC_GROUP_KIND_CONTROL},
    {"cndsm, cndsetl.b, cndlpc", [](VSC_INSTRUCTION_GROUP &g) {
         g.ui32HeaderSelector = 2;
         SetSlot(g, 0, VSC_OPCODE_CNDLPC);
     }, "43 80 67 06 00 00", VSC_GROUP_KIND_CONTROL},
    {"cndsetl.a", [](VSC_INSTRUCTION_GROUP &g) {
         g.ui32HeaderSelector = 2;
         SetSlot(g, 0, VSC_OPCODE_CNDSETL_A);
     }, "43 80 67 07 00 00", VSC_GROUP_KIND_CONTROL},
    {"savl with a destination", [](VSC_INSTRUCTION_GROUP &g) {
         SetSlot(g, 0, VSC_OPCODE_SAVL);
         // savl has no source bytes, so the destination directly follows the opcode at offset 3.
         // Bank 0, number 5 fits in the single byte 45.
         SetReg(g.asDests[0], 0, 5);
     }, "32 82 64 45", VSC_GROUP_KIND_CONTROL},
};

// GoogleTest finds this overload through the argument's type and uses it to print the parameter,
// so a failing case shows its name and not a dump of the struct's bytes.
void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.pszName; }

class VscEncodeLiteral : public testing::TestWithParam<EncodeCase> {};

// Runs each row in both directions. The length is asserted first, since a refused group returns -1
// and comparing its bytes would say little. The second half decodes the expected bytes and not the
// encoder's output, so an encoder mistake cannot hide a decoder one. Only bytes are compared after
// the round trip, because a decoded record may differ from the built one: the .e2 of the count 2
// unpck is not in the bytes.
TEST_P(VscEncodeLiteral, BytesDecodeAndReencode)
{
    const EncodeCase &c = GetParam();
    VSC_INSTRUCTION_GROUP g = NewGroup(c.ui32Kind);
    c.fnBuild(g);
    int32_t r = 0;
    const Bytes actual = Encode(g, &r);
    const Bytes expected = Hex(c.pszHex);
    ASSERT_EQ(r, (int32_t)expected.size());
    EXPECT_EQ(ToHex(actual), ToHex(expected));

    /* The decoder reads the same group back, and its result encodes to the same bytes. */
    VSC_INSTRUCTION_GROUP d;
    ASSERT_EQ(DecodeExact(expected, &d), (int32_t)expected.size());
    EXPECT_EQ(ToHex(Encode(d)), ToHex(expected));
    EXPECT_EQ(CountAcceptedPrefixes(expected), 0);
}

// GoogleTest accepts only letters, digits and underscores in a case name and requires names to be
// unique. Other characters become underscores, and the index separates names that would then
// collide: the first row becomes mov_alone_0. Inserting a row renumbers those after it, which
// matters to filters that spell out a full name.
std::string CaseName(const testing::TestParamInfo<EncodeCase> &info)
{
    std::string s;
    for (const char *p = info.param.pszName; *p; p++)
        s += std::isalnum((unsigned char)*p) ? *p : '_';
    return s + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Groups, VscEncodeLiteral, testing::ValuesIn(g_asCases), CaseName);

// The encoder also writes to the record it is given. The control source and destination flags set
// here are cleared, because wop has neither, while the olchk flag is an input that survives and
// reaches byte 1 as 80 + 08. Callers must not expect the working flags to pass through unchanged.
TEST(VscEncode, RecordFieldsWrittenByTheEncoder)
{
    VSC_INSTRUCTION_GROUP g = NewGroup(VSC_GROUP_KIND_CONTROL);
    g.ui32Flags = VSC_GROUP_FLAG_CTRL_SOURCES | VSC_GROUP_FLAG_CTRL_DESTS | VSC_GROUP_FLAG_OLCHK;
    SetSlot(g, 0, VSC_OPCODE_WOP);
    uint8_t aui8Out[32];
    ASSERT_EQ(VSCAssembleInstructionGroup(&g, aui8Out, aui8Out, 0, nullptr), 4);
    /* The working bits are recomputed from the instruction: wop carries nothing. */
    EXPECT_EQ(g.ui32Flags, (uint32_t)VSC_GROUP_FLAG_OLCHK);
    EXPECT_EQ(g.ui8EncodedLength, 4u);
    EXPECT_EQ(aui8Out[1], 0x88);

    VSC_INSTRUCTION_GROUP m = NewGroup();
    SetSlot(m, 0, VSC_OPCODE_F16SOP);
    m.asSlots[0].asOperands[0] = Op(1, 0, VSC_SRCMOD_JOUTJ);
    m.asSlots[0].asOperands[1] = Op(1, 1, VSC_SRCMOD_KOUTK);
    ASSERT_GT(VSCAssembleInstructionGroup(&m, aui8Out, aui8Out, 0, nullptr), 0);
    EXPECT_TRUE(m.ui32Flags & VSC_GROUP_FLAG_F16SOP);
    // The ten or fewer instruction bytes do not count here: the section starts with slot 0 itself,
    // directly after the two header bytes.
    EXPECT_EQ(m.ui8SectionOffset, 2u);
}

// A reserved kind is not an error: the result is 0, not -1, and one byte is still written. It
// holds the low nibble of the section offset already in the record, moved up, with a length of 0:
// 0x13 gives 30. The EE filling proves that byte 1 is not reached.
TEST(VscEncode, ReservedKindWritesOnlyByteZero)
{
    for (uint32_t ui32Kind : {1u, 4u, 0x7FFFu}) {
        VSC_INSTRUCTION_GROUP g = NewGroup(ui32Kind);
        g.ui8SectionOffset = 0x13;
        SetSlot(g, 0, VSC_OPCODE_FADD);
        uint8_t aui8Out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(VSCAssembleInstructionGroup(&g, aui8Out, aui8Out, 0, nullptr), 0);
        EXPECT_EQ(aui8Out[0], 0x30);
        EXPECT_EQ(aui8Out[1], 0xEE);
    }
}

/* Groups the encoder refuses: each returns -1 and leaves the output untouched. */
TEST(VscEncode, RefusedGroupsLeaveTheOutputAlone)
{
    const std::pair<const char *, std::function<void(VSC_INSTRUCTION_GROUP &)>> asCases[] = {
        {"longer than the length nibble", [](VSC_INSTRUCTION_GROUP &g) {
             // Four bits of length allow at most 15 words, or 30 bytes. This case fills every
             // slot, all six sources and both destinations to go past that.
             g.ui32Count = 2;
             VSC_INSTRUCTION &st = SetSlot(g, 5, VSC_OPCODE_ST, 0, VSC_MOD2_TILED);
             st.asOperands[3] = Op(15, 9);
             SetSlot(g, 4, VSC_OPCODE_MOV).asOperands[0] = Op(1, 0, 0x100);
             SetSlot(g, 3, VSC_OPCODE_TSTZ, VSC_MOD1_U8);
             SetSlot(g, 2, VSC_OPCODE_PCK_U8888);
             SetSlot(g, 1, VSC_OPCODE_FMAD_LP);
             VSC_INSTRUCTION &f = SetSlot(g, 0, VSC_OPCODE_F16SOP);
             f.asOperands[3] = Op(0, 5, VSC_SRCMOD_NEG);
             for (uint32_t i = 0; i < 6; i++)
                 SetReg(g.asSources[i], 0, 200 - i);
             SetReg(g.asDests[0], 2, 200);
             SetReg(g.asDests[1], 3, 200);
         }},
        {"indexed middle source", [](VSC_INSTRUCTION_GROUP &g) {
             SetSlot(g, 0, VSC_OPCODE_FADD);
             SetReg(g.asSources[1], 0, 1, 0, 2);
         }},
        {"bank-3 fifth source", [](VSC_INSTRUCTION_GROUP &g) {
             SetSlot(g, 0, VSC_OPCODE_FADD);
             SetReg(g.asSources[4], 3, 1);
         }},
        {"bank-4 sixth source", [](VSC_INSTRUCTION_GROUP &g) {
             SetSlot(g, 0, VSC_OPCODE_FADD);
             SetReg(g.asSources[5], 4, 1);
         }},
        {"frcp in slot 1", [](VSC_INSTRUCTION_GROUP &g) {
             // Slot 0 is filled so that the pair itself is a legal combination and only the opcode
             // in slot 1 can cause the refusal.
             SetSlot(g, 0, VSC_OPCODE_FADD);
             SetSlot(g, 1, VSC_OPCODE_FRCP);
         }},
        {"empty MAIN group", [](VSC_INSTRUCTION_GROUP &) {}},
        {"MAIN slot 1 without slot 0", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 1, VSC_OPCODE_FADD); }},
        {"MAIN slots 0 and 5 without phase 2", [](VSC_INSTRUCTION_GROUP &g) {
             SetSlot(g, 0, VSC_OPCODE_FADD);
             SetSlot(g, 5, VSC_OPCODE_DEPTHF);
         }},
        {"MAIN phase 2 and slot 5 without slot 0", [](VSC_INSTRUCTION_GROUP &g) {
             SetSlot(g, 2, VSC_OPCODE_PCK_F32);
             SetSlot(g, 5, VSC_OPCODE_DEPTHF);
         }},
        {"sopj in slot 0", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 0, VSC_OPCODE_SOPJ); }},
        {"fadd in the back-end slot", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 5, VSC_OPCODE_FADD); }},
        {"mov in the pack slot", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 2, VSC_OPCODE_MOV); }},
        {"pack in the test slot", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 3, VSC_OPCODE_PCK_F32); }},
        {"test in the move slot", [](VSC_INSTRUCTION_GROUP &g) { SetSlot(g, 4, VSC_OPCODE_TSTZ); }},
        {"label branch without callbacks", [](VSC_INSTRUCTION_GROUP &g) {
             // NewGroup() was called without a kind for these cases, so a branch has to switch the
             // group to CONTROL itself. With a null context there is nowhere to look the label up
             // or to keep a fix-up.
             g.eKind = VSC_GROUP_KIND_CONTROL;
             SetSlot(g, 0, VSC_OPCODE_BR).asOperands[0] = Op(VSC_BANK_LABEL, 3);
         }},
        {"label without callbacks", [](VSC_INSTRUCTION_GROUP &g) {
             SetSlot(g, 0, VSC_OPCODE_LABEL).asOperands[0] = Op(VSC_BANK_LABEL, 3);
         }},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.first);
        VSC_INSTRUCTION_GROUP g = NewGroup();
        c.second(g);
        // The whole 64-byte buffer is checked, not just the space a group could take, so a stray
        // write further on is caught too.
        uint8_t aui8Out[64];
        std::memset(aui8Out, 0xEE, sizeof(aui8Out));
        EXPECT_EQ(VSCAssembleInstructionGroup(&g, aui8Out, aui8Out, 0, nullptr), -1);
        for (uint8_t b : aui8Out)
            ASSERT_EQ(b, 0xEE);
    }
}

/* A caller's context with label and fix-up-list callbacks, as a program builder would keep. */
class VscLabels : public testing::Test {
protected:
    // One call to ResizeCb, with the sizes in bytes. The tests read these records to see when the
    // encoder allocates, grows, shrinks and frees its list.
    struct Resize {
        void *pvOld;
        uint32_t ui32New, ui32Old;
    };
    // Labels defined so far, with their byte offsets from the start of m_aui8Program.
    std::map<uint32_t, int32_t> m_sLabels;
    std::vector<Resize> m_asResizes;
    std::vector<std::pair<uint32_t, uint32_t>> m_asDefines;
    // Zero-based index of the resize call that must fail, counted over the whole test; -1 means
    // none does.
    int m_iFailResizeAt = -1;
    VSC_CONTEXT m_sCtx{};
    uint8_t m_aui8Program[256];
    // Write position in m_aui8Program. Emit moves it only after a positive result, so labels and
    // failures leave it where it was.
    uint32_t m_ui32Pos = 0;

    // Every call is recorded before its outcome is decided, so a failing call has an index too.
    // The injected failure returns before the old block is touched, which matches realloc: the
    // caller still owns pvOld. A new size of 0 frees the block, and there the null result means
    // success.
    static void *ResizeCb(void *pvUser, void *pvOld, uint32_t ui32New, uint32_t ui32Old)
    {
        VscLabels *self = static_cast<VscLabels *>(pvUser);
        self->m_asResizes.push_back({pvOld, ui32New, ui32Old});
        if ((int)self->m_asResizes.size() - 1 == self->m_iFailResizeAt)
            return nullptr;
        if (ui32New == 0) {
            std::free(pvOld);
            return nullptr;
        }
        return std::realloc(pvOld, ui32New);
    }
    // Returns -1 for a label that is not defined yet, which makes the encoder record a fix-up.
    // Defined offsets must therefore stay non-negative.
    static int32_t LookupCb(void *pvUser, uint32_t ui32Label)
    {
        VscLabels *self = static_cast<VscLabels *>(pvUser);
        auto it = self->m_sLabels.find(ui32Label);
        return it == self->m_sLabels.end() ? -1 : it->second;
    }
    static void DefineCb(void *pvUser, uint32_t ui32Label, uint32_t ui32Offset)
    {
        VscLabels *self = static_cast<VscLabels *>(pvUser);
        self->m_sLabels[ui32Label] = (int32_t)ui32Offset;
        self->m_asDefines.emplace_back(ui32Label, ui32Offset);
    }

    void SetUp() override
    {
        m_sCtx.pvUser = this;
        m_sCtx.pfnResize = ResizeCb;
        m_sCtx.pfnLookupLabel = LookupCb;
        m_sCtx.pfnDefineLabel = DefineCb;
        std::memset(m_aui8Program, 0xEE, sizeof(m_aui8Program));
    }
    // Releases a list that still has pending entries when the test ends. The block comes from
    // std::realloc, so std::free is the right match, and a null pointer does no harm.
    void TearDown() override { std::free(m_sCtx.pvFixups); }

    // Appends a group at the current position. The program start is passed beside the write
    // position because label and fix-up offsets are measured from it. The group is taken by value,
    // so what the encoder writes into the record is lost to the caller.
    int32_t Emit(VSC_INSTRUCTION_GROUP g)
    {
        const int32_t r = VSCAssembleInstructionGroup(&g, m_aui8Program, m_aui8Program + m_ui32Pos, 0, &m_sCtx);
        if (r > 0)
            m_ui32Pos += (uint32_t)r;
        return r;
    }
    static VSC_INSTRUCTION_GROUP Branch(uint32_t ui32Opcode, uint32_t ui32Label)
    {
        VSC_INSTRUCTION_GROUP g = NewGroup(VSC_GROUP_KIND_CONTROL);
        SetSlot(g, 0, ui32Opcode).asOperands[0] = Op(VSC_BANK_LABEL, ui32Label);
        return g;
    }
    static VSC_INSTRUCTION_GROUP Label(uint32_t ui32Label)
    {
        VSC_INSTRUCTION_GROUP g = NewGroup();
        SetSlot(g, 0, VSC_OPCODE_LABEL).asOperands[0] = Op(VSC_BANK_LABEL, ui32Label);
        return g;
    }
    static VSC_INSTRUCTION_GROUP Nop()
    {
        VSC_INSTRUCTION_GROUP g = NewGroup(VSC_GROUP_KIND_CONTROL);
        SetSlot(g, 0, VSC_OPCODE_NOP);
        return g;
    }
};

TEST_F(VscLabels, ForwardBranchIsPatchedWhenTheLabelIsDefined)
{
    ASSERT_EQ(Emit(Nop()), 4);
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BR, 7)), 8);
    // Until the label is known the offset field holds ff ff ff ff. It starts at byte 8: the branch
    // begins at 4, after the nop, and the field is 4 bytes into the group.
    EXPECT_EQ(ToHex(m_aui8Program + 4, 8), "04 80 60 00 ff ff ff ff ");
    ASSERT_EQ(VSCGetFixupCount(&m_sCtx), 1u);
    const VSC_FIXUP *psFix = VSCGetFixup(&m_sCtx, 0);
    EXPECT_EQ(psFix->ui32Label, 7u);
    EXPECT_EQ(psFix->ui32Opcode, (uint32_t)VSC_OPCODE_BR);
    EXPECT_EQ(psFix->ui32OffsetField, 8u);
    EXPECT_EQ(psFix->ui32GroupStart, 4u);
    EXPECT_EQ(psFix->ui32Addend, 0u);
    ASSERT_EQ(m_asResizes.size(), 1u);
    EXPECT_EQ(m_asResizes[0].pvOld, nullptr);
    // The list has 4 bytes of its own plus 24 for each entry: 28 for one, and 52 and 76 for two
    // and three in a later test. These numbers change with the layout of VSC_FIXUP.
    EXPECT_EQ(m_asResizes[0].ui32New, 28u);
    EXPECT_EQ(m_asResizes[0].ui32Old, 0u);

    ASSERT_EQ(Emit(Nop()), 4);
    // A label returns 0 bytes, which is success. Defining it patches the waiting branch at once:
    // nop 4, branch 8 and nop 4 put the label at 16, and 16 - 4 is 0c.
    ASSERT_EQ(Emit(Label(7)), 0);
    ASSERT_EQ(m_asDefines.size(), 1u);
    EXPECT_EQ(m_asDefines[0], std::make_pair(7u, 16u));
    /* Distance from the branch group's first byte to the label. */
    EXPECT_EQ(ToHex(m_aui8Program + 4, 8), "04 80 60 00 0c 00 00 00 ");
    EXPECT_EQ(m_sCtx.pvFixups, nullptr);
    ASSERT_EQ(m_asResizes.size(), 2u);
    EXPECT_EQ(m_asResizes[1].ui32New, 0u);
    EXPECT_EQ(m_asResizes[1].ui32Old, 28u);
    EXPECT_EQ(m_aui8Program[16], 0xEE); /* the label wrote nothing */
}

TEST_F(VscLabels, BackwardBranchUsesTheKnownOffset)
{
    ASSERT_EQ(Emit(Label(2)), 0);
    ASSERT_EQ(Emit(Nop()), 4);
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BAL, 2)), 8);
    // The label is at 0 and the branch starts at 4, so the distance is -4, stored as fc ff ff ff.
    // The offset is known already, so no list is ever allocated.
    EXPECT_EQ(ToHex(m_aui8Program + 4, 8), "04 80 60 12 fc ff ff ff ");
    EXPECT_EQ(VSCGetFixupCount(&m_sCtx), 0u);
    EXPECT_TRUE(m_asResizes.empty());
}

TEST_F(VscLabels, ListShrinksAsLabelsAreDefined)
{
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BR, 1)), 8);
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BA, 2)), 8);
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BRL, 1)), 8);
    ASSERT_EQ(VSCGetFixupCount(&m_sCtx), 3u);
    EXPECT_EQ(m_asResizes[2].ui32New, 76u);
    EXPECT_EQ(m_asResizes[2].ui32Old, 52u);

    ASSERT_EQ(Emit(Label(1)), 0);
    ASSERT_EQ(VSCGetFixupCount(&m_sCtx), 1u);
    EXPECT_EQ(VSCGetFixup(&m_sCtx, 0)->ui32Label, 2u);
    // Both entries for label 1 go in one resize, from 76 bytes to 28. The entry for label 2 stood
    // between them and has to be moved down before the block is cut.
    EXPECT_EQ(m_asResizes.back().ui32New, 28u);
    EXPECT_EQ(m_asResizes.back().ui32Old, 76u);
    // The branches start at 0, 8 and 16, and label 1 is at 24, so the distances are 24 and 8. The
    // middle branch waits for label 2 and keeps its ff filling.
    EXPECT_EQ(ToHex(m_aui8Program + 4, 4), "18 00 00 00 ");
    EXPECT_EQ(ToHex(m_aui8Program + 20, 4), "08 00 00 00 ");
    EXPECT_EQ(ToHex(m_aui8Program + 12, 4), "ff ff ff ff ");

    ASSERT_EQ(Emit(Nop()), 4);
    ASSERT_EQ(Emit(Label(2)), 0);
    // Label 2 is at 28, after the extra nop, and its branch starts at 8, which leaves 20, or 14 in
    // hex. With the last entry gone the list is freed.
    EXPECT_EQ(ToHex(m_aui8Program + 12, 4), "14 00 00 00 ");
    EXPECT_EQ(m_sCtx.pvFixups, nullptr);
}

TEST_F(VscLabels, FailedGrowthIsAnError)
{
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BR, 1)), 8);
    // Call 0 was the allocation for the first branch, so 1 is the attempt to grow the list for the
    // second.
    m_iFailResizeAt = 1;
    EXPECT_EQ(Emit(Branch(VSC_OPCODE_BR, 2)), -1);
    ASSERT_EQ(VSCGetFixupCount(&m_sCtx), 1u);
    EXPECT_EQ(VSCGetFixup(&m_sCtx, 0)->ui32Label, 1u);
    // The second group would start at byte 8. It is still EE, so the list is grown before any of
    // the group is written.
    EXPECT_EQ(m_aui8Program[8], 0xEE);
}

TEST_F(VscLabels, FailedShrinkIsAnError)
{
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BR, 1)), 8);
    ASSERT_EQ(Emit(Branch(VSC_OPCODE_BR, 2)), 8);
    // Calls 0 and 1 were the two growths, so 2 is the shrink that follows once label 1 is
    // resolved.
    m_iFailResizeAt = 2;
    EXPECT_EQ(Emit(Label(1)), -1);
    /* The old block stays, holding the one entry still pending. */
    ASSERT_EQ(VSCGetFixupCount(&m_sCtx), 1u);
    EXPECT_EQ(VSCGetFixup(&m_sCtx, 0)->ui32Label, 2u);
    // The branch was patched before the shrink failed: label 1 is at 16 and its branch at 0. After
    // this -1 the program bytes have changed, unlike after a failed growth.
    EXPECT_EQ(ToHex(m_aui8Program + 4, 4), "10 00 00 00 ");
}

TEST_F(VscLabels, MissingCallbacksTakeTheErrorPath)
{
    m_sCtx.pfnLookupLabel = nullptr;
    EXPECT_EQ(Emit(Branch(VSC_OPCODE_BR, 1)), -1);
    // The lookup is restored first, so that this time the encoder gets as far as needing a list
    // for the unknown label and finds no resize callback.
    m_sCtx.pfnLookupLabel = LookupCb;
    m_sCtx.pfnResize = nullptr;
    EXPECT_EQ(Emit(Branch(VSC_OPCODE_BR, 1)), -1);
    m_sCtx.pfnDefineLabel = nullptr;
    EXPECT_EQ(Emit(Label(1)), -1);
    EXPECT_EQ(VSCGetFixupCount(&m_sCtx), 0u);
}

/* A lookup that itself encodes with the same context; the outer call then fails and must still
 * land in its own entry point. */
TEST_F(VscLabels, NestedUseOfTheContext)
{
    // The lambda below must convert to a plain function pointer and so cannot capture. A static
    // pointer, set again on each run, hands it the context.
    static VSC_CONTEXT *s_psCtx;
    s_psCtx = &m_sCtx;
    m_sCtx.pfnLookupLabel = [](void *, uint32_t) -> int32_t {
        uint8_t aui8Tmp[32];
        VSC_INSTRUCTION_GROUP g = Nop();
        EXPECT_EQ(VSCAssembleInstructionGroup(&g, aui8Tmp, aui8Tmp, 0, s_psCtx), 4);
        return -1;
    };
    // The nested nop needs no list, so call 0 is the outer branch's allocation. Its failure comes
    // after the nested call has used the same jump buffer; if the outer call's buffer were not put
    // back, the jump would go to a call that has already returned.
    m_iFailResizeAt = 0;
    EXPECT_EQ(Emit(Branch(VSC_OPCODE_BR, 9)), -1);
    EXPECT_EQ(VSCGetFixupCount(&m_sCtx), 0u);
}

// A callback may abandon the encode by jumping to the context's buffer, and the caller then sees
// an ordinary -1. Such a callback must not hold objects with non-trivial destructors when it
// jumps, since skipping them with longjmp is undefined behaviour in C++.
TEST_F(VscLabels, CallbackGivingUpReturnsMinusOne)
{
    static VSC_CONTEXT *s_psCtx;
    s_psCtx = &m_sCtx;
    m_sCtx.pfnDefineLabel = [](void *, uint32_t, uint32_t) { longjmp(s_psCtx->sJmpBuf, 1); };
    EXPECT_EQ(Emit(Label(1)), -1);
}

} // namespace
