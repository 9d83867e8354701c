// Buffers and buffer views through the core: the pages a buffer reserves (with the extra page),
// its memory requirements, the range and texture state words a view carries, and the inputs
// that are refused rather than turned into a wrong range or word.
#include <cstdint>

#include "resource_fixture.h"

namespace {

// Fixture for the tests below. CreateBuffer and CreateView go through the public Vulkan calls,
// while B and V reach the driver's records behind the handles, so a test can compare what the API
// reports with what the driver stored. Nothing here destroys what the helpers make: a test that
// creates an object destroys it itself.
class BufferTest : public ResourceTest {
protected:
    // Checks the result against `expect` without ending the test, so one helper serves both the
    // working and the refused sizes. The handle starts as null, so a create that fails without
    // writing it hands null back to the caller.
    VkBuffer CreateBuffer(VkDeviceSize size, VkResult expect = VK_SUCCESS,
                          const VkAllocationCallbacks* pAllocator = nullptr) {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size,
                                VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT, VK_SHARING_MODE_EXCLUSIVE, 0,
                                nullptr};
        VkBuffer buffer = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateBuffer(Dev(), &info, pAllocator, &buffer), expect);
        return buffer;
    }
    // Returns the result unchecked, since callers differ in what they expect. The handle is
    // cleared before the call, which lets callers pass an uninitialised one and still compare it
    // with null after a refusal.
    VkResult CreateView(VkBuffer buffer, VkFormat format, VkDeviceSize offset, VkDeviceSize range,
                        VkBufferView* view) {
        VkBufferViewCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer,
                                    format, offset, range};
        *view = VK_NULL_HANDLE;
        return vkCreateBufferView(Dev(), &info, nullptr, view);
    }
    static BUFFER* B(VkBuffer b) { return VeskFromHandle<BUFFER>(b); }
    static BUFFER_VIEW* V(VkBufferView v) { return VeskFromHandle<BUFFER_VIEW>(v); }
};

// The page count is the size rounded up to 4096-byte pages, plus one when fewer than four bytes
// are left in the last page. 4092 leaves exactly four and takes 1 page; 4093 leaves three and
// takes 2; 4097 takes 2 by rounding alone; 8192 fills two pages and takes 3.
TEST_F(BufferTest, ReservesItsPagesPlusTheExtraPageAndReportsTheCreateSize) {
    const struct {
        VkDeviceSize size;
        uint64_t pages;
        bool extra;
    } cases[] = {{1, 1, false},    {4092, 1, false}, {4093, 2, true},  {4095, 2, true},
                 {4096, 2, true},  {4097, 2, false}, {8191, 3, true},  {8192, 3, true},
                 {3 * 4096 + 100, 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case counts exactly one reservation and one unmap, so the calls recorded by the
        // case before it must go first.
        SvcTestClearCalls();
        VkBuffer buffer = CreateBuffer(c.size);
        auto calls = SvcTestCallsOf("LMCSRVDevMemXAllocVirtualRange");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(device_->hDevMemContext));
        EXPECT_EQ(calls[0].args[1], c.pages);
        EXPECT_EQ(calls[0].args[2], 0x303u);
        EXPECT_EQ(calls[0].texts[0], "VK BUFFER");
        EXPECT_EQ(B(buffer)->sObject.bExtraPage, c.extra ? 1 : 0);
        EXPECT_EQ(B(buffer)->sObject.uiSize, c.size);
        // The address the driver keeps must be the one the reservation produced, as texture words
        // and bindings are built from it.
        EXPECT_EQ(B(buffer)->sObject.sVirtAddr.uiAddr, calls[0].args[4]);
        EXPECT_EQ(B(buffer)->sInfo.size, c.size);
        EXPECT_EQ(B(buffer)->sInfo.usage, VkBufferUsageFlags{VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT});
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(Dev(), buffer, &req);
        EXPECT_EQ(req.size, c.size);  // never the extra page
        EXPECT_EQ(req.alignment, 4096u);
        EXPECT_EQ(req.memoryTypeBits, 1u);
        EXPECT_EQ(Live(OBJECT_TYPE_BUFFER), 1u);
        vkDestroyBuffer(Dev(), buffer, nullptr);
        EXPECT_EQ(Live(OBJECT_TYPE_BUFFER), 0u);
        auto unmaps = SvcTestCallsOf("LMCSRVDevMemXUnmapVirtualRange");
        // The release has to cover the same page count as the reservation, extra page included;
        // otherwise part of the address range would stay reserved.
        ASSERT_EQ(unmaps.size(), 1u);
        EXPECT_EQ(unmaps[0].args[2], c.pages);
    }
    EXPECT_TRUE(LogTexts().empty());
}

