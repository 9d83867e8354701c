// The kernel binary cache as applications meet it through the ICD loader: a program built a second
// time from the same source and options is loaded from the EGL library's blob cache instead of
// being compiled, and an entry that cannot be trusted is ignored, compiled over and replaced.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "clcompiler_test.h"
#include "compiler_fixture.h"
#include "vltegl_test.h"

namespace {

// The cache key of a program built from one source with these options, computed here from the
// key's definition: a signed-byte hash (h = h * 31 + b, seed 277) over the source, the binary
// version word, the options and the runtime's version text.
uint32_t Hash(const void* bytes, size_t length, uint32_t seed)
{
	uint32_t h = seed != 0 ? seed : 277;
	for (size_t i = 0; i < length; i++) h = h * 31 + uint32_t(int32_t(static_cast<const int8_t*>(bytes)[i]));
	return h;
}

uint32_t ProgramKey(const std::string& source, const std::string& options)
{
	const uint8_t version[4] = {0x06, 0x00, 0x01, 0x06};  // 0x6010006, little-endian
	uint32_t h = Hash(source.data(), source.size(), 277);
	h = Hash(version, sizeof(version), h);
	h = Hash(options.data(), options.size(), h);
	return Hash("1.6@5190274", 11, h);
}

std::vector<uint8_t> Entry(uint32_t key)
{
	void* data = nullptr;
	const uint32_t size = KEGLGetBlob(key, 0, &data);
	std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
	KEGLFreeBlob(data);
	return bytes;
}

class CacheTest : public CompilerIcdTest
{
protected:
	void TearDown() override
	{
		for (cl_program p : programs_) EXPECT_EQ(clReleaseProgram(p), CL_SUCCESS);
		EXPECT_EQ(VLTEglTestLiveBlobCopies(), 0) << "every copy the runtime took was freed";
		CompilerIcdTest::TearDown();
	}

	uint32_t Builds()
	{
		auto count = reinterpret_cast<PFN_OCLTestCallCount>(dlsym(module_, OCL_TEST_CALL_COUNT_NAME));
		EXPECT_NE(count, nullptr);
		return count != nullptr ? count("OCLBuildProgram") : 0;
	}

	// Builds the source into a new program and makes its kernel "k": the build's result.
	cl_int Build(const std::string& source, const char* options)
	{
		const char* text = source.c_str();
		cl_int err = 1;
		cl_program p = clCreateProgramWithSource(context_, 1, &text, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		programs_.push_back(p);
		const cl_int result = clBuildProgram(p, 0, nullptr, options, nullptr, nullptr);
		if (result == CL_SUCCESS)
		{
			cl_kernel kernel = clCreateKernel(p, "k", &err);
			EXPECT_EQ(err, CL_SUCCESS);
			cl_uint args = 99;
			EXPECT_EQ(clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(args), &args, nullptr), CL_SUCCESS);
			EXPECT_EQ(args, 2u);
			EXPECT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
		}
		return result;
	}

	static std::vector<unsigned char> Binary(cl_program p) { return ProgramBinary(p); }

	// A source no other test builds, so that its entry is this test's own.
	static std::string Source(const char* test)
	{
		return std::string("// ") + test + "\n__kernel void k(__global int* p, int v) { p[get_global_id(0)] = v; }\n";
	}

	std::vector<cl_program> programs_;
};

TEST_F(CacheTest, SecondBuildOfTheSameInputLoadsTheStoredProgram)
{
	const std::string source = Source("second build");
	const uint32_t key = ProgramKey(source, "-D X=1");
	ASSERT_EQ(KEGLGetBlob(key, 0, nullptr), 0u);

	const uint32_t before = Builds();
	ASSERT_EQ(Build(source, "-D X=1"), CL_SUCCESS);
	EXPECT_EQ(Builds(), before + 1);
	const std::vector<uint8_t> stored = Entry(key);
	ASSERT_FALSE(stored.empty()) << "the program is stored under the key of its source and options";
	const std::vector<unsigned char> first = Binary(programs_[0]);
	EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), stored) << "the entry is the program's binary";

	ASSERT_EQ(Build(source, "-D X=1"), CL_SUCCESS);
	EXPECT_EQ(Builds(), before + 1) << "the second build is a cache hit";
	EXPECT_EQ(Binary(programs_[1]), Binary(programs_[0]));

	// Other options are another input.
	ASSERT_EQ(Build(source, "-D X=2"), CL_SUCCESS);
	EXPECT_EQ(Builds(), before + 2);
	EXPECT_NE(KEGLGetBlob(ProgramKey(source, "-D X=2"), 0, nullptr), 0u);
}

TEST_F(CacheTest, FailedBuildIsNotStored)
{
	const std::string source = "// failed build\n__kernel void k(__global int* p) { p[0] = ; }\n";
	const uint32_t before = Builds();
	EXPECT_EQ(Build(source, ""), CL_BUILD_PROGRAM_FAILURE);
	EXPECT_EQ(KEGLGetBlob(ProgramKey(source, ""), 0, nullptr), 0u);
	EXPECT_EQ(Build(source, ""), CL_BUILD_PROGRAM_FAILURE);
	EXPECT_EQ(Builds(), before + 2);
}

