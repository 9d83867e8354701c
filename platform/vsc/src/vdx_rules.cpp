// The operand conventions of VDX programs, as data: what each opcode takes as its destination and
// sources, which register types each kind of operand may be, the number range of every register
// type, the formats, modifiers and immediate values the back end accepts. CheckVdxProgram walks a
// program once against these tables and names the first operand that breaks them.
#include "vdx_rules.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "vsc_limits.h"
#include "vsc_test.h"

namespace {

// What an operand of an instruction may be.
enum Kind : uint8_t {
    kNone,      // unused: all zero
    kValue,     // a data register the program reads
    kDest,      // a data register the program writes (write mask not empty)
    kPredDest,  // the predicate register a comparison writes
    kSampler,   // VDXREG_TYPE_SMP
    kTexture,   // VDXREG_TYPE_TEXTURE
    kLabel,     // VDXREG_TYPE_LABEL
    kPred,      // VDXREG_TYPE_PREDICATE
    kCompare,   // VDXREG_TYPE_COMPARISON
    kImm,       // VDXREG_TYPE_IMMEDIATE
    kAny,       // not looked at (block markers, NOP, the GPU target's kept operations)
};

// Values an immediate operand may hold.
enum ImmValues : uint8_t { kImmAnyValue, kImmZero, kImmFlag, kImmPackCode };

struct Operand {
    Kind eKind = kNone;
    bool bOptional = false;  // may be left all zero
    ImmValues eValues = kImmAnyValue;
};

constexpr Operand V{kValue}, Vopt{kValue, true}, D{kDest}, Dopt{kDest, true}, P{kPredDest}, SMP{kSampler},
    TEX{kTexture}, LBL{kLabel}, PRD{kPred}, CMP{kCompare}, IMM{kImm}, IMM0{kImm, false, kImmZero},
    FLAG{kImm, false, kImmFlag}, PACK{kImm, false, kImmPackCode}, PACKopt{kImm, true, kImmPackCode},
    FLAGopt{kImm, true, kImmFlag}, IMMopt{kImm, true}, ANY{kAny, true}, X{kNone};

struct OpcodeRule {
    uint32_t ui32Opcode;
    const char* pszName;
    Operand sDest;
    Operand asSrc[8];
    bool bSecondDest = false;  // sDest2 carries an immediate (the GPU target's kept operations)
};

// Per opcode: destination, then sources 0-7 (sources past those listed must be all zero).
const OpcodeRule kOpcodes[] = {
    {0, "add", D, {V, V}},
    {3, "sub", D, {V, V}},
    {4, "mul", D, {V, V}},
    {5, "mad", D, {V, V, V}},
    {8, "dp3", D, {V, V}},
    {15, "select half", D, {V, V, V}},
    {24, "min", D, {V, V}},
    {25, "max", D, {V, V}},
    {28, "abs", D, {V}},
    {49, "set less", D, {V, V}},
    {50, "set greater or equal", D, {V, V}},
    {51, "set positive", D, {V}},
    {52, "set greater or equal (2)", D, {V, V}},
    {56, "select positive", D, {V, V, V}},
    {58, "div", D, {V, V}},
    {59, "sqrt", D, {V}},
    {60, "to linear", D, {V}},
    {61, "to sRGB", D, {V}},
    {62, "and", D, {V, V}},
    {65, "not", D, {V, Vopt}},
    {66, "or", D, {V, V}},
    {68, "xor", D, {V, V}},
    {83, "sample", D, {V, SMP, TEX}},
    {85, "texel fetch", D, {V, SMP, TEX, IMM0, IMM0, IMM0}},
    {90, "sample (compiled)", D, {V, SMP, Vopt, Vopt, Vopt, Vopt, Vopt, Vopt}},
    {92, "fetch (own sampler)", D, {V, SMP, Vopt, Vopt, Vopt, Vopt, Vopt, Vopt}},
    {93, "gather (own sampler)", D, {V, SMP, Vopt, Vopt, Vopt, Vopt, Vopt, Vopt}},
    {94, "own-sampler read", D, {V, SMP, Vopt, Vopt, Vopt, Vopt, Vopt, Vopt}},
    {95, "own-sampler read", D, {V, SMP, Vopt, Vopt, Vopt, Vopt, Vopt, Vopt}},
    {96, "per-sample sample", D, {V, SMP, TEX, V, V}},
    {112, "texel store", X, {V, V, SMP, TEX, IMM0}},
    {114, "alpha scale init", D, {V}},
    {117, "alpha test", Dopt, {V, V, V}},
    {119, "else", ANY, {ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY}},
    {120, "end if", ANY, {ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY}},
    {123, "ret", X, {}},
    {131, "compare", P, {V, CMP, V}},
    {132, "label", X, {LBL}},
    {133, "if", P, {PRD, CMP}},
    {141, "branch", X, {LBL, Vopt, Vopt}},
    {142, "branch target", X, {LBL}},
    {156, "nop", ANY, {ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY}},
    // A move may keep the immediates of the pack or unpack it was made from.
    {157, "mov", D, {V, IMMopt, IMMopt, IMMopt}},
    {165, "unpack", D, {V, PACK, FLAG, FLAG}},
    {166, "unpack vertex format 6", D, {V}},
    {167, "pack", D, {V, PACK, FLAG, FLAG}},
    {170, "pack integer", D, {V, PACKopt, FLAGopt, FLAGopt}},
    {171, "unpack integer", D, {V, PACKopt, FLAGopt, FLAGopt}},
    {173, "pack sRGB", D, {V}},
    {174, "unpack sRGB", D, {V}},
    {186, "closing", Dopt, {V, V, IMM, IMM, IMM}},
    {200, "operation", Dopt, {ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY}, true},
    {201, "call", Dopt, {LBL, ANY, ANY, ANY, ANY, ANY, ANY, ANY}},
    {222, "alpha scale", D, {V}},
};

// Per register type: its name, the first number past its range (0: any number) and whether a
// program may read or write it as data.
struct RegisterRule {
    uint32_t ui32Type;
    const char* pszName;
    uint32_t ui32Limit;
    bool bRead;
    bool bWrite;
};

// How far a valid shader's register numbers reach, from the device's limits (vsc_limits.h) and
// the way the lowering and the driver's own programs number registers. The lowering gives every
// interface variable (builtins included) the next registers of its kind, in vec4 registers,
// ceil(components / 4) of them and at least one: so an interface of n components (locations
// count four) never numbers past n registers plus its builtins, however the variables share
// locations.
constexpr uint32_t kVec4Bytes = 16;
// Builtin inputs of a fragment shader: FragCoord, FrontFacing, PointCoord, SampleId,
// SamplePosition, SampleMask and HelperInvocation.
constexpr uint32_t kFragmentInputBuiltIns = 7;
// Builtin outputs of a fragment shader: FragDepth and SampleMask.
constexpr uint32_t kFragmentOutputBuiltIns = 2;
// Builtin inputs of a vertex shader: VertexIndex and InstanceIndex.
constexpr uint32_t kVertexInputBuiltIns = 2;
// Builtin outputs of a vertex shader: the per-vertex block (position, point size) in two vec4
// registers. Compute shaders' builtin inputs, the other scalar-numbered kind, take fewer.
constexpr uint32_t kVertexOutputBuiltInRegisters = 2;

// Vertex inputs: a register per component of every attribute location, and the builtins. The
// unpack code writes the same registers.
constexpr uint32_t kVertexInputRegisters =
    VSC_MAX_VERTEX_INPUT_ATTRIBUTES * VSC_COMPONENTS_PER_LOCATION + kVertexInputBuiltIns;
// Varying inputs (and the point coordinate, which keeps its input's number).
constexpr uint32_t kVaryingInputRegisters = VSC_MAX_FRAGMENT_INPUT_COMPONENTS + kFragmentInputBuiltIns;
// Scalar-numbered registers: the vertex outputs, four scalars to each vec4 register.
constexpr uint32_t kScalarRegisters =
    (VSC_MAX_VERTEX_OUTPUT_COMPONENTS + kVertexOutputBuiltInRegisters) * VSC_COMPONENTS_PER_LOCATION;
// Fragment outputs: the front end renumbers located ones to their location; builtins and array
// elements keep the lowering's numbers.
constexpr uint32_t kOutputRegisters =
    VSC_MAX_FRAGMENT_OUTPUT_ATTACHMENTS * VSC_COMPONENTS_PER_LOCATION + kFragmentOutputBuiltIns;
// Colour outputs the fragment operations read: each attachment's colour and its second colour.
constexpr uint32_t kColourOutputRegisters = 2 * VSC_MAX_COLOR_ATTACHMENTS;
// Members of a storage block, by byte offset / 16.
constexpr uint32_t kStorageBlockRegisters = VSC_MAX_STORAGE_BUFFER_RANGE / kVec4Bytes;

// Constant registers by buffer: uniform blocks by byte offset / 16 within the device's uniform
// range, push constants within its push-constant bytes, the driver constants within the words
// the driver-constant word names (four bits per constant from word 512: words 512-527), and every
// other buffer as far as a constant's word index (4 x register + component) fits a 32-bit word.
constexpr uint32_t kDriverConstantRegisters = (512 + 16) / 4;
constexpr uint32_t kConstantWordRegisters = 1u << 30;

uint32_t ConstantRegisters(uint32_t buffer) {
    if (buffer <= VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15) return VSC_MAX_UNIFORM_BUFFER_RANGE / kVec4Bytes;
    if (buffer == VDX_CONSTBUFFERID_VSC_CONSTS) return VSC_MAX_PUSH_CONSTANTS_SIZE / kVec4Bytes;
    if (buffer == VDX_CONSTBUFFERID_DRIVER_CONSTS) return kDriverConstantRegisters;
    return kConstantWordRegisters;
}

// Temporaries are the back end's to allocate: the lowering takes one per value, and what does not
// fit the shader core's registers is spilled, as far as a 32-bit scratch size describes it.
constexpr uint32_t kTemporaryRegisters = VSC_MAX_TEMPORARIES + UINT32_MAX / VSC_SPILL_BYTES_PER_TEMPORARY;

// The register types.
// The fixed registers of the driver's own programs (pixel and texel coordinates, comparisons,
// predicates, the alpha-scale input) keep the ranges those programs use.
const RegisterRule kRegisters[] = {
    {VDXREG_TYPE_TEMP, "temporary", kTemporaryRegisters, true, true},
    {VDXREG_TYPE_TEXCOORD, "varying input", kVaryingInputRegisters, true, false},
    {VDXREG_TYPE_CONST, "constant", 0, true, false},  // by buffer: ConstantRegisters
    {VDXREG_TYPE_SMP, "sampler", 0, false, false},
    {VDXREG_TYPE_TILEBUFFER, "colour slot", VSC_MAX_COLOR_ATTACHMENTS, true, true},
    {VDXREG_TYPE_COLOUROUTPUT, "colour output", kColourOutputRegisters, true, true},
    {VDXREG_TYPE_OUTPUT, "output", kOutputRegisters, true, true},
    {VDXREG_TYPE_PIXEL_COORD, "pixel coordinate", 8, true, false},
    {VDXREG_TYPE_COMPARISON, "comparison", 8, false, false},
    {VDXREG_TYPE_LABEL, "label", 0, false, false},
    {VDXREG_TYPE_PREDICATE, "predicate", 4, false, false},
    {VDXREG_TYPE_VSINPUT, "vertex input", kVertexInputRegisters, true, true},
    {VDXREG_TYPE_SCALAR, "scalar", kScalarRegisters, true, true},
    {VDXREG_TYPE_IMMEDIATE, "immediate", 0, true, false},
    {VDXREG_TYPE_POINTCOORD, "point coordinate", kVaryingInputRegisters, true, false},
    {25, "alpha-scale input", 8, true, false},
    {VDXREG_TYPE_INT_TEXEL_COORD, "texel coordinate", 2, true, false},
    {VDXREG_TYPE_TEXTURE, "texture", 0, false, false},
    {VDXREG_TYPE_WORK_ITEM_COORD, "work-item coordinate", 1, true, false},
    {VDXREG_TYPE_STORAGE_BLOCK, "storage block", kStorageBlockRegisters, true, true},
};

// The colour slot that receives the alpha-to-coverage code, outside the render targets.
constexpr uint32_t kCoverageSlot = 9;

// Register formats: 32-bit float, 16-bit float, 32-bit signed and unsigned, 16-bit signed and
// unsigned, 8-bit signed and unsigned, and 3, the source format of the vertex unpack's integer
// unpack of unsigned 8-bit attributes.
constexpr uint32_t kFormats[] = {0, 1, 3, 4, 5, 6, 7, 9, 10};
// Pack codes of the pack and unpack immediates, 16 the coverage mask.
constexpr uint32_t kPackCodes[] = {0, 1, 3, 4, 6, 7, 8, 9, 12, 14, 15, 16};
// Source modifiers (complement, double, negate, negate and double) and destination clamp modes.
constexpr uint32_t kSourceModifiers[] = {0, 1, 4, 8, 12};
constexpr uint32_t kClampModes[] = {0, 1, 2, 3};

template <size_t N>
bool In(const uint32_t (&set)[N], uint32_t v) {
    for (uint32_t s : set) {
        if (s == v) return true;
    }
    return false;
}

// A rule table indexed by its key (opcode or register type, each below Keys), built once: one
// load per lookup. The first rule of a key holds.
template <typename Rule, size_t N, uint32_t Rule::*Key, uint32_t Keys>
const Rule* Lookup(const Rule (&rules)[N], uint32_t key) {
    static const std::array<const Rule*, Keys> index = [&rules] {
        std::array<const Rule*, Keys> byKey{};
        for (const Rule& r : rules) {
            if (!byKey.at(r.*Key)) byKey.at(r.*Key) = &r;
        }
        return byKey;
    }();
    return key < Keys ? index[key] : nullptr;
}

const OpcodeRule* RuleOf(uint32_t opcode) {
    return Lookup<OpcodeRule, std::size(kOpcodes), &OpcodeRule::ui32Opcode, 256>(kOpcodes, opcode);
}

const RegisterRule* RegisterOf(uint32_t type) {
    return Lookup<RegisterRule, std::size(kRegisters), &RegisterRule::ui32Type, 64>(kRegisters, type);
}

bool Empty(const VDX_REGISTER& r) {
    static const VDX_REGISTER kZero{};
    return memcmp(&r, &kZero, sizeof(r)) == 0;
}

std::string Format(const char* pszFormat, ...) {
    char text[256];
    va_list ap;
    va_start(ap, pszFormat);
    vsnprintf(text, sizeof(text), pszFormat, ap);
    va_end(ap);
    return text;
}

const char* KindName(Kind k) {
    switch (k) {
    case kValue: return "a data register";
    case kDest: return "a writable data register";
    case kPredDest: case kPred: return "the predicate register";
    case kSampler: return "a sampler";
    case kTexture: return "a texture";
    case kLabel: return "a label";
    case kCompare: return "a comparison";
    case kImm: return "an immediate";
    default: return "unused";
    }
}

// Labels a program defines, sorted. The storage is the thread's, kept from one walk to the next,
// so a walk takes no blocks for its labels.
class LabelSet {
public:
    explicit LabelSet(std::vector<uint32_t>& storage) : labels_(storage) { labels_.clear(); }
    // False when the label is there already.
    bool Insert(uint32_t label) {
        const auto at = std::lower_bound(labels_.begin(), labels_.end(), label);
        if (at != labels_.end() && *at == label) return false;
        labels_.insert(at, label);
        return true;
    }
    bool Has(uint32_t label) const { return std::binary_search(labels_.begin(), labels_.end(), label); }

private:
    std::vector<uint32_t>& labels_;
};

struct LabelStorage {
    std::vector<uint32_t> functions;
    std::vector<uint32_t> targets;
};

LabelStorage& ThreadLabels() {
    thread_local LabelStorage storage;
    return storage;
}

// One program walk: the parameters it is checked against and the first refusal.
class Checker {
public:
    Checker(const std::vector<VARIDEX_INST>& list, const VARIDEX_STATIC_CONSTS* consts,
            const VARIDEX_PROGRAM_PARAMS& params)
        : list_(list), consts_(consts), params_(params), functions_(ThreadLabels().functions),
          targets_(ThreadLabels().targets) {}

