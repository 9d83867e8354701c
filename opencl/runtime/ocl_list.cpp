// The untyped list operations; see ocl_list.h.
//
// Calls only the runtime's block pool (one node per insertion) and the services' debug print for a
// missed removal that the caller asked to hear about.
#include "opencl/runtime/ocl_list.h"

#include "opencl/runtime/ocl_pool.h"

namespace
{

OCLListNode* NewNode(void* pvValue)
{
	OCLListNode* psNode = static_cast<OCLListNode*>(OCL_PoolCalloc(sizeof(OCLListNode)));
	if (psNode != nullptr)
	{
		psNode->value = pvValue;
	}
	return psNode;
}

void Unlink(OCLList* psList, OCLListNode* psNode)
{
	if (psNode->prev != nullptr)
	{
		psNode->prev->next = psNode->next;
	}
	else
	{
		psList->head = psNode->next;
	}
	if (psNode->next != nullptr)
	{
		psNode->next->prev = psNode->prev;
	}
	else
	{
		psList->tail = psNode->prev;
	}
	OCLListFreeNode(psNode);
	psList->count--;
	if (psList->count == 0)
	{
		psList->head = nullptr;
		psList->tail = nullptr;
	}
}

} // namespace

void OCLListFreeNode(OCLListNode* psNode) { OCL_PoolFree(psNode); }

int OCLListAppendValue(OCLList* psList, void* pvValue)
{
	if (psList->count != 0 && psList->tail == nullptr)
	{
		return 0;
	}
	OCLListNode* psNode = NewNode(pvValue);
	if (psNode == nullptr)
	{
		return 0;
	}
	if (psList->count == 0)
	{
		psList->head = psNode;
	}
	else
	{
		psNode->prev = psList->tail;
		psList->tail->next = psNode;
	}
	psList->tail = psNode;
	psList->count++;
	return 1;
}

int OCLListPrependValue(OCLList* psList, void* pvValue)
{
	if (psList->count != 0 && psList->head == nullptr)
	{
		return 0;
	}
	OCLListNode* psNode = NewNode(pvValue);
	if (psNode == nullptr)
	{
		return 0;
	}
	if (psList->count == 0)
	{
		psList->tail = psNode;
	}
	else
	{
		psNode->next = psList->head;
		psList->head->prev = psNode;
	}
	psList->head = psNode;
	psList->count++;
	return 1;
}

OCLListNode* OCLListFindValue(OCLList sList, const void* pvValue)
{
	for (OCLListNode* psNode = sList.head; psNode != nullptr; psNode = psNode->next)
	{
		if (psNode->value == pvValue)
		{
			return psNode;
		}
	}
	return nullptr;
}

OCLListNode* OCLListRemoveNodeAt(OCLList* psList, OCLListNode* psNode)
{
	// A node from a missed Find, or one offered to an empty list, is not in the list: unlinking
	// it would rewrite foreign links and wrap the count.
	if (psNode == nullptr || psList->count == 0)
	{
		return nullptr;
	}
	OCLListNode* psNext = psNode->next;
	Unlink(psList, psNode);
	return psNext;
}

OCLListNode* OCLListRemoveValue(OCLList* psList, const void* pvValue, int* pbFound)
{
	OCLListNode* psNode = OCLListFindValue(*psList, pvValue);
	if (psNode == nullptr)
	{
		if (pbFound != nullptr)
		{
			LMCSRVDebugPrintf(2, "", 0, "Failed to find value in list.");
			*pbFound = 0;
		}
		return nullptr;
	}
	if (pbFound != nullptr)
	{
		*pbFound = 1;
	}
	Unlink(psList, psNode);
	return psList->head;
}

void OCLListClearNodes(OCLList* psList)
{
	for (OCLListNode* psNode = psList->head; psNode != nullptr;)
	{
		OCLListNode* psNext = psNode->next;
		OCLListFreeNode(psNode);
		psNode = psNext;
	}
	psList->head = nullptr;
	psList->tail = nullptr;
	psList->count = 0;
}
