// Map and unmap commands; see ocl_map.h.
#include "opencl/runtime/ocl_map.h"

#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_enqueue.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_shadow.h"

namespace
{

constexpr uint32_t kMapRead = 1, kMapWrite = 2, kMapWriteInvalidate = 4;

void Notify(cl_context context, const char* pszText)
{
	OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "%s", pszText);
}

OCLEnqueueDesc MapSpec(int32_t eType, bool bBlocking, cl_mem psMem, const char* pszSetupFailed,
                       const char* pszAppendFailed, bool bChecksWaitList)
{
	return {eType, bBlocking, "Failed implicit flush before blocking map.", pszSetupFailed,
	        {psMem, nullptr}, {pszAppendFailed, nullptr}, bChecksWaitList};
}

OCLMapData* MapData(OCLCommand* psCommand) { return static_cast<OCLMapData*>(psCommand->psData); }

bool NamesEvent(cl_uint uiCount, const cl_event* ppsEvents, cl_event psEvent)
{
	for (cl_uint i = 0; i < uiCount; i++)
	{
		if (ppsEvents[i] == psEvent)
		{
			return true;
		}
	}
	return false;
}

// The mapping an unmap of pvPtr ends: one that no other unmap names. Maps of the same region
// return the same pointer, so several may hold it: one whose map has run, or whose map the
// unmap's wait list names, comes before one still pending, which the unmap would have to wait for
// (perhaps behind another queue's work the application holds back).
OCLMapping* FindUnmappable(cl_mem memobj, const void* pvPtr, cl_uint uiWaitCount, const cl_event* ppsWaitList)
{
	OCLMapping* psPending = nullptr;
	for (OCLListNode* n = OCL_MappingListHead(memobj->sMappings); n != nullptr; n = n->next)
	{
		auto* m = static_cast<OCLMapping*>(n->value);
		if (m->pvMappedPtr != pvPtr || m->bUnmapping)
		{
			continue;
		}
		if (m->bMapped || NamesEvent(uiWaitCount, ppsWaitList, m->psMapEvent))
		{
			return m;
		}
		psPending = psPending != nullptr ? psPending : m;
	}
	return psPending;
}

void FreeMapping(OCLMapping* m)
{
	free(m->pui8Staging);
	free(m);
}

// The OR of the map flags of the mappings whose map has run.
cl_map_flags MappedFlags(cl_mem memobj)
{
	cl_map_flags uiFlags = 0;
	for (OCLListNode* n = OCL_MappingListHead(memobj->sMappings); n != nullptr; n = n->next)
	{
		const auto* m = static_cast<const OCLMapping*>(n->value);
		uiFlags |= m->bMapped ? m->ui64MapFlags : 0;
	}
	return uiFlags;
}

// A new mapping of a map whose checks passed (null after the log line when out of memory); the
// enqueue's fill puts it on the object's list, and it is freed when it never got there.
OCLMapping* NewMapping(void* pvPtr, cl_map_flags uiFlags)
{
	auto* m = static_cast<OCLMapping*>(calloc(1, sizeof(OCLMapping)));
	if (m == nullptr)
	{
		OCL_Log("Failed to allocate memory for image data");
		return nullptr;
	}
	m->pvMappedPtr = pvPtr;
	m->ui64MapFlags = uiFlags;
	return m;
}

// Puts a map's mapping on its object's list; on failure the map returns no pointer.
bool AttachMapping(cl_mem memobj, OCLCommand* psCommand, OCLMapping** ppsMapping)
{
	if (*ppsMapping == nullptr || !OCL_MappingListAppend(&memobj->sMappings, *ppsMapping))
	{
		return false;
	}
	MapData(psCommand)->psMapping = *ppsMapping;
	(*ppsMapping)->psMapEvent = psCommand->psEvent;
	*ppsMapping = nullptr;
	return true;
}

} // namespace

