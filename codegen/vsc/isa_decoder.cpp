// Shader-core instruction-group decoder: reads one machine-code group into a
// VSC_INSTRUCTION_GROUP, filling the canonical operands that the encoding implies, so that the
// encoder reproduces the same bytes. Calls only the C library.
//
// Every rejection is a longjmp back to the entry point; no byte at or beyond the available
// length is ever read. Code below the entry point is plain C-style: nothing in these frames has
// a destructor.
#include "isa_codec_internal.h"

#include <csetjmp>
#include <cstring>

namespace {

// Turns the bytes of one group into slots, sources, selectors and destinations. DecodeGroup reads
// the header, settles kind, slot mask and repeat count, then hands over to the control, bitwise or
// main routine, which reads its instruction bytes first, then source sets and destinations. All of
// them share the cursor in DECODER, which advances through Get, so the order of calls is the byte
// layout and cannot be changed. Fields are largely ORed in and slots are tested for being empty,
// so the group must arrive initialised. A rejected group can be left partly filled.
struct DECODER {
    const uint8_t *pui8In;
    uint32_t ui32Avail;
    // Index of the next unread byte. Get alone advances it, and its final value gives the length
    // of the group.
    uint32_t ui32Pos;
    // Holds the jump buffer that Reject leaves through; the entry point arms it before any
    // decoding starts.
    VSC_CONTEXT *psCtx;
    VSC_INSTRUCTION_GROUP *psGroup;
};

// Jumps with the value 1, so setjmp in the entry point returns nonzero and the result stays -1. It
// may be called only while that frame is active.
[[noreturn]] void Reject(DECODER *psDec) { longjmp(psDec->psCtx->sJmpBuf, 1); }

uint32_t Get(DECODER *psDec)
{
    // The bound is tested before the read, so with 4 available bytes the fifth call rejects
    // without touching memory at index 4.
    if (psDec->ui32Pos >= psDec->ui32Avail)
        Reject(psDec);
    return psDec->pui8In[psDec->ui32Pos++];
}

// Bank and number are overwritten, but flags are ORed into what is already there. DecodeF16Sop
// depends on this: it marks sources and the first destination before their registers are decoded,
// and those marks must survive the later call.
inline void SetOp(VSC_OPERAND *psOp, uint32_t ui32Bank, uint32_t ui32Number, uint32_t ui32Flags = 0)
{
    psOp->ui32Bank = ui32Bank;
    psOp->ui32Number = ui32Number;
    psOp->ui32Flags |= ui32Flags;
}

// Both arguments are evaluated whatever b is, so a Get must not be placed in ui32Bits: it would
// consume a byte even when the condition is false.
inline uint32_t If(bool b, uint32_t ui32Bits) { return b ? ui32Bits : 0; }

inline VSC_INSTRUCTION *Slot(DECODER *psDec, uint32_t ui32Slot) { return &psDec->psGroup->asSlots[ui32Slot]; }

/* ---- Registers, source sets, destinations ---- */

void DecodeRegister(DECODER *psDec, uint32_t N, uint32_t C, VSC_BANK_OPERAND *psBankOp)
{
    VSC_OPERAND *psOp = &psBankOp->sOperand;
    // Indexed by C itself; entry 0 is filler, since C of 0 takes the branch below. C of 4 gives
    // bank 4 and C of 5 gives bank 3, so the order is not monotonic.
    static const uint8_t aui8DirectBank[6] = {0, 0, 1, 2, 4, 3}; /* by code 1-5 */
    if (C >= 1 && C <= 5) {
        SetOp(psOp, aui8DirectBank[C], N);
        psOp->i32IndexReg = -1;
        return;
    }
    // With C of 0 the number alone picks the bank. The ranges 32-35 and 104-111 are tested before
    // the table row, so they win over it: N of 33 becomes bank 6 number 1, and N of 106 becomes
    // bank 7 number 2. The row may be null, hence the checks. Numbers 36-39 are a fallback, used
    // when the row gave no usable special or constant register.
    if (C == 0) {
        const VSC_SPECIAL_REGISTER *psRow = VSCGetSpecialRegister(N);
        if (N >= 32 && N <= 35)
            SetOp(psOp, 6, N - 32);
        else if (N >= 104 && N <= 111)
            SetOp(psOp, 7, N - 104);
        else if (psRow && psRow->ui32Bank == VSC_BANK_SPECIAL && !(psRow->ui32Flags & VSC_SPECIAL_FLAG_NOT_SOURCE))
            SetOp(psOp, VSC_BANK_SPECIAL, N);
        else if (psRow && psRow->ui32Bank == VSC_BANK_CONST && !(psRow->ui32Flags & VSC_SPECIAL_FLAG_NOT_SOURCE))
            SetOp(psOp, VSC_BANK_CONST, N);
        else if (N >= 36 && N <= 39)
            SetOp(psOp, VSC_BANK_SAT_SOURCE, N - 36);
        else
            Reject(psDec);
        psOp->i32IndexReg = -1;
        return;
    }
    /* C 6 and 7: indexed through index register 0 or 1. */
    const uint32_t ui32IndexReg = C - 6;
    // Indexed by the top three bits of N. The 0xFF entry is unreachable because selector 5 is
    // handled before the lookup.
    static const uint8_t aui8IndexedBank[8] = {0, 1, 2, 4, 10, 0xFF, 3, 6};
    const uint32_t ui32Sel = N >> 5;
    // Selector 5 names the index register itself as the operand, so i32IndexReg is -1 just as for
    // a direct register.
    if (ui32Sel == 5) {
        SetOp(psOp, VSC_BANK_INDEX, ui32IndexReg);
        psOp->i32IndexReg = -1;
        return;
    }
    uint32_t ui32Range, ui32Number;
    // The highest set bit among the low five gives the range, and the bits below it give the
    // number. N of 0x2D has selector 1 and low bits 01101, so the range is 8, the number 5 and the
    // bank 1. With none of the five bits set there is no range, and the group is rejected.
    if (N & 0x10) {
        ui32Range = 16;
        ui32Number = N & 0xF;
    } else if (N & 0x8) {
        ui32Range = 8;
        ui32Number = N & 7;
    } else if (N & 0x4) {
        ui32Range = 4;
        ui32Number = N & 3;
    } else if (N & 0x2) {
        ui32Range = 2;
        ui32Number = N & 1;
    } else if (N & 0x1) {
        ui32Range = 1;
        ui32Number = 0;
    } else {
        Reject(psDec);
    }
    SetOp(psOp, aui8IndexedBank[ui32Sel], ui32Number);
    psOp->i32IndexReg = (int32_t)ui32IndexReg;
    // Written for indexed operands alone; the direct and special paths above leave the field as
    // the caller set it.
    psBankOp->ui32IndexRange = ui32Range;
}

/* Source set 0 (with selector 0) or source set 1. Returns bytes consumed. */
uint32_t DecodeSourceSet(DECODER *psDec, uint32_t ui32First)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    VSC_BANK_OPERAND *psSrc = &psGroup->asSources[ui32First];
    // The same layouts serve both sets, but only set 0 stores selector 0; for set 1 the selector
    // bits are read past and dropped.
    const bool bSet0 = ui32First == 0;
    const uint32_t ui32Start = psDec->ui32Pos;
    uint32_t ui32SelValue = 0;

