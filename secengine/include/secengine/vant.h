/*
 * The cryptographic API of libsecengine: AES (seven modes), DES and triple DES, hashes, HMAC,
 * AES-CCM and combined operations. No cryptography runs in the library: the engine keeps each
 * operation's running state in an engine context placed inside a buffer the caller owns (one
 * per operation, of the family's size below, passed to every call of the operation; it may be
 * copied whole to another address between calls). The library must be open (KVQ_SxlibInit).
 *
 * Every call returns 0 or a 0x00F0xxxx code of its family; 0x00F50000 is the generic failure.
 */
#ifndef SECENGINE_VANT_H
#define SECENGINE_VANT_H

#include <stdint.h>

#include "secengine/kvqdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* User context buffers: a 12-byte header {buffer size, engine-context size, offset}, then
 * room for the engine context. */
#define VANT_AES_CTX_SIZE 1248
#define VANT_HASH_CTX_SIZE 1024
#define VANT_HMAC_CTX_SIZE 1196
#define VANT_DES_CTX_SIZE 796
#define VANT_AESCCM_CTX_SIZE 1152

typedef uint32_t VANT_AES_UserContext_t[VANT_AES_CTX_SIZE / 4];
typedef uint32_t VANT_HASH_UserContext_t[VANT_HASH_CTX_SIZE / 4];
typedef uint32_t VANT_HMAC_UserContext_t[VANT_HMAC_CTX_SIZE / 4];
typedef uint32_t VANT_DES_UserContext_t[VANT_DES_CTX_SIZE / 4];
typedef uint32_t VANT_AESCCM_UserContext_t[VANT_AESCCM_CTX_SIZE / 4];

/* Digest and MAC results: sixteen 32-bit words. */
typedef uint32_t VANT_HASH_Result_t[16];
typedef uint32_t VANT_HMAC_Result_t[16];

/* AES. */
enum {
    VANT_AES_ECB = 0,
    VANT_AES_CBC = 1,
    VANT_AES_CBC_MAC = 2,
    VANT_AES_CTR = 3,
    VANT_AES_XCBC_MAC = 4,
    VANT_AES_CMAC = 5,
    VANT_AES_XTS = 6
};
enum { VANT_AES_KEY_128 = 0, VANT_AES_KEY_192 = 1, VANT_AES_KEY_256 = 2, VANT_AES_KEY_512 = 3 };
enum { VANT_ENCRYPT = 0, VANT_DECRYPT = 1 };

/* DES. */
enum { VANT_DES_ECB = 0, VANT_DES_CBC = 1 };

/* Hash modes (HMAC takes 0 to 4). */
enum {
    VANT_HASH_SHA1 = 0,
    VANT_HASH_SHA224 = 1,
    VANT_HASH_SHA256 = 2,
    VANT_HASH_SHA384 = 3,
    VANT_HASH_SHA512 = 4,
    VANT_HASH_MD5 = 5
};

/* Family bases and the generic failure. */
#define VANT_OK 0u
#define VANT_AES_ERROR_BASE 0x00F00000u
#define VANT_DES_ERROR_BASE 0x00F00100u
#define VANT_HASH_ERROR_BASE 0x00F00200u
#define VANT_HMAC_ERROR_BASE 0x00F00300u
#define VANT_AESCCM_ERROR_BASE 0x00F01500u
#define VANT_COMBINED_ERROR_BASE 0x00F01900u
#define VANT_GENERIC_ERROR 0x00F50000u
/* What the engine reports when a CCM decryption's tag does not match; no plaintext is
 * released then. */
#define VANT_AESCCM_TAG_MISMATCH 0x00F01517u

/* Combined configuration: four nodes of {user context buffer or NULL, mode word}. The mode
 * word goes to the engine as it is; the engine reads 0 as an unused node, 1 as "process the
 * operation's input" and 2 as "process the output of the nearest earlier cipher node". */
#define VANT_COMBINED_NODE_UNUSED 0u
#define VANT_COMBINED_NODE_INPUT 1u
#define VANT_COMBINED_NODE_CHAINED 2u
typedef struct {
    struct {
        void *context;
        uint32_t mode;
    } node[4];
} VANT_CombinedConfig_t;

/* Engine-context placement inside a user context buffer, and driver-code translation. */
KVQ_API void *KVQ_InitUserCtxLocation(void *buffer, uint32_t bufferSize, uint32_t engineCtxSize);
KVQ_API void *KVQ_GetUserCtxLocation(void *buffer);
KVQ_API uint32_t KVQ_DiErr2VantErr(KvqDI_RetCode_t driverCode, uint32_t engineCode);

/* AES. The initial vector (16 bytes) is needed in CBC, CBC-MAC, CTR (the counter) and XTS
 * (the tweak). MAC modes leave their 16-byte MAC in data out at finish. */
KVQ_API uint32_t VANT_AES_Init(void *ctx, const uint8_t *iv, const uint8_t *key, uint32_t keySizeId,
                               uint32_t encryptDecrypt, uint32_t mode);
