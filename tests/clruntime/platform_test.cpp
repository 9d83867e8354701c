// Platform and device queries: every value of the platform and device tables, size queries,
// short buffers, bad names and handles.
#include <cstring>

#include "runtime_fixture.h"

namespace {

// Compares the answers of the platform and device queries with values written out here, through
// the calls an application makes. Most tests bring the runtime up first and then look at return
// codes, sizes, buffers and logged messages; a few leave it down to see which calls start it. One
// table of device rows drives a single loop, with two helpers that turn a row into its expected
// size and its number. The debug log and the record of service calls carry over from step to step,
// so a test clears them where an older entry could be mistaken for a new one.
const char kExtensions[] =
	"cl_khr_icd cl_khr_3d_image_writes cl_khr_image2d_from_buffer cl_khr_byte_addressable_store "
	"cl_khr_global_int32_base_atomics cl_khr_global_int32_extended_atomics "
	"cl_khr_local_int32_base_atomics cl_khr_local_int32_extended_atomics cl_khr_egl_image cl_khr_spir "
	"cl_vlt_yuv_image cl_vlt_mipmap_image cles_khr_int64 cl_vlt_cached_allocations cl_vlt_use_gralloc_ptr";
// The literals above are joined with nothing between them, so each but the last has to end in a
// space. A lost space or a changed name alters the count and stops the build here, before the
// platform and device rows that share this text fail.
static_assert(sizeof(kExtensions) == 359, "358 characters and the NUL");

using PlatformTest = RuntimeTest;

// Starts with the runtime down and asks for the count alone, which is allowed without an array. An
// array with zero entries, or entries without an array, is refused.
TEST_F(PlatformTest, GetPlatformIDsChecksItsArguments)
{
	cl_uint n = 0;
	EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_SUCCESS);
	EXPECT_EQ(n, 1u);
	cl_platform_id platforms[3] = {nullptr, nullptr, nullptr};
	EXPECT_EQ(VLT_clGetPlatformIDs(0, platforms, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(VLT_clGetPlatformIDs(3, nullptr, nullptr), CL_INVALID_VALUE);
	// Set back to 0 so that the 1 below has to come from this call and not from the first one.
	n = 0;
	EXPECT_EQ(VLT_clGetPlatformIDs(3, platforms, &n), CL_SUCCESS);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(platforms[0], OCL_GetInitialisedGlobalContext()->psPlatform);
	// Three slots are offered for one platform; the slots beyond the answer keep their nulls.
	EXPECT_EQ(platforms[1], nullptr);
	EXPECT_EQ(OCL_GetInitialisedGlobalContext()->ui32LiveObjects, 0u) << "queries do not count";
}

TEST_F(PlatformTest, GetPlatformInfoNeedsTheRuntimeUpOrItsOwnHandle)
{
	size_t size = 0;
	// A null handle stands for the platform only while the runtime is up; the tests below pass it
	// after bring-up and are answered.
	EXPECT_EQ(VLT_clGetPlatformInfo(nullptr, CL_PLATFORM_NAME, 0, nullptr, &size), CL_INVALID_PLATFORM);
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr) << "the query does not bring it up";
	// The platform record outlives tear-downs: an application that kept the handle (as the ICD
	// loader does) is answered.
	cl_platform_id platform = (*OCL_GetGlobalContextPtr())->psPlatform;
	char name[64] = {};
	EXPECT_EQ(VLT_clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name), name, &size), CL_SUCCESS);
	EXPECT_STREQ(name, "Lumacore Quelt");
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
	// A record on the stack is non-null and well formed but is not the runtime's own, so it is
	// refused while the kept handle above was answered.
	_cl_platform_id other{nullptr, 1};
	EXPECT_EQ(VLT_clGetPlatformInfo(&other, CL_PLATFORM_NAME, sizeof(name), name, &size), CL_INVALID_PLATFORM);
}

