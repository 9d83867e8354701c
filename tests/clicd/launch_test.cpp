// Kernel launches as applications make them through the ICD loader: NDRange and Task commands over
// one to three dimensions, the dispatch words and in-register constants the GPU reads from the
// compute stream, the launch checks with their errors and notifications, the ordering of launches
// by markers, barriers and waits, and device printf output printed when a launch completes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "compiler_fixture.h"
#include "kick_trace.h"

namespace {

const char kKernels[] = R"CL(
__kernel void sizes(__global float* out, int n) { out[get_global_id(0)] = n; }
__kernel void scratch(__local int* area, int n) { area[0] = n; }
__kernel __attribute__((reqd_work_group_size(8, 4, 1))) void fixed(int n) { if (n) return; }
__kernel void say(int n) { printf("item %d of %d\n", (int)get_global_id(0), n); }
__kernel void look(read_only image2d_t img, sampler_t smp, __global float4* out, __global const int* in)
{
	out[0] = read_imagef(img, smp, (int2)(0, 0)) + (float)in[0];
}
)CL";

// Kernels whose own facts shape their launches: memory of their own in __local variables, private
// arrays the code indexes (scratch), code long enough to need many temporaries, and a hint of the
// work-group size.
const char kShaped[] = R"CL(
#define STEP4 a = a * b + 1.5f; b = b * a - 0.5f; a = a * b + 2.5f; b = b * a - 1.5f;
#define STEP16 STEP4 STEP4 STEP4 STEP4
#define STEP256 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16
__kernel void reduce(__global const float* in, __global float* out, __local float* extra)
{
	__local float tmp[64];
	const uint l = get_local_id(0);
	tmp[l] = in[get_global_id(0)];
	barrier(CLK_LOCAL_MEM_FENCE);
	for (uint s = 32; s > 0; s >>= 1)
	{
		if (l < s) tmp[l] += tmp[l + s];
		barrier(CLK_LOCAL_MEM_FENCE);
	}
	if (l == 0) out[get_group_id(0)] = tmp[0] + extra[0];
}
__kernel void rows(__global float* p, int i)
{
	float row[16];
	for (int k = 0; k < 16; k++) row[k] = p[k] * (float)k;
	p[get_global_id(0)] = row[i & 15];
}
__kernel void chain(__global float* p)
{
	float a = p[0], b = p[1];
	STEP256
	p[0] = a;
	p[1] = b;
}
__kernel __attribute__((work_group_size_hint(16, 1, 1))) void hinted(__global float* p) { p[0] = 1.0f; }
)CL";

// The work-group limit of a kernel with this many temporaries: register groups of 8 (and one),
// two per work-item pair, in whole tasks of 32, within the requested 512.
uint32_t WorkGroupLimit(uint32_t temps)
{
	const uint32_t groups = temps / 8 + 1;
	const uint32_t limit = groups < 177 ? (177 - groups) / (2 * groups) * 32 : 0;
	return limit < 512 ? limit : 512;
}

// The byte offset of a kernel's hardware shader item in a program binary (its tag "VHW3").
size_t ShaderItemOffset(const std::vector<unsigned char>& binary)
{
	static const unsigned char kTag[4] = {'V', 'H', 'W', '3'};
	const auto at = std::search(binary.begin(), binary.end(), kTag, kTag + 4);
	EXPECT_NE(at, binary.end());
	return static_cast<size_t>(at - binary.begin());
}

// Words of the shader item's header.
enum ShaderItemWord : size_t
{
	kItemTemps = 2,
	kItemScratchPerGroup = 4,
	kItemFixedScratch = 10,
	kItemStaticLocal = 11,
};

uint32_t ItemWord(const std::vector<unsigned char>& binary, size_t item, ShaderItemWord word)
{
	uint32_t w = 0;
	std::memcpy(&w, &binary[item + 4 * word], 4);
	return w;
}

void SetItemWord(std::vector<unsigned char>* binary, size_t item, ShaderItemWord word, uint32_t value)
{
	std::memcpy(&(*binary)[item + 4 * word], &value, 4);
}

// Groups of work-groups per 32-wide task the tests fix through the app hint.
constexpr uint32_t kGroupsPerTask = 2;

class LaunchTest : public CompilerIcdTest
{
protected:
	void SetUp() override
	{
		SvcTestSetAppHint(nullptr, "MaxInstancesPerSlot", std::to_string(kGroupsPerTask).c_str());
		CompilerIcdTest::SetUp();
		cl_int err = 1;
		notes_.clear();
		context_n_ = clCreateContext(nullptr, 1, &device_, IcdKeepNote, &notes_, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		program_ = Build(context_n_);
		queue_ = clCreateCommandQueue(context_n_, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		buffer_ = clCreateBuffer(context_n_, CL_MEM_READ_WRITE, 4096, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		SvcTestClearCalls();
	}
	void TearDown() override
	{
		// A test that stopped while it held the firmware lets it run again.
		SvcTestFirmwareSetManual(false);
		for (cl_event e : events_) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		for (cl_kernel k : kernels_) EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		for (cl_program p : programs_) EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
		for (cl_command_queue q : queues_) EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer_), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
		EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_n_), CL_SUCCESS);
		CompilerIcdTest::TearDown();
		SvcTestClearAppHints();
	}
	cl_program Build(cl_context context, const char* source = kKernels)
	{
		cl_int err = 1;
		cl_program p = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		EXPECT_EQ(clBuildProgram(p, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
		return p;
	}
	// A program of this context, released with the test.
	cl_program Held(cl_program p)
	{
		programs_.push_back(p);
		return p;
	}
	cl_program Shaped() { return Held(Build(context_n_, kShaped)); }
	cl_program FromBinary(const std::vector<unsigned char>& binary)
	{
		return Held(BuiltFromBinary(context_n_, device_, binary));
	}
	template <typename T> T GroupInfo(cl_kernel k, cl_kernel_work_group_info name)
	{
		T value{};
		EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, name, sizeof(value), &value, nullptr), CL_SUCCESS);
		return value;
	}
	// The sizes of the device allocations made since the call log was cleared.
	static std::vector<uint64_t> AllocationSizes()
	{
		std::vector<uint64_t> sizes;
		for (const SvcCall& c : SvcTestCallsOf("LMCSRVSubAllocDeviceMem")) sizes.push_back(c.args[2]);
		return sizes;
	}
	cl_kernel Kernel(const char* name, cl_program program = nullptr)
	{
		cl_int err = 1;
		cl_kernel k = clCreateKernel(program != nullptr ? program : program_, name, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		kernels_.push_back(k);
		return k;
	}
	// "scratch" from a binary whose __local argument spills to device memory, with a 256-byte area
	// and n set.
	cl_kernel SpilledScratch()
	{
		std::vector<unsigned char> binary = ProgramBinary(program_);
		// The kernel's name, its argument count, then the first argument's words: the address
		// qualifier is the seventh, the spilled flag the eighth.
		static const char kName[] = "scratch";
		const auto at = std::search(binary.begin(), binary.end(), kName, kName + sizeof(kName));
		const size_t arg = static_cast<size_t>(at - binary.begin()) + sizeof(kName) + 4;
		if (arg + 4 * 8 > binary.size())
		{
			ADD_FAILURE() << "no kernel \"scratch\" in the binary";
			return nullptr;
		}
		uint32_t word = 0;
		std::memcpy(&word, &binary[arg + 4 * 6], 4);
		EXPECT_EQ(word, 3u) << "__local";
		word = 1;
		std::memcpy(&binary[arg + 4 * 7], &word, 4);
		cl_kernel k = Kernel("scratch", FromBinary(binary));
		const cl_int n = 1;
		EXPECT_EQ(clSetKernelArg(k, 0, 256, nullptr), CL_SUCCESS);
		EXPECT_EQ(clSetKernelArg(k, 1, sizeof(n), &n), CL_SUCCESS);
		return k;
	}
	// "sizes" with its buffer and n set.
	cl_kernel Sizes(cl_int n = 7)
	{
		cl_kernel k = Kernel("sizes");
		EXPECT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
		EXPECT_EQ(clSetKernelArg(k, 1, sizeof(n), &n), CL_SUCCESS);
		return k;
	}
	cl_command_queue Queue(cl_command_queue_properties props)
	{
		cl_int err = 1;
		cl_command_queue q = clCreateCommandQueue(context_n_, device_, props, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		queues_.push_back(q);
		return q;
	}
	cl_event UserEvent()
	{
		cl_int err = 1;
		cl_event e = clCreateUserEvent(context_n_, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		events_.push_back(e);
		return e;
	}
	cl_event Keep(cl_event e)
	{
		events_.push_back(e);
		return e;
	}
	cl_int Status(cl_event e) { return IcdEventStatus(e); }
	// Kernel dispatches handed to the firmware since the call log was cleared.
	size_t DispatchesKicked() { return Dispatches().size(); }

	cl_context context_n_ = nullptr;
	cl_program program_ = nullptr;
	cl_command_queue queue_ = nullptr;
	cl_mem buffer_ = nullptr;
	std::vector<std::string> notes_;
	std::vector<cl_kernel> kernels_;
	std::vector<cl_program> programs_;
	std::vector<cl_command_queue> queues_;
	std::vector<cl_event> events_;
};

struct GeometryCase
{
	const char* name;
	cl_uint dims;
	size_t global[3];
	bool withLocal;
	size_t local[3];
	size_t offset[3];
	uint32_t chosenLocal[3];  // the local size the launch runs with
};

const GeometryCase kGeometry[] = {
	{"1D in groups of 16", 1, {64}, true, {16}, {0}, {16, 1, 1}},
	{"1D with an offset", 1, {64}, true, {16}, {5}, {16, 1, 1}},
	{"2D", 2, {32, 8}, true, {8, 4}, {0, 0}, {8, 4, 1}},
	{"3D", 3, {8, 4, 2}, true, {2, 2, 2}, {1, 2, 3}, {2, 2, 2}},
	{"1D chosen: whole tasks up to the span", 1, {1024}, false, {}, {0}, {128, 1, 1}},
	{"2D chosen", 2, {64, 64}, false, {}, {0, 0}, {64, 2, 1}},
	{"3D chosen", 3, {8, 8, 8}, false, {}, {0, 0, 0}, {8, 8, 2}},
	{"a small range is one group", 2, {4, 8}, false, {}, {0, 0}, {4, 8, 1}},
};

TEST_F(LaunchTest, DispatchWordsAndConstantsFollowTheGeometry)
{
	cl_kernel k = Sizes(7);
	const uint32_t pattern[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
	ASSERT_EQ(clEnqueueWriteBuffer(queue_, buffer_, CL_TRUE, 0, sizeof(pattern), pattern, 0, nullptr, nullptr),
	          CL_SUCCESS);
	for (const GeometryCase& c : kGeometry)
	{
		SCOPED_TRACE(c.name);
		SvcTestClearCalls();
		cl_event done = nullptr;
		ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, c.dims, c.offset, c.global, c.withLocal ? c.local : nullptr, 0,
		                                 nullptr, &done),
		          CL_SUCCESS);
		Keep(done);
		ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_EQ(Status(done), CL_COMPLETE);
		const std::vector<Dispatch> d = Dispatches();
		ASSERT_EQ(d.size(), 1u);
		const std::vector<uint32_t>& w = d[0].words;
		uint32_t global[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
		for (cl_uint i = 0; i < c.dims; i++)
		{
			global[i] = static_cast<uint32_t>(c.global[i]);
			offset[i] = static_cast<uint32_t>(c.offset[i]);
		}
		const uint32_t* local = c.chosenLocal;
		for (int i = 0; i < 3; i++) EXPECT_EQ(w[3 + i], global[i] / local[i] - 1) << "groups in dimension " << i;
		EXPECT_EQ(w[6], kGroupsPerTask << 27 | (local[0] - 1) << 18 | (local[1] - 1) << 9 | (local[2] - 1));
		// Temporaries 3 x 4 bytes, two input registers (one per argument) x 4 bytes, no local
		// memory; the data-segment field (bits 2-7) is the program's own.
		const uint32_t word0 = ((12 * 16 + 0xF0) & 0xFFFFFF00u) | ((8 * 256 + 0xF00) & 0xFFFFF000u) | 2;
		EXPECT_EQ(w[0] & ~0xFCu, word0) << std::hex << w[0];
		EXPECT_NE(w[0] & 0xFCu, 0u);
		// The constants in the order the kernel's table names them.
		ASSERT_NE(d[0].constantAddr, 0u);
		const std::vector<uint32_t> expected = {c.dims,    global[0], global[1], global[2], local[0],
		                                        local[1],  local[2],  offset[0], offset[1], offset[2]};
		for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(d[0].constantWords(i), expected[i]) << "constant " << i;
		// The buffer's address, low word then high word, reaches the buffer's bytes.
		const uint64_t address = d[0].constantWords(10) | static_cast<uint64_t>(d[0].constantWords(11)) << 32;
		const void* bytes = SvcTestDevAddrToHost(address);
		ASSERT_NE(bytes, nullptr);
		EXPECT_EQ(std::memcmp(bytes, pattern, sizeof(pattern)), 0);
		EXPECT_EQ(d[0].constantWords(12), 7u) << "n";
	}
}

TEST_F(LaunchTest, LocalArgumentsTakeTheirOffsetAndCountInTheDispatch)
{
	cl_kernel k = Kernel("scratch");
	cl_int n = 3;
	ASSERT_EQ(clSetKernelArg(k, 0, 256, nullptr), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(n), &n), CL_SUCCESS);
	const size_t global = 32, local = 32;
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, &local, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 1u);
	// 256 bytes of int from the first register: 64 registers, 256 bytes, 4 units of 64.
	EXPECT_EQ((d[0].words[0] >> 18) & 0x3FFFu, 4u);
	EXPECT_EQ(d[0].constantWords(10), 0u) << "the area's offset in registers";
	EXPECT_EQ(d[0].constantWords(11), 3u) << "n";
}

TEST_F(LaunchTest, ImagesSamplersAndHostPointersReachTheGPU)
{
	cl_kernel k = Kernel("look");
	cl_int err = 1;
	const cl_image_format format = {CL_RGBA, CL_UNORM_INT8};
	cl_image_desc desc = {};
	desc.image_type = CL_MEM_OBJECT_IMAGE2D;
	desc.image_width = 24;
	desc.image_height = 16;
	cl_mem image = clCreateImage(context_n_, CL_MEM_READ_ONLY, &format, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_sampler sampler = clCreateSampler(context_n_, CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	int host[16];
	for (int i = 0; i < 16; i++) host[i] = 100 + i;
	cl_mem in = clCreateBuffer(context_n_, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, sizeof(host), host, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &image), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(cl_sampler), &sampler), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 2, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 3, sizeof(cl_mem), &in), CL_SUCCESS);
	const size_t global = 4;
	cl_event e = nullptr;
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, &e), CL_SUCCESS);
	Keep(e);
	// The launch holds what it uses: the application may let go of them at once.
	EXPECT_EQ(clReleaseSampler(sampler), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_EQ(Status(e), CL_COMPLETE);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 1u);
	EXPECT_EQ(d[0].constantWords(10), 24u) << "image width";
	EXPECT_EQ(d[0].constantWords(11), 16u) << "image height";
	// The host data was copied into the device copy the kernel reads.
	const uint64_t address = d[0].constantWords(14) | static_cast<uint64_t>(d[0].constantWords(15)) << 32;
	const void* bytes = SvcTestDevAddrToHost(address);
	ASSERT_NE(bytes, nullptr);
	EXPECT_EQ(std::memcmp(bytes, host, sizeof(host)), 0);
	EXPECT_EQ(clReleaseMemObject(in), CL_SUCCESS);
}

