// Recompiled kernel variants as applications meet them through the ICD loader: a launch with facts
// no variant has yet schedules one recompile on the services' worker and runs the kernel's own
// code; a later launch with the same facts runs the variant, whose code carries the run-time
// constants; the ring keeps 32 variants; a failed recompile leaves the kernel on its own code; a
// variant finished after the application released its kernel is kept in the blob cache and comes
// back when the kernel is made again.
#include <dlfcn.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clcompiler_test.h"
#include "compiler_fixture.h"
#include "kick_trace.h"

namespace {

constexpr cl_int kValue = 0x5EED;
constexpr size_t kGlobal[2] = {64, 32};
constexpr size_t kLocal[2] = {16, 1};

// The code the compiler module gives kernel "fill" (an int buffer and an int), as little-endian
// words after its name: the argument count, then per argument that specialises the variant its
// index, fact kind and fact, then "LOCL" and the local size; then a zero pad.
std::vector<uint8_t> Code(const std::vector<uint32_t>& facts, const uint32_t local[3])
{
	std::vector<uint8_t> code = {'f', 'i', 'l', 'l', 0};
	std::vector<uint32_t> words = {2};
	words.insert(words.end(), facts.begin(), facts.end());
	if (local != nullptr)
	{
		words.insert(words.end(), {0x4C434F4Cu, local[0], local[1], local[2]});
	}
	for (uint32_t w : words)
	{
		for (int i = 0; i < 4; i++) code.push_back(uint8_t(w >> (8 * i)));
	}
	code.resize(code.size() + 32, 0);
	return code;
}

// Fact kinds: a constant's bytes, a buffer nothing aliases.
constexpr uint32_t kConstant = 1;
constexpr uint32_t kNotAliased = 2;

class VariantTest : public CompilerIcdTest
{
protected:
	void SetUp() override
	{
		CompilerIcdTest::SetUp();
		cl_int err = 1;
		queue_ = clCreateCommandQueue(context_, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		buffer_ = clCreateBuffer(context_, CL_MEM_READ_WRITE, 4 * 64 * 32, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		count_ = reinterpret_cast<PFN_OCLTestCallCount>(dlsym(module_, OCL_TEST_CALL_COUNT_NAME));
		failRecompiles_ = reinterpret_cast<PFN_OCLTestFailRecompiles>(dlsym(module_, OCL_TEST_FAIL_RECOMPILES_NAME));
		ASSERT_NE(count_, nullptr);
		ASSERT_NE(failRecompiles_, nullptr);
	}
	void TearDown() override
	{
		for (cl_kernel k : kernels_) EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		if (program_ != nullptr) { EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS); }
		EXPECT_EQ(clReleaseMemObject(buffer_), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
		failRecompiles_(0);
		SvcTestClearFaults();
		CompilerIcdTest::TearDown();
	}

	// Kernel "fill" of a program no other test builds (the blob cache is the process's), with its
	// buffer and the value set.
	cl_kernel Fill(const char* test, cl_int value = kValue)
	{
		if (program_ == nullptr)
		{
			const std::string source = std::string("// ") + test +
			                           "\n__kernel void fill(__global int* out, int n) { out[get_global_id(0)] = n; }\n";
			const char* text = source.c_str();
			cl_int err = 1;
			program_ = clCreateProgramWithSource(context_, 1, &text, nullptr, &err);
			EXPECT_EQ(err, CL_SUCCESS);
			EXPECT_EQ(clBuildProgram(program_, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
		}
		cl_int err = 1;
		cl_kernel k = clCreateKernel(program_, "fill", &err);
		EXPECT_EQ(err, CL_SUCCESS);
		kernels_.push_back(k);
		EXPECT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
		EXPECT_EQ(clSetKernelArg(k, 1, sizeof(value), &value), CL_SUCCESS);
		return k;
	}

	// Launches the kernel, waits for it and for the worker, and returns the code its dispatch ran.
	std::vector<uint8_t> Launch(cl_kernel k, const size_t local[2] = kLocal, const size_t global[2] = kGlobal)
	{
		SvcTestClearCalls();
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, k, 2, nullptr, global, local, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_TRUE(SvcTestDeferredWaitIdle(10000));
		const std::vector<Dispatch> d = Dispatches();
		EXPECT_EQ(d.size(), 1u);
		return d.empty() ? std::vector<uint8_t>() : DispatchCode(d[0], "fill", Code({}, nullptr).size() + 64);
	}
	// The first bytes of code as long as the expected code.
	static std::vector<uint8_t> Head(std::vector<uint8_t> code, const std::vector<uint8_t>& expected)
	{
		code.resize(expected.size());
		return code;
	}
	uint32_t Recompiles() { return count_("OCLRecompileKernel"); }

	cl_command_queue queue_ = nullptr;
	cl_mem buffer_ = nullptr;
	cl_program program_ = nullptr;
	std::vector<cl_kernel> kernels_;
	PFN_OCLTestCallCount count_ = nullptr;
	PFN_OCLTestFailRecompiles failRecompiles_ = nullptr;
};

const uint32_t kLocal3[3] = {16, 1, 1};

TEST_F(VariantTest, ALaterLaunchWithTheSameFactsRunsTheVariantWithTheConstantsInItsCode)
{
	cl_kernel k = Fill("later launch");
	const std::vector<uint8_t> own = Code({}, nullptr);
	const uint32_t before = Recompiles();

	EXPECT_EQ(Head(Launch(k), own), own) << "the first launch runs the kernel's own code";
	EXPECT_EQ(Recompiles(), before + 1) << "and schedules one recompile";

	const std::vector<uint8_t> variant = Code({0, kNotAliased, 1, kConstant, 4, uint32_t(kValue)}, kLocal3);
	EXPECT_EQ(Head(Launch(k), variant), variant) << "the second runs the variant";
	EXPECT_EQ(Head(Launch(k), variant), variant);
	EXPECT_EQ(Recompiles(), before + 1) << "which is not made again";

	// Another value: the constant no longer holds, so the kernel's own code runs until a variant
	// that does not fold it exists.
	const cl_int other = 7;
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(other), &other), CL_SUCCESS);
	EXPECT_EQ(Head(Launch(k), own), own);
	EXPECT_EQ(Recompiles(), before + 2);
	const std::vector<uint8_t> general = Code({0, kNotAliased}, kLocal3);
	EXPECT_EQ(Head(Launch(k), general), general);

	// The first value again: its variant is still in the ring.
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(kValue), &kValue), CL_SUCCESS);
	EXPECT_EQ(Head(Launch(k), variant), variant);
	EXPECT_EQ(Recompiles(), before + 2);
}

TEST_F(VariantTest, AValueSetAgainBeforeTheFirstLaunchIsNotFoldedIntoTheVariant)
{
	cl_kernel k = Fill("set again", 5);
	const cl_int now = 9;
	ASSERT_EQ(clSetKernelArg(k, 1, sizeof(now), &now), CL_SUCCESS);
	Launch(k);
	const std::vector<uint8_t> general = Code({0, kNotAliased}, kLocal3);
	EXPECT_EQ(Head(Launch(k), general), general) << "the variant knows nothing of the stale 5";
}

TEST_F(VariantTest, TheRingKeepsThirtyTwoVariantsAndEvictsTheOldestUnlessAHitMovedIt)
{
	cl_kernel k = Fill("ring");
	// Local sizes that divide the global size, one variant each (all ones would let the launch
	// choose its own).
	std::vector<std::vector<size_t>> locals;
	for (size_t x = 1; x <= 64; x *= 2)
	{
		for (size_t y = 1; y <= 32; y *= 2)
		{
			if (x * y > 1 && x * y <= 512) locals.push_back({x, y});
		}
	}
	ASSERT_GE(locals.size(), 35u);
	const auto Variant = [&](size_t i) {
		const uint32_t local[3] = {uint32_t(locals[i][0]), uint32_t(locals[i][1]), 1};
		return Code({0, kNotAliased, 1, kConstant, 4, uint32_t(kValue)}, local);
	};
	const std::vector<uint8_t> own = Code({}, nullptr);
	const auto Runs = [&](size_t i) { return Launch(k, locals[i].data()); };

	for (size_t i = 0; i < 32; i++) EXPECT_EQ(Head(Runs(i), own), own) << i;
	const uint32_t made = Recompiles();
	for (size_t i = 0; i < 32; i++) EXPECT_EQ(Head(Runs(i), Variant(i)), Variant(i)) << "variant " << i;

	// The 33rd variant takes the slot filled first.
	EXPECT_EQ(Head(Runs(32), own), own);
	EXPECT_EQ(Head(Runs(32), Variant(32)), Variant(32));
	EXPECT_EQ(Recompiles(), made + 1);
	EXPECT_EQ(Head(Runs(0), own), own) << "the oldest variant is gone";
	EXPECT_EQ(Recompiles(), made + 1) << "and, its cache entry being there, is not compiled again";
	// The slot next in line holds the second variant; a hit moves it one slot on, so the next new
	// variant takes the third one's slot instead.
	EXPECT_EQ(Head(Runs(1), Variant(1)), Variant(1));
	EXPECT_EQ(Head(Runs(33), own), own);
	EXPECT_EQ(Head(Runs(33), Variant(33)), Variant(33));
	EXPECT_EQ(Head(Runs(1), Variant(1)), Variant(1)) << "kept by its hit";
	EXPECT_EQ(Head(Runs(2), own), own) << "evicted in its place";
}

TEST_F(VariantTest, AFailedRecompileLeavesTheKernelOnItsOwnCodeAndIsLogged)
{
	const std::vector<uint8_t> own = Code({}, nullptr);
	struct Case
	{
		const char* name;
		const char* logged;
		bool moduleFails;  // else the task cannot be made
	};
	const Case cases[] = {
		{"module", "OCL Recompile: Could not recompile the kernel, llvm", true},
		{"task", "OCL_RecompileGetKernel: Failed to create recompile kernel task", false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		cl_kernel k = Fill(c.name);
		SvcTestClearDebug();
		if (c.moduleFails)
		{
			failRecompiles_(1);
		}
		else
		{
			SvcTestFailCall("LMCSRVCreateDeferredTask", 1);
		}
		EXPECT_EQ(Head(Launch(k), own), own);
		bool logged = false;
		for (const SvcDebugRecord& r : SvcTestDebugCaptured()) logged |= r.text == c.logged;
		EXPECT_TRUE(logged);
		const uint32_t after = Recompiles();
		EXPECT_EQ(Head(Launch(k), own), own) << "the same facts are not scheduled again";
		EXPECT_EQ(Recompiles(), after);
		EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		kernels_.clear();
		EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		program_ = nullptr;
	}
}

// The geometry a recompile is asked with carries the group sum in one 32-bit word: a launch whose
// sum passes it is not described by a variant's facts and runs the kernel's own code.
TEST_F(VariantTest, ALaunchWhoseGroupSumPassesThirtyTwoBitsAsksForNoVariantAndRunsItsOwnCode)
{
	cl_kernel k = Fill("group sum");
	const std::vector<uint8_t> own = Code({}, nullptr);
	const uint32_t before = Recompiles();
	// (2^32 - 1) / 1 + 2 / 2 work-groups: 2^32.
	const size_t global[2] = {(size_t{1} << 32) - 1, 2};
	const size_t local[2] = {1, 2};
	for (int launch = 0; launch < 2; launch++)
	{
		SCOPED_TRACE(launch);
		EXPECT_EQ(Head(Launch(k, local, global), own), own);
		EXPECT_EQ(Recompiles(), before) << "no variant asked for";
	}
}

// Holds the services' worker in an event callback until released, so that a task queued behind
// it runs only then.
struct WorkerGate
{
	std::mutex lock;
	std::condition_variable wake;
	bool open = false;
	static void CL_CALLBACK Hold(cl_event, cl_int, void* self)
	{
		auto* gate = static_cast<WorkerGate*>(self);
		std::unique_lock<std::mutex> guard(gate->lock);
		gate->wake.wait(guard, [&] { return gate->open; });
	}
	void Open()
	{
		std::lock_guard<std::mutex> guard(lock);
		open = true;
		wake.notify_all();
	}
};

TEST_F(VariantTest, AVariantFinishedAfterItsKernelWasReleasedIsCachedAndComesBackWithTheKernel)
{
	cl_kernel k = Fill("released");
	WorkerGate gate;
	cl_int err = 1;
	cl_event user = clCreateUserEvent(context_, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(clSetEventCallback(user, CL_COMPLETE, WorkerGate::Hold, &gate), CL_SUCCESS);
	ASSERT_EQ(clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
	const uint32_t before = Recompiles();
	ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 2, nullptr, kGlobal, kLocal, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	// Released while its recompile waits behind the held worker.
	ASSERT_EQ(clReleaseKernel(k), CL_SUCCESS);
	kernels_.clear();
	gate.Open();
	ASSERT_TRUE(SvcTestDeferredWaitIdle(10000));
	EXPECT_EQ(Recompiles(), before + 1);
	EXPECT_EQ(clReleaseEvent(user), CL_SUCCESS);

	// Made again, the kernel finds its variant in the cache: the first launch runs it.
	cl_kernel again = Fill("released");
	const std::vector<uint8_t> variant = Code({0, kNotAliased, 1, kConstant, 4, uint32_t(kValue)}, kLocal3);
	EXPECT_EQ(Head(Launch(again), variant), variant);
	EXPECT_EQ(Recompiles(), before + 1);
}

}  // namespace
