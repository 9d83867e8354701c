// Kernel submission: turns an NDRange or Task launch into GPU input when the executor runs it.
// Device copies of host-pointer arguments, by-value uploads, spilled __local storage, the printf
// and scratch buffers, CPU cache maintenance, texture and sampler state words and the in-register
// constants are made here, then the dispatch goes into the compute control stream. At completion
// the launch's printf buffer is decoded onto standard output.
//
// What a launch takes from its kernel's compiled program (description, shader, compile-time
// constants, data-sequencer program) comes through one function, OCL_KernelProgramForLaunch.
//
// Runs under the global mutex. May call: kernels, launch data, memory objects, images, samplers,
// host-pointer shadows, device memory, the circular buffers, the compute stream, the sizing and
// texture-state rules, the printf decoder, the GPU services.
#pragma once

#include <cstdint>

#include "clcompiler.h"
#include "opencl/runtime/ocl_cl.h"

struct OCLNDRangeData;

// Words of an in-register constant record (OCLKernelConstant).
enum OCL_CONSTANT_WORD : uint32_t
{
	OCL_CONSTANT_WORD_INDEX = 0,      // argument, texture or sampler number
	OCL_CONSTANT_WORD_SUBKIND = 1,
	OCL_CONSTANT_WORD_PROPERTY = 2,
	OCL_CONSTANT_WORD_VALUE = 4,      // a literal, an offset or an argument number
	OCL_CONSTANT_WORD_COMPONENT = 5,  // 0 high word, 1 low word, 2 size
	OCL_CONSTANT_WORD_KIND = 10,
};

// Kinds of in-register constants.
enum OCL_CONSTANT_KIND : uint32_t
{
	OCL_CONSTANT_IGNORED = 0,
	OCL_CONSTANT_ARGUMENT = 1,
	OCL_CONSTANT_COMPILE_TIME_STATIC = 2,
	OCL_CONSTANT_IMAGE_PROPERTY = 3,
	OCL_CONSTANT_IMAGE_FORMAT = 4,
	OCL_CONSTANT_PROGRAM_RELATIVE = 5,
	OCL_CONSTANT_SPILLED_BUFFER = 7,
	OCL_CONSTANT_SAMPLER_STATE = 8,
	OCL_CONSTANT_IMAGE_STATE = 9,
	OCL_CONSTANT_SCRATCH_ADDRESS = 10,
	OCL_CONSTANT_WORK_ITEM = 12,
};

// Work-item constants (kind 12), by their value field.
enum OCL_WORK_ITEM_CONSTANT : uint32_t
{
	OCL_WORK_ITEM_DIMENSIONS = 0,
	OCL_WORK_ITEM_GLOBAL_SIZE_X = 1,
	OCL_WORK_ITEM_LOCAL_SIZE_X = 4,
	OCL_WORK_ITEM_NUM_GROUPS_X = 10,
	OCL_WORK_ITEM_GROUP_CONSTANT_X = 13,
	OCL_WORK_ITEM_GLOBAL_OFFSET_X = 16,
	OCL_WORK_ITEM_SLOTS_PER_GROUP = 19,
	OCL_WORK_ITEM_BARRIER_ENABLE = 20,
	OCL_WORK_ITEM_PRINTF_ADDRESS_HIGH = 21,
	OCL_WORK_ITEM_PRINTF_ADDRESS_LOW = 22,
	OCL_WORK_ITEM_PRINTF_SIZE = 23,
};

// Bit of the kernel description's flags word: the kernel takes one flattened local id.
#define OCL_KERNEL_FLAG_FLATTENED_LOCAL_ID 0x4u

// Bytes of printf buffer per work-item and format string.
#define OCL_PRINTF_BYTES_PER_ITEM 128u

// What a launch takes from its kernel's current compiled program.
struct OCLLaunchProgram
{
	const OCLKernelDesc* psDesc;
	const HW_SHADER* psShader;
	const uint32_t* pui32CompileConstants;  // one word per constant, or null
	uint32_t ui32ConstantCount;
	uint64_t uiPDSCodeAddr;   // of the data-sequencer program, in its heap
	uint64_t uiPDSDataAddr;
	uint32_t ui32PDSDataDwords;
	uint32_t ui32PDSTemps;
	const uint64_t* pui64SecondaryCode;  // a shared-update program's code address, or null
	uint32_t ui32SecondaryTemps;
	uint32_t ui32DebugRegisterCount;  // registers an attached shader debugger claimed after the inputs
};

// The program a launch of the kernel runs: 1, or 0 when the kernel has no data-sequencer program
// and cannot be submitted. A launch that set-up handed to a recompiled variant passes the variant,
// so its description, constants and data-sequencer program are the variant's.
uint32_t OCL_KernelProgramForLaunch(cl_kernel kernel, OCLLaunchProgram* psOut);

// The printf buffer's size in bytes for the launch: work-items x format strings x 128, counted
// in 64 bits (0 without printf strings).
uint64_t OCL_LaunchPrintfBytes(const OCLNDRangeData* psData, uint32_t ui32Strings);

// Submits the launch (void* so that the executor needs no launch types): 0, CL_OUT_OF_RESOURCES,
// CL_MEM_OBJECT_ALLOCATION_FAILURE or CL_OUT_OF_HOST_MEMORY.
cl_int OCL_SubmitComputeTask(void* pvData);

// The run-time value of one in-register constant of a launch: writes pui32Words[ui32Index] and,
// when ppszName is given, the constant's trace name. 1 written, 0 failed (logged).
uint32_t OCL_GenerateConstantValue(const OCLKernelConstant* psConstant, const OCLNDRangeData* psData,
                                   cl_kernel kernel, uint32_t ui32Index, uint32_t* pui32Words,
                                   const char** ppszName);

// The pack format of an image's pixel-format code (0 for codes without one).
uint32_t OCL_GetImagePackFormat(uint32_t ui32PixelFormat);

// Prints the printf records of a finished launch on standard output. 1.
uint32_t OCL_FlushPrintfBuffer(void* pvData);
