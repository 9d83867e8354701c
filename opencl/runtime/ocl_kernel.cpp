// Kernels: record, creation, reference counts, freeing, argument setting and the three queries.
#include "opencl/runtime/ocl_kernel.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "opencl/runtime/ocl_compiler.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_debugger.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_platform.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_recompile.h"
#include "opencl/runtime/ocl_sampler.h"
#include "opencl/runtime/ocl_submit.h"
#include "pds/pds_programs.h"

namespace {

// Kinds of in-register constants made once at creation.
constexpr uint32_t kConstantCompileTimeStatic = 2;
// The value of this kind is an offset added to the kernel's own code address, so the word can only
// be made after the code has been uploaded.
constexpr uint32_t kConstantProgramRelative = 5;
// For this kind the value word holds the id of a spilled array and the component word picks a half
// of its device address, so the arrays must be in device memory first.
constexpr uint32_t kConstantSpilledBuffer = 7;
// Words of a constant record: its value field and its kind.
constexpr uint32_t kConstantWordValue = 4;
// Read only for a spilled buffer: 0 asks for the high 32 bits of the address and 1 for the low 32
// bits.
constexpr uint32_t kConstantWordComponent = 5;
constexpr uint32_t kConstantWordKind = 10;

// OCL_CreateKernel passes this limit to OCL_CalculateMaxWorkGroupSize, which takes the smaller of
// it and what the temporaries allow. With 512 requested, the cap of 576 below never decides the
// result; it matters only to a caller that requests more.
constexpr uint32_t kRequestedWorkGroupLimit = 512;
constexpr uint32_t kMaxWorkGroupSize = 576;
// Reported by the work-group query. It matches the step of 32 in OCL_CalculateMaxWorkGroupSize, so
// a kernel's maximum size is itself a multiple of this value.
constexpr uint32_t kPreferredWorkGroupMultiple = 32;

// The attached shader debugger's hook, or null.
void* Debugger()
{
	// With no global context there is no debugger either, so callers test one pointer for both
	// cases.
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	return psGC != nullptr ? psGC->hDebugger : nullptr;
}

LMCSRV_MUTEX* GetKernelMutex()
{
	// One mutex serves the counts of all kernels. The handle is a function static, filled by
	// OCL_MutexOnFirstUse, so reach it through this function and not by a copy taken earlier.
	static LMCSRV_MUTEX hMutex = nullptr;
	return OCL_MutexOnFirstUse(&hMutex);
}

template <typename Fn>
auto UnderKernelMutex(Fn fnWork)
{
	// The work runs with the count mutex held, so keep it to reading or changing ui32RefCount.
	// OCL_ReleaseKernel follows this: it fetches the new count here and does the freeing after the
	// mutex is released.
	return OCL_UnderMutex(*GetKernelMutex(), "the kernel count mutex", fnWork);
}

cl_int ValidateKernel(cl_kernel kernel) { return OCL_IsKernelValid(kernel) ? CL_SUCCESS : CL_INVALID_KERNEL; }

// The application's retain and release: they move its own count with the kernel's.
void RetainKernel(cl_kernel kernel)
{
	// A plain increment: only ui32RefCount goes through the count mutex, so calls that move the
	// application's count must be kept apart by a lock taken further out.
	kernel->ui32AppRefCount++;
	OCL_RetainKernel(kernel);
}

cl_int ReleaseKernel(cl_kernel kernel)
{
	// The application's count goes down first because OCL_ReleaseKernel may free the record, after
	// which the field can no longer be touched.
	kernel->ui32AppRefCount--;
	OCL_ReleaseKernel(kernel, 0);
	return CL_SUCCESS;
}

// Launches and recompile tasks keep a kernel alive after the application's last release.
cl_int CheckKernelRelease(cl_kernel kernel) { return kernel->ui32AppRefCount != 0 ? CL_SUCCESS : CL_INVALID_KERNEL; }

// The two counts part when something other than the application holds the kernel. A kernel created
// once and held by one launch has a total of 2 and an application count of 1; after
// clReleaseKernel these are 1 and 0, and CheckKernelRelease then refuses a second release although
// the record still exists.
const OCLObjectKind<cl_kernel> kKernelKind = {CL_INVALID_KERNEL, "Invalid kernel.", ValidateKernel, RetainKernel,
                                              ReleaseKernel, false, CheckKernelRelease};

// The kernel-query frame: the query's own text for an invalid kernel.
const OCLObjectKind<cl_kernel> kKernelQueryKind = {CL_INVALID_KERNEL, "Invalid Kernel Object", ValidateKernel,
                                                   RetainKernel, ReleaseKernel, false};

// pvBlock is untyped: bFromHeap tells whether it is a heap block or a device allocation, and each
// keeps its device address in a different field. An empty record gives address 0.
uint64_t CodeMemAddress(const OCLCodeMem& sCode)
{
	if (sCode.pvBlock == nullptr)
	{
		return 0;
	}
	return sCode.bFromHeap ? static_cast<VCH_MEMBLOCK*>(sCode.pvBlock)->uiDevOffset
	                       : static_cast<OCLDeviceAlloc*>(sCode.pvBlock)->uiDevVAddr;
}

// Frees the memory behind the record but not the record itself, since one OCLCodeMem is embedded
// in the kernel and the other is allocated apart. Clearing pvBlock makes a second call do nothing.
void FreeCodeMem(OCLCodeMem* psCode)
{
	if (psCode->pvBlock == nullptr)
	{
		return;
	}
	if (psCode->bFromHeap)
	{
		VCH_MemHeapFree(static_cast<VCH_MEMBLOCK*>(psCode->pvBlock));
	}
	else
	{
		auto* psAlloc = static_cast<OCLDeviceAlloc*>(psCode->pvBlock);
		OCL_FreeDeviceMem(&psAlloc);
	}
	psCode->pvBlock = nullptr;
}

// Copies shader code (the main code or the shared-update program) into code memory. With
// ppvKeepMapping given, the CPU address of the code is stored there and a device allocation stays
// mapped (released with the kernel); otherwise its mapping is released at once.
uint32_t UploadCode(const uint8_t* pui8Code, uint32_t ui32Size, OCLCodeMem* psCode, void** ppvKeepMapping)
{
	// OCL_AllocCodeMem writes the record only on success, so after a failure here psCode is as the
	// caller left it, and FreeCodeMem skips it if that was empty.
	if (!OCL_AllocCodeMem(ui32Size, psCode))
	{
		return 0;
	}
	if (psCode->bFromHeap)
	{
		// A heap block already has a CPU address, so nothing is mapped here and nothing needs
		// releasing later; RetireShader tests bFromHeap for that reason.
		void* pvCpu = static_cast<VCH_MEMBLOCK*>(psCode->pvBlock)->pvCpuAddr;
		memcpy(pvCpu, pui8Code, ui32Size);
		if (ppvKeepMapping != nullptr)
		{
			*ppvKeepMapping = pvCpu;
		}
		return 1;
	}
	auto* psAlloc = static_cast<OCLDeviceAlloc*>(psCode->pvBlock);
	void* pvCpu = nullptr;
	// When mapping fails, the allocation stays recorded in psCode. Nothing is undone here, because
	// the caller's failure path frees the kernel record and this memory with it.
	if (LMCSRVAcquireCPUMapping(psAlloc->hMemDesc, &pvCpu) != LMCSRV_OK || pvCpu == nullptr)
	{
		return 0;
	}
	memcpy(pvCpu, pui8Code, ui32Size);
	if (ppvKeepMapping != nullptr)
	{
		*ppvKeepMapping = pvCpu;
		return 1;
	}
	LMCSRVReleaseCPUMapping(psAlloc->hMemDesc);
	return 1;
}

// The main code with its entry addresses, then the shared-update program when the shader has one.
// Texts of a failure logged; what was placed is freed with the kernel.
uint32_t UploadShaderCode(cl_kernel kernel)
{
	const HW_SHADER& sShader = *kernel->psShader;
	// The debugger reads the code through its CPU address: the mapping stays while it is attached.
	if (!UploadCode(sShader.pui8Code, sShader.ui32CodeSizeInBytes, &kernel->sCodeMem,
	                Debugger() != nullptr ? &kernel->pvDebugCodeMapping : nullptr))
	{
		OCL_Log("Failed to allocate code memory for the main phase");
		return 0;
	}
	// Entry addresses are the device address of the block plus the shader's offsets: a block at
	// 0x10000 with a main entry offset of 0x40 starts at 0x10040. GeneratePDSProgram encodes these
	// addresses, so it must run after this function.
	const uint64_t uiCode = CodeMemAddress(kernel->sCodeMem);
	kernel->uiCodeAddress = uiCode + sShader.ui32MainEntryOffset;
	// Only a shader of exactly two programs has a second entry: any other count has none to start.
	if (sShader.ui32ProgramCount == 2)
	{
		kernel->uiSecondEntryAddress = uiCode + sShader.ui32SecondEntryOffset;
	}
	if (sShader.ui32SecondaryCodeSizeInBytes == 0)
	{
		return 1;
	}
	// The record is allocated only for shaders that have this second piece of code, so a null
	// psSharedUpdateCode means there is none. If the upload fails the zeroed record stays on the
	// kernel, and FreeKernelRecord frees it along with whatever it holds.
	kernel->psSharedUpdateCode = static_cast<OCLCodeMem*>(calloc(1, sizeof(OCLCodeMem)));
	if (kernel->psSharedUpdateCode == nullptr ||
	    !UploadCode(sShader.pui8SecondaryCode, sShader.ui32SecondaryCodeSizeInBytes, kernel->psSharedUpdateCode,
	                nullptr))
	{
		OCL_Log("Failed to allocate code memory for the shared update kernel");
		return 0;
	}
	kernel->uiSharedUpdateAddress = CodeMemAddress(*kernel->psSharedUpdateCode);
	return 1;
}

// With a debugger attached, two registers after the shader's input registers are the debugger's:
// register A (the input register count) in slot G, register B in slots H and I. The block records
// them with the work-group id registers and the fixed constant pairs.
void ClaimDebugRegisters(cl_kernel kernel, PDS_COMPUTE_SHADER_PROGRAM* psProgram)
{
	// With 10 input registers, numbers 0 to 9 are taken, so A becomes 10 and B becomes 11. The
	// claimed range is kept on the kernel because AnnounceShader later reports its end.
	const uint32_t ui32A = kernel->psShader->ui32SharedRegisterCount;
	const uint32_t ui32B = ui32A + 1;
	psProgram->ai32RegisterSlots[PDS_COMPUTE_SLOT_G] = static_cast<int32_t>(ui32A);
	psProgram->ai32RegisterSlots[PDS_COMPUTE_SLOT_H] = static_cast<int32_t>(ui32B);
	psProgram->ai32RegisterSlots[PDS_COMPUTE_SLOT_I] = static_cast<int32_t>(ui32B);
	kernel->ui32FirstDebugRegister = ui32A;
	kernel->ui32DebugRegisterCount = OCL_DEBUG_REGISTER_COUNT;
	uint32_t* pui32Pairs = &kernel->aui32DebugBlock[OCL_DEBUG_BLOCK_PAIRS];
	const uint32_t aui32Pairs[OCL_DEBUG_BLOCK_PAIR_COUNT][2] = {
		{1, ui32A}, {3, ui32B}, {2, ui32B}, {4, 0}, {4, 0}, {4, 0},
		{7, 3},     {7, 4},     {7, 5},     {7, 0}, {7, 1}, {7, 2},
	};
	// Pair i fills words 2i and 2i+1 of the block. Pairs 3 to 5 take their register from slots D
	// to F instead of the table, so these slots must be filled before this call. A skipped pair
	// leaves its two words as they were, which is zero in a freshly allocated kernel.
	for (uint32_t i = 0; i < OCL_DEBUG_BLOCK_PAIR_COUNT; i++)
	{
		const bool bWorkGroupId = i >= 3 && i < 6;
		// For i below 3 the unsigned subtraction wraps, but the remainder keeps the index within
		// the three slots, and the value read is used only for pairs 3 to 5.
		const int32_t i32Register = psProgram->ai32RegisterSlots[PDS_COMPUTE_SLOT_D + (i - 3) % 3];
		if (bWorkGroupId && i32Register < 0)
		{
			continue;  // an unused work-group id register has no pair
		}
		pui32Pairs[2 * i] = aui32Pairs[i][0];
		pui32Pairs[2 * i + 1] = bWorkGroupId ? static_cast<uint32_t>(i32Register) : aui32Pairs[i][1];
	}
}

// Tells the attached debugger of the kernel's code: the block's counts first, then the shader
// with the ids of the code memory's device address.
void AnnounceShader(cl_kernel kernel, const OCLCompiledProgram* psCompiled)
{
	// Must follow UploadShaderCode, which keeps the CPU mapping passed on here, and
	// GeneratePDSProgram, which claims the debug registers counted in the block.
	void* hDebugger = Debugger();
	if (hDebugger == nullptr)
	{
		return;
	}
	const HW_SHADER& sShader = *kernel->psShader;
	uint32_t* pui32Block = kernel->aui32DebugBlock;
	pui32Block[OCL_DEBUG_BLOCK_TEMPS] = sShader.ui32TempRegisterCount;
	pui32Block[OCL_DEBUG_BLOCK_REGISTER_END] = kernel->ui32FirstDebugRegister + kernel->ui32DebugRegisterCount;
	pui32Block[OCL_DEBUG_BLOCK_PROGRAM_SUM] = psCompiled->ui32ProgramWord + sShader.ui32FirstConstRegister;
	pui32Block[OCL_DEBUG_BLOCK_STATIC_LOCAL] = sShader.ui32StaticLocalSize;
	// The address is split into low and high halves in the same way as in RetireShader, so that
	// the debugger is given the same pair of ids when the shader ends.
	const uint64_t uiCode = CodeMemAddress(kernel->sCodeMem);
	OCL_DebuggerNewShader(hDebugger, 2, kernel->psProgram->pszSource, kernel->psDesc->ui32NumArgs,
	                      sShader.ui32TempRegisterCount, sShader.ui32SharedRegisterCount, kernel->pvDebugCodeMapping,
	                      static_cast<uint32_t>(uiCode), static_cast<uint32_t>(uiCode >> 32),
	                      sShader.ui32CodeSizeInBytes, 0, pui32Block);
	// RetireShader reports an end only when this flag is set, so a creation that fails before the
	// announcement does not end a shader the debugger was never told of.
	kernel->bDebugShaderAnnounced = 1;
}

// Retires the kernel's code from the debugger and releases the mapping kept for it.
void RetireShader(cl_kernel kernel)
{
	// Has to run while sCodeMem still holds its block: both the ids given to the debugger and the
	// mapping to release are taken from it. FreeKernelRecord therefore calls this before
	// FreeCodeMem.
	void* hDebugger = Debugger();
	if (kernel->bDebugShaderAnnounced && hDebugger != nullptr)
	{
		const uint64_t uiCode = CodeMemAddress(kernel->sCodeMem);
		OCL_DebuggerEndShader(hDebugger, static_cast<uint32_t>(uiCode), static_cast<uint32_t>(uiCode >> 32));
	}
	kernel->bDebugShaderAnnounced = 0;
	if (kernel->pvDebugCodeMapping != nullptr && kernel->sCodeMem.pvBlock != nullptr && !kernel->sCodeMem.bFromHeap)
	{
		LMCSRVReleaseCPUMapping(static_cast<OCLDeviceAlloc*>(kernel->sCodeMem.pvBlock)->hMemDesc);
	}
	kernel->pvDebugCodeMapping = nullptr;
}

// The kernel's data-sequencer program: one task of the kernel per work-group, with the local ids
// and the work-group ids in the registers the description names. A block that cannot be allocated
// leaves the kernel without a program (a warning), and submission refuses such a kernel.
void GeneratePDSProgram(cl_kernel kernel)
{
	// Builds the program in three passes over one description: the first yields only the sizes,
	// the second writes the data segment and the third the code segment. The kernel's code address
	// must already be known.
	const OCLKernelDesc& sDesc = *kernel->psDesc;
	PDS_COMPUTE_SHADER_PROGRAM sProgram;
	memset(&sProgram, 0, sizeof(sProgram));
	for (int32_t& i32Slot : sProgram.ai32RegisterSlots)
	{
		// Register 0 is a real register, so an unused slot needs a mark of its own; the zeros left
		// by memset would all name register 0.
		i32Slot = -1;
	}
	sProgram.i32ZeroPairRegister = -1;
	// The description marks an absent input with 0xFFFF, which becomes the -1 used for empty
	// slots; any other number passes through, so 7 stays 7.
	const auto Register = [](uint16_t ui16Register) { return ui16Register == 0xFFFF ? -1 : int32_t(ui16Register); };
	if (kernel->psShader->ui32SharedRegisterCount != 0)
	{
		// Slots A to C are filled only when the shader has input registers at all. With the
		// flattened local id only A is used and B and C stay at -1.
		sProgram.ai32RegisterSlots[PDS_COMPUTE_SLOT_A] = Register(sDesc.aui16InputRegisters[0]);
		if (!(sDesc.ui32Flags & OCL_KERNEL_FLAG_FLATTENED_LOCAL_ID))
		{
			sProgram.ai32RegisterSlots[PDS_COMPUTE_SLOT_B] = Register(sDesc.aui16InputRegisters[1]);
			sProgram.ai32RegisterSlots[PDS_COMPUTE_SLOT_C] = Register(sDesc.aui16InputRegisters[2]);
		}
	}
	for (uint32_t i = 0; i < 3; i++)
	{
		sProgram.ai32RegisterSlots[PDS_COMPUTE_SLOT_D + i] = Register(sDesc.aui16InputRegisters[3 + i]);
	}
	if (Debugger() != nullptr)
	{
		ClaimDebugRegisters(kernel, &sProgram);
	}
	// The task words carry the entry address and the number of temporaries, so they hold for this
	// upload of the code only.
	PDSEncodeVSCTask(sProgram.aui32TaskWords, kernel->uiCodeAddress, kernel->psShader->ui32TempRegisterCount, 0, 0);
	if (kernel->psShader->ui32ProgramCount == 2)
	{
		sProgram.ui32SecondTaskSelector = 1;
		PDSEncodeVSCTask(sProgram.aui32SecondTaskWords, kernel->uiSecondEntryAddress,
		                 kernel->psShader->ui32TempRegisterCount, 0, 0);
	}
	sProgram.bEndKick = 1;
	// A register number the data sequencer's register field cannot hold (the description's are
	// 16-bit, a program binary's taken as they are) would be written into a neighbouring field:
	// such a kernel gets no program, as when a block cannot be allocated.
	for (const int32_t i32Register : sProgram.ai32RegisterSlots)
	{
		// The signed test comes first so that a negative number is not converted to a huge
		// unsigned one. The value -1 passes as an empty slot and is not checked against the field.
		if (i32Register != -1 && (i32Register < 0 || !pds_dmactl::DEST.Fits(uint32_t(i32Register))))
		{
			OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Kernel input register %d is beyond the data sequencer's registers",
			          static_cast<int>(i32Register));
			return;
		}
	}
	// No output buffer is given, as this pass only fills in the sizes needed for the two
	// allocations. The data size counts 32-bit words and is multiplied by 4 below, so 24 words
	// need 96 bytes, while the code size is already in bytes.
	PDSGenerateComputeShaderProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
	VCH_MEMHEAP* psHeap = (*OCL_GetGlobalContextPtr())->psDevContext->psPDSCodeHeap;
	kernel->psPDSData = VCH_MemHeapAlloc(psHeap, 4ull * sProgram.ui32DataSize);
	if (kernel->psPDSData == nullptr)
	{
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Couldn't allocate PDS data block");
		return;
	}
	PDSGenerateComputeShaderProgram(&sProgram, static_cast<uint32_t*>(kernel->psPDSData->pvCpuAddr),
	                                PDS_GENERATE_DATA_SEGMENT);
	// If this allocation fails, the data block stays on the kernel and is freed with it. The
	// recorded data size and temporary count remain 0, since they are set only after both segments
	// are written.
	kernel->psPDSCode = VCH_MemHeapAlloc(psHeap, sProgram.ui32CodeSizeBytes);
	if (kernel->psPDSCode == nullptr)
	{
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Couldn't allocate PDS code block");
		return;
	}
	PDSGenerateComputeShaderProgram(&sProgram, static_cast<uint32_t*>(kernel->psPDSCode->pvCpuAddr),
	                                PDS_GENERATE_CODE_SEGMENT);
	kernel->ui32PDSDataSize = sProgram.ui32DataSize;
	kernel->ui32PDSTemps = sProgram.ui32TempCount;
}