TEST_F(PlatformTest, EveryPlatformTextWithItsSize)
{
	const struct
	{
		cl_platform_info name;
		const char* text;
	} cases[] = {
		{0x900, "EMBEDDED_PROFILE"},     {0x901, "OpenCL 1.2 "},           {0x902, "Lumacore Quelt"},
		{0x903, "Veltrano Technologies"}, {0x904, kExtensions},           {0x920, "VLT"},
	};
	// This call also brings the runtime up, which the null handle in the loop depends on.
	cl_platform_id platform = nullptr;
	ASSERT_EQ(VLT_clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		// The reported size counts the NUL: "VLT" is 3 characters, so 4 bytes are expected, the
		// buffer gets 8, and byte 4 has to keep its 'x'.
		const size_t length = strlen(c.text) + 1;
		for (cl_platform_id handle : {platform, static_cast<cl_platform_id>(nullptr)})
		{
			size_t size = 0;
			ASSERT_EQ(VLT_clGetPlatformInfo(handle, c.name, 0, nullptr, &size), CL_SUCCESS);
			EXPECT_EQ(size, length);
			std::vector<char> buffer(length + 4, 'x');
			size = 0;
			ASSERT_EQ(VLT_clGetPlatformInfo(handle, c.name, length, buffer.data(), &size), CL_SUCCESS);
			EXPECT_EQ(size, length);
			EXPECT_STREQ(buffer.data(), c.text);
			EXPECT_EQ(buffer[length], 'x');
		}
		// One byte short, 3 for "VLT": the text without its NUL would fit, but the call has to
		// refuse it and not cut it off.
		std::vector<char> shortBuffer(length - 1, 'x');
		// Each row logs the same message, so without the clearing a match left by the previous row
		// would satisfy the check below.
		SvcTestClearDebug();
		size_t size = 0;
		EXPECT_EQ(VLT_clGetPlatformInfo(platform, c.name, length - 1, shortBuffer.data(), &size),
		          CL_INVALID_VALUE);
		// A refused call leaves the buffer as it was, with no partial text, yet still reports the
		// size needed so that the caller can try again.
		EXPECT_EQ(std::string(shortBuffer.begin(), shortBuffer.end()), std::string(length - 1, 'x'));
		EXPECT_EQ(size, length);
		EXPECT_TRUE(Logged("clGetPlatformInfo: CL_INVALID_VALUE (uiParamValueSize < uReturnLength+1)", 2));
	}
}

