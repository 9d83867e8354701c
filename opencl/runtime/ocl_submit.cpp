// Kernel submission; see ocl_submit.h.
#include "opencl/runtime/ocl_submit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/compute/device_printf.h"
#include "hwcommon/sizing.h"
#include "hwcommon/tagstate.h"
#include "opencl/runtime/cbuf.h"
#include "opencl/runtime/ocl_cdm.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_sampler.h"
#include "opencl/runtime/ocl_shadow.h"
#include "opencl/runtime/vch_memheap.h"

namespace {

// Work-items counted per slot. WorkItemConstant divides a work-group by it, rounding up, and
// reports a barrier for groups larger than this.
constexpr uint32_t kTaskWidth = 32;
// Alignment in bytes of the device shadow that PrepareBufferArgument makes for a host-pointer
// buffer.
constexpr uint32_t kByValueAlign = 128;
// Extra bytes at the end of such a shadow: a 100-byte buffer gets 104 bytes. The copy routines
// still move only the buffer's own uiSize.
constexpr uint32_t kByValuePadding = 4;
// State words per texture or sampler. Entry n of a launch's array starts at word n * 4, and a
// constant asking for word 4 or above is refused.
constexpr uint32_t kStateWords = 4;

// Sampler state words of a sampler without source, and what a sampler literal starts from.
constexpr uint32_t kNoSamplerWords[kStateWords] = {0xDF800FFFu, 0x02022401u, 0, 0};
// Replaces word 1 of kNoSamplerWords when the pair's flag word is set; the other three words stay
// the same.
constexpr uint32_t kNoSamplerIntCoordsWord1 = 0x02002401u;
constexpr uint32_t kLiteralWord0 = 0xFFFu;
constexpr uint32_t kLiteralLinear = 0x10u;
constexpr uint32_t kLiteralIntCoords = 0x02002400u;
constexpr uint32_t kLiteralUnnormalised = 0x20000u;
// Added to texture state word 2 when the image has two or more levels.
constexpr uint32_t kMipmappedWord2 = 0x8000u;

// Sampler-literal bits (the OpenCL C layout).
constexpr uint32_t kLiteralNormalized = 0x1u;
// The address and filter fields are compared in place, without shifting, so the constants below
// hold the masked values themselves.
constexpr uint32_t kLiteralAddressMask = 0xEu;
constexpr uint32_t kLiteralFilterMask = 0x30u;
constexpr uint32_t kLiteralFilterNearest = 0x10u;
constexpr uint32_t kLiteralFilterLinear = 0x20u;
enum : uint32_t
{
	kAddressNone = 0,
	kAddressClampToEdge = 2,
	kAddressClamp = 4,
	kAddressRepeat = 6,
	kAddressMirroredRepeat = 8,
};

constexpr const char kFinaliseFailed[] = "Failed to finalise kernel object.";

// Buffers and Hint dereference this result without a test, so they may run only after
// OCL_SubmitComputeTask has found the global context non-null.
OCLContext* GC() { return *OCL_GetGlobalContextPtr(); }

CBUF_BUFFER* const* Buffers() { return GC()->psDevContext->apsCircularBuffers; }

uint32_t Hint(OCL_APPHINT eHint) { return GC()->aui32AppHints[eHint]; }

bool IsYUV(uint32_t ui32PixelFormat) { return ui32PixelFormat == OCL_PIXFMT_NV21 || ui32PixelFormat == OCL_PIXFMT_YV12; }

bool Is1D(cl_mem_object_type eType)
{
	return eType == CL_MEM_OBJECT_IMAGE1D || eType == CL_MEM_OBJECT_IMAGE1D_ARRAY ||
	       eType == CL_MEM_OBJECT_IMAGE1D_BUFFER;
}

// Relies on the image kinds being numbered first, with OCL_ARG_KIND_IMAGE3D the last of them. A
// new kind that is not an image must get a larger number.
bool IsImageKind(uint32_t ui32Kind) { return ui32Kind <= OCL_ARG_KIND_IMAGE3D; }

// An address of 0 stands for no allocation. The constant generators treat it as a failure, so 0
// cannot reach a kernel as a buffer address.
uint64_t DeviceAddress(cl_mem memobj)
{
	OCLDeviceAlloc* psAlloc = nullptr;
	uint64_t uiAddr = 0;
	return OCL_GetMemObjDeviceAllocation(memobj, &psAlloc, &uiAddr) ? uiAddr : 0;
}

// Kernels receive a 64-bit address as two constants: 0x1234567890 is split into 0x12 here and
// 0x34567890 by Low.
uint32_t High(uint64_t uiValue) { return static_cast<uint32_t>(uiValue >> 32); }
uint32_t Low(uint64_t uiValue) { return static_cast<uint32_t>(uiValue); }

// ---- Argument device data ----------------------------------------------------------------------

// A device shadow for a host-pointer object that has none yet, filled from the host: 0 or eError.
cl_int MakeShadow(cl_mem memobj, uint64_t uiSize, uint32_t ui32Align, cl_int eError)
{
	OCLDeviceContext* psDC = GC()->psDevContext;
	// The shadow is mapped for the CPU only when the object's flags call for it; otherwise the
	// mapping step below is skipped.
	const uint32_t bMapped = OCL_MemFlagsNeedCPUMapping(memobj->uiFlags);
	if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, memobj->uiFlags, uiSize, ui32Align, &memobj->psAlloc,
	                       bMapped, 0) != OCL_DEVMEM_OK)
	{
		OCL_Log("Unable to allocate device memory");
		return eError;
	}
	if (bMapped && LMCSRVAcquireCPUMapping(memobj->psAlloc->hMemDesc, &memobj->pvCpuAddr) != LMCSRV_OK)
	{
		OCL_Log("Unable to map device memory");
		// The allocation is given back and the CPU address cleared, so the object does not keep a
		// half-made shadow that a later launch would take for a usable one.
		OCL_FreeDeviceMem(&memobj->psAlloc);
		memobj->pvCpuAddr = nullptr;
		return eError;
	}
	// Nothing is copied here. The mark makes the copy routine that the caller runs next treat the
	// host as newer and fill the new shadow.
	OCL_SetMemObjHostState(memobj, OCL_MEM_HOST_DIRTY, 1);
	return CL_SUCCESS;
}

// A host-pointer object the kernel may write gets its shadow copied back later.
void MarkDeviceWritten(cl_mem memobj, const OCLKernelArgDesc& sDesc)
{
	// Both the object's flags and the argument's qualifier must allow writing. A read_only
	// argument on a read-write buffer therefore causes no copy back.
	if (memobj->eStorage == OCL_MEM_STORAGE_HOST_PTR && !(memobj->uiFlags & CL_MEM_READ_ONLY) &&
	    sDesc.ui32AccessQualifier != OCL_ARG_ACCESS_READ_ONLY)
	{
		OCL_SetMemObjHostState(memobj, OCL_MEM_DEVICE_DIRTY, 1);
	}
}

// A host-pointer object's shadow is made on its first use; every use brings it up to date with
// what the host wrote since (a fresh shadow counts as older than the host).
cl_int PrepareBufferArgument(cl_mem buffer, const OCLKernelArgDesc& sDesc);

