// Blending of one attachment into T+4: the destination read when anything needs it, the blend
// constants, the source clamp of fixed-point formats, the factors (T+1 source, T+2 destination)
// and their combination by the blend operation; the advanced equations replace the combination.
// Every operand has the attachment's unpacked format Fu.
#include "ffshader/special_object.h"
#include "pfo_internal.h"

namespace pfo {

namespace {

// A range test, so the constant factor codes must stay contiguous; the same holds for the
// second-source and destination ranges below.
bool IsConstantFactor(uint32_t f) {
    return f >= PFO_BLEND_FACTOR_CONSTANT_COLOR && f <= PFO_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
}
bool IsDualSourceFactor(uint32_t f) {
    return f >= PFO_BLEND_FACTOR_SRC1_COLOR && f <= PFO_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
}
// Source factors that read the destination.
bool ReadsDestination(uint32_t f) {
    return f >= PFO_BLEND_FACTOR_DST_ALPHA && f <= PFO_BLEND_FACTOR_SRC_ALPHA_SATURATE;
}
// The subtraction is unsigned, so codes below MULTIPLY wrap to huge values and one compare covers
// both ends of the range.
bool IsAdvanced(uint32_t op) { return op - PFO_BLEND_OP_MULTIPLY < 15; }

// Where a factor's value comes from: the register and whether it takes the caller's swizzle
// (colour or alpha of the register) or always the register's alpha; complements are 1 - value.
enum FactorSource : uint8_t { kNoInstruction, kSource, kDestination, kConstants, kSecondSource, kSaturate, kBad };
struct FactorRow {
    FactorSource source;
    bool alpha;
    bool complement;
};
// Indexed directly by factor code, so the rows must stay in the order of the codes.
const FactorRow kFactors[] = {
    {kNoInstruction, false, false}, // ZERO
    {kNoInstruction, false, false}, // ONE
    {kSource, false, false},        // SRC_COLOR
    {kSource, false, true},         // ONE_MINUS_SRC_COLOR
    {kSource, true, false},         // SRC_ALPHA
    {kSource, true, true},          // ONE_MINUS_SRC_ALPHA
    {kDestination, true, false},    // DST_ALPHA
    {kDestination, true, true},     // ONE_MINUS_DST_ALPHA
    {kDestination, false, false},   // DST_COLOR
    {kDestination, false, true},    // ONE_MINUS_DST_COLOR
    {kSaturate, false, false},      // SRC_ALPHA_SATURATE
    {kConstants, false, false},     // CONSTANT_COLOR
    {kConstants, false, true},      // ONE_MINUS_CONSTANT_COLOR
    {kConstants, true, false},      // CONSTANT_ALPHA
    {kConstants, true, true},       // ONE_MINUS_CONSTANT_ALPHA
    {kSecondSource, false, false},  // SRC1_COLOR
    {kSecondSource, false, true},   // ONE_MINUS_SRC1_COLOR
    {kSecondSource, true, false},   // SRC1_ALPHA
    {kSecondSource, true, true},    // ONE_MINUS_SRC1_ALPHA
};

// Emits factors and equations over a fixed layout: destination in T+0, factors in T+1 and T+2,
// blend constants in T+3. S and S1 are redirected to temporaries as the caller clamps or scales
// the source, and later reads follow them.
struct Blender {
    Gen& g;
    uint32_t Fu;
    Operand S;  // source colour
    Operand S1; // second source colour

    VDX_REGISTER Temp(uint32_t t, uint16_t swizzle, uint8_t mod = 0) const { return g.TempSrc(t, Fu, swizzle, mod); }

