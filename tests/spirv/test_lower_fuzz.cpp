// The lowering fuzz target replayed in every build: every corpus module, every entry point, with
// the specialisation map an application would give and with an empty one, and both settings of
// the flag the input carries; and the inputs kept from fuzzing (tests/spirv/lower_fuzz_regressions),
// each of which once crashed the lowering or ran past the fuzzer's time limit.
#include "fuzz_pass_input.h"
#include "spv_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace spvtest;

namespace {

TEST(LowerFuzzReplay, CorpusWithMaps)
{
    for (const auto& [shader, variant] : corpusModules()) {
        const std::string form = "." + variant + ".spv";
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

TEST(LowerFuzzReplay, KeptRegressions)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(SPV_LOWER_FUZZ_REGRESSIONS_DIR))
        inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& input : inputs) {
        std::ifstream f(input, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << input;
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << input;
    }
}

} // namespace
