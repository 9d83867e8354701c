// NDRange launch data: the record every NDRange and Task command carries (the launch geometry, a
// private copy of the kernel's argument values and the per-launch device resources), its set-up
// at enqueue with the automatic choice of the local size, the layout of __local arguments, the
// reqd_work_group_size check, and the release of the launch when its command retires or is freed.
//
// A launch holds one reference on its kernel and one command reference on every memory object
// argument the kernel uses; by-value bytes are copied, so clSetKernelArg after an enqueue never
// changes a launch already made.
//
// Runs under the global mutex. May call: kernels, memory objects, commands, device memory.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_kernel.h"

struct OCLCommand;

struct OCLNDRangeData
{
	cl_kernel psKernel;
	OCLKernelArg* psArgs;  // one whole copy per argument
	uint32_t ui32NumArgs;
	uint32_t ui32WorkDim;
	uint32_t aui32LocalSize[3];
	uint32_t aui32GlobalSize[3];
	uint32_t aui32GlobalOffset[3];
	// Sum over the used dimensions of global / local, which sizes the scratch and spilled __local
	// areas: 64 bits, as three 32-bit counts may pass 32 bits. The enqueue refuses such a sum for a
	// kernel that needs either area, and a variant is never asked for it.
	uint64_t ui64GroupSum;
	OCLDeviceAlloc* psPrintfBuffer;
	void* pvPrintfCpuAddr;
	OCLDeviceAlloc** ppsSpilledLocals;  // one slot per argument, when the kernel spills __local arguments
	uint32_t ui32TotalLocalMemory;      // in 32-bit registers
	uint32_t* pui32TextureStateWords;
	uint32_t* pui32SamplerStateWords;
	OCLDeviceAlloc* psScratchBuffer;
	uint32_t ui32JobRef;
};

// The largest total of local memory a launch may use, in 32-bit registers.
#define OCL_MAX_LOCAL_MEMORY_REGISTERS 4096u

void* OCL_AllocNDRangeData();
void OCL_FreeNDRangeData(void* pvData);
uint32_t OCL_GetNDRangeJobRef(const void* pvData);
// The launch's argument count (the third word of its record); 0 for none. Nothing calls it.
uint32_t OCL_GetNDRangeArgCount(const void* pvData);
// 1 done, 0 when the command was not among its kernel's launches (the reference stays).
uint32_t OCL_DetachKernelCommand(OCLCommand* psCommand);

// Lays the kernel's used __local arguments out after its static local memory, in 32-bit registers,
// and writes each offset into the argument's value record (a variant's into its own offsets). A
// register holds four bytes of an area whatever its element type: an area takes the registers of
// the bytes the application asked for, rounded up, and starts at the next multiple of its
// element's registers (the vector width, twice that for 64-bit components) and of 4; a position
// already there is kept. The spilled areas live in device memory instead: counted, with their
// kept bytes. The total saturates at UINT32_MAX. Always 0.
uint32_t OCL_CalculateKernelLocalMemory(cl_kernel kernel, uint32_t* pui32Total, uint32_t* pui32SpilledCount,
                                        uint32_t* pui32SpilledBytes);
// The local memory a launch of the kernel with its arguments as they are set takes, in bytes
// (CL_KERNEL_LOCAL_MEM_SIZE): the layout's registers x 4, plus the bytes asked for the spilled
// areas. The launch holds this to CL_DEVICE_LOCAL_MEM_SIZE.
uint64_t OCL_GetKernelLocalMemBytes(cl_kernel kernel);
// 0, or CL_INVALID_WORK_GROUP_SIZE (the context told) when the local size does not match the
// kernel's reqd_work_group_size.
cl_int OCL_CheckReqdWorkGroupSize(cl_kernel kernel, const size_t* local_work_size, cl_uint work_dim);

// What the automatic choice of the local size looks at.
struct OCLLocalSizeInput
{
	uint32_t ui32WorkDim;
	const uint32_t* pui32GlobalSize;  // the used dimensions
	uint32_t ui32KernelLimit;         // the kernel's work-group size limit
	uint32_t ui32WorkGroupSpan;       // the "WorkGroupSpan" hint
	uint32_t ui32TotalLocalMemory;    // in 32-bit registers
};
// Chooses the local size of a launch given none: work-groups of whole 32-wide tasks where possible.
void OCL_ChooseLocalWorkSize(const OCLLocalSizeInput& sIn, uint32_t aui32Local[3]);

// The group sum of the launch these arguments make (with the local size OCL_SetupNDRangeCommand
// runs with), in 64 bits.
uint64_t OCL_LaunchGroupSum(cl_kernel kernel, const size_t* global_work_size, const size_t* local_work_size,
                            cl_uint work_dim, uint32_t ui32TotalLocalMemory);

// Fills the command's launch record: 0, CL_OUT_OF_RESOURCES or CL_OUT_OF_HOST_MEMORY.
cl_int OCL_SetupNDRangeCommand(OCLCommand* psCommand, cl_kernel kernel, const size_t* global_work_size,
                               const size_t* global_work_offset, const size_t* local_work_size, cl_uint work_dim,
                               uint32_t ui32TotalLocalMemory);