    // The factor of code k into temporary F under mask m; swizzle s picks colour or alpha.
    void Factor(uint32_t k, uint32_t F, uint8_t m, uint16_t s) const {
        const VDX_REGISTER dst = g.TempDst(F, Fu, m);
        // A code past the table gets the kBad row, which reports an error instead of reading
        // beyond the array.
        const FactorRow row = k < sizeof(kFactors) / sizeof(kFactors[0]) ? kFactors[k] : FactorRow{kBad, false, false};
        const uint16_t swizzle = row.alpha ? kWWWW : s;
        const uint8_t mod = row.complement ? kModComplement : 0;
        switch (row.source) {
        case kNoInstruction:
            // ZERO and ONE leave F unwritten. Equation handles both without reading the factor
            // register, and has to keep doing so.
            return;
        case kSource:
            g.Append(Op(VDXOP_MOV, dst, S.Read(Fu, swizzle, mod)));
            return;
        case kDestination:
            g.Append(Op(VDXOP_MOV, dst, Temp(0, swizzle, mod)));
            return;
        case kConstants:
            // The caller must have loaded the constants into T+3 before this.
            g.Append(Op(VDXOP_MOV, dst, Temp(3, swizzle, mod)));
            return;
        case kSecondSource:
            g.Append(Op(VDXOP_MOV, dst, S1.Read(Fu, swizzle, mod)));
            return;
        case kSaturate:
            // (f, f, f, 1) with f = min(As, 1 - Ad).
            if (m == kMaskW) {
                g.Append(Op(VDXOP_MOV, dst, g.Literal(Fu, kYYYY)));
            } else {
                g.Append(Op(VDXOP_MIN, dst, S.Read(Fu, kWWWW), Temp(0, kWWWW, kModComplement)));
            }
            return;
        case kBad:
            FF_ERROR("PFOFactor: Bad factor");
            g.Append(Op(VDXOP_MOV, dst, Src(0, VDXREG_TYPE_TEMP, kF32, kXXXX)));
            return;
        }
    }

