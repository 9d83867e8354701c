// Elliptic curves through the library against OpenSSL used on its own, on both domains (1 P-256,
// 2 P-384): ECDSA signatures (r || s) verify on the other side in one call and in parts, ECDH
// agreements with an OpenSSL party give the same secret, textbook EC ElGamal round-trips with
// OpenSSL's curve arithmetic, public points are taken where OpenSSL's key check takes them, and
// refusals reach the caller with nothing written.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "rpc_fixture.h"

namespace {

// One row per curve: word is the number the library's calls take, name and nid select the same
// curve in OpenSSL. The single bytes field serves for coordinate, scalar and signature half alike,
// because on both curves the order is as long as the field. From 32 follow a 65-byte uncompressed
// point, a 64-byte signature and a 128-byte ElGamal cipher; from 48 follow 97, 96 and 192.
struct Domain {
    uint32_t word;
    const char *name;
    int nid;
    uint32_t bytes;
};
const Domain kDomains[] = {{1, "P-256", NID_X9_62_prime256v1, 32}, {2, "P-384", NID_secp384r1, 48}};

// One deleter with two overloads, so that both pointer types below can share it.
struct GroupFree {
    void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
    void operator()(EC_POINT *p) const { EC_POINT_free(p); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, GroupFree>;

// An OpenSSL key on a domain, with the library's copies of it.
struct Party {
    PkeyPtr key;
    Bytes scalar, point;   // big-endian scalar, uncompressed point
    VANT_ECPKI_PrivKey_t priv;
    VANT_ECPKI_PubKey_t pub;
};

// Generates the key in OpenSSL and hands its raw scalar and point to the library, so both sides
// hold the same pair. Failures are recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value; the caller carries on with the party it gets.
Party MakeParty(const Domain &d)
{
    Party p;
    p.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", d.name));
    p.scalar = KeyParam(p.key.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.bytes);
    size_t size = 0;
    // The call with a null buffer only reports the length; the second call fills the resized
    // vector.
    EVP_PKEY_get_octet_string_param(p.key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size);
    p.point.resize(size);
    EVP_PKEY_get_octet_string_param(p.key.get(), OSSL_PKEY_PARAM_PUB_KEY, p.point.data(), size, &size);
    EXPECT_EQ(VANT_ECPKI_BuildPrivKey(d.word, p.scalar.data(), static_cast<uint32_t>(p.scalar.size()), &p.priv), 0u);
    EXPECT_EQ(_KVQ_ECPKI_BuildPublKey(d.word, p.point.data(), static_cast<uint32_t>(p.point.size()), 0, &p.pub), 0u);
    return p;
}

// An OpenSSL public key from an uncompressed point.
PkeyPtr PublicKey(const Domain &d, const Bytes &point)
{
    // The bytes go to OpenSSL as they come, so a compressed, truncated or one-byte point can be
    // passed as well. A caller with such input must be ready for a null key.
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    // A length of 0 makes OpenSSL measure the string itself. The builder keeps pointers to the
    // name and the point, not copies, so both must outlive the building of the key.
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, d.name, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    return KeyFromData("EC", EVP_PKEY_PUBLIC_KEY, bld);
}

// r || s to DER and back.
Bytes ToDer(const Bytes &rs)
{
    // Both halves have equal width, so the middle of the buffer is where s begins: byte 32 of 64,
    // or byte 48 of 96.
    size_t half = rs.size() / 2;
    ECDSA_SIG *sig = ECDSA_SIG_new();
    // set0 hands both numbers over to the signature object, which frees them with itself; freeing
    // them here too would be a double free.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
    // A null output pointer makes OpenSSL allocate the DER buffer, which is why it is released
    // with OPENSSL_free after the copy.
    unsigned char *der = nullptr;
    int size = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + size);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// DER integers vary in length: leading zero bytes are dropped, and a 00 is put in front when the
// top bit is set. Each number is therefore brought back to the curve's fixed width before the two
// are joined, as the library's format has no lengths in it.
Bytes FromDer(const Bytes &der, uint32_t bytes)
{
    // The decoder moves this pointer past what it has read, so it gets a separate variable.
    const unsigned char *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes rs = BnBytes(ECDSA_SIG_get0_r(sig), bytes), s = BnBytes(ECDSA_SIG_get0_s(sig), bytes);
    rs.insert(rs.end(), s.begin(), s.end());
    ECDSA_SIG_free(sig);
    return rs;
}

// Rebuilds the DER form that OpenSSL expects and lets it hash the data itself. Only a result of 1
// counts as verified; a mismatch (0) and an error (negative) both come back as false.
bool OsslVerify(EVP_PKEY *key, uint32_t hashMode, const Bytes &data, const Bytes &rs)
{
    Bytes der = ToDer(rs);
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_DigestVerifyInit(md.get(), nullptr, HashOfMode(hashMode), nullptr, key);
    return EVP_DigestVerify(md.get(), der.data(), der.size(), data.data(), data.size()) == 1;
}

// Signs with OpenSSL and returns the fixed-width form that the library's verify calls take.
Bytes OsslSign(EVP_PKEY *key, uint32_t hashMode, const Bytes &data, uint32_t bytes)
{
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_DigestSignInit(md.get(), nullptr, HashOfMode(hashMode), nullptr, key);
    // Ample room: for P-384 the DER form takes at most 104 bytes, two integers of 2 + 49 bytes and
    // a 2-byte sequence header. The size goes in as the capacity and comes out as the length used.
    Bytes der(256);
    size_t size = der.size();
    EXPECT_EQ(EVP_DigestSign(md.get(), der.data(), &size, data.data(), data.size()), 1);
    der.resize(size);
    return FromDer(der, bytes);
}

// 15 bytes; the tests in parts split them at offsets 4 and 9.
const Bytes kData = {'e', 'l', 'l', 'i', 'p', 't', 'i', 'c', ' ', 'c', 'u', 'r', 'v', 'e', 's'};

class EccTest : public RpcTest {};

TEST_F(EccTest, EcdsaVerifiesOnTheOtherSide)
{
    for (const Domain &d : kDomains) {
        Party party = MakeParty(d);
        for (uint32_t hashMode = 1; hashMode <= 5; hashMode++) {
            SCOPED_TRACE(testing::Message() << d.name << " hash mode " << hashMode);
            // More than either curve needs (64 or 96 bytes), so the size that comes back must have
            // been set by the call.
            Bytes sig(146);
            uint32_t size = 146;
            ASSERT_EQ(VANT_ECDSA_Sign(nullptr, &party.priv, hashMode, kData.data(), static_cast<uint32_t>(kData.size()),
                                      sig.data(), &size),
                      0u);
            ASSERT_EQ(size, 2 * d.bytes) << "r || s at the curve's size";
            sig.resize(size);
            EXPECT_TRUE(OsslVerify(party.key.get(), hashMode, kData, sig));

            Bytes theirs = OsslSign(party.key.get(), hashMode, kData, d.bytes);
            EXPECT_EQ(VANT_ECDSA_Verify(nullptr, &party.pub, hashMode, theirs.data(), size, kData.data(),
                                        static_cast<uint32_t>(kData.size())),
                      0u);
            // One flipped bit in r leaves the length right, so the expected answer is 1, the
            // result for a signature that does not match, and not the code for a bad argument.
            theirs[1] ^= 0x80;
            EXPECT_EQ(VANT_ECDSA_Verify(nullptr, &party.pub, hashMode, theirs.data(), size, kData.data(),
                                        static_cast<uint32_t>(kData.size())),
                      1u);
        }
    }
}

// In parts, over data split unevenly: signatures OpenSSL and the one-shot call accept, and
// verification results equal to the one-shot call's.
TEST_F(EccTest, MultiPartEcdsaEqualsOneShot)
{
    for (const Domain &d : kDomains) {
        SCOPED_TRACE(d.name);
        Party party = MakeParty(d);
        VANT_ECDSA_SignContext_t sctx;
        ASSERT_EQ(VANT_ECDSA_SignInit(&sctx, &party.priv, 4), 0u);
        ASSERT_EQ(VANT_ECDSA_SignUpdate(&sctx, kData.data(), 4), 0u);
        // An empty update in the middle must succeed and leave the running hash as it was; the
        // signature check further down would show a difference.
        ASSERT_EQ(VANT_ECDSA_SignUpdate(&sctx, kData.data() + 4, 0), 0u);
        // From here on only the copy is used, so the state must work at a different address from
        // the one it was started at.
        VANT_ECDSA_SignContext_t moved = sctx;   // the block may move between calls
        ASSERT_EQ(VANT_ECDSA_SignUpdate(&moved, kData.data() + 4, static_cast<uint32_t>(kData.size() - 4)), 0u);
        uint8_t block[880] = {};
        // One byte short of the signature: 63 or 95.
        Guarded small(2 * d.bytes - 1);
        uint32_t size = static_cast<uint32_t>(small.size());
        // Running out of room must not use up the context: the same one is finished again below
        // with a larger buffer and has to give a valid signature.
        EXPECT_EQ(_KVQ_ECDSA_SignFinish(&moved, small.data(), &size, 0, block), VANT_ECC_SECOND);
        EXPECT_TRUE(small.Untouched());
        Bytes sig(146);
        size = 146;
        ASSERT_EQ(_KVQ_ECDSA_SignFinish(&moved, sig.data(), &size, 0, block), 0u);
        ASSERT_EQ(size, 2 * d.bytes);
        sig.resize(size);
        // The signature is verified instead of being compared with a one-shot one, because ECDSA
        // normally draws a fresh nonce and two valid signatures over the same data then differ.
        EXPECT_TRUE(OsslVerify(party.key.get(), 4, kData, sig));
        EXPECT_EQ(VANT_ECDSA_Verify(nullptr, &party.pub, 4, sig.data(), size, kData.data(),
                                    static_cast<uint32_t>(kData.size())),
                  0u);

        Bytes theirs = OsslSign(party.key.get(), 4, kData, d.bytes);
        Bytes altered = theirs;
        altered.back() ^= 1;
        // Iterating over addresses lets the last check recognise the altered signature by
        // identity. The altered one has a flipped low bit in s, so the two ways of verifying are
        // also compared on a failure.
        for (const Bytes *candidate : {&theirs, &sig, &altered}) {
            VANT_ECDSA_VerifyContext_t vctx;
            ASSERT_EQ(VANT_ECDSA_VerifyInit(&vctx, &party.pub, 4), 0u);
            // Split 9 + 6, unlike the 4 + 0 + 11 used for signing, so the result cannot depend on
            // where the parts are cut.
            ASSERT_EQ(VANT_ECDSA_VerifyUpdate(&vctx, kData.data(), 9), 0u);
            ASSERT_EQ(VANT_ECDSA_VerifyUpdate(&vctx, kData.data() + 9, static_cast<uint32_t>(kData.size() - 9)), 0u);
            // size still holds the length from SignFinish, 2 * d.bytes, which is also the length
            // of OpenSSL's signature.
            uint32_t oneShot = VANT_ECDSA_Verify(nullptr, &party.pub, 4, candidate->data(), size, kData.data(),
                                                 static_cast<uint32_t>(kData.size()));
            EXPECT_EQ(VANT_ECDSA_VerifyFinish(&vctx, candidate->data(), size), oneShot);
            EXPECT_EQ(oneShot, candidate == &altered ? 1u : 0u);
        }
    }
    // Covers both curves at once: the contexts behind the finished signatures and verifications
    // must all be gone, including those whose first finish was refused or whose signature did not
    // match.
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u);
}

TEST_F(EccTest, EcdhAgreesWithAnOpenSslParty)
{
    for (const Domain &d : kDomains) {
        SCOPED_TRACE(d.name);
        VANT_ECPKI_PrivKey_t priv;
        VANT_ECPKI_PubKey_t pub;
        ASSERT_EQ(VANT_ECPKI_GenKeyPair(d.word, &priv, &pub), 0u);
        // Room for either curve's uncompressed point, 65 or 97 bytes; the call reports how much it
        // used.
        uint8_t point[145];
        uint32_t pointSize = sizeof(point);
        ASSERT_EQ(VANT_ECPKI_ExportPublKey(&pub, 0, point, &pointSize), 0u);
        PkeyPtr ours = PublicKey(d, Bytes(point, point + pointSize));
        ASSERT_NE(ours, nullptr) << "a point on the curve";
        PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, ours.get(), nullptr));
        // Importing the point is not taken as proof enough; the explicit check also has to accept
        // it as a public key.
        EXPECT_EQ(EVP_PKEY_public_check(check.get()), 1);