TEST_F(LaunchTest, ATaskIsOneItemAndReportsItsType)
{
	cl_kernel k = Sizes(9);
	cl_event task = nullptr;
	ASSERT_EQ(clEnqueueTask(queue_, k, 0, nullptr, &task), CL_SUCCESS);
	Keep(task);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	cl_command_type type = 0;
	ASSERT_EQ(clGetEventInfo(task, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
	EXPECT_EQ(type, static_cast<cl_command_type>(CL_COMMAND_TASK));
	EXPECT_EQ(Status(task), CL_COMPLETE);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 1u);
	EXPECT_EQ(std::vector<uint32_t>(d[0].words.begin() + 3, d[0].words.end()),
	          (std::vector<uint32_t>{0, 0, 0, kGroupsPerTask << 27}));
	EXPECT_EQ(d[0].constantWords(0), 1u);
	EXPECT_EQ(d[0].constantWords(1), 1u);
}

// A Task is a Task from the moment it can be taken: on a profiling queue a Task with an event
// waits inside the call for its kernel, and the firmware holds it there while another thread
// asks the event for its type.
TEST_F(LaunchTest, ATaskHasItsTypeWhileItRuns)
{
	cl_command_queue q = Queue(CL_QUEUE_PROFILING_ENABLE);
	cl_kernel k = Sizes();
	SvcTestFirmwareSetManual(true);
	cl_event task = nullptr;
	std::thread launch([&] { EXPECT_EQ(clEnqueueTask(q, k, 0, nullptr, &task), CL_SUCCESS); });
	// The kick has been made (under the stand-in's lock, after the event was handed out).
	for (int i = 0; i < 5000 && SvcTestFirmwarePending() == 0; i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_EQ(SvcTestFirmwarePending(), 1u);
	cl_command_type type = 0;
	EXPECT_EQ(clGetEventInfo(task, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
	EXPECT_EQ(type, static_cast<cl_command_type>(CL_COMMAND_TASK));
	EXPECT_NE(Status(task), CL_COMPLETE) << "the call still waits for it";
	SvcTestFirmwareSetManual(false);
	launch.join();
	Keep(task);
	EXPECT_EQ(Status(task), CL_COMPLETE);
}

TEST_F(LaunchTest, OnAProfilingQueueALaunchWithAnEventReturnsWhenItIsDone)
{
	cl_command_queue q = Queue(CL_QUEUE_PROFILING_ENABLE);
	cl_kernel k = Sizes();
	const size_t global = 64;
	cl_event e = nullptr;
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &e), CL_SUCCESS);
	Keep(e);
	EXPECT_EQ(Status(e), CL_COMPLETE);
	cl_ulong queued = 0, end = 0;
	EXPECT_EQ(clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_QUEUED, sizeof(queued), &queued, nullptr), CL_SUCCESS);
	EXPECT_EQ(clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr), CL_SUCCESS);
	EXPECT_LE(queued, end);
	// Without an event the call does not wait: a launch held back by a user event returns at once
	// (were it to wait, the test would hang), and runs once the gate opens.
	cl_event gate = UserEvent();
	SvcTestClearCalls();
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 1, &gate, nullptr), CL_SUCCESS);
	EXPECT_TRUE(SvcTestCallsOf("QLXKickCDM").empty());
	EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(clFinish(q), CL_SUCCESS);
	EXPECT_EQ(SvcTestCallsOf("QLXKickCDM").size(), 1u);
}

struct RefusalCase
{
	const char* name;
	const char* kernel;  // null: no kernel
	cl_uint dims;
	std::vector<size_t> global;  // empty: null
	std::vector<size_t> local;   // empty: null
	cl_int error;
	const char* note;  // the notification, or null
	std::vector<size_t> offset = {};  // empty: null
};

constexpr size_t kBeyond32Bits = size_t{1} << 32;
// Two of these group counts add up past 32 bits.
constexpr size_t kPast31Bits = (kBeyond32Bits >> 1) + 64;
const char kGroupSumTooLarge[] =
    "Work-group counts of the launch take its scratch and spilled local memory past the device's 32-bit range";

