// The advanced blend equations (multiply to luminosity): both colours are un-premultiplied, the
// equation's function F(Cs, Cd) is evaluated into T+3 and the result recombined with the
// uncorrelated-overlap weights p0 = As Ad, p1 = As - As Ad, p2 = Ad - As Ad:
//   rgb = F p0 + Cs p1 + Cd p2,  a = p0 + p1 + p2.
// Every sequence is a table of rows in the generated code's own notation, resolved against the
// registers of the call; the per-channel soft-light rows take the channel as a parameter.
#include "pfo_internal.h"

namespace pfo {

namespace {

// Registers a row names: S the source colour, T<n> temporary T+n, L/L6/L7 the literal registers
// (0.0, 1.0, 0.5, 0.25), (-, 16, 12, 3), (0.3, 0.59, 0.11, -), P predicate register 1, Cmp<k> the
// comparison kinds, C/U/V/B the colours a helper is called with.
enum R : uint8_t { kNone, kS, kT0, kT1, kT2, kT3, kT4, kT9, kT10, kT11, kL, kL6, kL7, kP, kCmp1, kCmp4, kCmp6,
                   kC, kU, kV, kB };

// Resolve tests for this value before it uses sel, turning it into a one-bit mask for a
// destination or a repeated swizzle for a source, so one soft-light table serves all three
// channels.
constexpr uint16_t kChannel = 0xFFFF; // swizzle cccc / mask c of the channel being processed
constexpr int8_t kSeqFormat = -1;     // the sequence's format (Fu, or 1 in the helpers)

struct Opd {
    R r = kNone;
    uint16_t sel = 0; // swizzle of a source, mask of a destination
    uint8_t mod = 0;
    int8_t format = kSeqFormat;
};
// One instruction to emit. Operands left at kNone are not filled in, which is how the else and
// endif rows carry no registers.
struct Row {
    uint32_t op;
    Opd dst;
    Opd src[3];
    uint32_t predicate = 0;
};

constexpr Opd D(R r, uint16_t mask, uint8_t mod = 0) { return Opd{r, mask, mod, kSeqFormat}; }
// Fixes format 0 whatever the binding says. The prologue writes its quotients to T+9 this way, so
// the rows that read them back use S0 rather than S.
constexpr Opd D0(R r, uint16_t mask) { return Opd{r, mask, 0, 0}; } // written f0
constexpr Opd S(R r, uint16_t swizzle, uint8_t mod = 0) { return Opd{r, swizzle, mod, kSeqFormat}; }
constexpr Opd S0(R r, uint16_t swizzle) { return Opd{r, swizzle, 0, 0}; }

constexpr uint8_t kComp = kModComplement, kNeg = kModNegate, kDbl = kModDouble, kNegDbl = kModNegate | kModDouble;
constexpr uint16_t kXYZ = kMaskXYZ;
constexpr uint16_t kCh = kChannel;

// Cs into T+1, Cd into T+2.
const Row kPrologue[] = {
    {kOpDiv, D0(kT9, kXYZ), {S(kS, kXYZW), S(kS, kWWWW)}},
    {kOpSelect, D(kT1, kXYZ), {S(kS, kWWWW), S0(kT9, kXYZW), S(kL, kXXXX)}},
    {kOpDiv, D0(kT9, kXYZ), {S(kT0, kXYZW), S(kT0, kWWWW)}},
    {kOpSetGe2, D(kT10, kXYZ), {S(kT0, kXYZW), S(kT0, kWWWW)}},
    {kOpSelect, D0(kT9, kXYZ), {S(kT10, kXYZW), S(kL, kYYYY), S0(kT9, kXYZW)}},
    {kOpSelect, D(kT2, kXYZ), {S(kT0, kWWWW), S0(kT9, kXYZW), S(kL, kXXXX)}},
};

// T+9 holds (p0, p1, p2) and the dot product with 1.0 sums them into alpha before the colour rows
// build rgb in T+4. With As = Ad = 0.5 each weight is 0.25 and alpha is 0.75. The first three rows
// read the alphas of S and T+0 again, so no function sequence may overwrite those two registers.
const Row kEpilogue[] = {
    {VDXOP_MUL, D(kT9, kMaskX), {S(kS, kWWWW), S(kT0, kWWWW)}},
    {VDXOP_MAD, D(kT9, kMaskY), {S(kS, kWWWW, kNeg), S(kT0, kWWWW), S(kS, kWWWW)}},
    {VDXOP_MAD, D(kT9, kMaskZ), {S(kS, kWWWW, kNeg), S(kT0, kWWWW), S(kT0, kWWWW)}},
    {kOpDot3, D(kT4, kMaskW), {S(kT9, kXYZW), S(kL, kYYYY)}},
    {VDXOP_MUL, D(kT4, kXYZ), {S(kT9, kXXXX), S(kT3, kXYZW)}},
    {VDXOP_MAD, D(kT4, kXYZ), {S(kT9, kYYYY), S(kT1, kXYZW), S(kT4, kXYZW)}},
    {VDXOP_MAD, D(kT4, kXYZ), {S(kT9, kZZZZ), S(kT2, kXYZW), S(kT4, kXYZW)}},
};

// The functions that are plain sequences, by code; the others call the helpers below.
const Row kMultiply[] = {{VDXOP_MUL, D(kT3, kXYZ), {S(kT1, kXYZW), S(kT2, kXYZW)}}};
// Cs + Cd - Cs Cd, with the sum parked in T+3: 0.5 and 0.5 give 1.0 - 0.25 = 0.75.
const Row kScreen[] = {
    {VDXOP_ADD, D(kT3, kXYZ), {S(kT1, kXYZW), S(kT2, kXYZW)}},
    {VDXOP_MAD, D(kT3, kXYZ), {S(kT1, kXYZW, kNeg), S(kT2, kXYZW), S(kT3, kXYZW)}},
};
// Both branches are computed and then picked per channel by Cd: 1 - 2(1 - Cs)(1 - Cd) above one
// half, 2 Cs Cd otherwise. Cs = 0.25 and Cd = 0.75 give 1 - 2 x 0.1875 = 0.625. At Cd = 0.5 both
// branches equal Cs, so there is no step at the threshold.
const Row kOverlay[] = {
    {VDXOP_MUL, D(kT3, kXYZ), {S(kT1, kXYZW, kComp), S(kT2, kXYZW, kComp)}},
    {kOpSub, D(kT3, kXYZ), {S(kL, kYYYY), S(kT3, kXYZW, kDbl)}},
    {VDXOP_MUL, D(kT9, kXYZ), {S(kT1, kXYZW, kDbl), S(kT2, kXYZW)}},
    {kOpSelectHalf, D(kT3, kXYZ), {S(kT2, kXYZW), S(kT3, kXYZW), S(kT9, kXYZW)}},
};
const Row kDarken[] = {{VDXOP_MIN, D(kT3, kXYZ), {S(kT1, kXYZW), S(kT2, kXYZW)}}};
const Row kLighten[] = {{VDXOP_MAX, D(kT3, kXYZ), {S(kT1, kXYZW), S(kT2, kXYZW)}}};
// Cd / (1 - Cs), saturated, so 0.25 over 0.5 gives 0.5. The selects then replace the quotient
// where the divisor is zero or Cd is zero. Their order matters: the Cd test comes last, so Cs = 1
// with Cd = 0 ends as 0, not 1.
const Row kColourDodge[] = {
    {kOpDiv, D(kT3, kXYZ, 1), {S(kT2, kXYZW), S(kT1, kXYZW, kComp)}},
    {kOpSetLt, D(kT9, kXYZ), {S(kT1, kXYZW), S(kL, kYYYY)}},
    {kOpSelect, D(kT3, kXYZ), {S(kT9, kXYZW), S(kT3, kXYZW), S(kL, kYYYY)}},
    {kOpSetPositive, D(kT9, kXYZ, 1), {S(kT2, kXYZW)}},
    {kOpSelect, D(kT3, kXYZ), {S(kT9, kXYZW), S(kT3, kXYZW), S(kL, kXXXX)}},
};
// 1 - saturate((1 - Cd) / Cs), where the complement is taken as the first select reads T+3. Cs = 0
// gives 0, but the Cd >= 1 test runs last and wins, so Cs = 0 with Cd = 1 ends as 1.
const Row kColourBurn[] = {
    {kOpDiv, D(kT3, kXYZ, 1), {S(kT2, kXYZW, kComp), S(kT1, kXYZW)}},
    {kOpSetPositive, D(kT9, kXYZ, 1), {S(kT1, kXYZW)}},
    {kOpSelect, D(kT3, kXYZ), {S(kT9, kXYZW), S(kT3, kXYZW, kComp), S(kL, kXXXX)}},
    {kOpSetGe, D(kT9, kXYZ), {S(kT2, kXYZW), S(kL, kYYYY)}},
    {kOpSelect, D(kT3, kXYZ), {S(kT9, kXYZW), S(kL, kYYYY), S(kT3, kXYZW)}},
};
// The two overlay branches again, but chosen by Cs instead of Cd: Cs = 0.25 and Cd = 0.75 now take
// 2 Cs Cd = 0.375.
const Row kHardLight[] = {
    {VDXOP_MUL, D(kT3, kXYZ), {S(kT1, kXYZW, kComp), S(kT2, kXYZW, kComp)}},
    {kOpSub, D(kT3, kXYZ), {S(kL, kYYYY), S(kT3, kXYZW, kDbl)}},
    {VDXOP_MUL, D(kT9, kXYZ), {S(kT1, kXYZW, kDbl), S(kT2, kXYZW)}},
    {kOpSelectHalf, D(kT3, kXYZ), {S(kT1, kXYZW), S(kT3, kXYZW), S(kT9, kXYZW)}},
};
const Row kDifference[] = {
    {kOpSub, D(kT3, kXYZ), {S(kT2, kXYZW), S(kT1, kXYZW)}},
    {kOpAbs, D(kT3, kXYZ), {S(kT3, kXYZW)}},
};
const Row kExclusion[] = {
    {VDXOP_ADD, D(kT3, kXYZ), {S(kT1, kXYZW), S(kT2, kXYZW)}},
    {VDXOP_MAD, D(kT3, kXYZ), {S(kT1, kXYZW, kNegDbl), S(kT2, kXYZW), S(kT3, kXYZW)}},
};

// One channel of soft light; pred 1 w ends as (Cs > 0.5 and Cd <= 0.25) for the middle branch.
const Row kSoftLightChannel[] = {
    {kOpSetPredicate, D(kP, kMaskZ), {S(kT1, kCh), S(kCmp6, 0), S(kL, kZZZZ)}},
    {kOpIfPredicate, D(kP, kMaskZ), {S(kP, kZZZZ), S(kCmp6, 0)}},
    {VDXOP_MUL, D(kT3, kCh), {S(kT2, kCh), S(kT2, kCh, kComp)}},
    {kOpElse, {}, {}},
    {kOpSetPredicate, D(kP, kMaskW), {S(kT1, kCh), S(kCmp1, 0), S(kL, kZZZZ)}},
    {kOpSetPredicate, D(kP, kMaskW), {S(kT2, kCh), S(kCmp6, 0), S(kL, kWWWW)}, kPredicateAnd},
    {kOpIfPredicate, D(kP, kMaskW), {S(kP, kWWWW), S(kCmp6, 0)}},
    {VDXOP_MAD, D(kT3, kCh), {S(kL6, kYYYY), S(kT2, kCh), S(kL6, kZZZZ, kNeg)}},
    {VDXOP_MAD, D(kT3, kCh), {S(kT3, kCh), S(kT2, kCh), S(kL6, kWWWW)}},
    {VDXOP_MUL, D(kT3, kCh), {S(kT2, kCh), S(kT3, kCh)}},
    {kOpElse, {}, {}},
    {kOpSqrt, D(kT3, kCh), {S(kT2, kCh)}},
    {kOpSub, D(kT3, kCh), {S(kT3, kCh), S(kT2, kCh)}},
    {kOpEndIf, {}, {}},
    {kOpEndIf, {}, {}},
    {kOpSub, D(kT9, kCh), {S(kT1, kCh, kDbl), S(kL, kYYYY)}},
    {VDXOP_MAD, D(kT3, kCh), {S(kT9, kCh), S(kT3, kCh), S(kT2, kCh)}},
};

// SetSat(C, Sat(V)) into T+11; SetLum follows.
const Row kSetSaturation[] = {
    {VDXOP_MIN, D(kT9, kMaskX), {S(kC, kXXXX), S(kC, kYYYY)}},
    {VDXOP_MIN, D(kT9, kMaskX), {S(kT9, kXXXX), S(kC, kZZZZ)}},
    {VDXOP_MAX, D(kT9, kMaskY), {S(kC, kXXXX), S(kC, kYYYY)}},
    {VDXOP_MAX, D(kT9, kMaskY), {S(kT9, kYYYY), S(kC, kZZZZ)}},
    {kOpSub, D(kT9, kMaskY), {S(kT9, kYYYY), S(kT9, kXXXX)}},
    {kOpSetPredicate, D(kP, kMaskX), {S(kT9, kYYYY), S(kCmp1, 0), S(kL, kXXXX)}},
    {kOpIfPredicate, D(kP, kMaskX), {S(kP, kXXXX), S(kCmp1, 0)}},
    {VDXOP_MIN, D(kT9, kMaskZ), {S(kV, kXXXX), S(kV, kYYYY)}},
    {VDXOP_MIN, D(kT9, kMaskZ), {S(kT9, kZZZZ), S(kV, kZZZZ)}},
    {VDXOP_MAX, D(kT9, kMaskW), {S(kV, kXXXX), S(kV, kYYYY)}},
    {VDXOP_MAX, D(kT9, kMaskW), {S(kT9, kWWWW), S(kV, kZZZZ)}},
    {kOpSub, D(kT9, kMaskZ), {S(kT9, kWWWW), S(kT9, kZZZZ)}},
    {kOpSub, D(kT11, kXYZ), {S(kC, kXYZW), S(kT9, kXXXX)}},
    {VDXOP_MUL, D(kT11, kXYZ), {S(kT11, kXYZW), S(kT9, kZZZZ)}},
    {kOpDiv, D(kT11, kXYZ), {S(kT11, kXYZW), S(kT9, kYYYY)}},
    {kOpElse, {}, {}},
    {VDXOP_MOV, D(kT11, kXYZ), {S(kL, kXXXX)}},
    {kOpEndIf, {}, {}},
};

// SetLum(B, Lum(U)) into T+3.
const Row kSetLuminosity[] = {
    {kOpDot3, D(kT9, kMaskX), {S(kU, kXYZW), S(kL7, kXYZW)}},
    {kOpDot3, D(kT9, kMaskY), {S(kB, kXYZW), S(kL7, kXYZW)}},
    {kOpSub, D(kT9, kMaskZ), {S(kT9, kXXXX), S(kT9, kYYYY)}},
    {VDXOP_ADD, D(kT3, kXYZ), {S(kB, kXYZW), S(kT9, kZZZZ)}},
    {VDXOP_MIN, D(kT9, kMaskY), {S(kT3, kXXXX), S(kT3, kYYYY)}},
    {VDXOP_MIN, D(kT9, kMaskY), {S(kT9, kYYYY), S(kT3, kZZZZ)}},
    {VDXOP_MAX, D(kT9, kMaskZ), {S(kT3, kXXXX), S(kT3, kYYYY)}},
    {VDXOP_MAX, D(kT9, kMaskZ), {S(kT9, kZZZZ), S(kT3, kZZZZ)}},
    {kOpSetPredicate, D(kP, kMaskZ), {S(kT9, kYYYY), S(kCmp4, 0), S(kL, kXXXX)}},
    {kOpIfPredicate, D(kP, kMaskZ), {S(kP, kZZZZ), S(kCmp4, 0)}},
    {kOpSub, D(kT3, kXYZ), {S(kT3, kXYZW), S(kT9, kXXXX)}},
    {VDXOP_MUL, D(kT3, kXYZ), {S(kT3, kXYZW), S(kT9, kXXXX)}},
    {kOpSub, D(kT10, kMaskX), {S(kT9, kXXXX), S(kT9, kYYYY)}},
    {kOpDiv, D(kT3, kXYZ), {S(kT3, kXYZW), S(kT10, kXXXX)}},
    {VDXOP_ADD, D(kT3, kXYZ), {S(kT9, kXXXX), S(kT3, kXYZW)}},
    {kOpElse, {}, {}},
    {kOpSetPredicate, D(kP, kMaskW), {S(kT9, kZZZZ), S(kCmp1, 0), S(kL, kYYYY)}},
    {kOpIfPredicate, D(kP, kMaskW), {S(kP, kWWWW), S(kCmp1, 0)}},
    {kOpSub, D(kT3, kXYZ), {S(kT3, kXYZW), S(kT9, kXXXX)}},
    {VDXOP_MUL, D(kT3, kXYZ), {S(kT3, kXYZW), S(kT9, kXXXX, kComp)}},
    {kOpSub, D(kT10, kMaskX), {S(kT9, kZZZZ), S(kT9, kXXXX)}},
    {kOpDiv, D(kT3, kXYZ), {S(kT3, kXYZW), S(kT10, kXXXX)}},
    {VDXOP_ADD, D(kT3, kXYZ), {S(kT9, kXXXX), S(kT3, kXYZW)}},
    {kOpEndIf, {}, {}},
    {kOpEndIf, {}, {}},
};

// What the symbolic registers of a sequence stand for in one call.
struct Binding {
    uint32_t format;     // the sequence's format
    Operand S;           // source colour
    // Only the fields a table names need setting. They must hold temporaries, because Resolve
    // looks the substituted name up in its table of temporary offsets.
    R C, U, V, B;        // the colours a helper was called with (temporaries)
    uint32_t channel;    // soft light
};

// Turns a symbolic operand into a register for this call. The helper names C, U, V and B are
// replaced first, then the register is built, and the mask or swizzle and the modifier are filled
// in last.
VDX_REGISTER Resolve(const Gen& g, const Binding& b, const Opd& o, bool dest) {
    if (o.r == kNone) return Reg(0, 0, 0);
    const uint32_t format = o.format == kSeqFormat ? b.format : static_cast<uint32_t>(o.format);
    uint16_t sel = o.sel;
    if (sel == kChannel) sel = dest ? static_cast<uint16_t>(1u << b.channel) : Repeat(b.channel);
    R r = o.r;
    if (r == kC) r = b.C;
    if (r == kU) r = b.U;
    if (r == kV) r = b.V;
    if (r == kB) r = b.B;
    VDX_REGISTER reg;
    switch (r) {
    // The zero swizzle is overwritten below with the row's own, as is the modifier.
    case kS: reg = b.S.Read(format, 0); break;
    case kL: reg = Const(g.uLiteral, format, 0, VDX_CONSTBUFFERID_STATIC_CONSTS); break;
    case kL6: reg = Const(g.uLiteral + 3, format, 0, VDX_CONSTBUFFERID_STATIC_CONSTS); break;
    case kL7: reg = Const(g.uLiteral + 4, format, 0, VDX_CONSTBUFFERID_STATIC_CONSTS); break;
    case kP: reg = Reg(1, VDXREG_TYPE_PREDICATE, 5); break;
    case kCmp1: reg = Reg(kCmpGreater, VDXREG_TYPE_COMPARISON, 0); break;
    case kCmp4: reg = Reg(kCmpLess, VDXREG_TYPE_COMPARISON, 0); break;
    case kCmp6: reg = Reg(kCmpLessEqual, VDXREG_TYPE_COMPARISON, 0); break;
    default: {
        // Indexed by the enumerator itself, kT0 = 2 to kT11 = 9, so kT9 = 7 maps to T+9. A new
        // temporary in R has to be added here at the same position.
        static const uint32_t temps[] = {0, 0, 0, 1, 2, 3, 4, 9, 10, 11};
        reg = Reg(g.T + temps[r], VDXREG_TYPE_TEMP, format);
        break;
    }
    }
    if (dest) {
        reg.u.ui8WriteMask = static_cast<uint8_t>(sel);
    } else {
        reg.u.ui16Swizzle = sel;
    }
    reg.byMod = o.mod;
    return reg;
}

template <size_t N>
void Emit(Gen& g, const Binding& b, const Row (&rows)[N]) {
    for (const Row& row : rows) {
        VARIDEX_INST i = Inst(row.op);
        if (row.dst.r != kNone) i.sDest = Resolve(g, b, row.dst, true);
        for (uint32_t k = 0; k < 3; ++k) {
            if (row.src[k].r != kNone) i.asSrc[k] = Resolve(g, b, row.src[k], false);
        }
        i.uPredicate = row.predicate;
        g.Append(i);
    }
}

// Shifts base by the luminosity difference, then pulls it back into range around the target L =
// T+9.x: by L / (L - min) if the minimum fell below 0, otherwise by (1 - L) / (max - L) if the
// maximum passed 1. For base (1, 0, 0) and L = 0.1 the shift of -0.2 gives (0.8, -0.2, -0.2), and
// scaling by 0.1 / 0.3 yields about (0.33, 0, 0), whose luminosity is still 0.1.
void SetLuminosity(Gen& g, Binding b, R base, R lum) {
    b.format = kF16;
    b.B = base;
    b.U = lum;
    Emit(g, b, kSetLuminosity);
}

// Computes (C - min C) x Sat(V) / Sat(C), where Sat is maximum minus minimum. C = (0.2, 0.4, 0.6)
// with Sat(V) = 0.2 becomes (0, 0.1, 0.2). A grey C has no range to divide by, so the predicate
// sends it to the branch that writes 0. The binding is taken by value, so the kF16 format set here
// does not reach the caller's epilogue.
void SetSaturation(Gen& g, Binding b, R colour, R lum, R sat) {
    b.format = kF16;
    b.C = colour;
    b.V = sat;
    Emit(g, b, kSetSaturation);
    SetLuminosity(g, b, kT11, lum);
}

}  // namespace

// Needs the destination already in T+0 and leaves all four channels in T+4. T+1 to T+3, T+9 to
// T+11 and predicate register 1 serve as scratch, so S must not live in any of them; the caller
// passes an output register, T+5 or T+12.
void AdvancedBlend(Gen& g, uint32_t code, const Operand& S, uint32_t Fu) {
    Binding b{Fu, S, kNone, kNone, kNone, kNone, 0};
    // A zero alpha selects 0 instead of the quotient. For the destination, channels at or above
    // alpha are set to 1 as well, so Cd does not exceed 1.
    Emit(g, b, kPrologue);
    switch (code) {
    case PFO_BLEND_OP_MULTIPLY: Emit(g, b, kMultiply); break;
    case PFO_BLEND_OP_SCREEN: Emit(g, b, kScreen); break;
    case PFO_BLEND_OP_OVERLAY: Emit(g, b, kOverlay); break;
    case PFO_BLEND_OP_DARKEN: Emit(g, b, kDarken); break;
    case PFO_BLEND_OP_LIGHTEN: Emit(g, b, kLighten); break;
    case PFO_BLEND_OP_COLOURDODGE: Emit(g, b, kColourDodge); break;
    case PFO_BLEND_OP_COLOURBURN: Emit(g, b, kColourBurn); break;
    case PFO_BLEND_OP_HARDLIGHT: Emit(g, b, kHardLight); break;
    case PFO_BLEND_OP_SOFTLIGHT: {
        Binding h = b;
        h.format = kF16;
        // Each pass evaluates Cd + (2Cs - 1) G for one channel, with G = Cd(1 - Cd) for Cs <= 0.5,
        // ((16Cd - 12)Cd + 3)Cd for Cd <= 0.25, and sqrt(Cd) - Cd otherwise. At Cs = 0.75 and Cd =
        // 0.25 the middle branch gives G = 0.25 and a result of 0.375; the square root gives the
        // same G there, so the branches meet. The flow control tests a single predicate component,
        // hence one pass per channel.
        for (h.channel = 0; h.channel < 3; ++h.channel) Emit(g, h, kSoftLightChannel);
        break;
    }
    case PFO_BLEND_OP_DIFFERENCE: Emit(g, b, kDifference); break;
    case PFO_BLEND_OP_EXCLUSION: Emit(g, b, kExclusion); break;
    // Arguments are colour, luminosity source, saturation source: hue keeps Cs and takes the other
    // two from Cd, while the saturation case takes only Sat from Cs.
    case PFO_BLEND_OP_HSL_HUE: SetSaturation(g, b, kT1, kT2, kT2); break;
    case PFO_BLEND_OP_HSL_SATURATION: SetSaturation(g, b, kT2, kT2, kT1); break;
    case PFO_BLEND_OP_HSL_COLOUR: SetLuminosity(g, b, kT1, kT2); break;
    case PFO_BLEND_OP_HSL_LUMINOSITY: SetLuminosity(g, b, kT2, kT1); break;
    default: break;
    }
    Emit(g, b, kEpilogue);
}

}  // namespace pfo
