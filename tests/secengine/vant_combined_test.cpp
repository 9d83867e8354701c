// Combined operations: member contexts of the cipher, hash and MAC families run over the same
// data in one engine pass (cipher then digest of the ciphertext, digest of the plaintext beside
// a cipher), checked against the members' own one-shot results; the records; argument checks.
#include <numeric>

#include "vant_fixture.h"

namespace {

// Runs several engine contexts over one buffer through a config of node slots and compares the
// outputs with VANT_AES and VANT_HASH results for the same key, IV and data. A working run
// initialises its member contexts first, puts them into slots prepared by VantCombinedConfigInit,
// then calls VANT_Combined once or goes through Process and Finish. The config only points at the
// members, which carry the running cipher and digest state from call to call. Refusal tests also
// count ioctls, which tells checks made in the library from answers given by the engine.
class VantCombinedTest : public VantTest {
protected:
    void SetUp() override
    {
        // The base set-up opens the library, which the engine calls in the tests depend on, so it
        // comes first.
        VantTest::SetUp();
        std::iota(key, key + 16, 0x40);
        std::iota(iv, iv + 16, 0x90);
        // Bytes 1 to 96 are distinct, so a piece taken from a wrong offset changes both ciphertext
        // and digest.
        std::iota(data, data + sizeof(data), 1);
    }

    // The output is as long as the input, so size has to be a multiple of 16. EXPECT is used
    // because gtest's ASSERT macros need a function returning void.
    Bytes CbcOf(const uint8_t *in, uint32_t size)
    {
        Bytes out(size);
        EXPECT_EQ(VANT_AES(iv, key, 0, VANT_ENCRYPT, VANT_AES_CBC, in, size, out.data()), 0u);
        return out;
    }

    static Bytes Sha256Of(const uint8_t *in, uint32_t size)
    {
        uint32_t digest[16];
        EXPECT_EQ(VANT_HASH(VANT_HASH_SHA256, in, size, digest), 0u);
        return Bytes(reinterpret_cast<uint8_t *>(digest), reinterpret_cast<uint8_t *>(digest) + 32);
    }

    uint8_t key[16], iv[16], data[96];
    VANT_AES_UserContext_t aes;
    VANT_HASH_UserContext_t hash;
};

TEST_F(VantCombinedTest, CipherThenDigestOfTheCiphertext)
{
    ASSERT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CBC), 0u);
    ASSERT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA256), 0u);
    VANT_CombinedConfig_t cfg;
    // With the struct filled with 0x5A, the null check on node[3] proves that the init call wrote
    // the slot, whatever the stack held.
    std::memset(&cfg, 0x5A, sizeof(cfg));
    ASSERT_EQ(VantCombinedConfigInit(&cfg), 0u);
    EXPECT_EQ(cfg.node[3].context, nullptr);
    // The cipher reads the caller's data and the chained hash reads the cipher's output, so the
    // cipher has to sit in the earlier slot.
    cfg.node[0] = {aes, VANT_COMBINED_NODE_INPUT};
    cfg.node[1] = {hash, VANT_COMBINED_NODE_CHAINED};
    uint8_t out[96], auth[64];
    uint32_t authSize = 0x140;   // only the low byte goes to the engine
    ASSERT_EQ(VANT_Combined(&cfg, 0, data, 96, out, auth, &authSize), 0u);
    EXPECT_EQ(LastIoctl(0x1D).request, 0xC074D11Du);
    // The record carries the address of the context placed inside the buffer (buffer start plus
    // the offset in header word 2), not the start of the buffer.
    EXPECT_EQ(Sent(0x1D, "node0.ctx"), EngineCtx(aes));
    EXPECT_EQ(Sent(0x1D, "node0.mode"), 1u);
    EXPECT_EQ(Sent(0x1D, "node1.ctx"), EngineCtx(hash));
    EXPECT_EQ(Sent(0x1D, "node1.mode"), 2u);
    EXPECT_EQ(Sent(0x1D, "node2.ctx"), 0u);
    EXPECT_EQ(Sent(0x1D, "dataIn"), AddrOf(data));
    EXPECT_EQ(Sent(0x1D, "dataOut"), AddrOf(out));
    EXPECT_EQ(Sent(0x1D, "dataInSize"), 96u);
    // 0x140 & 0xFF = 0x40, which is 64, the real size of auth.
    EXPECT_EQ(Sent(0x1D, "authSize"), 0x40u);

    Bytes cipher = CbcOf(data, 96);
    EXPECT_EQ(Bytes(out, out + 96), cipher);
    // authSize goes in as the capacity and comes back as the digest length.
    EXPECT_EQ(authSize, 32u);
    EXPECT_EQ(Bytes(auth, auth + 32), Sha256Of(cipher.data(), 96));
    // The test frees neither aes nor hash, so a count of zero means the one-shot operation
    // released both.
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u) << "the members ended with the operation";
}

