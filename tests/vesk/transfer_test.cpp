// Transfer recording: the exact TQ commands of buffer copies, updates and fills, how they share
// sub-commands, the final-op sync that ends them, the array growth, the raw copy formats and the
// image checks, and the ranges, bindings and failures that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "android_test.h"
#include "core/buffer.h"
#include "core/format.h"
#include "core/image.h"
#include "recording_fixture.h"
#include "svcbridge_test.h"
#include "transfer_fixture.h"
#include "tq_commands.h"

namespace {

// One command of a linear decomposition: texel bytes, width, height and the bytes done before it.
struct Piece {
    // The row is width texels of texel bytes each, and done is added to both start offsets. {4, 1,
    // 1, 96} is one 4-byte texel that starts 96 bytes into the region.
    uint32_t texel, width, height, done;
};

// The numbers match what RawCopyFormatsGoByTexelSize expects for 16-byte and 4-byte texels. Every
// other size falls to 77, which is right for the pieces here only because their remaining size is
// 1; a case with 2-byte or 8-byte texels needs a branch of its own.
uint32_t RawFormat(uint32_t texel) { return texel == 16 ? 3u : texel == 4 ? 52u : 77u; }

// A command pool whose host memory goes through the counting allocator.
VkCommandPool CountedPool(VkDevice device, CountingAllocator* psAlloc) {
    // The creation result is not returned, so callers check the handle against VK_NULL_HANDLE. The
    // allocator must outlive the pool, and the pool must be destroyed with the same callbacks for
    // the live count to come back to zero.
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    vkCreateCommandPool(device, &info, &psAlloc->callbacks, &pool);
    return pool;
}

// Expands the stored records into whole TQ_COMMAND values. The vector is a copy, so a test can
// alter its elements without touching the recording.
std::vector<TQ_COMMAND> Commands(const SUB_COMMAND* sc) {
    const SUB_COMMAND_TRANSFER& t = sc->uPayload.sTransfer;
    return TQCommandsOf(t);
}

// The commands without the final-op update that ending the sub-command adds to the last.
std::vector<TQ_COMMAND> WithoutFinalOp(std::vector<TQ_COMMAND> commands) {
    // Only the last command can carry the final op. Both the count and the op itself are cleared,
    // so the command can be compared whole with one built by ExpectedCommand, which knows nothing
    // of the prim. An empty list or a sub-command that has not ended passes through unchanged.
    if (!commands.empty() && commands.back().ui32SyncOpCount == 1) {
        commands.back().ui32SyncOpCount = 0;
        std::memset(&commands.back().asSyncOps[0], 0, sizeof(commands.back().asSyncOps[0]));
    }
    return commands;
}

// The pieces are listed in recording order, and their bytes add up to size.
struct CopyCase {
    uint32_t size;
    std::vector<Piece> pieces;
};

class CopyRecords : public TransferTest, public ::testing::WithParamInterface<CopyCase> {};

// The expected surfaces are built from the pieces rather than from a second copy of the splitting
// rule, so a change in how regions are split shows up as a wrong count or a mismatched command at
// the traced index.
TEST_P(CopyRecords, RegionBecomesLinearSurfacesOfTheWidestTexels) {
    const CopyCase& c = GetParam();
    Buffer src = NewBuffer(c.size + 64), dst = NewBuffer(c.size + 64);
    Begin();
    // The two offsets differ, so a command that mixed up source and destination would not match.
    // Each piece is expected at 8 + done in the source and 12 + done in the destination.
    VkBufferCopy region{8, 12, c.size};
    vkCmdCopyBuffer(cmd_, src.handle, dst.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    auto subs = SubCommands();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_TRANSFER));
    auto commands = WithoutFinalOp(Commands(subs[0]));
    ASSERT_EQ(commands.size(), c.pieces.size());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const Piece& p = c.pieces[i];
        const TQ_SURFACE s = LinearSurface(Desc(src), 8 + p.done, p.width, p.height, RawFormat(p.texel));
        const TQ_SURFACE d = LinearSurface(Desc(dst), 12 + p.done, p.width, p.height, RawFormat(p.texel));
        ExpectSameCommand(commands[i], ExpectedCommand(&s, d));
    }
}

// Rows hold at most 2048 texels, and full rows are joined into one command. 40000 bytes are 2500
// texels of 16: one row of 2048 (32768 bytes) and one of 452. 98324 bytes are three full rows
// (98304), then the remaining 20 bytes as one 16-byte and one 4-byte texel. A tail under 4 bytes
// goes as single bytes, as in the case of 3.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CopyRecords,
    ::testing::Values(CopyCase{100, {{16, 6, 1, 0}, {4, 1, 1, 96}}}, CopyCase{3, {{1, 3, 1, 0}}},
                      CopyCase{7, {{4, 1, 1, 0}, {1, 3, 1, 4}}}, CopyCase{65536, {{16, 2048, 2, 0}}},
                      CopyCase{40000, {{16, 2048, 1, 0}, {16, 452, 1, 32768}}},
                      CopyCase{98324, {{16, 2048, 3, 0}, {16, 1, 1, 98304}, {4, 1, 1, 98320}}},
                      CopyCase{32768 + 16 + 4 + 3, {{16, 2048, 1, 0}, {16, 1, 1, 32768}, {4, 1, 1, 32784},
                                                    {1, 3, 1, 32788}}}));

// The size is what the caller passes, before VK_WHOLE_SIZE is resolved and before rounding down to
// a multiple of 4. An empty piece list means the fill must record nothing.
struct FillCase {
    uint64_t bufferSize, offset, size;
    std::vector<Piece> pieces;  // texel is always 4
};

