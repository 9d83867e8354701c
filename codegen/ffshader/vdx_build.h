// Small builders of VDX registers and instructions shared by the fixed-function shader units.
// Every record starts zeroed, so the fields a builder does not set are 0 as the back end expects.
#ifndef FFSHADER_VDX_BUILD_H
#define FFSHADER_VDX_BUILD_H

#include <cstring>

#include "svcbridge.h"
#include "vsc.h"

namespace ffshader {

// Integer immediates and sample indices are format 5.
constexpr uint32_t kImmediateFormat = 5;
constexpr uint16_t kIdentity = 0x688;

enum : uint32_t {
    kOpCoord = 3,
    kOpIntCombine = 5,
    kOpSample = 83,
    kOpSamplePerSample = 96,
    kOpMove = 157,
    kOpUnpack = 165,
    kOpUnpackVertex6 = 166,
    kOpPack = 167,
    kOpPackInt = 170,
    kOpUnpackInt = 171,
};

inline VDX_REGISTER Reg(uint32_t num, uint32_t type, uint32_t format) {
    VDX_REGISTER r;
    std::memset(&r, 0, sizeof(r));
    r.uNum = num;
    r.eType = type;
    r.eFormat = format;
    return r;
}
inline VDX_REGISTER Dst(uint32_t num, uint32_t type, uint32_t format, uint8_t mask) {
    VDX_REGISTER r = Reg(num, type, format);
    r.u.ui8WriteMask = mask;
    return r;
}
inline VDX_REGISTER Src(uint32_t num, uint32_t type, uint32_t format, uint16_t swizzle) {
    VDX_REGISTER r = Reg(num, type, format);
    r.u.ui16Swizzle = swizzle;
    return r;
}
inline VDX_REGISTER Const(uint32_t num, uint32_t format, uint16_t swizzle, uint32_t buffer) {
    VDX_REGISTER r = Src(num, VDXREG_TYPE_CONST, format, swizzle);
    r.ui32ConstBuffer = buffer;
    return r;
}
inline VDX_REGISTER Imm(uint32_t value, uint32_t format = kImmediateFormat) {
    return Reg(value, VDXREG_TYPE_IMMEDIATE, format);
}

inline VARIDEX_INST Inst(uint32_t op) {
    VARIDEX_INST i;
    std::memset(&i, 0, sizeof(i));
    i.eOpCode = op;
    return i;
}

inline VARIDEX_INST MainLabel() {
    VARIDEX_INST label = Inst(VDXOP_LABEL);
    label.asSrc[0] = Reg(VSC_MAIN_LABEL_NUM, VDXREG_TYPE_LABEL, 0);
    return label;
}

// Copies inst into slot i of the array and links it after slot i - 1.
inline void AppendAt(VARIDEX_INST* insts, uint32_t i, const VARIDEX_INST& inst) {
    insts[i] = inst;
    insts[i].psNext = nullptr;
    if (i > 0) insts[i - 1].psNext = &insts[i];
}

// Sets a compile-parameter word by index; the words that hold pointers are set by name instead.
inline void SetParam(VARIDEX_PROGRAM_PARAMS* params, uint32_t word, uint32_t value) {
    if (uint32_t* w = VaridexParamWord(params, word)) *w = value;
}

}  // namespace ffshader

#define FF_ERROR(...) LMCSRVDebugPrintf(2, "", 0, __VA_ARGS__)

#endif
