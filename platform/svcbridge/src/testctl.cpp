// Test controls of the services stand-in: fault injection, call log, live-handle counts and the
// debug capture's storage. Thread-safe; one state per process. The call log is kept only once a
// test has reset, read or cleared the controls, and then only its latest kCallsKept entries, so
// that long runs hold a bounded log and clients that never read it pay nothing for it.
#include <atomic>
#include <cstdarg>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "svcbridge_internal.h"

namespace {

struct Fault {
    uint32_t remaining;  // calls left until the failing one
    LMCSRV_ERROR error;
};

struct TestState {
    std::mutex lock;
    std::map<std::string, Fault, std::less<>> faults;
    std::deque<SvcCall> calls;  // the latest kCallsKept
    // Live handles by kind: the count, and the handles of the kinds that register theirs. Found
    // by the kind's text without building a string, so a steady stream of handles allocates
    // only the set's nodes.
    struct Kind {
        int live = 0;
        std::unordered_set<const void*> handles;
    };
    std::map<std::string, Kind, std::less<>> kinds;
    // The texts last looked up (the stand-in passes literals) and their kinds: map nodes never
    // move. A handle's life names several kinds in turn (an allocation, its CPU mappings), so a
    // few are kept, replaced in turn.
    static constexpr size_t kKindsRemembered = 8;
    struct Remembered {
        const char* text = nullptr;
        Kind* kind = nullptr;
    };
    Remembered remembered[kKindsRemembered];
    size_t nextRemembered = 0;
    Kind* FindKind(const char* kind) {
        for (const Remembered& r : remembered) {
            if (r.text == kind) return r.kind;
        }
        auto it = kinds.find(kind);
        if (it == kinds.end()) return nullptr;
        remembered[nextRemembered] = {kind, &it->second};
        nextRemembered = (nextRemembered + 1) % kKindsRemembered;
        return &it->second;
    }
    Kind& KindOf(const char* kind) {
        if (Kind* k = FindKind(kind)) return *k;
        kinds.emplace(kind, Kind{});
        return *FindKind(kind);
    }
    // Kicks the firmware stopped on a fault: all of them since the process started, and the
    // transfer commands among them since the last reset; each with its latest kFaultsKept reasons.
    uint64_t firmwareFaults = 0;
    std::deque<std::string> firmwareFaultLog;
    uint32_t transferFaults = 0;
    std::deque<std::string> transferFaultLog;
};

constexpr size_t kFaultsKept = 64;
constexpr size_t kCallsKept = 4096;

std::atomic<bool> g_recording{false};
std::atomic<uint32_t> g_faultsArmed{0};  // entries in `faults`, read without the lock

TestState& State() {
    static TestState* state = new TestState;  // outlives every static destructor
    return *state;
}

}  // namespace

namespace svc {

bool ShouldFail(const char* function, LMCSRV_ERROR* error) {
    if (g_faultsArmed.load(std::memory_order_acquire) == 0) return false;
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.faults.find(function);
    if (it == s.faults.end()) return false;
    if (--it->second.remaining != 0) return false;
    *error = it->second.error;
    s.faults.erase(it);
    g_faultsArmed.store(static_cast<uint32_t>(s.faults.size()), std::memory_order_release);
    return true;
}

bool Recording() { return g_recording.load(std::memory_order_relaxed); }

CallRecord::CallRecord(const char* function, std::initializer_list<uint64_t> args,
                       std::initializer_list<const char*> texts)
    : function_(function), recording_(Recording()) {
    if (!recording_) return;
    call_.function = function;
    call_.args.assign(args.begin(), args.end());
    for (const char* t : texts) call_.texts.emplace_back(t ? t : "");
}

LMCSRV_ERROR CallRecord::Done(LMCSRV_ERROR result) {
    if (!recording_) return result;
    call_.result = result;
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.calls.size() == kCallsKept) s.calls.pop_front();
    s.calls.push_back(std::move(call_));
    recording_ = false;
    return result;
}

void HandleCreated(const char* kind) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.KindOf(kind).live;
}

void HandleDestroyed(const char* kind) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    --s.KindOf(kind).live;
}

void Register(const char* kind, const void* handle) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    TestState::Kind& k = s.KindOf(kind);
    k.handles.insert(handle);
    ++k.live;
}

bool Unregister(const char* kind, const void* handle) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    TestState::Kind& k = s.KindOf(kind);
    if (k.handles.erase(handle) == 0) return false;
    --k.live;
    return true;
}

void NoteFirmwareFault(const std::string& reason, bool transfer) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.firmwareFaults;
    if (s.firmwareFaultLog.size() == kFaultsKept) s.firmwareFaultLog.pop_front();
    s.firmwareFaultLog.push_back(reason);
    if (!transfer) return;
    ++s.transferFaults;
    if (s.transferFaultLog.size() == kFaultsKept) s.transferFaultLog.pop_front();
    s.transferFaultLog.push_back(reason);
}

bool IsLive(const char* kind, const void* handle) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const TestState::Kind* k = s.FindKind(kind);
    return k && k->handles.count(handle) != 0;
}

}  // namespace svc

void SvcTestFailCall(const char* pszFunction, uint32_t ui32Nth, LMCSRV_ERROR eError) {
    if (!pszFunction || ui32Nth == 0) return;
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults[pszFunction] = Fault{ui32Nth, eError};
    g_faultsArmed.store(static_cast<uint32_t>(s.faults.size()), std::memory_order_release);
}

void SvcTestClearFaults() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
    g_faultsArmed.store(0, std::memory_order_release);
}

void SvcTestRecordCalls() { g_recording.store(true, std::memory_order_relaxed); }

std::vector<SvcCall> SvcTestCalls() {
    SvcTestRecordCalls();
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return {s.calls.begin(), s.calls.end()};
}

std::vector<SvcCall> SvcTestCallsOf(const char* pszFunction) {
    std::vector<SvcCall> out;
    for (SvcCall& c : SvcTestCalls()) {
        if (c.function == pszFunction) out.push_back(std::move(c));
    }
    return out;
}

void SvcTestClearCalls() {
    SvcTestRecordCalls();
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
}

int SvcTestLiveHandles(const char* pszKind) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.kinds.find(pszKind);
    return it == s.kinds.end() ? 0 : it->second.live;
}

uint64_t SvcTestFirmwareFaultCount() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.firmwareFaults;
}

std::vector<std::string> SvcTestFirmwareFaults() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return {s.firmwareFaultLog.begin(), s.firmwareFaultLog.end()};
}

uint32_t SvcTestTransferFaultCount() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.transferFaults;
}

std::vector<std::string> SvcTestTransferFaults() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return {s.transferFaultLog.begin(), s.transferFaultLog.end()};
}

void SvcTestReset() {
    SvcTestRecordCalls();
    {
        TestState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        s.transferFaults = 0;
        s.transferFaultLog.clear();
    }
    SvcTestClearFaults();
    SvcTestClearCalls();
    SvcTestClearDebug();
    SvcTestClearAppHints();
    SvcTestDeferredHold(false);
    for (const char* heap : {"General", "PDS Code and Data", "VSC Code", "VisTest"}) {
        SvcTestHideHeap(heap, false);
    }
}
