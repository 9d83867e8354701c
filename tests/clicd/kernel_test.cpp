// Kernels as applications use them through the ICD loader: kernels made from built programs, their
// arguments of every kind set and refused, and the kernel, argument and work-group queries.
#include <cstring>

#include "compiler_fixture.h"

namespace {

// Tests address these kernels by position: argument indices 0 to 10 of every_kind, and the source
// order every_kind, second, plain, hinted for clCreateKernelsInProgram. Adding, removing or moving
// a kernel or an argument changes the counts 4 and 11 and the indices in the tables below.
const char kKernels[] = R"CL(
typedef struct { int a; float b; } Pair;
__kernel __attribute__((reqd_work_group_size(8, 4, 1)))
void every_kind(__global const float4* restrict in, __local int* scratch, __constant float* table, float v,
                Pair p, read_only image2d_t img, sampler_t smp, write_only image3d_t vol,
                volatile __global int* flags, __local long* wide, int unused)
{
	scratch[0] = (int)in[0].x + p.a + (int)table[0] + (int)v;
	wide[0] = scratch[0];
	flags[0] = (int)wide[0];
}
__kernel void second(int x) { printf("x=%d %s\n", x, "abc"); }
__kernel void plain() {}
__kernel __attribute__((work_group_size_hint(16, 2, 1))) void hinted(__global int* p) { p[0] = 1; }
)CL";

