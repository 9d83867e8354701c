// The process-wide context-size cache: a size asked while the library was closed is kept as 0,
// so that algorithm fails for the rest of the process; AES-CCM asks on every init; the first init
// of a mode asks the size of its type. Its own program, since the cache lives as long as the
// process.
#include "vant_fixture.h"

namespace {

class VantCacheTest : public SecEngineTest {};

TEST_F(VantCacheTest, ASizeAskedWhileClosedStaysZero)
{
    uint8_t key[32] = {1, 2, 3}, iv[16] = {}, nonce[13] = {};
    VANT_AES_UserContext_t aes;
    VANT_HASH_UserContext_t hash;
    VANT_AESCCM_UserContext_t ccm;
    EXPECT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CTR), 0x00F00002u);
    EXPECT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA224), 0x00F00201u);
    EXPECT_EQ(VANT_AESCCM_Init(ccm, VANT_ENCRYPT, key, 0, 0, 16, nonce, 13, 8), 0x00F01504u);

    ASSERT_EQ(KVQ_SxlibInit(), 0u);
    sepq::ClearLog();
    EXPECT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CTR), 0x00F00002u);
    EXPECT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA224), 0x00F00201u);
    EXPECT_EQ(IoctlCount(), 0u) << "not asked again";

    EXPECT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CBC), 0u) << "other modes are unaffected";
    EXPECT_EQ(LastIoctl(0x02).in[0], 3u) << "context size asked for the CBC type";
    EXPECT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA256), 0u);
    EXPECT_EQ(VANT_AESCCM_Init(ccm, VANT_ENCRYPT, key, 0, 0, 16, nonce, 13, 8), 0u) << "AES-CCM asks every time";

    // Asked once per mode: a second init sends no size query.
    size_t before = IoctlCount();
    EXPECT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CBC), 0u);
    EXPECT_EQ(IoctlCount(), before + 1);

    // The first MAC-mode init of the process asks the MAC context size of its type.
    EXPECT_EQ(VANT_AES_Init(aes, iv, key, 0, VANT_ENCRYPT, VANT_AES_CBC_MAC), 0u);
    EXPECT_EQ(LastIoctl(0x04).in[0], 2u) << "context size asked for the CBC-MAC type";
    EXPECT_EQ(VANT_HASH_Init(hash, VANT_HASH_SHA384), 0u);
    EXPECT_EQ(LastIoctl(0x05).in[0], 5u) << "context size asked for SHA-384";
}

} // namespace
