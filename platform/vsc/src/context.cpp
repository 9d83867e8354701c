// Back-end contexts: each keeps the allocator and debug callback its creator passed, which every
// later operation on the context uses.
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "vsc.h"
#include "backend_faults.h"
#include "vsc_test.h"

// Creates and destroys contexts through the caller's own allocator, and lets tests make chosen
// back-end calls fail. Armed countdowns and recorded refusal texts are process-wide and share one
// lock, while the live-context count is atomic. Creation consults the countdowns before it
// allocates, and destruction acts only on a context whose tag matches.
struct LMCVARIDEX_CONTEXT_TAG {
    uint32_t ui32Tag;
    LMCVARIDEX_ALLOC_FN pfnAlloc;
    LMCVARIDEX_FREE_FN pfnFree;
    LMCVARIDEX_DEBUG_FN pfnDebug;
};

namespace {

constexpr uint32_t kContextTag = 0x56445843u; // 'VDXC'
std::atomic<int> g_liveContexts{0};
std::mutex g_faultLock;
std::map<std::string, uint32_t, std::less<>> g_faults;  // found by the caller's text, with no copy
std::vector<std::string> g_refusals;  // the latest kKeptRefusals; guarded by g_faultLock
constexpr size_t kKeptRefusals = 256;

}  // namespace

bool BackendShouldFail(const char* function) {
    std::lock_guard<std::mutex> guard(g_faultLock);
    auto it = g_faults.find(function);
    // Each call for an armed name uses up one count: armed with 3, two calls return false, the
    // third returns true and removes the entry.
    if (it == g_faults.end() || --it->second != 0) return false;
    g_faults.erase(it);
    return true;
}

extern "C" LMCVARIDEX_CONTEXT LMCVaridexCreateContext(LMCVARIDEX_ALLOC_FN pfnAlloc,
                                                      LMCVARIDEX_FREE_FN pfnFree, uint32_t,
                                                      LMCVARIDEX_DEBUG_FN pfnDebug, uint32_t,
                                                      uint32_t, uint32_t, uint32_t, uint32_t) {
    // The pointer checks come first, so a call rejected for a missing allocator does not use up an
    // armed count.
    if (!pfnAlloc || !pfnFree || BackendShouldFail("LMCVaridexCreateContext")) return nullptr;
    void* mem = pfnAlloc(sizeof(LMCVARIDEX_CONTEXT_TAG));
    if (!mem) return nullptr;
    auto* ctx = new (mem) LMCVARIDEX_CONTEXT_TAG{kContextTag, pfnAlloc, pfnFree, pfnDebug};
    ++g_liveContexts;
    return ctx;
}

extern "C" void LMCVaridexDestroyContext(LMCVARIDEX_CONTEXT hContext) {
    if (!hContext || hContext->ui32Tag != kContextTag) return;
    hContext->ui32Tag = 0;
    LMCVARIDEX_FREE_FN pfnFree = hContext->pfnFree;
    pfnFree(hContext);
    --g_liveContexts;
}

void VscTestFailCall(const char* pszFunction, uint32_t ui32Nth) {
    // Zero is refused because the unsigned countdown would wrap on its first decrement.
    if (!pszFunction || ui32Nth == 0) return;
    std::lock_guard<std::mutex> guard(g_faultLock);
    // Arming a name again replaces its remaining count.
    g_faults[pszFunction] = ui32Nth;
}

void BackendReportRefusal(LMCVARIDEX_CONTEXT hContext, const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(g_faultLock);
        // At 256 entries the oldest goes first, so the size never exceeds the cap.
        if (g_refusals.size() == kKeptRefusals) g_refusals.erase(g_refusals.begin());
        g_refusals.push_back(text);
    }
    // Called after the lock is released, so a callback may call VscTestRefusals without
    // deadlocking.
    if (hContext && hContext->pfnDebug) hContext->pfnDebug(hContext, "%s", text.c_str());
}

std::vector<std::string> VscTestRefusals() {
    std::lock_guard<std::mutex> guard(g_faultLock);
    return g_refusals;
}

void VscTestClearFaults() {
    {
        std::lock_guard<std::mutex> guard(g_faultLock);
        g_faults.clear();
        g_refusals.clear();
    }
    BackendClearReplacedConstants();
}

int VscTestLiveContexts() { return g_liveContexts.load(); }
