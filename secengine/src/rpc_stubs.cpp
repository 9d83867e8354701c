/*
 * Engine RPC stubs: key wrap, applets, RC4, management, random numbers and self test. Every
 * stub checks its inputs against their record areas, builds the record on its own stack, sends
 * it with KvqDI_SepRpcCall and copies outputs back only on success; a failure leaves the
 * caller's buffers as they were. Records holding keys are cleared before they go out of scope.
 */
#include <cstring>
#include <initializer_list>

#include "kvqdi_internal.h"
#include "rpc_record.h"
#include "secengine/kvq_rpc.h"

namespace {

constexpr rpc::Family kKeyWrap = {1, VANT_KEYWRAP_ERROR, VANT_KEYWRAP_INVALID_ARG, VANT_KEYWRAP_SECOND};
constexpr rpc::Family kApplets = {3, KVQ_SX_APPLET_ERROR, KVQ_SX_APPLET_ERROR, KVQ_SX_APPLET_ERROR};
constexpr rpc::Family kRc4 = {5, VANT_RC4_ERROR, VANT_RC4_INVALID_ARG, VANT_RC4_SECOND};
constexpr rpc::Family kManagement = {6, KVQ_MNG_ERROR, KVQ_MNG_ERROR, KVQ_MNG_ERROR};
constexpr rpc::Family kRandom = {7, VANT_RND_ERROR, VANT_RND_INVALID_ARG, VANT_RND_SECOND};
constexpr rpc::Family kKdf = {8, VANT_KDF_ERROR, VANT_KDF_INVALID_ARG, VANT_KDF_SECOND};
constexpr rpc::Family kDh = {9, VANT_DH_ERROR, VANT_DH_INVALID_ARG, VANT_DH_SECOND};
constexpr rpc::Family kSelfTest = {10, VANT_SELFTEST_ERROR, VANT_SELFTEST_INVALID_ARG, VANT_SELFTEST_SECOND};

constexpr uint32_t kRc4ContextSize = sizeof(VANT_RC4_Context_t);
constexpr uint32_t kRndStateSize = sizeof(VANT_RND_State_t);
constexpr uint32_t kKeyBlockSize = 32;

using rpc::PutString;
using rpc::RefFrom;
using rpc::RefTo;
using rpc::WipeOnExit;

// Key wrap and unwrap share one shape: input string, key block, word, byte, sized output.
uint32_t KeyWrapCall(uint16_t fn, const uint8_t *in, uint32_t inSize, uint32_t inArea, const uint8_t *key,
                     uint32_t keyWord, uint8_t keyByte, uint8_t *out, uint32_t *outSize, uint32_t outArea)
{
    if (inSize > inArea || (out != nullptr && (outSize == nullptr || *outSize > outArea)))
        return VANT_KEYWRAP_INVALID_ARG;
    if (in == nullptr && inSize != 0)
        return VANT_KEYWRAP_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, in, inSize, inArea, false);
    rpc::PutBlock(rec, key, kKeyBlockSize);
    rec.Word(keyWord);
    rec.Byte(keyByte);
    uint32_t sizeAt = rec.Word(outSize != nullptr ? *outSize : 0);
    rec.Flag(outSize);
    uint32_t outAt = rec.Area(nullptr, 0, outArea);
    rec.Flag(out);
    uint32_t failed = rpc::Send(kKeyWrap, fn, nullptr, rec);
    if (failed != 0)
        return failed;
    uint32_t produced = rec.ReadWord(sizeAt);
    // The copy is bounded by the caller's buffer as well as by the record's area.
    if (out != nullptr && (produced > outArea || produced > *outSize))
        return VANT_KEYWRAP_INVALID_ARG;
    if (outSize != nullptr)
        *outSize = produced;
    if (out != nullptr)
        std::memcpy(out, rec.At(outAt), produced);
    return rec.Result();
}

// A call whose only field is an opaque state block copied in and back.
uint32_t BlockCall(const rpc::Family &family, uint16_t fn, void *block, uint32_t blockSize)
{
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    uint32_t at = rpc::PutBlock(rec, block, blockSize);
    return rpc::SendCopyBack(family, fn, nullptr, rec, block, at, blockSize);
}

} // namespace

