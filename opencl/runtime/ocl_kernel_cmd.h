// Kernel and synchronisation commands: kernel launches (NDRange and Task), markers, barriers and
// the wait for events. Each takes the common enqueue frame; the graph rules decide how the command
// orders earlier and later work. A launch is checked here and filled with its launch data; it is
// submitted when the executor runs it. Native kernels are not supported by the embedded profile.
//
// May call: the enqueue frame, queues, events, kernels, launch data.
#pragma once

#include "opencl/runtime/ocl_cl.h"

cl_int VLT_clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                                  const size_t* global_work_offset, const size_t* global_work_size,
                                  const size_t* local_work_size, cl_uint num_events_in_wait_list,
                                  const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueTask(cl_command_queue command_queue, cl_kernel kernel, cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event);
// Always CL_INVALID_OPERATION, without looking at its arguments.
cl_int VLT_clEnqueueNativeKernel(cl_command_queue command_queue, void(CL_CALLBACK* user_func)(void*), void* args,
                                 size_t cb_args, cl_uint num_mem_objects, const cl_mem* mem_list,
                                 const void** args_mem_loc, cl_uint num_events_in_wait_list,
                                 const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueMarker(cl_command_queue command_queue, cl_event* event);
cl_int VLT_clEnqueueMarkerWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                       const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueWaitForEvents(cl_command_queue command_queue, cl_uint num_events, const cl_event* event_list);
cl_int VLT_clEnqueueBarrier(cl_command_queue command_queue);
cl_int VLT_clEnqueueBarrierWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                        const cl_event* event_wait_list, cl_event* event);
