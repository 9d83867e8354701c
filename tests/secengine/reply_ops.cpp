// The library calls of the reply fuzz target and its seeds (see reply_ops.h).
#include "reply_ops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "secengine/kvq_rpc.h"
#include "secengine/kvqdi.h"
#include "secengine/tee_client_api.h"
#include "secengine/tee_services.h"
#include "secengine/vant.h"

namespace replyops {
namespace {

// A nonzero pattern, so that a stray run of zeros behind a buffer shows up as well as stray data.
constexpr uint8_t kGuardByte = 0xA5;
// The guard area covers the 64 bytes right behind each buffer; Out<16> therefore watches indices
// 16 to 79.
constexpr size_t kGuard = 64;

// An output buffer of N bytes followed by guard bytes, checked when it goes out of scope.
template <size_t N>
class Out {
public:
    // Fills the usable bytes too, not just the guard. Contexts, keys and signatures thus start as
    // 0xA5 bytes and not as zeros, which is why the ops go on to use an object mostly after the
    // call that fills it has returned 0.
    Out() { std::memset(bytes_, kGuardByte, sizeof(bytes_)); }
    // Runs at every way out of an op, early returns included, so an op needs no check of its own.
    // The overrun is found at the end of the op and not at the call that made it.
    ~Out()
    {
        for (size_t i = N; i < N + kGuard; i++)
            if (bytes_[i] != kGuardByte) {
                std::fprintf(stderr, "reply ops: a call wrote past its %zu-byte output buffer\n", N);
                // A destructor has no result to return, and a message alone would let the run
                // pass. Aborting makes both the fuzzer and the replay test stop on the input at
                // hand.
                std::abort();
            }
    }
    // The library writes through raw pointers into this one object. A copy would bring its own
    // guard bytes, which no call ever had behind its buffer.
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;
    uint8_t *p() { return bytes_; }
    uint32_t *words() { return reinterpret_cast<uint32_t *>(bytes_); }
    // Callers pass a T whose size is N, so the guard starts at the first byte behind the struct.
    template <typename T>
    T *as() { return reinterpret_cast<T *>(bytes_); }

private:
    // Buffer and guard are one array, so no padding can slip between them: with N = 145 the guard
    // starts at index 145 and a single byte too many is seen. The alignment is for words() and
    // as(), which hand the same bytes out as 32-bit words and structs.
    alignas(8) uint8_t bytes_[N + kGuard];
};

// The list gives 16 bytes and the other 48 are zero.
const uint8_t kKey[64] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const uint8_t kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Seven letters, then zeros. The ops read at most the first 32 bytes, also where they start at an
// offset, such as 16 bytes from kData + 16.
const uint8_t kData[64] = {'r', 'e', 'p', 'l', 'i', 'e', 's'};
// 65537, which reads the same in either byte order.
const uint8_t kExponent[3] = {0x01, 0x00, 0x01};

// ---- Symmetric API ---------------------------------------------------------------------------

void HashOneShot()
{
    Out<64> digest;
    VANT_HASH(VANT_HASH_SHA256, kData, 20, digest.words());
}

// Each step runs only if the one before returned 0, so a failing reply ends the op there. The
// context is an output buffer as well, since the library writes its state into it, and it has a
// guard for that reason.
void HashParts()
{
    Out<VANT_HASH_CTX_SIZE> ctx;
    Out<64> digest;
    if (VANT_HASH_Init(ctx.p(), VANT_HASH_SHA256) == 0 && VANT_HASH_Update(ctx.p(), kData, 20) == 0)
        VANT_HASH_Finish(ctx.p(), digest.words());
}

void HmacOneShot()
{
    Out<64> mac;
    VANT_HMAC(VANT_HASH_SHA256, kKey, 16, kData, 20, mac.words());
}

void HmacParts()
{
    Out<VANT_HMAC_CTX_SIZE> ctx;
    Out<64> mac;
    if (VANT_HMAC_Init(ctx.p(), VANT_HASH_SHA256, kKey, 16) == 0 && VANT_HMAC_Update(ctx.p(), kData, 20) == 0)
        VANT_HMAC_Finish(ctx.p(), mac.words());
}

void AesCmacOneShot()
{
    Out<16> mac;
    VANT_AES(nullptr, kKey, 0, 0, VANT_AES_CMAC, kData, 32, mac.p());
}

// CMAC gives no output before the end, so the first block goes in with a null output. The message
// is the same 32 bytes as in the one-shot op, split 16 + 16, with the last part handed to the
// finishing call.
void AesCmacParts()
{
    Out<VANT_AES_CTX_SIZE> ctx;
    Out<16> mac;
    if (VANT_AES_Init(ctx.p(), nullptr, kKey, 0, 0, VANT_AES_CMAC) == 0 && VANT_AES_Block(ctx.p(), kData, 16, nullptr) == 0)
        VANT_AES_Finish(ctx.p(), kData + 16, 16, mac.p());
}

// Two blocks of 16 bytes fill the 32-byte output exactly, and the IV is read back only from a
// context that has processed them.
void AesCbcWithIv()
{
    Out<VANT_AES_CTX_SIZE> ctx;
    Out<32> out;
    Out<16> iv;
    if (VANT_AES_Init(ctx.p(), kIv, kKey, 0, 0, VANT_AES_CBC) == 0 && VANT_AES_Block(ctx.p(), kData, 32, out.p()) == 0)
        VANT_AES_GetIv(ctx.p(), iv.p());
}

// Bytes 0 to 7 of kData are the associated data and bytes 8 to 23 the text. With CCM, a 13-byte
// nonce leaves 15 - 13 = 2 bytes for the message length.
void CcmOneShot()
{
    Out<16> text;
    Out<16> tag;
    const uint8_t nonce[13] = {1, 2, 3};
    VANT_AESCCM(0, kKey, 0, nonce, 13, kData, 8, kData + 8, 16, text.p(), 16, tag.p());
}

// CCM encodes the message length in its very first block, so the sizes 8 and 16 are announced at
// initialisation, and the later calls must hand over exactly that many bytes.
void CcmParts()
{
    Out<VANT_AESCCM_CTX_SIZE> ctx;
    Out<16> text, tag;
    uint8_t tagSize = 0;
    const uint8_t nonce[13] = {1, 2, 3};
    if (VANT_AESCCM_Init(ctx.p(), 0, kKey, 0, 8, 16, nonce, 13, 8) == 0 && VANT_AESCCM_BlockAdata(ctx.p(), kData, 8) == 0)
        VANT_AESCCM_Finish(ctx.p(), kData + 8, 16, text.p(), tag.p(), &tagSize);
}

void Combined()
{
    Out<VANT_AES_CTX_SIZE> aes;
    Out<VANT_HASH_CTX_SIZE> hash;
    Out<32> out, auth;
    // Both contexts must be set up before the configuration points at them; otherwise the combined
    // calls would work on 0xA5 fill.
    if (VANT_AES_Init(aes.p(), nullptr, kKey, 0, 0, VANT_AES_ECB) != 0 || VANT_HASH_Init(hash.p(), VANT_HASH_SHA256) != 0)
        return;
    VANT_CombinedConfig_t config;
    VantCombinedConfigInit(&config);
    // The nodes hold plain pointers into aes and hash, so these buffers must live as long as
    // config is used.
    config.node[0] = {aes.p(), VANT_COMBINED_NODE_INPUT};
    config.node[1] = {hash.p(), VANT_COMBINED_NODE_CHAINED};
    uint32_t authSize = 32;
    VANT_Combined(&config, 0, kData, 32, out.p(), auth.p(), &authSize);
    // The stepwise form reuses the configuration and contexts of the one-shot call above, whatever
    // that call returned.
    if (VANT_Combined_Init(&config) == 0 && VANT_Combined_Process(&config, 0, kData, 16, out.p()) == 0) {
        // The size was passed by address before, so it is set back to the real capacity of auth; a
        // value left by an earlier reply could promise more room than there is.
        authSize = 32;
        // The second half goes to out + 16 and ends at byte 32, right before the guard.
        VANT_Combined_Finish(&config, 0, kData + 16, 16, out.p() + 16, auth.p(), &authSize);
    }
}

// ---- RPC families --------------------------------------------------------------------------

void KeyWrap()
{
    Out<VANT_KEYWRAP_MAX_WRAPPED> wrapped;
    Out<VANT_KEYWRAP_MAX_DATA> data;
    // AES key wrap adds 8 bytes to the data: 16 + 8 = 24.
    uint32_t size = 24;
    if (VANT_AES_Wrap(kData, 16, kKey, 16, 0, wrapped.p(), &size) == 0) {
        uint32_t dataSize = 16;
        // The size comes back from the wrap call and may be anything under fuzzing. Without the
        // limit a size of 1000 would make this op itself ask for a read past the wrapped key; with
        // it, 24 is used.
        VANT_AES_Unwrap(wrapped.p(), size <= 24 ? size : 24, kKey, 16, 0, data.p(), &dataSize);
    }
}

// The key fits: 251 x 241 = 60491 = 0xEC4B, and 7 x 17143 = 120001 = 2 x 60000 + 1, where 60000 =
// 250 x 240.
void RsaPrimitives()
{
    // A 16-bit textbook key: n = 251 x 241, e = 7, d = 17143.
    const uint8_t n[2] = {0xEC, 0x4B}, e[1] = {7}, d[2] = {0x42, 0xF7};
    Out<sizeof(VANT_RSA_PubKey_t)> pub;
    Out<sizeof(VANT_RSA_PrivKey_t)> priv;
    Out<392> out, first, second;
    uint16_t bits = 0, firstSize = 391, secondSize = 391;
    if (VANT_RSA_Build_PubKey(pub.as<VANT_RSA_PubKey_t>(), n, 2, e, 1) != 0 ||
        VANT_RSA_Build_PrivKey(priv.as<VANT_RSA_PrivKey_t>(), n, 2, e, 1, d, 2) != 0)
        return;
    // The results are not looked at: the calls don't build on each other, and each is to read its
    // own replies even if the one before failed. The two message bytes "re" are 29285, below the
    // modulus 60491 as textbook RSA needs.
    VANT_RSA_PRIM_Encrypt(pub.as<VANT_RSA_PubKey_t>(), nullptr, kData, 2, out.p());
    VANT_RSA_PRIM_Decrypt(priv.as<VANT_RSA_PrivKey_t>(), nullptr, kData, 2, out.p());
    VANT_RSA_PRIM_DecryptExactSize(priv.as<VANT_RSA_PrivKey_t>(), nullptr, kData, out.p(), 2);
    VANT_RSA_Get_ModSizeFromPubKey(pub.as<VANT_RSA_PubKey_t>(), &bits);
    VANT_RSA_Get_PubKey(pub.as<VANT_RSA_PubKey_t>(), first.p(), &firstSize, second.p(), &secondSize);
    uint32_t inverse = 0;
    VANT_RSA_InvModWord(3, 7, &inverse);
}

// A 512-bit key pair from the engine, then the calls that need one.
void RsaSignatures()
{
    Out<sizeof(VANT_RSA_PubKey_t)> pub;
    Out<sizeof(VANT_RSA_PrivKey_t)> priv;
    Out<sizeof(VANT_RSA_SignContext_t)> sctx;
    Out<sizeof(VANT_RSA_VerifyContext_t)> vctx;
    Out<392> sig, cipher, plain;
    // Without a key pair the two structs would still hold guard fill, so nothing below can run.
    if (VANT_RSA_KG_GenerateKeyPair(kExponent, 3, 512, priv.as<VANT_RSA_PrivKey_t>(), pub.as<VANT_RSA_PubKey_t>()) != 0)
        return;
    uint16_t size = 392;
    _KVQ_RSA_Sign(nullptr, priv.as<VANT_RSA_PrivKey_t>(), 3, 1, 20, kData, 20, sig.p(), &size, 0);
    // Runs even when signing failed. The signature buffer is then whatever the call left there,
    // and its 392 bytes exceed the 64 bytes of a 512-bit signature.
    _KVQ_RSA_Verify(nullptr, pub.as<VANT_RSA_PubKey_t>(), 3, 1, 20, kData, 20, sig.p(), 0);
    if (_KVQ_RSA_SignInit(sctx.as<VANT_RSA_SignContext_t>(), priv.as<VANT_RSA_PrivKey_t>(), 3, 0, 0, 0) == 0 &&
        _KVQ_RSA_SignUpdate(sctx.as<VANT_RSA_SignContext_t>(), kData, 20) == 0) {
        // The one-shot call had this size by address, so the capacity is stated anew before each
        // call that takes it.
        size = 392;
        _KVQ_RSA_SignFinish(sctx.as<VANT_RSA_SignContext_t>(), sig.p(), &size);
    }
    if (_KVQ_RSA_VerifyInit(vctx.as<VANT_RSA_VerifyContext_t>(), pub.as<VANT_RSA_PubKey_t>(), 3, 0, 0, 0) == 0 &&
        _KVQ_RSA_VerifyUpdate(vctx.as<VANT_RSA_VerifyContext_t>(), kData, 20) == 0)
        _KVQ_RSA_VerifyFinish(vctx.as<VANT_RSA_VerifyContext_t>(), sig.p());
    if (_KVQ_RSA_SCHEMES_Encrypt(pub.as<VANT_RSA_PubKey_t>(), nullptr, 1, nullptr, 0, 1, kData, 10, cipher.p(), 0) == 0) {
        size = 392;
        // The ciphertext length is given as 64 bytes, the size of the 512-bit modulus, and does
        // not depend on any reply.
        _KVQ_RSA_SCHEMES_Decrypt(priv.as<VANT_RSA_PrivKey_t>(), nullptr, 1, nullptr, 0, 1, cipher.p(), 64, plain.p(),
                                 &size, 0);
    }
}

// The primes that the second call takes are the ones the engine's reply gave to the first, so a
// fuzzed prime travels on into the key calculation.
void RsaPrimes()
{
    Out<128> p, q;
    Out<sizeof(VANT_RSA_PubKey_t)> pub;
    Out<sizeof(VANT_RSA_PrivKey_t)> priv;
    if (VANT_RSA_KG_GeneratePQprimes(kExponent, 3, 256, 0, p.words(), q.words(), nullptr) == 0)
        VANT_RSA_KG_CalculateKeyPairFromPQ(kExponent, 3, p.words(), q.words(), 256, 0, priv.as<VANT_RSA_PrivKey_t>(),
                                           pub.as<VANT_RSA_PubKey_t>(), nullptr);
}

// The capacity of 145 is a format byte and two coordinates of 72 bytes, 1 + 2 x 72; the shared
// secret is one coordinate, hence 72. The same size variable serves both calls and must be set
// before each.
void EccKeysAndEcdh()
{
    Out<sizeof(VANT_ECPKI_PrivKey_t)> priv;
    Out<sizeof(VANT_ECPKI_PubKey_t)> pub;
    Out<145> point;
    Out<72> secret;
    if (VANT_ECPKI_GenKeyPair(1, priv.as<VANT_ECPKI_PrivKey_t>(), pub.as<VANT_ECPKI_PubKey_t>()) != 0)
        return;
    uint32_t size = 145;
    VANT_ECPKI_ExportPublKey(pub.as<VANT_ECPKI_PubKey_t>(), 0, point.p(), &size);
    size = 72;
    VANT_ECDH_SVDP_DH(pub.as<VANT_ECPKI_PubKey_t>(), priv.as<VANT_ECPKI_PrivKey_t>(), secret.p(), &size);
}

void Ecdsa()
{
    Out<sizeof(VANT_ECPKI_PrivKey_t)> priv;
    Out<sizeof(VANT_ECPKI_PubKey_t)> pub;
    Out<sizeof(VANT_ECDSA_SignContext_t)> sctx;
    Out<sizeof(VANT_ECDSA_VerifyContext_t)> vctx;
    Out<146> sig;
    if (VANT_ECPKI_GenKeyPair(1, priv.as<VANT_ECPKI_PrivKey_t>(), pub.as<VANT_ECPKI_PubKey_t>()) != 0)
        return;
    uint32_t size = 146;
    VANT_ECDSA_Sign(nullptr, priv.as<VANT_ECPKI_PrivKey_t>(), 3, kData, 20, sig.p(), &size);
    // The signature length is the fixed 64, two halves of 32 bytes, and not the size the signing
    // call returned, so a fuzzed size can't steer this read.
    VANT_ECDSA_Verify(nullptr, pub.as<VANT_ECPKI_PubKey_t>(), 3, sig.p(), 64, kData, 20);
    const uint8_t block[880] = {};
    if (VANT_ECDSA_SignInit(sctx.as<VANT_ECDSA_SignContext_t>(), priv.as<VANT_ECPKI_PrivKey_t>(), 3) == 0 &&
        VANT_ECDSA_SignUpdate(sctx.as<VANT_ECDSA_SignContext_t>(), kData, 20) == 0) {
        size = 146;
        _KVQ_ECDSA_SignFinish(sctx.as<VANT_ECDSA_SignContext_t>(), sig.p(), &size, 0, block);
    }
    if (VANT_ECDSA_VerifyInit(vctx.as<VANT_ECDSA_VerifyContext_t>(), pub.as<VANT_ECPKI_PubKey_t>(), 3) == 0 &&
        VANT_ECDSA_VerifyUpdate(vctx.as<VANT_ECDSA_VerifyContext_t>(), kData, 20) == 0)
        VANT_ECDSA_VerifyFinish(vctx.as<VANT_ECDSA_VerifyContext_t>(), sig.p(), 64);
}

void ElGamal()
{
    Out<sizeof(VANT_ECPKI_PrivKey_t)> priv;
    Out<sizeof(VANT_ECPKI_PubKey_t)> pub;
    Out<145> point;
    Out<288> cipher, plain;
    if (VANT_ECPKI_GenKeyPair(1, priv.as<VANT_ECPKI_PrivKey_t>(), pub.as<VANT_ECPKI_PubKey_t>()) != 0)
        return;
    uint32_t size = 145;
    // The exported point supplies the message further down, so a failed export ends the op.
    if (VANT_ECPKI_ExportPublKey(pub.as<VANT_ECPKI_PubKey_t>(), 0, point.p(), &size) != 0)
        return;
    // The public point's x coordinate is a message on the curve.
    const uint8_t block[304] = {};
    size = 288;
    // Skips the format byte in front of the point: the message is bytes 1 to 32 of the export.
    if (_KVQ_ECPKI_ELGAMAL_Encrypt(pub.as<VANT_ECPKI_PubKey_t>(), point.p() + 1, 32, cipher.p(), &size, 0, nullptr, 0,
                                   block) == 0) {
        uint32_t plainSize = 288;
        // The ciphertext size was returned by the call above. It is cut to the buffer, so a
        // returned 5000 becomes 288.
        VANT_ECPKI_ELGAMAL_Decrypt(priv.as<VANT_ECPKI_PrivKey_t>(), cipher.p(), size <= 288 ? size : 288, plain.p(),
                                   &plainSize);
    }
}

void Rc4()
{
    Out<sizeof(VANT_RC4_Context_t)> ctx;
    Out<20> out;
    if (VANT_RC4_Init(ctx.as<VANT_RC4_Context_t>(), kKey, 16) == 0 &&
        VANT_RC4_Stream(ctx.as<VANT_RC4_Context_t>(), kData, 20, out.p()) == 0)
        VANT_RC4_Free(ctx.as<VANT_RC4_Context_t>());
    // Runs whether or not the stepwise form above got through, and writes to the same exact
    // 20-byte buffer.
    VANT_RC4(kKey, 16, kData, 20, out.p());
}

void RandomNumbers()
{
    Out<sizeof(VANT_RND_State_t)> state;
    Out<64> vector;
    // 60 bits need 8 bytes, so the guard sits right behind the largest number asked for.
    Out<8> ranged;
    uint8_t bound[VANT_RND_MAX_VECTOR] = {0x01};
    if (VANT_RND_Instantiation(state.as<VANT_RND_State_t>()) == 0)
        VANT_RND_Reseeding(state.as<VANT_RND_State_t>());
    VANT_RND_GenerateVector(64, vector.p());
    VANT_RND_GenerateVectorInRange(60, bound, ranged.p());
    VANT_RND_AddAdditionalInput(kData, 16);
    VANT_RND_UnInstantiation();
}

void KeyDerivation()
{
    VANT_KDF_OtherInfo_t other{};
    // The struct starts zeroed, so the other information is three zero bytes in part 0 and nothing
    // in the rest.
    other.part[0].size = 3;
    Out<40> key;
    VANT_KDF_KeyDerivFunc(kData, 20, &other, 3, 0, key.p(), 40);
}

void ManagementAndSelfTest()
{
    uint32_t lcs = 0, version = 0, build = 0;
    uint16_t outcome = 0;
    KVQ_MNG_GetLcs(&lcs);
    KVQ_MNG_GetFwVersion(&version, &build);
    VANT_SelfTest(3, &outcome);
    const uint8_t image[28] = {'A', 'P', 'L', 'T', 'F', 'U', 'Z', 'Z'};
    // The address travels as a 32-bit number, so the image has to lie in the low 4 GiB, as it does
    // in a 32-bit process.
    KVQ_SX_LoadApplet(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image)), sizeof(image), 0, 0, 0, 0);
    // Unloading gets the image from its fifth byte on, behind the first four letters.
    KVQ_SX_UnloadApplet(image + 4);
}