cl_int PrepareImageArgument(cl_mem image, const OCLKernelArgDesc& sDesc)
{
	// An image on a host-pointer buffer is that buffer's storage: the buffer's device copy is made
	// and brought up to date by the buffer's rules, and what the kernel writes is the buffer's.
	cl_mem psOwner = OCL_MemObjShadowOwner(image);
	// From here on the image is handled through its owner, so the dirty flags and the shadow live
	// in one object even if the buffer and its image are both arguments.
	if (psOwner != image)
	{
		return PrepareBufferArgument(psOwner, sDesc);
	}
	if (image->eStorage == OCL_MEM_STORAGE_HOST_PTR)
	{
		// The layout (and with it the byte size) was fixed when the image was made.
		cl_int eError = CL_SUCCESS;
		// The assignment inside the condition runs only when there is no allocation yet; an image
		// that already has a shadow goes straight to the copy.
		if (!OCL_MemObjHasAllocation(image) &&
		    (eError = MakeShadow(image, image->uiSize, image->ui32AllocAlign, CL_OUT_OF_RESOURCES)) != CL_SUCCESS)
		{
			return eError;
		}
		// Also runs for a shadow made by an earlier launch, as the host may have written to its
		// memory since then.
		if (!OCL_CopyHostImageToDevice(image))
		{
			return CL_OUT_OF_RESOURCES;
		}
	}
	MarkDeviceWritten(image, sDesc);
	return CL_SUCCESS;
}

cl_int PrepareBufferArgument(cl_mem buffer, const OCLKernelArgDesc& sDesc)
{
	if (buffer->eStorage == OCL_MEM_STORAGE_HOST_PTR)
	{
		cl_int eError = CL_SUCCESS;
		// The size is widened to 64 bits before the padding is added, so the sum cannot wrap where
		// size_t is 32 bits.
		if (!OCL_MemObjHasAllocation(buffer) &&
		    (eError = MakeShadow(buffer, static_cast<uint64_t>(buffer->uiSize) + kByValuePadding, kByValueAlign,
		                         CL_MEM_OBJECT_ALLOCATION_FAILURE)) != CL_SUCCESS)
		{
			return eError;
		}
		if (!OCL_CopyHostBufferToDevice(buffer))
		{
			return CL_OUT_OF_RESOURCES;
		}
	}
	// Set after the host copy, because the mark describes what the coming kernel will produce, not
	// what the shadow holds now.
	MarkDeviceWritten(buffer, sDesc);
	return CL_SUCCESS;
}

// A value passed through a pointer: its bytes go into the vertex-data buffer.
cl_int UploadByValue(OCLKernelArg* psCopy)
{
	// Rounds the byte size up to whole dwords: 5 bytes take (5 + 3) / 4 = 2 dwords, while the
	// memcpy below still moves exactly 5 bytes.
	const uint32_t ui32Dwords = (psCopy->ui32Size + 3) / 4;
	void* pvSpace = CBUF_GetBufferSpace(Buffers(), ui32Dwords, CBUF_TYPE_VERTEX_DATA, 0);
	if (pvSpace == nullptr)
	{
		OCL_Log("Unable to get buffer space");
		return CL_OUT_OF_RESOURCES;
	}
	if (psCopy->pui8ByValue != nullptr)
	{
		memcpy(pvSpace, psCopy->pui8ByValue, psCopy->ui32Size);
	}
	// Commits the same number of dwords that was reserved. The address stored next is what
	// ArgumentConstant later hands to the kernel, so the upload has to come before the constants
	// are written.
	CBUF_UpdateBufferPos(Buffers(), ui32Dwords, CBUF_TYPE_VERTEX_DATA);
	psCopy->uiByValDevAddr = CBUF_GetDeviceAddress(Buffers(), pvSpace, CBUF_TYPE_VERTEX_DATA);
	return CL_SUCCESS;
}

// Makes one device block that stands in for local memory across the work-groups counted in
// ui64GroupSum. An argument of 256 bytes and a sum of 8 give 2048 bytes.
cl_int AllocSpilledLocal(OCLNDRangeData* psData, uint32_t ui32Arg, const OCLKernelArgDesc& sDesc)
{
	OCLDeviceContext* psDC = GC()->psDevContext;
	// A width of 0 counts as 1, so the alignment computed from it does not collapse to 0.
	const uint32_t ui32Width = sDesc.ui32VectorWidth != 0 ? sDesc.ui32VectorWidth : 1;
	const uint64_t uiSize = psData->psArgs[ui32Arg].ui32Size * psData->ui64GroupSum;
	// A missing pointer array is tested before it is indexed, and ends in the same error as a
	// failed allocation.
	if (psData->ppsSpilledLocals == nullptr ||
	    OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, CL_MEM_HOST_NO_ACCESS, uiSize,
	                       ui32Width * sDesc.ui32ElementSize, &psData->ppsSpilledLocals[ui32Arg], 0,
	                       0) != OCL_DEVMEM_OK)
	{
		OCL_Log("Failed to allocate device memory for spilled local argument.");
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}

// Gives the arguments their device-side data before anything asks for their addresses. The first
// failure stops the walk, and what earlier arguments obtained stays attached to their objects or
// to the launch.
cl_int PrepareArguments(OCLNDRangeData* psData, cl_kernel kernel)
{
	for (uint32_t i = 0; i < psData->ui32NumArgs; i++)
	{
		const OCLKernelArgDesc& sDesc = kernel->psArgDescs[i];
		OCLKernelArg* psCopy = &psData->psArgs[i];
		// An argument the kernel does not use gets no shadow, upload or spill block.
		if (!sDesc.bUsed)
		{
			continue;
		}
		cl_int eError = CL_SUCCESS;
		// The order of these branches matters: an image is taken by its kind before the pointer
		// tests. Null objects and plain data values match no branch; ArgumentConstant deals with
		// them later.
		if (IsImageKind(sDesc.ui32Kind) && psCopy->psMemObj != nullptr)
		{
			eError = PrepareImageArgument(psCopy->psMemObj, sDesc);
		}
		else if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL && sDesc.bSpilled)
		{
			eError = AllocSpilledLocal(psData, i, sDesc);
		}
		else if (sDesc.bPointer && !sDesc.bByValue && psCopy->psMemObj != nullptr)
		{
			eError = PrepareBufferArgument(psCopy->psMemObj, sDesc);
		}
		else if (sDesc.bPointer && sDesc.bByValue)
		{
			eError = UploadByValue(psCopy);
		}
		if (eError != CL_SUCCESS)
		{
			return eError;
		}
	}
	return CL_SUCCESS;
}

// ---- Printf buffer and cache maintenance -------------------------------------------------------

cl_int AllocPrintfBuffer(OCLNDRangeData* psData, uint32_t ui32Strings)
{
	// Computed in 64 bits by the same routine that later supplies the printf size constant, so the
	// allocation and the size told to the kernel agree.
	const uint64_t uiBytes = OCL_LaunchPrintfBytes(psData, ui32Strings);
	// The kernel reads the size as one 32-bit word: a larger buffer would be reported wrapped.
	if (uiBytes > 0xFFFFFFFFull)
	{
		OCL_Log("Printf buffer of %llu bytes does not fit the kernel's 32-bit size",
		        static_cast<unsigned long long>(uiBytes));
		return CL_OUT_OF_RESOURCES;
	}
	OCLDeviceContext* psDC = GC()->psDevContext;
	if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, 0, uiBytes, 4, &psData->psPrintfBuffer, 1, 0) !=
	    OCL_DEVMEM_OK)
	{
		OCL_Log("Unable to allocate printf buffer");
		return CL_OUT_OF_HOST_MEMORY;
	}
	if (LMCSRVAcquireCPUMapping(psData->psPrintfBuffer->hMemDesc, &psData->pvPrintfCpuAddr) != LMCSRV_OK ||
	    psData->pvPrintfCpuAddr == nullptr)
	{
		// OCL_FlushPrintfBuffer tests this pointer, so leaving it null keeps it from reading a
		// buffer that has no mapping.
		psData->pvPrintfCpuAddr = nullptr;
		OCL_Log("Unable to map printf buffer");
		return CL_OUT_OF_HOST_MEMORY;
	}
	// Clears the whole buffer before the first word is set; the other way round, the clear would
	// erase that word.
	memset(psData->pvPrintfCpuAddr, 0, static_cast<size_t>(uiBytes));
	*static_cast<uint32_t*>(psData->pvPrintfCpuAddr) = 4;
	return CL_SUCCESS;
}

