// The glslang corpus through the whole lowering: every module lowers to a module that verifies
// and whose metadata says what the shader declares, or, when it has a layout the lowering
// refuses, fails cleanly with no module.
#include "spv_lower_util.h"

#include <gtest/gtest.h>

#include <set>

using namespace spvtest;

namespace {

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
    EXPECT_EQ(entryText.find("{@" + entry->mangledName + ", {\"ExeModel\", \"" + stage + "\"}"), 0u) << entryText;
    auto size = entry->entryPointDef.exeModes.find(spv::ExecutionMode::LocalSize);
    std::vector<uint32_t> wg = {1, 1, 1};
    if (size != entry->entryPointDef.exeModes.end())
        wg = size->second;
    EXPECT_EQ(namedMetadataText(l.module(), "GLSL.API.work_group_size"),
              "{\"" + std::to_string(wg[0]) + "\", \"" + std::to_string(wg[1]) + "\", \"" + std::to_string(wg[2]) +
                  "\"}");
    size_t described = 0;
    for (SpvModule::Id id : m.globalVars) {
        const SpvModule::SpvIdData* var = m.getSpvDataForID(id);
        if (!var || !var->llvmValue)
            continue;
        const std::string name = var->varDef.storage == spv::StorageClass::PushConstant
                                     ? "A10_VLT_PushConstant"
                                     : m.GetMetaDataNameForId(var);
        EXPECT_EQ(m.getSpvIdForMetaDataName(name), id) << name;
        const std::string text = namedMetadataText(l.module(), name);
        uint32_t value = 0;
        if (SpvModule::getDecoration(var->decorations, spv::Decoration::Binding, &value))
            EXPECT_NE(text.find("{\"9\", \"" + std::to_string(value) + "\", \"1\"}"), std::string::npos)
                << name << " " << text;
        if (SpvModule::getDecoration(var->decorations, spv::Decoration::Location, &value))
            EXPECT_NE(text.find("{\"7\", \"" + std::to_string(value) + "\", \"1\"}"), std::string::npos)
                << name << " " << text;
        ++described;
    }
    EXPECT_GT(described, 0u);
}

TEST_P(LowerCorpus, Lowers)
{
    Words words = loadSpv(std::string(SPV_CORPUS_DIR) + "/" + GetParam().file);
    ASSERT_GT(words.size(), 5u);
    // Subpass inputs read attachment 0 from on-chip storage.
    static const SPV_INPUT_ATTACHMENT_ENTRY attachment = {1, 0, 0x1234, 7};
    Request request(GetParam().model);
    request.request.sInputAttachments = {1, &attachment};
    Lowered l(words, request.request);
    if (!GetParam().supported) {
        EXPECT_FALSE(l.ok);
        EXPECT_FALSE(l.error.empty());
        EXPECT_EQ(l.module(), nullptr);
        return;
    }
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_NE(l.entryText(), "");
    checkMetadata(l, GetParam().model);
}

std::vector<CorpusCase> cases()
{
    // Shaders with a layout the lowering refuses (16-bit members, whose strides are not whole
    // words).
    const std::set<std::string> notYet = {
        "half_storage.comp",
    };
    std::vector<CorpusCase> out;
    for (const std::string& shader : corpusShaders()) {
        const std::string stage = shader.substr(shader.rfind('.') + 1);
        const SPV_ENTRY_POINT_EXEMODEL model = stage == "vert"   ? SPV_ENTRY_POINT_EXEMODEL_VERTEX
                                               : stage == "frag" ? SPV_ENTRY_POINT_EXEMODEL_FRAGMENT
                                                                 : SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE;
        for (const char* v : {"plain", "debug", "opt"})
            out.push_back({shader + "." + v + ".spv", model, notYet.count(shader) == 0});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Glslang, LowerCorpus, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             std::string n = info.param.file;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
