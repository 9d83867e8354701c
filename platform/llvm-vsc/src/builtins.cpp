// The calls of declared functions the shader emission accepts: LLVM's own intrinsics, the
// target's operations (vlt/target_operations.h) and the builtins the SPIR-V lowering names,
// each with the argument list its name promises. One table says, per builtin, how many typed
// arguments its name carries, how many untyped ones follow, and what its first argument is.
#include "builtins.h"

#include "vlt/target_operations.h"
#include "vsc_intrinsics.h"

#include <cstring>
#include <string>

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

namespace {

// What the first argument of a builtin must be.
enum First : uint8_t { kFirstAny, kFirstResource, kFirstPointer };

struct Builtin {
    const char* pszBase;
    uint8_t uMinTyped, uMaxTyped;  // type suffixes in the name
    uint8_t uUntyped = 0;          // values after them with no suffix
    First eFirst = kFirstAny;
};

// Builtins named "_Z" <length> <base> <suffixes> ":h".
const Builtin kMangled[] = {
    // GLSL.std.450 and the builtins named after an opcode.
    {"roundEven", 1, 1}, {"trunc", 1, 1}, {"abs", 1, 1}, {"sign", 1, 1}, {"floor", 1, 1}, {"ceil", 1, 1},
    {"fract", 1, 1}, {"radians", 1, 1}, {"degrees", 1, 1}, {"sin", 1, 1}, {"cos", 1, 1}, {"tan", 1, 1},
    {"asin", 1, 1}, {"acos", 1, 1}, {"atan", 1, 2}, {"sinh", 1, 1}, {"cosh", 1, 1}, {"tanh", 1, 1},
    {"asinh", 1, 1}, {"acosh", 1, 1}, {"atanh", 1, 1}, {"pow", 2, 2}, {"exp", 1, 1}, {"log", 1, 1},
    {"exp2", 1, 1}, {"log2", 1, 1}, {"sqrt", 1, 1}, {"inversesqrt", 1, 1}, {"determinant", 1, 1},
    {"inverse", 1, 1}, {"modf", 2, 2}, {"struct_modf", 1, 1}, {"min", 2, 2}, {"max", 2, 2},
    {"clamp", 3, 3}, {"mix", 3, 3}, {"step", 2, 2}, {"smoothstep", 3, 3}, {"fma", 3, 3}, {"frexp", 2, 2},
    {"ldexp", 2, 2}, {"packHalf2x16", 1, 1}, {"packDouble2x32", 1, 1}, {"unpackHalf2x16", 1, 1},
    {"unpackDouble2x32", 1, 1}, {"length", 1, 1}, {"distance", 2, 2}, {"cross", 2, 2},
    {"normalize", 1, 1}, {"faceforward", 3, 3}, {"reflect", 2, 2}, {"refract", 3, 3}, {"findLSB", 1, 1},
    {"findMSB", 1, 1}, {"interpolateAtCentroid", 1, 1}, {"interpolateAtSample", 2, 2},
    {"interpolateAtOffset", 2, 2}, {"transpose", 1, 1}, {"quantizeToF16", 1, 1}, {"rem", 2, 2},
    {"mod", 2, 2}, {"fmul", 2, 2}, {"outerProduct", 2, 2}, {"any", 1, 1}, {"all", 1, 1},
    {"isnan", 1, 1}, {"isinf", 1, 1}, {"dFdx", 1, 1}, {"dFdy", 1, 1}, {"fwidth", 1, 1}, {"discard", 0, 0},
    // The target's own builtins that are mangled like the GLSL ones.
    {"__VLT_SPVBarrier", 3, 3}, {"__VLT_SPVtargetRead", 3, 3}, {"__VLT_ConstBufferLoad", 0, 0, 2},
    // Storage images and atomics: the image, its coordinate (and sample), comparator, value, then
    // an untyped 0.
    {"imageLoad", 2, 3, 1, kFirstResource}, {"imageStore", 3, 4, 1, kFirstResource},
    {"imageAtomicExchange", 3, 4, 1, kFirstResource}, {"imageAtomicCompSwap", 4, 5, 1, kFirstResource},
    {"imageAtomicAdd", 3, 4, 1, kFirstResource}, {"imageAtomicSub", 3, 4, 1, kFirstResource},
    {"imageAtomicMin", 3, 4, 1, kFirstResource}, {"imageAtomicMax", 3, 4, 1, kFirstResource},
    {"imageAtomicAnd", 3, 4, 1, kFirstResource}, {"imageAtomicOr", 3, 4, 1, kFirstResource},
    {"imageAtomicXor", 3, 4, 1, kFirstResource}, {"atomicExchange", 2, 2, 0, kFirstPointer},
    {"atomicCompSwap", 3, 3, 0, kFirstPointer}, {"atomicCounterIncrement", 1, 1, 0, kFirstPointer},
    {"atomicCounterDecrement", 1, 1, 0, kFirstPointer}, {"atomicAdd", 2, 2, 0, kFirstPointer},
    {"atomicSub", 2, 2, 0, kFirstPointer}, {"atomicMin", 2, 2, 0, kFirstPointer},
    {"atomicMax", 2, 2, 0, kFirstPointer}, {"atomicAnd", 2, 2, 0, kFirstPointer},
    {"atomicOr", 2, 2, 0, kFirstPointer}, {"atomicXor", 2, 2, 0, kFirstPointer},
};

// Builtins whose name is a prefix followed directly by the suffixes of their arguments.
const Builtin kPrefixed[] = {
    {"__VLT_GetImageState.", 1, 1, 0, kFirstResource},
    {"__VLT_SampleDim.", 3, 3, 0, kFirstResource},
    {"__VLT_SampleLOD.", 2, 2, 0, kFirstResource},
};

// Builtins called by their plain name without arguments.
const char* const kPlain[] = {"__VLT_GetFragCoord", "__VLT_GetFrontFacing"};

// The sampling builtins: "texelFetch", "textureGather" or "texture", then optionally "Proj",
// "Grad", "Lod" and "Offset" in this order; their first argument is the image.
enum SamplingKind : uint8_t { kSample, kFetch, kGather };
struct Sampling {
    SamplingKind eKind = kSample;
    bool bProj = false, bGrad = false, bLod = false, bOffset = false;
};

bool SamplingName(llvm::StringRef base, Sampling* psOut = nullptr) {
    Sampling s;
    if (base.consume_front("texelFetch")) {
        s.eKind = kFetch;
    } else if (base.consume_front("textureGather")) {
        s.eKind = kGather;
    } else if (!base.consume_front("texture")) {
        return false;
    }
    s.bProj = base.consume_front("Proj");
    s.bGrad = base.consume_front("Grad");
    s.bLod = base.consume_front("Lod");
    s.bOffset = base.consume_front("Offset");
    if (psOut) *psOut = s;
    return base.empty();
}

unsigned Lanes(llvm::Type* t);
bool FloatScalar(llvm::Type* t) { return t->isFloatingPointTy(); }
bool IntScalar(llvm::Type* t) { return t->isIntegerTy(); }
bool Lanes1To3(llvm::Type* t) {
    auto* v = llvm::dyn_cast<llvm::FixedVectorType>(t);
    return !v || (v->getNumElements() >= 2 && v->getNumElements() <= 3);
}

// The exact argument list of a sampling builtin as the lowering builds it: the image, the
// coordinate, then dPdx and dPdy (Grad), the offset (Offset), the bias (an implicit-lod
// "texture" or "textureProj" only), the lod (Lod; a fetch always has one), the depth reference,
// and for a gather either the component or the reference. A name the lowering never makes
// (a projective or gradient fetch or gather, a fetch or gather with "Lod", a lod and gradients
// together) is refused, as is a list with an operand dropped, added or out of its place.
std::string CheckSamplingList(const llvm::CallBase& call, llvm::StringRef name, const Sampling& s,
                              bool bMultisampled) {
    auto refuse = [&](const std::string& why) { return "\"" + name.str() + "\" " + why; };
    if (s.eKind != kSample && (s.bProj || s.bGrad || s.bLod)) return refuse("is no sampling variant of the target");
    if (s.bGrad && s.bLod) return refuse("takes gradients and a lod at once");
    const unsigned n = call.arg_size();
    auto type = [&](unsigned i) { return call.getArgOperand(i)->getType(); };
    // The coordinate: floats, a projective one of three or four lanes; a fetch's may be the two
    // integer lanes of a texel buffer's remap.
    llvm::Type* coord = type(1);
    const bool bBufferCoord = s.eKind == kFetch && coord->isIntOrIntVectorTy() && Lanes(coord) == 2;
    if (!coord->isFPOrFPVectorTy() && !bBufferCoord) return refuse("takes a floating-point coordinate second");
    if (s.bProj && (Lanes(coord) < 3 || Lanes(coord) > 4))
        return refuse("takes a projective coordinate of three or four lanes");
    // A multisampled image is fetched one sample at a time: the sample's index, an integer
    // scalar, in the place of the lod, and nothing else.
    if (bMultisampled) {
        if (s.eKind != kFetch || s.bOffset) return refuse("reads a multisampled image other than by one sample");
        if (n != 3 || !IntScalar(type(2))) return refuse("takes the sample's index, an integer scalar, last");
        return "";
    }
    unsigned i = 2;
    llvm::Type* grad = nullptr;
    if (s.bGrad) {
        if (i + 2 > n || !type(i)->isFPOrFPVectorTy() || type(i) != type(i + 1) || !Lanes1To3(type(i)))
            return refuse("takes two gradients of one floating-point type after the coordinate");
        grad = type(i);
        i += 2;
    }
    if (s.bOffset) {
        if (i >= n || !type(i)->isIntOrIntVectorTy() || !Lanes1To3(type(i)) || (grad && Lanes(grad) != Lanes(type(i))))
            return refuse("takes an integer offset (of the gradients' lanes) at argument " + std::to_string(i));
        ++i;
    }
    // The float scalars that may follow: at most a bias and a reference for an implicit-lod
    // sample, a lod (required) and a reference for a lod sample, a reference for a gradient
    // sample, exactly a lod for a fetch.
    unsigned minFloats = 0, maxFloats = 0;
    switch (s.eKind) {
    case kFetch: minFloats = maxFloats = 1; break;
    case kGather: minFloats = 0; maxFloats = 1; break;
    case kSample:
        minFloats = s.bLod ? 1 : 0;
        maxFloats = s.bLod || !s.bGrad ? 2 : 1;
        break;
    }
    unsigned floats = 0;
    while (i < n && FloatScalar(type(i)) && floats < maxFloats) {
        ++floats;
        ++i;
    }
    if (floats < minFloats) return refuse(s.eKind == kFetch || s.bLod ? "takes its lod as a float scalar at argument " +
                                                                         std::to_string(i)
                                                                   : "lacks a float operand");
    if (s.eKind == kGather) {
        // The component (an integer) or the reference (a float), one of them.
        const bool bComponent = floats == 0 && i < n && IntScalar(type(i));
        if (bComponent) ++i;
        if (floats + (bComponent ? 1 : 0) != 1) return refuse("takes a component or a depth reference last");
    }
    if (i != n) return refuse("has an argument out of place or too many (argument " + std::to_string(i) + ")");
    return "";
}

// Kinds of types a name suffix stands for.
enum Class : uint8_t { kFloat, kInt, kBool, kMatrix, kResource, kStruct, kArray, kPointer };

struct Suffix {
    Class eClass;
    unsigned uLanes;  // vectors; 1 for scalars, 0 where it does not apply
    Class ePointee = kPointer;  // pointers: what they point to
    unsigned uPointeeLanes = 0;
    bool bMultisampled = false;  // resources: a multisampled image ("..MS..")
};

// The type suffixes of the mangling (resource names are recognised by their letters).
struct NamedSuffix {
    const char* pszText;
    Class eClass;
    unsigned uLanes;
};
const NamedSuffix kSuffixes[] = {
    {"_d", kFloat, 1},   {"_d2", kFloat, 2},  {"_d3", kFloat, 3},  {"_d4", kFloat, 4},  {"_f", kFloat, 1},
    {"_v2", kFloat, 2},  {"_v3", kFloat, 3},  {"_v4", kFloat, 4},  {"_i", kInt, 1},    {"_iv2", kInt, 2},
    {"_iv3", kInt, 3},   {"_iv4", kInt, 4},   {"_ui", kInt, 1},    {"_uv2", kInt, 2},  {"_uv3", kInt, 3},
    {"_uv4", kInt, 4},   {"_b", kBool, 1},    {"_bv2", kBool, 2},  {"_bv3", kBool, 3}, {"_bv4", kBool, 4},
    {"_str", kStruct, 0},
};

// Reads one type suffix from the front of s; false when none is there.
bool ReadSuffix(llvm::StringRef& s, Suffix& out) {
    if (s.consume_front("p")) {  // pointer: "p" "A" <storage class> <pointee>
        if (!s.consume_front("A")) return false;
        unsigned storage = 0;
        Suffix pointee;
        if (s.consumeInteger(10, storage) || !ReadSuffix(s, pointee)) return false;
        out = {kPointer, 0, pointee.eClass, pointee.uLanes};
        return true;
    }
    if (s.consume_front("_a")) {  // array: "_a" <element> "[" [<length>] "]"
        Suffix element;
        if (!ReadSuffix(s, element) || !s.consume_front("[")) return false;
        unsigned length = 0;
        s.consumeInteger(10, length);
        if (!s.consume_front("]")) return false;
        out = {kArray, 0};
        return true;
    }
    if (!s.startswith("_")) return false;
    // The token runs to the next suffix, the array bracket or the end of the list.
    const size_t end = s.find_first_of("_p[:", 1);
    const llvm::StringRef token = s.take_front(end);
    for (const NamedSuffix& n : kSuffixes) {
        if (token == n.pszText) {
            out = {n.eClass, n.uLanes};
            s = s.drop_front(token.size());
            return true;
        }
    }
    llvm::StringRef matrix = token.drop_front();  // "m" or "dm", columns, "x", rows
    matrix.consume_front("d");
    if (matrix.size() == 4 && matrix[0] == 'm' && matrix[2] == 'x' && matrix[1] >= '2' && matrix[1] <= '4' &&
        matrix[3] >= '2' && matrix[3] <= '4') {
        out = {kMatrix, 0};
        s = s.drop_front(token.size());
        return true;
    }
    // Samplers "_s..", "_is..", "_us..", storage images "_I..", "_iI..", "_uI..".
    llvm::StringRef image = token.drop_front();
    if (image.startswith("i") || image.startswith("u")) image = image.drop_front();
    if ((image.startswith("s") && image.size() >= 2 && image != "str") || image.startswith("I")) {
        out = {kResource, 0};
        out.bMultisampled = image.contains("MS");
        s = s.drop_front(token.size());
        return true;
    }
    return false;
}

bool ReadSuffixes(llvm::StringRef s, llvm::SmallVectorImpl<Suffix>& out) {
    while (!s.empty()) {
        Suffix next;
        if (!ReadSuffix(s, next)) return false;
        out.push_back(next);
    }
    return true;
}

unsigned Lanes(llvm::Type* t) {
    auto* v = llvm::dyn_cast<llvm::FixedVectorType>(t);
    return v ? v->getNumElements() : 1;
}

// Whether a value of type t can be what the suffix names. The lowering names a pointer argument
// by its pointee's type when it points into a variable, and the value loaded through an access
// chain by the chain's pointer type: a pointer matches the suffix of its pointee, a value the
// pointee of a pointer suffix.
bool Matches(const Suffix& s, llvm::Type* t) {
    if (s.eClass == kPointer && !t->isPointerTy()) return Matches({s.ePointee, s.uPointeeLanes}, t);
    if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(t)) {
        if (s.eClass != kResource && s.eClass != kPointer && s.eClass != kArray && !pointer->isOpaque()) {
            return Matches(s, pointer->getNonOpaquePointerElementType());
        }
    }
    switch (s.eClass) {
    case kFloat: return t->isFPOrFPVectorTy() && Lanes(t) == s.uLanes;
    case kInt:
    case kBool: return t->isIntOrIntVectorTy() && Lanes(t) == s.uLanes;
    case kMatrix:
    case kStruct: return t->isStructTy() || t->isArrayTy();
    case kResource:
    case kPointer: return t->isPointerTy();
    case kArray: return t->isArrayTy() || t->isPointerTy();
    }
    return false;
}