        Party theirs = MakeParty(d);
        // OpenSSL combines its private key with the library's public key, and further down the
        // library combines its own private key with OpenSSL's public key. Both products are the
        // same point, and its x coordinate is the secret, 32 or 48 bytes.
        PkeyCtxPtr derive(EVP_PKEY_CTX_new_from_pkey(nullptr, theirs.key.get(), nullptr));
        ASSERT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
        ASSERT_EQ(EVP_PKEY_derive_set_peer(derive.get(), ours.get()), 1);
        Bytes expected(d.bytes);
        size_t expectedSize = expected.size();
        ASSERT_EQ(EVP_PKEY_derive(derive.get(), expected.data(), &expectedSize), 1);

        // Exactly as large as the secret, so a write beyond d.bytes would show in the guard check.
        Guarded secret(d.bytes);
        uint32_t size = d.bytes;
        ASSERT_EQ(VANT_ECDH_SVDP_DH(&theirs.pub, &priv, secret.data(), &size), 0u);
        EXPECT_EQ(size, d.bytes);
        EXPECT_EQ(secret.Written(size), expected);
        EXPECT_TRUE(secret.GuardIntact());
    }
}

// C1 = kG, C2 = M + kQ as x1 || y1 || x2 || y2; M's x coordinate is the message.
TEST_F(EccTest, ElGamalRoundTripsWithOpenSslArithmetic)
{
    for (const Domain &d : kDomains) {
        SCOPED_TRACE(d.name);
        Party party = MakeParty(d);
        GroupPtr group(EC_GROUP_new_by_curve_name(d.nid));
        BnCtxPtr ctx(BN_CTX_new());
        // Returns scalar * G and leaves the scalar with the caller. Encryption needs it later as
        // k; for the message point only the point matters.
        auto randomPoint = [&](BnPtr *scalar) {
            scalar->reset(BN_new());
            BN_rand_range(scalar->get(), EC_GROUP_get0_order(group.get()));
            PointPtr p(EC_POINT_new(group.get()));
            EC_POINT_mul(group.get(), p.get(), scalar->get(), nullptr, nullptr, ctx.get());
            return p;
        };
        // Gives x || y with both at full width, so offsets such as d.bytes and 2 * d.bytes hold
        // even when a coordinate has leading zeros.
        auto coordinates = [&](const EC_POINT *p) {
            BnPtr x(BN_new()), y(BN_new());
            EC_POINT_get_affine_coordinates(group.get(), p, x.get(), y.get(), ctx.get());
            Bytes out = BnBytes(x.get(), d.bytes), yb = BnBytes(y.get(), d.bytes);
            out.insert(out.end(), yb.begin(), yb.end());
            return out;
        };
        BnPtr m, k, scalar = ToBn(party.scalar);
        // The message has to be the x coordinate of a real point, which a random number often is
        // not. A multiple of the generator ensures it.
        PointPtr message = randomPoint(&m);
        Bytes x = coordinates(message.get());
        // Cuts x || y down to x.
        x.resize(d.bytes);

        // Through the library, decrypted here: M = C2 - dC1.
        Guarded cipher(4 * d.bytes);
        uint32_t size = static_cast<uint32_t>(cipher.size());
        uint8_t block[304] = {};
        // The library is given x alone, so it may work with either of the two points that share
        // it, M or -M. That is why only x coordinates are compared after decryption.
        ASSERT_EQ(_KVQ_ECPKI_ELGAMAL_Encrypt(&party.pub, x.data(), d.bytes, cipher.data(), &size, 0, nullptr, 0, block), 0u);
        ASSERT_EQ(size, 4 * d.bytes);
        EXPECT_TRUE(cipher.GuardIntact());
        Bytes c = cipher.Written(size);
        // Setting the coordinates fails for a point that is not on the curve, so this also checks
        // that C1 and C2 are real points.
        auto pointAt = [&](const uint8_t *xy) {
            PointPtr p(EC_POINT_new(group.get()));
            BnPtr px(BN_bin2bn(xy, static_cast<int>(d.bytes), nullptr)), py(BN_bin2bn(xy + d.bytes, static_cast<int>(d.bytes), nullptr));
            EXPECT_EQ(EC_POINT_set_affine_coordinates(group.get(), p.get(), px.get(), py.get(), ctx.get()), 1);
            return p;
        };
        // C1 takes the first 2 * d.bytes, so C2 starts at byte 64 for P-256 and at byte 96 for
        // P-384.
        PointPtr c1 = pointAt(c.data()), c2 = pointAt(c.data() + 2 * d.bytes), shared(EC_POINT_new(group.get()));
        // The null third argument leaves out the generator term, so this is d * C1 alone.
        // Inverting it and adding C2 gives C2 - dC1 in the same variable.
        EC_POINT_mul(group.get(), shared.get(), nullptr, c1.get(), scalar.get(), ctx.get());
        EC_POINT_invert(group.get(), shared.get(), ctx.get());
        EC_POINT_add(group.get(), shared.get(), c2.get(), shared.get(), ctx.get());
        Bytes recovered = coordinates(shared.get());
        recovered.resize(d.bytes);
        EXPECT_EQ(recovered, x);

        // Encrypted here, decrypted through the library.
        PointPtr kG = randomPoint(&k), kQ(EC_POINT_new(group.get())), q(EC_POINT_new(group.get()));
        EC_POINT_oct2point(group.get(), q.get(), party.point.data(), party.point.size(), ctx.get());
        EC_POINT_mul(group.get(), kQ.get(), nullptr, q.get(), k.get(), ctx.get());
        // From here kQ holds C2, the message point added to k * Q.
        EC_POINT_add(group.get(), kQ.get(), kQ.get(), message.get(), ctx.get());
        Bytes theirs = coordinates(kG.get()), second = coordinates(kQ.get());
        theirs.insert(theirs.end(), second.begin(), second.end());
        Guarded plain(d.bytes);
        size = d.bytes;
        // The cipher built by OpenSSL must decrypt to the very x that was chosen, at full width.
        ASSERT_EQ(VANT_ECPKI_ELGAMAL_Decrypt(&party.priv, theirs.data(), static_cast<uint32_t>(theirs.size()), plain.data(),
                                             &size),
                  0u);
        EXPECT_EQ(plain.Written(size), x);
        EXPECT_TRUE(plain.GuardIntact());
    }
}

