// Buffers and sub-buffers: sizes and flag rules with their notifications, the three kinds of
// storage (device memory read back through the stand-in, host pointers, gralloc buffers), sub-buffer
// regions (overflow included), destructor callbacks, info answers, command references and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gralloc_test.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_memobj.h"
#include "runtime_fixture.h"

namespace {

// The helpers go through the public entry points on the inherited ctx_, so the tests see what an
// application sees and then look inside the returned object. Texts sent to the context's
// notification are looked up with Noted(), runtime log lines with Logged(). notes_ is cleared
// ahead of a checked call, so that a match cannot stem from an earlier one.
class ClBufferTest : public NotingContextTest
{
protected:
	// err may stay null when a test needs the handle alone. host also carries the gralloc handle
	// in the gralloc test.
	cl_mem Create(cl_mem_flags flags, size_t size, void* host = nullptr, cl_int* err = nullptr)
	{
		return VLT_clCreateBuffer(ctx_, flags, size, host, err);
	}
	// With flags left at 0 the sub-buffer takes its access bits from the parent. The region lives
	// on this stack frame, so it is valid for the length of the create call and no longer.
	cl_mem Sub(cl_mem parent, size_t origin, size_t size, cl_mem_flags flags = 0, cl_int* err = nullptr)
	{
		const cl_buffer_region region{origin, size};
		return VLT_clCreateSubBuffer(parent, flags, CL_BUFFER_CREATE_TYPE_REGION, &region, err);
	}
	// T has to be the exact type the query answers with, because the reported size is compared
	// with sizeof(T). The checks are EXPECT, not ASSERT, since a fatal assertion cannot be used in
	// a function that returns a value.
	template <typename T>
	T Info(cl_mem m, cl_mem_info name)
	{
		// Value-initialised, so a failed query hands zero to the caller's comparison, not stack
		// garbage.
		T value{};
		size_t size = 0;
		EXPECT_EQ(VLT_clGetMemObjectInfo(m, name, sizeof(T), &value, &size), CL_SUCCESS);
		EXPECT_EQ(size, sizeof(T));
		return value;
	}
};

TEST_F(ClBufferTest, SizesAndFlagsAreChecked)
{
	// Just its address matters: the rows that pass it all expect an error.
	char host[64] = {};
	// The size rows sit on the limit: 0x4000000 (64 MiB) is accepted and one byte more is refused.
	// The upper-word row sets bit 32 alone; it must be refused although its low 32 bits, which the
	// note prints, are 0.
	struct Case
	{
		const char* name;
		cl_mem_flags flags;
		size_t size;
		void* host;
		cl_int error;
		const char* note;  // notified text, or null
	} cases[] = {
		{"largest", 0, 0x4000000, nullptr, CL_SUCCESS, nullptr},
		{"too large", 0, 0x4000001, nullptr, CL_INVALID_BUFFER_SIZE,
		 "uiAllocationSize is larger than CL_DEVICE_MAX_MEM_ALLOC_SIZE"},
		{"empty", 0, 0, nullptr, CL_INVALID_BUFFER_SIZE, "Invalid uiAllocationSize given to clCreateBuffer (0)"},
		{"gralloc with a size", CL_MEM_USE_GRALLOC_PTR_VLT, 16, host, CL_INVALID_BUFFER_SIZE,
		 "Invalid uiAllocationSize given to clCreateBuffer (16)"},
		{"read and write only", CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, 16, nullptr, CL_INVALID_VALUE,
		 "CL_MEM_READ_ONLY and CL_MEM_WRITE_ONLY are mutually exclusive options."},
		{"host pointer without flag", 0, 16, host, CL_INVALID_HOST_PTR,
		 "Cannot have non-null pvHostPtr and not set CL_MEM_XXXX_HOST_PTR flags."},
		{"flag without host pointer", CL_MEM_COPY_HOST_PTR, 16, nullptr, CL_INVALID_HOST_PTR,
		 "Cannot have null pvHostPtr and set CL_MEM_XXXX_HOST_PTR flags."},
		{"alloc and use", CL_MEM_ALLOC_HOST_PTR | CL_MEM_USE_HOST_PTR, 16, host, CL_INVALID_VALUE,
		 "CL_MEM_ALLOC_HOST_PTR and CL_MEM_USE_HOST_PTR and mutually exclusive options."},
		{"host read and no access", CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS, 16, nullptr, CL_INVALID_VALUE,
		 "CL_MEM_HOST_READ/WRITE_ONLY and CL_MEM_HOST_NO_ACCESS \t\t\t\t\t\t are mutually exclusive options."},
		{"unknown flag", 0x20000000, 16, nullptr, CL_INVALID_VALUE, "Invalid memory flag - 20000000"},
		{"upper word", 0x100000000ull, 16, nullptr, CL_INVALID_VALUE, "Invalid memory flag - 0"},
		{"cached and uncached", 0x04000000 | 0x08000000, 16, nullptr, CL_INVALID_VALUE,
		 "Cannot have both cached and uncached CPU memory"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		notes_.clear();
		// OpenCL status codes are zero or negative, so 1 shows up as a mismatch if the call leaves
		// err unwritten.
		cl_int err = 1;
		cl_mem m = Create(c.flags, c.size, c.host, &err);
		EXPECT_EQ(err, c.error);
		// Handle and status must agree: null exactly when an error is reported.
		EXPECT_EQ(m == nullptr, c.error != CL_SUCCESS);
		if (c.note != nullptr)
		{
			// back() on an empty vector is undefined, hence the test for empty before the last
			// note is printed.
			EXPECT_TRUE(Noted(c.note)) << (notes_.empty() ? "no note" : notes_.back());
		}
		if (m != nullptr)
		{
			EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
		}
	}
	cl_int err = 1;
	// Without a context there is no callback to notify, so the text is looked for in the log and
	// not in notes_.
	EXPECT_EQ(VLT_clCreateBuffer(nullptr, 0, 16, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_CONTEXT);
	EXPECT_TRUE(Logged("Invalid context specified in clCreateBuffer ((nil))", 2));
}

TEST_F(ClBufferTest, DeviceMemoryHoldsTheBufferAndItsCopy)
{
	unsigned char bytes[100];
	// 7 is odd, so the 100 values differ from one another modulo 256 (the last is 693 - 512 =
	// 181). A shifted or shortened copy would therefore fail the comparison below.
	for (int i = 0; i < 100; i++) bytes[i] = static_cast<unsigned char>(i * 7);
	// Cleared so that the one allocation counted below belongs to this create call.
	SvcTestClearCalls();
	cl_mem m = Create(CL_MEM_COPY_HOST_PTR, 100, bytes);
	ASSERT_NE(m, nullptr);
	const auto allocs = SvcTestCallsOf("LMCSRVSubAllocDeviceMem");
	ASSERT_EQ(allocs.size(), 1u);
	EXPECT_EQ(allocs[0].args[2], 104u) << "size + 4";
	// The alignment is passed as an exponent, 1 << 7 = 128; the device address itself is checked
	// further down.
	EXPECT_EQ(allocs[0].args[4], 7u) << "aligned to 128";
	EXPECT_EQ(Info<cl_mem_flags>(m, CL_MEM_FLAGS), static_cast<cl_mem_flags>(CL_MEM_COPY_HOST_PTR));
	EXPECT_EQ(Info<size_t>(m, CL_MEM_SIZE), 100u);
	EXPECT_EQ(Info<cl_mem_object_type>(m, CL_MEM_TYPE), static_cast<cl_mem_object_type>(CL_MEM_OBJECT_BUFFER));
	EXPECT_EQ(Info<void*>(m, CL_MEM_HOST_PTR), nullptr) << "not a host-pointer object";
	EXPECT_EQ(Info<cl_context>(m, CL_MEM_CONTEXT), ctx_);
	EXPECT_EQ(Info<cl_uint>(m, CL_MEM_REFERENCE_COUNT), 1u);
	// An ICD loader reaches the entry points through this table pointer, so a buffer has to carry
	// it.
	EXPECT_EQ(m->pvDispatch, OCL_GetDispatchTable());
	EXPECT_EQ(m->psAlloc->uiDevVAddr % 128, 0u);
	// The GPU reads the copied bytes at the buffer's device address.
	const auto* device = static_cast<const unsigned char*>(SvcTestDevAddrToHost(m->psAlloc->uiDevVAddr));
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(std::memcmp(device, bytes, 100), 0);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);

	// Flags 0 become read-write; a device-only buffer is never mapped for the CPU.
	cl_mem rw = Create(0, 16);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(Info<cl_mem_flags>(rw, CL_MEM_FLAGS), static_cast<cl_mem_flags>(CL_MEM_READ_WRITE));
	// Taken after rw exists, so a mapping made for rw is already in the number and cannot hide one
	// made for the next buffer.
	const int maps = SvcTestLiveHandles("cpu_mapping");
	cl_mem hidden = Create(CL_MEM_HOST_NO_ACCESS, 16);
	ASSERT_NE(hidden, nullptr);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps);
	EXPECT_EQ(hidden->pvCpuAddr, nullptr);
	EXPECT_EQ(VLT_clReleaseMemObject(hidden), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(rw), CL_SUCCESS);

	// The allocation fails first, then the CPU mapping, and both have to end in the same error.
	// Flags 0 are needed for the second fault: a CL_MEM_HOST_NO_ACCESS buffer is not mapped and
	// would never reach it.
	SvcTestFailCall("LMCSRVSubAllocDeviceMem", 1);
	cl_int err = 1;
	EXPECT_EQ(Create(0, 16, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	EXPECT_TRUE(Logged("Failed to allocate device memory.", 2));
	SvcTestFailCall("LMCSRVAcquireCPUMapping", 1);
	EXPECT_EQ(Create(0, 16, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
}

TEST_F(ClBufferTest, HostPointerObjectsKeepThePointer)
{
	// Has to outlive m and sub, which both keep pointers into it.
	std::vector<char> host(4096);
	cl_mem m = Create(CL_MEM_USE_HOST_PTR, host.size(), host.data());
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(Info<void*>(m, CL_MEM_HOST_PTR), host.data());
	EXPECT_EQ(m->eStorage, OCL_MEM_STORAGE_HOST_PTR);
	EXPECT_EQ(m->psAlloc, nullptr) << "the device shadow is made on demand";
	// The sub-buffer gets its own host pointer, the parent's plus the origin, and the info query
	// must report that one and not the parent's.
	cl_mem sub = Sub(m, 256, 128);
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->pvHostPtr, host.data() + 256);
	EXPECT_EQ(Info<void*>(sub, CL_MEM_HOST_PTR), host.data() + 256);
	EXPECT_EQ(VLT_clReleaseMemObject(sub), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
}

TEST_F(ClBufferTest, SubBufferRegionsAndFlags)
{
	// Both kinds of access are restricted here, so a sub-buffer made with flags 0 shows whether it
	// inherited them.
	cl_mem parent = Create(CL_MEM_READ_ONLY | CL_MEM_HOST_READ_ONLY, 4096);
	ASSERT_NE(parent, nullptr);
	// Origins must be multiples of 128: 64 is refused, while 3968 = 31 * 128 passes and ends
	// exactly at 4096. The wrapping rows defeat a plain origin + size > 4096 test: (2^64 - 64) +
	// 128 gives 64, and 128 + (2^64 - 1) gives 127. That first origin is misaligned too, yet
	// CL_INVALID_VALUE is expected, so the range is checked before the alignment.
	struct Case
	{
		const char* name;
		size_t origin;
		size_t size;
		cl_mem_flags flags;
		cl_int error;
		const char* note;
	} cases[] = {
		{"misaligned origin", 64, 64, 0, CL_MISALIGNED_SUB_BUFFER_OFFSET, "Origin of sub buffer is mis-aligned"},
		{"past the end", 128, 4096, 0, CL_INVALID_VALUE, "Region out of bounds in clCreateSubBuffer"},
		{"origin + size wraps", ~size_t(0) - 63, 128, 0, CL_INVALID_VALUE, "Region out of bounds in clCreateSubBuffer"},
		{"size wraps", 128, ~size_t(0), 0, CL_INVALID_VALUE, "Region out of bounds in clCreateSubBuffer"},
		{"empty", 128, 0, 0, CL_INVALID_BUFFER_SIZE, "Invalid buffer size in clCreateSubBuffer"},
		{"writable from read-only", 0, 64, CL_MEM_READ_WRITE, CL_INVALID_VALUE,
		 "Cannot create a writable sub-buffer from a read-only parent buffer."},
		{"host pointer", 0, 64, CL_MEM_COPY_HOST_PTR, CL_INVALID_VALUE,
		 "Cannot use a host pointer when creating a sub-buffer."},
		{"host access mismatch", 0, 64, CL_MEM_HOST_WRITE_ONLY, CL_INVALID_VALUE,
		 "Mismatched CL_MEM_HOST_* memory access qualifier."},
		{"whole buffer", 0, 4096, 0, CL_SUCCESS, nullptr},
		{"last 128 bytes", 3968, 128, CL_MEM_READ_ONLY, CL_SUCCESS, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		notes_.clear();
		cl_int err = 1;
		cl_mem sub = Sub(parent, c.origin, c.size, c.flags, &err);
		EXPECT_EQ(err, c.error);
		if (c.note != nullptr)
		{
			EXPECT_TRUE(Noted(c.note)) << (notes_.empty() ? "no note" : notes_.back());
		}
		// The rest applies to the rows that succeed.
		if (sub == nullptr)
		{
			continue;
		}
		// Access bits and host access come from the parent unless given.
		EXPECT_EQ(Info<cl_mem_flags>(sub, CL_MEM_FLAGS),
		          static_cast<cl_mem_flags>(CL_MEM_READ_ONLY | CL_MEM_HOST_READ_ONLY));
		EXPECT_EQ(Info<size_t>(sub, CL_MEM_OFFSET), c.origin);
		EXPECT_EQ(Info<cl_mem>(sub, CL_MEM_ASSOCIATED_MEMOBJECT), parent);
		// The sub-buffer has an allocation record of its own, with its own size, but the address
		// in it lies inside the parent's storage; nothing is copied.
		EXPECT_EQ(sub->psAlloc->uiDevVAddr, parent->psAlloc->uiDevVAddr + c.origin);
		EXPECT_EQ(sub->psAlloc->uiSize, c.size);
		EXPECT_EQ(sub->pvCpuAddr, static_cast<char*>(parent->pvCpuAddr) + c.origin);
		EXPECT_EQ(VLT_clReleaseMemObject(sub), CL_SUCCESS);
	}
	cl_int err = 1;
	// This region is valid, so the first refusal can come from the create type alone: 0x1221 is
	// one above CL_BUFFER_CREATE_TYPE_REGION.
	const cl_buffer_region region{0, 64};
	EXPECT_EQ(VLT_clCreateSubBuffer(parent, 0, 0x1221, &region, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	EXPECT_EQ(VLT_clCreateSubBuffer(parent, 0, CL_BUFFER_CREATE_TYPE_REGION, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);

	cl_mem sub = Sub(parent, 128, 256);
	ASSERT_NE(sub, nullptr);
	notes_.clear();
	// Origin and size would be fine for an ordinary parent, which leaves the nesting as the reason
	// for the error.
	EXPECT_EQ(Sub(sub, 0, 64, 0, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_MEM_OBJECT);
	EXPECT_TRUE(Noted("Cannot make sub-buffer from a buffer which is already a sub-buffer"));
	EXPECT_EQ(VLT_clReleaseMemObject(sub), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(parent), CL_SUCCESS);
}

TEST_F(ClBufferTest, AParentWaitsForItsLastSubBuffer)
{
	cl_mem parent = Create(0, 1024);
	ASSERT_NE(parent, nullptr);
	cl_mem a = Sub(parent, 0, 128);
	cl_mem b = Sub(parent, 128, 128);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	// Counted while the parent and both sub-buffers are alive. The final count is one lower, not
	// three, because they share a single allocation.
	const int allocs = SvcTestLiveHandles("devmem");
	EXPECT_EQ(VLT_clReleaseMemObject(parent), CL_SUCCESS);
	// The object still exists at this point, held by a and b, but its handle must already be
	// refused.
	EXPECT_EQ(VLT_clRetainMemObject(parent), CL_INVALID_MEM_OBJECT) << "gone for the application";
	EXPECT_EQ(SvcTestLiveHandles("devmem"), allocs) << "the storage stays for the sub-buffers";
	EXPECT_EQ(VLT_clReleaseMemObject(a), CL_SUCCESS);
	EXPECT_EQ(SvcTestLiveHandles("devmem"), allocs);
	EXPECT_EQ(VLT_clReleaseMemObject(b), CL_SUCCESS);
	EXPECT_EQ(SvcTestLiveHandles("devmem"), allocs - 1);
	EXPECT_EQ(gc_->ui32LiveObjects, 1u) << "the context alone";
}

// Filled by the callback, which is a plain function and has no access to the fixture. It outlives
// a test, so it is cleared before use.
std::vector<int> g_order;

void CL_CALLBACK DestructorA(cl_mem, void* user) { g_order.push_back(*static_cast<int*>(user)); }

TEST_F(ClBufferTest, DestructorCallbacksRunLastRegisteredFirst)
{
	cl_mem m = Create(0, 64);
	ASSERT_NE(m, nullptr);
	// The callbacks read these through their user pointers during the release, so they must stay
	// in scope until then.
	int one = 1;
	int two = 2;
	g_order.clear();
	EXPECT_EQ(VLT_clSetMemObjectDestructorCallback(m, DestructorA, &one), CL_SUCCESS);
	EXPECT_EQ(VLT_clSetMemObjectDestructorCallback(m, DestructorA, &two), CL_SUCCESS);
	// A refused registration must leave no entry behind: the order checked below has just two.
	EXPECT_EQ(VLT_clSetMemObjectDestructorCallback(m, nullptr, &two), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Provided callback function is null", 2));
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(g_order, (std::vector<int>{2, 1}));
	EXPECT_EQ(VLT_clSetMemObjectDestructorCallback(m, DestructorA, &two), CL_INVALID_MEM_OBJECT);
}

TEST_F(ClBufferTest, ACommandHoldsTheStorageAfterTheLastRelease)
{
	cl_mem m = Create(0, 64);
	ASSERT_NE(m, nullptr);
	OCL_LockGlobalMutex(gc_);
	// Stands in for an enqueued command. The count change is made under the global mutex, as is
	// the hand-written decrement at the end.
	OCL_RetainMemObjForCommand(m);
	OCL_UnlockGlobalMutex(gc_);
	// The reported count leaves out the command's reference, so the application sees the 1 it
	// owns.
	EXPECT_EQ(Info<cl_uint>(m, CL_MEM_REFERENCE_COUNT), 1u);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	cl_uint count = 0;
	EXPECT_EQ(VLT_clGetMemObjectInfo(m, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr),
	          CL_INVALID_MEM_OBJECT);
	// Reading m after its last release is valid just because the command's reference keeps the
	// object.
	EXPECT_NE(m->psAlloc, nullptr) << "still held";
	// The command finishes with it.
	OCL_LockGlobalMutex(gc_);
	// Both counters drop together, since i32RefCount includes the command's reference and
	// i32CommandRefCount tells how much of it belongs to commands. With the last reference gone,
	// the call below must report that it freed the object.
	m->i32RefCount--;
	m->i32CommandRefCount--;
	EXPECT_EQ(OCL_FreeUnusedMemObj(m, nullptr), 1u);
	OCL_UnlockGlobalMutex(gc_);
}

TEST_F(ClBufferTest, InfoQueries)
{
	cl_mem m = Create(0, 64);
	ASSERT_NE(m, nullptr);
	cl_uint small = 0;
	size_t size = 0;
	EXPECT_EQ(VLT_clGetMemObjectInfo(m, CL_MEM_SIZE, sizeof(small), &small, &size), CL_INVALID_VALUE);
	// The needed size is written even though the call fails, so a caller can learn it and retry.
	EXPECT_EQ(size, sizeof(size_t));
	EXPECT_TRUE(Logged("Output parameter size not large enough to contain output value.", 2));
	notes_.clear();
	EXPECT_EQ(VLT_clGetMemObjectInfo(m, 0x1109, sizeof(small), &small, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Noted("Invalid value specified to clGetMemObjectInfo (0x1109)"));
	EXPECT_EQ(Info<cl_uint>(m, CL_MEM_MAP_COUNT), 0u);
	EXPECT_EQ(VLT_clRetainMemObject(m), CL_SUCCESS);
	EXPECT_EQ(Info<cl_uint>(m, CL_MEM_REFERENCE_COUNT), 2u);
	// Two releases: one for the retain above, one for the creation.
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(VLT_clGetMemObjectInfo(nullptr, CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_INVALID_MEM_OBJECT);
	EXPECT_TRUE(Logged("Invalid NULL memory object handle.", 2));
}

TEST_F(ClBufferTest, GrallocBuffersWrapTheModulesMemory)
{
	const GrallocTestControls gralloc = GrallocTest();
	ASSERT_NE(gralloc.alloc, nullptr);
	// The create call passes size 0, so the 8192 reported later can come from the gralloc module
	// alone.
	native_handle_t* handle = gralloc.alloc(64, 32, 0x33, 8192);
	ASSERT_NE(handle, nullptr);
	cl_int err = 1;
	notes_.clear();
	EXPECT_EQ(Create(CL_MEM_USE_GRALLOC_PTR_VLT | 0x08000000, 0, handle, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	ASSERT_FALSE(notes_.empty());
	// rfind with position 0 matches at the start of the string or not at all, which makes this a
	// prefix test.
	EXPECT_EQ(notes_.back().rfind("Cannot use CL_MEM_(UN)CACHED_CPU_MEMORY_VLT in conjunction", 0), 0u);

	// The module's mapping count before creation. The object must add exactly one and take it away
	// when it is freed.
	const int fds = gralloc.maps(handle);
	cl_mem m = Create(CL_MEM_USE_GRALLOC_PTR_VLT, 0, handle, &err);
	ASSERT_NE(m, nullptr) << err;
	EXPECT_EQ(Info<size_t>(m, CL_MEM_SIZE), 8192u);
	EXPECT_EQ(gralloc.maps(handle), fds + 1) << "mapped for the host";
	EXPECT_EQ(m->pvCpuAddr, gralloc.cpu(handle));
	ASSERT_NE(m->psGrallocHandle, nullptr);
	EXPECT_NE(m->psGrallocHandle, handle) << "a duplicate";
	// In a native handle the descriptors come first in data, so a different data[0] means that the
	// object does not lean on the caller's descriptor staying open.
	EXPECT_NE(m->psGrallocHandle->data[0], handle->data[0]) << "with its own descriptor";
	EXPECT_EQ(SvcTestDevAddrToHost(m->psAlloc->uiDevVAddr), gralloc.cpu(handle));

	// CPU access needs the acquire; once acquired it goes through the module's lock hook.
	OCL_LockGlobalMutex(gc_);
	EXPECT_EQ(OCL_LockGrallocMemObj(m, &err), 0u);
	// Set by hand in place of an acquire command. It is cleared again after the unlock, so the
	// object is released in the state it was created in.
	m->bGrallocAcquired = 1;
	EXPECT_EQ(OCL_LockGrallocMemObj(m, &err), 1u);
	EXPECT_EQ(gralloc.locks(handle), 1);
	EXPECT_EQ(OCL_UnlockGrallocMemObj(m, &err), 1u);
	EXPECT_EQ(gralloc.locks(handle), 0);
	m->bGrallocAcquired = 0;
	OCL_UnlockGlobalMutex(gc_);
	char expected[128];
	// Built at run time because the message contains the object's address.
	snprintf(expected, sizeof(expected), "Gralloc memory in mem object %p has not been acquired", static_cast<void*>(m));
	EXPECT_TRUE(Logged(expected, 2));

	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(gralloc.maps(handle), fds) << "unmapped at the free";

	// The version field is right but there are no descriptors or integers, so the failure has to
	// come from asking the module about the buffer.
	native_handle_t bogus{};
	bogus.version = sizeof(native_handle_t);
	notes_.clear();
	EXPECT_EQ(Create(CL_MEM_USE_GRALLOC_PTR_VLT, 0, &bogus, &err), nullptr);
	EXPECT_EQ(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	ASSERT_FALSE(notes_.empty());
	EXPECT_EQ(notes_.back().rfind("GetBufferParams return non-zero error status", 0), 0u);
	// The test owns this handle and frees it last; the object worked on its duplicate.
	gralloc.free(handle);
}

}  // namespace