// Fixture that owns one program built from kKernels, a buffer and a sampler. Whatever the helpers
// make is put in kernels_ or programs_ and released once in TearDown, so a test must not drop such
// a reference without taking one of its own.
class KernelTest : public CompilerIcdTest
{
protected:
	// The base runs first because context_ and device_ are used right after it. A failed ASSERT
	// here ends SetUp, and googletest then skips the test body but still runs TearDown.
	void SetUp() override
	{
		CompilerIcdTest::SetUp();
		// OpenCL status codes are zero or negative, so starting at 1 makes a call that never
		// writes err fail the check.
		cl_int err = 1;
		const char* source = kKernels;
		program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		// The option keeps argument names and type names in the program; the tests that read them
		// through ArgText depend on it.
		ASSERT_EQ(clBuildProgram(program_, 1, &device_, "-cl-kernel-arg-info", nullptr, nullptr), CL_SUCCESS);
		buffer_ = clCreateBuffer(context_, CL_MEM_READ_WRITE, 256, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		sampler_ = clCreateSampler(context_, CL_FALSE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err);
		ASSERT_EQ(err, CL_SUCCESS);
	}
	// Kernels go before the programs they came from, and the base goes last because the objects
	// here were made in its context. The checks are EXPECT, so one failed release does not stop
	// the others.
	void TearDown() override
	{
		for (cl_kernel k : kernels_) EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		for (cl_program p : programs_) EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
		EXPECT_EQ(clReleaseSampler(sampler_), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer_), CL_SUCCESS);
		// Null when a test has already released the program itself, as
		// AKernelKeepsItsProgramUntilItGoes does.
		if (program_ != nullptr) { EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS); }
		CompilerIcdTest::TearDown();
	}

	// Makes a kernel from whatever program_ holds at the moment and records it for TearDown. A
	// failure is reported without ending the test and gives null, so callers that go on to use the
	// handle assert on it first.
	cl_kernel Kernel(const char* name)
	{
		cl_int err = 1;
		cl_kernel k = clCreateKernel(program_, name, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		if (k != nullptr) kernels_.push_back(k);
		return k;
	}
	// Asks for the size first, then for the text. The size counts the terminating null and the
	// string keeps it, so "plain" comes back as 6 characters and must be compared with
	// std::string("plain", 6), not with the bare literal.
	std::string Text(cl_kernel k, cl_kernel_info name)
	{
		size_t size = 0;
		EXPECT_EQ(clGetKernelInfo(k, name, 0, nullptr, &size), CL_SUCCESS);
		std::string text(size, '\0');
		EXPECT_EQ(clGetKernelInfo(k, name, size, &text[0], nullptr), CL_SUCCESS);
		return text;
	}
	// Same two calls as Text, for one argument by its position; the result also keeps its
	// terminating null.
	std::string ArgText(cl_kernel k, cl_uint index, cl_kernel_arg_info name)
	{
		size_t size = 0;
		EXPECT_EQ(clGetKernelArgInfo(k, index, name, 0, nullptr, &size), CL_SUCCESS);
		std::string text(size, '\0');
		EXPECT_EQ(clGetKernelArgInfo(k, index, name, size, &text[0], nullptr), CL_SUCCESS);
		return text;
	}
	// T must be the exact type OpenCL defines for the query: the address and access qualifiers are
	// 32-bit, the type qualifier is a 64-bit bit field. The size check catches a T of the wrong
	// width.
	template <typename T> T ArgWord(cl_kernel k, cl_uint index, cl_kernel_arg_info name)
	{
		T value{};
		size_t size = 0;
		EXPECT_EQ(clGetKernelArgInfo(k, index, name, sizeof(value), &value, &size), CL_SUCCESS);
		EXPECT_EQ(size, sizeof(T));
		return value;
	}

	// The program built again from its own binary, released with the test.
	cl_program Rebuilt(cl_program p)
	{
		// The result is kept in programs_ and program_ stays as it was, so Kernel() goes on using
		// the first program; kernels of the rebuilt one come from KernelOf.
		cl_program again = BuiltFromBinary(context_, device_, ProgramBinary(p));
		programs_.push_back(again);
		return again;
	}
	// kKernels (or another source) built with the options, released with the test.
	cl_program Built(const char* options, const char* source = kKernels)
	{
		cl_int err = 1;
		cl_program p = clCreateProgramWithSource(context_, 1, &source, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		// The check does not return, so the program is stored for release whether or not the build
		// succeeded.
		EXPECT_EQ(clBuildProgram(p, 1, &device_, options, nullptr, nullptr), CL_SUCCESS);
		programs_.push_back(p);
		return p;
	}
	// Puts p in program_ for the length of one Kernel() call, so the kernel is checked and
	// recorded in the same way. Kernel() has no fatal check and comes back on failure too, which
	// lets the restore below run.
	cl_kernel KernelOf(cl_program p, const char* name)
	{
		cl_program kept = program_;
		program_ = p;
		cl_kernel k = Kernel(name);
		program_ = kept;
		return k;
	}

	cl_program program_ = nullptr;
	// Programs beyond program_, from Built and Rebuilt.
	std::vector<cl_program> programs_;
	cl_mem buffer_ = nullptr;
	cl_sampler sampler_ = nullptr;
	std::vector<cl_kernel> kernels_;
};

TEST_F(KernelTest, KernelsAreMadeByNameOrAllAtOnce)
{
	cl_kernel k = Kernel("every_kind");
	ASSERT_NE(k, nullptr);
	// Ten letters and the terminating null.
	EXPECT_EQ(Text(k, CL_KERNEL_FUNCTION_NAME), std::string("every_kind", 11));
	cl_uint count = 0;
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr), CL_SUCCESS);
	EXPECT_EQ(count, 11u);
	cl_context context = nullptr;
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_CONTEXT, sizeof(context), &context, nullptr), CL_SUCCESS);
	EXPECT_EQ(context, context_);
	cl_program program = nullptr;
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr), CL_SUCCESS);
	EXPECT_EQ(program, program_);
	// Takes the count from 1 to 2; the release below brings it back to 1, which is the reference
	// TearDown drops.
	EXPECT_EQ(clRetainKernel(k), CL_SUCCESS);
	cl_uint refs = 0;
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_REFERENCE_COUNT, sizeof(refs), &refs, nullptr), CL_SUCCESS);
	EXPECT_EQ(refs, 2u);
	EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
	// Two bytes cannot hold the 4-byte cl_uint.
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, 2, &count, nullptr), CL_INVALID_VALUE) << "too small";
	EXPECT_EQ(clGetKernelInfo(k, 0x1234, sizeof(count), &count, nullptr), CL_INVALID_VALUE);

	cl_uint made = 0;
	// With no array the call only reports how many kernels there are.
	EXPECT_EQ(clCreateKernelsInProgram(program_, 0, nullptr, &made), CL_SUCCESS);
	EXPECT_EQ(made, 4u);
	// Starts as nulls so that the check after the refused call can tell that no handle was
	// written.
	cl_kernel all[4] = {};
	// Three places for four kernels: the call must refuse as a whole, not fill the three.
	EXPECT_EQ(clCreateKernelsInProgram(program_, 3, all, &made), CL_INVALID_VALUE);
	EXPECT_EQ(all[0], nullptr) << "nothing made";
	// Fatal on failure, because the next lines hand all four handles to TearDown and to Text.
	ASSERT_EQ(clCreateKernelsInProgram(program_, 4, all, &made), CL_SUCCESS);
	for (cl_kernel each : all) kernels_.push_back(each);
	EXPECT_EQ(Text(all[1], CL_KERNEL_FUNCTION_NAME), std::string("second", 7));
	EXPECT_EQ(Text(all[2], CL_KERNEL_FUNCTION_NAME), std::string("plain", 6));
	EXPECT_EQ(clGetKernelInfo(all[2], CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr), CL_SUCCESS);
	EXPECT_EQ(count, 0u);
}

