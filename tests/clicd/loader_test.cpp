// libclcompute through the OpenCL ICD loader: the platform and device, the exports and the
// dispatch table reaching the same implementations, and a whole application's life: a context,
// in-order and out-of-order queues with profiling, buffers and sub-buffers, user events with
// callbacks and commands that depend on them, and the release of everything.
// clSetCommandQueueProperty, the OpenCL 1.0 call that 1.1 deprecated, is declared only so.
#define CL_USE_DEPRECATED_OPENCL_1_0_APIS
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "icd_fixture.h"

namespace {

std::string PlatformText(cl_platform_id platform, cl_platform_info name)
{
	char text[512] = {};
	EXPECT_EQ(clGetPlatformInfo(platform, name, sizeof(text), text, nullptr), CL_SUCCESS);
	return text;
}

TEST_F(IcdTest, TheLoaderFindsThePlatformAndItsDevice)
{
	EXPECT_EQ(PlatformText(platform_, CL_PLATFORM_NAME), "Lumacore Quelt");
	EXPECT_EQ(PlatformText(platform_, CL_PLATFORM_ICD_SUFFIX_KHR), "VLT");
	char name[128] = {};
	EXPECT_EQ(clGetDeviceInfo(device_, CL_DEVICE_NAME, sizeof(name), name, nullptr), CL_SUCCESS);
	EXPECT_STREQ(name, "Lumacore Quelt Q5210");
	// Calls reach the runtime: a kernel of a program never built is refused.
	cl_int err = 1;
	cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const char* source = "kernel void k() {}";
	cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(clCreateKernel(program, "k", &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_PROGRAM_EXECUTABLE);
	EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
	EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

TEST_F(IcdTest, ExportsAndTheDispatchTableReachTheSameImplementations)
{
	void* library = dlopen(CLCOMPUTE_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(library, nullptr) << dlerror();
	auto getPlatforms = reinterpret_cast<decltype(&clGetPlatformIDs)>(dlsym(library, "clGetPlatformIDs"));
	auto getDeviceInfo = reinterpret_cast<decltype(&clGetDeviceInfo)>(dlsym(library, "clGetDeviceInfo"));
	using GetExtensionFn = void* (*)(const char*);
	auto getExtension = reinterpret_cast<GetExtensionFn>(dlsym(library, "clGetExtensionFunctionAddress"));
	ASSERT_NE(getPlatforms, nullptr);
	ASSERT_NE(getDeviceInfo, nullptr);
	ASSERT_NE(getExtension, nullptr);
	EXPECT_EQ(dlsym(library, "OCL_GetDispatchTable"), nullptr) << "the runtime's own symbols stay hidden";
	EXPECT_EQ(dlsym(library, "clEnqueueAcquireGrallocObjectsVLT"), nullptr) << "extensions are looked up, not exported";
	cl_platform_id direct = nullptr;
	ASSERT_EQ(getPlatforms(1, &direct, nullptr), CL_SUCCESS);
	EXPECT_EQ(direct, platform_) << "one platform, whichever road";
	cl_uint viaExport = 0;
	cl_uint viaLoader = 0;
	EXPECT_EQ(getDeviceInfo(device_, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(cl_uint), &viaExport, nullptr), CL_SUCCESS);
	EXPECT_EQ(clGetDeviceInfo(device_, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(cl_uint), &viaLoader, nullptr), CL_SUCCESS);
	EXPECT_EQ(viaExport, viaLoader);
	EXPECT_EQ(getExtension("clEnqueueAcquireGrallocObjectsVLT"), reinterpret_cast<void*>(acquire_));
	// The dispatch table is the first word of every handle.
	EXPECT_EQ(*reinterpret_cast<void**>(direct), *reinterpret_cast<void**>(device_));
	dlclose(library);
}

// Device types are a bitfield: a value selects the device when any of its bits names the GPU
// (CL_DEVICE_TYPE_DEFAULT is the GPU here), finds none when its bits name only other types, and is
// refused only when it holds bits no type has (CL_DEVICE_TYPE_ALL but all of them).
TEST_F(IcdTest, DeviceTypesSelectTheGPUByAnyOfTheirBits)
{
	struct Case
	{
		const char* what;
		cl_device_type type;
		cl_int expected;
	};
	const Case cases[] = {
		{"GPU", CL_DEVICE_TYPE_GPU, CL_SUCCESS},
		{"default", CL_DEVICE_TYPE_DEFAULT, CL_SUCCESS},
		{"all", CL_DEVICE_TYPE_ALL, CL_SUCCESS},
		{"GPU | CPU", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU, CL_SUCCESS},
		{"5: default | GPU", 5, CL_SUCCESS},
		{"default | accelerator", CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_ACCELERATOR, CL_SUCCESS},
		{"every type's bit", 0x1F, CL_SUCCESS},
		{"CPU", CL_DEVICE_TYPE_CPU, CL_DEVICE_NOT_FOUND},
		{"accelerator", CL_DEVICE_TYPE_ACCELERATOR, CL_DEVICE_NOT_FOUND},
		{"custom", CL_DEVICE_TYPE_CUSTOM, CL_DEVICE_NOT_FOUND},
		{"CPU | accelerator | custom", CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM,
		 CL_DEVICE_NOT_FOUND},
		{"0", 0, CL_INVALID_DEVICE_TYPE},
		{"bit 5", 0x20, CL_INVALID_DEVICE_TYPE},
		{"GPU and bit 5", CL_DEVICE_TYPE_GPU | 0x20, CL_INVALID_DEVICE_TYPE},
		{"GPU and bit 32", CL_DEVICE_TYPE_GPU | (cl_device_type(1) << 32), CL_INVALID_DEVICE_TYPE},
		{"all and bit 32", CL_DEVICE_TYPE_ALL | (cl_device_type(1) << 32), CL_INVALID_DEVICE_TYPE},
	};
	const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform_), 0};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		cl_device_id found = nullptr;
		cl_uint count = 99;
		EXPECT_EQ(clGetDeviceIDs(platform_, c.type, 1, &found, &count), c.expected);
		if (c.expected == CL_SUCCESS)
		{
			EXPECT_EQ(found, device_);
			EXPECT_EQ(count, 1u);
		}
		cl_int err = 1;
		cl_context context = clCreateContextFromType(props, c.type, nullptr, nullptr, &err);
		EXPECT_EQ(err, c.expected);
		EXPECT_EQ(context != nullptr, c.expected == CL_SUCCESS);
		if (context != nullptr)
		{
			cl_device_id in = nullptr;
			EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_DEVICES, sizeof(in), &in, nullptr), CL_SUCCESS);
			EXPECT_EQ(in, device_);
			EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
		}
	}
}

