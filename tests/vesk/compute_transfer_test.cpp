// Image-to-buffer copies on the compute path ("EnableCDMTransfer"): each copy is a compute-shader-
// transfer sub-command of its own with its compiled kernel, constant block and three dispatch
// blocks, closed at once; read back from the CDM stream and the pool, then walked by the firmware.
#include <gtest/gtest.h>

#include <vector>

#include "app_hint.h"
#include "core/buffer.h"
#include "core/compute.h"
#include "core/image.h"
#include "core/init.h"
#include "cs_walker.h"
#include "svcbridge_test.h"
#include "transfer_fixture.h"
#include "vsc_test.h"

namespace {

// Switches the compute path on for each test and owns the images the tests create, so that a test
// body never frees them.
class ComputeTransferTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // Saved before the override, so tear-down can put back whatever value was in force for
        // other tests.
        savedHint_ = VeskAppHints().ui32EnableCDMTransfer;
        SetAppHint(&VESK_APP_HINTS::ui32EnableCDMTransfer, 1);
        // Drops programs recorded earlier, so that programs[0] in a test is the kernel of its own
        // copy.
        VscTestClearRecordedPrograms();
    }
    void TearDown() override {
        SetAppHint(&VESK_APP_HINTS::ui32EnableCDMTransfer, savedHint_);
        // Runs before the base tear-down because these calls still need device_.
        for (auto& i : images_) {
            vkDestroyImage(device_, i.first, nullptr);
            vkFreeMemory(device_, i.second, nullptr);
        }
        TransferTest::TearDown();
    }
    // Creates a single-level, single-layer 2D copy source in optimal tiling, bound at offset 0 to
    // an allocation of its own.
    VkImage NewImage(VkFormat format, uint32_t w, uint32_t h) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D, format, {w, h, 1},
                               1, 1, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_TILING_OPTIMAL,
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr,
                               VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImage(device_, &info, nullptr, &image), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(device_, image, &req);
        // The size comes from the requirements, not from w * h * texel size, since an optimally
        // tiled image may need more. Memory type 0 is used.
        VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
        VkDeviceMemory memory = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &memory), VK_SUCCESS);
        EXPECT_EQ(vkBindImageMemory(device_, image, memory, 0), VK_SUCCESS);
        images_.emplace_back(image, memory);
        return image;
    }
    // Copies level 0, layer 0 from the image's origin to buffer offset 0. A rowLength of 0 means
    // tightly packed rows, as Vulkan defines it; otherwise it is the row length in texels.
    void Copy(VkImage image, const Buffer& buf, uint32_t w, uint32_t h, VkImageAspectFlags aspect,
              uint32_t rowLength = 0) {
        VkBufferImageCopy region{0, rowLength, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {w, h, 1}};
        vkCmdCopyImageToBuffer(cmd_, image, VK_IMAGE_LAYOUT_GENERAL, buf.handle, 1, &region);
    }
    // The dispatch blocks of a compute stream, links followed, the end word last.
    static std::vector<std::vector<uint32_t>> Blocks(uint64_t addr) {
        std::vector<std::vector<uint32_t>> out;
        // Followed links count towards the 64 steps too, so a stream that links back to itself
        // still ends the loop.
        for (int guard = 0; guard < 64; ++guard) {
            const uint32_t* w = CsWordAt(addr);
            // The list then lacks its end word, which the callers' checks on block count or last
            // block catch.
            if (!w) break;
            if (CsIsLinkWord(*w)) {
                // Word 0 gives address bits 32-39 and word 1 bits 2-31: 0x80000001 followed by
                // 0x00001000 leads to 0x100001000.
                addr = (static_cast<uint64_t>(*w & 0xFFu) << 32) | (*CsWordAt(addr + 4) & ~3u);
                continue;
            }
            if (CsIsCDMEnd(*w)) {
                out.push_back({*w});
                break;
            }
            // Blocks other than the end word are seven words, hence the step of 28 bytes.
            out.push_back(CsReadWords(addr, 7));
            addr += 28;
        }
        return out;
    }
    // The 32 constant words the uniform program of a stream's first block loads.
    std::vector<uint32_t> Constants(const std::vector<uint32_t>& uniformBlock) const {
        // Word 1 of the block is an offset from the PDS heap base once its low four bits are
        // masked off. The two words found there are the low and high halves of the constants'
        // device address.
        const std::vector<uint32_t> data = CsReadWords(Dev()->ui64PDSHeapBase + (uniformBlock[1] & ~0xFu), 2);
        // The read stops at an unmapped word, so callers check for 32 words before indexing.
        return CsReadWords((static_cast<uint64_t>(data[1]) << 32) | data[0], 32);
    }
    static std::vector<uint32_t> Opcodes(const VscRecordedProgram& p) {
        std::vector<uint32_t> ops;
        for (const VARIDEX_INST& i : p.instructions) ops.push_back(i.eOpCode);
        return ops;
    }

    uint32_t savedHint_ = 0;
    std::vector<std::pair<VkImage, VkDeviceMemory>> images_;
};

