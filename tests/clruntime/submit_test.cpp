// The in-register constants a launch supplies at submission, kind by kind, over a hand-made kernel
// and launch: argument words and addresses, local offsets and spilled areas, image properties and
// state, sampler state, work-item constants and the printf buffer; the failures with their texts;
// and the pack formats of pixel formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_submit.h"
#include "runtime_fixture.h"
#include "svcbridge_test.h"

namespace {

// A kernel with one argument of each kind the constants read, and a launch of it.
class ConstantTest : public ::testing::Test
{
public:
	// Argument numbers, used as indexes into descs_, args_, values_ and spills_ and as fields of
	// the tables below, which is why the enum is public. The order matters: kArgCount, 10, is
	// spelled out in the text of an expected failure.
	enum Arg
	{
		kBuffer,
		kInt4,
		kChar2,
		kShort,
		kLong,
		kLocal,
		kSpilled,
		kStruct,
		kNullBuffer,
		kImage,
		kArgCount
	};

protected:
	// Links the fixture's own members into a kernel and a launch, so no context or runtime is
	// needed and nothing has to be freed. The device addresses have different high and low words,
	// so that swapped halves show: 0x1234567890 must give 0x34567890 low and 0x12 high.
	void SetUp() override
	{
		SvcTestReset();
		descs_[kBuffer] = ArgDesc(4, 1, 1, 0, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_GLOBAL);
		descs_[kInt4] = ArgDesc(4, 4, 0, 1, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_PRIVATE);
		descs_[kChar2] = ArgDesc(1, 2, 0, 1, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_PRIVATE);
		descs_[kShort] = ArgDesc(2, 1, 0, 1, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_PRIVATE);
		descs_[kLong] = ArgDesc(8, 1, 0, 1, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_PRIVATE);
		// 16 is the size of the whole vector, so one component has 8 bytes.
		descs_[kLocal] = ArgDesc(16, 2, 1, 0, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_LOCAL);  // double2
		descs_[kSpilled] = ArgDesc(4, 1, 1, 0, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_LOCAL);
		// With this flag the address comes from spills_ instead of a local offset.
		descs_[kSpilled].bSpilled = 1;
		// Pointer and by-value together mark a value passed by address: the constants are the two
		// halves of uiByValDevAddr, while the by-value arguments above give their bytes directly.
		descs_[kStruct] = ArgDesc(4, 1, 1, 1, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_PRIVATE);
		// Needs descs_[kBuffer] filled first. The two arguments differ only in the launch, where
		// this one has bNoData set and no memory object and so gives the word 0.
		descs_[kNullBuffer] = descs_[kBuffer];
		descs_[kImage] = ArgDesc(4, 1, 0, 0, OCL_ARG_KIND_IMAGE2D, OCL_ARG_ADDRESS_GLOBAL);

		buffer_alloc_.uiDevVAddr = 0x1234567890ull;
		buffer_.eObjectType = CL_MEM_OBJECT_BUFFER;
		buffer_.psAlloc = &buffer_alloc_;
		// The sizes fit together: 64 pixels of 4 bytes make 256, and 32 such rows make the slice
		// pitch of 8192.
		image_levels_[0] = {64, 32, 1, 64, 32, 1, 256, 0, 0};
		image_data_.sFormat = {CL_RGBA, CL_UNORM_INT8};
		image_data_.ui32ArraySize = 1;
		image_data_.ui32SlicePitch = 8192;
		image_data_.ui32ElementSize = 4;
		// Pixel format 12 has pack format 3, as PackFormatTest also expects.
		image_data_.ui32PixelFormat = 12;
		image_data_.ui32LevelCount = 1;
		image_data_.psLevels = image_levels_;
		image_alloc_.uiDevVAddr = 0xAB00001000ull;
		image_.eObjectType = CL_MEM_OBJECT_IMAGE2D;
		image_.pvObjectData = &image_data_;
		image_.psAlloc = &image_alloc_;
		spill_alloc_.uiDevVAddr = 0x77000000ABull;
		spills_[kSpilled] = &spill_alloc_;
		printf_alloc_.uiDevVAddr = 0x5500000040ull;
		scratch_alloc_.uiDevVAddr = 0x66000000C0ull;

		args_[kBuffer].psMemObj = &buffer_;
		Value(kInt4, std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
		// 0x81 here and 0xBEEF below have their top bit set, so that a sign extension would show:
		// the word must be 0x81, not 0xFFFFFF81.
		Value(kChar2, {0x81, 0x7F});
		Value(kShort, {0xEF, 0xBE});
		Value(kLong, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
		args_[kLocal].bNoData = 1;
		args_[kLocal].ui32Size = 64;
		args_[kLocal].ui32LocalOffset = 12;
		args_[kSpilled].bNoData = 1;
		args_[kSpilled].ui32Size = 256;
		args_[kStruct].uiByValDevAddr = 0xABCDEF0123ull;
		args_[kStruct].ui32Size = 8;
		args_[kNullBuffer].bNoData = 1;
		args_[kImage].psMemObj = &image_;

		// Image state names its image by texture number, which this table turns into an argument
		// number; image properties carry the argument number itself. With an image count of 1,
		// texture 1 is the first to fail.
		texture_args_[0] = kImage;
		desc_.ui32ImageCount = 1;
		desc_.pui32ImageArgs = texture_args_;
		desc_.ui32PairCount = 1;
		// A factor of the printf size: 192 items x 2 strings x 128 bytes = 49152.
		desc_.ui32PrintfCount = 2;
		kernel_.ui32NumArgs = kArgCount;
		kernel_.psArgDescs = descs_;
		kernel_.psDesc = &desc_;

		data_.psKernel = &kernel_;
		data_.psArgs = args_;
		data_.ui32NumArgs = kArgCount;
		data_.ppsSpilledLocals = spills_;
		data_.pui32TextureStateWords = texture_words_;
		data_.pui32SamplerStateWords = sampler_words_;
		data_.psPrintfBuffer = &printf_alloc_;
		data_.psScratchBuffer = &scratch_alloc_;
		// Gives 2 groups along each axis: 4 / 2, 6 / 3 and 8 / 4.
		Geometry(3, {4, 6, 8}, {2, 3, 4}, {1, 2, 3});
	}
	void TearDown() override { SvcTestReset(); }

	// Keeps the bytes in values_ because the argument holds only a pointer to them, which must
	// stay valid until the constants are generated.
	void Value(Arg a, std::vector<uint8_t> bytes)
	{
		values_[a] = bytes;
		args_[a].pui8ByValue = values_[a].data();
		args_[a].ui32Size = static_cast<uint32_t>(bytes.size());
	}
	// Axes a list leaves out get size 1 and offset 0, so nothing of an earlier geometry stays
	// behind and a product over three axes holds for fewer dimensions too.
	void Geometry(uint32_t dims, std::vector<uint32_t> global, std::vector<uint32_t> local,
	              std::vector<uint32_t> offset)
	{
		data_.ui32WorkDim = dims;
		for (uint32_t k = 0; k < 3; k++)
		{
			data_.aui32GlobalSize[k] = k < global.size() ? global[k] : 1;
			data_.aui32LocalSize[k] = k < local.size() ? local[k] : 1;
			data_.aui32GlobalOffset[k] = k < offset.size() ? offset[k] : 0;
		}
	}
	// One constant of the given fields; true and its word and name when generated.
	bool Generate(uint32_t kind, uint32_t index, uint32_t subkind, uint32_t property, uint32_t value,
	              uint32_t component, uint32_t* word, std::string* name)
	{
		OCLKernelConstant c = {};
		c.aui32Words[OCL_CONSTANT_WORD_INDEX] = index;
		c.aui32Words[OCL_CONSTANT_WORD_SUBKIND] = subkind;
		c.aui32Words[OCL_CONSTANT_WORD_PROPERTY] = property;
		c.aui32Words[OCL_CONSTANT_WORD_VALUE] = value;
		c.aui32Words[OCL_CONSTANT_WORD_COMPONENT] = component;
		c.aui32Words[OCL_CONSTANT_WORD_KIND] = kind;
		// The constant goes to word 1, between two markers that are checked on failure as well. A
		// failed call may leave 0xDEAD in the caller's word, so the word counts only after a true
		// result.
		uint32_t words[3] = {0xDEADu, 0xDEADu, 0xDEADu};
		const char* text = nullptr;
		const bool ok = OCL_GenerateConstantValue(&c, &data_, &kernel_, 1, words, &text) == 1;
		EXPECT_EQ(words[0], 0xDEADu) << "only its own word is written";
		EXPECT_EQ(words[2], 0xDEADu);
		*word = words[1];
		*name = text != nullptr ? text : "";
		return ok;
	}

	OCLKernelArgDesc descs_[kArgCount] = {};
	OCLKernelArg args_[kArgCount] = {};
	std::vector<uint8_t> values_[kArgCount];
	// Indexed by argument number; null except for kSpilled.
	OCLDeviceAlloc* spills_[kArgCount] = {};
	OCLDeviceAlloc buffer_alloc_ = {}, image_alloc_ = {}, spill_alloc_ = {}, printf_alloc_ = {}, scratch_alloc_ = {};
	_cl_mem buffer_ = {}, image_ = {};
	OCLImageLevel image_levels_[1] = {};
	OCLImageData image_data_ = {};
	uint32_t texture_args_[1] = {};
	// Four different words, so that the expected 0x30 proves that property 2 picks the third.
	uint32_t texture_words_[4] = {0x10, 0x20, 0x30, 0x40};
	uint32_t sampler_words_[4] = {0xDF800FFFu, 0x02022401u, 0, 0};
	OCLKernelDesc desc_ = {};
	_cl_kernel kernel_ = {};
	OCLNDRangeData data_ = {};
};

// The first six fields go to Generate in this order; word and name are the expected results.
struct ConstantCase
{
	uint32_t kind, index, subkind, property, value, component;
	uint32_t word;
	const char* name;
};

// The field that selects changes with the kind: arguments and work-item constants go by value,
// image properties by property, image state by sub-kind. For kind 12, value 10 gives 4 / 2 = 2
// groups, and value 19 gives 1 because a group of 2 x 3 x 4 = 24 items fits one slot.
const ConstantCase kConstants[] = {
	{0, 0, 0, 0, 0, 0, 0, "Ignored Constant"},
	// Arguments: value = argument number, component 1 low, 0 high.
	{1, 0, 0, 0, ConstantTest::kBuffer, 1, 0x34567890u, "Memory Buffer (Low)"},
	{1, 0, 0, 0, ConstantTest::kBuffer, 0, 0x12u, "Memory Buffer (High)"},
	{1, 0, 0, 0, ConstantTest::kInt4, 2, 3, "Direct Argument"},
	{1, 0, 0, 0, ConstantTest::kChar2, 0, 0x81, "Direct Argument"},
	{1, 0, 0, 0, ConstantTest::kChar2, 1, 0x7F, "Direct Argument"},
	{1, 0, 0, 0, ConstantTest::kShort, 0, 0xBEEF, "Direct Argument"},
	{1, 0, 0, 0, ConstantTest::kLong, 0, 0x55667788u, "Direct Argument"},
	{1, 0, 0, 0, ConstantTest::kLong, 1, 0x11223344u, "Direct Argument"},
	// 12 registers / width 2, halved again for 8-byte elements.
	{1, 0, 0, 0, ConstantTest::kLocal, 0, 3, "Local Memory Offset"},
	{1, 0, 0, 0, ConstantTest::kSpilled, 2, 256, "Local Spill (Size)"},
	{1, 0, 0, 0, ConstantTest::kSpilled, 1, 0xAB, "Local Spill (Low)"},
	{1, 0, 0, 0, ConstantTest::kSpilled, 0, 0x77, "Local Spill (High)"},
	{1, 0, 0, 0, ConstantTest::kStruct, 1, 0xCDEF0123u, "ByVal Arg (Low)"},
	{1, 0, 0, 0, ConstantTest::kStruct, 0, 0xAB, "ByVal Arg (High)"},
	{1, 0, 0, 0, ConstantTest::kNullBuffer, 1, 0, "Null Argument"},
	// Image properties: index = argument number.
	{3, ConstantTest::kImage, 0, 1, 0, 0, 64, "Image Width"},
	{3, ConstantTest::kImage, 0, 2, 0, 0, 32, "Image Height"},
	{3, ConstantTest::kImage, 0, 3, 0, 0, CL_UNORM_INT8, "Data Type"},
	{3, ConstantTest::kImage, 0, 4, 0, 0, CL_RGBA, "Image Order"},
	{3, ConstantTest::kImage, 0, 5, 0, 0, 1, "Array Size"},
	{3, ConstantTest::kImage, 0, 6, 0, 0, 1, "MipMap Levels"},
	{4, 0, 0, 0, 0, ConstantTest::kImage, 3, "Pack Format"},
	// Image state of texture 0.
	{9, 0, 0, 2, 0, 0, 0x30, "Image State HW State"},
	{9, 0, 1, 0, 0, 0, 8192, "Image State Stride"},
	{9, 0, 2, 0, 0, 0, 0xAB, "Image State Array Base (High)"},
	{9, 0, 2, 1, 0, 0, 0x1000, "Image State Array Base (Low)"},
	{9, 0, 3, 0, 0, 0, 0, "Image State Max Array Index"},
	{9, 0, 4, 0, 0, 0, 64, "Image State Width"},
	{9, 0, 5, 0, 0, 0, 32, "Image State Height"},
	{9, 0, 6, 0, 0, 0, 1, "Image State Depth"},
	{8, 0, 0, 1, 0, 0, 0x02022401u, "Sampler State"},
	{10, 0, 0, 0, 0, 1, 0xC0, "Temp Spill Address (Low)"},
	{10, 0, 0, 0, 0, 0, 0x66, "Temp Spill Address (High)"},
	// Work-item constants of a 4 x 6 x 8 range in 2 x 3 x 4 groups, offsets 1, 2, 3.
	{12, 0, 0, 0, 0, 0, 3, "Kernel Dimensions"},
	{12, 0, 0, 0, 1, 0, 4, "Global Size X"},
	{12, 0, 0, 0, 3, 0, 8, "Global Size Z"},
	{12, 0, 0, 0, 5, 0, 3, "Local Size Y"},
	{12, 0, 0, 0, 10, 0, 2, "Num Work-Groups X"},
	{12, 0, 0, 0, 12, 0, 2, "Num Work-Groups Z"},
	{12, 0, 0, 0, 14, 0, 2, "Work Item Constant"},
	{12, 0, 0, 0, 16, 0, 1, "Global Offset X"},
	{12, 0, 0, 0, 18, 0, 3, "Global Offset Z"},
	{12, 0, 0, 0, 19, 0, 1, "Slots per Work-Group"},
	{12, 0, 0, 0, 20, 0, 0, "Barrier Enable"},
	{12, 0, 0, 0, 21, 0, 0x55, "Printf Address Hi"},
	{12, 0, 0, 0, 22, 0, 0x40, "Printf Address Lo"},
	{12, 0, 0, 0, 23, 0, 4 * 6 * 8 * 2 * 128, "Printf Size"},
};

TEST_F(ConstantTest, EachKindGivesItsWord)
{
	for (const ConstantCase& c : kConstants)
	{
		uint32_t word = 0;
		std::string name;
		// Fatal, as word and name mean nothing after a failure.
		ASSERT_TRUE(Generate(c.kind, c.index, c.subkind, c.property, c.value, c.component, &word, &name))
			<< c.name;
		EXPECT_EQ(word, c.word) << c.name;
		EXPECT_EQ(name, c.name);
	}
}

TEST_F(ConstantTest, GroupsOfMoreThanOneTaskEnableBarriers)
{
	// 8 x 8 = 64 items need 2 slots, while the fixture's groups of 24 need 1. The second slot
	// turns the barrier word from 0 to all ones, not to 1.
	Geometry(2, {16, 16}, {8, 8}, {});
	uint32_t word = 0;
	std::string name;
	ASSERT_TRUE(Generate(12, 0, 0, 0, 19, 0, &word, &name));
	EXPECT_EQ(word, 2u);
	ASSERT_TRUE(Generate(12, 0, 0, 0, 20, 0, &word, &name));
	EXPECT_EQ(word, 0xFFFFFFFFu);
	// The other axes fall back to 1, so 1000 is the whole item count; the group size of 8 does not
	// enter.
	Geometry(1, {1000}, {8}, {});
	ASSERT_TRUE(Generate(12, 0, 0, 0, 23, 0, &word, &name));
	EXPECT_EQ(word, 256000u) << "1000 items x 2 strings x 128 bytes";
}

struct FailureCase
{
	const char* what;
	uint32_t kind, index, subkind, property, value, component;
	const char* log;
};

// Several rows take the first number past a limit: component 2 of a char2, argument 10 of 10,
// texture 1 of 1, and work-item value 24 after the known 23. Value 7 fails although 5 and 10 are
// known.
const FailureCase kFailures[] = {
	{"kinds 6 and 11", 6, 0, 0, 0, 0, 0, "Unhandled constant type: 6"},
	{"a buffer component", 1, 0, 0, 0, ConstantTest::kBuffer, 3, "Unknown component value: 3"},
	{"a spilled component", 1, 0, 0, 0, ConstantTest::kSpilled, 5, "Unhandled component (5) for spilled local memory"},
	{"an image as an argument word", 1, 0, 0, 0, ConstantTest::kImage, 0, "Unhandled argument type: 3"},
	{"a component past the value", 1, 0, 0, 0, ConstantTest::kChar2, 2, "Argument value too short for component 2"},
	{"an argument past the kernel's", 1, 0, 0, 0, ConstantTest::kArgCount, 0, "Unhandled argument number: 10"},
	{"an image property", 3, ConstantTest::kImage, 0, 7, 0, 0, "Image Property (7) is not handled"},
	{"an image property of a buffer", 3, ConstantTest::kBuffer, 0, 1, 0, 0, "Unhandled image type: 8"},
	{"an image state", 9, 0, 7, 0, 0, 0, "Unhandled image state type: 7"},
	{"a texture past the kernel's", 9, 1, 0, 0, 0, 0, "Unhandled texture number: 1"},
	{"a sampler sub-kind", 8, 0, 1, 0, 0, 0, "Unhandled ComputeConstant_SamplerState: 1"},
	{"a scratch component", 10, 0, 0, 0, 0, 2, "Invalid component: 2"},
	{"work-item value 7", 12, 0, 0, 0, 7, 0, "Unhandled ComputeConstant_Enqueue: 7"},
	{"work-item value 24", 12, 0, 0, 0, 24, 0, "Unhandled ComputeConstant_Enqueue: 24"},
};

TEST_F(ConstantTest, UnknownFieldsFailWithTheirText)
{
	for (const FailureCase& c : kFailures)
	{
		// Cleared for each case, so the first record belongs to it.
		SvcTestClearDebug();
		uint32_t word = 0;
		std::string name;
		EXPECT_FALSE(Generate(c.kind, c.index, c.subkind, c.property, c.value, c.component, &word, &name)) << c.what;
		const std::vector<SvcDebugRecord> logged = SvcTestDebugCaptured();
		// Fatal, because front() on an empty vector is undefined.
		ASSERT_FALSE(logged.empty()) << c.what;
		// Only the first record is compared, since a failure may log more, as the case after the
		// loop does.
		EXPECT_EQ(logged.front().text, c.log) << c.what;
	}
	// The image-type failure of a property also says what it could not name.
	SvcTestClearDebug();
	uint32_t word = 0;
	std::string name;
	EXPECT_FALSE(Generate(3, ConstantTest::kBuffer, 0, 1, 0, 0, &word, &name));
	const std::vector<SvcDebugRecord> logged = SvcTestDebugCaptured();
	ASSERT_EQ(logged.size(), 2u);
	EXPECT_EQ(logged[1].text, "Failed to get image type string");
}

TEST(PackFormatTest, PixelFormatsMapToTheirPackFormat)
{
	// Each row is a pack format and the pixel format codes that give it. A number can appear on
	// both sides with different meanings: code 35 gives 1, while pack format 35 comes from codes
	// such as 11. The row of 0 lists codes without a pack format, 0 and 255 among them.
	const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> rows = {
		{1, {35, 65, 79, 160}},     {3, {12, 46, 71, 165}},          {4, {14, 48, 73, 163}},
		{6, {3, 7, 18, 52}},        {7, {4, 8, 19, 53}},             {14, {10, 15, 44, 67, 151}},
		{15, {2, 6, 17, 51, 152}},  {32, {31, 61, 75, 87, 134, 158}}, {33, {34, 64, 78, 162}},
		{35, {11, 45, 70, 135}},    {36, {13, 47, 72}},              {49, {84}},
		{0, {0, 1, 5, 9, 100, 173, 177, 255}},
	};
	for (const auto& row : rows)
	{
		for (uint32_t code : row.second) EXPECT_EQ(OCL_GetImagePackFormat(code), row.first) << "code " << code;
	}
}

} // namespace
