// Kernels: one entry point of a built program made ready to run. Creation copies the shader code
// into device memory and computes the compile-time in-register constants; the kernel keeps one
// value record per argument that clSetKernelArg fills, and answers the three kernel queries.
//
// A kernel is valid while it is in its program's kernel list with a non-zero count; the counts
// are guarded by the kernel mutex as well as the global mutex. A program is freed only once its
// kernel list is empty, so freeing the last kernel offers the program for freeing.
//
// May call: the global context, contexts, programs, the compiler module wrappers, memory objects,
// samplers, device memory and the shader-code heap.
#pragma once

#include <cstdint>

#include "clcompiler.h"
#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_devmem.h"
#include "opencl/runtime/ocl_list.h"
#include "opencl/runtime/vch_memheap.h"
#include "svcbridge.h"

struct OCLContext;

// Kernel code: a block of the shader-code heap (bFromHeap 1) or its own device allocation.
struct OCLCodeMem
{
	void* pvBlock;  // VCH_MEMBLOCK* or OCLDeviceAlloc*
	uint32_t bFromHeap;
};

// The 148-byte block a kernel hands to an attached shader debugger, as 32-bit words: words 0-1
// zero; the temporary register count; the first debugger register plus the debugger register
// count; the compiled program's program word plus the shader's first constant register (where the
// shader's constants start in the program's numbering); the static local size in registers;
// words 6-12 zero; then twelve {kind, value} pairs: {1, register A}, {3, register B},
// {2, register B}, {4, work-group id x, y, z register} (a pair of an unused register stays zero),
// and {7, 3}, {7, 4}, {7, 5}, {7, 0}, {7, 1}, {7, 2}.
enum : uint32_t
{
	OCL_DEBUG_BLOCK_WORDS = 37,
	OCL_DEBUG_BLOCK_TEMPS = 2,
	OCL_DEBUG_BLOCK_REGISTER_END = 3,
	OCL_DEBUG_BLOCK_PROGRAM_SUM = 4,
	OCL_DEBUG_BLOCK_STATIC_LOCAL = 5,
	OCL_DEBUG_BLOCK_PAIRS = 13,
	OCL_DEBUG_BLOCK_PAIR_COUNT = 12,
	OCL_DEBUG_REGISTER_COUNT = 2,
};

// The value of one argument, as clSetKernelArg stored it.
struct OCLKernelArg
{
	uint32_t bSet;
	uint32_t bNoData;  // a __local argument, or a null buffer, image or sampler
	cl_mem psMemObj;
	cl_sampler psSampler;
	uint64_t uiByValDevAddr;  // where submission uploaded the bytes
	uint8_t* pui8ByValue;
	uint32_t ui32Size;
	uint32_t ui32LocalOffset;  // in 32-bit registers
};