extern "C" {

uint32_t VANT_AES_Wrap(const uint8_t *data, uint32_t dataSize, const uint8_t key[32], uint32_t keyWord,
                       uint8_t keyByte, uint8_t *wrapped, uint32_t *wrappedSize)
{
    return KeyWrapCall(1, data, dataSize, VANT_KEYWRAP_MAX_DATA, key, keyWord, keyByte, wrapped, wrappedSize,
                       VANT_KEYWRAP_MAX_WRAPPED);
}

uint32_t VANT_AES_Unwrap(const uint8_t *wrapped, uint32_t wrappedSize, const uint8_t key[32], uint32_t keyWord,
                         uint8_t keyByte, uint8_t *data, uint32_t *dataSize)
{
    return KeyWrapCall(2, wrapped, wrappedSize, VANT_KEYWRAP_MAX_WRAPPED, key, keyWord, keyByte, data, dataSize,
                       VANT_KEYWRAP_MAX_DATA);
}

uint32_t KVQ_SX_LoadApplet(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5)
{
    rpc::Record rec(0);
    for (uint32_t w : {w0, w1, w2, w3, w4, w5})
        rec.Word(w);
    uint32_t failed = rpc::Send(kApplets, 1, nullptr, rec);
    return rpc::Finish(failed, rec);
}

uint32_t KVQ_SX_UnloadApplet(const uint8_t appletId[16])
{
    rpc::Record rec(0);
    rpc::PutBlock(rec, appletId, 16);
    uint32_t failed = rpc::Send(kApplets, 2, nullptr, rec);
    return rpc::Finish(failed, rec);
}

uint32_t VANT_RC4_Init(VANT_RC4_Context_t *context, const uint8_t *key, uint32_t keySize)
{
    if (keySize > VANT_RC4_MAX_KEY || (key == nullptr && keySize != 0))
        return VANT_RC4_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, key, keySize, VANT_RC4_MAX_KEY, false);
    uint32_t at = rpc::PutBlock(rec, context, kRc4ContextSize);
    return rpc::SendCopyBack(kRc4, 1, nullptr, rec, context, at, kRc4ContextSize);
}

uint32_t VANT_RC4_Stream(VANT_RC4_Context_t *context, const uint8_t *dataIn, uint32_t size, uint8_t *dataOut)
{
    KvqDI_MemRef_t refs[2] = {RefTo(dataIn, size), RefFrom(dataOut, size)};
    rpc::Record rec(2);
    WipeOnExit wipe{rec};
    rec.Word(size);
    uint32_t at = rpc::PutBlock(rec, context, kRc4ContextSize);
    return rpc::SendCopyBack(kRc4, 2, refs, rec, context, at, kRc4ContextSize);
}

uint32_t VANT_RC4_Free(VANT_RC4_Context_t *context)
{
    return BlockCall(kRc4, 3, context, kRc4ContextSize);
}

uint32_t VANT_RC4(const uint8_t *key, uint32_t keySize, const uint8_t *dataIn, uint32_t size, uint8_t *dataOut)
{
    if (keySize > VANT_RC4_MAX_KEY || (key == nullptr && keySize != 0))
        return VANT_RC4_INVALID_ARG;
    KvqDI_MemRef_t refs[2] = {RefTo(dataIn, size), RefFrom(dataOut, size)};
    rpc::Record rec(2);
    WipeOnExit wipe{rec};
    PutString(rec, key, keySize, VANT_RC4_MAX_KEY, false);
    rec.Word(size);
    uint32_t failed = rpc::Send(kRc4, 4, refs, rec);
    return rpc::Finish(failed, rec);
}

uint32_t KVQ_MNG_GetLcs(uint32_t *lcs)
{
    rpc::Record rec(0);
    uint32_t at = rec.Word(0);
    rec.Flag(lcs);
    uint32_t failed = rpc::Send(kManagement, 1, nullptr, rec);
    if (failed != 0)
        return failed;
    if (lcs != nullptr)
        *lcs = rec.ReadWord(at);
    return rec.Result();
}

uint32_t KVQ_MNG_GetFwVersion(uint32_t *first, uint32_t *second)
{
    rpc::Record rec(0);
    uint32_t firstAt = rec.Word(0);
    rec.Flag(first);
    uint32_t secondAt = rec.Word(0);
    rec.Flag(second);
    uint32_t failed = rpc::Send(kManagement, 2, nullptr, rec);
    if (failed != 0)
        return failed;
    if (first != nullptr)
        *first = rec.ReadWord(firstAt);
    if (second != nullptr)
        *second = rec.ReadWord(secondAt);
    return rec.Result();
}

