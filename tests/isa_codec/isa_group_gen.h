// Generator of legal instruction groups for the property tests: every group it makes is one
// the encoder writes and the decoder reads back.
#ifndef ISA_GROUP_GEN_H
#define ISA_GROUP_GEN_H

#include "isa_test_util.h"

#include <random>

namespace isatest {

// Builds random instruction groups from a seeded generator, drawing choices from fixed tables and
// redrawing those that break a rule. Make is the entry: it fills the header, then hands the group
// by reference to Control, Bitwise or Main, which place instructions in slots with SetSlot and
// then adjust operands and modifiers. Sources and Dests fill the registers shared by the slots,
// and must run before Main because F16Sop rewrites the register flags. The generator state is
// shared by the whole object, so a group depends on the seed and on each draw made before it.
class GroupGen {
public:
    // A seed replays the same groups within one build. The standard fixes the mt19937 sequence but
    // leaves the algorithm of uniform_int_distribution to the library, so another standard library
    // may yield other groups for the same seed.
    explicit GroupGen(uint32_t ui32Seed) : m_rng(ui32Seed) {}

    // Uniform draw from 0 to n - 1, both included. n must not be 0: n - 1 would wrap to 0xFFFFFFFF
    // and the result could be any 32-bit value.
    uint32_t U(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_rng); }
    // True in ui32Percent of 100 cases: P(45) holds for the draws 0 to 44. It takes a draw even
    // when the answer is certain.
    bool P(uint32_t ui32Percent) { return U(100) < ui32Percent; }
    template <size_t N> uint32_t Pick(const uint32_t (&a)[N]) { return a[U(N)]; }

    /* A register the decoder reads back as such. bLowCode: bank codes 0-3 only (S1, S4, S5). */
    void Register(VSC_BANK_OPERAND &r, bool bLowCode)
    {
        // Flags from an earlier use of the operand must not survive, since the cases below choose
        // only the register.
        r.sOperand.ui32Flags = 0;
        for (;;) {
            // With bLowCode the draw stops at 7, so cases 8 and up cannot occur. Otherwise 11 and
            // 12 both land in default, which gives indexed registers two chances in 13.
            switch (U(bLowCode ? 8 : 13)) {
            case 0: SetReg(r, 0, U(248)); return;
            case 1: SetReg(r, 1, U(248)); return;
            case 2: SetReg(r, 2, U(256)); return;
            case 3: SetReg(r, 6, U(4)); return;
            case 4: SetReg(r, 7, U(8)); return;
            case 5: SetReg(r, 12, U(4)); return;
            case 6:
            case 7: {
                const uint32_t n = U(161);
                const VSC_SPECIAL_REGISTER *psRow = VSCGetSpecialRegister(n);
                // Only special registers of banks 8 and 9 with flag bit 0 clear are accepted. The
                // continue belongs to the for loop, so a rejected row leads to a new draw of the
                // register type as well, not just of the number.
                if ((psRow->ui32Bank != 8 && psRow->ui32Bank != 9) || (psRow->ui32Flags & 1))
                    continue;
                SetReg(r, psRow->ui32Bank, n);
                return;
            }
            case 8: SetReg(r, 3, U(256)); return;
            case 9: SetReg(r, 4, U(256)); return;
            case 10: SetReg(r, 5, U(2)); return;
            default: {
                const uint32_t aui32Banks[7] = {0, 1, 2, 3, 4, 6, 10};
                const uint32_t aui32Ranges[5] = {1, 2, 4, 8, 16};
                const uint32_t ui32Range = Pick(aui32Ranges);
                // The number is drawn below the range, so a range of 4 goes with 0 to 3 and a
                // range of 1 only with 0. The draw of 0 or 1 is the index argument.
                SetReg(r, Pick(aui32Banks), U(ui32Range), (int32_t)U(2), ui32Range);
                return;
            }
            }
        }
    }

    void Sources(VSC_INSTRUCTION_GROUP &g, bool bSelector)
    {
        // Each source is filled on its own with a 45% chance; the others stay as NewGroup left
        // them. Sources 1, 4 and 5 take the restricted set of banks.
        for (uint32_t i = 0; i < 6; i++)
            if (P(45))
                Register(g.asSources[i], i == 1 || i == 4 || i == 5);
        if (bSelector && P(50))
            g.asSelectors[0] = {U(6), 0};
    }

