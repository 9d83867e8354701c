// Buffer transfer commands: the enqueue operations that read, write, copy and fill buffers (plain
// and rectangular) and migrate memory objects, their shared checks, and the transfer command data
// that every transfer, fill and copy command carries. Each operation follows the common enqueue
// frame: validate, create one command with its event and graph node, attach the memory objects,
// fill the data; the executor performs the transfer later on the CPU or the transfer queue.
//
// Every size, offset and pitch from the application is checked without wrap-around before use.
// Runs under the global mutex (dropped only while a blocking call waits). May call: commands,
// events, queues (flush, finish), memory objects, the context unit (notification).
#pragma once

#include <cstddef>
#include <cstdint>

#include "opencl/runtime/ocl_cl.h"

// Largest fill pattern, in bytes.
#define OCL_MAX_FILL_PATTERN 128u

// The command data of every transfer, fill and copy command; a field a command does not use is 0.
// Origins: a byte offset, or x, y, z (and a fourth image coordinate); regions: a byte count with
// 1, 1, or width in bytes, height and depth of a rectangle, or texels for images.
struct OCLTransferData
{
	_cl_mem* psSrcMem;            // null when the source is host memory
	_cl_mem* psDstMem;            // null when the destination is host memory
	const void* pvSrcHost;        // write source; buffer fill: the command's pattern copy
	uint32_t auFillColour[4];     // image fill colour (16 bytes)
	void* pvDstHost;              // read destination
	size_t uPatternSize;
	size_t auSrcOrigin[4];
	size_t auDstOrigin[4];
	size_t auRegion[3];
	size_t uSrcMipLevel;
	size_t uSrcRowPitch;
	size_t uSrcSlicePitch;
	size_t uDstMipLevel;
	size_t uDstRowPitch;
	size_t uDstSlicePitch;
	uint32_t bBlocking;
	uint8_t aui8Pattern[OCL_MAX_FILL_PATTERN];  // the fill pattern, copied at enqueue time
};

cl_int VLT_clEnqueueReadBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read, size_t offset,
                               size_t size, void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                               cl_event* event);
cl_int VLT_clEnqueueWriteBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, size_t offset,
                                size_t size, const void* ptr, cl_uint num_events_in_wait_list,
                                const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueCopyBuffer(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, size_t src_offset,
                               size_t dst_offset, size_t size, cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueReadBufferRect(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read,
                                   const size_t* buffer_origin, const size_t* host_origin, const size_t* region,
                                   size_t buffer_row_pitch, size_t buffer_slice_pitch, size_t host_row_pitch,
                                   size_t host_slice_pitch, void* ptr, cl_uint num_events_in_wait_list,
                                   const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueWriteBufferRect(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write,
                                    const size_t* buffer_origin, const size_t* host_origin, const size_t* region,
                                    size_t buffer_row_pitch, size_t buffer_slice_pitch, size_t host_row_pitch,
                                    size_t host_slice_pitch, const void* ptr, cl_uint num_events_in_wait_list,
                                    const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueCopyBufferRect(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer,
                                   const size_t* src_origin, const size_t* dst_origin, const size_t* region,
                                   size_t src_row_pitch, size_t src_slice_pitch, size_t dst_row_pitch,
                                   size_t dst_slice_pitch, cl_uint num_events_in_wait_list,
                                   const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueFillBuffer(cl_command_queue command_queue, cl_mem buffer, const void* pattern, size_t pattern_size,
                               size_t offset, size_t size, cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueMigrateMemObjects(cl_command_queue command_queue, cl_uint num_mem_objects,
                                      const cl_mem* mem_objects, cl_mem_migration_flags flags,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event);

// 0 or the first failing check (logged).
cl_int OCL_ValidateReadWriteBuffer(cl_command_queue queue, cl_mem buffer, size_t offset, size_t size, const void* ptr,
                                   uint32_t bRead);
// As above for rectangles; the four pitches are defaulted in place.
cl_int OCL_ValidateReadWriteBufferRect(cl_command_queue queue, cl_mem buffer, const size_t* buffer_origin,
                                       const size_t* region, size_t* buffer_row_pitch, size_t* buffer_slice_pitch,
                                       size_t* host_row_pitch, size_t* host_slice_pitch, const void* ptr,
                                       uint32_t bRead);
// Region and pitches of a rectangle (a: the buffer side or the source, b: the host side or the
// destination), defaulted in place: 0 or CL_INVALID_VALUE.
cl_int OCL_CheckRectPitches(const size_t* region, size_t* a_row_pitch, size_t* a_slice_pitch, size_t* b_row_pitch,
                            size_t* b_slice_pitch);
// The offset of a box's last byte, or false when it does not fit in size_t.
bool OCL_RectLastByte(const size_t* origin, const size_t* region, size_t row_pitch, size_t slice_pitch,
                      size_t* puiLast);
// A sub-buffer whose origin in its parent is not a multiple of 128 bytes.
uint32_t OCL_IsMisalignedSubBuffer(cl_mem memobj);
