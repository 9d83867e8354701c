// Steps of units not built yet: they say so and fail (or, for frees, free nothing).
#include "core/pending.h"

#define VESK_SOURCE_PATH "vesk/core/pending"

#define VESK_PENDING_STEP(NAME, ...)                                                         \
    VkResult NAME(__VA_ARGS__) {                                                              \
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, #NAME,             \
                        "Unimplemented entry point!");                                        \
        return VK_ERROR_INITIALIZATION_FAILED;                                                \
    }


