// Device memory through the core: allocation (page counts, ClearOnAllocate seen through the
// stand-in's poison), mapping, the unimplemented entry points, binding as the page tables show
// it, and the sub-allocation helpers' alignment and addresses.
#include <cstring>
#include <vector>

#include "app_hint.h"
#include "core/memory.h"
#include "core/buffer.h"
#include "core/image.h"
#include "core/sampler.h"
#include "core_fixture.h"
#include "metrics_probe.h"
#include "android_test.h"
#include "svcbridge_test.h"

VKAPI_ATTR VkResult VKAPI_CALL vkBindBufferMemory(VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize);

namespace {

// The order matters: live_ is filled in this order and tests index it by number, 0 for physical
// allocations, 2 for memory descriptors, 3 for sub-allocations and 4 for CPU mappings. A new kind
// belongs at the end.
const char* const kKinds[] = {"phys_alloc", "virt_range", "memdesc", "suballoc", "cpu_mapping"};

// Gives each test a device connected to the services, with a memory context and the General heap,
// and compares the live handle counts from before the connection with those after it is closed. A
// test therefore has to free whatever it allocates, or TearDown reports the leak by kind.
class MemoryTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // SetUp runs after the constructors, so a derived fixture can choose the level in its own.
        CreateInstance(metricsLevel_);
        VeskSetDebugLevel(1);
        for (const char* k : kKinds) live_.push_back(SvcTestLiveHandles(k));
        ASSERT_EQ(LMCSRVConnect(&device_->hConnection), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(device_->hConnection, &device_->hDevMemContext),
                  LMCSRV_OK);
        ASSERT_EQ(LMCSRVFindHeapByName(device_->hDevMemContext, "General", &device_->hGeneralHeap),
                  LMCSRV_OK);
        // The hint is shared driver state, so it is saved here and put back by TearDown. Zero is
        // the starting point, and a test that wants clearing turns it on itself.
        savedClear_ = VeskAppHints().ui32ClearOnAllocate;
        SetAppHint(&VESK_APP_HINTS::ui32ClearOnAllocate, 0);
        // Drops the calls and log lines of the set-up, so tests count only what they cause.
        SvcTestClearCalls();
        AndroidLogClear();
    }
    void TearDown() override {
        SetAppHint(&VESK_APP_HINTS::ui32ClearOnAllocate, savedClear_);
        // The context was made on the connection, so it goes first. The handle counts are compared
        // after both are gone, when nothing they held can still be counted.
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(device_->hDevMemContext), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(device_->hConnection), LMCSRV_OK);
        for (size_t i = 0; i < live_.size(); ++i) {
            EXPECT_EQ(SvcTestLiveHandles(kKinds[i]), live_[i]) << kKinds[i] << " leaked";
        }
        CoreTest::TearDown();
    }
    VkDevice Dev() { return reinterpret_cast<VkDevice>(device_); }
    // A failed allocation is recorded but does not stop the test, because a function that returns
    // a value cannot use ASSERT.
    VkDeviceMemory Allocate(VkDeviceSize size, uint32_t typeIndex = 0) {
        VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, size, typeIndex};
        VkDeviceMemory memory = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(Dev(), &info, nullptr, &memory), VK_SUCCESS);
        return memory;
    }
    static MEMORY_ALLOCATION* Mem(VkDeviceMemory m) { return VeskFromHandle<MEMORY_ALLOCATION>(m); }
    // A buffer as buffer creation leaves it: its virtual range reserved, nothing bound.
    BUFFER* Buffer(uint64_t size, bool extraPage) {
        BUFFER* b = Create<BUFFER>(OBJECT_TYPE_BUFFER);
        b->sObject.uiSize = size;
        b->sObject.bExtraPage = extraPage;
        // Rounds up to whole pages, then adds the extra one: 4097 bytes give 8192 >> 12 = 2 pages,
        // and 8192 bytes with an extra page give 2 + 1 = 3.
        uint32_t pages = static_cast<uint32_t>((size + 4095) >> 12) + (extraPage ? 1 : 0);
        EXPECT_EQ(LMCSRVDevMemXAllocVirtualRange(device_->hDevMemContext, pages, 0, "buffer",
                                                 &b->sObject.hVirtRange, &b->sObject.sVirtAddr.uiAddr),
                  LMCSRV_OK);
        return b;
    }
    void DestroyBuffer(BUFFER* b) {
        vkDestroyBuffer(Dev(), VeskToHandle<VkBuffer>(b), nullptr);
    }
    // Each page of the buffer's range: the memory page it shows, or -1.
    std::vector<int> PageMap(BUFFER* b, LMCSRV_PHYS_ALLOC phys) {
        std::vector<SvcTestPage> pages;
        EXPECT_TRUE(SvcTestVirtRangePages(b->sObject.hVirtRange, &pages));
        std::vector<int> out;
        for (const SvcTestPage& p : pages) {
            // A page mapped from another allocation fails here, so equal page numbers cannot hide
            // the wrong memory. With a null phys, every mapped page is a failure.
            EXPECT_TRUE(!p.bMapped || p.hPhysical == phys);
            out.push_back(p.bMapped ? static_cast<int>(p.ui32PhysPage) : -1);
        }
        return out;
    }
    std::vector<std::string> Asserts() {
        std::vector<std::string> out;
        // Takes plain error lines as well as the "<VeskAssert>" ones, so comparing the whole list
        // also shows that no further message came.
        for (const std::string& t : LogTexts()) out.push_back(t);
        return out;
    }

    // Live handles for each entry of kKinds before the test connected.
    std::vector<int> live_;
    uint32_t savedClear_ = 0;
    uint32_t metricsLevel_ = 0;
};

