// The services debug print: formatted once, kept in the test capture (the latest
// SVC_TEST_DEBUG_KEPT records, so a long run holds a bounded capture) and echoed to standard error
// (unless LMCSRV_DEBUG_STDERR is "0").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "svcbridge_internal.h"

namespace {

struct DebugState {
    std::mutex lock;
    std::deque<SvcDebugRecord> records;  // the latest SVC_TEST_DEBUG_KEPT
    bool echo;
    DebugState() {
        const char* env = std::getenv("LMCSRV_DEBUG_STDERR");
        // Only the exact text 0 turns the echo off; an unset variable, or a value such as 00,
        // leaves it on.
        echo = !(env && std::strcmp(env, "0") == 0);
    }
};

DebugState& State() {
    // Created on first use and never deleted, so prints made while static destructors run still
    // find a live lock and queue.
    static DebugState* state = new DebugState;
    return *state;
}

}  // namespace

namespace svc {

void DebugPrintV(uint32_t level, const char* file, uint32_t line, const char* format, va_list ap) {
    if (!format) return;
    // The measuring pass consumes its argument list, so it gets a copy and ap stays unread for the
    // second pass.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string text(static_cast<size_t>(n), '\0');
    // The extra byte is the string's own terminator: id %d with 42 gives n = 5, so the limit is 6.
    std::vsnprintf(&text[0], text.size() + 1, format, ap);
    DebugState& s = State();
    // Formatting is finished by now, so the lock covers just the echo and the capture, which
    // therefore see messages in the same order.
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.echo) {
        std::fprintf(stderr, "svcbridge[%u] %s:%u: %s\n", level, file ? file : "", line, text.c_str());
    }
    if (s.records.size() == SVC_TEST_DEBUG_KEPT) s.records.pop_front();
    s.records.push_back(SvcDebugRecord{level, file ? file : "", line, std::move(text)});
}

}  // namespace svc

extern "C" void LMCSRVDebugPrintf(uint32_t ui32Level, const char* pszFile, uint32_t ui32Line,
                                  const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    svc::DebugPrintV(ui32Level, pszFile, ui32Line, pszFormat, ap);
    va_end(ap);
}

std::vector<SvcDebugRecord> SvcTestDebugCaptured() {
    DebugState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Copied while the lock is held, so later prints do not change the caller's list.
    return {s.records.begin(), s.records.end()};
}

void SvcTestClearDebug() {
    DebugState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.clear();
}
