// libsecengine exports exactly the functions and variables its callers name, nothing else.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_program.h"

namespace {

// Lists the built library's dynamic symbols with nm and compares them, sorted, with the two lists
// below taken together. A missing name fails the test just as an extra one does, so adding,
// renaming or removing an export means editing a list here. Names are compared as nm prints them,
// without demangling, so a C++ function exported without C linkage would show up under its mangled
// name.
TEST(SecEngineExports, OnlyTheNamedSymbols)
{
    // The order within the lists is free, since everything is sorted before the comparison, but a
    // name may stand only once across both: a repeated entry would make the expected list longer
    // than the library's and the two could not match.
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
    // TEE Client API and the TEE services.
    const std::vector<std::string> tee = {
        "TEEC_AllocateSharedMemory", "TEEC_CloseSession", "TEEC_FinalizeContext", "TEEC_InitializeContext",
        "TEEC_InvokeCommand", "TEEC_OpenSession", "TEEC_RegisterSharedMemory", "TEEC_ReleaseSharedMemory",
        "TEEC_RequestCancellation", "secure_channel_callback", "tee_create_disk_enc_key", "tee_load_applet",
        "tee_partid_get", "tee_token_count_get", "tee_token_dgids_get", "tee_token_dgroup_info_get",
        "tee_token_info_get", "tee_token_item_info_get", "tee_token_item_read", "tee_token_item_size_get",
        "tee_token_itemids_get", "tee_token_lifetimedata_get", "tee_token_minver_get", "tee_token_read",
        "tee_token_remove", "tee_token_sgids_get", "tee_token_sgroup_info_get", "tee_token_unformatted_write",
        "tee_token_unprotected_end", "tee_token_unprotected_start", "tee_token_unprotected_write",
        "tee_token_update_cancel", "tee_token_update_end", "tee_token_update_start", "tee_token_validate",
        "tee_token_validate_all", "tee_token_write", "tee_token_write_tmp", "tee_unload_applet",
        "tee_verify_disk_enc_masterkey",
        // Engine RPC stubs.
        "KVQ_MNG_GetFwVersion", "KVQ_MNG_GetLcs", "KVQ_SX_LoadApplet", "KVQ_SX_UnloadApplet", "VANT_AES_Unwrap",
        "VANT_AES_Wrap", "VANT_RC4", "VANT_RC4_Free", "VANT_RC4_Init", "VANT_RC4_Stream", "VANT_RND_AddAdditionalInput",
        "VANT_RND_GenerateVector", "VANT_RND_GenerateVectorInRange", "VANT_RND_Instantiation", "VANT_RND_Reseeding",
        "VANT_RND_UnInstantiation", "VANT_SelfTest", "VANT_KDF_KeyDerivFunc", "VANT_DH_GetSecretKey",
        "VANT_DH_CheckPubKey", "VANT_RSA_PRIM_Encrypt", "VANT_RSA_PRIM_Decrypt", "VANT_RSA_PRIM_DecryptExactSize",
        "_KVQ_RSA_SCHEMES_Encrypt", "_KVQ_RSA_SCHEMES_Decrypt", "_KVQ_RSA_SignInit", "_KVQ_RSA_SignFinish",
        "_KVQ_RSA_SignUpdate", "_KVQ_RSA_Sign", "_KVQ_RSA_VerifyInit", "_KVQ_RSA_VerifyUpdate", "_KVQ_RSA_VerifyFinish",
        "_KVQ_RSA_Verify", "VANT_RSA_Build_PubKey", "VANT_RSA_Build_PrivKey", "VANT_RSA_Build_PrivKeyCRT",
        "VANT_RSA_KG_GenerateKeyPair", "VANT_RSA_KG_GenerateKeyPairCRT", "VANT_RSA_Get_PubKey",
        "VANT_RSA_Get_ModSizeFromPubKey", "VANT_RSA_InvModWord", "VANT_RSA_KG_GeneratePQprimes",
        "VANT_RSA_KG_CalculateKeyPairFromPQ", "KVQ_RSA_KG_ExtendGenerateKeyPair", "VANT_ECPKI_BuildPrivKey",
        "_KVQ_ECPKI_BuildPublKey", "VANT_ECDSA_SignInit", "VANT_ECDSA_SignUpdate", "_KVQ_ECDSA_SignFinish",
        "VANT_ECDSA_Sign", "VANT_ECDSA_VerifyInit", "VANT_ECDSA_VerifyUpdate", "VANT_ECDSA_VerifyFinish",
        "VANT_ECDSA_Verify", "_KVQ_ECPKI_ELGAMAL_Encrypt", "VANT_ECPKI_ELGAMAL_Decrypt", "VANT_ECDH_SVDP_DH",
        "VANT_ECPKI_ExportPublKey", "VANT_ECPKI_GenKeyPair", "_KVQ_DH_GeneratePubPrv", "VANT_DH_X942_GetSecretData",
        "VANT_DH_X942_HybridGetSecretData", "VANT_DH_CreateDomainParams", "VANT_DH_CheckDomainParams",
    };
    // The -D option reads the dynamic symbol table, which is what the loader and other programs
    // link against, and --defined-only drops the symbols the library merely imports, such as those
    // from libc.
    std::string command = std::string("nm -D --defined-only ") + SECENGINE_LIBRARY_PATH;
    // A non-null pipe shows only that the shell was started. If nm is absent or rejects the
    // library, that appears in the exit status that pclose returns.
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> exported;
    char line[512];
    // Reads to the end of the output, so nm has written everything before the pipe is closed.
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        // Each array is one byte larger than its width in the sscanf format (63, 7 and 399), which
        // leaves room for the terminating null. A line such as "0000000000001a40 T KVQ_SxlibInit"
        // fills all three, and only the name is kept. Lines with fewer than three fields are
        // skipped.
        char address[64], kind[8], name[400];
        // Sanitizer builds add their own bookkeeping symbols.
        if (sscanf(line, "%63s %7s %399s", address, kind, name) == 3 && !test_support::SanitizerSymbol(name))
            exported.push_back(name);
    }
    // Checked before the names, so that a failed nm is reported as such and not as a long list of
    // missing exports.
    ASSERT_EQ(pclose(pipe), 0);
    // Sorting both sides with std::string's own byte order makes the comparison independent of the
    // order nm prints in. In that order capitals come before the underscore and the underscore
    // before small letters, so "VANT_AES" precedes "_KVQ_RSA_Sign", which precedes
    // "tee_token_read".
    std::sort(exported.begin(), exported.end());
    // The constant list is copied so that the second can be appended. The sort has to follow the
    // append, as the joined lists are not in order.
    std::vector<std::string> sorted = expected;
    sorted.insert(sorted.end(), tee.begin(), tee.end());
    std::sort(sorted.begin(), sorted.end());
    // Equality needs the same length and the same name at each position, so one extra export
    // shifts all the names after it. Look for the first position that differs, not the number of
    // differences.
    EXPECT_EQ(exported, sorted);
}

} // namespace