// ---- Allocation ----------------------------------------------------------------------------

TEST_F(MemoryTest, AllocationTakesWholePagesFromTheServices) {
    // The sizes sit around the page boundary: 4096 bytes fit one page, 4097 need two, and 12293
    // (three pages and 5 bytes) need four.
    const struct {
        VkDeviceSize size;
        uint64_t pages;
    } cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {3 * 4096 + 5, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SvcTestClearCalls();
        VkDeviceMemory memory = Allocate(c.size, 3);
        auto calls = SvcTestCallsOf("LMCSRVDevMemXAllocPhysical");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(device_->hDevMemContext));
        EXPECT_EQ(calls[0].args[1], 12u);
        EXPECT_EQ(calls[0].args[2], c.pages);
        EXPECT_EQ(calls[0].args[3], 0x830u);
        EXPECT_EQ(calls[0].texts[0], "VK PHYSICAL ALLOCATION");
        EXPECT_EQ(Mem(memory)->sObject.eType, OBJECT_TYPE_MEMORY_ALLOCATION);
        // The object keeps the size as requested, not rounded to pages: 4097 stays 4097 although
        // two pages were taken.
        EXPECT_EQ(Mem(memory)->uiAllocationSize, c.size);
        EXPECT_EQ(Mem(memory)->ui32MemoryTypeIndex, 3u);
        EXPECT_FALSE(Mem(memory)->bMapped);
        vkFreeMemory(Dev(), memory, nullptr);
        EXPECT_EQ(SvcTestCallsOf("LMCSRVDevMemXReleasePhysical").size(), 1u);
    }
    EXPECT_TRUE(Asserts().empty());
}

class MemoryMetricsTest : public MemoryTest {
protected:
    // Set in the constructor because SetUp reads it when it creates the instance.
    MemoryMetricsTest() { metricsLevel_ = 1; }
};

TEST_F(MemoryMetricsTest, AllocationsAreCountedFromAllocateToFree) {
    VkDeviceMemory memory = Allocate(4096);
    METRICS_COUNTER counter{};
    ASSERT_TRUE(VeskMetricsGetCounter(instance_, OBJECT_TYPE_MEMORY_ALLOCATION, &counter));
    // Creations and destructions have separate counters, so a live allocation shows as 1 against
    // 0, and freeing it raises the second.
    EXPECT_EQ(counter.ui32Created, 1u);
    EXPECT_EQ(counter.ui32Destroyed, 0u);
    vkFreeMemory(Dev(), memory, nullptr);
    ASSERT_TRUE(VeskMetricsGetCounter(instance_, OBJECT_TYPE_MEMORY_ALLOCATION, &counter));
    EXPECT_EQ(counter.ui32Destroyed, 1u);
}