const RefusalCase kRefusals[] = {
	{"work dimension 0", "sizes", 0, {64}, {}, CL_INVALID_WORK_DIMENSION, "Invalid work dimensions"},
	{"work dimension 4", "sizes", 4, {64, 1, 1, 1}, {}, CL_INVALID_WORK_DIMENSION, "Invalid work dimensions"},
	{"no global size", "sizes", 1, {}, {}, CL_INVALID_GLOBAL_WORK_SIZE, "Cannot have NULL global work size"},
	{"a zero global size", "sizes", 2, {64, 0}, {}, CL_INVALID_GLOBAL_WORK_SIZE,
	 "Global work size is invalid for work dim 1"},
	// The dispatch carries 32-bit sizes and ids: a wider size or last id would be cut, not run.
	{"a global size past 32 bits", "sizes", 1, {kBeyond32Bits + 64}, {}, CL_INVALID_GLOBAL_WORK_SIZE,
	 "Global work size for dimension 0 exceeds the device's 32-bit range"},
	{"a global size of 2^32 in dimension 1", "sizes", 2, {64, kBeyond32Bits}, {}, CL_INVALID_GLOBAL_WORK_SIZE,
	 "Global work size for dimension 1 exceeds the device's 32-bit range"},
	{"an offset past 32 bits", "sizes", 1, {64}, {}, CL_INVALID_GLOBAL_OFFSET,
	 "Global work offset for dimension 0 takes the global ids past the device's 32-bit range", {kBeyond32Bits}},
	{"an offset whose last id passes 32 bits", "sizes", 2, {64, 64}, {}, CL_INVALID_GLOBAL_OFFSET,
	 "Global work offset for dimension 1 takes the global ids past the device's 32-bit range",
	 {0, kBeyond32Bits - 63}},
	{"a zero local size", "sizes", 2, {64, 64}, {16, 0}, CL_INVALID_WORK_GROUP_SIZE,
	 "Local work group size for dimension 1 of 2 is zero"},
	{"a local size that does not divide", "sizes", 1, {64}, {12}, CL_INVALID_WORK_GROUP_SIZE,
	 "Global work group size is not evenly divisible by local work group size"},
	{"a local size above the item limit", "sizes", 1, {1024}, {1024}, CL_INVALID_WORK_ITEM_SIZE,
	 "Local work size for dimension 0 exceeds CL_DEVICE_MAX_WORK_ITEM_SIZES[0]"},
	{"a group above the group limit", "sizes", 3, {32, 32, 8}, {16, 16, 4}, CL_INVALID_WORK_GROUP_SIZE,
	 "Total number of work-items in the work group exceed CL_DEVICE_MAX_WORK_GROUP_SIZE (512)"},
	{"too much local memory", "scratch", 1, {64}, {}, CL_OUT_OF_RESOURCES,
	 "Number of coefficient registers requested exceeds available registers"},
	{"a required size not met", "fixed", 2, {64, 64}, {4, 4}, CL_INVALID_WORK_GROUP_SIZE,
	 "LocalWorkSize has not checked against kernel source for reqd_work_group_size attribute."},
	{"a required size without local size", "fixed", 2, {64, 64}, {}, CL_INVALID_WORK_GROUP_SIZE,
	 "LocalWorkSize has not checked against kernel source for reqd_work_group_size attribute"},
	{"an argument not set", "say", 1, {64}, {}, CL_INVALID_KERNEL_ARGS,
	 "Kernel argument 0 has not been set using clSetKernelArg"},
	{"no kernel", nullptr, 1, {64}, {}, CL_INVALID_KERNEL, "Invalid kernel"},
	// Scratch and spilled __local areas are sized per work-group times the sum of the group counts
	// of the dimensions: a sum past 32 bits cannot be sized (cut to 32 bits, it sized them for a
	// handful of groups while the dispatch ran billions).
	{"private arrays for a group sum of 2^32", "rows", 2, {kBeyond32Bits - 1, 2}, {1, 2}, CL_OUT_OF_RESOURCES,
	 kGroupSumTooLarge},
	{"private arrays for a 3-D group sum past 32 bits", "rows", 3, {kPast31Bits, kPast31Bits, 2}, {1, 1, 2},
	 CL_OUT_OF_RESOURCES, kGroupSumTooLarge},
	{"a spilled local argument for a group sum past 32 bits", "spilled", 2, {kBeyond32Bits - 1, 4}, {1, 2},
	 CL_OUT_OF_RESOURCES, kGroupSumTooLarge},
};

TEST_F(LaunchTest, BadLaunchesAreRefusedWithTheirErrorAndLeaveNothing)
{
	cl_kernel sizes = Sizes();
	cl_kernel scratch = Kernel("scratch");
	cl_int n = 1;
	// One register more than the 4096 the hardware has.
	ASSERT_EQ(clSetKernelArg(scratch, 0, 16388, nullptr), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(scratch, 1, sizeof(n), &n), CL_SUCCESS);
	cl_kernel fixed = Kernel("fixed");
	ASSERT_EQ(clSetKernelArg(fixed, 0, sizeof(n), &n), CL_SUCCESS);
	cl_kernel rows = Kernel("rows", Shaped());
	ASSERT_EQ(clSetKernelArg(rows, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(rows, 1, sizeof(n), &n), CL_SUCCESS);
	cl_kernel spilled = SpilledScratch();
	const std::map<std::string, cl_kernel> byName = {{"sizes", sizes},        {"scratch", scratch}, {"fixed", fixed},
	                                                 {"say", Kernel("say")}, {"rows", rows},       {"spilled", spilled}};
	for (const RefusalCase& c : kRefusals)
	{
		SCOPED_TRACE(c.name);
		notes_.clear();
		cl_kernel k = c.kernel == nullptr ? nullptr : byName.at(c.kernel);
		cl_event e = nullptr;
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, k, c.dims, c.offset.empty() ? nullptr : c.offset.data(),
		                                 c.global.empty() ? nullptr : c.global.data(),
		                                 c.local.empty() ? nullptr : c.local.data(), 0, nullptr, &e),
		          c.error);
		EXPECT_EQ(e, nullptr);
		ASSERT_FALSE(notes_.empty());
		EXPECT_EQ(notes_.back(), c.note);
	}
	const size_t one = 1;
	cl_event task = nullptr;
	EXPECT_EQ(clEnqueueTask(queue_, fixed, 0, nullptr, &task), CL_INVALID_WORK_GROUP_SIZE);
	EXPECT_EQ(task, nullptr);
	EXPECT_EQ(clEnqueueNDRangeKernel(nullptr, sizes, 1, nullptr, &one, nullptr, 0, nullptr, nullptr),
	          CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(clEnqueueNDRangeKernel(queue_, sizes, 1, nullptr, &one, nullptr, 1, nullptr, nullptr),
	          CL_INVALID_EVENT_WAIT_LIST);
	EXPECT_EQ(clEnqueueNativeKernel(queue_, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, nullptr),
	          CL_INVALID_OPERATION);
	// A kernel of another context.
	cl_int err = 1;
	cl_context other = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_program otherProgram = Build(other);
	cl_kernel foreign = Kernel("fixed", otherProgram);
	notes_.clear();
	EXPECT_EQ(clEnqueueNDRangeKernel(queue_, foreign, 1, nullptr, &one, nullptr, 0, nullptr, nullptr),
	          CL_INVALID_CONTEXT);
	ASSERT_FALSE(notes_.empty());
	EXPECT_EQ(notes_.back(), "Context associated with command_queue and kernel differ.");
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_TRUE(Dispatches().empty()) << "no refused launch ran";
	EXPECT_EQ(clReleaseProgram(otherProgram), CL_SUCCESS);
	EXPECT_EQ(clReleaseContext(other), CL_SUCCESS);
}

// reqd_work_group_size names all three sizes: a dimension the launch does not give has the size 1,
// which must match too.
TEST_F(LaunchTest, ARequiredWorkGroupSizeIsMetInEveryDimension)
{
	const char* source = "__kernel __attribute__((reqd_work_group_size(8, 1, 1))) void line(int n) { if (n) return; }";
	cl_kernel line = Kernel("line", Held(Build(context_n_, source)));
	cl_kernel fixed = Kernel("fixed");
	const cl_int n = 0;
	ASSERT_EQ(clSetKernelArg(line, 0, sizeof(n), &n), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(fixed, 0, sizeof(n), &n), CL_SUCCESS);
	struct
	{
		const char* name;
		cl_kernel kernel;
		cl_uint dims;
		size_t global[3];
		size_t local[3];
		cl_int result;
	} const cases[] = {
		{"(8,4,1) in one dimension", fixed, 1, {64}, {8}, CL_INVALID_WORK_GROUP_SIZE},
		{"(8,4,1) in two dimensions", fixed, 2, {64, 64}, {8, 4}, CL_SUCCESS},
		{"(8,4,1) in three dimensions", fixed, 3, {64, 64, 2}, {8, 4, 1}, CL_SUCCESS},
		{"(8,4,1) given (8,4,2)", fixed, 3, {64, 64, 2}, {8, 4, 2}, CL_INVALID_WORK_GROUP_SIZE},
		{"(8,1,1) in one dimension", line, 1, {64}, {8}, CL_SUCCESS},
		{"(8,1,1) in two dimensions", line, 2, {64, 4}, {8, 1}, CL_SUCCESS},
		{"(8,1,1) given (8,2)", line, 2, {64, 4}, {8, 2}, CL_INVALID_WORK_GROUP_SIZE},
	};
	size_t runs = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		notes_.clear();
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, c.kernel, c.dims, nullptr, c.global, c.local, 0, nullptr, nullptr),
		          c.result);
		if (c.result == CL_SUCCESS)
		{
			runs++;
			continue;
		}
		ASSERT_FALSE(notes_.empty());
		EXPECT_EQ(notes_.back(), "LocalWorkSize has not checked against kernel source for reqd_work_group_size attribute.");
	}
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_EQ(Dispatches().size(), runs) << "every launch accepted ran, no other";
}

