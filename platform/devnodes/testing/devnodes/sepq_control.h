/*
 * Test controls of the emulated security-engine queues ("/dev/kvq_sep_q0", "/dev/kvq_sep_q1"):
 * the driver's interface version, per-command faults, a hook on replies, and the log of every
 * ioctl with copies of the record as it went in and came back. Never included by a deliverable.
 */
#ifndef DEVNODES_SEPQ_CONTROL_H
#define DEVNODES_SEPQ_CONTROL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sepq {

constexpr const char *kQueue0 = "/dev/kvq_sep_q0";
constexpr const char *kQueue1 = "/dev/kvq_sep_q1";

// Interface version the driver reports (initially 1.0).
void SetAbiVersion(uint32_t major, uint32_t minor);

// Command nr fails with -1 and err; the record still comes back, with engineReason in its
// engine-code field when it has one (the engine's reason for the refusal).
void SetErrno(uint32_t nr, int err, uint32_t engineReason = 0);
// Command nr returns rc (a negative value other than -1) without touching errno.
void SetReturn(uint32_t nr, int rc);
// Command nr succeeds at the driver level but the engine reports code.
void SetEngineCode(uint32_t nr, uint32_t code);
void ClearFaults();

// Runs after the simulated engine on every accepted request that no fault short-cuts, on the
// record that goes back.
// It returns the errno the request ends with (err keeps the engine's outcome), so a test can
// also stand in for a service the simulated engine lacks.
using ReplyHook = std::function<int(uint32_t nr, uint8_t *record, int err)>;
void SetReplyHook(ReplyHook hook);

struct IoctlRecord {
    std::string path;          // the queue the descriptor was opened on
    uint32_t request;
    bool accepted;             // false: magic, number or size/direction did not match
    std::vector<uint8_t> in;   // the record as the caller passed it
    std::vector<uint8_t> out;  // the record as it went back
    int result;                // ioctl's return value
    int err;                   // errno when result is -1
};
std::vector<IoctlRecord> Log();
void ClearLog();

// Registrations for DMA currently held by the simulated engine.
size_t LiveDmaRegistrations();

// Engine contexts an init request started and no final request has ended yet, the RPC signing
// and verifying operations included.
size_t LiveEngineContexts();

// Back to the initial state: version 1.0, no faults, no hook, empty log, no registrations.
void Reset();

} // namespace sepq

#endif
