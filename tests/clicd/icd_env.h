// Points the OpenCL ICD loader at the built libclcompute and the module loader at the built
// gralloc module, before the first OpenCL call of the test program (and for the programs it runs).
#pragma once

#include <cstdlib>

#include <hardware/hardware.h>

inline bool IcdEnvironmentSet()
{
	static const bool bSet = setenv("OCL_ICD_VENDORS", CLCOMPUTE_ICD_DIR, 1) == 0 &&
	                         setenv(HW_MODULE_PATH_ENV, HWMODULE_DIR, 1) == 0;
	return bSet;
}

// Set at load, before main.
static const bool g_bIcdEnvironment = IcdEnvironmentSet();
