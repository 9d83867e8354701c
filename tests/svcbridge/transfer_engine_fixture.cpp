/*
 * Gives each test its own connection, memory context, sync primitive and transfer context, and
 * takes them down again with dependents first. Range builds memory and records its handles in
 * three lists; PhysPage indexes one of them and TearDown frees all three, so allocations are
 * numbered in the order a test makes them. Surface, Command, Fill and Copy only fill in
 * structures. Nothing reaches the engine until Run queues a command, steps the firmware once and
 * checks the sync update and the reset state.
 */
#include "transfer_engine_fixture.h"

#include <cstring>

namespace transfer_engine_test {

void TransferEngineTest::SetUp() {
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

void TransferEngineTest::TearDown() {
    SvcTestFirmwareDiscard();
    // A descriptor is built from a range and a physical allocation, so descriptors go first, then
    // ranges, then the pages. A test that frees one of these itself must also take it out of its
    // list, or it is freed twice.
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

LMCSRV_MEMDESC TransferEngineTest::Range(uint32_t pages, std::vector<int> pageMap) {
    LMCSRV_PHYS_ALLOC phys = nullptr;
    LMCSRV_VIRT_RANGE range = nullptr;
    uint64_t addr = 0;
    EXPECT_EQ(LMCSRVDevMemXAllocPhysical(devmem, 12, pages, 0, "phys", &phys), LMCSRV_OK);
    EXPECT_EQ(LMCSRVDevMemXAllocVirtualRange(devmem, pages, 0, "range", &range, &addr), LMCSRV_OK);
    // Pages are mapped one at a time so that virtual order can differ from physical order. A
    // pageMap shorter than `pages` leaves the remaining virtual pages unmapped, just as -1 does.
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
    // Zeroing goes through the physical pages, so it also reaches those that no virtual page
    // shows.
    for (uint32_t i = 0; i < pages; ++i) std::memset(SvcTestPhysPageHost(phys, i), 0, 4096);
    return desc;
}

LMCSRV_MEMDESC TransferEngineTest::Pages(uint32_t pages) {
    std::vector<int> map(pages);
    for (uint32_t i = 0; i < pages; ++i) map[i] = static_cast<int>(i);
    return Range(pages, map);
}

uint8_t* TransferEngineTest::PhysPage(size_t allocation, uint32_t page) {
    return static_cast<uint8_t*>(SvcTestPhysPageHost(physicals[allocation], page));
}

TQ_SURFACE TransferEngineTest::Surface(LMCSRV_MEMDESC desc, uint32_t offset, uint32_t width, uint32_t height,
                                       uint32_t format, uint32_t layout) {
    TQ_SURFACE s;
    std::memset(&s, 0, sizeof(s));
    s.hMemDesc = desc;
    s.ui32ByteOffset = offset;
    // The stride is in texels and follows the width only here; a test that later changes one must
    // set the other itself where they should agree.
    s.ui32Width = s.ui32Stride = width;
    s.ui32Height = height;
    s.ui32PixelFormat = format;
    s.ui32MemoryLayout = layout;
    s.i32X1 = static_cast<int32_t>(width);
    s.i32Y1 = static_cast<int32_t>(height);
    return s;
}

std::unique_ptr<TQ_COMMAND> TransferEngineTest::Command() {
    auto c = std::make_unique<TQ_COMMAND>();
    std::memset(c.get(), 0, sizeof(*c));
    c->ui32Word0 = 4;
    c->ui32Word8 = 0x02010000;
    c->ui32SyncOpCount = 1;
    // The update of `done` to 0x999 is how Run sees that the job is over.
    c->asSyncOps[0] = {LMCSRV_SYNC_PRIM_OP_UPDATE, done, 0, 0x999};
    c->i32CheckFence = -1;
    return c;
}

std::unique_ptr<TQ_COMMAND> TransferEngineTest::Fill(const TQ_SURFACE& dst, uint32_t value) {
    auto c = Command();
    c->ui32Flags = TQ_FLAG_FILL;
    c->ui32FillValue = value;
    c->sDest = dst;
    return c;
}

std::unique_ptr<TQ_COMMAND> TransferEngineTest::Copy(const TQ_SURFACE& src, const TQ_SURFACE& dst) {
    auto c = Command();
    c->ui32SourceCount = 1;
    c->asSources[0] = src;
    c->sDest = dst;
    return c;
}

SvcFirmwareStep TransferEngineTest::Run(TQ_COMMAND* c) {
    uint32_t before = 0, jobBefore = 0;
    EXPECT_EQ(QLXGetLastTransferContextResetReason(conn, tq, &before, &jobBefore), LMCSRV_OK);
    // A value other than 0x999 is set first, so that an earlier command's update cannot pass for
    // this one's.
    LMCSRVSyncPrimSet(done, 0x888);
    SvcTestFirmwareClearHistory();
    EXPECT_EQ(QLXQueueTransfer(tq, c, 0, 0), LMCSRV_OK);
    EXPECT_TRUE(SvcTestFirmwareStep());
    auto h = SvcTestFirmwareHistory();
    EXPECT_EQ(h.size(), 1u);
    if (h.empty()) return SvcFirmwareStep{};
    // A refused command writes nothing of its work, but its job is over all the same: its update
    // is written and its context reports the reset, with the command as the job.
    EXPECT_EQ(*done->pui32LinAddr, 0x999u);
    uint32_t reason = 0, job = 0;
    EXPECT_EQ(QLXGetLastTransferContextResetReason(conn, tq, &reason, &job), LMCSRV_OK);
    if (h[0].transferFault) {
        EXPECT_EQ(reason, QLX_RESET_REASON_TRANSFER_REFUSED);
        EXPECT_EQ(job, static_cast<uint32_t>(h[0].seq));
    } else {
        // The last reset stays recorded, so a successful command is compared with the reason read
        // beforehand and not with zero.
        EXPECT_EQ(reason, before);
    }
    return h[0];
}

}  // namespace transfer_engine_test