// What an entry may hold instead of the program it is keyed by.
enum class Corruption { Truncated, OneByteShort, Garbage, OtherProgram, CompiledObject, Empty };

struct CorruptCase
{
	const char* name;
	Corruption kind;
};

const CorruptCase kCorruptCases[] = {
	{"cut in half", Corruption::Truncated},
	{"one byte short", Corruption::OneByteShort},
	{"bytes that are no binary", Corruption::Garbage},
	{"another program's binary under this key", Corruption::OtherProgram},
	{"a compiled object, not an executable", Corruption::CompiledObject},
	{"a single zero byte", Corruption::Empty},
};

TEST_F(CacheTest, EntryThatCannotBeTrustedIsIgnored)
{
	for (const CorruptCase& c : kCorruptCases)
	{
		SCOPED_TRACE(c.name);
		const std::string source = Source(c.name);
		const uint32_t key = ProgramKey(source, "");
		ASSERT_EQ(Build(source, ""), CL_SUCCESS);
		const std::vector<uint8_t> good = Entry(key);
		ASSERT_FALSE(good.empty());

		std::vector<uint8_t> bad;
		switch (c.kind)
		{
		case Corruption::Truncated: bad.assign(good.begin(), good.begin() + good.size() / 2); break;
		case Corruption::OneByteShort: bad.assign(good.begin(), good.end() - 1); break;
		case Corruption::Garbage: bad.assign(good.size(), 0xA5); break;
		case Corruption::OtherProgram:
		{
			const std::string other = Source("the other program");
			ASSERT_EQ(Build(other, ""), CL_SUCCESS);
			bad = Entry(ProgramKey(other, ""));
			break;
		}
		case Corruption::CompiledObject:
		{
			const char* text = source.c_str();
			cl_program object = clCreateProgramWithSource(context_, 1, &text, nullptr, nullptr);
			programs_.push_back(object);
			ASSERT_EQ(clCompileProgram(object, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
			const std::vector<unsigned char> binary = Binary(object);
			bad.assign(binary.begin(), binary.end());
			break;
		}
		case Corruption::Empty: bad.assign(1, 0); break;
		}
		ASSERT_EQ(KEGLSetBlob(key, 0, bad.data(), uint32_t(bad.size())), 1u);

		const uint32_t before = Builds();
		EXPECT_EQ(Build(source, ""), CL_SUCCESS) << "the program still builds";
		EXPECT_EQ(Builds(), before + 1) << "by compiling";
		const std::vector<uint8_t> rebuilt = Entry(key);
		EXPECT_NE(rebuilt, bad) << "the entry is replaced";
		EXPECT_EQ(rebuilt.size(), good.size());
		EXPECT_EQ(Build(source, ""), CL_SUCCESS);
		EXPECT_EQ(Builds(), before + 1) << "so the next build is a hit";
	}
}

// Builds that neither read nor write the cache: with the hint off, and builds for debugging, whose
// code the key does not tell apart from an ordinary build's.
struct BypassCase
{
	const char* hint;
	const char* value;
};

class CacheBypassTest : public CacheTest, public ::testing::WithParamInterface<BypassCase>
{
protected:
	void SetUp() override
	{
		SvcTestSetAppHint(nullptr, GetParam().hint, GetParam().value);
		CacheTest::SetUp();
	}
	void TearDown() override
	{
		CacheTest::TearDown();
		SvcTestClearAppHints();
	}
};

TEST_P(CacheBypassTest, EveryBuildCompiles)
{
	const std::string source = Source(GetParam().hint);
	const uint32_t key = ProgramKey(source, "");
	const uint32_t before = Builds();
	ASSERT_EQ(Build(source, ""), CL_SUCCESS);
	ASSERT_EQ(Build(source, ""), CL_SUCCESS);
	EXPECT_EQ(Builds(), before + 2);
	EXPECT_EQ(KEGLGetBlob(key, 0, nullptr), 0u) << "nothing stored";

	// An entry stored by an ordinary build is not taken either.
	const std::vector<uint8_t> bytes = {1, 2, 3, 4};
	ASSERT_EQ(KEGLSetBlob(key, 0, bytes.data(), uint32_t(bytes.size())), 1u);
	ASSERT_EQ(Build(source, ""), CL_SUCCESS);
	EXPECT_EQ(Builds(), before + 3);
	EXPECT_EQ(Entry(key), bytes) << "nor replaced";
}

const BypassCase kBypassCases[] = {
	{"EnableKernelBlobCache", "0"},
	{"DisableOptimisations", "1"},
	{"GenerateDebugInfo", "1"},
};

INSTANTIATE_TEST_SUITE_P(Hints, CacheBypassTest, ::testing::ValuesIn(kBypassCases),
                         [](const ::testing::TestParamInfo<BypassCase>& info) { return std::string(info.param.hint); });

} // namespace
