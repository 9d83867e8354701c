// Image transfers and image clears: the TQ commands recorded for copies, blits, buffer-image
// copies and clears, what the simulated firmware makes of linear ones, and refused regions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_hint.h"
#include "core/image.h"
#include "core/init.h"
#include "svcbridge_test.h"
#include "transfer_fixture.h"
#include "tq_commands.h"

namespace {

// Adds images to the transfer fixture and turns the compute transfer hint off, so that a test sees
// transfer-queue commands unless it sets the hint itself. Tests record a region, end the command
// buffer, then compare Commands() with surfaces built by Surface and Rect. Images listed in
// images_ are destroyed at tear-down.
class ImageTransferTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // Kept so that TearDown can put the hint back and a test that changes it does not affect
        // the next one.
        savedHint_ = VeskAppHints().ui32EnableCDMTransfer;
        SetAppHint(&VESK_APP_HINTS::ui32EnableCDMTransfer, 0);
    }
    void TearDown() override {
        SetAppHint(&VESK_APP_HINTS::ui32EnableCDMTransfer, savedHint_);
        // Images have to go while device_ is still valid, so this loop runs before the base class
        // takes the device down.
        for (auto& i : images_) {
            vkDestroyImage(device_, i.handle, nullptr);
            vkFreeMemory(device_, i.memory, nullptr);
        }
        TransferTest::TearDown();
    }
    struct Image {
        VkImage handle = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t* cpu = nullptr;
        IMAGE* Rec() const { return VeskFromHandle<IMAGE>(handle); }
    };
    // Makes a 2D, single-sample image with memory of its own, bound at offset 0 and mapped for
    // linear and optimal tiling alike. The fill covers all of req.size, so row padding and every
    // layer and level hold it too.
    Image NewImage(VkFormat format, uint32_t w, uint32_t h, uint32_t layers = 1, uint32_t levels = 1,
                   VkImageTiling tiling = VK_IMAGE_TILING_LINEAR, uint8_t fill = 0) {
        Image i;
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D, format,
                               {w, h, 1}, levels, layers, VK_SAMPLE_COUNT_1_BIT, tiling,
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                               VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
        EXPECT_EQ(vkCreateImage(device_, &info, nullptr, &i.handle), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(device_, i.handle, &req);
        VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
        EXPECT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &i.memory), VK_SUCCESS);
        EXPECT_EQ(vkBindImageMemory(device_, i.handle, i.memory, 0), VK_SUCCESS);
        void* p = nullptr;
        EXPECT_EQ(vkMapMemory(device_, i.memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        i.cpu = static_cast<uint8_t*>(p);
        std::memset(i.cpu, fill, req.size);
        // images_ keeps the copy that is destroyed at tear-down; the returned one shares its
        // handles.
        images_.push_back(i);
        return i;
    }
    // The surface over (layer, level) of an image, built from its layout.
    static TQ_SURFACE Surface(const Image& image, uint32_t layer, uint32_t level, uint32_t format, float z = 0.0f) {
        // Offsets and sizes come from the driver's own layout function, so a comparison against
        // this surface checks which subresource a command addresses, not whether the layout itself
        // is right.
        SUBRESOURCE_INFO info;
        ImageGetSubresourceInfo(&info, image.Rec(), layer, level);
        TQ_SURFACE s = LinearSurface(image.Rec()->sObject.hMemDesc, info.ui32Offset, info.ui32Width,
                                     info.ui32Height, format);
        s.ui32Depth = info.ui32Depth;
        // The layout gives the row pitch in bytes but a surface counts its stride in texels: a
        // pitch of 64 bytes with 4-byte texels is a stride of 16. The divisor comes from the
        // image's format, not from `format`, which may be a raw one.
        s.ui32Stride = info.ui32RowPitch / GetPixelFormatBytesPerPixel(image.Rec()->eVLTPixFmt);
        s.ui32MemoryLayout = static_cast<uint32_t>(image.Rec()->eMemLayout);
        s.ui32SampleCount = 1;
        s.fZPosition = z;
        return s;
    }
    // Stores the corners as given, without sorting them, so a mirrored rectangle can be expected
    // with x0 greater than x1.
    static void Rect(TQ_SURFACE* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        s->i32X0 = x0;
        s->i32Y0 = y0;
        s->i32X1 = x1;
        s->i32Y1 = y1;
    }
    // Gathers the commands of the transfer sub-commands in recording order and skips sub-commands
    // of other types, so an empty result can mean that nothing was recorded or that another path
    // took the copy. The sync ops are wiped because ExpectedCommand builds commands without them.
    std::vector<TQ_COMMAND> Commands() {
        std::vector<TQ_COMMAND> out;
        for (SUB_COMMAND* sc : SubCommands()) {
            if (sc->eType != SUB_COMMAND_TYPE_TRANSFER) continue;
            const SUB_COMMAND_TRANSFER& t = sc->uPayload.sTransfer;
            const std::vector<TQ_COMMAND> commands = TQCommandsOf(t);
            out.insert(out.end(), commands.begin(), commands.end());
        }
        // The final-op sync of the sub-command's last command is the transfer unit's own.
        for (TQ_COMMAND& c : out) {
            c.ui32SyncOpCount = 0;
            std::memset(c.asSyncOps, 0, sizeof(c.asSyncOps));
        }
        return out;
    }
    // Reads the first four bytes of the command buffer's first sub-allocation, where a recorded
    // clear puts its texel. It may only be called after a clear was recorded, since
    // psSubAllocations is dereferenced without a check.
    uint32_t ClearTexel() {
        void* p = nullptr;
        EXPECT_EQ(LMCSRVAcquireCPUMappingMIW(Cb()->psSubAllocations->psMemory, &p), LMCSRV_OK);
        uint32_t v = 0;
        std::memcpy(&v, p, 4);
        LMCSRVReleaseCPUMappingMIW(Cb()->psSubAllocations->psMemory);
        return v;
    }

    std::vector<Image> images_;
    uint32_t savedHint_ = 1;
};

