/*
 * The simulated security engine behind the emulated queues. It runs one request at a time
 * on the driver's copy of the record (the caller holds the queue lock): fills the outputs and
 * the engine code, reads and writes data buffers at the addresses the record carries, and
 * answers with the errno the driver returns. Requests it does not simulate answer ENOSYS.
 */
#ifndef DEVNODES_SEP_ENGINE_H
#define DEVNODES_SEP_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "devnodes/sepq_wire.h"

namespace sepq {

// Returns 0 or the errno the request fails with; a refusal may leave a reason number in the
// record's engine-code field.
int EngineRun(const WireCommand &cmd, uint8_t *record);

void EngineSetAbi(uint32_t major, uint32_t minor);
size_t EngineDmaRegistrations();
void EngineReset();

// A buffer registered for DMA: its address, size and directions (bit 0 toward the engine,
// bit 1 from it).
struct DmaRegion {
    uint32_t address;
    uint32_t size;
    uint32_t dir;
};
bool EngineDmaLookup(int32_t memId, DmaRegion *region);

// Applet sessions, commands and the engine RPCs (sep_sessions.cpp): ENOSYS for any other
// command. Reset drops sessions, applet state and running RPC operations.
int AppletEngineRun(const WireCommand &cmd, uint8_t *record);
void AppletEngineReset();

// SEP_RPC (sep_rpc.cpp).
int RpcRun(const WireCommand &cmd, uint8_t *record);

// Context sizes the engine reports per query and algorithm type (0: unknown type).
uint32_t EngineCtxSize(uint32_t queryNr, uint32_t algType);

} // namespace sepq

#endif
