// The simulated firmware's transfer engine: copies and fills through memory descriptors, with
// virtual ranges resolved page by page through their page tables; raw conversion and scaling of
// linear surfaces, and the faults that leave memory untouched and are counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transfer_engine_fixture.h"

namespace {

using namespace transfer_engine_test;

TEST_F(TransferEngineTest, AFillWritesThePhysicalPagesThePageTableNames) {
    // The mapping is out of order, so an engine that walked physical memory straight on from the
    // first page would put the bytes in the wrong places.
    LMCSRV_MEMDESC d = Range(3, {2, 0, 1});
    auto c = Fill(Surface(d, 4000, 1024, 2, kR32), 0x11223344u);  // 8192 bytes from 4000 on
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_FALSE(s.transferFault);
    EXPECT_EQ(s.transferBytes, 8192u);
    // The fill value as it lies in memory, lowest byte first.
    const uint8_t value[4] = {0x44, 0x33, 0x22, 0x11};
    // Virtual bytes 4000..12191: page 0 (phys 2) from 4000, page 1 (phys 0) whole, page 2 (phys 1)
    // up to 12192 - 8192 = 4000.
    for (uint32_t v = 0; v < 3 * 4096; ++v) {
        // The same mapping as given to Range, used to find the physical byte behind virtual byte
        // v. For example, v = 4100 is byte 4 of virtual page 1, which is physical page 0.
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
    // 12 texels of 16 bytes make 192 bytes. They start 64 bytes before the end of virtual page 0,
    // so 64 bytes land in physical page 1 and the other 128 at the start of physical page 0.
    auto c = Copy(Surface(sub->hMemDesc, 16, 12, 1, kRGBA32), Surface(d, 4096 - 64, 12, 1, kRGBA32));
    EXPECT_FALSE(Run(c.get()).transferFault);
    EXPECT_EQ(std::memcmp(PhysPage(0, 1) + 4096 - 64, src + 16, 64), 0);
    // The second part continues in the source at 16 + 64 = 80.
    EXPECT_EQ(std::memcmp(PhysPage(0, 0), src + 80, 128), 0);
    // The first byte after the copy is still zero, so the copy did not run on.
    EXPECT_EQ(PhysPage(0, 0)[128], 0);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(sub), LMCSRV_OK);
}

// Queues and steps by hand instead of through Run, because the command has to change between the
// two.
TEST_F(TransferEngineTest, TheCommandIsCopiedWhenItIsQueued) {
    LMCSRV_MEMDESC d = Range(1, {0});
    auto c = Fill(Surface(d, 0, 4, 1, kR32), 0x01010101u);
    LMCSRVSyncPrimSet(done, 0x888);
    ASSERT_EQ(QLXQueueTransfer(tq, c.get(), 0, 0), LMCSRV_OK);
    c->ui32FillValue = 0x02020202u;
    c->sDest.ui32ByteOffset = 64;
    EXPECT_TRUE(SvcTestFirmwareStep());
    // The old value at the old offset shows that neither later change to the caller's structure
    // reached the queued work.
    EXPECT_EQ(PhysPage(0, 0)[0], 1);
    EXPECT_EQ(PhysPage(0, 0)[64], 0);
}

TEST_F(TransferEngineTest, RawFormatsConvertChannelByChannel) {
    LMCSRV_MEMDESC d = Range(1, {0});
    uint8_t* page = PhysPage(0, 0);
    const uint32_t words[3] = {7, 8, 0x1FF};
    std::memcpy(page, words, sizeof(words));
    // The target area is filled with 0xFF so that the zero upper halves must come from the
    // conversion and not from the zeroed page.
    std::memset(page + 64, 0xFF, 64);
    // R32 into R32G32: each value zero-extended to 64 bits.
    auto c = Copy(Surface(d, 0, 3, 1, kR32), Surface(d, 64, 3, 1, kR32G32));
    EXPECT_FALSE(Run(c.get()).transferFault);
    const uint32_t want[6] = {7, 0, 8, 0, 0x1FF, 0};
    EXPECT_EQ(std::memcmp(page + 64, want, sizeof(want)), 0);
    // Three texels of 8 bytes end at byte 24; the byte after them keeps its fill.
    EXPECT_EQ(page[64 + 24], 0xFF);
    // Narrower integer channels saturate.
    c = Copy(Surface(d, 0, 3, 1, kR32), Surface(d, 128, 3, 1, kR8));
    EXPECT_FALSE(Run(c.get()).transferFault);
    EXPECT_EQ(page[128], 7);
    EXPECT_EQ(page[129], 8);
    EXPECT_EQ(page[130], 0xFF);
    // Integer and float formats do not convert into each other.
    c = Copy(Surface(d, 0, 3, 1, kR32), Surface(d, 128, 3, 1, kR32F));
    EXPECT_TRUE(Run(c.get()).transferFault);
}

TEST_F(TransferEngineTest, DifferentRectanglesScaleToTheNearestTexel) {
    LMCSRV_MEMDESC d = Range(1, {0});
    uint8_t* page = PhysPage(0, 0);
    const uint32_t src[2] = {0xA, 0xB};
    std::memcpy(page, src, sizeof(src));
    // Source and destination rectangles are 2 and 4 texels wide, so each source texel covers two
    // destination texels: 0 and 1 read texel 0, 2 and 3 read texel 1.
    auto c = Copy(Surface(d, 0, 2, 1, kR32), Surface(d, 64, 4, 1, kR32));
    EXPECT_FALSE(Run(c.get()).transferFault);
    const uint32_t want[4] = {0xA, 0xA, 0xB, 0xB};
    EXPECT_EQ(std::memcmp(page + 64, want, sizeof(want)), 0);
    c->ui32Filter = 2;  // integer formats are not filtered
    EXPECT_TRUE(Run(c.get()).transferFault);
}

TEST_F(TransferEngineTest, ARectangleInsideAWiderSurfaceUsesTheStride) {
    LMCSRV_MEMDESC d = Range(1, {0});
    uint8_t* page = PhysPage(0, 0);
    TQ_SURFACE dst = Surface(d, 0, 4, 3, kR32);
    // Rows are 8 texels apart though the surface is 4 wide. The rectangle from (1, 1) up to but
    // not including (3, 3) therefore covers texels 9, 10, 17 and 18 of the buffer.
    dst.ui32Stride = 8;
    dst.i32X0 = 1;
    dst.i32Y0 = 1;
    dst.i32X1 = 3;
    dst.i32Y1 = 3;
    auto c = Fill(dst, 0xFFFFFFFFu);
    // Only the rectangle is counted: 2 x 2 texels of 4 bytes.
    EXPECT_EQ(Run(c.get()).transferBytes, 16u);
    // The 24 texels are three full strides, so the gap to the right of the surface is checked too.
    for (uint32_t t = 0; t < 24; ++t) {
        const uint32_t x = t % 8, y = t / 8;
        const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
        ASSERT_EQ(page[4 * t], inside ? 0xFF : 0) << "texel " << t;
    }
}

// The engine keeps its staging from one command to the next: a smaller command after a larger one
// moves its own bytes only, in either layout, and so does one after the connection that ran the
// larger one gave the staging back.
TEST_F(TransferEngineTest, StagingKeptFromALargerCommandLeaksNothingIntoTheNext) {
    LMCSRV_MEMDESC big = Pages(4);        // allocation 0
    LMCSRV_MEMDESC bigCopy = Pages(4);    // allocation 1
    LMCSRV_MEMDESC small = Pages(1);      // allocation 2, zeroed
    LMCSRV_MEMDESC smallCopy = Pages(1);  // allocation 3
    // Each area has its own byte: 0xA5 is the large command's data, zero the small source and 0x5A
    // the untouched destination. A wrong byte therefore tells where it came from.
    for (uint32_t p = 0; p < 4; ++p) std::memset(PhysPage(0, p), 0xA5, 4096);
    std::memset(PhysPage(3, 0), 0x5A, 4096);
    // 64 x 64 texels of 4 bytes are 16384 bytes, exactly the four pages.
    auto large = Copy(Surface(big, 0, 64, 64, kR32), Surface(bigCopy, 0, 64, 64, kR32));
    ASSERT_FALSE(Run(large.get()).transferFault);
    // The last byte of the last page shows that the large copy really moved all its data before
    // the small ones are tried.
    ASSERT_EQ(PhysPage(1, 3)[4095], 0xA5);
    for (uint32_t layout : {0u, 1u}) {
        // 16 x 16 texels of 4 bytes are 1024 bytes. Both sides are a power of two, so the twiddled
        // surface has no padding and fills the same 1024 bytes as the linear one.
        auto c = Copy(Surface(small, 0, 16, 16, kR32, layout), Surface(smallCopy, 0, 16, 16, kR32, layout));
        ASSERT_FALSE(Run(c.get()).transferFault);
        for (uint32_t b = 0; b < 4096; ++b) {
            ASSERT_EQ(PhysPage(3, 0)[b], b < 1024 ? 0 : 0x5A) << "layout " << layout << " byte " << b;
        }
        // The first round left 1024 zeros here; without the refill the next copy could do nothing
        // and still pass.
        std::memset(PhysPage(3, 0), 0x5A, 4096);
    }
    LMCSRV_CONNECTION other = nullptr;
    ASSERT_EQ(LMCSRVConnect(&other), LMCSRV_OK);
    ASSERT_EQ(LMCSRVDisconnect(other), LMCSRV_OK);
    auto again = Copy(Surface(small, 0, 16, 16, kR32), Surface(smallCopy, 0, 16, 16, kR32));
    ASSERT_FALSE(Run(again.get()).transferFault);
    for (uint32_t b = 0; b < 4096; ++b) ASSERT_EQ(PhysPage(3, 0)[b], b < 1024 ? 0 : 0x5A) << "byte " << b;
}

// Faults: the reason goes to the debug print, nothing is written (not even the rows that could
// have been); the kick ends as a reset of its context (Run checks its update and the reset).
struct FaultCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // characters that GoogleTest allows in names.
    const char* name;
    // The debug text without its "QLXQueueTransfer: " prefix; the test compares the whole string,
    // so a change of wording in the engine has to be made here as well.
    const char* text;
    // Changes the prepared copy into the one to be refused. It is a plain function pointer, so the
    // lambdas cannot capture anything.
    void (*shape)(TQ_COMMAND*);
};