// A buffer of 4096 bytes reserves two pages, but the memory allocated for it is only req.size, one
// page. The byte written at offset 100 must therefore appear at both 100 and 4196 from the
// buffer's address.
TEST_F(BufferTest, BoundMemoryShowsThroughTheBuffersAddress) {
    VkBuffer buffer = CreateBuffer(4096);
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(Dev(), buffer, &req);
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateMemory(Dev(), &info, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(vkBindBufferMemory(Dev(), buffer, memory, 0), VK_SUCCESS);
    void* cpu = nullptr;
    ASSERT_EQ(vkMapMemory(Dev(), memory, 0, VK_WHOLE_SIZE, 0, &cpu), VK_SUCCESS);
    static_cast<uint8_t*>(cpu)[100] = 0x5A;
    const uint64_t addr = B(buffer)->sObject.sVirtAddr.uiAddr;
    EXPECT_EQ(*static_cast<uint8_t*>(SvcTestDevAddrToHost(addr + 100)), 0x5A);
    // The extra page shows the memory's first page again.
    EXPECT_EQ(*static_cast<uint8_t*>(SvcTestDevAddrToHost(addr + 4096 + 100)), 0x5A);
    vkUnmapMemory(Dev(), memory);
    vkDestroyBuffer(Dev(), buffer, nullptr);
    vkFreeMemory(Dev(), memory, nullptr);
}

// The service call is made to fail after the buffer's record exists, so the live count shows
// whether the record was given back. The logged size is the 4096 bytes asked for, not the two
// pages that would have been reserved.
TEST_F(BufferTest, FailedReservationFreesTheRecordAndReportsDeviceMemory) {
    SvcTestFailCall("LMCSRVDevMemXAllocVirtualRange", 1);
    VkBuffer buffer = CreateBuffer(4096, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(buffer, VK_NULL_HANDLE);
    EXPECT_TRUE(Logged("Failed to allocate 4096 bytes of virtual memory"));
    EXPECT_EQ(Live(OBJECT_TYPE_BUFFER), 0u);
}

TEST_F(BufferTest, SizesBeyondThirtyTwoBitPageCountsAreRefusedBeforeTheServices) {
    // 2^44 bytes is 2^32 pages, one more than a 32-bit count can hold. The other two wrap when
    // rounded up in 64 bits: 2^64 - 4095 is the smallest size for which adding 4095 gives 0, which
    // would look like a buffer of no pages.
    for (VkDeviceSize size : {VkDeviceSize{1} << 44, ~VkDeviceSize{0}, ~VkDeviceSize{0} - 4094}) {
        SCOPED_TRACE(size);
        SvcTestClearCalls();
        CreateBuffer(size, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        EXPECT_TRUE(SvcTestCallsOf("LMCSRVDevMemXAllocVirtualRange").empty());
    }
    EXPECT_EQ(Live(OBJECT_TYPE_BUFFER), 0u);
}

TEST_F(BufferTest, HostMemoryFailureIsReturned) {
    // Allocation and reallocation both return null, so the record itself can't be made and
    // creation must stop before any address range is reserved. The free callback does nothing
    // because nothing was ever handed out.
    VkAllocationCallbacks failing{nullptr,
                                  [](void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; },
                                  [](void*, void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; },
                                  [](void*, void*) {}, nullptr, nullptr};
    CreateBuffer(4096, VK_ERROR_OUT_OF_HOST_MEMORY, &failing);
    EXPECT_TRUE(SvcTestCallsOf("LMCSRVDevMemXAllocVirtualRange").empty());
}

TEST_F(BufferTest, MalformedCreateInfoIsLoggedAndTheBufferStillMade) {
    VkBufferCreateInfo next{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 1, 0, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    // Three faults at once: the wrong structure type (14 is the image create info), a chained
    // structure, and a flags value of 8, above the accepted maximum. Each must log its own
    // message, and none may stop the creation.
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &next, 8, 256, 0, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(Dev(), &info, nullptr, &buffer), VK_SUCCESS);
    EXPECT_TRUE(Logged("<VeskAssert> (0) Unexpected structure type: 14, expected VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO"));
    EXPECT_TRUE(Logged("Extensions not supported for VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO"));
    EXPECT_TRUE(Logged("<VeskAssert> (pCreateInfo->flags <= kMaxBufferCreateFlags) Unsupported creation flags"));
    vkDestroyBuffer(Dev(), buffer, nullptr);
}

// ---- Buffer views ---------------------------------------------------------------------------

TEST_F(BufferTest, ViewsCarryRangeAndTextureWordsOfAnImage8192TexelsWide) {
    // RGBA8 is texture format 12 with swizzle 0,1,2,3; its first channel is red (no alpha bit),
    // so word 3 has bit 27. One row reads as a plain texture, more rows as a strided one.
    const struct {
        const char* name;
        VkFormat format;
        VkDeviceSize bufferSize, offset, range;
        uint64_t expectRange;
        uint32_t rows;
        uint32_t word0;
    } cases[] = {
        {"4 bytes", VK_FORMAT_R8G8B8A8_UNORM, 4096, 0, 4, 4, 1, 0x60000A61},
        {"one full row", VK_FORMAT_R8G8B8A8_UNORM, 32768, 0, 32768, 32768, 1, 0x60000A61},
        {"two rows", VK_FORMAT_R8G8B8A8_UNORM, 65536, 0, 65536, 65536, 2, 0x60000A64},
        {"whole size after 256", VK_FORMAT_R8G8B8A8_UNORM, 1024, 256, VK_WHOLE_SIZE, 768, 1, 0x60000A61},
        {"R8 three rows", VK_FORMAT_R8_UNORM, 20000, 4, 16385, 16385, 3, 0x00002D84},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VkBuffer buffer = CreateBuffer(c.bufferSize);
        VkBufferView view;
        ASSERT_EQ(CreateView(buffer, c.format, c.offset, c.range, &view), VK_SUCCESS);
        const BUFFER_VIEW* v = V(view);
        EXPECT_EQ(v->sObject.eType, OBJECT_TYPE_BUFFER_VIEW);
        // VK_WHOLE_SIZE must be stored as the bytes it stands for: 1024 - 256 = 768.
        EXPECT_EQ(v->ui64Range, c.expectRange);
        EXPECT_EQ(v->eVLTPixFmt, c.format == VK_FORMAT_R8_UNORM ? 75u : 31u);
        EXPECT_EQ(v->bFlagA, 1);
        EXPECT_EQ(v->bFlagB, 1);
        EXPECT_EQ(v->ui64Reserved, 0u);
        EXPECT_EQ(v->hBuffer, reinterpret_cast<uint64_t>(buffer));
        EXPECT_EQ(v->ui64Offset, c.offset);
        const uint64_t addr = B(buffer)->sObject.sVirtAddr.uiAddr + c.offset;
        EXPECT_EQ(v->aui32TexState[0], c.word0);
        // Width and height are both stored minus one, so one row leaves the height field at 0 and
        // three rows put 2 there.
        EXPECT_EQ(v->aui32TexState[1], (8191u << 2) | ((c.rows - 1) << 16));
        // Words 2 and 3 are built as one 64-bit value because the address field crosses between
        // them: the low 16 bits of addr >> 2 fill the top half of word 2 and the rest goes into
        // word 3. The address counts in units of four bytes, so the R8 case's offset of 4 raises
        // the field by one.
        uint64_t words23;
        if (c.rows == 1) {
            // Plain: one level, the address at bit 16, base level 0.
            words23 = 1 | ((addr >> 2) << 16) | (uint64_t{0x08000000} << 32);
        } else {
            // Strided: stride - 1, the address at bit 16, level count 1 in bits 28-31 of word 3.
            words23 = 8191 | ((addr >> 2) << 16) | (uint64_t{0x18000000} << 32);
        }
        EXPECT_EQ(v->aui32TexState[2], static_cast<uint32_t>(words23));
        EXPECT_EQ(v->aui32TexState[3], static_cast<uint32_t>(words23 >> 32) | 0x1000000u);
        EXPECT_EQ(Live(OBJECT_TYPE_BUFFER_VIEW), 1u);
        vkDestroyBufferView(Dev(), view, nullptr);
        EXPECT_EQ(Live(OBJECT_TYPE_BUFFER_VIEW), 0u);
        vkDestroyBuffer(Dev(), buffer, nullptr);
    }
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(BufferTest, ViewsThatCannotBeReadCorrectlyAreRefused) {
    VkBuffer buffer = CreateBuffer(1024);
    // One byte more than 16384 rows of 8192 R8 texels, so viewing all of it would need a 16385th
    // row. No memory is bound to it; only address space is reserved.
    VkBuffer huge = CreateBuffer(VkDeviceSize{8192} * 16384 + 1);
    const struct {
        const char* name;
        VkBuffer buffer;
        VkFormat format;
        VkDeviceSize offset, range;
        VkResult expect;
    } cases[] = {
        {"format not in the table", buffer, VK_FORMAT_UNDEFINED, 0, 16, VK_ERROR_FORMAT_NOT_SUPPORTED},
        {"format without hardware format", buffer, VK_FORMAT_A2R10G10B10_SNORM_PACK32, 0, 16,
         VK_ERROR_FORMAT_NOT_SUPPORTED},
        {"offset past the end", buffer, VK_FORMAT_R8_UNORM, 1028, VK_WHOLE_SIZE, VK_ERROR_FEATURE_NOT_PRESENT},
        {"range past the end", buffer, VK_FORMAT_R8_UNORM, 512, 513, VK_ERROR_FEATURE_NOT_PRESENT},
        {"whole size at the end", buffer, VK_FORMAT_R8_UNORM, 1024, VK_WHOLE_SIZE, VK_ERROR_FEATURE_NOT_PRESENT},
        {"less than a texel", buffer, VK_FORMAT_R8G8B8A8_UNORM, 0, 3, VK_ERROR_FEATURE_NOT_PRESENT},
        {"more rows than the texture holds", huge, VK_FORMAT_R8_UNORM, 0, VK_WHOLE_SIZE,
         VK_ERROR_FEATURE_NOT_PRESENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the check below sees only this refusal's message, not one
        // left by an earlier case.
        AndroidLogClear();
        VkBufferView view;
        EXPECT_EQ(CreateView(c.buffer, c.format, c.offset, c.range, &view), c.expect);
        EXPECT_EQ(view, VK_NULL_HANDLE);
        EXPECT_FALSE(LogTexts().empty());
    }
    // The largest view the texture holds is still made.
    VkBufferView view;
    EXPECT_EQ(CreateView(huge, VK_FORMAT_R8_UNORM, 0, VkDeviceSize{8192} * 16384, &view), VK_SUCCESS);
    // The height field is 14 bits wide, so 16384 rows, stored as 16383, fill it completely; one
    // more row would spill into the bits above.
    EXPECT_EQ(V(view)->aui32TexState[1] >> 16 & 0x3FFF, 16383u);
    vkDestroyBufferView(Dev(), view, nullptr);
    // The one view that was made is already destroyed, so a count above zero would mean a refused
    // view left its record behind.
    EXPECT_EQ(Live(OBJECT_TYPE_BUFFER_VIEW), 0u);
    vkDestroyBuffer(Dev(), buffer, nullptr);
    vkDestroyBuffer(Dev(), huge, nullptr);
}

}  // namespace
