// What the ICD tests of the runtime's deferred work share: the three settings it runs in (the
// defaults, deferred frees, deferred CPU transfers), as app hints a parameterised test sets before
// the runtime comes up, and the watchdog (tests/support) that ends a run which hangs.
#pragma once

#include <ostream>
#include <utility>
#include <vector>

#include "watchdog.h"

// The settings of the runtime's deferred work.
struct Setting
{
	const char* name;
	std::vector<std::pair<const char*, const char*>> hints;
};

inline void PrintTo(const Setting& setting, std::ostream* os) { *os << setting.name; }

inline const Setting kSettings[] = {
	{"Defaults", {}},
	{"DeferredFree", {{"EnableDeferredFree", "1"}}},
	{"DeferredRWBuffers", {{"EnableDeferredRWBuffers", "1"}}},
};

