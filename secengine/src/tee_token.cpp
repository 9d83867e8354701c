/*
 * Token store service: one applet command per call (library open, TEE context, one shared
 * buffer, session to the token applet, command, and everything closed again), and the
 * host-side builder of unprotected tokens. Calls the library open calls and the TEE Client API.
 */
#include <cstdlib>
#include <cstring>

#include "kvqdi_internal.h"
#include "secengine/kvq_sxlib.h"
#include "secengine/tee_services.h"
#include "tee_internal.h"

namespace {

// The commands all go through RunTokenRequest with the same four parameters: two pairs of plain
// values, a pair of buffer size and trailing, and one memory reference. A new command that fits
// this shape needs only a code here and a function that fills a TokenRequest.
constexpr uint32_t kCmdRead = 0x70C3;
constexpr uint32_t kCmdWrite = 0x70C4;
constexpr uint32_t kCmdWriteTmp = 0x70C5;
constexpr uint32_t kCmdPartId = 0x70C6;
constexpr uint32_t kCmdUnformattedWrite = 0x70C7;
constexpr uint32_t kCmdRemove = 0x70C8;
constexpr uint32_t kCmdValidate = 0x70C9;
constexpr uint32_t kCmdValidateAll = 0x70CA;
constexpr uint32_t kCmdUpdateStart = 0x70CB;
constexpr uint32_t kCmdUpdateCancel = 0x70CC;
constexpr uint32_t kCmdUpdateEnd = 0x70CD;
constexpr uint32_t kCmdCount = 0x70CE;
constexpr uint32_t kCmdDgroupIds = 0x70CF;
constexpr uint32_t kCmdLifetime = 0x70D0;
constexpr uint32_t kCmdMinVersion = 0x70D1;

// Read selectors (parameter 1 value b of the read command).
constexpr uint32_t kSelItemHeader = 0xFFFFFFF0;      // -16
constexpr uint32_t kSelSgroupHeader = 0xFFFFFFDC;    // -36
constexpr uint32_t kSelDgroupHeader = 0xFFFFFFE4;    // -28
// The selectors are negative when read as signed numbers, so they cannot collide with a byte
// offset, which tee_token_item_read sends in the same field and requires to be zero or more.
// tee_token_info_get and tee_token_read both send this one and differ only in the buffer size they
// offer.
constexpr uint32_t kSelToken = 0xFFFFFF9C;           // -100

// One applet command before translation. p0a to p1b fill the first two value parameters, while
// size is used twice: to register the buffer and as the first value of parameter 2. The buffer is
// borrowed and must outlive the call. The output direction is the default, so a function that
// sends data has to set TEEC_MEM_INPUT itself.
struct TokenRequest {
    uint32_t command;
    uint32_t p0a = 0, p0b = 0, p1a = 0, p1b = 0;
    uint32_t trailing = 0;
    void *buffer = nullptr;
    uint32_t size = 0;
    uint32_t flags = TEEC_MEM_OUTPUT;
};

// The common sequence: every step that succeeded is undone, the result is the first failure.
uint32_t RunTokenRequest(const TokenRequest &req)
{
    // A failed library open returns without KVQ_SxlibFini; every path after this point runs it
    // exactly once.
    if (KVQ_SxlibInit() != 0)
        return TEE_TOKEN_ERR_LIB_INIT;
    uint32_t result = TEE_TOKEN_OK;
    // The shared memory and the session both keep a pointer to this context, and the parameter
    // check compares that pointer, so the object must stay in place until both have been closed.
    TEEC_Context context{-1};
    if (TEEC_InitializeContext(nullptr, &context) != TEEC_SUCCESS) {
        result = TEE_TOKEN_ERR_CONTEXT;
    } else {
        // The id starts at -1, which TEEC_ReleaseSharedMemory treats as not registered. That lets
        // the release below run even when registration was refused before an id was assigned.
        TEEC_SharedMemory shm{req.buffer, req.size, req.flags, nullptr, -1};
        if (TEEC_RegisterSharedMemory(&context, &shm) != TEEC_SUCCESS) {
            result = TEE_TOKEN_ERR_REGISTER;
        } else {
            TEEC_Session session{};
            TEEC_UUID applet = tee::UuidOf(tee::kPrimaryAppletId);
            uint32_t origin = 0;
            // From here on the result is the TEEC or applet code passed through unchanged; only
            // the earlier steps are mapped to TEE_TOKEN_ERR_ values. Callers can therefore receive
            // codes from both sets.
            result = TEEC_OpenSession(&context, &session, &applet, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
            if (result == TEEC_SUCCESS) {
                TEEC_Operation op{};
                op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_VALUE_INPUT,
                                                 TEEC_MEMREF_WHOLE);
                op.params[0].value = {req.p0a, req.p0b};
                op.params[1].value = {req.p1a, req.p1b};
                op.params[2].value = {req.size, req.trailing};
                // A whole reference takes its direction and size from the registration, so the
                // zero offset and size here are not used. The flags in the request thus decide
                // whether the applet may read or write the buffer.
                op.params[3].memref = {&shm, 0, 0};
                result = TEEC_InvokeCommand(&session, req.command, &op, &origin);
                TEEC_CloseSession(&session);
            }
        }
        // The release goes through the context's descriptor, so it has to come before
        // TEEC_FinalizeContext.
        TEEC_ReleaseSharedMemory(&shm);
        TEEC_FinalizeContext(&context);
    }
    KVQ_SxlibFini();
    return result;
}

// A command whose only buffer is an 8-byte local reply.
uint32_t RunSmallRequest(TokenRequest req, uint32_t *firstWord)
{
    uint8_t reply[8] = {};
    req.buffer = reply;
    req.size = sizeof(reply);
    uint32_t result = RunTokenRequest(req);
    if (result == TEE_TOKEN_OK && firstWord != nullptr)
        std::memcpy(firstWord, reply, sizeof(*firstWord));
    return result;
}

// A fixed-size header read through a local buffer, so the caller's copy is written only on
// success; the local copy is cleared since headers travel with token data.
uint32_t ReadHeader(TokenRequest req, uint8_t *out, uint32_t size)
{
    uint8_t local[TEE_TOKEN_INFO_SIZE] = {};
    req.buffer = local;
    req.size = size;
    uint32_t result = RunTokenRequest(req);
    if (result == TEE_TOKEN_OK)
        std::memcpy(out, local, size);
    kvqdi::Wipe(local, sizeof(local));
    return result;
}

// Copies instead of casting, so the offset need not be aligned. The value is taken in host byte
// order, and the caller must make sure that four bytes exist at the offset.
uint32_t Word(const uint8_t *p, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, p + offset, sizeof(v));
    return v;
}

