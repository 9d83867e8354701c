// RSA through the library against OpenSSL used on its own: signatures made by either side verify
// on the other, encryptions decrypt on the other, multi-part results equal one-shot ones,
// generated keys and primes pass OpenSSL's checks, and engine refusals reach the caller as family
// codes with nothing written past the caller's buffers.
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "rpc_fixture.h"

namespace {

constexpr uint32_t kPkcs1 = 0;
constexpr uint32_t kPss = 1;   // OAEP for encryption

// An OpenSSL key pair and its numbers.
struct OsslRsa {
    PkeyPtr key;
    Bytes n, e, d, p, q, dP, dQ, qInv;
};

OsslRsa Numbers(PkeyPtr key)
{
    OsslRsa r;
    r.n = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_N);
    r.e = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
    r.d = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_D);
    r.p = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    r.q = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    r.dP = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    r.dQ = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    r.qInv = KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    r.key = std::move(key);
    return r;
}

PkeyPtr Generate(unsigned bits)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)), 1);
    EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &key), 1);
    return PkeyPtr(key);
}

// A 1024-bit test key made by OpenSSL once (generating it in every test process would cost
// seconds under an emulator).
const char kTestKey[] = R"(-----BEGIN PRIVATE KEY-----
MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAMulLQ6QS36g14Sv
T2Jyd4K1h0HZj41C91+kmbA4VXnOfhlt1EjMBIdeXHapREkZIh7kGYzlThRDAEd/
ncsdOi8VWT2nMYLDFPojnoVzizPMNSXTsgI/wu3V87qwlrNrCSAYvRLkcyAQs0X9
9CV3Bbx2LmfM0bWOiyREFzfkAAMzAgMBAAECgYEAgn1C09QuK+PQdZsIGSMT5VOA
afeIfpHshQKp4DsYukZQkubHYiYouL0ELpzjvps2O+kZXikI0P7lzOq/J4mA38n+
EjtfpqykUnkJLDlNMgxeiJ2WJ363Yj6yV81sR8DtqvRzYyxjvw9d3uI3iJg3Mxnw
07KnvR4mmTTqV9HJSTECQQDn6OrL/qL5p/ZlD0UYmnwMVs9g7T0Bq4EWRGXkUdlI
9Oh1djghOeQAgea3DPEGFMsgElp02uafsIzLYrBGUD/1AkEA4MyhK5UuAqNJnzQO
4FbCJvAewOdjyOs/HODtF6QHkO8kOiEGPcxsJH/aGdBTyfUztC9nQ63/bzDeI/v1
oCSFhwJAY9wLnqObEd2dX47fteRvnfCTg60kI9/xyeDR7yq/YYbzwgCR0tzWrNFC
w3ezIWc6wCinAsJvpDulpL5uIRjVMQJAMMMyksmhWWEiLy6Tq4YmR1v+z8lhk8uz
vQftZhtmqMG3EgTn3a/iJWi2XrMZ+cz+ki9WLxAnQG9RQGz/MuW5MQJAVbReyrDh
A8GK/HGL2/Uq9nPapAeLUEwVW63MNKtP/U9EtDiHbeQ72cDis+tRnHApBQoN6WOc
PCb5WJD7D/1aiA==
-----END PRIVATE KEY-----
)";

// A 368-bit key, the smallest for a PKCS #1 v1.5 signature with SHA-1 (a 35-byte DigestInfo and
// 11 bytes), and keys of 528 and 1040 bits, 2 hLen + 2 bytes for SHA-256 and SHA-512: OAEP's
// smallest keys.
const char kKey368[] = R"(-----BEGIN PRIVATE KEY-----
MIIBAQIBADANBgkqhkiG9w0BAQEFAASB7DCB6QIBAAIvALBirrjqIZhMaSMwklbc
IhIhPLAsYo6idEQomC5YZu6oQzrMXo2wDVWY9JST7KkCAwEAAQIuARyxXh6yLrpv
zallIs5C5yGPUMtwcgnD4mwk+ay07GMEjoV679HbhodMsrvVqQIYAOapCjvvoQr3
jz9NXXL2si889Jb0vZ5LAhgAw8M/cipYEq0JENoUjZp29mQ2UPb8+FsCGACP7oWL
VwF39Xi2uJEKjvQrU+8QT5IPNwIXZwI1P2iioWklrRVj3UMbN/lxT1c3s6MCF1EX
RjVAxSaEfb4Bgr+1WOoC+NBbO0fC
-----END PRIVATE KEY-----
)";

const char kKey528[] = R"(-----BEGIN PRIVATE KEY-----
MIIBXAIBADANBgkqhkiG9w0BAQEFAASCAUYwggFCAgEAAkMA8bGNGExd8X951Knu
4/aHvRIjvZR1GsKF1gFflaWB3Qkr6nRy0kNaDiEJ44UNLr2C2x9hapjRVodFCv+O
rFfFjEgtAgMBAAECQjq+lfW28gp1mm4HE6pSzHE3DHrSr5feedsnIE1mGedYh9wX
nQ7WPbLYPvBtNsJPkVFbdNVdADy5cWHTcjqGcgk8YQIiAP03OGGbMqC2STnGFxg7
/pGQjIYkoFPlXuF1MyaGlIYGVQIiAPRZ5agZHFY6G7I+xgKauPhmw0PbGj3cQJdb
yC5tM+wieQIhfu8wl1Vqgr/+YzTXHPHuQmBY4WH48TWZY6IR2y05xRnlAiE6k96B
aNupNC71kSTo9OyI6CHBf6IP2GBHqMIZlyZOYokCIWuQAteQRFwOt2dkTbM+2L+5
jUvowl6tIeC2bJyPA1IA5Q==
-----END PRIVATE KEY-----
)";

