/*
 * AES-CCM of the cryptographic API: parameter checks, the authenticated-encryption properties,
 * and the multi-part (init, additional data, text, finish) and one-shot requests of the
 * driver interface. The engine-context size is asked on every init (not cached). Tag checking
 * on decryption happens in the engine, which reports a mismatch as its own code.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "vant_internal.h"

using namespace vant;

namespace {

// Checks AES-CCM requests, packs them for the engine and turns the engine's answer into a family
// code. Init places an engine context inside the caller's buffer and fixes the key, the nonce and
// both data sizes. The additional-data, text and finish calls then look that context up again in
// the same buffer, so they work only after an init on it. The one-shot request uses the same
// checks and properties builder, but on a context in its own stack frame. Nothing is kept here
// between calls.
constexpr uint32_t kCcmNullCtx = 0x00F01500;
constexpr uint32_t kCcmBadKeySize = 0x00F01501;
constexpr uint32_t kCcmBadDirection = 0x00F01503;
constexpr uint32_t kCcmNoCtxSize = 0x00F01504;
// This code and the next three are also what Translate yields for engine reasons 8 to 11, so a
// caller sees the same value whichever side finds the problem.
constexpr uint32_t kCcmNullIn = 0x00F01505;
constexpr uint32_t kCcmNullOut = 0x00F01506;
constexpr uint32_t kCcmZeroSize = 0x00F01507;
constexpr uint32_t kCcmOverlap = 0x00F01508;
constexpr uint32_t kCcmBadSizes = 0x00F0150C;
constexpr uint32_t kCcmNullKey = 0x00F0150D;
constexpr uint32_t kCcmMaxTag = 16;

// Nonce of 7 to 13 bytes; a length field of L = 15 - nonce size bytes must hold the text
// size; an even tag of 4 to 16 bytes.
bool SizesValid(uint32_t nonceSize, uint32_t textSize, uint32_t tagSize)
{
    if (nonceSize < 7 || nonceSize > 13)
        return false;
    // A longer nonce leaves a shorter length field: 13 bytes give l = 2, so 65535 bytes of text
    // pass and 65536 do not. From l = 4 up every 32-bit size fits, and skipping the comparison
    // there also avoids shifting a 32-bit value by 32 or more, which is undefined.
    uint32_t l = 15 - nonceSize;
    if (l <= 3 && textSize >= (uint32_t{1} << (8 * l)))
        return false;
    return tagSize >= 4 && tagSize <= 16 && tagSize % 2 == 0;
}

uint32_t CheckParams(uint32_t direction, const uint8_t *key, const uint8_t *nonce, uint32_t nonceSize,
                     uint32_t textSize, uint32_t tagSize)
{
    if (direction > VANT_DECRYPT)
        return kCcmBadDirection;
    if (key == nullptr || nonce == nullptr)
        return kCcmNullKey;
    // BuildProps relies on this bound: it copies nonceSize bytes into the record without a check
    // of its own.
    if (!SizesValid(nonceSize, textSize, tagSize))
        return kCcmBadSizes;
    return VANT_OK;
}

// The properties builder: places the engine context in buffer and fills the properties.
uint32_t BuildProps(void *buffer, uint32_t direction, const uint8_t *key, uint32_t keySizeId, uint32_t adataSize,
                    uint32_t textSize, const uint8_t *nonce, uint32_t nonceSize, uint32_t tagSize,
                    KvqDI_AuthEncProps_t *props, void **engineCtx)
{
    static constexpr uint8_t kKeySizes[3] = {16, 24, 32};
    if (keySizeId > 2)
        return kCcmBadKeySize;
    uint32_t ctxSize = KvqDI_GetAuthEncCtxSize(KVQDI_AUTHENC_AES_CCM);
    if (ctxSize == 0)
        return kCcmNoCtxSize;
    *engineCtx = KVQ_InitUserCtxLocation(buffer, VANT_AESCCM_CTX_SIZE, ctxSize);
    // Null when the buffer is too small for the placement rule, which wants twice the engine size
    // plus a 12-byte header: an engine size of 500 needs at least 1012 bytes. The slack leaves
    // room to keep the context within one page.
    if (*engineCtx == nullptr)
        return kCcmNullCtx;
    std::memset(props, 0, sizeof(*props));
    props->type = KVQDI_AUTHENC_AES_CCM;
    props->direction = direction != 0 ? 1 : 0;
    props->adataSize = adataSize;
    props->textSize = textSize;
    props->keySize = kKeySizes[keySizeId];
    std::memcpy(props->key, key, props->keySize);
    props->nonceSize = static_cast<uint8_t>(nonceSize);
    std::memcpy(props->nonce, nonce, nonceSize);
    props->tagSize = static_cast<uint8_t>(tagSize);
    return VANT_OK;
}

} // namespace

extern "C" {

uint32_t VANT_AESCCM_Init(void *ctx, uint32_t encryptDecrypt, const uint8_t *key, uint32_t keySizeId,
                          uint32_t adataSize, uint32_t textSize, const uint8_t *nonce, uint32_t nonceSize,
                          uint32_t tagSize)
{
    if (ctx == nullptr)
        return kCcmNullCtx;
    uint32_t rc = CheckParams(encryptDecrypt, key, nonce, nonceSize, textSize, tagSize);
    if (rc != VANT_OK)
        return rc;
    KvqDI_AuthEncProps_t props;
    void *engineCtx = nullptr;
    rc = BuildProps(ctx, encryptDecrypt, key, keySizeId, adataSize, textSize, nonce, nonceSize, tagSize, &props,
                    &engineCtx);
    if (rc == VANT_OK) {
        uint32_t engine = 0;
        KvqDI_RetCode_t code = KvqDI_AuthEncInit(engineCtx, &props, &engine);
        rc = Translate(kAesCcm, code, engine);
    }
    // props holds a copy of the key once BuildProps succeeds, so no return may be added between
    // that call and this line.
    Wipe(&props, sizeof(props));
    return rc;
}

uint32_t VANT_AESCCM_BlockAdata(void *ctx, const uint8_t *adata, uint32_t adataSize)
{
    if (ctx == nullptr)
        return kCcmNullCtx;
    if (adata == nullptr)
        return kCcmNullIn;
    if (adataSize == 0)
        return kCcmZeroSize;
    // The address is asked for on every call and not kept: if the buffer was copied to another
    // address, its context may straddle a page, and the lookup then moves it and rewrites the
    // header.
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return kCcmNullCtx;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_ProcessDataBlock(engineCtx, KVQDI_BLOCK_ADATA, adata, nullptr, adataSize, &engine);
    return Translate(kAesCcm, code, engine);
}

uint32_t VANT_AESCCM_BlockTextData(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut)
{
    if (ctx == nullptr)
        return kCcmNullCtx;
    if (dataIn == nullptr)
        return kCcmNullIn;
    if (dataInSize != 0 && dataOut == nullptr)
        return kCcmNullOut;
    if (dataInSize == 0)
        return kCcmZeroSize;
    // Equal pointers pass, so text can be processed in place; a partial overlap is refused, such
    // as output 8 bytes after the start of a 16-byte input.
    if (Overlap(dataIn, dataOut, dataInSize))
        return kCcmOverlap;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return kCcmNullCtx;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_ProcessDataBlock(engineCtx, KVQDI_BLOCK_DATA, dataIn, dataOut, dataInSize, &engine);
    return Translate(kAesCcm, code, engine);
}

uint32_t VANT_AESCCM_Finish(void *ctx, const uint8_t *dataIn, uint32_t dataInSize, uint8_t *dataOut, uint8_t *tag,
                            uint8_t *tagSize)
{
    if (ctx == nullptr)
        return kCcmNullCtx;
    // The last call may carry no text: with size 0 both data pointers may be null.
    if (dataIn != nullptr && dataInSize != 0 && dataOut == nullptr)
        return kCcmNullOut;
    if (dataIn == nullptr && dataInSize != 0)
        return kCcmNullIn;
    if (dataInSize != 0 && Overlap(dataIn, dataOut, dataInSize))
        return kCcmOverlap;
    void *engineCtx = KVQ_GetUserCtxLocation(ctx);
    if (engineCtx == nullptr)
        return kCcmNullCtx;
    uint32_t engine = 0;
    bool lost = false;
    // FinishInto collects the tag in a local array and copies it out only on success, so after a
    // failure tag and *tagSize keep their old values. lost is known only after the engine has run:
    // a tag was produced and tag is null.
    KvqDI_RetCode_t code = FinishInto(engineCtx, dataIn, dataOut, dataInSize, tag, kCcmMaxTag, tagSize, &engine, &lost);
    // An encryption's tag with nowhere to go would leave the ciphertext unverifiable.
    return lost ? kCcmNullOut : Translate(kAesCcm, code, engine);
}

uint32_t VANT_AESCCM(uint32_t encryptDecrypt, const uint8_t *key, uint32_t keySizeId, const uint8_t *nonce,
                     uint32_t nonceSize, const uint8_t *adata, uint32_t adataSize, const uint8_t *textIn,
                     uint32_t textSize, uint8_t *textOut, uint32_t tagSize, uint8_t *tag)
{
    if (Overlap(textIn, textOut, textSize))
        return kCcmOverlap;
    uint32_t rc = CheckParams(encryptDecrypt, key, nonce, nonceSize, textSize, tagSize);
    if (rc != VANT_OK)
        return rc;
    // Tested before the engine runs, so no ciphertext is written without its tag; for decryption a
    // null tag is passed on to the engine.
    if (encryptDecrypt == VANT_ENCRYPT && tag == nullptr)
        return kCcmNullOut;
    uint32_t buffer[VANT_AESCCM_CTX_SIZE / 4];
    KvqDI_AuthEncProps_t props;
    void *engineCtx = nullptr;
    rc = BuildProps(buffer, encryptDecrypt, key, keySizeId, adataSize, textSize, nonce, nonceSize, tagSize, &props,
                    &engineCtx);
    if (rc == VANT_OK) {
        engineCtx = KVQ_GetUserCtxLocation(buffer);
        uint32_t engine = 0;
        KvqDI_RetCode_t code = KvqDI_AuthEncProcess(engineCtx, &props, adata, textIn, textOut, tag, &engine);
        rc = Translate(kAesCcm, code, engine);
    }
    Wipe(&props, sizeof(props));
    Wipe(buffer, sizeof(buffer));
    return rc;
}

} // extern "C"