// The formats differ but both have 4-byte texels, so the copy is expected in the raw 32-bit format
// at both ends. The extent of 4 x 5 added to the offsets gives the rectangles (1,2)-(5,7) and
// (3,0)-(7,5). Source layers 0 to 2 go to destination layers 1 to 3, hence 1 + j.
TEST_F(ImageTransferTest, CopyOfThreeLayersIsOneRawCommandPerLayerAtEachLayersOffset) {
    Image src = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 8, 3);
    Image dst = NewImage(VK_FORMAT_R32_UINT, 16, 8, 4);
    Begin();
    const VkImageCopy region{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 3}, {1, 2, 0},
                             {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 3}, {3, 0, 0}, {4, 5, 1}};
    vkCmdCopyImage(cmd_, src.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    const std::vector<TQ_COMMAND> cmds = Commands();
    ASSERT_EQ(cmds.size(), 3u);
    for (uint32_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        TQ_SURFACE s = Surface(src, j, 0, TQ_RAW_FORMAT_32);
        Rect(&s, 1, 2, 5, 7);
        TQ_SURFACE d = Surface(dst, 1 + j, 0, TQ_RAW_FORMAT_32);
        Rect(&d, 3, 0, 7, 5);
        ExpectSameCommand(cmds[j], ExpectedCommand(&s, d));
    }
    // Both sides of the comparison above take offsets from the layout function, so this makes sure
    // that the layers really lie at different places.
    EXPECT_NE(cmds[1].sDest.ui32ByteOffset, cmds[0].sDest.ui32ByteOffset);
}

// `back` is the number of texels by which the surface starts before the region. For offset 6 with
// one-byte texels it is 2: the surface starts at byte 4, is 5 + 2 = 7 wide, and the rectangle runs
// from x 2 to 7, so byte 6 is still the first one read. Offset 8 needs no such shift.
TEST_F(ImageTransferTest, BufferToImageFormatsFlagsAndUnalignedOffsets) {
    struct Case {
        VkFormat format;
        VkImageAspectFlags aspect;
        uint64_t offset;
        uint32_t srcFormat, dstFormat, flags, back;
    };
    // A copy of one aspect of a combined depth-stencil image has flags and different formats at
    // the two ends; a copy of both aspects together uses the same format at both ends and no
    // flags.
    const Case cases[] = {
        {VK_FORMAT_R8_UINT, VK_IMAGE_ASPECT_COLOR_BIT, 6, TQ_RAW_FORMAT_8, TQ_RAW_FORMAT_8, 0, 2},
        {VK_FORMAT_R8_UINT, VK_IMAGE_ASPECT_COLOR_BIT, 8, TQ_RAW_FORMAT_8, TQ_RAW_FORMAT_8, 0, 0},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT, 0, 80, 55, 0x80, 0},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT, 0, 57, 55, 0x180, 0},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 52, 52, 0, 0},
    };
    Buffer buf = NewBuffer(4096);
    for (const Case& c : cases) {
        // Puts format and aspect into one number for the failure message: format 129 with aspect 4
        // prints 12904.
        SCOPED_TRACE(c.format * 100 + c.aspect);
        Image img = NewImage(c.format, 16, 16);
        // The command buffer is reused for each case, so the previous case's records have to be
        // dropped or Commands() would return them as well.
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        // Row length is 20 texels while only 5 are copied, so the stride must come from the region
        // and not from the extent. The image height of 0 means that slices are as tall as the
        // extent.
        const VkBufferImageCopy region{c.offset, 20, 0, {c.aspect, 0, 0, 1}, {2, 3, 0}, {5, 4, 1}};
        vkCmdCopyBufferToImage(cmd_, buf.handle, img.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        ASSERT_EQ(End(), VK_SUCCESS);
        const std::vector<TQ_COMMAND> cmds = Commands();
        ASSERT_EQ(cmds.size(), 1u);
        // An unaligned start moves back whole texels; rows stay 20 texels apart.
        TQ_SURFACE s = LinearSurface(Desc(buf), static_cast<uint32_t>(c.offset) - c.back, 5 + c.back, 4, c.srcFormat);
        s.ui32Stride = 20;
        Rect(&s, static_cast<int32_t>(c.back), 0, static_cast<int32_t>(5 + c.back), 4);
        TQ_SURFACE d = Surface(img, 0, 0, c.dstFormat);
        Rect(&d, 2, 3, 7, 7);
        TQ_COMMAND expected = ExpectedCommand(&s, d);
        expected.ui32Flags = c.flags;
        ExpectSameCommand(cmds[0], expected);
    }
}

