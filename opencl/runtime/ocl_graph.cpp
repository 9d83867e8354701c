// The command graph; see ocl_graph.h.
//
// A node counts its parents (the root included) and knows its entries in the root's children and
// in the node list. Removing a taken node moves a child up to the root only when that was its last
// parent: a node that hangs from several commands (a barrier, a marker, a command waiting on
// several others) is not offered before all of them were taken. A root child the take found
// blocked is parked and looked at again only once an event one of its commands waits for changes
// (every such command is on that event's waiting list), in the root's order. So no step searches
// the graph or walks blocked nodes: enqueue, flush and retirement cost the same per command at any
// depth of the queues.
#include "opencl/runtime/ocl_graph.h"

#include <algorithm>
#include <cstdlib>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_queue.h"

namespace {

// Parked nodes of every graph, not woken since (under the global mutex): without them an event's
// change has nothing to wake.
uint32_t g_ui32Parked = 0;

// Takes away the edge at psEntry of psParent's children.
void DropEdge(OCLGraphNode* psParent, OCLListNode* psEntry)
{
	auto* psChild = static_cast<OCLGraphNode*>(psEntry->value);
	OCL_GraphNodeListRemoveNode(&psParent->sChildren, psEntry);
	psChild->ui32Parents--;
	psParent->psGraph->ui32EdgeCount--;
}

bool IsMarkerOrBarrier(int32_t eType) { return eType == OCL_COMMAND_MARKER || eType == OCL_COMMAND_BARRIER; }

bool IsGralloc(int32_t eType)
{
	return eType == OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS || eType == OCL_COMMAND_RELEASE_GRALLOC_OBJECTS;
}

bool IsKernel(int32_t eType) { return eType == OCL_COMMAND_NDRANGE_KERNEL || eType == OCL_COMMAND_TASK; }

bool IsHardwareTransfer(int32_t eType)
{
	return eType == OCL_COMMAND_COPY_BUFFER || eType == OCL_COMMAND_COPY_IMAGE ||
	       eType == OCL_COMMAND_COPY_IMAGE_TO_BUFFER || eType == OCL_COMMAND_COPY_BUFFER_TO_IMAGE ||
	       eType == OCL_COMMAND_COPY_BUFFER_RECT;
}

// A node holds one command, or the kernels of nodes merged into it: its first command tells.
bool OnlyKernels(const OCLGraphNode* psNode)
{
	return psNode->sCommands.head != nullptr &&
	       IsKernel(static_cast<OCLCommand*>(psNode->sCommands.head->value)->eCommandType);
}

// ---- Root children: their order, the parked ones and the woken heap ------------------------------

OCLWokenNode& Woken(OCLCommandGraph* psGraph, uint32_t i)
{
	return psGraph->psWoken[i];
}

void PlaceWoken(OCLCommandGraph* psGraph, uint32_t i, OCLWokenNode sEntry)
{
	Woken(psGraph, i) = sEntry;
	sEntry.psNode->ui32WokenIndex = i + 1;
}

// Moves the heap entry at i up or down to where the root's order puts it.
void SiftWoken(OCLCommandGraph* psGraph, uint32_t i)
{
	const OCLWokenNode sEntry = Woken(psGraph, i);
	while (i > 0 && sEntry.ui64RootOrder < Woken(psGraph, (i - 1) / 2).ui64RootOrder)
	{
		PlaceWoken(psGraph, i, Woken(psGraph, (i - 1) / 2));
		i = (i - 1) / 2;
	}
	for (uint32_t c = 2 * i + 1; c < psGraph->ui32WokenCount; c = 2 * i + 1)
	{
		if (c + 1 < psGraph->ui32WokenCount && Woken(psGraph, c + 1).ui64RootOrder < Woken(psGraph, c).ui64RootOrder)
		{
			c++;
		}
		if (Woken(psGraph, c).ui64RootOrder > sEntry.ui64RootOrder)
		{
			break;
		}
		PlaceWoken(psGraph, i, Woken(psGraph, c));
		i = c;
	}
	PlaceWoken(psGraph, i, sEntry);
}

void RemoveWoken(OCLGraphNode* psNode)
{
	OCLCommandGraph* psGraph = psNode->psGraph;
	const uint32_t i = psNode->ui32WokenIndex - 1;
	psNode->ui32WokenIndex = 0;
	if (i < --psGraph->ui32WokenCount)
	{
		Woken(psGraph, i) = Woken(psGraph, psGraph->ui32WokenCount);
		SiftWoken(psGraph, i);
	}
}

void Park(OCLGraphNode* psNode)
{
	psNode->bParked = 1;
	g_ui32Parked++;
}

// A parked node is looked at again by the next take (the heap has room for every node).
void Wake(OCLGraphNode* psNode)
{
	if (!psNode->bParked)
	{
		return;
	}
	psNode->bParked = 0;
	g_ui32Parked--;
	OCLCommandGraph* psGraph = psNode->psGraph;
	Woken(psGraph, psGraph->ui32WokenCount) = OCLWokenNode{psNode->ui64RootOrder, psNode};
	SiftWoken(psGraph, psGraph->ui32WokenCount++);
}

// Neither parked nor woken any more.
void Unpark(OCLGraphNode* psNode)
{
	if (psNode->ui32WokenIndex != 0)
	{
		RemoveWoken(psNode);
	}
	if (psNode->bParked)
	{
		psNode->bParked = 0;
		g_ui32Parked--;
	}
}

// Room in the heap for every node, taken when a node is made, so that waking never fails.
bool ReserveWoken(OCLCommandGraph* psGraph)
{
	const uint32_t ui32Needed = psGraph->ui32NodeCount;  // the nodes once the new one is made
	if (psGraph->ui32WokenSlots >= ui32Needed)
	{
		return true;
	}
	const uint32_t ui32Slots = std::max<uint32_t>(ui32Needed, std::max<uint32_t>(64, 2 * psGraph->ui32WokenSlots));
	auto* psWoken = static_cast<OCLWokenNode*>(realloc(psGraph->psWoken, size_t(ui32Slots) * sizeof(OCLWokenNode)));
	if (psWoken == nullptr)
	{
		return false;
	}
	psGraph->psWoken = psWoken;
	psGraph->ui32WokenSlots = ui32Slots;
	return true;
}

// The node has just been appended to the root's children.
void JoinRoot(OCLGraphNode* psNode)
{
	OCLCommandGraph* psGraph = psNode->psGraph;
	psNode->ui64RootOrder = ++psGraph->ui64RootOrder;
	psNode->bKernels = OnlyKernels(psNode) ? 1 : 0;
	psGraph->ui32KernelRootChildren += psNode->bKernels;
	if (psGraph->psFirstUnseen == nullptr)
	{
		psGraph->psFirstUnseen = psNode->psRootEntry;
	}
}

// The node's root entry is about to go.
void LeaveRoot(OCLGraphNode* psNode)
{
	OCLCommandGraph* psGraph = psNode->psGraph;
	if (psGraph->psFirstUnseen == psNode->psRootEntry)
	{
		psGraph->psFirstUnseen = psNode->psRootEntry->next;
	}
	Unpark(psNode);
	psGraph->ui32KernelRootChildren -= psNode->bKernels;
	psNode->bKernels = 0;
}

// The root child the take looks at next: a woken one (they all come before the first unseen one
// in the root's order), else the first unseen; null when there is none.
OCLGraphNode* NextToLookAt(const OCLCommandGraph* psGraph)
{
	if (psGraph->ui32WokenCount != 0)
	{
		return psGraph->psWoken[0].psNode;
	}
	return psGraph->psFirstUnseen != nullptr ? static_cast<OCLGraphNode*>(psGraph->psFirstUnseen->value) : nullptr;
}

// The node the take looked at leaves the heap, or the first unseen moves on.
void LookedAt(OCLGraphNode* psNode)
{
	if (psNode->ui32WokenIndex != 0)
	{
		RemoveWoken(psNode);
	}
	else
	{
		psNode->psGraph->psFirstUnseen = psNode->psRootEntry->next;
	}
}

// The pair rule for a waited command in CL_SUBMITTED: 1 when the next command may go.
bool SubmittedAllows(int32_t eWaited, int32_t eNext)
{
	if (IsGralloc(eWaited) || IsGralloc(eNext))
	{
		return true;
	}
	if (IsMarkerOrBarrier(eWaited))
	{
		return eNext == OCL_COMMAND_NDRANGE_KERNEL;
	}
	if (eWaited == OCL_COMMAND_NDRANGE_KERNEL)
	{
		return IsKernel(eNext) || IsMarkerOrBarrier(eNext);
	}
	if (eWaited == OCL_COMMAND_TASK)
	{
		return IsKernel(eNext);
	}
	return false;
}

// Puts a waited event on the kick-check list, so the next compute kick waits for its transfer. The
// list holds a reference on each entry: a copy waits for them with the global mutex dropped, when
// another thread may retire the command that held the event until then.
void AddKickCheck(cl_event psWaited)
{
	if (psWaited->psSyncPrim != nullptr && psWaited->psSyncPrim->hSyncPrim != nullptr)
	{
		OCLContext* psGC = *OCL_GetGlobalContextPtr();
		if (OCL_EventListAppend(&psGC->sKickEventList, psWaited))
		{
			OCL_RetainEvent(psWaited, 0);
		}
	}
}

enum class Readiness
{
	Ready,
	Blocked,
	Error
};

// How one event the command waits for decides the command.
Readiness CheckWaited(cl_event psWaited, const OCLCommand* psCommand)
{
	const cl_int eStatus = OCL_GetEventEffectiveStatus(psWaited);
	const OCLCommand* psWaitedCommand = psWaited->psCommand;
	if (eStatus < 0)
	{
		return Readiness::Error;
	}
	// A user event is not work in flight: the pair rules do not apply, only its completion does.
	if (psWaitedCommand != nullptr && psWaitedCommand->eCommandType == OCL_COMMAND_USER)
	{
		return eStatus == CL_COMPLETE ? Readiness::Ready : Readiness::Blocked;
	}
	switch (eStatus)
	{
	case CL_QUEUED: return Readiness::Blocked;
	case CL_SUBMITTED:
		return psWaitedCommand != nullptr &&
		               SubmittedAllows(psWaitedCommand->eCommandType, psCommand->eCommandType)
		           ? Readiness::Ready
		           : Readiness::Blocked;
	case CL_RUNNING:
		return psWaitedCommand != nullptr && !OCL_MustWaitForRunning(psWaitedCommand, psCommand)
		           ? Readiness::Ready
		           : Readiness::Blocked;
	case CL_COMPLETE: return Readiness::Ready;
	default: return Readiness::Blocked;
	}
}

// How the events a command must follow decide it. A barrier completes on the host as soon as it
// runs, so it runs only once everything it follows is done; other commands follow the pair rules,
// with one exception: an event of its wait list that is running (on the GPU, the transfer queue or
// the worker) must have completed first. Work that has started may still fail (a reset of the
// compute context, a copy the transfer engine refuses), and a command whose wait list holds work
// that failed ends in error without running, whichever queue it is in: so it is taken only once
// that work has retired complete. (Commands of one kick, and a command and its in-order
// predecessor, still overlap: a reset ends a whole kick, and a command after a predecessor that
// failed ends in error at its retirement.) The work a command is ordered after without naming it
// never passes its error on.
Readiness CheckCommand(OCLCommand* psCommand)
{
	const bool bStrict = psCommand->eCommandType == OCL_COMMAND_BARRIER;
	Readiness eCommand = Readiness::Ready;
	for (uint32_t i = 0; i <= psCommand->ui32NumWaitEvents; i++)
	{
		cl_event psWaited = nullptr;
		const bool bListed = i < psCommand->ui32NumWaitEvents;
		if (bListed)
		{
			psWaited = psCommand->ppsWaitList[i];
		}
		else if (psCommand->psPrev != nullptr)
		{
			psWaited = psCommand->psPrev->psEvent;
		}
		if (psWaited == nullptr)
		{
			continue;
		}
		Readiness eWaited = Readiness::Ready;
		if (bStrict && !OCL_IsEventInError(psWaited))
		{
			eWaited = OCL_IsEventDone(psWaited) ? Readiness::Ready : Readiness::Blocked;
		}
		else if (bListed && OCL_GetEventEffectiveStatus(psWaited) == CL_RUNNING)
		{
			// Its retirement (complete, or in error) wakes the command.
			eWaited = Readiness::Blocked;
		}
		else
		{
			eWaited = CheckWaited(psWaited, psCommand);
		}
		if (eWaited == Readiness::Error)
		{
			return Readiness::Error;
		}
		if (eWaited == Readiness::Blocked)
		{
			eCommand = Readiness::Blocked;
		}
	}
	// Done stays done: the entries found done are not looked at again.
	for (uint32_t i = psCommand->ui32OrderWaitsDone; i < psCommand->ui32NumOrderWaits; i++)
	{
		cl_event psEarlier = psCommand->ppsOrderWaits[i];
		if (OCL_IsEventDone(psEarlier))
		{
			if (i == psCommand->ui32OrderWaitsDone)
			{
				psCommand->ui32OrderWaitsDone++;
			}
		}
		else if (bStrict || CheckWaited(psEarlier, psCommand) != Readiness::Ready)
		{
			eCommand = Readiness::Blocked;
		}
	}
	if (psCommand->eCommandType == OCL_COMMAND_USER)
	{
		// A user event set to an error leaves the graph in error mode, so that it retires and
		// can be freed; its dependants have seen its status already.
		const cl_int eUser = OCL_GetEventEffectiveStatus(psCommand->psEvent);
		if (eUser < 0)
		{
			return Readiness::Error;
		}
		if (eUser != CL_COMPLETE)
		{
			eCommand = Readiness::Blocked;
		}
	}
	return eCommand;
}

// Whether a node can be taken now, and in which mode.
Readiness CheckNode(const OCLGraphNode* psNode)
{
	Readiness eNode = Readiness::Ready;
	for (OCLListNode* psEntry = psNode->sCommands.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		const Readiness eCommand = CheckCommand(static_cast<OCLCommand*>(psEntry->value));
		if (eCommand == Readiness::Error)
		{
			return Readiness::Error;
		}
		if (eCommand == Readiness::Blocked)
		{
			eNode = Readiness::Blocked;
		}
	}
	return eNode;
}

const OCLCommand* LastCommand(const OCLGraphNode* psNode)
{
	return psNode->sCommands.tail != nullptr ? static_cast<OCLCommand*>(psNode->sCommands.tail->value) : nullptr;
}

// Ends a command without running it: its event fails and it leaves the graph into the batch.
void EndInError(OCLCommand* psCommand, OCLList* psBatch)
{
	OCL_CommandListAppend(psBatch, psCommand);
	if (psCommand->psEvent != nullptr && psCommand->psEvent->i32Status >= 0)
	{
		OCL_SetEventStatus(psCommand->psEvent, OCL_EVENT_ERROR);
	}
	psCommand->psNode = nullptr;
}

// An edge parent -> new node, reported with the set-up's own message when it fails.
cl_int Edge(OCLGraphNode* psParent, OCLGraphNode* psNode)
{
	if (!OCL_AddGraphEdge(psParent, psNode))
	{
		OCL_Log("Failed to add new node to edge list.");
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}

// Out-of-order queue: the last-barrier node, the leaves since the last barrier, the list itself.
cl_int AttachOutOfOrder(OCLCommand* psCommand, OCLGraphNode* psNode)
{
	cl_command_queue psQueue = psCommand->psQueue;
	const int32_t eType = psCommand->eCommandType;
	// A barrier that follows earlier work of the queue hangs from that work only: the work itself
	// hangs from the last barrier, and a node under the root is taken without looking at its other
	// parents, so an edge from the root would let the barrier run before the work it orders.
	bool bLinkedToWork = false;
	if (IsMarkerOrBarrier(eType))
	{
		for (OCLListNode* psEntry = OCL_CommandListTail(psQueue->sSinceBarrierList); psEntry != nullptr;
		     psEntry = psEntry->prev)
		{
			const OCLCommand* psEarlier = static_cast<OCLCommand*>(psEntry->value);
			if (psEarlier->psNode == nullptr || !psEarlier->psNode->bLeaf)
			{
				continue;
			}
			if (!OCL_AddGraphEdge(psEarlier->psNode, psNode))
			{
				OCL_Log("Failed to create an edge from a previously enqueued command and this synchronisation node.");
			}
			else
			{
				bLinkedToWork = true;
			}
		}
	}
	// A command with a wait list of its own follows a last barrier too (the root it need not: its
	// wait list places it).
	const bool bBarrierNode = psQueue->psLastBarrierNode != OCL_GetGraphRoot(psNode->psGraph);
	if (eType != OCL_COMMAND_MARKER && !bLinkedToWork && (psCommand->ui32NumWaitEvents == 0 || bBarrierNode) &&
	    Edge(psQueue->psLastBarrierNode, psNode) != CL_SUCCESS)
	{
		return CL_OUT_OF_RESOURCES;
	}
	// Later commands follow a barrier or a wait for events. Neither goes on the list: a barrier
	// empties it once the set-up succeeded (OCL_SettleSinceBarrierList), and everything after a
	// wait follows the wait, which in turn follows the wait or barrier before it.
	if (eType == OCL_COMMAND_BARRIER || eType == OCL_COMMAND_WAIT_FOR_EVENTS)
	{
		psQueue->psLastBarrierNode = psNode;
		return CL_SUCCESS;
	}
	// A marker stays on the list for everything before it: it completes only after all of that,
	// so once the set-up succeeded the entries before it go and a later marker or barrier waits
	// for it and what came since.
	if (!OCL_CommandListAppend(&psQueue->sSinceBarrierList, psCommand))
	{
		OCL_Log("Failed to add the command to the \"commands since barrier\" list.");
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}

bool MergingEnabled()
{
	return (*OCL_GetGlobalContextPtr())->aui32AppHints[OCL_APPHINT_MULTIPLE_COMMANDS_PER_KICK] != 0;
}

// Moves B's commands and children to A and removes B. A's children carry the stamp of the run, so
// that a child of both keeps one edge from A without a search of A's children.
void MergePair(OCLGraphNode* psA, OCLGraphNode* psB)
{
	for (OCLListNode* psCmd = psB->sCommands.head; psCmd != nullptr; psCmd = psCmd->next)
	{
		auto* psCommand = static_cast<OCLCommand*>(psCmd->value);
		OCL_CommandListAppend(&psA->sCommands, psCommand);
		psCommand->psNode = psA;
	}
	OCL_CommandListClear(&psB->sCommands);
	while (psB->sChildren.head != nullptr)
	{
		auto* psChild = static_cast<OCLGraphNode*>(psB->sChildren.head->value);
		if (psChild->ui32MergeStamp != psA->ui32MergeStamp)
		{
			OCL_AddGraphEdge(psA, psChild);
			psChild->ui32MergeStamp = psA->ui32MergeStamp;
		}
		DropEdge(psB, psB->sChildren.head);
	}
	OCL_RemoveGraphNode(psB);
	// A parked node that grew is looked at again: a command it took over may be in error.
	Wake(psA);
}

// Whether the event's command has left the graph: taken (running or done), ended, or none.
bool LeftTheGraph(const _cl_event* psEvent)
{
	return psEvent == nullptr || psEvent->psCommand == nullptr || psEvent->psCommand->psNode == nullptr;
}

// Whether everything the command waits for (its wait list, its in-order predecessor, its order
// waits) has left the graph.
bool WaitsOnTakenOnly(const OCLCommand* psCommand)
{
	for (uint32_t i = 0; i < psCommand->ui32NumWaitEvents; i++)
	{
		if (!LeftTheGraph(psCommand->ppsWaitList[i]))
		{
			return false;
		}
	}
	if (psCommand->psPrev != nullptr && psCommand->psPrev->psNode != nullptr)
	{
		return false;
	}
	for (uint32_t i = psCommand->ui32OrderWaitsDone; i < psCommand->ui32NumOrderWaits; i++)
	{
		if (!LeftTheGraph(psCommand->ppsOrderWaits[i]))
		{
			return false;
		}
	}
	return true;
}

// Whether the node may take part in a merge: only when nothing its commands wait for is still in
// the graph. A node merged with one that waits for work still in the graph would wait for that
// work too, which may be its own (a launch naming a launch of another in-order queue, whose edge
// is not in the graph), work that waits for it, or a user event the application sets once that
// node's work is done: then it never starts. A node that qualified is not looked at again: what
// has left the graph never comes back.
bool WaitsOnTakenOnly(OCLGraphNode* psNode)
{
	if (!psNode->bWaitsOnTakenOnly)
	{
		for (OCLListNode* psCmd = psNode->sCommands.head; psCmd != nullptr; psCmd = psCmd->next)
		{
			if (!WaitsOnTakenOnly(static_cast<const OCLCommand*>(psCmd->value)))
			{
				return false;
			}
		}
		psNode->bWaitsOnTakenOnly = 1;
	}
	return true;
}

// Merges into the root child at psEntry every following root child it may take in turn; 1 when
// any merged.
uint32_t MergeRunAt(OCLListNode* psEntry)
{
	auto* psA = static_cast<OCLGraphNode*>(psEntry->value);
	uint32_t bMerged = 0;
	if (!psA->bKernels || !WaitsOnTakenOnly(psA))
	{
		return 0;
	}
	while (psEntry->next != nullptr)
	{
		auto* psB = static_cast<OCLGraphNode*>(psEntry->next->value);
		// A root child that also hangs from a node still in the graph (a command of its wait list not
		// yet taken) stays as it is: that parent's edge names it, and it goes when its node goes.
		if (psB->ui32Depth != psA->ui32Depth || !psB->bKernels || psB->ui32Parents != 1 || !WaitsOnTakenOnly(psB))
		{
			break;
		}
		if (!bMerged)
		{
			psA->ui32MergeStamp = ++psA->psGraph->ui32MergeStamp;
			for (OCLListNode* psChild = psA->sChildren.head; psChild != nullptr; psChild = psChild->next)
			{
				static_cast<OCLGraphNode*>(psChild->value)->ui32MergeStamp = psA->ui32MergeStamp;
			}
		}
		MergePair(psA, psB);
		bMerged = 1;
	}
	return bMerged;
}

}  // namespace

OCLCommandGraph* OCL_CreateCommandGraph()
{
	auto* psGraph = static_cast<OCLCommandGraph*>(calloc(1, sizeof(OCLCommandGraph)));
	if (psGraph == nullptr)
	{
		return nullptr;
	}
	psGraph->sRoot.sCommands = OCL_CommandListInit();
	psGraph->sRoot.sChildren = OCL_GraphNodeListInit();
	psGraph->sRoot.psGraph = psGraph;
	psGraph->ui32NodeCount = 1;
	psGraph->sAllNodes = OCL_GraphNodeListInit();
	return psGraph;
}

void OCL_DestroyCommandGraph(OCLCommandGraph* psGraph)
{
	if (psGraph == nullptr)
	{
		return;
	}
	OCL_GraphNodeListClear(&psGraph->sRoot.sChildren);
	// Nodes left behind by commands that never ran go with the graph.
	for (OCLListNode* psEntry = psGraph->sAllNodes.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		auto* psNode = static_cast<OCLGraphNode*>(psEntry->value);
		if (psNode->bParked)
		{
			g_ui32Parked--;
		}
		OCL_GraphNodeListClear(&psNode->sChildren);
		OCL_CommandListClear(&psNode->sCommands);
		OCL_PoolFree(psNode);
	}
	OCL_GraphNodeListClear(&psGraph->sAllNodes);
	free(psGraph->psWoken);
	free(psGraph);
}

OCLGraphNode* OCL_GetGraphRoot(OCLCommandGraph* psGraph) { return &psGraph->sRoot; }

OCLGraphNode* OCL_CreateGraphNode(OCLCommandGraph* psGraph, OCLCommand* psCommand)
{
	static_assert(sizeof(OCLGraphNode) <= OCLBlockPool::kLargestBlock, "a graph node fits a pool block");
	auto* psNode = static_cast<OCLGraphNode*>(OCL_PoolCalloc(sizeof(OCLGraphNode)));
	if (psNode == nullptr || !ReserveWoken(psGraph))
	{
		OCL_PoolFree(psNode);
		return nullptr;
	}
	psNode->sCommands = OCL_CommandListInit();
	psNode->sChildren = OCL_GraphNodeListInit();
	psNode->psGraph = psGraph;
	psNode->bLeaf = 1;
	if (!OCL_CommandListAppend(&psNode->sCommands, psCommand) || !OCL_GraphNodeListAppend(&psGraph->sAllNodes, psNode))
	{
		OCL_CommandListClear(&psNode->sCommands);
		OCL_PoolFree(psNode);
		return nullptr;
	}
	psNode->psAllEntry = OCL_GraphNodeListTail(psGraph->sAllNodes);
	psGraph->ui32NodeCount++;
	return psNode;
}

uint32_t OCL_AddGraphEdge(OCLGraphNode* psParent, OCLGraphNode* psChild)
{
	OCLCommandGraph* psGraph = psParent->psGraph;
	const bool bFromRoot = psParent == OCL_GetGraphRoot(psGraph);
	uint32_t ui32Result = 1;
	if (bFromRoot && psChild->psRootEntry != nullptr)
	{
		// A root child hangs from the root once.
	}
	else if (OCL_GraphNodeListAppend(&psParent->sChildren, psChild))
	{
		psGraph->ui32EdgeCount++;
		psChild->ui32Parents++;
		if (bFromRoot)
		{
			psChild->psRootEntry = OCL_GraphNodeListTail(psParent->sChildren);
			JoinRoot(psChild);
		}
	}
	else
	{
		OCL_Log("Failed to create edge from node.");
		ui32Result = 0;
	}
	if (psChild->ui32Depth < psParent->ui32Depth + 1)
	{
		psChild->ui32Depth = psParent->ui32Depth + 1;
	}
	psParent->bLeaf = 0;
	return ui32Result;
}

cl_int OCL_AttachCommandToGraph(OCLCommand* psCommand)
{
	cl_command_queue psQueue = psCommand->psQueue;
	OCLCommandGraph* psGraph = psQueue->psContext->psCommandGraph;
	OCLGraphNode* psRoot = OCL_GetGraphRoot(psGraph);
	const bool bOutOfOrder = OCL_IsOutOfOrderQueue(psQueue) != 0;
	const OCLCommand* psPrev = nullptr;
	if (!bOutOfOrder && !OCL_CommandListIsEmpty(psQueue->sCommandList))
	{
		psPrev = static_cast<OCLCommand*>(OCL_CommandListTail(psQueue->sCommandList)->value);
	}

	OCLGraphNode* psNode = OCL_CreateGraphNode(psGraph, psCommand);
	if (psNode == nullptr)
	{
		OCL_Log(bOutOfOrder                           ? "Failed to add new command to the graph."
		        : psPrev == nullptr                   ? "Failed to add new command to empty graph."
		        : psPrev->psNode != nullptr           ? "Failed to add graph dependency between new command and previous command in an in-order queue."
		                                              : "Failed to attach new command to root of graph.");
		return CL_OUT_OF_RESOURCES;
	}
	psCommand->psNode = psNode;
	cl_int eError = CL_SUCCESS;
	if (bOutOfOrder)
	{
		eError = AttachOutOfOrder(psCommand, psNode);
	}
	else
	{
		eError = Edge(psPrev != nullptr && psPrev->psNode != nullptr ? psPrev->psNode : psRoot, psNode);
	}
	const bool bSync = IsMarkerOrBarrier(psCommand->eCommandType);
	for (uint32_t i = 0; eError == CL_SUCCESS && i < psCommand->ui32NumWaitEvents; i++)
	{
		cl_event psWaited = psCommand->ppsWaitList[i];
		const OCLCommand* psWaitedCommand = psWaited != nullptr ? psWaited->psCommand : nullptr;
		if (psWaitedCommand == nullptr || psWaitedCommand == psPrev)
		{
			continue;
		}
		if (psWaitedCommand->psNode != nullptr && bOutOfOrder && !bSync)
		{
			if (!OCL_AddGraphEdge(psWaitedCommand->psNode, psNode))
			{
				OCL_Log("Failed to add graph dependency between the new command and one of the commands in its waitlist.");
				eError = CL_OUT_OF_RESOURCES;
			}
		}
		else if (psNode->psRootEntry == nullptr && !OCL_AddGraphEdge(psRoot, psNode))
		{
			OCL_Log("Failed to attach new command to root of graph.");
			eError = CL_OUT_OF_RESOURCES;
		}
	}
	// A marker that no earlier command still leads to follows the last barrier, so that it does not
	// stay without a parent for ever.
	if (eError == CL_SUCCESS && psNode->ui32Parents == 0 && Edge(psQueue->psLastBarrierNode, psNode) != CL_SUCCESS)
	{
		eError = CL_OUT_OF_RESOURCES;
	}
	return eError;
}

void OCL_SettleSinceBarrierList(OCLCommand* psCommand)
{
	cl_command_queue psQueue = psCommand->psQueue;
	if (psQueue == nullptr || !OCL_IsOutOfOrderQueue(psQueue))
	{
		return;
	}
	if (psCommand->eCommandType == OCL_COMMAND_BARRIER)
	{
		OCL_CommandListClear(&psQueue->sSinceBarrierList);
		return;
	}
	if (psCommand->eCommandType != OCL_COMMAND_MARKER)
	{
		return;
	}
	OCLList* psList = &psQueue->sSinceBarrierList;
	while (psList->head != nullptr && psList->head->value != psCommand)
	{
		OCL_CommandListRemoveNode(psList, psList->head);
	}
}

uint32_t OCL_MergeKernelNodes(OCLCommandGraph* psGraph)
{
	if (!MergingEnabled())
	{
		return 1;
	}
	uint32_t bMerged = 0;
	// Only two kernel nodes can merge: without them the walk would find nothing.
	for (OCLListNode* psEntry = psGraph->ui32KernelRootChildren >= 2 ? OCL_GetGraphRoot(psGraph)->sChildren.head : nullptr;
	     psEntry != nullptr; psEntry = psEntry->next)
	{
		bMerged |= MergeRunAt(psEntry);
	}
	return bMerged;
}

uint32_t OCL_MustWaitForRunning(const OCLCommand* psWaited, const OCLCommand* psNext)
{
	const int32_t eW = psWaited->eCommandType;
	const int32_t eN = psNext->eCommandType;
	if (eW == OCL_COMMAND_BARRIER || eN == OCL_COMMAND_BARRIER || IsGralloc(eW) || IsGralloc(eN))
	{
		return 0;
	}
	if (IsHardwareTransfer(eW) || eW == OCL_COMMAND_ACQUIRE_EGL_OBJECTS || eW == OCL_COMMAND_RELEASE_EGL_OBJECTS)
	{
		if (!OCL_IsHardwareCommand(eN))
		{
			return 1;
		}
		AddKickCheck(psWaited->psEvent);
		return 0;
	}
	if (IsKernel(eW) || eW == OCL_COMMAND_MARKER)
	{
		if (IsHardwareTransfer(eN))
		{
			AddKickCheck(psWaited->psEvent);
			return 0;
		}
		return IsKernel(eN) || eN == OCL_COMMAND_MARKER ? 0 : 1;
	}
	if (eW == OCL_COMMAND_MAP_BUFFER || eW == OCL_COMMAND_MAP_IMAGE || eW == OCL_COMMAND_UNMAP_MEM_OBJECT)
	{
		return 0;
	}
	return 1;
}

uint32_t OCL_TakeReadyNode(OCLCommandGraph* psGraph, OCLList* psBatch, OCLEventSyncPrim** ppsSyncPrim,
                           uint32_t* pbSyncPrimNeeded, cl_int* peResult, OCLGraphNode** ppsTaken)
{
	const uint32_t ui32Before = psBatch->count;
	*peResult = CL_SUCCESS;
	*ppsTaken = nullptr;
	// The root's children in order, less those found blocked before with nothing changed for them
	// since: they would be found blocked again.
	for (OCLGraphNode* psNode = NextToLookAt(psGraph); psNode != nullptr; psNode = NextToLookAt(psGraph))
	{
		const Readiness eReady = CheckNode(psNode);
		LookedAt(psNode);
		if (eReady == Readiness::Blocked)
		{
			Park(psNode);
			continue;
		}
		psNode->bTaken = 1;
		*ppsTaken = psNode;
		if (eReady == Readiness::Error)
		{
			for (OCLListNode* psCmd = psNode->sCommands.head; psCmd != nullptr; psCmd = psCmd->next)
			{
				EndInError(static_cast<OCLCommand*>(psCmd->value), psBatch);
			}
			return psBatch->count != ui32Before ? 1 : 0;
		}
		const OCLCommand* psLast = LastCommand(psNode);
		const bool bHardware = psLast != nullptr && OCL_IsHardwareCommand(psLast->eCommandType);
		// The flush's shared primitive is reached when its compute kick has run: only the compute
		// work of the flush may share it. A copy or EGL command completes on its own, so its event
		// gets a primitive of its own, reached when that command has finished.
		const bool bShared = bHardware && OCL_IsCDMCommand(psLast);
		OCLEventSyncPrim* psCreated = nullptr;
		if (bShared && (*ppsSyncPrim == nullptr || (*ppsSyncPrim)->hSyncPrim == nullptr))
		{
			if (OCL_CreateEventSyncPrim(&psCreated))
			{
				*ppsSyncPrim = psCreated;
			}
		}
		for (OCLListNode* psCmd = psNode->sCommands.head; psCmd != nullptr; psCmd = psCmd->next)
		{
			auto* psCommand = static_cast<OCLCommand*>(psCmd->value);
			if (*peResult != CL_SUCCESS)
			{
				// The node stops at a failed command; the ones after it end without running.
				EndInError(psCommand, psBatch);
				continue;
			}
			if (bShared && *ppsSyncPrim != nullptr && psCommand->psEvent != nullptr)
			{
				OCL_RetainEventSyncPrim(*ppsSyncPrim);
				psCommand->psEvent->psSyncPrim = *ppsSyncPrim;
				OCL_EventListAppend(&(*ppsSyncPrim)->sEvents, psCommand->psEvent);
			}
			else if (bHardware && !bShared && psCommand->psEvent != nullptr && psCommand->psEvent->psSyncPrim == nullptr)
			{
				OCLEventSyncPrim* psOwn = nullptr;
				if (OCL_CreateEventSyncPrim(&psOwn))
				{
					psCommand->psEvent->psSyncPrim = psOwn;
					OCL_EventListAppend(&psOwn->sEvents, psCommand->psEvent);
				}
			}
			OCL_CommandListAppend(psBatch, psCommand);
			*peResult = OCL_ExecuteCommand(psCommand);
			psCommand->psNode = nullptr;
		}
		if (bShared && *peResult == CL_SUCCESS)
		{
			*pbSyncPrimNeeded = 1;
		}
		if (psCreated != nullptr)
		{
			OCL_ReleaseEventSyncPrim(psCreated);
		}
		return psBatch->count != ui32Before ? 1 : 0;
	}
	return 0;
}

uint32_t OCL_GraphHasNodeToLookAt(const OCLCommandGraph* psGraph) { return NextToLookAt(psGraph) != nullptr ? 1 : 0; }

void OCL_GraphEventChanged(cl_event psEvent)
{
	if (g_ui32Parked == 0)
	{
		return;
	}
	if (psEvent->psCommand != nullptr && psEvent->psCommand->psNode != nullptr)
	{
		Wake(psEvent->psCommand->psNode);
	}
	for (OCLListNode* psEntry = psEvent->sWaitingList.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		const auto* psWaiting = static_cast<OCLCommand*>(psEntry->value);
		if (psWaiting->psNode != nullptr)
		{
			Wake(psWaiting->psNode);
		}
	}
}

void OCL_ClearTakenNodes(OCLCommandGraph* psGraph)
{
	// A taken node leaves the graph at once; only one whose removal failed can still be marked.
	for (OCLListNode* psEntry = psGraph->ui32TakenLeft != 0 ? OCL_GetGraphRoot(psGraph)->sChildren.head : nullptr;
	     psEntry != nullptr; psEntry = psEntry->next)
	{
		auto* psNode = static_cast<OCLGraphNode*>(psEntry->value);
		if (psNode->bTaken)
		{
			// Offered again, as every root child is.
			psNode->bTaken = 0;
			Park(psNode);
			Wake(psNode);
		}
	}
	psGraph->ui32TakenLeft = 0;
}

uint32_t OCL_RemoveGraphNode(OCLGraphNode* psNode)
{
	OCLCommandGraph* psGraph = psNode->psGraph;
	OCLGraphNode* psRoot = OCL_GetGraphRoot(psGraph);
	if (psNode->psRootEntry == nullptr)
	{
		OCL_Log("Failed to remove node from graph.");
		return 0;
	}
	// Each edge to a child goes once the child is placed, so that a failure leaves every count true.
	while (psNode->sChildren.head != nullptr)
	{
		auto* psChild = static_cast<OCLGraphNode*>(psNode->sChildren.head->value);
		if (psChild->ui32Parents == 1 && !OCL_AddGraphEdge(psRoot, psChild))
		{
			OCL_Log("Failed to attach node to root of graph.");
			OCL_Log("Failed to attach node's children to root node.");
			return 0;
		}
		DropEdge(psNode, psNode->sChildren.head);
	}
	LeaveRoot(psNode);
	OCL_GraphNodeListRemoveNode(&psRoot->sChildren, psNode->psRootEntry);
	psGraph->ui32EdgeCount--;
	psGraph->ui32NodeCount--;
	OCL_GraphNodeListRemoveNode(&psGraph->sAllNodes, psNode->psAllEntry);
	OCL_CommandListClear(&psNode->sCommands);
	OCL_PoolFree(psNode);
	return 1;
}

uint32_t OCL_RemoveTakenNode(OCLGraphNode* psNode, uint32_t bMerge)
{
	OCLList* psRootChildren = &OCL_GetGraphRoot(psNode->psGraph)->sChildren;
	OCLListNode* psEntry = psNode->psRootEntry;
	OCLListNode* psBefore = psEntry != nullptr ? psEntry->prev : nullptr;
	// The children moved up are appended after the last root child that stays.
	OCLListNode* psLastStaying = psRootChildren->tail == psEntry ? psBefore : psRootChildren->tail;
	if (!OCL_RemoveGraphNode(psNode))
	{
		psNode->psGraph->ui32TakenLeft++;
		return 0;
	}
	if (bMerge && MergingEnabled())
	{
		// The new pairs: the last staying child with the first moved up, the moved up among
		// themselves, and the neighbours the node leaves. Runs further on first, so that the
		// entries kept here stay valid (a run only removes entries after its own).
		for (OCLListNode* psRun = psLastStaying != nullptr ? psLastStaying : psRootChildren->head; psRun != nullptr;
		     psRun = psRun->next)
		{
			MergeRunAt(psRun);
		}
		if (psBefore != nullptr)
		{
			MergeRunAt(psBefore);
		}
	}
	return 1;
}

void OCL_DiscardGraphNode(OCLGraphNode* psNode)
{
	OCLCommandGraph* psGraph = psNode->psGraph;
	OCLGraphNode* psRoot = OCL_GetGraphRoot(psGraph);
	if (psNode->psRootEntry != nullptr)
	{
		LeaveRoot(psNode);
		DropEdge(psRoot, psNode->psRootEntry);
	}
	// Other parents are searched for only when there are any (a user event hangs from the root alone).
	for (OCLListNode* psEntry = psGraph->sAllNodes.head; psNode->ui32Parents != 0 && psEntry != nullptr;
	     psEntry = psEntry->next)
	{
		auto* psParent = static_cast<OCLGraphNode*>(psEntry->value);
		for (OCLListNode* psChild = psParent->sChildren.head; psChild != nullptr;)
		{
			OCLListNode* psNext = psChild->next;
			if (psChild->value == psNode)
			{
				DropEdge(psParent, psChild);
			}
			psChild = psNext;
		}
	}
	psGraph->ui32NodeCount--;
	OCL_GraphNodeListRemoveNode(&psGraph->sAllNodes, psNode->psAllEntry);
	OCL_CommandListClear(&psNode->sCommands);
	OCL_PoolFree(psNode);
}

// ---- First-in first-out queue of graph nodes -------------------------------------------------

OCLGraphNodeQueue* OCL_CreateGraphNodeQueue()
{
	auto* psQueue = static_cast<OCLGraphNodeQueue*>(calloc(1, sizeof(OCLGraphNodeQueue)));
	if (psQueue != nullptr)
	{
		psQueue->sItems = OCL_GraphNodeListInit();
	}
	return psQueue;
}

void OCL_DestroyGraphNodeQueue(OCLGraphNodeQueue* psQueue)
{
	if (psQueue == nullptr)
	{
		return;
	}
	OCL_GraphNodeListClear(&psQueue->sItems);
	free(psQueue);
}

uint32_t OCL_GraphNodeQueuePush(OCLGraphNodeQueue* psQueue, OCLGraphNode* psNode)
{
	if (!OCL_GraphNodeListAppend(&psQueue->sItems, psNode))
	{
		OCL_Log("Failed to add item to queue.");
		return 0;
	}
	return 1;
}

OCLGraphNode* OCL_GraphNodeQueuePop(OCLGraphNodeQueue* psQueue)
{
	OCLListNode* psFront = psQueue->sItems.head;
	if (psFront == nullptr)
	{
		return nullptr;
	}
	auto* psNode = static_cast<OCLGraphNode*>(psFront->value);
	OCL_GraphNodeListRemoveNode(&psQueue->sItems, psFront);
	return psNode;
}

OCLGraphNode* OCL_GraphNodeQueuePeek(const OCLGraphNodeQueue* psQueue)
{
	return psQueue->sItems.head != nullptr ? static_cast<OCLGraphNode*>(psQueue->sItems.head->value) : nullptr;
}

uint32_t OCL_GraphNodeQueueCount(const OCLGraphNodeQueue* psQueue) { return psQueue->sItems.count; }

uint32_t OCL_GraphNodeQueueIsEmpty(const OCLGraphNodeQueue* psQueue) { return psQueue->sItems.count == 0 ? 1 : 0; }

void OCL_ClearKickLists(OCLContext* psGC)
{
	while (OCLListNode* psHead = OCL_EventListHead(psGC->sKickEventList))
	{
		auto event = static_cast<cl_event>(psHead->value);
		OCL_EventListRemoveNode(&psGC->sKickEventList, psHead);
		OCL_ReleaseEvent(event, 0, 0);
	}
	OCL_EventSyncPrimListClear(&psGC->sKickSyncPrimList);
}
