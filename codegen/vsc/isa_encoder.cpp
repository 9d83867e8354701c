// Shader-core instruction-group encoder: group framing, register encoding, source sets,
// destinations, the instruction section of MAIN, BITWISE and CONTROL groups, labels and branch
// fix-ups. Calls only the C library and the caller's callbacks in VSC_CONTEXT.
//
// Errors leave through longjmp to the entry point, so every function below the entry point is
// plain C-style code: no object with a destructor lives in these frames.
#include "isa_codec_internal.h"

#include <csetjmp>
#include <cstring>

namespace {

/* The group is assembled here first and copied out only when complete, so a failed call never
 * leaves a partial group behind and nothing is written past the group's reported length. */
constexpr uint32_t kScratchBytes = 64;

// Working state of one call, held on the entry point's stack. ui32Len is both the number of bytes
// written and the index of the next one, so the encoders share a single write position and the
// order of their calls is the byte order of the group.
struct ENCODER {
    uint8_t aui8Buf[kScratchBytes];
    uint32_t ui32Len;
    VSC_CONTEXT *psCtx;
    VSC_INSTRUCTION_GROUP *psGroup;
    uint8_t *pui8Program;
    uint32_t ui32GroupOffset; /* byte offset of this group from the program start */
};

// Lands in the setjmp of VSCAssembleInstructionGroup, which then returns -1. The output bytes are
// untouched at that point, but flags and the section offset already changed in the caller's group
// are not rolled back.
[[noreturn]] void Fail(ENCODER *psEnc) { longjmp(psEnc->psCtx->sJmpBuf, 1); }

// Keeps only the low 8 bits of the value, so callers can pass wider expressions. The bound is
// checked before the store; a group that outgrows the scratch buffer fails instead of overrunning
// it.
void Put(ENCODER *psEnc, uint32_t ui32Byte)
{
    if (psEnc->ui32Len >= kScratchBytes)
        Fail(psEnc);
    psEnc->aui8Buf[psEnc->ui32Len++] = (uint8_t)ui32Byte;
}

// Takes a bool, so any non-zero mask result collapses to 1 before the shift. Bit(N1 & 0x80, 0)
// therefore moves bit 7 down to bit 0, and a flag test works wherever the flag sits in its word.
inline uint32_t Bit(bool b, uint32_t ui32Shift) { return (b ? 1u : 0u) << ui32Shift; }

// Presence depends on the bank alone; the register number of an unused operand is never consulted.
inline bool Present(const VSC_BANK_OPERAND *psOp) { return psOp->sOperand.ui32Bank != VSC_BANK_UNUSED; }

inline bool SlotUsed(const VSC_INSTRUCTION_GROUP *psGroup, uint32_t ui32Slot)
{
    return psGroup->asSlots[ui32Slot].eOpcode != VSC_OPCODE_EMPTY;
}

inline bool OpIs(const VSC_OPERAND *psOp, uint32_t ui32Bank, uint32_t ui32Number)
{
    return psOp->ui32Bank == ui32Bank && psOp->ui32Number == ui32Number;
}

inline bool IsImmediate(const VSC_OPERAND *psOp) { return psOp->ui32Bank == VSC_BANK_IMMEDIATE; }

/* A bank-0 selector 0-5 naming one of the group's sources, else 0. */
inline uint32_t SourceSelector(const VSC_OPERAND *psOp)
{
    // A result of 0 can mean selector 0 or an operand that is no selector at all; callers cannot
    // tell the two apart from the value.
    return (psOp->ui32Bank == 0 && psOp->ui32Number <= 5) ? psOp->ui32Number : 0;
}

/* ---- Registers ---- */

void VSCEncodeRegister(const VSC_BANK_OPERAND *psBankOp, uint32_t *pui32N, uint32_t *pui32C)
{
    // Splits an operand into an 8-bit number N and a 3-bit code C, which the set encoders then
    // scatter over their bytes. Three cases exist: an index register itself, a plain register, and
    // a register addressed through an index register.
    const VSC_OPERAND *psOp = &psBankOp->sOperand;
    uint32_t ui32N = 0;
    uint32_t ui32C = 0;
    if (psOp->ui32Bank == VSC_BANK_INDEX) {
        // Index registers share one fixed N of 0xA0 and are told apart by the code: number 0 gives
        // 6, number 1 gives 7.
        ui32C = psOp->ui32Number == 0 ? 6 : (psOp->ui32Number == 1 ? 7 : 0);
        ui32N = 0xA0;
    } else if (psOp->i32IndexReg == -1) {
        // An index register of -1 means plain addressing. Banks 0-4 each have a code of their own
        // and keep the number unchanged, so bank 1 number 9 becomes C = 2, N = 9.
        switch (psOp->ui32Bank) {
        case 0: ui32C = 1; ui32N = psOp->ui32Number; break;
        case 1: ui32C = 2; ui32N = psOp->ui32Number; break;
        case 2: ui32C = 3; ui32N = psOp->ui32Number; break;
        case 3: ui32C = 5; ui32N = psOp->ui32Number; break;
        case 4: ui32C = 4; ui32N = psOp->ui32Number; break;
        // From here on the banks share code 0 and are separated by ranges of N instead: number 3
        // becomes 35 in bank 6, 107 in bank 7 and 39 in bank 12.
        case 6: ui32N = psOp->ui32Number + 32; break;
        case 7: ui32N = psOp->ui32Number + 104; break;
        case 8:
        case 9: ui32N = psOp->ui32Number; break;
        case 12: ui32N = psOp->ui32Number + 36; break;
        // This bank counts downwards: number 1 gives 43 and number 2 gives 42.
        case 13: ui32N = 44 - psOp->ui32Number; break;
        default: break;
        }
    } else {
        // With an index register the code is taken up by that register, so the bank moves into the
        // upper bits of N.
        uint32_t ui32Base = 0;
        switch (psOp->ui32Bank) {
        case 0: ui32Base = 0x00; break;
        case 1: ui32Base = 0x20; break;
        case 2: ui32Base = 0x40; break;
        case 4: ui32Base = 0x60; break;
        case 10: ui32Base = 0x80; break;
        case 3: ui32Base = 0xC0; break;
        case 6: ui32Base = 0xE0; break;
        default: break;
        }
        ui32C = psOp->i32IndexReg == 0 ? 6 : (psOp->i32IndexReg == 1 ? 7 : 0);
        // The base is ORed in, not added, so number plus range has to stay below 0x20 or it mixes
        // with the bank bits. Bank 1, number 3, range 4 gives 7 | 0x20 = 0x27.
        ui32N = ((psOp->ui32Number + psBankOp->ui32IndexRange) & 0xFF) | ui32Base;
    }
    *pui32N = ui32N & 0xFF;
    *pui32C = ui32C;
}

/* One register alone: 1 byte, or 2 when high number bits, code bits 1-2 or a selector code need it. */
void EncodeSingleRegister(ENCODER *psEnc, uint32_t ui32N, uint32_t ui32C, uint32_t ui32Sel)
{
    // Bit 7 of the first byte announces the second. N = 5, C = 1 fits in the single byte 0x45; N =
    // 70, C = 1 needs bit 6 of N as well and becomes 0xC6 0x01.
    const bool bSecond = (ui32N & 0xC0) || (ui32C & 6) || ui32Sel;
    Put(psEnc, (ui32N & 0x3F) | Bit(ui32C & 1, 6) | Bit(bSecond, 7));
    if (bSecond)
        Put(psEnc, ((ui32N >> 6) & 3) | (((ui32C >> 1) & 3) << 2) | ((ui32Sel & 3) << 4));
}

/* Source set 0 (S0-S2 with selector 0) or source set 1 (S3-S5, no selector). */
uint32_t EncodeSourceSet(ENCODER *psEnc, uint32_t ui32First)
{
    // Indexed by source count minus one, then by selector value. Values 3-5 have the same code in
    // every row, while value 1 gets code 4 only with two or more sources and value 2 gets code 5
    // only with three. Codes 4 and 5 need a third bit, which forces the longest form below.
    static const uint32_t aaui32SelCode[3][6] = {{0, 0, 0, 1, 2, 3}, {0, 4, 0, 1, 2, 3}, {0, 4, 5, 1, 2, 3}};
    const VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const VSC_BANK_OPERAND *psSrc = &psGroup->asSources[ui32First];
    const bool bSet0 = ui32First == 0;
    const uint32_t ui32Start = psEnc->ui32Len;

    // The highest source present sets the count, so a gap is kept as a place holder: with the
    // third present and the second unused, n is 3 and the second encodes as N = 0, C = 0. A set
    // with no source at all still counts as 1 and writes at least one byte.
    const uint32_t n = Present(&psSrc[2]) ? 3 : (Present(&psSrc[1]) ? 2 : 1);
    uint32_t aui32N[3] = {0, 0, 0};
    uint32_t aui32C[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; i++)
        if (Present(&psSrc[i]))
            VSCEncodeRegister(&psSrc[i], &aui32N[i], &aui32C[i]);

    uint32_t ui32Sel = 0;
    const VSC_SELECTOR *psSel0 = &psGroup->asSelectors[0];
    // Only set 0 has room for a selector. The limit of 5 also keeps the lookup inside the table;
    // larger values encode as 0.
    if (bSet0 && psSel0->ui32Kind != VSC_SELECTOR_KIND_UNUSED && psSel0->ui32Value <= 5)
        ui32Sel = aaui32SelCode[n - 1][psSel0->ui32Value];

    /* The middle source (and the third of set 1) has room for bank codes 0-3 only: a code
     * that does not fit would silently name another register, so refuse it. */
    if (n >= 2 && (aui32C[1] & 4))
        Fail(psEnc);
    // Set 0 is exempt because its fifth byte has a spare bit, bit 7, for the top code bit of the
    // third source.
    if (n == 3 && !bSet0 && (aui32C[2] & 4))
        Fail(psEnc);

    const uint32_t N0 = aui32N[0], N1 = aui32N[1], N2 = aui32N[2];
    const uint32_t C0 = aui32C[0], C1 = aui32C[1], C2 = aui32C[2];
    if (n == 1) {
        EncodeSingleRegister(psEnc, N0, C0, ui32Sel);
    } else if (n == 2) {
        // The fourth byte holds the leftovers: bit 7 of both numbers, the top code bit of the
        // first source and the third selector bit.
        const bool bByte3 = (C0 & 4) || (N0 & 0x80) || (N1 & 0x80) || (ui32Sel & 4);
        // The third byte must be present whenever the fourth is, since the flag announcing the
        // fourth is its bit 7. With N0 = 5, C0 = 1, N1 = 40, C1 = 1, the bits N1 & 0xE0 force it
        // and the set becomes 0xC5 0xE8 0x01.
        const bool bByte2 = bByte3 || (N0 & 0xC0) || (N1 & 0xE0) || (C0 & 2) || (C1 & 2) || ui32Sel;
        Put(psEnc, (N0 & 0x3F) | Bit(C0 & 1, 6) | 0x80);
        // The top two bits of the second byte tell the forms apart: 00 for a single register, 01
        // for three sources, and bit 7 set for two. Here bit 6 is then free to announce the third
        // byte.
        Put(psEnc, (N1 & 0x1F) | Bit(C1 & 1, 5) | Bit(bByte2, 6) | 0x80);
        if (bByte2)
            Put(psEnc, ((N1 >> 5) & 3) | Bit(N0 & 0x40, 2) | Bit(C1 & 2, 3) | Bit(C0 & 2, 4) |
                           ((ui32Sel & 3) << 5) | Bit(bByte3, 7));
        if (bByte3)
            Put(psEnc, Bit(N1 & 0x80, 0) | Bit(N0 & 0x80, 1) | Bit(C0 & 4, 3) | Bit(ui32Sel & 4, 4));
    } else {
        // Three sources take four or five bytes. Everything that does not fit in the first four is
        // gathered in the fifth, so one such bit in any source is enough to require it.
        const bool bByte4 = (C0 & 4) || (N0 & 0x80) || (N1 & 0x80) || (ui32Sel & 4) || (N2 & 0xC0) ||
                            (bSet0 && (C2 & 4));
        Put(psEnc, (N0 & 0x3F) | Bit(C0 & 1, 6) | 0x80);
        // Bit 7 stays clear and bit 6 is set, which marks the three-source form. The next byte
        // needs no flag because this form always has it.
        Put(psEnc, (N1 & 0x1F) | Bit(C1 & 1, 5) | 0x40);
        Put(psEnc, ((N1 >> 5) & 3) | Bit(N0 & 0x40, 2) | Bit(C1 & 2, 3) | Bit(C0 & 2, 4) |
                       ((ui32Sel & 3) << 5) | Bit(bByte4, 7));
        // Six number bits and the two low code bits of the third source; number bits 6-7 go to the
        // fifth byte.
        Put(psEnc, (N2 & 0x3F) | ((C2 & 3) << 6));
        if (bByte4)
            Put(psEnc, Bit(N1 & 0x80, 0) | Bit(N0 & 0x80, 1) | Bit(C0 & 4, 3) | Bit(ui32Sel & 4, 4) |
                           (((N2 >> 6) & 3) << 5) | Bit(bSet0 && (C2 & 4), 7));
    }
    return psEnc->ui32Len - ui32Start;
}

uint32_t VSCEncodeSourceSet0(ENCODER *psEnc) { return EncodeSourceSet(psEnc, 0); }
uint32_t VSCEncodeSourceSet1(ENCODER *psEnc) { return EncodeSourceSet(psEnc, 3); }

// With no destination present nothing is written. That reads back correctly because bits 1 and 2
// of header byte 1 already say which destinations follow.
uint32_t VSCEncodeDestinations(ENCODER *psEnc)
{
    const VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const uint32_t ui32Start = psEnc->ui32Len;
    const bool bW0 = Present(&psGroup->asDests[0]);
    const bool bW1 = Present(&psGroup->asDests[1]);
    uint32_t N0 = 0, C0 = 0, N1 = 0, C1 = 0;
    if (bW0)
        VSCEncodeRegister(&psGroup->asDests[0], &N0, &C0);
    if (bW1)
        VSCEncodeRegister(&psGroup->asDests[1], &N1, &C1);
    if (bW0 && bW1) {
        // Since the header gives the count, the first byte needs no continuation flag and can hold
        // seven number bits. N0 = 70, C0 = 1 with N1 = 5, C1 = 1 fits in 0xC6 0x45; only bits
        // beyond that call for a third byte.
        const bool bByte2 = (N1 & 0xC0) || (N0 & 0x80) || (C0 & 6) || (C1 & 6);
        Put(psEnc, (N0 & 0x7F) | Bit(C0 & 1, 7));
        Put(psEnc, (N1 & 0x3F) | Bit(C1 & 1, 6) | Bit(bByte2, 7));
        if (bByte2)
            Put(psEnc, Bit(N0 & 0x80, 0) | (((C0 >> 1) & 3) << 1) | (((N1 >> 6) & 3) << 3) |
                           (((C1 >> 1) & 3) << 5));
    } else if (bW0) {
        // A lone destination has the same bytes whether it is the first or the second; only the
        // header bits distinguish them.
        EncodeSingleRegister(psEnc, N0, C0, 0);
    } else if (bW1) {
        EncodeSingleRegister(psEnc, N1, C1, 0);
    }
    return psEnc->ui32Len - ui32Start;
}

/* ---- Header ---- */

bool HeaderOlchk(const VSC_INSTRUCTION_GROUP *psGroup)
{
    // The caller can force the bit. Otherwise it is derived from what the group touches: bank 6 as
    // source or destination, a special register marked for it, or certain back-end instructions.
    if (psGroup->ui32Flags & VSC_GROUP_FLAG_OLCHK)
        return true;
    for (uint32_t i = 0; i < 6; i++) {
        const VSC_OPERAND *psOp = &psGroup->asSources[i].sOperand;
        if (psOp->ui32Bank == 6)
            return true;
        if (psOp->ui32Bank == VSC_BANK_SPECIAL) {
            // A number without a row in the table yields null and simply does not set the bit.
            const VSC_SPECIAL_REGISTER *psRow = VSCGetSpecialRegister(psOp->ui32Number);
            if (psRow && (psRow->ui32Flags & VSC_SPECIAL_FLAG_SETS_OLCHK))
                return true;
        }
    }
    for (uint32_t i = 0; i < 2; i++)
        if (psGroup->asDests[i].sOperand.ui32Bank == 6)
            return true;
    const VSC_INSTRUCTION *psBackend = &psGroup->asSlots[5];
    switch (psBackend->eOpcode) {
    case VSC_OPCODE_ATST:
        // The same modifier also sets bit 0 of the atst byte in EncodeBackend, so the header and
        // the instruction agree on it.
        return !(psBackend->aui32Mods[0] & VSC_MOD1_IFB);
    case VSC_OPCODE_DEPTHF:
    case VSC_OPCODE_MOVMSK:
        return true;
    default:
        return false;
    }
}

/* Layout code of bits 4-6 of header byte 1 for a MAIN group, or 0xF for a combination that
 * has none (the encoder then refuses the group). */
uint32_t MainLayoutCode(const VSC_INSTRUCTION_GROUP *psGroup)
{
    const bool b0 = SlotUsed(psGroup, 0), b1 = SlotUsed(psGroup, 1), b5 = SlotUsed(psGroup, 5);
    // Slots 2, 3 and 4 count as one unit here; which of them are really used is told later by the
    // bytes of the move, test and pack instructions.
    const bool bP2 = SlotUsed(psGroup, 2) || SlotUsed(psGroup, 3) || SlotUsed(psGroup, 4);
    const uint32_t ui32Key = Bit(b0, 0) | Bit(b1, 1) | Bit(bP2, 2) | Bit(b5, 3);
    // Slots 0, 3 and 5 in use give the key 1 + 4 + 8 = 0xD and layout 6. Slots 0 and 5 without any
    // of 2-4 give 9, which has no layout, and an entirely empty group is refused as well.
    switch (ui32Key) {
    case 0x1: return 0;
    case 0x4: return 1;
    case 0x8: return 2;
    case 0x3: return 3;
    case 0x5: return 4;
    case 0x7: return 5;
    case 0xD: return 6;
    case 0xF: return 7;
    default: return 0xF;
    }
}

// Byte 0 must already be reserved, as AssembleGroup does, because this writes bytes 1 and 2 behind
// it. The result, 2 or 3, counts byte 0 too.
uint32_t VSCEncodeHeader(ENCODER *psEnc)
{
    const VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const uint32_t ui32Sel = psGroup->ui32HeaderSelector;
    const uint32_t ui32Flags = psGroup->ui32Flags;
    const uint32_t ui32Kind = psGroup->eKind;

    // Bit 0 takes the low half of the two-bit header selector; the high half goes to bit 0 of byte
    // 2. Bits 4-6 are filled in per group kind below, and bit 7 announces byte 2.
    uint32_t ui32B1 = Bit(ui32Sel & 1, 0) | Bit(Present(&psGroup->asDests[0]), 1) |
                      Bit(Present(&psGroup->asDests[1]), 2) | Bit(HeaderOlchk(psGroup), 3);
    uint32_t ui32KindCode = 0;
    if (ui32Kind == VSC_GROUP_KIND_MAIN) {
        /* A slot combination without a layout code has no header that reads back: the marker
         * bits would announce a byte 2 that may not follow and misframe the group. */
        const uint32_t ui32Layout = MainLayoutCode(psGroup);
        if (ui32Layout > 7)
            Fail(psEnc);
        ui32B1 |= ui32Layout << 4;
    } else if (ui32Kind == VSC_GROUP_KIND_BITWISE) {
        ui32KindCode = 2;
        /* The slots 0-2 byte is always present (the decoder requires it), see EncodeBitwise. */
        ui32B1 |= 0x10 | Bit(SlotUsed(psGroup, 3), 5) | Bit(SlotUsed(psGroup, 4) || SlotUsed(psGroup, 5), 6);
    } else {
        ui32KindCode = ui32Kind == VSC_GROUP_KIND_CONTROL ? 3 : 7;
    }

    // Byte 2 can be left out only for a MAIN group that would have nothing to put there: selector
    // 0, the low three flag bits clear and a count of at most 1. The other kinds always need it
    // for their kind code.
    const bool bByte2 = ui32Kind != VSC_GROUP_KIND_MAIN || (ui32Flags & 7) || ui32Sel != 0 ||
                        psGroup->ui32Count > 1;
    if (bByte2)
        ui32B1 |= 0x80;
    Put(psEnc, ui32B1);
    if (!bByte2)
        return 2;

    uint32_t ui32B2 = Bit(ui32Sel & 2, 0) | (ui32KindCode << 5);
    // For CONTROL groups bits 1-4 and 7 stay zero, because EncodeControl later ORs its operation
    // into this very byte.
    if (ui32Kind != VSC_GROUP_KIND_CONTROL) {
        const uint32_t ui32Count = psGroup->ui32Count;
        // A count of 1-4 is stored less one in bits 1-2, so 3 is written as 4. Anything outside
        // that range is written like a count of 1.
        ui32B2 |= ((ui32Count >= 1 && ui32Count <= 4) ? ui32Count - 1 : 0) << 1;
        ui32B2 |= Bit(ui32Flags & VSC_GROUP_FLAG_ATOM, 3) | Bit(ui32Flags & VSC_GROUP_FLAG_CREL, 4) |
                  Bit(ui32Flags & VSC_GROUP_FLAG_END, 7);
    }
    Put(psEnc, ui32B2);
    return 3;
}

/* ---- MAIN instruction section ---- */

/* Value of a load/store address operand: a bank-0 selector 0-5, or an immediate 1-16 (16 as 0). */
uint32_t AddressValue(const VSC_OPERAND *psOp)
{
    if (psOp->ui32Bank == 0 && psOp->ui32Number <= 5)
        return psOp->ui32Number;
    // Immediate 16 wraps to 0 and would look like selector 0; the load and store encoders keep
    // them apart with a separate immediate bit in their first byte.
    if (IsImmediate(psOp) && psOp->ui32Number >= 1 && psOp->ui32Number <= 16)
        return psOp->ui32Number & 0xF;
    return 0;
}

// Writes slot 5, which comes first after the header. An empty slot writes no byte, and the layout
// code in the header already tells the reader whether this part exists.
void EncodeBackend(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    const VSC_OPERAND *psOps = psSlot->asOperands;
    const uint32_t m1 = psSlot->aui32Mods[0];
    const uint32_t m2 = psSlot->aui32Mods[1];
    switch (psSlot->eOpcode) {
    case VSC_OPCODE_SMP1D:
    case VSC_OPCODE_SMP2D:
    case VSC_OPCODE_SMP3D: {
        const uint32_t ui32Lod = VSCModifierCode(m2, VSC_SAMPLE_LOD_MODS, 1, 4);
        // One to four components are stored less one. Any other operand encodes as 0, the same as
        // one component.
        const uint32_t ui32Comp = (IsImmediate(&psOps[6]) && psOps[6].ui32Number >= 1 && psOps[6].ui32Number <= 4)
                                      ? psOps[6].ui32Number - 1 : 0;
        // Any one of these modifiers makes the third byte necessary, even though some of them show
        // up there only through the shared data code.
        const bool bB2 = (m2 & (VSC_MOD2_PROJ | VSC_MOD2_PPLOD | VSC_MOD2_DATA | VSC_MOD2_INFO | VSC_MOD2_NNCOORDS |
                                VSC_MOD2_SOO | VSC_MOD2_SNO | VSC_MOD2_BOTH | VSC_MOD2_TAO)) != 0;
        const bool bCache = (m2 & (VSC_MOD2_WRT | VSC_MOD2_BYPASS | VSC_MOD2_FORCELINEFILL)) != 0;
        // Relies on the three sample opcodes being consecutive in the enumeration: the second one
        // gives dimension 2, placed as 0x40 in the next byte.
        const uint32_t ui32Dim = psSlot->eOpcode - VSC_OPCODE_SMP1D + 1;
        Put(psEnc, 0xE4 | Bit(psOps[0].ui32Number == 1, 3) | Bit(m2 & VSC_MOD2_FCNORM, 4));
        // Bits 4 and 7 announce the two optional bytes, so both conditions have to be settled
        // before this byte is written.
        Put(psEnc, ui32Lod | (ui32Comp << 2) | Bit(bB2, 4) | (ui32Dim << 5) | Bit(bCache, 7));
        if (bB2) {
            const uint32_t ui32Data = VSCModifierCode(m2, VSC_SAMPLE_DATA_MODS, 1, 4);
            Put(psEnc, Bit(m2 & VSC_MOD2_TAO, 0) | Bit(m2 & VSC_MOD2_SOO, 1) | Bit(m2 & VSC_MOD2_SNO, 2) |
                           Bit(m2 & VSC_MOD2_NNCOORDS, 3) | (ui32Data << 4) | Bit(m2 & VSC_MOD2_PROJ, 6) |
                           Bit(m2 & VSC_MOD2_PPLOD, 7));
        }
        if (bCache) {
            uint32_t ui32Mode;
            // Bit 0 of the cache byte says whether the mode is a write or a read mode, and the two
            // use different code sets. A write modifier therefore takes priority over the
            // read-side ones.
            if (m2 & VSC_MOD2_WRT)
                ui32Mode = VSCModifierCode(m2, VSC_CACHE_WRITE_MODS, 0, 3);
            else
                ui32Mode = (m2 & VSC_MOD2_BYPASS) ? 1 : (m2 & VSC_MOD2_FORCELINEFILL) ? 2 : 0;
            Put(psEnc, Bit(m2 & VSC_MOD2_WRT, 0) | (ui32Mode << 1));
        }
        break;
    }
    case VSC_OPCODE_UVSW: {
        if (!(m1 & VSC_MOD1_WRITE)) {
            // Without the write modifier a non-zero code is the complete instruction in one byte.
            // A zero code falls through to the two-byte form below.
            const uint32_t ui32Code = VSCModifierCode(m1, VSC_UVSW_MODS, 1, 6);
            if (ui32Code) {
                Put(psEnc, ui32Code);
                break;
            }
        }
        const bool bImm = IsImmediate(&psOps[1]);
        const uint32_t ui32Code = ((m1 & VSC_MOD1_WRITEEMITENDTASK) && !(m1 & VSC_MOD1_WRITE)) ? 6 : 0;
        Put(psEnc, ui32Code | Bit(bImm, 3) | ((psOps[0].ui32Number & 0xF) << 4));
        // An immediate takes the full byte, while a source selector needs only three bits; bit 3
        // of the first byte says which one it is.
        Put(psEnc, bImm ? (psOps[1].ui32Number & 0xFF) : (psOps[1].ui32Number & 7));
        break;
    }
    case VSC_OPCODE_EMITPIX:
        Put(psEnc, 0xC0 | Bit(m1 & VSC_MOD1_FREEP, 1));
        break;
    case VSC_OPCODE_FITR:
    case VSC_OPCODE_FITRP: {
        const bool bFitrp = psSlot->eOpcode == VSC_OPCODE_FITRP;
        const uint32_t ui32B0 = 0xA0 | VSCModifierCode(m1, VSC_INTERP_MODE_MODS, 0, 3);
        // The count operand sits one place later in the fitrp form. A count of 16 wraps to 0, and
        // a missing or out-of-range count also gives 0.
        const VSC_OPERAND *psCount = &psOps[bFitrp ? 4 : 3];
        const uint32_t ui32Count = (IsImmediate(psCount) && psCount->ui32Number >= 1 && psCount->ui32Number <= 16)
                                       ? (psCount->ui32Number & 0xF) : 0;
        Put(psEnc, ui32B0 | Bit(psOps[1].ui32Number == 1, 3) | Bit(bFitrp, 4));
        Put(psEnc, ui32Count | Bit(m1 & VSC_MOD1_SAT, 4));
        break;
    }
    case VSC_OPCODE_ATST:
        Put(psEnc, 0x82 | Bit(m1 & VSC_MOD1_IFB, 0) | Bit(OpIs(&psOps[0], 3, 0), 2));
        break;
    case VSC_OPCODE_DEPTHF:
        Put(psEnc, 0x80);
        break;
    case VSC_OPCODE_LD: {
        const bool bImm = IsImmediate(&psOps[2]);
        // The low three bits go into the second byte, the fourth into a third byte that exists
        // only for immediates. Immediate 12 puts 4 in bits 2-4 and 1 in the third byte; a selector
        // is at most 5 and needs no more than three bits.
        const uint32_t ui32Value = AddressValue(&psOps[2]);
        const uint32_t ui32Cache = (m2 & VSC_MOD2_BYPASS) ? 1 : (m2 & VSC_MOD2_FORCELINEFILL) ? 2 : 0;
        Put(psEnc, 0xE1 | Bit(psOps[1].ui32Number != 0, 3) | Bit(bImm, 4));
        Put(psEnc, ui32Cache | ((ui32Value & 7) << 2) | (SourceSelector(&psOps[3]) << 5));
        if (bImm)
            Put(psEnc, (ui32Value >> 3) & 1);
        break;
    }
    case VSC_OPCODE_ST: {
        const bool bImm = IsImmediate(&psOps[3]);
        const uint32_t ui32Value = AddressValue(&psOps[3]);
        const uint32_t ui32Cache = VSCModifierCode(m2, VSC_CACHE_WRITE_MODS, 0, 3);
        const uint32_t ui32Op1 = (IsImmediate(&psOps[1]) && psOps[1].ui32Number <= 2) ? psOps[1].ui32Number : 0;
        const bool bTiled = (m2 & VSC_MOD2_TILED) != 0;
        Put(psEnc, 0xE2 | Bit(psOps[2].ui32Number != 0, 3) | Bit(bImm, 4));
        Put(psEnc, ui32Cache | ((ui32Value & 7) << 2) | (SourceSelector(&psOps[4]) << 5));
        // Unlike a load, a store always has this third byte, because it also holds the operand 1
        // value and a selector. Bit 7 announces the fourth byte of the tiled form.
        Put(psEnc, ((ui32Value >> 3) & 1) | (ui32Op1 << 2) | (SourceSelector(&psOps[0]) << 4) | Bit(bTiled, 7));
        if (bTiled)
            Put(psEnc, SourceSelector(&psOps[5]));
        break;
    }
    case VSC_OPCODE_PHAS_IMM: {
        // Bit 0 marks the immediate form; the register form below starts from 0x40 without it.
        // Only the low six bits of the operand survive the shift and mask.
        Put(psEnc, 0x41 | Bit(m2 & VSC_MOD2_LASTPHASE, 1) | ((psOps[0].ui32Number << 2) & 0xFC));
        // The rate is stored in units of four, so 8 is written as 2. Without either rate modifier
        // the second byte is still written, as 0, and the rate is dropped.
        const uint32_t ui32Rate = (psOps[1].ui32Number >> 2) & 0x3F;
        if (m2 & VSC_MOD2_SELECTIVESMPRATE)
            Put(psEnc, 0x40 | ui32Rate);
        else if (m2 & VSC_MOD2_FULLSMPRATE)
            Put(psEnc, 0x80 | ui32Rate);
        else
            Put(psEnc, 0);
        break;
    }
    case VSC_OPCODE_PHAS_REG:
        Put(psEnc, 0x40 | ((psOps[0].ui32Number << 2) & 0xFC));
        Put(psEnc, psOps[1].ui32Number & 0xFF);
        break;
    case VSC_OPCODE_ATOM_ADD:
    case VSC_OPCODE_ATOM_SUB:
    case VSC_OPCODE_ATOM_XCHG:
    case VSC_OPCODE_ATOM_UMIN:
    case VSC_OPCODE_ATOM_IMIN:
    case VSC_OPCODE_ATOM_UMAX:
    case VSC_OPCODE_ATOM_IMAX:
    case VSC_OPCODE_ATOM_AND:
    case VSC_OPCODE_ATOM_OR:
    case VSC_OPCODE_ATOM_XOR: {
        // The codes skip 3, so a table is needed in place of a plain subtraction: the fourth
        // opcode maps to 4. The table follows the enumeration order of the atomic opcodes and has
        // to change with it.
        static const uint8_t aui8Code[10] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10};
        Put(psEnc, 0xE5 | Bit(psOps[1].ui32Number != 0, 3));
        Put(psEnc, (psOps[2].ui32Number & 7) | Bit(m2 & VSC_MOD2_BYPASS, 3) |
                       ((uint32_t)aui8Code[psSlot->eOpcode - VSC_OPCODE_ATOM_ADD] << 4));
        Put(psEnc, psOps[0].ui32Number & 0xFF);
        break;
    }
    case VSC_OPCODE_SETL:
        Put(psEnc, psOps[0].ui32Number == 1 ? 0x61 : 0x60);
        break;
    case VSC_OPCODE_MOVMSK:
        if (m1 & VSC_MOD1_SM) {
            Put(psEnc, 0x39);
            Put(psEnc, psOps[1].ui32Number & 0xFF);
        } else {
            Put(psEnc, 0x31);
        }
        break;
    case VSC_OPCODE_SAVMSK_VM:
    case VSC_OPCODE_SAVMSK_ICM:
    case VSC_OPCODE_SAVMSK_ICMOC:
    case VSC_OPCODE_SAVMSK_ICMI:
    case VSC_OPCODE_SAVMSK_CAXY:
        Put(psEnc, 0x20 + (psSlot->eOpcode - VSC_OPCODE_SAVMSK_VM));
        break;
    case VSC_OPCODE_SAVMSK_TIRCAXY:
        Put(psEnc, 0x20);
        break;
    case VSC_OPCODE_IDF:
        Put(psEnc, 0xE0 | Bit(psOps[0].ui32Number != 0, 3));
        Put(psEnc, psOps[1].ui32Number & 0xFF);
        break;
    case VSC_OPCODE_EMPTY:
        break;
    default:
        Fail(psEnc); /* no encoding in the back-end slot */
    }
}

