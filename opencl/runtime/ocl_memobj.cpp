// Memory objects: flag rules, validation, reference counting, destructor callbacks, the info
// query, freeing and the gralloc lock; see ocl_memobj.h. Buffer creation is ocl_buffer.cpp.
#include "opencl/runtime/ocl_memobj.h"

#include <cstdlib>

#include <hardware/gralloc.h>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_map.h"

namespace {

// Decides which memory objects the application may still use and when their storage goes. A
// release lowers the reference count and then tries the free, which acts only at count zero with
// no sub-buffers left; it unlinks the object, frees it, and then tries the parent or image buffer
// that was waiting for it. References held by queued commands are counted twice, in the total and
// on their own, so that they can be taken out of what the application sees. Allocation and dirty
// state are looked up on an owning object, because images and sub-buffers can share another
// buffer's memory.
constexpr cl_mem_flags kHostPtrFlags = CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;

// True when at least one of the given bits is set, so a mask of several flags asks for any of them
// and not for all.
bool Has(cl_mem_flags flags, cl_mem_flags bits) { return (flags & bits) != 0; }

cl_int Notify(cl_context context, cl_int eError, const char* pszText)
{
	OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "%s", pszText);
	return eError;
}

// pvObjectData is read as OCLBufferData only when the type says buffer. Null for images lets
// ParentOf, HasSubBuffers and the offset queries take any memory object.
OCLBufferData* BufferData(cl_mem memobj)
{
	return memobj->eObjectType == CL_MEM_OBJECT_BUFFER ? static_cast<OCLBufferData*>(memobj->pvObjectData) : nullptr;
}

cl_mem ParentOf(cl_mem memobj)
{
	OCLBufferData* psData = BufferData(memobj);
	return psData != nullptr ? psData->psParent : nullptr;
}

// Null while there is no global context or device context; the storage release treats that like a
// failed unmap.
const gralloc_module_t* Gralloc()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	return psGC != nullptr && psGC->psDevContext != nullptr ? psGC->psDevContext->psGralloc : nullptr;
}

// The rules of a sub-buffer against its parent; 0 when they hold.
cl_int CheckAgainstParent(cl_context context, cl_mem_flags flags, cl_mem psParent)
{
	const cl_mem_flags parent = psParent->uiFlags;
	// Only bits that are set can clash: under a write-only parent CL_MEM_READ_WRITE is refused,
	// while sub-buffer flags of 0 pass all these access tests.
	if (Has(parent, CL_MEM_WRITE_ONLY) && Has(flags, CL_MEM_READ_WRITE | CL_MEM_READ_ONLY))
	{
		return Notify(context, CL_INVALID_VALUE, "Cannot create a readable sub-buffer from a write-only parent buffer.");
	}
	if (Has(parent, CL_MEM_READ_ONLY) && Has(flags, CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY))
	{
		return Notify(context, CL_INVALID_VALUE, "Cannot create a writable sub-buffer from a read-only parent buffer.");
	}
	if (Has(flags, kHostPtrFlags))
	{
		return Notify(context, CL_INVALID_VALUE, "Cannot use a host pointer when creating a sub-buffer.");
	}
	// Host access may be narrowed but not widened or switched: CL_MEM_HOST_NO_ACCESS under a
	// CL_MEM_HOST_READ_ONLY parent passes, CL_MEM_HOST_WRITE_ONLY under the same parent does not.
	if ((Has(flags, CL_MEM_HOST_READ_ONLY) && Has(parent, CL_MEM_HOST_WRITE_ONLY)) ||
	    (Has(flags, CL_MEM_HOST_WRITE_ONLY) && Has(parent, CL_MEM_HOST_READ_ONLY)) ||
	    (Has(flags, CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_WRITE_ONLY) && Has(parent, CL_MEM_HOST_NO_ACCESS)))
	{
		return Notify(context, CL_INVALID_VALUE, "Mismatched CL_MEM_HOST_* memory access qualifier.");
	}
	if (Has(parent, CL_MEM_USE_HOST_PTR) && psParent->pvHostPtr == nullptr)
	{
		return Notify(context, CL_INVALID_VALUE, "No host memory is given for creating sub buffer from host memory.");
	}
	return CL_SUCCESS;
}

