/*
 * Engine RPC stubs: key wrap, applets, RC4, management, random numbers, key derivation and self
 * test (RSA, elliptic curves and Diffie-Hellman have units of their own). Every stub checks its
 * inputs against their record areas, builds the record on its own stack, sends it with
 * KvqDI_SepRpcCall and copies outputs back only on success; a failure leaves the caller's
 * buffers as they were. Records holding keys are cleared before they go out of scope.
 */
#include <cstring>
#include <initializer_list>

#include "kvqdi_internal.h"
#include "rpc_record.h"
#include "secengine/kvq_rpc.h"

namespace {

// Carries six small service groups and the self test to the engine, each group under its own
// family number and error codes; a function number means something only within its family. Key
// wrapping in both directions runs through KeyWrapCall, and calls that only update a state block
// run through BlockCall. Stubs with outputs remember each output's offset while filling the record
// and give it to the send helper, while those without any use Send and then Finish. RC4 contexts
// and random-state blocks belong to the caller, who must pass the updated block to the next call
// that takes one.
constexpr rpc::Family kKeyWrap = {1, VANT_KEYWRAP_ERROR, VANT_KEYWRAP_INVALID_ARG, VANT_KEYWRAP_SECOND};
constexpr rpc::Family kApplets = {3, KVQ_SX_APPLET_ERROR, KVQ_SX_APPLET_ERROR, KVQ_SX_APPLET_ERROR};
constexpr rpc::Family kRc4 = {5, VANT_RC4_ERROR, VANT_RC4_INVALID_ARG, VANT_RC4_SECOND};
constexpr rpc::Family kManagement = {6, KVQ_MNG_ERROR, KVQ_MNG_ERROR, KVQ_MNG_ERROR};
constexpr rpc::Family kRandom = {7, VANT_RND_ERROR, VANT_RND_INVALID_ARG, VANT_RND_SECOND};
constexpr rpc::Family kKdf = {8, VANT_KDF_ERROR, VANT_KDF_INVALID_ARG, VANT_KDF_SECOND};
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
    // The output buffer and its size are bound together here, checked before anything is built,
    // placed last in the record and filled in by the send.
    rpc::SizedOut sized(out, outSize, outArea);
    if (!rpc::Fits(in, inSize, inArea) || !sized.Fits())
        return VANT_KEYWRAP_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    // The final argument selects the width of the size field: false here, as inSize has 32 bits,
    // and true where a string has a 16-bit size.
    PutString(rec, in, inSize, inArea, false);
    rpc::PutBlock(rec, key, kKeyBlockSize);
    rec.Word(keyWord);
    rec.Byte(keyByte);
    sized.Put(rec);
    return rpc::SendSized(kKeyWrap, fn, nullptr, rec, {&sized});
}

// A call whose only field is an opaque state block copied in and back.
uint32_t BlockCall(const rpc::Family &family, uint16_t fn, void *block, uint32_t blockSize)
{
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    // One offset serves both directions: the block is sent from there and the updated state is
    // read back from the same place.
    uint32_t at = rpc::PutBlock(rec, block, blockSize);
    return rpc::SendCopyBack(family, fn, nullptr, rec, {{block, at, blockSize}});
}

} // namespace

extern "C" {

uint32_t VANT_AES_Wrap(const uint8_t *data, uint32_t dataSize, const uint8_t key[32], uint32_t keyWord,
                       uint8_t keyByte, uint8_t *wrapped, uint32_t *wrappedSize)
{
    // Wrapping and unwrapping use the same two limits with their roles exchanged, so whatever fits
    // as the output of one also fits as the input of the other.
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
    // The six words are sent in parameter order, and the engine tells them apart by position
    // alone.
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
    // A null key is accepted only with size 0. A longer key than the area holds is refused before
    // any byte is copied.
    if (keySize > VANT_RC4_MAX_KEY || (key == nullptr && keySize != 0))
        return VANT_RC4_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, key, keySize, VANT_RC4_MAX_KEY, false);
    uint32_t at = rpc::PutBlock(rec, context, kRc4ContextSize);
    return rpc::SendCopyBack(kRc4, 1, nullptr, rec, {{context, at, kRc4ContextSize}});
}

uint32_t VANT_RC4_Stream(VANT_RC4_Context_t *context, const uint8_t *dataIn, uint32_t size, uint8_t *dataOut)
{
    // Input comes first and output second, and the record is created for two references to match.
    // The data stays out of the record, so its size is not limited by an area.
    KvqDI_MemRef_t refs[2] = {RefTo(dataIn, size), RefFrom(dataOut, size)};
    rpc::Record rec(2);
    WipeOnExit wipe{rec};
    rec.Word(size);
    uint32_t at = rpc::PutBlock(rec, context, kRc4ContextSize);
    // The context returns with the stream position moved on. Two overlapping calls on one context
    // would both start from the same state, and one update would be lost.
    return rpc::SendCopyBack(kRc4, 2, refs, rec, {{context, at, kRc4ContextSize}});
}

