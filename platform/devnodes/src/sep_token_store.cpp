/*
 * The primary applet's token store (commands 0x70C3 to 0x70D1): tokens kept by data-group
 * identifier, temporary tokens, update snapshots that a cancel restores, the partition
 * identifier and lifetime data. Tokens are parsed through this file's own offsets, never through
 * libsecengine's structures; a token whose lengths or counts disagree with its bytes is refused.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "sep_applets.h"

namespace sepq {
namespace applets {
namespace {

// Builds the value byte by byte, lowest first, so p needs no alignment and the host's byte order
// doesn't matter. The bytes 1C 00 00 00 give 28. The caller must have checked that four bytes are
// there.
uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends in the byte order Le32 reads. The id lists, counts and version replies are built with
// it.
void PutLe32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Tokens, as the store reads them:
//   790 u16 total length in words; 800 "DATA"; 804 group id; 808 group length in words;
//   816 subgroup count; 820 version value; 828 subgroups.
//   Subgroup: "SUBG", id, length in words, 16 zero bytes, item count at 28, zero; 36 bytes.
//   Item: "ITEM", id, length in words, padding count in byte 13; data from 16.
// The information block is the 72 bytes that end where the data group starts.
constexpr uint32_t kTokTotalWords = 790;
constexpr uint32_t kTokGroup = 800;
constexpr uint32_t kTokGroupHeader = 28;
constexpr uint32_t kTokSubgroups = 828;
constexpr uint32_t kTokInfo = 728;
constexpr uint32_t kSgHeader = 36;
constexpr uint32_t kItemHeader = 16;

// Positions rather than pointers: at is a byte offset into the token and bytes includes the
// header. A view holds no data, so it means something only together with the token it was parsed
// from, and only while that token keeps its layout.
struct ItemView {
    uint32_t at, bytes, id;
};
struct SubgroupView {
    uint32_t at, bytes, id;
    std::vector<ItemView> items;
};
struct TokenView {
    uint32_t group = 0;
    uint32_t version = 0;
    std::vector<SubgroupView> subgroups;
};

// Parses a token; false when any length or count disagrees with the bytes.
bool ParseToken(const std::vector<uint8_t> &t, TokenView *view)
{
    // Nothing is indexed before this check: a token must at least reach the end of the data-group
    // header. The smallest one accepted has no subgroups and is 828 bytes long, so its total is
    // 207 words and its group length (828 - 800) / 4 = 7 words.
    if (t.size() < kTokSubgroups || t.size() % 4 != 0)
        return false;
    uint32_t totalWords = uint32_t(t[kTokTotalWords]) | uint32_t(t[kTokTotalWords + 1]) << 8;
    if (totalWords * 4 != t.size() || std::memcmp(&t[kTokGroup], "DATA", 4) != 0)
        return false;
    // The view is filled while parsing goes on, so after a false return it may be partly set and
    // must not be used. Subgroups are appended, so the caller has to pass a fresh view.
    view->group = Le32(&t[kTokGroup + 4]);
    view->version = Le32(&t[kTokGroup + 20]);
    if (Le32(&t[kTokGroup + 8]) * 4 != t.size() - kTokGroup)
        return false;
    uint32_t count = Le32(&t[kTokGroup + 16]);
    uint32_t pos = kTokSubgroups;
    for (uint32_t s = 0; s < count; s++) {
        // The header must fit before its fields are read. Each accepted subgroup moves pos on by
        // at least 36 bytes, so an exaggerated count runs into the end of the token and is
        // refused.
        if (pos + kSgHeader > t.size() || std::memcmp(&t[pos], "SUBG", 4) != 0)
            return false;
        SubgroupView sg{pos, Le32(&t[pos + 8]) * 4, Le32(&t[pos + 4]), {}};
        // The subtraction cannot wrap, because the check above has shown that pos + 36 lies within
        // the token.
        if (sg.bytes < kSgHeader || sg.bytes > t.size() - pos)
            return false;
        uint32_t items = Le32(&t[pos + 28]);
        uint32_t at = pos + kSgHeader;
        for (uint32_t i = 0; i < items; i++) {
            if (at + kItemHeader > pos + sg.bytes || std::memcmp(&t[at], "ITEM", 4) != 0)
                return false;
            ItemView item{at, Le32(&t[at + 8]) * 4, Le32(&t[at + 4])};
            uint32_t padding = t[at + 13];
            // Requiring room for header and padding keeps ItemDataSize from going below zero. Five
            // data bytes need 3 padding bytes, so the item is 16 + 5 + 3 = 24 bytes, or 6 words.
            if (padding > 3 || item.bytes < kItemHeader + padding || item.bytes > pos + sg.bytes - at)
                return false;
            sg.items.push_back(item);
            at += item.bytes;
        }
        // The items must fill their subgroup exactly; a gap after the last item is refused, as is
        // a subgroup with no items that is longer than its header.
        if (at != pos + sg.bytes)
            return false;
        view->subgroups.push_back(sg);
        pos += sg.bytes;
    }
    // Bytes left over after the last counted subgroup make the token invalid.
    return pos == t.size();
}

// Valid only for an item that ParseToken accepted. For a 24-byte item with 3 padding bytes it
// gives 24 - 16 - 3 = 5.
uint32_t ItemDataSize(const std::vector<uint8_t> &t, const ItemView &item)
{
    return item.bytes - kItemHeader - t[item.at + 13];
}

// Both maps are keyed by the group id found inside the token. beforeUpdate is a full copy of
// tokens and has meaning only while updating is true; temporary tokens are not part of it. writes
// counts successful token writes of either kind and in-place item writes; deletions don't count,
// and a cancelled update doesn't turn it back.
struct TokenStore {
    std::map<uint32_t, std::vector<uint8_t>> tokens;
    std::map<uint32_t, std::vector<uint8_t>> temporary;
    bool updating = false;
    std::map<uint32_t, std::vector<uint8_t>> beforeUpdate;
    uint32_t writes = 0;
};

// Created on first use and never deleted, so it stays usable while other static objects are being
// destroyed at exit.
TokenStore &Store()
{
    static TokenStore *store = new TokenStore;
    return *store;
}

const uint8_t kPartitionId[16] = {'S', 'I', 'M', '-', 'P', 'A', 'R', 'T', '-', 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
// Each of these constants fills its 16 bytes without a terminating zero, so they are sent by size
// and never treated as C strings.
const uint8_t kLifetimeFirst[16] = {'L', 'I', 'F', 'E', 'T', 'I', 'M', 'E', '-', 'F', 'I', 'R', 'S', 'T', '-', '1'};
const uint8_t kLifetimeSecond[16] = {'L', 'I', 'F', 'E', 'T', 'I', 'M', 'E', '-', 'S', 'E', 'C', 'N', 'D', '-', '2'};

// The reply buffer of a token command: parameter 3, written up to the smaller of its size and
// the size parameter 2 announces.
uint32_t Reply(Invocation &inv, const uint8_t *bytes, size_t count, bool allowShort = false)
{
    // With a 40-byte buffer and an announced size of 16, room is 16: the partition identifier just
    // fits, while the 36 bytes of lifetime data get kTaShortBuffer. With allowShort the reply is
    // cut to room and still succeeds.
    uint32_t room = std::min(inv.p[3].size, inv.p[2].a);
    if (!inv.Writable(3))
        return kTaBadParameters;
    if (count > room) {
        if (!allowShort)
            return kTaShortBuffer;
        count = room;
    }
    std::memcpy(inv.p[3].mem, bytes, count);
    return kOk;
}

// A stored token hides a temporary one with the same group id. The pointer leads into the map, so
// it holds only until that entry is replaced or erased.
const std::vector<uint8_t> *FindToken(uint32_t group)
{
    TokenStore &s = Store();
    auto it = s.tokens.find(group);
    if (it != s.tokens.end())
        return &it->second;
    it = s.temporary.find(group);
    return it != s.temporary.end() ? &it->second : nullptr;
}

uint32_t TokenRead(Invocation &inv)
{
    // Parameter 0 carries the group and subgroup ids, parameter 1 the item id and a signed
    // selector. From zero up the selector is an offset into item data; certain negative values ask
    // for a header instead. The checks run from the outermost level inwards, so each level can
    // answer before the ids below it are looked at.
    const std::vector<uint8_t> *token = FindToken(inv.p[0].a);
    TokenView view;
    if (token == nullptr || !ParseToken(*token, &view))
        return kTaNotFound;
    const std::vector<uint8_t> &t = *token;
    uint32_t subgroupId = inv.p[0].b, itemId = inv.p[1].a;
    int32_t selector = static_cast<int32_t>(inv.p[1].b);
    // The reply starts at the information block and runs on through the data group to the end of
    // the token, cut to the caller's room. Room for 100 bytes yields the 72-byte block and the
    // 28-byte group header.
    if (selector == -100)
        return Reply(inv, &t[kTokInfo], t.size() - kTokInfo, true);
    if (selector == -28)
        return Reply(inv, &t[kTokGroup], kTokGroupHeader);
    std::vector<uint8_t> ids;
    // Subgroup id 0 stands for a listing, so a subgroup whose own id is 0 can't be reached with an
    // offset selector. Item id 0 works the same way one level down.
    if (subgroupId == 0 && selector >= 0) {
        for (const SubgroupView &sg : view.subgroups)
            PutLe32(ids, sg.id);
        return Reply(inv, ids.data(), ids.size());
    }
    // The loop doesn't stop at a match, so of several subgroups with the same id the last is
    // taken.
    const SubgroupView *sg = nullptr;
    for (const SubgroupView &s : view.subgroups)
        if (s.id == subgroupId)
            sg = &s;
    if (sg == nullptr)
        return kTaNotFound;
    if (selector == -36)
        return Reply(inv, &t[sg->at], kSgHeader);
    if (itemId == 0 && selector >= 0) {
        for (const ItemView &item : sg->items)
            PutLe32(ids, item.id);
        return Reply(inv, ids.data(), ids.size());
    }
    const ItemView *item = nullptr;
    for (const ItemView &i : sg->items)
        if (i.id == itemId)
            item = &i;
    if (item == nullptr)
        return kTaNotFound;
    if (selector == -16)
        return Reply(inv, &t[item->at], kItemHeader);
    // Checked after the lookups, so an unknown id is reported as kTaNotFound even when the
    // selector is also unsupported.
    if (selector < 0)
        return kTokenInvalid;
    uint32_t dataSize = ItemDataSize(t, *item);
    uint32_t offset = static_cast<uint32_t>(selector);
    if (offset > dataSize)
        return kTokenInvalid;
    // Padding is left out of the reply. For 20 data bytes and offset 8, up to 12 bytes are
    // returned, fewer if the room is smaller.
    return Reply(inv, &t[item->at + kItemHeader + offset], dataSize - offset, true);
}

uint32_t TokenWrite(Invocation &inv, bool temporary)
{
    if (!inv.Readable(3) || inv.p[2].a != inv.p[3].size)
        return kTaBadParameters;
    // The copy is parsed before the store is touched, so a refused token leaves an earlier one
    // with the same id in place. The key comes from the token itself, and a valid token replaces
    // its predecessor.
    std::vector<uint8_t> token = inv.Read(3);
    TokenView view;
    if (!ParseToken(token, &view))
        return kTokenInvalid;
    TokenStore &s = Store();
    (temporary ? s.temporary : s.tokens)[view.group] = std::move(token);
    s.writes++;
    return kOk;
}

// Overwrites an item's data in place; the data must have the item's size.
uint32_t TokenUnformattedWrite(Invocation &inv)
{
    if (!inv.Readable(3))
        return kTaBadParameters;
    // Looks only among the stored tokens; temporary ones can't be changed this way.
    auto it = Store().tokens.find(inv.p[0].a);
    TokenView view;
    if (it == Store().tokens.end() || !ParseToken(it->second, &view))
        return kTaNotFound;
    std::vector<uint8_t> &t = it->second;
    for (const SubgroupView &sg : view.subgroups) {
        if (sg.id != inv.p[0].b)
            continue;
        for (const ItemView &item : sg.items) {
            if (item.id != inv.p[1].a)
                continue;
            // An equal size means that no length, count or padding byte has to change, so the
            // token still parses afterwards.
            if (ItemDataSize(t, item) != inv.p[3].size)
                return kTokenInvalid;
            std::memcpy(&t[item.at + kItemHeader], inv.p[3].mem, inv.p[3].size);
            Store().writes++;
            return kOk;
        }
    }
    return kTaNotFound;
}

} // namespace

uint32_t TokenCommand(uint32_t command, Invocation &inv)
{
    // Every token command: three value inputs and the buffer.
    for (int i = 0; i < 3; i++)
        if (!inv.IsValue(i))
            return kTaBadParameters;
    if (inv.p[3].kind != 2)
        return kTaBadParameters;
    TokenStore &s = Store();
    switch (command) {
    case 0x70C3:
        return TokenRead(inv);
    case 0x70C4:
        return TokenWrite(inv, false);
    case 0x70C5:
        return TokenWrite(inv, true);
    case 0x70C6:
        return Reply(inv, kPartitionId, sizeof(kPartitionId));
    case 0x70C7:
        return TokenUnformattedWrite(inv);
    case 0x70C8:
        // The plus sign evaluates both erasures, so the id disappears from both maps; a
        // short-circuiting || would leave the temporary token behind.
        return s.tokens.erase(inv.p[0].a) + s.temporary.erase(inv.p[0].a) != 0 ? kOk : kTaNotFound;
    case 0x70C9: {
        const std::vector<uint8_t> *token = FindToken(inv.p[0].a);
        TokenView view;
        return token != nullptr && ParseToken(*token, &view) ? kOk : kTaNotFound;
    }
    // Stops at the first stored token that doesn't parse. Temporary tokens are not examined, and
    // an empty store passes.
    case 0x70CA:
        for (const auto &entry : s.tokens) {
            TokenView view;
            if (!ParseToken(entry.second, &view))
                return kTokenInvalid;
        }
        return kOk;
    // Changes made during an update go straight into tokens and can be read at once; the snapshot
    // is only the way back. A second start is refused because it would overwrite that snapshot
    // with half-updated tokens.
    case 0x70CB:
        if (s.updating)
            return kTaBadState;
        s.updating = true;
        s.beforeUpdate = s.tokens;
        return kOk;
    case 0x70CC:
    case 0x70CD:
        if (!s.updating)
            return kTaBadState;
        // 0x70CC cancels and restores the snapshot, which also brings back deleted tokens and
        // drops added ones. 0x70CD keeps the current tokens. Both then discard the snapshot and
        // end the update.
        if (command == 0x70CC)
            s.tokens = s.beforeUpdate;
        s.beforeUpdate.clear();
        s.updating = false;
        return kOk;
    case 0x70CE: {
        std::vector<uint8_t> count;
        PutLe32(count, static_cast<uint32_t>(s.tokens.size()));
        return Reply(inv, count.data(), count.size());
    }
    case 0x70CF: {
        std::vector<uint8_t> ids;
        // The map is ordered, so the ids come out ascending. Temporary tokens are left out, which
        // matches the count from 0x70CE.
        for (const auto &entry : s.tokens)
            PutLe32(ids, entry.first);
        return Reply(inv, ids.data(), ids.size());
    }
    case 0x70D0: {
        std::vector<uint8_t> data;
        // The reply is 4 + 16 + 16 = 36 bytes: the write counter, then the two fixed blocks.
        PutLe32(data, s.writes);
        data.insert(data.end(), kLifetimeFirst, kLifetimeFirst + 16);
        data.insert(data.end(), kLifetimeSecond, kLifetimeSecond + 16);
        return Reply(inv, data.data(), data.size());
    }
    case 0x70D1: {
        const std::vector<uint8_t> *token = FindToken(inv.p[0].a);
        TokenView view;
        if (token == nullptr || !ParseToken(*token, &view))
            return kTaNotFound;
        std::vector<uint8_t> version;
        PutLe32(version, view.version);
        return Reply(inv, version.data(), version.size());
    }
    default:
        return kTaNotSupported;
    }
}

void ResetTokenStore()
{
    // Assigns into the existing object, so references from Store() stay valid. An open update ends
    // and the write counter returns to zero.
    Store() = TokenStore{};
}

} // namespace applets
} // namespace sepq
