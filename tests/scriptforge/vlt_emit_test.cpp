// The GPU target's shader emission on small modules: the calls it accepts (builtins the lowering
// names, with the arguments their names give) and refuses with a warning of the module's
// context, and the control flow it carries into the VDX list (branch targets, branches, the
// moves of phi values, one exit before the return).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlt_emission.h"

namespace {

using Emitted = test_support::VltEmitted;

// A fragment shader's frame: a sampler "A10tex" (loaded into %tex first), a float uniform block
// "A10ubo" and an output "A15out", the entry point @main; the body is the case's.
std::string Module(const std::string& declarations, const std::string& body) {
    return R"(
%sampler_s2d = type opaque
%block = type { float }
@"_I6A10tex_s2d" = external addrspace(10) global %sampler_s2d*
@"_I6A10ubo_str" = external addrspace(10) global %block
@"_I6A15out_v4" = external addrspace(15) global <4 x float>
)" + declarations +
           R"(
define void @main() {
entry:
  %tex = load %sampler_s2d*, %sampler_s2d* addrspace(10)* @"_I6A10tex_s2d"
)" + body + R"(
}
!SPV.EntryPoints = !{!0}
!0 = !{void ()* @main}
!A10tex = !{!1}
!A10ubo = !{!1}
!A15out = !{!1}
!1 = !{!"0"}
)";
}

// A module of the frame above with the case's declarations and body.
struct CallCase {
    const char* what;
    const char* declarations;
    const char* body;
    const char* warning;  // "" when the module is accepted
};

// A kernel and no warning when `warning` is "", else no kernel and that one warning.
void ExpectBuiltOrRefused(const Emitted& e, const char* warning) {
    if (*warning == 0) {
        EXPECT_TRUE(e.built);
        EXPECT_TRUE(e.warnings.empty());
    } else {
        EXPECT_FALSE(e.built);
        EXPECT_EQ(e.warnings, std::vector<std::string>{warning});
    }
}