// p = 23, g = 5, q = 11: a group small enough to give every output.
const uint8_t kPrime[1] = {23}, kGenerator[1] = {4}, kQ[1] = {11};

// The generator 4 has order 11 modulo 23, since 4^11 = 2^22 = 1, which matches q = 11. The later
// calls name sizes of 1 because every number of this group fits one byte.
void DhAgreement()
{
    Out<384> priv, pub, secret;
    uint8_t block[820] = {};
    uint16_t privSize = 384, pubSize = 384;
    if (_KVQ_DH_GeneratePubPrv(kPrime, 1, kGenerator, 1, 0, kQ, 1, 0, block, nullptr, priv.p(), &privSize, pub.p(),
                               &pubSize) != 0)
        return;
    uint16_t secretSize = 384;
    // Sizes that came back from the first call are used only if they fit the 384-byte buffers; a
    // returned 500 falls back to 1.
    VANT_DH_GetSecretKey(kPrime, 1, priv.p(), privSize <= 384 ? privSize : 1, pub.p(), pubSize <= 384 ? pubSize : 1, block,
                         nullptr, secret.p(), &secretSize);
    VANT_DH_CheckPubKey(kPrime, 1, kGenerator, 1, pub.p(), 1);
    VANT_KDF_OtherInfo_t other{};
    VANT_DH_X942_GetSecretData(kPrime, 1, priv.p(), 1, pub.p(), 1, &other, 3, 0, nullptr, secret.p(), 40);
    VANT_DH_X942_HybridGetSecretData(kPrime, 1, priv.p(), 1, pub.p(), 1, priv.p(), 1, pub.p(), 1, &other, 3, 0, nullptr,
                                     secret.p(), 40);
}

