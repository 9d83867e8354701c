// Device allocations: flag translation, alignment, addresses inside the heap, clean failure.
#include "opencl/runtime/ocl_devmem.h"

#include "runtime_fixture.h"

namespace {

// The fixture brings the runtime up, records how many devmem and device_mapping handles are live
// at that point, and checks in TearDown that the counts have come back to it. A test that
// allocates must therefore free everything before it ends, on top of whatever it asserts itself.
// Tests allocate through Alloc and then look at the returned record, at the recorded service calls
// or at the live handle counts.
class DevMemTest : public RuntimeTest
{
protected:
	void SetUp() override
	{
		RuntimeTest::SetUp();
		// The runtime's own allocations (the compute programs' memory) come with it.
		gc_ = BringUp();
		ASSERT_NE(gc_, nullptr);
		// The baseline is taken after BringUp, so the counts compare only what the test body adds.
		// Clearing the calls afterwards keeps bring-up traffic out of the call counts.
		allocs_ = SvcTestLiveHandles("devmem");
		maps_ = SvcTestLiveHandles("device_mapping");
		SvcTestClearCalls();
	}
	void TearDown() override
	{
		// Compared before the base TearDown, while the runtime's own allocations are still
		// expected to be live.
		EXPECT_EQ(SvcTestLiveHandles("devmem"), allocs_);
		EXPECT_EQ(SvcTestLiveHandles("device_mapping"), maps_);
		RuntimeTest::TearDown();
	}
	// Allocates from the general heap on the context's connection. Returns 0 on success; the tests
	// below expect 3 for a bad alignment and 1 for other failures. A plain call asks for CPU
	// access and a non-exportable allocation.
	uint32_t Alloc(cl_mem_flags flags, uint64_t size, uint32_t align, OCLDeviceAlloc** out,
	               uint32_t cpu = 1, uint32_t exportable = 0)
	{
		return OCL_AllocDeviceMem(gc_->psDevContext->hConnection, gc_->psDevContext->hGeneralHeap, flags,
		                          size, align, out, cpu, exportable);
	}
	OCLContext* gc_ = nullptr;
	int allocs_ = 0;
	int maps_ = 0;
};

TEST_F(DevMemTest, FlagTranslation)
{
	struct Case
	{
		cl_mem_flags flags;
		uint32_t cpu;
		uint32_t cachedHint;
		uint32_t expect;
		uint32_t needsMapping;
	};
	// The rows show how bits add up. CPU access turns 0x3 into 0x303, and 0x33 into 0xB33 once a
	// mapping is needed. A host pointer flag overrides CL_MEM_HOST_NO_ACCESS, and caching adds
	// 0x1000 only when both a mapping and CPU access are present, so the hint leaves 0x303 and
	// 0x33 unchanged.
	const Case cases[] = {
		{CL_MEM_HOST_NO_ACCESS, 0, 0, 0x3, 0},
		{CL_MEM_HOST_NO_ACCESS, 1, 0, 0x303, 0},
		{CL_MEM_HOST_NO_ACCESS, 1, 1, 0x303, 0},
		{CL_MEM_HOST_NO_ACCESS | CL_MEM_READ_ONLY, 1, 0, 0x303, 0},
		{CL_MEM_HOST_NO_ACCESS | CL_MEM_COPY_HOST_PTR, 1, 0, 0xB33, 1},
		{CL_MEM_HOST_NO_ACCESS | CL_MEM_COPY_HOST_PTR, 1, 1, 0x1B33, 1},
		{CL_MEM_HOST_NO_ACCESS | CL_MEM_COPY_HOST_PTR, 0, 1, 0x33, 1},
		{CL_MEM_HOST_NO_ACCESS | CL_MEM_USE_GRALLOC_PTR_VLT, 1, 0, 0xB33, 1},
		{CL_MEM_READ_WRITE, 1, 0, 0xB33, 1},
		{CL_MEM_READ_WRITE | CL_MEM_CACHED_CPU_MEMORY_VLT, 1, 0, 0x1B33, 1},
		{CL_MEM_READ_WRITE, 0, 0, 0x33, 1},
		{CL_MEM_USE_HOST_PTR, 1, 0, 0xB33, 1},
	};
	for (const Case& c : cases)
	{
		// The translation takes no context argument and picks the hint up from the global context,
		// so it has to be set before the call.
		gc_->aui32AppHints[OCL_APPHINT_USE_CACHED_CPU_MEMORY] = c.cachedHint;
		EXPECT_EQ(OCL_MemFlagsToAllocFlags(c.flags, c.cpu), c.expect) << std::hex << c.flags;
		EXPECT_EQ(OCL_MemFlagsNeedCPUMapping(c.flags), c.needsMapping) << std::hex << c.flags;
	}
	gc_->aui32AppHints[OCL_APPHINT_USE_CACHED_CPU_MEMORY] = 0;
}

TEST_F(DevMemTest, AlignmentBecomesLog2OrIsRefused)
{
	const struct
	{
		uint32_t align;
		uint32_t result;
		// The exponent handed to the services: 128 is 2 to the 7th, so 7. Zero and values that are
		// not powers of two, such as 6, are refused with 3, and log2 is then not looked at.
		uint32_t log2;
	} cases[] = {{1, 0, 0}, {4, 0, 2}, {128, 0, 7}, {4096, 0, 12}, {3, 3, 0}, {6, 3, 0}, {0, 3, 0}};
	for (const auto& c : cases)
	{
		SvcTestClearCalls();
		SvcTestClearDebug();
		// Starts as a non-null value that is not dereferenced, so the null check below proves that
		// a refusal writes the slot.
		OCLDeviceAlloc* alloc = reinterpret_cast<OCLDeviceAlloc*>(this);
		ASSERT_EQ(Alloc(CL_MEM_READ_WRITE, 256, c.align, &alloc), c.result) << c.align;
		if (c.result != 0)
		{
			EXPECT_EQ(alloc, nullptr);
			// The refusal comes before any suballocation and without debug output.
			EXPECT_TRUE(SvcTestCallsOf("LMCSRVSubAllocDeviceMem").empty());
			EXPECT_TRUE(SvcTestDebugCaptured().empty());
			continue;
		}
		const auto calls = SvcTestCallsOf("LMCSRVSubAllocDeviceMem");
		ASSERT_EQ(calls.size(), 1u);
		// mode, heap, size, reserved, log2 alignment, flags; then the name
		EXPECT_EQ(calls[0].args[0], 1u);
		EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(gc_->psDevContext->hGeneralHeap));
		EXPECT_EQ(calls[0].args[2], 256u);
		EXPECT_EQ(calls[0].args[3], 0u);
		EXPECT_EQ(calls[0].args[4], c.log2);
		// The same value FlagTranslation expects for CL_MEM_READ_WRITE with CPU access and no
		// cached hint.
		EXPECT_EQ(calls[0].args[5], 0xB33u);
		EXPECT_EQ(calls[0].texts[0], "OpenCL DeviceMem");
		// An alignment of 0 would divide by zero here, but that row has already left through the
		// continue above.
		EXPECT_EQ(alloc->uiDevVAddr % c.align, 0u);
		EXPECT_EQ(OCL_FreeDeviceMem(&alloc), 0u);
	}
}

