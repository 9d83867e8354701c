// The simulated firmware's transfer engine: copies and fills through memory descriptors, with
// virtual ranges resolved page by page through their page tables; format conversion between raw
// formats, nearest-texel scaling, and the faults that leave memory untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "svcbridge.h"
#include "svcbridge_kick.h"
#include "svcbridge_test.h"
#include "svcbridge_tq.h"

namespace {

constexpr uint32_t kUpdate = LMCSRV_SYNC_PRIM_OP_UPDATE;
constexpr uint32_t kR32 = 52, kR32G32 = 18, kR8 = 77, kRGBA32 = 3;

class TransferEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        SvcTestReset();
        SvcTestFirmwareSetManual(true);
        SvcTestFirmwareClearHistory();
        ASSERT_EQ(LMCSRVConnect(&conn), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(conn, &devmem), LMCSRV_OK);
        ASSERT_EQ(LMCSRVSyncPrimContextCreate(conn, &syncs), LMCSRV_OK);
        ASSERT_EQ(LMCSRVSyncPrimAlloc(syncs, &done, "done"), LMCSRV_OK);
        QLX_TRANSFER_CONTEXT_CREATE create{devmem, 0, 0};
        ASSERT_EQ(QLXCreateTransferContext(conn, &create, &tq), LMCSRV_OK);
        ASSERT_EQ(LMCSRVFindHeapByName(devmem, "General", &general), LMCSRV_OK);
    }
    void TearDown() override {
        SvcTestFirmwareDiscard();
        for (LMCSRV_MEMDESC d : descs) LMCSRVDevMemXFreeDevmemMemDesc(d);
        for (LMCSRV_VIRT_RANGE r : ranges) LMCSRVDevMemXFreeVirtualRange(r);
        for (LMCSRV_PHYS_ALLOC p : physicals) LMCSRVDevMemXReleasePhysical(p);
        EXPECT_EQ(LMCSRVSyncPrimFree(done), LMCSRV_OK);
        EXPECT_EQ(LMCSRVSyncPrimContextDestroy(syncs), LMCSRV_OK);
        EXPECT_EQ(QLXDestroyTransferContext(tq), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(devmem), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(conn), LMCSRV_OK);
        SvcTestFirmwareSetManual(false);
        SvcTestReset();
    }
    // A physical allocation of `pages` pages shown by a range of as many pages; pageMap[i] names
    // the physical page of virtual page i (-1: left unmapped). Returns the descriptor.
    LMCSRV_MEMDESC Range(uint32_t pages, std::vector<int> pageMap) {
        LMCSRV_PHYS_ALLOC phys = nullptr;
        LMCSRV_VIRT_RANGE range = nullptr;
        uint64_t addr = 0;
        EXPECT_EQ(LMCSRVDevMemXAllocPhysical(devmem, 12, pages, 0, "phys", &phys), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDevMemXAllocVirtualRange(devmem, pages, 0, "range", &range, &addr), LMCSRV_OK);
        for (uint32_t i = 0; i < pageMap.size(); ++i) {
            if (pageMap[i] >= 0) {
                EXPECT_EQ(LMCSRVDevMemXMapVirtualRange(phys, static_cast<uint32_t>(pageMap[i]), range, i, 1), LMCSRV_OK);
            }
        }
        LMCSRV_MEMDESC desc = nullptr;
        EXPECT_EQ(LMCSRVDevMemXCreateDevmemMemDesc(phys, range, &desc), LMCSRV_OK);
        physicals.push_back(phys);
        ranges.push_back(range);
        descs.push_back(desc);
        for (uint32_t i = 0; i < pages; ++i) std::memset(SvcTestPhysPageHost(phys, i), 0, 4096);
        return desc;
    }
    uint8_t* PhysPage(size_t allocation, uint32_t page) {
        return static_cast<uint8_t*>(SvcTestPhysPageHost(physicals[allocation], page));
    }
    static TQ_SURFACE Surface(LMCSRV_MEMDESC desc, uint32_t offset, uint32_t width, uint32_t height, uint32_t format) {
        TQ_SURFACE s;
        std::memset(&s, 0, sizeof(s));
        s.hMemDesc = desc;
        s.ui32ByteOffset = offset;
        s.ui32Width = s.ui32Stride = width;
        s.ui32Height = height;
        s.ui32PixelFormat = format;
        s.i32X1 = static_cast<int32_t>(width);
        s.i32Y1 = static_cast<int32_t>(height);
        return s;
    }
    std::unique_ptr<TQ_COMMAND> Command() {
        auto c = std::make_unique<TQ_COMMAND>();
        std::memset(c.get(), 0, sizeof(*c));
        c->ui32Word0 = 4;
        c->ui32Word8 = 0x02010000;
        c->ui32SyncOpCount = 1;
        c->asSyncOps[0] = {kUpdate, done, 0, 0x999};
        c->i32CheckFence = -1;
        return c;
    }
    std::unique_ptr<TQ_COMMAND> Fill(const TQ_SURFACE& dst, uint32_t value) {
        auto c = Command();
        c->ui32Flags = TQ_FLAG_FILL;
        c->ui32FillValue = value;
        c->sDest = dst;
        return c;
    }
    std::unique_ptr<TQ_COMMAND> Copy(const TQ_SURFACE& src, const TQ_SURFACE& dst) {
        auto c = Command();
        c->ui32SourceCount = 1;
        c->asSources[0] = src;
        c->sDest = dst;
        return c;
    }
    // Queues and runs the command; the step the firmware recorded.
    SvcFirmwareStep Run(TQ_COMMAND* c) {
        LMCSRVSyncPrimSet(done, 0x888);
        SvcTestFirmwareClearHistory();
        EXPECT_EQ(QLXQueueTransfer(tq, c, 0, 0), LMCSRV_OK);
        EXPECT_TRUE(SvcTestFirmwareStep());
        EXPECT_EQ(*done->pui32LinAddr, 0x999u);  // updates are written whatever the outcome
        auto h = SvcTestFirmwareHistory();
        EXPECT_EQ(h.size(), 1u);
        return h.empty() ? SvcFirmwareStep{} : h[0];
    }

    LMCSRV_CONNECTION conn = nullptr;
    LMCSRV_DEVMEM_CONTEXT devmem = nullptr;
    LMCSRV_SYNC_PRIM_CONTEXT syncs = nullptr;
    LMCSRV_SYNC_PRIM done = nullptr;
    QLX_TRANSFER_CONTEXT tq = nullptr;
    LMCSRV_HEAP general = nullptr;
    std::vector<LMCSRV_PHYS_ALLOC> physicals;
    std::vector<LMCSRV_VIRT_RANGE> ranges;
    std::vector<LMCSRV_MEMDESC> descs;
};

