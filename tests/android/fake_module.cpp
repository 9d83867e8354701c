// A minimal hardware module for the loader's tests.
#include <hardware/hardware.h>

static hw_module_methods_t sMethods = {nullptr};

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG, 1, 0, "testmod", "test module", "tests", &sMethods, nullptr, {0},
};
}
