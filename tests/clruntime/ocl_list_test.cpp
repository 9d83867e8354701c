// The typed lists: every operation on empty, single-node and longer lists, removal at each
// position, misses and duplicates, walks that remove what they visit, node-allocation failure,
// inconsistent lists refused, and every named instance behaving the same.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "heap_watch.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_list.h"
#include "opencl/runtime/ocl_pool.h"
#include "svcbridge_test.h"

namespace
{

// Values are compared, never dereferenced: most tests store addresses that point at nothing.
_cl_event* Ev(uintptr_t v)
{
	return reinterpret_cast<_cl_event*>(v);
}

// Follows next from the head until null and ignores both tail and count, so ExpectList can compare
// the three against each other. A list whose next pointers formed a ring would keep this loop
// running.
std::vector<uintptr_t> Forward(const OCLList& l)
{
	std::vector<uintptr_t> v;
	for (OCLListNode* n = l.head; n != nullptr; n = n->next)
	{
		v.push_back(reinterpret_cast<uintptr_t>(n->value));
	}
	return v;
}

// The list holds exactly these values, linked consistently both ways, with a matching count.
void ExpectList(const OCLList& l, const std::vector<uintptr_t>& values)
{
	EXPECT_EQ(l.count, values.size());
	EXPECT_EQ(Forward(l), values);
	// Inserting at the front undoes the backward order: a tail walk over 1, 2, 3 builds {3}, then
	// {2, 3}, then {1, 2, 3}. The result compares directly with the expected values, and a wrong
	// prev link shows up even when the forward walk is right.
	std::vector<uintptr_t> back;
	for (OCLListNode* n = l.tail; n != nullptr; n = n->prev)
	{
		back.insert(back.begin(), reinterpret_cast<uintptr_t>(n->value));
	}
	EXPECT_EQ(back, values);
	if (values.empty())
	{
		EXPECT_EQ(l.head, nullptr);
		EXPECT_EQ(l.tail, nullptr);
	}
	else
	{
		// These two are assertions because the lines after them dereference both ends. A failure
		// returns from this helper only; the calling test carries on.
		ASSERT_NE(l.head, nullptr);
		ASSERT_NE(l.tail, nullptr);
		EXPECT_EQ(l.head->prev, nullptr);
		EXPECT_EQ(l.tail->next, nullptr);
	}
}

// Hands the list back by value, and with it the duty to free its nodes: the caller has to clear or
// empty the list, or TearDown reports a leak.
OCLList Make(const std::vector<uintptr_t>& values)
{
	OCLList l = OCL_EventListInit();
	for (uintptr_t v : values)
	{
		// An ASSERT cannot be used here, since it returns without a value and this function
		// returns a list.
		EXPECT_EQ(OCL_EventListAppend(&l, Ev(v)), 1);
	}
	return l;
}

// Folds the channel check into the text. A record that is not level 2, or that carries a file or
// line, gets a prefix, so a comparison with the expected message fails and prints the reason.
std::vector<std::string> Messages()
{
	std::vector<std::string> texts;
	for (const SvcDebugRecord& r : SvcTestDebugCaptured())
	{
		texts.push_back(r.level == 2 && r.file.empty() && r.line == 0 ? r.text
		                                                               : "unexpected channel: " + r.text);
	}
	return texts;
}

class OCLListTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		SvcTestClearDebug();
		heap_watch::FailCalloc(0);
		// Measured rather than taken as zero: blocks already in use before the test are then not
		// counted against it.
		m_iLiveAtStart = NodesInUse();
	}
	void TearDown() override
	{
		// Disarmed here as well, so a test that returned early on a failed assertion cannot leave
		// its allocation failure armed for the next one.
		heap_watch::FailCalloc(0);
		EXPECT_EQ(NodesInUse(), m_iLiveAtStart) << "list nodes leaked";
	}
	// Nodes come from the block pool, which counts its blocks in use.
	static int NodesInUse() { return int(OCL_GetBlockPool().BlocksInUse()); }
	// The pool's free blocks of a node's size, taken (and given back when it goes), so that the
	// next node needs a new slab: a failed heap allocation then fails the node.
	class NoRoomForANode
	{
	public:
		// Takes blocks until the slab count rises, which shows that the free blocks of this size
		// had run out. It must be built before a heap failure is armed, because the loop ends only
		// when a new slab has really been allocated.
		NoRoomForANode()
		{
			OCLBlockPool& pool = OCL_GetBlockPool();
			const uint32_t ui32Slabs = pool.Slabs();
			while (pool.Slabs() == ui32Slabs)
			{
				m_blocks.push_back(pool.Calloc(sizeof(OCLListNode)));
			}
			// The last one opened a slab: the rest of it too.
			for (uint32_t i = 1; i < OCLBlockPool::BlocksPerSlab(sizeof(OCLListNode)); i++)
			{
				// Counting from 1 allows for the block that opened the slab: if a slab held 8
				// blocks, 7 more would be taken here.
				m_blocks.push_back(pool.Calloc(sizeof(OCLListNode)));
			}
		}
		// Gives the blocks back at the end of the enclosing scope, so they are out of the in-use
		// count before TearDown compares it, and later appends find free blocks again.
		~NoRoomForANode()
		{
			for (void* pv : m_blocks) OCL_GetBlockPool().Free(pv);
		}
		// A copy would hold the same block pointers and free each of them a second time.
		NoRoomForANode(const NoRoomForANode&) = delete;
		NoRoomForANode& operator=(const NoRoomForANode&) = delete;

	private:
		std::vector<void*> m_blocks;
	};
	int m_iLiveAtStart = 0;
};