TEST_F(ComputeTransferTest, CopyIsOneClosedSubCommandWithItsKernelBlocksAndConstants) {
    VkImage image = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 64, 32);
    Buffer buf = NewBuffer(64 * 32 * 4);
    Begin();
    Copy(image, buf, 64, 32, VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_EQ(End(), VK_SUCCESS);
    const std::vector<SUB_COMMAND*> subs = SubCommands();
    ASSERT_EQ(subs.size(), 1u);
    ASSERT_EQ(subs[0]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_COMPUTE_TRANSFER));
    ASSERT_NE(subs[0]->psSyncList, nullptr);
    // The sub-command's sync list and its CDM kick must refer to the same sync primitive.
    EXPECT_EQ(subs[0]->psSyncList->psSyncPrim, subs[0]->uPayload.sCompute.sCDMKick.psSyncOps[0].psSyncPrim);
    const auto blocks = Blocks(subs[0]->uPayload.sCompute.sControlStreamAddr);
    // The uniform program, the kernel over 64 x 32 work-items, job A; then the closing B and A.
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0][1] & 0xFu, 2u);
    EXPECT_EQ(blocks[1][0] & 3u, 2u);
    // Dispatch sizes are stored less one: 64 x 32 x 1 work-items read as 63, 31, 0.
    EXPECT_EQ(std::vector<uint32_t>(blocks[1].begin() + 3, blocks[1].begin() + 6), (std::vector<uint32_t>{63, 31, 0}));
    EXPECT_EQ((blocks[1][6] >> 18) & 0x1FFu, 0u);  // one work-item per group
    const DEVICE_COMPUTE_PDS& a = Dev()->sComputePDSA;
    const DEVICE_COMPUTE_PDS& b = Dev()->sComputePDSB;
    // The low four bits of the data address are replaced by a field of the block, 4 for job A and
    // 0xA for job B.
    EXPECT_EQ(blocks[2][1], (a.ui32DataAddr & ~0xFu) | 4u);
    EXPECT_EQ(blocks[3][1], (b.ui32DataAddr & ~0xFu) | 0xAu);
    EXPECT_EQ(blocks[4][1], (a.ui32DataAddr & ~0xFu) | 4u);
    EXPECT_EQ(blocks[5], std::vector<uint32_t>{0x80000000u});

    const std::vector<uint32_t> c = Constants(blocks[0]);
    ASSERT_EQ(c.size(), 32u);
    const IMAGE* img = VeskFromHandle<IMAGE>(image);
    const uint64_t src = img->sObject.sVirtAddr.uiAddr;
    const uint64_t dst = reinterpret_cast<BUFFER*>(buf.handle)->sObject.sVirtAddr.uiAddr;
    EXPECT_EQ(c[0], 0xC0000A61u);
    // Height less one starts at bit 16 and width less one at bit 2: 64 x 32 gives 0x001F0000 |
    // 0xFC = 0x001F00FC.
    EXPECT_EQ(c[1], (31u << 16) | (63u << 2));
    // The image address is split over two words: bits 2-17 go into the upper half of word 2 and
    // bits 18 and up into word 3. For 0x100040000 the address part of word 2 is 0 and that of word
    // 3 is 0x4001.
    EXPECT_EQ(c[2], (static_cast<uint32_t>(src << 14) & 0xFFFF0000u) | 1u);
    EXPECT_EQ(c[3], static_cast<uint32_t>(src >> 18) | 0x01000000u);
    EXPECT_EQ(c[4], 0xC0000A64u);
    EXPECT_EQ(c[5], (31u << 16) | (63u << 2));
    // For the destination, the low 14 bits of this word carry the row length in texels less one,
    // here 63.
    EXPECT_EQ(c[6], static_cast<uint32_t>(dst << 14) | 63u);
    EXPECT_EQ(c[7], static_cast<uint32_t>(dst >> 18) | 0x11000000u);
    // Words 12-14 and 15-17 agree here, but word 15 is the destination's width, which differs from
    // the source's for three-channel formats and padded rows.
    EXPECT_EQ(std::vector<uint32_t>(c.begin() + 8, c.begin() + 18),
              (std::vector<uint32_t>{0xDF800FFFu, 0x02022401u, 0, 0, 64, 32, 1, 64, 32, 1}));
    const auto programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(Opcodes(programs[0]), (std::vector<uint32_t>{132, 85, 157, 112, 123}));
    EXPECT_EQ(VscTestLiveShaders(), 0);  // released after the recording
}

