// A device made by vkCreateDevice with its queue and a command pool, and the helpers the tests of
// recording on such a device share: command buffers, bound 2D images with one view, the log
// capture. Tear-down destroys what the helpers made, then the pool, device and instance, and
// checks that no sub-allocation was left behind, no render target is still registered and the
// firmware refused no work of the test (unless it called ExpectFirmwareFaults).
// Fixtures that need more set it up after DeviceFixture::SetUp and tear it down before
// DeviceFixture::TearDown.
#ifndef TESTS_VESK_DEVICE_FIXTURE_H
#define TESTS_VESK_DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command.h"
#include "core/device.h"
#include "firmware_faults.h"

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test feeds the firmware work it must refuse.
    void ExpectFirmwareFaults() { faults_.Expect(); }
    // Submits an ended command buffer and waits until the firmware has run it: false when it did
    // not (a kick it refused leaves the kicks behind it waiting; they are dropped then, so that
    // tear-down does not wait for them).
    bool SubmitAndWait(VkCommandBuffer cmd);
    // Errors and warnings are logged (and captured) until tear-down restores the level.
    void LogErrorsAndWarnings();
    bool Logged(const std::string& text) const;

    DEVICE* Device() const { return reinterpret_cast<DEVICE*>(device_); }
    static COMMAND_BUFFER* CB(VkCommandBuffer cmd) { return reinterpret_cast<COMMAND_BUFFER*>(cmd); }
    VkCommandBuffer Allocate(VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    // A 2D image with memory bound and one view over its first level and layer.
    VkImageView View(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                     VkImageAspectFlags aspect);

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    std::vector<VkImage> images_;
    std::vector<VkImageView> views_;
    std::vector<VkDeviceMemory> memories_;
    int suballocs_ = 0;

private:
    FirmwareFaultCheck faults_;
    uint32_t savedLevel_ = 0;
    bool levelSet_ = false;
};

#endif
