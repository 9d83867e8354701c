// The demo's section on draws and dispatches (vkdemo_draw.cpp).
#ifndef TOOLS_DEMO_VKDEMO_DRAW_H
#define TOOLS_DEMO_VKDEMO_DRAW_H

#include <vulkan/vulkan.h>

// Records, submits and shows the trace; `check` reports each step. 0, or 1 when it could not run.
int ShowDrawsAndDispatches(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkDevice logical, VkQueue queue,
                           void (*check)(bool, const char*));

#endif
