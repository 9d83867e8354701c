// Global context: app hints, creation and tear-down against the services stand-in, creation
// failures and their unwinding, and the byte hash.
#include <algorithm>
#include <thread>

#include "runtime_fixture.h"

namespace {

struct HintCase
{
	OCL_APPHINT index;
	const char* name;
	uint32_t defaultValue;
};

// Rows follow the order of the OCL_APPHINT enumeration, because one index serves this table, the
// log of hint reads and the runtime's own table.
const HintCase kHints[] = {
	{OCL_APPHINT_INT_COORDS, "IntCoords", 0},
	{OCL_APPHINT_NUM_EVENTS_PER_BLOCK, "NumEventsPerBlock", 8},
	{OCL_APPHINT_USE_FAST_RELAXED_MATH, "UseFastRelaxedMath", 0},
	{OCL_APPHINT_USE_STRIDED_TEXTURES, "UseStridedTextures", 1},
	{OCL_APPHINT_USE_TRANSFER_QUEUE, "UseTransferQueue", 1},
	{OCL_APPHINT_USE_CACHED_CPU_MEMORY, "UseCachedCPUMemory", 0},
	{OCL_APPHINT_MAX_INSTANCES_PER_SLOT, "MaxInstancesPerSlot", 0xFFFFFFFFu},
	{OCL_APPHINT_MAX_TEMPS_PER_INSTANCE, "MaxTempsPerInstance", 248},
	{OCL_APPHINT_REDUCE_LOCAL_MEMORY, "ReduceLocalMemory", 0},
	{OCL_APPHINT_USE_INTERRUPTS, "UseInterrupts", 1},
	{OCL_APPHINT_WORK_GROUP_SPAN, "WorkGroupSpan", 6},
	{OCL_APPHINT_MULTIPLE_COMMANDS_PER_KICK, "MultipleCommandsPerKick", 1},
	{OCL_APPHINT_NUM_CDM_PDS_TASKS, "NumCDMPDSTasks", 0},
	{OCL_APPHINT_ENABLE_KERNEL_BLOB_CACHE, "EnableKernelBlobCache", 1},
	{OCL_APPHINT_ENABLE_RECOMPILE, "EnableRecompile", 1},
	{OCL_APPHINT_RECOMPILE_ARGS, "RecompileArgs", 1},
	{OCL_APPHINT_RECOMPILE_ALIAS, "RecompileAlias", 1},
	{OCL_APPHINT_RECOMPILE_GLOBAL_SIZE, "RecompileGlobalSize", 1},
	{OCL_APPHINT_RECOMPILE_LOCAL_MEMORY, "RecompileLocalMemory", 1},
	{OCL_APPHINT_RECOMPILE_IMAGE_DIM, "RecompileImageDim", 1},
	{OCL_APPHINT_ENABLE_DEFERRED_FREE, "EnableDeferredFree", 0},
	{OCL_APPHINT_ENABLE_DEFERRED_RW_BUFFERS, "EnableDeferredRWBuffers", 0},
	{OCL_APPHINT_ENABLE_COEFFICIENT_UPDATE, "EnableCoefficientUpdate", 1},
	{OCL_APPHINT_DISABLE_OPTIMISATIONS, "DisableOptimisations", 0},
	{OCL_APPHINT_GENERATE_DEBUG_INFO, "GenerateDebugInfo", 0},
	{OCL_APPHINT_TEST_BINARIES, "TestBinaries", 0},
};
// The loops below run to OCL_APPHINT_COUNT, so a hint added without a row here would make them
// index past the end of the table.
static_assert(sizeof(kHints) / sizeof(kHints[0]) == OCL_APPHINT_COUNT, "every hint is listed");

using GlobalContextTest = RuntimeTest;

TEST_F(GlobalContextTest, HintsTakeTheirDefaultsAndAreReadInTableOrder)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	const auto reads = SvcTestCallsOf("LMCSRVGetAppHint");
	// An assertion rather than an expectation, since the loop indexes the reads by hint number.
	ASSERT_EQ(reads.size(), static_cast<size_t>(OCL_APPHINT_COUNT));
	for (size_t i = 0; i < OCL_APPHINT_COUNT; i++)
	{
		SCOPED_TRACE(kHints[i].name);
		EXPECT_EQ(kHints[i].index, static_cast<OCL_APPHINT>(i));
		EXPECT_EQ(reads[i].texts.at(0), kHints[i].name);
		EXPECT_EQ(gc->aui32AppHints[i], kHints[i].defaultValue);
		EXPECT_STREQ(g_asOCLAppHints[i].pszName, kHints[i].name);
	}
	const auto opens = SvcTestCallsOf("LMCSRVCreateAppHintState");
	ASSERT_EQ(opens.size(), 1u);
	EXPECT_EQ(opens[0].args.at(0), 10u);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVFreeAppHintState").size(), 1u);
}

