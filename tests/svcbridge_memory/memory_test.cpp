// Device memory of the services stand-in: named heaps, sub-allocation with alignment, poison
// fill, CPU mappings, device-address translation, leak counts and injected failures.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace {

// Exercises the device memory service through a fixture that gives each test its own connection,
// memory context and "General" heap. SetUp records how many allocations and CPU mappings are live
// once those exist, and TearDown expects the same counts, so a test has to release what it took
// before its body ends. TearDown then undoes the setup in reverse, the context before the
// connection it was created on. The tests go from heap lookup through allocation, mapping and
// translation to refusals, injected failures and threads.
class DeviceMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        // InjectedFailures expects exactly two logged sub-allocations, which holds only if the
        // call log starts empty for each test.
        SvcTestReset();
        ASSERT_EQ(LMCSRVConnect(&conn_), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(conn_, &ctx_), LMCSRV_OK);
        ASSERT_EQ(LMCSRVFindHeapByName(ctx_, "General", &general_), LMCSRV_OK);
        // Taken as baselines rather than assumed to be zero; TearDown and the mapping checks
        // compare against them.
        allocs_ = SvcTestLiveHandles("devmem_alloc");
        maps_ = SvcTestLiveHandles("cpu_mapping");
    }
    // GoogleTest runs this even when an ASSERT in SetUp or in the test body stopped early, so a
    // test that aborts while holding an allocation also reports a leak here.
    void TearDown() override {
        EXPECT_EQ(SvcTestLiveHandles("devmem_alloc"), allocs_) << "allocation leaked";
        EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps_) << "mapping leaked";
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(ctx_), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(conn_), LMCSRV_OK);
        SvcTestReset();
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed call
    // is recorded and the caller still gets the pointer, which starts as null. A null heap means
    // general_, so tests of a null heap have to call the service directly. InjectedFailures looks
    // for the flags value 0xB33 in the call log.
    LMCSRV_DEVMEM_ALLOC* Alloc(uint64_t size, uint64_t align, LMCSRV_HEAP heap = nullptr) {
        LMCSRV_DEVMEM_ALLOC* a = nullptr;
        EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap ? heap : general_, size, align, 0xB33, "test", &a), LMCSRV_OK);
        return a;
    }
    LMCSRV_CONNECTION conn_ = nullptr;
    LMCSRV_DEVMEM_CONTEXT ctx_ = nullptr;
    LMCSRV_HEAP general_ = nullptr;
    int allocs_ = 0, maps_ = 0;
};

TEST_F(DeviceMemory, HeapsByNameHaveDistinctBasesIn40Bits) {
    std::set<uint64_t> bases;
    for (const char* name : {"General", "PDS Code and Data", "VSC Code", "VisTest"}) {
        LMCSRV_HEAP h = nullptr;
        ASSERT_EQ(LMCSRVFindHeapByName(ctx_, name, &h), LMCSRV_OK) << name;
        uint64_t base = 0;
        ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(h, &base), LMCSRV_OK);
        EXPECT_NE(base, 0u);
        EXPECT_LT(base, 1ull << 40);
        // The second member of the insert result is false for a base already in the set, so two
        // heaps sharing a base fail here.
        EXPECT_TRUE(bases.insert(base).second) << name;
        // A log2 of 12 means 4096-byte pages.
        EXPECT_EQ(LMCSRVGetHeapLog2PageSize(h), 12u);
    }
    LMCSRV_HEAP h = nullptr;
    EXPECT_EQ(LMCSRVFindHeapByName(ctx_, "Nonexistent", &h), LMCSRV_ERROR_NOT_FOUND);
    EXPECT_EQ(LMCSRVFindHeapByName(nullptr, "General", &h), LMCSRV_ERROR_INVALID_PARAMS);
    const std::vector<SvcCall> calls = SvcTestCallsOf("LMCSRVFindHeapByName");
    ASSERT_FALSE(calls.empty());
    // The last lookup was the one with the null context, so finding "General" here and not
    // "Nonexistent" shows that refused calls are logged with their text too.
    EXPECT_EQ(calls.back().texts.at(0), "General");
}