// Joins the fixture to GoogleTest's parameter interface, so each case runs with a fresh SetUp and
// TearDown.
class TransferFaults : public TransferEngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransferFaults, WriteNothing) {
    LMCSRV_MEMDESC d = Range(3, {0, 1, -1});  // virtual page 2 unmapped
    // The destination starts at virtual page 1, with unmapped page 2 right behind it, so a case
    // only has to lengthen the copy to run into the hole.
    auto c = Copy(Surface(d, 0, 64, 1, kRGBA32), Surface(d, 4096, 512, 1, kR32));
    // The source is reshaped to 512 R32 texels, the same format and size as the destination. Both
    // are then 2048 bytes inside mapped pages, and the refusal can be put down to what `shape`
    // changes.
    c->asSources[0].ui32Width = c->asSources[0].ui32Stride = 512;
    c->asSources[0].ui32PixelFormat = kR32;
    c->asSources[0].i32X1 = 512;
    // The source is nonzero while the destination page is zero, so any byte written by a refused
    // copy shows up below.
    std::memset(PhysPage(0, 0), 0x5A, 4096);
    GetParam().shape(c.get());
    // Cleared just before the run, so that the last captured message belongs to this command.
    SvcTestClearDebug();
    const SvcFirmwareStep s = Run(c.get());
    EXPECT_TRUE(s.transferFault);
    EXPECT_EQ(s.transferBytes, 0u);
    // Physical page 1 is the mapped part of the destination. In the two cases that run past it the
    // first texels could have been written, and they must stay zero as well.
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(PhysPage(0, 1)[i], 0) << i;
    auto debug = SvcTestDebugCaptured();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back().level, 0u);
    EXPECT_EQ(debug.back().text, std::string("QLXQueueTransfer: ") + GetParam().text);
    // Counted for the tests, with every other kick the firmware refused.
    EXPECT_EQ(SvcTestTransferFaultCount(), 1u);
    ASSERT_EQ(SvcTestTransferFaults().size(), 1u);
    EXPECT_EQ(SvcTestTransferFaults()[0], debug.back().text);
}

