// The shader-debugger hook against the libLMCDebugger stand-in: binding and its refusals, shader
// announcements and the copies kept, and the global context's switch-off of recompilation and
// deferred frees. The stand-in is opened by path so that the runtime's load by name finds it;
// tests that leave it closed see no debugger.
#include <dlfcn.h>

#include <cstring>

#include "lmc_debugger_test.h"
#include "opencl/runtime/ocl_debugger.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_submit.h"
#include "pds/pds_framework.h"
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

	// Opens the stand-in, resets its state and attaches a debugger (unless told not to); returns
	// the state.
	LMCDBTestState* Install(bool attach = true)
	{
		module_ = dlopen(LMCDEBUGGER_PATH, RTLD_NOW | RTLD_LOCAL);
		EXPECT_NE(module_, nullptr) << dlerror();
		reinterpret_cast<PFN_LMCDBTestReset>(dlsym(module_, "LMCDBTestReset"))();
		reinterpret_cast<PFN_LMCDBTestSetAttached>(dlsym(module_, "LMCDBTestSetAttached"))(attach ? 1 : 0);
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
	SvcTestSetAppHint(nullptr, "EnableDeferredFree", "1");
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	EXPECT_EQ(gc->hDebugger, nullptr);
	EXPECT_EQ(gc->aui32AppHints[OCL_APPHINT_ENABLE_RECOMPILE], 1u);
	EXPECT_EQ(gc->aui32AppHints[OCL_APPHINT_RECOMPILE_ARGS], 1u);
	EXPECT_EQ(gc->aui32AppHints[OCL_APPHINT_ENABLE_DEFERRED_FREE], 1u);
	ShutDown();
	SvcTestClearAppHints();
}

