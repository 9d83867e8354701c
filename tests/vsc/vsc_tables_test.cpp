/*
 * Checks that the opcode name lookup returns "fmad" for 0.
 */
#include "vsc_isa.h"
#include <gtest/gtest.h>
TEST(X, Y) { EXPECT_STREQ(VSCGetOpcodeName(0), "fmad"); }