// Queues cache operations for argument memory that the CPU has touched. It must run after
// PrepareArguments, whose host-to-device copies set the CPU_WRITTEN flag tested here.
void MaintainCaches(const OCLNDRangeData* psData, cl_kernel kernel)
{
	const uint32_t bCachedHint = Hint(OCL_APPHINT_USE_CACHED_CPU_MEMORY);
	for (uint32_t i = 0; i < psData->ui32NumArgs; i++)
	{
		cl_mem memobj = psData->psArgs[i].psMemObj;
		// Resolves to the object that holds the storage, so the flags, state and size below are
		// the owner's, while the access qualifier remains that of the argument.
		memobj = memobj != nullptr ? OCL_MemObjShadowOwner(memobj) : nullptr;
		// Objects without storage have nothing to maintain. The others are handled only if the
		// hint makes CPU memory cached throughout or this object was created with the cached flag.
		if (memobj == nullptr || !OCL_MemObjHasAllocation(memobj) ||
		    !(bCachedHint || (memobj->uiFlags & CL_MEM_CACHED_CPU_MEMORY_VLT)))
		{
			continue;
		}
		const uint32_t ui32Access = kernel->psArgDescs[i].ui32AccessQualifier;
		// A kernel that only writes the object does not read what the CPU wrote, so this operation
		// is left out for it.
		if (OCL_GetMemObjHostState(memobj, OCL_MEM_CPU_WRITTEN) && ui32Access != OCL_ARG_ACCESS_WRITE_ONLY)
		{
			OCL_AddMemObjCacheOpAfterCPUWrite(memobj, 0, memobj->uiSize);
		}
		// The mirror case: CPU reads matter only if the kernel may write the memory. A read-write
		// argument can meet both conditions and queue two operations.
		if (OCL_GetMemObjHostState(memobj, OCL_MEM_CPU_READ) && ui32Access != OCL_ARG_ACCESS_READ_ONLY)
		{
			OCL_AddMemObjCacheOpAfterCPURead(memobj, 0, memobj->uiSize);
		}
	}
}

// ---- Texture and sampler state words -----------------------------------------------------------

// The memory object of the argument a texture reads, or null for a bad number.
cl_mem TextureImage(const OCLNDRangeData* psData, const OCLKernelDesc& sDesc, uint32_t ui32Texture)
{
	if (ui32Texture >= sDesc.ui32ImageCount || sDesc.pui32ImageArgs == nullptr)
	{
		return nullptr;
	}
	// Textures have their own numbering. The table turns a texture number into the argument
	// number, which is range-checked before use.
	const uint32_t ui32Arg = sDesc.pui32ImageArgs[ui32Texture];
	return ui32Arg < psData->ui32NumArgs ? psData->psArgs[ui32Arg].psMemObj : nullptr;
}

// Describes the image to GetTAGState from its level 0 and its device address, then keeps four of
// the resulting words. It needs the argument's storage in place, so PrepareArguments has to run
// first.
uint32_t TextureStateWords(cl_mem image, uint32_t bFlag, uint32_t aui32Words[kStateWords])
{
	const OCLImageData* d = OCL_GetImageData(image);
	if (d == nullptr || d->psLevels == nullptr)
	{
		return 0;
	}
	const OCLImageLevel& l0 = d->psLevels[0];
	TAG_STATE_DESC sState;
	memset(&sState, 0, sizeof(sState));
	sState.ePixFmt = d->ui32PixelFormat;
	sState.ui32MemLayout = OCL_IsImageTwiddled(image) ? HW_MEMLAYOUT_TWIDDLED : HW_MEMLAYOUT_LINEAR;
	if (Is1D(image->eObjectType))
	{
		// A 1D image is described as one row high with the no-height flag, whatever height its
		// level record holds.
		sState.ui32Flags = TAG_FLAG_NO_HEIGHT;
		sState.ui32Height = 1;
	}
	else
	{
		sState.ui32Height = l0.ui32Height;
	}
	if (image->eObjectType == CL_MEM_OBJECT_IMAGE3D)
	{
		sState.ui32Depth = l0.ui32Depth;
	}
	else if (d->ui32ElementSize != 0)
	{
		// The stride is in pixels, not bytes. For the two YUV formats it is cut to two thirds: a
		// pitch of 96 with 1-byte elements gives 96 * 2 / 3 = 64.
		const uint32_t ui32Stride = l0.ui32RowPitch / d->ui32ElementSize;
		sState.ui32Stride = IsYUV(d->ui32PixelFormat) ? ui32Stride * 2 / 3 : ui32Stride;
	}
	sState.ui32Width = l0.ui32Width;
	sState.ui32LevelCount = d->ui32LevelCount;
	sState.ui32TotalLevels = d->ui32LevelCount;
	sState.ui32Samples = 1;
	sState.ui64DevAddr = DeviceAddress(image);
	if (sState.ui64DevAddr == 0)
	{
		OCL_Log("Unable to obtain virtual address");
	}
	if (bFlag)
	{
		sState.ui32Flags |= TAG_FLAG_WORD3_BIT24;
		OCL_AllocZeroBuffer();
	}
	TAG_STATE_WORDS sWords;
	memset(&sWords, 0, sizeof(sWords));
	if (!GetTAGState(&sState, &sWords))
	{
		return 0;
	}
	// Only the words of plane 0 are kept, which matches the four words set aside per texture.
	memcpy(aui32Words, sWords.asPlane[0].aui32Word, sizeof(uint32_t) * kStateWords);
	// This comes after the copy, which would otherwise overwrite the added bit.
	if (d->ui32LevelCount >= 2)
	{
		aui32Words[2] |= kMipmappedWord2;
	}
	return 1;
}

// The sampler words of a sampler literal of the kernel source: 1, or 0 (logged) for a literal
// the hardware cannot sample with.
uint32_t SamplerLiteralWords(uint32_t ui32Literal, cl_mem image, uint32_t bIntCoords, uint32_t aui32Words[kStateWords])
{
	const uint32_t bNormalized = ui32Literal & kLiteralNormalized;
	const uint32_t ui32Address = ui32Literal & kLiteralAddressMask;
	const uint32_t ui32Filter = ui32Literal & kLiteralFilterMask;
	// Traced for 0x13: normalized is 1, the address field is 0x2 and the filter is 0x10 (nearest),
	// so word 1 becomes 0x02002400. With 0x23 the filter is linear and word 1 becomes 0x02002410.
	aui32Words[0] = kLiteralWord0;
	aui32Words[1] = aui32Words[2] = aui32Words[3] = 0;
	if (ui32Filter == kLiteralFilterLinear)
	{
		aui32Words[1] |= kLiteralLinear;
	}
	else if (ui32Filter != kLiteralFilterNearest)
	{
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Invalid in-kernel filtering mode definition!");
		return 0;
	}
	// Addressing bits by image type: 1D array, 2D array, any other.
	static constexpr uint32_t kClamp[] = {0x2800u, 0x02004800u, 0x04004800u};
	static constexpr uint32_t kRepeat[] = {0x2000u, 0x02000000u, 0};
	static constexpr uint32_t kMirrored[] = {0x2200u, 0x02001200u, 0x01001200u};
	// Without an image the type is 0, which selects the last column. For example, clamp on a 2D
	// array takes column 1, 0x02004800.
	const cl_mem_object_type eType = image != nullptr ? image->eObjectType : 0;
	const uint32_t ui32Column = eType == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 0 : eType == CL_MEM_OBJECT_IMAGE2D_ARRAY ? 1 : 2;
	switch (ui32Address)
	{
	case kAddressNone:
	case kAddressClampToEdge: aui32Words[1] |= 0x02002400u; break;
	case kAddressClamp:
		OCL_AllocZeroBuffer();
		aui32Words[1] |= kClamp[ui32Column];
		break;
	case kAddressRepeat:
		// Repeat addressing is defined for normalized coordinates only, so a literal that combines
		// it with unnormalized ones is refused.
		if (!bNormalized)
		{
			return 0;
		}
		aui32Words[1] |= kRepeat[ui32Column];
		break;
	case kAddressMirroredRepeat: aui32Words[1] |= kMirrored[ui32Column]; break;
	default:
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Invalid in-kernel addressing mode definition!");
		return 0;
	}
	// Integer coordinates take precedence: the unnormalised bit is added only for float
	// coordinates, even if the literal also lacks the normalized bit.
	if (bIntCoords)
	{
		aui32Words[1] |= kLiteralIntCoords;
	}
	else if (!bNormalized)
	{
		aui32Words[1] |= kLiteralUnnormalised;
	}
	OCL_SetSamplerImagePlanes(image, aui32Words);
	return 1;
}