struct _cl_kernel
{
	const void* pvDispatch;
	cl_program psProgram;
	char* pszName;
	OCLKernelArg** ppsArgs;
	OCLKernelArgDesc* psArgDescs;
	uint32_t ui32NumArgs;
	OCLList sCommandList;  // launches that still use the kernel
	uint32_t ui32RefCount;
	// The references the application holds (under the global mutex; never any on a variant): the
	// rest are the runtime's, taken by launches, recompile tasks and the ring of variants.
	uint32_t ui32AppRefCount;
	// The last recompile task scheduled for the kernel, valid until the runtime is torn down.
	LMCSRV_DEFERRED_TASK hLastRecompileTask;
	uint64_t uiCodeAddress;         // of the main entry
	uint64_t uiSecondEntryAddress;  // of the second entry, when the shader has two programs; else 0
	OCLCodeMem sCodeMem;
	// The shader's shared-update program in code memory of its own, or null when it has none, and
	// its code address (the secondary task that every launch's constant load starts).
	OCLCodeMem* psSharedUpdateCode;
	uint64_t uiSharedUpdateAddress;
	// The data-sequencer program that starts the kernel's tasks (null when it could not be made:
	// the kernel is then never submitted), its data size in dwords and its temporaries.
	VCH_MEMBLOCK* psPDSCode;
	VCH_MEMBLOCK* psPDSData;
	uint32_t ui32PDSDataSize;
	uint32_t ui32PDSTemps;
	// With a shader debugger attached: the two registers claimed after the shader's input registers
	// (the first is the input register count), and the block the debugger reads (OCL_DEBUG_BLOCK_*).
	// All zero without a debugger.
	uint32_t ui32FirstDebugRegister;
	uint32_t ui32DebugRegisterCount;
	uint32_t aui32DebugBlock[OCL_DEBUG_BLOCK_WORDS];
	// The code's CPU mapping, kept while the debugger knows the code (a device-allocated code
	// memory stays mapped until the kernel goes), and whether the code was announced to it.
	void* pvDebugCodeMapping;
	uint32_t bDebugShaderAnnounced;
	OCLKernelDesc* psDesc;  // a copy of the program's description (its parts stay the program's)
	HW_SHADER* psShader;
	// The description's spilled constant arrays, uploaded at creation (one device allocation each).
	OCLDeviceAlloc** ppsSpilledArrays;
	uint32_t ui32SpilledArrayCount;
	uint32_t* pui32CompileConstants;  // one word per in-register constant
	uint32_t ui32CompileConstantsSize;
	uint32_t ui32MaxWorkGroupSize;
	// Specialised variants (ocl_recompile.h). A variant shares its base's argument values, keeps its
	// own __local layout and owns the compiled program it was made from; an application kernel made
	// while recompiling is on keeps the recompile record with its ring of variants.
	uint32_t ui32VariantTotalLocal;  // in 32-bit registers
	uint32_t ui32VariantSpilledCount;
	uint32_t ui32VariantSpilledBytes;
	uint32_t* pui32VariantLocalOffsets;  // one per argument
	uint32_t bVariant;
	OCLRecompileInfo* psRecompileInfo;
	OCLCompiledProgram* psVariantProgram;
};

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

// Internal operations, called with the global mutex held.
// Creates an application kernel of the compiled program (base null), or a variant of base from
// its own compiled program (program and name are then the base's; the variant owns psCompiled once
// made). Null with *peError set on failure.
cl_kernel OCL_CreateKernel(cl_program program, const char* pszName, cl_int* peError, OCLCompiledProgram* psCompiled,
                           cl_kernel base);
int OCL_IsKernelValid(cl_kernel kernel);
uint32_t OCL_GetKernelRefCount(cl_kernel kernel);
void OCL_RetainKernel(cl_kernel kernel);
// One reference less; the kernel is freed when none is left. bTakeGCMutex: the caller does not
// hold the global mutex.
void OCL_ReleaseKernel(cl_kernel kernel, uint32_t bTakeGCMutex);
// 1 done (*pbFreed, when given, says whether the kernel went), 0 on failure.
uint32_t OCL_FreeUnusedKernel(cl_kernel kernel, uint32_t* pbFreed);
// Before a build or compile replaces the program's compiled program: 1 when none of its kernels is
// left, 0 while one remains that the application can account for: one it holds, or one a launch
// not yet retired uses (the application waits for its launches with clFinish or their events).
// Kernels only the runtime keeps are waited out: the pending recompile tasks of the program's
// kernels, and the deferred frees still queued for them, are waited for with the global mutex
// dropped; once they have run the kernels they held or freed are gone with their variants. Never
// waits for the GPU: a launch may wait on a user event that only the calling thread would set.
uint32_t OCL_SettleProgramKernels(OCLContext* psGC, cl_program program);
uint32_t OCL_FreeUnusedKernel_Immediate(cl_kernel kernel, uint32_t* pbFreed);
uint32_t OCL_AllocCodeMem(uint32_t ui32Length, OCLCodeMem* psOut);
uint32_t OCL_CalculateMaxWorkGroupSize(uint32_t ui32Temps, uint32_t ui32Requested);
// 1 when every argument was set; else the context is told of the first one that was not.
uint32_t OCL_AreAllKernelArgsSet(cl_kernel kernel);
// A __local area of 64-bit elements is kept at twice the bytes the application asks for: the
// factor (1 or 2) between the size clSetKernelArg keeps and the size asked for.
uint32_t OCL_LocalArgSizeFactor(const OCLKernelArgDesc& sDesc);
cl_context OCL_GetKernelContext(cl_kernel kernel);
uint32_t OCL_IsKernelProgramBuilt(cl_kernel kernel);
const char* OCL_GetImageTypeName(uint32_t ui32Kind);