    VdxRefusal Run() {
        if (!Params()) return refusal_;
        if (list_.front().eOpCode != VDXOP_LABEL || list_.front().asSrc[0].eType != VDXREG_TYPE_LABEL ||
            list_.front().asSrc[0].uNum != VSC_MAIN_LABEL_NUM) {
            Refuse(VDX_REFUSED_SHAPE, "the first instruction is not the main label");
            return refusal_;
        }
        if (list_.back().eOpCode != VDXOP_RET) {
            Refuse(VDX_REFUSED_SHAPE, "the last instruction is not a return");
            return refusal_;
        }
        for (index_ = 0; index_ < static_cast<uint32_t>(list_.size()); ++index_) {
            if (!Instruction(list_[index_])) return refusal_;
        }
        Targets();
        return refusal_;
    }

private:
    // Parameters that must agree with one another before any instruction is looked at.
    bool Params() {
        const bool flagged = (params_.ui32Flags2 & 0x8u) != 0;
        if (flagged != (params_.hMRTSetup != nullptr)) {
            return Refuse(VDX_REFUSED_PARAMS, flagged ? "render-target set-up flag without a set-up"
                                                      : "render-target set-up given without its flag");
        }
        if (params_.hMRTSetup && !BackendLiveRenderTargetSetup(params_.hMRTSetup, &slots_)) {
            return Refuse(VDX_REFUSED_PARAMS, "the render-target set-up is not a live set-up");
        }
        if (params_.ui32SamplerParamCount && !params_.psSamplerParams) {
            return Refuse(VDX_REFUSED_PARAMS, "sampler parameter count without records");
        }
        if (params_.ui32Word224 && !params_.psImageParams) {
            return Refuse(VDX_REFUSED_PARAMS, "image parameter count without records");
        }
        return true;
    }

