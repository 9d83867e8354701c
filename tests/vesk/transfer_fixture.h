// The device fixture with one primary command buffer and buffers with memory bound, for transfer
// tests: the records a command buffer keeps, and what the simulated firmware makes of them once
// submitted (on its own thread). Checks at tear-down that no sync prim or kick was left behind.
#ifndef TESTS_VESK_TRANSFER_FIXTURE_H
#define TESTS_VESK_TRANSFER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command.h"
#include "core/device.h"
#include "core/transfer.h"
#include "device_fixture.h"

class TransferTest : public DeviceFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    struct Buffer {
        VkBuffer handle = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t* cpu = nullptr;  // the memory's mapping at the buffer's first byte
    };
    // A buffer of `size` bytes bound at `memoryOffset` of a memory of its own, mapped and filled
    // with `fill`; `bind` false leaves it without memory.
    Buffer NewBuffer(uint64_t size, uint8_t fill = 0, uint64_t memoryOffset = 0, bool bind = true);
    VkCommandBuffer NewCommandBuffer(VkCommandPool pool = VK_NULL_HANDLE);
    void Begin(VkCommandBuffer cmd = VK_NULL_HANDLE);
    VkResult End(VkCommandBuffer cmd = VK_NULL_HANDLE);
    // Submits with a fence and waits for it (the firmware runs on its own thread).
    void SubmitAndWait(VkCommandBuffer cmd = VK_NULL_HANDLE);

    COMMAND_BUFFER* Cb(VkCommandBuffer cmd = VK_NULL_HANDLE) const {
        return reinterpret_cast<COMMAND_BUFFER*>(cmd ? cmd : cmd_);
    }
    DEVICE* Dev() const { return reinterpret_cast<DEVICE*>(device_); }
    static LMCSRV_MEMDESC Desc(const Buffer& b);
    std::vector<SUB_COMMAND*> SubCommands(VkCommandBuffer cmd = VK_NULL_HANDLE) const;
    // Log message texts at error and warning level since SetUp.
    std::vector<std::string> Log() const;
    bool Logged(const std::string& text) const;

    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    std::vector<Buffer> buffers_;
    std::vector<VkCommandPool> pools_;
    int prims_ = 0;
};

// The expected form of a linear surface, built independently of the driver.
TQ_SURFACE LinearSurface(LMCSRV_MEMDESC hMemDesc, uint32_t offset, uint32_t width, uint32_t height, uint32_t format);
// A command as the driver builds it: a copy (source given) or a fill, without sync ops.
TQ_COMMAND ExpectedCommand(const TQ_SURFACE* psSource, const TQ_SURFACE& sDest, uint32_t fillValue = 0);
// Compares two commands byte for byte, naming the first field that differs.
void ExpectSameCommand(const TQ_COMMAND& actual, const TQ_COMMAND& expected);

#endif