const char kKey1040[] = R"(-----BEGIN PRIVATE KEY-----
MIICgAIBADANBgkqhkiG9w0BAQEFAASCAmowggJmAgEAAoGDAMq+AD104TGNt8p8
p8he+KXM8F75Agctm6ZQx9gKeCobP8qJ4ceHcO/CB2Nd/mcoQGAUG5OoNyAC3Ya/
MhpLpwgelqgSXojW7JmnUhDhU2K9uv2PTZNNCIz8geeyqkwoMuz8fgLLuqZu2joK
zcH6RDlRnqRgPHafd64K3XOiTnA72t8CAwEAAQKBgnoPKdXWKD3NNHmT0u+vPcOU
PqLvB2mK68qVl7tZkj7HaQBnQqb9w+CU0B3i2OcCNL+jW3bqL0X2c6hMM73hDg60
SQdlOADVrKYdF5Vvb1m6zir5DGVfutOEn5yGDLRwE7sRz/tBnuukORGgYc3SOVFR
IsR7Ui5HJzW6q1LpfT69wAECQgDwerVqPqbdeoN74L2bWSRjG+CGof7j3d93OlyL
bKbD5UK0uqoLSYcXoo4/S3C0A5ZkHnw5g3mZFVQB66zIBAAf3wJCANfTyOwnN9x9
IVwxVviMiyxzY0IS3JJkX1tvbYWuvCNiAY1mvuTYAXmS9hkQQa3gia8RN/O7If4s
8gYBfdQ6b6UBAkIAht0qdKUiS79zkbueWksJ3xM5PggHvJ8nvePbFs4eUGp4mIa+
6omX26dsgw657Bq+8vMt08tqHHIbpOAZDCtCLp0CQQk6QtLl8lt49h4s9dz2lVS3
Mj029TtFE1ajcvlOOTkCDbLv+6VpHtcF04PK0CQQ/5H+mHfRPmjRnx9mnOyf+voB
AkIAgj1ljcWCWphrNCi0vvZD7DXSlSoEVjhYlWOmLCunS0Z6B9uOht7GtDWqBS8z
4QSU78un6q7TqXhCbedH/5R0B9k=
-----END PRIVATE KEY-----
)";

PkeyPtr KeyFromPem(const char *pem)
{
    BIO *bio = BIO_new_mem_buf(pem, -1);
    PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

PkeyPtr TestKey()
{
    return KeyFromPem(kTestKey);
}

// An OpenSSL public key from a modulus and exponent.
PkeyPtr PublicKey(const Bytes &n, const Bytes &e)
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BnPtr bn = ToBn(n), be = ToBn(e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get());
    return KeyFromData("RSA", EVP_PKEY_PUBLIC_KEY, bld);
}

void SetSignaturePadding(EVP_PKEY_CTX *pctx, uint32_t hashMode, uint32_t scheme, int salt)
{
    if (scheme == kPkcs1) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
        return;
    }
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt);
    EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, HashOfMode(hashMode));
}

// OpenSSL's signature; false when OpenSSL refuses to sign.
bool OsslTrySign(EVP_PKEY *key, uint32_t hashMode, uint32_t scheme, int salt, const Bytes &data, Bytes *sig)
{
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    EXPECT_EQ(EVP_DigestSignInit(md.get(), &pctx, HashOfMode(hashMode), nullptr, key), 1);
    SetSignaturePadding(pctx, hashMode, scheme, salt);
    sig->resize(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t size = sig->size();
    if (EVP_DigestSign(md.get(), sig->data(), &size, data.data(), data.size()) != 1)
        return false;
    sig->resize(size);
    return true;
}

Bytes OsslSign(EVP_PKEY *key, uint32_t hashMode, uint32_t scheme, int salt, const Bytes &data)
{
    Bytes sig;
    EXPECT_TRUE(OsslTrySign(key, hashMode, scheme, salt, data, &sig));
    return sig;
}

bool OsslVerify(EVP_PKEY *key, uint32_t hashMode, uint32_t scheme, int salt, const Bytes &data, const Bytes &sig)
{
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    EVP_DigestVerifyInit(md.get(), &pctx, HashOfMode(hashMode), nullptr, key);
    SetSignaturePadding(pctx, hashMode, scheme, salt);
    return EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

void SetEncryptionPadding(EVP_PKEY_CTX *ctx, uint32_t scheme, uint32_t hashMode, const Bytes &label)
{
    if (scheme == kPkcs1) {
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        return;
    }
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, HashOfMode(hashMode));
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, HashOfMode(hashMode));
    if (!label.empty())
        EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, OPENSSL_memdup(label.data(), label.size()), static_cast<int>(label.size()));
}

// OpenSSL's encryption; false when OpenSSL refuses it.
bool OsslTryEncrypt(EVP_PKEY *key, uint32_t scheme, uint32_t hashMode, const Bytes &label, const Bytes &message,
                    Bytes *out, int padding = -1)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    EVP_PKEY_encrypt_init(ctx.get());
    if (padding >= 0)
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
    else
        SetEncryptionPadding(ctx.get(), scheme, hashMode, label);
    out->resize(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t size = out->size();
    uint8_t none = 0;
    if (EVP_PKEY_encrypt(ctx.get(), out->data(), &size, message.empty() ? &none : message.data(), message.size()) != 1)
        return false;
    out->resize(size);
    return true;
}

Bytes OsslEncrypt(EVP_PKEY *key, uint32_t scheme, uint32_t hashMode, const Bytes &label, const Bytes &message,
                  int padding = -1)
{
    Bytes out;
    EXPECT_TRUE(OsslTryEncrypt(key, scheme, hashMode, label, message, &out, padding));
    return out;
}

