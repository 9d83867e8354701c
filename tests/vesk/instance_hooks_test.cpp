// The first- and last-instance work: hooks once each under the instance count, the UUID text,
// and the instance's resources released at destroy.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app_hint.h"
#include "spv_hook_counter.h"
#include "core_fixture.h"
#include "svcbridge_test.h"
#include "temp_dir.h"

namespace {

// Returns a live instance the caller must destroy. The check is EXPECT_EQ because the fatal ASSERT
// macros need a void function; after a failed create the test goes on with whatever h holds.
// appName is the name that hints set through SvcTestSetAppHint are matched against.
VkInstance Make(const char* appName = nullptr) {
    VkApplicationInfo sApp{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, appName, 0, nullptr, 0, 0};
    VkInstanceCreateInfo sInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &sApp, 0, nullptr, 0, nullptr};
    VkInstance h = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateInstance(&sInfo, nullptr, &h), VK_SUCCESS);
    return h;
}

int OpenDescriptors() {
    int n = 0;
    // F_GETFD gives -1 for a number that is not open, so each open descriptor adds 1. The probe
    // opens nothing itself, and descriptors from 1024 up are not counted.
    for (int fd = 0; fd < 1024; ++fd) n += (fcntl(fd, F_GETFD) != -1);
    return n;
}

TEST(InstanceHooks, FirstCreateAndLastDestroyRunTheHooksOnce) {
    uint32_t init0 = 0, deinit0 = 0, init = 0, deinit = 0;
    // The counters run on across tests, so every check compares against this baseline.
    VeskSpvHookCalls(&init0, &deinit0);
    VkInstance a = Make();
    VkInstance b = Make();
    VeskSpvHookCalls(&init, &deinit);
    // One call for two creates: b arrived while a was still alive.
    EXPECT_EQ(init - init0, 1u);
    EXPECT_STREQ(VeskPipelineCacheUUID(), "3 19 6 8");
    vkDestroyInstance(a, nullptr);
    VeskSpvHookCalls(&init, &deinit);
    EXPECT_EQ(deinit - deinit0, 0u);
    vkDestroyInstance(b, nullptr);
    VeskSpvHookCalls(&init, &deinit);
    EXPECT_EQ(deinit - deinit0, 1u);
    // A later first instance repeats the first-instance work.
    VkInstance c = Make();
    VeskSpvHookCalls(&init, &deinit);
    // Still measured from the first baseline: one call for a, none for b, one for c.
    EXPECT_EQ(init - init0, 2u);
    vkDestroyInstance(c, nullptr);
}

TEST(InstanceHooks, ConcurrentCreatesAndDestroysBalance) {
    uint32_t init0 = 0, deinit0 = 0, init = 0, deinit = 0;
    VeskSpvHookCalls(&init0, &deinit0);
    VkInstance keep = Make();  // holds the count above zero: no hook may run below
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // Four threads make 25 create and destroy pairs each, so 100 instances come and go
            // while keep is alive.
            for (int i = 0; i < 25; ++i) vkDestroyInstance(Make("threaded"), nullptr);
        });
    }
    for (auto& th : threads) th.join();
    VeskSpvHookCalls(&init, &deinit);
    // The single call belongs to keep, which was created after the baseline was read.
    EXPECT_EQ(init - init0, 1u);
    EXPECT_EQ(deinit - deinit0, 0u);
    vkDestroyInstance(keep, nullptr);
}

TEST(InstanceHooks, DebugLogFileIsClosedWithItsInstance) {
    SvcTestReset();
    const test_support::TempDirectory dir;
    const std::string path = dir.File("vesk_debug_log.txt");
    SvcTestSetAppHint("logging_app", "DebugLogFile", path.c_str());
    // Taken once the directory and hint are set up, so the only difference expected later is the
    // log file.
    const int before = OpenDescriptors();
    // Repeating the cycle shows that a descriptor left open by one instance would carry over into
    // the next count.
    for (int i = 0; i < 3; ++i) {
        VkInstance h = Make("logging_app");
        EXPECT_EQ(OpenDescriptors(), before + 1);
        vkDestroyInstance(h, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
    SvcTestReset();
}

TEST(InstanceHooks, UnopenableLogFileFailsWithoutPublishingOrKeepingHints) {
    SvcTestReset();
    const uint32_t debugLevel = VeskGetDebugLevel();
    uint32_t init0 = 0, deinit0 = 0, init = 0, deinit = 0;
    VeskSpvHookCalls(&init0, &deinit0);
    const int states = SvcTestLiveHandles("apphint_state");
    SvcTestSetAppHint("badlog", "DebugLogFile", "/nonexistent-dir/x/log.txt");
    SvcTestSetAppHint("badlog", "DebugLevel", "0");
    SvcTestSetAppHint("badlog", "Serialize", "1");
    // Built by hand because Make expects VK_SUCCESS.
    VkApplicationInfo sApp{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "badlog", 0, nullptr, 0, 0};
    VkInstanceCreateInfo sInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &sApp, 0, nullptr, 0, nullptr};
    // A non-null marker shows any write to the output handle, even one of VK_NULL_HANDLE.
    VkInstance h = reinterpret_cast<VkInstance>(0x77);
    EXPECT_EQ(vkCreateInstance(&sInfo, nullptr, &h), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(h, reinterpret_cast<VkInstance>(0x77));  // never handed out
    EXPECT_EQ(VeskGetDebugLevel(), debugLevel);         // hints of the failed call undone
    EXPECT_EQ(VeskAppHints().ui32Serialize, 0u);
    EXPECT_EQ(SvcTestLiveHandles("apphint_state"), states);
    VeskSpvHookCalls(&init, &deinit);
    EXPECT_EQ(init, init0);
    SvcTestReset();
}

// A reader never sees a mixture of two writes: a hint and its found flag (or any two hints) read
// together always come from the same instance's reading.
TEST(AppHints, EveryReadIsOneWritesSnapshot) {
    const VESK_APP_HINTS saved = VeskAppHints();
    VESK_APP_HINTS a, b;
    // Filling whole structs sets the padding too, which the memcmp below also compares.
    std::memset(&a, 0, sizeof(a));
    std::memset(&b, 0xFF, sizeof(b));
    a.ui32RobustBufferAccess = 0;
    a.bRobustBufferAccessFound = 0;
    b.ui32RobustBufferAccess = 1;
    b.bRobustBufferAccessFound = 1;
    // Published before the reader starts, so the first read cannot return the saved hints and
    // count as mixed.
    VeskSetAppHints(&a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Even i writes b and odd i writes a, so neighbouring writes always differ.
        for (int i = 0; i < 500000; ++i) VeskSetAppHints(i & 1 ? &a : &b);
        stop = true;
    });
    uint32_t mixed = 0, reads = 0;
    // The reads == 0 test forces at least one read even if the writer finishes first.
    while (!stop || reads == 0) {
        const VESK_APP_HINTS h = VeskAppHints();
        ++reads;
        // A torn read, such as value 1 with found flag 0, equals neither pattern.
        if (std::memcmp(&h, &a, sizeof(h)) != 0 && std::memcmp(&h, &b, sizeof(h)) != 0) ++mixed;
    }
    // Joined before the restore, so no late write can replace the saved hints.
    writer.join();
    EXPECT_EQ(mixed, 0u) << "of " << reads << " reads";
    VeskSetAppHints(&saved);
}

}  // namespace
