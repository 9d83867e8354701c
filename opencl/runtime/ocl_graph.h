// The command graph: one dependency graph per context of the commands enqueued and not yet taken
// for execution. Set-up puts every new command into a node with edges from the commands it must
// follow; the flush merges neighbouring kernel nodes, takes the first ready child of the root at a
// time and removes taken nodes, whose children then move up to the root. Readiness is decided at
// take time from the statuses of the events a command waits for, with the pair rules of commands
// that may overlap on the hardware.
//
// Runs under the global mutex. May call: the typed lists, commands, events, the executor.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"

struct OCLCommand;
struct OCLCommandGraph;
struct OCLContext;
struct OCLEventSyncPrim;

struct OCLGraphNode
{
	OCLList sCommands;   // one at creation, several after kernel merging
	OCLList sChildren;   // each child waits for this node
	OCLCommandGraph* psGraph;
	uint32_t bTaken;     // taken in the current flush
	uint32_t bLeaf;      // 1 until the node gets a child
	uint32_t ui32Depth;  // 0 for the root
	// Kept so that no step has to search the graph: the edges into the node (the root's included),
	// its entries in the root's children (null while it is no root child) and in the node list.
	uint32_t ui32Parents;
	OCLListNode* psRootEntry;
	OCLListNode* psAllEntry;
	uint32_t ui32MergeStamp;  // children of the node a merge run gathers into carry its stamp
	// As a root child: its place in the root's order, whether it holds kernels, whether the take
	// found it blocked and parked it with nothing changed for it since, and 1 + its place among
	// the woken nodes (0 when it is not one).
	uint64_t ui64RootOrder;
	uint32_t bKernels;
	uint32_t bParked;
	uint32_t ui32WokenIndex;
	// 1 once everything its commands wait for has left the graph (it stays so): only such nodes
	// merge, so that a merged node never waits for one of its own commands or for work that does.
	uint32_t bWaitsOnTakenOnly;
};

// A parked root child to look at again, by its place in the root's order.
struct OCLWokenNode
{
	uint64_t ui64RootOrder;
	OCLGraphNode* psNode;
};

// The graph record begins with its root node.
struct OCLCommandGraph
{
	OCLGraphNode sRoot;
	uint32_t ui32NodeCount;  // the root included
	uint32_t ui32EdgeCount;
	OCLList sAllNodes;
	uint32_t ui32MergeStamp;  // the stamp of the latest merge run
	// The take looks at the root's children in their order, and looks again at one it found
	// blocked only once an event it waits for has changed: so a take never walks blocked nodes.
	// Root children in order from psFirstUnseen have not been looked at since they became root
	// children; the parked ones something changed for wait in a binary heap by their order (all
	// before psFirstUnseen's). The heap has room for every node of the graph.
	uint64_t ui64RootOrder;       // the order given to the latest root child
	OCLListNode* psFirstUnseen;   // root entry; null when every root child was looked at
	OCLWokenNode* psWoken;
	uint32_t ui32WokenSlots;      // room in psWoken
	uint32_t ui32WokenCount;
	uint32_t ui32KernelRootChildren;
	uint32_t ui32TakenLeft;       // taken nodes whose removal failed since the last flush began
	// The last flush stopped after a node while more may be ready (one node a kick, or a command
	// that failed): the progress task flushes again.
	uint32_t bTakeAgain;
};

OCLCommandGraph* OCL_CreateCommandGraph();
void OCL_DestroyCommandGraph(OCLCommandGraph* psGraph);
OCLGraphNode* OCL_GetGraphRoot(OCLCommandGraph* psGraph);
OCLGraphNode* OCL_CreateGraphNode(OCLCommandGraph* psGraph, OCLCommand* psCommand);
uint32_t OCL_AddGraphEdge(OCLGraphNode* psParent, OCLGraphNode* psChild);
// Attaches a new command's node by the edge rules of its queue (in-order, out-of-order, markers,
// barriers, wait lists): 0, or CL_OUT_OF_RESOURCES (logged).
cl_int OCL_AttachCommandToGraph(OCLCommand* psCommand);
// Once a command's set-up succeeded, on an out-of-order queue: a barrier empties the queue's
// commands-since-barrier list, a marker leaves itself alone on it (the commands before it are
// done when it is).
void OCL_SettleSinceBarrierList(OCLCommand* psCommand);
uint32_t OCL_MergeKernelNodes(OCLCommandGraph* psGraph);
// Takes one ready root child into the batch; 1 when the batch grew. *ppsTaken is the node taken
// (null when none was).
uint32_t OCL_TakeReadyNode(OCLCommandGraph* psGraph, OCLList* psBatch, OCLEventSyncPrim** ppsSyncPrim,
                           uint32_t* pbSyncPrimNeeded, cl_int* peResult, OCLGraphNode** ppsTaken);
// 1 when a take would look at a root child (a woken one or one not looked at yet): otherwise
// nothing can be taken until an event changes.
uint32_t OCL_GraphHasNodeToLookAt(const OCLCommandGraph* psGraph);
uint32_t OCL_RemoveGraphNode(OCLGraphNode* psNode);
// Removes the root child the flush took and, with bMerge, merges the kernel nodes its removal
// brings next to each other (the neighbours it leaves and the children it moves up): the result
// of a merge walk over every root child, at a cost bounded by the node's own edges. 1 / 0.
uint32_t OCL_RemoveTakenNode(OCLGraphNode* psNode, uint32_t bMerge);
// Takes a node that has no children yet out of the graph wherever it hangs, and frees it: the
// unwinding of a set-up that failed after the node was made.
void OCL_DiscardGraphNode(OCLGraphNode* psNode);
uint32_t OCL_MustWaitForRunning(const OCLCommand* psWaited, const OCLCommand* psNext);
// An event's status changed (a user event's status included): the parked root children whose
// commands wait for it, or that hold its own command, are looked at again by the next take.
void OCL_GraphEventChanged(_cl_event* psEvent);
// Clears bTaken on the root children that still have it (the flush's first step).
void OCL_ClearTakenNodes(OCLCommandGraph* psGraph);
// Empties the global context's kick-check list (dropping the reference each entry holds on its
// event) and its kick sync-prim list: after a kick, and after a copy that took their checks.
void OCL_ClearKickLists(OCLContext* psGC);

// A first-in first-out queue of graph nodes, for walks of the graph in breadth-first order. It
// holds the nodes, not the commands: a node must stay alive while it is queued.
struct OCLGraphNodeQueue
{
	OCLList sItems;  // the front first
};

OCLGraphNodeQueue* OCL_CreateGraphNodeQueue();
void OCL_DestroyGraphNodeQueue(OCLGraphNodeQueue* psQueue);
// Adds the node at the back: 1, or 0 (logged) when out of memory.
uint32_t OCL_GraphNodeQueuePush(OCLGraphNodeQueue* psQueue, OCLGraphNode* psNode);
// Takes the node at the front off the queue; null when it is empty.
OCLGraphNode* OCL_GraphNodeQueuePop(OCLGraphNodeQueue* psQueue);
// The node at the front, left on the queue; null when it is empty.
OCLGraphNode* OCL_GraphNodeQueuePeek(const OCLGraphNodeQueue* psQueue);
uint32_t OCL_GraphNodeQueueCount(const OCLGraphNodeQueue* psQueue);
uint32_t OCL_GraphNodeQueueIsEmpty(const OCLGraphNodeQueue* psQueue);
