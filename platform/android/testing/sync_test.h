/*
 * Test controls of the libsync stand-in: fence states, names and faults; never included by a
 * deliverable. The timelines are in sync_timeline.h.
 */
#ifndef SYNC_TEST_H
#define SYNC_TEST_H

#include <string>

#include "sync_timeline.h"

/* 1 signalled, 0 pending, -1 not a fence. */
int SyncTestFenceStatus(int fd);
/* The name a fence was created or merged under ("" when fd is no fence). */
std::string SyncTestFenceName(int fd);
/* Fences still pending (each holds one descriptor inside the registry). */
int SyncTestPendingFences();
/* Records in the registry: pending fences, and signalled ones not yet forgotten. A signalled
 * fence is forgotten once its descriptors are all closed, found by a look through the process's
 * descriptors that runs when a fence is made and as many were made since the last look as that
 * look found open (64 at least); it goes at the second look that finds it closed. */
int SyncTestFenceRecords();
/* The next call of "sync_wait" or "sync_merge" fails with err. */
void SyncTestFailNext(const char* function, int err);
/* Clears the faults and the call counts. Fences keep their state. */
void SyncTestReset();
/* Calls of "sync_wait" or "sync_merge" since the last reset. */
int SyncTestCallCount(const char* function);

#endif
