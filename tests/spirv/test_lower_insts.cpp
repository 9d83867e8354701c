// Every opcode the instruction switch lowers, one small module each, checked for the IR it
// makes (instructions, operand order, types and which results carry names), and the opcodes it
// refuses, each failing the compile cleanly.
#include "spv_lower_cases.h"

#include <gtest/gtest.h>

using namespace spvtest;

namespace {

// Declarations shared by the memory cases: a uniform block, a storage block and private data.
const char* const kBlockAnnotations = R"(
OpDecorate %Ubo Block
OpMemberDecorate %Ubo 0 Offset 0
OpMemberDecorate %Ubo 1 Offset 16
OpMemberDecorate %Ubo 1 ColMajor
OpMemberDecorate %Ubo 1 MatrixStride 16
OpMemberDecorate %Ubo 2 Offset 48
OpMemberDecorate %Ubo 2 ColMajor
OpMemberDecorate %Ubo 2 MatrixStride 16
OpMemberDecorate %Ubo 3 Offset 112
OpMemberDecorate %Ubo 3 RowMajor
OpMemberDecorate %Ubo 3 MatrixStride 16
OpMemberDecorate %Ubo 4 Offset 160
OpMemberDecorate %Ubo 4 RowMajor
OpMemberDecorate %Ubo 4 MatrixStride 16
OpDecorate %Ssbo BufferBlock
OpMemberDecorate %Ssbo 0 Offset 0
OpMemberDecorate %Ssbo 1 Offset 16
OpMemberDecorate %Ssbo 1 ColMajor
OpMemberDecorate %Ssbo 1 MatrixStride 16
OpMemberDecorate %Ssbo 2 Offset 48
OpMemberDecorate %Ssbo 2 RowMajor
OpMemberDecorate %Ssbo 2 MatrixStride 16
OpMemberDecorate %Ssbo 3 Offset 80
OpMemberDecorate %Ssbo 4 Offset 96
OpMemberDecorate %Ssbo 5 Offset 112
OpDecorate %rta ArrayStride 16
OpDecorate %ubo DescriptorSet 0
OpDecorate %ubo Binding 0
OpDecorate %ssbo DescriptorSet 0
OpDecorate %ssbo Binding 1
)";
// Ubo { bool flag; mat2 m2 (stride 16); mat4 m4; row_major mat3x2 rm (3 columns of 2);
//       row_major mat3 rm3 }
// Ssbo { bool flag; mat2 m2 (stride 16); row_major mat3x2 rm; bvec3 flags; vec4 v; vec4 rta[] }
const char* const kBlockDeclarations = R"(
%v3b = OpTypeVector %bool 3
%mat32 = OpTypeMatrix %v2f 3
%Ubo = OpTypeStruct %bool %mat2 %mat4 %mat32 %mat3
%pUbo = OpTypePointer Uniform %Ubo
%ubo = OpVariable %pUbo Uniform
%rta = OpTypeRuntimeArray %v4f
%Ssbo = OpTypeStruct %bool %mat2 %mat32 %v3b %v4f %rta
%pSsbo = OpTypePointer Uniform %Ssbo
%ssbo = OpVariable %pSsbo Uniform
%pUb = OpTypePointer Uniform %bool
%pUv3b = OpTypePointer Uniform %v3b
%pUmat2 = OpTypePointer Uniform %mat2
%pUmat4 = OpTypePointer Uniform %mat4
%pUmat32 = OpTypePointer Uniform %mat32
%pUmat3 = OpTypePointer Uniform %mat3
%pUv2f = OpTypePointer Uniform %v2f
%pUv3f = OpTypePointer Uniform %v3f
%pUv4f = OpTypePointer Uniform %v4f
%pUf = OpTypePointer Uniform %float
)";

// Gives a case both shared blocks, whichever one its body uses. The result is a LowerCase, so a
// case can chain more calls onto it: StoreMatrixColumnByColumn adds %v2a with a second declare and
// still uses %pUmat2 from the first, so the declarations must add up and the ids must not clash.
LowerCase memoryCase(const std::string& name, const std::string& body, std::vector<std::string> patterns)
{
    // The patterns come in by value and are moved on, so the vector must not be read here after
    // this call. The annotations name ids such as %Ubo and %rta that only the declarations define,
    // so the two texts have to be given together.
    return LowerCase(name, body, std::move(patterns)).annotate(kBlockAnnotations).declare(kBlockDeclarations);
}

