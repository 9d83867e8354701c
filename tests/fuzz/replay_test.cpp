// A fuzz target's entry replayed in every build on its seeds and on the inputs that once found a
// fault. FUZZ_INPUTS names files and folders ("|"-separated, from the build); every file of a
// folder is one input; FUZZ_TARGET names the target (the test suite). A fault stops the program
// (and ASan/UBSan trees report it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> Inputs() {
    std::vector<std::string> files;
    std::stringstream list(FUZZ_INPUTS);
    for (std::string entry; std::getline(list, entry, '|');) {
        if (entry.empty()) continue;
        if (std::filesystem::is_directory(entry)) {
            for (const auto& f : std::filesystem::directory_iterator(entry)) {
                if (f.is_regular_file()) files.push_back(f.path().string());
            }
        } else {
            files.push_back(entry);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FUZZ_TARGET, SeedsAndRegressionsRunClean) {
    const std::vector<std::string> files = Inputs();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.good());
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
