// AES-CCM through the cryptographic API: SP 800-38C and RFC 3610 vectors one-shot (the
// engine's OpenSSL path) and multi-part (its streaming path), an empty payload against OpenSSL
// used on its own, decryption that releases no plaintext before the tag has matched, the records
// sent, and the parameter rules.
#include <openssl/evp.h>

#include "vant_fixture.h"

namespace {

// Runs AES-CCM both as one call and as init, additional data, text and finish, and compares the
// results with known answers and with the records the engine received. Init fixes all lengths up
// front, so the pieces fed afterwards must add up to them. On decryption the received tag follows
// the ciphertext in the input, and finish takes both together. Buffers filled with 0xEE show which
// bytes a call wrote, and the count of live engine contexts shows that an operation has ended.
struct CcmVector {
    const char *name;
    const char *key;
    const char *nonce;
    const char *adata;
    const char *plain;
    const char *cipher;
    const char *tag;
};

// Later tests pick entries 1 and 2 by index and pass their sizes as literals, for instance nonce
// 12, additional data 20, text 24 and tag 8 for entry 2. Add new vectors at the end. The tests
// here also rely on 16-byte keys and tags shorter than 16 bytes.
const CcmVector kVectors[] = {
    {"SP 800-38C 1", "404142434445464748494a4b4c4d4e4f", "10111213141516", "0001020304050607", "20212223",
     "7162015b", "4dac255d"},
    {"SP 800-38C 2", "404142434445464748494a4b4c4d4e4f", "1011121314151617", "000102030405060708090a0b0c0d0e0f",
     "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d", "1fc64fbfaccd"},
    {"SP 800-38C 3", "404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b",
     "000102030405060708090a0b0c0d0e0f10111213", "202122232425262728292a2b2c2d2e2f3031323334353637",
     "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5", "484392fbc1b09951"},
    {"RFC 3610 1", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000003020100a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e", "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384",
     "17e8d12cfdf926e0"},
};

// Decodes the hex strings once and owns the bytes, so the pointers passed to the API stay valid as
// long as this object does.
struct Inputs {
    Bytes key, nonce, adata, plain, cipher, tag;
    explicit Inputs(const CcmVector &v)
        : key(Hex(v.key)), nonce(Hex(v.nonce)), adata(Hex(v.adata)), plain(Hex(v.plain)), cipher(Hex(v.cipher)),
          tag(Hex(v.tag))
    {
    }
    // The key size id is fixed at 0, which means 16 bytes and fits every vector in the table. The
    // text size is that of the plaintext in both directions; the tag is declared separately and
    // not counted in it.
    uint32_t Init(void *ctx, uint32_t direction) const
    {
        return VANT_AESCCM_Init(ctx, direction, key.data(), 0, static_cast<uint32_t>(adata.size()),
                                static_cast<uint32_t>(plain.size()), nonce.data(), static_cast<uint32_t>(nonce.size()),
                                static_cast<uint32_t>(tag.size()));
    }
};

class VantCcmTest : public VantTest {};

TEST_F(VantCcmTest, OneShotMatchesPublishedVectors)
{
    for (const CcmVector &v : kVectors) {
        SCOPED_TRACE(v.name);
        Inputs in(v);
        // The tag buffer is larger than any vector's tag, so the byte just behind the tag can act
        // as a guard.
        Bytes out(in.plain.size()), tag(16, 0xEE);
        ASSERT_EQ(VANT_AESCCM(VANT_ENCRYPT, in.key.data(), 0, in.nonce.data(), static_cast<uint32_t>(in.nonce.size()),
                              in.adata.data(), static_cast<uint32_t>(in.adata.size()), in.plain.data(),
                              static_cast<uint32_t>(in.plain.size()), out.data(), static_cast<uint32_t>(in.tag.size()),
                              tag.data()),
                  0u);
        EXPECT_EQ(out, in.cipher);
        EXPECT_EQ(Bytes(tag.begin(), tag.begin() + static_cast<long>(in.tag.size())), in.tag);
        // Only the requested tag length may be written. For the first vector, bytes 0 to 3 hold
        // the tag and byte 4 must still be 0xEE.
        EXPECT_EQ(tag[in.tag.size()], 0xEE);

        // Decryption reads the received tag after the text.
        Bytes received = Concat(in.cipher, in.tag), plain(in.plain.size());
        // The size passed is that of the text alone, although the tag is read from the bytes
        // behind it. For the first vector the size is 4 and the input holds 8 bytes. The tag
        // pointer is null because a decryption returns none.
        ASSERT_EQ(VANT_AESCCM(VANT_DECRYPT, in.key.data(), 0, in.nonce.data(), static_cast<uint32_t>(in.nonce.size()),
                              in.adata.data(), static_cast<uint32_t>(in.adata.size()), received.data(),
                              static_cast<uint32_t>(in.plain.size()), plain.data(),
                              static_cast<uint32_t>(in.tag.size()), nullptr),
                  0u);
        EXPECT_EQ(plain, in.plain);
    }
}

TEST_F(VantCcmTest, MultiPartMatchesPublishedVectors)
{
    for (const CcmVector &v : kVectors) {
        SCOPED_TRACE(v.name);
        Inputs in(v);
        // The cuts avoid neat blocks: the RFC vector's 23 bytes of text split into 7 and 16, and
        // the 20 bytes of additional data in the third vector into 10 and 10. Both halves of the
        // additional data are sent unguarded, so a vector needs at least 2 bytes of it.
        size_t a1 = in.adata.size() / 2, t1 = in.plain.size() / 3;
        VANT_AESCCM_UserContext_t ctx;
        Bytes out(in.plain.size(), 0xEE), tag(16, 0xEE);
        uint8_t tagSize = 0;
        ASSERT_EQ(in.Init(ctx, VANT_ENCRYPT), 0u);
        ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, in.adata.data(), static_cast<uint32_t>(a1)), 0u);
        ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, in.adata.data() + a1, static_cast<uint32_t>(in.adata.size() - a1)), 0u);
        // A text block of length 0 is refused by the API, so a payload shorter than 3 bytes would
        // have to go entirely through finish.
        if (t1 != 0) {
            ASSERT_EQ(VANT_AESCCM_BlockTextData(ctx, in.plain.data(), static_cast<uint32_t>(t1), out.data()), 0u);
        }
        // Finish takes the remaining text as well as producing the tag, so its output starts right
        // after the first t1 bytes.
        ASSERT_EQ(VANT_AESCCM_Finish(ctx, in.plain.data() + t1, static_cast<uint32_t>(in.plain.size() - t1),
                                     out.data() + t1, tag.data(), &tagSize),
                  0u);
        EXPECT_EQ(out, in.cipher);
        EXPECT_EQ(tagSize, in.tag.size());
        EXPECT_EQ(Bytes(tag.begin(), tag.begin() + tagSize), in.tag);

        // Decrypting: the block's plaintext appears only once finish has checked the tag.
        Bytes received = Concat(in.cipher, in.tag), plain(in.plain.size(), 0xEE);
        // The same user context is used again, which works because the finish above ended the
        // encryption.
        ASSERT_EQ(in.Init(ctx, VANT_DECRYPT), 0u);
        ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, in.adata.data(), static_cast<uint32_t>(in.adata.size())), 0u);
        if (t1 != 0) {
            // The output buffer given here must stay valid until finish, since that is when its
            // bytes are filled in.
            ASSERT_EQ(VANT_AESCCM_BlockTextData(ctx, received.data(), static_cast<uint32_t>(t1), plain.data()), 0u);
            EXPECT_EQ(plain[0], 0xEE) << "nothing released before the tag is checked";
        }
        tagSize = 0xCC;
        // The length covers the remaining text plus the tag: for the third vector 32 - 8 = 24, of
        // which 16 are text and 8 are tag.
        ASSERT_EQ(VANT_AESCCM_Finish(ctx, received.data() + t1, static_cast<uint32_t>(received.size() - t1),
                                     plain.data() + t1, nullptr, &tagSize),
                  0u);
        // This compares the whole buffer, so it also proves that the first t1 bytes, held back
        // earlier, have now arrived.
        EXPECT_EQ(plain, in.plain);
        EXPECT_EQ(tagSize, 0) << "a decryption hands no tag back";
    }
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u);
}

