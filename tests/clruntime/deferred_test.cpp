// Deferred freeing's helpers: the record cache and the three process-wide mutexes, the sync-prim
// free list (its mutex, listing and taking a primitive off it), the event body, the joined-list
// free and the memory-object chain release; a deferred free that fails, which is tried again; and
// what the immediate and the deferred command frees report.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_transfer.h"

namespace {

class DeferredHelperTest : public ClCommandTest
{
protected:
	// The process-wide mutexes are made before the services' handles are counted: they stay.
	static void SetUpTestSuite()
	{
		ClCommandTest::SetUpTestSuite();
		OCL_CacheRecordPut(OCL_CacheRecordGet());
		OCL_GetStaticMutexA();
		OCL_GetStaticMutexB();
		OCL_GetStaticMutexC();
	}
	void SetHints() override { SvcTestSetAppHint(nullptr, "EnableDeferredFree", "1"); }

	// The call under the global mutex, as the runtime's callers hold it.
	template <typename F>
	auto Locked(F f)
	{
		OCL_LockGlobalMutex(gc_);
		auto result = f();
		OCL_UnlockGlobalMutex(gc_);
		return result;
	}

	static void CL_CALLBACK OnFree(cl_mem, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }
};

TEST_F(DeferredHelperTest, TheRecordCacheHandsOutZeroFilledRecordsLastInFirstOutAndHoldsAtMost32)
{
	// Empty it first (whatever earlier tests left), keeping what it held.
	std::vector<void*> held;
	while (OCL_CacheRecordCount() > 0) held.push_back(OCL_CacheRecordGet());
	// An empty cache is refilled with 32 records, one of which is taken.
	void* first = OCL_CacheRecordGet();
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(OCL_CacheRecordCount(), OCL_CACHE_RECORD_SLOTS - 1);
	const std::vector<uint8_t> zeros(OCL_CACHE_RECORD_SIZE, 0);
	EXPECT_EQ(std::memcmp(first, zeros.data(), zeros.size()), 0);
	// Last in, first out; a stored record comes back zero-filled.
	std::memset(first, 0x77, OCL_CACHE_RECORD_SIZE);
	OCL_CacheRecordPut(first);
	EXPECT_EQ(OCL_CacheRecordCount(), OCL_CACHE_RECORD_SLOTS);
	void* again = OCL_CacheRecordGet();
	EXPECT_EQ(again, first);
	EXPECT_EQ(std::memcmp(again, zeros.data(), zeros.size()), 0);
	// A full cache frees what is put (the sanitizer sees the frees): it stays at 32.
	OCL_CacheRecordPut(again);
	for (void* record : held) OCL_CacheRecordPut(record);
	EXPECT_EQ(OCL_CacheRecordCount(), OCL_CACHE_RECORD_SLOTS);
	OCL_CacheRecordPut(nullptr);
	EXPECT_EQ(OCL_CacheRecordCount(), OCL_CACHE_RECORD_SLOTS);
}

TEST_F(DeferredHelperTest, TheThreeStaticMutexesAreDistinctMadeOnceAndLockable)
{
	const int mutexes = SvcTestLiveHandles("mutex");
	LMCSRV_MUTEX* getters[] = {OCL_GetStaticMutexA(), OCL_GetStaticMutexB(), OCL_GetStaticMutexC()};
	EXPECT_EQ(getters[0], OCL_GetStaticMutexA());
	EXPECT_EQ(getters[1], OCL_GetStaticMutexB());
	EXPECT_EQ(getters[2], OCL_GetStaticMutexC());
	std::set<LMCSRV_MUTEX> handles;
	for (LMCSRV_MUTEX* m : getters)
	{
		ASSERT_NE(m, nullptr);
		ASSERT_NE(*m, nullptr);
		handles.insert(*m);
		EXPECT_EQ(OCL_LockStaticMutex(m), 1u);
		EXPECT_EQ(OCL_UnlockStaticMutex(m), 1u);
	}
	EXPECT_EQ(handles.size(), 3u);
	EXPECT_EQ(SvcTestLiveHandles("mutex"), mutexes) << "no mutex made again";
	LMCSRV_MUTEX none = nullptr;
	EXPECT_EQ(OCL_LockStaticMutex(&none), 0u);
	EXPECT_EQ(OCL_UnlockStaticMutex(nullptr), 0u);
}

TEST_F(DeferredHelperTest, ThePrimitiveListIsFilledOnlyWithUncountedPrimitivesAndEmptiedFromTheHead)
{
	// Its mutex: null while it cannot be made, then made once.
	SvcTestFailCall("LMCSRVCreateMutex", 1, LMCSRV_ERROR_OUT_OF_MEMORY);
	EXPECT_EQ(OCL_GetSyncPrimListMutex(), nullptr);
	SvcTestClearFaults();
	LMCSRV_MUTEX* mutex = OCL_GetSyncPrimListMutex();
	ASSERT_NE(mutex, nullptr);
	EXPECT_NE(*mutex, nullptr);
	EXPECT_EQ(OCL_GetSyncPrimListMutex(), mutex);
	EXPECT_EQ(OCL_PopDeferredSyncPrim(), nullptr) << "no list yet";

	SvcTestDeferredHold(true);
	OCLEventSyncPrim* a = nullptr;
	OCLEventSyncPrim* b = nullptr;
	ASSERT_EQ(OCL_CreateEventSyncPrim(&a), 1u);
	ASSERT_EQ(OCL_CreateEventSyncPrim(&b), 1u);
	a->i32RefCount = 1;
	EXPECT_EQ(Locked([&] { return OCL_deferred_queueEventSyncPrimFree(a); }), 1u);
	EXPECT_EQ(OCL_PopDeferredSyncPrim(), nullptr) << "a counted primitive is not listed";
	a->i32RefCount = 0;
	b->i32RefCount = 0;
	EXPECT_EQ(Locked([&] { return OCL_deferred_queueEventSyncPrimFree(a); }), 1u);
	EXPECT_EQ(Locked([&] { return OCL_deferred_queueEventSyncPrimFree(b); }), 1u);
	EXPECT_EQ(OCL_PopDeferredSyncPrim(), a);
	EXPECT_EQ(OCL_PopDeferredSyncPrim(), b);
	EXPECT_EQ(OCL_PopDeferredSyncPrim(), nullptr);
	// Listed again, the list's task frees it.
	const int prims = SvcTestLiveHandles("sync_prim");
	EXPECT_EQ(Locked([&] { return OCL_deferred_queueEventSyncPrimFree(a); }), 1u);
	SvcTestDeferredHold(false);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims - 1);
	Locked([&] {
		OCL_FreeEventSyncPrim_Immediate(b);
		return 0;
	});
}

