// Loads vulkan.halvern as the Android Vulkan loader does and opens its device "vk0".
#ifndef TESTS_VESK_DRIVER_FIXTURE_H
#define TESTS_VESK_DRIVER_FIXTURE_H

#include <hardware/hwvulkan.h>
#include <gtest/gtest.h>

#include <string>

class LoadedDriver {
public:
    // Loads the library once per process; the handle stays open.
    static LoadedDriver& Get();
    void* handle() const { return handle_; }
    hw_module_t* module() const { return module_; }
private:
    LoadedDriver();
    void* handle_ = nullptr;
    hw_module_t* module_ = nullptr;
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    template <typename Pfn>
    Pfn Instance(const char* name) {
        return reinterpret_cast<Pfn>(device_->GetInstanceProcAddr(VK_NULL_HANDLE, name));
    }
    hw_module_t* module_ = nullptr;
    hwvulkan_device_t* device_ = nullptr;
};

#endif
