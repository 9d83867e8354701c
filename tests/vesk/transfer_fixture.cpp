/*
 * Sets up and takes down a device test around one command buffer, and supplies the expected
 * commands that recorded ones are compared with. SetUp, Begin, the recording calls, End and
 * SubmitAndWait run in that order, and calls given no command buffer act on cmd_. Buffers and
 * pools put in the fixture's vectors live until TearDown, which frees them before it compares the
 * leak counts with those taken at the start. LinearSurface and ExpectedCommand build zeroed
 * structures, because ExpectSameCommand compares raw bytes.
 */
#include "transfer_fixture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "android_test.h"
#include "core/buffer.h"
#include "core/fence.h"
#include "core/init.h"
#include "core/memory.h"
#include "svcbridge_test.h"

// The sync prim count is taken before the device exists, so whatever device creation adds must
// also be gone when TearDown compares the counts.
void TransferTest::SetUp() {
    SvcTestFirmwareSetManual(false);
    prims_ = SvcTestLiveHandles("sync_prim");
    DeviceFixture::SetUp();
    cmd_ = NewCommandBuffer();
    LogErrorsAndWarnings();
}

// Work must be finished before anything it uses is destroyed, hence the two idle waits first. The
// leak checks come after DeviceFixture::TearDown, since objects held by the device would still be
// counted before it.
void TransferTest::TearDown() {
    VeskSetDebugLevel(VESK_DEBUG_LEVEL_NONE);
    if (device_) vkDeviceWaitIdle(device_);
    EXPECT_TRUE(SvcTestFirmwareWaitIdle(5000));
    for (Buffer& b : buffers_) {
        vkDestroyBuffer(device_, b.handle, nullptr);
        if (b.memory) vkFreeMemory(device_, b.memory, nullptr);
    }
    for (VkCommandPool p : pools_) vkDestroyCommandPool(device_, p, nullptr);
    DeviceFixture::TearDown();
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims_);
    EXPECT_EQ(SvcTestLiveHandles("kick"), 0);
    EXPECT_EQ(SvcTestSyncPrimMisuse(), 0);
}

// The allocation is memoryOffset + req.size bytes, so the bound range still fits behind the
// offset: 256 + 64 makes 320. Only the `size` bytes of the buffer are filled, not the bytes in
// front of it.
TransferTest::Buffer TransferTest::NewBuffer(uint64_t size, uint8_t fill, uint64_t memoryOffset, bool bind) {
    Buffer b;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size,
                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    EXPECT_EQ(vkCreateBuffer(device_, &info, nullptr, &b.handle), VK_SUCCESS);
    if (bind) {
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(device_, b.handle, &req);
        VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, memoryOffset + req.size, 0};
        EXPECT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &b.memory), VK_SUCCESS);
        EXPECT_EQ(vkBindBufferMemory(device_, b.handle, b.memory, memoryOffset), VK_SUCCESS);
        void* p = nullptr;
        EXPECT_EQ(vkMapMemory(device_, b.memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        b.cpu = static_cast<uint8_t*>(p) + memoryOffset;
        std::memset(b.cpu, fill, size);
    }
    // The vector's copy is the one TearDown destroys, so callers must not destroy the handles in
    // the copy they get back.
    buffers_.push_back(b);
    return b;
}

VkCommandBuffer TransferTest::NewCommandBuffer(VkCommandPool pool) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool ? pool : pool_,
                                     VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer h = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(device_, &info, &h), VK_SUCCESS);
    return h;
}

void TransferTest::Begin(VkCommandBuffer cmd) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cmd ? cmd : cmd_, &begin), VK_SUCCESS);
}

VkResult TransferTest::End(VkCommandBuffer cmd) { return vkEndCommandBuffer(cmd ? cmd : cmd_); }

// The timeout is 5 seconds in nanoseconds. After the fence exists the checks are EXPECTs, so a
// failed submit or wait still reaches vkDestroyFence.
void TransferTest::SubmitAndWait(VkCommandBuffer cmd) {
    VkCommandBuffer h = cmd ? cmd : cmd_;
    VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, &fence), VK_SUCCESS);
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &h, 0, nullptr};
    EXPECT_EQ(vkQueueSubmit(queue_, 1, &info, fence), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, 5000000000ull), VK_SUCCESS);
    vkDestroyFence(device_, fence, nullptr);
}

