/*
 * Test controls of the shader back-end stand-in; never included by a deliverable.
 */
#ifndef VSC_TEST_H
#define VSC_TEST_H

#include <stdint.h>

#include "vsc.h"

/* Makes the Nth call (counted from now) of the named entry point fail. */
LMCVSC_EXPORT void VscTestFailCall(const char* pszFunction, uint32_t ui32Nth);
LMCVSC_EXPORT void VscTestClearFaults();
/* Live back-end contexts. */
LMCVSC_EXPORT int VscTestLiveContexts();

#endif
