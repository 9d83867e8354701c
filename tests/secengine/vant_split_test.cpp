// Multi-part results do not depend on how the data is split: random splits of random data
// through the engine's streaming operations against its one-shot requests (OpenSSL's own
// modes), for the stream-like AES modes, the AES MACs, HMAC and AES-CCM (including additional
// data long enough for the six-byte length encoding).
#include <random>

#include "vant_fixture.h"

namespace {

// Feeds the same random input to a one-shot call and to an Init, block, Finish sequence, and
// expects equal bytes from both. The tests walk the pieces with a running offset; the AES and CCM
// encryption runs hold the last piece back for Finish, while HMAC passes all its data through
// Update. Everything is drawn from one seeded generator, so an added or reordered draw changes the
// later cases of that test.
class VantSplitTest : public VantTest {
protected:
    // Sizes of the pieces of total bytes: random, each at least 1 (a multiple of unit).
    std::vector<uint32_t> Split(uint32_t total, uint32_t unit)
    {
        std::vector<uint32_t> pieces;
        while (total > 0) {
            // For unit 1 this gives 1 to 97 bytes, for unit 16 one to seven blocks (16 to 112
            // bytes). The clamp below cuts the last piece to what is left, still a multiple of
            // unit if total was one. A total of 0 gives no pieces.
            uint32_t n = unit * (1 + rng() % (2 * 48 / unit + 1));
            n = std::min(n, total);
            pieces.push_back(n);
            total -= n;
        }
        return pieces;
    }

    Bytes Random(size_t n)
    {
        Bytes b(n);
        for (auto &x : b)
            x = static_cast<uint8_t>(rng());
        return b;
    }

    // GoogleTest builds a new fixture for each test, so every test starts from the same seed.
    std::mt19937 rng{2026};
};

TEST_F(VantSplitTest, AesModesAndMacs)
{
    struct Mode {
        uint32_t mode;
        uint32_t unit;   // block calls must be multiples of it
    };
    for (const Mode &m : {Mode{VANT_AES_CTR, 1}, Mode{VANT_AES_CBC, 16}, Mode{VANT_AES_CMAC, 1},
                          Mode{VANT_AES_XCBC_MAC, 1}, Mode{VANT_AES_CBC_MAC, 16}, Mode{VANT_AES_XTS, 16}}) {
        for (int round = 0; round < 40; round++) {
            SCOPED_TRACE(std::to_string(m.mode) + "/" + std::to_string(round));
            bool mac = m.mode == VANT_AES_CMAC || m.mode == VANT_AES_XCBC_MAC || m.mode == VANT_AES_CBC_MAC;
            // Two to 21 units: 32 to 336 bytes for the block modes, 2 to 36 for the others with
            // the extra bytes below. It is never 0, so there is at least one piece.
            uint32_t size = m.unit * (2 + rng() % 20);
            if (m.mode == VANT_AES_CTR || m.mode == VANT_AES_CMAC || m.mode == VANT_AES_XCBC_MAC)
                size += rng() % 16;
            Bytes key = Random(32), iv = Random(16), data = Random(size);
            uint32_t keyId = m.mode == VANT_AES_XCBC_MAC ? 0 : m.mode == VANT_AES_XTS ? 2 : rng() % 3;
            Bytes once(mac ? 16 : size), parts(mac ? 16 : size);
            ASSERT_EQ(VANT_AES(iv.data(), key.data(), keyId, 0, m.mode, data.data(), size, once.data()), 0u);

            VANT_AES_UserContext_t ctx;
            ASSERT_EQ(VANT_AES_Init(ctx, iv.data(), key.data(), keyId, 0, m.mode), 0u);
            std::vector<uint32_t> pieces = Split(size, m.unit);
            uint32_t at = 0;
            // Stops before the last piece, which Finish takes. With 160 CBC bytes split as 48 and
            // 112, one block call moves at to 48 and Finish gets 112; a single piece goes straight
            // to Finish.
            for (size_t i = 0; i + 1 < pieces.size(); i++) {
                ASSERT_EQ(VANT_AES_Block(ctx, data.data() + at, pieces[i], mac ? nullptr : parts.data() + at), 0u);
                at += pieces[i];
            }
            ASSERT_EQ(VANT_AES_Finish(ctx, data.data() + at, size - at, mac ? parts.data() : parts.data() + at), 0u);
            EXPECT_EQ(parts, once);
        }
    }
}

TEST_F(VantSplitTest, Hmac)
{
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        uint32_t mode = rng() % 5;
        // HMAC first hashes a key longer than the hash's block (64 bytes for SHA-256), so lengths
        // up to 200 reach both paths.
        uint16_t keySize = static_cast<uint16_t>(1 + rng() % 200);
        uint32_t size = rng() % 300;
        Bytes key = Random(keySize), data = Random(size + 1);
        // Both start as zeros because the comparison covers all 64 bytes: a 32-byte digest leaves
        // words 8 to 15 untouched in each.
        uint32_t once[16] = {}, parts[16] = {};
        ASSERT_EQ(VANT_HMAC(mode, key.data(), keySize, data.data(), size, once), 0u);
        VANT_HMAC_UserContext_t ctx;
        ASSERT_EQ(VANT_HMAC_Init(ctx, mode, key.data(), keySize), 0u);
        uint32_t at = 0;
        for (uint32_t n : Split(size, 1)) {
            ASSERT_EQ(VANT_HMAC_Update(ctx, data.data() + at, n), 0u);
            at += n;
        }
        ASSERT_EQ(VANT_HMAC_Finish(ctx, parts), 0u);
        EXPECT_EQ(std::memcmp(once, parts, sizeof(once)), 0);
    }
}

