/*
 * Loads the Vulkan HAL module once per process and opens a new device from it for each test using
 * the fixture.
 */
#include "driver_fixture.h"

#include <dlfcn.h>

#include "android_test.h"
#include "svcbridge_test.h"

LoadedDriver& LoadedDriver::Get() {
    // Never deleted, so the library handle stays open across tests.
    static LoadedDriver* driver = new LoadedDriver;
    return *driver;
}

LoadedDriver::LoadedDriver() {
    handle_ = dlopen(VULKAN_HALVERN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    module_ = static_cast<hw_module_t*>(dlsym(handle_, HAL_MODULE_INFO_SYM_AS_STR));
    if (module_) module_->dso = handle_;
}

void DriverTest::SetUp() {
    AndroidLogSetEcho(false);
    AndroidLogClear();
    SvcTestReset();
    module_ = LoadedDriver::Get().module();
    ASSERT_NE(module_, nullptr) << dlerror();
    hw_device_t* common = nullptr;
    ASSERT_EQ(module_->methods->open(module_, HWVULKAN_DEVICE_0, &common), 0);
    // The cast works because common is the first member of hwvulkan_device_t.
    device_ = reinterpret_cast<hwvulkan_device_t*>(common);
}

void DriverTest::TearDown() {
    // gtest runs TearDown even after a fatal failure in SetUp, which can leave no device to close.
    if (device_) {
        EXPECT_EQ(device_->common.close(&device_->common), 0);
    }
    AndroidLogSetEcho(true);
    SvcTestReset();
}
