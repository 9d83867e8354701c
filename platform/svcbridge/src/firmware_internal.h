// Shared by the simulated firmware's units: the kick as the scheduler keeps it (kicks.cpp), the
// walks of the control streams (streams.cpp), the kick trace (trace.cpp) and the transfer engine
// (transfer.cpp).
#ifndef SVCBRIDGE_FIRMWARE_INTERNAL_H
#define SVCBRIDGE_FIRMWARE_INTERNAL_H

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "svcbridge.h"
#include "svcbridge_kick.h"
#include "svcbridge_tq.h"

struct SyncTimeline;

namespace svc {

// A control stream as a data master meets it, item by item, for the trace.
struct StreamItem {
    enum Kind { kBlock, kLink, kEnd, kFault } kind = kBlock;
    uint64_t addr = 0;              // where the item starts
    const uint32_t* words = nullptr;  // its words (not for a fault)
    uint32_t count = 0;
    const char* what = "";          // blocks: "dispatch", "fence", "event update"; "state update",
                                    // "uniform program", "indirect draw", "vertex state", "draw"
    uint64_t target = 0;            // links: where the stream goes on
    const char* reason = "";        // faults: why the walk stopped
};
class StreamObserver {
public:
    virtual void Item(const StreamItem& item) = 0;

protected:
    ~StreamObserver() = default;
};

// What a stream may reach: the memory of the kick's connection and, for a geometry stream, its
// kick's scissor table.
struct StreamScope {
    LMCSRV_CONNECTION connection = nullptr;
    uint64_t scissorTable = 0;
};

// An event-update block's write, made once the whole stream was accepted.
struct SlotWrite {
    uint32_t* word;
    uint32_t value;
};

struct StreamWalk {
    uint32_t dispatches = 0;    // compute: program blocks other than fences and event updates
    uint32_t fences = 0;
    uint32_t eventUpdates = 0;
    uint32_t draws = 0;         // geometry: index lists and indirect draws
    bool fault = false;         // the stream was refused; `reason` says where and why
    std::string reason;
};

enum class KickKind { kTA, kCDM, kTransfer, kSyncTransfer };

// A kick as accepted: deep copies only, nothing points back into the caller's records.
struct Kick {
    KickKind kind = KickKind::kSyncTransfer;
    const char* call = "";
    uint64_t seq = 0;
    const void* context = nullptr;
    std::string name;
    std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> ops[2];  // per step; a TA kick's 3D half is step 1
    int halves = 1;
    int half = 0;                 // the next step to run
    int checkFence = -1;          // our own duplicate, closed when the kick finishes
    SyncTimeline* outTimeline = nullptr;
    uint64_t streamAddr = 0;      // first control-stream block (TA and CDM kicks)
    uint32_t kickNumber = 0;      // compute kicks: the number the caller gave, the job reference of a reset
    StreamScope scope;            // what the stream may reach
    std::vector<SlotWrite> slots; // a compute stream's event-update writes, while it runs
    std::unique_ptr<TQ_COMMAND> transfer;  // transfer kicks: the command as handed over
    bool done = false;

    // Back to the state of a new kick; the storage of the ops, the name and the command stays
    // for reuse.
    void Reset() {
        kind = KickKind::kSyncTransfer;
        call = "";
        seq = 0;
        context = nullptr;
        name.clear();
        ops[0].clear();
        ops[1].clear();
        halves = 1;
        half = 0;
        checkFence = -1;
        outTimeline = nullptr;
        streamAddr = 0;
        kickNumber = 0;
        scope = StreamScope{};
        slots.clear();
        done = false;
    }
};

// The caller's records, for the trace only (read during the kick call).
struct TraceRecord {
    const TA_KICK_DATA* ta = nullptr;
    const CDM_KICK_DATA* cdm = nullptr;
    const TQ_COMMAND* tq = nullptr;
    const LMCSRV_CLIENT_SYNC_PRIM_OP* ops = nullptr;
    uint32_t opCount = 0;
    int checkFence = -1;
    int timeline = -1;
    int outFence = -1;
};

// Writes the kick to the trace file when one is named; a no-op otherwise.
void TraceKick(const Kick& kick, const TraceRecord& record);

// The compute stream from `addr` (streams.cpp): program blocks of seven words (six in the indirect
// form), event-update blocks of ten, link words followed within their heap, the terminate word;
// every address a block names must be memory of the connection. `slots`, when given, receives
// the status-word writes of the event-update blocks.
StreamWalk WalkCdmStream(const StreamScope& scope, uint64_t addr, std::vector<SlotWrite>* slots,
                         StreamObserver* observer);
// The geometry stream from `addr`: state updates (each pointing at a PPP state block whose header
// announces the words the update loads), uniform-program, VDM state and indirect-draw blocks,
// index lists, pool links within their heap and the terminate word.
StreamWalk WalkVdmStream(const StreamScope& scope, uint64_t addr, StreamObserver* observer);

// What the transfer engine did with one command (transfer.cpp).
struct TransferOutcome {
    bool fault = false;         // nothing was written; `reason` says why
    std::string reason;
    uint64_t bytesWritten = 0;  // the bytes of the destination rectangle
};
// Runs a copy, conversion or fill through the memory descriptors of its surfaces. Called with the
// firmware's lock held; takes the device-memory lock for each access.
TransferOutcome RunTransfer(const TQ_COMMAND& command);
// Gives back the staging the transfer engine keeps between commands (when a services connection
// is torn down); the next command grows it again.
void ReleaseTransferStaging();

}  // namespace svc

#endif