TEST_F(KernelTest, CreationRefusesBadNamesAndPrograms)
{
	cl_int err = 1;
	EXPECT_EQ(clCreateKernel(program_, "missing", &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_KERNEL_NAME);
	// A null name is an invalid value, while a name the program lacks is an invalid kernel name.
	EXPECT_EQ(clCreateKernel(program_, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	// A live object of another type is used, not an arbitrary address, because the ICD loader
	// reads its dispatch table through the handle before the driver can look at the type.
	EXPECT_EQ(clCreateKernel(reinterpret_cast<cl_program>(buffer_), "plain", &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_PROGRAM);
	EXPECT_EQ(clRetainKernel(nullptr), CL_INVALID_KERNEL);
	EXPECT_EQ(clReleaseKernel(nullptr), CL_INVALID_KERNEL);
	EXPECT_EQ(clSetKernelArg(nullptr, 0, 4, nullptr), CL_INVALID_KERNEL);
}

TEST_F(KernelTest, AKernelKeepsItsProgramUntilItGoes)
{
	cl_kernel k = Kernel("plain");
	ASSERT_EQ(clReleaseProgram(program_), CL_SUCCESS);
	// The application's reference is gone, so TearDown must not release it again. From here only
	// the kernel keeps the program alive, and the queries below have to be answered from it.
	program_ = nullptr;
	cl_program program = nullptr;
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr), CL_SUCCESS);
	size_t size = 0;
	EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_FUNCTION_NAME, 0, nullptr, &size), CL_SUCCESS);
	EXPECT_EQ(size, 6u);
}

// One clSetKernelArg call on every_kind and the status it must return.
struct ArgCase
{
	const char* name;
	cl_uint index;
	// The size passed to the call, which need not be the true size of the value.
	size_t size;
	// Chooses what the value pointer points at. kNull passes a null pointer, while kNullHandle
	// passes a valid pointer to a handle that is null; for an image both are refused.
	enum { kNull, kBuffer, kSampler, kBytes, kNullHandle, kContext, kImage, kReleasedSampler, kForeignSampler } value;
	cl_int result;
};