// Gives a two-bit code: internal registers 1, 2 and 7 map to 1, 2 and 3, and every other operand
// maps to 0.
uint32_t MoveCode(const VSC_OPERAND *psOp)
{
    if (psOp->ui32Bank != VSC_BANK_INTERNAL)
        return 0;
    switch (psOp->ui32Number) {
    case 1: return 1;
    case 2: return 2;
    case 7: return 3;
    default: return 0;
    }
}

void EncodeMove(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    const VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const VSC_OPERAND *psOps = psSlot->asOperands;
    if (psSlot->eOpcode == VSC_OPCODE_EMPTY)
        return;
    if (psSlot->eOpcode != VSC_OPCODE_MOV && psSlot->eOpcode != VSC_OPCODE_MOVC)
        Fail(psEnc);
    const bool bMov = psSlot->eOpcode == VSC_OPCODE_MOV;
    // True when neither a test nor a pack follows. The reader learns this from bit 0 of the second
    // byte, or from that byte being absent.
    const bool bPhase2Ends = !SlotUsed(psGroup, 2) && !SlotUsed(psGroup, 3);
    // The write mask travels in bits 8-11 of the first operand's flags.
    const uint32_t ui32Mask = (psOps[0].ui32Flags >> 8) & 0xF;
    const uint32_t ui32Codes = bMov ? MoveCode(&psOps[1]) : (MoveCode(&psOps[3]) | (MoveCode(&psOps[4]) << 2));
    // The second byte is dropped only for a movc that ends this part with a full mask, so its
    // absence stands for exactly those settings. Selecting internal registers 1 and 2 then gives
    // the one byte 0xC9; with a pack behind it, it becomes 0xD9 0x3C.
    const bool bB1 = !(!bMov && bPhase2Ends && ui32Mask == 0xF);
    Put(psEnc, 0xC0 | ui32Codes | Bit(bB1, 4));
    if (bB1)
        Put(psEnc, Bit(bPhase2Ends, 0) | Bit(bMov, 1) | (ui32Mask << 2));
}