    const uint32_t a = Get(psDec);
    // Bit 7 clear means a complete one-byte form: one source, N up to 63 and C of 0 or 1.
    if (!(a & 0x80)) {
        DecodeRegister(psDec, a & 0x3F, (a >> 6) & 1, &psSrc[0]);
    } else {
        const uint32_t c = Get(psDec);
        // The second byte picks the form: below 0x40 is one source with wide fields, 0x80 and
        // above is two sources, and 0x40-0x7F is three sources.
        if (c < 0x40) {
            static const uint8_t aui8Sel[4] = {0, 3, 4, 5};
            // For a of 0xC5 and c of 0x15, N is 5 + 64 = 69 and C is 1 + 2 = 3, which is bank 2;
            // bits 4-5 of c give code 1, so the selector value is 3.
            DecodeRegister(psDec, (a & 0x3F) | ((c & 3) << 6), ((a >> 6) & 1) | (((c >> 2) & 3) << 1), &psSrc[0]);
            ui32SelValue = aui8Sel[(c >> 4) & 3];
        } else if (c & 0x80) {
            // Each optional byte is announced by a bit of the byte before it. A missing one counts
            // as zero, so the formulas below hold for the two-, three- and four-byte lengths
            // alike. The bytes 0xC3 0xA5 need no more: source 0 is N 3 and source 1 is N 5, both
            // with C of 1.
            const uint32_t b2 = (c & 0x40) ? Get(psDec) : 0;
            const uint32_t b3 = (b2 & 0x80) ? Get(psDec) : 0;
            const uint32_t N0 = (a & 0x3F) | (((b2 >> 2) & 1) << 6) | (((b3 >> 1) & 1) << 7);
            const uint32_t C0 = ((a >> 6) & 1) | (((b2 >> 4) & 1) << 1) | (((b3 >> 3) & 1) << 2);
            const uint32_t N1 = (c & 0x1F) | ((b2 & 3) << 5) | ((b3 & 1) << 7);
            // C1 has two bits in this layout, so the second source cannot reach C values 4-7 and
            // is therefore never indexed.
            const uint32_t C1 = ((c >> 5) & 1) | (((b2 >> 3) & 1) << 1);
            DecodeRegister(psDec, N0, C0, &psSrc[0]);
            DecodeRegister(psDec, N1, C1, &psSrc[1]);
            if (bSet0) {
                static const uint8_t aui8Sel[5] = {0, 3, 4, 5, 1};
                // The code has three bits but the table has five entries, so codes 5-7 must be
                // rejected before the lookup.
                const uint32_t ui32Code = ((b2 >> 5) & 3) | (((b3 >> 4) & 1) << 2);
                if (ui32Code > 4)
                    Reject(psDec);
                ui32SelValue = aui8Sel[ui32Code];
            }
        } else {
            const uint32_t b2 = Get(psDec);
            // This byte is present in every three-source form and comes before the optional b4
            // that bit 7 of b2 announces, so it has to be read first.
            const uint32_t b3 = Get(psDec);
            const uint32_t b4 = (b2 & 0x80) ? Get(psDec) : 0;
            const uint32_t N0 = (a & 0x3F) | (((b2 >> 2) & 1) << 6) | (((b4 >> 1) & 1) << 7);
            const uint32_t C0 = ((a >> 6) & 1) | (((b2 >> 4) & 1) << 1) | (((b4 >> 3) & 1) << 2);
            const uint32_t N1 = (c & 0x1F) | ((b2 & 3) << 5) | ((b4 & 1) << 7);
            const uint32_t C1 = ((c >> 5) & 1) | (((b2 >> 3) & 1) << 1);
            const uint32_t N2 = (b3 & 0x3F) | (((b4 >> 5) & 3) << 6);
            // Bit 7 of b4 widens C for the third source of set 0 and is ignored in set 1. The
            // third source of set 1 is thus limited to C values 0-3.
            const uint32_t C2 = ((b3 >> 6) & 3) | (bSet0 ? (((b4 >> 7) & 1) << 2) : 0);
            DecodeRegister(psDec, N0, C0, &psSrc[0]);
            DecodeRegister(psDec, N1, C1, &psSrc[1]);
            DecodeRegister(psDec, N2, C2, &psSrc[2]);
            if (bSet0) {
                static const uint8_t aui8Sel[6] = {0, 3, 4, 5, 1, 2};
                const uint32_t ui32Code = ((b2 >> 5) & 3) | (((b4 >> 4) & 1) << 2);
                if (ui32Code > 5)
                    Reject(psDec);
                ui32SelValue = aui8Sel[ui32Code];
            }
        }
    }
    // Runs for every form of set 0, including the one-byte form, where the selector value is 0.
    if (bSet0) {
        psGroup->asSelectors[0].ui32Kind = 0;
        psGroup->asSelectors[0].ui32Value = ui32SelValue;
    }
    return psDec->ui32Pos - ui32Start;
}

// Follows the one-source layouts of DecodeSourceSet: one byte for N below 64 and C below 2, or a
// second byte with two more bits for each. Used when exactly one destination is present.
void DecodeSingleRegister(DECODER *psDec, VSC_BANK_OPERAND *psOut)
{
    const uint32_t a = Get(psDec);
    uint32_t N = a & 0x3F;
    uint32_t C = (a >> 6) & 1;
    if (a & 0x80) {
        const uint32_t c = Get(psDec);
        N |= (c & 3) << 6;
        C |= ((c >> 2) & 3) << 1;
    }
    DecodeRegister(psDec, N, C, psOut);
}

uint32_t DecodeDestinations(DECODER *psDec)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    const uint32_t ui32Start = psDec->ui32Pos;
    // These bits were put there by DecodeGroup from the header: bit 0 for the first destination,
    // bit 1 for the second. With neither set, no byte is read.
    const uint32_t ui32Presence = psGroup->ui8DestPresence & 3;
    if (ui32Presence == 3) {
        const uint32_t b0 = Get(psDec);
        const uint32_t b1 = Get(psDec);
        const uint32_t b2 = (b1 & 0x80) ? Get(psDec) : 0;
        // With both destinations present the first packs seven bits of N and one of C into b0,
        // because the flag for the third byte sits in b1. Bytes 0x85 0x46 give N 5 with C 1, and N
        // 6 with C 1.
        DecodeRegister(psDec, (b0 & 0x7F) | ((b2 & 1) << 7), (b0 >> 7) | (((b2 >> 1) & 3) << 1), &psGroup->asDests[0]);
        DecodeRegister(psDec, (b1 & 0x3F) | (((b2 >> 3) & 3) << 6), ((b1 >> 6) & 1) | (((b2 >> 5) & 3) << 1),
                       &psGroup->asDests[1]);
    } else if (ui32Presence == 1) {
        DecodeSingleRegister(psDec, &psGroup->asDests[0]);
    } else if (ui32Presence == 2) {
        DecodeSingleRegister(psDec, &psGroup->asDests[1]);
    }
    return psDec->ui32Pos - ui32Start;
}

/* ---- CONTROL ---- */

void DecodeCnd(DECODER *psDec, VSC_INSTRUCTION *psSlot)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    VSC_OPERAND *o = psSlot->asOperands;
    // Selector 2 means bit 0 of the second header byte is clear and bit 0 of the third is set.
    if (psGroup->ui32HeaderSelector != 2)
        Reject(psDec);
    const uint32_t b = Get(psDec);
    const uint32_t ui32Code = b & 7, v = (b >> 3) & 3, j = (b >> 5) & 3;
    // Nothing more is read here. These flags make DecodeControl read both source sets and the
    // destinations after this byte.
    psGroup->ui32Flags |= VSC_GROUP_FLAG_CTRL_SOURCES | VSC_GROUP_FLAG_CTRL_DESTS;
    switch (ui32Code) {
    case 0:
    case 1:
        psSlot->eOpcode = ui32Code == 0 ? VSC_OPCODE_CNDST : VSC_OPCODE_CNDEF;
        SetOp(&o[0], 15, v); SetOp(&o[1], 1, 0); SetOp(&o[2], 0, 0); SetOp(&o[3], 15, j);
        break;
    case 3:
        psSlot->eOpcode = VSC_OPCODE_CNDLT;
        SetOp(&o[0], 15, v); SetOp(&o[1], 1, 0); SetOp(&o[2], 3, 0); SetOp(&o[3], 0, 0); SetOp(&o[4], 15, j);
        break;
    case 2:
        psSlot->eOpcode = VSC_OPCODE_CNDSM;
        SetOp(&o[0], 15, v); SetOp(&o[1], 1, 0); SetOp(&o[2], 0, 0); SetOp(&o[3], 0, 2);
        break;
    case 4:
        // The operand list of this opcode has no place for v, so a nonzero value would be lost
        // from the record.
        if (v != 0)
            Reject(psDec);
        psSlot->eOpcode = VSC_OPCODE_CNDEND;
        SetOp(&o[0], 1, 0); SetOp(&o[1], 0, 0); SetOp(&o[2], 15, j);
        break;
    case 6:
        if (v != 0 || j != 0)
            Reject(psDec);
        psSlot->eOpcode = VSC_OPCODE_CNDLPC;
        SetOp(&o[0], 1, 0); SetOp(&o[1], 0, 0);
        break;
    default: /* 5 and 7 */
        psSlot->eOpcode = ui32Code == 7 ? VSC_OPCODE_CNDSETL_A : VSC_OPCODE_CNDSETL_B;
        SetOp(&o[0], 1, 0); SetOp(&o[1], 0, 0); SetOp(&o[2], 0, 2);
        break;
    }
}

