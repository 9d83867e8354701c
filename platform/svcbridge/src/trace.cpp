// The kick trace of the simulated firmware.
//
// When LMC_KICK_TRACE names a file (or a test named one), every kick accepted is appended to it in
// readable form: the call, its context (by kind and number), its sync operations with each prim's
// name and firmware address, the fields of its record, and the control-stream items it points at
// as the stream walk meets them (streams.cpp), followed across link words, each named, with the
// words each item points at and the fault that stops a walk the firmware will refuse. Everything
// is named by what the GPU sees (device and firmware addresses, numbers), never by a host pointer,
// which would change from run to run with where the heap lies.
//
// May call: the device-memory lookup, the stream walks and the sync primitives of this library.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "firmware_internal.h"
#include "svcbridge_internal.h"

namespace {

// VDM words printed per kick before the dump is cut short.
constexpr uint32_t kMaxVdmTraceWords = 4096;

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
        fprintf(out, "  %s op[%u] %s%s prim fw 0x%x \"%s\"", label, i,
                (op.ui32Flags & LMCSRV_SYNC_PRIM_OP_CHECK) ? "check" : "",
                (op.ui32Flags & LMCSRV_SYNC_PRIM_OP_UPDATE)
                    ? ((op.ui32Flags & LMCSRV_SYNC_PRIM_OP_CHECK) ? "+update" : "update")
                    : "",
                op.psSyncPrim ? op.psSyncPrim->ui32FWAddr : 0u, name.c_str());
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

// What the words of a VDM item point at: the state words a pair loads and the data-sequencer data
// and code a uniform, indirect-draw or vertex state block names (PDS addresses are offsets in the
// PDS heap).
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

// Prints a stream item by item as a walk meets it: links with their targets, the end word, each
// block with its meaning, and the fault that stopped the walk.
class StreamPrinter : public svc::StreamObserver {
public:
    StreamPrinter(FILE* out, bool vdm) : out_(out), vdm_(vdm) {}

    void Item(const svc::StreamItem& item) override {
        const auto at = static_cast<unsigned long long>(item.addr);
        if (vdm_ && printed_ >= kMaxVdmTraceWords) {
            if (printed_ != UINT32_MAX) fprintf(out_, "    ... (cut after %u words)\n", kMaxVdmTraceWords);
            printed_ = UINT32_MAX;
            return;
        }
        printed_ += item.count;
        switch (item.kind) {
        case svc::StreamItem::kLink:
            fprintf(out_, "    0x%010llx: %08x %08x link -> 0x%010llx\n", at, item.words[0], item.words[1],
                    static_cast<unsigned long long>(item.target));
            return;
        case svc::StreamItem::kEnd:
            fprintf(out_, "    0x%010llx: %08x terminate\n", at, item.words[0]);
            return;
        case svc::StreamItem::kFault:
            fprintf(out_, "    0x%010llx: fault: %s\n", at, item.reason);
            return;
        case svc::StreamItem::kBlock:
            break;
        }
        const uint32_t* w = item.words;
        if (vdm_) {
            fprintf(out_, "    0x%010llx: %s", at, item.what);
            for (uint32_t i = 0; i < item.count; ++i) fprintf(out_, " %08x", w[i]);
            if (w[0] >> 29 == 3) {
                // An index list: its first word, the indices' address when indexed (bit 28), the count.
                const bool indexed = (w[0] >> 28) & 1u;
                fprintf(out_, "  %u %s", w[indexed ? 2 : 1], indexed ? "indices" : "vertices");
            }
            fputc('\n', out_);
            PrintVdmTargets(out_, w, item.count);
            return;
        }
        fprintf(out_, "    0x%010llx: %s%s", at, item.what, item.count == 6 ? " (indirect)" : "");
        for (uint32_t i = 0; i < item.count; ++i) fprintf(out_, " %08x", w[i]);
        if (item.count == 7 && !strcmp(item.what, "dispatch")) {
            fprintf(out_, "  groups %u x %u x %u", w[3] + 1, w[4] + 1, w[5] + 1);
        }
        if (item.count == 10) {
            fprintf(out_, "  writes %u to 0x%llx", w[9],
                    static_cast<unsigned long long>((static_cast<uint64_t>(w[7]) << 32) | w[8]));
        }
        fputc('\n', out_);
    }

private:
    FILE* out_;
    bool vdm_;
    uint32_t printed_ = 0;
};

void PrintSurface(FILE* out, const char* label, const TQ_SURFACE& s) {
    fprintf(out,
            "  %s memory 0x%010llx offset %u size %ux%ux%u stride %u format %u layout %u samples %u "
            "rect (%d,%d)-(%d,%d)\n",
            label, static_cast<unsigned long long>(svc::MemDescDevAddr(s.hMemDesc)), s.ui32ByteOffset,
            s.ui32Width, s.ui32Height, s.ui32Depth, s.ui32Stride, s.ui32PixelFormat, s.ui32MemoryLayout,
            s.ui32SampleCount, s.i32X0, s.i32Y0, s.i32X1, s.i32Y1);
}

// The descriptors a kick hands over, only those it has (-1 is none).
void PrintFences(FILE* out, int checkFence, int timeline, int outFence) {
    if (checkFence < 0 && timeline < 0 && outFence < 0) return;
    fputc(' ', out);
    if (checkFence >= 0) fprintf(out, " check fence fd %d", checkFence);
    if (timeline >= 0) fprintf(out, " update timeline fd %d", timeline);
    if (outFence >= 0) fprintf(out, " out fence fd %d", outFence);
    fputc('\n', out);
}

}  // namespace