// OpenSSL's decryption; false when OpenSSL refuses it.
bool OsslTryDecrypt(EVP_PKEY *key, uint32_t scheme, uint32_t hashMode, const Bytes &label, const Bytes &cipher,
                    Bytes *out)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    EVP_PKEY_decrypt_init(ctx.get());
    SetEncryptionPadding(ctx.get(), scheme, hashMode, label);
    out->resize(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t size = out->size();
    if (EVP_PKEY_decrypt(ctx.get(), out->data(), &size, cipher.data(), cipher.size()) != 1)
        return false;
    out->resize(size);
    return true;
}

// Empty when OpenSSL refuses the decryption.
Bytes OsslDecrypt(EVP_PKEY *key, uint32_t scheme, uint32_t hashMode, const Bytes &label, const Bytes &cipher)
{
    Bytes out;
    return OsslTryDecrypt(key, scheme, hashMode, label, cipher, &out) ? out : Bytes();
}

uint16_t U16(size_t n)
{
    return static_cast<uint16_t>(n);
}

class RsaTest : public RpcTest {
protected:
    static void SetUpTestSuite() { ossl_ = new OsslRsa(Numbers(TestKey())); }
    static void TearDownTestSuite()
    {
        delete ossl_;
        ossl_ = nullptr;
    }

    void SetUp() override
    {
        RpcTest::SetUp();
        const OsslRsa &k = *ossl_;
        ASSERT_NO_FATAL_FAILURE(BuildKeys(k, &pub_, &plain_));
        ASSERT_EQ(VANT_RSA_Build_PrivKeyCRT(&crt_, k.p.data(), U16(k.p.size()), k.q.data(), U16(k.q.size()),
                                            k.dP.data(), U16(k.dP.size()), k.dQ.data(), U16(k.dQ.size()),
                                            k.qInv.data(), U16(k.qInv.size())),
                  0u);
    }

    // The library's public key and plain private key of OpenSSL's numbers.
    static void BuildKeys(const OsslRsa &k, VANT_RSA_PubKey_t *pub, VANT_RSA_PrivKey_t *priv)
    {
        ASSERT_EQ(VANT_RSA_Build_PubKey(pub, k.n.data(), U16(k.n.size()), k.e.data(), U16(k.e.size())), 0u);
        ASSERT_EQ(VANT_RSA_Build_PrivKey(priv, k.n.data(), U16(k.n.size()), k.e.data(), U16(k.e.size()), k.d.data(),
                                         U16(k.d.size())),
                  0u);
    }

    // One-shot signing through the library; empty on failure.
    static Bytes LibSign(const VANT_RSA_PrivKey_t &key, uint32_t hashMode, uint32_t scheme, uint16_t salt,
                         const Bytes &data, uint32_t *code = nullptr)
    {
        Bytes sig(392);
        uint16_t size = 392;
        uint32_t rc = _KVQ_RSA_Sign(nullptr, &key, hashMode, scheme, salt, data.data(),
                                    static_cast<uint32_t>(data.size()), sig.data(), &size, 0);
        if (code != nullptr)
            *code = rc;
        sig.resize(rc == 0 ? size : 0);
        return sig;
    }

    uint32_t LibVerify(uint32_t hashMode, uint32_t scheme, uint16_t salt, const Bytes &data, const Bytes &sig)
    {
        return _KVQ_RSA_Verify(nullptr, &pub_, hashMode, scheme, salt, data.data(), static_cast<uint32_t>(data.size()),
                               sig.data(), 0);
    }

    static OsslRsa *ossl_;
    VANT_RSA_PubKey_t pub_;
    VANT_RSA_PrivKey_t plain_, crt_;
};

OsslRsa *RsaTest::ossl_ = nullptr;

const Bytes kMessage = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', ' ', 'e', 'i', 't', 'h', 'e', 'r', ' ', 's', 'i', 'd', 'e'};

struct SignatureCase {
    uint32_t hashMode, scheme;
    uint16_t salt;
};
const SignatureCase kSignatureCases[] = {
    {1, kPkcs1, 0}, {2, kPkcs1, 0}, {3, kPkcs1, 0}, {4, kPkcs1, 0}, {5, kPkcs1, 0},
    {1, kPss, 20},  {2, kPss, 28},  {3, kPss, 32},  {4, kPss, 48},  {5, kPss, 0},   {3, kPss, 0},
};

TEST_F(RsaTest, SignaturesVerifyOnTheOtherSide)
{
    for (const SignatureCase &c : kSignatureCases) {
        SCOPED_TRACE(testing::Message() << "hash mode " << c.hashMode << " scheme " << c.scheme << " salt " << c.salt);
        for (const VANT_RSA_PrivKey_t *key : {&plain_, &crt_}) {
            Bytes sig = LibSign(*key, c.hashMode, c.scheme, c.salt, kMessage);
            ASSERT_EQ(sig.size(), 128u);
            EXPECT_TRUE(OsslVerify(ossl_->key.get(), c.hashMode, c.scheme, c.salt, kMessage, sig));
        }
        Bytes theirs = OsslSign(ossl_->key.get(), c.hashMode, c.scheme, c.salt, kMessage);
        EXPECT_EQ(LibVerify(c.hashMode, c.scheme, c.salt, kMessage, theirs), 0u) << "0: valid";
        Bytes altered = kMessage;
        altered[3] ^= 1;
        EXPECT_EQ(LibVerify(c.hashMode, c.scheme, c.salt, altered, theirs), 1u);
    }
    // PKCS #1 v1.5 signatures are deterministic: both forms of the private key give OpenSSL's bytes.
    EXPECT_EQ(LibSign(crt_, 3, kPkcs1, 0, kMessage), OsslSign(ossl_->key.get(), 3, kPkcs1, 0, kMessage));
}