TEST_F(MemoryTest, ClearOnAllocateZeroesEveryPageElseThePoisonShows) {
    for (uint32_t clear : {0u, 1u}) {
        SCOPED_TRACE(clear);
        SetAppHint(&VESK_APP_HINTS::ui32ClearOnAllocate, clear);
        VkDeviceMemory memory = Allocate(5000);
        void* data = nullptr;
        ASSERT_EQ(vkMapMemory(Dev(), memory, 0, VK_WHOLE_SIZE, 0, &data), VK_SUCCESS);
        // 5000 bytes occupy two pages, so all 8192 bytes are compared, including the 3192 past the
        // requested size. The run without clearing must show the poison, which proves that the
        // zeroes of the other run come from the driver.
        std::vector<uint8_t> expected(8192, clear ? 0 : SVC_TEST_POISON_BYTE);
        EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0);
        vkUnmapMemory(Dev(), memory);
        vkFreeMemory(Dev(), memory, nullptr);
    }
}

VKAPI_ATTR void* VKAPI_CALL FailingAllocation(void*, size_t, size_t, VkSystemAllocationScope) {
    return nullptr;
}

TEST_F(MemoryTest, AllocationFailures) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 5000, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;

    // Only the allocation callback is replaced; the others stay as in the defaults.
    VkAllocationCallbacks noHost = sDefaultAllocationCallbacks;
    noHost.pfnAllocation = FailingAllocation;
    EXPECT_EQ(vkAllocateMemory(Dev(), &info, &noHost, &memory), VK_ERROR_OUT_OF_HOST_MEMORY);

    // Makes the next physical allocation call fail, so this attempt gets past the host allocation
    // and stops at the services.
    SvcTestFailCall("LMCSRVDevMemXAllocPhysical", 1);
    EXPECT_EQ(vkAllocateMemory(Dev(), &info, nullptr, &memory), VK_ERROR_OUT_OF_DEVICE_MEMORY);

    // More pages than the services can count: refused, not truncated to a small allocation.
    info.allocationSize = (1ull << 44) + 4096;
    // The size is 2^32 + 1 pages. Cut to 32 bits that would be a single page, and the request
    // would wrongly succeed; with the call list empty from here, the check below shows that the
    // services were never asked.
    SvcTestClearCalls();
    EXPECT_EQ(vkAllocateMemory(Dev(), &info, nullptr, &memory), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(SvcTestCallsOf("LMCSRVDevMemXAllocPhysical").empty());

    // The lines follow the three attempts: three from the failed host allocation, one from the
    // failed service call, one from the oversized request. The last prints the size modulo 2^32,
    // and 2^44 + 4096 leaves 4096.
    EXPECT_EQ(Asserts(), (std::vector<std::string>{
                             "Failed to allocate: OBJECT_TYPE_MEMORY_ALLOCATION",
                             "Could not allocate host memory for OBJECT_TYPE_MEMORY_ALLOCATION object",
                             "Could not allocate MEMORY_ALLOCATION wrapper for VkDeviceMemory",
                             "Failed to allocate 5000 bytes of physical memory",
                             "Failed to allocate 4096 bytes of physical memory"}))
        << "the size's low 32 bits";
    // None of the failed attempts may leave a physical allocation behind.
    EXPECT_EQ(SvcTestLiveHandles("phys_alloc"), live_[0]);
}

TEST_F(MemoryTest, AllocateInfoChecksOnlyLog) {
    // Two mistakes in one structure: the type has the value 0, which the first message prints, and
    // pNext points back at the structure itself. Code that followed the chain to its end would
    // never finish.
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_APPLICATION_INFO, &info, 16, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateMemory(Dev(), &info, nullptr, &memory), VK_SUCCESS);
    EXPECT_EQ(Asserts(), (std::vector<std::string>{
                             "<VeskAssert> (0) Unexpected structure type: 0, expected "
                             "VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO",
                             "Extensions not supported for VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO"}));
    vkFreeMemory(Dev(), memory, nullptr);
}

// ---- Mapping -------------------------------------------------------------------------------

