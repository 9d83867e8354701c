// Shared by the simulated firmware's units: the kick as the scheduler keeps it (kicks.cpp), the
// walk of a compute control stream and the kick trace (trace.cpp).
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

// The compute control stream as the data master reads it: program blocks of seven words (six in
// the indirect dispatch form), event-update blocks of ten (seven program words, the status word's
// address high and low, the value the program writes there), fence blocks, link words followed to
// their target, and the terminate word.
struct CdmWalk {
    uint32_t dispatches = 0;    // program blocks other than fences and event updates
    uint32_t fences = 0;
    uint32_t eventUpdates = 0;
    bool terminated = false;
    uint64_t faultAddr = 0;     // the address that could not be read, when not terminated
};
// With `execute`, event-update blocks write their value to their status word (what the GPU
// does when it reaches them); with `out`, each block is printed there with its meaning.
CdmWalk WalkCdmStream(uint64_t addr, bool execute, FILE* out);

// What the transfer engine did with one command (transfer.cpp).
struct TransferOutcome {
    bool fault = false;         // nothing was written; the reason went to the debug print and
                                // the fault count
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
