// Shared by the stand-in's sources: the fault injection of vsc_test.h.
#ifndef BACKEND_FAULTS_H
#define BACKEND_FAULTS_H

#include <string>

#include "vsc.h"

/* True when the armed fault of the named entry point fires on this call. */
bool BackendShouldFail(const char* function);
/* Forgets constants and shader results a test asked the next compiles to report. */
void BackendClearReplacedConstants();
/* Counts a shader made outside a compile (read from a binary) among the live ones. */
void BackendCountShader(int iDelta);

/* Hands the text of a refused compile to the context's debug callback and keeps it for the tests. */
void BackendReportRefusal(LMCVARIDEX_CONTEXT hContext, const std::string& text);

#endif