TEST_F(MemoryTest, MapReturnsTheWholeAllocationsMappingPlusTheOffset) {
    VkDeviceMemory memory = Allocate(3 * 4096);
    void* base = nullptr;
    // Asks for 16 bytes only, yet the pointer must be the host address of the allocation's first
    // page, because the whole allocation is mapped whatever the range.
    ASSERT_EQ(vkMapMemory(Dev(), memory, 0, 16, 0, &base), VK_SUCCESS);
    EXPECT_EQ(base, SvcTestPhysPageHost(Mem(memory)->hPhysical, 0));
    vkUnmapMemory(Dev(), memory);
    void* at = nullptr;
    ASSERT_EQ(vkMapMemory(Dev(), memory, 256, 1, 0, &at), VK_SUCCESS);
    EXPECT_EQ(at, static_cast<uint8_t*>(base) + 256) << "whatever the size";
    vkUnmapMemory(Dev(), memory);
    // The offset keeps its 64 bits.
    ASSERT_EQ(vkMapMemory(Dev(), memory, 0x100000100ull, 1, 0, &at), VK_SUCCESS);
    // The address lies far past the three pages and is only computed, never read. An offset cut to
    // 32 bits would give a distance of 0x100 instead. The subtraction is done on integers because
    // the pointers do not lie in one object.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(base), 0x100000100ull);
    vkUnmapMemory(Dev(), memory);
    EXPECT_TRUE(Asserts().empty());
    vkFreeMemory(Dev(), memory, nullptr);
}

TEST_F(MemoryTest, MappingTwiceKeepsOneMapping) {
    VkDeviceMemory memory = Allocate(4096);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(vkMapMemory(Dev(), memory, 0, VK_WHOLE_SIZE, 0, &first), VK_SUCCESS);
    // The second map succeeds and reuses the first mapping with its own offset, logging only the
    // assertion. That is why one service call and one extra live mapping are expected.
    ASSERT_EQ(vkMapMemory(Dev(), memory, 8, VK_WHOLE_SIZE, 0, &second), VK_SUCCESS);
    EXPECT_EQ(second, static_cast<uint8_t*>(first) + 8);
    EXPECT_EQ(SvcTestCallsOf("LMCSRVDevMemXMapPhysicalToCPU").size(), 1u);
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), live_[4] + 1);
    // The message contains the object's address, so the expected text has to be built at run time.
    char text[128];
    snprintf(text, sizeof(text), "<VeskAssert> (psAllocation->bMapped==false) %p Already mapped",
             static_cast<void*>(Mem(memory)));
    EXPECT_EQ(Asserts(), std::vector<std::string>{text});
    vkUnmapMemory(Dev(), memory);
    // Maps are not counted: one unmap ends the mapping, although two maps were made.
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), live_[4]);
    vkFreeMemory(Dev(), memory, nullptr);
}

TEST_F(MemoryTest, UnmapOfAnUnmappedAllocationStillAsksTheServices) {
    VkDeviceMemory memory = Allocate(4096);
    // The state check only logs. The call still goes to the services, which refuse it, so two
    // messages follow: the assertion and the failed unmap.
    vkUnmapMemory(Dev(), memory);
    EXPECT_EQ(SvcTestCallsOf("LMCSRVDevMemXUnmapPhysicalToCPU").size(), 1u);
    char text[128];
    snprintf(text, sizeof(text), "<VeskAssert> (psAllocation->bMapped==true) %p Not mapped",
             static_cast<void*>(Mem(memory)));
    EXPECT_EQ(Asserts(), (std::vector<std::string>{text, "LMCSRVUnmapPhysicalToVirtualCPU failed"}));
    vkFreeMemory(Dev(), memory, nullptr);
}