// Records nearly the same copy three times. Only the image offset and the hint change between the
// recordings, so a difference in the outcome can be put down to one of them.
TEST_F(ImageTransferTest, ImageToBufferTakesTheComputePathOnlyForWholeSingleSlices) {
    Image img = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
    Buffer buf = NewBuffer(4096);
    // Offset (1, 0, 0): a transfer-queue command whatever the hint says.
    SetAppHint(&VESK_APP_HINTS::ui32EnableCDMTransfer, 1);
    Begin();
    // A row length of 0 means tightly packed rows, so the buffer surface is 8 texels wide with a
    // stride of 8 and starts at byte 64. On the image side, x 1 plus a width of 8 ends at 9.
    VkBufferImageCopy region{64, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {1, 0, 0}, {8, 2, 1}};
    vkCmdCopyImageToBuffer(cmd_, img.handle, VK_IMAGE_LAYOUT_GENERAL, buf.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    std::vector<TQ_COMMAND> cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    TQ_SURFACE s = Surface(img, 0, 0, TQ_RAW_FORMAT_32);
    Rect(&s, 1, 0, 9, 2);
    TQ_SURFACE d = LinearSurface(Desc(buf), 64, 8, 2, TQ_RAW_FORMAT_32);
    ExpectSameCommand(cmds[0], ExpectedCommand(&s, d));

    // At (0, 0, 0) the compute-shader path takes it: a sub-command of its own, no TQ command.
    ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
    Begin();
    region.imageOffset = {0, 0, 0};
    vkCmdCopyImageToBuffer(cmd_, img.handle, VK_IMAGE_LAYOUT_GENERAL, buf.handle, 1, &region);
    EXPECT_EQ(End(), VK_SUCCESS);
    // Commands() looks at transfer sub-commands only, so the sub-command count and type are
    // checked as well; otherwise a copy that was dropped would pass too.
    EXPECT_TRUE(Commands().empty());
    ASSERT_EQ(SubCommands().size(), 1u);
    EXPECT_EQ(SubCommands()[0]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_COMPUTE_TRANSFER));

    // With the hint at 0 the same copy is a transfer-queue command.
    SetAppHint(&VESK_APP_HINTS::ui32EnableCDMTransfer, 0);
    ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
    Begin();
    vkCmdCopyImageToBuffer(cmd_, img.handle, VK_IMAGE_LAYOUT_GENERAL, buf.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    EXPECT_EQ(Commands().size(), 1u);
}

// The destination runs from x 64 to x 0, which asks for a horizontal flip. The flip exists only in
// the order of the corners, so sorting them would lose it; the expected rectangle therefore keeps
// x0 = 64 and x1 = 0.
TEST_F(ImageTransferTest, LinearFilterBlitKeepsMirroredRectanglesUnsorted) {
    Image src = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 64, 64);
    Image dst = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 64, 64);
    Begin();
    const VkImageBlit blit{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{0, 0, 0}, {64, 64, 1}},
                           {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{64, 0, 0}, {0, 64, 1}}};
    vkCmdBlitImage(cmd_, src.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                   VK_FILTER_LINEAR);
    ASSERT_EQ(End(), VK_SUCCESS);
    const std::vector<TQ_COMMAND> cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    // A blit carries the images' own pixel format where a copy uses a raw one, because filtering
    // has to work on the texel values.
    const uint32_t fmt = src.Rec()->eVLTPixFmt;
    TQ_SURFACE s = Surface(src, 0, 0, fmt);
    Rect(&s, 0, 0, 64, 64);
    TQ_SURFACE d = Surface(dst, 0, 0, fmt);
    Rect(&d, 64, 0, 0, 64);
    TQ_COMMAND expected = ExpectedCommand(&s, d);
    // The linear filter is recorded as 2; the nearest filter is 0, as the 3D blit test below
    // expects.
    expected.ui32Filter = 2;
    ExpectSameCommand(cmds[0], expected);
}