// Signatures at the smallest keys: a PKCS #1 v1.5 encoding needs the DigestInfo (15 bytes of DER
// before a SHA-1 digest, 19 before a SHA-2 one) and 11 bytes more, a PSS one the digest and 2 bytes
// (with salt 0). What OpenSSL signs the engine signs (the same bytes for PKCS #1 v1.5) and
// verifies; what OpenSSL refuses, the engine refuses as an invalid argument.
TEST_F(RsaTest, SignatureRoomAtTheSmallestKeysAgreesWithOpenSsl)
{
    for (const char *pem : {kKey368, kKey528}) {
        OsslRsa k = Numbers(KeyFromPem(pem));
        ASSERT_NE(k.key, nullptr);
        VANT_RSA_PubKey_t pub;
        VANT_RSA_PrivKey_t priv;
        ASSERT_NO_FATAL_FAILURE(BuildKeys(k, &pub, &priv));
        for (uint32_t scheme : {kPkcs1, kPss}) {
            for (uint32_t hashMode = 1; hashMode <= 5; hashMode++) {
                SCOPED_TRACE(testing::Message() << 8 * k.n.size() << "-bit key, scheme " << scheme << ", hash mode "
                                                << hashMode);
                Bytes theirs;
                bool taken = OsslTrySign(k.key.get(), hashMode, scheme, 0, kMessage, &theirs);
                uint32_t code = 0;
                Bytes ours = LibSign(priv, hashMode, scheme, 0, kMessage, &code);
                EXPECT_EQ(code, taken ? 0u : VANT_RSA_INVALID_ARG);
                if (!taken || code != 0)
                    continue;
                EXPECT_TRUE(OsslVerify(k.key.get(), hashMode, scheme, 0, kMessage, ours));
                if (scheme == kPkcs1) {
                    EXPECT_EQ(ours, theirs);
                }
                EXPECT_EQ(_KVQ_RSA_Verify(nullptr, &pub, hashMode, scheme, 0, kMessage.data(),
                                          static_cast<uint32_t>(kMessage.size()), theirs.data(), 0),
                          0u);
            }
        }
    }
}

// Signing and verifying in parts (the data split unevenly) give what one call gives.
TEST_F(RsaTest, MultiPartSignaturesEqualOneShot)
{
    const size_t splits[] = {0, 5, 6, kMessage.size()};
    for (const SignatureCase &c : {kSignatureCases[2], kSignatureCases[7]}) {
        SCOPED_TRACE(c.scheme);
        VANT_RSA_SignContext_t sctx;
        ASSERT_EQ(_KVQ_RSA_SignInit(&sctx, &crt_, c.hashMode, c.scheme, c.salt, 0), 0u);
        ExpectRpc(2, 5, 5800);
        for (size_t i = 0; i + 1 < sizeof(splits) / sizeof(splits[0]); i++)
            ASSERT_EQ(_KVQ_RSA_SignUpdate(&sctx, kMessage.data() + splits[i],
                                          static_cast<uint32_t>(splits[i + 1] - splits[i])),
                      0u);
        Bytes sig(392);
        uint16_t size = 392;
        // A buffer too small is refused and leaves the operation running.
        uint16_t small = 64;
        Guarded tooSmall(64);
        EXPECT_EQ(_KVQ_RSA_SignFinish(&sctx, tooSmall.data(), &small), VANT_RSA_SECOND);
        EXPECT_TRUE(tooSmall.Untouched());
        ASSERT_EQ(_KVQ_RSA_SignFinish(&sctx, sig.data(), &size), 0u);
        sig.resize(size);
        EXPECT_TRUE(OsslVerify(ossl_->key.get(), c.hashMode, c.scheme, c.salt, kMessage, sig));
        if (c.scheme == kPkcs1) {
            EXPECT_EQ(sig, LibSign(plain_, c.hashMode, c.scheme, c.salt, kMessage));
        }
        EXPECT_EQ(_KVQ_RSA_SignFinish(&sctx, sig.data(), &size), VANT_RSA_INVALID_ARG) << "the operation has ended";

        Bytes theirs = OsslSign(ossl_->key.get(), c.hashMode, c.scheme, c.salt, kMessage);
        for (const Bytes *candidate : {&theirs, &sig}) {
            VANT_RSA_VerifyContext_t vctx;
            ASSERT_EQ(_KVQ_RSA_VerifyInit(&vctx, &pub_, c.hashMode, c.scheme, c.salt, 0), 0u);
            uint32_t expected = 128;
            EXPECT_EQ(std::memcmp(vctx.opaque + 4 * 207, &expected, 4), 0) << "the signature size in word 207";
            // The context block may move between calls.
            VANT_RSA_VerifyContext_t moved = vctx;
            ASSERT_EQ(_KVQ_RSA_VerifyUpdate(&moved, kMessage.data(), 7), 0u);
            ASSERT_EQ(_KVQ_RSA_VerifyUpdate(&moved, kMessage.data() + 7, static_cast<uint32_t>(kMessage.size() - 7)), 0u);
            EXPECT_EQ(_KVQ_RSA_VerifyFinish(&moved, candidate->data()), 0u);
        }
        VANT_RSA_VerifyContext_t vctx;
        ASSERT_EQ(_KVQ_RSA_VerifyInit(&vctx, &pub_, c.hashMode, c.scheme, c.salt, 0), 0u);
        ASSERT_EQ(_KVQ_RSA_VerifyUpdate(&vctx, kMessage.data(), 3), 0u);
        EXPECT_EQ(_KVQ_RSA_VerifyFinish(&vctx, theirs.data()), 1u) << "part of the data";
    }
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u) << "every operation ended";
}