TEST_F(OCLListTest, EmptyListAnswersEveryQuery)
{
	const OCLList l = OCL_EventListInit();
	ExpectList(l, {});
	EXPECT_EQ(OCL_EventListIsEmpty(l), 1);
	EXPECT_EQ(OCL_EventListCount(l), 0u);
	EXPECT_EQ(OCL_EventListHead(l), nullptr);
	EXPECT_EQ(OCL_EventListTail(l), nullptr);
	EXPECT_EQ(OCL_EventListFind(l, Ev(1)), nullptr);
}

TEST_F(OCLListTest, AppendAndPrependLinkBothEnds)
{
	OCLList l = OCL_EventListInit();
	EXPECT_EQ(OCL_EventListAppend(&l, Ev(2)), 1);
	ExpectList(l, {2});
	// With a single node both ends must be that same node, not merely nodes of equal value.
	EXPECT_EQ(OCL_EventListHead(l), OCL_EventListTail(l));
	EXPECT_EQ(OCL_EventListAppend(&l, Ev(3)), 1);
	EXPECT_EQ(OCL_EventListPrepend(&l, Ev(1)), 1);
	EXPECT_EQ(OCL_EventListAppend(&l, Ev(4)), 1);
	ExpectList(l, {1, 2, 3, 4});
	EXPECT_EQ(OCL_EventListIsEmpty(l), 0);
	EXPECT_EQ(OCL_EventListHead(l)->value, Ev(1));
	EXPECT_EQ(OCL_EventListTail(l)->value, Ev(4));
	// One pool block per value: four values added, four more blocks in use than at the start.
	EXPECT_EQ(NodesInUse() - m_iLiveAtStart, 4);

	// Prepending to an empty list has to set the tail too. The backward walk in ExpectList would
	// miss 9 if the tail were left null.
	OCLList p = OCL_EventListInit();
	EXPECT_EQ(OCL_EventListPrepend(&p, Ev(9)), 1);
	EXPECT_EQ(OCL_EventListPrepend(&p, Ev(8)), 1);
	ExpectList(p, {8, 9});
	OCL_EventListClear(&l);
	OCL_EventListClear(&p);
}

TEST_F(OCLListTest, FindReturnsTheOccurrenceNearestTheHead)
{
	// The value 6 sits at positions 1 and 3, so a search from the tail would give a different node
	// from the one expected.
	OCLList l = Make({5, 6, 7, 6});
	EXPECT_EQ(OCL_EventListFind(l, Ev(5)), l.head);
	EXPECT_EQ(OCL_EventListFind(l, Ev(6)), l.head->next);
	EXPECT_EQ(OCL_EventListFind(l, Ev(7)), l.tail->prev);
	EXPECT_EQ(OCL_EventListFind(l, Ev(8)), nullptr);
	EXPECT_EQ(OCL_EventListFind(l, nullptr), nullptr);
	OCL_EventListClear(&l);
}

