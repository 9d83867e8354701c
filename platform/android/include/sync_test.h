/*
 * Fence machinery of the libsync stand-in, for the node families that emulate timeline devices
 * and for tests; never included by a deliverable.
 *
 * A fence is the read end of a pipe. While it is pending the fence registry (keyed by the
 * pipe's inode) holds the write end; signalling closes it, so every fd of the fence (dups
 * included) polls readable from then on. A merged fence signals when all its parts have.
 */
#ifndef SYNC_TEST_H
#define SYNC_TEST_H

#include <string>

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

/* 1 signalled, 0 pending, -1 not a fence. */
int SyncTestFenceStatus(int fd);
/* The name a fence was created or merged under ("" when fd is no fence). */
std::string SyncTestFenceName(int fd);
/* Fences still pending (each holds one descriptor inside the registry). */
int SyncTestPendingFences();
/* The next call of "sync_wait" or "sync_merge" fails with err. */
void SyncTestFailNext(const char* function, int err);
/* Clears the faults and the call counts. Fences keep their state. */
void SyncTestReset();
/* Calls of "sync_wait" or "sync_merge" since the last reset. */
int SyncTestCallCount(const char* function);

#endif