// Common failure exit of the two packing routines. Null is passed when there is no extra text to
// log or the cause was reported already.
cl_int FinaliseFailed(const char* pszWhat)
{
	if (pszWhat != nullptr)
	{
		OCL_Log("%s", pszWhat);
	}
	OCL_Log("%s", kFinaliseFailed);
	return CL_OUT_OF_RESOURCES;
}

// A launch's array of four state words per texture or sampler, allocated once; false (the context
// told) when it cannot be.
bool StateWordsOnce(OCLNDRangeData* psData, uint32_t** ppui32Words, uint32_t ui32Count, const char* pszFailed)
{
	// An array kept from an earlier pass over the same launch is reused. Its size is not stored,
	// so the count must be the same on each call.
	if (*ppui32Words == nullptr)
	{
		*ppui32Words = static_cast<uint32_t*>(calloc(ui32Count, sizeof(uint32_t) * kStateWords));
		if (*ppui32Words == nullptr)
		{
			OCL_NotifyContextError(OCL_GetKernelContext(psData->psKernel), OCL_NOTIFY_API_ERROR, "%s", pszFailed);
			return false;
		}
	}
	return true;
}

// Fills four words per texture of the kernel. It has to run before WriteConstants, because
// ImageStateConstant copies single words out of this array.
cl_int PackTextureStates(OCLNDRangeData* psData, const OCLKernelDesc& sDesc)
{
	if (sDesc.ui32ImageCount == 0)
	{
		return CL_SUCCESS;
	}
	if (!StateWordsOnce(psData, &psData->pui32TextureStateWords, sDesc.ui32ImageCount,
	                    "Failed to allocate texture state words"))
	{
		return FinaliseFailed(nullptr);
	}
	for (uint32_t t = 0; t < sDesc.ui32ImageCount; t++)
	{
		cl_mem image = TextureImage(psData, sDesc, t);
		if (image == nullptr || !OCL_IsImageType(image->eObjectType))
		{
			return FinaliseFailed("Texture of the kernel has no image argument");
		}
		// A kernel without the flag table gets 0 for its textures.
		const uint32_t bFlag = sDesc.pui32ImageWords != nullptr ? sDesc.pui32ImageWords[t] : 0;
		const OCLImageData* d = OCL_GetImageData(image);
		// The conversion coefficients must exist before a YUV texture can be used, so failing to
		// get them fails the launch.
		if (d != nullptr && IsYUV(d->ui32PixelFormat) && !OCL_AllocYUVCoefficients())
		{
			return FinaliseFailed("Unable to allocate the YUV coefficients");
		}
		if (!TextureStateWords(image, bFlag, &psData->pui32TextureStateWords[t * kStateWords]))
		{
			return FinaliseFailed("Unable to pack texture state words");
		}
	}
	return CL_SUCCESS;
}

// Fills four words per texture and sampler pair. The pair's source number is read as signed: -1
// means no sampler, 0 and above an argument number, and lower values a literal from the kernel
// source.
cl_int PackSamplerStates(OCLNDRangeData* psData, const OCLKernelDesc& sDesc)
{
	if (sDesc.ui32PairCount == 0)
	{
		return CL_SUCCESS;
	}
	if (!StateWordsOnce(psData, &psData->pui32SamplerStateWords, sDesc.ui32PairCount,
	                    "Failed to allocate sampler state words"))
	{
		return FinaliseFailed(nullptr);
	}
	for (uint32_t s = 0; s < sDesc.ui32PairCount; s++)
	{
		uint32_t* pui32Words = &psData->pui32SamplerStateWords[s * kStateWords];
		// With no source table at all, each pair is treated as having no sampler.
		const int32_t i32Source = sDesc.pui32PairSamplerArgs != nullptr
		                              ? static_cast<int32_t>(sDesc.pui32PairSamplerArgs[s])
		                              : -1;
		const uint32_t bFlag = sDesc.pui32PairWords != nullptr ? sDesc.pui32PairWords[s] : 0;
		// The image is looked up even for literals, as its type chooses the addressing bits. It
		// may be null at this point; only the argument case insists on one.
		cl_mem image = sDesc.pui32PairImages != nullptr ? TextureImage(psData, sDesc, sDesc.pui32PairImages[s]) : nullptr;
		if (i32Source == -1)
		{
			memcpy(pui32Words, kNoSamplerWords, sizeof(kNoSamplerWords));
			if (bFlag)
			{
				pui32Words[1] = kNoSamplerIntCoordsWord1;
			}
			continue;
		}
		if (i32Source >= 0)
		{
			const uint32_t ui32Arg = static_cast<uint32_t>(i32Source);
			cl_sampler sampler = ui32Arg < psData->ui32NumArgs ? psData->psArgs[ui32Arg].psSampler : nullptr;
			// The state of a sampler argument depends on the image it is paired with, so both must
			// be present.
			if (image == nullptr || sampler == nullptr ||
			    !OCL_GenerateSamplerStateWords(image, sampler, bFlag, pui32Words))
			{
				return FinaliseFailed(nullptr);
			}
			continue;
		}
		// Reached for values below -1. The sign bit marks the entry as a literal, and the masks in
		// SamplerLiteralWords read only the low six bits.
		if (!SamplerLiteralWords(static_cast<uint32_t>(i32Source), image, bFlag, pui32Words))
		{
			return FinaliseFailed(nullptr);
		}
	}
	return CL_SUCCESS;
}

// ---- Constants ---------------------------------------------------------------------------------

struct PackFormatRow
{
	uint32_t ui32Value;
	// Rows with fewer than six codes are filled up with zeros by the initialiser, which is why the
	// lookup ignores code 0.
	uint32_t aui32Codes[6];
};

// Codes of each pack format (0 ends a row).
constexpr PackFormatRow kPackFormats[] = {
	{1, {35, 65, 79, 160}},      {3, {12, 46, 71, 165}},      {4, {14, 48, 73, 163}},
	{6, {3, 7, 18, 52}},         {7, {4, 8, 19, 53}},         {14, {10, 15, 44, 67, 151}},
	{15, {2, 6, 17, 51, 152}},   {32, {31, 61, 75, 87, 134, 158}}, {33, {34, 64, 78, 162}},
	{35, {11, 45, 70, 135}},     {36, {13, 47, 72}},          {49, {84}},
};

// Failure text is carried back instead of being logged on the spot, so OCL_GenerateConstantValue
// is the one place that prints it.
struct ConstantFail
{
	// May contain at most one %d, since ui32Value is the sole argument passed with it.
	const char* pszFormat;
	uint32_t ui32Value;
	const char* pszThen;  // a second line, or null
};

// The result of one constant: its word, or the failure text with its number.
struct ConstantResult
{
	// Decides which of the other fields count: the word and name on success, sFail on failure.
	bool bOk;
	uint32_t ui32Word;
	const char* pszName;
	ConstantFail sFail;
};

ConstantResult Ok(uint32_t ui32Word, const char* pszName) { return {true, ui32Word, pszName, {nullptr, 0, nullptr}}; }
ConstantResult Fail(const char* pszFormat, uint32_t ui32Value = 0, const char* pszThen = nullptr)
{
	return {false, 0, nullptr, {pszFormat, ui32Value, pszThen}};
}

