/*
 * Hashes (SHA-1, SHA-224, SHA-256, SHA-384, SHA-512, MD5) and HMAC of the cryptographic API:
 * argument checks, HMAC key preparation, and the init, update, finish and one-shot requests of
 * the driver interface. Free only clears the caller's buffer; nothing is sent.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "vant_internal.h"

using namespace vant;

namespace {

constexpr uint32_t kHashNullCtx = 0x00F00200;
constexpr uint32_t kHashBadMode = 0x00F00201;
constexpr uint32_t kHashNullData = 0x00F00203;
constexpr uint32_t kHashTooLong = 0x00F00204;
constexpr uint32_t kHashNullDigest = 0x00F00205;

constexpr uint32_t kHmacNullCtx = 0x00F00300;
constexpr uint32_t kHmacBadMode = 0x00F00301;
constexpr uint32_t kHmacNullData = 0x00F00303;
constexpr uint32_t kHmacTooLong = 0x00F00304;
constexpr uint32_t kHmacNullMac = 0x00F00305;
constexpr uint32_t kHmacNullKey = 0x00F00306;
constexpr uint32_t kHmacZeroKey = 0x00F00307;

constexpr uint32_t kMaxDataSize = 0x1FFFFFFF;

// The codes of the checks the update, finish and one-shot calls of both families share.
struct Codes {
    Family family;
    uint32_t nullCtx, nullData, tooLong, nullResult;
};
constexpr Codes kHashCodes = {kHash, kHashNullCtx, kHashNullData, kHashTooLong, kHashNullDigest};
constexpr Codes kHmacCodes = {kHmac, kHmacNullCtx, kHmacNullData, kHmacTooLong, kHmacNullMac};

// By hash mode: the driver's hash type; for the HMAC modes 0-4 also block and digest size.
constexpr uint32_t kHashTypes[6] = {KVQDI_HASH_SHA1,   KVQDI_HASH_SHA224, KVQDI_HASH_SHA256,
                                    KVQDI_HASH_SHA384, KVQDI_HASH_SHA512, KVQDI_HASH_MD5};
constexpr uint32_t kHmacBlockSizes[5] = {64, 64, 64, 128, 128};
constexpr uint32_t kHmacDigestSizes[5] = {20, 28, 32, 48, 64};

int32_t g_hashCtxSize[6] = {-1, -1, -1, -1, -1, -1};
int32_t g_hmacCtxSize = -1;

// The mode's engine-context size placed in buffer; a failure code or 0.
uint32_t PlaceHash(void *buffer, uint32_t mode, void **engineCtx)
{
    if (mode > VANT_HASH_MD5)
        return kHashBadMode;
    uint32_t ctxSize = CachedCtxSize(&g_hashCtxSize[mode], KvqDI_GetHashCtxSize, kHashTypes[mode]);
    if (ctxSize == 0)
        return kHashBadMode;
    *engineCtx = KVQ_InitUserCtxLocation(buffer, VANT_HASH_CTX_SIZE, ctxSize);
    return *engineCtx != nullptr ? VANT_OK : kHashNullCtx;
}

// An HMAC operation's checks, placement and MAC properties (the key prepared); wiped by the
// caller.
uint32_t PrepareHmac(void *buffer, uint32_t mode, const uint8_t *key, uint16_t keySize, KvqDI_MacProps_t *props,
                     void **engineCtx)
{
    if (key == nullptr)
        return kHmacNullKey;
    if (keySize == 0)
        return kHmacZeroKey;
    uint32_t ctxSize = CachedCtxSize(&g_hmacCtxSize, KvqDI_GetMacCtxSize, KVQDI_MAC_HMAC);
    if (ctxSize == 0)
        return kHmacBadMode;
    *engineCtx = KVQ_InitUserCtxLocation(buffer, VANT_HMAC_CTX_SIZE, ctxSize);
    if (*engineCtx == nullptr)
        return kHmacNullCtx;
    if (mode > VANT_HASH_SHA512)
        return kHmacBadMode;
    props->macType = KVQDI_MAC_HMAC;
    props->extra.hashType = kHashTypes[mode];
    if (keySize > kHmacBlockSizes[mode]) {
        // A key longer than the hash's block is replaced by its digest.
        uint32_t digest[16];
        uint32_t rc = VANT_HASH(mode, key, keySize, digest);
        if (rc == VANT_OK) {
            uint32_t size = kHmacDigestSizes[mode];
            props->keySize = size;
            std::memcpy(props->key, digest, size);
        }
        Wipe(digest, sizeof(digest));
        return rc;
    }
    props->keySize = keySize;
    std::memcpy(props->key, key, keySize);
    return VANT_OK;
}

// The finish of both families: the result through the last-block request.
uint32_t FinishResult(const Codes &c, void *ctx, uint32_t *result)
{
    if (ctx == nullptr)
        return c.nullCtx;
    if (result == nullptr)
        return c.nullResult;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return c.nullCtx;
    uint32_t engine = 0;
    bool lost = false;
    uint8_t size = 0;
    KvqDI_RetCode_t code =
        FinishInto(engineCtx, nullptr, nullptr, 0, reinterpret_cast<uint8_t *>(result), KVQDI_MAX_RESULT_SIZE, &size,
                   &engine, &lost);
    return Translate(c.family, code, engine);
}

// An update of either family; only the hash refuses an update above the size limit.
uint32_t UpdateData(const Codes &c, void *ctx, const uint8_t *data, uint32_t dataSize, bool limited)
{
    if (ctx == nullptr)
        return c.nullCtx;
    if (dataSize == 0)
        return VANT_OK;
    if (data == nullptr)
        return c.nullData;
    if (limited && dataSize > kMaxDataSize)
        return c.tooLong;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return c.nullCtx;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_ProcessDataBlock(engineCtx, KVQDI_BLOCK_DATA, data, nullptr, dataSize, &engine);
    return Translate(c.family, code, engine);
}

// What a one-shot call checks before its context: data present when sized, within the size
// limit, and somewhere to put the result.
uint32_t CheckOneShot(const Codes &c, const uint8_t *data, uint32_t dataSize, const uint32_t *result)
{
    if (data == nullptr && dataSize != 0)
        return c.nullData;
    if (dataSize > kMaxDataSize)
        return c.tooLong;
    if (result == nullptr)
        return c.nullResult;
    return VANT_OK;
}

} // namespace

extern "C" {

uint32_t VANT_HASH_Init(void *ctx, uint32_t mode)
{
    if (ctx == nullptr)
        return kHashNullCtx;
    void *engineCtx = nullptr;
    uint32_t rc = PlaceHash(ctx, mode, &engineCtx);
    if (rc != VANT_OK)
        return rc;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_HashInit(engineCtx, kHashTypes[mode], &engine);
    return Translate(kHash, code, engine);
}

uint32_t VANT_HASH_Update(void *ctx, const uint8_t *data, uint32_t dataSize)
{
    return UpdateData(kHashCodes, ctx, data, dataSize, true);
}

uint32_t VANT_HASH_Finish(void *ctx, uint32_t *digest)
{
    return FinishResult(kHashCodes, ctx, digest);
}

uint32_t VANT_HASH_Free(void *ctx)
{
    if (ctx == nullptr)
        return kHashNullCtx;
    Wipe(ctx, VANT_HASH_CTX_SIZE);
    return VANT_OK;
}

uint32_t VANT_HASH(uint32_t mode, const uint8_t *data, uint32_t dataSize, uint32_t *digest)
{
    uint32_t rc = CheckOneShot(kHashCodes, data, dataSize, digest);
    if (rc != VANT_OK)
        return rc;
    uint32_t buffer[VANT_HASH_CTX_SIZE / 4];
    void *engineCtx = nullptr;
    rc = PlaceHash(buffer, mode, &engineCtx);
    if (rc == VANT_OK) {
        uint32_t engine = 0;
        KvqDI_RetCode_t code = KvqDI_HashProcess(engineCtx, kHashTypes[mode], data, dataSize, reinterpret_cast<uint8_t *>(digest), &engine);
        rc = Translate(kHash, code, engine);
    }
    Wipe(buffer, sizeof(buffer));
    return rc;
}

uint32_t VANT_HMAC_Init(void *ctx, uint32_t mode, const uint8_t *key, uint16_t keySize)
{
    if (ctx == nullptr)
        return kHmacNullCtx;
    KvqDI_MacProps_t props{};
    void *engineCtx = nullptr;
    uint32_t rc = PrepareHmac(ctx, mode, key, keySize, &props, &engineCtx);
    if (rc == VANT_OK) {
        uint32_t engine = 0;
        KvqDI_RetCode_t code = KvqDI_MacInit(engineCtx, &props, &engine);
        rc = Translate(kHmac, code, engine);
    }
    Wipe(&props, sizeof(props));
    return rc;
}

uint32_t VANT_HMAC_Update(void *ctx, const uint8_t *data, uint32_t dataSize)
{
    return UpdateData(kHmacCodes, ctx, data, dataSize, false);
}

uint32_t VANT_HMAC_Finish(void *ctx, uint32_t *mac)
{
    return FinishResult(kHmacCodes, ctx, mac);
}

uint32_t VANT_HMAC_Free(void *ctx)
{
    if (ctx == nullptr)
        return kHmacNullCtx;
    Wipe(ctx, VANT_HMAC_CTX_SIZE);
    return VANT_OK;
}

uint32_t VANT_HMAC(uint32_t mode, const uint8_t *key, uint16_t keySize, const uint8_t *data, uint32_t dataSize,
                   uint32_t *mac)
{
    uint32_t rc = CheckOneShot(kHmacCodes, data, dataSize, mac);
    if (rc != VANT_OK)
        return rc;
    uint32_t buffer[VANT_HMAC_CTX_SIZE / 4];
    KvqDI_MacProps_t props{};
    void *engineCtx = nullptr;
    rc = PrepareHmac(buffer, mode, key, keySize, &props, &engineCtx);
    if (rc == VANT_OK) {
        uint32_t engine = 0;
        KvqDI_RetCode_t code = KvqDI_MacProcess(engineCtx, &props, data, dataSize, reinterpret_cast<uint8_t *>(mac), &engine);
        rc = Translate(kHmac, code, engine);
    }
    Wipe(&props, sizeof(props));
    Wipe(buffer, sizeof(buffer));
    return rc;
}

} // extern "C"
