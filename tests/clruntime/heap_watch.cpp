// Wrapped calloc, aligned_alloc and free; see heap_watch.h.
#include "heap_watch.h"

#include <cstddef>
#include <mutex>
#include <unordered_set>

// One mutex guards a countdown and a set of live pointers: the allocating wrappers run the
// countdown and record what they return, and the freeing wrapper takes it out again.
extern "C" void* __real_calloc(size_t n, size_t size);
extern "C" void* __real_aligned_alloc(size_t alignment, size_t size);
extern "C" void __real_free(void* pv);

namespace
{

std::mutex g_mutex;
uint32_t g_ui32FailIn = 0;

std::unordered_set<void*>& Live()
{
	// Allocated once and never destroyed, since free can still be called during static destruction
	// at exit.
	static std::unordered_set<void*>* psLive = new std::unordered_set<void*>();
	return *psLive;
}

} // namespace

namespace
{

template <typename Alloc>
void* Watched(Alloc alloc)
{
	std::lock_guard<std::mutex> lock(g_mutex);
	if (g_ui32FailIn != 0 && --g_ui32FailIn == 0)
	{
		return nullptr;
	}
	void* pv = alloc();
	if (pv != nullptr)
	{
		Live().insert(pv);
	}
	return pv;
}

} // namespace

extern "C" void* __wrap_calloc(size_t n, size_t size)
{
	return Watched([=] { return __real_calloc(n, size); });
}

extern "C" void* __wrap_aligned_alloc(size_t alignment, size_t size)
{
	return Watched([=] { return __real_aligned_alloc(alignment, size); });
}

extern "C" void __wrap_free(void* pv)
{
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		// Erased before the real free; afterwards another thread could receive the same address
		// and lose its entry.
		Live().erase(pv);
	}
	__real_free(pv);
}

namespace heap_watch
{

void FailCalloc(uint32_t ui32Nth)
{
	std::lock_guard<std::mutex> lock(g_mutex);
	g_ui32FailIn = ui32Nth;
}

int LiveBlocks()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	return int(Live().size());
}

} // namespace heap_watch