TEST(VltEmit, RefusesCallsAndControlFlowTheTargetHasNot) {
    const CallCase cases[] = {
        {"GLSL builtin", R"(declare float @"_Z4sqrt_f:h"(float))",
         R"(%a = call float @"_Z4sqrt_f:h"(float 2.0)
  ret void)",
         ""},
        {"misnamed builtin", R"(declare float @"_Z4sqrr_f:h"(float))",
         R"(%a = call float @"_Z4sqrr_f:h"(float 2.0)
  ret void)",
         "vsc: function \"main\": call of \"_Z4sqrr_f:h\": \"sqrr\" is no builtin of the target"},
        {"builtin with one argument type too few", R"(declare float @"_Z3pow_f:h"(float))",
         R"(%a = call float @"_Z3pow_f:h"(float 2.0)
  ret void)",
         "vsc: function \"main\": \"_Z3pow_f:h\" names 1 argument types where \"pow\" takes 2"},
        {"builtin called with more values than its name gives", R"(declare float @"_Z4sqrt_f:h"(float, float))",
         R"(%a = call float @"_Z4sqrt_f:h"(float 2.0, float 1.0)
  ret void)",
         "vsc: function \"main\": \"_Z4sqrt_f:h\" is called with 2 arguments where its name gives 1"},
        {"argument of another type than the name gives", R"(declare float @"_Z4sqrt_v2:h"(float))",
         R"(%a = call float @"_Z4sqrt_v2:h"(float 2.0)
  ret void)",
         "vsc: function \"main\": argument 0 of \"_Z4sqrt_v2:h\" is float, not the type its name gives"},
        {"texture sample", R"(declare <4 x float> @"_Z7texture_s2d_v2:h"(%sampler_s2d*, <2 x float>))",
         R"(%c = call <4 x float> @"_Z7texture_s2d_v2:h"(%sampler_s2d* %tex, <2 x float> zeroinitializer)
  store <4 x float> %c, <4 x float> addrspace(15)* @"_I6A15out_v4"
  ret void)",
         ""},
        {"texture sample with its arguments swapped",
         R"(declare <4 x float> @"_Z7texture_v2_s2d:h"(<2 x float>, %sampler_s2d*))",
         R"(%c = call <4 x float> @"_Z7texture_v2_s2d:h"(<2 x float> zeroinitializer, %sampler_s2d* %tex)
  ret void)",
         "vsc: function \"main\": argument 1 of \"_Z7texture_v2_s2d:h\" is an image: the image goes first"},
        {"image builtin without its untyped last argument",
         R"(declare <4 x float> @"_Z9imageLoad_I2d_iv2:h"(%sampler_s2d*, <2 x i32>))",
         R"(%c = call <4 x float> @"_Z9imageLoad_I2d_iv2:h"(%sampler_s2d* %tex, <2 x i32> zeroinitializer)
  ret void)",
         "vsc: function \"main\": \"_Z9imageLoad_I2d_iv2:h\" is called with 2 arguments where its name gives 3"},
        {"target operation", R"(declare i32 @__vlt.umulhi.i32(i32, i32))",
         R"(%a = call i32 @__vlt.umulhi.i32(i32 1, i32 2)
  ret void)",
         ""},
        {"target operation of another type", R"(declare i32 @__vlt.umulhi.i32(i32, i64))",
         R"(%a = call i32 @__vlt.umulhi.i32(i32 1, i64 2)
  ret void)",
         "vsc: function \"main\": call of \"__vlt.umulhi.i32\", which is no operation of the target"},
        {"plain builtin", R"(declare <4 x float> @__VLT_GetFragCoord())",
         R"(%a = call <4 x float> @__VLT_GetFragCoord()
  ret void)",
         ""},
        {"unknown function", R"(declare void @helper())",
         R"(call void @helper()
  ret void)",
         "vsc: function \"main\": call of \"helper\", which is no builtin of the target"},
        {"indirect call", "",
         R"(%f = inttoptr i32 16 to void ()*
  call void %f()
  ret void)",
         "vsc: function \"main\": indirect call"},
        {"indirect branch", "",
         R"(indirectbr i8* blockaddress(@main, %next), [label %next]
next:
  ret void)",
         "vsc: function \"main\": unsupported control flow (indirectbr)"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectBuiltOrRefused(test_support::VltEmit(Module(c.declarations, c.body)), c.warning);
    }
}

