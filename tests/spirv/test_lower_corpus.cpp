// The glslang corpus through the whole lowering: every module lowers to a module that verifies,
// or (using what the lowering does not take yet) fails cleanly with no module.
#include "spv_lower_util.h"

#include <gtest/gtest.h>

using namespace spvtest;

namespace {

struct CorpusCase {
    std::string file;
    SPV_ENTRY_POINT_EXEMODEL model;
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
    EXPECT_TRUE(l.ok) << l.error << l.verifierText;
}

std::vector<CorpusCase> cases()
{
    std::vector<CorpusCase> out;
    const std::pair<const char*, SPV_ENTRY_POINT_EXEMODEL> shaders[] = {
        {"basic.vert", SPV_ENTRY_POINT_EXEMODEL_VERTEX}, {"calls.vert", SPV_ENTRY_POINT_EXEMODEL_VERTEX},
        {"textured.frag", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT}, {"subpass.frag", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT},
        {"storage.comp", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE}, {"layouts.vert", SPV_ENTRY_POINT_EXEMODEL_VERTEX},
        {"buffers.comp", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE}, {"shuffles.frag", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT},
    };
    for (auto& s : shaders)
        for (const char* v : {"plain", "debug", "opt"})
            out.push_back({std::string(s.first) + "." + v + ".spv", s.second});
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