std::string TypeText(llvm::Type* t) {
    std::string text;
    llvm::raw_string_ostream out(text);
    t->print(out);
    return out.str();
}

// The typed suffixes of a call must fit its arguments in number and type, and the first argument
// must be what the builtin takes first.
std::string CheckArguments(const llvm::CallBase& call, llvm::StringRef name, const Builtin& b,
                           llvm::StringRef suffixes) {
    llvm::SmallVector<Suffix, 10> typed;  // the most a builtin takes, without a heap block
    if (!ReadSuffixes(suffixes, typed)) return "the argument types of \"" + name.str() + "\" cannot be read";
    const unsigned args = call.arg_size();
    if (typed.size() < b.uMinTyped || typed.size() > b.uMaxTyped) {
        return "\"" + name.str() + "\" names " + std::to_string(typed.size()) + " argument types where \"" +
               b.pszBase + "\" takes " + std::to_string(b.uMinTyped) +
               (b.uMaxTyped != b.uMinTyped ? " to " + std::to_string(b.uMaxTyped) : std::string());
    }
    if (args != typed.size() + b.uUntyped) {
        return "\"" + name.str() + "\" is called with " + std::to_string(args) + " arguments where its name gives " +
               std::to_string(typed.size() + b.uUntyped);
    }
    for (unsigned i = 0; i < typed.size(); ++i) {
        llvm::Type* t = call.getArgOperand(i)->getType();
        if (i > 0 && typed[i].eClass == kResource) {
            return "argument " + std::to_string(i) + " of \"" + name.str() + "\" is an image: the image goes first";
        }
        if (!Matches(typed[i], t)) {
            return "argument " + std::to_string(i) + " of \"" + name.str() + "\" is " + TypeText(t) +
                   ", not the type its name gives";
        }
    }
    if (b.eFirst == kFirstResource && (typed.empty() || typed[0].eClass != kResource)) {
        return "\"" + name.str() + "\" does not take an image first";
    }
    if (b.eFirst == kFirstPointer && (args == 0 || !call.getArgOperand(0)->getType()->isPointerTy())) {
        return "\"" + name.str() + "\" does not take a pointer first";
    }
    return "";
}

