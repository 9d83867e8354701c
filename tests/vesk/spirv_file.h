// SPIR-V words of a file that glslang wrote at build time.
#ifndef TESTS_VESK_SPIRV_FILE_H
#define TESTS_VESK_SPIRV_FILE_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

inline std::vector<uint32_t> ReadSpirvFile(const char* pszPath) {
    std::ifstream in(pszPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The words with the literal of every "OpMemberDecorate ... Offset `from`" made `to`.
inline std::vector<uint32_t> WithMemberOffset(std::vector<uint32_t> words, uint32_t from, uint32_t to) {
    const uint32_t kMemberDecorate = (5u << 16) | 72u, kOffset = 35u;
    for (size_t i = 5; i + 4 < words.size(); i += words[i] >> 16 ? words[i] >> 16 : 1) {
        if (words[i] == kMemberDecorate && words[i + 3] == kOffset && words[i + 4] == from) words[i + 4] = to;
    }
    return words;
}

// The words with the literal of every "OpDecorate ... ArrayStride `from`" made `to`.
inline std::vector<uint32_t> WithArrayStride(std::vector<uint32_t> words, uint32_t from, uint32_t to) {
    const uint32_t kDecorate = (4u << 16) | 71u, kArrayStride = 6u;
    for (size_t i = 5; i + 3 < words.size(); i += words[i] >> 16 ? words[i] >> 16 : 1) {
        if (words[i] == kDecorate && words[i + 2] == kArrayStride && words[i + 3] == from) words[i + 3] = to;
    }
    return words;
}

// The words with every 32-bit OpConstant of value `from` given the value `to`.
inline std::vector<uint32_t> WithConstant(std::vector<uint32_t> words, uint32_t from, uint32_t to) {
    const uint32_t kConstant = (4u << 16) | 43u;
    for (size_t i = 5; i + 3 < words.size(); i += words[i] >> 16 ? words[i] >> 16 : 1) {
        if (words[i] == kConstant && words[i + 3] == from) words[i + 3] = to;
    }
    return words;
}

// The words with the Location `from` of every variable of the storage class (1 Input, 3 Output)
// made `to`.
inline std::vector<uint32_t> WithLocation(std::vector<uint32_t> words, uint32_t storage, uint32_t from, uint32_t to) {
    const uint32_t kVariable = 59, kDecorate = (4u << 16) | 71u, kLocation = 30u;
    std::set<uint32_t> variables;
    for (size_t i = 5; i + 3 < words.size(); i += words[i] >> 16 ? words[i] >> 16 : 1) {
        if ((words[i] & 0xFFFFu) == kVariable && words[i + 3] == storage) variables.insert(words[i + 2]);
    }
    for (size_t i = 5; i + 3 < words.size(); i += words[i] >> 16 ? words[i] >> 16 : 1) {
        const bool located = words[i] == kDecorate && variables.count(words[i + 1]) && words[i + 2] == kLocation;
        if (located && words[i + 3] == from) words[i + 3] = to;
    }
    return words;
}

// The words with the Binding `from` of every variable of descriptor set `set` made `to`.
inline std::vector<uint32_t> WithBinding(std::vector<uint32_t> words, uint32_t set, uint32_t from, uint32_t to) {
    const uint32_t kDecorate = (4u << 16) | 71u, kBinding = 33u, kDescriptorSet = 34u;
    std::set<uint32_t> variables;
    for (size_t i = 5; i + 3 < words.size(); i += words[i] >> 16 ? words[i] >> 16 : 1) {
        if (words[i] == kDecorate && words[i + 2] == kDescriptorSet && words[i + 3] == set)
            variables.insert(words[i + 1]);
    }
    for (size_t i = 5; i + 3 < words.size(); i += words[i] >> 16 ? words[i] >> 16 : 1) {
        const bool bound = words[i] == kDecorate && variables.count(words[i + 1]) && words[i + 2] == kBinding;
        if (bound && words[i + 3] == from) words[i + 3] = to;
    }
    return words;
}

#endif
