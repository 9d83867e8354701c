// The glslang corpus through the whole lowering: every module lowers to a module that verifies,
// or, when it uses instructions the lowering does not take yet, fails cleanly with no module.
#include "spv_lower_util.h"

#include <gtest/gtest.h>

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

TEST_P(LowerCorpus, Lowers)
{
    Words words = loadSpv(std::string(SPV_CORPUS_DIR) + "/" + GetParam().file);
    ASSERT_GT(words.size(), 5u);
    Lowered l(words, Request(GetParam().model).request);
    if (!GetParam().supported) {
        EXPECT_FALSE(l.ok);
        EXPECT_NE(l.error.find("is not lowered"), std::string::npos) << l.error;
        EXPECT_EQ(l.module(), nullptr);
        return;
    }
    EXPECT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_NE(l.entryText(), "");
}

std::vector<CorpusCase> cases()
{
    struct Shader {
        const char* name;
        SPV_ENTRY_POINT_EXEMODEL model;
        // False while the shader uses what the lowering does not take yet: builtin and
        // extended-instruction calls (matrix products among them), image operations, barriers
        // and atomics.
        bool supported;
    };
    const Shader shaders[] = {
        {"basic.vert", SPV_ENTRY_POINT_EXEMODEL_VERTEX, false},
        {"calls.vert", SPV_ENTRY_POINT_EXEMODEL_VERTEX, false},
        {"textured.frag", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, false},
        {"subpass.frag", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, false},
        {"storage.comp", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, false},
        {"layouts.vert", SPV_ENTRY_POINT_EXEMODEL_VERTEX, true},
        {"buffers.comp", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, true},
        {"shuffles.frag", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, true},
        {"matrices.frag", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, true},
    };
    std::vector<CorpusCase> out;
    for (const Shader& s : shaders)
        for (const char* v : {"plain", "debug", "opt"})
            out.push_back({std::string(s.name) + "." + v + ".spv", s.model, s.supported});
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
