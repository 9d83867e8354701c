// The C heap as the list code sees it: the test program is linked with calloc and free wrapped
// (-Wl,--wrap), so that a test can make the Nth node allocation fail and count the blocks the
// code under test still holds. Only calls from objects linked statically into the test program
// pass through here; the allocations of shared libraries are untouched.
#pragma once

#include <cstdint>

namespace heap_watch
{

// The Nth calloc from now (1 = the next one) returns null; 0 disarms.
void FailCalloc(uint32_t ui32Nth);

// Blocks handed out by calloc and not yet freed.
int LiveBlocks();

} // namespace heap_watch