// Copies each spilled constant array of the description into read-only device memory. 0 when an
// array cannot be placed (logged; the caller fails the creation).
uint32_t UploadSpilledArrays(cl_kernel kernel)
{
	// A kernel without spilled arrays succeeds at once with a null table and a count of 0, which
	// SpilledArrayAddressWord and FreeKernelRecord both handle.
	const uint32_t ui32Count = kernel->psDesc->ui32SpilledArrayCount;
	if (ui32Count == 0 || kernel->psDesc->psSpilledArrays == nullptr)
	{
		return 1;
	}
	kernel->ppsSpilledArrays = static_cast<OCLDeviceAlloc**>(calloc(ui32Count, sizeof(OCLDeviceAlloc*)));
	if (kernel->ppsSpilledArrays == nullptr)
	{
		OCL_Log("Failed to allocate memory for spilled constant buffers");
		return 0;
	}
	// Set as soon as the zeroed table exists and before it is filled. If a later array fails,
	// FreeKernelRecord can walk the full count, freeing the entries already placed and skipping
	// the null ones.
	kernel->ui32SpilledArrayCount = ui32Count;
	OCLDeviceContext* psDC = (*OCL_GetGlobalContextPtr())->psDevContext;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		const OCLSpilledConstArray& sArray = kernel->psDesc->psSpilledArrays[i];
		if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, CL_MEM_READ_ONLY, sArray.ui32Size, 4,
		                       &kernel->ppsSpilledArrays[i], 1, 0) != OCL_DEVMEM_OK)
		{
			OCL_Log("Unable to allocate device memory for spilled constant arrays");
			return 0;
		}
		void* pvCpu = nullptr;
		if (LMCSRVAcquireCPUMapping(kernel->ppsSpilledArrays[i]->hMemDesc, &pvCpu) != LMCSRV_OK || pvCpu == nullptr)
		{
			OCL_Log("Failed to map allocation into host side");
			return 0;
		}
		// An array without bytes in the description still gets its allocation, and so an address
		// that constants can refer to, but nothing is copied into it.
		if (sArray.ui32Size != 0 && sArray.pui8Bytes != nullptr)
		{
			memcpy(pvCpu, sArray.pui8Bytes, sArray.ui32Size);
		}
		LMCSRVReleaseCPUMapping(kernel->ppsSpilledArrays[i]->hMemDesc);
	}
	return 1;
}

