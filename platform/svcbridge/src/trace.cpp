// The kick trace of the simulated firmware, and the walk of a compute control stream that both the
// trace and the compute kick use.
//
// When LMC_KICK_TRACE names a file (or a test named one), every kick accepted is appended to it in
// readable form: the call, its context, its sync operations with each prim's name and address, the
// fields of its record, and the control-stream words it points at, read from device memory through
// the stand-in's address lookup and followed across link words.
//
// May call: the device-memory lookup and the sync primitives of this library.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "firmware_internal.h"
#include "svcbridge_internal.h"

namespace {

// Longest stream walked; a longer one is treated as a fault (a loop of link words).
constexpr uint32_t kMaxStreamWords = 1u << 20;
// VDM words printed per kick before the dump is cut short.
constexpr uint32_t kMaxVdmTraceWords = 4096;

constexpr uint32_t kCdmTerminate = 0x80000000u;
constexpr uint32_t kPoolLinkBit = 0x80000000u;    // pool link: bit 31 | address bits 32-39
constexpr uint32_t kStreamLinkBit = 0x40000000u;  // in-stream link: bit 30 | address bits 32-39
constexpr uint32_t kCdmIndirectBit = 1u << 29;
constexpr uint32_t kCdmEventUpdateBit = 1u << 27;  // a ten-word event-update block
constexpr uint32_t kCdmEventUpdateWords = 10;
constexpr uint32_t kCdmFenceFlag = 4;              // word 1's kind flag of a fence block
constexpr uint32_t kVdmTerminate = 0xC0000000u;
constexpr uint32_t kVdmReturn = 0xA0000000u;

struct Trace {
    std::mutex lock;
    bool overridden = false;
    std::string path;
    FILE* file = nullptr;
    std::string openPath;
};

Trace& T() {
    static Trace* t = new Trace;
    return *t;
}

bool ReadWord(uint64_t addr, uint32_t* out) {
    const void* host = svc::DevAddrToHost(addr);
    if (!host) return false;
    __builtin_memcpy(out, host, sizeof(*out));
    return true;
}

// A link word pair's target when `word` starts one (`bit` is the link's marker bit).
bool IsLink(uint32_t word, uint32_t bit) {
    return (word & 0xC0000000u) == bit && (word & ~(bit | 0xFFu)) == 0;
}

uint64_t LinkTarget(uint32_t word0, uint32_t word1) {
    return (static_cast<uint64_t>(word0 & 0xFFu) << 32) | (word1 & ~3u);
}

// The trace file, opened on first use (or again when a test names another one). Lock held.
FILE* File(Trace& t) {
    std::string path = t.path;
    if (!t.overridden) {
        const char* env = getenv(LMC_KICK_TRACE_ENV);
        path = env ? env : "";
    }
    if (path != t.openPath) {
        if (t.file) fclose(t.file);
        t.file = path.empty() ? nullptr : fopen(path.c_str(), "a");
        t.openPath = path;
    }
    return t.file;
}

void PrintOps(FILE* out, const char* label, const LMCSRV_CLIENT_SYNC_PRIM_OP* ops, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const LMCSRV_CLIENT_SYNC_PRIM_OP& op = ops[i];
        std::string name;
        if (!SvcTestSyncPrimName(op.psSyncPrim, &name)) name = "<not a live prim>";
        fprintf(out, "  %s op[%u] %s%s prim %p fw 0x%x \"%s\"", label, i,
                (op.ui32Flags & LMCSRV_SYNC_PRIM_OP_CHECK) ? "check" : "",
                (op.ui32Flags & LMCSRV_SYNC_PRIM_OP_UPDATE)
                    ? ((op.ui32Flags & LMCSRV_SYNC_PRIM_OP_CHECK) ? "+update" : "update")
                    : "",
                static_cast<void*>(op.psSyncPrim), op.psSyncPrim ? op.psSyncPrim->ui32FWAddr : 0u,
                name.c_str());
        if (op.ui32Flags & LMCSRV_SYNC_PRIM_OP_CHECK) fprintf(out, " check 0x%08x", op.ui32CheckValue);
        if (op.ui32Flags & LMCSRV_SYNC_PRIM_OP_UPDATE) fprintf(out, " update 0x%08x", op.ui32UpdateValue);
        fputc('\n', out);
    }
}