// Fetches an id list of count entries into a list the caller frees. An empty list needs no
// request: the engine registers no empty buffer.
uint32_t FetchIdList(TokenRequest req, uint32_t count, uint32_t **list, uint32_t *countOut)
{
    if (count == 0) {
        *list = nullptr;
        *countOut = 0;
        return TEE_TOKEN_OK;
    }
    // Bounding the count first keeps 4 * count from wrapping in the allocation and the request
    // size, as the count comes from an engine reply.
    if (count > TEE_TOKEN_CAPACITY / 4)
        return TEE_TOKEN_ERR_NOMEM;
    auto *ids = static_cast<uint32_t *>(std::malloc(4u * count));
    if (ids == nullptr)
        return TEE_TOKEN_ERR_NOMEM;
    req.buffer = ids;
    req.size = 4u * count;
    uint32_t result = RunTokenRequest(req);
    if (result != TEE_TOKEN_OK) {
        // The outputs are set only after success, so on failure the caller has nothing to free.
        std::free(ids);
        return result;
    }
    *list = ids;
    *countOut = count;
    return TEE_TOKEN_OK;
}

// --- Unprotected-token builder ------------------------------------------------------------

constexpr uint32_t kTotalWordsAt = 790;
// The data group, subgroups and items begin alike: a four-character tag at 0, the identifier at 4
// and the length in words at 8, with the record's own header included in that length. The offsets
// below are absolute; relative to the group they are 8 for the length, 16 for the subgroup count
// and 20 for the value.
constexpr uint32_t kDataGroupAt = 800;
constexpr uint32_t kDgroupLengthAt = 808;
constexpr uint32_t kSubgroupCountAt = 816;
constexpr uint32_t kValueAt = 820;
constexpr uint32_t kSubgroupHeader = 36;
constexpr uint32_t kItemHeader = 16;

