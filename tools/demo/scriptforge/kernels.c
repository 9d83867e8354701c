/*
 * The demo's compute-script module: two kernels over the allocations the driver record hands
 * them. "brighten" doubles an int cell; "fade" scales a float cell by three quarters. Both reach
 * their cells through the runtime library, which scriptforge links in.
 */
#include "rs_api.h"

static const RsExpandKernelDriverInfo* Driver(rs_kernel_context context) {
    return (const RsExpandKernelDriverInfo*)context;
}

void brighten(rs_kernel_context context, uint32_t x, uint32_t y) {
    const RsExpandKernelDriverInfo* info = Driver(context);
    rsSetElementAt_int(info->outAllocation, rsGetElementAt_int(info->inAllocation[0], x, y) * 2, x, y);
}

void fade(rs_kernel_context context, uint32_t x, uint32_t y) {
    const RsExpandKernelDriverInfo* info = Driver(context);
    rsSetElementAt_float(info->outAllocation, rsGetElementAt_float(info->inAllocation[0], x, y) * 0.75f, x, y);
}
