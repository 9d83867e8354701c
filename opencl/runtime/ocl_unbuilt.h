// The API implementations of units not built yet: EGL images as images.
// Each reaches the exported function and its dispatch slot and refuses the call with
// CL_INVALID_OPERATION (a handle call returns null with that code), never pretending success.
// Each unit moves its implementations out of here when it lands.
#pragma once

#include "opencl/runtime/ocl_cl.h"

cl_mem VLT_clCreateFromEGLImageKHR(cl_context context, CLeglDisplayKHR egldisplay, CLeglImageKHR eglimage,
                                   cl_mem_flags flags, const cl_egl_image_properties_khr* properties,
                                   cl_int* errcode_ret);
