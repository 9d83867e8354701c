// The GPU's sizing rules as pure functions: vertex-data-master partitions, task batching,
// depth/stencil tile grids, compression alignment and header sizes, twiddle thresholds,
// plane layouts and compute work-group packing. Unsigned 32-bit arithmetic throughout;
// every divisor that comes from an argument is checked first.
#ifndef HWCOMMON_SIZING_H
#define HWCOMMON_SIZING_H

#include <cstdint>

struct WORKGROUP_PACKING {
  uint32_t ui32Size;             // threads per work-group (may be rounded up)
  uint32_t ui32LocalSizeX;
  uint32_t ui32LocalSizeY;
  uint32_t ui32LocalSizeZ;
  uint32_t ui32SharedRegisters;  // units of 16 registers
  uint32_t ui32LocalMemory;      // 32-bit words
  uint32_t ui32InstanceLimit;    // 0xFFFFFFFF: none
  uint32_t ui32LocalMemReserve;  // percent
  uint32_t ui32MaxTaskCount;
  uint32_t ui32Result;           // threads per task, 0 for a full task of 32
};

constexpr uint32_t WORKGROUP_NO_INSTANCE_LIMIT = 0xFFFFFFFFu;

uint32_t CalcVertexOutputPartition(uint32_t ui32Outputs, uint32_t bHeader, uint32_t *pui32First,
                                   uint32_t *pui32Second);
uint32_t CalculateVerticesPerBuffer(uint32_t ui32Outputs, uint32_t ui32Multiplier, uint32_t bHeader,
                                    uint32_t bCap, uint32_t *pui32First, uint32_t *pui32Second,
                                    uint32_t *pui32Third);
uint32_t CalculateInstancesPerTask(uint32_t ui32A, uint32_t bCap, uint32_t *pui32Out);
uint32_t CalculateTaskBatch(uint32_t ui32A, uint32_t ui32B, uint32_t ui32C, uint32_t bFlag,
                            uint32_t *pui32First, uint32_t *pui32Second);
uint32_t CalculateSlotCount(uint32_t ui32A, uint32_t ui32B);
uint32_t CalculateTileGrid(uint32_t ui32Samples, uint32_t ui32Width, uint32_t ui32Height,
                           uint64_t *pui64XCount, uint64_t *pui64YCount, uint32_t *pui32XScale,
                           uint32_t *pui32YScale);
void AlignForCompression(uint32_t ui32Mode, uint32_t ui32Width, uint32_t ui32Height, uint32_t ui32Bpp,
                         uint32_t ui32Layout, uint32_t *pui32Width, uint32_t *pui32Height);
// 1 when the surface reaches the layout's minimum size, else 0 (only bit 0 carries meaning).
uint32_t CheckSurfaceLayoutThreshold(uint32_t ui32Layout, uint32_t ui32Width, uint32_t ui32Height,
                                     uint32_t ui32Bpp, uint32_t ui32Flag);
uint32_t CalculateCompressionHeaderPair(uint32_t ui32Mode, uint32_t ui32Width, uint32_t ui32Height,
                                        uint32_t ui32BytesPerPixel, uint32_t *pui32Total,
                                        uint32_t *pui32Count, uint32_t *pui32Aligned);
uint32_t CalculateTileBufferSize(uint32_t ui32Mode, uint32_t ui32Words, uint32_t *pui32Size,
                                 uint32_t *pui32Shift);
uint32_t CalculateCompressionHeaderSize(uint32_t ui32Mode, uint32_t ui32Width, uint32_t ui32Height,
                                        uint32_t ui32Bpp, uint32_t *pui32Header, uint32_t *pui32Tiles,
                                        uint32_t *pui32Aligned);
void CalculatePlaneLayout(uint32_t ui32Bpp, uint32_t ui32Width, uint32_t ui32Height, uint32_t *pui32Pitch,
                          uint32_t *pui32Size);
uint32_t CalculateStorageSplit(uint32_t ui32A, uint32_t *pui32First, uint32_t *pui32Second);
uint32_t CalculateWorkGroupsPerTask(WORKGROUP_PACKING *psPacking, uint32_t bRound);
uint32_t WorkGroupNeedsRounding(WORKGROUP_PACKING *psPacking, uint32_t bApply);
uint32_t CalculateTaskPacking(WORKGROUP_PACKING *psPacking);
uint32_t LeastCommonMultiple(uint32_t ui32A, uint32_t ui32B);
uint32_t CheckWorkGroupShape(WORKGROUP_PACKING *psPacking);

#endif  // HWCOMMON_SIZING_H
