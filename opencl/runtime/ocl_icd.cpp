// The ICD entry of the runtime: the dispatch table every handle starts with, the extension-function
// lookup and clIcdGetPlatformIDsKHR. The table is the installed OpenCL headers' cl_icd_dispatch,
// built once at compile time and never written; every filled slot points straight at the
// implementation of its function (the exported functions, ocl_exports.cpp, reach the same ones).
// The slots of the OpenCL 1.2 table that the runtime leaves null (GL, Direct3D and DirectX
// sharing, the device-fission extension) and everything after it stay null.
//
// No state and no lock. May call: the implementations it names.
#include <cstddef>
#include <cstring>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_icd.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_kernel_cmd.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_map.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_platform.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_sampler.h"
#include "opencl/runtime/ocl_transfer.h"
#include "opencl/runtime/ocl_egl.h"

namespace {

// Compares a member's byte offset with its index times the pointer size, so index 13 must lie at
// byte 104 where pointers have 8 bytes. The loader calls by position, not by name: a header that
// adds, drops or moves a member ahead of an anchor would send calls to the wrong function, and
// this stops the build instead.
#define OCL_SLOT(name, index) \
	static_assert(offsetof(cl_icd_dispatch, name) == (index) * sizeof(void*), #name " sits at slot " #index)

// The anchors of the 1.2 table, and the first and last of each run of null slots.
OCL_SLOT(clGetPlatformIDs, 0);
// Indexes 13 and 14 are neighbours, so the pair also proves that no member lies between them; the
// same holds for 65 and 66, 80 and 81, 92 and 93, 107 and 108, and 118 and 119 below.
OCL_SLOT(clSetCommandQueueProperty, 13);
OCL_SLOT(clCreateBuffer, 14);
OCL_SLOT(clUnloadCompiler, 31);
OCL_SLOT(clGetExtensionFunctionAddress, 65);
// First null run: indexes 66 to 80, 15 slots that MakeDispatchTable leaves unassigned. The filled
// slots start again at 81.
OCL_SLOT(clCreateFromGLBuffer, 66);
OCL_SLOT(clEnqueueReleaseD3D10ObjectsKHR, 80);
OCL_SLOT(clSetEventCallback, 81);
OCL_SLOT(clCreateSubDevicesEXT, 89);
OCL_SLOT(clCreateEventFromGLsyncKHR, 92);
OCL_SLOT(clCreateSubDevices, 93);
OCL_SLOT(clGetExtensionFunctionAddressForPlatform, 107);
// Third null run: indexes 108 to 118, 11 slots, followed by the three filled EGL slots at 119 to
// 121.
OCL_SLOT(clCreateFromGLTexture, 108);
OCL_SLOT(clEnqueueReleaseDX9MediaSurfacesKHR, 118);
OCL_SLOT(clCreateFromEGLImageKHR, 119);
OCL_SLOT(clEnqueueReleaseEGLObjectsKHR, 121);

#undef OCL_SLOT

// Fills indexes 0 to 65, 81 to 88, 93 to 107 and 119 to 121, which makes 92 slots. Each assignment
// is type checked against the header's function pointer, so an implementation whose signature
// drifts from the header fails to compile here. The order of the assignments has no effect, as
// each names its member.
constexpr cl_icd_dispatch MakeDispatchTable()
{
	// The empty braces null every slot first. A function that is not assigned below therefore
	// stays a null pointer, which a caller can test for, and not an indeterminate value.
	cl_icd_dispatch t{};
	t.clGetPlatformIDs = VLT_clGetPlatformIDs;
	t.clGetPlatformInfo = VLT_clGetPlatformInfo;
	t.clGetDeviceIDs = VLT_clGetDeviceIDs;
	t.clGetDeviceInfo = VLT_clGetDeviceInfo;
	t.clCreateContext = VLT_clCreateContext;
	t.clCreateContextFromType = VLT_clCreateContextFromType;
	t.clRetainContext = VLT_clRetainContext;
	t.clReleaseContext = VLT_clReleaseContext;
	t.clGetContextInfo = VLT_clGetContextInfo;
	t.clCreateCommandQueue = VLT_clCreateCommandQueue;
	t.clRetainCommandQueue = VLT_clRetainCommandQueue;
	t.clReleaseCommandQueue = VLT_clReleaseCommandQueue;
	t.clGetCommandQueueInfo = VLT_clGetCommandQueueInfo;
	t.clSetCommandQueueProperty = VLT_clSetCommandQueueProperty;
	t.clCreateBuffer = VLT_clCreateBuffer;
	t.clCreateImage2D = VLT_clCreateImage2D;
	t.clCreateImage3D = VLT_clCreateImage3D;
	t.clRetainMemObject = VLT_clRetainMemObject;
	t.clReleaseMemObject = VLT_clReleaseMemObject;
	t.clGetSupportedImageFormats = VLT_clGetSupportedImageFormats;
	t.clGetMemObjectInfo = VLT_clGetMemObjectInfo;
	t.clGetImageInfo = VLT_clGetImageInfo;
	t.clCreateSampler = VLT_clCreateSampler;
	t.clRetainSampler = VLT_clRetainSampler;
	t.clReleaseSampler = VLT_clReleaseSampler;
	t.clGetSamplerInfo = VLT_clGetSamplerInfo;
	t.clCreateProgramWithSource = VLT_clCreateProgramWithSource;
	t.clCreateProgramWithBinary = VLT_clCreateProgramWithBinary;
	t.clRetainProgram = VLT_clRetainProgram;
	t.clReleaseProgram = VLT_clReleaseProgram;
	t.clBuildProgram = VLT_clBuildProgram;
	t.clUnloadCompiler = VLT_clUnloadCompiler;
	t.clGetProgramInfo = VLT_clGetProgramInfo;
	t.clGetProgramBuildInfo = VLT_clGetProgramBuildInfo;
	t.clCreateKernel = VLT_clCreateKernel;
	t.clCreateKernelsInProgram = VLT_clCreateKernelsInProgram;
	t.clRetainKernel = VLT_clRetainKernel;
	t.clReleaseKernel = VLT_clReleaseKernel;
	t.clSetKernelArg = VLT_clSetKernelArg;
	t.clGetKernelInfo = VLT_clGetKernelInfo;
	t.clGetKernelWorkGroupInfo = VLT_clGetKernelWorkGroupInfo;
	t.clWaitForEvents = VLT_clWaitForEvents;
	t.clGetEventInfo = VLT_clGetEventInfo;
	t.clRetainEvent = VLT_clRetainEvent;
	t.clReleaseEvent = VLT_clReleaseEvent;
	t.clGetEventProfilingInfo = VLT_clGetEventProfilingInfo;
	t.clFlush = VLT_clFlush;
	t.clFinish = VLT_clFinish;
	t.clEnqueueReadBuffer = VLT_clEnqueueReadBuffer;
	t.clEnqueueWriteBuffer = VLT_clEnqueueWriteBuffer;
	t.clEnqueueCopyBuffer = VLT_clEnqueueCopyBuffer;
	t.clEnqueueReadImage = VLT_clEnqueueReadImage;
	t.clEnqueueWriteImage = VLT_clEnqueueWriteImage;
	t.clEnqueueCopyImage = VLT_clEnqueueCopyImage;
	t.clEnqueueCopyImageToBuffer = VLT_clEnqueueCopyImageToBuffer;
	t.clEnqueueCopyBufferToImage = VLT_clEnqueueCopyBufferToImage;
	t.clEnqueueMapBuffer = VLT_clEnqueueMapBuffer;
	t.clEnqueueMapImage = VLT_clEnqueueMapImage;
	t.clEnqueueUnmapMemObject = VLT_clEnqueueUnmapMemObject;
	t.clEnqueueNDRangeKernel = VLT_clEnqueueNDRangeKernel;
	t.clEnqueueTask = VLT_clEnqueueTask;
	t.clEnqueueNativeKernel = VLT_clEnqueueNativeKernel;
	t.clEnqueueMarker = VLT_clEnqueueMarker;
	t.clEnqueueWaitForEvents = VLT_clEnqueueWaitForEvents;
	t.clEnqueueBarrier = VLT_clEnqueueBarrier;
	t.clGetExtensionFunctionAddress = VLT_clGetExtensionFunctionAddress;
	t.clSetEventCallback = VLT_clSetEventCallback;
	t.clCreateSubBuffer = VLT_clCreateSubBuffer;
	t.clSetMemObjectDestructorCallback = VLT_clSetMemObjectDestructorCallback;
	t.clCreateUserEvent = VLT_clCreateUserEvent;
	t.clSetUserEventStatus = VLT_clSetUserEventStatus;
	t.clEnqueueReadBufferRect = VLT_clEnqueueReadBufferRect;
	t.clEnqueueWriteBufferRect = VLT_clEnqueueWriteBufferRect;
	t.clEnqueueCopyBufferRect = VLT_clEnqueueCopyBufferRect;
	t.clCreateSubDevices = VLT_clCreateSubDevices;
	t.clRetainDevice = VLT_clRetainDevice;
	t.clReleaseDevice = VLT_clReleaseDevice;
	t.clCreateImage = VLT_clCreateImage;
	t.clCreateProgramWithBuiltInKernels = VLT_clCreateProgramWithBuiltInKernels;
	t.clCompileProgram = VLT_clCompileProgram;
	t.clLinkProgram = VLT_clLinkProgram;
	t.clUnloadPlatformCompiler = VLT_clUnloadPlatformCompiler;
	t.clGetKernelArgInfo = VLT_clGetKernelArgInfo;
	t.clEnqueueFillBuffer = VLT_clEnqueueFillBuffer;
	t.clEnqueueFillImage = VLT_clEnqueueFillImage;
	t.clEnqueueMigrateMemObjects = VLT_clEnqueueMigrateMemObjects;
	t.clEnqueueMarkerWithWaitList = VLT_clEnqueueMarkerWithWaitList;
	t.clEnqueueBarrierWithWaitList = VLT_clEnqueueBarrierWithWaitList;
	t.clGetExtensionFunctionAddressForPlatform = VLT_clGetExtensionFunctionAddressForPlatform;
	// The ICD loader reaches the EGL image functions it hands out through these slots.
	t.clCreateFromEGLImageKHR = VLT_clCreateFromEGLImageKHR;
	t.clEnqueueAcquireEGLObjectsKHR = VLT_clEnqueueAcquireEGLObjectsKHR;
	t.clEnqueueReleaseEGLObjectsKHR = VLT_clEnqueueReleaseEGLObjectsKHR;
	return t;
}

// Being constexpr, the table is complete before any code runs, so no handle can be made ahead of
// it. It has static storage, which keeps its address valid for as long as the library is loaded.
constexpr cl_icd_dispatch kDispatchTable = MakeDispatchTable();

// One row of the name lookup: the exact name that an application asks for and the function it
// gets.
struct ExtensionFunction
{
	const char* pszName;
	// Untyped because functions of different signatures share the table; the caller must cast it
	// back to the function's own type before calling it.
	void* pvFunction;
};

// The names are distinct, so the order of the rows does not change a result.
// clIcdGetPlatformIDsKHR and the two Gralloc functions have no slot assigned in the dispatch
// table; the three EGL functions are in both, and both places must name the same implementation.
const ExtensionFunction kExtensionFunctions[] = {
	{"clIcdGetPlatformIDsKHR", reinterpret_cast<void*>(VLT_clIcdGetPlatformIDsKHR)},
	{"clCreateFromEGLImageKHR", reinterpret_cast<void*>(VLT_clCreateFromEGLImageKHR)},
	{"clEnqueueAcquireEGLObjectsKHR", reinterpret_cast<void*>(VLT_clEnqueueAcquireEGLObjectsKHR)},
	{"clEnqueueReleaseEGLObjectsKHR", reinterpret_cast<void*>(VLT_clEnqueueReleaseEGLObjectsKHR)},
	{"clEnqueueAcquireGrallocObjectsVLT", reinterpret_cast<void*>(VLT_clEnqueueAcquireGrallocObjectsVLT)},
	{"clEnqueueReleaseGrallocObjectsVLT", reinterpret_cast<void*>(VLT_clEnqueueReleaseGrallocObjectsVLT)},
};

}  // namespace

// OCL_CreateImage stores this address in the pvDispatch of each image before handing it out. The
// loader finds the function to call through that pointer, so a handle without it could not be
// dispatched.
const void* OCL_GetDispatchTable() { return &kDispatchTable; }

// Gives the same answer as clGetPlatformIDs, with its error codes and its handling of the
// arguments. The ICD loader asks for this name to collect the platforms of a vendor library.
cl_int VLT_clIcdGetPlatformIDsKHR(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms)
{
	return VLT_clGetPlatformIDs(num_entries, platforms, num_platforms);
}

void* VLT_clGetExtensionFunctionAddress(const char* func_name)
{
	// strcmp may not be given a null pointer, so a null name is answered before the search.
	if (func_name == nullptr)
	{
		return nullptr;
	}
	// A linear, case-sensitive search over six rows. A core function's name such as
	// "clCreateBuffer" is not among them and ends in the null below.
	for (const ExtensionFunction& sEntry : kExtensionFunctions)
	{
		if (std::strcmp(sEntry.pszName, func_name) == 0)
		{
			return sEntry.pvFunction;
		}
	}
	return nullptr;
}

// The platform is recognised by comparing the handle with the global context's platform record; the
// record is read under no lock, as it never moves once made.
void* VLT_clGetExtensionFunctionAddressForPlatform(cl_platform_id platform, const char* func_name)
{
	// A null platform skips the comparison, so the lookup also works before a global context
	// exists.
	if (platform != nullptr)
	{
		// The acquire load keeps the read of psPlatform below from being done ahead of the read of
		// the pointer that leads to it.
		OCLContext* psGC = __atomic_load_n(OCL_GetGlobalContextPtr(), __ATOMIC_ACQUIRE);
		// With no global context there is no platform record that the handle could match. The null
		// test must stand first, as the second half reads through the pointer.
		if (psGC == nullptr || platform != psGC->psPlatform)
		{
			return nullptr;
		}
	}
	return VLT_clGetExtensionFunctionAddress(func_name);
}