// Rows run in order on one kernel. The struct's 8 bytes are its int and its float. Rows wrong in
// both size and value expect CL_INVALID_ARG_SIZE, as with a buffer of size 2 given to the image,
// so size is judged before value. Index 11 is one past the last argument, 10.
const ArgCase kArgCases[] = {
	{"a buffer", 0, sizeof(cl_mem), ArgCase::kBuffer, CL_SUCCESS},
	{"a null buffer", 0, sizeof(cl_mem), ArgCase::kNull, CL_SUCCESS},
	{"a buffer of the wrong size", 0, 2, ArgCase::kBuffer, CL_INVALID_ARG_SIZE},
	{"a sampler given as a buffer", 0, sizeof(cl_mem), ArgCase::kSampler, CL_INVALID_MEM_OBJECT},
	{"a local area", 1, 64, ArgCase::kNull, CL_SUCCESS},
	{"a local area of no size", 1, 0, ArgCase::kNull, CL_INVALID_ARG_SIZE},
	{"a local area with a value", 1, 64, ArgCase::kBytes, CL_INVALID_ARG_VALUE},
	{"a constant buffer", 2, sizeof(cl_mem), ArgCase::kBuffer, CL_SUCCESS},
	{"a float", 3, sizeof(cl_float), ArgCase::kBytes, CL_SUCCESS},
	{"a float of the wrong size", 3, 2, ArgCase::kBytes, CL_INVALID_ARG_SIZE},
	{"a float without a value", 3, sizeof(cl_float), ArgCase::kNull, CL_INVALID_ARG_VALUE},
	{"a struct", 4, 8, ArgCase::kBytes, CL_SUCCESS},
	{"an image given a buffer", 5, sizeof(cl_mem), ArgCase::kBuffer, CL_INVALID_MEM_OBJECT},
	{"an image", 5, sizeof(cl_mem), ArgCase::kImage, CL_SUCCESS},
	// Only a buffer may be null: an image argument always needs its image.
	{"a null image", 5, sizeof(cl_mem), ArgCase::kNull, CL_INVALID_MEM_OBJECT},
	{"an image given a null handle", 5, sizeof(cl_mem), ArgCase::kNullHandle, CL_INVALID_MEM_OBJECT},
	{"a null image of the wrong size", 5, 2, ArgCase::kNull, CL_INVALID_ARG_SIZE},
	{"an image of the wrong size", 5, 2, ArgCase::kBuffer, CL_INVALID_ARG_SIZE},
	{"a sampler", 6, sizeof(cl_sampler), ArgCase::kSampler, CL_SUCCESS},
	{"a sampler of the wrong size", 6, 2, ArgCase::kSampler, CL_INVALID_ARG_SIZE},
	{"a buffer given as a sampler", 6, sizeof(cl_sampler), ArgCase::kBuffer, CL_INVALID_SAMPLER},
	{"an image given as a sampler", 6, sizeof(cl_sampler), ArgCase::kImage, CL_INVALID_SAMPLER},
	{"a context given as a sampler", 6, sizeof(cl_sampler), ArgCase::kContext, CL_INVALID_SAMPLER},
	{"bytes given as a sampler", 6, sizeof(cl_sampler), ArgCase::kBytes, CL_INVALID_SAMPLER},
	{"a null handle given as a sampler", 6, sizeof(cl_sampler), ArgCase::kNullHandle, CL_INVALID_SAMPLER},
	{"a released sampler", 6, sizeof(cl_sampler), ArgCase::kReleasedSampler, CL_INVALID_SAMPLER},
	{"a sampler of another context", 6, sizeof(cl_sampler), ArgCase::kForeignSampler, CL_INVALID_SAMPLER},
	// A sampler argument samples with one: a null value would leave it with none, reported as set.
	{"a null sampler", 6, sizeof(cl_sampler), ArgCase::kNull, CL_INVALID_SAMPLER},
	{"an index past the end", 11, sizeof(cl_mem), ArgCase::kBuffer, CL_INVALID_ARG_INDEX},
};

