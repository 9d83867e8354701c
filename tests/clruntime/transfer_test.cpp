// Buffer transfer commands inside the runtime: the messages of the checks, the command data they
// leave (defaulted pitches, the fill pattern's own copy), transfers run on the deferred-task
// worker, and transfers that cannot run ending in error rather than pretending.
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "command_fixture.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_map.h"
#include "opencl/runtime/ocl_transfer.h"

namespace {

// Transfers are enqueued through the API, and the outcome is judged by the returned code, the
// captured log, the event's status and the bytes that arrive. Where a test looks at the data a
// command carries, it first holds the command behind a user event, inspects it, then completes the
// event, waits and releases. Where a command must fail while running, it is enqueued without
// blocking, so that the enqueue still succeeds and the error shows in the flush or the wait. The
// derived fixtures change an application hint and reuse the same helpers.
class TransferCommandTest : public ClCommandTest
{
protected:
	// Records the object in buffers_ so that a test need not keep track of it. A failed creation
	// is reported but does not stop the test, because EXPECT cannot leave a function that returns
	// a value the way ASSERT would.
	cl_mem Buffer(size_t size, cl_mem_flags flags = CL_MEM_READ_WRITE)
	{
		cl_int err = 1;
		cl_mem m = VLT_clCreateBuffer(ctx_, flags, size, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffers_.push_back(m);
		return m;
	}
	// The cast is unchecked, so the event must belong to a transfer command. The reference points
	// into the command itself: callers read it while a user event still keeps that command from
	// running.
	static const OCLTransferData& Data(cl_event e) { return *static_cast<OCLTransferData*>(e->psCommand->psData); }
};

TEST_F(TransferCommandTest, ChecksReportTheirMessages)
{
	cl_command_queue q = Queue();
	cl_mem m = Buffer(64);
	cl_mem writeOnly = Buffer(64, CL_MEM_READ_WRITE | CL_MEM_HOST_WRITE_ONLY);
	uint8_t bytes[64] = {};
	// Offset 49 plus 16 bytes is 65, one byte past the end of the 64-byte buffer, so the bound is
	// tested at its edge.
	EXPECT_EQ(VLT_clEnqueueReadBuffer(q, m, CL_TRUE, 49, 16, bytes, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("(uiSize) < (uOffset + uCB)"));
	EXPECT_TRUE(Logged("Failed validation of enqueue parameters."));
	// The host-access check comes before the pointer is looked at.
	EXPECT_EQ(VLT_clEnqueueReadBuffer(q, writeOnly, CL_TRUE, 0, 4, nullptr, 0, nullptr, nullptr),
	          CL_INVALID_OPERATION);
	EXPECT_TRUE(Logged("Can't read from unreadable buffer"));
	// The destination covers bytes 0 to 15 and the source starts at 15, so the two ranges share
	// exactly one byte. Starting the source at 16 would make them merely adjacent.
	EXPECT_EQ(VLT_clEnqueueCopyBuffer(q, m, m, 15, 0, 16, 0, nullptr, nullptr), CL_MEM_COPY_OVERLAP);
	EXPECT_TRUE(Noted("Overlap: Source Offset is within Destination Bounds"));
	// One row of 8 bytes copied from x = 0 to x = 4 within the same buffer: source bytes 0 to 7
	// and destination bytes 4 to 11 share bytes 4 to 7.
	const size_t zero[3] = {0, 0, 0}, region[3] = {8, 1, 1}, dst[3] = {4, 0, 0};
	EXPECT_EQ(VLT_clEnqueueCopyBufferRect(q, m, m, zero, dst, region, 0, 0, 0, 0, 0, nullptr, nullptr),
	          CL_MEM_COPY_OVERLAP);
	EXPECT_TRUE(Logged("Source and Destination regions overlap"));
	// A row of 80 bytes does not fit the 64-byte source but does fit the 128-byte destination, so
	// the message can only be about the source.
	const size_t wide[3] = {80, 1, 1};
	EXPECT_EQ(VLT_clEnqueueCopyBufferRect(q, m, Buffer(128), zero, zero, wide, 0, 0, 0, 0, 0, nullptr, nullptr),
	          CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("source size < (uMaxZ * uSrcSlicePitch + uMaxY * uSrcRowPitch + uMaxX)"));
	// Rows are 8 bytes wide while the buffer's row pitch is given as 4. A pitch of 0 asks for the
	// default, but a pitch that is given must be at least as long as the row.
	const size_t rows[3] = {8, 2, 1};
	EXPECT_EQ(VLT_clEnqueueReadBufferRect(q, m, CL_TRUE, zero, zero, rows, 4, 0, 0, 0, bytes, 0, nullptr, nullptr),
	          CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("uSrcRowPitch < uRegion[0]"));
	EXPECT_TRUE(Logged("Invalid buffer rect parameters."));
	const uint32_t pattern = 7;
	// The size of 4 is a whole pattern and bytes 2 to 5 lie inside the buffer; the offset of 2 is
	// what breaks the rule, not being a multiple of the 4-byte pattern.
	EXPECT_EQ(VLT_clEnqueueFillBuffer(q, m, &pattern, 4, 2, 4, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Noted("Offset is not a multiple of pattern_size"));
	// The two migration flags OpenCL defines are 1 and 2, so 4 is a bit without a meaning.
	EXPECT_EQ(VLT_clEnqueueMigrateMemObjects(q, 1, &m, 4, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid flags"));
	// Checked once after all the refusals above, so a check that ran after its command had been
	// added to the queue would show here.
	EXPECT_EQ(OCL_CommandListCount(q->sCommandList), 0u) << "failed checks leave no command";
}

// Builds a valid sub-buffer, then changes its recorded origin behind the runtime's back to reach a
// check that ordinary creation cannot trigger. It is tried as the object of a read, as source and
// as destination of a copy, and as the target of a rectangle write.
TEST_F(TransferCommandTest, MisalignedSubBuffersAreRefusedByEveryTransfer)
{
	cl_command_queue q = Queue();
	cl_mem parent = Buffer(1024);
	cl_mem other = Buffer(1024);
	cl_buffer_region at128 = {128, 256};
	cl_int err = 1;
	cl_mem sub = VLT_clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &at128, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	buffers_.push_back(sub);
	uint8_t bytes[16] = {};
	const size_t zero[3] = {0, 0, 0}, region[3] = {4, 1, 1};
	// The same read with the proper origin succeeds first, so the refusal that follows comes from
	// the changed origin and nothing else.
	EXPECT_EQ(VLT_clEnqueueReadBuffer(q, sub, CL_TRUE, 0, 4, bytes, 0, nullptr, nullptr), CL_SUCCESS);
	// Creation refuses such origins; an object whose origin is not on 128 bytes is refused anyway.
	auto* data = static_cast<OCLBufferData*>(sub->pvObjectData);
	data->uiOrigin = 64;
	EXPECT_EQ(VLT_clEnqueueReadBuffer(q, sub, CL_TRUE, 0, 4, bytes, 0, nullptr, nullptr),
	          CL_MISALIGNED_SUB_BUFFER_OFFSET);
	EXPECT_TRUE(Logged("Mem object is a mis-aligned sub-buffer"));
	EXPECT_EQ(VLT_clEnqueueCopyBuffer(q, sub, other, 0, 0, 4, 0, nullptr, nullptr), CL_MISALIGNED_SUB_BUFFER_OFFSET);
	EXPECT_TRUE(Logged("Source mem object is a mis-aligned sub-buffer"));
	// The arguments are swapped against the copy before: each side has its own message, and the
	// other buffer is a plain one so that only one side can be at fault.
	EXPECT_EQ(VLT_clEnqueueCopyBuffer(q, other, sub, 0, 0, 4, 0, nullptr, nullptr), CL_MISALIGNED_SUB_BUFFER_OFFSET);
	EXPECT_TRUE(Logged("Destination mem object is a mis-aligned sub-buffer"));
	EXPECT_EQ(VLT_clEnqueueWriteBufferRect(q, sub, CL_TRUE, zero, zero, region, 0, 0, 0, 0, bytes, 0, nullptr, nullptr),
	          CL_MISALIGNED_SUB_BUFFER_OFFSET);
	// Put back so that the sub-buffer is released with the origin it was created with.
	data->uiOrigin = 128;
}

TEST_F(TransferCommandTest, RectangleDataKeepsTheDefaultedPitches)
{
	cl_command_queue q = Queue();
	// The read waits on this event, which keeps the command and its data in place while the fields
	// are examined.
	cl_event gate = UserEvent();
	cl_mem exact = Buffer(64);
	cl_mem shorter = Buffer(63);
	// With pitches left at 0 a row takes 8 bytes and a slice 8 * 4 = 32. The last byte needed is
	// at 1 * 32 + 3 * 8 + 8 = 64, so the 64-byte buffer fits exactly and the 63-byte one is a byte
	// short.
	const size_t zero[3] = {0, 0, 0}, region[3] = {8, 4, 2};
	uint8_t host[64] = {};
	cl_event read = nullptr;
	ASSERT_EQ(VLT_clEnqueueReadBufferRect(q, exact, CL_FALSE, zero, zero, region, 0, 0, 0, 0, host, 1, &gate, &read),
	          CL_SUCCESS);
	const OCLTransferData& d = Data(read);
	EXPECT_EQ(d.psSrcMem, exact);
	EXPECT_EQ(d.pvDstHost, host);
	EXPECT_EQ(d.uSrcRowPitch, 8u);
	EXPECT_EQ(d.uSrcSlicePitch, 32u);
	EXPECT_EQ(d.uDstRowPitch, 8u);
	EXPECT_EQ(d.uDstSlicePitch, 32u);
	// The non-blocking choice of the caller is kept with the command as well.
	EXPECT_EQ(d.bBlocking, 0u);
	EXPECT_EQ(VLT_clEnqueueReadBufferRect(q, shorter, CL_FALSE, zero, zero, region, 0, 0, 0, 0, host, 0, nullptr,
	                                      nullptr),
	          CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("(uiSize) < (uMaxZ * uBufferSlicePitch + uMaxY * uBufferRowPitch + uMaxX)"));
	// From here the read may run and write into host, so the test has to wait for it before that
	// array goes out of scope, and d is not used again.
	ASSERT_EQ(VLT_clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(VLT_clWaitForEvents(1, &read), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(read), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(gate), CL_SUCCESS);
}

// Image commands keep the level each origin names beside the pitches, and the origin's fourth word
// (the level of a 3D image or a 2D array) for the transfer queue; host pitches are kept defaulted.
TEST_F(TransferCommandTest, ImageCommandDataKeepsTheLevelsAndTheDefaultedPitches)
{
	cl_command_queue q = Queue();
	cl_event gate = UserEvent();
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	// Makes an 8 x 8 image with four bytes per texel. Level 1 of such an image is 4 x 4, which is
	// why the regions used below are at most 4 wide and 4 high.
	auto image = [&](cl_mem_object_type type, size_t layers, cl_uint levels) {
		cl_image_desc desc{};
		desc.image_type = type;
		desc.image_width = desc.image_height = 8;
		desc.image_array_size = layers;
		desc.num_mip_levels = levels;
		cl_int err = 1;
		cl_mem m = VLT_clCreateImage(ctx_, CL_MEM_READ_WRITE, &rgba, &desc, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffers_.push_back(m);
		return m;
	};
	cl_mem layers = image(CL_MEM_OBJECT_IMAGE2D_ARRAY, 2, 2), flat = image(CL_MEM_OBJECT_IMAGE2D, 0, 2);
	cl_mem linear = Buffer(1024);
	std::vector<uint8_t> host(1024);
	// The level is the word after the last coordinate an image uses: the fourth for a 2D array,
	// whose third word is the layer, and the third for a plain 2D image. Hence level1 has four
	// words and flat1 three, though both name level 1.
	const size_t level1[4] = {0, 0, 0, 1}, flat1[3] = {0, 0, 1}, zero[3] = {0, 0, 0};
	const size_t box[3] = {4, 2, 2}, square[3] = {4, 4, 1};
	// All five commands wait on the gate, so none has run when its data is read. They share the
	// host vector and the linear buffer, but the texels are never compared here, only the command
	// data.
	std::vector<cl_event> events(5, nullptr);
	ASSERT_EQ(VLT_clEnqueueReadImage(q, layers, CL_FALSE, level1, box, 0, 0, host.data(), 1, &gate, &events[0]),
	          CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueWriteImage(q, flat, CL_FALSE, flat1, square, 0, 0, host.data(), 1, &gate, &events[1]),
	          CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueCopyImage(q, layers, flat, level1, zero, square, 1, &gate, &events[2]), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueCopyImageToBuffer(q, flat, linear, flat1, square, 0, 1, &gate, &events[3]), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueCopyBufferToImage(q, linear, layers, 0, level1, square, 1, &gate, &events[4]), CL_SUCCESS);
	const OCLTransferData& read = Data(events[0]);
	// The box is 4 texels wide, 2 high and 2 layers deep: a row is 4 * 4 = 16 bytes and a slice 16
	// * 2 = 32.
	EXPECT_EQ(read.uDstRowPitch, 16u);
	EXPECT_EQ(read.uDstSlicePitch, 32u);
	EXPECT_EQ(read.auSrcOrigin[3], 1u);
	// For a read the image's level is expected in uDstMipLevel, and for the write below in
	// uSrcMipLevel, while the image-to-image copy has one level for either side.
	EXPECT_EQ(read.uDstMipLevel, 1u);
	const OCLTransferData& write = Data(events[1]);
	EXPECT_EQ(write.uSrcRowPitch, 16u);
	// A 2D image has no slices, so its slice pitch stays 0 instead of being defaulted from the row
	// pitch.
	EXPECT_EQ(write.uSrcSlicePitch, 0u);
	EXPECT_EQ(write.auDstOrigin[2], 1u);
	EXPECT_EQ(write.uSrcMipLevel, 1u);
	const OCLTransferData& copy = Data(events[2]);
	EXPECT_EQ(copy.auSrcOrigin[3], 1u);
	EXPECT_EQ(copy.uSrcMipLevel, 1u);
	EXPECT_EQ(copy.uDstMipLevel, 0u);
	EXPECT_EQ(Data(events[3]).uSrcMipLevel, 1u);
	EXPECT_EQ(Data(events[4]).uDstMipLevel, 1u);
	EXPECT_EQ(Data(events[4]).auDstOrigin[3], 1u);
	// A null origin is logged, not told.
	EXPECT_EQ(VLT_clEnqueueReadImage(q, flat, CL_TRUE, nullptr, square, 0, 0, host.data(), 0, nullptr, nullptr),
	          CL_INVALID_VALUE);
	// The refused read asked to block while the gate was still closed. It returns because the
	// arguments are checked before anything is queued or waited for.
	EXPECT_TRUE(Logged("Image, Origin or Region are NULL"));
	ASSERT_EQ(VLT_clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(VLT_clWaitForEvents(static_cast<cl_uint>(events.size()), events.data()), CL_SUCCESS);
	for (cl_event e : events) EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(gate), CL_SUCCESS);
}

// The caller may reuse its pattern as soon as the enqueue returns, so the command has to carry a
// copy. The gate guarantees that the variable changes before the fill runs.
TEST_F(TransferCommandTest, AFillUsesThePatternAsItWasWhenEnqueued)
{
	cl_command_queue q = Queue();
	cl_event gate = UserEvent();
	cl_mem m = Buffer(16);
	uint32_t pattern = 0x11223344u;
	cl_event filled = nullptr;
	// Offset 4 and size 8 cover bytes 4 to 11, which are words 1 and 2 of the four read back.
	ASSERT_EQ(VLT_clEnqueueFillBuffer(q, m, &pattern, 4, 4, 8, 1, &gate, &filled), CL_SUCCESS);
	pattern = 0xDEADBEEFu;
	ASSERT_EQ(VLT_clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	uint32_t back[4] = {};
	ASSERT_EQ(VLT_clEnqueueReadBuffer(q, m, CL_TRUE, 0, 16, back, 1, &filled, nullptr), CL_SUCCESS);
	// An 8-byte range with a 4-byte pattern: the pattern twice, nothing around it.
	EXPECT_EQ(back[1], 0x11223344u);
	EXPECT_EQ(back[2], 0x11223344u);
	// The buffer was never initialised, so the outer words have no known value; the check is just
	// that the pattern did not spill into them.
	EXPECT_NE(back[0], 0x11223344u);
	EXPECT_NE(back[3], 0x11223344u);
	EXPECT_EQ(VLT_clReleaseEvent(filled), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(gate), CL_SUCCESS);
}

// Whether the buffer is acquired is looked at when the command runs, not when it is enqueued: the
// enqueue succeeds, and the failure comes out of the flush, the event, the log and stderr.
TEST_F(TransferCommandTest, AGrallocBufferNotAcquiredEndsTheTransferInError)
{
	cl_command_queue q = Queue();
	cl_mem g = GrallocBuffer();
	uint8_t bytes[16] = {1};
	cl_event written = nullptr;
	ASSERT_EQ(VLT_clEnqueueWriteBuffer(q, g, CL_FALSE, 0, 16, bytes, 0, nullptr, &written), CL_SUCCESS);
	// Capture has to start before the flush, since the flush is what runs the command and prints
	// the line.
	testing::internal::CaptureStderr();
	EXPECT_EQ(VLT_clFlush(q), CL_INVALID_OPERATION);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("*** WRITE_BUFFER executed abnormally ***\n"),
	          std::string::npos);
	EXPECT_EQ(Status(written), OCL_EVENT_ERROR);
	EXPECT_TRUE(Logged("Failed to simulate write buffer rect"));
	// Acquired, it goes through (on a queue of its own: work after a failed command fails with it).
	q = Queue();
	cl_event acquired = nullptr;
	ASSERT_EQ(Acquire(q, g, {}, &acquired), CL_SUCCESS);
	// Neither transfer names the acquire in a wait list; the order of the queue is what puts the
	// acquire before them.
	ASSERT_EQ(VLT_clEnqueueWriteBuffer(q, g, CL_TRUE, 0, 16, bytes, 0, nullptr, nullptr), CL_SUCCESS);
	uint8_t back[16] = {};
	ASSERT_EQ(VLT_clEnqueueReadBuffer(q, g, CL_TRUE, 0, 16, back, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
	ASSERT_EQ(Release(q, g, {}, nullptr), CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(written), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(acquired), CL_SUCCESS);
}

// An object the host may not touch (CL_MEM_HOST_NO_ACCESS alone) is made in memory the CPU may map,
// without a mapping. The first command the runtime runs on it on the CPU maps that memory once (the
// buffer's, for a sub-buffer or an image on the buffer), and the mapping goes with the storage; the
// host's own access stays refused. A mapping that cannot be made ends that command in error, and
// the next command tries again.
TEST_F(TransferCommandTest, DeviceOnlyStorageIsMappedByTheFirstCommandRunOnTheCPU)
{
	cl_command_queue q = Queue();
	// The queue's first command maps what every command of it shares (its events' sync blocks).
	const uint32_t pattern = 0x0A0B0C0Du;
	ASSERT_EQ(VLT_clEnqueueFillBuffer(q, Buffer(64), &pattern, 4, 0, 64, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS);
	// Counts are compared against this baseline rather than zero, because mappings made by the
	// context and the queue are already alive.
	const int maps = SvcTestLiveHandles("cpu_mapping");
	SvcTestClearCalls();
	cl_int err = 1;
	// Created directly and not through Buffer(), because the test releases the object itself to
	// see the mapping go with it.
	cl_mem hidden = VLT_clCreateBuffer(ctx_, CL_MEM_HOST_NO_ACCESS, 512, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const auto allocs = SvcTestCallsOf("LMCSRVSubAllocDeviceMem");
	ASSERT_EQ(allocs.size(), 1u);
	EXPECT_EQ(allocs[0].args[5], 0x303u) << "device-only, with CPU access";
	const cl_buffer_region at128 = {128, 256};
	cl_mem sub = VLT_clCreateSubBuffer(hidden, 0, CL_BUFFER_CREATE_TYPE_REGION, &at128, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_image_format rgba{CL_RGBA, CL_UNSIGNED_INT8};
	cl_image_desc desc{};
	desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
	// 128 texels of four bytes are 512 bytes, the whole buffer, so the image and the sub-buffer
	// overlap in storage and all three objects must end up on one mapping.
	desc.image_width = 128;
	desc.buffer = hidden;
	cl_mem image = VLT_clCreateImage(ctx_, 0, &rgba, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	for (cl_mem m : {hidden, sub, image}) EXPECT_EQ(m->pvCpuAddr, nullptr);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps);

	cl_command_queue failing = Queue();  // work after a failed command fails with it
	cl_event failed = nullptr;
	ASSERT_EQ(VLT_clEnqueueFillBuffer(failing, sub, &pattern, 4, 0, 256, 0, nullptr, &failed), CL_SUCCESS);
	// Old records are dropped so that the message looked for below can only come from this flush.
	SvcTestClearDebug();
	SvcTestFailCall("LMCSRVAcquireCPUMapping", 1);
	testing::internal::CaptureStderr();
	EXPECT_NE(VLT_clFlush(failing), CL_SUCCESS);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("*** FILL_BUFFER executed abnormally ***\n"),
	          std::string::npos);
	SvcTestClearFaults();
	char text[64];
	// The fill was on the sub-buffer, but the message names the parent: the parent's memory is
	// what gets mapped.
	std::snprintf(text, sizeof text, "Failed to map mem object %p for the CPU", static_cast<void*>(hidden));
	EXPECT_TRUE(Logged(text));
	EXPECT_EQ(Status(failed), OCL_EVENT_ERROR);
	EXPECT_EQ(VLT_clReleaseEvent(failed), CL_SUCCESS);
	// A failed attempt must leave no pointer behind, otherwise the next command would take the
	// object for mapped and not try again.
	for (cl_mem m : {hidden, sub}) EXPECT_EQ(m->pvCpuAddr, nullptr);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps);

	// The retry goes to the first queue, which has no failed command in it.
	ASSERT_EQ(VLT_clEnqueueFillBuffer(q, sub, &pattern, 4, 0, 256, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS);
	ASSERT_NE(hidden->pvCpuAddr, nullptr);
	// The sub-buffer has no mapping of its own: its address is the parent's plus its origin of
	// 128, and the count rises by one, not two.
	EXPECT_EQ(sub->pvCpuAddr, static_cast<uint8_t*>(hidden->pvCpuAddr) + 128);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps + 1);
	// What the GPU reads at the buffer's device address: the pattern from 128 to 384.
	const auto* device = static_cast<const uint8_t*>(SvcTestDevAddrToHost(hidden->psAlloc->uiDevVAddr));
	ASSERT_NE(device, nullptr);
	// 256 bytes in steps of 4, so 64 words. Reading through the device address rather than
	// pvCpuAddr shows that the CPU's writes landed in the storage the GPU uses.
	for (size_t at = 128; at < 384; at += 4)
	{
		uint32_t word = 0;
		std::memcpy(&word, device + at, 4);
		EXPECT_EQ(word, pattern) << at;
	}
	// The image on the buffer takes the buffer's mapping.
	const uint32_t colour[4] = {1, 2, 3, 4};
	const size_t zero[3] = {0, 0, 0}, row[3] = {128, 1, 1};
	ASSERT_EQ(VLT_clEnqueueFillImage(q, image, colour, zero, row, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS);
	EXPECT_EQ(image->pvCpuAddr, hidden->pvCpuAddr);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps + 1);
	// Each texel is the bytes 1, 2, 3, 4. Byte 511 is the fourth byte of texel 127, so the first
	// and the last byte together show that the whole buffer was covered.
	EXPECT_EQ(device[0], 1u);
	EXPECT_EQ(device[511], 4u);
	uint8_t bytes[4] = {};
	// The storage is mapped by now, yet the host is still refused: access is decided by the
	// creation flags, not by whether a CPU address exists.
	EXPECT_EQ(VLT_clEnqueueReadBuffer(q, sub, CL_TRUE, 0, 4, bytes, 0, nullptr, nullptr), CL_INVALID_OPERATION);
	EXPECT_EQ(VLT_clEnqueueWriteImage(q, image, CL_TRUE, zero, row, 0, 0, bytes, 0, nullptr, nullptr),
	          CL_INVALID_OPERATION);
	// The views go before the buffer they lie on. The mapping count returns to the baseline once
	// the storage itself is gone.
	for (cl_mem m : {image, sub, hidden}) EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps);
}

// The command types whose failures no CPU operation prints (the transfers' names are checked with
// their failures): the migration and the gralloc acquire and release have their names too.
TEST(CommandTypeNameTest, EveryTypeTheRuntimeMakesHasItsName)
{
	const struct
	{
		int32_t type;
		const char* name;
	} cases[] = {
		{OCL_COMMAND_MIGRATE_MEM_OBJECTS, "MIGRATE_MEM_OBJECTS"},
		{OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS, "ACQUIRE_GRALLOC_OBJECTS"},
		{OCL_COMMAND_RELEASE_GRALLOC_OBJECTS, "RELEASE_GRALLOC_OBJECTS"},
		{0x1209, "Unknown command type"},
	};
	for (const auto& c : cases)
	{
		// The rest of the command is zero, so the name has to come from the type alone.
		OCLCommand command{};
		command.eCommandType = c.type;
		EXPECT_STREQ(OCL_GetCommandTypeName(&command), c.name) << std::hex << c.type;
	}
	EXPECT_STREQ(OCL_GetCommandTypeName(nullptr), "Null command");
}

// The CPU operations, with the transfer queue off so that copies run on the CPU too.
class CPUOperationTest : public TransferCommandTest
{
protected:
	void SetHints() override { SvcTestSetAppHint(nullptr, "UseTransferQueue", "0"); }
	cl_mem Image()
	{
		const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
		cl_image_desc desc{};
		desc.image_type = CL_MEM_OBJECT_IMAGE2D;
		desc.image_width = desc.image_height = 8;
		cl_int err = 1;
		cl_mem m = VLT_clCreateImage(ctx_, CL_MEM_READ_WRITE, &rgba, &desc, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffers_.push_back(m);
		return m;
	}
	// Collects, in order, the captured records that begin with the common words of the failure
	// texts; rfind from position 0 matches a prefix only. Comparing the whole list also catches a
	// message logged twice or one from another operation.
	static std::vector<std::string> FailureTexts()
	{
		std::vector<std::string> texts;
		for (const SvcDebugRecord& r : SvcTestDebugCaptured())
		{
			if (r.text.rfind("Failed to simulate", 0) == 0) texts.push_back(r.text);
		}
		return texts;
	}
};

// An image on a host-memory buffer is that buffer's storage: every host access through the image,
// and every migration of it, marks the buffer, whose marks the launches read; the image's own
// fields are never looked at and stay as they are.
TEST_F(CPUOperationTest, EveryHostAccessThroughAnImageOnAHostMemoryBufferMarksTheBuffer)
{
	cl_command_queue q = Queue();
	const size_t origin[3] = {0, 0, 0}, region[3] = {4, 4, 1};
	uint8_t texels[4 * 4 * 4] = {};
	const float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
	cl_mem device = Buffer(sizeof(texels));
	struct Case
	{
		const char* name;
		std::function<cl_int(cl_mem)> enqueue;
		uint32_t read, written, hostDirty;  // the buffer's marks afterwards
	};
	auto migrate = [&](cl_mem i, cl_mem_migration_flags flags) {
		return VLT_clEnqueueMigrateMemObjects(q, 1, &i, flags, 0, nullptr, nullptr);
	};
	// The three numbers are read, written and host-dirty. Taking data out of the image leaves 1,
	// 0, 0 and putting data in leaves 0, 1, 1. The migrations differ: to the host counts as a
	// read, while undefined content counts as a write without making the host copy the newer one.
	const Case cases[] = {
		{"read",
		 [&](cl_mem i) {
			 return VLT_clEnqueueReadImage(q, i, CL_TRUE, origin, region, 0, 0, texels, 0, nullptr, nullptr);
		 },
		 1, 0, 0},
		{"write",
		 [&](cl_mem i) {
			 return VLT_clEnqueueWriteImage(q, i, CL_TRUE, origin, region, 0, 0, texels, 0, nullptr, nullptr);
		 },
		 0, 1, 1},
		{"fill", [&](cl_mem i) { return VLT_clEnqueueFillImage(q, i, colour, origin, region, 0, nullptr, nullptr); },
		 0, 1, 1},
		{"copy to a buffer",
		 [&](cl_mem i) {
			 return VLT_clEnqueueCopyImageToBuffer(q, i, device, origin, region, 0, 0, nullptr, nullptr);
		 },
		 1, 0, 0},
		{"copy from a buffer",
		 [&](cl_mem i) {
			 return VLT_clEnqueueCopyBufferToImage(q, device, i, 0, origin, region, 0, nullptr, nullptr);
		 },
		 0, 1, 1},
		{"map for writing",
		 [&](cl_mem i) {
			 // The marks belong to the map and unmap as a pair, so both are done here. A map that
			 // fails returns its own error and skips the unmap, which would have no pointer to
			 // give back.
			 size_t rowPitch = 0, slicePitch = 0;
			 cl_int err = 1;
			 void* p = VLT_clEnqueueMapImage(q, i, CL_TRUE, CL_MAP_WRITE, origin, region, &rowPitch, &slicePitch, 0,
			                                 nullptr, nullptr, &err);
			 return err != CL_SUCCESS ? err : VLT_clEnqueueUnmapMemObject(q, i, p, 0, nullptr, nullptr);
		 },
		 0, 1, 1},
		{"migrate to the host", [&](cl_mem i) { return migrate(i, CL_MIGRATE_MEM_OBJECT_HOST); }, 1, 0, 0},
		{"migrate, content undefined",
		 [&](cl_mem i) { return migrate(i, CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED); }, 0, 1, 0},
	};
	// 16 x 16 texels of four bytes, the same size as the images below. The vector lives outside
	// the loop because each buffer uses it as its storage until it is released.
	std::vector<uint8_t> host(16 * 16 * 4);
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	for (const Case& c : cases)
	{
		cl_int err = 1;
		cl_mem buffer =
		    VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.size(), host.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS) << c.name;
		cl_image_desc desc{};
		desc.image_type = CL_MEM_OBJECT_IMAGE2D;
		desc.image_width = desc.image_height = 16;
		desc.buffer = buffer;
		cl_mem image = VLT_clCreateImage(ctx_, 0, &rgba, &desc, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS) << c.name;
		ASSERT_EQ(OCL_MemObjShadowOwner(image), buffer) << c.name;
		// Creation may already have set marks, so they are cleared on both objects just before the
		// operation under test.
		for (cl_mem m : {image, buffer}) m->bCPURead = m->bCPUWritten = m->bHostDirty = m->bDeviceDirty = 0;
		ASSERT_EQ(c.enqueue(image), CL_SUCCESS) << c.name;
		ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS) << c.name;
		EXPECT_EQ(buffer->bCPURead, c.read) << c.name;
		EXPECT_EQ(buffer->bCPUWritten, c.written) << c.name;
		EXPECT_EQ(buffer->bHostDirty, c.hostDirty) << c.name;
		// Asked about the image, the state function must answer with the buffer's mark, since the
		// image's own fields are expected to stay zero.
		EXPECT_EQ(OCL_GetMemObjHostState(image, OCL_MEM_HOST_DIRTY), c.hostDirty) << c.name;
		EXPECT_EQ(image->bCPURead + image->bCPUWritten + image->bHostDirty + image->bDeviceDirty, 0u) << c.name;
		for (cl_mem m : {image, buffer}) EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS) << c.name;
	}
}

// Each CPU operation that fails logs its own text (or none, where it returns the routine's code
// alone), ends its command in error (printed with the name of its type) and fails the flush. The
// operations fail here because the object they work on has lost its CPU mapping and cannot be
// given another.
TEST_F(CPUOperationTest, EachOperationThatFailsLogsItsOwnText)
{
	cl_mem buffer = Buffer(1024), other = Buffer(1024), image = Image(), second = Image();
	std::vector<uint8_t> host(1024);
	const size_t zero[3] = {0, 0, 0}, square[3] = {4, 4, 1};
	const uint32_t pattern = 0x01020304;
	const float colour[4] = {1, 0, 0, 1};
	struct Case
	{
		const char* name;
		// The object that loses its mapping. For the buffer copy and the image copy it is the
		// destination; for the two copies between an image and a buffer it is the image, whichever
		// side that is.
		cl_mem broken;
		std::function<cl_int(cl_command_queue, cl_event*)> enqueue;
		const char* text;  // null: none of the failure texts
		const char* type;  // as printed
	};
	// Enqueues are non-blocking, so the command is still waiting when its object is broken. The
	// fill of an image logs a text that speaks of continuing, yet its command must end in error
	// like the rest.
	const std::vector<Case> cases = {
		{"read buffer", buffer, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueReadBuffer(q, buffer, CL_FALSE, 0, 64, host.data(), 0, nullptr, e); }, "Failed to simulate read buffer rect", "READ_BUFFER"},
		{"write buffer", buffer, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueWriteBuffer(q, buffer, CL_FALSE, 0, 64, host.data(), 0, nullptr, e); }, "Failed to simulate write buffer rect", "WRITE_BUFFER"},
		{"copy buffer", other, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueCopyBuffer(q, buffer, other, 0, 0, 64, 0, nullptr, e); }, "Failed to simulate copy buffer rect", "COPY_BUFFER"},
		{"fill buffer", buffer, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueFillBuffer(q, buffer, &pattern, 4, 0, 64, 0, nullptr, e); }, nullptr, "FILL_BUFFER"},
		{"read image", image, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueReadImage(q, image, CL_FALSE, zero, square, 0, 0, host.data(), 0, nullptr, e); }, "Failed to simulate read image", "READ_IMAGE"},
		{"write image", image, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueWriteImage(q, image, CL_FALSE, zero, square, 0, 0, host.data(), 0, nullptr, e); }, nullptr, "WRITE_IMAGE"},
		{"copy image", second, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueCopyImage(q, image, second, zero, zero, square, 0, nullptr, e); }, "Failed to simulate copying image", "COPY_IMAGE"},
		{"fill image", image, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueFillImage(q, image, colour, zero, square, 0, nullptr, e); }, "Failed to simulate fill image, continuing...", "FILL_IMAGE"},
		{"copy image to buffer", image, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueCopyImageToBuffer(q, image, buffer, zero, square, 0, 0, nullptr, e); }, "Failed to simulate copying image to buffer", "COPY_IMAGE_TO_BUFFER"},
		{"copy buffer to image", image, [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueCopyBufferToImage(q, buffer, image, 0, zero, square, 0, nullptr, e); }, nullptr, "COPY_BUFFER_TO_IMAGE"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cl_command_queue q = Queue();  // work after a failed command fails with it: a queue each
		cl_event e = nullptr;
		ASSERT_EQ(c.enqueue(q, &e), CL_SUCCESS);
		SvcTestClearDebug();
		// The mapping is taken away after the enqueue and before the flush that runs the command.
		// Clearing the pointer is not enough by itself: the runtime would simply map the memory
		// again, so that call is made to fail too.
		void* mapping = c.broken->pvCpuAddr;
		c.broken->pvCpuAddr = nullptr;
		SvcTestFailCall("LMCSRVAcquireCPUMapping", 1);
		testing::internal::CaptureStderr();
		EXPECT_NE(VLT_clFlush(q), CL_SUCCESS);
		EXPECT_NE(testing::internal::GetCapturedStderr().find(std::string("*** ") + c.type + " executed abnormally ***\n"),
		          std::string::npos);
		SvcTestClearFaults();
		// The same objects serve several cases, so the saved address is put back before the next
		// one; without it the mapping would also be lost to the object.
		c.broken->pvCpuAddr = mapping;
		EXPECT_EQ(Status(e), OCL_EVENT_ERROR);
		EXPECT_EQ(FailureTexts(), c.text != nullptr ? std::vector<std::string>({c.text}) : std::vector<std::string>());
		EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	}
}

