// Builds below the API with the compiler module: the kernel and argument descriptions it takes
// from real OpenCL C, the messages of failed builds, the app hints that change what the module
// receives, and the module's load and unload with the runtime's life.
#include <dlfcn.h>

#include "opencl/runtime/ocl_compiler.h"
#include "opencl/runtime/ocl_program.h"
#include "runtime_fixture.h"

namespace {

// The arguments differ in address space, access, qualifiers and width. The body reads some and
// leaves img, smp, vol and unused alone, which gives the used flag both values. The second kernel
// shows that printf strings are kept per kernel.
const char kEveryKind[] = R"CL(
typedef struct { int a; float b; } Pair;
__kernel __attribute__((reqd_work_group_size(8, 4, 1)))
void every_kind(__global const float4* restrict in, __local int* scratch, __constant float* table, float3 v,
                Pair p, read_only image2d_t img, sampler_t smp, write_only image3d_t vol,
                volatile __global int* flags, uchar16 bytes, int unused)
{
	printf("item %d\n", (int)get_global_id(0));
	scratch[0] = (int)in[0].x + p.a + (int)table[0] + (int)v.y + bytes.s3;
	flags[0] = scratch[0];
}
__kernel void second(int x) { printf("x=%d %s\n", x, "abc"); }
)CL";