TEST_F(PlatformTest, GetPlatformInfoRefusesForeignPlatformsAndUnknownNames)
{
	OCLContext* gc = BringUp();
	char buffer[64];
	// A copy has the same contents at another address, so equal contents are not enough to pass as
	// the platform.
	_cl_platform_id fake = *gc->psPlatform;
	EXPECT_EQ(VLT_clGetPlatformInfo(&fake, CL_PLATFORM_NAME, sizeof(buffer), buffer, nullptr), CL_INVALID_PLATFORM);
	EXPECT_TRUE(Logged("clGetPlatformInfo: CL_INVALID_PLATFORM", 2));
	// 0x905 is one past the extensions name, 0x904. The null handle is accepted here because the
	// runtime is up, so the error is about the name.
	EXPECT_EQ(VLT_clGetPlatformInfo(nullptr, 0x905, sizeof(buffer), buffer, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("clGetPlatformInfo: uiParamName (905) CL_INVALID_VALUE", 2));
}

TEST_F(PlatformTest, GetDeviceIDsByTypeAndArguments)
{
	OCLContext* gc = BringUp();
	// The type is a bit mask and one matching bit is enough: GPU with CPU succeeds, while CPU
	// alone is a valid type that finds nothing. A bit outside the defined ones spoils the whole
	// mask, so GPU | 0x20 is invalid although the GPU bit is set. 0xFFFFFFFF is CL_DEVICE_TYPE_ALL
	// and is accepted; all 64 bits set is not.
	const struct
	{
		cl_device_type type;
		cl_int result;
		// Null on the successful rows, which is fine because the text is looked up only when a
		// failure is expected.
		const char* message;
	} cases[] = {
		{CL_DEVICE_TYPE_DEFAULT, CL_SUCCESS, nullptr},
		{CL_DEVICE_TYPE_GPU, CL_SUCCESS, nullptr},
		{0xFFFFFFFFull, CL_SUCCESS, nullptr},
		{CL_DEVICE_TYPE_CPU, CL_DEVICE_NOT_FOUND, "Device not found."},
		{CL_DEVICE_TYPE_ACCELERATOR, CL_DEVICE_NOT_FOUND, "Device not found."},
		{CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, CL_SUCCESS, nullptr},
		{CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU, CL_SUCCESS, nullptr},
		{CL_DEVICE_TYPE_CUSTOM, CL_DEVICE_NOT_FOUND, "Device not found."},
		{CL_DEVICE_TYPE_GPU | 0x20, CL_INVALID_DEVICE_TYPE, "Invalid device type."},
		{0xFFFFFFFFFFFFFFFFull, CL_INVALID_DEVICE_TYPE, "Invalid device type."},
		{0, CL_INVALID_DEVICE_TYPE, "Invalid device type."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.type);
		SvcTestClearDebug();
		// Zeroed for each row, so a handle in slot 0 was written by this call and a null in slot 1
		// shows that nothing followed it.
		cl_device_id devices[5] = {};
		cl_uint n = 0;
		EXPECT_EQ(VLT_clGetDeviceIDs(nullptr, c.type, 5, devices, &n), c.result);
		if (c.result == CL_SUCCESS)
		{
			EXPECT_EQ(devices[0], &gc->asDevices[0]);
			EXPECT_EQ(devices[1], nullptr) << "one handle whatever num_entries is";
			EXPECT_EQ(n, 1u);
		}
		else
		{
			EXPECT_TRUE(Logged(c.message, 2));
		}
	}
	cl_device_id device = nullptr;
	cl_uint n = 0;
	// Zero entries without an array is the count-only form. The two calls after it break the
	// pairing in opposite ways, and each has a message of its own although the code is the same.
	EXPECT_EQ(VLT_clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_GPU, 0, nullptr, &n), CL_SUCCESS);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(VLT_clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_GPU, 1, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("No device provided.", 2));
	EXPECT_EQ(VLT_clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_GPU, 0, &device, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid parameter combination.", 2));
	// Again a copy of the real record: refused by its address, while the genuine handle in the
	// last call works just as null does.
	_cl_platform_id fake = *gc->psPlatform;
	EXPECT_EQ(VLT_clGetDeviceIDs(&fake, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_INVALID_PLATFORM);
	EXPECT_TRUE(Logged("Invalid platform.", 2));
	EXPECT_EQ(VLT_clGetDeviceIDs(gc->psPlatform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
}

TEST_F(PlatformTest, GetDeviceIDsBringsTheRuntimeUp)
{
	cl_uint n = 0;
	// Nothing has brought the runtime up before this call, so the context found afterwards is the
	// work of the query, even though it asked only for a count.
	EXPECT_EQ(VLT_clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_ALL, 0, nullptr, &n), CL_SUCCESS);
	EXPECT_NE(OCL_GetInitialisedGlobalContext(), nullptr);
}

// Tells how the bytes of an answer are to be read, and so decides both the expected size and the
// way the number is compared. cl_bool answers go under Uint and bit fields under Ulong, as those
// are their underlying types; a null handle is read as a Size of 0.
enum class V
{
	Uint,
	Size,
	Ulong,
	Text,
};

// One expected answer. Number kinds use the value and leave the text null; the text kind uses the
// text and leaves the value 0.
struct DeviceCase
{
	cl_device_info name;
	V kind;
	cl_ulong value;
	// Has to be non-null for V::Text rows, because the size helper measures it with strlen.
	const char* text;
};

// Expected answers under this fixture, so some depend on its surroundings, such as the clock and
// the missing compiler. Bit fields hold the combined flags: the device type 4 is
// CL_DEVICE_TYPE_GPU, and the queue properties 3 are out-of-order execution (1) plus profiling
// (2). A new row needs the kind that matches the width the query writes, or the size check fails.
const DeviceCase kDeviceCases[] = {
	{CL_DEVICE_TYPE, V::Ulong, 4, nullptr},
	{CL_DEVICE_VENDOR_ID, V::Uint, 1, nullptr},
	{CL_DEVICE_MAX_COMPUTE_UNITS, V::Uint, 4, nullptr},
	{CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, V::Uint, 3, nullptr},
	{CL_DEVICE_MAX_WORK_GROUP_SIZE, V::Size, 512, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, V::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, V::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, V::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, V::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, V::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, V::Uint, 0, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, V::Uint, 0, nullptr},
	{CL_DEVICE_MAX_CLOCK_FREQUENCY, V::Uint, 400, nullptr}, // the stand-in's 400 MHz
	{CL_DEVICE_ADDRESS_BITS, V::Uint, 32, nullptr},
	{CL_DEVICE_MAX_READ_IMAGE_ARGS, V::Uint, 8, nullptr},
	{CL_DEVICE_MAX_WRITE_IMAGE_ARGS, V::Uint, 1, nullptr},
	{CL_DEVICE_MAX_MEM_ALLOC_SIZE, V::Ulong, 0x4000000, nullptr},
	{CL_DEVICE_IMAGE2D_MAX_WIDTH, V::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE2D_MAX_HEIGHT, V::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE3D_MAX_WIDTH, V::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE3D_MAX_HEIGHT, V::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE3D_MAX_DEPTH, V::Size, 2048, nullptr},
	{CL_DEVICE_IMAGE_SUPPORT, V::Uint, 1, nullptr},
	{CL_DEVICE_MAX_PARAMETER_SIZE, V::Size, 1024, nullptr},
	{CL_DEVICE_MAX_SAMPLERS, V::Uint, 8, nullptr},
	{CL_DEVICE_MEM_BASE_ADDR_ALIGN, V::Uint, 1024, nullptr},
	{CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, V::Uint, 128, nullptr},
	{CL_DEVICE_SINGLE_FP_CONFIG, V::Ulong, 0x2A, nullptr},
	{CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, V::Uint, 2, nullptr},
	{CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, V::Uint, 64, nullptr},
	{CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, V::Ulong, 0x8000, nullptr},
	{CL_DEVICE_GLOBAL_MEM_SIZE, V::Ulong, 0x8000000, nullptr},
	{CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, V::Ulong, 0x100000, nullptr},
	{CL_DEVICE_MAX_CONSTANT_ARGS, V::Uint, 4, nullptr},
	{CL_DEVICE_LOCAL_MEM_TYPE, V::Uint, 1, nullptr},
	{CL_DEVICE_LOCAL_MEM_SIZE, V::Ulong, 4096, nullptr},
	{CL_DEVICE_ERROR_CORRECTION_SUPPORT, V::Uint, 0, nullptr},
	{CL_DEVICE_PROFILING_TIMER_RESOLUTION, V::Size, 1000, nullptr},
	{CL_DEVICE_ENDIAN_LITTLE, V::Uint, 1, nullptr},
	{CL_DEVICE_AVAILABLE, V::Uint, 1, nullptr},
	{CL_DEVICE_COMPILER_AVAILABLE, V::Uint, 0, nullptr}, // no compiler module on the path
	{CL_DEVICE_LINKER_AVAILABLE, V::Uint, 0, nullptr},
	{CL_DEVICE_EXECUTION_CAPABILITIES, V::Ulong, 1, nullptr},
	{CL_DEVICE_QUEUE_PROPERTIES, V::Ulong, 3, nullptr},
	{CL_DEVICE_NAME, V::Text, 0, "Lumacore Quelt Q5210"},
	{CL_DEVICE_VENDOR, V::Text, 0, "Veltrano Technologies"},
	{CL_DRIVER_VERSION, V::Text, 0, "1.6@5190274"},
	{CL_DEVICE_PROFILE, V::Text, 0, "EMBEDDED_PROFILE"},
	{CL_DEVICE_VERSION, V::Text, 0, "OpenCL 1.2 "},
	{CL_DEVICE_EXTENSIONS, V::Text, 0, kExtensions},
	{CL_DEVICE_DOUBLE_FP_CONFIG, V::Ulong, 0, nullptr},
	{CL_DEVICE_HOST_UNIFIED_MEMORY, V::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, V::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, V::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, V::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, V::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, V::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, V::Uint, 0, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, V::Uint, 0, nullptr},
	{CL_DEVICE_OPENCL_C_VERSION, V::Text, 0, "OpenCL C 1.2 "},
	{CL_DEVICE_BUILT_IN_KERNELS, V::Text, 0, ""},
	{CL_DEVICE_IMAGE_MAX_BUFFER_SIZE, V::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE_MAX_ARRAY_SIZE, V::Size, 8192, nullptr},
	{CL_DEVICE_PARENT_DEVICE, V::Size, 0, nullptr}, // a null handle
	{CL_DEVICE_PARTITION_MAX_SUB_DEVICES, V::Uint, 1, nullptr},
	{CL_DEVICE_PARTITION_PROPERTIES, V::Size, 0, nullptr}, // one 0 property
	{CL_DEVICE_PARTITION_AFFINITY_DOMAIN, V::Ulong, 0, nullptr},
	{CL_DEVICE_REFERENCE_COUNT, V::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_INTEROP_USER_SYNC, V::Uint, 1, nullptr},
	{CL_DEVICE_PRINTF_BUFFER_SIZE, V::Size, 0x10000, nullptr},
	{CL_DEVICE_IMAGE_PITCH_ALIGNMENT_KHR, V::Uint, 64, nullptr},
	{CL_DEVICE_IMAGE_BASE_ADDRESS_ALIGNMENT_KHR, V::Uint, 64, nullptr},
	{0x40E0, V::Text, 0, "1.2"},
};

// Gives the exact size the query should report, which the loop also uses for its buffers. Text
// includes the NUL, so "1.2" gives 4.
size_t SizeOf(const DeviceCase& c)
{
	switch (c.kind)
	{
	case V::Uint: return sizeof(cl_uint);
	case V::Size: return sizeof(size_t);
	case V::Ulong: return sizeof(cl_ulong);
	case V::Text: return strlen(c.text) + 1;
	}
	// Reached only if the kind is none of the enumerators; each case above returns.
	return 0;
}

// Copies out just the bytes the kind covers and widens them, so that one comparison against a
// cl_ulong serves all number rows: a Uint of 400 is 4 bytes read and 400 returned. memcpy is used
// because a byte buffer promises no alignment or type for a direct read.
cl_ulong Read(const DeviceCase& c, const unsigned char* bytes)
{
	cl_uint u = 0;
	size_t s = 0;
	cl_ulong l = 0;
	switch (c.kind)
	{
	case V::Uint: memcpy(&u, bytes, sizeof(u)); return u;
	case V::Size: memcpy(&s, bytes, sizeof(s)); return s;
	// Takes the Ulong rows. Text rows do not come here, as the caller compares them as strings.
	default: memcpy(&l, bytes, sizeof(l)); return l;
	}
}

// Puts each row through three calls: the size alone, a buffer that fits exactly, and one declared
// a byte too short.
TEST_F(PlatformTest, EveryDeviceValueWithItsSizeAndShortBuffers)
{
	BringUp();
	cl_device_id device = Device();
	for (const DeviceCase& c : kDeviceCases)
	{
		// Names the failing row in hexadecimal, the way the CL headers write these constants.
		SCOPED_TRACE(testing::Message() << "param 0x" << std::hex << c.name);
		const size_t expectedSize = SizeOf(c);
		// An unlikely starting value, so that a call which succeeds without writing the size is
		// caught.
		size_t size = 12345;
		ASSERT_EQ(VLT_clGetDeviceInfo(device, c.name, 0, nullptr, &size), CL_SUCCESS);
		EXPECT_EQ(size, expectedSize);

		// Eight bytes more than declared, filled with a pattern: for a Uint row the value takes
		// bytes 0 to 3 and byte 4 has to stay 0xCC.
		std::vector<unsigned char> buffer(expectedSize + 8, 0xCC);
		size = 0;
		ASSERT_EQ(VLT_clGetDeviceInfo(device, c.name, expectedSize, buffer.data(), &size), CL_SUCCESS);
		EXPECT_EQ(size, expectedSize);
		if (c.kind == V::Text)
		{
			EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), c.text);
		}
		else
		{
			EXPECT_EQ(Read(c, buffer.data()), c.value);
		}
		EXPECT_EQ(buffer[expectedSize], 0xCC) << "nothing beyond the value";

		SvcTestClearDebug();
		// The buffer has the full size although the call is told one byte less. A full write would
		// therefore land inside the vector and show up as changed bytes, not damage the heap.
		std::vector<unsigned char> shortBuffer(expectedSize, 0xCC);
		EXPECT_EQ(VLT_clGetDeviceInfo(device, c.name, expectedSize - 1, shortBuffer.data(), nullptr),
		          CL_INVALID_VALUE);
		EXPECT_EQ(shortBuffer, std::vector<unsigned char>(expectedSize, 0xCC));
		// Text and number answers refuse a short buffer with the same code but different messages.
		EXPECT_TRUE(Logged(c.kind == V::Text ? "Output string not long enough to contain output value."
		                                     : "Output parameter size not large enough to contain output value.",
		                   2));
	}
}

// Covers answers the table cannot hold: a handle known only at run time, an array, and a list that
// may be empty.
TEST_F(PlatformTest, DeviceValuesThatAreHandlesOrLists)
{
	OCLContext* gc = BringUp();
	cl_device_id device = Device();
	cl_platform_id platform = nullptr;
	size_t size = 0;
	ASSERT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, &size), CL_SUCCESS);
	EXPECT_EQ(platform, gc->psPlatform);
	EXPECT_EQ(size, sizeof(cl_platform_id));

	// Three sizes are expected; the 77 in the fourth slot is a guard against writing too many.
	size_t sizes[4] = {1, 1, 1, 77};
	// Room for two of the three sizes is too little: the list is refused and not shortened.
	EXPECT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, 2 * sizeof(size_t), sizes, nullptr),
	          CL_INVALID_VALUE);
	ASSERT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, 3 * sizeof(size_t), sizes, &size),
	          CL_SUCCESS);
	EXPECT_EQ(size, 3 * sizeof(size_t));
	EXPECT_EQ(sizes[0], 512u);
	EXPECT_EQ(sizes[1], 512u);
	EXPECT_EQ(sizes[2], 512u);
	EXPECT_EQ(sizes[3], 77u);

	// Not a sub-device: no partition type, size 0; a 0 word only where there is room.
	cl_device_partition_property type[2] = {7, 7};
	size = 99;
	ASSERT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_PARTITION_TYPE, sizeof(type), type, &size), CL_SUCCESS);
	EXPECT_EQ(size, 0u);
	EXPECT_EQ(type[0], 0);
	EXPECT_EQ(type[1], 7);
	// Put back to 7 because the call before wrote a 0 here, which would hide a write by the next
	// one.
	type[0] = 7;
	ASSERT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_PARTITION_TYPE, 0, type, &size), CL_SUCCESS);
	EXPECT_EQ(type[0], 7) << "a zero-sized buffer is not written";
}

