// Logic operations: the fragment colour is converted into the attachment's integer bit layout in
// T+1, the tile value is read in the same layout into T+0, the operation is applied with the
// bitwise opcodes under the layout's word mask K, and the result is written back directly (full
// write mask) or through unpack, merge and pack (partial write mask).
//
// Each format class has a path: normalised classes pack through the normalised conversions
// (10-bit formats, held as half floats in the tile, through the 10-10-10-2 layout), integer
// classes keep the low bits of each channel, and float and sRGB formats, to which logic
// operations do not apply, pass their colour through unchanged as with blending disabled.
#include "ffshader/special_object.h"
#include "hwcommon/pixfmt.h"
#include "pfo_internal.h"

namespace pfo {

namespace {

constexpr uint32_t kPixFmtA2B10G10R10UInt = 26;

// How the colour becomes bits.
enum SourceKind : uint8_t {
    kPackUnorm8,     // opcode 174
    kPackNormalised, // VDXOP_PACK with the layout's code, normalised
    kMaskAndPack,    // keep each channel's low bits, then pack the integer channels
    kMove,           // 32-bit channels are their bits
    kNoPath,
};
// How the tile value is read and written back.
enum TileKind : uint8_t {
    kTileBits, // the tile holds the layout itself
    kTileHalf, // the tile holds half floats: unpack, convert to the layout; convert back to write
};
// How a partial write mask turns the result back into unpacked values in T+4.
enum PartialKind : uint8_t {
    kUnpackNormalised, // VDXOP_UNPACK with the layout's code, normalised
    kUnpackInteger,    // opcode 171 from the packed format
};

struct LogicPath {
    SourceKind source;
    TileKind tile;
    PartialKind partial;
    uint8_t K;            // words of the layout
    uint32_t packCode;    // pack code of the normalised layouts
    uint32_t lowBits;     // kMaskAndPack: the channel mask
    uint32_t packed;      // integer layouts: the packed format
    uint32_t unpacked;    // integer layouts: the format of the unpacked channels
};

LogicPath PathFor(uint32_t formatClass) {
    switch (formatClass) {
    case 1: return {kPackUnorm8, kTileBits, kUnpackNormalised, kMaskX, 0, 0, 0, 0};
    case 2: return {kPackNormalised, kTileBits, kUnpackNormalised, kMaskX, 1, 0, 0, 0};
    case 3: return {kPackNormalised, kTileBits, kUnpackNormalised, kMaskX | kMaskY, 3, 0, 0, 0};
    case 4: return {kPackNormalised, kTileBits, kUnpackNormalised, kMaskX | kMaskY, 4, 0, 0, 0};
    case 5: return {kPackNormalised, kTileHalf, kUnpackNormalised, kMaskX, 8, 0, 0, 0};
    case 7: return {kMaskAndPack, kTileBits, kUnpackInteger, kMaskX, 0, 0xFF, kU8, kU32};
    case 8: return {kMaskAndPack, kTileBits, kUnpackInteger, kMaskX | kMaskY, 0, 0xFFFF, kU16, kU32};
    case 9: return {kMove, kTileBits, kUnpackInteger, kMaskXYZW, 0, 0, kU32, kU32};
    case 10: return {kMaskAndPack, kTileBits, kUnpackInteger, kMaskX, 0, 0xFF, kU8, kS32};
    case 11: return {kMaskAndPack, kTileBits, kUnpackInteger, kMaskX | kMaskY, 0, 0xFFFF, kU16, kS32};
    case 12: return {kMove, kTileBits, kUnpackInteger, kMaskXYZW, 0, 0, kS32, kS32};
    default: return {kNoPath, kTileBits, kUnpackNormalised, 0, 0, 0, 0, 0};
    }
}

// Signed integer layouts unpack from their signed packed format.
uint32_t SignedPacked(uint32_t packed) { return packed == kU8 ? kS8 : packed == kU16 ? kS16 : kS32; }

// Formats whose colour passes through: floats, and sRGB, which is not an integer encoding.
bool PassesThrough(const PFO_ATTACHMENT_STATE& a) {
    return a.ui32FormatClass == 6 ||
           (a.ui32FormatClass == 5 && (IsPixelFormatFloat(a.ePixFmt) || IsPixelFormatSRGB(a.ePixFmt)));
}

VARIDEX_INST Conversion(uint32_t op, const VDX_REGISTER& dst, const VDX_REGISTER& src, uint32_t code,
                        uint32_t normalised) {
    VARIDEX_INST i = Op(op, dst, src, Imm(code, kF32), Imm(normalised, kF32));
    i.asSrc[3] = Imm(0, kF32);
    return i;
}

// The operation on T+1 (source) and T+0 (destination) into T+1.
void Operation(Gen& g, uint32_t logicOp, uint8_t K) {
    const VDX_REGISTER t0 = g.TempSrc(0, kF32, kXYZW), t1 = g.TempSrc(1, kF32, kXYZW);
    const VDX_REGISTER d0 = g.TempDst(0, kF32, K), d1 = g.TempDst(1, kF32, K);
    auto op2 = [&](uint32_t op) { g.Append(Op(op, d1, t1, t0)); };
    auto notOf = [&](const VDX_REGISTER& d, const VDX_REGISTER& s) { g.Append(Op(VDXOP_NOT, d, s)); };
    // A NOT after a two-source operation also names T+0 as its second source.
    auto notAfter = [&]() { g.Append(Op(VDXOP_NOT, d1, t1, t0)); };
    switch (logicOp) {
    case 0: g.Append(Op(VDXOP_MOV, g.TempDst(1, kU32, K), Imm(0, kU32))); break;           // CLEAR
    case 1: op2(VDXOP_AND); break;                                                           // AND
    case 2: notOf(d0, t0); op2(VDXOP_AND); break;                                            // AND_REVERSE
    case 3: g.Append(Inst(VDXOP_NOP)); break;                                                // COPY
    case 4: notOf(d1, t1); op2(VDXOP_AND); break;                                            // AND_INVERTED
    case 5: g.Append(Op(VDXOP_MOV, d1, t0)); break;                                          // NO_OP
    case 6: op2(VDXOP_XOR); break;                                                           // XOR
    case 7: op2(VDXOP_OR); break;                                                            // OR
    case 8: op2(VDXOP_OR); notAfter(); break;                                                // NOR
    case 9: op2(VDXOP_XOR); notAfter(); break;                                               // EQUIVALENT
    case 10: notOf(d1, t0); break;                                                           // INVERT
    case 11: notOf(d0, t0); op2(VDXOP_OR); break;                                            // OR_REVERSE
    case 12: notOf(d1, t1); break;                                                           // COPY_INVERTED
    case 13: notOf(d1, t1); op2(VDXOP_OR); break;                                            // OR_INVERTED
    case 14: op2(VDXOP_AND); notAfter(); break;                                              // NAND
    default: g.Append(Op(VDXOP_MOV, g.TempDst(1, kU32, K), Imm(0xFFFFFFFFu, kU32))); break; // SET
    }
}

}  // namespace

void LogicOp(Gen& g, const PFO_ATTACHMENT_STATE& a, uint32_t* R) {
    const PFO_STATE& st = *g.psState;
    const bool partial = (a.ui32WriteMask & 15) != 15;

    if (PassesThrough(a)) {
        PFO_ATTACHMENT_STATE disabled = a;
        disabled.ui32Blend = PFOMakeBlendWord(PFO_BLEND_OP_ADD, PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_ONE,
                                              PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ZERO, PFO_BLEND_FACTOR_ZERO);
        disabled.ui8OutputFlags = static_cast<uint8_t>(a.ui8OutputFlags & ~PFO_OUTPUT_BLEND_ENABLE);
        const Channels c = ChannelRule(a, *R);
        *R += OutputWords(a, c.n);
        FrameBufferBlending(g, disabled, c.M, false, false);
        ColourMask(g, disabled, c.M, c.W, false);
        return;
    }

    LogicPath path = PathFor(a.ui32FormatClass);
    // The 10-10-10-2 integer layout packs into one word like the normalised layouts.
    const bool tenBit = a.ui32FormatClass == 9 && a.ePixFmt == kPixFmtA2B10G10R10UInt;
    if (tenBit) path.K = kMaskX;

    Operand S{g.uColourType, a.ui32OutputReg};
    if (path.source != kNoPath && (st.ui32Flags & PFO_FLAG_PACKED_OUTPUTS)) {
        UnpackColourOutput(g, 2, a);
        S = Operand{VDXREG_TYPE_TEMP, g.T + 2};
    }
    const VDX_REGISTER P = Dst(a.ui32TileReg, VDXREG_TYPE_TILEBUFFER, kU32, path.K);
    const VDX_REGISTER t1All = g.TempDst(1, kF32, kMaskXYZW);
    switch (path.source) {
    case kPackUnorm8:
        g.Append(Op(kOpPackUnorm8, t1All, S.Read(kF32, kXYZW)));
        break;
    case kPackNormalised:
        g.Append(Conversion(VDXOP_PACK, t1All, S.Read(kF32, kXYZW), path.packCode, 1));
        break;
    case kMaskAndPack: {
        g.Append(Op(VDXOP_AND, t1All, S.Read(kF32, kXYZW), Imm(path.lowBits, kF32)));
        VARIDEX_INST pack = Op(kOpPackInt, g.TempDst(1, path.packed, kMaskXYZW), g.TempSrc(1, kU32, kXYZW));
        g.Append(pack);
        break;
    }
    case kMove:
        if (tenBit) {
            g.Append(Op(VDXOP_MOV, t1All, S.Read(kU32, kXYZW)));
            g.Append(Conversion(VDXOP_PACK, t1All, g.TempSrc(1, kF32, kXYZW), 8, 0));
        } else {
            g.Append(Op(VDXOP_MOV, g.TempDst(1, kU32, kMaskXYZW), S.Read(kU32, kXYZW)));
        }
        break;
    case kNoPath:
        FF_ERROR("Unsupported FB source format for logical ops");
        FF_ERROR("Unsupported FB format for logical ops");
        break;
    }

    if (path.source != kNoPath) {
        const VDX_REGISTER tile = Src(a.ui32TileReg, VDXREG_TYPE_TILEBUFFER, kU32, kXYZW);
        if (path.tile == kTileHalf) {
            g.Append(Conversion(VDXOP_UNPACK, g.TempDst(0, kF32, kMaskXYZW),
                                Src(a.ui32TileReg, VDXREG_TYPE_TILEBUFFER, kF32, kXYZW), 14, 1));
            g.Append(Conversion(VDXOP_PACK, g.TempDst(0, kF32, kMaskXYZW), g.TempSrc(0, kF32, kXYZW), path.packCode, 1));
        } else {
            g.Append(Op(VDXOP_MOV, g.TempDst(0, kU32, path.K), tile));
        }

        Operation(g, (st.ui32Flags >> PFO_FLAGS_LOGIC_OP_SHIFT) & PFO_FLAGS_LOGIC_OP_MASK, path.K);

        if (!partial) {
            if (path.tile == kTileHalf) {
                g.Append(Conversion(VDXOP_UNPACK, t1All, g.TempSrc(1, kF32, kXYZW), path.packCode, 1));
                g.Append(Op(kOpPackF16, Dst(a.ui32TileReg, VDXREG_TYPE_TILEBUFFER, kF32, kMaskXYZW),
                            g.TempSrc(1, kF32, kXYZW)));
            } else {
                g.Append(Op(VDXOP_MOV, P, g.TempSrc(1, kU32, kXYZW)));
            }
        } else {
            const VDX_REGISTER t4All = g.TempDst(4, kF32, kMaskXYZW);
            if (tenBit) {
                g.Append(Conversion(VDXOP_UNPACK, t4All, g.TempSrc(1, kF32, kXYZW), 8, 0));
                g.Append(Op(VDXOP_MOV, g.TempDst(4, kU32, kMaskXYZW), g.TempSrc(4, kF32, kXYZW)));
            } else if (path.partial == kUnpackNormalised) {
                g.Append(Conversion(VDXOP_UNPACK, t4All, g.TempSrc(1, kF32, kXYZW), path.packCode, 1));
            } else {
                const bool isSigned = path.unpacked == kS32;
                g.Append(Op(kOpUnpackInt, g.TempDst(4, path.unpacked, kMaskXYZW),
                            g.TempSrc(1, isSigned ? SignedPacked(path.packed) : path.packed, kXYZW)));
            }
            UnpackFB(g, VDXREG_TYPE_TEMP, g.T, a);
        }
    }

    if (partial) {
        const Channels c = ChannelRule(a, *R);
        *R += OutputWords(a, c.n);
        ColourMask(g, a, c.M, c.W, false);
    }
}

}  // namespace pfo
