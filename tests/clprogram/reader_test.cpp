// The device program binary reader on binaries written word by word here, as the format lays
// them out, and the build-option rewriting the compiler wrappers do before the module sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "opencl/runtime/ocl_binary.h"
#include "opencl/runtime/ocl_compiler.h"
#include "vsc_test.h"

namespace {

// Builds a byte stream field by field. The methods return the object so that a record can be
// written as one chain in format order; nothing is aligned or padded, so each field starts where
// the last one ended.
class Bytes
{
public:
	// Writes the low byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
	Bytes& U32(uint32_t v)
	{
		for (int i = 0; i < 4; i++) data.push_back(uint8_t(v >> (8 * i)));
		return *this;
	}
	Bytes& U16(uint16_t v)
	{
		data.push_back(uint8_t(v));
		data.push_back(uint8_t(v >> 8));
		return *this;
	}
	// Appends the terminator too, so "k" takes two bytes. A length written in front of a text has
	// to count it.
	Bytes& Text(const std::string& s)
	{
		data.insert(data.end(), s.begin(), s.end());
		data.push_back(0);
		return *this;
	}
	// Adds neither a length nor a terminator; the caller writes the count where the format wants
	// one.
	Bytes& Raw(const std::vector<uint8_t>& b)
	{
		data.insert(data.end(), b.begin(), b.end());
		return *this;
	}
	std::vector<uint8_t> data;
};

// The hardware shader item of one kernel: code bytes in the back end's serialised form.
std::vector<uint8_t> ShaderItem(const std::vector<uint8_t>& code, uint32_t static_local = 0)
{
	HW_SHADER shader{};
	shader.ui32CodeSizeInBytes = uint32_t(code.size());
	// The field is not const, though the code comes from a const vector; the cast only bridges the
	// types.
	shader.pui8Code = const_cast<uint8_t*>(code.data());
	shader.ui32TempRegisterCount = 6;
	shader.ui32StaticLocalSize = static_local;
	// The first call, without a buffer, returns the size needed; the second fills a buffer of
	// exactly that size and has to report the same number.
	std::vector<uint8_t> item(LMCVaridexWriteHWBinary(&shader, nullptr, 0));
	EXPECT_EQ(LMCVaridexWriteHWBinary(&shader, item.data(), uint32_t(item.size())), item.size());
	return item;
}

// What varies between the kernel records of these tests. The defaults describe a valid kernel
// without images, pairs, constants or printf strings, so a test sets just the members it is about.
struct KernelSpec
{
	std::string name = "k";
	uint32_t auxWords = 0;
	uint32_t images = 0;
	uint32_t pairs = 0;
	uint32_t constants = 0;
	std::vector<std::string> printfs;
	std::vector<uint8_t> code = {1, 2, 3};
	uint32_t flags = 0x5;
	// Each entry is written low half first, so this one goes out as 0x11111111 and then
	// 0x22222222.
	std::vector<uint64_t> entries = {0x2222222211111111ull};
	std::string typeName = "float4*";
	std::string argName = "in";
	uint32_t staticLocal = 0;
};

// Appends one kernel record. The order of the writes is the format itself: a field moved, added or
// left out shifts everything after it, including the shader item at the end.
void Kernel(Bytes& b, const KernelSpec& k)
{
	// The name is followed by the argument count, which is always one here.
	b.Text(k.name).U32(1);
	// One argument: word 0, size/width/pointer/by-value, kind/address/spilled/access/qualifiers,
	// type and name, words 14-16, used.
	b.U32(0xA0).U32(4).U32(4).U32(1).U32(0).U32(8).U32(1).U32(0).U32(3).U32(1);
	b.Text(k.typeName).Text(k.argName).U32(14).U32(15).U32(16).U32(1);
	// The required work-group size, then the number of printf strings.
	b.U32(8).U32(4).U32(1).U32(uint32_t(k.printfs.size()));
	// Each string carries its length including the terminator, so "%s" is written as 3 and three
	// bytes.
	for (const std::string& f : k.printfs) b.U32(uint32_t(f.size() + 1)).Text(f);
	b.U32(k.auxWords);
	for (uint32_t i = 0; i < k.auxWords; i++) b.U32(100 + i);
	// One mask bit per auxiliary word, rounded up to whole words: 33 auxiliary words take two mask
	// words, 32 take one and none takes none.
	for (uint32_t i = 0; i < (k.auxWords + 31) / 32; i++) b.U32(0xFFFFFFFFu);
	// Nine 16-bit registers, the first six numbered 0 to 5 and the last three set to 0xFFFF.
	for (uint16_t r = 0; r < 9; r++) b.U16(r < 6 ? r : 0xFFFF);
	b.U32(0xFFFFFFFFu).U32(uint32_t(k.entries.size()));  // DMA register, the eight-byte entries
	for (uint64_t e : k.entries) b.U32(uint32_t(e)).U32(uint32_t(e >> 32));
	b.U32(1).U32(7).U32(3).Raw({9, 8, 7});  // one spilled array
	b.U32(k.flags).U32(0x88).U32(0x1212).U32(k.images);
	// The five tables for images and pairs count up from 10, 20, 30, 40 and 50, so a reader that
	// mixed two of them up would show a value from the wrong range. The image words come after
	// both pair tables, not beside the image arguments.
	for (uint32_t i = 0; i < k.images; i++) b.U32(10 + i);
	b.U32(k.pairs);
	for (uint32_t i = 0; i < k.pairs; i++) b.U32(20 + i);
	for (uint32_t i = 0; i < k.pairs; i++) b.U32(30 + i);
	for (uint32_t i = 0; i < k.images; i++) b.U32(40 + i);
	for (uint32_t i = 0; i < k.pairs; i++) b.U32(50 + i);
	b.U32(k.constants).U32(0);
	// Twelve words for each constant, numbered straight through the table, so word 11 of constant
	// 1 holds 12 + 11 = 23.
	for (uint32_t i = 0; i < k.constants * 12; i++) b.U32(i);
	b.Raw(ShaderItem(k.code, k.staticLocal));
}

std::vector<uint8_t> Binary(const std::vector<KernelSpec>& kernels, uint32_t version = OCL_PROGRAM_BINARY_VERSION)
{
	Bytes b;
	// The header puts the tag at byte 0, the version at 4, the kernel count at 8, a program word
	// at 12 and the IR size at 16. The three IR bytes follow at 20 and the key after them,
	// unaligned at 23.
	b.U32(OCL_TAG_BEXE).U32(version).U32(uint32_t(kernels.size())).U32(0xBEEF).U32(3).Raw({'i', 'r', '!'}).U32(77);
	for (const KernelSpec& k : kernels) Kernel(b, k);
	return b.data;
}

// Fixture that parses binaries with a back end context of its own. It frees each parsed program
// and checks that the number of live shaders returns to where it started.
class ReaderTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The context is given the reader's own allocation functions, so shader memory read
		// through it comes from the same allocator as the rest of the program.
		context_ = LMCVaridexCreateContext(OCL_BinaryReaderAlloc, OCL_BinaryReaderFree, 0, nullptr, 0, 0, 0, 0, 0);
		ASSERT_NE(context_, nullptr);
		// The balance is taken relative to this count, so shaders alive before the test do not
		// matter.
		shaders_ = VscTestLiveShaders();
	}
	void TearDown() override
	{
		for (OCLCompiledProgram* p : programs_)
		{
			// First the parts, then the structure that points to them. This precedes destroying
			// the context the shaders were read with, and the count is checked once all of it is
			// gone.
			OCL_FreeReadProgramParts(p);
			free(p);
		}
		LMCVaridexDestroyContext(context_);
		EXPECT_EQ(VscTestLiveShaders(), shaders_) << "every shader read was released";
	}
	OCLCompiledProgram* Read(const std::vector<uint8_t>& bytes)
	{
		// An exact-size copy: reading past the end is caught by the sanitizer builds.
		auto* copy = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
		if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
		OCLCompiledProgram* p = OCL_ParseProgramBinary(copy, uint32_t(bytes.size()), context_);
		// The input is gone before the caller sees the result, so a description that still pointed
		// into it would be caught as a use after free.
		free(copy);
		EXPECT_NE(p, nullptr);
		// Failed reads are kept as well: a refused binary still returns a program with a result
		// code, and that has to be freed too.
		programs_.push_back(p);
		return p;
	}

	LMCVARIDEX_CONTEXT context_ = nullptr;
	int shaders_ = 0;
	std::vector<OCLCompiledProgram*> programs_;
};