    void Dests(VSC_INSTRUCTION_GROUP &g)
    {
        for (uint32_t i = 0; i < 2; i++)
            if (P(40))
                Register(g.asDests[i], false);
    }

    // Keeps each bit of the mask that lies in the 16-bit draw with a chance of one half,
    // independently of the others: a draw of 0xABCD with the mask 0xF gives 0xD.
    uint32_t Flags(uint32_t ui32Bits) { return U(1u << 16) & ui32Bits; }
    uint32_t OneOf(std::initializer_list<uint32_t> l)
    {
        // One more outcome than the list has entries, so that "none" is as likely as each entry.
        // With four entries i runs from 0 to 4, and 4 returns 0; the test must come first, as
        // l.begin() + 4 is past the end.
        const uint32_t i = U((uint32_t)l.size() + 1);
        return i == l.size() ? 0 : *(l.begin() + i);
    }
    uint32_t Component() { return OneOf({VSC_SRCMOD_E0, VSC_SRCMOD_E1, VSC_SRCMOD_E2, VSC_SRCMOD_E3}); }
    // Mostly values 0 to 5, with one draw in five from 6 to 15 so that the higher selector codes
    // get covered too.
    VSC_OPERAND Selector() { return P(80) ? Op(0, U(6)) : Op(0, 6 + U(10)); }

    /* ---- MAIN ---- */