// Whether the first of the suffixes names a multisampled image.
bool MultisampledImageFirst(llvm::StringRef suffixes) {
    Suffix first;
    return ReadSuffix(suffixes, first) && first.eClass == kResource && first.bMultisampled;
}

std::string CheckMangled(const llvm::CallBase& call, llvm::StringRef name) {
    llvm::StringRef rest = name;
    rest.consume_front("_Z");
    unsigned length = 0;
    if (rest.consumeInteger(10, length) || length > rest.size() || !rest.endswith(":h")) {
        return "call of \"" + name.str() + "\", which is no builtin of the target";
    }
    const llvm::StringRef base = rest.take_front(length);
    const llvm::StringRef suffixes = rest.drop_front(length).drop_back(2);
    Sampling sampling;
    if (SamplingName(base, &sampling)) {
        // The image, the coordinate, then the operands the variant adds, each with its suffix.
        const Builtin any{"", 2, 9, 0, kFirstResource};
        const std::string why = CheckArguments(call, name, any, suffixes);
        return why.empty() ? CheckSamplingList(call, name, sampling, MultisampledImageFirst(suffixes)) : why;
    }
    for (const Builtin& b : kMangled) {
        if (base == b.pszBase) return CheckArguments(call, name, b, suffixes);
    }
    return "call of \"" + name.str() + "\": \"" + base.str() + "\" is no builtin of the target";
}

}  // namespace

