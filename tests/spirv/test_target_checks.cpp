// What the GPU target refuses of the lowered IR it is given, as the real target would: a sampling
// builtin whose argument list is not the one the lowering builds for its name (a lod, bias,
// gradient, offset or component dropped, added or out of place), and a global without the
// metadata node that names its kernel argument. The corpus compiling whole through the target
// (ProgramCorpus) holds that everything the lowering makes passes these checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlt_emission.h"

namespace {

// A fragment shader with a 2D sampler "A10tex" (loaded into %tex), a buffer sampler "A10buf"
// (%buf), a multisampled 2D sampler "A10ms" (%ms), an output "A15out" and the entry point @main
// whose body calls `call` and stores its result; `nodes` are the named metadata nodes of the
// globals.
std::string Shader(const std::string& declaration, const std::string& call,
                   const std::string& nodes = "!A10tex = !{!1}\n!A10buf = !{!1}\n!A10ms = !{!1}\n!A15out = !{!1}\n")
{
    return R"(
%sampler_s2d = type opaque
%sampler_sb = type opaque
%sampler_s2dMS = type opaque
@"_I6A10tex_s2d" = external addrspace(10) global %sampler_s2d*
@"_I6A10buf_sb" = external addrspace(10) global %sampler_sb*
@"_I5A10ms_s2dMS" = external addrspace(10) global %sampler_s2dMS*
@"_I6A15out_v4" = external addrspace(15) global <4 x float>
)" + declaration + R"(
define void @main() {
entry:
  %tex = load %sampler_s2d*, %sampler_s2d* addrspace(10)* @"_I6A10tex_s2d"
  %buf = load %sampler_sb*, %sampler_sb* addrspace(10)* @"_I6A10buf_sb"
  %ms = load %sampler_s2dMS*, %sampler_s2dMS* addrspace(10)* @"_I5A10ms_s2dMS"
  %c = )" + call + R"(
  store <4 x float> %c, <4 x float> addrspace(15)* @"_I6A15out_v4"
  ret void
}
!SPV.EntryPoints = !{!0}
!0 = !{void ()* @main}
)" + nodes + "!1 = !{!\"0\"}\n";
}

// The target's warnings; none when it made a kernel of the module.
std::vector<std::string> Refusals(const std::string& ir)
{
    const test_support::VltEmitted e = test_support::VltEmit(ir);
    if (!e.ran) return {"unparsed"};
    if (e.built != e.warnings.empty())
        ADD_FAILURE() << (e.built ? "a kernel and warnings" : "no kernel and no warning");
    return e.warnings;
}

// The images a sampling case reads: %tex, %buf or %ms.
enum Image { kTex, kBuf, kMs };

struct SamplingCase {
    const char* what;
    const char* name;     // the mangled name
    const char* params;   // its parameter types
    const char* args;     // the call's arguments after the image
    Image image;
    const char* refusal;  // "" when the call is accepted
};

TEST(TargetChecks, SamplingBuiltinsTakeExactlyTheListTheLoweringBuildsForTheirName)
{
    const SamplingCase cases[] = {
        {"implicit sample", "_Z7texture_s2d_v2:h", "<2 x float>", "<2 x float> zeroinitializer", kTex, ""},
        {"sample with bias", "_Z7texture_s2d_v2_f:h", "<2 x float>, float", "<2 x float> zeroinitializer, float 1.0",
         kTex, ""},
        {"offset then bias", "_Z13textureOffset_s2d_v2_iv2_f:h", "<2 x float>, <2 x i32>, float",
         "<2 x float> zeroinitializer, <2 x i32> zeroinitializer, float 1.0", kTex, ""},
        {"bias before the offset", "_Z13textureOffset_s2d_v2_f_iv2:h", "<2 x float>, float, <2 x i32>",
         "<2 x float> zeroinitializer, float 1.0, <2 x i32> zeroinitializer", kTex,
         "takes an integer offset (of the gradients' lanes) at argument 2"},
        {"offset dropped", "_Z13textureOffset_s2d_v2:h", "<2 x float>", "<2 x float> zeroinitializer", kTex,
         "takes an integer offset (of the gradients' lanes) at argument 2"},
        {"lod sample", "_Z10textureLod_s2d_v2_f:h", "<2 x float>, float", "<2 x float> zeroinitializer, float 0.0",
         kTex, ""},
        {"lod dropped", "_Z10textureLod_s2d_v2:h", "<2 x float>", "<2 x float> zeroinitializer", kTex,
         "takes its lod as a float scalar at argument 2"},
        {"offset and lod of a lod sample", "_Z16textureLodOffset_s2d_v2_iv2_f:h", "<2 x float>, <2 x i32>, float",
         "<2 x float> zeroinitializer, <2 x i32> zeroinitializer, float 0.0", kTex, ""},
        {"lod before the offset", "_Z16textureLodOffset_s2d_v2_f_iv2:h", "<2 x float>, float, <2 x i32>",
         "<2 x float> zeroinitializer, float 0.0, <2 x i32> zeroinitializer", kTex,
         "takes an integer offset (of the gradients' lanes) at argument 2"},
        {"fetch", "_Z10texelFetch_s2d_v2_f:h", "<2 x float>, float", "<2 x float> zeroinitializer, float 0.0", kTex,
         ""},
        {"fetch without its lod", "_Z10texelFetch_s2d_v2:h", "<2 x float>", "<2 x float> zeroinitializer", kTex,
         "takes its lod as a float scalar at argument 2"},
        {"fetch with a second float", "_Z10texelFetch_s2d_v2_f_f:h", "<2 x float>, float, float",
         "<2 x float> zeroinitializer, float 0.0, float 0.0", kTex,
         "has an argument out of place or too many (argument 3)"},
        {"texel-buffer fetch", "_Z10texelFetch_sb_iv2_f:h", "<2 x i32>, float", "<2 x i32> zeroinitializer, float 0.0",
         kBuf, ""},
        {"gradients", "_Z11textureGrad_s2d_v2_v2_v2:h", "<2 x float>, <2 x float>, <2 x float>",
         "<2 x float> zeroinitializer, <2 x float> zeroinitializer, <2 x float> zeroinitializer", kTex, ""},
        {"one gradient", "_Z11textureGrad_s2d_v2_v2:h", "<2 x float>, <2 x float>",
         "<2 x float> zeroinitializer, <2 x float> zeroinitializer", kTex,
         "takes two gradients of one floating-point type after the coordinate"},
        {"gradients with a lod", "_Z11textureGrad_s2d_v2_v2_v2_f:h", "<2 x float>, <2 x float>, <2 x float>, float",
         "<2 x float> zeroinitializer, <2 x float> zeroinitializer, <2 x float> zeroinitializer, float 0.0", kTex, ""},
        {"gather with its component", "_Z13textureGather_s2d_v2_i:h", "<2 x float>, i32",
         "<2 x float> zeroinitializer, i32 0", kTex, ""},
        {"gather without a component", "_Z13textureGather_s2d_v2:h", "<2 x float>", "<2 x float> zeroinitializer",
         kTex, "takes a component or a depth reference last"},
        {"projective lod sample", "_Z14textureProjLod_s2d_v4_f:h", "<4 x float>, float",
         "<4 x float> zeroinitializer, float 0.0", kTex, ""},
        {"projective coordinate of two lanes", "_Z11textureProj_s2d_v2:h", "<2 x float>",
         "<2 x float> zeroinitializer", kTex, "takes a projective coordinate of three or four lanes"},
        {"fetch with Lod in its name", "_Z13texelFetchLod_s2d_v2_f:h", "<2 x float>, float",
         "<2 x float> zeroinitializer, float 0.0", kTex, "is no sampling variant of the target"},
        // A multisampled image is fetched one sample at a time: the sample's index in the place
        // of the lod.
        {"fetch of one sample", "_Z10texelFetch_s2dMS_v2_i:h", "<2 x float>, i32", "<2 x float> zeroinitializer, i32 1",
         kMs, ""},
        {"fetch of a multisampled image with a lod", "_Z10texelFetch_s2dMS_v2_f:h", "<2 x float>, float",
         "<2 x float> zeroinitializer, float 0.0", kMs, "takes the sample's index, an integer scalar, last"},
        {"sample of a multisampled image", "_Z7texture_s2dMS_v2_i:h", "<2 x float>, i32",
         "<2 x float> zeroinitializer, i32 1", kMs, "reads a multisampled image other than by one sample"},
    };
    for (const SamplingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const char* const kTypes[] = {"%sampler_s2d*", "%sampler_sb*", "%sampler_s2dMS*"};
        const char* const kValues[] = {" %tex, ", " %buf, ", " %ms, "};
        const std::string image = kTypes[c.image];
        const std::string declaration =
            std::string("declare <4 x float> @\"") + c.name + "\"(" + image + ", " + c.params + ")";
        const std::string call =
            std::string("call <4 x float> @\"") + c.name + "\"(" + image + kValues[c.image] + c.args + ")";
        const std::vector<std::string> refusals = Refusals(Shader(declaration, call));
        if (!*c.refusal) {
            EXPECT_EQ(refusals, std::vector<std::string>{});
        } else {
            EXPECT_EQ(refusals, std::vector<std::string>{std::string("vsc: function \"main\": \"") + c.name + "\" " +
                                                         c.refusal});
        }
    }
}

TEST(TargetChecks, AGlobalWithoutItsMetadataNodeIsRefused)
{
    const std::string declaration = "declare <4 x float> @\"_Z7texture_s2d_v2:h\"(%sampler_s2d*, <2 x float>)";
    const std::string call = "call <4 x float> @\"_Z7texture_s2d_v2:h\"(%sampler_s2d* %tex, <2 x float> "
                             "zeroinitializer)";
    EXPECT_EQ(Refusals(Shader(declaration, call)), std::vector<std::string>{});
    const std::vector<std::string> refusals =
        Refusals(Shader(declaration, call, "!A10tex = !{!1}\n!A15out = !{!1}\n"));
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("global \"_I6A10buf_sb\" has no metadata node"), std::string::npos) << refusals[0];
}

} // namespace