// Fixture for builds through the runtime's own entry points. It holds one handle on the compiler
// module for the whole suite and a list of the programs each test made, which it releases before
// the base fixture takes the context down.
class BuildTest : public NotingContextTest
{
protected:
	static void SetUpTestSuite()
	{
		// This handle is the suite's own. The loader counts references, so the library stays
		// mapped between tests even when the runtime drops its handle, until TearDownTestSuite
		// closes this one.
		module_ = dlopen(CLCOMPILER_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(module_, nullptr) << dlerror();
		NotingContextTest::SetUpTestSuite();
		// One build and finalise first: the program and finalise mutexes stay for the process.
		BringUp();
		cl_device_id device = Device();
		cl_context context = VLT_clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
		const char* source = "__kernel void k() {}";
		cl_program program = VLT_clCreateProgramWithSource(context, 1, &source, nullptr, nullptr);
		ASSERT_EQ(VLT_clBuildProgram(program, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
		// Finalising needs the compiled program, so it comes between the build and the release.
		// Index 0 is the only kernel of this source.
		ASSERT_EQ(OCL_FinaliseKernel(program->psCompiled, 0), 0);
		ASSERT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
		ASSERT_EQ(VLT_clReleaseContext(context), CL_SUCCESS);
		ShutDown();
	}
	static void TearDownTestSuite() { dlclose(module_); }
	// Builds here see what the module makes: a stored program would be finalised for the cache.
	void SetHints() override { SvcTestSetAppHint(nullptr, "EnableKernelBlobCache", "0"); }
	// Programs go first because each keeps a reference on its context; released later, they would
	// hold the runtime up past the base teardown.
	void TearDown() override
	{
		for (cl_program p : programs_) EXPECT_EQ(VLT_clReleaseProgram(p), CL_SUCCESS);
		NotingContextTest::TearDown();
	}
	// Makes a program from one source string and puts it on the list for TearDown. A test must not
	// release what it gets from here, or the release in TearDown would be a second one.
	cl_program Source(const char* text)
	{
		// Starts at a value other than CL_SUCCESS, so a call that never writes the error fails the
		// check.
		cl_int err = 1;
		cl_program p = VLT_clCreateProgramWithSource(ctx_, 1, &text, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		programs_.push_back(p);
		return p;
	}

	static void* module_;
	std::vector<cl_program> programs_;
};

void* BuildTest::module_ = nullptr;

// One expected argument description. The numeric members are compared one to one with the fields
// of OCLKernelArgDesc, so a row's order has to follow the declaration below.
struct ArgExpectation
{
	const char* name;
	const char* type;
	// As the table uses them: address is 0 for private, 1 for global and images, 2 for constant, 3
	// for local; access is 0 for read_only, 1 for write_only, 3 for neither; qualifiers add 1 for
	// const, 2 for restrict and 4 for volatile, so "const restrict" is 3.
	uint32_t kind, address, access, qualifiers, pointer, by_value, element_size, width, used;
};

TEST_F(BuildTest, KernelAndArgumentDescriptionsComeFromTheSource)
{
	cl_program p = Source(kEveryKind);
	ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, "-cl-kernel-arg-info", nullptr, nullptr), CL_SUCCESS);
	const OCLCompiledProgram* compiled = p->psCompiled;
	ASSERT_NE(compiled, nullptr);
	EXPECT_EQ(compiled->ui32Tag, OCL_TAG_BEXE);
	EXPECT_GT(compiled->ui32IRSize, 0u);
	ASSERT_EQ(compiled->ui32NumKernels, 2u);

	const OCLKernelDesc& k = compiled->psKernels[0];
	EXPECT_STREQ(k.pszName, "every_kind");
	EXPECT_EQ(k.aui32ReqdWorkGroupSize[0], 8u);
	EXPECT_EQ(k.aui32ReqdWorkGroupSize[1], 4u);
	EXPECT_EQ(k.aui32ReqdWorkGroupSize[2], 1u);
	ASSERT_EQ(k.ui32PrintfCount, 1u);
	EXPECT_STREQ(k.ppszPrintfStrings[0], "item %d\n");
	EXPECT_EQ(k.psHWShader, nullptr) << "finalised only on demand";
	ASSERT_EQ(k.ui32ImageCount, 2u);
	// Image entries are argument positions counted from 0: img is the sixth argument and vol the
	// eighth. The sampler between them, at 6, is not listed.
	EXPECT_EQ(k.pui32ImageArgs[0], 5u);
	EXPECT_EQ(k.pui32ImageArgs[1], 7u);

	// Size and width describe the element, not the argument: float4* gives 4 and 4, uchar16 gives
	// 1 and 16, and float3 has width 4 because OpenCL stores three-component vectors as four. The
	// struct p is the one row with both pointer and by_value set, and its size is the whole 8
	// bytes of an int and a float.
	const ArgExpectation expected[] = {
		{"in", "float4*", OCL_ARG_KIND_DATA, 1, 3, 3, 1, 0, 4, 4, 1},
		{"scratch", "int*", OCL_ARG_KIND_DATA, 3, 3, 0, 1, 0, 4, 1, 1},
		{"table", "float*", OCL_ARG_KIND_DATA, 2, 3, 1, 1, 0, 4, 1, 1},
		{"v", "float3", OCL_ARG_KIND_DATA, 0, 3, 0, 0, 1, 4, 4, 1},
		{"p", "Pair", OCL_ARG_KIND_DATA, 0, 3, 0, 1, 1, 8, 1, 1},
		{"img", "image2d_t", OCL_ARG_KIND_IMAGE2D, 1, 0, 0, 0, 0, 4, 1, 0},
		{"smp", "sampler_t", OCL_ARG_KIND_SAMPLER, 0, 3, 0, 0, 0, 4, 1, 0},
		{"vol", "image3d_t", OCL_ARG_KIND_IMAGE3D, 1, 1, 0, 0, 0, 4, 1, 0},
		{"flags", "int*", OCL_ARG_KIND_DATA, 1, 3, 4, 1, 0, 4, 1, 1},
		{"bytes", "uchar16", OCL_ARG_KIND_DATA, 0, 3, 0, 0, 1, 1, 16, 1},
		{"unused", "int", OCL_ARG_KIND_DATA, 0, 3, 0, 0, 1, 4, 1, 0},
	};
	// The count is asserted, not just expected, because the loop indexes the table with the
	// kernel's own count.
	ASSERT_EQ(k.ui32NumArgs, std::size(expected));
	for (uint32_t i = 0; i < k.ui32NumArgs; i++)
	{
		const ArgExpectation& e = expected[i];
		const OCLKernelArgDesc& a = k.psArgs[i];
		SCOPED_TRACE(e.name);
		EXPECT_STREQ(a.pszName, e.name);
		EXPECT_STREQ(a.pszTypeName, e.type);
		EXPECT_EQ(a.ui32Kind, e.kind);
		EXPECT_EQ(a.ui32AddressQualifier, e.address);
		EXPECT_EQ(a.ui32AccessQualifier, e.access);
		EXPECT_EQ(a.ui32TypeQualifier, e.qualifiers);
		EXPECT_EQ(a.bPointer, e.pointer);
		EXPECT_EQ(a.bByValue, e.by_value);
		EXPECT_EQ(a.ui32ElementSize, e.element_size);
		EXPECT_EQ(a.ui32VectorWidth, e.width);
		EXPECT_EQ(a.bUsed, e.used);
	}
	EXPECT_STREQ(compiled->psKernels[1].pszName, "second");
	ASSERT_EQ(compiled->psKernels[1].ui32PrintfCount, 1u);
	EXPECT_STREQ(compiled->psKernels[1].ppszPrintfStrings[0], "x=%d %s\n");
	EXPECT_EQ(k.ui32Flags & OCL_KERNEL_FLAG_NO_ARG_INFO, 0u);

	// Without -cl-kernel-arg-info the same arguments, without their texts, and the kernel says so.
	cl_program bare = Source(kEveryKind);
	ASSERT_EQ(VLT_clBuildProgram(bare, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
	const OCLKernelDesc& b = bare->psCompiled->psKernels[0];
	// Masking first lets other flags be set without failing the comparison.
	EXPECT_EQ(b.ui32Flags & OCL_KERNEL_FLAG_NO_ARG_INFO, OCL_KERNEL_FLAG_NO_ARG_INFO);
	ASSERT_EQ(b.ui32NumArgs, std::size(expected));
	for (uint32_t i = 0; i < b.ui32NumArgs; i++)
	{
		SCOPED_TRACE(expected[i].name);
		// The texts have to be null rather than empty strings; kind and access are still filled
		// in, since they do not depend on the option.
		EXPECT_EQ(b.psArgs[i].pszName, nullptr);
		EXPECT_EQ(b.psArgs[i].pszTypeName, nullptr);
		EXPECT_EQ(b.psArgs[i].ui32Kind, expected[i].kind);
		EXPECT_EQ(b.psArgs[i].ui32AccessQualifier, expected[i].access);
	}
}

// What the module's code of a kernel needs, from the kernel itself: a temporary register per four
// instructions above four (within the limit the build gives), scratch for its private arrays for
// every work-item of the largest work-group (and the scratch address among its constants), its
// __local variables as its static local memory, and its work_group_size_hint.
TEST_F(BuildTest, HardwareFactsComeFromTheKernel)
{
	const char kShaped[] = R"CL(
#define STEP4 a = a * b + 1.5f; b = b * a - 0.5f; a = a * b + 2.5f; b = b * a - 1.5f;
#define STEP16 STEP4 STEP4 STEP4 STEP4
#define STEP256 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16 STEP16
	__kernel void empty() {}
	__kernel void local_vars(__global float* p)
	{
		__local float tmp[64];
		__local char tail[3];
		__local int after;
		tmp[get_local_id(0)] = p[0];
		tail[get_local_id(0) & 1] = 1;
		if (get_local_id(0) == 0) after = (int)p[1];
		barrier(CLK_LOCAL_MEM_FENCE);
		p[get_global_id(0)] = tmp[63 - get_local_id(0)] + tail[1] + after;
	}
	float pick(const float* row, int i) { return row[i & 15]; }
	__kernel void rows(__global float* p, int i)
	{
		float row[16];
		short pair[2][3];
		for (int k = 0; k < 16; k++) row[k] = p[k];
		for (int k = 0; k < 6; k++) pair[k / 3][k % 3] = (short)p[k];
		p[0] = pick(row, i) + pair[i & 1][i % 3];
	}
	__kernel void chain(__global float* p)
	{
		float a = p[0], b = p[1];
		STEP256
		p[0] = a;
		p[1] = b;
	}
	__kernel __attribute__((work_group_size_hint(8, 4, 2))) void hinted() {}
	)CL";
	// One kernel of the source above built with one option string, and what its hardware shader
	// has to say. The register count is a range because it depends on the code generated; the
	// other values are exact.
	struct Case
	{
		const char* options;
		const char* kernel;
		uint32_t min_temps, max_temps;
		uint32_t scratch_per_group;
		uint32_t static_local;  // registers
		uint32_t hint[3];
	};
	// A static local size is counted in four-byte registers, so the 264 bytes of local_vars are
	// 66. The private arrays of rows make 76 bytes, times 512 work-items, or 38912 in total. The
	// two chain rows differ only in the option: the long kernel needs at least 60 registers by
	// itself and gets exactly 32 when the build limits it to that.
	const Case cases[] = {
		{"", "empty", 4, 4, 0, 0, {0, 0, 0}},
		// 256 + 3 bytes, the int aligned to 260: 264 bytes.
		{"", "local_vars", 4, 40, 0, 66, {0, 0, 0}},
		// 64 + 12 bytes for each work-item, the helper's code counted with the kernel's.
		{"", "rows", 5, 248, 76 * 512, 0, {0, 0, 0}},
		{"", "chain", 60, 248, 0, 0, {0, 0, 0}},
		{"-num-temps=32", "chain", 32, 32, 0, 0, {0, 0, 0}},
		{"", "hinted", 4, 4, 0, 0, {8, 4, 2}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.kernel) + " " + c.options);
		// A new program for each case, because the options apply to the whole build.
		cl_program p = Source(kShaped);
		ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, c.options, nullptr, nullptr), CL_SUCCESS);
		uint32_t index = 0;
		// Finds the kernel by name without relying on the order of the kernels. A name that is not
		// there leaves index at the count, which the assertion below stops before it is used.
		while (index < p->psCompiled->ui32NumKernels && strcmp(p->psCompiled->psKernels[index].pszName, c.kernel) != 0)
		{
			index++;
		}
		ASSERT_LT(index, p->psCompiled->ui32NumKernels);
		// The shader pointer stays null until the kernel is finalised, so this has to succeed
		// before psHWShader is dereferenced below.
		ASSERT_EQ(OCL_FinaliseKernel(p->psCompiled, index), 0);
		const OCLKernelDesc& k = p->psCompiled->psKernels[index];
		const HW_SHADER& shader = *k.psHWShader;
		EXPECT_GE(shader.ui32TempRegisterCount, c.min_temps);
		EXPECT_LE(shader.ui32TempRegisterCount, c.max_temps);
		EXPECT_EQ(shader.ui32ScratchSizeInBytes, c.scratch_per_group);
		EXPECT_EQ(shader.ui32FixedScratchSizeInBytes, 0u);
		EXPECT_EQ(shader.ui32StaticLocalSize, c.static_local);
		for (int i = 0; i < 3; i++) EXPECT_EQ(k.aui32WorkGroupSizeHint[i], c.hint[i]) << i;
		// The scratch address, low word then high word, closes the constants of a kernel with scratch.
		const uint32_t n = k.ui32ConstantCount;
		// Keeps n - 2 from wrapping around, as n is unsigned.
		ASSERT_GE(n, 2u);
		const bool scratch = c.scratch_per_group != 0;
		// The four word tests collapse into one truth value that is compared with whether scratch
		// is expected. A kernel without scratch therefore fails if its last two constants are the
		// address pair, and one with scratch fails if they are not.
		EXPECT_EQ(k.psConstants[n - 2].aui32Words[10] == 10 && k.psConstants[n - 2].aui32Words[5] == 1 &&
		              k.psConstants[n - 1].aui32Words[10] == 10 && k.psConstants[n - 1].aui32Words[5] == 0,
		          scratch);
	}
}

