// Device memory of the services stand-in: heaps, physical pages with poison, virtual ranges and
// their page tables, descriptors, sub-allocation, imports of dma-bufs, and the device-address
// lookup tests rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace {

const char* const kKinds[] = {"devmem_context", "phys_alloc", "virt_range",     "memdesc",
                              "suballoc",       "devmem",     "device_mapping", "cpu_mapping"};

class DevMem : public ::testing::Test {
protected:
    void SetUp() override {
        SvcTestReset();
        // Counted before the connection and the context exist, so the context has to be gone again
        // too when TearDown compares.
        for (const char* k : kKinds) live_.push_back(SvcTestLiveHandles(k));
        ASSERT_EQ(LMCSRVConnect(&conn_), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(conn_, &ctx_), LMCSRV_OK);
    }
    void TearDown() override {
        // The context goes before the connection it was made from, and both before the counts are
        // compared.
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(ctx_), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(conn_), LMCSRV_OK);
        for (size_t i = 0; i < live_.size(); ++i) {
            EXPECT_EQ(SvcTestLiveHandles(kKinds[i]), live_[i]) << kKinds[i] << " leaked";
        }
        SvcTestReset();
    }
    // Makes an allocation of 4096-byte pages (12 is the log2 of the size). The helper returns a
    // value, so it cannot use ASSERT: on failure the test is marked failed and carries on with
    // what was returned.
    LMCSRV_PHYS_ALLOC Phys(uint32_t pages) {
        LMCSRV_PHYS_ALLOC p = nullptr;
        EXPECT_EQ(LMCSRVDevMemXAllocPhysical(ctx_, 12, pages, 0x830, "test", &p), LMCSRV_OK);
        return p;
    }
    // Reserves addresses only; a test gives them memory with LMCSRVDevMemXMapVirtualRange. The
    // start address comes back through addr.
    LMCSRV_VIRT_RANGE Range(uint32_t pages, uint64_t* addr) {
        LMCSRV_VIRT_RANGE r = nullptr;
        EXPECT_EQ(LMCSRVDevMemXAllocVirtualRange(ctx_, pages, 0, "range", &r, addr), LMCSRV_OK);
        return r;
    }
    // Marks each page of a physical allocation with its index.
    void MarkPages(LMCSRV_PHYS_ALLOC p, uint32_t pages) {
        for (uint32_t i = 0; i < pages; ++i) {
            // Page 0 is filled with 0x10, page 1 with 0x11, page 2 with 0x12. No mark is 0, the
            // value ByteAt gives for an address without memory.
            std::memset(SvcTestPhysPageHost(p, i), 0x10 + i, 4096);
        }
    }
    uint8_t ByteAt(uint64_t addr) {
        auto* p = static_cast<uint8_t*>(SvcTestDevAddrToHost(addr));
        // An unmapped address reads as 0 instead of crashing the test, so a byte expected through
        // here must not be 0.
        return p ? *p : 0;
    }

    // One count per entry of kKinds, in the same order.
    std::vector<int> live_;
    LMCSRV_CONNECTION conn_ = nullptr;
    LMCSRV_DEVMEM_CONTEXT ctx_ = nullptr;
};

TEST_F(DevMem, HeapsAreFoundByNameWithDistinctBasesInA40BitSpace) {
    std::vector<uint64_t> bases;
    for (const char* name : {"General", "PDS Code and Data", "VSC Code", "VisTest"}) {
        SCOPED_TRACE(name);
        LMCSRV_HEAP heap = nullptr;
        ASSERT_EQ(LMCSRVFindHeapByName(ctx_, name, &heap), LMCSRV_OK);
        uint64_t base = 0;
        ASSERT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(heap, &base), LMCSRV_OK);
        EXPECT_NE(base, 0u);
        EXPECT_LT(base, 1ull << 40);
        // Compares with the bases of the heaps already visited, so every pair is covered by the
        // end of the loop.
        for (uint64_t b : bases) EXPECT_NE(b, base);
        bases.push_back(base);
        EXPECT_EQ(LMCSRVGetHeapLog2PageSize(heap), 12u);
    }
    LMCSRV_HEAP heap = nullptr;
    // An unknown name must give an error, not some default heap.
    EXPECT_EQ(LMCSRVFindHeapByName(ctx_, "Nonexistent", &heap), LMCSRV_ERROR_NOT_FOUND);
}