// The local memory a launch takes (the kernel's own __local variables and its __local arguments,
// spilled or not) is held to the device's CL_DEVICE_LOCAL_MEM_SIZE: up to it a launch runs, one byte
// more is refused.
TEST_F(LaunchTest, LocalMemoryBeyondTheDevicesIsRefused)
{
	cl_ulong limit = 0;
	ASSERT_EQ(clGetDeviceInfo(device_, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(limit), &limit, nullptr), CL_SUCCESS);
	ASSERT_EQ(limit, 4096u);
	cl_kernel scratch = Kernel("scratch");
	cl_kernel spilled = SpilledScratch();
	cl_kernel reduce = Kernel("reduce", Shaped());
	const cl_int n = 1;
	ASSERT_EQ(clSetKernelArg(scratch, 1, sizeof(n), &n), CL_SUCCESS);
	cl_mem out = clCreateBuffer(context_n_, CL_MEM_READ_WRITE, 64, nullptr, nullptr);
	ASSERT_NE(out, nullptr);
	ASSERT_EQ(clSetKernelArg(reduce, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(reduce, 1, sizeof(cl_mem), &out), CL_SUCCESS);
	const cl_ulong own = GroupInfo<cl_ulong>(reduce, CL_KERNEL_LOCAL_MEM_SIZE);
	ASSERT_EQ(own, 256u) << "64 floats of its own";
	struct
	{
		const char* name;
		cl_kernel kernel;
		cl_uint arg;
		size_t size;  // of the __local argument
		cl_int result;
	} const cases[] = {
		{"an argument of the whole", scratch, 0, limit, CL_SUCCESS},
		{"an argument one byte over", scratch, 0, limit + 1, CL_OUT_OF_RESOURCES},
		{"a spilled argument of the whole", spilled, 0, limit, CL_SUCCESS},
		{"a spilled argument one byte over", spilled, 0, limit + 1, CL_OUT_OF_RESOURCES},
		{"the rest after the kernel's own", reduce, 2, limit - own, CL_SUCCESS},
		{"one byte more than the rest", reduce, 2, limit - own + 1, CL_OUT_OF_RESOURCES},
	};
	size_t runs = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_EQ(clSetKernelArg(c.kernel, c.arg, c.size, nullptr), CL_SUCCESS);
		const cl_ulong taken = GroupInfo<cl_ulong>(c.kernel, CL_KERNEL_LOCAL_MEM_SIZE);
		// An area in registers takes whole ones; a spilled one, in device memory, its bytes.
		const size_t area = c.kernel == spilled ? c.size : (c.size + 3) / 4 * 4;
		EXPECT_EQ(taken, (c.kernel == reduce ? own : 0) + area);
		notes_.clear();
		const size_t global = 256, local = 64;
		cl_event e = nullptr;
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, c.kernel, 1, nullptr, &global, &local, 0, nullptr, &e), c.result);
		if (c.result == CL_SUCCESS)
		{
			runs++;
			Keep(e);
			continue;
		}
		EXPECT_EQ(e, nullptr);
		ASSERT_FALSE(notes_.empty());
		EXPECT_EQ(notes_.back(), "Local memory of the kernel and its __local arguments (" + std::to_string(taken) +
		                             " bytes) exceeds CL_DEVICE_LOCAL_MEM_SIZE (4096)");
	}
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
	for (cl_event e : events_) EXPECT_EQ(Status(e), CL_COMPLETE);
	EXPECT_EQ(Dispatches().size(), runs) << "every launch accepted ran, no other";
	EXPECT_EQ(clReleaseMemObject(out), CL_SUCCESS);
}

// The launch and CL_KERNEL_LOCAL_MEM_SIZE agree for every element size: a __local area takes whole
// 32-bit registers of the bytes asked for (four chars to a register, a long in two), from the first
// register on; so an area of the device's whole local memory runs whatever its element type, and
// one more register of it is refused. The dispatch's local-memory field (units of 64 bytes) holds
// what the answer reports.
TEST_F(LaunchTest, ALocalAreaUpToTheDevicesLocalMemoryRunsForEveryElementSize)
{
	const char* source = R"CL(
#define AREA(T) __kernel void area_##T(__local T* a, __global T* out) { out[0] = a[get_local_id(0)]; }
AREA(char) AREA(short) AREA(int) AREA(long) AREA(int4)
)CL";
	cl_program program = Held(Build(context_n_, source));
	struct
	{
		const char* kernel;  // element size: 1, 2, 4, 8, 16 bytes
		size_t size;         // of the area
		cl_ulong taken;      // what the answer reports
		cl_int result;
	} const cases[] = {
		{"area_char", 4096, 4096, CL_SUCCESS},
		{"area_char", 4093, 4096, CL_SUCCESS},
		{"area_char", 4097, 4100, CL_OUT_OF_RESOURCES},
		{"area_char", 3, 4, CL_SUCCESS},
		{"area_short", 4096, 4096, CL_SUCCESS},
		{"area_short", 4098, 4100, CL_OUT_OF_RESOURCES},
		{"area_int", 4096, 4096, CL_SUCCESS},
		{"area_int", 4100, 4100, CL_OUT_OF_RESOURCES},
		{"area_long", 4096, 4096, CL_SUCCESS},
		{"area_long", 4104, 4104, CL_OUT_OF_RESOURCES},
		{"area_int4", 4096, 4096, CL_SUCCESS},
		{"area_int4", 4112, 4112, CL_OUT_OF_RESOURCES},
	};
	size_t runs = 0;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << c.kernel << ", " << c.size << " bytes");
		cl_kernel k = Kernel(c.kernel, program);
		ASSERT_EQ(clSetKernelArg(k, 0, c.size, nullptr), CL_SUCCESS);
		ASSERT_EQ(clSetKernelArg(k, 1, sizeof(cl_mem), &buffer_), CL_SUCCESS);
		EXPECT_EQ(GroupInfo<cl_ulong>(k, CL_KERNEL_LOCAL_MEM_SIZE), c.taken);
		notes_.clear();
		SvcTestClearCalls();
		const size_t global = 64, local = 32;
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, &local, 0, nullptr, nullptr), c.result);
		ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
		const std::vector<Dispatch> d = Dispatches();
		if (c.result != CL_SUCCESS)
		{
			EXPECT_TRUE(d.empty());
			EXPECT_EQ(notes_, std::vector<std::string>{"Local memory of the kernel and its __local arguments (" +
			                                           std::to_string(c.taken) +
			                                           " bytes) exceeds CL_DEVICE_LOCAL_MEM_SIZE (4096)"});
			continue;
		}
		runs++;
		ASSERT_EQ(d.size(), 1u);
		EXPECT_EQ((d[0].words[0] >> 18) & 0x3FFFu, (c.taken + 63) / 64) << std::hex << d[0].words[0];
	}
	EXPECT_EQ(runs, 7u);
}

// A build or compile would replace the compiled program the program's kernels point into: while a
// kernel of the program remains (held by the application or by a launch not yet retired) both are
// refused, the callback still runs, and program and kernel stay as the last build left them.
TEST_F(LaunchTest, AProgramIsNotBuiltAgainWhileAKernelOfItRemains)
{
	cl_program p = Build(context_n_);
	cl_int err = 1;
	cl_kernel k = clCreateKernel(p, "sizes", &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_int n = 5;
	ASSERT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(n), &n), CL_SUCCESS);
	auto buildText = [&](cl_program_build_info name) {
		size_t size = 0;
		EXPECT_EQ(clGetProgramBuildInfo(p, device_, name, 0, nullptr, &size), CL_SUCCESS);
		std::string text(size, '\0');
		EXPECT_EQ(clGetProgramBuildInfo(p, device_, name, size, &text[0], nullptr), CL_SUCCESS);
		return std::string(text.c_str());
	};
	auto buildStatus = [&] {
		cl_build_status status = 1;
		EXPECT_EQ(clGetProgramBuildInfo(p, device_, CL_PROGRAM_BUILD_STATUS, sizeof(status), &status, nullptr),
		          CL_SUCCESS);
		return status;
	};
	const std::string log = buildText(CL_PROGRAM_BUILD_LOG);
	int calls = 0;
	auto count = [](cl_program, void* data) { ++*static_cast<int*>(data); };
	const char kRefused[] = "Kernel objects are attached to the program";
	auto expectRefused = [&](const char* what) {
		SCOPED_TRACE(what);
		calls = 0;
		notes_.clear();
		EXPECT_EQ(clBuildProgram(p, 0, nullptr, "-D N=1", count, &calls), CL_INVALID_OPERATION);
		EXPECT_EQ(clCompileProgram(p, 0, nullptr, "-D N=2", 0, nullptr, nullptr, count, &calls),
		          CL_INVALID_OPERATION);
		EXPECT_EQ(calls, 2) << "the callback runs after a refusal too";
		EXPECT_EQ(notes_, std::vector<std::string>(2, kRefused));
		EXPECT_EQ(buildStatus(), CL_BUILD_SUCCESS);
		EXPECT_EQ(buildText(CL_PROGRAM_BUILD_OPTIONS), "");
		EXPECT_EQ(buildText(CL_PROGRAM_BUILD_LOG), log);
		size_t kernels = 0;
		EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_NUM_KERNELS, sizeof(kernels), &kernels, nullptr), CL_SUCCESS);
		EXPECT_EQ(kernels, 5u);
	};
	expectRefused("a kernel the application holds");

	// The kernel still answers from its description and launches with its arguments.
	cl_uint args = 0;
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof(args), &args, nullptr), CL_SUCCESS);
	EXPECT_EQ(args, 2u);
	char name[8] = {};
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_FUNCTION_NAME, sizeof(name), name, nullptr), CL_SUCCESS);
	EXPECT_STREQ(name, "sizes");
	size_t groupSize = 0;
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof(groupSize), &groupSize, nullptr),
	          CL_SUCCESS);
	EXPECT_GT(groupSize, 0u);
	cl_event gate = UserEvent();
	const size_t global = 64;
	SvcTestClearCalls();
	// The worker is held: the recompile task the launch schedules stays queued until the build
	// waits for it.
	SvcTestDeferredHold(true);
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 1, &gate, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFlush(queue_), CL_SUCCESS);

	// Released by the application, the kernel is still held by the waiting launch.
	ASSERT_EQ(clReleaseKernel(k), CL_SUCCESS);
	expectRefused("a kernel a waiting launch holds");

	ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 1u);
	EXPECT_EQ(d[0].constantWords(0), 1u) << "dimensions";
	EXPECT_EQ(d[0].constantWords(1), 64u) << "global size";
	EXPECT_EQ(d[0].constantWords(12), 5u) << "n";

	// The launch has retired; only the recompile task it scheduled, not yet run, still holds the
	// kernel. The application holds nothing of the program any more, so the build goes ahead at
	// once: it waits for the task, which frees the kernel.
	size_t recompiles = 0;
	for (const SvcCall& c : SvcTestCallsOf("LMCSRVCreateDeferredTask"))
	{
		recompiles += std::count(c.texts.begin(), c.texts.end(), std::string("Recompile Kernel"));
	}
	ASSERT_EQ(recompiles, 1u);
	EXPECT_FALSE(SvcTestDeferredWaitIdle(0)) << "the recompile task is still queued";
	notes_.clear();
	EXPECT_EQ(clBuildProgram(p, 0, nullptr, "-D N=1", count, &calls), CL_SUCCESS);
	SvcTestDeferredHold(false);
	EXPECT_TRUE(notes_.empty());
	EXPECT_EQ(buildStatus(), CL_BUILD_SUCCESS);
	EXPECT_EQ(buildText(CL_PROGRAM_BUILD_OPTIONS), "-D N=1");
	cl_kernel again = clCreateKernel(p, "say", &err);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(clReleaseKernel(again), CL_SUCCESS);
	EXPECT_EQ(clCompileProgram(p, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
}

// A waiting launch keeps its kernel after the application let go of it: a release beyond the
// application's own references is refused and leaves the launch its kernel.
TEST_F(LaunchTest, AReleaseBeyondTheApplicationsReferencesLeavesTheLaunchItsKernel)
{
	cl_kernel k = Sizes(5);
	kernels_.pop_back();  // all its releases are made here
	ASSERT_EQ(clRetainKernel(k), CL_SUCCESS);
	cl_event gate = UserEvent();
	// A size no other launch of "sizes" uses: no recompiled variant exists for it yet, so the
	// launch holds this kernel itself.
	const size_t global = 40;
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 1, &gate, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFlush(queue_), CL_SUCCESS);
	cl_uint references = 0;
	ASSERT_EQ(clGetKernelInfo(k, CL_KERNEL_REFERENCE_COUNT, sizeof(references), &references, nullptr), CL_SUCCESS);
	ASSERT_GT(references, 2u) << "two of the application's, and the launch's";

	EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
	EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
	EXPECT_EQ(clReleaseKernel(k), CL_INVALID_KERNEL) << "the launch's reference is not the application's";
	EXPECT_EQ(clReleaseKernel(k), CL_INVALID_KERNEL);

	ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 1u);
	EXPECT_EQ(d[0].constantWords(1), 40u) << "global size";
	EXPECT_EQ(d[0].constantWords(12), 5u) << "n";
}