// Shared variables fit the device's shared memory laid out one after another at their alignment,
// every located interface variable fits the locations of its kind (arrays take one per element),
// and the uniform blocks fit the stage's 15 constant buffers; one word, location or block more and
// the module gets no kernel.
TEST(VltEmit, RefusesSharedMemoryLocationsAndUniformBlocksPastTheDevicesLimits) {
    // A variable "A<space>v" of the type at the location.
    const auto located = [](unsigned space, const std::string& type, unsigned location) {
        const std::string name = "A" + std::to_string(space) + "v";
        return "@_I" + std::to_string(name.size()) + name + " = external addrspace(" + std::to_string(space) +
               ") global " + type + "\n!" + name + " = !{!10}\n!10 = !{!\"0\", !\"0\", !11}\n!11 = !{!12}\n" +
               "!12 = !{!\"7\", !\"" + std::to_string(location) + "\", !\"1\"}\n";
    };
    // Uniform blocks "A10u1" to "A10u<n>" besides the frame's "A10ubo".
    const auto uniforms = [](unsigned n) {
        std::string out;
        for (unsigned k = 1; k <= n; ++k) {
            const std::string name = "A10u" + std::to_string(k);
            out += "@_I" + std::to_string(name.size()) + name + " = external addrspace(10) global %block\n!" + name +
                   " = !{!1}\n";
        }
        return out;
    };
    const struct {
        const char* what;
        std::string declarations;
        const char* warning;  // "" when the module is accepted
    } cases[] = {
        {"fifteen uniform blocks", uniforms(14), ""},
        {"a sixteenth", uniforms(15), "vsc: \"A10u15\" is uniform block 16, past the 15 a stage holds"},
        {"all of the shared memory", R"(@"_I7A6words" = external addrspace(6) global [4096 x float]
!A6words = !{!1})", ""},
        {"one word more", R"(@"_I7A6words" = external addrspace(6) global [4097 x float]
!A6words = !{!1})",
         "vsc: shared variables take 16388 bytes, past the 16384 the device has"},
        {"a vec2 after the last word but one, at its alignment",
         R"(@"_I7A6words" = external addrspace(6) global [4095 x float]
@"_I6A6pair" = external addrspace(6) global <2 x float>
!A6words = !{!1}
!A6pair = !{!1})",
         "vsc: shared variables take 16392 bytes, past the 16384 the device has"},
        {"the last attribute location", located(12, "<4 x float>", 15), ""},
        {"an attribute past it", located(12, "<4 x float>", 16),
         "vsc: \"A12v\" takes location 16, past the 16 the device has"},
        {"an attribute array reaching past it", located(12, "[2 x <4 x float>]", 15),
         "vsc: \"A12v\" takes locations 15 to 16, past the 16 the device has"},
        {"the last two varying locations", located(13, "[2 x <4 x float>]", 30), ""},
        {"a varying array reaching past them", located(13, "[3 x <4 x float>]", 30),
         "vsc: \"A13v\" takes locations 30 to 32, past the 32 the device has"},
        {"a fragment input past them", located(14, "float", 32),
         "vsc: \"A14v\" takes location 32, past the 32 the device has"},
        {"the last colour output location", located(15, "<4 x float>", 7), ""},
        {"a colour output past it", located(15, "<4 x float>", 8),
         "vsc: \"A15v\" takes location 8, past the 8 the device has"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectBuiltOrRefused(test_support::VltEmit(Module(c.declarations, "ret void")), c.warning);
    }
}