// An image made on a buffer: flags 0 take the buffer's; others must agree with it.
cl_int CheckAgainstImageBuffer(cl_context context, cl_mem_flags* puiFlags, cl_mem psBuffer)
{
	const cl_mem_flags buffer = psBuffer->uiFlags;
	const cl_mem_flags flags = *puiFlags;
	if (flags == 0)
	{
		*puiFlags = buffer;
		return CL_SUCCESS;
	}
	// For kernel access a one-way buffer wants the same flag on the image: CL_MEM_READ_WRITE on a
	// CL_MEM_READ_ONLY buffer is refused. A buffer with neither one-way flag puts no limit on the
	// image's kernel access.
	if ((Has(flags, CL_MEM_HOST_WRITE_ONLY) && Has(buffer, CL_MEM_HOST_READ_ONLY)) ||
	    (Has(flags, CL_MEM_HOST_READ_ONLY) && Has(buffer, CL_MEM_HOST_WRITE_ONLY)) ||
	    (Has(flags, CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_WRITE_ONLY) && Has(buffer, CL_MEM_HOST_NO_ACCESS)) ||
	    (Has(buffer, CL_MEM_READ_ONLY) && !Has(flags, CL_MEM_READ_ONLY)) ||
	    (Has(buffer, CL_MEM_WRITE_ONLY) && !Has(flags, CL_MEM_WRITE_ONLY)))
	{
		return Notify(context, CL_INVALID_VALUE,
		              "Host memory access qualifier for image buffer \t\t\t\t\t\t\t\tdoes not match the buffer object");
	}
	return CL_SUCCESS;
}

cl_int ValidateMemObj(cl_mem memobj)
{
	cl_int eError = CL_SUCCESS;
	return OCL_IsMemObjValid(memobj, nullptr, &eError) ? CL_SUCCESS : eError;
}

void RetainMemObj(cl_mem memobj) { memobj->i32RefCount++; }

cl_int ReleaseMemObj(cl_mem memobj)
{
	// The count must drop first, since the immediate free leaves an object alone while its count
	// is not zero.
	memobj->i32RefCount--;
	return OCL_ReleaseResult(OCL_FreeUnusedMemObj(memobj, nullptr), "Failed to free unused mem object.");
}

// Images made on a buffer keep it alive after the application's last release.
cl_int CheckMemObjRelease(cl_mem memobj)
{
	// What is left after command and image references belongs to the application. With 3
	// references, 1 from a command and 1 from an image, 1 is left and may be released; with 2 and
	// the same holders nothing is left, and the release is refused.
	return memobj->i32RefCount - memobj->i32CommandRefCount - memobj->i32ImageRefCount > 0 ? CL_SUCCESS
	                                                                                       : CL_INVALID_MEM_OBJECT;
}

const OCLObjectKind<cl_mem> kMemObjKind = {CL_INVALID_MEM_OBJECT, "Invalid mem object.", ValidateMemObj,
                                           RetainMemObj, ReleaseMemObj, false, CheckMemObjRelease};

// The sub-buffer list of a buffer, or an empty one for anything else.
bool HasSubBuffers(cl_mem memobj)
{
	OCLBufferData* psData = BufferData(memobj);
	return psData != nullptr && !OCL_MemObjListIsEmpty(psData->sSubBuffers);
}

uint32_t DueDestructorCallback(OCLDestructorCallback* psCallback, void*)
{
	OCL_DueDestructorCallback(psCallback);
	return 0;
}

void RunDestructorCallback(OCLDueCallback* psDue)
{
	// The cast back works because the due record is the first member of OCLDestructorCallback; it
	// must stay first. psMemObj is passed on as a handle value only and must not be read here, as
	// the object has normally been freed by now. The record was allocated at registration and ends
	// here.
	auto* psCallback = reinterpret_cast<OCLDestructorCallback*>(psDue);
	psCallback->pfnNotify(psCallback->psMemObj, psCallback->pvUserData);
	free(psCallback);
}

}  // namespace