// A depth-stencil clear is recorded as a copy of a one-texel source stretched over each cleared
// level. The test checks the packed texel in memory, then the command for each layer.
TEST_F(ImageTransferTest, DepthStencilClearTexelsFormatsAndFlags) {
    struct Case {
        VkFormat format;
        VkImageAspectFlags aspect;
        float depth;
        uint32_t texel, sourceFormat, flags;
    };
    // Depth 0.5 in 24 bits is 0.5 * 0xFFFFFF = 8388607.5, cut down to 0x7FFFFF, with the stencil
    // 0x5A in the top byte. Both aspects get the same texel, and the flags differ to tell which
    // part is written. In 16 bits depth 1 is 0xFFFF, and values outside 0 to 1 are clamped first.
    // The 32-bit float format stores the bits of the float itself: 0.25 is 0x3E800000.
    const Case cases[] = {
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT, 0.5f, 0x7FFFFFu | (0x5Au << 24), 55, 0x180},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT, 0.5f, 0x7FFFFFu | (0x5Au << 24), 55, 0x80},
        {VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT, 1.0f, 0xFFFFu, 68, 0},
        {VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT, 2.0f, 0xFFFFu, 68, 0},  // clamped to 1
        {VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT, -1.0f, 0u, 68, 0},
        {VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, 0.25f, 0x3E800000u, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format * 100 + c.aspect);
        Image img = NewImage(c.format, 8, 8, 2, 2, VK_IMAGE_TILING_OPTIMAL);
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        const VkClearDepthStencilValue value{c.depth, 0x5A};
        // Level 1 up to the last of two levels, and all of the two layers, gives two subresources
        // of 4 x 4 texels. The REMAINING constants have to be resolved against the image's own
        // counts.
        const VkImageSubresourceRange range{c.aspect, 1, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
        vkCmdClearDepthStencilImage(cmd_, img.handle, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
        ASSERT_EQ(End(), VK_SUCCESS);
        EXPECT_EQ(ClearTexel(), c.texel);
        const std::vector<TQ_COMMAND> cmds = Commands();
        ASSERT_EQ(cmds.size(), 2u);  // level 1 of each of the two layers
        for (uint32_t j = 0; j < 2; ++j) {
            // Source and destination rectangles differ in size on purpose: one texel at offset 0
            // is read for all 16 texels of the 4 x 4 level.
            TQ_SURFACE s = LinearSurface(Cb()->psSubAllocations->psMemory->hMemDesc, 0, 1, 1, c.sourceFormat);
            // LinearSurface leaves the sample count at 0, as buffer surfaces have it, but the
            // texel of a clear is expected with 1.
            s.ui32SampleCount = 1;
            TQ_SURFACE d = Surface(img, j, 1, img.Rec()->eVLTPixFmt);
            Rect(&d, 0, 0, 4, 4);
            TQ_COMMAND expected = ExpectedCommand(&s, d);
            expected.ui32Flags = c.flags;
            ExpectSameCommand(cmds[j], expected);
        }
    }
}

// Submits the commands and looks at memory afterwards, where the other tests of this group look at
// the recorded words. The first part sends 128 bytes from buffer to image and back; the second
// clears an image and reads every texel through its mapping.
TEST_F(ImageTransferTest, LinearCopiesAndClearsRunThroughTheFirmware) {
    Image img = NewImage(VK_FORMAT_R8G8B8A8_UINT, 8, 4);
    Buffer in = NewBuffer(8 * 4 * 4);
    // 0xEE is not among the input values 0 to 127, so a byte that was never written back shows up
    // as a difference.
    Buffer out = NewBuffer(8 * 4 * 4, 0xEE);
    for (uint32_t i = 0; i < 8 * 4 * 4; ++i) in.cpu[i] = static_cast<uint8_t>(i);
    Begin();
    const VkBufferImageCopy whole{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {8, 4, 1}};
    vkCmdCopyBufferToImage(cmd_, in.handle, img.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &whole);
    vkCmdCopyImageToBuffer(cmd_, img.handle, VK_IMAGE_LAYOUT_GENERAL, out.handle, 1, &whole);
    ASSERT_EQ(End(), VK_SUCCESS);
    // The mappings may be compared only after the fence has signalled, because the copies run on
    // the firmware's thread.
    SubmitAndWait();
    EXPECT_EQ(std::memcmp(in.cpu, out.cpu, 8 * 4 * 4), 0);

    // A colour clear of a 16-byte unsigned image is a raw texel stretched over the level.
    Image wide = NewImage(VK_FORMAT_R32G32B32A32_UINT, 4, 3, 1, 1, VK_IMAGE_TILING_LINEAR, 0xAB);
    ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
    Begin();
    VkClearColorValue colour{};
    // Four different words, so that a swapped, repeated or truncated component is noticed in the
    // 16-byte texel.
    colour.uint32[0] = 1;
    colour.uint32[1] = 2;
    colour.uint32[2] = 3;
    colour.uint32[3] = 0xDEADBEEF;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd_, wide.handle, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
    ASSERT_EQ(End(), VK_SUCCESS);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].asSources[0].ui32PixelFormat, 3u);
    SubmitAndWait();
    SUBRESOURCE_INFO info;
    ImageGetSubresourceInfo(&info, wide.Rec(), 0, 0);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // Rows are stepped by the layout's pitch and not by 4 * 16, so padding between rows
            // does no harm. With a pitch of 64 bytes, texel (2,1) is at 64 + 32 = byte 96 of the
            // level.
            const uint8_t* t = wide.cpu + info.ui32Offset + y * info.ui32RowPitch + x * 16;
            EXPECT_EQ(std::memcmp(t, colour.uint32, 16), 0) << x << "," << y;
        }
    }
}

