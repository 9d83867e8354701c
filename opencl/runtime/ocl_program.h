// Programs: the record, its creation from source and from binaries, reference counting and
// freeing, the compiler unload calls, the two queries, and clBuildProgram, clCompileProgram and
// clLinkProgram, which turn a program into a compiled program through the compiler module or the
// binary reader.
//
// A program is valid while it is in its context's program list with a non-zero count; it is
// freed once its count is 0 and no kernel made from it remains, and then offers its context for
// freeing. Everything runs under the global mutex; the counts are also guarded by the program
// mutex so that kernel code can read them.
//
// May call: the global context, contexts, the compiler module wrappers, the binary reader.
#pragma once

#include <cstdint>

#include "clcompiler.h"
#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"
#include "svcbridge.h"

struct _cl_program
{
	const void* pvDispatch;  // set only when creation succeeded
	cl_context psContext;
	int32_t i32RefCount;
	cl_device_id psDevice;
	char* pszSource;
	uint32_t ui32SourceLength;
	// The application's device binary as given, or one serialised later from the compiled program.
	uint8_t* pui8Binary;
	uint32_t ui32BinarySize;
	OCLCompiledProgram* psCompiled;
	// A compiled object or library given as a binary, once a build took it: every build links it
	// into the executable (psCompiled) again. Null otherwise.
	OCLCompiledProgram* psLinkImage;
	OCLList sKernelList;
	cl_build_status eBuildStatus;
	char* pszBuildOptions;
	char* pszBuildLog;
};

typedef void(CL_CALLBACK* OCLProgramNotifyFn)(cl_program program, void* user_data);

cl_program VLT_clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                                         cl_int* errcode_ret);
cl_program VLT_clCreateProgramWithBinary(cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                                         const size_t* lengths, const unsigned char** binaries, cl_int* binary_status,
                                         cl_int* errcode_ret);
cl_program VLT_clCreateProgramWithBuiltInKernels(cl_context context, cl_uint num_devices,
                                                 const cl_device_id* device_list, const char* kernel_names,
                                                 cl_int* errcode_ret);
cl_int VLT_clRetainProgram(cl_program program);
cl_int VLT_clReleaseProgram(cl_program program);
cl_int VLT_clUnloadCompiler();
cl_int VLT_clUnloadPlatformCompiler(cl_platform_id platform);
cl_int VLT_clGetProgramInfo(cl_program program, cl_program_info param_name, size_t param_value_size, void* param_value,
                            size_t* param_value_size_ret);
cl_int VLT_clGetProgramBuildInfo(cl_program program, cl_device_id device, cl_program_build_info param_name,
                                 size_t param_value_size, void* param_value, size_t* param_value_size_ret);
cl_int VLT_clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options,
                          void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data), void* user_data);
cl_int VLT_clCompileProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list,
                            const char* options, cl_uint num_input_headers, const cl_program* input_headers,
                            const char** header_include_names,
                            void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data), void* user_data);
cl_program VLT_clLinkProgram(cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                             const char* options, cl_uint num_input_programs, const cl_program* input_programs,
                             void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data), void* user_data,
                             cl_int* errcode_ret);

// Internal operations, called with the global mutex held.
cl_program OCL_CreateProgramRecord(cl_context context);
void OCL_FreeProgramRecord(cl_program program);
int OCL_IsProgramValid(cl_program program);
// 1 when the program holds a successfully built executable (a build, or a link that made no
// library), which kernels are made from; 0 after a failed build and for a compiled object or a
// library.
int OCL_ProgramHasExecutable(cl_program program);
int32_t OCL_GetProgramRefCount(cl_program program);
// 1 when the program was freed or stays in use, 0 on failure.
uint32_t OCL_FreeUnusedProgram(cl_program program);
uint32_t OCL_FreeUnusedProgram_Immediate(cl_program program);
// The program mutex, made on first use.
LMCSRV_MUTEX* OCL_GetProgramMutex();
// Takes a new program off its context's list and frees it (a creation that failed).
void OCL_DiscardProgram(cl_program program);
