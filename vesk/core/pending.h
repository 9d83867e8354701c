/*
 * Records and destroy functions of object types whose units are not built yet. Each record holds
 * only what the built units read; the destroy functions report that their unit is missing and
 * free nothing (no operation can create these objects yet). A unit that is built moves its record
 * into its own header and its destroy function into its own source, and deletes them here.
 */
#ifndef VESK_CORE_PENDING_H
#define VESK_CORE_PENDING_H

#include "core/descriptor.h"
#include "core/command.h"
#include "core/device.h"
#include "core/sampler.h"
#include "core/object.h"
#include "vsc.h"

#define VESK_HEADER_ONLY_RECORD(NAME) \
    typedef struct NAME {             \
        OBJECT sObject;               \
    } NAME;

VESK_HEADER_ONLY_RECORD(DISPLAY_ALLOCATION)
#undef VESK_HEADER_ONLY_RECORD

/* Recording steps whose units are not built yet: each logs "Unimplemented entry point!" and fails
 * with VK_ERROR_INITIALIZATION_FAILED, so a sub-command that needs one stays open with that error. */
struct COMMAND_BUFFER;
struct SUB_COMMAND;
struct COMPILER_CONTEXT;

#endif