    void Backend(VSC_INSTRUCTION_GROUP &g)
    {
        const uint32_t aui32Ops[] = {VSC_OPCODE_SMP1D, VSC_OPCODE_SMP2D, VSC_OPCODE_SMP3D, VSC_OPCODE_UVSW,
                                     VSC_OPCODE_EMITPIX, VSC_OPCODE_FITR, VSC_OPCODE_FITRP, VSC_OPCODE_ATST,
                                     VSC_OPCODE_DEPTHF, VSC_OPCODE_LD, VSC_OPCODE_ST, VSC_OPCODE_PHAS_IMM,
                                     VSC_OPCODE_PHAS_REG, VSC_OPCODE_ATOM_ADD + 0, VSC_OPCODE_ATOM_XOR,
                                     VSC_OPCODE_SETL, VSC_OPCODE_MOVMSK, VSC_OPCODE_SAVMSK_VM,
                                     VSC_OPCODE_SAVMSK_TIRCAXY, VSC_OPCODE_IDF};
        uint32_t ui32Op = Pick(aui32Ops);
        // The table holds only representatives of these two families; the second draw spreads the
        // pick over ten and five consecutive opcodes. This relies on the order of the enum, so
        // inserting an opcode inside a family changes what is generated.
        if (ui32Op == VSC_OPCODE_ATOM_ADD || ui32Op == VSC_OPCODE_ATOM_XOR)
            ui32Op = VSC_OPCODE_ATOM_ADD + U(10);
        if (ui32Op == VSC_OPCODE_SAVMSK_VM)
            ui32Op = VSC_OPCODE_SAVMSK_VM + U(5);
        VSC_INSTRUCTION &s = SetSlot(g, 5, ui32Op);
        VSC_OPERAND *o = s.asOperands;
        switch (ui32Op) {
        case VSC_OPCODE_SMP1D:
        case VSC_OPCODE_SMP2D:
        case VSC_OPCODE_SMP3D:
            s.aui32Mods[1] = Flags(0x3FFFFF) & ~(3u << 16);
            o[0] = Op(5, U(2));
            o[6] = Op(P(80) ? 15 : 0, U(6));
            break;
        case VSC_OPCODE_UVSW:
            // The seven bits are drawn at the bottom and then moved up to bits 14 to 20. Shifting
            // the mask first would lose the bits above the width of the draw in Flags.
            s.aui32Mods[0] = Flags(0x7F) << 14;
            o[0] = Op(1, U(2));
            o[1] = P(50) ? Op(15, U(256)) : Op(0, U(6));
            break;
        case VSC_OPCODE_EMITPIX:
            s.aui32Mods[0] = Flags(VSC_MOD1_FREEP | VSC_MOD1_SAT);
            break;
        case VSC_OPCODE_FITR:
        case VSC_OPCODE_FITRP:
            s.aui32Mods[0] = Flags(VSC_MOD1_PIXEL | VSC_MOD1_SAMPLE | VSC_MOD1_CENTROID | VSC_MOD1_SAT);
            o[1] = Op(5, U(3));
            // The two opcodes keep this operand in different places: index 3 for FITR, index 4 for
            // FITRP.
            o[ui32Op == VSC_OPCODE_FITR ? 3 : 4] = Op(P(85) ? 15 : 0, U(20));
            break;
        case VSC_OPCODE_ATST:
            s.aui32Mods[0] = Flags(VSC_MOD1_IFB);
            if (P(50))
                o[0] = Op(3, 0);
            break;
        case VSC_OPCODE_LD:
            s.aui32Mods[1] = Flags(VSC_MOD2_BYPASS | VSC_MOD2_FORCELINEFILL);
            o[1] = Op(5, U(3));
            o[2] = P(50) ? Op(15, U(20)) : Selector();
            o[3] = Selector();
            break;
        case VSC_OPCODE_ST:
            s.aui32Mods[1] = Flags(VSC_MOD2_TILED | VSC_MOD2_WRITETHROUGH | VSC_MOD2_WRITEBACK | VSC_MOD2_LAZYWRITEBACK);
            o[0] = Selector();
            o[1] = Op(15, U(4));
            o[2] = Op(5, U(3));
            o[3] = P(50) ? Op(15, U(20)) : Selector();
            o[4] = Selector();
            o[5] = Selector();
            break;
        case VSC_OPCODE_PHAS_IMM:
            s.aui32Mods[1] = Flags(VSC_MOD2_LASTPHASE | VSC_MOD2_INSTANCERATE | VSC_MOD2_SELECTIVESMPRATE |
                                   VSC_MOD2_FULLSMPRATE);
            o[0] = Op(0, U(8));
            o[1] = Op(15, U(256));
            break;
        case VSC_OPCODE_PHAS_REG:
            o[0] = Op(0, U(8));
            o[1] = Op(0, U(8));
            break;
        case VSC_OPCODE_SETL:
            o[0] = Op(1, U(3));
            break;
        case VSC_OPCODE_MOVMSK:
            s.aui32Mods[0] = Flags(VSC_MOD1_SM);
            o[1] = Op(0, U(8));
            break;
        case VSC_OPCODE_IDF:
            o[0] = Op(5, U(3));
            o[1] = Op(0, U(8));
            break;
        default:
            // Catches the whole atomic family drawn above, which has no case labels of its own.
            // DEPTHF and the SAVMSK opcodes also arrive here and keep the operands SetSlot gave
            // them.
            if (ui32Op >= VSC_OPCODE_ATOM_ADD && ui32Op <= VSC_OPCODE_ATOM_XOR) {
                s.aui32Mods[1] = Flags(VSC_MOD2_BYPASS);
                o[0] = Op(0, U(8));
                o[1] = Op(5, U(3));
                o[2] = Op(0, U(8));
            }
            break;
        }
    }

    void Move(VSC_INSTRUCTION_GROUP &g)
    {
        const bool bMov = P(50);
        VSC_INSTRUCTION &s = SetSlot(g, 4, bMov ? VSC_OPCODE_MOV : VSC_OPCODE_MOVC);
        const uint32_t aui32Internal[6] = {0, 1, 2, 7, 3, 5};
        // The four bits 8 to 11 form a mask: a draw of 5 gives 0x500. The full mask 0xF00 is
        // forced in 30% of the groups, because the plain draw would give it only once in 16.
        s.asOperands[0] = Op(1, 0, P(30) ? 0xF00 : U(16) << 8);
        // MOV has one source, at operand 1. MOVC has its two at operands 3 and 4, so the index
        // depends on the opcode.
        s.asOperands[bMov ? 1 : 3] = Op(4, Pick(aui32Internal));
        if (!bMov)
            s.asOperands[4] = Op(4, Pick(aui32Internal));
    }

