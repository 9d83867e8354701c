// Kernel launches as applications make them through the ICD loader: NDRange and Task commands over
// one to three dimensions, the dispatch words and in-register constants the GPU reads from the
// compute stream, the launch checks with their errors and notifications, the ordering of launches
// by markers, barriers and waits, and device printf output printed when a launch completes.
#include <algorithm>
#include <cstring>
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
		context_n_ = clCreateContext(nullptr, 1, &device_, Note, &notes_, &err);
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
		for (cl_event e : events_) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		for (cl_kernel k : kernels_) EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		for (cl_command_queue q : queues_) EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer_), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
		EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_n_), CL_SUCCESS);
		CompilerIcdTest::TearDown();
		SvcTestClearAppHints();
	}
	static void CL_CALLBACK Note(const char* text, const void*, size_t, void* user)
	{
		static_cast<std::vector<std::string>*>(user)->push_back(text);
	}
	cl_program Build(cl_context context)
	{
		cl_int err = 1;
		const char* source = kKernels;
		cl_program p = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		EXPECT_EQ(clBuildProgram(p, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
		return p;
	}
	cl_kernel Kernel(const char* name, cl_program program = nullptr)
	{
		cl_int err = 1;
		cl_kernel k = clCreateKernel(program != nullptr ? program : program_, name, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		kernels_.push_back(k);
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
	// 256 bytes of int after the first aligned position (4): 68 registers, 272 bytes, 5 units of 64.
	EXPECT_EQ((d[0].words[0] >> 18) & 0x3FFFu, 5u);
	EXPECT_EQ(d[0].constantWords(10), 4u) << "the area's offset in registers";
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
};

const RefusalCase kRefusals[] = {
	{"work dimension 0", "sizes", 0, {64}, {}, CL_INVALID_WORK_DIMENSION, "Invalid work dimensions"},
	{"work dimension 4", "sizes", 4, {64, 1, 1, 1}, {}, CL_INVALID_WORK_DIMENSION, "Invalid work dimensions"},
	{"no global size", "sizes", 1, {}, {}, CL_INVALID_GLOBAL_WORK_SIZE, "Cannot have NULL global work size"},
	{"a zero global size", "sizes", 2, {64, 0}, {}, CL_INVALID_GLOBAL_WORK_SIZE,
	 "Global work size is invalid for work dim 1"},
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
};

TEST_F(LaunchTest, BadLaunchesAreRefusedWithTheirErrorAndLeaveNothing)
{
	cl_kernel sizes = Sizes();
	cl_kernel scratch = Kernel("scratch");
	cl_int n = 1;
	ASSERT_EQ(clSetKernelArg(scratch, 0, 16384, nullptr), CL_SUCCESS);
	ASSERT_EQ(clSetKernelArg(scratch, 1, sizeof(n), &n), CL_SUCCESS);
	cl_kernel fixed = Kernel("fixed");
	ASSERT_EQ(clSetKernelArg(fixed, 0, sizeof(n), &n), CL_SUCCESS);
	cl_kernel say = Kernel("say");
	for (const RefusalCase& c : kRefusals)
	{
		SCOPED_TRACE(c.name);
		notes_.clear();
		cl_kernel k = c.kernel == nullptr                   ? nullptr
		              : std::string(c.kernel) == "sizes"    ? sizes
		              : std::string(c.kernel) == "scratch"  ? scratch
		              : std::string(c.kernel) == "fixed"    ? fixed
		                                                    : say;
		cl_event e = nullptr;
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, k, c.dims, nullptr, c.global.empty() ? nullptr : c.global.data(),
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

} // namespace