TEST_F(PlatformTest, ClockFallsBackTo200MHzWhenTheServicesCannotSay)
{
	BringUp();
	cl_device_id device = Device();
	// Armed after the runtime is up, so the query itself has to ask the services for the clock.
	// The table's 400 comes from the same call when it works.
	SvcTestFailCall("LMCSRVGetDevClockSpeed", 1);
	cl_uint mhz = 0;
	ASSERT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof(mhz), &mhz, nullptr), CL_SUCCESS);
	EXPECT_EQ(mhz, 200u);
}

TEST_F(PlatformTest, CompilerProbeLoadsTheModuleAndLeavesNothingBehind)
{
	OCLContext* gc = BringUp();
	cl_device_id device = Device();
	// Starts as true so that the false answer has to be written by the query.
	cl_bool available = CL_TRUE;
	ASSERT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_COMPILER_AVAILABLE, sizeof(available), &available, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(available, CL_FALSE);
	// Global-context creation also looks for the shader debugger; only the compiler loads count.
	std::vector<SvcCall> loads;
	for (const SvcCall& call : SvcTestCallsOf("LMCSRVLoadLibrary"))
	{
		if (call.texts.at(0) != "libLMCDebugger.so")
		{
			loads.push_back(call);
		}
	}
	// One query makes one attempt to load the compiler module. The attempt fails here, which is
	// why the answer is false.
	ASSERT_EQ(loads.size(), 1u);
	EXPECT_EQ(loads[0].texts.at(0), "libclcompiler.so");

	// A loaded compiler module answers without probing.
	gc->hCompilerLibrary = gc;
	// Forgets the load made above; otherwise the check for no loads could not pass.
	SvcTestClearCalls();
	ASSERT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_LINKER_AVAILABLE, sizeof(available), &available, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(available, CL_TRUE);
	EXPECT_TRUE(SvcTestCallsOf("LMCSRVLoadLibrary").empty());
	// The field was set to the context's address, which is no library handle, so it is cleared
	// before anything later can take it for a loaded module.
	gc->hCompilerLibrary = nullptr;
}