    bool Instruction(const VARIDEX_INST& i) {
        rule_ = RuleOf(i.eOpCode);
        if (!rule_) return Refuse(VDX_REFUSED_OPCODE, Format("instruction %u: unknown opcode %u", index_, i.eOpCode));
        if (!rule_->bSecondDest && !Empty(i.sDest2)) return Bad("the second destination", "must be unused");
        if (rule_->bSecondDest && i.sDest2.eType != VDXREG_TYPE_IMMEDIATE) {
            return Bad("the second destination", "must be an immediate operation code");
        }
        if (!OperandOk("the destination", i.sDest, rule_->sDest, true)) return false;
        static const char* const kSourceNames[8] = {"source 0", "source 1", "source 2", "source 3",
                                                    "source 4", "source 5", "source 6", "source 7"};
        for (uint32_t s = 0; s < 8; ++s) {
            if (!OperandOk(kSourceNames[s], i.asSrc[s], rule_->asSrc[s], false)) return false;
        }
        LabelSet* labels = i.eOpCode == VDXOP_LABEL           ? &functions_
                           : i.eOpCode == VDXOP_BRANCH_TARGET ? &targets_
                                                              : nullptr;
        if (labels && !labels->Insert(i.asSrc[0].uNum)) {
            return Shape(Format("defines label 0x%X a second time", i.asSrc[0].uNum));
        }
        return true;
    }

