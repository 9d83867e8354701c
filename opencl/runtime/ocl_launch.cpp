// NDRange launch data: set-up, automatic local size, local-memory layout, release.
#include "opencl/runtime/ocl_launch.h"

#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_recompile.h"
#include "opencl/runtime/ocl_sampler.h"

namespace {

// Builds, measures and releases the data an NDRange command carries. OCL_SetupNDRangeCommand fixes
// the sizes, hands the launch to a specialised variant if there is one, copies the argument values
// and ties the command to its samplers, memory objects and kernel. OCL_DetachKernelCommand undoes
// the kernel tie and OCL_FreeNDRangeData frees the block. OCL_CalculateKernelLocalMemory must run
// before the set-up, which copies the offsets it writes. The launch checks and the set-up share
// LaunchSizes, so both see the same sizes.
constexpr uint32_t kTaskWidth = 32;
// Bounds only the automatic choice; a local size given by the application may be larger.
constexpr uint32_t kAutomaticLimit = 256;
constexpr uint32_t kMaxWorkItemSize = 512;
// In 32-bit registers, like the local-memory total it is compared with.
constexpr uint32_t kLocalMemoryPerTask = 4095;

// Euclid on signed 32-bit values; a when b is 0.
int32_t Gcd(int32_t a, int32_t b)
{
	while (b != 0)
	{
		const int32_t t = a % b;
		a = b;
		b = t;
	}
	return a;
}

bool IsUsedLocal(const OCLKernelArgDesc& sDesc)
{
	return sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL && sDesc.bUsed;
}

// Works for an a that is not a power of two, but a must not be 0. RoundUp(10, 8) is 17 / 8 * 8 =
// 16.
uint64_t RoundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// The layout of a kernel's used __local arguments (see OCL_CalculateKernelLocalMemory), counted in
// 64 bits so that no size an argument holds wraps it. An area not set yet takes no room.
struct LocalLayout
{
	uint64_t ui64Registers;
	uint32_t ui32SpilledCount;
	uint32_t ui32SpilledBytes;       // as kept: 64-bit areas at twice the bytes asked for
	uint64_t ui64SpilledAskedBytes;  // as the application asked for them
};

// Walks the arguments in order and places each used __local area after the one before. With
// bWriteOffsets false the kernel is left untouched, so a query can use it at any time. A variant
// reads the same argument sizes as its base but applies its own descriptions.
LocalLayout LayOutLocals(cl_kernel kernel, bool bWriteOffsets)
{
	// The shader's static locals come first, so argument areas start behind them.
	LocalLayout sLayout = {kernel->psShader->ui32StaticLocalSize, 0, 0, 0};
	for (uint32_t i = 0; i < kernel->ui32NumArgs; i++)
	{
		const OCLKernelArgDesc& sDesc = kernel->psArgDescs[i];
		OCLKernelArg* psArg = kernel->ppsArgs[i];
		if (!IsUsedLocal(sDesc) || psArg->ui32Size == 0)
		{
			continue;
		}
		const uint32_t ui32Factor = OCL_LocalArgSizeFactor(sDesc);
		const uint64_t ui64Asked = psArg->ui32Size / ui32Factor;
		if (sDesc.bSpilled)
		{
			sLayout.ui32SpilledBytes += psArg->ui32Size;
			sLayout.ui64SpilledAskedBytes += ui64Asked;
			sLayout.ui32SpilledCount++;
			// A spilled area lives in device memory, so it adds to the byte counts but moves no
			// register position.
			continue;
		}
		// The offset the shader is given counts whole elements of the vector width (of two
		// registers per 64-bit component), so an area starts on one.
		const uint32_t ui32Width = sDesc.ui32VectorWidth != 0 ? sDesc.ui32VectorWidth : 1;
		// With 5 registers taken and a 64-byte area of four-component 64-bit vectors, the first
		// rounding goes to a multiple of 4 * 2 and gives 8; the second, to a multiple of 4, keeps
		// 8.
		const uint64_t ui64Position = RoundUp(RoundUp(sLayout.ui64Registers, ui32Width * ui32Factor), 4);
		if (bWriteOffsets)
		{
			// Clamped instead of cut to 32 bits, which could turn a huge offset into a small,
			// plausible one.
			const uint32_t ui32Offset = ui64Position < UINT32_MAX ? static_cast<uint32_t>(ui64Position) : UINT32_MAX;
			if (kernel->bVariant)
			{
				// The argument values are shared with the base kernel, so a variant keeps its
				// offsets apart; HandOverToVariant copies them across when a launch uses the
				// variant.
				kernel->pui32VariantLocalOffsets[i] = ui32Offset;
			}
			else
			{
				psArg->ui32LocalOffset = ui32Offset;
			}
		}
		// Counts the bytes asked for, not the doubled size kept, and rounds up to whole registers:
		// 10 bytes take 3. The 64-byte area placed at 8 ends at 8 + 16 = 24.
		sLayout.ui64Registers = ui64Position + RoundUp(ui64Asked, 4) / 4;
	}
	return sLayout;
}

uint32_t SpilledLocalCount(cl_kernel kernel)
{
	uint32_t ui32Count = 0;
	for (uint32_t i = 0; i < kernel->ui32NumArgs; i++)
	{
		// Goes by the descriptions alone, whatever size is set. The set-up only tests the count
		// against zero, to decide whether the launch needs a list of spilled areas.
		ui32Count += IsUsedLocal(kernel->psArgDescs[i]) && kernel->psArgDescs[i].bSpilled ? 1 : 0;
	}
	return ui32Count;
}

// Free-form: nothing in the kernel fixes or constrains its work-group shape.
bool IsFreeForm(cl_kernel kernel)
{
	const OCLKernelDesc& sDesc = *kernel->psDesc;
	// A single failing condition is enough to make LaunchSizes keep an all-ones local size as the
	// application gave it.
	return sDesc.ui32ConstantDMARegister == 0xFFFFFFFFu && sDesc.aui32WorkGroupSizeHint[0] == 0 &&
	       sDesc.aui32ReqdWorkGroupSize[0] == 0 && sDesc.aui32ReqdWorkGroupSize[1] == 0 &&
	       sDesc.aui32ReqdWorkGroupSize[2] == 0 && (sDesc.ui32Flags & 0x5u) == 0;
}

// The global and local sizes a launch runs with: the given local size, or the automatic choice
// without one (or for all ones on a free-form kernel); unused dimensions hold 1.
void LaunchSizes(const OCLContext& sGC, cl_kernel kernel, const size_t* global_work_size,
                 const size_t* local_work_size, cl_uint work_dim, uint32_t ui32TotalLocalMemory,
                 uint32_t aui32Global[3], uint32_t aui32Local[3])
{
	uint64_t uiLocalProduct = 1;
	for (cl_uint k = 0; k < 3; k++)
	{
		const bool bUsed = k < work_dim;
		// The narrowing loses nothing as long as CheckGlobalRange has passed the sizes.
		aui32Global[k] = bUsed ? static_cast<uint32_t>(global_work_size[k]) : 1;
		aui32Local[k] = bUsed && local_work_size != nullptr ? static_cast<uint32_t>(local_work_size[k]) : 1;
		uiLocalProduct *= aui32Local[k];
	}
	// An all-ones local size on a free-form kernel is treated as no preference, so its items can
	// be packed into larger groups. An explicit size other than all ones is kept.
	if (local_work_size == nullptr || (uiLocalProduct == 1 && IsFreeForm(kernel)))
	{
		const OCLLocalSizeInput sIn = {work_dim, aui32Global, kernel->ui32MaxWorkGroupSize,
		                               sGC.aui32AppHints[OCL_APPHINT_WORK_GROUP_SPAN], ui32TotalLocalMemory};
		OCL_ChooseLocalWorkSize(sIn, aui32Local);
	}
}

// The sum over the used dimensions of global / local. Up to three 32-bit counts: never wraps in
// 64 bits.
uint64_t GroupSum(cl_uint work_dim, const uint32_t aui32Global[3], const uint32_t aui32Local[3])
{
	uint64_t uiSum = 0;
	for (uint32_t k = 0; k < work_dim && k < 3; k++)
	{
		// Adds the counts rather than multiplying them: global 64 x 32 with local 8 x 8 gives 8 +
		// 4 = 12, although there are 32 groups.
		uiSum += aui32Local[k] != 0 ? aui32Global[k] / aui32Local[k] : 0;
	}
	return uiSum;
}

void FreeArgCopies(OCLNDRangeData* psData)
{
	for (uint32_t i = 0; psData->psArgs != nullptr && i < psData->ui32NumArgs; i++)
	{
		OCLKernelArg& sArg = psData->psArgs[i];
		// Has to match the by-value test in OCL_SetupNDRangeCommand. In the other cases the launch
		// made no copy, so there is nothing of its own to free.
		if (sArg.psMemObj == nullptr && sArg.psSampler == nullptr && !sArg.bNoData)
		{
			free(sArg.pui8ByValue);  // the launch's own copy
		}
		if (psData->ppsSpilledLocals != nullptr)
		{
			OCL_FreeDeviceMem(&psData->ppsSpilledLocals[i]);
		}
	}
	free(psData->psArgs);
	free(psData->ppsSpilledLocals);
	// Clearing both pointers lets this run twice on one block: a failed set-up calls it, and
	// OCL_FreeNDRangeData calls it again.
	psData->psArgs = nullptr;
	psData->ppsSpilledLocals = nullptr;
}

// The launch holds each sampler it uses until it retires, as it holds its memory objects: the
// sampler joins the command's sampler list (once) and the command the sampler's command list.
bool HoldSampler(OCLCommand* psCommand, cl_sampler sampler)
{
	// A sampler passed for two arguments is found here the second time, so it is held once and the
	// two lists stay paired.
	if (OCL_SamplerListFind(psCommand->sSamplerList, sampler) != nullptr)
	{
		return true;
	}
	if (!OCL_SamplerListAppend(&psCommand->sSamplerList, sampler))
	{
		return false;
	}
	if (!OCL_CommandListAppend(&sampler->sCommandList, psCommand))
	{
		// Undoes the first half, so a sampler is never on the command's list without the command
		// being on the sampler's.
		OCL_SamplerListRemove(&psCommand->sSamplerList, sampler);
		return false;
	}
	return true;
}

// The variant the kernel's recompile record holds for this launch (retained), or null. With a
// variant the launch runs it: its __local layout, laid out again for the current sizes, goes into
// the shared argument values and the total.
cl_kernel HandOverToVariant(OCLNDRangeData* psData, cl_kernel kernel, uint32_t* pui32TotalLocal)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	const OCLCompiledProgram* psCompiled = kernel->psProgram->psCompiled;
	// Each of these is needed for a variant: the recompile record, the compiled program with its
	// IR, and the application hint that turns recompiling on.
	if (kernel->psRecompileInfo == nullptr || psCompiled == nullptr || psCompiled->pui8IR == nullptr ||
	    !psGC->aui32AppHints[OCL_APPHINT_ENABLE_RECOMPILE])
	{
		return nullptr;
	}
	// The geometry's group-sum word cannot describe a launch whose sum passes 32 bits: such a
	// launch asks for no variant and runs the kernel's own code.
	if (psData->ui64GroupSum > UINT32_MAX)
	{
		return nullptr;
	}
	uint32_t aui32Geometry[OCL_RECOMPILE_GEOM_WORDS];
	// The geometry takes the sizes the launch will run with, after any automatic choice, so the
	// set-up must fill these fields and the group sum before calling this function.
	aui32Geometry[OCL_RECOMPILE_GEOM_WORK_DIM] = psData->ui32WorkDim;
	memcpy(&aui32Geometry[OCL_RECOMPILE_GEOM_LOCAL], psData->aui32LocalSize, 3 * sizeof(uint32_t));
	memcpy(&aui32Geometry[OCL_RECOMPILE_GEOM_GLOBAL], psData->aui32GlobalSize, 3 * sizeof(uint32_t));
	memcpy(&aui32Geometry[OCL_RECOMPILE_GEOM_OFFSET], psData->aui32GlobalOffset, 3 * sizeof(uint32_t));
	aui32Geometry[OCL_RECOMPILE_GEOM_GROUP_SUM] = static_cast<uint32_t>(psData->ui64GroupSum);
	cl_kernel variant = OCL_RecompileGetKernel(kernel->psRecompileInfo, aui32Geometry, 1);
	if (variant == nullptr)
	{
		return nullptr;
	}
	// Writes the variant's own offsets and totals. They are laid out for each launch because the
	// __local sizes may have changed since the variant was made.
	OCL_CalculateKernelLocalMemory(variant, &variant->ui32VariantTotalLocal, &variant->ui32VariantSpilledCount,
	                               &variant->ui32VariantSpilledBytes);
	for (uint32_t i = 0; i < kernel->ui32NumArgs; i++)
	{
		// The set-up copies its arguments from the base kernel, so the variant's offsets have to
		// be there by then. CheckLaunch lays out the kernel's own offsets again for the next
		// launch.
		kernel->ppsArgs[i]->ui32LocalOffset = variant->pui32VariantLocalOffsets[i];
	}
	*pui32TotalLocal = variant->ui32VariantTotalLocal;
	// From here the command belongs to the variant: it joins the variant's command list, and
	// detaching releases the variant.
	psData->psKernel = variant;
	return variant;
}

} // namespace

