// The API implementations of units not built yet: the enqueue operations of kernels.
// Each reaches the exported function and its dispatch slot and refuses the call with
// CL_INVALID_OPERATION (a handle call returns null with that code), never pretending success.
// Each unit moves its implementations out of here when it lands.
#pragma once

#include "opencl/runtime/ocl_cl.h"

cl_int VLT_clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                                  const size_t* global_work_offset, const size_t* global_work_size,
                                  const size_t* local_work_size, cl_uint num_events_in_wait_list,
                                  const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueTask(cl_command_queue command_queue, cl_kernel kernel, cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueNativeKernel(cl_command_queue command_queue, void(CL_CALLBACK* user_func)(void*), void* args,
                                 size_t cb_args, cl_uint num_mem_objects, const cl_mem* mem_list,
                                 const void** args_mem_loc, cl_uint num_events_in_wait_list,
                                 const cl_event* event_wait_list, cl_event* event);
