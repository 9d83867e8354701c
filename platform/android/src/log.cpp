// Stand-in of Android's liblog: each record goes to standard error and into an in-process capture
// that tests read through android_test.h. Records are kept whole and in call order, the latest
// ANDROID_LOG_CAPTURE_KEPT of them, so a long run holds a bounded capture.
#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "android_test.h"

namespace {

struct LogState {
    std::mutex lock;
    std::deque<AndroidLogRecord> records;  // the latest ANDROID_LOG_CAPTURE_KEPT
    bool echo = true;
    LogState() {
        const char* env = std::getenv("ANDROID_LOG_STDERR");
        echo = !(env && std::strcmp(env, "0") == 0);
    }
};

LogState& State() {
    static LogState* state = new LogState;  // never destroyed: logging may happen at exit
    return *state;
}

char PriorityLetter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

void Append(int prio, const char* tag, std::string text) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.echo) {
        std::fprintf(stderr, "%c/%s: %s\n", PriorityLetter(prio), tag ? tag : "", text.c_str());
    }
    if (s.records.size() == ANDROID_LOG_CAPTURE_KEPT) s.records.pop_front();
    s.records.push_back(AndroidLogRecord{prio, tag ? tag : "", std::move(text)});
}

}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    if (!fmt) return -1;
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return -1;
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(&text[0], text.size() + 1, fmt, ap);
    Append(prio, tag, std::move(text));
    return n;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (!text) return -1;
    Append(prio, tag, text);
    return static_cast<int>(std::strlen(text));
}

std::vector<AndroidLogRecord> AndroidLogCaptured() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return {s.records.begin(), s.records.end()};
}

void AndroidLogClear() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.clear();
}

void AndroidLogSetEcho(bool echo) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.echo = echo;
}