// The high (component 0) or low (1) word of an address.
ConstantResult AddressHalf(uint64_t uiAddr, uint32_t ui32Component, const char* pszHigh, const char* pszLow,
                           const char* pszBadComponent)
{
	switch (ui32Component)
	{
	case 0: return Ok(High(uiAddr), pszHigh);
	case 1: return Ok(Low(uiAddr), pszLow);
	default: return Fail(pszBadComponent, ui32Component);
	}
}

// Produces one constant of a kernel argument: a local offset, half of a device address, or bytes
// of the value itself. The component word says which half or which element is wanted.
ConstantResult ArgumentConstant(const uint32_t* w, const OCLNDRangeData* psData, cl_kernel kernel)
{
	const uint32_t k = w[OCL_CONSTANT_WORD_VALUE];
	const uint32_t c = w[OCL_CONSTANT_WORD_COMPONENT];
	// The number indexes both the launch's copies and the kernel's descriptions, so it must lie
	// within both counts.
	if (k >= psData->ui32NumArgs || k >= kernel->ui32NumArgs)
	{
		return Fail("Unhandled argument number: %d", k);
	}
	const OCLKernelArgDesc& sDesc = kernel->psArgDescs[k];
	const OCLKernelArg& sCopy = psData->psArgs[k];
	// A width of 0 counts as 1, because it is used as a divisor below.
	const uint32_t ui32Width = sDesc.ui32VectorWidth != 0 ? sDesc.ui32VectorWidth : 1;
	if (sDesc.bPointer && sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL)
	{
		if (!sDesc.bSpilled)
		{
			const uint32_t ui32Shift = sDesc.ui32ElementSize / ui32Width == 8 ? 1 : 0;
			return Ok((sCopy.ui32LocalOffset / ui32Width) >> ui32Shift, "Local Memory Offset");
		}
		const OCLDeviceAlloc* psSpill = psData->ppsSpilledLocals != nullptr ? psData->ppsSpilledLocals[k] : nullptr;
		const uint64_t uiAddr = psSpill != nullptr ? psSpill->uiDevVAddr : 0;
		// Spilled local memory has a third component, its size per work-group, next to the two
		// address halves.
		if (c == 2)
		{
			return Ok(sCopy.ui32Size, "Local Spill (Size)");
		}
		return AddressHalf(uiAddr, c, "Local Spill (High)", "Local Spill (Low)",
		                   "Unhandled component (%d) for spilled local memory");
	}
	if (sDesc.bPointer)
	{
		// An argument set without data yields 0 for each component. The test must stay ahead of
		// the address lookup, which would turn it into an error.
		if (sCopy.bNoData)
		{
			return Ok(0, "Null Argument");
		}
		if (sDesc.bByValue)
		{
			// Uses the address stored by UploadByValue during PrepareArguments.
			return AddressHalf(sCopy.uiByValDevAddr, c, "ByVal Arg (High)", "ByVal Arg (Low)",
			                   "Unknown component value: %d");
		}
		const uint64_t uiAddr = DeviceAddress(sCopy.psMemObj);
		if (uiAddr == 0)
		{
			return Fail("Unable to obtain virtual address");
		}
		return AddressHalf(uiAddr, c, "Memory Buffer (High)", "Memory Buffer (Low)", "Unknown component value: %d");
	}
	if (sDesc.ui32Kind != OCL_ARG_KIND_DATA)
	{
		return Fail("Unhandled argument type: %d", sDesc.ui32Kind);
	}
	const uint32_t e = sDesc.ui32ElementSize;
	// Constants are 32 bits wide, so an 8-byte element is read as two 4-byte components. Component
	// 3 of such a value starts at byte 12 and needs at least 16 bytes to have been set.
	const uint32_t ui32Step = e == 8 ? 4 : e;
	if (e != 1 && e != 2 && e != 4 && e != 8)
	{
		return Fail("Unhandled data size: %d", e);
	}
	// The value bytes a component names must lie inside the value that was set.
	const uint64_t uiOffset = static_cast<uint64_t>(c) * ui32Step;
	// The offset is a 64-bit product, so a huge component number cannot wrap round and pass this
	// check.
	if (sCopy.pui8ByValue == nullptr || uiOffset + ui32Step > sCopy.ui32Size)
	{
		return Fail("Argument value too short for component %d", c);
	}
	uint32_t ui32Word = 0;
	const uint8_t* pui8At = sCopy.pui8ByValue + uiOffset;
	// Narrow values are zero-extended, not sign-extended: a byte 0xFF becomes 0x000000FF. The
	// memcpy calls avoid reading at an unaligned address.
	switch (ui32Step)
	{
	case 1: ui32Word = *pui8At; break;
	case 2: {
		uint16_t ui16 = 0;
		memcpy(&ui16, pui8At, 2);
		ui32Word = ui16;
		break;
	}
	default: memcpy(&ui32Word, pui8At, 4); break;
	}
	return Ok(ui32Word, "Direct Argument");
}

// The image of argument k, when that argument is an image.
ConstantResult ImageOfArgument(const OCLNDRangeData* psData, cl_kernel kernel, uint32_t k, cl_mem* pImage)
{
	if (k >= psData->ui32NumArgs || k >= kernel->ui32NumArgs)
	{
		return Fail("Unhandled argument number: %d", k);
	}
	const uint32_t ui32Kind = kernel->psArgDescs[k].ui32Kind;
	if (!IsImageKind(ui32Kind))
	{
		return Fail("Unhandled image type: %d", ui32Kind, "Failed to get image type string");
	}
	*pImage = psData->psArgs[k].psMemObj;
	if (*pImage == nullptr || OCL_GetImageData(*pImage) == nullptr)
	{
		return Fail("Image argument %d has no image", k);
	}
	// Carries only success; callers take the image from *pImage and build their own result.
	return Ok(0, nullptr);
}

ConstantResult ImagePropertyConstant(const uint32_t* w, const OCLNDRangeData* psData, cl_kernel kernel)
{
	cl_mem image = nullptr;
	ConstantResult r = ImageOfArgument(psData, kernel, w[OCL_CONSTANT_WORD_INDEX], &image);
	if (!r.bOk)
	{
		return r;
	}
	const OCLImageData* d = OCL_GetImageData(image);
	// Width and height are those of level 0, the full-size image.
	const OCLImageLevel& l0 = d->psLevels[0];
	switch (w[OCL_CONSTANT_WORD_PROPERTY])
	{
	case 1: return Ok(l0.ui32Width, "Image Width");
	case 2: return Ok(l0.ui32Height, "Image Height");
	case 3: return Ok(d->sFormat.image_channel_data_type, "Data Type");
	case 4: return Ok(d->sFormat.image_channel_order, "Image Order");
	case 5: return Ok(d->ui32ArraySize, "Array Size");
	case 6: return Ok(d->ui32LevelCount, "MipMap Levels");
	default: return Fail("Image Property (%d) is not handled", w[OCL_CONSTANT_WORD_PROPERTY]);
	}
}

