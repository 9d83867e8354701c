/*
 * Test control: syslog capture. Linking the devnodes_syslog library into a test program
 * replaces openlog, closelog, syslog and vsyslog; every message is kept with the ident,
 * options and facility in force when it was logged, and nothing reaches the system log.
 */
#ifndef DEVNODES_SYSLOG_CAPTURE_H
#define DEVNODES_SYSLOG_CAPTURE_H

#include <string>
#include <vector>

namespace devnodes {

struct SyslogLine {
    std::string ident;    // empty when no openlog is in force
    int option;
    int facility;
    int priority;         // as passed to syslog (level, possibly with a facility)
    std::string text;     // formatted exactly, line feed included
};

struct SyslogCalls {
    unsigned openlogCalls;
    unsigned closelogCalls;
};

std::vector<SyslogLine> SyslogLines();
SyslogCalls SyslogCallCounts();
void ClearSyslog();

} // namespace devnodes

#endif