// Returns null when no rule is broken, else the text of the first broken one, so the table's order
// picks the message: CL_MEM_USE_HOST_PTR together with both the ALLOC and COPY flags reports the
// ALLOC pair.
const char* OCL_FindMemFlagBitsFault(cl_mem_flags flags)
{
	struct Rule
	{
		// A rule is broken when the flags hold a bit of uiA and a bit of uiB. CL_MEM_READ_ONLY
		// with CL_MEM_READ_WRITE therefore trips the fourth row, whose uiA joins both one-way
		// flags.
		cl_mem_flags uiA;
		cl_mem_flags uiB;
		const char* pszText;
	};
	// The pairs that exclude each other, then the two CPU caching modes.
	static const Rule kRules[] = {
		{CL_MEM_ALLOC_HOST_PTR, CL_MEM_USE_HOST_PTR,
		 "CL_MEM_ALLOC_HOST_PTR and CL_MEM_USE_HOST_PTR and mutually exclusive options."},
		{CL_MEM_COPY_HOST_PTR, CL_MEM_USE_HOST_PTR,
		 "CL_MEM_COPY_HOST_PTR and CL_MEM_USE_HOST_PTR and mutually exclusive options."},
		{CL_MEM_READ_ONLY, CL_MEM_WRITE_ONLY, "CL_MEM_READ_ONLY and CL_MEM_WRITE_ONLY are mutually exclusive options."},
		{CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, CL_MEM_READ_WRITE,
		 "CL_MEM_READ/WRITE_ONLY and CL_MEM_READ_WRITE are mutually exclusive options."},
		{CL_MEM_HOST_READ_ONLY, CL_MEM_HOST_WRITE_ONLY,
		 "CL_MEM_HOST_READ_ONLY and CL_MEM_HOST_WRITE_ONLY \t\t\t\t\t\t are mutually exclusive options."},
		{CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_WRITE_ONLY, CL_MEM_HOST_NO_ACCESS,
		 "CL_MEM_HOST_READ/WRITE_ONLY and CL_MEM_HOST_NO_ACCESS \t\t\t\t\t\t are mutually exclusive options."},
		{CL_MEM_UNCACHED_CPU_MEMORY_VLT, CL_MEM_CACHED_CPU_MEMORY_VLT, "Cannot have both cached and uncached CPU memory"},
	};
	for (const Rule& sRule : kRules)
	{
		if (Has(flags, sRule.uiA) && Has(flags, sRule.uiB))
		{
			return sRule.pszText;
		}
	}
	return nullptr;
}

cl_int OCL_CheckMemFlagBits(cl_context context, cl_mem_flags flags)
{
	// The mask is widened to 64 bits before it is inverted, so undefined high bits are caught as
	// well. The message prints the low 32 bits only: an undefined bit 40 alone is refused but
	// shown as 0.
	if ((flags & ~cl_mem_flags(OCL_MEM_FLAGS_DEFINED)) != 0)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invalid memory flag - %x", static_cast<uint32_t>(flags));
		return CL_INVALID_VALUE;
	}
	const char* pszFault = OCL_FindMemFlagBitsFault(flags);
	return pszFault != nullptr ? Notify(context, CL_INVALID_VALUE, pszFault) : CL_SUCCESS;
}

// The checks run in a fixed order and each is skipped once one has failed, so the first failure
// decides the error and just one message is sent. The result is 1 when the flags hold, and
// *puiFlags may then have been filled in; it is 0 when they do not, with the reason in *peError.
uint32_t OCL_ValidateMemFlags(cl_context context, cl_mem_flags* puiFlags, const void* pvHostPtr, cl_mem psParent,
                              cl_mem psImageBuffer, uint32_t bImageFromBuffer, cl_int* peError)
{
	const cl_mem_flags flags = *puiFlags;
	cl_int eError = CL_SUCCESS;
	if (psParent != nullptr)
	{
		eError = CheckAgainstParent(context, flags, psParent);
	}
	// Pointer and flags must agree both ways: the USE, COPY and gralloc flags need a pointer, and
	// a pointer needs one of them. CL_MEM_ALLOC_HOST_PTR is not in the set, so it goes with a null
	// pointer.
	if (eError == CL_SUCCESS && pvHostPtr == nullptr &&
	    Has(flags, CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR | CL_MEM_USE_GRALLOC_PTR_VLT))
	{
		eError = Notify(context, CL_INVALID_HOST_PTR, "Cannot have null pvHostPtr and set CL_MEM_XXXX_HOST_PTR flags.");
	}
	if (eError == CL_SUCCESS && bImageFromBuffer && Has(flags, kHostPtrFlags))
	{
		eError = Notify(context, CL_INVALID_VALUE, "Cannot specify CL_MEM_XXXX_HOST_PTR for Image1DBuffer.");
	}
	if (eError == CL_SUCCESS && pvHostPtr != nullptr &&
	    !Has(flags, CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR | CL_MEM_USE_GRALLOC_PTR_VLT))
	{
		eError = Notify(context, CL_INVALID_HOST_PTR,
		                "Cannot have non-null pvHostPtr and not set CL_MEM_XXXX_HOST_PTR flags.");
	}
	if (eError == CL_SUCCESS)
	{
		eError = OCL_CheckMemFlagBits(context, flags);
	}
	if (eError == CL_SUCCESS && bImageFromBuffer && psImageBuffer != nullptr)
	{
		eError = CheckAgainstImageBuffer(context, puiFlags, psImageBuffer);
	}
	// Flags of 0 become CL_MEM_READ_WRITE only for an object that stands alone. A sub-buffer's 0
	// is left as it is, and an image on a buffer has already taken the buffer's flags above.
	if (eError == CL_SUCCESS && psParent == nullptr && psImageBuffer == nullptr && flags == 0)
	{
		*puiFlags = CL_MEM_READ_WRITE;
		return 1;
	}
	*peError = eError;
	return eError == CL_SUCCESS ? 1 : 0;
}