void EncodeTest(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    const VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const VSC_OPERAND *psOps = psSlot->asOperands;
    if (psSlot->eOpcode == VSC_OPCODE_EMPTY)
        return;
    // Depends on the test opcodes being contiguous: the range check guards the subtraction that
    // forms the condition code in bits 1-3.
    if (psSlot->eOpcode < VSC_OPCODE_TSTZ || psSlot->eOpcode > VSC_OPCODE_TSTGE)
        Fail(psEnc);
    const uint32_t m1 = psSlot->aui32Mods[0];
    const uint32_t ui32Type = VSCModifierCode(m1, VSC_TEST_TYPE_MODS, 0, 7);
    // A component is meaningful only for types 1-4; for the others the field is forced to 0
    // whatever the operand flags say.
    const uint32_t ui32Comp = (ui32Type >= 1 && ui32Type <= 4) ? VSCComponentSelect(psOps[2].ui32Flags) : 0;
    const bool bPackEmpty = !SlotUsed(psGroup, 2);
    // Only a type 0 test with a pack behind it can do without the second byte. When no pack
    // follows, the byte is needed to carry the end marker in bit 4.
    const bool bB1 = !(ui32Type == 0 && !bPackEmpty);
    Put(psEnc, 0xE0 | Bit(OpIs(&psOps[1], 3, 0), 0) | ((psSlot->eOpcode - VSC_OPCODE_TSTZ) << 1) | Bit(bB1, 4));
    if (bB1)
        Put(psEnc, (ui32Comp << 2) | Bit(bPackEmpty, 4) | (ui32Type << 5));
}