TEST_F(ReaderTest, HeaderOnlyProgramsAndTheirTags)
{
	OCLCompiledProgram* none = Read(Binary({}));
	EXPECT_EQ(none->i32ResultCode, OCL_COMPILE_OK);
	EXPECT_EQ(none->ui32NumKernels, 0u);
	EXPECT_EQ(none->ui32Tag, OCL_TAG_BEXE);
	EXPECT_EQ(none->ui32ProgramWord, 0xBEEFu);
	EXPECT_EQ(none->ui32ProgramKey, 77u);
	ASSERT_EQ(none->ui32IRSize, 3u);
	EXPECT_EQ(std::string(reinterpret_cast<char*>(none->pui8IR), 3), "ir!");
	EXPECT_EQ(none->ui32OwnedByRuntime, 1u);
	ASSERT_NE(none->pszLog, nullptr);
	EXPECT_STREQ(none->pszLog, "");

	// The header announces one kernel, but a foreign version stops the read before the count and
	// the IR are taken over. The version itself is kept for the caller's message.
	OCLCompiledProgram* old = Read(Binary({KernelSpec{}}, 0x6010005u));
	EXPECT_EQ(old->i32ResultCode, OCL_COMPILE_BAD_VERSION);
	EXPECT_EQ(old->ui32BinaryVersion, 0x6010005u);
	EXPECT_EQ(old->ui32NumKernels, 0u);
	EXPECT_EQ(old->pui8IR, nullptr);

	for (uint32_t tag : {OCL_TAG_BOBJ, OCL_TAG_BLIB})
	{
		// Two words are the entire input. The second is not taken as a version, since that field
		// stays 0.
		OCLCompiledProgram* image = Read(Bytes().U32(tag).U32(1).data);
		EXPECT_EQ(image->i32ResultCode, OCL_COMPILE_OK);
		EXPECT_EQ(image->ui32Tag, tag);
		EXPECT_EQ(image->ui32BinaryVersion, 0u) << "nothing else is read of an image";
	}
}

