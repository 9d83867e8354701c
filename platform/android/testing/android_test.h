/*
 * Test controls of the Android stand-ins; never included by a deliverable.
 * The log capture keeps every record written through liblog, in order, thread-safe.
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

/* Every record logged since the last clear, oldest first. */
std::vector<AndroidLogRecord> AndroidLogCaptured();
void AndroidLogClear();
/* Stops (false) or resumes (true) the copy of each record to standard error. */
void AndroidLogSetEcho(bool echo);

/* Number of modules hw_get_module has loaded and keeps open. */
int AndroidLoadedModuleCount();

#endif
