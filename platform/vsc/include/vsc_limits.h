/*
 * What the device lets a shader use: the limits the Vulkan driver reports (VkPhysicalDeviceLimits,
 * named beside each value), as the GPU target and the shader back end hold shaders to them. A
 * shader within them compiles through both; the target refuses shared memory and interface
 * locations past them, the back end register numbers past the ranges they give (vdx_rules.cpp).
 * The pipeline tests check that these are the values the device reports.
 */
#ifndef VSC_LIMITS_H
#define VSC_LIMITS_H

#define VSC_MAX_UNIFORM_BUFFER_RANGE 134217728u   /* maxUniformBufferRange, bytes */
#define VSC_MAX_STORAGE_BUFFER_RANGE 134217728u   /* maxStorageBufferRange, bytes */
#define VSC_MAX_PUSH_CONSTANTS_SIZE 128u          /* maxPushConstantsSize, bytes */
#define VSC_MAX_COMPUTE_SHARED_MEMORY_SIZE 16384u /* maxComputeSharedMemorySize, bytes */
#define VSC_MAX_VERTEX_INPUT_ATTRIBUTES 16u       /* maxVertexInputAttributes: locations */
#define VSC_MAX_VERTEX_OUTPUT_COMPONENTS 128u     /* maxVertexOutputComponents */
#define VSC_MAX_FRAGMENT_INPUT_COMPONENTS 128u    /* maxFragmentInputComponents */
#define VSC_MAX_FRAGMENT_OUTPUT_ATTACHMENTS 8u    /* maxFragmentOutputAttachments: locations */
#define VSC_MAX_COLOR_ATTACHMENTS 8u              /* maxColorAttachments */

/* Components of one interface location: varying limits in components are locations times this. */
#define VSC_COMPONENTS_PER_LOCATION 4u

/* The temporaries one shader instance has in the shader core, as the back end reports them (a
 * task word's temporary field carries up to 252); what a program needs past them it keeps in
 * scratch memory. */
#define VSC_MAX_TEMPORARIES 248u

#endif