void Put32(uint8_t *buf, uint32_t offset, uint32_t v) { std::memcpy(buf + offset, &v, 4); }
uint32_t Get32(const uint8_t *buf, uint32_t offset) { return Word(buf, offset); }

// Adds words to the data-group length and the token's total length (16 bits).
void AddTotalWords(uint8_t *buf, int32_t words)
{
    // A negative count works through unsigned wrap-around: -6 becomes 0xFFFFFFFA, and 20 plus that
    // gives 14.
    Put32(buf, kDgroupLengthAt, Get32(buf, kDgroupLengthAt) + static_cast<uint32_t>(words));
    uint16_t total;
    std::memcpy(&total, buf + kTotalWordsAt, 2);
    total = static_cast<uint16_t>(total + words);
    std::memcpy(buf + kTotalWordsAt, &total, 2);
}

// Length in bytes of the record at pos, or 0 when it does not fit the used part (a corrupted
// builder buffer must not walk outside it).
uint32_t RecordBytes(const tee_token_handle_t &h, uint32_t pos, uint32_t minBytes)
{
    if (pos + minBytes > h.used)
        return 0;
    uint32_t words = Get32(h.buffer, pos + 8);
    // The first test keeps words * 4 from wrapping in the later ones. The second refuses a length
    // smaller than the header, including zero, so a walk over records moves forward at each step.
    if (words > h.capacity / 4 || words * 4 < minBytes || pos + words * 4 > h.used)
        return 0;
    return words * 4;
}

} // namespace