TEST_F(ReaderTest, KernelRecordsFillTheirDescriptions)
{
	KernelSpec first;
	first.name = "first";
	// 33 is the smallest count that needs a second mask word; the second kernel's 32 is the
	// largest that does with one. Either rounding error would shift the rest of the record.
	first.auxWords = 33;
	first.images = 2;
	first.pairs = 1;
	first.constants = 2;
	first.printfs = {"a=%d\n", "%s"};
	first.code = {0xC0, 0xDE, 0x01, 0x02, 0x03};
	KernelSpec second;
	second.name = "second";
	second.auxWords = 32;
	second.code = {0x55};
	OCLCompiledProgram* p = Read(Binary({first, second}));
	ASSERT_EQ(p->i32ResultCode, OCL_COMPILE_OK);
	ASSERT_EQ(p->ui32NumKernels, 2u);

	const OCLKernelDesc& k = p->psKernels[0];
	EXPECT_STREQ(k.pszName, "first");
	ASSERT_EQ(k.ui32NumArgs, 1u);
	const OCLKernelArgDesc& a = k.psArgs[0];
	EXPECT_EQ(a.ui32Word0, 0xA0u);
	EXPECT_EQ(a.ui32ElementSize, 4u);
	EXPECT_EQ(a.ui32VectorWidth, 4u);
	EXPECT_EQ(a.bPointer, 1u);
	EXPECT_EQ(a.bByValue, 0u);
	EXPECT_EQ(a.ui32Kind, 8u);
	EXPECT_EQ(a.ui32AddressQualifier, 1u);
	EXPECT_EQ(a.bSpilled, 0u);
	EXPECT_EQ(a.ui32AccessQualifier, 3u);
	EXPECT_EQ(a.ui32TypeQualifier, 1u);
	EXPECT_STREQ(a.pszTypeName, "float4*");
	EXPECT_STREQ(a.pszName, "in");
	EXPECT_EQ(a.aui32Words14[0], 14u);
	EXPECT_EQ(a.aui32Words14[2], 16u);
	EXPECT_EQ(a.bUsed, 1u);
	// The record written by Kernel has no value for this field, so it stays zero.
	EXPECT_EQ(a.ui32Word1, 0u);
	EXPECT_EQ(k.aui32ReqdWorkGroupSize[0], 8u);
	EXPECT_EQ(k.aui32ReqdWorkGroupSize[2], 1u);
	ASSERT_EQ(k.ui32PrintfCount, 2u);
	EXPECT_STREQ(k.ppszPrintfStrings[0], "a=%d\n");
	EXPECT_STREQ(k.ppszPrintfStrings[1], "%s");
	EXPECT_EQ(k.ui32AuxWordCount, 33u);
	// Auxiliary words count up from 100, so the last of 33 is 132.
	EXPECT_EQ(k.pui32AuxWords[32], 132u);
	EXPECT_EQ(k.pui32AuxMask[1], 0xFFFFFFFFu) << "33 words carry two mask words";
	EXPECT_EQ(k.aui16InputRegisters[5], 5u);
	EXPECT_EQ(k.aui16InputRegisters[6], 0xFFFFu);
	EXPECT_EQ(k.ui32ConstantDMARegister, 0xFFFFFFFFu);
	ASSERT_EQ(k.ui32EntryCount, 1u);
	EXPECT_EQ(k.pui64Entries[0], 0x2222222211111111ull);
	ASSERT_EQ(k.ui32SpilledArrayCount, 1u);
	EXPECT_EQ(k.psSpilledArrays[0].ui32Id, 7u);
	EXPECT_EQ(k.psSpilledArrays[0].pui8Bytes[2], 7u);
	EXPECT_EQ(k.ui32Flags, 5u);
	EXPECT_EQ(k.ui32Word8, 0x88u);
	EXPECT_EQ(k.ui32Word12, 0x1212u);
	EXPECT_EQ(k.ui32ImageCount, 2u);
	EXPECT_EQ(k.pui32ImageArgs[1], 11u);
	EXPECT_EQ(k.pui32ImageWords[1], 41u);
	EXPECT_EQ(k.ui32PairCount, 1u);
	EXPECT_EQ(k.pui32PairSamplerArgs[0], 20u);
	EXPECT_EQ(k.pui32PairImages[0], 30u);
	EXPECT_EQ(k.pui32PairWords[0], 50u);
	EXPECT_EQ(k.ui32ConstantCount, 2u);
	EXPECT_EQ(k.psConstants[1].aui32Words[11], 23u);
	ASSERT_NE(k.psHWShader, nullptr);
	ASSERT_EQ(k.psHWShader->ui32CodeSizeInBytes, 5u);
	EXPECT_EQ(k.psHWShader->pui8Code[1], 0xDE);
	EXPECT_EQ(k.psHWShader->ui32TempRegisterCount, 6u);

	// The second record starts right after the first kernel's shader.
	const OCLKernelDesc& s = p->psKernels[1];
	EXPECT_STREQ(s.pszName, "second");
	EXPECT_EQ(s.pui32AuxMask[0], 0xFFFFFFFFu) << "32 words carry one mask word";
	// A count of zero leaves the table pointer null, so users have to go by the count.
	EXPECT_EQ(s.pui32ImageArgs, nullptr);
	EXPECT_EQ(s.psConstants, nullptr) << "no constants, no table";
	EXPECT_EQ(s.psHWShader->pui8Code[0], 0x55);
}

