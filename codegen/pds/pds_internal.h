// Helpers private to the generator sources.
//
// PDS_EMITTER is the one way a generator puts words into a segment: the sizing pass runs the
// same emission with no buffer and only counts, so the sizes always equal what the writing
// passes produce.
#pragma once

#include <cstdint>

#include "pds/pds_framework.h"

struct PDS_EMITTER
{
	uint32_t* pui32Base;  // null: count only
	uint32_t ui32Count;

	explicit PDS_EMITTER(uint32_t* pui32Buffer) : pui32Base(pui32Buffer), ui32Count(0) {}
	void Emit(uint32_t ui32Word)
	{
		if (pui32Base != nullptr)
		{
			pui32Base[ui32Count] = ui32Word;
		}
		ui32Count++;
	}
	uint32_t* End() const { return pui32Base == nullptr ? nullptr : pui32Base + ui32Count; }
};

inline uint32_t PDSLow(uint64_t ui64Value) { return static_cast<uint32_t>(ui64Value); }
inline uint32_t PDSHigh(uint64_t ui64Value) { return static_cast<uint32_t>(ui64Value >> 32); }
inline bool PDSRegisterUsed(int32_t i32Register) { return i32Register != PDS_REGISTER_UNUSED; }