TEST_F(PlatformTest, BadDevicesAndNames)
{
	OCLContext* gc = BringUp();
	cl_device_id device = Device();
	cl_uint value = 0;
	auto* offByOne = reinterpret_cast<cl_device_id>(reinterpret_cast<char*>(device) + 1);
	// Three ways to be wrong: null, an address one byte into the real record, and the next slot of
	// the device array, which is properly aligned but is not a device on offer.
	const cl_device_id bad[] = {nullptr, offByOne, &gc->asDevices[1]};
	for (cl_device_id handle : bad)
	{
		SvcTestClearDebug();
		EXPECT_EQ(VLT_clGetDeviceInfo(handle, CL_DEVICE_VENDOR_ID, sizeof(value), &value, nullptr), CL_INVALID_DEVICE);
		EXPECT_TRUE(Logged("Invalid device handle.", 2));
		EXPECT_TRUE(Logged("Invalid device.", 2));
		EXPECT_EQ(VLT_clRetainDevice(handle), CL_INVALID_DEVICE);
		EXPECT_EQ(VLT_clReleaseDevice(handle), CL_INVALID_DEVICE);
	}
	// The refused retains and releases have not moved the count of live objects in either
	// direction.
	EXPECT_EQ(gc->ui32LiveObjects, 0u);
	// A name the CL headers define is still refused if this device has no answer for it. 0x0FFF
	// below is one under the first device name, CL_DEVICE_TYPE.
	EXPECT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_HALF_FP_CONFIG, sizeof(value), &value, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid parameter name.", 2));
	EXPECT_EQ(VLT_clGetDeviceInfo(device, 0x0FFF, sizeof(value), &value, nullptr), CL_INVALID_VALUE);
}