TEST_F(OCLListTest, RemoveByValue)
{
	struct CASE
	{
		const char* pszName;
		std::vector<uintptr_t> before;
		uintptr_t value;
		bool bFlag;
		// Also states whether the value is in the list at all, which the result check relies on:
		// "middle" has 1 here although it passes no flag.
		int iFound;                   // expected flag (when given)
		std::vector<uintptr_t> after; // also says which node the result is: after's head
		bool bLogged;
	};
	const CASE cases[] = {
	    {"only element", {1}, 1, true, 1, {}, false},
	    {"head of three", {1, 2, 3}, 1, true, 1, {2, 3}, false},
	    {"middle", {1, 2, 3}, 2, false, 1, {1, 3}, false},
	    {"tail", {1, 2, 3}, 3, true, 1, {1, 2}, false},
	    {"duplicate nearer head", {4, 1, 4, 2}, 4, true, 1, {1, 4, 2}, false},
	    {"miss with flag", {1, 2}, 9, true, 0, {1, 2}, true},
	    {"miss without flag", {1, 2}, 9, false, 0, {1, 2}, false},
	    {"empty with flag", {}, 1, true, 0, {}, true},
	    {"empty without flag", {}, 1, false, 0, {}, false},
	};
	for (const CASE& c : cases)
	{
		SCOPED_TRACE(c.pszName);
		SvcTestClearDebug();
		OCLList l = Make(c.before);
		// Starts at a value that is neither hit nor miss. A miss must therefore actively write 0,
		// and the rows without a flag must still show -1 afterwards.
		int iFound = -1;
		OCLListNode* psResult = OCL_EventListRemove(&l, Ev(c.value), c.bFlag ? &iFound : nullptr);
		ExpectList(l, c.after);
		if (c.iFound == 1)
		{
			// For "only element" the new head is null, the same result as a miss, so a caller
			// needs the flag to tell the two apart. For "tail" the result is the node holding 1,
			// not the removed node's successor.
			EXPECT_EQ(psResult, l.head) << "a hit returns the new head";
		}
		else
		{
			EXPECT_EQ(psResult, nullptr);
		}
		EXPECT_EQ(iFound, c.bFlag ? c.iFound : -1);
		// A miss is logged only when the caller passed a flag; without one it is silent.
		EXPECT_EQ(Messages(), c.bLogged ? std::vector<std::string>{"Failed to find value in list."}
		                                : std::vector<std::string>{});
		OCL_EventListClear(&l);
	}
}

TEST_F(OCLListTest, RemoveNodeReturnsTheFollowingNode)
{
	struct CASE
	{
		const char* pszName;
		std::vector<uintptr_t> before;
		uint32_t ui32Index;
		std::vector<uintptr_t> after;
	};
	const CASE cases[] = {
	    {"only node", {1}, 0, {}},
	    {"head", {1, 2, 3}, 0, {2, 3}},
	    {"middle", {1, 2, 3}, 1, {1, 3}},
	    {"tail", {1, 2, 3}, 2, {1, 2}},
	    {"second of a duplicate pair", {7, 7}, 1, {7}},
	};
	for (const CASE& c : cases)
	{
		SCOPED_TRACE(c.pszName);
		OCLList l = Make(c.before);
		OCLListNode* psNode = l.head;
		for (uint32_t i = 0; i < c.ui32Index; i++)
		{
			psNode = psNode->next;
		}
		// Read before the removal, because the node is freed by it and its next pointer may not be
		// read afterwards. For the tail this is null.
		OCLListNode* psExpected = psNode->next;
		EXPECT_EQ(OCL_EventListRemoveNode(&l, psNode), psExpected);
		ExpectList(l, c.after);
		OCL_EventListClear(&l);
	}
	EXPECT_TRUE(Messages().empty());
}

