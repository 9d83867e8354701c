// The API implementations of units not built yet: images (and EGL images as images), and the
// enqueue operations of image transfers, maps and kernels.
// Each reaches the exported function and its dispatch slot and refuses the call with
// CL_INVALID_OPERATION (a handle call returns null with that code), never pretending success.
// Each unit moves its implementations out of here when it lands.
#pragma once

#include "opencl/runtime/ocl_cl.h"

cl_mem VLT_clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                         const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret);
cl_mem VLT_clCreateImage2D(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                           size_t image_width, size_t image_height, size_t image_row_pitch, void* host_ptr,
                           cl_int* errcode_ret);
cl_mem VLT_clCreateImage3D(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                           size_t image_width, size_t image_height, size_t image_depth, size_t image_row_pitch,
                           size_t image_slice_pitch, void* host_ptr, cl_int* errcode_ret);
cl_int VLT_clGetSupportedImageFormats(cl_context context, cl_mem_flags flags, cl_mem_object_type image_type,
                                      cl_uint num_entries, cl_image_format* image_formats, cl_uint* num_image_formats);
cl_int VLT_clGetImageInfo(cl_mem image, cl_image_info param_name, size_t param_value_size, void* param_value,
                          size_t* param_value_size_ret);
cl_int VLT_clEnqueueReadImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_read, const size_t* origin,
                              const size_t* region, size_t row_pitch, size_t slice_pitch, void* ptr,
                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueWriteImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_write,
                               const size_t* origin, const size_t* region, size_t input_row_pitch,
                               size_t input_slice_pitch, const void* ptr, cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueCopyImage(cl_command_queue command_queue, cl_mem src_image, cl_mem dst_image,
                              const size_t* src_origin, const size_t* dst_origin, const size_t* region,
                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueFillImage(cl_command_queue command_queue, cl_mem image, const void* fill_color,
                              const size_t* origin, const size_t* region, cl_uint num_events_in_wait_list,
                              const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueCopyImageToBuffer(cl_command_queue command_queue, cl_mem src_image, cl_mem dst_buffer,
                                      const size_t* src_origin, const size_t* region, size_t dst_offset,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event);
cl_int VLT_clEnqueueCopyBufferToImage(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_image,
                                      size_t src_offset, const size_t* dst_origin, const size_t* region,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event);
void* VLT_clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map,
                             cl_map_flags map_flags, size_t offset, size_t size, cl_uint num_events_in_wait_list,
                             const cl_event* event_wait_list, cl_event* event, cl_int* errcode_ret);
void* VLT_clEnqueueMapImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags,
                            const size_t* origin, const size_t* region, size_t* image_row_pitch,
                            size_t* image_slice_pitch, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                            cl_event* event, cl_int* errcode_ret);
cl_int VLT_clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr,
                                   cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event);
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
cl_mem VLT_clCreateFromEGLImageKHR(cl_context context, CLeglDisplayKHR egldisplay, CLeglImageKHR eglimage,
                                   cl_mem_flags flags, const cl_egl_image_properties_khr* properties,
                                   cl_int* errcode_ret);