TEST_F(TransferEngineTest, AFillWritesThePhysicalPagesThePageTableNames) {
    LMCSRV_MEMDESC d = Range(3, {2, 0, 1});
    auto c = Fill(Surface(d, 4000, 1024, 2, kR32), 0x11223344u);  // 8192 bytes from 4000 on
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_FALSE(s.transferFault);
    EXPECT_EQ(s.transferBytes, 8192u);
    const uint8_t value[4] = {0x44, 0x33, 0x22, 0x11};
    // Virtual bytes 4000..12191: page 0 (phys 2) from 4000, page 1 (phys 0) whole, page 2 (phys 1)
    // up to 12192 - 8192 = 4000.
    for (uint32_t v = 0; v < 3 * 4096; ++v) {
        const uint32_t phys[3] = {2, 0, 1};
        const uint8_t got = PhysPage(0, phys[v / 4096])[v % 4096];
        const bool inside = v >= 4000 && v < 12192;
        ASSERT_EQ(got, inside ? value[(v - 4000) % 4] : 0) << "virtual byte " << v;
    }
}

TEST_F(TransferEngineTest, ACopyFromASubAllocationCrossesPagesOfARange) {
    LMCSRV_DEVMEM_ALLOC* sub = nullptr;
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 256, 64, 0, "src", &sub), LMCSRV_OK);
    auto* src = static_cast<uint8_t*>(SvcTestDevAddrToHost(sub->sDevVAddr));
    for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(i);
    LMCSRV_MEMDESC d = Range(2, {1, 0});
    auto c = Copy(Surface(sub->hMemDesc, 16, 12, 1, kRGBA32), Surface(d, 4096 - 64, 12, 1, kRGBA32));
    EXPECT_FALSE(Run(c.get()).transferFault);
    EXPECT_EQ(std::memcmp(PhysPage(0, 1) + 4096 - 64, src + 16, 64), 0);
    EXPECT_EQ(std::memcmp(PhysPage(0, 0), src + 80, 128), 0);
    EXPECT_EQ(PhysPage(0, 0)[128], 0);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(sub), LMCSRV_OK);
}