class FillRecords : public TransferTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillRecords, FillBecomesRowsOfFourByteTexels) {
    const FillCase& c = GetParam();
    Buffer dst = NewBuffer(c.bufferSize);
    Begin();
    vkCmdFillBuffer(cmd_, dst.handle, c.offset, c.size, 0xCAFEF00Du);
    ASSERT_EQ(End(), VK_SUCCESS);
    auto subs = SubCommands();
    // A fill that rounds down to zero must not even open a sub-command, yet the command buffer
    // still ends with success.
    if (c.pieces.empty()) {
        EXPECT_TRUE(subs.empty());
        return;
    }
    ASSERT_EQ(subs.size(), 1u);
    auto commands = WithoutFinalOp(Commands(subs[0]));
    ASSERT_EQ(commands.size(), c.pieces.size());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const Piece& p = c.pieces[i];
        // 52 is the 4-byte raw format. A fill has no source surface, so the expected command gets
        // a null source and the fill value instead.
        const TQ_SURFACE d = LinearSurface(Desc(dst), static_cast<uint32_t>(c.offset) + p.done, p.width, p.height, 52);
        ExpectSameCommand(commands[i], ExpectedCommand(nullptr, d, 0xCAFEF00Du));
    }
}

// 20000 bytes are 5000 texels: two full rows of 2048 take 4096 texels, or 16384 bytes, and the
// remaining 904 form a second command. With VK_WHOLE_SIZE, 10 - 2 leaves 8 bytes, which are 2
// texels.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FillRecords,
    ::testing::Values(FillCase{20000, 0, 20000, {{4, 2048, 2, 0}, {4, 904, 1, 16384}}},
                      FillCase{10, 2, VK_WHOLE_SIZE, {{4, 2, 1, 0}}},      // 8 bytes
                      FillCase{64, 4, 7, {{4, 1, 1, 0}}},                  // rounded down to 4
                      FillCase{64, 4, 3, {}},                              // rounded down to 0
                      FillCase{8192, 0, 8192, {{4, 2048, 1, 0}}}));

TEST_F(TransferTest, UpdateCopiesItsDataFromASubAllocation) {
    Buffer dst = NewBuffer(512);
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    Begin();
    vkCmdUpdateBuffer(cmd_, dst.handle, 20, data.size(), data.data());
    ASSERT_NE(Cb()->psSubAllocations, nullptr);
    LMCSRV_DEVMEM_ALLOC* mem = Cb()->psSubAllocations->psMemory;
    // The data must already be in device-visible memory when vkCmdUpdateBuffer returns, since the
    // caller may reuse its pointer at once. It is read back here before the command buffer has
    // even ended.
    EXPECT_EQ(mem->sDevVAddr % 64, 0u);
    EXPECT_EQ(std::memcmp(SvcTestDevAddrToHost(mem->sDevVAddr), data.data(), data.size()), 0);
    ASSERT_EQ(End(), VK_SUCCESS);
    auto commands = WithoutFinalOp(Commands(SubCommands()[0]));
    ASSERT_EQ(commands.size(), 2u);
    // The source offsets count from the start of the sub-allocation and the destination offsets
    // from the buffer. 100 bytes split into 6 texels of 16 at 0 and 20, then one of 4 at 96 and 20
    // + 96 = 116.
    TQ_SURFACE s = LinearSurface(mem->hMemDesc, 0, 6, 1, 3), d = LinearSurface(Desc(dst), 20, 6, 1, 3);
    ExpectSameCommand(commands[0], ExpectedCommand(&s, d));
    s = LinearSurface(mem->hMemDesc, 96, 1, 1, 52);
    d = LinearSurface(Desc(dst), 116, 1, 1, 52);
    ExpectSameCommand(commands[1], ExpectedCommand(&s, d));
    // The sub-allocation lives until the command buffer is reset.
    const int live = SvcTestLiveHandles("suballoc");
    // The reset gives back one handle, so the count is compared with the one taken just before it
    // and not with zero.
    ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), live - 1);
}

TEST_F(TransferTest, EndingTheSubCommandAddsTheFinalOpToTheLastCommand) {
    Buffer src = NewBuffer(256), dst = NewBuffer(256);
    Begin();
    VkBufferCopy region{0, 0, 100};
    vkCmdCopyBuffer(cmd_, src.handle, dst.handle, 1, &region);
    SUB_COMMAND* sc = SubCommands()[0];
    // 100 bytes make two commands (96 + 4), so index 1 is the last. It has no sync op while the
    // sub-command is open, because a later transfer could still be appended behind it.
    EXPECT_EQ(TQCommandAt(sc->uPayload.sTransfer, 1).ui32SyncOpCount, 0u);
    ASSERT_EQ(End(), VK_SUCCESS);
    const SUB_COMMAND_TRANSFER& t = sc->uPayload.sTransfer;
    LMCSRV_SYNC_PRIM prim = t.psFinalOpSync;
    ASSERT_NE(prim, nullptr);
    // The prim holds 0x888 while the transfer is pending, and the last command's update op writes
    // 0x999 when the engine gets there. The op is update only, so its check value stays 0.
    EXPECT_EQ(*prim->pui32LinAddr, 0x888u);
    std::string name;
    ASSERT_TRUE(SvcTestSyncPrimName(prim, &name));
    EXPECT_EQ(name, "TQ FINAL OP sync prim");
    EXPECT_EQ(TQCommandAt(t, 0).ui32SyncOpCount, 0u);
    const TQ_COMMAND last = TQCommandAt(t, 1);
    ASSERT_EQ(last.ui32SyncOpCount, 1u);
    const LMCSRV_CLIENT_SYNC_PRIM_OP& op = last.asSyncOps[0];
    EXPECT_EQ(op.ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_UPDATE));
    EXPECT_EQ(op.psSyncPrim, prim);
    EXPECT_EQ(op.ui32CheckValue, 0u);
    EXPECT_EQ(op.ui32UpdateValue, 0x999u);
    // The prim is also on the sub-command's own sync list, as its single entry.
    ASSERT_NE(sc->psSyncList, nullptr);
    EXPECT_EQ(sc->psSyncList->psSyncPrim, prim);
    EXPECT_EQ(sc->psSyncList->psNext, nullptr);
}