// A public key is built from a point exactly when OpenSSL's public-key check passes it: the point
// at infinity (the one byte 00), a point off the curve and a truncated one are refused as invalid
// keys, with the key block left as it was.
TEST_F(EccTest, PublicPointsAreTakenAsOpenSslChecksThem)
{
    for (const Domain &d : kDomains) {
        Party party = MakeParty(d);
        GroupPtr group(EC_GROUP_new_by_curve_name(d.nid));
        PointPtr q(EC_POINT_new(group.get()));
        ASSERT_EQ(EC_POINT_oct2point(group.get(), q.get(), party.point.data(), party.point.size(), nullptr), 1);
        // The format byte and x only: 33 or 49 bytes. The library has to accept this form as well
        // as the uncompressed one.
        Bytes compressed(1 + d.bytes);
        ASSERT_EQ(EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_COMPRESSED, compressed.data(),
                                     compressed.size(), nullptr),
                  compressed.size());
        Bytes offCurve = party.point, truncated = party.point;
        // An x has at most two y values on the curve, y and p - y, so changing the lowest bit of y
        // practically always leaves it. The length and format byte stay right, so only the curve
        // equation can give this point away.
        offCurve.back() ^= 1;
        // Leaves 64 or 96 bytes behind a format byte that calls for 65 or 97.
        truncated.pop_back();
        struct Case {
            const char *name;
            Bytes point;
            // The verdict expected of OpenSSL and of the library alike.
            bool valid;
        };
        const Case cases[] = {
            {"uncompressed", party.point, true}, {"compressed", compressed, true}, {"point at infinity", {0x00}, false},
            {"off the curve", offCurve, false},  {"truncated", truncated, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << d.name << ", " << c.name);
            PkeyPtr theirs = PublicKey(d, c.point);
            // OpenSSL may turn a point down while importing it, which gives no key, or later in
            // the check; both count as a refusal.
            PkeyCtxPtr check(theirs != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, theirs.get(), nullptr) : nullptr);
            EXPECT_EQ(check != nullptr && EVP_PKEY_public_check(check.get()) == 1, c.valid) << "OpenSSL's check";
            VANT_ECPKI_PubKey_t pub;
            // A known pattern, so that a refused build can be seen to have left the block alone;
            // the first and last bytes are sampled below.
            std::memset(&pub, 0xA5, sizeof(pub));
            EXPECT_EQ(_KVQ_ECPKI_BuildPublKey(d.word, c.point.data(), static_cast<uint32_t>(c.point.size()), 0, &pub),
                      c.valid ? 0u : VANT_ECC_INVALID_ARG);
            if (!c.valid) {
                EXPECT_EQ(pub.opaque[0], 0xA5);
                EXPECT_EQ(pub.opaque[sizeof(pub) - 1], 0xA5);
            }
        }
    }
}