TEST_F(TransferEngineTest, TheCommandIsCopiedWhenItIsQueued) {
    LMCSRV_MEMDESC d = Range(1, {0});
    auto c = Fill(Surface(d, 0, 4, 1, kR32), 0x01010101u);
    LMCSRVSyncPrimSet(done, 0x888);
    ASSERT_EQ(QLXQueueTransfer(tq, c.get(), 0, 0), LMCSRV_OK);
    c->ui32FillValue = 0x02020202u;
    c->sDest.ui32ByteOffset = 64;
    EXPECT_TRUE(SvcTestFirmwareStep());
    EXPECT_EQ(PhysPage(0, 0)[0], 1);
    EXPECT_EQ(PhysPage(0, 0)[64], 0);
}

TEST_F(TransferEngineTest, RawFormatsConvertChannelByChannel) {
    LMCSRV_MEMDESC d = Range(1, {0});
    uint8_t* page = PhysPage(0, 0);
    const uint32_t words[3] = {7, 8, 9};
    std::memcpy(page, words, sizeof(words));
    std::memset(page + 64, 0xFF, 64);
    // R32 into R32G32: each value zero-extended to 64 bits.
    auto c = Copy(Surface(d, 0, 3, 1, kR32), Surface(d, 64, 3, 1, kR32G32));
    EXPECT_FALSE(Run(c.get()).transferFault);
    const uint32_t want[6] = {7, 0, 8, 0, 9, 0};
    EXPECT_EQ(std::memcmp(page + 64, want, sizeof(want)), 0);
    EXPECT_EQ(page[64 + 24], 0xFF);
    // Channels of different widths have no conversion: a fault.
    c = Copy(Surface(d, 0, 3, 1, kR32), Surface(d, 128, 3, 1, kR8));
    EXPECT_TRUE(Run(c.get()).transferFault);
}

TEST_F(TransferEngineTest, DifferentRectanglesScaleToTheNearestTexel) {
    LMCSRV_MEMDESC d = Range(1, {0});
    uint8_t* page = PhysPage(0, 0);
    const uint32_t src[2] = {0xA, 0xB};
    std::memcpy(page, src, sizeof(src));
    auto c = Copy(Surface(d, 0, 2, 1, kR32), Surface(d, 64, 4, 1, kR32));
    EXPECT_FALSE(Run(c.get()).transferFault);
    const uint32_t want[4] = {0xA, 0xA, 0xB, 0xB};
    EXPECT_EQ(std::memcmp(page + 64, want, sizeof(want)), 0);
    c->ui32Filter = 2;  // linear filtering is not simulated
    EXPECT_TRUE(Run(c.get()).transferFault);
}

TEST_F(TransferEngineTest, ARectangleInsideAWiderSurfaceUsesTheStride) {
    LMCSRV_MEMDESC d = Range(1, {0});
    uint8_t* page = PhysPage(0, 0);
    TQ_SURFACE dst = Surface(d, 0, 4, 3, kR32);
    dst.ui32Stride = 8;
    dst.i32X0 = 1;
    dst.i32Y0 = 1;
    dst.i32X1 = 3;
    dst.i32Y1 = 3;
    auto c = Fill(dst, 0xFFFFFFFFu);
    EXPECT_EQ(Run(c.get()).transferBytes, 16u);
    for (uint32_t t = 0; t < 24; ++t) {
        const uint32_t x = t % 8, y = t / 8;
        const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
        ASSERT_EQ(page[4 * t], inside ? 0xFF : 0) << "texel " << t;
    }
}