TEST_F(DevMemTest, AllocationsLieInTheGeneralHeapAndFreeClearsTheSlot)
{
	OCLDeviceAlloc* a = nullptr;
	OCLDeviceAlloc* b = nullptr;
	ASSERT_EQ(Alloc(0x4, 8192, 4, &a), 0u);
	ASSERT_EQ(Alloc(CL_MEM_HOST_NO_ACCESS, 128, 64, &b), 0u);
	for (OCLDeviceAlloc* x : {a, b})
	{
		EXPECT_GE(x->uiDevVAddr, 0x1000000000ull);
		// The general heap is expected to span 0x1000000000 up to 0x2000000000, and the end of the
		// block must stay below the upper bound.
		EXPECT_LT(x->uiDevVAddr + x->uiSize, 0x2000000000ull);
		EXPECT_NE(x->hMemDesc, nullptr);
		EXPECT_EQ(x->ui32Zero, 0u);
		// Probes the last byte, so a mapping shorter than the requested size would be noticed.
		EXPECT_NE(SvcTestDevAddrToHost(x->uiDevVAddr + x->uiSize - 1), nullptr);
	}
	EXPECT_EQ(a->uiSize, 8192u);
	EXPECT_EQ(b->uiSize, 128u);
	// The blocks must not overlap, whichever of them the heap placed first.
	EXPECT_TRUE(b->uiDevVAddr >= a->uiDevVAddr + a->uiSize || a->uiDevVAddr >= b->uiDevVAddr + b->uiSize);
	EXPECT_EQ(SvcTestLiveHandles("devmem"), allocs_ + 2);
	// Each allocation holds one devmem handle and one mapping handle, hence two more of both.
	EXPECT_EQ(SvcTestLiveHandles("device_mapping"), maps_ + 2);

	// Saved first because the free clears the pointer, and the address is needed to show that it
	// no longer resolves.
	const uint64_t addr = a->uiDevVAddr;
	EXPECT_EQ(OCL_FreeDeviceMem(&a), 0u);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(SvcTestDevAddrToHost(addr), nullptr);
	// A second free of the cleared slot does nothing.
	EXPECT_EQ(OCL_FreeDeviceMem(&a), 0u);
	EXPECT_EQ(OCL_FreeDeviceMem(&b), 0u);
}

