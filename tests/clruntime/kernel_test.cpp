// The work-group size limit a kernel derives from its shader's temporary registers, the automatic
// local size of a launch given none, and the layout of __local arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_submit.h"
#include "pds/pds_framework.h"
#include "runtime_fixture.h"

namespace {

struct LimitCase
{
	uint32_t temps;
	uint32_t requested;
	uint32_t limit;
};

const LimitCase kLimitCases[] = {
	{0, 512, 512},    // 2816 capped by the request
	{0, 1024, 576},   // and by the hardware maximum
	{7, 512, 512},    // one register group: (176 / 2) x 32
	{8, 512, 512},    // 8 temporaries already take two groups: (175 / 4) x 32 = 1376
	{32, 512, 512},   // 544
	{40, 512, 448},
	{64, 512, 288},
	{128, 512, 128},
	{248, 512, 64},
	{1400, 512, 0},   // more groups than registers: no work-group fits
	{0xFFFFFFFF, 512, 0},
};

TEST(KernelLimitTest, TheWorkGroupLimitFollowsTheTemporaryRegisters)
{
	for (const LimitCase& c : kLimitCases)
	{
		EXPECT_EQ(OCL_CalculateMaxWorkGroupSize(c.temps, c.requested), c.limit) << c.temps << " temporaries";
	}
}

struct AutoCase
{
	const char* name;
	std::vector<uint32_t> global;
	uint32_t local_memory;
	std::vector<uint32_t> local;
};

// Limit 512 and a span of 6 tasks: the target is 192 work-items.
const AutoCase kAutoCases[] = {
	{"a range of one task is one work-group", {32}, 0, {32}},
	{"a small 2D range is one work-group", {4, 8}, 0, {4, 8}},
	{"the largest multiple of 32 below the target", {1024}, 0, {128}},
	{"no multiple of 32: the last product below the target", {1000}, 0, {125}},
	{"two dimensions", {64, 64}, 0, {64, 2}},
	{"a range that is its own divisor", {37}, 0, {37}},
	{"a prime above the search", {257}, 0, {1}},
	{"a product between a task and the target", {100}, 0, {100}},
	{"local memory no task can hold", {1024}, 4096, {1}},
	{"three dimensions", {8, 8, 8}, 0, {8, 8, 2}},
};

// The names of the image kinds that traces print, and the launch's argument count.
TEST(KernelLaunchTest, ImageKindNamesAndTheLaunchArgumentCount)
{
	const char* const names[] = {"image1d_t",       "image1d_buffer_t", "image1d_array_t",
	                             "image2d_t",       "image2d_array_t",  "image3d_t"};
	for (uint32_t kind = OCL_ARG_KIND_IMAGE1D; kind <= OCL_ARG_KIND_IMAGE3D; kind++)
	{
		ASSERT_NE(OCL_GetImageTypeName(kind), nullptr);
		EXPECT_STREQ(OCL_GetImageTypeName(kind), names[kind]);
	}
	for (uint32_t kind : {uint32_t(OCL_ARG_KIND_SAMPLER), uint32_t(OCL_ARG_KIND_DATA), 0xFFFFFFFFu})
	{
		SvcTestClearDebug();
		EXPECT_EQ(OCL_GetImageTypeName(kind), nullptr);
		const std::vector<SvcDebugRecord> logged = SvcTestDebugCaptured();
		ASSERT_EQ(logged.size(), 1u);
		EXPECT_EQ(logged[0].text, "Unhandled image type: " + std::to_string(static_cast<int>(kind)));
	}
	auto* data = static_cast<OCLNDRangeData*>(OCL_AllocNDRangeData());
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(OCL_GetNDRangeArgCount(data), 0u);
	data->ui32NumArgs = 3;
	EXPECT_EQ(OCL_GetNDRangeArgCount(data), 3u);
	EXPECT_EQ(OCL_GetNDRangeArgCount(nullptr), 0u);
	OCL_FreeNDRangeData(data);
}

TEST(KernelLaunchTest, TheAutomaticLocalSizeFillsWholeTasks)
{
	for (const AutoCase& c : kAutoCases)
	{
		const OCLLocalSizeInput in = {static_cast<uint32_t>(c.global.size()), c.global.data(), 512, 6,
		                              c.local_memory};
		uint32_t local[3] = {9, 9, 9};
		OCL_ChooseLocalWorkSize(in, local);
		for (size_t k = 0; k < 3; k++)
		{
			EXPECT_EQ(local[k], k < c.local.size() ? c.local[k] : 1u) << c.name << ", dimension " << k;
		}
	}
}

// The __local arguments follow the shader's own local memory: with none the layout starts at 0.
struct LocalLayoutCase
{
	uint32_t static_local;  // registers
	uint32_t offsets[3];    // of the three areas laid out (the unused one keeps 0)
	uint32_t total;
};

const LocalLayoutCase kLocalLayoutCases[] = {
	// 0 is aligned to 4 already; the 64 bytes take 16 registers. 16 is aligned to 2 and to 4; the
	// 32 bytes of long asked for take 8 registers.
	{0, {0, 0, 16}, 24},
	// 10 aligned to 4 is 12; 28 is aligned to 2 and to 4.
	{10, {12, 0, 28}, 36},
	{64, {64, 0, 80}, 88},
};

TEST(KernelLaunchTest, LocalArgumentsAreLaidOutAfterTheStaticLocalMemory)
{
	for (const LocalLayoutCase& c : kLocalLayoutCases)
	{
		SCOPED_TRACE(c.static_local);
		// A used float4 area of 64 bytes, an unused one, a used long area of 32 bytes, a spilled one.
		OCLKernelArgDesc descs[4] = {};
		descs[0] = ArgDesc(4, 4, 1, 0, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_LOCAL);
		descs[1] = descs[0];
		descs[1].bUsed = 0;
		descs[2] = ArgDesc(8, 1, 1, 0, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_LOCAL);
		descs[3] = descs[0];
		descs[3].bSpilled = 1;
		OCLKernelArg args[4] = {};
		args[0].ui32Size = 64;
		args[1].ui32Size = 64;
		args[2].ui32Size = 64;  // 32 bytes asked for, doubled by clSetKernelArg
		args[3].ui32Size = 256;
		OCLKernelArg* arg_ptrs[4] = {&args[0], &args[1], &args[2], &args[3]};
		HW_SHADER shader{};
		shader.ui32StaticLocalSize = c.static_local;
		_cl_kernel kernel = {};
		kernel.ui32NumArgs = 4;
		kernel.psArgDescs = descs;
		kernel.ppsArgs = arg_ptrs;
		kernel.psShader = &shader;
		uint32_t total = 0, spilled = 0, spilled_bytes = 0;
		EXPECT_EQ(OCL_CalculateKernelLocalMemory(&kernel, &total, &spilled, &spilled_bytes), 0u);
		for (int i = 0; i < 3; i++) EXPECT_EQ(args[i].ui32LocalOffset, c.offsets[i]) << "area " << i;
		EXPECT_EQ(total, c.total);
		EXPECT_EQ(spilled, 1u);
		EXPECT_EQ(spilled_bytes, 256u);
	}
}

// Kernel code comes from the shader-code heap when its block, with the heap's 32-byte pad and
// 64-byte alignment, fits one 128 KB chunk, and from its own device allocation otherwise. A
// threshold that left out the heap's rounding sent code just under 128 KB to a heap that could
// never place it.
struct CodeMemCase
{
	uint32_t length;
	uint32_t from_heap;
};

const CodeMemCase kCodeMemCases[] = {
	{4, 1},
	{0x10000, 1},
	{0x1FFE0, 1},  // 0x1FFE0 + 32 = 0x20000: exactly one chunk
	{0x1FFE1, 0},  // one byte more rounds to a chunk and 64 bytes
	{0x1FFFF, 0},
	{0x20000, 0},
	{0x20001, 0},
	{0x40000, 0},
};

class CodeMemTest : public RuntimeTest
{
};

TEST_F(CodeMemTest, CodeNearTheChunkSizeStaysBounded)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	VCH_MEMHEAP* heap = gc->psDevContext->psShaderCodeHeap;
	ASSERT_NE(heap, nullptr);
	const uint32_t chunks = heap->ui32ChunkCount;
	for (int round = 0; round < 2; round++)
	{
		for (const CodeMemCase& c : kCodeMemCases)
		{
			SCOPED_TRACE(c.length);
			OCLCodeMem code = {};
			ASSERT_EQ(OCL_AllocCodeMem(c.length, &code), 1u);
			EXPECT_EQ(code.bFromHeap, c.from_heap);
			if (code.bFromHeap)
			{
				auto* block = static_cast<VCH_MEMBLOCK*>(code.pvBlock);
				EXPECT_GE(block->uiSize, uint64_t(c.length) + 32);
				VCH_MemHeapFree(block);
			}
			else
			{
				auto* alloc = static_cast<OCLDeviceAlloc*>(code.pvBlock);
				EXPECT_GE(alloc->uiSize, uint64_t(c.length));
				OCL_FreeDeviceMem(&alloc);
				EXPECT_EQ(alloc, nullptr);
			}
		}
	}
	EXPECT_LE(heap->ui32ChunkCount, chunks + 1) << "at most one chunk more for a request of a whole chunk";
}