// Taking out every node through RemoveNode's result walks the list once and empties it.
TEST_F(OCLListTest, RemoveNodeWalkEmptiesTheList)
{
	OCLList l = Make({1, 2, 3, 4});
	uint32_t ui32Steps = 0;
	// The loop header only counts steps. Moving on happens through RemoveNode's result, since n no
	// longer exists once it has been removed.
	for (OCLListNode* n = l.head; n != nullptr; ui32Steps++)
	{
		n = OCL_EventListRemoveNode(&l, n);
	}
	EXPECT_EQ(ui32Steps, 4u);
	ExpectList(l, {});
}

// A missed Find handed straight to RemoveNode, or a node offered to an empty list, changes nothing.
TEST_F(OCLListTest, RemoveNodeOfNothingChangesNothing)
{
	OCLList l = Make({1, 2});
	EXPECT_EQ(OCL_EventListRemoveNode(&l, OCL_EventListFind(l, Ev(9))), nullptr);
	ExpectList(l, {1, 2});

	// This node belongs to another list, which must still own it afterwards: freeing or unlinking
	// it here would break the check on other below.
	OCLList other = Make({5});
	OCLList empty = OCL_EventListInit();
	EXPECT_EQ(OCL_EventListRemoveNode(&empty, other.head), nullptr);
	ExpectList(empty, {});
	ExpectList(other, {5});
	OCL_EventListClear(&l);
	OCL_EventListClear(&other);
}

TEST_F(OCLListTest, ClearFreesNodesAndLeavesTheObjects)
{
	// Real objects this time, so that a write through the stored pointers could be noticed: 10 +
	// 20 + 30 must still make 60 after the clear.
	int aiObjects[3] = {10, 20, 30};
	OCLList l = OCL_MemObjListInit();
	for (int& i : aiObjects)
	{
		ASSERT_EQ(OCL_MemObjListAppend(&l, reinterpret_cast<_cl_mem*>(&i)), 1);
	}
	OCL_MemObjListClear(&l);
	EXPECT_EQ(OCL_MemObjListIsEmpty(l), 1);
	EXPECT_EQ(OCL_MemObjListHead(l), nullptr);
	EXPECT_EQ(OCL_MemObjListTail(l), nullptr);
	EXPECT_EQ(OCL_MemObjListCount(l), 0u);
	EXPECT_EQ(NodesInUse(), m_iLiveAtStart);
	EXPECT_EQ(aiObjects[0] + aiObjects[1] + aiObjects[2], 60);
	OCL_MemObjListClear(&l); // clearing an empty list is harmless
	// A cleared list can be filled again without another Init.
	EXPECT_EQ(OCL_MemObjListAppend(&l, reinterpret_cast<_cl_mem*>(&aiObjects[1])), 1);
	ExpectList(l, {reinterpret_cast<uintptr_t>(&aiObjects[1])});
	OCL_MemObjListClear(&l);
}

// ---- Walks --------------------------------------------------------------------------------

struct WALK
{
	OCLList* psOwner = nullptr;    // the owner's list, for functions that remove what they visit
	std::vector<uintptr_t> visited;
	// The default never stops a walk: the test values are non-zero, and even a value of 0 would
	// return 0 * 100, which is still zero.
	uintptr_t stopAt = 0;          // ForEachUntil: value whose call returns non-zero
	bool bRemove = false;
};

// Shared callback for the three kinds of walk. It records the value before any removal, then
// returns a hundred times the value at stopAt, so stopping at 2 gives 200, which cannot be
// mistaken for a count or for the value itself.
uint32_t Visit(_cl_event* e, void* pvUser)
{
	WALK* w = static_cast<WALK*>(pvUser);
	const uintptr_t v = reinterpret_cast<uintptr_t>(e);
	w->visited.push_back(v);
	if (w->bRemove)
	{
		int iFound = 0;
		// The walk received its list by value, so the removal has to go through the owner's list
		// for the head, tail and count to be updated.
		OCL_EventListRemove(w->psOwner, e, &iFound);
		EXPECT_EQ(iFound, 1);
	}
	return v == w->stopAt ? uint32_t(v * 100) : 0;
}