KVQ_API uint32_t VANT_AES_Block(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut);
KVQ_API uint32_t VANT_AES_Finish(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut);
KVQ_API uint32_t VANT_AES(const uint8_t *iv, const uint8_t *key, uint32_t keySizeId, uint32_t encryptDecrypt,
                          uint32_t mode, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut);
KVQ_API uint32_t VANT_AES_SetIv(void *ctx, const uint8_t *iv);
KVQ_API uint32_t VANT_AES_GetIv(void *ctx, uint8_t *iv);

/* DES and triple DES: one, two or three 8-byte keys; 8-byte initial vector in CBC. */
KVQ_API uint32_t VANT_DES_Init(void *ctx, const uint8_t *iv, const uint8_t *key, uint32_t numOfKeys,
                               uint32_t encryptDecrypt, uint32_t mode);
KVQ_API uint32_t VANT_DES_Block(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut);
KVQ_API uint32_t VANT_DES_Free(void *ctx);
KVQ_API uint32_t VANT_DES(const uint8_t *iv, const uint8_t *key, uint32_t numOfKeys, uint32_t encryptDecrypt,
                          uint32_t mode, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut);

/* Hashes; the digest buffer holds 64 bytes. */
KVQ_API uint32_t VANT_HASH_Init(void *ctx, uint32_t mode);
KVQ_API uint32_t VANT_HASH_Update(void *ctx, const uint8_t *data, uint32_t dataSize);
KVQ_API uint32_t VANT_HASH_Finish(void *ctx, uint32_t *digest);
KVQ_API uint32_t VANT_HASH_Free(void *ctx);
KVQ_API uint32_t VANT_HASH(uint32_t mode, const uint8_t *data, uint32_t dataSize, uint32_t *digest);

/* HMAC; the MAC buffer holds 64 bytes. */
KVQ_API uint32_t VANT_HMAC_Init(void *ctx, uint32_t mode, const uint8_t *key, uint16_t keySize);
KVQ_API uint32_t VANT_HMAC_Update(void *ctx, const uint8_t *data, uint32_t dataSize);
KVQ_API uint32_t VANT_HMAC_Finish(void *ctx, uint32_t *mac);
KVQ_API uint32_t VANT_HMAC_Free(void *ctx);
KVQ_API uint32_t VANT_HMAC(uint32_t mode, const uint8_t *key, uint16_t keySize, const uint8_t *data,
                           uint32_t dataSize, uint32_t *mac);

/* AES-CCM: key-size identifier 0 to 2, nonce of 7 to 13 bytes, even tag size 4 to 16. When
 * decrypting, the received tag follows the text in the input (text size + tag size bytes:
 * in the one-shot call's text in, in the last text of a multi-part operation), and no
 * plaintext reaches any output before the tag has matched: a multi-part decryption writes
 * every block's plaintext at finish, so those output buffers must stay valid until then. */
KVQ_API uint32_t VANT_AESCCM_Init(void *ctx, uint32_t encryptDecrypt, const uint8_t *key, uint32_t keySizeId,
                                  uint32_t adataSize, uint32_t textSize, const uint8_t *nonce, uint32_t nonceSize,
                                  uint32_t tagSize);
KVQ_API uint32_t VANT_AESCCM_BlockAdata(void *ctx, const uint8_t *adata, uint32_t adataSize);
KVQ_API uint32_t VANT_AESCCM_BlockTextData(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut);
KVQ_API uint32_t VANT_AESCCM_Finish(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut,
                                    uint8_t *tag, uint8_t *tagSize);
KVQ_API uint32_t VANT_AESCCM(uint32_t encryptDecrypt, const uint8_t *key, uint32_t keySizeId, const uint8_t *nonce,
                             uint32_t nonceSize, const uint8_t *adata, uint32_t adataSize, const uint8_t *textIn,
                             uint32_t textSize, uint8_t *textOut, uint32_t tagSize, uint8_t *tag);

/* Combined operations over already initialised member contexts. */
KVQ_API uint32_t VantCombinedConfigInit(VANT_CombinedConfig_t *config);
KVQ_API uint32_t VANT_Combined_Init(const VANT_CombinedConfig_t *config);
KVQ_API uint32_t VANT_Combined_Process(const VANT_CombinedConfig_t *config, uint32_t reserved, const uint8_t *dataIn,
                                       uint32_t dataInSize, uint8_t *dataOut);
KVQ_API uint32_t VANT_Combined_Finish(const VANT_CombinedConfig_t *config, uint32_t reserved, const uint8_t *dataIn,
                                      uint32_t dataInSize, uint8_t *dataOut, uint8_t *auth, uint32_t *authSize);
KVQ_API uint32_t VANT_Combined(const VANT_CombinedConfig_t *config, uint32_t reserved, const uint8_t *dataIn,
                               uint32_t dataInSize, uint8_t *dataOut, uint8_t *auth, uint32_t *authSize);

#ifdef __cplusplus
}
#endif

#endif
