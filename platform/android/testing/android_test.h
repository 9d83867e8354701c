/*
 * Test controls of the Android stand-ins; never included by a deliverable.
 * The log capture keeps the latest ANDROID_LOG_CAPTURE_KEPT records written through liblog, in
 * order, thread-safe.
 */
#ifndef ANDROID_TEST_H
#define ANDROID_TEST_H

#include <string>
#include <vector>

struct AndroidLogRecord {
    int priority;
    std::string tag;
    std::string text;
};

#define ANDROID_LOG_CAPTURE_KEPT 4096u
/* The records logged since the last clear (the latest ANDROID_LOG_CAPTURE_KEPT), oldest first. */
std::vector<AndroidLogRecord> AndroidLogCaptured();
void AndroidLogClear();
/* Stops (false) or resumes (true) the copy of each record to standard error. */
void AndroidLogSetEcho(bool echo);

/* Number of modules hw_get_module has loaded and keeps open. */
int AndroidLoadedModuleCount();

#endif