TEST_F(DeferredHelperTest, TheEventBodyFreesAnEventOnlyOnceItHasEnded)
{
	cl_int err = 1;
	cl_event user = VLT_clCreateUserEvent(ctx_, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(OCL_FreeUnusedEventTask(user), LMCSRV_ERROR_RETRY) << "still submitted";
	ASSERT_EQ(VLT_clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(OCL_FreeUnusedEventTask(user), LMCSRV_OK);
	// The application's reference went with it.
	Locked([&] {
		OCL_DecLiveObjectCount(gc_);
		return 0;
	});
}

TEST_F(DeferredHelperTest, JoinedListsAreEmptiedAndTheirNodesFreedOnTheWorker)
{
	int values[5] = {};
	OCLList a{}, b{}, empty{};
	for (int i = 0; i < 3; i++) ASSERT_TRUE(OCLListAppendValue(&a, &values[i]));
	for (int i = 3; i < 5; i++) ASSERT_TRUE(OCLListAppendValue(&b, &values[i]));

	// Not queued: each list keeps its own nodes.
	SvcTestFailCall("LMCSRVQueueOneTimeDeferredTask", 1, LMCSRV_ERROR_OUT_OF_MEMORY);
	EXPECT_EQ(OCL_FreeUnusedLists(3, &a, &empty, &b), 0u);
	SvcTestClearFaults();
	EXPECT_EQ(a.count, 3u);
	EXPECT_EQ(a.tail->next, nullptr);
	EXPECT_EQ(b.count, 2u);
	EXPECT_EQ(b.head->prev, nullptr);

	SvcTestRecordCalls();
	SvcTestClearCalls();
	EXPECT_EQ(OCL_FreeUnusedLists(3, &a, &empty, &b), 1u);
	EXPECT_EQ(a.head, nullptr);
	EXPECT_EQ(a.count, 0u);
	EXPECT_EQ(b.head, nullptr);
	EXPECT_EQ(empty.head, nullptr);
	const std::vector<SvcCall> queued = SvcTestCallsOf("LMCSRVQueueOneTimeDeferredTask");
	ASSERT_EQ(queued.size(), 1u);
	ASSERT_FALSE(queued[0].texts.empty());
	EXPECT_EQ(queued[0].texts[0], "Free unused list");
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));  // the nodes are freed there (the sanitizer checks)
}

