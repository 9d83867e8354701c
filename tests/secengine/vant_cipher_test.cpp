// AES and DES through the cryptographic API against published vectors (NIST SP 800-38A/B,
// RFC 3566, IEEE 1619, SP 800-67), one-shot and multi-part in uneven splits; the records each
// call sends; argument checks in their order; initial vectors; contexts that move.
#include <cstdlib>
#include <numeric>

#include "vant_fixture.h"

namespace {

const char *kAesKey128 = "2b3f4c92420bce57e3989dce43c2c7c5";
const char *kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// One row of the known-answer table. Key, vector, input and expected output are all hex text. A
// null iv is handed to the library as a null pointer. The splits are byte counts whose sum must
// not exceed the input length, because finish receives input size minus that sum as an unsigned
// number.
struct AesVector {
    const char *name;
    uint32_t mode;
    // Selector, not a length: 0, 1, 2 and 3 stand for 16, 24, 32 and 64 key bytes. XTS counts its
    // data and tweak keys together, so XTS with two 128-bit keys uses 2.
    uint32_t keySizeId;
    const char *key;
    const char *iv;
    std::string input;
    const char *expected;          // ciphertext, or the MAC
    std::vector<uint32_t> splits;  // block sizes of the multi-part run; the rest goes to finish
};

// Builds the hex text of the bytes 00, 01, 02 and so on. Counting(20) ends in "13", since the last
// byte is 19. After 255 the values start again at 00.
std::string Counting(size_t bytes)
{
    std::string s;
    // Two digits and the terminator. The mask in the loop keeps the value within two digits, so
    // snprintf never has to truncate.
    char hex[3];
    for (size_t i = 0; i < bytes; i++) {
        snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned>(i & 0xFFu));
        s += hex;
    }
    return s;
}

const std::vector<AesVector> &AesVectors()
{
    // Built once and shared by reference. ECB, CBC and CBC-MAC rows split only at multiples of 16,
    // while CTR, CMAC and XCBC rows also cut inside a block. The CBC-MAC row uses the key, vector
    // and data of CBC-128, so its MAC equals the last 16 bytes of that row's ciphertext.
    static const std::vector<AesVector> v = {
        {"ECB-128", VANT_AES_ECB, 0, kAesKey128, nullptr, kNistPlain,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
         {16, 32}},
        {"CBC-128", VANT_AES_CBC, 0, kAesKey128, "009e604a6e419cd6a010ed980eea3d8a", kNistPlain,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
         {32, 16}},
        {"CBC-256", VANT_AES_CBC, 2, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "009e604a6e419cd6a010ed980eea3d8a", kNistPlain,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
         {16}},
        {"CTR-128", VANT_AES_CTR, 0, kAesKey128, "f0fbc4e6cc98292e97520c3d294b5ac9", kNistPlain,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee",
         {5, 20, 1}},
        {"XTS-128 tweak", VANT_AES_XTS, 2, "1111111111111111111111111111111122222222222222222222222222222222",
         "33333333330000000000000000000000", std::string(64, '4'),
         "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0", {16}},
        {"CBC-MAC", VANT_AES_CBC_MAC, 0, kAesKey128, "009e604a6e419cd6a010ed980eea3d8a", kNistPlain,
         "3ff1caa1681fac09120eca307586e1a7", {16, 32}},
        {"CMAC 64", VANT_AES_CMAC, 0, kAesKey128, nullptr, kNistPlain, "51901437d588bec9ff5d7e26da1c3cf2", {7, 9, 30}},
        {"CMAC 40", VANT_AES_CMAC, 0, kAesKey128, nullptr, std::string(kNistPlain, 80),
         "dfa66747de9ae63030ca32611497c827", {16, 16}},
        {"CMAC empty", VANT_AES_CMAC, 0, kAesKey128, nullptr, "", "bbb1a6bd0a8d4994cbe59abaa47a0472", {}},
        {"XCBC 20", VANT_AES_XCBC_MAC, 0, "009e604a6e419cd6a010ed980eea3d8a", nullptr, Counting(20),
         "47f51b4564966215b8985c63055ed308", {16}},
        {"XCBC 32", VANT_AES_XCBC_MAC, 0, "009e604a6e419cd6a010ed980eea3d8a", nullptr, Counting(32),
         "f54f0ec8d2b9f3d36807734bd5283fd4", {16, 16}},
        {"XCBC 34", VANT_AES_XCBC_MAC, 0, "009e604a6e419cd6a010ed980eea3d8a", nullptr, Counting(34),
         "becbb3bccdb518a30677d5481fb6b4d8", {3, 29}},
        {"XCBC empty", VANT_AES_XCBC_MAC, 0, "009e604a6e419cd6a010ed980eea3d8a", nullptr, "",
         "75f0251d528ac01c4573dfd584d79f29", {}},
    };
    return v;
}

// Decides the shape of a run: these modes give nothing until finish, then 16 bytes whatever the
// input length, and have no decrypt direction.
bool IsMac(uint32_t mode)
{
    return mode == VANT_AES_CBC_MAC || mode == VANT_AES_CMAC || mode == VANT_AES_XCBC_MAC;
}

