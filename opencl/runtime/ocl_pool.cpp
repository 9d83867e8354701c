// Slabs of small blocks; see ocl_pool.h.
#include "opencl/runtime/ocl_pool.h"

#include <cstdlib>
#include <cstring>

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

namespace
{

// Blocks start a cache line into the slab, 16-byte aligned.
constexpr size_t kHeaderBytes = 64;

} // namespace

OCLBlockPool::OCLBlockPool(bool bSlabs) : m_bSlabs(bSlabs) {}

OCLBlockPool::~OCLBlockPool()
{
	for (SizeClass& sClass : m_asClasses)
	{
		while (sClass.psRoom != nullptr)
		{
			Slab* psSlab = sClass.psRoom;
			Unlink(&sClass, psSlab);
			free(psSlab);
		}
	}
}

OCLBlockPool::Slab* OCLBlockPool::SlabOf(void* pv)
{
	return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(pv) & ~(uintptr_t(kSlabBytes) - 1));
}

void OCLBlockPool::Link(SizeClass* psClass, Slab* psSlab)
{
	psSlab->psPrev = nullptr;
	psSlab->psNext = psClass->psRoom;
	if (psClass->psRoom != nullptr)
	{
		psClass->psRoom->psPrev = psSlab;
	}
	psClass->psRoom = psSlab;
}

void OCLBlockPool::Unlink(SizeClass* psClass, Slab* psSlab)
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

OCLBlockPool::Slab* OCLBlockPool::NewSlab(SizeClass* psClass, uint32_t ui32BlockBytes)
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
	return psSlab;
}

void* OCLBlockPool::Calloc(size_t uiBytes)
{
	if (uiBytes == 0 || uiBytes > kLargestBlock)
	{
		return nullptr;
	}
	if (!m_bSlabs)
	{
		void* pv = calloc(1, uiBytes);
		if (pv != nullptr)
		{
			m_ui64Loose++;
		}
		return pv;
	}
	const size_t uiClass = (uiBytes + kGranule - 1) / kGranule - 1;
	const auto ui32BlockBytes = static_cast<uint32_t>((uiClass + 1) * kGranule);
	SizeClass* psClass = &m_asClasses[uiClass];
	void* pv = nullptr;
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
		if (psSlab->pvFree != nullptr)
		{
			pv = psSlab->pvFree;
			memcpy(&psSlab->pvFree, pv, sizeof(void*));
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
	}
	memset(pv, 0, ui32BlockBytes);
	return pv;
}

void OCLBlockPool::Free(void* pv)
{
	if (pv == nullptr)
	{
		return;
	}
	if (!m_bSlabs)
	{
		m_ui64Loose--;
		free(pv);
		return;
	}
	Slab* psSlab = SlabOf(pv);
	SizeClass* psClass = psSlab->psClass;
	Slab* psRelease = nullptr;
	{
		std::lock_guard<std::mutex> sGuard(psClass->sLock);
		memcpy(pv, &psSlab->pvFree, sizeof(void*));
		psSlab->pvFree = pv;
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
			psRelease = psSlab;
		}
		psClass->ui64InUse--;
	}
	free(psRelease);
}

uint64_t OCLBlockPool::BlocksInUse() const
{
	uint64_t ui64InUse = m_ui64Loose;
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
		OCL_PoolFree(pv);
	}
	else
	{
		free(pv);
	}
}

OCLBlockPool& OCL_GetBlockPool()
{
	// Never destroyed: a record may be freed by another library's exit handler after this one's.
	static OCLBlockPool* const psPool = new OCLBlockPool(OCL_POOL_UNDER_ASAN == 0);
	return *psPool;
}