// The image/sampler pairs of a kernel come from its sampling calls, optimised or not: a sampler
// argument by its number, a sampler literal as its bits with bit 31 set, the image by its number
// among the kernel's images; a pair sampled twice is one pair, a read without a sampler none. Each
// pair's four sampler state words close the constants.
TEST_F(BuildTest, ImageSamplerPairsComeFromTheSamplingCalls)
{
	// The kernel samples four ways: b with s directly, a with the literal, b with s again through
	// the helper, and a with no sampler. Two distinct pairs remain. The second kernel only reads
	// without a sampler.
	const char kSampling[] = R"CL(
	float4 fetch(read_only image2d_t img, sampler_t smp) { return read_imagef(img, smp, (float2)(0.5f, 0.5f)); }
	__kernel void pairs(__global float4* out, read_only image2d_t a, sampler_t s, read_only image2d_t b)
	{
		const sampler_t lit = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_REPEAT | CLK_FILTER_LINEAR;
		out[0] = read_imagef(b, s, (int2)(0, 0)) + read_imagef(a, lit, (float2)(0.0f, 0.0f)) +
		         fetch(b, s) + read_imagef(a, (int2)(1, 1));
	}
	__kernel void none(__global float4* out, read_only image2d_t a) { out[0] = read_imagef(a, (int2)(0, 0)); }
	)CL";
	// With optimisation off the helper may stay a separate function, so the pair has to be found
	// through the call as well as in inlined code. Both builds are held to the same result.
	for (const char* options : {"", "-cl-opt-disable"})
	{
		SCOPED_TRACE(options);
		cl_program p = Source(kSampling);
		ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, options, nullptr, nullptr), CL_SUCCESS);
		ASSERT_EQ(p->psCompiled->ui32NumKernels, 2u);
		const OCLKernelDesc* pairs = nullptr;
		const OCLKernelDesc* none = nullptr;
		for (uint32_t i = 0; i < 2; i++)
		{
			// The conditional yields the pointer variable itself, so the assignment sets whichever
			// one the name selects. A missing kernel leaves its pointer null for the assertions
			// below.
			const OCLKernelDesc& k = p->psCompiled->psKernels[i];
			(strcmp(k.pszName, "pairs") == 0 ? pairs : none) = &k;
		}
		ASSERT_NE(pairs, nullptr);
		ASSERT_NE(none, nullptr);
		EXPECT_EQ(none->ui32PairCount, 0u);
		ASSERT_EQ(pairs->ui32ImageCount, 2u);
		// The images a and b are arguments 1 and 3. The pairs below refer to places in this list,
		// so b appears there as 1 and a as 0, while the sampler s is given by its argument number
		// 2.
		EXPECT_EQ(pairs->pui32ImageArgs[0], 1u);
		EXPECT_EQ(pairs->pui32ImageArgs[1], 3u);
		// b with s (read directly and, unless inlined, in the helper: one pair either way), a with
		// the literal: normalized 1, repeat 6, linear 0x20.
		ASSERT_EQ(pairs->ui32PairCount, 2u);
		EXPECT_EQ(pairs->pui32PairSamplerArgs[0], 2u);
		EXPECT_EQ(pairs->pui32PairImages[0], 1u);
		// The bits combine to 0x80000027. Bit 31 tells such a literal from an argument number.
		EXPECT_EQ(pairs->pui32PairSamplerArgs[1], 0x80000000u | 0x1 | 0x6 | 0x20);
		EXPECT_EQ(pairs->pui32PairImages[1], 0u);
		ASSERT_NE(pairs->pui32PairWords, nullptr);
		const uint32_t n = pairs->ui32ConstantCount;
		ASSERT_GE(n, 8u);
		// Two pairs of four words fill the last eight constants, grouped by pair: i = 5 is word 1
		// of pair 1. The assertion on n keeps the index from going below zero.
		for (uint32_t i = 0; i < 8; i++)
		{
			const OCLKernelConstant& c = pairs->psConstants[n - 8 + i];
			EXPECT_EQ(c.aui32Words[10], 8u) << "sampler state";
			EXPECT_EQ(c.aui32Words[0], i / 4) << "pair";
			EXPECT_EQ(c.aui32Words[2], i % 4) << "word";
		}
	}
}