// The vkCmd functions return nothing, so a refused region shows up as the result of
// vkEndCommandBuffer. Each case resets the command buffer first, which clears the failure along
// with the records, and the valid copy in the middle shows that no earlier refusal sticks.
TEST_F(ImageTransferTest, RegionsOutsideTheirObjectsAreRefusedWithoutRecording) {
    Image a = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 2, 2, VK_IMAGE_TILING_OPTIMAL);
    Image b = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 2, 2, VK_IMAGE_TILING_OPTIMAL);
    Buffer small = NewBuffer(64);
    const VkImageSubresourceLayers l0{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageSubresourceLayers l1{VK_IMAGE_ASPECT_COLOR_BIT, 1, 0, 1};
    const VkImageSubresourceLayers layers3{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 3};
    const VkImageSubresourceLayers level2{VK_IMAGE_ASPECT_COLOR_BIT, 2, 0, 1};
    // The numbers against a 16 x 16 image with two layers and two levels: 10 + 8 = 18 passes the
    // width of 16, 4 + 8 = 12 passes the 8 of level 1, three layers are more than two, level 2
    // does not exist, and an offset of -1 lies before the image.
    const VkImageCopy copies[] = {
        {l0, {10, 0, 0}, l0, {0, 0, 0}, {8, 8, 1}},      // past the source's right edge
        {l0, {0, 0, 0}, l1, {4, 4, 0}, {8, 8, 1}},       // level 1 is 8x8
        {layers3, {0, 0, 0}, layers3, {0, 0, 0}, {1, 1, 1}},
        {level2, {0, 0, 0}, l0, {0, 0, 0}, {1, 1, 1}},
        {l0, {-1, 0, 0}, l0, {0, 0, 0}, {1, 1, 1}},
    };
    for (const VkImageCopy& c : copies) {
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        vkCmdCopyImage(cmd_, a.handle, VK_IMAGE_LAYOUT_GENERAL, b.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
        EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
        EXPECT_TRUE(Commands().empty());
    }
    // 4x4 texels of 4 bytes need 64 bytes; at offset 4, or with rows of 5, they do not fit.
    const VkBufferImageCopy bufferCopies[] = {
        {4, 0, 0, l0, {0, 0, 0}, {4, 4, 1}},
        {0, 5, 0, l0, {0, 0, 0}, {4, 4, 1}},
        {0, 2, 0, l0, {0, 0, 0}, {4, 4, 1}},  // rows shorter than the extent
    };
    // Every region is tried in both directions, since the buffer's bounds matter whether it is
    // read or written. With rows of 5 the last texel ends at (3 * 5 + 4) * 4 = 76 bytes, and at
    // offset 4 the copy ends at byte 68; the buffer has 64.
    for (const VkBufferImageCopy& c : bufferCopies) {
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        vkCmdCopyBufferToImage(cmd_, small.handle, a.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
        EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        vkCmdCopyImageToBuffer(cmd_, a.handle, VK_IMAGE_LAYOUT_GENERAL, small.handle, 1, &c);
        EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
    }
    // The whole 64 bytes fit exactly.
    ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
    Begin();
    const VkBufferImageCopy fits{0, 0, 0, l0, {0, 0, 0}, {4, 4, 1}};
    vkCmdCopyBufferToImage(cmd_, small.handle, a.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &fits);
    EXPECT_EQ(End(), VK_SUCCESS);
    // Clear ranges past the image's levels or layers.
    const VkImageSubresourceRange ranges[] = {
        {VK_IMAGE_ASPECT_COLOR_BIT, 1, 2, 0, 1},
        {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 2, VK_REMAINING_ARRAY_LAYERS},
    };
    // The first range asks for levels 1 and 2 of an image that has 0 and 1. The second starts at
    // layer 2 of two layers, so nothing remains for the REMAINING constant to cover.
    for (const VkImageSubresourceRange& r : ranges) {
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        const VkClearColorValue colour{};
        vkCmdClearColorImage(cmd_, a.handle, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &r);
        EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
        // The range has to be refused before memory for the clear texel is taken, so a rejected
        // clear leaves no sub-allocation behind.
        EXPECT_EQ(Cb()->psSubAllocations, nullptr);
    }
}

// A copy moves units of one size: between images whose texels or blocks differ in size it is
// refused, as is a region whose units reach past the destination by more than its last, partial
// block (three texels as blocks onto a 10 x 6 compressed image from x 4 would end at x 16).
TEST_F(ImageTransferTest, CopiesOfUnitsOfDifferentSizesOrPastTheDestinationAreRefused) {
    const VkImageSubresourceLayers l0{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The first three cases pair units of 4 and 8, 8 and 4, and 16 and 8 bytes. In the last one
    // both units are 8 bytes, so it gets past the size check and fails on its extent: the 10 x 6
    // image rounds up to 12 x 8 in whole blocks, but three blocks from x 4 reach 4 + 3 * 4 = 16.
    const struct {
        VkFormat from, to;
        VkExtent3D fromSize, toSize;
        VkImageCopy region;
        const char* logged;
    } cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_UINT, {8, 8, 1}, {8, 8, 1},
         {l0, {0, 0, 0}, l0, {0, 0, 0}, {4, 4, 1}}, "Image copy between formats of different texel or block sizes"},
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_FORMAT_R8G8B8A8_UINT, {8, 8, 1}, {8, 8, 1},
         {l0, {0, 0, 0}, l0, {0, 0, 0}, {4, 4, 1}}, "Image copy between formats of different texel or block sizes"},
        {VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, {8, 8, 1}, {8, 8, 1},
         {l0, {0, 0, 0}, l0, {0, 0, 0}, {4, 4, 1}}, "Image copy between formats of different texel or block sizes"},
        {VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, {8, 8, 1}, {10, 6, 1},
         {l0, {0, 0, 0}, l0, {4, 0, 0}, {3, 1, 1}}, "Image copy region lies outside an image"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.logged);
        Image a = NewImage(k.from, k.fromSize.width, k.fromSize.height, 1, 1, VK_IMAGE_TILING_OPTIMAL);
        Image b = NewImage(k.to, k.toSize.width, k.toSize.height, 1, 1, VK_IMAGE_TILING_OPTIMAL);
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        vkCmdCopyImage(cmd_, a.handle, VK_IMAGE_LAYOUT_GENERAL, b.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &k.region);
        EXPECT_EQ(End(), VK_ERROR_FEATURE_NOT_PRESENT);
        EXPECT_TRUE(Commands().empty());
        const std::vector<std::string> log = Log();
        ASSERT_FALSE(log.empty());
        // The log collects over all cases, so only its newest message belongs to this one.
        // Searching the whole log would let the second and third cases pass on the message of the
        // first.
        EXPECT_NE(log.back().find(k.logged), std::string::npos) << log.back();
    }
}

}  // namespace