    void Test(VSC_INSTRUCTION_GROUP &g)
    {
        const uint32_t ui32Op = VSC_OPCODE_TSTZ + U(7);
        VSC_INSTRUCTION &s = SetSlot(g, 3, ui32Op);
        s.aui32Mods[0] = OneOf({VSC_MOD1_F32, VSC_MOD1_U16, VSC_MOD1_S16, VSC_MOD1_U8, VSC_MOD1_S8, VSC_MOD1_U32,
                                VSC_MOD1_S32});
        if (P(50))
            s.asOperands[1] = Op(3, 0);
        // TSTC is the one opcode here that gets no operand 2; for the other six it may carry an
        // element modifier.
        if (ui32Op != VSC_OPCODE_TSTC)
            s.asOperands[2] = Op(2, 1, Component());
    }

    void Pack(VSC_INSTRUCTION_GROUP &g)
    {
        uint32_t ui32Op;
        // Redraws until the opcode is no higher than PCK_F32_CONST1, which keeps the accepted
        // opcodes equally likely. Clamping instead would favour the last one.
        do
            ui32Op = VSC_OPCODE_PCK_PROG + U(27);
        while (ui32Op > VSC_OPCODE_PCK_F32_CONST1);
        SetSlot(g, 2, ui32Op, Flags(VSC_MOD1_SCALE | VSC_MOD1_ROUNDZERO));
    }

    // Assigns the flags and so drops earlier ones; an element modifier would have to be added
    // after this call.
    void FloatFlags(VSC_OPERAND &o) { o.ui32Flags = Flags(VSC_SRCMOD_NEG | VSC_SRCMOD_ABS | VSC_SRCMOD_FLR); }

    void Arithmetic(VSC_INSTRUCTION_GROUP &g, uint32_t ui32Slot)
    {
        const uint32_t aui32Slot1[] = {VSC_OPCODE_FMAD, VSC_OPCODE_FMAD_LP, VSC_OPCODE_FADD, VSC_OPCODE_FMUL,
                                       VSC_OPCODE_FADD_LP, VSC_OPCODE_FMUL_LP, VSC_OPCODE_FDSX, VSC_OPCODE_FDSY,
                                       VSC_OPCODE_FDSXF, VSC_OPCODE_FDSYF, VSC_OPCODE_MBYP};
        uint32_t ui32Op;
        // Slot 1 takes opcodes from the first table only, while slot 0 can hold either table's and
        // uses the first in a quarter of the cases. F16SOP can therefore only appear in slot 0.
        if (ui32Slot == 1 || P(25)) {
            ui32Op = Pick(aui32Slot1);
        } else {
            const uint32_t aui32Slot0[] = {VSC_OPCODE_FRCP, VSC_OPCODE_FRSQ, VSC_OPCODE_FLOG, VSC_OPCODE_FLOGCN,
                                           VSC_OPCODE_FEXP, VSC_OPCODE_FSINC, VSC_OPCODE_FARCTANC,
                                           VSC_OPCODE_FRED_SIN, VSC_OPCODE_FRED_COS, VSC_OPCODE_UNPCK_U8888,
                                           VSC_OPCODE_ADD64, VSC_OPCODE_UADD8, VSC_OPCODE_F16SOP};
            ui32Op = Pick(aui32Slot0);
            // As in Backend, one entry stands for a run of consecutive opcodes: 23 from
            // UNPCK_U8888, 7 from ADD64 and 12 from UADD8. The table thus gives a large family the
            // same weight as a single opcode.
            if (ui32Op == VSC_OPCODE_UNPCK_U8888)
                ui32Op = VSC_OPCODE_UNPCK_U8888 + U(23);
            else if (ui32Op == VSC_OPCODE_ADD64)
                ui32Op = VSC_OPCODE_ADD64 + U(7);
            else if (ui32Op == VSC_OPCODE_UADD8)
                ui32Op = VSC_OPCODE_UADD8 + U(12);
        }
        VSC_INSTRUCTION &s = SetSlot(g, ui32Slot, ui32Op, Flags(VSC_MOD1_SAT | VSC_MOD1_PARTB | VSC_MOD1_SCALE));
        VSC_OPERAND *o = s.asOperands;
        // Default routing: operands 1, 2 and 3 read bank 0 values 0, 1 and 2. The branches below
        // add flags to these operands or replace them.
        for (uint32_t i = 1; i <= 3; i++)
            o[i] = Op(0, i - 1);
        if (ui32Op == VSC_OPCODE_F16SOP) {
            F16Sop(g, s);
        } else if (ui32Op >= VSC_OPCODE_UADD8 && ui32Op <= VSC_OPCODE_IMAD16) {
            for (uint32_t i = 1; i <= 3; i++) {
                o[i].ui32Flags = Flags(VSC_SRCMOD_NEG | VSC_SRCMOD_ABS);
                // Element modifiers are added only when the group's count is 1, so Make has to set
                // ui32Count before it gets here. The modifier is ORed in to keep the NEG and ABS
                // bits just drawn.
                if (g.ui32Count == 1)
                    o[i].ui32Flags |= Component();
            }
        } else if (ui32Op >= VSC_OPCODE_UNPCK_U8888 && ui32Op <= VSC_OPCODE_UNPCK_2F10F10F10) {
            o[1].ui32Flags = Component();
        } else if (ui32Op == VSC_OPCODE_FRED_SIN || ui32Op == VSC_OPCODE_FRED_COS) {
            if (P(50))
                o[2] = Op(3, 0);
            o[3] = Op(15, U(8));
            o[4] = Op(0, 0, Flags(VSC_SRCMOD_NEG | VSC_SRCMOD_ABS));
        } else if (ui32Op >= VSC_OPCODE_ADD64 && ui32Op <= VSC_OPCODE_SMADD64) {
            for (uint32_t i = 1; i <= 3; i++)
                o[i].ui32Flags = Flags(VSC_SRCMOD_NEG | VSC_SRCMOD_ABS);
            // Sets either operand 4 or operand 5, never both.
            if (P(50))
                o[4 + U(2)] = Op(3, 0);
        } else {
            for (uint32_t i = 1; i <= 3; i++)
                FloatFlags(o[i]);
        }
    }