TEST_F(VantCombinedTest, MultiPartDigestOfThePlaintextBesideACipher)
{
    ASSERT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA256), 0u);
    ASSERT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CBC), 0u);
    VANT_CombinedConfig_t cfg;
    ASSERT_EQ(VantCombinedConfigInit(&cfg), 0u);
    // Slot 0 stays empty on purpose: the record must show a zero context there and keep the
    // members in slots 1 and 2. With both nodes on INPUT, the digest covers the plaintext.
    cfg.node[1] = {hash, VANT_COMBINED_NODE_INPUT};
    cfg.node[2] = {aes, VANT_COMBINED_NODE_INPUT};
    ASSERT_EQ(VANT_Combined_Init(&cfg), 0u);
    EXPECT_EQ(LastIoctl(0x1A).request, 0xC024D11Au);
    EXPECT_EQ(Sent(0x1A, "node0.ctx"), 0u);
    EXPECT_EQ(Sent(0x1A, "node1.ctx"), EngineCtx(hash));
    EXPECT_EQ(Sent(0x1A, "node2.ctx"), EngineCtx(aes));

    uint8_t out[96], auth[64];
    // The pieces are 32 + 48 + 16 = 96 bytes, each a whole number of CBC blocks. The final
    // comparisons hold only if the CBC chain and the digest state carry over between calls.
    ASSERT_EQ(VANT_Combined_Process(&cfg, 0, data, 32, out), 0u);
    EXPECT_EQ(LastIoctl(0x1B).request, 0xC030D11Bu);
    EXPECT_EQ(Sent(0x1B, "dataInSize"), 32u);
    ASSERT_EQ(VANT_Combined_Process(&cfg, 0, data + 32, 48, out + 32), 0u);
    uint32_t authSize = 64;
    ASSERT_EQ(VANT_Combined_Finish(&cfg, 0, data + 80, 16, out + 80, auth, &authSize), 0u);
    EXPECT_EQ(LastIoctl(0x1C).request, 0xC074D11Cu);
    EXPECT_EQ(Bytes(out, out + 96), CbcOf(data, 96));
    EXPECT_EQ(authSize, 32u);
    EXPECT_EQ(Bytes(auth, auth + 32), Sha256Of(data, 96));
}

TEST_F(VantCombinedTest, AuthenticationBoundedByTheCallersBuffer)
{
    ASSERT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA256), 0u);
    VANT_CombinedConfig_t cfg;
    ASSERT_EQ(VantCombinedConfigInit(&cfg), 0u);
    cfg.node[0] = {hash, VANT_COMBINED_NODE_INPUT};
    uint8_t auth[64];
    std::memset(auth, 0xEE, sizeof(auth));
    // SHA-256 needs 32 bytes but only 16 are offered. The array really has 64, so a write past the
    // stated size would stay inside it.
    uint32_t authSize = 16;
    // A null output is accepted here because the only member is a digest, which also allows a
    // length of 8.
    EXPECT_EQ(VANT_Combined(&cfg, 0, data, 8, nullptr, auth, &authSize), 0x00F50000u);
    EXPECT_EQ(authSize, 16u) << "unchanged on failure";
    EXPECT_EQ(auth[0], 0xEE);
}