TEST_F(PlatformTest, SubDevicesAreNotSupported)
{
	BringUp();
	cl_device_id device = Device();
	cl_uint n = 9;
	// Without a property list the call fails before it touches the count, so n keeps its 9. With a
	// well-formed list the code is the same, but the count is set to 0.
	EXPECT_EQ(VLT_clCreateSubDevices(device, nullptr, 1, nullptr, &n), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid partition property.", 2));
	EXPECT_EQ(n, 9u);
	const cl_device_partition_property props[] = {CL_DEVICE_PARTITION_EQUALLY, 1, 0};
	EXPECT_EQ(VLT_clCreateSubDevices(device, props, 1, nullptr, &n), CL_INVALID_VALUE);
	EXPECT_EQ(n, 0u);
	// The property list would be refused too; the device error wins because the handle is checked
	// first.
	EXPECT_EQ(VLT_clCreateSubDevices(nullptr, props, 1, nullptr, &n), CL_INVALID_DEVICE);
}

TEST_F(PlatformTest, DeviceCallsBringTheRuntimeUp)
{
	// The handle is the device record's fixed address, valid again once the runtime is up.
	cl_device_id device = Device();
	ShutDown();
	cl_uint value = 0;
	EXPECT_EQ(VLT_clGetDeviceInfo(device, CL_DEVICE_VENDOR_ID, sizeof(value), &value, nullptr), CL_SUCCESS);
	EXPECT_EQ(value, 1u);
	ShutDown();
	// The runtime is down again when the retain arrives. After the matching release it is down
	// once more, so the pair leaves nothing holding it up.
	EXPECT_EQ(VLT_clRetainDevice(device), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseDevice(device), CL_SUCCESS);
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
}

}  // namespace
