/*
 * Hardware-module types of the Android platform, as the system's drivers use them: a module
 * record found by its exported symbol, its open method, and the device record that open returns.
 * hw_get_module looks modules up by id on the directories named by ANDROID_HW_MODULE_PATH
 * (colon separated); a file "<id>.<anything>" that loads and exports a matching record wins,
 * directories in order and names in sorted order within a directory.
 */
#ifndef ANDROID_HARDWARE_HARDWARE_H
#define ANDROID_HARDWARE_HARDWARE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAKE_TAG_CONSTANT(A, B, C, D) (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))
#define HARDWARE_MODULE_TAG MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')

#define HARDWARE_MAKE_API_VERSION(maj, min) ((((maj) & 0xff) << 8) | ((min) & 0xff))
#define HARDWARE_MODULE_API_VERSION(maj, min) HARDWARE_MAKE_API_VERSION(maj, min)
#define HARDWARE_DEVICE_API_VERSION(maj, min) HARDWARE_MAKE_API_VERSION(maj, min)

/* Name of the symbol under which a module exports its record. */
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

/* Search path of hw_get_module in this stand-in. */
#define HW_MODULE_PATH_ENV "ANDROID_HW_MODULE_PATH"

struct hw_module_t;
struct hw_module_methods_t;
struct hw_device_t;

typedef struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    void* dso; /* written by the loader: the handle of the module's library */
    uint32_t reserved[32 - 7];
} hw_module_t;

typedef struct hw_module_methods_t {
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

typedef struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    struct hw_module_t* module;
    uint32_t reserved[12];
    int (*close)(struct hw_device_t* device);
} hw_device_t;

#if defined(__i386__)
_Static_assert(sizeof(hw_module_t) == 128, "hw_module_t is 128 bytes on the device");
_Static_assert(sizeof(hw_device_t) == 64, "hw_device_t is 64 bytes on the device");
#endif

/* Finds the module with this id; 0 and the record in *module, or a negative errno. */
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif

#endif