TEST_F(DeferredHelperTest, AMemoryObjectChainDropsOneCommandReferencePerNodeAndFreesTheObjectAtTheLast)
{
	cl_int err = 1;
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::atomic<int> freed{0};
	ASSERT_EQ(VLT_clSetMemObjectDestructorCallback(buffer, OnFree, &freed), CL_SUCCESS);
	OCLList chain{};
	for (int i = 0; i < 2; i++)
	{
		OCL_RetainMemObjForCommand(buffer);
		ASSERT_TRUE(OCLListAppendValue(&chain, buffer));
	}
	ASSERT_EQ(VLT_clReleaseMemObject(buffer), CL_SUCCESS);
	EXPECT_EQ(buffer->i32RefCount, 2);
	EXPECT_EQ(buffer->i32CommandRefCount, 2);
	Locked([&] {
		OCL_ReleaseMemObjChain(chain.head);
		return 0;
	});
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(freed.load(), 1);
}

// A free that fails on the worker is logged and tried again, not dropped: here the buffer is out
// of its context's list when the task first runs, and is freed once it is back.
TEST_F(DeferredHelperTest, AFailedDeferredFreeIsLoggedAndTriedAgain)
{
	cl_int err = 1;
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::atomic<int> freed{0};
	ASSERT_EQ(VLT_clSetMemObjectDestructorCallback(buffer, OnFree, &freed), CL_SUCCESS);
	OCL_RetainMemObjForCommand(buffer);
	ASSERT_EQ(VLT_clReleaseMemObject(buffer), CL_SUCCESS);
	SvcTestClearDebug();
	Locked([&] {
		OCL_MemObjListRemove(&ctx_->sMemObjList, buffer);
		buffer->i32RefCount--;
		buffer->i32CommandRefCount--;
		return OCL_FreeUnusedMemObj(buffer, nullptr);
	});
	char text[64];
	snprintf(text, sizeof(text), "Failed to free unused MemObj %p.", static_cast<void*>(buffer));
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!Logged(text, 2) && std::chrono::steady_clock::now() < deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	ASSERT_TRUE(Logged(text, 2));
	EXPECT_EQ(Locked([&] { return OCL_DeferredFreeTask(buffer) != nullptr; }), true) << "still queued";
	Locked([&] { return OCL_MemObjListAppend(&ctx_->sMemObjList, buffer); });
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(Locked([&] { return OCL_DeferredFreesPending(); }), 0u);
	EXPECT_EQ(freed.load(), 1) << "the callbacks ran once";
}