// With exportable set, the allocation goes through a different service call that takes the
// connection as its first argument, and the suballocator is not used. Alignment is still passed as
// log2, 6 for 64, and without CPU access the flags are 0x33.
TEST_F(DevMemTest, ExportableAllocationsComeFromTheConnection)
{
	OCLDeviceAlloc* a = nullptr;
	ASSERT_EQ(Alloc(CL_MEM_READ_WRITE, 4096, 64, &a, 0, 1), 0u);
	const auto calls = SvcTestCallsOf("LMCSRVAllocExportableDevMem");
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(gc_->psDevContext->hConnection));
	EXPECT_EQ(calls[0].args[1], 4096u);
	EXPECT_EQ(calls[0].args[3], 6u);
	EXPECT_EQ(calls[0].args[4], 0x33u);
	EXPECT_EQ(calls[0].texts[0], "OpenCL DeviceMem");
	EXPECT_TRUE(SvcTestCallsOf("LMCSRVSubAllocDeviceMem").empty());
	EXPECT_GE(a->uiDevVAddr, 0x1000000000ull);
	EXPECT_EQ(OCL_FreeDeviceMem(&a), 0u);
}

TEST_F(DevMemTest, FailuresLeaveNothingBehind)
{
	const struct
	{
		const char* fn;
		const char* message;
	} cases[] = {{"LMCSRVSubAllocDeviceMem", "Failed to allocate device memory"},
	             {"LMCSRVMapToDevice", "Failed to map allocation into device MMU"}};
	for (const auto& c : cases)
	{
		SvcTestClearDebug();
		SvcTestFailCall(c.fn, 1);
		OCLDeviceAlloc* alloc = nullptr;
		EXPECT_EQ(Alloc(CL_MEM_READ_WRITE, 64, 4, &alloc), 1u) << c.fn;
		EXPECT_EQ(alloc, nullptr);
		EXPECT_TRUE(Logged(c.message, 2)) << c.fn;
		EXPECT_EQ(SvcTestLiveHandles("devmem"), allocs_);
		EXPECT_EQ(SvcTestLiveHandles("device_mapping"), maps_);
		// Disarms the fault so that it cannot affect the next row or the teardown.
		SvcTestClearFaults();
	}
}

TEST_F(DevMemTest, NothingWithoutAGlobalContext)
{
	OCLDeviceAlloc* alloc = nullptr;
	// Made while the context is still in place, so there is a live allocation to try to free
	// without one.
	ASSERT_EQ(Alloc(CL_MEM_READ_WRITE, 64, 4, &alloc), 0u);
	OCLContext* saved = *OCL_GetGlobalContextPtr();
	*OCL_GetGlobalContextPtr() = nullptr;
	OCLDeviceAlloc* other = nullptr;
	EXPECT_EQ(OCL_AllocDeviceMem(saved->psDevContext->hConnection, saved->psDevContext->hGeneralHeap, 0, 64, 4,
	                             &other, 1, 0),
	          1u);
	EXPECT_EQ(other, nullptr);
	EXPECT_EQ(OCL_MemFlagsToAllocFlags(0, 1), 0u);
	// Without the context the free fails and keeps the slot, so the caller still owns the
	// allocation and can free it once the pointer is restored.
	EXPECT_EQ(OCL_FreeDeviceMem(&alloc), 1u);
	EXPECT_NE(alloc, nullptr);
	*OCL_GetGlobalContextPtr() = saved;
	EXPECT_EQ(OCL_FreeDeviceMem(&alloc), 0u);
}

}  // namespace