// The word of a spilled constant-buffer address: the high or the low half of the device address of
// the uploaded array whose id is the constant's value. 0 when there is no such array or component.
uint32_t SpilledArrayAddressWord(cl_kernel kernel, const uint32_t* pui32Words, uint32_t* pui32Word)
{
	// For an array at 0x8012345678, component 0 gives 0x80 and component 1 gives 0x12345678.
	// Arrays are matched by id and not by position, while the index found serves both the
	// description's table and the uploaded one, which share their order.
	const uint32_t ui32Component = pui32Words[kConstantWordComponent];
	if (ui32Component > 1)
	{
		OCL_Log("Invalid component %d for spilled constant buffer", static_cast<int>(ui32Component));
		return 0;
	}
	for (uint32_t i = 0; i < kernel->ui32SpilledArrayCount; i++)
	{
		if (kernel->psDesc->psSpilledArrays[i].ui32Id == pui32Words[kConstantWordValue])
		{
			const uint64_t uiAddress = kernel->ppsSpilledArrays[i]->uiDevVAddr;
			*pui32Word = static_cast<uint32_t>(ui32Component == 0 ? uiAddress >> 32 : uiAddress);
			return 1;
		}
	}
	// An unknown id is not logged here; the caller notes the failure and logs once after handling
	// all constants.
	return 0;
}

// The words of the constants made at creation: compile-time statics, program-relative offsets and
// the addresses of the spilled constant arrays. A word that cannot be made is logged and left 0;
// creation goes on.
void GenerateCompileTimeConstants(cl_kernel kernel)
{
	// Needs the code address and the uploaded arrays, so creation calls this after
	// UploadShaderCode and UploadSpilledArrays.
	const uint32_t ui32Count = kernel->psDesc->ui32ConstantCount;
	if (ui32Count == 0 || kernel->psDesc->psConstants == nullptr)
	{
		return;
	}
	// The words run parallel to the description's constants, one for each, with kinds not made
	// here left at 0. Word i therefore belongs to constant i, and entries must not be packed
	// together.
	kernel->pui32CompileConstants = static_cast<uint32_t*>(calloc(ui32Count, sizeof(uint32_t)));
	if (kernel->pui32CompileConstants == nullptr)
	{
		OCL_Log("%s: Could not allocate space for in-register compile time constants",
		        "OCL_GenerateCompileTimeConstantData");
		return;
	}
	// Kept in bytes, not words: 3 constants give 12.
	kernel->ui32CompileConstantsSize = ui32Count * 4;
	const uint64_t uiCode = CodeMemAddress(kernel->sCodeMem);
	uint32_t bFailed = 0;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		const uint32_t* pui32Words = kernel->psDesc->psConstants[i].aui32Words;
		switch (pui32Words[kConstantWordKind])
		{
		case kConstantCompileTimeStatic:
			kernel->pui32CompileConstants[i] = pui32Words[kConstantWordValue];
			break;
		case kConstantProgramRelative:
			// The code address is halved before the value is added: code at 0x2000 with a value of
			// 0x10 gives 0x1010. Only the low 32 bits of the halved address are kept.
			kernel->pui32CompileConstants[i] = static_cast<uint32_t>(uiCode >> 1) + pui32Words[kConstantWordValue];
			break;
		case kConstantSpilledBuffer:
			if (!SpilledArrayAddressWord(kernel, pui32Words, &kernel->pui32CompileConstants[i]))
			{
				bFailed = 1;
			}
			break;
		default:
			break;
		}
	}
	if (bFailed)
	{
		OCL_Log("Failed to generate compile-time in-register constants");
	}
}

