// Slabs of small blocks; see ocl_pool.h.
#include "opencl/runtime/ocl_pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#if defined(__SANITIZE_ADDRESS__)
#define OCL_POOL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OCL_POOL_UNDER_ASAN 1
#endif
#endif
#ifndef OCL_POOL_UNDER_ASAN
#define OCL_POOL_UNDER_ASAN 0
#endif

#if OCL_POOL_UNDER_ASAN
#include <unordered_map>
#include <unordered_set>
// The pool's own reads and writes of what it keeps poisoned: slab headers and free blocks.
#define OCL_POOL_UNWATCHED __attribute__((no_sanitize_address))
#else
#define OCL_POOL_UNWATCHED
#endif

// The header at the start of a slab; the blocks follow it.
struct OCLBlockPool::Slab
{
	Slab* psNext; // in the size class's slabs with room
	Slab* psPrev;
	void* pvFree; // freed blocks, each holding the next
	SizeClass* psClass;
	uint32_t ui32BlockBytes;
	uint32_t ui32Capacity; // blocks in the slab
	uint32_t ui32Carved;   // blocks handed out at least once; those past it were never touched
	uint32_t ui32Live;     // blocks in use
};

#if OCL_POOL_UNDER_ASAN
// What the sanitizer's checks of the pool need beside the slabs: which slabs are the pool's, and
// the heap block that stands for each block in use before the leak check.
struct OCLBlockPool::Checks
{
	std::mutex sLock;
	std::unordered_set<uintptr_t> sSlabs;
	std::unordered_map<uintptr_t, void*> sWitnesses; // block in use -> its heap block
	// Blocks in use when the runtime came to rest -> their heap block's address, complemented so
	// that the leak check does not count it as a reference.
	std::unordered_map<uintptr_t, uintptr_t> sLeftToLeakCheck;
};
#else
struct OCLBlockPool::Checks
{
};
#endif

namespace
{

// A free block holds the next free block of its slab.
struct FreeBlock
{
	FreeBlock* psNext;
};

size_t ClassOf(size_t uiBytes) { return (uiBytes + OCLBlockPool::kGranule - 1) / OCLBlockPool::kGranule - 1; }

// A free of a size no block has: matches no class.
constexpr size_t kNoClass = ~size_t(0);
// A free that names no size: any class.
constexpr size_t kAnyClass = kNoClass - 1;

#if OCL_POOL_UNDER_ASAN
// Reported as the sanitizer reports a bad access, with the free's stack and what the address is;
// the line before it says what was wrong.
[[noreturn]] void ReportBadFree(const char* pszWhat, void* pv)
{
	fprintf(stderr, "OCLBlockPool: %s: %p\n", pszWhat, pv);
	__asan_report_error(__builtin_return_address(0), __builtin_frame_address(0), __builtin_frame_address(0), pv, 1,
	                    1);
	abort();
}
#endif

} // namespace

OCLBlockPool::OCLBlockPool()
{
#if OCL_POOL_UNDER_ASAN
	m_psChecks = new Checks;
#endif
}

OCL_POOL_UNWATCHED OCLBlockPool::~OCLBlockPool()
{
	for (SizeClass& sClass : m_asClasses)
	{
		while (sClass.psRoom != nullptr)
		{
			Slab* psSlab = sClass.psRoom;
			Unlink(&sClass, psSlab);
			ReleaseSlab(psSlab);
		}
	}
	delete m_psChecks;
}

OCLBlockPool::Slab* OCLBlockPool::SlabOf(void* pv)
{
	return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(pv) & ~(uintptr_t(kSlabBytes) - 1));
}

OCL_POOL_UNWATCHED void OCLBlockPool::Link(SizeClass* psClass, Slab* psSlab)
{
	psSlab->psPrev = nullptr;
	psSlab->psNext = psClass->psRoom;
	if (psClass->psRoom != nullptr)
	{
		psClass->psRoom->psPrev = psSlab;
	}
	psClass->psRoom = psSlab;
}

