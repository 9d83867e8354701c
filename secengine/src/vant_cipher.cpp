/*
 * AES (ECB, CBC, CBC-MAC, CTR, XCBC-MAC, CMAC, XTS) and DES / triple DES of the cryptographic
 * API: argument checks, the properties records, and the init, block, finish, one-shot and
 * initial-vector requests of the driver interface. Key bytes copied into properties on the
 * stack are wiped after the request.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "vant_internal.h"

using namespace vant;

namespace {

// Validates AES and DES requests, builds the engine's properties record and passes the call on,
// translating the result into the AES or DES code range. One prepare step per family serves both
// init and the one-shot request: it places the engine context in the given buffer and fills the
// record. The block, finish, free and initial-vector calls find the context again from the
// buffer's header, so they work only after an init on it. The cached engine-context sizes are the
// only state shared across requests; the rest sits in the caller's buffer or on the stack.
constexpr uint32_t kAesNullCtx = 0x00F00000;
constexpr uint32_t kAesNullIv = 0x00F00001;
constexpr uint32_t kAesBadMode = 0x00F00002;
constexpr uint32_t kAesBadKey = 0x00F00003;
constexpr uint32_t kAesBadFlag = 0x00F00006;
constexpr uint32_t kAesNullOut = 0x00F00009;
constexpr uint32_t kAesBadSize = 0x00F0000A;
constexpr uint32_t kAesMacDecrypt = 0x00F00012;
constexpr uint32_t kAesMacSize = 16;   // what a MAC mode leaves in data out

constexpr uint32_t kDesNullCtx = 0x00F00100;
constexpr uint32_t kDesNullIv = 0x00F00101;
constexpr uint32_t kDesBadMode = 0x00F00102;
constexpr uint32_t kDesBadKeyCount = 0x00F00103;
constexpr uint32_t kDesNullKey = 0x00F00104;
constexpr uint32_t kDesBadFlag = 0x00F00105;
constexpr uint32_t kDesNullIn = 0x00F00107;
constexpr uint32_t kDesNullOut = 0x00F00108;
constexpr uint32_t kDesBadSize = 0x00F00109;

// The mac flag decides which engine interface driverType belongs to, the cipher one or the MAC
// one, so the two must be changed together.
struct AesMode {
    bool mac;
    uint32_t driverType;
    bool needsIv;
};
// Indexed by the mode word, so the rows must stay in the order of the mode values, and
// g_aesCtxSize needs a slot for each.
constexpr AesMode kAesModes[7] = {
    {false, KVQDI_SYMCIPHER_AES_ECB, false}, {false, KVQDI_SYMCIPHER_AES_CBC, true},
    {true, KVQDI_MAC_AES_CBC_MAC, true},     {false, KVQDI_SYMCIPHER_AES_CTR, true},
    {true, KVQDI_MAC_AES_XCBC_MAC, false},   {true, KVQDI_MAC_AES_CMAC, false},
    {false, KVQDI_SYMCIPHER_AES_XTS, true},
};
constexpr uint32_t kAesKeySizes[4] = {16, 24, 32, 64};

// A negative slot has not been asked for yet; CachedCtxSize fills it on first use. An answer of 0
// is kept as well, so that mode goes on being refused without a new query.
int32_t g_aesCtxSize[7] = {-1, -1, -1, -1, -1, -1, -1};
int32_t g_desCtxSize[2] = {-1, -1};

// An AES operation ready for its init or one-shot request.
struct AesSetup {
    void *engineCtx = nullptr;
    bool mac = false;
    // Only one of the two records is filled, chosen by mac; both start zeroed, so key bytes and an
    // iv that are not set stay zero.
    KvqDI_SymCipherProps_t sym{};
    KvqDI_MacProps_t macProps{};

    // Clears the key copy on every way out of the caller, including the early return in
    // VANT_AES_Init.
    ~AesSetup()
    {
        Wipe(&sym, sizeof(sym));
        Wipe(&macProps, sizeof(macProps));
    }
};

// The order of the checks decides which code wins when several arguments are bad; mode goes first
// because it indexes the tables. The placement header is written before iv, flag and key are
// looked at, so a request refused for one of those has already changed the buffer.
uint32_t PrepareAes(void *buffer, const uint8_t *iv, const uint8_t *key, uint32_t keySizeId, uint32_t flag,
                    uint32_t mode, AesSetup *s)
{
    if (mode > VANT_AES_XTS)
        return kAesBadMode;
    const AesMode &m = kAesModes[mode];
    uint32_t ctxSize = CachedCtxSize(&g_aesCtxSize[mode], m.mac ? KvqDI_GetMacCtxSize : KvqDI_GetSymCipherCtxSize,
                                     m.driverType);
    if (ctxSize == 0)
        return kAesBadMode;
    if (buffer == nullptr)
        return kAesNullCtx;
    s->engineCtx = KVQ_InitUserCtxLocation(buffer, VANT_AES_CTX_SIZE, ctxSize);
    if (s->engineCtx == nullptr)
        return kAesNullCtx;
    if (m.needsIv && iv == nullptr)
        return kAesNullIv;
    if (flag > VANT_DECRYPT)
        return kAesBadFlag;
    if (m.mac && flag == VANT_DECRYPT)
        return kAesMacDecrypt;
    // XCBC-MAC is defined for 128-bit keys only. XTS splits its key into two AES keys, so 32 bytes
    // stand for two of 16 and 64 bytes for two of 32; ids for shorter keys are refused.
    if (keySizeId > VANT_AES_KEY_512 || (mode == VANT_AES_XCBC_MAC && keySizeId != VANT_AES_KEY_128) ||
        (mode == VANT_AES_XTS && keySizeId < VANT_AES_KEY_256))
        return kAesBadKey;
    // No code of its own for a missing key; it is a key the engine cannot use.
    if (key == nullptr)
        return kAesBadKey;
    uint32_t keySize = kAesKeySizes[keySizeId];
    s->mac = m.mac;
    if (m.mac) {
        s->macProps.macType = m.driverType;
        s->macProps.keySize = keySize;
        std::memcpy(s->macProps.key, key, keySize);
        // The other two MAC modes take no initial vector, so iv may be null for them and must not
        // be read.
        if (mode == VANT_AES_CBC_MAC)
            std::memcpy(s->macProps.extra.iv, iv, 16);
    } else {
        s->sym.cipherType = m.driverType;
        s->sym.direction = flag;
        s->sym.keySize = static_cast<uint8_t>(keySize);
        std::memcpy(s->sym.key, key, keySize);
        if (m.needsIv)
            std::memcpy(s->sym.iv, iv, 16);
    }
    return VANT_OK;
}

// A DES operation ready for its init or one-shot request.
uint32_t PrepareDes(void *buffer, const uint8_t *iv, const uint8_t *key, uint32_t numOfKeys, uint32_t flag,
                    uint32_t mode, KvqDI_SymCipherProps_t *props, void **engineCtx)
{
    // All arguments are checked before the context is placed, so a refused argument leaves the
    // buffer untouched. The caller must hand in zeroed props, because ECB does not set iv.
    if (mode > VANT_DES_CBC)
        return kDesBadMode;
    if (mode == VANT_DES_CBC && iv == nullptr)
        return kDesNullIv;
    if (numOfKeys < 1 || numOfKeys > 3)
        return kDesBadKeyCount;
    if (key == nullptr)
        return kDesNullKey;
    if (flag > VANT_DECRYPT)
        return kDesBadFlag;
    uint32_t type = mode == VANT_DES_ECB ? KVQDI_SYMCIPHER_DES_ECB : KVQDI_SYMCIPHER_DES_CBC;
    uint32_t ctxSize = CachedCtxSize(&g_desCtxSize[mode], KvqDI_GetSymCipherCtxSize, type);
    if (ctxSize == 0)
        return kDesBadMode;
    *engineCtx = KVQ_InitUserCtxLocation(buffer, VANT_DES_CTX_SIZE, ctxSize);
    if (*engineCtx == nullptr)
        return kDesNullCtx;
    props->cipherType = type;
    props->direction = flag;
    // The keys lie back to back at key, 8 bytes each: two keys make 16 bytes, three make 24.
    props->keySize = static_cast<uint8_t>(8 * numOfKeys);
    std::memcpy(props->key, key, 8 * numOfKeys);
    if (mode == VANT_DES_CBC)
        std::memcpy(props->iv, iv, 8);
    return VANT_OK;
}

} // namespace

extern "C" {

uint32_t VANT_AES_Init(void *ctx, const uint8_t *iv, const uint8_t *key, uint32_t keySizeId, uint32_t encryptDecrypt,
                       uint32_t mode)
{
    AesSetup s;
    // A null ctx is caught inside, after the mode check, so with both wrong the caller gets
    // kAesBadMode.
    uint32_t rc = PrepareAes(ctx, iv, key, keySizeId, encryptDecrypt, mode, &s);
    if (rc != VANT_OK)
        return rc;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = s.mac ? KvqDI_MacInit(s.engineCtx, &s.macProps, &engine)
                                 : KvqDI_SymCipherInit(s.engineCtx, &s.sym, &engine);
    return Translate(kAes, code, engine);
}

uint32_t VANT_AES_Block(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut)
{
    if (ctx == nullptr)
        return kAesNullCtx;
    if (dataInSize == 0)
        return kAesBadSize;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return kAesNullCtx;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_ProcessDataBlock(engineCtx, KVQDI_BLOCK_DATA, dataIn, dataOut, dataInSize, &engine);
    return Translate(kAes, code, engine);
}

uint32_t VANT_AES_Finish(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut)
{
    if (ctx == nullptr)
        return kAesNullCtx;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return kAesNullCtx;
    uint32_t engine = 0;
    bool lost = false;
    // dataOut is passed twice: as the place for the last cipher output and as the place for a MAC
    // of at most 16 bytes. Unlike VANT_AES_Block, this call lets size 0 through, so an operation
    // can be closed with no further data.
    KvqDI_RetCode_t code = FinishInto(engineCtx, dataIn, dataOut, dataInSize, dataOut, kAesMacSize, nullptr, &engine, &lost);
    // A MAC mode's result has only data out to go to.
    return lost ? kAesNullOut : Translate(kAes, code, engine);
}

uint32_t VANT_AES(const uint8_t *iv, const uint8_t *key, uint32_t keySizeId, uint32_t encryptDecrypt, uint32_t mode,
                  const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut)
{
    // ECB, CBC and CBC-MAC need whole blocks: 32 bytes pass, 20 do not, and 0 passes. Of the later
    // modes only XTS has a limit here, two blocks at least. An unknown mode gets past this test
    // and is refused by PrepareAes.
    if ((mode <= VANT_AES_CBC_MAC && dataInSize % 16 != 0) || (mode == VANT_AES_XTS && dataInSize < 32))
        return kAesBadSize;
    uint32_t buffer[VANT_AES_CTX_SIZE / 4];
    AesSetup s;
    uint32_t rc = PrepareAes(buffer, iv, key, keySizeId, encryptDecrypt, mode, &s);
    if (rc == VANT_OK) {
        uint32_t engine = 0;
        // A MAC mode's result goes to data out, which holds one AES block.
        KvqDI_RetCode_t code = s.mac ? kvqdi::MacProcessInto(s.engineCtx, &s.macProps, dataIn, dataInSize, dataOut,
                                                             kAesMacSize, &engine)
                                     : KvqDI_SymCipherProcess(s.engineCtx, &s.sym, dataIn, dataOut, dataInSize, &engine);
        rc = Translate(kAes, code, engine);
    }
    // The engine context was in this array, so it is cleared whatever the outcome; the AesSetup
    // destructor sees to the properties.
    Wipe(buffer, sizeof(buffer));
    return rc;
}

uint32_t VANT_AES_SetIv(void *ctx, const uint8_t *iv)
{
    // A null ctx and a buffer without a placed context give the same code. The engine call below
    // hands back no engine reason, so its failures all become VANT_GENERIC_ERROR.
    void *engineCtx = ctx != nullptr ? KVQ_GetUserCtxLocation(ctx) : nullptr;
    if (engineCtx == nullptr)
        return kAesNullCtx;
    return KvqDI_SetInitialVector(engineCtx, iv) == KVQDI_RET_OK ? VANT_OK : VANT_GENERIC_ERROR;
}

uint32_t VANT_AES_GetIv(void *ctx, uint8_t *iv)
{
    // Even this read can write to ctx: when the context straddles a page, the lookup moves it and
    // updates the header.
    void *engineCtx = ctx != nullptr ? KVQ_GetUserCtxLocation(ctx) : nullptr;
    if (engineCtx == nullptr)
        return kAesNullCtx;
    return KvqDI_GetInitialVector(engineCtx, iv) == KVQDI_RET_OK ? VANT_OK : VANT_GENERIC_ERROR;
}

uint32_t VANT_DES_Init(void *ctx, const uint8_t *iv, const uint8_t *key, uint32_t numOfKeys, uint32_t encryptDecrypt,
                       uint32_t mode)
{
    if (ctx == nullptr)
        return kDesNullCtx;
    KvqDI_SymCipherProps_t props{};
    void *engineCtx = nullptr;
    uint32_t rc = PrepareDes(ctx, iv, key, numOfKeys, encryptDecrypt, mode, &props, &engineCtx);
    if (rc == VANT_OK) {
        uint32_t engine = 0;
        KvqDI_RetCode_t code = KvqDI_SymCipherInit(engineCtx, &props, &engine);
        rc = Translate(kDes, code, engine);
    }
    Wipe(&props, sizeof(props));
    return rc;
}

uint32_t VANT_DES_Block(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut)
{
    if (ctx == nullptr)
        return kDesNullCtx;
    if (dataIn == nullptr)
        return kDesNullIn;
    if (dataOut == nullptr)
        return kDesNullOut;
    // DES blocks are 8 bytes, so 16 passes and 12 does not. Size 0 passes too and goes on to the
    // engine, unlike in VANT_AES_Block.
    if (dataInSize % 8 != 0)
        return kDesBadSize;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return kDesNullCtx;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_ProcessDataBlock(engineCtx, KVQDI_BLOCK_DATA, dataIn, dataOut, dataInSize, &engine);
    return Translate(kDes, code, engine);
}

uint32_t VANT_DES_Free(void *ctx)
{
    if (ctx == nullptr)
        return kDesNullCtx;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return kDesNullCtx;
    uint32_t engine = 0;
    // Ends the operation with an empty last block; no result is collected, so both result pointers
    // are null.
    KvqDI_RetCode_t code = KvqDI_ProcessLastDataBlock(engineCtx, nullptr, nullptr, 0, nullptr, nullptr, &engine);
    return Translate(kDes, code, engine);
}

uint32_t VANT_DES(const uint8_t *iv, const uint8_t *key, uint32_t numOfKeys, uint32_t encryptDecrypt, uint32_t mode,
                  const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut)
{
    uint32_t buffer[VANT_DES_CTX_SIZE / 4];
    KvqDI_SymCipherProps_t props{};
    void *engineCtx = nullptr;
    uint32_t rc = PrepareDes(buffer, iv, key, numOfKeys, encryptDecrypt, mode, &props, &engineCtx);
    if (rc == VANT_OK) {
        // Errors are put in rc instead of returned, so that both wipes below still run once the
        // key has been copied.
        if (dataIn == nullptr) {
            rc = kDesNullIn;
        } else if (dataOut == nullptr) {
            rc = kDesNullOut;
        } else if (dataInSize % 8 != 0) {
            rc = kDesBadSize;
        } else {
            uint32_t engine = 0;
            KvqDI_RetCode_t code = KvqDI_SymCipherProcess(engineCtx, &props, dataIn, dataOut, dataInSize, &engine);
            rc = Translate(kDes, code, engine);
        }
    }
    Wipe(&props, sizeof(props));
    Wipe(buffer, sizeof(buffer));
    return rc;
}

} // extern "C"