TEST_F(ReaderTest, EveryCutAndOversizedCountStopsInsideTheBinary)
{
	KernelSpec k;
	k.auxWords = 3;
	k.images = 1;
	k.pairs = 1;
	k.constants = 1;
	k.printfs = {"x"};
	const std::vector<uint8_t> whole = Binary({k, k});
	// The uncut binary has to parse first; otherwise the failures below would prove nothing about
	// the cuts.
	ASSERT_EQ(Read(whole)->i32ResultCode, OCL_COMPILE_OK);
	// Tries every length from nothing to one byte short, so each field of both kernels is cut at
	// each of its bytes. All have to end in the same result code.
	for (size_t length = 0; length < whole.size(); length++)
	{
		SCOPED_TRACE(length);
		OCLCompiledProgram* p = Read(std::vector<uint8_t>(whole.begin(), whole.begin() + length));
		EXPECT_EQ(p->i32ResultCode, OCL_COMPILE_MALFORMED_BINARY);
	}
	// Counts at their largest, where the product with the record size overflows 32 bits.
	const size_t kernelStart = 20 + 3 + 4;
	// The first kernel starts at 27, after the 20-byte header, 3 bytes of IR and the 4-byte key.
	// Its name "k" takes two bytes, which puts the argument count at 29.
	const size_t argCount = kernelStart + 2;
	const struct
	{
		const char* what;
		size_t offset;
	} counts[] = {{"kernel count", 8}, {"IR size", 16}, {"argument count", argCount}};
	for (const auto& c : counts)
	{
		SCOPED_TRACE(c.what);
		// Multiplied in 32 bits these can look small: 0x40000000 times 4 is 2 to the 32nd, which
		// wraps to 0, and 0x10000001 times 16 wraps to 16. A bound checked on the wrapped product
		// would let them through.
		for (uint32_t value : {0xFFFFFFFFu, 0x40000000u, 0x10000001u})
		{
			std::vector<uint8_t> altered = whole;
			// Copied bytewise because an offset such as 29 is not aligned for a 32-bit store.
			memcpy(&altered[c.offset], &value, 4);
			EXPECT_EQ(Read(altered)->i32ResultCode, OCL_COMPILE_MALFORMED_BINARY);
		}
	}
}

