// Hardware sizing formulas: worked examples, each rule's bands, and the zero
// divisors that must give the failure value instead of a division fault.
#include <gtest/gtest.h>

#include "hwcommon/sizing.h"

namespace {

TEST(Sizing, VertexOutputPartition) {
  // Most rows come in pairs on the two sides of a band edge, 27 and 28 or 43 and 44 with flag 1,
  // 63 and 64 with flag 0, so a comparison that is off by one shows up. The flag moves the edges:
  // 59 with flag 1 and 63 with flag 0 both give 31. The second output stays 0 until the last band,
  // where the pair is 15 and 16.
  const struct { uint32_t a, flag, first, second; } k[] = {
      {16, 1, 95, 0}, {27, 1, 95, 0}, {28, 1, 63, 0}, {43, 1, 63, 0}, {44, 1, 31, 0},
      {59, 1, 31, 0}, {64, 1, 15, 16}, {63, 0, 31, 0}, {64, 0, 15, 16}, {0, 0, 95, 0}};
  for (const auto &c : k) {
    uint32_t f = 0, s = 0;
    EXPECT_EQ(CalcVertexOutputPartition(c.a, c.flag, &f, &s), 1u);
    EXPECT_EQ(f, c.first) << c.a << "/" << c.flag;
    EXPECT_EQ(s, c.second) << c.a << "/" << c.flag;
  }
}

TEST(Sizing, VerticesPerBuffer) {
  // Adding 3 and clearing the low two bits rounds the quotient up to a multiple of 4: 109 becomes
  // 112, and 11 goes through 14 to 12. Both failing rows must return 0 and still store 1 in the
  // third output.
  const struct { uint32_t a, b, flag, cap, ret, third; } k[] = {
      {16, 1, 1, 1, 1, 16},   // 9216 / 84 = 109 -> 112, capped at 16
      {16, 1, 1, 0, 1, 0},    // 112 >= 32 becomes 0
      {100, 2, 0, 0, 1, 12},  // 9216 / 808 = 11 -> 14 & ~3 = 12
      {1000, 10, 1, 0, 0, 1}, // n = 0
      {16, 0, 1, 0, 0, 1},    // zero multiplier: no division
  };
  for (const auto &c : k) {
    // The start values differ from what the rows expect, so each output has to be written on the
    // failure path as well as on success.
    uint32_t f = 0, s = 7, t = 99;
    EXPECT_EQ(CalculateVerticesPerBuffer(c.a, c.b, c.flag, c.cap, &f, &s, &t), c.ret) << c.a << "/" << c.b;
    EXPECT_EQ(f, 63u);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(t, c.third) << c.a << "/" << c.b;
  }
}

TEST(Sizing, InstancesPerTask) {
  // Read the status apart from the output: the first row succeeds with 0 instances, while 10000
  // fails with 0. The cap gives 16 for an input of 0, which would otherwise give 0.
  const struct { uint32_t a, cap, ret, out; } k[] = {
      {0, 0, 1, 0}, {0, 1, 1, 16}, {1000, 1, 1, 16}, {1000, 0, 1, 16}, {10000, 0, 0, 0}, {2000, 0, 1, 8}};
  for (const auto &c : k) {
    uint32_t o = 99;
    EXPECT_EQ(CalculateInstancesPerTask(c.a, c.cap, &o), c.ret) << c.a;
    EXPECT_EQ(o, c.out) << c.a;
  }
}

TEST(Sizing, TaskBatch) {
  uint32_t f, s;
  // The first output is d times the second and third arguments. Here d is 8, so it is 8 * 2 * 3 =
  // 48, and d itself is the second output.
  EXPECT_EQ(CalculateTaskBatch(4, 2, 3, 0, &f, &s), 1u);
  EXPECT_EQ(f, 48u);
  EXPECT_EQ(s, 8u);
  EXPECT_EQ(CalculateTaskBatch(64, 1, 1, 1, &f, &s), 1u);  // d at least 1
  EXPECT_EQ(f, 1u);
  EXPECT_EQ(s, 1u);
  // Only the second output turns 32 into 0. The first still uses the full 32, so a 0 in the second
  // output is not a failure while the return value is 1.
  EXPECT_EQ(CalculateTaskBatch(1, 1, 1, 0, &f, &s), 1u);  // d = 32 reported as 0
  EXPECT_EQ(f, 32u);
  EXPECT_EQ(s, 0u);
  // Each argument is zero once while the others are valid, so every one needs its own guard. One
  // element has to name std::array, because the list's element type cannot be deduced from bare
  // braces.
  for (auto abc : {std::array<uint32_t, 3>{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}) {
    f = s = 5;
    EXPECT_EQ(CalculateTaskBatch(abc[0], abc[1], abc[2], 0, &f, &s), 0u);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(s, 0u);
  }
}

TEST(Sizing, SlotCount) {
  EXPECT_EQ(CalculateSlotCount(4, 2), 10u);
  EXPECT_EQ(CalculateSlotCount(100, 3), 4u);
  // The count is also the status here, so a zero second argument is reported as 0 slots.
  EXPECT_EQ(CalculateSlotCount(4, 0), 0u);
}

TEST(Sizing, TileGrid) {
  // Sizes are divided by 32 and rounded up: 100 / 32 = 3.125 gives 4, and 33 gives 2. The 7 fits
  // 200 / 32 = 6.25. The grid does not follow from the scales alone: with 4 samples both scales
  // are 2, yet x stays 4 while y is 7. A sample count of 0 gets the scales of 1.
  const struct { uint32_t samples, w, h; uint64_t x, y; uint32_t xs, ys; } k[] = {
      {4, 100, 100, 4, 7, 2, 2}, {0, 100, 100, 4, 4, 1, 1}, {1, 32, 33, 1, 2, 1, 1},
      {2, 100, 100, 4, 4, 1, 2}, {8, 100, 100, 7, 7, 2, 4}};
  for (const auto &c : k) {
    uint64_t x, y;
    uint32_t xs, ys;
    EXPECT_EQ(CalculateTileGrid(c.samples, c.w, c.h, &x, &y, &xs, &ys), 1u);
    EXPECT_EQ(x, c.x) << c.samples;
    EXPECT_EQ(y, c.y) << c.samples;
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(ys, c.ys);
  }
  // All four outputs start at 1, so the OR below is 0 only if the refused sample count clears
  // every one of them.
  uint64_t x = 1, y = 1;
  uint32_t xs = 1, ys = 1;
  EXPECT_EQ(CalculateTileGrid(3, 100, 100, &x, &y, &xs, &ys), 0u);
  EXPECT_EQ(x | y | xs | ys, 0u);
}

TEST(Sizing, AlignForCompression) {
  // The rows fit blocks of 256 bytes. Modes 1, 4 and 6 with layout 0 align to 32x8, 16x8 and 8x8
  // for 8, 16 and 32 bits, so 100x50 at 8 bits becomes 128x56. Layout 1 uses 16x16, 8x16 and 8x8.
  // Modes 2, 5 and 7 align the height to 4, which turns 50 into 52. Modes 0, 3 and 8 change
  // nothing, nor does mode 1 with layout 2.
  const struct { uint32_t mode, w, h, bpp, layout, ow, oh; } k[] = {
      {1, 100, 50, 8, 0, 128, 56}, {4, 100, 50, 16, 0, 112, 56}, {6, 100, 50, 32, 0, 104, 56},
      {1, 100, 50, 8, 1, 112, 64}, {1, 100, 50, 16, 1, 104, 64}, {1, 100, 50, 32, 1, 104, 56},
      {1, 100, 50, 32, 2, 100, 50}, {2, 100, 50, 8, 2, 128, 52}, {5, 100, 50, 16, 0, 128, 52},
      {7, 100, 50, 32, 1, 112, 52}, {3, 100, 50, 8, 0, 100, 50}, {8, 100, 50, 8, 0, 100, 50},
      {0, 100, 50, 8, 0, 100, 50}};
  for (const auto &c : k) {
    uint32_t w, h;
    AlignForCompression(c.mode, c.w, c.h, c.bpp, c.layout, &w, &h);
    EXPECT_EQ(w, c.ow) << c.mode << "/" << c.bpp << "/" << c.layout;
    EXPECT_EQ(h, c.oh) << c.mode << "/" << c.bpp << "/" << c.layout;
  }
}

TEST(Sizing, SurfaceLayoutThreshold) {
  // {layout, flag, bpp, minimum width, minimum height}
  const struct { uint32_t layout, flag, bpp, w, h; } k[] = {
      {2, 0, 8, 64, 4}, {2, 0, 16, 32, 4}, {2, 0, 32, 16, 4},
      {1, 0, 8, 32, 8}, {1, 0, 16, 16, 8}, {1, 0, 64, 8, 8},
      {1, 1, 8, 16, 16}, {1, 1, 16, 8, 16}, {1, 1, 32, 8, 8}};
  for (const auto &c : k) {
    SCOPED_TRACE(testing::Message() << c.layout << "/" << c.flag << "/" << c.bpp);
    EXPECT_EQ(CheckSurfaceLayoutThreshold(c.layout, c.w, c.h, c.bpp, c.flag), 1u);
    // One dimension is lowered by one while the other stays at its minimum, so each limit is shown
    // to be exact and to be checked on its own.
    EXPECT_EQ(CheckSurfaceLayoutThreshold(c.layout, c.w - 1, c.h, c.bpp, c.flag), 0u);
    EXPECT_EQ(CheckSurfaceLayoutThreshold(c.layout, c.w, c.h - 1, c.bpp, c.flag), 0u);
    EXPECT_EQ(CheckSurfaceLayoutThreshold(c.layout, 4096, 4096, c.bpp, c.flag), 1u);
  }
  // These combinations of layout and flag are refused at 4096x4096 too, so it is the combination
  // that fails and not the size.
  EXPECT_EQ(CheckSurfaceLayoutThreshold(2, 4096, 4096, 8, 1), 0u);
  EXPECT_EQ(CheckSurfaceLayoutThreshold(1, 4096, 4096, 8, 2), 0u);
  EXPECT_EQ(CheckSurfaceLayoutThreshold(0, 4096, 4096, 8, 0), 0u);
  EXPECT_EQ(CheckSurfaceLayoutThreshold(3, 4096, 4096, 8, 0), 0u);
}

TEST(Sizing, CompressionHeaderPair) {
  uint32_t t = 0, n = 0, a = 0;
  EXPECT_EQ(CalculateCompressionHeaderPair(2, 64, 16, 4, &t, &n, &a), 1u);
  EXPECT_EQ(t, 16384u);
  EXPECT_EQ(n, 24u);
  EXPECT_EQ(a, 16384u);
  // This much smaller surface reports the same total as the first, 4 * 4096 = 16384, while the
  // count drops from 24 to 2.
  EXPECT_EQ(CalculateCompressionHeaderPair(2, 8, 2, 4, &t, &n, &a), 1u);  // e at least 1, f = 1
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(t, 4u * 4096u);
  EXPECT_EQ(CalculateCompressionHeaderPair(1, 64, 16, 4, &t, &n, &a), 0u);
}

TEST(Sizing, TileBufferSize) {
  uint32_t s = 1, sh = 1;
  EXPECT_EQ(CalculateTileBufferSize(1, 10, &s, &sh), 1u);
  EXPECT_EQ(s, 128u);
  EXPECT_EQ(sh, 2560u);
  EXPECT_EQ(CalculateTileBufferSize(2, 33, &s, &sh), 1u);
  EXPECT_EQ(s, 256u);
  // The call before left 256 in s, so the zero below shows that a refused mode clears it.
  EXPECT_EQ(CalculateTileBufferSize(3, 10, &s, &sh), 0u);
  EXPECT_EQ(s | sh, 0u);
  EXPECT_EQ(CalculateTileBufferSize(1, 0, &s, &sh), 0u);
  EXPECT_EQ(s | sh, 0u);
}

TEST(Sizing, CompressionHeaderSize) {
  // The tile count is the surface's bytes divided by 256, rounded up: 64 * 64 * 4 / 256 = 64, and
  // 4x4 at 8 bits is 16 bytes but still one tile. Modes 4 and 5 succeed with a header size of 0
  // and still report their tiles.
  const struct { uint32_t mode, w, h, bpp, ret, header, tiles, aligned; } k[] = {
      {1, 64, 64, 32, 1, 16640, 64, 16640}, {2, 64, 16, 8, 1, 128 + 256 * 4, 4, 1152},
      {5, 64, 64, 8, 1, 0, 16, 0},          {4, 8, 8, 128, 1, 0, 4, 0},
      {1, 4, 4, 8, 1, 128 + 256, 1, 384}};
  for (const auto &c : k) {
    uint32_t h = 0, t = 0, a = 0;
    EXPECT_EQ(CalculateCompressionHeaderSize(c.mode, c.w, c.h, c.bpp, &h, &t, &a), c.ret) << c.mode;
    EXPECT_EQ(h, c.header) << c.mode;
    EXPECT_EQ(t, c.tiles) << c.mode;
    EXPECT_EQ(a, c.aligned) << c.mode;
  }
  uint32_t h = 1, t = 1, a = 7;
  // After a refused mode the header size and tile count must be 0; nothing is asserted about the
  // aligned size.
  EXPECT_EQ(CalculateCompressionHeaderSize(3, 64, 64, 8, &h, &t, &a), 0u);
  EXPECT_EQ(h | t, 0u);
}

TEST(Sizing, PlaneLayout) {
  // The pitch is the row's bytes rounded up to 64: 100 gives 128, 200 gives 256 and 20 gives 64.
  // At 12 bits the pitch is that of 8 bits and the size three times as large. Sizes are whole
  // multiples of 4096. An unsupported depth such as 24 is reported by zeros in both outputs.
  const struct { uint32_t bpp, w, h, pitch, size; } k[] = {
      {8, 100, 30, 128, 8192}, {12, 100, 30, 128, 24576}, {16, 100, 30, 256, 8192},
      {32, 100, 30, 512, 16384}, {8, 20, 1, 64, 4096}, {24, 100, 30, 0, 0}};
  for (const auto &c : k) {
    uint32_t p = 1, s = 1;
    CalculatePlaneLayout(c.bpp, c.w, c.h, &p, &s);
    EXPECT_EQ(p, c.pitch) << c.bpp;
    EXPECT_EQ(s, c.size) << c.bpp;
  }
}

TEST(Sizing, StorageSplit) {
  uint32_t f, s;
  EXPECT_EQ(CalculateStorageSplit(4, &f, &s), 1u);
  EXPECT_EQ(f, 95u);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(CalculateStorageSplit(40, &f, &s), 1u);
  EXPECT_EQ(f, 23u);
  EXPECT_EQ(s, 8u);
  EXPECT_EQ(CalculateStorageSplit(0, &f, &s), 0u);
  EXPECT_EQ(f | s, 0u);
  // 6 * 0x80000000 is 3 * 2^32, whose low 32 bits are 0, so a check of the argument alone would
  // miss this divisor.
  EXPECT_EQ(CalculateStorageSplit(0x80000000u, &f, &s), 0u);  // 6a wraps to 0
}

// The local sizes are size, 1 and 1, so their product matches ui32Size. The limit is set to the
// no-limit value because the zero from the initialiser would itself be a limit.
WORKGROUP_PACKING Packing(uint32_t ui32Size, uint32_t ui32Shared = 0, uint32_t ui32LocalMem = 0) {
  WORKGROUP_PACKING s{};
  s.ui32Size = ui32Size;
  s.ui32LocalSizeX = ui32Size;
  s.ui32LocalSizeY = 1;
  s.ui32LocalSizeZ = 1;
  s.ui32SharedRegisters = ui32Shared;
  s.ui32LocalMemory = ui32LocalMem;
  s.ui32InstanceLimit = WORKGROUP_NO_INSTANCE_LIMIT;
  return s;
}

TEST(Sizing, TaskPacking) {
  // A result of 24 for size 12 is two groups of 12. The last row sets bit 26, the first one past
  // the 26-bit field, and so must match the row with 64 shared registers.
  const struct { uint32_t size, shared, result; } k[] = {
      {12, 0, 24}, {8, 0, 0}, {1, 0, 8}, {40, 0, 0}, {32, 0, 0}, {4, 64, 8}, {4, 129, 0}, {0, 0, 0},
      {4, 0x4000000 | 64, 8}};  // shared registers beyond 26 bits are ignored
  for (const auto &c : k) {
    WORKGROUP_PACKING s = Packing(c.size, c.shared);
    EXPECT_EQ(CalculateTaskPacking(&s), c.result) << c.size << "/" << c.shared;
    EXPECT_EQ(s.ui32Result, c.result);
  }
}

TEST(Sizing, WorkGroupsPerTask) {
  WORKGROUP_PACKING s = Packing(40);
  EXPECT_EQ(CalculateWorkGroupsPerTask(&s, 1), 0u);
  EXPECT_EQ(s.ui32Size, 64u);
  // The call works on the structure in place, storing a rounded size or derived shared registers,
  // so each check starts from a fresh one.
  s = Packing(40);
  CalculateWorkGroupsPerTask(&s, 0);
  EXPECT_EQ(s.ui32Size, 40u);
  s = Packing(4, 0, 100);  // shared registers derived: (400 + 63) >> 6 = 7
  EXPECT_EQ(CalculateWorkGroupsPerTask(&s, 0), 0u);
  EXPECT_EQ(s.ui32SharedRegisters, 7u);
  // (4 * 1000 + 63) >> 6 = 63 shared registers.
  s = Packing(4, 0, 1000);  // 63 shared registers: 2 work-groups of 4
  EXPECT_EQ(CalculateWorkGroupsPerTask(&s, 0), 8u);
  s = Packing(4, 0, 1000);  // the same with rounding: 63 > 32 rounds the size to 32
  EXPECT_EQ(CalculateWorkGroupsPerTask(&s, 1), 0u);
  EXPECT_EQ(s.ui32Size, 32u);
}

TEST(Sizing, WorkGroupRoundingAndShape) {
  const struct { uint32_t size, shared, needs, rounded; } k[] = {
      {33, 0, 1, 64}, {20, 0, 0, 20}, {20, 40, 1, 32}, {64, 0, 0, 64}, {32, 100, 0, 32}};
  for (const auto &c : k) {
    WORKGROUP_PACKING s = Packing(c.size, c.shared);
    // With 0 the function only answers and must leave the size alone; with 1 it gives the same
    // answer and also stores the rounded size. More than 32 shared registers make 20 round up to
    // 32, but 32 itself stays.
    EXPECT_EQ(WorkGroupNeedsRounding(&s, 0), c.needs) << c.size;
    EXPECT_EQ(s.ui32Size, c.size);
    EXPECT_EQ(WorkGroupNeedsRounding(&s, 1), c.needs) << c.size;
    EXPECT_EQ(s.ui32Size, c.rounded) << c.size;
  }
  WORKGROUP_PACKING s = Packing(20);
  s.ui32LocalSizeY = 0;
  EXPECT_EQ(CheckWorkGroupShape(&s), 1u);
  // The instance limit alone changes the answer: 20 and 64 give 1 under a limit of 4 and 0 without
  // one. The check never rewrites the size.
  const struct { uint32_t size, limit, shape; } kShape[] = {
      {64, 4, 1}, {32, 4, 0}, {20, 4, 1}, {20, WORKGROUP_NO_INSTANCE_LIMIT, 0},
      {40, WORKGROUP_NO_INSTANCE_LIMIT, 1}, {64, WORKGROUP_NO_INSTANCE_LIMIT, 0}};
  for (const auto &c : kShape) {
    s = Packing(c.size);
    s.ui32InstanceLimit = c.limit;
    EXPECT_EQ(CheckWorkGroupShape(&s), c.shape) << c.size << "/" << c.limit;
    EXPECT_EQ(s.ui32Size, c.size);
  }
}

TEST(Sizing, LeastCommonMultiple) {
  EXPECT_EQ(LeastCommonMultiple(12, 32), 96u);
  EXPECT_EQ(LeastCommonMultiple(32, 12), 96u);
  EXPECT_EQ(LeastCommonMultiple(64, 32), 64u);
  EXPECT_EQ(LeastCommonMultiple(7, 7), 7u);
  // A zero on either side must return 0 rather than reach a division by a zero common divisor.
  EXPECT_EQ(LeastCommonMultiple(0, 5), 0u);
  EXPECT_EQ(LeastCommonMultiple(5, 0), 0u);
}

}  // namespace
