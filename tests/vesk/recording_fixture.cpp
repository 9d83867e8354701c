/*
 * Opens by hand the connection, memory context, heaps and compiler-context mutex that recording
 * needs on CoreTest's device, and supplies host callbacks that count and can refuse allocations.
 * SetUp goes from the connection to the memory context to the heaps, since each call takes the
 * handle the one before it filled in; TearDown goes back the other way. The callbacks find their
 * counters through pUserData, so a CountingAllocator must stay at its address while its callbacks
 * are in use.
 */
#include "recording_fixture.h"

#include <algorithm>

#include "android_test.h"
#include "svcbridge_test.h"

CountingAllocator::CountingAllocator() {
    callbacks.pUserData = this;
    callbacks.pfnAllocation = [](void* user, size_t size, size_t, VkSystemAllocationScope) -> void* {
        auto* self = static_cast<CountingAllocator*>(user);
        if (self->Fail()) return nullptr;
        ++self->live;
        ++self->made;
        return std::malloc(size);
    };
    callbacks.pfnReallocation = [](void* user, void* p, size_t size, size_t,
                                   VkSystemAllocationScope) -> void* {
        auto* self = static_cast<CountingAllocator*>(user);
        if (self->Fail()) return nullptr;
        // Growing an existing block leaves the number of live blocks as it was; a null p makes
        // this a first allocation. A refused call has returned by now, so the old block stays
        // valid and counted.
        if (!p) ++self->live;
        ++self->made;
        return std::realloc(p, size);
    };
    callbacks.pfnFree = [](void* user, void* p) {
        if (p) --static_cast<CountingAllocator*>(user)->live;
        std::free(p);
    };
}

void RecordingTest::SetUp() {
    CoreTest::SetUp();
    CreateInstance(0);
    ASSERT_NE(device_, nullptr);
    ASSERT_EQ(LMCSRVConnect(&device_->hConnection), LMCSRV_OK);
    ASSERT_EQ(LMCSRVCreateDeviceMemContext(device_->hConnection, &device_->hDevMemContext), LMCSRV_OK);
    ASSERT_EQ(LMCSRVFindHeapByName(device_->hDevMemContext, "General", &device_->hGeneralHeap), LMCSRV_OK);
    ASSERT_EQ(LMCSRVFindHeapByName(device_->hDevMemContext, "PDS Code and Data", &device_->hPDSHeap),
              LMCSRV_OK);
    ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(device_->hPDSHeap, &device_->ui64PDSHeapBase), LMCSRV_OK);
    ASSERT_EQ(LMCSRVFindHeapByName(device_->hDevMemContext, "VisTest", &device_->hVisTestHeap), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(device_->hVisTestHeap, &device_->ui64VisTestHeapBase),
              LMCSRV_OK);
    ASSERT_EQ(LMCSRVFindHeapByName(device_->hDevMemContext, "VSC Code", &device_->hVSCHeap), LMCSRV_OK);
    ASSERT_EQ(pthread_mutex_init(&device_->sCompilerContextMutex, nullptr), 0);
    pdsBase_ = device_->ui64PDSHeapBase;
    visTestBase_ = device_->ui64VisTestHeapBase;
}

void RecordingTest::TearDown() {
    if (device_) {
        pthread_mutex_destroy(&device_->sCompilerContextMutex);
        // The memory context was made on the connection, so it goes before the connection closes.
        if (device_->hDevMemContext) LMCSRVDestroyDeviceMemContext(device_->hDevMemContext);
        if (device_->hConnection) LMCSRVDisconnect(device_->hConnection);
    }
    CoreTest::TearDown();
}

void RecordingTest::CaptureLog() {
    AndroidLogClear();
    VeskSetDebugLevel(1);
}

bool RecordingTest::Logged(const std::string& text) const {
    auto texts = LogTexts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
}
