// The driver's log routine seen from below its rule: every call of VeskDebugPrintf with its
// level, function and formatted text, whatever the routine then writes (it never writes an
// information-level message). The calls are caught by a link-time wrapper of the test program
// (target vesk_log_calls, which adds -Wl,--wrap of the routine), so the driver keeps no hook and
// the routine's rule stays as it is.
#ifndef TESTS_VESK_LOG_CALLS_H
#define TESTS_VESK_LOG_CALLS_H

#include <cstdint>
#include <string>
#include <vector>

struct LoggedCall {
    uint32_t ui32Level;
    std::string function;
    std::string text;
};

// Records every call made while it lives, in order (one recorder at a time).
class LogCalls {
public:
    LogCalls();
    ~LogCalls();
    LogCalls(const LogCalls&) = delete;
    LogCalls& operator=(const LogCalls&) = delete;

    std::vector<LoggedCall> Calls() const;
    // The texts of the calls at one level, of every function or of the one named.
    std::vector<std::string> Texts(uint32_t ui32Level, const char* pszFunction = nullptr) const;
    void Clear();
};

#endif