    // source x sf (op) destination x df into T+4 under mask m, every source with swizzle s.
    void Equation(uint32_t sf, uint32_t df, uint32_t op, uint16_t s, uint8_t m) const {
        const VDX_REGISTER dst = g.TempDst(4, Fu, m);
        if (op == PFO_BLEND_OP_MIN || op == PFO_BLEND_OP_MAX) {
            // The factors play no part in minimum and maximum.
            g.Append(Op(op == PFO_BLEND_OP_MIN ? VDXOP_MIN : VDXOP_MAX, dst, S.Read(Fu, s), Temp(0, s)));
            return;
        }
        if (op > PFO_BLEND_OP_REVERSE_SUBTRACT) return;
        // Subtraction is expressed by negating one operand, the destination for SUBTRACT and the
        // source for REVERSE_SUBTRACT, so the cases below only need moves, multiplies and adds.
        const VDX_REGISTER src = S.Read(Fu, s, op == PFO_BLEND_OP_REVERSE_SUBTRACT ? kModNegate : 0);
        const VDX_REGISTER dest = Temp(0, s, op == PFO_BLEND_OP_SUBTRACT ? kModNegate : 0);
        const bool srcZero = sf == PFO_BLEND_FACTOR_ZERO, srcOne = sf == PFO_BLEND_FACTOR_ONE;
        const bool dstZero = df == PFO_BLEND_FACTOR_ZERO, dstOne = df == PFO_BLEND_FACTOR_ONE;
        if (srcZero) {
            if (dstZero) {
                g.Append(Op(VDXOP_MOV, dst, g.Literal(Fu, kXXXX)));
            } else if (dstOne) {
                g.Append(Op(VDXOP_MOV, dst, dest));
            } else {
                g.Append(Op(VDXOP_MUL, dst, dest, Temp(2, s)));
            }
        } else if (srcOne) {
            if (dstZero) {
                g.Append(Op(VDXOP_MOV, dst, src));
            } else if (dstOne) {
                g.Append(Op(VDXOP_ADD, dst, src, dest));
            } else {
                g.Append(Op(VDXOP_MAD, dst, dest, Temp(2, s), src));
            }
        } else if (dstOne) {
            g.Append(Op(VDXOP_MAD, dst, src, Temp(1, s), dest));
        } else if (dstZero) {
            g.Append(Op(VDXOP_MUL, dst, src, Temp(1, s)));
        } else {
            // The product uses the plain destination, and SUBTRACT negates it when T+3 is read
            // back. Source 0.8 x 0.5 minus destination 0.4 x 0.25 puts 0.1 in T+3 and 0.3 in T+4.
            // This overwrites the blend constants, so all factors must have been emitted before
            // the first equation.
            g.Append(Op(VDXOP_MUL, g.TempDst(3, Fu, m), Temp(0, s), Temp(2, s)));
            g.Append(Op(VDXOP_MAD, dst, src, Temp(1, s), Temp(3, s, op == PFO_BLEND_OP_SUBTRACT ? kModNegate : 0)));
        }
    }
};

}  // namespace

// Converts temporary t in place, writing just the colour channels enabled in the write mask; alpha
// is left alone.
void ColourConversion(Gen& g, uint32_t op, uint32_t t, const PFO_ATTACHMENT_STATE& a) {
    VARIDEX_INST i = g.Prepared();
    i.eOpCode = op;
    i.sDest = g.TempDst(t, kF32, static_cast<uint8_t>(a.ui32WriteMask & 7));
    i.asSrc[0] = g.TempSrc(t, kF32, kXYZW);
    g.Append(i);
}

// Leaves the blended pixel in T+4. The order is fixed by the registers: destination into T+0,
// constants into T+3, source adjustments in T+5, then the factors that read all of these, then the
// equation that consumes the factors.
void FrameBufferBlending(Gen& g, const PFO_ATTACHMENT_STATE& a, uint8_t M, bool dualUse, bool multiply) {
    const PFO_STATE& st = *g.psState;
    uint32_t Fu = 0;
    GetOutputRegisterFormat(a.ui32FormatClass, &Fu);
    Blender b{g, Fu, Operand{g.uColourType, a.ui32OutputReg}, Operand{g.uColourType, a.ui32SecondOutputReg}};

    const uint32_t blend = a.ui32Blend;
    uint32_t colourOp = kBlendColourOp.Get(blend), alphaOp = kBlendAlphaOp.Get(blend);
    uint32_t srcColour = kBlendSrcColour.Get(blend), srcAlpha = kBlendSrcAlpha.Get(blend);
    uint32_t dstColour = kBlendDstColour.Get(blend), dstAlpha = kBlendDstAlpha.Get(blend);
    if (dualUse) {
        // The result is the destination.
        colourOp = alphaOp = PFO_BLEND_OP_ADD;
        // With these factors Equation reduces to a plain move of T+0 into T+4.
        srcColour = srcAlpha = PFO_BLEND_FACTOR_ZERO;
        dstColour = dstAlpha = PFO_BLEND_FACTOR_ONE;
    }
    // ONE makes Factor emit nothing, and as a non-zero destination factor it also forces the
    // destination read below, which minimum and maximum need.
    if (colourOp == PFO_BLEND_OP_MIN || colourOp == PFO_BLEND_OP_MAX) srcColour = dstColour = PFO_BLEND_FACTOR_ONE;
    if (alphaOp == PFO_BLEND_OP_MIN || alphaOp == PFO_BLEND_OP_MAX) srcAlpha = dstAlpha = PFO_BLEND_FACTOR_ONE;
    const bool advanced = !dualUse && IsAdvanced(colourOp);

    if (st.ui32Flags & PFO_FLAG_PACKED_OUTPUTS) {
        UnpackColourOutput(g, 12, a);
        b.S = Operand{VDXREG_TYPE_TEMP, g.T + 12};
    }

    // Tested after the factor rewrites above, since those decide whether T+0 is used. An
    // incomplete write mask also needs the read, even for ONE and ZERO factors, because ColourMask
    // copies the disabled channels from T+0.
    if (advanced || dstColour != PFO_BLEND_FACTOR_ZERO || dstAlpha != PFO_BLEND_FACTOR_ZERO ||
        ReadsDestination(srcColour) || ReadsDestination(srcAlpha) || (a.ui32WriteMask & 15) != 15) {
        UnpackFB(g, VDXREG_TYPE_TEMP, g.T, a);
    }
    // Format class 5 is left out here because ColourMask clamps it after blending.
    if (dualUse && (a.ui8OutputFlags & PFO_OUTPUT_CLAMP_RESULT) && a.ui32FormatClass != 5) {
        g.Append(Op(VDXOP_MOV, g.TempDst(0, Fu, kMaskXYZW, ClampModifier(a)), b.Temp(0, kXYZW)));
    }
    if (a.ui8OutputFlags & PFO_OUTPUT_COLOUR_CONVERT) ColourConversion(g, kOpColourIn, 0, a);

    if (IsConstantFactor(srcColour) || IsConstantFactor(srcAlpha) || IsConstantFactor(dstColour) ||
        IsConstantFactor(dstAlpha)) {
        // Loaded once for both colour and alpha factors, with the attachment's clamp applied on
        // the way.
        g.Append(Op(VDXOP_MOV, g.TempDst(3, Fu, kMaskXYZW, ClampModifier(a)),
                    Const(g.C, Fu, kXYZW, g.uConstBuffer)));
    }

    if (!dualUse && (a.ui8OutputFlags & PFO_OUTPUT_CLAMP_SOURCE)) {
        // Redirecting S makes the factors and the equation both see the clamped source. The second
        // source gets the same treatment in T+6, but only when a factor uses it.
        g.Append(Op(VDXOP_MOV, g.TempDst(5, Fu, kMaskXYZW, ClampModifier(a)), b.S.Read(Fu, kXYZW)));
        b.S = Operand{VDXREG_TYPE_TEMP, g.T + 5};
        if (IsDualSourceFactor(kBlendSrcColour.Get(blend)) || IsDualSourceFactor(kBlendSrcAlpha.Get(blend)) ||
            IsDualSourceFactor(kBlendDstColour.Get(blend)) || IsDualSourceFactor(kBlendDstAlpha.Get(blend))) {
            g.Append(Op(VDXOP_MOV, g.TempDst(6, Fu, kMaskXYZW, ClampModifier(a)), b.S1.Read(Fu, kXYZW)));
            b.S1 = Operand{VDXREG_TYPE_TEMP, g.T + 6};
        }
    }
    if (multiply) {
        // Scales the source by the condition: 0 keeps the destination of an additive blend.
        g.Append(Op(VDXOP_MUL, g.TempDst(5, Fu, kMaskXYZW), b.S.Read(Fu, kXYZW),
                    Src(st.ui32ConditionReg, VDXREG_TYPE_COLOUROUTPUT, Fu, kXXXX)));
        b.S = Operand{VDXREG_TYPE_TEMP, g.T + 5};
    }
    if (st.ui32Flags & PFO_FLAG_ALPHA_SCALE) {
        // The source is copied to T+5 first so that alpha can be scaled there without writing to
        // the register it came from. The scale is read from T+8.x, which must be set before this
        // function runs.
        VARIDEX_INST mov = g.Prepared();
        mov.eOpCode = VDXOP_MOV;
        mov.sDest = g.TempDst(5, kF32, kMaskXYZW);
        mov.asSrc[0] = b.S.Read(kF32, kXYZW);
        g.Append(mov);
        // Starts from a copy of the move so that it keeps the settings Prepared supplied.
        VARIDEX_INST mul = mov;
        mul.eOpCode = VDXOP_MUL;
        mul.sDest = g.TempDst(5, kF32, kMaskW);
        mul.asSrc[0] = g.TempSrc(5, kF32, kWWWW);
        mul.asSrc[1] = g.TempSrc(8, kF32, kXXXX);
        g.Append(mul);
        b.S = Operand{VDXREG_TYPE_TEMP, g.T + 5};
    }

    if (M != kMaskXYZW) {
        // For a partial channel mask the colour factors cover every channel in M, and the alpha
        // factors and operation are not used.
        b.Factor(srcColour, 1, M, kXYZW);
        b.Factor(dstColour, 2, M, kXYZW);
    } else {
        b.Factor(srcColour, 1, kMaskXYZ, kXYZW);
        b.Factor(srcAlpha, 1, kMaskW, kWWWW);
        b.Factor(dstColour, 2, kMaskXYZ, kXYZW);
        b.Factor(dstAlpha, 2, kMaskW, kWWWW);
    }

    if (advanced) {
        AdvancedBlend(g, colourOp, b.S, Fu);
    } else if ((colourOp == alphaOp && srcColour == srcAlpha && dstColour == dstAlpha) || M != kMaskXYZW) {
        // One instruction sequence suffices when colour and alpha share their state, as the xyzw
        // swizzle already gives the w channel its alpha operands. Otherwise rgb and alpha are
        // emitted separately, each writing its own part of T+4.
        b.Equation(srcColour, dstColour, colourOp, kXYZW, M);
    } else {
        b.Equation(srcColour, dstColour, colourOp, kXYZW, kMaskXYZ);
        b.Equation(srcAlpha, dstAlpha, alphaOp, kWWWW, kMaskW);
    }
}

}  // namespace pfo