TEST_F(OCLListTest, WalksVisitInOrder)
{
	OCLList l = Make({1, 2, 3});
	WALK fwd, rev;
	OCL_EventListForEach(l, Visit, &fwd);
	OCL_EventListForEachReverse(l, Visit, &rev);
	EXPECT_EQ(fwd.visited, (std::vector<uintptr_t>{1, 2, 3}));
	EXPECT_EQ(rev.visited, (std::vector<uintptr_t>{3, 2, 1}));
	ExpectList(l, {1, 2, 3});
	OCL_EventListClear(&l);
}

TEST_F(OCLListTest, ForEachUntilStopsAtTheFirstNonZeroResult)
{
	OCLList l = Make({1, 2, 3});
	WALK stop;
	stop.stopAt = 2;
	EXPECT_EQ(OCL_EventListForEachUntil(l, Visit, &stop), 200u);
	EXPECT_EQ(stop.visited, (std::vector<uintptr_t>{1, 2}));
	// With stopAt left at 0 no call returns non-zero, so the walk reaches the end and itself
	// returns 0.
	WALK all;
	EXPECT_EQ(OCL_EventListForEachUntil(l, Visit, &all), 0u);
	EXPECT_EQ(all.visited, (std::vector<uintptr_t>{1, 2, 3}));
	OCL_EventListClear(&l);
}

TEST_F(OCLListTest, WalksOfAnEmptyListCallNothing)
{
	const OCLList l = OCL_EventListInit();
	WALK w;
	w.stopAt = 1;
	OCL_EventListForEach(l, Visit, &w);
	OCL_EventListForEachReverse(l, Visit, &w);
	EXPECT_EQ(OCL_EventListForEachUntil(l, Visit, &w), 0u);
	EXPECT_TRUE(w.visited.empty());
}

// The function may remove (and free) the node it was given: each node is visited exactly once.
TEST_F(OCLListTest, WalksMayRemoveTheNodeTheyVisit)
{
	enum WALK_KIND
	{
		FORWARD,
		REVERSE,
		UNTIL
	};
	for (WALK_KIND kind : {FORWARD, REVERSE, UNTIL})
	{
		SCOPED_TRACE(kind);
		OCLList l = Make({1, 2, 3, 4});
		WALK w;
		w.psOwner = &l;
		w.bRemove = true;
		if (kind == FORWARD)
		{
			// Visit frees the node it is called for, so the walk must have fetched the neighbour
			// before the call: next when going forward, prev in reverse.
			OCL_EventListForEach(l, Visit, &w);
		}
		else if (kind == REVERSE)
		{
			OCL_EventListForEachReverse(l, Visit, &w);
		}
		else
		{
			EXPECT_EQ(OCL_EventListForEachUntil(l, Visit, &w), 0u);
		}
		EXPECT_EQ(w.visited, kind == REVERSE ? (std::vector<uintptr_t>{4, 3, 2, 1})
		                                     : (std::vector<uintptr_t>{1, 2, 3, 4}));
		// The walk itself emptied the list, so there is nothing left to clear before the next kind
		// builds its own.
		ExpectList(l, {});
	}
}

// A forward walk over duplicates that removes by value takes the earlier copy, never the next node.
TEST_F(OCLListTest, ForwardWalkRemovingDuplicatesByValue)
{
	// Each removal finds the very node being visited, because the copies before it are already
	// gone: two calls leave {6, 5}. A reverse walk would differ, as visiting the last 5 would
	// remove the first one, which had not been visited yet.
	OCLList l = Make({5, 5, 6, 5});
	WALK w;
	w.psOwner = &l;
	w.bRemove = true;
	OCL_EventListForEach(l, Visit, &w);
	EXPECT_EQ(w.visited, (std::vector<uintptr_t>{5, 5, 6, 5}));
	ExpectList(l, {});
}

// ---- Failures -----------------------------------------------------------------------------