void EncodePack(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    if (psSlot->eOpcode == VSC_OPCODE_EMPTY)
        return;
    // A negative result means the opcode has no pack format, so the group is refused before any
    // byte of this slot is written.
    const int32_t i32Code = VSCPackFormatCode(psSlot->eOpcode);
    if (i32Code < 0)
        Fail(psEnc);
    const uint32_t m1 = psSlot->aui32Mods[0];
    Put(psEnc, 0x9C);
    Put(psEnc, (uint32_t)i32Code | Bit(m1 & VSC_MOD1_SCALE, 5) | Bit(m1 & VSC_MOD1_ROUNDZERO, 6) |
                   Bit(psSlot->eOpcode == VSC_OPCODE_PCK_PROG, 7));
}

void VSCEncodeFmad(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    const VSC_OPERAND *psOps = psSlot->asOperands;
    const bool bLp = psSlot->eOpcode == VSC_OPCODE_FMAD_LP;
    const uint32_t f1 = psOps[1].ui32Flags, f2 = psOps[2].ui32Flags, f3 = psOps[3].ui32Flags;
    // The first byte has room for saturation, the sign of operand 3 and both modifiers of operand
    // 1. Negating operand 3 alone gives 0xC2, while negating operand 2 alone needs the second byte
    // and gives 0xD0 0x04.
    const bool bB1 = bLp || (f3 & (VSC_SRCMOD_ABS | VSC_SRCMOD_FLR)) || (f2 & (VSC_SRCMOD_NEG | VSC_SRCMOD_ABS));
    Put(psEnc, 0xC0 | Bit(psSlot->aui32Mods[0] & VSC_MOD1_SAT, 0) | Bit(f3 & VSC_SRCMOD_NEG, 1) |
                   Bit(f1 & VSC_SRCMOD_ABS, 2) | Bit(f1 & VSC_SRCMOD_NEG, 3) | Bit(bB1, 4));
    if (bB1)
        Put(psEnc, Bit(f3 & VSC_SRCMOD_ABS, 0) | Bit(f3 & VSC_SRCMOD_FLR, 1) | Bit(f2 & VSC_SRCMOD_NEG, 2) |
                       Bit(f2 & VSC_SRCMOD_ABS, 3) | Bit(bLp, 4));
}

/* First byte plus the optional ".abs"/".neg" byte of the one-source instructions. */
void EncodeUnaryFloat(ENCODER *psEnc, uint32_t ui32B0, const VSC_OPERAND *psSrc)
{
    // Bit 4 announces the modifier byte, so the base codes passed in must leave it clear. A
    // negated source on base 0x80 gives 0x90 0x02.
    const bool bB1 = (psSrc->ui32Flags & (VSC_SRCMOD_NEG | VSC_SRCMOD_ABS)) != 0;
    Put(psEnc, ui32B0 | Bit(bB1, 4));
    if (bB1)
        Put(psEnc, Bit(psSrc->ui32Flags & VSC_SRCMOD_ABS, 0) | Bit(psSrc->ui32Flags & VSC_SRCMOD_NEG, 1));
}