// The code starts with the kernel's name and its terminator, 4 bytes for "two", and the argument
// count follows at byte 4. With the remaining 32 bytes this makes 40.
TEST_F(BuildTest, FinalisedCodeIsTheKernelsNameAndArgumentCount)
{
	cl_program p = Source("__kernel void two(int a, int b) {}");
	ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(OCL_FinaliseKernel(p->psCompiled, 0), 0);
	const HW_SHADER* shader = p->psCompiled->psKernels[0].psHWShader;
	ASSERT_NE(shader, nullptr);
	ASSERT_EQ(shader->ui32CodeSizeInBytes, 4u + 4u + 32u);
	EXPECT_STREQ(reinterpret_cast<const char*>(shader->pui8Code), "two");
	EXPECT_EQ(shader->pui8Code[4], 2u);
	// Index 1 is one past the last kernel; the call has to report failure instead of reading
	// beyond the array.
	EXPECT_EQ(OCL_FinaliseKernel(p->psCompiled, 1), 1) << "no second kernel";
}

TEST_F(BuildTest, AVersionMismatchIsNotifiedWithBothVersions)
{
	// After the tag the version is stored low byte first: 5, 0, 1, 6 is 0x06010005, or 100728837
	// in the message. The expected version is one higher.
	const unsigned char binary[] = {'B', 'E', 'X', 'E', 5, 0, 1, 6, 0, 0, 0, 0};
	const unsigned char* bytes = binary;
	const size_t size = sizeof(binary);
	cl_int err = 1;
	cl_program p = VLT_clCreateProgramWithBinary(ctx_, 1, &device_, &size, &bytes, nullptr, &err);
	// Creation accepts the bytes; the mismatch is only reported by the build.
	ASSERT_EQ(err, CL_SUCCESS);
	// Not made through Source, so it is put on the release list by hand.
	programs_.push_back(p);
	// A binary of another version is none this device can load.
	EXPECT_EQ(VLT_clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), CL_INVALID_BINARY);
	EXPECT_TRUE(Noted("Incompatible binary version. Expected version 100728838 but got version 100728837"));
	EXPECT_EQ(p->eBuildStatus, CL_BUILD_ERROR);
}

