// Vertex-attribute unpack and padding code as VDX. Each operation becomes one instruction, the
// integer unpack of the 10:10:10:2 format a second (the conversion move), so the array holds two
// per operation plus the label and the return.
#include "ffshader/vertex_unpack.h"

#include <cstdlib>
#include <cstring>

#include "ffshader/static_consts.h"
#include "vdx_build.h"

namespace {

using namespace ffshader;

// Format 10 gets special handling: an integer request for it takes the float unpack path and may
// add a move, so it is exempt from the integer limit below.
constexpr uint32_t kPacked1010102 = 10;
constexpr uint32_t kLastFloatFormat = 11;
constexpr uint32_t kLastIntegerFormat = 3;

// Float unpack pack codes by source format (format 6 has its own opcode).
constexpr uint32_t kFloatPackCode[kLastFloatFormat + 1] = {1, 0, 4, 3, 14, 15, 0, 7, 6, 9, 8, 12};
// Integer unpack: source register format and result format by source format.
constexpr uint32_t kIntegerFormats[kLastIntegerFormat + 1][2] = {{9, 4}, {3, 5}, {6, 4}, {7, 5}};

// Vertex inputs are unpacked in place: sources and destinations are both registers of this one
// type, and the mask limits which components are written.
VDX_REGISTER Input(uint32_t reg, uint32_t format, uint8_t mask) {
    return Dst(reg, VDXREG_TYPE_VSINPUT, format, mask);
}

// Builds operation i into the list; false after its message.
bool BuildOp(const VERTEX_UNPACK_OP& op, uint32_t i, uint32_t c, VARIDEX_INST* insts, uint32_t* n) {
    // Destinations count components, four to a register: 9 means register 2, component 1, so the
    // write mask is 0x2.
    const uint32_t d = op.ui16Dest;
    const uint8_t destMask = static_cast<uint8_t>(1u << (d & 3));
    if (op.ui8Type == VERTEX_UNPACK_OP_PADDING) {
        const uint32_t v = op.u.ui32PaddingValue;
        // The static constants hold three words, so 2 is the highest value with something to read.
        if (v > 2) {
            FF_ERROR("CreateVertexUnpackPaddingCode: Operation %d has invalid padding value", i);
            return false;
        }
        VARIDEX_INST mv = Inst(kOpMove);
        mv.sDest = Input(d >> 2, 0, destMask);
        // Multiplying by 0x249 copies the component number into four 3-bit swizzle fields. Value 2
        // gives 0x492, so whichever component the mask enables reads constant 2.
        mv.asSrc[0] = Const(c, 0, static_cast<uint16_t>(v * 0x249), VDX_CONSTBUFFERID_STATIC_CONSTS);
        AppendAt(insts, (*n)++, mv);
        return true;
    }
    if (op.ui8Type != VERTEX_UNPACK_OP_UNPACK) {
        FF_ERROR("CreateVertexUnpackPaddingCode: Operation %d has invalid type", i);
        return false;
    }
    const uint32_t s = op.u.sUnpack.ui8Source;
    const uint32_t fmt = op.u.sUnpack.ui8SourceFormat;
    const bool integer = op.u.sUnpack.ui8IntegerResult != 0;
    VARIDEX_INST un = Inst(0);
    uint32_t srcFormat = 0, resultFormat = 0;
    // Decided before either format table is read, and both branches return on failure, so the
    // table indexing below stays in range.
    const bool supported = VertexUnpackFormatSupported(fmt, integer) != 0;
    // Integer results for formats 0 to 3 use the integer opcode and the paired register formats.
    // Integer format 10 falls to the other branch, where its result format stays 0.
    if (integer && fmt != kPacked1010102) {
        if (!supported) {
            FF_ERROR("CreateVertexUnpackPaddingCode: UNPACK (to integer) format (%d) not supported", fmt);
            return false;
        }
        un.eOpCode = kOpUnpackInt;
        srcFormat = kIntegerFormats[fmt][0];
        resultFormat = kIntegerFormats[fmt][1];
    } else {
        if (!supported) {
            FF_ERROR("CreateVertexUnpackPaddingCode: UNPACK (to float) format (%d) not supported", fmt);
            return false;
        }
        // Format 6 is told apart by its opcode alone, so it gets no pack code or flag operands and
        // its 0 in the table is only a filler.
        if (fmt == 6) {
            un.eOpCode = kOpUnpackVertex6;
        } else {
            un.eOpCode = kOpUnpack;
            un.asSrc[1] = Imm(kFloatPackCode[fmt]);
            un.asSrc[2] = Imm(op.u.sUnpack.ui8Source2Flag != 0);
            un.asSrc[3] = Imm(op.ui8Source3Flag != 0);
        }
    }
    un.sDest = Input(d >> 2, resultFormat, destMask);
    // The source is counted in components like the destination: 6 reads register 1, component 2,
    // with swizzle 0x492.
    un.asSrc[0] = Src(s >> 2, VDXREG_TYPE_VSINPUT, srcFormat, static_cast<uint16_t>((s & 3) * 0x249));
    AppendAt(insts, (*n)++, un);
    // Only the operation that reads component 0 of a source register adds the move; those reading
    // components 1 to 3 add nothing. No operation therefore exceeds the two slots reserved for it.
    // The move's mask of 15 writes the whole destination register, not just one component.
    if (fmt == kPacked1010102 && integer && (s & 3) == 0) {
        VARIDEX_INST mv = Inst(kOpMove);
        mv.sDest = Input(d >> 2, kImmediateFormat, 15);
        mv.asSrc[0] = Src(s >> 2, VDXREG_TYPE_VSINPUT, 0, kIdentity);
        // The move carries the same pack code and two flags as the unpack before it.
        for (uint32_t k = 1; k <= 3; ++k) mv.asSrc[k] = un.asSrc[k];
        AppendAt(insts, (*n)++, mv);
    }
    return true;
}

}  // namespace