// A three-channel source is written to a destination three times as wide, and its kernel has three
// 112 instructions in place of one; a stencil source keeps the width and changes only the format
// words.
TEST_F(ComputeTransferTest, ThreeChannelAndStencilSourcesChooseTheirWords) {
    struct Case {
        VkFormat format;
        VkImageAspectFlags aspect;
        // The low words are compared whole with words 0 and 4; the high values are the lowest two
        // bits of words 1 and 5, below the width field.
        uint32_t srcLow, srcHigh, dstLow, dstHigh;
        uint32_t widthFactor;
        std::vector<uint32_t> opcodes;
    } cases[] = {
        {VK_FORMAT_R16G16B16_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 0x00000A61u, 1, 0x48000A64u, 0, 3,
         {132, 85, 157, 4, 112, 0, 112, 0, 112, 123}},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT, 0xB8000A61u, 0, 0x00000A64u, 0, 1,
         {132, 85, 157, 112, 123}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        // Each case expects exactly one recorded program, so the previous case's must go first.
        VscTestClearRecordedPrograms();
        VkImage image = NewImage(k.format, 16, 8);
        // Eight bytes per texel covers both cases: the colour texel takes six and the stencil
        // value one.
        Buffer buf = NewBuffer(16 * 8 * 8);
        Begin();
        Copy(image, buf, 16, 8, k.aspect);
        ASSERT_EQ(End(), VK_SUCCESS) << ::testing::PrintToString(Log());
        const auto blocks = Blocks(SubCommands()[0]->uPayload.sCompute.sControlStreamAddr);
        const std::vector<uint32_t> c = Constants(blocks[0]);
        ASSERT_EQ(c.size(), 32u);
        // Gives 48 for the three-channel case and 16 for stencil. With 48, word 5 becomes (7 <<
        // 16) | (47 << 2) = 0x000700BC.
        const uint32_t wPrime = 16 * k.widthFactor;
        EXPECT_EQ(c[0], k.srcLow);
        EXPECT_EQ(c[1] & 3u, k.srcHigh);
        EXPECT_EQ(c[4], k.dstLow);
        EXPECT_EQ(c[5], (7u << 16) | ((wPrime - 1) << 2) | k.dstHigh);
        EXPECT_EQ(c[6] & 0x3FFFu, wPrime - 1);
        EXPECT_EQ(c[15], wPrime);
        // The dispatch stays 16 x 8 even when the destination is 48 wide: there is one work-item
        // per source texel, not per destination texel.
        EXPECT_EQ(std::vector<uint32_t>(blocks[1].begin() + 3, blocks[1].begin() + 6),
                  (std::vector<uint32_t>{15, 7, 0}));
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(Opcodes(programs[0]), k.opcodes);
        // Empties the command buffer, so that SubCommands()[0] in the next case is that case's own
        // copy.
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
    }
}

TEST_F(ComputeTransferTest, EachCopyIsItsOwnSubCommandAndTheFirmwareWalksThem) {
    VkImage image = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
    // Sized for the second copy, whose 16 rows are 80 texels apart; the first needs only 16 * 16 *
    // 4 bytes.
    Buffer buf = NewBuffer(80 * 16 * 4);
    Begin();
    Copy(image, buf, 16, 16, VK_IMAGE_ASPECT_COLOR_BIT);
    Copy(image, buf, 16, 16, VK_IMAGE_ASPECT_COLOR_BIT, 80);  // rows of 80 texels
    ASSERT_EQ(End(), VK_SUCCESS);
    const std::vector<SUB_COMMAND*> subs = SubCommands();
    ASSERT_EQ(subs.size(), 2u);
    // Both copies use the same image and buffer, yet neither joins the other's stream: each has
    // its full six blocks and its own end word.
    for (SUB_COMMAND* sc : subs) {
        const auto blocks = Blocks(sc->uPayload.sCompute.sControlStreamAddr);
        ASSERT_EQ(blocks.size(), 6u);
        EXPECT_EQ(blocks.back(), std::vector<uint32_t>{0x80000000u});
    }
    // The second copy's destination is read as a linear image as wide as its rows.
    EXPECT_EQ(Constants(Blocks(subs[1]->uPayload.sCompute.sControlStreamAddr)[0])[15], 80u);
    // Leaves only the steps of the submission below in the history.
    SvcTestFirmwareClearHistory();
    SubmitAndWait();
    uint32_t walked = 0;
    for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) {
        if (step.kick != "QLXKickCDM") continue;
        ++walked;
        EXPECT_FALSE(step.streamFault);
    }
    // Without this count the loop above would also pass if the firmware had walked no compute
    // stream at all.
    EXPECT_EQ(walked, 2u);
}