TEST_F(BuildTest, ReleasingTheLastProgramTearsTheRuntimeDown)
{
	const char* source = "__kernel void k() {}";
	cl_int err = 1;
	// Deliberately kept off programs_, because this test does the last release itself and checks
	// what follows from it.
	cl_program p = VLT_clCreateProgramWithSource(ctx_, 1, &source, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
	// The handle has just been given up, so the fixture must not find it again.
	ctx_ = nullptr;
	ASSERT_NE(OCL_GetInitialisedGlobalContext(), nullptr) << "the program keeps its context";
	// A query still works after the application's context reference is gone, because the program's
	// own reference keeps the context alive.
	EXPECT_EQ(VLT_clGetProgramInfo(p, CL_PROGRAM_NUM_KERNELS, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseProgram(p), CL_SUCCESS);
	// The program held the last reference, so its release takes the context and then the global
	// context with it.
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
	EXPECT_EQ(VLT_clReleaseProgram(p), CL_INVALID_PROGRAM);
}

// Runs builds with two more hints: one changes the options the module receives, the other sends
// the result through its serialised form.
class RelaxedMathTest : public BuildTest
{
protected:
	void SetHints() override
	{
		// The base hints come first so that the blob cache stays off here as well.
		BuildTest::SetHints();
		SvcTestSetAppHint(nullptr, "UseFastRelaxedMath", "1");
		SvcTestSetAppHint(nullptr, "TestBinaries", "1");
	}
};

TEST_F(RelaxedMathTest, TheModuleGetsRelaxedMathAndTheBuildGoesThroughItsBinary)
{
	cl_program p = Source("__kernel void k(__global float* f) { f[0] = sqrt(f[1]); }");
	ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, "-O1", nullptr, nullptr), CL_SUCCESS);
	// The hint may only affect what is passed to the module; the string a query would report has
	// to remain exactly what was given to the build.
	EXPECT_STREQ(p->pszBuildOptions, "-O1") << "the stored options stay the application's";
	ASSERT_NE(p->psCompiled, nullptr);
	EXPECT_EQ(p->psCompiled->ui32OwnedByRuntime, 1u) << "read back from its binary";
	EXPECT_GT(p->ui32BinarySize, 0u);
	EXPECT_EQ(p->pui8Binary, nullptr) << "the bytes of the round trip are not kept";
	EXPECT_EQ(p->psCompiled->ui32NumKernels, 1u);
	// Nothing in this test finalises the kernel, so a shader here means the kernels were finalised
	// on the way through the binary.
	EXPECT_NE(p->psCompiled->psKernels[0].psHWShader, nullptr);
}

// The unload calls succeed without dropping the module, and a later build uses the copy already
// loaded.
TEST_F(BuildTest, TheModuleStaysLoadedUntilTheRuntimeGoes)
{
	cl_program p = Source("__kernel void k() {}");
	ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
	ASSERT_NE(OCL_GetCompilerFuncs(), nullptr);
	EXPECT_EQ(VLT_clUnloadCompiler(), CL_SUCCESS);
	EXPECT_EQ(VLT_clUnloadPlatformCompiler(gc_->psPlatform), CL_SUCCESS);
	// The address of a local variable serves as a handle that is not the platform, which has to be
	// refused.
	EXPECT_EQ(VLT_clUnloadPlatformCompiler(reinterpret_cast<cl_platform_id>(&p)), CL_INVALID_PLATFORM);
	EXPECT_NE(OCL_GetCompilerFuncs(), nullptr) << "nothing is unloaded by the unload calls";
	// Forgets the load made by the first build, so the empty list below speaks for the second
	// build alone.
	SvcTestClearCalls();
	ASSERT_EQ(VLT_clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
	EXPECT_TRUE(SvcTestCallsOf("LMCSRVLoadLibrary").empty()) << "loaded once";
}

}  // namespace