// A branch on a uniform value, a phi joining the two ways and an early return: every block but
// the first opens with its branch target, each edge moves the phi's value before its branch, the
// early return branches to the exit that precedes the return, and a sample takes its coordinates
// first and its sampler second.
TEST(VltEmit, CarriesBranchesPhisAndReturns) {
    Emitted e = test_support::VltEmit(Module(R"(declare <4 x float> @"_Z7texture_s2d_v2:h"(%sampler_s2d*, <2 x float>))", R"(
%p = getelementptr %block, %block addrspace(10)* @"_I6A10ubo_str", i32 0, i32 0
  %v = load float, float addrspace(10)* %p
  %c = fcmp ogt float %v, 0.0
  br i1 %c, label %then, label %join
then:
  %w = fadd float %v, 1.0
  %q = fcmp ogt float %w, 4.0
  br i1 %q, label %early, label %join
early:
  ret void
join:
  %x = phi float [ 0.0, %entry ], [ %w, %then ]
  %u = insertelement <2 x float> zeroinitializer, float %x, i32 0
  %s = call <4 x float> @"_Z7texture_s2d_v2:h"(%sampler_s2d* %tex, <2 x float> %u)
  store <4 x float> %s, <4 x float> addrspace(15)* @"_I6A15out_v4"
  ret void)"));
    ASSERT_TRUE(e.built) << (e.warnings.empty() ? "" : e.warnings[0]);
    std::vector<uint32_t> ops;
    for (const VARIDEX_INST& i : e.insts) ops.push_back(i.eOpCode);
    // label; load; compare; phi move, branch to join if c; branch to then; then: add, compare,
    // branch to early if q, phi move, branch to join; early: branch to exit; join: insert, sample,
    // store; exit; return.
    const std::vector<uint32_t> expected = {VDXOP_LABEL, VDXOP_MOV,  VDXOP_OPERATION, VDXOP_BRANCH,
                                            VDXOP_MOV,   VDXOP_BRANCH,
                                            VDXOP_BRANCH_TARGET, VDXOP_ADD, VDXOP_OPERATION, VDXOP_BRANCH,
                                            VDXOP_MOV,   VDXOP_BRANCH,
                                            VDXOP_BRANCH_TARGET, VDXOP_BRANCH,
                                            VDXOP_BRANCH_TARGET, VDXOP_OPERATION, VDXOP_SAMPLE, VDXOP_MOV,
                                            VDXOP_BRANCH_TARGET, VDXOP_RET};
    ASSERT_EQ(ops, expected);
    const uint32_t then = e.insts[6].asSrc[0].uNum, early = e.insts[12].asSrc[0].uNum,
                   join = e.insts[14].asSrc[0].uNum, exit = e.insts[18].asSrc[0].uNum;
    EXPECT_EQ(e.insts[3].asSrc[0].uNum, then);
    EXPECT_EQ(e.insts[3].asSrc[1].eType, uint32_t(VDXREG_TYPE_TEMP));  // the condition
    EXPECT_EQ(e.insts[5].asSrc[0].uNum, join);
    EXPECT_EQ(e.insts[5].asSrc[1].eType, 0u);
    EXPECT_EQ(e.insts[9].asSrc[0].uNum, early);
    EXPECT_EQ(e.insts[11].asSrc[0].uNum, join);
    EXPECT_EQ(e.insts[13].asSrc[0].uNum, exit);
    // Both phi moves write the phi's temporary: the constant 0.0 on one edge, %w on the other.
    EXPECT_EQ(e.insts[4].sDest.uNum, e.insts[10].sDest.uNum);
    EXPECT_EQ(e.insts[4].asSrc[0].eType, uint32_t(VDXREG_TYPE_CONST));
    EXPECT_EQ(e.insts[10].asSrc[0].uNum, e.insts[7].sDest.uNum);
    EXPECT_EQ(e.insts[16].asSrc[0].eType, uint32_t(VDXREG_TYPE_TEMP));
    EXPECT_EQ(e.insts[16].asSrc[1].eType, uint32_t(VDXREG_TYPE_SMP));
    for (const VARIDEX_INST& i : e.insts) {
        if (i.eOpCode == VDXOP_BRANCH || i.eOpCode == VDXOP_BRANCH_TARGET) {
            EXPECT_EQ(i.asSrc[0].eType, uint32_t(VDXREG_TYPE_LABEL));
        }
    }
}

// A driver-initialised constant (a buffer's length, a texel buffer's texel count) is read like a
// constant of buffer 15: constant i is component i % 4 of register i / 4. Only buffer 15 and a
// constant index are taken, and a module that reads driver constants leaves buffer 15 to them:
// its uniform blocks get buffers 1 to 14.
TEST(VltEmit, ReadsDriverConstantsFromConstantBuffer15) {
    const char* const kLoad = R"(declare i32 @"_Z21__VLT_ConstBufferLoad:h"(i32, i32))";
    Emitted e = test_support::VltEmit(Module(kLoad, R"(%n = call i32 @"_Z21__VLT_ConstBufferLoad:h"(i32 15, i32 6)
  %m = call i32 @"_Z21__VLT_ConstBufferLoad:h"(i32 15, i32 0)
  %s = add i32 %n, %m
  ret void)"));
    ASSERT_TRUE(e.built) << (e.warnings.empty() ? "" : e.warnings[0]);
    ASSERT_EQ(e.insts.size(), 5u);  // label, two moves, the add, the return
    const struct {
        uint32_t num;
        uint16_t swizzle;
    } reads[] = {{1, 2 | 2 << 3 | 2 << 6 | 2 << 9}, {0, 0}};
    for (uint32_t k = 0; k < 2; ++k) {
        const VARIDEX_INST& i = e.insts[1 + k];
        EXPECT_EQ(i.eOpCode, uint32_t(VDXOP_MOV)) << k;
        EXPECT_EQ(i.sDest.eType, uint32_t(VDXREG_TYPE_TEMP)) << k;
        EXPECT_EQ(i.asSrc[0].eType, uint32_t(VDXREG_TYPE_CONST)) << k;
        EXPECT_EQ(i.asSrc[0].ui32ConstBuffer, 15u) << k;
        EXPECT_EQ(i.asSrc[0].uNum, reads[k].num) << k;
        EXPECT_EQ(i.asSrc[0].u.ui16Swizzle, reads[k].swizzle) << k;
        EXPECT_EQ(i.asSrc[1].eType, 0u) << k;
    }
    EXPECT_EQ(e.insts[3].asSrc[0].uNum, e.insts[1].sDest.uNum);
    EXPECT_EQ(e.insts[3].asSrc[1].uNum, e.insts[2].sDest.uNum);

    // Uniform blocks "A10u1" to "A10u<n>" besides the frame's "A10ubo", and one driver constant.
    const auto uniforms = [kLoad](unsigned n) {
        std::string out = kLoad;
        for (unsigned k = 1; k <= n; ++k) {
            const std::string name = "A10u" + std::to_string(k);
            out += "\n@_I" + std::to_string(name.size()) + name + " = external addrspace(10) global %block\n!" + name +
                   " = !{!1}";
        }
        return out;
    };
    const std::string kRead = R"(%n = call i32 @"_Z21__VLT_ConstBufferLoad:h"(i32 15, i32 0)
  ret void)";
    const struct {
        const char* what;
        std::string declarations;
        std::string body;
        const char* warning;  // "" when the module is accepted
    } cases[] = {
        {"fourteen uniform blocks", uniforms(13), kRead, ""},
        {"a fifteenth", uniforms(14), kRead,
         "vsc: \"A10u14\" is uniform block 15, past the 14 a stage holds beside its driver constants"},
        {"fifteen declared with the load unused", uniforms(14), "ret void", ""},
        {"another buffer", kLoad, R"(%n = call i32 @"_Z21__VLT_ConstBufferLoad:h"(i32 14, i32 0)
  ret void)",
         "vsc: function \"main\": driver constants are read from constant buffer 15 only"},
        {"an index computed", kLoad, R"(%p = getelementptr %block, %block addrspace(10)* @"_I6A10ubo_str", i32 0, i32 0
  %v = load float, float addrspace(10)* %p
  %i = fptoui float %v to i32
  %n = call i32 @"_Z21__VLT_ConstBufferLoad:h"(i32 15, i32 %i)
  ret void)",
         "vsc: function \"main\": a driver constant's index must be a 32-bit constant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectBuiltOrRefused(test_support::VltEmit(Module(c.declarations, c.body)), c.warning);
    }
}