TEST_F(MemoryTest, MapFailuresAndFlags) {
    VkDeviceMemory memory = Allocate(4096);
    void* data = nullptr;
    SvcTestFailCall("LMCSRVDevMemXMapPhysicalToCPU", 1);
    EXPECT_EQ(vkMapMemory(Dev(), memory, 0, 4096, 0, &data), VK_ERROR_MEMORY_MAP_FAILED);
    // The flag must stay false after a failure. Otherwise the next map would take the allocation
    // as already mapped and reuse a mapping that was never made.
    EXPECT_FALSE(Mem(memory)->bMapped);
    // A non-zero flags value is logged and otherwise ignored, so this map succeeds. It is left in
    // place for the free below to undo.
    ASSERT_EQ(vkMapMemory(Dev(), memory, 0, 4096, 1, &data), VK_SUCCESS);
    EXPECT_EQ(Asserts(), (std::vector<std::string>{"LMCSRVMapPhysicalToVirtualCPU failed",
                                                   "<VeskAssert> (!flags) flags are unsupported"}));
    // Freeing a mapped allocation unmaps it first.
    vkFreeMemory(Dev(), memory, nullptr);
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), live_[4]);
}

TEST_F(MemoryTest, FreeOfNothingDoesNothing) {
    vkFreeMemory(Dev(), VK_NULL_HANDLE, nullptr);
    EXPECT_TRUE(SvcTestCalls().empty());
    EXPECT_TRUE(Asserts().empty());
}

