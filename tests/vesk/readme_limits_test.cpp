// The README's Limits section names exactly the Vulkan commands that are not built yet: the
// entries marked UNBUILT in the driver's command list (none, once every command is built).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        out.insert((*it)[1].str());
    }
    return out;
}

TEST(ReadmeLimits, ListTheCommandsThatAreNotBuilt) {
    const std::string commands = ReadFile(std::string(GPUSTACK_SOURCE_DIR) + "/vesk/entry/commands.h");
    const std::string readme = ReadFile(std::string(GPUSTACK_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(commands.empty());
    const size_t start = readme.find("## Limits");
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("\n## ", start + 1);
    const std::string limits = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::set<std::string> unbuilt = Matches(commands, std::regex(R"(X\((vk\w+), UNBUILT\))"));
    EXPECT_EQ(Matches(limits, std::regex(R"(`(vk\w+)`)")), unbuilt);
    // OpenCL calls that refuse because their unit is not built are declared in one header,
    // opencl/runtime/ocl_unbuilt.h, which the limits name while it declares any (the header is
    // absent while every call is built).
    const std::string unbuiltCl = ReadFile(std::string(GPUSTACK_SOURCE_DIR) + "/opencl/runtime/ocl_unbuilt.h");
    EXPECT_EQ(limits.find("`opencl/runtime/ocl_unbuilt.h`") != std::string::npos,
              unbuiltCl.find("VLT_cl") != std::string::npos);
}

}  // namespace