// Zeroed, so a block that was never filled has no kernel, no arguments and no buffers to release.
// Null when memory runs out; free it with OCL_FreeNDRangeData.
void* OCL_AllocNDRangeData() { return calloc(1, sizeof(OCLNDRangeData)); }

void OCL_FreeNDRangeData(void* pvData)
{
	// The kernel reference is not dropped here. A launch that was set up has to go through
	// OCL_DetachKernelCommand first, because psKernel is lost with the block.
	auto* psData = static_cast<OCLNDRangeData*>(pvData);
	if (psData == nullptr)
	{
		return;
	}
	// The CPU mapping is released while the buffer's memory descriptor still exists, before the
	// buffer itself is freed.
	if (psData->psPrintfBuffer != nullptr && psData->pvPrintfCpuAddr != nullptr)
	{
		LMCSRVReleaseCPUMapping(psData->psPrintfBuffer->hMemDesc);
	}
	OCL_FreeDeviceMem(&psData->psPrintfBuffer);
	free(psData->pui32TextureStateWords);
	free(psData->pui32SamplerStateWords);
	FreeArgCopies(psData);
	OCL_FreeDeviceMem(&psData->psScratchBuffer);
	free(psData);
}

uint32_t OCL_GetNDRangeJobRef(const void* pvData)
{
	// Null data gives 0xFFFFFFFF, which differs from the 0 of a freshly zeroed block.
	return pvData != nullptr ? static_cast<const OCLNDRangeData*>(pvData)->ui32JobRef : 0xFFFFFFFFu;
}

