// Texture twiddling entry points of the OpenCL runtime.
//
// Converts images between linear rows and the twiddled order the GPU samples (twiddle_order.h):
// whole 2D levels in both directions, rectangles written into a twiddled surface, volumes in both
// directions, copies between volumes and 2D textures, and the pages a twiddled surface touches.
// Texel bytes are moved unchanged; nothing is converted between formats. No state, no locks.
// Format facts come through texture_services.h; messages go to the services' debug print.
#pragma once

#include <cstddef>
#include <cstdint>

// Linear image to twiddled surface. 1 converted, 0 refused (nothing written). The destination
// holds at least VLTTwiddleTextureBytes bytes of the same format and size.
int VLTTwiddleTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                      uint32_t ui32RowLength, void* pvDst, const void* pvSrc);

// The bytes VLTTwiddleTexture writes within, counted from the start of the destination: up to the
// end of the slot of the image's last texel (or block), which has the highest index of all the
// image's slots (at most the padded surface; a 3 x 5 image of 4-byte texels reaches slot 24 of
// its 4 x 8 surface, 100 bytes), or for formats 116 and 117, which are copied unchanged, their
// whole blocks (16 bytes for 7 x 3 texels of 4 x 4 blocks of 8 bytes). 0 when the conversion
// refuses the format or size, or the image is empty. The conversion takes its count from the
// same place, so a destination of this size is always enough.
size_t VLTTwiddleTextureBytes(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height);

// Twiddled surface to linear image (row length of the destination). 1 converted, 0 refused.
int VLTUntwiddleTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                        uint32_t ui32RowLength, void* pvDst, const void* pvSrc);

// Rectangle of linear texels into an existing twiddled surface of the given power-of-two size.
// 1 written, 0 refused.
int VLTTwiddleTextureRegion(uint32_t ui32PixFmt, uint32_t x, uint32_t y, uint32_t ui32Width,
                            uint32_t ui32Height, uint32_t ui32SurfaceWidth,
                            uint32_t ui32SurfaceHeight, uint32_t ui32RowLength, void* pvDst,
                            const void* pvSrc);

// Packed linear volume to twiddled volume. 1 converted, 0 refused.
int VLTTwiddleVolumeTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                            uint32_t ui32Depth, void* pvDst, const void* pvSrc);

// Slices [first, first + count) (limited by the padded depth) of a twiddled volume to packed
// linear slices. 1 converted or nothing to do, 0 refused.
int VLTUntwiddleVolumeTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                              uint32_t ui32Depth, uint32_t ui32FirstSlice, uint32_t ui32SliceCount,
                              void* pvDst, const void* pvSrc);

// Volume index V(x, y, z) in a volume of the given padded sizes.
uint32_t VLTGetVolumeTwiddleIndex(uint32_t x, uint32_t y, uint32_t z, uint32_t ui32PaddedWidth,
                                  uint32_t ui32PaddedHeight, uint32_t ui32PaddedDepth);

// Box copy between two twiddled volumes. 1 copied, 0 refused (box outside a volume, or a
// destination texel larger than the source texel).
int VLTCopyVolumeRegion(uint32_t ui32SrcTexelBytes, uint32_t ui32DstTexelBytes,
                        uint32_t ui32SrcWidth, uint32_t ui32SrcHeight, uint32_t ui32SrcDepth,
                        uint32_t ui32DstWidth, uint32_t ui32DstHeight, uint32_t ui32DstDepth,
                        uint32_t ui32BoxWidth, uint32_t ui32BoxHeight, uint32_t ui32BoxDepth,
                        uint32_t ui32SrcX, uint32_t ui32SrcY, uint32_t ui32SrcZ, uint32_t ui32DstX,
                        uint32_t ui32DstY, uint32_t ui32DstZ, void* pvDst, const void* pvSrc);

// Rectangle of a 2D texture (twiddled or linear) into one slice of a twiddled volume.
int VLTCopyTextureRegionToVolume(uint32_t ui32SrcTexelBytes, uint32_t ui32DstTexelBytes,
                                 uint32_t ui32SrcWidth, uint32_t ui32SrcHeight,
                                 uint32_t ui32VolumeWidth, uint32_t ui32VolumeHeight,
                                 uint32_t ui32VolumeDepth, uint32_t ui32RegionWidth,
                                 uint32_t ui32RegionHeight, uint32_t ui32SrcX, uint32_t ui32SrcY,
                                 uint32_t ui32DstX, uint32_t ui32DstY, uint32_t ui32DstZ,
                                 int bSrcTwiddled, uint32_t ui32SrcRowLength, void* pvDst,
                                 const void* pvSrc);

// Rectangle of one slice of a twiddled volume into a 2D texture (twiddled or linear).
int VLTCopyVolumeRegionToTexture(uint32_t ui32SrcTexelBytes, uint32_t ui32DstTexelBytes,
                                 uint32_t ui32VolumeWidth, uint32_t ui32VolumeHeight,
                                 uint32_t ui32VolumeDepth, uint32_t ui32DstWidth,
                                 uint32_t ui32DstHeight, uint32_t ui32RegionWidth,
                                 uint32_t ui32RegionHeight, uint32_t ui32SrcX, uint32_t ui32SrcY,
                                 uint32_t ui32SrcZ, uint32_t ui32DstX, uint32_t ui32DstY,
                                 int bDstTwiddled, uint32_t ui32DstRowLength, void* pvDst,
                                 const void* pvSrc);

// Flags, one 32-bit word per page of the mapped range, for the pages that the tiles of a twiddled
// surface touch. 1 done, 0 refused.
int CalculateNPOTTwiddleSparsePageMap(uint32_t ui32PageSize, uint32_t ui32BytesPerTexel,
                                      uint32_t ui32Width, uint32_t ui32Height,
                                      uint64_t ui64ByteOffset, uint32_t ui32Span, int bClear,
                                      uint32_t* pui32PageCount, uint32_t* pui32PageFlags,
                                      uint32_t* pui32LastPage);