bool VltIsPerSampleFetch(llvm::StringRef name) {
    llvm::StringRef rest = name;
    unsigned length = 0;
    if (!rest.consume_front("_Z") || rest.consumeInteger(10, length) || length > rest.size()) return false;
    Sampling sampling;
    return SamplingName(rest.take_front(length), &sampling) && sampling.eKind == kFetch &&
           MultisampledImageFirst(rest.drop_front(length));
}

std::string VltCheckBuiltinCall(const llvm::CallBase& call) {
    const llvm::Function* callee = call.getCalledFunction();
    if (!callee) return "indirect call";
    const llvm::StringRef name = callee->getName();
    if (name.startswith("llvm.vsc.")) return VltCheckVscIntrinsicCall(call);
    if (name.startswith("llvm.")) {
        return callee->isIntrinsic() ? "" : "call of \"" + name.str() + "\", which is no intrinsic";
    }
    if (name.startswith("__vlt.")) {
        if (VLTIsTargetOpDeclaration(*callee)) return "";
        return "call of \"" + name.str() + "\", which is no operation of the target";
    }
    if (name.startswith("_Z")) return CheckMangled(call, name);
    for (const Builtin& b : kPrefixed) {
        if (name.startswith(b.pszBase)) return CheckArguments(call, name, b, name.drop_front(strlen(b.pszBase)));
    }
    for (const char* plain : kPlain) {
        if (name == plain) {
            return call.arg_size() == 0 ? "" : "\"" + name.str() + "\" takes no arguments";
        }
    }
    return "call of \"" + name.str() + "\", which is no builtin of the target";
}