// The helpers are static and touch no fixture state. They hand the library's code back through rc,
// so a test can check the bytes and the code separately.
class VantCipherTest : public VantTest {
protected:
    // Init, the split blocks, then finish with the rest; the output (or the MAC) comes back.
    static Bytes MultiPart(const AesVector &v, uint32_t flag, const Bytes &input, uint32_t *rc)
    {
        // Both buffers must live until the function returns, because init receives raw pointers
        // into them.
        Bytes key = Hex(v.key), iv = v.iv ? Hex(v.iv) : Bytes();
        VANT_AES_UserContext_t ctx;
        *rc = VANT_AES_Init(ctx, v.iv ? iv.data() : nullptr, key.data(), v.keySizeId, flag, v.mode);
        // An empty result marks a failure in init or in a block; rc then holds the code of the
        // call that failed, and no later call overwrites it.
        if (*rc != 0)
            return {};
        bool mac = IsMac(v.mode);
        // The 16 spare bytes give a MAC room even when the input is empty. The 0xEE fill lets an
        // output byte that no call wrote show up in the comparison.
        Bytes out(input.size() + 16, 0xEE);
        size_t at = 0;
        // Each pass feeds n bytes from the running offset and, for ciphers, writes to the same
        // offset in the output. For CTR-128 the splits 5, 20 and 1 move it to 5, 25 and 26, which
        // leaves 38 of the 64 bytes for finish. MAC modes pass a null output here because blocks
        // only absorb data.
        for (uint32_t n : v.splits) {
            *rc = VANT_AES_Block(ctx, input.data() + at, n, mac ? nullptr : out.data() + at);
            if (*rc != 0)
                return {};
            at += n;
        }
        *rc = VANT_AES_Finish(ctx, input.data() + at, static_cast<uint32_t>(input.size() - at),
                              mac ? out.data() : out.data() + at);
        // Cuts off the spare room, so the result can be compared with the expected bytes as a
        // whole.
        out.resize(mac ? 16 : input.size());
        return out;
    }

    // Does the same work as MultiPart in one call and ignores the splits. The output comes back
    // even when the call fails, so the caller has to look at rc.
    static Bytes OneShot(const AesVector &v, uint32_t flag, const Bytes &input, uint32_t *rc)
    {
        Bytes key = Hex(v.key), iv = v.iv ? Hex(v.iv) : Bytes();
        // A MAC needs 16 bytes whatever the input length; a cipher writes as many bytes as it
        // reads.
        Bytes out(IsMac(v.mode) ? 16 : input.size());
        *rc = VANT_AES(v.iv ? iv.data() : nullptr, key.data(), v.keySizeId, flag, v.mode,
                       input.empty() ? nullptr : input.data(), static_cast<uint32_t>(input.size()), out.data());
        return out;
    }
};

TEST_F(VantCipherTest, AesModesMatchPublishedVectors)
{
    for (const AesVector &v : AesVectors()) {
        SCOPED_TRACE(v.name);
        Bytes input = Hex(v.input), expected = Hex(v.expected);
        // Starts as a non-zero value, so the zero checked below must have come from the call.
        uint32_t rc = 0xFF;
        EXPECT_EQ(OneShot(v, VANT_ENCRYPT, input, &rc), expected);
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(MultiPart(v, VANT_ENCRYPT, input, &rc), expected);
        EXPECT_EQ(rc, 0u);
        // Decryption feeds the expected ciphertext back in. It has the length of the plaintext, so
        // the same splits stay valid.
        if (!IsMac(v.mode)) {
            EXPECT_EQ(OneShot(v, VANT_DECRYPT, expected, &rc), input);
            EXPECT_EQ(MultiPart(v, VANT_DECRYPT, expected, &rc), input);
            EXPECT_EQ(rc, 0u);
        }
    }
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u) << "every finish ends its engine context";
}