cl_int OCL_CheckMapFlags(uint32_t ui32MapFlags, uint32_t ui32MemFlags)
{
	const bool bRead = (ui32MapFlags & kMapRead) != 0;
	const bool bWrite = (ui32MapFlags & kMapWrite) != 0;
	const bool bInvalidate = (ui32MapFlags & kMapWriteInvalidate) != 0;
	if (!bRead && !bWrite && !bInvalidate)
	{
		OCL_Log("Invalid map flags");
		return CL_INVALID_VALUE;
	}
	if (bInvalidate && (bRead || bWrite))
	{
		OCL_Log("Can't specify mutually exclusive flags");
		return CL_INVALID_OPERATION;
	}
	if (bRead && (ui32MemFlags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)))
	{
		OCL_Log("Can't map read buffer from unreadable object");
		return CL_INVALID_OPERATION;
	}
	if ((bWrite || bInvalidate) && (ui32MemFlags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS)))
	{
		OCL_Log("Can't map write buffer from unwriteable object");
		return CL_INVALID_OPERATION;
	}
	return CL_SUCCESS;
}

void* VLT_clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map,
                             cl_map_flags map_flags, size_t offset, size_t size, cl_uint num_events_in_wait_list,
                             const cl_event* event_wait_list, cl_event* event, cl_int* errcode_ret)
{
	OCLMapping* psMapping = nullptr;
	uint8_t* pui8Ptr = nullptr;
	bool bAttached = false;
	cl_int eError = OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event,
		MapSpec(OCL_COMMAND_MAP_BUFFER, blocking_map != CL_FALSE, buffer, "OCL_SetupEventsAndCommandQueues failed",
		        "Failed to add buffer to command's mem object list.", true),
		[&]() -> cl_int {
			if (!OCL_IsCommandQueueValid(command_queue))
			{
				OCL_Log("Invalid command queue");
				return CL_INVALID_COMMAND_QUEUE;
			}
			cl_context context = command_queue->psContext;
			cl_int e = CL_SUCCESS;
			if (!OCL_IsMemObjValid(buffer, nullptr, &e))
			{
				Notify(context, "Invalid memory object");
				return e;
			}
			if (OCL_IsMisalignedSubBuffer(buffer))
			{
				Notify(context, "Source mem object is a mis-aligned sub-buffer");
				return CL_MISALIGNED_SUB_BUFFER_OFFSET;
			}
			if (buffer->eObjectType != CL_MEM_OBJECT_BUFFER)
			{
				Notify(context, "Memory object is not a buffer");
				return CL_INVALID_MEM_OBJECT;
			}
			if (buffer->psContext != context)
			{
				Notify(context, "Differing contexts within command queue and buffer object");
				return CL_INVALID_CONTEXT;
			}
			if ((e = OCL_CheckMapFlags(static_cast<uint32_t>(map_flags), static_cast<uint32_t>(buffer->uiFlags))) !=
			    CL_SUCCESS)
			{
				Notify(context, "Invalid flags");
				return e;
			}
			if ((e = OCL_CheckEnqueueWaitList(command_queue, num_events_in_wait_list, event_wait_list)) != CL_SUCCESS)
			{
				return e;
			}
			if (size == 0)
			{
				Notify(context, "Invalid size: Must be > 0.");
				return CL_INVALID_VALUE;
			}
			if (size > buffer->uiSize || offset > buffer->uiSize - size)
			{
				OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR,
				                       "Invalid source bounds (size(%d) < offset(%zu) + cb(%zu)",
				                       static_cast<int>(buffer->uiSize), offset, size);
				return CL_INVALID_VALUE;
			}
			uint8_t* pui8Base = nullptr;
			if (buffer->eStorage == OCL_MEM_STORAGE_HOST_PTR)
			{
				pui8Base = static_cast<uint8_t*>(buffer->pvHostPtr);
			}
			else if (buffer->eStorage == OCL_MEM_STORAGE_DEVICE)
			{
				pui8Base = static_cast<uint8_t*>(OCL_GetMemObjCPUAddress(buffer));
			}
			// Storage the CPU cannot reach fails once the command is enqueued, with no mapping.
			if (pui8Base != nullptr)
			{
				pui8Ptr = pui8Base + offset;
				if ((psMapping = NewMapping(pui8Ptr, map_flags)) == nullptr)
				{
					return CL_OUT_OF_HOST_MEMORY;
				}
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData*, OCLCommand* psCommand) {
			*MapData(psCommand) = {buffer, map_flags, offset, size, blocking_map != CL_FALSE ? 1u : 0u, nullptr, nullptr};
			bAttached = pui8Ptr != nullptr && AttachMapping(buffer, psCommand, &psMapping);
		});
	if (psMapping != nullptr)
	{
		FreeMapping(psMapping);  // never reached the buffer
	}
	if (eError == CL_SUCCESS && !bAttached)
	{
		eError = pui8Ptr == nullptr ? CL_INVALID_MEM_OBJECT : CL_OUT_OF_HOST_MEMORY;
	}
	OCL_SetErrorCode(errcode_ret, eError);
	return eError == CL_SUCCESS ? pui8Ptr : nullptr;
}