TEST_F(GlobalContextTest, SetHintsAreReadAfreshAtEveryCreation)
{
	for (size_t i = 0; i < OCL_APPHINT_COUNT; i++)
	{
		// The values 100 to 125 are distinct and match no default, so a hint stored in the wrong
		// slot or left at its default shows up. WorkGroupSpan at index 10, for instance, must read
		// 110.
		SvcTestSetAppHint(nullptr, kHints[i].name, std::to_string(100 + i).c_str());
	}
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	for (size_t i = 0; i < OCL_APPHINT_COUNT; i++)
	{
		EXPECT_EQ(gc->aui32AppHints[i], 100 + i) << kHints[i].name;
	}
	ShutDown();

	SvcTestClearAppHints();
	SvcTestSetAppHint(nullptr, "WorkGroupSpan", "2");
	// The same record comes back, and it last held the values from 100 up, so the defaults seen
	// below prove a fresh read.
	ASSERT_EQ(BringUp(), gc);
	for (size_t i = 0; i < OCL_APPHINT_COUNT; i++)
	{
		const uint32_t expected = kHints[i].index == OCL_APPHINT_WORK_GROUP_SPAN ? 2 : kHints[i].defaultValue;
		EXPECT_EQ(gc->aui32AppHints[i], expected) << kHints[i].name;
	}
}