TEST_F(DevMem, PhysicalAllocationIsPoisonedAndMappedForTheCpu) {
    LMCSRV_PHYS_ALLOC p = Phys(2);
    void* cpu = nullptr;
    ASSERT_EQ(LMCSRVDevMemXMapPhysicalToCPU(p, &cpu), LMCSRV_OK);
    // The CPU mapping is the allocation's own memory, not a copy: it starts where page 0 does.
    EXPECT_EQ(cpu, SvcTestPhysPageHost(p, 0));
    // 8192 bytes are the two pages, compared in one go, so the mapping must also show them back to
    // back.
    std::vector<uint8_t> poison(8192, SVC_TEST_POISON_BYTE);
    EXPECT_EQ(std::memcmp(cpu, poison.data(), poison.size()), 0);
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), live_[5] + 1);
    EXPECT_EQ(LMCSRVDevMemXUnmapPhysicalToCPU(p), LMCSRV_OK);
    EXPECT_NE(LMCSRVDevMemXUnmapPhysicalToCPU(p), LMCSRV_OK) << "not mapped any more";
    EXPECT_EQ(LMCSRVDevMemXReleasePhysical(p), LMCSRV_OK);
    EXPECT_NE(LMCSRVDevMemXReleasePhysical(p), LMCSRV_OK) << "a stale handle is refused";

    LMCSRV_PHYS_ALLOC none = nullptr;
    // An allocation of no pages is refused.
    EXPECT_NE(LMCSRVDevMemXAllocPhysical(ctx_, 12, 0, 0, "empty", &none), LMCSRV_OK);
    SvcTestFailCall("LMCSRVDevMemXAllocPhysical", 1);
    EXPECT_EQ(LMCSRVDevMemXAllocPhysical(ctx_, 12, 1, 0, "x", &none), LMCSRV_ERROR_INJECTED);
}

TEST_F(DevMem, VirtualRangeShowsPhysicalPagesThroughItsPageTable) {
    LMCSRV_PHYS_ALLOC p = Phys(3);
    MarkPages(p, 3);
    uint64_t addr = 0;
    // One page more than the allocation has, which leaves room to show a physical page twice.
    LMCSRV_VIRT_RANGE r = Range(4, &addr);
    uint64_t general = 0, size = 0;
    ASSERT_TRUE(SvcTestHeapSpace("General", &general, &size));
    EXPECT_GE(addr, general);
    // Checks the end of the range, four pages on, and not just its start.
    EXPECT_LE(addr + 4 * 4096, general + size);
    EXPECT_EQ(addr % 4096, 0u);

    // Pages 1 and 2 at virtual 0 and 1; page 0 at virtual 2 and again at virtual 3.
    ASSERT_EQ(LMCSRVDevMemXMapVirtualRange(p, 1, r, 0, 2), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDevMemXMapVirtualRange(p, 0, r, 2, 1), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDevMemXMapVirtualRange(p, 0, r, 3, 1), LMCSRV_OK);
    std::vector<SvcTestPage> pages;
    ASSERT_TRUE(SvcTestVirtRangePages(r, &pages));
    ASSERT_EQ(pages.size(), 4u);
    const uint32_t expected[] = {1, 2, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(pages[i].bMapped);
        EXPECT_EQ(pages[i].hPhysical, p);
        EXPECT_EQ(pages[i].ui32PhysPage, expected[i]);
        // Reads a byte inside the page rather than its first one. Virtual page 0 shows physical
        // page 1, so it reads 0x11; virtual pages 2 and 3 both read 0x10.
        EXPECT_EQ(ByteAt(addr + i * 4096 + 7), 0x10 + expected[i]);
    }
    // One physical page twice: a write through one address shows at the other.
    *static_cast<uint8_t*>(SvcTestDevAddrToHost(addr + 2 * 4096)) = 0x77;
    EXPECT_EQ(ByteAt(addr + 3 * 4096), 0x77);

    // Physical pages 2 and 3 are asked for, but the allocation ends with page 2.
    EXPECT_NE(LMCSRVDevMemXMapVirtualRange(p, 2, r, 0, 2), LMCSRV_OK) << "past the allocation";
    // Virtual pages 3 and 4 are asked for, but the range ends with page 3.
    EXPECT_NE(LMCSRVDevMemXMapVirtualRange(p, 0, r, 3, 2), LMCSRV_OK) << "past the range";
    // In 32 bits 0xFFFFFFFF + 2 is 1, which would pass a plain comparison of the sum with the page
    // count.
    EXPECT_NE(LMCSRVDevMemXMapVirtualRange(p, 0xFFFFFFFFu, r, 0, 2), LMCSRV_OK) << "wraps";

    // Takes away virtual pages 1 and 2; pages 0 and 3 stay mapped.
    ASSERT_EQ(LMCSRVDevMemXUnmapVirtualRange(r, 1, 2), LMCSRV_OK);
    ASSERT_TRUE(SvcTestVirtRangePages(r, &pages));
    EXPECT_TRUE(pages[0].bMapped);
    EXPECT_FALSE(pages[1].bMapped);
    EXPECT_FALSE(pages[2].bMapped);
    EXPECT_EQ(SvcTestDevAddrToHost(addr + 4096), nullptr);

    // Released while still shown: the pages stay readable until the range lets go.
    EXPECT_EQ(LMCSRVDevMemXReleasePhysical(p), LMCSRV_OK);
    EXPECT_EQ(ByteAt(addr), 0x11);
    // Virtual pages 0 and 3 are still mapped here; freeing the range drops them without an unmap
    // first.
    EXPECT_EQ(LMCSRVDevMemXFreeVirtualRange(r), LMCSRV_OK);
    EXPECT_EQ(SvcTestDevAddrToHost(addr), nullptr);
}