TEST_F(LaunchTest, OnAnInOrderQueueALaunchWaitsForWhatCameBefore)
{
	cl_kernel k = Sizes();
	cl_event gate = UserEvent();
	const size_t global = 64;
	cl_event first = nullptr, marker = nullptr, after = nullptr;
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 1, &gate, &first), CL_SUCCESS);
	Keep(first);
	ASSERT_EQ(clEnqueueMarkerWithWaitList(queue_, 0, nullptr, &marker), CL_SUCCESS);
	Keep(marker);
	ASSERT_EQ(clEnqueueWaitForEvents(queue_, 1, &gate), CL_SUCCESS);
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, &after), CL_SUCCESS);
	Keep(after);
	ASSERT_EQ(clFlush(queue_), CL_SUCCESS);
	EXPECT_EQ(DispatchesKicked(), 0u);
	EXPECT_EQ(Status(first), CL_QUEUED);
	EXPECT_EQ(Status(marker), CL_QUEUED);
	EXPECT_EQ(Status(after), CL_QUEUED);
	ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_EQ(DispatchesKicked(), 2u);
	for (cl_event e : {first, marker, after}) EXPECT_EQ(Status(e), CL_COMPLETE);
}

TEST_F(LaunchTest, OnAnOutOfOrderQueueOnlyBarriersAndWaitsHoldLaunchesBack)
{
	cl_command_queue q = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
	cl_kernel k = Sizes();
	cl_event gate = UserEvent();
	const size_t global = 64;
	cl_event held = nullptr, loose = nullptr, behind = nullptr, marker = nullptr;
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 1, &gate, &held), CL_SUCCESS);
	Keep(held);
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &loose), CL_SUCCESS);
	Keep(loose);
	ASSERT_EQ(clEnqueueMarkerWithWaitList(q, 0, nullptr, &marker), CL_SUCCESS);
	Keep(marker);
	ASSERT_EQ(clEnqueueBarrierWithWaitList(q, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &behind), CL_SUCCESS);
	Keep(behind);
	ASSERT_EQ(clFlush(q), CL_SUCCESS);
	EXPECT_EQ(DispatchesKicked(), 1u) << "only the launch nothing holds back";
	ASSERT_EQ(clWaitForEvents(1, &loose), CL_SUCCESS);
	EXPECT_EQ(Status(held), CL_QUEUED);
	EXPECT_NE(Status(marker), CL_COMPLETE) << "a marker waits for everything before it";
	EXPECT_EQ(Status(behind), CL_QUEUED);
	ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clFinish(q), CL_SUCCESS);
	EXPECT_EQ(DispatchesKicked(), 3u);
	for (cl_event e : {held, loose, marker, behind}) EXPECT_EQ(Status(e), CL_COMPLETE);
}

void CL_CALLBACK RecordStatus(cl_event, cl_int status, void* user)
{
	static_cast<std::atomic<cl_int>*>(user)->store(status);
}

// A reset of the compute context ends the kernel it killed: the wait says an event of its list
// failed (OpenCL's code for it), the event reports -1, the abnormal end is written to standard
// error and the callback runs with -1. A marker of the same kick ends with it (it would never
// complete: its event update went with the kick). The next launch runs as usual.
TEST_F(LaunchTest, AKernelADeviceResetKilledEndsInErrorAndItsWaitSaysSo)
{
	cl_kernel k = Sizes();
	const size_t global = 64;
	cl_event killed = nullptr, marker = nullptr, next = nullptr;
	std::atomic<cl_int> called{99};
	SvcTestFirmwareClearHistory();
	SvcTestResetNextComputeKick(3);
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, &killed), CL_SUCCESS);
	Keep(killed);
	ASSERT_EQ(clEnqueueMarkerWithWaitList(queue_, 0, nullptr, &marker), CL_SUCCESS);
	Keep(marker);
	ASSERT_EQ(clSetEventCallback(killed, CL_COMPLETE, RecordStatus, &called), CL_SUCCESS);
	testing::internal::CaptureStderr();
	EXPECT_EQ(clWaitForEvents(1, &killed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS) << "nothing is left to wait for";
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("*** NDRANGE_KERNEL executed abnormally ***\n"), std::string::npos) << err;
	EXPECT_NE(err.find("*** MARKER executed abnormally ***\n"), std::string::npos) << err;
	EXPECT_EQ(Status(killed), -1);
	EXPECT_EQ(Status(marker), -1);
	for (int i = 0; i < 5000 && called.load() == 99; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(called.load(), -1);

	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, &next), CL_SUCCESS);
	Keep(next);
	EXPECT_EQ(clWaitForEvents(1, &next), CL_SUCCESS);
	EXPECT_EQ(Status(next), CL_COMPLETE);
	std::vector<bool> resets;
	for (const SvcFirmwareStep& step : SvcTestFirmwareHistory())
	{
		if (step.kick == "QLXKickCDM") resets.push_back(step.reset && step.eventUpdates == 0);
	}
	EXPECT_EQ(resets, std::vector<bool>({true, false})) << "the first kick ended by the reset, the next one ran";
}