TEST_F(GlobalContextTest, CreationBuildsTheDeviceContextAndTearDownReleasesEverything)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	EXPECT_EQ(*OCL_GetGlobalContextPtr(), gc);
	EXPECT_EQ(gc->bInitialised, 1u);
	EXPECT_EQ(gc->ui32NumDevices, 1u);
	EXPECT_EQ(gc->psPlatform->ui32IsPlatform, 1u);
	EXPECT_EQ(gc->asDevices[0].psPlatform, gc->psPlatform);
	EXPECT_NE(gc->hMutex, nullptr);
	EXPECT_NE(*OCL_GetEventLockPtr(), nullptr);
	EXPECT_NE(gc->hCacheBatch, nullptr);
	EXPECT_EQ(gc->ui32LiveObjects, 0u);
	const OCLDeviceContext* dc = gc->psDevContext;
	ASSERT_NE(dc, nullptr);
	EXPECT_NE(dc->hConnection, nullptr);
	EXPECT_NE(dc->hDevMemContext, nullptr);
	EXPECT_NE(dc->hVSCCodeHeap, nullptr);
	EXPECT_NE(dc->hPDSCodeDataHeap, nullptr);
	EXPECT_NE(dc->hGeneralHeap, nullptr);
	EXPECT_NE(dc->hGlobalEvent, nullptr);
	EXPECT_NE(dc->hComputeContext, nullptr);
	EXPECT_NE(dc->hSyncPrimContext, nullptr);
	EXPECT_NE(dc->psGralloc, nullptr);
	uint64_t base = 0, size = 0;
	ASSERT_TRUE(SvcTestHeapSpace("VSC Code", &base, &size));
	EXPECT_EQ(dc->uiVSCCodeHeapBase, base);
	ASSERT_TRUE(SvcTestHeapSpace("PDS Code and Data", &base, &size));
	EXPECT_EQ(dc->uiPDSCodeDataHeapBase, base);

	// Heaps are looked up in this order, and the compute context gets {0, memory context, 0}.
	const auto finds = SvcTestCallsOf("LMCSRVFindHeapByName");
	ASSERT_EQ(finds.size(), 3u);
	EXPECT_EQ(finds[0].texts.at(0), "PDS Code and Data");
	EXPECT_EQ(finds[1].texts.at(0), "VSC Code");
	EXPECT_EQ(finds[2].texts.at(0), "General");
	const auto computes = SvcTestCallsOf("QLXCreateComputeContext");
	ASSERT_EQ(computes.size(), 1u);
	QLX_COMPUTE_CONTEXT_CREATE create;
	ASSERT_EQ(computes[0].records.at(0).size(), sizeof(create));
	memcpy(&create, computes[0].records[0].data(), sizeof(create));
	EXPECT_EQ(create.ui32Priority, 0u);
	EXPECT_EQ(create.hDevMemContext, dc->hDevMemContext);
	EXPECT_EQ(create.ui32Flags, 0u);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVCacheBatchOpStart").size(), 1u);

	ShutDown();
	EXPECT_EQ(*OCL_GetGlobalContextPtr(), gc) << "the record outlives a tear-down";
	EXPECT_EQ(gc->bInitialised, 0u);
	EXPECT_EQ(gc->psDevContext, nullptr);
	EXPECT_NE(gc->hMutex, nullptr) << "the global mutex stays for the process";
	// Unlike the global mutex, the event lock belongs to one bring-up and is made again by the
	// next.
	EXPECT_EQ(*OCL_GetEventLockPtr(), nullptr);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVKillDeferredWorker").size(), 1u);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVCacheBatchOpExec").size(), 1u);
	ExpectNoLeaks();
}

TEST_F(GlobalContextTest, PlatformAndDeviceHandlesSurviveATearDown)
{
	cl_platform_id first = nullptr;
	ASSERT_EQ(VLT_clGetPlatformIDs(1, &first, nullptr), CL_SUCCESS);
	cl_device_id device = Device();
	// An application may keep both ids across this point, so the next bring-up has to answer with
	// the same addresses.
	ShutDown();
	ExpectNoLeaks();
	cl_platform_id second = nullptr;
	ASSERT_EQ(VLT_clGetPlatformIDs(1, &second, nullptr), CL_SUCCESS);
	EXPECT_EQ(first, second);
	EXPECT_EQ(Device(), device);
}

TEST_F(GlobalContextTest, LiveObjectsKeepTheContextUpUntilTheLastRelease)
{
	OCLContext* gc = BringUp();
	cl_device_id device = Device();
	// Device retains count as live objects, so the count goes 2, 1, 0 over the two releases and
	// the runtime comes down at 0.
	ASSERT_EQ(VLT_clRetainDevice(device), CL_SUCCESS);
	ASSERT_EQ(VLT_clRetainDevice(device), CL_SUCCESS);
	EXPECT_EQ(gc->ui32LiveObjects, 2u);
	ASSERT_EQ(VLT_clReleaseDevice(device), CL_SUCCESS);
	EXPECT_EQ(gc->bInitialised, 1u);
	EXPECT_EQ(gc->ui32LiveObjects, 1u);
	ASSERT_EQ(VLT_clReleaseDevice(device), CL_SUCCESS);
	EXPECT_EQ(gc->bInitialised, 0u);
	ExpectNoLeaks();
}