TEST_F(DevMem, MemoryDescriptorsNameTheirRange) {
    LMCSRV_PHYS_ALLOC p = Phys(1);
    uint64_t addr = 0;
    LMCSRV_VIRT_RANGE r = Range(1, &addr);
    LMCSRV_MEMDESC d = nullptr;
    ASSERT_EQ(LMCSRVDevMemXCreateDevmemMemDesc(p, r, &d), LMCSRV_OK);
    LMCSRV_VIRT_RANGE of = nullptr;
    ASSERT_TRUE(SvcTestMemDescInfo(d, &of));
    EXPECT_EQ(of, r);
    // Freeing the descriptor leaves the range and the allocation alone, so both are freed
    // separately below.
    EXPECT_EQ(LMCSRVDevMemXFreeDevmemMemDesc(d), LMCSRV_OK);
    // A freed descriptor is reported as unknown rather than read.
    EXPECT_FALSE(SvcTestMemDescInfo(d, nullptr));
    EXPECT_EQ(LMCSRVDevMemXFreeVirtualRange(r), LMCSRV_OK);
    EXPECT_EQ(LMCSRVDevMemXReleasePhysical(p), LMCSRV_OK);
}

TEST_F(DevMem, SubAllocationsAreAlignedInsideTheirHeapAndPoisoned) {
    for (const char* name : {"General", "PDS Code and Data", "VSC Code"}) {
        SCOPED_TRACE(name);
        LMCSRV_HEAP heap = nullptr;
        ASSERT_EQ(LMCSRVFindHeapByName(ctx_, name, &heap), LMCSRV_OK);
        uint64_t base = 0, size = 0;
        ASSERT_TRUE(SvcTestHeapSpace(name, &base, &size));
        std::vector<LMCSRV_DEVMEM_ALLOC*> allocs;
        // Except for alignment 1, none of these divides the size 13, so addresses cannot simply
        // follow one another: the allocator has to pad. The allocations stay live until the loop
        // ends.
        for (uint64_t align : {1ull, 4ull, 16ull, 64ull, 4096ull}) {
            LMCSRV_DEVMEM_ALLOC* a = nullptr;
            ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap, 13, align, 0xB33, nullptr, &a), LMCSRV_OK);
            EXPECT_EQ(a->sDevVAddr % align, 0u);
            EXPECT_GE(a->sDevVAddr, base);
            EXPECT_LE(a->sDevVAddr + a->uiSize, base + size);
            // The record keeps the size asked for, without padding.
            EXPECT_EQ(a->uiSize, 13u);
            // Offset 12 is the last of the 13 bytes, so the lookup has to cover the allocation to
            // its end.
            auto* host = static_cast<uint8_t*>(SvcTestDevAddrToHost(a->sDevVAddr + 12));
            ASSERT_NE(host, nullptr);
            EXPECT_EQ(*host, SVC_TEST_POISON_BYTE);
            void* cpu = nullptr;
            ASSERT_EQ(LMCSRVAcquireCPUMappingMIW(a, &cpu), LMCSRV_OK);
            EXPECT_EQ(static_cast<uint8_t*>(cpu) + 12, host);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(cpu) % align, 0u) << "the CPU side keeps the alignment";
            EXPECT_EQ(LMCSRVReleaseCPUMappingMIW(a), LMCSRV_OK);
            allocs.push_back(a);
        }
        for (LMCSRV_DEVMEM_ALLOC* a : allocs) {
            // Copied out first, because the record must not be read once it is freed.
            uint64_t addr = a->sDevVAddr;
            EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_OK);
            EXPECT_EQ(SvcTestDevAddrToHost(addr), nullptr);
        }
    }
    LMCSRV_HEAP heap = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(ctx_, "General", &heap), LMCSRV_OK);
    LMCSRV_DEVMEM_ALLOC* a = nullptr;
    // An alignment has to be a power of two, which 3 is not; the next line asks for no bytes.
    EXPECT_NE(LMCSRVSubAllocDeviceMemMIW(1, heap, 16, 3, 0, nullptr, &a), LMCSRV_OK);
    EXPECT_NE(LMCSRVSubAllocDeviceMemMIW(1, heap, 0, 4, 0, nullptr, &a), LMCSRV_OK);
}