// No field of memobj is read until some context's list is found to hold it, so a stale handle is
// only looked up. *peError starts as CL_INVALID_MEM_OBJECT, which the early returns rely on. A
// null context accepts an object of any context.
uint32_t OCL_IsMemObjValid(cl_mem memobj, cl_context context, cl_int* peError)
{
	*peError = CL_INVALID_MEM_OBJECT;
	if (memobj == nullptr)
	{
		OCL_Log("Invalid NULL memory object handle.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	for (OCLListNode* psNode = psGC != nullptr ? OCL_ContextListHead(psGC->sContextList) : nullptr; psNode != nullptr;
	     psNode = psNode->next)
	{
		auto* psContext = static_cast<_cl_context*>(psNode->value);
		if (OCL_MemObjListFind(psContext->sMemObjList, memobj) == nullptr)
		{
			continue;
		}
		// Image references are not taken off here, unlike in CheckMemObjRelease: a buffer kept
		// alive only by an image still passes this check, but a further release of it is refused.
		if (memobj->i32RefCount == memobj->i32CommandRefCount)
		{
			return 0;  // held by commands only: gone for the application
		}
		if (context != nullptr && memobj->psContext != context)
		{
			OCL_Log("Context of Memory Object does not match");
			*peError = CL_INVALID_CONTEXT;
			return 0;
		}
		*peError = CL_SUCCESS;
		return 1;
	}
	OCL_Log("OCL_IsMemObjValid was not able to validate given pointer.");
	return 0;
}

cl_int VLT_clRetainMemObject(cl_mem memobj) { return OCL_RetainObject(kMemObjKind, memobj); }

cl_int VLT_clReleaseMemObject(cl_mem memobj) { return OCL_ReleaseObject(kMemObjKind, memobj); }

cl_int VLT_clSetMemObjectDestructorCallback(cl_mem memobj, OCLMemDestructorFn pfn_notify, void* user_data)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		// Without a global context there is no context list, so no handle could be valid.
		return CL_INVALID_MEM_OBJECT;
	}
	cl_int eError = CL_SUCCESS;
	if (pfn_notify == nullptr)
	{
		OCL_Log("Provided callback function is null");
		eError = CL_INVALID_VALUE;
	}
	else if (!OCL_IsMemObjValid(memobj, nullptr, &eError))
	{
		OCL_Log("Invalid memory object");
	}
	else
	{
		auto* psCallback = static_cast<OCLDestructorCallback*>(calloc(1, sizeof(OCLDestructorCallback)));
		if (psCallback == nullptr)
		{
			OCL_Log("Unable to allocate memory for callback");
			eError = CL_OUT_OF_HOST_MEMORY;
		}
		else
		{
			*psCallback = OCLDestructorCallback{{RunDestructorCallback, nullptr}, pfn_notify, memobj, user_data};
			// Prepending is what makes the last registered callback run first. Once on the list
			// the record belongs to it; when the insertion fails it is still ours to free.
			if (!OCL_DestructorCallbackListPrepend(&memobj->sDestructorCallbacks, psCallback))
			{
				OCL_Log("Unable to push callback to mem object's stack");
				free(psCallback);
				eError = CL_OUT_OF_HOST_MEMORY;
			}
		}
	}
	// Every path after the enter has to arrive here; an early return added above would skip the
	// leave.
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clGetMemObjectInfo(cl_mem memobj, cl_mem_info param_name, size_t param_value_size, void* param_value,
                              size_t* param_value_size_ret)
{
	// A query changes no count, so the retain and release entries stay null.
	const OCLObjectKind<cl_mem> sInfoKind = {CL_INVALID_MEM_OBJECT, "Invalid memory object given to clGetMemObjectInfo",
	                                         ValidateMemObj, nullptr, nullptr, false};
	return OCL_OnValidObject(sInfoKind, CL_INVALID_MEM_OBJECT, memobj, [&](OCLContext*) {
		const auto Answer = [&](const void* pvValue, size_t uiSize) {
			return OCL_AnswerQuery(pvValue, uiSize, param_value_size, param_value, param_value_size_ret);
		};
		switch (param_name)
		{
		case CL_MEM_TYPE: return Answer(&memobj->eObjectType, sizeof(cl_mem_object_type));
		case CL_MEM_FLAGS: return Answer(&memobj->uiFlags, sizeof(cl_mem_flags));
		case CL_MEM_SIZE: return Answer(&memobj->uiSize, sizeof(size_t));
		case CL_MEM_HOST_PTR:
		{
			// Only an object stored in host memory reports its pointer; for other storage the
			// answer is null, whatever pvHostPtr holds.
			void* pvHost = memobj->eStorage == OCL_MEM_STORAGE_HOST_PTR ? memobj->pvHostPtr : nullptr;
			return Answer(&pvHost, sizeof(void*));
		}
		case CL_MEM_MAP_COUNT:
		{
			const cl_uint ui32Count = OCL_GetMemObjMapCount(memobj);
			return Answer(&ui32Count, sizeof(cl_uint));
		}
		case CL_MEM_REFERENCE_COUNT:
		{
			// References of queued commands are hidden from the application: with 3 in total and 2
			// held by commands it reads 1. Those held by images stay in the number.
			const cl_uint ui32Count = static_cast<cl_uint>(memobj->i32RefCount - memobj->i32CommandRefCount);
			return Answer(&ui32Count, sizeof(cl_uint));
		}
		case CL_MEM_CONTEXT: return Answer(&memobj->psContext, sizeof(cl_context));
		case CL_MEM_ASSOCIATED_MEMOBJECT:
		{
			const OCLImageData* psImage = OCL_GetImageData(memobj);
			// An image answers with the buffer it was made on, or null; a sub-buffer answers with
			// its parent.
			cl_mem psAssociated = psImage != nullptr ? psImage->psBuffer : ParentOf(memobj);
			return Answer(&psAssociated, sizeof(cl_mem));
		}
		case CL_MEM_OFFSET:
		{
			const OCLBufferData* psData = BufferData(memobj);
			const size_t uiOffset = psData != nullptr ? psData->uiOrigin : 0;
			return Answer(&uiOffset, sizeof(size_t));
		}
		default:
			OCL_NotifyContextError(memobj->psContext, OCL_NOTIFY_API_ERROR,
			                       "Invalid value specified to clGetMemObjectInfo (0x%x)", param_name);
			return CL_INVALID_VALUE;
		}
	});
}

