// The transfer queue: how copies are split into transfer-queue operations (the words of each
// TQ_COMMAND as the services receive them), the region and mip rules of image copies, failures
// that hand the copy to the CPU, the event sync primitive that tells a copy's completion, and
// twiddled images written by the queue compared with the runtime's own twiddling.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "command_fixture.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_kernel_cmd.h"
#include "opencl/runtime/ocl_map.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_transfer.h"
#include "opencl/runtime/ocl_transfer_queue.h"
#include "opencl/texture/vlt_twiddle.h"

namespace {

std::vector<TQ_COMMAND> QueuedCommands()
{
	std::vector<TQ_COMMAND> out;
	for (const SvcCall& c : SvcTestCallsOf("QLXQueueTransfer"))
	{
		if (c.result != LMCSRV_OK || c.records.empty()) continue;
		TQ_COMMAND cmd;
		std::memcpy(&cmd, c.records[0].data(), sizeof(cmd));
		out.push_back(cmd);
	}
	return out;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
	return v;
}

// Events on the global context's kick-check list, each with a primitive of its own, as a flush
// leaves them for the copies it runs; taken off the list and freed on destruction.
struct KickEvents
{
	std::vector<OCLEventSyncPrim*> prims;
	std::vector<_cl_event> events;
	explicit KickEvents(size_t n) : prims(n, nullptr), events(n)
	{
		for (size_t i = 0; i < n; i++)
		{
			EXPECT_TRUE(OCL_CreateEventSyncPrim(&prims[i]));
			events[i].psSyncPrim = prims[i];
			OCL_EventListAppend(&OCL_GetInitialisedGlobalContext()->sKickEventList, &events[i]);
		}
	}
	~KickEvents()
	{
		OCL_EventListClear(&OCL_GetInitialisedGlobalContext()->sKickEventList);
		for (OCLEventSyncPrim* p : prims) OCL_FreeEventSyncPrim_Immediate(p);
	}
};

class TransferQueueTest : public ClCommandTest
{
protected:
	void SetUp() override
	{
		ClCommandTest::SetUp();
		SvcTestRecordCalls();
		queue_ = Queue();
	}
	void TearDown() override
	{
		SvcTestFirmwareSetManual(false);
		EXPECT_TRUE(SvcTestFirmwareWaitIdle(5000));
		ClCommandTest::TearDown();
	}
	cl_mem Buffer(size_t size, const void* data = nullptr, cl_mem_flags flags = CL_MEM_READ_WRITE)
	{
		cl_int err = 1;
		cl_mem m = VLT_clCreateBuffer(ctx_, flags | (data != nullptr && !(flags & CL_MEM_USE_HOST_PTR)
		                                                 ? CL_MEM_COPY_HOST_PTR
		                                                 : 0),
		                              size, const_cast<void*>(data), &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffers_.push_back(m);
		return m;
	}
	cl_mem Image(cl_mem_object_type type, cl_image_format format, size_t w, size_t h, size_t d, size_t layers)
	{
		const cl_image_desc desc = ImageDesc(type, w, h, d, layers);
		cl_int err = 1;
		cl_mem m = VLT_clCreateImage(ctx_, CL_MEM_READ_WRITE, &format, &desc, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffers_.push_back(m);
		return m;
	}
	std::vector<uint8_t> Read(cl_mem buffer, size_t offset, size_t size)
	{
		std::vector<uint8_t> out(size, 0xEE);
		EXPECT_EQ(VLT_clEnqueueReadBuffer(queue_, buffer, CL_TRUE, offset, size, out.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		return out;
	}
	cl_command_queue queue_ = nullptr;
};

// Images laid out twiddled.
class TwiddledTransferQueueTest : public TransferQueueTest
{
protected:
	void SetHints() override { SvcTestSetAppHint(nullptr, "UseStridedTextures", "0"); }
	void TearDown() override
	{
		TransferQueueTest::TearDown();
		SvcTestClearAppHints();
	}
};

// One operation of a buffer copy as the services see it.
struct Pass
{
	uint32_t width, height, word0;
	bool update;  // carries the update of the event's primitive
};

TEST_F(TransferQueueTest, BufferCopiesSplitIntoOperationsOfWholeTexels)
{
	struct Case
	{
		const char* name;
		size_t size, srcOffset, dstOffset;
		std::vector<Pass> passes;
	};
	const Case cases[] = {
		// 8 bytes as two texels; the last 2 bytes are copied on the CPU.
		{"10 bytes", 10, 0, 0, {{2, 1, 7, true}}},
		// Nothing for the queue: the CPU copies all 3 bytes and the copy still counts as the queue's.
		{"3 bytes", 3, 0, 0, {}},
		// 4096 x 6 texels (98,304 bytes), then 424 x 1 texels (1,696 bytes); the update rides on
		// the last pass only.
		{"100000 bytes", 100000, 0, 0, {{4096, 6, 7, false}, {424, 1, 5, true}}},
		// Below 0x4004 bytes one row; at 0x4004 whole 16 KiB rows first.
		{"0x4000 bytes", 0x4000, 0, 0, {{4096, 1, 7, true}}},
		{"0x4004 bytes", 0x4004, 0, 0, {{4096, 1, 7, false}, {1, 1, 5, true}}},
		{"offsets", 4099, 5, 9, {{1024, 1, 7, true}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint8_t> src = Pattern(c.size + c.srcOffset, 3);
		cl_mem a = Buffer(src.size(), src.data());
		cl_mem b = Buffer(c.size + c.dstOffset, std::vector<uint8_t>(c.size + c.dstOffset, 0).data());
		SvcTestClearCalls();
		cl_event e = nullptr;
		ASSERT_EQ(VLT_clEnqueueCopyBuffer(queue_, a, b, c.srcOffset, c.dstOffset, c.size, 0, nullptr, &e), CL_SUCCESS);
		ASSERT_EQ(VLT_clWaitForEvents(1, &e), CL_SUCCESS);
		const std::vector<TQ_COMMAND> cmds = QueuedCommands();
		ASSERT_EQ(cmds.size(), c.passes.size());
		size_t done = 0;
		for (size_t i = 0; i < cmds.size(); i++)
		{
			const TQ_COMMAND& t = cmds[i];
			const Pass& p = c.passes[i];
			SCOPED_TRACE(i);
			EXPECT_EQ(t.ui32Word0, p.word0);
			EXPECT_EQ(t.ui32Word8, 0x01020000u);
			EXPECT_EQ(t.ui32Flags, 0u);
			EXPECT_EQ(t.ui32SourceCount, 1u);
			EXPECT_EQ(t.i32CheckFence, -1);
			EXPECT_NE(t.pvScratch, nullptr);
			for (const TQ_SURFACE* s : {&t.asSources[0], &t.sDest})
			{
				EXPECT_EQ(s->ui32Width, p.width);
				EXPECT_EQ(s->ui32Height, p.height);
				EXPECT_EQ(s->ui32Stride, p.width);
				EXPECT_EQ(s->ui32PixelFormat, 87u);
				EXPECT_EQ(s->ui32MemoryLayout, 0u);
				EXPECT_EQ(s->ui32SampleCount, 1u);
				EXPECT_EQ(s->i32X0, 0);
				EXPECT_EQ(s->i32Y0, 0);
				EXPECT_EQ(s->i32X1, static_cast<int32_t>(p.width));
				EXPECT_EQ(s->i32Y1, static_cast<int32_t>(p.height));
			}
			EXPECT_EQ(t.asSources[0].hMemDesc, a->psAlloc->hMemDesc);
			EXPECT_EQ(t.sDest.hMemDesc, b->psAlloc->hMemDesc);
			EXPECT_EQ(t.asSources[0].ui32ByteOffset, c.srcOffset + done);
			EXPECT_EQ(t.sDest.ui32ByteOffset, c.dstOffset + done);
			ASSERT_EQ(t.ui32SyncOpCount, p.update ? 1u : 0u);
			if (p.update)
			{
				EXPECT_EQ(t.asSyncOps[0].ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_UPDATE));
				EXPECT_EQ(t.asSyncOps[0].psSyncPrim, e->psSyncPrim->hSyncPrim);
				EXPECT_EQ(t.asSyncOps[0].ui32UpdateValue, 1u);
			}
			done += size_t{p.width} * p.height * 4;
		}
		EXPECT_EQ(SvcTestCallsOf("QLXSubmitTransfer").size(), c.passes.empty() ? 0u : 1u);
		EXPECT_TRUE(OCL_IsSyncPrimReached(e->psSyncPrim));
		EXPECT_EQ(Read(b, c.dstOffset, c.size),
		          std::vector<uint8_t>(src.begin() + static_cast<long>(c.srcOffset), src.end()));
		EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	}
}

TEST_F(TransferQueueTest, RectangleCopiesGoSliceBySliceAsByteTexels)
{
	std::vector<uint8_t> src = Pattern(16 * 8 * 3, 1);
	cl_mem a = Buffer(src.size(), src.data());
	cl_mem b = Buffer(20 * 10 * 4, std::vector<uint8_t>(800, 0).data());
	const size_t so[3] = {2, 1, 0}, dO[3] = {3, 2, 1}, region[3] = {5, 4, 3};
	SvcTestClearCalls();
	ASSERT_EQ(VLT_clEnqueueCopyBufferRect(queue_, a, b, so, dO, region, 16, 128, 20, 200, 0, nullptr, nullptr),
	          CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(queue_), CL_SUCCESS);
	const std::vector<TQ_COMMAND> cmds = QueuedCommands();
	ASSERT_EQ(cmds.size(), 3u);
	for (uint32_t d = 0; d < 3; d++)
	{
		const TQ_COMMAND& t = cmds[d];
		EXPECT_EQ(t.ui32Word0, d == 0 ? 7u : 5u);
		EXPECT_EQ(t.ui32SyncOpCount, d == 2 ? 1u : 0u);
		const TQ_SURFACE& s = t.asSources[0];
		EXPECT_EQ(s.ui32ByteOffset, d * 128u);
		EXPECT_EQ(s.ui32Width, 7u);
		EXPECT_EQ(s.ui32Height, 5u);
		EXPECT_EQ(s.ui32Stride, 16u);
		EXPECT_EQ(s.ui32PixelFormat, 75u);
		EXPECT_EQ(s.i32X0, 2);
		EXPECT_EQ(s.i32Y0, 1);
		EXPECT_EQ(s.i32X1, 7);
		EXPECT_EQ(s.i32Y1, 5);
		EXPECT_EQ(t.sDest.ui32ByteOffset, (1 + d) * 200u);
		EXPECT_EQ(t.sDest.ui32Stride, 20u);
		EXPECT_EQ(t.sDest.i32X1, 8);
	}
	std::vector<uint8_t> expected(800, 0);
	for (size_t z = 0; z < 3; z++)
		for (size_t y = 0; y < 4; y++)
			std::memcpy(&expected[(1 + z) * 200 + (2 + y) * 20 + 3], &src[z * 128 + (1 + y) * 16 + 2], 5);
	EXPECT_EQ(Read(b, 0, 800), expected);
}

TEST_F(TransferQueueTest, AFullQueueIsSubmittedAndTheSliceQueuedAgain)
{
	std::vector<uint8_t> src = Pattern(64 * 3, 2);
	cl_mem a = Buffer(src.size(), src.data());
	cl_mem b = Buffer(src.size(), std::vector<uint8_t>(src.size(), 0).data());
	const size_t zero[3] = {0, 0, 0}, region[3] = {8, 8, 3};
	SvcTestClearCalls();
	SvcTestFailCall("QLXQueueTransfer", 2, static_cast<LMCSRV_ERROR>(LMCSRV_ERROR_TQ_SUBMIT_FIRST));
	ASSERT_EQ(VLT_clEnqueueCopyBufferRect(queue_, a, b, zero, zero, region, 8, 64, 8, 64, 0, nullptr, nullptr),
	          CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(queue_), CL_SUCCESS);
	const std::vector<TQ_COMMAND> cmds = QueuedCommands();
	ASSERT_EQ(cmds.size(), 3u);
	// The refused slice is queued again as the first of a new batch.
	EXPECT_EQ(cmds[1].ui32Word0, 7u);
	EXPECT_EQ(cmds[1].asSources[0].ui32ByteOffset, 64u);
	EXPECT_EQ(SvcTestCallsOf("QLXSubmitTransfer").size(), 2u);
	EXPECT_EQ(Read(b, 0, src.size()), src);
}

TEST_F(TransferQueueTest, FailuresHandTheCopyToTheCPUOrAreOnlyLogged)
{
	std::vector<uint8_t> src = Pattern(256, 4);
	cl_mem a = Buffer(256, src.data());
	struct Case
	{
		const char* name;
		const char* function;
		uint32_t nth;
		const char* message;
		size_t queued;  // operations the services accepted
	};
	const Case cases[] = {
		{"queue refused", "QLXQueueTransfer", 1, "OCL_CopyBufferHW: TQ enqueue failed with ", 0},
		{"submit refused", "QLXSubmitTransfer", 1, "OCL_CopyBufferHW: TQ submit transfer failed with ", 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cl_mem b = Buffer(256, std::vector<uint8_t>(256, 0).data());
		SvcTestClearCalls();
		SvcTestClearDebug();
		SvcTestFailCall(c.function, c.nth);
		cl_event e = nullptr;
		ASSERT_EQ(VLT_clEnqueueCopyBuffer(queue_, a, b, 0, 0, 256, 0, nullptr, &e), CL_SUCCESS);
		ASSERT_EQ(VLT_clWaitForEvents(1, &e), CL_SUCCESS);
		EXPECT_EQ(QueuedCommands().size(), c.queued);
		bool logged = false;
		for (const SvcDebugRecord& r : SvcTestDebugCaptured()) logged = logged || r.text.rfind(c.message, 0) == 0;
		EXPECT_TRUE(logged);
		EXPECT_EQ(Read(b, 0, 256), src);
		EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
		SvcTestClearFaults();
	}
}

TEST_F(TransferQueueTest, TooManyEventsToCheckFailTheCopy)
{
	OCLContext* gc = OCL_GetInitialisedGlobalContext();
	cl_mem a = Buffer(64, Pattern(64, 5).data());
	cl_mem b = Buffer(64);
	// 33 events whose work the copy would have to wait for: more checks than one operation holds.
	KickEvents kick(33);
	std::vector<OCLEventSyncPrim*>& prims = kick.prims;
	std::vector<_cl_event>& events = kick.events;
	OCLEventSyncPrim* own = nullptr;
	ASSERT_TRUE(OCL_CreateEventSyncPrim(&own));
	// 33 checks, and the update of the copy's own primitive when it has one.
	SvcTestClearDebug();
	EXPECT_EQ(OCL_CopyBufferHW(b, a, 0, 0, 64, own), 0u);
	EXPECT_TRUE(Logged("OCL_QueueTransfer: Too many sync prims (34)"));
	EXPECT_EQ(OCL_CopyBufferHW(b, a, 0, 0, 64, nullptr), 0u);
	EXPECT_TRUE(Logged("OCL_QueueTransfer: Too many sync prims (33)"));
	EXPECT_TRUE(SvcTestCallsOf("QLXQueueTransfer").empty());
	EXPECT_EQ(own->ui32Target, static_cast<uint32_t>(OCL_EVENT_UNUSED));
	// Without a primitive the copy is done but reported as failed.
	OCL_EventListClear(&gc->sKickEventList);
	SvcTestClearDebug();
	EXPECT_EQ(OCL_CopyBufferHW(b, a, 0, 0, 64, nullptr), 0u);
	EXPECT_TRUE(Logged("Failed to update sync prim"));
	EXPECT_TRUE(SvcTestFirmwareWaitIdle(5000));
	OCL_EventListAppend(&gc->sKickEventList, &events[0]);
	prims[0]->ui32Target = 9;
	SvcTestClearCalls();
	EXPECT_EQ(OCL_CopyBufferHW(b, a, 0, 0, 64, own), 1u);
	const std::vector<TQ_COMMAND> cmds = QueuedCommands();
	ASSERT_EQ(cmds.size(), 1u);
	ASSERT_EQ(cmds[0].ui32SyncOpCount, 2u);
	EXPECT_EQ(cmds[0].asSyncOps[0].ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_CHECK));
	EXPECT_EQ(cmds[0].asSyncOps[0].psSyncPrim, prims[0]->hSyncPrim);
	EXPECT_EQ(cmds[0].asSyncOps[0].ui32CheckValue, 9u);
	EXPECT_EQ(cmds[0].asSyncOps[1].ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_UPDATE));
	EXPECT_EQ(own->ui32Target, 1u);
	// The queued copy waits for the primitive it checks.
	LMCSRVSyncPrimSet(prims[0]->hSyncPrim, 9);
	EXPECT_TRUE(SvcTestFirmwareWaitIdle(5000));
	EXPECT_TRUE(OCL_IsSyncPrimReached(own));
	OCL_FreeEventSyncPrim_Immediate(own);
}

// A copy the queue refuses part-way is done again by the CPU. Whatever it queued before the
// refusal cannot be withdrawn, so nothing it queued may update the event's primitive: the
// refusals that can be known beforehand (operations that will not fit, the CPU's last bytes) come
// before any pass, and a pass refused later leaves only passes without the update.
TEST_F(TransferQueueTest, ACopyRefusedPartWayLeavesNoQueuedPassThatUpdatesItsEvent)
{
	struct Case
	{
		const char* name;
		size_t size;
		size_t checks;         // events of the kick-check list
		bool hideDestination;  // the destination's CPU bytes cannot be reached
		uint32_t failPass;     // the pass the services refuse (0: none)
		const char* message;
		size_t queued;  // passes the services accepted
	};
	const Case cases[] = {
		// 32 checks fit the first of two passes, the update would not fit the last.
		{"checks and update overflow the last pass", 0x4004, 32, false, 0, "OCL_QueueTransfer: Too many sync prims (33)",
		 0},
		{"the CPU's last bytes fail", 10, 0, true, 0, "Mem object", 0},
		{"the second pass is refused", 100000, 0, false, 2, "OCL_CopyBufferHW: TQ enqueue failed with ", 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cl_mem a = Buffer(c.size, Pattern(c.size, 6).data());
		cl_mem b = Buffer(c.size);
		KickEvents kick(c.checks);
		OCLEventSyncPrim* own = nullptr;
		ASSERT_TRUE(OCL_CreateEventSyncPrim(&own));
		void* const cpu = b->pvCpuAddr;
		if (c.hideDestination)
		{
			b->pvCpuAddr = nullptr;
			SvcTestFailCall("LMCSRVAcquireCPUMapping", 1);  // nor can it be mapped again
		}
		if (c.failPass != 0) SvcTestFailCall("QLXQueueTransfer", c.failPass);
		SvcTestClearCalls();
		SvcTestClearDebug();
		EXPECT_EQ(OCL_CopyBufferHW(b, a, 0, 0, c.size, own), 0u);
		b->pvCpuAddr = cpu;
		SvcTestClearFaults();
		bool logged = false;
		for (const SvcDebugRecord& r : SvcTestDebugCaptured()) logged = logged || r.text.rfind(c.message, 0) == 0;
		EXPECT_TRUE(logged) << c.message;
		const std::vector<TQ_COMMAND> cmds = QueuedCommands();
		ASSERT_EQ(cmds.size(), c.queued);
		for (const TQ_COMMAND& cmd : cmds)
		{
			for (uint32_t i = 0; i < cmd.ui32SyncOpCount; i++)
			{
				EXPECT_NE(cmd.asSyncOps[i].ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_UPDATE));
			}
		}
		// Once every queued pass has run, the primitive is still where the copy found it.
		EXPECT_TRUE(SvcTestFirmwareWaitIdle(5000));
		EXPECT_EQ(own->ui32Target, static_cast<uint32_t>(OCL_EVENT_UNUSED));
		EXPECT_EQ(*own->hSyncPrim->pui32LinAddr, 0u);
		OCL_FreeEventSyncPrim_Immediate(own);
	}
}

// Through the executor: the CPU completes the refused copy and its event; the pass left queued
// runs later, copies the same bytes and does not move the completed event back.
TEST_F(TransferQueueTest, APassLeftQueuedByARefusedCopyKeepsItsEventComplete)
{
	const std::vector<uint8_t> src = Pattern(100000, 7);
	cl_mem a = Buffer(src.size(), src.data());
	cl_mem b = Buffer(src.size(), std::vector<uint8_t>(src.size(), 0).data());
	SvcTestFirmwareSetManual(true);
	SvcTestClearCalls();
	SvcTestFailCall("QLXQueueTransfer", 2);
	cl_event e = nullptr;
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(queue_, a, b, 0, 0, src.size(), 0, nullptr, &e), CL_SUCCESS);
	ASSERT_EQ(VLT_clFlush(queue_), CL_SUCCESS);
	SvcTestClearFaults();
	EXPECT_EQ(QueuedCommands().size(), 1u);
	EXPECT_EQ(e->bSentToGPU, 0u);
	cl_int status = 1;
	ASSERT_EQ(VLT_clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr), CL_SUCCESS);
	EXPECT_EQ(status, CL_COMPLETE);
	EXPECT_TRUE(OCL_IsSyncPrimReached(e->psSyncPrim));
	EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
	SvcTestFirmwareSetManual(false);
	EXPECT_TRUE(SvcTestFirmwareWaitIdle(5000));
	EXPECT_TRUE(OCL_IsSyncPrimReached(e->psSyncPrim));
	ASSERT_EQ(VLT_clWaitForEvents(1, &e), CL_SUCCESS);
	EXPECT_EQ(Read(b, 0, src.size()), src);
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
}

TEST_F(TransferQueueTest, ImageRegionAndMipRules)
{
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_mem twoD = Image(CL_MEM_OBJECT_IMAGE2D, rgba, 16, 16, 0, 0);
	cl_mem other = Image(CL_MEM_OBJECT_IMAGE2D, rgba, 16, 16, 0, 0);
	OCLEventSyncPrim* own = nullptr;
	ASSERT_TRUE(OCL_CreateEventSyncPrim(&own));
	const size_t zero[4] = {0, 0, 0, 0}, deep[3] = {4, 4, 2}, tall[3] = {4, 2, 1};
	SvcTestClearDebug();
	EXPECT_EQ(OCL_CopyImageHW(other, twoD, zero, zero, deep, own), 0u);
	EXPECT_TRUE(Logged("Invalid region for image 2d type"));
	cl_mem oneD = Image(CL_MEM_OBJECT_IMAGE1D, rgba, 16, 0, 0, 0);
	EXPECT_EQ(OCL_CopyImageHW(oneD, oneD, zero, zero, tall, own), 0u);
	EXPECT_TRUE(Logged("Invalid region for image 1d type"));
	// Positions: the mip word follows the coordinates; a one-level image ignores it.
	struct Case
	{
		cl_mem_object_type type;
		size_t origin[4];
		OCLTQPosition expected;
	};
	const Case cases[] = {
		{CL_MEM_OBJECT_IMAGE2D, {1, 2, 5, 9}, {1, 2, 0, 0, 0, 0}},
		{CL_MEM_OBJECT_IMAGE2D_ARRAY, {1, 2, 3, 9}, {1, 2, 0, 0, 3, 0}},
		{CL_MEM_OBJECT_IMAGE1D_ARRAY, {1, 2, 3, 9}, {1, 0, 0, 0, 2, 0}},
		{CL_MEM_OBJECT_IMAGE1D, {1, 2, 3, 9}, {1, 0, 0, 0, 0, 0}},
	};
	for (const Case& c : cases)
	{
		cl_mem m = Image(c.type, rgba, 16, c.type == CL_MEM_OBJECT_IMAGE1D || c.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 0 : 8,
		                 0, c.type == CL_MEM_OBJECT_IMAGE2D_ARRAY || c.type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 4 : 0);
		OCLTQPosition p{};
		ASSERT_EQ(OCL_GetTQPosition(c.origin, &p, 0, m), 1u) << c.type;
		EXPECT_EQ(std::memcmp(&p, &c.expected, sizeof(p)), 0) << c.type;
	}
	OCLTQPosition p{};
	EXPECT_EQ(OCL_GetTQPosition(nullptr, &p, 40, twoD), 1u);
	EXPECT_EQ(p.ui32ByteOffset, 40u);
	// An image of two levels: level 1 is its second, level 2 it does not have.
	OCLImageData* d = OCL_GetImageData(twoD);
	const uint32_t levels = d->ui32LevelCount;
	d->ui32LevelCount = 2;
	const size_t mip1[3] = {0, 0, 1}, mip2[3] = {0, 0, 2};
	EXPECT_EQ(OCL_GetTQPosition(mip1, &p, 0, twoD), 1u);
	EXPECT_EQ(p.ui32MipLevel, 1u);
	SvcTestClearDebug();
	EXPECT_EQ(OCL_GetTQPosition(mip2, &p, 0, twoD), 0u);
	EXPECT_TRUE(Logged("Origin mip level exceeds number of mip-levels in image"));
	d->ui32LevelCount = levels;
	OCL_FreeEventSyncPrim_Immediate(own);
}

TEST_F(TransferQueueTest, ImageCopiesGoSliceBySliceAndPackBufferEnds)
{
	const cl_image_format rgba{CL_RGBA, CL_UNSIGNED_INT8};
	// A 1D array copy of {16, 4, 1} runs as four slices of one row.
	cl_mem a = Image(CL_MEM_OBJECT_IMAGE1D_ARRAY, rgba, 16, 0, 0, 4);
	cl_mem b = Image(CL_MEM_OBJECT_IMAGE1D_ARRAY, rgba, 16, 0, 0, 4);
	const std::vector<uint8_t> rows = Pattern(16 * 4 * 4, 6);
	const size_t zero[3] = {0, 0, 0}, all1D[3] = {16, 4, 1};
	ASSERT_EQ(VLT_clEnqueueWriteImage(queue_, a, CL_TRUE, zero, all1D, 0, 0, rows.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	SvcTestClearCalls();
	ASSERT_EQ(VLT_clEnqueueCopyImage(queue_, a, b, zero, zero, all1D, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(queue_), CL_SUCCESS);
	std::vector<TQ_COMMAND> cmds = QueuedCommands();
	ASSERT_EQ(cmds.size(), 4u);
	const size_t layer = OCL_GetImageLayerPitch(a);
	for (uint32_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(cmds[i].asSources[0].ui32ByteOffset, i * layer);
		EXPECT_EQ(cmds[i].asSources[0].ui32Height, 1u);
		EXPECT_EQ(cmds[i].asSources[0].i32Y1, 1);
		EXPECT_EQ(cmds[i].asSources[0].ui32PixelFormat, 33u);
	}
	std::vector<uint8_t> back(rows.size(), 0);
	ASSERT_EQ(VLT_clEnqueueReadImage(queue_, b, CL_TRUE, zero, all1D, 0, 0, back.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(back, rows);

	// A 2D array region {8, 4, 3} from layer 1 lands in consecutive 8 x 4 texel blocks.
	cl_mem arr = Image(CL_MEM_OBJECT_IMAGE2D_ARRAY, rgba, 10, 6, 0, 4);
	const std::vector<uint8_t> texels = Pattern(10 * 6 * 4 * 4, 8);
	const size_t whole[3] = {10, 6, 4}, from[3] = {2, 1, 1}, region[3] = {8, 4, 3};
	ASSERT_EQ(VLT_clEnqueueWriteImage(queue_, arr, CL_TRUE, zero, whole, 0, 0, texels.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	cl_mem out = Buffer(16 + 8 * 4 * 3 * 4);
	SvcTestClearCalls();
	ASSERT_EQ(VLT_clEnqueueCopyImageToBuffer(queue_, arr, out, from, region, 16, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(VLT_clFinish(queue_), CL_SUCCESS);
	cmds = QueuedCommands();
	ASSERT_EQ(cmds.size(), 3u);
	for (uint32_t i = 0; i < 3; i++)
	{
		EXPECT_EQ(cmds[i].sDest.ui32ByteOffset, 16 + i * 128u);
		EXPECT_EQ(cmds[i].sDest.ui32Width, 8u);
		EXPECT_EQ(cmds[i].sDest.ui32Stride, 8u);
		EXPECT_EQ(cmds[i].sDest.ui32PixelFormat, 33u);
		EXPECT_EQ(cmds[i].asSources[0].i32X0, 2);
		EXPECT_EQ(cmds[i].asSources[0].i32Y0, 1);
	}
	std::vector<uint8_t> expected;
	for (size_t z = 1; z < 4; z++)
		for (size_t y = 1; y < 5; y++)
		{
			const uint8_t* row = &texels[((z * 6 + y) * 10 + 2) * 4];
			expected.insert(expected.end(), row, row + 32);
		}
	EXPECT_EQ(Read(out, 16, expected.size()), expected);
}

// A copy on the transfer queue completes when the queue has run it, not before: its event reads
// running while the work is held back, also when a CPU copy of the same flush has completed.
TEST_F(TransferQueueTest, AnEventCompletesOnlyWhenItsOwnCopyHasRun)
{
	const std::vector<uint8_t> src = Pattern(4096, 9);
	cl_mem a = Buffer(4096, src.data());
	cl_mem b = Buffer(4096);
	std::vector<uint8_t> host(4096, 0);
	// A host-pointer buffer without a device side: its copies are the CPU's.
	cl_mem h = Buffer(4096, host.data(), CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR);
	cl_command_queue second = Queue();
	SvcTestFirmwareSetManual(true);
	cl_event onQueue = nullptr, onCPU = nullptr;
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(queue_, a, b, 0, 0, 4096, 0, nullptr, &onQueue), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(second, a, h, 0, 0, 4096, 0, nullptr, &onCPU), CL_SUCCESS);
	ASSERT_EQ(VLT_clFlush(queue_), CL_SUCCESS);
	EXPECT_EQ(onQueue->bSentToGPU, 1u);
	EXPECT_EQ(onCPU->bSentToGPU, 0u);
	EXPECT_NE(onQueue->psSyncPrim, onCPU->psSyncPrim);
	cl_int status = 1;
	ASSERT_EQ(VLT_clGetEventInfo(onCPU, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(status, CL_COMPLETE);
	ASSERT_EQ(VLT_clGetEventInfo(onQueue, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(status, CL_RUNNING);
	EXPECT_FALSE(OCL_IsSyncPrimReached(onQueue->psSyncPrim));
	EXPECT_EQ(host, src);
	// The queue runs the copy; the wait then finds it finished.
	EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
	ASSERT_EQ(VLT_clWaitForEvents(1, &onQueue), CL_SUCCESS);
	ASSERT_EQ(VLT_clGetEventInfo(onQueue, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(status, CL_COMPLETE);
	SvcTestFirmwareSetManual(false);
	EXPECT_EQ(Read(b, 0, 4096), src);
	EXPECT_EQ(VLT_clReleaseEvent(onQueue), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(onCPU), CL_SUCCESS);
}

// Callbacks in the order they ran (the worker runs them in the order retirement queued them).
struct RetiredOrder
{
	std::mutex lock;
	std::condition_variable cond;
	std::vector<cl_event> events;
	static void CL_CALLBACK Record(cl_event e, cl_int, void* user)
	{
		auto* self = static_cast<RetiredOrder*>(user);
		std::lock_guard<std::mutex> guard(self->lock);
		self->events.push_back(e);
		self->cond.notify_all();
	}
	std::vector<cl_event> Wait(size_t n)
	{
		std::unique_lock<std::mutex> guard(lock);
		cond.wait_for(guard, std::chrono::seconds(5), [&] { return events.size() >= n; });
		return events;
	}
};

// The transfer queue's copies and the compute stream's markers each complete in their own order;
// what one retirement pass finds complete retires in the order the flush took it.
TEST_F(TransferQueueTest, CommandsRetireInTheOrderTakenWhateverCompletesThem)
{
	const std::vector<uint8_t> src = Pattern(4096, 3);
	cl_mem a = Buffer(4096, src.data());
	cl_mem b = Buffer(4096);
	cl_command_queue second = Queue();
	SvcTestFirmwareSetManual(true);
	cl_event copy = nullptr, marker = nullptr;
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(queue_, a, b, 0, 0, 4096, 0, nullptr, &copy), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueMarkerWithWaitList(second, 0, nullptr, &marker), CL_SUCCESS);
	RetiredOrder order;
	for (cl_event e : {marker, copy})
	{
		ASSERT_EQ(VLT_clSetEventCallback(e, CL_COMPLETE, RetiredOrder::Record, &order), CL_SUCCESS);
	}
	ASSERT_EQ(VLT_clFlush(queue_), CL_SUCCESS);
	EXPECT_EQ(copy->bSentToGPU, 1u);
	EXPECT_EQ(SvcTestFirmwareRunReady(), 2u) << "the copy and the compute kick";
	cl_int status = 1;
	ASSERT_EQ(VLT_clGetEventInfo(marker, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(status, CL_COMPLETE);
	EXPECT_EQ(order.Wait(2), std::vector<cl_event>({copy, marker}));
	SvcTestFirmwareSetManual(false);
	EXPECT_EQ(Read(b, 0, 4096), src);
	for (cl_event e : {copy, marker}) EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
}

// A copy queued after a queued copy is ordered after it twice: the host waits for the first
// before it queues the second, and the second checks the first's primitive on the queue while the
// first is still among the kicked events (the firmware thread may have retired it by then, and
// then nothing is left to check).
TEST_F(TransferQueueTest, ACopyOfACopyChecksTheFirstOnTheQueue)
{
	const std::vector<uint8_t> src = Pattern(1024, 10);
	cl_mem a = Buffer(1024, src.data());
	cl_mem b = Buffer(1024);
	cl_mem c = Buffer(1024);
	cl_event first = nullptr, second = nullptr;
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(queue_, a, b, 0, 0, 1024, 0, nullptr, &first), CL_SUCCESS);
	ASSERT_EQ(VLT_clFlush(queue_), CL_SUCCESS);
	SvcTestClearCalls();
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(queue_, b, c, 0, 0, 1024, 0, nullptr, &second), CL_SUCCESS);
	ASSERT_EQ(VLT_clFlush(queue_), CL_SUCCESS);
	const std::vector<TQ_COMMAND> cmds = QueuedCommands();
	ASSERT_EQ(cmds.size(), 1u);
	const uint32_t ops = cmds[0].ui32SyncOpCount;
	ASSERT_TRUE(ops == 1u || ops == 2u) << ops;
	if (ops == 2u)
	{
		EXPECT_EQ(cmds[0].asSyncOps[0].ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_CHECK));
		EXPECT_EQ(cmds[0].asSyncOps[0].psSyncPrim, first->psSyncPrim->hSyncPrim);
		EXPECT_EQ(cmds[0].asSyncOps[0].ui32CheckValue, 1u);
	}
	EXPECT_EQ(cmds[0].asSyncOps[ops - 1].ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_UPDATE));
	EXPECT_EQ(cmds[0].asSyncOps[ops - 1].psSyncPrim, second->psSyncPrim->hSyncPrim);
	ASSERT_EQ(VLT_clWaitForEvents(1, &second), CL_SUCCESS);
	EXPECT_EQ(Read(c, 0, 1024), src);
	EXPECT_EQ(VLT_clReleaseEvent(first), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(second), CL_SUCCESS);
}

// Twiddled images written by the transfer queue hold the bytes the runtime's own twiddling makes
// of the same linear data: two independent writers of one order.
TEST_F(TwiddledTransferQueueTest, TwiddledImagesMatchTheRuntimesTwiddling)
{
	struct Case
	{
		cl_image_format format;
		size_t width, height;
	};
	const Case cases[] = {
		{{CL_R, CL_UNSIGNED_INT8}, 7, 5},    {{CL_RG, CL_UNSIGNED_INT8}, 16, 4},
		{{CL_RGBA, CL_UNORM_INT8}, 5, 9},    {{CL_RGBA, CL_UNSIGNED_INT16}, 32, 8},
		{{CL_RGBA, CL_FLOAT}, 3, 17},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " type " << c.format.image_channel_data_type);
		cl_mem image = Image(CL_MEM_OBJECT_IMAGE2D, c.format, c.width, c.height, 0, 0);
		const OCLImageData* d = OCL_GetImageData(image);
		ASSERT_EQ(d->bTwiddled, 1u);
		const size_t element = d->ui32ElementSize;
		const OCLImageLevel& l = d->psLevels[0];
		const std::vector<uint8_t> linear = Pattern(c.width * c.height * element, 11);
		cl_mem buffer = Buffer(linear.size(), linear.data());
		const size_t zero[3] = {0, 0, 0}, region[3] = {c.width, c.height, 1};
		SvcTestClearCalls();
		ASSERT_EQ(VLT_clEnqueueCopyBufferToImage(queue_, buffer, image, 0, zero, region, 0, nullptr, nullptr),
		          CL_SUCCESS);
		ASSERT_EQ(VLT_clFinish(queue_), CL_SUCCESS);
		ASSERT_EQ(QueuedCommands().size(), 1u);
		EXPECT_EQ(QueuedCommands()[0].sDest.ui32MemoryLayout, 1u);
		// The same texels in a linear surface of the padded size, twiddled by the runtime.
		std::vector<uint8_t> padded(size_t{l.ui32RowPitch} * l.ui32PaddedHeight, 0);
		std::vector<uint8_t> expected(padded.size(), 0);
		const auto* stored = static_cast<const uint8_t*>(image->pvCpuAddr);
		// Texels outside the image keep what the queue left there (it writes only the rectangle).
		ASSERT_TRUE(VLTUntwiddleTexture(d->ui32PixelFormat, l.ui32PaddedWidth, l.ui32PaddedHeight, l.ui32PaddedWidth,
		                                padded.data(), stored));
		for (size_t y = 0; y < c.height; y++)
			std::memcpy(&padded[y * l.ui32RowPitch], &linear[y * c.width * element], c.width * element);
		ASSERT_TRUE(VLTTwiddleTexture(d->ui32PixelFormat, l.ui32PaddedWidth, l.ui32PaddedHeight, l.ui32PaddedWidth,
		                              expected.data(), padded.data()));
		EXPECT_EQ(std::vector<uint8_t>(stored, stored + expected.size()), expected);
	}
	SvcTestClearAppHints();
}

// A host-pointer buffer whose device side holds newer data (as a kernel leaves it) gives that data
// back to its host pointer before a map returns it, and before a CPU read.
TEST_F(TransferQueueTest, HostPointerObjectsGetTheirNewerDeviceDataBack)
{
	struct Case
	{
		const char* name;
		bool map;
	};
	for (const Case& c : {Case{"map", true}, Case{"read", false}})
	{
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> host(64, 0), shadow = Pattern(64, 12);
		cl_mem h = Buffer(64, host.data(), CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR);
		// The device side as the runtime keeps it: CPU-visible memory marked newer.
		h->pvCpuAddr = shadow.data();
		h->bDeviceDirty = 1;
		if (c.map)
		{
			cl_int err = 1;
			auto* p = static_cast<uint8_t*>(
				VLT_clEnqueueMapBuffer(queue_, h, CL_TRUE, CL_MAP_READ, 8, 16, 0, nullptr, nullptr, &err));
			ASSERT_EQ(err, CL_SUCCESS);
			EXPECT_EQ(p, host.data() + 8);
			EXPECT_EQ(VLT_clEnqueueUnmapMemObject(queue_, h, p, 0, nullptr, nullptr), CL_SUCCESS);
			EXPECT_EQ(VLT_clFinish(queue_), CL_SUCCESS);
		}
		else
		{
			EXPECT_EQ(Read(h, 0, 64), shadow);
		}
		EXPECT_EQ(host, shadow);
		EXPECT_EQ(h->bDeviceDirty, 0u);
		h->pvCpuAddr = nullptr;
	}
}

}  // namespace