// Memory of an allocation made just after one of the same size was written and freed: poisoned
// whole again and aligned as the new allocation asks, whatever the freed one was.
TEST_F(DevMem, AllocationsAfterFreedOnesOfTheSameSizeArePoisonedAndAligned) {
    const struct {
        uint64_t size;
        uint64_t firstAlign, secondAlign;
    } cases[] = {
        {13, 4, 4},
        {13, 16, 4096},   // a small allocation asking for page alignment
        {200, 64, 16},
        {4096, 16, 64},   // a page or more gets whole pages
        {3 * 4096 + 5, 4096, 4},
        {70 * 1024, 16, 16},
    };
    LMCSRV_HEAP heap = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(ctx_, "General", &heap), LMCSRV_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SCOPED_TRACE(c.secondAlign);
        // Later rounds also meet memory that the second allocation of an earlier round gave back
        // with another alignment.
        for (int round = 0; round < 3; ++round) {
            LMCSRV_DEVMEM_ALLOC* first = nullptr;
            ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap, c.size, c.firstAlign, 0xB33, nullptr, &first), LMCSRV_OK);
            void* cpu = nullptr;
            ASSERT_EQ(LMCSRVAcquireCPUMappingMIW(first, &cpu), LMCSRV_OK);
            // Overwrites the poison over the whole size, so a reused block that was not poisoned
            // again fails the check on the second allocation. This works as long as 0x5A is not
            // the poison byte.
            std::memset(cpu, 0x5A, c.size);
            EXPECT_EQ(LMCSRVReleaseCPUMappingMIW(first), LMCSRV_OK);
            EXPECT_EQ(LMCSRVFreeDeviceMemMIW(first), LMCSRV_OK);

            LMCSRV_DEVMEM_ALLOC* second = nullptr;
            ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap, c.size, c.secondAlign, 0xB33, nullptr, &second), LMCSRV_OK);
            ASSERT_EQ(LMCSRVAcquireCPUMappingMIW(second, &cpu), LMCSRV_OK);
            const auto* bytes = static_cast<const uint8_t*>(cpu);
            EXPECT_TRUE(std::all_of(bytes, bytes + c.size, [](uint8_t b) { return b == SVC_TEST_POISON_BYTE; }));
            // The alignment expected of the host pointer: 13 bytes aligned to 4 are held to 16,
            // the least used here; 13 bytes aligned to 4096 to 4096; and 12293 bytes to 4096
            // although only 4 was asked.
            const uint64_t hostAlign =
                c.size >= 4096 ? 4096 : std::min<uint64_t>(std::max<uint64_t>(c.secondAlign, 16), 4096);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(cpu) % hostAlign, 0u);
            // The device address and the CPU mapping must meet at the last byte too.
            EXPECT_EQ(SvcTestDevAddrToHost(second->sDevVAddr + c.size - 1), bytes + c.size - 1);
            EXPECT_EQ(LMCSRVReleaseCPUMappingMIW(second), LMCSRV_OK);
            EXPECT_EQ(LMCSRVFreeDeviceMemMIW(second), LMCSRV_OK);
        }
    }
}

