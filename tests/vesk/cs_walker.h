// Reads a control stream as the GPU would: word by word through the services stand-in's
// device-address lookup, following the link pairs the pool writes between control-stream drops.
// Header-only; later recording tests reuse it.
#ifndef TESTS_VESK_CS_WALKER_H
#define TESTS_VESK_CS_WALKER_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "svcbridge_test.h"

struct CsWalk {
    std::vector<uint32_t> words;   // the stream's words, link pairs left out, end word included
    std::vector<uint64_t> blocks;  // device address of each block entered (the start first)
    bool ended = false;            // an end word was read
    std::string error;             // why the walk stopped otherwise
};

// A link pair: word 0 = bit 31 | address bits 32-39 (never 0 here: every heap lies above 4 GiB),
// word 1 = address bits 2-31. End words (0x80000000, 0xA0000000, 0xC0000000) never match.
inline bool CsIsLinkWord(uint32_t word) {
    return (word & 0xFFFFFF00u) == 0x80000000u && (word & 0xFFu) != 0;
}

inline bool CsIsVDMEnd(uint32_t word) { return word == 0xA0000000u || word == 0xC0000000u; }
inline bool CsIsCDMEnd(uint32_t word) { return word == 0x80000000u; }

inline const uint32_t* CsWordAt(uint64_t addr) {
    return static_cast<const uint32_t*>(SvcTestDevAddrToHost(addr));
}

// Walks from `start` until isEnd accepts a word, a link leads nowhere, or maxWords were read.
inline CsWalk WalkControlStream(uint64_t start, const std::function<bool(uint32_t)>& isEnd,
                                size_t maxWords = 1u << 16) {
    CsWalk walk;
    uint64_t addr = start;
    walk.blocks.push_back(addr);
    while (walk.words.size() < maxWords) {
        const uint32_t* word = CsWordAt(addr);
        if (!word) {
            walk.error = "unmapped stream address";
            return walk;
        }
        if (CsIsLinkWord(*word)) {
            const uint32_t* low = CsWordAt(addr + 4);
            if (!low) {
                walk.error = "unmapped link word 1";
                return walk;
            }
            addr = (static_cast<uint64_t>(*word & 0xFFu) << 32) | (*low & ~3u);
            walk.blocks.push_back(addr);
            continue;
        }
        walk.words.push_back(*word);
        if (isEnd(*word)) {
            walk.ended = true;
            return walk;
        }
        addr += 4;
    }
    walk.error = "no end word";
    return walk;
}

// The dwords at a device address, read through the lookup.
inline std::vector<uint32_t> CsReadWords(uint64_t addr, size_t count) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t* word = CsWordAt(addr + 4 * i);
        if (!word) break;
        out.push_back(*word);
    }
    return out;
}

#endif
