/*
 * The driver's entry: the hardware module record HMI, its open and close methods, the two name
 * lookups and the forwarding entries they hand out. May call: vesk/core, vesk/util, the
 * services debug print.
 */
#ifndef VESK_ENTRY_ENTRY_H
#define VESK_ENTRY_ENTRY_H

#include <hardware/hwvulkan.h>
#include <vulkan/vk_android_native_buffer.h>

extern "C" {
int vulkan_device_open(const hw_module_t* module, const char* id, hw_device_t** device);
int vulkan_device_close(hw_device_t* device);
}

#endif