// The properties of OpenCL's context table, each at most once: CL_CONTEXT_PLATFORM naming the
// platform (or left out: the runtime's platform is the one) and CL_CONTEXT_INTEROP_USER_SYNC with
// CL_TRUE or CL_FALSE, in either order; the context keeps them as given. A name given twice, an
// unknown name or a value the property does not take is refused, by clCreateContext and
// clCreateContextFromType alike. The loader sends a clCreateContextFromType to the platform its list
// names, and answers CL_INVALID_PLATFORM itself to a list that names none: an application reaches
// the runtime's own export for those.
TEST_F(IcdTest, ContextPropertiesFollowTheContextTable)
{
	const auto platform = reinterpret_cast<cl_context_properties>(platform_);
	void* library = dlopen(CLCOMPUTE_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(library, nullptr) << dlerror();
	const auto exportedFromType =
		reinterpret_cast<decltype(&clCreateContextFromType)>(dlsym(library, "clCreateContextFromType"));
	ASSERT_NE(exportedFromType, nullptr);
	struct Case
	{
		const char* what;
		std::vector<cl_context_properties> properties;
		cl_int expected;
	};
	const Case cases[] = {
		{"the platform", {CL_CONTEXT_PLATFORM, platform, 0}, CL_SUCCESS},
		{"an empty list", {0}, CL_SUCCESS},
		{"user sync without the platform", {CL_CONTEXT_INTEROP_USER_SYNC, CL_TRUE, 0}, CL_SUCCESS},
		{"user sync on", {CL_CONTEXT_PLATFORM, platform, CL_CONTEXT_INTEROP_USER_SYNC, CL_TRUE, 0}, CL_SUCCESS},
		{"user sync off, first", {CL_CONTEXT_INTEROP_USER_SYNC, CL_FALSE, CL_CONTEXT_PLATFORM, platform, 0},
		 CL_SUCCESS},
		{"the platform twice", {CL_CONTEXT_PLATFORM, platform, CL_CONTEXT_PLATFORM, platform, 0}, CL_INVALID_PROPERTY},
		{"user sync twice",
		 {CL_CONTEXT_PLATFORM, platform, CL_CONTEXT_INTEROP_USER_SYNC, CL_TRUE, CL_CONTEXT_INTEROP_USER_SYNC, CL_TRUE,
		  0},
		 CL_INVALID_PROPERTY},
		{"user sync 2", {CL_CONTEXT_PLATFORM, platform, CL_CONTEXT_INTEROP_USER_SYNC, 2, 0}, CL_INVALID_PROPERTY},
		{"an unknown name", {CL_CONTEXT_PLATFORM, platform, 0x1099, 0, 0}, CL_INVALID_PROPERTY},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const bool namesPlatform =
			std::find(c.properties.begin(), c.properties.end(), CL_CONTEXT_PLATFORM) != c.properties.end();
		for (const std::string road : {"with the device", "from type", "from type, exported"})
		{
			if (road == "from type" && !namesPlatform)
			{
				continue;
			}
			cl_int err = 1;
			cl_context context =
				road == "with the device"
					? clCreateContext(c.properties.data(), 1, &device_, nullptr, nullptr, &err)
					: (road == "from type" ? clCreateContextFromType : exportedFromType)(
						  c.properties.data(), CL_DEVICE_TYPE_GPU, nullptr, nullptr, &err);
			EXPECT_EQ(err, c.expected) << road;
			if (context == nullptr)
			{
				continue;
			}
			std::vector<cl_context_properties> kept(c.properties.size() + 1, -1);
			size_t size = 0;
			EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_PROPERTIES, kept.size() * sizeof(cl_context_properties),
			                           kept.data(), &size),
			          CL_SUCCESS);
			EXPECT_EQ(size, c.properties.size() * sizeof(cl_context_properties));
			kept.resize(c.properties.size());
			EXPECT_EQ(kept, c.properties);
			EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
		}
	}
}