namespace {

// The clear value is stored unconverted, so the source format has to say how its words are to be
// read. Normalised and float images share one source format, while unsigned and signed integer
// images each have their own. The destination keeps the image's format, which leaves the
// conversion to the transfer engine.
TEST_F(ImageTransferTest, ColourClearSourceFormatFollowsTheImagesNumberKind) {
    struct Case {
        VkFormat format;
        uint32_t sourceFormat;
    };
    const Case cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, 2},
        {VK_FORMAT_R16G16B16A16_SFLOAT, 2},
        {VK_FORMAT_R8G8B8A8_SNORM, 2},
        {VK_FORMAT_R32_UINT, 3},
        {VK_FORMAT_R16G16_SINT, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Image img = NewImage(c.format, 4, 4);
        ASSERT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        VkClearColorValue colour{};
        // The words are set through the signed member for every format. The first reads back as
        // 0xFFFFFFFB even for an 8-bit normalised image, which shows that nothing was packed or
        // clamped while recording.
        colour.int32[0] = -5;
        colour.int32[3] = 7;
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd_, img.handle, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
        ASSERT_EQ(End(), VK_SUCCESS);
        const std::vector<TQ_COMMAND> cmds = Commands();
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].asSources[0].ui32PixelFormat, c.sourceFormat);
        EXPECT_EQ(cmds[0].sDest.ui32PixelFormat, img.Rec()->eVLTPixFmt);
        EXPECT_EQ(ClearTexel(), static_cast<uint32_t>(-5));  // the value's bytes as given
    }
}

// A resolve is recorded as a single command whose source has 4 samples and whose destination has
// 1. Both ends keep the image's own pixel format rather than a raw one, as the samples have to be
// combined as values.
TEST_F(ImageTransferTest, ResolveKeepsFormatsAndTheSourceSamples) {
    // Built by hand because NewImage makes only single-sample images. The memory is not mapped, so
    // cpu stays null here.
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                           VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, 1, 1, VK_SAMPLE_COUNT_4_BIT,
                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                           VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    Image ms;
    ASSERT_EQ(vkCreateImage(device_, &info, nullptr, &ms.handle), VK_SUCCESS);
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(device_, ms.handle, &req);
    VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    ASSERT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &ms.memory), VK_SUCCESS);
    ASSERT_EQ(vkBindImageMemory(device_, ms.handle, ms.memory, 0), VK_SUCCESS);
    // From here on tear-down destroys the image, so the entry is added once both handles are
    // filled in.
    images_.push_back(ms);
    Image dst = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 1, VK_IMAGE_TILING_OPTIMAL);
    Begin();
    const VkImageResolve region{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
                                {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {16, 16, 1}};
    vkCmdResolveImage(cmd_, ms.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    const std::vector<TQ_COMMAND> cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].asSources[0].ui32PixelFormat, ms.Rec()->eVLTPixFmt);
    EXPECT_EQ(cmds[0].asSources[0].ui32SampleCount, 4u);
    EXPECT_EQ(cmds[0].sDest.ui32PixelFormat, dst.Rec()->eVLTPixFmt);
    EXPECT_EQ(cmds[0].sDest.ui32SampleCount, 1u);
}

