/*
 * The table of node families registered at the interposer's first use. A new family (its
 * registration function declared in families.h) is one more row.
 */
#include "families.h"

namespace devnodes {

void RegisterBuiltinFamilies()
{
    static void (*const kFamilies[])() = {
        RegisterSepQueues,
#if defined(DEVNODES_SYNC_NODES)
        RegisterSyncNodes,
#endif
    };
    for (auto reg : kFamilies)
        reg();
}

} // namespace devnodes
