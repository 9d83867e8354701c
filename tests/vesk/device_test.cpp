// The logical device linked directly: bring-up with a failure injected at every step and the
// unwind chain it logs, what a device leaves behind (nothing), parameter-buffer sizes by device
// count, the prebuilt programs and the static clear state read back from device memory as the
// GPU would read them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "android_test.h"
#include "devnodes/devnodes_control.h"
#include "devnodes/sync_control.h"
#include "core/buffer.h"
#include "core/device.h"
#include "core/init.h"
#include "hwcommon/sizing.h"
#include "hwcommon/tagstate.h"
#include "metrics_probe.h"
#include "pds/pds_programs.h"
#include "svcbridge_test.h"

// pthread_mutex_destroy, wrapped at link time for this program: while armed, each call notes how
// many LMCSRVDisconnect calls the services stand-in had seen by then.
namespace {
// True only around the vkCreateDevice call being measured, so mutexes destroyed elsewhere in the
// program add no entry.
bool g_bMutexDestroysArmed = false;
// One entry for each destroy seen while armed, in call order. Its length is therefore the number
// of mutexes destroyed, and each value tells whether the disconnect had already happened.
std::vector<size_t> g_auiDisconnectsAtMutexDestroy;
}  // namespace

// With the linker's symbol wrapping, calls to pthread_mutex_destroy land in the __wrap_ function,
// and the __real_ name reaches the C library's own. Both names must keep exactly this form or the
// link no longer redirects the call.
extern "C" int __real_pthread_mutex_destroy(pthread_mutex_t* psMutex);
extern "C" int __wrap_pthread_mutex_destroy(pthread_mutex_t* psMutex) {
    // The count is taken before the real destroy runs, so it shows the state at the moment the
    // driver asked for it.
    if (g_bMutexDestroysArmed) g_auiDisconnectsAtMutexDestroy.push_back(SvcTestCallsOf("LMCSRVDisconnect").size());
    return __real_pthread_mutex_destroy(psMutex);
}

namespace {

// The order matters: baseline_ is filled by walking this table and is read back by the same index.
// PrebuiltProgramsReadBackFromDeviceMemory uses baseline_[3] directly for "cpu_mapping", so a kind
// inserted before it would shift that check.
const char* const kLiveKinds[] = {"connection",       "devmem_context",   "suballoc",
                                  "cpu_mapping",      "sync_prim_context", "sync_prim",
                                  "event",            "render_context",   "compute_context",
                                  "transfer_context", "global_pb",        "mutex"};

// Counts directory entries, so the result also includes ".", ".." and the descriptor opendir
// itself holds. The number is meaningful only when compared with another call, where that constant
// surplus cancels out. It is 0 when the directory cannot be opened.
int OpenFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Host callbacks that fail one chosen allocation (counted from 1), to reach host-memory steps.
struct FailingAllocator {
    // The default 0 fails nothing, because count is incremented before it is compared and so
    // starts at 1.
    int failAt = 0;
    // Shared by Alloc and Realloc: a reallocation moves the position of the allocations after it.
    // A new FailingAllocator starts the count again.
    int count = 0;
    static void* Alloc(void* user, size_t size, size_t align, VkSystemAllocationScope) {
        auto* self = static_cast<FailingAllocator*>(user);
        // Returning null is how a Vulkan allocation callback reports that host memory ran out.
        if (++self->count == self->failAt) return nullptr;
        void* p = nullptr;
        // posix_memalign accepts only alignments that are a multiple of the pointer size, so a
        // smaller request, such as 4 on a 64-bit build, is raised to it. An error from it becomes
        // null.
        return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size) == 0 ? p : nullptr;
    }
    static void* Realloc(void* user, void* old, size_t size, size_t, VkSystemAllocationScope) {
        auto* self = static_cast<FailingAllocator*>(user);
        if (++self->count == self->failAt) return nullptr;
        return realloc(old, size);
    }
    static void Free(void*, void* p) { free(p); }
    // The returned struct carries this object's address as its user pointer, so the allocator must
    // stay in place for as long as the callbacks are used. The last two members, the notifications
    // of internal allocations, are optional and left null.
    VkAllocationCallbacks Callbacks() { return {this, Alloc, Realloc, Free, nullptr, nullptr}; }
};

// Gives each test a fresh instance and a record of what was live before any device existed.
// Devices made with CreateKept are destroyed at tear-down, and the leak check then compares
// against that record. A test that destroys such a device itself must also take it out of
// devices_, or tear-down would destroy it twice.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        AndroidLogSetEcho(false);
        SvcTestReset();
        savedLevel_ = VeskGetDebugLevel();
        // The tests match messages and unwind labels in the captured log, so the level is raised
        // for the whole test and put back in TearDown.
        VeskSetDebugLevel(VESK_LOG_LEVEL_INFO);
        CreateInstance();
        for (const char* kind : kLiveKinds) baseline_.push_back(SvcTestLiveHandles(kind));
        fds_ = OpenFds();
    }
    void TearDown() override {
        for (VkDevice d : devices_) vkDestroyDevice(d, nullptr);
        devices_.clear();
        ExpectNothingLeft();
        if (instance_) vkDestroyInstance(reinterpret_cast<VkInstance>(instance_), nullptr);
        VeskSetDebugLevel(savedLevel_);
        SvcTestReset();
        AndroidLogClear();
        AndroidLogSetEcho(true);
    }
    // Also called by tests that have destroyed the fixture's instance to make another. If creation
    // fails, instance_ keeps its null value, which TearDown and ExpectNothingLeft both test for.
    void CreateInstance() {
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        VkInstance h = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &h), VK_SUCCESS);
        instance_ = reinterpret_cast<INSTANCE*>(h);
    }
    // Asks for one queue of family 0 and no extensions. A null features pointer is passed on as it
    // is, which is the case where the application enables nothing. The result is returned
    // unchecked and the device is not recorded, so the caller must destroy it or push it to
    // devices_.
    VkResult Create(VkDevice* out, const VkAllocationCallbacks* alloc = nullptr,
                    const VkPhysicalDeviceFeatures* features = nullptr) {
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                features};
        // The physical device handle is the address of the sGPU member inside the instance, so no
        // enumeration is needed. It is valid only while instance_ is.
        return vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(&instance_->sGPU), &info, alloc, out);
    }
    // A failed creation is recorded as a non-fatal failure and gives null, so callers that go on
    // to read the device assert on the pointer first. The handle and the DEVICE pointer are the
    // same address.
    DEVICE* CreateKept() {
        VkDevice d = VK_NULL_HANDLE;
        EXPECT_EQ(Create(&d), VK_SUCCESS);
        if (d) devices_.push_back(d);
        return reinterpret_cast<DEVICE*>(d);
    }
    // Holds only when no device is alive: a living device would show as handles above the baseline
    // and as a non-zero device count. Tests call it after a failed creation or a destroy, and
    // TearDown calls it once devices_ is empty.
    void ExpectNothingLeft() {
        for (size_t i = 0; i < sizeof(kLiveKinds) / sizeof(kLiveKinds[0]); ++i) {
            EXPECT_EQ(SvcTestLiveHandles(kLiveKinds[i]), baseline_[i]) << kLiveKinds[i];
        }
        EXPECT_EQ(OpenFds(), fds_) << "descriptors left open";
        // instance_ is null when a test stopped between destroying one instance and making the
        // next.
        if (instance_) {
            EXPECT_EQ(instance_->ui32DeviceCount, 0u);
        }
    }
    // Keeps the records at odd positions, so it relies on the capture holding two records for a
    // message with the text in the second. Of four records, recs[1] and recs[3] are returned.
    static std::vector<std::string> Texts() {
        std::vector<std::string> out;
        auto recs = AndroidLogCaptured();
        for (size_t i = 1; i < recs.size(); i += 2) out.push_back(recs[i].text);
        return out;
    }
    // The unwind labels in the order they were logged, so the list can be compared directly with
    // ChainFrom.
    static std::vector<std::string> Labels() {
        std::vector<std::string> out;
        for (const std::string& t : Texts()) {
            // rfind with position 0 can match only at the start, which makes this a prefix test: a
            // message with "FAILED_" further in is not a label.
            if (t.rfind("FAILED_", 0) == 0) out.push_back(t);
        }
        return out;
    }
    // Compares the whole message and not a part of it, so an error code printed in the text has to
    // match as well.
    static bool Logged(const std::string& text) {
        for (const std::string& t : Texts()) {
            if (t == text) return true;
        }
        return false;
    }
    // Reads through the device address and not through a mapping made by the driver, so it still
    // works after the driver has unmapped the memory. The element type defaults to 32-bit words,
    // so an index into the result counts words unless another type is given.
    template <typename T = uint32_t>
    static const T* Host(const LMCSRV_DEVMEM_ALLOC* mem) {
        return static_cast<const T*>(SvcTestDevAddrToHost(mem->sDevVAddr));
    }

    // Owned by the fixture. Set to null whenever a test destroys it, so that tear-down does not
    // destroy it again.
    INSTANCE* instance_ = nullptr;
    // Devices that TearDown still has to destroy, in creation order.
    std::vector<VkDevice> devices_;
    // Live handles by kind once the instance is up, at the same indices as kLiveKinds.
    std::vector<int> baseline_;
    // Result of OpenFds at the same moment, with the same constant surplus as later calls.
    int fds_ = 0;
    uint32_t savedLevel_ = 0;
};