void* VLT_clEnqueueMapImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags,
                            const size_t* origin, const size_t* region, size_t* image_row_pitch,
                            size_t* image_slice_pitch, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                            cl_event* event, cl_int* errcode_ret)
{
	OCLMapping* psMapping = nullptr;
	uint8_t* pui8Ptr = nullptr;
	bool bAttached = false;
	size_t uiRowPitch = 0, uiSlicePitch = 0;
	cl_int eError = OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event,
		MapSpec(OCL_COMMAND_MAP_IMAGE, blocking_map != CL_FALSE, image, "OCL_SetupEventsAndCommandQueues failed",
		        "Failed to add image to command's mem object list.", false),
		[&]() -> cl_int {
			if (!OCL_IsCommandQueueValid(command_queue))
			{
				OCL_Log("Invalid command queue");
				return CL_INVALID_COMMAND_QUEUE;
			}
			cl_context context = command_queue->psContext;
			if (image_row_pitch == nullptr)
			{
				Notify(context, "Cannot have a NULL image row pitch");
				return CL_INVALID_VALUE;
			}
			cl_int e = CL_SUCCESS;
			if (!OCL_IsMemObjValid(image, nullptr, &e))
			{
				Notify(context, "Invalid memory object");
				return e;
			}
			const bool bLayered = OCL_IsLayeredImageType(image->eObjectType) != 0;
			if (image_slice_pitch == nullptr && bLayered)
			{
				Notify(context, "Cannot have a NULL image slice pitch for image array");
				return CL_INVALID_VALUE;
			}
			if (!OCL_IsImageType(image->eObjectType))
			{
				Notify(context, "Memory object is not a valid image");
				return CL_INVALID_MEM_OBJECT;
			}
			if ((e = OCL_ValidateImageRegion(command_queue, image, nullptr, origin, nullptr, region)) != CL_SUCCESS)
			{
				return e;
			}
			if (image->psContext != context)
			{
				Notify(context, "Differing contexts within command queue and image object");
				return CL_INVALID_CONTEXT;
			}
			if ((e = OCL_CheckMapFlags(static_cast<uint32_t>(map_flags), static_cast<uint32_t>(image->uiFlags))) !=
			    CL_SUCCESS)
			{
				return e;
			}
			const OCLImageData* d = OCL_GetImageData(image);
			const uint32_t m = OCL_GetImageOriginMipLevel(image, origin);
			const OCLImageLevel& l = d->psLevels[m];
			if (OCL_IsImageTwiddled(image))
			{
				// The staging copy: the level's padded size, the mapped region at its start.
				uiRowPitch = OCL_ImagePixelBytes(image, l.ui32PaddedWidth);
				uiSlicePitch = bLayered ? uiRowPitch * l.ui32PaddedHeight : 0;
				size_t uiBytes = uiRowPitch * l.ui32PaddedHeight;
				if (image->eObjectType == CL_MEM_OBJECT_IMAGE3D)
				{
					uiBytes *= l.ui32PaddedDepth;
				}
				else if (bLayered)
				{
					uiBytes *= d->ui32ArraySize;
				}
				auto* pui8Staging = static_cast<uint8_t*>(calloc(1, uiBytes));
				if (pui8Staging == nullptr || (psMapping = NewMapping(pui8Staging, map_flags)) == nullptr)
				{
					free(pui8Staging);
					if (pui8Staging == nullptr)
					{
						OCL_Log("Failed to allocate memory for image data");
					}
					return CL_OUT_OF_HOST_MEMORY;
				}
				psMapping->pui8Staging = pui8Staging;
				OCL_CopyImageOrigin(psMapping->auOrigin, image, origin);
				std::memcpy(psMapping->auRegion, region, 3 * sizeof(size_t));
				psMapping->uiMipLevel = m;
				psMapping->uiRowPitch = uiRowPitch;
				psMapping->uiSlicePitch = uiSlicePitch;
				pui8Ptr = pui8Staging;
				return CL_SUCCESS;
			}
			uint8_t* pui8Base = nullptr;
			if (image->eStorage == OCL_MEM_STORAGE_HOST_PTR)
			{
				pui8Base = static_cast<uint8_t*>(image->pvHostPtr);
				uiRowPitch = image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY ? d->ui32HostSlicePitch : d->ui32HostRowPitch;
				uiSlicePitch = bLayered ? d->ui32HostSlicePitch : 0;
			}
			else
			{
				pui8Base = static_cast<uint8_t*>(OCL_GetMemObjCPUAddress(image));
				if (pui8Base == nullptr)
				{
					Notify(context, "Invalid memory object");
					return CL_INVALID_MEM_OBJECT;
				}
				pui8Base += l.ui32Offset;
				const size_t uiLayer = OCL_GetImageLayerPitch(image);
				const bool bArray = image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY ||
				                    image->eObjectType == CL_MEM_OBJECT_IMAGE2D_ARRAY;
				uiRowPitch = image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY ? uiLayer : l.ui32RowPitch;
				uiSlicePitch = bLayered ? (bArray ? uiLayer : l.ui32SlicePitch) : 0;
			}
			// For a 1D array the row pitch is the layer distance: its y is the layer.
			size_t auCoords[3];
			OCL_GetImageCoords(image, origin, auCoords);
			pui8Ptr = pui8Base + OCL_ImagePixelBytes(image, auCoords[0]) + auCoords[1] * uiRowPitch +
			          auCoords[2] * uiSlicePitch;
			return (psMapping = NewMapping(pui8Ptr, map_flags)) != nullptr ? CL_SUCCESS : CL_OUT_OF_HOST_MEMORY;
		},
		[&](OCLTransferData*, OCLCommand* psCommand) {
			*MapData(psCommand) = {image, map_flags, 0, 0, blocking_map != CL_FALSE ? 1u : 0u, nullptr, nullptr};
			bAttached = AttachMapping(image, psCommand, &psMapping);
		});
	if (psMapping != nullptr)
	{
		FreeMapping(psMapping);  // never reached the image
	}
	if (eError == CL_SUCCESS && !bAttached)
	{
		eError = CL_OUT_OF_HOST_MEMORY;
	}
	if (eError == CL_SUCCESS)
	{
		*image_row_pitch = uiRowPitch;
		if (image_slice_pitch != nullptr)
		{
			*image_slice_pitch = uiSlicePitch;
		}
	}
	OCL_SetErrorCode(errcode_ret, eError);
	return eError == CL_SUCCESS ? pui8Ptr : nullptr;
}