TEST_F(VantSplitTest, AesCcm)
{
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        uint32_t nonceSize = 7 + rng() % 7, tagSize = 4 + 2 * (rng() % 7), keyId = rng() % 3;
        // Round 0 takes 65317 bytes, past 65280 (0xFF00), where CCM's length prefix grows from two
        // bytes to six.
        uint32_t adataSize = round == 0 ? 0xFF00 + 37 : rng() % 3 == 0 ? 0 : rng() % 100;
        uint32_t textSize = rng() % 4 == 0 ? 0 : rng() % 120;
        // The spare byte keeps data() pointing at a real element when a length is 0; the
        // comparisons cut it off again.
        Bytes key = Random(32), nonce = Random(nonceSize), adata = Random(adataSize + 1), text = Random(textSize + 1);
        Bytes cipher(textSize + 1), tag(16);
        ASSERT_EQ(VANT_AESCCM(VANT_ENCRYPT, key.data(), keyId, nonce.data(), nonceSize, adata.data(), adataSize,
                              text.data(), textSize, cipher.data(), tagSize, tag.data()),
                  0u);

        // Encrypt in pieces.
        VANT_AESCCM_UserContext_t ctx;
        Bytes parts(textSize + 1), partTag(16);
        ASSERT_EQ(VANT_AESCCM_Init(ctx, VANT_ENCRYPT, key.data(), keyId, adataSize, textSize, nonce.data(), nonceSize,
                                   tagSize),
                  0u);
        uint32_t at = 0;
        for (uint32_t n : Split(adataSize, 1)) {
            ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, adata.data() + at, n), 0u);
            at += n;
        }
        std::vector<uint32_t> pieces = Split(textSize, 1);
        at = 0;
        // Adding 1 to i matters for empty text: the list is then empty, and size() - 1 would wrap
        // round.
        for (size_t i = 0; i + 1 < pieces.size(); i++) {
            ASSERT_EQ(VANT_AESCCM_BlockTextData(ctx, text.data() + at, pieces[i], parts.data() + at), 0u);
            at += pieces[i];
        }
        uint8_t size = 0;
        ASSERT_EQ(VANT_AESCCM_Finish(ctx, text.data() + at, textSize - at, parts.data() + at, partTag.data(), &size),
                  0u);
        EXPECT_EQ(size, tagSize);
        EXPECT_EQ(Bytes(parts.begin(), parts.begin() + textSize), Bytes(cipher.begin(), cipher.begin() + textSize));
        EXPECT_EQ(Bytes(partTag.begin(), partTag.begin() + tagSize), Bytes(tag.begin(), tag.begin() + tagSize));

        // Decrypt in one multi-part run: the tag follows the text in the last piece.
        Bytes received = Concat(Bytes(cipher.begin(), cipher.begin() + textSize), Bytes(tag.begin(), tag.begin() + tagSize));
        Bytes plain(textSize + 1);
        ASSERT_EQ(VANT_AESCCM_Init(ctx, VANT_DECRYPT, key.data(), keyId, adataSize, textSize, nonce.data(), nonceSize,
                                   tagSize),
                  0u);
        if (adataSize != 0) {
            ASSERT_EQ(VANT_AESCCM_BlockAdata(ctx, adata.data(), adataSize), 0u);
        }
        // Text and tag arrive together, so no separate tag buffer is passed, and plain has room
        // for the text but not the tag.
        ASSERT_EQ(VANT_AESCCM_Finish(ctx, received.data(), textSize + tagSize, plain.data(), nullptr, &size), 0u);
        EXPECT_EQ(Bytes(plain.begin(), plain.begin() + textSize), Bytes(text.begin(), text.begin() + textSize));
    }
}

} // namespace