// The tag OpenSSL computes for an empty payload.
Bytes OsslEmptyPayloadTag(const Bytes &key, const Bytes &nonce, const Bytes &adata, size_t tagSize)
{
    // The key length in bytes chooses the cipher, and anything other than 16 or 24 is treated as a
    // 32-byte key.
    const EVP_CIPHER *cipher =
        key.size() == 16 ? EVP_aes_128_ccm() : key.size() == 24 ? EVP_aes_192_ccm() : EVP_aes_256_ccm();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes tag(tagSize);
    uint8_t none = 0;
    int n = 0;
    // OpenSSL's CCM needs this order: nonce and tag lengths before the key and nonce, then the
    // total text length through an update with null input and output, then the additional data.
    // The empty text passes the address of a spare byte because a null output would be taken for a
    // length or additional data. The chain stops at the first step that fails.
    bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, 0) == 1 &&
              (adata.empty() ||
               EVP_EncryptUpdate(ctx, nullptr, &n, adata.data(), static_cast<int>(adata.size())) == 1) &&
              EVP_EncryptUpdate(ctx, &none, &n, &none, 0) == 1 && EVP_EncryptFinal_ex(ctx, &none, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // The function returns a value, so the fatal ASSERT form cannot be used. It is checked after
    // the free, and a failure here marks the calling test as failed.
    EXPECT_TRUE(ok);
    return tag;
}