void PrintWords(FILE* out, const char* label, const uint32_t* words, uint32_t count) {
    fprintf(out, "  %s", label);
    for (uint32_t i = 0; i < count; ++i) fprintf(out, " %08x", words[i]);
    fputc('\n', out);
}

// The words at a device address on one line (as many as are mapped).
void PrintDeviceWords(FILE* out, const char* label, uint64_t addr, uint32_t count) {
    fprintf(out, "        %s at 0x%010llx:", label, static_cast<unsigned long long>(addr));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = 0;
        if (!ReadWord(addr + 4 * i, &w)) {
            if (i == 0) fprintf(out, " <not mapped>");  // a short program ends its allocation early
            break;
        }
        fprintf(out, " %08x", w);
    }
    fputc('\n', out);
}

// VDM items by their word 0 (top three bits): 0 a state update pair, 1 a uniform-program block
// (or, with bit 25, an indirect draw's six words), 2 a vertex state block (six words with the
// restart bit 28), 3 an index list (one word more per bit of 25-28).
uint32_t VdmItemWords(uint32_t w) {
    switch (w >> 29) {
    case 0: return 2;
    case 1: return (w & 0x02000000u) ? 6 : 3;
    case 2: return (w & 0x10000000u) ? 6 : 5;
    case 3: return 1 + __builtin_popcount(w & 0x1E000000u);
    default: return 1;
    }
}

// What the words of an item point at: the state words a pair loads and the data-sequencer data
// and code a uniform or vertex block names (PDS addresses are offsets in the PDS heap).
void PrintVdmTargets(FILE* out, const uint32_t* item, uint32_t n) {
    uint64_t pds = 0;
    SvcTestHeapSpace("PDS Code and Data", &pds, nullptr);
    const uint32_t kind = item[0] >> 29;
    if (kind == 0 && n == 2) {
        const uint32_t words = (item[0] >> 8) & 0xFFu;
        PrintDeviceWords(out, "state words", (static_cast<uint64_t>(item[0] & 0xFFu) << 32) | (item[1] & ~3u), words);
    } else if (kind == 1 && n == 3) {
        PrintDeviceWords(out, "uniform program data", pds + (item[1] & ~0xFu), 4);
        PrintDeviceWords(out, "uniform program code", pds + (item[2] & ~0xFu), 4);
    } else if (kind == 1 && n == 6) {
        PrintDeviceWords(out, "indirect draw program data", pds + (item[1] & ~0xFu), 4);
        PrintDeviceWords(out, "indirect draw program code", pds + (item[2] & ~0xFu), 4);
    } else if (kind == 2) {
        const uint32_t at = n == 6 ? 2 : 1;
        PrintDeviceWords(out, "vertex program data", pds + (item[at] & ~0xFu), 4);
        PrintDeviceWords(out, "vertex program code", pds + (item[at + 1] & ~0xFu), 4);
    }
}

// The VDM stream up to its terminate or return word, item by item, following pool links (an
// indirect draw's link into its side stream is the GPU's to follow and is not walked).
void PrintVdmStream(FILE* out, uint64_t addr) {
    fprintf(out, "  VDM stream at 0x%010llx:\n", static_cast<unsigned long long>(addr));
    for (uint32_t n = 0; n < kMaxVdmTraceWords;) {
        uint32_t w = 0;
        if (!ReadWord(addr, &w)) {
            fprintf(out, "    0x%010llx: <not mapped>\n", static_cast<unsigned long long>(addr));
            return;
        }
        uint32_t next = 0;
        if (IsLink(w, kPoolLinkBit) && ReadWord(addr + 4, &next)) {
            const uint64_t target = LinkTarget(w, next);
            fprintf(out, "    0x%010llx: %08x %08x link -> 0x%010llx\n",
                    static_cast<unsigned long long>(addr), w, next,
                    static_cast<unsigned long long>(target));
            addr = target;
            n += 2;
            continue;
        }
        if (w == kVdmTerminate || w == kVdmReturn) {
            fprintf(out, "    0x%010llx: %08x%s\n", static_cast<unsigned long long>(addr), w,
                    w == kVdmTerminate ? " terminate" : " return");
            return;
        }
        uint32_t item[8] = {w};
        const uint32_t count = VdmItemWords(w);
        uint32_t have = 1;
        while (have < count && ReadWord(addr + 4 * have, &item[have])) ++have;
        fprintf(out, "    0x%010llx:", static_cast<unsigned long long>(addr));
        for (uint32_t i = 0; i < have; ++i) fprintf(out, " %08x", item[i]);
        fputc('\n', out);
        if (have == count) PrintVdmTargets(out, item, count);
        addr += 4 * have;
        n += have;
    }
    fprintf(out, "    ... (cut after %u words)\n", kMaxVdmTraceWords);
}

