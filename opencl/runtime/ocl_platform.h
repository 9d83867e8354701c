// Platform and device queries: the implementations behind clGetPlatformIDs, clGetPlatformInfo,
// clGetDeviceIDs, clGetDeviceInfo, clCreateSubDevices, clRetainDevice and clReleaseDevice. The
// exported entry points and the ICD dispatch table forward to these unchanged.
//
// The runtime has one platform and one GPU device, both records of the global context. All calls
// except clGetPlatformInfo bring the global context up when it is missing. Handles are compared,
// never dereferenced, before they are known to be the runtime's own records.
#pragma once

#include "opencl/runtime/ocl_cl.h"

// The device's local memory in bytes (CL_DEVICE_LOCAL_MEM_SIZE): no launch takes more.
#define OCL_DEVICE_LOCAL_MEM_SIZE 4096u

// The extension string of the platform and the device.
extern const char g_szOCLExtensions[];

// 1 when the handle is one of the global context's device records (logs "Invalid device handle."
// otherwise, except when there is no global context).
int OCL_IsDeviceValid(cl_device_id device);
// The device-type rule of clGetDeviceIDs and clCreateContextFromType. A device type is a bitfield:
// 0 when one of its bits names the device (the default device is the GPU) or it is
// CL_DEVICE_TYPE_ALL; CL_DEVICE_NOT_FOUND ("Device not found.") when its bits name only other
// types; CL_INVALID_DEVICE_TYPE ("Invalid device type.") for 0 and for bits no type has.
cl_int OCL_CheckDeviceType(cl_device_type device_type);

cl_int VLT_clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms);
cl_int VLT_clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
                             size_t param_value_size, void* param_value,
                             size_t* param_value_size_ret);
cl_int VLT_clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type, cl_uint num_entries,
                          cl_device_id* devices, cl_uint* num_devices);
cl_int VLT_clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                           void* param_value, size_t* param_value_size_ret);
cl_int VLT_clCreateSubDevices(cl_device_id device, const cl_device_partition_property* properties,
                              cl_uint num_devices, cl_device_id* out_devices,
                              cl_uint* num_devices_ret);
cl_int VLT_clRetainDevice(cl_device_id device);
cl_int VLT_clReleaseDevice(cl_device_id device);
