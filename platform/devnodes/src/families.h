/*
 * The node families built into the interposer. Each registers its paths with RegisterNode.
 */
#ifndef DEVNODES_FAMILIES_H
#define DEVNODES_FAMILIES_H

namespace devnodes {

// Called once, before the first routed call.
void RegisterBuiltinFamilies();

// Security-engine queues "/dev/kvq_sep_q0" and "/dev/kvq_sep_q1".
void RegisterSepQueues();

// Sync timelines "/dev/sw_sync" and "/dev/lmc_sync" (built where the libsync stand-in is).
void RegisterSyncNodes();

} // namespace devnodes

#endif