void DecodeControl(DECODER *psDec, uint32_t h)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    VSC_INSTRUCTION *psSlot = Slot(psDec, 0);
    VSC_OPERAND *o = psSlot->asOperands;
    // DecodeGroup does not treat bit 7 as the end flag in a control group. Its meaning depends on
    // the opcode: the index register of WDF, the end modifier of NOP, or an extra operand of UNIQ
    // and FETCH.
    const bool bH7 = (h & 0x80) != 0;
    switch ((h >> 1) & 0xF) {
    case 0: {
        // One flag byte and a four-byte offset, low byte first. The offset bytes are consumed for
        // BPRET too, although it has no operand; skipping them would throw off the length.
        const uint32_t f = Get(psDec);
        uint32_t ui32Offset = 0;
        for (uint32_t i = 0; i < 4; i++)
            ui32Offset |= Get(psDec) << (8 * i);
        psSlot->aui32Mods[0] |= If(f & 4, VSC_MOD1_ALLINST) | If(f & 8, VSC_MOD1_ANYINST);
        if (f & 1) {
            psSlot->eOpcode = VSC_OPCODE_BPRET;
        } else {
            if (f & 2)
                psSlot->eOpcode = (f & 0x10) ? VSC_OPCODE_BAL : VSC_OPCODE_BA;
            else
                psSlot->eOpcode = (f & 0x10) ? VSC_OPCODE_BRL : VSC_OPCODE_BR;
            // Bit 0 is cleared, which keeps the offset even, in step with group lengths being
            // even. Offset bytes 0x11 0x01 0x00 0x00 become 0x110.
            SetOp(&o[0], VSC_BANK_IMMEDIATE, ui32Offset & ~1u);
        }
        break;
    }
    case 1:
        psSlot->eOpcode = VSC_OPCODE_LAPC;
        break;
    case 2:
        psSlot->eOpcode = VSC_OPCODE_SAVL;
        SetOp(&o[0], 1, 0);
        // This opcode has a destination but no source sets, so only the destination bytes follow.
        psGroup->ui32Flags |= VSC_GROUP_FLAG_CTRL_DESTS;
        break;
    case 3:
        DecodeCnd(psDec, psSlot);
        break;
    case 4:
        psSlot->eOpcode = VSC_OPCODE_WOP;
        break;
    case 5:
        psSlot->eOpcode = VSC_OPCODE_WDF;
        SetOp(&o[0], VSC_BANK_INDEX, bH7 ? 1 : 0);
        break;
    case 6: {
        const uint32_t b = Get(psDec);
        // The top two bits choose the opcode and the low four are the immediate: 0x83 is
        // RELEASE_WAKEUP with 3.
        psSlot->eOpcode = b < 0x40 ? VSC_OPCODE_RELEASE : b < 0x80 ? VSC_OPCODE_RELEASE_SLEEP
                        : b < 0xC0 ? VSC_OPCODE_RELEASE_WAKEUP : VSC_OPCODE_LOCK;
        SetOp(&o[0], VSC_BANK_IMMEDIATE, b & 0xF);
        break;
    }
    case 7: {
        psSlot->eOpcode = VSC_OPCODE_NOP;
        psSlot->aui32Mods[0] |= If(bH7, VSC_MOD1_END);
        const uint32_t b = Get(psDec);
        for (uint32_t i = 0; i < 3; i++)
            SetOp(&o[i], VSC_BANK_IMMEDIATE, (b >> i) & 1);
        break;
    }
    case 9:
        psSlot->eOpcode = VSC_OPCODE_UNIQ;
        SetOp(&o[0], 0, 0);
        if (bH7)
            SetOp(&o[1], 0, 2);
        psGroup->ui32Flags |= VSC_GROUP_FLAG_CTRL_SOURCES;
        break;
    case 10:
        psSlot->eOpcode = VSC_OPCODE_FETCH;
        SetOp(&o[0], 0, 3);
        SetOp(&o[1], 0, 0);
        if (bH7)
            SetOp(&o[2], 0, 2);
        psGroup->ui32Flags |= VSC_GROUP_FLAG_CTRL_SOURCES;
        break;
    default:
        Reject(psDec);
    }
    // The flags set by the opcode cases decide which operand bytes follow. Sources come before
    // destinations, and set 1 fills asSources from index 3.
    if (psGroup->ui32Flags & VSC_GROUP_FLAG_CTRL_SOURCES) {
        DecodeSourceSet(psDec, 0);
        DecodeSourceSet(psDec, 3);
    }
    if (psGroup->ui32Flags & (VSC_GROUP_FLAG_CTRL_DESTS | VSC_GROUP_FLAG_CTRL_DESTS_ALT))
        DecodeDestinations(psDec);
}

/* ---- BITWISE ---- */

void DecodeBitwise(DECODER *psDec)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    const uint32_t ui32Mask = psGroup->ui8SlotMask;
    // DecodeGroup sets mask bits 4 and 5 together, so one byte describes both slots; its bit 5
    // then tells whether the test in slot 5 really exists. All eight shift codes have an opcode,
    // so no check is needed here.
    if (ui32Mask & 0x30) {
        const uint32_t t = Get(psDec);
        VSC_INSTRUCTION *psShift = Slot(psDec, 4);
        VSC_OPERAND *o = psShift->asOperands;
        psShift->eOpcode = VSC_SHIFT_OPCODES[t & 7];
        // Bank 4 links the slots: slot 0 writes numbers 0 and 1, slot 1 writes 2, slot 2 writes 3,
        // slot 3 writes 4 and this slot writes 5. The shift therefore reads the logic result as
        // number 4.
        SetOp(&o[0], 4, 5);
        // CPS alone takes an extra operand from bank 3 in position 1, which moves the other two
        // along by one.
        if (psShift->eOpcode == VSC_OPCODE_CPS) {
            SetOp(&o[1], 3, 0); SetOp(&o[2], 4, 4); SetOp(&o[3], 0, 4);
        } else {
            SetOp(&o[1], 4, 4); SetOp(&o[2], 0, 4);
        }
        if (t & 0x20) {
            VSC_INSTRUCTION *psTest = Slot(psDec, 5);
            psTest->eOpcode = (t & 8) ? VSC_OPCODE_TNZ : VSC_OPCODE_TZ;
            SetOp(&psTest->asOperands[0], 3, 0);
            // Bit 4 makes the test look at the result of slot 2 (number 3) instead of the shift
            // result (number 5).
            SetOp(&psTest->asOperands[1], 4, (t & 0x10) ? 3 : 5);
        }
    }
    if (ui32Mask & 0x08) {
        const uint32_t t = Get(psDec);
        VSC_INSTRUCTION *psLogic = Slot(psDec, 3);
        VSC_OPERAND *o = psLogic->asOperands;
        psLogic->eOpcode = VSC_LOGIC_OPCODES[t & 7];
        // Code 3 is the one empty entry of the logic table.
        if (psLogic->eOpcode == VSC_OPCODE_EMPTY)
            Reject(psDec);
        if (psLogic->eOpcode == VSC_OPCODE_BYP) {
            SetOp(&o[0], 4, 4); SetOp(&o[1], 4, 1);
        } else {
            SetOp(&o[0], 4, 4);
            // When the bit is clear, operand 1 keeps whatever the caller's initialisation put
            // there; the later operands do not move down.
            if (t & 8)
                SetOp(&o[1], 4, 1);
            SetOp(&o[2], 4, 2);
            if (t & 0x20)
                SetOp(&o[3], 4, 1, VSC_SRCMOD_INVERT);
            SetOp(&o[4], 0, 3);
        }
    }
    {
        const uint32_t t = Get(psDec);
        VSC_INSTRUCTION *ps0 = Slot(psDec, 0);
        VSC_OPERAND *o = ps0->asOperands;
        SetOp(&o[0], 4, 0); SetOp(&o[1], 4, 1); SetOp(&o[2], 0, 0);
        // Bit 0 has two meanings. Without bit 4 it selects MSK; with bit 4 it gives the width of
        // the immediate, so both bits must be tested together.
        if ((t & 1) && !(t & 0x10)) {
            ps0->eOpcode = VSC_OPCODE_MSK;
            SetOp(&o[3], 0, 1);
        } else {
            ps0->eOpcode = VSC_OPCODE_BYP;
            if (t & 0x10) {
                // The immediate comes low byte first, two bytes or four. With t of 0x10, bytes
                // 0x34 0x12 give 0x1234; with t of 0x11, two more bytes fill bits 16-31.
                uint32_t ui32Imm = Get(psDec);
                ui32Imm |= Get(psDec) << 8;
                if (t & 1) {
                    ui32Imm |= Get(psDec) << 16;
                    ui32Imm |= Get(psDec) << 24;
                }
                SetOp(&o[3], VSC_BANK_IMMEDIATE, ui32Imm);
            } else {
                SetOp(&o[3], 0, 1);
            }
        }
        static const uint32_t aui32Slot1[4] = {VSC_OPCODE_BYP, VSC_OPCODE_SHFL, VSC_OPCODE_REV, VSC_OPCODE_LSL};
        VSC_INSTRUCTION *ps1 = Slot(psDec, 1);
        ps1->eOpcode = aui32Slot1[(t >> 2) & 3];
        SetOp(&ps1->asOperands[0], 4, 2);
        SetOp(&ps1->asOperands[1], 0, 2);
        if (ps1->eOpcode != VSC_OPCODE_BYP)
            SetOp(&ps1->asOperands[2], 0, 1);
        VSC_INSTRUCTION *ps2 = Slot(psDec, 2);
        ps2->eOpcode = (t & 0x20) ? VSC_OPCODE_FTB : VSC_OPCODE_CBS;
        SetOp(&ps2->asOperands[0], 4, 3);
        // The input is either the result of slot 1 or source 2 directly.
        if (t & 0x40)
            SetOp(&ps2->asOperands[1], 4, 2);
        else
            SetOp(&ps2->asOperands[1], 0, 2);
    }
    DecodeSourceSet(psDec, 0);
    DecodeSourceSet(psDec, 3);
    DecodeDestinations(psDec);
}

/* ---- MAIN: back end ---- */

/* Address operand of ld/st: an immediate 1-16 (16 stored as 0) or a bank-0 selector. */
void SetAddress(VSC_OPERAND *psOp, bool bImm, uint32_t w)
{
    if (bImm)
        SetOp(psOp, VSC_BANK_IMMEDIATE, w ? w : 16);
    else
        SetOp(psOp, 0, w);
}