OCL_POOL_UNWATCHED void OCLBlockPool::Unlink(SizeClass* psClass, Slab* psSlab)
{
	if (psSlab->psPrev != nullptr)
	{
		psSlab->psPrev->psNext = psSlab->psNext;
	}
	else
	{
		psClass->psRoom = psSlab->psNext;
	}
	if (psSlab->psNext != nullptr)
	{
		psSlab->psNext->psPrev = psSlab->psPrev;
	}
	psSlab->psNext = psSlab->psPrev = nullptr;
}

OCL_POOL_UNWATCHED OCLBlockPool::Slab* OCLBlockPool::NewSlab(SizeClass* psClass, uint32_t ui32BlockBytes)
{
	static_assert(sizeof(Slab) <= kHeaderBytes, "the slab header fits its line");
	auto* psSlab = static_cast<Slab*>(aligned_alloc(kSlabBytes, kSlabBytes));
	if (psSlab == nullptr)
	{
		return nullptr;
	}
	psSlab->pvFree = nullptr;
	psSlab->psClass = psClass;
	psSlab->ui32BlockBytes = ui32BlockBytes;
	psSlab->ui32Capacity = static_cast<uint32_t>((kSlabBytes - kHeaderBytes) / ui32BlockBytes);
	psSlab->ui32Carved = 0;
	psSlab->ui32Live = 0;
	Link(psClass, psSlab);
	psClass->ui32Slabs++;
#if OCL_POOL_UNDER_ASAN
	{
		std::lock_guard<std::mutex> sGuard(m_psChecks->sLock);
		m_psChecks->sSlabs.insert(reinterpret_cast<uintptr_t>(psSlab));
	}
	ASAN_POISON_MEMORY_REGION(psSlab, kSlabBytes);
#endif
	return psSlab;
}

void OCLBlockPool::ReleaseSlab(Slab* psSlab)
{
#if OCL_POOL_UNDER_ASAN
	{
		std::lock_guard<std::mutex> sGuard(m_psChecks->sLock);
		m_psChecks->sSlabs.erase(reinterpret_cast<uintptr_t>(psSlab));
	}
	ASAN_UNPOISON_MEMORY_REGION(psSlab, kSlabBytes);
#endif
	free(psSlab);
}

OCL_POOL_UNWATCHED void* OCLBlockPool::TakeBlock(SizeClass* psClass, uint32_t ui32BlockBytes)
{
	std::lock_guard<std::mutex> sGuard(psClass->sLock);
	Slab* psSlab = psClass->psRoom;
	if (psSlab == nullptr)
	{
		if ((psSlab = NewSlab(psClass, ui32BlockBytes)) == nullptr)
		{
			return nullptr;
		}
	}
	else if (psSlab->ui32Live == 0)
	{
		m_ui32EmptySlabs--;
	}
	void* pv = nullptr;
	if (psSlab->pvFree != nullptr)
	{
		pv = psSlab->pvFree;
		psSlab->pvFree = static_cast<FreeBlock*>(pv)->psNext;
	}
	else
	{
		pv = reinterpret_cast<uint8_t*>(psSlab) + kHeaderBytes + size_t(psSlab->ui32Carved) * ui32BlockBytes;
		psSlab->ui32Carved++;
	}
	if (++psSlab->ui32Live == psSlab->ui32Capacity)
	{
		Unlink(psClass, psSlab);
	}
	psClass->ui64InUse++;
	return pv;
}