void DhDomain()
{
    Out<384> prime, q, g, j, seed;
    uint32_t gSize = 384, jSize = 384, counter = 0;
    // A 512-bit prime takes 64 bytes and a 160-bit q takes 20, which are the lengths the check
    // passes on. The size of g is the one that comes back from the call; above 384 it is replaced
    // by 64.
    if (VANT_DH_CreateDomainParams(512, 160, 160, prime.p(), q.p(), g.p(), &gSize, j.p(), &jSize, seed.p(), 0, &counter) == 0)
        VANT_DH_CheckDomainParams(prime.p(), 64, q.p(), 20, g.p(), gSize <= 384 ? gSize : 64, seed.p(), 160, 0);
}

// ---- TEE Client API and services -----------------------------------------------------------

const TEEC_UUID kTokenApplet = {0x01FADE00, 0xFADE, 0xDE02, {0xFA, 0x03, 0xDE, 0xFA, 0x04, 0xDE, 0xFA, 0xFF}};

void TeeSession()
{
    TEEC_Context ctx{-1};
    if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS)
        return;
    Out<64> buffer;
    TEEC_SharedMemory shared{buffer.p(), 64, TEEC_MEM_INPUT | TEEC_MEM_OUTPUT, nullptr, -1};
    TEEC_Session session{};
    uint32_t origin = 0;
    // The session is opened only once the memory is registered, because the command below refers
    // to it.
    if (TEEC_RegisterSharedMemory(&ctx, &shared) == TEEC_SUCCESS &&
        TEEC_OpenSession(&ctx, &session, &kTokenApplet, 0, nullptr, nullptr, &origin) == TEEC_SUCCESS) {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, TEEC_VALUE_OUTPUT, TEEC_VALUE_INPUT, TEEC_MEMREF_WHOLE);
        op.params[0].value = {1, 2};
        op.params[2].value = {64, 0};
        // A whole-memory reference takes size and offset from the registered block, so both stay 0
        // here.
        op.params[3].memref = {&shared, 0, 0};
        TEEC_InvokeCommand(&session, 0x70C6, &op, &origin);
        TEEC_CloseSession(&session);
    }
    // Reached on success and failure alike. The order matters: session first, then the memory,
    // then the context that both belong to.
    TEEC_ReleaseSharedMemory(&shared);
    TEEC_FinalizeContext(&ctx);
}

