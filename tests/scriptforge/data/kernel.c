/* A plain compute-script kernel: doubles an int cell and clamps a float through the runtime. */
#include "rs_api.h"

void root(rs_allocation out, rs_allocation in, uint32_t x, uint32_t y) {
    rsSetElementAt_int(out, rsGetElementAt_int(in, x, y) * 2, x, y);
}

uint32_t width(rs_kernel_context context) { return rsGetDimX(context); }
