// Programs as applications use them through the ICD loader: builds of real OpenCL C programs by
// the compiler module (clang-14 behind it), separate compilation and linking, binaries taken out
// and given back, and binaries that are cut short or altered.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "compiler_fixture.h"

namespace {

// Every build of this source has to define N, as `third` uses it and the text does not: "-D N=7"
// makes that kernel write (uchar16)(7). The tests expect the kernel names in the order written
// here, "every_kind;second;third", so a kernel added, renamed or moved changes those expectations
// and the kernel count that the alteration test relies on.
const char kManyKernels[] = R"CL(
typedef struct { int a; float b; } Pair;
__kernel __attribute__((reqd_work_group_size(8, 4, 1)))
void every_kind(__global const float4* restrict in, __local int* scratch, __constant float* table, float3 v,
                Pair p, read_only image2d_t img, sampler_t smp, write_only image3d_t vol,
                volatile __global int* flags)
{
	printf("item %d\n", (int)get_global_id(0));
	scratch[0] = (int)in[0].x + p.a + (int)table[0] + (int)v.y;
	flags[0] = scratch[0];
}
__kernel void second(int x) { printf("x=%d %s\n", x, "abc"); }
__kernel void third(__global uchar16* out) { out[get_global_id(0)] = (uchar16)(N); }
)CL";

class ProgramTest : public CompilerIcdTest
{
protected:
	// Programs go before the base fixture tears down, because each one holds on to its context and
	// the base's check at the end would find them left over.
	void TearDown() override
	{
		for (cl_program p : programs_) EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
		CompilerIcdTest::TearDown();
	}

	// The null length list makes the runtime read the source up to its NUL. The handle is recorded
	// for TearDown, so a caller must not release it as well.
	cl_program FromSource(const char* source)
	{
		// OpenCL's codes are zero or negative, so a start value of 1 matches none of them and
		// shows whether the call wrote its result.
		cl_int err = 1;
		cl_program p = clCreateProgramWithSource(context_, 1, &source, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		programs_.push_back(p);
		return p;
	}
	// This expects creation to succeed whatever the bytes hold, since the tests look for a bad
	// binary's refusal at the build. A binary too short to be accepted at creation therefore has
	// to call clCreateProgramWithBinary itself.
	cl_program FromBinary(const std::vector<unsigned char>& binary, cl_int* status = nullptr)
	{
		const unsigned char* bytes = binary.data();
		const size_t size = binary.size();
		cl_int err = 1;
		cl_program p = clCreateProgramWithBinary(context_, 1, &device_, &size, &bytes, status, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		// A null handle is kept out of the list, or its release in TearDown would report a second
		// failure for the same cause.
		if (p != nullptr) programs_.push_back(p);
		return p;
	}
	// The first query gives the size and the second fills a buffer of that size.
	std::string Text(cl_program p, cl_program_info name)
	{
		size_t size = 0;
		EXPECT_EQ(clGetProgramInfo(p, name, 0, nullptr, &size), CL_SUCCESS);
		std::string text(size, '\0');
		clGetProgramInfo(p, name, size, &text[0], nullptr);
		// The reported size counts the NUL, so going through c_str() drops it: "obj" is reported
		// as 4 bytes and comes back as a string of length 3, which compares equal to a plain
		// literal.
		return text.c_str();
	}
	// Works as Text does, but for the fixture's device, as options and logs are kept per device.
	// It is valid before a build too, when the log reads as an empty string.
	std::string BuildText(cl_program p, cl_program_build_info name)
	{
		size_t size = 0;
		EXPECT_EQ(clGetProgramBuildInfo(p, device_, name, 0, nullptr, &size), CL_SUCCESS);
		std::string text(size, '\0');
		EXPECT_EQ(clGetProgramBuildInfo(p, device_, name, size, &text[0], nullptr), CL_SUCCESS);
		return text.c_str();
	}
	cl_build_status Status(cl_program p)
	{
		// Build states are zero or negative as well, so 1 cannot be mistaken for an answer.
		cl_build_status status = 1;
		EXPECT_EQ(clGetProgramBuildInfo(p, device_, CL_PROGRAM_BUILD_STATUS, sizeof(status), &status, nullptr),
		          CL_SUCCESS);
		return status;
	}
	cl_program_binary_type BinaryType(cl_program p)
	{
		// 99 is none of the binary types OpenCL defines, so a query that writes nothing cannot
		// pass for one of them.
		cl_program_binary_type type = 99;
		EXPECT_EQ(clGetProgramBuildInfo(p, device_, CL_PROGRAM_BINARY_TYPE, sizeof(type), &type, nullptr),
		          CL_SUCCESS);
		return type;
	}
	static std::vector<unsigned char> Binary(cl_program p) { return ProgramBinary(p); }
	// The program stays owned by the fixture. N=7 is the value the deferred free test later
	// expects to read back as the build options.
	cl_program BuiltExecutable()
	{
		cl_program p = FromSource(kManyKernels);
		EXPECT_EQ(clBuildProgram(p, 1, &device_, "-D N=7", nullptr, nullptr), CL_SUCCESS);
		return p;
	}

	// Holds one entry for each reference the test owns. A handle pushed twice would be released
	// twice, and one that is not pushed stays alive past the context's release.
	std::vector<cl_program> programs_;
};

// The result is what clBuildProgram returns and the status is what the program reports afterwards.
// They are separate because different errors share a status: a syntax error returns
// CL_BUILD_PROGRAM_FAILURE and an unknown option CL_INVALID_BUILD_OPTIONS, yet both leave
// CL_BUILD_ERROR.
struct BuildCase
{
	const char* name;
	const char* source;
	const char* options;
	cl_int result;
	cl_build_status status;
	// Compared only for rows whose status is CL_BUILD_SUCCESS, where "" means an executable with
	// an empty kernel list.
	const char* kernel_names;  // null: the query fails, as nothing was built
	// An empty part is found at position 0 of any log, so "" accepts whatever the compiler wrote,
	// warnings included.
	const char* log_part;      // a part of the build log, or ""
};

// Options the runtime does not take are expected to be named in the log, so that a user can see
// which one was refused. The row with "-I ." checks that a value standing apart is read with its
// option and not as an option of its own.
const BuildCase kBuildCases[] = {
	{"several kernels of every argument kind", kManyKernels, "-D N=3 -cl-mad-enable", CL_SUCCESS, CL_BUILD_SUCCESS,
	 "every_kind;second;third", ""},
	{"options with their values apart", kManyKernels, "-D N=1 -I . -O2 -w", CL_SUCCESS, CL_BUILD_SUCCESS,
	 "every_kind;second;third", ""},
	{"a syntax error", "__kernel void broken(__global int* p) { p[0] = ; }", "", CL_BUILD_PROGRAM_FAILURE,
	 CL_BUILD_ERROR, "", "error: expected expression"},
	{"an undeclared name", "__kernel void k(__global int* p) { p[0] = N; }", "", CL_BUILD_PROGRAM_FAILURE,
	 CL_BUILD_ERROR, "", "use of undeclared identifier 'N'"},
	{"an unknown option", "__kernel void k() {}", "-cl-no-such-option", CL_INVALID_BUILD_OPTIONS,
	 CL_BUILD_ERROR, "", "unknown or unsupported build option '-cl-no-such-option'"},
	{"a front-end option that would load code", "__kernel void k() {}", "-Xclang -load -Xclang x.so",
	 CL_INVALID_BUILD_OPTIONS, CL_BUILD_ERROR, "", "'-Xclang'"},
	{"an option that would move the output", "__kernel void k() {}", "-o /tmp/elsewhere.bc",
	 CL_INVALID_BUILD_OPTIONS, CL_BUILD_ERROR, "", "'-o'"},
	{"no kernels at all", "int helper(int x) { return x + 1; }", "", CL_SUCCESS, CL_BUILD_SUCCESS, "", ""},
	{"a call to a function the program does not define",
	 "int missing(int x);\n__kernel void k(__global int* p) { p[0] = missing(1); }", "", CL_BUILD_PROGRAM_FAILURE,
	 CL_BUILD_ERROR, "", "undefined function 'missing'"},
	// Every build option OpenCL 1.2 defines is taken; those this device honours anyway (it has no
	// denormals; strict aliasing is a hint) need nothing, so not even -Werror turns them into errors.
	{"every OpenCL 1.2 build option", kManyKernels,
	 "-D N=1 -DM=2 -I . -cl-single-precision-constant -cl-denorms-are-zero -cl-opt-disable -cl-strict-aliasing "
	 "-cl-mad-enable -cl-no-signed-zeros -cl-unsafe-math-optimizations -cl-finite-math-only -cl-fast-relaxed-math "
	 "-w -cl-std=CL1.2 -cl-kernel-arg-info",
	 CL_SUCCESS, CL_BUILD_SUCCESS, "every_kind;second;third", ""},
	{"OpenCL C 1.1", "__kernel void k(__global int* p) { p[0] = 1; }", "-cl-std=CL1.1", CL_SUCCESS,
	 CL_BUILD_SUCCESS, "k", ""},
	{"hints the device honours anyway, with warnings as errors", "__kernel void k() {}",
	 "-Werror -cl-denorms-are-zero -cl-strict-aliasing", CL_SUCCESS, CL_BUILD_SUCCESS, "k", ""},
	// Its single-precision divide and sqrt are not correctly rounded: the build fails, as OpenCL
	// says for an option the device does not support.
	{"correctly rounded divide and sqrt", "__kernel void k() {}", "-cl-fp32-correctly-rounded-divide-sqrt",
	 CL_BUILD_PROGRAM_FAILURE, CL_BUILD_ERROR, "",
	 "-cl-fp32-correctly-rounded-divide-sqrt: the device's single-precision divide and sqrt are not correctly "
	 "rounded"},
};

// Each row gets a fresh program, so that the state before the build can be checked too and no log
// or options carry over from the row before.
TEST_F(ProgramTest, BuildsReportStatusLogAndKernelNames)
{
	for (const BuildCase& c : kBuildCases)
	{
		SCOPED_TRACE(c.name);
		cl_program p = FromSource(c.source);
		EXPECT_EQ(Status(p), CL_BUILD_NONE);
		EXPECT_EQ(BuildText(p, CL_PROGRAM_BUILD_LOG), "") << "no log before a build";
		// No devices and a null list stand for all devices of the context, which here is the one
		// the queries ask about.
		EXPECT_EQ(clBuildProgram(p, 0, nullptr, c.options, nullptr, nullptr), c.result);
		EXPECT_EQ(Status(p), c.status);
		// The options read back exactly as given, also when the build failed or refused them.
		EXPECT_EQ(BuildText(p, CL_PROGRAM_BUILD_OPTIONS), c.options);
		EXPECT_NE(BuildText(p, CL_PROGRAM_BUILD_LOG).find(c.log_part), std::string::npos)
			<< BuildText(p, CL_PROGRAM_BUILD_LOG);
		if (c.status == CL_BUILD_SUCCESS)
		{
			EXPECT_EQ(Text(p, CL_PROGRAM_KERNEL_NAMES), c.kernel_names);
			// The names and their NUL: an empty list is the empty string, one byte.
			size_t size = 0;
			EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_KERNEL_NAMES, 0, nullptr, &size), CL_SUCCESS);
			// For "every_kind;second;third" this is 10 + 1 + 6 + 1 + 5 = 23 characters and the
			// NUL, 24 in all.
			EXPECT_EQ(size, std::strlen(c.kernel_names) + 1);
			EXPECT_EQ(BinaryType(p), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
		}
		else
		{
			size_t count = 9;
			// Without an executable even the number of kernels is an error and not a zero, which
			// sets a failed build apart from a successful one that has no kernels.
			EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_NUM_KERNELS, sizeof(count), &count, nullptr),
			          CL_INVALID_PROGRAM_EXECUTABLE);
		}
	}
}

