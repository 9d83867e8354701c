// Hashes and HMAC through the cryptographic API against published vectors (FIPS 180 examples,
// RFC 1321, RFC 2202, RFC 4231), one-shot and multi-part; HMAC key preparation as the engine
// sees it; argument checks; key bytes gone from the stack.
#include "vant_fixture.h"

namespace {

// Computes digests and MACs in one call and again through Init, Update, Finish and Free, and
// requires both ways to agree with each other and with known values. Vector tables hold text
// messages and hex results; the decoded length of the result decides how many output bytes are
// compared. Other tests read back the last record sent for a command: 0x0A, 0x0C and 0x0D for hash
// init, update and finish, 0x11 for the one-shot hash, 0x09 for HMAC init. A context buffer must
// be initialised before use, and Free clears its header, so it needs a new Init afterwards.
Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// 56 bytes long: with the 0x80 byte and the 8-byte length, padding needs 65 bytes, so SHA-1 and
// SHA-256 must run a second 64-byte block.
const std::string kLong = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// One known answer. The digest is hex text, so its length divided by two is the digest size in
// bytes.
struct HashVector {
    uint32_t mode;
    std::string message;
    const char *digest;
};

// The empty MD5 message also covers a null data pointer with size 0, which the one-shot call must
// accept.
const HashVector kHashVectors[] = {
    {VANT_HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {VANT_HASH_SHA1, kLong, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {VANT_HASH_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {VANT_HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {VANT_HASH_SHA256, kLong, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {VANT_HASH_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {VANT_HASH_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {VANT_HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {VANT_HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
};

class VantHashTest : public VantTest {};

TEST_F(VantHashTest, DigestsMatchPublishedVectors)
{
    for (const HashVector &v : kHashVectors) {
        SCOPED_TRACE(v.message + " mode " + std::to_string(v.mode));
        Bytes message = Text(v.message), expected = Hex(v.digest);
        // Zeroed, like parts below, because the two arrays are later compared over their full 64
        // bytes, beyond the end of the shorter digests.
        uint32_t digest[16] = {};
        ASSERT_EQ(VANT_HASH(v.mode, message.empty() ? nullptr : message.data(),
                            static_cast<uint32_t>(message.size()), digest), 0u);
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(digest), reinterpret_cast<uint8_t *>(digest) + expected.size()),
                  expected);

        // Multi-part, one byte, then the rest in two uneven pieces.
        VANT_HASH_UserContext_t ctx;
        uint32_t parts[16] = {};
        ASSERT_EQ(VANT_HASH_Init(ctx, v.mode), 0u);
        size_t at = 0;
        // For "abc" the pieces are 1, 1 and 1 bytes; for the 56-byte message they are 1, 28 and
        // 27. The clamp below keeps the first piece at 0 for the empty message.
        for (size_t n : {size_t{1}, message.size() / 2}) {
            n = std::min(n, message.size() - at);
            ASSERT_EQ(VANT_HASH_Update(ctx, message.data() + at, static_cast<uint32_t>(n)), 0u);
            at += n;
        }
        ASSERT_EQ(VANT_HASH_Update(ctx, message.data() + at, static_cast<uint32_t>(message.size() - at)), 0u);
        ASSERT_EQ(VANT_HASH_Finish(ctx, parts), 0u);
        EXPECT_EQ(std::memcmp(parts, digest, sizeof(digest)), 0);
        EXPECT_EQ(VANT_HASH_Free(ctx), 0u);
        // Word 0 holds the buffer size. With a cleared header the context can no longer be found,
        // so later calls on the buffer are refused.
        EXPECT_EQ(ctx[0], 0u) << "free clears the buffer";
    }
}

TEST_F(VantHashTest, HashRecords)
{
    VANT_HASH_UserContext_t ctx;
    ASSERT_EQ(VANT_HASH_Init(ctx, VANT_HASH_SHA384), 0u);
    EXPECT_EQ(LastIoctl(0x0A).request, 0xC00CD10Au);
    EXPECT_EQ(Sent(0x0A, "ctx"), EngineCtx(ctx));
    EXPECT_EQ(Sent(0x0A, "hashType"), 5u);
    // The size query of the first SHA-384 init of a process: checked in vant_cache_test.cpp.
    const uint8_t data[3] = {1, 2, 3};
    // Three bytes are far less than a block, yet they go to the engine at once, as the size in the
    // record shows.
    ASSERT_EQ(VANT_HASH_Update(ctx, data, 3), 0u);
    EXPECT_EQ(Sent(0x0C, "blockType"), 1u);
    EXPECT_EQ(Sent(0x0C, "dataIn"), AddrOf(data));
    // An update produces no output, so the address is sent as zero.
    EXPECT_EQ(Sent(0x0C, "dataOut"), 0u);
    EXPECT_EQ(Sent(0x0C, "dataInSize"), 3u);
    uint32_t digest[16];
    ASSERT_EQ(VANT_HASH_Finish(ctx, digest), 0u);
    // Finish passes no data of its own; the engine completes the digest from what the updates gave
    // it.
    EXPECT_EQ(Sent(0x0D, "dataIn"), 0u);
    EXPECT_EQ(Sent(0x0D, "dataInSize"), 0u);
    // 384 bits / 8 = 48, returned by the engine in the byte at offset 80 of the record.
    EXPECT_EQ(LastIoctl(0x0D).out[80], 48u) << "digest size";

    ASSERT_EQ(VANT_HASH(VANT_HASH_MD5, data, 3, digest), 0u);
    EXPECT_EQ(LastIoctl(0x11).request, 0xC058D111u);
    EXPECT_EQ(Sent(0x11, "hashType"), 1u);
    EXPECT_EQ(Sent(0x11, "dataInSize"), 3u);
}

TEST_F(VantHashTest, ModesMapToTheDriversHashTypes)
{
    // Indexed by API mode: modes 0 to 4 become mode + 2, while mode 5, MD5, becomes 1. A change to
    // the order of the modes has to be matched here.
    const uint32_t driverType[6] = {2, 3, 4, 5, 6, 1};
    const uint8_t key[4] = {9, 9, 9, 9};
    for (uint32_t mode = 0; mode < 6; mode++) {
        SCOPED_TRACE(mode);
        VANT_HASH_UserContext_t hash;
        ASSERT_EQ(VANT_HASH_Init(hash, mode), 0u);
        EXPECT_EQ(Sent(0x0A, "hashType"), driverType[mode]);
        // The header words are the buffer size and the context size. Placement needs twice the
        // context plus 12 header bytes: 2 * 256 + 12 = 524, which fits in 1024.
        EXPECT_EQ(hash[0], 1024u);
        EXPECT_EQ(hash[1], 256u);
        // Mode 5 is left out because HMAC init refuses MD5.
        if (mode < 5) {
            VANT_HMAC_UserContext_t hmac;
            ASSERT_EQ(VANT_HMAC_Init(hmac, mode, key, 4), 0u);
            EXPECT_EQ(Sent(0x09, "mac.hashType"), driverType[mode]);
            EXPECT_EQ(Sent(0x09, "mac.keySize"), 4u);
            // The same placement rule for HMAC: 2 * 416 + 12 = 844, within 1196.
            EXPECT_EQ(hmac[0], 1196u);
            EXPECT_EQ(hmac[1], 416u);
        }
    }
}

TEST_F(VantHashTest, HashArgumentChecks)
{
    VANT_HASH_UserContext_t ctx;
    uint32_t digest[16];
    const uint8_t data[4] = {};
    EXPECT_EQ(VANT_HASH_Init(nullptr, 0), 0x00F00200u);
    // Modes run from 0 to 5, so 6 is the first value out of range.
    EXPECT_EQ(VANT_HASH_Init(ctx, 6), 0x00F00201u);
    ASSERT_EQ(VANT_HASH_Init(ctx, VANT_HASH_SHA1), 0u);
    size_t before = IoctlCount();
    // The size is looked at before the pointer: null data passes with size 0 but is refused with
    // size 4 below.
    EXPECT_EQ(VANT_HASH_Update(ctx, nullptr, 0), 0u) << "size 0 returns at once";
    EXPECT_EQ(IoctlCount(), before);
    EXPECT_EQ(VANT_HASH_Update(nullptr, data, 4), 0x00F00200u);
    EXPECT_EQ(VANT_HASH_Update(ctx, nullptr, 4), 0x00F00203u);
    // The array holds only 4 bytes, so the size must be refused before any data is read.
    EXPECT_EQ(VANT_HASH_Update(ctx, data, 0x20000000), 0x00F00204u);
    EXPECT_EQ(VANT_HASH_Finish(ctx, nullptr), 0x00F00205u);
    EXPECT_EQ(VANT_HASH_Finish(nullptr, digest), 0x00F00200u);
    EXPECT_EQ(VANT_HASH_Free(nullptr), 0x00F00200u);
    EXPECT_EQ(VANT_HASH_Free(ctx), 0u);
    // Free zeroed the header, so the lookup finds no context and the result is the same code as
    // for a null buffer.
    EXPECT_EQ(VANT_HASH_Update(ctx, data, 4), 0x00F00200u) << "a cleared buffer holds no context";

    // Null data is an error only when the size is not zero; the empty MD5 vector passes null with
    // size 0.
    EXPECT_EQ(VANT_HASH(0, nullptr, 1, digest), 0x00F00203u);
    EXPECT_EQ(VANT_HASH(0, data, 0x20000000, digest), 0x00F00204u);
    EXPECT_EQ(VANT_HASH(0, data, 4, nullptr), 0x00F00205u);
    EXPECT_EQ(VANT_HASH(6, data, 4, digest), 0x00F00201u);
}

// One known answer for a MAC. The key is kept as bytes because its length matters: it decides
// whether the key is hashed before use.
struct HmacVector {
    const char *name;
    uint32_t mode;
    Bytes key;
    std::string message;
    const char *mac;
};

TEST_F(VantHashTest, HmacMatchesPublishedVectors)
{
    // 20 bytes fit in a block of every mode tested. 80 bytes exceed SHA-1's 64-byte block, and 131
    // exceed even SHA-512's 128, so those rows take the path that hashes the key first.
    const Bytes key20(20, 0x0b), key80(80, 0xaa), key131(131, 0xaa);
    const std::string bigKey = "Test Using Larger Than Block-Size Key - Hash Key First";
    const HmacVector vectors[] = {
        {"RFC 2202 1", VANT_HASH_SHA1, key20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 2202 6", VANT_HASH_SHA1, key80, bigKey, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"RFC 4231 1/224", VANT_HASH_SHA224, key20, "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {"RFC 4231 1/256", VANT_HASH_SHA256, key20, "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 1/384", VANT_HASH_SHA384, key20, "Hi There",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {"RFC 4231 1/512", VANT_HASH_SHA512, key20, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {"RFC 4231 6/256", VANT_HASH_SHA256, key131, bigKey,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 6/512", VANT_HASH_SHA512, key131, bigKey,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
    };
    for (const HmacVector &v : vectors) {
        SCOPED_TRACE(v.name);
        Bytes message = Text(v.message), expected = Hex(v.mac);
        uint32_t mac[16] = {}, parts[16] = {};
        // The key size is held in 16 bits; the longest key here, 131 bytes, fits.
        uint16_t keySize = static_cast<uint16_t>(v.key.size());
        ASSERT_EQ(VANT_HMAC(v.mode, v.key.data(), keySize, message.data(), static_cast<uint32_t>(message.size()), mac),
                  0u);
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(mac), reinterpret_cast<uint8_t *>(mac) + expected.size()),
                  expected);
        VANT_HMAC_UserContext_t ctx;
        ASSERT_EQ(VANT_HMAC_Init(ctx, v.mode, v.key.data(), keySize), 0u);
        // "Hi There" is split into 3 and 5 bytes. A message added to the table needs at least 3
        // bytes, or the subtraction in the next call would wrap around.
        ASSERT_EQ(VANT_HMAC_Update(ctx, message.data(), 3), 0u);
        ASSERT_EQ(VANT_HMAC_Update(ctx, message.data() + 3, static_cast<uint32_t>(message.size() - 3)), 0u);
        ASSERT_EQ(VANT_HMAC_Finish(ctx, parts), 0u);
        // Compares the full 64 bytes, so anything written beyond a short MAC must also be the same
        // in both arrays.
        EXPECT_EQ(std::memcmp(parts, mac, sizeof(mac)), 0);
        EXPECT_EQ(VANT_HMAC_Free(ctx), 0u);
    }
}

TEST_F(VantHashTest, HmacKeyPreparation)
{
    // Longer than SHA-512's 128-byte block: hashed first, the digest becomes the key.
    Bytes key(129);
    // Ascending values make each key byte distinct, so a key that was cut short or shifted would
    // not match in the records.
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<uint8_t>(i);
    uint32_t digest[16];
    ASSERT_EQ(VANT_HASH(VANT_HASH_SHA512, key.data(), 129, digest), 0u);
    VANT_HMAC_UserContext_t ctx;
    // The reference hash above sent the same kind of record, type 6 with 129 bytes. Without
    // clearing the log, the checks on command 0x11 could pass on that record even if the init
    // never hashed the key.
    sepq::ClearLog();
    ASSERT_EQ(VANT_HMAC_Init(ctx, VANT_HASH_SHA512, key.data(), 129), 0u);
    EXPECT_EQ(Sent(0x11, "hashType"), 6u) << "the key went through a one-shot SHA-512";
    EXPECT_EQ(Sent(0x11, "dataInSize"), 129u);
    EXPECT_EQ(LastIoctl(0x09).request, 0xC0A0D109u);
    EXPECT_EQ(Sent(0x09, "ctx"), EngineCtx(ctx));
    EXPECT_EQ(Sent(0x09, "mac.type"), 1u);
    // 64 is the length of the SHA-512 digest that replaced the 129-byte key.
    EXPECT_EQ(Sent(0x09, "mac.keySize"), 64u);
    // One byte more than the digest is read: it must be 0, whereas byte 64 of the raw key is 0x40,
    // so leftover key bytes would show.
    EXPECT_EQ(SentBytes(0x09, "mac.key", 65), Concat(Bytes(reinterpret_cast<uint8_t *>(digest),
                                                           reinterpret_cast<uint8_t *>(digest) + 64), Bytes(1, 0)));
    EXPECT_EQ(Sent(0x09, "mac.hashType"), 6u);

    // Exactly SHA-256's 64-byte block: used as it is.
    sepq::ClearLog();
    // The buffer still holds the first context; init places a new one over it without a free in
    // between.
    ASSERT_EQ(VANT_HMAC_Init(ctx, VANT_HASH_SHA256, key.data(), 64), 0u);
    EXPECT_EQ(Sent(0x09, "mac.keySize"), 64u);
    // The size alone proves little, since a SHA-512 digest is also 64 bytes long; comparing the
    // bytes shows that the raw key was sent.
    EXPECT_EQ(SentBytes(0x09, "mac.key", 64), Bytes(key.begin(), key.begin() + 64));
    EXPECT_EQ(Sent(0x09, "mac.hashType"), 4u);
    // The log was cleared just before this init, so a one-shot hash found in it could only come
    // from the key preparation.
    for (const auto &io : sepq::Log())
        EXPECT_NE(io.request & 0xFF, 0x11u) << "no hashing of a key that fits";
}

TEST_F(VantHashTest, HmacArgumentChecks)
{
    VANT_HMAC_UserContext_t ctx;
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, data[4] = {};
    uint32_t mac[16];
    EXPECT_EQ(VANT_HMAC_Init(nullptr, 0, key, 8), 0x00F00300u);
    // Mode 9 is invalid as well, here and in the next call, but the key errors are reported first:
    // the pointer and the size are checked before the mode.
    EXPECT_EQ(VANT_HMAC_Init(ctx, 9, nullptr, 8), 0x00F00306u);
    EXPECT_EQ(VANT_HMAC_Init(ctx, 9, key, 0), 0x00F00307u);
    EXPECT_EQ(VANT_HMAC_Init(ctx, 5, key, 8), 0x00F00301u) << "MD5 has no HMAC mode";
    ASSERT_EQ(VANT_HMAC_Init(ctx, 0, key, 8), 0u);
    // As with plain hashes, size 0 succeeds before the data pointer is looked at.
    EXPECT_EQ(VANT_HMAC_Update(ctx, nullptr, 0), 0u);
    EXPECT_EQ(VANT_HMAC_Update(ctx, nullptr, 4), 0x00F00303u);
    EXPECT_EQ(VANT_HMAC_Update(nullptr, data, 4), 0x00F00300u);
    EXPECT_EQ(VANT_HMAC_Finish(ctx, nullptr), 0x00F00305u);
    EXPECT_EQ(VANT_HMAC_Finish(nullptr, mac), 0x00F00300u);
    EXPECT_EQ(VANT_HMAC_Free(nullptr), 0x00F00300u);

    EXPECT_EQ(VANT_HMAC(0, key, 8, nullptr, 4, mac), 0x00F00303u);
    // Only 4 bytes exist behind data, so the call must fail on the size without reading them.
    EXPECT_EQ(VANT_HMAC(0, key, 8, data, 0x20000000, mac), 0x00F00304u);
    EXPECT_EQ(VANT_HMAC(0, key, 8, data, 4, nullptr), 0x00F00305u);
    EXPECT_EQ(VANT_HMAC(0, nullptr, 8, data, 4, mac), 0x00F00306u);
    EXPECT_EQ(VANT_HMAC(7, key, 8, data, 4, mac), 0x00F00301u);
    EXPECT_EQ(VANT_HMAC(0, key, 8, nullptr, 0, mac), 0u) << "an empty message";

    // An engine reason 5 during init is the HMAC key-size code.
    sepq::SetErrno(0x09, EINVAL, 5);
    // The same mode and key were accepted above, so this code can only come from the failure set
    // for command 0x09, with reason 5 translated to 0x00F00307.
    EXPECT_EQ(VANT_HMAC_Init(ctx, 0, key, 8), 0x00F00307u);
}

} // namespace