cl_int VLT_clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr,
                                   cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event)
{
	OCLMapping* psMapping = nullptr;
	OCLEnqueueDesc sDesc = MapSpec(OCL_COMMAND_UNMAP_MEM_OBJECT, false, memobj, g_szOCLSetupFailed,
	                               "Failed to add mem object to command's mem object list.", true);
	return OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event, sDesc,
		[&]() -> cl_int {
			if (!OCL_IsCommandQueueValid(command_queue))
			{
				OCL_Log("Invalid Command Queue");
				return CL_INVALID_COMMAND_QUEUE;
			}
			cl_context context = command_queue->psContext;
			cl_int e = CL_SUCCESS;
			if (!OCL_IsMemObjValid(memobj, nullptr, &e))
			{
				Notify(context, "Invalid memory object");
				return e;
			}
			if (OCL_MappingListHead(memobj->sMappings) == nullptr)
			{
				Notify(context, "Cannot unmap: memory object has never been mapped!");
				return CL_INVALID_VALUE;
			}
			if (memobj->psContext != context)
			{
				Notify(context, "Differing contexts within command queue and image object");
				return CL_INVALID_CONTEXT;
			}
			if ((e = OCL_CheckEnqueueWaitList(command_queue, num_events_in_wait_list, event_wait_list)) != CL_SUCCESS)
			{
				return e;
			}
			// Only a pointer a map returned ends that map; any other leaves every mapping as it is.
			if ((psMapping = FindUnmappable(memobj, mapped_ptr, num_events_in_wait_list, event_wait_list)) == nullptr)
			{
				Notify(context, "Mapped pointer out of range");
				return CL_INVALID_VALUE;
			}
			// The frame reads the set-up message and the extra wait after these checks.
			if (psMapping->pui8Staging != nullptr)
			{
				sDesc.pszSetupFailed = "OCL_SetupEventsAndCommandQueues failed";
			}
			if (!psMapping->bMapped && !NamesEvent(num_events_in_wait_list, event_wait_list, psMapping->psMapEvent))
			{
				sDesc.psAlsoWaitFor = psMapping->psMapEvent;
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData*, OCLCommand* psCommand) {
			psMapping->bUnmapping = 1;
			*MapData(psCommand) = {memobj, 0, 0, 0, 0, mapped_ptr, psMapping};
			psMapping->psUnmapData = MapData(psCommand);
		});
}