// Fills slot 5 from a first byte whose value range names the instruction family. From 0xE0 up, the
// low three bits pick the instruction and bit 3 the index register; below that, each block of 0x20
// values is one family and returns on its own. The range tests run upward, so every test relies on
// the earlier ones having returned.
void DecodeBackend(DECODER *psDec)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    VSC_INSTRUCTION *psSlot = Slot(psDec, 5);
    VSC_OPERAND *o = psSlot->asOperands;
    uint32_t &m1 = psSlot->aui32Mods[0];
    uint32_t &m2 = psSlot->aui32Mods[1];
    const uint32_t t = Get(psDec);
    const uint32_t ui32T3 = (t >> 3) & 1;

    if (t >= 0xE0) {
        switch (t & 7) {
        case 0: {
            psSlot->eOpcode = VSC_OPCODE_IDF;
            SetOp(&o[0], VSC_BANK_INDEX, ui32T3);
            SetOp(&o[1], 0, Get(psDec) & 7);
            return;
        }
        case 1: {
            psSlot->eOpcode = VSC_OPCODE_LD;
            const bool bImm = (t & 0x10) != 0;
            const uint32_t b1 = Get(psDec);
            uint32_t w = (b1 >> 2) & 7;
            // The third byte exists only for an immediate address, where it supplies bit 3. Fields
            // 3 and 1 give 3 + 8 = 11; all four bits zero stand for 16, as SetAddress resolves.
            if (bImm)
                w |= (Get(psDec) & 1) << 3;
            SetOp(&o[0], 0, 3);
            SetOp(&o[1], VSC_BANK_INDEX, ui32T3);
            SetAddress(&o[2], bImm, w);
            SetOp(&o[3], 0, b1 >> 5);
            m2 |= If((b1 & 3) == 1, VSC_MOD2_BYPASS) | If((b1 & 3) == 2, VSC_MOD2_FORCELINEFILL);
            return;
        }
        case 2: {
            psSlot->eOpcode = VSC_OPCODE_ST;
            const bool bImm = (t & 0x10) != 0;
            const uint32_t b1 = Get(psDec);
            const uint32_t b2 = Get(psDec);
            SetOp(&o[2], VSC_BANK_INDEX, ui32T3);
            SetOp(&o[0], 0, (b2 >> 4) & 7);
            SetOp(&o[1], VSC_BANK_IMMEDIATE, (b2 >> 2) & 3);
            // Here b2 is always present, but its bit 0 counts towards the address only in the
            // immediate form, since a source selector has three bits.
            SetAddress(&o[3], bImm, ((b1 >> 2) & 7) | (bImm ? (b2 & 1) << 3 : 0));
            SetOp(&o[4], 0, b1 >> 5);
            // Bit 7 announces one more byte with the source for operand 5, so a tiled store is
            // four bytes long from t and a plain one three.
            if (b2 & 0x80) {
                m2 |= VSC_MOD2_TILED;
                SetOp(&o[5], 0, Get(psDec) & 7);
            } else {
                VSCInitOperand(&o[5]);
            }
            const uint32_t ui32Cache = b1 & 3;
            m2 |= ui32Cache == 1 ? VSC_MOD2_WRITEBACK : ui32Cache == 2 ? VSC_MOD2_LAZYWRITEBACK : VSC_MOD2_WRITETHROUGH;
            return;
        }
        case 4: {
            const uint32_t b1 = Get(psDec);
            const uint32_t ui32Dim = (b1 >> 5) & 3;
            if (ui32Dim == 0)
                Reject(psDec);
            // Depends on the SMP opcodes being consecutive: dimension code 2 gives SMP1D + 1. Code
            // 0 was rejected because it would fall below the first of them.
            psSlot->eOpcode = VSC_OPCODE_SMP1D + ui32Dim - 1;
            SetOp(&o[0], VSC_BANK_INDEX, ui32T3);
            m2 |= If(t & 0x10, VSC_MOD2_FCNORM);
            m2 |= VSC_SAMPLE_LOD_MODS[b1 & 3];
            // The modifier byte comes before the cache byte, and each is present on its own bit of
            // b1. Both must be read before the operands, which depend on the flags gathered here.
            if (b1 & 0x10) {
                const uint32_t b2 = Get(psDec);
                m2 |= If(b2 & 1, VSC_MOD2_TAO) | If(b2 & 2, VSC_MOD2_SOO) | If(b2 & 4, VSC_MOD2_SNO) |
                      If(b2 & 8, VSC_MOD2_NNCOORDS) | VSC_SAMPLE_DATA_MODS[(b2 >> 4) & 3] | If(b2 & 0x40, VSC_MOD2_PROJ) |
                      If(b2 & 0x80, VSC_MOD2_PPLOD);
            }
            if (b1 & 0x80) {
                const uint32_t ui32Cache = Get(psDec);
                const uint32_t ui32Mode = (ui32Cache >> 1) & 3;
                // Mode 3 has no meaning in either direction, and the check also keeps the index
                // inside the three-entry write table.
                if (ui32Mode == 3)
                    Reject(psDec);
                if (ui32Cache & 1) {
                    m2 |= VSC_MOD2_WRT | VSC_CACHE_WRITE_MODS[ui32Mode];
                } else {
                    m2 |= If(ui32Mode == 1, VSC_MOD2_BYPASS) | If(ui32Mode == 2, VSC_MOD2_FORCELINEFILL);
                }
            }
            SetOp(&o[1], 0, 0);
            SetOp(&o[2], 0, 1);
            SetOp(&o[3], 0, 2);
            // Source 3 is an operand only when bias or replace is chosen without PPLOD; otherwise
            // the operand is reset.
            if ((m2 & (VSC_MOD2_BIAS | VSC_MOD2_REPLACE)) && !(m2 & VSC_MOD2_PPLOD))
                SetOp(&o[4], 0, 3);
            else
                VSCInitOperand(&o[4]);
            SetOp(&o[5], 0, 4);
            // For a write only the bank is changed, so number 4 set on the line above stays in the
            // record.
            if (m2 & VSC_MOD2_WRT)
                o[5].ui32Bank = VSC_BANK_UNUSED;
            // Stored less one, so field values 0-3 stand for 1-4.
            SetOp(&o[6], VSC_BANK_IMMEDIATE, ((b1 >> 2) & 3) + 1);
            return;
        }
        case 5: {
            static const uint32_t aui32Atom[16] = {
                VSC_OPCODE_ATOM_ADD, VSC_OPCODE_ATOM_SUB, VSC_OPCODE_ATOM_XCHG, VSC_OPCODE_EMPTY,
                VSC_OPCODE_ATOM_UMIN, VSC_OPCODE_ATOM_IMIN, VSC_OPCODE_ATOM_UMAX, VSC_OPCODE_ATOM_IMAX,
                VSC_OPCODE_ATOM_AND, VSC_OPCODE_ATOM_OR, VSC_OPCODE_ATOM_XOR, VSC_OPCODE_EMPTY,
                VSC_OPCODE_EMPTY, VSC_OPCODE_EMPTY, VSC_OPCODE_EMPTY, VSC_OPCODE_EMPTY};
            const uint32_t b1 = Get(psDec);
            const uint32_t b2 = Get(psDec);
            // The table covers all sixteen values of the nibble, so the lookup stays in range and
            // the empty entries mark the codes to refuse.
            if (aui32Atom[b1 >> 4] == VSC_OPCODE_EMPTY)
                Reject(psDec);
            psSlot->eOpcode = aui32Atom[b1 >> 4];
            SetOp(&o[1], VSC_BANK_INDEX, ui32T3);
            SetOp(&o[2], 0, b1 & 7);
            SetOp(&o[0], 0, b2 & 7);
            m2 |= If(b1 & 8, VSC_MOD2_BYPASS);
            return;
        }
        default:
            Reject(psDec);
        }
    }
    if (t < 0x20) {
        const uint32_t ui32Code = t & 7;
        // Code 7 must go before the lookup, because the table has seven entries.
        if (ui32Code == 7)
            Reject(psDec);
        psSlot->eOpcode = VSC_OPCODE_UVSW;
        m1 |= VSC_UVSW_MODS[ui32Code];
        // Codes 1-5 contain no write, so they have no operands and no second byte. Codes 0 and 6
        // do write and go on to read one.
        if (ui32Code >= 1 && ui32Code <= 5) {
            VSCInitOperand(&o[0]);
            VSCInitOperand(&o[1]);
            return;
        }
        SetOp(&o[0], 1, (t >> 4) & 1);
        const uint32_t b1 = Get(psDec);
        // The second byte is a full 0-255 immediate when bit 3 is set, and otherwise a source
        // number limited to the six sources 0-5.
        if (t & 8) {
            SetOp(&o[1], VSC_BANK_IMMEDIATE, b1);
        } else {
            if (b1 > 5)
                Reject(psDec);
            SetOp(&o[1], 0, b1);
        }
        return;
    }
    if (t < 0x40) {
        if (t & 0x10) {
            psSlot->eOpcode = VSC_OPCODE_MOVMSK;
            SetOp(&o[0], 1, 0);
            if (t & 8) {
                m1 |= VSC_MOD1_SM;
                SetOp(&o[1], 0, Get(psDec) & 7);
            } else {
                VSCInitOperand(&o[1]);
            }
        } else {
            if ((t & 7) > 4)
                Reject(psDec);
            // Relies on the five SAVMSK opcodes being consecutive, from code 0 to code 4.
            psSlot->eOpcode = VSC_OPCODE_SAVMSK_VM + (t & 7);
            // The output follows the destination in use: number 0 of bank 1 when the first
            // destination is present, otherwise number 1. CAXY names number 1 as a further output.
            SetOp(&o[0], 1, (psGroup->ui8DestPresence & 1) ? 0 : 1);
            if (psSlot->eOpcode == VSC_OPCODE_SAVMSK_CAXY)
                SetOp(&o[1], 1, 1);
        }
        return;
    }
    if (t < 0x60) {
        SetOp(&o[0], 0, (t >> 2) & 7);
        const uint32_t b1 = Get(psDec);
        if (t & 1) {
            psSlot->eOpcode = VSC_OPCODE_PHAS_IMM;
            m2 |= If(t & 2, VSC_MOD2_LASTPHASE);
            if (b1 >= 0xC0)
                Reject(psDec);
            if (b1 < 0x40) {
                m2 |= VSC_MOD2_INSTANCERATE;
                VSCInitOperand(&o[1]);
            } else {
                m2 |= b1 < 0x80 ? VSC_MOD2_SELECTIVESMPRATE : VSC_MOD2_FULLSMPRATE;
                // The low six bits count in steps of four: b1 of 0x85 is FULLSMPRATE with
                // immediate 20.
                SetOp(&o[1], VSC_BANK_IMMEDIATE, (b1 & 0x3F) * 4);
            }
        } else {
            psSlot->eOpcode = VSC_OPCODE_PHAS_REG;
            SetOp(&o[1], 0, b1 & 7);
        }
        return;
    }
    if (t < 0x80) {
        psSlot->eOpcode = VSC_OPCODE_SETL;
        SetOp(&o[0], 1, t & 1);
        return;
    }
    if (t < 0xA0) {
        if (t & 2) {
            psSlot->eOpcode = VSC_OPCODE_ATST;
            m1 |= If(t & 1, VSC_MOD1_IFB);
            if (t & 4)
                SetOp(&o[0], 3, 0);
            else
                VSCInitOperand(&o[0]);
            SetOp(&o[1], 0, 0);
            SetOp(&o[2], 0, 1);
            SetOp(&o[3], 0, 2);
        } else {
            psSlot->eOpcode = VSC_OPCODE_DEPTHF;
            SetOp(&o[0], 1, 0);
        }
        return;
    }
    if (t < 0xC0) {
        const uint32_t b1 = Get(psDec);
        // Protects the three-entry mode table used below.
        if ((t & 3) == 3)
            Reject(psDec);
        const bool bFitrp = (t & 0x10) != 0;
        psSlot->eOpcode = bFitrp ? VSC_OPCODE_FITRP : VSC_OPCODE_FITR;
        m1 |= VSC_INTERP_MODE_MODS[t & 3] | If(b1 & 0x10, VSC_MOD1_SAT);
        SetOp(&o[1], VSC_BANK_INDEX, ui32T3);
        SetOp(&o[0], 0, 3);
        SetOp(&o[2], 0, 0);
        // The four-bit count has 0 standing for 16, so the range is 1-16.
        const uint32_t ui32Count = (b1 & 0xF) ? (b1 & 0xF) : 16;
        if (bFitrp) {
            SetOp(&o[3], 0, 2);
            SetOp(&o[4], VSC_BANK_IMMEDIATE, ui32Count);
        } else {
            SetOp(&o[3], VSC_BANK_IMMEDIATE, ui32Count);
        }
        return;
    }
    /* 0xC0-0xDF: emitpix; with bit 0 set the byte is consumed and the slot stays empty. */
    if (!(t & 1)) {
        psSlot->eOpcode = VSC_OPCODE_EMITPIX;
        m1 |= If(t & 2, VSC_MOD1_FREEP);
    }
}

