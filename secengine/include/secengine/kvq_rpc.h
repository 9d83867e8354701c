/*
 * Engine RPC stubs of libsecengine: functions that run entirely inside the security engine.
 * Each packs its arguments into one parameter record, sends it to an engine agent and reads
 * the outputs and the engine function's result back. The library must be open.
 *
 * Results: the engine function's own result word on success; otherwise the family's failure
 * code, its invalid-argument code (engine code 4 and argument bounds checked here) or its
 * second code (engine code 5). The applet stubs return 12 and the management stubs 1 on any
 * failure.
 */
#ifndef SECENGINE_KVQ_RPC_H
#define SECENGINE_KVQ_RPC_H

#include <stdint.h>

#include "secengine/kvqdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Family codes. */
#define VANT_KEYWRAP_ERROR 0x00F00047u
#define VANT_KEYWRAP_INVALID_ARG 0x00F00031u
#define VANT_KEYWRAP_SECOND 0x00F00030u
#define VANT_RC4_ERROR 0x00F00600u
#define VANT_RC4_INVALID_ARG 0x00F00604u
#define VANT_RC4_SECOND 0x00F00607u
#define VANT_RND_ERROR 0x00F00C10u
#define VANT_RND_INVALID_ARG 0x00F00C11u
#define VANT_RND_SECOND 0x00F00C12u
#define VANT_SELFTEST_ERROR 0x00F02000u
#define VANT_SELFTEST_INVALID_ARG 0x00F02001u
#define VANT_SELFTEST_SECOND 0x00F02002u
#define VANT_KDF_ERROR 0x00F0110Au
#define VANT_KDF_INVALID_ARG 0x00F0110Bu
#define VANT_KDF_SECOND 0x00F0110Cu
#define VANT_DH_ERROR 0x00F00530u
#define VANT_DH_INVALID_ARG 0x00F00531u
#define VANT_DH_SECOND 0x00F00532u
#define KVQ_SX_APPLET_ERROR 12u
#define KVQ_MNG_ERROR 1u

/* Opaque blocks the engine keeps its state in. */
typedef struct { uint8_t opaque[292]; } VANT_RC4_Context_t;
typedef struct { uint8_t opaque[2056]; } VANT_RND_State_t;

/* Key-derivation other information: five parts of up to 64 bytes each. */
typedef struct {
    struct {
        uint8_t data[64];
        uint32_t size;
    } part[5];
} VANT_KDF_OtherInfo_t;

/* Bounds of the record areas. */
#define VANT_KEYWRAP_MAX_DATA 512u
#define VANT_KEYWRAP_MAX_WRAPPED 520u
#define VANT_RC4_MAX_KEY 20u
#define VANT_RND_MAX_VECTOR 3072u
#define VANT_RND_MAX_ADDITIONAL_INPUT 32u
#define VANT_KDF_MAX_SECRET 512u
#define VANT_KDF_MAX_KEY 2048u
#define VANT_DH_MAX_STRING 384u

/* Key wrap (agent 1). */
KVQ_API uint32_t VANT_AES_Wrap(const uint8_t *data, uint32_t dataSize, const uint8_t key[32], uint32_t keyWord,
                               uint8_t keyByte, uint8_t *wrapped, uint32_t *wrappedSize);
KVQ_API uint32_t VANT_AES_Unwrap(const uint8_t *wrapped, uint32_t wrappedSize, const uint8_t key[32],
                                 uint32_t keyWord, uint8_t keyByte, uint8_t *data, uint32_t *dataSize);

/* Applets (agent 3). */
KVQ_API uint32_t KVQ_SX_LoadApplet(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5);
KVQ_API uint32_t KVQ_SX_UnloadApplet(const uint8_t appletId[16]);

/* RC4 (agent 5). */
KVQ_API uint32_t VANT_RC4_Init(VANT_RC4_Context_t *context, const uint8_t *key, uint32_t keySize);
KVQ_API uint32_t VANT_RC4_Stream(VANT_RC4_Context_t *context, const uint8_t *dataIn, uint32_t size,
                                 uint8_t *dataOut);
KVQ_API uint32_t VANT_RC4_Free(VANT_RC4_Context_t *context);
KVQ_API uint32_t VANT_RC4(const uint8_t *key, uint32_t keySize, const uint8_t *dataIn, uint32_t size,
                          uint8_t *dataOut);

/* Management (agent 6). */
KVQ_API uint32_t KVQ_MNG_GetLcs(uint32_t *lcs);
KVQ_API uint32_t KVQ_MNG_GetFwVersion(uint32_t *first, uint32_t *second);

/* Random numbers (agent 7). */
KVQ_API uint32_t VANT_RND_Instantiation(VANT_RND_State_t *state);
KVQ_API uint32_t VANT_RND_Reseeding(VANT_RND_State_t *state);
KVQ_API uint32_t VANT_RND_GenerateVector(uint16_t size, uint8_t *out);
KVQ_API uint32_t VANT_RND_GenerateVectorInRange(uint32_t bits, const uint8_t *bound, uint8_t *out);
KVQ_API uint32_t VANT_RND_AddAdditionalInput(const uint8_t *data, uint16_t size);
KVQ_API uint32_t VANT_RND_UnInstantiation(void);

/* Key derivation (agent 8). */
KVQ_API uint32_t VANT_KDF_KeyDerivFunc(const uint8_t *secret, uint32_t secretSize, const VANT_KDF_OtherInfo_t *otherInfo,
                                       uint32_t hashMode, uint32_t derivationMode, uint8_t *key, uint32_t keySize);

/* Diffie-Hellman (agent 9): big-endian numbers. The 820-byte block is passed through; the
 * working buffer is the engine's own and never transferred. */
KVQ_API uint32_t VANT_DH_GetSecretKey(const uint8_t *first, uint16_t firstSize, const uint8_t *second,
                                      uint16_t secondSize, const uint8_t *third, uint16_t thirdSize,
                                      const uint8_t *block, void *workingBuffer, uint8_t *secret,
                                      uint16_t *secretSize);
KVQ_API uint32_t VANT_DH_CheckPubKey(const uint8_t *first, uint32_t firstSize, const uint8_t *second,
                                     uint32_t secondSize, const uint8_t *third, uint32_t thirdSize);

/* Self test (agent 10). */
KVQ_API uint32_t VANT_SelfTest(uint16_t request, uint16_t *outcome);

#ifdef __cplusplus
}
#endif

#endif