int VertexUnpackFormatSupported(uint32_t ui32Format, uint32_t ui32IntegerResult) {
    // Integer results allow formats 0 to 3, plus 10, which passes through to the float limit of
    // 11. So format 4 is accepted for a float result and refused for an integer one.
    if (ui32IntegerResult && ui32Format != kPacked1010102) return ui32Format <= kLastIntegerFormat;
    return ui32Format <= kLastFloatFormat;
}

// Builds label and operations into one array, then either hands that list over or compiles it. In
// list mode ppsList must be valid and aui32Options is not read; in compile mode ppsShader must be
// valid. Returns 1 on success, and 0 after a message with neither output written.
int CreateVertexUnpackPaddingCode(const VERTEX_UNPACK_DESC* psDesc, HW_SHADER** ppsShader, VARIDEX_INST** ppsList,
                                  const uint32_t aui32Options[5]) {
    const VERTEX_UNPACK_DESC& desc = *psDesc;
    // Records the description points at must be there before anything is built from them.
    if ((desc.ui32OpCount && !desc.psOps) || (desc.ui32Compile && desc.ui32OptionB && !desc.pui32OutputWords)) {
        FF_ERROR("CreateVertexUnpackPaddingCode: Invalid description");
        return 0;
    }
    // Two per operation plus label and return; a count whose size does not fit fails like malloc.
    const uint64_t slots = uint64_t{2} * desc.ui32OpCount + 2;
    // The slot count is computed in 64 bits, so even the largest 32-bit operation count does not
    // wrap to a small allocation.
    const uint64_t bytes = slots * sizeof(VARIDEX_INST);
    auto* insts = bytes > SIZE_MAX ? nullptr : static_cast<VARIDEX_INST*>(malloc(static_cast<size_t>(bytes)));
    if (!insts) {
        FF_ERROR("CreateVertexUnpackPaddingCode: Malloc for Varidex instructions failed");
        return 0;
    }
    uint32_t n = 0;
    AppendAt(insts, n++, MainLabel());
    // When compiling, the static constants are supplied below and start at register 0. In list
    // mode the caller says where it has placed them.
    const uint32_t c = desc.ui32Compile ? 0 : desc.ui32ConstRegister;
    for (uint32_t i = 0; i < desc.ui32OpCount; ++i) {
        if (!BuildOp(desc.psOps[i], i, c, insts, &n)) {
            free(insts);
            return 0;
        }
    }
    // The list goes out without a return instruction, so it ends at its last operation. The caller
    // now owns it as a single block: only the first pointer may be freed, not the individual
    // instructions.
    if (!desc.ui32Compile) {
        if (ppsShader) *ppsShader = nullptr;
        *ppsList = insts;
        return 1;
    }
    AppendAt(insts, n++, Inst(VDXOP_RET));
    auto* shader = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
    if (!shader) {
        FF_ERROR("CreateVertexUnpackPaddingCode: Calloc for Varidex shader failed");
        free(insts);
        return 0;
    }
    auto* params = static_cast<VARIDEX_PROGRAM_PARAMS*>(calloc(1, sizeof(VARIDEX_PROGRAM_PARAMS)));
    if (!params) {
        FF_ERROR("CreateVertexUnpackPaddingCode: Calloc for program parameters failed");
        free(shader);
        free(insts);
        return 0;
    }
    for (uint32_t w = 3; w <= 5; ++w) SetParam(params, w, 1);
    SetParam(params, 18, 0xF8);
    for (uint32_t w = 31; w <= 34; ++w) SetParam(params, w, 0xFFFFFFFFu);
    SetParam(params, 184, 15);
    SetParam(params, 185, 8);
    uint32_t flags = 0x20800, word1 = 0x420;
    // Option A assigns both words outright, so it has to come before the steps that OR bits into
    // them.
    if (desc.ui32OptionA) {
        flags = 0x20A00;
        word1 = 0x422;
        SetParam(params, 470, 4);
    }
    if (desc.ui32OptionB) {
        word1 |= 0x100000;
        // The eight output words fill parameter words 39 to 46.
        for (uint32_t w = 0; w < 8; ++w) SetParam(params, 39 + w, desc.pui32OutputWords[w]);
    }
    SetParam(params, 1, word1);
    if (aui32Options[3]) flags |= 0x1;
    if (aui32Options[0]) flags |= 0x80000;
    // This option is inverted: zero sets the bit. With all options and option A zero, the flags
    // come to 0x24800.
    if (!aui32Options[1]) flags |= 0x4000;
    if (aui32Options[2]) flags |= 0x100;
    SetParam(params, 0, flags);
    const uint32_t staticMask = 7;
    const VARIDEX_STATIC_CONSTS consts{g_aui32VUPStaticConstsValuesCount, &staticMask, g_aui32VUPStaticConstsValues};
    const int result = LMCVaridexCompileToHw(desc.hBackEndContext, &insts[0], &consts, params, shader);
    // The instructions are finished with whether or not the compile worked, so the failure path
    // below has only the shader and parameters to release.
    free(insts);
    if (result != 0) {
        FF_ERROR("CreateVertexUnpackPaddingCode: LMCVaridexCompileToHw failed with error (%d)\n", result);
        // The cleanup takes the shader, so it must run before the shader's own memory is freed.
        LMCCleanupVaridexHw(desc.hBackEndContext, shader);
        free(params);
        free(shader);
        return 0;
    }
    *ppsShader = shader;
    // The list was freed above, so a caller that passed a pointer for it gets null rather than a
    // stale address.
    if (ppsList) *ppsList = nullptr;
    return 1;
}
