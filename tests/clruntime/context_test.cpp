// Contexts: creation checks, info answers, reference and live-object counts, freeing once the
// last child goes, notification texts.
#include "opencl/runtime/ocl_context.h"

#include <string>

#include "runtime_fixture.h"

namespace {

// Checks contexts from creation to last release against the runtime's own bookkeeping. SetUp
// brings the runtime up and keeps its global context, so tests can compare what a call returns
// with the context list and live object count held there. The two counts differ in purpose: a
// context's reference count governs its handle, while the live object count decides when the whole
// runtime goes down. Some tests therefore mix public calls with the internal list and free
// routines.
class ContextTest : public RuntimeTest
{
protected:
	void SetUp() override
	{
		RuntimeTest::SetUp();
		gc_ = BringUp();
		// A fatal failure here makes googletest skip the test body, so the tests use gc_ without
		// checking it.
		ASSERT_NE(gc_, nullptr);
		device_ = Device();
	}
	cl_context_properties Platform() const { return reinterpret_cast<cl_context_properties>(gc_->psPlatform); }
	// Reads the property list in two calls: the first passes no buffer and learns the byte size,
	// the second fills a vector of that many words. With 8-byte words, a name, a value and the
	// terminator take 24 bytes and give 3 words.
	std::vector<cl_context_properties> Properties(cl_context ctx)
	{
		size_t size = 0;
		EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_PROPERTIES, 0, nullptr, &size), CL_SUCCESS);
		std::vector<cl_context_properties> words(size / sizeof(cl_context_properties));
		EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_PROPERTIES, size, words.data(), nullptr), CL_SUCCESS);
		return words;
	}
	OCLContext* gc_ = nullptr;
	cl_device_id device_ = nullptr;
};

TEST_F(ContextTest, PropertiesAreCopiedWithTheirTerminator)
{
	const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, Platform(), 0};
	// The cast gives both elements the same pointer type, without which the type of the braced
	// list could not be deduced.
	for (const cl_context_properties* p : {props, static_cast<const cl_context_properties*>(nullptr)})
	{
		for (int fromType = 0; fromType < 2; fromType++)
		{
			// 1 is no OpenCL status, as success is 0 and errors are negative, so the check below
			// also proves that err was written.
			cl_int err = 1;
			cl_context ctx = fromType ? VLT_clCreateContextFromType(p, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &err)
			                          : VLT_clCreateContext(p, 1, &device_, nullptr, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			ASSERT_NE(ctx, nullptr);
			const auto words = Properties(ctx);
			if (p != nullptr)
			{
				EXPECT_EQ(words, std::vector<cl_context_properties>(props, props + 3));
			}
			else
			{
				// A null list reads back as the bare terminator, one word, not as an empty answer.
				EXPECT_EQ(words, std::vector<cl_context_properties>{0});
			}
			EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
		}
	}
}