TEST_F(GlobalContextTest, AReleaseWithoutARetainLeavesOtherObjectsAlive)
{
	OCLContext* gc = BringUp();
	cl_device_id device = Device();
	// Another object holds the runtime up.
	OCL_LockGlobalMutex(gc);
	OCL_IncLiveObjectCount(gc);
	OCL_UnlockGlobalMutex(gc);
	// Neither release has a retain behind it. Both succeed and leave the count at 1; if they
	// lowered it, the first would tear the runtime down under the other object.
	EXPECT_EQ(VLT_clReleaseDevice(device), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseDevice(device), CL_SUCCESS);
	EXPECT_EQ(gc->ui32LiveObjects, 1u);
	EXPECT_EQ(gc->bInitialised, 1u);
	OCL_LockGlobalMutex(gc);
	// The mutex stays held from the decrement into the check for an unused context, so no other
	// thread can add an object between the count reaching 0 and the tear-down.
	OCL_DecLiveObjectCount(gc);
	OCL_DestroyGlobalContextIfUnused(gc);
	EXPECT_EQ(gc->bInitialised, 0u);
	ExpectNoLeaks();
}

TEST_F(GlobalContextTest, TwoThreadsBringingTheRuntimeUpShareOneRecord)
{
	cl_platform_id platforms[2] = {nullptr, nullptr};
	// Each thread writes its own slot and both are joined before the slots are read, so the race
	// is inside the runtime and not in the test.
	std::thread a([&] { VLT_clGetPlatformIDs(1, &platforms[0], nullptr); });
	std::thread b([&] { VLT_clGetPlatformIDs(1, &platforms[1], nullptr); });
	a.join();
	b.join();
	ASSERT_NE(platforms[0], nullptr);
	EXPECT_EQ(platforms[0], platforms[1]);
	// Equal ids alone would not reveal a second bring-up, since ids are the same from one bring-up
	// to the next; a single memory context does.
	EXPECT_EQ(SvcTestCallsOf("LMCSRVCreateDeviceMemContext").size(), 1u);
}

// One injected fault with the log line it must produce. The call number starts at 1 and counts
// from the moment the fault is armed.
struct FailureCase
{
	const char* function;
	uint32_t nth;
	const char* message;
	uint32_t level;
};

TEST_F(GlobalContextTest, EachCreationFailureUnwindsAndTheNextCallTriesAgain)
{
	// The call number picks the step when several steps use the same service: sub-allocation 2
	// belongs to the PDS code heap, sub-allocation 5 to the global buffers. A new call of a listed
	// service placed earlier in the bring-up shifts these numbers.
	const FailureCase cases[] = {
		// The global mutex was made by the first bring-up of the process: the first mutex made
		// now is the VSC code heap's, the third the event lock.
		{"LMCSRVCreateMutex", 1, "Failed to create VSC code heap", 2},
		{"LMCSRVCreateMutex", 2, "Failed to create PDS code heap", 2},
		{"LMCSRVSubAllocDeviceMemMIW", 2, "Failed to create PDS code heap", 2},
		{"LMCSRVCreateMutex", 3, "OCL_CreateGlobalContext : LMCSRVCreateMutex failed with error code (5)", 2},
		{"LMCSRVSyncPrimAlloc", 2, "Could not initiate global buffers", 1},
		{"LMCSRVSubAllocDeviceMemMIW", 5, "Could not initiate global buffers", 1},
		{"LMCSRVConnect", 1, "OCL_InitDeviceContext: Failed to get device data (-19)", 2},
		{"LMCSRVCreateDeviceMemContext", 1, "Couldn't create device memory context", 2},
		{"LMCSRVFindHeapByName", 1, "Couldn't find PDS Code and Data heap", 2},
		{"LMCSRVFindHeapByName", 2, "Couldn't find VSC Code heap", 2},
		{"LMCSRVDevmemGetHeapBaseDevVAddr", 1, "Couldn't find PDS Code and Data base address", 2},
		{"LMCSRVDevmemGetHeapBaseDevVAddr", 2, "Couldn't find VSC Code base address", 2},
		{"LMCSRVAcquireGlobalEventHandle", 1, "Couldn't get event object", 2},
		{"QLXCreateComputeContext", 1, "Couldn't create CDM context", 2},
		{"LMCSRVSyncPrimContextCreate", 1, "OCL_CreateGlobalContext : Failed to create synchronisation context", 2},
		{"LMCSRVCacheBatchOpCreate", 1, "OCL_CreateGlobalContext : Failed to create cache batch op", 2},
	};
	for (const FailureCase& c : cases)
	{
		SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
		SvcTestReset();
		SvcTestFailCall(c.function, c.nth);
		cl_uint n = 0;
		EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_DEVICE_NOT_FOUND);
		EXPECT_TRUE(Logged(c.message, c.level));
		// The getter for an initialised context answers null, while the record itself is still
		// there with its mutex.
		EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
		OCLContext* gc = *OCL_GetGlobalContextPtr();
		ASSERT_NE(gc, nullptr);
		EXPECT_NE(gc->hMutex, nullptr);
		ExpectNoLeaks();
		cl_platform_id platform = nullptr;
		EXPECT_EQ(VLT_clGetPlatformInfo(platform, CL_PLATFORM_NAME, 0, nullptr, nullptr), CL_INVALID_PLATFORM);
		// The fault applied to one call, so this second attempt succeeds with no reset in between.
		EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_SUCCESS);
		ShutDown();
		ExpectNoLeaks();
	}
}

