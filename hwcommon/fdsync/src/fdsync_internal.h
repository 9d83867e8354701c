// The timeline-name rule of LMCFDSyncOpen, apart so that names of any length can be checked.
#ifndef HWCOMMON_FDSYNC_INTERNAL_H
#define HWCOMMON_FDSYNC_INTERNAL_H

#define FDSYNC_TIMELINE_NAME_SIZE 32

// Writes "<prefix>-<process>-<pid>" (thread == process, the same pointer) or
// "<prefix>-<process>-<thread>-<pid>" into out, dropping leading characters of the process name
// so that it fits 31 characters. False when the text cannot be made (the timeline stays unnamed).
bool FDSyncTimelineName(char out[FDSYNC_TIMELINE_NAME_SIZE], const char* prefix,
                        const char* process, const char* thread, int pid);

#endif
