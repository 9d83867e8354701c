// libsecengine exports exactly the functions and variables its callers name, nothing else.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SecEngineExports, OnlyTheNamedSymbols)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds add their own exported symbols";
#endif
    const std::vector<std::string> expected = {
        "KVQ_PAL_LogInit", "KVQ_PAL_LogLevelSet", "KVQ_PAL_logLevel", "KVQ_PAL_log_mask",
        "KVQ_SxlibFini", "KVQ_SxlibGetMaxPriority", "KVQ_SxlibGetPriority", "KVQ_SxlibInit",
        "KVQ_SxlibSetPriority", "KvqDI_AllocMemForDma", "KvqDI_AuthEncInit", "KvqDI_AuthEncProcess",
        "KvqDI_Close", "KvqDI_Combined", "KvqDI_CombinedFinalize", "KvqDI_CombinedInit",
        "KvqDI_CombinedProcessDblk", "KvqDI_FreeMemForDma", "KvqDI_GetAbiVersion", "KvqDI_GetAuthEncCtxSize",
        "KvqDI_GetHashCtxSize", "KvqDI_GetInitialVector", "KvqDI_GetMacCtxSize", "KvqDI_GetSymCipherCtxSize",
        "KvqDI_HashInit", "KvqDI_HashProcess", "KvqDI_IsOpen", "KvqDI_MacInit", "KvqDI_MacProcess",
        "KvqDI_Open", "KvqDI_ProcessDataBlock", "KvqDI_ProcessLastDataBlock", "KvqDI_RegisterMemForDma",
        "KvqDI_SepAppCommandInvoke", "KvqDI_SepAppContextAlloc", "KvqDI_SepAppContextFree",
        "KvqDI_SepAppSessionClose", "KvqDI_SepAppSessionOpen", "KvqDI_SepRpcCall", "KvqDI_SetInitialVector",
        "KvqDI_SymCipherInit", "KvqDI_SymCipherProcess",
        // Cryptographic API and its context helpers.
        "KVQ_DiErr2VantErr", "KVQ_GetUserCtxLocation", "KVQ_InitUserCtxLocation",
        "VANT_AES", "VANT_AES_Block", "VANT_AES_Finish", "VANT_AES_GetIv", "VANT_AES_Init", "VANT_AES_SetIv",
        "VANT_DES", "VANT_DES_Block", "VANT_DES_Free", "VANT_DES_Init",
        "VANT_HASH", "VANT_HASH_Finish", "VANT_HASH_Free", "VANT_HASH_Init", "VANT_HASH_Update",
        "VANT_HMAC", "VANT_HMAC_Finish", "VANT_HMAC_Free", "VANT_HMAC_Init", "VANT_HMAC_Update",
        "VANT_AESCCM", "VANT_AESCCM_BlockAdata", "VANT_AESCCM_BlockTextData", "VANT_AESCCM_Finish",
        "VANT_AESCCM_Init",
        "VANT_Combined", "VANT_Combined_Finish", "VANT_Combined_Init", "VANT_Combined_Process",
        "VantCombinedConfigInit",
    };
    std::string command = std::string("nm -D --defined-only ") + SECENGINE_LIBRARY_PATH;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> exported;
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        char address[64], kind[8], name[400];
        if (sscanf(line, "%63s %7s %399s", address, kind, name) == 3)
            exported.push_back(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    std::sort(exported.begin(), exported.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(exported, sorted);
}

} // namespace
