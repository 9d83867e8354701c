// The control streams of the simulated firmware, read as the data masters read them: the compute
// (CDM) stream of a compute kick and the geometry (VDM) stream of a TA kick with the PPP state
// blocks it loads. A walk accepts the items the drivers' streams are made of and nothing else:
// an unknown word, an address outside the memory of the kick's connection, a link that leaves
// its heap or a stream that never ends stops it with a reason. Walks read only; the caller
// applies what a stream does (event-update writes) once the whole stream was accepted.
//
// May call: the device-memory lookup of this library.
#include <stdio.h>

#include <string>
#include <vector>

#include "firmware_internal.h"
#include "svcbridge_internal.h"

namespace {

// Longest stream walked; a longer one is refused (a loop of link words).
constexpr uint32_t kMaxStreamWords = 1u << 20;

constexpr uint32_t kPoolLinkBit = 0x80000000u;    // pool link: bit 31 | address bits 32-39
constexpr uint32_t kStreamLinkBit = 0x40000000u;  // compute stream's own link: bit 30 | bits 32-39

// Compute stream.
constexpr uint32_t kCdmTerminate = 0x80000000u;
constexpr uint32_t kCdmIndirectBit = 1u << 29;      // six words; group counts read from memory
constexpr uint32_t kCdmEventUpdateBit = 1u << 27;   // ten words: a program block, slot, value
constexpr uint32_t kCdmEventUpdateKind = 2;         // word 0 bits 0-1 of an event update
constexpr uint32_t kCdmFenceKind = 3;               // word 0 bits 0-1 of a fence ...
constexpr uint32_t kCdmFenceFlag = 4;               // ... with this word-1 kind flag
constexpr uint32_t kCdmBlockWords = 7;
constexpr uint32_t kCdmIndirectWords = 6;
constexpr uint32_t kCdmEventUpdateWords = 10;
// Word 1's kind flags: per-event update and explicit kernel 0, constant load and uniform program
// 2, fence and program A 4, pipeline kernel 8, event update ahead of the fence, IDF/WDF load and
// program B 0xA.
constexpr uint16_t kCdmKindFlags = (1u << 0) | (1u << 2) | (1u << 4) | (1u << 8) | (1u << 0xA);
constexpr uint32_t kCdmUniformFlag = 2;
constexpr uint32_t kCdmClosingFlag = 0xA;
constexpr uint32_t kCdmSharedUnitsShift = 18;       // word 0: shared registers a block loads, in 16s
constexpr uint32_t kCdmSharedUnitsMask = 0x3FFFu;

// What a program block that is no fence runs, by word 1's kind flag and whether word 0 gives it
// shared registers to load: with flag 2 and shared registers, the uniform program that loads those
// of the dispatch after it (as the geometry stream's uniform program does for a stage); with flag
// 0xA, a constant load that runs a task of its own when it loads shared registers, else the
// program that closes the stream ahead of the fence; anything else runs work-groups of a program
// of its own: a dispatch.
const char* ProgramBlockName(uint32_t w0, uint32_t flag) {
    const bool shared = ((w0 >> kCdmSharedUnitsShift) & kCdmSharedUnitsMask) != 0;
    if (flag == kCdmUniformFlag && shared) return "uniform program";
    if (flag == kCdmClosingFlag) return shared ? "constant load" : "closing program";
    return "dispatch";
}

// Geometry stream, by word 0's top three bits.
enum VdmKind : uint32_t {
    kVdmStateUpdate = 0,  // two words: PPP state words to load
    kVdmProgram = 1,      // uniform program (3 words) or, with bit 25, an indirect draw (6)
    kVdmState = 2,        // VDM state block (5 words, 6 with the restart index)
    kVdmIndexList = 3,
    kVdmLink = 4,
    kVdmTerminateKind = 6,
};
constexpr uint32_t kVdmTerminate = 0xC0000000u;
constexpr uint32_t kVdmIndirectDrawBit = 1u << 25;
constexpr uint32_t kVdmIndirectDrawWords = 6;
constexpr uint32_t kVdmIndirectListWord = 0x60000000u;  // word 3 of an indirect draw
constexpr uint32_t kVdmSideStreamBytes = 32;
constexpr uint32_t kVdmStateFixedBits = 0x0C000000u;     // bits 26-27 of every VDM state block
constexpr uint32_t kVdmRestartBit = 1u << 28;
// Index list: the bits of word 0 and the words they announce.
constexpr uint32_t kIndexIndexed = 1u << 28;
constexpr uint32_t kIndexCount = 1u << 27;
constexpr uint32_t kIndex16 = 1u << 17;
constexpr uint32_t kIndex32 = 1u << 18;
constexpr uint32_t kIndexAddrHigh = 0xFFu;
constexpr uint32_t kIndexKnownBits = 0x7FC60FFFu;  // 22-30, 17-18, 8-11 (primitive), 0-7
struct WordsOfBit {
    uint32_t bit;
    uint32_t words;
};
constexpr WordsOfBit kIndexWords[] = {{28, 1}, {27, 1}, {26, 1}, {25, 1}, {24, 2}, {23, 2}, {22, 1}};
// Primitive codes (bits 8-11) a draw may name: 0-4, 6, 7 and 9-12.
constexpr uint16_t kPrimitiveCodes = 0x1EDF;

// PPP state block header: the words each bit announces. Bits 0-4 the ISP words, 5 the table
// indices, 6 the four fragment program words, 7-9 one word each, 10 the ISP scissor words, 11
// six words per viewport (bits 12-15 the count - 1), 16-21 one word each, 22 one word (the last
// word of the clear state blocks), 25 the terminate state's tile-grid word and zero word.
constexpr WordsOfBit kPppWords[] = {{0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 4},
                                    {7, 1},  {8, 1},  {9, 1},  {10, 2}, {16, 1}, {17, 1}, {18, 1},
                                    {19, 1}, {20, 1}, {21, 1}, {22, 1}, {25, 2}};
constexpr uint32_t kPppTableIndicesBit = 1u << 5;
constexpr uint32_t kPppViewportsBit = 1u << 11;
constexpr uint32_t kPppViewportCount = 0xF000u;
constexpr uint32_t kPppKnownBits = 0x027FFFFFu;
constexpr uint32_t kScissorEntryBytes = 8;

std::string Hex(uint64_t v) {
    char text[24];
    snprintf(text, sizeof(text), "0x%010llx", static_cast<unsigned long long>(v));
    return text;
}
std::string HexWord(uint32_t w) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", w);
    return text;
}