uint32_t OCL_GetNDRangeArgCount(const void* pvData)
{
	return pvData != nullptr ? static_cast<const OCLNDRangeData*>(pvData)->ui32NumArgs : 0;
}

uint32_t OCL_DetachKernelCommand(OCLCommand* psCommand)
{
	auto* psData = static_cast<OCLNDRangeData*>(psCommand->psData);
	cl_kernel kernel = psData != nullptr ? psData->psKernel : nullptr;
	// Covers missing data, an empty launch and a launch already detached, so a repeated call
	// succeeds and does nothing.
	if (kernel == nullptr)
	{
		return 1;
	}
	int bFound = 0;
	OCL_CommandListRemove(&kernel->sCommandList, psCommand, &bFound);
	// When the command is not on the list the kernel pointer and the reference are both left as
	// they were.
	if (!bFound)
	{
		OCL_Log("Failed to remove command from linked list of kernel.");
		return 0;
	}
	// Cleared before the release, which may free the kernel. The 0 passed below means the caller
	// already holds the global mutex.
	psData->psKernel = nullptr;
	OCL_ReleaseKernel(kernel, 0);
	return 1;
}

uint32_t OCL_CalculateKernelLocalMemory(cl_kernel kernel, uint32_t* pui32Total, uint32_t* pui32SpilledCount,
                                        uint32_t* pui32SpilledBytes)
{
	// Writes the offsets as well as measuring. The total is clamped to UINT32_MAX, so comparisons
	// against a register limit stay correct for oversized layouts.
	const LocalLayout sLayout = LayOutLocals(kernel, true);
	*pui32Total = sLayout.ui64Registers < UINT32_MAX ? static_cast<uint32_t>(sLayout.ui64Registers) : UINT32_MAX;
	*pui32SpilledCount = sLayout.ui32SpilledCount;
	*pui32SpilledBytes = sLayout.ui32SpilledBytes;
	// The same value every time; the results go out through the three pointers.
	return 0;
}