// Also serves creations that failed half way, so each step must cope with fields that are still
// null. It does not touch the program's kernel list: a kernel that was appended has to be removed
// before this call.
void FreeKernelRecord(cl_kernel kernel)
{
	if (kernel->bVariant)
	{
		// The argument values are the base's.
		kernel->ppsArgs = nullptr;
		// With ppsArgs set to null the loop and the free below pass over the argument values,
		// which the base kernel frees with its own record. Only the variant's local offsets and
		// its compiled program are its own.
		free(kernel->pui32VariantLocalOffsets);
		OCL_ReleaseCompiledProgram(kernel->psVariantProgram);
	}
	OCL_FreeRecompileInfo(kernel->psRecompileInfo);
	for (uint32_t i = 0; kernel->ppsArgs != nullptr && i < kernel->ui32NumArgs; i++)
	{
		// Slots can be null when creation failed while filling the table, because the argument
		// count is set before the slots are allocated.
		if (kernel->ppsArgs[i] != nullptr)
		{
			free(kernel->ppsArgs[i]->pui8ByValue);
			free(kernel->ppsArgs[i]);
		}
	}
	free(kernel->ppsArgs);
	free(kernel->psArgDescs);
	// Only the copied description goes. The names, arrays and shader it points to belong to the
	// compiled program the copy was taken from, so none of them is freed here.
	free(kernel->psDesc);
	// Comes before the code memory is freed, since it reads the block's address and releases a
	// mapping of it.
	RetireShader(kernel);
	FreeCodeMem(&kernel->sCodeMem);
	if (kernel->psSharedUpdateCode != nullptr)
	{
		FreeCodeMem(kernel->psSharedUpdateCode);
		free(kernel->psSharedUpdateCode);
	}
	for (VCH_MEMBLOCK* psBlock : {kernel->psPDSData, kernel->psPDSCode})
	{
		if (psBlock != nullptr)
		{
			VCH_MemHeapFree(psBlock);
		}
	}
	// Uses the kernel's own array count, not the description's, because psDesc has already been
	// freed at this point.
	for (uint32_t i = 0; kernel->ppsSpilledArrays != nullptr && i < kernel->ui32SpilledArrayCount; i++)
	{
		if (kernel->ppsSpilledArrays[i] != nullptr)
		{
			OCL_FreeDeviceMem(&kernel->ppsSpilledArrays[i]);
		}
	}
	free(kernel->ppsSpilledArrays);
	free(kernel->pszName);
	free(kernel->pui32CompileConstants);
	free(kernel);
}

// Fails a creation: the error, nothing left behind.
cl_kernel FailCreate(cl_kernel kernel, cl_int* peError, cl_int eError)
{
	// The kernel may be null when even its record could not be allocated. It must not be in the
	// program's kernel list, which would be left pointing at freed memory.
	if (kernel != nullptr)
	{
		FreeKernelRecord(kernel);
	}
	OCL_SetErrorCode(peError, eError);
	return nullptr;
}

// The variant's own part of creation: the base's argument values, its compiled program, the image
// access qualifiers of the base and its own __local layout.
cl_kernel FinishVariant(cl_kernel kernel, cl_kernel base, OCLCompiledProgram* psCompiled, cl_int* peError)
{
	// The table is shared, not copied, so a value set through the base is seen by the variant as
	// well. FreeKernelRecord relies on bVariant to avoid freeing it twice.
	kernel->ppsArgs = base->ppsArgs;
	// Bounded by both counts because the variant's description comes from another compilation, and
	// its argument count is not taken to equal the base's.
	for (uint32_t i = 0; i < kernel->ui32NumArgs && i < base->ui32NumArgs; i++)
	{
		kernel->psArgDescs[i].ui32AccessQualifier = base->psArgDescs[i].ui32AccessQualifier;
	}
	if (kernel->ui32NumArgs != 0)
	{
		kernel->pui32VariantLocalOffsets = static_cast<uint32_t*>(calloc(kernel->ui32NumArgs, sizeof(uint32_t)));
		if (kernel->pui32VariantLocalOffsets == nullptr)
		{
			// By now the kernel is in the program's list, so it has to be taken out before
			// FailCreate frees it. FailCreate also replaces the success code the caller had
			// already stored.
			OCL_KernelListRemove(&kernel->psProgram->sKernelList, kernel);
			return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
		}
	}
	// From here on, freeing the kernel also releases psCompiled. The field is null until this
	// point, so a failure above does not release the compiled program.
	kernel->psVariantProgram = psCompiled;
	OCL_CalculateKernelLocalMemory(kernel, &kernel->ui32VariantTotalLocal, &kernel->ui32VariantSpilledCount,
	                               &kernel->ui32VariantSpilledBytes);
	return kernel;
}

// An application kernel made while recompiling is on gets its record and the variants the blob
// cache holds for it; without a record it simply runs as it is.
void AttachRecompileInfo(cl_kernel kernel)
{
	// Runs last in creation, on a complete kernel. A failure here is only logged and the kernel is
	// still returned, with psRecompileInfo null; other code tests that pointer before using it.
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || !psGC->aui32AppHints[OCL_APPHINT_ENABLE_RECOMPILE])
	{
		return;
	}
	kernel->psRecompileInfo = OCL_CreateRecompileInfo(kernel);
	if (kernel->psRecompileInfo == nullptr)
	{
		OCL_Log("OCL Recompile: Could not create recompile struct");
		return;
	}
	OCL_LoadKernelVariants(kernel->psRecompileInfo, kernel);
}

} // namespace

// Makes an application kernel when base is null, otherwise a variant of base compiled in
// psCompiled. Steps that can fail come before the kernel enters the program's list, so up to there
// FailCreate alone undoes them; only FinishVariant can fail later and removes the kernel from the
// list itself.
cl_kernel OCL_CreateKernel(cl_program program, const char* pszName, cl_int* peError, OCLCompiledProgram* psCompiled,
                           cl_kernel base)
{
	// A variant takes its program and name from the base, so both arguments are ignored for it.
	if (base != nullptr)
	{
		program = base->psProgram;
		pszName = base->pszName;
	}
	// Called for its effect alone: the mutex gets its first use here, before the new kernel has a
	// count to protect.
	GetKernelMutex();
	auto* kernel = static_cast<_cl_kernel*>(calloc(1, sizeof(_cl_kernel)));
	auto* psDesc = static_cast<OCLKernelDesc*>(calloc(1, sizeof(OCLKernelDesc)));
	if (kernel == nullptr || psDesc == nullptr)
	{
		OCL_Log("Unable to allocate memory for kernel meta data");
		free(psDesc);
		return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
	}
	kernel->psDesc = psDesc;
	kernel->bVariant = base != nullptr ? 1 : 0;
	uint32_t bFound = 0;
	for (uint32_t i = 0; i < psCompiled->ui32NumKernels; i++)
	{
		OCLKernelDesc* psCandidate = &psCompiled->psKernels[i];
		if (psCandidate->pszName == nullptr || strcmp(psCandidate->pszName, pszName) != 0)
		{
			continue;
		}
		// Finalising is left until a kernel is first asked for. The shader is then kept in the
		// compiled program's description, so a later creation of the same kernel finds it and
		// skips this step.
		if (psCandidate->psHWShader == nullptr &&
		    (OCL_FinaliseKernel(psCompiled, i) != 0 || psCandidate->psHWShader == nullptr))
		{
			OCL_Log("Unable to finalise the requested kernel");
			return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
		}
		// The last matching description wins: what an earlier match allocated goes.
		for (uint32_t j = 0; kernel->ppsArgs != nullptr && j < kernel->ui32NumArgs; j++)
		{
			// Only the argument records are freed here, not any by-value bytes: no argument has
			// been set yet, so none exist.
			free(kernel->ppsArgs[j]);
		}
		free(kernel->ppsArgs);
		free(kernel->psArgDescs);
		kernel->ppsArgs = nullptr;
		kernel->psArgDescs = nullptr;
		kernel->ui32NumArgs = 0;
		*psDesc = *psCandidate;
		bFound = 1;
		// Such a match still counts as found and leaves ui32NumArgs at 0, whatever count the
		// description carries. Later argument checks use the kernel's count, so they never index
		// the missing tables.
		if (psCandidate->ui32NumArgs == 0 || psCandidate->psArgs == nullptr)
		{
			continue;
		}
		const uint32_t ui32Count = psCandidate->ui32NumArgs;
		kernel->psArgDescs = static_cast<OCLKernelArgDesc*>(calloc(ui32Count, sizeof(OCLKernelArgDesc)));
		kernel->ppsArgs =
		    base == nullptr ? static_cast<OCLKernelArg**>(calloc(ui32Count, sizeof(OCLKernelArg*))) : nullptr;
		if (kernel->psArgDescs == nullptr || (base == nullptr && kernel->ppsArgs == nullptr))
		{
			OCL_Log("Unable to allocate memory for arguments");
			return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
		}
		// Set before the slots are filled, so that a failure in the loop below frees the slots
		// made so far.
		kernel->ui32NumArgs = ui32Count;
		memcpy(kernel->psArgDescs, psCandidate->psArgs, ui32Count * sizeof(OCLKernelArgDesc));
		for (uint32_t j = 0; base == nullptr && j < ui32Count; j++)
		{
			kernel->ppsArgs[j] = static_cast<OCLKernelArg*>(calloc(1, sizeof(OCLKernelArg)));
			if (kernel->ppsArgs[j] == nullptr)
			{
				OCL_Log("Unable to allocate memory for argument");
				return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
			}
		}
	}
	if (!bFound)
	{
		OCL_NotifyContextError(program->psContext, OCL_NOTIFY_API_ERROR, "Unable to find kernel entrypoint %s",
		                       pszName);
		return FailCreate(kernel, peError, CL_INVALID_KERNEL_NAME);
	}
	// Each kernel owns its copy of the name, as FreeKernelRecord frees it; for a variant, pszName
	// points at the base's copy.
	kernel->pszName = strdup(pszName);
	if (kernel->pszName == nullptr)
	{
		OCL_Log("Unable to allocate memory for kernel structure");
		return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
	}
	kernel->sCommandList = OCL_CommandListInit();
	kernel->pvDispatch = OCL_GetDispatchTable();
	UnderKernelMutex([&] { return kernel->ui32RefCount = 1; });
	// A variant starts with an application count of 0 because the application never holds its
	// handle. The total count is 1 in both cases.
	kernel->ui32AppRefCount = base == nullptr ? 1 : 0;
	kernel->psShader = psDesc->psHWShader;
	kernel->psProgram = program;
	kernel->ui32MaxWorkGroupSize =
	    OCL_CalculateMaxWorkGroupSize(kernel->psShader->ui32TempRegisterCount, kRequestedWorkGroupLimit);
	if (kernel->ui32MaxWorkGroupSize == 0)
	{
		// Not even one task of work-items has room for the temporaries: nothing could run it.
		OCL_NotifyContextError(program->psContext, OCL_NOTIFY_API_ERROR,
		                       "Kernel %s needs %u temporary registers: no work-group of it fits the hardware",
		                       pszName, kernel->psShader->ui32TempRegisterCount);
		return FailCreate(kernel, peError, CL_OUT_OF_RESOURCES);
	}
	if (!UploadShaderCode(kernel))
	{
		return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
	}
	// Has no result to test: a kernel without a program is still created, and it is submission
	// that turns it away.
	GeneratePDSProgram(kernel);
	if (!UploadSpilledArrays(kernel))
	{
		return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
	}
	GenerateCompileTimeConstants(kernel);
	// Appended only now, once the record is complete, because OCL_IsKernelValid and
	// OCL_SettleProgramKernels find kernels through this list and read their fields.
	if (!OCL_KernelListAppend(&program->sKernelList, kernel))
	{
		OCL_Log("Unable to allocate memory for kernel structure");
		return FailCreate(kernel, peError, CL_OUT_OF_HOST_MEMORY);
	}
	AnnounceShader(kernel, psCompiled);
	OCL_SetErrorCode(peError, CL_SUCCESS);
	if (base != nullptr)
	{
		return FinishVariant(kernel, base, psCompiled, peError);
	}
	AttachRecompileInfo(kernel);
	return kernel;
}