TEST_F(KernelTest, ArgumentsOfEveryKindAreSetOrRefused)
{
	cl_kernel k = Kernel("every_kind");
	ASSERT_NE(k, nullptr);
	// Serves as the float, as the struct and as a sampler handle that names nothing. The 64-byte
	// local row points here too, though the array has 16 bytes: it must be refused for having a
	// value at all.
	const unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8};
	const cl_mem none = nullptr;
	cl_int err = 1;
	const cl_image_format format = {CL_RGBA, CL_UNORM_INT8};
	cl_mem image = clCreateImage2D(context_, CL_MEM_READ_ONLY, &format, 4, 4, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// A sampler of other settings, released: its handle no longer names a sampler.
	cl_sampler released = clCreateSampler(context_, CL_TRUE, CL_ADDRESS_REPEAT, CL_FILTER_LINEAR, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// The variable keeps the old handle value on purpose; the table passes it on as a released
	// sampler.
	ASSERT_EQ(clReleaseSampler(released), CL_SUCCESS);
	// Same device, and the foreign sampler below has the settings of sampler_, so the context is
	// the only thing that differs.
	cl_context other = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_sampler foreign = clCreateSampler(other, CL_FALSE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	for (const ArgCase& c : kArgCases)
	{
		const void* value = nullptr;
		switch (c.value)
		{
		case ArgCase::kNull: value = nullptr; break;
		// clSetKernelArg takes the address of the handle, not the handle.
		case ArgCase::kBuffer: value = &buffer_; break;
		case ArgCase::kSampler: value = &sampler_; break;
		case ArgCase::kBytes: value = bytes; break;
		case ArgCase::kNullHandle: value = &none; break;
		case ArgCase::kContext: value = &context_; break;
		case ArgCase::kImage: value = &image; break;
		case ArgCase::kReleasedSampler: value = &released; break;
		case ArgCase::kForeignSampler: value = &foreign; break;
		}
		// Not fatal, so a failing row is named and the rest still run.
		EXPECT_EQ(clSetKernelArg(k, c.index, c.size, value), c.result) << c.name;
	}
	EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
	EXPECT_EQ(clReleaseSampler(foreign), CL_SUCCESS);
	EXPECT_EQ(clReleaseContext(other), CL_SUCCESS);
}

// The local-memory answer is in bytes, what a launch takes as CL_DEVICE_LOCAL_MEM_SIZE counts it:
// each __local argument set takes the whole 32-bit registers of the bytes it was given, whatever
// its element type, on its element's boundary (its vector width, twice that for 64-bit
// components) and on one of four registers.
TEST_F(KernelTest, LocalSizesCountInTheLocalMemoryAnswer)
{
	const char* source = R"CL(
__kernel void areas(__local uint* u, __local long* l, __local float4* f, __local long2* d, __local char* c)
{
	u[0] = (uint)l[0] + (uint)f[0].x + (uint)d[0].y + c[0];
}
)CL";
	cl_kernel k = KernelOf(Built("", source), "areas");
	ASSERT_NE(k, nullptr);
	// Not zero at the start, so the expected 0 has to come from the query.
	cl_ulong local = 99;
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, CL_KERNEL_LOCAL_MEM_SIZE, sizeof(local), &local, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(local, 0u) << "no local argument set";
	struct
	{
		const char* type;
		cl_uint index;
		size_t size;
		cl_ulong taken;  // the answer once it is set, the areas before it set too
	} const cases[] = {
		{"uint", 0, 512, 512},  // registers 0-127
		{"long", 1, 32, 544},   // 128-135
		{"float4", 2, 64, 608}, // 136-151
		{"long2", 3, 48, 656},  // 152-163
		{"char", 4, 3, 660},    // 164
	};
	// Each row builds on the areas set before it, so the order matters and a failed set is fatal.
	// The last one: 3 chars round up to one register, number 164, which makes 165 registers or 660
	// bytes.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.type);
		ASSERT_EQ(clSetKernelArg(k, c.index, c.size, nullptr), CL_SUCCESS);
		// The device may be null when the kernel has a single one; the query above names it
		// explicitly.
		EXPECT_EQ(clGetKernelWorkGroupInfo(k, nullptr, CL_KERNEL_LOCAL_MEM_SIZE, sizeof(local), &local, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(local, c.taken);
	}
	// Set again, an area counts its new size only: 0-3, then 4-11, 12-27, 28-39 and 40.
	ASSERT_EQ(clSetKernelArg(k, 0, 16, nullptr), CL_SUCCESS);
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, nullptr, CL_KERNEL_LOCAL_MEM_SIZE, sizeof(local), &local, nullptr),
	          CL_SUCCESS);
	// Registers 0 to 40, that is 164 bytes. Only argument 0 was set again; the other four keep
	// their sizes and move down behind it.
	EXPECT_EQ(local, 41u * 4);
}

TEST_F(KernelTest, WorkGroupInfoAnswersTheLimitsOfTheKernel)
{
	cl_kernel k = Kernel("every_kind");
	ASSERT_NE(k, nullptr);
	size_t wg = 0;
	size_t size = 0;
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof(wg), &wg, &size), CL_SUCCESS);
	EXPECT_EQ(wg, 512u) << "few temporaries: the requested limit";
	EXPECT_EQ(size, sizeof(size_t));
	size_t reqd[3] = {};
	// Answers the reqd_work_group_size(8, 4, 1) of the source.
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, CL_KERNEL_COMPILE_WORK_GROUP_SIZE, sizeof(reqd), reqd, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(reqd[0], 8u);
	EXPECT_EQ(reqd[1], 4u);
	EXPECT_EQ(reqd[2], 1u);
	size_t multiple = 0;
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE, sizeof(multiple),
	                                   &multiple, nullptr),
	          CL_SUCCESS);
	// Work-items run in tasks of 32, so local sizes in multiples of 32 fill them.
	EXPECT_EQ(multiple, 32u);
	cl_ulong priv = 0;
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, CL_KERNEL_PRIVATE_MEM_SIZE, sizeof(priv), &priv, nullptr),
	          CL_SUCCESS);
	EXPECT_NE(priv, 0u);
	// Private memory is counted in whole 4-byte registers.
	EXPECT_EQ(priv % 4, 0u);
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, CL_KERNEL_WORK_GROUP_SIZE, 2, &wg, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, device_, 0x1234, sizeof(wg), &wg, nullptr), CL_INVALID_VALUE);
	// A live handle of another type must be recognised as not being a device.
	EXPECT_EQ(clGetKernelWorkGroupInfo(k, reinterpret_cast<cl_device_id>(context_), CL_KERNEL_WORK_GROUP_SIZE,
	                                   sizeof(wg), &wg, nullptr),
	          CL_INVALID_DEVICE);
	EXPECT_EQ(clGetKernelWorkGroupInfo(nullptr, device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof(wg), &wg, nullptr),
	          CL_INVALID_KERNEL);
}