TEST_F(DeviceMemory, SubAllocationHonoursAlignmentAndHeap) {
    uint64_t base = 0;
    LMCSRV_HEAP pds = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(ctx_, "PDS Code and Data", &pds), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(pds, &base), LMCSRV_OK);
    std::vector<LMCSRV_DEVMEM_ALLOC*> v;
    // The alignments go past the 4096-byte heap page on purpose, and the sizes 1 and 100 leave the
    // next free address unaligned for most of the cases that follow.
    for (uint64_t align : {1ull, 4ull, 16ull, 64ull, 4096ull, 65536ull}) {
        for (uint64_t size : {1ull, 100ull, 10240ull}) {
            LMCSRV_DEVMEM_ALLOC* a = Alloc(size, align, pds);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->sDevVAddr % align, 0u) << align;
            EXPECT_EQ(a->uiSize, size);
            EXPECT_GE(a->sDevVAddr, base);
            // Each allocation has to end within 4 GiB of its heap's base.
            EXPECT_LT(a->sDevVAddr + size, base + (1ull << 32));
            EXPECT_NE(a->hMemDesc, nullptr);
            v.push_back(a);
        }
    }
    // Comparing neighbours is enough only because addresses are expected to rise in allocation
    // order; touching ranges pass.
    for (size_t i = 1; i < v.size(); i++) {  // no overlap
        EXPECT_GE(v[i]->sDevVAddr, v[i - 1]->sDevVAddr + v[i - 1]->uiSize);
    }
    for (auto* a : v) EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_OK);
}

TEST_F(DeviceMemory, FreshMemoryIsPoisonedAndMappingsShowTheSameBytes) {
    LMCSRV_DEVMEM_ALLOC* a = Alloc(10240, 64);
    ASSERT_NE(a, nullptr);
    void* cpu = nullptr;
    ASSERT_EQ(LMCSRVAcquireCPUMappingMIW(a, &cpu), LMCSRV_OK);
    ASSERT_NE(cpu, nullptr);
    EXPECT_GE(reinterpret_cast<uintptr_t>(cpu), 1ull << 40) << "host pointers never look like device addresses";
    const auto* bytes = static_cast<const uint8_t*>(cpu);
    // ASSERT stops at the first wrong byte instead of reporting up to 10240 failures. The check
    // has to precede the memset below, which overwrites the first 16 bytes.
    for (size_t i = 0; i < 10240; i++) ASSERT_EQ(bytes[i], SVC_DEVMEM_POISON_BYTE) << i;
    std::memset(cpu, 0x11, 16);
    EXPECT_EQ(SvcTestDevAddrToHost(a->sDevVAddr, 10240), cpu);
    EXPECT_EQ(SvcTestDevAddrToHost(a->sDevVAddr + 8, 8), bytes + 8);
    // An empty range exactly at the end still translates, to one past the last byte. The next
    // check starts at 10232 and needs 16 bytes, reaching 10248 of 10240, and gets null.
    EXPECT_EQ(SvcTestDevAddrToHost(a->sDevVAddr + 10240, 0), bytes + 10240);
    EXPECT_EQ(SvcTestDevAddrToHost(a->sDevVAddr + 10232, 16), nullptr) << "range runs past the end";
    EXPECT_EQ(SvcTestDevAddrToHost(a->sDevVAddr - 1, 1), nullptr);
    void* cpu2 = nullptr;
    ASSERT_EQ(LMCSRVAcquireCPUMapping(a->hMemDesc, &cpu2), LMCSRV_OK);  // the descriptor maps the same bytes
    EXPECT_EQ(cpu2, cpu);
    // Both acquires count although they returned the same pointer, so two releases are needed, one
    // through the descriptor and one through the allocation.
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps_ + 2);
    EXPECT_EQ(LMCSRVReleaseCPUMapping(a->hMemDesc), LMCSRV_OK);
    EXPECT_EQ(LMCSRVReleaseCPUMappingMIW(a), LMCSRV_OK);
    EXPECT_EQ(LMCSRVReleaseCPUMappingMIW(a), LMCSRV_ERROR_INVALID_PARAMS) << "nothing left to release";
    // Copied out now because the allocation must not be read once it has been freed.
    const uint64_t addr = a->sDevVAddr;
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_OK);
    EXPECT_EQ(SvcTestDevAddrToHost(addr, 1), nullptr) << "freed memory is gone";
    LMCSRV_DEVMEM_ALLOC* b = Alloc(16, 1);
    EXPECT_NE(b->sDevVAddr, addr) << "addresses are not reused";
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(b), LMCSRV_OK);
}