// The token calls run one after the other whatever they return, so one failing reply doesn't keep
// the rest from reading theirs.
void TokenReads()
{
    Out<64> data;
    Out<16> info, partition;
    Out<36> sgroup;
    uint32_t size = 0;
    tee_token_item_read(31, 1, 1, 0, data.p(), 64, 0);
    tee_token_item_info_get(31, 1, 1, info.p(), 0);
    tee_token_item_size_get(31, 1, 1, &size, 0);
    tee_token_sgroup_info_get(31, 1, sgroup.p(), 0);
    tee_partid_get(partition.p());
}

void TokenLists()
{
    uint32_t *list = nullptr, count = 0;
    // On success the list belongs to the caller and is released with free(); after a failure the
    // pointer is not touched.
    if (tee_token_dgids_get(&list, &count, 0) == 0)
        std::free(list);
    // Drops the freed pointer, so the next call can't see it and a second free() can't hit it.
    list = nullptr;
    if (tee_token_itemids_get(31, 1, &list, &count, 0) == 0)
        std::free(list);
    list = nullptr;
    if (tee_token_sgids_get(31, &list, &count, 0) == 0)
        std::free(list);
    Out<4> word;
    Out<16> first, second;
    tee_token_lifetimedata_get(word.words(), first.p(), second.p());
}