// Both frees of a command report alike what became of it: one its event still holds is left as it
// is and reported not freed; one without an event leaves the in-order chain (its neighbours joined)
// and is freed at once or handed to the worker, and reported freed.
TEST_F(DeferredHelperTest, BothCommandFreesReportACommandHeldByItsEventNotFreedAndAFreedOneFreed)
{
	struct Variant
	{
		const char* name;
		uint32_t (*free)(OCLCommand*, uint32_t*);
	};
	const Variant variants[] = {{"immediate", OCL_FreeUnusedCommand_Immediate},
	                            {"deferred", OCL_FreeUnusedCommand_Defer}};
	for (const Variant& variant : variants)
	{
		SCOPED_TRACE(variant.name);
		// Held by its event: a user event's command.
		cl_event user = UserEvent();
		ASSERT_NE(user, nullptr);
		OCLCommand* held = user->psCommand;
		ASSERT_NE(held, nullptr);
		uint32_t freed = 7;
		EXPECT_EQ(Locked([&] { return variant.free(held, &freed); }), 1u);
		EXPECT_EQ(freed, 0u) << "held by its event";
		EXPECT_EQ(user->psCommand, held);
		EXPECT_EQ(held->psEvent, user);
		EXPECT_EQ(Locked([&] { return OCL_DeferredFreesPending(); }), 0u) << "nothing handed over";
		EXPECT_EQ(VLT_clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseEvent(user), CL_SUCCESS);
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));

		// Without an event, between two others of the in-order chain.
		OCLCommand* chain[3];
		for (OCLCommand*& command : chain)
		{
			command = static_cast<OCLCommand*>(OCL_PoolCalloc(sizeof(OCLCommand)));
			ASSERT_NE(command, nullptr);
			command->eCommandType = OCL_COMMAND_USER;
		}
		chain[0]->psNext = chain[1];
		chain[1]->psPrev = chain[0];
		chain[1]->psNext = chain[2];
		chain[2]->psPrev = chain[1];
		freed = 7;
		EXPECT_EQ(Locked([&] { return variant.free(chain[1], &freed); }), 1u);
		EXPECT_EQ(freed, 1u);
		EXPECT_EQ(chain[0]->psNext, chain[2]);
		EXPECT_EQ(chain[2]->psPrev, chain[0]);
		// The worker frees the one handed over (the sanitizer sees it go).
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		EXPECT_EQ(Locked([&] { return OCL_DeferredFreesPending(); }), 0u);
		OCL_FreeDetachedCommand(chain[0]);
		OCL_FreeDetachedCommand(chain[2]);
	}
}

// With "EnableDeferredRWBuffers" a non-blocking write runs on the worker, wrapped in a small record
// its task body frees. Its event ends in error (as a reset or an abnormal end leaves it) while the
// task waits on the held worker; the event then goes: before the body has started, while the body
// waits for the global mutex, or after the body has run. In each case, deferred freeing off or on,
// the record is freed once: the runtime's block pool is back where it was, no task is left, and
// the sanitizer sees nothing used after its free.
class DeferredTransferEndTest : public ClCommandTest, public testing::WithParamInterface<const char*>
{
protected:
	void SetHints() override
	{
		SvcTestSetAppHint(nullptr, "EnableDeferredRWBuffers", "1");
		SvcTestSetAppHint(nullptr, "EnableDeferredFree", GetParam());
	}
	// The call under the global mutex, as the runtime's callers hold it.
	template <typename F>
	void Locked(F f)
	{
		OCL_LockGlobalMutex(gc_);
		f();
		OCL_UnlockGlobalMutex(gc_);
	}
	// One transfer of the bytes into the buffer, waited for, first: the queue keeps a few blocks
	// from its first command on. The blocks of the pool in use after it.
	uint64_t BlocksAfterAFirstTransfer(cl_command_queue q, cl_mem buffer, const std::vector<uint8_t>& bytes)
	{
		cl_event first = nullptr;
		EXPECT_EQ(VLT_clEnqueueWriteBuffer(q, buffer, CL_FALSE, 0, bytes.size(), bytes.data(), 0, nullptr, &first),
		          CL_SUCCESS);
		EXPECT_EQ(VLT_clWaitForEvents(1, &first), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseEvent(first), CL_SUCCESS);
		EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		return OCL_GetBlockPool().BlocksInUse();
	}
};

