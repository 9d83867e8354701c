// A device with what recording against pipeline records needs: a set layout of a uniform buffer
// and a dynamic uniform buffer (binding 0 and 1, every stage), a pipeline layout of two such sets
// with 128 bytes of push constants, a descriptor pool with two sets written over one buffer, a
// second buffer for indices, one command buffer, and the test's pipeline records. Tear-down
// releases the records before the device.
#ifndef TESTS_VESK_PIPELINE_FIXTURE_H
#define TESTS_VESK_PIPELINE_FIXTURE_H

#include <memory>
#include <vector>

#include "core/buffer.h"
#include "core/descriptor.h"
#include "device_fixture.h"
#include "pipeline_records.h"

class PipelineFixture : public DeviceFixture {
public:
    void SetUp() override;
    void TearDown() override;

    PIPELINE_LAYOUT* Layout() const { return reinterpret_cast<PIPELINE_LAYOUT*>(layout_); }
    COMMAND_BUFFER* CB() const { return DeviceFixture::CB(cb_); }
    static VkPipeline H(void* pipeline) { return reinterpret_cast<VkPipeline>(pipeline); }
    static uint64_t Addr(VkBuffer b) { return reinterpret_cast<BUFFER*>(b)->sObject.sVirtAddr.uiAddr; }
    // A PDS heap offset as the device address the GPU reads.
    uint64_t Pds(uint64_t offset) const { return Device()->ui64PDSHeapBase + offset; }
    VkBuffer Buffer(VkDeviceSize size);

    std::unique_ptr<PipelineRecords> records_;
    VkCommandBuffer cb_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    VkDescriptorSet sets_[2] = {};
    VkBuffer buffer_ = VK_NULL_HANDLE;  // binding 0: bytes 0-63; binding 1: 40 bytes from 256
    VkBuffer indexBuffer_ = VK_NULL_HANDLE;
    std::vector<VkBuffer> buffers_;
};

#endif