// Work that fails after it started (a kernel whose compute kick the firmware ends, a copy the
// transfer engine refuses) ends in error every command whose wait list holds it, whichever queue of
// the context that command is in, and without running it: here a copy in a second in-order queue.
// The failure is noticed without a host wait on the failed command: the copy's own queue is
// finished, and its wait, its status and its callback give the error; its target keeps its bytes.
TEST_F(LaunchTest, ACopyInAnotherQueueWaitingOnFailedWorkEndsInErrorWithoutRunning)
{
	ExpectFirmwareFaults();
	constexpr size_t kSize = 1024;
	struct Case
	{
		const char* what;
		bool kernel;  // else a copy the engine refuses
	};
	for (const Case& c : {Case{"a kernel whose kick was ended by a reset", true},
	                      Case{"a copy the transfer engine refused", false}})
	{
		SCOPED_TRACE(c.what);
		cl_command_queue second = Queue(0);
		std::vector<uint8_t> a(kSize), b(kSize);
		for (size_t i = 0; i < kSize; i++)
		{
			a[i] = static_cast<uint8_t>(i * 3 + 1);
			b[i] = static_cast<uint8_t>(0xB0 ^ i);
		}
		cl_int err = 1;
		cl_mem source = clCreateBuffer(context_n_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, kSize, a.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_mem target = clCreateBuffer(context_n_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, kSize, b.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_event failed = nullptr, copy = nullptr;
		if (c.kernel)
		{
			cl_kernel k = Sizes();
			const size_t global = 64;
			SvcTestResetNextComputeKick(3);
			ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, &failed), CL_SUCCESS);
		}
		else
		{
			SvcTestRefuseNextTransfer();
			ASSERT_EQ(clEnqueueCopyBuffer(queue_, source, buffer_, 0, 0, kSize, 0, nullptr, &failed), CL_SUCCESS);
		}
		Keep(failed);
		ASSERT_EQ(clFlush(queue_), CL_SUCCESS);
		ASSERT_EQ(clEnqueueCopyBuffer(second, source, target, 0, 0, kSize, 1, &failed, &copy), CL_SUCCESS);
		Keep(copy);
		std::atomic<cl_int> called{99};
		ASSERT_EQ(clSetEventCallback(copy, CL_COMPLETE, RecordStatus, &called), CL_SUCCESS);
		testing::internal::CaptureStderr();
		EXPECT_EQ(clWaitForEvents(1, &copy), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(Status(copy), -1);
		EXPECT_EQ(Status(failed), -1);
		std::vector<uint8_t> back(kSize, 0);
		EXPECT_EQ(clEnqueueReadBuffer(second, target, CL_TRUE, 0, kSize, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(back, b) << "the copy did not run";
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		EXPECT_EQ(called.load(), -1) << "the callback was given the error";
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(source), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(target), CL_SUCCESS);
	}
}

struct PrintfCase
{
	const char* name;
	bool task;
};

TEST_F(LaunchTest, PrintfRecordsTheGPUWroteArePrintedAtCompletion)
{
	cl_kernel k = Kernel("say");
	cl_int n = 2;
	ASSERT_EQ(clSetKernelArg(k, 0, sizeof(n), &n), CL_SUCCESS);
	for (const PrintfCase& c : {PrintfCase{"NDRange", false}, PrintfCase{"Task", true}})
	{
		SCOPED_TRACE(c.name);
		SvcTestClearCalls();
		SvcTestFirmwareSetManual(true);
		const size_t global = c.task ? 1 : 2, local = 1;
		cl_event e = nullptr;
		if (c.task)
		{
			ASSERT_EQ(clEnqueueTask(queue_, k, 0, nullptr, &e), CL_SUCCESS);
		}
		else
		{
			ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, &local, 0, nullptr, &e), CL_SUCCESS);
		}
		Keep(e);
		ASSERT_EQ(clFlush(queue_), CL_SUCCESS);
		const std::vector<Dispatch> d = Dispatches();
		ASSERT_EQ(d.size(), 1u);
		// After the work-item constants and n: the printf buffer's address and its size, one
		// 128-byte area per work-item for the one format string.
		const uint64_t address = static_cast<uint64_t>(d[0].constantWords(11)) << 32 | d[0].constantWords(12);
		EXPECT_EQ(d[0].constantWords(13), global * 128);
		auto* words = static_cast<uint32_t*>(SvcTestDevAddrToHost(address));
		ASSERT_NE(words, nullptr);
		EXPECT_EQ(words[0], 4u) << "the fill offset starts after itself";
		for (uint32_t i = 1; i < global * 32; i++) ASSERT_EQ(words[i], 0u);
		// What the kernel writes: format 0 (+1), then each integer as its size and its word.
		std::string expected;
		for (uint32_t item = 0; item < global; item++)
		{
			const uint32_t record[5] = {1, 4, item, 4, 2};
			std::memcpy(&words[item == 0 ? 1 : 32 * item], record, sizeof(record));
			expected += "item " + std::to_string(item) + " of 2\n";
		}
		testing::internal::CaptureStdout();
		SvcTestFirmwareSetManual(false);
		ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
		EXPECT_EQ(Status(e), CL_COMPLETE);
	}
}

TEST_F(LaunchTest, APrintfBufferBeyondThirtyTwoBitsIsRefusedNotWrapped)
{
	cl_kernel k = Kernel("say");
	cl_int n = 2;
	ASSERT_EQ(clSetKernelArg(k, 0, sizeof(n), &n), CL_SUCCESS);
	// 2^25 work-items x 128 bytes: 4 GiB, one more than the 32-bit size word holds.
	const size_t global[2] = {1u << 13, 1u << 12};
	const size_t local[2] = {32, 1};
	cl_event e = nullptr;
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 2, nullptr, global, local, 0, nullptr, &e), CL_SUCCESS);
	Keep(e);
	testing::internal::CaptureStderr();
	EXPECT_NE(clFinish(queue_), CL_SUCCESS);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("*** NDRANGE_KERNEL executed abnormally ***"),
	          std::string::npos);
	EXPECT_EQ(Status(e), -1);
	EXPECT_TRUE(Dispatches().empty());
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS) << "the queue goes on";
}

// A kernel's own __local variables are its static local memory: the local-memory answer counts
// them, the __local arguments are laid out after them, and the dispatch's local memory holds both.
TEST_F(LaunchTest, AKernelsOwnLocalMemoryComesBeforeItsLocalArguments)
{
	cl_kernel k = Kernel("reduce", Shaped());
	// 64 floats of its own: 64 registers, 256 bytes.
	EXPECT_EQ(GroupInfo<cl_ulong>(k, CL_KERNEL_LOCAL_MEM_SIZE), 256u);
	cl_mem out = clCreateBuffer(context_n_, CL_MEM_READ_WRITE, 64, nullptr, nullptr);
	ASSERT_NE(out, nullptr);
	ASSERT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(cl_mem), &out), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 2, 16, nullptr), CL_SUCCESS);
	// The area counts its 16 bytes.
	EXPECT_EQ(GroupInfo<cl_ulong>(k, CL_KERNEL_LOCAL_MEM_SIZE), 256u + 16u);
	const size_t global = 256, local = 64;
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, &local, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(out), CL_SUCCESS);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 1u);
	// The area follows the 64 registers, already aligned; its 4 registers end at 68, 272 bytes: 5
	// units of 64 in the dispatch's local-memory field.
	EXPECT_EQ(d[0].constantWords(14), 64u) << "the area's offset, after the kernel's own memory";
	EXPECT_EQ((d[0].words[0] >> 18) & 0x3FFFu, 5u);
	EXPECT_EQ(d[0].words[3], 3u) << "four work-groups of 64";
}

// Private arrays the code indexes live in scratch: a launch gets a scratch buffer of the kernel's
// size per work-group for each of its work-groups, plus the shader's fixed size, and the kernel
// finds its address among its constants.
TEST_F(LaunchTest, PrivateArraysGetAScratchBufferForEveryWorkGroup)
{
	cl_program shaped = Shaped();
	const std::vector<unsigned char> binary = ProgramBinary(shaped);
	cl_kernel source_kernel = Kernel("rows", shaped);
	// The same kernel from a binary whose shader also wants scratch for the whole dispatch.
	std::vector<unsigned char> fixed = binary;
	size_t item = ShaderItemOffset(fixed);
	// The item of "rows", the second kernel of the program.
	const std::vector<unsigned char> rest(fixed.begin() + item + 4, fixed.end());
	item += 4 + ShaderItemOffset(rest);
	const uint32_t per_group = ItemWord(fixed, item, kItemScratchPerGroup);
	EXPECT_EQ(per_group, 16u * 4u * 512u) << "16 floats for each of up to 512 work-items";
	EXPECT_EQ(ItemWord(fixed, item, kItemFixedScratch), 0u);
	SetItemWord(&fixed, item, kItemFixedScratch, 0x340);
	cl_kernel binary_kernel = Kernel("rows", FromBinary(fixed));
	struct
	{
		const char* name;
		cl_kernel kernel;
		uint64_t fixed;
	} const cases[] = {{"built from source", source_kernel, 0}, {"with fixed scratch", binary_kernel, 0x340}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const cl_int i = 3;
		ASSERT_EQ(clSetKernelArg(c.kernel, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
		ASSERT_EQ(clSetKernelArg(c.kernel, 1, sizeof(i), &i), CL_SUCCESS);
		SvcTestClearCalls();
		// Held in the firmware: the scratch buffer lives while the launch does.
		SvcTestFirmwareSetManual(true);
		const size_t global = 64, local = 16;
		ASSERT_EQ(clEnqueueNDRangeKernel(queue_, c.kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr),
		          CL_SUCCESS);
		ASSERT_EQ(clFlush(queue_), CL_SUCCESS);
		const uint64_t size = 4 * uint64_t{per_group} + c.fixed;
		const std::vector<uint64_t> sizes = AllocationSizes();
		EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << "a scratch buffer of " << size;
		const std::vector<Dispatch> d = Dispatches();
		ASSERT_EQ(d.size(), 1u);
		// After the work-item constants, the buffer's address and i: the scratch address, low word
		// then high word, reaching the whole buffer.
		EXPECT_EQ(d[0].constantWords(12), 3u) << "i";
		const uint64_t scratch = d[0].constantWords(13) | static_cast<uint64_t>(d[0].constantWords(14)) << 32;
		ASSERT_NE(scratch, 0u);
		EXPECT_NE(SvcTestDevAddrToHost(scratch), nullptr);
		EXPECT_NE(SvcTestDevAddrToHost(scratch + size - 1), nullptr);
		SvcTestFirmwareSetManual(false);
		ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	}
}

// Only scratch and spilled __local areas are sized from the sum of the group counts: a launch that
// needs neither runs whatever that sum, with the group counts its dispatch carries, and a spilled
// area is its size for each counted group.
TEST_F(LaunchTest, TheGroupSumLimitsOnlyLaunchesWithScratchOrSpilledLocals)
{
	cl_kernel sizes = Sizes();
	cl_kernel spilled = SpilledScratch();
	struct
	{
		const char* name;
		cl_kernel kernel;
		cl_uint dims;
		size_t global[3];
		size_t local[3];
		uint32_t groups[3];  // the dispatch's counts, less one
		uint64_t area;       // the spilled area's size, 0: the kernel has none
	} const cases[] = {
		{"a group sum of 2^32", sizes, 2, {kBeyond32Bits - 1, 2}, {1, 2}, {0xFFFFFFFEu, 0, 0}, 0},
		{"3-D past 32 bits", sizes, 3, {kPast31Bits, kPast31Bits, 2}, {1, 1, 2},
		 {0x8000003Fu, 0x8000003Fu, 0}, 0},
		{"a spilled area for 4 + 2 groups", spilled, 2, {64, 4}, {16, 2}, {3, 1, 0}, 6 * 256},
		{"a spilled area for 4 + 2 + 2 groups", spilled, 3, {64, 4, 8}, {16, 2, 4}, {3, 1, 1}, 8 * 256},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		SvcTestClearCalls();
		SvcTestFirmwareSetManual(true);
		ASSERT_EQ(clEnqueueNDRangeKernel(queue_, c.kernel, c.dims, nullptr, c.global, c.local, 0, nullptr, nullptr),
		          CL_SUCCESS);
		ASSERT_EQ(clFlush(queue_), CL_SUCCESS);
		const std::vector<Dispatch> d = Dispatches();
		ASSERT_EQ(d.size(), 1u);
		for (int i = 0; i < 3; i++) EXPECT_EQ(d[0].words[3 + i], c.groups[i]) << i;
		const std::vector<uint64_t> allocated = AllocationSizes();
		if (c.area != 0)
		{
			EXPECT_NE(std::find(allocated.begin(), allocated.end(), c.area), allocated.end()) << c.area;
		}
		SvcTestFirmwareSetManual(false);
		ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	}
}

// Long code needs many temporaries, and fewer work-items fit a work-group: the kernel reports its
// limit below 512, refuses a larger local size and chooses one within it.
TEST_F(LaunchTest, ManyTemporariesLowerTheWorkGroupLimit)
{
	cl_kernel k = Kernel("chain", Shaped());
	// Input registers (one per argument) and temporaries, 4 bytes each.
	const uint32_t temps = static_cast<uint32_t>(GroupInfo<cl_ulong>(k, CL_KERNEL_PRIVATE_MEM_SIZE) / 4) - 1;
	const size_t limit = GroupInfo<size_t>(k, CL_KERNEL_WORK_GROUP_SIZE);
	EXPECT_GT(temps, 40u) << "a temporary per four instructions";
	EXPECT_EQ(limit, WorkGroupLimit(temps));
	ASSERT_LT(limit, 512u);
	ASSERT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	const size_t global = 4 * limit, too_large = 512, whole_groups = 2048;
	notes_.clear();
	EXPECT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &whole_groups, &too_large, 0, nullptr, nullptr),
	          CL_OUT_OF_RESOURCES);
	ASSERT_FALSE(notes_.empty());
	EXPECT_EQ(notes_.back(), "Work group is too large. Query clGetKernelInfo with CL_KERNEL_WORK_GROUP_SIZE.");
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, &limit, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 2u);
	EXPECT_EQ((d[0].words[6] >> 18 & 0x1FFu) + 1, limit) << "the limit itself";
	const uint32_t chosen = (d[1].words[6] >> 18 & 0x1FFu) + 1;
	EXPECT_LE(chosen, limit);
	EXPECT_EQ(chosen % 32, 0u) << "whole tasks";
}