// Faults: the reason goes to the debug print, nothing is written (not even the rows that could
// have been), and the kick still completes.
struct FaultCase {
    const char* name;
    const char* text;
    void (*shape)(TQ_COMMAND*);
};

class TransferFaults : public TransferEngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransferFaults, WriteNothing) {
    LMCSRV_MEMDESC d = Range(3, {0, 1, -1});  // virtual page 2 unmapped
    auto c = Copy(Surface(d, 0, 64, 1, kRGBA32), Surface(d, 4096, 512, 1, kR32));
    c->asSources[0].ui32Width = c->asSources[0].ui32Stride = 512;
    c->asSources[0].ui32PixelFormat = kR32;
    c->asSources[0].i32X1 = 512;
    std::memset(PhysPage(0, 0), 0x5A, 4096);
    GetParam().shape(c.get());
    SvcTestClearDebug();
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_TRUE(s.transferFault);
    EXPECT_EQ(s.transferBytes, 0u);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(PhysPage(0, 1)[i], 0) << i;
    auto debug = SvcTestDebugCaptured();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back().level, 0u);
    EXPECT_EQ(debug.back().text, std::string("QLXQueueTransfer: ") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFaults,
    ::testing::Values(
        FaultCase{"DestinationRunsIntoAnUnmappedPage", "destination row 0 outside mapped memory",
                  [](TQ_COMMAND* c) { c->sDest.ui32Width = c->sDest.ui32Stride = 1025; c->sDest.i32X1 = 1025;
                                      c->asSources[0].ui32Width = c->asSources[0].ui32Stride = 1025;
                                      c->asSources[0].i32X1 = 1025; }},
        FaultCase{"DestinationPastTheRange", "destination row 1 outside mapped memory",
                  [](TQ_COMMAND* c) { c->sDest.ui32Height = 2; c->sDest.i32Y1 = 2; c->sDest.ui32Stride = 2048;
                                      c->asSources[0].ui32Height = 2; c->asSources[0].i32Y1 = 2; }},
        FaultCase{"SourceFreed", "source row 0 outside mapped memory",
                  [](TQ_COMMAND* c) { c->asSources[0].hMemDesc = reinterpret_cast<LMCSRV_MEMDESC>(c); }},
        FaultCase{"UnknownFormat", "destination format 55 not simulated",
                  [](TQ_COMMAND* c) { c->sDest.ui32PixelFormat = 55; }},
        FaultCase{"TwiddledLayout", "source layout, samples or slice not simulated",
                  [](TQ_COMMAND* c) { c->asSources[0].ui32MemoryLayout = 1; }},
        FaultCase{"DepthOnlyWrite", "operation flags 384 not simulated", [](TQ_COMMAND* c) { c->ui32Flags = 0x180; }},
        FaultCase{"NoSource", "copy without a source", [](TQ_COMMAND* c) { c->ui32SourceCount = 0; }},
        FaultCase{"RectangleOutsideTheSurface", "destination rectangle outside the surface",
                  [](TQ_COMMAND* c) { c->sDest.i32X1 = 513; }},
        FaultCase{"EmptyRectangle", "source rectangle outside the surface",
                  [](TQ_COMMAND* c) { c->asSources[0].i32X1 = 0; }}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(TransferEngineTest, ADescriptorFreedBeforeTheKickRunsIsAFault) {
    LMCSRV_MEMDESC d = Range(1, {0});
    auto c = Fill(Surface(d, 0, 4, 1, kR32), 0xFFFFFFFFu);
    LMCSRVSyncPrimSet(done, 0x888);
    ASSERT_EQ(QLXQueueTransfer(tq, c.get(), 0, 0), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDevMemXFreeDevmemMemDesc(d), LMCSRV_OK);
    descs.clear();
    EXPECT_TRUE(SvcTestFirmwareStep());
    auto h = SvcTestFirmwareHistory();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(h[0].transferFault);
    EXPECT_EQ(PhysPage(0, 0)[0], 0);
}

}  // namespace