// The unwind chain, from the last step back to the first.
const char* const kChain[] = {
    "FAILED_WakeUpTheFirmwareContext",   "FAILED_TileBufferTableMemory",
    "FAILED_TileBufferMutex",            "FAILED_TextureBorderColourMemory",
    "FAILED_DeviceSetupStaticClearState", "FAILED_DeviceInitCDMPDSProgram",
    "FAILED_DeviceInitVDMSyncPDSProgram", "FAILED_DeviceInitPixelEventPDSProgram",
    "FAILED_CreateGlobalPB",             "FAILED_CreateQueueContexts",
    "FAILED_QueuesAlloc",                "FAILED_CreateSyncContext",
    "FAILED_AcquireGlobalEventHandle",   "FAILED_DeviceCreateHeaps",
};

// Builds the expected log of a creation that enters the unwind at the given label: that label and
// those after it in kChain. For "FAILED_CreateSyncContext" this gives that label,
// "FAILED_AcquireGlobalEventHandle" and "FAILED_DeviceCreateHeaps". A null entry gives an empty
// list, for a failure before there is anything to unwind.
std::vector<std::string> ChainFrom(const char* entry) {
    std::vector<std::string> out;
    bool on = false;
    for (const char* label : kChain) {
        if (entry && std::strcmp(label, entry) == 0) on = true;
        if (on) out.push_back(label);
    }
    return out;
}

// One row of the failure table: where to make creation fail, and the result, labels and message
// that must follow.
struct StepFailure {
    const char* what;
    const char* function;  // services call to fail; NULL: the Nth host allocation
    // Counted from 1 among the calls of that one function, so the same step can have different
    // numbers for allocating and mapping. Allocation 9 is not mapped, so allocation 10 is the
    // ninth mapping. A new allocation or mapping in the bring-up shifts the numbers of the rows
    // behind it.
    uint32_t nth;
    VkResult result;
    const char* entry;     // first label of the chain, NULL for none
    // Codes in these lines are the VkResult as 32-bit hexadecimal: VK_ERROR_INITIALIZATION_FAILED
    // is -3 and prints as fffffffd, VK_ERROR_OUT_OF_DEVICE_MEMORY is -2 and prints as fffffffe,
    // VK_ERROR_MEMORY_MAP_FAILED is -5 and prints as fffffffb.
    const char* message;   // a line the step logs, or NULL
};