uint32_t OCL_FreeUnusedMemObj(cl_mem memobj, uint32_t* pbFreed)
{
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedMemObj_Defer(memobj, pbFreed)
	                                 : OCL_FreeUnusedMemObj_Immediate(memobj, pbFreed);
}

// A result of 1 does not mean the object was freed, as an object still in use also gives 1;
// *pbFreed tells the two apart, and speaks of this object only, not of a parent freed along with
// it.
uint32_t OCL_FreeUnusedMemObj_Immediate(cl_mem memobj, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 0;
	}
	// A buffer at count zero still waits for its sub-buffers, which use its storage and its list.
	// The free of the last one comes back for it below.
	if (memobj->i32RefCount != 0 || HasSubBuffers(memobj))
	{
		return 1;
	}
	// In the order OpenCL gives (the last registered first); they run once this thread lets go of
	// the global mutex, when nothing of the object is left for the runtime to touch.
	OCL_DestructorCallbackListForEach(memobj->sDestructorCallbacks, DueDestructorCallback, nullptr);
	// The list must let go of its records without freeing them: they are due now, and
	// RunDestructorCallback frees each after use.
	OCL_DestructorCallbackListClear(&memobj->sDestructorCallbacks);

	// All three are read now because memobj is gone after OCL_FreeMemObj.
	cl_context psContext = memobj->psContext;
	cl_mem psParent = ParentOf(memobj);
	cl_mem psImageBuffer = OCL_IsImageType(memobj->eObjectType) ? OCL_GetImageData(memobj)->psBuffer : nullptr;
	int bFound = 0;
	OCL_MemObjListRemove(&psContext->sMemObjList, memobj, &bFound);
	if (bFound && psParent != nullptr)
	{
		OCL_MemObjListRemove(&BufferData(psParent)->sSubBuffers, memobj, &bFound);
	}
	// An object missing from its context's list, or a sub-buffer missing from its parent's, is not
	// freed.
	if (!bFound)
	{
		OCL_Log("Failed to remove memory object from linked list structure of parent.");
		return 0;
	}
	OCL_FreeMemObj(memobj);
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	// The parent of a sub-buffer, or the buffer of an image, may have been waiting for this object;
	// its own free then also frees the context when that is unused (the context is not used after).
	// With deferred frees it is offered to the worker (once: a free already queued for it stays the
	// only one), which keeps trying while the buffer still has sub-buffers.
	cl_mem psHeld = psParent != nullptr ? psParent : psImageBuffer;
	if (psHeld != nullptr && psHeld->i32RefCount == 0)
	{
		if (OCL_DeferredFreeEnabled())
		{
			return OCL_FreeUnusedMemObj_Defer(psHeld, nullptr);
		}
		// A parent with other sub-buffers is left to the free of the last of them. Chains unwind
		// one step per call: an image on a sub-buffer can lead to the sub-buffer and then to its
		// parent, once their counts are zero.
		if (!HasSubBuffers(psHeld))
		{
			return OCL_FreeUnusedMemObj_Immediate(psHeld, nullptr);
		}
	}
	return OCL_DeferredFreeEnabled() ? 1 : OCL_FreeContextIfUnused(psContext);
}

