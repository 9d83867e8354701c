// The passes fuzz target replayed in every build: corpus modules with the maps an application
// would give and with hostile ones, every cut of a map, and the inputs kept from fuzzing
// (tests/spirv/fuzz_regressions), each of which once crashed a pass.
#include "fuzz_pass_input.h"
#include "spv_write_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace spvtest;
using spvfuzz::PassInput;

namespace {

int run(const PassInput& in)
{
    std::vector<uint8_t> bytes = spvfuzz::makePassInput(in);
    return LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

TEST(PassFuzzInput, LayoutRoundTrips)
{
    PassInput in = spvfuzz::specialiseAll(loadSpv(corpusFile("storage.comp.plain.spv")), 7);
    in.entryChoice = 5;
    ASSERT_EQ(in.entries.size(), 3u); // SCALE, USE_BIAS, BIAS
    std::vector<uint8_t> bytes = spvfuzz::makePassInput(in);
    PassInput back;
    ASSERT_TRUE(spvfuzz::parsePassInput(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.entryChoice, 5u);
    EXPECT_EQ(back.data, in.data);
    EXPECT_EQ(back.words, in.words);
    ASSERT_EQ(back.entries.size(), in.entries.size());
    for (size_t i = 0; i < in.entries.size(); ++i) {
        EXPECT_EQ(back.entries[i].constantID, in.entries[i].constantID);
        EXPECT_EQ(back.entries[i].offset, in.entries[i].offset);
        EXPECT_EQ(back.entries[i].size, in.entries[i].size);
    }
    // A map cut short is not an input.
    for (size_t cut = 0; cut < 1 + 8 * in.entries.size() + 2 + in.data.size(); ++cut) {
        PassInput partial;
        EXPECT_FALSE(spvfuzz::parsePassInput(bytes.data(), cut, &partial)) << cut;
    }
}

// Every corpus module, every entry point, with the map an application would give and with
// maps that break it in each way the application's data can.
TEST(PassFuzzReplay, CorpusWithGoodAndHostileMaps)
{
    for (const std::string& file : corpusModuleFiles()) {
        Words words = loadSpv(corpusFile(file));
        for (uint32_t choice = 0; choice < 3; ++choice) {
            PassInput good = spvfuzz::specialiseAll(words, uint8_t(1 + choice));
            good.entryChoice = choice;
            EXPECT_EQ(run(good), 0) << file;
            std::vector<PassInput> hostile(6, good);
            hostile[1].entries.push_back({0, 0xFFFF, 4});                // outside the data
            hostile[2].entries.push_back({0, 0, 0xFFFF});                // longer than the data
            for (auto& e : hostile[3].entries)
                e.size = 2;                                              // narrower than its constant
            for (auto& e : hostile[4].entries)
                e.size = 12;                                             // wider than its constant
            hostile[4].data.resize(hostile[4].data.size() + 12, 0xEE);
            hostile[5].entries.insert(hostile[5].entries.begin(), {0, 0, 0}); // empty entry first
            hostile[0].data.clear();                                     // entries without data
            for (const PassInput& h : hostile)
                EXPECT_EQ(run(h), 0) << file;
        }
    }
}

// Inputs that once crashed a pass under the fuzzer.
TEST(PassFuzzReplay, KeptRegressions)
{
    namespace fs = std::filesystem;
    fs::path dir(SPV_FUZZ_REGRESSIONS_DIR);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    size_t replayed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

} // namespace
