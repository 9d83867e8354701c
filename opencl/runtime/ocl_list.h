// The runtime's one kind of collection: a doubly linked list of object pointers.
//
// Every collection of the OpenCL runtime (contexts, a context's objects, graph nodes, commands,
// callbacks, deferred tasks, kick lists) is an OCLList embedded by value in its owner. The list
// never owns, frees or dereferences the objects it holds: handle validation searches these lists
// by pointer value, so a stale or foreign handle is simply not found. Nodes come from the runtime's
// block pool (ocl_pool.h), one per insertion. No operation locks; the owner's lock guards its lists.
//
// The untyped operations below are implemented once (ocl_list.cpp). Each element type gets its
// named instance, OCL_<Elem>List<Op>, a thin typed layer over them, so that a list of events is
// filled, searched and walked with events only.
//
// Walks read a node's neighbour before calling the function on its value, so the function may
// remove the node it was given (by value from the owner's list) but not the neighbour. Removal by
// value takes the occurrence nearest the head: a reverse walk over a list holding the same value
// twice must not remove by value, since that may free the node it visits next.
#pragma once

#include <cstdint>
#include <type_traits>

#include "svcbridge.h"

struct OCLListNode
{
	void* value;       // the element; never owned by the list
	OCLListNode* next; // null at the tail
	OCLListNode* prev; // null at the head
};

// Empty exactly when count is 0, and then head and tail are null.
struct OCLList
{
	OCLListNode* head;
	OCLListNode* tail;
	uint32_t count;
};

// ---- Untyped operations -------------------------------------------------------------------

// 1 when a node was added at the tail (head), 0 when its allocation failed or the list is
// inconsistent (a count without a tail (head)); the list is then unchanged.
int OCLListAppendValue(OCLList* psList, void* pvValue);
int OCLListPrependValue(OCLList* psList, void* pvValue);

// First node from the head holding the value, null when absent.
OCLListNode* OCLListFindValue(OCLList sList, const void* pvValue);

// Unlinks and frees the node; returns the node that followed it. A null node or an empty list
// changes nothing and returns null.
OCLListNode* OCLListRemoveNodeAt(OCLList* psList, OCLListNode* psNode);

// Removes the first node from the head holding the value and returns the new head. A miss returns
// null and, when pbFound is given, logs "Failed to find value in list."; *pbFound says which.
OCLListNode* OCLListRemoveValue(OCLList* psList, const void* pvValue, int* pbFound);

// Frees every node; the list becomes empty and the values are untouched.
void OCLListClearNodes(OCLList* psList);

// Frees one node already taken out of its list (a chain cut from a list is freed node by node).
void OCLListFreeNode(OCLListNode* psNode);

// ---- Typed layer --------------------------------------------------------------------------

// Iteration function: only ForEachUntil reads its result.
template <typename T>
using OCLListFn = uint32_t (*)(T value, void* pvUser);

template <typename T>
struct OCLTypedList
{
	static_assert(std::is_pointer<T>::value, "lists hold pointers to objects");

	static OCLList Init() { return OCLList{nullptr, nullptr, 0}; }
	static int Append(OCLList* psList, T value) { return OCLListAppendValue(psList, Raw(value)); }
	static int IsEmpty(OCLList sList) { return sList.count == 0 ? 1 : 0; }
	static int Prepend(OCLList* psList, T value) { return OCLListPrependValue(psList, Raw(value)); }
	static OCLListNode* Find(OCLList sList, T value) { return OCLListFindValue(sList, Raw(value)); }
	static OCLListNode* RemoveNode(OCLList* psList, OCLListNode* psNode)
	{
		return OCLListRemoveNodeAt(psList, psNode);
	}
	static OCLListNode* Remove(OCLList* psList, T value, int* pbFound)
	{
		return OCLListRemoveValue(psList, Raw(value), pbFound);
	}
	static void Clear(OCLList* psList) { OCLListClearNodes(psList); }
	static uint32_t Count(OCLList sList) { return sList.count; }

	static void ForEach(OCLList sList, OCLListFn<T> pfn, void* pvUser)
	{
		for (OCLListNode* psNode = sList.head; psNode != nullptr;)
		{
			OCLListNode* psNext = psNode->next;
			pfn(Typed(psNode->value), pvUser);
			psNode = psNext;
		}
	}

	static void ForEachReverse(OCLList sList, OCLListFn<T> pfn, void* pvUser)
	{
		for (OCLListNode* psNode = sList.tail; psNode != nullptr;)
		{
			OCLListNode* psPrev = psNode->prev;
			pfn(Typed(psNode->value), pvUser);
			psNode = psPrev;
		}
	}

	static uint32_t ForEachUntil(OCLList sList, OCLListFn<T> pfn, void* pvUser)
	{
		for (OCLListNode* psNode = sList.head; psNode != nullptr;)
		{
			OCLListNode* psNext = psNode->next;
			const uint32_t ui32Result = pfn(Typed(psNode->value), pvUser);
			if (ui32Result != 0)
			{
				return ui32Result;
			}
			psNode = psNext;
		}
		return 0;
	}