TEST_F(MemoryTest, CoherentMemoryAndTheUnimplementedEntryPoints) {
    VkDeviceMemory memory = Allocate(4096);
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory, 0, 4096};
    SvcTestClearCalls();
    // The memory is coherent, so flushing and invalidating have nothing to do: they succeed
    // without a service call or a log line.
    EXPECT_EQ(vkFlushMappedMemoryRanges(Dev(), 1, &range), VK_SUCCESS);
    EXPECT_EQ(vkInvalidateMappedMemoryRanges(Dev(), 1, &range), VK_SUCCESS);
    EXPECT_TRUE(SvcTestCalls().empty());
    EXPECT_TRUE(Asserts().empty());

    // An arbitrary marker: the entry point must leave the output as it was, so 77 has to survive
    // the call.
    VkDeviceSize committed = 77;
    vkGetDeviceMemoryCommitment(Dev(), memory, &committed);
    EXPECT_EQ(committed, 77u);
    // Reports success although nothing is done. Each of the two entry points adds one line to the
    // log.
    EXPECT_EQ(vkQueueBindSparse(VK_NULL_HANDLE, 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(Asserts(), (std::vector<std::string>{"Unimplemented entry point!",
                                                   "Unimplemented entry point!"}));
    vkFreeMemory(Dev(), memory, nullptr);
}

// ---- Binding -------------------------------------------------------------------------------

TEST_F(MemoryTest, BindingShowsTheMemoryPagesFromTheOffsetAndTheExtraPageShowsPageZero) {
    VkDeviceMemory memory = Allocate(3 * 4096);
    LMCSRV_PHYS_ALLOC phys = Mem(memory)->hPhysical;
    // Gives each memory page a byte of its own (0x40, 0x41, 0x42), so that a read through a device
    // address tells which page lies behind it.
    for (uint32_t i = 0; i < 3; ++i) std::memset(SvcTestPhysPageHost(phys, i), 0x40 + i, 4096);
    BUFFER* buffer = Buffer(8192, true);
    EXPECT_EQ(PageMap(buffer, phys), (std::vector<int>{-1, -1, -1}));

    ASSERT_EQ(vkBindBufferMemory(Dev(), VeskToHandle<VkBuffer>(buffer), memory, 4096), VK_SUCCESS);
    // The offset of 4096 skips one page, so the buffer's two pages show memory pages 1 and 2. The
    // extra page shows page 0 whatever the offset.
    EXPECT_EQ(PageMap(buffer, phys), (std::vector<int>{1, 2, 0}));
    const uint64_t addr = buffer->sObject.sVirtAddr.uiAddr;
    for (int page = 0; page < 3; ++page) {
        auto* host = static_cast<uint8_t*>(SvcTestDevAddrToHost(addr + page * 4096 + 100));
        ASSERT_NE(host, nullptr);
        // Range pages 0, 1 and 2 show memory pages 1, 2 and 0, so the bytes read are 0x41, 0x42
        // and 0x40.
        EXPECT_EQ(*host, 0x40 + (page + 1) % 3);
    }
    ASSERT_NE(buffer->sObject.hMemDesc, nullptr);
    LMCSRV_VIRT_RANGE described = nullptr;
    ASSERT_TRUE(SvcTestMemDescInfo(buffer->sObject.hMemDesc, &described));
    EXPECT_EQ(described, buffer->sObject.hVirtRange);

    // Binding again replaces the descriptor and maps the range over.
    ASSERT_EQ(vkBindBufferMemory(Dev(), VeskToHandle<VkBuffer>(buffer), memory, 0), VK_SUCCESS);
    EXPECT_EQ(PageMap(buffer, phys), (std::vector<int>{0, 1, 0}));
    // One descriptor above the starting count: the one from the first bind was released, not left
    // beside the new one.
    EXPECT_EQ(SvcTestLiveHandles("memdesc"), live_[2] + 1);

    // Unbinding clears every page, the extra one included.
    ASSERT_EQ(BindObjectMemory(&buffer->sObject, nullptr, 0), VK_SUCCESS);
    EXPECT_EQ(PageMap(buffer, phys), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(buffer->sObject.hMemDesc, nullptr);
    EXPECT_TRUE(Asserts().empty());

    // Binds once more so that the destruction has a binding to release; a descriptor left over
    // would show in TearDown's count.
    ASSERT_EQ(vkBindBufferMemory(Dev(), VeskToHandle<VkBuffer>(buffer), memory, 0), VK_SUCCESS);
    DestroyBuffer(buffer);  // releases the binding
    vkFreeMemory(Dev(), memory, nullptr);
}

TEST_F(MemoryTest, BindingWithoutExtraPageMapsOnlyTheObjectsPages) {
    VkDeviceMemory memory = Allocate(4 * 4096);
    LMCSRV_PHYS_ALLOC phys = Mem(memory)->hPhysical;
    // 4097 bytes reserve two pages, and the bind offset of two pages makes them show memory pages
    // 2 and 3. Without an extra page, nothing shows page 0.
    BUFFER* buffer = Buffer(4097, false);
    ASSERT_EQ(vkBindImageMemory(Dev(), VeskToHandle<VkImage>(buffer), memory, 2 * 4096), VK_SUCCESS)
        << "both commands bind any bindable object";
    EXPECT_EQ(PageMap(buffer, phys), (std::vector<int>{2, 3}));
    DestroyBuffer(buffer);
    vkFreeMemory(Dev(), memory, nullptr);
}

TEST_F(MemoryTest, FreeingMemoryLeavesBoundObjectsMapped) {
    VkDeviceMemory memory = Allocate(4096);
    // Read before the free, because the allocation object cannot be read afterwards. PageMap then
    // only compares the handle's value.
    LMCSRV_PHYS_ALLOC phys = Mem(memory)->hPhysical;
    BUFFER* buffer = Buffer(4096, false);
    ASSERT_EQ(vkBindBufferMemory(Dev(), VeskToHandle<VkBuffer>(buffer), memory, 0), VK_SUCCESS);
    vkFreeMemory(Dev(), memory, nullptr);
    // Freeing does not look for objects bound to the memory, so the range keeps its mapping until
    // the buffer is destroyed.
    EXPECT_EQ(PageMap(buffer, phys), (std::vector<int>{0}));
    DestroyBuffer(buffer);
}

TEST_F(MemoryTest, BindingFailuresAreReportedAndLeaveTheObjectUnbound) {
    // The cases follow the steps of a bind: mapping the object's pages, creating the descriptor,
    // then mapping the extra page, which is the second call of the mapping function. Each later
    // failure has to undo the steps before it.
    const struct {
        const char* function;
        uint32_t nth;
        const char* message;
    } cases[] = {
        {"LMCSRVDevMemXMapVirtualRange", 1, "<VeskAssert> (0) LMCSRVMapVirtualDevMem failed"},
        {"LMCSRVDevMemXCreateDevmemMemDesc", 1,
         "<VeskAssert> (0) LMCSRVCreatePhysVirtMemDesc failed"},
        {"LMCSRVDevMemXMapVirtualRange", 2, "<VeskAssert> (0) LMCSRVMapVirtualDevMem failed"},
    };
    VkDeviceMemory memory = Allocate(2 * 4096);
    LMCSRV_PHYS_ALLOC phys = Mem(memory)->hPhysical;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
        // The extra page is needed for the third case, as only it causes a second mapping call.
        // One page plus the extra one gives the two entries expected from PageMap.
        BUFFER* buffer = Buffer(4096, true);
        AndroidLogClear();
        SvcTestFailCall(c.function, c.nth);
        EXPECT_EQ(vkBindBufferMemory(Dev(), VeskToHandle<VkBuffer>(buffer), memory, 0),
                  VK_ERROR_OUT_OF_DEVICE_MEMORY);
        EXPECT_EQ(Asserts(), std::vector<std::string>{c.message});
        EXPECT_EQ(PageMap(buffer, phys), (std::vector<int>{-1, -1}));
        EXPECT_EQ(buffer->sObject.hMemDesc, nullptr);
        EXPECT_EQ(SvcTestLiveHandles("memdesc"), live_[2]);
        // Removes any fault still armed, so that it cannot strike the destruction or the next
        // case.
        SvcTestClearFaults();
        DestroyBuffer(buffer);
    }
    vkFreeMemory(Dev(), memory, nullptr);
}

// Binding again after a bind: whatever the failed step, nothing of the earlier memory stays
// mapped (the extra page included) and no descriptor is left.
TEST_F(MemoryTest, AFailedRebindLeavesTheObjectUnboundNotBoundToItsOldMemory) {
    const struct {
        const char* function;
        uint32_t nth;
    } cases[] = {
        {"LMCSRVDevMemXMapVirtualRange", 1},
        {"LMCSRVDevMemXCreateDevmemMemDesc", 1},
        {"LMCSRVDevMemXMapVirtualRange", 2},
    };
    VkDeviceMemory old = Allocate(2 * 4096);
    VkDeviceMemory memory = Allocate(2 * 4096);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
        BUFFER* buffer = Buffer(4096, true);
        // Binding at offset 4096 shows page 1 of the old memory, and page 0 in the extra page. The
        // fault is armed only after this bind, so the call numbers count from the rebind.
        ASSERT_EQ(vkBindBufferMemory(Dev(), VeskToHandle<VkBuffer>(buffer), old, 4096), VK_SUCCESS);
        ASSERT_EQ(PageMap(buffer, Mem(old)->hPhysical), (std::vector<int>{1, 0}));
        SvcTestFailCall(c.function, c.nth);
        EXPECT_EQ(vkBindBufferMemory(Dev(), VeskToHandle<VkBuffer>(buffer), memory, 0),
                  VK_ERROR_OUT_OF_DEVICE_MEMORY);
        // With a null allocation PageMap rejects any mapped page, whether of the old memory or the
        // new.
        EXPECT_EQ(PageMap(buffer, nullptr), (std::vector<int>{-1, -1}));
        EXPECT_EQ(buffer->sObject.hMemDesc, nullptr);
        EXPECT_EQ(SvcTestLiveHandles("memdesc"), live_[2]);
        SvcTestClearFaults();
        DestroyBuffer(buffer);
    }
    vkFreeMemory(Dev(), memory, nullptr);
    vkFreeMemory(Dev(), old, nullptr);
}

