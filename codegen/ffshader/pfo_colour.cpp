// Moving one attachment's pixel between its tile-buffer register and temporaries: the unpack of
// the current value (for blending and write-mask merges), and the colour-mask step that keeps
// unwritten channels, clamps where the format needs it and packs the result back. The format
// conversion itself is SetupFormatPackInstruction's; this unit only places its operands.
#include "ffshader/special_object.h"
#include "hwcommon/pixfmt.h"
#include "pfo_internal.h"

namespace pfo {

namespace {

// The 5-5-5-1 formats, whose one-bit alpha is read back as 0 or 1, and the 10-10-10-2 format
// whose destination is re-quantised to its stored precision before blending.
constexpr uint32_t kPixFmtA1R5G5B5 = 39;
constexpr uint32_t kPixFmtA1B5G5R5 = 40;
constexpr uint32_t kPixFmtB10G10R10A2 = 28;

// Which unpacked channels a tile value delivers, by the format's pack code.
uint16_t UnpackSwizzle(uint32_t packCode) {
    switch (packCode) {
    case 1: return 0x968; // x, 0, 0, 1
    case 3: return 0x948; // x, y, 0, 1
    case 4: return 0x888; // x, y, z, 1
    default: return kXYZW;
    }
}

uint32_t BytesPerChannel(uint32_t formatClass) {
    static const uint8_t bytes[] = {0, 1, 1, 2, 2, 2, 4, 1, 2, 4, 1, 2};
    return formatClass >= 1 && formatClass <= 11 ? bytes[formatClass] : 4;
}

}  // namespace

Channels ChannelRule(const PFO_ATTACHMENT_STATE& a, uint32_t R) {
    const uint32_t s = BytesPerChannel(a.ui32FormatClass);
    const bool onChip = R <= 3;
    uint32_t n = 4;
    uint16_t W = kXYZW;
    switch (GetPixelFormatPackCode(a.ePixFmt)) {
    case 1:
        n = onChip ? 1 : s == 1 ? 4 : s == 2 ? 2 : 1;
        W = kXXXX;
        break;
    case 3:
        n = onChip ? 2 : s == 1 ? 4 : 2;
        W = kXYXY;
        break;
    case 4:
        n = onChip ? 3 : s == 4 ? 3 : 4;
        W = kXYZZ;
        break;
    default:
        break;
    }
    return Channels{n, static_cast<uint8_t>((1u << n) - 1), W};
}

uint32_t OutputWords(const PFO_ATTACHMENT_STATE& a, uint32_t n) {
    return (BytesPerChannel(a.ui32FormatClass) * n + 3) / 4;
}

uint8_t ClampModifier(const PFO_ATTACHMENT_STATE& a) {
    switch (a.ui8OutputFlags & PFO_OUTPUT_CLAMP_TYPE_MASK) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    default:
        FF_ERROR("PFOFrameBufferBlending: Bad uClampType");
        return 0;
    }
}

void UnpackFB(Gen& g, uint32_t destType, uint32_t D, const PFO_ATTACHMENT_STATE& a) {
    uint32_t Fu = 0;
    const uint32_t Ft = GetOutputRegisterFormat(a.ui32FormatClass, &Fu);
    VARIDEX_INST I = Inst(0), I2 = Inst(0);
    I.sDest = Dst(D, destType, Fu, kMaskXYZW);
    I.asSrc[0] = Src(a.ui32TileReg, VDXREG_TYPE_TILEBUFFER, Ft, UnpackSwizzle(GetPixelFormatPackCode(a.ePixFmt)));
    bool second = false;
    if (!SetupFormatPackInstruction(a.ePixFmt, a.ui32FormatClass, false, &I, &I2, &second, false)) {
        FF_ERROR("PFOUnpackFB: Un-handled buffer format");
        return;
    }
    g.Append(I);
    if (a.ui8OutputFlags & PFO_OUTPUT_BLEND_ENABLE) {
        if (a.ePixFmt == kPixFmtA1R5G5B5 || a.ePixFmt == kPixFmtA1B5G5R5) {
            // alpha = saturate(alpha - 0.5) > 0 ? 1.0 : 0.0
            VDX_REGISTER alpha = Dst(D, destType, kF16, kMaskW);
            alpha.byMod = 1;
            g.Append(Op(kOpSub, alpha, Src(D, destType, kF16, kXYZW), g.Literal(Ft, kZZZZ)));
            g.Append(Op(kOpSelect, Dst(D, destType, kF16, kMaskW), Src(D, destType, kF16, kWWWW),
                        g.Literal(Ft, kYYYY), g.Literal(Ft, kXXXX)));
        } else if (a.ePixFmt == kPixFmtB10G10R10A2) {
            static const uint32_t requantise[] = {VDXOP_PACK, VDXOP_UNPACK};
            for (uint32_t op : requantise) {
                VARIDEX_INST q = Op(op, Dst(D, destType, kF16, kMaskXYZW), Src(D, destType, kF16, kXYZW),
                                    Imm(8, kF32), Imm(1, kF32));
                q.asSrc[3] = Imm(0, kF32);
                g.Append(q);
            }
        }
    }
    if (second) g.Append(I2);
}

void ColourMask(Gen& g, const PFO_ATTACHMENT_STATE& a, uint8_t M, uint16_t W, bool force) {
    uint32_t Fu = 0;
    const uint32_t Ft = GetOutputRegisterFormat(a.ui32FormatClass, &Fu);
    const uint32_t writeMask = force ? 0 : a.ui32WriteMask & 15;
    if (writeMask != 15) {
        // The caller has unpacked the tile value into T+0.
        g.Append(Op(VDXOP_MOV, g.TempDst(4, kF32, static_cast<uint8_t>(~writeMask & 15)), g.TempSrc(0, kF32, kXYZW)));
    }
    if (a.ui32FormatClass == 5 && (a.ui8OutputFlags & PFO_OUTPUT_CLAMP_RESULT)) {
        g.Append(Op(VDXOP_MOV, g.TempDst(4, kF16, M, ClampModifier(a)), g.TempSrc(4, kF16, kXYZW)));
    }
    VARIDEX_INST I = Inst(0), I2 = Inst(0);
    I.sDest = Dst(a.ui32TileReg, VDXREG_TYPE_TILEBUFFER, Ft, M);
    I.asSrc[0] = g.TempSrc(4, Fu, W);
    bool second = false;
    if (!SetupFormatPackInstruction(a.ePixFmt, a.ui32FormatClass, true, &I, &I2, &second, false)) {
        FF_ERROR("PFOColourMask: Un-handled buffer format");
        return;
    }
    if (second) g.Append(I2);
    g.Append(I);
}

void UnpackColourOutput(Gen& g, uint32_t destTemp, const PFO_ATTACHMENT_STATE& a) {
    VARIDEX_INST u = Op(VDXOP_UNPACK, g.TempDst(destTemp, kF16, kMaskXYZW),
                        Src(a.ui32OutputReg, VDXREG_TYPE_COLOUROUTPUT, kF32, kXYZW), Imm(14, kF32), Imm(0, kF32));
    u.asSrc[3] = Imm(0, kF32);
    g.Append(u);
}

}  // namespace pfo
