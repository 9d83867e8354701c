/*
 * Syslog capture for tests: openlog, closelog, syslog, vsyslog (and their fortified forms)
 * record into memory instead of writing to the system log.
 */
#include "devnodes/syslog_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace devnodes {
namespace {

// Shared by the capturing functions and the readers, with every access to the fields below made
// under the mutex. The openlog settings persist between messages, so each captured line takes a
// snapshot of those in force when it is recorded.
struct SyslogState {
    std::mutex mutex;
    bool open = false;
    std::string ident;
    int option = 0;
    int facility = LOG_USER;
    SyslogCalls calls{};
    std::vector<SyslogLine> lines;
};

SyslogState &Log()
{
    // Allocated once and never deleted, so a message logged while static objects are being
    // destroyed still finds a live mutex and list.
    static SyslogState *state = new SyslogState;
    return *state;
}

void Capture(int priority, const char *format, va_list ap)
{
    va_list copy;
    // Formatting takes two passes, and a va_list can't be walked twice: the copy serves the
    // measuring pass and ap stays fresh for the writing one.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error (negative n) or an empty result still records a line, with empty text.
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], text.size() + 1, format, ap);
    SyslogState &s = Log();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Formatting is finished before the lock is taken. Priority is stored exactly as passed, not
    // merged with the facility.
    s.lines.push_back(SyslogLine{s.open ? s.ident : std::string(), s.option, s.facility, priority, text});
}

} // namespace

std::vector<SyslogLine> SyslogLines()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().lines;
}

SyslogCalls SyslogCallCounts()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().calls;
}

// The openlog settings survive, so later lines still carry the current ident.
void ClearSyslog()
{
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().lines.clear();
    Log().calls = SyslogCalls{};
}

} // namespace devnodes

extern "C" {

void openlog(const char *ident, int option, int facility)
{
    devnodes::SyslogState &s = devnodes::Log();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.open = true;
    // The string is copied, so the caller's buffer may change or go away afterwards.
    s.ident = ident != nullptr ? ident : "";
    s.option = option;
    s.facility = facility;
    s.calls.openlogCalls++;
}

// Restores the settings to their initial values; captured lines and counters stay.
void closelog(void)
{
    devnodes::SyslogState &s = devnodes::Log();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.open = false;
    s.ident.clear();
    s.option = 0;
    s.facility = LOG_USER;
    s.calls.closelogCalls++;
}

void vsyslog(int priority, const char *format, va_list ap)
{
    devnodes::Capture(priority, format, ap);
}

void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    devnodes::Capture(priority, format, ap);
    va_end(ap);
}

// The unnamed int is the flag that fortified builds pass; it has no effect on the capture.
void __vsyslog_chk(int priority, int, const char *format, va_list ap)
{
    devnodes::Capture(priority, format, ap);
}

void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    devnodes::Capture(priority, format, ap);
    va_end(ap);
}

} // extern "C"
