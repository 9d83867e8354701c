// The runtime's one log routine: every message goes through the services' debug print with an
// empty file name and line 0, formatted into at most 255 characters. Level 2 is every message;
// level 1 is kept for the summaries of global-context creation.
//
// Calls only the services' debug print.
#pragma once

#include <cstdint>

#include "svcbridge.h"

#define OCL_LOG_LEVEL_SUMMARY 1u
#define OCL_LOG_LEVEL_MESSAGE 2u

void OCL_LogAt(uint32_t ui32Level, const char* pszFormat, ...) LMCSRV_PRINTF(2, 3);
// A message at level 2.
void OCL_Log(const char* pszFormat, ...) LMCSRV_PRINTF(1, 2);