void EncodeF16Sop(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const VSC_OPERAND *psOps = psSlot->asOperands;
    const VSC_BANK_OPERAND *psSrc = psGroup->asSources;
    bool abF16[6];
    // Only sources 0, 2 and 3 can be read as half floats; the flag on another source is ignored.
    // The three results are packed into bits 0-2 of ui32F.
    for (uint32_t i = 0; i < 6; i++)
        abF16[i] = (i == 0 || i == 2 || i == 3) && (psSrc[i].sOperand.ui32Flags & VSC_BANKMOD_F16);
    const uint32_t ui32F = Bit(abF16[0], 0) | Bit(abF16[2], 1) | Bit(abF16[3], 2);
    uint32_t ui32A = 0, ui32C = 0;
    for (uint32_t i = 0; i < 6; i++) {
        // A half-float source contributes no absolute or clamp bit, even if its operand carries
        // those flags.
        if (abF16[i])
            continue;
        ui32A |= Bit(psSrc[i].sOperand.ui32Flags & VSC_BANKMOD_ABS, i);
        ui32C |= Bit(psSrc[i].sOperand.ui32Flags & VSC_BANKMOD_CLAMP, i);
    }

    uint32_t aui32Src[VSC_INSTRUCTION_OPERANDS];
    uint32_t aui32Ext[VSC_INSTRUCTION_OPERANDS];
    for (uint32_t i = 0; i < VSC_INSTRUCTION_OPERANDS; i++) {
        const VSC_OPERAND *psOp = &psOps[i];
        const uint32_t fl = psOp->ui32Flags;
        // The low half wins when both element flags are set and is also the default when neither
        // is.
        const uint32_t ui32Half = (fl & VSC_SRCMOD_E0) ? 0 : ((fl & VSC_SRCMOD_E1) ? 1 : 0);
        uint32_t ui32Code = 0;
        if (psOp->ui32Bank == 0) {
            // Sources that can be half floats own two consecutive codes, one per half: 0-1 for
            // source 0, 3-4 for source 2, 5-6 for source 3. The upper half counts only if the
            // source really is a half float, so source 3 with E1 gives 6 or 5.
            switch (psOp->ui32Number) {
            case 0: ui32Code = abF16[0] ? ui32Half : 0; break;
            case 1: ui32Code = 2; break;
            case 2: ui32Code = 3 + (abF16[2] ? ui32Half : 0); break;
            case 3: ui32Code = 5 + (abF16[3] ? ui32Half : 0); break;
            case 4: ui32Code = 7; break;
            case 5: ui32Code = 8; break;
            default: break;
            }
        }
        // Two code sets are kept. Operands 3, 6, 8 and 11 use the plain source code; operands 4,
        // 7, 9 and 12 use the extended one, which adds 9 for the constant zero and 0xE or 0xF for
        // the halves of the saturated source.
        aui32Src[i] = ui32Code;
        if (psOp->ui32Bank == VSC_BANK_IMMEDIATE)
            aui32Ext[i] = psOp->ui32Number == 0 ? 9 : 0;
        else if (psOp->ui32Bank == VSC_BANK_SAT_SOURCE)
            aui32Ext[i] = 0xE + ui32Half;
        else
            aui32Ext[i] = ui32Code;
    }
    auto OneMinus = [psOps](uint32_t i) -> uint32_t {
        return ((psOps[i].ui32Flags & VSC_SRCMOD_ONEMINUS) && psOps[i].ui32Bank != VSC_BANK_SAT_SOURCE) ? 1 : 0;
    };
    auto Neg = [psOps](uint32_t i) -> uint32_t { return (psOps[i].ui32Flags & VSC_SRCMOD_NEG) ? 1 : 0; };
    // Operation numbers 0-3 are stored as they are, 4 becomes 5, and anything else falls back to
    // 0.
    auto Operation = [](uint32_t ui32Value) -> uint32_t { return ui32Value <= 3 ? ui32Value : (ui32Value == 4 ? 5 : 0); };

    const uint32_t f0 = psOps[0].ui32Flags, f1 = psOps[1].ui32Flags;
    const uint32_t ui32Jout = (f0 & VSC_SRCMOD_JOUTB) ? 1 : (f0 & VSC_SRCMOD_JOUTJ) ? 2 : (f0 & VSC_SRCMOD_JOUTJC) ? 3 : 0;
    const uint32_t ui32Kout = (f1 & VSC_SRCMOD_KOUTD) ? 1 : (f1 & VSC_SRCMOD_KOUTK) ? 2 : (f1 & VSC_SRCMOD_KOUTKC) ? 3 : 0;
    const bool bW0F16 = (psGroup->asDests[0].sOperand.ui32Flags & VSC_BANKMOD_F16) != 0;
    const uint32_t ui32Negs = Neg(3) | (Neg(6) << 1) | (Neg(8) << 2) | (Neg(11) << 3);
    // The short form leaves out the last four bytes when they would hold fixed values: source
    // codes 3, 5, 4 and 7, half floats on sources 0 and 2 only, no negation and no absolute. Clamp
    // bits do not matter here, since they are written in both forms.
    const bool bShort = aui32Src[3] == 3 && aui32Src[6] == 5 && aui32Src[8] == 4 && aui32Src[11] == 7 &&
                        ui32A == 0 && ui32F == 3 && ui32Negs == 0;

    Put(psEnc, 0x94);
    Put(psEnc, aui32Ext[4] | (aui32Ext[7] << 4));
    Put(psEnc, aui32Ext[9] | (aui32Ext[12] << 4));
    Put(psEnc, OneMinus(4) | (OneMinus(7) << 1) | (OneMinus(9) << 2) | (OneMinus(12) << 3) | (ui32Jout << 4) |
                   (ui32Kout << 6));
    Put(psEnc, Operation(psOps[5].ui32Number) | (Operation(psOps[10].ui32Number) << 3) |
                   Bit(bW0F16 && (f0 & VSC_SRCMOD_E1) && !(f0 & VSC_SRCMOD_E0), 6) | Bit(!bW0F16, 7));
    // Bit 7 tells the reader whether the four extra bytes follow, making the instruction 6 or 10
    // bytes long.
    Put(psEnc, ui32C | Bit(!bShort, 7));
    if (!bShort) {
        Put(psEnc, aui32Src[3] | (aui32Src[6] << 4));
        Put(psEnc, aui32Src[8] | (aui32Src[11] << 4));
        Put(psEnc, ui32Negs | (ui32F << 4));
        Put(psEnc, ui32A);
    }
    // Tells EncodeMain to leave out the output select byte. The flag stays set in the caller's
    // group after the call.
    psGroup->ui32Flags |= VSC_GROUP_FLAG_F16SOP;
}

void EncodeInteger(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    const VSC_OPERAND *psOps = psSlot->asOperands;
    const uint32_t ui32Op = psSlot->eOpcode;
    const bool b16 = ui32Op >= VSC_OPCODE_UADD16;
    static const uint8_t aui8Code[6] = {0, 2, 4, 1, 3, 5}; /* uadd umul umad iadd imul imad */
    // The 8-bit and 16-bit families list their six operations in the same order, so the remainder
    // gives the operation for both. The first signed add of the 16-bit family is at distance 9,
    // index 3, code 1.
    uint32_t ui32Code = aui8Code[(ui32Op - VSC_OPCODE_UADD8) % 6];
    const bool bCount1 = psEnc->psGroup->ui32Count == 1;
    const uint32_t f1 = psOps[1].ui32Flags, f2 = psOps[2].ui32Flags, f3 = psOps[3].ui32Flags;
    const uint32_t ui32Elems = VSC_SRCMOD_E1 | VSC_SRCMOD_E2 | VSC_SRCMOD_E3;
    const bool bMad = ui32Code >= 4;
    // For a single-component multiply-add the third operand's element is split between the code
    // and bit 7 of the second byte. E0 and E1 keep codes 4 and 5; E2, E3 or no element raise them
    // to 6 and 7, and bit 7 is set for E1 and E3.
    if (bCount1 && bMad && !(f3 & (VSC_SRCMOD_E0 | VSC_SRCMOD_E1)))
        ui32Code += 2;
    // The second byte is needed for any modifier, and with a count of 1 also for any non-zero
    // element on the two first sources, since the element byte comes only behind it.
    const bool bB1 = (psSlot->aui32Mods[0] & VSC_MOD1_SAT) || (f1 & (VSC_SRCMOD_NEG | VSC_SRCMOD_ABS)) ||
                     (f2 & VSC_SRCMOD_ABS) ||
                     (bMad && (f3 & (VSC_SRCMOD_NEG | VSC_SRCMOD_ABS | VSC_SRCMOD_E1 | VSC_SRCMOD_E3))) ||
                     (bCount1 && ((f1 | f2) & ui32Elems));
    Put(psEnc, 0xA0 | Bit(b16, 0) | (ui32Code << 1) | Bit(bB1, 4));
    if (!bB1)
        return;
    uint32_t ui32B1 = Bit(psSlot->aui32Mods[0] & VSC_MOD1_SAT, 0) | Bit(f1 & VSC_SRCMOD_ABS, 1) |
                      Bit(f1 & VSC_SRCMOD_NEG, 2) | Bit(f2 & VSC_SRCMOD_ABS, 3);
    if (bMad)
        ui32B1 |= Bit(f3 & VSC_SRCMOD_ABS, 4) | Bit(f3 & VSC_SRCMOD_NEG, 5) |
                  Bit(bCount1 && (f3 & (VSC_SRCMOD_E1 | VSC_SRCMOD_E3)), 7);
    Put(psEnc, ui32B1);
    // Nothing in the instruction itself announces this third byte; it follows from the count in
    // the header, so both must be taken from the same ui32Count.
    if (bCount1)
        Put(psEnc, VSCComponentSelect(f1) | (VSCComponentSelect(f2) << 2));
}

void EncodeWide(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    const VSC_OPERAND *psOps = psSlot->asOperands;
    const uint32_t ui32Op = psSlot->eOpcode;
    uint32_t ui32B0 = 0xE0;
    bool bSigned = false;
    switch (ui32Op) {
    case VSC_OPCODE_ADD64: ui32B0 = 0xE1; break;
    case VSC_OPCODE_UADD6432: ui32B0 = 0xE0; break;
    case VSC_OPCODE_SADD6432: ui32B0 = 0xE0; bSigned = true; break;
    case VSC_OPCODE_UMADD32: ui32B0 = 0xE2; break;
    case VSC_OPCODE_SMADD32: ui32B0 = 0xE2; bSigned = true; break;
    case VSC_OPCODE_UMADD64: ui32B0 = 0xE3; break;
    case VSC_OPCODE_SMADD64: ui32B0 = 0xE3; bSigned = true; break;
    default: break;
    }
    const bool bMad = ui32B0 == 0xE2 || ui32B0 == 0xE3;
    // In the forms with a 64-bit destination the operand tested for bit 6 sits one place later, at
    // index 5 instead of 4.
    const bool bHas64Dest = ui32Op == VSC_OPCODE_ADD64 || ui32Op == VSC_OPCODE_UMADD64 || ui32Op == VSC_OPCODE_SMADD64;
    const uint32_t f1 = psOps[1].ui32Flags, f2 = psOps[2].ui32Flags, f3 = psOps[3].ui32Flags;
    // The second byte is written only if it is non-zero, so its own value doubles as the presence
    // flag. Negation of operand 3 lives in the first byte and needs no second one: add64 with only
    // that modifier is 0xE5.
    const uint32_t ui32B1 = Bit(f3 & VSC_SRCMOD_ABS, 0) | Bit(bMad && (f2 & VSC_SRCMOD_ABS), 1) |
                            Bit(f1 & VSC_SRCMOD_ABS, 2) | Bit(f1 & VSC_SRCMOD_NEG, 4) |
                            Bit(bMad && (f2 & VSC_SRCMOD_NEG), 5) | Bit(OpIs(&psOps[bHas64Dest ? 5 : 4], 3, 0), 6);
    Put(psEnc, ui32B0 | Bit(f3 & VSC_SRCMOD_NEG, 2) | Bit(bSigned, 3) | Bit(ui32B1 != 0, 4));
    if (ui32B1)
        Put(psEnc, ui32B1);
}