namespace {

// The program checks shared by both creation calls; CL_SUCCESS for a program with an executable.
cl_int CheckProgramExecutable(cl_program program)
{
	// An invalid program returns without a notification, as its context can only be reached
	// through the program itself. The executable check reads the program and so must come second.
	if (!OCL_IsProgramValid(program))
	{
		return CL_INVALID_PROGRAM;
	}
	if (!OCL_ProgramHasExecutable(program))
	{
		OCL_NotifyContextError(program->psContext, OCL_NOTIFY_API_ERROR,
		                       "No successfully built executable for this program");
		return CL_INVALID_PROGRAM_EXECUTABLE;
	}
	return CL_SUCCESS;
}

// The handle is checked in full even when the kernel does not use the argument; in that case the
// call succeeds and the record keeps its earlier contents.
cl_int SetImageArg(const OCLKernelArgDesc& sDesc, OCLKernelArg* psArg, const void* arg_value)
{
	// Only a buffer may be null: an image argument is always read or written through its image.
	if (arg_value == nullptr)
	{
		return CL_INVALID_MEM_OBJECT;
	}
	cl_mem memobj = *static_cast<const cl_mem*>(arg_value);
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsMemObjValid(memobj, nullptr, &eError))
	{
		return eError;
	}
	if (!OCL_IsImageType(memobj->eObjectType))
	{
		return CL_INVALID_MEM_OBJECT;
	}
	if (!sDesc.bUsed)
	{
		return CL_SUCCESS;
	}
	psArg->psMemObj = memobj;
	psArg->psSampler = nullptr;
	psArg->ui32Size = static_cast<uint32_t>(memobj->uiSize);
	psArg->bNoData = 0;
	return CL_SUCCESS;
}

// A sampler is stored as a handle with a fixed size of 4. As with images, the checks come before
// the test for an unused argument, so a bad handle is refused even where it would not matter.
cl_int SetSamplerArg(cl_kernel kernel, const OCLKernelArgDesc& sDesc, OCLKernelArg* psArg, const void* arg_value)
{
	// A sampler argument always samples with one: a null value sets nothing.
	if (arg_value == nullptr)
	{
		return CL_INVALID_SAMPLER;
	}
	cl_sampler sampler = *static_cast<const cl_sampler*>(arg_value);
	if (!OCL_IsSamplerValid(sampler))
	{
		return CL_INVALID_SAMPLER;
	}
	// A launch keeps its samplers on its command until it retires, in its own context: a sampler of
	// another context is none the kernel's launches can use.
	if (sampler->psContext != OCL_GetKernelContext(kernel))
	{
		OCL_Log("Sampler %p does not belong to the kernel's context.", static_cast<void*>(sampler));
		return CL_INVALID_SAMPLER;
	}
	if (!sDesc.bUsed)
	{
		return CL_SUCCESS;
	}
	psArg->ui32Size = 4;
	psArg->psSampler = sampler;
	psArg->bNoData = 0;
	return CL_SUCCESS;
}

cl_int SetDataArg(cl_uint uiIndex, const OCLKernelArgDesc& sDesc, OCLKernelArg* psArg, size_t arg_size,
                  const void* arg_value)
{
	// A local argument carries a size only. With a factor of 2, a requested 256 bytes is recorded
	// as 512; the product is formed in 64 bits so that it cannot wrap before the comparison with
	// UINT32_MAX.
	if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL)
	{
		psArg->bNoData = 1;
		psArg->psMemObj = nullptr;
		psArg->psSampler = nullptr;
		// A size the record cannot hold is kept as the largest it can, which no launch accepts.
		const uint64_t uiSize = static_cast<uint64_t>(arg_size) * OCL_LocalArgSizeFactor(sDesc);
		psArg->ui32Size = uiSize < UINT32_MAX ? static_cast<uint32_t>(uiSize) : UINT32_MAX;
		return CL_SUCCESS;
	}
	if (!sDesc.bPointer || sDesc.bByValue)
	{
		if (arg_value == nullptr)
		{
			OCL_Log("Kernel argument %u requires a valid arg_value", uiIndex);
			return CL_INVALID_ARG_VALUE;
		}
		// Element size times vector width, multiplied in 64 bits: an element of 4 bytes and a
		// width of 4 accept exactly 16 bytes. The sizes must be equal, so a larger value is
		// refused as well as a smaller one.
		const uint64_t uiExpected = static_cast<uint64_t>(sDesc.ui32ElementSize) * sDesc.ui32VectorWidth;
		if (arg_size != uiExpected)
		{
			OCL_Log("Argument size mismatch for argument %d: given %zu, expected %uxv%u", uiIndex, arg_size,
			        sDesc.ui32ElementSize, sDesc.ui32VectorWidth);
			return CL_INVALID_ARG_SIZE;
		}
		if (!sDesc.bUsed)
		{
			return CL_SUCCESS;
		}
		// Allocated at the first set and reused afterwards. That works because the size check
		// above lets through only one size for an argument. At least one byte is asked for, since
		// malloc may return null for a size of 0.
		if (psArg->pui8ByValue == nullptr)
		{
			psArg->pui8ByValue = static_cast<uint8_t*>(malloc(arg_size != 0 ? arg_size : 1));
			if (psArg->pui8ByValue == nullptr)
			{
				OCL_Log("VLT_clSetKernelArg: Out of host memory.");
				return CL_OUT_OF_HOST_MEMORY;
			}
		}
		psArg->psMemObj = nullptr;
		psArg->psSampler = nullptr;
		psArg->ui32Size = static_cast<uint32_t>(arg_size);
		memcpy(psArg->pui8ByValue, arg_value, arg_size);
		return CL_SUCCESS;
	}
	// A buffer pointer.
	if (arg_size != sizeof(cl_mem))
	{
		return CL_INVALID_ARG_SIZE;
	}
	psArg->psMemObj = nullptr;
	psArg->psSampler = nullptr;
	free(psArg->pui8ByValue);
	psArg->pui8ByValue = nullptr;
	psArg->ui32Size = 0;
	// A null arg_value and a pointer to a null handle mean the same here: a null buffer, which is
	// accepted and recorded as having no data.
	cl_mem memobj = arg_value != nullptr ? *static_cast<const cl_mem*>(arg_value) : nullptr;
	if (memobj == nullptr)
	{
		psArg->bNoData = 1;
		return CL_SUCCESS;
	}
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsMemObjValid(memobj, nullptr, &eError))
	{
		return eError;
	}
	psArg->ui32Size = static_cast<uint32_t>(memobj->uiSize);
	psArg->bNoData = 0;
	// For an unused argument the size is recorded but the buffer handle is not, so later code
	// finds no memory object to handle for it.
	if (sDesc.bUsed)
	{
		psArg->psMemObj = memobj;
	}
	return CL_SUCCESS;
}