/* ---- MAIN: phase 2 part ---- */

void DecodePhase2(DECODER *psDec)
{
    // Maps a two-bit selector to a number in bank 4, where code 3 means number 7.
    static const uint32_t aui32MoveCode[4] = {0, 1, 2, 7};
    // Items may come in any order, one for each of slots 2, 3 and 4, until an end flag or a pack
    // item. The loop cannot run out by itself: a third item is either a pack, which returns, or a
    // repeat or unknown code, which is rejected.
    for (uint32_t ui32Item = 0; ui32Item < 3; ui32Item++) {
        const uint32_t u = Get(psDec);
        /* Each item fills its own slot; a second item for a filled slot has no place in the
         * record and would silently replace the first. */
        const uint32_t ui32ItemSlot = u >= 0xE0 ? 3 : u >= 0xC0 ? 4 : 2;
        if (Slot(psDec, ui32ItemSlot)->eOpcode != VSC_OPCODE_EMPTY)
            Reject(psDec);
        if (u >= 0xE0) {
            const uint32_t ui32Test = (u >> 1) & 7;
            if (ui32Test == 7)
                Reject(psDec);
            VSC_INSTRUCTION *psSlot = Slot(psDec, 3);
            VSC_OPERAND *o = psSlot->asOperands;
            // The test opcodes must be consecutive from TSTZ in the order of these codes; 7 has
            // been refused above.
            psSlot->eOpcode = VSC_OPCODE_TSTZ + ui32Test;
            // A test without its extension byte does not end the phase, so another item must
            // follow. The move item below has the opposite default.
            bool bEnd = false;
            uint32_t ui32Type = 0, ui32Comp = 0;
            if (u & 0x10) {
                const uint32_t b1 = Get(psDec);
                bEnd = (b1 & 0x10) != 0;
                ui32Type = b1 >> 5;
                ui32Comp = (b1 >> 2) & 3;
                if (ui32Type == 7)
                    Reject(psDec);
            }
            psSlot->aui32Mods[0] |= VSC_TEST_TYPE_MODS[ui32Type] | If(bEnd, VSC_MOD1_PHASE2END);
            SetOp(&o[0], 4, 6);
            if (u & 1)
                SetOp(&o[1], 3, 0);
            else
                VSCInitOperand(&o[1]);
            // Component bits matter only for types 1-4, the 8- and 16-bit ones. The shift needs
            // the four component flags to be adjacent bits: component 2 gives the E2 flag.
            const uint32_t ui32CompFlag = (ui32Type >= 1 && ui32Type <= 4) ? (VSC_SRCMOD_E0 << ui32Comp) : 0;
            if (psSlot->eOpcode != VSC_OPCODE_TSTC)
                SetOp(&o[2], 2, 1, ui32CompFlag);
            // Opcodes from TSTE upward compare with a second operand, which makes the enumeration
            // order part of the decoding.
            if (psSlot->eOpcode >= VSC_OPCODE_TSTE)
                SetOp(&o[3], 2, 2, ui32CompFlag);
            if (bEnd)
                return;
        } else if (u >= 0xC0) {
            VSC_INSTRUCTION *psSlot = Slot(psDec, 4);
            VSC_OPERAND *o = psSlot->asOperands;
            // Without the extension byte the item is a MOVC with all four mask bits set that ends
            // the phase.
            bool bEnd = true, bMov = false;
            uint32_t ui32Mask = 0xF;
            if (u & 0x10) {
                const uint32_t b1 = Get(psDec);
                bEnd = (b1 & 1) != 0;
                bMov = (b1 & 2) != 0;
                ui32Mask = (b1 >> 2) & 0xF;
            }
            psSlot->eOpcode = bMov ? VSC_OPCODE_MOV : VSC_OPCODE_MOVC;
            psSlot->aui32Mods[0] |= If(bEnd, VSC_MOD1_PHASE2END);
            // The four mask bits are kept in bits 8-11 of the operand flags, so the full mask 0xF
            // is stored as 0xF00.
            SetOp(&o[0], 1, 0, ui32Mask << 8);
            if (bMov) {
                SetOp(&o[1], 4, aui32MoveCode[u & 3]);
            } else {
                SetOp(&o[1], 1, 1);
                SetOp(&o[2], 4, 6);
                SetOp(&o[3], 4, aui32MoveCode[u & 3]);
                SetOp(&o[4], 4, aui32MoveCode[(u >> 2) & 3]);
            }
            if (bEnd)
                return;
        } else if (u >= 0x80) {
            VSC_INSTRUCTION *psSlot = Slot(psDec, 2);
            VSC_OPERAND *o = psSlot->asOperands;
            const uint32_t b1 = Get(psDec);
            // Bit 7 picks PCK_PROG outright and the format code is not looked up; its format comes
            // from operand 2 instead.
            if (b1 & 0x80) {
                psSlot->eOpcode = VSC_OPCODE_PCK_PROG;
                SetOp(&o[2], 4, 7);
            } else {
                const uint32_t ui32Opcode = VSCPackOpcodeOfFormat(b1 & 0x1F);
                if (ui32Opcode == VSC_OPCODE_EMPTY)
                    Reject(psDec);
                psSlot->eOpcode = ui32Opcode;
            }
            psSlot->aui32Mods[0] |= If(b1 & 0x20, VSC_MOD1_SCALE) | If(b1 & 0x40, VSC_MOD1_ROUNDZERO);
            SetOp(&o[0], 4, 2);
            SetOp(&o[1], 2, 3);
            // A pack item carries no end bit: it ends the phase by itself and so has to be the
            // last item.
            return;
        } else {
            Reject(psDec);
        }
    }
}

/* ---- MAIN: phases 0 and 1 ---- */