uint64_t OCL_GetKernelLocalMemBytes(cl_kernel kernel)
{
	const LocalLayout sLayout = LayOutLocals(kernel, false);
	// Registers count 4 bytes each, alignment gaps included, and spilled areas count as asked for.
	// With 4 static registers and a spilled 64-bit area of 64 bytes (kept as 128) the answer is 16
	// + 64 = 80.
	return sLayout.ui64Registers * 4 + sLayout.ui64SpilledAskedBytes;
}

cl_int OCL_CheckReqdWorkGroupSize(cl_kernel kernel, const size_t* local_work_size, cl_uint work_dim)
{
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	const uint32_t* pui32Reqd = kernel->psDesc->aui32ReqdWorkGroupSize;
	const bool bAnyZero = pui32Reqd[0] == 0 || pui32Reqd[1] == 0 || pui32Reqd[2] == 0;
	if (local_work_size != nullptr)
	{
		// A given local size is compared only when the attribute holds three non-zero sizes.
		if (work_dim == 0 || bAnyZero)
		{
			return CL_SUCCESS;
		}
		// The attribute names all three sizes; a dimension the launch leaves out has the size 1.
		for (cl_uint i = 0; i < 3; i++)
		{
			const size_t uiLocal = i < work_dim ? local_work_size[i] : 1;
			// For a required size of 8 x 8 x 1, a two-dimensional 8 x 8 launch passes, since the
			// missing third size counts as 1. Against 8 x 8 x 2 it fails.
			if (uiLocal != pui32Reqd[i])
			{
				OCL_NotifyContextError(OCL_GetKernelContext(kernel), OCL_NOTIFY_API_ERROR,
				                       "LocalWorkSize has not checked against kernel source for "
				                       "reqd_work_group_size attribute.");
				return CL_INVALID_WORK_GROUP_SIZE;
			}
		}
		return CL_SUCCESS;
	}
	// Without a local size one non-zero entry is enough to refuse, because the automatic choice
	// knows nothing of the attribute and could pick another shape.
	if (pui32Reqd[0] == 0 && pui32Reqd[1] == 0 && pui32Reqd[2] == 0)
	{
		return CL_SUCCESS;
	}
	OCL_NotifyContextError(OCL_GetKernelContext(kernel), OCL_NOTIFY_API_ERROR,
	                       "LocalWorkSize has not checked against kernel source for reqd_work_group_size attribute");
	return CL_INVALID_WORK_GROUP_SIZE;
}