    /* f16sop: source codes and routing chosen among those the decoder accepts. */
    void F16Sop(VSC_INSTRUCTION_GROUP &g, VSC_INSTRUCTION &s)
    {
        VSC_OPERAND *o = s.asOperands;
        // The choice made here governs the rest of the method: it sets the F16 flag on the source
        // and decides which element forms Source may return for it.
        const bool abHalf[3] = {P(60), P(60), P(40)}; /* S0, S2, S3 */
        const uint32_t aui32HalfSrc[3] = {0, 2, 3};
        // All six flag words start from zero because the loops below only OR bits in; what Sources
        // left there would otherwise mix with them.
        for (uint32_t i = 0; i < 6; i++)
            g.asSources[i].sOperand.ui32Flags = 0;
        for (uint32_t i = 0; i < 3; i++)
            if (abHalf[i])
                g.asSources[aui32HalfSrc[i]].sOperand.ui32Flags |= VSC_BANKMOD_F16;
        for (uint32_t i = 0; i < 6; i++) {
            // A source marked F16 gets neither ABS nor CLAMP; the other sources get a random
            // subset of the two.
            const bool bHalf = (i == 0 && abHalf[0]) || (i == 2 && abHalf[1]) || (i == 3 && abHalf[2]);
            if (!bHalf)
                g.asSources[i].sOperand.ui32Flags |= Flags(VSC_BANKMOD_ABS | VSC_BANKMOD_CLAMP);
        }
        // Turns a random source code into an operand. Codes 0 to 8 are open to all operands, 9 to
        // 15 only to extended ones, and 10 to 13 are always redrawn. An E1 form needs its source
        // to be half: if abHalf[0] is false, codes 1, 14 and 15 are redrawn and code 0 carries no
        // element flag. The loop ends because codes 2, 7 and 8 are valid whatever abHalf holds.
        auto Source = [&](bool bExtended) -> VSC_OPERAND {
            for (;;) {
                const uint32_t ui32Code = U(bExtended ? 16 : 9);
                switch (ui32Code) {
                case 0: return Op(0, 0, abHalf[0] ? VSC_SRCMOD_E0 : 0);
                case 1: if (!abHalf[0]) continue; return Op(0, 0, VSC_SRCMOD_E1);
                case 2: return Op(0, 1);
                case 3: return Op(0, 2, abHalf[1] ? VSC_SRCMOD_E0 : 0);
                case 4: if (!abHalf[1]) continue; return Op(0, 2, VSC_SRCMOD_E1);
                case 5: return Op(0, 3, abHalf[2] ? VSC_SRCMOD_E0 : 0);
                case 6: if (!abHalf[2]) continue; return Op(0, 3, VSC_SRCMOD_E1);
                case 7: return Op(0, 4);
                case 8: return Op(0, 5);
                case 9: return Op(15, 0);
                case 14: if (!abHalf[0]) continue; return Op(12, 0, VSC_SRCMOD_E0);
                case 15: if (!abHalf[0]) continue; return Op(12, 0, VSC_SRCMOD_E1);
                default: continue;
                }
            }
        };
        const bool bW0Half = P(50);
        g.asDests[0].sOperand.ui32Flags = bW0Half ? VSC_BANKMOD_F16 : 0;
        // With a half destination the routing shift is 0 to 3, otherwise only 2 or 3. The shift
        // moves JOUTA or KOUTC to a higher flag bit, so the four routing flags of each group must
        // be adjacent. The E1 flag is likewise possible only with a half destination.
        const uint32_t ui32Jout = bW0Half ? U(4) : 2 + U(2), ui32Kout = bW0Half ? U(4) : 2 + U(2);
        const uint32_t ui32Half = bW0Half && P(50) ? VSC_SRCMOD_E1 : 0;
        o[0] = Op(1, 0, (VSC_SRCMOD_JOUTA << ui32Jout) | ui32Half);
        o[1] = Op(1, 1, VSC_SRCMOD_KOUTC << ui32Kout);
        const uint32_t aui32Main[4] = {3, 6, 8, 11};
        for (uint32_t i : aui32Main) {
            o[i] = Source(false);
            o[i].ui32Flags |= Flags(VSC_SRCMOD_NEG);
        }
        // Operand 4 must stay first, because the loop compares the later operands with it.
        const uint32_t aui32Ext[4] = {4, 7, 9, 12};
        for (uint32_t i : aui32Ext) {
            // A bank 12 draw for operand 7, 9 or 12 is kept only if it equals operand 4. If
            // operand 4 holds bank 12 with E0, a later E1 draw is thrown away and repeated.
            do
                o[i] = Source(true);
            while (o[i].ui32Bank == 12 && i != 4 && !VSCOperandsEqual(&o[i], &o[4]));
            // Bank 12 operands never get ONEMINUS. This also leaves operand 4 unmodified when it
            // is bank 12, so the comparison above sees the operand as Source returned it.
            if (o[i].ui32Bank != 12)
                o[i].ui32Flags |= Flags(VSC_SRCMOD_ONEMINUS);
        }
        o[5] = Op(11, U(5));
        o[10] = Op(11, U(5));
    }