namespace svc {

void TraceKick(const Kick& kick, const TraceRecord& r) {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    FILE* out = File(t);
    if (!out) return;
    uint32_t context = 0;
    const char* kind = svc::ContextKind(kick.context, &context);
    fprintf(out, "kick %llu %s on %s context %u", static_cast<unsigned long long>(kick.seq), kick.call, kind,
            context);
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
        fprintf(out, "  zls 0x%016llx depth clear 0x%08x stencil word 0x%x samples code %u\n",
                static_cast<unsigned long long>(k.ui64ZLSControl), k.ui32DepthClearValue,
                k.ui32StencilClearValue, k.ui32SampleCountCode);
        PrintFences(out, -1, r.timeline, r.outFence);
        PrintWords(out, "pbe", k.aui32PBEState, 48);
        PrintWords(out, "background", k.aui32BackgroundObject, 8);
        PrintWords(out, "spm", k.aui32SPMBackgroundObject, 8);
        PrintWords(out, "clear colours", k.aui32ClearColour, 8);
        PrintOps(out, "TA", k.asTAOps, k.ui32TAOpCount);
        PrintOps(out, "3D", k.as3DOps, k.ui323DOpCount);
        fprintf(out, "  VDM stream at 0x%010llx:\n", static_cast<unsigned long long>(k.ui64VDMControlStreamAddr));
        StreamPrinter printer(out, true);
        WalkVdmStream(kick.scope, k.ui64VDMControlStreamAddr, &printer);
    } else if (r.cdm) {
        const CDM_KICK_DATA& k = *r.cdm;
        fprintf(out, "  stream 0x%010llx border colours 0x%010llx\n",
                static_cast<unsigned long long>(k.ui64CDMControlStreamAddr),
                static_cast<unsigned long long>(k.ui64BorderColourAddr));
        PrintOps(out, "CDM", k.psSyncOps, k.ui32SyncOpCount);
        fprintf(out, "  CDM stream at 0x%010llx:\n", static_cast<unsigned long long>(k.ui64CDMControlStreamAddr));
        StreamPrinter printer(out, false);
        WalkCdmStream(kick.scope, k.ui64CDMControlStreamAddr, nullptr, &printer);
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
        PrintFences(out, r.checkFence, r.timeline, r.outFence);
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