// One command per destination slice, reading the source at the depth of the slice's centre: the
// slice under it for the nearest filter, half a slice below it (the two slices around it, weighed
// by the fraction) for the linear filter.
TEST_F(ImageTransferTest, BlitBetween3DDepthRangesReadsTheSourceUnderEachDestinationSlice) {
    // NewImage makes only 2D images, so the two volumes of 8 x 8 x 4 are created here and handed
    // to images_ for tear-down.
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_3D,
                           VK_FORMAT_R8G8B8A8_UNORM, {8, 8, 4}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                           VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    Image vol[2];
    for (Image& v : vol) {
        ASSERT_EQ(vkCreateImage(device_, &info, nullptr, &v.handle), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(device_, v.handle, &req);
        VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
        ASSERT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &v.memory), VK_SUCCESS);
        ASSERT_EQ(vkBindImageMemory(device_, v.handle, v.memory, 0), VK_SUCCESS);
        images_.push_back(v);
    }
    // Four source slices onto destination slices 3 down to 2 (mirrored and halved in z): the
    // centres of slices 2 and 3 map to source depths 3 and 1.
    const struct {
        VkFilter filter;
        float srcZ[2];
    } cases[] = {{VK_FILTER_NEAREST, {3, 1}}, {VK_FILTER_LINEAR, {2.5f, 0.5f}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.filter);
        // No explicit reset is made for the second filter: beginning a command buffer that was
        // already recorded resets it, provided its pool allows that.
        Begin();
        const VkImageBlit blit{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{0, 0, 0}, {8, 8, 4}},
                               {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {{0, 0, 4}, {8, 8, 2}}};
        vkCmdBlitImage(cmd_, vol[0].handle, VK_IMAGE_LAYOUT_GENERAL, vol[1].handle, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                       k.filter);
        ASSERT_EQ(End(), VK_SUCCESS);
        const std::vector<TQ_COMMAND> cmds = Commands();
        ASSERT_EQ(cmds.size(), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(cmds[i].asSources[0].fZPosition, k.srcZ[i]) << i;
            // Commands come in ascending destination order, slice 2 before slice 3, although the
            // region names its z range from high to low. The mirroring shows only in the source
            // depths, which go down.
            EXPECT_EQ(cmds[i].sDest.fZPosition, static_cast<float>(2 + i)) << i;
            EXPECT_EQ(cmds[i].ui32Filter, k.filter == VK_FILTER_LINEAR ? 2u : 0u);
        }
    }
}

// The source names 3 layers and the destination 2. The mismatch is logged but does not fail the
// recording, and the smaller count decides, so two commands remain and no layer outside the
// destination's range is written.
TEST_F(ImageTransferTest, MismatchedLayerCountsAssertAndCopyTheLayersBothHave) {
    Image a = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 3, 1, VK_IMAGE_TILING_OPTIMAL);
    Image b = NewImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 3, 1, VK_IMAGE_TILING_OPTIMAL);
    Begin();
    const VkImageCopy region{{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 3}, {0, 0, 0},
                             {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2}, {0, 0, 0}, {8, 8, 1}};
    vkCmdCopyImage(cmd_, a.handle, VK_IMAGE_LAYOUT_GENERAL, b.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    EXPECT_TRUE(Logged("Mismatching layerCount"));
    EXPECT_EQ(Commands().size(), 2u);
}

}  // namespace

