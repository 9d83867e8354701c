/*
 * SPV_COMPILE_REQUEST: what pipeline creation hands to the SPIR-V front end for one shader stage.
 * Filled on the caller's stack; the front end only reads it. The records are native (pointers of
 * the host's width) and are passed in-process only.
 *
 * May include: the Khronos Vulkan header (types only). Driver records are named, not included.
 */
#ifndef SPVCOMPILER_SPV_COMPILE_REQUEST_H
#define SPVCOMPILER_SPV_COMPILE_REQUEST_H

#include <stdint.h>

#include <vulkan/vulkan_core.h>

struct DEVICE;
struct PIPELINE_LAYOUT;
struct SCOPED_ALLOCATOR;

/* Numbered as the SPIR-V execution models; 0..5 are valid. Any 32-bit value can be carried (and
 * is refused by the compile), so the type is fixed at 32 bits. */
typedef enum SPV_ENTRY_POINT_EXEMODEL : uint32_t {
    SPV_ENTRY_POINT_EXEMODEL_VERTEX = 0,
    SPV_ENTRY_POINT_EXEMODEL_TESSELLATION_CONTROL = 1,
    SPV_ENTRY_POINT_EXEMODEL_TESSELLATION_EVALUATION = 2,
    SPV_ENTRY_POINT_EXEMODEL_GEOMETRY = 3,
    SPV_ENTRY_POINT_EXEMODEL_FRAGMENT = 4,
    SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE = 5,
} SPV_ENTRY_POINT_EXEMODEL;

#define SPV_ENTRY_POINT_EXEMODEL_MAX SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE

/* One input attachment of the subpass (graphics), or one of the 16 entries {1, i, 0, 0} that
 * compute pipelines pass. With the flag set the subpass read goes to on-chip storage uIndex
 * (below 8); the two values are handed on to the read unchanged. */
typedef struct SPV_INPUT_ATTACHMENT_ENTRY {
    uint8_t bFlag;
    uint32_t uIndex;
    uint32_t ui32Value;
    uint8_t ui8Value;
} SPV_INPUT_ATTACHMENT_ENTRY;

typedef struct SPV_INPUT_ATTACHMENT_DATA {
    uint32_t ui32Count;
    const SPV_INPUT_ATTACHMENT_ENTRY* psEntries;
} SPV_INPUT_ATTACHMENT_DATA;

typedef struct SPV_COMPILE_REQUEST {
    struct DEVICE* psDevice;                       /* stored in the program record */
    const uint32_t* pui32SpirvWords;
    uint32_t ui32SpirvWordCount;                   /* words, not bytes */
    const struct PIPELINE_LAYOUT* psPipelineLayout; /* source of every resource number */
    SPV_INPUT_ATTACHMENT_DATA sInputAttachments;
    const VkSpecializationInfo* psSpecializationInfo; /* or null */
    uint8_t bForceF16Varyings;                     /* every non-builtin 32-bit varying as half */
    struct SCOPED_ALLOCATOR* psScopedAllocator;    /* the program and compile-lifetime blocks */
    const char* pszEntryPointName;                 /* or null */
    SPV_ENTRY_POINT_EXEMODEL eExecutionModel;
    uint8_t bRobustBufferAccess;
    uint8_t bSwapFrontFacing;                      /* the front-facing builtin is inverted */
    uint32_t ui32ColourAttachments;                /* a fragment stage's subpass colour attachments,
                                                      counted among its resources; 0 other stages */
} SPV_COMPILE_REQUEST;

#endif