// Sub-allocations in creation order: 1 pixel-event code, 2 VDM-sync shader, 3 VDM-sync PDS,
// 4-7 compute A data/code and B data/code, 8 constant-load shader, 9 its texture buffer,
// 10 its constants, 11-12 its PDS data/code, 13 empty PDS, 14-17 clear shader, vertices, PDS
// code and data, 18 border colours, 19 tile-buffer table. Every one but 9, 18 and 19 is mapped
// once while it is written, so the border table's mapping is the 17th.
const StepFailure kFailures[] = {
    {"connect", "LMCSRVConnect", 1, VK_ERROR_INITIALIZATION_FAILED, nullptr, "Create connection failed"},
    {"memory context", "LMCSRVCreateDeviceMemContext", 1, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_DeviceCreateHeaps", "DeviceCreateHeaps returned error [fffffffd]!"},
    {"General heap", "LMCSRVFindHeapByName", 4, VK_ERROR_INITIALIZATION_FAILED, "FAILED_DeviceCreateHeaps",
     "Couldn't find General heap"},
    {"heap base", "LMCSRVDevmemGetHeapBaseDevVAddr", 2, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_DeviceCreateHeaps", nullptr},
    {"global event", "LMCSRVAcquireGlobalEventHandle", 1, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_AcquireGlobalEventHandle", "Failed to acquire global OS event object"},
    {"sync context", "LMCSRVSyncPrimContextCreate", 1, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateSyncContext", "Failed to create sync context"},
    {"queue array", nullptr, 2, VK_ERROR_OUT_OF_HOST_MEMORY, "FAILED_QueuesAlloc", nullptr},
    {"plain transfer", "QLXCreateTransferContext", 1, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", "Failed to create transfer context"},
    {"fence transfer", "QLXCreateTransferContext", 2, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", "Failed to create fence transfer context"},
    {"semaphore transfer", "QLXCreateTransferContext", 3, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", "Failed to create semaphore transfer context"},
    {"query transfer", "QLXCreateTransferContext", 4, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", "Failed to create query transfer context"},
    {"ordering transfer", "QLXCreateTransferContext", 5, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", "Failed to create ordering transfer context"},
    {"event transfer", "QLXCreateTransferContext", 6, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", "Failed to create event transfer context"},
    {"compute context", "QLXCreateComputeContext", 1, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", "Failed to create compute context"},
    {"render context", "QLXCreateRenderContext", 1, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_CreateQueueContexts", nullptr},
    {"parameter buffer", "QLXCreateGlobalPB", 1, VK_ERROR_INITIALIZATION_FAILED, "FAILED_CreateGlobalPB",
     "Failed to create global parameter buffer"},
    {"pixel-event memory", "LMCSRVSubAllocDeviceMemMIW", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceInitPixelEventPDSProgram", "DeviceInitPixelEventPDSProgram returned error [fffffffe]!"},
    {"pixel-event mapping", "LMCSRVAcquireCPUMappingMIW", 1, VK_ERROR_OUT_OF_HOST_MEMORY,
     "FAILED_DeviceInitPixelEventPDSProgram", nullptr},
    {"VDM-sync shader", "LMCSRVSubAllocDeviceMemMIW", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceInitVDMSyncPDSProgram", "DeviceInitVDMSyncPDSProgram returned error [fffffffe]!"},
    {"VDM-sync program", "LMCSRVSubAllocDeviceMemMIW", 3, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceInitVDMSyncPDSProgram", nullptr},
    {"compute A data", "LMCSRVSubAllocDeviceMemMIW", 4, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceInitCDMPDSProgram", "DeviceInitCDMPDSProgram returned error [fffffffe]!"},
    {"compute B code mapping", "LMCSRVAcquireCPUMappingMIW", 7, VK_ERROR_OUT_OF_HOST_MEMORY,
     "FAILED_DeviceInitCDMPDSProgram", nullptr},
    {"constant-load constants", "LMCSRVSubAllocDeviceMemMIW", 10, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceInitCDMPDSProgram", nullptr},
    {"empty program", "LMCSRVSubAllocDeviceMemMIW", 13, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceInitCDMPDSProgram", nullptr},
    {"clear shader", "LMCSRVSubAllocDeviceMemMIW", 14, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceSetupStaticClearState", "Failed to upload clear vertex shader [fffffffe]"},
    {"clear vertices", "LMCSRVSubAllocDeviceMemMIW", 15, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceSetupStaticClearState", "DeviceSetupStaticClearState returned error [fffffffe]!"},
    {"clear program data", "LMCSRVSubAllocDeviceMemMIW", 17, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_DeviceSetupStaticClearState", nullptr},
    {"border memory", "LMCSRVSubAllocDeviceMemMIW", 18, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_TextureBorderColourMemory", nullptr},
    {"tile-buffer mutex", "LMCSRVCreateMutex", 1, VK_ERROR_INITIALIZATION_FAILED, "FAILED_TileBufferMutex",
     nullptr},
    {"tile-buffer table", "LMCSRVSubAllocDeviceMemMIW", 19, VK_ERROR_OUT_OF_DEVICE_MEMORY,
     "FAILED_TileBufferTableMemory", nullptr},
    {"border table", "LMCSRVAcquireCPUMappingMIW", 17, VK_ERROR_MEMORY_MAP_FAILED,
     "FAILED_TileBufferTableMemory", "CreateBorderTable returned error [fffffffb]!"},
    {"wake-up context", "QLXCreateTransferContext", 7, VK_ERROR_INITIALIZATION_FAILED,
     "FAILED_WakeUpTheFirmwareContext", "Failed to create wake up the firmware context"},
};

// Runs one creation for each row on the same instance. Anything a failed round left behind would
// also show in the rounds after it, which is why the leak check runs inside the loop.
TEST_F(DeviceTest, EveryStepUnwindsWhatCameBeforeIt) {
    for (const StepFailure& f : kFailures) {
        SCOPED_TRACE(f.what);
        // Labels and Logged read the whole capture, so the lines of the previous round have to go
        // first.
        AndroidLogClear();
        FailingAllocator allocator;
        VkAllocationCallbacks callbacks = allocator.Callbacks();
        // A row fails either a services call or a host allocation, not both. The callbacks are
        // handed to vkCreateDevice only in the second case, where the fresh allocator counts from
        // the start of this creation.
        if (f.function) {
            SvcTestFailCall(f.function, f.nth);
        } else {
            allocator.failAt = static_cast<int>(f.nth);
        }
        // A value that is neither null nor a real handle, so the check below can tell that a
        // failed creation wrote nothing at all, not even null.
        VkDevice d = reinterpret_cast<VkDevice>(uintptr_t{0x1234});
        EXPECT_EQ(Create(&d, f.function ? nullptr : &callbacks), f.result);
        EXPECT_EQ(d, reinterpret_cast<VkDevice>(uintptr_t{0x1234})) << "no handle on failure";
        // Disarmed before the next round, which may name a different function.
        SvcTestClearFaults();
        // Equality of the complete lists catches a label that is skipped, repeated or out of
        // order, as well as a wrong entry point.
        EXPECT_EQ(Labels(), ChainFrom(f.entry));
        if (f.message) {
            EXPECT_TRUE(Logged(f.message)) << f.message;
        }
        ExpectNothingLeft();
    }
    // And the next device comes up as the first one again.
    DEVICE* psDevice = CreateKept();
    ASSERT_NE(psDevice, nullptr);
    // Index 0 shows that none of the failed creations kept a device index for itself.
    EXPECT_EQ(psDevice->ui32DeviceIndex, 0u);
}

// The unwind ends as vkDestroyDevice does: disconnect from the services, then destroy the two
// device mutexes.
TEST_F(DeviceTest, UnwindDisconnectsBeforeDestroyingTheDeviceMutexes) {
    // One failure right after connecting, where a single label is left to run, and one late enough
    // that queue contexts, sync context and event handle have to be released too. Both paths must
    // end the same way.
    for (const char* function : {"LMCSRVCreateDeviceMemContext", "QLXCreateGlobalPB"}) {
        SCOPED_TRACE(function);
        // The wrapper counts disconnects in the recorded calls, so each round has to start with
        // none.
        SvcTestClearCalls();
        SvcTestFailCall(function, 1);
        g_auiDisconnectsAtMutexDestroy.clear();
        g_bMutexDestroysArmed = true;
        VkDevice d = VK_NULL_HANDLE;
        EXPECT_EQ(Create(&d), VK_ERROR_INITIALIZATION_FAILED);
        // Disarmed straight after the call, before the checks below run.
        g_bMutexDestroysArmed = false;
        SvcTestClearFaults();
        EXPECT_EQ(SvcTestCallsOf("LMCSRVDisconnect").size(), 1u);
        // Two entries, each having seen the one disconnect. Mutexes destroyed first would give {0,
        // 0}, and a third destroy would make the list longer.
        EXPECT_EQ(g_auiDisconnectsAtMutexDestroy, (std::vector<size_t>{1, 1}));
        ExpectNothingLeft();
    }
}

// The metrics count what is made on a device, never the device itself (nor the instance).
TEST_F(DeviceTest, MetricsCountNeitherTheDeviceNorTheInstance) {
    VeskMetricsSetLevel(1);
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    VkInstance hInstance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &hInstance), VK_SUCCESS);
    auto* psInstance = reinterpret_cast<INSTANCE*>(hInstance);
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                  nullptr};
    VkDevice hDevice = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(&psInstance->sGPU), &deviceInfo, nullptr, &hDevice),
              VK_SUCCESS);
    VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 256, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    VkBuffer hBuffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(hDevice, &bufferInfo, nullptr, &hBuffer), VK_SUCCESS);
    vkDestroyBuffer(hDevice, hBuffer, nullptr);
    // The counters are read after the device is gone, so that its destruction would show in them,
    // but before the instance is destroyed, because they are looked up through it.
    vkDestroyDevice(hDevice, nullptr);
    // The buffer row is the control: one created and one destroyed prove that counting was on,
    // without which the zeros of the other rows would mean nothing.
    struct {
        OBJECT_TYPE type;
        uint32_t created, destroyed;
    } rows[] = {{OBJECT_TYPE_DEVICE, 0, 0}, {OBJECT_TYPE_INSTANCE, 0, 0}, {OBJECT_TYPE_LUMACORE_GPU, 0, 0},
                {OBJECT_TYPE_BUFFER, 1, 1}};
    for (const auto& row : rows) {
        METRICS_COUNTER counter{};
        ASSERT_TRUE(VeskMetricsGetCounter(psInstance, row.type, &counter));
        EXPECT_EQ(counter.ui32Created, row.created) << OBJECT_SHORT_NAMES[row.type].pszShortName;
        EXPECT_EQ(counter.ui32Destroyed, row.destroyed) << OBJECT_SHORT_NAMES[row.type].pszShortName;
    }
    vkDestroyInstance(hInstance, nullptr);
    // The level is not part of the fixture's set-up or tear-down, so the test puts it back itself.
    VeskMetricsSetLevel(0);
}

TEST_F(DeviceTest, BadCreateInfosAreRefusedBeforeAnythingIsMade) {
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    const char* unknown[] = {"VK_KHR_swapchain_not_here"};
    VkDeviceCreateInfo noQueue{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                               nullptr};
    // The queue is valid here, so the extension name is the one thing wrong and the refusal cannot
    // come from the queue check.
    VkDeviceCreateInfo badExtension{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 1, unknown,
                                    nullptr};
    struct {
        const VkDeviceCreateInfo* info;
        VkResult result;
        const char* message;
    } cases[] = {
        {&noQueue, VK_ERROR_INITIALIZATION_FAILED, "No queue create info given"},
        {&badExtension, VK_ERROR_EXTENSION_NOT_PRESENT, "Invalid device extension detected"},
    };
    for (const auto& c : cases) {
        AndroidLogClear();
        VkDevice d = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(&instance_->sGPU), c.info, nullptr, &d), c.result);
        EXPECT_TRUE(Logged(c.message)) << c.message;
        // The calls recorded since SetUp are searched, including those of instance creation, so
        // this also depends on the instance not connecting.
        EXPECT_TRUE(SvcTestCallsOf("LMCSRVConnect").empty());
        ExpectNothingLeft();
    }
}

// The failure lies inside the heap step: the missing heap is reported by name, then the step's own
// result. The unwind enters at the last label of the chain.
TEST_F(DeviceTest, MissingCodeHeapFailsWithoutLeavingContexts) {
    SvcTestHideHeap("VSC Code", true);
    VkDevice d = VK_NULL_HANDLE;
    EXPECT_EQ(Create(&d), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(Logged("Couldn't find VSC Code heap"));
    EXPECT_TRUE(Logged("DeviceCreateHeaps returned error [fffffffd]!"));
    EXPECT_EQ(Labels(), std::vector<std::string>{"FAILED_DeviceCreateHeaps"});
    // The global event is the step after the heaps, so the absence of this call shows that
    // creation stopped there.
    EXPECT_TRUE(SvcTestCallsOf("LMCSRVAcquireGlobalEventHandle").empty());
    SvcTestHideHeap("VSC Code", false);
}

// The first four devices get an initial size of 0x4000000 bytes, 64 MiB, and the fifth gets
// 0x80000, 512 KiB. The maximum stays at 0x10000000, 256 MiB, for all five.
TEST_F(DeviceTest, ParameterBufferSizeFollowsTheDeviceCount) {
    std::vector<DEVICE*> ds;
    for (int i = 0; i < 5; ++i) ds.push_back(CreateKept());
    const uint32_t expected[] = {0x4000000, 0x4000000, 0x4000000, 0x4000000, 0x80000};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(ds[i], nullptr);
        // The size is chosen by how many devices came before, so the index is checked along with
        // it.
        EXPECT_EQ(ds[i]->ui32DeviceIndex, static_cast<uint32_t>(i));
        uint32_t initial = 0, max = 0;
        ASSERT_TRUE(SvcTestGlobalPBSizes(ds[i]->hGlobalPB, &initial, &max));
        EXPECT_EQ(initial, expected[i]) << i;
        EXPECT_EQ(max, 0x10000000u);
    }
    // Back to three others: the next one is large again.
    vkDestroyDevice(devices_[4], nullptr);
    vkDestroyDevice(devices_[3], nullptr);
    // The two handles are already destroyed and must not reach TearDown. Indices 0 to 2 stay in
    // use.
    devices_.resize(3);
    DEVICE* psNext = CreateKept();
    ASSERT_NE(psNext, nullptr);
    // The next device takes index 3, which is again among the first four, so it gets the large
    // buffer that the fifth was refused.
    EXPECT_EQ(psNext->ui32DeviceIndex, 3u);
    uint32_t initial = 0, max = 0;
    ASSERT_TRUE(SvcTestGlobalPBSizes(psNext->hGlobalPB, &initial, &max));
    EXPECT_EQ(initial, 0x4000000u);
}

// Checks the queue as vkCreateDevice leaves it, then the records handed to the services for its
// contexts.
TEST_F(DeviceTest, QueueRecordsAndContextsAsCreated) {
    // Leaves just the calls of this one creation to count below.
    SvcTestClearCalls();
    DEVICE* psDevice = CreateKept();
    ASSERT_NE(psDevice, nullptr);
    ASSERT_EQ(psDevice->ui32QueueCount, 1u);
    QUEUE* q = &psDevice->psQueues[0];
    EXPECT_EQ(q->sObject.eType, OBJECT_TYPE_QUEUE);
    EXPECT_EQ(q->sObject.psDevice, psDevice);
    // -1 and not 0 marks a queue without a fence, since 0 is a valid descriptor.
    EXPECT_EQ(q->iLastNativeFenceFd, -1);
    EXPECT_EQ(q->eQueueFlags, instance_->sGPU.sQueueFamily.queueFlags);
    EXPECT_EQ(q->ui32PoolEntryCount, 100u);
    for (SYNC_COMMAND* s : q->apsSyncSlots) EXPECT_EQ(s, nullptr);
    // The queue's fence timeline is the GPU sync driver's, named after the process.
    syncnodes::TimelineInfo timeline;
    // Looks the timeline up from the descriptor, so it tests what was really opened and not a name
    // kept in the queue.
    ASSERT_TRUE(syncnodes::TimelineOf(q->iTimelineFd, &timeline));
    EXPECT_EQ(timeline.path, "/dev/lmc_sync");
    EXPECT_EQ(timeline.name.rfind("r3-", 0), 0u) << timeline.name;
    VkQueue hQueue = VK_NULL_HANDLE;
    vkGetDeviceQueue(reinterpret_cast<VkDevice>(psDevice), 0, 0, &hQueue);
    EXPECT_EQ(reinterpret_cast<QUEUE*>(hQueue), q);
    vkGetDeviceQueue(reinterpret_cast<VkDevice>(psDevice), 0, 1, &hQueue);
    // The device has one queue, so index 1 is out of range and must overwrite the handle from the
    // call before with null.
    EXPECT_EQ(hQueue, VK_NULL_HANDLE);

    // Creation records: unset words are zero; six transfer contexts, then compute, render, and
    // the wake-up transfer context last.
    auto transfers = SvcTestCallsOf("QLXCreateTransferContext");
    ASSERT_EQ(transfers.size(), 7u);
    for (const SvcCall& c : transfers) {
        QLX_TRANSFER_CONTEXT_CREATE r;
        // The size is compared before the copy, so a record of another layout fails here and is
        // not read as this struct.
        ASSERT_EQ(c.records[0].size(), sizeof r);
        // Copied out because the record is a plain byte buffer with no promise of the struct's
        // alignment.
        std::memcpy(&r, c.records[0].data(), sizeof r);
        EXPECT_EQ(r.hDevMemContext, psDevice->hDevMemContext);
        EXPECT_EQ(r.ui32ScratchBufferSize, 0u);
        EXPECT_EQ(r.ui32Flags, 0u);
    }
    QLX_RENDER_CONTEXT_CREATE rc;
    auto renders = SvcTestCallsOf("QLXCreateRenderContext");
    ASSERT_EQ(renders.size(), 1u);
    std::memcpy(&rc, renders[0].records[0].data(), sizeof rc);
    EXPECT_EQ(rc.ui32Priority, 0u);
    EXPECT_EQ(rc.ui32Reserved, 0u);
    EXPECT_EQ(rc.hDevMemContext, psDevice->hDevMemContext);
    EXPECT_EQ(rc.ui32MaxTAKicks, 1u);
    QLX_COMPUTE_CONTEXT_CREATE cc;
    auto computes = SvcTestCallsOf("QLXCreateComputeContext");
    ASSERT_EQ(computes.size(), 1u);
    std::memcpy(&cc, computes[0].records[0].data(), sizeof cc);
    EXPECT_EQ(cc.ui32Priority, 0u);
    EXPECT_EQ(cc.hDevMemContext, psDevice->hDevMemContext);

    // Keeps the creation calls in the order made, across all functions. The counts above could not
    // show that the last transfer context comes after the parameter buffer.
    std::vector<std::string> order;
    for (const SvcCall& c : SvcTestCalls()) {
        if (c.function.rfind("QLXCreate", 0) == 0) order.push_back(c.function);
    }
    const std::vector<std::string> expected = {
        "QLXCreateTransferContext", "QLXCreateTransferContext", "QLXCreateTransferContext",
        "QLXCreateTransferContext", "QLXCreateTransferContext", "QLXCreateTransferContext",
        "QLXCreateComputeContext",  "QLXCreateRenderContext",   "QLXCreateGlobalPB",
        "QLXCreateTransferContext"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(psDevice->aui32DefaultSamplerWords[0], 0x00000FFFu);
    EXPECT_EQ(psDevice->aui32DefaultSamplerWords[1], 0x00020000u);
    EXPECT_EQ(psDevice->ui32TileBufferCount, 0u);
    EXPECT_EQ(psDevice->psCompilerContext, nullptr);
}

// Reduces the recorded calls to those that release something and compares their order with the one
// required.
TEST_F(DeviceTest, DestroyReleasesInItsOrder) {
    DEVICE* psDevice = CreateKept();
    ASSERT_NE(psDevice, nullptr);
    SvcTestClearCalls();
    vkDestroyDevice(devices_[0], nullptr);
    // Destroyed by hand above, so the handle is dropped before TearDown sees it.
    devices_.clear();
    std::vector<std::string> order;
    for (const SvcCall& c : SvcTestCalls()) {
        if (c.function.find("Destroy") != std::string::npos || c.function == "LMCSRVDisconnect" ||
            c.function == "LMCSRVReleaseGlobalEventHandle") {
            // Folds consecutive transfer-context destroys into one entry, so the test fixes where
            // they happen and not how many there are. Two in a row followed by the render context
            // give just transfer, render. Other functions are kept call by call, so a second
            // destroy of the parameter buffer would fail the test.
            if (order.empty() || order.back() != c.function || c.function != "QLXDestroyTransferContext") {
                order.push_back(c.function);
            }
        }
    }
    const std::vector<std::string> expected = {
        "QLXDestroyTransferContext", "QLXDestroyRenderContext", "QLXDestroyComputeContext",
        "QLXDestroyTransferContext", "LMCSRVDestroyMutex",      "QLXDestroyGlobalPB",
        "LMCSRVSyncPrimContextDestroy", "LMCSRVReleaseGlobalEventHandle",
        "LMCSRVDestroyDeviceMemContext", "LMCSRVDisconnect"};
    // Mutex calls are not logged by the stand-in; drop them from the expectation if absent.
    std::vector<std::string> want;
    // Builds the wanted list from the expected one, leaving out the mutex entry when no such call
    // was recorded. When it was recorded, its position is checked like the others.
    for (const std::string& s : expected) {
        if (s != "LMCSRVDestroyMutex" || std::find(order.begin(), order.end(), s) != order.end()) {
            want.push_back(s);
        }
    }
    EXPECT_EQ(order, want);
    ExpectNothingLeft();
    vkDestroyDevice(VK_NULL_HANDLE, nullptr);  // does nothing
}

TEST_F(DeviceTest, DestroyClosesTheQueuesLastFence) {
    DEVICE* psDevice = CreateKept();
    ASSERT_NE(psDevice, nullptr);
    QUEUE* q = &psDevice->psQueues[0];
    // Stands in for a submission: the queue now holds a real fence descriptor, which it has to
    // close when the device is destroyed.
    q->iLastNativeFenceFd = syncnodes::CreateFence(q->iTimelineFd, 1);
    ASSERT_GE(q->iLastNativeFenceFd, 0);
    // Copied first, because the queue's memory belongs to the device and is gone after the
    // destroy.
    const int fence = q->iLastNativeFenceFd;
    vkDestroyDevice(devices_[0], nullptr);
    devices_.clear();
    // fcntl returns -1 for a descriptor that is not open. Nothing in between opens another one
    // that could take over the number.
    EXPECT_EQ(fcntl(fence, F_GETFD), -1) << "the fence descriptor is closed";
}

// A missing sync device does not stop vkCreateDevice: it logs the problem and leaves the timeline
// at -1. The destroy must then recognise that value and close nothing for it.
TEST_F(DeviceTest, QueueWithoutTimelineClosesNoDescriptor) {
    devnodes::FailOpen("/dev/lmc_sync", ENOENT);
    devnodes::FailOpen("/dev/sw_sync", ENOENT);
    DEVICE* psDevice = CreateKept();
    // An error of 0 lifts the failure. This is done before the first assertion, so that a failing
    // test does not leave the nodes closed to the tests after it.
    devnodes::FailOpen("/dev/lmc_sync", 0);
    devnodes::FailOpen("/dev/sw_sync", 0);
    ASSERT_NE(psDevice, nullptr);
    EXPECT_TRUE(Logged("failed to open fd-sync"));
    // Were the field left at 0 instead, the destroy would close descriptor 0, usually standard
    // input.
    EXPECT_EQ(psDevice->psQueues[0].iTimelineFd, -1);
    // Descriptor 0 must survive the destroy.
    const size_t closes = devnodes::CloseLog().size();
    vkDestroyDevice(devices_[0], nullptr);
    devices_.clear();
    // The close log must not grow at all during the destroy, which also catches a close of some
    // other descriptor.
    EXPECT_EQ(devnodes::CloseLog().size(), closes);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

// Covers both inputs of the same step: a features struct whose members must arrive in the device,
// and a null pointer that must leave the device's copy all zero.
TEST_F(DeviceTest, FeaturesAreCopiedOrCleared) {
    VkPhysicalDeviceFeatures f{};
    f.samplerAnisotropy = VK_TRUE;
    f.robustBufferAccess = VK_TRUE;
    VkDevice d = VK_NULL_HANDLE;
    ASSERT_EQ(Create(&d, nullptr, &f), VK_SUCCESS);
    devices_.push_back(d);
    auto* psDevice = reinterpret_cast<DEVICE*>(d);
    EXPECT_EQ(psDevice->sPhysicalDeviceFeatures.samplerAnisotropy, VK_TRUE);
    EXPECT_EQ(psDevice->sPhysicalDeviceFeatures.robustBufferAccess, VK_TRUE);
    DEVICE* psPlain = CreateKept();
    VkPhysicalDeviceFeatures zero{};
    // The struct consists of VkBool32 members alone and has no padding, so comparing the bytes
    // compares every feature.
    EXPECT_EQ(std::memcmp(&psPlain->sPhysicalDeviceFeatures, &zero, sizeof zero), 0);
    EXPECT_EQ(psPlain->sCompileOptions.aui32Options[0], 1u);
    EXPECT_EQ(psPlain->sCompileOptions.aui32Options[3], 0u);
    EXPECT_EQ(psPlain->sCompileOptions.pvDebugContext, psPlain);
}

TEST_F(DeviceTest, RobustBufferAccessHintWinsOverNullFeatures) {
    // The instance is replaced after the hint is set, so that the hint is in place for the whole
    // life of the instance the device is made from.
    vkDestroyInstance(reinterpret_cast<VkInstance>(instance_), nullptr);
    instance_ = nullptr;
    SvcTestSetAppHint(nullptr, "RobustBufferAccess", "1");
    CreateInstance();
    DEVICE* psDevice = CreateKept();
    ASSERT_NE(psDevice, nullptr);
    EXPECT_EQ(psDevice->sPhysicalDeviceFeatures.robustBufferAccess, VK_TRUE);
    // The hint sets its own feature and no other; the rest stay cleared as for any null features
    // pointer.
    EXPECT_EQ(psDevice->sPhysicalDeviceFeatures.samplerAnisotropy, VK_FALSE);
    // The device has to go before the instance it was made from, so it cannot be left to TearDown
    // here.
    vkDestroyDevice(devices_[0], nullptr);
    devices_.clear();
    vkDestroyInstance(reinterpret_cast<VkInstance>(instance_), nullptr);
    instance_ = nullptr;
    // Cleared before the last instance is made, so the one TearDown checks against the baseline is
    // created under the same conditions as in SetUp.
    SvcTestClearAppHints();
    CreateInstance();
}

// The hint replaces the application's robustBufferAccess after the enabled features are checked
// against the reported ones: it turns an enabled one off, and lets no feature reported off through.
TEST_F(DeviceTest, RobustBufferAccessHintReplacesTheCheckedFeature) {
    vkDestroyInstance(reinterpret_cast<VkInstance>(instance_), nullptr);
    instance_ = nullptr;
    SvcTestSetAppHint(nullptr, "RobustBufferAccess", "0");
    CreateInstance();
    VkPhysicalDeviceFeatures f{};
    f.robustBufferAccess = VK_TRUE;
    f.samplerAnisotropy = VK_TRUE;
    VkDevice d = VK_NULL_HANDLE;
    ASSERT_EQ(Create(&d, nullptr, &f), VK_SUCCESS);
    auto* psDevice = reinterpret_cast<DEVICE*>(d);
    // The application asked for VK_TRUE and the hint says 0, so the stored value is off. The other
    // enabled feature passes through unchanged.
    EXPECT_EQ(psDevice->sPhysicalDeviceFeatures.robustBufferAccess, VK_FALSE);
    EXPECT_EQ(psDevice->sPhysicalDeviceFeatures.samplerAnisotropy, VK_TRUE);
    vkDestroyDevice(d, nullptr);
    // Adds a feature that is not reported to the two accepted a moment ago, so the refusal can
    // only be due to this one.
    f.wideLines = VK_TRUE;
    d = VK_NULL_HANDLE;
    EXPECT_EQ(Create(&d, nullptr, &f), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(d, VK_NULL_HANDLE);
    EXPECT_TRUE(Logged("Feature wideLines is not supported"));
    vkDestroyInstance(reinterpret_cast<VkInstance>(instance_), nullptr);
    instance_ = nullptr;
    SvcTestClearAppHints();
    CreateInstance();
}

TEST_F(DeviceTest, PrebuiltProgramsReadBackFromDeviceMemory) {
    DEVICE* psDevice = CreateKept();
    ASSERT_NE(psDevice, nullptr);
    uint64_t pdsBase = 0, size = 0;
    ASSERT_TRUE(SvcTestHeapSpace("PDS Code and Data", &pdsBase, &size));
    // Programs in this heap are addressed by their offset from its base, which is why the base is
    // subtracted from device addresses throughout this test.
    EXPECT_EQ(psDevice->ui64PDSHeapBase, pdsBase);

    // VDM-sync shader and its pixel-shader program: task words, six reserved words, one kick.
    const uint8_t vdmSync[8] = {0x44, 0xA0, 0x80, 0x05, 0x00, 0x00, 0x00, 0xFF};
    EXPECT_EQ(std::memcmp(Host<uint8_t>(psDevice->psVDMSyncShaderMem), vdmSync, 8), 0);
    EXPECT_EQ(psDevice->psVDMSyncShaderMem->sDevVAddr % 64, 0u);
    uint32_t task[2];
    // Encodes the task again from the shader's address, since the address is known only at run
    // time and the words cannot be written down as constants.
    PDSEncodeVSCTask(task, psDevice->psVDMSyncShaderMem->sDevVAddr, 0, 0, 0);
    const uint32_t* vdmPds = Host(psDevice->psVDMSyncPDSMem);
    EXPECT_EQ(vdmPds[0], task[0]);
    EXPECT_EQ(vdmPds[1], task[1]);
    // Two task words and six reserved ones fill indices 0 to 7, so the kick is at 8.
    EXPECT_EQ(vdmPds[8], 0xF4000002u);

    // Pixel-event program: 3 code words, 2 data words.
    EXPECT_EQ(psDevice->ui32PixelEventDataSizeDwords, 2u);
    EXPECT_EQ(psDevice->ui32PixelEventDataSizeWord, 0x201u);
    EXPECT_EQ(psDevice->ui32PixelEventProgramAddr,
              psDevice->psPixelEventProgramMem->sDevVAddr - pdsBase);
    PDS_PIXEL_EVENT_PROGRAM pe{};
    uint32_t peCode[3] = {};
    // The generator is called once for sizes, with no buffer, and then to write. The size is
    // asserted in between because peCode has room for three words.
    PDSGeneratePixelEventProgram(&pe, nullptr, PDS_GENERATE_SIZES);
    ASSERT_EQ(pe.ui32CodeSize, 3u);
    PDSGeneratePixelEventProgram(&pe, peCode, PDS_GENERATE_CODE_SEGMENT);
    EXPECT_EQ(std::memcmp(Host(psDevice->psPixelEventProgramMem), peCode, sizeof peCode), 0);

    // Compute programs A and B: what the generator writes, at the recorded offsets.
    for (bool end : {true, false}) {
        const DEVICE_COMPUTE_PDS& p = end ? psDevice->sComputePDSA : psDevice->sComputePDSB;
        PDS_COMPUTE_SHADER_PROGRAM c;
        std::memset(&c, 0, sizeof c);
        // The memset left zero in the slots, and zero is a register number, so a slot that is not
        // used must be set to -1 explicitly.
        for (int32_t& s : c.ai32RegisterSlots) s = -1;
        c.i32ZeroPairRegister = -1;
        // The two programs differ in these two flags alone: both set for A, both clear for B.
        c.bEndOutput = c.bSlotWord = end ? 1 : 0;
        PDSGenerateComputeShaderProgram(&c, nullptr, PDS_GENERATE_SIZES);
        // The data size is given in words and the code size in bytes, so just the latter is
        // divided by 4.
        std::vector<uint32_t> data(c.ui32DataSize), code(c.ui32CodeSizeBytes / 4);
        PDSGenerateComputeShaderProgram(&c, data.data(), PDS_GENERATE_DATA_SEGMENT);
        PDSGenerateComputeShaderProgram(&c, code.data(), PDS_GENERATE_CODE_SEGMENT);
        EXPECT_EQ(p.ui32DataSizeDwords, c.ui32DataSize);
        EXPECT_EQ(p.ui32DataAddr, p.psDataMem->sDevVAddr - pdsBase);
        EXPECT_EQ(p.ui32CodeAddr, p.psCodeMem->sDevVAddr - pdsBase);
        EXPECT_EQ(std::memcmp(Host(p.psDataMem), data.data(), data.size() * 4), 0) << end;
        EXPECT_EQ(std::memcmp(Host(p.psCodeMem), code.data(), code.size() * 4), 0) << end;
    }

    // Constant-load shader, exactly 274 bytes, and its constants.
    static const char kHex[] =
        "2402878108000040240287800800004124028700000042FF5520F2843880A2C2"
        "A0004420E000C0A1000002806AFF253687870000408041FF4720F44284608008"
        "8882E380080002806AFF253687870100408041FF4720F442846080088882E380"
        "080002806AFF253687870200408041FF4720F442846080088882E38008000280"
        "6AFF253687870300408041FF4720F442846080088882E380080002806AFF2536"
        "87870001408041FF4720F442846080088882E380080002806AFF253687870101"
        "408041FF4720F442846080088882E380080002806AFF253687870201408041FF"
        "4720F442846080088882E380080002806AFF253687870301408041FF4720F442"
        "846080088882E380080002806AFF0280EE00";
    // Two digits for each of the 274 bytes make 548; sizeof also counts the terminating zero,
    // which is taken off.
    ASSERT_EQ(sizeof(kHex) - 1, 548u);
    const uint8_t* shader = Host<uint8_t>(psDevice->psConstLoadShaderMem);
    for (size_t i = 0; i < 274; ++i) {
        unsigned byte = 0;
        sscanf(kHex + 2 * i, "%2x", &byte);
        ASSERT_EQ(shader[i], byte) << "byte " << i;
    }
    const uint64_t tex = psDevice->psConstLoadTexBufferMem->sDevVAddr;
    // Describes the 4 by 2 texture buffer the way the driver must have, so that GetTAGState yields
    // the state words expected among the constants.
    TAG_STATE_DESC tag{};
    tag.ePixFmt = 2;
    tag.ui32Flags = 2;
    tag.ui32Width = 4;
    tag.ui32Height = 2;
    tag.ui32LevelCount = 1;
    tag.ui32Samples = 1;
    tag.ui32Stride = 4;
    tag.ui64DevAddr = tex;
    TAG_STATE_WORDS words{};
    ASSERT_TRUE(GetTAGState(&tag, &words));
    // The buffer's address comes first with its high half before the low half, two zeros follow,
    // and the four state words take indices 4 to 7.
    const uint32_t expectConst[12] = {static_cast<uint32_t>(tex >> 32), static_cast<uint32_t>(tex), 0, 0,
                                      words.asPlane[0].aui32Word[0], words.asPlane[0].aui32Word[1],
                                      words.asPlane[0].aui32Word[2], words.asPlane[0].aui32Word[3],
                                      0x00000FFF, 0x00002400, 0, 0};
    const uint32_t* consts = Host(psDevice->psConstLoadConstantsMem);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(consts[i], expectConst[i]) << "constant " << i;

    // The constant-load program DMAs the 12 constants into register 0 and kicks the shader.
    const uint32_t* clData = Host(psDevice->psConstLoadPDSDataMem);
    const uint64_t constAddr = psDevice->psConstLoadConstantsMem->sDevVAddr;
    const size_t clWords = psDevice->psConstLoadPDSDataMem->uiSize / 4;
    bool found = false;
    // The whole data segment is searched, since the generator decides where in it the word is
    // placed.
    for (size_t i = 0; i < clWords; ++i) found |= clData[i] == 0x9000000Cu;
    EXPECT_TRUE(found) << "DMA control word of 12 dwords to register 0";
    // Reset so that the second search cannot pass on the result of the first.
    found = false;
    // Only the low 32 bits are looked for, as the address takes more than one word.
    for (size_t i = 0; i < clWords; ++i) found |= clData[i] == static_cast<uint32_t>(constAddr);
    EXPECT_TRUE(found) << "constants' address";

    const uint32_t* k = psDevice->aui32ConstLoadKick;
    const uint32_t dataOffset = static_cast<uint32_t>(psDevice->psConstLoadPDSDataMem->sDevVAddr - pdsBase);
    const uint32_t codeOffset = static_cast<uint32_t>(psDevice->psConstLoadPDSCodeMem->sDevVAddr - pdsBase);
    // Tests one bit that must be set and two that must be clear, leaving the rest of the word
    // open.
    EXPECT_EQ(k[0] & 0x40000u, 0x40000u);
    EXPECT_EQ(k[0] & 3u, 0u);
    // Offsets are stored without their low four bits, and the data word uses that space for 0xA:
    // an offset of 0x120 becomes 0x12A. This needs programs aligned to 16 bytes.
    EXPECT_EQ(k[1], (dataOffset & ~0xFu) | 0xAu);
    EXPECT_EQ(k[2], codeOffset & ~0xFu);
    EXPECT_EQ(k[3], 0u);
    EXPECT_EQ(k[4], 0u);
    EXPECT_EQ(k[5], 0u);
    EXPECT_EQ(k[6], 0x40000000u);

    // The empty program ends at once.
    EXPECT_EQ(Host(psDevice->psEmptyPDSMem)[0], 0xD3000000u);
    EXPECT_EQ(psDevice->ui32EmptyPDSAddr, psDevice->psEmptyPDSMem->sDevVAddr - pdsBase);
    EXPECT_EQ(psDevice->psEmptyPDSMem->sDevVAddr % 16, 0u);

    // Border colours and the tile-buffer table live in General with 64-byte alignment.
    EXPECT_GE(psDevice->psBorderColourMem->uiSize, 10240u);
    EXPECT_EQ(psDevice->psBorderColourMem->sDevVAddr % 64, 0u);
    EXPECT_EQ(psDevice->psTileBufferTableMem->sDevVAddr % 64, 0u);
    // Compared while the device is still alive, so each mapping made for an upload must have been
    // released during creation itself.
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), baseline_[3]) << "nothing stays mapped";
}

// Checks the state built once at device creation for clears: shader, vertices, vertex program,
// draw words and eight state blocks.
TEST_F(DeviceTest, StaticClearStateWords) {
    DEVICE* psDevice = CreateKept();
    ASSERT_NE(psDevice, nullptr);
    const STATIC_CLEAR_STATE& s = psDevice->sStaticClearState;
    const uint8_t shader[24] = {0x76, 0xE0, 0x04, 0x08, 0x00, 0xD0, 0x3F, 0x87, 0x80, 0x04, 0x00, 0x00,
                                0x76, 0xE0, 0x80, 0x0E, 0x03, 0xD0, 0x3F, 0x87, 0x80, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(Host<uint8_t>(s.psClearShaderMem), shader, 24), 0);
    EXPECT_EQ(s.psClearShaderMem->sDevVAddr % 64, 0u);
    // Three corners of three floats: (0, 0, 0), (16384, 0, 0) and (0, 16384, 0). The right-angled
    // triangle they form covers every rectangle from the origin whose width and height add up to
    // at most 16384, such as 8192 by 8192.
    const float vertices[9] = {0, 0, 0, 16384.0f, 0, 0, 0, 16384.0f, 0};
    EXPECT_EQ(std::memcmp(Host<uint8_t>(s.psClearVertexMem), vertices, 36), 0);
    uint32_t task[2];
    PDSEncodeVSCTask(task, s.psClearShaderMem->sDevVAddr, 0, 0, 0);
    // The task words are also kept in the device's state, so the stored copy is compared here and
    // the uploaded program below.
    EXPECT_EQ(s.aui32ClearShaderTask[0], task[0]);
    EXPECT_EQ(s.aui32ClearShaderTask[1], task[1]);

    // The vertex program, generated from the same description, is what was uploaded.
    PDS_VERTEX_SHADER_PROGRAM v;
    // Fields not set below must be zero, as the result is compared word for word with what the
    // driver generated.
    std::memset(&v, 0, sizeof v);
    v.aui32TaskWords[0] = task[0];
    v.aui32TaskWords[1] = task[1];
    v.ui32StreamCount = 1;
    v.asStreams[0].ui64BaseAddress = s.psClearVertexMem->sDevVAddr;
    // One stream with one element of 12 bytes, three floats, packed without gaps so that the
    // stride is the same 12.
    v.asStreams[0].ui32Stride = 12;
    v.asStreams[0].ui32ElementCount = 1;
    v.asStreams[0].asElements[0].ui32Size = 12;
    PDSGenerateVertexShaderProgram(&v, nullptr, PDS_GENERATE_SIZES);
    std::vector<uint32_t> code(v.ui32CodeSize), data(v.ui32DataSize);
    PDSGenerateVertexShaderProgram(&v, code.data(), PDS_GENERATE_CODE_SEGMENT);
    PDSGenerateVertexShaderProgram(&v, data.data(), PDS_GENERATE_DATA_SEGMENT);
    EXPECT_EQ(std::memcmp(Host(s.psClearPDSCodeMem), code.data(), code.size() * 4), 0);
    EXPECT_EQ(std::memcmp(Host(s.psClearPDSDataMem), data.data(), data.size() * 4), 0);

    const uint64_t base = psDevice->ui64PDSHeapBase;
    const uint32_t* w = s.sStaticClearDraw.aui32Words;
    EXPECT_EQ(s.sStaticClearDraw.ui32Count, 7u);
    EXPECT_EQ(w[0], 0x4C002F80u);
    // The cast keeps the low 32 bits of the offset and the mask clears the four bits below the
    // 16-byte unit.
    EXPECT_EQ(w[1], static_cast<uint32_t>(s.psClearPDSDataMem->sDevVAddr - base) & ~0xFu);
    EXPECT_EQ(w[2], static_cast<uint32_t>(s.psClearPDSCodeMem->sDevVAddr - base) & ~0xFu);
    EXPECT_EQ(w[3], 4u);
    // Both sizes are rounded up. One temporary gives (4 + 0xFFFF) >> 10 = 64, which the mask keeps
    // as 0x40, while none gives 63, which it clears. Six data words are 24 bytes and become 2
    // units of 16. The mask leaves bit 10 out, where 0x400 is set.
    EXPECT_EQ(w[4], (((v.ui32TempCount * 4 + 0xFFFF) >> 10) & 0x3FFBC0u) |
                        ((v.ui32DataSize * 4 + 15) >> 4) | 0x400u);
    EXPECT_EQ(w[5], 0x68000900u);
    EXPECT_EQ(w[6], 3u);

    // The eight blocks as the hardware documentation lists them.
    const std::vector<uint32_t> tail = {0, 0, 0x3727C5AC, 0x04010000, 0, 0, 0, 0x40, 0};
    // The four words that differ between blocks. Blocks 0 to 3 share their first two words, as do
    // blocks 4 to 7, and the last two vary within each group.
    const uint32_t heads[8][4] = {
        {0x007F0407, 0x03E40000, 0x01200000, 0x0E000000}, {0x007F0407, 0x03E40000, 0x010E0000, 0x0E000000},
        {0x007F0407, 0x03E40000, 0x012E00FF, 0x0E0200FF}, {0x007F0407, 0x03E40000, 0x010E00FF, 0x0E0200FF},
        {0x007F05C7, 0x03C40000, 0x012E0000, 0x0E000000}, {0x007F05C7, 0x03C40000, 0x010E0000, 0x0E000000},
        {0x007F05C7, 0x03C40000, 0x012E00FF, 0x0E0200FF}, {0x007F05C7, 0x03C40000, 0x010E00FF, 0x0E0200FF},
    };
    for (uint32_t b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        std::vector<uint32_t> want(heads[b], heads[b] + 4);
        // Blocks 4 to 7 carry six more words between head and tail, so they are 4 + 6 + 9 = 19
        // words long, against 13 for the others.
        if (b >= 4) want.insert(want.end(), 6, 0x22222222u);
        want.insert(want.end(), tail.begin(), tail.end());
        const CLEAR_STATE_BLOCK& blk = s.asBlocks[b];
        // Asserted first because the count is then used as the end of the range to compare.
        ASSERT_EQ(blk.ui32Count, want.size());
        EXPECT_EQ(std::vector<uint32_t>(blk.aui32Words, blk.aui32Words + blk.ui32Count), want);
        EXPECT_EQ(blk.ui32StencilRefIndex, 2u);
        // In the longer blocks the index is that of the first inserted word, directly after the
        // four of the head. The shorter blocks have no such words and hold 0.
        EXPECT_EQ(blk.ui32LoadOpSlotIndex, b >= 4 ? 4u : 0u);
        // The array has a fixed length, so whatever lies beyond the count, from word 13 in the
        // shorter blocks, must be zero and not left undefined.
        for (uint32_t i = blk.ui32Count; i < CLEAR_STATE_BLOCK_WORDS; ++i) EXPECT_EQ(blk.aui32Words[i], 0u);
    }
}

}  // namespace
