// Special-object pixel shaders as VDX code. Every builder appends to one array of
// SPECIAL_OBJECT_MAX_INSTRUCTIONS records; a build that would outgrow it fails instead of writing
// past it. Messages go to the services' debug print at level 2, as the back end's own do.
#include "ffshader/special_object.h"

#include <cstdlib>
#include <cstring>

#include "hwcommon/pixfmt.h"
#include "vdx_build.h"

namespace {

using namespace ffshader;

VDX_REGISTER PixelCoord(uint16_t swizzle) { return Src(0, VDXREG_TYPE_PIXEL_COORD, 0, swizzle); }

// Bounded writer over an array the caller allocates and frees. A record that does not fit is
// dropped and overflow stays set, so builders can append without checking and the caller tests the
// flag once at the end.
struct Program {
    VARIDEX_INST* insts = nullptr;
    uint32_t count = 0;
    bool overflow = false;
    void Append(const VARIDEX_INST& inst) {
        if (count >= SPECIAL_OBJECT_MAX_INSTRUCTIONS) {
            overflow = true;
            return;
        }
        AppendAt(insts, count++, inst);
    }
};

void AppendMove(Program& p, const VDX_REGISTER& dst, const VDX_REGISTER& src) {
    VARIDEX_INST i = Inst(kOpMove);
    i.sDest = dst;
    i.asSrc[0] = src;
    p.Append(i);
}

void AppendCoord(Program& p, const VDX_REGISTER& dst, const VDX_REGISTER& a, const VDX_REGISTER& b) {
    VARIDEX_INST i = Inst(kOpCoord);
    i.sDest = dst;
    i.asSrc[0] = a;
    i.asSrc[1] = b;
    p.Append(i);
}

// Texture coordinates into temporary 0 by position mode.
void CoordinateSetup(Program& p, uint32_t mode) {
    // Each mode must leave both x and y of temporary 0 written. Destination mask 1 is x and 2 is
    // y; swizzles hold three bits per lane, so 0 reads x in every lane and 0x249 reads y.
    const VDX_REGISTER c0 = Const(0, 0, kIdentity, VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0);
    switch (mode) {
    case 1:
        // The axes are exchanged: y receives the pixel's x, and x is computed from the pixel's y
        // and constant register 1.
        AppendMove(p, Dst(0, VDXREG_TYPE_TEMP, 0, 2), PixelCoord(0));
        AppendCoord(p, Dst(0, VDXREG_TYPE_TEMP, 0, 1), Const(1, 0, kIdentity, 0), PixelCoord(0x249));
        break;
    case 2:
        AppendCoord(p, Dst(0, VDXREG_TYPE_TEMP, 0, 1), c0, PixelCoord(kIdentity));
        AppendCoord(p, Dst(0, VDXREG_TYPE_TEMP, 0, 2), Const(1, 0, 0x249, 0), PixelCoord(0x249));
        break;
    case 3:
        AppendMove(p, Dst(0, VDXREG_TYPE_TEMP, 0, 1), PixelCoord(0x249));
        AppendCoord(p, Dst(0, VDXREG_TYPE_TEMP, 0, 2), c0, PixelCoord(kIdentity));
        break;
    case 4:
        // The full copy has to come first, since the next instruction replaces just y and the copy
        // would overwrite it.
        AppendMove(p, Dst(0, VDXREG_TYPE_TEMP, 0, 15), PixelCoord(kIdentity));
        AppendCoord(p, Dst(0, VDXREG_TYPE_TEMP, 0, 2), Const(1, 0, kIdentity, 0), PixelCoord(kIdentity));
        break;
    default:
        AppendMove(p, Dst(0, VDXREG_TYPE_TEMP, 0, 3), PixelCoord(kIdentity));
        break;
    }
}

// Clear values lie tightly packed in the dynamic constants, and o is the running offset in 32-bit
// words over the slots cleared so far. A slot's words may straddle two constant registers and then
// need two moves. The code relies on a slot having at most four words.
void ClearMoves(Program& p, const SPECIAL_OBJECT_DESC& d) {
    // Indexed by the component at which the slot's data starts. The first swizzle shifts that
    // component into x, and its mask covers what is left of the register; the second places the
    // following register's x onwards in the lanes still unfilled.
    static const uint16_t first[4] = {0x688, 0xCD1, 0xD9A, 0xDB3};
    static const uint8_t firstMask[4] = {15, 7, 3, 1};
    static const uint16_t second[4] = {0, 0x1B6, 0x236, 0x446};
    uint32_t o = 0;
    for (uint32_t k = 0; k < SPECIAL_OBJECT_SLOTS; ++k) {
        if (!(d.ui32ClearMask & (1u << k))) continue;
        const uint32_t c = o & 3;
        AppendMove(p, Dst(k, VDXREG_TYPE_TILEBUFFER, 0, d.aui8DwordMask[k] & firstMask[c]),
                   Const(o >> 2, 0, first[c], VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0));
        // Example: a slot of two words followed by one of four. The second starts at o = 2, so c =
        // 2 and the first move takes z and w of register 0 into x and y. The sum is 6, giving a
        // rest mask of 3 << 2 = 12, and the second move takes x and y of register 1 into z and w.
        const uint32_t sum = d.aui8DwordCount[k] + c;
        if (sum > 4) {
            const uint8_t rest = static_cast<uint8_t>((sum == 7 ? 7 : sum == 6 ? 3 : 1) << (4 - c));
            AppendMove(p, Dst(k, VDXREG_TYPE_TILEBUFFER, 0, d.aui8DwordMask[k] & rest),
                       Const((o >> 2) + 1, 0, second[c], VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0));
        }
        o += d.aui8DwordCount[k];
    }
}

// Clears each selected slot from constant register 0. A slot with all four channels enabled is
// packed straight from the constant; otherwise the old value is unpacked, merged with the clear
// value in temporary 0 and packed again.
bool ClearSlots(Program& p, const SPECIAL_OBJECT_DESC& d) {
    for (uint32_t i = 0; i < SPECIAL_OBJECT_SLOTS; ++i) {
        if (!(d.ui32SlotMask & (1u << i))) continue;
        uint32_t w = 0;
        const uint32_t r = GetOutputRegisterFormat(d.aui32AccumKind[i], &w);
        VARIDEX_INST pk = Inst(0), pk2 = Inst(0);
        bool second = false;
        if (d.aui32ChannelMask[i] == 15) {
            pk.sDest = Dst(i, VDXREG_TYPE_TILEBUFFER, r, 15);
            pk.asSrc[0] = Const(0, r, kIdentity, VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0);
            // Moves are allowed here because the source is a constant: the two-instruction form
            // for 10-bit integers converts its source register in place, which needs a writable
            // one.
            if (!SetupFormatPackInstruction(d.aui32PixFmt[i], d.aui32AccumKind[i], true, &pk, &pk2, &second, true)) {
                FF_ERROR("CreateClearPixelShader: Invalid output format");
                return false;
            }
            if (second) p.Append(pk2);
            p.Append(pk);
            continue;
        }
        VARIDEX_INST un = Inst(0), un2 = Inst(0);
        // Keeps the channels that are not cleared: a channel mask of 7 unpacks just w (mask 8),
        // and the move further down fills x, y and z.
        un.sDest = Dst(0, VDXREG_TYPE_TEMP, w, static_cast<uint8_t>(~d.aui32ChannelMask[i] & 15));
        un.asSrc[0] = Src(i, VDXREG_TYPE_TILEBUFFER, r, kIdentity);
        bool unSecond = false;
        if (!SetupFormatPackInstruction(d.aui32PixFmt[i], d.aui32AccumKind[i], false, &un, &un2, &unSecond, true)) {
            FF_ERROR("CreateClearPixelShader: Invalid output format");
            return false;
        }
        p.Append(un);
        // The second record converts all four lanes of temporary 0, so it must run before the
        // clear value is moved in, or that value would be converted too.
        if (unSecond) p.Append(un2);
        AppendMove(p, Dst(0, VDXREG_TYPE_TEMP, w, static_cast<uint8_t>(d.aui32ChannelMask[i] & 15)),
                   Const(0, r, kIdentity, VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0));
        pk.asSrc[0] = Src(0, VDXREG_TYPE_TEMP, w, kIdentity);
        pk.sDest = Dst(i, VDXREG_TYPE_TILEBUFFER, r, 15);
        if (!SetupFormatPackInstruction(d.aui32PixFmt[i], d.aui32AccumKind[i], true, &pk, &pk2, &second, true)) {
            FF_ERROR("CreateClearPixelShader: Invalid output format");
            return false;
        }
        if (second) p.Append(pk2);
        p.Append(pk);
    }
    return true;
}

// Draws one texture into each slot of the mask. Texture units are numbered by use and not by slot:
// mask 5 gives slot 0 unit 0 and slot 2 unit 1. On return *pT is the number of units used, from
// which the caller sizes the sampler and image parameters.
bool TexturedBackground(Program& p, const SPECIAL_OBJECT_DESC& d, uint32_t mask, uint32_t* pT) {
    for (uint32_t i = 0; i < SPECIAL_OBJECT_SLOTS; ++i) {
        if (!(mask & (1u << i))) continue;
        const uint32_t t = *pT;
        uint32_t w = 0;
        const uint32_t r = GetOutputRegisterFormat(d.aui32AccumKind[i], &w);
        VDX_REGISTER coords;
        if (d.eKind == SPECIAL_OBJECT_TEXTURED_FETCH || (d.ui32ImageParamMask & (1u << i))) {
            // Repeated for every slot, because the sample below writes its result over the
            // coordinates in temporary 0.
            CoordinateSetup(p, d.ui32PositionMode);
            VARIDEX_INST combine = Inst(kOpIntCombine);
            // Builds the third coordinate as an unsigned integer in z (mask 4). The move after it
            // rewrites z as a float, the format in which the sample reads its coordinates.
            combine.sDest = Dst(0, VDXREG_TYPE_TEMP, 5, 4);
            combine.asSrc[0] = Src(1, VDXREG_TYPE_INT_TEXEL_COORD, 5, kIdentity);
            combine.asSrc[1] = Imm(256);
            combine.asSrc[2] = Src(0, VDXREG_TYPE_INT_TEXEL_COORD, 5, kIdentity);
            p.Append(combine);
            AppendMove(p, Dst(0, VDXREG_TYPE_TEMP, 0, 4), Src(0, VDXREG_TYPE_TEMP, 5, kIdentity));
            // Reads x, y and z, with selector 5, the constant zero, in w.
            coords = Src(0, VDXREG_TYPE_TEMP, 0, 0xA88);
        } else if (d.ui32PositionMode >= 1 && d.ui32PositionMode <= 4) {
            CoordinateSetup(p, d.ui32PositionMode);
            coords = Src(0, VDXREG_TYPE_TEMP, 0, kIdentity);
        } else {
            // Without a position mode the pixel coordinate is sampled directly and temporary 0
            // needs no setup.
            coords = PixelCoord(kIdentity);
        }
        const bool perSample = (d.ui32PerSampleMask & (1u << i)) != 0;
        VARIDEX_INST sample = Inst(perSample ? kOpSamplePerSample : kOpSample);
        sample.sDest = Dst(0, VDXREG_TYPE_TEMP, w, 15);
        sample.asSrc[0] = coords;
        sample.asSrc[1] = Src(t, VDXREG_TYPE_SMP, 0, kIdentity);
        sample.asSrc[2] = Src(t, VDXREG_TYPE_TEXTURE, 0, kIdentity);
        if (perSample) {
            sample.asSrc[3] = Src(5, VDXREG_TYPE_PIXEL_COORD, 5, kIdentity);
            sample.asSrc[4] = Const(0, 0, kIdentity, VDX_CONSTBUFFERID_STATIC_CONSTS);
        }
        p.Append(sample);
        VARIDEX_INST pk = Inst(0), pk2 = Inst(0);
        pk.asSrc[0] = Src(0, VDXREG_TYPE_TEMP, w, kIdentity);
        pk.sDest = Dst(i, VDXREG_TYPE_TILEBUFFER, r, 15);
        bool second = false;
        // Moves are not allowed, so unsigned 10-bit integers take the two-instruction form. That
        // is possible here because the source is a temporary, which the extra record may
        // overwrite.
        if (!SetupFormatPackInstruction(d.aui32PixFmt[i], d.aui32AccumKind[i], true, &pk, &pk2, &second, false)) {
            FF_ERROR("CreateTexturedBackGroundPixelShader: Invalid output format");
            return false;
        }
        // When packing, the extra record converts the source and therefore goes ahead of the pack.
        if (second) p.Append(pk2);
        p.Append(pk);
        *pT = t + 1;
    }
    return true;
}

// Accepts null, and also a block whose arrays were not both allocated, since the block is zeroed
// on creation.
void FreeParams(VARIDEX_PROGRAM_PARAMS* params) {
    if (!params) return;
    free(params->psSamplerParams);
    free(params->psImageParams);
    free(params);
}

}  // namespace

