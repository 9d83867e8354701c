/*
 * Engine driver interface of libsecengine: the KvqDI_ calls through which the rest of the
 * library reaches the security engine's kernel driver. Each call is one ioctl on a
 * fixed-layout record; the records themselves are private to the library.
 *
 * Addresses passed to the engine (contexts, data buffers) are 32-bit user addresses: the
 * library exists for 32-bit x86 only.
 */
#ifndef SECENGINE_KVQDI_H
#define SECENGINE_KVQDI_H

#include <stdint.h>

#if defined(__GNUC__)
#define KVQ_API __attribute__((visibility("default")))
#else
#define KVQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Driver result codes. */
enum {
    KVQDI_RET_OK = 0,
    KVQDI_RET_ENODEV = 1,
    KVQDI_RET_EINTERNAL = 2,
    KVQDI_RET_ENOTSUP = 3,
    KVQDI_RET_EPERM = 4,
    KVQDI_RET_EINVAL = 5,
    KVQDI_RET_ENOMEM = 6,
    KVQDI_RET_ESEP = 7,
    KVQDI_RET_EIO = 8
};
typedef uint32_t KvqDI_RetCode_t;

/* Symmetric-cipher types and directions on the wire. */
enum {
    KVQDI_SYMCIPHER_AES_ECB = 2,
    KVQDI_SYMCIPHER_AES_CBC = 3,
    KVQDI_SYMCIPHER_AES_CTR = 4,
    KVQDI_SYMCIPHER_AES_XTS = 5,
    KVQDI_SYMCIPHER_DES_ECB = 17,
    KVQDI_SYMCIPHER_DES_CBC = 18
};
enum { KVQDI_DIR_ENCRYPT = 0, KVQDI_DIR_DECRYPT = 1 };
enum { KVQDI_AUTHENC_AES_CCM = 1 };
enum {
    KVQDI_MAC_HMAC = 1,
    KVQDI_MAC_AES_CBC_MAC = 2,
    KVQDI_MAC_AES_CMAC = 3,
    KVQDI_MAC_AES_XCBC_MAC = 4
};
enum {
    KVQDI_HASH_MD5 = 1,
    KVQDI_HASH_SHA1 = 2,
    KVQDI_HASH_SHA224 = 3,
    KVQDI_HASH_SHA256 = 4,
    KVQDI_HASH_SHA384 = 5,
    KVQDI_HASH_SHA512 = 6
};
enum { KVQDI_BLOCK_DATA = 1, KVQDI_BLOCK_ADATA = 2 };

/* Largest digest, MAC or tag the engine hands back. */
#define KVQDI_MAX_RESULT_SIZE 64

/* Symmetric-cipher properties (96 bytes). */
typedef struct {
    uint32_t cipherType;
    uint32_t direction;
    uint8_t keySize;
    uint8_t key[67];
    uint8_t iv[16];          /* initial vector or XTS tweak; DES uses the first 8 bytes */
    uint32_t xtsDataUnitSize;
} KvqDI_SymCipherProps_t;

/* Authenticated-encryption properties (100 bytes). */
typedef struct {
    uint32_t type;
    uint32_t direction;
    uint32_t adataSize;
    uint32_t textSize;
    uint8_t keySize;
    uint8_t nonceSize;
    uint8_t tagSize;
    uint8_t key[64];
    uint8_t nonce[17];
} KvqDI_AuthEncProps_t;

/* MAC properties (152 bytes). */
typedef struct {
    uint32_t macType;
    uint32_t keySize;
    uint8_t key[128];
    union {
        uint32_t hashType;   /* HMAC */
        uint8_t iv[16];      /* AES CBC-MAC */
    } extra;
} KvqDI_MacProps_t;

/* Combined configuration: four nodes of {engine context address or 0, mode word}. */
typedef struct {
    struct {
        uint32_t ctx;
        uint32_t mode;
    } node[4];
} KvqDI_CombinedConfig_t;

/* Memory reference (16 bytes): RPC bulk data, DMA registration, applet parameters. */
enum { KVQDI_MEMREF_TO_ENGINE = 1, KVQDI_MEMREF_FROM_ENGINE = 2, KVQDI_MEMREF_BOTH = 3 };
typedef struct {
    uint32_t direction;
    int32_t memId;      /* -1 for a buffer that was not registered */
    uint32_t address;   /* buffer address, or offset within a registered buffer */
    uint32_t size;
} KvqDI_MemRef_t;

/* Applet parameters (80 bytes). */
enum { KVQDI_PARAM_NONE = 0, KVQDI_PARAM_VALUE = 1, KVQDI_PARAM_MEMREF = 2 };
typedef union {
    struct {
        uint32_t direction;  /* bit 0 input, bit 1 output */
        uint32_t a;
        uint32_t b;
        uint32_t unused;
    } value;
    KvqDI_MemRef_t memRef;
} KvqDI_AppletParam_t;

typedef struct {
    uint32_t kind[4];
    KvqDI_AppletParam_t param[4];
} KvqDI_AppletParams_t;