// Tries group sizes j that divide the item count, in rising order, and spreads each over the
// dimensions by greatest common divisors, so each local size divides its global size. Candidate A
// is a multiple of the task width, B any size between the task width and the target, C the last
// one tried; they are preferred in that order.
void OCL_ChooseLocalWorkSize(const OCLLocalSizeInput& sIn, uint32_t aui32Local[3])
{
	uint64_t uiItems = 1;
	for (uint32_t k = 0; k < sIn.ui32WorkDim; k++)
	{
		uiItems *= sIn.pui32GlobalSize[k];
	}
	aui32Local[0] = aui32Local[1] = aui32Local[2] = 1;
	// A range of at most 32 items becomes one work-group: global 4 x 8 gets local 4 x 8.
	if (uiItems <= kTaskWidth)
	{
		for (uint32_t k = 0; k < sIn.ui32WorkDim; k++)
		{
			aui32Local[k] = sIn.pui32GlobalSize[k];
		}
		return;
	}
	const uint32_t ui32Limit = sIn.ui32KernelLimit < kAutomaticLimit ? sIn.ui32KernelLimit : kAutomaticLimit;
	const uint64_t uiSpan = static_cast<uint64_t>(sIn.ui32WorkGroupSpan) * kTaskWidth;
	// The target is the span in whole tasks, cut to the limit. A span of 2 gives 64 under a limit
	// of 256.
	const uint32_t ui32Target = uiSpan < ui32Limit ? static_cast<uint32_t>(uiSpan) : ui32Limit;
	uint32_t auiA[3] = {1, 1, 1};
	uint32_t auiB[3] = {1, 1, 1};
	uint32_t auiC[3] = {1, 1, 1};
	bool bFoundA = false;
	bool bFoundB = false;
	// The limit itself is not tried, and a limit of 1 or less skips the loop, leaving C at all
	// ones.
	for (uint32_t j = 1; j < ui32Limit; j++)
	{
		if (uiItems % j != 0)
		{
			continue;
		}
		// How many groups of j items fit in one task, at most 8 and at least 1: j = 2 gives 16,
		// cut to 8; j = 8 gives 4; j = 64 gives 0, raised to 1.
		uint32_t ui32Share = kTaskWidth / j < 8 ? kTaskWidth / j : 8;
		ui32Share = ui32Share != 0 ? ui32Share : 1;
		// The groups sharing a task need their local memory at the same time, so the total is
		// multiplied by their number.
		const uint64_t uiLocalMemory = static_cast<uint64_t>(ui32Share) * sIn.ui32TotalLocalMemory;
		uint64_t uiProduct = 1;
		int32_t i32Rest = static_cast<int32_t>(j);
		for (uint32_t k = 0; k < sIn.ui32WorkDim; k++)
		{
			// Each dimension takes the part of j it can divide by. For global 48 x 32 and j = 96,
			// the first takes 48 and leaves 2, the second takes 2, which gives 48 x 2.
			const int32_t i32G = Gcd(i32Rest, static_cast<int32_t>(sIn.pui32GlobalSize[k]));
			const uint32_t ui32G = static_cast<uint32_t>(i32G);
			auiC[k] = ui32G;
			if (uiLocalMemory <= kLocalMemoryPerTask && ui32G * uiProduct < ui32Limit && ui32G < kMaxWorkItemSize &&
			    ui32G != 0)
			{
				uiProduct *= ui32G;
				i32Rest /= i32G;
			}
			else
			{
				// A dimension that would break a limit stays at 1 and its share remains in i32Rest
				// for the next one. When the local memory does not fit, that happens to every
				// dimension.
				auiC[k] = 1;
			}
		}
		if (uiProduct % kTaskWidth == 0)
		{
			// Once A is held, the first multiple of 32 at or past the target ends the search and
			// is not taken. Global 1024 with a target of 128 holds 32, then 64, stops at 128 and
			// keeps 64. With no A yet, a multiple past the target is still taken.
			if (bFoundA && uiProduct >= ui32Target)
			{
				break;
			}
			memcpy(auiA, auiC, sizeof(auiA));
			bFoundA = true;
		}
		// The fallback for counts without a usable multiple of 32: 81 items with a target of 128
		// end up as one group of 81.
		if (uiProduct > kTaskWidth && uiProduct < ui32Target)
		{
			memcpy(auiB, auiC, sizeof(auiB));
			bFoundB = true;
		}
	}
	// C is reached when neither was found. For 1009 items, a prime, only j = 1 divides within the
	// limit, so the local size is 1.
	const uint32_t* pui32Chosen = bFoundA ? auiA : bFoundB ? auiB : auiC;
	memcpy(aui32Local, pui32Chosen, 3 * sizeof(uint32_t));
}