    // Most operands are unused or not looked at: those are settled here, the others below.
    bool OperandOk(const char* what, const VDX_REGISTER& r, const Operand& o, bool dest) {
        if (o.eKind == kAny) return true;
        if (Empty(r) && (o.bOptional || o.eKind == kNone)) return true;
        return UsedOperandOk(what, r, o, dest);
    }

    bool UsedOperandOk(const char* what, const VDX_REGISTER& r, const Operand& o, bool dest) {
        if (o.eKind == kNone) return Bad(what, "must be unused");
        // A temporary 0 read through xxxx is all zero: it is a register, not a missing operand.
        if (!In(kFormats, r.eFormat)) return Bad(what, Format("has format %u, which the back end has not", r.eFormat));
        const RegisterRule* reg = RegisterOf(r.eType);
        if (!reg) return Bad(what, Format("has register type %u, which the back end has not", r.eType));
        if (!KindOk(o.eKind, r.eType, *reg)) {
            return Bad(what, Format("is a %s register where the opcode takes %s", reg->pszName, KindName(o.eKind)));
        }
        if (dest) {
            if (r.u.ui16Swizzle & 0xFFF0u) return Bad(what, Format("has write mask 0x%X", r.u.ui16Swizzle));
            if ((o.eKind == kDest || o.eKind == kPredDest) && r.u.ui8WriteMask == 0) {
                return Bad(what, "has an empty write mask");
            }
            if (!In(kClampModes, r.byMod)) return Bad(what, Format("has clamp mode %u", r.byMod));
        } else {
            for (uint32_t c = 0; c < 4; ++c) {
                if (((r.u.ui16Swizzle >> (3 * c)) & 7u) == 7u) {
                    return Bad(what, Format("has swizzle 0x%X with selector 7", r.u.ui16Swizzle));
                }
            }
            if (r.u.ui16Swizzle & 0xF000u) return Bad(what, Format("has swizzle 0x%X", r.u.ui16Swizzle));
            if (!In(kSourceModifiers, r.byMod)) return Bad(what, Format("has modifier %u", r.byMod));
        }
        if (r.eType == VDXREG_TYPE_IMMEDIATE && !ImmediateOk(r.uNum, o.eValues)) {
            return Bad(what, Format("is the immediate %u, which the opcode does not take there", r.uNum));
        }
        return RangeOk(what, r, *reg);
    }