// The back end's form of a compute shader keeps both programs: the entries into the code, and the
// shared-update program after the code. A size beyond the bytes left, more than two programs or an
// entry outside the code is refused, and nothing read stays allocated.
TEST_F(ReaderTest, AHardwareShaderKeepsBothProgramsAndRefusesOneItCouldNotRun)
{
	std::vector<uint8_t> code(32), shared(12);
	// The two programs get different byte patterns, so swapping them or reading from the wrong
	// offset shows up in the comparison.
	for (size_t i = 0; i < code.size(); i++) code[i] = uint8_t(i);
	for (size_t i = 0; i < shared.size(); i++) shared[i] = uint8_t(0xC0 + i);
	HW_SHADER shader{};
	shader.ui32CodeSizeInBytes = uint32_t(code.size());
	shader.pui8Code = code.data();
	shader.ui32TempRegisterCount = 6;
	shader.ui32ProgramCount = 2;
	// Entries are byte offsets into the code and have to lie below its 32 bytes; 8 and 16 do.
	shader.ui32MainEntryOffset = 8;
	shader.ui32SecondEntryOffset = 16;
	shader.ui32SecondaryCodeSizeInBytes = uint32_t(shared.size());
	shader.pui8SecondaryCode = shared.data();
	shader.ui32SecondaryTempRegisterCount = 5;
	shader.ui32ScratchSizeInBytes = 0x800;
	shader.ui32FixedScratchSizeInBytes = 0x340;
	shader.ui32StaticLocalSize = 65;
	const uint32_t size = LMCVaridexWriteHWBinary(&shader, nullptr, 0);
	ASSERT_EQ(size, 48u + 32u + 12u) << "twelve header words, the code, the shared-update code";
	std::vector<uint8_t> item(size);
	ASSERT_EQ(LMCVaridexWriteHWBinary(&shader, item.data(), size), size);

	HW_SHADER read{};
	ASSERT_EQ(LMCVaridexReadHWBinary(context_, item.data(), size, &read), size);
	EXPECT_EQ(read.ui32ProgramCount, 2u);
	EXPECT_EQ(read.ui32MainEntryOffset, 8u);
	EXPECT_EQ(read.ui32SecondEntryOffset, 16u);
	EXPECT_EQ(read.ui32SecondaryTempRegisterCount, 5u);
	EXPECT_EQ(read.ui32ScratchSizeInBytes, 0x800u);
	EXPECT_EQ(read.ui32FixedScratchSizeInBytes, 0x340u) << "scratch of the whole dispatch";
	EXPECT_EQ(read.ui32StaticLocalSize, 65u) << "the shader's own local memory";
	ASSERT_EQ(read.ui32SecondaryCodeSizeInBytes, 12u);
	EXPECT_EQ(std::vector<uint8_t>(read.pui8Code, read.pui8Code + 32), code);
	EXPECT_EQ(std::vector<uint8_t>(read.pui8SecondaryCode, read.pui8SecondaryCode + 12), shared);
	// Releases both code blocks. The pointer is cleared as well, so the structure no longer refers
	// to freed memory.
	LMCCleanupVaridexHw(context_, &read);
	EXPECT_EQ(read.pui8SecondaryCode, nullptr);

	// One way to spoil the good item: a header word replaced, or fewer bytes offered than it
	// needs.
	struct Case
	{
		const char* name;
		uint32_t word;  // header word changed, or 0 for none
		uint32_t value;
		uint32_t available;
	};
	// The values sit at or just past the limits: 13 is one more than the 12 bytes of shared-update
	// code, 45 is one more than the 44 bytes after the header, and a main entry of 32 equals the
	// code size, the first offset outside it.
	const Case cases[] = {
		{"cut inside the shared-update code", 0, 0, size - 1},
		{"shared-update size past the bytes left", 9, 13, size},
		{"code size past the bytes left", 1, 45, size},
		{"three programs", 5, 3, size},
		{"main entry outside the code", 6, 32, size},
		{"second entry outside the code", 7, 40, size},
		// The earlier form's header ended before the fixed scratch and static local sizes: read as
		// this form, a shader with local memory would lose it.
		{"the earlier form's tag", 0, 0x32574856u, size},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> bad = item;
		// Word 0 is also the tag, so a value other than 0 marks a real change to it. Only the row
		// with both at 0 leaves the bytes alone and relies on the shorter length.
		if (c.word != 0 || c.value != 0)
		{
			for (int i = 0; i < 4; i++) bad[4 * c.word + i] = uint8_t(c.value >> (8 * i));
		}
		HW_SHADER refused{};
		// A return of 0 means refused; a good item returns the number of bytes consumed. Both
		// pointers have to be null afterwards, since nobody cleans up a refused shader.
		EXPECT_EQ(LMCVaridexReadHWBinary(context_, bad.data(), c.available, &refused), 0u);
		EXPECT_EQ(refused.pui8Code, nullptr);
		EXPECT_EQ(refused.pui8SecondaryCode, nullptr);
	}
	// 32 is again the first offset outside the code. The refusal already comes from the sizing
	// call, before there is any buffer.
	shader.ui32SecondEntryOffset = 32;
	EXPECT_EQ(LMCVaridexWriteHWBinary(&shader, nullptr, 0), 0u) << "the writer keeps to the same rule";
}

