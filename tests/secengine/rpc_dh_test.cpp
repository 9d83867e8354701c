// Diffie-Hellman through the library against OpenSSL used on its own: agreements between a
// library party and an OpenSSL party give the same secret, X9.42 secret data equals OpenSSL's
// concatenation KDF (X9.63 form: H(Z || counter || info)) over ZZ (ZZ1 || ZZ2 for the hybrid
// form), generated domain parameters pass OpenSSL's checks and the engine's own check, and
// refusals reach the caller with nothing written past its buffers.
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include "rpc_fixture.h"

namespace {

// The domain of OpenSSL's named group with a 160-bit subgroup, and parties on it.
struct Group {
    // The same domain in two forms: params is what OpenSSL generates keys from, the byte strings
    // are what the library calls take. They must describe the same numbers, or the two parties
    // can't agree.
    PkeyPtr params;
    Bytes p, q, g;
};

Group NamedGroup()
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "dh_1024_160", 0);
    Group g;
    // DHX is OpenSSL's key type for X9.42 domains, which carry q beside p and g.
    g.params = KeyFromData("DHX", EVP_PKEY_KEY_PARAMETERS, bld);
    EXPECT_NE(g.params, nullptr);
    EVP_PKEY *key = g.params.get();
    // The numbers are read back from OpenSSL's own key and not written out here, so both sides are
    // sure to use one domain.
    g.p = KeyParam(key, OSSL_PKEY_PARAM_FFC_P);
    g.q = KeyParam(key, OSSL_PKEY_PARAM_FFC_Q);
    g.g = KeyParam(key, OSSL_PKEY_PARAM_FFC_G);
    return g;
}

// Without a public value the result is a bare domain, fit for key generation or a parameter check;
// with one it is a peer's public key.
PkeyPtr DomainKey(const Bytes &p, const Bytes &q, const Bytes &g, const Bytes &pub = {})
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    // The builder refers to these numbers until the parameter list is made from it, so they have
    // to outlive the KeyFromData call at the end.
    BnPtr bp = ToBn(p), bq = ToBn(q), bg = ToBn(g), by = ToBn(pub);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, bp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, bq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, bg.get());
    if (!pub.empty())
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, by.get());
    return KeyFromData("DHX", pub.empty() ? EVP_PKEY_KEY_PARAMETERS : EVP_PKEY_PUBLIC_KEY, bld);
}

// Each call makes a fresh key pair on the group's domain; the caller owns it.
PkeyPtr OsslParty(const Group &group)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, group.params.get(), nullptr));
    EVP_PKEY *key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &key), 1);
    return PkeyPtr(key);
}

// OpenSSL's shared value with a peer's public value, padded to the prime's size.
Bytes OsslDerive(EVP_PKEY *own, const Group &group, const Bytes &peer)
{
    // The peer arrives as bare bytes, as it would from the library, and has to be put on the same
    // domain before OpenSSL accepts it for the derivation.
    PkeyPtr peerKey = DomainKey(group.p, group.q, group.g, peer);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    // Without padding OpenSSL drops leading zero bytes: a shared value starting with 00 would come
    // back as 127 bytes for a 128-byte prime. Now and then the comparison with the library would
    // then fail, and the KDF would hash a different input.
    EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1);
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()), 1);
    Bytes out(group.p.size());
    size_t size = out.size();
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &size), 1);
    out.resize(size);
    return out;
}

// The expected value for the library's X9.42 output. Each round hashes z, a counter and info, and
// the last round is cut to fit: 100 bytes from a 32-byte digest take three full rounds and 4 bytes
// of a fourth.
Bytes X963Kdf(uint32_t hashMode, const Bytes &z, const Bytes &info, size_t size)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    OSSL_PARAM params[4] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>(EVP_MD_get0_name(HashOfMode(hashMode))), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(z.data()), z.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t *>(info.data()), info.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(size);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

