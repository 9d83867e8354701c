/*
 * The security-engine queues "/dev/kvq_sep_q0" and "/dev/kvq_sep_q1" as emulated nodes: every
 * ioctl is checked against the interface table (magic, number, size and direction), copied in
 * as a driver would, run by the simulated engine (or failed by a test's fault), copied back and
 * logged. Both queues share one engine.
 */
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "devnodes/devnodes.h"
#include "devnodes/sepq_control.h"
#include "families.h"
#include "sep_engine.h"
#include "sep_engine_internal.h"
#include "sep_rpc.h"

namespace sepq {
namespace {

struct Fault {
    enum Kind { kErrno, kReturn, kEngineCode } kind;
    int err;
    int rc;
    uint32_t code;
};

struct QueueState {
    std::mutex mutex;
    std::map<uint32_t, Fault> faults;
    ReplyHook hook;
    std::vector<IoctlRecord> log;
};

QueueState &Q()
{
    static QueueState *state = new QueueState;
    return *state;
}

int QueueIoctl(devnodes::DevNodeFile *file, unsigned long request, void *arg)
{
    QueueState &q = Q();
    IoctlRecord entry{file->path, static_cast<uint32_t>(request), false, {}, {}, -1, ENOTTY};
    const WireCommand *cmd = MatchRequest(static_cast<uint32_t>(request));
    if (cmd != nullptr && arg == nullptr)
        entry.err = EFAULT;
    if (cmd == nullptr || arg == nullptr) {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.log.push_back(entry);
        errno = entry.err;
        return -1;
    }
    entry.accepted = true;

    // The driver works on its own copy and writes it back whatever the outcome, so a refusal
    // can carry the engine's reason.
    std::vector<uint8_t> record(static_cast<uint8_t *>(arg), static_cast<uint8_t *>(arg) + cmd->size);
    entry.in = record;
    int rc = 0;
    int err = 0;
    ReplyHook hook;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        auto fault = q.faults.find(cmd->nr);
        if (fault != q.faults.end()) {
            const Fault &f = fault->second;
            if (f.kind == Fault::kErrno)
                err = f.err;
            else if (f.kind == Fault::kReturn)
                rc = f.rc;
            if (cmd->HasEngineCode() && (f.kind != Fault::kReturn))
                WriteField(*cmd, record.data(), "err", f.code);
        } else {
            err = EngineRun(*cmd, record.data());
            hook = q.hook;
        }
    }
    if (hook)
        err = hook(cmd->nr, record.data(), err);
    if (err != 0)
        rc = -1;
    std::memcpy(arg, record.data(), record.size());

    entry.out = record;
    entry.result = rc;
    entry.err = err;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.log.push_back(std::move(entry));
    }
    if (rc == -1)
        errno = err;
    return rc;
}

void QueueReset()
{
    QueueState &q = Q();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.faults.clear();
    q.hook = nullptr;
    q.log.clear();
    EngineReset();
}

// Registered only in 32-bit programs (RegisterSepQueues).
[[maybe_unused]] const devnodes::DevNodeOps kQueueOps = {
    nullptr,
    QueueIoctl,
    nullptr,
    QueueReset,
};

} // namespace

void SetAbiVersion(uint32_t major, uint32_t minor)
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    EngineSetAbi(major, minor);
}

void SetErrno(uint32_t nr, int err, uint32_t engineReason)
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    Q().faults[nr] = Fault{Fault::kErrno, err, -1, engineReason};
}

void SetReturn(uint32_t nr, int rc)
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    Q().faults[nr] = Fault{Fault::kReturn, 0, rc, 0};
}

void SetEngineCode(uint32_t nr, uint32_t code)
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    Q().faults[nr] = Fault{Fault::kEngineCode, 0, 0, code};
}

void ClearFaults()
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    Q().faults.clear();
}

void SetReplyHook(ReplyHook hook)
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    Q().hook = std::move(hook);
}

std::vector<IoctlRecord> Log()
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    return Q().log;
}

void ClearLog()
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    Q().log.clear();
}

size_t LiveDmaRegistrations()
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    return EngineDmaRegistrations();
}

size_t LiveEngineContexts()
{
    std::lock_guard<std::mutex> lock(Q().mutex);
    return engine::LiveContexts() + rpc::LiveOps();
}

void Reset()
{
    QueueReset();
}

} // namespace sepq

namespace devnodes {

void RegisterSepQueues()
{
    // The records carry 32-bit user addresses: the engine is emulated for 32-bit programs only.
#if UINTPTR_MAX == 0xFFFFFFFFu
    RegisterNode(sepq::kQueue0, &sepq::kQueueOps);
    RegisterNode(sepq::kQueue1, &sepq::kQueueOps);
#endif
}

} // namespace devnodes
