// The link-time wrapper behind LogCalls. The routine is a C++ function, so the wrap names its
// mangled symbol; every call goes on to the routine with the text already formatted.
#include "log_calls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::vector<LoggedCall>* g_psCalls = nullptr;  // the live recorder's, guarded by g_lock

}  // namespace

LogCalls::LogCalls() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_psCalls = new std::vector<LoggedCall>();
}

// The pointer is nulled under the lock, so a later log call finds no list instead of a freed one.
LogCalls::~LogCalls() {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_psCalls;
    g_psCalls = nullptr;
}

std::vector<LoggedCall> LogCalls::Calls() const {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_psCalls ? *g_psCalls : std::vector<LoggedCall>{};
}

std::vector<std::string> LogCalls::Texts(uint32_t ui32Level, const char* pszFunction) const {
    std::vector<std::string> texts;
    // Calls takes the lock and returns a copy. Holding g_lock here as well would deadlock, as
    // std::mutex is not recursive.
    for (const LoggedCall& c : Calls()) {
        if (c.ui32Level == ui32Level && (!pszFunction || c.function == pszFunction)) texts.push_back(c.text);
    }
    return texts;
}

void LogCalls::Clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_psCalls) g_psCalls->clear();
}

extern "C" {
void __real__Z15VeskDebugPrintfjPKcjS0_S0_z(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                                            const char* pszFunction, const char* pszFormat, ...);

// The linker sends calls of the symbol here and resolves the __real_ name to the routine. The
// mangled name encodes the parameter types, so a changed signature needs both names changed.
void __wrap__Z15VeskDebugPrintfjPKcjS0_S0_z(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                                            const char* pszFunction, const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    // Measuring consumes an argument list, so it works on a copy and leaves ap for the writing
    // pass.
    va_list copy;
    va_copy(copy, ap);
    const int length = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pszFormat, ap);
    va_end(ap);
    {
        // The lock is released before the real routine runs.
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_psCalls) g_psCalls->push_back({ui32Level, pszFunction ? pszFunction : "", text});
    }
    // Passing "%s" keeps a percent sign in the finished text from being read as a conversion.
    __real__Z15VeskDebugPrintfjPKcjS0_S0_z(ui32Level, pszSourcePath, ui32Line, pszFunction, "%s", text.c_str());
}
}