TEST_F(RsaTest, EncryptionsDecryptOnTheOtherSide)
{
    struct Case {
        uint32_t scheme, hashMode;
        Bytes label;
    };
    const Case cases[] = {
        // SHA-512 leaves no room for a message under a 1024-bit key (refused, see below).
        {kPkcs1, 0, {}}, {kPss, 1, {}}, {kPss, 2, {'l'}}, {kPss, 3, {'l', 'a', 'b', 'e', 'l'}}, {kPss, 4, {}},
        {kPss, 4, Bytes(300, 0x4C)},
    };
    const Bytes message = {'a', ' ', 's', 'e', 'c', 'r', 'e', 't'};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " hash mode " << c.hashMode);
        Bytes cipher(128);
        ASSERT_EQ(_KVQ_RSA_SCHEMES_Encrypt(&pub_, nullptr, c.hashMode, c.label.data(), U16(c.label.size()), c.scheme,
                                           message.data(), U16(message.size()), cipher.data(), 0),
                  0u);
        EXPECT_EQ(OsslDecrypt(ossl_->key.get(), c.scheme, c.hashMode, c.label, cipher), message);

        Bytes theirs = OsslEncrypt(ossl_->key.get(), c.scheme, c.hashMode, c.label, message);
        for (const VANT_RSA_PrivKey_t *key : {&plain_, &crt_}) {
            Guarded plain(message.size());
            uint16_t size = U16(plain.size());
            ASSERT_EQ(_KVQ_RSA_SCHEMES_Decrypt(key, nullptr, c.hashMode, c.label.data(), U16(c.label.size()), c.scheme,
                                               theirs.data(), U16(theirs.size()), plain.data(), &size, 0),
                      0u);
            EXPECT_EQ(size, message.size());
            EXPECT_EQ(plain.Written(size), message);
            EXPECT_TRUE(plain.GuardIntact());
        }
        if (c.scheme == kPss) {
            Bytes other = c.label;
            other.push_back('!');
            uint8_t plain[128];
            uint16_t size = sizeof(plain);
            EXPECT_EQ(_KVQ_RSA_SCHEMES_Decrypt(&crt_, nullptr, c.hashMode, other.data(), U16(other.size()), c.scheme,
                                               theirs.data(), U16(theirs.size()), plain, &size, 0),
                      VANT_RSA_ERROR)
                << "another label";
            EXPECT_EQ(size, sizeof(plain));
        }
    }
}

// The message room of each scheme at the smallest keys: OAEP under a key of 2 hLen + 2 bytes
// holds exactly the empty message, under a smaller key none. What OpenSSL encrypts the engine
// encrypts and decrypts both ways; what it refuses, the engine refuses as an invalid argument,
// and a key with no room is refused for decryption too.
TEST_F(RsaTest, MessageRoomAtTheSmallestKeysAgreesWithOpenSsl)
{
    struct Scheme {
        uint32_t scheme, hashMode;
        int overhead;
    };
    const Scheme schemes[] = {
        {kPkcs1, 0, 11}, {kPss, 1, 42}, {kPss, 2, 58}, {kPss, 3, 66}, {kPss, 4, 98}, {kPss, 5, 130},
    };
    for (const char *pem : {kKey528, kTestKey, kKey1040}) {
        OsslRsa k = Numbers(KeyFromPem(pem));
        ASSERT_NE(k.key, nullptr);
        VANT_RSA_PubKey_t pub;
        VANT_RSA_PrivKey_t priv;
        ASSERT_NO_FATAL_FAILURE(BuildKeys(k, &pub, &priv));
        const int bytes = static_cast<int>(k.n.size());
        for (const Scheme &s : schemes) {
            const int room = bytes - s.overhead;
            std::vector<int> lengths = {0};
            for (int length : {room, room + 1})
                if (length > 0)
                    lengths.push_back(length);
            for (int length : lengths) {
                SCOPED_TRACE(testing::Message() << 8 * bytes << "-bit key, scheme " << s.scheme << ", hash mode "
                                                << s.hashMode << ", " << length << " bytes");
                const Bytes message(static_cast<size_t>(length), 0x6D);
                Bytes theirs;
                bool taken = OsslTryEncrypt(k.key.get(), s.scheme, s.hashMode, {}, message, &theirs);
                EXPECT_EQ(taken, length <= room);
                Guarded cipher(static_cast<size_t>(bytes));
                uint8_t none = 0;
                EXPECT_EQ(_KVQ_RSA_SCHEMES_Encrypt(&pub, nullptr, s.hashMode, nullptr, 0, s.scheme,
                                                   length != 0 ? message.data() : &none, U16(message.size()),
                                                   cipher.data(), 0),
                          taken ? 0u : VANT_RSA_INVALID_ARG);
                if (!taken) {
                    EXPECT_TRUE(cipher.Untouched());
                    continue;
                }
                Bytes recovered;
                EXPECT_TRUE(
                    OsslTryDecrypt(k.key.get(), s.scheme, s.hashMode, {}, cipher.Written(cipher.size()), &recovered));
                EXPECT_EQ(recovered, message);
                Guarded plain(static_cast<size_t>(room) + 1);
                uint16_t size = U16(plain.size());
                ASSERT_EQ(_KVQ_RSA_SCHEMES_Decrypt(&priv, nullptr, s.hashMode, nullptr, 0, s.scheme, theirs.data(),
                                                   U16(theirs.size()), plain.data(), &size, 0),
                          0u);
                EXPECT_EQ(size, message.size());
                EXPECT_EQ(plain.Written(size), message);
                EXPECT_TRUE(plain.GuardIntact());
            }
            if (room < 0) {
                SCOPED_TRACE(testing::Message() << 8 * bytes << "-bit key, hash mode " << s.hashMode << ": no room");
                Bytes cipher(static_cast<size_t>(bytes), 0);
                cipher.back() = 2;
                Bytes recovered;
                EXPECT_FALSE(OsslTryDecrypt(k.key.get(), s.scheme, s.hashMode, {}, cipher, &recovered));
                Guarded plain(8);
                uint16_t size = 8;
                EXPECT_EQ(_KVQ_RSA_SCHEMES_Decrypt(&priv, nullptr, s.hashMode, nullptr, 0, s.scheme, cipher.data(),
                                                   U16(cipher.size()), plain.data(), &size, 0),
                          VANT_RSA_INVALID_ARG);
                EXPECT_EQ(size, 8u);
                EXPECT_TRUE(plain.Untouched());
            }
        }
    }
}