// A payload of length 0 is allowed: one-shot and multi-part give OpenSSL's tag and take it back
// (read after the empty text), and refuse a tag with one bit changed.
TEST_F(VantCcmTest, EmptyPayloadAgreesWithOpenSsl)
{
    struct Case {
        uint32_t keySizeId, nonceSize, tagSize, adataSize;
    };
    // The tags cover each even length from 4 to 16 once. The additional data runs from none
    // through 1, 16 and 17 bytes up to 300, so it falls on both sides of a 16-byte block.
    const Case cases[] = {
        {0, 7, 4, 0}, {0, 13, 16, 0}, {1, 8, 6, 1}, {2, 12, 8, 16}, {0, 10, 10, 17}, {2, 11, 14, 65}, {1, 13, 12, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << 16 + 8 * c.keySizeId << " nonce " << c.nonceSize << " tag "
                                        << c.tagSize << " adata " << c.adataSize);
        // Key size ids 0, 1 and 2 give 16, 24 and 32 bytes. The additional data gets one spare
        // byte so that its pointer is not null even when the size is 0; the OpenSSL call below
        // drops that byte again.
        Bytes key(16 + 8 * c.keySizeId), nonce(c.nonceSize), adata(c.adataSize + 1);
        for (size_t i = 0; i < adata.size(); i++)
            adata[i] = static_cast<uint8_t>(i * 13 + 5);
        for (size_t i = 0; i < key.size(); i++)
            key[i] = static_cast<uint8_t>(0xA0 + i);
        for (size_t i = 0; i < nonce.size(); i++)
            nonce[i] = static_cast<uint8_t>(0x10 + i);
        Bytes expected = OsslEmptyPayloadTag(key, nonce, Bytes(adata.begin(), adata.end() - 1), c.tagSize);

        // The pointers are real but the text size is 0, so neither byte should matter; out keeps
        // its 0xEE if nothing is written.
        uint8_t text[1] = {0x5C}, out[1] = {0xEE};
        Bytes tag(16, 0xEE);
        ASSERT_EQ(VANT_AESCCM(VANT_ENCRYPT, key.data(), c.keySizeId, nonce.data(), c.nonceSize, adata.data(),
                              c.adataSize, text, 0, out, c.tagSize, tag.data()),
                  0u);
        EXPECT_EQ(Bytes(tag.begin(), tag.begin() + c.tagSize), expected);

        // Decryption: the received tag is the whole input; one bit off and it is refused.
        for (bool altered : {false, true}) {
            SCOPED_TRACE(altered ? "altered tag" : "right tag");
            Bytes received = expected;
            // Flips one bit in the middle of the tag, for example in byte 2 of a 4-byte tag, so a
            // comparison of only the first byte would miss it.
            received[c.tagSize / 2] ^= altered ? 0x10 : 0;
            uint32_t want = altered ? VANT_AESCCM_TAG_MISMATCH : 0;
            EXPECT_EQ(VANT_AESCCM(VANT_DECRYPT, key.data(), c.keySizeId, nonce.data(), c.nonceSize, adata.data(),
                                  c.adataSize, received.data(), 0, out, c.tagSize, nullptr),
                      want);

            VANT_AESCCM_UserContext_t ctx;
            uint8_t tagSize = 0xCC;
            ASSERT_EQ(VANT_AESCCM_Init(ctx, VANT_DECRYPT, key.data(), c.keySizeId, c.adataSize, 0, nonce.data(),
                                       c.nonceSize, c.tagSize),
                      0u);
            // A block of length 0 is refused, so with no additional data the step is left out and
            // finish follows init directly.
            if (c.adataSize != 0) {
                ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, adata.data(), c.adataSize), 0u);
            }
            // With no text left, the whole input to finish is the tag, and its size is exactly the
            // tag size.
            EXPECT_EQ(VANT_AESCCM_Finish(ctx, received.data(), c.tagSize, out, nullptr, &tagSize), want);
        }
        EXPECT_EQ(out[0], 0xEE) << "an empty payload writes no text";
    }
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u);
}

