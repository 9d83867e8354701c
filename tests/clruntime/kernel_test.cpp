// The work-group size limit a kernel derives from its shader's temporary registers, the automatic
// local size of a launch given none, and the layout of __local arguments.
#include <gtest/gtest.h>

#include <vector>

#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_launch.h"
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

TEST(KernelLaunchTest, LocalArgumentsAreLaidOutAfterAlignment)
{
	// A used float4 area of 64 bytes, an unused one, a used long area of 32 bytes, a spilled one.
	OCLKernelArgDesc descs[4] = {};
	descs[0] = {0, 0, 4, 4, 1, 0, 1, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_LOCAL};
	descs[1] = descs[0];
	descs[1].bUsed = 0;
	descs[2] = {0, 0, 8, 1, 1, 0, 1, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_LOCAL};
	descs[3] = descs[0];
	descs[3].bSpilled = 1;
	OCLKernelArg args[4] = {};
	args[0].ui32Size = 64;
	args[1].ui32Size = 64;
	args[2].ui32Size = 64;  // 32 bytes asked for, doubled by clSetKernelArg
	args[3].ui32Size = 256;
	OCLKernelArg* arg_ptrs[4] = {&args[0], &args[1], &args[2], &args[3]};
	_cl_kernel kernel = {};
	kernel.ui32NumArgs = 4;
	kernel.psArgDescs = descs;
	kernel.ppsArgs = arg_ptrs;
	uint32_t total = 0, spilled = 0, spilled_bytes = 0;
	EXPECT_EQ(OCL_CalculateKernelLocalMemory(&kernel, &total, &spilled, &spilled_bytes), 0u);
	// Position 0 aligned to 4 steps a whole 4, then to 4 again: 8; 64 / 4 x 4 = 64 registers follow.
	EXPECT_EQ(args[0].ui32LocalOffset, 8u);
	EXPECT_EQ(args[1].ui32LocalOffset, 0u) << "unused";
	// 72 aligned to 2 steps to 74, then to 4: 76; 64 / 8 x 2 x 1 = 16 registers follow.
	EXPECT_EQ(args[2].ui32LocalOffset, 76u);
	EXPECT_EQ(total, 92u);
	EXPECT_EQ(spilled, 1u);
	EXPECT_EQ(spilled_bytes, 256u);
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

} // namespace
