/*
 * Events and pipeline barriers: an event is one sync prim (0x555 reset, 0x666 set) that the host
 * reads and writes directly and that recorded event sub-commands set, reset or wait on through
 * sync-transfer kicks; a pipeline barrier is an event sub-command with a prim of its own, whose
 * kick submission makes follow the queue's last kicks of the engines its source stages name. Waits
 * and barriers recorded inside a render pass are kept on the graphics sub-command instead. Source
 * unit vesk/core/event.
 * May call: vesk/util, the object model and metrics, sub-commands, the services' sync prims and
 * the sync-transfer kick.
 */
#ifndef VESK_CORE_EVENT_H
#define VESK_CORE_EVENT_H

#include "core/object.h"

typedef struct EVENT {
    OBJECT sObject;
    LMCSRV_SYNC_PRIM psSyncPrim; /* EVENT_SYNC_RESET or EVENT_SYNC_SET */
} EVENT;

void EventDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* The stages each engine runs; a source stage mask of a barrier, set or reset that meets one
 * depends on that engine's last work. "All graphics" and "all commands" meet every group they
 * belong to. */
constexpr uint32_t EVENT_STAGES_ALL = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
constexpr uint32_t EVENT_STAGES_GEOMETRY =
    VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
    VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT |
    VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT | EVENT_STAGES_ALL; /* 0x1807E */
constexpr uint32_t EVENT_STAGES_FRAGMENT_ONLY =
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
    VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT; /* 0x780 */
constexpr uint32_t EVENT_STAGES_FRAGMENT = EVENT_STAGES_FRAGMENT_ONLY | EVENT_STAGES_ALL; /* 0x18780 */
constexpr uint32_t EVENT_STAGES_COMPUTE =
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT; /* 0x10800 */
constexpr uint32_t EVENT_STAGES_TRANSFER = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT; /* 0x11000 */
/* The stages of compute work a source mask can name: an indirect dispatch reads its group counts
 * in its compute kick, at the draw-indirect stage. */
constexpr uint32_t EVENT_SOURCE_STAGES_COMPUTE_WORK =
    EVENT_STAGES_COMPUTE | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT; /* 0x10802 */
/* Source stages of a set, reset or barrier whose kick follows the queue's last work of each engine
 * (TA, 3D, compute, transfer) at submission: the engine's group and the bottom of the pipe, which
 * stands for every stage before it. */
constexpr uint32_t EVENT_SOURCE_STAGES_TA = EVENT_STAGES_GEOMETRY | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
constexpr uint32_t EVENT_SOURCE_STAGES_3D = EVENT_STAGES_FRAGMENT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
constexpr uint32_t EVENT_SOURCE_STAGES_COMPUTE = EVENT_SOURCE_STAGES_COMPUTE_WORK | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
constexpr uint32_t EVENT_SOURCE_STAGES_TRANSFER = EVENT_STAGES_TRANSFER | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;

/* Destination stages of a wait or barrier that hold each engine's later kicks (indexed by
 * QUEUE_WAIT_ENGINE). Top of pipe holds every engine; draw-indirect holds compute kicks too,
 * since an indirect dispatch reads its arguments at that stage. */
constexpr uint32_t EVENT_WAIT_STAGES_TA = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | EVENT_STAGES_GEOMETRY; /* 0x1807F */
constexpr uint32_t EVENT_WAIT_STAGES_3D = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | EVENT_STAGES_FRAGMENT; /* 0x18781 */
constexpr uint32_t EVENT_WAIT_STAGES_COMPUTE =
    VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | EVENT_STAGES_COMPUTE; /* 0x10803 */
constexpr uint32_t EVENT_WAIT_STAGES_TRANSFER = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | EVENT_STAGES_TRANSFER; /* 0x11001 */

#endif