TEST_F(ContextTest, InfoAnswers)
{
	cl_context ctx = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	ASSERT_NE(ctx, nullptr);
	cl_uint u = 0;
	size_t size = 0;
	EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_REFERENCE_COUNT, sizeof(u), &u, &size), CL_SUCCESS);
	EXPECT_EQ(u, 1u);
	EXPECT_EQ(size, sizeof(cl_uint));
	EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_NUM_DEVICES, sizeof(u), &u, &size), CL_SUCCESS);
	EXPECT_EQ(u, 1u);
	cl_device_id dev = nullptr;
	EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_DEVICES, sizeof(dev), &dev, &size), CL_SUCCESS);
	EXPECT_EQ(dev, device_);
	EXPECT_EQ(size, sizeof(cl_device_id));

	SvcTestClearDebug();
	size = 0;
	u = 7;
	// 2 bytes cannot hold the 4-byte count. The starting values 0 and 7 make a write to size or u
	// visible.
	EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_REFERENCE_COUNT, 2, &u, &size), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Output parameter size not large enough to contain output value.", 2));
	EXPECT_EQ(size, sizeof(cl_uint)) << "the size needed is answered with the error";
	EXPECT_EQ(u, 7u) << "a buffer too small is left alone";
	// The context has no properties, but its list still holds the terminator, so a size of 0 is
	// too small.
	EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_PROPERTIES, 0, &u, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(VLT_clGetContextInfo(ctx, 0x1085, sizeof(u), &u, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid parameter name.", 2));
	EXPECT_EQ(VLT_clGetContextInfo(nullptr, CL_CONTEXT_REFERENCE_COUNT, sizeof(u), &u, nullptr),
	          CL_INVALID_CONTEXT);
	EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
}

TEST_F(ContextTest, CreationChecks)
{
	// Moving the platform pointer by 8 gives a value that is not null yet is not the runtime's
	// platform.
	const cl_context_properties other[] = {CL_CONTEXT_PLATFORM, Platform() + 8, 0};
	const cl_context_properties nullPlatform[] = {CL_CONTEXT_PLATFORM, 0, 0};
	// The valid platform pair comes first, so the check has to walk past it to reach the refused
	// name.
	const cl_context_properties unknown[] = {CL_CONTEXT_PLATFORM, Platform(), 0x1086, 1, 0};
	// The expected message prints the name in hexadecimal: CL_CONTEXT_PLATFORM is 0x1084.
	const cl_context_properties twice[] = {CL_CONTEXT_PLATFORM, Platform(), CL_CONTEXT_PLATFORM, Platform(), 0};
	// The property takes a cl_bool, and 2 is neither CL_FALSE (0) nor CL_TRUE (1).
	const cl_context_properties userSync2[] = {CL_CONTEXT_PLATFORM, Platform(), CL_CONTEXT_INTEROP_USER_SYNC, 2, 0};
	int tag = 0;
	cl_device_id two[] = {device_, device_};
	cl_device_id bad = reinterpret_cast<cl_device_id>(&tag);
	// Goes with the user data in the two-device row, since user data without a callback is an
	// error of its own.
	auto notify = [](const char*, const void*, size_t, void*) {};
	// Each row breaks one rule and keeps its other arguments valid, so the code and message point
	// to the check that fired. A new row should do the same.
	const struct
	{
		const cl_context_properties* props;
		cl_uint n;
		const cl_device_id* devices;
		OCLContextNotifyFn fn;
		void* user;
		cl_int err;
		const char* message;
	} cases[] = {
		{other, 1, &device_, nullptr, nullptr, CL_INVALID_PROPERTY, "Failed to validate platform properties."},
		{nullPlatform, 1, &device_, nullptr, nullptr, CL_INVALID_PROPERTY, "No platform specified within properties."},
		{unknown, 1, &device_, nullptr, nullptr, CL_INVALID_PROPERTY, "Invalid context property type."},
		{twice, 1, &device_, nullptr, nullptr, CL_INVALID_PROPERTY, "Context property 1084 given more than once."},
		{userSync2, 1, &device_, nullptr, nullptr, CL_INVALID_PROPERTY, "Invalid value of CL_CONTEXT_INTEROP_USER_SYNC."},
		{nullptr, 1, &device_, nullptr, &tag, CL_INVALID_VALUE, "Invalid parameter combination."},
		{nullptr, 0, &device_, nullptr, nullptr, CL_INVALID_VALUE, "No device provided."},
		{nullptr, 1, nullptr, nullptr, nullptr, CL_INVALID_VALUE, "No device provided."},
		{nullptr, 2, two, notify, &tag, CL_INVALID_DEVICE, "Multiple devices not supported."},
		{nullptr, 1, &bad, nullptr, nullptr, CL_INVALID_DEVICE, "Invalid device handle."},
	};
	for (const auto& c : cases)
	{
		SvcTestClearDebug();
		// Starts as CL_SUCCESS, so a refusal that leaves err unwritten is caught.
		cl_int err = 0;
		EXPECT_EQ(VLT_clCreateContext(c.props, c.n, c.devices, c.fn, c.user, &err), nullptr) << c.message;
		EXPECT_EQ(err, c.err) << c.message;
		EXPECT_TRUE(Logged(c.message, 2)) << c.message;
	}
	// The ten refused creations must leave neither a listed context nor a counted object.
	EXPECT_EQ(gc_->sContextList.count, 0u);
	EXPECT_EQ(gc_->ui32LiveObjects, 0u);

	// The type is a bit mask: GPU with CPU succeeds through the GPU bit, CPU alone finds no
	// device, and 0 is an invalid type, not a missing device.
	const struct
	{
		cl_device_type type;
		cl_int err;
	} types[] = {{CL_DEVICE_TYPE_DEFAULT, CL_SUCCESS}, {CL_DEVICE_TYPE_ALL, CL_SUCCESS},
	             {CL_DEVICE_TYPE_CPU, CL_DEVICE_NOT_FOUND}, {CL_DEVICE_TYPE_ACCELERATOR, CL_DEVICE_NOT_FOUND},
	             {CL_DEVICE_TYPE_CUSTOM, CL_DEVICE_NOT_FOUND}, {CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU, CL_SUCCESS},
	             {0, CL_INVALID_DEVICE_TYPE}};
	for (const auto& t : types)
	{
		cl_int err = 1;
		cl_context ctx = VLT_clCreateContextFromType(nullptr, t.type, nullptr, nullptr, &err);
		EXPECT_EQ(err, t.err) << t.type;
		if (ctx != nullptr)
		{
			EXPECT_EQ(ctx->psDevice, &gc_->asDevices[0]);
			EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
		}
	}
	cl_int err = 0;
	// The callback combination is checked before the properties here.
	EXPECT_EQ(VLT_clCreateContextFromType(other, CL_DEVICE_TYPE_GPU, nullptr, &tag, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	// Without the user data, the wrong platform is the one fault left to report.
	EXPECT_EQ(VLT_clCreateContextFromType(other, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_PROPERTY);
}

// A retain raises the live object count as well as the reference count, so the live count goes 1,
// 2, 1 and, with the final release, 0.
TEST_F(ContextTest, CountsAndTearDown)
{
	cl_context ctx = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	ASSERT_NE(ctx, nullptr);
	EXPECT_EQ(gc_->ui32LiveObjects, 1u);
	EXPECT_EQ(VLT_clRetainContext(ctx), CL_SUCCESS);
	EXPECT_EQ(ctx->ui32RefCount, 2u);
	EXPECT_EQ(gc_->ui32LiveObjects, 2u);
	EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
	EXPECT_EQ(gc_->ui32LiveObjects, 1u);
	EXPECT_TRUE(OCL_IsContextValid(ctx));
	EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
	// The last object gone: the runtime is torn down.
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
	EXPECT_EQ(VLT_clRetainContext(ctx), CL_INVALID_CONTEXT);
	EXPECT_EQ(VLT_clReleaseContext(ctx), CL_INVALID_CONTEXT);
	cl_uint u = 0;
	// With the runtime gone, the info query answers CL_OUT_OF_RESOURCES, where retain and release
	// report an invalid context.
	EXPECT_EQ(VLT_clGetContextInfo(ctx, CL_CONTEXT_REFERENCE_COUNT, sizeof(u), &u, nullptr), CL_OUT_OF_RESOURCES);
}

TEST_F(ContextTest, ForeignHandlesAreRefused)
{
	cl_context ctx = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	// The copy has the same contents as the real context, so its refusal has to come from its
	// address.
	_cl_context copy = *ctx;
	SvcTestClearDebug();
	EXPECT_EQ(VLT_clRetainContext(nullptr), CL_INVALID_CONTEXT);
	EXPECT_TRUE(Logged("Invalid NULL context handle.", 2));
	EXPECT_TRUE(Logged("Invalid context.", 2));
	EXPECT_EQ(VLT_clRetainContext(&copy), CL_INVALID_CONTEXT);
	EXPECT_EQ(VLT_clReleaseContext(&copy), CL_INVALID_CONTEXT);
	EXPECT_EQ(ctx->ui32RefCount, 1u);
	EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
}

TEST_F(ContextTest, ReleasedContextLivesUntilItsLastChildGoes)
{
	cl_context ctx = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	// The address of this int serves as a list entry. It is no real memory object, so nothing may
	// look inside it.
	int child = 0;
	ASSERT_TRUE(OCL_MemObjListAppend(&ctx->sMemObjList, reinterpret_cast<_cl_mem*>(&child)));
	// The child object's own count keeps the runtime up.
	OCL_IncLiveObjectCount(gc_);
	EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
	EXPECT_NE(OCL_ContextListFind(gc_->sContextList, ctx), nullptr);
	// A count of 0 with the context still listed is the waiting state: new references are refused,
	// but the struct stays for its child.
	EXPECT_EQ(ctx->ui32RefCount, 0u);
	EXPECT_EQ(VLT_clRetainContext(ctx), CL_INVALID_CONTEXT);
	// The child's free routine.
	OCL_MemObjListRemove(&ctx->sMemObjList, reinterpret_cast<_cl_mem*>(&child));
	// Frees what the release had to keep, now that the reference count is 0 and the memory object
	// list is empty.
	EXPECT_EQ(OCL_FreeUnusedContext(ctx), 1u);
	EXPECT_EQ(gc_->sContextList.count, 0u);
	// Pairs with the increment above. The context list is read first because the last live object
	// takes the runtime down.
	OCL_DecLiveObjectCount(gc_);
}

TEST_F(ContextTest, DestroyingAnUnlistedContextFails)
{
	auto* stray = static_cast<_cl_context*>(calloc(1, sizeof(_cl_context)));
	SvcTestClearDebug();
	// The context is in no list, so the call returns 0 and the memory stays with the test to free.
	EXPECT_EQ(OCL_FreeUnusedContext_Immediate(stray), 0u);
	EXPECT_TRUE(Logged("Failed to destroy the context.", 2));
	free(stray);
}

struct Notified
{
	std::vector<std::string> texts;
};

TEST_F(ContextTest, NotificationTexts)
{
	Notified seen;
	// The lambda captures nothing, which lets it convert to a plain callback pointer; the recorder
	// arrives through the user argument.
	auto fn = [](const char* text, const void* info, size_t cb, void* user) {
		EXPECT_EQ(info, nullptr);
		EXPECT_EQ(cb, 0u);
		static_cast<Notified*>(user)->texts.push_back(text);
	};
	cl_context ctx = VLT_clCreateContext(nullptr, 1, &device_, fn, &seen, nullptr);
	ASSERT_NE(ctx, nullptr);
	const std::string longText(400, 'x');
	EXPECT_EQ(OCL_NotifyContextError(ctx, OCL_NOTIFY_API_ERROR, "%s", longText.c_str()), 1u);
	EXPECT_EQ(OCL_NotifyContextError(ctx, OCL_NOTIFY_API_ERROR, "Invalid %s", "filter mode"), 1u);
	// Returns 1 like the two calls before it, but the text does not reach the callback: three
	// calls, two texts.
	EXPECT_EQ(OCL_NotifyContextError(ctx, OCL_NOTIFY_INTERNAL, "internal"), 1u);
	ASSERT_EQ(seen.texts.size(), 2u);
	// 400 characters are cut to 255, what a 256-byte buffer holds beside its terminator.
	EXPECT_EQ(seen.texts[0], std::string(255, 'x'));
	EXPECT_EQ(seen.texts[1], "Invalid filter mode");
	EXPECT_EQ(OCL_NotifyContextError(nullptr, OCL_NOTIFY_API_ERROR, "x"), 0u);
	cl_context quiet = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	// A context without a callback has nobody to tell, and the result is 0, as for a null context.
	EXPECT_EQ(OCL_NotifyContextError(quiet, OCL_NOTIFY_API_ERROR, "x"), 0u);
	EXPECT_EQ(VLT_clReleaseContext(quiet), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseContext(ctx), CL_SUCCESS);
}

TEST_F(ContextTest, TimestampNeverDecreases)
{
	cl_int err = 1;
	uint64_t last = OCL_GetTimestampNs(&err);
	EXPECT_EQ(err, CL_SUCCESS);
	for (int i = 0; i < 100; i++)
	{
		const uint64_t now = OCL_GetTimestampNs(nullptr);
		// Equal readings are allowed: the clock counts microseconds, so two quick calls can agree,
		// and each value is a multiple of 1000.
		EXPECT_GE(now, last);
		EXPECT_EQ(now % 1000, 0u);
		last = now;
	}
	// A reading below the previous one counts as a wrap of the microsecond clock.
	gc_->ui64LastTimestampNs = 0xFFFFFFFFu;
	// 0xFFFFFFFF microseconds, or 4,294,967,295,000 ns, is the most a 32-bit microsecond count can
	// express, so a larger result shows that the wrap was added in.
	EXPECT_GT(OCL_GetTimestampNs(nullptr), 0xFFFFFFFFull * 1000u);
	EXPECT_EQ(gc_->ui32TimestampWraps, 1u);
}

}  // namespace