// Spilled constant arrays: each array of the description is copied into device memory when the
// kernel is made, and the in-register constants of kind 7 carry the halves of its address.
class SpilledArrayTest : public NotingContextTest
{
protected:
	// One kernel made first: the kernel and program mutexes stay for the process.
	static void SetUpTestSuite()
	{
		NotingContextTest::SetUpTestSuite();
		BringUp();
		cl_device_id device = Device();
		cl_context context = VLT_clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
		cl_program program = HandMadeProgram(context);
		ASSERT_NE(program, nullptr);
		cl_kernel kernel = VLT_clCreateKernel(program, "good", nullptr);
		ASSERT_NE(kernel, nullptr);
		EXPECT_EQ(VLT_clReleaseKernel(kernel), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseContext(context), CL_SUCCESS);
		ShutDown();
	}
	// A program whose compiled program has the kernels "good" and "bad" (whose third constant asks
	// for a component beyond the two halves).
	static cl_program HandMadeProgram(cl_context context)
	{
		cl_program program = ProgramWithKernels(context, "__kernel void good() {}", 2);
		if (program == nullptr) return nullptr;
		Describe(&program->psCompiled->psKernels[0], "good", 1);
		Describe(&program->psCompiled->psKernels[1], "bad", 2);
		return program;
	}
	static uint32_t* Constant(OCLKernelDesc* desc, uint32_t at, uint32_t kind, uint32_t value, uint32_t component)
	{
		uint32_t* w = desc->psConstants[at].aui32Words;
		w[10] = kind;
		w[4] = value;
		w[5] = component;
		return w;
	}
	static uint8_t* Bytes(std::initializer_list<uint8_t> bytes)
	{
		auto* copy = static_cast<uint8_t*>(malloc(bytes.size()));
		std::copy(bytes.begin(), bytes.end(), copy);
		return copy;
	}
	// A kernel description as the binary reader makes it: every part its own heap block.
	static void Describe(OCLKernelDesc* desc, const char* name, uint32_t bad_component)
	{
		desc->pszName = strdup(name);
		for (uint16_t& r : desc->aui16InputRegisters) r = 0xFFFF;
		desc->ui32ConstantDMARegister = 0xFFFFFFFFu;
		desc->psHWShader = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
		desc->psHWShader->pui8Code = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
		desc->psHWShader->ui32CodeSizeInBytes = 8;
		desc->psHWShader->ui32TempRegisterCount = 4;
		desc->ui32SpilledArrayCount = 2;
		desc->psSpilledArrays = static_cast<OCLSpilledConstArray*>(calloc(2, sizeof(OCLSpilledConstArray)));
		desc->psSpilledArrays[0] = {3, 8, Bytes({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17})};
		desc->psSpilledArrays[1] = {9, 4, Bytes({0xA0, 0xA1, 0xA2, 0xA3})};
		desc->ui32ConstantCount = 4;
		desc->psConstants = static_cast<OCLKernelConstant*>(calloc(4, sizeof(OCLKernelConstant)));
		Constant(desc, 0, 7, 9, 0);
		Constant(desc, 1, 7, 9, 1);
		Constant(desc, 2, 7, 3, bad_component);
		Constant(desc, 3, 2, 0x1234, 0);
	}
};

