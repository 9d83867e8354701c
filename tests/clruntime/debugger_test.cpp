// The shader-debugger hook against the libLMCDebugger stand-in: binding and its refusals, shader
// announcements and the copies kept, and the global context's switch-off of recompilation and
// deferred frees. The stand-in is opened by path so that the runtime's load by name finds it;
// tests that leave it closed see no debugger.
#include <dlfcn.h>

#include <cstring>

#include "lmc_debugger_test.h"
#include "opencl/runtime/ocl_debugger.h"
#include "runtime_fixture.h"

namespace {

const LMCSRV_CONNECTION kConnection = reinterpret_cast<LMCSRV_CONNECTION>(0x5eed);

class DebuggerTest : public RuntimeTest
{
protected:
	void TearDown() override
	{
		RuntimeTest::TearDown();
		if (module_ != nullptr)
		{
			dlclose(module_);
		}
	}

	// Opens the stand-in and resets its state; returns the state.
	LMCDBTestState* Install()
	{
		module_ = dlopen(LMCDEBUGGER_PATH, RTLD_NOW | RTLD_LOCAL);
		EXPECT_NE(module_, nullptr) << dlerror();
		reinterpret_cast<PFN_LMCDBTestReset>(dlsym(module_, "LMCDBTestReset"))();
		return reinterpret_cast<PFN_LMCDBTestState_Get>(dlsym(module_, "LMCDBTestState_Get"))();
	}

	uint32_t& Word(const char* name) { return *static_cast<uint32_t*>(dlsym(module_, name)); }

	static uint32_t LiveLibraries() { return SvcTestLiveHandles("library"); }

