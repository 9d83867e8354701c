// The ICD entry: the dispatch table, the extension-function lookup and clIcdGetPlatformIDsKHR.
#pragma once

#include "opencl/runtime/ocl_cl.h"

// The address of the dispatch table (a cl_icd_dispatch). No lock, no failure.
const void* OCL_GetDispatchTable();

cl_int VLT_clIcdGetPlatformIDsKHR(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms);
// The six extension functions by exact name, else null (also for a null name). No lock; never
// creates the global context.
void* VLT_clGetExtensionFunctionAddress(const char* func_name);
// A null platform or the runtime's platform goes on to the same lookup; any other gives null.
void* VLT_clGetExtensionFunctionAddressForPlatform(cl_platform_id platform, const char* func_name);