void SecureChannel()
{
    uint8_t request[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint32_t command = 1, length = sizeof(request);
    uint8_t *data = request;
    // All three values go by address, so the callback can change them, data included; the op keeps
    // request itself on the stack and frees nothing.
    secure_channel_callback(&command, &length, &data);
    uint32_t release = 0;
    // Command 0 comes without length or data, and follows the first call so that it meets the
    // state that call left.
    secure_channel_callback(&release, nullptr, nullptr);
}

void AppletsAndDiskKey()
{
    const uint8_t image[40] = {'A', 'P', 'L', 'T', 'F', 'U', 'Z', 'Z', '-', 'I', 'M', 'A', 'G', 'E'};
    tee_load_applet(image, sizeof(image));
    tee_unload_applet(image + 4);
    uint8_t key[16] = {7};
    tee_create_disk_enc_key(key);
    tee_verify_disk_enc_masterkey(key);
}

// The position is part of the input format: the first byte of an input, modulo the 28 entries,
// picks the op, so byte 30 runs entry 2, hmac_oneshot. Reordering or inserting entries makes
// existing seeds run other ops. Names must be unique, as the seed recorder uses them as file
// names.
const Op kOps[] = {
    {"hash_oneshot", HashOneShot},
    {"hash_parts", HashParts},
    {"hmac_oneshot", HmacOneShot},
    {"hmac_parts", HmacParts},
    {"aes_cmac_oneshot", AesCmacOneShot},
    {"aes_cmac_parts", AesCmacParts},
    {"aes_cbc_iv", AesCbcWithIv},
    {"ccm_oneshot", CcmOneShot},
    {"ccm_parts", CcmParts},
    {"combined", Combined},
    {"key_wrap", KeyWrap},
    {"rsa_primitives", RsaPrimitives},
    {"rsa_signatures", RsaSignatures},
    {"rsa_primes", RsaPrimes},
    {"ecc_keys_ecdh", EccKeysAndEcdh},
    {"ecdsa", Ecdsa},
    {"elgamal", ElGamal},
    {"rc4", Rc4},
    {"random", RandomNumbers},
    {"kdf", KeyDerivation},
    {"management", ManagementAndSelfTest},
    {"dh_agreement", DhAgreement},
    {"dh_domain", DhDomain},
    {"tee_session", TeeSession},
    {"token_reads", TokenReads},
    {"token_lists", TokenLists},
    {"secure_channel", SecureChannel},
    {"applets_disk_key", AppletsAndDiskKey},
};

} // namespace

const Op *Ops()
{
    return kOps;
}

size_t OpCount()
{
    return sizeof(kOps) / sizeof(kOps[0]);
}

// Asked by both the fuzz driver and the seed recorder, which keeps their byte streams in step: a
// request answered here uses no input and is not recorded. Moving the limit would shift the
// replies in existing seeds.
bool AnsweredLocally(uint32_t nr)
{
    return nr <= 0x05;
}

void AnswerLocally(uint32_t nr, uint8_t *record)
{
    uint32_t value = nr == 0x00 ? 1 : 0;   // interface 1.0
    if (nr >= 0x02) {
        uint32_t type;
        std::memcpy(&type, record, 4);
        // The context sizes an engine of this kind reports for every type the library asks.
        value = nr == 0x03 ? 448 : nr == 0x05 ? 256 : 384;
        // These records have two words: the type asked for stays in the first and the size goes
        // into the second. Request 3 gets 448, request 5 gets 256, requests 2 and 4 get 384.
        std::memcpy(record + 4, &value, 4);
        return;
    }
    // Version records are a single word: request 0 reads 1 and request 1 reads 0.
    std::memcpy(record, &value, 4);
}

} // namespace replyops
