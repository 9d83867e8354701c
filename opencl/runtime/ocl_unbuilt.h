// The API implementations of units not built yet: EGL images as images, kernels and
// their arguments, and the enqueue operations of kernels and synchronisation.
// Each reaches the exported function and its dispatch slot and refuses the call with
// CL_INVALID_OPERATION (a handle call returns null with that code), never pretending success.
// Each unit moves its implementations out of here when it lands.
#pragma once

#include "opencl/runtime/ocl_cl.h"

cl_kernel VLT_clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret);
cl_int VLT_clCreateKernelsInProgram(cl_program program, cl_uint num_kernels, cl_kernel* kernels,
                                    cl_uint* num_kernels_ret);
cl_int VLT_clRetainKernel(cl_kernel kernel);
cl_int VLT_clReleaseKernel(cl_kernel kernel);
cl_int VLT_clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value);
cl_int VLT_clGetKernelInfo(cl_kernel kernel, cl_kernel_info param_name, size_t param_value_size, void* param_value,
                           size_t* param_value_size_ret);
cl_int VLT_clGetKernelArgInfo(cl_kernel kernel, cl_uint arg_indx, cl_kernel_arg_info param_name,
                              size_t param_value_size, void* param_value, size_t* param_value_size_ret);
cl_int VLT_clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info param_name,
                                    size_t param_value_size, void* param_value, size_t* param_value_size_ret);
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
cl_int VLT_clEnqueueMarker(cl_command_queue command_queue, cl_event* event);
cl_int VLT_clEnqueueMarkerWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                       const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueWaitForEvents(cl_command_queue command_queue, cl_uint num_events, const cl_event* event_list);
cl_int VLT_clEnqueueBarrier(cl_command_queue command_queue);
cl_int VLT_clEnqueueBarrierWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                        const cl_event* event_wait_list, cl_event* event);
cl_mem VLT_clCreateFromEGLImageKHR(cl_context context, CLeglDisplayKHR egldisplay, CLeglImageKHR eglimage,
                                   cl_mem_flags flags, const cl_egl_image_properties_khr* properties,
                                   cl_int* errcode_ret);