	void* module_ = nullptr;
};

TEST_F(DebuggerTest, WithoutTheLibraryThereIsNoHookAndEveryWrapperDoesNothing)
{
	EXPECT_EQ(OCL_DebuggerInit(3, kConnection), nullptr);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVLoadLibrary").size(), 1u);
	EXPECT_TRUE(SvcTestDebugCaptured().empty()) << "a missing debugger is not an error";
	const uint32_t code = 0xabcd;
	OCL_DebuggerNewShader(nullptr, 2, nullptr, 0, 0, 0, &code, 1, 2, 4, 0, nullptr);
	OCL_DebuggerEndShader(nullptr, 1, 2);
	EXPECT_EQ(OCL_DebuggerAddShader(nullptr, &code, 1, 2, 4), nullptr);
	EXPECT_EQ(OCL_DebuggerOptimisationOff(nullptr), 0u);
	OCL_DebuggerDeinit(nullptr);
}

TEST_F(DebuggerTest, BindsToAnAttachedDebuggerAndUnbindsCleanly)
{
	LMCDBTestState* state = Install();
	Word("bOptimisationOff") = 5;
	auto* hook = static_cast<OCLDebuggerFns*>(OCL_DebuggerInit(3, kConnection));
	ASSERT_NE(hook, nullptr);
	EXPECT_EQ(hook->ui32User, 3u);
	EXPECT_EQ(hook->psShaderList, nullptr);
	EXPECT_EQ(state->ui32InitialiseCalls, 1u);
	EXPECT_EQ(state->pvConnection, static_cast<const void*>(kConnection));
	// The value at binding counts, not later changes of the word.
	Word("bOptimisationOff") = 7;
	EXPECT_EQ(OCL_DebuggerOptimisationOff(hook), 5u);

	const uint32_t code[2] = {0x11223344, 0x55667788};
	OCL_DebuggerNewShader(hook, 1, nullptr, 0, 0, 0, code, 9, 9, sizeof(code), 0, nullptr);
	OCL_DebuggerDeinit(hook);
	EXPECT_EQ(state->ui32FinaliseCalls, 1u);
	EXPECT_EQ(state->ui32EndShaderCalls, 0u) << "teardown frees the copies without retiring them";
	EXPECT_EQ(SvcTestCallsOf("LMCSRVUnloadLibrary").size(), 1u);
}

struct Refusal
{
	const char* what;
	uint32_t attached;
	uint32_t initialiseResult;
	const char* failCall;  // services call made to fail, with its nth call
	uint32_t nth;
	bool logged;
};

TEST_F(DebuggerTest, RefusedBindingsLeaveNoLibraryAndNoRecord)
{
	const Refusal cases[] = {
		{"debugger not attached (2)", 2, 0, nullptr, 0, false},
		{"debugger not attached (0)", 0, 0, nullptr, 0, false},
		{"bDebuggerAttached missing", 1, 0, "LMCSRVGetLibFuncAddr", 1, false},
		{"bOptimisationOff missing", 1, 0, "LMCSRVGetLibFuncAddr", 2, false},
		{"initialise missing", 1, 0, "LMCSRVGetLibFuncAddr", 3, false},
		{"finalise missing", 1, 0, "LMCSRVGetLibFuncAddr", 4, false},
		{"newShader missing", 1, 0, "LMCSRVGetLibFuncAddr", 5, false},
		{"endShader missing", 1, 0, "LMCSRVGetLibFuncAddr", 6, false},
		{"record allocation fails", 1, 0, "LMCSRVAllocUserModeMem", 1, false},
		{"initialise fails", 1, 1, nullptr, 0, true},
	};
	LMCDBTestState* state = Install();
	const int libraries = LiveLibraries();
	const int userMem = SvcTestLiveHandles("user_mem");
	for (const Refusal& c : cases)
	{
		SCOPED_TRACE(c.what);
		SvcTestClearDebug();
		SvcTestClearCalls();
		Word("bDebuggerAttached") = c.attached;
		state->ui32InitialiseResult = c.initialiseResult;
		if (c.failCall != nullptr)
		{
			SvcTestFailCall(c.failCall, c.nth, LMCSRV_ERROR_NOT_FOUND);
		}
		EXPECT_EQ(OCL_DebuggerInit(3, kConnection), nullptr);
		SvcTestClearFaults();
		EXPECT_EQ(LiveLibraries(), libraries);
		EXPECT_EQ(SvcTestLiveHandles("user_mem"), userMem);
		EXPECT_EQ(SvcTestCallsOf("LMCSRVUnloadLibrary").size(), 1u);
		EXPECT_EQ(Logged("LMCDebugger: Couldn't initialise debug library", 2), c.logged);
	}
	EXPECT_EQ(state->ui32FinaliseCalls, 0u);
}

TEST_F(DebuggerTest, AnnouncedShadersAreCopiedAndRetiredFirstMatchFirst)
{
	LMCDBTestState* state = Install();
	auto* hook = static_cast<OCLDebuggerFns*>(OCL_DebuggerInit(3, kConnection));
	ASSERT_NE(hook, nullptr);
	const char source[] = "kernel void k() {}";
	uint8_t block[148] = {};
	uint32_t first[2] = {0xc0de0001, 0};
	uint32_t second[2] = {0xc0de0002, 0};
	OCL_DebuggerNewShader(hook, 2, source, 30, 40, 50, first, 0x1000, 0x7, sizeof(first), 0, block);
	EXPECT_EQ(state->ui32NewShaderCalls, 1u);
	const LMCDBTestShader& s = state->sLastShader;
	EXPECT_EQ(s.aui32Args[0], 3u) << "the user value leads";
	EXPECT_EQ(s.aui32Args[1], 2u);
	EXPECT_EQ(s.pvSource, source);
	EXPECT_EQ(s.aui32Args[3], 30u);
	EXPECT_EQ(s.aui32Args[4], 40u);
	EXPECT_EQ(s.aui32Args[5], 50u);
	EXPECT_NE(s.pvShader, static_cast<const void*>(first)) << "the library sees the hook's copy";
	EXPECT_EQ(s.ui32FirstWord, 0xc0de0001u);
	EXPECT_EQ(s.aui32Args[7], 0x1000u);
	EXPECT_EQ(s.aui32Args[8], 0x7u);
	EXPECT_EQ(s.aui32Args[9], 8u);
	EXPECT_EQ(s.aui32Args[10], 0u);
	EXPECT_EQ(s.pvBlock, block);
	first[0] = 0;  // the copy does not follow the original
	ASSERT_NE(hook->psShaderList, nullptr);
	EXPECT_EQ(static_cast<uint32_t*>(hook->psShaderList->pvCopy)[0], 0xc0de0001u);

	// Same ids twice: two nodes, appended at the tail; one retirement removes only the first.
	OCL_DebuggerNewShader(hook, 2, source, 0, 0, 0, second, 0x1000, 0x7, sizeof(second), 0, block);
	OCL_DebuggerNewShader(hook, 2, source, 0, 0, 0, second, 0x2000, 0x7, sizeof(second), 0, block);
	OCL_DebuggerEndShader(hook, 0x1000, 0x7);
	EXPECT_EQ(state->ui32EndShaderCalls, 1u);
	EXPECT_EQ(state->aui32LastEnded[0], 0x1000u);
	EXPECT_EQ(state->aui32LastEnded[1], 0x7u);
	OCLDebuggerShader* node = hook->psShaderList;
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->ui32Id0, 0x1000u);
	EXPECT_EQ(static_cast<uint32_t*>(node->pvCopy)[0], 0xc0de0002u);
	ASSERT_NE(node->psNext, nullptr);
	EXPECT_EQ(node->psNext->ui32Id0, 0x2000u);
	EXPECT_EQ(node->psNext->psNext, nullptr);