// A CPU read of what the GPU may have written flushes the compute data first; when that fails the
// read does not run on stale data: -5, "Could not flush compute data". An image read of an empty
// region completes at once.
TEST_F(CPUOperationTest, AReadWhoseComputeDataCannotBeFlushedFails)
{
	cl_mem buffer = Buffer(64), image = Image();
	std::vector<uint8_t> host(256, 0xAB);
	// Written straight through the CPU address, so filling the buffer needs no command that could
	// itself flush.
	std::memcpy(static_cast<uint8_t*>(buffer->pvCpuAddr), host.data(), 64);
	std::vector<uint8_t> back(256, 0);
	// A height of 0 makes the region empty although its width and depth are not.
	const size_t zero[3] = {0, 0, 0}, square[3] = {4, 4, 1}, empty[3] = {4, 0, 1};
	struct Case
	{
		const char* name;
		std::function<cl_int(cl_command_queue, cl_event*)> enqueue;
	};
	const std::vector<Case> cases = {
		{"read buffer", [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueReadBuffer(q, buffer, CL_FALSE, 0, 64, back.data(), 0, nullptr, e); }},
		{"read image", [&](cl_command_queue q, cl_event* e) { return VLT_clEnqueueReadImage(q, image, CL_FALSE, zero, square, 0, 0, back.data(), 0, nullptr, e); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cl_command_queue q = Queue();
		cl_event e = nullptr;
		ASSERT_EQ(c.enqueue(q, &e), CL_SUCCESS);
		SvcTestClearDebug();
		SvcTestFailCall("QLXFlushComputeData", 1);
		testing::internal::CaptureStderr();
		EXPECT_EQ(VLT_clFlush(q), CL_OUT_OF_RESOURCES);
		testing::internal::GetCapturedStderr();
		SvcTestClearFaults();
		EXPECT_TRUE(Logged("Could not flush compute data"));
		EXPECT_TRUE(FailureTexts().empty()) << "the read did not run";
		EXPECT_EQ(Status(e), OCL_EVENT_ERROR);
		// The destination began as zeros and must still be so: a read that went ahead despite the
		// failed flush would have put 0xAB there in the buffer case.
		EXPECT_EQ(back[0], 0u);
		EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	}
	cl_command_queue q = Queue();
	void* mapping = image->pvCpuAddr;
	// With no CPU address a read that reached the texels could not use this mapping, so success
	// shows that the empty region is settled before the storage matters.
	image->pvCpuAddr = nullptr;  // not touched
	EXPECT_EQ(VLT_clEnqueueReadImage(q, image, CL_TRUE, zero, empty, 0, 0, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
	image->pvCpuAddr = mapping;
	// With the fault cleared the same buffer read succeeds, and its last byte shows that all 64
	// arrived.
	EXPECT_EQ(VLT_clEnqueueReadBuffer(q, buffer, CL_TRUE, 0, 64, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(back[63], 0xABu);
}

class DeferredTransferTest : public TransferCommandTest
{
protected:
	void SetHints() override { SvcTestSetAppHint(nullptr, "EnableDeferredRWBuffers", "1"); }
};

TEST_F(DeferredTransferTest, NonBlockingTransfersRunOnTheWorker)
{
	// The queue is out of order, so the wait list of the read is what keeps it behind the write;
	// without it the worker could run them either way round.
	cl_command_queue q = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
	cl_mem m = Buffer(4096);
	std::vector<uint8_t> data(4096);
	// 13 is odd, so the values repeat only after 256 bytes: byte 20 is 260 mod 256 = 4.
	// Neighbouring bytes always differ, which makes a shifted copy visible.
	for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13);
	SvcTestClearCalls();
	cl_event written = nullptr, read = nullptr;
	ASSERT_EQ(VLT_clEnqueueWriteBuffer(q, m, CL_FALSE, 0, 4096, data.data(), 0, nullptr, &written), CL_SUCCESS);
	std::vector<uint8_t> back(4096, 0);
	ASSERT_EQ(VLT_clEnqueueReadBuffer(q, m, CL_FALSE, 0, 4096, back.data(), 1, &written, &read), CL_SUCCESS);
	ASSERT_EQ(VLT_clWaitForEvents(1, &read), CL_SUCCESS);
	EXPECT_EQ(back, data);
	size_t deferred = 0;
	for (const SvcCall& c : SvcTestCallsOf("LMCSRVCreateDeferredTask"))
	{
		// Adds 1 for a task whose first text is the runtime's own label, so deferred tasks made
		// for another purpose are not counted. The empty check must come first, as it guards the
		// index.
		deferred += !c.texts.empty() && c.texts[0] == "Deferred OpenCL command";
	}
	EXPECT_EQ(deferred, 2u);
	// A blocking read runs at once, under the caller.
	ASSERT_EQ(VLT_clEnqueueReadBuffer(q, m, CL_TRUE, 0, 4096, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(deferred, 2u);
	EXPECT_EQ(VLT_clReleaseEvent(written), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(read), CL_SUCCESS);
}

// A fill of a device-only buffer run on the worker: the mapping is made when the command is
// handed over, under the global mutex, and the worker fills through it.
TEST_F(DeferredTransferTest, ADeviceOnlyBufferIsFilledOnTheWorker)
{
	cl_command_queue q = Queue();
	cl_mem hidden = Buffer(4096, CL_MEM_HOST_NO_ACCESS);
	cl_mem readable = Buffer(4096);
	const uint32_t pattern = 0x55AA33CCu;
	cl_event filled = nullptr;
	SvcTestClearCalls();
	ASSERT_EQ(VLT_clEnqueueFillBuffer(q, hidden, &pattern, 4, 0, 4096, 0, nullptr, &filled), CL_SUCCESS);
	// The host may not read the hidden buffer, so its content is copied to a readable one first.
	// The commands carry no wait lists and depend on the order of the queue.
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(q, hidden, readable, 0, 0, 4096, 0, nullptr, nullptr), CL_SUCCESS);
	std::vector<uint32_t> back(1024, 0);
	ASSERT_EQ(VLT_clEnqueueReadBuffer(q, readable, CL_TRUE, 0, 4096, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
	// The blocking read comes last, so when it returns the fill on the worker must already have
	// completed.
	EXPECT_EQ(Status(filled), CL_COMPLETE);
	EXPECT_EQ(back, std::vector<uint32_t>(1024, pattern));
	size_t deferred = 0;
	for (const SvcCall& c : SvcTestCallsOf("LMCSRVCreateDeferredTask"))
	{
		deferred += !c.texts.empty() && c.texts[0] == "Deferred OpenCL command";
	}
	EXPECT_EQ(deferred, 1u) << "the fill";
	EXPECT_EQ(VLT_clReleaseEvent(filled), CL_SUCCESS);
}

// A task on the worker that reported its failure as "not yet" would be run again without end. The
// read of a buffer that was never acquired must instead finish with an error, or the wait below
// would never return.
TEST_F(DeferredTransferTest, AFailingDeferredTransferEndsInErrorInsteadOfRetryingForEver)
{
	cl_command_queue q = Queue();
	cl_mem g = GrallocBuffer();
	uint8_t bytes[16] = {};
	cl_event read = nullptr;
	ASSERT_EQ(VLT_clEnqueueReadBuffer(q, g, CL_FALSE, 0, 16, bytes, 0, nullptr, &read), CL_SUCCESS);
	testing::internal::CaptureStderr();
	// The wait returns the code for a failed event in its list, not success, and the event itself
	// holds the error.
	EXPECT_EQ(VLT_clWaitForEvents(1, &read), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(Status(read), OCL_EVENT_ERROR);
	EXPECT_EQ(VLT_clReleaseEvent(read), CL_SUCCESS);
	// The failed command must not leave the queue stuck: finishing it still returns, and with
	// success.
	ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS);
}

}  // namespace