TEST_F(OCLListTest, FailedNodeAllocationLeavesTheListUnchanged)
{
	struct CASE
	{
		const char* pszName;
		std::vector<uintptr_t> before;
		bool bPrepend;
	};
	const CASE cases[] = {
	    {"append to empty", {}, false},
	    {"append to three", {1, 2, 3}, false},
	    {"prepend to empty", {}, true},
	    {"prepend to one", {1}, true},
	};
	for (const CASE& c : cases)
	{
		SCOPED_TRACE(c.pszName);
		OCLList l = Make(c.before);
		// A shallow copy that shares its nodes with l. It serves only to compare the end pointers
		// and must not be cleared as well.
		const OCLList saved = l;
		{
			const NoRoomForANode noRoom;
			// Both steps are needed, in this order. With a free block in the pool the node would
			// need no heap memory and the call would succeed, and arming first would fail the slab
			// that noRoom has to open.
			heap_watch::FailCalloc(1);
			EXPECT_EQ(c.bPrepend ? OCL_EventListPrepend(&l, Ev(9)) : OCL_EventListAppend(&l, Ev(9)), 0);
			heap_watch::FailCalloc(0);
		}
		EXPECT_EQ(l.head, saved.head);
		EXPECT_EQ(l.tail, saved.tail);
		ExpectList(l, c.before);
		// The next allocation succeeds again.
		EXPECT_EQ(c.bPrepend ? OCL_EventListPrepend(&l, Ev(9)) : OCL_EventListAppend(&l, Ev(9)), 1);
		EXPECT_EQ(l.count, c.before.size() + 1);
		OCL_EventListClear(&l);
	}
	// The list reports a failed allocation through its result alone; the graph node queue further
	// down adds a message of its own.
	EXPECT_TRUE(Messages().empty());
}

TEST_F(OCLListTest, InconsistentListIsRefusedUnchanged)
{
	OCLList noTail = Make({1, 2});
	// Kept so the list can be repaired. Each half of the test breaks one end only and restores it,
	// and the final clear needs an intact list to free both nodes.
	OCLListNode* psTail = noTail.tail;
	noTail.tail = nullptr;
	// Refused because the head is set while the tail is null. TearDown's count also requires that
	// the refused call kept no node.
	EXPECT_EQ(OCL_EventListAppend(&noTail, Ev(3)), 0);
	EXPECT_EQ(noTail.count, 2u);
	EXPECT_EQ(noTail.tail, nullptr);
	noTail.tail = psTail;

	OCLListNode* psHead = noTail.head;
	noTail.head = nullptr;
	EXPECT_EQ(OCL_EventListPrepend(&noTail, Ev(0)), 0);
	EXPECT_EQ(noTail.count, 2u);
	noTail.head = psHead;
	ExpectList(noTail, {1, 2});
	OCL_EventListClear(&noTail);
}

// ---- Every instance -----------------------------------------------------------------------

template <typename T>
struct INSTANCE
{
	// RUN_INSTANCE fills this struct by position. Several members share a type, such as pfnAppend
	// with pfnPrepend and pfnHead with pfnTail, so a swapped pair would still compile and only
	// show up in the scenario's results.
	const char* pszName;
	OCLList (*pfnInit)();
	int (*pfnAppend)(OCLList*, T);
	int (*pfnIsEmpty)(OCLList);
	int (*pfnPrepend)(OCLList*, T);
	OCLListNode* (*pfnFind)(OCLList, T);
	OCLListNode* (*pfnRemoveNode)(OCLList*, OCLListNode*);
	OCLListNode* (*pfnRemove)(OCLList*, T, int*);
	void (*pfnClear)(OCLList*);
	uint32_t (*pfnCount)(OCLList);
	void (*pfnForEach)(OCLList, OCLListFn<T>, void*);
	void (*pfnForEachReverse)(OCLList, OCLListFn<T>, void*);
	uint32_t (*pfnForEachUntil)(OCLList, OCLListFn<T>, void*);
	OCLListNode* (*pfnHead)(OCLList);
	OCLListNode* (*pfnTail)(OCLList);
};

// Appends each value as a decimal digit, so one number records both the order and the set of
// visits: 1, 2, 3 gives 123 and the reverse gives 321. The 7 returned at value 3 is for the walk
// that can stop.
template <typename T>
uint32_t Sum(T v, void* pvUser)
{
	uintptr_t& acc = *static_cast<uintptr_t*>(pvUser);
	acc = acc * 10 + reinterpret_cast<uintptr_t>(v);
	return reinterpret_cast<uintptr_t>(v) == 3 ? 7 : 0;
}