// A key block holding the point at infinity (the block is the caller's: one kept from elsewhere)
// is refused by every operation that takes a public key, before anything is computed: no secret
// O, no ElGamal C2 = M + kO = M in clear, no verification, no export.
TEST_F(EccTest, PointAtInfinityIsRefusedByEveryOperation)
{
    for (const Domain &d : kDomains) {
        SCOPED_TRACE(d.name);
        Party party = MakeParty(d);
        // Starts from a valid key and keeps its first 8 bytes, so the point is the only thing
        // wrong with it.
        VANT_ECPKI_PubKey_t infinity = party.pub;
        const uint32_t one = 1;
        std::memcpy(infinity.opaque + 8, &one, 4);   // the engine's point size word, then the point
        // With a size of 1, the first zero byte is the whole encoded point: the single 00 that
        // stands for infinity.
        std::memset(infinity.opaque + 12, 0, sizeof(infinity.opaque) - 12);

        // Large enough for both curves, whose largest results here are 48, 192 and 97 bytes, so a
        // refusal cannot come from lack of room.
        Guarded secret(72), cipher(288), point(145);
        uint32_t size = 72;
        EXPECT_EQ(VANT_ECDH_SVDP_DH(&infinity, &party.priv, secret.data(), &size), VANT_ECC_INVALID_ARG) << "ECDH";
        EXPECT_EQ(size, 72u);
        // Skips the format byte to take the x of a real point: a valid message, so that only the
        // key can be the reason for the refusal.
        Bytes x = Bytes(party.point.begin() + 1, party.point.begin() + 1 + d.bytes);
        uint8_t block[304] = {};
        size = 288;
        EXPECT_EQ(_KVQ_ECPKI_ELGAMAL_Encrypt(&infinity, x.data(), d.bytes, cipher.data(), &size, 0, nullptr, 0, block),
                  VANT_ECC_INVALID_ARG)
            << "ElGamal";
        size = 145;
        EXPECT_EQ(VANT_ECPKI_ExportPublKey(&infinity, 0, point.data(), &size), VANT_ECC_INVALID_ARG) << "export";
        // Bytes of 0x11 make r and s nonzero and below the order on both curves, so neither is out
        // of range.
        Bytes sig(2 * d.bytes, 0x11);
        EXPECT_EQ(VANT_ECDSA_Verify(nullptr, &infinity, 3, sig.data(), 2 * d.bytes, kData.data(),
                                    static_cast<uint32_t>(kData.size())),
                  VANT_ECC_INVALID_ARG)
            << "ECDSA";
        VANT_ECDSA_VerifyContext_t vctx;
        // The refusal must come at init already and leave no engine context behind, since nothing
        // finishes this one; the count after the loop checks that.
        EXPECT_EQ(VANT_ECDSA_VerifyInit(&vctx, &infinity, 3), VANT_ECC_INVALID_ARG) << "ECDSA in parts";
        EXPECT_TRUE(secret.Untouched());
        EXPECT_TRUE(cipher.Untouched());
        EXPECT_TRUE(point.Untouched());
    }
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u);
}

