// Engine RPC stubs end to end: parameter records at their offsets as the engine reads them,
// known-answer results computed by the simulated engine, bound checks before any request, and
// the family codes of each failure.
#include <cerrno>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "rpc_fixture.h"

namespace {

// Wraps a known key, reads the captured record field by field, then unwraps the result to get the
// input back. Both directions are needed because their records differ: unwrapping takes the larger
// block as input, which shifts the fields behind it.
TEST_F(RpcTest, AesKeyWrapKnownAnswer)
{
    // Only 16 bytes are set and the rest are zero. The array is 32 bytes long because the record's
    // key area is compared over its full 32 bytes below, while the key size passed is 16.
    const uint8_t kek[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const uint8_t data[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // AES key wrap adds one 8-byte integrity block, so 16 bytes of input give 24 bytes of output.
    const uint8_t expected[24] = {0x1F, 0xA6, 0x8B, 0x0A, 0x81, 0x12, 0xB4, 0x47, 0xAE, 0xF3, 0x4B, 0xD8,
                                  0xFB, 0x5A, 0x7B, 0x82, 0x9D, 0x3E, 0x86, 0x23, 0x71, 0xD2, 0xCF, 0xE5};
    CaptureRecords();
    uint8_t wrapped[32] = {};
    uint32_t wrappedSize = sizeof(wrapped);
    ASSERT_EQ(VANT_AES_Wrap(data, 16, kek, 16, 0, wrapped, &wrappedSize), 0u);
    EXPECT_EQ(wrappedSize, 24u);
    EXPECT_EQ(std::vector<uint8_t>(wrapped, wrapped + 24), std::vector<uint8_t>(expected, expected + 24));
    // The three numbers are the agent, the function within it and the size of the parameter
    // record, as the shape tables further down name them.
    ExpectRpc(1, 1, 1100);
    ASSERT_EQ(records_.size(), 1u);
    const std::vector<uint8_t> &r = records_[0];
    EXPECT_EQ(W(r, 0), 0u);
    EXPECT_EQ(std::memcmp(&r[4], data, 16), 0);
    // The byte after a buffer area tells whether the caller's pointer was null: 0 for a buffer
    // that was given, 1 for none. The data area runs from 4 for 512 bytes, which puts its byte at
    // 516 and the size in the next aligned word, 520.
    EXPECT_EQ(r[516], 0);
    EXPECT_EQ(W(r, 520), 16u);
    EXPECT_EQ(std::memcmp(&r[524], kek, 32), 0);
    EXPECT_EQ(r[556], 0);
    EXPECT_EQ(W(r, 560), 16u);
    EXPECT_EQ(r[564], 0);
    // The records are kept as they stand after the answer. This word went in as the capacity, 32,
    // and came back as the 24 bytes produced.
    EXPECT_EQ(W(r, 568), 24u) << "the produced size";
    EXPECT_EQ(r[572], 0);
    EXPECT_EQ(std::memcmp(&r[573], expected, 24), 0);
    // The output area starts at 573 and holds 520 bytes, so its null marker is at 573 + 520 =
    // 1093.
    EXPECT_EQ(r[1093], 0);

    uint8_t back[16] = {};
    uint32_t backSize = sizeof(back);
    ASSERT_EQ(VANT_AES_Unwrap(wrapped, 24, kek, 16, 0, back, &backSize), 0u);
    ExpectRpc(1, 2, 1100);
    EXPECT_EQ(backSize, 16u);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);
    // Unwrap input may be 520 bytes long, 8 more than wrap input. The area from 4 ends at 524, the
    // marker byte follows, and the size moves from 520 to the next aligned word, 528. The output
    // size moves by the same 8, from 568 to 576.
    EXPECT_EQ(W(records_[1], 528), 24u) << "unwrap input size after its 520-byte area";
    EXPECT_EQ(W(records_[1], 576), 16u);

    // Size only: a null output buffer with a size pointer still runs.
    uint32_t onlySize = 0;
    // The capacity is 0 here, yet the call succeeds: without an output buffer there is nothing to
    // overrun, and the size is still reported.
    ASSERT_EQ(VANT_AES_Wrap(data, 16, kek, 16, 0, nullptr, &onlySize), 0u);
    EXPECT_EQ(onlySize, 24u);
    EXPECT_EQ(records_.back()[1093], 1);
    sepq::SetReplyHook(nullptr);
}

// Separates three sources of failure: arguments the stub refuses itself, codes the engine returns,
// and answers that the stub rejects after the engine has run. The request count tells the first
// group from the others, since the codes can be equal.
TEST_F(RpcTest, KeyWrapBoundsAndCodes)
{
    uint8_t big[600] = {}, key[32] = {}, out[600];
    uint32_t size = 520;
    size_t before = IoctlCount();
    // 513 is one more than the 512-byte input area. The capacity is still the permitted 520, so
    // the input size alone causes the refusal.
    EXPECT_EQ(VANT_AES_Wrap(big, 513, key, 16, 0, out, &size), VANT_KEYWRAP_INVALID_ARG);
    // 521 is one more than the output area of 520 bytes, which is 512 bytes of input plus the
    // 8-byte integrity block.
    size = 521;
    EXPECT_EQ(VANT_AES_Wrap(big, 16, key, 16, 0, out, &size), VANT_KEYWRAP_INVALID_ARG);
    EXPECT_EQ(VANT_AES_Wrap(big, 16, key, 16, 0, out, nullptr), VANT_KEYWRAP_INVALID_ARG)
        << "an output buffer of unknown size";
    EXPECT_EQ(VANT_AES_Unwrap(big, 521, key, 16, 0, out, &size), VANT_KEYWRAP_INVALID_ARG);
    EXPECT_EQ(IoctlCount(), before) << "refused without a request";

    size = 8;   // too small for the 24 wrapped bytes: the engine's second code
    EXPECT_EQ(VANT_AES_Wrap(big, 16, key, 16, 0, out, &size), VANT_KEYWRAP_SECOND);
    EXPECT_EQ(size, 8u) << "no output on failure";
    size = 32;
    // Key wrap works on whole 8-byte blocks. 12 bytes fit the record and so pass the stub's
    // bounds, and it is the engine that refuses them.
    EXPECT_EQ(VANT_AES_Wrap(big, 12, key, 16, 0, out, &size), VANT_KEYWRAP_INVALID_ARG) << "engine code 4";
    EXPECT_EQ(VANT_AES_Unwrap(big, 24, key, 16, 0, out, &size), VANT_KEYWRAP_ERROR) << "integrity check fails";

    // An engine that reports more than the caller's buffer holds is refused, not copied.
    sepq::SetReplyHook([](uint32_t nr, uint8_t *rec, int err) {
        const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
        if (nr == 0x13) {
            // The command carries the address of the parameter record as an integer. Turning it
            // back into a pointer lets the hook edit the very record the stub is about to unpack.
            uint8_t *p = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(sepq::ReadField(cmd, rec, "params")));
            uint32_t produced = 40;
            std::memcpy(p + 568, &produced, 4);
        }
        return err;
    });
    // Eight bytes beyond the stated capacity of 32 act as a guard. Byte 32 would show a copy that
    // ran over the end, and byte 0 would show that anything was copied at all.
    uint8_t guarded[32 + 8];
    std::memset(guarded, 0xA5, sizeof(guarded));
    size = 32;
    EXPECT_EQ(VANT_AES_Wrap(big, 16, key, 16, 0, guarded, &size), VANT_KEYWRAP_INVALID_ARG);
    EXPECT_EQ(guarded[32], 0xA5);
    EXPECT_EQ(guarded[0], 0xA5);
    // The altered answer has to be switched off before the next check, which expects a failure of
    // a different kind.
    sepq::SetReplyHook(nullptr);

    // Closing the library comes last because the calls after it fail whatever their arguments are.
    KVQ_SxlibFini();
    size = 32;
    EXPECT_EQ(VANT_AES_Wrap(big, 16, key, 16, 0, out, &size), VANT_KEYWRAP_ERROR) << "library closed";
}

// Encrypts the same text in one call and then in two parts through a context, expecting identical
// bytes, and afterwards checks how engine codes map to this family's codes.
TEST_F(RpcTest, Rc4KnownAnswerAndRecords)
{
    const uint8_t key[3] = {'K', 'e', 'y'};
    const uint8_t plain[9] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
    const uint8_t expected[9] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
    uint8_t out[9] = {};
    ASSERT_EQ(VANT_RC4(key, 3, plain, 9, out), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), std::vector<uint8_t>(expected, expected + 9));
    sepq::IoctlRecord rec = LastIoctl(0x13);
    // The text is not copied into the record. It goes by memory reference, which keeps the record
    // at 72 bytes and explains why the addresses of the caller's own buffers are checked next.
    ExpectRpc(5, 4, 72);
    // Direction 1 marks memory the engine reads and direction 2 memory it writes. Swapping them
    // would have the engine read the output buffer.
    EXPECT_EQ(In(rec, "ref0.dir"), 1u);
    // The field is read back unsigned, so the cast is needed to compare it with -1.
    EXPECT_EQ(static_cast<int32_t>(In(rec, "ref0.memId")), -1);
    EXPECT_EQ(In(rec, "ref0.address"), Addr(plain));
    EXPECT_EQ(In(rec, "ref0.size"), 9u);
    EXPECT_EQ(In(rec, "ref1.dir"), 2u);
    EXPECT_EQ(In(rec, "ref1.address"), Addr(out));
    EXPECT_EQ(In(rec, "ref1.size"), 9u);