TEST_F(TransferTest, ConsecutiveTransfersShareASubCommandUntilAnotherTypeIntervenes) {
    Buffer a = NewBuffer(256), b = NewBuffer(256);
    VkBufferCopy region{0, 0, 16};
    Begin();
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    vkCmdFillBuffer(cmd_, a.handle, 0, 16, 1);
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    // Two copies with a fill between them still share one sub-command, since what is compared is
    // the sub-command type and not the kind of transfer.
    ASSERT_EQ(SubCommands().size(), 1u);
    EXPECT_EQ(SubCommands()[0]->uPayload.sTransfer.ui32TQCommandCount, 3u);
    // Starting a sub-command of another type ends the open transfer one, which is when its final
    // op is added. The copy that follows therefore has to open a third sub-command.
    ASSERT_EQ(StartSubCommand(Cb(), SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    auto subs = SubCommands();
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_TRANSFER));
    EXPECT_EQ(subs[1]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_EVENT));
    EXPECT_EQ(subs[2]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_TRANSFER));
    // Each transfer sub-command ended with a prim of its own; the last one is the buffer's.
    LMCSRV_SYNC_PRIM first = subs[0]->uPayload.sTransfer.psFinalOpSync;
    LMCSRV_SYNC_PRIM last = subs[2]->uPayload.sTransfer.psFinalOpSync;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_NE(first, last);
    // Index 2 is the last of the three commands in the first sub-command, so that is where its own
    // prim must be.
    EXPECT_EQ(TQCommandAt(subs[0]->uPayload.sTransfer, 2).asSyncOps[0].psSyncPrim, first);
}

// Records live in chunks that double up to a bound: a full chunk is followed by a new one, and
// no record already made ever moves.
TEST_F(TransferTest, RecordsGrowInDoublingChunksAndNeverMove) {
    const uint32_t first = TQ_RECORD_CHUNK_FIRST;
    const uint32_t header = offsetof(TQ_RECORD_CHUNK, asRecords);
    Buffer a = NewBuffer(4096), b = NewBuffer(4096);
    std::vector<VkBufferCopy> regions;
    // One region more than the first chunk holds. Neighbouring regions are not merged, so each
    // makes one record. The 4096-byte buffers must have room for first + 1 regions of 4 bytes if
    // TQ_RECORD_CHUNK_FIRST is ever raised.
    for (uint32_t i = 0; i <= first; ++i) regions.push_back({4u * i, 4u * i, 4});
    Begin();
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, first, regions.data());
    const SUB_COMMAND_TRANSFER& t = SubCommands()[0]->uPayload.sTransfer;
    EXPECT_EQ(t.ui32TQCommandCount, first);
    // The byte count covers the chunk's header and its full capacity, here equal to the records in
    // use.
    EXPECT_EQ(t.ui32TQCommandBytes, header + first * sizeof(TQ_RECORD));
    const TQ_RECORD* firstRecord = &t.psTQCommands->asRecords[0];
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &regions[first]);
    EXPECT_EQ(t.ui32TQCommandCount, first + 1);
    // Two headers, plus first records in the first chunk and 2 * first in the second, make 3 *
    // first records of storage, although only first + 1 are in use.
    EXPECT_EQ(t.ui32TQCommandBytes, 2 * header + 3 * first * sizeof(TQ_RECORD));
    // The address must be the same as before the growth: chunks are linked and not reallocated, so
    // a pointer to a record stays good while recording goes on.
    EXPECT_EQ(&t.psTQCommands->asRecords[0], firstRecord);
    ASSERT_NE(t.psTQCommands->psNext, nullptr);
    EXPECT_EQ(t.psTQCommands->psNext->ui32Capacity, 2 * first);
    EXPECT_EQ(t.psTQCommandTail, t.psTQCommands->psNext);
    // Index first is the first record of the second chunk and first - 1 the last of the first one,
    // so the two lookups check both sides of the chunk boundary.
    EXPECT_EQ(TQCommandAt(t, first).sDest.ui32ByteOffset, 4 * first);
    EXPECT_EQ(TQCommandAt(t, first - 1).sDest.ui32ByteOffset, 4 * (first - 1));
    ASSERT_EQ(End(), VK_SUCCESS);
}

// A copy of 256 bytes holds its record, not a whole TQ_COMMAND: over many commands the host
// bytes per command stay below the bytes copied, and chunks stop doubling at their bound.
TEST_F(TransferTest, ManyCommandsHoldLittleHostMemoryEach) {
    Buffer a = NewBuffer(65536), b = NewBuffer(65536);
    Begin();
    const uint32_t count = 4000;
    for (uint32_t i = 0; i < count; ++i) {
        // 256 regions of 256 bytes cover the 65536-byte buffers exactly, so the offsets wrap
        // around after every 256 commands and stay in range.
        const VkBufferCopy region{(i % 256) * 256, (i % 256) * 256, 256};
        vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    }
    const SUB_COMMAND_TRANSFER& t = SubCommands()[0]->uPayload.sTransfer;
    ASSERT_EQ(t.ui32TQCommandCount, count);
    // The total includes headers and the unused part of the last chunk, so the average also limits
    // how much slack the growth may leave.
    EXPECT_LT(t.ui32TQCommandBytes / count, 256u);
    uint32_t records = 0;
    for (const TQ_RECORD_CHUNK* c = t.psTQCommands; c; c = c->psNext) {
        EXPECT_LE(c->ui32Capacity, TQ_RECORD_CHUNK_MAX);
        // Only the last chunk may be partly filled. A gap in an earlier one would break finding a
        // record by its index.
        EXPECT_TRUE(c->psNext == nullptr || c->ui32Count == c->ui32Capacity);
        records += c->ui32Count;
    }
    EXPECT_EQ(records, count);
    const TQ_COMMAND last = TQCommandAt(t, count - 1);
    // For the last command, 3999 % 256 is 159, so its source starts at 159 * 256 = 40704. Its 256
    // bytes are 16 texels of 16 bytes.
    EXPECT_EQ(last.asSources[0].ui32ByteOffset, ((count - 1) % 256) * 256);
    EXPECT_EQ(last.sDest.ui32Width, 16u);
    ASSERT_EQ(End(), VK_SUCCESS);
}