	static OCLListNode* Head(OCLList sList) { return sList.head; }
	static OCLListNode* Tail(OCLList sList) { return sList.tail; }

private:
	static void* Raw(T value) { return const_cast<void*>(static_cast<const void*>(value)); }
	static T Typed(void* pvValue) { return static_cast<T>(pvValue); }
};

// The fourteen operations of one element type under their instance names.
#define OCL_LIST_INSTANCE(Elem, Type)                                                            \
	inline OCLList OCL_##Elem##ListInit() { return OCLTypedList<Type>::Init(); }                  \
	inline int OCL_##Elem##ListAppend(OCLList* psList, Type value)                                \
	{                                                                                             \
		return OCLTypedList<Type>::Append(psList, value);                                         \
	}                                                                                             \
	inline int OCL_##Elem##ListIsEmpty(OCLList sList) { return OCLTypedList<Type>::IsEmpty(sList); } \
	inline int OCL_##Elem##ListPrepend(OCLList* psList, Type value)                               \
	{                                                                                             \
		return OCLTypedList<Type>::Prepend(psList, value);                                        \
	}                                                                                             \
	inline OCLListNode* OCL_##Elem##ListFind(OCLList sList, Type value)                           \
	{                                                                                             \
		return OCLTypedList<Type>::Find(sList, value);                                            \
	}                                                                                             \
	inline OCLListNode* OCL_##Elem##ListRemoveNode(OCLList* psList, OCLListNode* psNode)          \
	{                                                                                             \
		return OCLTypedList<Type>::RemoveNode(psList, psNode);                                    \
	}                                                                                             \
	inline OCLListNode* OCL_##Elem##ListRemove(OCLList* psList, Type value, int* pbFound = nullptr) \
	{                                                                                             \
		return OCLTypedList<Type>::Remove(psList, value, pbFound);                                \
	}                                                                                             \
	inline void OCL_##Elem##ListClear(OCLList* psList) { OCLTypedList<Type>::Clear(psList); }     \
	inline uint32_t OCL_##Elem##ListCount(OCLList sList) { return OCLTypedList<Type>::Count(sList); } \
	inline void OCL_##Elem##ListForEach(OCLList sList, OCLListFn<Type> pfn, void* pvUser)         \
	{                                                                                             \
		OCLTypedList<Type>::ForEach(sList, pfn, pvUser);                                          \
	}                                                                                             \
	inline void OCL_##Elem##ListForEachReverse(OCLList sList, OCLListFn<Type> pfn, void* pvUser)  \
	{                                                                                             \
		OCLTypedList<Type>::ForEachReverse(sList, pfn, pvUser);                                   \
	}                                                                                             \
	inline uint32_t OCL_##Elem##ListForEachUntil(OCLList sList, OCLListFn<Type> pfn, void* pvUser) \
	{                                                                                             \
		return OCLTypedList<Type>::ForEachUntil(sList, pfn, pvUser);                              \
	}                                                                                             \
	inline OCLListNode* OCL_##Elem##ListHead(OCLList sList)                                       \
	{                                                                                             \
		return OCLTypedList<Type>::Head(sList);                                                   \
	}                                                                                             \
	inline OCLListNode* OCL_##Elem##ListTail(OCLList sList)                                       \
	{                                                                                             \
		return OCLTypedList<Type>::Tail(sList);                                                   \
	}

// Element records, defined by their owning units.
struct _cl_event;
struct _cl_context;
struct _cl_mem;
struct _cl_sampler;
struct _cl_command_queue;
struct _cl_program;
struct _cl_kernel;
struct OCLGraphNode;
struct OCLSyncObjectBlock;
struct OCLCommand;
struct OCLDestructorCallback;
struct OCLMapping;
struct OCLEventSyncPrim;
struct OCLEventCallback;
struct OCLDeferredTask;

OCL_LIST_INSTANCE(Event, _cl_event*)
OCL_LIST_INSTANCE(Context, _cl_context*)
OCL_LIST_INSTANCE(MemObj, _cl_mem*)
OCL_LIST_INSTANCE(Sampler, _cl_sampler*)
OCL_LIST_INSTANCE(GraphNode, OCLGraphNode*)
OCL_LIST_INSTANCE(CommandQueue, _cl_command_queue*)
OCL_LIST_INSTANCE(Program, _cl_program*)
OCL_LIST_INSTANCE(SyncObjectBlock, OCLSyncObjectBlock*)
OCL_LIST_INSTANCE(Command, OCLCommand*)
OCL_LIST_INSTANCE(DestructorCallback, OCLDestructorCallback*)
OCL_LIST_INSTANCE(Mapping, OCLMapping*)
OCL_LIST_INSTANCE(Kernel, _cl_kernel*)
OCL_LIST_INSTANCE(EventSyncPrim, OCLEventSyncPrim*)
OCL_LIST_INSTANCE(EventCallback, OCLEventCallback*)
OCL_LIST_INSTANCE(DeferredTask, OCLDeferredTask*)
