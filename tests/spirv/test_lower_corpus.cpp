// The glslang corpus through the whole lowering: every module lowers to a module that verifies,
// or, when it uses instructions the lowering does not take yet, fails cleanly with no module.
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

TEST_P(LowerCorpus, Lowers)
{
    Words words = loadSpv(std::string(SPV_CORPUS_DIR) + "/" + GetParam().file);
    ASSERT_GT(words.size(), 5u);
    Lowered l(words, Request(GetParam().model).request);
    if (!GetParam().supported) {
        EXPECT_FALSE(l.ok);
        EXPECT_FALSE(l.error.empty());
        EXPECT_EQ(l.module(), nullptr);
        return;
    }
    EXPECT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_NE(l.entryText(), "");
}

std::vector<CorpusCase> cases()
{
    // Shaders that use what the lowering does not take yet (builtin and extended-instruction
    // calls, matrix products among them; image operations, barriers and atomics), or a layout it
    // refuses (16-bit members, whose strides are not whole words).
    const std::set<std::string> notYet = {
        "basic.vert",          "calls.vert",          "textured.frag",      "subpass.frag",     "storage.comp",
        "shared_atomics.comp", "buffer_atomics.comp", "image_atomics.comp", "half_storage.comp",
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