// The expected texts give numbers in decimal: flags 0x40 appear as 64, and 0x180 as 384. Each case
// breaks one rule and keeps the rest of the command as it was; where a destination grows, the
// source grows with it, so that the two rectangles still match.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFaults,
    ::testing::Values(
        FaultCase{"DestinationRunsIntoAnUnmappedPage", "destination outside mapped memory",
                  [](TQ_COMMAND* c) { c->sDest.ui32Width = c->sDest.ui32Stride = 1025; c->sDest.i32X1 = 1025;
                                      // 1025 texels of 4 bytes from 4096 on end at 8196, four
                                      // bytes into unmapped page 2. The source ends at 4100,
                                      // inside mapped page 1.
                                      c->asSources[0].ui32Width = c->asSources[0].ui32Stride = 1025;
                                      c->asSources[0].i32X1 = 1025; }},
        FaultCase{"DestinationPastTheRange", "destination outside mapped memory",
                  [](TQ_COMMAND* c) { c->sDest.ui32Height = 2; c->sDest.i32Y1 = 2; c->sDest.ui32Stride = 2048;
                                      // A stride of 2048 texels is 8192 bytes, so the second
                                      // destination row starts at 4096 + 8192 = 12288, just past
                                      // the three pages. The source's second row starts at 2048
                                      // and stays mapped.
                                      c->asSources[0].ui32Height = 2; c->asSources[0].i32Y1 = 2; }},
        FaultCase{"SourceFreed", "source outside mapped memory",
                  [](TQ_COMMAND* c) { c->asSources[0].hMemDesc = reinterpret_cast<LMCSRV_MEMDESC>(c); }},
        FaultCase{"UnknownFormat", "destination format 1 not accepted",
                  [](TQ_COMMAND* c) { c->sDest.ui32PixelFormat = 1; }},
        FaultCase{"UnknownLayout", "source layout 3 not accepted",
                  [](TQ_COMMAND* c) { c->asSources[0].ui32MemoryLayout = 3; }},
        FaultCase{"UnknownFlags", "operation flags 64 not accepted", [](TQ_COMMAND* c) { c->ui32Flags = 0x40; }},
        FaultCase{"DepthOnlyWriteOfAColourFormat", "write mask 384 on format 52 without depth",
                  [](TQ_COMMAND* c) { c->ui32Flags = 0x180; }},
        FaultCase{"SliceOfAPlainSurface", "source slice outside the surface",
                  [](TQ_COMMAND* c) { c->asSources[0].fZPosition = 1.0f; }},
        FaultCase{"FractionalSlice", "destination slice outside the surface",
                  [](TQ_COMMAND* c) { c->sDest.ui32MemoryLayout = 2; c->sDest.ui32Depth = 4; c->sDest.fZPosition = 0.5f; }},
        FaultCase{"UnknownFilter", "filter 1 not accepted", [](TQ_COMMAND* c) { c->ui32Filter = 1; }},
        FaultCase{"BadSampleCount", "destination sample count 3 not accepted",
                  [](TQ_COMMAND* c) { c->sDest.ui32SampleCount = 3; }},
        FaultCase{"StrideShorterThanTheRectangle", "destination stride shorter than the rectangle",
                  [](TQ_COMMAND* c) { c->sDest.ui32Stride = 511; }},
        FaultCase{"NoSource", "copy without a source", [](TQ_COMMAND* c) { c->ui32SourceCount = 0; }},
        FaultCase{"RectangleOutsideTheSurface", "destination rectangle outside the surface",
                  [](TQ_COMMAND* c) { c->sDest.i32X1 = 513; }},
        FaultCase{"EmptyRectangle", "source rectangle outside the surface",
                  [](TQ_COMMAND* c) { c->asSources[0].i32X1 = 0; }}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// The reset is the refused command's context's alone, and is asked for with that context and its
// connection; the context takes later commands as before.
TEST_F(TransferEngineTest, ARefusedCommandResetsItsOwnContextOnly) {
    QLX_TRANSFER_CONTEXT_CREATE create{devmem, 0, 0};
    QLX_TRANSFER_CONTEXT other = nullptr;
    ASSERT_EQ(QLXCreateTransferContext(conn, &create, &other), LMCSRV_OK);
    // Both start as 7, a value that stands for neither answer: the call must write the reason as 0
    // and leave the job alone.
    uint32_t reason = 7, job = 7;
    ASSERT_EQ(QLXGetLastTransferContextResetReason(conn, tq, &reason, &job), LMCSRV_OK);
    EXPECT_EQ(reason, 0u);
    EXPECT_EQ(job, 7u) << "no job without a reset";
    LMCSRV_MEMDESC d = Range(1, {0});
    auto bad = Fill(Surface(d, 0, 4, 1, 1), 0x01010101u);  // format 1 is no format of the engine
    // The step is kept because its sequence number is compared again after a later command has
    // run.
    const SvcFirmwareStep refused = Run(bad.get());
    ASSERT_TRUE(refused.transferFault);
    // The second context belongs to the same connection and still reports no reset.
    ASSERT_EQ(QLXGetLastTransferContextResetReason(conn, other, &reason, &job), LMCSRV_OK);
    EXPECT_EQ(reason, 0u);
    auto good = Fill(Surface(d, 0, 4, 1, kR32), 0x02020202u);
    // Run also checks here that the reason reads the same before and after the good command.
    EXPECT_FALSE(Run(good.get()).transferFault);
    EXPECT_EQ(PhysPage(0, 0)[0], 2);
    ASSERT_EQ(QLXGetLastTransferContextResetReason(conn, tq, &reason, &job), LMCSRV_OK);
    EXPECT_EQ(reason, QLX_RESET_REASON_TRANSFER_REFUSED);
    EXPECT_EQ(job, static_cast<uint32_t>(refused.seq)) << "the last reset stays";
    // A context is known only to the connection it was created on, so asking through a second,
    // valid connection fails.
    LMCSRV_CONNECTION second = nullptr;
    ASSERT_EQ(LMCSRVConnect(&second), LMCSRV_OK);
    EXPECT_EQ(QLXGetLastTransferContextResetReason(second, tq, &reason, &job), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(QLXGetLastTransferContextResetReason(conn, nullptr, &reason, &job), LMCSRV_ERROR_INVALID_PARAMS);
    // Both results are required; leaving out either one is an error.
    EXPECT_EQ(QLXGetLastTransferContextResetReason(conn, tq, nullptr, &job), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(QLXGetLastTransferContextResetReason(conn, tq, &reason, nullptr), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVDisconnect(second), LMCSRV_OK);
    EXPECT_EQ(QLXDestroyTransferContext(other), LMCSRV_OK);
    // The handle of a destroyed context is refused in the same way as a null one.
    EXPECT_EQ(QLXGetLastTransferContextResetReason(conn, other, &reason, &job), LMCSRV_ERROR_INVALID_PARAMS);
}

TEST_F(TransferEngineTest, ADescriptorFreedBeforeTheKickRunsIsAFault) {
    LMCSRV_MEMDESC d = Range(1, {0});
    auto c = Fill(Surface(d, 0, 4, 1, kR32), 0xFFFFFFFFu);
    LMCSRVSyncPrimSet(done, 0x888);
    ASSERT_EQ(QLXQueueTransfer(tq, c.get(), 0, 0), LMCSRV_OK);
    // Queueing copies the command but does not keep its descriptor alive, so the handle is already
    // stale when the step runs.
    ASSERT_EQ(LMCSRVDevMemXFreeDevmemMemDesc(d), LMCSRV_OK);
    // Keeps TearDown from freeing the descriptor a second time. The range and the physical pages
    // stay in their lists, so PhysPage below still works.
    descs.clear();
    EXPECT_TRUE(SvcTestFirmwareStep());
    auto h = SvcTestFirmwareHistory();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(h[0].transferFault);
    EXPECT_EQ(PhysPage(0, 0)[0], 0);
}

}  // namespace