TEST_F(KernelTest, AttributesAreAnsweredAsText)
{
	// 28 characters and the terminating null. The answer has no spaces after the commas, unlike
	// the source.
	const std::string hint("work_group_size_hint(16,2,1)", 29);
	// The program as built, and built again from its binary: the hint is carried through it.
	for (cl_program p : {program_, Rebuilt(program_)})
	{
		EXPECT_EQ(Text(KernelOf(p, "every_kind"), CL_KERNEL_ATTRIBUTES),
		          std::string("reqd_work_group_size(8,4,1)", 28));
		EXPECT_EQ(Text(KernelOf(p, "hinted"), CL_KERNEL_ATTRIBUTES), hint);
		// Without attributes: an empty text, ended like every text answer.
		EXPECT_EQ(Text(KernelOf(p, "plain"), CL_KERNEL_ATTRIBUTES), std::string(1, '\0'));
	}
}

// vec_type_hint names its type in the text, before the two sizes, each attribute once, one space
// between two. A program read from a binary has no text for it (a binary does not carry it), while
// the sizes are carried.
TEST_F(KernelTest, AVecTypeHintIsAnsweredWithItsType)
{
	const char* source = R"CL(
__kernel __attribute__((vec_type_hint(float4))) void vectored(__global float4* p) { p[0] = (float4)(1.0f); }
__kernel __attribute__((vec_type_hint(uint2))) __attribute__((work_group_size_hint(8, 4, 2)))
__attribute__((reqd_work_group_size(16, 2, 1))) void all_three(__global uint2* p) { p[0] = (uint2)(1u); }
__kernel __attribute__((vec_type_hint(char))) void scalar(__global char* p) { p[0] = 1; }
)CL";
	cl_program p = Built("", source);
	struct Case
	{
		const char* kernel;
		const char* hint;  // the vec_type_hint part
		const char* rest;  // the two size parts
	};
	const Case cases[] = {
	    {"vectored", "vec_type_hint(float4)", ""},
	    {"all_three", "vec_type_hint(uint2)", "work_group_size_hint(8,4,2) reqd_work_group_size(16,2,1)"},
	    {"scalar", "vec_type_hint(char)", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.kernel);
		const std::string text = Text(KernelOf(p, c.kernel), CL_KERNEL_ATTRIBUTES);
		// For all_three this gives the hint, one space, then the two sizes; for vectored, with an
		// empty rest, no space is left at the end.
		EXPECT_EQ(text, std::string(c.hint) + (c.rest[0] != '\0' ? " " : "") + c.rest + std::string(1, '\0'));
		const std::string again = Text(KernelOf(Rebuilt(p), c.kernel), CL_KERNEL_ATTRIBUTES);
		// The hint and the space after it are both gone; for vectored and scalar only the
		// terminating null remains.
		EXPECT_EQ(again, std::string(c.rest) + std::string(1, '\0'));
	}
}

// Argument texts exist only for a program built with -cl-kernel-arg-info; the qualifiers are
// answered either way. A binary keeps what its build had.
TEST_F(KernelTest, ArgumentTextsNeedTheArgumentInfoOption)
{
	// The empty options leave out -cl-kernel-arg-info, which SetUp passes for program_.
	cl_program without = Built("");
	for (cl_program p : {without, Rebuilt(without)})
	{
		cl_kernel k = KernelOf(p, "every_kind");
		for (cl_kernel_arg_info name : {CL_KERNEL_ARG_NAME, CL_KERNEL_ARG_TYPE_NAME})
		{
			size_t size = 99;
			// Argument 3 is the float v, whose texts are read successfully below from a program
			// built with the option.
			EXPECT_EQ(clGetKernelArgInfo(k, 3, name, 0, nullptr, &size), CL_KERNEL_ARG_INFO_NOT_AVAILABLE);
		}
		EXPECT_EQ(ArgWord<cl_kernel_arg_address_qualifier>(k, 1, CL_KERNEL_ARG_ADDRESS_QUALIFIER),
		          cl_kernel_arg_address_qualifier(CL_KERNEL_ARG_ADDRESS_LOCAL));
		EXPECT_EQ(ArgWord<cl_kernel_arg_access_qualifier>(k, 5, CL_KERNEL_ARG_ACCESS_QUALIFIER),
		          cl_kernel_arg_access_qualifier(CL_KERNEL_ARG_ACCESS_READ_ONLY));
		EXPECT_EQ(ArgWord<cl_kernel_arg_type_qualifier>(k, 8, CL_KERNEL_ARG_TYPE_QUALIFIER),
		          cl_kernel_arg_type_qualifier(CL_KERNEL_ARG_TYPE_VOLATILE));
	}
	// The opposite case: program_ was built with the option, and its texts survive the trip
	// through the binary.
	cl_kernel with = KernelOf(Rebuilt(program_), "every_kind");
	EXPECT_EQ(ArgText(with, 3, CL_KERNEL_ARG_NAME), std::string("v", 2));
	EXPECT_EQ(ArgText(with, 3, CL_KERNEL_ARG_TYPE_NAME), std::string("float", 6));
}