TEST_F(SpilledArrayTest, ArraysAreUploadedAndTheirAddressesReachTheConstants)
{
	cl_program program = HandMadeProgram(ctx_);
	ASSERT_NE(program, nullptr);
	cl_int err = 1;
	cl_kernel good = VLT_clCreateKernel(program, "good", &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(good->ui32SpilledArrayCount, 2u);
	const uint64_t first = good->ppsSpilledArrays[0]->uiDevVAddr;
	const uint64_t second = good->ppsSpilledArrays[1]->uiDevVAddr;
	const auto* bytes = static_cast<const uint8_t*>(SvcTestDevAddrToHost(first));
	ASSERT_NE(bytes, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
	          (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
	bytes = static_cast<const uint8_t*>(SvcTestDevAddrToHost(second));
	ASSERT_NE(bytes, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
	ASSERT_NE(good->pui32CompileConstants, nullptr);
	EXPECT_NE(second >> 32, 0u) << "the high half is worth checking";
	EXPECT_EQ(good->pui32CompileConstants[0], uint32_t(second >> 32)) << "array 9, high word";
	EXPECT_EQ(good->pui32CompileConstants[1], uint32_t(second)) << "array 9, low word";
	EXPECT_EQ(good->pui32CompileConstants[2], uint32_t(first)) << "array 3, low word";
	EXPECT_EQ(good->pui32CompileConstants[3], 0x1234u);
	EXPECT_FALSE(Logged("Failed to generate compile-time in-register constants"));

	// A component beyond the two halves fails its word; the kernel is made all the same.
	cl_kernel bad = VLT_clCreateKernel(program, "bad", &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_TRUE(Logged("Invalid component 2 for spilled constant buffer"));
	EXPECT_TRUE(Logged("Failed to generate compile-time in-register constants"));
	EXPECT_EQ(bad->pui32CompileConstants[2], 0u);
	EXPECT_EQ(bad->pui32CompileConstants[3], 0x1234u);

	EXPECT_EQ(VLT_clReleaseKernel(bad), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseKernel(good), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
}

// Shaders of one and two programs: only two give the second entry an address and the data-
// sequencer program a second task; a shared-update program gets code memory of its own, whose
// address every launch hands to its constant load.
class ProgramShapeTest : public SpilledArrayTest
{
protected:
	struct Shape
	{
		const char* name;
		uint32_t programs;
		uint32_t main_entry;
		uint32_t second_entry;
		uint32_t shared_update_size;
	};
	static constexpr uint32_t kCodeSize = 32;
	static constexpr uint32_t kTemps = 4;
	static constexpr uint32_t kSharedUpdateTemps = 6;

	// A program with the one kernel "k" of the given shape (the local id x and work-group id x in
	// registers 0 and 1).
	static cl_program ShapedProgram(cl_context context, const Shape& shape)
	{
		cl_program program = ProgramWithKernels(context, "__kernel void k() {}", 1);
		if (program == nullptr) return nullptr;
		OCLKernelDesc* desc = program->psCompiled->psKernels;
		desc->pszName = strdup("k");
		for (uint16_t& r : desc->aui16InputRegisters) r = 0xFFFF;
		desc->aui16InputRegisters[0] = 0;
		desc->aui16InputRegisters[3] = 1;
		desc->ui32ConstantDMARegister = 0xFFFFFFFFu;
		HW_SHADER* shader = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
		desc->psHWShader = shader;
		shader->pui8Code = static_cast<uint8_t*>(malloc(kCodeSize));
		for (uint32_t i = 0; i < kCodeSize; i++) shader->pui8Code[i] = uint8_t(i);
		shader->ui32CodeSizeInBytes = kCodeSize;
		shader->ui32TempRegisterCount = kTemps;
		shader->ui32SharedRegisterCount = 2;
		shader->ui32ProgramCount = shape.programs;
		shader->ui32MainEntryOffset = shape.main_entry;
		shader->ui32SecondEntryOffset = shape.second_entry;
		if (shape.shared_update_size != 0)
		{
			shader->pui8SecondaryCode = static_cast<uint8_t*>(malloc(shape.shared_update_size));
			for (uint32_t i = 0; i < shape.shared_update_size; i++) shader->pui8SecondaryCode[i] = uint8_t(0xC0 + i);
			shader->ui32SecondaryCodeSizeInBytes = shape.shared_update_size;
			shader->ui32SecondaryTempRegisterCount = kSharedUpdateTemps;
		}
		return program;
	}
	static uint64_t CodeAddress(const OCLCodeMem& code)
	{
		return code.bFromHeap ? static_cast<VCH_MEMBLOCK*>(code.pvBlock)->uiDevOffset
		                      : static_cast<OCLDeviceAlloc*>(code.pvBlock)->uiDevVAddr;
	}
	static std::vector<uint32_t> Task(uint64_t address)
	{
		uint32_t words[2] = {};
		PDSEncodeVSCTask(words, address, kTemps, 0, 0);
		return {words[0], words[1]};
	}
};

TEST_F(ProgramShapeTest, EntriesSecondTaskAndSharedUpdateCodeFollowTheShader)
{
	const Shape shapes[] = {
		{"no program count (a record nobody filled)", 0, 0, 24, 0},
		{"one program", 1, 0, 0, 0},
		{"one program entered at 12, with a shared update", 1, 12, 0, 8},
		{"two programs with a shared update", 2, 8, 16, 12},
		{"two programs, no shared update", 2, 4, 20, 0},
	};
	uint32_t data_size[3] = {};
	for (const Shape& shape : shapes)
	{
		SCOPED_TRACE(shape.name);
		cl_program program = ShapedProgram(ctx_, shape);
		ASSERT_NE(program, nullptr);
		cl_int err = 1;
		cl_kernel k = VLT_clCreateKernel(program, "k", &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const uint64_t code = CodeAddress(k->sCodeMem);
		EXPECT_EQ(k->uiCodeAddress, code + shape.main_entry);
		EXPECT_EQ(k->uiSecondEntryAddress, shape.programs == 2 ? code + shape.second_entry : 0u);

		// The data segment as the data sequencer reads it: the main task, then the second one.
		ASSERT_NE(k->psPDSData, nullptr);
		const auto* words = static_cast<const uint32_t*>(k->psPDSData->pvCpuAddr);
		EXPECT_EQ(std::vector<uint32_t>(words, words + 2), Task(code + shape.main_entry));
		if (shape.programs == 2)
		{
			EXPECT_EQ(std::vector<uint32_t>(words + 2, words + 4), Task(code + shape.second_entry));
		}
		data_size[shape.programs] = k->ui32PDSDataSize;

		OCLLaunchProgram launch;
		ASSERT_EQ(OCL_KernelProgramForLaunch(k, &launch), 1u);
		if (shape.shared_update_size == 0)
		{
			EXPECT_EQ(k->psSharedUpdateCode, nullptr);
			EXPECT_EQ(launch.pui64SecondaryCode, nullptr);
		}
		else
		{
			ASSERT_NE(k->psSharedUpdateCode, nullptr);
			ASSERT_TRUE(k->psSharedUpdateCode->bFromHeap);
			const auto* bytes =
			    static_cast<const uint8_t*>(static_cast<VCH_MEMBLOCK*>(k->psSharedUpdateCode->pvBlock)->pvCpuAddr);
			for (uint32_t i = 0; i < shape.shared_update_size; i++) EXPECT_EQ(bytes[i], uint8_t(0xC0 + i)) << i;
			ASSERT_NE(launch.pui64SecondaryCode, nullptr);
			EXPECT_EQ(*launch.pui64SecondaryCode, CodeAddress(*k->psSharedUpdateCode));
			EXPECT_NE(*launch.pui64SecondaryCode, code) << "its own code memory";
			EXPECT_EQ(launch.ui32SecondaryTemps, kSharedUpdateTemps);
		}
		EXPECT_EQ(VLT_clReleaseKernel(k), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
	}
	EXPECT_EQ(data_size[2], data_size[1] + 2) << "the second task's two words";
	EXPECT_EQ(data_size[0], data_size[1]) << "only two programs start a second task";
}

// An input register the data sequencer's register field cannot hold (from a program binary, which
// is taken as it is) leaves the kernel without a data-sequencer program, logged, as an allocation
// failure does; submission then refuses it. The highest register that fits is taken.
TEST_F(ProgramShapeTest, AnInputRegisterBeyondTheDataSequencersFieldGivesNoProgram)
{
	const Shape shape = {"one program", 1, 0, 0, 0};
	const struct
	{
		uint32_t slot;
		uint16_t reg;
		bool program;
	} cases[] = {{3, 0x7FFF, true}, {3, 0x8000, false}, {0, 0xFFFE, false}, {5, 0x9001, false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "register " << c.reg << " in slot " << c.slot);
		cl_program program = ShapedProgram(ctx_, shape);
		ASSERT_NE(program, nullptr);
		program->psCompiled->psKernels[0].aui16InputRegisters[c.slot] = c.reg;
		SvcTestClearDebug();
		cl_int err = 1;
		cl_kernel k = VLT_clCreateKernel(program, "k", &err);
		ASSERT_EQ(err, CL_SUCCESS);
		EXPECT_EQ(k->psPDSData != nullptr && k->psPDSCode != nullptr, c.program);
		EXPECT_EQ(Logged("Kernel input register " + std::to_string(c.reg) +
		                 " is beyond the data sequencer's registers"),
		          !c.program);
		OCLLaunchProgram launch;
		EXPECT_EQ(OCL_KernelProgramForLaunch(k, &launch), c.program ? 1u : 0u);
		EXPECT_EQ(VLT_clReleaseKernel(k), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
	}
}

// Shared-update code that cannot be placed fails the creation, logged, and leaves nothing behind.
TEST_F(ProgramShapeTest, SharedUpdateCodeThatCannotBePlacedFailsTheCreation)
{
	// Above a code-heap chunk: its own device allocation, which is refused.
	const Shape shape = {"large shared update", 1, 0, 0, 128 * 1024 + 4};
	cl_program program = ShapedProgram(ctx_, shape);
	ASSERT_NE(program, nullptr);
	cl_int err = 1;
	cl_kernel warm = VLT_clCreateKernel(program, "k", &err);  // the heaps have their chunks now
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_FALSE(warm->psSharedUpdateCode->bFromHeap);
	const std::vector<std::string> kinds = {"devmem", "suballoc", "cpu_mapping", "device_mapping"};
	std::vector<int> before;
	for (const std::string& kind : kinds) before.push_back(SvcTestLiveHandles(kind.c_str()));
	const uint32_t kernels = OCL_KernelListCount(program->sKernelList);
	SvcTestClearDebug();
	SvcTestFailCall("LMCSRVSubAllocDeviceMem", 1);
	EXPECT_EQ(VLT_clCreateKernel(program, "k", &err), nullptr);
	SvcTestClearFaults();
	EXPECT_EQ(err, CL_OUT_OF_HOST_MEMORY);
	EXPECT_TRUE(Logged("Failed to allocate code memory for the shared update kernel"));
	EXPECT_EQ(OCL_KernelListCount(program->sKernelList), kernels);
	for (size_t i = 0; i < kinds.size(); i++) EXPECT_EQ(SvcTestLiveHandles(kinds[i].c_str()), before[i]) << kinds[i];
	EXPECT_EQ(VLT_clReleaseKernel(warm), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
}

} // namespace