// The global mutex is made by the first bring-up of the process and kept: a thread may be waiting
// for it while the last release tears the runtime down. When it cannot be made, nothing comes up
// and the next call makes it.
TEST_F(GlobalContextTest, TheGlobalMutexIsMadeOnceAndKeptAcrossTearDowns)
{
	OCLContext* gc = *OCL_GetGlobalContextPtr();
	ASSERT_NE(gc, nullptr);
	ASSERT_NE(gc->hMutex, nullptr);
	// The record as the first call of a process finds it.
	ASSERT_EQ(LMCSRVDestroyMutex(gc->hMutex), LMCSRV_OK);
	gc->hMutex = nullptr;
	// With the record's mutex gone, the first mutex created is the global one, not that of the VSC
	// code heap as in the table of failures above.
	SvcTestFailCall("LMCSRVCreateMutex", 1);
	cl_uint n = 0;
	EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_DEVICE_NOT_FOUND);
	EXPECT_TRUE(Logged("OCL_CreateGlobalContext : LMCSRVCreateMutex failed with error code (5)", 2));
	EXPECT_EQ(gc->hMutex, nullptr);
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
	EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_SUCCESS);
	LMCSRV_MUTEX hMutex = gc->hMutex;
	EXPECT_NE(hMutex, nullptr);
	ShutDown();
	EXPECT_EQ(gc->hMutex, hMutex) << "kept across the tear-down";
	EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_SUCCESS);
	EXPECT_EQ(gc->hMutex, hMutex) << "not made again";
	ShutDown();
	ExpectNoLeaks();
}

TEST_F(GlobalContextTest, AFailedStepIsReportedAndEveryEarlierStepUnwoundInReverse)
{
	SvcTestFailCall("LMCSRVCacheBatchOpCreate", 1);
	cl_uint n = 0;
	EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_DEVICE_NOT_FOUND);
	std::vector<std::string> texts;
	for (const SvcDebugRecord& r : SvcTestDebugCaptured())
	{
		// The unwinding labels are logged at level 2 with no file name. Other records are left out
		// so that the order can be compared exactly.
		if (r.level == 2 && r.file.empty()) texts.push_back(r.text);
	}
	// The failing step's own messages come first, then the labels from that step back to the
	// platform, the earliest step in the list.
	const std::vector<std::string> expected = {
		"OCL_CreateGlobalContext : Failed to create cache batch op",
		"CreateCacheBatch returned error [5]!",
		"FAILED_CreateCacheBatch",
		"FAILED_AttachDebugger",
		"FAILED_GenerateCodeBlocks",
		"FAILED_GenerateIDFWDFShareds",
		"FAILED_GenerateComputePrograms",
		"FAILED_CreateEventLock",
		"FAILED_ReadAppHints",
		"FAILED_CreateTransferQueue",
		"FAILED_CreateCircularBuffers",
		"FAILED_CreateSyncContext",
		"FAILED_GetGrallocModule",
		"FAILED_CreateCodeHeaps",
		"FAILED_CreateComputeContext",
		"FAILED_AcquireGlobalEventHandle",
		"FAILED_FindHeaps",
		"FAILED_CreateDeviceMemContext",
		"FAILED_GetServicesConnection",
		"FAILED_AllocDeviceContext",
		"FAILED_InitLists",
		"FAILED_AllocPlatform",
	};
	// Skips level 2 messages logged before the failure. From there to the end the lists must match
	// in full, so a missing, doubled or extra step fails too.
	auto first = std::find(texts.begin(), texts.end(), expected[0]);
	ASSERT_NE(first, texts.end());
	EXPECT_EQ(std::vector<std::string>(first, texts.end()), expected);
	ExpectNoLeaks();
	EXPECT_NE(BringUp(), nullptr);
}

