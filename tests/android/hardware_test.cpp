// hw_get_module finds a module by id on the search path and hands the record back with its
// library handle stored in dso.
#include <errno.h>
#include <hardware/hardware.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "android_test.h"

namespace {

TEST(HwGetModule, FindsModuleByIdAndStoresLibraryHandle) {
    setenv(HW_MODULE_PATH_ENV, "/nonexistent:" TEST_MODULE_DIR, 1);
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module("testmod", &module), 0);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->tag, static_cast<uint32_t>(HARDWARE_MODULE_TAG));
    EXPECT_STREQ(module->id, "testmod");
    EXPECT_NE(module->dso, nullptr);
    const hw_module_t* again = nullptr;
    ASSERT_EQ(hw_get_module("testmod", &again), 0);
    EXPECT_EQ(again, module);
    EXPECT_EQ(AndroidLoadedModuleCount(), 1);
}

TEST(HwGetModule, UnknownIdOrNoPathFails) {
    setenv(HW_MODULE_PATH_ENV, TEST_MODULE_DIR, 1);
    const hw_module_t* module = nullptr;
    EXPECT_EQ(hw_get_module("nosuch", &module), -ENOENT);
    EXPECT_EQ(module, nullptr);
    unsetenv(HW_MODULE_PATH_ENV);
    EXPECT_EQ(hw_get_module("other", &module), -ENOENT);
    EXPECT_EQ(hw_get_module(nullptr, &module), -EINVAL);
}

}  // namespace