uint32_t VANT_RC4_Free(VANT_RC4_Context_t *context)
{
    return BlockCall(kRc4, 3, context, kRc4ContextSize);
}

// Does in one call what init, stream and free do together, with no context field. The output
// arrives through the second reference, so there is nothing to copy from the record.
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
    return rpc::SendCopyBack(kManagement, 1, nullptr, rec, {{lcs, at, sizeof(*lcs)}});
}

uint32_t KVQ_MNG_GetFwVersion(uint32_t *first, uint32_t *second)
{
    rpc::Record rec(0);
    // Each version word is followed by its own flag, and the two offsets are kept apart so that
    // either pointer can be matched with its word.
    uint32_t firstAt = rec.Word(0);
    rec.Flag(first);
    uint32_t secondAt = rec.Word(0);
    rec.Flag(second);
    return rpc::SendCopyBack(kManagement, 2, nullptr, rec,
                             {{first, firstAt, sizeof(*first)}, {second, secondAt, sizeof(*second)}});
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
    // The limit matters only when there is a buffer to fill; with a null output the size goes to
    // the engine as given.
    if (out != nullptr && size > VANT_RND_MAX_VECTOR)
        return VANT_RND_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Half(size);
    uint32_t at = rec.Area(nullptr, 0, VANT_RND_MAX_VECTOR);
    rec.Flag(out);
    return rpc::SendCopyBack(kRandom, 3, nullptr, rec, {{out, at, size}});
}

uint32_t VANT_RND_GenerateVectorInRange(uint32_t bits, const uint8_t *bound, uint8_t *out)
{
    // Bits counted in 64 bits: a value near 2^32 must not wrap past the check.
    uint64_t bytes = (uint64_t{bits} + 7) / 8;
    // The largest count accepted with an output is 24576 bits: 24576 + 7 = 24583, and 24583 / 8 =
    // 3072 bytes. One bit more would need 3073.
    if (out != nullptr && uint64_t{bits} + 7 > 24583)
        return VANT_RND_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    rec.Word(bits);
    // The bound is sent as a full block of the maximum vector size whatever the bit count says, so
    // the caller's buffer must have that length.
    rpc::PutBlock(rec, bound, VANT_RND_MAX_VECTOR);
    uint32_t at = rec.Area(nullptr, 0, VANT_RND_MAX_VECTOR);
    rec.Flag(out);
    // Narrowing the byte count loses nothing even when the limit was skipped for a null output:
    // the highest bit count gives 536870912 bytes.
    return rpc::SendCopyBack(kRandom, 4, nullptr, rec, {{out, at, static_cast<uint32_t>(bytes)}});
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
    // The record has no fields; the function number alone is the request.
    rpc::Record rec(0);
    uint32_t failed = rpc::Send(kRandom, 6, nullptr, rec);
    return rpc::Finish(failed, rec);
}

uint32_t VANT_KDF_KeyDerivFunc(const uint8_t *secret, uint32_t secretSize, const VANT_KDF_OtherInfo_t *otherInfo,
                               uint32_t hashMode, uint32_t derivationMode, uint8_t *key, uint32_t keySize)
{
    // Secret, key size and other info are all checked before the record is built. The key size is
    // limited only when a key buffer is given, since that is when it decides how much is copied
    // out.
    if (!rpc::Fits(secret, secretSize, VANT_KDF_MAX_SECRET) || (key != nullptr && keySize > VANT_KDF_MAX_KEY) ||
        !rpc::OtherInfoFits(otherInfo))
        return VANT_KDF_INVALID_ARG;
    rpc::Record rec(0);
    WipeOnExit wipe{rec};
    PutString(rec, secret, secretSize, VANT_KDF_MAX_SECRET, false);
    rpc::PutOtherInfo(rec, otherInfo);
    rec.Word(hashMode);
    rec.Word(derivationMode);
    rec.Word(keySize);
    uint32_t at = rec.Area(nullptr, 0, VANT_KDF_MAX_KEY);
    rec.Flag(key);
    return rpc::SendCopyBack(kKdf, 1, nullptr, rec, {{key, at, keySize}});
}

uint32_t VANT_SelfTest(uint16_t request, uint16_t *outcome)
{
    rpc::Record rec(0);
    rec.Half(request);
    // The outcome has its own field, separate from the return value, so a caller has to look at
    // both.
    uint32_t at = rec.Half(0);
    rec.Flag(outcome);
    return rpc::SendCopyBack(kSelfTest, 1, nullptr, rec, {{outcome, at, sizeof(*outcome)}});
}

} // extern "C"
