// The lowering fuzz target replayed in every build: every corpus module, every entry point, with
// the specialisation map an application would give and with an empty one, and both settings of
// the flag the input carries.
#include "fuzz_pass_input.h"
#include "spv_test_util.h"

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace spvtest;

namespace {

TEST(LowerFuzzReplay, CorpusWithMaps)
{
    for (const std::string& shader : corpusShaders())
        for (const char* form : {".plain.spv", ".debug.spv", ".opt.spv"}) {
            Words words = loadSpv(std::string(SPV_CORPUS_DIR) + "/" + shader + form);
            for (uint32_t choice : {0u, 8u}) {
                spvfuzz::PassInput in = spvfuzz::specialiseAll(words, 3);
                in.entryChoice = choice;
                std::vector<uint8_t> bytes = spvfuzz::makePassInput(in);
                EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << shader << form;
                in.entries.clear();
                in.data.clear();
                bytes = spvfuzz::makePassInput(in);
                EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << shader << form;
            }
        }
}

} // namespace
