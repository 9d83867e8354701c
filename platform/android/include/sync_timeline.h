/*
 * Timelines of the libsync stand-in, for the node families that emulate timeline devices: a fence
 * is the read end of a pipe. While it is pending the fence registry (keyed by the pipe's inode)
 * holds the write end; signalling closes it, so every fd of the fence (dups included) polls
 * readable from then on. A merged fence signals when all its parts have.
 */
#ifndef SYNC_TIMELINE_H
#define SYNC_TIMELINE_H

struct SyncTimeline;

/* A timeline at value 0. Destroying it signals the fences still pending on it. */
SyncTimeline* SyncTimelineCreate();
void SyncTimelineDestroy(SyncTimeline* timeline);
/* A new fence fd on the timeline that signals at value (at once when already reached), or -1
 * with errno. */
int SyncTimelineCreateFence(SyncTimeline* timeline, const char* name, unsigned value);
/* Adds count to the timeline's value and signals the fences it reaches. */
void SyncTimelineAdvance(SyncTimeline* timeline, unsigned count);
unsigned SyncTimelineValue(const SyncTimeline* timeline);

/* The state of the fence behind fd: 1 signalled, 0 pending, -1 when fd is no sync fence (any other
 * descriptor, a pipe this library did not make, a closed descriptor). */
int SyncFenceStatus(int fd);

#endif