// The first chunk of a recording is kept by the command buffer for its next recording, which
// then allocates no record storage; freeing the command buffer frees it.
TEST_F(TransferTest, ARecordingAgainReusesTheFirstChunk) {
    CountingAllocator alloc;
    VkCommandPool pool = CountedPool(device_, &alloc);
    ASSERT_NE(pool, VK_NULL_HANDLE);
    VkCommandBuffer cmd = NewCommandBuffer(pool);
    Buffer a = NewBuffer(256);
    Begin(cmd);
    vkCmdFillBuffer(cmd, a.handle, 0, 16, 1);
    const TQ_RECORD_CHUNK* first = SubCommands(cmd)[0]->uPayload.sTransfer.psTQCommands;
    ASSERT_EQ(End(cmd), VK_SUCCESS);
    // The recording still owns the chunk after it has ended, since a submission reads the commands
    // from it. It becomes spare only when the next recording or a reset lets go of the old
    // commands.
    EXPECT_EQ(Cb(cmd)->psSpareTQChunk, nullptr);
    Begin(cmd);
    EXPECT_EQ(Cb(cmd)->psSpareTQChunk, first);
    vkCmdFillBuffer(cmd, a.handle, 0, 16, 2);
    const SUB_COMMAND_TRANSFER& t = SubCommands(cmd)[0]->uPayload.sTransfer;
    EXPECT_EQ(t.psTQCommands, first);
    // Taking the spare must clear the pointer; otherwise the same chunk could be handed out twice.
    EXPECT_EQ(Cb(cmd)->psSpareTQChunk, nullptr);
    ASSERT_EQ(t.ui32TQCommandCount, 1u);
    // The old record held the value 1. A count of 1, a value of 2 and no next chunk show that the
    // reused chunk was started afresh.
    EXPECT_EQ(TQCommandAt(t, 0).ui32FillValue, 2u);
    EXPECT_EQ(t.psTQCommands->psNext, nullptr);
    ASSERT_EQ(End(cmd), VK_SUCCESS);
    ASSERT_EQ(vkResetCommandBuffer(cmd, 0), VK_SUCCESS);
    EXPECT_EQ(Cb(cmd)->psSpareTQChunk, first);
    vkFreeCommandBuffers(device_, pool, 1, &cmd);
    vkDestroyCommandPool(device_, pool, &alloc.callbacks);
    // The kept chunk belongs to the command buffer and came from the pool's allocator, so the live
    // count reaches zero only if freeing the command buffer releases the spare too.
    EXPECT_EQ(alloc.live, 0);
}

// A recording after a reset reuses the sub-command record and the final-op prim of the one
// before: the same commands record without a host allocation, the prim is pending again until the
// new submission completes it, and the buffer holds the new fill. A reset that releases resources
// frees what was kept.
TEST_F(TransferTest, ARecordingAgainReusesItsSubCommandAndPrim) {
    CountingAllocator alloc;
    VkCommandPool pool = CountedPool(device_, &alloc);
    ASSERT_NE(pool, VK_NULL_HANDLE);
    VkCommandBuffer cmd = NewCommandBuffer(pool);
    Buffer a = NewBuffer(256);
    // Prims are counted against this baseline, because the device may hold others of its own.
    const int prims = SvcTestLiveHandles("sync_prim");
    Begin(cmd);
    vkCmdFillBuffer(cmd, a.handle, 0, 16, 0x11111111u);
    ASSERT_EQ(End(cmd), VK_SUCCESS);
    SUB_COMMAND* sc = SubCommands(cmd)[0];
    LMCSRV_SYNC_PRIM prim = sc->uPayload.sTransfer.psFinalOpSync;
    ASSERT_NE(prim, nullptr);
    SubmitAndWait(cmd);
    EXPECT_EQ(*prim->pui32LinAddr, 0x999u);

    // Taken after the first submission, so the comparison below measures the second recording
    // alone.
    const int made = alloc.made;
    Begin(cmd);
    vkCmdFillBuffer(cmd, a.handle, 0, 16, 0x22222222u);
    ASSERT_EQ(End(cmd), VK_SUCCESS);
    EXPECT_EQ(alloc.made, made);
    // The same address as in the first recording shows that the record was reused, and it is what
    // makes sc valid to read through here.
    ASSERT_EQ(SubCommands(cmd), std::vector<SUB_COMMAND*>{sc});
    const SUB_COMMAND_TRANSFER& t = sc->uPayload.sTransfer;
    EXPECT_EQ(t.psFinalOpSync, prim);
    // The first submission left 0x999 in the prim. It must read 0x888 again before the next
    // submission, or the new transfer would look finished before it ran.
    EXPECT_EQ(*prim->pui32LinAddr, 0x888u);
    const TQ_COMMAND last = TQCommandAt(t, 0);
    ASSERT_EQ(last.ui32SyncOpCount, 1u);
    EXPECT_EQ(last.asSyncOps[0].psSyncPrim, prim);
    EXPECT_EQ(last.asSyncOps[0].ui32UpdateValue, 0x999u);
    EXPECT_EQ(last.ui32FillValue, 0x22222222u);
    // Still one prim above the baseline: the second recording took the kept one and did not make
    // another.
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 1);
    SubmitAndWait(cmd);
    EXPECT_EQ(*prim->pui32LinAddr, 0x999u);
    for (uint32_t i = 0; i < 16; i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, a.cpu + i, 4);
        EXPECT_EQ(word, 0x22222222u) << "byte " << i;
    }

    // A plain reset keeps the prim and the sub-command record on the spare lists, so the prim
    // count does not fall. Only the release flag below brings it back to the baseline.
    ASSERT_EQ(vkResetCommandBuffer(cmd, 0), VK_SUCCESS);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 1);
    EXPECT_EQ(Cb(cmd)->psSpareSubCommands, sc);
    ASSERT_EQ(vkResetCommandBuffer(cmd, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT), VK_SUCCESS);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
    EXPECT_EQ(Cb(cmd)->psSpareSubCommands, nullptr);
    EXPECT_EQ(Cb(cmd)->psSpareSyncItems, nullptr);
    EXPECT_EQ(Cb(cmd)->psSpareTQChunk, nullptr);
    vkFreeCommandBuffers(device_, pool, 1, &cmd);
    vkDestroyCommandPool(device_, pool, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 0);
}