	// Unknown ids are announced but remove nothing.
	OCL_DebuggerEndShader(hook, 0x3000, 0x7);
	EXPECT_EQ(state->ui32EndShaderCalls, 2u);
	EXPECT_NE(hook->psShaderList->psNext, nullptr);
	OCL_DebuggerDeinit(hook);
}

TEST_F(DebuggerTest, AFailedCopyStillAnnouncesTheShaderWithoutACopy)
{
	LMCDBTestState* state = Install();
	auto* hook = static_cast<OCLDebuggerFns*>(OCL_DebuggerInit(3, kConnection));
	ASSERT_NE(hook, nullptr);
	const uint32_t code = 0xfeed;
	SvcTestFailCall("LMCSRVAllocUserModeMem", 2);  // the node succeeds, the copy fails
	OCL_DebuggerNewShader(hook, 2, nullptr, 0, 0, 0, &code, 1, 2, sizeof(code), 0, nullptr);
	EXPECT_EQ(state->ui32NewShaderCalls, 1u);
	EXPECT_EQ(state->sLastShader.pvShader, nullptr);
	ASSERT_NE(hook->psShaderList, nullptr);
	EXPECT_EQ(hook->psShaderList->pvCopy, nullptr);

	SvcTestClearDebug();
	SvcTestFailCall("LMCSRVAllocUserModeMem", 1);  // the node fails
	OCL_DebuggerNewShader(hook, 2, nullptr, 0, 0, 0, &code, 3, 4, sizeof(code), 0, nullptr);
	EXPECT_TRUE(Logged("LMCDebugger: Failed to allocated memory for psDebugFns->psShaderList", 2));
	EXPECT_EQ(state->ui32NewShaderCalls, 2u);
	EXPECT_EQ(hook->psShaderList->psNext, nullptr);

	// The hook-only removals: one node by ids, then all.
	OCL_DebuggerAddShader(hook, &code, 5, 6, sizeof(code));
	OCL_DebuggerRemoveShader(hook, 1, 2);
	ASSERT_NE(hook->psShaderList, nullptr);
	EXPECT_EQ(hook->psShaderList->ui32Id0, 5u);
	OCL_DebuggerFreeShaders(hook);
	EXPECT_EQ(hook->psShaderList, nullptr);
	EXPECT_EQ(state->ui32EndShaderCalls, 0u);
	OCL_DebuggerDeinit(hook);
}

TEST_F(DebuggerTest, TheGlobalContextSwitchesOffRecompileAndDeferredFreesWhileADebuggerIsAttached)
{
	LMCDBTestState* state = Install();
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	ASSERT_NE(gc->hDebugger, nullptr);
	EXPECT_EQ(state->ui32InitialiseCalls, 1u);
	EXPECT_EQ(static_cast<OCLDebuggerFns*>(gc->hDebugger)->ui32User, 3u);
	for (OCL_APPHINT hint : {OCL_APPHINT_ENABLE_RECOMPILE, OCL_APPHINT_RECOMPILE_ARGS, OCL_APPHINT_RECOMPILE_ALIAS,
	                         OCL_APPHINT_RECOMPILE_GLOBAL_SIZE, OCL_APPHINT_RECOMPILE_IMAGE_DIM,
	                         OCL_APPHINT_ENABLE_DEFERRED_FREE, OCL_APPHINT_ENABLE_DEFERRED_RW_BUFFERS})
	{
		EXPECT_EQ(gc->aui32AppHints[hint], 0u) << hint;
	}
	ShutDown();
	EXPECT_EQ(state->ui32FinaliseCalls, 1u);
}

TEST_F(DebuggerTest, WithoutADebuggerTheGlobalContextKeepsItsHints)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	EXPECT_EQ(gc->hDebugger, nullptr);
	EXPECT_EQ(gc->aui32AppHints[OCL_APPHINT_ENABLE_RECOMPILE], 1u);
	EXPECT_EQ(gc->aui32AppHints[OCL_APPHINT_RECOMPILE_ARGS], 1u);
}

}  // namespace