TEST_F(VantCcmTest, TagMismatchReleasesNoPlaintext)
{
    Inputs in(kVectors[2]);
    Bytes received = Concat(in.cipher, in.tag);
    // Only the lowest bit of the last tag byte changes. The ciphertext is intact, so the engine
    // could decrypt it correctly and the tag alone must hold the result back.
    received.back() ^= 0x01;
    Bytes plain(in.plain.size(), 0xEE);
    EXPECT_EQ(VANT_AESCCM(VANT_DECRYPT, in.key.data(), 0, in.nonce.data(), 12, in.adata.data(), 20, received.data(), 24,
                          plain.data(), 8, nullptr),
              VANT_AESCCM_TAG_MISMATCH);
    EXPECT_EQ(plain, Bytes(in.plain.size(), 0xEE));

    VANT_AESCCM_UserContext_t ctx;
    ASSERT_EQ(in.Init(ctx, VANT_DECRYPT), 0u);
    ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, in.adata.data(), 20), 0u);
    ASSERT_EQ(VANT_AESCCM_BlockTextData(ctx, received.data(), 16, plain.data()), 0u);
    uint8_t tagSize = 0xCC;
    // The 16 bytes are the last 8 of the text and the 8-byte tag. The first 16 bytes of text were
    // taken in by the block call and must stay unreleased too.
    EXPECT_EQ(VANT_AESCCM_Finish(ctx, received.data() + 16, 16, plain.data() + 16, nullptr, &tagSize),
              VANT_AESCCM_TAG_MISMATCH);
    EXPECT_EQ(plain, Bytes(in.plain.size(), 0xEE));
    // A failed finish leaves the size alone, while a successful decryption sets it to 0.
    EXPECT_EQ(tagSize, 0xCC);
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u) << "a failed check ends the operation";
}

