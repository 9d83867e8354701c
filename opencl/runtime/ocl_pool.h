// The small blocks every command makes: list nodes, events, commands, graph nodes, a transfer's
// data and the event registry's entries, carved from 64 kB slabs, one list of slabs per size.
//
// Why not the C heap: a deep queue makes some thirty of these blocks per command, and the heap
// hands them out wherever its free lists of each size last left off, so that past a few thousand
// commands one command's blocks lie scattered over megabytes the processor no longer caches. A
// slab holds blocks of one size only, handed out in order from a fresh slab and the last freed
// first from a used one, so that the blocks made one after another lie side by side; and a slab
// whose blocks are all free stays for the next commands (up to kKeptEmptySlabs), so that a queue
// filled and drained again and again takes the same slabs each time. What a deep queue grew is
// given back once the runtime is at rest (AtRest: the last context released), not while contexts
// live: a slab made and freed again for every few hundred commands costs more than the commands.
//
// A slab starts at a multiple of its size, with a header that names its size class: Free finds
// the slab of a block from the block's address alone. Blocks are 8-byte aligned, and aligned to
// 16 bytes when their size is a multiple of 16 (as a record that needs it has).
//
// Under AddressSanitizer the slabs run as everywhere else, with the sanitizer watching them: the
// slab headers, free blocks and blocks never handed out are poisoned (a use of a freed block is a
// use-after-poison report), and a free of a pointer that is no block in use of the pool (a heap
// pointer, a block freed twice, a pointer inside a block, a size of another class) is reported as
// the sanitizer reports a bad free. The leak check sees heap blocks only, and a slab is one,
// reachable from the pool, so each block in use there has a heap block of one byte of its own, made
// with it (its stack is the record's) and freed with it; blocks still in use when the runtime comes
// to rest were never freed by it, and their heap blocks are left to the leak check, which reports
// them at exit unless the block is freed after all.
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
	// Blocks start a cache line into the slab, after its header.
	static constexpr size_t kHeaderBytes = 64;
	// Slabs whose blocks are all free stay for reuse, up to this many in the pool (32 MB): a queue
	// no deeper than one before it then takes no slab from the heap.
	static constexpr uint32_t kKeptEmptySlabs = 512;

	OCLBlockPool();
	// Frees the slabs that have a free block; a full slab is on no list and stays.
	~OCLBlockPool();
	OCLBlockPool(const OCLBlockPool&) = delete;
	OCLBlockPool& operator=(const OCLBlockPool&) = delete;

	// A zeroed block of uiBytes; null when 0 or more than kLargestBlock bytes are asked for, or
	// when the heap has no room for a slab.
	void* Calloc(size_t uiBytes);
	// A block of this pool, or null (nothing).
	void Free(void* pv);
	// The same for a block made with uiBytes (checked under AddressSanitizer: a block of another
	// size class is reported).
	void Free(void* pv, size_t uiBytes);

	// Every slab whose blocks are all free goes back to the heap; under AddressSanitizer the blocks
	// still in use are handed to the leak check (above). The number of slabs given back.
	uint32_t AtRest();

	uint64_t BlocksInUse() const;
	// Slabs the pool holds.
	uint32_t Slabs() const;
	// Blocks a slab of blocks of uiBytes holds (0 for a size the pool does not serve).
	static uint32_t BlocksPerSlab(size_t uiBytes);

private:
	struct Slab;
	struct Checks;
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
	void* TakeBlock(SizeClass* psClass, uint32_t ui32BlockBytes);
	Slab* GiveBlock(void* pv, size_t uiClass);
	void ReleaseSlab(Slab* psSlab);
	static void Link(SizeClass* psClass, Slab* psSlab);
	static void Unlink(SizeClass* psClass, Slab* psSlab);

	std::atomic<uint32_t> m_ui32EmptySlabs{0}; // slabs kept with every block free
	SizeClass m_asClasses[kClasses];
	Checks* m_psChecks = nullptr; // under AddressSanitizer only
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