uint64_t OCL_LaunchGroupSum(cl_kernel kernel, const size_t* global_work_size, const size_t* local_work_size,
                            cl_uint work_dim, uint32_t ui32TotalLocalMemory)
{
	uint32_t aui32Global[3];
	uint32_t aui32Local[3];
	// Uses the same helper and inputs as the set-up, so the sum the launch check tests is the one
	// later stored in the launch data.
	LaunchSizes(**OCL_GetGlobalContextPtr(), kernel, global_work_size, local_work_size, work_dim,
	            ui32TotalLocalMemory, aui32Global, aui32Local);
	return GroupSum(work_dim, aui32Global, aui32Local);
}

cl_int OCL_SetupNDRangeCommand(OCLCommand* psCommand, cl_kernel kernel, const size_t* global_work_size,
                               const size_t* global_work_offset, const size_t* local_work_size, cl_uint work_dim,
                               uint32_t ui32TotalLocalMemory)
{
	auto* psData = static_cast<OCLNDRangeData*>(psCommand->psData);
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || psData == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	uint32_t ui32Spilled = SpilledLocalCount(kernel);
	// Set without a reference, which is taken only at the very end. After a failure the block must
	// be thrown away, as EnqueueLaunch does, and not passed to OCL_DetachKernelCommand. It is set
	// before the hand-over, which may replace it.
	psData->psKernel = kernel;
	uint32_t aui32Global[3];
	uint32_t aui32Local[3];
	LaunchSizes(*psGC, kernel, global_work_size, local_work_size, work_dim, ui32TotalLocalMemory, aui32Global,
	            aui32Local);
	psData->ui32WorkDim = work_dim;
	psData->ui64GroupSum = GroupSum(work_dim, aui32Global, aui32Local);
	for (uint32_t k = 0; k < 3; k++)
	{
		psData->aui32GlobalSize[k] = aui32Global[k];
		psData->aui32LocalSize[k] = aui32Local[k];
		psData->aui32GlobalOffset[k] =
		    k < work_dim && global_work_offset != nullptr ? static_cast<uint32_t>(global_work_offset[k]) : 0;
	}
	cl_kernel variant = HandOverToVariant(psData, kernel, &ui32TotalLocalMemory);
	if (variant != nullptr)
	{
		// A variant may spill other arguments than its base, so its own count decides whether the
		// list below is needed.
		ui32Spilled = variant->ui32VariantSpilledCount;
	}
	// A launch that cannot be set up keeps no reference on a variant it was handed.
	const auto Fail = [&](cl_int eError) {
		if (variant != nullptr)
		{
			// The pointer goes back to the base first, because the release may free the variant.
			psData->psKernel = kernel;
			OCL_ReleaseKernel(variant, 0);
		}
		return eError;
	};
	psData->ui32TotalLocalMemory = ui32TotalLocalMemory;
	psData->ui32NumArgs = kernel->ui32NumArgs;
	if (ui32Spilled != 0)
	{
		psData->ppsSpilledLocals = static_cast<OCLDeviceAlloc**>(calloc(kernel->ui32NumArgs, sizeof(OCLDeviceAlloc*)));
		if (psData->ppsSpilledLocals == nullptr)
		{
			OCL_Log("Could not allocate list of spilled local arguments");
			return Fail(CL_OUT_OF_HOST_MEMORY);
		}
	}
	if (kernel->ui32NumArgs != 0)
	{
		// Zeroed so that a failure halfway is easy to clean up: entries not reached yet have a
		// null byte pointer, which free ignores. Kernels without arguments skip this, as calloc of
		// zero entries may return null.
		psData->psArgs = static_cast<OCLKernelArg*>(calloc(kernel->ui32NumArgs, sizeof(OCLKernelArg)));
		if (psData->psArgs == nullptr)
		{
			OCL_Log("Out of memory.");
			return Fail(CL_OUT_OF_HOST_MEMORY);
		}
	}
	for (uint32_t i = 0; i < kernel->ui32NumArgs; i++)
	{
		OCLKernelArg& sCopy = psData->psArgs[i];
		// The launch gets its own record, so later clSetKernelArg calls on the kernel do not
		// change it. The __local offsets come along with it.
		sCopy = *kernel->ppsArgs[i];
		const bool bByValue = sCopy.psMemObj == nullptr && sCopy.psSampler == nullptr && !sCopy.bNoData;
		if (bByValue)
		{
			// Until its own copy exists the launch holds no bytes: the kernel's stay the kernel's.
			const uint8_t* pui8Source = sCopy.pui8ByValue;
			sCopy.pui8ByValue = nullptr;
			if (kernel->psArgDescs[i].bUsed && pui8Source != nullptr)
			{
				// Asks for at least one byte, so a null result can only mean that memory ran out.
				sCopy.pui8ByValue = static_cast<uint8_t*>(malloc(sCopy.ui32Size != 0 ? sCopy.ui32Size : 1));
				if (sCopy.pui8ByValue == nullptr)
				{
					return Fail(CL_OUT_OF_HOST_MEMORY);
				}
				memcpy(sCopy.pui8ByValue, pui8Source, sCopy.ui32Size);
			}
			continue;
		}
		// Only arguments the shader uses are held; an unused sampler or memory object stays in the
		// copied record without being tied to the command.
		if (kernel->psArgDescs[i].bUsed && sCopy.psSampler != nullptr && !HoldSampler(psCommand, sCopy.psSampler))
		{
			OCL_Log("Failed to add sampler (kernel argument %d) to command's sampler list.", static_cast<int>(i));
			FreeArgCopies(psData);
			return Fail(CL_OUT_OF_RESOURCES);
		}
		if (kernel->psArgDescs[i].bUsed && sCopy.psMemObj != nullptr)
		{
			if (!OCL_MemObjListAppend(&psCommand->sMemObjList, sCopy.psMemObj))
			{
				OCL_Log("Failed to add mem object (kernel argument %d) to command's mem object list.",
				        static_cast<int>(i));
				FreeArgCopies(psData);
				return Fail(CL_OUT_OF_RESOURCES);
			}
			// Done only after the append has succeeded. Unlike a sampler, a memory object goes
			// through both steps again for each argument that names it.
			OCL_RetainMemObjForCommand(sCopy.psMemObj);
		}
	}
	// Goes through psData->psKernel because that is the variant after a hand-over. It is the same
	// list OCL_DetachKernelCommand later searches.
	if (!OCL_CommandListAppend(&psData->psKernel->sCommandList, psCommand))
	{
		OCL_Log("Failed to add command to kernel command list.");
		return Fail(CL_OUT_OF_HOST_MEMORY);
	}
	// A variant's reference was taken when it was handed over.
	if (variant == nullptr)
	{
		// Taken last, when nothing can fail any more; OCL_DetachKernelCommand gives it back.
		OCL_RetainKernel(kernel);
	}
	return CL_SUCCESS;
}