extern "C" {

uint32_t tee_token_remove(uint32_t tokenId, uint32_t trailing)
{
    if (tokenId == 0)
        return TEE_TOKEN_ERR_INVALID;
    TokenRequest req{kCmdRemove};
    req.p0a = tokenId;
    req.trailing = trailing;
    return RunSmallRequest(req, nullptr);
}

uint32_t tee_token_validate(uint32_t tokenId, uint32_t trailing)
{
    if (tokenId == 0)
        return TEE_TOKEN_ERR_INVALID;
    TokenRequest req{kCmdValidate};
    req.p0a = tokenId;
    req.trailing = trailing;
    return RunSmallRequest(req, nullptr);
}

// Serves the commands that act on the whole store and take no identifiers; the value parameters
// stay zero and the reply is discarded.
static uint32_t PlainCommand(uint32_t command, uint32_t trailing)
{
    TokenRequest req{command};
    req.trailing = trailing;
    return RunSmallRequest(req, nullptr);
}

uint32_t tee_token_validate_all(uint32_t trailing) { return PlainCommand(kCmdValidateAll, trailing); }
uint32_t tee_token_update_start(uint32_t trailing) { return PlainCommand(kCmdUpdateStart, trailing); }
uint32_t tee_token_update_cancel(uint32_t trailing) { return PlainCommand(kCmdUpdateCancel, trailing); }
uint32_t tee_token_update_end(uint32_t trailing) { return PlainCommand(kCmdUpdateEnd, trailing); }

// The cast is needed because the shared memory record holds a non-const pointer. Registering the
// buffer as input only is what keeps the caller's token from being written.
static uint32_t WriteToken(uint32_t command, const void *token, uint32_t size, uint32_t trailing)
{
    if (token == nullptr)
        return TEE_TOKEN_ERR_NULL;
    TokenRequest req{command};
    req.trailing = trailing;
    req.buffer = const_cast<void *>(token);
    req.size = size;
    req.flags = TEEC_MEM_INPUT;
    return RunTokenRequest(req);
}

uint32_t tee_token_write(const void *token, uint32_t size, uint32_t trailing)
{
    return WriteToken(kCmdWrite, token, size, trailing);
}

uint32_t tee_token_write_tmp(const void *token, uint32_t size, uint32_t trailing)
{
    return WriteToken(kCmdWriteTmp, token, size, trailing);
}

uint32_t tee_token_unformatted_write(uint32_t groupId, uint32_t subgroupId, uint32_t itemId, const void *data,
                                     uint32_t size, uint32_t trailing)
{
    if (data == nullptr)
        return TEE_TOKEN_ERR_NULL;
    if (groupId == 0 || subgroupId == 0 || itemId == 0 || size == 0)
        return TEE_TOKEN_ERR_INVALID;
    TokenRequest req{kCmdUnformattedWrite};
    req.p0a = groupId;
    req.p0b = subgroupId;
    req.p1a = itemId;
    req.trailing = trailing;
    req.buffer = const_cast<void *>(data);
    req.size = size;
    // The engine reads the data; it gets no right to write into the caller's buffer.
    req.flags = TEEC_MEM_INPUT;
    return RunTokenRequest(req);
}

// The caller's buffer is registered directly, without the local copy used for headers, so its
// content should be relied on only when the result is TEE_TOKEN_OK.
uint32_t tee_token_item_read(uint32_t groupId, uint32_t subgroupId, uint32_t itemId, int32_t offset, void *buffer,
                             uint32_t size, uint32_t trailing)
{
    if (buffer == nullptr)
        return TEE_TOKEN_ERR_NULL;
    if (groupId == 0 || subgroupId == 0 || itemId == 0 || size == 0 || offset < 0)
        return TEE_TOKEN_ERR_INVALID;
    TokenRequest req{kCmdRead};
    req.p0a = groupId;
    req.p0b = subgroupId;
    req.p1a = itemId;
    req.p1b = static_cast<uint32_t>(offset);
    req.trailing = trailing;
    req.buffer = buffer;
    req.size = size;
    return RunTokenRequest(req);
}

// Item, group and token headers share one request: a present output, a non-zero group, a selector.
static uint32_t HeaderRequest(uint32_t groupId, uint32_t subgroupId, uint32_t itemId, uint32_t selector,
                              uint8_t *info, uint32_t size, uint32_t trailing)
{
    if (info == nullptr)
        return TEE_TOKEN_ERR_NULL;
    if (groupId == 0)
        return TEE_TOKEN_ERR_INVALID;
    TokenRequest req{kCmdRead};
    req.p0a = groupId;
    req.p0b = subgroupId;
    req.p1a = itemId;
    req.p1b = selector;
    req.trailing = trailing;
    return ReadHeader(req, info, size);
}

uint32_t tee_token_item_info_get(uint32_t groupId, uint32_t subgroupId, uint32_t itemId, uint8_t info[16],
                                 uint32_t trailing)
{
    // A null info passes this test on purpose of order: HeaderRequest then reports it as
    // TEE_TOKEN_ERR_NULL, so a missing output takes precedence over a zero identifier.
    if (info != nullptr && (subgroupId == 0 || itemId == 0))
        return TEE_TOKEN_ERR_INVALID;
    return HeaderRequest(groupId, subgroupId, itemId, kSelItemHeader, info, TEE_TOKEN_ITEM_INFO_SIZE, trailing);
}

uint32_t tee_token_item_size_get(uint32_t groupId, uint32_t subgroupId, uint32_t itemId, uint32_t *size,
                                 uint32_t trailing)
{
    if (size == nullptr)
        return TEE_TOKEN_ERR_NULL;
    uint8_t header[TEE_TOKEN_ITEM_INFO_SIZE];
    uint32_t result = tee_token_item_info_get(groupId, subgroupId, itemId, header, trailing);
    if (result != TEE_TOKEN_OK)
        return result;
    // The length in words covers header, data and padding, and byte 13 holds the padding. For a
    // 5-byte item the header says 6 words and 3 bytes of padding: 24 - 16 - 3 = 5.
    uint32_t words = Word(header, 8);
    uint32_t padding = header[13];
    // A header too short for its own padding would give a wrapped-around size.
    if (words > TEE_TOKEN_CAPACITY / 4 || padding > 3 || words * 4 < kItemHeader + padding)
        return TEE_TOKEN_ERR_INVALID;
    *size = words * 4 - kItemHeader - padding;
    return TEE_TOKEN_OK;
}

uint32_t tee_token_sgroup_info_get(uint32_t groupId, uint32_t subgroupId, uint8_t info[36], uint32_t trailing)
{
    if (info != nullptr && subgroupId == 0)
        return TEE_TOKEN_ERR_INVALID;
    return HeaderRequest(groupId, subgroupId, 0, kSelSgroupHeader, info, TEE_TOKEN_SGROUP_INFO_SIZE, trailing);
}

uint32_t tee_token_dgroup_info_get(uint32_t groupId, uint8_t info[28], uint32_t trailing)
{
    return HeaderRequest(groupId, 0, 0, kSelDgroupHeader, info, TEE_TOKEN_DGROUP_INFO_SIZE, trailing);
}

uint32_t tee_token_info_get(uint32_t groupId, uint8_t info[72], uint32_t trailing)
{
    return HeaderRequest(groupId, 0, 0, kSelToken, info, TEE_TOKEN_INFO_SIZE, trailing);
}

uint32_t tee_token_read(uint32_t groupId, void *buffer, uint32_t size, uint32_t trailing)
{
    if (buffer == nullptr)
        return TEE_TOKEN_ERR_NULL;
    if (groupId == 0)
        return TEE_TOKEN_ERR_INVALID;
    TokenRequest req{kCmdRead};
    req.p0a = groupId;
    req.p1b = kSelToken;
    req.trailing = trailing;
    req.buffer = buffer;
    req.size = size;
    return RunTokenRequest(req);
}

uint32_t tee_partid_get(uint8_t partitionId[16])
{
    if (partitionId == nullptr)
        return TEE_TOKEN_ERR_NULL;
    TokenRequest req{kCmdPartId};
    uint8_t local[16] = {};
    req.buffer = local;
    req.size = sizeof(local);
    uint32_t result = RunTokenRequest(req);
    if (result == TEE_TOKEN_OK)
        std::memcpy(partitionId, local, sizeof(local));
    return result;
}

uint32_t tee_token_count_get(uint32_t *count, uint32_t trailing)
{
    if (count == nullptr)
        return TEE_TOKEN_ERR_NULL;
    TokenRequest req{kCmdCount};
    req.trailing = trailing;
    return RunSmallRequest(req, count);
}

// Unlike the group functions, this one sends a zero id to the applet as it is.
uint32_t tee_token_minver_get(uint32_t id, uint32_t *version, uint32_t trailing)
{
    if (version == nullptr)
        return TEE_TOKEN_ERR_NULL;
    TokenRequest req{kCmdMinVersion};
    req.p0a = id;
    req.trailing = trailing;
    return RunSmallRequest(req, version);
}

uint32_t tee_token_lifetimedata_get(uint32_t *word, uint8_t first[16], uint8_t second[16])
{
    if (word == nullptr || first == nullptr || second == nullptr)
        return TEE_TOKEN_ERR_NULL;
    // The reply is one word followed by two 16-byte fields, 4 + 16 + 16 = 36 bytes. The caller's
    // three outputs are written together and only on success, while the local copy is wiped either
    // way.
    uint8_t local[36] = {};
    TokenRequest req{kCmdLifetime};
    req.buffer = local;
    req.size = sizeof(local);
    uint32_t result = RunTokenRequest(req);
    if (result == TEE_TOKEN_OK) {
        *word = Word(local, 0);
        std::memcpy(first, local + 4, 16);
        std::memcpy(second, local + 20, 16);
    }
    kvqdi::Wipe(local, sizeof(local));
    return result;
}

// Runs two complete requests, the first for the count that sizes the second one's buffer. On
// success the caller releases the list with free(); an empty store gives a null list, a count of 0
// and TEE_TOKEN_OK.
uint32_t tee_token_dgids_get(uint32_t **list, uint32_t *count, uint32_t trailing)
{
    if (list == nullptr || count == nullptr)
        return TEE_TOKEN_ERR_NULL;
    uint32_t n = 0;
    uint32_t result = tee_token_count_get(&n, trailing);
    if (result != TEE_TOKEN_OK)
        return result;
    TokenRequest req{kCmdDgroupIds};
    req.trailing = trailing;
    return FetchIdList(req, n, list, count);
}

uint32_t tee_token_itemids_get(uint32_t groupId, uint32_t subgroupId, uint32_t **list, uint32_t *count,
                               uint32_t trailing)
{
    if (list == nullptr || count == nullptr)
        return TEE_TOKEN_ERR_NULL;
    uint8_t header[TEE_TOKEN_SGROUP_INFO_SIZE];
    uint32_t result = tee_token_sgroup_info_get(groupId, subgroupId, header, trailing);
    if (result != TEE_TOKEN_OK)
        return result;
    // Item and selector both stay zero, which makes this read return the subgroup's item
    // identifiers. Zero group or subgroup identifiers were already refused by the header read
    // above, which also supplied the item count at offset 28.
    TokenRequest req{kCmdRead};
    req.p0a = groupId;
    req.p0b = subgroupId;
    req.trailing = trailing;
    return FetchIdList(req, Word(header, 28), list, count);
}

uint32_t tee_token_sgids_get(uint32_t groupId, uint32_t **list, uint32_t *count, uint32_t trailing)
{
    if (list == nullptr || count == nullptr)
        return TEE_TOKEN_ERR_NULL;
    uint8_t header[TEE_TOKEN_DGROUP_INFO_SIZE];
    uint32_t result = tee_token_dgroup_info_get(groupId, header, trailing);
    if (result != TEE_TOKEN_OK)
        return result;
    TokenRequest req{kCmdRead};
    req.p0a = groupId;
    req.trailing = trailing;
    // Offset 16 of the data-group header is the subgroup count, the same field the builder keeps
    // at 816 (800 + 16).
    return FetchIdList(req, Word(header, 16), list, count);
}

// Allocates the buffer that tee_token_unprotected_write fills and tee_token_unprotected_end frees.
// The handle's old buffer pointer is overwritten, so it must not hold a live one. If allocation
// fails the pointer is null, and the other two functions then return TEE_TOKEN_ERR_NULL.
uint32_t tee_token_unprotected_start(tee_token_handle_t *handle, uint32_t groupId, uint32_t value)
{
    if (handle == nullptr)
        return TEE_TOKEN_ERR_NULL;
    if (groupId != TEE_TOKEN_DGROUP_ID)
        return TEE_TOKEN_ERR_INVALID;
    // The zeroed memory matters: the subgroup count is never set here, and the first write relies
    // on reading it as 0.
    handle->buffer = static_cast<uint8_t *>(std::calloc(1, TEE_TOKEN_CAPACITY));
    handle->used = TEE_TOKEN_HEADER_SIZE;
    handle->capacity = TEE_TOKEN_CAPACITY;
    if (handle->buffer == nullptr)
        return TEE_TOKEN_ERR_NOMEM;
    uint8_t *b = handle->buffer;
    uint16_t totalWords = TEE_TOKEN_HEADER_SIZE / 4;
    std::memcpy(b + kTotalWordsAt, &totalWords, 2);
    std::memcpy(b + kDataGroupAt, "DATA", 4);
    Put32(b, kDataGroupAt + 4, groupId);
    // An empty data group counts only its own header: 7 words are the 28 bytes that
    // tee_token_dgroup_info_get reads.
    Put32(b, kDgroupLengthAt, 7);
    Put32(b, kValueAt, value);
    return TEE_TOKEN_OK;
}

// Inserts one item, or replaces the one with the same identifiers. The records lie back to back,
// so each insertion or removal shifts the bytes behind it and must update h.used, the enclosing
// subgroup's length, the data-group length and the token total together; the next call walks the
// buffer by these numbers.
uint32_t tee_token_unprotected_write(tee_token_handle_t *handle, uint32_t subgroupId, uint32_t itemId,
                                     const void *data, uint32_t size)
{
    if (handle == nullptr || handle->buffer == nullptr || data == nullptr)
        return TEE_TOKEN_ERR_NULL;
    if (size == 0)
        return TEE_TOKEN_ERR_INVALID;
    tee_token_handle_t &h = *handle;
    uint8_t *b = h.buffer;
    // The walks and memmove sizes below subtract positions from h.used, which stays non-negative
    // only while used lies between the header size and the capacity.
    if (h.used < TEE_TOKEN_HEADER_SIZE || h.used > h.capacity)
        return TEE_TOKEN_ERR_INVALID;

    // Find the subgroup.
    uint32_t pos = TEE_TOKEN_HEADER_SIZE;
    uint32_t subgroups = Get32(b, kSubgroupCountAt);
    uint32_t sg = 0;
    bool found = false;
    for (uint32_t i = 0; i < subgroups; i++) {
        uint32_t bytes = RecordBytes(h, pos, kSubgroupHeader);
        if (bytes == 0)
            return TEE_TOKEN_ERR_INVALID;
        if (Get32(b, pos + 4) == subgroupId) {
            sg = pos;
            found = true;
            break;
        }
        pos += bytes;
    }
    if (!found) {
        if (h.used + kSubgroupHeader > h.capacity)
            return TEE_TOKEN_ERR_NOMEM;
        // pos now stands just behind the last counted subgroup, so the new header goes there. It
        // is 36 bytes, or 9 words, with a zero item count from the memset.
        std::memmove(b + pos + kSubgroupHeader, b + pos, h.used - pos);
        std::memset(b + pos, 0, kSubgroupHeader);
        std::memcpy(b + pos, "SUBG", 4);
        Put32(b, pos + 4, subgroupId);
        Put32(b, pos + 8, kSubgroupHeader / 4);
        h.used += kSubgroupHeader;
        Put32(b, kSubgroupCountAt, subgroups + 1);
        AddTotalWords(b, kSubgroupHeader / 4);
        sg = pos;
    }

    // Within it, drop an item of the same identifier; the new one takes its place.
    uint32_t sgBytes = RecordBytes(h, sg, kSubgroupHeader);
    if (sgBytes == 0)
        return TEE_TOKEN_ERR_INVALID;
    uint32_t items = Get32(b, sg + 28);
    uint32_t at = sg + kSubgroupHeader;
    for (uint32_t i = 0; i < items; i++) {
        uint32_t bytes = RecordBytes(h, at, kItemHeader);
        if (bytes == 0 || at + bytes > sg + sgBytes)
            return TEE_TOKEN_ERR_INVALID;
        if (Get32(b, at + 4) == itemId) {
            kvqdi::Wipe(b + at, bytes);
            std::memmove(b + at, b + at + bytes, h.used - at - bytes);
            h.used -= bytes;
            // Closing the gap leaves a stale copy of item data behind the new end. With used at
            // 900 and an item of 24 bytes, used drops to 876 and bytes 876 to 899 are cleared.
            kvqdi::Wipe(b + h.used, bytes);
            Put32(b, sg + 28, items - 1);
            Put32(b, sg + 8, Get32(b, sg + 8) - bytes / 4);
            AddTotalWords(b, -static_cast<int32_t>(bytes / 4));
            // Keeps the local count equal to the stored one, as the insertion below writes items +
            // 1. at is not advanced, so the new item lands where the old one was; without a match
            // it ends up behind the last item.
            items--;
            break;
        }
        at += bytes;
    }

    // Must precede the sum below. A size of 0xFFFFFFFF would get 1 byte of padding, and the record
    // length would wrap to 16 and pass the capacity test.
    if (size > h.capacity)
        return TEE_TOKEN_ERR_NOMEM;
    // Records are whole words: 5 bytes of data get 3 of padding and a record of 24 bytes, or 6
    // words, while 8 bytes get none. The outer modulo turns a padding of 4 into 0.
    uint32_t padding = (4 - size % 4) % 4;
    uint32_t record = size + padding + kItemHeader;
    if (h.used + record > h.capacity)
        return TEE_TOKEN_ERR_NOMEM;
    std::memmove(b + at + record, b + at, h.used - at);
    std::memcpy(b + at, "ITEM", 4);
    Put32(b, at + 4, itemId);
    Put32(b, at + 8, record / 4);
    // On a little-endian host the shift puts the padding into byte 13 of the header, where
    // tee_token_item_size_get looks for it.
    Put32(b, at + 12, padding << 8);
    std::memcpy(b + at + kItemHeader, data, size);
    std::memset(b + at + kItemHeader + size, 0, padding);
    h.used += record;
    Put32(b, sg + 28, items + 1);
    Put32(b, sg + 8, Get32(b, sg + 8) + record / 4);
    AddTotalWords(b, static_cast<int32_t>(record / 4));
    return TEE_TOKEN_OK;
}

// Sends the used part of the buffer as a normal token write and then gives the buffer up whatever
// the result, so a failed write cannot be repeated with the same handle. The pointer is cleared,
// and a second call returns TEE_TOKEN_ERR_NULL instead of freeing twice.
uint32_t tee_token_unprotected_end(tee_token_handle_t *handle, uint32_t trailing)
{
    if (handle == nullptr || handle->buffer == nullptr)
        return TEE_TOKEN_ERR_NULL;
    uint32_t result = tee_token_write(handle->buffer, handle->used, trailing);
    // The token carries the items' data: clear it before the memory goes back.
    kvqdi::Wipe(handle->buffer, handle->capacity);
    std::free(handle->buffer);
    handle->buffer = nullptr;
    return result;
}

} // extern "C"