struct Callbacks
{
	std::mutex lock;
	std::condition_variable cond;
	std::vector<cl_int> statuses;
	void Wait(size_t n)
	{
		std::unique_lock<std::mutex> guard(lock);
		cond.wait_for(guard, std::chrono::seconds(5), [&] { return statuses.size() >= n; });
	}
};

void CL_CALLBACK OnEvent(cl_event, cl_int status, void* user)
{
	auto* c = static_cast<Callbacks*>(user);
	std::lock_guard<std::mutex> guard(c->lock);
	c->statuses.push_back(status);
	c->cond.notify_all();
}

TEST_F(IcdTest, AnApplicationsLifeEndsWithEverythingReleased)
{
	cl_int err = 1;
	const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform_), 0};
	cl_context context = clCreateContext(props, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_command_queue inOrder = clCreateCommandQueue(context, device_, CL_QUEUE_PROFILING_ENABLE, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_command_queue outOfOrder = clCreateCommandQueue(
		context, device_, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE, &err);
	ASSERT_EQ(err, CL_SUCCESS);

	// Buffers and a sub-buffer.
	std::vector<unsigned char> bytes(1024);
	for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i);
	cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(), bytes.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_buffer_region region{256, 512};
	cl_mem sub = clCreateSubBuffer(buffer, CL_MEM_READ_ONLY, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	size_t offset = 0;
	EXPECT_EQ(clGetMemObjectInfo(sub, CL_MEM_OFFSET, sizeof(offset), &offset, nullptr), CL_SUCCESS);
	EXPECT_EQ(offset, 256u);
	cl_mem parent = nullptr;
	EXPECT_EQ(clGetMemObjectInfo(sub, CL_MEM_ASSOCIATED_MEMOBJECT, sizeof(parent), &parent, nullptr), CL_SUCCESS);
	EXPECT_EQ(parent, buffer);
	cl_mem gralloc = GrallocBuffer(context);

	// User events with callbacks, and commands that depend on them.
	Callbacks callbacks;
	cl_event gate = clCreateUserEvent(context, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(clSetEventCallback(gate, CL_COMPLETE, OnEvent, &callbacks), CL_SUCCESS);
	cl_event acquired = nullptr;
	cl_event released = nullptr;
	ASSERT_EQ(acquire_(inOrder, 1, &gralloc, 1, &gate, &acquired), CL_SUCCESS);
	ASSERT_EQ(release_(inOrder, 1, &gralloc, 0, nullptr, &released), CL_SUCCESS);
	ASSERT_EQ(clSetEventCallback(released, CL_COMPLETE, OnEvent, &callbacks), CL_SUCCESS);
	cl_event other = nullptr;
	cl_mem second = GrallocBuffer(context);
	ASSERT_EQ(acquire_(outOfOrder, 1, &second, 1, &gate, &other), CL_SUCCESS);
	EXPECT_EQ(clFlush(inOrder), CL_SUCCESS);
	cl_int status = 99;
	EXPECT_EQ(clGetEventInfo(acquired, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(status, CL_QUEUED) << "waits for the user event";
	EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	cl_event all[3] = {acquired, released, other};
	EXPECT_EQ(clWaitForEvents(3, all), CL_SUCCESS);
	for (cl_event e : all)
	{
		EXPECT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr), CL_SUCCESS);
		EXPECT_EQ(status, CL_COMPLETE);
	}
	cl_ulong queued = 0;
	cl_ulong end = 0;
	EXPECT_EQ(clGetEventProfilingInfo(released, CL_PROFILING_COMMAND_QUEUED, sizeof(queued), &queued, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(clGetEventProfilingInfo(released, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr), CL_SUCCESS);
	EXPECT_LE(queued, end);
	callbacks.Wait(2);
	EXPECT_EQ(callbacks.statuses, (std::vector<cl_int>{CL_COMPLETE, CL_COMPLETE}));
	ASSERT_EQ(release_(outOfOrder, 1, &second, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(clFinish(outOfOrder), CL_SUCCESS);
	EXPECT_EQ(clFinish(inOrder), CL_SUCCESS);

	for (cl_event e : {gate, acquired, released, other}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	for (cl_mem m : {sub, buffer, gralloc, second}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	for (cl_command_queue q : {inOrder, outOfOrder}) EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
	EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
	// The last release tears the runtime down; the fixture checks what the services still hold.
}

struct LastReleaseCase
{
	const char* name;
	bool flush;      // clFlush before the releases
	bool outOfOrder;
	bool queueLast;  // the queue released last, else the context
};

const LastReleaseCase kLastReleases[] = {
	{"flushed, in-order, queue last", true, false, true},
	{"flushed, out-of-order, context last", true, true, false},
	{"not flushed, in-order, context last", false, false, false},
	{"not flushed, out-of-order, queue last", false, true, true},
};

// Releasing every object while enqueued work has not finished (a copy the firmware holds until the
// releases are under way, commands never flushed) runs that work and its callbacks: the
// release of the queue flushes it, and the last release lets the work finish before the runtime
// goes. Nothing is left behind (the fixture checks the services' handles, the leak check the heap).
TEST_F(IcdTest, TheLastReleaseLetsEnqueuedWorkFinishAndRunItsCallbacks)
{
	constexpr size_t kCommands = 3;
	for (const LastReleaseCase& c : kLastReleases)
	{
		SCOPED_TRACE(c.name);
		cl_int err = 1;
		cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_command_queue queue =
			clCreateCommandQueue(context, device_, c.outOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const std::vector<unsigned char> bytes(256, 0x5A);
		cl_mem source = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(),
		                               const_cast<unsigned char*>(bytes.data()), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_mem target = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes.size(), nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_mem written = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes.size(), nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		SvcTestFirmwareSetManual(true);
		Callbacks callbacks;
		// A copy the firmware holds, and writes of another buffer (behind it on the in-order queue).
		std::vector<cl_event> events(kCommands);
		ASSERT_EQ(clEnqueueCopyBuffer(queue, source, target, 0, 0, bytes.size(), 0, nullptr, &events[0]), CL_SUCCESS);
		for (size_t i = 1; i < kCommands; i++)
		{
			ASSERT_EQ(clEnqueueWriteBuffer(queue, written, CL_FALSE, 0, 16, bytes.data(), 0, nullptr, &events[i]),
			          CL_SUCCESS);
		}
		for (cl_event e : events) ASSERT_EQ(clSetEventCallback(e, CL_COMPLETE, OnEvent, &callbacks), CL_SUCCESS);
		if (c.flush)
		{
			ASSERT_EQ(clFlush(queue), CL_SUCCESS);
			EXPECT_EQ(SvcTestFirmwarePending(), 1u) << "the copy is held in the firmware";
		}
		// The firmware runs again once the releases are under way.
		std::thread firmware([] {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			SvcTestFirmwareSetManual(false);
		});
		for (cl_event e : events) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		for (cl_mem m : {source, target, written}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
		if (c.queueLast)
		{
			EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
			EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
		}
		else
		{
			EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
			EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
		}
		firmware.join();
		callbacks.Wait(kCommands);
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		EXPECT_EQ(callbacks.statuses, std::vector<cl_int>(kCommands, CL_COMPLETE));
		ExpectServicesAtStart();
	}
}

// clSetCommandQueueProperty, the OpenCL 1.0 call that 1.1 deprecated, reaches the runtime through
// the loader's dispatch table: the queue is checked, then the property bits; the properties the
// queue was created with are written out, and any change is refused with CL_INVALID_OPERATION, as
// the queue keeps them.
TEST_F(IcdTest, SettingAQueuePropertyIsRefusedAndChangesNothing)
{
	cl_int err = 1;
	cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_command_queue_properties kProfiling = CL_QUEUE_PROFILING_ENABLE;
	const cl_command_queue_properties kOutOfOrder = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
	for (cl_command_queue_properties created : {cl_command_queue_properties(0), kProfiling, kOutOfOrder | kProfiling})
	{
		SCOPED_TRACE(created);
		cl_command_queue queue = clCreateCommandQueue(context, device_, created, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const std::pair<cl_command_queue_properties, cl_bool> changes[] = {
			{kProfiling, CL_TRUE}, {kProfiling, CL_FALSE}, {kOutOfOrder, CL_TRUE},
			{kOutOfOrder | kProfiling, CL_FALSE}, {0, CL_TRUE},
		};
		for (const auto& change : changes)
		{
			cl_command_queue_properties old = 0xBAD;
			EXPECT_EQ(clSetCommandQueueProperty(queue, change.first, change.second, &old), CL_INVALID_OPERATION)
				<< change.first << " " << change.second;
			EXPECT_EQ(old, created);
			EXPECT_EQ(clSetCommandQueueProperty(queue, change.first, change.second, nullptr), CL_INVALID_OPERATION);
		}
		cl_command_queue_properties old = 0xBAD;
		EXPECT_EQ(clSetCommandQueueProperty(queue, 4, CL_TRUE, &old), CL_INVALID_VALUE) << "no such property";
		EXPECT_EQ(old, created);
		cl_command_queue_properties now = 0xBAD;
		EXPECT_EQ(clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof(now), &now, nullptr), CL_SUCCESS);
		EXPECT_EQ(now, created);
		EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
	}
	// A handle of the runtime that is no queue (the loader dispatches it through the same table).
	cl_command_queue_properties old = 0xBAD;
	EXPECT_EQ(clSetCommandQueueProperty(reinterpret_cast<cl_command_queue>(context), kProfiling, CL_TRUE, &old),
	          CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(old, cl_command_queue_properties(0xBAD));
	EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

}  // namespace