cl_int SetKernelArg(cl_kernel kernel, cl_uint uiIndex, size_t arg_size, const void* arg_value)
{
	// Variants share the base's argument table, but the bound is this kernel's own count, and both
	// tables indexed below were allocated with that count.
	if (uiIndex >= kernel->ui32NumArgs)
	{
		OCL_Log("Invalid argument index.");
		return CL_INVALID_ARG_INDEX;
	}
	const OCLKernelArgDesc& sDesc = kernel->psArgDescs[uiIndex];
	OCLKernelArg* psArg = kernel->ppsArgs[uiIndex];
	if (sDesc.ui32Kind == OCL_ARG_KIND_SAMPLER && arg_size != sizeof(cl_sampler))
	{
		OCL_Log("Kernel argument %u is a sampler but arg size (%zu) is not the size of cl_sampler (%zu)", uiIndex,
		        arg_size, sizeof(cl_sampler));
		return CL_INVALID_ARG_SIZE;
	}
	// These checks on local arguments come before anything in the record is touched, so a refused
	// call leaves the earlier setting as it was.
	if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL && arg_size == 0)
	{
		OCL_Log("Kernel argument %u uses local qualifier and has zero size.", uiIndex);
		return CL_INVALID_ARG_SIZE;
	}
	if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL && arg_value != nullptr)
	{
		OCL_Log("Kernel argument %u uses local qualifier but arg_value is non-null.", uiIndex);
		return CL_INVALID_ARG_VALUE;
	}
	psArg->bSet = 1;
	// The image kinds are the lowest values of the enumeration, so one comparison covers them all.
	// A new kind that is not an image must be placed after OCL_ARG_KIND_IMAGE3D.
	if (sDesc.ui32Kind <= OCL_ARG_KIND_IMAGE3D)
	{
		// Any other size would read past the application's handle.
		if (arg_size != sizeof(cl_mem))
		{
			return CL_INVALID_ARG_SIZE;
		}
		return SetImageArg(sDesc, psArg, arg_value);
	}
	if (sDesc.ui32Kind == OCL_ARG_KIND_SAMPLER)
	{
		return SetSamplerArg(kernel, sDesc, psArg, arg_value);
	}
	if (sDesc.ui32Kind == OCL_ARG_KIND_DATA)
	{
		return SetDataArg(uiIndex, sDesc, psArg, arg_size, arg_value);
	}
	return CL_SUCCESS;
}

// The attribute text: the attributes the kernel declares, one space between two; empty without any.
std::string KernelAttributes(const OCLKernelDesc& sDesc)
{
	// A kernel with a hint of float4 and a required size of 8, 8 and 1 gives
	// "vec_type_hint(float4) reqd_work_group_size(8,8,1)". The order is fixed by the calls below,
	// not by the source of the kernel.
	std::string sText;
	const auto fnAdd = [&](const std::string& sAttribute) { sText += (sText.empty() ? "" : " ") + sAttribute; };
	if (sDesc.pszVecTypeHint != nullptr && sDesc.pszVecTypeHint[0] != '\0')
	{
		fnAdd(std::string("vec_type_hint(") + sDesc.pszVecTypeHint + ")");
	}
	const auto fnSizes = [&](const char* pszName, const uint32_t* pui32Size) {
		// A first size of 0 means the attribute was not declared, so it is left out altogether.
		if (pui32Size[0] != 0)
		{
			fnAdd(std::string(pszName) + "(" + std::to_string(pui32Size[0]) + "," + std::to_string(pui32Size[1]) +
			      "," + std::to_string(pui32Size[2]) + ")");
		}
	};
	fnSizes("work_group_size_hint", sDesc.aui32WorkGroupSizeHint);
	fnSizes("reqd_work_group_size", sDesc.aui32ReqdWorkGroupSize);
	return sText;
}

cl_int GetKernelInfo(cl_kernel kernel, cl_kernel_info param_name, size_t param_value_size, void* param_value,
                     size_t* param_value_size_ret)
{
	auto fnAnswer = [&](const void* pvValue, size_t uiSize, const char* pszTooSmall) {
		return OCL_AnswerQuery(pvValue, uiSize, param_value_size, param_value, param_value_size_ret, pszTooSmall);
	};
	switch (param_name)
	{
	case CL_KERNEL_FUNCTION_NAME:
		return fnAnswer(kernel->pszName, strlen(kernel->pszName) + 1, "uParamValueSize < pszKernelName");
	case CL_KERNEL_NUM_ARGS: {
		const cl_uint uiCount = kernel->ui32NumArgs;
		return fnAnswer(&uiCount, sizeof(cl_uint), "uParamValueSize < sizeof(cl_uint)");
	}
	case CL_KERNEL_REFERENCE_COUNT: {
		// The total count, which includes references held by launches and recompile tasks, so the
		// answer can be higher than the number of retains the application made.
		const cl_uint uiCount = OCL_GetKernelRefCount(kernel);
		return fnAnswer(&uiCount, sizeof(cl_uint), "uParamValueSize < sizeof(cl_uint)");
	}
	case CL_KERNEL_CONTEXT: {
		const cl_context context = OCL_GetKernelContext(kernel);
		return fnAnswer(&context, sizeof(cl_context), "uParamValueSize < sizeof(cl_context)");
	}
	case CL_KERNEL_PROGRAM:
		return fnAnswer(&kernel->psProgram, sizeof(cl_program), "uParamValueSize < sizeof(cl_program)");
	case CL_KERNEL_ATTRIBUTES: {
		// Answered with its NUL, like every other text query.
		const std::string sText = KernelAttributes(*kernel->psDesc);
		return fnAnswer(sText.c_str(), sText.size() + 1, "uParamValueSize < pszKernelName");
	}
	default:
		OCL_Log("Invalid parameter.");
		return CL_INVALID_VALUE;
	}
}

cl_int GetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info param_name,
                              size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	// A null device is accepted and stands for the one device of the kernel's program. A device
	// that is given is checked for validity first and then has to be that same device.
	if (device != nullptr && !OCL_IsDeviceValid(device))
	{
		OCL_Log("Invalid device object");
		return CL_INVALID_DEVICE;
	}
	if (device != nullptr && device != kernel->psProgram->psDevice)
	{
		OCL_Log("Device does not match that of the kernel objects.");
		return CL_INVALID_DEVICE;
	}
	auto fnAnswer = [&](const void* pvValue, size_t uiSize) {
		return OCL_AnswerQuery(pvValue, uiSize, param_value_size, param_value, param_value_size_ret);
	};
	switch (param_name)
	{
	case CL_KERNEL_WORK_GROUP_SIZE: {
		// Copied into a size_t because the answer is taken as raw bytes of that type, while the
		// field holds 32 bits. Passing the field's address would read beyond it where size_t is
		// wider.
		const size_t uiSize = kernel->ui32MaxWorkGroupSize;
		return fnAnswer(&uiSize, sizeof(size_t));
	}
	case CL_KERNEL_COMPILE_WORK_GROUP_SIZE: {
		// Three zeros mean that the kernel declares no required size, the same convention
		// KernelAttributes uses.
		const size_t auiSize[3] = {kernel->psDesc->aui32ReqdWorkGroupSize[0], kernel->psDesc->aui32ReqdWorkGroupSize[1],
		                           kernel->psDesc->aui32ReqdWorkGroupSize[2]};
		return fnAnswer(auiSize, sizeof(auiSize));
	}
	case CL_KERNEL_LOCAL_MEM_SIZE: {
		const cl_ulong uiTotal = OCL_GetKernelLocalMemBytes(kernel);
		return fnAnswer(&uiTotal, sizeof(cl_ulong));
	}
	case CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE: {
		const size_t uiMultiple = kPreferredWorkGroupMultiple;
		return fnAnswer(&uiMultiple, sizeof(size_t));
	}
	case CL_KERNEL_PRIVATE_MEM_SIZE: {
		// Both register counts are added in 64 bits and turned into bytes at 4 a register: 10
		// input registers and 22 temporaries give 128.
		const cl_ulong uiSize = (static_cast<cl_ulong>(kernel->psShader->ui32SharedRegisterCount) +
		                         kernel->psShader->ui32TempRegisterCount) *
		                        4;
		return fnAnswer(&uiSize, sizeof(cl_ulong));
	}
	default:
		OCL_Log("Invalid parameter.");
		OCL_Log("Invalid parameter name.");
		return CL_INVALID_VALUE;
	}
}

