// Key bytes handed to the cryptographic API do not stay behind on the stack once a call
// returns: properties, one-shot context buffers and prepared HMAC keys are wiped.
#include "vant_fixture.h"

namespace {

// Scans the stack area the last call used for a byte pattern: the array is deliberately left
// uninitialised, and volatile makes every read happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((noinline)) bool StackHolds(const uint8_t *pattern, size_t n)
{
    volatile uint8_t area[16384];
    for (size_t i = 0; i + n <= sizeof(area); i++) {
        size_t j = 0;
        while (j < n && area[i + j] == pattern[j])
            j++;
        if (j == n)
            return true;
    }
    return false;
}
#pragma GCC diagnostic pop

// Globals, so that only the library could leave them on the stack.
uint8_t g_key[160];
uint8_t g_iv[16];
uint8_t g_data[64];
uint8_t g_out[64];
uint32_t g_mac[16];
VANT_AES_UserContext_t g_aes;
VANT_HMAC_UserContext_t g_hmac;
VANT_AESCCM_UserContext_t g_ccm;
VANT_DES_UserContext_t g_des;

using Call = void (*)();
__attribute__((noinline)) void Send(Call call)
{
    call();
}

class VantWipeTest : public VantTest {};

TEST_F(VantWipeTest, KeysAreNotLeftOnTheStack)
{
    for (size_t i = 0; i < sizeof(g_key); i++)
        g_key[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    const struct {
        const char *name;
        Call call;
        size_t keyBytes;
    } cases[] = {
        {"AES init", [] { VANT_AES_Init(g_aes, g_iv, g_key, 2, 0, VANT_AES_CBC); }, 32},
        {"AES one-shot", [] { VANT_AES(g_iv, g_key, 2, 0, VANT_AES_CBC, g_data, 64, g_out); }, 32},
        {"CMAC one-shot", [] { VANT_AES(nullptr, g_key, 0, 0, VANT_AES_CMAC, g_data, 64, g_out); }, 16},
        {"DES init", [] { VANT_DES_Init(g_des, g_iv, g_key, 3, 0, VANT_DES_CBC); }, 24},
        {"DES one-shot", [] { VANT_DES(g_iv, g_key, 3, 0, VANT_DES_CBC, g_data, 64, g_out); }, 24},
        {"HMAC init", [] { VANT_HMAC_Init(g_hmac, VANT_HASH_SHA256, g_key, 40); }, 40},
        {"HMAC one-shot", [] { VANT_HMAC(VANT_HASH_SHA256, g_key, 40, g_data, 64, g_mac); }, 40},
        {"CCM init", [] { VANT_AESCCM_Init(g_ccm, 0, g_key, 2, 0, 16, g_iv, 13, 8); }, 32},
        {"CCM one-shot", [] { VANT_AESCCM(0, g_key, 2, g_iv, 13, nullptr, 0, g_data, 16, g_out, 8, g_out + 32); }, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(StackHolds(g_key, 16));
        Send(c.call);
        EXPECT_FALSE(StackHolds(g_key, 16));
        EXPECT_FALSE(StackHolds(g_key + c.keyBytes - 16, 16));
    }

    // A key longer than the block is replaced by its digest; that digest is key material too.
    uint32_t digest[16];
    ASSERT_EQ(VANT_HASH(VANT_HASH_SHA256, g_key, 150, digest), 0u);
    uint8_t prepared[16];
    std::memcpy(prepared, digest, 16);
    std::memset(digest, 0, sizeof(digest));
    Send([] { VANT_HMAC_Init(g_hmac, VANT_HASH_SHA256, g_key, 150); });
    EXPECT_FALSE(StackHolds(prepared, 16));
}

} // namespace
