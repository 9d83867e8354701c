// The runtime's mutexes below the global mutex: counts, the event lock, the compiler module, heaps
// and lists. They nest in one order only, the event free list's mutex outermost and the block
// pool's locks innermost (docs/opencl.md, "Locking"), none is taken twice by one thread and none
// is destroyed while in use, so a lock the services refuse is a fault of the runtime: it is
// logged, and the caller goes on without the mutex (and does not unlock it).
//
// Calls only the services' mutexes and the runtime's log.
#pragma once

#include "opencl/runtime/ocl_log.h"
#include "svcbridge.h"

// Takes the mutex: true once held, false (logged with pszWhat) when the services refuse it.
inline bool OCL_LockLeafMutex(LMCSRV_MUTEX hMutex, const char* pszWhat)
{
	const LMCSRV_ERROR eError = LMCSRVLockMutex(hMutex);
	if (eError != LMCSRV_OK)
	{
		OCL_Log("Failed to lock %s (%d)", pszWhat, eError);
		return false;
	}
	return true;
}

// A leaf mutex held for the length of a scope; a null mutex is not taken, and neither is one the
// services refuse (Held() says whether it is held).
class OCLLeafLock
{
public:
	OCLLeafLock(LMCSRV_MUTEX hMutex, const char* pszWhat)
	    : hMutex_(hMutex != nullptr && OCL_LockLeafMutex(hMutex, pszWhat) ? hMutex : nullptr)
	{
	}
	~OCLLeafLock()
	{
		if (hMutex_ != nullptr)
		{
			LMCSRVUnlockMutex(hMutex_);
		}
	}
	OCLLeafLock(const OCLLeafLock&) = delete;
	OCLLeafLock& operator=(const OCLLeafLock&) = delete;
	bool Held() const { return hMutex_ != nullptr; }

private:
	LMCSRV_MUTEX hMutex_;
};