uint32_t VANT_RND_Instantiation(VANT_RND_State_t *state)
{
    return BlockCall(kRandom, 1, state, kRndStateSize);
}

uint32_t VANT_RND_Reseeding(VANT_RND_State_t *state)
{
    return BlockCall(kRandom, 2, state, kRndStateSize);
}

uint32_t VANT_RND_GenerateVector(uint16_t size, uint8_t *out)
{
    if (out != nullptr && size > VANT_RND_MAX_VECTOR)
        return VANT_RND_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Half(size);
    uint32_t at = rec.Area(nullptr, 0, VANT_RND_MAX_VECTOR);
    rec.Flag(out);
    uint32_t failed = rpc::Send(kRandom, 3, nullptr, rec);
    if (failed != 0)
        return failed;
    if (out != nullptr)
        std::memcpy(out, rec.At(at), size);
    return rec.Result();
}

uint32_t VANT_RND_GenerateVectorInRange(uint32_t bits, const uint8_t *bound, uint8_t *out)
{
    // Bits counted in 64 bits: a value near 2^32 must not wrap past the check.
    uint64_t bytes = (uint64_t{bits} + 7) / 8;
    if (out != nullptr && uint64_t{bits} + 7 > 24583)
        return VANT_RND_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Word(bits);
    rpc::PutBlock(rec, bound, VANT_RND_MAX_VECTOR);
    uint32_t at = rec.Area(nullptr, 0, VANT_RND_MAX_VECTOR);
    rec.Flag(out);
    uint32_t failed = rpc::Send(kRandom, 4, nullptr, rec);
    if (failed != 0)
        return failed;
    if (out != nullptr)
        std::memcpy(out, rec.At(at), static_cast<size_t>(bytes));
    return rec.Result();
}

uint32_t VANT_RND_AddAdditionalInput(const uint8_t *data, uint16_t size)
{
    if (size > VANT_RND_MAX_ADDITIONAL_INPUT || (data == nullptr && size != 0))
        return VANT_RND_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, data, size, VANT_RND_MAX_ADDITIONAL_INPUT, true);
    uint32_t failed = rpc::Send(kRandom, 5, nullptr, rec);
    return rpc::Finish(failed, rec);
}

uint32_t VANT_RND_UnInstantiation(void)
{
    rpc::Record rec(0);
    uint32_t failed = rpc::Send(kRandom, 6, nullptr, rec);
    return rpc::Finish(failed, rec);
}

uint32_t VANT_KDF_KeyDerivFunc(const uint8_t *secret, uint32_t secretSize, const VANT_KDF_OtherInfo_t *otherInfo,
                               uint32_t hashMode, uint32_t derivationMode, uint8_t *key, uint32_t keySize)
{
    if (!rpc::Fits(secret, secretSize, VANT_KDF_MAX_SECRET) || (key != nullptr && keySize > VANT_KDF_MAX_KEY))
        return VANT_KDF_INVALID_ARG;
    if (otherInfo != nullptr)
        for (const auto &part : otherInfo->part)
            if (part.size > sizeof(part.data))
                return VANT_KDF_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, secret, secretSize, VANT_KDF_MAX_SECRET, false);
    rec.Block(otherInfo, otherInfo != nullptr ? sizeof(*otherInfo) : 0, sizeof(VANT_KDF_OtherInfo_t));
    rec.Flag(otherInfo);
    rec.Word(hashMode);
    rec.Word(derivationMode);
    rec.Word(keySize);
    uint32_t at = rec.Area(nullptr, 0, VANT_KDF_MAX_KEY);
    rec.Flag(key);
    uint32_t failed = rpc::Send(kKdf, 1, nullptr, rec);
    if (failed != 0)
        return failed;
    if (key != nullptr)
        std::memcpy(key, rec.At(at), keySize);
    return rec.Result();
}

