// Builtin calls: the opcodes the target implements as GLSL-named builtins, OpKill, and every
// GLSL.std.450 instruction, each lowered from a tiny module and checked for the exact call
// (mangled name, argument order and types) or target operation it makes.
#include "spv_lower_cases.h"

#include <gtest/gtest.h>

using namespace spvtest;

namespace {

// Values every case may use beside the template's: a vec2, a vec3, a mat2, a uvec2, a double,
// and two function variables (float, int).
const char* const kSetup = "%v2a = OpVectorShuffle %v2f %va %va 0 1\n"
                           "%v3a = OpVectorShuffle %v3f %va %va 0 1 2\n"
                           "%m = OpCompositeConstruct %mat2 %v2a %v2a\n"
                           "%uv = OpCompositeConstruct %v2u %ua %ub\n"
                           "%dd = OpFConvert %double %a\n"
                           "%bv = OpFOrdLessThan %v4b %va %vb\n";
// %MS is the result of ModfStruct and, with its float second member, also the wrong result for a
// FrexpStruct. %FS and %FSv are the matching scalar and vector results for FrexpStruct. %v3i must
// come before %FSv, which uses it, and %double is needed by the setup's %dd.
const char* const kDeclarations = "%double = OpTypeFloat 64\n%MS = OpTypeStruct %float %float\n"
                                  "%FS = OpTypeStruct %float %int\n%v3i = OpTypeVector %int 3\n"
                                  "%FSv = OpTypeStruct %v3f %v3i\n";

// The two variables go through .local() and not into the setup text, because SPIR-V allows
// OpVariable only at the start of a function's first block. A case may chain a further .declare()
// for its own types; the ones given here must remain, since the setup does not assemble without
// %double.
LowerCase callCase(const std::string& name, const std::string& body, std::vector<std::string> patterns)
{
    return LowerCase(name, kSetup + body, std::move(patterns))
        .declare(kDeclarations)
        .local("%lf = OpVariable %pFf Function\n%li = OpVariable %pFi Function\n");
}

// These cases cover core opcodes, each with its own body text. The extended instructions have a
// regular shape and are generated from a table instead; cases() joins both lists.
std::vector<LowerCase> opcodeCases()
{
    std::vector<LowerCase> c;
    // The matrix is passed and returned by value as the named type %matrix2x2. The suffix _m2x2
    // describes the argument, and the same tag ends the names of the values involved.
    c.push_back(callCase("Transpose", "%t = OpTranspose %mat2 %m\n",
                         {"%_I1t_m2x2 = call %matrix2x2 @\"_Z9transpose_m2x2:h\"(%matrix2x2 %_I1m_m2x2)"}));
    // The result is still a 32-bit float, merely rounded to what half precision can hold, so
    // neither the return type nor the suffix mentions a 16-bit type.
    c.push_back(callCase("QuantizeToF16", "%t = OpQuantizeToF16 %float %a\n",
                         {"%_I1t_f = call float @\"_Z13quantizeToF16_f:h\"(float %_I1a_f)"}));
    // The two remainders differ in sign, which is why they need separate builtins: FRem follows
    // the dividend and FMod the divisor. For -5.5 and 2, FRem gives -1.5 and FMod gives 0.5.
    c.push_back(callCase("FRemAndFMod", "%t = OpFRem %float %a %b\n%u = OpFMod %v4f %va %vb\n",
                         {"%_I1t_f = call float @\"_Z3rem_f_f:h\"(float %_I1a_f, float %_I1b_f)",
                          "%_I1u_v4 = call <4 x float> @\"_Z3mod_v4_v4:h\"(<4 x float> %_I2va_v4, <4 x float> %_I2vb_v4)"}));
    // The four matrix products share "fmul" and differ in the argument suffixes.
    c.push_back(callCase("MatrixProducts",
                         "%t1 = OpMatrixTimesScalar %mat2 %m %a\n%t2 = OpVectorTimesMatrix %v2f %v2a %m\n"
                         "%t3 = OpMatrixTimesVector %v2f %m %v2a\n%t4 = OpMatrixTimesMatrix %mat2 %m %m\n",
                         {"%_I2t1_m2x2 = call %matrix2x2 @\"_Z4fmul_m2x2_f:h\"(%matrix2x2 %_I1m_m2x2, float %_I1a_f)",
                          "%_I2t2_v2 = call <2 x float> @\"_Z4fmul_v2_m2x2:h\"(<2 x float> %_I3v2a_v2, %matrix2x2 "
                          "%_I1m_m2x2)",
                          "%_I2t3_v2 = call <2 x float> @\"_Z4fmul_m2x2_v2:h\"(%matrix2x2 %_I1m_m2x2, <2 x float> "
                          "%_I3v2a_v2)",
                          "%_I2t4_m2x2 = call %matrix2x2 @\"_Z4fmul_m2x2_m2x2:h\"(%matrix2x2 %_I1m_m2x2, %matrix2x2 "
                          "%_I1m_m2x2)"}));
    // The suffixes list the argument types only; that two vec2 operands produce a 2x2 matrix shows
    // solely in the return type.
    c.push_back(callCase("OuterProduct", "%t = OpOuterProduct %mat2 %v2a %v2a\n",
                         {"%_I1t_m2x2 = call %matrix2x2 @\"_Z12outerProduct_v2_v2:h\"(<2 x float> %_I3v2a_v2, <2 x "
                          "float> %_I3v2a_v2)"}));
    // The operand is a vector of i1 with suffix _bv4, while the result is a single i1.
    c.push_back(callCase("AnyAll", "%t = OpAny %bool %bv\n%u = OpAll %bool %bv\n",
                         {"%_I1t_b = call i1 @\"_Z3any_bv4:h\"(<4 x i1> %_I2bv_bv4)",
                          "%_I1u_b = call i1 @\"_Z3all_bv4:h\"(<4 x i1> %_I2bv_bv4)"}));
    // %p is a scalar bool, so there are no components to combine, and the lowering reports an
    // error without making a call.
    c.push_back(callCase("AnyOfAScalarFails", "%t = OpAny %bool %p\n", {})
                    .fails("OpAny or OpAll of something that is not a bool vector"));
    // The result takes the operand's shape, i1 for a float and <4 x i1> for a vec4, but the suffix
    // names the float operand and not the bool result.
    c.push_back(callCase("IsNanIsInf", "%t = OpIsNan %bool %a\n%u = OpIsInf %v4b %va\n",
                         {"%_I1t_b = call i1 @\"_Z5isnan_f:h\"(float %_I1a_f)",
                          "%_I1u_bv4 = call <4 x i1> @\"_Z5isinf_v4:h\"(<4 x float> %_I2va_v4)"}));
    // Fine and coarse derivatives are the plain ones.
    c.push_back(callCase("Derivatives",
                         "%x1 = OpDPdx %float %a\n%x2 = OpDPdxFine %float %a\n%x3 = OpDPdxCoarse %float %a\n"
                         "%y1 = OpDPdy %v4f %va\n%y2 = OpDPdyFine %v4f %va\n%y3 = OpDPdyCoarse %v4f %va\n"
                         "%w1 = OpFwidth %float %a\n%w2 = OpFwidthFine %float %a\n%w3 = OpFwidthCoarse %float %a\n",
                         {"%_I2x1_f = call float @\"_Z4dFdx_f:h\"(float %_I1a_f)",
                          "%_I2x2_f = call float @\"_Z4dFdx_f:h\"(float %_I1a_f)",
                          "%_I2x3_f = call float @\"_Z4dFdx_f:h\"(float %_I1a_f)",
                          "%_I2y1_v4 = call <4 x float> @\"_Z4dFdy_v4:h\"(<4 x float> %_I2va_v4)",
                          "%_I2y2_v4 = call <4 x float> @\"_Z4dFdy_v4:h\"", "%_I2y3_v4 = call <4 x float> @\"_Z4dFdy_v4:h\"",
                          "%_I2w1_f = call float @\"_Z6fwidth_f:h\"(float %_I1a_f)",
                          "%_I2w2_f = call float @\"_Z6fwidth_f:h\"", "%_I2w3_f = call float @\"_Z6fwidth_f:h\""}));
    // OpKill: a tail call of the noreturn "discard", then a return of the function's type.
    c.push_back(callCase("KillInMain", "OpKill\n%after = OpLabel\n",
                         {"  tail call void @\"_Z7discard:h\"()\n  ret void\n", "after:"}));
    // The call to discard does not end a block in LLVM IR, so a return must follow, and it must
    // fit the function's type or the IR is invalid. Main returns void; %g returns float and gets
    // an undef value, which is never used because discard does not come back. %fnf is declared
    // here because this case alone needs a function type returning float.
    c.push_back(callCase("KillInFunctionReturningFloat", "%r = OpFunctionCall %float %g\n",
                         {"define private float @\"_U1g:h\"() {\ngl:\n  tail call void @\"_Z7discard:h\"()\n  ret "
                          "float undef\n"})
                    .declare("%fnf = OpTypeFunction %float\n")
                    .function("%g = OpFunction %float None %fnf\n%gl = OpLabel\nOpKill\nOpFunctionEnd\n"));
    return c;
}

// One GLSL.std.450 instruction: its number, SPIR-V name, result type, operands and the call it
// makes (or the lines of an inline lowering).
struct ExtCase {
    // The number goes into the test name and selects the special naming of row 47. It is not what
    // the assembler encodes; that comes from the mnemonic below, so the two have to agree.
    uint32_t number;
    // This must be a mnemonic that spirv-as accepts with the given operands, which is why row 47
    // says FMix.
    const char* instruction;
    // Written as an id with its percent sign, like the operands, since both are pasted unchanged
    // into the assembly line.
    const char* type;
    const char* operands;
    // These are std::string and not const char* because most are joined from the argument snippets
    // at run time.
    std::vector<std::string> patterns;
};

// The rows run from 1 to 78 without a gap, the same range the name table test at the end expects.
// The result id is %r in each row, so results appear as _I1r followed by the type tag.
std::vector<ExtCase> extCases()
{
    // Each snippet is one argument as it is printed in a call, type first. Operands that differ in
    // the assembly also differ here, so a call with %a and %b swapped would not match.
    const std::string a = "float %_I1a_f", b = "float %_I1b_f", ia = "i32 %_I2ia_i", ib = "i32 %_I2ib_i",
                      ua = "i32 %_I2ua_ui", ub = "i32 %_I2ub_ui", va = "<4 x float> %_I2va_v4",
                      vb = "<4 x float> %_I2vb_v4", v2 = "<2 x float> %_I3v2a_v2", v3 = "<3 x float> %_I3v3a_v3",
                      m = "%matrix2x2 %_I1m_m2x2";
    // Covers the rows that take %a and return a float. f1("roundEven") gives %_I1r_f = call float
    // @"_Z9roundEven_f:h"(float %_I1a_f), where 9 is the length of the name.
    auto f1 = [&](const std::string& base) {
        return "%_I1r_f = call float @\"_Z" + std::to_string(base.size()) + base + "_f:h\"(" + a + ")";
    };
    // Several instructions share one builtin and are told apart by suffix. FindSMsb and FindUMsb
    // both call findMSB, yet for all bits set the signed form gives -1 and the unsigned one 31.
    // Round may send halves either way, so it can share roundEven, which takes 2.5 to 2. In the
    // normalized pack and unpack calls the last argument is the width of one component: 4
    // components of 8 bits or 2 of 16 fill the 32-bit word.
    return {
        {1, "Round", "%float", "%a", {f1("roundEven")}},
        {2, "RoundEven", "%float", "%a", {f1("roundEven")}},
        {3, "Trunc", "%float", "%a", {f1("trunc")}},
        {4, "FAbs", "%float", "%a", {f1("abs")}},
        {5, "SAbs", "%int", "%ia", {"%_I1r_i = call i32 @\"_Z3abs_i:h\"(" + ia + ")"}},
        {6, "FSign", "%float", "%a", {f1("sign")}},
        {7, "SSign", "%int", "%ia", {"%_I1r_i = call i32 @\"_Z4sign_i:h\"(" + ia + ")"}},
        {8, "Floor", "%float", "%a", {f1("floor")}},
        {9, "Ceil", "%float", "%a", {f1("ceil")}},
        {10, "Fract", "%float", "%a", {f1("fract")}},
        {11, "Radians", "%float", "%a", {f1("radians")}},
        {12, "Degrees", "%float", "%a", {f1("degrees")}},
        {13, "Sin", "%float", "%a", {f1("sin")}},
        {14, "Cos", "%float", "%a", {f1("cos")}},
        {15, "Tan", "%float", "%a", {f1("tan")}},
        {16, "Asin", "%float", "%a", {f1("asin")}},
        {17, "Acos", "%float", "%a", {f1("acos")}},
        {18, "Atan", "%float", "%a", {f1("atan")}},
        {19, "Sinh", "%float", "%a", {f1("sinh")}},
        {20, "Cosh", "%float", "%a", {f1("cosh")}},
        {21, "Tanh", "%float", "%a", {f1("tanh")}},
        {22, "Asinh", "%float", "%a", {f1("asinh")}},
        {23, "Acosh", "%float", "%a", {f1("acosh")}},
        {24, "Atanh", "%float", "%a", {f1("atanh")}},
        {25, "Atan2", "%float", "%a %b", {"%_I1r_f = call float @\"_Z4atan_f_f:h\"(" + a + ", " + b + ")"}},
        {26, "Pow", "%float", "%a %b", {"%_I1r_f = call float @\"_Z3pow_f_f:h\"(" + a + ", " + b + ")"}},
        {27, "Exp", "%float", "%a", {f1("exp")}},
        {28, "Log", "%float", "%a", {f1("log")}},
        {29, "Exp2", "%float", "%a", {f1("exp2")}},
        {30, "Log2", "%float", "%a", {f1("log2")}},
        {31, "Sqrt", "%float", "%a", {f1("sqrt")}},
        {32, "InverseSqrt", "%float", "%a", {f1("inversesqrt")}},
        {33, "Determinant", "%float", "%m", {"%_I1r_f = call float @\"_Z11determinant_m2x2:h\"(" + m + ")"}},
        {34, "MatrixInverse", "%mat2", "%m", {"%_I1r_m2x2 = call %matrix2x2 @\"_Z7inverse_m2x2:h\"(" + m + ")"}},
        // The pointer operand is named by the variable's pointee type.
        {35, "Modf", "%float", "%a %lf", {"%_I1r_f = call float @\"_Z4modf_f_f:h\"(" + a + ", float* %_I5A25lf_f)"}},
        {36, "ModfStruct", "%MS", "%a", {"%_I1r_str = call %MS @\"_Z11struct_modf_f:h\"(" + a + ")"}},
        {37, "FMin", "%float", "%a %b", {"%_I1r_f = call float @\"_Z3min_f_f:h\"(" + a + ", " + b + ")"}},
        {38, "UMin", "%uint", "%ua %ub", {"%_I1r_ui = call i32 @\"_Z3min_ui_ui:h\"(" + ua + ", " + ub + ")"}},
        {39, "SMin", "%int", "%ia %ib", {"%_I1r_i = call i32 @\"_Z3min_i_i:h\"(" + ia + ", " + ib + ")"}},
        {40, "FMax", "%float", "%a %b", {"%_I1r_f = call float @\"_Z3max_f_f:h\"(" + a + ", " + b + ")"}},
        {41, "UMax", "%uint", "%ua %ub", {"%_I1r_ui = call i32 @\"_Z3max_ui_ui:h\"(" + ua + ", " + ub + ")"}},
        {42, "SMax", "%int", "%ia %ib", {"%_I1r_i = call i32 @\"_Z3max_i_i:h\"(" + ia + ", " + ib + ")"}},
        {43, "FClamp", "%float", "%a %a %b",
         {"%_I1r_f = call float @\"_Z5clamp_f_f_f:h\"(" + a + ", " + a + ", " + b + ")"}},
        {44, "UClamp", "%uint", "%ua %ua %ub",
         {"%_I1r_ui = call i32 @\"_Z5clamp_ui_ui_ui:h\"(" + ua + ", " + ua + ", " + ub + ")"}},
        {45, "SClamp", "%int", "%ia %ia %ib",
         {"%_I1r_i = call i32 @\"_Z5clamp_i_i_i:h\"(" + ia + ", " + ia + ", " + ib + ")"}},
        {46, "FMix", "%v4f", "%va %vb %va",
         {"%_I1r_v4 = call <4 x float> @\"_Z3mix_v4_v4_v4:h\"(" + va + ", " + vb + ", " + va + ")"}},
        {47, "FMix", "%int", "%ia %ib %ia", // renumbered to IMix
         {"%_I1r_i = call i32 @\"_Z3mix_i_i_i:h\"(" + ia + ", " + ib + ", " + ia + ")"}},
        {48, "Step", "%float", "%a %b", {"%_I1r_f = call float @\"_Z4step_f_f:h\"(" + a + ", " + b + ")"}},
        {49, "SmoothStep", "%float", "%a %b %a",
         {"%_I1r_f = call float @\"_Z10smoothstep_f_f_f:h\"(" + a + ", " + b + ", " + a + ")"}},
        {50, "Fma", "%float", "%a %b %a", {"%_I1r_f = call float @\"_Z3fma_f_f_f:h\"(" + a + ", " + b + ", " + a + ")"}},
        {51, "Frexp", "%float", "%a %li", {"%_I1r_f = call float @\"_Z5frexp_f_i:h\"(" + a + ", i32* %_I5A25li_i)"}},
        // An out-parameter for the exponent, then the struct built from the call and a load.
        {52, "FrexpStruct", "%FS", "%a",
         {"%2 = alloca i32", "^, align 4\n  %3 = call float @\"_Z5frexp_fpA7_ui:h\"(" + a + ", i32* %2)",
          "^\n  %4 = insertvalue %FS undef, float %3, 0", "^\n  %5 = load i32, i32* %2",
          "^, align 4\n  %6 = insertvalue %FS %4, i32 %5, 1\n", "!%_I1r_str"}},
        {53, "Ldexp", "%float", "%a %ia", {"%_I1r_f = call float @\"_Z5ldexp_f_i:h\"(" + a + ", " + ia + ")"}},
        {54, "PackSnorm4x8", "%uint", "%va",
         {"%_I1r_ui = call i32 @__vlt.pack.snorm.i32.v4f32(" + va + ", i32 8)"}},
        {55, "PackUnorm4x8", "%uint", "%va",
         {"%_I1r_ui = call i32 @__vlt.pack.unorm.i32.v4f32(" + va + ", i32 8)"}},
        {56, "PackSnorm2x16", "%uint", "%v2a",
         {"%_I1r_ui = call i32 @__vlt.pack.snorm.i32.v2f32(" + v2 + ", i32 16)"}},
        {57, "PackUnorm2x16", "%uint", "%v2a",
         {"%_I1r_ui = call i32 @__vlt.pack.unorm.i32.v2f32(" + v2 + ", i32 16)"}},
        {58, "PackHalf2x16", "%uint", "%v2a", {"%_I1r_ui = call i32 @\"_Z12packHalf2x16_v2:h\"(" + v2 + ")"}},
        {59, "PackDouble2x32", "%double", "%uv",
         {"%_I1r_d = call double @\"_Z14packDouble2x32_uv2:h\"(<2 x i32> %_I2uv_uv2)"}},
        {60, "UnpackSnorm2x16", "%v2f", "%ua",
         {"%_I1r_v2 = call <2 x float> @__vlt.unpack.snorm.v2f32.i32(" + ua + ", i32 16)"}},
        {61, "UnpackUnorm2x16", "%v2f", "%ua",
         {"%_I1r_v2 = call <2 x float> @__vlt.unpack.unorm.v2f32.i32(" + ua + ", i32 16)"}},
        {62, "UnpackHalf2x16", "%v2f", "%ua",
         {"%_I1r_v2 = call <2 x float> @\"_Z14unpackHalf2x16_ui:h\"(" + ua + ")"}},
        {63, "UnpackSnorm4x8", "%v4f", "%ua",
         {"%_I1r_v4 = call <4 x float> @__vlt.unpack.snorm.v4f32.i32(" + ua + ", i32 8)"}},
        {64, "UnpackUnorm4x8", "%v4f", "%ua",
         {"%_I1r_v4 = call <4 x float> @__vlt.unpack.unorm.v4f32.i32(" + ua + ", i32 8)"}},
        {65, "UnpackDouble2x32", "%v2u", "%dd",
         {"%_I1r_uv2 = call <2 x i32> @\"_Z16unpackDouble2x32_d:h\"(double %_I2dd_d)"}},
        {66, "Length", "%float", "%va", {"%_I1r_f = call float @\"_Z6length_v4:h\"(" + va + ")"}},
        {67, "Distance", "%float", "%va %vb", {"%_I1r_f = call float @\"_Z8distance_v4_v4:h\"(" + va + ", " + vb + ")"}},
        {68, "Cross", "%v3f", "%v3a %v3a",
         {"%_I1r_v3 = call <3 x float> @\"_Z5cross_v3_v3:h\"(" + v3 + ", " + v3 + ")"}},
        {69, "Normalize", "%v4f", "%va", {"%_I1r_v4 = call <4 x float> @\"_Z9normalize_v4:h\"(" + va + ")"}},
        {70, "FaceForward", "%v4f", "%va %vb %va",
         {"%_I1r_v4 = call <4 x float> @\"_Z11faceforward_v4_v4_v4:h\"(" + va + ", " + vb + ", " + va + ")"}},
        {71, "Reflect", "%v4f", "%va %vb",
         {"%_I1r_v4 = call <4 x float> @\"_Z7reflect_v4_v4:h\"(" + va + ", " + vb + ")"}},
        {72, "Refract", "%v4f", "%va %vb %a",
         {"%_I1r_v4 = call <4 x float> @\"_Z7refract_v4_v4_f:h\"(" + va + ", " + vb + ", " + a + ")"}},
        {73, "FindILsb", "%int", "%ia", {"%_I1r_i = call i32 @\"_Z7findLSB_i:h\"(" + ia + ")"}},
        {74, "FindSMsb", "%int", "%ia", {"%_I1r_i = call i32 @\"_Z7findMSB_i:h\"(" + ia + ")"}},
        {75, "FindUMsb", "%uint", "%ua", {"%_I1r_ui = call i32 @\"_Z7findMSB_ui:h\"(" + ua + ")"}},
        // The interpolant is the input variable itself, named by its pointee type.
        {76, "InterpolateAtCentroid", "%v4f", "%in_va",
         {"%_I1r_v4 = call <4 x float> @\"_Z21interpolateAtCentroid_v4:h\"(<4 x float> addrspace(14)* "}},
        {77, "InterpolateAtSample", "%v4f", "%in_va %ia",
         {"%_I1r_v4 = call <4 x float> @\"_Z19interpolateAtSample_v4_i:h\"(<4 x float> addrspace(14)* ", ia + ")"}},
        {78, "InterpolateAtOffset", "%v4f", "%in_va %v2a",
         {"%_I1r_v4 = call <4 x float> @\"_Z19interpolateAtOffset_v4_v2:h\"(<4 x float> addrspace(14)* ", v2 + ")"}},
    };
}

// Instructions spirv-as has no name for are assembled as another and renumbered in the words.
struct Renumber {
    // Compared with the full case name, including the number prefix that cases() adds. A name that
    // matches no case has no effect, and the words then keep the number the assembler wrote.
    std::string caseName;
    // The number of the mnemonic used in the case's text: 46 for FMix, 13 for Sin, 26 for Pow.
    uint32_t from;
    uint32_t to;
};
const std::vector<Renumber>& renumbered()
{
    static const std::vector<Renumber> r = {
        {"47_IMix", 46, 47},
        {"InstructionNumberOutOfRangeFails", 13, 79},
        {"InstructionNumberZeroFails", 13, 0},
        {"PackWithTwoOperandsFails", 26, 54},
    };
    return r;
}

// Sets the instruction number of every OpExtInst of `from` to `to`.
void renumberExtInsts(Words& words, uint32_t from, uint32_t to)
{
    // A SPIR-V module starts with five header words, so the first instruction is at index 5. There
    // is no step in the loop header because instructions vary in length.
    for (size_t at = 5; at < words.size();) {
        // The first word of an instruction holds its length in words in the upper half and its
        // opcode in the lower half. An OpExtInst with one operand is six words long and has opcode
        // 12, so it starts with 0x0006000C.
        const uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFF;
        // A length of zero would leave `at` where it is and loop forever.
        if (count == 0)
            break;
        // After the first word come the result type, the result id, the set id and then the
        // instruction number, at offset 4. The bounds test keeps a truncated last instruction from
        // being read past the end. The set id is not compared, so a matching number in any set
        // would be changed.
        if (opcode == uint32_t(spv::Op::OpExtInst) && at + 4 < words.size() && words[at + 4] == from)
            words[at + 4] = to;
        // Stepping over the whole instruction keeps operand words from being taken for opcodes.
        at += count;
    }
}

std::vector<LowerCase> cases()
{
    std::vector<LowerCase> c = opcodeCases();
    // Row 13 becomes the case 13_Sin with the body %r = OpExtInst %float %glsl Sin %a. Row 47 is
    // assembled as FMix but named 47_IMix, the name its entry in renumbered() looks for.
    for (const ExtCase& e : extCases())
        c.push_back(callCase(std::to_string(e.number) + "_" + (e.number == 47 ? "IMix" : e.instruction),
                             std::string("%r = OpExtInst ") + e.type + " %glsl " + e.instruction + " " + e.operands + "\n",
                             e.patterns));
    // FrexpStruct of a vector: the exponent out-parameter is a vector, named as a uvec3 pointer.
    c.push_back(callCase("FrexpStructOfAVector", "%r = OpExtInst %FSv %glsl FrexpStruct %v3a\n",
                         {"%2 = alloca <3 x i32>",
                          "%3 = call <3 x float> @\"_Z5frexp_v3pA7_uv3:h\"(<3 x float> %_I3v3a_v3, <3 x i32>* %2)",
                          "%5 = load <3 x i32>, <3 x i32>* %2", "insertvalue %FSv %4, <3 x i32> %5, 1"}));
    // A second use of a builtin with the same types reuses its declaration.
    c.push_back(callCase("RepeatedCallSharesTheDeclaration",
                         "%r = OpExtInst %float %glsl Sin %a\n%s = OpExtInst %float %glsl Sin %b\n",
                         {"call float @\"_Z3sin_f:h\"(float %_I1a_f)", "call float @\"_Z3sin_f:h\"(float %_I1b_f)",
                          "declare float @\"_Z3sin_f:h\"(float)", "!declare float @\"_Z3sin_f:h.1\""}));
    // Forms that cannot be lowered fail the compile.
    c.push_back(callCase("PackWithTwoOperandsFails", "%r = OpExtInst %uint %glsl Pow %va %vb\n", {})
                    .fails("pack or unpack without exactly one operand"));
    // The lowering fills members 0 and 1 of the result with insertvalue, so a plain float result
    // has nowhere to put them.
    c.push_back(callCase("FrexpStructOfANonStructFails", "%r = OpExtInst %float %glsl FrexpStruct %a\n", {})
                    .fails("FrexpStruct result is not a struct of two members"));
    // The second member of %MS is a float, but the exponent comes back through an integer
    // out-parameter and is inserted there as loaded.
    c.push_back(callCase("FrexpStructWithAFloatExponentFails", "%r = OpExtInst %MS %glsl FrexpStruct %a\n", {})
                    .fails("FrexpStruct exponent is not an integer"));
    // frexp returns the type of its operand, here a double, and member 0 of %FS is a float, so the
    // value could not be inserted without a conversion.
    c.push_back(callCase("FrexpStructOfAnotherTypeFails", "%r = OpExtInst %FS %glsl FrexpStruct %dd\n", {})
                    .fails("FrexpStruct significand differs from the operand's type"));
    // The text says Sin so that it assembles; the number is changed to 79 before lowering, and
    // that number must appear in the message.
    c.push_back(callCase("InstructionNumberOutOfRangeFails", "%r = OpExtInst %float %glsl Sin %a\n", {})
                    .fails("extended instruction 79 of set GLSL.std.450 is not lowered"));
    // Numbering starts at 1, so 0 has to be caught as well, not just numbers past the end.
    c.push_back(callCase("InstructionNumberZeroFails", "%r = OpExtInst %float %glsl Sin %a\n", {})
                    .fails("extended instruction 0 of set GLSL.std.450 is not lowered"));
    // Built from LowerCase directly, since it needs none of the shared setup. fabs is number 23 in
    // OpenCL.std, and 23 is also a valid number in GLSL.std.450, where it means Acosh. The set
    // must therefore be checked before the number is looked up, or this case would lower to acosh.
    c.push_back(LowerCase("OtherInstructionSetFails", "%r = OpExtInst %float %cl fabs %a\n", {})
                    .annotate("%cl = OpExtInstImport \"OpenCL.std\"\n")
                    .fails("extended instruction 23 of set unknown is not lowered|readSpv()"));
    return c;
}

// Like its counterpart for atomics the fixture is empty, but a separate suite is needed because
// the test body here edits the words first.
class LowerCall : public ::testing::TestWithParam<LowerCase> {};

TEST_P(LowerCall, MakesItsCall)
{
    // A local copy, because renumbering changes the words in place while the case itself stays
    // constant.
    Words words = caseWords(GetParam());
    for (const Renumber& r : renumbered())
        if (r.caseName == GetParam().name)
            renumberExtInsts(words, r.from, r.to);
    // The words are handed over separately from the case so that the renumbered version is what
    // gets lowered; assembling the case again would lose the change.
    expectLowering(GetParam(), words);
}

// Names may begin with a digit here because they follow a slash, as in
// Builtins/LowerCall.MakesItsCall/13_Sin.
INSTANTIATE_TEST_SUITE_P(Builtins, LowerCall, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LowerCase>& info) { return info.param.name; });