// The object must already be off its lists. The storage release asks ParentOf, which reads
// pvObjectData, so that block is freed after it and the object itself last.
void OCL_FreeMemObj(cl_mem memobj)
{
	OCL_FreeMemObjMappings(memobj);
	OCL_FreeImageData(memobj);
	OCL_ReleaseMemObjStorage(memobj);
	free(memobj->pvObjectData);
	free(memobj);
}

void OCL_ReleaseMemObjStorage(cl_mem memobj)
{
	// A sub-buffer in device memory owns only its OCLDeviceAlloc record. One with host-pointer
	// storage has a device allocation of its own and goes on to the branches below.
	if (ParentOf(memobj) != nullptr && memobj->eStorage != OCL_MEM_STORAGE_HOST_PTR)
	{
		free(memobj->psAlloc);  // a private copy; the parent's storage stays
	}
	else if (memobj->psGrallocHandle != nullptr)
	{
		const gralloc_module_t* psGralloc = Gralloc();
		if (psGralloc == nullptr ||
		    psGralloc->perform(psGralloc, GRALLOC_PERFORM_UNMAP_BUFFER, memobj->psGrallocHandle) != 0)
		{
			// A failed unmap is only logged; the handle is closed and deleted all the same.
			OCL_Log("Failed to unmap allocation from host side");
		}
		// Closing ends the handle's file descriptors and deleting frees its memory, so the order
		// cannot be swapped.
		native_handle_close(memobj->psGrallocHandle);
		native_handle_delete(memobj->psGrallocHandle);
		free(memobj->psAlloc);
	}
	else if (memobj->psAlloc != nullptr)
	{
		// Mapped at creation, or later for the runtime's own CPU work on a device-only object.
		if (memobj->pvCpuAddr != nullptr)
		{
			// The CPU mapping has to go before the device memory it covers.
			LMCSRVReleaseCPUMapping(memobj->psAlloc->hMemDesc);
		}
		OCL_FreeDeviceMem(&memobj->psAlloc);
	}
	// With the fields cleared, a second call finds nothing to release.
	memobj->psAlloc = nullptr;
	memobj->pvCpuAddr = nullptr;
	memobj->psGrallocHandle = nullptr;
}

cl_mem OCL_RetainMemObjForCommand(cl_mem memobj)
{
	// Both counts rise together, so the application's share stays the same: 1 and 0 become 2 and
	// 1. Whoever drops a command's reference must lower both.
	memobj->i32RefCount++;
	memobj->i32CommandRefCount++;
	return memobj;
}