TEST_F(DeviceMemory, BadArgumentsAreRefused) {
    LMCSRV_DEVMEM_ALLOC* a = nullptr;
    // One bad argument at a time: size 0, an alignment of 3 that is not a power of two, a null
    // heap, a null result pointer, and a size of 2^41, which exceeds the 40-bit address range.
    EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general_, 0, 4, 0, nullptr, &a), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general_, 16, 3, 0, nullptr, &a), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, nullptr, 16, 4, 0, nullptr, &a), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general_, 16, 4, 0, nullptr, nullptr), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general_, 1ull << 41, 4, 0, nullptr, &a), LMCSRV_ERROR_INVALID_PARAMS);
    // None of the refused calls may have stored anything through the result pointer.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(nullptr), LMCSRV_ERROR_INVALID_PARAMS);
    // A zeroed structure that the service never handed out has to be refused by both free and map.
    LMCSRV_DEVMEM_ALLOC bogus{};
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(&bogus), LMCSRV_ERROR_INVALID_PARAMS);
    void* cpu = nullptr;
    EXPECT_EQ(LMCSRVAcquireCPUMappingMIW(&bogus, &cpu), LMCSRV_ERROR_INVALID_PARAMS);
    a = Alloc(16, 4);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_OK);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_ERROR_INVALID_PARAMS) << "double free";
    LMCSRV_DEVMEM_CONTEXT ctx = nullptr;
    EXPECT_EQ(LMCSRVCreateDeviceMemContext(nullptr, &ctx), LMCSRV_ERROR_INVALID_PARAMS);
}

TEST_F(DeviceMemory, InjectedFailures) {
    LMCSRV_DEVMEM_ALLOC* a = nullptr;
    // The count is relative to this point: the first sub-allocation succeeds and the second fails.
    // A count of 1, as used below, fails the very next call.
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 2);
    LMCSRV_DEVMEM_ALLOC* first = Alloc(16, 4);
    EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general_, 16, 4, 0, nullptr, &a), LMCSRV_ERROR_INJECTED);
    SvcTestFailCall("LMCSRVAcquireCPUMappingMIW", 1);
    void* cpu = nullptr;
    EXPECT_EQ(LMCSRVAcquireCPUMappingMIW(first, &cpu), LMCSRV_ERROR_INJECTED);
    // A mapping that failed must not be counted as live, or TearDown would report a leak.
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps_);
    SvcTestFailCall("LMCSRVFindHeapByName", 1);
    LMCSRV_HEAP h = nullptr;
    EXPECT_EQ(LMCSRVFindHeapByName(ctx_, "VSC Code", &h), LMCSRV_ERROR_INJECTED);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(first), LMCSRV_OK);
    const auto calls = SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW");
    // The injected failure is logged like a call that ran, with its error as the result.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args.at(2), 16u);      // size
    EXPECT_EQ(calls[0].args.at(4), 0xB33u);   // flags
    EXPECT_EQ(calls[1].result, LMCSRV_ERROR_INJECTED);
}

TEST_F(DeviceMemory, ConcurrentAllocationsGetDistinctRanges) {
    // Sized before the threads start, so each thread appends only to its own vector and needs no
    // lock.
    std::vector<std::vector<LMCSRV_DEVMEM_ALLOC*>> per(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The index is captured by value because the loop changes t while threads are running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                LMCSRV_DEVMEM_ALLOC* a = nullptr;
                // A failure is not reported in the thread; it leaves the vector short, and the
                // size check after the join catches it.
                if (LMCSRVSubAllocDeviceMemMIW(1, general_, 64, 64, 0, nullptr, &a) == LMCSRV_OK) per[t].push_back(a);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<uint64_t> addrs;
    for (auto& v : per) {
        EXPECT_EQ(v.size(), 200u);
        for (auto* a : v) {
            // All 800 start addresses must differ. With 64-byte sizes and 64-byte alignment,
            // different starts also mean that the ranges do not overlap.
            EXPECT_TRUE(addrs.insert(a->sDevVAddr).second);
            EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_OK);
        }
    }
}

}  // namespace