TEST_F(MemoryTest, OnlyBuffersAndImagesAreBindable) {
    VkDeviceMemory memory = Allocate(4096);
    SAMPLER* sampler = Create<SAMPLER>(OBJECT_TYPE_SAMPLER);
    SvcTestClearCalls();
    // A wrong object type is only logged: the command still returns success, and no service call
    // is made.
    EXPECT_EQ(vkBindBufferMemory(Dev(), reinterpret_cast<VkBuffer>(sampler), memory, 0), VK_SUCCESS);
    EXPECT_EQ(Asserts(), std::vector<std::string>{
                             "<VeskAssert> (0) No bind function for object type "
                             "(OBJECT_TYPE_SAMPLER), or object is not bindable"});
    EXPECT_TRUE(SvcTestCalls().empty());
    vkDestroySampler(Dev(), reinterpret_cast<VkSampler>(sampler), nullptr);
    vkFreeMemory(Dev(), memory, nullptr);
}

// ---- Sub-allocation -----------------------------------------------------------------------

TEST_F(MemoryTest, SubAllocationsAreAlignedAndInsideTheirHeap) {
    for (const char* name : {"General", "PDS Code and Data", "VSC Code"}) {
        SCOPED_TRACE(name);
        LMCSRV_HEAP heap = nullptr;
        ASSERT_EQ(LMCSRVFindHeapByName(device_->hDevMemContext, name, &heap), LMCSRV_OK);
        uint64_t base = 0, size = 0;
        ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(heap, &base), LMCSRV_OK);
        ASSERT_TRUE(SvcTestHeapSpace(name, nullptr, &size));
        // Covers alignments below, at and above the 36-byte size, up to a whole page, in each
        // heap.
        for (uint32_t align : {4u, 16u, 128u, 4096u}) {
            SvcTestClearCalls();
            LMCSRV_DEVMEM_ALLOC* alloc = nullptr;
            ASSERT_EQ(SubAllocDeviceMem(heap, 36, align, &alloc, __FILE__, __LINE__), VK_SUCCESS);
            EXPECT_EQ(alloc->sDevVAddr % align, 0u);
            EXPECT_GE(alloc->sDevVAddr, base);
            // The end is checked as well as the start, since an allocation could begin inside the
            // heap and run past it.
            EXPECT_LE(alloc->sDevVAddr + 36, base + size);
            auto calls = SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW");
            ASSERT_EQ(calls.size(), 1u);
            // Compares the complete argument list: size and alignment must arrive unchanged, and
            // the last entry is the address handed back to the caller.
            EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{1, reinterpret_cast<uintptr_t>(heap),
                                                            36, align, 0xB33,
                                                            alloc->sDevVAddr}));
            FreeDeviceMem(alloc);
        }
    }
    SvcTestClearCalls();
    // Freeing null must return without a service call.
    FreeDeviceMem(nullptr);
    EXPECT_TRUE(SvcTestCalls().empty());
}

