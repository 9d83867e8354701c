// The simulated engine's one-shot ciphers and AES MACs against published test vectors, reached
// through the driver interface as the library's callers reach them.
#include "se_fixture.h"

namespace {

// Decodes two digits at a time, so "69c4" gives 0x69, 0xc4. An odd last digit is dropped without
// notice, and std::stoul throws when a pair doesn't start with a hex digit.
std::vector<uint8_t> Hex(const char *hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

class SepEngineTest : public SecEngineTest {
protected:
    // The base SetUp has to run first: it closes the library and resets the engine, which would
    // undo an earlier open. The inherited TearDown closes what is opened here.
    void SetUp() override
    {
        SecEngineTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // closed library.
        ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    }
};

// One known answer, all byte strings in hex. The key size handed to the engine comes from the
// decoded length of key, so a row needs no separate size.
struct CipherVector {
    const char *name;
    uint32_t type;
    const char *key;
    const char *iv;
    const char *plain;
    const char *cipher;
};

TEST_F(SepEngineTest, OneShotCiphersMatchPublishedVectors)
{
    // The CBC row is 32 bytes long, so its second block also checks the chaining. The CTR row has
    // 18 bytes, one full block and 2 more, to cover a partial last block.
    const CipherVector vectors[] = {
        {"AES-128-ECB", KVQDI_SYMCIPHER_AES_ECB, "000102030405060708090a0b0c0d0e0f", "",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-256-ECB", KVQDI_SYMCIPHER_AES_ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"AES-128-CBC", KVQDI_SYMCIPHER_AES_CBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"AES-128-CTR", KVQDI_SYMCIPHER_AES_CTR, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "6bc1bee22e409f96e93d7e117393172aae2d", "874d6191b620e3261bef6864990db6ce9806"},
        {"DES-ECB", KVQDI_SYMCIPHER_DES_ECB, "133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
    };
    for (const CipherVector &v : vectors) {
        SCOPED_TRACE(v.name);
        auto key = Hex(v.key), iv = Hex(v.iv), plain = Hex(v.plain), cipher = Hex(v.cipher);
        // Value-initialization zeroes direction too, and the first call relies on zero meaning
        // encryption.
        KvqDI_SymCipherProps_t props{};
        props.cipherType = v.type;
        props.keySize = static_cast<uint8_t>(key.size());
        std::memcpy(props.key, key.data(), key.size());
        // data() of an empty vector may be null, which std::memcpy must not be given even for zero
        // bytes.
        if (!iv.empty())
            std::memcpy(props.iv, iv.data(), iv.size());
        std::vector<uint8_t> out(plain.size());
        // Starts at a nonzero value so that the check for 0 proves the call wrote it.
        uint32_t rc = 0xFF;
        ASSERT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &props, plain.data(), out.data(),
                                         static_cast<uint32_t>(plain.size()), &rc), KVQDI_RET_OK);
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(out, cipher);
        // Only the direction changes: key and iv are reused, so the decryption also depends on the
        // first call leaving the starting iv in props.
        props.direction = KVQDI_DIR_DECRYPT;
        ASSERT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &props, out.data(), out.data(),
                                         static_cast<uint32_t>(out.size()), &rc), KVQDI_RET_OK) << "in place";
        EXPECT_EQ(out, plain);
    }
}

// No expected ciphertext here: encrypting and then decrypting has to give back the input. 64 bytes
// are whole blocks for both DES (8) and AES (16).
TEST_F(SepEngineTest, TripleDesAndXtsRoundTrip)
{
    std::vector<uint8_t> plain(64);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<uint8_t>(i * 7);
    struct Case {
        uint32_t type;
        uint8_t keySize;
    };
    // 16 and 24 bytes are two-key and three-key triple DES. XTS takes two AES keys of equal
    // length, so 32 and 64 bytes mean AES-128 and AES-256.
    for (const Case &c : {Case{KVQDI_SYMCIPHER_DES_CBC, 16}, Case{KVQDI_SYMCIPHER_DES_CBC, 24},
                          Case{KVQDI_SYMCIPHER_AES_XTS, 32}, Case{KVQDI_SYMCIPHER_AES_XTS, 64}}) {
        // Key sizes stay below 100, so the last two decimal digits of the trace are the key size
        // and the rest is the type.
        SCOPED_TRACE(c.type * 100 + c.keySize);
        KvqDI_SymCipherProps_t props{};
        props.cipherType = c.type;
        props.keySize = c.keySize;
        // Gives each 8-byte DES key different bytes: they start with 0x11, 0x9A and 0x23 (i = 0,
        // 8, 16, cut to a byte). With equal parts triple DES would collapse to single DES.
        for (int i = 0; i < c.keySize; i++)
            props.key[i] = static_cast<uint8_t>(0x11 * (i + 1) + i / 8);
        std::memset(props.iv, 0x5A, sizeof(props.iv));
        std::vector<uint8_t> out(plain.size()), back(plain.size());
        uint32_t rc = 0;
        ASSERT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &props, plain.data(), out.data(), 64, &rc), KVQDI_RET_OK);
        // Without this an engine that merely copied its input would pass the round trip.
        EXPECT_NE(out, plain);
        props.direction = KVQDI_DIR_DECRYPT;
        ASSERT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &props, out.data(), back.data(), 64, &rc), KVQDI_RET_OK);
        EXPECT_EQ(back, plain);
    }
}