TEST_F(VantCcmTest, RecordsSent)
{
    Inputs in(kVectors[1]);
    VANT_AESCCM_UserContext_t ctx;
    ASSERT_EQ(VANT_AESCCM_Init(ctx, VANT_DECRYPT, in.key.data(), 0, 16, 16, in.nonce.data(), 8, 6), 0u);
    // In the Linux ioctl encoding the low byte is the command number, 0x08, and the 0x06C in the
    // upper half is the record size, 108 bytes.
    EXPECT_EQ(LastIoctl(0x08).request, 0xC06CD108u);
    EXPECT_EQ(Sent(0x08, "ctx"), EngineCtx(ctx));
    EXPECT_EQ(Sent(0x08, "ae.type"), 1u);
    // Direction 1 is decryption; the one-shot encryption at the end of this test sends 0.
    EXPECT_EQ(Sent(0x08, "ae.dir"), 1u);
    EXPECT_EQ(Sent(0x08, "ae.adataSize"), 16u);
    EXPECT_EQ(Sent(0x08, "ae.textSize"), 16u);
    EXPECT_EQ(Sent(0x08, "ae.keySize"), 16u);
    EXPECT_EQ(Sent(0x08, "ae.nonceSize"), 8u);
    EXPECT_EQ(Sent(0x08, "ae.tagSize"), 6u);
    // One byte more than the key is read, to show that the field is zero behind it and carries no
    // leftover data. The nonce is checked the same way.
    EXPECT_EQ(SentBytes(0x08, "ae.key", 17), Concat(in.key, Bytes(1, 0)));
    EXPECT_EQ(SentBytes(0x08, "ae.nonce", 9), Concat(in.nonce, Bytes(1, 0)));
    EXPECT_EQ(ctx[1], 448u);

    ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, in.adata.data(), 16), 0u);
    EXPECT_EQ(Sent(0x0C, "blockType"), 2u);
    EXPECT_EQ(Sent(0x0C, "dataIn"), AddrOf(in.adata.data()));
    // Additional data is only authenticated and produces no output, so the record carries a null
    // output address.
    EXPECT_EQ(Sent(0x0C, "dataOut"), 0u);

    // The size is asked on every init.
    ASSERT_EQ(VANT_AESCCM_Init(ctx, VANT_ENCRYPT, in.key.data(), 0, 16, 16, in.nonce.data(), 8, 6), 0u);
    // The count runs over the whole log, so it has to come before the one-shot call. Two inits
    // have been made by then, and each must account for one size query.
    size_t queries = 0;
    for (const auto &io : sepq::Log())
        queries += (io.request & 0xFF) == 0x03;
    EXPECT_EQ(queries, 2u);

    Bytes out(16), tag(16);
    ASSERT_EQ(VANT_AESCCM(VANT_ENCRYPT, in.key.data(), 0, in.nonce.data(), 8, in.adata.data(), 16, in.plain.data(), 16,
                          out.data(), 6, tag.data()),
              0u);
    // A one-shot operation goes out as a single record holding the parameters and all three buffer
    // addresses.
    EXPECT_EQ(LastIoctl(0x0F).request, 0xC0B8D10Fu);
    EXPECT_EQ(Sent(0x0F, "adata"), AddrOf(in.adata.data()));
    EXPECT_EQ(Sent(0x0F, "textIn"), AddrOf(in.plain.data()));
    EXPECT_EQ(Sent(0x0F, "textOut"), AddrOf(out.data()));
    EXPECT_EQ(Sent(0x0F, "ae.dir"), 0u);
}