uint64_t PdsBase() {
    static const uint64_t base = [] {
        uint64_t b = 0;
        SvcTestHeapSpace("PDS Code and Data", &b, nullptr);
        return b;
    }();
    return base;
}

// Reads device memory of one connection, keeping the last span it found.
class Reader {
public:
    explicit Reader(LMCSRV_CONNECTION connection) : connection_(connection) {}

    // The words at [addr, addr + 4n) when the connection owns every byte.
    bool Read(uint64_t addr, uint32_t* out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, addr += 4) {
            if (addr < start_ || addr - start_ + 4 > span_.bytes) {
                start_ = addr;
                span_ = svc::OwnedDeviceSpan(connection_, addr);
                if (span_.bytes < 4) return false;
            }
            __builtin_memcpy(&out[i], span_.host + (addr - start_), 4);
        }
        return true;
    }

    // Whether the connection owns every byte of [addr, addr + bytes).
    bool Owns(uint64_t addr, uint64_t bytes) const {
        while (bytes) {
            const svc::DeviceSpan s = svc::OwnedDeviceSpan(connection_, addr);
            if (!s.host) return false;
            if (s.bytes >= bytes) return true;
            addr += s.bytes;
            bytes -= s.bytes;
        }
        return true;
    }

    // The host word at addr when it is the connection's and 4-aligned (a status word).
    uint32_t* StatusWord(uint64_t addr) const {
        const svc::DeviceSpan s = svc::OwnedDeviceSpan(connection_, addr);
        if (s.bytes < 4 || (reinterpret_cast<uintptr_t>(s.host) & 3u) != 0) return nullptr;
        return reinterpret_cast<uint32_t*>(s.host);
    }

    LMCSRV_CONNECTION Connection() const { return connection_; }

private:
    LMCSRV_CONNECTION connection_;
    uint64_t start_ = 0;
    svc::DeviceSpan span_;
};

// One walk: the reader, the observer and the result.
struct Walk {
    Walk(LMCSRV_CONNECTION connection, svc::StreamObserver* o) : mem(connection), observer(o) {}

