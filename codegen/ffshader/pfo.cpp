// PFO program generation: the top-level order of the generated code (label, condition block,
// alpha test, alpha scale, coverage, the per-attachment steps of the mode, closing instruction,
// return), the instruction list every step appends to, and the helpers that build a PFO_STATE.
//
// Each instruction is its own malloc'd record, linked at the tail. An instruction that cannot be
// allocated makes the whole call fail: the partial list is freed and nothing is returned, because
// a list with a missing instruction would compile into wrong pixels.
#include <cstdlib>

#include "hwcommon/pixfmt.h"
#include "pfo_internal.h"

namespace pfo {

// Turns a PFO_STATE into a linked list of VDX instructions, each step appending to the one list in
// a shared Gen. The Gen also says where constants, literals, temporaries and fragment colours
// live, so PFOGenerateProgram sets those before the steps run, and the same steps serve an
// appended list and a program of its own. Failure is a sticky flag: after one failed allocation
// Append does nothing, so the steps run on unchecked and the flag is tested once at the end.
void Gen::Append(const VARIDEX_INST& inst) {
    if (bFailed) return;
    auto* p = static_cast<VARIDEX_INST*>(malloc(sizeof(VARIDEX_INST)));
    if (!p) {
        FF_ERROR("PFOAppendInstruction: Failed to allocate memory for new instruction");
        bFailed = true;
        return;
    }
    *p = inst;
    // The copied record may bring links of its own; PFOFreeInstructions walks to a null psNext, so
    // the new tail must end the list.
    p->psNext = nullptr;
    p->psPrev = nullptr;
    if (psTail) {
        psTail->psNext = p;
    } else {
        psHead = p;
    }
    psTail = p;
}

VARIDEX_INST Gen::Prepared() const {
    // The initialiser fills in defaults, so callers set opcode and operands afterwards; Closing
    // depends on the operand format it leaves.
    VARIDEX_INST i = Inst(0);
    LMCVaridexInitInst(psState->psCompilerContext, &i);
    return i;
}

namespace {

constexpr uint32_t kCoverageTileReg = 9;
constexpr uint32_t kAlphaScaleInputType = 25;
constexpr uint32_t kReadTileType = 8;
constexpr uint32_t kClosingConstReg = 100;
constexpr uint16_t kYXXX = 0x001;

// The blend word of an additive attachment (ADD, all factors ONE), which the condition can scale.
constexpr uint32_t kAdditiveBlend = 0x842100;
// Mode 1 without the alpha test, alpha scale, alpha-to-coverage or constant sample mask.
constexpr uint32_t kAdditiveFlagsMask = 0x2543;

// The condition block: where the condition's x is 0.0 every attachment keeps its destination.
void OpenConditionBlock(Gen& g) {
    const PFO_STATE& s = *g.psState;
    VARIDEX_INST setp = Op(kOpSetPredicate, Dst(1, VDXREG_TYPE_PREDICATE, 0, kMaskZ),
                           Src(s.ui32ConditionReg, VDXREG_TYPE_COLOUROUTPUT, kF32, kXXXX),
                           Src(kCmpEqual, VDXREG_TYPE_COMPARISON, kF32, kXYZW), g.Literal(kF32, kXXXX));
    g.Append(setp);
    const VARIDEX_INST open = Op(kOpIfPredicate, Dst(1, VDXREG_TYPE_PREDICATE, 0, kMaskZ),
                                 Src(1, VDXREG_TYPE_PREDICATE, 0, kZZZZ), Reg(kCmpEqual, VDXREG_TYPE_COMPARISON, 0));
    g.Append(open);
    // Counts output words from 0 on its own, because the mode's own steps number the same outputs
    // again in the other branch.
    uint32_t R = 0;
    for (uint32_t i = 0; i < s.ui32AttachmentCount; ++i) {
        const PFO_ATTACHMENT_STATE& a = g.Attachment(i);
        if (a.bUnused) continue;
        const Channels c = ChannelRule(a, R);
        R += OutputWords(a, c.n);
        FrameBufferBlending(g, a, c.M, true, false);
        ColourMask(g, a, c.M, c.W, true);
    }
    // Everything appended after this belongs to the else branch, until PFOGenerateProgram adds
    // kOpEndIf.
    VARIDEX_INST otherwise = open;
    otherwise.eOpCode = kOpElse;
    g.Append(otherwise);
}

void AlphaTest(Gen& g) {
    const PFO_ATTACHMENT_STATE& a = g.Attachment(0);
    VARIDEX_INST t = g.Prepared();
    t.eOpCode = kOpAlphaTest;
    t.asSrc[0] = g.Colour(a.ui32OutputReg, kF32, kWWWW);
    // The register after the blend constants holds two values of different type: x is read as a
    // float, y as a signed integer.
    t.asSrc[1] = Const(g.C + 1, kF32, kXXXX, g.uConstBuffer);
    t.asSrc[2] = Const(g.C + 1, kS32, kYYYY, g.uConstBuffer);
    g.Append(t);
}

void AlphaScaleInit(Gen& g) {
    // Literal x is 0.0, so T+8 starts from zero; with the no-init flag it keeps whatever value it
    // already has.
    if (!(g.psState->ui32Flags & PFO_FLAG_ALPHA_SCALE_NO_INIT)) {
        VARIDEX_INST init = g.Prepared();
        init.eOpCode = kOpAlphaScaleInit;
        init.sDest = g.TempDst(8, kF32, kMaskX);
        init.asSrc[0] = g.Literal(kF32, kXXXX);
        g.Append(init);
    }
    VARIDEX_INST scale = g.Prepared();
    scale.eOpCode = kOpAlphaScale;
    scale.sDest = g.TempDst(8, kF32, kMaskX);
    scale.asSrc[0] = Src(3, kAlphaScaleInputType, kF32, kXYZW);
    g.Append(scale);
}

// The coverage code in T+7 (alpha-to-coverage, a constant sample mask, or both), then tile 9.
void Coverage(Gen& g) {
    const PFO_STATE& s = *g.psState;
    const PFO_ATTACHMENT_STATE& a = g.Attachment(0);
    const VARIDEX_INST tmpl = g.Prepared();
    if (s.ui32Flags & PFO_FLAG_ALPHA_TO_COVERAGE) {
        VDX_REGISTER alpha = g.Colour(a.ui32OutputReg, kF32, kWWWW);
        // With packed outputs the register holds pixel-format words, so its w is not alpha; the
        // colour is first unpacked into T+12, the last of the 13 temporaries.
        if (s.ui32Flags & PFO_FLAG_PACKED_OUTPUTS) {
            UnpackColourOutput(g, 12, a);
            alpha = g.TempSrc(12, kF32, kWWWW);
        }
        VARIDEX_INST pack = tmpl;
        pack.eOpCode = VDXOP_PACK;
        pack.sDest = g.TempDst(7, kF32, kMaskX);
        pack.asSrc[0] = alpha;
        pack.asSrc[1] = Imm(16, kF32);
        pack.asSrc[2] = Imm(0, kF32);
        pack.asSrc[3] = Imm(0, kF32);
        g.Append(pack);
    }
    if (s.ui32Flags & PFO_FLAG_SAMPLE_MASK_CONST) {
        VARIDEX_INST mask = tmpl;
        mask.eOpCode = VDXOP_MOV;
        mask.sDest = g.TempDst(7, kU32, kMaskX);
        mask.asSrc[0] = Const(g.C + 2, kU32, kXXXX, g.uConstBuffer);
        if ((s.ui32Flags & PFO_FLAG_SAMPLE_MASK_COMBINE) && s.ui32SampleCount > 1) {
            mask.eOpCode = VDXOP_AND;
            mask.asSrc[1] = (s.ui32Flags & PFO_FLAG_SAMPLE_MASK_REG)
                                ? Src(s.ui32SampleMaskReg, VDXREG_TYPE_COLOUROUTPUT, kU32, kXXXX)
                                : Src(kCoverageTileReg, VDXREG_TYPE_TILEBUFFER, kU32, kXXXX);
        } else if (s.ui32Flags & PFO_FLAG_ALPHA_TO_COVERAGE) {
            mask.eOpCode = VDXOP_AND;
            mask.asSrc[1] = g.TempSrc(7, kU32, kXXXX);
        }
        g.Append(mask);
    }
    VARIDEX_INST out = tmpl;
    out.eOpCode = VDXOP_MOV;
    out.sDest = Dst(kCoverageTileReg, VDXREG_TYPE_TILEBUFFER, kU32, kMaskX);
    out.asSrc[0] = g.TempSrc(7, kU32, kXXXX);
    g.Append(out);
}

void BlendAttachments(Gen& g, bool multiplyFirst) {
    const PFO_STATE& s = *g.psState;
    uint32_t R = 0;
    for (uint32_t i = 0; i < s.ui32AttachmentCount; ++i) {
        const PFO_ATTACHMENT_STATE& a = g.Attachment(i);
        if (a.bUnused) continue;  // nothing to blend, write or count
        // R must still be the word count of the earlier attachments here; it grows only after c is
        // taken.
        const Channels c = ChannelRule(a, R);
        FrameBufferBlending(g, a, c.M, false, i == 0 && multiplyFirst);
        if (a.ui8OutputFlags & PFO_OUTPUT_COLOUR_CONVERT) ColourConversion(g, kOpColourOut, 4, a);
        if (i == 0 && (s.ui32Flags & PFO_FLAG_ALPHA_TO_ONE)) {
            // Comes after blending, so the blend factors still see the shader's alpha, and before
            // ColourMask writes the result; literal y is 1.0.
            VARIDEX_INST one = g.Prepared();
            one.eOpCode = VDXOP_MOV;
            one.sDest = g.TempDst(4, kF32, kMaskW);
            one.asSrc[0] = g.Literal(kF32, kYYYY);
            g.Append(one);
        }
        R += OutputWords(a, c.n);
        ColourMask(g, a, c.M, c.W, false);
    }
}

void Closing(Gen& g) {
    VARIDEX_INST c = g.Prepared();
    c.eOpCode = kOpClosing;
    // The constant operands keep the format the initialiser gave them.
    for (uint32_t k = 0; k < 2; ++k) {
        // Names the driver constants directly instead of g.uConstBuffer, so a stand-alone program
        // reads the same register 100 as an appended list.
        c.asSrc[k].uNum = kClosingConstReg;
        c.asSrc[k].eType = VDXREG_TYPE_CONST;
        c.asSrc[k].ui32ConstBuffer = VDX_CONSTBUFFERID_DRIVER_CONSTS;
    }
    c.asSrc[0].u.ui16Swizzle = kYXXX;
    c.asSrc[1].u.ui16Swizzle = kXXXX;
    c.asSrc[2] = Imm(1, kF32);
    c.asSrc[3] = Imm(0, kF32);
    c.asSrc[4] = Imm(1, kF32);
    g.Append(c);
}

}  // namespace

}  // namespace pfo

