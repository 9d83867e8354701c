// The C heap as the runtime's lists and block pool see it: the test program is linked with calloc,
// aligned_alloc and free wrapped (-Wl,--wrap), so that a test can make the Nth allocation fail and
// count the blocks the code under test still holds. Only calls from objects linked statically into the test program
// pass through here; the allocations of shared libraries are untouched.
#pragma once

#include <cstdint>

namespace heap_watch
{

// The Nth calloc or aligned_alloc from now (1 = the next one) returns null; 0 disarms.
void FailCalloc(uint32_t ui32Nth);

// Blocks handed out by calloc or aligned_alloc and not yet freed.
int LiveBlocks();

} // namespace heap_watch