TEST_F(RsaTest, PrimitivesMatchOpenSslRawRsa)
{
    Bytes message(128, 0);
    for (size_t i = 1; i < message.size(); i++)
        message[i] = static_cast<uint8_t>(i * 7);
    Bytes theirs = OsslEncrypt(ossl_->key.get(), 0, 0, {}, message, RSA_NO_PADDING);
    Bytes cipher(128), plain(128), exact(128);
    ASSERT_EQ(VANT_RSA_PRIM_Encrypt(&pub_, nullptr, message.data(), 128, cipher.data()), 0u);
    EXPECT_EQ(cipher, theirs);
    for (const VANT_RSA_PrivKey_t *key : {&plain_, &crt_}) {
        ASSERT_EQ(VANT_RSA_PRIM_Decrypt(key, nullptr, cipher.data(), 128, plain.data()), 0u);
        EXPECT_EQ(plain, message);
        ASSERT_EQ(VANT_RSA_PRIM_DecryptExactSize(key, nullptr, cipher.data(), exact.data(), 128), 0u);
        EXPECT_EQ(exact, message);
    }
    uint8_t out[128];
    EXPECT_EQ(VANT_RSA_PRIM_DecryptExactSize(&crt_, nullptr, cipher.data(), out, 127), VANT_RSA_INVALID_ARG)
        << "not the modulus's size";
    EXPECT_EQ(VANT_RSA_PRIM_Encrypt(&pub_, nullptr, ossl_->n.data(), 128, out), VANT_RSA_INVALID_ARG)
        << "not below the modulus";
}

// A modulus whose bits are not a multiple of 8: results are (bits + 7) / 8 bytes, the last one
// included.
TEST_F(RsaTest, ResultsOfAnOddSizedModulusAreWhole)
{
    OsslRsa k = Numbers(Generate(1020));
    ASSERT_EQ(k.n.size(), 128u);
    VANT_RSA_PubKey_t pub;
    ASSERT_EQ(VANT_RSA_Build_PubKey(&pub, k.n.data(), 128, k.e.data(), U16(k.e.size())), 0u);
    Bytes message(100, 0x5A);
    Bytes padded(128, 0);
    std::copy(message.begin(), message.end(), padded.begin() + 28);
    Bytes theirs = OsslEncrypt(k.key.get(), 0, 0, {}, padded, RSA_NO_PADDING);
    Guarded cipher(128);
    ASSERT_EQ(VANT_RSA_PRIM_Encrypt(&pub, nullptr, padded.data(), 128, cipher.data()), 0u);
    EXPECT_EQ(cipher.Written(128), theirs);
    EXPECT_TRUE(cipher.GuardIntact());
    Guarded scheme(128);
    ASSERT_EQ(_KVQ_RSA_SCHEMES_Encrypt(&pub, nullptr, 3, nullptr, 0, kPss, message.data(), 10, scheme.data(), 0), 0u);
    EXPECT_EQ(OsslDecrypt(k.key.get(), kPss, 3, {}, scheme.Written(128)), Bytes(message.begin(), message.begin() + 10));
    EXPECT_TRUE(scheme.GuardIntact());
}