// The eight-byte entries are carried as they are and fill the description words their keys name
// (work_group_size_hint: keys 1 to 3), and a kernel flagged as built without argument information
// reads its (empty) argument texts as none, so that both survive a round trip through a binary.
TEST_F(ReaderTest, EntriesAndTheArgumentInfoFlagFillTheDescription)
{
	// One entry for each dimension, made from a key and its value.
	const uint64_t kHint[] = {OCLKernelEntry(1, 16), OCLKernelEntry(2, 2), OCLKernelEntry(3, 1)};
	struct Case
	{
		const char* name;
		std::vector<uint64_t> entries;
		uint32_t flags;
		std::string typeName, argName;
		uint32_t hint[3];
		const char* keptType;  // null: no text
		const char* keptName;
	};
	// In the second row the keys are out of order and key 2 is missing. Each dimension is
	// therefore filled by its key rather than its position, and the missing one stays 0.
	const Case cases[] = {
		{"a hint", {kHint[0], kHint[1], kHint[2]}, 0x5, "float4*", "in", {16, 2, 1}, "float4*", "in"},
		{"a hint among other entries", {0x2222222211111111ull, kHint[2], kHint[0]}, 0x5, "float4*", "in",
		 {16, 0, 1}, "float4*", "in"},
		{"no hint", {0x2222222211111111ull}, 0x5, "float4*", "in", {0, 0, 0}, "float4*", "in"},
		{"no argument information", {}, 0x5 | OCL_KERNEL_FLAG_NO_ARG_INFO, "", "", {0, 0, 0}, nullptr, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		KernelSpec k;
		k.entries = c.entries;
		k.flags = c.flags;
		k.typeName = c.typeName;
		k.argName = c.argName;
		OCLCompiledProgram* p = Read(Binary({k}));
		ASSERT_EQ(p->i32ResultCode, OCL_COMPILE_OK);
		const OCLKernelDesc& d = p->psKernels[0];
		// Asserted first because the loop reads as many entries as the case lists.
		ASSERT_EQ(d.ui32EntryCount, c.entries.size());
		for (size_t i = 0; i < c.entries.size(); i++) EXPECT_EQ(d.pui64Entries[i], c.entries[i]);
		for (int i = 0; i < 3; i++) EXPECT_EQ(d.aui32WorkGroupSizeHint[i], c.hint[i]) << i;
		EXPECT_EQ(d.ui32Flags, c.flags);
		// The row that expects no texts has both of them null, so testing the type alone covers
		// the name.
		if (c.keptType == nullptr)
		{
			EXPECT_EQ(d.psArgs[0].pszTypeName, nullptr);
			EXPECT_EQ(d.psArgs[0].pszName, nullptr);
		}
		else
		{
			EXPECT_STREQ(d.psArgs[0].pszTypeName, c.keptType);
			EXPECT_STREQ(d.psArgs[0].pszName, c.keptName);
		}
	}
	// The size travels inside the shader item, so this follows it through a whole program binary
	// and not only through the back end's own reader.
	KernelSpec local;
	local.staticLocal = 64;
	OCLCompiledProgram* p = Read(Binary({local}));
	ASSERT_EQ(p->i32ResultCode, OCL_COMPILE_OK);
	EXPECT_EQ(p->psKernels[0].psHWShader->ui32StaticLocalSize, 64u);
}

TEST_F(ReaderTest, APrintfStringWithoutItsTerminatorStaysText)
{
	KernelSpec k;
	std::vector<uint8_t> b = Binary({k});
	// Replace the printf count 0 by one string of two bytes "ab" with no terminator.
	Bytes head;
	// Written by hand because Kernel always adds the terminator. The IR size is 0, so the key
	// follows it directly, and "k" has no arguments.
	head.U32(OCL_TAG_BEXE).U32(OCL_PROGRAM_BINARY_VERSION).U32(1).U32(0).U32(0).U32(0).Text("k").U32(0);
	// No required work-group size, then one printf string of length 2, its two bytes, and no
	// auxiliary words.
	head.U32(0).U32(0).U32(0).U32(1).U32(2).Raw({'a', 'b'}).U32(0);
	for (int r = 0; r < 9; r++) head.U16(0xFFFF);
	// Ten zero words stand for the DMA register, the entry and spilled array counts, the flags,
	// two plain words, the image, pair and constant counts and the word after them. With every
	// count zero, no tables come between these and the shader.
	head.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).Raw(ShaderItem({1}));
	OCLCompiledProgram* p = Read(head.data);
	ASSERT_EQ(p->i32ResultCode, OCL_COMPILE_OK);
	// The length covers just the two letters, so the reader has to supply the terminator itself
	// for this to compare as a string.
	EXPECT_STREQ(p->psKernels[0].ppszPrintfStrings[0], "ab");
}

