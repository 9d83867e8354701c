/*
 * Elliptic-curve RPC stubs (agent 4): key building, ECDSA in parts or at once, ElGamal, ECDH,
 * public-key export and key generation. Keys and contexts are opaque engine blocks. Sized
 * outputs are copied only when the produced size fits both the record area and the caller's
 * buffer; records are wiped after every call.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "rpc_record.h"
#include "secengine/kvq_rpc.h"

namespace {

// Both the local size checks and engine code 4 come back as the third value; engine code 5 gives
// the fourth, and a driver failure or any other engine code the second.
constexpr rpc::Family kEcc = {4, VANT_ECC_ERROR, VANT_ECC_INVALID_ARG, VANT_ECC_SECOND};

// These sizes set the length of the blocks in the record, so a change to one of the structures
// moves the fields placed after it and must match what the engine expects.
constexpr uint32_t kPrivKeySize = sizeof(VANT_ECPKI_PrivKey_t);
constexpr uint32_t kPubKeySize = sizeof(VANT_ECPKI_PubKey_t);
constexpr uint32_t kSignContextSize = sizeof(VANT_ECDSA_SignContext_t);
constexpr uint32_t kVerifyContextSize = sizeof(VANT_ECDSA_VerifyContext_t);

using rpc::Finish;
using rpc::Fits;
using rpc::PutBlock;
using rpc::PutOutBlock;
using rpc::RefTo;
using rpc::SizedOut;
using rpc::WipeOnExit;

// An input string with a word size.
void PutString(rpc::Builder &rec, const uint8_t *p, uint32_t size, uint32_t area)
{
    rpc::PutString(rec, p, size, area, false);
}

} // namespace

extern "C" {

uint32_t VANT_ECPKI_BuildPrivKey(uint32_t domain, const uint8_t *keyBytes, uint32_t size, VANT_ECPKI_PrivKey_t *key)
{
    // The limit must equal the area passed to PutString below. A larger size would make the
    // builder mark the record overflowed, and the caller would get the general failure code
    // instead of the invalid-argument one.
    if (!Fits(keyBytes, size, 74))
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Word(domain);
    PutString(rec, keyBytes, size, 74);
    // Only space and a null flag are sent, not the caller's current key contents. The block starts
    // at 88: the domain ends at 8, the area at 82, the flag at 83, and the size word fills 84 to
    // 88.
    uint32_t at = PutOutBlock(rec, key, kPrivKeySize);
    return rpc::SendCopyBack(kEcc, 1, nullptr, rec, {{key, at, kPrivKeySize}});
}

uint32_t _KVQ_ECPKI_BuildPublKey(uint32_t domain, const uint8_t *keyBytes, uint32_t size, uint32_t check,
                                 VANT_ECPKI_PubKey_t *key)
{
    if (!Fits(keyBytes, size, 146))
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    rec.Word(domain);
    PutString(rec, keyBytes, size, 146);
    rec.Word(check);
    rec.Word(4);
    uint32_t at = PutOutBlock(rec, key, kPubKeySize);
    return rpc::SendCopyBack(kEcc, 2, nullptr, rec, {{key, at, kPubKeySize}});
}

uint32_t VANT_ECDSA_SignInit(VANT_ECDSA_SignContext_t *context, const VANT_ECPKI_PrivKey_t *key, uint32_t hashMode)
{
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutBlock(rec, key, kPrivKeySize);
    rec.Word(hashMode);
    // Unlike an output block, the context's present bytes are sent as well, and the same block is
    // then copied back over them.
    uint32_t at = PutBlock(rec, context, kSignContextSize);
    return rpc::SendCopyBack(kEcc, 3, nullptr, rec, {{context, at, kSignContextSize}});
}

uint32_t VANT_ECDSA_SignUpdate(VANT_ECDSA_SignContext_t *context, const uint8_t *data, uint32_t size)
{
    // The last argument has the record wiped after the call. If the send fails, the context keeps
    // its earlier state.
    return rpc::UpdateCall(kEcc, 4, context, kSignContextSize, data, size, true);
}

uint32_t _KVQ_ECDSA_SignFinish(VANT_ECDSA_SignContext_t *context, uint8_t *signature, uint32_t *signatureSize,
                               uint8_t mode, const uint8_t *block)
{
    // The limit applies to the capacity the caller states, not to the signature's real length: a
    // 256-byte buffer announced as 256 is refused, so callers must pass 146 or less.
    SizedOut out(signature, signatureSize, 146);
    if (!out.Fits())
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    uint32_t at = PutBlock(rec, context, kSignContextSize);
    rec.Byte(mode);
    PutBlock(rec, block, 880);
    out.Put(rec);
    // The context is copied back only after the signature size has been accepted, so a refused
    // signature leaves both buffers as they were.
    return rpc::SendSized(kEcc, 5, nullptr, rec, {&out}, {{context, at, kSignContextSize}});
}

uint32_t VANT_ECDSA_Sign(VANT_ECDSA_SignContext_t *, const VANT_ECPKI_PrivKey_t *key, uint32_t hashMode,
                         const uint8_t *data, uint32_t size, uint8_t *signature, uint32_t *signatureSize)
{
    SizedOut out(signature, signatureSize, 146);
    if (!out.Fits())
        return VANT_ECC_INVALID_ARG;
    // The data goes by reference, so its length is not bound by the record's capacity.
    KvqDI_MemRef_t ref = RefTo(data, size);
    // The count must match the references given to Send. One reference reserves 16 bytes after the
    // count word, so the first field starts at offset 20.
    rpc::Record rec(1);
    WipeOnExit wipe{rec};
    // The caller's context is unnamed and unused; only the size of one is sent.
    rec.Word(kSignContextSize);
    PutBlock(rec, key, kPrivKeySize);
    rec.Word(hashMode);
    rec.Word(size);
    out.Put(rec);
    return rpc::SendSized(kEcc, 6, &ref, rec, {&out});
}

uint32_t VANT_ECDSA_VerifyInit(VANT_ECDSA_VerifyContext_t *context, const VANT_ECPKI_PubKey_t *key, uint32_t hashMode)
{
    rpc::Record rec(0);
    PutBlock(rec, key, kPubKeySize);
    rec.Word(hashMode);
    uint32_t at = PutBlock(rec, context, kVerifyContextSize);
    return rpc::SendCopyBack(kEcc, 7, nullptr, rec, {{context, at, kVerifyContextSize}});
}

uint32_t VANT_ECDSA_VerifyUpdate(VANT_ECDSA_VerifyContext_t *context, const uint8_t *data, uint32_t size)
{
    // Passing false skips the wipe that the signing update asks for.
    return rpc::UpdateCall(kEcc, 8, context, kVerifyContextSize, data, size, false);
}

uint32_t VANT_ECDSA_VerifyFinish(VANT_ECDSA_VerifyContext_t *context, const uint8_t *signature, uint32_t size)
{
    if (!Fits(signature, size, 144))
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    PutString(rec, signature, size, 144);
    // The context follows the signature here, while the signing finish puts it first; the two
    // layouts are not interchangeable.
    uint32_t at = PutBlock(rec, context, kVerifyContextSize);
    // The context is copied back whenever the send went through, even if the result word returned
    // is not zero.
    return rpc::SendCopyBack(kEcc, 9, nullptr, rec, {{context, at, kVerifyContextSize}});
}

uint32_t VANT_ECDSA_Verify(VANT_ECDSA_VerifyContext_t *, const VANT_ECPKI_PubKey_t *key, uint32_t hashMode,
                           const uint8_t *signature, uint32_t signatureSize, const uint8_t *data, uint32_t size)
{
    if (!Fits(signature, signatureSize, 144))
        return VANT_ECC_INVALID_ARG;
    KvqDI_MemRef_t ref = RefTo(data, size);
    rpc::Record rec(1);
    rec.Word(kVerifyContextSize);
    PutBlock(rec, key, kPubKeySize);
    rec.Word(hashMode);
    PutString(rec, signature, signatureSize, 144);
    rec.Word(size);
    // Nothing is copied back: the caller learns the outcome from the return value alone, either
    // the send failure or the engine's result word.
    return Finish(rpc::Send(kEcc, 10, &ref, rec), rec);
}

uint32_t _KVQ_ECPKI_ELGAMAL_Encrypt(const VANT_ECPKI_PubKey_t *key, const uint8_t *message, uint32_t messageSize,
                                    uint8_t *result, uint32_t *resultSize, uint8_t mode, const uint8_t *second,
                                    uint32_t secondSize, const uint8_t *block)
{
    SizedOut out(result, resultSize, 288);
    // Both strings may be absent, but only as a null pointer with size 0; null with any other size
    // is refused.
    if (!Fits(message, messageSize, 72) || !Fits(second, secondSize, 72) || !out.Fits())
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutBlock(rec, key, kPubKeySize);
    PutString(rec, message, messageSize, 72);
    rec.Byte(mode);
    PutString(rec, second, secondSize, 72);
    PutBlock(rec, block, 304);
    out.Put(rec);
    return rpc::SendSized(kEcc, 11, nullptr, rec, {&out});
}

uint32_t VANT_ECPKI_ELGAMAL_Decrypt(const VANT_ECPKI_PrivKey_t *key, const uint8_t *cipher, uint32_t cipherSize,
                                    uint8_t *result, uint32_t *resultSize)
{
    // The plaintext capacity is held to the same 288 bytes as the ciphertext, and a larger stated
    // capacity is refused before sending.
    SizedOut out(result, resultSize, 288);
    if (!Fits(cipher, cipherSize, 288) || !out.Fits())
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutBlock(rec, key, kPrivKeySize);
    PutString(rec, cipher, cipherSize, 288);
    rec.Word(304);
    out.Put(rec);
    return rpc::SendSized(kEcc, 12, nullptr, rec, {&out});
}

uint32_t VANT_ECDH_SVDP_DH(const VANT_ECPKI_PubKey_t *peer, const VANT_ECPKI_PrivKey_t *key, uint8_t *secret,
                           uint32_t *secretSize)
{
    // The size is capacity on the way in and produced length on the way out. With 72 given and 32
    // produced, 32 bytes are copied and *secretSize becomes 32; with 32 given and 48 produced,
    // nothing is written and the invalid code returns.
    SizedOut out(secret, secretSize, 72);
    if (!out.Fits())
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutBlock(rec, peer, kPubKeySize);
    PutBlock(rec, key, kPrivKeySize);
    rec.Word(8);
    out.Put(rec);
    return rpc::SendSized(kEcc, 13, nullptr, rec, {&out});
}

uint32_t VANT_ECPKI_ExportPublKey(const VANT_ECPKI_PubKey_t *key, uint32_t format, uint8_t *result,
                                  uint32_t *resultSize)
{
    // A null result skips the capacity check and the copy, yet the produced size is still stored
    // when resultSize is given.
    SizedOut out(result, resultSize, 145);
    if (!out.Fits())
        return VANT_ECC_INVALID_ARG;
    rpc::Record rec(0);
    PutBlock(rec, key, kPubKeySize);
    rec.Word(format);
    out.Put(rec);
    return rpc::SendSized(kEcc, 14, nullptr, rec, {&out});
}

uint32_t VANT_ECPKI_GenKeyPair(uint32_t domain, VANT_ECPKI_PrivKey_t *privKey, VANT_ECPKI_PubKey_t *pubKey)
{
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Word(domain);
    rec.Word(76);
    // The helper appends both output blocks itself, so every input field must already be in the
    // record. A null key pointer only sets that block's flag and skips its copy. The wipe still
    // covers both blocks, since it reads the record's size on exit.
    return rpc::SendForTwoBlocks(kEcc, 15, rec, privKey, kPrivKeySize, pubKey, kPubKeySize);
}

} // extern "C"
