// Buffer transfers through the OpenCL ICD loader, as an application moves data: writes, reads,
// copies, fills and rectangles, blocking and not, with event wait lists, on in-order and
// out-of-order queues; the bytes read back are compared with the bytes expected, bad regions give
// their errors, and profiling times come in order.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "icd_fixture.h"

namespace {

class TransferTest : public IcdTest
{
protected:
	void SetUp() override
	{
		IcdTest::SetUp();
		cl_int err = 1;
		context_ = clCreateContext(nullptr, 1, &device_, IcdKeepNote, &notes_, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		inOrder_ = clCreateCommandQueue(context_, device_, CL_QUEUE_PROFILING_ENABLE, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		outOfOrder_ = clCreateCommandQueue(
			context_, device_, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE, &err);
		ASSERT_EQ(err, CL_SUCCESS);
	}
	void TearDown() override
	{
		for (cl_mem m : buffers_) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(inOrder_), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(outOfOrder_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
		IcdTest::TearDown();
	}
	cl_mem Buffer(size_t size, cl_mem_flags flags = CL_MEM_READ_WRITE, void* host = nullptr)
	{
		cl_int err = 1;
		cl_mem m = clCreateBuffer(context_, flags, size, host, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffers_.push_back(m);
		return m;
	}
	static std::vector<uint8_t> Ramp(size_t size, uint8_t start)
	{
		std::vector<uint8_t> v(size);
		for (size_t i = 0; i < size; i++) v[i] = static_cast<uint8_t>(start + i * 7);
		return v;
	}
	bool Noted(const std::string& text) const
	{
		for (const std::string& n : notes_)
			if (n == text) return true;
		return false;
	}

	cl_context context_ = nullptr;
	cl_command_queue inOrder_ = nullptr;
	cl_command_queue outOfOrder_ = nullptr;
	std::vector<cl_mem> buffers_;
	std::vector<std::string> notes_;
};

TEST_F(TransferTest, DataRoundTripsOnBothQueueKindsBlockingAndNot)
{
	constexpr size_t kSize = 4096;
	for (cl_command_queue q : {inOrder_, outOfOrder_})
	{
		for (cl_bool blocking : {CL_TRUE, CL_FALSE})
		{
			SCOPED_TRACE(testing::Message() << (q == inOrder_ ? "in-order" : "out-of-order") << " blocking "
			                                << blocking);
			const std::vector<uint8_t> source = Ramp(kSize, blocking ? 3 : 11);
			cl_mem a = Buffer(kSize);
			cl_mem b = Buffer(kSize);
			cl_event written = nullptr, copied = nullptr, filled = nullptr, read = nullptr;
			ASSERT_EQ(clEnqueueWriteBuffer(q, a, blocking, 0, kSize, source.data(), 0, nullptr, &written), CL_SUCCESS);
			// The copy of the upper half over b, and a fill of b's lower quarter, each waiting for
			// what it reads or overwrites.
			ASSERT_EQ(clEnqueueCopyBuffer(q, a, b, kSize / 2, kSize / 2, kSize / 2, 1, &written, &copied), CL_SUCCESS);
			const uint32_t pattern = 0xA1B2C3D4u;
			ASSERT_EQ(clEnqueueFillBuffer(q, b, &pattern, sizeof(pattern), 0, kSize / 4, 1, &copied, &filled),
			          CL_SUCCESS);
			std::vector<uint8_t> back(kSize, 0xEE);
			ASSERT_EQ(clEnqueueReadBuffer(q, b, blocking, 0, kSize, back.data(), 1, &filled, &read), CL_SUCCESS);
			if (!blocking)
			{
				ASSERT_EQ(clWaitForEvents(1, &read), CL_SUCCESS);
			}
			std::vector<uint8_t> expected(kSize, 0xEE);
			for (size_t i = 0; i < kSize / 4; i += 4) std::memcpy(&expected[i], &pattern, 4);
			// The quarter between the fill and the copy was never written: its bytes are whatever
			// fresh memory holds, so only the written ranges are compared.
			EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + kSize / 4, back.begin()));
			EXPECT_TRUE(std::equal(source.begin() + kSize / 2, source.end(), back.begin() + kSize / 2));
			for (cl_event e : {written, copied, filled, read})
			{
				cl_int status = 99;
				EXPECT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(status, CL_COMPLETE);
				EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
			}
		}
	}
}

TEST_F(TransferTest, AWaitListHoldsTransfersBackUntilAUserEventIsSet)
{
	cl_int err = 1;
	cl_event gate = clCreateUserEvent(context_, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem m = Buffer(256);
	const std::vector<uint8_t> data = Ramp(256, 5);
	std::vector<uint8_t> back(256, 0);
	cl_event written = nullptr, read = nullptr;
	ASSERT_EQ(clEnqueueWriteBuffer(outOfOrder_, m, CL_FALSE, 0, 256, data.data(), 1, &gate, &written), CL_SUCCESS);
	ASSERT_EQ(clEnqueueReadBuffer(outOfOrder_, m, CL_FALSE, 0, 256, back.data(), 1, &written, &read), CL_SUCCESS);
	ASSERT_EQ(clFlush(outOfOrder_), CL_SUCCESS);
	cl_int status = 99;
	ASSERT_EQ(clGetEventInfo(read, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr), CL_SUCCESS);
	EXPECT_EQ(status, CL_QUEUED);
	EXPECT_EQ(back, std::vector<uint8_t>(256, 0));
	ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clWaitForEvents(1, &read), CL_SUCCESS);
	EXPECT_EQ(back, data);
	for (cl_event e : {gate, written, read}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
}

TEST_F(TransferTest, RectanglesMoveTheirBoxes)
{
	// A 16 x 8 x 2 byte volume written whole, then a 4 x 3 x 2 box read from (2, 1, 0) into a host
	// layout of its own, copied inside the buffer, and written back from the host.
	constexpr size_t kRow = 16, kSlice = 16 * 8, kSize = kSlice * 2;
	const std::vector<uint8_t> volume = Ramp(kSize, 1);
	cl_mem m = Buffer(kSize);
	ASSERT_EQ(clEnqueueWriteBuffer(inOrder_, m, CL_TRUE, 0, kSize, volume.data(), 0, nullptr, nullptr), CL_SUCCESS);

	const size_t origin[3] = {2, 1, 0}, hostOrigin[3] = {1, 0, 0}, region[3] = {4, 3, 2};
	std::vector<uint8_t> host(8 * 3 * 2, 0);
	ASSERT_EQ(clEnqueueReadBufferRect(inOrder_, m, CL_TRUE, origin, hostOrigin, region, kRow, kSlice, 8, 24,
	                                  host.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	for (size_t z = 0; z < 2; z++)
		for (size_t y = 0; y < 3; y++)
			for (size_t x = 0; x < 4; x++)
				EXPECT_EQ(host[z * 24 + y * 8 + 1 + x], volume[(z)*kSlice + (1 + y) * kRow + 2 + x]) << x << y << z;

	// Copy the box to (10, 4, 0) in the same buffer (no overlap), then read the whole volume.
	const size_t dst[3] = {10, 4, 0};
	cl_event copied = nullptr;
	ASSERT_EQ(clEnqueueCopyBufferRect(outOfOrder_, m, m, origin, dst, region, kRow, kSlice, kRow, kSlice, 0, nullptr,
	                                  &copied),
	          CL_SUCCESS);
	std::vector<uint8_t> all(kSize, 0);
	ASSERT_EQ(clEnqueueReadBuffer(outOfOrder_, m, CL_TRUE, 0, kSize, all.data(), 1, &copied, nullptr), CL_SUCCESS);
	std::vector<uint8_t> expected = volume;
	for (size_t z = 0; z < 2; z++)
		for (size_t y = 0; y < 3; y++)
			for (size_t x = 0; x < 4; x++)
				expected[z * kSlice + (4 + y) * kRow + 10 + x] = volume[z * kSlice + (1 + y) * kRow + 2 + x];
	EXPECT_EQ(all, expected);

	// Write the host box back to (0, 0, 1) with pitches defaulted from the region.
	const std::vector<uint8_t> box = Ramp(4 * 3 * 2, 200);
	const size_t zero[3] = {0, 0, 0};
	const size_t target[3] = {0, 0, 0};
	ASSERT_EQ(clEnqueueWriteBufferRect(inOrder_, m, CL_TRUE, target, zero, region, kRow, kSlice, 0, 0, box.data(), 0,
	                                   nullptr, nullptr),
	          CL_SUCCESS);
	ASSERT_EQ(clEnqueueReadBuffer(inOrder_, m, CL_TRUE, 0, kSize, all.data(), 0, nullptr, nullptr), CL_SUCCESS);
	for (size_t z = 0; z < 2; z++)
		for (size_t y = 0; y < 3; y++)
			for (size_t x = 0; x < 4; x++) expected[z * kSlice + y * kRow + x] = box[z * 12 + y * 4 + x];
	EXPECT_EQ(all, expected);
	EXPECT_EQ(clReleaseEvent(copied), CL_SUCCESS);
}

TEST_F(TransferTest, HostPointerAndSubBufferStorageAreWhatTransfersReachAndFill)
{
	std::vector<uint8_t> host = Ramp(512, 9);
	cl_mem shared = Buffer(512, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.data());
	cl_mem parent = Buffer(512);
	cl_buffer_region sub = {128, 256};
	cl_int err = 1;
	cl_mem child = clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &sub, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	buffers_.push_back(child);
	// The sub-buffer is a window on its parent: a copy into it lands at parent offset 128.
	ASSERT_EQ(clEnqueueCopyBuffer(inOrder_, shared, child, 0, 0, 256, 0, nullptr, nullptr), CL_SUCCESS);
	const uint16_t pattern = 0x5AA5;
	ASSERT_EQ(clEnqueueFillBuffer(inOrder_, shared, &pattern, 2, 256, 256, 0, nullptr, nullptr), CL_SUCCESS);
	std::vector<uint8_t> back(512, 0);
	ASSERT_EQ(clEnqueueReadBuffer(inOrder_, parent, CL_TRUE, 0, 512, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
	const std::vector<uint8_t> ramp = Ramp(512, 9);
	EXPECT_TRUE(std::equal(ramp.begin(), ramp.begin() + 256, back.begin() + 128));
	ASSERT_EQ(clFinish(inOrder_), CL_SUCCESS);
	// The fill wrote the application's memory of the host-pointer buffer.
	for (size_t i = 256; i < 512; i += 2) EXPECT_EQ(host[i] | host[i + 1] << 8, 0x5AA5) << i;
	EXPECT_TRUE(std::equal(ramp.begin(), ramp.begin() + 256, host.begin()));
}

TEST_F(TransferTest, BadRegionsAndObjectsGiveTheirErrors)
{
	cl_mem m = Buffer(64);
	cl_mem parent = Buffer(512);
	cl_mem writeOnly = Buffer(64, CL_MEM_READ_WRITE | CL_MEM_HOST_WRITE_ONLY);
	// Sub-buffers at other origins are refused at creation (and by transfers, in the runtime's
	// own tests).
	cl_buffer_region at128 = {128, 64};
	cl_int err = 1;
	cl_mem aligned = clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &at128, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	buffers_.push_back(aligned);
	cl_image_format rgba = {CL_RGBA, CL_UNSIGNED_INT8};
	cl_image_desc desc2d = {};
	desc2d.image_type = CL_MEM_OBJECT_IMAGE2D;
	desc2d.image_width = 4;
	desc2d.image_height = 4;
	cl_mem image = clCreateImage(context_, CL_MEM_READ_WRITE, &rgba, &desc2d, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	buffers_.push_back(image);
	uint8_t bytes[128] = {}; // the largest fill pattern
	const size_t kHuge = SIZE_MAX - 7;
	const size_t zero[3] = {0, 0, 0};
	const size_t box[3] = {8, 4, 2};
	const size_t hugeBox[3] = {kHuge, 2, 1};
	struct Case
	{
		const char* what;
		cl_int expected;
		std::function<cl_int()> call;
	};
	cl_command_queue q = inOrder_;
	const Case cases[] = {
		{"read 16 at 48", CL_SUCCESS, [&] { return clEnqueueReadBuffer(q, m, CL_TRUE, 48, 16, bytes, 0, nullptr, nullptr); }},
		{"read 16 at 49", CL_INVALID_VALUE, [&] { return clEnqueueReadBuffer(q, m, CL_TRUE, 49, 16, bytes, 0, nullptr, nullptr); }},
		{"offset that wraps", CL_INVALID_VALUE, [&] { return clEnqueueWriteBuffer(q, m, CL_TRUE, kHuge, 16, bytes, 0, nullptr, nullptr); }},
		{"size 0", CL_INVALID_VALUE, [&] { return clEnqueueReadBuffer(q, m, CL_TRUE, 0, 0, bytes, 0, nullptr, nullptr); }},
		{"null pointer", CL_INVALID_VALUE, [&] { return clEnqueueReadBuffer(q, m, CL_TRUE, 0, 4, nullptr, 0, nullptr, nullptr); }},
		{"read of a host-write-only buffer", CL_INVALID_OPERATION, [&] { return clEnqueueReadBuffer(q, writeOnly, CL_TRUE, 0, 4, nullptr, 0, nullptr, nullptr); }},
		{"sub-buffer at 128", CL_SUCCESS, [&] { return clEnqueueReadBuffer(q, aligned, CL_TRUE, 0, 4, bytes, 0, nullptr, nullptr); }},
		{"copy onto itself overlapping", CL_MEM_COPY_OVERLAP, [&] { return clEnqueueCopyBuffer(q, m, m, 0, 15, 16, 0, nullptr, nullptr); }},
		{"copy onto itself side by side", CL_SUCCESS, [&] { return clEnqueueCopyBuffer(q, m, m, 0, 16, 16, 0, nullptr, nullptr); }},
		{"copy past the source", CL_INVALID_VALUE, [&] { return clEnqueueCopyBuffer(q, m, parent, 60, 0, 8, 0, nullptr, nullptr); }},
		{"copy with a wrapping offset", CL_INVALID_VALUE, [&] { return clEnqueueCopyBuffer(q, parent, m, kHuge, 0, 16, 0, nullptr, nullptr); }},
		{"rect box ends at the last byte", CL_SUCCESS, [&] { return clEnqueueReadBufferRect(q, m, CL_TRUE, zero, zero, box, 0, 0, 0, 0, bytes, 0, nullptr, nullptr); }},
		{"rect box one byte past", CL_INVALID_VALUE, [&] { const size_t o[3] = {1, 0, 0}; return clEnqueueReadBufferRect(q, m, CL_TRUE, o, zero, box, 0, 0, 0, 0, bytes, 0, nullptr, nullptr); }},
		{"rect extents that overflow", CL_INVALID_VALUE, [&] { return clEnqueueWriteBufferRect(q, m, CL_TRUE, zero, zero, hugeBox, 0, 0, 0, 0, bytes, 0, nullptr, nullptr); }},
		{"rect with a zero dimension", CL_INVALID_VALUE, [&] { const size_t r[3] = {8, 0, 1}; return clEnqueueReadBufferRect(q, m, CL_TRUE, zero, zero, r, 0, 0, 0, 0, bytes, 0, nullptr, nullptr); }},
		{"rect copy boxes overlapping", CL_MEM_COPY_OVERLAP, [&] { const size_t d[3] = {4, 0, 0}; const size_t r[3] = {8, 1, 1}; return clEnqueueCopyBufferRect(q, m, m, zero, d, r, 0, 0, 0, 0, 0, nullptr, nullptr); }},
		{"rect copy boxes touching in x", CL_SUCCESS, [&] { const size_t d[3] = {8, 0, 0}; const size_t r[3] = {8, 1, 1}; return clEnqueueCopyBufferRect(q, m, m, zero, d, r, 0, 0, 0, 0, 0, nullptr, nullptr); }},
		{"copy from an image", CL_INVALID_MEM_OBJECT, [&] { return clEnqueueCopyBuffer(q, image, m, 0, 0, 16, 0, nullptr, nullptr); }},
		{"copy into an image", CL_INVALID_MEM_OBJECT, [&] { return clEnqueueCopyBuffer(q, m, image, 0, 0, 16, 0, nullptr, nullptr); }},
		{"rect copy into an image", CL_INVALID_MEM_OBJECT, [&] { const size_t r[3] = {8, 1, 1}; return clEnqueueCopyBufferRect(q, m, image, zero, zero, r, 0, 0, 0, 0, 0, nullptr, nullptr); }},
		{"rect read of an image", CL_INVALID_MEM_OBJECT, [&] { return clEnqueueReadBufferRect(q, image, CL_TRUE, zero, zero, box, 0, 0, 0, 0, bytes, 0, nullptr, nullptr); }},
		{"rect write of an image", CL_INVALID_MEM_OBJECT, [&] { return clEnqueueWriteBufferRect(q, image, CL_TRUE, zero, zero, box, 0, 0, 0, 0, bytes, 0, nullptr, nullptr); }},
		{"fill pattern size 3", CL_INVALID_VALUE, [&] { return clEnqueueFillBuffer(q, m, bytes, 3, 0, 6, 0, nullptr, nullptr); }},
		{"fill size not a multiple", CL_INVALID_VALUE, [&] { return clEnqueueFillBuffer(q, m, bytes, 4, 0, 6, 0, nullptr, nullptr); }},
		{"fill pattern 128 at 128", CL_SUCCESS, [&] { return clEnqueueFillBuffer(q, parent, bytes, 128, 128, 256, 0, nullptr, nullptr); }},
		{"fill past the end", CL_INVALID_VALUE, [&] { return clEnqueueFillBuffer(q, m, bytes, 4, 64, 4, 0, nullptr, nullptr); }},
		{"migrate flags 0", CL_SUCCESS, [&] { return clEnqueueMigrateMemObjects(q, 1, &m, 0, 0, nullptr, nullptr); }},
		{"migrate flags 3", CL_SUCCESS, [&] { return clEnqueueMigrateMemObjects(q, 1, &m, 3, 0, nullptr, nullptr); }},
		{"migrate flags 4", CL_INVALID_VALUE, [&] { return clEnqueueMigrateMemObjects(q, 1, &m, 4, 0, nullptr, nullptr); }},
		{"migrate flags 5", CL_INVALID_VALUE, [&] { return clEnqueueMigrateMemObjects(q, 1, &m, 5, 0, nullptr, nullptr); }},
		{"migrate flags ~0", CL_INVALID_VALUE, [&] { return clEnqueueMigrateMemObjects(q, 1, &m, ~cl_mem_migration_flags(0), 0, nullptr, nullptr); }},
		{"wait list count without list", CL_INVALID_EVENT_WAIT_LIST, [&] { return clEnqueueReadBuffer(q, m, CL_TRUE, 0, 4, bytes, 1, nullptr, nullptr); }},
		{"invalid queue", CL_INVALID_COMMAND_QUEUE, [&] { return clEnqueueFillBuffer(reinterpret_cast<cl_command_queue>(m), m, bytes, 4, 0, 4, 0, nullptr, nullptr); }},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(c.call(), c.expected) << c.what;
	}
	ASSERT_EQ(clFinish(q), CL_SUCCESS);
	EXPECT_TRUE(Noted("Overlap: Destination Offset is within Source Bounds"));
	EXPECT_TRUE(Noted("Invalid source bounds (size(64) < offset(60) + cb(8)"));
	EXPECT_TRUE(Noted("Invalid pattern size"));
}

// Copies between objects that share memory: sub-buffers of one buffer, or a sub-buffer and its
// parent. Overlapping ranges in the parent are refused with CL_MEM_COPY_OVERLAP, as within one
// buffer; touching and disjoint ones copy, checked byte for byte in the parent. Rectangle copies
// between different objects are refused when the spans from each box's first byte to its last
// meet in the parent (which covers every byte either box touches). With copies on the transfer
// queue and on the CPU.
class SharedMemoryCopyTest : public IcdTest
{
protected:
	std::vector<std::string> notes_;
};

TEST_F(SharedMemoryCopyTest, OverlapInTheParentIsRefused)
{
	constexpr size_t kParent = 4196;
	// Each case copies between two of: the parent P, its sub-buffers A = [1024, 2098),
	// B = [2048, 4096) and C = [1024, 3072), and a buffer Q of its own.
	enum Object { P, A, B, C, Q };
	const size_t kStart[] = {0, 1024, 2048, 1024, 0};
	struct Case
	{
		const char* what;
		Object src, dst;
		size_t srcOrigin[3], dstOrigin[3], region[3];
		size_t srcRowPitch, dstRowPitch;  // 0 for a plain copy of region[0] bytes
		cl_int expected;
		const char* note;  // what the context is told of a refused plain copy
	};
	const char* const kDstInSrc = "Overlap: Destination Offset is within Source Bounds";
	const char* const kSrcInDst = "Overlap: Source Offset is within Destination Bounds";
	const Case cases[] = {
		// Plain copies: [src, src + size) against [dst, dst + size) in the parent.
		{"A+0 to B+1, 1074 bytes", A, B, {0}, {1}, {1074, 1, 1}, 0, 0, CL_MEM_COPY_OVERLAP, kDstInSrc},
		{"A+50 to B+0, 1024 bytes", A, B, {50}, {0}, {1024, 1, 1}, 0, 0, CL_MEM_COPY_OVERLAP, kDstInSrc},
		{"B+0 to A+1000, 50 bytes", B, A, {0}, {1000}, {50, 1, 1}, 0, 0, CL_MEM_COPY_OVERLAP, kSrcInDst},
		{"A+0 to B+0, 1024 bytes: touching", A, B, {0}, {0}, {1024, 1, 1}, 0, 0, CL_SUCCESS, nullptr},
		{"B+0 to A+0, 50 bytes: apart", B, A, {0}, {0}, {50, 1, 1}, 0, 0, CL_SUCCESS, nullptr},
		{"C+1024 to B+0: the same bytes", C, B, {1024}, {0}, {16, 1, 1}, 0, 0, CL_MEM_COPY_OVERLAP, kDstInSrc},
		{"P+1024 to A+0: the same bytes", P, A, {1024}, {0}, {100, 1, 1}, 0, 0, CL_MEM_COPY_OVERLAP, kDstInSrc},
		{"P+3000 to B+900", P, B, {3000}, {900}, {100, 1, 1}, 0, 0, CL_MEM_COPY_OVERLAP, kSrcInDst},
		{"A+1000 to P+2097: A's last byte", A, P, {1000}, {2097}, {74, 1, 1}, 0, 0, CL_MEM_COPY_OVERLAP, kDstInSrc},
		{"P+0 to A+0, 1024 bytes: touching", P, A, {0}, {0}, {1024, 1, 1}, 0, 0, CL_SUCCESS, nullptr},
		{"A+1000 to P+2098: touching", A, P, {1000}, {2098}, {74, 1, 1}, 0, 0, CL_SUCCESS, nullptr},
		{"Q+0 to A+0: other memory", Q, A, {0}, {0}, {1074, 1, 1}, 0, 0, CL_SUCCESS, nullptr},
		// Rectangles: 64 x 4 boxes.
		{"rect C rows 512 apart over B rows 64 apart", C, B, {0, 0, 0}, {0, 0, 0}, {64, 4, 1}, 512, 64,
		 CL_MEM_COPY_OVERLAP, nullptr},
		{"rect C over B rows interleaved: spans meet", C, B, {0, 0, 0}, {128, 0, 0}, {64, 4, 1}, 512, 512,
		 CL_MEM_COPY_OVERLAP, nullptr},
		{"rect A ending where B's box starts", A, B, {0, 0, 0}, {0, 0, 0}, {512, 2, 1}, 512, 512, CL_SUCCESS,
		 nullptr},
		{"rect P box on A's box", P, A, {0, 2, 0}, {0, 0, 0}, {512, 2, 1}, 512, 512, CL_MEM_COPY_OVERLAP, nullptr},
		{"rect P box ending where A's starts", P, A, {0, 0, 0}, {0, 0, 0}, {512, 2, 1}, 512, 512, CL_SUCCESS,
		 nullptr},
		{"rect B box on P box apart", B, P, {0, 1, 0}, {0, 0, 0}, {64, 3, 1}, 256, 256, CL_SUCCESS, nullptr},
		{"rect within A, boxes apart in x", A, A, {0, 0, 0}, {64, 0, 0}, {64, 4, 1}, 256, 256, CL_SUCCESS, nullptr},
		{"rect within A, boxes overlapping", A, A, {0, 0, 0}, {32, 1, 0}, {64, 2, 1}, 256, 256, CL_MEM_COPY_OVERLAP,
		 nullptr},
		// Within one object the boxes' coordinates name bytes one to one only while both use the
		// same pitches and stay inside them; otherwise the spans decide, as between objects.
		{"rect within A, one slice, boxes apart in x", A, A, {0, 0, 0}, {32, 1, 0}, {16, 4, 1}, 64, 64, CL_SUCCESS,
		 nullptr},
		{"rect within A, rows past the row pitch", A, A, {20, 0, 0}, {8, 1, 0}, {8, 1, 1}, 16, 16,
		 CL_MEM_COPY_OVERLAP, nullptr},
		{"rect within A, other pitches, rows shared", A, A, {0, 0, 0}, {0, 2, 0}, {16, 2, 1}, 64, 32,
		 CL_MEM_COPY_OVERLAP, nullptr},
		{"rect within A, other pitches, apart", A, A, {0, 0, 0}, {0, 3, 0}, {16, 2, 1}, 64, 32, CL_SUCCESS, nullptr},
		{"rect Q to A: other memory", Q, A, {0, 0, 0}, {0, 0, 0}, {512, 2, 1}, 512, 512, CL_SUCCESS, nullptr},
	};
	for (const char* transferQueue : {"1", "0"})
	{
		SCOPED_TRACE(transferQueue[0] == '1' ? "transfer queue" : "CPU");
		SvcTestSetAppHint(nullptr, "UseTransferQueue", transferQueue);
		// The runtime reads its hints when it comes up: brought down first.
		EXPECT_EQ(clRetainDevice(device_), CL_SUCCESS);
		EXPECT_EQ(clReleaseDevice(device_), CL_SUCCESS);
		SvcTestClearCalls();
		cl_int err = 1;
		cl_context context = clCreateContext(nullptr, 1, &device_, IcdKeepNote, &notes_, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_command_queue queue = clCreateCommandQueue(context, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		std::vector<uint8_t> parent(kParent), other(kParent);
		for (size_t i = 0; i < kParent; i++)
		{
			parent[i] = static_cast<uint8_t>(i * 7 + i / 256);
			other[i] = static_cast<uint8_t>(i * 13 + 5);
		}
		cl_mem objects[5] = {};
		objects[P] = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, kParent, parent.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		objects[Q] = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, kParent, other.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const cl_buffer_region regions[] = {{1024, 1074}, {2048, 2048}, {1024, 2048}};
		for (int k = 0; k < 3; k++)
		{
			objects[A + k] =
				clCreateSubBuffer(objects[P], CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &regions[k], &err);
			ASSERT_EQ(err, CL_SUCCESS);
		}
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			notes_.clear();
			const bool rect = c.srcRowPitch != 0;
			cl_int result = rect ? clEnqueueCopyBufferRect(queue, objects[c.src], objects[c.dst], c.srcOrigin,
			                                               c.dstOrigin, c.region, c.srcRowPitch, 0, c.dstRowPitch, 0,
			                                               0, nullptr, nullptr)
			                     : clEnqueueCopyBuffer(queue, objects[c.src], objects[c.dst], c.srcOrigin[0],
			                                           c.dstOrigin[0], c.region[0], 0, nullptr, nullptr);
			EXPECT_EQ(result, c.expected);
			if (c.note != nullptr) { EXPECT_EQ(notes_, std::vector<std::string>{c.note}); }
			if (result == CL_SUCCESS)
			{
				// The model: each row of the box from the source's bytes to the destination's.
				const std::vector<uint8_t> from = c.src == Q ? other : parent;
				const size_t srcPitch = rect ? c.srcRowPitch : c.region[0], dstPitch = rect ? c.dstRowPitch : c.region[0];
				for (size_t y = 0; y < c.region[1]; y++)
					std::memcpy(&parent[kStart[c.dst] + (c.dstOrigin[1] + y) * dstPitch + c.dstOrigin[0]],
					            &from[kStart[c.src] + (c.srcOrigin[1] + y) * srcPitch + c.srcOrigin[0]], c.region[0]);
			}
			std::vector<uint8_t> back(kParent, 0);
			ASSERT_EQ(clEnqueueReadBuffer(queue, objects[P], CL_TRUE, 0, kParent, back.data(), 0, nullptr, nullptr),
			          CL_SUCCESS);
			EXPECT_EQ(back, parent);
		}
		EXPECT_EQ(SvcTestCallsOf("QLXQueueTransfer").empty(), transferQueue[0] == '0');
		for (cl_mem m : objects) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
		SvcTestClearAppHints();
	}
}

// Memory flags take OpenCL's bits and the device's vendor bits only: every creator refuses any
// other bit with CL_INVALID_VALUE, and an image checks its flags before its format (a format the
// flags would support is not reported unsupported for flags that are themselves wrong).
TEST_F(TransferTest, MemoryFlagsOutsideOpenCLAndTheExtensionsAreRefusedByEveryCreator)
{
	cl_mem parent = Buffer(256);
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_image_desc desc{};
	desc.image_type = CL_MEM_OBJECT_IMAGE2D;
	desc.image_width = 4;
	desc.image_height = 4;
	uint8_t host[4 * 4 * 4] = {};
	using Create = std::function<cl_mem(cl_mem_flags, cl_int*)>;
	const struct
	{
		const char* what;
		Create create;
	} creators[] = {
		{"buffer", [&](cl_mem_flags f, cl_int* e) { return clCreateBuffer(context_, f, 64, nullptr, e); }},
		{"sub-buffer", [&](cl_mem_flags f, cl_int* e) {
			 const cl_buffer_region region{128, 64};
			 return clCreateSubBuffer(parent, f, CL_BUFFER_CREATE_TYPE_REGION, &region, e);
		 }},
		{"image", [&](cl_mem_flags f, cl_int* e) { return clCreateImage(context_, f, &rgba, &desc, nullptr, e); }},
		{"2D image", [&](cl_mem_flags f, cl_int* e) { return clCreateImage2D(context_, f, &rgba, 4, 4, 0, nullptr, e); }},
	};
	const struct
	{
		const char* what;
		cl_mem_flags flags;
		cl_int expected;
	} flags[] = {
		{"read-write", CL_MEM_READ_WRITE, CL_SUCCESS},
		{"cached CPU memory", CL_MEM_READ_WRITE | 0x08000000, CL_SUCCESS},
		{"bit 6", CL_MEM_READ_WRITE | 0x40, CL_INVALID_VALUE},
		{"bit 10", CL_MEM_READ_WRITE | 0x400, CL_INVALID_VALUE},
		{"bit 12", CL_MEM_READ_WRITE | 0x1000, CL_INVALID_VALUE},
		{"bit 20", CL_MEM_READ_WRITE | 0x100000, CL_INVALID_VALUE},
		{"bit 32", CL_MEM_READ_WRITE | (cl_mem_flags(1) << 32), CL_INVALID_VALUE},
	};
	for (const auto& c : creators)
	{
		for (const auto& f : flags)
		{
			cl_int err = 1;
			cl_mem m = c.create(f.flags, &err);
			EXPECT_EQ(err, f.expected) << c.what << ", " << f.what;
			EXPECT_EQ(m != nullptr, f.expected == CL_SUCCESS) << c.what << ", " << f.what;
			if (m != nullptr)
			{
				EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
			}
		}
	}
	cl_uint count = 0;
	EXPECT_EQ(clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE | 0x1000, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count),
	          CL_INVALID_VALUE);
	EXPECT_EQ(clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count),
	          CL_SUCCESS);
	// Host-pointer flags that exclude each other, with a pointer and a format both would support.
	for (const cl_mem_flags bad : {cl_mem_flags(CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR),
	                               cl_mem_flags(CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR)})
	{
		cl_int err = 1;
		EXPECT_EQ(clCreateImage(context_, CL_MEM_READ_WRITE | bad, &rgba, &desc, host, &err), nullptr);
		EXPECT_EQ(err, CL_INVALID_VALUE) << "clCreateImage, flags " << bad;
		err = 1;
		EXPECT_EQ(clCreateImage2D(context_, CL_MEM_READ_WRITE | bad, &rgba, 4, 4, 0, host, &err), nullptr);
		EXPECT_EQ(err, CL_INVALID_VALUE) << "clCreateImage2D, flags " << bad;
	}
}

// A copy the transfer engine refuses (the firmware resets the transfer context and ends the copy's
// job, writing nothing) ends in error, and so does what waits for it: a write on the CPU, a copy
// the transfer queue ran behind it and a blocking read; waits on any of them answer
// CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST. The copies after it are not blamed.
TEST_F(TransferTest, ACopyTheTransferEngineRefusesEndsInErrorWithWhatWaitsForIt)
{
	ExpectFirmwareFaults();
	constexpr size_t kSize = 256;
	std::vector<uint8_t> a = Ramp(kSize, 1), b = Ramp(kSize, 100);
	cl_mem source = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, a.data());
	cl_mem other = Buffer(kSize);
	for (cl_command_queue q : {inOrder_, outOfOrder_})
	{
		SCOPED_TRACE(q == inOrder_ ? "in-order" : "out-of-order");
		cl_mem target = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, b.data());
		const uint32_t faults = SvcTestTransferFaultCount();
		SvcTestRefuseNextTransfer();
		cl_event copy = nullptr, write = nullptr, chained = nullptr;
		ASSERT_EQ(clEnqueueCopyBuffer(q, source, target, 0, 0, kSize, 0, nullptr, &copy), CL_SUCCESS);
		ASSERT_EQ(clEnqueueWriteBuffer(outOfOrder_, other, CL_FALSE, 0, 16, a.data(), 1, &copy, &write), CL_SUCCESS);
		ASSERT_EQ(clEnqueueCopyBuffer(outOfOrder_, target, other, 0, 0, kSize, 1, &copy, &chained), CL_SUCCESS);
		std::vector<uint8_t> back(kSize, 0xEE);
		EXPECT_EQ(clEnqueueReadBuffer(q, target, CL_TRUE, 0, kSize, back.data(), 1, &copy, nullptr),
		          CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
		for (cl_event e : {copy, write, chained})
		{
			EXPECT_EQ(clWaitForEvents(1, &e), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
			EXPECT_LT(IcdEventStatus(e), 0);
			EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		}
		EXPECT_EQ(SvcTestTransferFaultCount(), faults + 1) << "the copy went to the transfer queue and was refused";
		clFinish(q);
		clFinish(outOfOrder_);
		// Nothing was written; the next copy runs and is not blamed.
		EXPECT_EQ(clEnqueueReadBuffer(outOfOrder_, target, CL_TRUE, 0, kSize, back.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(back, b);
		cl_event again = nullptr;
		ASSERT_EQ(clEnqueueCopyBuffer(outOfOrder_, source, target, 0, 0, kSize, 0, nullptr, &again), CL_SUCCESS);
		EXPECT_EQ(clWaitForEvents(1, &again), CL_SUCCESS);
		EXPECT_EQ(IcdEventStatus(again), CL_COMPLETE);
		EXPECT_EQ(clReleaseEvent(again), CL_SUCCESS);
		EXPECT_EQ(clEnqueueReadBuffer(outOfOrder_, target, CL_TRUE, 0, kSize, back.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(back, a);
		EXPECT_EQ(SvcTestTransferFaultCount(), faults + 1);
	}
}

TEST_F(TransferTest, ProfilingTimesComeInOrder)
{
	cl_mem a = Buffer(1 << 16);
	cl_mem b = Buffer(1 << 16);
	std::vector<uint8_t> data = Ramp(1 << 16, 0);
	cl_event events[3] = {};
	ASSERT_EQ(clEnqueueWriteBuffer(inOrder_, a, CL_FALSE, 0, data.size(), data.data(), 0, nullptr, &events[0]),
	          CL_SUCCESS);
	ASSERT_EQ(clEnqueueCopyBuffer(outOfOrder_, a, b, 0, 0, data.size(), 1, &events[0], &events[1]), CL_SUCCESS);
	ASSERT_EQ(clEnqueueReadBuffer(outOfOrder_, b, CL_TRUE, 0, data.size(), data.data(), 1, &events[1], &events[2]),
	          CL_SUCCESS);
	ASSERT_EQ(clWaitForEvents(3, events), CL_SUCCESS);
	cl_ulong previousEnd = 0;
	for (cl_event e : events)
	{
		cl_ulong t[4] = {};
		const cl_profiling_info names[4] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
		                                    CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END};
		for (int i = 0; i < 4; i++)
			ASSERT_EQ(clGetEventProfilingInfo(e, names[i], sizeof(cl_ulong), &t[i], nullptr), CL_SUCCESS);
		EXPECT_NE(t[0], 0u);
		EXPECT_LE(t[0], t[1]);
		EXPECT_LE(t[1], t[2]);
		EXPECT_LE(t[2], t[3]);
		// Each command started after the one it waited for had ended.
		EXPECT_LE(previousEnd, t[2]);
		previousEnd = t[3];
		EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	}
}

}  // namespace