TEST_F(ProgramTest, ACompileFailsForAnOptionTheDeviceCannotHonour)
{
	cl_program p = FromSource("__kernel void k() {}");
	// The same option that gives CL_BUILD_PROGRAM_FAILURE from clBuildProgram has its own code
	// here, as compiling is a separate step with its own error.
	EXPECT_EQ(clCompileProgram(p, 0, nullptr, "-cl-fp32-correctly-rounded-divide-sqrt", 0, nullptr, nullptr, nullptr,
	                           nullptr),
	          CL_COMPILE_PROGRAM_FAILURE);
	EXPECT_EQ(Status(p), CL_BUILD_ERROR);
	// The same program is used again on purpose: a failed compile must not stop a later one with
	// options the device takes.
	EXPECT_EQ(clCompileProgram(p, 0, nullptr, "-cl-strict-aliasing -cl-denorms-are-zero", 0, nullptr, nullptr,
	                           nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(BinaryType(p), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT));
}

// The notify function gets its results out through the user data, which is why user data without a
// callback is refused: nothing could receive it.
TEST_F(ProgramTest, TheBuildCallbackRunsAfterEveryBuildAndUserDataNeedsIt)
{
	cl_program p = FromSource("__kernel void k(__global int* p) { p[0] = 1; }");
	struct Seen
	{
		cl_program program = nullptr;
		int calls = 0;
	} seen;
	// The lambda captures nothing, so that it converts to the plain function pointer OpenCL takes;
	// the Seen object reaches it through the data argument.
	auto notify = [](cl_program program, void* data) {
		static_cast<Seen*>(data)->program = program;
		static_cast<Seen*>(data)->calls++;
	};
	EXPECT_EQ(clBuildProgram(p, 1, &device_, "", notify, &seen), CL_SUCCESS);
	// The count is read straight after the call with no waiting, so the test relies on the
	// callback having run before clBuildProgram returns.
	EXPECT_EQ(seen.calls, 1);
	EXPECT_EQ(seen.program, p);
	int data = 0;
	EXPECT_EQ(clBuildProgram(p, 1, &device_, "", nullptr, &data), CL_INVALID_VALUE);
	// Two entries make a list the context cannot match, even though each names a valid device.
	cl_device_id two[2] = {device_, device_};
	EXPECT_EQ(clBuildProgram(p, 2, two, "", nullptr, nullptr), CL_INVALID_DEVICE);
	// A count and a list must agree: one device with a null list is an argument error, unlike zero
	// devices with a null list.
	EXPECT_EQ(clBuildProgram(p, 1, nullptr, "", nullptr, nullptr), CL_INVALID_VALUE);
	// The calls in between passed no callback, so a count still at 1 shows that the first build's
	// callback was not kept and run for them.
	EXPECT_EQ(seen.calls, 1);
}

// The header declares `scaled`, program a calls it and program b defines it, so neither a's
// compile nor b's can show the call works. The link has to join them.
TEST_F(ProgramTest, SeparateCompilationWithAHeaderLinksIntoOneExecutable)
{
	// The header is a program that is neither compiled nor built; just its source text serves.
	cl_program header = FromSource("#define SCALE 3\nint scaled(int x);\n");
	cl_program a = FromSource("#include \"lib/scale.h\"\n__kernel void first(__global int* p) { p[0] = scaled(SCALE); }");
	cl_program b = FromSource("int scaled(int x) { return 2 * x; }\n__kernel void other(float f) {}");
	// Names pair with the header programs by index, and each has to be spelled as in the #include
	// line, directory and all.
	const char* names[] = {"lib/scale.h"};
	EXPECT_EQ(clCompileProgram(a, 1, &device_, "", 1, &header, names, nullptr, nullptr), CL_SUCCESS);
	// The two objects are compiled with different options, and the link below must still accept
	// them together.
	EXPECT_EQ(clCompileProgram(b, 0, nullptr, "-cl-fast-relaxed-math", 0, nullptr, nullptr, nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(BinaryType(a), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT));

	cl_program inputs[] = {a, b};
	cl_int err = 1;
	// An empty option string asks for an executable, for which every call has to be resolved among
	// the inputs.
	cl_program linked = clLinkProgram(context_, 1, &device_, "", 2, inputs, nullptr, nullptr, &err);
	ASSERT_NE(linked, nullptr);
	programs_.push_back(linked);
	EXPECT_EQ(err, CL_SUCCESS) << BuildText(linked, CL_PROGRAM_BUILD_LOG);
	EXPECT_EQ(Status(linked), CL_BUILD_SUCCESS);
	// The names are expected in the order of the inputs, a's kernel before b's.
	EXPECT_EQ(Text(linked, CL_PROGRAM_KERNEL_NAMES), "first;other");
	EXPECT_EQ(BinaryType(linked), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));

	// b has already gone into the executable. Being an input leaves an object as it was, so it can
	// be linked again.
	cl_program library = clLinkProgram(context_, 0, nullptr, "-create-library", 1, &b, nullptr, nullptr, &err);
	ASSERT_NE(library, nullptr);
	programs_.push_back(library);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(BinaryType(library), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_LIBRARY));
}

