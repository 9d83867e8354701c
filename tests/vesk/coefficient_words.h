// The iterators of an uploaded coefficient program as the data sequencer reads them: data word 2k
// is iterator k's control word, and bits 22-30 of word 2k + 1 its destination register.
#ifndef TESTS_VESK_COEFFICIENT_WORDS_H
#define TESTS_VESK_COEFFICIENT_WORDS_H

#include <cstdint>
#include <ostream>
#include <vector>

struct Iterator {
    uint32_t ui32Control;
    uint32_t ui32Register;
    bool operator==(const Iterator& o) const { return ui32Control == o.ui32Control && ui32Register == o.ui32Register; }
};

inline std::ostream& operator<<(std::ostream& o, const Iterator& i) {
    return o << "{0x" << std::hex << i.ui32Control << std::dec << " -> " << i.ui32Register << "}";
}

// The program's words (data segment first) and its iterator count (the code size in words).
inline std::vector<Iterator> CoefficientIterators(const std::vector<uint32_t>& words, uint32_t ui32Iterators) {
    std::vector<Iterator> out;
    for (uint32_t k = 0; k < ui32Iterators && 2 * k + 1 < words.size(); ++k) {
        out.push_back(Iterator{words[2 * k], (words[2 * k + 1] >> 22) & 0x1FF});
    }
    return out;
}

#endif
