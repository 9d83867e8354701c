// Library loading, the clock query, cache batches and the deferred-worker stop of the services
// stand-in.
#include <gtest/gtest.h>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace {

class ServicesMiscTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		SvcTestReset();
		// A fatal failure here makes gtest skip the test body, so the tests can use connection_
		// without checking it.
		ASSERT_EQ(LMCSRVConnect(&connection_), LMCSRV_OK);
	}
	void TearDown() override
	{
		EXPECT_EQ(LMCSRVDisconnect(connection_), LMCSRV_OK);
		SvcTestReset();
	}
	LMCSRV_CONNECTION connection_ = nullptr;
};

TEST_F(ServicesMiscTest, LibrariesLoadResolveAndUnload)
{
	const int live = SvcTestLiveHandles("library");
	EXPECT_EQ(LMCSRVLoadLibrary("libdoes-not-exist.so"), nullptr);
	EXPECT_EQ(LMCSRVLoadLibrary(nullptr), nullptr);
	LMCSRV_LIBRARY lib = LMCSRVLoadLibrary("libm.so.6");
	ASSERT_NE(lib, nullptr);
	EXPECT_EQ(SvcTestLiveHandles("library"), live + 1);
	void* fn = nullptr;
	EXPECT_EQ(LMCSRVGetLibFuncAddr(lib, "cos", &fn), LMCSRV_OK);
	EXPECT_NE(fn, nullptr);
	EXPECT_EQ(LMCSRVGetLibFuncAddr(lib, "no_such_function", &fn), LMCSRV_ERROR_NOT_FOUND);
	EXPECT_EQ(LMCSRVUnloadLibrary(lib), LMCSRV_OK);
	EXPECT_EQ(SvcTestLiveHandles("library"), live);
	// Unloading does not clear the caller's variable, so lib still carries the old value and both
	// calls below test it after its release.
	EXPECT_NE(LMCSRVUnloadLibrary(lib), LMCSRV_OK) << "a stale handle is refused";
	EXPECT_NE(LMCSRVGetLibFuncAddr(lib, "cos", &fn), LMCSRV_OK);
}

TEST_F(ServicesMiscTest, ClockSpeedIsReportedOrFails)
{
	uint32_t hz = 0;
	// Unlike the calls that return a status, this one signals failure by returning 0, so success
	// is any nonzero result.
	EXPECT_NE(LMCSRVGetDevClockSpeed(connection_, &hz), 0u);
	EXPECT_EQ(hz, 400000000u);
	SvcTestFailCall("LMCSRVGetDevClockSpeed", 1);
	EXPECT_EQ(LMCSRVGetDevClockSpeed(connection_, &hz), 0u);
	EXPECT_EQ(LMCSRVGetDevClockSpeed(nullptr, &hz), 0u);
}

TEST_F(ServicesMiscTest, CacheBatchLifecycle)
{
	const int live = SvcTestLiveHandles("cache_batch");
	LMCSRV_CACHE_BATCH batch = nullptr;
	ASSERT_EQ(LMCSRVCacheBatchOpCreate(connection_, &batch), LMCSRV_OK);
	EXPECT_EQ(SvcTestLiveHandles("cache_batch"), live + 1);
	// The last argument decides what is accepted, and it depends on whether the batch has started:
	// 3 is refused here while 1 passes, and after the start 3 passes while 2 is refused.
	EXPECT_NE(LMCSRVCacheBatchOpAdd(batch, nullptr, 0, 64, 3), LMCSRV_OK) << "batched before start";
	EXPECT_EQ(LMCSRVCacheBatchOpAdd(batch, nullptr, 0, 64, 1), LMCSRV_OK);
	ASSERT_EQ(LMCSRVCacheBatchOpStart(batch), LMCSRV_OK);
	EXPECT_EQ(LMCSRVCacheBatchOpAdd(batch, nullptr, 0, 64, 3), LMCSRV_OK);
	EXPECT_NE(LMCSRVCacheBatchOpAdd(batch, nullptr, 0, 64, 2), LMCSRV_OK);
	EXPECT_EQ(LMCSRVCacheBatchOpExec(batch), LMCSRV_OK);
	EXPECT_EQ(LMCSRVCacheBatchOpDestroy(batch), LMCSRV_OK);
	EXPECT_EQ(SvcTestLiveHandles("cache_batch"), live);
	// The batch was destroyed above, so running it again must give an error.
	EXPECT_NE(LMCSRVCacheBatchOpExec(batch), LMCSRV_OK);
	EXPECT_NE(LMCSRVCacheBatchOpCreate(nullptr, &batch), LMCSRV_OK);
}

TEST_F(ServicesMiscTest, StoppingTheDeferredWorkerNeedsAConnection)
{
	EXPECT_EQ(LMCSRVKillDeferredWorker(connection_), LMCSRV_OK);
	EXPECT_NE(LMCSRVKillDeferredWorker(nullptr), LMCSRV_OK);
}

}  // namespace
