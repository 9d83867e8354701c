// The input of the SPIR-V passes fuzz target: an application's specialisation map followed by
// a module. Shared by the target, the tool that writes its seeds from the corpus and the tests
// that replay inputs in every build.
//
// Layout (little-endian):
//   u8   low 4 bits: map entry count n; high 4 bits: which entry point to compile
//   n x  {u32 constantID, u16 offset, u16 size}
//   u16  data size d, then d bytes of specialisation data
//   the rest: the module's words (a trailing part word is ignored)
#ifndef TESTS_SPIRV_FUZZ_PASS_INPUT_H
#define TESTS_SPIRV_FUZZ_PASS_INPUT_H

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace spvfuzz {

struct PassInput {
    uint32_t entryChoice = 0;
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint8_t> data;
    std::vector<uint32_t> words;

    VkSpecializationInfo info() const
    {
        return {static_cast<uint32_t>(entries.size()), entries.empty() ? nullptr : entries.data(), data.size(),
                data.empty() ? nullptr : data.data()};
    }
};

inline bool parsePassInput(const uint8_t* bytes, size_t size, PassInput* in)
{
    size_t at = 0;
    auto take = [&](size_t n, uint64_t* value) {
        if (size - at < n)
            return false;
        *value = 0;
        for (size_t i = 0; i < n; ++i)
            *value |= uint64_t(bytes[at + i]) << (8 * i);
        at += n;
        return true;
    };
    uint64_t head = 0, count = 0;
    if (!take(1, &head))
        return false;
    count = head & 0xF;
    in->entryChoice = uint32_t(head >> 4);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t id = 0, offset = 0, length = 0;
        if (!take(4, &id) || !take(2, &offset) || !take(2, &length))
            return false;
        in->entries.push_back({uint32_t(id), uint32_t(offset), size_t(length)});
    }
    uint64_t dataSize = 0;
    if (!take(2, &dataSize) || size - at < dataSize)
        return false;
    in->data.assign(bytes + at, bytes + at + dataSize);
    at += dataSize;
    in->words.resize((size - at) / 4);
    if (!in->words.empty())
        memcpy(in->words.data(), bytes + at, in->words.size() * 4);
    return true;
}

inline std::vector<uint8_t> makePassInput(const PassInput& in)
{
    std::vector<uint8_t> out;
    auto put = [&](uint64_t value, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    };
    put((in.entryChoice << 4) | (in.entries.size() & 0xF), 1);
    for (size_t i = 0; i < in.entries.size() && i < 15; ++i) {
        put(in.entries[i].constantID, 4);
        put(in.entries[i].offset, 2);
        put(in.entries[i].size, 2);
    }
    put(in.data.size(), 2);
    out.insert(out.end(), in.data.begin(), in.data.end());
    size_t first = out.size();
    out.resize(first + in.words.size() * 4);
    if (!in.words.empty())
        memcpy(out.data() + first, in.words.data(), in.words.size() * 4);
    return out;
}

// A map that gives every specialisation constant of the module (found by its SpecId
// decoration, host byte order) a value of its own size: the input a real application makes.
inline PassInput specialiseAll(const std::vector<uint32_t>& module, uint8_t fill)
{
    PassInput in;
    in.words = module;
    std::map<uint32_t, uint32_t> specIdOf; // constant id -> SpecId
    std::map<uint32_t, size_t> bytesOf;    // constant id -> value size
    for (size_t i = 5; i < module.size();) {
        uint32_t op = module[i] & 0xFFFF, count = module[i] >> 16;
        if (count == 0 || i + count > module.size())
            break;
        if (op == 71 && count == 4 && module[i + 2] == 1) // OpDecorate %c SpecId n
            specIdOf[module[i + 1]] = module[i + 3];
        if ((op == 48 || op == 49) && count == 3) // OpSpecConstantTrue/False
            bytesOf[module[i + 2]] = 4;
        if (op == 50 && count >= 4) // OpSpecConstant
            bytesOf[module[i + 2]] = 4 * size_t(count - 3);
        i += count;
    }
    for (const auto& c : specIdOf) {
        auto size = bytesOf.find(c.first);
        if (size == bytesOf.end() || in.entries.size() == 15)
            continue;
        in.entries.push_back({c.second, uint32_t(in.data.size()), size->second});
        for (size_t b = 0; b < size->second; ++b)
            in.data.push_back(uint8_t(fill + b));
    }
    return in;
}

} // namespace spvfuzz

#endif