    static bool KindOk(Kind k, uint32_t type, const RegisterRule& reg) {
        switch (k) {
        case kValue: return reg.bRead;
        case kDest: return reg.bWrite;
        case kPredDest: case kPred: return type == VDXREG_TYPE_PREDICATE;
        case kSampler: return type == VDXREG_TYPE_SMP;
        case kTexture: return type == VDXREG_TYPE_TEXTURE;
        case kLabel: return type == VDXREG_TYPE_LABEL;
        case kCompare: return type == VDXREG_TYPE_COMPARISON;
        case kImm: return type == VDXREG_TYPE_IMMEDIATE;
        default: return false;
        }
    }

    static bool ImmediateOk(uint32_t v, ImmValues values) {
        switch (values) {
        case kImmZero: return v == 0;
        case kImmFlag: return v <= 1;
        case kImmPackCode: return In(kPackCodes, v);
        default: return true;
        }
    }

    bool RangeOk(const char* what, const VDX_REGISTER& r, const RegisterRule& reg) {
        uint32_t limit = reg.ui32Limit;
        if (r.eType == VDXREG_TYPE_CONST) {
            if (r.ui32ConstBuffer >= VDX_CONSTBUFFERID_COUNT) {
                return Bad(what, Format("names constant buffer %u", r.ui32ConstBuffer));
            }
            limit = ConstantRegisters(r.ui32ConstBuffer);
            if (r.ui32ConstBuffer == VDX_CONSTBUFFERID_STATIC_CONSTS) {
                const uint32_t count = consts_ ? consts_->ui32Count : 0;
                if (r.uNum >= limit || r.uNum * 4 >= count) {
                    return Bad(what, Format("reads static constant register %u of a program with %u static words",
                                            r.uNum, count));
                }
            }
            if (r.uNum >= limit) {
                return Bad(what, Format("is constant register %u of buffer %u, past the last (%u)", r.uNum,
                                        r.ui32ConstBuffer, limit - 1));
            }
            return true;
        } else if (r.eType == VDXREG_TYPE_SMP) {
            limit = params_.ui32SamplerParamCount;
            if (r.uNum >= limit) {
                return Bad(what, Format("is sampler %u of a program with %u sampler records", r.uNum, limit));
            }
        } else if (r.eType == VDXREG_TYPE_TEXTURE) {
            limit = params_.ui32Word224;
            if (r.uNum >= limit) {
                return Bad(what, Format("is texture %u of a program with %u image records", r.uNum, limit));
            }
        } else if (r.eType == VDXREG_TYPE_TILEBUFFER) {
            if (params_.hMRTSetup) limit = slots_;
            if (r.uNum >= limit && r.uNum != kCoverageSlot) {
                return Bad(what, Format("is colour slot %u of %u", r.uNum, limit));
            }
            return true;
        }
        if (limit && r.uNum >= limit) {
            return Bad(what, Format("is %s register %u, past the last (%u)", reg.pszName, r.uNum, limit - 1));
        }
        return true;
    }