    void Main(VSC_INSTRUCTION_GROUP &g, int32_t i32Target)
    {
        /* Layouts as slot sets: bit n = slot n, bit 4 = phase 2 part. */
        const uint32_t aui32Layouts[8] = {0x01, 0x10, 0x20, 0x03, 0x11, 0x13, 0x31, 0x33};
        uint32_t ui32Layout;
        // Slots 2 to 4 share layout bit 4, while the others use their own bit. Target 3 needs
        // 0x10; target 1 needs 0x02, which leaves 0x03, 0x13 and 0x33. A target above 5 matches no
        // layout and the loop would not end.
        const uint32_t ui32Need = i32Target < 0 ? 0 : (i32Target >= 2 && i32Target <= 4) ? 0x10 : (1u << i32Target);
        do
            ui32Layout = Pick(aui32Layouts);
        while ((ui32Layout & ui32Need) != ui32Need);
        if (ui32Layout & 0x20)
            Backend(g);
        if (ui32Layout & 0x10) {
            uint32_t ui32Parts = 0;
            // Here the bits do stand for slots, so 0x10 means slot 4 alone, unlike in the layout.
            // At least one part is required, and the target if it is one of them: target 3 accepts
            // 0x08, 0x0C, 0x18 and 0x1C.
            while (!ui32Parts || (i32Target >= 2 && i32Target <= 4 && !(ui32Parts & (1u << i32Target))))
                ui32Parts = U(8) << 2;
            if (ui32Parts & 0x10)
                Move(g);
            if (ui32Parts & 0x08)
                Test(g);
            if (ui32Parts & 0x04)
                Pack(g);
        }
        if (ui32Layout & 0x02)
            Arithmetic(g, 1);
        if (ui32Layout & 0x01)
            Arithmetic(g, 0);
        for (uint32_t i = 1; i <= 5; i++)
            if (P(60))
                g.asSelectors[i] = {U(8), 4};
    }

