// Samplers: the create info copied and packed into the two hardware sampler words.
#include "core/sampler.h"

#include <cmath>

#include "core/device.h"
#include "core/init.h"
#include "core/metrics.h"
#include "hwcommon/hwfield.h"

// Turns a Vulkan sampler description into the form the texture unit reads. vkCreateSampler copies
// the create info into a new object and has SamplerBuildWords pack filters, address modes, LOD
// range and border block into two words stored beside it, so the packing happens once per sampler.
// SamplerDescriptorWords later joins those stored words with two more that it derives from the
// copied create info, which is why the object keeps both.
#define VESK_SOURCE_PATH "vesk/core/sampler"

namespace {

// Sampler word 0.
constexpr HW_FIELD32 kLodBias{0, 13};
constexpr HW_FIELD32 kMinLod{13, 10};
// The ten-bit maximum LOD straddles the words: its low nine bits fill word 0 up to bit 31, and the
// tenth is bit 0 of word 1. Both parts must be written from the same value.
constexpr HW_FIELD32 kMaxLodLow{23, 9};
// Sampler word 1.
constexpr HW_FIELD32 kMaxLodHigh{0, 1};
constexpr HW_FIELD32 kAnisotropy{1, 3};
constexpr HW_FIELD32 kMagFilter{4, 2};
constexpr HW_FIELD32 kMinFilter{6, 2};
constexpr HW_FIELD32 kMipmapLinear{8, 1};
constexpr HW_FIELD32 kAddressU{9, 3};
constexpr HW_FIELD32 kAddressV{12, 3};
constexpr HW_FIELD32 kUnnormalized{17, 1};
constexpr HW_FIELD32 kBorderBlock{18, 3};
constexpr HW_FIELD32 kAddressW{24, 3};

// Descriptor word 3: mirrored repeat in U and V, for the shader's own coordinate handling.
constexpr uint32_t kMirroredRepeatU = 0x80000000u;
constexpr uint32_t kMirroredRepeatV = 0x40000000u;

uint32_t FilterCode(VkFilter eFilter) {
    switch (eFilter) {
        case VK_FILTER_LINEAR: return 1;
        case VESK_FILTER_CUBIC: return 2;
        default: return 0;  // nearest, and anything unknown
    }
}

// A mode outside the five known ones gets code 0 and so behaves as repeat.
uint32_t AddressCode(VkSamplerAddressMode eMode) {
    switch (eMode) {
        case VK_SAMPLER_ADDRESS_MODE_REPEAT: return 0;
        case VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT: return 1;
        case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE: return 2;
        case VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE: return 3;
        case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER: return 4;
        default: return 0;
    }
}

// Bias in 1/256 steps offset by 4095, saturated at both ends. NaN counts as no bias: converting
// it to an integer is undefined.
uint32_t LodBiasCode(float fBias) {
    if (std::isnan(fBias)) fBias = 0.0f;
    // The limits meet the formula without a jump: 16.0 gives 4096 + 4095 = 0x1FFF, the largest
    // 13-bit value, and -15.996 truncates to -4094 steps and gives 1, so 0 is reached by
    // saturation alone. A bias of 1.5 gives 384 + 4095 = 4479.
    if (fBias > 16.0f) return 0x1FFF;
    if (fBias < -15.996f) return 0;
    const int32_t i32Steps = static_cast<int32_t>(std::trunc(fBias * 256.0f));
    return static_cast<uint32_t>(i32Steps + 4095) & 0x1FFF;
}

// Rounds down to a power of two: a maximum of 6.0 gives code 2, the same as 4.0. Values below 2
// and NaN, which fails every comparison, give 0 as if anisotropy were off.
uint32_t AnisotropyCode(const VkSamplerCreateInfo* psInfo) {
    if (!psInfo->anisotropyEnable) return 0;
    const float f = psInfo->maxAnisotropy;
    if (f >= 16.0f) return 4;
    if (f >= 8.0f) return 3;
    if (f >= 4.0f) return 2;
    if (f >= 2.0f) return 1;
    return 0;
}

// Border-colour blocks of the device table by Vulkan border colour (both transparent blacks
// share block 0).
constexpr uint32_t kBorderBlocks[] = {0, 0, 1, 3, 2, 4};

}  // namespace