uint32_t VANT_DH_GetSecretKey(const uint8_t *first, uint16_t firstSize, const uint8_t *second, uint16_t secondSize,
                              const uint8_t *third, uint16_t thirdSize, const uint8_t *block, void *,
                              uint8_t *secret, uint16_t *secretSize)
{
    constexpr uint32_t kBlockSize = 820;
    constexpr uint32_t kWorkingBuffer = 1440;
    if (!rpc::Fits(first, firstSize, VANT_DH_MAX_STRING) || !rpc::Fits(second, secondSize, VANT_DH_MAX_STRING) ||
        !rpc::Fits(third, thirdSize, VANT_DH_MAX_STRING) ||
        (secret != nullptr && (secretSize == nullptr || *secretSize > VANT_DH_MAX_STRING)))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, first, firstSize, VANT_DH_MAX_STRING, true);
    PutString(rec, second, secondSize, VANT_DH_MAX_STRING, true);
    PutString(rec, third, thirdSize, VANT_DH_MAX_STRING, true);
    rpc::PutBlock(rec, block, kBlockSize);
    rec.Word(kWorkingBuffer);
    uint32_t sizeAt = rec.Half(secretSize != nullptr ? *secretSize : 0);
    rec.Flag(secretSize);
    uint32_t at = rec.Area(nullptr, 0, VANT_DH_MAX_STRING);
    rec.Flag(secret);
    uint32_t failed = rpc::Send(kDh, 2, nullptr, rec);
    if (failed != 0)
        return failed;
    uint16_t produced = rec.ReadHalf(sizeAt);
    // Copied only when it fits the record's area and the caller's buffer.
    if (secret != nullptr && produced <= VANT_DH_MAX_STRING && produced <= *secretSize)
        std::memcpy(secret, rec.At(at), produced);
    else if (secret != nullptr)
        return VANT_DH_INVALID_ARG;
    if (secretSize != nullptr)
        *secretSize = produced;
    return rec.Result();
}

uint32_t VANT_DH_CheckPubKey(const uint8_t *first, uint32_t firstSize, const uint8_t *second, uint32_t secondSize,
                             const uint8_t *third, uint32_t thirdSize)
{
    if (!rpc::Fits(first, firstSize, VANT_DH_MAX_STRING) || !rpc::Fits(second, secondSize, VANT_DH_MAX_STRING) ||
        !rpc::Fits(third, thirdSize, VANT_DH_MAX_STRING))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    PutString(rec, first, firstSize, VANT_DH_MAX_STRING, false);
    PutString(rec, second, secondSize, VANT_DH_MAX_STRING, false);
    PutString(rec, third, thirdSize, VANT_DH_MAX_STRING, false);
    rec.Word(2644);
    uint32_t failed = rpc::Send(kDh, 3, nullptr, rec);
    return rpc::Finish(failed, rec);
}

// X9.42 shared-secret data (fn 4 and 5): strings, other information, two words, a secret of
// the caller's size.
static uint32_t X942SecretData(uint16_t fn, const uint8_t *const *strings, const uint16_t *sizes, int count,
                               const VANT_KDF_OtherInfo_t *otherInfo, uint32_t w1, uint32_t w2, uint8_t *secret,
                               uint16_t secretSize)
{
    for (int i = 0; i < count; i++)
        if (!rpc::Fits(strings[i], sizes[i], VANT_DH_MAX_STRING))
            return VANT_DH_INVALID_ARG;
    if (otherInfo != nullptr)
        for (const auto &part : otherInfo->part)
            if (part.size > sizeof(part.data))
                return VANT_DH_INVALID_ARG;
    if (secret != nullptr && secretSize > VANT_DH_MAX_STRING)
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    for (int i = 0; i < count; i++)
        PutString(rec, strings[i], sizes[i], VANT_DH_MAX_STRING, true);
    rec.Block(otherInfo, otherInfo != nullptr ? sizeof(*otherInfo) : 0, sizeof(VANT_KDF_OtherInfo_t));
    rec.Flag(otherInfo);
    rec.Word(w1);
    rec.Word(w2);
    rec.Word(1440);
    rec.Half(secretSize);
    uint32_t at = rec.Area(nullptr, 0, VANT_DH_MAX_STRING);
    rec.Flag(secret);
    uint32_t failed = rpc::Send(kDh, fn, nullptr, rec);
    if (failed != 0)
        return failed;
    if (secret != nullptr)
        std::memcpy(secret, rec.At(at), secretSize);
    return rec.Result();
}

