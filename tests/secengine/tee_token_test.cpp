// Token store service end to end: the unprotected-token builder's bytes, one applet command
// per call with its exact record, the round trip through the simulated token applet, and the
// failure results of each step of the common sequence.
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "tee_fixture.h"

namespace {

// Reads one 32-bit word at a byte offset, in host byte order. The copy avoids any alignment demand
// on the pointer.
uint32_t W(const uint8_t *p, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// The token's total length, counted in 4-byte words, kept as a 16-bit field at byte 790. That
// offset is not a multiple of 4, so W does not fit here. It has to equal used / 4 after each
// builder call.
uint16_t TotalWords(const tee_token_handle_t &h)
{
    uint16_t v;
    std::memcpy(&v, h.buffer + 790, 2);
    return v;
}

// Owns one builder handle for the test. tee_token_unprotected_start allocates its buffer, the
// write calls fill it, and tee_token_unprotected_end sends it and sets the pointer back to null.
class TokenTest : public TeeTest {
protected:
    void TearDown() override
    {
        // Frees the buffer of tests that never reach tee_token_unprotected_end. After a successful
        // end the pointer is null and there is nothing left to free.
        if (handle_.buffer != nullptr)
            std::free(handle_.buffer);
        EXPECT_EQ(sepq::LiveDmaRegistrations(), 0u);
        TeeTest::TearDown();
    }

    // A token of group 31 with subgroup 1 (items 10 and 11) and subgroup 2 (item 20).
    void BuildSample()
    {
        // The version 0x00020003 is what tee_token_minver_get returns later for this token. A
        // failing ASSERT in this helper leaves the helper but not the test that called it.
        ASSERT_EQ(tee_token_unprotected_start(&handle_, 31, 0x00020003), TEE_TOKEN_OK);
        ASSERT_EQ(tee_token_unprotected_write(&handle_, 1, 10, "hello", 5), TEE_TOKEN_OK);
        ASSERT_EQ(tee_token_unprotected_write(&handle_, 1, 11, "12345678", 8), TEE_TOKEN_OK);
        ASSERT_EQ(tee_token_unprotected_write(&handle_, 2, 20, "xy", 2), TEE_TOKEN_OK);
    }

    // Zero-initialised, so the buffer is null until a start succeeds; TearDown and the refused
    // start in BuilderHeader depend on that.
    tee_token_handle_t handle_{};
};

TEST_F(TokenTest, BuilderHeader)
{
    EXPECT_EQ(tee_token_unprotected_start(nullptr, 31, 0), TEE_TOKEN_ERR_NULL);
    // Of the two group ids tried, 31 is accepted and 30 is not. The refusal allocates nothing, as
    // the null buffer on the next line shows.
    EXPECT_EQ(tee_token_unprotected_start(&handle_, 30, 0), TEE_TOKEN_ERR_INVALID);
    EXPECT_EQ(handle_.buffer, nullptr);
    ASSERT_EQ(tee_token_unprotected_start(&handle_, 31, 0xABCD), TEE_TOKEN_OK);
    // 828 is the 800 bytes before the data group plus its 28-byte header. The capacity, 4924,
    // leaves exactly 4096 bytes for subgroups and items.
    EXPECT_EQ(handle_.used, 828u);
    EXPECT_EQ(handle_.capacity, 4924u);
    const uint8_t *b = handle_.buffer;
    for (size_t i = 0; i < 790; i++)
        ASSERT_EQ(b[i], 0) << i;
    // 828 / 4 = 207 words.
    EXPECT_EQ(TotalWords(handle_), 207u);
    // The data group header starts at byte 800: tag, group id, length in words including the
    // header itself (7 words are 28 bytes), then among others the subgroup count at 816 and the
    // version at 820.
    EXPECT_EQ(std::memcmp(b + 800, "DATA", 4), 0);
    EXPECT_EQ(W(b, 804), 31u);
    EXPECT_EQ(W(b, 808), 7u);
    EXPECT_EQ(W(b, 812), 0u);
    EXPECT_EQ(W(b, 816), 0u);
    EXPECT_EQ(W(b, 820), 0xABCDu);
    EXPECT_EQ(W(b, 824), 0u);
    EXPECT_EQ(IoctlCount(), 0u) << "the builder works in host memory";
}

TEST_F(TokenTest, BuilderItemsAndSubgroups)
{
    ASSERT_EQ(tee_token_unprotected_start(&handle_, 31, 0), TEE_TOKEN_OK);
    ASSERT_EQ(tee_token_unprotected_write(&handle_, 1, 10, "hello", 5), TEE_TOKEN_OK);
    // This pointer and the item pointer below stay in use across later writes, so the test also
    // relies on the builder keeping its buffer in place.
    const uint8_t *b = handle_.buffer;
    // A new subgroup (9 words) and a 5-byte item: 16 + 5 + 3 padding = 24 bytes, 6 words.
    EXPECT_EQ(handle_.used, 828u + 36u + 24u);
    // 207 + 9 + 6 = 222 words, the same as the 888 bytes in use. The data group length leaves out
    // the 200 words before it and comes to 22.
    EXPECT_EQ(TotalWords(handle_), 207u + 9u + 6u);
    EXPECT_EQ(W(b, 808), 7u + 9u + 6u);
    EXPECT_EQ(W(b, 816), 1u);
    EXPECT_EQ(std::memcmp(b + 828, "SUBG", 4), 0);
    EXPECT_EQ(W(b, 832), 1u);
    // A subgroup's length includes its own 9-word header.
    EXPECT_EQ(W(b, 836), 9u + 6u);
    EXPECT_EQ(W(b, 856), 1u) << "item count";
    const uint8_t *item = b + 828 + 36;
    EXPECT_EQ(std::memcmp(item, "ITEM", 4), 0);
    EXPECT_EQ(W(item, 4), 10u);
    // The item's length counts header, data and padding: 16 + 5 + 3 = 24 bytes, or 6 words. The
    // padding count 3 sits in bits 8 to 15 of the next word, giving 0x300.
    EXPECT_EQ(W(item, 8), 6u);
    EXPECT_EQ(W(item, 12), 0x300u) << "padding count in the second byte";
    EXPECT_EQ(std::memcmp(item + 16, "hello\0\0\0", 8), 0);

    // The same item again: one item with the new data, in the first one's place.
    ASSERT_EQ(tee_token_unprotected_write(&handle_, 2, 20, "abcd", 4), TEE_TOKEN_OK);
    // Subgroup 2 already follows subgroup 1 at this point, so adding to subgroup 1 has to move
    // subgroup 2 up by the 20 bytes of the new item.
    ASSERT_EQ(tee_token_unprotected_write(&handle_, 1, 11, "z", 1), TEE_TOKEN_OK);
    ASSERT_EQ(tee_token_unprotected_write(&handle_, 1, 10, "replaced", 8), TEE_TOKEN_OK);
    EXPECT_EQ(W(b, 856), 2u);
    EXPECT_EQ(W(item, 4), 10u) << "first place kept";
    // "replaced" has 8 bytes and needs no padding, so the item stays at 6 words while its padding
    // count drops from 3 to 0. The item behind it keeps its position, 24 bytes further on.
    EXPECT_EQ(W(item, 8), 6u);
    EXPECT_EQ(W(item, 12), 0u);
    EXPECT_EQ(std::memcmp(item + 16, "replaced", 8), 0);
    EXPECT_EQ(W(item, 24 + 4), 11u);
    // Header 9, item 10 with 6 and item 11 with 5 words make 20. Item 11 has 16 + 1 + 3 = 20
    // bytes.
    EXPECT_EQ(W(b, 836), 9u + 6u + 5u);
    // Subgroup 2 follows subgroup 1.
    const uint8_t *sg2 = b + 828 + 4 * W(b, 836);
    EXPECT_EQ(std::memcmp(sg2, "SUBG", 4), 0);
    EXPECT_EQ(W(sg2, 4), 2u);
    // The sum is 964 bytes: the header part, subgroup 1 with its two items (36 + 24 + 20) and
    // subgroup 2 with one (36 + 20). That is 241 words in total and 41 from byte 800 on.
    EXPECT_EQ(handle_.used, 828u + 36u + 24u + 20u + 36u + 20u);
    EXPECT_EQ(TotalWords(handle_) * 4u, handle_.used);
    EXPECT_EQ(W(b, 808) * 4u, handle_.used - 800u);

    EXPECT_EQ(tee_token_unprotected_write(nullptr, 1, 1, "a", 1), TEE_TOKEN_ERR_NULL);
    EXPECT_EQ(tee_token_unprotected_write(&handle_, 1, 1, nullptr, 1), TEE_TOKEN_ERR_NULL);
    EXPECT_EQ(tee_token_unprotected_write(&handle_, 1, 1, "a", 0), TEE_TOKEN_ERR_INVALID);
}

TEST_F(TokenTest, BuilderCapacity)
{
    ASSERT_EQ(tee_token_unprotected_start(&handle_, 31, 0), TEE_TOKEN_OK);
    // What remains after the token headers, one subgroup header and one item header: 4044 bytes.
    // It is a multiple of 4, so no padding is added and the token ends exactly at the capacity.
    std::vector<uint8_t> big(4924 - 828 - 36 - 16, 0x5A);
    ASSERT_EQ(tee_token_unprotected_write(&handle_, 1, 1, big.data(), static_cast<uint32_t>(big.size())), TEE_TOKEN_OK);
    EXPECT_EQ(handle_.used, 4924u) << "exactly full";
    uint32_t used = handle_.used;
    EXPECT_EQ(tee_token_unprotected_write(&handle_, 1, 2, "a", 1), TEE_TOKEN_ERR_NOMEM);
    EXPECT_EQ(tee_token_unprotected_write(&handle_, 2, 2, "a", 1), TEE_TOKEN_ERR_NOMEM) << "no room for a subgroup";
    // Adding the 16-byte item header to 0xFFFFFFF0 gives 0 in 32 bits, so a plain sum would look
    // as if it fitted. The refusal must come before the data is read, as the vector holds just
    // 4044 bytes.
    EXPECT_EQ(tee_token_unprotected_write(&handle_, 1, 3, big.data(), 0xFFFFFFF0u), TEE_TOKEN_ERR_NOMEM);
    // A refused write leaves the token as it was, so it can still be finished.
    EXPECT_EQ(handle_.used, used);
}

TEST_F(TokenTest, EndWritesTheTokenAndReadsComeBack)
{
    BuildSample();
    // Size and bytes are copied first, because ending the token gives up the buffer they come
    // from.
    uint32_t used = handle_.used;
    std::vector<uint8_t> token(handle_.buffer, handle_.buffer + used);
    ASSERT_EQ(tee_token_unprotected_end(&handle_, 0x77), TEE_TOKEN_OK);
    EXPECT_EQ(handle_.buffer, nullptr);
    EXPECT_EQ(tee_token_unprotected_end(&handle_, 0), TEE_TOKEN_ERR_NULL);

    // The exact sequence and record of one token command.
    EXPECT_EQ(IoctlNumbers(), (std::vector<uint32_t>{0x00, 0x01, 0x14, 0x17, 0x19, 0x18, 0x16}));
    sepq::IoctlRecord reg = LastIoctl(0x14);
    EXPECT_EQ(In(reg, "ref.dir"), 1u) << "the token goes to the engine";
    EXPECT_EQ(In(reg, "ref.size"), used);
    sepq::IoctlRecord rec = LastIoctl(0x19);
    EXPECT_EQ(In(rec, "commandId"), 0x70C4u);
    // The layout of a token command: three value pairs, then one memory reference in the last
    // slot.
    const uint32_t kinds[4] = {1, 1, 1, 2};
    const uint32_t dirs[4] = {1, 1, 1, 1};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(In(rec, Kind(i)), kinds[i]);
        EXPECT_EQ(In(rec, Slot(i, "dir")), dirs[i]);
    }
    EXPECT_EQ(In(rec, Slot(2, "a")), used);
    EXPECT_EQ(In(rec, Slot(2, "b")), 0x77u) << "the trailing argument";
    // The command names the token by the memory id that the registration returned and sends 0 as
    // its address, so the two records have to agree on the id.
    EXPECT_EQ(static_cast<int32_t>(In(rec, Slot(3, "memId"))), static_cast<int32_t>(Out(reg, "memIdOut")));
    EXPECT_EQ(In(rec, Slot(3, "address")), 0u);
    EXPECT_EQ(In(rec, Slot(3, "size")), used);

    // Item data and sizes.
    uint32_t size = 0;
    ASSERT_EQ(tee_token_item_size_get(31, 1, 10, &size, 0), TEE_TOKEN_OK);
    // The size without header and padding: 24 - 16 - 3 = 5.
    EXPECT_EQ(size, 5u);
    char data[16] = {};
    // Reading "12345678" from offset 2 yields 6 bytes, fewer than the 16 offered, and the call
    // still succeeds. The array was zeroed, so the text is terminated.
    ASSERT_EQ(tee_token_item_read(31, 1, 11, 2, data, sizeof(data), 9), TEE_TOKEN_OK);
    EXPECT_STREQ(data, "345678");
    rec = LastIoctl(0x19);
    EXPECT_EQ(In(rec, "commandId"), 0x70C3u);
    // Slot 0 carries group and subgroup, slot 1 item and offset, slot 2 buffer size and trailing
    // argument. Slot 3 is the buffer, now with direction 2 because the engine fills it.
    EXPECT_EQ(In(rec, Slot(0, "a")), 31u);
    EXPECT_EQ(In(rec, Slot(0, "b")), 1u);
    EXPECT_EQ(In(rec, Slot(1, "a")), 11u);
    EXPECT_EQ(In(rec, Slot(1, "b")), 2u);
    EXPECT_EQ(In(rec, Slot(2, "a")), 16u);
    EXPECT_EQ(In(rec, Slot(2, "b")), 9u);
    EXPECT_EQ(In(rec, Slot(3, "dir")), 2u);

    // Headers, selected by negative offsets.
    uint8_t item[16], sg[36], dg[28], info[72];
    ASSERT_EQ(tee_token_item_info_get(31, 1, 10, item, 0), TEE_TOKEN_OK);
    // 0xFFFFFFF0 is -16 as a signed number, the size of an item header. In the same way 0xFFFFFFDC
    // is -36 for the subgroup header and 0xFFFFFFE4 is -28 for the data group header.
    EXPECT_EQ(In(LastIoctl(0x19), Slot(1, "b")), 0xFFFFFFF0u);
    EXPECT_EQ(std::memcmp(item, "ITEM", 4), 0);
    EXPECT_EQ(W(item, 8), 6u);
    ASSERT_EQ(tee_token_sgroup_info_get(31, 1, sg, 0), TEE_TOKEN_OK);
    EXPECT_EQ(In(LastIoctl(0x19), Slot(1, "b")), 0xFFFFFFDCu);
    EXPECT_EQ(std::memcmp(sg, "SUBG", 4), 0);
    // The item count at byte 28 of the subgroup header, the same field BuilderItemsAndSubgroups
    // reads at 856 (828 + 28).
    EXPECT_EQ(W(sg, 28), 2u);
    ASSERT_EQ(tee_token_dgroup_info_get(31, dg, 0), TEE_TOKEN_OK);
    EXPECT_EQ(In(LastIoctl(0x19), Slot(1, "b")), 0xFFFFFFE4u);
    EXPECT_EQ(std::memcmp(dg, token.data() + 800, 28), 0);
    ASSERT_EQ(tee_token_info_get(31, info, 0), TEE_TOKEN_OK);
    // 0xFFFFFF9C is -100. Here the offset is not the negated size of the output, which takes 72
    // bytes.
    EXPECT_EQ(In(LastIoctl(0x19), Slot(1, "b")), 0xFFFFFF9Cu);
    std::vector<uint8_t> whole(token.size());
    ASSERT_EQ(tee_token_read(31, whole.data(), static_cast<uint32_t>(whole.size()), 0), TEE_TOKEN_OK);
    EXPECT_EQ(std::memcmp(info, whole.data(), 72), 0) << "both read from the information block";

    // Identifier lists.
    uint32_t *list = nullptr, count = 0;
    // The call allocates the list and the caller releases it with std::free, which is why each
    // list is freed before the variable is used again.
    ASSERT_EQ(tee_token_sgids_get(31, &list, &count, 0), TEE_TOKEN_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0], 1u);
    EXPECT_EQ(list[1], 2u);
    std::free(list);
    ASSERT_EQ(tee_token_itemids_get(31, 1, &list, &count, 0), TEE_TOKEN_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0], 10u);
    EXPECT_EQ(list[1], 11u);
    std::free(list);
    ASSERT_EQ(tee_token_dgids_get(&list, &count, 0), TEE_TOKEN_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], 31u);
    EXPECT_EQ(In(LastIoctl(0x19), "commandId"), 0x70CFu);
    std::free(list);
    ASSERT_EQ(tee_token_count_get(&count, 0), TEE_TOKEN_OK);
    EXPECT_EQ(count, 1u);
    uint32_t version = 0;
    ASSERT_EQ(tee_token_minver_get(31, &version, 0), TEE_TOKEN_OK);
    EXPECT_EQ(version, 0x00020003u);
    EXPECT_EQ(In(LastIoctl(0x19), "commandId"), 0x70D1u);
}

