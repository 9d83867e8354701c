/*
 * TEE Client API of libsecengine: contexts, sessions, shared memory and operations mapped onto
 * the engine's applet calls. A context is a descriptor of its own on an engine queue, a session
 * an engine applet session, shared memory a DMA registration, and an operation the driver's
 * 80-byte applet parameter block.
 *
 * Parameter types are packed one per byte (parameter 0 in the lowest byte), as the engine's
 * applets expect: use TEEC_PARAM_TYPES.
 */
#ifndef SECENGINE_TEE_CLIENT_API_H
#define SECENGINE_TEE_CLIENT_API_H

#include <stddef.h>
#include <stdint.h>

#include "secengine/kvqdi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TEEC_Result;

#define TEEC_SUCCESS 0x00000000u
#define TEEC_ERROR_GENERIC 0xFFFF0000u
#define TEEC_ERROR_ACCESS_DENIED 0xFFFF0001u
#define TEEC_ERROR_CANCEL 0xFFFF0002u
#define TEEC_ERROR_ACCESS_CONFLICT 0xFFFF0003u
#define TEEC_ERROR_EXCESS_DATA 0xFFFF0004u
#define TEEC_ERROR_BAD_FORMAT 0xFFFF0005u
#define TEEC_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEEC_ERROR_BAD_STATE 0xFFFF0007u
#define TEEC_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define TEEC_ERROR_NOT_IMPLEMENTED 0xFFFF0009u
#define TEEC_ERROR_NOT_SUPPORTED 0xFFFF000Au
#define TEEC_ERROR_NO_DATA 0xFFFF000Bu
#define TEEC_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define TEEC_ERROR_BUSY 0xFFFF000Du
#define TEEC_ERROR_COMMUNICATION 0xFFFF000Eu
#define TEEC_ERROR_SECURITY 0xFFFF000Fu
#define TEEC_ERROR_SHORT_BUFFER 0xFFFF0010u

/* Return origins. */
#define TEEC_ORIGIN_API 1u
#define TEEC_ORIGIN_COMMS 2u
#define TEEC_ORIGIN_TEE 3u
#define TEEC_ORIGIN_TRUSTED_APP 4u

/* Shared-memory flags. */
#define TEEC_MEM_INPUT 0x1u
#define TEEC_MEM_OUTPUT 0x2u

/* Parameter types. */
#define TEEC_NONE 0x0u
#define TEEC_VALUE_INPUT 0x1u
#define TEEC_VALUE_OUTPUT 0x2u
#define TEEC_VALUE_INOUT 0x3u
#define TEEC_MEMREF_TEMP_INPUT 0x5u
#define TEEC_MEMREF_TEMP_OUTPUT 0x6u
#define TEEC_MEMREF_TEMP_INOUT 0x7u
#define TEEC_MEMREF_WHOLE 0xCu
#define TEEC_MEMREF_PARTIAL_INPUT 0xDu
#define TEEC_MEMREF_PARTIAL_OUTPUT 0xEu
#define TEEC_MEMREF_PARTIAL_INOUT 0xFu

/* Login methods: only the public login is offered. */
#define TEEC_LOGIN_PUBLIC 0x0u

#define TEEC_PARAM_TYPES(t0, t1, t2, t3) \
    ((uint32_t)(t0) | ((uint32_t)(t1) << 8) | ((uint32_t)(t2) << 16) | ((uint32_t)(t3) << 24))
#define TEEC_PARAM_TYPE_GET(types, i) (((types) >> (8 * (i))) & 0xFFu)

typedef struct {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqAndNode[8];
} TEEC_UUID;

typedef struct {
    int32_t fd;          /* engine descriptor; -1 after finalisation */
} TEEC_Context;

typedef struct {
    TEEC_Context *context;
    int32_t sessionId;   /* -1 when not open */
    TEEC_UUID uuid;      /* sent with every command */
} TEEC_Session;

typedef struct {
    void *buffer;
    size_t size;
    uint32_t flags;
    TEEC_Context *context;   /* set at registration */
    int32_t memId;           /* engine memory id; -1 when not registered */
} TEEC_SharedMemory;

typedef struct {
    void *buffer;
    size_t size;
} TEEC_TempMemoryReference;

typedef struct {
    TEEC_SharedMemory *parent;
    size_t size;
    size_t offset;
} TEEC_RegisteredMemoryReference;

typedef struct {
    uint32_t a;
    uint32_t b;
} TEEC_Value;

typedef union {
    TEEC_TempMemoryReference tmpref;
    TEEC_RegisteredMemoryReference memref;
    TEEC_Value value;
} TEEC_Parameter;

typedef struct {
    uint32_t started;
    uint32_t paramTypes;
    TEEC_Parameter params[4];
} TEEC_Operation;

KVQ_API TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context);
KVQ_API void TEEC_FinalizeContext(TEEC_Context *context);
KVQ_API TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem);
KVQ_API TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem);
KVQ_API void TEEC_ReleaseSharedMemory(TEEC_SharedMemory *sharedMem);
KVQ_API TEEC_Result TEEC_OpenSession(TEEC_Context *context, TEEC_Session *session,
                                     const TEEC_UUID *destination, uint32_t connectionMethod,
                                     const void *connectionData, TEEC_Operation *operation,
                                     uint32_t *returnOrigin);
KVQ_API void TEEC_CloseSession(TEEC_Session *session);
KVQ_API TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID,
                                       TEEC_Operation *operation, uint32_t *returnOrigin);
KVQ_API void TEEC_RequestCancellation(TEEC_Operation *operation);

#ifdef __cplusplus
}
#endif

#endif