// Here the index word is a texture number, not an argument number as in ImagePropertyConstant, so
// it goes through the kernel's texture table.
ConstantResult ImageStateConstant(const uint32_t* w, const OCLNDRangeData* psData)
{
	const OCLKernelDesc& sDesc = *psData->psKernel->psDesc;
	const uint32_t t = w[OCL_CONSTANT_WORD_INDEX];
	const uint32_t p = w[OCL_CONSTANT_WORD_PROPERTY];
	cl_mem image = TextureImage(psData, sDesc, t);
	const OCLImageData* d = image != nullptr ? OCL_GetImageData(image) : nullptr;
	if (d == nullptr)
	{
		return Fail("Unhandled texture number: %d", t);
	}
	const OCLImageLevel& l0 = d->psLevels[0];
	switch (w[OCL_CONSTANT_WORD_SUBKIND])
	{
	case 0:
		if (p >= kStateWords || psData->pui32TextureStateWords == nullptr)
		{
			return Fail("Unhandled image state word: %d", p);
		}
		// Word p of texture t, as packed by PackTextureStates: texture 2 with property 3 reads
		// word 2 * 4 + 3 = 11.
		return Ok(psData->pui32TextureStateWords[t * kStateWords + p], "Image State HW State");
	case 1: return Ok(d->ui32SlicePitch, "Image State Stride");
	case 2: {
		const uint64_t uiAddr = DeviceAddress(image);
		if (uiAddr == 0)
		{
			return Fail("Unable to obtain virtual address");
		}
		return p == 0 ? Ok(High(uiAddr), "Image State Array Base (High)") : Ok(Low(uiAddr), "Image State Array Base (Low)");
	}
	// The highest valid index, not the count: an array of 6 layers yields 5.
	case 3: return Ok(d->ui32ArraySize - 1, "Image State Max Array Index");
	case 4: return Ok(l0.ui32Width, "Image State Width");
	case 5: return Ok(l0.ui32Height, "Image State Height");
	case 6: return Ok(l0.ui32Depth, "Image State Depth");
	default: return Fail("Unhandled image state type: %d", w[OCL_CONSTANT_WORD_SUBKIND]);
	}
}

// Multiplies in 64 bits and returns the low 32 bits. Dimensions beyond ui32Dims are left out, and
// with no dimensions the result is 1.
uint32_t Product(const uint32_t aui32Sizes[3], uint32_t ui32Dims)
{
	uint64_t uiProduct = 1;
	for (uint32_t k = 0; k < ui32Dims && k < 3; k++)
	{
		uiProduct *= aui32Sizes[k];
	}
	return static_cast<uint32_t>(uiProduct);
}

ConstantResult WorkItemConstant(uint32_t v, const OCLNDRangeData* psData)
{
	static const char* const kGlobal[] = {"Global Size X", "Global Size Y", "Global Size Z"};
	static const char* const kLocal[] = {"Local Size X", "Local Size Y", "Local Size Z"};
	static const char* const kGroups[] = {"Num Work-Groups X", "Num Work-Groups Y", "Num Work-Groups Z"};
	static const char* const kOffset[] = {"Global Offset X", "Global Offset Y", "Global Offset Z"};
	// Whole work-groups per dimension: 1024 items in groups of 64 give 16. A local size of 0
	// yields 0 instead of dividing by zero.
	const auto Groups = [&](uint32_t k) {
		return psData->aui32LocalSize[k] != 0 ? psData->aui32GlobalSize[k] / psData->aui32LocalSize[k] : 0;
	};
	const uint32_t ui32Items = Product(psData->aui32LocalSize, psData->ui32WorkDim);
	const uint64_t uiPrintf = psData->psPrintfBuffer != nullptr ? psData->psPrintfBuffer->uiDevVAddr : 0;
	// The range tests rely on the X, Y and Z values of each property being consecutive. The
	// difference from X then indexes both the size array and the name table.
	if (v >= OCL_WORK_ITEM_GLOBAL_SIZE_X && v < OCL_WORK_ITEM_GLOBAL_SIZE_X + 3)
	{
		return Ok(psData->aui32GlobalSize[v - OCL_WORK_ITEM_GLOBAL_SIZE_X], kGlobal[v - OCL_WORK_ITEM_GLOBAL_SIZE_X]);
	}
	if (v >= OCL_WORK_ITEM_LOCAL_SIZE_X && v < OCL_WORK_ITEM_LOCAL_SIZE_X + 3)
	{
		return Ok(psData->aui32LocalSize[v - OCL_WORK_ITEM_LOCAL_SIZE_X], kLocal[v - OCL_WORK_ITEM_LOCAL_SIZE_X]);
	}
	if (v >= OCL_WORK_ITEM_NUM_GROUPS_X && v < OCL_WORK_ITEM_NUM_GROUPS_X + 3)
	{
		return Ok(Groups(v - OCL_WORK_ITEM_NUM_GROUPS_X), kGroups[v - OCL_WORK_ITEM_NUM_GROUPS_X]);
	}
	if (v >= OCL_WORK_ITEM_GROUP_CONSTANT_X && v < OCL_WORK_ITEM_GROUP_CONSTANT_X + 3)
	{
		return Ok(Groups(v - OCL_WORK_ITEM_GROUP_CONSTANT_X), "Work Item Constant");
	}
	if (v >= OCL_WORK_ITEM_GLOBAL_OFFSET_X && v < OCL_WORK_ITEM_GLOBAL_OFFSET_X + 3)
	{
		return Ok(psData->aui32GlobalOffset[v - OCL_WORK_ITEM_GLOBAL_OFFSET_X], kOffset[v - OCL_WORK_ITEM_GLOBAL_OFFSET_X]);
	}
	switch (v)
	{
	case OCL_WORK_ITEM_DIMENSIONS: return Ok(psData->ui32WorkDim, "Kernel Dimensions");
	// Rounds up: 100 work-items need (100 + 31) / 32 = 4 slots.
	case OCL_WORK_ITEM_SLOTS_PER_GROUP: return Ok((ui32Items + kTaskWidth - 1) / kTaskWidth, "Slots per Work-Group");
	// A mask, not a count: a group of 32 items fits one slot and gives 0, while 33 items give all
	// ones.
	case OCL_WORK_ITEM_BARRIER_ENABLE: return Ok(ui32Items > kTaskWidth ? 0xFFFFFFFFu : 0, "Barrier Enable");
	case OCL_WORK_ITEM_PRINTF_ADDRESS_HIGH: return Ok(High(uiPrintf), "Printf Address Hi");
	case OCL_WORK_ITEM_PRINTF_ADDRESS_LOW: return Ok(Low(uiPrintf), "Printf Address Lo");
	case OCL_WORK_ITEM_PRINTF_SIZE:
		// The allocation refused sizes beyond 32 bits, so the word is the whole size.
		return Ok(static_cast<uint32_t>(OCL_LaunchPrintfBytes(psData, psData->psKernel->psDesc->ui32PrintfCount)),
		          "Printf Size");
	default: return Fail("Unhandled ComputeConstant_Enqueue: %d", v);
	}
}

// Sends a constant to the generator for its kind. Texture words, sampler words, the printf buffer
// and the scratch buffer must be ready by now, as they are only read here.
ConstantResult RunTimeConstant(const uint32_t* w, const OCLNDRangeData* psData, cl_kernel kernel)
{
	switch (w[OCL_CONSTANT_WORD_KIND])
	{
	case OCL_CONSTANT_IGNORED: return Ok(0, "Ignored Constant");
	case OCL_CONSTANT_ARGUMENT: return ArgumentConstant(w, psData, kernel);
	case OCL_CONSTANT_IMAGE_PROPERTY: return ImagePropertyConstant(w, psData, kernel);
	case OCL_CONSTANT_IMAGE_FORMAT: {
		cl_mem image = nullptr;
		ConstantResult r = ImageOfArgument(psData, kernel, w[OCL_CONSTANT_WORD_COMPONENT], &image);
		return r.bOk ? Ok(OCL_GetImagePackFormat(OCL_GetImageData(image)->ui32PixelFormat), "Pack Format") : r;
	}
	case OCL_CONSTANT_SAMPLER_STATE: {
		const uint32_t s = w[OCL_CONSTANT_WORD_INDEX];
		const uint32_t p = w[OCL_CONSTANT_WORD_PROPERTY];
		if (w[OCL_CONSTANT_WORD_SUBKIND] != 0)
		{
			return Fail("Unhandled ComputeConstant_SamplerState: %d", w[OCL_CONSTANT_WORD_SUBKIND]);
		}
		// Checks the array, the pair number and the word number together, because all three enter
		// the index below.
		if (psData->pui32SamplerStateWords == nullptr || s >= kernel->psDesc->ui32PairCount || p >= kStateWords)
		{
			return Fail("Unhandled sampler number: %d", s);
		}
		return Ok(psData->pui32SamplerStateWords[s * kStateWords + p], "Sampler State");
	}
	case OCL_CONSTANT_IMAGE_STATE: return ImageStateConstant(w, psData);
	case OCL_CONSTANT_SCRATCH_ADDRESS:
		return AddressHalf(psData->psScratchBuffer != nullptr ? psData->psScratchBuffer->uiDevVAddr : 0,
		                   w[OCL_CONSTANT_WORD_COMPONENT], "Temp Spill Address (High)", "Temp Spill Address (Low)",
		                   "Invalid component: %d");
	case OCL_CONSTANT_WORK_ITEM: return WorkItemConstant(w[OCL_CONSTANT_WORD_VALUE], psData);
	// Compile-time kinds would end up here as errors; WriteConstants sorts them out before it
	// calls the generator.
	default: return Fail("Unhandled constant type: %d", w[OCL_CONSTANT_WORD_KIND]);
	}
}