// Whole allocations, mapped into their heap afterwards: poisoned, their CPU side aligned as asked
// (whole pages from a page up), their device address found by the lookup until they are freed.
struct WholeCase {
    const char* heap;
    uint64_t size;
    // A power of two: 2 asks for 4 bytes, 12 for a whole page.
    uint32_t log2Align;
};

// The second case is small but asks for page alignment; the last is larger than a page but asks
// for just 16 bytes.
const WholeCase kWholeCases[] = {
    {"General", 32, 2},              // an event block
    {"General", 13, 12},
    {"PDS Code and Data", 100, 6},
    {"VSC Code", 3 * 4096 + 5, 4},
};

TEST_F(DevMem, WholeAllocationsArePoisonedAlignedAndFoundByDeviceAddress) {
    for (const WholeCase& c : kWholeCases) {
        SCOPED_TRACE(c.size);
        LMCSRV_HEAP heap = nullptr;
        ASSERT_EQ(LMCSRVFindHeapByName(ctx_, c.heap, &heap), LMCSRV_OK);
        LMCSRV_MEMDESC md = nullptr;
        ASSERT_EQ(LMCSRVSubAllocDeviceMem(0, heap, c.size, 0, c.log2Align, 0, "whole", &md), LMCSRV_OK);
        void* cpu = nullptr;
        ASSERT_EQ(LMCSRVAcquireCPUMapping(md, &cpu), LMCSRV_OK);
        const auto* bytes = static_cast<const uint8_t*>(cpu);
        EXPECT_TRUE(std::all_of(bytes, bytes + c.size, [](uint8_t b) { return b == SVC_TEST_POISON_BYTE; }));
        const uint64_t align = 1ull << c.log2Align;
        // Gives 4, 4096, 64 and 4096 for the four cases. Unlike the sub-allocation test above,
        // this one puts no lower bound of 16 on small sizes.
        const uint64_t hostAlign = c.size >= 4096 ? 4096 : std::min<uint64_t>(align, 4096);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cpu) % hostAlign, 0u);
        uint64_t addr = 0;
        // The device address exists from this call on; until here the memory was reached through
        // its CPU mapping alone.
        ASSERT_EQ(LMCSRVMapToDevice(md, reinterpret_cast<LMCSRV_MAPPING_TARGET>(heap), &addr), LMCSRV_OK);
        EXPECT_EQ(addr % align, 0u);
        EXPECT_EQ(SvcTestDevAddrToHost(addr + c.size - 1), bytes + c.size - 1);
        EXPECT_EQ(LMCSRVReleaseCPUMapping(md), LMCSRV_OK);
        // The device mapping is not released first. The lookup below and the device_mapping count
        // in TearDown show that the free takes it along.
        EXPECT_EQ(LMCSRVFreeDeviceMem(md), LMCSRV_OK);
        EXPECT_EQ(SvcTestDevAddrToHost(addr), nullptr);
    }
}

// A dma-buf as the gralloc stand-in makes one: a memory file of the size, sealed against growing
// and shrinking (seal false: left unsealed).
int DmaBuf(off_t size, bool seal = true) {
    // Without MFD_ALLOW_SEALING the file would refuse the seals added below.
    const int fd = memfd_create("dmabuf", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, size) != 0) return -1;
    // Comes after ftruncate, because a file sealed against growing can no longer be given its
    // size. F_SEAL_SEAL then keeps the set of seals as it is.
    if (seal && fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return -1;
    return fd;
}

