// What the ICD tests of the runtime's deferred work share: the three settings it runs in (the
// defaults, deferred frees, deferred CPU transfers), as app hints a parameterised test sets before
// the runtime comes up, the watchdog (tests/support) that ends a run which hangs, the record of the
// callbacks an application waits for, and a bounded poll of what it can only look at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "icd_fixture.h"
#include "watchdog.h"

// The settings of the runtime's deferred work.
struct Setting
{
	const char* name;
	std::vector<std::pair<const char*, const char*>> hints;

	// Whether the setting turns the hint on.
	bool Sets(const char* hint) const
	{
		for (const auto& h : hints)
		{
			if (std::strcmp(h.first, hint) == 0) return true;
		}
		return false;
	}
};

inline void PrintTo(const Setting& setting, std::ostream* os) { *os << setting.name; }

inline const Setting kSettings[] = {
	{"Defaults", {}},
	{"DeferredFree", {{"EnableDeferredFree", "1"}}},
	{"DeferredRWBuffers", {{"EnableDeferredRWBuffers", "1"}}},
};

// How long a wait for work that must come goes on before the test calls it lost.
constexpr auto kHangBound = std::chrono::seconds(30);

// The callbacks an event's completion runs, as the application sees them: it waits on its own
// condition variable and calls nothing of the API meanwhile.
struct Callbacks
{
	std::mutex mutex;
	std::condition_variable called;
	int calls = 0;
	int complete = 0;  // of them, those given CL_COMPLETE

	static void CL_CALLBACK Record(cl_event, cl_int status, void* user)
	{
		auto* self = static_cast<Callbacks*>(user);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->calls++;
		if (status == CL_COMPLETE) self->complete++;
		self->called.notify_all();
	}
	// True once n callbacks have run; false after the bound.
	bool WaitFor(int n)
	{
		std::unique_lock<std::mutex> lock(mutex);
		return called.wait_for(lock, kHangBound, [&] { return calls >= n; });
	}
	int Calls()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return calls;
	}
	int Complete()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return complete;
	}
};

// Polls what the application can only look at (a status, a count of the services' handles) until
// it holds: true, or false after the bound. A millisecond between looks.
template <typename Fn>
bool PollUntil(Fn fnHolds)
{
	const auto deadline = std::chrono::steady_clock::now() + kHangBound;
	while (!fnHolds())
	{
		if (std::chrono::steady_clock::now() >= deadline)
		{
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}