bool IsCompileTimeKind(uint32_t ui32Kind)
{
	return ui32Kind == OCL_CONSTANT_COMPILE_TIME_STATIC || ui32Kind == OCL_CONSTANT_PROGRAM_RELATIVE ||
	       ui32Kind == OCL_CONSTANT_SPILLED_BUFFER;
}

// Reserves, fills and commits the launch's in-register constants: 0 or -5 (the reservation is
// given back on failure).
cl_int WriteConstants(const OCLNDRangeData* psData, const OCLLaunchProgram& sProgram, uint64_t* puiAddr)
{
	CBUF_BUFFER* const* ppsBuffers = Buffers();
	const uint32_t ui32Count = sProgram.ui32ConstantCount;
	// The words are built directly in the reserved space. Nothing counts as used until
	// CBUF_UpdateBufferPos commits it at the end.
	auto* pui32Words = static_cast<uint32_t*>(CBUF_GetBufferSpace(ppsBuffers, ui32Count, CBUF_TYPE_PDS_VERT, 0));
	if (pui32Words == nullptr)
	{
		OCL_Log("Unable to get buffer space");
		return CL_OUT_OF_RESOURCES;
	}
	*puiAddr = CBUF_GetDeviceAddress(ppsBuffers, pui32Words, CBUF_TYPE_PDS_VERT) + ppsBuffers[CBUF_TYPE_PDS_VERT]->uiHeapBase;
	// Copies the full set, including the slots of run-time constants. The loop then overwrites
	// those slots, so this copy has to come first.
	if (ui32Count != 0 && sProgram.pui32CompileConstants != nullptr)
	{
		memcpy(pui32Words, sProgram.pui32CompileConstants, 4ull * ui32Count);
	}
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		const OCLKernelConstant* psConstant = &sProgram.psDesc->psConstants[i];
		// A compile-time word the kernel could not make at creation is not sent as whatever the
		// buffer held.
		const bool bCompileTime = IsCompileTimeKind(psConstant->aui32Words[OCL_CONSTANT_WORD_KIND]);
		if ((bCompileTime && sProgram.pui32CompileConstants == nullptr) ||
		    (!bCompileTime && !OCL_GenerateConstantValue(psConstant, psData, psData->psKernel, i, pui32Words, nullptr)))
		{
			// Committing 0 dwords leaves the position where it was, so the next reservation reuses
			// this space.
			CBUF_UpdateBufferPos(ppsBuffers, 0, CBUF_TYPE_PDS_VERT);
			OCL_Log("Failed to generate runtime in-register constants");
			return CL_OUT_OF_RESOURCES;
		}
	}
	CBUF_UpdateBufferPos(ppsBuffers, ui32Count, CBUF_TYPE_PDS_VERT);
	return CL_SUCCESS;
}

cl_int AllocScratch(OCLNDRangeData* psData, const HW_SHADER& sShader)
{
	// The per-group part grows with the launch and the fixed part is added once: a sum of 10, 256
	// bytes each and 64 fixed give 2624 bytes.
	const uint64_t uiSize = psData->ui64GroupSum * sShader.ui32ScratchSizeInBytes +
	                        sShader.ui32FixedScratchSizeInBytes;
	// A kernel without scratch keeps a null buffer, for which the scratch address constant is 0.
	if (uiSize == 0)
	{
		return CL_SUCCESS;
	}
	OCLDeviceContext* psDC = GC()->psDevContext;
	if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, CL_MEM_HOST_NO_ACCESS, uiSize, 4,
	                       &psData->psScratchBuffer, 0, 0) != OCL_DEVMEM_OK)
	{
		OCL_Log("Could not allocate scratch buffer for command");
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}

cl_int SubmitFailed(cl_int eError, bool bConstants)
{
	if (bConstants)
	{
		OCL_Log("Failed to Generate Constant Buffers");
	}
	OCL_Log("Failed to submit the compute task.");
	return eError;
}

} // namespace

uint32_t OCL_KernelProgramForLaunch(cl_kernel kernel, OCLLaunchProgram* psOut)
{
	// Clearing first matters for the secondary program: its fields are filled only if the kernel
	// has one, and must otherwise read as null and 0.
	memset(psOut, 0, sizeof(*psOut));
	if (kernel->psPDSCode == nullptr || kernel->psPDSData == nullptr || kernel->psShader == nullptr)
	{
		OCL_Log("Kernel %s has no data-sequencer program", kernel->pszName != nullptr ? kernel->pszName : "");
		return 0;
	}
	psOut->psDesc = kernel->psDesc;
	psOut->psShader = kernel->psShader;
	psOut->pui32CompileConstants = kernel->pui32CompileConstants;
	// Without a constant table the count is forced to 0, so the loop in WriteConstants does not
	// index a null table.
	psOut->ui32ConstantCount = kernel->psDesc->psConstants != nullptr ? kernel->psDesc->ui32ConstantCount : 0;
	psOut->uiPDSCodeAddr = kernel->psPDSCode->uiDevOffset;
	psOut->uiPDSDataAddr = kernel->psPDSData->uiDevOffset;
	psOut->ui32PDSDataDwords = kernel->ui32PDSDataSize;
	psOut->ui32PDSTemps = kernel->ui32PDSTemps;
	psOut->ui32DebugRegisterCount = kernel->ui32DebugRegisterCount;
	if (kernel->psSharedUpdateCode != nullptr)
	{
		// Points into the kernel instead of copying the address, so the kernel must outlive the
		// filled structure.
		psOut->pui64SecondaryCode = &kernel->uiSharedUpdateAddress;
		psOut->ui32SecondaryTemps = kernel->psShader->ui32SecondaryTempRegisterCount;
	}
	return 1;
}

uint64_t OCL_LaunchPrintfBytes(const OCLNDRangeData* psData, uint32_t ui32Strings)
{
	// Kept in 64 bits so that a large launch yields its true size, which AllocPrintfBuffer can
	// then refuse instead of allocating a wrapped one.
	uint64_t uiItems = 1;
	for (uint32_t k = 0; k < psData->ui32WorkDim && k < 3; k++)
	{
		uiItems *= psData->aui32GlobalSize[k];
	}
	return uiItems * ui32Strings * OCL_PRINTF_BYTES_PER_ITEM;
}

uint32_t OCL_GetImagePackFormat(uint32_t ui32PixelFormat)
{
	for (const PackFormatRow& sRow : kPackFormats)
	{
		for (uint32_t ui32Code : sRow.aui32Codes)
		{
			// Code 65 is found in the first row and returns 1. Code 0 is skipped because it is row
			// padding; an unlisted format returns 0.
			if (ui32Code != 0 && ui32Code == ui32PixelFormat)
			{
				return sRow.ui32Value;
			}
		}
	}
	return 0;
}