    // The same stream in two parts through a context the engine keeps its state in.
    VANT_RC4_Context_t ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    CaptureRecords();
    ASSERT_EQ(VANT_RC4_Init(&ctx, key, 3), 0u);
    ExpectRpc(5, 1, 332);
    EXPECT_EQ(W(records_[0], 28), 3u);
    uint8_t parts[9] = {};
    // Splitting 9 bytes into 4 and 5 shows that the cipher state survives between requests. If the
    // key stream started again at the second part, bytes 4 to 8 would not match the known answer.
    ASSERT_EQ(VANT_RC4_Stream(&ctx, plain, 4, parts), 0u);
    ExpectRpc(5, 2, 340);
    EXPECT_EQ(W(records_[1], 0), 2u) << "two memory references";
    // The length of this part, 4 bytes, is also held in the record itself, beside the references
    // that carry the data.
    EXPECT_EQ(W(records_[1], 36), 4u);
    ASSERT_EQ(VANT_RC4_Stream(&ctx, plain + 4, 5, parts + 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(parts, parts + 9), std::vector<uint8_t>(expected, expected + 9));
    ASSERT_EQ(VANT_RC4_Free(&ctx), 0u);
    ExpectRpc(5, 3, 304);
    EXPECT_EQ(VANT_RC4_Stream(&ctx, plain, 4, parts), VANT_RC4_SECOND) << "a freed context";
    sepq::SetReplyHook(nullptr);

    uint8_t longKey[21] = {};
    EXPECT_EQ(VANT_RC4_Init(&ctx, longKey, 21), VANT_RC4_INVALID_ARG);
    EXPECT_EQ(VANT_RC4(longKey, 21, plain, 9, out), VANT_RC4_INVALID_ARG);
    // A forced engine code stays in effect until it is replaced or cleared. Code 5 becomes the
    // family's second code, 4 becomes invalid argument, and 9, which has no meaning of its own
    // here, becomes the general error.
    sepq::SetEngineCode(0x13, 5);
    EXPECT_EQ(VANT_RC4_Init(&ctx, key, 3), VANT_RC4_SECOND);
    sepq::SetEngineCode(0x13, 9);
    EXPECT_EQ(VANT_RC4_Init(&ctx, key, 3), VANT_RC4_ERROR);
    sepq::SetEngineCode(0x13, 4);
    EXPECT_EQ(VANT_RC4_Init(&ctx, key, 3), VANT_RC4_INVALID_ARG);
    sepq::ClearFaults();
}

// Follows the generator through its life: reseeding fails before instantiation and works after it,
// then come plain output, output below a bound, additional input and removal.
TEST_F(RpcTest, RandomNumbers)
{
    VANT_RND_State_t state;
    std::memset(&state, 0, sizeof(state));
    // The zeroed state has not been set up yet, so the refusal comes back as the second code. The
    // same call succeeds once the state is instantiated.
    EXPECT_EQ(VANT_RND_Reseeding(&state), VANT_RND_SECOND) << "not instantiated";
    ASSERT_EQ(VANT_RND_Instantiation(&state), 0u);
    ExpectRpc(7, 1, 2068);
    EXPECT_EQ(VANT_RND_Reseeding(&state), 0u);
    ExpectRpc(7, 2, 2068);

    uint8_t vector[64] = {};
    ASSERT_EQ(VANT_RND_GenerateVector(64, vector), 0u);
    ExpectRpc(7, 3, 3084);
    // 64 random bytes that are all zero would be a one in 2^512 event, so equality with zeros
    // means that nothing was written.
    EXPECT_NE(std::vector<uint8_t>(vector, vector + 64), std::vector<uint8_t>(64, 0));
    // The limit is 3072 bytes and 3073 is refused in two ways. With a buffer the stub stops before
    // sending; with a null buffer there is nothing to copy, so the request goes out and the engine
    // refuses. Both give the same code, so the count is what tells them apart.
    size_t before = IoctlCount();
    std::vector<uint8_t> big(3073);
    EXPECT_EQ(VANT_RND_GenerateVector(3073, big.data()), VANT_RND_INVALID_ARG);
    EXPECT_EQ(IoctlCount(), before);
    EXPECT_EQ(VANT_RND_GenerateVector(3073, nullptr), VANT_RND_INVALID_ARG) << "sent; the engine refuses it";
    EXPECT_EQ(IoctlCount(), before + 1);

    // In range: 12 bits below a bound of 0x0100 (big-endian).
    std::vector<uint8_t> bound(3072, 0);
    // The bound is read big-endian from the front, so for a two-byte value these bytes mean
    // 0x0100. The vector is the full 3072 bytes long, the largest size a request may have.
    bound[0] = 0x01;
    for (int i = 0; i < 20; i++) {
        // Starting from 0xFF makes an output that was not written fail the check. A 12-bit value
        // that ignored the bound could have a first byte of 0x00 to 0x0F and would pass one time
        // in 16, so 20 rounds make a false pass practically impossible.
        uint8_t value[2] = {0xFF, 0xFF};
        ASSERT_EQ(VANT_RND_GenerateVectorInRange(12, bound.data(), value), 0u);
        EXPECT_EQ(value[0], 0) << "below the bound";
    }
    ExpectRpc(7, 4, 6160);
    // 24577 bits is 3072 * 8 + 1, which rounds up to 3073 bytes, one more than the limit.
    EXPECT_EQ(VANT_RND_GenerateVectorInRange(24577, nullptr, big.data()), VANT_RND_INVALID_ARG);
    // Rounding bits up to bytes must not wrap. In 32 bits, 0xFFFFFFFF + 7 is 6, and 6 / 8 is 0, so
    // a plain rounding would make this huge request look empty and let it through.
    EXPECT_EQ(VANT_RND_GenerateVectorInRange(0xFFFFFFFFu, nullptr, big.data()), VANT_RND_INVALID_ARG);

    uint8_t input[33] = {};
    CaptureRecords();
    EXPECT_EQ(VANT_RND_AddAdditionalInput(input, 32), 0u);
    ExpectRpc(7, 5, 44);
    // The length is a 16-bit field here, hence H instead of W. 32 is the largest size accepted,
    // and 33 is refused below.
    EXPECT_EQ(H(records_[0], 38), 32u);
    sepq::SetReplyHook(nullptr);
    EXPECT_EQ(VANT_RND_AddAdditionalInput(input, 33), VANT_RND_INVALID_ARG);
    EXPECT_EQ(VANT_RND_UnInstantiation(), 0u);
    ExpectRpc(7, 6, 8);
}

// These calls return small fixed values, so the test can check them exactly. It then compares how
// the two families report the same transport failure, and what happens to outputs once the library
// is closed.
TEST_F(RpcTest, ManagementAndSelfTest)
{
    uint32_t lcs = 0, version = 0, build = 0;
    ASSERT_EQ(KVQ_MNG_GetLcs(&lcs), 0u);
    ExpectRpc(6, 1, 16);
    EXPECT_EQ(lcs, 5u);
    ASSERT_EQ(KVQ_MNG_GetFwVersion(&version, &build), 0u);
    ExpectRpc(6, 2, 24);
    EXPECT_EQ(version, 0x00010200u);
    EXPECT_EQ(build, 0x20261214u);
    uint16_t outcome = 0;
    CaptureRecords();
    ASSERT_EQ(VANT_SelfTest(0x0013, &outcome), 0u);
    ExpectRpc(10, 1, 16);
    EXPECT_EQ(outcome, 0x0013u);
    // The requested value goes out in the 16-bit field at 4, and the engine reports the same value
    // as the outcome. The zero byte at 8 marks that an outcome pointer was given.
    EXPECT_EQ(H(records_[0], 4), 0x13u);
    EXPECT_EQ(records_[0][8], 0);
    sepq::SetReplyHook(nullptr);

    // Here the request itself fails, without any engine code. The management calls report that as
    // a plain 1, while the self-test uses its family's general error.
    sepq::SetErrno(0x13, EIO);
    EXPECT_EQ(KVQ_MNG_GetFwVersion(&version, &build), 1u);
    EXPECT_EQ(VANT_SelfTest(1, &outcome), VANT_SELFTEST_ERROR);
    sepq::SetEngineCode(0x13, 5);
    EXPECT_EQ(VANT_SelfTest(1, &outcome), VANT_SELFTEST_SECOND);
    sepq::ClearFaults();
    KVQ_SxlibFini();
    EXPECT_EQ(KVQ_MNG_GetLcs(&lcs), 1u) << "library closed";
    // The value 5 comes from the successful call at the start, so a failing call must not write to
    // its output.
    EXPECT_EQ(lcs, 5u) << "untouched";
}

// Loads an applet through the engine call, reaches it through the ordinary client interface, then
// unloads it and shows that it can no longer be found.
TEST_F(RpcTest, AppletLoadingByRpc)
{
    const uint8_t id[16] = {'R', 'P', 'C', '-', 'L', 'O', 'A', 'D', 'E', 'D', '-', 'A', 'P', 'P', '0', '1'};
    // The image is the 4-byte mark, the 16-byte identifier and 8 bytes of filling, 28 bytes in
    // all. The identifier inside the image is what the session later opens and what unloading asks
    // for.
    std::vector<uint8_t> image = {'A', 'P', 'L', 'T'};
    image.insert(image.end(), id, id + 16);
    image.insert(image.end(), 8, 0x90);
    CaptureRecords();
    ASSERT_EQ(KVQ_SX_LoadApplet(Addr(image.data()), static_cast<uint32_t>(image.size()), 0, 0, 0, 0), 0u);
    ExpectRpc(3, 1, 32);
    // The address takes the four bytes between offset 4 and the size at 8, so the record holds it
    // as a 32-bit word.
    EXPECT_EQ(W(records_[0], 4), Addr(image.data()));
    EXPECT_EQ(W(records_[0], 8), image.size());
    sepq::SetReplyHook(nullptr);
    // The request goes through and the function behind it reports 2. Such results are passed on
    // unchanged and are not turned into a family code.
    EXPECT_EQ(KVQ_SX_LoadApplet(Addr(image.data()), static_cast<uint32_t>(image.size()), 0, 0, 0, 0), 2u)
        << "the engine function's own result: already loaded";

    TEEC_Context ctx{-1};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
    TEEC_Session session{};
    TEEC_UUID uuid = UuidFromBytes(id);
    EXPECT_EQ(TEEC_OpenSession(&ctx, &session, &uuid, 0, nullptr, nullptr, nullptr), TEEC_SUCCESS);
    uint32_t origin = 0;
    // The origin matters more than the error: it shows that the loaded applet itself turned down
    // the command, and so that the session really reached it.
    EXPECT_EQ(TEEC_InvokeCommand(&session, 1, nullptr, &origin), TEEC_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    TEEC_CloseSession(&session);

    ASSERT_EQ(KVQ_SX_UnloadApplet(id), 0u);
    ExpectRpc(3, 2, 28);
    EXPECT_EQ(KVQ_SX_UnloadApplet(id), 3u) << "not loaded";
    // Opening the same identifier worked before the unload, so this result comes from the unload
    // and not from a wrong identifier.
    EXPECT_EQ(TEEC_OpenSession(&ctx, &session, &uuid, 0, nullptr, nullptr, nullptr), TEEC_ERROR_ITEM_NOT_FOUND);
    TEEC_FinalizeContext(&ctx);

    sepq::SetEngineCode(0x13, 4);
    // An engine code, unlike the function's own 2 and 3 above, is translated: code 4 comes out as
    // 12 for applet loading.
    EXPECT_EQ(KVQ_SX_UnloadApplet(nullptr), 12u);
    sepq::ClearFaults();
}

// Checks where the other-information parts lie in the record, then rebuilds the derived key
// independently with OpenSSL and compares the two.
TEST_F(RpcTest, KeyDerivation)
{
    const uint8_t secret[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    VANT_KDF_OtherInfo_t other;
    std::memset(&other, 0, sizeof(other));
    // Parts 0 and 2 are filled and part 1 stays empty. An empty part adds nothing to the hash, not
    // even its length, so the hashed text is simply "algparty".
    std::memcpy(other.part[0].data, "alg", 3);
    other.part[0].size = 3;
    std::memcpy(other.part[2].data, "party", 5);
    other.part[2].size = 5;
    uint8_t key[40] = {};
    CaptureRecords();
    ASSERT_EQ(VANT_KDF_KeyDerivFunc(secret, 20, &other, 3, 0, key, 40), 0u);
    ExpectRpc(8, 1, 2936);
    const std::vector<uint8_t> &r = records_[0];
    EXPECT_EQ(W(r, 520), 20u);
    EXPECT_EQ(W(r, 524 + 64), 3u) << "first part's size after its 64 bytes";
    // A part is 64 bytes of data and a 4-byte size, 68 together. Part 2 starts at 524 + 136 = 660
    // and its size is at 724. Five parts end at 524 + 340 = 864, where the null marker is checked
    // next.
    EXPECT_EQ(W(r, 524 + 2 * 68 + 64), 5u);
    EXPECT_EQ(r[864], 0);
    EXPECT_EQ(W(r, 868), 3u);
    EXPECT_EQ(W(r, 876), 40u);
    sepq::SetReplyHook(nullptr);

    // SHA-256(secret || counter || "alg" "party") for counters 1 and 2.
    std::vector<uint8_t> expected;
    // SHA-256 gives 32 bytes a round, so a 40-byte key needs two: all of the first digest and 8
    // bytes of the second. The counter starts at 1 and is hashed as four big-endian bytes.
    for (uint8_t counter = 1; counter <= 2; counter++) {
        std::vector<uint8_t> msg(secret, secret + 20);
        msg.insert(msg.end(), {0, 0, 0, counter, 'a', 'l', 'g', 'p', 'a', 'r', 't', 'y'});
        uint8_t digest[32];
        EVP_Digest(msg.data(), msg.size(), digest, nullptr, EVP_sha256(), nullptr);
        expected.insert(expected.end(), digest, digest + 32);
    }
    EXPECT_EQ(std::vector<uint8_t>(key, key + 40), std::vector<uint8_t>(expected.begin(), expected.begin() + 40));

    size_t before = IoctlCount();
    std::vector<uint8_t> big(2049);
    EXPECT_EQ(VANT_KDF_KeyDerivFunc(big.data(), 513, &other, 3, 0, key, 40), VANT_KDF_INVALID_ARG);
    EXPECT_EQ(VANT_KDF_KeyDerivFunc(secret, 20, &other, 3, 0, big.data(), 2049), VANT_KDF_INVALID_ARG);
    // Part 4 is the last one, so this shows that the size check covers the whole array. The
    // structure stays invalid from here on, which is why the final call passes none.
    other.part[4].size = 65;
    EXPECT_EQ(VANT_KDF_KeyDerivFunc(secret, 20, &other, 3, 0, key, 40), VANT_KDF_INVALID_ARG);
    EXPECT_EQ(IoctlCount(), before);
    // An unknown hash mode passes the stub's size checks. This call is therefore sent, and it
    // comes after the comparison of request counts.
    EXPECT_EQ(VANT_KDF_KeyDerivFunc(secret, 20, nullptr, 9, 0, key, 40), VANT_KDF_INVALID_ARG)
        << "an unknown hash mode: engine code 4";
}

// Uses numbers small enough to check by hand: 19^2 mod 23 is 16, 19^4 is 3, and 19^6 is 3 * 16 =
// 48, which leaves 2.
TEST_F(RpcTest, DiffieHellman)
{
    // p = 23, g = 5: private 6, peer's public 19 (= 5^15 mod 23): shared secret 2.
    const uint8_t prime[1] = {23}, priv[1] = {6}, peer[1] = {19};
    uint8_t block[820] = {};
    // The filling shows how much was written. The size goes in as 4 and comes back as 1, and the
    // second byte must still be 0xEE.
    uint8_t secret[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint16_t secretSize = sizeof(secret);
    CaptureRecords();
    ASSERT_EQ(VANT_DH_GetSecretKey(prime, 1, priv, 1, peer, 1, block, nullptr, secret, &secretSize), 0u);
    ExpectRpc(9, 2, 2388);
    EXPECT_EQ(secretSize, 1u);
    EXPECT_EQ(secret[0], 2);
    EXPECT_EQ(secret[1], 0xEE);
    const std::vector<uint8_t> &r = records_[0];
    // The private value is stored as a 16-bit length at 390 followed by its bytes from 392.
    EXPECT_EQ(H(r, 390), 1u);
    EXPECT_EQ(r[392], 6);
    EXPECT_EQ(H(r, 1166), 1u);
    EXPECT_EQ(W(r, 1992), 1440u) << "the working buffer stays in the engine";
    sepq::SetReplyHook(nullptr);

    // 22 is p - 1, whose powers are only 1 and 22, so it lies outside the useful range 2 to 21.
    // The value 8 lies inside it.
    const uint8_t generator[1] = {5}, good[1] = {8}, bad[1] = {22};
    EXPECT_EQ(VANT_DH_CheckPubKey(prime, 1, generator, 1, good, 1), 0u);
    ExpectRpc(9, 3, 1188);
    // The verdict 1 is the function's own answer, while an oversized argument below gives a family
    // code. A caller has to treat the two as different outcomes.
    EXPECT_EQ(VANT_DH_CheckPubKey(prime, 1, generator, 1, bad, 1), 1u) << "the engine function's verdict";

    std::vector<uint8_t> big(385);
    secretSize = 385;
    EXPECT_EQ(VANT_DH_GetSecretKey(big.data(), 385, priv, 1, peer, 1, block, nullptr, secret, &secretSize),
              VANT_DH_INVALID_ARG);
    EXPECT_EQ(VANT_DH_GetSecretKey(prime, 1, priv, 1, peer, 1, block, nullptr, big.data(), &secretSize),
              VANT_DH_INVALID_ARG);
    EXPECT_EQ(VANT_DH_CheckPubKey(prime, 1, generator, 1, big.data(), 385), VANT_DH_INVALID_ARG);
    // A capacity of 0 is within the stub's upper limit, so the request is sent and the engine
    // answers with its second code.
    secretSize = 0;
    EXPECT_EQ(VANT_DH_GetSecretKey(prime, 1, priv, 1, peer, 1, block, nullptr, secret, &secretSize),
              VANT_DH_SECOND) << "no room for the secret";
}

// A 16-bit textbook key: n = 251 x 241 = 60491, e = 7, d = 17143.
TEST_F(RpcTest, RsaPrimitivesWithBuiltKeys)
{
    // The bytes are big-endian: 0xEC4B is 60491 and 0x42F7 is 17143. They fit together because 7 *
    // 17143 = 120001, which leaves 1 when divided by 250 * 240 = 60000.
    const uint8_t n[2] = {0xEC, 0x4B}, e[1] = {7}, d[2] = {0x42, 0xF7};
    VANT_RSA_PubKey_t pub;
    VANT_RSA_PrivKey_t priv;
    CaptureRecords();
    ASSERT_EQ(VANT_RSA_Build_PubKey(&pub, n, 2, e, 1), 0u);
    ExpectRpc(2, 13, 1624);
    EXPECT_EQ(H(records_[0], 398), 2u);
    EXPECT_EQ(H(records_[0], 794), 1u);
    EXPECT_EQ(records_[0][1616], 0) << "the key is wanted";
    uint32_t bits;
    // The key is an opaque byte array, so the word is copied out instead of read through a cast.
    // Word 99 is at byte 99 * 4 = 396. The top bit of 0xEC is set, so the modulus has its full 16
    // bits.
    std::memcpy(&bits, pub.opaque + 396, 4);
    EXPECT_EQ(bits, 16u) << "modulus bits in word 99";
    ASSERT_EQ(VANT_RSA_Build_PrivKey(&priv, n, 2, e, 1, d, 2), 0u);
    ExpectRpc(2, 14, 2652);

    // The message has the length of the modulus, padded in front with a zero, and its value 42 is
    // below 60491, as the plain RSA operation requires.
    const uint8_t message[2] = {0x00, 42};
    uint8_t cipher[2] = {}, plain[2] = {};
    ASSERT_EQ(VANT_RSA_PRIM_Encrypt(&pub, nullptr, message, 2, cipher), 0u);
    ExpectRpc(2, 1, 1628);
    const std::vector<uint8_t> &r = records_.back();
    EXPECT_EQ(W(r, 828), 1440u) << "the working data stays in the engine";
    EXPECT_EQ(H(r, 1226), 2u);
    // Repeats the encryption by plain multiplication. The largest product is 60490 * 42, about 2.5
    // million, so 32 bits are enough. The result is 26454, which is 0x67 0x56 in the cipher bytes.
    uint32_t expected = 1;
    for (int i = 0; i < 7; i++)
        expected = expected * 42 % 60491;
    EXPECT_EQ(uint32_t(cipher[0]) << 8 | cipher[1], expected);
    ASSERT_EQ(VANT_RSA_PRIM_Decrypt(&priv, nullptr, cipher, 2, plain), 0u);
    ExpectRpc(2, 2, 2260);
    EXPECT_EQ(plain[1], 42);
    uint8_t exact[2] = {};
    ASSERT_EQ(VANT_RSA_PRIM_DecryptExactSize(&priv, nullptr, cipher, exact, 2), 0u);
    EXPECT_EQ(exact[1], 42);

    uint16_t modBits = 0;
    ASSERT_EQ(VANT_RSA_Get_ModSizeFromPubKey(&pub, &modBits), 0u);
    ExpectRpc(2, 19, 836);
    EXPECT_EQ(modBits, 16u);
    uint8_t gotN[391] = {}, gotE[391] = {};
    // The sizes carry the capacity in and the length out. They start at 391 and must come back as
    // 2 and 1, without leading zeros.
    uint16_t nSize = sizeof(gotN), eSize = sizeof(gotE);
    ASSERT_EQ(VANT_RSA_Get_PubKey(&pub, gotN, &nSize, gotE, &eSize), 0u);
    EXPECT_EQ(nSize, 2u);
    EXPECT_EQ(eSize, 1u);
    EXPECT_EQ(gotN[0], 0xEC);
    EXPECT_EQ(gotE[0], 7);
    sepq::SetReplyHook(nullptr);

    uint32_t inverse = 0;
    ASSERT_EQ(VANT_RSA_InvModWord(3, 7, &inverse), 0u);
    // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse of 3. In the next call 2 and 4 share the factor
    // 2 and no inverse exists.
    EXPECT_EQ(inverse, 5u);
    EXPECT_EQ(VANT_RSA_InvModWord(2, 4, &inverse), 1u) << "no inverse: the engine function's result";

    // Bounds checked before any request.
    size_t before = IoctlCount();
    std::vector<uint8_t> big(2049);
    uint8_t out[392];
    // 393 is one more than the 392 bytes the record has room for.
    EXPECT_EQ(VANT_RSA_PRIM_Encrypt(&pub, nullptr, big.data(), 393, out), VANT_RSA_INVALID_ARG);
    VANT_RSA_PubKey_t huge = pub;
    // Here the bad length comes from inside the key: 3144 bits are 393 bytes. The stub must check
    // the size stored in the opaque key as well as its plain arguments. A copy is altered, so that
    // pub itself stays usable.
    uint32_t hugeBits = 3144;
    std::memcpy(huge.opaque + 396, &hugeBits, 4);
    EXPECT_EQ(VANT_RSA_PRIM_Encrypt(&huge, nullptr, message, 2, out), VANT_RSA_INVALID_ARG);
    EXPECT_EQ(VANT_RSA_Build_PubKey(&pub, big.data(), 393, e, 1), VANT_RSA_INVALID_ARG);
    EXPECT_EQ(_KVQ_RSA_SCHEMES_Encrypt(&pub, nullptr, 0, big.data(), 2049, 0, message, 2, out, 0),
              VANT_RSA_INVALID_ARG);
    EXPECT_EQ(VANT_RSA_KG_GenerateKeyPairCRT(big.data(), 786, 1024, &priv, &pub), VANT_RSA_INVALID_ARG);
    uint32_t primes[40];
    EXPECT_EQ(VANT_RSA_KG_GeneratePQprimes(big.data(), 10, 1056, 0, primes, nullptr, nullptr), VANT_RSA_INVALID_ARG);
    VANT_RSA_VerifyContext_t vctx;
    std::memset(&vctx, 0, sizeof(vctx));
    uint32_t sigSize = 393;
    // The signature size is stored in word 207 of the context, byte 828. As with the key above, it
    // has to be checked before it is used as a copy length.
    std::memcpy(vctx.opaque + 4 * 207, &sigSize, 4);
    EXPECT_EQ(_KVQ_RSA_VerifyFinish(&vctx, big.data()), VANT_RSA_INVALID_ARG);
    EXPECT_EQ(IoctlCount(), before);
}

// A stand-in answers through the reply hook, so the records and the unpacking are checked with
// answers the simulated engine would not give.
TEST_F(RpcTest, RsaSigningRecordsAndUnpacking)
{
    struct Reply {
        // Describes one canned answer: where the 16-bit produced size goes, the size to claim, and
        // where the output area starts. In the answers used below the area begins three bytes
        // after the size field.
        uint16_t sizeAt;
        uint16_t produced;
        uint32_t areaAt;
    };
    auto standIn = [](Reply reply) {
        // The settings are captured by value because the hook runs long after the function that
        // built it has returned.
        return [reply](uint32_t nr, uint8_t *rec, int err) {
            if (nr != 0x13)
                return err;
            const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
            uint8_t *p = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(sepq::ReadField(cmd, rec, "params")));
            uint32_t size = sepq::ReadField(cmd, rec, "paramsSize");
            std::memcpy(p + reply.sizeAt, &reply.produced, 2);
            // The whole 392-byte area is filled, whatever size is claimed, so a stub that copied
            // too much would show it. The area must end before the result word: in the smallest
            // record 1503 + 392 = 1895, and the result is at 1896.
            std::memset(p + reply.areaAt, 0x5A, 392);
            uint32_t result = 0x77;
            // The function's result is the last word of the record. The test expects 0x77 back
            // from the stub unchanged.
            std::memcpy(p + size - 4, &result, 4);
            // Replaces the engine's real verdict. The contexts and keys passed are only filling,
            // so clearing the error and returning 0 is what makes the stub go on to unpack the
            // answer.
            sepq::WriteField(cmd, rec, "err", 0);
            return 0;
        };
    };
    VANT_RSA_SignContext_t ctx;
    std::memset(&ctx, 0x11, sizeof(ctx));
    uint8_t signature[400];
    std::memset(signature, 0, sizeof(signature));
    uint16_t size = 392;
    sepq::SetReplyHook(standIn({4322, 128, 4325}));
    EXPECT_EQ(_KVQ_RSA_SignFinish(&ctx, signature, &size), 0x77u);
    ExpectRpc(2, 6, 4724);
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(signature[127], 0x5A);
    EXPECT_EQ(signature[128], 0) << "only the produced bytes";

    // A produced size above what the caller's buffer holds is refused, nothing copied.
    std::memset(signature, 0, sizeof(signature));
    size = 64;
    EXPECT_EQ(_KVQ_RSA_SignFinish(&ctx, signature, &size), VANT_RSA_INVALID_ARG);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(signature[0], 0);

    const uint8_t data[5] = {1, 2, 3, 4, 5};
    VANT_RSA_PrivKey_t priv;
    std::memset(&priv, 0, sizeof(priv));
    size = 392;
    sepq::SetReplyHook(standIn({1500, 16, 1503}));
    EXPECT_EQ(_KVQ_RSA_Sign(&ctx, &priv, 1, 2, 3, data, 5, signature, &size, 4), 0x77u);
    ExpectRpc(2, 8, 1900);
    sepq::IoctlRecord rec = LastIoctl(0x13);
    // One-shot signing sends the message by memory reference, so the reference must point at the
    // caller's own bytes and only their length varies.
    EXPECT_EQ(In(rec, "ref0.dir"), 1u);
    EXPECT_EQ(In(rec, "ref0.address"), Addr(data));
    EXPECT_EQ(In(rec, "ref0.size"), 5u);
    EXPECT_EQ(size, 16u);

    sepq::SetReplyHook(standIn({3924, 9, 3927}));
    uint8_t plain[16];
    uint16_t plainSize = sizeof(plain);
    EXPECT_EQ(_KVQ_RSA_SCHEMES_Decrypt(&priv, nullptr, 0, nullptr, 0, 0, data, 5, plain, &plainSize, 0), 0x77u);
    ExpectRpc(2, 4, 4324);
    EXPECT_EQ(plainSize, 9u);

    // Records of the remaining shapes reach the engine with their sizes.
    struct Shape {
        // Each row holds a function number, its record size, the expected answer and a call. The
        // lambdas capture nothing, which is what allows them to be stored as plain function
        // pointers.
        uint32_t fn, size;
        uint32_t expected;   // the engine refuses the empty keys, contexts and exponents given
        uint32_t (*call)();
    };
    const Shape shapes[] = {
        {5, 5800, VANT_RSA_INVALID_ARG, [] { VANT_RSA_SignContext_t c{}; VANT_RSA_PrivKey_t k{}; return _KVQ_RSA_SignInit(&c, &k, 0, 0, 0, 0); }},
        {7, 4348, VANT_RSA_INVALID_ARG, [] { VANT_RSA_SignContext_t c{}; return _KVQ_RSA_SignUpdate(&c, reinterpret_cast<const uint8_t *>("ab"), 2); }},
        {9, 4144, VANT_RSA_INVALID_ARG, [] { VANT_RSA_VerifyContext_t c{}; VANT_RSA_PubKey_t k{}; return _KVQ_RSA_VerifyInit(&c, &k, 0, 0, 0, 0); }},
        {10, 3324, VANT_RSA_INVALID_ARG, [] { VANT_RSA_VerifyContext_t c{}; return _KVQ_RSA_VerifyUpdate(&c, reinterpret_cast<const uint8_t *>("ab"), 2); }},
        {11, 3700, VANT_RSA_INVALID_ARG, [] { VANT_RSA_VerifyContext_t c{}; return _KVQ_RSA_VerifyFinish(&c, nullptr); }},
        {12, 1268, VANT_RSA_INVALID_ARG, [] { VANT_RSA_PubKey_t k{}; return _KVQ_RSA_Verify(nullptr, &k, 0, 0, 0, reinterpret_cast<const uint8_t *>("ab"), 2, nullptr, 0); }},
        {3, 3692, VANT_RSA_INVALID_ARG, [] { return _KVQ_RSA_SCHEMES_Encrypt(nullptr, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {15, 3444, VANT_RSA_INVALID_ARG, [] { VANT_RSA_PrivKey_t k{}; return VANT_RSA_Build_PrivKeyCRT(&k, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {16, 2692, VANT_RSA_INVALID_ARG, [] { return VANT_RSA_KG_GenerateKeyPair(nullptr, 0, 1024, nullptr, nullptr); }},
        {17, 3084, VANT_RSA_INVALID_ARG, [] { return VANT_RSA_KG_GenerateKeyPairCRT(nullptr, 0, 1024, nullptr, nullptr); }},
        {22, 2512, VANT_RSA_INVALID_ARG, [] { return VANT_RSA_KG_GeneratePQprimes(nullptr, 0, 512, 0, nullptr, nullptr, nullptr); }},
        {23, 4396, VANT_RSA_INVALID_ARG, [] { return VANT_RSA_KG_CalculateKeyPairFromPQ(nullptr, 0, nullptr, nullptr, 512, 0, nullptr, nullptr, nullptr); }},
        {24, 4136, VANT_RSA_INVALID_ARG, [] { return KVQ_RSA_KG_ExtendGenerateKeyPair(nullptr, 0, 0, 0, nullptr, nullptr, nullptr); }},
    };
    sepq::SetReplyHook(nullptr);
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.fn);
        EXPECT_EQ(s.call(), s.expected);
        ExpectRpc(2, s.fn, s.size);
    }
}

// Every remaining record shape reaches the engine with its size; the simulated engine refuses
// the empty keys, contexts and numbers given (engine code 4).
TEST_F(RpcTest, EccAndDhRecordShapes)
{
    constexpr uint32_t kAnyAnswer = 0;   // the outcome depends on the keys earlier rows left
    struct Shape {
        uint32_t agent, fn, size, failure;
        uint32_t (*call)();
    };
    // The objects are static so that the lambdas can use them without capturing. The rows share
    // them and the engine writes into them, so the order of the rows affects what later rows pass
    // in.
    static VANT_ECPKI_PrivKey_t priv;
    static VANT_ECPKI_PubKey_t pub;
    static VANT_ECDSA_SignContext_t sctx;
    static VANT_ECDSA_VerifyContext_t vctx;
    static uint8_t buf[1024];   // the largest block passed is 880 bytes
    static uint32_t size32;
    static uint16_t size16;
    // The sizes sit exactly at their limits, such as 74 bytes for a private key and 146 for a
    // public one, so these calls must be sent. Rows with a size pointer set it just before the
    // call, because an earlier answer may have changed it.
    const Shape shapes[] = {
        {4, 1, 220, kAnyAnswer, [] { return VANT_ECPKI_BuildPrivKey(1, buf, 74, &priv); }},
        {4, 2, 368, kAnyAnswer, [] { return _KVQ_ECPKI_BuildPublKey(1, buf, 146, 0, &pub); }},
        {4, 3, 3780, VANT_ECC_INVALID_ARG, [] { return VANT_ECDSA_SignInit(&sctx, &priv, 1); }},
        {4, 4, 3668, VANT_ECC_INVALID_ARG, [] { return VANT_ECDSA_SignUpdate(&sctx, buf, 10); }},
        {4, 5, 4684, VANT_ECC_INVALID_ARG, [] { size32 = 146; return _KVQ_ECDSA_SignFinish(&sctx, buf, &size32, 0, buf); }},
        {4, 6, 316, kAnyAnswer, [] { size32 = 146; return VANT_ECDSA_Sign(&sctx, &priv, 1, buf, 10, buf, &size32); }},
        {4, 7, 3920, VANT_ECC_INVALID_ARG, [] { return VANT_ECDSA_VerifyInit(&vctx, &pub, 1); }},
        {4, 8, 3740, VANT_ECC_INVALID_ARG, [] { return VANT_ECDSA_VerifyUpdate(&vctx, buf, 10); }},
        {4, 9, 3872, VANT_ECC_INVALID_ARG, [] { return VANT_ECDSA_VerifyFinish(&vctx, buf, 144); }},
        {4, 10, 384, kAnyAnswer, [] { return VANT_ECDSA_Verify(&vctx, &pub, 1, buf, 144, buf, 10); }},
        {4, 11, 964, VANT_ECC_INVALID_ARG,
         [] { size32 = 288; return _KVQ_ECPKI_ELGAMAL_Encrypt(&pub, buf, 72, buf, &size32, 0, buf, 72, buf); }},
        {4, 12, 728, VANT_ECC_INVALID_ARG, [] { size32 = 288; return VANT_ECPKI_ELGAMAL_Decrypt(&priv, buf, 288, buf, &size32); }},
        {4, 13, 416, kAnyAnswer, [] { size32 = 72; return VANT_ECDH_SVDP_DH(&pub, &priv, buf, &size32); }},
        {4, 14, 360, kAnyAnswer, [] { size32 = 145; return VANT_ECPKI_ExportPublKey(&pub, 0, buf, &size32); }},
        {4, 15, 340, kAnyAnswer, [] { return VANT_ECPKI_GenKeyPair(1, &priv, &pub); }},
        {9, 1, 2788, VANT_DH_INVALID_ARG,
         [] { size16 = 384; return _KVQ_DH_GeneratePubPrv(buf, 1, buf, 1, 0, buf, 1, 0, buf, nullptr, buf, &size16, nullptr, nullptr); }},
        {9, 4, 1916, VANT_DH_INVALID_ARG,
         [] { return VANT_DH_X942_GetSecretData(buf, 1, buf, 1, buf, 1, nullptr, 0, 0, nullptr, buf, 384); }},
        {9, 5, 2692, VANT_DH_INVALID_ARG,
         [] { return VANT_DH_X942_HybridGetSecretData(buf, 1, buf, 1, buf, 1, buf, 1, buf, 1, nullptr, 0, 0, nullptr, buf, 16); }},
        {9, 6, 1976, VANT_DH_INVALID_ARG,
         [] { return VANT_DH_CreateDomainParams(1024, 32, 160, buf, buf, nullptr, nullptr, nullptr, nullptr, buf, 0, &size32); }},
        {9, 7, 1584, VANT_DH_INVALID_ARG, [] { return VANT_DH_CheckDomainParams(buf, 1, buf, 1, buf, 1, buf, 160, 0); }},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << "agent " << s.agent << " fn " << s.fn);
        uint32_t result = s.call();
        // The marker has the value 0, which is also the success code. It must be tested for and
        // skipped, not compared, or these rows would demand success.
        if (s.failure != kAnyAnswer) {
            EXPECT_EQ(result, s.failure);
        }
        ExpectRpc(s.agent, s.fn, s.size);
    }
}

// The counterpart of the table above: the sizes are now one past their limits, for instance 75
// instead of 74, 147 instead of 146 and 385 instead of 384, and no request may be sent.
TEST_F(RpcTest, EccAndDhBoundsComeFirst)
{
    uint8_t buf[600] = {};
    uint32_t size32 = 0;
    uint16_t size16 = 0;
    VANT_ECPKI_PrivKey_t priv{};
    VANT_ECPKI_PubKey_t pub{};
    VANT_KDF_OtherInfo_t other{};
    other.part[1].size = 65;
    struct Case {
        const char *name;
        uint32_t result, expected;
    };
    size_t before = IoctlCount();
    // The calls run while this table is being built, so the request count must be taken before it.
    // Braced lists are evaluated from left to right, which lets the rows reuse the same size
    // variables: each comma expression sets the value right before its own call.
    const Case cases[] = {
        {"private key bytes", VANT_ECPKI_BuildPrivKey(1, buf, 75, &priv), VANT_ECC_INVALID_ARG},
        {"public key bytes", _KVQ_ECPKI_BuildPublKey(1, buf, 147, 0, &pub), VANT_ECC_INVALID_ARG},
        {"signature capacity", (size32 = 147, VANT_ECDSA_Sign(nullptr, &priv, 1, buf, 1, buf, &size32)), VANT_ECC_INVALID_ARG},
        {"signature without size", VANT_ECDSA_Sign(nullptr, &priv, 1, buf, 1, buf, nullptr), VANT_ECC_INVALID_ARG},
        {"verify signature", VANT_ECDSA_VerifyFinish(nullptr, buf, 145), VANT_ECC_INVALID_ARG},
        {"elgamal message", (size32 = 10, _KVQ_ECPKI_ELGAMAL_Encrypt(&pub, buf, 73, buf, &size32, 0, buf, 1, buf)),
         VANT_ECC_INVALID_ARG},
        {"elgamal cipher", (size32 = 10, VANT_ECPKI_ELGAMAL_Decrypt(&priv, buf, 289, buf, &size32)), VANT_ECC_INVALID_ARG},
        {"ecdh capacity", (size32 = 73, VANT_ECDH_SVDP_DH(&pub, &priv, buf, &size32)), VANT_ECC_INVALID_ARG},
        {"export capacity", (size32 = 146, VANT_ECPKI_ExportPublKey(&pub, 0, buf, &size32)), VANT_ECC_INVALID_ARG},
        {"dh string", (size16 = 10, _KVQ_DH_GeneratePubPrv(buf, 385, buf, 1, 0, buf, 1, 0, buf, nullptr, buf, &size16, nullptr, nullptr)),
         VANT_DH_INVALID_ARG},
        {"dh public capacity", (size16 = 385, _KVQ_DH_GeneratePubPrv(buf, 1, buf, 1, 0, buf, 1, 0, buf, nullptr, nullptr, nullptr, buf, &size16)),
         VANT_DH_INVALID_ARG},
        {"x942 other information", VANT_DH_X942_GetSecretData(buf, 1, buf, 1, buf, 1, &other, 0, 0, nullptr, buf, 16),
         VANT_DH_INVALID_ARG},
        {"x942 secret", VANT_DH_X942_GetSecretData(buf, 1, buf, 1, buf, 1, nullptr, 0, 0, nullptr, buf, 385), VANT_DH_INVALID_ARG},
        {"domain prime bits", VANT_DH_CreateDomainParams(3073, 160, 160, buf, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
         VANT_DH_INVALID_ARG},
        {"domain seed bits", VANT_DH_CreateDomainParams(1024, 160, 0xFFFFFFFFu, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, buf, 0, nullptr),
         VANT_DH_INVALID_ARG},
        {"check domain seed", VANT_DH_CheckDomainParams(buf, 1, buf, 1, buf, 1, buf, 3073, 0), VANT_DH_INVALID_ARG},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(IoctlCount(), before);
    // Without the buffers the same sizes are sent: the engine refuses the unsupported size.
    EXPECT_EQ(VANT_DH_CreateDomainParams(3073, 160, 160, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              VANT_DH_INVALID_ARG);
    // The failure code is the same as in the table, so only the count shows that this request was
    // sent.
    EXPECT_EQ(IoctlCount(), before + 1);
}

TEST_F(RpcTest, EcdhSecretUnpacking)
{
    // A stand-in engine answers ECDH with a 32-byte secret.
    uint32_t produced = 32;
    // The hook refers to a local variable, so it must be removed before the test ends, as the last
    // line does.
    sepq::SetReplyHook([&produced](uint32_t nr, uint8_t *rec, int err) {
        const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
        if (nr != 0x13)
            return err;
        uint8_t *p = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(sepq::ReadField(cmd, rec, "params")));
        std::memcpy(p + 332, &produced, 4);
        // All 72 bytes of the area are filled although 32 are claimed. Byte 32 of the caller's
        // buffer staying zero then proves that the copy stopped at the produced size. The area
        // ends at 409, before the result at 412.
        std::memset(p + 337, 0x3C, 72);
        uint32_t result = 0;
        std::memcpy(p + 412, &result, 4);
        sepq::WriteField(cmd, rec, "err", 0);
        return 0;
    });
    VANT_ECPKI_PrivKey_t priv{};
    VANT_ECPKI_PubKey_t pub{};
    uint8_t secret[72] = {};
    uint32_t size = sizeof(secret);
    ASSERT_EQ(VANT_ECDH_SVDP_DH(&pub, &priv, secret, &size), 0u);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(secret[31], 0x3C);
    EXPECT_EQ(secret[32], 0);
    size = 16;
    std::memset(secret, 0, sizeof(secret));
    EXPECT_EQ(VANT_ECDH_SVDP_DH(&pub, &priv, secret, &size), VANT_ECC_INVALID_ARG) << "does not fit the caller's 16";
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(secret[0], 0);
    uint32_t onlySize = 0;
    // The capacity of 0 is not held against the 32 bytes produced, because no buffer was given to
    // copy into.
    EXPECT_EQ(VANT_ECDH_SVDP_DH(&pub, &priv, nullptr, &onlySize), 0u);
    EXPECT_EQ(onlySize, 32u);
    sepq::SetReplyHook(nullptr);
}

// Runs real elliptic-curve operations through the stubs and lets the results check one another:
// two parties agree on a secret, and a key rebuilt from its exported point verifies a signature
// made with the original private key.
TEST_F(RpcTest, EllipticCurveKeysEcdhAndEcdsa)
{
    VANT_ECPKI_PrivKey_t privA, privB;
    VANT_ECPKI_PubKey_t pubA, pubB;
    ASSERT_EQ(VANT_ECPKI_GenKeyPair(1, &privA, &pubA), 0u);
    ExpectRpc(4, 15, 340);
    ASSERT_EQ(VANT_ECPKI_GenKeyPair(1, &privB, &pubB), 0u);

    uint8_t secretA[72] = {}, secretB[72] = {};
    uint32_t sizeA = sizeof(secretA), sizeB = sizeof(secretB);
    ASSERT_EQ(VANT_ECDH_SVDP_DH(&pubB, &privA, secretA, &sizeA), 0u);
    ASSERT_EQ(VANT_ECDH_SVDP_DH(&pubA, &privB, secretB, &sizeB), 0u);
    EXPECT_EQ(sizeA, 32u);
    // All 72 bytes are compared, not just the 32 produced, so anything written beyond the secret
    // on one side only would show up as well.
    EXPECT_EQ(std::vector<uint8_t>(secretA, secretA + 72), std::vector<uint8_t>(secretB, secretB + 72));

    // Export and rebuild the public key.
    uint8_t point[145] = {};
    uint32_t pointSize = sizeof(point);
    ASSERT_EQ(VANT_ECPKI_ExportPublKey(&pubA, 0, point, &pointSize), 0u);
    // An uncompressed point is a prefix byte and two 32-byte coordinates: 1 + 2 * 32 = 65.
    EXPECT_EQ(pointSize, 65u);
    EXPECT_EQ(point[0], 0x04) << "uncompressed";
    VANT_ECPKI_PubKey_t rebuilt;
    ASSERT_EQ(_KVQ_ECPKI_BuildPublKey(1, point, pointSize, 0, &rebuilt), 0u);
    // Changing the last bit alters the second coordinate only, so it no longer fits the first. The
    // failed build must leave the rebuilt key as it was, because the signature check below still
    // uses it.
    point[64] ^= 1;
    EXPECT_EQ(_KVQ_ECPKI_BuildPublKey(1, point, pointSize, 0, &rebuilt), VANT_ECC_INVALID_ARG) << "not on the curve";

    // One-shot ECDSA with SHA-256 (hash mode 3); the data goes by memory reference.
    const uint8_t data[11] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    uint8_t signature[146] = {};
    uint32_t sigSize = sizeof(signature);
    ASSERT_EQ(VANT_ECDSA_Sign(nullptr, &privA, 3, data, sizeof(data), signature, &sigSize), 0u);
    ExpectRpc(4, 6, 316);
    EXPECT_EQ(In(LastIoctl(0x13), "ref0.address"), Addr(data));
    // The signature is two 32-byte numbers side by side, 64 bytes, with no further encoding around
    // them.
    EXPECT_EQ(sigSize, 64u);
    EXPECT_EQ(VANT_ECDSA_Verify(nullptr, &rebuilt, 3, signature, sigSize, data, sizeof(data)), 0u);
    ExpectRpc(4, 10, 384);
    // A signature that does not match gives the function's own result 1. That differs from the
    // family codes, which report bad arguments or a failed request.
    EXPECT_EQ(VANT_ECDSA_Verify(nullptr, &pubB, 3, signature, sigSize, data, sizeof(data)), 1u) << "another key";
    signature[5] ^= 0x40;
    EXPECT_EQ(VANT_ECDSA_Verify(nullptr, &pubA, 3, signature, sigSize, data, sizeof(data)), 1u) << "altered";

    // A private key from its scalar.
    uint8_t scalar[32];
    std::memset(scalar, 0x11, sizeof(scalar));
    VANT_ECPKI_PrivKey_t built;
    EXPECT_EQ(VANT_ECPKI_BuildPrivKey(1, scalar, 32, &built), 0u);
    // A private scalar must lie between 1 and the group order minus 1. The repeated 0x11 is inside
    // that range and zero is not.
    std::memset(scalar, 0, sizeof(scalar));
    EXPECT_EQ(VANT_ECPKI_BuildPrivKey(1, scalar, 32, &built), VANT_ECC_INVALID_ARG) << "zero scalar";
    EXPECT_EQ(VANT_ECPKI_GenKeyPair(9, &privA, &pubA), VANT_ECC_INVALID_ARG) << "unknown domain";
}

// Key generation and one-shot PKCS #1 v1.5 signatures, the signature checked by OpenSSL with
// the exported public key.
TEST_F(RpcTest, RsaGeneratedKeySignsAndVerifies)
{
    const uint8_t e[3] = {0x01, 0x00, 0x01};
    VANT_RSA_PrivKey_t priv;
    VANT_RSA_PubKey_t pub;
    // 512 bits are just enough for the signature below: the SHA-256 block needs 51 bytes and the
    // padding at least 11, together 62 of the 64 available.
    ASSERT_EQ(VANT_RSA_KG_GenerateKeyPair(e, 3, 512, &priv, &pub), 0u);
    ExpectRpc(2, 16, 2692);
    uint16_t bits = 0;
    ASSERT_EQ(VANT_RSA_Get_ModSizeFromPubKey(&pub, &bits), 0u);
    EXPECT_EQ(bits, 512u);

    const uint8_t data[3] = {'a', 'b', 'c'};
    uint8_t signature[392] = {};
    uint16_t sigSize = sizeof(signature);
    ASSERT_EQ(_KVQ_RSA_Sign(nullptr, &priv, 3, 0, 0, data, 3, signature, &sigSize, 0), 0u);
    ExpectRpc(2, 8, 1900);
    ASSERT_EQ(sigSize, 64u);
    EXPECT_EQ(_KVQ_RSA_Verify(nullptr, &pub, 3, 0, 0, data, 3, signature, 0), 0u);
    ExpectRpc(2, 12, 1268);
    const uint8_t other[3] = {'a', 'b', 'd'};
    // The changed message is well formed, so the answer is the verdict 1 and not a family code.
    EXPECT_EQ(_KVQ_RSA_Verify(nullptr, &pub, 3, 0, 0, other, 3, signature, 0), 1u) << "other data";

    uint8_t n[391], exponent[391];
    uint16_t nSize = sizeof(n), eSize = sizeof(exponent);
    ASSERT_EQ(VANT_RSA_Get_PubKey(&pub, n, &nSize, exponent, &eSize), 0u);
    ASSERT_EQ(nSize, 64u);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    // The builder keeps only references to these numbers, so both must stay alive until the key
    // has been built from it.
    BnPtr bn = ToBn(Bytes(n, n + nSize)), be = ToBn(Bytes(exponent, exponent + eSize));
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get());
    PkeyPtr key = KeyFromData("RSA", EVP_PKEY_PUBLIC_KEY, bld);
    ASSERT_NE(key, nullptr);
    MdCtxPtr md(EVP_MD_CTX_new());
    // No padding is chosen because OpenSSL uses PKCS #1 v1.5 for RSA by default. A pass therefore
    // confirms the format independently of the engine's own verification.
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md.get(), signature, sigSize, data, 3), 1) << "a standard PKCS #1 v1.5 signature";

    // A 512-bit key produces 64 bytes, so a capacity of 32 is too small. It is within the stub's
    // limit, and the refusal is the engine's second code.
    uint16_t small = 32;
    EXPECT_EQ(_KVQ_RSA_Sign(nullptr, &priv, 3, 0, 0, data, 3, signature, &small, 0), VANT_RSA_SECOND)
        << "no room for the signature";
    EXPECT_EQ(VANT_RSA_KG_GenerateKeyPair(e, 3, 500, &priv, &pub), VANT_RSA_INVALID_ARG);
}

} // namespace