cl_int GetKernelArgInfo(cl_kernel kernel, cl_uint uiIndex, cl_kernel_arg_info param_name, size_t param_value_size,
                        void* param_value, size_t* param_value_size_ret)
{
	if (uiIndex >= kernel->ui32NumArgs)
	{
		OCL_Log("Invalid argument index.");
		return CL_INVALID_ARG_INDEX;
	}
	const OCLKernelArgDesc& sDesc = kernel->psArgDescs[uiIndex];
	auto fnAnswer = [&](const void* pvValue, size_t uiSize, const char* pszTooSmall = g_szOCLQueryTooSmall) {
		return OCL_AnswerQuery(pvValue, uiSize, param_value_size, param_value, param_value_size_ret, pszTooSmall);
	};
	switch (param_name)
	{
	case CL_KERNEL_ARG_ADDRESS_QUALIFIER: {
		// Private is the starting value, so any qualifier other than local, constant or global is
		// answered as private.
		cl_kernel_arg_address_qualifier uiValue = CL_KERNEL_ARG_ADDRESS_PRIVATE;
		if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL)
		{
			uiValue = CL_KERNEL_ARG_ADDRESS_LOCAL;
		}
		else if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_CONSTANT)
		{
			uiValue = CL_KERNEL_ARG_ADDRESS_CONSTANT;
		}
		else if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_GLOBAL)
		{
			uiValue = CL_KERNEL_ARG_ADDRESS_GLOBAL;
		}
		return fnAnswer(&uiValue, sizeof(uiValue));
	}
	case CL_KERNEL_ARG_ACCESS_QUALIFIER: {
		cl_kernel_arg_access_qualifier uiValue = CL_KERNEL_ARG_ACCESS_NONE;
		// Arguments that are not images answer with none. For an image, any qualifier other than
		// read-only or write-only is reported as read-write.
		if (sDesc.ui32Kind <= OCL_ARG_KIND_IMAGE3D)
		{
			uiValue = sDesc.ui32AccessQualifier == OCL_ARG_ACCESS_READ_ONLY    ? CL_KERNEL_ARG_ACCESS_READ_ONLY
			          : sDesc.ui32AccessQualifier == OCL_ARG_ACCESS_WRITE_ONLY ? CL_KERNEL_ARG_ACCESS_WRITE_ONLY
			                                                                   : CL_KERNEL_ARG_ACCESS_READ_WRITE;
		}
		return fnAnswer(&uiValue, sizeof(uiValue));
	}
	case CL_KERNEL_ARG_TYPE_QUALIFIER: {
		const cl_kernel_arg_type_qualifier uiValue = sDesc.ui32TypeQualifier;
		return fnAnswer(&uiValue, sizeof(uiValue));
	}
	case CL_KERNEL_ARG_TYPE_NAME:
	case CL_KERNEL_ARG_NAME: {
		const char* pszText = param_name == CL_KERNEL_ARG_NAME ? sDesc.pszName : sDesc.pszTypeName;
		// Descriptions may lack argument names and types. The check also keeps strlen away from a
		// null pointer.
		if (pszText == nullptr)
		{
			OCL_Log("Kernel arg info not available!");
			return CL_KERNEL_ARG_INFO_NOT_AVAILABLE;
		}
		return fnAnswer(pszText, strlen(pszText) + 1, "uParamValueSize is too small");
	}
	default:
		OCL_Log("Invalid parameter.");
		return CL_INVALID_VALUE;
	}
}

} // namespace

cl_kernel VLT_clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_kernel>(CL_INVALID_PROGRAM, errcode_ret, [&](OCLContext* psGC, cl_int* peError) {
		// The name is checked before the program, so a call with both invalid fails with
		// CL_INVALID_VALUE.
		if (kernel_name == nullptr)
		{
			*peError = CL_INVALID_VALUE;
			return static_cast<cl_kernel>(nullptr);
		}
		*peError = CheckProgramExecutable(program);
		if (*peError != CL_SUCCESS)
		{
			return static_cast<cl_kernel>(nullptr);
		}
		cl_kernel kernel = OCL_CreateKernel(program, kernel_name, peError, program->psCompiled, nullptr);
		if (kernel != nullptr)
		{
			// Counted only for kernels handed to the application. OCL_CreateKernel does not count
			// by itself, so variants made through it are not included here.
			OCL_IncLiveObjectCount(psGC);
		}
		return kernel;
	});
}

cl_int VLT_clCreateKernelsInProgram(cl_program program, cl_uint num_kernels, cl_kernel* kernels,
                                    cl_uint* num_kernels_ret)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_KERNEL;
	}
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsProgramValid(program))
	{
		OCL_Log("Failed to verify program handle %p", static_cast<void*>(program));
		eError = CL_INVALID_PROGRAM;
	}
	else
	{
		eError = CheckProgramExecutable(program);
	}
	// psCompiled is read only after the executable check has passed; on any error the count is 0
	// and the steps below are skipped.
	const uint32_t ui32Count = eError == CL_SUCCESS ? program->psCompiled->ui32NumKernels : 0;
	// An array that is too small is refused before any kernel is made. With a null array the call
	// creates nothing and only reports the count.
	if (eError == CL_SUCCESS && kernels != nullptr && num_kernels < ui32Count)
	{
		eError = CL_INVALID_VALUE;
	}
	uint32_t ui32Made = ui32Count;
	for (uint32_t i = 0; eError == CL_SUCCESS && kernels != nullptr && i < ui32Count; i++)
	{
		const char* pszName = program->psCompiled->psKernels[i].pszName;
		// eError is passed in directly, so a failure sets it and ends the loop. An entry without a
		// name never reaches OCL_CreateKernel and takes CL_INVALID_KERNEL_NAME below.
		kernels[i] = pszName != nullptr ? OCL_CreateKernel(program, pszName, &eError, program->psCompiled, nullptr) : nullptr;
		if (kernels[i] == nullptr)
		{
			eError = eError != CL_SUCCESS ? eError : CL_INVALID_KERNEL_NAME;
			OCL_Log("Failed to create kernel %d for program.", static_cast<int>(i));
			ui32Made = i;
			break;
		}
		OCL_IncLiveObjectCount(psGC);
	}
	// After a failure part way, the number of kernels made is reported: if the third of five
	// fails, the count is 2, the first two handles stay with the application and the third is
	// null. When the call fails before making any attempt, the two counts are equal and nothing is
	// written.
	if (num_kernels_ret != nullptr && (eError == CL_SUCCESS || ui32Made != ui32Count))
	{
		*num_kernels_ret = ui32Made;
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clRetainKernel(cl_kernel kernel) { return OCL_RetainObject(kKernelKind, kernel); }

cl_int VLT_clReleaseKernel(cl_kernel kernel) { return OCL_ReleaseObject(kKernelKind, kernel); }

cl_int VLT_clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value)
{
	return OCL_OnValidObject(kKernelKind, CL_INVALID_KERNEL, kernel, [&](OCLContext*) {
		// Read before SetKernelArg, which marks the argument as set and so hides whether this is
		// the first time. An index out of range reads as 0 here, to keep the lookup within the
		// table, and is then refused by SetKernelArg.
		const uint32_t bWasSet = arg_index < kernel->ui32NumArgs ? kernel->ppsArgs[arg_index]->bSet : 0;
		const cl_int eError = SetKernelArg(kernel, arg_index, arg_size, arg_value);
		if (eError == CL_SUCCESS && kernel->psRecompileInfo != nullptr)
		{
			OCL_UpdateRecompileArg(kernel->psRecompileInfo, arg_index, bWasSet);
		}
		return eError;
	});
}

cl_int VLT_clGetKernelInfo(cl_kernel kernel, cl_kernel_info param_name, size_t param_value_size, void* param_value,
                           size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kKernelQueryKind, CL_INVALID_KERNEL, kernel, [&](OCLContext*) {
		return GetKernelInfo(kernel, param_name, param_value_size, param_value, param_value_size_ret);
	});
}

cl_int VLT_clGetKernelArgInfo(cl_kernel kernel, cl_uint arg_indx, cl_kernel_arg_info param_name,
                              size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kKernelQueryKind, CL_INVALID_KERNEL, kernel, [&](OCLContext*) {
		return GetKernelArgInfo(kernel, arg_indx, param_name, param_value_size, param_value, param_value_size_ret);
	});
}

cl_int VLT_clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info param_name,
                                    size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kKernelQueryKind, CL_INVALID_KERNEL, kernel, [&](OCLContext*) {
		return GetKernelWorkGroupInfo(kernel, device, param_name, param_value_size, param_value,
		                              param_value_size_ret);
	});
}