struct RewriteCase
{
	const char* options;
	const char* rewritten;
	uint32_t temps;  // 248 when untouched
};

TEST(BuildOptionsTest, NumTempsAndUnrollThresholdAreRewritten)
{
	// The register option is taken out with its value, but the spaces around it stay, hence the
	// leading space in the first row and the double one in the fourth. The threshold option stays
	// and gets -mllvm in front. A value that is not a number, or a longer option that merely
	// starts the same, leaves the text as it is.
	const RewriteCase cases[] = {
		{"-num-temps=64 -O2", " -O2", 64},
		{"-num-temps 32", "", 32},
		{"-unroll-threshold=8", "-mllvm -unroll-threshold=8", 248},
		{"-O1 -num-temps=16 -unroll-threshold 4", "-O1  -mllvm -unroll-threshold 4", 16},
		{"-num-temps=x -O2", "-num-temps=x -O2", 248},
		{"-num-tempsX=3", "-num-tempsX=3", 248},
		{"-unroll-thresholds", "-unroll-thresholds", 248},
	};
	for (const RewriteCase& c : cases)
	{
		SCOPED_TRACE(c.options);
		// Set beforehand because the function leaves it alone when no register option is found.
		uint32_t temps = 248;
		char* rewritten = OCL_RewriteBuildOptions(c.options, &temps);
		ASSERT_NE(rewritten, nullptr);
		EXPECT_STREQ(rewritten, c.rewritten);
		EXPECT_EQ(temps, c.temps);
		// The rewritten text is a new allocation even when nothing changed, and the caller frees
		// it.
		free(rewritten);
	}
}

TEST(BuildOptionsTest, SpirOptionsAreStrippedInPlace)
{
	const struct
	{
		const char* options;
		const char* stripped;
		uint32_t spir;
	} cases[] = {
		{"-x spir -spir-std=1.2", " ", 1},
		{"-O2 -x spir", "-O2 ", 1},
		{"-spir-std=1.2 -O2", "-spir-std=1.2 -O2", 0},
		{"", "", 0},
	};
	for (const auto& c : cases)
	{
		// The text is edited in place, so it needs a writable copy; the literals in the table must
		// not be changed.
		std::string text = c.options;
		EXPECT_EQ(OCL_StripSPIROptions(&text[0]), c.spir) << c.options;
		// Compared through c_str because stripping moves the terminator but not the length the
		// string object remembers.
		EXPECT_STREQ(text.c_str(), c.stripped);
	}
	// Null options are accepted and count as not SPIR.
	EXPECT_EQ(OCL_StripSPIROptions(nullptr), 0u);
}

}  // namespace