/* Exported log variables; nothing in the library reads them. */
KVQ_API extern uint32_t KVQ_PAL_log_mask;
KVQ_API extern uint32_t KVQ_PAL_logLevel;
KVQ_API void KVQ_PAL_LogInit(void);
KVQ_API void KVQ_PAL_LogLevelSet(uint32_t level);

/* Device open and close. */
KVQ_API KvqDI_RetCode_t KvqDI_Open(uint32_t priority);
KVQ_API int KvqDI_IsOpen(void);
KVQ_API KvqDI_RetCode_t KvqDI_Close(void);
KVQ_API KvqDI_RetCode_t KvqDI_GetAbiVersion(uint32_t *major, uint32_t *minor);

/* Context sizes: 0 when the device is not open or the query failed. */
KVQ_API uint32_t KvqDI_GetSymCipherCtxSize(uint32_t cipherType);
KVQ_API uint32_t KvqDI_GetAuthEncCtxSize(uint32_t authEncType);
KVQ_API uint32_t KvqDI_GetMacCtxSize(uint32_t macType);
KVQ_API uint32_t KvqDI_GetHashCtxSize(uint32_t hashType);

/* Cryptographic requests. */
KVQ_API KvqDI_RetCode_t KvqDI_SymCipherInit(void *ctx, const KvqDI_SymCipherProps_t *props,
                                            uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_AuthEncInit(void *ctx, const KvqDI_AuthEncProps_t *props,
                                          uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_MacInit(void *ctx, const KvqDI_MacProps_t *props, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_HashInit(void *ctx, uint32_t hashType, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_ProcessDataBlock(void *ctx, uint32_t blockType, const void *dataIn,
                                               void *dataOut, uint32_t dataInSize,
                                               uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_ProcessLastDataBlock(void *ctx, const void *dataIn, void *dataOut,
                                                   uint32_t dataInSize, uint8_t *result,
                                                   uint8_t *resultSize, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_SymCipherProcess(void *ctx, const KvqDI_SymCipherProps_t *props,
                                               const void *dataIn, void *dataOut,
                                               uint32_t dataInSize, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_AuthEncProcess(void *ctx, const KvqDI_AuthEncProps_t *props,
                                             const void *adata, const void *textIn,
                                             void *textOut, uint8_t *tagOut, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_MacProcess(void *ctx, const KvqDI_MacProps_t *props,
                                         const void *dataIn, uint32_t dataInSize, uint8_t *macOut,
                                         uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_HashProcess(void *ctx, uint32_t hashType, const void *dataIn,
                                          uint32_t dataInSize, uint8_t *digestOut,
                                          uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_CombinedInit(const KvqDI_CombinedConfig_t *config, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_CombinedProcessDblk(const KvqDI_CombinedConfig_t *config,
                                                  const void *dataIn, uint32_t dataInSize,
                                                  void *dataOut, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_CombinedFinalize(const KvqDI_CombinedConfig_t *config,
                                               const void *dataIn, uint32_t dataInSize,
                                               void *dataOut, uint8_t *authOut,
                                               uint32_t *authSize, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_Combined(const KvqDI_CombinedConfig_t *config, const void *dataIn,
                                       uint32_t dataInSize, void *dataOut, uint8_t *authOut,
                                       uint32_t *authSize, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_SetInitialVector(void *ctx, const uint8_t *iv);
KVQ_API KvqDI_RetCode_t KvqDI_GetInitialVector(void *ctx, uint8_t *iv);

/* Engine RPCs and DMA registration. */
KVQ_API KvqDI_RetCode_t KvqDI_SepRpcCall(uint16_t agentId, uint16_t funcId,
                                         const KvqDI_MemRef_t *memRefs, uint32_t paramsSize,
                                         void *params, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_RegisterMemForDma(int32_t *context, const KvqDI_MemRef_t *memRef,
                                                int32_t *memId);
KVQ_API KvqDI_RetCode_t KvqDI_AllocMemForDma(int32_t *context, uint32_t size, int32_t *memId,
                                             void **buffer);
KVQ_API KvqDI_RetCode_t KvqDI_FreeMemForDma(int32_t *context, int32_t memId);

/* Applet contexts, sessions and commands. A context is a descriptor owned by the caller. */
KVQ_API KvqDI_RetCode_t KvqDI_SepAppContextAlloc(const char *devName, int32_t *context);
KVQ_API void KvqDI_SepAppContextFree(int32_t *context);
KVQ_API KvqDI_RetCode_t KvqDI_SepAppSessionOpen(int32_t *context, const uint8_t *appletId,
                                                int32_t authMethod, const void *authData,
                                                KvqDI_AppletParams_t *params, int32_t *sessionId,
                                                uint32_t *retOrigin, uint32_t *sepRc);
KVQ_API KvqDI_RetCode_t KvqDI_SepAppSessionClose(int32_t *context, int32_t sessionId);
KVQ_API KvqDI_RetCode_t KvqDI_SepAppCommandInvoke(const uint8_t *appletId, int32_t *context,
                                                  int32_t sessionId, uint32_t commandId,
                                                  KvqDI_AppletParams_t *params,
                                                  uint32_t *retOrigin, uint32_t *sepRc);

#ifdef __cplusplus
}
#endif

#endif
