// Test controls of the services stand-in: fault injection, call log, live-handle counts and the
// debug capture's storage. Thread-safe; one state per process.
#include <cstdarg>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "svcbridge_internal.h"

namespace {

struct Fault {
    uint32_t remaining;  // calls left until the failing one
    LMCSRV_ERROR error;
};

struct TestState {
    std::mutex lock;
    std::map<std::string, Fault> faults;
    std::vector<SvcCall> calls;
    std::map<std::string, int> live;
    std::set<std::pair<std::string, const void*>> handles;
    uint32_t transferFaults = 0;
    std::deque<std::string> transferFaultLog;  // the latest kTransferFaultsKept reasons
};

constexpr size_t kTransferFaultsKept = 64;

TestState& State() {
    static TestState* state = new TestState;  // outlives every static destructor
    return *state;
}

}  // namespace

namespace svc {

bool ShouldFail(const char* function, LMCSRV_ERROR* error) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.faults.find(function);
    if (it == s.faults.end()) return false;
    if (--it->second.remaining != 0) return false;
    *error = it->second.error;
    s.faults.erase(it);
    return true;
}

void RecordCall(SvcCall call) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.push_back(std::move(call));
}

void HandleCreated(const char* kind) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.live[kind];
}

void HandleDestroyed(const char* kind) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    --s.live[kind];
}

void Register(const char* kind, const void* handle) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.handles.insert({kind, handle});
    ++s.live[kind];
}

bool Unregister(const char* kind, const void* handle) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.handles.erase({kind, handle}) == 0) return false;
    --s.live[kind];
    return true;
}

void NoteTransferFault(const std::string& reason) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.transferFaults;
    if (s.transferFaultLog.size() == kTransferFaultsKept) s.transferFaultLog.pop_front();
    s.transferFaultLog.push_back(reason);
}

bool IsLive(const char* kind, const void* handle) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.handles.count({kind, handle}) != 0;
}

}  // namespace svc

void SvcTestFailCall(const char* pszFunction, uint32_t ui32Nth, LMCSRV_ERROR eError) {
    if (!pszFunction || ui32Nth == 0) return;
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults[pszFunction] = Fault{ui32Nth, eError};
}

void SvcTestClearFaults() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
}

std::vector<SvcCall> SvcTestCalls() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls;
}

std::vector<SvcCall> SvcTestCallsOf(const char* pszFunction) {
    std::vector<SvcCall> out;
    for (SvcCall& c : SvcTestCalls()) {
        if (c.function == pszFunction) out.push_back(std::move(c));
    }
    return out;
}

void SvcTestClearCalls() {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
}

int SvcTestLiveHandles(const char* pszKind) {
    TestState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.live.find(pszKind);
    return it == s.live.end() ? 0 : it->second;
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
    for (const char* heap : {"General", "PDS Code and Data", "VSC Code", "VisTest"}) {
        SvcTestHideHeap(heap, false);
    }
}