// Keeps the low 16 bits without a check, so 65536 would become 0. The buffers in these tests hold
// 384 bytes at most.
uint16_t U16(size_t n)
{
    return static_cast<uint16_t>(n);
}

class DhTest : public RpcTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, so the library is ready before a test makes keys.
        RpcTest::SetUp();
        group_ = NamedGroup();
        // The tests pass 128 as a literal size for this group, so any other size must stop them
        // here.
        ASSERT_EQ(group_.p.size(), 128u);
    }

    // A library key pair on the group (private bits 0: the engine's choice).
    void LibParty(Bytes *priv, Bytes *pub, uint16_t bits = 0, bool withQ = true)
    {
        uint8_t block[820] = {};
        // Both outputs start at 384 bytes, the capacity named in the call, and are cut to the
        // returned sizes afterwards.
        priv->assign(384, 0);
        pub->assign(384, 0);
        uint16_t privSize = 384, pubSize = 384;
        // A fatal assertion leaves this helper but not the calling test. After a failure both
        // vectors keep their 384 zero bytes, and the checks in the test fail in turn. Leaving out
        // q means a null pointer together with size 0.
        ASSERT_EQ(_KVQ_DH_GeneratePubPrv(group_.p.data(), U16(group_.p.size()), group_.g.data(), U16(group_.g.size()), bits,
                                         withQ ? group_.q.data() : nullptr, withQ ? U16(group_.q.size()) : 0, 0, block,
                                         nullptr, priv->data(), &privSize, pub->data(), &pubSize),
                  0u);
        priv->resize(privSize);
        pub->resize(pubSize);
    }

    // The helpers read the group from here at each call, so a test can move both parties to
    // another domain by replacing it.
    Group group_;
};

// Checks a library key pair three ways: its public value against OpenSSL's arithmetic, the shared
// secret against an OpenSSL party, and the public value with the library's own check.
TEST_F(DhTest, GeneratedKeysAgreeWithAnOpenSslParty)
{
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr p = ToBn(group_.p), q = ToBn(group_.q), g = ToBn(group_.g), check(BN_new());
    struct Case {
        uint16_t bits;
        bool withQ;
    };
    // The private size is left open or fixed, with q and without it. 150 bits stay below the
    // 160-bit q; 512 bits would exceed it and are therefore asked for without q.
    for (const Case &c : {Case{0, true}, Case{150, true}, Case{0, false}, Case{512, false}}) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << (c.withQ ? " with q" : " without q"));
        Bytes priv, pub;
        LibParty(&priv, &pub, c.bits, c.withQ);
        EXPECT_EQ(pub.size(), 128u) << "at the prime's size";
        BnPtr x = ToBn(priv), y = ToBn(pub);
        BN_mod_exp(check.get(), g.get(), x.get(), p.get(), ctx.get());
        EXPECT_EQ(BN_cmp(check.get(), y.get()), 0) << "public = g^private mod p";
        // With 0 the engine chooses the size, so there is no number to compare with.
        if (c.bits != 0) {
            EXPECT_EQ(BN_num_bits(x.get()), c.bits);
        }
        // A private value must lie below q when q is given; without q there is no such bound to
        // check.
        if (c.withQ) {
            EXPECT_LT(BN_cmp(x.get(), q.get()), 0);
        }

        PkeyPtr theirs = OsslParty(group_);
        Bytes theirPub = KeyParam(theirs.get(), OSSL_PKEY_PARAM_PUB_KEY);
        uint8_t block[820] = {};
        // Exactly as large as the secret, so one byte too many lands in the guard.
        Guarded secret(128);
        uint16_t size = 128;
        ASSERT_EQ(VANT_DH_GetSecretKey(group_.p.data(), 128, priv.data(), U16(priv.size()), theirPub.data(),
                                       U16(theirPub.size()), block, nullptr, secret.data(), &size),
                  0u);
        EXPECT_EQ(size, 128u);
        // Each side uses its own private key and the other's public value: the library has priv
        // and theirPub, OpenSSL has theirs and pub.
        EXPECT_EQ(secret.Written(size), OsslDerive(theirs.get(), group_, pub)) << "the same secret on both sides";
        EXPECT_TRUE(secret.GuardIntact());
        EXPECT_EQ(VANT_DH_CheckPubKey(group_.p.data(), 128, group_.g.data(), U16(group_.g.size()), pub.data(), 128), 0u);
    }
}