void OCL_DueDestructorCallback(OCLDestructorCallback* psCallback) { OCL_DueCallback(&psCallback->sDue); }

// An object without a gralloc handle passes with 1, so map commands call this for any object. When
// the memory is not acquired, 0 comes back with *peError untouched, and OCL_ExecuteMapCommand then
// supplies CL_INVALID_OPERATION.
uint32_t OCL_LockGrallocMemObj(cl_mem memobj, cl_int* peError)
{
	cl_mem psOwner = OCL_MemObjGrallocOwner(memobj);
	if (psOwner->psGrallocHandle != nullptr)
	{
		if (!psOwner->bGrallocAcquired)
		{
			OCL_Log("Gralloc memory in mem object %p has not been acquired", static_cast<void*>(psOwner));
			return 0;
		}
		const gralloc_module_t* psGralloc = Gralloc();
		const auto* psHandle = reinterpret_cast<const gralloc_buffer_handle_t*>(psOwner->psGrallocHandle);
		void* pvAddr = nullptr;
		// Locks the whole buffer, with the usage and size kept in its handle. The address returned
		// is not used; CPU access goes through pvCpuAddr.
		psGralloc->lock(psGralloc, psOwner->psGrallocHandle, psHandle->usage, 0, 0, psHandle->width, psHandle->height,
		                &pvAddr);
	}
	*peError = CL_SUCCESS;
	return 1;
}

// Must resolve the same owner as the lock, so that a map through a sub-buffer or image unlocks the
// handle it locked.
uint32_t OCL_UnlockGrallocMemObj(cl_mem memobj, cl_int* peError)
{
	cl_mem psOwner = OCL_MemObjGrallocOwner(memobj);
	if (psOwner->psGrallocHandle != nullptr)
	{
		if (!psOwner->bGrallocAcquired)
		{
			OCL_Log("Gralloc memory in mem object %p has not been acquired", static_cast<void*>(psOwner));
			return 0;
		}
		const gralloc_module_t* psGralloc = Gralloc();
		psGralloc->unlock(psGralloc, psOwner->psGrallocHandle);
	}
	*peError = CL_SUCCESS;
	return 1;
}

uint32_t OCL_GetExportAllocation(void*, OCLDeviceAlloc* psAlloc, cl_mem_flags, uint32_t, OCLDeviceAlloc** ppsOut)
{
	*ppsOut = psAlloc;
	return 0;
}

uint32_t OCL_IsImageType(cl_mem_object_type eType)
{
	// Relies on the OpenCL headers numbering the image types in one run, from 0x10F1 (2D) to
	// 0x10F6 (1D buffer), with the plain buffer just below at 0x10F0.
	return eType >= CL_MEM_OBJECT_IMAGE2D && eType <= CL_MEM_OBJECT_IMAGE1D_BUFFER ? 1 : 0;
}

cl_mem OCL_MemObjShadowOwner(cl_mem memobj)
{
	// An image on a buffer is kept in the buffer's host memory (host-pointer buffers) or shares its
	// device memory; either way the storage is the buffer's.
	const OCLImageData* d = OCL_GetImageData(memobj);
	return d != nullptr && d->psBuffer != nullptr ? d->psBuffer : memobj;
}

// Takes up to two hops: an image leads to its buffer, and a sub-buffer to its parent. One parent
// hop is enough, since OpenCL allows no sub-buffer of a sub-buffer.
cl_mem OCL_MemObjGrallocOwner(cl_mem memobj)
{
	cl_mem psOwner = OCL_MemObjShadowOwner(memobj);
	cl_mem psParent = ParentOf(psOwner);
	return psParent != nullptr ? psParent : psOwner;
}

namespace {

// Gives a reference so that the getter and the setter share one mapping from state to field.
// CL_MEM-style flags play no part; OCL_MEM_CPU_READ leaves the switch and takes the final return.
uint32_t& HostStateField(cl_mem psOwner, OCL_MEM_HOST_STATE eState)
{
	switch (eState)
	{
	case OCL_MEM_HOST_DIRTY: return psOwner->bHostDirty;
	case OCL_MEM_DEVICE_DIRTY: return psOwner->bDeviceDirty;
	case OCL_MEM_CPU_WRITTEN: return psOwner->bCPUWritten;
	case OCL_MEM_CPU_READ: break;
	}
	return psOwner->bCPURead;
}

}  // namespace

