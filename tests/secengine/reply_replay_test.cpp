// The engine-reply fuzz target replayed in every build, on its seeds and on the inputs that once
// found a fault: each runs through the target's stand-in driver and op table, and a write past
// any output buffer stops the test program.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> Inputs()
{
    std::vector<std::string> files;
    std::stringstream list(REPLY_INPUTS);   // "|"-separated, from the build
    for (std::string file; std::getline(list, file, '|');)
        if (!file.empty())
            files.push_back(file);
    return files;
}

TEST(ReplyReplay, SeedsAndRegressionsRunClean)
{
    std::vector<std::string> files = Inputs();
    ASSERT_FALSE(files.empty());
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.good());
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

} // namespace