/* Slots 1 and 0: the arithmetic instructions. Slot 1 takes the first group only. */
void EncodeArithmetic(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot, bool bSlot0)
{
    const VSC_OPERAND *psOps = psSlot->asOperands;
    const uint32_t ui32Op = psSlot->eOpcode;
    const uint32_t m1 = psSlot->aui32Mods[0];
    // The first switch holds what both slots can encode. Whatever is left is refused for slot 1
    // and goes on to the second switch for slot 0.
    switch (ui32Op) {
    case VSC_OPCODE_EMPTY:
        return;
    case VSC_OPCODE_FMAD:
    case VSC_OPCODE_FMAD_LP:
        VSCEncodeFmad(psEnc, psSlot);
        return;
    case VSC_OPCODE_FADD:
    case VSC_OPCODE_FMUL:
    case VSC_OPCODE_FADD_LP:
    case VSC_OPCODE_FMUL_LP: {
        static const uint8_t aui8Base[4] = {0x00, 0x40, 0x20, 0x60}; /* fadd fmul fadd.lp fmul.lp */
        const uint32_t ui32Idx = ui32Op == VSC_OPCODE_FADD ? 0 : ui32Op == VSC_OPCODE_FMUL ? 1 : ui32Op == VSC_OPCODE_FADD_LP ? 2 : 3;
        const uint32_t f1 = psOps[1].ui32Flags, f2 = psOps[2].ui32Flags;
        // These instructions are always one byte, so bit 4 means saturation here and not a
        // following byte. A saturated fmul with operand 1 negated is 0x40 | 0x08 | 0x10 = 0x58.
        Put(psEnc, aui8Base[ui32Idx] | Bit(f1 & VSC_SRCMOD_FLR, 0) | Bit(f2 & VSC_SRCMOD_ABS, 1) |
                       Bit(f1 & VSC_SRCMOD_ABS, 2) | Bit(f1 & VSC_SRCMOD_NEG, 3) | Bit(m1 & VSC_MOD1_SAT, 4));
        return;
    }
    case VSC_OPCODE_FDSX:
    case VSC_OPCODE_FDSY:
    case VSC_OPCODE_FDSXF:
    case VSC_OPCODE_FDSYF:
        // The four derivative opcodes must stay consecutive, as their distance from the first is
        // added to 0x88.
        EncodeUnaryFloat(psEnc, 0x88 + (ui32Op - VSC_OPCODE_FDSX), &psOps[1]);
        return;
    case VSC_OPCODE_MBYP:
        EncodeUnaryFloat(psEnc, 0x87, &psOps[1]);
        return;
    default:
        break;
    }
    if (!bSlot0)
        Fail(psEnc); /* slot 1 has no encoding for the rest */
    switch (ui32Op) {
    case VSC_OPCODE_FRCP: EncodeUnaryFloat(psEnc, 0x80, &psOps[1]); return;
    case VSC_OPCODE_FRSQ: EncodeUnaryFloat(psEnc, 0x81, &psOps[1]); return;
    case VSC_OPCODE_FLOG: EncodeUnaryFloat(psEnc, 0x82, &psOps[1]); return;
    case VSC_OPCODE_FLOGCN: EncodeUnaryFloat(psEnc, 0x85, &psOps[1]); return;
    case VSC_OPCODE_FEXP: EncodeUnaryFloat(psEnc, 0x83, &psOps[1]); return;
    case VSC_OPCODE_FSINC: Put(psEnc, 0x8E); return;
    case VSC_OPCODE_FARCTANC: Put(psEnc, 0x8F); return;
    case VSC_OPCODE_FRED_SIN:
    case VSC_OPCODE_FRED_COS:
        Put(psEnc, 0x9D);
        Put(psEnc, Bit(psOps[4].ui32Flags & VSC_SRCMOD_ABS, 0) | Bit(psOps[4].ui32Flags & VSC_SRCMOD_NEG, 1) |
                       Bit(OpIs(&psOps[2], 3, 0), 2) | Bit(ui32Op == VSC_OPCODE_FRED_COS, 3) |
                       ((psOps[3].ui32Number & 7) << 4) | Bit(m1 & VSC_MOD1_PARTB, 7));
        return;
    case VSC_OPCODE_F16SOP:
        EncodeF16Sop(psEnc, psSlot);
        return;
    case VSC_OPCODE_ADD64:
    case VSC_OPCODE_UADD6432:
    case VSC_OPCODE_SADD6432:
    case VSC_OPCODE_UMADD32:
    case VSC_OPCODE_SMADD32:
    case VSC_OPCODE_UMADD64:
    case VSC_OPCODE_SMADD64:
        EncodeWide(psEnc, psSlot);
        return;
    default:
        break;
    }
    if (ui32Op >= VSC_OPCODE_UADD8 && ui32Op <= VSC_OPCODE_IMAD16) {
        EncodeInteger(psEnc, psSlot);
        return;
    }
    // Every opcode that got this far has to be an unpack. A negative format code catches all the
    // others, so a new opcode without its own case fails here.
    const int32_t i32Format = VSCUnpackFormatCode(ui32Op);
    if (i32Format < 0)
        Fail(psEnc);
    // The component is chosen only for a count of 1; for larger counts the field is left at 0.
    const uint32_t ui32Comp = psEnc->psGroup->ui32Count == 1 ? VSCComponentSelect(psOps[1].ui32Flags) : 0;
    Put(psEnc, 0x9C);
    Put(psEnc, (uint32_t)i32Format | Bit(m1 & VSC_MOD1_SCALE, 5) | (ui32Comp << 6));
}

void EncodeOutputSelect(ENCODER *psEnc)
{
    const VSC_SELECTOR *psSel = psEnc->psGroup->asSelectors;
    // A selector of another kind yields all ones, a value none of the comparisons below match, so
    // its field becomes 0.
    auto Value = [psSel](uint32_t i) -> uint32_t { return psSel[i].ui32Kind == 4 ? psSel[i].ui32Value : 0xFFFFFFFFu; };
    auto Wide = [](uint32_t v) -> uint32_t { return v == 1 ? 1 : v == 2 ? 2 : v == 7 ? 3 : 0; };
    const uint32_t v3 = Value(3);
    // Selectors 1 and 2 get one bit each, selectors 3-5 two bits each. Selector 4 with value 2
    // adds 0x20; selector 3 accepts only 1 and 7, and its value 2 encodes as 0.
    Put(psEnc, Bit(Value(1) == 7, 0) | Bit(Value(2) == 7, 1) | ((v3 == 1 ? 1 : v3 == 7 ? 3 : 0) << 2) |
                   (Wide(Value(4)) << 4) | (Wide(Value(5)) << 6));
}

void EncodeMain(ENCODER *psEnc)
{
    VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    // EncodeF16Sop sets this flag again if it runs. A value left from an earlier call on the same
    // group would wrongly suppress the output select byte.
    psGroup->ui32Flags &= ~VSC_GROUP_FLAG_F16SOP;
    VSCEncodeHeader(psEnc);
    // The slots are written from 5 down to 0, the reverse of their index order. Each part says
    // through its own bits whether more follows, so neither the parts nor their order can be
    // changed on one side alone.
    EncodeBackend(psEnc, &psGroup->asSlots[5]);
    EncodeMove(psEnc, &psGroup->asSlots[4]);
    EncodeTest(psEnc, &psGroup->asSlots[3]);
    EncodePack(psEnc, &psGroup->asSlots[2]);
    // The recorded section starts at the arithmetic instructions, behind the header and slots 5-2.
    // AssembleGroup puts this offset into the upper half of byte 0.
    psGroup->ui8SectionOffset = (uint8_t)psEnc->ui32Len;
    EncodeArithmetic(psEnc, &psGroup->asSlots[1], false);
    EncodeArithmetic(psEnc, &psGroup->asSlots[0], true);
    VSCEncodeSourceSet0(psEnc);
    VSCEncodeSourceSet1(psEnc);
    if (!(psGroup->ui32Flags & VSC_GROUP_FLAG_F16SOP))
        EncodeOutputSelect(psEnc);
    VSCEncodeDestinations(psEnc);
}

/* ---- BITWISE ---- */