uint32_t OCL_GetMemObjHostState(cl_mem memobj, OCL_MEM_HOST_STATE eState)
{
	return HostStateField(OCL_MemObjShadowOwner(memobj), eState) != 0 ? 1 : 0;
}

// The flag is set on the buffer when memobj is an image made on it, so both see one state. A
// sub-buffer keeps its own flags, apart from its parent's.
void OCL_SetMemObjHostState(cl_mem memobj, OCL_MEM_HOST_STATE eState, uint32_t bValue)
{
	HostStateField(OCL_MemObjShadowOwner(memobj), eState) = bValue != 0 ? 1 : 0;
}

uint32_t OCL_MemObjHasAllocation(cl_mem memobj) { return OCL_MemObjShadowOwner(memobj)->psAlloc != nullptr ? 1 : 0; }

size_t OCL_GetMemObjAllocationOffset(cl_mem memobj)
{
	memobj = OCL_MemObjShadowOwner(memobj);
	// For a device sub-buffer with uiOrigin 4096 this gives 4096, and the same for an image made
	// on it; a whole buffer gives 0.
	const OCLBufferData* psData = BufferData(memobj);
	// A host-pointer sub-buffer's device copy is its own allocation.
	return psData != nullptr && psData->psParent != nullptr && memobj->eStorage == OCL_MEM_STORAGE_DEVICE
	           ? psData->uiOrigin
	           : 0;
}

void* OCL_GetMemObjCPUAddress(cl_mem memobj) { return memobj->pvCpuAddr; }

// Does nothing when an address is already there. A failure is only logged and leaves pvCpuAddr
// null, so callers have to test the address afterwards.
void OCL_MapMemObjStorageForCPU(cl_mem memobj)
{
	if (memobj->pvCpuAddr != nullptr || memobj->eStorage == OCL_MEM_STORAGE_HOST_PTR)
	{
		return;
	}
	// The object whose allocation holds the memory: a sub-buffer's parent, an image's buffer (or
	// that buffer's parent), else the object itself. Its mapping stays until its storage goes.
	cl_mem psOwner = OCL_MemObjGrallocOwner(memobj);
	if (psOwner->psAlloc == nullptr)
	{
		return;
	}
	// The mapping is acquired once, on the owner, and later sub-buffers reuse it; this matches the
	// single release made when the owner's storage goes.
	if (psOwner->pvCpuAddr == nullptr &&
	    LMCSRVAcquireCPUMapping(psOwner->psAlloc->hMemDesc, &psOwner->pvCpuAddr) != LMCSRV_OK)
	{
		psOwner->pvCpuAddr = nullptr;
		OCL_Log("Failed to map mem object %p for the CPU", static_cast<void*>(psOwner));
		return;
	}
	// A sub-buffer at offset 4096 gets the parent's address plus 4096. This is a borrowed address
	// with no mapping of its own to release.
	memobj->pvCpuAddr = static_cast<uint8_t*>(psOwner->pvCpuAddr) + OCL_GetMemObjAllocationOffset(memobj);
}

void* OCL_GetMemObjHostAddress(cl_mem memobj)
{
	// The host pointer wins when both exist; the result is null when there is neither.
	return memobj->pvHostPtr != nullptr ? memobj->pvHostPtr : memobj->pvCpuAddr;
}

// The outputs are written only when the result is 1. The address is the one recorded in the
// allocation, with no offset added here.
uint32_t OCL_GetMemObjDeviceAllocation(cl_mem memobj, OCLDeviceAlloc** ppsAlloc, uint64_t* puiDevVAddr)
{
	if (memobj == nullptr)
	{
		return 0;
	}
	memobj = OCL_MemObjShadowOwner(memobj);
	if (memobj->psAlloc == nullptr)
	{
		return 0;
	}
	*ppsAlloc = memobj->psAlloc;
	*puiDevVAddr = memobj->psAlloc->uiDevVAddr;
	return 1;
}

// Looks at the kernel access flags only, not at the CL_MEM_HOST_* ones. An object with neither
// one-way flag is both writable and readable.
uint32_t OCL_IsMemObjWritable(cl_mem memobj) { return Has(memobj->uiFlags, CL_MEM_READ_ONLY) ? 0 : 1; }

uint32_t OCL_IsMemObjReadable(cl_mem memobj) { return Has(memobj->uiFlags, CL_MEM_WRITE_ONLY) ? 0 : 1; }