// One scenario through all fourteen operations of an instance.
template <typename T>
void RunScenario(const INSTANCE<T>& in)
{
	SCOPED_TRACE(in.pszName);
	const auto V = [](uintptr_t v) { return reinterpret_cast<T>(v); };
	OCLList l = in.pfnInit();
	EXPECT_EQ(in.pfnIsEmpty(l), 1);
	EXPECT_EQ(in.pfnAppend(&l, V(2)), 1);
	EXPECT_EQ(in.pfnAppend(&l, V(3)), 1);
	EXPECT_EQ(in.pfnPrepend(&l, V(1)), 1);
	EXPECT_EQ(in.pfnCount(l), 3u);
	EXPECT_EQ(in.pfnIsEmpty(l), 0);
	EXPECT_EQ(in.pfnHead(l)->value, reinterpret_cast<void*>(1));
	EXPECT_EQ(in.pfnTail(l)->value, reinterpret_cast<void*>(3));
	uintptr_t fwd = 0, rev = 0, until = 0;
	in.pfnForEach(l, Sum<T>, &fwd);
	in.pfnForEachReverse(l, Sum<T>, &rev);
	EXPECT_EQ(in.pfnForEachUntil(l, Sum<T>, &until), 7u);
	EXPECT_EQ(fwd, 123u);
	// The reverse walk meets 3 first and gets 7 back, yet goes on to 321: the plain walks ignore
	// the callback's result.
	EXPECT_EQ(rev, 321u);
	// The stopping value is the last node, so the sum is complete even though the walk ended on a
	// non-zero result.
	EXPECT_EQ(until, 123u);
	EXPECT_EQ(in.pfnFind(l, V(2)), l.head->next);
	// Taking out 2 from {1, 2, 3} returns the node after it, which is the tail holding 3. Removing
	// 1 next makes that same node the head.
	EXPECT_EQ(in.pfnRemoveNode(&l, in.pfnFind(l, V(2))), l.tail);
	int iFound = 0;
	EXPECT_EQ(in.pfnRemove(&l, V(1), &iFound), l.head);
	EXPECT_EQ(iFound, 1);
	ExpectList(l, {3});
	in.pfnClear(&l);
	ExpectList(l, {});
}