using namespace pfo;

PFOProgram* PFOGenerateProgram(const PFO_STATE* psState, uint32_t ui32OutputMode, const PFO_COMPILE_OPTIONS* psOptions) {
    if (!psState || psState->ui32AttachmentCount > PFO_MAX_ATTACHMENTS) {
        FF_ERROR("PFOGenerateProgram: Invalid state");
        return nullptr;
    }
    const PFO_STATE& s = *psState;
    auto* prog = static_cast<PFOProgram*>(calloc(1, sizeof(PFOProgram)));
    if (!prog) {
        FF_ERROR("PFOGenerateProgram: Failed to allocate memory for PFOProgram");
        return nullptr;
    }
    Gen g;
    g.psState = psState;
    g.T = s.ui32FirstTemp;
    const bool append = ui32OutputMode == PFO_OUTPUT_APPEND || ui32OutputMode == PFO_OUTPUT_APPEND_TEMP;
    if (append) {
        g.C = s.ui32ConstBase;
        g.uConstBuffer = VDX_CONSTBUFFERID_DRIVER_CONSTS;
        g.uLiteral = s.ui32LiteralBase + 3;
        g.uColourType = ui32OutputMode == PFO_OUTPUT_APPEND_TEMP ? VDXREG_TYPE_TEMP : VDXREG_TYPE_COLOUROUTPUT;
    } else {
        // A program of its own: blend constants in buffer 0 from register 0, the static
        // constants at their own registers.
        g.C = 0;
        g.uConstBuffer = VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0;
        g.uLiteral = 3;
        VARIDEX_INST label = g.Prepared();
        label.eOpCode = VDXOP_LABEL;
        label.asSrc[0] = Reg(VSC_MAIN_LABEL_NUM, VDXREG_TYPE_LABEL, 0);
        g.Append(label);
    }

    bool multiplyFirst = false, conditionOpen = false;
    if (s.ui32ConditionReg != 0) {
        // An additive blend needs no branch: with the source scaled by a condition of 0.0, source
        // + destination is just the destination. The mask 0x0FFFFFFF drops bits 28-31, which lie
        // above the last blend field.
        if (s.ui32AttachmentCount == 1 && (s.ui32Flags & kAdditiveFlagsMask) == PFO_MODE_BLEND &&
            (s.asAttachment[0].ui32Blend & 0x0FFFFFFF) == kAdditiveBlend) {
            multiplyFirst = true;
        } else {
            OpenConditionBlock(g);
            conditionOpen = true;
        }
    }
    // Appended after the condition block opened, so it falls into the else branch and does not run
    // where the condition is 0.0.
    if (s.ui32Flags & PFO_FLAG_ALPHA_TEST) AlphaTest(g);

    switch (s.ui32Flags & PFO_FLAGS_MODE_MASK) {
    case PFO_MODE_BLEND:
        if (s.ui32Flags & PFO_FLAG_ALPHA_SCALE) AlphaScaleInit(g);
        if (s.ui32Flags & (PFO_FLAG_ALPHA_TO_COVERAGE | PFO_FLAG_SAMPLE_MASK_CONST)) Coverage(g);
        BlendAttachments(g, multiplyFirst);
        break;
    case PFO_MODE_LOGIC_OP: {
        uint32_t R = 0;
        for (uint32_t i = 0; i < s.ui32AttachmentCount; ++i) {
            // LogicOp gets the word count by address, so it carries over from one attachment to
            // the next; unused ones add nothing.
            if (!g.Attachment(i).bUnused) LogicOp(g, g.Attachment(i), &R);
        }
        break;
    }
    case PFO_MODE_READ_TILE:
        for (uint32_t i = 0; i < s.ui32AttachmentCount; ++i) {
            if (!g.Attachment(i).bUnused) UnpackFB(g, kReadTileType, g.Attachment(i).ui32OutputReg, g.Attachment(i));
        }
        break;
    default:
        break;
    }

    if (s.ui32Flags & PFO_FLAG_CLOSING_INST) Closing(g);
    // The closing instruction lies inside the else branch; the return must follow kOpEndIf so that
    // both branches reach it.
    if (conditionOpen) g.Append(Inst(kOpEndIf));
    g.Append(Inst(VDXOP_RET));

    // psHead is null if the very first allocation failed, which the free loop accepts.
    if (g.bFailed) {
        PFOFreeInstructions(g.psHead);
        free(prog);
        return nullptr;
    }
    if (ui32OutputMode != PFO_OUTPUT_COMPILE) {
        prog->psInstructions = g.psHead;
        return prog;
    }
    // The result is returned as is, so on failure the list and prog are CompileProgram's to
    // release.
    return CompileProgram(s, g.psHead, prog, psOptions);
}