    bool Fault(uint64_t at, const std::string& why) {
        result.fault = true;
        result.reason = why;
        Item(svc::StreamItem::kFault, at, nullptr, 0, "", 0, result.reason.c_str());
        return false;
    }
    bool Unknown(uint64_t at, uint32_t w) { return Fault(at, "unknown word " + HexWord(w) + " at " + Hex(at)); }
    bool Outside(uint64_t at, uint64_t named) {
        return Fault(at, "item at " + Hex(at) + " names " + Hex(named) + ", outside the connection's memory");
    }
    // A data-sequencer program's data and code segments (offsets in the PDS heap).
    bool Program(uint64_t at, uint32_t dataWord, uint32_t codeWord) {
        for (uint32_t offset : {dataWord, codeWord}) {
            const uint64_t addr = PdsBase() + (offset & ~0xFu);
            if (!mem.Owns(addr, 4)) return Outside(at, addr);
        }
        return true;
    }
    void Item(svc::StreamItem::Kind kind, uint64_t at, const uint32_t* words, uint32_t count,
              const char* what = "", uint64_t target = 0, const char* reason = "") {
        if (observer) observer->Item(svc::StreamItem{kind, at, words, count, what, target, reason});
    }
    // Follows a link pair at `at` whose word 0 is w0: false (a fault) when its second word cannot
    // be read or the target lies outside the link's own heap.
    bool Link(uint64_t* at, uint32_t w0) {
        uint32_t pair[2] = {w0, 0};
        if (!mem.Read(*at + 4, &pair[1], 1)) return Outside(*at, *at + 4);
        const uint64_t target = (static_cast<uint64_t>(w0 & 0xFFu) << 32) | (pair[1] & ~3u);
        const int heap = svc::HeapIndexOf(*at);
        if (heap < 0 || svc::HeapIndexOf(target) != heap) {
            return Fault(*at, "link at " + Hex(*at) + " leaves its heap for " + Hex(target));
        }
        Item(svc::StreamItem::kLink, *at, pair, 2, "", target);
        *at = target;
        return true;
    }

    // Counts the words walked so far; a stream longer than any the drivers write (a loop of
    // links) is refused where the limit is passed.
    bool Count(uint64_t at, uint32_t words) {
        walked += words;
        if (walked <= kMaxStreamWords) return true;
        return Fault(at, "the stream runs past " + std::to_string(kMaxStreamWords) + " words");
    }

    Reader mem;
    svc::StreamObserver* observer;
    svc::StreamWalk result;
    uint64_t walked = 0;
};

bool IsLink(uint32_t word, uint32_t bit) { return (word & ~0xFFu) == bit; }

uint32_t WordsAnnounced(uint32_t header, const WordsOfBit* table, size_t n) {
    uint32_t words = 0;
    for (size_t i = 0; i < n; ++i) {
        if (header & (1u << table[i].bit)) words += table[i].words;
    }
    return words;
}

// The words a PPP state header announces after itself.
uint32_t PppWords(uint32_t header) {
    uint32_t words = WordsAnnounced(header, kPppWords, sizeof(kPppWords) / sizeof(kPppWords[0]));
    if (header & kPppViewportsBit) words += 6 * (((header & kPppViewportCount) >> 12) + 1);
    return words;
}

// A state update loading `count` words from `addr`: a PPP state block whose header announces
// exactly the words loaded, and whose scissor index names an entry of the kick's table.
bool StateBlock(Walk& w, const svc::StreamScope& scope, uint64_t at, uint64_t addr, uint32_t count) {
    uint32_t header = 0;
    if (!w.mem.Owns(addr, 4ull * count) || !w.mem.Read(addr, &header, 1)) return w.Outside(at, addr);
    if ((header & ~kPppKnownBits) != 0) {
        return w.Fault(at, "PPP state block at " + Hex(addr) + " has the unknown header " + HexWord(header));
    }
    if (PppWords(header) + 1 != count) {
        return w.Fault(at, "PPP state block at " + Hex(addr) + " (header " + HexWord(header) + ") holds " +
                               std::to_string(PppWords(header) + 1) + " words, the update loads " +
                               std::to_string(count));
    }
    if (header & kPppTableIndicesBit) {
        uint32_t indices = 0;
        w.mem.Read(addr + 4 * (1 + __builtin_popcount(header & 0x1Fu)), &indices, 1);
        const uint64_t needed = kScissorEntryBytes * (static_cast<uint64_t>(indices & 0xFFFFu) + 1);
        const svc::DeviceSpan table = svc::OwnedDeviceSpan(w.mem.Connection(), scope.scissorTable);
        if (!scope.scissorTable || table.bytes < needed) {
            return w.Fault(at, "PPP state block at " + Hex(addr) + " names scissor entry " +
                                   std::to_string(indices & 0xFFFFu) + ", beyond the kick's scissor table");
        }
    }
    return true;
}