// A kernel whose temporaries leave no room for even one task of work-items cannot run: it is
// refused when it is made (a binary can ask for any number), never given a limit of 0.
TEST_F(LaunchTest, AKernelNoWorkGroupFitsIsRefusedWhenItIsMade)
{
	const std::vector<unsigned char> binary = ProgramBinary(Shaped());
	const size_t item = ShaderItemOffset(binary);  // "reduce", the first kernel
	const struct
	{
		uint32_t temps;
		size_t limit;  // 0: refused
	} cases[] = {{248, 64}, {471, 32}, {472, 0}, {1408, 0}, {0xFFFFFFFFu, 0}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.temps);
		std::vector<unsigned char> altered = binary;
		SetItemWord(&altered, item, kItemTemps, c.temps);
		cl_program p = FromBinary(altered);
		notes_.clear();
		cl_int err = 1;
		cl_kernel k = clCreateKernel(p, "reduce", &err);
		if (c.limit != 0)
		{
			ASSERT_EQ(err, CL_SUCCESS);
			kernels_.push_back(k);
			EXPECT_EQ(GroupInfo<size_t>(k, CL_KERNEL_WORK_GROUP_SIZE), c.limit);
			continue;
		}
		EXPECT_EQ(k, nullptr);
		EXPECT_EQ(err, CL_OUT_OF_RESOURCES);
		ASSERT_FALSE(notes_.empty());
		EXPECT_EQ(notes_.back(), "Kernel reduce needs " + std::to_string(c.temps) +
		                             " temporary registers: no work-group of it fits the hardware");
		cl_kernel all[4] = {};
		EXPECT_EQ(clCreateKernelsInProgram(p, 4, all, nullptr), CL_OUT_OF_RESOURCES);
		EXPECT_EQ(all[0], nullptr);
	}
}

// work_group_size_hint is a shape the kernel asks for: a launch of local size 1 keeps it, where a
// kernel free of shape constraints gets its local size chosen.
TEST_F(LaunchTest, AWorkGroupSizeHintKeepsALocalSizeOfOne)
{
	cl_program shaped = Shaped();
	cl_kernel hinted = Kernel("hinted", shaped);
	cl_kernel free_form = Sizes();
	ASSERT_EQ(clSetKernelArg(hinted, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	const size_t global = 64, one = 1;
	for (cl_kernel k : {hinted, free_form})
	{
		ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, &one, 0, nullptr, nullptr), CL_SUCCESS);
	}
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 2u);
	EXPECT_EQ(d[0].words[3], 63u) << "64 work-groups of one";
	EXPECT_EQ(d[1].words[3], 0u) << "one work-group of 64, chosen";
}

} // namespace

namespace {

// An image sampled through a sampler argument and through a sampler literal of the source.
const char kSampled[] = R"CL(
__kernel void by_argument(read_only image2d_t img, sampler_t smp, __global float4* out)
{
	out[0] = read_imagef(img, smp, (float2)(0.5f, 0.5f));
}
__kernel void by_literal(read_only image2d_t img, __global float4* out)
{
	const sampler_t lit = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
	out[0] = read_imagef(img, lit, (float2)(0.5f, 0.5f));
}
)CL";

// Where the four sampler state words of the kernels' one image/sampler pair are among their
// constants: after the ten work-item words, the image's width and height and the buffer's address.
constexpr size_t kSamplerWordsAt = 14;

// The plane addresses a YUV image's sampler words carry: the chroma plane of both formats in
// word 1's high half and word 2 (and word 3 from bit 48), the third plane of YV12 in word 2's top
// byte and word 3. Device addresses here stay below 2^40, where the two do not overlap.
struct Planes
{
	uint64_t second = 0;
	uint64_t third = 0;
};
Planes DecodePlanes(const uint32_t w[4], bool three)
{
	Planes p;
	p.second = ((w[1] >> 16) & 0xFFFCu) | (static_cast<uint64_t>(three ? w[2] & 0xFFFFFFu : w[2]) << 16);
	if (three)
	{
		p.third = ((w[2] >> 22) & 0x3FCu) | (static_cast<uint64_t>(w[3]) << 10);
	}
	else
	{
		p.second |= static_cast<uint64_t>(w[3]) << 48;
	}
	return p;
}

