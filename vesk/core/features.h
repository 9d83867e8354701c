/*
 * The device's features: every member of VkPhysicalDeviceFeatures, in the Vulkan header's order,
 * with whether the device offers it. vkGetPhysicalDeviceFeatures reports this table and
 * vkCreateDevice refuses a device that enables a member it marks off, naming it by the table's
 * text. Header only, so that tests name the members from the same table.
 * May call: nothing.
 */
#ifndef VESK_CORE_FEATURES_H
#define VESK_CORE_FEATURES_H

#include <stddef.h>
#include <stdint.h>
#include <vulkan/vulkan.h>

/* X(member, offered), one row per member of VkPhysicalDeviceFeatures, in its order. */
#define VESK_DEVICE_FEATURES(X)                                                                   \
    X(robustBufferAccess, VK_TRUE)                                                                \
    X(fullDrawIndexUint32, VK_TRUE)                                                               \
    X(imageCubeArray, VK_TRUE)                                                                    \
    X(independentBlend, VK_TRUE)                                                                  \
    X(geometryShader, VK_FALSE)                                                                   \
    X(tessellationShader, VK_FALSE)                                                               \
    X(sampleRateShading, VK_TRUE)                                                                 \
    X(dualSrcBlend, VK_FALSE)                                                                     \
    X(logicOp, VK_TRUE)                                                                           \
    X(multiDrawIndirect, VK_TRUE)                                                                 \
    X(drawIndirectFirstInstance, VK_FALSE)                                                        \
    X(depthClamp, VK_FALSE)                                                                       \
    X(depthBiasClamp, VK_TRUE)                                                                    \
    X(fillModeNonSolid, VK_FALSE)                                                                 \
    X(depthBounds, VK_FALSE)                                                                      \
    X(wideLines, VK_FALSE)                                                                        \
    X(largePoints, VK_TRUE)                                                                       \
    X(alphaToOne, VK_TRUE)                                                                        \
    X(multiViewport, VK_FALSE)                                                                    \
    X(samplerAnisotropy, VK_TRUE)                                                                 \
    X(textureCompressionETC2, VK_TRUE)                                                            \
    X(textureCompressionASTC_LDR, VK_FALSE)                                                       \
    X(textureCompressionBC, VK_FALSE)                                                             \
    X(occlusionQueryPrecise, VK_TRUE)                                                             \
    X(pipelineStatisticsQuery, VK_FALSE)                                                          \
    X(vertexPipelineStoresAndAtomics, VK_FALSE)                                                   \
    X(fragmentStoresAndAtomics, VK_FALSE)                                                         \
    X(shaderTessellationAndGeometryPointSize, VK_FALSE)                                           \
    X(shaderImageGatherExtended, VK_FALSE)                                                        \
    X(shaderStorageImageExtendedFormats, VK_FALSE)                                                \
    X(shaderStorageImageMultisample, VK_FALSE)                                                    \
    X(shaderStorageImageReadWithoutFormat, VK_FALSE)                                              \
    X(shaderStorageImageWriteWithoutFormat, VK_FALSE)                                             \
    X(shaderUniformBufferArrayDynamicIndexing, VK_FALSE)                                          \
    X(shaderSampledImageArrayDynamicIndexing, VK_FALSE)                                           \
    X(shaderStorageBufferArrayDynamicIndexing, VK_FALSE)                                          \
    X(shaderStorageImageArrayDynamicIndexing, VK_FALSE)                                           \
    X(shaderClipDistance, VK_FALSE)                                                               \
    X(shaderCullDistance, VK_FALSE)                                                               \
    X(shaderFloat64, VK_FALSE)                                                                    \
    X(shaderInt64, VK_FALSE)                                                                      \
    X(shaderInt16, VK_FALSE)                                                                      \
    X(shaderResourceResidency, VK_FALSE)                                                          \
    X(shaderResourceMinLod, VK_FALSE)                                                             \
    X(sparseBinding, VK_FALSE)                                                                    \
    X(sparseResidencyBuffer, VK_FALSE)                                                            \
    X(sparseResidencyImage2D, VK_FALSE)                                                           \
    X(sparseResidencyImage3D, VK_FALSE)                                                           \
    X(sparseResidency2Samples, VK_FALSE)                                                          \
    X(sparseResidency4Samples, VK_FALSE)                                                          \
    X(sparseResidency8Samples, VK_FALSE)                                                          \
    X(sparseResidency16Samples, VK_FALSE)                                                         \
    X(sparseResidencyAliased, VK_FALSE)                                                           \
    X(variableMultisampleRate, VK_FALSE)                                                          \
    X(inheritedQueries, VK_FALSE)

