// One way to put a named field into a hardware word: a field is a shift and a width,
// declared once beside the code that writes it. Pack() checks in debug builds that the
// value fits; Trunc() is for the places where the hardware keeps only the low bits.
#ifndef HWCOMMON_HWFIELD_H
#define HWCOMMON_HWFIELD_H

#include <cassert>
#include <cstdint>

struct HW_FIELD {
  uint32_t ui32Shift;
  uint32_t ui32Width;

  constexpr uint64_t Mask() const {
    return ui32Width >= 64 ? ~uint64_t(0) : (uint64_t(1) << ui32Width) - 1;
  }
  constexpr bool Fits(uint64_t ui64Value) const { return (ui64Value & ~Mask()) == 0; }
  uint64_t Pack(uint64_t ui64Value) const {
    assert(Fits(ui64Value) && "value does not fit its hardware field");
    return (ui64Value & Mask()) << ui32Shift;
  }
  constexpr uint64_t Trunc(uint64_t ui64Value) const { return (ui64Value & Mask()) << ui32Shift; }
  constexpr uint64_t Get(uint64_t ui64Word) const { return (ui64Word >> ui32Shift) & Mask(); }
};

#endif  // HWCOMMON_HWFIELD_H
