// What the per-fragment-operation units share: the generator (the list being built, the
// registers of the output mode), operand builders in the notation of the generated code, and the
// steps each unit provides to the others.
//
// Temporaries, relative to T = ui32FirstTemp: T+0 destination (tile) colour, T+1 source factor
// (logic operations: source and result), T+2 destination factor, T+3 blend constants and
// scratch, T+4 the attachment's result, T+5 and T+6 the clamped sources, T+7 the coverage code,
// T+8 the alpha scale, T+9 to T+11 scratch of the advanced equations, T+12 an unpacked colour.
#ifndef FFSHADER_PFO_INTERNAL_H
#define FFSHADER_PFO_INTERNAL_H

#include "ffshader/pfo.h"
#include "hwcommon/hwfield.h"
#include "vdx_build.h"

namespace pfo {

using ffshader::Const;
using ffshader::Dst;
using ffshader::Imm;
using ffshader::Inst;
using ffshader::Reg;
using ffshader::Src;

// Swizzles: selectors 0-3 pick x-w, 4 is the constant one, 5 the constant zero.
constexpr uint16_t kXXXX = 0x000;
constexpr uint16_t kYYYY = 0x249;
constexpr uint16_t kZZZZ = 0x492;
constexpr uint16_t kWWWW = 0x6DB;
constexpr uint16_t kXYZW = 0x688;
constexpr uint16_t kXYXY = 0x208;
constexpr uint16_t kXYZZ = 0x488;
// A channel c (0-2) repeated in all four lanes.
constexpr uint16_t Repeat(uint32_t c) { return static_cast<uint16_t>(c * 0x249); }

constexpr uint8_t kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskXYZ = 7, kMaskXYZW = 15;

// Register formats.
constexpr uint32_t kF32 = 0, kF16 = 1, kS32 = 4, kU32 = 5, kS16 = 6, kU16 = 7, kS8 = 9, kU8 = 10;

// Opcodes without a name in the back end's header, by what the generated code uses them for.
enum : uint32_t {
    kOpSub = 3,          // src0 - src1
    kOpDot3 = 8,         // three-component dot product
    kOpSelectHalf = 15,  // src1 where src0 > 0.5, else src2
    kOpAbs = 28,
    kOpSetLt = 49,       // 1.0 where src0 < src1
    kOpSetGe = 50,       // 1.0 where src0 >= src1
    kOpSetPositive = 51, // 1.0 where src0 > 0
    kOpSetGe2 = 52,      // 1.0 where src0 >= src1
    kOpSelect = 56,      // src1 where src0 > 0, else src2
    kOpDiv = 58,
    kOpSqrt = 59,
    kOpColourOut = 60,   // conversion after blending
    kOpColourIn = 61,    // conversion of the destination before blending
    kOpAlphaScaleInit = 114,
    kOpAlphaTest = 117,
    kOpElse = 119,
    kOpEndIf = 120,
    kOpSetPredicate = 131, // pred 1 channel = src0 <cmp src1> src2
    kOpIfPredicate = 133,  // block runs where the pred 1 channel of src0's swizzle is set
    kOpPackInt = 170,
    kOpUnpackInt = 171,
    kOpPackF16 = 173,
    kOpPackUnorm8 = 174,
    kOpClosing = 186,
    kOpAlphaScale = 222,
};

// Comparison kinds of kOpSetPredicate.
constexpr uint32_t kCmpGreater = 1, kCmpEqual = 2, kCmpLess = 4, kCmpLessEqual = 6;
constexpr uint32_t kPredicateAnd = 0x70000001u; // combines with the channel's previous value

constexpr uint8_t kModComplement = VDXMOD_COMPLEMENT, kModDouble = VDXMOD_DOUBLE, kModNegate = VDXMOD_NEGATE;

inline VDX_REGISTER Mod(VDX_REGISTER r, uint8_t mod) {
    r.byMod = mod;
    return r;
}

// The list being built and the registers of the output mode.
struct Gen {
    const PFO_STATE* psState = nullptr;
    VARIDEX_INST* psHead = nullptr;
    VARIDEX_INST* psTail = nullptr;
    bool bFailed = false;   // an instruction could not be allocated: the list is incomplete
    uint32_t T = 0;         // first temporary
    uint32_t C = 0;         // blend-constant register
    uint32_t uConstBuffer = VDX_CONSTBUFFERID_DRIVER_CONSTS;
    uint32_t uLiteral = 3;  // static-constant register of (0.0, 1.0, 0.5, 0.25)
    uint32_t uColourType = VDXREG_TYPE_COLOUROUTPUT;

    // Appends a copy; on allocation failure reports once and marks the list incomplete.
    void Append(const VARIDEX_INST& inst);
    // An instruction in the state the back end's initialiser leaves.
    VARIDEX_INST Prepared() const;