/* One row of the feature table in a form code can loop over. The name, the place in
   VkPhysicalDeviceFeatures and the offered state come from the same X row, so they cannot drift
   apart. */
typedef struct DEVICE_FEATURE {
    const char* pszName;                       /* the member's name */
    /* A pointer to member rather than a byte offset: applied to a VkPhysicalDeviceFeatures record,
       as in sFeatures.*pMember, it reads or writes this row's feature with its type checked by the
       compiler. A loop over the rows can therefore fill or test a whole record without naming a
       member. */
    VkBool32 VkPhysicalDeviceFeatures::*pMember;
    /* VK_TRUE or VK_FALSE, straight from the second argument of the row. */
    VkBool32 bOffered;
} DEVICE_FEATURE;

/* Expands one X row to one initialiser. X(logicOp, VK_TRUE) becomes {"logicOp",
   &VkPhysicalDeviceFeatures::logicOp, VK_TRUE}, and the comma at the end separates it from the
   next row; the one after the last row is allowed in an initialiser list. A misspelt member does
   not compile. */
#define VESK_DEVICE_FEATURE_ROW(member, offered) {#member, &VkPhysicalDeviceFeatures::member, offered},
/* The inline keyword lets every source file that includes this header share a single definition,
   and constexpr lets the static assertions below read the rows at compile time. The row macro is
   undefined straight after, so it does not leak to includers. */
inline constexpr DEVICE_FEATURE g_asDeviceFeatures[] = {VESK_DEVICE_FEATURES(VESK_DEVICE_FEATURE_ROW)};
#undef VESK_DEVICE_FEATURE_ROW
/* Taken from the array itself, so adding or removing a row needs no second edit here. With the
   present rows it is 55. */
inline constexpr size_t DEVICE_FEATURE_COUNT = sizeof(g_asDeviceFeatures) / sizeof(g_asDeviceFeatures[0]);

/* The table against the header's record: as many rows as the record has VkBool32 members, row i
 * at the i-th of them, so every member is named once and in order. */
constexpr bool DeviceFeatureRowsInRecordOrder() {
/* Uses only the member name of a row and drops the offered state, so the same X list gives a
   second array, with row i of it belonging to row i of g_asDeviceFeatures. */
#define VESK_DEVICE_FEATURE_OFFSET(member, offered) offsetof(VkPhysicalDeviceFeatures, member),
    /* Plain offsets are used because a pointer to member cannot be turned into a number in a
       constant expression. */
    constexpr size_t auOffsets[] = {VESK_DEVICE_FEATURES(VESK_DEVICE_FEATURE_OFFSET)};
#undef VESK_DEVICE_FEATURE_OFFSET
    /* Both arrays come from the same list, so DEVICE_FEATURE_COUNT bounds auOffsets as well. */
    for (size_t i = 0; i < DEVICE_FEATURE_COUNT; ++i) {
        /* VkBool32 is 4 bytes, so row 0 must lie at offset 0, row 1 at 4 and row 2
           (imageCubeArray) at 8. Two swapped rows, or one named twice, give an offset that differs
           from the expected one and fail here. */
        if (auOffsets[i] != i * sizeof(VkBool32)) return false;
    }
    return true;
}
/* 55 rows of 4 bytes make 220, the size of the record. A missing or surplus row breaks the
   equality, as would a header whose record had another number of members. Size alone does not
   notice rows in the wrong order, which is why the next assertion is needed too. */
static_assert(DEVICE_FEATURE_COUNT * sizeof(VkBool32) == sizeof(VkPhysicalDeviceFeatures),
              "one row per member of VkPhysicalDeviceFeatures");
/* Order matters beyond neatness: the assertion below finds the robustBufferAccess row by dividing
   the member's offset by the size of VkBool32, which gives the right row only while rows and
   members run in step. */
static_assert(DeviceFeatureRowsInRecordOrder(), "rows in the order of VkPhysicalDeviceFeatures");

/* The "RobustBufferAccess" app hint may turn robustBufferAccess on whatever the application
 * enabled, which only a feature the device offers may be. */
static_assert(g_asDeviceFeatures[offsetof(VkPhysicalDeviceFeatures, robustBufferAccess) / sizeof(VkBool32)].bOffered,
              "robustBufferAccess is offered");

#endif