// Builds the table that the parameterised test runs over. Each entry holds a name, a body in
// SPIR-V assembly and the patterns expected in the IR; a leading ! marks text that must not
// appear. Entries that end in fails() expect an error message instead and so give no IR patterns.
std::vector<LowerCase> cases()
{
    // In the expected names the number after _I is the length of the name that follows: ia gives
    // _I2ia_i, next gives _I4next_i, and A25lv counts as five. Renaming an id in a body therefore
    // changes the number as well. Plain results such as %0 and %1 are counted by LLVM in order, so
    // one more unnamed instruction shifts all the later ones.
    std::vector<LowerCase> c;
    // ---- nothing, undefined values, copies -----------------------------------------------------
    c.push_back(LowerCase("Nop", "OpNop\n", {"^  ret void\n}"}));
    // An undefined float vector makes no instruction of its own: it is folded into its user as
    // zeroinitializer. The !select pattern guards that, because the integer case below does get a
    // select.
    c.push_back(LowerCase("UndefFloatVectorIsZero", "%u = OpUndef %v4f\n%s = OpFAdd %v4f %u %va\n",
                          {"%_I1s_v4 = fadd <4 x float> zeroinitializer, %_I2va_v4", "!select"}));
    // An undefined integer inside a function becomes a select whose two arms are both undef. That
    // is a real instruction, so it can carry the name of %u; a bare undef constant could not.
    c.push_back(LowerCase("UndefIntIsSelectOfUndefs", "%u = OpUndef %int\n",
                          {"%_I1u_i = select i1 true, i32 undef, i32 undef"}));
    // Extracting column 1 uses the path 0, 1, 0, in which the middle index is the column. The
    // other matrix cases below use the same path for matrices in their register form.
    c.push_back(LowerCase("UndefFloatMatrixIsZero", "%u = OpUndef %mat2\n%c = OpCompositeExtract %v2f %u 1\n",
                          {"%_I1c_v2 = extractvalue %matrix2x2 zeroinitializer, 0, 1, 0"}));
    // LLVM has no copy instruction, so the copy is a select on true: it yields %a and gives %c a
    // value and a name of its own. The undef arm is never chosen.
    c.push_back(LowerCase("CopyObject", "%c = OpCopyObject %float %a\n",
                          {"%_I1c_f = select i1 true, float %_I1a_f, float undef"}));
    // Module-scope OpUndef (as optimisers leave it) is a value of its type: zero, wherever a
    // constant may stand.
    const char* undefDeclarations = "%St = OpTypeStruct %float %v4f\n%A2 = OpTypeArray %float %i2\n"
                                    "%uf = OpUndef %float\n%uv4 = OpUndef %v4f\n%ui = OpUndef %int\n"
                                    "%us = OpUndef %St\n%ua2 = OpUndef %A2\n"
                                    "%cu = OpConstantComposite %v2f %uf %f1\n%fnff = OpTypeFunction %float %float\n";
    // Each case made here carries the local %fv and the function %g, though only
    // ModuleUndefConstructionStoreAndArgument stores to the one and calls the other. %cu is a
    // constant composite with an undefined first component, which shows that a module-scope undef
    // may also sit inside a constant.
    auto undefCase = [&](const std::string& name, const std::string& body, std::vector<std::string> patterns) {
        return LowerCase(name, body, std::move(patterns))
            .declare(undefDeclarations)
            .local("%fv = OpVariable %pFv4f Function\n")
            .function("%g = OpFunction %float None %fnff\n%x = OpFunctionParameter %float\n%gl = OpLabel\n"
                      "OpReturnValue %x\nOpFunctionEnd\n");
    };
    // Here the undefined integer is the constant 0, so %t is add i32 0, %ia. This differs from
    // UndefIntIsSelectOfUndefs, where an undef inside the function body becomes a select. Each
    // zero stays the first operand, as in the SPIR-V.
    c.push_back(undefCase("ModuleUndefScalarsAndVector", "%s = OpFAdd %float %uf %a\n%t = OpIAdd %int %ui %ia\n"
                                                        "%w = OpFAdd %v4f %uv4 %va\n",
                          {"%_I1s_f = fadd float 0.000000e+00, %_I1a_f", "%_I1t_i = add i32 0, %_I2ia_i",
                           "%_I1w_v4 = fadd <4 x float> zeroinitializer, %_I2va_v4"}));
    // Inserting into an undefined aggregate starts from zeroinitializer, not undef, so the members
    // that are not written read as zero. Array elements are wrapped in a one-member packed struct,
    // so element 1 has the path 1, 0: the element, then the member inside its wrapper.
    c.push_back(undefCase("ModuleUndefStructAndArrayInsertions",
                          "%is = OpCompositeInsert %St %a %us 0\n%ia2 = OpCompositeInsert %A2 %b %ua2 1\n",
                          {"%_I2is_str = insertvalue %St zeroinitializer, float %_I1a_f, 0",
                           "%\"_I3ia2_a_f[2]\" = insertvalue [2 x <{ float }>] zeroinitializer, float %_I1b_f, 1, 0"}));
    // The undefined values must also work where an operand is a constant and no instruction
    // defines it: a struct member, a stored value, a call argument and a component of %cu. That
    // last one prints as <0.0, 1.0>, the zero coming from %uf and the one from %f1.
    c.push_back(undefCase("ModuleUndefConstructionStoreAndArgument",
                          "%cs = OpCompositeConstruct %St %uf %va\nOpStore %fv %uv4\n"
                          "%r = OpFunctionCall %float %g %uf\n%cv = OpFAdd %v2f %cu %cu\n",
                          {"%0 = insertvalue %St undef, float 0.000000e+00, 0",
                           "store <4 x float> zeroinitializer, <4 x float>* %_I5A25fv_v4",
                           "%_I1r_f = call float @\"_U1g_f:h\"(float 0.000000e+00)",
                           "%_I2cv_v2 = fadd <2 x float> <float 0.000000e+00, float 1.000000e+00>, <float "
                           "0.000000e+00, float 1.000000e+00>"}));
    // If %p is false, %entry branches straight to %m, so the phi has %entry and %t1 as
    // predecessors. A phi operand has to be available at the end of its predecessor block, which a
    // constant is without any instruction there. The struct phi takes the same zero from both
    // sides and must still remain a phi.
    c.push_back(undefCase("ModuleUndefPhiOperand",
                          "OpSelectionMerge %m None\nOpBranchConditional %p %t1 %m\n%t1 = OpLabel\nOpBranch %m\n"
                          "%m = OpLabel\n%ph = OpPhi %float %uf %entry %a %t1\n%pv = OpPhi %St %us %entry %us %t1\n",
                          {"%_I2ph_f = phi float [ 0.000000e+00, %entry ], [ %_I1a_f, %t1 ]",
                           "%_I2pv_str = phi %St [ zeroinitializer, %entry ], [ zeroinitializer, %t1 ]"}));

    // ---- calls -------------------------------------------------------------------------------------
    c.push_back(LowerCase("CallsOfFunctionsDefinedLater",
                          "%r = OpFunctionCall %void %f\n%r2 = OpFunctionCall %float %g %a\n",
                          {"^  call void @\"_U1f:h\"()", "%_I2r2_f = call float @\"_U1g_f:h\"(float %_I1a_f)",
                           "define private void @\"_U1f:h\"()", "define private float @\"_U1g_f:h\"(float %_I1x_f)",
                           "ret float %_I1x_f"})
                    .declare("%fnff = OpTypeFunction %float %float\n")
                    .function("%f = OpFunction %void None %fnvoid\n%fl = OpLabel\nOpReturn\nOpFunctionEnd\n"
                              "%g = OpFunction %float None %fnff\n%x = OpFunctionParameter %float\n%gl = OpLabel\n"
                              "OpReturnValue %x\nOpFunctionEnd\n"));
    // The helper's single block has no return: OpUnreachable becomes LLVM's unreachable, which is
    // itself a terminator, so the block is complete without a ret void.
    c.push_back(LowerCase("Unreachable", "%r = OpFunctionCall %void %f\n", {"define private void @\"_U1f:h\"()",
                                                                          "unreachable"})
                    .function("%f = OpFunction %void None %fnvoid\n%fl = OpLabel\nOpUnreachable\nOpFunctionEnd\n"));
    // %g takes a float and gets the integer %ia. The lowering inserts no conversion for call
    // arguments, so a mismatch must end in an error and not in a call with the wrong type.
    c.push_back(LowerCase("CallWithArgumentOfAnotherType", "%r = OpFunctionCall %float %g %ia\n")
                    .declare("%fnff = OpTypeFunction %float %float\n")
                    .function("%g = OpFunction %float None %fnff\n%x = OpFunctionParameter %float\n%gl = OpLabel\n"
                              "OpReturnValue %x\nOpFunctionEnd\n")
                    .fails("call arguments differ from the function's parameters"));

    // ---- calls of functions that take images or samplers ------------------------------------------
    // Each call is replaced by a copy of the function: its image uses read the caller's variables.
    const char* opaqueDeclarations = "%I2 = OpTypeImage %float 2D 0 0 0 1 Unknown\n%S2 = OpTypeSampledImage %I2\n"
                                     "%pS2 = OpTypePointer UniformConstant %S2\n%t0 = OpVariable %pS2 UniformConstant\n"
                                     "%t1 = OpVariable %pS2 UniformConstant\n"
                                     "%fnh = OpTypeFunction %v4f %pS2 %v2f\n%fnk = OpTypeFunction %void %pS2\n";
    // Builds a case around two sampled images, %t0 at binding 0 and %t1 at binding 1, and the
    // helper functions passed in. A function type is declared for helpers that return a vec4 and
    // one for helpers that return nothing; a case that needs another signature adds it with
    // declare, as %fnw is added below.
    auto opaqueCase = [&](const std::string& name, const std::string& body, std::vector<std::string> patterns,
                          const std::string& functions) {
        // %uv holds the first two components of %va and is put in front of the body, so it is
        // defined in the entry block. It is therefore available in all later blocks, including the
        // loop block of CallInALoopKeepsItsPhis.
        return LowerCase(name, "%uv = OpVectorShuffle %v2f %va %va 0 1\n" + body, std::move(patterns))
            .annotate("OpDecorate %t0 DescriptorSet 0\nOpDecorate %t0 Binding 0\n"
                      "OpDecorate %t1 DescriptorSet 0\nOpDecorate %t1 Binding 1\n")
            .declare(opaqueDeclarations)
            .function(functions);
    };
    // The helper loads the sampler through its pointer parameter %ht, so the load can name a
    // variable only once the caller's argument is put in place of %ht. The cases that search for
    // the copied instructions rely on its ids %hs and %hr.
    const std::string sampleHelper = "%h = OpFunction %v4f None %fnh\n%ht = OpFunctionParameter %pS2\n"
                                     "%huv = OpFunctionParameter %v2f\n%hl = OpLabel\n%hs = OpLoad %S2 %ht\n"
                                     "%hr = OpImageSampleImplicitLod %v4f %hs %huv\nOpReturnValue %hr\nOpFunctionEnd\n";
    // Two calls give two copies, one reading %t0 and the other %t1. LLVM keeps names unique by
    // adding a number, so the second copy's results are _I2hs_s2d1 and _I2hr_v42; the latter is
    // the name ending in v4 plus a 2, not a longer vector. No private function may be left, since
    // both calls were replaced.
    c.push_back(opaqueCase("HelperTakingASamplerIsInlined",
                           "%r0 = OpFunctionCall %v4f %h %t0 %uv\n%r1 = OpFunctionCall %v4f %h %t1 %uv\n"
                           "%s = OpFAdd %v4f %r0 %r1\n",
                           {"%_I2hs_s2d = load %sampler_s2d*, %sampler_s2d* addrspace(10)* @_I5A10t0_s2d",
                            "%_I2hr_v4 = call <4 x float> @\"_Z7texture_s2d_v2:h\"(%sampler_s2d* %_I2hs_s2d, <2 x float> "
                            "%_I2uv_v2)",
                            "%_I2r0_v4 = phi <4 x float> [ %_I2hr_v4, %",
                            "%_I2hs_s2d1 = load %sampler_s2d*, %sampler_s2d* addrspace(10)* @_I5A10t1_s2d",
                            "%_I2hr_v42 = call <4 x float> @\"_Z7texture_s2d_v2:h\"(%sampler_s2d* %_I2hs_s2d1",
                            "%_I1s_v4 = fadd <4 x float> %_I2r0_v4, %_I2r1_v4", "!define private"},
                           sampleHelper));
    // A helper that passes its parameter on, and one that takes the loaded sampler itself.
    c.push_back(opaqueCase("HelpersCallingHelpersAndTakingValues",
                           "%r0 = OpFunctionCall %v4f %o %t1 %uv\n%v = OpLoad %S2 %t0\n"
                           "%r1 = OpFunctionCall %v4f %w %v %uv\n",
                           {"load %sampler_s2d*, %sampler_s2d* addrspace(10)* @_I5A10t1_s2d",
                            "call <4 x float> @\"_Z7texture_s2d_v2:h\"", "%_I2or_v4 = phi <4 x float>",
                            "%_I2r0_v4 = phi <4 x float> [ %_I2or_v4, %",
                            "%_I1v_s2d = load %sampler_s2d*, %sampler_s2d* addrspace(10)* @_I5A10t0_s2d",
                            "%_I2wr_v4 = call <4 x float> @\"_Z7texture_s2d_v2:h\"(%sampler_s2d* %_I1v_s2d", "!define private"},
                           sampleHelper +
                               "%o = OpFunction %v4f None %fnh\n%ot = OpFunctionParameter %pS2\n"
                               "%ouv = OpFunctionParameter %v2f\n%ol = OpLabel\n%or = OpFunctionCall %v4f %h %ot %ouv\n"
                               "OpReturnValue %or\nOpFunctionEnd\n"
                               "%w = OpFunction %v4f None %fnw\n%wt = OpFunctionParameter %S2\n"
                               "%wuv = OpFunctionParameter %v2f\n%wl = OpLabel\n"
                               "%wr = OpImageSampleImplicitLod %v4f %wt %wuv\nOpReturnValue %wr\nOpFunctionEnd\n")
                    .declare("%fnw = OpTypeFunction %v4f %S2 %v2f\n"));
    // The calling block's end moves to the block after the copy: a phi that named the calling
    // block (here a loop's own back edge) names that block.
    c.push_back(opaqueCase("CallInALoopKeepsItsPhis",
                           "OpBranch %loop\n%loop = OpLabel\n%i = OpPhi %int %i0 %entry %inext %loop\n"
                           "%r = OpFunctionCall %v4f %h %t0 %uv\n%inext = OpIAdd %int %i %i1\n"
                           "%more = OpSLessThan %bool %inext %i4\nOpLoopMerge %done %loop None\n"
                           "OpBranchConditional %more %loop %done\n%done = OpLabel\n",
                           {"loop:                                             ; preds = %Label-82, %entry",
                            "%_I1i_i = phi i32 [ 0, %entry ], [ %_I5inext_i, %Label-82 ]",
                            "call <4 x float> @\"_Z7texture_s2d_v2:h\"", "Label-82:",
                            "%_I1r_v4 = phi <4 x float> [ %_I2hr_v4, %Label-79 ]",
                            "br i1 %_I4more_b, label %loop, label %done"},
                           sampleHelper));
    // Each value returned reaches the call's result through a phi.
    c.push_back(opaqueCase("ReturnsFromSeveralBlocksGiveAPhi", "%r = OpFunctionCall %v4f %g %t0 %uv\n",
                           {"br i1 %_I2gp_b, label %Label-82, label %Label-85",
                            "%_I2gr_v4 = call <4 x float> @\"_Z7texture_s2d_v2:h\"", "br label %Label-86",
                            "br label %Label-86",
                            "%_I1r_v4 = phi <4 x float> [ %_I2gr_v4, %Label-82 ], [ zeroinitializer, %Label-85 ]"},
                           "%g = OpFunction %v4f None %fnh\n%gt = OpFunctionParameter %pS2\n"
                           "%guv = OpFunctionParameter %v2f\n%gl = OpLabel\n%gc = OpCompositeExtract %float %guv 0\n"
                           "%gp = OpFOrdLessThan %bool %gc %f0\nOpSelectionMerge %gm None\n"
                           "OpBranchConditional %gp %gy %gm\n%gy = OpLabel\n%gs = OpLoad %S2 %gt\n"
                           "%gr = OpImageSampleImplicitLod %v4f %gs %guv\nOpReturnValue %gr\n%gm = OpLabel\n"
                           "OpReturnValue %zero4\nOpFunctionEnd\n")
                    .declare("%zero4 = OpConstantComposite %v4f %f0 %f0 %f0 %f0\n"));
    // A helper's local variable is the caller's, initialised where the copy starts; its OpKill
    // ends the caller.
    c.push_back(opaqueCase("HelperLocalsAndKillEndUpInTheCaller", "%r = OpFunctionCall %void %k %t1\n",
                           {"store <4 x float> zeroinitializer, <4 x float>* %_I5A25kv_v4",
                            "%_I2ks_s2d = load %sampler_s2d*, %sampler_s2d* addrspace(10)* @_I5A10t1_s2d",
                            "store <4 x float> %_I2kr_v4, <4 x float>* %_I5A25kv_v4", "tail call void @\"_Z7discard:h\"()",
                            "ret void", "ret void", "!define private"},
                           "%k = OpFunction %void None %fnk\n%kt = OpFunctionParameter %pS2\n%kl = OpLabel\n"
                           "%kv = OpVariable %pFv4f Function %zero4\n%ks = OpLoad %S2 %kt\n"
                           "%kr = OpImageSampleExplicitLod %v4f %ks %zero2 Lod %f0\nOpStore %kv %kr\n"
                           "%kx = OpLoad %v4f %kv\n%kc = OpCompositeExtract %float %kx 0\n"
                           "%kp = OpFOrdLessThan %bool %kc %f0\nOpSelectionMerge %km None\n"
                           "OpBranchConditional %kp %kd %km\n%kd = OpLabel\nOpKill\n%km = OpLabel\nOpReturn\n"
                           "OpFunctionEnd\n")
                    .declare("%zero4 = OpConstantComposite %v4f %f0 %f0 %f0 %f0\n"
                             "%zero2 = OpConstantComposite %v2f %f0 %f0\n"));
    // Calls that cannot be inlined: two helpers that call each other, and helpers each calling the
    // next twice 17 deep, which would copy more than 65536 instructions.
    c.push_back(opaqueCase("RecursiveHelpersFail", "%r = OpFunctionCall %v4f %rq %t0 %uv\n", {},
                           "%rq = OpFunction %v4f None %fnh\n%rqt = OpFunctionParameter %pS2\n"
                           "%rquv = OpFunctionParameter %v2f\n%rql = OpLabel\n%rqr = OpFunctionCall %v4f %rq2 %rqt %rquv\n"
                           "OpReturnValue %rqr\nOpFunctionEnd\n"
                           "%rq2 = OpFunction %v4f None %fnh\n%rq2t = OpFunctionParameter %pS2\n"
                           "%rq2uv = OpFunctionParameter %v2f\n%rq2l = OpLabel\n%rq2r = OpFunctionCall %v4f %rq %rq2t %rq2uv\n"
                           "OpReturnValue %rq2r\nOpFunctionEnd\n")
                    .fails("recursive call of a function that takes an image or a sampler"));
    // Starts from the sampling helper, so each function added below takes an image too and its
    // calls have to be replaced by copies.
    std::string chain = sampleHelper;
    // Level 0 calls the sampling helper itself; each later level calls the function made one step
    // before.
    std::string callee = "%h";
    // Each level doubles the copies: %n0 holds 2 of %h, %n1 holds 4, and %n16 holds 2^17 = 131072.
    // That is past 65536 even if a copy counted as a single instruction, while the module text
    // itself grows by just one function per level.
    for (int level = 0; level < 17; ++level) {
        // The ids of a level are this name plus a letter suffix, such as %n1t and %n1uv. No suffix
        // starts with a digit, so the ids of %n1 cannot collide with those of %n10 to %n16.
        const std::string f = "%n" + std::to_string(level);
        // Both calls pass on this level's own sampler pointer and coordinates, and the sum uses
        // both results. Each function calls only one written before it, so the chain has no
        // recursion and cannot fail with the error that RecursiveHelpersFail expects.
        chain += f + " = OpFunction %v4f None %fnh\n" + f + "t = OpFunctionParameter %pS2\n" + f +
                 "uv = OpFunctionParameter %v2f\n" + f + "l = OpLabel\n" + f + "a = OpFunctionCall %v4f " + callee +
                 " " + f + "t " + f + "uv\n" + f + "b = OpFunctionCall %v4f " + callee + " " + f + "t " + f + "uv\n" +
                 f + "s = OpFAdd %v4f " + f + "a " + f + "b\nOpReturnValue " + f + "s\nOpFunctionEnd\n";
        // Makes the next level call this one. After the loop the variable holds %n16, the
        // outermost function, which the case body calls.
        callee = f;
    }
    // The one call in the body reaches the whole chain. There are no IR patterns because the
    // compile has to stop with the limit's message.
    c.push_back(opaqueCase("HelpersCopyingTooMuchFail", "%r = OpFunctionCall %v4f " + callee + " %t0 %uv\n", {}, chain)
                    .fails("calls of functions that take images or samplers would copy more than 65536 instructions"));

    // ---- loads and stores --------------------------------------------------------------------------
    c.push_back(memoryCase("LoadBoolFromUniformWord", "%fp = OpAccessChain %pUb %ubo %i0\n%fb = OpLoad %bool %fp\n",
                           {"= load i32, i32 addrspace(10)* %_I2fp", "%_I2fb_b = icmp ne i32 %0, 0"}));
    // A bool has no size in a buffer, so it is stored as a 32-bit word: true as 1, false as 0. The
    // load does the reverse and compares the word with 0. Both blocks are in the Uniform storage
    // class; %Ssbo is decorated BufferBlock, and its pointers get address space 11 where those of
    // %Ubo get 10.
    c.push_back(memoryCase("StoreBoolToBufferWord", "%fp = OpAccessChain %pUb %ssbo %i0\nOpStore %fp %p\n",
                           {"%0 = select i1 %_I1p_b, i32 1, i32 0", "store i32 %0, i32 addrspace(11)* %_I2fp"}));
    // The bool vector is widened lane by lane: with (p, q, p) as the select's condition, each lane
    // picks 1 or 0. The store then writes three 32-bit words in one instruction.
    c.push_back(memoryCase("StoreBoolVectorToBufferWords",
                           "%vp = OpAccessChain %pUv3b %ssbo %i3\n%bv = OpCompositeConstruct %v3b %p %q %p\n"
                           "OpStore %vp %bv\n",
                           {"select <3 x i1> %_I2bv_bv3, <3 x i32> <i32 1, i32 1, i32 1>, <3 x i32> zeroinitializer",
                            "store <3 x i32> %"}));
    // A mat4 column is 16 bytes and the stride is 16, so there is no padding and the memory type
    // is the register type %matrix4x4. One load is enough; an extractvalue would mean that the
    // columns were being moved one by one without need.
    c.push_back(memoryCase("LoadMatrixOfTheRegisterType", "%mp = OpAccessChain %pUmat4 %ubo %i2\n%m = OpLoad %mat4 %mp\n",
                           {"%_I1m_m4x4 = load %matrix4x4, %matrix4x4 addrspace(10)* %_I2mp", "!extractvalue"}));
    // A mat2 column is 8 bytes but the stride is 16, so memory uses the padded type %matrix2x2a4,
    // which a register matrix does not have. The whole padded value is loaded and its columns are
    // moved over. Column 1 is read at 0, 1, 0, 0 and written at 0, 1, 0, the extra index being due
    // to the padding.
    c.push_back(memoryCase("LoadPaddedMatrixColumnByColumn",
                           "%mp = OpAccessChain %pUmat2 %ubo %i1\n%m = OpLoad %mat2 %mp\n",
                           {"%0 = load %matrix2x2a4, %matrix2x2a4 addrspace(10)* %_I2mp",
                            "%1 = extractvalue %matrix2x2a4 %0, 0, 0, 0",
                            "%2 = insertvalue %matrix2x2 undef, <2 x float> %1, 0, 0, 0",
                            "%3 = extractvalue %matrix2x2a4 %0, 0, 1, 0",
                            "%_I1m_m2x2 = insertvalue %matrix2x2 %2, <2 x float> %3, 0, 1, 0"}));
    // Three columns of two rows, stored by rows, are two vectors of three components. Memory
    // therefore has the type %matrix2x3, and the transpose call turns it into the %matrix3x2 that
    // the value's type asks for.
    c.push_back(memoryCase("LoadRowMajorMatrixCallsTranspose",
                           "%mp = OpAccessChain %pUmat32 %ubo %i3\n%m = OpLoad %mat32 %mp\n",
                           {"%0 = load %matrix2x3, %matrix2x3 addrspace(10)* %_I2mp",
                            "%_I1m_m3x2 = call %matrix3x2 @\"_Z9transposepA2_m2x3:h\"(%matrix2x3 %0)"}));
    // A column of a row-major matrix is not contiguous in memory, so no single pointer can stand
    // for it. The chain gives a vector of pointers instead, one per row, and the load reads a
    // float through each and builds the vec2 from them.
    c.push_back(memoryCase(
        "LoadRowMajorColumnGathersRows", "%cp = OpAccessChain %pUv2f %ubo %i3 %i1\n%col = OpLoad %v2f %cp\n",
        {// row 0, then row 1, each component 1 of its stored vector
         "addrspace(10)* @_I6A10ubo_str, i32 0, i32 6, i32 0, i32 0, i32 0",
         "getelementptr [3 x <{ float }>], [3 x <{ float }>] addrspace(10)* %1, i32 0, i32 1, i32 0",
         "addrspace(10)* @_I6A10ubo_str, i32 0, i32 6, i32 0, i32 1, i32 0",
         "%_I2cppA2_v2 = insertelement <2 x float addrspace(10)*> %6, float addrspace(10)* %5, i32 1",
         "extractelement <2 x float addrspace(10)*> %_I2cppA2_v2, i32 0", "load float, float addrspace(10)*",
         "%_I3col_v2 = insertelement <2 x float> %"}));
    // Field 11 follows from the offsets. The bool is field 0, the gap up to offset 16 takes fields
    // 1 to 3, then come m2, m4 and rm as 4, 5 and 6. rm ends at 112 + 2 * 16 = 144, and the 16
    // bytes up to offset 160 take fields 7 to 10. The load reads the whole stored row and takes
    // lane 1 from it.
    c.push_back(memoryCase("ElementOfRowMajorMatrixSwapsIndices",
                           "%ep = OpAccessChain %pUf %ubo %i4 %i1 %i2\n%e = OpLoad %float %ep\n",
                           {// m[1][2]: stored vector 2, component 1
                            "addrspace(10)* @_I6A10ubo_str, i32 0, i32 11, i32 0, i32 2, i32 0",
                            "%_I2eppA2_f = getelementptr [3 x <{ float }>], [3 x <{ float }>] addrspace(10)* %1, "
                            "i32 0, i32 1, i32 0",
                            "%_I1e_f = extractelement <3 x float> %2, i32 1"}));
    // A column of a mat3 crosses three rows, so the chain makes three row addresses in field 11
    // and takes component 1 of each. The addresses are made by the chain itself: this body has no
    // load or store that would ask for them.
    c.push_back(memoryCase("ColumnOfRowMajorMat3IsThreeChains", "%cp = OpAccessChain %pUv3f %ubo %i4 %i1\n",
                           {"i32 0, i32 11, i32 0, i32 0, i32 0", "i32 0, i32 1, i32 0", "i32 0, i32 11, i32 0, i32 1, i32 0",
                            "i32 0, i32 1, i32 0", "i32 0, i32 11, i32 0, i32 2, i32 0", "i32 0, i32 1, i32 0",
                            "%_I2cppA2_v3 = insertelement <3 x float addrspace(10)*>"}));
    // %mp already points at the matrix, so the row addresses start from it and no longer contain
    // field 11. The row order is declared on the member of %Ubo, not on %mat3 or its pointer type,
    // so the lowering has to remember it for the result of the first chain or it would address a
    // stored row as if it were the column.
    c.push_back(memoryCase("ColumnOfRowMajorMatrixThroughAChainResult",
                           "%mp = OpAccessChain %pUmat3 %ubo %i4\n%cp = OpAccessChain %pUv3f %mp %i1\n",
                           {"%_I2mppA2_m3x3 = getelementptr", "i32 0, i32 0, i32 0, i32 0",
                            "i32 0, i32 0, i32 1, i32 0", "i32 0, i32 0, i32 2, i32 0",
                            "%_I2cppA2_v3 = insertelement <3 x float addrspace(10)*>"}));
    // The reverse of the gathering load: lane 0 of the pointer vector takes component 0 of the
    // value, and lane 1 takes component 1. Each store is a single float, so the other columns'
    // components in the same rows are not touched.
    c.push_back(memoryCase("StoreRowMajorColumnScattersRows",
                           "%cp = OpAccessChain %pUv2f %ssbo %i2 %i1\n%two = OpVectorShuffle %v2f %va %va 0 1\n"
                           "OpStore %cp %two\n",
                           {"extractelement <2 x float addrspace(11)*> %_I2cppA2_v2, i32 0",
                            "extractelement <2 x float> %_I3two_v2, i32 0", "store float",
                            "extractelement <2 x float addrspace(11)*> %_I2cppA2_v2, i32 1",
                            "extractelement <2 x float> %_I3two_v2, i32 1", "store float"}));
    // The columns are stored one at a time as vec2, each at its own address in the padded type, so
    // the 8 bytes of padding after each column are not written. Column 1 is found by the third
    // index of its address.
    c.push_back(memoryCase("StoreMatrixColumnByColumn",
                           "%mp = OpAccessChain %pUmat2 %ssbo %i1\n%m = OpCompositeConstruct %mat2 %v2a %v2a\n"
                           "OpStore %mp %m\n",
                           {"%1 = extractvalue %matrix2x2 %_I1m_m2x2, 0, 0, 0",
                            "getelementptr %matrix2x2a4, %matrix2x2a4 addrspace(11)* %_I2mppA2_m2x2, i32 0, i32 0, "
                            "i32 0, i32 0",
                            "store <2 x float> %1", "extractvalue %matrix2x2 %_I1m_m2x2, 0, 1, 0",
                            "i32 0, i32 0, i32 1, i32 0"})
                        .declare("%v2a = OpConstantComposite %v2f %f1 %f2\n"));
    // Each column is (1, 2), so the stored rows are (1, 1, 1) and (2, 2, 2). One component is
    // taken from each of the three columns to build a row. A store to a third row would be outside
    // the matrix, which the last pattern rules out.
    c.push_back(memoryCase("StoreRowMajorMatrixRowByRow",
                           "%mp = OpAccessChain %pUmat32 %ssbo %i2\n%m = OpCompositeConstruct %mat32 %v2a %v2a %v2a\n"
                           "OpStore %mp %m\n",
                           {// three columns of two rows: two stored rows of three components
                            "extractvalue %matrix3x2 %_I1m_m3x2, 0, 0, 0", "extractvalue %matrix3x2 %_I1m_m3x2, 0, 2, 0",
                            "insertelement <3 x float> undef", "i32 0, i32 0, i32 0, i32 0", "store <3 x float>",
                            "i32 0, i32 0, i32 1, i32 0", "store <3 x float>", "!i32 0, i32 0, i32 2, i32 0"})
                        .declare("%v2a = OpConstantComposite %v2f %f1 %f2\n"));
    // For private data the component is changed by loading the vector, inserting the lane and
    // storing the vector back. The component's own address is still made by the chain, but the
    // load and store use %0, the address of the whole vector. The index %ia is not constant, and
    // insertelement accepts that.
    c.push_back(LowerCase("ComponentStoreToPrivateVectorWritesWholeVector",
                          "%e = OpAccessChain %pFf %lv %ia\nOpStore %e %a\n",
                          {"%0 = getelementptr <4 x float>, <4 x float>* %_I5A25lv_v4, i32 0",
                           "%1 = bitcast <4 x float>* %0 to [4 x <{ float }>]*",
                           "%_I1epA7_f = getelementptr [4 x <{ float }>], [4 x <{ float }>]* %1, i32 0, i32 %_I2ia_i, "
                           "i32 0",
                           "%2 = load <4 x float>, <4 x float>* %0", "%3 = insertelement <4 x float> %2, float %_I1a_f, "
                           "i32 %_I2ia_i",
                           "store <4 x float> %3, <4 x float>* %0"})
                    .local("%lv = OpVariable %pFv4f Function\n"));
    // In a buffer the store must go to the one component. Loading the vector and writing it all
    // back could undo what another invocation wrote to the neighbouring components in the
    // meantime, so a load of the vec4 is ruled out.
    c.push_back(memoryCase("ComponentStoreToBufferVectorWritesComponent",
                           "%e = OpAccessChain %pUf %ssbo %i4 %ia\nOpStore %e %a\n",
                           {"%_I1epA2_f = getelementptr [4 x <{ float }>]", "store float %_I1a_f, float addrspace(11)* "
                                                                             "%_I1epA2_f",
                            "!load <4 x float>"}));
    // The load follows the same rule as the store to private data: it reads the whole vector
    // through %0 and takes lane 2, and the component pointer that the chain made is not used for
    // it.
    c.push_back(LowerCase("ComponentLoadTakesLaneOfVector", "%e = OpAccessChain %pFf %lv %i2\n%x = OpLoad %float %e\n",
                          {"%_I1epA7_f = getelementptr [4 x <{ float }>], [4 x <{ float }>]* %1, i32 0, i32 2, i32 0",
                           "%2 = load <4 x float>, <4 x float>* %0", "%_I1x_f = extractelement <4 x float> %2, i32 2"})
                    .local("%lv = OpVariable %pFv4f Function\n"));
    // The source pointer is cast to the target's pointer type before the load, so the 32 bits of
    // the integer arrive in the float unchanged. No conversion of the number takes place.
    c.push_back(LowerCase("CopyMemoryCastsSourceOfAnotherType", "OpCopyMemory %lf %li\n",
                          {"%0 = bitcast i32* %_I5A25li_i to float*", "%1 = load float, float* %0",
                           "store float %1, float* %_I5A25lf_f"})
                    .local("%lf = OpVariable %pFf Function\n%li = OpVariable %pFi Function\n"));

    // ---- matrices kept in memory form inside aggregate values -----------------------------------
    // Rm { row_major mat3 m (stride 16); mat2 p (stride 16) }, a uniform block, and an array of two
    // row-major mat3 of stride 16.
    const char* rmAnnotations = "OpDecorate %Rm Block\nOpMemberDecorate %Rm 0 Offset 0\n"
                                "OpMemberDecorate %Rm 0 RowMajor\nOpMemberDecorate %Rm 0 MatrixStride 16\n"
                                "OpMemberDecorate %Rm 1 Offset 48\nOpMemberDecorate %Rm 1 ColMajor\n"
                                "OpMemberDecorate %Rm 1 MatrixStride 16\nOpMemberDecorate %Rm 2 Offset 80\n"
                                "OpMemberDecorate %Rm 2 RowMajor\nOpMemberDecorate %Rm 2 MatrixStride 16\n"
                                "OpDecorate %am3 ArrayStride 48\n";
    // The row-major members use the same %mat3 and %am3 types as ordinary values, because the
    // order is declared on the members of %Rm. Whether a matrix has to be transposed therefore
    // depends on where it was read from and cannot be told from its type. %pFam3 is for a local
    // array, which holds the matrices in register form.
    const char* rmDeclarations = "%am3 = OpTypeArray %mat3 %i2\n%Rm = OpTypeStruct %mat3 %mat2 %am3\n"
                                 "%pURm = OpTypePointer Uniform %Rm\n%rm = OpVariable %pURm Uniform\n"
                                 "%pUam3 = OpTypePointer Uniform %am3\n%pFam3 = OpTypePointer Function %am3\n";
    // Each case gets the block %Rm, whose three members lie without gaps at 0, 48 and 80, so their
    // LLVM field numbers are simply 0, 1 and 2.
    auto rmCase = [&](const std::string& name, const std::string& body, std::vector<std::string> patterns) {
        return LowerCase(name, body, std::move(patterns)).annotate(rmAnnotations).declare(rmDeclarations);
    };
    // Loading the struct leaves its matrices as they are stored, and the change to register form
    // happens only when a member is taken out. Member 0 is transposed by the call. Member 1 is
    // column-major, so it only loses the padding of its columns.
    c.push_back(rmCase("ExtractedRowMajorMemberIsTransposed", "%s = OpLoad %Rm %rm\n%m = OpCompositeExtract %mat3 %s 0\n"
                                                             "%p2 = OpCompositeExtract %mat2 %s 1\n",
                       {"%0 = extractvalue %Rm %_I1s_str, 0",
                        "%_I1m_m3x3 = call %matrix3x3 @\"_Z9transposepA2_m3x3:h\"(%matrix3x3 %0)",
                        // padded columns are moved into the register form one by one
                        "%1 = extractvalue %Rm %_I1s_str, 1", "%2 = extractvalue %matrix2x2a4 %1, 0, 0, 0",
                        "%_I2p2_m2x2 = insertvalue %matrix2x2 %3, <2 x float> %4, 0, 1, 0"}));
    // No transpose call is needed when only a column or an element is read. The lowering takes the
    // needed lane from the stored rows directly: three rows for the column, but only row 2 for the
    // element.
    c.push_back(rmCase("ColumnAndElementOfRowMajorMemberReadTransposed",
                       "%s = OpLoad %Rm %rm\n%col = OpCompositeExtract %v3f %s 0 1\n"
                       "%e = OpCompositeExtract %float %s 0 1 2\n",
                       {// column 1: component 1 of each stored row
                        "%0 = extractvalue %Rm %_I1s_str, 0, 0, 0, 0", "%1 = extractelement <3 x float> %0, i32 1",
                        "%2 = insertelement <3 x float> undef, float %1, i32 0", "extractvalue %Rm %_I1s_str, 0, 0, 1, 0",
                        "extractvalue %Rm %_I1s_str, 0, 0, 2, 0", "%_I3col_v3 = insertelement <3 x float>",
                        // element [1][2]: stored row 2, component 1
                        "%8 = extractvalue %Rm %_I1s_str, 0, 0, 2, 0", "%_I1e_f = extractelement <3 x float> %8, i32 1"}));
    // Unlike the struct %Rm, an array of matrices is converted as it is loaded: each element is
    // taken out, transposed and inserted into a new array. The result has the layout of the local
    // %la, so it can be stored there whole.
    c.push_back(rmCase("ArrayOfRowMajorMatricesLoadedWhole",
                       "%ap = OpAccessChain %pUam3 %rm %i2\n%arr = OpLoad %am3 %ap\nOpStore %la %arr\n",
                       {"%0 = load [2 x <{ %matrix3x3 }>]", "%1 = extractvalue [2 x <{ %matrix3x3 }>] %0, 0, 0",
                        "%2 = call %matrix3x3 @\"_Z9transposepA2_m3x3:h\"(%matrix3x3 %1)",
                        "%3 = insertvalue [2 x <{ %matrix3x3 }>] undef, %matrix3x3 %2, 0, 0",
                        "%\"_I3arr_a_m3x3[2]\" = insertvalue [2 x <{ %matrix3x3 }>] %3, %matrix3x3 %5, 1, 0",
                        "store [2 x <{ %matrix3x3 }>] %\"_I3arr_a_m3x3[2]\""})
                    .local("%la = OpVariable %pFam3 Function\n"));
    // Going into a struct, the conversion runs the other way. The three columns are extracted
    // first, as %0 to %2, and then lane 0 of each makes the first stored row. The mat2 is moved
    // into the padded type, so that the finished %Rm has the same form as one loaded from the
    // block.
    c.push_back(rmCase("ConstructedRowMajorMemberTakesRows",
                       "%m = OpUndef %mat3\n%p2 = OpUndef %mat2\n%arr = OpUndef %am3\n%s = OpCompositeConstruct %Rm %m %p2 %arr\n",
                       {// rows of the register matrix become the stored vectors
                        "%0 = extractvalue %matrix3x3 zeroinitializer, 0, 0, 0", "%3 = extractelement <3 x float> %0, i32 0",
                        "%4 = insertelement <3 x float> undef, float %3, i32 0",
                        "insertvalue %matrix3x3 undef, <3 x float> %", "insertvalue %matrix2x2a4 undef",
                        "%_I1s_str = insertvalue %Rm"}));
    // Column 1 goes into lane 1 of each stored row: component 0 into row 0, component 1 into row 1
    // and component 2 into row 2. Each row is read, changed in that lane and put back, so the
    // other two columns keep their values. Only the last insertion carries the name of %t.
    c.push_back(rmCase("ColumnInsertedIntoRowMajorMemberScatters",
                       "%s = OpLoad %Rm %rm\n%col = OpVectorShuffle %v3f %va %va 0 1 2\n"
                       "%t = OpCompositeInsert %Rm %col %s 0 1\n",
                       {"%0 = extractelement <3 x float> %_I3col_v3, i32 0", "extractvalue %Rm %_I1s_str, 0, 0, 0, 0",
                        "insertelement <3 x float> %1, float %0, i32 1", "insertvalue %Rm %_I1s_str, <3 x float>",
                        "0, 0, 0, 0", "extractelement <3 x float> %_I3col_v3, i32 2", "%_I1t_str = insertvalue %Rm"}));

    // ---- interface structs laid out again --------------------------------------------------------
    // An input or output variable of a struct type has its members aligned to 16 bytes: a struct
    // of another LLVM type than the values of the struct. Whole loads and stores move each member
    // between the two (a vec2 and a float that pack into one vec4 as values take a vec4 each), a
    // struct member member by member.
    c.push_back(LowerCase("WholeInterfaceStructsMoveMemberByMember",
                          "%s = OpLoad %S %in_s\nOpStore %ls %s\n%t = OpLoad %S %ls\nOpStore %out_s %t\n",
                          {// the input's fields 0, 1, 4 and 8 are the value's 0, 1, 2 and 4
                           "%0 = load %Type-70, %Type-70 addrspace(14)* @_I7A14in_s_str",
                           "%1 = extractvalue %Type-70 %0, 0", "%2 = insertvalue %S undef, <4 x float> %1, 0",
                           "%3 = extractvalue %Type-70 %0, 1", "%4 = insertvalue %S %2, <2 x float> %3, 1",
                           "%5 = extractvalue %Type-70 %0, 4", "%6 = insertvalue %S %4, float %5, 2",
                           "%7 = extractvalue %Type-70 %0, 8", "%8 = extractvalue %Type-69 %7, 0",
                           "%9 = insertvalue %T undef, float %8, 0", "%10 = extractvalue %Type-69 %7, 4",
                           "%11 = insertvalue %T %9, <2 x float> %10, 2", "%_I1s_str = insertvalue %S %6, %T %11, 4",
                           "store %S %_I1s_str, %S* %_I5A25ls_str",
                           // and back into the output's fields
                           "%_I1t_str = load %S, %S* %_I5A25ls_str", "%12 = extractvalue %S %_I1t_str, 0",
                           "%13 = insertvalue %Type-70 undef, <4 x float> %12, 0", "%18 = extractvalue %S %_I1t_str, 4",
                           "%22 = insertvalue %Type-69 %20, <2 x float> %21, 4",
                           "%23 = insertvalue %Type-70 %17, %Type-69 %22, 8",
                           "store %Type-70 %23, %Type-70 addrspace(15)* @_I8A15out_s_str"})
                    .annotate("OpDecorate %in_s Location 3\nOpDecorate %out_s Location 1\n")
                    .declare("%T = OpTypeStruct %float %v2f\n%S = OpTypeStruct %v4f %v2f %float %T\n"
                             "%pIS = OpTypePointer Input %S\n%pOS = OpTypePointer Output %S\n"
                             "%pFS = OpTypePointer Function %S\n%in_s = OpVariable %pIS Input\n"
                             "%out_s = OpVariable %pOS Output\n")
                    .local("%ls = OpVariable %pFS Function\n"));

    // ---- access chains -----------------------------------------------------------------------------
    const char* structDecl = "%S = OpTypeStruct %float %v4f %int\n%pFS = OpTypePointer Function %S\n";
    // The two chains differ only in the inbounds mark. Member 1 of %S is the vec4, which starts at
    // byte 16; the gap after the float takes fields 1 to 3, so the vec4 is field 4.
    c.push_back(LowerCase("InBoundsChainIsMarked", "%m1 = OpInBoundsAccessChain %pFv4f %ls %i1\n"
                                                   "%m2 = OpAccessChain %pFv4f %ls %i1\n",
                          {"%_I2m1pA7_v4 = getelementptr inbounds %S, %S* %_I5A25ls_str, i32 0, i32 4",
                           "%_I2m2pA7_v4 = getelementptr %S, %S* %_I5A25ls_str, i32 0, i32 4"})
                    .declare(structDecl)
                    .local("%ls = OpVariable %pFS Function\n"));
    // A chain with no index still makes a getelementptr, with the single index 0. It gives the
    // same address, but as a separate value that can carry the name of %z.
    c.push_back(LowerCase("ChainWithoutIndex", "%z = OpAccessChain %pFv4f %lv\n",
                          {"%_I1zpA7_v4 = getelementptr <4 x float>, <4 x float>* %_I5A25lv_v4, i32 0"})
                    .local("%lv = OpVariable %pFv4f Function\n"));
    // The second chain starts from the result of the first and does not repeat its path from %ls.
    // The vector's address is then viewed as an array of four wrapped floats, which is how a
    // single component gets an address, here lane 3.
    c.push_back(LowerCase("ChainOfChainStartsAtPointee", "%m = OpAccessChain %pFv4f %ls %i1\n"
                                                         "%e = OpAccessChain %pFf %m %i3\n%x = OpLoad %float %e\n",
                          {"%_I1mpA7_v4 = getelementptr %S, %S* %_I5A25ls_str, i32 0, i32 4",
                           "%0 = getelementptr <4 x float>, <4 x float>* %_I1mpA7_v4, i32 0",
                           "%_I1epA7_f = getelementptr [4 x <{ float }>], [4 x <{ float }>]* %1, i32 0, i32 3, i32 0"})
                    .declare(structDecl)
                    .local("%ls = OpVariable %pFS Function\n"));
    // Both queries ask for the length of the same array, member 5 of %ssbo, and both calls must
    // have the same two arguments. A second query that took a constant of its own would show as a
    // different number in the second call.
    c.push_back(memoryCase("ArrayLengthSharesOneDriverConstant",
                           "%n1 = OpArrayLength %uint %ssbo 5\n%n2 = OpArrayLength %uint %ssbo 5\n",
                           {"%_I2n1_ui = call i32 @\"_Z21__VLT_ConstBufferLoad:h\"(i32 15, i32 0)",
                            "%_I2n2_ui = call i32 @\"_Z21__VLT_ConstBufferLoad:h\"(i32 15, i32 0)"}));
    // OpArrayLength needs a pointer to the struct that holds the array, since it names the array
    // by member number. %e points at the vec4 in member 4, so member 5 of it has no meaning and
    // the lowering must refuse.
    c.push_back(memoryCase("ArrayLengthOfAChainFails",
                           "%e = OpAccessChain %pUv4f %ssbo %i4\n%n = OpArrayLength %uint %e 5\n", {})
                    .fails("member of something that is not a struct"));

    // ---- vectors and composites --------------------------------------------------------------------
    c.push_back(LowerCase("ExtractConstantLane", "%x = OpVectorExtractDynamic %float %va %i2\n",
                          {"%_I1x_f = extractelement <4 x float> %_I2va_v4, i32 2"}));
    // When the lane is not a constant, the vector goes into a temporary alloca and the lane is
    // read back through an address made from %ia. The constant case above needs only one
    // extractelement.
    c.push_back(LowerCase("ExtractDynamicLaneThroughMemory", "%x = OpVectorExtractDynamic %float %va %ia\n",
                          {"%0 = alloca <4 x float>", "store <4 x float> %_I2va_v4, <4 x float>* %0",
                           "%1 = getelementptr <4 x float>, <4 x float>* %0, i32 0, i32 %_I2ia_i",
                           "%_I1x_f = load float, float* %1"}));
    // A constant lane is inserted directly and the result takes the name of %v, without going
    // through memory.
    c.push_back(LowerCase("InsertConstantLane", "%v = OpVectorInsertDynamic %v4f %va %a %i1\n",
                          {"%_I1v_v4 = insertelement <4 x float> %_I2va_v4, float %_I1a_f, i32 1"}));
    // The vector is stored in a temporary, one float is overwritten at the lane given by %ia, and
    // the whole vector is loaded back. The final load is the result and carries the name. The
    // order matters, because the single float must be written after the copy and before the load.
    c.push_back(LowerCase("InsertDynamicLaneThroughMemory", "%v = OpVectorInsertDynamic %v4f %va %a %ia\n",
                          {"%0 = alloca <4 x float>", "store <4 x float> %_I2va_v4, <4 x float>* %0",
                           "%1 = getelementptr <4 x float>, <4 x float>* %0, i32 0, i32 %_I2ia_i",
                           "store float %_I1a_f, float* %1", "%_I1v_v4 = load <4 x float>, <4 x float>* %0"}));
    // LLVM wants both shuffle inputs to be of one type, so the vec2 is widened to four lanes
    // first; the two added lanes come from undef. That moves the second vector's lanes up by two:
    // 3, 4 and 5 meant lanes 1, 2 and 3 of %vb and become 5, 6 and 7, while 0 stays.
    c.push_back(LowerCase("ShuffleWidensShorterFirstVector",
                          "%two = OpVectorShuffle %v2f %va %va 0 1\n%s = OpVectorShuffle %v4f %two %vb 0 3 4 5\n",
                          {"%0 = shufflevector <2 x float> %_I3two_v2, <2 x float> undef, <4 x i32> <i32 0, i32 1, "
                           "i32 2, i32 2>",
                           "%_I1s_v4 = shufflevector <4 x float> %0, <4 x float> %_I2vb_v4, <4 x i32> <i32 0, i32 5, "
                           "i32 6, i32 7>"}));
    // Here the first vector already has four lanes, so widening the second leaves the numbers as
    // they are: 5 is still lane 1 of %two. The component 4294967295, all bits set, is SPIR-V's
    // mark for an undefined lane and becomes undef in the mask.
    c.push_back(LowerCase("ShuffleWidensShorterSecondVector",
                          "%two = OpVectorShuffle %v2f %va %va 0 1\n%s = OpVectorShuffle %v4f %vb %two 5 0 4294967295 1\n",
                          {"%0 = shufflevector <2 x float> %_I3two_v2, <2 x float> undef, <4 x i32> <i32 0, i32 1, "
                           "i32 2, i32 2>",
                           "%_I1s_v4 = shufflevector <4 x float> %_I2vb_v4, <4 x float> %0, <4 x i32> <i32 5, i32 0, "
                           "i32 undef, i32 1>"}));
    // Two vec4 have lanes 0 to 7, so 8 is the first number that is out of range. It is not the
    // special value for an undefined lane and must be refused.
    c.push_back(LowerCase("ShuffleComponentPastBothVectors", "%s = OpVectorShuffle %v4f %va %vb 0 1 2 8\n")
                    .fails("shuffle component past the lanes of both vectors"));
    // A vector among the parts is taken apart and its components fill the next lanes in order:
    // %two gives lanes 0 and 1, then %a goes to lane 2 and %b to lane 3. The position in the
    // result therefore depends on the size of the parts before it.
    c.push_back(LowerCase("ConstructVectorFromVectorAndScalars",
                          "%two = OpVectorShuffle %v2f %va %va 0 1\n%v = OpCompositeConstruct %v4f %two %a %b\n",
                          {"%0 = extractelement <2 x float> %_I3two_v2, i32 0",
                           "%1 = insertelement <4 x float> undef, float %0, i32 0",
                           "%2 = extractelement <2 x float> %_I3two_v2, i32 1", "%3 = insertelement <4 x float> %1, float "
                                                                                "%2, i32 1",
                           "%4 = insertelement <4 x float> %3, float %_I1a_f, i32 2",
                           "%_I1v_v4 = insertelement <4 x float> %4, float %_I1b_f, i32 3"}));
    // Each column is inserted whole at 0, column, 0, starting from undef. Only the last insertion
    // holds the complete matrix, so only that one has the name of %m.
    c.push_back(LowerCase("ConstructMatrixColumnByColumn",
                          "%c0 = OpVectorShuffle %v2f %va %va 0 1\n%c1 = OpVectorShuffle %v2f %vb %vb 2 3\n"
                          "%m = OpCompositeConstruct %mat2 %c0 %c1\n",
                          {"%0 = insertvalue %matrix2x2 undef, <2 x float> %_I2c0_v2, 0, 0, 0",
                           "%_I1m_m2x2 = insertvalue %matrix2x2 %0, <2 x float> %_I2c1_v2, 0, 1, 0"}));
    // The array path has a second index for the wrapper around each element. In the struct the
    // three parts go to fields 0, 4 and 5, because the gap before the vec4 takes fields 1 to 3.
    // The array's name is printed in quotes since it contains brackets.
    c.push_back(LowerCase("ConstructArrayAndStruct",
                          "%arr = OpCompositeConstruct %a2f %a %b\n%s = OpCompositeConstruct %S %a %va %ia\n",
                          {"%0 = insertvalue [2 x <{ float }>] undef, float %_I1a_f, 0, 0",
                           "%\"_I3arr_a_f[2]\" = insertvalue [2 x <{ float }>] %0, float %_I1b_f, 1, 0",
                           "%1 = insertvalue %S undef, float %_I1a_f, 0",
                           "%2 = insertvalue %S %1, <4 x float> %_I2va_v4, 4",
                           "%_I1s_str = insertvalue %S %2, i32 %_I2ia_i, 5"})
                    .declare("%S = OpTypeStruct %float %v4f %int\n%a2f = OpTypeArray %float %i2\n"));
    // The path 1, 2 needs two instructions: extractvalue can reach column 1 but not go into a
    // vector, so an extractelement takes lane 2 from it.
    c.push_back(LowerCase("ExtractComponentOfMatrixColumn", "%m = OpUndef %mat3\n%e = OpCompositeExtract %float %m 1 2\n",
                          {"%0 = extractvalue %matrix3x3 zeroinitializer, 0, 1, 0",
                           "%_I1e_f = extractelement <3 x float> %0, i32 2"}));
    // Array and struct steps fit into one extractvalue. The path 1, 0, 4 means element 1, the
    // inside of its wrapper, and field 4, which is member 1 at offset 16. The undefined array is a
    // named value here and not a zeroinitializer as the undefined matrix above.
    c.push_back(LowerCase("ExtractMemberOfStructInArray",
                          "%arr = OpUndef %aS\n%e = OpCompositeExtract %v4f %arr 1 1\n",
                          {"%_I1e_v4 = extractvalue [2 x <{ %P }>] %\"_I3arr_a_str[2]\", 1, 0, 4"})
                    .annotate("OpMemberDecorate %P 0 Offset 0\nOpMemberDecorate %P 1 Offset 16\n")
                    .declare("%P = OpTypeStruct %float %v4f\n%aS = OpTypeArray %P %i2\n"));
    // An insertion straight into a vector leaves its result unnamed, so users see %0. This differs
    // from OpVectorInsertDynamic with a constant lane, whose result has a name, and from the
    // matrix case below.
    c.push_back(LowerCase("InsertIntoVectorIsOneUnnamedLaneInsert", "%w = OpCompositeInsert %v4f %a %va 2\n",
                          {"%0 = insertelement <4 x float> %_I2va_v4, float %_I1a_f, i32 2", "!%_I1w_v4"}));
    // A lane inside a matrix cannot be set in one step, since insertvalue does not reach into
    // vectors. Column 1 is taken out, its lane 0 replaced, and the column put back into the
    // matrix; the last step gives the named result.
    c.push_back(LowerCase("InsertIntoMatrixColumnLane", "%m = OpUndef %mat2\n%w = OpCompositeInsert %mat2 %a %m 1 0\n",
                          {"%0 = extractvalue %matrix2x2 zeroinitializer, 0, 1, 0",
                           "%1 = insertelement <2 x float> %0, float %_I1a_f, i32 0",
                           "%_I1w_m2x2 = insertvalue %matrix2x2 zeroinitializer, <2 x float> %1, 0, 1, 0"}));

    // ---- conversions -------------------------------------------------------------------------------
    c.push_back(LowerCase("Conversions",
                          "%fu = OpConvertFToU %uint %a\n%fs = OpConvertFToS %int %a\n%sf = OpConvertSToF %float %ia\n"
                          "%uf = OpConvertUToF %float %ua\n%u16 = OpUConvert %ushort %ua\n%u32 = OpUConvert %uint %u16\n"
                          "%s16 = OpSConvert %short %ia\n%s32 = OpSConvert %int %s16\n%h = OpFConvert %half %a\n"
                          "%hf = OpFConvert %float %h\n%d = OpFConvert %double %a\n%bc = OpBitcast %uint %a\n"
                          "%pu = OpConvertPtrToU %uint %lf\n%up = OpConvertUToPtr %pFf %ua\n",
                          {"%_I2fu_ui = fptoui float %_I1a_f to i32", "%_I2fs_i = fptosi float %_I1a_f to i32",
                           "%_I2sf_f = sitofp i32 %_I2ia_i to float", "%_I2uf_f = uitofp i32 %_I2ua_ui to float",
                           "%_I3u16_ui = trunc i32 %_I2ua_ui to i16", "%_I3u32_ui = zext i16 %_I3u16_ui to i32",
                           "%_I3s16_i = trunc i32 %_I2ia_i to i16", "%_I3s32_i = sext i16 %_I3s16_i to i32",
                           "%_I1h_f = fptrunc float %_I1a_f to half", "%_I2hf_f = fpext half %_I1h_f to float",
                           "%_I1d_d = fpext float %_I1a_f to double", "%_I2bc_ui = bitcast float %_I1a_f to i32",
                           "%_I2pu_ui = ptrtoint float* %_I5A25lf_f to i32", "%_I2uppA7_f = inttoptr i32 %_I2ua_ui to "
                                                                          "float*"})
                    .declare("%ushort = OpTypeInt 16 0\n%short = OpTypeInt 16 1\n%half = OpTypeFloat 16\n"
                             "%double = OpTypeFloat 64\n")
                    .local("%lf = OpVariable %pFf Function\n"));
    // The expected error is about the storage class of %pGf, not about the cast: a pointer type in
    // the Generic class is refused as such, so a cast to it cannot be lowered.
    c.push_back(LowerCase("GenericPointerCastIsNotSupported", "%g = OpPtrCastToGeneric %pGf %lf\n")
                    .declare("%pGf = OpTypePointer Generic %float\n")
                    .local("%lf = OpVariable %pFf Function\n")
                    .fails("pointer storage class not supported"));
    // Both types are 32 bits wide, and neither trunc nor zext can convert between equal widths, so
    // the lowering has no instruction for it. The Conversions case covers the two widths that
    // differ.
    c.push_back(LowerCase("ConversionBetweenEqualWidthsFails", "%x = OpUConvert %uint %ua\n")
                    .fails("conversion between types it cannot convert"));

    // ---- arithmetic --------------------------------------------------------------------------------
    c.push_back(LowerCase("Negations", "%n = OpSNegate %int %ia\n%f = OpFNegate %v4f %va\n",
                          {"%_I1n_i = sub i32 0, %_I2ia_i", "%_I1f_v4 = fneg <4 x float> %_I2va_v4"}));
    // fneg takes floats and vectors of floats but no matrix, which is an aggregate in LLVM. The
    // matrix is negated by the library function that multiplies it by a scalar, here -1.
    c.push_back(LowerCase("NegatedMatrixCallsFmul", "%m = OpUndef %mat2\n%n = OpFNegate %mat2 %m\n",
                          {"%_I1n_m2x2 = call %matrix2x2 @\"_Z4fmul_m2x2_f:h\"(%matrix2x2 zeroinitializer, float "
                           "-1.000000e+00)"}));
    // LLVM integers have no sign, so the opcode decides between udiv and sdiv, urem and srem, lshr
    // and ashr; only the name endings ui and i still show the SPIR-V type. There is no not
    // instruction either: OpNot is an xor with -1, which flips all bits.
    c.push_back(LowerCase("IntegerArithmetic",
                          "%r1 = OpIAdd %int %ia %ib\n%r2 = OpISub %int %ia %ib\n%r3 = OpIMul %int %ia %ib\n"
                          "%r4 = OpUDiv %uint %ua %ub\n%r5 = OpSDiv %int %ia %ib\n%r6 = OpUMod %uint %ua %ub\n"
                          "%r7 = OpSRem %int %ia %ib\n%r8 = OpShiftRightLogical %uint %ua %ub\n"
                          "%r9 = OpShiftRightArithmetic %int %ia %ib\n%r10 = OpShiftLeftLogical %int %ia %ib\n"
                          "%r11 = OpBitwiseOr %int %ia %ib\n%r12 = OpBitwiseXor %int %ia %ib\n"
                          "%r13 = OpBitwiseAnd %int %ia %ib\n%r14 = OpNot %int %ia\n",
                          {"%_I2r1_i = add i32 %_I2ia_i, %_I2ib_i", "%_I2r2_i = sub i32 %_I2ia_i, %_I2ib_i",
                           "%_I2r3_i = mul i32 %_I2ia_i, %_I2ib_i", "%_I2r4_ui = udiv i32 %_I2ua_ui, %_I2ub_ui",
                           "%_I2r5_i = sdiv i32 %_I2ia_i, %_I2ib_i", "%_I2r6_ui = urem i32 %_I2ua_ui, %_I2ub_ui",
                           "%_I2r7_i = srem i32 %_I2ia_i, %_I2ib_i", "%_I2r8_ui = lshr i32 %_I2ua_ui, %_I2ub_ui",
                           "%_I2r9_i = ashr i32 %_I2ia_i, %_I2ib_i", "%_I3r10_i = shl i32 %_I2ia_i, %_I2ib_i",
                           "%_I3r11_i = or i32 %_I2ia_i, %_I2ib_i", "%_I3r12_i = xor i32 %_I2ia_i, %_I2ib_i",
                           "%_I3r13_i = and i32 %_I2ia_i, %_I2ib_i", "%_I3r14_i = xor i32 %_I2ia_i, -1"}));
    // The operand order is written out for each result because it matters for the subtraction and
    // the division, where swapped operands would still give valid IR but a wrong number.
    c.push_back(LowerCase("FloatArithmetic",
                          "%r1 = OpFAdd %float %a %b\n%r2 = OpFSub %float %a %b\n%r3 = OpFMul %float %a %b\n"
                          "%r4 = OpFDiv %float %a %b\n",
                          {"%_I2r1_f = fadd float %_I1a_f, %_I1b_f", "%_I2r2_f = fsub float %_I1a_f, %_I1b_f",
                           "%_I2r3_f = fmul float %_I1a_f, %_I1b_f", "%_I2r4_f = fdiv float %_I1a_f, %_I1b_f"}));
    // Equality of two bools is the negation of their xor: for p = 1 and q = 0 the xor is 1 and the
    // result 0, while equal values give 0 and then 1. Inequality is the xor alone, so it needs one
    // instruction less.
    c.push_back(LowerCase("LogicalOperations",
                          "%r1 = OpLogicalEqual %bool %p %q\n%r2 = OpLogicalNotEqual %bool %p %q\n"
                          "%r3 = OpLogicalOr %bool %p %q\n%r4 = OpLogicalAnd %bool %p %q\n%r5 = OpLogicalNot %bool %p\n",
                          {"%0 = xor i1 %_I1p_b, %_I1q_b", "%_I2r1_b = xor i1 %0, true",
                           "%_I2r2_b = xor i1 %_I1p_b, %_I1q_b", "%_I2r3_b = or i1 %_I1p_b, %_I1q_b",
                           "%_I2r4_b = and i1 %_I1p_b, %_I1q_b", "%_I2r5_b = xor i1 %_I1p_b, true"}));
    // SPIR-V lets the shift count have another width than the value, but LLVM wants both of one
    // type. The count is brought to the value's width: %ib is extended to 64 bits, %l cut to 32.
    // The extension is by zeros although %ib is signed, as a shift count is read as unsigned.
    c.push_back(LowerCase("ShiftCountOfAnotherWidthIsWidened",
                          "%l = OpSConvert %long %ia\n%s = OpShiftLeftLogical %long %l %ib\n"
                          "%t = OpShiftRightLogical %int %ia %l\n",
                          {"%0 = zext i32 %_I2ib_i to i64", "%_I1s_i = shl i64 %_I1l_i, %0",
                           "%1 = trunc i64 %_I1l_i to i32", "%_I1t_i = lshr i32 %_I2ia_i, %1"})
                    .declare("%long = OpTypeInt 64 1\n"));
    // One operand is an integer and the other a float. No conversion is inserted, so the
    // instruction is refused before LLVM is asked to add two different types.
    c.push_back(LowerCase("MixedOperandTypesFail", "%r = OpIAdd %int %ia %a\n")
                    .fails("two-operand instruction on operands of the wrong types"));
    // srem follows the sign of the dividend, so the divisor is added when the remainder is not
    // zero and the signs differ. For -7 and 3 the remainder is -1, the signs differ and the result
    // is -1 + 3 = 2. For -6 and 3 the remainder is 0 and stays 0; without that test the result
    // would be 3.
    c.push_back(LowerCase("SModFollowsDivisorSign", "%m = OpSMod %int %ia %ib\n",
                          {"%0 = srem i32 %_I2ia_i, %_I2ib_i", "%1 = add i32 %0, %_I2ib_i", "%2 = icmp ne i32 %0, 0",
                           "%3 = icmp slt i32 %_I2ia_i, 0", "%4 = icmp slt i32 %_I2ib_i, 0", "%5 = icmp ne i1 %3, %4",
                           "%6 = and i1 %2, %5", "%_I1m_i = select i1 %6, i32 %1, i32 %0"}));
    // On vectors the scalar sequence is repeated for each lane: both operands' lanes are
    // extracted, the remainder corrected, and the result inserted into the new vector. That is why
    // the srem and select patterns are listed once per lane.
    c.push_back(LowerCase("SModOfVectorsLaneByLane", "%va2 = OpCompositeConstruct %v2i %ia %ib\n"
                                                     "%m = OpSMod %v2i %va2 %va2\n",
                          {"extractelement <2 x i32> %_I3va2_iv2, i32 0", "srem i32", "select i1",
                           "extractelement <2 x i32> %_I3va2_iv2, i32 1", "srem i32", "select i1",
                           "%_I1m_iv2 = insertelement <2 x i32>"}));
    // fmul needs two operands of one type, so the scalar is first copied into all lanes: it is
    // inserted in lane 0, and a shuffle with an all-zero mask reads that lane four times.
    c.push_back(LowerCase("VectorTimesScalarSmearsTheScalar", "%s = OpVectorTimesScalar %v4f %va %a\n",
                          {"%0 = insertelement <4 x float> undef, float %_I1a_f, i32 0",
                           "%1 = shufflevector <4 x float> %0, <4 x float> undef, <4 x i32> zeroinitializer",
                           "%_I1s_v4 = fmul <4 x float> %_I2va_v4, %1"}));
    // The sum is built from the left, ((x + y) + z) + w over the four products. Float addition is
    // not associative, so another order could change the last bits. A fused multiply-add rounds
    // once instead of twice and would change them too, hence the last pattern.
    c.push_back(LowerCase("DotAddsProductsInOrder", "%d = OpDot %float %va %vb\n",
                          {"%2 = fmul float %0, %1", "%5 = fmul float %3, %4", "%6 = fadd float %2, %5",
                           "%9 = fmul float %7, %8", "%10 = fadd float %6, %9", "%13 = fmul float %11, %12",
                           "%_I1d_f = fadd float %10, %13", "!fma"}));
    // The carry comes back as an i1 and is widened to a word of 0 or 1 for member 1: 0xFFFFFFFF +
    // 1 gives (0, 1). For the products the high half is computed first but goes into member 1, and
    // the low half into member 0. With 0x80000000 * 2 the low word is 0 and the high word 1.
    c.push_back(LowerCase("ExtendedIntegerOperations",
                          "%c = OpIAddCarry %Res %ua %ub\n%s = OpISubBorrow %Res %ua %ub\n"
                          "%um = OpUMulExtended %Res %ua %ub\n%sm = OpSMulExtended %SRes %ia %ib\n",
                          {"%0 = call { i32, i1 } @llvm.uadd.with.overflow.i32(i32 %_I2ua_ui, i32 %_I2ub_ui)",
                           "%1 = extractvalue { i32, i1 } %0, 0", "%2 = extractvalue { i32, i1 } %0, 1",
                           "%3 = zext i1 %2 to i32", "%4 = insertvalue %Res undef, i32 %1, 0",
                           "%_I1c_str = insertvalue %Res %4, i32 %3, 1",
                           "@llvm.usub.with.overflow.i32(i32 %_I2ua_ui, i32 %_I2ub_ui)",
                           "%10 = call i32 @__vlt.umulhi.i32(i32 %_I2ua_ui, i32 %_I2ub_ui)",
                           "%11 = call i32 @__vlt.umullo.i32(i32 %_I2ua_ui, i32 %_I2ub_ui)",
                           "%12 = insertvalue %Res undef, i32 %11, 0", "%_I2um_str = insertvalue %Res %12, i32 %10, 1",
                           "call i32 @__vlt.smulhi.i32(i32 %_I2ia_i, i32 %_I2ib_i)",
                           "call i32 @__vlt.smullo.i32(i32 %_I2ia_i, i32 %_I2ib_i)"})
                    .declare("%Res = OpTypeStruct %uint %uint\n%SRes = OpTypeStruct %int %int\n"));
    // Each lane gives a pair of words, the sum and its carry. The pairs are then sorted into two
    // vectors, one holding the sums and one the carries, because %VRes is a struct of two vectors
    // and not a vector of structs.
    c.push_back(LowerCase("ExtendedIntegerOperationOnVectorsLaneByLane",
                          "%uv = OpCompositeConstruct %v2u %ua %ub\n%c = OpIAddCarry %VRes %uv %uv\n",
                          {"extractelement <2 x i32> %_I2uv_uv2, i32 0", "@llvm.uadd.with.overflow.i32",
                           "insertvalue { i32, i32 } undef", "insertelement <2 x i32> undef",
                           "extractelement <2 x i32> %_I2uv_uv2, i32 1", "@llvm.uadd.with.overflow.i32",
                           "insertvalue %VRes undef, <2 x i32>", "%_I1c_str = insertvalue %VRes"})
                    .declare("%VRes = OpTypeStruct %v2u %v2u\n"));
    // One bool chooses a whole value, while a bool vector chooses lane by lane. %bv comes from an
    // OpLogicalNot, so the vector select has a named instruction result as its condition and not a
    // constant.
    c.push_back(LowerCase("Select",
                          "%bv = OpLogicalNot %v4b %tv\n%s = OpSelect %float %p %a %b\n%t = OpSelect %v4f %bv %va %vb\n",
                          {"%_I1s_f = select i1 %_I1p_b, float %_I1a_f, float %_I1b_f",
                           "%_I1t_v4 = select <4 x i1> %_I2bv_bv4, <4 x float> %_I2va_v4, <4 x float> %_I2vb_v4"})
                    .declare("%tv = OpConstantComposite %v4b %true %true %true %true\n"));
    // For integers the opcode alone gives the sign, as in ugt against sgt. For floats the ordered
    // forms (oeq, one, olt) are false if an operand is NaN, and the unordered ones (ueq, une, ult)
    // are true. Swapping the two would only show with NaN: FOrdNotEqual gives false there and
    // FUnordNotEqual true.
    c.push_back(LowerCase(
        "Comparisons",
        "%c1 = OpIEqual %bool %ia %ib\n%c2 = OpINotEqual %bool %ia %ib\n%c3 = OpUGreaterThan %bool %ua %ub\n"
        "%c4 = OpSGreaterThan %bool %ia %ib\n%c5 = OpUGreaterThanEqual %bool %ua %ub\n"
        "%c6 = OpSGreaterThanEqual %bool %ia %ib\n%c7 = OpULessThan %bool %ua %ub\n%c8 = OpSLessThan %bool %ia %ib\n"
        "%c9 = OpULessThanEqual %bool %ua %ub\n%c10 = OpSLessThanEqual %bool %ia %ib\n"
        "%d1 = OpFOrdEqual %bool %a %b\n%d2 = OpFUnordEqual %bool %a %b\n%d3 = OpFOrdNotEqual %bool %a %b\n"
        "%d4 = OpFUnordNotEqual %bool %a %b\n%d5 = OpFOrdLessThan %bool %a %b\n%d6 = OpFUnordLessThan %bool %a %b\n"
        "%d7 = OpFOrdGreaterThan %bool %a %b\n%d8 = OpFUnordGreaterThan %bool %a %b\n"
        "%d9 = OpFOrdLessThanEqual %bool %a %b\n%d10 = OpFUnordLessThanEqual %bool %a %b\n"
        "%d11 = OpFOrdGreaterThanEqual %bool %a %b\n%d12 = OpFUnordGreaterThanEqual %bool %a %b\n"
        "%dv = OpFOrdLessThan %v4b %va %vb\n",
        {"%_I2c1_b = icmp eq i32", "%_I2c2_b = icmp ne i32", "%_I2c3_b = icmp ugt i32", "%_I2c4_b = icmp sgt i32",
         "%_I2c5_b = icmp uge i32", "%_I2c6_b = icmp sge i32", "%_I2c7_b = icmp ult i32", "%_I2c8_b = icmp slt i32",
         "%_I2c9_b = icmp ule i32", "%_I3c10_b = icmp sle i32", "%_I2d1_b = fcmp oeq float", "%_I2d2_b = fcmp ueq float",
         "%_I2d3_b = fcmp one float", "%_I2d4_b = fcmp une float", "%_I2d5_b = fcmp olt float",
         "%_I2d6_b = fcmp ult float", "%_I2d7_b = fcmp ogt float", "%_I2d8_b = fcmp ugt float",
         "%_I2d9_b = fcmp ole float", "%_I3d10_b = fcmp ule float", "%_I3d11_b = fcmp oge float",
         "%_I3d12_b = fcmp uge float", "%_I2dv_bv4 = fcmp olt <4 x float> %_I2va_v4, %_I2vb_v4"}));
    // The operands agree in type, but an integer comparison cannot take floats. The lowering must
    // refuse and not fall back to a float comparison, which the opcode did not ask for.
    c.push_back(LowerCase("ComparisonOfFloatsAsIntegersFails", "%c = OpIEqual %bool %a %b\n")
                    .fails("comparison of operands that are not two numbers of one type"));

    // ---- control flow ------------------------------------------------------------------------------
    c.push_back(LowerCase("LoopWithPhiClosedAfterLaterBlock",
                          "OpBranch %loop\n%loop = OpLabel\n%i = OpPhi %int %i0 %entry %next %cont\n"
                          "%cond = OpSLessThan %bool %i %ia\nOpLoopMerge %exit %cont None\n"
                          "OpBranchConditional %cond %body %exit\n%body = OpLabel\nOpBranch %cont\n"
                          "%cont = OpLabel\n%next = OpIAdd %int %i %i1\nOpBranch %loop\n%exit = OpLabel\n",
                          {"^  br label %loop", "loop:", "%_I1i_i = phi i32 [ 0, %entry ], [ %_I4next_i, %cont ]",
                           "^\n  %_I4cond_b = icmp slt i32 %_I1i_i, %_I2ia_i",
                           "^\n  br i1 %_I4cond_b, label %body, label %exit", "body:", "br label %cont", "cont:",
                           "%_I4next_i = add i32 %_I1i_i, 1", "br label %loop", "exit:", "ret void"}));
    // The first block named by OpSwitch is the default, and value and block pairs follow. The
    // default here is the merge block %m, so a value other than 1 or 5 skips both cases.
    c.push_back(LowerCase("SwitchWithCases",
                          "OpSelectionMerge %m None\nOpSwitch %ia %m 1 %one 5 %five\n%one = OpLabel\nOpBranch %m\n"
                          "%five = OpLabel\nOpBranch %m\n%m = OpLabel\n",
                          {"switch i32 %_I2ia_i, label %m [\n    i32 1, label %one\n    i32 5, label %five\n  ]"}));
    // With no pairs at all the result is still a switch, with an empty list, and not a plain
    // branch. It ends the block and goes to the default %m for any value.
    c.push_back(LowerCase("SwitchWithoutCases", "OpSelectionMerge %m None\nOpSwitch %ia %m\n%m = OpLabel\n",
                          {"switch i32 %_I2ia_i, label %m [\n  ]"}));
    // Both targets are valid blocks, so the integer condition is the only thing wrong. It is not
    // compared with zero to make a bool out of it.
    c.push_back(LowerCase("BranchOnSomethingThatIsNotABool",
                          "OpSelectionMerge %m None\nOpBranchConditional %ia %m %m\n%m = OpLabel\n")
                    .fails("conditional branch without a bool condition and two blocks"));
    // Control flow that the reader takes but LLVM does not: a branch back to the function's first
    // block. The verifier refuses the lowered module, so that it never reaches the GPU target.
    c.push_back(LowerCase("BranchBackToTheFirstBlock", "OpBranch %back\n%back = OpLabel\nOpSelectionMerge %m None\n"
                                                       "OpBranchConditional %p %entry %m\n%m = OpLabel\n")
                    .fails("the lowered module does not verify"));
    // The call itself matches the signature of %g, so the error can only come from the helper's
    // return, which gives the integer %i1 where the function type promises a float.
    c.push_back(LowerCase("ReturnValueOfAnotherType", "%r = OpFunctionCall %float %g %a\n")
                    .declare("%fnff = OpTypeFunction %float %float\n")
                    .function("%g = OpFunction %float None %fnff\n%x = OpFunctionParameter %float\n%gl = OpLabel\n"
                              "OpReturnValue %i1\nOpFunctionEnd\n")
                    .fails("returned value differs from the function's return type"));

    // ---- opcodes the lowering refuses --------------------------------------------------------------
    c.push_back(LowerCase("CopyMemorySizedIsRefused", "OpCopyMemorySized %lf %lf %u1\n")
                    .local("%lf = OpVariable %pFf Function\n")
                    .fails("opcode 64 is not lowered"));
    // The image is declared and loaded in the normal way, so the query is the one instruction left
    // to refuse. The number in the message is the SPIR-V opcode of OpImageQueryFormat.
    c.push_back(LowerCase("ImageQueryFormatIsRefused", "%img = OpLoad %Img %tex\n%f = OpImageQueryFormat %uint %img\n")
                    .declare("%Img = OpTypeImage %float 2D 0 0 0 2 Rgba8\n%pImg = OpTypePointer UniformConstant %Img\n"
                             "%tex = OpVariable %pImg UniformConstant\n")
                    .fails("opcode 101 is not lowered"));
    // The same module as for the format query, with the neighbouring opcode. Each has its own
    // case, so lowering one of them later cannot hide the other.
    c.push_back(LowerCase("ImageQueryOrderIsRefused", "%img = OpLoad %Img %tex\n%f = OpImageQueryOrder %uint %img\n")
                    .declare("%Img = OpTypeImage %float 2D 0 0 0 2 Rgba8\n%pImg = OpTypePointer UniformConstant %Img\n"
                             "%tex = OpVariable %pImg UniformConstant\n")
                    .fails("opcode 102 is not lowered"));
    // The text after the | is a second outcome that is accepted: the compile may already stop in
    // readSpv(), before the lowering sees the opcode. In either case it has to fail.
    c.push_back(LowerCase("EmitVertexIsRefused", "OpEmitVertex\n").fails("opcode 218 is not lowered|readSpv()"));
    // Like OpEmitVertex, this may be refused by either stage, so the expectation names both.
    c.push_back(LowerCase("EndPrimitiveIsRefused", "OpEndPrimitive\n").fails("opcode 219 is not lowered|readSpv()"));
    return c;
}

// The fixture keeps no state of its own. What a test needs is in its LowerCase parameter, so the
// cases do not depend on each other or on the order they run in.
class LowerInst : public ::testing::TestWithParam<LowerCase> {};

// Runs once per entry of cases(), so a failing opcode shows up as one test and does not stop the
// ones after it.
TEST_P(LowerInst, MakesItsIR)
{
    // The module's words are made from the same case that holds the expectations, so the code and
    // the patterns it is checked against cannot come from different entries.
    expectLowering(GetParam(), caseWords(GetParam()));
}

// ValuesIn copies the entries, so the temporary vector returned by cases() may go away afterwards.
// The case name becomes the end of the test name, as in Opcodes/LowerInst.MakesItsIR/Nop.
// GoogleTest requires these names to be unique, not empty and made of letters and digits, so a new
// case has to keep to that.
INSTANTIATE_TEST_SUITE_P(Opcodes, LowerInst, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LowerCase>& info) { return info.param.name; });

} // namespace