void DecodeF16Sop(DECODER *psDec, VSC_INSTRUCTION *psSlot)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    VSC_OPERAND *o = psSlot->asOperands;
    VSC_BANK_OPERAND *psSrc = psGroup->asSources;
    // The caller has already consumed the opcode byte. Entry 0 stands in its place so that b[i] is
    // byte i of the instruction.
    uint32_t b[10] = {0x94, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 1; i < 6; i++)
        b[i] = Get(psDec);
    // Bit 7 of byte 5 extends the instruction from six bytes to ten.
    const bool bLong = (b[5] & 0x80) != 0;
    if (bLong)
        for (uint32_t i = 6; i < 10; i++)
            b[i] = Get(psDec);
    psSlot->eOpcode = VSC_OPCODE_F16SOP;
    // Tells DecodeMain that no output-select byte follows, so it must be set before the source
    // sets are read.
    psGroup->ui32Flags |= VSC_GROUP_FLAG_F16SOP;

    // F marks which of sources 0, 2 and 3 hold two half-precision values. The short form implies
    // 3, meaning sources 0 and 2, with no absolute or negate bits.
    const uint32_t F = bLong ? (b[8] >> 4) & 7 : 3;
    const uint32_t A = bLong ? b[9] & 0x3F : 0;
    const uint32_t ui32Negs = bLong ? b[8] & 0xF : 0;
    const bool bS0 = (F & 1) != 0, bS2 = (F & 2) != 0, bS3 = (F & 4) != 0;

    /* 1. Destination form. */
    const uint32_t ui32Form = (b[4] >> 6) & 3;
    const bool bW0F16 = ui32Form != 2;
    switch (ui32Form) {
    case 2:
        SetOp(&o[0], 1, 0);
        SetOp(&o[1], 1, 1);
        VSCInitOperand(&o[2]);
        break;
    case 0:
    case 1:
        // The register of this destination is decoded last of all; the flag survives because SetOp
        // ORs flags.
        psGroup->asDests[0].sOperand.ui32Flags |= VSC_BANKMOD_F16;
        SetOp(&o[0], 1, 0, ui32Form == 0 ? VSC_SRCMOD_E0 : VSC_SRCMOD_E1);
        SetOp(&o[1], 1, 0, ui32Form == 0 ? VSC_SRCMOD_E1 : VSC_SRCMOD_E0);
        SetOp(&o[2], 1, 1);
        break;
    default:
        Reject(psDec);
    }

    /* 2. Output routing. */
    const uint32_t ui32Jout = (b[3] >> 4) & 3, ui32Kout = (b[3] >> 6) & 3;
    // When the outputs are not half precision, both routing codes must be 2 or 3.
    if (!bW0F16 && (ui32Jout < 2 || ui32Kout < 2))
        Reject(psDec);
    o[0].ui32Flags |= VSC_SRCMOD_JOUTA << ui32Jout;
    o[1].ui32Flags |= VSC_SRCMOD_KOUTC << ui32Kout;

    /* 3 and 4. Sources by code. */
    auto Source = [&](VSC_OPERAND *psOp, uint32_t ui32Code, bool bExtended) {
        switch (ui32Code) {
        case 0: SetOp(psOp, 0, 0, If(bS0, VSC_SRCMOD_E0)); return;
        case 1: if (!bS0) Reject(psDec); SetOp(psOp, 0, 0, VSC_SRCMOD_E1); return;
        case 2: SetOp(psOp, 0, 1); return;
        case 3: SetOp(psOp, 0, 2, If(bS2, VSC_SRCMOD_E0)); return;
        case 4: if (!bS2) Reject(psDec); SetOp(psOp, 0, 2, VSC_SRCMOD_E1); return;
        case 5: SetOp(psOp, 0, 3, If(bS3, VSC_SRCMOD_E0)); return;
        case 6: if (!bS3) Reject(psDec); SetOp(psOp, 0, 3, VSC_SRCMOD_E1); return;
        case 7: SetOp(psOp, 0, 4); return;
        case 8: SetOp(psOp, 0, 5); return;
        default: break;
        }
        // The extended operands also accept zero (code 9) and the saturation source, the latter
        // only while source 0 is half precision.
        if (bExtended) {
            if (ui32Code == 9) {
                SetOp(psOp, VSC_BANK_IMMEDIATE, 0);
                return;
            }
            if ((ui32Code == 14 || ui32Code == 15) && bS0) {
                SetOp(psOp, VSC_BANK_SAT_SOURCE, 0, ui32Code == 14 ? VSC_SRCMOD_E0 : VSC_SRCMOD_E1);
                return;
            }
        }
        Reject(psDec);
    };
    const uint32_t aui32Main[4] = {3, 6, 8, 11};
    // The short form has fixed codes 3, 5, 4 and 7. With its implied F of 3 they resolve to the E0
    // half of source 2, source 3, the E1 half of source 2, and source 4.
    const uint32_t aui32MainCode[4] = {bLong ? b[6] & 0xF : 3, bLong ? b[6] >> 4 : 5, bLong ? b[7] & 0xF : 4,
                                       bLong ? b[7] >> 4 : 7};
    for (uint32_t i = 0; i < 4; i++)
        Source(&o[aui32Main[i]], aui32MainCode[i], false), o[aui32Main[i]].ui32Flags |= If((ui32Negs >> i) & 1, VSC_SRCMOD_NEG);
    const uint32_t aui32Ext[4] = {4, 7, 9, 12};
    const uint32_t aui32ExtCode[4] = {b[1] & 0xF, b[1] >> 4, b[2] & 0xF, b[2] >> 4};
    for (uint32_t i = 0; i < 4; i++) {
        VSC_OPERAND *psOp = &o[aui32Ext[i]];
        Source(psOp, aui32ExtCode[i], true);
        psOp->ui32Flags |= If((b[3] >> i) & 1, VSC_SRCMOD_ONEMINUS);
        // A saturation source cannot take one-minus, and one in a later position must equal
        // operand 4, which was decoded first. A group therefore names at most one such source.
        if (psOp->ui32Bank == VSC_BANK_SAT_SOURCE) {
            if (psOp->ui32Flags & VSC_SRCMOD_ONEMINUS)
                Reject(psDec);
            if (i > 0 && !VSCOperandsEqual(psOp, &o[4]))
                Reject(psDec);
        }
    }

    /* 5. Operations. */
    static const int8_t ai8Operation[8] = {0, 1, 2, 3, -1, 4, -1, -1};
    const int8_t i8Op5 = ai8Operation[b[4] & 7], i8Op10 = ai8Operation[(b[4] >> 3) & 7];
    if (i8Op5 < 0 || i8Op10 < 0)
        Reject(psDec);
    SetOp(&o[5], VSC_BANK_SELECTOR_OP, (uint32_t)i8Op5);
    SetOp(&o[10], VSC_BANK_SELECTOR_OP, (uint32_t)i8Op10);

    /* 6. */
    if (bW0F16)
        SetOp(&o[13], 0, 3);
    else
        VSCInitOperand(&o[13]);

    /* 7. Clamp and absolute bits; never on a half-precision source. */
    const uint32_t ui32Clamp = b[5] & 0x3F;
    // Bit i stands for source i, matching the clamp and absolute masks. In the short form this is
    // 1 + 4 = 5, so clamping source 0 or 2 is refused while source 1 or 3 may be clamped.
    const uint32_t ui32F16Sources = If(bS0, 1) | If(bS2, 4) | If(bS3, 8);
    if ((ui32Clamp | A) & ui32F16Sources)
        Reject(psDec);
    // The source registers are not decoded yet. DecodeSourceSet adds bank and number afterwards
    // and keeps these flags.
    for (uint32_t i = 0; i < 6; i++)
        psSrc[i].sOperand.ui32Flags |= If((ui32Clamp >> i) & 1, VSC_BANKMOD_CLAMP) | If((A >> i) & 1, VSC_BANKMOD_ABS);
    psSrc[0].sOperand.ui32Flags |= If(bS0, VSC_BANKMOD_F16);
    psSrc[2].sOperand.ui32Flags |= If(bS2, VSC_BANKMOD_F16);
    psSrc[3].sOperand.ui32Flags |= If(bS3, VSC_BANKMOD_F16);
}

void DecodeInteger(DECODER *psDec, VSC_INSTRUCTION *psSlot, uint32_t t)
{
    VSC_OPERAND *o = psSlot->asOperands;
    // Turns the code into an offset within six consecutive opcodes; bit 0 of t adds 6 for the
    // second family. For t of 0xA7 the code is 3 and the offset 4, so the opcode is UADD8 + 10.
    static const uint8_t aui8Index[8] = {0, 3, 1, 4, 2, 5, 2, 5}; /* uadd umul umad iadd imul imad */
    const uint32_t ui32Code = (t >> 1) & 7;
    const bool bMad = ui32Code >= 4;
    // The repeat count comes from the header, which DecodeGroup has read by now. Component selects
    // exist only for a count of 1, and so does the second extension byte.
    const bool bCount1 = psDec->psGroup->ui32Count == 1;
    psSlot->eOpcode = VSC_OPCODE_UADD8 + ((t & 1) ? 6 : 0) + aui8Index[ui32Code];
    SetOp(&o[0], 4, 0);
    SetOp(&o[1], 0, 0);
    SetOp(&o[2], 0, 1);
    if (bMad)
        SetOp(&o[3], 0, 2);
    uint32_t b1 = 0, b2 = 0;
    if (t & 0x10) {
        b1 = Get(psDec);
        if (bCount1)
            b2 = Get(psDec);
        psSlot->aui32Mods[0] |= If(b1 & 1, VSC_MOD1_SAT);
        o[1].ui32Flags |= If(b1 & 2, VSC_SRCMOD_ABS) | If(b1 & 4, VSC_SRCMOD_NEG);
        o[2].ui32Flags |= If(b1 & 8, VSC_SRCMOD_ABS);
        if (bMad)
            o[3].ui32Flags |= If(b1 & 0x10, VSC_SRCMOD_ABS) | If(b1 & 0x20, VSC_SRCMOD_NEG);
    }
    // Runs without extension bytes too: b2 is then 0 and both operands get E0 explicitly.
    if (bCount1) {
        o[1].ui32Flags |= VSC_SRCMOD_E0 << (b2 & 3);
        o[2].ui32Flags |= VSC_SRCMOD_E0 << ((b2 >> 2) & 3);
        // Codes 4-5 and 6-7 are the same opcodes; the higher pair adds 2 to the component of the
        // third operand. Code 7 with bit 7 of b1 set gives 2 + 1, so E3.
        if (bMad)
            o[3].ui32Flags |= VSC_SRCMOD_E0 << ((ui32Code >= 6 ? 2 : 0) + ((b1 & 0x80) ? 1 : 0));
    }
}

