// SPIR-V words of a file that glslang wrote at build time.
#ifndef TESTS_VESK_SPIRV_FILE_H
#define TESTS_VESK_SPIRV_FILE_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<uint32_t> ReadSpirvFile(const char* pszPath) {
    std::ifstream in(pszPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

#endif