struct MacVector {
    const char *name;
    uint32_t type;
    const char *key;
    const char *message;
    const char *mac;
};

TEST_F(SepEngineTest, AesMacsMatchPublishedVectors)
{
    // For a single block CBC-MAC is plain AES of that block, so the last row has the same result
    // as the AES-128-ECB cipher row with the same key and input.
    const MacVector vectors[] = {
        {"CMAC empty", KVQDI_MAC_AES_CMAC, "2b7e151628aed2a6abf7158809cf4f3c", "", "bb1d6929e95937287fa37d129b756746"},
        {"CMAC 16", KVQDI_MAC_AES_CMAC, "2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
         "070a16b46b4d4144f79bdd9dd04a287c"},
        {"XCBC empty", KVQDI_MAC_AES_XCBC_MAC, "000102030405060708090a0b0c0d0e0f", "", "75f0251d528ac01c4573dfd584d79f29"},
        {"XCBC 3", KVQDI_MAC_AES_XCBC_MAC, "000102030405060708090a0b0c0d0e0f", "000102", "5b376580ae2f19afe7219ceef172756f"},
        {"XCBC 16", KVQDI_MAC_AES_XCBC_MAC, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
         "d2a246fa349b68a79998a4394ff7a263"},
        {"CBC-MAC one block", KVQDI_MAC_AES_CBC_MAC, "000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const MacVector &v : vectors) {
        SCOPED_TRACE(v.name);
        auto key = Hex(v.key), message = Hex(v.message), mac = Hex(v.mac);
        KvqDI_MacProps_t props{};
        props.macType = v.type;
        props.keySize = static_cast<uint32_t>(key.size());
        std::memcpy(props.key, key.data(), key.size());
        uint8_t out[64] = {};
        uint32_t rc = 0xFF;
        // An empty message goes in as a null pointer with size 0, which the MAC request must
        // accept.
        ASSERT_EQ(KvqDI_MacProcess(FakeAddr(4), &props, message.empty() ? nullptr : message.data(),
                                   static_cast<uint32_t>(message.size()), out, &rc), KVQDI_RET_OK);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), mac);
        // KvqDI_MacProcess has no parameter for the MAC's size, so it is read from the record the
        // engine returned.
        EXPECT_EQ(LastIoctl(0x10).out[228], 16) << "MAC size";
    }
}

