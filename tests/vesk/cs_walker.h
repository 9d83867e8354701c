// Reads a control stream as the GPU would: word by word through the services stand-in's
// device-address lookup, following the link pairs the pool writes between control-stream drops.
// Header-only; later recording tests reuse it. The VDM helpers split a stream into its items
// (state pairs, uniform blocks, VDM state blocks, index lists) and read the PPP blocks it loads.
#ifndef TESTS_VESK_CS_WALKER_H
#define TESTS_VESK_CS_WALKER_H

#include <stdint.h>

#include <cstring>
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

// A float as the word the GPU reads.
inline uint32_t CsFloatWord(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

/* ---- VDM streams ----------------------------------------------------------------------------- */

// One item of a VDM stream: where it starts and how many words it has.
struct VdmItem {
    enum Kind { kState, kUniform, kIndirect, kVdmState, kIndexList, kEnd, kUnknown } kind;
    size_t at;
    size_t count;
};

// Splits walked VDM words into items by their word 0.
inline std::vector<VdmItem> SplitVdm(const std::vector<uint32_t>& w) {
    std::vector<VdmItem> items;
    for (size_t i = 0; i < w.size();) {
        const uint32_t kind = w[i] >> 29;
        VdmItem item{VdmItem::kUnknown, i, 1};
        if (kind == 0) {
            item = {VdmItem::kState, i, 2};
        } else if (kind == 1) {
            item = (w[i] & 0x02000000u) ? VdmItem{VdmItem::kIndirect, i, 6} : VdmItem{VdmItem::kUniform, i, 3};
        } else if (kind == 2) {
            item = {VdmItem::kVdmState, i, (w[i] & 0x10000000u) ? 6u : 5u};
        } else if (kind == 3) {
            item = {VdmItem::kIndexList, i, 1u + __builtin_popcount(w[i] & 0x1E000000u)};
        } else if (w[i] == 0xA0000000u || w[i] == 0xC0000000u) {
            item = {VdmItem::kEnd, i, 1};
        }
        items.push_back(item);
        i += item.count;
    }
    return items;
}

// Reads a VDM stream item by item, following the pool's links between drops but not the links an
// indirect draw carries into its side stream (those words are the GPU's to fill): the words of
// every item, links left out.
inline std::vector<uint32_t> WalkVdmItems(uint64_t addr, size_t maxWords = 1u << 16) {
    std::vector<uint32_t> out;
    while (out.size() < maxWords) {
        const uint32_t* word = CsWordAt(addr);
        if (!word) break;
        if (CsIsLinkWord(*word)) {
            addr = (static_cast<uint64_t>(*word & 0xFFu) << 32) | (*CsWordAt(addr + 4) & ~3u);
            continue;
        }
        std::vector<uint32_t> one{*word};
        const size_t n = SplitVdm(one)[0].count;
        const std::vector<uint32_t> words = n == 1 ? one : CsReadWords(addr, n);
        out.insert(out.end(), words.begin(), words.end());
        if (CsIsVDMEnd(*word)) break;
        addr += 4 * n;
    }
    return out;
}

inline std::vector<uint32_t> Slice(const std::vector<uint32_t>& w, const VdmItem& item) {
    return std::vector<uint32_t>(w.begin() + item.at, w.begin() + item.at + item.count);
}

// The items of one kind, in stream order.
inline std::vector<std::vector<uint32_t>> VdmItems(const std::vector<uint32_t>& w, VdmItem::Kind kind) {
    std::vector<std::vector<uint32_t>> out;
    for (const VdmItem& item : SplitVdm(w)) {
        if (item.kind == kind) out.push_back(Slice(w, item));
    }
    return out;
}

// The PPP blocks loaded by state pairs (the pass's terminate state excluded: 3 words).
inline std::vector<std::vector<uint32_t>> VdmPPPBlocks(const std::vector<uint32_t>& w) {
    std::vector<std::vector<uint32_t>> out;
    for (const std::vector<uint32_t>& pair : VdmItems(w, VdmItem::kState)) {
        const uint64_t addr = (static_cast<uint64_t>(pair[0] & 0xFFu) << 32) | pair[1];
        const uint32_t n = (pair[0] >> 8) & 0xFFu;
        if (n > 3) out.push_back(CsReadWords(addr, n));
    }
    return out;
}

#endif
