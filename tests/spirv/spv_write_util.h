// Helpers of the writer tests: corpus paths, reading a module, and spirv-val on written words.
#ifndef TESTS_SPIRV_SPV_WRITE_UTIL_H
#define TESTS_SPIRV_SPV_WRITE_UTIL_H

#include "spv_test_util.h"
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace spvtest {

inline std::string corpusFile(const std::string& name)
{
    return std::string(SPV_CORPUS_DIR) + "/" + name;
}

// Every module of the corpus: each shader in its forms, the assembled module with several entry
// points and the inputs of the rewriting passes.
inline std::vector<std::string> corpusModuleFiles()
{
    std::vector<std::string> files;
    for (const auto& [shader, form] : corpusModules())
        files.push_back(shader + "." + form + ".spv");
    for (const char* file : {"multi.spv", "blocks.vert.spv", "sources.frag.spv"})
        files.push_back(file);
    return files;
}

// A test-name-safe spelling of a corpus file name.
inline std::string corpusTestName(std::string file)
{
    for (char& c : file)
        if (c == '.')
            c = '_';
    return file;
}

// A module read from words it keeps alive.
struct Read {
    Words words;
    std::unique_ptr<SpvModule> module;
    std::string error;
    bool ok = false;
    explicit Read(Words w) : words(std::move(w)), module(new SpvModule(&words)) { ok = module->readSpv(error); }
    SpvModule* operator->() { return module.get(); }
    SpvModule::Id named(const std::string& name) const
    {
        for (size_t id = 1; id < module->idData.size(); ++id)
            if (module->idData[id] && module->idData[id]->name == name)
                return SpvModule::Id(id);
        return 0;
    }
};

// Runs spirv-val (Vulkan 1.0 rules) on the words; empty when they validate, else its output.
inline std::string validate(const Words& words)
{
    const test_support::TempDirectory dir;
    const std::string path = dir.File("module.spv");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "cannot write " + path;
    bool wrote = std::fwrite(words.data(), 4, words.size(), f) == words.size();
    wrote = std::fclose(f) == 0 && wrote;
    std::string out = wrote ? "" : "write failed";
    if (wrote) {
        std::string cmd = std::string(SPIRV_VAL) + " --target-env vulkan1.0 " + path + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof(buf), p))
            out += buf;
        int rc = p ? pclose(p) : -1;
        if (rc != 0 && out.empty())
            out = "spirv-val failed";
    }
    return out;
}

// The instructions of a word stream as {opcode, operand words} (header skipped).
inline std::vector<std::pair<uint32_t, Words>> instructions(const Words& w)
{
    std::vector<std::pair<uint32_t, Words>> out;
    for (size_t i = 5; i < w.size();) {
        uint32_t count = w[i] >> 16;
        if (count == 0 || i + count > w.size())
            break;
        out.push_back({w[i] & 0xFFFF, Words(w.begin() + long(i) + 1, w.begin() + long(i + count))});
        i += count;
    }
    return out;
}

} // namespace spvtest

#endif