TEST_F(DhTest, X942SecretDataEqualsOpenSslKdf)
{
    VANT_KDF_OtherInfo_t other{};
    const char *parts[5] = {"algorithm", "", "party U", "party V", "suppPub"};
    Bytes info;
    // The expected info is the plain joining of the parts, with no lengths, separators or
    // terminators between them. The empty second part adds nothing, so the result is 9 + 0 + 7 + 7
    // + 7 = 30 bytes.
    for (int i = 0; i < 5; i++) {
        size_t n = std::strlen(parts[i]);
        std::memcpy(other.part[i].data, parts[i], n);
        other.part[i].size = static_cast<uint32_t>(n);
        info.insert(info.end(), parts[i], parts[i] + n);
    }
    // Two key pairs on each side, because the hybrid form mixes two agreements; the single form
    // uses the first pair alone.
    Bytes priv1, pub1, priv2, pub2;
    LibParty(&priv1, &pub1);
    LibParty(&priv2, &pub2);
    PkeyPtr theirs1 = OsslParty(group_), theirs2 = OsslParty(group_);
    Bytes their1 = KeyParam(theirs1.get(), OSSL_PKEY_PARAM_PUB_KEY), their2 = KeyParam(theirs2.get(), OSSL_PKEY_PARAM_PUB_KEY);
    Bytes zz1 = OsslDerive(theirs1.get(), group_, pub1), zz2 = OsslDerive(theirs2.get(), group_, pub2);
    // The order counts, since the KDF hashes the bytes as they stand: 128 bytes of the first
    // secret, then 128 of the second.
    Bytes hybrid = zz1;
    hybrid.insert(hybrid.end(), zz2.begin(), zz2.end());
    // Covers the hash modes from 1 to 5; mode 6 is among the refusals further down.
    for (uint32_t hashMode = 1; hashMode <= 5; hashMode++) {
        SCOPED_TRACE(hashMode);
        Guarded secret(100);
        ASSERT_EQ(VANT_DH_X942_GetSecretData(group_.p.data(), 128, priv1.data(), U16(priv1.size()), their1.data(),
                                             U16(their1.size()), &other, hashMode, 0, nullptr, secret.data(), 100),
                  0u);
        ExpectRpc(9, 4, 1916);
        EXPECT_EQ(secret.Written(100), X963Kdf(hashMode, zz1, info, 100));
        EXPECT_TRUE(secret.GuardIntact());

        Guarded both(100);
        ASSERT_EQ(VANT_DH_X942_HybridGetSecretData(group_.p.data(), 128, priv1.data(), U16(priv1.size()), their1.data(),
                                                   U16(their1.size()), priv2.data(), U16(priv2.size()), their2.data(),
                                                   U16(their2.size()), &other, hashMode, 0, nullptr, both.data(), 100),
                  0u);
        ExpectRpc(9, 5, 2692);
        EXPECT_EQ(both.Written(100), X963Kdf(hashMode, hybrid, info, 100)) << "ZZ1 || ZZ2";
        EXPECT_TRUE(both.GuardIntact());
    }
    // A null pointer for the other information must give the same bytes as an empty info string,
    // not an error.
    Guarded plain(32);
    ASSERT_EQ(VANT_DH_X942_GetSecretData(group_.p.data(), 128, priv1.data(), U16(priv1.size()), their1.data(),
                                         U16(their1.size()), nullptr, 3, 0, nullptr, plain.data(), 32),
              0u);
    EXPECT_EQ(plain.Written(32), X963Kdf(3, zz1, {}, 32)) << "without other information";
}

