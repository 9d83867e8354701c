// The field descriptor's debug check: this unit is built with assertions on whatever the build
// type, so a value that does not fit its field stops the program.
#include <gtest/gtest.h>

#include "hwcommon/hwfield.h"

TEST(PdsField, PacksMasksAndReadsBack)
{
	constexpr HW_FIELD32 DEST{13, 15};
	static_assert(DEST.Pack(0x7FFF) == 0x0FFFE000u, "packs at its position");
	static_assert(DEST.Get(0xFFFFFFFFu) == 0x7FFFu, "reads back its width");
	static_assert(HW_FIELD32{0, 32}.Mask() == 0xFFFFFFFFu, "full-width field");
	EXPECT_TRUE(DEST.Fits(0x7FFF));
	EXPECT_FALSE(DEST.Fits(0x8000));
}

#if !defined(NDEBUG)
TEST(PdsFieldDeathTest, ValueWiderThanItsFieldIsCaught)
{
	constexpr HW_FIELD32 SLOT{8, 7};
	volatile uint32_t ui32Slot = 128;
	EXPECT_DEATH(SLOT.Pack(ui32Slot), "does not fit");
}
#endif