    // Every branch reaches a branch target and every call a subroutine label of the program.
    bool Targets() {
        for (index_ = 0; index_ < static_cast<uint32_t>(list_.size()); ++index_) {
            const VARIDEX_INST& i = list_[index_];
            rule_ = RuleOf(i.eOpCode);
            if (i.eOpCode == VDXOP_BRANCH && !targets_.Has(i.asSrc[0].uNum)) {
                return Shape(Format("branches to label 0x%X, which no branch target defines", i.asSrc[0].uNum));
            }
            if (i.eOpCode == VDXOP_CALL &&
                (i.asSrc[0].uNum == VSC_MAIN_LABEL_NUM || !functions_.Has(i.asSrc[0].uNum))) {
                return Shape(Format("calls label 0x%X, which is no subroutine of the program", i.asSrc[0].uNum));
            }
        }
        return true;
    }

    bool Refuse(int result, const std::string& text) {
        refusal_.iResult = result;
        refusal_.text = text;
        return false;
    }

    bool Shape(const std::string& text) {
        return Refuse(VDX_REFUSED_SHAPE, Format("instruction %u (%s): ", index_, rule_->pszName) + text);
    }

    bool Bad(const char* what, const std::string& text) {
        return Refuse(VDX_REFUSED_OPERAND,
                      Format("instruction %u (%s): %s ", index_, rule_ ? rule_->pszName : "?", what) + text);
    }