uint32_t VANT_DH_X942_GetSecretData(const uint8_t *first, uint16_t firstSize, const uint8_t *second,
                                    uint16_t secondSize, const uint8_t *third, uint16_t thirdSize,
                                    const VANT_KDF_OtherInfo_t *otherInfo, uint32_t w1, uint32_t w2, void *,
                                    uint8_t *secret, uint16_t secretSize)
{
    const uint8_t *strings[3] = {first, second, third};
    const uint16_t sizes[3] = {firstSize, secondSize, thirdSize};
    return X942SecretData(4, strings, sizes, 3, otherInfo, w1, w2, secret, secretSize);
}

uint32_t VANT_DH_X942_HybridGetSecretData(const uint8_t *s1, uint16_t s1Size, const uint8_t *s2, uint16_t s2Size,
                                          const uint8_t *s3, uint16_t s3Size, const uint8_t *s4, uint16_t s4Size,
                                          const uint8_t *s5, uint16_t s5Size, const VANT_KDF_OtherInfo_t *otherInfo,
                                          uint32_t w1, uint32_t w2, void *, uint8_t *secret, uint16_t secretSize)
{
    const uint8_t *strings[5] = {s1, s2, s3, s4, s5};
    const uint16_t sizes[5] = {s1Size, s2Size, s3Size, s4Size, s5Size};
    return X942SecretData(5, strings, sizes, 5, otherInfo, w1, w2, secret, secretSize);
}

uint32_t _KVQ_DH_GeneratePubPrv(const uint8_t *first, uint16_t firstSize, const uint8_t *second, uint16_t secondSize,
                                uint16_t h, const uint8_t *third, uint16_t thirdSize, uint32_t w, const uint8_t *block,
                                void *, uint8_t *privateOut, uint16_t *privateSize, uint8_t *publicOut,
                                uint16_t *publicSize)
{
    constexpr uint32_t kArea = VANT_DH_MAX_STRING;
    if (!rpc::Fits(first, firstSize, kArea) || !rpc::Fits(second, secondSize, kArea) ||
        !rpc::Fits(third, thirdSize, kArea) ||
        (privateOut != nullptr && (privateSize == nullptr || *privateSize > kArea)) ||
        (publicOut != nullptr && (publicSize == nullptr || *publicSize > kArea)))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, first, firstSize, kArea, true);
    PutString(rec, second, secondSize, kArea, true);
    rec.Half(h);
    PutString(rec, third, thirdSize, kArea, true);
    rec.Word(w);
    rpc::PutBlock(rec, block, 820);
    rec.Word(1440);
    uint32_t privSizeAt = rec.Half(privateSize != nullptr ? *privateSize : 0);
    rec.Flag(privateSize);
    uint32_t pubSizeAt = rec.Half(publicSize != nullptr ? *publicSize : 0);
    rec.Flag(publicSize);
    uint32_t privAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(privateOut);
    uint32_t pubAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(publicOut);
    uint32_t failed = rpc::Send(kDh, 1, nullptr, rec);
    if (failed != 0)
        return failed;
    uint16_t privProduced = rec.ReadHalf(privSizeAt), pubProduced = rec.ReadHalf(pubSizeAt);
    // Each output only when it fits its area and the caller's buffer.
    if ((privateOut != nullptr && (privProduced > kArea || privProduced > *privateSize)) ||
        (publicOut != nullptr && (pubProduced > kArea || pubProduced > *publicSize)))
        return VANT_DH_INVALID_ARG;
    if (privateOut != nullptr)
        std::memcpy(privateOut, rec.At(privAt), privProduced);
    if (publicOut != nullptr)
        std::memcpy(publicOut, rec.At(pubAt), pubProduced);
    if (privateSize != nullptr)
        *privateSize = privProduced;
    if (publicSize != nullptr)
        *publicSize = pubProduced;
    return rec.Result();
}