LMCSRV_MEMDESC TransferTest::Desc(const Buffer& b) {
    return VeskFromHandle<BUFFER>(b.handle)->sObject.hMemDesc;
}

// The pointers refer to the command buffer's own records, in list order; nothing is copied.
std::vector<SUB_COMMAND*> TransferTest::SubCommands(VkCommandBuffer cmd) const {
    std::vector<SUB_COMMAND*> out;
    for (SUB_COMMAND* sc = Cb(cmd)->psSubCommands; sc; sc = sc->psNext) out.push_back(sc);
    return out;
}

// Captured records are taken in pairs and only the second of each is kept: of records 0 to 3, the
// texts of 1 and 3.
std::vector<std::string> TransferTest::Log() const {
    std::vector<std::string> out;
    auto recs = AndroidLogCaptured();
    for (size_t i = 1; i < recs.size(); i += 2) out.push_back(recs[i].text);
    return out;
}

bool TransferTest::Logged(const std::string& text) const {
    auto texts = Log();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

// The memset also clears the fields not set here, which the byte compare needs. The rectangle
// starts out covering the whole surface, and rows are taken as tightly packed, so stride equals
// width.
TQ_SURFACE LinearSurface(LMCSRV_MEMDESC hMemDesc, uint32_t offset, uint32_t width, uint32_t height, uint32_t format) {
    TQ_SURFACE s;
    std::memset(&s, 0, sizeof(s));
    s.hMemDesc = hMemDesc;
    s.ui32ByteOffset = offset;
    s.ui32Width = width;
    s.ui32Height = height;
    s.ui32Stride = width;
    s.ui32PixelFormat = format;
    s.i32X1 = static_cast<int32_t>(width);
    s.i32Y1 = static_cast<int32_t>(height);
    return s;
}

TQ_COMMAND ExpectedCommand(const TQ_SURFACE* psSource, const TQ_SURFACE& sDest, uint32_t fillValue) {
    TQ_COMMAND c;
    std::memset(&c, 0, sizeof(c));
    c.ui32Word0 = 4;
    c.ui32Word8 = 0x02010000;
    if (psSource) {
        c.ui32SourceCount = 1;
        c.asSources[0] = *psSource;
    } else {
        c.ui32Flags = 1;
        c.ui32FillValue = fillValue;
    }
    c.sDest = sDest;
    return c;
}

namespace {

struct Field {
    const char* name;
    size_t offset, size;
};

#define TQ_FIELD(f) {#f, offsetof(TQ_COMMAND, f), sizeof(TQ_COMMAND::f)}
const Field kFields[] = {
    TQ_FIELD(ui32Word0),       TQ_FIELD(ui32Word8),      TQ_FIELD(ui32Flags),   TQ_FIELD(ui32FillValue),
    TQ_FIELD(ui32SourceCount), TQ_FIELD(asSources),      TQ_FIELD(ui32Filter),  TQ_FIELD(sDest),
    TQ_FIELD(ui32SyncOpCount), TQ_FIELD(asSyncOps),      TQ_FIELD(i32CheckFence),
};
#undef TQ_FIELD

}  // namespace

// Stops at the first differing byte, so one wrong field gives one failure. Names are those of
// top-level members: a wrong destination stride is reported as sDest. A byte that belongs to no
// entry of kFields is called a reserved word.
void ExpectSameCommand(const TQ_COMMAND& actual, const TQ_COMMAND& expected) {
    const auto* a = reinterpret_cast<const uint8_t*>(&actual);
    const auto* e = reinterpret_cast<const uint8_t*>(&expected);
    for (size_t i = 0; i < sizeof(TQ_COMMAND); ++i) {
        if (a[i] == e[i]) continue;
        const char* name = "a reserved word";
        for (const Field& f : kFields) {
            if (i >= f.offset && i < f.offset + f.size) name = f.name;
        }
        ADD_FAILURE() << "commands differ at byte " << i << " (" << name << ")";
        return;
    }
}