    const std::vector<VARIDEX_INST>& list_;
    const VARIDEX_STATIC_CONSTS* consts_;
    const VARIDEX_PROGRAM_PARAMS& params_;
    VdxRefusal refusal_;
    const OpcodeRule* rule_ = nullptr;
    uint32_t index_ = 0;
    uint32_t slots_ = 0;
    LabelSet functions_;
    LabelSet targets_;
};

}  // namespace

VdxRefusal CopyVdxList(const VARIDEX_INST* psFirst, std::vector<VARIDEX_INST>* pList) {
    // Two walkers, one a link ahead per step of the other, meet inside a loop if there is one;
    // then a walker from the first instruction and one from the meeting point meet where the
    // loop starts, and one more walk round the loop finds the instruction that links back.
    const VARIDEX_INST* slow = psFirst;
    const VARIDEX_INST* fast = psFirst;
    size_t count = 0;  // instructions of a list without a loop
    while (fast) {
        fast = fast->psNext;
        ++count;
        if (!fast) break;
        fast = fast->psNext;
        ++count;
        slow = slow->psNext;
        if (fast == slow) break;
    }
    if (fast) {
        size_t start = 0;
        for (slow = psFirst; slow != fast; slow = slow->psNext, fast = fast->psNext) ++start;
        size_t length = 1;
        for (fast = fast->psNext; fast != slow; fast = fast->psNext) ++length;
        return VdxRefusal{VDX_REFUSED_SHAPE, Format("instruction %zu links back to instruction %u",
                                                    start + length - 1, static_cast<uint32_t>(start))};
    }
    pList->reserve(pList->size() + count);
    for (const VARIDEX_INST* i = psFirst; i; i = i->psNext) {
        pList->push_back(*i);
        pList->back().psNext = pList->back().psPrev = nullptr;
    }
    return VdxRefusal{};
}

VdxRefusal CheckVdxProgram(const std::vector<VARIDEX_INST>& list, const VARIDEX_STATIC_CONSTS* psStaticConsts,
                           const VARIDEX_PROGRAM_PARAMS& params) {
    if (list.empty()) return VdxRefusal{VDX_REFUSED_SHAPE, "the program is empty"};
    return Checker(list, psStaticConsts, params).Run();
}

bool VdxOwnSamplerRead(uint32_t ui32Opcode) { return ui32Opcode >= 92 && ui32Opcode <= 95; }