// Domain parameters derived from a seed: p and q prime, q dividing p - 1, g of order q; the same
// seed gives the same parameters, and the engine's check accepts them only with their seed.
TEST_F(DhTest, DomainParametersPassOpenSslChecks)
{
    // Larger than a 512-bit domain needs; the checks below cut each number to its real length.
    uint8_t p[384], q[384], g[384], j[384], seed[384];
    uint32_t gSize = sizeof(g), jSize = sizeof(j), counter = 0;
    ASSERT_EQ(VANT_DH_CreateDomainParams(512, 160, 160, p, q, g, &gSize, j, &jSize, seed, 0, &counter), 0u);
    ExpectRpc(9, 6, 1976);
    ASSERT_EQ(gSize, 64u) << "g at the prime's size";
    // A 512-bit p divided by a 160-bit q has at most 512 - 160 + 1 = 353 bits, and 353 bits take
    // 45 bytes.
    ASSERT_EQ(jSize, 45u) << "(p - 1)/q at the size of 353 bits";
    // No size comes back for p, q and the seed, so their lengths follow from the bits requested:
    // 512 / 8 = 64 and 160 / 8 = 20.
    Bytes pb(p, p + 64), qb(q, q + 20), gb(g, g + gSize), seedBytes(seed, seed + 20);
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr bp = ToBn(pb), bq = ToBn(qb), bg = ToBn(gb), bj = ToBn(Bytes(j, j + jSize)), check(BN_new()), rem(BN_new());
    EXPECT_EQ(BN_num_bits(bp.get()), 512);
    EXPECT_EQ(BN_num_bits(bq.get()), 160);
    EXPECT_EQ(BN_check_prime(bp.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(BN_check_prime(bq.get(), ctx.get(), nullptr), 1);
    // Rebuilds p as q times j plus 1. One comparison thus proves that q divides p - 1 and that j
    // is the right cofactor.
    BN_mul(check.get(), bq.get(), bj.get(), ctx.get());
    BN_add_word(check.get(), 1);
    EXPECT_EQ(BN_cmp(check.get(), bp.get()), 0) << "p - 1 = q (p - 1)/q";
    // Since q is prime, g^q = 1 leaves just 1 or q as the order of g. The check that g is greater
    // than 1 rules out the first.
    BN_mod_exp(check.get(), bg.get(), bq.get(), bp.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(check.get())) << "g of order q";
    EXPECT_GT(BN_cmp(bg.get(), BN_value_one()), 0);
    PkeyPtr domain = DomainKey(pb, qb, gb);
    ASSERT_NE(domain, nullptr);
    PkeyCtxPtr paramCheck(EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_param_check(paramCheck.get()), 1);

    // The seed length is in bits, 160 for the 20 bytes. With a seed the engine also checks that
    // the parameters come from it; with a null seed and length 0, as in the next call, it judges
    // the numbers alone.
    EXPECT_EQ(VANT_DH_CheckDomainParams(p, 64, q, 20, g, gSize, seed, 160, 0), 0u) << "valid, from this seed";
    EXPECT_EQ(VANT_DH_CheckDomainParams(p, 64, q, 20, g, gSize, nullptr, 0, 0), 0u) << "valid";
    Bytes otherSeed = seedBytes;
    // One flipped bit: the numbers are still a valid domain, so the refusal can come only from the
    // seed.
    otherSeed[0] ^= 1;
    EXPECT_EQ(VANT_DH_CheckDomainParams(p, 64, q, 20, g, gSize, otherSeed.data(), 160, 0), 1u) << "another seed";
    Bytes otherG = gb;
    otherG.back() ^= 2;
    EXPECT_EQ(VANT_DH_CheckDomainParams(p, 64, q, 20, otherG.data(), gSize, nullptr, 0, 0), 1u) << "g of another order";
    // This needs the named group's p and g, so it has to run before group_ is replaced at the end
    // of the test.
    EXPECT_EQ(VANT_DH_CheckDomainParams(group_.p.data(), 128, q, 20, group_.g.data(), 128, nullptr, 0, 0), 1u)
        << "q does not divide p - 1";

    // The caller's seed (mode 1) gives the same parameters again.
    uint8_t p2[384], q2[384], g2[384];
    uint32_t g2Size = sizeof(g2), counter2 = 0;
    // The same sizes and the first run's seed must reproduce p, q, g and the counter. The cofactor
    // is not asked for, which its null pointers allow.
    ASSERT_EQ(VANT_DH_CreateDomainParams(512, 160, 160, p2, q2, g2, &g2Size, nullptr, nullptr, seed, 1, &counter2), 0u);
    EXPECT_EQ(Bytes(p2, p2 + 64), pb);
    EXPECT_EQ(Bytes(q2, q2 + 20), qb);
    EXPECT_EQ(Bytes(g2, g2 + g2Size), gb);
    EXPECT_EQ(counter2, counter);
    EXPECT_EQ(Bytes(seed, seed + 20), seedBytes) << "the seed comes back as it went";

    // A party on the generated domain agrees with an OpenSSL party.
    Group generated{PkeyPtr(), pb, qb, gb};
    generated.params = DomainKey(pb, qb, gb);
    // From here on LibParty and OsslParty work on the generated domain, which shows that it serves
    // for real agreements and not just for checks.
    group_ = std::move(generated);
    Bytes priv, pub;
    LibParty(&priv, &pub);
    PkeyPtr theirs = OsslParty(group_);
    Bytes theirPub = KeyParam(theirs.get(), OSSL_PKEY_PARAM_PUB_KEY);
    uint8_t block[820] = {}, secret[64];
    uint16_t size = sizeof(secret);
    ASSERT_EQ(VANT_DH_GetSecretKey(p, 64, priv.data(), U16(priv.size()), theirPub.data(), U16(theirPub.size()), block,
                                   nullptr, secret, &size),
              0u);
    EXPECT_EQ(Bytes(secret, secret + size), OsslDerive(theirs.get(), group_, pub));
}

TEST_F(DhTest, EngineRefusalsReachTheCaller)
{
    Bytes priv, pub;
    LibParty(&priv, &pub);
    // p is odd, so lowering its last byte can't borrow. The result has two uses: as a public value
    // it is p - 1, whose powers are just 1 and p - 1, and in place of the prime it is an even
    // number.
    Bytes pMinus1 = group_.p;
    pMinus1.back() -= 1;
    uint8_t block[820] = {};
    // Two buffers are one byte short on purpose: 127 for a 128-byte secret and 95 for the 96 bytes
    // of a 768-bit g.
    Guarded out(384), secret(127), domainG(95);
    uint16_t size = 384, privSize = 384, pubSize = 384;
    uint32_t gSize = 95, jSize = 384;
    const Bytes bigQ(21, 0xFF);
    struct Case {
        const char *name;
        uint32_t code, expected;
    };
    // The calls happen while this table is built, from top to bottom, and the loop below merely
    // compares the codes. The size is set inside the entries because the call takes it by address
    // and may change it.
    const Case cases[] = {
        {"peer's public value p - 1",
         (size = 384, VANT_DH_GetSecretKey(group_.p.data(), 128, priv.data(), U16(priv.size()), pMinus1.data(), 128, block,
                                           nullptr, out.data(), &size)),
         VANT_DH_INVALID_ARG},
        {"an even prime",
         (size = 384, VANT_DH_GetSecretKey(pMinus1.data(), 128, priv.data(), U16(priv.size()), pub.data(), 128, block,
                                           nullptr, out.data(), &size)),
         VANT_DH_INVALID_ARG},
        {"private bits beyond q",
         _KVQ_DH_GeneratePubPrv(group_.p.data(), 128, group_.g.data(), 128, 160, group_.q.data(), U16(group_.q.size()), 0,
                                block, nullptr, out.data(), &privSize, nullptr, nullptr),
         VANT_DH_INVALID_ARG},
        {"q not dividing p - 1",
         _KVQ_DH_GeneratePubPrv(group_.p.data(), 128, group_.g.data(), 128, 0, bigQ.data(), U16(bigQ.size()), 0, block,
                                nullptr, nullptr, nullptr, out.data(), &pubSize),
         VANT_DH_INVALID_ARG},
        {"X9.42 hash mode 6",
         VANT_DH_X942_GetSecretData(group_.p.data(), 128, priv.data(), U16(priv.size()), pub.data(), 128, nullptr, 6, 0,
                                    nullptr, out.data(), 32),
         VANT_DH_INVALID_ARG},
        {"X9.42 secret of 0 bytes",
         VANT_DH_X942_GetSecretData(group_.p.data(), 128, priv.data(), U16(priv.size()), pub.data(), 128, nullptr, 3, 0,
                                    nullptr, nullptr, 0),
         VANT_DH_INVALID_ARG},
        {"domain of 500 bits",
         VANT_DH_CreateDomainParams(500, 160, 160, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
         VANT_DH_INVALID_ARG},
        {"domain q of 32 bits",
         VANT_DH_CreateDomainParams(768, 32, 160, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
         VANT_DH_INVALID_ARG},
        {"caller's seed missing",
         VANT_DH_CreateDomainParams(768, 160, 160, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr),
         VANT_DH_INVALID_ARG},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.code, c.expected) << c.name;
    // The refused calls that name an output share this buffer, so one check after the loop covers
    // them all.
    EXPECT_TRUE(out.Untouched());

    PkeyPtr theirs = OsslParty(group_);
    Bytes theirPub = KeyParam(theirs.get(), OSSL_PKEY_PARAM_PUB_KEY);
    // One byte less than the secret needs. This gives a different code from a bad argument, and
    // the size must stay at 127.
    size = 127;
    EXPECT_EQ(VANT_DH_GetSecretKey(group_.p.data(), 128, priv.data(), U16(priv.size()), theirPub.data(),
                                   U16(theirPub.size()), block, nullptr, secret.data(), &size),
              VANT_DH_SECOND)
        << "no room for the secret";
    EXPECT_EQ(size, 127u);
    EXPECT_TRUE(secret.Untouched());
    // The calls in the table had both sizes by address, so they are set again.
    privSize = 384;
    // Just the public value lacks room. The private one would fit, but half a key pair must not be
    // handed out, so both buffers have to stay untouched.
    pubSize = 127;
    Guarded privOut(384), pubOut(127);
    EXPECT_EQ(_KVQ_DH_GeneratePubPrv(group_.p.data(), 128, group_.g.data(), 128, 0, group_.q.data(), U16(group_.q.size()),
                                     0, block, nullptr, privOut.data(), &privSize, pubOut.data(), &pubSize),
              VANT_DH_SECOND);
    EXPECT_TRUE(privOut.Untouched()) << "neither output written";
    EXPECT_TRUE(pubOut.Untouched());
    // Only g and the size of the cofactor are passed; the other outputs may be null, and the short
    // g alone decides the result.
    EXPECT_EQ(VANT_DH_CreateDomainParams(768, 160, 160, nullptr, nullptr, domainG.data(), &gSize, nullptr, &jSize, nullptr,
                                         0, nullptr),
              VANT_DH_SECOND)
        << "g needs 96 bytes";
    EXPECT_TRUE(domainG.Untouched());
    // The check answers 0 for a valid public value and 1 for a refused one. Both ends of the range
    // are tried, p - 1 here and 1 in the next call, as each would confine the secret to one or two
    // values.
    EXPECT_EQ(VANT_DH_CheckPubKey(group_.p.data(), 128, group_.g.data(), 128, pMinus1.data(), 128), 1u);
    EXPECT_EQ(VANT_DH_CheckPubKey(group_.p.data(), 128, group_.g.data(), 128, Bytes{1}.data(), 1), 1u);
}

} // namespace