TEST_F(TokenTest, StoreCommands)
{
    BuildSample();
    ASSERT_EQ(tee_token_unprotected_end(&handle_, 0), TEE_TOKEN_OK);

    // The calls are stored as captureless lambdas, so each one runs inside the loop and LastIoctl
    // sees its own record. The row order matters: the removal happens within an update, and
    // cancelling that update brings the token back.
    struct Case {
        const char *name;
        uint32_t (*call)();
        uint32_t command;
        uint32_t p0a;
        uint32_t result;
    };
    const Case cases[] = {
        {"validate", [] { return tee_token_validate(31, 5); }, 0x70C9, 31, TEE_TOKEN_OK},
        {"validate missing", [] { return tee_token_validate(32, 5); }, 0x70C9, 32, TEEC_ERROR_ITEM_NOT_FOUND},
        {"validate all", [] { return tee_token_validate_all(5); }, 0x70CA, 0, TEE_TOKEN_OK},
        {"update start", [] { return tee_token_update_start(5); }, 0x70CB, 0, TEE_TOKEN_OK},
        {"remove", [] { return tee_token_remove(31, 5); }, 0x70C8, 31, TEE_TOKEN_OK},
        {"remove again", [] { return tee_token_remove(31, 5); }, 0x70C8, 31, TEEC_ERROR_ITEM_NOT_FOUND},
        {"update cancel", [] { return tee_token_update_cancel(5); }, 0x70CC, 0, TEE_TOKEN_OK},
        {"restored", [] { return tee_token_validate(31, 5); }, 0x70C9, 31, TEE_TOKEN_OK},
        {"update end without start", [] { return tee_token_update_end(5); }, 0x70CD, 0, TEEC_ERROR_BAD_STATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
        sepq::IoctlRecord rec = LastIoctl(0x19);
        EXPECT_EQ(In(rec, "commandId"), c.command);
        EXPECT_EQ(In(rec, Slot(0, "a")), c.p0a);
        // These commands have no data of their own, yet they still send a memory reference, marked
        // as output, with its size in slot 2.
        EXPECT_EQ(In(rec, Slot(2, "a")), 8u) << "the 8-byte local buffer";
        EXPECT_EQ(In(rec, Slot(2, "b")), 5u);
        EXPECT_EQ(In(rec, Slot(3, "dir")), 2u);
    }

    // Unformatted write replaces an item's data in place; the data goes to the engine only.
    ASSERT_EQ(tee_token_unformatted_write(31, 1, 10, "HELLO", 5, 0), TEE_TOKEN_OK);
    sepq::IoctlRecord rec = LastIoctl(0x19);
    EXPECT_EQ(In(rec, "commandId"), 0x70C7u);
    EXPECT_EQ(In(rec, Slot(0, "b")), 1u);
    EXPECT_EQ(In(rec, Slot(1, "a")), 10u);
    EXPECT_EQ(In(rec, Slot(3, "dir")), 1u);
    char data[8] = {};
    ASSERT_EQ(tee_token_item_read(31, 1, 10, 0, data, 5, 0), TEE_TOKEN_OK);
    EXPECT_STREQ(data, "HELLO");

    uint8_t partition[16] = {};
    ASSERT_EQ(tee_partid_get(partition), TEE_TOKEN_OK);
    // Compares the 9 characters of the prefix and leaves the rest of the id open.
    EXPECT_EQ(std::memcmp(partition, "SIM-PART-", 9), 0);
    EXPECT_EQ(In(LastIoctl(0x19), "commandId"), 0x70C6u);
    uint32_t word = 0;
    uint8_t first[16], second[16];
    ASSERT_EQ(tee_token_lifetimedata_get(&word, first, second), TEE_TOKEN_OK);
    // Matches the token stored by tee_token_unprotected_end and the unformatted write; the
    // cancelled update in between adds nothing.
    EXPECT_EQ(word, 2u) << "the store counts its writes";
    EXPECT_EQ(std::memcmp(first, "LIFETIME-FIRST-1", 16), 0);
    EXPECT_EQ(std::memcmp(second, "LIFETIME-SECND-2", 16), 0);
    rec = LastIoctl(0x19);
    EXPECT_EQ(In(rec, "commandId"), 0x70D0u);
    // One 4-byte word and two 16-byte blocks come back in a single buffer: 4 + 16 + 16 = 36.
    EXPECT_EQ(In(rec, Slot(2, "a")), 36u);
    EXPECT_EQ(In(rec, Slot(2, "b")), 0u);
}

TEST_F(TokenTest, ArgumentChecksComeBeforeTheLibraryOpens)
{
    uint8_t out[72];
    uint32_t value = 0, *list = nullptr;
    // Holds results and not calls: every row's function has already run when the array is
    // complete. The two checks after the loop therefore cover all of them at once.
    struct Case {
        const char *name;
        uint32_t result;
        uint32_t expected;
    };
    // A null pointer gives TEE_TOKEN_ERR_NULL; a zero id, a zero size or a negative offset gives
    // TEE_TOKEN_ERR_INVALID. The offset check matters because negative offsets select headers in
    // the command record, and an item read must not reach those.
    const Case cases[] = {
        {"remove id 0", tee_token_remove(0, 0), TEE_TOKEN_ERR_INVALID},
        {"validate id 0", tee_token_validate(0, 0), TEE_TOKEN_ERR_INVALID},
        {"write null", tee_token_write(nullptr, 4, 0), TEE_TOKEN_ERR_NULL},
        {"write tmp null", tee_token_write_tmp(nullptr, 4, 0), TEE_TOKEN_ERR_NULL},
        {"unformatted null", tee_token_unformatted_write(1, 1, 1, nullptr, 1, 0), TEE_TOKEN_ERR_NULL},
        {"unformatted size 0", tee_token_unformatted_write(1, 1, 1, out, 0, 0), TEE_TOKEN_ERR_INVALID},
        {"unformatted item 0", tee_token_unformatted_write(1, 1, 0, out, 1, 0), TEE_TOKEN_ERR_INVALID},
        {"read null", tee_token_item_read(1, 1, 1, 0, nullptr, 1, 0), TEE_TOKEN_ERR_NULL},
        {"read negative offset", tee_token_item_read(1, 1, 1, -1, out, 1, 0), TEE_TOKEN_ERR_INVALID},
        {"read subgroup 0", tee_token_item_read(1, 0, 1, 0, out, 1, 0), TEE_TOKEN_ERR_INVALID},
        {"item info null", tee_token_item_info_get(1, 1, 1, nullptr, 0), TEE_TOKEN_ERR_NULL},
        {"item info id 0", tee_token_item_info_get(1, 1, 0, out, 0), TEE_TOKEN_ERR_INVALID},
        {"item size null", tee_token_item_size_get(1, 1, 1, nullptr, 0), TEE_TOKEN_ERR_NULL},
        {"sgroup info id 0", tee_token_sgroup_info_get(1, 0, out, 0), TEE_TOKEN_ERR_INVALID},
        {"dgroup info id 0", tee_token_dgroup_info_get(0, out, 0), TEE_TOKEN_ERR_INVALID},
        {"info null", tee_token_info_get(1, nullptr, 0), TEE_TOKEN_ERR_NULL},
        {"token read id 0", tee_token_read(0, out, 4, 0), TEE_TOKEN_ERR_INVALID},
        {"partid null", tee_partid_get(nullptr), TEE_TOKEN_ERR_NULL},
        {"count null", tee_token_count_get(nullptr, 0), TEE_TOKEN_ERR_NULL},
        {"minver null", tee_token_minver_get(1, nullptr, 0), TEE_TOKEN_ERR_NULL},
        {"lifetime null", tee_token_lifetimedata_get(&value, out, nullptr), TEE_TOKEN_ERR_NULL},
        {"dgids null", tee_token_dgids_get(&list, nullptr, 0), TEE_TOKEN_ERR_NULL},
        {"itemids null", tee_token_itemids_get(1, 1, nullptr, &value, 0), TEE_TOKEN_ERR_NULL},
        {"sgids null", tee_token_sgids_get(1, &list, nullptr, 0), TEE_TOKEN_ERR_NULL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(IoctlCount(), 0u);
    EXPECT_TRUE(devnodes::OpenLog().empty());
}

TEST_F(TokenTest, EachStepsFailure)
{
    // Library open fails.
    sepq::SetErrno(0x00, EIO);
    // The token calls report a failed library open with one code of their own, unlike
    // tee_create_disk_enc_key, which passes the library's code through.
    EXPECT_EQ(tee_token_validate_all(0), TEE_TOKEN_ERR_LIB_INIT);
    sepq::ClearFaults();
    // Context open fails (the library's own open of the same queue comes first).
    devnodes::FailNthCall("open", 2, ENOMEM);
    EXPECT_EQ(tee_token_validate_all(0), TEE_TOKEN_ERR_CONTEXT);
    // The library's own open had succeeded before the context failed, so its file has to be closed
    // again on this path.
    EXPECT_EQ(devnodes::LiveFiles(), 0u);
    // Registration fails.
    sepq::SetErrno(0x14, ENOMEM);
    EXPECT_EQ(tee_token_validate_all(0), TEE_TOKEN_ERR_REGISTER);
    // The log is not cleared between these steps, so the counts add up over the test. No session
    // has been attempted yet, because registration comes first.
    EXPECT_EQ(CountIoctls(0x17), 0u);
    EXPECT_EQ(CountIoctls(0x16), 0u) << "nothing registered, nothing to free";
    sepq::ClearFaults();
    // Session open fails: its result comes as it is, and the registration is released.
    sepq::SetErrno(0x17, EIO);
    EXPECT_EQ(tee_token_validate_all(0), TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(CountIoctls(0x16), 1u);
    sepq::ClearFaults();
    // The applet's own failure.
    uint8_t header[16] = {0xEE};
    EXPECT_EQ(tee_token_item_info_get(7, 1, 1, header, 0), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(header[0], 0xEE) << "outputs only on success";
    // This is the first call to get a session, so one close is the right total.
    EXPECT_EQ(CountIoctls(0x18), 1u) << "the session was closed";

    // A failing count query: its result, and no list.
    uint32_t *list = reinterpret_cast<uint32_t *>(0x1234), count = 99;
    sepq::SetErrno(0x19, EIO);
    EXPECT_EQ(tee_token_dgids_get(&list, &count, 0), TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(list, reinterpret_cast<uint32_t *>(0x1234));
    EXPECT_EQ(count, 99u);
    sepq::ClearFaults();
    EXPECT_EQ(KvqDI_IsOpen(), 0);

    // An application that opened the library itself finds it closed afterwards.
    ASSERT_EQ(KVQ_SxlibInit(), 0u);
    EXPECT_EQ(tee_token_validate_all(0), TEE_TOKEN_OK);
    // Each token call closes the library on its way out, even when the application had opened it.
    // Code that mixes the two has to call KVQ_SxlibInit again.
    EXPECT_EQ(KvqDI_IsOpen(), 0);
}

TEST_F(TokenTest, EmptyListsNeedNoRequest)
{
    uint32_t *list = reinterpret_cast<uint32_t *>(0x1234), count = 99;
    ASSERT_EQ(tee_token_dgids_get(&list, &count, 0), TEE_TOKEN_OK);
    // With no groups the call succeeds and overwrites both markers. The null list means there is
    // nothing for the caller to free.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CountIoctls(0x19), 1u) << "only the count query";
}

// Random builder sessions against a model (subgroups in order of first use, items in order of
// first use, a rewrite keeping its place): the lengths stay consistent after every step, and
// the token the engine stores reads back item by item as the model says.
TEST_F(TokenTest, BuilderAgainstAModel)
{
    // The fixed seed makes each run produce the same sequence, so a failure can be repeated.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        // Vectors of pairs and not maps, because the order of first use is part of what is
        // compared.
        std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, std::vector<uint8_t>>>>> model;
        ASSERT_EQ(tee_token_unprotected_start(&handle_, 31, 0), TEE_TOKEN_OK);
        // 40 writes go to at most 4 * 6 = 24 different items, so at least 16 are rewrites. Even
        // with all items at 40 bytes the token needs 828 + 4 * 36 + 24 * 56 = 2316 bytes, far
        // below the capacity, so no write may fail.
        for (int step = 0; step < 40; step++) {
            uint32_t sg = 1 + rng() % 4, item = 1 + rng() % 6;
            // 1 to 40 bytes: a size of 0 would be refused, and the range covers every padding
            // count from 0 to 3.
            std::vector<uint8_t> data(1 + rng() % 40);
            for (auto &b : data)
                b = static_cast<uint8_t>(rng());
            ASSERT_EQ(tee_token_unprotected_write(&handle_, sg, item, data.data(), static_cast<uint32_t>(data.size())),
                      TEE_TOKEN_OK);
            auto group = std::find_if(model.begin(), model.end(), [&](const auto &g) { return g.first == sg; });
            if (group == model.end()) {
                model.push_back({sg, {}});
                // Taken again after push_back, which may move the elements and invalidate the
                // iterator.
                group = model.end() - 1;
            }
            auto &items = group->second;
            auto it = std::find_if(items.begin(), items.end(), [&](const auto &i) { return i.first == item; });
            if (it == items.end())
                items.push_back({item, data});
            else
                it->second = data;
            // Total length, data group length and subgroup count are checked after each write, so
            // a mistake shows at the step that made it and not at the end of the round.
            ASSERT_EQ(TotalWords(handle_) * 4u, handle_.used);
            ASSERT_EQ(W(handle_.buffer, 808) * 4u, handle_.used - 800u);
            ASSERT_EQ(W(handle_.buffer, 816), model.size());
        }
        // Each round stores group 31 again, so from the second round on the reads below also show
        // that the new token has taken the place of the old one.
        ASSERT_EQ(tee_token_unprotected_end(&handle_, 0), TEE_TOKEN_OK);

        uint32_t *ids = nullptr, count = 0;
        ASSERT_EQ(tee_token_sgids_get(31, &ids, &count, 0), TEE_TOKEN_OK);
        // An ASSERT, because the loop below uses the count to index the model.
        ASSERT_EQ(count, model.size());
        for (uint32_t i = 0; i < count; i++)
            EXPECT_EQ(ids[i], model[i].first);
        std::free(ids);
        for (const auto &group : model) {
            ASSERT_EQ(tee_token_itemids_get(31, group.first, &ids, &count, 0), TEE_TOKEN_OK);
            ASSERT_EQ(count, group.second.size());
            for (uint32_t i = 0; i < count; i++) {
                EXPECT_EQ(ids[i], group.second[i].first);
                const std::vector<uint8_t> &want = group.second[i].second;
                std::vector<uint8_t> got(want.size());
                ASSERT_EQ(tee_token_item_read(31, group.first, ids[i], 0, got.data(), static_cast<uint32_t>(got.size()), 0),
                          TEE_TOKEN_OK);
                EXPECT_EQ(got, want);
            }
            std::free(ids);
        }
    }
}

TEST_F(TokenTest, TemporaryTokens)
{
    BuildSample();
    // The handle is never ended in this test, so the bytes are copied out and TearDown frees the
    // buffer.
    std::vector<uint8_t> token(handle_.buffer, handle_.buffer + handle_.used);
    ASSERT_EQ(tee_token_write_tmp(token.data(), static_cast<uint32_t>(token.size()), 3), TEE_TOKEN_OK);
    sepq::IoctlRecord rec = LastIoctl(0x19);
    // 0x70C5 is the temporary counterpart of the 0x70C4 that tee_token_unprotected_end sends; the
    // record is otherwise checked the same way.
    EXPECT_EQ(In(rec, "commandId"), 0x70C5u);
    EXPECT_EQ(In(rec, Slot(3, "dir")), 1u);
    EXPECT_EQ(In(rec, Slot(2, "b")), 3u);
    EXPECT_EQ(tee_token_validate(31, 0), TEE_TOKEN_OK) << "readable like a stored token";
    uint32_t count = 99;
    ASSERT_EQ(tee_token_count_get(&count, 0), TEE_TOKEN_OK);
    EXPECT_EQ(count, 0u) << "but not counted among the stored tokens";

    // A token whose lengths disagree with its bytes is refused by the applet.
    token[790] ^= 1;
    EXPECT_EQ(tee_token_write(token.data(), static_cast<uint32_t>(token.size()), 0), TEE_TOKEN_ERR_INVALID);
}

} // namespace