TEST_F(ProgramTest, CompileRefusesBadHeadersAndLinkRefusesBadInputs)
{
	cl_program a = FromSource("#include \"h.h\"\n__kernel void k() {}");
	const char* names[] = {"h.h"};
	// Include names with a header count of zero contradict each other. This is found in the
	// arguments, so the program keeps CL_BUILD_NONE.
	EXPECT_EQ(clCompileProgram(a, 0, nullptr, "-O1", 0, nullptr, names, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(Status(a), CL_BUILD_NONE) << "refused before the build started";
	cl_program header = FromSource("int x;");
	const char* escaping[] = {"../../escape.h"};
	// The arguments are well formed here, so the compile does start. The name that climbs out of
	// the include directory then fails it, and the reason goes to the log, unlike the argument
	// errors around it.
	EXPECT_EQ(clCompileProgram(a, 0, nullptr, "", 1, &header, escaping, nullptr, nullptr),
	          CL_COMPILE_PROGRAM_FAILURE);
	EXPECT_NE(BuildText(a, CL_PROGRAM_BUILD_LOG).find("not a relative path"), std::string::npos);
	// A non-null pointer to something that is no program: the runtime has to tell that the handle
	// is not one of its own. For a header this is CL_INVALID_VALUE, while a link's input gives
	// CL_INVALID_PROGRAM.
	cl_program stranger = reinterpret_cast<cl_program>(&names);
	EXPECT_EQ(clCompileProgram(a, 0, nullptr, "", 1, &stranger, names, nullptr, nullptr), CL_INVALID_VALUE);

	// A link that cannot begin returns no program.
	cl_int err = 1;
	EXPECT_EQ(clLinkProgram(context_, 0, nullptr, "", 0, nullptr, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	cl_program unbuilt = FromSource("__kernel void k() {}");
	EXPECT_EQ(clLinkProgram(context_, 0, nullptr, "", 1, &unbuilt, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_OPERATION) << "an input without a compiled program";
	// Compiling the program that was just refused makes it a valid input, so that the bad option
	// is the one thing left to refuse in the next link.
	EXPECT_EQ(clCompileProgram(unbuilt, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(clLinkProgram(context_, 0, nullptr, "-bogus", 1, &unbuilt, nullptr, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_LINKER_OPTIONS);
}

TEST_F(ProgramTest, BinariesTakenOutBuildAgainWithTheSameKernels)
{
	cl_program built = BuiltExecutable();
	const std::vector<unsigned char> binary = Binary(built);
	// An ASSERT, as the comparison below reads the first bytes of the binary.
	ASSERT_GT(binary.size(), 24u);
	EXPECT_EQ(std::memcmp(binary.data(), "BEXE", 4), 0);
	EXPECT_EQ(Binary(built), binary) << "kept and handed out again";

	cl_int status = 1;
	// The status is the answer for this one device and is written apart from the call's own error,
	// which FromBinary checks.
	cl_program again = FromBinary(binary, &status);
	EXPECT_EQ(status, CL_SUCCESS);
	// An executable's binary still has to go through clBuildProgram before its kernels can be
	// asked for.
	EXPECT_EQ(Status(again), CL_BUILD_NONE);
	EXPECT_EQ(clBuildProgram(again, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(Status(again), CL_BUILD_SUCCESS);
	EXPECT_EQ(Text(again, CL_PROGRAM_KERNEL_NAMES), "every_kind;second;third");
	// Compared after the build, so nothing the build does may change what is handed out.
	EXPECT_EQ(Binary(again), binary) << "reading and writing keep every byte";

	// A compiled object goes out as its image and links after coming back.
	cl_program object = FromSource("__kernel void obj(__global int* p) { p[0] = 5; }");
	EXPECT_EQ(clCompileProgram(object, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
	cl_program image = FromBinary(Binary(object));
	// A compiled object is recognised as such straight from its bytes, before any build, and so
	// can go directly into a link.
	EXPECT_EQ(BinaryType(image), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT));
	cl_int err = 1;
	cl_program linked = clLinkProgram(context_, 0, nullptr, "", 1, &image, nullptr, nullptr, &err);
	programs_.push_back(linked);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(Text(linked, CL_PROGRAM_KERNEL_NAMES), "obj");
}

TEST_F(ProgramTest, TruncatedAndAlteredBinariesAreRefused)
{
	// The lengths run 1, 2, 3 and so on up to 256, then 353, 450 and further in steps of 97. The
	// full length is left out, as that binary is valid.
	const std::vector<unsigned char> binary = Binary(BuiltExecutable());
	// Every cut (dense at the start, where the header and first records are).
	for (size_t length = 1; length < binary.size(); length += length < 256 ? 1 : 97)
	{
		SCOPED_TRACE(length);
		const unsigned char* bytes = binary.data();
		cl_int status = 1;
		cl_int err = 1;
		// Called directly and not through FromBinary, which would report the expected refusals of
		// the shortest cuts as failures.
		cl_program p = clCreateProgramWithBinary(context_, 1, &device_, &length, &bytes, &status, &err);
		// With fewer than the four bytes of "BEXE" nothing can be recognised, so creation itself
		// refuses. From four bytes on creation accepts and the build refuses: a length of 3 gives
		// no program, a length of 4 gives one that does not build.
		if (length < 4)
		{
			EXPECT_EQ(p, nullptr);
			EXPECT_EQ(err, CL_INVALID_BINARY);
			EXPECT_EQ(status, CL_INVALID_BINARY);
			continue;
		}
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), CL_INVALID_BINARY);
		EXPECT_EQ(Status(p), CL_BUILD_ERROR);
		// Released at once, as the loop makes a program for every cut and has no later use for it.
		EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
	}

	// Four bytes at the byte offset are overwritten with the value in the host's byte order; the
	// rest of the binary stays valid.
	struct Alteration
	{
		const char* name;
		size_t offset;
		uint32_t value;
		cl_int result;
	};
	// The source has three kernels, so a count of 4 makes the reader look for a record that was
	// not written. The huge values test the bounds arithmetic: 0xFFFFFFF0 plus only 16 is already
	// 0 in 32 bits. The version 0x6010005 differs in its lowest byte from the bytes 06 00 01 06
	// that the next test puts in its header.
	const Alteration alterations[] = {
		{"kernel count beyond the binary", 8, 0xFFFFFFFFu, CL_INVALID_BINARY},
		{"IR size beyond the binary", 16, 0xFFFFFFF0u, CL_INVALID_BINARY},
		{"one kernel more than recorded", 8, 4, CL_INVALID_BINARY},
		// A binary of another version is no binary this device can load.
		{"another version", 4, 0x6010005u, CL_INVALID_BINARY},
	};
	for (const Alteration& a : alterations)
	{
		SCOPED_TRACE(a.name);
		// A fresh copy for each row, so that the row's own change is the only one.
		std::vector<unsigned char> altered = binary;
		std::memcpy(&altered[a.offset], &a.value, 4);
		// All offsets are 4 or more, so the "BEXE" at the start is intact and creation accepts the
		// altered bytes.
		cl_program p = FromBinary(altered);
		EXPECT_EQ(clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), a.result);
		EXPECT_EQ(Status(p), CL_BUILD_ERROR);
	}
}

// Bytes that are no program binary of this device are taken at creation (the format of a binary is
// known only when it is built: a SPIR binary is one only with the build's options) and refused by
// the build as an invalid binary, whatever they hold.
TEST_F(ProgramTest, BytesThatAreNoBinaryOfTheDeviceBuildAsAnInvalidBinary)
{
	std::vector<unsigned char> garbage(256);
	// A fixed seed gives the same bytes on every run, so a failure can be repeated.
	uint32_t state = 12345;
	for (unsigned char& byte : garbage)
	{
		state = state * 1103515245u + 12345u;
		// The byte comes from bits 16 to 23, as the low bits of such a generator repeat after
		// short cycles. The product wraps in 32 bits by design: the first state is 3554416254,
		// which gives the byte 220.
		byte = static_cast<unsigned char>(state >> 16);
	}
	std::vector<unsigned char> text(256, 'x');
	std::vector<unsigned char> zeros(256, 0);
	// A binary's header with nothing after it.
	std::vector<unsigned char> header = {'B', 'E', 'X', 'E', 0x06, 0x00, 0x01, 0x06};
	for (const std::vector<unsigned char>* bytes : {&garbage, &text, &zeros, &header})
	{
		cl_int status = 1;
		cl_program p = FromBinary(*bytes, &status);
		// Success here says only that the bytes were taken, not that they are a binary of the
		// device.
		EXPECT_EQ(status, CL_SUCCESS);
		EXPECT_EQ(clBuildProgram(p, 1, &device_, "", nullptr, nullptr), CL_INVALID_BINARY);
		EXPECT_EQ(Status(p), CL_BUILD_ERROR);
		cl_int err = 1;
		EXPECT_EQ(clCreateKernel(p, "k", &err), nullptr);
		// After the failed build the kernel request reports a missing executable, not an unknown
		// kernel name.
		EXPECT_EQ(err, CL_INVALID_PROGRAM_EXECUTABLE);
	}
}

// The device offers cl_khr_spir, but the compiler module here takes no SPIR input: such a build
// fails, and its log says why.
TEST_F(ProgramTest, ASpirBuildFailsWithTheCompilersReason)
{
	cl_int status = 1;
	// The value of the bytes does not matter, since the options alone declare them to be SPIR.
	cl_program p = FromBinary(std::vector<unsigned char>(256, 0x42), &status);
	ASSERT_EQ(status, CL_SUCCESS);
	// Without these options unrecognised bytes give CL_INVALID_BINARY, as in the test above. With
	// them the failure is the compiler's, hence another code and a reason in the log.
	EXPECT_EQ(clBuildProgram(p, 1, &device_, "-x spir -spir-std=1.2", nullptr, nullptr), CL_BUILD_PROGRAM_FAILURE);
	EXPECT_EQ(Status(p), CL_BUILD_ERROR);
	EXPECT_NE(BuildText(p, CL_PROGRAM_BUILD_LOG).find("SPIR binaries are not supported"), std::string::npos)
		<< BuildText(p, CL_PROGRAM_BUILD_LOG);
}

// A row describes one link from sources to result. Results other than CL_SUCCESS and
// CL_LINK_PROGRAM_FAILURE mean that the link was refused before it ran, so the log is not looked
// at for them.
struct LinkCase
{
	const char* name;
	std::vector<const char*> inputs;  // sources, each compiled; null: a program of source only
	const char* options;
	// Set, it passes a data pointer with a null callback; otherwise both are null.
	bool user_data_only;  // user data without a callback
	cl_int result;
	const char* log_part;  // a part of the build log, or ""
};

// A pair used by the link tests: kCaller compiles by itself but leaves `missing` open, and kHelper
// defines it without having a kernel. Together they make an executable whose one kernel is
// "caller".
const char kCaller[] = "int missing(int x);\n__kernel void caller(__global int* p) { p[0] = missing(p[1]); }";
const char kHelper[] = "int missing(int x) { return x + 1; }";

const LinkCase kLinkCases[] = {
	{"an executable", {kCaller, kHelper}, "", false, CL_SUCCESS, ""},
	{"a library", {kHelper}, "-create-library", false, CL_SUCCESS, ""},
	{"a library that keeps its link options", {kHelper}, "-create-library -enable-link-options", false, CL_SUCCESS,
	 ""},
	{"link options kept without a library", {kHelper}, "-enable-link-options", false, CL_INVALID_LINKER_OPTIONS, ""},
	{"user data without a callback", {kCaller, kHelper}, "", true, CL_INVALID_VALUE, ""},
	// A library may leave a call to be resolved by the link that uses it; an executable may not.
	{"a call no input defines", {kCaller}, "", false, CL_LINK_PROGRAM_FAILURE, "'missing'"},
	{"a library with a call it leaves open", {kCaller}, "-create-library", false, CL_SUCCESS, ""},
	{"an input of source only", {kHelper, nullptr}, "", false, CL_INVALID_OPERATION, ""},
};

// The inputs are made anew for every row, so a refused or failed link cannot affect the next one.
TEST_F(ProgramTest, LinksFollowTheRulesForTheirInputsAndOptions)
{
	for (const LinkCase& c : kLinkCases)
	{
		SCOPED_TRACE(c.name);
		std::vector<cl_program> inputs;
		for (const char* source : c.inputs)
		{
			// The null entry stands for a valid program that is left uncompiled, so the missing
			// compile is the only reason to refuse it.
			cl_program input = FromSource(source != nullptr ? source : "__kernel void k() {}");
			if (source != nullptr)
			{
				ASSERT_EQ(clCompileProgram(input, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
			}
			inputs.push_back(input);
		}
		// Only its address is used, as a non-null user data pointer.
		int data = 0;
		cl_int err = 1;
		cl_program linked = clLinkProgram(context_, 1, &device_, c.options, cl_uint(inputs.size()), inputs.data(),
		                                  nullptr, c.user_data_only ? &data : nullptr, &err);
		// A program comes back only from a link that ran.
		if (c.result != CL_SUCCESS && c.result != CL_LINK_PROGRAM_FAILURE)
		{
			EXPECT_EQ(linked, nullptr);
			EXPECT_EQ(err, c.result);
			// A program that came back against the expectation is still recorded, so that one
			// failure does not lead to another when the context is checked at the end.
			if (linked != nullptr) programs_.push_back(linked);
			continue;
		}
		ASSERT_NE(linked, nullptr);
		programs_.push_back(linked);
		EXPECT_EQ(err, c.result) << BuildText(linked, CL_PROGRAM_BUILD_LOG);
		EXPECT_NE(BuildText(linked, CL_PROGRAM_BUILD_LOG).find(c.log_part), std::string::npos)
			<< BuildText(linked, CL_PROGRAM_BUILD_LOG);
		if (c.result == CL_SUCCESS)
		{
			EXPECT_EQ(Status(linked), CL_BUILD_SUCCESS);
		}
		else
		{
			EXPECT_NE(Status(linked), CL_BUILD_SUCCESS);
			cl_int kernelErr = 1;
			// The failed link did return a program, and its log can be read, but asking it for the
			// kernel its input contained must fail.
			cl_kernel k = clCreateKernel(linked, "caller", &kernelErr);
			EXPECT_EQ(k, nullptr);
			EXPECT_EQ(kernelErr, CL_INVALID_PROGRAM_EXECUTABLE);
			if (k != nullptr) clReleaseKernel(k);
		}
	}
}

// A link returns a program only when it ran: with CL_SUCCESS, or with CL_LINK_PROGRAM_FAILURE and the
// log naming what is missing, and then calls its callback once with that program. A link refused
// before it begins (its arguments, inputs or options) returns null with the error, calls no
// callback and leaves no program behind (the context and the runtime go at the end, which the
// fixture checks).
TEST_F(ProgramTest, OnlyALinkThatRanReturnsAProgramAndCallsBack)
{
	const auto compiled = [&](const char* source) {
		cl_program p = FromSource(source);
		EXPECT_EQ(clCompileProgram(p, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
		return p;
	};
	cl_program caller = compiled(kCaller), helper = compiled(kHelper);
	// Left uncompiled, to be refused as an input of source only.
	cl_program source = FromSource(kHelper);
	cl_program built = BuiltExecutable();
	// This and the device below are addresses of a local variable: non-null, but nothing the
	// runtime ever handed out.
	cl_program stranger = reinterpret_cast<cl_program>(&caller);
	cl_device_id two[2] = {device_, device_};
	cl_device_id otherDevice = reinterpret_cast<cl_device_id>(&caller);
	// The counts stand apart from the lists so that a row can make them disagree, such as a count
	// of 1 with a null list.
	struct Case
	{
		const char* what;
		cl_uint numDevices;
		const cl_device_id* devices;
		const char* options;
		cl_uint numInputs;
		std::vector<cl_program> inputs;  // empty: a null list
		bool callback;                   // else user data alone
		cl_int result;
		// Null also marks a row whose link must be refused, and the loop chooses its checks by
		// that. A link that ran has a string here, if only "".
		const char* log_part;  // of a link that ran
	};
	const Case cases[] = {
		{"a link that ran", 1, &device_, "", 2, {caller, helper}, true, CL_SUCCESS, ""},
		{"a link that ran and failed", 0, nullptr, "", 1, {caller}, true, CL_LINK_PROGRAM_FAILURE, "'missing'"},
		{"no inputs", 0, nullptr, "", 0, {}, true, CL_INVALID_VALUE, nullptr},
		{"a count without inputs", 0, nullptr, "", 1, {}, true, CL_INVALID_VALUE, nullptr},
		{"inputs without a count", 0, nullptr, "", 0, {caller}, true, CL_INVALID_VALUE, nullptr},
		{"an input that is no program", 0, nullptr, "", 2, {caller, stranger}, true, CL_INVALID_PROGRAM, nullptr},
		{"a device count without devices", 1, nullptr, "", 2, {caller, helper}, true, CL_INVALID_VALUE, nullptr},
		{"devices without a count", 0, &device_, "", 2, {caller, helper}, true, CL_INVALID_VALUE, nullptr},
		{"two devices", 2, two, "", 2, {caller, helper}, true, CL_INVALID_DEVICE, nullptr},
		{"a device that is not the context's", 1, &otherDevice, "", 2, {caller, helper}, true, CL_INVALID_DEVICE,
		 nullptr},
		{"user data without a callback", 0, nullptr, "", 2, {caller, helper}, false, CL_INVALID_VALUE, nullptr},
		{"an input of source only", 0, nullptr, "", 2, {caller, source}, true, CL_INVALID_OPERATION, nullptr},
		{"an executable input", 0, nullptr, "", 2, {caller, built}, true, CL_INVALID_OPERATION, nullptr},
		{"an option the linker does not know", 0, nullptr, "-bogus", 2, {caller, helper}, true,
		 CL_INVALID_LINKER_OPTIONS, nullptr},
		{"link options kept without a library", 0, nullptr, "-enable-link-options", 2, {caller, helper}, true,
		 CL_INVALID_LINKER_OPTIONS, nullptr},
	};
	// A list and not a counter, so that a single comparison covers both how often the callback ran
	// and with which program.
	struct Seen
	{
		std::vector<cl_program> programs;
	};
	const auto notify = [](cl_program program, void* data) { static_cast<Seen*>(data)->programs.push_back(program); };
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Seen seen;
		cl_int err = 1;
		// The Seen object is passed in every row, so a row without the callback becomes the case
		// of user data alone. The plus sign turns the lambda into a function pointer, without
		// which the conditional has no common type with nullptr.
		cl_program linked = clLinkProgram(context_, c.numDevices, c.devices, c.options, c.numInputs,
		                                  c.inputs.empty() ? nullptr : c.inputs.data(),
		                                  c.callback ? +notify : nullptr, &seen, &err);
		EXPECT_EQ(err, c.result);
		// Recorded before any check that may leave the test, so the program is released whatever
		// the checks find.
		if (linked != nullptr) programs_.push_back(linked);
		if (c.log_part == nullptr)
		{
			EXPECT_EQ(linked, nullptr);
			EXPECT_TRUE(seen.programs.empty());
			continue;
		}
		ASSERT_NE(linked, nullptr);
		// Exactly one entry, the returned program. It is compared right after the call, so the
		// callback must have run by then, for the failed link as well.
		EXPECT_EQ(seen.programs, std::vector<cl_program>{linked});
		EXPECT_EQ(Status(linked), c.result == CL_SUCCESS ? CL_BUILD_SUCCESS : CL_BUILD_ERROR);
		EXPECT_NE(BuildText(linked, CL_PROGRAM_BUILD_LOG).find(c.log_part), std::string::npos)
			<< BuildText(linked, CL_PROGRAM_BUILD_LOG);
	}
}

// A build keeps the reason it failed in the log whichever way the program was compiled: from its
// source, after clCompileProgram, or from a compiled object's or a library's binary, which the
// build links into the executable (every build again, so a second build of it gives the same).
TEST_F(ProgramTest, ABuildLogsWhyItFailedWhicheverWayTheProgramWasCompiled)
{
	// Both sources in one text make a program that needs no link partner, so every way of
	// compiling it should build.
	const std::string complete = std::string(kHelper) + "\n" + kCaller;
	enum class Way
	{
		Source,
		Compiled,
		ObjectBinary,
		LibraryBinary
	};
	// Two rows point into `complete`, which therefore has to stay unchanged while the table is in
	// use.
	struct
	{
		const char* what;
		Way way;
		const char* source;
		cl_int result;
		const char* log_part;
	} const cases[] = {
		{"from its source", Way::Source, kCaller, CL_BUILD_PROGRAM_FAILURE, "undefined function 'missing'"},
		{"after clCompileProgram", Way::Compiled, kCaller, CL_BUILD_PROGRAM_FAILURE, "undefined function 'missing'"},
		{"from a compiled object's binary", Way::ObjectBinary, kCaller, CL_BUILD_PROGRAM_FAILURE,
		 "undefined function 'missing'"},
		{"from a library's binary", Way::LibraryBinary, kCaller, CL_BUILD_PROGRAM_FAILURE,
		 "undefined function 'missing'"},
		{"a whole program from a compiled object's binary", Way::ObjectBinary, complete.c_str(), CL_SUCCESS, ""},
		{"a whole program from a library's binary", Way::LibraryBinary, complete.c_str(), CL_SUCCESS, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		cl_program p = FromSource(c.source);
		// The steps add up along the ways: Compiled stops after this one, ObjectBinary goes on to
		// the binary, and LibraryBinary links a library before taking its binary.
		if (c.way != Way::Source)
		{
			ASSERT_EQ(clCompileProgram(p, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
		}
		if (c.way == Way::LibraryBinary)
		{
			cl_int err = 1;
			// The object is the link's input and the library then takes its place in p. The
			// object's handle is not lost, as FromSource recorded it.
			p = clLinkProgram(context_, 0, nullptr, "-create-library", 1, &p, nullptr, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			programs_.push_back(p);
		}
		if (c.way == Way::ObjectBinary || c.way == Way::LibraryBinary)
		{
			// The build below works on a new program that knows only the bytes, with no source to
			// fall back on.
			p = FromBinary(Binary(p));
			ASSERT_NE(p, nullptr);
		}
		// The second round shows that a failed build keeps its reason when repeated, and that a
		// successful one does not stop the program from being built again.
		for (const char* round : {"built", "built again"})
		{
			SCOPED_TRACE(round);
			EXPECT_EQ(clBuildProgram(p, 0, nullptr, "", nullptr, nullptr), c.result);
			EXPECT_NE(BuildText(p, CL_PROGRAM_BUILD_LOG).find(c.log_part), std::string::npos)
				<< BuildText(p, CL_PROGRAM_BUILD_LOG);
			EXPECT_EQ(Status(p), c.result == CL_SUCCESS ? CL_BUILD_SUCCESS : CL_BUILD_ERROR);
			if (c.result == CL_SUCCESS)
			{
				EXPECT_EQ(BinaryType(p), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_EXECUTABLE));
				// `missing` is an ordinary function and does not appear among the kernels.
				EXPECT_EQ(Text(p, CL_PROGRAM_KERNEL_NAMES), "caller");
			}
		}
	}
}

// A link's inputs are compiled objects and libraries, as they are or made again from their
// binaries: an executable (built by clBuildProgram, linked without -create-library, or made from an
// executable's binary) is no input, and the link answers CL_INVALID_OPERATION without linking
// (and without a program).
TEST_F(ProgramTest, ALinkTakesCompiledObjectsAndLibrariesButNoExecutable)
{
	// One caller serves as the first input of every row, so the rows differ only in what supplies
	// `missing`.
	cl_program caller = FromSource(kCaller);
	ASSERT_EQ(clCompileProgram(caller, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
	const auto compiled = [&] {
		cl_program p = FromSource(kHelper);
		EXPECT_EQ(clCompileProgram(p, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
		return p;
	};
	// With "" the helper links into an executable although it has no kernel, which gives the row
	// for a linked executable.
	const auto linked = [&](const char* options) {
		cl_program input = compiled();
		cl_int err = 1;
		cl_program p = clLinkProgram(context_, 0, nullptr, options, 1, &input, nullptr, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		programs_.push_back(p);
		return p;
	};
	cl_program built = FromSource(kHelper);
	ASSERT_EQ(clBuildProgram(built, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
	struct
	{
		const char* what;
		cl_program input;
		cl_program_binary_type type;
		cl_int result;
	} const cases[] = {
		{"a compiled object", compiled(), CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT, CL_SUCCESS},
		{"a library", linked("-create-library"), CL_PROGRAM_BINARY_TYPE_LIBRARY, CL_SUCCESS},
		{"a compiled object's binary", FromBinary(Binary(compiled())), CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT,
		 CL_SUCCESS},
		{"a program built by clBuildProgram", built, CL_PROGRAM_BINARY_TYPE_EXECUTABLE, CL_INVALID_OPERATION},
		{"a program linked without -create-library", linked(""), CL_PROGRAM_BINARY_TYPE_EXECUTABLE,
		 CL_INVALID_OPERATION},
		{"an executable's binary", FromBinary(Binary(built)), CL_PROGRAM_BINARY_TYPE_EXECUTABLE, CL_INVALID_OPERATION},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		ASSERT_NE(c.input, nullptr);
		// Checking the type first shows that the input is what the row says. An executable's
		// binary already counts as an executable here, before it is built.
		EXPECT_EQ(BinaryType(c.input), c.type);
		const cl_program inputs[] = {caller, c.input};
		cl_int err = 1;
		cl_program p = clLinkProgram(context_, 1, &device_, "", 2, inputs, nullptr, nullptr, &err);
		EXPECT_EQ(err, c.result);
		if (c.result != CL_SUCCESS)
		{
			EXPECT_EQ(p, nullptr) << "a link refused before it began";
			if (p != nullptr) programs_.push_back(p);
			continue;
		}
		ASSERT_NE(p, nullptr);
		programs_.push_back(p);
		EXPECT_EQ(Status(p), CL_BUILD_SUCCESS);
		EXPECT_EQ(Text(p, CL_PROGRAM_KERNEL_NAMES), "caller");
	}
}

// Kernels come only from an executable: a program whose build failed, one that is only compiled
// or a library, one never built and one made from a compiled object's image have none.
TEST_F(ProgramTest, WithoutAnExecutableThereAreNoKernels)
{
	// A valid kernel named "k", so that the requests below fail for want of an executable and not
	// for want of the name.
	const char source[] = "__kernel void k(__global int* p) { p[0] = 1; }";
	cl_program failed = FromSource("__kernel void k(__global int* p) { p[0] = ; }");
	EXPECT_EQ(clBuildProgram(failed, 0, nullptr, "", nullptr, nullptr), CL_BUILD_PROGRAM_FAILURE);
	cl_program failedOptions = FromSource(source);
	EXPECT_EQ(clBuildProgram(failedOptions, 0, nullptr, "-cl-no-such-option", nullptr, nullptr),
	          CL_INVALID_BUILD_OPTIONS);
	cl_program compiled = FromSource(source);
	EXPECT_EQ(clCompileProgram(compiled, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
	cl_int err = 1;
	cl_program library = clLinkProgram(context_, 0, nullptr, "-create-library", 1, &compiled, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	programs_.push_back(library);
	cl_program never = FromSource(source);
	// The image is not built. Building it would link it into an executable and give it kernels.
	cl_program image = FromBinary(Binary(compiled));
	struct
	{
		const char* what;
		cl_program program;
	} const programs[] = {{"a failed build", failed},   {"a build with bad options", failedOptions},
	                      {"a compiled object", compiled}, {"a library", library},
	                      {"a program never built", never}, {"a compiled object's image", image}};
	for (const auto& c : programs)
	{
		SCOPED_TRACE(c.what);
		err = 1;
		// Both start as null, so the second one still being null shows that the failed call stored
		// no kernel.
		cl_kernel kernels[2] = {};
		kernels[0] = clCreateKernel(c.program, "k", &err);
		EXPECT_EQ(kernels[0], nullptr);
		EXPECT_EQ(err, CL_INVALID_PROGRAM_EXECUTABLE);
		cl_uint made = 7;
		EXPECT_EQ(clCreateKernelsInProgram(c.program, 1, &kernels[1], &made), CL_INVALID_PROGRAM_EXECUTABLE);
		EXPECT_EQ(kernels[1], nullptr);
		for (cl_kernel k : kernels)
		{
			if (k != nullptr) clReleaseKernel(k);
		}
		// The form that asks only for the count must fail as well, and not answer with zero.
		EXPECT_EQ(clCreateKernelsInProgram(c.program, 0, nullptr, &made), CL_INVALID_PROGRAM_EXECUTABLE);
		size_t count = 9;
		EXPECT_EQ(clGetProgramInfo(c.program, CL_PROGRAM_NUM_KERNELS, sizeof(count), &count, nullptr),
		          CL_INVALID_PROGRAM_EXECUTABLE);
		// Sixteen bytes are room enough for "k" and its NUL, so a short buffer cannot be the
		// reason for the error.
		char names[16] = "untouched";
		size_t size = 0;
		EXPECT_EQ(clGetProgramInfo(c.program, CL_PROGRAM_KERNEL_NAMES, sizeof(names), names, &size),
		          CL_INVALID_PROGRAM_EXECUTABLE);
	}
}

TEST_F(ProgramTest, CreationAndQueriesRefuseBadInput)
{
	const char* pieces[] = {"ab", "cdef"};
	// A length of 0 means the piece ends at its NUL, and any other length is taken as given: "ab"
	// whole and three characters of "cdef" give "abcde".
	const size_t lengths[] = {0, 3};
	cl_int err = 1;
	cl_program p = clCreateProgramWithSource(context_, 2, pieces, lengths, &err);
	programs_.push_back(p);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(Text(p, CL_PROGRAM_SOURCE), "abcde");
	// The answer needs six bytes with its NUL, so this buffer is one too small and the query must
	// refuse rather than cut the text.
	char five[5];
	EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_SOURCE, sizeof(five), five, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clGetProgramInfo(p, 0x7777, 0, nullptr, nullptr), CL_INVALID_VALUE);

	const char* holes[] = {"a", nullptr};
	EXPECT_EQ(clCreateProgramWithSource(context_, 2, holes, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	// Lengths that add up past any source the device holds, whether the sum wraps around or not.
	const size_t wrapping[][2] = {{SIZE_MAX, 3}, {SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 3}, {UINT32_MAX, 0}};
	// In 64 bits the first two sums both wrap around to 2. The third does not wrap: its 0 stands
	// for the four characters of "cdef", giving 4294967299, though a 32-bit sum would come to 3.
	// The lengths reach far past the real strings, so they have to be refused before any text is
	// copied.
	for (const auto& l : wrapping)
	{
		err = 1;
		EXPECT_EQ(clCreateProgramWithSource(context_, 2, pieces, l, &err), nullptr);
		EXPECT_EQ(err, CL_OUT_OF_HOST_MEMORY);
	}
	EXPECT_EQ(clCreateProgramWithSource(context_, 0, pieces, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	// The device has no built-in kernel named "k", so the name is refused as a bad value.
	EXPECT_EQ(clCreateProgramWithBuiltInKernels(context_, 1, &device_, "k", &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>("BLIBxx");
	size_t size = 0;
	EXPECT_EQ(clCreateProgramWithBinary(context_, 1, &device_, &size, &bytes, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	// Now the size covers the text. The leading "BLIB" is enough for creation to take it and
	// report a library, though what follows is no library's content; nothing here builds it.
	size = 6;
	cl_program library = clCreateProgramWithBinary(context_, 1, &device_, &size, &bytes, nullptr, &err);
	programs_.push_back(library);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(BinaryType(library), cl_program_binary_type(CL_PROGRAM_BINARY_TYPE_LIBRARY));
	// The size alone, as applications ask it first: written like every other answer's.
	for (cl_program q : {p, library})
	{
		size_t type_size = 12345;
		EXPECT_EQ(clGetProgramBuildInfo(q, device_, CL_PROGRAM_BINARY_TYPE, 0, nullptr, &type_size), CL_SUCCESS);
		EXPECT_EQ(type_size, sizeof(cl_program_binary_type));
	}

	// The count goes from 1 to 2 and back with the release below, which leaves the one reference
	// that TearDown drops.
	EXPECT_EQ(clRetainProgram(p), CL_SUCCESS);
	cl_uint count = 0;
	EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
	EXPECT_EQ(clUnloadPlatformCompiler(platform_), CL_SUCCESS);
}

// With deferred freeing, a kernel the application released is freed later by the services'
// worker. Whether a build or compile goes ahead does not depend on when the worker gets to it: a
// kernel whose free is still queued is waited out, one the application still holds refuses.
class DeferredFreeProgramTest : public ProgramTest
{
protected:
	// The hint is set ahead of the base SetUp, so that it is in place for whatever that starts.
	void SetUp() override
	{
		SvcTestSetAppHint(nullptr, "EnableDeferredFree", "1");
		ProgramTest::SetUp();
	}
	void TearDown() override
	{
		// A test that stopped early may leave the worker held. It is let go first, so that frees
		// still queued can finish while the base fixture takes everything down; the hints are
		// cleared once that is done.
		SvcTestDeferredHold(false);
		ProgramTest::TearDown();
		SvcTestClearAppHints();
	}
};

// Each round makes two kernels and releases them one at a time. The call is tried with one still
// held and one queued, where it must refuse, and then with both released, where it must wait for
// the free and succeed.
TEST_F(DeferredFreeProgramTest, AKernelWhoseFreeIsStillQueuedDoesNotHoldABuildBack)
{
	cl_program p = BuiltExecutable();
	struct Call
	{
		const char* what;
		// The lambdas in the table capture nothing and so fit this plain pointer, which lets one
		// loop drive both the build and the compile.
		cl_int (*run)(cl_program program, cl_device_id device, const char* options);
		const char* options;
	};
	const Call calls[] = {
		{"build",
		 [](cl_program program, cl_device_id device, const char* options) {
			 return clBuildProgram(program, 1, &device, options, nullptr, nullptr);
		 },
		 "-D N=1"},
		{"compile",
		 [](cl_program program, cl_device_id device, const char* options) {
			 return clCompileProgram(program, 1, &device, options, 0, nullptr, nullptr, nullptr, nullptr);
		 },
		 "-D N=2"},
	};
	// Follows the options of the last call that succeeded, to tell a refused call that changed
	// nothing from one that had already begun.
	std::string options = "-D N=7";
	for (const Call& c : calls)
	{
		SCOPED_TRACE(c.what);
		cl_int err = 1;
		cl_kernel held = clCreateKernel(p, "second", &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_kernel released = clCreateKernel(p, "third", &err);
		ASSERT_EQ(err, CL_SUCCESS);
		// The worker is held: the free stays queued until a thread waits for it.
		SvcTestDeferredHold(true);
		ASSERT_EQ(clReleaseKernel(released), CL_SUCCESS);
		// A wait of zero only looks: false means the free has not been done yet, without which the
		// calls below would not test what they should.
		EXPECT_FALSE(SvcTestDeferredWaitIdle(0)) << "the free is queued";
		EXPECT_EQ(c.run(p, device_, c.options), CL_INVALID_OPERATION) << "the application holds a kernel";
		// Still the options from before, so the refusal came ahead of any change to the program.
		EXPECT_EQ(BuildText(p, CL_PROGRAM_BUILD_OPTIONS), options);

		// Held once more, so that the second kernel's free is sure to be queued too, whatever the
		// refused call did about the first.
		SvcTestDeferredHold(true);
		ASSERT_EQ(clReleaseKernel(held), CL_SUCCESS);
		EXPECT_FALSE(SvcTestDeferredWaitIdle(0)) << "the free is queued";
		// Both handles are gone as far as the application is concerned, so the call has to wait
		// for the queued free and go ahead, not answer CL_INVALID_OPERATION.
		EXPECT_EQ(c.run(p, device_, c.options), CL_SUCCESS);
		options = c.options;
		EXPECT_EQ(BuildText(p, CL_PROGRAM_BUILD_OPTIONS), options);
		// Nothing may be left in the queue before the next round makes its kernels and holds the
		// worker again.
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		// A compiled program is built again for the next round.
		ASSERT_EQ(clBuildProgram(p, 1, &device_, "-D N=7", nullptr, nullptr), CL_SUCCESS);
		options = "-D N=7";
	}
}

}  // namespace