    /* ---- BITWISE ---- */

    void Bitwise(VSC_INSTRUCTION_GROUP &g, int32_t i32Target)
    {
        // The target slot is filled without a draw and each other slot with an even chance. With
        // -1 all six are left to chance.
        auto Want = [&](int32_t i32Slot) { return i32Target == i32Slot || P(50); };
        if (Want(0)) {
            VSC_INSTRUCTION &s = SetSlot(g, 0, P(50) ? VSC_OPCODE_MSK : VSC_OPCODE_BYP);
            // Half of these constants fit in 16 bits and the rest use the full 32, so that both
            // short and long values occur.
            if (s.eOpcode == VSC_OPCODE_BYP && P(60))
                s.asOperands[3] = Op(15, P(50) ? U(0x10000) : (uint32_t)m_rng());
        }
        if (Want(1)) {
            const uint32_t aui32Ops[4] = {VSC_OPCODE_BYP, VSC_OPCODE_SHFL, VSC_OPCODE_REV, VSC_OPCODE_LSL};
            SetSlot(g, 1, Pick(aui32Ops));
        }
        // SetSlot returns a reference to the instruction in the group, so the operand can be set
        // directly on its result.
        if (Want(2))
            SetSlot(g, 2, P(50) ? VSC_OPCODE_FTB : VSC_OPCODE_CBS).asOperands[1] = Op(P(50) ? 4 : 0, 2);
        if (Want(3)) {
            const uint32_t aui32Ops[7] = {VSC_OPCODE_OR, VSC_OPCODE_AND, VSC_OPCODE_XOR, VSC_OPCODE_NOR,
                                          VSC_OPCODE_NAND, VSC_OPCODE_XNOR, VSC_OPCODE_BYP};
            VSC_INSTRUCTION &s = SetSlot(g, 3, Pick(aui32Ops));
            if (P(50))
                s.asOperands[1] = Op(4, 1);
            if (P(50))
                s.asOperands[3] = Op(4, 1, P(50) ? VSC_SRCMOD_INVERT : 0);
        }
        if (Want(4)) {
            const uint32_t aui32Ops[8] = {VSC_OPCODE_LSL, VSC_OPCODE_SHR, VSC_OPCODE_ROL, VSC_OPCODE_CPS,
                                          VSC_OPCODE_ASR_TWB, VSC_OPCODE_ASR_PWB, VSC_OPCODE_ASR_MTB, VSC_OPCODE_ASR_FTB};
            SetSlot(g, 4, Pick(aui32Ops));
        }
        if (Want(5))
            SetSlot(g, 5, P(50) ? VSC_OPCODE_TZ : VSC_OPCODE_TNZ).asOperands[1] = Op(4, P(50) ? 3 : 5);
    }

    /* ---- CONTROL ---- */