// The GPU's own intrinsics are accepted with their argument lists only.
TEST(VltEmit, AcceptsTheGpuIntrinsicsWithTheirArgumentListsOnly) {
    const CallCase cases[] = {
        {"local id", "declare i32 @llvm.vsc.ugetlocalid(i32)",
         R"(%a = call i32 @llvm.vsc.ugetlocalid(i32 0)
  ret void)",
         ""},
        {"unpacking to floats", "declare <4 x float> @llvm.vsc.unpackscaleu(i32)",
         R"(%a = call <4 x float> @llvm.vsc.unpackscaleu(i32 7)
  ret void)",
         ""},
        {"integer packing of floats", "declare i32 @llvm.vsc.packu(<4 x float>)",
         R"(%a = call i32 @llvm.vsc.packu(<4 x float> zeroinitializer)
  ret void)",
         "vsc: function \"main\": call of \"llvm.vsc.packu\" does not fit its argument list i32 (<4 x i32>)"},
        {"burst load without its size", "declare void @llvm.vsc.burstload(i8*, i8*)",
         R"(call void @llvm.vsc.burstload(i8* null, i8* null)
  ret void)",
         "vsc: function \"main\": call of \"llvm.vsc.burstload\" does not fit its argument list void (a pointer, a "
         "pointer, i32)"},
        {"intrinsic the GPU has not", "declare i32 @llvm.vsc.nosuch(i32)",
         R"(%a = call i32 @llvm.vsc.nosuch(i32 0)
  ret void)",
         "vsc: function \"main\": call of \"llvm.vsc.nosuch\", which is no intrinsic of the GPU"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectBuiltOrRefused(test_support::VltEmit(Module(c.declarations, c.body)), c.warning);
    }
}

}  // namespace
