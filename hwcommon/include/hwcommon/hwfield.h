// One way to put a named field into a hardware word: a field is a shift and a width,
// declared once beside the code that writes it. Every word with named fields (state words,
// data-sequencer instructions, DMA control and task words, load descriptors, ...) is packed
// through it. Pack() checks in debug builds that the value fits and always masks it, so an
// out-of-range value never spills into a neighbouring field; Trunc() is for the places where
// the hardware keeps only the low bits. The word type is that of the words being built:
// HW_FIELD for 64-bit state words, HW_FIELD32 for 32-bit instruction and control words.
#ifndef HWCOMMON_HWFIELD_H
#define HWCOMMON_HWFIELD_H

#include <cassert>
#include <cstdint>

template <typename Word>
struct HW_FIELD_OF {
  uint32_t ui32Shift;
  uint32_t ui32Width;

  static constexpr uint32_t kBits = sizeof(Word) * 8;

  constexpr Word Mask() const {
    return ui32Width >= kBits ? ~Word(0) : (Word(1) << ui32Width) - 1;
  }
  constexpr bool Fits(Word value) const { return (value & ~Mask()) == 0; }
  constexpr Word Pack(Word value) const {
    assert(Fits(value) && "value does not fit its hardware field");
    return (value & Mask()) << ui32Shift;
  }
  constexpr Word Trunc(Word value) const { return (value & Mask()) << ui32Shift; }
  constexpr Word Get(Word word) const { return (word >> ui32Shift) & Mask(); }
};

using HW_FIELD = HW_FIELD_OF<uint64_t>;
using HW_FIELD32 = HW_FIELD_OF<uint32_t>;

#endif  // HWCOMMON_HWFIELD_H
