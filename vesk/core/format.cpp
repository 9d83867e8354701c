// The Vulkan format table, its lookups, clear-colour conversion and the physical device's
// format queries. The table is constant; its by-format index is built once per process.
#include "core/format.h"

#include <array>
#include <cstring>

#include "core/image.h"
#include "core/pipeline_context.h"
#include "util/host_alloc.h"
#include "util/log.h"

// Maps a VkFormat to its table row and answers from that row what the format is, how a clear
// colour is packed for it and what images and buffers it can back. The small format helpers go
// through FindFormatInfo, which logs a miss, while the two Vulkan queries use the silent Lookup
// and report the error themselves. Several answers depend on a row's position and not on its
// flags, so the row order is part of the logic. FormatFeatures is the one source of feature bits:
// vkGetPhysicalDeviceFormatProperties returns them and ImageFormatSupport tests the wanted usage
// against them, which keeps both answers in agreement.
#define VESK_SOURCE_PATH "vesk/core/format"

// {VkFormat, VLT_PIXFMT, accumulator kind, accumulator bytes, channels, bits per pixel, flags,
//  packed, {channel masks}, {channel widths}}, in the fixed row order (rows are addressed by
// position: 21-29 the 24-bit formats, 96 shared exponent, 97-100 depth/stencil, 101-112
// compressed and private).
const FORMAT_INFO g_asFormatInfo[VESK_FORMAT_COUNT] = {
    {VK_FORMAT_R4G4B4A4_UNORM_PACK16, 42, 1, 4, 4, 16, 0x104, 0, {0xF, 0xF, 0xF, 0xF}, {4, 4, 4, 4}},  // 0
    {VK_FORMAT_B4G4R4A4_UNORM_PACK16, 41, 1, 4, 4, 16, 0x4, 0, {0xF, 0xF, 0xF, 0xF}, {4, 4, 4, 4}},  // 1
    {VK_FORMAT_R5G6B5_UNORM_PACK16, 84, 1, 4, 3, 16, 0x104, 0, {0x1F, 0x3F, 0x1F, 0}, {5, 6, 5, 0}},  // 2
    {VK_FORMAT_B5G6R5_UNORM_PACK16, 252, 1, 4, 3, 16, 0x104, 0, {0x1F, 0x3F, 0x1F, 0}, {5, 6, 5, 0}},  // 3
    {VK_FORMAT_R5G5B5A1_UNORM_PACK16, 40, 1, 4, 4, 16, 0x4, 0, {0x1F, 0x1F, 0x1F, 0x1}, {5, 5, 5, 1}},  // 4
    {VK_FORMAT_B5G5R5A1_UNORM_PACK16, 39, 1, 4, 4, 16, 0x104, 0, {0x1F, 0x1F, 0x1F, 0x1}, {5, 5, 5, 1}},  // 5
    {VK_FORMAT_A1R5G5B5_UNORM_PACK16, 85, 1, 4, 4, 16, 0x4, 0, {0x1F, 0x1F, 0x1F, 0x1}, {5, 5, 5, 1}},  // 6
    {VK_FORMAT_R8_UNORM, 75, 1, 1, 1, 8, 0x204, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 7
    {VK_FORMAT_R8_SNORM, 78, 2, 1, 1, 8, 0x205, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 8
    {VK_FORMAT_R8_USCALED, 75, 0, 16, 1, 8, 0x602, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 9
    {VK_FORMAT_R8_SSCALED, 78, 0, 16, 1, 8, 0x603, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 10
    {VK_FORMAT_R8_UINT, 77, 7, 1, 1, 8, 0x2200, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 11
    {VK_FORMAT_R8_SINT, 79, 10, 1, 1, 8, 0x2201, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 12
    {VK_FORMAT_R8_SRGB, 76, 5, 2, 1, 8, 0x84, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 13
    {VK_FORMAT_R8G8_UNORM, 61, 1, 2, 2, 16, 0x204, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 14
    {VK_FORMAT_R8G8_SNORM, 64, 2, 2, 2, 16, 0x205, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 15
    {VK_FORMAT_R8G8_USCALED, 61, 0, 16, 2, 16, 0x602, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 16
    {VK_FORMAT_R8G8_SSCALED, 64, 0, 16, 2, 16, 0x603, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 17
    {VK_FORMAT_R8G8_UINT, 63, 7, 2, 2, 16, 0x2200, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 18
    {VK_FORMAT_R8G8_SINT, 65, 10, 2, 2, 16, 0x2201, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 19
    {VK_FORMAT_R8G8_SRGB, 62, 5, 4, 2, 16, 0x84, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 20
    {VK_FORMAT_R8G8B8_UNORM, 158, 1, 3, 3, 24, 0x204, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 21
    {VK_FORMAT_R8G8B8_SNORM, 162, 2, 3, 3, 24, 0x205, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 22
    {VK_FORMAT_R8G8B8_USCALED, 158, 0, 16, 3, 24, 0x602, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 23
    {VK_FORMAT_R8G8B8_SSCALED, 162, 0, 16, 3, 24, 0x603, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 24
    {VK_FORMAT_R8G8B8_UINT, 161, 7, 3, 3, 24, 0x2200, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 25
    {VK_FORMAT_R8G8B8_SINT, 160, 10, 3, 3, 24, 0x2201, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 26
    {VK_FORMAT_R8G8B8_SRGB, 159, 5, 6, 3, 24, 0x84, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 27
    {VK_FORMAT_B8G8R8_UINT, 181, 7, 3, 3, 24, 0x2300, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 28
    {VK_FORMAT_B8G8R8_SINT, 189, 10, 3, 3, 24, 0x2301, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 29
    {VK_FORMAT_R8G8B8A8_UNORM, 31, 1, 4, 4, 32, 0x204, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 30
    {VK_FORMAT_R8G8B8A8_SNORM, 34, 2, 4, 4, 32, 0x205, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 31
    {VK_FORMAT_R8G8B8A8_USCALED, 31, 0, 16, 4, 32, 0x602, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 32
    {VK_FORMAT_R8G8B8A8_SSCALED, 34, 0, 16, 4, 32, 0x603, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 33
    {VK_FORMAT_R8G8B8A8_UINT, 33, 7, 4, 4, 32, 0x2200, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 34
    {VK_FORMAT_R8G8B8A8_SINT, 35, 10, 4, 4, 32, 0x2201, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 35
    {VK_FORMAT_R8G8B8A8_SRGB, 32, 5, 8, 4, 32, 0x84, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 36
    {VK_FORMAT_B8G8R8A8_UNORM, 87, 1, 4, 4, 32, 0x304, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 37
    {VK_FORMAT_B8G8R8A8_USCALED, 87, 0, 16, 4, 32, 0x702, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 38
    {VK_FORMAT_B8G8R8A8_SRGB, 92, 5, 8, 4, 32, 0x184, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 39
    {VK_FORMAT_A8B8G8R8_UNORM_PACK32, 31, 1, 4, 4, 32, 0x204, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 40
    {VK_FORMAT_A8B8G8R8_SNORM_PACK32, 34, 2, 4, 4, 32, 0x205, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 41
    {VK_FORMAT_A8B8G8R8_USCALED_PACK32, 31, 0, 16, 4, 32, 0x602, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 42
    {VK_FORMAT_A8B8G8R8_SSCALED_PACK32, 34, 0, 16, 4, 32, 0x603, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 43
    {VK_FORMAT_A8B8G8R8_UINT_PACK32, 33, 7, 4, 4, 32, 0x2200, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 44
    {VK_FORMAT_A8B8G8R8_SINT_PACK32, 35, 10, 4, 4, 32, 0x2201, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 45
    {VK_FORMAT_A8B8G8R8_SRGB_PACK32, 32, 5, 8, 4, 32, 0x84, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {8, 8, 8, 8}},  // 46
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 28, 5, 8, 4, 32, 0x304, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 47
    {VK_FORMAT_A2R10G10B10_SNORM_PACK32, 0, 0, 8, 4, 32, 0x705, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 48
    {VK_FORMAT_A2R10G10B10_USCALED_PACK32, 28, 0, 8, 4, 32, 0x702, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 49
    {VK_FORMAT_A2R10G10B10_UINT_PACK32, 251, 9, 4, 4, 32, 0x2300, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 50
    {VK_FORMAT_A2R10G10B10_SINT_PACK32, 0, 0, 8, 4, 32, 0x2601, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 51
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 25, 5, 8, 4, 32, 0x204, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 52
    {VK_FORMAT_A2B10G10R10_USCALED_PACK32, 25, 0, 8, 4, 32, 0x602, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 53
    {VK_FORMAT_A2B10G10R10_UINT_PACK32, 26, 9, 4, 4, 32, 0x2200, 1, {0x3FF, 0x3FF, 0x3FF, 0x3}, {10, 10, 10, 2}},  // 54
    {VK_FORMAT_R16_UNORM, 70, 3, 2, 1, 16, 0x204, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 55
    {VK_FORMAT_R16_SNORM, 72, 4, 2, 1, 16, 0x205, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 56
    {VK_FORMAT_R16_USCALED, 70, 0, 16, 1, 16, 0x602, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 57
    {VK_FORMAT_R16_SSCALED, 72, 0, 16, 1, 16, 0x603, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 58
    {VK_FORMAT_R16_UINT, 71, 8, 2, 1, 16, 0x2200, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 59
    {VK_FORMAT_R16_SINT, 73, 11, 2, 1, 16, 0x2201, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 60
    {VK_FORMAT_R16_SFLOAT, 67, 5, 2, 1, 16, 0x209, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 61
    {VK_FORMAT_R16G16_UNORM, 45, 3, 4, 2, 32, 0x204, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 62
    {VK_FORMAT_R16G16_SNORM, 47, 4, 4, 2, 32, 0x205, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 63
    {VK_FORMAT_R16G16_USCALED, 45, 0, 16, 2, 32, 0x602, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 64
    {VK_FORMAT_R16G16_SSCALED, 47, 0, 16, 2, 32, 0x603, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 65
    {VK_FORMAT_R16G16_UINT, 46, 8, 4, 2, 32, 0x2200, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 66
    {VK_FORMAT_R16G16_SINT, 48, 11, 4, 2, 32, 0x2201, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 67
    {VK_FORMAT_R16G16_SFLOAT, 44, 5, 4, 2, 32, 0x209, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 68
    {VK_FORMAT_R16G16B16_UNORM, 166, 3, 6, 3, 48, 0x204, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 69
    {VK_FORMAT_R16G16B16_SNORM, 164, 4, 6, 3, 48, 0x205, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 70
    {VK_FORMAT_R16G16B16_USCALED, 166, 0, 16, 3, 48, 0x602, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 71
    {VK_FORMAT_R16G16B16_SSCALED, 164, 0, 16, 3, 48, 0x603, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 72
    {VK_FORMAT_R16G16B16_UINT, 165, 8, 6, 3, 48, 0x2200, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 73
    {VK_FORMAT_R16G16B16_SINT, 163, 11, 6, 3, 48, 0x2201, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 74
    {VK_FORMAT_R16G16B16_SFLOAT, 15, 5, 6, 3, 48, 0x209, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 75
    {VK_FORMAT_R16G16B16A16_UNORM, 11, 3, 8, 4, 64, 0x204, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 76
    {VK_FORMAT_R16G16B16A16_SNORM, 13, 4, 8, 4, 64, 0x205, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 77
    {VK_FORMAT_R16G16B16A16_USCALED, 11, 0, 16, 4, 64, 0x602, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 78
    {VK_FORMAT_R16G16B16A16_SSCALED, 13, 0, 16, 4, 64, 0x603, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 79
    {VK_FORMAT_R16G16B16A16_UINT, 12, 8, 8, 4, 64, 0x2200, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 80
    {VK_FORMAT_R16G16B16A16_SINT, 14, 11, 8, 4, 64, 0x2201, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 81
    {VK_FORMAT_R16G16B16A16_SFLOAT, 10, 5, 8, 4, 64, 0x209, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {16, 16, 16, 16}},  // 82
    {VK_FORMAT_R32_UINT, 52, 9, 4, 1, 32, 0x2200, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 83
    {VK_FORMAT_R32_SINT, 53, 12, 4, 1, 32, 0x2201, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 84
    {VK_FORMAT_R32_SFLOAT, 51, 6, 4, 1, 32, 0x209, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 85
    {VK_FORMAT_R32G32_UINT, 18, 9, 8, 2, 64, 0x2200, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 86
    {VK_FORMAT_R32G32_SINT, 19, 12, 8, 2, 64, 0x2201, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 87
    {VK_FORMAT_R32G32_SFLOAT, 17, 6, 8, 2, 64, 0x209, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 88
    {VK_FORMAT_R32G32B32_UINT, 7, 9, 12, 3, 96, 0x2200, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 89
    {VK_FORMAT_R32G32B32_SINT, 8, 12, 12, 3, 96, 0x2201, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 90
    {VK_FORMAT_R32G32B32_SFLOAT, 6, 6, 12, 3, 96, 0x209, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 91
    {VK_FORMAT_R32G32B32A32_UINT, 3, 9, 16, 4, 128, 0x2200, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 92
    {VK_FORMAT_R32G32B32A32_SINT, 4, 12, 16, 4, 128, 0x2201, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 93
    {VK_FORMAT_R32G32B32A32_SFLOAT, 2, 6, 16, 4, 128, 0x209, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {32, 32, 32, 32}},  // 94
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 27, 5, 6, 3, 32, 0x8, 1, {0x7FF, 0x7FF, 0x3FF, 0}, {11, 11, 10, 0}},  // 95
    {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 83, 5, 8, 4, 32, 0x1008, 0, {0x1FF, 0x1FF, 0x1FF, 0x1F}, {9, 9, 9, 5}},  // 96
    {VK_FORMAT_D16_UNORM, 68, 5, 0, 1, 16, 0x14, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 97
    {VK_FORMAT_D32_SFLOAT, 50, 5, 0, 1, 32, 0x19, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 98
    {VK_FORMAT_S8_UINT, 80, 5, 0, 1, 8, 0x2020, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 99
    {VK_FORMAT_D24_UNORM_S8_UINT, 55, 5, 0, 2, 32, 0x34, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 100
    {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, 124, 5, 16, 1, 4, 0x44, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 101
    {VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, 125, 5, 16, 1, 4, 0xC4, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 102
    {VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK, 128, 5, 16, 1, 4, 0x44, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 103
    {VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK, 129, 5, 16, 1, 4, 0xC4, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 104
    {VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, 126, 5, 16, 1, 4, 0x44, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 105
    {VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, 127, 5, 16, 1, 4, 0xC4, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 106
    {VK_FORMAT_EAC_R11_UNORM_BLOCK, 130, 5, 16, 1, 4, 0x44, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 107
    {VK_FORMAT_EAC_R11_SNORM_BLOCK, 131, 5, 16, 1, 4, 0x44, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 108
    {VK_FORMAT_EAC_R11G11_UNORM_BLOCK, 132, 5, 16, 1, 8, 0x44, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 109
    {VK_FORMAT_EAC_R11G11_SNORM_BLOCK, 133, 5, 16, 1, 8, 0x44, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 110
    {0xBFFFFFFFu, 117, 5, 0, 4, 3, 0x840, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 111
    {0xBFFFFFFEu, 117, 5, 0, 4, 4, 0x840, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},  // 112
};

namespace {

// These constants are positions in g_asFormatInfo. Inserting, removing or moving a row above any
// of them means changing them too, since nothing here checks them against the table.
constexpr uint32_t kRowFirst24Bit = 21;
constexpr uint32_t kRowLast24Bit = 29;
constexpr uint32_t kRowSharedExponent = 96;
constexpr uint32_t kRowFirstDepthStencil = 97;
// The depth/stencil block is 97 to 100, and its rows with stencil come last: D16 and D32 are 97
// and 98, S8 and D24S8 are 99 and 100. One lower bound is thus enough to tell them apart.
constexpr uint32_t kRowFirstStencil = 99;
constexpr uint32_t kRowLastDepthStencil = 100;
// The compressed block runs to the end of the table and includes the two private rows, 111 and
// 112.
constexpr uint32_t kRowFirstCompressed = 101;
constexpr uint32_t kRowLastCompressed = 112;
constexpr uint32_t kRowPrivateA = 111;
constexpr uint32_t kRowPrivateB = 112;

// Every core VkFormat value is below this bound; the private formats are found apart.
constexpr uint32_t kIndexedFormats = VK_FORMAT_ASTC_12x12_SRGB_BLOCK + 1;

// The index is a function-local static, so the first caller builds it and C++ makes other threads
// wait until it is ready; afterwards it is only read. Format 2, R4G4B4A4, maps to row 0, and a
// value with no row maps to -1.
const std::array<int16_t, kIndexedFormats>& FormatIndex() {
    static const std::array<int16_t, kIndexedFormats> sIndex = [] {
        std::array<int16_t, kIndexedFormats> a;
        // Row 0 is a real row, so absence needs a negative mark and the element type must be
        // signed.
        a.fill(-1);
        for (uint32_t i = 0; i < VESK_FORMAT_COUNT; i++) {
            // The private values, such as 0xBFFFFFFF, lie far above the 185 slots, so this test
            // keeps them from writing outside the array.
            if (g_asFormatInfo[i].eFormat < kIndexedFormats) a[g_asFormatInfo[i].eFormat] = int16_t(i);
        }
        return a;
    }();
    return sIndex;
}

// Finds the row without logging, so a caller can choose its own message. Returns null for a format
// the table does not hold.
const FORMAT_INFO* Lookup(VkFormat eFormat) {
    const uint32_t ui32Format = static_cast<uint32_t>(eFormat);
    // The cast to unsigned makes this single comparison cover negative enum values too: they
    // become large numbers and miss the index.
    if (ui32Format < kIndexedFormats) {
        const int16_t i16Row = FormatIndex()[ui32Format];
        return i16Row < 0 ? nullptr : &g_asFormatInfo[i16Row];
    }
    if (ui32Format == static_cast<uint32_t>(VESK_FORMAT_PRIVATE_A)) return &g_asFormatInfo[kRowPrivateA];
    if (ui32Format == static_cast<uint32_t>(VESK_FORMAT_PRIVATE_B)) return &g_asFormatInfo[kRowPrivateB];
    return nullptr;
}

// An unknown format yields no flags, so every predicate built on this answers false for it, after
// FindFormatInfo has logged the miss.
uint32_t Flags(VkFormat eFormat) {
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    return psInfo ? psInfo->ui32Flags : 0;
}

// Both ends of a range are included, so a single value is written as a pair such as {57, 57}, and
// the lower value must stand first or the range matches nothing.
bool InList(uint32_t ui32Value, std::initializer_list<std::pair<uint32_t, uint32_t>> asRanges) {
    for (const auto& r : asRanges) {
        if (ui32Value >= r.first && ui32Value <= r.second) return true;
    }
    return false;
}

}  // namespace

// The logging form of Lookup. It still returns null on a miss, so each caller has to test the
// result.
const FORMAT_INFO* FindFormatInfo(VkFormat eFormat) {
    const FORMAT_INFO* psInfo = Lookup(eFormat);
    if (!psInfo) {
        VESK_INFO("Format %x not found in table", static_cast<uint32_t>(eFormat));
    }
    return psInfo;
}

// Pointer subtraction gives the position, so psInfo must point into g_asFormatInfo itself. A
// pointer to a copy of a row, or null, would give a meaningless number.
uint32_t FormatInfoRow(const FORMAT_INFO* psInfo) {
    return static_cast<uint32_t>(psInfo - g_asFormatInfo);
}

// Returns 0 for an unknown format, but rows 48 and 51 (the A2R10G10B10 SNORM and SINT formats)
// also hold 0, so a zero does not by itself mean that the format is missing from the table.
VLT_PIXFMT FormatGetPixelFormat(VkFormat eFormat) {
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    return psInfo ? psInfo->ePixFmt : 0;
}

// The stored count, which for block-compressed rows is not the number of colour channels: the ETC2
// and EAC rows hold 1. Unknown formats give 0.
uint32_t FormatGetChannelCount(VkFormat eFormat) {
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    return psInfo ? psInfo->ui32ChannelCount : 0;
}

// For block-compressed formats this is an average per pixel: ETC2 R8G8B8 holds 4, as its 4x4 block
// takes 64 bits. An unknown format gives 0, so a caller that divides by the result must rule that
// out first.
uint32_t FormatGetBitsPerPixel(VkFormat eFormat) {
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    return psInfo ? psInfo->ui32BitsPerPixel : 0;
}

// Each of these predicates tests one flag of the format's row. A format may satisfy several at
// once, and a false answer can also mean that the format is unknown.
bool FormatIsScaled(VkFormat e) { return (Flags(e) & FORMAT_FLAG_SCALED) != 0; }
bool FormatIsNormalised(VkFormat e) { return (Flags(e) & FORMAT_FLAG_NORMALISED) != 0; }
bool FormatIsSigned(VkFormat e) { return (Flags(e) & FORMAT_FLAG_SIGNED) != 0; }
bool FormatIsPureInteger(VkFormat e) { return (Flags(e) & FORMAT_FLAG_PURE_INTEGER) != 0; }
bool FormatIsFloat(VkFormat e) { return (Flags(e) & FORMAT_FLAG_FLOAT) != 0; }
bool FormatHasDepth(VkFormat e) { return (Flags(e) & FORMAT_FLAG_DEPTH) != 0; }
bool FormatIsSRGB(VkFormat e) { return (Flags(e) & FORMAT_FLAG_SRGB) != 0; }
bool FormatSwapsRedBlue(VkFormat e) { return (Flags(e) & FORMAT_FLAG_SWAP_RED_BLUE) != 0; }
// Tells only what the table says. FormatFeatures asks VertexAttribFormatUnpackable as well before
// it offers the vertex buffer feature.
bool VKFormatIsVertexAttrib(VkFormat e) { return (Flags(e) & FORMAT_FLAG_VERTEX_ATTRIB) != 0; }

// Decided by row position: rows 99 and 100 have stencil, while the depth-only rows 97 and 98 just
// before them do not.
bool FormatHasStencil(VkFormat eFormat) {
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    if (!psInfo) return false;
    const uint32_t ui32Row = FormatInfoRow(psInfo);
    return ui32Row >= kRowFirstStencil && ui32Row <= kRowLastDepthStencil;
}

// Decided by row position, 101 to 112, so the private formats count as compressed along with ETC2
// and EAC.
bool FormatIsCompressed(VkFormat eFormat) {
    const FORMAT_INFO* psInfo = FindFormatInfo(eFormat);
    if (!psInfo) return false;
    const uint32_t ui32Row = FormatInfoRow(psInfo);
    return ui32Row >= kRowFirstCompressed && ui32Row <= kRowLastCompressed;
}

// Packs a float colour into the layout given by the row's accumulator kind. Values are ORed into
// aui32Accum, so the caller must pass zeroed words; bits left over from before would mix with the
// colour. Words that no channel reaches keep what they held.
void ConvertFloatToAccum(const FORMAT_INFO* psInfo, const float afColour[4], uint32_t aui32Accum[4]) {
    if (!psInfo) return;  // FindFormatInfo has already reported the format
    // The cap keeps i inside the four-element arrays whatever count a row holds.
    const uint32_t ui32Channels = psInfo->ui32ChannelCount < 4 ? psInfo->ui32ChannelCount : 4;
    for (uint32_t i = 0; i < ui32Channels; i++) {
        const float x = afColour[i];
        uint32_t ui32Half;
        // The 8-bit and 32-bit kinds store their channel and continue with the next one. The
        // 16-bit kinds break out of the switch to share the packing after it.
        switch (psInfo->ui32AccumKind) {
            case ACCUM_KIND_UNORM8:
                // All four channels share word 0, channel i at bit 8 * i. An opaque red {1, 0, 0,
                // 1} becomes 0xFF in byte 0 and 0xFF in byte 3, so 0xFF0000FF.
                aui32Accum[0] |= FloatToUnorm(x, 8) << (8 * i);
                continue;
            case ACCUM_KIND_SNORM8:
                // The result is shifted without a mask, so FloatToSnorm8 must leave the bits above
                // the low 8 clear; a sign-extended negative would overwrite the channels above it.
                aui32Accum[0] |= FloatToSnorm8(x) << (8 * i);
                continue;
            case ACCUM_KIND_UNORM16: ui32Half = FloatToUnorm(x, 16); break;
            case ACCUM_KIND_SNORM16: ui32Half = FloatToSnorm16(x); break;
            case ACCUM_KIND_HALF: ui32Half = FloatToHalf(FloatBits(x), false, false, false); break;
            case ACCUM_KIND_FLOAT32:
                // One full word per channel, holding the float's bit pattern unchanged.
                aui32Accum[i] |= FloatBits(x);
                continue;
            // Integer kinds, and the zero kind of the scaled rows, have no float conversion. The
            // kind is the same for every channel, so this is reached on channel 0, before anything
            // has been written.
            default:
                VESK_ASSERT_FAIL("Unsupported vk [%u] -> accum [%u] conversion", psInfo->eFormat,
                                 psInfo->ui32AccumKind);
                return;
        }
        // Two channels per word: channels 0 and 1 take the low and high half of word 0, channels 2
        // and 3 those of word 1. The mask stops a negative 16-bit value from spilling into its
        // neighbour.
        aui32Accum[i / 2] |= (ui32Half & 0xFFFFu) << (16 * (i & 1));
    }
}

// Takes channels given as raw integers in the format's own encoding. Integer formats are masked
// and packed directly; the others are decoded to floats and handed to ConvertFloatToAccum. Except
// for the two 10:10:10:2 layouts, which assign word 0, results are ORed in, so the caller must
// zero aui32Accum first.
void ConvertRawToAccum(const FORMAT_INFO* psInfo, const uint32_t c[4], uint32_t aui32Accum[4]) {
    if (!psInfo) return;
    // The two 10:10:10:2 integer layouts come first because all four channels share one word,
    // while the general integer path below would give each channel a word of its own.
    if (psInfo->ePixFmt == VLT_PIXFMT_B10G10R10A2_UINT) {
        // Blue sits in the low bits and red at bit 20. For c = {1, 2, 3, 1} this gives 3 | 2 << 10
        // | 1 << 20 | 1 << 30, or 0x40100803. The top channel needs no mask, because a shift by 30
        // keeps only its low two bits.
        aui32Accum[0] = (c[2] & 0x3FF) | (c[1] & 0x3FF) << 10 | (c[0] & 0x3FF) << 20 | c[3] << 30;
        return;
    }
    if (psInfo->ePixFmt == 26) {  // R10G10B10A2_UINT
        // The same packing with red in the low bits: c = {1, 2, 3, 1} gives 0x40300801.
        aui32Accum[0] = (c[0] & 0x3FF) | (c[1] & 0x3FF) << 10 | (c[2] & 0x3FF) << 20 | c[3] << 30;
        return;
    }
    const uint32_t ui32Channels = psInfo->ui32ChannelCount < 4 ? psInfo->ui32ChannelCount : 4;
    if (psInfo->ui32Flags & FORMAT_FLAG_PURE_INTEGER) {
        uint32_t ui32Bits, ui32PerWord;
        switch (psInfo->ui32AccumKind) {
            case ACCUM_KIND_UINT8:
            case ACCUM_KIND_SINT8: ui32Bits = 8; ui32PerWord = 4; break;
            case ACCUM_KIND_UINT16:
            case ACCUM_KIND_SINT16: ui32Bits = 16; ui32PerWord = 2; break;
            case ACCUM_KIND_UINT32:
            case ACCUM_KIND_SINT32:
            case ACCUM_KIND_INT_UNSHIFTED_A:
            // One channel per word. With one per word the remainder i % 1 is always 0, so no shift
            // takes place and the zero bit width is never used as a real size.
            case ACCUM_KIND_INT_UNSHIFTED_B: ui32Bits = 0; ui32PerWord = 1; break;
            default:
                VESK_ASSERT_FAIL("Format must be int/uint");
                // Gives both variables a value, so if execution goes on after the assertion the
                // loop below still has a defined layout and does not divide by zero.
                ui32Bits = 8;
                ui32PerWord = 4;
                break;
        }
        for (uint32_t i = 0; i < ui32Channels; i++) {
            // The table's mask cuts the value to the channel's width before the shift, so extra
            // high bits cannot reach a neighbour. R8G8B8A8_UINT with c = {1, 2, 3, 4} gives
            // 0x04030201 in word 0; R16G16B16A16_UINT puts 1 and 2 in word 0 and 3 and 4 in word
            // 1.
            aui32Accum[i / ui32PerWord] |= (psInfo->aui32ChannelMask[i] & c[i]) << (ui32Bits * (i % ui32PerWord));
        }
        return;
    }
    const bool bUnorm = (psInfo->ui32Flags & FORMAT_FLAG_NORMALISED) && !(psInfo->ui32Flags & FORMAT_FLAG_SIGNED);
    float afColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < ui32Channels; i++) {
        // Mask and width belong together: for R5G6B5 green they are 0x3F and 6, so a raw 63 is the
        // full value of that channel.
        const uint32_t v = psInfo->aui32ChannelMask[i] & c[i];
        const uint32_t ui32Width = psInfo->aui32ChannelWidth[i];
        if (bUnorm) {
            // The width gives the scale, which is why it is passed along: 31 is full intensity in
            // a 5-bit channel but only a small part of an 8-bit one.
            afColour[i] = UnormToFloat(v, ui32Width);
        } else if (ui32Width == 32) {
            afColour[i] = BitsToFloat(v);
        } else if (ui32Width == 16) {
            afColour[i] = HalfToFloat(static_cast<uint16_t>(v));
        } else {
            VESK_ASSERT_FAIL("Float width is not 16 or 32: %u", ui32Width);
        }
    }
    ConvertFloatToAccum(psInfo, afColour, aui32Accum);
}

namespace {

// The feature words of a format in the table.
void FormatFeatures(const FORMAT_INFO* psInfo, VkFormatProperties* psProps) {
    // Built in a local and copied to the caller at each of the two exits, so psProps receives a
    // complete answer even for a vertex-only row.
    VkFormatProperties sProps = {0, 0, 0};
    const VkFormat format = static_cast<VkFormat>(psInfo->eFormat);
    const uint32_t ui32Row = FormatInfoRow(psInfo);
    const uint32_t ui32Flags = psInfo->ui32Flags;
    const uint32_t f = psInfo->eFormat;
    const bool bRow24Bit = ui32Row >= kRowFirst24Bit && ui32Row <= kRowLast24Bit;

    if (ui32Flags & FORMAT_FLAG_VERTEX_ATTRIB) {
        // Never offered where pipeline creation would then refuse the attribute's unpack code.
        if (VertexAttribFormatUnpackable(format)) sProps.bufferFeatures |= VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT;
        // A vertex-only row leaves here with both tiling words at zero. ImageFormatSupport takes
        // that as no image support at all.
        if (ui32Flags & FORMAT_FLAG_VERTEX_ONLY) {
            *psProps = sProps;
            return;
        }
    }

    VkFormatFeatureFlags uBase;
    // Row ranges are tested before the integer flag because some rows would match both: S8_UINT
    // and the 24-bit UINT and SINT rows carry the same 0x2000 bit as the integer colour formats,
    // yet must not become colour attachments.
    if (ui32Row >= kRowFirstDepthStencil && ui32Row <= kRowLastDepthStencil) {
        uBase = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    } else if (ui32Row == kRowSharedExponent || bRow24Bit || ui32Row >= kRowFirstCompressed) {
        // The shared exponent row, the 24-bit rows and the compressed rows can be no attachment of
        // any kind.
        uBase = 0;
    } else if (ui32Flags & FORMAT_FLAG_PURE_INTEGER) {
        // Integer colour can be rendered to but not blended, so the blend bit is left out.
        uBase = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
    } else {
        uBase = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    }
    sProps.linearTilingFeatures = uBase;
    sProps.optimalTilingFeatures = uBase;

    // The 24-bit rows that get this far are offered for blits only. Without the sampled bit, an
    // image of such a format is refused when sampled usage is asked for.
    if (bRow24Bit) {
        sProps.linearTilingFeatures |= VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
        sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
    } else {
        sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
        // The private rows have no base features and no blit bit either, so without this bit their
        // linear word stays 0 and a linear image of them is refused. In optimal tiling they can be
        // sampled.
        if (ui32Row != kRowPrivateA && ui32Row != kRowPrivateB) {
            sProps.linearTilingFeatures |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
        }
        // A blit is a conversion of the transfer engine, which decodes the ETC2 and EAC blocks as
        // it reads them but writes no block-compressed format: those rows are blit sources only,
        // and the private rows, whose blocks it does not decode, neither.
        if (ui32Row <= kRowLastDepthStencil) {
            sProps.linearTilingFeatures |= VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
            sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
        } else if (ui32Row < kRowPrivateA) {
            sProps.linearTilingFeatures |= VK_FORMAT_FEATURE_BLIT_SRC_BIT;
            sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_BLIT_SRC_BIT;
        }
    }

    // The atomic bits go to the single-channel 32-bit integer formats alone. The lists below give
    // both of them the matching storage image and storage texel buffer bits.
    if (f == VK_FORMAT_R32_UINT || f == VK_FORMAT_R32_SINT) {
        sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
        sProps.bufferFeatures |= VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_ATOMIC_BIT;
    }

    // The format lists below are VkFormat values.
    if (InList(f, {{37, 38}, {41, 42}, {95, 103}, {107, 109}})) {
        // Added for optimal tiling only, so a storage image with linear tiling is refused for
        // every format.
        sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
    }
    // The texture unit filters the ETC2 and EAC formats (147-156) it decodes.
    if (InList(f, {{3, 4}, {8, 10}, {16, 17}, {37, 38}, {43, 44}, {50, 52}, {57, 57}, {64, 64},
                   {76, 76}, {83, 83}, {97, 97}, {122, 123}, {147, 156}})) {
        // Also for optimal tiling only. Formats left out, such as R32_SFLOAT (100) or the depth
        // formats from 124 on, can still be sampled, just without linear filtering.
        sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    }
    // The private formats are listed by their 32-bit values, lower one first as InList requires.
    // This works because f is the row's unsigned eFormat and not a position in the table.
    if (InList(f, {{2, 10}, {15, 17}, {22, 24}, {29, 29}, {37, 38}, {43, 44}, {50, 52}, {55, 57},
                   {147, 152}, {0xBFFFFFFEu, 0xBFFFFFFFu}})) {
        sProps.optimalTilingFeatures |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_CUBIC_BIT_VLT;
    }
    // Texel buffer support is a buffer feature, so it does not depend on tiling. The unpacked
    // three-channel formats are absent, for example 104 to 106 between the last two wide ranges,
    // while the packed B10G11R11 (122) is present.
    if (InList(f, {{9, 10}, {13, 14}, {16, 17}, {20, 21}, {37, 38}, {41, 42}, {44, 44}, {51, 52},
                   {55, 56}, {64, 64}, {68, 68}, {70, 71}, {74, 78}, {81, 83}, {91, 92}, {95, 103},
                   {107, 109}, {122, 122}})) {
        sProps.bufferFeatures |= VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT;
    }
    // Every range here also lies within the uniform list above, so a format usable as a storage
    // texel buffer is usable as a uniform one too. Keep that true when adding a value.
    if (InList(f, {{37, 38}, {41, 42}, {51, 52}, {55, 56}, {95, 103}, {107, 109}})) {
        sProps.bufferFeatures |= VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT;
    }
    *psProps = sProps;
}

}  // namespace

// Looks the format up silently and logs one error of its own. An unknown format is not a failure
// for the caller: it gets three zero words, which is how Vulkan reports a format without support.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties(VkPhysicalDevice, VkFormat format,
                                                               VkFormatProperties* pFormatProperties) {
    const FORMAT_INFO* psInfo = Lookup(format);
    if (!psInfo) {
        VESK_ERROR("Unsupported format %d", static_cast<int>(format));
        *pFormatProperties = VkFormatProperties{0, 0, 0};
        return;
    }
    FormatFeatures(psInfo, pFormatProperties);
}

// Decides whether an image can exist and, if so, its limits. The tests run in the order format,
// usage, create flags, and the first that fails gives the reason. Where puRefusedBits is given, a
// usage or flags refusal also stores the offending bits there, and other results leave it 0. It
// logs nothing itself.
IMAGE_REFUSAL ImageFormatSupport(VkFormat eFormat, VkImageType eType, VkImageTiling eTiling,
                                 VkImageUsageFlags uUsage, VkImageCreateFlags uFlags,
                                 VkImageFormatProperties* psProps, VkFlags* puRefusedBits) {
    // Cleared before any test, so each refusal leaves zeroed limits and only full success writes
    // real ones.
    std::memset(psProps, 0, sizeof(*psProps));
    if (puRefusedBits) *puRefusedBits = 0;
    const FORMAT_INFO* psInfo = Lookup(eFormat);
    if (!psInfo) return IMAGE_REFUSAL_FORMAT;
    VkFormatProperties sFeatures;
    FormatFeatures(psInfo, &sFeatures);
    const bool bLinear = eTiling == VK_IMAGE_TILING_LINEAR;
    // Only the word of the requested tiling counts from here on, so the same format and usage may
    // be accepted in optimal tiling and refused in linear.
    const VkFormatFeatureFlags uFeatures = bLinear ? sFeatures.linearTilingFeatures : sFeatures.optimalTilingFeatures;
    // A format without features in a tiling (the vertex-only rows) has no image in it; the
    // texture unit reads no block-compressed 3D image.
    if (uFeatures == 0 || (eType == VK_IMAGE_TYPE_3D && IsPixelFormatCompressed(psInfo->ePixFmt))) {
        return IMAGE_REFUSAL_FORMAT;
    }

    const VkFormatFeatureFlags uAttachment =
        VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    // Ties each usage bit to the features that permit it. Transient and input attachments accept a
    // colour or a depth/stencil feature, since they may be either. A usage without a row here,
    // such as the transfer bits, is not checked.
    const struct {
        VkImageUsageFlagBits eUsage;
        VkFormatFeatureFlags uNeeds;  // any one of these
    } asUsage[] = {
        {VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},
        {VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT},
        {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
        {VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT},
        {VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT, uAttachment},
        {VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, uAttachment},
    };
    VkImageUsageFlags uRefusedUsage = 0;
    for (const auto& u : asUsage) {
        // Collects all refused bits before returning, so the caller can name every one. An optimal
        // R8_SRGB image wanted as sampled and storage is refused with just the storage bit.
        if ((uUsage & u.eUsage) && !(uFeatures & u.uNeeds)) uRefusedUsage |= u.eUsage;
    }
    if (uRefusedUsage) {
        if (puRefusedBits) *puRefusedBits = uRefusedUsage;
        return IMAGE_REFUSAL_USAGE;
    }
    // The device has no sparse feature; a cube needs six layers, which only optimal 2D images have.
    VkImageCreateFlags uTaken = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    // Cube use is allowed only for this type and tiling. A linear 2D image with the cube flag is
    // refused below, and that flag is reported as the refused bit.
    if (eType == VK_IMAGE_TYPE_2D && !bLinear) uTaken |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    if (uFlags & ~uTaken) {
        if (puRefusedBits) *puRefusedBits = uFlags & ~uTaken;
        return IMAGE_REFUSAL_FLAGS;
    }

    // Not initialised here, so each of its five fields has to be assigned before the copy at the
    // end.
    VkImageFormatProperties sProps;
    sProps.maxExtent = {IMAGE_REPORTED_MAX_EXTENT, IMAGE_REPORTED_MAX_EXTENT, IMAGE_MAX_DEPTH};
    sProps.maxMipLevels = IMAGE_MAX_MIP_LEVELS;
    sProps.maxArrayLayers = IMAGE_REPORTED_MAX_ARRAY_LAYERS;
    // Several samples only where a multisampled image can be rendered: optimal 2D images that are
    // no cube, of a format with a colour or depth/stencil attachment feature; and not for storage,
    // for the device has no multisampled storage images (storageImageSampleCounts).
    const bool bMultisample = !bLinear && eType == VK_IMAGE_TYPE_2D &&
                              !(uFlags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) &&
                              (sFeatures.optimalTilingFeatures & uAttachment) && !(uUsage & VK_IMAGE_USAGE_STORAGE_BIT);
    // Vulkan wants the single-sample bit in any supported answer, so the fallback is one sample
    // and not zero.
    sProps.sampleCounts = bMultisample ? VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT |
                                             VK_SAMPLE_COUNT_8_BIT
                                       : VK_SAMPLE_COUNT_1_BIT;
    // Linear images are limited to a single level, layer and depth slice. The switch that follows
    // only lowers limits further to 1, so it cannot undo this.
    if (bLinear) {
        sProps.maxExtent.depth = 1;
        sProps.maxMipLevels = 1;
        sProps.maxArrayLayers = 1;
    }
    // Sets the dimensions a type does not have to 1: 2D loses its depth, 1D its height and depth.
    // A 3D image keeps its depth but can have no array layers.
    switch (eType) {
        case VK_IMAGE_TYPE_2D:
            sProps.maxExtent.depth = 1;
            break;
        case VK_IMAGE_TYPE_3D:
            sProps.maxArrayLayers = 1;
            break;
        default:  // 1D, and another type taken as 1D
            sProps.maxExtent.height = 1;
            sProps.maxExtent.depth = 1;
            break;
    }
    // 2 GiB, written as an unsigned 64-bit constant and reported alike for every supported
    // combination.
    sProps.maxResourceSize = 0x80000000ull;
    *psProps = sProps;
    return IMAGE_REFUSAL_NONE;
}

// The tests at the top only choose a message; the result comes from ImageFormatSupport, which
// looks the format up again. Vulkan has a single code for this, so refusals of format, usage and
// flags all become VK_ERROR_FORMAT_NOT_SUPPORTED. The null pointer says the refused bits are not
// wanted.
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceImageFormatProperties(
    VkPhysicalDevice, VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
    VkImageCreateFlags flags, VkImageFormatProperties* pImageFormatProperties) {
    if (!Lookup(format)) {
        VESK_ERROR("Unsupported format %d", static_cast<int>(format));
    } else if (type != VK_IMAGE_TYPE_1D && type != VK_IMAGE_TYPE_2D && type != VK_IMAGE_TYPE_3D) {
        VESK_ASSERT_FAIL("Invalid image type");
    }
    return ImageFormatSupport(format, type, tiling, usage, flags, pImageFormatProperties, nullptr) == IMAGE_REFUSAL_NONE
               ? VK_SUCCESS
               : VK_ERROR_FORMAT_NOT_SUPPORTED;
}
