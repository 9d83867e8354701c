/*
 * Samplers: a VkSamplerCreateInfo turned once into the two hardware sampler words that descriptor
 * sets and load-op shaders hand to the texture unit. The border colour is not in the words: they
 * select one block of the device's border-colour table (vesk/core/border). Samplers are destroyed
 * by the generic destroy of the object model. Source unit vesk/core/sampler.
 * May call: vesk/util, the object model, the metrics.
 */
#ifndef VESK_CORE_SAMPLER_H
#define VESK_CORE_SAMPLER_H

#include <stdint.h>

#include "core/object.h"

/* The cubic filter of the filter-cubic extension, a filter mode of its own. */
#define VESK_FILTER_CUBIC ((VkFilter)1000015000)

typedef struct SAMPLER {
    OBJECT sObject;
    VkSamplerCreateInfo sCreateInfo; /* the application's, copied whole */
    uint32_t aui32Words[2];          /* hardware sampler words 0 and 1 */
} SAMPLER;

/* A level of detail as the sampler words hold it: 4.6 fixed point, negative and NaN 0, from 15 on
 * 0x3BF. */
uint16_t VeskLodToFixed(float fLod);

/* Builds the two hardware words of a sampler create info (logs an out-of-range border colour). */
void SamplerBuildWords(const VkSamplerCreateInfo* psInfo, uint32_t aui32Words[2]);

/* The four primary words of a sampler descriptor: the two hardware words, the compare operation
 * when comparison is enabled (else 0), and word 3 carrying mirrored-repeat flags for U (bit 31)
 * and V (bit 30). */
void SamplerDescriptorWords(const SAMPLER* psSampler, uint32_t aui32Words[4]);

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSampler(VkDevice device, const VkSamplerCreateInfo* pCreateInfo,
                                               const VkAllocationCallbacks* pAllocator,
                                               VkSampler* pSampler);

#endif