TEST_F(VantCcmTest, ParameterRules)
{
    // The key buffer has 32 bytes so that it is long enough for every valid key size id in the
    // table.
    const Bytes key(32, 7), nonce(13, 9);
    VANT_AESCCM_UserContext_t ctx;
    struct Case {
        const char *name;
        uint32_t keySizeId, nonceSize, textSize, tagSize, expected;
    };
    // L is 15 minus the nonce size and is the width in bytes of the length field. A 13-byte nonce
    // leaves 2 bytes, so at most 65535 of text; 12 leaves 3 bytes, so 2^24 - 1; 11 leaves 4, which
    // holds any uint32_t. Text sizes are only declared at init, so no such buffer is needed.
    const Case cases[] = {
        {"L=2 holds 65535", 0, 13, 65535, 8, 0},
        {"L=2 cannot hold 65536", 0, 13, 65536, 8, 0x00F0150C},
        {"L=3 cannot hold 2^24", 0, 12, 1u << 24, 8, 0x00F0150C},
        {"L=3 holds 2^24 - 1", 0, 12, (1u << 24) - 1, 8, 0},
        {"L=4 has no limit", 0, 11, 0xFFFFFFFF, 8, 0},
        {"nonce 6", 0, 6, 16, 8, 0x00F0150C},
        {"nonce 14", 0, 14, 16, 8, 0x00F0150C},
        {"tag 5", 0, 13, 16, 5, 0x00F0150C},
        {"tag 18", 0, 13, 16, 18, 0x00F0150C},
        {"tag 2", 0, 7, 16, 2, 0x00F0150C},
        {"tag 16, nonce 7", 0, 7, 16, 16, 0},
        {"256-bit key", 2, 7, 16, 16, 0},
        {"key size 3", 3, 13, 16, 8, 0x00F01501},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VANT_AESCCM_Init(ctx, VANT_ENCRYPT, key.data(), c.keySizeId, 4, c.textSize, nonce.data(), c.nonceSize,
                                   c.tagSize),
                  c.expected);
    }
    // These calls are wrong in several ways at once, so the code returned shows the order of the
    // checks: context, direction, key and nonce pointers, then the nonce and tag sizes. The last
    // call still has a bad key size id of 9, which is therefore looked at later.
    EXPECT_EQ(VANT_AESCCM_Init(nullptr, 9, nullptr, 9, 0, 0, nullptr, 0, 0), 0x00F01500u);
    EXPECT_EQ(VANT_AESCCM_Init(ctx, 2, nullptr, 9, 0, 0, nullptr, 0, 0), 0x00F01503u);
    EXPECT_EQ(VANT_AESCCM_Init(ctx, 1, nullptr, 9, 0, 0, nonce.data(), 0, 0), 0x00F0150Du);
    EXPECT_EQ(VANT_AESCCM_Init(ctx, 1, key.data(), 9, 0, 0, nullptr, 0, 0), 0x00F0150Du);
    EXPECT_EQ(VANT_AESCCM_Init(ctx, 1, key.data(), 9, 0, 0, nonce.data(), 0, 0), 0x00F0150Cu);
}

TEST_F(VantCcmTest, DataChecks)
{
    Inputs in(kVectors[1]);
    VANT_AESCCM_UserContext_t ctx;
    uint8_t buf[64] = {}, tag[16];
    uint8_t tagSize = 0;
    ASSERT_EQ(in.Init(ctx, VANT_ENCRYPT), 0u);
    EXPECT_EQ(VANT_AESCCM_BlockAdata(nullptr, buf, 4), 0x00F01500u);
    EXPECT_EQ(VANT_AESCCM_BlockAdata(ctx, nullptr, 4), 0x00F01505u);
    EXPECT_EQ(VANT_AESCCM_BlockAdata(ctx, buf, 0), 0x00F01507u);
    EXPECT_EQ(VANT_AESCCM_BlockTextData(ctx, nullptr, 4, buf), 0x00F01505u);
    EXPECT_EQ(VANT_AESCCM_BlockTextData(ctx, buf, 4, nullptr), 0x00F01506u);
    EXPECT_EQ(VANT_AESCCM_BlockTextData(ctx, buf, 0, buf), 0x00F01507u);
    // Input and output share 8 bytes here, and the next call shifts them the other way. Both
    // partial overlaps are refused, while identical pointers are accepted.
    EXPECT_EQ(VANT_AESCCM_BlockTextData(ctx, buf, 16, buf + 8), 0x00F01508u);
    EXPECT_EQ(VANT_AESCCM_BlockTextData(ctx, buf + 8, 16, buf), 0x00F01508u);
    EXPECT_EQ(VANT_AESCCM_BlockTextData(ctx, buf, 16, buf), 0x00F01507u) << "in place passes; text before adata: engine reason 10";
    // These refused finishes must not end the operation, since the context is used again below.
    EXPECT_EQ(VANT_AESCCM_Finish(ctx, buf, 16, nullptr, tag, &tagSize), 0x00F01506u);
    EXPECT_EQ(VANT_AESCCM_Finish(ctx, nullptr, 16, buf, tag, &tagSize), 0x00F01505u);
    EXPECT_EQ(VANT_AESCCM_Finish(ctx, buf, 16, buf + 1, tag, &tagSize), 0x00F01508u);
    EXPECT_EQ(VANT_AESCCM_Finish(nullptr, buf, 16, buf, tag, &tagSize), 0x00F01500u);

    // An encryption's tag needs somewhere to go.
    ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, in.adata.data(), 16), 0u);
    // The text arguments are valid here, so the missing tag buffer is what gets reported, with the
    // same code as a missing text output.
    EXPECT_EQ(VANT_AESCCM_Finish(ctx, in.plain.data(), 16, buf, nullptr, &tagSize), 0x00F01506u);
    EXPECT_EQ(VANT_AESCCM(VANT_ENCRYPT, in.key.data(), 0, in.nonce.data(), 8, in.adata.data(), 16, in.plain.data(), 16,
                          buf, 6, nullptr),
              0x00F01506u);

    // One-shot: the overlap comes before every other check; in place is allowed.
    EXPECT_EQ(VANT_AESCCM(9, nullptr, 9, nullptr, 0, nullptr, 0, buf, 16, buf + 1, 0, nullptr), 0x00F01508u);
    // Works on a copy, since encrypting in place overwrites the text and the vector is still
    // needed.
    Bytes text = in.plain;
    ASSERT_EQ(VANT_AESCCM(VANT_ENCRYPT, in.key.data(), 0, in.nonce.data(), 8, in.adata.data(), 16, text.data(), 16,
                          text.data(), 6, tag),
              0u);
    EXPECT_EQ(text, in.cipher);
    // The pointer is null while the size says 16, so this is not the permitted case of having no
    // additional data.
    EXPECT_EQ(VANT_AESCCM(VANT_ENCRYPT, in.key.data(), 0, in.nonce.data(), 8, nullptr, 16, text.data(), 16, buf, 6, tag),
              0x00F01505u)
        << "null additional data: engine reason 8";
    EXPECT_EQ(VANT_AESCCM(VANT_ENCRYPT, in.key.data(), 0, in.nonce.data(), 8, in.adata.data(), 16, text.data(), 16,
                          nullptr, 6, tag),
              0x00F01506u)
        << "null text out: engine reason 9";
}

} // namespace