    void Control(VSC_INSTRUCTION_GROUP &g)
    {
        const uint32_t ui32Op = VSC_OPCODE_WDF + U(VSC_OPCODE_CNDLPC - VSC_OPCODE_WDF + 1);
        // The bitwise opcodes lie inside the enum range drawn from and do not belong in a control
        // group. The call starts over before anything has been written to g, so no trace of the
        // rejected draw remains.
        if (ui32Op >= VSC_OPCODE_MSK && ui32Op <= VSC_OPCODE_TNZ)
            return Control(g);
        VSC_INSTRUCTION &s = SetSlot(g, 0, ui32Op);
        VSC_OPERAND *o = s.asOperands;
        // The cases only note which registers the opcode uses; they are filled once after the
        // switch.
        bool bSources = false, bDests = false;
        switch (ui32Op) {
        case VSC_OPCODE_WDF: o[0] = Op(5, U(3)); break;
        case VSC_OPCODE_NOP:
            s.aui32Mods[0] = Flags(VSC_MOD1_END);
            for (uint32_t i = 0; i < 3; i++)
                o[i] = Op(15, U(3));
            break;
        case VSC_OPCODE_UNIQ: o[1] = Op(0, 1 + U(2)); bSources = true; break;
        case VSC_OPCODE_FETCH: o[2] = Op(0, 1 + U(2)); bSources = true; break;
        case VSC_OPCODE_LOCK:
        case VSC_OPCODE_RELEASE_SLEEP:
        case VSC_OPCODE_RELEASE_WAKEUP:
        case VSC_OPCODE_RELEASE: o[0] = Op(15, U(16)); break;
        case VSC_OPCODE_BA:
        case VSC_OPCODE_BAL:
        case VSC_OPCODE_BR:
        case VSC_OPCODE_BRL:
            s.aui32Mods[0] = Flags(VSC_MOD1_ALLINST | VSC_MOD1_ANYINST);
            // The generator is called directly to get all 32 bits, so offsets with the top bit set
            // occur as well.
            o[0] = Op(P(90) ? 15 : 0, (uint32_t)m_rng());
            break;
        case VSC_OPCODE_SAVL: bDests = true; break;
        default:
            if (ui32Op >= VSC_OPCODE_CNDST) {
                // Replaces the value from 0 to 3 that Make drew, since these opcodes are generated
                // with header selector 2 only. Opcodes below CNDST without a case of their own
                // skip this block and get no registers.
                g.ui32HeaderSelector = 2;
                bSources = bDests = true;
                o[0] = Op(15, U(4));
                o[2] = Op(15, U(4));
                o[3] = Op(15, U(4));
                o[4] = Op(15, U(4));
                // These four opcodes take a bank 1 operand in place of the bank 15 value set
                // above.
                if (ui32Op == VSC_OPCODE_CNDEND || ui32Op == VSC_OPCODE_CNDLPC || ui32Op == VSC_OPCODE_CNDSETL_A ||
                    ui32Op == VSC_OPCODE_CNDSETL_B)
                    o[0] = Op(1, 0);
                if (ui32Op == VSC_OPCODE_CNDEND)
                    o[2] = Op(15, U(4));
            }
            break;
        }
        if (bSources)
            Sources(g, true);
        if (bDests)
            Dests(g);
    }

    /* A legal group of the kind; i32Target (a slot or -1) is sure to hold an instruction. */
    VSC_INSTRUCTION_GROUP Make(uint32_t ui32Kind, int32_t i32Target)
    {
        VSC_INSTRUCTION_GROUP g = NewGroup(ui32Kind);
        g.ui32HeaderSelector = U(4);
        // From 1 to 4, never 0. It has to be set before the slots are filled, as Arithmetic reads
        // it.
        g.ui32Count = 1 + U(4);
        g.ui32Flags = Flags(0xF);
        // Control groups return early because Control fills registers itself, and only for opcodes
        // that use them. It takes no target, as its single instruction is in slot 0 in any case.
        if (ui32Kind == VSC_GROUP_KIND_CONTROL) {
            Control(g);
            return g;
        }
        Sources(g, true);
        Dests(g);
        if (ui32Kind == VSC_GROUP_KIND_BITWISE)
            Bitwise(g, i32Target);
        else
            Main(g, i32Target);
        return g;
    }

private:
    // Adding, removing or reordering a draw in any method changes the groups that follow for every
    // seed.
    std::mt19937 m_rng;
};

} // namespace isatest

#endif