// An index list at `at` with its words: only the bits recording writes, a known primitive, and
// for an indexed list one index size and indices in memory of the connection.
bool IndexList(Walk& w, uint64_t at, const uint32_t* words) {
    const uint32_t w0 = words[0];
    const bool indexed = (w0 & kIndexIndexed) != 0;
    const uint32_t size = (w0 & kIndex16) ? 2 : (w0 & kIndex32) ? 4 : 0;
    const bool sizeOk = indexed ? ((w0 & kIndex16) != 0) != ((w0 & kIndex32) != 0)
                                : (w0 & (kIndex16 | kIndex32 | kIndexAddrHigh)) == 0;
    if ((w0 & ~kIndexKnownBits) != 0 || !(w0 & kIndexCount) || !sizeOk ||
        !((kPrimitiveCodes >> ((w0 >> 8) & 0xFu)) & 1u)) {
        return w.Unknown(at, w0);
    }
    if (indexed) {
        const uint64_t indices = (static_cast<uint64_t>(w0 & kIndexAddrHigh) << 32) | words[1];
        const uint64_t count = words[2];
        if (!w.mem.Owns(indices, count * size)) return w.Outside(at, indices);
    }
    return true;
}

// What a geometry-stream block is, as the trace names it.
const char* VdmItemName(uint32_t w0, uint32_t size) {
    switch (w0 >> 29) {
    case kVdmStateUpdate:
        return "state update";
    case kVdmProgram:
        return size == kVdmIndirectDrawWords ? "indirect draw" : "uniform program";
    case kVdmState:
        return "vertex state";
    case kVdmIndexList:
        return "draw";
    default:
        return "";
    }
}

}  // namespace