// Refusals come back as EINVAL with the engine's reason in the record.
TEST_F(SepEngineTest, RefusalsCarryTheEngineReason)
{
    uint8_t data[32] = {}, out[64];
    uint32_t rc = 0;
    KvqDI_SymCipherProps_t sym{};
    sym.cipherType = KVQDI_SYMCIPHER_AES_ECB;
    sym.keySize = 16;
    EXPECT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &sym, data, out, 15, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 10u) << "block multiple";
    // The size is a whole block again, leaving the null output as the only reason to refuse.
    EXPECT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &sym, data, nullptr, 16, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 9u) << "null output";
    sym.keySize = 20;
    EXPECT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &sym, data, out, 16, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 5u) << "key size";
    // keySize is still the bad 20, so getting 3 instead of 5 shows that the type is checked before
    // the key size.
    sym.cipherType = 9;
    EXPECT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &sym, data, out, 16, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 3u) << "cipher type";
    sym.cipherType = KVQDI_SYMCIPHER_AES_CTR;
    sym.keySize = 16;
    EXPECT_EQ(KvqDI_SymCipherProcess(FakeAddr(4), &sym, data, out, 15, &rc), KVQDI_RET_OK) << "CTR takes any size";

    KvqDI_MacProps_t mac{};
    mac.macType = KVQDI_MAC_AES_XCBC_MAC;
    // 24 bytes is a valid AES key size, but XCBC is defined for 128-bit keys only.
    mac.keySize = 24;
    EXPECT_EQ(KvqDI_MacProcess(FakeAddr(4), &mac, data, 16, out, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 5u);
    mac.macType = KVQDI_MAC_AES_CBC_MAC;
    mac.keySize = 16;
    // CBC-MAC does no padding, so 20 bytes, one block and 4 more, are refused with the same reason
    // as for ECB.
    EXPECT_EQ(KvqDI_MacProcess(FakeAddr(4), &mac, data, 20, out, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 10u);
}

// Multi-part requests: the engine context must be mapped and within one page, data addresses
// must be mapped (EFAULT otherwise, as a driver's copy would fail), and the handle the init
// request leaves in the context bytes is the only link to the running operation.
TEST_F(SepEngineTest, MultiPartContextsAndAddresses)
{
    // Page alignment makes offsets in the array show where page boundaries fall: 4096 - 64 leaves
    // just 64 bytes before one, while 8192 starts a fresh page.
    alignas(4096) static uint8_t arena[3 * 4096];
    uint32_t rc = 0;
    uint8_t *straddling = arena + 4096 - 64;
    EXPECT_EQ(KvqDI_HashInit(straddling, KVQDI_HASH_SHA1, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 1u) << "a context across a page boundary";
    // A refused init must not leave an operation behind in the engine.
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u);

    uint8_t *ctx = arena + 8192;
    ASSERT_EQ(KvqDI_HashInit(ctx, KVQDI_HASH_SHA1, &rc), KVQDI_RET_OK);
    ASSERT_EQ(KvqDI_HashInit(ctx, KVQDI_HASH_SHA256, &rc), KVQDI_RET_OK);
    EXPECT_EQ(sepq::LiveEngineContexts(), 1u) << "starting again drops the earlier operation";

    // An unmapped data address fails the copy.
    EXPECT_EQ(KvqDI_ProcessDataBlock(ctx, KVQDI_BLOCK_DATA, FakeAddr(0x1000), nullptr, 16, &rc), KVQDI_RET_EPERM);
    // Unlike the unmapped address, a null one is refused with a reason code. These refusals must
    // also leave the running hash intact, which the digest below confirms.
    EXPECT_EQ(KvqDI_ProcessDataBlock(ctx, KVQDI_BLOCK_DATA, nullptr, nullptr, 16, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 8u);
    EXPECT_EQ(KvqDI_ProcessDataBlock(ctx, KVQDI_BLOCK_ADATA, "abc", nullptr, 3, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 3u) << "additional data only for AES-CCM";

    // The operation follows its bytes, not their address.
    uint8_t *moved = arena + 8192 + 1024;
    // The new place lies in the same page as the old one, so the copy crosses no boundary.
    // Clearing the old bytes proves that nothing is still read from there.
    std::memcpy(moved, ctx, 256);
    std::memset(ctx, 0, 256);
    ASSERT_EQ(KvqDI_ProcessDataBlock(moved, KVQDI_BLOCK_DATA, "abc", nullptr, 3, &rc), KVQDI_RET_OK);
    uint8_t digest[64], size = 0;
    // Finishes without further data, so the digest covers just the "abc" sent before. A size of 32
    // also confirms that the SHA-256 init replaced the SHA-1 one, whose digest has 20 bytes.
    ASSERT_EQ(KvqDI_ProcessLastDataBlock(moved, nullptr, nullptr, 0, digest, &size, &rc), KVQDI_RET_OK);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(std::vector<uint8_t>(digest, digest + 32),
              Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(sepq::LiveEngineContexts(), 0u);
    EXPECT_EQ(KvqDI_ProcessLastDataBlock(moved, nullptr, nullptr, 0, digest, &size, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 1u) << "ended: the handle is gone";
    uint8_t iv[16] = {};
    EXPECT_EQ(KvqDI_GetInitialVector(moved, iv), KVQDI_RET_EINVAL);
}

} // namespace