// XTS with a partial last block: ciphertext stealing, the multi-part engine path against the
// one-shot one and a published vector.
TEST_F(VantCipherTest, XtsCiphertextStealing)
{
    // 17 bytes are one whole block and one byte over. With no splits, all of them go to finish,
    // and the ciphertext is still 17 bytes long.
    AesVector v{"XTS-128 17", VANT_AES_XTS, 2,
                "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0",
                "9a785634120000000000000000000000", Counting(17), "6c1625db4671522d3d7599601de7ca09ed", {}};
    uint32_t rc = 0;
    Bytes input = Hex(v.input), expected = Hex(v.expected);
    EXPECT_EQ(MultiPart(v, VANT_ENCRYPT, input, &rc), expected);
    EXPECT_EQ(MultiPart(v, VANT_DECRYPT, expected, &rc), input);

    // Longer data, partial tail, against the engine's one-shot.
    Bytes data(77);
    std::iota(data.begin(), data.end(), 1);
    // Of the 77 bytes, 48 go through blocks and 29 to finish. Those 29 are a full block plus 13
    // bytes, so finish still holds the whole block that stealing has to borrow from.
    v.splits = {32, 16};
    Bytes viaBlocks = MultiPart(v, VANT_ENCRYPT, data, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(OneShot(v, VANT_ENCRYPT, data, &rc), viaBlocks);
    EXPECT_EQ(MultiPart(v, VANT_DECRYPT, viaBlocks, &rc), data);

    // Equal data and tweak keys are refused on both paths.
    v.key = "0000000000000000000000000000000000000000000000000000000000000000";
    MultiPart(v, VANT_ENCRYPT, data, &rc);
    EXPECT_EQ(rc, 0x00F00003u);
    OneShot(v, VANT_ENCRYPT, data, &rc);
    EXPECT_EQ(rc, 0x00F00003u);
}

TEST_F(VantCipherTest, DesAndTripleDesVectors)
{
    // keys counts 8-byte DES keys, not bits or bytes. A null cipher means there is no fixed
    // answer, and the result is compared with an equivalent three-key run instead.
    struct Case {
        const char *name;
        uint32_t mode;
        uint32_t keys;
        const char *key;
        const char *iv;
        const char *plain;
        const char *cipher;
    };
    const Case cases[] = {
        {"DES-ECB", VANT_DES_ECB, 1, "133457799bbcdff1", nullptr, "0123456789abcdef", "85e813540f0ab405"},
        {"TDES-ECB 3 keys", VANT_DES_ECB, 3, "0123456789abcdef23456789abcdef01456789abcdef0123", nullptr,
         "5468652071756663 6b2062726f776e20 666f78206a756d70",
         "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
        {"TDES-ECB 2 keys = K1 K2 K1", VANT_DES_ECB, 2, "0123456789abcdef23456789abcdef01", nullptr,
         "0000000000000000", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string plainHex(c.plain);
        // The spaces in the plaintext only group the digits by 8-byte block; they are removed
        // before the text is converted.
        plainHex.erase(std::remove(plainHex.begin(), plainHex.end(), ' '), plainHex.end());
        Bytes key = Hex(c.key), plain = Hex(plainHex), out(plain.size()), back(plain.size());
        ASSERT_EQ(VANT_DES(nullptr, key.data(), c.keys, VANT_ENCRYPT, c.mode, plain.data(),
                           static_cast<uint32_t>(plain.size()), out.data()), 0u);
        if (c.cipher != nullptr) {
            EXPECT_EQ(out, Hex(c.cipher));
        } else {
            // Two keys run as three with the first repeated.
            Bytes three = Concat(key, Bytes(key.begin(), key.begin() + 8));
            Bytes ref(plain.size());
            // The reference key is K1 K2 K1, 24 bytes in all. The fixed length of 8 fits because
            // the only row without a ciphertext has a single block.
            ASSERT_EQ(VANT_DES(nullptr, three.data(), 3, VANT_ENCRYPT, c.mode, plain.data(), 8, ref.data()), 0u);
            EXPECT_EQ(out, ref);
        }
        // Multi-part decryption, one block per call, then the free that ends the context.
        VANT_DES_UserContext_t ctx;
        ASSERT_EQ(VANT_DES_Init(ctx, nullptr, key.data(), c.keys, VANT_DECRYPT, c.mode), 0u);
        // The 24-byte vector takes three calls here, the others one. Chunks of one block show that
        // the context keeps its key between calls.
        for (size_t at = 0; at < out.size(); at += 8)
            ASSERT_EQ(VANT_DES_Block(ctx, out.data() + at, 8, back.data() + at), 0u);
        // Counted between init and free: the blocks leave the context alive, and only the free
        // brings the count to 0.
        EXPECT_EQ(sepq::LiveEngineContexts(), 1u);
        EXPECT_EQ(VANT_DES_Free(ctx), 0u);
        EXPECT_EQ(sepq::LiveEngineContexts(), 0u);
        EXPECT_EQ(back, plain);
    }

    // CBC: multi-part against one-shot, with an 8-byte initial vector.
    Bytes key = Hex("0123456789abcdef23456789abcdef01456789abcdef0123"), iv = Hex("f0e1d2c3b4a59687");
    // 48 bytes are six DES blocks. The multi-part run below cuts them into two and four, so the
    // chaining value has to carry across the call boundary.
    Bytes data(48), once(48), parts(48);
    std::iota(data.begin(), data.end(), 3);
    ASSERT_EQ(VANT_DES(iv.data(), key.data(), 3, VANT_ENCRYPT, VANT_DES_CBC, data.data(), 48, once.data()), 0u);
    VANT_DES_UserContext_t ctx;
    ASSERT_EQ(VANT_DES_Init(ctx, iv.data(), key.data(), 3, VANT_ENCRYPT, VANT_DES_CBC), 0u);
    ASSERT_EQ(VANT_DES_Block(ctx, data.data(), 16, parts.data()), 0u);
    ASSERT_EQ(VANT_DES_Block(ctx, data.data() + 16, 32, parts.data() + 16), 0u);
    EXPECT_EQ(VANT_DES_Free(ctx), 0u);
    EXPECT_EQ(parts, once);
    // The record's vector field is 16 bytes wide for both ciphers, so the upper half must be zero
    // for DES and not hold leftover bytes.
    EXPECT_EQ(SentBytes(0x07, "sym.iv", 16), Concat(iv, Bytes(8, 0))) << "the DES vector fills 8 bytes";
    // Earlier rows of this test also sent init records, so these checks rely on Sent reading the
    // latest one. The type is the engine's own number, not the interface's mode value.
    EXPECT_EQ(Sent(0x07, "sym.type"), 18u);
    EXPECT_EQ(Sent(0x07, "sym.dir"), 0u);
    EXPECT_EQ(Sent(0x07, "sym.keySize"), 24u);
    EXPECT_EQ(Sent(0x07, "ctx"), EngineCtx(ctx));
    // The same two header words as in an AES context, buffer size and engine-context size, but
    // with the smaller DES values.
    EXPECT_EQ(ctx[0], 796u);
    EXPECT_EQ(ctx[1], 192u);
    EXPECT_EQ(Sent(0x0E, "sym.type"), 18u) << "the one-shot before";
    EXPECT_EQ(Sent(0x0E, "dataInSize"), 48u);
    EXPECT_EQ(Sent(0x0D, "dataIn"), 0u) << "free sends no data";
    EXPECT_EQ(Sent(0x0D, "dataInSize"), 0u);
}

TEST_F(VantCipherTest, RecordsOfAMultiPartOperation)
{
    Bytes key = Hex(kAesKey128), iv = Hex("009e604a6e419cd6a010ed980eea3d8a");
    uint8_t in[48] = {}, out[48];
    VANT_AES_UserContext_t ctx;
    ASSERT_EQ(VANT_AES_Init(ctx, iv.data(), key.data(), VANT_AES_KEY_128, VANT_DECRYPT, VANT_AES_CBC), 0u);
    EXPECT_EQ(ctx[0], 1248u) << "header: buffer size";
    EXPECT_EQ(ctx[1], 384u) << "header: engine-context size";
    // Linux packs an ioctl request as direction, record size, type and number. Here 0xC is read
    // and write, 0x068 is a record of 104 bytes, 0xD1 the type and 0x07 the command. A change in
    // the record layout therefore changes this constant too.
    EXPECT_EQ(LastIoctl(0x07).request, 0xC068D107u);
    // The record names the engine context inside the caller's buffer, not the start of the buffer,
    // where the header words sit.
    EXPECT_EQ(Sent(0x07, "ctx"), EngineCtx(ctx));
    EXPECT_EQ(Sent(0x07, "sym.type"), 3u);
    EXPECT_EQ(Sent(0x07, "sym.dir"), 1u);
    EXPECT_EQ(Sent(0x07, "sym.keySize"), 16u);
    // Reads one byte more than the key has, to show that the key field is zero after a 16-byte
    // key.
    EXPECT_EQ(SentBytes(0x07, "sym.key", 17), Concat(key, Bytes(1, 0)));
    EXPECT_EQ(SentBytes(0x07, "sym.iv", 16), iv);
    EXPECT_EQ(Sent(0x07, "sym.xtsDataUnit"), 0u);
    // The size query of the first CBC init of a process: checked in vant_cache_test.cpp, whose
    // program starts with the cache empty (this one may have asked it in an earlier test).

    ASSERT_EQ(VANT_AES_Block(ctx, in, 32, out), 0u);
    EXPECT_EQ(LastIoctl(0x0C).request, 0xC018D10Cu);
    EXPECT_EQ(Sent(0x0C, "ctx"), EngineCtx(ctx));
    // The record carries the caller's own addresses, so input and output are compared as pointers,
    // not as bytes.
    EXPECT_EQ(Sent(0x0C, "dataIn"), AddrOf(in));
    EXPECT_EQ(Sent(0x0C, "dataOut"), AddrOf(out));
    EXPECT_EQ(Sent(0x0C, "blockType"), 1u);
    EXPECT_EQ(Sent(0x0C, "dataInSize"), 32u);

    // The last 16 bytes travel with command 0x0D, the one a DES free sends with no data. The
    // offset of 32 continues where the block call stopped.
    ASSERT_EQ(VANT_AES_Finish(ctx, in + 32, 16, out + 32), 0u);
    EXPECT_EQ(LastIoctl(0x0D).request, 0xC058D10Du);
    EXPECT_EQ(Sent(0x0D, "dataIn"), AddrOf(in + 32));
    EXPECT_EQ(Sent(0x0D, "dataOut"), AddrOf(out + 32));
    EXPECT_EQ(Sent(0x0D, "dataInSize"), 16u);

    // MAC modes go through the MAC init record, CBC-MAC with its vector at byte 136.
    ASSERT_EQ(VANT_AES_Init(ctx, iv.data(), key.data(), VANT_AES_KEY_128, VANT_ENCRYPT, VANT_AES_CBC_MAC), 0u);
    EXPECT_EQ(LastIoctl(0x09).request, 0xC0A0D109u);
    // MAC types are numbered apart from cipher types: 2 is CBC-MAC here, but ECB in sym.type.
    EXPECT_EQ(Sent(0x09, "mac.type"), 2u);
    EXPECT_EQ(Sent(0x09, "mac.keySize"), 16u);
    EXPECT_EQ(SentBytes(0x09, "mac.key", 16), key);
    EXPECT_EQ(SentBytes(0x09, "mac.iv", 16), iv);
    // The MAC size query of the first CBC-MAC init of a process: checked in vant_cache_test.cpp.

    // One-shot: the record carries the key and the data; no context placement survives.
    uint8_t mac[16];
    ASSERT_EQ(VANT_AES(nullptr, key.data(), VANT_AES_KEY_128, VANT_ENCRYPT, VANT_AES_CMAC, in, 48, mac), 0u);
    EXPECT_EQ(LastIoctl(0x10).request, 0xC0ECD110u);
    EXPECT_EQ(Sent(0x10, "mac.type"), 3u);
    EXPECT_EQ(Sent(0x10, "dataIn"), AddrOf(in));
    EXPECT_EQ(Sent(0x10, "dataInSize"), 48u);
    // A one-shot cipher uses command 0x0E and a one-shot MAC 0x10, so a mode change can also
    // change which record has to be inspected.
    ASSERT_EQ(VANT_AES(nullptr, key.data(), VANT_AES_KEY_128, VANT_ENCRYPT, VANT_AES_ECB, in, 48, out), 0u);
    EXPECT_EQ(LastIoctl(0x0E).request, 0xC074D10Eu);
    EXPECT_EQ(Sent(0x0E, "sym.type"), 2u);
    EXPECT_EQ(Sent(0x0E, "dataOut"), AddrOf(out));
}

TEST_F(VantCipherTest, EachModeSendsItsInitRecordAndType)
{
    // 64 bytes cover the longest key in the table. The counting values make a key that is cut
    // short or shifted visible in the record.
    Bytes key(64), iv(16);
    std::iota(key.begin(), key.end(), 1);
    std::iota(iv.begin(), iv.end(), 0xC0);
    // nr is the init command for the mode, type the engine's number in that record, query the
    // command that asks for the context size, and keySize the length in bytes that keySizeId must
    // turn into.
    struct Case {
        uint32_t mode, keySizeId, nr, type, query;
        const char *typeField;
        uint32_t keySize;
    };
    const Case cases[] = {
        {VANT_AES_ECB, 1, 0x07, 2, 0x02, "sym.type", 24},     {VANT_AES_CBC, 0, 0x07, 3, 0x02, "sym.type", 16},
        {VANT_AES_CBC_MAC, 2, 0x09, 2, 0x04, "mac.type", 32}, {VANT_AES_CTR, 2, 0x07, 4, 0x02, "sym.type", 32},
        {VANT_AES_XCBC_MAC, 0, 0x09, 4, 0x04, "mac.type", 16}, {VANT_AES_CMAC, 1, 0x09, 3, 0x04, "mac.type", 24},
        {VANT_AES_XTS, 3, 0x07, 5, 0x02, "sym.type", 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        VANT_AES_UserContext_t ctx;
        // Clears what earlier rows sent, so the search through the log below sees only this init.
        sepq::ClearLog();
        ASSERT_EQ(VANT_AES_Init(ctx, iv.data(), key.data(), c.keySizeId, VANT_ENCRYPT, c.mode), 0u);
        EXPECT_EQ(Sent(c.nr, c.typeField), c.type);
        EXPECT_EQ(Sent(c.nr, c.nr == 0x07 ? "sym.keySize" : "mac.keySize"), c.keySize);
        EXPECT_EQ(SentBytes(c.nr, c.nr == 0x07 ? "sym.key" : "mac.key", c.keySize),
                  Bytes(key.begin(), key.begin() + c.keySize));
        // Init gets a real vector for every mode, even those that have no use for one. The zero
        // expected for the others shows that it is dropped and not passed on.
        bool needsIv = c.mode == VANT_AES_CBC || c.mode == VANT_AES_CTR || c.mode == VANT_AES_XTS;
        if (c.nr == 0x07) {
            EXPECT_EQ(SentBytes(0x07, "sym.iv", 16), needsIv ? iv : Bytes(16, 0)) << "vector, counter or tweak";
        } else {
            // Of the three MAC modes only CBC-MAC starts from a caller's vector; CMAC and XCBC-MAC
            // must send zeros.
            EXPECT_EQ(SentBytes(0x09, "mac.iv", 16), c.mode == VANT_AES_CBC_MAC ? iv : Bytes(16, 0));
        }
        // The context-size query, asked once per mode in this process, names the same type.
        for (const auto &io : sepq::Log()) {
            // The low byte of a request is its command number. A row whose size is already cached
            // sends no query, and the loop then passes without checking anything.
            if ((io.request & 0xFF) == c.query) {
                EXPECT_EQ(io.in[0], c.type);
            }
        }
        EXPECT_EQ(ctx[1], 384u);
    }
}

TEST_F(VantCipherTest, AesArgumentChecksInOrder)
{
    Bytes key(64), iv(16, 0x22);
    // Counting bytes keep the two halves of an XTS key different: 0x11 to 0x20 against 0x21 to
    // 0x30. Equal halves would be refused and spoil the XTS row that expects success.
    std::iota(key.begin(), key.end(), 0x11);
    // The three flags choose between a real pointer and null for that argument; the numbers are
    // passed as they stand.
    struct Case {
        const char *name;
        bool ctx;
        bool iv;
        bool key;
        uint32_t keySizeId, flag, mode, expected;
    };
    // Rows with two faults fix the order. Key size 9 with flag 2 yields the flag's code, so the
    // flag is looked at first. Keep such rows at two faults, or the winner no longer says which
    // check comes before which.
    const Case cases[] = {
        {"mode 7 before the null context", false, true, true, 0, 0, 7, 0x00F00002},
        {"null context", false, true, true, 0, 0, VANT_AES_ECB, 0x00F00000},
        {"CBC without a vector", true, false, true, 0, 0, VANT_AES_CBC, 0x00F00001},
        {"CTR without a counter", true, false, true, 0, 0, VANT_AES_CTR, 0x00F00001},
        {"ECB needs no vector", true, false, true, 0, 0, VANT_AES_ECB, 0},
        {"flag 2", true, true, true, 0, 2, VANT_AES_ECB, 0x00F00006},
        {"flag before key size", true, true, true, 9, 2, VANT_AES_ECB, 0x00F00006},
        {"CBC-MAC decrypt", true, true, true, 0, 1, VANT_AES_CBC_MAC, 0x00F00012},
        {"CMAC decrypt", true, true, true, 0, 1, VANT_AES_CMAC, 0x00F00012},
        {"key size 4", true, true, true, 4, 0, VANT_AES_ECB, 0x00F00003},
        {"XCBC-MAC with 192 bits", true, true, true, 1, 0, VANT_AES_XCBC_MAC, 0x00F00003},
        {"XTS with 128 bits", true, true, true, 0, 0, VANT_AES_XTS, 0x00F00003},
        {"XTS with 192 bits", true, true, true, 1, 0, VANT_AES_XTS, 0x00F00003},
        {"XTS with 512 bits", true, true, true, 3, 0, VANT_AES_XTS, 0},
        {"null key", true, true, false, 0, 0, VANT_AES_ECB, 0x00F00003},
        {"ECB with 512 bits: the engine refuses", true, true, true, 3, 0, VANT_AES_ECB, 0x00F00003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VANT_AES_UserContext_t ctx;
        EXPECT_EQ(VANT_AES_Init(c.ctx ? ctx : nullptr, c.iv ? iv.data() : nullptr, c.key ? key.data() : nullptr,
                                c.keySizeId, c.flag, c.mode),
                  c.expected);
    }
}

TEST_F(VantCipherTest, AesSizeAndDataChecks)
{
    Bytes key(32, 0x5A), iv(16, 1);
    uint8_t in[64] = {}, out[64];
    // One-shot size rules come first, before any context work.
    sepq::ClearLog();
    EXPECT_EQ(VANT_AES(nullptr, key.data(), 0, 0, VANT_AES_ECB, in, 15, out), 0x00F0000Au);
    EXPECT_EQ(VANT_AES(iv.data(), key.data(), 0, 0, VANT_AES_CBC, in, 17, out), 0x00F0000Au);
    // The XTS rule is not about whole blocks: 31 bytes are refused here, while a one-shot of 77
    // passes in the ciphertext stealing test. The multi-part path there accepts 17.
    EXPECT_EQ(VANT_AES(iv.data(), key.data(), 2, 0, VANT_AES_XTS, in, 31, out), 0x00F0000Au);
    EXPECT_EQ(VANT_AES(nullptr, key.data(), 0, 0, 9, in, 15, out), 0x00F00002u) << "no size rule for mode 9";
    // No request has gone out so far, which shows that the refusals above came from the library
    // and not from the engine.
    EXPECT_EQ(IoctlCount(), 0u);
    EXPECT_EQ(VANT_AES(iv.data(), key.data(), 0, 0, VANT_AES_CTR, in, 15, out), 0u) << "CTR takes any size";
    // Empty input is an error for CBC-MAC, although CMAC and XCBC-MAC have a defined value for it
    // in the vector table.
    EXPECT_EQ(VANT_AES(iv.data(), key.data(), 0, 0, VANT_AES_CBC_MAC, in, 0, out), 0x00F0000Au) << "engine reason 10";
    EXPECT_EQ(VANT_AES(nullptr, key.data(), 0, 0, VANT_AES_ECB, in, 16, nullptr), 0x00F00009u) << "engine reason 9";
    EXPECT_EQ(VANT_AES(nullptr, key.data(), 0, 0, VANT_AES_ECB, nullptr, 16, out), 0x00F00008u) << "engine reason 8";

    VANT_AES_UserContext_t ctx;
    ASSERT_EQ(VANT_AES_Init(ctx, nullptr, key.data(), 0, 0, VANT_AES_ECB), 0u);
    EXPECT_EQ(VANT_AES_Block(ctx, in, 0, out), 0x00F0000Au);
    EXPECT_EQ(VANT_AES_Block(nullptr, in, 16, out), 0x00F00000u);
    // A refused block does not end the operation: the finish on this same context two lines down
    // still succeeds.
    EXPECT_EQ(VANT_AES_Block(ctx, in, 15, out), 0x00F0000Au) << "ECB blocks are whole";
    EXPECT_EQ(VANT_AES_Finish(nullptr, in, 16, out), 0x00F00000u);
    EXPECT_EQ(VANT_AES_Finish(ctx, in, 16, out), 0u);
    EXPECT_EQ(VANT_AES_Block(ctx, in, 16, out), 0x00F00000u) << "finished: engine reason 1";

    // A buffer init never wrote is refused without a request.
    VANT_AES_UserContext_t cleared = {};
    // The three calls below must leave this count unchanged, so the refusal has to come from
    // looking at the buffer alone.
    size_t before = IoctlCount();
    EXPECT_EQ(VANT_AES_Block(cleared, in, 16, out), 0x00F00000u);
    EXPECT_EQ(VANT_AES_Finish(cleared, in, 16, out), 0x00F00000u);
    EXPECT_EQ(VANT_AES_SetIv(cleared, iv.data()), 0x00F00000u);
    EXPECT_EQ(IoctlCount(), before);

    // A MAC with nowhere to go is a failure, not a success.
    ASSERT_EQ(VANT_AES_Init(ctx, nullptr, key.data(), 0, 0, VANT_AES_CMAC), 0u);
    // The input is valid and only the output is null, so the code can only be about the output.
    EXPECT_EQ(VANT_AES_Finish(ctx, in, 16, nullptr), 0x00F00009u);
}

TEST_F(VantCipherTest, EngineReasonsAndCodesBecomeFamilyCodes)
{
    Bytes key(16, 3);
    VANT_AES_UserContext_t ctx;
    // err and reason are what the driver is made to answer; aes and des are the codes each family
    // must turn that answer into.
    struct Case {
        int err;
        uint32_t reason;
        uint32_t aes;
        uint32_t des;
    };
    // Reasons 4 and 5 and the ENOMEM row give a different code per family. The other rows give the
    // same code for AES and DES.
    for (const Case &c : {Case{EINVAL, 4, 0x00F00060, 0x00F00105}, Case{EINVAL, 5, 0x00F00003, 0x00F00113},
                          Case{EIO, 13, 0x00F50001, 0x00F50001}, Case{EINVAL, 14, 0x00F50000, 0x00F50000},
                          Case{ENOMEM, 2, 0x00F000FF, 0x00F0011F}, Case{EINVAL, 0, 0x00F50000, 0x00F50000}}) {
        SCOPED_TRACE(c.reason);
        // The fault is tied to init command 0x07, which both families use, so one setting serves
        // the AES and the DES call below.
        sepq::SetErrno(0x07, c.err, c.reason);
        EXPECT_EQ(VANT_AES_Init(ctx, nullptr, key.data(), 0, 0, VANT_AES_ECB), c.aes);
        VANT_DES_UserContext_t des;
        EXPECT_EQ(VANT_DES_Init(des, nullptr, key.data(), 1, 0, VANT_DES_ECB), c.des);
    }
    sepq::ClearFaults();
    ASSERT_EQ(VANT_AES_Init(ctx, nullptr, key.data(), 0, 0, VANT_AES_ECB), 0u);
    // This fault is a code in the engine's reply, not an errno, and so it bypasses the translation
    // tested above.
    sepq::SetEngineCode(0x0C, 0x00F0ABCD);
    uint8_t data[16] = {};
    EXPECT_EQ(VANT_AES_Block(ctx, data, 16, data), 0x00F0ABCDu) << "an engine code passes unchanged";
    sepq::ClearFaults();

    // A closed library: driver code 1 without an engine reason.
    ASSERT_EQ(KVQ_SxlibFini(), 0u);
    EXPECT_EQ(VANT_AES_Block(ctx, data, 16, data), 0x00F50000u);
}

TEST_F(VantCipherTest, DesArgumentChecksInOrder)
{
    Bytes key(24, 0x31), iv(8, 0x42);
    uint8_t in[16] = {}, out[16];
    VANT_DES_UserContext_t ctx;
    // Each init below repairs the fault just reported and leaves later ones in place. The order
    // that results is context, mode, vector, key count, key pointer, flag. AES differs at the
    // start: there a bad mode is reported before a null context.
    EXPECT_EQ(VANT_DES_Init(nullptr, iv.data(), key.data(), 1, 0, 9), 0x00F00100u);
    EXPECT_EQ(VANT_DES_Init(ctx, nullptr, nullptr, 0, 2, 2), 0x00F00102u);
    EXPECT_EQ(VANT_DES_Init(ctx, nullptr, nullptr, 0, 2, VANT_DES_CBC), 0x00F00101u);
    EXPECT_EQ(VANT_DES_Init(ctx, nullptr, nullptr, 4, 2, VANT_DES_ECB), 0x00F00103u);
    EXPECT_EQ(VANT_DES_Init(ctx, nullptr, nullptr, 3, 2, VANT_DES_ECB), 0x00F00104u);
    EXPECT_EQ(VANT_DES_Init(ctx, nullptr, key.data(), 3, 2, VANT_DES_ECB), 0x00F00105u);
    ASSERT_EQ(VANT_DES_Init(ctx, nullptr, key.data(), 3, 0, VANT_DES_ECB), 0u);
    EXPECT_EQ(Sent(0x07, "sym.keySize"), 24u);

    EXPECT_EQ(VANT_DES_Block(nullptr, in, 8, out), 0x00F00100u);
    EXPECT_EQ(VANT_DES_Block(ctx, nullptr, 8, out), 0x00F00107u);
    EXPECT_EQ(VANT_DES_Block(ctx, in, 8, nullptr), 0x00F00108u);
    // 12 bytes are one and a half DES blocks. The one-shot call further down applies the same rule
    // to 9 bytes.
    EXPECT_EQ(VANT_DES_Block(ctx, in, 12, out), 0x00F00109u);
    EXPECT_EQ(VANT_DES_Free(nullptr), 0x00F00100u);
    EXPECT_EQ(VANT_DES_Free(ctx), 0u);

    // The one-shot call reports the same codes as init and block do for the same faults.
    EXPECT_EQ(VANT_DES(nullptr, key.data(), 1, 0, VANT_DES_CBC, in, 8, out), 0x00F00101u);
    EXPECT_EQ(VANT_DES(nullptr, key.data(), 1, 0, VANT_DES_ECB, nullptr, 8, out), 0x00F00107u);
    EXPECT_EQ(VANT_DES(nullptr, key.data(), 1, 0, VANT_DES_ECB, in, 8, nullptr), 0x00F00108u);
    EXPECT_EQ(VANT_DES(nullptr, key.data(), 1, 0, VANT_DES_ECB, in, 9, out), 0x00F00109u);

    // The edge the interface names: driver code 5 with engine reason 5 during init.
    sepq::SetErrno(0x07, EINVAL, 5);
    EXPECT_EQ(VANT_DES_Init(ctx, nullptr, key.data(), 1, 0, VANT_DES_ECB), 0x00F00113u);
}

TEST_F(VantCipherTest, InitialVectorsFollowTheChain)
{
    Bytes key = Hex(kAesKey128), iv = Hex("009e604a6e419cd6a010ed980eea3d8a"), plain = Hex(kNistPlain);
    // The first two ciphertext blocks of the CBC-128 vector, enough to predict the chaining value
    // after 32 bytes.
    Bytes cbc = Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    VANT_AES_UserContext_t ctx;
    ASSERT_EQ(VANT_AES_Init(ctx, iv.data(), key.data(), 0, VANT_ENCRYPT, VANT_AES_CBC), 0u);
    uint8_t got[16], out[32];
    // Before any data has gone through, the chaining value is still the vector given to init.
    ASSERT_EQ(VANT_AES_GetIv(ctx, got), 0u);
    EXPECT_EQ(Bytes(got, got + 16), iv);
    ASSERT_EQ(VANT_AES_Block(ctx, plain.data(), 32, out), 0u);
    ASSERT_EQ(VANT_AES_GetIv(ctx, got), 0u);
    EXPECT_EQ(Bytes(got, got + 16), Bytes(cbc.begin() + 16, cbc.end())) << "the last ciphertext block";
    EXPECT_EQ(LastIoctl(0x1F).request, 0xC014D11Fu);
    EXPECT_EQ(Sent(0x1F, "ctx"), EngineCtx(ctx));
    // Back to the start: the same first block again.
    ASSERT_EQ(VANT_AES_SetIv(ctx, iv.data()), 0u);
    EXPECT_EQ(LastIoctl(0x1E).request, 0xC014D11Eu);
    EXPECT_EQ(SentBytes(0x1E, "iv", 16), iv);
    // With the vector reset, block one encrypts as it did at the start. Without the reset it would
    // be chained to ciphertext block two and come out different.
    ASSERT_EQ(VANT_AES_Finish(ctx, plain.data(), 16, out), 0u);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(cbc.begin(), cbc.begin() + 16));

    // CTR: the counter moves one per block.
    Bytes counter = Hex("f0fbc4e6cc98292e97520c3d294b5ac9");
    ASSERT_EQ(VANT_AES_Init(ctx, counter.data(), key.data(), 0, VANT_ENCRYPT, VANT_AES_CTR), 0u);
    ASSERT_EQ(VANT_AES_Block(ctx, plain.data(), 32, out), 0u);
    ASSERT_EQ(VANT_AES_GetIv(ctx, got), 0u);
    // Two blocks add 2 to the counter as one big-endian number: fdfeff becomes fdff00 with a
    // carry, then fdff01.
    EXPECT_EQ(Bytes(got, got + 16), Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff01"));

    // XTS: setting the tweak starts a new data unit.
    Bytes xtsKey(32), tweak1(16, 0x01), tweak2(16, 0x02), unit(32), expected(32);
    std::iota(xtsKey.begin(), xtsKey.end(), 7);
    // The reference is a separate one-shot under the second tweak, over the same 32 bytes that
    // finish handles below.
    ASSERT_EQ(VANT_AES(tweak2.data(), xtsKey.data(), 2, VANT_ENCRYPT, VANT_AES_XTS, plain.data(), 32, expected.data()), 0u);
    ASSERT_EQ(VANT_AES_Init(ctx, tweak1.data(), xtsKey.data(), 2, VANT_ENCRYPT, VANT_AES_XTS), 0u);
    // Moves the first data unit forward with other data, so the tweak state is no longer fresh
    // when the new tweak is set.
    ASSERT_EQ(VANT_AES_Block(ctx, plain.data() + 32, 32, out), 0u);
    ASSERT_EQ(VANT_AES_SetIv(ctx, tweak2.data()), 0u);
    ASSERT_EQ(VANT_AES_GetIv(ctx, got), 0u);
    EXPECT_EQ(Bytes(got, got + 16), tweak2);
    ASSERT_EQ(VANT_AES_Finish(ctx, plain.data(), 32, unit.data()), 0u);
    EXPECT_EQ(unit, expected);

    // CBC-MAC: the chaining value is the MAC so far.
    ASSERT_EQ(VANT_AES_Init(ctx, iv.data(), key.data(), 0, VANT_ENCRYPT, VANT_AES_CBC_MAC), 0u);
    // Key, vector and data match the CBC run above, so after two blocks the running MAC must equal
    // the second ciphertext block.
    ASSERT_EQ(VANT_AES_Block(ctx, plain.data(), 32, nullptr), 0u);
    ASSERT_EQ(VANT_AES_GetIv(ctx, got), 0u);
    EXPECT_EQ(Bytes(got, got + 16), Bytes(cbc.begin() + 16, cbc.end()));

    // ECB has none; failures are the generic code.
    ASSERT_EQ(VANT_AES_Init(ctx, nullptr, key.data(), 0, VANT_ENCRYPT, VANT_AES_ECB), 0u);
    EXPECT_EQ(VANT_AES_GetIv(ctx, got), 0x00F50000u);
    EXPECT_EQ(VANT_AES_SetIv(ctx, iv.data()), 0x00F50000u);
    EXPECT_EQ(VANT_AES_SetIv(ctx, nullptr), 0x00F50000u);
    // A null context keeps its own code and does not fall under the generic one.
    EXPECT_EQ(VANT_AES_GetIv(nullptr, got), 0x00F00000u);
}

// The caller copies its whole buffer to an address where the stored offset would straddle a
// page: the next call moves the engine context and the operation goes on.
TEST_F(VantCipherTest, ACopiedContextBufferKeepsWorking)
{
    // Three pages, aligned to a page, so that offsets in the arena show directly where page
    // boundaries lie. The size is a multiple of the alignment, as aligned_alloc asks.
    uint8_t *arena = static_cast<uint8_t *>(std::aligned_alloc(4096, 3 * 4096));
    Bytes key = Hex(kAesKey128), iv = Hex("009e604a6e419cd6a010ed980eea3d8a"), plain = Hex(kNistPlain);
    Bytes cbc = Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    void *first = arena + 64;
    ASSERT_EQ(VANT_AES_Init(first, iv.data(), key.data(), 0, VANT_ENCRYPT, VANT_AES_CBC), 0u);
    uint8_t out[32];
    ASSERT_EQ(VANT_AES_Block(first, plain.data(), 16, out), 0u);
    // Starts 200 bytes before the third page, at offset 7992. With the 1248 bytes the header
    // reports, the buffer ends at 9240, still inside the 12288-byte arena.
    void *copy = arena + 8192 - 200;
    std::memcpy(copy, first, VANT_AES_CTX_SIZE);
    // Wipes the original, so the finish can only succeed with the state held in the copy.
    std::memset(first, 0, VANT_AES_CTX_SIZE);
    // Encrypts the second block. The result matches only if the chaining value from the first
    // block survived both the copy and the move.
    ASSERT_EQ(VANT_AES_Finish(copy, plain.data() + 16, 16, out + 16), 0u);
    EXPECT_EQ(Bytes(out, out + 32), cbc);
    EXPECT_EQ(Sent(0x0D, "ctx"), AddrOf(arena + 8192)) << "moved to the page boundary";
    std::free(arena);
}

} // namespace

// A one-shot AES MAC goes to data out, which holds one block: an engine that reports a longer
// MAC is refused rather than copied past the caller's 16 bytes (found by the reply fuzz target).
TEST_F(VantCipherTest, AOneShotMacLongerThanABlockIsRefused)
{
    const Bytes key = Hex("2b3f4c92420bce57e3989dce43c2c7c5");
    const Bytes message = Hex("6bc1bee22e409f96e93d7e117393172a");
    // One block for the MAC and 48 guard bytes. The longest size reported below is 64, so even a
    // full overrun would stay inside this array and be seen by the check.
    uint8_t out[16 + 48];
    // 16 is the valid control case, 17 the smallest excess and 64 a large one.
    for (uint8_t reported : {uint8_t{16}, uint8_t{17}, uint8_t{64}}) {
        SCOPED_TRACE(static_cast<int>(reported));
        // Changes only the reported size in the reply to the one-shot MAC command and returns err
        // untouched. The request itself still succeeds, so a refusal must come from the size
        // check.
        sepq::SetReplyHook([reported](uint32_t nr, uint8_t *rec, int err) {
            if (nr == 0x10)
                sepq::WriteField(*sepq::FindCommand(nr), rec, "macSize", reported);
            return err;
        });
        // Refilled on each pass, so bytes written in one round cannot hide or fake an overrun in
        // the next.
        std::memset(out, 0xA5, sizeof(out));
        uint32_t rc = VANT_AES(nullptr, key.data(), 0, 0, VANT_AES_CMAC, message.data(), 16, out);
        EXPECT_EQ(rc, reported == 16 ? 0u : 0x00F50000u);
        if (reported == 16) {
            EXPECT_EQ(Bytes(out, out + 16), Hex("070a16b46b4d4144f79bdd9dd04a287c"));
        }
        EXPECT_EQ(Bytes(out + 16, out + sizeof(out)), Bytes(48, 0xA5)) << "nothing past the block";
    }
    // Removes the hook, so it does not alter replies after this test.
    sepq::SetReplyHook(nullptr);
    // Compares the whole log: one message for 17, one for 64, in loop order, and none for the
    // valid size.
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{"KvqDI_MacProcess: Invalid MAC size 17 B!\n",
                                                       "KvqDI_MacProcess: Invalid MAC size 64 B!\n"}));
}