void PrintSurface(FILE* out, const char* label, const TQ_SURFACE& s) {
    fprintf(out,
            "  %s memdesc %p offset %u size %ux%ux%u stride %u format %u layout %u samples %u "
            "rect (%d,%d)-(%d,%d)\n",
            label, static_cast<void*>(s.hMemDesc), s.ui32ByteOffset, s.ui32Width, s.ui32Height,
            s.ui32Depth, s.ui32Stride, s.ui32PixelFormat, s.ui32MemoryLayout, s.ui32SampleCount,
            s.i32X0, s.i32Y0, s.i32X1, s.i32Y1);
}

}  // namespace

namespace svc {

CdmWalk WalkCdmStream(uint64_t addr, bool execute, FILE* out) {
    CdmWalk walk;
    uint32_t budget = kMaxStreamWords;
    while (budget-- != 0) {
        uint32_t w = 0;
        if (!ReadWord(addr, &w)) break;
        if (w == kCdmTerminate) {
            if (out) fprintf(out, "    0x%010llx: %08x terminate\n", static_cast<unsigned long long>(addr), w);
            walk.terminated = true;
            return walk;
        }
        if (IsLink(w, kPoolLinkBit) || IsLink(w, kStreamLinkBit)) {
            uint32_t low = 0;
            if (!ReadWord(addr + 4, &low)) {
                addr += 4;
                break;
            }
            const uint64_t target = LinkTarget(w, low);
            if (out) {
                fprintf(out, "    0x%010llx: %08x %08x link -> 0x%010llx\n",
                        static_cast<unsigned long long>(addr), w, low,
                        static_cast<unsigned long long>(target));
            }
            addr = target;
            continue;
        }
        const bool bIndirect = (w & kCdmIndirectBit) != 0;
        const bool bEventUpdate = !bIndirect && (w & kCdmEventUpdateBit) != 0;
        const uint32_t size = bEventUpdate ? kCdmEventUpdateWords : bIndirect ? 6u : 7u;
        uint32_t block[kCdmEventUpdateWords] = {w};
        bool ok = true;
        for (uint32_t i = 1; i < size && ok; ++i) ok = ReadWord(addr + 4 * i, &block[i]);
        if (!ok) break;
        const char* what = "dispatch";
        if (bEventUpdate) {
            what = "event update";
            ++walk.eventUpdates;
            const uint64_t slot = (static_cast<uint64_t>(block[7]) << 32) | block[8];
            if (execute) {
                void* host = DevAddrToHost(slot);
                if (host && (reinterpret_cast<uintptr_t>(host) & 3u) == 0) {
                    __atomic_store_n(static_cast<uint32_t*>(host), block[9], __ATOMIC_RELEASE);
                } else {
                    LMCSRVDebugPrintf(0, "", 0, "QLXKickCDM: event-update slot 0x%llx is not mapped",
                                      static_cast<unsigned long long>(slot));
                }
            }
        } else if ((w & 3u) == 3u && (block[1] & 0xFu) == kCdmFenceFlag) {
            what = "fence";
            ++walk.fences;
        } else {
            ++walk.dispatches;
        }
        if (out) {
            fprintf(out, "    0x%010llx: %s%s", static_cast<unsigned long long>(addr), what,
                    bIndirect ? " (indirect)" : "");
            for (uint32_t i = 0; i < size; ++i) fprintf(out, " %08x", block[i]);
            if (size == 7 && !strcmp(what, "dispatch")) {
                fprintf(out, "  groups %u x %u x %u", block[3] + 1, block[4] + 1, block[5] + 1);
            }
            if (bEventUpdate) {
                fprintf(out, "  writes %u to 0x%llx", block[9],
                        static_cast<unsigned long long>((static_cast<uint64_t>(block[7]) << 32) | block[8]));
            }
            fputc('\n', out);
        }
        addr += 4 * size;
    }
    walk.faultAddr = addr;
    if (out) fprintf(out, "    0x%010llx: <not mapped or too long>\n", static_cast<unsigned long long>(addr));
    return walk;
}

void TraceKick(const Kick& kick, const TraceRecord& r) {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    FILE* out = File(t);
    if (!out) return;
    fprintf(out, "kick %llu %s context %p", static_cast<unsigned long long>(kick.seq), kick.call,
            kick.context);
    if (!kick.name.empty()) fprintf(out, " fence-name \"%s\"", kick.name.c_str());
    fputc('\n', out);
    if (r.ta) {
        const TA_KICK_DATA& k = *r.ta;
        fprintf(out, "  flags 0x%x stream 0x%010llx vdm-sync-pds 0x%llx pixel-event code 0x%llx "
                     "data 0x%llx size-word 0x%x\n",
                k.ui32Flags, static_cast<unsigned long long>(k.ui64VDMControlStreamAddr),
                static_cast<unsigned long long>(k.ui64VDMSyncProgramAddr),
                static_cast<unsigned long long>(k.ui64PixelEventCodeAddr),
                static_cast<unsigned long long>(k.ui64PixelEventDataAddr), k.ui32PixelEventDataSize);
        fprintf(out, "  zls 0x%016llx depth clear 0x%08x stencil word 0x%x samples code %u "
                     "render target %p timeline %d out fence %d\n",
                static_cast<unsigned long long>(k.ui64ZLSControl), k.ui32DepthClearValue,
                k.ui32StencilClearValue, k.ui32SampleCountCode, static_cast<void*>(k.hRenderTarget),
                r.timeline, r.outFence);
        PrintWords(out, "pbe", k.aui32PBEState, 48);
        PrintWords(out, "background", k.aui32BackgroundObject, 8);
        PrintWords(out, "spm", k.aui32SPMBackgroundObject, 8);
        PrintWords(out, "clear colours", k.aui32ClearColour, 8);
        PrintOps(out, "TA", k.asTAOps, k.ui32TAOpCount);
        PrintOps(out, "3D", k.as3DOps, k.ui323DOpCount);
        PrintVdmStream(out, k.ui64VDMControlStreamAddr);
    } else if (r.cdm) {
        const CDM_KICK_DATA& k = *r.cdm;
        fprintf(out, "  stream 0x%010llx border colours 0x%010llx\n",
                static_cast<unsigned long long>(k.ui64CDMControlStreamAddr),
                static_cast<unsigned long long>(k.ui64BorderColourAddr));
        PrintOps(out, "CDM", k.psSyncOps, k.ui32SyncOpCount);
        fprintf(out, "  CDM stream at 0x%010llx:\n", static_cast<unsigned long long>(k.ui64CDMControlStreamAddr));
        WalkCdmStream(k.ui64CDMControlStreamAddr, false, out);
    } else if (r.tq) {
        const TQ_COMMAND& k = *r.tq;
        fprintf(out, "  flags 0x%x fill 0x%08x sources %u filter %u\n", k.ui32Flags, k.ui32FillValue,
                k.ui32SourceCount, k.ui32Filter);
        for (uint32_t i = 0; i < k.ui32SourceCount && i < TQ_COMMAND_MAX_SOURCES; ++i) {
            PrintSurface(out, "source", k.asSources[i]);
        }
        PrintSurface(out, "dest", k.sDest);
        PrintOps(out, "TQ", k.asSyncOps, k.ui32SyncOpCount);
    } else {
        fprintf(out, "  check fence %d update timeline %d out fence %d\n", r.checkFence, r.timeline,
                r.outFence);
        PrintOps(out, "sync", r.ops, r.opCount);
    }
    fflush(out);
}

}  // namespace svc

void SvcTestSetKickTrace(const char* pszPath) {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.overridden = pszPath != nullptr;
    t.path = pszPath ? pszPath : "";
    // The next kick opens whatever is named now; nothing stays open in between.
    if (t.file) fclose(t.file);
    t.file = nullptr;
    t.openPath.clear();
}
