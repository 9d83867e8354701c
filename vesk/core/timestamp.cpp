// Timestamps: the device reports no timestamp support (no valid bits, not on compute and graphics),
// so writing a timestamp records nothing. Source unit vesk/core/timestamp. May call: vesk/util.
#include <vulkan/vulkan.h>

#include "util/host_alloc.h"
#include "util/log.h"

#define VESK_SOURCE_PATH "vesk/core/timestamp"

VKAPI_ATTR void VKAPI_CALL vkCmdWriteTimestamp(VkCommandBuffer, VkPipelineStageFlagBits, VkQueryPool, uint32_t) {
    VESK_ERROR("Unimplemented entry point!");
}