namespace {

// Uploads through the firmware and reads back through it: buffer data Vulkan packs (blocks of a
// compressed format, tightly packed layers of narrow texels, the 1-byte stencil aspect) must come
// back byte for byte.
class UploadTest : public ImageTransferTest {
protected:
    // Uploads `layers` layers of `data` into the image with one region and reads them back into a
    // buffer of the same size with one region; the bytes read back.
    std::vector<uint8_t> RoundTrip(const Image& img, VkImageAspectFlags aspect, uint32_t w, uint32_t h,
                                   uint32_t layers, const std::vector<uint8_t>& data) {
        // Upload and read-back go into one command buffer and use the same region, so an error in
        // addressing the buffer must differ between the two directions or overwrite data to be
        // seen here. The read-back buffer starts as 0xEE, so bytes the second copy never writes do
        // not pass for data.
        Buffer in = NewBuffer(data.size());
        Buffer out = NewBuffer(data.size(), 0xEE);
        std::memcpy(in.cpu, data.data(), data.size());
        EXPECT_EQ(vkResetCommandBuffer(cmd_, 0), VK_SUCCESS);
        Begin();
        // Row length and image height are both 0, which makes rows and layers tightly packed with
        // the extent as their size. This is the packing the callers use to work out the size of
        // `data`.
        const VkBufferImageCopy region{0, 0, 0, {aspect, 0, 0, layers}, {0, 0, 0}, {w, h, 1}};
        vkCmdCopyBufferToImage(cmd_, in.handle, img.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        vkCmdCopyImageToBuffer(cmd_, img.handle, VK_IMAGE_LAYOUT_GENERAL, out.handle, 1, &region);
        EXPECT_EQ(End(), VK_SUCCESS);
        SubmitAndWait();
        // Copied out of the mapping, so the result stays valid on its own after the buffer is
        // destroyed.
        return std::vector<uint8_t>(out.cpu, out.cpu + data.size());
    }
    // The bytes go 11, 48, 85 and on, modulo 256. As 37 is odd, no value repeats within 256 bytes,
    // so a row or layer read from the wrong place gives different bytes.
    static std::vector<uint8_t> Data(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
        return v;
    }
};

// Sizes are counted in whole blocks: 6 texels need 2 blocks just as 8 do, so both sides give 2 x 2
// blocks of 8 bytes. Dividing 6 by 4 without rounding up would leave out the last column and row
// of blocks.
TEST_F(UploadTest, CompressedFormatsAddressTheBufferInBlocks) {
    // 8 x 8 and 6 x 6 texels of 4 x 4 blocks of 8 bytes: 4 blocks, 32 bytes, in two layers.
    for (uint32_t side : {8u, 6u}) {
        SCOPED_TRACE(side);
        Image img = NewImage(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, side, side, 2, 1, VK_IMAGE_TILING_OPTIMAL);
        const std::vector<uint8_t> data = Data(2 * 32);
        EXPECT_EQ(RoundTrip(img, VK_IMAGE_ASPECT_COLOR_BIT, side, side, 2, data), data);
    }
}

// Tightly packed layers of 5 x 3 one- and two-byte texels: the second layer starts at byte 15 or
// 30, not on a 4-byte boundary, so its rows must still be read whole rows apart.
TEST_F(UploadTest, TightlyPackedLayersThatStartUnalignedKeepTheirRows) {
    struct Case {
        VkFormat format;
        uint32_t bytes;
    };
    // Three-byte texels are covered too: a layer takes 5 * 3 * 3 = 45 bytes, so the second starts
    // at byte 45, which is neither 4-byte aligned nor a whole number of 3-byte texels after a
    // 4-byte boundary below it at 44.
    for (const Case& c : {Case{VK_FORMAT_R8_UINT, 1}, Case{VK_FORMAT_R16_UNORM, 2}, Case{VK_FORMAT_R8G8B8_UINT, 3}}) {
        for (VkImageTiling tiling : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
            SCOPED_TRACE(testing::Message() << c.format << " tiling " << tiling);
            Image img = NewImage(c.format, 5, 3, 3, 1, tiling);
            // Three layers of 5 x 3 texels, so 45, 90 or 135 bytes. With one-byte texels the later
            // layers start at bytes 15 and 30, which are 3 and 2 bytes past a 4-byte boundary.
            const std::vector<uint8_t> data = Data(3 * 5 * 3 * c.bytes);
            EXPECT_EQ(RoundTrip(img, VK_IMAGE_ASPECT_COLOR_BIT, 5, 3, 3, data), data);
        }
    }
}

// The stencil aspect of D24S8 is one byte a texel in the buffer, the depth aspect four.
TEST_F(UploadTest, DepthAndStencilAspectsUseTheirOwnBufferTexels) {
    // Both round trips use the same image, so what the first leaves in it is still there for the
    // second. The order matters: the stencil has to be in place before the depth is written to
    // show that a depth upload leaves it alone.
    Image img = NewImage(VK_FORMAT_D24_UNORM_S8_UINT, 5, 3, 2, 1, VK_IMAGE_TILING_OPTIMAL);
    std::vector<uint8_t> depth = Data(2 * 5 * 3 * 4);
    // Cleared in the input so that a top byte read back as non-zero can only come from the image
    // and not from the uploaded depth data.
    for (size_t i = 3; i < depth.size(); i += 4) depth[i] = 0;  // the buffer's unused top byte
    const std::vector<uint8_t> stencil = Data(2 * 5 * 3);
    EXPECT_EQ(RoundTrip(img, VK_IMAGE_ASPECT_STENCIL_BIT, 5, 3, 2, stencil), stencil);
    // Depth written after the stencil keeps it: read back, each texel's top byte is its stencil.
    std::vector<uint8_t> want = depth;
    // Texel t takes bytes 4t to 4t + 3, with the stencil in the last: for t = 1 the value 48 is
    // expected in byte 7. The three depth bytes below it must come back as uploaded.
    for (size_t t = 0; t < stencil.size(); ++t) want[4 * t + 3] = stencil[t];
    EXPECT_EQ(RoundTrip(img, VK_IMAGE_ASPECT_DEPTH_BIT, 5, 3, 2, depth), want);
}

}  // namespace
