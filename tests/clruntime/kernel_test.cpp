// The work-group size limit a kernel derives from its shader's temporary registers.
#include <gtest/gtest.h>

#include "opencl/runtime/ocl_kernel.h"

namespace {

struct LimitCase
{
	uint32_t temps;
	uint32_t requested;
	uint32_t limit;
};

const LimitCase kLimitCases[] = {
	{0, 512, 512},    // 2816 capped by the request
	{0, 1024, 576},   // and by the hardware maximum
	{7, 512, 512},    // one register group: (176 / 2) x 32
	{8, 512, 512},    // 8 temporaries already take two groups: (175 / 4) x 32 = 1376
	{32, 512, 512},   // 544
	{40, 512, 448},
	{64, 512, 288},
	{128, 512, 128},
	{248, 512, 64},
	{1400, 512, 0},   // more groups than registers: no work-group fits
	{0xFFFFFFFF, 512, 0},
};

TEST(KernelLimitTest, TheWorkGroupLimitFollowsTheTemporaryRegisters)
{
	for (const LimitCase& c : kLimitCases)
	{
		EXPECT_EQ(OCL_CalculateMaxWorkGroupSize(c.temps, c.requested), c.limit) << c.temps << " temporaries";
	}
}

} // namespace