void DecodeWide(DECODER *psDec, VSC_INSTRUCTION *psSlot, uint32_t t)
{
    VSC_OPERAND *o = psSlot->asOperands;
    const bool bSigned = (t & 8) != 0;
    uint32_t ui32Op;
    switch (t & 3) {
    case 1: ui32Op = VSC_OPCODE_ADD64; break;
    case 0: ui32Op = bSigned ? VSC_OPCODE_SADD6432 : VSC_OPCODE_UADD6432; break;
    case 2: ui32Op = bSigned ? VSC_OPCODE_SMADD32 : VSC_OPCODE_UMADD32; break;
    default: ui32Op = bSigned ? VSC_OPCODE_SMADD64 : VSC_OPCODE_UMADD64; break;
    }
    psSlot->eOpcode = ui32Op;
    const bool bMad = (t & 3) >= 2;
    const bool b64 = ui32Op == VSC_OPCODE_ADD64 || ui32Op == VSC_OPCODE_UMADD64 || ui32Op == VSC_OPCODE_SMADD64;
    SetOp(&o[0], 4, 0);
    SetOp(&o[1], 0, 0);
    SetOp(&o[2], 0, 1);
    // The negation of source 2 sits in t itself, so it needs no extension byte; the other
    // modifiers do.
    SetOp(&o[3], 0, 2, If(t & 4, VSC_SRCMOD_NEG));
    const uint32_t b1 = (t & 0x10) ? Get(psDec) : 0;
    o[3].ui32Flags |= If(b1 & 1, VSC_SRCMOD_ABS);
    o[1].ui32Flags |= If(b1 & 4, VSC_SRCMOD_ABS) | If(b1 & 0x10, VSC_SRCMOD_NEG);
    if (bMad)
        o[2].ui32Flags |= If(b1 & 2, VSC_SRCMOD_ABS) | If(b1 & 0x20, VSC_SRCMOD_NEG);
    if (b64)
        SetOp(&o[4], 2, 0);
    // The 64-bit forms have an extra operand in position 4, which moves the optional bank 3
    // operand to position 5.
    VSC_OPERAND *psBank3 = &o[b64 ? 5 : 4];
    if (b1 & 0x40)
        SetOp(psBank3, 3, 0);
    else
        VSCInitOperand(psBank3);
}

void DecodeArithmetic(DECODER *psDec, uint32_t ui32Slot)
{
    VSC_INSTRUCTION *psSlot = Slot(psDec, ui32Slot);
    VSC_OPERAND *o = psSlot->asOperands;
    const bool bSlot0 = ui32Slot == 0;
    /* Canonical data path: slot 0 reads S0-S2 into internal 0, slot 1 reads S3-S5 into internal 1. */
    const uint32_t ui32Dst = bSlot0 ? 0 : 1, ui32Src = bSlot0 ? 0 : 3;
    // The byte is split by range: below 0x80 add and multiply, 0x80-0x9F the single opcodes,
    // 0xA0-0xBF integer, 0xC0-0xDF FMAD, and 0xE0 up the wide operations.
    const uint32_t t = Get(psDec);
    uint32_t &m1 = psSlot->aui32Mods[0];

    if (t < 0x80) {
        static const uint32_t aui32Op[4] = {VSC_OPCODE_FADD, VSC_OPCODE_FADD_LP, VSC_OPCODE_FMUL, VSC_OPCODE_FMUL_LP};
        psSlot->eOpcode = aui32Op[(t >> 5) & 3];
        SetOp(&o[0], 4, ui32Dst);
        SetOp(&o[1], 0, ui32Src, If(t & 1, VSC_SRCMOD_FLR) | If(t & 4, VSC_SRCMOD_ABS) | If(t & 8, VSC_SRCMOD_NEG));
        SetOp(&o[2], 0, ui32Src + 1, If(t & 2, VSC_SRCMOD_ABS));
        m1 |= If(t & 0x10, VSC_MOD1_SAT);
        return;
    }
    // Has to come before the test for 0xA0 and above, which would otherwise catch these values and
    // refuse them in slot 1.
    if (t >= 0xC0 && t < 0xE0) {
        // A missing extension byte counts as zero, which gives plain FMAD with no further
        // modifiers.
        const uint32_t b1 = (t & 0x10) ? Get(psDec) : 0;
        psSlot->eOpcode = (b1 & 0x10) ? VSC_OPCODE_FMAD_LP : VSC_OPCODE_FMAD;
        m1 |= If(t & 1, VSC_MOD1_SAT);
        SetOp(&o[0], 4, ui32Dst);
        SetOp(&o[1], 0, ui32Src, If(t & 4, VSC_SRCMOD_ABS) | If(t & 8, VSC_SRCMOD_NEG));
        SetOp(&o[2], 0, ui32Src + 1, If(b1 & 4, VSC_SRCMOD_NEG) | If(b1 & 8, VSC_SRCMOD_ABS));
        SetOp(&o[3], 0, ui32Src + 2,
              If(t & 2, VSC_SRCMOD_NEG) | If(b1 & 1, VSC_SRCMOD_ABS) | If(b1 & 2, VSC_SRCMOD_FLR));
        return;
    }
    if (t >= 0xA0) {
        if (!bSlot0)
            Reject(psDec);
        if (t >= 0xE0)
            DecodeWide(psDec, psSlot, t);
        else
            DecodeInteger(psDec, psSlot, t);
        return;
    }

    /* 0x80-0x9F */
    const uint32_t ui32Low = t & 0xF;
    // Reads the extension byte when bit 4 of t asks for it, so it moves the cursor and must be
    // called once at the right place. The opcodes that do not call it take no modifier byte this
    // way.
    auto UnaryModifiers = [&](VSC_OPERAND *psOp) {
        if (t & 0x10) {
            const uint32_t b1 = Get(psDec);
            psOp->ui32Flags |= If(b1 & 1, VSC_SRCMOD_ABS) | If(b1 & 2, VSC_SRCMOD_NEG);
        }
    };
    switch (ui32Low) {
    case 0x0: case 0x1: case 0x2: case 0x3: case 0x5: {
        // Entry 4 is filler, as that code has its own case below.
        static const uint32_t aui32Sfu[6] = {VSC_OPCODE_FRCP, VSC_OPCODE_FRSQ, VSC_OPCODE_FLOG, VSC_OPCODE_FEXP,
                                             VSC_OPCODE_EMPTY, VSC_OPCODE_FLOGCN};
        psSlot->eOpcode = aui32Sfu[ui32Low];
        SetOp(&o[0], 1, 0);
        SetOp(&o[1], 0, 0);
        UnaryModifiers(&o[1]);
        return;
    }
    case 0x4:
        DecodeF16Sop(psDec, psSlot);
        return;
    case 0x7:
    case 0x8: case 0x9: case 0xA: case 0xB:
        // Codes 8-11 map to four consecutive opcodes starting at FDSX.
        psSlot->eOpcode = ui32Low == 7 ? (uint32_t)VSC_OPCODE_MBYP : VSC_OPCODE_FDSX + (ui32Low - 8);
        SetOp(&o[0], 4, ui32Dst);
        SetOp(&o[1], 0, ui32Src);
        UnaryModifiers(&o[1]);
        return;
    case 0xC: {
        if (!bSlot0)
            Reject(psDec);
        const uint32_t b1 = Get(psDec);
        const uint32_t ui32Opcode = VSCUnpackOpcodeOfFormat(b1 & 0x1F);
        if (ui32Opcode == VSC_OPCODE_EMPTY)
            Reject(psDec);
        psSlot->eOpcode = ui32Opcode;
        m1 |= If(b1 & 0x20, VSC_MOD1_SCALE);
        SetOp(&o[0], 4, 0);
        // The component in the top two bits is recorded only for a repeat count of 1, the same
        // rule as in DecodeInteger.
        SetOp(&o[1], 0, 0, psDec->psGroup->ui32Count == 1 ? (VSC_SRCMOD_E0 << (b1 >> 6)) : 0);
        return;
    }
    case 0xD: {
        // Of the two values that reach this case, 0x8D is refused: the data byte is mandatory, so
        // bit 4 must be set.
        if (t != 0x9D)
            Reject(psDec);
        const uint32_t b1 = Get(psDec);
        psSlot->eOpcode = (b1 & 8) ? VSC_OPCODE_FRED_COS : VSC_OPCODE_FRED_SIN;
        m1 |= If(b1 & 0x80, VSC_MOD1_PARTB);
        SetOp(&o[0], 1, 0);
        SetOp(&o[1], 1, 1);
        if (b1 & 4)
            SetOp(&o[2], 3, 0);
        else
            VSCInitOperand(&o[2]);
        SetOp(&o[3], VSC_BANK_IMMEDIATE, (b1 >> 4) & 7);
        SetOp(&o[4], 0, 0, If(b1 & 1, VSC_SRCMOD_ABS) | If(b1 & 2, VSC_SRCMOD_NEG));
        // Source 3 is an operand when the immediate is nonzero or the PARTB bit is set. A b1 of
        // 0x38 gives FRED_COS with immediate 3 and source 3; a b1 of 0x08 leaves operand 5 reset.
        if (((b1 >> 4) & 7) || (b1 & 0x80))
            SetOp(&o[5], 0, 3);
        else
            VSCInitOperand(&o[5]);
        return;
    }
    case 0xE:
        psSlot->eOpcode = VSC_OPCODE_FSINC;
        SetOp(&o[0], 1, 0);
        SetOp(&o[1], 3, 0);
        SetOp(&o[2], 0, 0);
        return;
    case 0xF:
        psSlot->eOpcode = VSC_OPCODE_FARCTANC;
        SetOp(&o[0], 1, 0);
        SetOp(&o[1], 0, 0);
        return;
    default: /* 0x6 */
        Reject(psDec);
    }
}