void EncodeBitwise(ENCODER *psEnc)
{
    VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const VSC_INSTRUCTION *psSlots = psGroup->asSlots;
    VSCEncodeHeader(psEnc);

    // Slots 4 and 5 share one byte, and header bit 6 is set under this same condition. The 0x20
    // added below marks slot 5 as used.
    if (SlotUsed(psGroup, 4) || SlotUsed(psGroup, 5)) {
        uint32_t ui32Byte = VSCOpcodeCode(psSlots[4].eOpcode, VSC_SHIFT_OPCODES);
        if (SlotUsed(psGroup, 5))
            ui32Byte |= Bit(psSlots[5].eOpcode == VSC_OPCODE_TNZ, 3) |
                        Bit(OpIs(&psSlots[5].asOperands[1], VSC_BANK_INTERNAL, 3), 4) | 0x20;
        Put(psEnc, ui32Byte);
    }
    if (SlotUsed(psGroup, 3)) {
        const VSC_INSTRUCTION *psLogic = &psSlots[3];
        const uint32_t ui32Code = VSCOpcodeCode(psLogic->eOpcode, VSC_LOGIC_OPCODES);
        // For byp both operand bits stay clear, whatever its operands name.
        const bool bByp = psLogic->eOpcode == VSC_OPCODE_BYP;
        const VSC_OPERAND *psOp3 = &psLogic->asOperands[3];
        Put(psEnc, ui32Code | Bit(!bByp && OpIs(&psLogic->asOperands[1], VSC_BANK_INTERNAL, 1), 3) |
                       Bit(!bByp && OpIs(psOp3, VSC_BANK_INTERNAL, 1) && (psOp3->ui32Flags & VSC_SRCMOD_INVERT), 5) |
                       0x40);
    }
    /* Written even when slots 0-2 are empty: a BITWISE group without it has no valid reading
     * (empty slots encode as byp, byp, cbs). */
    {
        uint32_t ui32Slot1 = 0;
        switch (psSlots[1].eOpcode) {
        case VSC_OPCODE_SHFL: ui32Slot1 = 1; break;
        case VSC_OPCODE_REV: ui32Slot1 = 2; break;
        case VSC_OPCODE_LSL: ui32Slot1 = 3; break;
        default: break;
        }
        // Bit 0 has two meanings: msk in slot 0, or a 32-bit immediate when bit 4 is set. They
        // cannot collide, because an immediate is taken only when slot 0 is byp.
        uint32_t ui32Byte = 0x80 | Bit(psSlots[0].eOpcode == VSC_OPCODE_MSK, 0) | (ui32Slot1 << 2) |
                            Bit(psSlots[2].eOpcode == VSC_OPCODE_FTB, 5) |
                            Bit(OpIs(&psSlots[2].asOperands[1], VSC_BANK_INTERNAL, 2), 6);
        const VSC_OPERAND *psImm = &psSlots[0].asOperands[3];
        const bool bImm = psSlots[0].eOpcode == VSC_OPCODE_BYP && IsImmediate(psImm);
        // Values from 0x10000 up take four bytes, low byte first, and smaller ones two. 0x1234 is
        // written as 0x34 0x12, and 0x12345 as 0x45 0x23 0x01 0x00.
        const bool bWide = bImm && psImm->ui32Number >= 0x10000;
        if (bImm)
            ui32Byte |= 0x10 | Bit(bWide, 0);
        Put(psEnc, ui32Byte);
        if (bImm) {
            Put(psEnc, psImm->ui32Number & 0xFF);
            Put(psEnc, (psImm->ui32Number >> 8) & 0xFF);
            if (bWide) {
                Put(psEnc, (psImm->ui32Number >> 16) & 0xFF);
                Put(psEnc, (psImm->ui32Number >> 24) & 0xFF);
            }
        }
    }
    // In a BITWISE group the recorded section begins at the sources, since all the instruction
    // bytes come before it.
    psGroup->ui8SectionOffset = (uint8_t)psEnc->ui32Len;
    VSCEncodeSourceSet0(psEnc);
    VSCEncodeSourceSet1(psEnc);
    VSCEncodeDestinations(psEnc);
}

/* ---- CONTROL, branches and fix-ups ---- */

inline uint32_t ReadU32(const uint8_t *p)
{
    uint32_t v;
    // Copying avoids any alignment demand on the caller's memory. The list is kept in host byte
    // order, unlike the program bytes.
    std::memcpy(&v, p, 4);
    return v;
}

inline void WriteU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Writes program bytes in a fixed low-to-high order on any host, the same order in which
// EncodeBranch emits the offset field.
inline void WriteLE32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Appends one pending branch to the list, which is a 32-bit count followed by entries.
// VSC_FIXUP_LIST_SIZE(n) is used both as the size of a list of n entries and as the position of
// entry n.
void RecordFixup(ENCODER *psEnc, uint32_t ui32Label, uint32_t ui32Opcode, uint32_t ui32FieldPos)
{
    VSC_CONTEXT *psCtx = psEnc->psCtx;
    if (!psCtx->pfnResize)
        Fail(psEnc);
    uint8_t *pui8Old = (uint8_t *)psCtx->pvFixups;
    // A null list stands for zero entries with an old size of 0, so the first branch creates the
    // list through the same resize call.
    const uint32_t ui32Count = pui8Old ? ReadU32(pui8Old) : 0;
    const uint32_t ui32OldSize = pui8Old ? VSC_FIXUP_LIST_SIZE(ui32Count) : 0;
    uint8_t *pui8New = (uint8_t *)psCtx->pfnResize(psCtx->pvUser, pui8Old, VSC_FIXUP_LIST_SIZE(ui32Count + 1),
                                                   ui32OldSize);
    /* Without room for the entry the branch could never be resolved: an error, not a group. */
    if (!pui8New)
        Fail(psEnc);
    // Stored at once, since the resize may have moved the block. If the resize fails, the context
    // still holds the earlier pointer and its count.
    psCtx->pvFixups = pui8New;
    VSC_FIXUP sFixup;
    sFixup.ui32Label = ui32Label;
    sFixup.ui32Opcode = ui32Opcode;
    // Positions are kept relative to the program start, because the scratch buffer is gone by the
    // time the label is defined.
    sFixup.ui32OffsetField = psEnc->ui32GroupOffset + ui32FieldPos;
    sFixup.ui32GroupStart = psEnc->ui32GroupOffset;
    sFixup.ui32GroupRecord = 0;
    sFixup.ui32Addend = 0;
    std::memcpy(pui8New + VSC_FIXUP_LIST_SIZE(ui32Count), &sFixup, sizeof(sFixup));
    WriteU32(pui8New, ui32Count + 1);
}

void EncodeBranch(ENCODER *psEnc, const VSC_INSTRUCTION *psSlot)
{
    const uint32_t ui32Op = psSlot->eOpcode;
    const uint32_t m1 = psSlot->aui32Mods[0];
    const VSC_OPERAND *psTarget = &psSlot->asOperands[0];
    // One flag byte, then always a four-byte offset, so the length of a branch does not depend on
    // whether its target is known yet.
    Put(psEnc, Bit(ui32Op == VSC_OPCODE_BA || ui32Op == VSC_OPCODE_BAL, 1) | Bit(m1 & VSC_MOD1_ALLINST, 2) |
                   Bit(m1 & VSC_MOD1_ANYINST, 3) | Bit(ui32Op == VSC_OPCODE_BAL || ui32Op == VSC_OPCODE_BRL, 4));
    const uint32_t ui32FieldPos = psEnc->ui32Len;
    uint32_t ui32Offset = 0;
    if (psTarget->ui32Bank == VSC_BANK_IMMEDIATE) {
        // An odd immediate offset is replaced by 0.
        ui32Offset = (psTarget->ui32Number & 1) ? 0 : psTarget->ui32Number;
    } else if (psTarget->ui32Bank == VSC_BANK_LABEL) {
        VSC_CONTEXT *psCtx = psEnc->psCtx;
        if (!psCtx->pfnLookupLabel)
            Fail(psEnc);
        const int32_t i32Label = psCtx->pfnLookupLabel(psCtx->pvUser, psTarget->ui32Number);
        if (i32Label == -1) {
            RecordFixup(psEnc, psTarget->ui32Number, ui32Op, ui32FieldPos);
            // A place holder for the unknown offset; DefineLabel overwrites these four bytes once
            // the label is placed.
            ui32Offset = 0xFFFFFFFFu;
        } else {
            // Relative to the start of this group, with unsigned wrap-around standing for backward
            // distances: label 16 seen from a group at 48 gives 0xFFFFFFE0, that is -32. Bit 0 is
            // always cleared.
            ui32Offset = ((uint32_t)i32Label - psEnc->ui32GroupOffset) & ~1u;
        }
    }
    for (uint32_t i = 0; i < 4; i++)
        Put(psEnc, (ui32Offset >> (8 * i)) & 0xFF);
}

void EncodeControl(ENCODER *psEnc)
{
    VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    const VSC_INSTRUCTION *psSlot = &psGroup->asSlots[0];
    const VSC_OPERAND *psOps = psSlot->asOperands;
    const uint32_t ui32Op = psSlot->eOpcode;
    // Drops what an earlier call left in the group, so only the operation encoded now decides
    // whether sources and destinations are written.
    psGroup->ui32Flags &= ~(VSC_GROUP_FLAG_CTRL_SOURCES | VSC_GROUP_FLAG_CTRL_DESTS | VSC_GROUP_FLAG_CTRL_DESTS_ALT);
    VSCEncodeHeader(psEnc);
    // Header byte 2, which VSCEncodeHeader always writes for this kind. Most operations are ORed
    // into it; the branches leave it alone and put their flags in the next byte.
    uint8_t *pui8H = &psEnc->aui8Buf[2];
    uint32_t ui32Flags = 0;

    /* cnd family: h gets 0x06, then one operation byte. */
    auto Cnd = [&](uint32_t ui32Code, bool bV, const VSC_OPERAND *psNamed) {
        *pui8H |= 0x06;
        // Bits 0-2 hold the code, bits 3-4 the first operand if it is at most 3, bits 5-7 the
        // named operand. Code 1 with operands 1 and 5 gives 1 | 0x08 | 0xA0 = 0xA9.
        uint32_t ui32Byte = ui32Code;
        if (bV && psOps[0].ui32Number <= 3)
            ui32Byte |= psOps[0].ui32Number << 3;
        if (psNamed)
            ui32Byte |= (psNamed->ui32Number & 7) << 5;
        Put(psEnc, ui32Byte);
        ui32Flags |= VSC_GROUP_FLAG_CTRL_SOURCES | VSC_GROUP_FLAG_CTRL_DESTS;
    };

    switch (ui32Op) {
    case VSC_OPCODE_WDF:
        *pui8H |= 0x0A | Bit(psOps[0].ui32Number != 0, 7);
        break;
    case VSC_OPCODE_WOP:
        *pui8H |= 0x08;
        break;
    case VSC_OPCODE_NOP:
        *pui8H |= 0x0E | Bit(psSlot->aui32Mods[0] & VSC_MOD1_END, 7);
        Put(psEnc, Bit(psOps[0].ui32Number != 0, 0) | Bit(psOps[1].ui32Number != 0, 1) | Bit(psOps[2].ui32Number != 0, 2));
        break;
    case VSC_OPCODE_UNIQ:
        *pui8H |= OpIs(&psOps[1], 0, 2) ? 0x92 : 0x12;
        ui32Flags |= VSC_GROUP_FLAG_CTRL_SOURCES;
        break;
    case VSC_OPCODE_FETCH:
        *pui8H |= OpIs(&psOps[2], 0, 2) ? 0x94 : 0x14;
        ui32Flags |= VSC_GROUP_FLAG_CTRL_SOURCES;
        break;
    case VSC_OPCODE_LOCK:
    case VSC_OPCODE_RELEASE_SLEEP:
    case VSC_OPCODE_RELEASE_WAKEUP:
    case VSC_OPCODE_RELEASE: {
        // Ordered like the four opcodes from lock to release, which have to stay consecutive. The
        // kind takes the top two bits, so the number ORed in must stay below 64.
        static const uint8_t aui8Kind[4] = {0xC0, 0x40, 0x80, 0x00};
        *pui8H |= 0x0C;
        Put(psEnc, aui8Kind[ui32Op - VSC_OPCODE_LOCK] | (psOps[0].ui32Number & 0xFF));
        break;
    }
    case VSC_OPCODE_BA:
    case VSC_OPCODE_BAL:
    case VSC_OPCODE_BR:
    case VSC_OPCODE_BRL:
        EncodeBranch(psEnc, psSlot);
        break;
    case VSC_OPCODE_BPRET:
        Put(psEnc, 0x03);
        // An offset field of zeros gives this the same five-byte length as the other branches.
        for (uint32_t i = 0; i < 4; i++)
            Put(psEnc, 0);
        break;
    case VSC_OPCODE_LAPC:
        *pui8H |= 0x02;
        break;
    case VSC_OPCODE_SAVL:
        *pui8H |= 0x04;
        ui32Flags |= VSC_GROUP_FLAG_CTRL_DESTS;
        break;
    case VSC_OPCODE_CNDST: Cnd(0, true, &psOps[3]); break;
    case VSC_OPCODE_CNDEF: Cnd(1, true, &psOps[3]); break;
    case VSC_OPCODE_CNDSM: Cnd(2, true, nullptr); break;
    case VSC_OPCODE_CNDLT: Cnd(3, true, &psOps[4]); break;
    case VSC_OPCODE_CNDEND: Cnd(4, false, &psOps[2]); break;
    case VSC_OPCODE_CNDSETL_B: Cnd(5, false, nullptr); break;
    case VSC_OPCODE_CNDLPC: Cnd(6, false, nullptr); break;
    /* cndsetl.a carries its destinations like every other cnd member, so that the bytes the
     * header announces are written and the group reads back. */
    case VSC_OPCODE_CNDSETL_A: Cnd(7, false, nullptr); break;
    default:
        break;
    }
    psGroup->ui32Flags |= ui32Flags;

    bool bSources = false;
    if (psGroup->ui32Flags & VSC_GROUP_FLAG_CTRL_SOURCES) {
        psGroup->ui8SectionOffset = (uint8_t)psEnc->ui32Len;
        VSCEncodeSourceSet0(psEnc);
        VSCEncodeSourceSet1(psEnc);
        bSources = true;
    }
    if (psGroup->ui32Flags & (VSC_GROUP_FLAG_CTRL_DESTS | VSC_GROUP_FLAG_CTRL_DESTS_ALT)) {
        // The section starts at the sources if there are any, and at the destinations otherwise.
        if (!bSources)
            psGroup->ui8SectionOffset = (uint8_t)psEnc->ui32Len;
        VSCEncodeDestinations(psEnc);
    }
}