void PFOFreeInstructions(VARIDEX_INST* psFirst) {
    while (psFirst) {
        VARIDEX_INST* next = psFirst->psNext;
        free(psFirst);
        psFirst = next;
    }
}

// Vulkan numbers the destination colour factors before the source alpha ones, so the codes differ:
// VK_BLEND_FACTOR_DST_COLOR is 4 and maps to 8. The entries are bytes, so sizeof is also their
// count, 19.
uint32_t PFOBlendFactorFromVk(uint32_t ui32VkBlendFactor) {
    static const uint8_t codes[] = {0, 1, 2, 3, 8, 9, 4, 5, 6, 7, 11, 12, 13, 14, 10, 15, 16, 17, 18};
    return ui32VkBlendFactor < sizeof(codes) ? codes[ui32VkBlendFactor] : 0xFFFFFFFFu;
}

// The first five VkBlendOp values already equal the internal codes; the extension's advanced
// operations have far larger values and are refused.
uint32_t PFOBlendOpFromVk(uint32_t ui32VkBlendOp) {
    return ui32VkBlendOp <= PFO_BLEND_OP_MAX ? ui32VkBlendOp : 0xFFFFFFFFu;
}

// ADD with all four factors ONE gives 0x100 + 0x2000 + 0x40000 + 0x800000 = 0x842100, the value of
// kAdditiveBlend. The alpha operation has three bits, so operations from 8 up fit only the colour
// field.
uint32_t PFOMakeBlendWord(uint32_t ui32ColourOp, uint32_t ui32AlphaOp, uint32_t ui32SrcColour, uint32_t ui32SrcAlpha,
                          uint32_t ui32DstColour, uint32_t ui32DstAlpha) {
    return kBlendColourOp.Pack(ui32ColourOp) | kBlendAlphaOp.Pack(ui32AlphaOp) | kBlendSrcColour.Pack(ui32SrcColour) |
           kBlendSrcAlpha.Pack(ui32SrcAlpha) | kBlendDstColour.Pack(ui32DstColour) | kBlendDstAlpha.Pack(ui32DstAlpha);
}

uint32_t PFOClampCode(uint32_t ui32FormatClass, uint32_t ePixFmt) {
    PIXEL_FORMAT_DESCRIPTOR d;
    if (ui32FormatClass == 6 || !GetPixelFormatDescriptor(ePixFmt, &d)) return 0;
    const bool isSigned = (d.aui16ChannelCode[0] & PIXFMT_CH_SIGNED) != 0;
    // 0x31 and 0x32 set the source and result clamp flags with clamp type 1 or 2; 0x14 below sets
    // the result clamp alone with type 4. Only the first channel's type and sign are looked at.
    if (d.aui8DataType[0] == PIXFMT_TYPE_NORMALISED) return isSigned ? 0x32 : 0x31;
    if (d.aui8DataType[0] == PIXFMT_TYPE_FLOAT && !isSigned) return 0x14;
    return 0;
}
