/*
 * The table of node families registered at the interposer's first use.
 */
#include "families.h"

namespace devnodes {

void RegisterBuiltinFamilies()
{
    static void (*const kFamilies[])() = {
        RegisterSepQueues,
    };
    for (auto reg : kFamilies)
        reg();
}

} // namespace devnodes