TEST_F(KernelTest, ArgumentInfoDescribesEachArgument)
{
	cl_kernel k = Kernel("every_kind");
	ASSERT_NE(k, nullptr);
	struct
	{
		cl_uint index;
		cl_kernel_arg_address_qualifier address;
		cl_kernel_arg_access_qualifier access;
		const char* name;
	} const cases[] = {
		{0, CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_NONE, "in"},
		{1, CL_KERNEL_ARG_ADDRESS_LOCAL, CL_KERNEL_ARG_ACCESS_NONE, "scratch"},
		{2, CL_KERNEL_ARG_ADDRESS_CONSTANT, CL_KERNEL_ARG_ACCESS_NONE, "table"},
		{3, CL_KERNEL_ARG_ADDRESS_PRIVATE, CL_KERNEL_ARG_ACCESS_NONE, "v"},
		{5, CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_READ_ONLY, "img"},
		{6, CL_KERNEL_ARG_ADDRESS_PRIVATE, CL_KERNEL_ARG_ACCESS_NONE, "smp"},
		{7, CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_WRITE_ONLY, "vol"},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(ArgWord<cl_kernel_arg_address_qualifier>(k, c.index, CL_KERNEL_ARG_ADDRESS_QUALIFIER), c.address)
		    << c.name;
		EXPECT_EQ(ArgWord<cl_kernel_arg_access_qualifier>(k, c.index, CL_KERNEL_ARG_ACCESS_QUALIFIER), c.access)
		    << c.name;
		// The length counts the terminating null that ArgText keeps.
		EXPECT_EQ(ArgText(k, c.index, CL_KERNEL_ARG_NAME), std::string(c.name, strlen(c.name) + 1));
	}
	EXPECT_EQ(ArgText(k, 3, CL_KERNEL_ARG_TYPE_NAME), std::string("float", 6));
	// For "const float4* restrict", const describes the data pointed at and restrict the pointer;
	// both are reported together as bits.
	EXPECT_EQ(ArgWord<cl_kernel_arg_type_qualifier>(k, 0, CL_KERNEL_ARG_TYPE_QUALIFIER),
	          cl_kernel_arg_type_qualifier(CL_KERNEL_ARG_TYPE_CONST | CL_KERNEL_ARG_TYPE_RESTRICT));
	EXPECT_EQ(ArgWord<cl_kernel_arg_type_qualifier>(k, 8, CL_KERNEL_ARG_TYPE_QUALIFIER),
	          cl_kernel_arg_type_qualifier(CL_KERNEL_ARG_TYPE_VOLATILE));
	char small[2];
	// "scratch" needs 8 bytes with its null; a buffer of 2 is refused, not given a cut text.
	EXPECT_EQ(clGetKernelArgInfo(k, 1, CL_KERNEL_ARG_NAME, sizeof(small), small, nullptr), CL_INVALID_VALUE);
	// The kernel has arguments 0 to 10. The index is refused even though no output is asked for.
	EXPECT_EQ(clGetKernelArgInfo(k, 11, CL_KERNEL_ARG_NAME, 0, nullptr, nullptr), CL_INVALID_ARG_INDEX);
	EXPECT_EQ(clGetKernelArgInfo(k, 0, 0x1234, 0, nullptr, nullptr), CL_INVALID_VALUE);
}

} // namespace
