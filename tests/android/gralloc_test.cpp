// The gralloc stand-in's allocator, as a window system or an application reaches it: the module's
// open gives the alloc device; each buffer is a dma-buf of its rows (a sealed memory file), seen
// through the lock hook, perform 103 (its device memory) and any mapping of the descriptor alike.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <hardware/gralloc.h>
#include <hardware/hardware.h>

#include "svcbridge_test.h"

namespace {

// Exercises a gralloc module found through hw_get_module, comparing what its alloc device and its
// lock and perform hooks report with sizes worked out by hand. The module path enters the
// environment while the program's statics are initialised, so it is in place before the first
// SetUp looks the module up. Each test then opens its own alloc device and closes it afterwards.
// The count of live devmem handles brackets that span, so a handle left behind fails the test that
// left it.
const bool g_bModulePath = setenv(HW_MODULE_PATH_ENV, HWMODULE_DIR, 1) == 0;

class GrallocAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_bModulePath);
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module), 0);
        module_ = reinterpret_cast<const gralloc_module_t*>(module);
        // Taken before the device is opened, so whatever open itself acquires must also be gone
        // after close.
        devmem_ = SvcTestLiveHandles("devmem");
        hw_device_t* device = nullptr;
        ASSERT_EQ(module->methods->open(module, GRALLOC_HARDWARE_GPU0, &device), 0);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
        EXPECT_EQ(device->module, module);
        alloc_ = reinterpret_cast<alloc_device_t*>(device);
    }
    void TearDown() override {
        // Still null when an assertion stopped SetUp early, since TearDown runs even then.
        if (alloc_) {
            EXPECT_EQ(alloc_->common.close(&alloc_->common), 0);
        }
        EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem_);
    }
    const gralloc_module_t* module_ = nullptr;
    alloc_device_t* alloc_ = nullptr;
    int devmem_ = 0;
};

TEST_F(GrallocAllocator, OpenGivesTheAllocatorForGpu0Only) {
    hw_device_t* device = reinterpret_cast<hw_device_t*>(uintptr_t{1});
    EXPECT_EQ(module_->common.methods->open(&module_->common, "fb0", &device), -EINVAL);
}

TEST_F(GrallocAllocator, BuffersAreDmaBufsOfTheirRowsSeenByEveryMapping) {
    const struct {
        int format, w, h;
        int stride;  // pixels: the width rounded up to an even count
        // Stride times height times bytes per pixel: the 1x1 RGB_888 case has a stride of 2, so 2
        // * 1 * 3 = 6.
        uint64_t bytes;
    } cases[] = {
        {HAL_PIXEL_FORMAT_RGBA_8888, 33, 5, 34, 34 * 5 * 4},
        {HAL_PIXEL_FORMAT_BGRA_8888, 64, 64, 64, 64 * 64 * 4},
        {HAL_PIXEL_FORMAT_RGB_565, 8, 3, 8, 8 * 3 * 2},
        {HAL_PIXEL_FORMAT_RGB_888, 1, 1, 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        buffer_handle_t h = nullptr;
        int stride = 0;
        ASSERT_EQ(alloc_->alloc(alloc_, c.w, c.h, c.format, 0x33, &h, &stride), 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(stride, c.stride);
        ASSERT_EQ(h->numFds, 1);
        const int fd = h->data[0];
        const int seals = fcntl(fd, F_GET_SEALS);
        // With both seals set the file's length is fixed, so a mapping of all its bytes cannot be
        // cut short.
        EXPECT_EQ(seals & (F_SEAL_GROW | F_SEAL_SHRINK), F_SEAL_GROW | F_SEAL_SHRINK);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.bytes);

        void* cpu = nullptr;
        ASSERT_EQ(module_->lock(module_, h, 0x33, 0, 0, c.w, c.h, &cpu), 0);
        ASSERT_NE(cpu, nullptr);
        // Fills the padding pixels too; finding the last byte through the second mapping shows
        // that both reach the end of the same memory.
        std::memset(cpu, 0x3C, c.bytes);
        auto* shared = static_cast<uint8_t*>(mmap(nullptr, c.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ASSERT_NE(shared, MAP_FAILED);
        EXPECT_EQ(shared[c.bytes - 1], 0x3C);
        // The other direction: a store through the descriptor's mapping must show through the
        // locked pointer.
        shared[0] = 0xC3;
        EXPECT_EQ(static_cast<uint8_t*>(cpu)[0], 0xC3);
        munmap(shared, c.bytes);
        EXPECT_EQ(module_->unlock(module_, h), 0);

        gralloc_buffer_params_t params{};
        int out = -1;
        ASSERT_EQ(module_->perform(module_, GRALLOC_PERFORM_GET_BUFFER_PARAMS, 0, 0, h, &params, 0, &out), 0);
        EXPECT_EQ(params.size, c.bytes);
        // Only the addresses are compared here, as the buffer is already unlocked.
        EXPECT_EQ(SvcTestDevAddrToHost(params.devVAddr), cpu);

        EXPECT_EQ(alloc_->free(alloc_, h), 0);
    }
}

TEST_F(GrallocAllocator, RefusesFormatsAndSizesItDoesNotMake) {
    const struct {
        // Two unknown formats with a good size, then a good format with zero width, negative
        // height and a width one past the limit.
        int format, w, h;
    } cases[] = {{0, 8, 8}, {99, 8, 8}, {HAL_PIXEL_FORMAT_RGBA_8888, 0, 8}, {HAL_PIXEL_FORMAT_RGBA_8888, 8, -1},
                 {HAL_PIXEL_FORMAT_RGBA_8888, GRALLOC_MAX_DIMENSION + 1, 1}};
    for (const auto& c : cases) {
        buffer_handle_t h = nullptr;
        int stride = 0;
        EXPECT_EQ(alloc_->alloc(alloc_, c.w, c.h, c.format, 0, &h, &stride), -EINVAL) << c.format << " " << c.w;
        EXPECT_EQ(h, nullptr);
    }
    // A handle the allocator did not make, or one it already freed, is not freed again.
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(alloc_->alloc(alloc_, 4, 4, HAL_PIXEL_FORMAT_RGBA_8888, 0, &h, &stride), 0);
    native_handle_t* copy = native_handle_create(1, 7);
    ASSERT_NE(copy, nullptr);
    // Eight ints are the copy's one descriptor and seven plain ints. They are read before the
    // free, while h is still valid.
    std::memcpy(copy->data, h->data, sizeof(int) * 8);
    // The copy must not name h's descriptor, which belongs to the allocator's handle.
    copy->data[0] = -1;
    EXPECT_EQ(alloc_->free(alloc_, h), 0);
    EXPECT_EQ(alloc_->free(alloc_, copy), -EINVAL);
    // The allocator refused the copy, so the test still owns it and releases it here.
    native_handle_delete(copy);
}

}  // namespace
