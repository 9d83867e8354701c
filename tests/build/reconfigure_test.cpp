// A second configure of an unchanged source tree writes no file that a build step reads: every
// input of every build statement that lies inside the build directory keeps its contents and its
// modification time. (A configure that rewrote one, such as the driver's export map, relinked the
// driver at every configure, and a process loading it meanwhile found it cut short.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Configures the project's sources into `build`; the command's output goes to `log`.
int Configure(const std::string& build, const std::string& log) {
    const std::string command = Quoted(CMAKE_COMMAND_PATH) + " -S " + Quoted(GPUSTACK_SOURCE_DIR) + " -B " +
                                Quoted(build) + " -G " + Quoted(CMAKE_GENERATOR_NAME) +
                                " -DCMAKE_MAKE_PROGRAM=" + Quoted(CMAKE_MAKE_PROGRAM_PATH) +
                                " -DCMAKE_C_COMPILER=" + Quoted(C_COMPILER_PATH) +
                                " -DCMAKE_CXX_COMPILER=" + Quoted(CXX_COMPILER_PATH) +
                                " -DBUILD_BENCHMARKS=OFF > " + Quoted(log) + " 2>&1";
    return std::system(command.c_str());
}

// The inputs (explicit, implicit and order-only) of every build statement of a Ninja file, as
// written there: "$ ", "$:" and "$$" unescaped, continuation lines joined. The statement that
// reruns CMake is left out: what it reads (the cache among them) is CMake's own to rewrite.
std::vector<std::string> NinjaInputs(const std::string& path) {
    std::ifstream in(path);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        joined += text[i];
    }
    std::vector<std::string> inputs;
    std::istringstream lines(joined);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 6, "build ") != 0) continue;
        std::vector<std::string> tokens(1);
        bool afterColon = false;
        for (size_t i = 6; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '$' && i + 1 < line.size()) {
                tokens.back() += line[++i];
            } else if (c == ':' && !afterColon) {
                afterColon = true;
                tokens.assign(1, "");
            } else if (c == ' ') {
                if (!tokens.back().empty()) tokens.emplace_back();
            } else {
                tokens.back() += c;
            }
        }
        // tokens: the rule, then the inputs with the "|" and "||" separators.
        if (!afterColon || tokens[0] == "RERUN_CMAKE") continue;
        for (size_t t = 1; t < tokens.size(); ++t) {
            if (!tokens[t].empty() && tokens[t] != "|" && tokens[t] != "||" && tokens[t] != "|@")
                inputs.push_back(tokens[t]);
        }
    }
    return inputs;
}

struct Stamp {
    long long mtimeNs;
    std::string contents;
    bool operator==(const Stamp& o) const { return mtimeNs == o.mtimeNs && contents == o.contents; }
};

// Every regular file among the build statements' inputs that lies in the build directory.
std::map<std::string, Stamp> BuildInputs(const std::string& build) {
    std::map<std::string, Stamp> stamps;
    for (std::string input : NinjaInputs(build + "/build.ninja")) {
        if (input[0] != '/') input = build + "/" + input;
        struct stat st {};
        if (input.compare(0, build.size() + 1, build + "/") != 0 || stat(input.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        std::ifstream file(input, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        stamps[input] = {st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, bytes.str()};
    }
    return stamps;
}

TEST(BuildConfigure, ASecondConfigureRewritesNoBuildInput) {
    const test_support::TempDirectory dir;
    const std::string build = dir.File("build");
    ASSERT_EQ(Configure(build, dir.File("first.log")), 0) << "see " << dir.File("first.log");
    const std::map<std::string, Stamp> before = BuildInputs(build);
    // The driver's export map is one such input: the parse found the link's inputs.
    ASSERT_EQ(before.count(build + "/vesk/vulkan.halvern.map"), 1u) << before.size() << " inputs";
    ASSERT_EQ(Configure(build, dir.File("second.log")), 0) << "see " << dir.File("second.log");
    const std::map<std::string, Stamp> after = BuildInputs(build);
    for (const auto& entry : before) {
        auto found = after.find(entry.first);
        ASSERT_NE(found, after.end()) << entry.first;
        EXPECT_TRUE(found->second == entry.second) << entry.first << " was written again";
    }
}

}  // namespace