TEST_F(RsaTest, GeneratedKeysPassOpenSslChecks)
{
    const uint8_t e[3] = {0x01, 0x00, 0x01};
    struct Case {
        const char *name;
        uint32_t (*generate)(VANT_RSA_PrivKey_t *, VANT_RSA_PubKey_t *);
    };
    const Case cases[] = {
        {"plain", [](VANT_RSA_PrivKey_t *k, VANT_RSA_PubKey_t *p) {
             const uint8_t x[3] = {1, 0, 1};
             return VANT_RSA_KG_GenerateKeyPair(x, 3, 768, k, p);
         }},
        {"CRT", [](VANT_RSA_PrivKey_t *k, VANT_RSA_PubKey_t *p) {
             const uint8_t x[3] = {1, 0, 1};
             return VANT_RSA_KG_GenerateKeyPairCRT(x, 3, 768, k, p);
         }},
        {"extended, plain", [](VANT_RSA_PrivKey_t *k, VANT_RSA_PubKey_t *p) {
             const uint8_t x[3] = {1, 0, 1};
             return KVQ_RSA_KG_ExtendGenerateKeyPair(x, 3, 768, 0, k, p, nullptr);
         }},
        {"extended, CRT", [](VANT_RSA_PrivKey_t *k, VANT_RSA_PubKey_t *p) {
             const uint8_t x[3] = {1, 0, 1};
             return KVQ_RSA_KG_ExtendGenerateKeyPair(x, 3, 768, 1, k, p, nullptr);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VANT_RSA_PrivKey_t priv;
        VANT_RSA_PubKey_t pub;
        ASSERT_EQ(c.generate(&priv, &pub), 0u);
        uint32_t bits;
        std::memcpy(&bits, priv.opaque + 4 * 99, 4);
        EXPECT_EQ(bits, 768u) << "modulus bits in word 99";
        uint8_t n[391], exponent[391];
        uint16_t nSize = sizeof(n), eSize = sizeof(exponent);
        ASSERT_EQ(VANT_RSA_Get_PubKey(&pub, n, &nSize, exponent, &eSize), 0u);
        EXPECT_EQ(Bytes(exponent, exponent + eSize), Bytes(e, e + 3));
        PkeyPtr key = PublicKey(Bytes(n, n + nSize), Bytes(exponent, exponent + eSize));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 768);
        PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        EXPECT_EQ(EVP_PKEY_public_check(check.get()), 1);
        BnCtxPtr bnCtx(BN_CTX_new());
        EXPECT_EQ(BN_check_prime(ToBn(Bytes(n, n + nSize)).get(), bnCtx.get(), nullptr), 0) << "a composite modulus";

        Bytes sig = LibSign(priv, 3, kPss, 32, kMessage);
        EXPECT_TRUE(OsslVerify(key.get(), 3, kPss, 32, kMessage, sig)) << "the private key matches the public one";
        Bytes message = {'k', 'e', 'y'};
        Bytes cipher = OsslEncrypt(key.get(), kPss, 2, {}, message);
        uint8_t plain[96];
        uint16_t size = sizeof(plain);
        ASSERT_EQ(_KVQ_RSA_SCHEMES_Decrypt(&priv, nullptr, 2, nullptr, 0, kPss, cipher.data(), U16(cipher.size()), plain,
                                           &size, 0),
                  0u);
        EXPECT_EQ(Bytes(plain, plain + size), message);
    }
}

TEST_F(RsaTest, GeneratedPrimesMakeAKeyPair)
{
    const uint8_t e[3] = {0x01, 0x00, 0x01};
    uint32_t p[32], q[32];
    ASSERT_EQ(VANT_RSA_KG_GeneratePQprimes(e, 3, 512, 0, p, q, nullptr), 0u);
    ExpectRpc(2, 22, 2512);
    // 32-bit words, least significant first.
    auto number = [](const uint32_t *words) {
        Bytes le(reinterpret_cast<const uint8_t *>(words), reinterpret_cast<const uint8_t *>(words) + 64);
        return BnPtr(BN_lebin2bn(le.data(), 64, nullptr));
    };
    BnPtr bp = number(p), bq = number(q), be = ToBn(Bytes(e, e + 3)), gcd(BN_new()), p1(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    for (BIGNUM *prime : {bp.get(), bq.get()}) {
        EXPECT_EQ(BN_check_prime(prime, ctx.get(), nullptr), 1);
        EXPECT_EQ(BN_num_bits(prime), 512);
        BN_copy(p1.get(), prime);
        BN_sub_word(p1.get(), 1);
        BN_gcd(gcd.get(), p1.get(), be.get(), ctx.get());
        EXPECT_TRUE(BN_is_one(gcd.get())) << "p - 1 coprime to e";
    }
    EXPECT_NE(BN_cmp(bp.get(), bq.get()), 0);

    VANT_RSA_PrivKey_t priv;
    VANT_RSA_PubKey_t pub;
    ASSERT_EQ(VANT_RSA_KG_CalculateKeyPairFromPQ(e, 3, p, q, 512, 0, &priv, &pub, nullptr), 0u);
    uint8_t n[391], exponent[391];
    uint16_t nSize = sizeof(n), eSize = sizeof(exponent);
    ASSERT_EQ(VANT_RSA_Get_PubKey(&pub, n, &nSize, exponent, &eSize), 0u);
    BnPtr product(BN_new());
    BN_mul(product.get(), bp.get(), bq.get(), ctx.get());
    EXPECT_EQ(Bytes(n, n + nSize), BnBytes(product.get())) << "n = p q";
    PkeyPtr key = PublicKey(Bytes(n, n + nSize), Bytes(exponent, exponent + eSize));
    EXPECT_TRUE(OsslVerify(key.get(), 5, kPkcs1, 0, kMessage, LibSign(priv, 5, kPkcs1, 0, kMessage)));

    // A 512-bit number that is certainly not a prime and has no small factor, so that only a
    // primality test refuses it: the product of the P-256 field prime and group order. c - 1 is
    // coprime to e, and c shares no factor with q: nothing but its compositeness stands in the way.
    auto hex = [](const char *digits) {
        BIGNUM *b = nullptr;
        BN_hex2bn(&b, digits);
        return BnPtr(b);
    };
    BnPtr fieldPrime = hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    BnPtr groupOrder = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    BnPtr c(BN_new()), c1(BN_new());
    ASSERT_EQ(BN_check_prime(fieldPrime.get(), ctx.get(), nullptr), 1);
    ASSERT_EQ(BN_check_prime(groupOrder.get(), ctx.get(), nullptr), 1);
    ASSERT_EQ(BN_mul(c.get(), fieldPrime.get(), groupOrder.get(), ctx.get()), 1);
    ASSERT_EQ(BN_num_bits(c.get()), 512);
    ASSERT_EQ(BN_check_prime(c.get(), ctx.get(), nullptr), 0);
    BN_copy(c1.get(), c.get());
    BN_sub_word(c1.get(), 1);
    BN_gcd(gcd.get(), c1.get(), be.get(), ctx.get());
    ASSERT_TRUE(BN_is_one(gcd.get())) << "c - 1 coprime to e";
    uint32_t composite[32] = {};
    ASSERT_EQ(BN_bn2lebinpad(c.get(), reinterpret_cast<uint8_t *>(composite), 64), 64);
    EXPECT_EQ(VANT_RSA_KG_CalculateKeyPairFromPQ(e, 3, composite, q, 512, 0, &priv, &pub, nullptr), VANT_RSA_INVALID_ARG)
        << "not a prime";
}

// Engine refusals: a bad key or argument gives the invalid-argument code, a buffer too small the
// second code, a failed decryption the failure code; nothing is written past any buffer.
TEST_F(RsaTest, EngineRefusalsReachTheCaller)
{
    VANT_RSA_PrivKey_t zeroPriv{};
    VANT_RSA_PubKey_t zeroPub{};
    Bytes data = kMessage;
    Guarded out(392);
    uint16_t size = 392;
    struct Case {
        const char *name;
        uint32_t code, expected;
    };
    const OsslRsa &k = *ossl_;
    Bytes badDp = k.dP;
    badDp.back() ^= 2;
    VANT_RSA_PrivKey_t built;
    const Case cases[] = {
        {"zero public key", VANT_RSA_PRIM_Encrypt(&zeroPub, nullptr, data.data(), 4, nullptr), VANT_RSA_INVALID_ARG},
        {"zero private key", (size = 392, _KVQ_RSA_Sign(nullptr, &zeroPriv, 3, 0, 0, data.data(), 4, out.data(), &size, 0)),
         VANT_RSA_INVALID_ARG},
        {"CRT parts that disagree",
         VANT_RSA_Build_PrivKeyCRT(&built, k.p.data(), U16(k.p.size()), k.q.data(), U16(k.q.size()), badDp.data(),
                                   U16(badDp.size()), k.dQ.data(), U16(k.dQ.size()), k.qInv.data(), U16(k.qInv.size())),
         VANT_RSA_INVALID_ARG},
        {"hash mode 6", (size = 392, _KVQ_RSA_Sign(nullptr, &crt_, 6, 0, 0, data.data(), 4, out.data(), &size, 0)),
         VANT_RSA_INVALID_ARG},
        {"scheme 2", (size = 392, _KVQ_RSA_Sign(nullptr, &crt_, 3, 2, 0, data.data(), 4, out.data(), &size, 0)),
         VANT_RSA_INVALID_ARG},
        {"salt too long", (size = 392, _KVQ_RSA_Sign(nullptr, &crt_, 5, 1, 63, data.data(), 4, out.data(), &size, 0)),
         VANT_RSA_INVALID_ARG},
        {"message too long for OAEP",
         _KVQ_RSA_SCHEMES_Encrypt(&pub_, nullptr, 5, nullptr, 0, 1, Bytes(63).data(), 63, out.data(), 0),
         VANT_RSA_INVALID_ARG},
        {"key bits not a multiple of 16", VANT_RSA_KG_GenerateKeyPair(k.e.data(), U16(k.e.size()), 520, nullptr, nullptr),
         VANT_RSA_INVALID_ARG},
        {"even exponent", VANT_RSA_KG_GenerateKeyPair(Bytes{2}.data(), 1, 512, nullptr, nullptr), VANT_RSA_INVALID_ARG},
        {"prime bits", VANT_RSA_KG_GeneratePQprimes(k.e.data(), U16(k.e.size()), 100, 0, nullptr, nullptr, nullptr),
         VANT_RSA_INVALID_ARG},
        {"extended form 2", KVQ_RSA_KG_ExtendGenerateKeyPair(k.e.data(), U16(k.e.size()), 512, 2, nullptr, nullptr, nullptr),
         VANT_RSA_INVALID_ARG},
        {"bad padding",
         (size = 392, _KVQ_RSA_SCHEMES_Decrypt(&crt_, nullptr, 3, nullptr, 0, 1, Bytes(128, 0x11).data(), 128, out.data(),
                                                &size, 0)),
         VANT_RSA_ERROR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.code, c.expected) << c.name;
    EXPECT_TRUE(out.Untouched()) << "no refused call wrote its output";

    // Buffers too small for what the engine produces.
    Guarded sig(127);
    size = 127;
    EXPECT_EQ(_KVQ_RSA_Sign(nullptr, &crt_, 3, 0, 0, data.data(), 4, sig.data(), &size, 0), VANT_RSA_SECOND);
    EXPECT_EQ(size, 127u);
    EXPECT_TRUE(sig.Untouched());
    Bytes cipher = OsslEncrypt(k.key.get(), kPkcs1, 0, {}, data);
    Guarded plain(data.size() - 1);
    size = U16(plain.size());
    EXPECT_EQ(_KVQ_RSA_SCHEMES_Decrypt(&crt_, nullptr, 0, nullptr, 0, 0, cipher.data(), U16(cipher.size()), plain.data(),
                                       &size, 0),
              VANT_RSA_SECOND);
    EXPECT_TRUE(plain.Untouched());
    Guarded n(391), e(2);
    uint16_t nSize = 391, eSize = 2;
    EXPECT_EQ(VANT_RSA_Get_PubKey(&pub_, n.data(), &nSize, e.data(), &eSize), VANT_RSA_SECOND) << "a 3-byte exponent";
    EXPECT_TRUE(n.Untouched()) << "the modulus, which fits, is not written either";
    EXPECT_TRUE(e.Untouched());
}

// An engine answer that overruns the caller's second buffer is refused as a whole: the first
// output, which fits, is not written either.
TEST_F(RsaTest, SizedOutputsAreTakenTogether)
{
    sepq::SetReplyHook([](uint32_t nr, uint8_t *rec, int err) {
        if (nr != 0x13 || err != 0)
            return err;
        const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
        uint8_t *p = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(sepq::ReadField(cmd, rec, "params")));
        uint16_t produced = 9;
        std::memcpy(p + 830, &produced, 2);   // the exponent's produced size
        return 0;
    });
    Guarded n(391), e(4);
    uint16_t nSize = 391, eSize = 4;
    EXPECT_EQ(VANT_RSA_Get_PubKey(&pub_, n.data(), &nSize, e.data(), &eSize), VANT_RSA_INVALID_ARG);
    EXPECT_EQ(nSize, 391u);
    EXPECT_EQ(eSize, 4u);
    EXPECT_TRUE(n.Untouched());
    EXPECT_TRUE(e.Untouched());
    sepq::SetReplyHook(nullptr);
}

} // namespace
