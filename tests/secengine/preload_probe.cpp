// A plain client of libsecengine, linked against nothing of the test platform: it opens the
// engine at priority 1, prints the result and the interface version, and closes it.
#include <cstdio>

#include "secengine/kvq_sxlib.h"

int main()
{
    if (KVQ_SxlibSetPriority(1) != 0)
        return 2;
    uint32_t result = KVQ_SxlibInit();
    uint32_t major = 0, minor = 0;
    KvqDI_GetAbiVersion(&major, &minor);
    std::printf("init=%u abi=%u.%u fini=%u\n", result, major, minor, KVQ_SxlibFini());
    return 0;
}