// A kept prim is written pending again only when a kick moved it: recording again after a recording
// that was never submitted finds it still pending and leaves it; after a submission it is set.
TEST_F(TransferTest, AKeptPrimIsSetPendingOnlyWhenAKickMovedIt) {
    CountingAllocator alloc;
    VkCommandPool pool = CountedPool(device_, &alloc);
    ASSERT_NE(pool, VK_NULL_HANDLE);
    VkCommandBuffer cmd = NewCommandBuffer(pool);
    Buffer a = NewBuffer(256);
    // An ASSERT inside the lambda returns from the lambda only. The checks after each call are
    // what stop or fail the test itself.
    auto record = [&](uint32_t value) {
        Begin(cmd);
        vkCmdFillBuffer(cmd, a.handle, 0, 16, value);
        ASSERT_EQ(End(cmd), VK_SUCCESS);
    };
    record(1);
    LMCSRV_SYNC_PRIM prim = SubCommands(cmd)[0]->uPayload.sTransfer.psFinalOpSync;
    ASSERT_NE(prim, nullptr);
    SvcTestRecordCalls();
    // The sets field is the number of LMCSRVSyncPrimSet calls expected while recording again.
    struct Case {
        const char* what;
        bool submitFirst;
        size_t sets;
    };
    // The order matters. The first recording, made above, was not submitted, so the first case
    // finds the prim pending. The second case submits and needs one set. The third follows a
    // recording that again was not submitted, so it needs none.
    for (const Case& c : {Case{"not submitted", false, 0}, Case{"submitted", true, 1}, Case{"not submitted", false, 0}}) {
        if (c.submitFirst) {
            SubmitAndWait(cmd);
            ASSERT_EQ(*prim->pui32LinAddr, 0x999u) << c.what;
        }
        // Cleared after the submission and before the recording, so that only calls made while
        // recording are counted.
        SvcTestClearCalls();
        record(2);
        EXPECT_EQ(SubCommands(cmd)[0]->uPayload.sTransfer.psFinalOpSync, prim) << c.what;
        EXPECT_EQ(*prim->pui32LinAddr, 0x888u) << c.what;
        EXPECT_EQ(SvcTestCallsOf("LMCSRVSyncPrimSet").size(), c.sets) << c.what;
    }
    // The last recording left the prim alone, and its submission must still work: the fill value 2
    // is read back from the buffer.
    SubmitAndWait(cmd);
    for (uint32_t i = 0; i < 16; i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, a.cpu + i, 4);
        EXPECT_EQ(word, 2u) << "byte " << i;
    }
    vkFreeCommandBuffers(device_, pool, 1, &cmd);
    vkDestroyCommandPool(device_, pool, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 0);
}

// What a command buffer keeps for its next recording is bounded: after a recording of many
// transfer sub-commands its reset keeps as many prims and records as the bounds allow and frees
// the rest; the next recording takes the kept ones first. Freeing the command buffer (tear-down)
// frees what is kept.
TEST_F(TransferTest, WhatARecordingKeepsForTheNextIsBounded) {
    Buffer a = NewBuffer(256);
    // Twenty transfers more than the sync-item bound, so that a reset has prims to free. The
    // assertion below makes sure the count passes the sub-command bound as well, whatever values
    // the two bounds are given.
    const uint32_t count = COMMAND_BUFFER_SPARE_SYNC_ITEMS + 20;
    static_assert(COMMAND_BUFFER_SPARE_SUB_COMMANDS < COMMAND_BUFFER_SPARE_SYNC_ITEMS + 20, "");
    const int prims = SvcTestLiveHandles("sync_prim");
    auto record = [&] {
        Begin();
        for (uint32_t i = 0; i < count; ++i) {
            vkCmdFillBuffer(cmd_, a.handle, 0, 16, i);
            // The event sub-command ends the transfer one, so each fill gets its own sub-command
            // and its own prim. That gives two sub-commands per pass of the loop.
            ASSERT_EQ(StartSubCommand(Cb(), SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
        }
        ASSERT_EQ(End(), VK_SUCCESS);
        ASSERT_EQ(SubCommands().size(), 2u * count);
        // Holds in both rounds. In the second, the prims kept by the reset are used first and only
        // the shortfall of 20 is newly made; if the kept ones were ignored, the total would be
        // higher by COMMAND_BUFFER_SPARE_SYNC_ITEMS.
        EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + static_cast<int>(count));
    };
    // Walks a null-terminated psNext list of either node type. The length is compared with the
    // stored counter, so the two cannot drift apart unnoticed.
    auto listLength = [](auto* head) {
        uint32_t n = 0;
        for (; head; head = head->psNext) ++n;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        record();
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        EXPECT_EQ(Cb()->ui32SpareSyncItemCount, COMMAND_BUFFER_SPARE_SYNC_ITEMS);
        EXPECT_EQ(listLength(Cb()->psSpareSyncItems), COMMAND_BUFFER_SPARE_SYNC_ITEMS);
        EXPECT_EQ(Cb()->ui32SpareSubCommandCount, COMMAND_BUFFER_SPARE_SUB_COMMANDS);
        EXPECT_EQ(listLength(Cb()->psSpareSubCommands), COMMAND_BUFFER_SPARE_SUB_COMMANDS);
        EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + static_cast<int>(COMMAND_BUFFER_SPARE_SYNC_ITEMS));
    }
}

