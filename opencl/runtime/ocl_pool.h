// The small blocks every command makes: list nodes, events, commands, graph nodes, a transfer's
// data and the event registry's entries, carved from 64 kB slabs, one list of slabs per size.
//
// Why not the C heap: a deep queue makes some thirty of these blocks per command, and the heap
// hands them out wherever its free lists of each size last left off, so that past a few thousand
// commands one command's blocks lie scattered over megabytes the processor no longer caches. A
// slab holds blocks of one size only, handed out in order from a fresh slab and the last freed
// first from a used one, so that the blocks made one after another lie side by side; and a slab
// whose blocks are all free stays for the next commands (up to kKeptEmptySlabs), so that a queue
// filled and drained again and again takes the same slabs each time.
//
// A slab starts at a multiple of its size, with a header that names its size class: Free finds
// the slab of a block from the block's address alone. Blocks are 8-byte aligned, and aligned to
// 16 bytes when their size is a multiple of 16 (as a record that needs it has).
//
// Under AddressSanitizer the runtime's pool hands every block to the heap instead (its checks see
// heap blocks only: a leaked or reused block of a slab would go unseen).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

class OCLBlockPool
{
public:
	static constexpr size_t kSlabBytes = 64 * 1024;
	static constexpr size_t kLargestBlock = 512;
	static constexpr size_t kGranule = 8;
	// Slabs whose blocks are all free stay for reuse, up to this many in the pool (32 MB): a queue
	// no deeper than one before it then takes no slab from the heap.
	static constexpr uint32_t kKeptEmptySlabs = 512;

	// bSlabs false: each block is its own calloc, freed by free.
	explicit OCLBlockPool(bool bSlabs);
	// Frees the slabs that have a free block; a full slab is on no list and stays.
	~OCLBlockPool();
	OCLBlockPool(const OCLBlockPool&) = delete;
	OCLBlockPool& operator=(const OCLBlockPool&) = delete;

	// A zeroed block of uiBytes; null when 0 or more than kLargestBlock bytes are asked for, or
	// when the heap has no room for a slab.
	void* Calloc(size_t uiBytes);
	// A block of this pool, or null (nothing).
	void Free(void* pv);

	bool HasSlabs() const { return m_bSlabs; }
	uint64_t BlocksInUse() const;
	// Slabs the pool holds (0 without slabs).
	uint32_t Slabs() const;

private:
	struct Slab;
	struct SizeClass
	{
		mutable std::mutex sLock;
		Slab* psRoom = nullptr; // slabs with a free block, the one to fill first at the head
		uint32_t ui32Slabs = 0;
		uint64_t ui64InUse = 0;
	};
	static constexpr size_t kClasses = kLargestBlock / kGranule;

	static Slab* SlabOf(void* pv);
	Slab* NewSlab(SizeClass* psClass, uint32_t ui32BlockBytes);
	static void Link(SizeClass* psClass, Slab* psSlab);
	static void Unlink(SizeClass* psClass, Slab* psSlab);

	const bool m_bSlabs;
	std::atomic<uint64_t> m_ui64Loose{0};     // blocks in use without slabs
	std::atomic<uint32_t> m_ui32EmptySlabs{0}; // slabs kept with every block free
	SizeClass m_asClasses[kClasses];
};

// The runtime's pool, made on first use and kept until the process ends (records may be freed
// while the process exits).
OCLBlockPool& OCL_GetBlockPool();

inline void* OCL_PoolCalloc(size_t uiBytes) { return OCL_GetBlockPool().Calloc(uiBytes); }
inline void OCL_PoolFree(void* pv) { OCL_GetBlockPool().Free(pv); }

// A zeroed array of uiCount records of uiBytes each: a block of the pool when it fits one, else
// the C heap. It is freed with the same count and size. Null when uiCount is 0 or out of memory.
void* OCL_PoolCallocArray(size_t uiCount, size_t uiBytes);
void OCL_PoolFreeArray(void* pv, size_t uiCount, size_t uiBytes);

// A standard allocator over the runtime's pool, for the runtime's standard containers: requests
// that fit a block go to the pool, others to the C heap (OCL_PoolCallocArray).
template <typename T>
struct OCLPoolAllocator
{
	using value_type = T;
	OCLPoolAllocator() = default;
	template <typename U>
	OCLPoolAllocator(const OCLPoolAllocator<U>&) noexcept
	{
	}
	T* allocate(size_t n)
	{
		void* pv = OCL_PoolCallocArray(n, sizeof(T));
		if (pv == nullptr)
		{
			throw std::bad_alloc();
		}
		return static_cast<T*>(pv);
	}
	void deallocate(T* p, size_t n) noexcept { OCL_PoolFreeArray(p, n, sizeof(T)); }
	template <typename U>
	bool operator==(const OCLPoolAllocator<U>&) const noexcept
	{
		return true;
	}
	template <typename U>
	bool operator!=(const OCLPoolAllocator<U>&) const noexcept
	{
		return false;
	}
};