TEST_P(DeferredTransferEndTest, AnEventEndedInErrorFreesItsTransfersRecordOnceWhereverItsBodyIs)
{
	enum class FreedWhen
	{
		BeforeTheBody,
		WhileTheBodyWaitsForTheMutex,
		AfterTheBody
	};
	const struct
	{
		const char* name;
		FreedWhen when;
	} cases[] = {{"freed before the body starts", FreedWhen::BeforeTheBody},
	             {"freed while the body waits for the global mutex", FreedWhen::WhileTheBodyWaitsForTheMutex},
	             {"freed after the body ran", FreedWhen::AfterTheBody}};
	cl_command_queue q = Queue();
	cl_int err = 1;
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	buffers_.push_back(buffer);
	std::vector<uint8_t> data(64, 0x3C);
	const uint64_t blocks = BlocksAfterAFirstTransfer(q, buffer, data);
	ASSERT_FALSE(HasFailure());
	const bool deferredFree = GetParam()[0] == '1';
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint8_t> zeros(data.size(), 0);
		ASSERT_EQ(VLT_clEnqueueWriteBuffer(q, buffer, CL_TRUE, 0, zeros.size(), zeros.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		SvcTestDeferredHold(true);
		cl_event e = nullptr;
		ASSERT_EQ(VLT_clEnqueueWriteBuffer(q, buffer, CL_FALSE, 0, data.size(), data.data(), 0, nullptr, &e),
		          CL_SUCCESS);
		ASSERT_EQ(VLT_clFlush(q), CL_SUCCESS);
		const LMCSRV_DEFERRED_TASK task = e->hDeferredTask;
		ASSERT_NE(task, nullptr) << "queued on the held worker";
		testing::internal::CaptureStderr();
		Locked([&] { OCL_MarkCommandAbnormal(e->psCommand, nullptr); });
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(Status(e), OCL_EVENT_ERROR);  // the retirement pass retires the command
		switch (c.when)
		{
		case FreedWhen::BeforeTheBody: EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS); break;
		case FreedWhen::WhileTheBodyWaitsForTheMutex:
			// The body is let go while the mutex is held here: it starts and waits for it, and the
			// event's last reference goes meanwhile. Its task is not destroyed from here: that would
			// wait for the body, which waits for the mutex.
			Locked([&] {
				SvcTestDeferredHold(false);
				std::this_thread::sleep_for(std::chrono::milliseconds(200));
				SvcTestClearCalls();
				OCL_RetireCompletedCommands(ctx_);
				EXPECT_EQ(OCL_ReleaseEvent(e, 1, 0), CL_SUCCESS);
				OCL_DecLiveObjectCount(gc_);
				for (const SvcCall& call : SvcTestCallsOf("LMCSRVDestroyDeferredTask"))
				{
					EXPECT_NE(call.args[0], reinterpret_cast<uintptr_t>(task)) << "the started body was waited for";
				}
			});
			break;
		case FreedWhen::AfterTheBody:
			SvcTestDeferredHold(false);
			ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
			EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
			break;
		}
		SvcTestDeferredHold(false);
		ASSERT_TRUE(SvcTestDeferredWaitIdle(5000)) << "the worker is stuck";
		ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS);
		ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
		EXPECT_EQ(OCL_GetBlockPool().BlocksInUse(), blocks) << "every record of the transfer is freed";
		// Without deferred freeing the event goes at its release, and the transfer runs only when its
		// body had finished before (deferred freeing frees the event on the worker, before or after
		// the body as they were queued).
		std::vector<uint8_t> back(data.size(), 0xFF);
		ASSERT_EQ(VLT_clEnqueueReadBuffer(q, buffer, CL_TRUE, 0, back.size(), back.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		if (!deferredFree)
		{
			EXPECT_EQ(back, c.when == FreedWhen::AfterTheBody ? data : zeros);
		}
	}
}

// A CPU operation the test steers, put in place of a transfer's: it says it has started, waits
// until the test lets it go (a few seconds at most) and fails.
std::atomic<int> g_steeredEntered{0};
std::atomic<bool> g_steeredGo{false};

cl_int SteeredOperation(OCLCommand*)
{
	g_steeredEntered++;
	for (int i = 0; i < 5000 && !g_steeredGo; i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return CL_OUT_OF_RESOURCES;
}

// Waits a few seconds at most for the condition; a wait that runs out ends the test program (a
// thread of it is stuck for good, holding the global mutex or the worker).
template <typename F>
void AwaitOrEnd(F done, const char* what)
{
	for (int i = 0; i < 5000 && !done(); i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	if (!done())
	{
		ADD_FAILURE() << what;
		std::fflush(stdout);
		std::_Exit(1);
	}
}

class DeferredTransferRaceTest : public DeferredTransferEndTest
{
protected:
	void SetUp() override
	{
		DeferredTransferEndTest::SetUp();
		g_steeredEntered = 0;
		g_steeredGo = false;
		cl_int err = 1;
		buffer_ = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		buffers_.push_back(buffer_);
		q_ = Queue();
		blocks_ = BlocksAfterAFirstTransfer(q_, buffer_, zeros_);  // the buffer is left zero
		ASSERT_FALSE(HasFailure());
	}
	// Two transfers queued on the held worker, nothing ordering the second after the first: the
	// first, steered, into the buffer; the second on a queue of its own (*q2) into a zeroed buffer
	// of its own (*other). blocks_ counts the blocks in use before either.
	void TwoUnorderedTransfers(cl_event* first, cl_event* second, cl_command_queue* q2, cl_mem* other)
	{
		cl_int err = 1;
		*other = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, zeros_.size(), nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		buffers_.push_back(*other);
		*q2 = Queue();
		ASSERT_EQ(VLT_clEnqueueWriteBuffer(*q2, *other, CL_TRUE, 0, zeros_.size(), zeros_.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		ASSERT_EQ(VLT_clFinish(*q2), CL_SUCCESS);
		ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
		blocks_ = OCL_GetBlockPool().BlocksInUse();
		SvcTestDeferredHold(true);
		*first = Write();
		Steer(*first);
		*second = Write(*q2, *other);
	}
	// A tear-down's run of the deferred commands in place, under the global mutex on a thread of
	// its own: one run, whose count of bodies run goes to *ran.
	std::thread RunInPlace(std::atomic<uint32_t>* ran)
	{
		return std::thread([this, ran] {
			Locked([&] {
				uint32_t ui32Ran = 0;
				EXPECT_EQ(OCL_RunDeferredCommandsInPlace(gc_, &ui32Ran), 1u);
				*ran = ui32Ran;
			});
		});
	}
	// A non-blocking write of the data, queued on the held worker (by default into the buffer).
	cl_event Write(cl_command_queue q = nullptr, cl_mem buffer = nullptr)
	{
		q = q != nullptr ? q : q_;
		buffer = buffer != nullptr ? buffer : buffer_;
		cl_event e = nullptr;
		EXPECT_EQ(VLT_clEnqueueWriteBuffer(q, buffer, CL_FALSE, 0, data_.size(), data_.data(), 0, nullptr, &e),
		          CL_SUCCESS);
		EXPECT_EQ(VLT_clFlush(q), CL_SUCCESS);
		EXPECT_NE(e->hDeferredTask, nullptr) << "queued on the held worker";
		return e;
	}
	// The transfer of the event runs the steered operation instead, queued anew.
	void Steer(cl_event e)
	{
		Locked([&] {
			OCL_DropDeferredCommand(e);
			EXPECT_EQ(OCL_QueueDeferredCommand(e->psCommand, SteeredOperation), CL_SUCCESS);
		});
	}
	std::vector<uint8_t> Contents(cl_mem buffer = nullptr)
	{
		std::vector<uint8_t> back(data_.size(), 0xFF);
		EXPECT_EQ(VLT_clEnqueueReadBuffer(q_, buffer != nullptr ? buffer : buffer_, CL_TRUE, 0, back.size(), back.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		return back;
	}
	// Each record of the transfers is freed once and no task is left.
	void ExpectAllFreed()
	{
		SvcTestDeferredHold(false);
		ASSERT_TRUE(SvcTestDeferredWaitIdle(5000)) << "the worker is stuck";
		ASSERT_EQ(VLT_clFinish(q_), CL_SUCCESS);
		ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
		EXPECT_EQ(OCL_GetBlockPool().BlocksInUse(), blocks_) << "every record of the transfers is freed";
	}

	cl_mem buffer_ = nullptr;
	cl_command_queue q_ = nullptr;
	uint64_t blocks_ = 0;
	const std::vector<uint8_t> zeros_ = std::vector<uint8_t>(64, 0);
	const std::vector<uint8_t> data_ = std::vector<uint8_t>(64, 0x3C);
};

// The event of a transfer whose body runs the operation ends in error, and its last reference goes
// (on another thread, under the global mutex); then the operation fails, and its body takes the
// global mutex to end the command. The free waits for no running body: it leaves the event and the
// task to the body, which frees them once done, each once.
TEST_P(DeferredTransferRaceTest, AnEventFreedWhileItsTransferRunsIsLeftToTheBody)
{
	SvcTestDeferredHold(true);
	cl_event e = Write();
	Steer(e);
	SvcTestDeferredHold(false);
	AwaitOrEnd([] { return g_steeredEntered == 1; }, "the body does not start");
	testing::internal::CaptureStderr();
	std::atomic<bool> freed{false};
	std::thread releaser([&] {
		Locked([&] { OCL_MarkCommandAbnormal(e->psCommand, nullptr); });
		EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);  // its retirement pass retires the command
		freed = true;
	});
	AwaitOrEnd([&] { return freed.load(); }, "the event's free waits under the global mutex for the running body");
	releaser.join();
	g_steeredGo = true;
	AwaitOrEnd([] { return SvcTestDeferredWaitIdle(0); }, "the failed body cannot end its command");
	testing::internal::GetCapturedStderr();
	ExpectAllFreed();
	EXPECT_EQ(Contents(), zeros_);
}

// A tear-down on the worker runs the deferred commands still queued behind it in place: it takes
// their tasks off the list and destroys them, then runs their bodies with the global mutex dropped.
// The event of the second ends in error and goes while the first still runs: it has no task left
// to destroy, its transfer runs nothing (deferred freeing off; on, the event goes on the worker,
// after the body), and each record is freed once.
TEST_P(DeferredTransferRaceTest, AnEventFreedBeforeItsTransferRunsInPlaceHasNoTaskToDestroy)
{
	const bool deferredFree = GetParam()[0] == '1';
	// The second transfer on a queue of its own, into a buffer of its own: nothing orders it after
	// the first.
	cl_event first = nullptr, second = nullptr;
	cl_command_queue q2 = nullptr;
	cl_mem other = nullptr;
	ASSERT_NO_FATAL_FAILURE(TwoUnorderedTransfers(&first, &second, &q2, &other));
	const LMCSRV_DEFERRED_TASK task = second->hDeferredTask;
	Locked([&] { OCL_MarkCommandAbnormal(second->psCommand, nullptr); });
	EXPECT_EQ(Status(second), OCL_EVENT_ERROR);  // the retirement pass retires the command
	SvcTestClearCalls();
	testing::internal::CaptureStderr();
	std::atomic<uint32_t> ran{0};
	std::thread runner = RunInPlace(&ran);
	AwaitOrEnd([] { return g_steeredEntered == 1; }, "the first body does not run in place");
	EXPECT_EQ(second->hDeferredTask, nullptr) << "the event still holds the task destroyed for the in-place run";
	EXPECT_EQ(VLT_clReleaseEvent(second), CL_SUCCESS);
	g_steeredGo = true;
	AwaitOrEnd([&] { return ran.load() != 0; }, "the in-place run does not return");
	runner.join();
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(ran.load(), 2u);
	EXPECT_EQ(Status(first), OCL_EVENT_ERROR) << "the steered operation failed";
	EXPECT_EQ(VLT_clReleaseEvent(first), CL_SUCCESS);
	ExpectAllFreed();
	// Up to a task made later at the same address (the deferred frees make tasks of their own).
	size_t destroyed = 0;
	for (const SvcCall& call : SvcTestCalls())
	{
		const bool bThisTask = !call.args.empty() && call.args.back() == reinterpret_cast<uintptr_t>(task);
		if (call.function == "LMCSRVCreateDeferredTask" && bThisTask)
		{
			break;
		}
		if (call.function == "LMCSRVDestroyDeferredTask" && call.args[0] == reinterpret_cast<uintptr_t>(task))
		{
			destroyed++;
		}
	}
	EXPECT_EQ(destroyed, 1u) << "the second transfer's task is destroyed once";
	if (!deferredFree)
	{
		EXPECT_EQ(Contents(other), zeros_) << "the dropped transfer ran";
	}
}

// A tear-down's in-place run took the second transfer, whose event ends in error and goes before
// its body has run: its wrapper is dropped (the body will run nothing) and its command freed, and
// the next command made (the third transfer's) gets the same address. While the third transfer's
// operation runs on the worker, its event ends in error and goes: its free must find the wrapper
// of that run, not the dropped one whose command had the address before, and leave the event to
// the running body, which frees it once done. (With deferred freeing the events go on the held
// worker, after their bodies: only without it does the second command go at once.)
class DeferredTransferReuseTest : public DeferredTransferRaceTest
{
};

TEST_P(DeferredTransferReuseTest, AnEventFreedWhileItsTransferRunsIsLeftToItsBodyWhoeverHadItsCommandsAddress)
{
	cl_event first = nullptr, second = nullptr;
	cl_command_queue q2 = nullptr;
	cl_mem other = nullptr;
	ASSERT_NO_FATAL_FAILURE(TwoUnorderedTransfers(&first, &second, &q2, &other));
	OCLCommand* const reused = second->psCommand;
	Locked([&] { OCL_MarkCommandAbnormal(second->psCommand, nullptr); });
	EXPECT_EQ(Status(second), OCL_EVENT_ERROR);  // the retirement pass retires the command
	testing::internal::CaptureStderr();
	std::atomic<uint32_t> ran{0};
	std::thread runner = RunInPlace(&ran);
	AwaitOrEnd([] { return g_steeredEntered == 1; }, "the first body does not run in place");
	EXPECT_EQ(VLT_clReleaseEvent(second), CL_SUCCESS);
	cl_event third = Write(q2, other);
	ASSERT_EQ(third->psCommand, reused) << "the command freed last is made first";
	Steer(third);
	SvcTestDeferredHold(false);
	AwaitOrEnd([] { return g_steeredEntered == 2; }, "the third body does not run on the worker");
	Locked([&] { OCL_MarkCommandAbnormal(third->psCommand, nullptr); });
	// What the event's free asks first: the transfer runs on the command and the event, which stay.
	uint32_t mayGo = 1;
	Locked([&] { mayGo = OCL_DropDeferredCommand(third); });
	EXPECT_EQ(mayGo, 0u) << "the event of a running transfer may go";
	EXPECT_EQ(VLT_clReleaseEvent(third), CL_SUCCESS);
	g_steeredGo = true;
	AwaitOrEnd([&] { return ran.load() != 0; }, "the in-place run does not return");
	runner.join();
	AwaitOrEnd([] { return SvcTestDeferredWaitIdle(0); }, "the third body does not end");
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(ran.load(), 2u);
	EXPECT_EQ(VLT_clReleaseEvent(first), CL_SUCCESS);
	ExpectAllFreed();
	EXPECT_EQ(Contents(other), zeros_) << "neither dropped transfer ran";
}

INSTANTIATE_TEST_SUITE_P(DeferredFree, DeferredTransferReuseTest, testing::Values("0"),
                         [](const testing::TestParamInfo<const char*>&) { return std::string("Off"); });

INSTANTIATE_TEST_SUITE_P(DeferredFree, DeferredTransferRaceTest, testing::Values("0", "1"),
                         [](const testing::TestParamInfo<const char*>& info) {
	                         return std::string(info.param[0] == '1' ? "On" : "Off");
                         });

INSTANTIATE_TEST_SUITE_P(DeferredFree, DeferredTransferEndTest, testing::Values("0", "1"),
                         [](const testing::TestParamInfo<const char*>& info) {
	                         return std::string(info.param[0] == '1' ? "On" : "Off");
                         });

} // namespace
