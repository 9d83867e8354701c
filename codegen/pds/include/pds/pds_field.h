// Field descriptors for the data-sequencer's hardware words.
//
// Every word with named fields (instruction words, DMA control words, task words, load
// descriptors) is packed through PDS_FIELD, declared once beside the code that writes it.
// A debug build checks that each value fits its field; a release build masks it, so an
// out-of-range value can never spill into a neighbouring field.
#pragma once

#include <cassert>
#include <cstdint>

#if defined(NDEBUG)
#define PDS_FIELD_CHECK(cond) ((void)0)
#else
#define PDS_FIELD_CHECK(cond) assert(cond)
#endif

struct PDS_FIELD
{
	uint32_t ui32Shift;
	uint32_t ui32Width;

	constexpr uint32_t Mask() const
	{
		return ui32Width >= 32u ? 0xFFFFFFFFu : ((1u << ui32Width) - 1u);
	}
	constexpr bool Fits(uint32_t ui32Value) const { return ui32Value <= Mask(); }
	constexpr uint32_t Pack(uint32_t ui32Value) const
	{
		PDS_FIELD_CHECK(Fits(ui32Value) && "value does not fit its PDS field");
		return (ui32Value & Mask()) << ui32Shift;
	}
	constexpr uint32_t Get(uint32_t ui32Word) const { return (ui32Word >> ui32Shift) & Mask(); }
};