namespace svc {

StreamWalk WalkCdmStream(const StreamScope& scope, uint64_t addr, std::vector<SlotWrite>* slots,
                         StreamObserver* observer) {
    Walk w(scope.connection, observer);
    for (;;) {
        uint32_t block[kCdmEventUpdateWords] = {};
        if (!w.mem.Read(addr, &block[0], 1)) {
            w.Fault(addr, "the stream reaches " + Hex(addr) + ", outside the connection's memory");
            break;
        }
        const uint32_t w0 = block[0];
        if (w0 == kCdmTerminate) {
            w.Item(StreamItem::kEnd, addr, block, 1);
            break;
        }
        if (IsLink(w0, kPoolLinkBit) || IsLink(w0, kStreamLinkBit)) {
            if (!w.Link(&addr, w0) || !w.Count(addr, 2)) break;
        } else {
            const bool indirect = (w0 & kCdmIndirectBit) != 0;
            const bool eventUpdate = !indirect && (w0 & kCdmEventUpdateBit) != 0;
            const uint32_t size = eventUpdate ? kCdmEventUpdateWords : indirect ? kCdmIndirectWords : kCdmBlockWords;
            if (w0 & (kPoolLinkBit | kStreamLinkBit)) {
                w.Unknown(addr, w0);
                break;
            }
            if (!w.mem.Read(addr + 4, block + 1, size - 1)) {
                w.Fault(addr, "block at " + Hex(addr) + " runs outside the connection's memory");
                break;
            }
            const uint32_t flag = block[1] & 0xFu;
            if (!((kCdmKindFlags >> flag) & 1u) || (eventUpdate && ((w0 & 3u) != kCdmEventUpdateKind || flag != 0))) {
                w.Fault(addr, "block at " + Hex(addr) + " of unknown kind (" + HexWord(w0) + ", " + HexWord(block[1]) + ")");
                break;
            }
            if (!w.Program(addr, block[1], block[2])) break;
            const char* what = "dispatch";
            if (indirect) {
                const uint64_t counts = (static_cast<uint64_t>(block[3]) << 32) | (block[4] & ~3u);
                if (block[3] > 0xFFu) {
                    w.Unknown(addr + 12, block[3]);
                    break;
                }
                if (!w.mem.Owns(counts, 12)) {
                    w.Outside(addr, counts);
                    break;
                }
                ++w.result.dispatches;
            } else if (eventUpdate) {
                what = "event update";
                const uint64_t slot = (static_cast<uint64_t>(block[7]) << 32) | block[8];
                uint32_t* host = w.mem.StatusWord(slot);
                if (!host) {
                    w.Outside(addr, slot);
                    break;
                }
                if (slots) slots->push_back(SlotWrite{host, block[9]});
                ++w.result.eventUpdates;
            } else if ((w0 & 3u) == kCdmFenceKind && flag == kCdmFenceFlag) {
                what = "fence";
                ++w.result.fences;
            } else {
                what = ProgramBlockName(w0, flag);
                ++w.result.dispatches;
            }
            w.Item(StreamItem::kBlock, addr, block, size, what);
            addr += 4 * size;
            if (!w.Count(addr, size)) break;
        }
    }
    return w.result;
}

StreamWalk WalkVdmStream(const StreamScope& scope, uint64_t addr, StreamObserver* observer) {
    Walk w(scope.connection, observer);
    for (;;) {
        uint32_t item[kVdmIndirectDrawWords + 4] = {};
        if (!w.mem.Read(addr, &item[0], 1)) {
            w.Fault(addr, "the stream reaches " + Hex(addr) + ", outside the connection's memory");
            break;
        }
        const uint32_t w0 = item[0];
        uint32_t size = 1;
        bool ok = true;
        switch (w0 >> 29) {
        case kVdmStateUpdate:  // at least one word, counted in bits 8-15
            size = 2;
            ok = (w0 & 0x1FFF0000u) == 0 && (w0 & 0xFF00u) != 0 ? true : w.Unknown(addr, w0);
            break;
        case kVdmProgram:
            size = (w0 & kVdmIndirectDrawBit) ? kVdmIndirectDrawWords : 3;
            break;
        case kVdmState:
            size = (w0 & kVdmRestartBit) ? 6 : 5;
            ok = (w0 & kVdmStateFixedBits) == kVdmStateFixedBits ? true : w.Unknown(addr, w0);
            break;
        case kVdmIndexList:
            size = 1 + WordsAnnounced(w0, kIndexWords, sizeof(kIndexWords) / sizeof(kIndexWords[0]));
            break;
        case kVdmLink:
            if (!IsLink(w0, kPoolLinkBit)) ok = w.Unknown(addr, w0);
            break;
        case kVdmTerminateKind:
            if (w0 != kVdmTerminate) ok = w.Unknown(addr, w0);
            break;
        default:
            ok = w.Unknown(addr, w0);
            break;
        }
        if (!ok) break;
        if ((w0 >> 29) == kVdmLink) {
            if (!w.Link(&addr, w0) || !w.Count(addr, 2)) break;
            continue;
        }
        if (w0 == kVdmTerminate) {
            w.Item(StreamItem::kEnd, addr, item, 1);
            break;
        }
        if (!w.mem.Read(addr + 4, item + 1, size - 1)) {
            w.Fault(addr, "item at " + Hex(addr) + " runs outside the connection's memory");
            break;
        }
        switch (w0 >> 29) {
        case kVdmStateUpdate:
            ok = StateBlock(w, scope, addr, (static_cast<uint64_t>(w0 & 0xFFu) << 32) | (item[1] & ~3u),
                            (w0 >> 8) & 0xFFu);
            break;
        case kVdmProgram:
            ok = w.Program(addr, item[1], item[2]);
            if (ok && size == kVdmIndirectDrawWords) {
                // The indirect draw's program writes an index list into its side stream, which
                // links back behind these six words.
                const uint64_t side = (static_cast<uint64_t>(item[4] & 0xFFu) << 32) | (item[5] & ~3u);
                if (item[3] != kVdmIndirectListWord || !IsLink(item[4], kPoolLinkBit)) {
                    ok = w.Unknown(addr + 12, item[3] != kVdmIndirectListWord ? item[3] : item[4]);
                } else if (!w.mem.Owns(side, kVdmSideStreamBytes)) {
                    ok = w.Outside(addr, side);
                }
                ++w.result.draws;
            }
            break;
        case kVdmState:
            ok = w.Program(addr, item[size - 4], item[size - 3]);
            break;
        case kVdmIndexList:
            ok = IndexList(w, addr, item);
            ++w.result.draws;
            break;
        default:
            break;
        }
        if (!ok) break;
        w.Item(StreamItem::kBlock, addr, item, size, VdmItemName(w0, size));
        addr += 4 * size;
        if (!w.Count(addr, size)) break;
    }
    return w.result;
}

}  // namespace svc
