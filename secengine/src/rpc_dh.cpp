/*
 * Diffie-Hellman RPC stubs (agent 9): key generation, shared secrets (plain and X9.42), public
 * key and domain-parameter checks, domain-parameter generation. Numbers are big-endian strings
 * in 384-byte areas; the 820-byte block is passed through and the working buffer stays in the
 * engine. Records are wiped after every call that may carry a private value or a secret.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "rpc_record.h"
#include "secengine/kvq_rpc.h"

namespace {

// Send turns engine code 4 into the third value here, code 5 into the fourth and any other failure
// into the second. The stubs' own size checks return that same third value before anything is
// sent, so a caller cannot tell a local refusal from one by the engine.
constexpr rpc::Family kDh = {9, VANT_DH_ERROR, VANT_DH_INVALID_ARG, VANT_DH_SECOND};

// A string takes a full area whatever its length, so the offsets of later fields do not depend on
// the caller's sizes.
constexpr uint32_t kArea = VANT_DH_MAX_STRING;
constexpr uint32_t kBlockSize = 820;
constexpr uint32_t kWorkingBuffer = 1440;
constexpr uint64_t kBitsLimit = 3080;   // bits + 7 must stay below: 385 bytes would not fit an area

using rpc::Fits;
using rpc::SizedOut;
using rpc::WipeOnExit;

// An input string with a 16-bit size (a word size where wide).
void PutString(rpc::Builder &rec, const uint8_t *p, uint32_t size, bool wide = false)
{
    // The helper's last argument asks for a 16-bit size, hence the negation. Half cuts the value
    // to 16 bits, so a stub that takes 32-bit sizes must pass wide.
    rpc::PutString(rec, p, size, kArea, !wide);
}

// X9.42 shared-secret data (fn 4 and 5): strings, other information, two words, a secret of
// the caller's size.
uint32_t X942SecretData(uint16_t fn, const uint8_t *const *strings, const uint16_t *sizes, int count,
                        const VANT_KDF_OtherInfo_t *otherInfo, uint32_t w1, uint32_t w2, uint8_t *secret,
                        uint16_t secretSize)
{
    for (int i = 0; i < count; i++)
        if (!Fits(strings[i], sizes[i], kArea))
            return VANT_DH_INVALID_ARG;
    // A null secret passes with any size because nothing will be copied to it. For a real buffer
    // the limit matters: CopyBack checks only against the record's end, so a longer size could
    // take in the flag and result word that follow the area.
    if (!rpc::OtherInfoFits(otherInfo) || (secret != nullptr && secretSize > kArea))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    // Declared after rec, so it is destroyed first: once the return expression has copied the
    // secret out, and while the record still exists.
    WipeOnExit wipe{rec};
    for (int i = 0; i < count; i++)
        PutString(rec, strings[i], sizes[i]);
    rpc::PutOtherInfo(rec, otherInfo);
    rec.Word(w1);
    rec.Word(w2);
    rec.Word(kWorkingBuffer);
    // The size goes by value and no produced size is read back, so a call that goes through copies
    // exactly secretSize bytes.
    rec.Half(secretSize);
    uint32_t at = rec.Area(nullptr, 0, kArea);
    rec.Flag(secret);
    return rpc::SendCopyBack(kDh, fn, nullptr, rec, {{secret, at, secretSize}});
}

// Bytes of a number of `bits` bits; false when they would not fit an area.
bool NumberBytes(uint32_t bits, uint32_t *bytes)
{
    // Widened first because 0xFFFFFFFF + 7 would wrap to 6 in 32 bits and pass the limit.
    uint64_t rounded = uint64_t{bits} + 7;
    *bytes = static_cast<uint32_t>(rounded / 8);
    // 3072 bits give 3079 and 384 bytes, which pass; 3073 give 3080 and are refused. The byte
    // count is stored in both cases, so a caller may go on after false only when it has no buffer
    // for that number.
    return rounded < kBitsLimit;
}

} // namespace

extern "C" {

uint32_t VANT_DH_GetSecretKey(const uint8_t *first, uint16_t firstSize, const uint8_t *second, uint16_t secondSize,
                              const uint8_t *third, uint16_t thirdSize, const uint8_t *block, void *,
                              uint8_t *secret, uint16_t *secretSize)
{
    // SizedOut keeps the pointer and reads *secretSize again at each check, so the caller's size
    // must not change during the call.
    SizedOut out(secret, secretSize, kArea);
    if (!Fits(first, firstSize, kArea) || !Fits(second, secondSize, kArea) || !Fits(third, thirdSize, kArea) ||
        !out.Fits())
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, first, firstSize);
    PutString(rec, second, secondSize);
    PutString(rec, third, thirdSize);
    // The strings start at offset 4, after the reference count, and each takes 388 bytes (384, the
    // flag, one of padding, a 16-bit size), so the block lands at 1168, already on a word
    // boundary.
    rpc::PutBlock(rec, block, kBlockSize);
    rec.Word(kWorkingBuffer);
    out.Put(rec);
    return rpc::SendSized(kDh, 2, nullptr, rec, {&out});
}

uint32_t VANT_DH_CheckPubKey(const uint8_t *first, uint32_t firstSize, const uint8_t *second, uint32_t secondSize,
                             const uint8_t *third, uint32_t thirdSize)
{
    if (!Fits(first, firstSize, kArea) || !Fits(second, secondSize, kArea) || !Fits(third, thirdSize, kArea))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    // With a word size and its alignment each string takes 392 bytes here, not 388.
    PutString(rec, first, firstSize, true);
    PutString(rec, second, secondSize, true);
    PutString(rec, third, thirdSize, true);
    rec.Word(2644);
    // rec is passed by reference, so the result word is read only after Send has run. A send
    // failure takes precedence over it.
    return rpc::Finish(rpc::Send(kDh, 3, nullptr, rec), rec);
}

uint32_t VANT_DH_X942_GetSecretData(const uint8_t *first, uint16_t firstSize, const uint8_t *second,
                                    uint16_t secondSize, const uint8_t *third, uint16_t thirdSize,
                                    const VANT_KDF_OtherInfo_t *otherInfo, uint32_t w1, uint32_t w2, void *,
                                    uint8_t *secret, uint16_t secretSize)
{
    // The array order is the order of the strings in the record, and each size must sit at its
    // string's index.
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
    SizedOut priv(privateOut, privateSize, kArea), pub(publicOut, publicSize, kArea);
    if (!Fits(first, firstSize, kArea) || !Fits(second, secondSize, kArea) || !Fits(third, thirdSize, kArea) ||
        !priv.Fits() || !pub.Fits())
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, first, firstSize);
    PutString(rec, second, secondSize);
    rec.Half(h);
    PutString(rec, third, thirdSize);
    rec.Word(w);
    rpc::PutBlock(rec, block, kBlockSize);
    rec.Word(kWorkingBuffer);
    // Both sizes come before both areas in this record. Put would place each area right after its
    // size and give a different layout.
    priv.PutSize(rec);
    pub.PutSize(rec);
    priv.PutArea(rec);
    pub.PutArea(rec);
    // If either produced size is refused, neither key is copied, so the caller does not end up
    // with half a pair.
    return rpc::SendSized(kDh, 1, nullptr, rec, {&priv, &pub});
}

uint32_t VANT_DH_CreateDomainParams(uint32_t primeBits, uint32_t secondBits, uint32_t seedBits, uint8_t *prime,
                                    uint8_t *second, uint8_t *third, uint32_t *thirdSize, uint8_t *fourth,
                                    uint32_t *fourthSize, uint8_t *seed, uint8_t mode, uint32_t *counter)
{
    uint32_t primeBytes = 0, secondBytes = 0, seedBytes = 0;
    SizedOut thirdOut(third, thirdSize, kArea), fourthOut(fourth, fourthSize, kArea);
    // A bit count is limited only where its buffer is given: a null prime with 4096 bits still
    // goes out, with its flag set and nothing to copy back.
    if ((!NumberBytes(seedBits, &seedBytes) && seed != nullptr) ||
        (!NumberBytes(primeBits, &primeBytes) && prime != nullptr) ||
        (!NumberBytes(secondBits, &secondBytes) && second != nullptr) || !thirdOut.Fits() || !fourthOut.Fits())
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Word(primeBits);
    rec.Word(secondBits);
    rec.Word(seedBits);
    rec.Byte(mode);
    rec.Word(5004);
    thirdOut.PutSize(rec);
    fourthOut.PutSize(rec);
    // The seed area works both ways: the caller's bytes go in here, and the same offset is read
    // back into seed after the call.
    uint32_t seedAt = rec.Area(seed, seed != nullptr ? seedBytes : 0, kArea);
    rec.Flag(seed);
    uint32_t primeAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(prime);
    uint32_t secondAt = rec.Area(nullptr, 0, kArea);
    rec.Flag(second);
    thirdOut.PutArea(rec);
    fourthOut.PutArea(rec);
    uint32_t counterAt = rec.Word(0);
    rec.Flag(counter);
    // The two sized outputs are checked first; if either is refused, the seed, prime, second
    // number and counter stay untouched too. The numbers are copied at their rounded length, so
    // 1024 prime bits copy 128 bytes.
    return rpc::SendSized(kDh, 6, nullptr, rec, {&thirdOut, &fourthOut},
                          {{seed, seedAt, seedBytes},
                           {prime, primeAt, primeBytes},
                           {second, secondAt, secondBytes},
                           {counter, counterAt, sizeof(*counter)}});
}

uint32_t VANT_DH_CheckDomainParams(const uint8_t *first, uint32_t firstSize, const uint8_t *second,
                                   uint32_t secondSize, const uint8_t *third, uint32_t thirdSize, const uint8_t *seed,
                                   uint32_t seedBits, uint32_t w)
{
    uint32_t seedBytes = 0;
    if (!Fits(first, firstSize, kArea) || !Fits(second, secondSize, kArea) || !Fits(third, thirdSize, kArea) ||
        (!NumberBytes(seedBits, &seedBytes) && seed != nullptr))
        return VANT_DH_INVALID_ARG;
    rpc::Record rec(0);
    PutString(rec, first, firstSize, true);
    PutString(rec, second, secondSize, true);
    PutString(rec, third, thirdSize, true);
    // Unlike in PutString, the size that follows is in bits: for 163 bits, 170 / 8 = 21 bytes are
    // copied and 163 is sent.
    rec.Area(seed, seed != nullptr ? seedBytes : 0, kArea);
    rec.Flag(seed);
    rec.Word(seedBits);
    rec.Word(w);
    rec.Word(6180);
    return rpc::Finish(rpc::Send(kDh, 7, nullptr, rec), rec);
}

} // extern "C"