// Pastes the element name into the fourteen function names and passes it as text for the trace.
// Because the struct's pointers are typed on Type, an instance declared with the wrong element
// type does not compile.
#define RUN_INSTANCE(Elem, Type)                                                                   \
	RunScenario<Type>(INSTANCE<Type>{#Elem,                                                       \
	                                 OCL_##Elem##ListInit,                                       \
	                                 OCL_##Elem##ListAppend,                                     \
	                                 OCL_##Elem##ListIsEmpty,                                    \
	                                 OCL_##Elem##ListPrepend,                                    \
	                                 OCL_##Elem##ListFind,                                       \
	                                 OCL_##Elem##ListRemoveNode,                                 \
	                                 OCL_##Elem##ListRemove,                                     \
	                                 OCL_##Elem##ListClear,                                      \
	                                 OCL_##Elem##ListCount,                                      \
	                                 OCL_##Elem##ListForEach,                                    \
	                                 OCL_##Elem##ListForEachReverse,                             \
	                                 OCL_##Elem##ListForEachUntil,                               \
	                                 OCL_##Elem##ListHead,                                       \
	                                 OCL_##Elem##ListTail})

// A collection is filled and walked with its own element type only.
static_assert(std::is_invocable_v<decltype(&OCL_EventListAppend), OCLList*, _cl_event*>);
// These checks break the build rather than a test. They would fire if a parameter were loosened to
// void*, which accepts any object pointer.
static_assert(!std::is_invocable_v<decltype(&OCL_EventListAppend), OCLList*, _cl_mem*>);
static_assert(!std::is_invocable_v<decltype(&OCL_KernelListFind), OCLList, _cl_program*>);
static_assert(!std::is_invocable_v<decltype(&OCL_CommandListForEach), OCLList, OCLListFn<_cl_event*>,
                                   void*>);

TEST_F(OCLListTest, EveryInstanceBehavesTheSame)
{
	RUN_INSTANCE(Event, _cl_event*);
	RUN_INSTANCE(Context, _cl_context*);
	RUN_INSTANCE(MemObj, _cl_mem*);
	RUN_INSTANCE(Sampler, _cl_sampler*);
	RUN_INSTANCE(GraphNode, OCLGraphNode*);
	RUN_INSTANCE(CommandQueue, _cl_command_queue*);
	RUN_INSTANCE(Program, _cl_program*);
	RUN_INSTANCE(SyncObjectBlock, OCLSyncObjectBlock*);
	RUN_INSTANCE(Command, OCLCommand*);
	RUN_INSTANCE(DestructorCallback, OCLDestructorCallback*);
	RUN_INSTANCE(Mapping, OCLMapping*);
	RUN_INSTANCE(Kernel, _cl_kernel*);
	RUN_INSTANCE(EventSyncPrim, OCLEventSyncPrim*);
	RUN_INSTANCE(DeferredTask, OCLDeferredTask*);
	// Every removal by value in the scenario is a hit, so no instance has a reason to log.
	EXPECT_TRUE(Messages().empty());
}

// The graph code's queue of nodes gives them back in the order they went in; a push that cannot
// get memory is logged and leaves the queue as it was.
TEST_F(OCLListTest, TheGraphNodeQueueIsFirstInFirstOut)
{
	const auto N = [](uintptr_t v) { return reinterpret_cast<OCLGraphNode*>(v); };
	OCLGraphNodeQueue* q = OCL_CreateGraphNodeQueue();
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(OCL_GraphNodeQueueIsEmpty(q), 1u);
	EXPECT_EQ(OCL_GraphNodeQueueCount(q), 0u);
	EXPECT_EQ(OCL_GraphNodeQueuePeek(q), nullptr);
	EXPECT_EQ(OCL_GraphNodeQueuePop(q), nullptr);
	for (uintptr_t v : {1, 2, 3}) EXPECT_EQ(OCL_GraphNodeQueuePush(q, N(v)), 1u);
	EXPECT_EQ(OCL_GraphNodeQueueCount(q), 3u);
	EXPECT_EQ(OCL_GraphNodeQueueIsEmpty(q), 0u);
	EXPECT_EQ(OCL_GraphNodeQueuePeek(q), N(1));
	EXPECT_EQ(OCL_GraphNodeQueueCount(q), 3u) << "a peek takes nothing";
	EXPECT_EQ(OCL_GraphNodeQueuePop(q), N(1));
	// Covers the peek and pop on the empty queue too: both return null without logging.
	EXPECT_TRUE(Messages().empty());
	{
		const NoRoomForANode noRoom;
		heap_watch::FailCalloc(1);
		EXPECT_EQ(OCL_GraphNodeQueuePush(q, N(4)), 0u);
		heap_watch::FailCalloc(0);
	}
	EXPECT_EQ(Messages(), std::vector<std::string>({"Failed to add item to queue."}));
	// Three were pushed and one popped, so the failed push must leave two.
	EXPECT_EQ(OCL_GraphNodeQueueCount(q), 2u);
	EXPECT_EQ(OCL_GraphNodeQueuePush(q, N(5)), 1u);
	std::vector<uintptr_t> popped;
	while (!OCL_GraphNodeQueueIsEmpty(q)) popped.push_back(reinterpret_cast<uintptr_t>(OCL_GraphNodeQueuePop(q)));
	// The 4 is absent because its push failed, and 5 follows 3 directly.
	EXPECT_EQ(popped, std::vector<uintptr_t>({2, 3, 5}));
	EXPECT_EQ(OCL_GraphNodeQueuePush(q, N(6)), 1u);
	// The stored 6 is not a real address, so destroying the queue must free its node without
	// following the value. TearDown's leak check confirms that the node went.
	OCL_DestroyGraphNodeQueue(q);  // with a node still queued: everything it holds goes
	// Destroying a null queue is accepted and does nothing harmful to the test.
	OCL_DestroyGraphNodeQueue(nullptr);
}

} // namespace