// The declarations carry the attributes the target relies on: "discard" never returns.
TEST(LowerCallAttributes, DiscardIsNoReturn)
{
    // OpKill ends its block, so %after opens a new one for the instructions that follow the body
    // in main.
    Lowered l(assembled(caseModuleText(callCase("", "OpKill\n%after = OpLabel\n", {}))));
    ASSERT_TRUE(l.ok) << l.error;
    // discard takes no arguments, so no type suffix stands between its name and the :h.
    llvm::Function* discard = l.module()->getFunction("_Z7discard:h");
    ASSERT_NE(discard, nullptr);
    EXPECT_TRUE(discard->hasFnAttribute(llvm::Attribute::NoReturn));
    // Unlike a barrier, discard may be copied into several branches without changing the result,
    // so it must not pick up the barrier's attribute.
    EXPECT_FALSE(discard->hasFnAttribute(llvm::Attribute::NoDuplicate));
}

// The name tables answer every number of the set and nothing outside it.
TEST(LowerCallNames, GLSLstd450NameTable)
{
    // The table holds bare builtin names, without the length prefix or type suffixes that mangling
    // adds.
    EXPECT_STREQ(SpvModule::getGLSL_std_450_ExtInstName(1), "roundEven");
    // A name in the table does not mean that a builtin of that name is called: FrexpStruct is
    // lowered through frexp with an out-parameter, and PackSnorm4x8 through a __vlt.pack
    // operation, as rows 52 and 54 show.
    EXPECT_STREQ(SpvModule::getGLSL_std_450_ExtInstName(52), "struct_frexp");
    EXPECT_STREQ(SpvModule::getGLSL_std_450_ExtInstName(54), "packSnorm4x8");
    EXPECT_STREQ(SpvModule::getGLSL_std_450_ExtInstName(78), "interpolateAtOffset");
    // Numbers outside 1 to 78 give a null pointer, so a caller has to test the result before
    // making a string of it.
    EXPECT_EQ(SpvModule::getGLSL_std_450_ExtInstName(0), nullptr);
    EXPECT_EQ(SpvModule::getGLSL_std_450_ExtInstName(79), nullptr);
    // This lookup picks the table by instruction set first and should then agree with the direct
    // one. 75 is the unsigned FindUMsb, whose name carries no hint of the sign.
    EXPECT_STREQ(SpvModule::getExtInstName(SpvModule::ExtInstSetTypeGLSLstd450, 75), "findMSB");
    // Number 1 exists in GLSL.std.450, so the null here comes from the unknown set and not from
    // the number.
    EXPECT_EQ(SpvModule::getExtInstName(SpvModule::ExtInstSetTypeUnknown, 1), nullptr);
}

} // namespace