namespace {

// A final result larger than the caller's buffer (16 bytes for a tag or an AES MAC) is refused,
// never copied.
TEST_F(VantCcmTest, FinalResultsBoundedByTheCallersBuffer)
{
    // Makes the engine claim a 20-byte result, 4 more than the 16 allowed, in each reply to a
    // finish. The hook stays in place for both operations below.
    sepq::SetReplyHook([](uint32_t nr, uint8_t *rec, int err) {
        if (nr == 0x0D) {
            const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
            sepq::WriteField(cmd, rec, "resultSize", 20);
        }
        return err;
    });
    Inputs in(kVectors[1]);
    VANT_AESCCM_UserContext_t ctx;
    // The tag array is really 32 bytes long, so even a mistaken copy of 20 bytes would stay inside
    // it and show up as a changed first byte.
    uint8_t out[16], tag[32];
    std::memset(tag, 0xEE, sizeof(tag));
    uint8_t tagSize = 0xCC;
    ASSERT_EQ(in.Init(ctx, VANT_ENCRYPT), 0u);
    ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, in.adata.data(), 16), 0u);
    EXPECT_EQ(VANT_AESCCM_Finish(ctx, in.plain.data(), 16, out, tag, &tagSize), 0x00F50000u);
    EXPECT_EQ(tag[0], 0xEE);
    // The size is left alone as well, so the caller never sees the engine's 20.
    EXPECT_EQ(tagSize, 0xCC);

    VANT_AES_UserContext_t aes;
    uint8_t mac[32];
    std::memset(mac, 0xEE, sizeof(mac));
    // The AES MAC mode takes no IV here. Its finish receives the same altered reply, so the bound
    // is checked on this path too.
    ASSERT_EQ(VANT_AES_Init(aes, nullptr, in.key.data(), 0, VANT_ENCRYPT, VANT_AES_CMAC), 0u);
    EXPECT_EQ(VANT_AES_Finish(aes, in.plain.data(), 16, mac), 0x00F50000u);
    EXPECT_EQ(mac[0], 0xEE);
}

} // namespace