void SamplerBuildWords(const VkSamplerCreateInfo* psInfo, uint32_t aui32Words[2]) {
    uint32_t ui32Word0 = 0;
    uint32_t ui32Word1 = 0;
    ui32Word1 |= kMagFilter.Pack(FilterCode(psInfo->magFilter));
    ui32Word1 |= kMinFilter.Pack(FilterCode(psInfo->minFilter));
    ui32Word1 |= kMipmapLinear.Pack(psInfo->mipmapMode == VK_SAMPLER_MIPMAP_MODE_LINEAR ? 1 : 0);
    ui32Word1 |= kAddressU.Pack(AddressCode(psInfo->addressModeU));
    ui32Word1 |= kAddressV.Pack(AddressCode(psInfo->addressModeV));
    ui32Word1 |= kAddressW.Pack(AddressCode(psInfo->addressModeW));
    ui32Word0 |= kLodBias.Pack(LodBiasCode(psInfo->mipLodBias));
    ui32Word1 |= kAnisotropy.Pack(AnisotropyCode(psInfo));
    ui32Word0 |= kMinLod.Trunc(VeskLodToFixed(psInfo->minLod));
    const uint32_t ui32MaxLod = VeskLodToFixed(psInfo->maxLod);
    ui32Word0 |= kMaxLodLow.Trunc(ui32MaxLod);
    // A maximum LOD of 12.5 is 800 in 4.6 fixed point: 288 goes into the low field of word 0 and
    // 800 >> 9 = 1 into this bit.
    ui32Word1 |= kMaxLodHigh.Trunc(ui32MaxLod >> 9);
    const uint32_t ui32Border = static_cast<uint32_t>(psInfo->borderColor);
    // Guards the table index below. The cast to unsigned makes a negative enum value large, so it
    // is caught here too, and the field then stays 0, which selects block 0.
    if (ui32Border > VK_BORDER_COLOR_INT_OPAQUE_WHITE) {
        VESK_ASSERT_FAIL("Out of range border colour");
    } else {
        ui32Word1 |= kBorderBlock.Pack(kBorderBlocks[ui32Border]);
    }
    ui32Word1 |= kUnnormalized.Pack(psInfo->unnormalizedCoordinates ? 1 : 0);
    aui32Words[0] = ui32Word0;
    aui32Words[1] = ui32Word1;
}

void SamplerDescriptorWords(const SAMPLER* psSampler, uint32_t aui32Words[4]) {
    const VkSamplerCreateInfo& s = psSampler->sCreateInfo;
    aui32Words[0] = psSampler->aui32Words[0];
    aui32Words[1] = psSampler->aui32Words[1];
    // VK_COMPARE_OP_NEVER is 0 as well, so this word alone does not tell a disabled comparison
    // from that operation.
    aui32Words[2] = s.compareEnable ? static_cast<uint32_t>(s.compareOp) : 0;
    aui32Words[3] = 0;
    // The address mode is also in word 1; these bits repeat it for U and V, while W gets no flag.
    if (s.addressModeU == VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT) aui32Words[3] |= kMirroredRepeatU;
    if (s.addressModeV == VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT) aui32Words[3] |= kMirroredRepeatV;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSampler(VkDevice device, const VkSamplerCreateInfo* pCreateInfo,
                                               const VkAllocationCallbacks* pAllocator,
                                               VkSampler* pSampler) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<uint32_t>(pCreateInfo->sType), "VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO");
    }
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO");
    if (pCreateInfo->flags) VESK_ERROR("Unsupported creation flags");
    ALLOCATION_CONTEXT sContext{psDevice->sAllocationContext.psInstanceCallbacks,
                                psDevice->sAllocationContext.psDeviceCallbacks, pAllocator, nullptr,
                                VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    OBJECT* psObject = nullptr;
    const VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_SAMPLER, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psSampler = reinterpret_cast<SAMPLER*>(psObject);
    // SamplerDescriptorWords reads the compare and address fields long after this call, when the
    // application's struct may be gone, so the struct is copied by value.
    psSampler->sCreateInfo = *pCreateInfo;
    SamplerBuildWords(pCreateInfo, psSampler->aui32Words);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    *pSampler = VeskToHandle<VkSampler>(psSampler);
    return VK_SUCCESS;
}

uint16_t VeskLodToFixed(float fLod) {
    // NaN has to be caught before the integer conversions below, which are undefined for it.
    if (std::isnan(fLod) || fLod < 0.0f) return 0;
    const float fInteger = std::floor(fLod);
    // 0x3BF is 14 + 63/64, the largest value below 15, so the clamp continues the scale;
    // VK_LOD_CLAMP_NONE (1000.0) ends here.
    if (fInteger >= 15.0f) return 0x3BF;
    const uint32_t ui32Integer = static_cast<uint32_t>(fInteger);
    // The fraction is below 1, so this is at most 63 and cannot carry into the integer bits: 2.75
    // gives (2 << 6) | 48 = 176.
    const uint32_t ui32Fraction = static_cast<uint32_t>((fLod - fInteger) * 64.0f);
    return static_cast<uint16_t>((ui32Integer << 6) | ui32Fraction);
}