void DecodeOutputSelect(DECODER *psDec)
{
    VSC_SELECTOR *psSel = psDec->psGroup->asSelectors;
    const uint32_t b = Get(psDec);
    static const uint8_t aui8Wide[4] = {0, 1, 2, 7};
    // Selector 3 does not accept code 2, although selectors 4 and 5 share its table and do.
    if (((b >> 2) & 3) == 2)
        Reject(psDec);
    // Entry 0 is filler, since selector 0 was set with the source set. A byte of 0x4D gives
    // selectors 1 to 5 the values 7, 1, 7, 0 and 1.
    const uint32_t aui32Value[6] = {0, (b & 1) ? 7u : 0u, (b & 2) ? 7u : 1u, aui8Wide[(b >> 2) & 3],
                                    aui8Wide[(b >> 4) & 3], aui8Wide[(b >> 6) & 3]};
    for (uint32_t i = 1; i <= 5; i++) {
        psSel[i].ui32Kind = 4;
        psSel[i].ui32Value = aui32Value[i];
    }
}

void DecodeMain(DECODER *psDec)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    const uint32_t ui32Mask = psGroup->ui8SlotMask;
    // Instruction bytes are stored from the highest slot down, so slot 1 comes before slot 0.
    if (ui32Mask & 0x20)
        DecodeBackend(psDec);
    // Mask bit 4 stands for the whole phase 2 part, whose items may fill slots 2, 3 and 4, not
    // slot 4 alone.
    if (ui32Mask & 0x10)
        DecodePhase2(psDec);
    if (ui32Mask & 0x02)
        DecodeArithmetic(psDec, 1);
    if (ui32Mask & 0x01)
        DecodeArithmetic(psDec, 0);
    DecodeSourceSet(psDec, 0);
    DecodeSourceSet(psDec, 3);
    // The flag is set while slot 0 or 1 is decoded, so this test must stay after both calls.
    if (!(psGroup->ui32Flags & VSC_GROUP_FLAG_F16SOP))
        DecodeOutputSelect(psDec);
    DecodeDestinations(psDec);
}

int32_t DecodeGroup(DECODER *psDec)
{
    VSC_INSTRUCTION_GROUP *psGroup = psDec->psGroup;
    // Slot masks by the three-bit code in the second header byte: code 5 gives 0x13, meaning slots
    // 0 and 1 plus phase 2.
    static const uint8_t aui8MainMask[8] = {0x01, 0x10, 0x20, 0x03, 0x11, 0x13, 0x31, 0x33};

    const uint32_t b0 = Get(psDec);
    psGroup->ui8EncodedLength = (uint8_t)((b0 & 0xF) * 2);
    psGroup->ui8SectionOffset = (uint8_t)(b0 >> 4);
    psGroup->ui32Count = 1;
    const uint32_t b1 = Get(psDec);
    psGroup->ui8DestPresence |= (uint8_t)(If(b1 & 2, 1) | If(b1 & 4, 2));
    psGroup->ui32Flags |= If(b1 & 8, VSC_GROUP_FLAG_OLCHK);
    psGroup->ui32HeaderSelector = b1 & 1;
    uint32_t b2 = 0;
    uint32_t ui32Kind = VSC_GROUP_KIND_MAIN;
    // A group without the third header byte is a MAIN group with a count of 1 and selector bit 1
    // clear.
    const bool bByte2 = (b1 & 0x80) != 0;
    if (bByte2) {
        b2 = Get(psDec);
        static const uint32_t aui32Kind[4] = {VSC_GROUP_KIND_MAIN, VSC_GROUP_KIND_RESERVED, VSC_GROUP_KIND_BITWISE,
                                              VSC_GROUP_KIND_CONTROL};
        ui32Kind = aui32Kind[(b2 >> 5) & 3];
        if (ui32Kind == VSC_GROUP_KIND_RESERVED)
            Reject(psDec);
        psGroup->ui32HeaderSelector |= (b2 & 1) << 1;
    }
    psGroup->eKind = ui32Kind;
    if (ui32Kind == VSC_GROUP_KIND_MAIN) {
        psGroup->ui8SlotMask = aui8MainMask[(b1 >> 4) & 7];
    } else if (ui32Kind == VSC_GROUP_KIND_BITWISE) {
        // Slots 0-2 are decoded in every bitwise group, so their presence bit is mandatory.
        if (!(b1 & 0x10))
            Reject(psDec);
        psGroup->ui8SlotMask = (uint8_t)(0x07 | If(b1 & 0x20, 0x08) | If(b1 & 0x40, 0x30));
    }
    // In a control group bits 1-4 of b2 are the opcode and bit 7 belongs to it, so they must not
    // be read as count and flags. For the other kinds a b2 of 0x46 means BITWISE with a count of 3
    // + 1 = 4.
    if (bByte2 && ui32Kind != VSC_GROUP_KIND_CONTROL) {
        psGroup->ui32Count = ((b2 >> 1) & 3) + 1;
        psGroup->ui32Flags |= If(b2 & 8, VSC_GROUP_FLAG_ATOM) | If(b2 & 0x10, VSC_GROUP_FLAG_CREL) |
                              If(b2 & 0x80, VSC_GROUP_FLAG_END);
    }

    switch (ui32Kind) {
    case VSC_GROUP_KIND_CONTROL: DecodeControl(psDec, b2); break;
    case VSC_GROUP_KIND_BITWISE: DecodeBitwise(psDec); break;
    default: DecodeMain(psDec); break;
    }

    /* The padding byte belongs to the group: a group whose padded size passes the end is cut. */
    const uint32_t ui32Length = (psDec->ui32Pos + 1) & ~1u;
    if (ui32Length > psDec->ui32Avail)
        Reject(psDec);
    // The two header fields describe the layout and are cleared on success; the caller gets the
    // length from the return value.
    psGroup->ui8EncodedLength = 0;
    psGroup->ui8SectionOffset = 0;
    return (int32_t)ui32Length;
}

} // namespace

// Returns the even length of the group in bytes, or -1 when it is rejected or cut short. The
// caller can add a positive result to its position to reach the next group. A null input is
// accepted with a length of 0, where the first read then rejects.
int32_t VSCDisassembleInstructionGroup(const uint8_t *pui8Input, uint32_t ui32Available,
                                       VSC_INSTRUCTION_GROUP *psGroup, VSC_CONTEXT *psContext)
{
    VSC_CONTEXT sLocal;
    DECODER sDec;
    if (!psGroup || (!pui8Input && ui32Available))
        return -1;
    // The context is optional. The local one is enough because the jump buffer is needed only
    // until this function returns.
    if (!psContext) {
        std::memset(&sLocal, 0, sizeof(sLocal));
        psContext = &sLocal;
    }
    sDec.pui8In = pui8Input;
    sDec.ui32Avail = ui32Available;
    sDec.ui32Pos = 0;
    sDec.psCtx = psContext;
    sDec.psGroup = psGroup;
    jmp_buf sSaved;
    // A caller may have its own jump armed in the same context. The buffer is saved here and put
    // back on both the normal and the rejected path.
    std::memcpy(&sSaved, &psContext->sJmpBuf, sizeof(jmp_buf));
    // Assigned again only if DecodeGroup returns normally. After a longjmp it is therefore
    // unchanged since setjmp and still reliably -1.
    int32_t i32Result = -1;
    if (setjmp(psContext->sJmpBuf) == 0)
        i32Result = DecodeGroup(&sDec);
    std::memcpy(&psContext->sJmpBuf, &sSaved, sizeof(jmp_buf));
    return i32Result;
}