cl_int OCL_ExecuteMapCommand(OCLCommand* psCommand)
{
	OCLMapData* m = MapData(psCommand);
	if (m == nullptr || m->psMem == nullptr || m->psMapping == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	cl_mem psMem = m->psMem;
	OCLMapping* psMapping = m->psMapping;
	cl_int eError = CL_SUCCESS;
	if (psCommand->eCommandType != OCL_COMMAND_UNMAP_MEM_OBJECT)
	{
		if (!OCL_LockGrallocMemObj(psMem, &eError))
		{
			return eError != CL_SUCCESS ? eError : CL_INVALID_OPERATION;
		}
		// A host-pointer object maps its host pointer: what the device side holds newer comes back first.
		bool bOk = true;
		if (psMem->eStorage == OCL_MEM_STORAGE_HOST_PTR)
		{
			const bool bImage = psMem->eObjectType != CL_MEM_OBJECT_BUFFER;
			bOk = (bImage ? OCL_CopyDeviceImageToHost(psMem, 0) : OCL_CopyDeviceBufferToHost(psMem, 0)) != 0;
			if (!bOk)
			{
				OCL_Log("Failed to bring the host copy of a mapped object up to date");
				eError = CL_OUT_OF_RESOURCES;
			}
		}
		// The unmap writes the whole region back, so a staging copy starts as the region's texels
		// for a write map too: only an invalidating map hands out texels it need not keep.
		if (bOk && psMapping->pui8Staging != nullptr && (psMapping->ui64MapFlags & (kMapRead | kMapWrite)))
		{
			bOk = OCL_ReadImageRegion(psMem, static_cast<uint32_t>(psMapping->uiMipLevel), psMapping->auOrigin,
			                          psMapping->auRegion, psMapping->pui8Staging, psMapping->uiRowPitch,
			                          psMapping->uiSlicePitch, &eError) != 0;
		}
		if (!bOk)
		{
			cl_int eUnlock = CL_SUCCESS;
			OCL_UnlockGrallocMemObj(psMem, &eUnlock);
			return eError != CL_SUCCESS ? eError : CL_OUT_OF_RESOURCES;
		}
		psMapping->bMapped = 1;
		psMapping->psMapEvent = nullptr;
		m->psMapping = nullptr;  // the application's now, ended by its unmap
		psMem->uiMapFlags |= psMapping->ui64MapFlags;
		return CL_SUCCESS;
	}
	// The unmap waits for its map; one whose map did not run (it ended in error) has nothing to end.
	if (!psMapping->bMapped)
	{
		return CL_INVALID_OPERATION;
	}
	// The unmap ends its own mapping: a staging copy written through goes back into its level, and
	// what was mapped for writing is marked as written by the CPU (for a host-pointer object, newer
	// on the host than on the device).
	OCL_MappingListRemove(&psMem->sMappings, psMapping);
	const bool bWrite = (psMapping->ui64MapFlags & (kMapWrite | kMapWriteInvalidate)) != 0;
	const bool bOk = !bWrite || psMapping->pui8Staging == nullptr ||
	                 OCL_WriteImageRegion(psMem, static_cast<uint32_t>(psMapping->uiMipLevel), psMapping->auOrigin,
	                                      psMapping->auRegion, psMapping->pui8Staging, psMapping->uiRowPitch,
	                                      psMapping->uiSlicePitch, &eError);
	FreeMapping(psMapping);
	m->psMapping = nullptr;
	if (bWrite)
	{
		OCL_SetMemObjHostState(psMem, OCL_MEM_CPU_WRITTEN, 1);
		if (psMem->eStorage == OCL_MEM_STORAGE_HOST_PTR)
		{
			OCL_SetMemObjHostState(psMem, OCL_MEM_HOST_DIRTY, 1);
		}
	}
	psMem->uiMapFlags = MappedFlags(psMem);
	cl_int eUnlock = CL_SUCCESS;
	const uint32_t bUnlocked = OCL_UnlockGrallocMemObj(psMem, &eUnlock);
	if (!bOk)
	{
		return eError != CL_SUCCESS ? eError : CL_OUT_OF_RESOURCES;
	}
	return bUnlocked ? CL_SUCCESS : (eUnlock != CL_SUCCESS ? eUnlock : CL_INVALID_OPERATION);
}

void OCL_EndMapCommandInError(OCLCommand* psCommand)
{
	const int32_t eType = psCommand->eCommandType;
	if (eType != OCL_COMMAND_MAP_BUFFER && eType != OCL_COMMAND_MAP_IMAGE && eType != OCL_COMMAND_UNMAP_MEM_OBJECT)
	{
		return;
	}
	// A command that ran has let go of its mapping (a map's belongs to the application, an unmap's
	// is freed): one still held is of a command that never ran, or a map that failed.
	OCLMapData* m = MapData(psCommand);
	OCLMapping* psMapping = m != nullptr ? m->psMapping : nullptr;
	if (psMapping == nullptr)
	{
		return;
	}
	m->psMapping = nullptr;
	if (eType == OCL_COMMAND_UNMAP_MEM_OBJECT)
	{
		psMapping->bUnmapping = 0;  // the mapping stands: the application may unmap it again
		psMapping->psUnmapData = nullptr;
		return;
	}
	if (psMapping->bUnmapping && psMapping->psUnmapData != nullptr)
	{
		psMapping->psUnmapData->psMapping = nullptr;  // an unmap waiting for this map ends with it
	}
	OCL_MappingListRemove(&m->psMem->sMappings, psMapping);
	FreeMapping(psMapping);
}

void OCL_FreeMemObjMappings(cl_mem memobj)
{
	while (OCLListNode* n = OCL_MappingListHead(memobj->sMappings))
	{
		auto* m = static_cast<OCLMapping*>(n->value);
		OCL_MappingListRemoveNode(&memobj->sMappings, n);
		FreeMapping(m);
	}
}

cl_uint OCL_GetMemObjMapCount(cl_mem memobj)
{
	cl_uint uiCount = 0;
	for (OCLListNode* n = OCL_MappingListHead(memobj->sMappings); n != nullptr; n = n->next)
	{
		uiCount += static_cast<const OCLMapping*>(n->value)->bUnmapping ? 0 : 1;
	}
	return uiCount;
}