TEST_F(LaunchTest, SampledYUVImagesGiveTheGPUTheirPlaneAddressesOnBothSamplerPaths)
{
	cl_program sampled = Held(Build(context_n_, kSampled));
	cl_int err = 1;
	cl_sampler sampler = clCreateSampler(context_n_, CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_kernel by_argument = Kernel("by_argument", sampled);
	cl_kernel by_literal = Kernel("by_literal", sampled);
	ASSERT_EQ(clSetKernelArg(by_argument, 1, sizeof(cl_sampler), &sampler), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(by_argument, 2, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(by_literal, 1, sizeof(cl_mem), &buffer_), CL_SUCCESS);
	// 24 x 16 pixels in the default (strided) layout: a luma plane of 384 bytes, then the chroma;
	// rows of 36 bytes, tight.
	constexpr size_t kWidth = 24, kHeight = 16, kLuma = kWidth * kHeight;
	std::vector<uint8_t> bytes(kWidth * 3 / 2 * kHeight);
	for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
	const struct
	{
		const char* name;
		cl_channel_order order;
		bool three;
	} formats[] = {{"NV21", 0x40D0, false}, {"YV12", 0x40D1, true}};
	for (const auto& f : formats)
	{
		SCOPED_TRACE(f.name);
		const cl_image_format format = {f.order, CL_UNORM_INT8};
		cl_image_desc desc = {};
		desc.image_type = CL_MEM_OBJECT_IMAGE2D;
		desc.image_width = kWidth;
		desc.image_height = kHeight;
		cl_mem image = clCreateImage(context_n_, CL_MEM_READ_ONLY, &format, &desc, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const size_t origin[3] = {0, 0, 0}, region[3] = {kWidth, kHeight, 1};
		ASSERT_EQ(clEnqueueWriteImage(queue_, image, CL_TRUE, origin, region, 0, 0, bytes.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		ASSERT_EQ(clSetKernelArg(by_argument, 0, sizeof(cl_mem), &image), CL_SUCCESS);
		ASSERT_EQ(clSetKernelArg(by_literal, 0, sizeof(cl_mem), &image), CL_SUCCESS);
		SvcTestClearCalls();
		const size_t global = 1;
		for (cl_kernel k : {by_argument, by_literal})
		{
			ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
			          CL_SUCCESS);
		}
		ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
		const std::vector<Dispatch> d = Dispatches();
		ASSERT_EQ(d.size(), 2u);
		uint32_t words[2][4];
		for (size_t k = 0; k < 2; k++)
		{
			SCOPED_TRACE(k == 0 ? "sampler argument" : "sampler literal");
			for (size_t i = 0; i < 4; i++) words[k][i] = d[k].constantWords(kSamplerWordsAt + i);
			EXPECT_EQ(words[k][0], k == 0 ? 0xDF800FFFu : 0xFFFu);
			// The GPU finds the chroma bytes where the words say the planes start.
			const Planes p = DecodePlanes(words[k], f.three);
			const std::vector<std::pair<uint64_t, size_t>> planes =
			    f.three ? std::vector<std::pair<uint64_t, size_t>>{{p.second, kLuma}, {p.third, kLuma + kLuma / 4}}
			            : std::vector<std::pair<uint64_t, size_t>>{{p.second, kLuma}};
			for (const auto& plane : planes)
			{
				for (size_t i = 0; i < 16; i++)
				{
					const auto* at = static_cast<const uint8_t*>(SvcTestDevAddrToHost(plane.first + i));
					ASSERT_NE(at, nullptr) << std::hex << plane.first;
					EXPECT_EQ(*at, bytes[plane.second + i]) << "byte " << i << " of the plane at image byte "
					                                        << plane.second;
				}
			}
		}
		// Both paths put the addresses in the same bits.
		EXPECT_EQ(words[0][1] & 0xFFFC0000u, words[1][1] & 0xFFFC0000u);
		EXPECT_EQ(words[0][2], words[1][2]);
		EXPECT_EQ(words[0][3], words[1][3]);
		EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
	}
	EXPECT_EQ(clReleaseSampler(sampler), CL_SUCCESS);
}

// An image made on a buffer kept in host memory (it inherits CL_MEM_USE_HOST_PTR) has no device
// copy of its own: the launch hands the GPU the buffer's device copy as the image's storage.
// The kernel samples the image and writes the buffer itself: the chroma plane address in the
// sampler words is the buffer's address (its pointer argument's constants) plus the luma plane,
// and what the kernel leaves in that copy is what the host reads back through either object.
TEST_F(LaunchTest, AnImageOnAHostMemoryBufferIsThatBuffersDeviceCopyInTheLaunch)
{
	cl_program sampled = Held(Build(context_n_, kSampled));
	cl_int err = 1;
	cl_sampler sampler = clCreateSampler(context_n_, CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_kernel k = Kernel("by_argument", sampled);
	constexpr size_t kWidth = 24, kHeight = 16, kLuma = kWidth * kHeight;
	std::vector<uint8_t> host(kLuma * 3 / 2);
	for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>(i * 5 + 1);
	const std::vector<uint8_t> start = host;
	cl_mem buffer = clCreateBuffer(context_n_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.size(), host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_image_format nv21 = {0x40D0, CL_UNORM_INT8};
	cl_image_desc desc = {};
	desc.image_type = CL_MEM_OBJECT_IMAGE2D;
	desc.image_width = kWidth;
	desc.image_height = kHeight;
	desc.buffer = buffer;
	cl_mem image = clCreateImage(context_n_, CL_MEM_READ_ONLY, &nv21, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &image), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(cl_sampler), &sampler), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(k, 2, sizeof(cl_mem), &buffer), CL_SUCCESS);
	SvcTestClearCalls();
	const size_t global = 1;
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	const std::vector<Dispatch> d = Dispatches();
	ASSERT_EQ(d.size(), 1u);
	const uint64_t copy = d[0].constantWords(12) | static_cast<uint64_t>(d[0].constantWords(13)) << 32;
	uint32_t words[4];
	for (size_t i = 0; i < 4; i++) words[i] = d[0].constantWords(kSamplerWordsAt + i);
	EXPECT_EQ(DecodePlanes(words, false).second, copy + kLuma) << std::hex << copy;
	auto* device = static_cast<uint8_t*>(SvcTestDevAddrToHost(copy));
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(device, device + host.size()), start) << "the host bytes reached the copy";
	// What the kernel wrote (the stand-in firmware runs no code: written here in its place).
	for (size_t i = 0; i < 16; i++) device[kLuma + i] = static_cast<uint8_t>(0xC0 + i);
	std::vector<uint8_t> expected = start;
	for (size_t i = 0; i < 16; i++) expected[kLuma + i] = static_cast<uint8_t>(0xC0 + i);
	std::vector<uint8_t> read(host.size(), 0);
	const size_t origin[3] = {0, 0, 0}, region[3] = {kWidth, kHeight, 1};
	ASSERT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, read.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(read, expected) << "through the image";
	std::fill(read.begin(), read.end(), 0);
	ASSERT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, read.size(), read.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(read, expected) << "through the buffer";
	EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
	EXPECT_EQ(clReleaseSampler(sampler), CL_SUCCESS);
}

// The cache upkeep before a launch, after the host wrote memory that an image on a buffer shares.
class CacheUpkeepTest : public LaunchTest
{
protected:
	static constexpr size_t kWidth = 16, kHeight = 4, kBytes = kWidth * kHeight * 4;
	static constexpr cl_mem_flags kCachedCPUMemory = 0x08000000;  // the CPU mapping of the memory is cached

	// Makes a 16 x 4 RGBA8 image on storage (a buffer or sub-buffer of cached CPU memory), writes
	// its bytes through the image or through the storage, and launches a kernel that reads the
	// image or uses the storage. Returns the ranges {batch, memory, offset, size, operation} the
	// launch added to the cache batch.
	std::vector<SvcCall> RangesOfALaunchAfterAHostWrite(cl_mem storage, bool writeImage, bool launchImage)
	{
		const cl_image_format rgba = {CL_RGBA, CL_UNORM_INT8};
		cl_image_desc desc = {};
		desc.image_type = CL_MEM_OBJECT_IMAGE2D;
		desc.image_width = kWidth;
		desc.image_height = kHeight;
		desc.buffer = storage;
		cl_int err = 1;
		cl_mem image = clCreateImage(context_n_, 0, &rgba, &desc, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		if (err != CL_SUCCESS)
		{
			return {};
		}
		const std::vector<uint8_t> bytes(kBytes, 0x5A);
		const size_t origin[3] = {0, 0, 0}, region[3] = {kWidth, kHeight, 1};
		EXPECT_EQ(writeImage ? clEnqueueWriteImage(queue_, image, CL_TRUE, origin, region, 0, 0, bytes.data(), 0,
		                                           nullptr, nullptr)
		                     : clEnqueueWriteBuffer(queue_, storage, CL_TRUE, 0, kBytes, bytes.data(), 0, nullptr,
		                                            nullptr),
		          CL_SUCCESS);
		cl_kernel k = Kernel(launchImage ? "by_literal" : "sizes",
		                     launchImage ? Held(Build(context_n_, kSampled)) : nullptr);
		EXPECT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), launchImage ? &image : &storage), CL_SUCCESS);
		const int n = 1;
		EXPECT_EQ(launchImage ? clSetKernelArg(k, 1, sizeof(cl_mem), &buffer_) : clSetKernelArg(k, 1, sizeof(n), &n),
		          CL_SUCCESS);
		SvcTestClearCalls();
		const size_t global = 1;
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		std::vector<SvcCall> ranges = SvcTestCallsOf("LMCSRVCacheBatchOpAdd");
		EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
		return ranges;
	}
};

// An image on a buffer is that buffer's storage in the cache upkeep before a launch as well: what
// the host wrote through either object counts as written to the buffer's memory, whichever of the
// two the kernel then uses. The buffer's CPU memory is cached, so a launch adds one range to the
// cache batch per CPU mark the kernel's use of the memory needs: the image argument is read-only
// (the CPU-written mark alone counts), the pointer argument is neither read- nor write-only (both
// count; CPU-read is set from creation).
TEST_F(CacheUpkeepTest, WhatTheHostWroteThroughAnImageOnABufferOrTheBufferIsKeptInStepForTheOther)
{
	struct Case
	{
		const char* name;
		bool writeImage;   // the host writes through the image, else through the buffer
		bool launchImage;  // the kernel reads the image, else writes the buffer
		size_t ranges;     // of the buffer's memory added to the cache batch by the launch
	};
	const Case cases[] = {
		{"buffer written, image read", false, true, 1},
		{"image written, image read", true, true, 1},
		{"image written, buffer used", true, false, 2},
		{"buffer written, buffer used", false, false, 2},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cl_int err = 1;
		cl_mem buffer = clCreateBuffer(context_n_, CL_MEM_READ_WRITE | kCachedCPUMemory, kBytes, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		size_t ranges = 0;
		for (const SvcCall& call : RangesOfALaunchAfterAHostWrite(buffer, c.writeImage, c.launchImage))
		{
			// The whole buffer, after a CPU access.
			if (call.args.size() == 5 && call.args[2] == 0 && call.args[3] == kBytes && call.args[4] == 3) ranges++;
		}
		EXPECT_EQ(ranges, c.ranges);
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
	}
}

// A sub-buffer is a window on its parent's memory: the cache upkeep before a launch covers the
// window, starting at the sub-buffer's origin in the parent's memory, whether the kernel uses the
// sub-buffer or an image made on it, and never the start of the parent's memory.
TEST_F(CacheUpkeepTest, TheCacheUpkeepOfASubBufferCoversItsWindowOfTheParent)
{
	constexpr size_t kOrigin = 256, kParentBytes = 1024;
	struct Case
	{
		const char* name;
		bool writeImage;   // the host writes through the image, else through the sub-buffer
		bool launchImage;  // the kernel reads the image, else writes the sub-buffer
		size_t ranges;     // added to the cache batch by the launch, each the sub-buffer's window
	};
	const Case cases[] = {
		{"sub-buffer written, sub-buffer used", false, false, 2},
		{"sub-buffer written, image read", false, true, 1},
		{"image written, image read", true, true, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cl_int err = 1;
		cl_mem parent = clCreateBuffer(context_n_, CL_MEM_READ_WRITE | kCachedCPUMemory, kParentBytes, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const cl_buffer_region window = {kOrigin, kBytes};
		cl_mem sub = clCreateSubBuffer(parent, 0, CL_BUFFER_CREATE_TYPE_REGION, &window, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const std::vector<SvcCall> calls = RangesOfALaunchAfterAHostWrite(sub, c.writeImage, c.launchImage);
		EXPECT_EQ(calls.size(), c.ranges);
		for (const SvcCall& call : calls)
		{
			// {batch, memory, offset, size, operation}
			ASSERT_EQ(call.args.size(), 5u);
			EXPECT_EQ(call.args[2], kOrigin) << "the range starts at the sub-buffer's origin";
			EXPECT_EQ(call.args[3], kBytes);
			EXPECT_EQ(call.args[4], 3u);
		}
		EXPECT_EQ(clReleaseMemObject(sub), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(parent), CL_SUCCESS);
	}
}

} // namespace
