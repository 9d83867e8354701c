/*
 * The demo's compute-script module: two kernels over the allocations the driver record hands
 * them, through the runtime library that scriptforge links in. "brighten" doubles an int cell;
 * "tint" reads a uchar4 pixel, converts it to floats, tones it with a colour matrix and writes it
 * back as bytes.
 */
#include "rs_api.h"

static const RsExpandKernelDriverInfo* Driver(rs_kernel_context context) {
    return (const RsExpandKernelDriverInfo*)context;
}

void brighten(rs_kernel_context context, uint32_t x, uint32_t y) {
    const RsExpandKernelDriverInfo* info = Driver(context);
    rsSetElementAt_int(info->outAllocation, rsGetElementAt_int(info->inAllocation[0], x, y) * 2, x, y);
}

/* A sepia tone, column by column; alpha passes through. */
static const float kSepia[16] = {0.393f, 0.349f, 0.272f, 0, 0.769f, 0.686f, 0.534f, 0,
                                 0.189f, 0.168f, 0.131f, 0, 0,      0,      0,      1};

void tint(rs_kernel_context context, uint32_t x, uint32_t y) {
    const RsExpandKernelDriverInfo* info = Driver(context);
    const float4 colour = convert_float4(rsGetElementAt_uchar4(info->inAllocation[0], x, y));
    rs_matrix4x4 sepia;
    rsMatrixLoad(&sepia, kSepia);
    float4 toned = rsMatrixMultiply(&sepia, colour);
    toned = toned > 255.0f ? 255.0f : toned;
    rsSetElementAt_uchar4(info->outAllocation, convert_uchar4(toned), x, y);
}