TEST_F(TransferTest, AFailedGrowthKeepsTheCommandsAlreadyAppended) {
    CountingAllocator alloc;
    VkCommandPool pool = CountedPool(device_, &alloc);
    ASSERT_NE(pool, VK_NULL_HANDLE);
    VkCommandBuffer cmd = NewCommandBuffer(pool);
    Buffer a = NewBuffer(4096), b = NewBuffer(4096);
    const uint32_t first = TQ_RECORD_CHUNK_FIRST;
    std::vector<VkBufferCopy> regions;
    for (uint32_t i = 0; i < first + 2; ++i) regions.push_back({4u * i, 4u * i, 4});
    Begin(cmd);
    vkCmdCopyBuffer(cmd, a.handle, b.handle, first, regions.data());
    // The first chunk is exactly full at this point, so the next append has to allocate a chunk,
    // and that allocation is the one made to fail.
    alloc.failIn = 1;
    vkCmdCopyBuffer(cmd, a.handle, b.handle, 2, &regions[first]);
    EXPECT_EQ(Cb(cmd)->eBuildError, VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(SubCommands(cmd)[0]->uPayload.sTransfer.ui32TQCommandCount, first);
    vkCmdFillBuffer(cmd, a.handle, 0, 4, 0);  // skipped: the error is sticky
    EXPECT_TRUE(Logged("Skipping function as command buffer has previous build error"));
    EXPECT_EQ(End(cmd), VK_ERROR_OUT_OF_HOST_MEMORY);
    // Ending with an error does not drop what was recorded: the records from before the failure
    // are still there and still counted.
    EXPECT_EQ(SubCommands(cmd)[0]->uPayload.sTransfer.ui32TQCommandCount, first);
    // The pool frees its buffers through the callbacks it was made with: before they go.
    vkDestroyCommandPool(device_, pool, &alloc.callbacks);
}

// Ranges the engine would reach outside a buffer, and unbound buffers, are refused whole: nothing
// is recorded and the command buffer's error becomes VK_ERROR_FEATURE_NOT_PRESENT.
struct RefusedCase {
    // The offsets and size are those of the second region; the first region is a valid one, fixed
    // in the test body.
    const char* name;
    uint64_t srcSize, dstSize, srcOffset, dstOffset, size;
};

class RefusedCopies : public TransferTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCopies, RecordNothingAndFailTheCommandBuffer) {
    const RefusedCase& c = GetParam();
    Buffer src = NewBuffer(c.srcSize), dst = NewBuffer(c.dstSize);
    Begin();
    // Region 0 is good and region 1 is not. That no sub-command exists afterwards shows that the
    // ranges are checked before the first command is recorded, so a refused copy leaves no half
    // behind.
    VkBufferCopy regions[2] = {{0, 0, 4}, {c.srcOffset, c.dstOffset, c.size}};
    vkCmdCopyBuffer(cmd_, src.handle, dst.handle, 2, regions);
    EXPECT_TRUE(SubCommands().empty());
    EXPECT_TRUE(Logged("Copy region 1 of"));
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
}