// Returns the format of the tile register and stores the one used for the unpacked value in
// temporaries. Kind 7, for example, is 8-bit unsigned (10) in the tile and 32-bit unsigned (5) in
// a temporary. Kinds without a case use half float (1) for both.
uint32_t GetOutputRegisterFormat(uint32_t kind, uint32_t* pui32Working) {
    uint32_t r = 1, w = 1;
    switch (kind) {
    case 3: case 4: case 6: r = 0; w = 0; break;
    case 7: r = 10; w = 5; break;
    case 8: r = 7; w = 5; break;
    case 9: r = 5; w = 5; break;
    case 10: r = 9; w = 4; break;
    case 11: r = 6; w = 4; break;
    case 12: r = 4; w = 4; break;
    case 13: r = 5; w = 7; break;
    case 14: r = 4; w = 6; break;
    default: break;
    }
    *pui32Working = w;
    return r;
}

int SetupFormatPackInstruction(uint32_t ePixFmt, uint32_t ui32AccumKind, bool bPack, VARIDEX_INST* I,
                               VARIDEX_INST* I2, bool* pbSecond, bool bAllowMove) {
    PIXEL_FORMAT_DESCRIPTOR d;
    if (!GetPixelFormatDescriptor(ePixFmt, &d)) return 0;
    *pbSecond = false;
    I->eOpCode = bPack ? kOpPack : kOpUnpack;
    I->asSrc[3] = Imm(0);
    I->asSrc[2] = Imm(d.aui8DataType[0] == 2 ? 1 : 0);
    // Width and signedness of the first channel decide for the whole format, so a 10-10-10-2
    // format counts as 10 bits wide.
    const uint32_t w = d.aui16ChannelWidth[0];
    const bool sgn = (d.aui16ChannelCode[0] & 1) != 0;
    uint32_t code = 0;
    bool secondPath = false;
    if (IsPixelFormatInteger(ePixFmt)) {
        I->eOpCode = bPack ? kOpPackInt : kOpUnpackInt;
        if (!sgn) {
            if (w == 8) {
                code = 0;
            } else if (w == 16) {
                code = 3;
            } else if (w == 32) {
                code = 6;
                I->eOpCode = kOpMove;
            } else if (w == 10) {
                if (bPack && bAllowMove) {
                    code = 6;
                    I->eOpCode = kOpMove;
                    // The formats, swizzle and write mask set by the caller are replaced, so that
                    // all four lanes are copied as 32-bit unsigned values.
                    I->asSrc[0].eFormat = 5;
                    I->asSrc[0].u.ui16Swizzle = kIdentity;
                    I->sDest.eFormat = 5;
                    I->sDest.u.ui8WriteMask = 15;
                } else {
                    code = 8;
                    secondPath = true;
                }
            } else {
                return 0;
            }
        } else {
            if (w == 8) {
                code = 1;
            } else if (w == 10) {
                code = 9;
            } else if (w == 16) {
                code = 4;
            } else if (w == 32) {
                code = 7;
                I->eOpCode = kOpMove;
            } else {
                return 0;
            }
        }
    } else if (IsPixelFormatFloat(ePixFmt)) {
        // Narrow float channels, such as 11-bit ones, share the code of 16-bit floats.
        code = w <= 16 ? 14 : 15;
    } else if ((d.ui8Flags & 0x40) || (w <= 8 && ui32AccumKind == 5) || w == 10) {
        // These non-integer formats are converted with the code of 16-bit floats, so the
        // normalised flag set above is taken back to 0.
        code = 14;
        I->asSrc[2] = Imm(0);
    } else if (w <= 8) {
        code = sgn ? 1 : 0;
    } else if (w == 16) {
        code = sgn ? 4 : 3;
    } else {
        return 0;
    }
    I->asSrc[1] = Imm(code);
    if (secondPath) {
        *pbSecond = true;
        // Saved before the packing branch changes the source format to float, because the extra
        // move has to read the register in its original format.
        const VDX_REGISTER I2Source = I->asSrc[0];
        *I2 = *I;
        // Drops the operands copied from the conversion; the move gets its single source below.
        for (VDX_REGISTER& r : I2->asSrc) r = Reg(0, 0, 0);
        I2->eOpCode = kOpMove;
        I->asSrc[2] = Imm(0);
        if (bPack) {
            I->eOpCode = kOpPack;
            I->asSrc[0].eFormat = 0;
            I->sDest.eFormat = 0;
            // Converts the source register in place. A temporary holding 32-bit unsigned channels
            // is rewritten as floats, and the pack then reads those floats.
            I2->sDest = Dst(I->asSrc[0].uNum, I->asSrc[0].eType, 0, 15);
            // The copy keeps the register's own format: the move converts it first.
            I2->asSrc[0] = I2Source;
            I2->asSrc[0].u.ui16Swizzle = kIdentity;
        } else {
            I->eOpCode = kOpUnpack;
            I->sDest.eFormat = 0;
            I->asSrc[0].eFormat = 0;
            // The mirror case: the unpack delivers floats, and the move turns them into 32-bit
            // unsigned values in the same register.
            I2->asSrc[0] = Src(I->sDest.uNum, I->sDest.eType, 0, kIdentity);
            I2->sDest = Dst(I->sDest.uNum, I->sDest.eType, 5, 15);
        }
    }
    return 1;
}