TEST_F(EccTest, EngineRefusalsReachTheCaller)
{
    const Domain &d = kDomains[0];
    Party party = MakeParty(d), other = MakeParty(kDomains[1]);
    // All zeros: a context that SignInit has not touched.
    VANT_ECDSA_SignContext_t neverStarted{};
    Bytes offCurve = party.point;
    offCurve.back() ^= 1;
    VANT_ECPKI_PubKey_t pub;
    // Also the output of the build with a scalar above the order. It serves as the zero private
    // key afterwards, which relies on that refused build leaving it as it is.
    VANT_ECPKI_PrivKey_t zero{};
    Guarded out(288);
    uint32_t size = 288;
    uint8_t block[880] = {};
    Bytes notX(32, 0xFF);   // above the field prime: no point has it
    // C1 = G and C2 = Q = dG: C2 - dC1 is the point at infinity, which has no x coordinate and no
    // encryption makes (C2 = M + kQ for a point M).
    GroupPtr group(EC_GROUP_new_by_curve_name(d.nid));
    // Built as 04 || G, 65 bytes. Dropping the format byte leaves 64, and the party's x || y
    // brings it to the 128 bytes of a well-formed P-256 cipher, so its length is not what gets it
    // refused.
    Bytes toInfinity(1 + 2 * d.bytes);
    ASSERT_EQ(EC_POINT_point2oct(group.get(), EC_GROUP_get0_generator(group.get()), POINT_CONVERSION_UNCOMPRESSED,
                                 toInfinity.data(), toInfinity.size(), nullptr),
              toInfinity.size());
    toInfinity.erase(toInfinity.begin());
    toInfinity.insert(toInfinity.end(), party.point.begin() + 1, party.point.end());
    struct Case {
        const char *name;
        uint32_t code, expected;
    };
    // The calls run while the table is being filled, from top to bottom, and the loop below only
    // compares the stored codes. The order counts: the build into zero comes before the signature
    // that uses it. size is shared and may be changed by a call, so it is set again in front of
    // each call that takes it.
    const Case cases[] = {
        {"point off the curve", _KVQ_ECPKI_BuildPublKey(1, offCurve.data(), 65, 0, &pub), VANT_ECC_INVALID_ARG},
        {"scalar above the order", VANT_ECPKI_BuildPrivKey(1, Bytes(32, 0xFF).data(), 32, &zero), VANT_ECC_INVALID_ARG},
        {"unknown domain", VANT_ECPKI_GenKeyPair(3, nullptr, nullptr), VANT_ECC_INVALID_ARG},
        {"zero private key", (size = 146, VANT_ECDSA_Sign(nullptr, &zero, 3, kData.data(), 4, out.data(), &size)),
         VANT_ECC_INVALID_ARG},
        {"hash mode 0", (size = 146, VANT_ECDSA_Sign(nullptr, &party.priv, 0, kData.data(), 4, out.data(), &size)),
         VANT_ECC_INVALID_ARG},
        {"sign in parts without init", (size = 146, _KVQ_ECDSA_SignFinish(&neverStarted, out.data(), &size, 0, block)),
         VANT_ECC_INVALID_ARG},
        {"ElGamal message not on the curve",
         (size = 288, _KVQ_ECPKI_ELGAMAL_Encrypt(&party.pub, notX.data(), 32, out.data(), &size, 0, nullptr, 0, block)),
         VANT_ECC_INVALID_ARG},
        {"ElGamal cipher of the wrong size",
         (size = 288, VANT_ECPKI_ELGAMAL_Decrypt(&party.priv, Bytes(100).data(), 100, out.data(), &size)),
         VANT_ECC_INVALID_ARG},
        {"ElGamal cipher of the point at infinity",
         (size = 288, VANT_ECPKI_ELGAMAL_Decrypt(&party.priv, toInfinity.data(), 4 * d.bytes, out.data(), &size)),
         VANT_ECC_INVALID_ARG},
        {"keys of two domains", (size = 72, VANT_ECDH_SVDP_DH(&party.pub, &other.priv, out.data(), &size)),
         VANT_ECC_INVALID_ARG},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.code, c.expected) << c.name;
    // One check is enough for the whole table, as the calls with an output buffer share this one.
    EXPECT_TRUE(out.Untouched());

    // Each one byte less than P-256 needs: 64 for a signature, 128 for a cipher and 32 for a
    // secret. The other arguments are valid, so the code must be the one for a short buffer.
    Guarded sig(63), cipher(127), secret(31);
    size = 63;
    EXPECT_EQ(VANT_ECDSA_Sign(nullptr, &party.priv, 3, kData.data(), 4, sig.data(), &size), VANT_ECC_SECOND);
    // The size stays at what the caller passed; it is not replaced by the size needed.
    EXPECT_EQ(size, 63u);
    size = 127;
    // The x of the party's own public point is a valid message, so the encryption can fail on the
    // buffer only.
    EXPECT_EQ(_KVQ_ECPKI_ELGAMAL_Encrypt(&party.pub, party.point.data() + 1, 32, cipher.data(), &size, 0, nullptr, 0, block),
              VANT_ECC_SECOND);
    size = 31;
    // Both halves of one key pair are used here, which is a valid agreement on a single domain.
    EXPECT_EQ(VANT_ECDH_SVDP_DH(&party.pub, &party.priv, secret.data(), &size), VANT_ECC_SECOND);
    EXPECT_TRUE(sig.Untouched());
    EXPECT_TRUE(cipher.Untouched());
    EXPECT_TRUE(secret.Untouched());
}

} // namespace