// Returns the slab to give back to the heap, when the block was the last in use of a slab beyond
// those kept.
OCL_POOL_UNWATCHED OCLBlockPool::Slab* OCLBlockPool::GiveBlock(void* pv, size_t uiClass)
{
	Slab* psSlab = SlabOf(pv);
#if OCL_POOL_UNDER_ASAN
	{
		std::lock_guard<std::mutex> sGuard(m_psChecks->sLock);
		if (m_psChecks->sSlabs.count(reinterpret_cast<uintptr_t>(psSlab)) == 0)
		{
			ReportBadFree("free of a pointer that is no block of the pool", pv);
		}
		const uintptr_t uiOffset = reinterpret_cast<uintptr_t>(pv) - reinterpret_cast<uintptr_t>(psSlab);
		if (uiOffset < kHeaderBytes || (uiOffset - kHeaderBytes) % psSlab->ui32BlockBytes != 0)
		{
			ReportBadFree("free of a pointer inside a block", pv);
		}
		if (__asan_address_is_poisoned(pv))
		{
			ReportBadFree("free of a block not in use", pv);
		}
		if (uiClass != kAnyClass && uiClass != ClassOf(psSlab->ui32BlockBytes))
		{
			ReportBadFree("free of a block of another size class", pv);
		}
		const uintptr_t uiBlock = reinterpret_cast<uintptr_t>(pv);
		if (auto it = m_psChecks->sWitnesses.find(uiBlock); it != m_psChecks->sWitnesses.end())
		{
			free(it->second);
			m_psChecks->sWitnesses.erase(it);
		}
		else if (auto left = m_psChecks->sLeftToLeakCheck.find(uiBlock); left != m_psChecks->sLeftToLeakCheck.end())
		{
			free(reinterpret_cast<void*>(~left->second));
			m_psChecks->sLeftToLeakCheck.erase(left);
		}
	}
#else
	(void)uiClass;
#endif
	SizeClass* psClass = psSlab->psClass;
	std::lock_guard<std::mutex> sGuard(psClass->sLock);
	static_cast<FreeBlock*>(pv)->psNext = static_cast<FreeBlock*>(psSlab->pvFree);
	psSlab->pvFree = pv;
	ASAN_POISON_MEMORY_REGION(pv, psSlab->ui32BlockBytes);
	psClass->ui64InUse--;
	if (psSlab->ui32Live-- == psSlab->ui32Capacity)
	{
		Link(psClass, psSlab);
	}
	// An empty slab stays for the blocks to come, up to kKeptEmptySlabs in the pool.
	if (psSlab->ui32Live == 0 && m_ui32EmptySlabs.fetch_add(1) >= kKeptEmptySlabs)
	{
		m_ui32EmptySlabs--;
		Unlink(psClass, psSlab);
		psClass->ui32Slabs--;
		return psSlab;
	}
	return nullptr;
}

void* OCLBlockPool::Calloc(size_t uiBytes)
{
	if (uiBytes == 0 || uiBytes > kLargestBlock)
	{
		return nullptr;
	}
	const size_t uiClass = ClassOf(uiBytes);
#if OCL_POOL_UNDER_ASAN
	// Made first, so that its stack is the caller's and a failure changes nothing.
	void* pvWitness = malloc(1);
	if (pvWitness == nullptr)
	{
		return nullptr;
	}
#endif
	void* pv = TakeBlock(&m_asClasses[uiClass], static_cast<uint32_t>((uiClass + 1) * kGranule));
#if OCL_POOL_UNDER_ASAN
	if (pv == nullptr)
	{
		free(pvWitness);
		return nullptr;
	}
	{
		std::lock_guard<std::mutex> sGuard(m_psChecks->sLock);
		m_psChecks->sWitnesses[reinterpret_cast<uintptr_t>(pv)] = pvWitness;
	}
	// The bytes past those asked for stay poisoned.
	ASAN_UNPOISON_MEMORY_REGION(pv, uiBytes);
#else
	if (pv == nullptr)
	{
		return nullptr;
	}
#endif
	memset(pv, 0, uiBytes);
	return pv;
}

void OCLBlockPool::Free(void* pv) { Free(pv, 0); }