TEST_F(GlobalContextTest, AMissingGeneralHeapIsNamedAndTheNextCallTriesAgain)
{
	SvcTestHideHeap("General", true);
	cl_device_id device = nullptr;
	EXPECT_EQ(VLT_clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_DEVICE_NOT_FOUND);
	EXPECT_TRUE(Logged("Couldn't find General heap", 2));
	EXPECT_TRUE(Logged("Could not initiate device context", 1));
	ExpectNoLeaks();
	SvcTestHideHeap("General", false);
	EXPECT_NE(Device(), nullptr);
}

TEST_F(GlobalContextTest, AFailedEventReleaseStillReleasesTheMemoryContextAndConnection)
{
	BringUp();
	SvcTestFailCall("LMCSRVReleaseGlobalEventHandle", 1);
	OCLContext* gc = OCL_GetInitialisedGlobalContext();
	// Taking and dropping one reference moves the live count from 0 to 1 and back, and the return
	// to 0 is what tears the runtime down.
	ASSERT_EQ(VLT_clRetainDevice(&gc->asDevices[0]), CL_SUCCESS);
	ASSERT_EQ(VLT_clReleaseDevice(&gc->asDevices[0]), CL_SUCCESS);
	EXPECT_TRUE(Logged("Couldn't release the event object", 2));
	// In the fixture's baseline, entry 0 counts connections, entry 1 memory contexts and entry 3
	// events.
	EXPECT_EQ(SvcTestLiveHandles("connection"), baseline_[0]);
	EXPECT_EQ(SvcTestLiveHandles("devmem_context"), baseline_[1]);
	// The stand-in's event handle stays live after the injected failure; only it is lost.
	SvcTestReset();
	baseline_[3] = SvcTestLiveHandles("event");
}

// The hash starts from the seed, or from 277 when the seed is 0, and for each byte multiplies by
// 31 and adds the byte as a signed value. For "abc", 277 becomes 8684, then 269302, then 8348461.
TEST(HashBytes, MatchesTheRecurrenceWithSignedBytes)
{
	EXPECT_EQ(OCL_HashBytes("abc", 3, 0), 8348461u);
	EXPECT_EQ(OCL_HashBytes("abc", 3, 0), ((277u * 31 + 97) * 31 + 98) * 31 + 99);
	EXPECT_EQ(OCL_HashBytes("", 0, 0), 277u);
	EXPECT_EQ(OCL_HashBytes("", 0, 5), 5u);
	const unsigned char high[] = {0x80, 0xFF};
	// 0x80 counts as -128 and 0xFF as -1, so the two results are -97 and -3008 modulo 2^32, that
	// is 4294967199 and 4294964288. Unsigned bytes would give 159 for the first.
	EXPECT_EQ(OCL_HashBytes(high, 1, 1), 31u - 128u);
	EXPECT_EQ(OCL_HashBytes(high, 2, 1), (31u - 128u) * 31u - 1u);
	// 32-bit wrap-around of a long input.
	std::string text(1000, 'z');
	uint32_t expected = 277;
	for (char c : text) expected = expected * 31u + static_cast<uint32_t>(c);
	EXPECT_EQ(OCL_HashBytes(text.data(), 1000, 0), expected);
}

}  // namespace
