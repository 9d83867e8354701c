// The glslang corpus through the whole lowering: every module lowers to a module that verifies
// and whose metadata says what the shader declares, or, when it has a layout the lowering
// refuses, fails cleanly with no module.
#include "spv_lower_util.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace spvtest;

namespace {

// One instance of the parameterised test. `file` is the module's name inside the corpus directory,
// `model` the stage requested of the lowering, and `supported` chooses between the two outcomes
// the test accepts: a verified module, or a clean failure.
struct CorpusCase {
    std::string file;
    SPV_ENTRY_POINT_EXEMODEL model;
    bool supported;
};

void PrintTo(const CorpusCase& c, std::ostream* os)
{
    *os << c.file;
}

class LowerCorpus : public ::testing::TestWithParam<CorpusCase> {};

// The metadata says what the shader declares: its stage and work-group size, and for every
// variable it uses a node (named by the variable's metadata name, mapped back to it) whose
// layout holds the variable's binding and location.
void checkMetadata(const Lowered& l, SPV_ENTRY_POINT_EXEMODEL model)
{
    SpvModule& m = *l.spv();
    ASSERT_EQ(m.entryPoints.size(), 1u);
    const SpvModule::SpvIdData* entry = m.getSpvDataForID(m.entryPoints[0]);
    const char* stage = model == SPV_ENTRY_POINT_EXEMODEL_VERTEX     ? "Vertex"
                        : model == SPV_ENTRY_POINT_EXEMODEL_FRAGMENT ? "Fragment"
                                                                     : "GLCompute";
    const std::string entryText = namedMetadataText(l.module(), "SPV.EntryPoints");
    // Position 0 is demanded, not just presence, so the entry point's node must come first in the
    // text. Whatever follows the stage inside that node is left unchecked.
    EXPECT_EQ(entryText.find("{@" + entry->mangledName() + ", {\"ExeModel\", \"" + stage + "\"}"), 0u) << entryText;
    auto size = entry->entryPointDef().exeModes.find(spv::ExecutionMode::LocalSize);
    // A module without LocalSize, such as a vertex or fragment shader, must still carry the
    // work-group size node, holding 1, 1, 1.
    std::vector<uint32_t> wg = {1, 1, 1};
    if (size != entry->entryPointDef().exeModes.end())
        wg = size->second;
    EXPECT_EQ(namedMetadataText(l.module(), "GLSL.API.work_group_size"),
              "{\"" + std::to_string(wg[0]) + "\", \"" + std::to_string(wg[1]) + "\", \"" + std::to_string(wg[2]) +
                  "\"}");
    size_t described = 0;
    for (SpvModule::Id id : m.globalVars) {
        const SpvModule::SpvIdData* var = m.getSpvDataForID(id);
        // A variable without an LLVM value was not made into a global, so it has no node to
        // compare. Such variables do not count towards `described`.
        if (!var || !var->llvmValue)
            continue;
        // The push-constant block goes by one fixed name, whatever the shader calls its variable,
        // and that fixed name must still map back to the variable's id.
        const std::string name = var->varDef().storage == spv::StorageClass::PushConstant
                                     ? "A10_VLT_PushConstant"
                                     : m.GetMetaDataNameForId(var);
        EXPECT_EQ(m.getSpvIdForMetaDataName(name), id) << name;
        const std::string text = namedMetadataText(l.module(), name);
        uint32_t value = 0;
        if (SpvModule::getDecoration(var->decorations, spv::Decoration::Binding, &value)) {
            EXPECT_NE(text.find("{\"9\", \"" + std::to_string(value) + "\", \"1\"}"), std::string::npos)
                << name << " " << text;
        }
        if (SpvModule::getDecoration(var->decorations, spv::Decoration::Location, &value)) {
            EXPECT_NE(text.find("{\"7\", \"" + std::to_string(value) + "\", \"1\"}"), std::string::npos)
                << name << " " << text;
        }
        ++described;
    }
    // Without this count the loop would pass silently if every variable were skipped, for instance
    // because the lowering stopped recording its globals.
    EXPECT_GT(described, 0u);
}

TEST_P(LowerCorpus, Lowers)
{
    Words words = loadSpv(std::string(SPV_CORPUS_DIR) + "/" + GetParam().file);
    // A SPIR-V header alone is five words, so anything not longer than that holds no instructions
    // and is not worth lowering.
    ASSERT_GT(words.size(), 5u);
    // Subpass inputs read attachment 0 from on-chip storage.
    static const SPV_INPUT_ATTACHMENT_ENTRY attachment = {1, 0, 0x1234, 7};
    Request request(GetParam().model);
    // The request keeps the address of `attachment`, not a copy of it. Being static, the entry
    // outlives every request made from it.
    request.request.sInputAttachments = {1, &attachment};
    Lowered l(words, request.request);
    // A refused layout has to leave all three signs of a clean failure: not ok, a reason, and no
    // half-built module. The return matters, since everything below dereferences the module.
    if (!GetParam().supported) {
        EXPECT_FALSE(l.ok);
        EXPECT_FALSE(l.error.empty());
        EXPECT_EQ(l.module(), nullptr);
        return;
    }
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_NE(l.entryText(), "");
    // A fatal assertion inside the helper returns only from the helper, so the builtin checks
    // below still run and may report further failures.
    checkMetadata(l, GetParam().model);
    // The image and synchronisation shaders reach the builtins of every form they use.
    static const std::map<std::string, std::vector<std::string>> builtins = {
        {"samplers.frag",
         {"_Z7texture_s1d_f:h", "_Z7texture_s2d_v2_f:h", "_Z7texture_s3d_v3:h", "_Z7texture_sc_v3:h",
          "_Z7texture_s1dA_v2:h", "_Z7texture_s2dA_v3:h", "_Z7texture_scA_v4:h", "_Z10texelFetch_sb_iv2_f:h",
          "_Z7texture_s2dS_v3_f:h", "_Z7texture_s2dAS_v4_f:h", "_Z7texture_scS_v4_f:h", "_Z11textureProj_s2dS_v4_f:h",
          "_Z13textureGather_s2dS_v3_f:h", "_Z10textureLod_s2d_v2_f:h", "_Z11textureGrad_s2d_v2_v2_v2:h",
          "_Z13textureOffset_s2d_v2_iv2:h", "_Z16texelFetchOffset_s2d_v2_iv2_f:h", "_Z13textureGather_s2d_v2_i:h",
          "__VLT_SampleDim._s2d_ui_ui", "__VLT_SampleLOD._s2d_v2", "__VLT_GetImageState._s2dMS"}},
        {"images.comp",
         {"_Z9imageLoad_I1d_i:h", "_Z9imageLoad_I2d_iv2:h", "_Z9imageLoad_I3d_iv3:h", "_Z9imageLoad_Ic_iv3:h",
          "_Z9imageLoad_I2dA_iv3:h", "_Z9imageLoad_uIb_iv2:h", "_Z10imageStore_I2d_iv2_v4:h",
          "_Z10imageStore_uIb_iv2_uv4:h", "_Z14imageAtomicAdd_uIb_i_ui:h", "_Z14imageAtomicMax_iI2d_iv2_i:h",
          "_Z19imageAtomicCompSwap_iI2d_iv2_i_i:h", "_Z16__VLT_SPVBarrier_ui_ui_ui:h", "__VLT_SampleDim._I2dMS_ui_ui"}},
        // Calls of helper functions that take images and samplers are inlined: every image use
        // reads its variable.
        {"helpers.frag",
         {"_Z10texelFetch_s2dMS_v2_i:h", "__VLT_GetImageState._s2dMS", "__VLT_SampleDim._s2dMS_ui_ui",
          "_Z7texture_s2d_v2:h", "_Z10texelFetch_s2d_v2_f:h", "_Z10texelFetch_sb_iv2_f:h"}},
        {"extended.frag",
         {"_Z9roundEven_v4:h", "_Z4atan_v4_v4:h", "_Z5clamp_v4_v4_v4:h", "_Z5ldexp_v4_iv4:h", "_Z4modf_v4_v4:h",
          "_Z5frexp_v4pA7_uv4:h", "_Z11determinant_m3x3:h", "_Z7inverse_m2x2:h", "_Z9transpose_m4x4:h",
          "_Z4fmul_m3x3_v3:h", "_Z4fmul_v3_m3x3:h", "_Z4fmul_m2x2_m2x2:h", "_Z4fmul_m2x2_f:h",
          "_Z12outerProduct_v2_v2:h", "_Z3mod_v4_v4:h", "_Z5isnan_v4:h", "_Z4dFdy_v4:h", "_Z6fwidth_v4:h",
          "_Z21interpolateAtCentroid_v2:h", "_Z19interpolateAtSample_v2_i:h", "_Z19interpolateAtOffset_v2_v2:h",
          "__vlt.pack.snorm.i32.v4f32", "__vlt.unpack.unorm.v2f32.i32", "_Z14packDouble2x32_uv2:h",
          "_Z16unpackDouble2x32_d:h", "_Z7findMSB_ui:h", "_Z7findLSB_iv4:h", "__vlt.bitfield.insert.i32",
          "__vlt.bitfield.sextract.v4i32", "llvm.bitreverse.i32", "llvm.ctpop.v4i32", "_Z7discard:h"}},
    };
    const std::string& file = GetParam().file; // shader.stage.variant.spv
    // The inner search finds the dot before "spv" and the outer one, starting just left of it, the
    // dot before the variant. With a variant called x, "images.comp.x.spv" becomes "images.comp",
    // so all variants of a shader share one list of builtins.
    const std::string shader = file.substr(0, file.rfind('.', file.rfind('.') - 1));
    auto expected = builtins.find(shader);
    // Shaders without an entry in the table are checked by their metadata alone.
    if (expected != builtins.end()) {
        for (const std::string& name : expected->second)
            EXPECT_NE(l.module()->getFunction(name), nullptr) << name;
    }
}

// Builds the parameter list while gtest registers its tests, before any test body runs.
std::vector<CorpusCase> cases()
{
    // Shaders with a layout the lowering refuses (16-bit members, whose strides are not whole
    // words).
    const std::set<std::string> refused = {
        "half_storage.comp",
    };
    std::vector<CorpusCase> out;
    for (const auto& [shader, form] : corpusModules()) {
        // The stage is what follows the last dot: "samplers.frag" gives "frag". Any suffix other
        // than "vert" and "frag" is taken as compute.
        const std::string stage = shader.substr(shader.rfind('.') + 1);
        const SPV_ENTRY_POINT_EXEMODEL model = stage == "vert"   ? SPV_ENTRY_POINT_EXEMODEL_VERTEX
                                               : stage == "frag" ? SPV_ENTRY_POINT_EXEMODEL_FRAGMENT
                                                                 : SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE;
        // The refusal is looked up by shader name without the form, so a shader listed there is
        // expected to fail in every form it was compiled to.
        out.push_back({shader + "." + form + ".spv", model, refused.count(shader) == 0});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Glslang, LowerCorpus, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so dots become underscores. Two files that differ only in
                             // punctuation would end up with the same name, which gtest rejects.
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             std::string n = info.param.file;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