uint32_t OCL_GenerateConstantValue(const OCLKernelConstant* psConstant, const OCLNDRangeData* psData,
                                   cl_kernel kernel, uint32_t ui32Index, uint32_t* pui32Words,
                                   const char** ppszName)
{
	// Run-time values come from the launch, so there is nothing to compute without one.
	if (psData == nullptr)
	{
		OCL_Log("Run-time constant %u without a launch", ui32Index);
		return 0;
	}
	const ConstantResult r = RunTimeConstant(psConstant->aui32Words, psData, kernel);
	if (!r.bOk)
	{
		// Formats without a %d are passed the number too; printf-style formatting ignores a
		// surplus argument.
		OCL_Log(r.sFail.pszFormat, static_cast<int>(r.sFail.ui32Value));
		if (r.sFail.pszThen != nullptr)
		{
			OCL_Log("%s", r.sFail.pszThen);
		}
		return 0;
	}
	// Written only on success, at the constant's own index, so a failed constant leaves its slot
	// as it was.
	pui32Words[ui32Index] = r.ui32Word;
	if (ppszName != nullptr)
	{
		*ppszName = r.pszName;
	}
	return 1;
}

// Turns one launch into a hardware kernel command. Storage comes first, then cache operations,
// state words, scratch and constants, and the dispatch last, because each stage reads what earlier
// ones stored in the launch.
cl_int OCL_SubmitComputeTask(void* pvData)
{
	auto* psData = static_cast<OCLNDRangeData*>(pvData);
	OCLContext* psGC = GC();
	if (psGC == nullptr || psData == nullptr || psData->psKernel == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	cl_kernel kernel = psData->psKernel;
	OCLLaunchProgram sProgram;
	if (!OCL_KernelProgramForLaunch(kernel, &sProgram))
	{
		return SubmitFailed(CL_OUT_OF_RESOURCES, false);
	}
	const OCLKernelDesc& sDesc = *sProgram.psDesc;
	// Failures here and in the printf allocation return their own code directly, without the
	// submit message that SubmitFailed logs.
	cl_int eError = PrepareArguments(psData, kernel);
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	// A launch that already has its printf buffer keeps it.
	if (sDesc.ui32PrintfCount != 0 && psData->psPrintfBuffer == nullptr &&
	    (eError = AllocPrintfBuffer(psData, sDesc.ui32PrintfCount)) != CL_SUCCESS)
	{
		return eError;
	}
	MaintainCaches(psData, kernel);
	if ((eError = PackTextureStates(psData, sDesc)) != CL_SUCCESS ||
	    (eError = PackSamplerStates(psData, sDesc)) != CL_SUCCESS)
	{
		return SubmitFailed(eError, false);
	}

	const uint32_t bFlattened = (sDesc.ui32Flags & OCL_KERNEL_FLAG_FLATTENED_LOCAL_ID) != 0 ? 1 : 0;
	// The first entry multiplies all three local sizes whatever the number of dimensions, so
	// unused dimensions have to hold 1.
	WORKGROUP_PACKING sPacking = {Product(psData->aui32LocalSize, 3),
	                              sDesc.aui32ReqdWorkGroupSize[0],
	                              sDesc.aui32ReqdWorkGroupSize[1],
	                              sDesc.aui32ReqdWorkGroupSize[2],
	                              0,
	                              psData->ui32TotalLocalMemory & 0x3FFFFFFFu,
	                              sDesc.ui32ConstantDMARegister,
	                              psGC->aui32AppHints[OCL_APPHINT_REDUCE_LOCAL_MEMORY],
	                              psGC->aui32AppHints[OCL_APPHINT_WORK_GROUP_SPAN],
	                              0};
	uint32_t ui32GroupsPerTask = psGC->aui32AppHints[OCL_APPHINT_MAX_INSTANCES_PER_SLOT];
	uint32_t ui32Flattened = 0;
	// All ones in the hint means that no count was forced, and the packing is calculated. With a
	// forced count, ui32Flattened stays 0.
	if (ui32GroupsPerTask == 0xFFFFFFFFu)
	{
		ui32GroupsPerTask = CalculateWorkGroupsPerTask(&sPacking, bFlattened);
		// Read after the call, which receives the structure by pointer, so a size changed by the
		// calculation is the one used.
		ui32Flattened = sPacking.ui32Size;
	}
	psData->ui32JobRef = psGC->ui32KickCounter;

	uint64_t uiConstantAddr = 0;
	// Scratch must be allocated before the constants are written, since its device address may be
	// one of them.
	if ((eError = AllocScratch(psData, *sProgram.psShader)) != CL_SUCCESS ||
	    (eError = WriteConstants(psData, sProgram, &uiConstantAddr)) != CL_SUCCESS)
	{
		return SubmitFailed(eError, true);
	}

	const OCLCDMGeometry sGeometry = {psData->ui32WorkDim,
	                                  {psData->aui32LocalSize[0], psData->aui32LocalSize[1], psData->aui32LocalSize[2]},
	                                  {psData->aui32GlobalSize[0], psData->aui32GlobalSize[1], psData->aui32GlobalSize[2]}};
	uint32_t ui32SharedBytes = (sProgram.psShader->ui32SharedRegisterCount + sProgram.ui32DebugRegisterCount) * 4;
	// A flattened local ID needs a shared register even if the kernel declares none, so the size
	// is raised to one dword.
	if (ui32SharedBytes == 0 && bFlattened)
	{
		ui32SharedBytes = 4;
	}
	// Temps, program data and local memory are counted in dwords and converted here to the byte
	// sizes the dispatch takes. For example, 6 temps are passed as 24.
	const OCLCDMDispatch sDispatch = {&sGeometry,
	                                  sProgram.pui64SecondaryCode,
	                                  sProgram.ui32SecondaryTemps,
	                                  sProgram.ui32PDSTemps * 4,
	                                  sProgram.ui32PDSDataDwords * 4,
	                                  sProgram.uiPDSCodeAddr,
	                                  sProgram.uiPDSDataAddr,
	                                  ui32SharedBytes,
	                                  psData->ui32TotalLocalMemory * 4,
	                                  ui32GroupsPerTask,
	                                  ui32Flattened,
	                                  bFlattened,
	                                  uiConstantAddr,
	                                  sProgram.ui32ConstantCount};
	if (!OCL_WriteCDMKernel(&sDispatch))
	{
		return SubmitFailed(CL_OUT_OF_RESOURCES, false);
	}
	return CL_SUCCESS;
}

uint32_t OCL_FlushPrintfBuffer(void* pvData)
{
	auto* psData = static_cast<OCLNDRangeData*>(pvData);
	OCLContext* psGC = GC();
	// A launch with no mapped printf buffer has nothing to print, which counts as success.
	if (psData == nullptr || psData->psPrintfBuffer == nullptr || psData->pvPrintfCpuAddr == nullptr ||
	    psGC == nullptr)
	{
		return 1;
	}
	// Comes before the buffer is read, so that the CPU side looks at it only after the flush call.
	QLXFlushComputeData(psGC->psDevContext->hConnection, psGC->psDevContext->hComputeContext);
	// The strings are the kernel's; the launch keeps its kernel until it is detached after this.
	const OCLKernelDesc* psDesc = psData->psKernel != nullptr ? psData->psKernel->psDesc : nullptr;
	// If the launch has no kernel description, a null string table goes with a count of 0.
	DevicePrintfFlushBuffer(static_cast<const uint32_t*>(psData->pvPrintfCpuAddr),
	                        static_cast<uint32_t>(psData->psPrintfBuffer->uiSize),
	                        psDesc != nullptr ? psDesc->ppszPrintfStrings : nullptr,
	                        psDesc != nullptr ? psDesc->ui32PrintfCount : 0);
	return 1;
}