// The plain cases reach 101 bytes in a 100-byte buffer, as in 97 + 4 or 90 + 11. In the wrapping
// ones ~0ull - 3 is 2^64 - 4, so adding 8 gives 4 in 64 bits. A check that simply compared offset
// + size with the buffer size would let those through.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RefusedCopies,
    ::testing::Values(RefusedCase{"SourcePastEnd", 100, 200, 97, 0, 4}, RefusedCase{"DestPastEnd", 200, 100, 0, 90, 11},
                      RefusedCase{"SizeLargerThanBuffer", 100, 100, 0, 0, 101},
                      RefusedCase{"OffsetWraps", 100, 100, ~0ull - 3, 0, 8},
                      RefusedCase{"SizeWraps", 100, 100, 8, 0, ~0ull - 3}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(TransferTest, UnboundBuffersAreRefused) {
    // The last argument leaves the second buffer without memory, so its hMemDesc stays null.
    Buffer bound = NewBuffer(64), unbound = NewBuffer(64, 0, 0, false);
    VkBufferCopy region{0, 0, 16};
    Begin();
    vkCmdCopyBuffer(cmd_, unbound.handle, bound.handle, 1, &region);
    EXPECT_TRUE(Logged("<VeskAssert> (psSrcBuffer->sObject.hMemDesc!=NULL) No memory bound to srcBuffer"));
    EXPECT_TRUE(SubCommands().empty());
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    Begin();
    vkCmdCopyBuffer(cmd_, bound.handle, unbound.handle, 1, &region);
    EXPECT_TRUE(Logged("<VeskAssert> (psDstBuffer->sObject.hMemDesc!=NULL) No memory bound to destBuffer"));
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    Begin();
    vkCmdFillBuffer(cmd_, unbound.handle, 0, 16, 0);
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    Begin();
    uint32_t word = 1;
    vkCmdUpdateBuffer(cmd_, unbound.handle, 0, 4, &word);
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_TRUE(SubCommands().empty());
}

TEST_F(TransferTest, FillsAndUpdatesOutsideTheBufferAreRefused) {
    Buffer dst = NewBuffer(64);
    uint8_t data[16] = {};
    // The lambdas capture nothing, since they have to convert to plain function pointers; the
    // buffer and the data come in as arguments.
    struct Case {
        const char* what;
        void (*record)(VkCommandBuffer, VkBuffer, const uint8_t*);
    } cases[] = {
        {"fill offset past the end with the whole size",
         [](VkCommandBuffer c, VkBuffer b, const uint8_t*) { vkCmdFillBuffer(c, b, 68, VK_WHOLE_SIZE, 0); }},
        {"fill past the end", [](VkCommandBuffer c, VkBuffer b, const uint8_t*) { vkCmdFillBuffer(c, b, 60, 8, 0); }},
        {"fill size wrapping", [](VkCommandBuffer c, VkBuffer b, const uint8_t*) { vkCmdFillBuffer(c, b, 8, ~0ull - 7, 0); }},
        {"update past the end", [](VkCommandBuffer c, VkBuffer b, const uint8_t* d) { vkCmdUpdateBuffer(c, b, 56, 16, d); }},
        {"update offset wrapping",
         [](VkCommandBuffer c, VkBuffer b, const uint8_t* d) { vkCmdUpdateBuffer(c, b, ~0ull - 7, 16, d); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Begin();
        c.record(cmd_, dst.handle, data);
        EXPECT_TRUE(SubCommands().empty());
        // An update must be refused before it takes device memory for its data, so no
        // sub-allocation may be left on the command buffer.
        EXPECT_EQ(Cb()->psSubAllocations, nullptr);
        EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    }
    // A fill of the whole size from the very end is empty, not refused.
    Begin();
    // Offset 64 equals the buffer size, so the whole size resolves to 0 bytes and there is nothing
    // to fill. At 68, as in the first case above, the remaining size would go below zero, which is
    // why that one is refused.
    vkCmdFillBuffer(cmd_, dst.handle, 64, VK_WHOLE_SIZE, 0);
    vkCmdUpdateBuffer(cmd_, dst.handle, 0, 0, data);
    EXPECT_TRUE(SubCommands().empty());
    // Success here also shows that beginning again clears the build error left by the refused
    // cases.
    EXPECT_EQ(End(), VK_SUCCESS);
}

TEST_F(TransferTest, RecordingOutsideBeginAndEndRecordsNothing) {
    Buffer a = NewBuffer(64), b = NewBuffer(64);
    VkBufferCopy region{0, 0, 16};
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    vkCmdFillBuffer(cmd_, a.handle, 0, 16, 0);
    EXPECT_TRUE(Logged("Command buffer is not in building state"));
    EXPECT_TRUE(SubCommands().empty());
    // A call outside a recording is logged and ignored, but it must not set the build error, which
    // belongs to a recording.
    EXPECT_EQ(Cb()->eBuildError, VK_SUCCESS);
}

TEST_F(TransferTest, FailuresOfUpdateBufferGoToTheBuildError) {
    Buffer dst = NewBuffer(64);
    uint32_t words[4] = {1, 2, 3, 4};
    struct Case {
        // The nodeKept field tells whether the sub-allocation was already linked to the command
        // buffer when the call failed. Memory is allocated first and mapped second, so a failed
        // mapping leaves the node there for the reset to free.
        const char* call;
        VkResult result;
        bool nodeKept;
    } cases[] = {{"LMCSRVSubAllocDeviceMemMIW", VK_ERROR_OUT_OF_DEVICE_MEMORY, false},
                 {"LMCSRVAcquireCPUMappingMIW", VK_ERROR_MEMORY_MAP_FAILED, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Begin();
        // Armed after Begin, so that the update's own call is the one that fails.
        SvcTestFailCall(c.call, 1);
        vkCmdUpdateBuffer(cmd_, dst.handle, 0, sizeof(words), words);
        SvcTestClearFaults();
        EXPECT_EQ(Cb()->eBuildError, c.result);
        EXPECT_EQ(Cb()->psSubAllocations != nullptr, c.nodeKept);
        EXPECT_TRUE(SubCommands().empty());
        EXPECT_EQ(End(), c.result);
    }
}

TEST_F(TransferTest, AFailedFinalOpSyncLeavesTheSubCommandOpen) {
    Buffer a = NewBuffer(64), b = NewBuffer(64);
    VkBufferCopy region{0, 0, 16};
    Begin();
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    // The prim is allocated when the sub-command ends, not when the copy is recorded, so the fault
    // is armed between the two and surfaces from End.
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
    EXPECT_EQ(End(), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    SvcTestClearFaults();
    EXPECT_TRUE(Logged("LMCSRVSyncPrimAlloc failed"));
    // fffffffe is -2 in 32 bits, the value of VK_ERROR_OUT_OF_DEVICE_MEMORY.
    EXPECT_TRUE(Logged("ProcessTQOperations returned error [fffffffe]!"));
    SUB_COMMAND* sc = SubCommands()[0];
    // The sub-command stays current, and neither its sync list nor its last command refers to a
    // prim that was never made.
    EXPECT_EQ(Cb()->psCurrentSubCommand, sc);
    EXPECT_EQ(sc->psSyncList, nullptr);
    EXPECT_EQ(TQCommandAt(sc->uPayload.sTransfer, 0).ui32SyncOpCount, 0u);
}

TEST_F(TransferTest, AnEmptyTransferSubCommandEndsWithoutAPrim) {
    Begin();
    // Started directly, because the transfer calls open a sub-command only when they have
    // something to record. With no last command there is nothing to carry the final op, so no prim
    // is made.
    ASSERT_EQ(StartSubCommand(Cb(), SUB_COMMAND_TYPE_TRANSFER), VK_SUCCESS);
    const int prims = SvcTestLiveHandles("sync_prim");
    EXPECT_EQ(End(), VK_SUCCESS);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
    EXPECT_EQ(SubCommands()[0]->psSyncList, nullptr);
}

TEST_F(TransferTest, RawCopyFormatsGoByTexelSize) {
    struct Case {
        VkFormat format;
        uint32_t raw;
    } cases[] = {{VK_FORMAT_R8_UNORM, 77},           {VK_FORMAT_R8G8_UNORM, 63},
                 {VK_FORMAT_R8G8B8_UNORM, 161},      {VK_FORMAT_R8G8B8A8_UNORM, 52},
                 {VK_FORMAT_R16G16B16_SFLOAT, 165},  {VK_FORMAT_R16G16B16A16_SFLOAT, 18},
                 {VK_FORMAT_R32G32B32_SFLOAT, 7},    {VK_FORMAT_R32G32B32A32_SFLOAT, 3},
                 {VK_FORMAT_R32_UINT, 52}};
    for (const Case& c : cases) {
        const VLT_PIXFMT fmt = FormatGetPixelFormat(c.format);
        ASSERT_NE(fmt, 0u) << c.format;
        EXPECT_EQ(PickRawCopyFormat(fmt), c.raw) << c.format;
    }
    // Block-compressed formats keep their own; a texel size without a raw format gives 77.
    bool compressed = false, odd = false;
    // Walks the pixel format numbers to find block-compressed formats and one format whose texel
    // size has no raw format. Once such an odd size has been tried, further uncompressed formats
    // are skipped.
    for (VLT_PIXFMT f = 1; f < 253; ++f) {
        if (IsPixelFormatCompressed(f)) {
            EXPECT_EQ(PickRawCopyFormat(f), f);
            compressed = true;
            continue;
        }
        const uint32_t bytes = GetPixelFormatBytesPerPixel(f);
        if (odd || bytes == 1 || bytes == 2 || bytes == 3 || bytes == 4 || bytes == 6 || bytes == 8 || bytes == 12 ||
            bytes == 16) {
            continue;
        }
        // Cleared so that the message can only come from the call below. It is needed because 77
        // is also the right answer for one-byte texels, so the value alone would not show that the
        // fallback was taken.
        AndroidLogClear();
        EXPECT_EQ(PickRawCopyFormat(f), 77u);
        EXPECT_TRUE(Logged("<VeskAssert> (0) Unhandled copy block size"));
        odd = true;
    }
    // Without these two checks the loop could pass without having met either kind of format.
    EXPECT_TRUE(compressed);
    EXPECT_TRUE(odd);
}

TEST_F(TransferTest, ImageChecksRefuseMismatchedTypesAndUnboundMemory) {
    std::vector<VkImage> images_;
    std::vector<VkDeviceMemory> memories_;
    // Returns the driver's own object for direct calls to ValidateImages, while the handles are
    // collected for destruction at the end. With bind false the image keeps a null hMemDesc.
    auto image = [&](VkImageType type, bool bind) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, type, VK_FORMAT_R8G8B8A8_UNORM,
                               {16, type == VK_IMAGE_TYPE_1D ? 1u : 16u, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                               VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_SHARING_MODE_EXCLUSIVE, 0,
                               nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage h = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImage(device_, &info, nullptr, &h), VK_SUCCESS);
        if (bind) {
            VkMemoryRequirements req{};
            vkGetImageMemoryRequirements(device_, h, &req);
            VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
            VkDeviceMemory mem = VK_NULL_HANDLE;
            EXPECT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &mem), VK_SUCCESS);
            EXPECT_EQ(vkBindImageMemory(device_, h, mem, 0), VK_SUCCESS);
            memories_.push_back(mem);
        }
        images_.push_back(h);
        return VeskFromHandle<IMAGE>(h);
    };
    IMAGE* a2d = image(VK_IMAGE_TYPE_2D, true);
    IMAGE* b2d = image(VK_IMAGE_TYPE_2D, true);
    IMAGE* c1d = image(VK_IMAGE_TYPE_1D, true);
    IMAGE* unbound = image(VK_IMAGE_TYPE_2D, false);
    Buffer buffer = NewBuffer(64);
    auto* psBuffer = VeskFromHandle<BUFFER>(buffer.handle);

    // Outside a recording the check has a result of its own, and the Begin that follows still
    // starts without an error.
    EXPECT_EQ(ValidateImages(a2d, Cb(), b2d, psBuffer), VALIDATE_IMAGES_NOT_BUILDING);
    Begin();
    EXPECT_EQ(ValidateImages(a2d, Cb(), b2d, psBuffer), VK_SUCCESS);
    // A null image or buffer means that side takes no part in the transfer, so its checks are
    // skipped.
    EXPECT_EQ(ValidateImages(nullptr, Cb(), b2d, nullptr), VK_SUCCESS);
    EXPECT_EQ(ValidateImages(a2d, Cb(), c1d, nullptr), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(Cb()->eBuildError, VK_ERROR_FEATURE_NOT_PRESENT);
    // The same two images passed above. They fail now because the type mismatch stored a build
    // error, which later checks return until the command buffer is begun again.
    EXPECT_EQ(ValidateImages(a2d, Cb(), b2d, nullptr), VK_ERROR_FEATURE_NOT_PRESENT);  // the stored error
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    Begin();
    EXPECT_EQ(ValidateImages(unbound, Cb(), b2d, nullptr), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_TRUE(Logged("<VeskAssert> (psSrcImage->sObject.hMemDesc!=NULL) No memory bound to srcImage"));
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    for (VkImage h : images_) vkDestroyImage(device_, h, nullptr);
    for (VkDeviceMemory m : memories_) vkFreeMemory(device_, m, nullptr);
}

}  // namespace

namespace {

// The widening copy (query results as 64-bit values): 4-byte source texels into 8-byte ones.
TEST_F(TransferTest, WideningCopiesReadWholeThirtyTwoBitValues) {
    Buffer src = NewBuffer(64), dst = NewBuffer(64);
    TQ_COMMAND tmpl;
    InitTQCommandTemplate(&tmpl);
    Begin();
    // 20 bytes are 5 values of 4 bytes. They are read from offset 4 and widened to 8 bytes each,
    // so 40 bytes are written from offset 8, within the 64-byte destination.
    ASSERT_EQ(AddBufferCopyOps(&tmpl, Cb(), Desc(src), 4, Desc(dst), 8, 20, SUB_COMMAND_TYPE_QUERY_TRANSFER,
                               TQ_COPY_FLAG_DEST_64BIT),
              VK_SUCCESS);
    auto subs = SubCommands();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_QUERY_TRANSFER));
    // The sub-command is still open, so no final op has been added and the commands are compared
    // as they are.
    auto commands = Commands(subs[0]);
    ASSERT_EQ(commands.size(), 1u);
    // Both surfaces are 5 texels wide and differ in format: 52 has 4-byte texels and 18 has 8-byte
    // ones.
    const TQ_SURFACE s = LinearSurface(Desc(src), 4, 5, 1, 52), d = LinearSurface(Desc(dst), 8, 5, 1, 18);
    ExpectSameCommand(commands[0], ExpectedCommand(&s, d));
    // Bytes that are not whole values are refused.
    EXPECT_EQ(AddBufferCopyOps(&tmpl, Cb(), Desc(src), 0, Desc(dst), 0, 6, SUB_COMMAND_TYPE_QUERY_TRANSFER,
                               TQ_COPY_FLAG_DEST_64BIT),
              VK_ERROR_FEATURE_NOT_PRESENT);
    // 6 bytes are one and a half values. The refusal adds no command and leaves the earlier one in
    // place, but it does set the build error that End returns.
    EXPECT_EQ(Commands(subs[0]).size(), 1u);
    EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
}

}  // namespace