// An import is the buffer's own pages, of its size: what the device side writes shows in every
// mapping of the descriptor, and the descriptor may be closed while the import lives.
TEST_F(DevMem, ImportedDmaBufShowsItsPagesAtItsDeviceAddress) {
    const int fd = DmaBuf(3 * 4096);
    ASSERT_GE(fd, 0);
    // A shared mapping made beside the import plays another user of the buffer: writes on either
    // side land in the same pages.
    auto* other = static_cast<uint8_t*>(mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(other, MAP_FAILED);
    // Written before the import, so finding it at the device address shows that the import starts
    // with the buffer's contents.
    other[5] = 0x5A;
    LMCSRV_MEMDESC md = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(LMCSRVDmaBufImportDevMem(conn_, fd, 3, &md, &size, "import"), LMCSRV_OK);
    // Closed before the device mapping is made, so the import has to keep the buffer alive by
    // itself.
    close(fd);
    EXPECT_EQ(size, 3u * 4096);
    uint64_t addr = 0;
    ASSERT_EQ(LMCSRVMapToDevice(md, reinterpret_cast<LMCSRV_MAPPING_TARGET>(ctx_), &addr), LMCSRV_OK);
    EXPECT_EQ(ByteAt(addr + 5), 0x5A);
    // The last byte of the third page; the address right after it must have no memory.
    auto* device = static_cast<uint8_t*>(SvcTestDevAddrToHost(addr + 3 * 4096 - 1));
    ASSERT_NE(device, nullptr);
    *device = 0xA5;
    EXPECT_EQ(other[3 * 4096 - 1], 0xA5);
    EXPECT_EQ(SvcTestDevAddrToHost(addr + 3 * 4096), nullptr);
    EXPECT_EQ(LMCSRVReleaseDeviceMapping(md), LMCSRV_OK);
    EXPECT_EQ(LMCSRVFreeDeviceMem(md), LMCSRV_OK);
    EXPECT_EQ(SvcTestDevAddrToHost(addr), nullptr);
    EXPECT_EQ(other[3 * 4096 - 1], 0xA5);  // the buffer outlives the import
    munmap(other, 3 * 4096);
}

// Only a dma-buf is imported: not a closed or foreign descriptor, a memory file whose size can
// change, a pipe, or an empty buffer.
TEST_F(DevMem, ImportRefusesWhatIsNotADmaBuf) {
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeFds), 0);
    // Has a valid size and lacks just the seals, so they are the one reason to refuse it.
    const int unsealed = DmaBuf(4096, false);
    // Sealed like a proper buffer, so its size of 0 is the reason to refuse it.
    const int empty = DmaBuf(0);
    const struct {
        const char* what;
        int fd;
    } cases[] = {{"no descriptor", -1}, {"closed descriptor", 1000}, {"pipe", pipeFds[0]},
                 {"unsealed memory file", unsealed}, {"empty buffer", empty}};
    for (const auto& c : cases) {
        // Starts as a bogus non-null handle, so the null check proves that a refused import clears
        // its output.
        LMCSRV_MEMDESC md = reinterpret_cast<LMCSRV_MEMDESC>(uintptr_t{1});
        uint64_t size = 7;
        EXPECT_EQ(LMCSRVDmaBufImportDevMem(conn_, c.fd, 3, &md, &size, "import"), LMCSRV_ERROR_INVALID_PARAMS)
            << c.what;
        EXPECT_EQ(md, nullptr) << c.what;
    }
    const int fd = DmaBuf(4096);
    LMCSRV_MEMDESC md = nullptr;
    uint64_t size = 0;
    // The descriptor is a proper buffer here, so the refusal comes from the null connection.
    EXPECT_EQ(LMCSRVDmaBufImportDevMem(nullptr, fd, 3, &md, &size, "import"), LMCSRV_ERROR_INVALID_PARAMS);
    SvcTestFailCall("LMCSRVDmaBufImportDevMem", 1);
    EXPECT_EQ(LMCSRVDmaBufImportDevMem(conn_, fd, 3, &md, &size, "import"), LMCSRV_ERROR_INJECTED);
    SvcTestClearFaults();
    // A refused import does not take over the descriptor, so the test closes them itself.
    for (int f : {pipeFds[0], pipeFds[1], unsealed, empty, fd}) close(f);
}

}  // namespace
