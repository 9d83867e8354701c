// A uniform program's constant loads run as the data sequencer runs them: each DMA word of its
// code (0xF in bits 28-31, output kind 0 in bits 0-2) copies the words its control word counts
// (bits 0-11) from the 64-bit address in its slot of the data segment into the shared registers
// from the control word's destination (bits 13-27). Header-only, over cs_walker.h's reads.
#ifndef TESTS_VESK_UNIFORM_DMA_H
#define TESTS_VESK_UNIFORM_DMA_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "cs_walker.h"

struct UniformDma {
    uint32_t ui32Slot = 0;         // data-segment slot of the source address (words 2 x slot, + 1)
    uint32_t ui32Destination = 0;  // first shared register written
    uint64_t ui64Source = 0;       // device address of the first word read
    uint32_t ui32Size = 0;         // words
    std::vector<uint32_t> words;   // the words read there (short when the source is unmapped)
};

// The DMAs of the code, in order, over the data segment. A DMA naming words past the segment, or
// whose control word does not load shared registers, fails the test.
inline std::vector<UniformDma> RunUniformDmas(const std::vector<uint32_t>& code, const std::vector<uint32_t>& data) {
    std::vector<UniformDma> dmas;
    for (const uint32_t word : code) {
        if (word >> 28 != 0xF || (word & 7u) != 0) continue;  // only the DMAs load registers
        const uint32_t control = (word >> 16) & 0xFF, slot = (word >> 8) & 0x7F;
        if (control >= data.size() || 2 * slot + 1 >= data.size()) {
            ADD_FAILURE() << "DMA word " << std::hex << word << " names data past the segment";
            continue;
        }
        const uint32_t ctl = data[control];
        EXPECT_TRUE(ctl & 0x10000000u) << "shared registers";
        UniformDma d;
        d.ui32Slot = slot;
        d.ui32Destination = (ctl >> 13) & 0x7FFF;
        d.ui32Size = ctl & 0xFFF;
        d.ui64Source = uint64_t{data[2 * slot + 1]} << 32 | data[2 * slot];
        d.words = CsReadWords(d.ui64Source, d.ui32Size);
        EXPECT_EQ(d.words.size(), d.ui32Size) << "DMA to register " << d.ui32Destination;
        dmas.push_back(std::move(d));
    }
    return dmas;
}

// The shared registers the DMAs load and the word each receives. A register two DMAs write fails
// the test.
inline std::map<uint32_t, uint32_t> LoadedRegisters(const std::vector<UniformDma>& dmas) {
    std::map<uint32_t, uint32_t> registers;
    for (const UniformDma& d : dmas) {
        for (uint32_t i = 0; i < d.words.size(); ++i) {
            EXPECT_TRUE(registers.emplace(d.ui32Destination + i, d.words[i]).second)
                << "register " << d.ui32Destination + i << " loaded twice";
        }
    }
    return registers;
}

// The word each shared register holds once the DMAs have run in order: a later DMA's word replaces
// an earlier one's (robust buffer access zeroes a run of registers, then loads over it the part
// that lies in the bound range).
inline std::map<uint32_t, uint32_t> RegistersAfter(const std::vector<UniformDma>& dmas) {
    std::map<uint32_t, uint32_t> registers;
    for (const UniformDma& d : dmas) {
        for (uint32_t i = 0; i < d.words.size(); ++i) registers[d.ui32Destination + i] = d.words[i];
    }
    return registers;
}

#endif