// Returns 1 and stores the shader, which then belongs to the caller, or returns 0 with *ppsShader
// untouched and everything allocated here released. The steps are building the instructions,
// filling the parameters, compiling and checking the constant slots.
int CreateSpecialObjectPixelShader(const SPECIAL_OBJECT_DESC* psDesc, HW_SHADER** ppsShader,
                                   const uint32_t aui32Options[5]) {
    const SPECIAL_OBJECT_DESC& d = *psDesc;
    Program p;
    p.insts = static_cast<VARIDEX_INST*>(malloc(SPECIAL_OBJECT_MAX_INSTRUCTIONS * sizeof(VARIDEX_INST)));
    if (!p.insts) {
        FF_ERROR("CreateSpecialObjectPixelShader: Malloc for Varidex instructions failed");
        return 0;
    }
    p.Append(MainLabel());
    uint32_t t = 0;
    bool ok = true;
    switch (d.eKind) {
    case SPECIAL_OBJECT_CLEAR:
        ok = ClearSlots(p, d);
        break;
    case SPECIAL_OBJECT_TEXTURED:
    case SPECIAL_OBJECT_TEXTURED_FETCH:
        ok = TexturedBackground(p, d, d.ui32SlotMask, &t);
        break;
    case SPECIAL_OBJECT_EMPTY:
        break;
    case SPECIAL_OBJECT_RENDER_PASS_LOAD_OP:
        ClearMoves(p, d);
        ok = TexturedBackground(p, d, d.ui32LoadMask, &t);
        break;
    case SPECIAL_OBJECT_CLEAR_MOVES:
        ClearMoves(p, d);
        break;
    default:
        FF_ERROR("CreateSpecialObjectPixelShader: Invalid object type");
        ok = false;
        break;
    }
    p.Append(Inst(VDXOP_RET));
    // Tested after the return instruction is appended, as that may itself be the record that does
    // not fit.
    if (ok && p.overflow) {
        FF_ERROR("CreateSpecialObjectPixelShader: Too many Varidex instructions");
        ok = false;
    }
    if (!ok) {
        free(p.insts);
        return 0;
    }
    auto* shader = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
    if (!shader) {
        FF_ERROR("CreateSpecialObjectPixelShader: Calloc for Varidex shader failed");
        free(p.insts);
        return 0;
    }
    auto* params = static_cast<VARIDEX_PROGRAM_PARAMS*>(calloc(1, sizeof(VARIDEX_PROGRAM_PARAMS)));
    if (!params) {
        FF_ERROR("CreateSpecialObjectPixelShader: Calloc for program parameters failed");
        free(shader);
        free(p.insts);
        return 0;
    }
    const bool multi = d.ui32SampleCount >= 2;
    SetParam(params, 4, multi ? 3 : 1);
    SetParam(params, 5, multi ? d.ui32SampleCount : 1);
    SetParam(params, 9, 0x80);
    params->hMRTSetup = d.hMRTSetup;
    SetParam(params, 18, 0xF8);
    for (uint32_t wd = 31; wd <= 34; ++wd) SetParam(params, wd, 0xFFFFFFFFu);
    SetParam(params, 184, 15);
    SetParam(params, 185, 8);
    // Shaders that sample nothing keep a zero count and null arrays.
    if (t > 0) {
        SetParam(params, VARIDEX_PARAM_SAMPLER_COUNT, t);
        params->ui32Word224 = t;
        params->psSamplerParams = static_cast<VARIDEX_SAMPLER_PARAMS*>(calloc(t, sizeof(VARIDEX_SAMPLER_PARAMS)));
        params->psImageParams = static_cast<VARIDEX_IMAGE_PARAMS*>(calloc(t, sizeof(VARIDEX_IMAGE_PARAMS)));
        if (!params->psSamplerParams || !params->psImageParams) {
            FF_ERROR("CreateSpecialObjectPixelShader: Calloc for program parameters failed");
            FreeParams(params);
            free(shader);
            free(p.insts);
            return 0;
        }
        for (uint32_t i = 0; i < t; ++i) {
            // Defaults come first; the words assigned after them would otherwise be open to being
            // overwritten.
            LMCVaridexInitSamplerParameters(&params->psSamplerParams[i]);
            LMCVaridexInitImageParameters(&params->psImageParams[i]);
            params->psImageParams[i].aui32Words[0] = (d.ui32ImageParamMask & (1u << i)) ? 2 : 1;
            if (d.eKind == SPECIAL_OBJECT_TEXTURED_FETCH) params->psImageParams[i].aui32Words[1] = 1;
        }
    }
    SetParam(params, 1, d.hMRTSetup ? 0x428 : 0x420);
    // Example: with no options and four samples this becomes 0x26 + 0x400000 + 0x4000 = 0x404026.
    // As in the stand-alone compile, option 1 is inverted.
    uint32_t flags = aui32Options[4] ? 0x66 : 0x26;
    if (multi) flags += 0x400000;
    if (aui32Options[3]) flags |= 0x1;
    if (aui32Options[0]) flags |= 0x80000;
    if (!aui32Options[1]) {
        flags |= 0x4000;
        SetParam(params, 183, 0);
    }
    if (aui32Options[2]) flags |= 0x100;
    SetParam(params, 0, flags);
    // Overrides the values chosen above, so per-sample reads get mode 3 even when the sample count
    // is below two.
    if (d.ui32PerSampleMask) {
        SetParam(params, 4, 3);
        SetParam(params, 5, d.ui32SampleCount);
    }
    // Two values, 0.0 and 1.0, in x and y of static register 0, which the per-sample read takes as
    // its last source.
    const uint32_t staticMask = 3;
    const uint32_t staticValues[2] = {0x00000000u, 0x3F800000u};
    const VARIDEX_STATIC_CONSTS consts{2, &staticMask, staticValues};
    const int result = LMCVaridexCompileToHw(d.hBackEndContext, &p.insts[0], &consts, params, shader);
    // The instructions serve just the compile, so they are released before the result is examined.
    free(p.insts);
    if (result != 0) {
        FF_ERROR("CreateSpecialObjectPixelShader: LMCVaridexCompileToHw failed with error (%d)\n", result);
        // Cleanup goes first because it works on the shader, which must still exist along with its
        // parameters.
        LMCCleanupVaridexHw(d.hBackEndContext, shader);
        FreeParams(params);
        free(shader);
        return 0;
    }
    // Constants in unexpected places are reported, but the shader is still returned. A missing
    // table skips the check.
    for (uint32_t s = 0; shader->psConstBuffers && s < VARIDEX_CONST_BUFFER_SLOTS; ++s) {
        const VARIDEX_CONST_BUFFER& b = shader->psConstBuffers[s];
        const bool known = s == 0 || s == 16 || s == 17 || s == 18 || s == 22 || s == 29;
        if (known && b.ui32CountInMemory) FF_ERROR("CalculateConstantBindings: Unsupported constant location");
        if (!known && (b.ui32CountInRegisters || b.ui32CountInMemory)) {
            FF_ERROR("CalculateConstantBindings: Unsupported constant buffer");
        }
    }
    *ppsShader = shader;
    return 1;
}