// The kernel's program parameters as the back end reads them: the plain words by index, and the
// two lists that words 13 and 478 point at, followed through their pointers.
TEST_F(ComputeTransferTest, ProgramParametersHoldTheirWordsAndLists) {
    VkImage image = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
    Buffer buf = NewBuffer(16 * 16 * 4);
    Begin();
    Copy(image, buf, 16, 16, VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_EQ(End(), VK_SUCCESS);
    const auto programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 1u);
    // The copy is shallow, and the lists are read through its pointers after the recording has
    // ended, so the data they point at must outlive the compile.
    VARIDEX_PROGRAM_PARAMS params = programs[0].params;
    const struct {
        uint32_t index, value;
    } words[] = {{0, 4},           {3, 3},           {9, 0x40},        {12, 1},   {17, 3},   {18, 0xF8},
                 {31, 0xFFFFFFFFu}, {32, 0xFFFFFFFFu}, {33, 0xFFFFFFFFu}, {34, 0xFFFFFFFFu}, {183, 0}, {222, 2},
                 {224, 2}};
    for (const auto& w : words) EXPECT_EQ(*VaridexParamWord(&params, w.index), w.value) << "word " << w.index;
    EXPECT_NE(params.psSamplerParams, nullptr);
    EXPECT_NE(params.psImageParams, nullptr);
    // Word 13: the three words {0, 3, 0}.
    const auto* triple = static_cast<const uint32_t*>(params.sTargetArrayB.pvData);
    ASSERT_NE(triple, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(triple, triple + 3), (std::vector<uint32_t>{0, 3, 0}));
    // Word 478: {2, twelve words}, {1, two words}, then the closing {0, NULL}.
    const auto* list = static_cast<const COMPUTE_TRANSFER_MAPPING*>(params.pvConstMapping);
    ASSERT_NE(list, nullptr);
    // The count is not the list's length in words: 2 goes with twelve words and 1 with two, so the
    // lengths read below are fixed by the test.
    EXPECT_EQ(list[0].ui32Count, 2u);
    ASSERT_NE(list[0].pui32Words, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(list[0].pui32Words, list[0].pui32Words + 12),
              (std::vector<uint32_t>{0, 0x12, 0x15, 0x14, 0xC, 0xD, 0xE, 4, 0x16, 0x19, 0x18, 0xF}));
    EXPECT_EQ(list[1].ui32Count, 1u);
    ASSERT_NE(list[1].pui32Words, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(list[1].pui32Words, list[1].pui32Words + 2),
              (std::vector<uint32_t>{8, 0xFFFFFFFFu}));
    // A reader has no entry count to go by, so this closing entry marks the end of the list.
    EXPECT_EQ(list[2].ui32Count, 0u);
    EXPECT_EQ(list[2].pui32Words, nullptr);
}

TEST_F(ComputeTransferTest, ACompileFailureFailsTheRecording) {
    VkImage image = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
    Buffer buf = NewBuffer(16 * 16 * 4);
    Begin();
    // Armed before the copy because the kernel is compiled while the copy is recorded, not at
    // submission.
    VscTestFailCall("LMCVaridexCompileToHw", 1);
    Copy(image, buf, 16, 16, VK_IMAGE_ASPECT_COLOR_BIT);
    VscTestClearFaults();
    EXPECT_TRUE(Logged("Failed to compiler transfer shader"));
    // vkCmdCopyImageToBuffer returns nothing, so the failure is kept in the command buffer and
    // reported when recording ends. The fault is already cleared by then, so this is the copy's
    // error.
    EXPECT_EQ(End(), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(VscTestLiveShaders(), 0);
}

}  // namespace
