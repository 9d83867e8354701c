// The Khronos OpenCL 1.2 API declarations as the runtime compiles against them, plus the
// vendor values of this runtime that the Khronos headers do not carry.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS

#include <CL/cl.h>
#include <CL/cl_egl.h>
#include <CL/cl_ext.h>
#include <CL/cl_icd.h>

// Vendor device parameter: answered with the text "1.2".
#define CL_DEVICE_VENDOR_PARAM_40E0_VLT 0x40E0