    VDX_REGISTER TempDst(uint32_t t, uint32_t format, uint8_t mask, uint8_t mod = 0) const {
        VDX_REGISTER r = Dst(T + t, VDXREG_TYPE_TEMP, format, mask);
        r.byMod = mod;
        return r;
    }
    VDX_REGISTER TempSrc(uint32_t t, uint32_t format, uint16_t swizzle, uint8_t mod = 0) const {
        return Mod(Src(T + t, VDXREG_TYPE_TEMP, format, swizzle), mod);
    }
    // Static-constant register uLiteral + k: 0 (0.0, 1.0, 0.5, 0.25), 3 (-, 16, 12, 3), 4 (luminance).
    VDX_REGISTER Literal(uint32_t format, uint16_t swizzle, uint32_t k = 0, uint8_t mod = 0) const {
        return Mod(Const(uLiteral + k, format, swizzle, VDX_CONSTBUFFERID_STATIC_CONSTS), mod);
    }
    // A fragment colour read through ui32OutputReg or ui32SecondOutputReg.
    VDX_REGISTER Colour(uint32_t reg, uint32_t format, uint16_t swizzle) const {
        return Src(reg, uColourType, format, swizzle);
    }
    const PFO_ATTACHMENT_STATE& Attachment(uint32_t i) const { return psState->asAttachment[i]; }
};

// A register the blend code reads under changing formats, swizzles and modifiers: a fragment
// colour (output register or temporary) or one of the temporaries that replace it.
struct Operand {
    uint32_t uType;
    uint32_t uNum;
    VDX_REGISTER Read(uint32_t format, uint16_t swizzle, uint8_t mod = 0) const {
        return Mod(Src(uNum, uType, format, swizzle), mod);
    }
};

inline VARIDEX_INST Op(uint32_t op, const VDX_REGISTER& dst) {
    VARIDEX_INST i = Inst(op);
    i.sDest = dst;
    return i;
}
inline VARIDEX_INST Op(uint32_t op, const VDX_REGISTER& dst, const VDX_REGISTER& s0) {
    VARIDEX_INST i = Op(op, dst);
    i.asSrc[0] = s0;
    return i;
}
inline VARIDEX_INST Op(uint32_t op, const VDX_REGISTER& dst, const VDX_REGISTER& s0, const VDX_REGISTER& s1) {
    VARIDEX_INST i = Op(op, dst, s0);
    i.asSrc[1] = s1;
    return i;
}
inline VARIDEX_INST Op(uint32_t op, const VDX_REGISTER& dst, const VDX_REGISTER& s0, const VDX_REGISTER& s1,
                       const VDX_REGISTER& s2) {
    VARIDEX_INST i = Op(op, dst, s0, s1);
    i.asSrc[2] = s2;
    return i;
}

// Blend-word fields.
constexpr HW_FIELD32 kBlendColourOp{0, 5};
constexpr HW_FIELD32 kBlendAlphaOp{5, 3};
constexpr HW_FIELD32 kBlendSrcColour{8, 5};
constexpr HW_FIELD32 kBlendSrcAlpha{13, 5};
constexpr HW_FIELD32 kBlendDstColour{18, 5};
constexpr HW_FIELD32 kBlendDstAlpha{23, 5};

// How many channels of an attachment are computed (n, mask M = (1 << n) - 1) and the swizzle W
// that packs them, given the running output size R in 32-bit words.
struct Channels {
    uint32_t n;
    uint8_t M;
    uint16_t W;
};
Channels ChannelRule(const PFO_ATTACHMENT_STATE& a, uint32_t R);
// The words the attachment adds to the running size.
uint32_t OutputWords(const PFO_ATTACHMENT_STATE& a, uint32_t n);

// The destination clamp modifier of the attachment's clamp type (reported and 0 when invalid).
uint8_t ClampModifier(const PFO_ATTACHMENT_STATE& a);

// Steps (pfo_colour.cpp).
void UnpackFB(Gen& g, uint32_t destType, uint32_t destNum, const PFO_ATTACHMENT_STATE& a);
void ColourMask(Gen& g, const PFO_ATTACHMENT_STATE& a, uint8_t M, uint16_t W, bool force);
void UnpackColourOutput(Gen& g, uint32_t destTemp, const PFO_ATTACHMENT_STATE& a);

// The prepared conversion op of temporary t under the attachment's colour write mask, for
// attachments that ask for conversions around blending (pfo_blend.cpp).
void ColourConversion(Gen& g, uint32_t op, uint32_t t, const PFO_ATTACHMENT_STATE& a);

// Blending into T+4 (pfo_blend.cpp).
void FrameBufferBlending(Gen& g, const PFO_ATTACHMENT_STATE& a, uint8_t M, bool dualUse, bool multiply);

// The advanced equations into T+4, after the destination read and the factors (pfo_advanced.cpp).
void AdvancedBlend(Gen& g, uint32_t code, const Operand& S, uint32_t Fu);

// The logic operation of one attachment (pfo_logicop.cpp); R is the running output size.
void LogicOp(Gen& g, const PFO_ATTACHMENT_STATE& a, uint32_t* R);

// The stand-alone compile of a finished list (pfo_compile.cpp); frees the list.
PFOProgram* CompileProgram(const PFO_STATE& s, VARIDEX_INST* psList, PFOProgram* prog,
                           const PFO_COMPILE_OPTIONS* psOptions);

}  // namespace pfo

#endif