// The library present with no debugger attached, as on a device where nobody debugs: its load is
// not a binding, and the hints stay as read.
TEST_F(DebuggerTest, TheLibraryWithoutAnAttachedDebuggerLeavesTheHints)
{
	module_ = dlopen(LMCDEBUGGER_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(module_, nullptr) << dlerror();
	EXPECT_EQ(Word("bDebuggerAttached"), 0u) << "no debugger until a test attaches one";
	SvcTestSetAppHint(nullptr, "EnableDeferredFree", "1");
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	EXPECT_EQ(gc->hDebugger, nullptr);
	EXPECT_EQ(gc->aui32AppHints[OCL_APPHINT_ENABLE_RECOMPILE], 1u);
	EXPECT_EQ(gc->aui32AppHints[OCL_APPHINT_ENABLE_DEFERRED_FREE], 1u);
	ShutDown();
	SvcTestClearAppHints();
}

// Kernels made while a debugger is attached: the registers it claims after the shader's inputs
// reach the data-sequencer program, the block it reads is filled, and the shader is announced at
// creation and retired when the kernel goes.
class DebuggerKernelTest : public DebuggerTest
{
protected:
	// One kernel made first, without a debugger: the kernel and program mutexes stay for the process.
	static void SetUpTestSuite()
	{
		DebuggerTest::SetUpTestSuite();
		BringUp();
		cl_device_id device = Device();
		cl_context context = VLT_clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
		cl_program program = Program(context, kCodeSize, 0);
		ASSERT_NE(program, nullptr);
		cl_kernel kernel = VLT_clCreateKernel(program, "k", nullptr);
		ASSERT_NE(kernel, nullptr);
		EXPECT_EQ(VLT_clReleaseKernel(kernel), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseContext(context), CL_SUCCESS);
		ShutDown();
	}

	void TearDown() override
	{
		if (ctx_ != nullptr)
		{
			EXPECT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
		}
		DebuggerTest::TearDown();
	}

	// The runtime up and one context; with_debugger installs the stand-in first, and the runtime
	// is bound to it exactly then.
	void Up(bool with_debugger)
	{
		if (with_debugger)
		{
			state_ = Install();
		}
		gc_ = BringUp();
		ASSERT_NE(gc_, nullptr);
		ASSERT_EQ(gc_->hDebugger != nullptr, with_debugger);
		cl_device_id device = Device();
		ctx_ = VLT_clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
		ASSERT_NE(ctx_, nullptr);
	}

	// Program(ctx_, ...) and its kernel "k" made through the API.
	void MakeKernel(uint32_t code_size, uint32_t spilled_arrays)
	{
		program_ = Program(ctx_, code_size, spilled_arrays);
		ASSERT_NE(program_, nullptr);
		cl_int err = 1;
		kernel_ = VLT_clCreateKernel(program_, "k", &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_NE(kernel_, nullptr);
	}

	static constexpr uint32_t kCodeSize = 16;
	static constexpr uint32_t kTemps = 5;
	static constexpr uint32_t kInputs = 3;
	static constexpr uint32_t kFirstConst = 7;
	static constexpr uint32_t kProgramWord = 0x100;
	static constexpr uint32_t kArgs = 0;
	static constexpr uint32_t kStaticLocal = 9;

	// A program with the one kernel "k": local id x in register 0, work-group ids x and z in
	// registers 1 and 2 (y unused), three input registers, and optionally one spilled array.
	static cl_program Program(cl_context context, uint32_t code_size, uint32_t spilled_arrays)
	{
		cl_program program = ProgramWithKernels(context, "__kernel void k() {}", 1);
		if (program == nullptr) return nullptr;
		program->psCompiled->ui32ProgramWord = kProgramWord;
		OCLKernelDesc* desc = program->psCompiled->psKernels;
		desc->pszName = strdup("k");
		for (uint16_t& r : desc->aui16InputRegisters) r = 0xFFFF;
		desc->aui16InputRegisters[0] = 0;
		desc->aui16InputRegisters[3] = 1;
		desc->aui16InputRegisters[5] = 2;
		desc->ui32ConstantDMARegister = 0xFFFFFFFFu;
		HW_SHADER* shader = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
		desc->psHWShader = shader;
		shader->pui8Code = static_cast<uint8_t*>(calloc(1, code_size));
		for (uint32_t i = 0; i < code_size && i < 64; i++) shader->pui8Code[i] = uint8_t(0x40 + i);
		shader->ui32CodeSizeInBytes = code_size;
		shader->ui32TempRegisterCount = kTemps;
		shader->ui32SharedRegisterCount = kInputs;
		shader->ui32FirstConstRegister = kFirstConst;
		shader->ui32StaticLocalSize = kStaticLocal;
		shader->ui32ProgramCount = 1;
		if (spilled_arrays != 0)
		{
			desc->ui32SpilledArrayCount = spilled_arrays;
			desc->psSpilledArrays =
			    static_cast<OCLSpilledConstArray*>(calloc(spilled_arrays, sizeof(OCLSpilledConstArray)));
			for (uint32_t i = 0; i < spilled_arrays; i++)
			{
				desc->psSpilledArrays[i] = {i, 4, static_cast<uint8_t*>(calloc(1, 4))};
			}
		}
		return program;
	}

	static uint64_t CodeAddress(const OCLCodeMem& code)
	{
		return code.bFromHeap ? static_cast<VCH_MEMBLOCK*>(code.pvBlock)->uiDevOffset
		                      : static_cast<OCLDeviceAlloc*>(code.pvBlock)->uiDevVAddr;
	}

	// A u32 of the debugger block at a byte offset, as the debugger reads it.
	static uint32_t BlockWord(const void* block, uint32_t offset)
	{
		uint32_t w = 0;
		memcpy(&w, static_cast<const uint8_t*>(block) + offset, 4);
		return w;
	}

	static uint32_t ShaderCount(void* hook)
	{
		uint32_t n = 0;
		for (const OCLDebuggerShader* s = static_cast<OCLDebuggerFns*>(hook)->psShaderList; s; s = s->psNext) n++;
		return n;
	}

	LMCDBTestState* state_ = nullptr;
	OCLContext* gc_ = nullptr;
	cl_context ctx_ = nullptr;
	cl_program program_ = nullptr;
	cl_kernel kernel_ = nullptr;
};

TEST_F(DebuggerKernelTest, CreationFillsTheBlockAndTheDebuggerSlotsAndAnnouncesTheShader)
{
	ASSERT_NO_FATAL_FAILURE(Up(true));
	ASSERT_NO_FATAL_FAILURE(MakeKernel(kCodeSize, 0));
	LMCDBTestState* state = state_;
	OCLContext* gc = gc_;
	cl_program program = program_;
	cl_kernel k = kernel_;
	EXPECT_EQ(k->ui32FirstDebugRegister, kInputs) << "the first register after the inputs";
	EXPECT_EQ(k->ui32DebugRegisterCount, 2u);

	// The shader announced once, with the block, the source, the code and its device address.
	ASSERT_EQ(state->ui32NewShaderCalls, 1u);
	const LMCDBTestShader& shot = state->sLastShader;
	const uint64_t code = CodeAddress(k->sCodeMem);
	const uint32_t* a = shot.aui32Args;
	EXPECT_EQ(a[0], 3u) << "the user value";
	EXPECT_EQ(a[1], 2u);
	EXPECT_EQ(shot.pvSource, static_cast<const void*>(program->pszSource));
	EXPECT_EQ(a[3], kArgs);
	EXPECT_EQ(a[4], kTemps);
	EXPECT_EQ(a[5], kInputs);
	// The debugger gets the hook's copy of the code read through the code's CPU address.
	const OCLDebuggerShader* node = static_cast<OCLDebuggerFns*>(gc->hDebugger)->psShaderList;
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(shot.pvShader, node->pvCopy);
	EXPECT_EQ(k->pvDebugCodeMapping, static_cast<VCH_MEMBLOCK*>(k->sCodeMem.pvBlock)->pvCpuAddr);
	EXPECT_EQ(shot.ui32FirstWord, 0x43424140u) << "the copied code";
	EXPECT_EQ(a[7], uint32_t(code));
	EXPECT_EQ(a[8], uint32_t(code >> 32));
	EXPECT_EQ(a[9], kCodeSize);
	EXPECT_EQ(a[10], 0u);
	ASSERT_EQ(shot.pvBlock, static_cast<const void*>(k->aui32DebugBlock));
	EXPECT_EQ(ShaderCount(gc->hDebugger), 1u);

	// The 148 bytes as the debugger reads them.
	const void* block = shot.pvBlock;
	std::vector<uint32_t> head;
	for (uint32_t offset = 0; offset < 52; offset += 4) head.push_back(BlockWord(block, offset));
	EXPECT_EQ(head, (std::vector<uint32_t>{0, 0, kTemps, kInputs + 2, kProgramWord + kFirstConst, kStaticLocal, 0, 0,
	                                       0, 0, 0, 0, 0}));
	std::vector<uint32_t> pairs;
	for (uint32_t offset = 52; offset < 148; offset += 4) pairs.push_back(BlockWord(block, offset));
	EXPECT_EQ(pairs, (std::vector<uint32_t>{1, 3, 3, 4, 2, 4,  // register A, register B twice
	                                        4, 1, 0, 0, 4, 2,  // work-group ids x and z; y unused
	                                        7, 3, 7, 4, 7, 5, 7, 0, 7, 1, 7, 2}));

	// The data segment as the data sequencer reads it: after the task words, the work-group ids
	// (shared), the local id x, then register B (high half of the pair) and register A (low half,
	// last); the local id word is no longer the last.
	ASSERT_NE(k->psPDSData, nullptr);
	ASSERT_EQ(k->ui32PDSDataSize, 10u);
	const auto* d = static_cast<const uint32_t*>(k->psPDSData->pvCpuAddr);
	using namespace pds_dmactl;
	struct Control
	{
		uint32_t index, dest, shared, select, last;
	};
	const Control controls[] = {
		{2, 1, 1, WRITE_LOW, 0}, {3, 2, 1, WRITE_HIGH, 1}, {4, 0, 0, WRITE_LOW, 0},
		{6, kInputs + 1, 0, WRITE_HIGH, 0}, {7, kInputs, 0, WRITE_LOW, 1},
	};
	for (const Control& c : controls)
	{
		SCOPED_TRACE(c.index);
		EXPECT_EQ(DEST.Get(d[c.index]), c.dest);
		EXPECT_EQ(SHARED.Get(d[c.index]), c.shared);
		EXPECT_EQ(SIZE.Get(d[c.index]), c.select);
		EXPECT_EQ(LAST.Get(d[c.index]), c.last);
	}

	// A launch reserves the debugger's registers after the inputs.
	OCLLaunchProgram launch;
	ASSERT_EQ(OCL_KernelProgramForLaunch(k, &launch), 1u);
	EXPECT_EQ(launch.ui32DebugRegisterCount, 2u);

	// Freeing the kernel retires the shader with the code's ids and drops the copy.
	EXPECT_EQ(VLT_clReleaseKernel(k), CL_SUCCESS);
	EXPECT_EQ(state->ui32EndShaderCalls, 1u);
	EXPECT_EQ(state->aui32LastEnded[0], uint32_t(code));
	EXPECT_EQ(state->aui32LastEnded[1], uint32_t(code >> 32));
	EXPECT_EQ(ShaderCount(gc->hDebugger), 0u);
	EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
}

TEST_F(DebuggerKernelTest, WithoutADebuggerTheKernelHasNoDebuggerRegistersOrBlock)
{
	ASSERT_NO_FATAL_FAILURE(Up(false));
	ASSERT_NO_FATAL_FAILURE(MakeKernel(kCodeSize, 0));
	cl_program program = program_;
	cl_kernel k = kernel_;
	EXPECT_EQ(k->ui32FirstDebugRegister, 0u);
	EXPECT_EQ(k->ui32DebugRegisterCount, 0u);
	for (uint32_t w : k->aui32DebugBlock) EXPECT_EQ(w, 0u);
	EXPECT_EQ(k->pvDebugCodeMapping, nullptr);
	const auto* d = static_cast<const uint32_t*>(k->psPDSData->pvCpuAddr);
	EXPECT_EQ(pds_dmactl::LAST.Get(d[4]), 1u) << "the local id word ends the list";
	OCLLaunchProgram launch;
	ASSERT_EQ(OCL_KernelProgramForLaunch(k, &launch), 1u);
	EXPECT_EQ(launch.ui32DebugRegisterCount, 0u);
	EXPECT_EQ(VLT_clReleaseKernel(k), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
}

// Code in a device allocation of its own stays mapped while the debugger knows it: the debugger
// reads it through that mapping, which goes with the kernel. A creation that fails after the code
// was placed (here: its spilled array cannot be placed) announces nothing and keeps no mapping.
TEST_F(DebuggerKernelTest, DeviceAllocatedCodeStaysMappedUntilTheKernelGoesAndFailuresLeaveNothing)
{
	ASSERT_NO_FATAL_FAILURE(Up(true));
	LMCDBTestState* state = state_;
	const int mappings = SvcTestLiveHandles("cpu_mapping");
	const uint32_t big = 128 * 1024 + 64;
	ASSERT_NO_FATAL_FAILURE(MakeKernel(big, 1));
	cl_program program = program_;
	cl_kernel k = kernel_;
	ASSERT_FALSE(k->sCodeMem.bFromHeap);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings + 1) << "the code stays mapped";
	ASSERT_NE(k->pvDebugCodeMapping, nullptr);
	EXPECT_EQ(k->pvDebugCodeMapping, SvcTestDevAddrToHost(CodeAddress(k->sCodeMem)));
	EXPECT_EQ(state->sLastShader.ui32FirstWord, 0x43424140u);
	EXPECT_EQ(state->sLastShader.aui32Args[9], big);
	EXPECT_EQ(VLT_clReleaseKernel(k), CL_SUCCESS);
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings);
	EXPECT_EQ(state->ui32EndShaderCalls, 1u);

	const std::vector<std::string> kinds = {"devmem", "suballoc", "cpu_mapping", "device_mapping"};
	std::vector<int> before;
	for (const std::string& kind : kinds) before.push_back(SvcTestLiveHandles(kind.c_str()));
	const uint32_t announced = state->ui32NewShaderCalls;
	SvcTestFailCall("LMCSRVSubAllocDeviceMem", 2);  // the code is placed, its spilled array is not
	cl_int err = 1;
	EXPECT_EQ(VLT_clCreateKernel(program, "k", &err), nullptr);
	SvcTestClearFaults();
	EXPECT_EQ(err, CL_OUT_OF_HOST_MEMORY);
	EXPECT_TRUE(Logged("Unable to allocate device memory for spilled constant arrays"));
	EXPECT_EQ(state->ui32NewShaderCalls, announced);
	EXPECT_EQ(state->ui32EndShaderCalls, 1u) << "nothing announced, nothing to retire";
	EXPECT_EQ(ShaderCount(gc_->hDebugger), 0u);
	for (size_t i = 0; i < kinds.size(); i++) EXPECT_EQ(SvcTestLiveHandles(kinds[i].c_str()), before[i]) << kinds[i];
	EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
}

}  // namespace