TEST_F(VantCombinedTest, ArgumentChecks)
{
    ASSERT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA1), 0u);
    VANT_CombinedConfig_t cfg;
    ASSERT_EQ(VantCombinedConfigInit(&cfg), 0u);
    cfg.node[0] = {hash, VANT_COMBINED_NODE_INPUT};
    uint8_t buf[64] = {}, auth[64];
    uint32_t authSize = 64;
    EXPECT_EQ(VantCombinedConfigInit(nullptr), 0x00F01900u);
    EXPECT_EQ(VANT_Combined_Init(nullptr), 0x00F01900u);
    // The calls from here to the next count must be refused without sending a request.
    size_t before = IoctlCount();
    EXPECT_EQ(VANT_Combined_Process(nullptr, 0, buf, 16, buf), 0x00F01900u);
    // Two arguments are bad, and the code for the null input comes back, so that check runs before
    // the one on the reserved argument.
    EXPECT_EQ(VANT_Combined_Process(&cfg, 1, nullptr, 16, buf), 0x00F01902u);
    EXPECT_EQ(VANT_Combined_Process(&cfg, 1, buf, 16, buf), 0x00F0190Au) << "reserved 1 with all else valid";
    EXPECT_EQ(VANT_Combined_Process(&cfg, 0, buf, 0, buf), 0x00F01901u);
    // The two 16-byte ranges share 12 bytes but start at different addresses, which is refused;
    // the same address for both is accepted below.
    EXPECT_EQ(VANT_Combined_Process(&cfg, 0, buf, 16, buf + 4), 0x00F0190Bu);
    EXPECT_EQ(VANT_Combined_Finish(nullptr, 0, buf, 16, buf, auth, &authSize), 0x00F01900u);
    EXPECT_EQ(VANT_Combined_Finish(&cfg, 2, buf, 16, buf, auth, &authSize), 0x00F0190Au);
    EXPECT_EQ(VANT_Combined_Finish(&cfg, 0, buf + 4, 16, buf, auth, &authSize), 0x00F0190Bu);
    EXPECT_EQ(VANT_Combined(&cfg, 0, nullptr, 16, buf, auth, &authSize), 0x00F01902u);
    EXPECT_EQ(VANT_Combined(&cfg, 3, buf, 16, buf, auth, &authSize), 0x00F0190Au);
    // The smallest overlap: only the byte at buf + 15 belongs to both ranges.
    EXPECT_EQ(VANT_Combined(&cfg, 0, buf, 16, buf + 15, auth, &authSize), 0x00F0190Bu);
    EXPECT_EQ(IoctlCount(), before);
    // VANT_Combined_Init was never run on this config, yet Process works, because the hash context
    // was already initialised by its own call.
    EXPECT_EQ(VANT_Combined_Process(&cfg, 0, buf, 16, buf), 0u) << "in place, and a digest needs no output";

    // A member buffer that holds no placed context is refused before any request.
    VANT_HASH_UserContext_t cleared = {};
    // The valid hash in node 0 does not help: one unusable member fails the whole config, with the
    // same code as a null config.
    cfg.node[1] = {cleared, VANT_COMBINED_NODE_INPUT};
    before = IoctlCount();
    EXPECT_EQ(VANT_Combined_Init(&cfg), 0x00F01900u);
    EXPECT_EQ(IoctlCount(), before);
}

TEST_F(VantCombinedTest, EngineRefusals)
{
    // Four empty nodes still reach the engine, which has nothing to run.
    VANT_CombinedConfig_t cfg;
    ASSERT_EQ(VantCombinedConfigInit(&cfg), 0u);
    size_t before = IoctlCount();
    // The count rises by one, so this code is the engine's answer and not an argument check in the
    // library.
    EXPECT_EQ(VANT_Combined_Init(&cfg), 0x00F01906u);
    EXPECT_EQ(IoctlCount(), before + 1);

    // A chained node needs a cipher before it; two digests cannot both give the result.
    VANT_HASH_UserContext_t second;
    ASSERT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA1), 0u);
    ASSERT_EQ(VANT_HASH_Init(second, VANT_HASH_MD5), 0u);
    // The hash sits in the first slot, so there is no cipher output for it to read.
    cfg.node[0] = {hash, VANT_COMBINED_NODE_CHAINED};
    EXPECT_EQ(VANT_Combined_Init(&cfg), 0x00F01906u);
    cfg.node[0] = {hash, VANT_COMBINED_NODE_INPUT};
    cfg.node[1] = {second, VANT_COMBINED_NODE_INPUT};
    EXPECT_EQ(VANT_Combined_Init(&cfg), 0x00F01906u);

    // A cipher member writes data out, so it must be given.
    ASSERT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CBC), 0u);
    // The cipher replaces the second digest, which makes the pair valid; the next two calls fail
    // only because of their own arguments.
    cfg.node[1] = {aes, VANT_COMBINED_NODE_INPUT};
    EXPECT_EQ(VANT_Combined_Process(&cfg, 0, data, 16, nullptr), 0x00F01904u);
    EXPECT_EQ(VANT_Combined_Process(&cfg, 0, data, 15, data), 0x00F01901u) << "CBC blocks are whole: reason 10";

    // A refused request leaves every member as it was: the digest covers only what followed.
    uint8_t out[16], auth[64];
    uint32_t authSize = 64;
    // Had the refused 16-byte Process call been absorbed, the digest would cover 32 bytes and the
    // CBC chain would no longer start from iv. Both comparisons below would then fail.
    ASSERT_EQ(VANT_Combined_Finish(&cfg, 0, data, 16, out, auth, &authSize), 0u);
    uint32_t digest[16];
    ASSERT_EQ(VANT_HASH(VANT_HASH_SHA1, data, 16, digest), 0u);
    EXPECT_EQ(authSize, 20u);
    EXPECT_EQ(std::memcmp(auth, digest, 20), 0);
    EXPECT_EQ(Bytes(out, out + 16), CbcOf(data, 16));
}

} // namespace
