// Map and unmap commands: clEnqueueMapBuffer, clEnqueueMapImage and clEnqueueUnmapMemObject, the
// map-flag check, and the executor's bookkeeping of their commands.
//
// A map returns its pointer at enqueue time: into the object's host pointer, into the CPU mapping
// of its device memory, or, for a twiddled image, into a linear staging copy of the mapped region.
// Every map leaves an OCLMapping on the object's mapping list with the pointer it returned and its
// map flags. The map command, when it runs, fills a staging copy mapped for reading or writing (not
// one mapped with CL_MAP_WRITE_INVALIDATE_REGION). An unmap names one mapping that no other unmap
// names, whether its map has run or not: an unmap of a map still pending waits for the map's event
// besides its own wait list, so it never runs first, in whatever queue of the context either is.
// Maps of one region return one pointer: of the mappings holding it, one whose map has run or
// whose map the unmap's wait list names is taken before one still pending.
// The unmap's command writes a staging copy mapped for writing back into the image, marks the
// object written by the CPU when that mapping was for writing and frees the mapping. The map count
// is the number of mappings no unmap names yet: a map raises it, an unmap's enqueue lowers it.
// Runs under the global mutex. May call: images, image transfers, memory objects, the enqueue frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opencl/runtime/ocl_cl.h"

struct OCLCommand;
struct OCLMapping;

// The command data of map and unmap commands.
struct OCLMapData
{
	cl_mem psMem;
	uint64_t ui64MapFlags;
	size_t uiOffset;       // buffer maps
	size_t uiSize;         // buffer maps
	uint32_t bBlocking;
	void* pvMappedPtr;     // unmaps
	OCLMapping* psMapping; // the map's mapping, or the one the unmap ends
};

// One map of a memory object, from its enqueue until the unmap that names its pointer has run.
struct OCLMapping
{
	void* pvMappedPtr;     // what the map returned
	uint8_t* pui8Staging;  // a twiddled image's linear copy of the mapped region (at pvMappedPtr), else null
	size_t auOrigin[4];
	size_t auRegion[3];
	size_t uiMipLevel;
	uint64_t ui64MapFlags;
	size_t uiRowPitch;
	size_t uiSlicePitch;
	uint32_t bMapped;      // the map command has run
	uint32_t bUnmapping;   // an unmap names it
	// While the map has not run: its event, which an unmap enqueued meanwhile waits for (the map
	// command holds it until it retires, and a map that ends in error takes its mapping away then).
	cl_event psMapEvent;
	OCLMapData* psUnmapData; // the data of the unmap that names it, while bUnmapping
};

void* VLT_clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map,
                             cl_map_flags map_flags, size_t offset, size_t size, cl_uint num_events_in_wait_list,
                             const cl_event* event_wait_list, cl_event* event, cl_int* errcode_ret);
void* VLT_clEnqueueMapImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags,
                            const size_t* origin, const size_t* region, size_t* image_row_pitch,
                            size_t* image_slice_pitch, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                            cl_event* event, cl_int* errcode_ret);
cl_int VLT_clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr,
                                   cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event);

// 0, CL_INVALID_VALUE or CL_INVALID_OPERATION (logged).
cl_int OCL_CheckMapFlags(uint32_t ui32MapFlags, uint32_t ui32MemFlags);
// The executor's work for a map or unmap command before its event completes: 0 or the error.
cl_int OCL_ExecuteMapCommand(OCLCommand* psCommand);
// At the retirement in error of a map or unmap that did not run: a map's mapping, never mapped,
// is freed (an unmap that named it is left without one, and ends in error without running); an
// unmap's mapping stands again, for the application to unmap.
void OCL_EndMapCommandInError(OCLCommand* psCommand);
// Frees every mapping left on a memory object (the object is being freed).
void OCL_FreeMemObjMappings(cl_mem memobj);
// CL_MEM_MAP_COUNT: the maps of the object that returned a pointer and that no unmap names yet.
cl_uint OCL_GetMemObjMapCount(cl_mem memobj);
