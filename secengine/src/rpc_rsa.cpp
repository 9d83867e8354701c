/*
 * RSA RPC stubs (agent 2): primitives, schemes, signing and verifying in parts or at once, key
 * building, export and generation. Keys and contexts are opaque engine blocks; the library reads
 * only the modulus size (public and private key word 99) and a verifying context's expected
 * signature size (word 207) to bound what it copies. Records are wiped after every call, since
 * most carry key material.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "rpc_record.h"
#include "secengine/kvq_rpc.h"

namespace {

// Turns RSA requests into numbered calls of engine family 2. An entry point checks the caller's
// sizes, lays its arguments out in a stack record in the fixed order of that function number, and
// keeps the offset of an output field so that the send helper can copy the answer back from there.
// Signing and verifying in parts run init, update, finish: the caller owns the context, and each
// step sends it in and copies it back, so steps on one context must not overlap. Bulk data to sign
// or verify travels by memory reference instead of inside the record. Nothing is remembered here
// between calls.
constexpr rpc::Family kRsa = {2, VANT_RSA_ERROR, VANT_RSA_INVALID_ARG, VANT_RSA_SECOND};

constexpr uint32_t kPubKeySize = sizeof(VANT_RSA_PubKey_t);
constexpr uint32_t kPrivKeySize = sizeof(VANT_RSA_PrivKey_t);
constexpr uint32_t kSignContextSlot = 4316;   // the 4313-byte context in a word-rounded slot
constexpr uint32_t kVerifyContextSize = sizeof(VANT_RSA_VerifyContext_t);
constexpr uint32_t kWorkingDataSize = sizeof(VANT_RSA_KGData_t);
constexpr uint32_t kString = VANT_RSA_MAX_STRING;
constexpr uint32_t kLongString = 2048;
constexpr uint32_t kSeedString = 785;
// Holds one prime as whole 32-bit words. The largest bit count accepted along with a prime pointer
// is 1055, and 1055 / 32 * 4 = 128 fills the area exactly; 1056 would need 132.
constexpr uint32_t kPrimeArea = 128;
// The limit is on bits + 7, not on the bit count itself: 3136 bits give 3143 and 392 bytes, while
// 3137 bits give 3144 and 393 bytes.
constexpr uint32_t kMaxModulusBits = 3143;   // bits + 7 above it: (bits + 7) / 8 would not fit 392 bytes

// The slot size above is a written number, not derived from the type, so the build must stop if
// the context changes size: 4313 rounds up to the 4316 of the slot, and both have to change
// together.
static_assert(sizeof(VANT_RSA_SignContext_t) == 4313, "signing context");

using rpc::Finish;
using rpc::Fits;
using rpc::PutBlock;
using rpc::PutOutBlock;
using rpc::RefTo;
using rpc::SizedOut;
using rpc::WipeOnExit;

// The word sits at byte offset 396 of the opaque block. Copying it out with memcpy keeps the read
// valid for a pointer of any alignment. The key must not be null; ResultBytes checks that first.
uint32_t ModulusBits(const void *key)
{
    uint32_t bits;
    std::memcpy(&bits, static_cast<const uint8_t *>(key) + 4 * 99, 4);
    return bits;
}

// An input string with a 16-bit size.
void PutString(rpc::Builder &rec, const uint8_t *p, uint32_t size, uint32_t area)
{
    rpc::PutString(rec, p, size, area, true);
}


// The fields scheme encryption and decryption share: key, working-data constant, word, label,
// word, data, word.
void PutSchemeInputs(rpc::Builder &rec, const void *key, uint32_t keySize, uint32_t w1, const uint8_t *label,
                     uint16_t labelSize, uint32_t w2, const uint8_t *data, uint16_t dataSize, uint32_t w3)
{
    PutBlock(rec, key, keySize);
    rec.Word(kWorkingDataSize);
    rec.Word(w1);
    PutString(rec, label, labelSize, kLongString);
    rec.Word(w2);
    PutString(rec, data, dataSize, kString);
    rec.Word(w3);
}

// The size of a result at the key's modulus: (bits + 7) / 8 bytes, which must fit the 392-byte
// areas; false for a missing key or a larger modulus.
bool ResultBytes(const void *key, uint32_t *bytes)
{
    // A missing key leaves the byte count unwritten, which is why callers start theirs at 0.
    if (key == nullptr)
        return false;
    // The sum is made in 64 bits because in 32 bits a count of 0xFFFFFFFF would wrap to 6 and pass
    // the limit as a zero-byte result. A 2048-bit key gives 2055 / 8 = 256 bytes.
    uint64_t bits = uint64_t{ModulusBits(key)} + 7;
    *bytes = static_cast<uint32_t>(bits / 8);
    // The byte count has already been stored when this turns out false, so callers must drop it
    // and refuse the call.
    return bits <= kMaxModulusBits;
}

// Primitive encrypt and decrypt (fn 1, 2, 20): key, working-data constant, input, and a result
// of resultBytes.
uint32_t Primitive(uint16_t fn, const void *key, uint32_t keySize, const uint8_t *data, uint16_t dataSize,
                   uint8_t *result, uint32_t resultBytes)
{
    rpc::Record rec(0);
    // Declared after the record, so it is destroyed before it: the wipe runs once the return
    // expression has finished copying the result out, while the record's storage still exists.
    WipeOnExit wipe{rec};
    PutBlock(rec, key, keySize);
    rec.Word(kWorkingDataSize);
    PutString(rec, data, dataSize, kString);
    // The result area is reserved at full size with no caller bytes in it. Its offset is kept
    // because that is where the result is copied from after the call.
    uint32_t at = rec.Area(nullptr, 0, kString);
    rec.Flag(result);
    return rpc::SendCopyBack(kRsa, fn, nullptr, rec, {{result, at, resultBytes}});
}

// Encrypt and decrypt with a result of the modulus size.
uint32_t ModulusPrimitive(uint16_t fn, const void *key, uint32_t keySize, const uint8_t *data, uint16_t dataSize,
                          uint8_t *result)
{
    // Stays 0 when no result buffer is given. The modulus is then not read at all, and even a
    // missing key is passed on for the engine to judge; with a result buffer, a missing key is
    // refused here.
    uint32_t resultBytes = 0;
    if (!Fits(data, dataSize, kString) || (result != nullptr && !ResultBytes(key, &resultBytes)))
        return VANT_RSA_INVALID_ARG;
    return Primitive(fn, key, keySize, data, dataSize, result, resultBytes);
}

} // namespace

extern "C" {

// The working-data parameter is unnamed and unused: Primitive sends only the size constant of that
// type, so the caller's block is neither read nor changed.
uint32_t VANT_RSA_PRIM_Encrypt(const VANT_RSA_PubKey_t *key, VANT_RSA_KGData_t *, const uint8_t *data,
                               uint16_t dataSize, uint8_t *result)
{
    return ModulusPrimitive(1, key, kPubKeySize, data, dataSize, result);
}

uint32_t VANT_RSA_PRIM_Decrypt(const VANT_RSA_PrivKey_t *key, VANT_RSA_KGData_t *, const uint8_t *data,
                               uint16_t dataSize, uint8_t *result)
{
    return ModulusPrimitive(2, key, kPrivKeySize, data, dataSize, result);
}

// One size serves for both the input and the result, so the key's modulus is not consulted as it
// is in the other two primitives.
uint32_t VANT_RSA_PRIM_DecryptExactSize(const VANT_RSA_PrivKey_t *key, VANT_RSA_KGData_t *, const uint8_t *data,
                                        uint8_t *result, uint16_t exactSize)
{
    if (!Fits(data, exactSize, kString))
        return VANT_RSA_INVALID_ARG;
    return Primitive(20, key, kPrivKeySize, data, exactSize, result, exactSize);
}

uint32_t _KVQ_RSA_SCHEMES_Encrypt(const VANT_RSA_PubKey_t *key, VANT_RSA_KGData_t *, uint32_t w1,
                                  const uint8_t *label, uint16_t labelSize, uint32_t w2, const uint8_t *data,
                                  uint16_t dataSize, uint8_t *result, uint32_t w3)
{
    // Encryption returns no size to the caller, so the count to copy is worked out from the key
    // before the record is built. As in ModulusPrimitive, it stays 0 without a result buffer.
    uint32_t resultBytes = 0;
    if (!Fits(label, labelSize, kLongString) || !Fits(data, dataSize, kString) ||
        (result != nullptr && !ResultBytes(key, &resultBytes)))
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    // Shared inputs come first and the result area follows them; decryption keeps the same order,
    // with a sized output in place of the plain area.
    PutSchemeInputs(rec, key, kPubKeySize, w1, label, labelSize, w2, data, dataSize, w3);
    uint32_t at = rec.Area(nullptr, 0, kString);
    rec.Flag(result);
    return rpc::SendCopyBack(kRsa, 3, nullptr, rec, {{result, at, resultBytes}});
}

uint32_t _KVQ_RSA_SCHEMES_Decrypt(const VANT_RSA_PrivKey_t *key, VANT_RSA_KGData_t *, uint32_t w1,
                                  const uint8_t *label, uint16_t labelSize, uint32_t w2, const uint8_t *data,
                                  uint16_t dataSize, uint8_t *result, uint16_t *resultSize, uint32_t w3)
{
    // The length of a decrypted result is not known from the key, so it comes back through
    // resultSize, and SizedOut keeps buffer and size together for the check, the record and the
    // copy back.
    SizedOut out(result, resultSize, kString);
    if (!Fits(label, labelSize, kLongString) || !Fits(data, dataSize, kString) || !out.Fits())
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutSchemeInputs(rec, key, kPrivKeySize, w1, label, labelSize, w2, data, dataSize, w3);
    out.Put(rec);
    return rpc::SendSized(kRsa, 4, nullptr, rec, {&out});
}

uint32_t _KVQ_RSA_SignInit(VANT_RSA_SignContext_t *context, const VANT_RSA_PrivKey_t *key, uint32_t w1,
                           uint32_t w2, uint16_t h, uint32_t w3)
{
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutBlock(rec, key, kPrivKeySize);
    rec.Word(w1);
    rec.Word(w2);
    rec.Half(h);
    rec.Word(w3);
    // The context goes in as well as out. Block is called directly because the bytes copied (4313)
    // and the slot (4316) differ; a null context copies 0 bytes but still takes up the slot, so
    // the fields after it keep their place.
    uint32_t at = rec.Block(context, context != nullptr ? sizeof(*context) : 0, kSignContextSlot);
    rec.Flag(context);
    return rpc::SendCopyBack(kRsa, 5, nullptr, rec, {{context, at, sizeof(VANT_RSA_SignContext_t)}});
}

// Last step of signing in parts. Two things come back: the signature with its size through
// SizedOut, and the context at its own offset.
uint32_t _KVQ_RSA_SignFinish(VANT_RSA_SignContext_t *context, uint8_t *signature, uint16_t *signatureSize)
{
    SizedOut out(signature, signatureSize, kString);
    if (!out.Fits())
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    uint32_t at = rec.Block(context, context != nullptr ? sizeof(*context) : 0, kSignContextSlot);
    rec.Flag(context);
    out.Put(rec);
    return rpc::SendSized(kRsa, 6, nullptr, rec, {&out}, {{context, at, sizeof(VANT_RSA_SignContext_t)}});
}

// The data is described by a reference and only its size goes into the record, so no record area
// limits its length. The record is created for one reference, matching the one handed to the send
// call.
uint32_t _KVQ_RSA_SignUpdate(VANT_RSA_SignContext_t *context, const uint8_t *data, uint32_t size)
{
    KvqDI_MemRef_t ref = RefTo(data, size);
    rpc::Record rec(1);
    WipeOnExit wipe{rec};
    rec.Word(size);
    uint32_t at = rec.Block(context, context != nullptr ? sizeof(*context) : 0, kSignContextSlot);
    rec.Flag(context);
    return rpc::SendCopyBack(kRsa, 7, &ref, rec, {{context, at, sizeof(VANT_RSA_SignContext_t)}});
}

// Signs in a single call. The caller's context is ignored; the record carries just the slot size
// in its place, and no context is copied back.
uint32_t _KVQ_RSA_Sign(VANT_RSA_SignContext_t *, const VANT_RSA_PrivKey_t *key, uint32_t w1, uint32_t w2,
                       uint16_t h, const uint8_t *data, uint32_t size, uint8_t *signature, uint16_t *signatureSize,
                       uint32_t w3)
{
    SizedOut out(signature, signatureSize, kString);
    if (!out.Fits())
        return VANT_RSA_INVALID_ARG;
    KvqDI_MemRef_t ref = RefTo(data, size);
    rpc::Record rec(1);
    WipeOnExit wipe{rec};
    rec.Word(kSignContextSlot);
    PutBlock(rec, key, kPrivKeySize);
    rec.Word(w1);
    rec.Word(w2);
    rec.Half(h);
    rec.Word(size);
    rec.Word(w3);
    out.Put(rec);
    return rpc::SendSized(kRsa, 8, &ref, rec, {&out});
}

// Starts verification in parts. The context is sent and then overwritten at the same offset, and
// the caller must hand that updated block to the update and finish steps.
uint32_t _KVQ_RSA_VerifyInit(VANT_RSA_VerifyContext_t *context, const VANT_RSA_PubKey_t *key, uint32_t w1,
                             uint32_t w2, uint16_t h, uint32_t w3)
{
    rpc::Record rec(0);
    PutBlock(rec, key, kPubKeySize);
    rec.Word(w1);
    rec.Word(w2);
    rec.Half(h);
    rec.Word(w3);
    uint32_t at = PutBlock(rec, context, kVerifyContextSize);
    return rpc::SendCopyBack(kRsa, 9, nullptr, rec, {{context, at, kVerifyContextSize}});
}

uint32_t _KVQ_RSA_VerifyUpdate(VANT_RSA_VerifyContext_t *context, const uint8_t *data, uint32_t size)
{
    return rpc::UpdateCall(kRsa, 10, context, kVerifyContextSize, data, size, false);
}

uint32_t _KVQ_RSA_VerifyFinish(VANT_RSA_VerifyContext_t *context, const uint8_t *signature)
{
    // The signature comes without a length, so the expected size is taken from the context. With
    // no context it stays 0, and no signature bytes are read.
    uint32_t size = 0;
    if (context != nullptr) {
        std::memcpy(&size, context->opaque + 4 * 207, 4);
        // The size comes from a block the caller holds, so it is bounded before it decides how
        // much is copied. A missing signature passes only when the expected size is 0.
        if (size > kString || (signature == nullptr && size != 0))
            return VANT_RSA_INVALID_ARG;
    }
    rpc::Record rec(0);
    rec.Area(signature, signature != nullptr ? size : 0, kString);
    rec.Flag(signature);
    uint32_t at = PutBlock(rec, context, kVerifyContextSize);
    return rpc::SendCopyBack(kRsa, 11, nullptr, rec, {{context, at, kVerifyContextSize}});
}

uint32_t _KVQ_RSA_Verify(VANT_RSA_VerifyContext_t *, const VANT_RSA_PubKey_t *key, uint32_t w1, uint32_t w2,
                         uint16_t h, const uint8_t *data, uint32_t size, const uint8_t *signature, uint32_t w3)
{
    // Here the signature length follows from the key: a 1024-bit modulus means 1031 / 8 = 128
    // bytes, and the caller's signature must be that long. Without a key it stays 0 and no
    // signature bytes are copied.
    uint32_t signatureSize = 0;
    if (key != nullptr && !ResultBytes(key, &signatureSize))
        return VANT_RSA_INVALID_ARG;
    KvqDI_MemRef_t ref = RefTo(data, size);
    rpc::Record rec(1);
    rec.Word(kVerifyContextSize);
    PutBlock(rec, key, kPubKeySize);
    rec.Word(w1);
    rec.Word(w2);
    rec.Half(h);
    rec.Word(size);
    rec.Area(signature, signature != nullptr ? signatureSize : 0, kString);
    rec.Flag(signature);
    rec.Word(w3);
    // The outcome is the return value alone, so the record is closed with Finish and nothing is
    // copied back.
    return Finish(rpc::Send(kRsa, 12, &ref, rec), rec);
}

uint32_t VANT_RSA_Build_PubKey(VANT_RSA_PubKey_t *key, const uint8_t *modulus, uint16_t modulusSize,
                               const uint8_t *exponent, uint16_t exponentSize)
{
    if (!Fits(modulus, modulusSize, kString) || !Fits(exponent, exponentSize, kString))
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    PutString(rec, modulus, modulusSize, kString);
    PutString(rec, exponent, exponentSize, kString);
    // The key is purely an output here, hence PutOutBlock where calls that read a key use
    // PutBlock.
    uint32_t at = PutOutBlock(rec, key, kPubKeySize);
    return rpc::SendCopyBack(kRsa, 13, nullptr, rec, {{key, at, kPubKeySize}});
}

uint32_t VANT_RSA_Build_PrivKey(VANT_RSA_PrivKey_t *key, const uint8_t *modulus, uint16_t modulusSize,
                                const uint8_t *publicExponent, uint16_t publicExponentSize,
                                const uint8_t *privateExponent, uint16_t privateExponentSize)
{
    // All three strings are checked before the record exists, so a bad size in the last one cannot
    // leave a private exponent half placed.
    if (!Fits(modulus, modulusSize, kString) || !Fits(publicExponent, publicExponentSize, kString) ||
        !Fits(privateExponent, privateExponentSize, kString))
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, modulus, modulusSize, kString);
    PutString(rec, publicExponent, publicExponentSize, kString);
    PutString(rec, privateExponent, privateExponentSize, kString);
    uint32_t at = PutOutBlock(rec, key, kPrivKeySize);
    return rpc::SendCopyBack(kRsa, 14, nullptr, rec, {{key, at, kPrivKeySize}});
}

uint32_t VANT_RSA_Build_PrivKeyCRT(VANT_RSA_PrivKey_t *key, const uint8_t *p, uint16_t pSize, const uint8_t *q,
                                   uint16_t qSize, const uint8_t *dP, uint16_t dPSize, const uint8_t *dQ,
                                   uint16_t dQSize, const uint8_t *qInv, uint16_t qInvSize)
{
    // The two arrays must stay in step, since each pointer is checked and sent with the size at
    // the same index. Their order, p, q, dP, dQ, qInv, is also the order of the strings in the
    // record.
    const uint8_t *parts[5] = {p, q, dP, dQ, qInv};
    const uint16_t sizes[5] = {pSize, qSize, dPSize, dQSize, qInvSize};
    for (int i = 0; i < 5; i++)
        if (!Fits(parts[i], sizes[i], kString))
            return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    for (int i = 0; i < 5; i++)
        PutString(rec, parts[i], sizes[i], kString);
    uint32_t at = PutOutBlock(rec, key, kPrivKeySize);
    return rpc::SendCopyBack(kRsa, 15, nullptr, rec, {{key, at, kPrivKeySize}});
}

// Common body of the two generators, which differ only in function number and in the area reserved
// for the exponent. That area belongs to the layout of each function, so the pair of arguments
// must not be mixed.
static uint32_t GenerateKeyPair(uint16_t fn, uint32_t stringArea, const uint8_t *exponent, uint16_t exponentSize,
                                uint32_t keyBits, VANT_RSA_PrivKey_t *privKey, VANT_RSA_PubKey_t *pubKey)
{
    if (!Fits(exponent, exponentSize, stringArea))
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, exponent, exponentSize, stringArea);
    rec.Word(keyBits);
    rec.Word(kWorkingDataSize);
    return rpc::SendForTwoBlocks(kRsa, fn, rec, privKey, kPrivKeySize, pubKey, kPubKeySize);
}

uint32_t VANT_RSA_KG_GenerateKeyPair(const uint8_t *exponent, uint16_t exponentSize, uint32_t keyBits,
                                     VANT_RSA_PrivKey_t *privKey, VANT_RSA_PubKey_t *pubKey)
{
    return GenerateKeyPair(16, kString, exponent, exponentSize, keyBits, privKey, pubKey);
}

uint32_t VANT_RSA_KG_GenerateKeyPairCRT(const uint8_t *exponent, uint16_t exponentSize, uint32_t keyBits,
                                        VANT_RSA_PrivKey_t *privKey, VANT_RSA_PubKey_t *pubKey)
{
    return GenerateKeyPair(17, kSeedString, exponent, exponentSize, keyBits, privKey, pubKey);
}

uint32_t VANT_RSA_Get_PubKey(const VANT_RSA_PubKey_t *key, uint8_t *first, uint16_t *firstSize, uint8_t *second,
                             uint16_t *secondSize)
{
    constexpr uint32_t kArea = 391;
    SizedOut a(first, firstSize, kArea), b(second, secondSize, kArea);
    if (!a.Fits() || !b.Fits())
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    PutBlock(rec, key, kPubKeySize);
    // Both sizes go ahead of both areas, an order that calling Put on one output after the other
    // would not give.
    a.PutSize(rec);
    b.PutSize(rec);
    a.PutArea(rec);
    b.PutArea(rec);
    return rpc::SendSized(kRsa, 18, nullptr, rec, {&a, &b});
}

uint32_t VANT_RSA_Get_ModSizeFromPubKey(const VANT_RSA_PubKey_t *key, uint16_t *modulusBits)
{
    rpc::Record rec(0);
    PutBlock(rec, key, kPubKeySize);
    // A zero half-word holds the place where the answer will appear. The size is asked of the
    // engine here, not read from the key block with ModulusBits.
    uint32_t at = rec.Half(0);
    rec.Flag(modulusBits);
    return rpc::SendCopyBack(kRsa, 19, nullptr, rec, {{modulusBits, at, sizeof(*modulusBits)}});
}

uint32_t VANT_RSA_InvModWord(uint32_t value, uint32_t modulus, uint32_t *inverse)
{
    rpc::Record rec(0);
    rec.Word(value);
    rec.Word(modulus);
    uint32_t at = rec.Word(0);
    rec.Flag(inverse);
    return rpc::SendCopyBack(kRsa, 21, nullptr, rec, {{inverse, at, sizeof(*inverse)}});
}

uint32_t VANT_RSA_KG_GeneratePQprimes(const uint8_t *seed, uint16_t seedSize, uint32_t bits, uint32_t w,
                                      uint32_t *p, uint32_t *q, VANT_RSA_KGData_t *workingData)
{
    // The bit count is limited only when a prime is to be copied out; with both pointers null it
    // goes to the engine unchecked.
    if (!Fits(seed, seedSize, kSeedString) || ((p != nullptr || q != nullptr) && bits > 1055))
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, seed, seedSize, kSeedString);
    rec.Word(bits);
    rec.Word(w);
    PutBlock(rec, workingData, kWorkingDataSize);
    uint32_t pAt = rec.Block(nullptr, 0, kPrimeArea);
    rec.Flag(p);
    uint32_t qAt = rec.Block(nullptr, 0, kPrimeArea);
    rec.Flag(q);
    // Primes are copied as whole words, rounded down: 1024 bits give 128 bytes, and 1000 bits give
    // 31 words or 124 bytes. The working data is sent but is not among the blocks copied back.
    return rpc::SendCopyBack(kRsa, 22, nullptr, rec, {{p, pAt, bits / 32 * 4}, {q, qAt, bits / 32 * 4}});
}

uint32_t VANT_RSA_KG_CalculateKeyPairFromPQ(const uint8_t *exponent, uint16_t exponentSize, const uint32_t *p,
                                            const uint32_t *q, uint16_t bits, uint32_t w,
                                            VANT_RSA_PrivKey_t *privKey, VANT_RSA_PubKey_t *pubKey,
                                            VANT_RSA_KGData_t *workingData)
{
    if (!Fits(exponent, exponentSize, kString) || ((p != nullptr || q != nullptr) && bits >= 1056))
        return VANT_RSA_INVALID_ARG;
    // Same word count as in prime generation, so primes made there for a given bit count can be
    // passed here with that count. The check above keeps it within 128 bytes.
    uint32_t words = bits / 32 * 4;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, exponent, exponentSize, kString);
    // A null prime copies nothing yet still occupies its area, so the second prime and the words
    // after it do not shift.
    rec.Block(p, p != nullptr ? words : 0, kPrimeArea);
    rec.Flag(p);
    rec.Block(q, q != nullptr ? words : 0, kPrimeArea);
    rec.Flag(q);
    rec.Half(bits);
    rec.Word(w);
    PutBlock(rec, workingData, kWorkingDataSize);
    return rpc::SendForTwoBlocks(kRsa, 23, rec, privKey, kPrivKeySize, pubKey, kPubKeySize);
}

// Differs from the plain generators in sending two caller words and the contents of the working
// data, where those send one word and a size constant. Only the two keys are handed over for
// copying back.
uint32_t KVQ_RSA_KG_ExtendGenerateKeyPair(const uint8_t *exponent, uint16_t exponentSize, uint32_t w1, uint32_t w2,
                                          VANT_RSA_PrivKey_t *privKey, VANT_RSA_PubKey_t *pubKey,
                                          VANT_RSA_KGData_t *workingData)
{
    if (!Fits(exponent, exponentSize, kString))
        return VANT_RSA_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, exponent, exponentSize, kString);
    rec.Word(w1);
    rec.Word(w2);
    PutBlock(rec, workingData, kWorkingDataSize);
    return rpc::SendForTwoBlocks(kRsa, 24, rec, privKey, kPrivKeySize, pubKey, kPubKeySize);
}

} // extern "C"
