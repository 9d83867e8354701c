// SPIR-V of GLSL that a test writes as it runs (shaders sized by what the device reports),
// compiled by glslangValidator (the GLSLANG_VALIDATOR path the build defines) for Vulkan 1.0 in
// a directory of the test's own.
#ifndef TESTS_VESK_GLSL_MODULE_H
#define TESTS_VESK_GLSL_MODULE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "spirv_file.h"
#include "temp_dir.h"

// The words of the source as a shader of the stage ("comp", "vert", "frag"); empty, with a
// failure of the test that holds the tool's output, when glslangValidator refuses it.
inline std::vector<uint32_t> CompileGlsl(const std::string& source, const char* stage) {
    const test_support::TempDirectory dir;
    const std::string in = dir.File(std::string("shader.") + stage), out = dir.File("shader.spv");
    FILE* f = std::fopen(in.c_str(), "w");
    if (!f) {
        ADD_FAILURE() << "cannot write " << in;
        return {};
    }
    const bool wrote = std::fwrite(source.data(), 1, source.size(), f) == source.size();
    if (std::fclose(f) != 0 || !wrote) {
        ADD_FAILURE() << "cannot write " << in;
        return {};
    }
    const std::string command =
        std::string(GLSLANG_VALIDATOR) + " -V --target-env vulkan1.0 -o " + out + " " + in + " 2>&1";
    std::string messages;
    FILE* p = popen(command.c_str(), "r");
    char buffer[512];
    while (p && std::fgets(buffer, sizeof buffer, p)) messages += buffer;
    const int status = p ? pclose(p) : -1;
    if (status != 0) {
        ADD_FAILURE() << "glslangValidator refused the shader:\n" << messages << "\n" << source;
        return {};
    }
    return ReadSpirvFile(out.c_str());
}

#endif