TEST_F(MemoryTest, UploadCopiesExactlyTheSizeAndLeavesTheMemoryUnmapped) {
    // The source is longer than the upload, and 13 is no multiple of the alignment 4, so rounding
    // the size up to 16 would show. The address just past byte 13 must have no memory behind it.
    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i + 1);
    LMCSRV_DEVMEM_ALLOC* alloc = nullptr;
    ASSERT_EQ(SubAllocDeviceMemAndUpload(device_->hGeneralHeap, 13, 4, data, &alloc, __FILE__,
                                         __LINE__),
              VK_SUCCESS);
    auto* host = static_cast<uint8_t*>(SvcTestDevAddrToHost(alloc->sDevVAddr));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::memcmp(host, data, 13), 0);
    EXPECT_EQ(SvcTestDevAddrToHost(alloc->sDevVAddr + 13), nullptr) << "13 bytes, no more";
    // The upload maps the memory to write it and must have released that mapping by the time it
    // returns.
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), live_[4]);
    FreeDeviceMem(alloc);
}

TEST_F(MemoryTest, SubAllocationFailures) {
    uint8_t data[4] = {};
    LMCSRV_DEVMEM_ALLOC* alloc = nullptr;
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1);
    EXPECT_EQ(SubAllocDeviceMem(device_->hGeneralHeap, 4, 4, &alloc, __FILE__, __LINE__),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // The first failure used up the fault, so it is armed again for the upload variant, which must
    // pass the same error on.
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1);
    EXPECT_EQ(SubAllocDeviceMemAndUpload(device_->hGeneralHeap, 4, 4, data, &alloc, __FILE__,
                                         __LINE__),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    SvcTestFailCall("LMCSRVAcquireCPUMappingMIW", 1);
    // Starts from a value that is not null, so the check for null below proves that the failing
    // call wrote the output itself.
    alloc = reinterpret_cast<LMCSRV_DEVMEM_ALLOC*>(0x1);
    EXPECT_EQ(SubAllocDeviceMemAndUpload(device_->hGeneralHeap, 4, 4, data, &alloc, __FILE__,
                                         __LINE__),
              VK_ERROR_MEMORY_MAP_FAILED);
    EXPECT_EQ(alloc, nullptr);
    // Here the sub-allocation succeeded and only the mapping failed, so the function has to free
    // the memory before it returns.
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), live_[3]) << "the new memory is freed";
    EXPECT_TRUE(Asserts().empty());
}

}  // namespace