void OCLBlockPool::Free(void* pv, size_t uiBytes)
{
	if (pv == nullptr)
	{
		return;
	}
	const size_t uiClass = uiBytes == 0 ? kAnyClass : uiBytes > kLargestBlock ? kNoClass : ClassOf(uiBytes);
	if (Slab* psRelease = GiveBlock(pv, uiClass))
	{
		ReleaseSlab(psRelease);
	}
}

OCL_POOL_UNWATCHED uint32_t OCLBlockPool::AtRest()
{
	uint32_t ui32Released = 0;
	for (SizeClass& sClass : m_asClasses)
	{
		Slab* psEmpty = nullptr; // chained through psNext
		{
			std::lock_guard<std::mutex> sGuard(sClass.sLock);
			for (Slab* psSlab = sClass.psRoom; psSlab != nullptr;)
			{
				Slab* psNext = psSlab->psNext;
				if (psSlab->ui32Live == 0)
				{
					Unlink(&sClass, psSlab);
					sClass.ui32Slabs--;
					m_ui32EmptySlabs--;
					psSlab->psNext = psEmpty;
					psEmpty = psSlab;
				}
				psSlab = psNext;
			}
		}
		while (psEmpty != nullptr)
		{
			Slab* psNext = psEmpty->psNext;
			ReleaseSlab(psEmpty);
			psEmpty = psNext;
			ui32Released++;
		}
	}
#if OCL_POOL_UNDER_ASAN
	std::lock_guard<std::mutex> sGuard(m_psChecks->sLock);
	for (const auto& sEntry : m_psChecks->sWitnesses)
	{
		m_psChecks->sLeftToLeakCheck[sEntry.first] = ~reinterpret_cast<uintptr_t>(sEntry.second);
	}
	m_psChecks->sWitnesses.clear();
#endif
	return ui32Released;
}

uint64_t OCLBlockPool::BlocksInUse() const
{
	uint64_t ui64InUse = 0;
	for (const SizeClass& sClass : m_asClasses)
	{
		std::lock_guard<std::mutex> sGuard(sClass.sLock);
		ui64InUse += sClass.ui64InUse;
	}
	return ui64InUse;
}

uint32_t OCLBlockPool::Slabs() const
{
	uint32_t ui32Slabs = 0;
	for (const SizeClass& sClass : m_asClasses)
	{
		std::lock_guard<std::mutex> sGuard(sClass.sLock);
		ui32Slabs += sClass.ui32Slabs;
	}
	return ui32Slabs;
}

uint32_t OCLBlockPool::BlocksPerSlab(size_t uiBytes)
{
	if (uiBytes == 0 || uiBytes > kLargestBlock)
	{
		return 0;
	}
	return static_cast<uint32_t>((kSlabBytes - kHeaderBytes) / ((ClassOf(uiBytes) + 1) * kGranule));
}

namespace
{

bool FitsABlock(size_t uiCount, size_t uiBytes)
{
	return uiCount <= OCLBlockPool::kLargestBlock && uiBytes <= OCLBlockPool::kLargestBlock &&
	       uiCount * uiBytes <= OCLBlockPool::kLargestBlock;
}

} // namespace

void* OCL_PoolCallocArray(size_t uiCount, size_t uiBytes)
{
	if (uiCount == 0 || uiBytes == 0)
	{
		return nullptr;
	}
	return FitsABlock(uiCount, uiBytes) ? OCL_PoolCalloc(uiCount * uiBytes) : calloc(uiCount, uiBytes);
}

void OCL_PoolFreeArray(void* pv, size_t uiCount, size_t uiBytes)
{
	if (FitsABlock(uiCount, uiBytes))
	{
		OCL_GetBlockPool().Free(pv, uiCount * uiBytes);
	}
	else
	{
		free(pv);
	}
}

OCLBlockPool& OCL_GetBlockPool()
{
	// Never destroyed: a record may be freed by another library's exit handler after this one's.
	static OCLBlockPool* const psPool = new OCLBlockPool();
	return *psPool;
}