uint32_t VANT_DH_CreateDomainParams(uint32_t primeBits, uint32_t secondBits, uint32_t seedBits, uint8_t *prime,
                                    uint8_t *second, uint8_t *third, uint32_t *thirdSize, uint8_t *fourth,
                                    uint32_t *fourthSize, uint8_t *seed, uint8_t mode, uint32_t *counter)
{
    constexpr uint32_t kArea = VANT_DH_MAX_STRING;
    constexpr uint64_t kBitsLimit = 3080;   // (bits + 7) must stay below: 385 bytes would not fit
    uint64_t primeRound = uint64_t{primeBits} + 7, secondRound = uint64_t{secondBits} + 7;
    uint64_t seedRound = uint64_t{seedBits} + 7;
    if ((seed != nullptr && seedRound >= kBitsLimit) || (prime != nullptr && primeRound >= kBitsLimit) ||
        (second != nullptr && secondRound >= kBitsLimit) ||
        (third != nullptr && (thirdSize == nullptr || *thirdSize > kArea)) ||
        (fourth != nullptr && (fourthSize == nullptr || *fourthSize > kArea)))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Word(primeBits);
    rec.Word(secondBits);
    rec.Word(seedBits);
    rec.Byte(mode);
    rec.Word(5004);
    uint32_t thirdSizeAt = rec.Word(thirdSize != nullptr ? *thirdSize : 0);
    rec.Flag(thirdSize);
    uint32_t fourthSizeAt = rec.Word(fourthSize != nullptr ? *fourthSize : 0);
    rec.Flag(fourthSize);
    uint32_t seedBytes = seed != nullptr ? static_cast<uint32_t>(seedRound / 8) : 0;
    uint32_t seedAt = rec.Area(seed, seedBytes, kArea);
    rec.Flag(seed);
    uint32_t primeAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(prime);
    uint32_t secondAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(second);
    uint32_t thirdAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(third);
    uint32_t fourthAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(fourth);
    uint32_t counterAt = rec.Word(0);
    rec.Flag(counter);
    uint32_t failed = rpc::Send(kDh, 6, nullptr, rec);
    if (failed != 0)
        return failed;
    uint32_t thirdProduced = rec.ReadWord(thirdSizeAt), fourthProduced = rec.ReadWord(fourthSizeAt);
    if ((third != nullptr && (thirdProduced > kArea || thirdProduced > *thirdSize)) ||
        (fourth != nullptr && (fourthProduced > kArea || fourthProduced > *fourthSize)))
        return VANT_DH_INVALID_ARG;
    if (seed != nullptr)
        std::memcpy(seed, rec.At(seedAt), seedBytes);
    if (prime != nullptr)
        std::memcpy(prime, rec.At(primeAt), static_cast<size_t>(primeRound / 8));
    if (second != nullptr)
        std::memcpy(second, rec.At(secondAt), static_cast<size_t>(secondRound / 8));
    if (third != nullptr)
        std::memcpy(third, rec.At(thirdAt), thirdProduced);
    if (fourth != nullptr)
        std::memcpy(fourth, rec.At(fourthAt), fourthProduced);
    if (thirdSize != nullptr)
        *thirdSize = thirdProduced;
    if (fourthSize != nullptr)
        *fourthSize = fourthProduced;
    if (counter != nullptr)
        *counter = rec.ReadWord(counterAt);
    return rec.Result();
}

uint32_t VANT_DH_CheckDomainParams(const uint8_t *first, uint32_t firstSize, const uint8_t *second,
                                   uint32_t secondSize, const uint8_t *third, uint32_t thirdSize, const uint8_t *seed,
                                   uint32_t seedBits, uint32_t w)
{
    uint64_t seedRound = uint64_t{seedBits} + 7;
    if (!rpc::Fits(first, firstSize, VANT_DH_MAX_STRING) || !rpc::Fits(second, secondSize, VANT_DH_MAX_STRING) ||
        !rpc::Fits(third, thirdSize, VANT_DH_MAX_STRING) || (seed != nullptr && seedRound >= 3080))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    PutString(rec, first, firstSize, VANT_DH_MAX_STRING, false);
    PutString(rec, second, secondSize, VANT_DH_MAX_STRING, false);
    PutString(rec, third, thirdSize, VANT_DH_MAX_STRING, false);
    rec.Area(seed, seed != nullptr ? static_cast<uint32_t>(seedRound / 8) : 0, VANT_DH_MAX_STRING);
    rec.Flag(seed);
    rec.Word(seedBits);
    rec.Word(w);
    rec.Word(6180);
    uint32_t failed = rpc::Send(kDh, 7, nullptr, rec);
    return rpc::Finish(failed, rec);
}

uint32_t VANT_SelfTest(uint16_t request, uint16_t *outcome)
{
    rpc::Record rec(0);
    rec.Half(request);
    uint32_t at = rec.Half(0);
    rec.Flag(outcome);
    uint32_t failed = rpc::Send(kSelfTest, 1, nullptr, rec);
    if (failed != 0)
        return failed;
    if (outcome != nullptr)
        *outcome = rec.ReadHalf(at);
    return rec.Result();
}

} // extern "C"