int OCL_IsKernelValid(cl_kernel kernel)
{
	if (kernel == nullptr)
	{
		OCL_Log("Invalid NULL kernel handle.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// The handle is looked up in the kernel list of each program of each context before its count
	// is read, so this function does not dereference a pointer that is in none of them.
	for (OCLListNode* psNode = psGC != nullptr ? OCL_ContextListHead(psGC->sContextList) : nullptr; psNode != nullptr;
	     psNode = psNode->next)
	{
		auto* psContext = static_cast<_cl_context*>(psNode->value);
		for (OCLListNode* psProgramNode = OCL_ProgramListHead(psContext->sProgramList); psProgramNode != nullptr;
		     psProgramNode = psProgramNode->next)
		{
			auto* program = static_cast<_cl_program*>(psProgramNode->value);
			if (OCL_KernelListFind(program->sKernelList, kernel) != nullptr)
			{
				// A kernel can still be listed with a count of 0 while its deferred free waits to
				// run; it is then no longer valid for the application.
				return OCL_GetKernelRefCount(kernel) != 0 ? 1 : 0;
			}
		}
	}
	OCL_Log("OCL_IsKernelValid was not able to validate given pointer.");
	return 0;
}

uint32_t OCL_GetKernelRefCount(cl_kernel kernel)
{
	return UnderKernelMutex([&] { return kernel->ui32RefCount; });
}

void OCL_RetainKernel(cl_kernel kernel)
{
	UnderKernelMutex([&] { return ++kernel->ui32RefCount; });
}

void OCL_ReleaseKernel(cl_kernel kernel, uint32_t bTakeGCMutex)
{
	// The new count is taken inside the mutex, so of several threads releasing at once exactly one
	// sees 0 and goes on to free the kernel.
	const uint32_t ui32Left = UnderKernelMutex([&] { return --kernel->ui32RefCount; });
	if (ui32Left != 0)
	{
		return;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// Callers that already hold the global mutex pass 0. Freeing changes the program's kernel
	// list, which the mutex guards, so a caller without it has to ask for the lock here.
	const bool bLock = bTakeGCMutex && psGC != nullptr && psGC->hMutex != nullptr;
	if (bLock && !OCL_LockGlobalMutex(psGC))
	{
		OCL_Log("Failed to free unused kernel %p.", static_cast<void*>(kernel));
		return;
	}
	if (!OCL_FreeUnusedKernel(kernel, nullptr))
	{
		OCL_Log("Failed to free unused kernel %p.", static_cast<void*>(kernel));
	}
	if (bLock)
	{
		OCL_UnlockGlobalMutex(psGC);
	}
}

uint32_t OCL_FreeUnusedKernel(cl_kernel kernel, uint32_t* pbFreed)
{
	// Both paths share the same contract. With deferral on, the kernel may stay in its program's
	// list after this returns, which OCL_SettleProgramKernels takes into account.
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedKernel_Defer(kernel, pbFreed)
	                                 : OCL_FreeUnusedKernel_Immediate(kernel, pbFreed);
}

uint32_t OCL_FreeUnusedKernel_Immediate(cl_kernel kernel, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 0;
	}
	// Variants go first, while the base still exists, because they use its argument values.
	if (kernel->psRecompileInfo != nullptr)
	{
		OCL_ReleaseRecompileVariants(kernel->psRecompileInfo);
	}
	// Saved now because the kernel record is gone by the time the program is considered for
	// freeing.
	cl_program program = kernel->psProgram;
	int bFound = 0;
	OCL_KernelListRemove(&program->sKernelList, kernel, &bFound);
	if (!bFound)
	{
		OCL_Log("Failed to remove kernel from program's kernel list.");
		return 0;
	}
	FreeKernelRecord(kernel);
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	// The kernel may have been the last thing keeping its program alive. A failure here returns 0
	// although the kernel is gone, so a caller that needs to tell the two apart must look at
	// pbFreed.
	if (!OCL_FreeUnusedProgram(program))
	{
		OCL_Log("Failed to free unused program.");
		return 0;
	}
	return 1;
}

uint32_t OCL_SettleProgramKernels(OCLContext* psGC, cl_program program)
{
	// Returns 1 once the program's kernel list is empty and 0 when a kernel is still in use. With
	// one released kernel whose free is queued, the first pass waits for that task, the second
	// finds the list empty and the result is 1.
	LMCSRV_DEFERRED_TASK hWaited = nullptr;
	for (;;)
	{
		// The list is read afresh after every wait: the tasks free kernels, other threads make them.
		LMCSRV_DEFERRED_TASK hTask = nullptr;
		for (OCLListNode* psNode = program->sKernelList.head; psNode != nullptr; psNode = psNode->next)
		{
			auto* kernel = static_cast<cl_kernel>(psNode->value);
			// A kernel held by the application or with commands outstanding cannot be settled by
			// waiting, so this ends the search at once, even if other kernels have tasks queued.
			if (kernel->ui32AppRefCount != 0 || !OCL_CommandListIsEmpty(kernel->sCommandList))
			{
				return 0;
			}
			if (kernel->psRecompileInfo != nullptr && OCL_RecompilePendingTasks(kernel->psRecompileInfo) != 0)
			{
				// Each match overwrites the last, so a pass waits for one task, that of the last
				// such kernel in the list; the others are looked at again in the next pass.
				hTask = kernel->hLastRecompileTask;
			}
			else if (LMCSRV_DEFERRED_TASK hFree = OCL_DeferredFreeTask(kernel))
			{
				hTask = hFree;
			}
		}
		if (hTask == nullptr)
		{
			// No task is left to wait for, so a kernel still in the list is one that nothing
			// queued will remove.
			return OCL_KernelListIsEmpty(program->sKernelList) ? 1 : 0;
		}
		// The worker runs tasks in the order they were queued, so once a kernel's last task has run
		// none of its tasks is pending; were one still, the build is refused rather than waited for
		// again. A queued free runs once and takes its kernel with it.
		if (hTask == hWaited)
		{
			return 0;
		}
		hWaited = hTask;
		// The global mutex is given up during the wait so that a task needing it can finish. Other
		// threads may change the list meanwhile, so no node or kernel pointer from the pass above
		// may be used afterwards.
		if (!OCL_WithoutGlobalMutex(psGC, [&] { LMCSRVWaitDeferredTask(hTask); }))
		{
			return 0;
		}
	}
}

uint32_t OCL_AllocCodeMem(uint32_t ui32Length, OCLCodeMem* psOut)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || psGC->psDevContext == nullptr)
	{
		return 0;
	}
	OCLDeviceContext* psDC = psGC->psDevContext;
	// The heap serves code whose block, with the heap's pad and alignment, fits one chunk; larger
	// code takes its own allocation.
	VCH_MEMHEAP* psHeap = psDC->psShaderCodeHeap;
	// The comparison uses the size of the whole block and not the bare code length, so code
	// slightly smaller than a chunk can still go to its own allocation.
	if (psHeap != nullptr && VCH_MemHeapBlockSize(psHeap, ui32Length) <= psHeap->uiChunkSize)
	{
		// An exhausted heap is a failure: there is no second attempt with a separate allocation.
		VCH_MEMBLOCK* psBlock = VCH_MemHeapAlloc(psDC->psShaderCodeHeap, ui32Length);
		if (psBlock == nullptr)
		{
			return 0;
		}
		*psOut = {psBlock, 1};
		return 1;
	}
	OCLDeviceAlloc* psAlloc = nullptr;
	if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hVSCCodeHeap, CL_MEM_HOST_NO_ACCESS, ui32Length, 4, &psAlloc, 1,
	                       0) != OCL_DEVMEM_OK)
	{
		OCL_Log("OCL_AllocCodeMem: Out of memory");
		return 0;
	}
	*psOut = {psAlloc, 0};
	return 1;
}

uint32_t OCL_CalculateMaxWorkGroupSize(uint32_t ui32Temps, uint32_t ui32Requested)
{
	// With 40 temporaries this is 6, and (177 - 6) / 12 gives 14 groups of 32, so 448 work-items;
	// with 100 it is 13, and the result is 192. With none the limit is 2816 and the requested size
	// decides.
	const uint32_t ui32C = ui32Temps / 8 + 1;
	// The test keeps the unsigned subtraction from wrapping. The result reaches 0 well before
	// that: 471 temporaries still allow 32 work-items, while 472 allow none, and OCL_CreateKernel
	// then refuses the kernel.
	const uint32_t ui32Limit = ui32C < 177 ? (177 - ui32C) / (2 * ui32C) * 32 : 0;
	uint32_t ui32Result = ui32Limit < ui32Requested ? ui32Limit : ui32Requested;
	return ui32Result < kMaxWorkGroupSize ? ui32Result : kMaxWorkGroupSize;
}

uint32_t OCL_LocalArgSizeFactor(const OCLKernelArgDesc& sDesc)
{
	// A width of 0 counts as 1, which avoids a division by zero. A size of 32 with a width of 4
	// gives 8 and so a factor of 2; a size of 16 with the same width gives 4 and a factor of 1.
	const uint32_t ui32Width = sDesc.ui32VectorWidth != 0 ? sDesc.ui32VectorWidth : 1;
	return sDesc.ui32ElementSize / ui32Width == 8 ? 2 : 1;
}

uint32_t OCL_AreAllKernelArgsSet(cl_kernel kernel)
{
	// Stops at the first argument that is not set and names only that one. A kernel without
	// arguments passes.
	for (uint32_t i = 0; i < kernel->ui32NumArgs; i++)
	{
		if (!kernel->ppsArgs[i]->bSet)
		{
			OCL_NotifyContextError(OCL_GetKernelContext(kernel), OCL_NOTIFY_API_ERROR,
			                       "Kernel argument %d has not been set using clSetKernelArg", static_cast<int>(i));
			return 0;
		}
	}
	return 1;
}

cl_context OCL_GetKernelContext(cl_kernel kernel) { return kernel->psProgram->psContext; }

uint32_t OCL_IsKernelProgramBuilt(cl_kernel kernel)
{
	return kernel->psProgram->eBuildStatus == CL_BUILD_SUCCESS ? 1 : 0;
}

const char* OCL_GetImageTypeName(uint32_t ui32Kind)
{
	// Indexed directly by the argument kind, so the order of the names has to follow the
	// enumeration. The check below rejects kinds beyond the images before the table is read.
	static const char* const apszNames[] = {"image1d_t",       "image1d_buffer_t", "image1d_array_t",
	                                        "image2d_t",       "image2d_array_t",  "image3d_t"};
	if (ui32Kind > OCL_ARG_KIND_IMAGE3D)
	{
		OCL_Log("Unhandled image type: %d", static_cast<int>(ui32Kind));
		return nullptr;
	}
	return apszNames[ui32Kind];
}