/* Defines a label and patches every pending branch to it; 0, or -1 when the list cannot be
 * shrunk. */
int32_t DefineLabel(ENCODER *psEnc, uint32_t ui32Label)
{
    VSC_CONTEXT *psCtx = psEnc->psCtx;
    if (!psCtx->pfnDefineLabel)
        Fail(psEnc);
    // A label emits no bytes, so its position is simply where the next group will be written.
    const uint32_t ui32LabelOffset = psEnc->ui32GroupOffset;
    psCtx->pfnDefineLabel(psCtx->pvUser, ui32Label, ui32LabelOffset);

    uint8_t *pui8List = (uint8_t *)psCtx->pvFixups;
    if (!pui8List)
        return 0;
    uint32_t ui32Count = ReadU32(pui8List);
    const uint32_t ui32OldSize = VSC_FIXUP_LIST_SIZE(ui32Count);
    uint32_t i = 0;
    while (i < ui32Count) {
        VSC_FIXUP sEntry;
        // The entry is copied out before use, because the slot it came from may be overwritten by
        // the removal below.
        std::memcpy(&sEntry, pui8List + VSC_FIXUP_LIST_SIZE(i), sizeof(sEntry));
        if (sEntry.ui32Label != ui32Label) {
            i++;
            continue;
        }
        // Patches the program directly, using the same group-relative distance as EncodeBranch: a
        // label at 64 and a branch group at 16 give 48. An entry with another opcode is removed
        // without being written.
        if (sEntry.ui32Opcode >= VSC_OPCODE_BA && sEntry.ui32Opcode <= VSC_OPCODE_BRL)
            WriteLE32(psEnc->pui8Program + sEntry.ui32OffsetField,
                      (ui32LabelOffset - sEntry.ui32GroupStart + sEntry.ui32Addend) & ~1u);
        ui32Count--;
        // The last entry fills the hole, so the list is not kept in order. i stays where it is,
        // because the entry moved in has not been tested yet; with A, B, C and A removed, C is
        // looked at next.
        if (i != ui32Count)
            std::memmove(pui8List + VSC_FIXUP_LIST_SIZE(i), pui8List + VSC_FIXUP_LIST_SIZE(ui32Count),
                         sizeof(VSC_FIXUP));
    }
    WriteU32(pui8List, ui32Count);
    if (ui32Count == 0) {
        // A new size of 0 hands the block back to the caller's allocator. The pointer is cleared
        // afterwards, so the next unresolved branch starts a new list.
        if (psCtx->pfnResize)
            psCtx->pfnResize(psCtx->pvUser, pui8List, 0, ui32OldSize);
        psCtx->pvFixups = nullptr;
        return 0;
    }
    // By now the branches are patched and the reduced count is stored, so -1 reports only that the
    // block kept its old size; pvFixups still points to it.
    if (!psCtx->pfnResize)
        return -1;
    void *pvNew = psCtx->pfnResize(psCtx->pvUser, pui8List, VSC_FIXUP_LIST_SIZE(ui32Count), ui32OldSize);
    if (!pvNew)
        return -1;
    psCtx->pvFixups = pvNew;
    return 0;
}

int32_t AssembleGroup(ENCODER *psEnc, uint8_t *pui8Output)
{
    VSC_INSTRUCTION_GROUP *psGroup = psEnc->psGroup;
    // A label group takes this path alone: it returns 0 on success and writes nothing to the
    // output position.
    if (VSCIsLabelGroup(psGroup))
        return DefineLabel(psEnc, psGroup->asSlots[0].asOperands[0].ui32Number);

    Put(psEnc, 0); /* byte 0, filled last */
    switch (psGroup->eKind) {
    case VSC_GROUP_KIND_MAIN: EncodeMain(psEnc); break;
    case VSC_GROUP_KIND_BITWISE: EncodeBitwise(psEnc); break;
    case VSC_GROUP_KIND_CONTROL: EncodeControl(psEnc); break;
    // An unknown kind discards the reserved byte, which leads to a single header byte in the
    // output and a return value of 0.
    default: psEnc->ui32Len = 0; break;
    }
    // Byte 0 counts the length in pairs of bytes, so an odd group gets one filler byte.
    if (psEnc->ui32Len & 1)
        Put(psEnc, 0xFF);
    /* The length nibble holds length / 2: a longer group would be read back with a wrong size. */
    if (psEnc->ui32Len > VSC_MAX_GROUP_BYTES)
        Fail(psEnc);
    psGroup->ui8EncodedLength = (uint8_t)psEnc->ui32Len;
    // Only known once everything else is written: the low half is the length divided by two, the
    // high half the section offset. Length 10 with the section at 4 gives 0x45.
    const uint8_t ui8Byte0 = (uint8_t)(((psEnc->ui32Len / 2) & 0xF) | ((psGroup->ui8SectionOffset & 0xF) << 4));
    if (psEnc->ui32Len == 0) {
        pui8Output[0] = ui8Byte0;
        return 0;
    }
    psEnc->aui8Buf[0] = ui8Byte0;
    // The first write of a complete group to the caller's memory; every check that can fail lies
    // before it.
    std::memcpy(pui8Output, psEnc->aui8Buf, psEnc->ui32Len);
    return (int32_t)psEnc->ui32Len;
}

} // namespace

// Returns the number of bytes written, 0 for a label or an unknown kind, and -1 on failure. Apart
// from the output, a call can change the group's flags and offsets, the fix-up list in the context
// and, for a label, earlier branches in the program.
int32_t VSCAssembleInstructionGroup(VSC_INSTRUCTION_GROUP *psGroup, uint8_t *pui8Program, uint8_t *pui8Output,
                                    uint32_t ui32Unused, VSC_CONTEXT *psContext)
{
    (void)ui32Unused;
    VSC_CONTEXT sLocal;
    ENCODER sEnc;
    if (!psGroup || !pui8Output)
        return -1;
    // A zeroed local context has no callbacks, so plain groups still encode, while defining a
    // label or branching to one fails.
    if (!psContext) {
        std::memset(&sLocal, 0, sizeof(sLocal));
        psContext = &sLocal;
    }
    sEnc.ui32Len = 0;
    sEnc.psCtx = psContext;
    sEnc.psGroup = psGroup;
    sEnc.pui8Program = pui8Program;
    // The output has to lie inside the program buffer at its final place, because every label
    // distance is computed from this offset.
    sEnc.ui32GroupOffset = (uint32_t)((uintptr_t)pui8Output - (uintptr_t)pui8Program);
    /* The caller's jump buffer is put back on return, so that a callback may itself encode with
     * the same context without leaving the buffer pointing into a finished call. */
    jmp_buf sSaved;
    std::memcpy(&sSaved, &psContext->sJmpBuf, sizeof(jmp_buf));
    // Set before setjmp and changed only when AssembleGroup returns normally, so after a longjmp
    // it still holds -1.
    int32_t i32Result = -1;
    if (setjmp(psContext->sJmpBuf) == 0)
        i32Result = AssembleGroup(&sEnc, pui8Output);
    // Runs on both the normal and the failed path, so the caller's buffer is restored either way.
    std::memcpy(&psContext->sJmpBuf, &sSaved, sizeof(jmp_buf));
    return i32Result;
}

uint32_t VSCGetFixupCount(const VSC_CONTEXT *psContext)
{
    if (!psContext || !psContext->pvFixups)
        return 0;
    return ReadU32((const uint8_t *)psContext->pvFixups);
}

const VSC_FIXUP *VSCGetFixup(const VSC_CONTEXT *psContext, uint32_t ui32Index)
{
    // Covers a null context and a null list too, as both count as 0. The returned pointer reaches
    // into the list itself and can become stale as soon as another group records a fix-up or
    // defines a label.
    if (ui32Index >= VSCGetFixupCount(psContext))
        return nullptr;
    return (const VSC_FIXUP *)((const uint8_t *)psContext->pvFixups + VSC_FIXUP_LIST_SIZE(ui32Index));
}
