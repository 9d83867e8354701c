/*
 * The simulated engine's applet side: sessions, command invocation with their parameter
 * blocks, and the applets the library's services speak to (the primary applet, which also
 * keeps the token store and loads and unloads applet images; the disk-encryption applet; the
 * secure-channel applet). Applets loaded at run time open sessions but implement no command.
 *
 * Records are decoded through the wire tables (sepq_wire.cpp) and tokens through this file's
 * own offsets, never through libsecengine's structures. Memory parameters are checked against
 * their registration (bounds and directions) before an applet sees them, and every write is
 * bounded by the parameter's size.
 *
 * Engine refusals (origin 3) use the session service's reason numbers; an applet's own failure
 * (origin 4) is a TEE result or a token-store result.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "sep_engine.h"

namespace sepq {
namespace {

// Simulates the engine's sessions, applet commands and RPCs, all entered through AppletEngineRun.
// An invocation's parameter block is resolved into an Invocation, RunApplet chooses the handler by
// the session's applet, and changed values are stored back before origin and result. An RPC
// instead finds its row in kRpcRows and works in place on the caller's parameter record through
// RpcCall. Sessions, loaded applets, tokens and the disk key digest share one AppletState, which
// nothing here locks. Engine and applet refusals travel in the record's err field with a return of
// 0; a nonzero return is an errno value.
constexpr uint32_t kNrSessionOpen = 0x17;
constexpr uint32_t kNrSessionClose = 0x18;
constexpr uint32_t kNrCommandInvoke = 0x19;
constexpr uint32_t kNrSepRpc = 0x13;

constexpr uint32_t kOriginTee = 3;
constexpr uint32_t kOriginApplet = 4;

// Session-service reasons.
constexpr uint32_t kReasonNoResources = 3;
constexpr uint32_t kReasonNoSession = 4;
constexpr uint32_t kReasonBadParams = 12;
constexpr uint32_t kReasonWrongApplet = 15;
constexpr uint32_t kReasonNoApplet = 16;
// One limit for the sessions of all applets together.
constexpr size_t kMaxSessions = 16;

// Applet results.
constexpr uint32_t kOk = 0;
constexpr uint32_t kTaAccessDenied = 0xFFFF0001;
constexpr uint32_t kTaAccessConflict = 0xFFFF0003;
constexpr uint32_t kTaBadFormat = 0xFFFF0005;
constexpr uint32_t kTaBadParameters = 0xFFFF0006;
constexpr uint32_t kTaBadState = 0xFFFF0007;
constexpr uint32_t kTaNotFound = 0xFFFF0008;
constexpr uint32_t kTaNotSupported = 0xFFFF000A;
constexpr uint32_t kTaShortBuffer = 0xFFFF0010;
constexpr uint32_t kTaMacInvalid = 0xFFFF3071;
constexpr uint32_t kTokenInvalid = 0xCAB1A205;

using AppletId = std::array<uint8_t, 16>;

const AppletId kPrimary = {0x00, 0xDE, 0xFA, 0x01, 0xDE, 0xFA, 0x02, 0xDE,
                           0xFA, 0x03, 0xDE, 0xFA, 0x04, 0xDE, 0xFA, 0xFF};
const AppletId kDiskEnc = {'O', 'R', 'B', 'E', 'X', ' ', 'D', 'I', 'S', 'K', ' ', 'E', 'N', 'C', '0', '1'};
const AppletId kSecChannel = {'O', 'R', 'B', 'E', 'X', '_', 'S', 'E', 'C', 'C', 'H', 'A', 'N', 'N', 'E', 'L'};

uint8_t *Host(uint32_t address)
{
    // Records carry 32-bit addresses, so this works for memory in the low 4 GiB of the process.
    // Address 0 becomes a null pointer, which callers test for.
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
}

uint32_t Le32(const uint8_t *p)
{
    // Built byte by byte, so p needs no alignment.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// ---- Tokens, as the store reads them ----------------------------------------------------
//   790 u16 total length in words; 800 "DATA"; 804 group id; 808 group length in words;
//   816 subgroup count; 820 version value; 828 subgroups.
//   Subgroup: "SUBG", id, length in words, 16 zero bytes, item count at 28, zero; 36 bytes.
//   Item: "ITEM", id, length in words, padding count in byte 13; data from 16.
// The information block is the 72 bytes that end where the data group starts.
constexpr uint32_t kTokTotalWords = 790;
// The group header fills 800 to 827, which puts the subgroups at 828, and the information block
// starts at 800 - 72 = 728. A change to one of these offsets moves the others.
constexpr uint32_t kTokGroup = 800;
constexpr uint32_t kTokGroupHeader = 28;
constexpr uint32_t kTokSubgroups = 828;
constexpr uint32_t kTokInfo = 728;
constexpr uint32_t kTokInfoSize = 72;
constexpr uint32_t kSgHeader = 36;
constexpr uint32_t kItemHeader = 16;

// at is an offset into the token's bytes and not a pointer, so a view remains usable when the
// vector is moved, but it fits only the token it was parsed from. bytes includes the header.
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
    // Guarantees that the fixed fields read below, all under offset 828, exist. Lengths are
    // counted in words, so a size that is not a multiple of 4 can never agree with them.
    if (t.size() < kTokSubgroups || t.size() % 4 != 0)
        return false;
    uint32_t totalWords = uint32_t(t[kTokTotalWords]) | uint32_t(t[kTokTotalWords + 1]) << 8;
    // The total is a 16-bit word count, so the largest token that can be accepted is 65535 * 4 =
    // 262140 bytes.
    if (totalWords * 4 != t.size() || std::memcmp(&t[kTokGroup], "DATA", 4) != 0)
        return false;
    view->group = Le32(&t[kTokGroup + 4]);
    view->version = Le32(&t[kTokGroup + 20]);
    if (Le32(&t[kTokGroup + 8]) * 4 != t.size() - kTokGroup)
        return false;
    uint32_t count = Le32(&t[kTokGroup + 16]);
    uint32_t pos = kTokSubgroups;
    for (uint32_t s = 0; s < count; s++) {
        if (pos + kSgHeader > t.size() || std::memcmp(&t[pos], "SUBG", 4) != 0)
            return false;
        SubgroupView sg{pos, Le32(&t[pos + 8]) * 4, Le32(&t[pos + 4]), {}};
        // The check above ensures that pos lies inside the token, so the subtraction cannot wrap.
        // A subgroup shorter than its own header would stop the walk from advancing properly.
        if (sg.bytes < kSgHeader || sg.bytes > t.size() - pos)
            return false;
        uint32_t items = Le32(&t[pos + 28]);
        uint32_t at = pos + kSgHeader;
        for (uint32_t i = 0; i < items; i++) {
            if (at + kItemHeader > pos + sg.bytes || std::memcmp(&t[at], "ITEM", 4) != 0)
                return false;
            ItemView item{at, Le32(&t[at + 8]) * 4, Le32(&t[at + 4])};
            uint32_t padding = t[at + 13];
            // Data is padded to whole words, so at most 3 bytes are padding. The item must hold
            // its header and padding and must end inside its subgroup.
            if (padding > 3 || item.bytes < kItemHeader + padding || item.bytes > pos + sg.bytes - at)
                return false;
            sg.items.push_back(item);
            at += item.bytes;
        }
        // Items must fill the subgroup exactly; leftover bytes make the whole token invalid. The
        // same rule holds for the subgroups at the end.
        if (at != pos + sg.bytes)
            return false;
        view->subgroups.push_back(sg);
        pos += sg.bytes;
    }
    return pos == t.size();
}

uint32_t ItemDataSize(const std::vector<uint8_t> &t, const ItemView &item)
{
    // Five data bytes take two words: the item is 16 + 8 = 24 bytes with a padding count of 3, and
    // 24 - 16 - 3 gives 5. ParseToken has already ruled out a negative result.
    return item.bytes - kItemHeader - t[item.at + 13];
}

// ---- Sessions and parameters -------------------------------------------------------------

struct Session {
    AppletId applet;
    std::vector<uint8_t> pendingReply;   // secure channel: the reply of the first step
    uint32_t pendingStatus = 0;
    bool hasReply = false;
};

// Both maps are keyed by group id. beforeUpdate is meaningful only while updating is set. writes
// counts successful token writes; undoing an update does not turn it back.
struct TokenStore {
    std::map<uint32_t, std::vector<uint8_t>> tokens;
    std::map<uint32_t, std::vector<uint8_t>> temporary;
    bool updating = false;
    std::map<uint32_t, std::vector<uint8_t>> beforeUpdate;
    uint32_t writes = 0;
};

// Session ids count up from 0x100 and are not reused until a reset. diskKeyDigest means nothing
// until diskKeySet is true.
struct AppletState {
    int32_t nextSession = 0x100;
    std::map<int32_t, Session> sessions;
    std::set<AppletId> loaded;
    TokenStore store;
    bool diskKeySet = false;
    std::array<uint8_t, 32> diskKeyDigest{};
};

AppletState &State()
{
    // Allocated once and never destroyed, so calls that arrive during process exit still find it.
    static AppletState *state = new AppletState;
    return *state;
}

bool BuiltIn(const AppletId &id)
{
    return id == kPrimary || id == kDiskEnc || id == kSecChannel;
}

// One parameter of an invocation, resolved to host memory for the memory kind.
struct Param {
    // Kind 0 is an unused slot, 1 a value pair and 2 memory. In dir, bit 1 marks input to the
    // applet and bit 2 output from it. mem and size are filled for memory only.
    uint32_t kind = 0;
    uint32_t dir = 0;
    uint32_t a = 0, b = 0;
    uint8_t *mem = nullptr;
    uint32_t size = 0;
    bool valueSet = false;
};

class Invocation {
public:
    Param p[4];

    // Reads the block; false when a memory parameter is not backed by what it names.
    bool Load(const WireCommand &cmd, const uint8_t *rec)
    {
        for (int i = 0; i < 4; i++) {
            std::string slot = "params.slot" + std::to_string(i) + ".";
            Param &q = p[i];
            q.kind = ReadField(cmd, rec, "params.kind" + std::to_string(i));
            q.dir = ReadField(cmd, rec, slot + "dir");
            if (q.kind == 1) {
                q.a = ReadField(cmd, rec, slot + "a");
                q.b = ReadField(cmd, rec, slot + "b");
            } else if (q.kind == 2) {
                int32_t memId = static_cast<int32_t>(ReadField(cmd, rec, slot + "memId"));
                uint32_t address = ReadField(cmd, rec, slot + "address");
                q.size = ReadField(cmd, rec, slot + "size");
                // A memory parameter needs at least one direction; 0 or a value above 3 fails the
                // whole invocation.
                if (q.dir < 1 || q.dir > 3)
                    return false;
                // With memory id -1 the address is itself a host address; with any other id it is
                // an offset into that registered region. A null address is accepted only with size
                // 0.
                if (memId == -1) {
                    if (address == 0 && q.size != 0)
                        return false;
                    q.mem = Host(address);
                } else {
                    DmaRegion region;
                    // The parameter may not ask for a direction the region lacks: dir 3 on a
                    // region with dir 1 leaves 3 & ~1 = 2 and is refused. The bounds are tested by
                    // subtraction so that a large size cannot wrap. In a 4096-byte region, offset
                    // 4000 allows 96 bytes but not 97.
                    if (!EngineDmaLookup(memId, &region) || (q.dir & ~region.dir) != 0 ||
                        address > region.size || q.size > region.size - address)
                        return false;
                    q.mem = Host(region.address + address);
                }
            } else if (q.kind != 0) {
                return false;
            }
        }
        return true;
    }

    void Store(const WireCommand &cmd, uint8_t *rec) const
    {
        for (int i = 0; i < 4; i++) {
            // Only slots changed through SetValue are written, so the caller's other values stay
            // as sent. Memory results need no copy because applets write straight into the buffer.
            if (!p[i].valueSet)
                continue;
            std::string slot = "params.slot" + std::to_string(i) + ".";
            WriteField(cmd, rec, slot + "a", p[i].a);
            WriteField(cmd, rec, slot + "b", p[i].b);
        }
    }

    bool IsValue(int i, bool output = false) const
    {
        // With output set, the slot must also be marked as one the applet may write.
        return p[i].kind == 1 && (!output || (p[i].dir & 2u) != 0);
    }
    bool Readable(int i) const { return p[i].kind == 2 && (p[i].dir & 1u) != 0; }
    bool Writable(int i) const { return p[i].kind == 2 && (p[i].dir & 2u) != 0; }
    // Returns a copy, so a handler can keep or parse the input without depending on the caller's
    // buffer.
    std::vector<uint8_t> Read(int i) const { return std::vector<uint8_t>(p[i].mem, p[i].mem + p[i].size); }

    void SetValue(int i, uint32_t a, uint32_t b)
    {
        p[i].a = a;
        p[i].b = b;
        p[i].valueSet = true;
    }
};

// ---- Token store (primary applet commands 0x70C3 to 0x70D1) -------------------------------

const uint8_t kPartitionId[16] = {'S', 'I', 'M', '-', 'P', 'A', 'R', 'T', '-', 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const uint8_t kLifetimeFirst[16] = {'L', 'I', 'F', 'E', 'T', 'I', 'M', 'E', '-', 'F', 'I', 'R', 'S', 'T', '-', '1'};
const uint8_t kLifetimeSecond[16] = {'L', 'I', 'F', 'E', 'T', 'I', 'M', 'E', '-', 'S', 'E', 'C', 'N', 'D', '-', '2'};

// The reply buffer of a token command: parameter 3, written up to the smaller of its size and
// the size parameter 2 announces.
uint32_t Reply(Invocation &inv, const uint8_t *bytes, size_t count, bool allowShort = false)
{
    // With a 64-byte buffer but 16 announced, room is 16. A 28-byte group header then fails with
    // kTaShortBuffer, while a caller that passes allowShort gets the first 16 bytes. The number of
    // bytes copied is not reported back.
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

const std::vector<uint8_t> *FindToken(uint32_t group)
{
    // A token in the permanent store hides a temporary one with the same group id. The pointer
    // lasts until that token is replaced or erased.
    TokenStore &s = State().store;
    auto it = s.tokens.find(group);
    if (it != s.tokens.end())
        return &it->second;
    it = s.temporary.find(group);
    return it != s.temporary.end() ? &it->second : nullptr;
}

uint32_t TokenRead(Invocation &inv)
{
    // Parameter 0 names the group and subgroup, parameter 1 the item and a signed selector. A
    // negative selector picks a header, a non-negative one an offset into item data. The stored
    // token is parsed again for each read, so no view has to be kept in step with the bytes.
    const std::vector<uint8_t> *token = FindToken(inv.p[0].a);
    TokenView view;
    if (token == nullptr || !ParseToken(*token, &view))
        return kTaNotFound;
    const std::vector<uint8_t> &t = *token;
    uint32_t subgroupId = inv.p[0].b, itemId = inv.p[1].a;
    int32_t selector = static_cast<int32_t>(inv.p[1].b);
    // Starts at the information block: its 72 bytes and the 28-byte group header make up the 100,
    // and a larger buffer receives the bytes that follow as well.
    if (selector == -100)
        return Reply(inv, &t[kTokInfo], t.size() - kTokInfo, true);
    // The header selectors are the negated header sizes: -28 for the group, -36 for a subgroup,
    // -16 for an item. These replies are not cut short.
    if (selector == -28)
        return Reply(inv, &t[kTokGroup], kTokGroupHeader);
    std::vector<uint8_t> ids;
    // Id 0 stands for "list them": the reply is the subgroup ids in token order, four bytes each.
    // An item id of 0 does the same within a subgroup.
    if (subgroupId == 0 && selector >= 0) {
        for (const SubgroupView &sg : view.subgroups)
            PutLe32(ids, sg.id);
        return Reply(inv, ids.data(), ids.size());
    }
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
    // The valid negative selectors have been handled by now, so the cast to an unsigned offset
    // below cannot see one.
    if (selector < 0)
        return kTokenInvalid;
    uint32_t dataSize = ItemDataSize(t, *item);
    uint32_t offset = static_cast<uint32_t>(selector);
    if (offset > dataSize)
        return kTokenInvalid;
    // Padding is excluded. With 100 data bytes and offset 40, up to 60 bytes are returned, or
    // fewer if the buffer is smaller, so a long item can be read in pieces.
    return Reply(inv, &t[item->at + kItemHeader + offset], dataSize - offset, true);
}

uint32_t TokenWrite(Invocation &inv, bool temporary)
{
    // The size is given twice, as the value in parameter 2 and as the buffer's own size, and the
    // two must agree.
    if (!inv.Readable(3) || inv.p[2].a != inv.p[3].size)
        return kTaBadParameters;
    std::vector<uint8_t> token = inv.Read(3);
    TokenView view;
    // Nothing is stored unless the whole token parses. The group it is filed under comes from the
    // token itself, not from parameter 0.
    if (!ParseToken(token, &view))
        return kTokenInvalid;
    TokenStore &s = State().store;
    (temporary ? s.temporary : s.tokens)[view.group] = std::move(token);
    s.writes++;
    return kOk;
}

// Overwrites an item's data in place; the data must have the item's size.
uint32_t TokenUnformattedWrite(Invocation &inv)
{
    if (!inv.Readable(3))
        return kTaBadParameters;
    // Looks in the permanent store only; a temporary token cannot be patched this way.
    auto it = State().store.tokens.find(inv.p[0].a);
    TokenView view;
    if (it == State().store.tokens.end() || !ParseToken(it->second, &view))
        return kTaNotFound;
    std::vector<uint8_t> &t = it->second;
    for (const SubgroupView &sg : view.subgroups) {
        if (sg.id != inv.p[0].b)
            continue;
        for (const ItemView &item : sg.items) {
            if (item.id != inv.p[1].a)
                continue;
            // Keeping the size equal means that no length, padding or count in the token has to
            // change, so it still parses afterwards.
            if (ItemDataSize(t, item) != inv.p[3].size)
                return kTokenInvalid;
            std::memcpy(&t[item.at + kItemHeader], inv.p[3].mem, inv.p[3].size);
            State().store.writes++;
            return kOk;
        }
    }
    return kTaNotFound;
}

uint32_t TokenCommand(uint32_t command, Invocation &inv)
{
    // Every token command: three value inputs and the buffer.
    for (int i = 0; i < 3; i++)
        if (!inv.IsValue(i))
            return kTaBadParameters;
    if (inv.p[3].kind != 2)
        return kTaBadParameters;
    TokenStore &s = State().store;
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
        // The sum is deliberate: both erase calls must run, and || would skip the temporary store
        // once the permanent one had a match.
        return s.tokens.erase(inv.p[0].a) + s.temporary.erase(inv.p[0].a) != 0 ? kOk : kTaNotFound;
    case 0x70C9: {
        const std::vector<uint8_t> *token = FindToken(inv.p[0].a);
        TokenView view;
        return token != nullptr && ParseToken(*token, &view) ? kOk : kTaNotFound;
    }
    case 0x70CA:
        // Checks the permanent tokens only and stops at the first one that does not parse.
        for (const auto &entry : s.tokens) {
            TokenView view;
            if (!ParseToken(entry.second, &view))
                return kTokenInvalid;
        }
        return kOk;
    case 0x70CB:
        // Updates do not nest. A second begin would replace the snapshot with half-changed tokens,
        // and the first state could no longer be restored.
        if (s.updating)
            return kTaBadState;
        s.updating = true;
        s.beforeUpdate = s.tokens;
        return kOk;
    case 0x70CC:
    case 0x70CD:
        if (!s.updating)
            return kTaBadState;
        // 0x70CC puts the snapshot back, undoing writes, patches and deletions since the begin;
        // 0x70CD keeps them. Temporary tokens are not part of the snapshot.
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
        // The map is ordered, so the group ids come out ascending.
        for (const auto &entry : s.tokens)
            PutLe32(ids, entry.first);
        return Reply(inv, ids.data(), ids.size());
    }
    case 0x70D0: {
        std::vector<uint8_t> data;
        // The reply is 36 bytes: the write count, then two 16-byte identifiers. It is refused as a
        // whole if the buffer is smaller.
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

// ---- Applet loader (primary applet commands 0x8000, 0x8001) -------------------------------
// An image: "APLT", the 16-byte identifier of the applet it carries, then its code.
constexpr uint32_t kImageHeader = 20;

uint32_t LoadApplet(Invocation &inv)
{
    // Parameter 1 must repeat the image size, so a truncated buffer is noticed before the image is
    // looked at.
    if (!inv.Readable(0) || !inv.IsValue(1) || inv.p[1].a != inv.p[0].size)
        return kTaBadParameters;
    std::vector<uint8_t> image = inv.Read(0);
    // The size must exceed the 20-byte header, so an image needs at least one byte of code: 20
    // bytes are refused, 21 accepted.
    if (image.size() <= kImageHeader || std::memcmp(image.data(), "APLT", 4) != 0)
        return kTaBadFormat;
    AppletId id;
    std::memcpy(id.data(), image.data() + 4, id.size());
    if (BuiltIn(id))
        return kTaAccessDenied;
    // Only the identifier is remembered, not the code. insert reports false when the applet is
    // already loaded.
    return State().loaded.insert(id).second ? kOk : kTaAccessConflict;
}

uint32_t UnloadApplet(Invocation &inv)
{
    if (!inv.Readable(0) || inv.p[0].size != 16)
        return kTaBadParameters;
    AppletId id;
    std::memcpy(id.data(), inv.p[0].mem, id.size());
    if (BuiltIn(id))
        return kTaAccessDenied;
    // Checked before the erase, so an open session never loses its applet through this command.
    for (const auto &entry : State().sessions)
        if (entry.second.applet == id)
            return kTaAccessConflict;
    return State().loaded.erase(id) == 1 ? kOk : kTaNotFound;
}

uint32_t PrimaryCommand(uint32_t command, Invocation &inv)
{
    if (command == 0x8000)
        return LoadApplet(inv);
    if (command == 0x8001)
        return UnloadApplet(inv);
    return TokenCommand(command, inv);
}

// ---- Disk-encryption applet (5 create, 6 verify) ------------------------------------------
// The applet keeps only a digest of the master key it was given.

std::array<uint8_t, 32> DiskKeyDigest(const uint8_t *key)
{
    static const char kLabel[] = "disk-enc-master";
    // sizeof includes the terminating zero, so the label contributes 16 bytes and the hashed
    // message is 32 bytes long. Dropping the zero would change the digest.
    std::vector<uint8_t> message(kLabel, kLabel + sizeof(kLabel));
    message.insert(message.end(), key, key + 16);
    std::array<uint8_t, 32> digest{};
    EVP_Digest(message.data(), message.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

uint32_t DiskEncCommand(uint32_t command, Invocation &inv)
{
    if (command != 5 && command != 6)
        return kTaNotSupported;
    // DiskKeyDigest reads exactly 16 bytes, so the size has to be checked before it is called.
    if (!inv.Readable(0) || inv.p[0].size != 16)
        return kTaBadParameters;
    AppletState &st = State();
    std::array<uint8_t, 32> digest = DiskKeyDigest(inv.p[0].mem);
    // Create overwrites an earlier key without asking. Verify needs an earlier create and reports
    // a different key as kTaMacInvalid.
    if (command == 5) {
        st.diskKeyDigest = digest;
        st.diskKeySet = true;
        return kOk;
    }
    if (!st.diskKeySet)
        return kTaNotFound;
    return digest == st.diskKeyDigest ? kOk : kTaMacInvalid;
}

// ---- Secure-channel applet (1 request, 2 fetch reply) -------------------------------------
// A request wrapped as tag 0x9999 asks for the serial number: the reply is the same tag with
// the 16-byte serial. Any other request is answered with its SHA-256. The status word 0x9000
// comes back with the reply.
const uint8_t kSerial[16] = {'S', 'N', 'U', 'M', '-', 'S', 'I', 'M', '-', '0', '0', '0', '0', '0', '0', '1'};
constexpr uint32_t kChannelStatusOk = 0x9000;

uint32_t SecChannelCommand(Session &session, uint32_t command, Invocation &inv)
{
    // Common to both steps: value 0 carries a length, memory 1 the request or reply, and value 2
    // must be writable because it carries the result.
    if (!inv.IsValue(0) || !inv.IsValue(2, true) || inv.p[1].kind != 2)
        return kTaBadParameters;
    if (command == 1) {
        if (!inv.Readable(1) || inv.p[0].a != inv.p[1].size)
            return kTaBadParameters;
        std::vector<uint8_t> request = inv.Read(1);
        std::vector<uint8_t> reply;
        // The tag is followed by a 16-bit little-endian length that must match the rest exactly.
        // In 99 99 02 00 xx xx the length 2 equals 6 - 4, so the 20-byte serial reply is chosen;
        // with a length of 3 the request would be hashed instead.
        if (request.size() >= 4 && request[0] == 0x99 && request[1] == 0x99 &&
            (uint32_t(request[2]) | uint32_t(request[3]) << 8) == request.size() - 4) {
            reply = {0x99, 0x99, sizeof(kSerial), 0x00};
            reply.insert(reply.end(), kSerial, kSerial + sizeof(kSerial));
        } else {
            reply.resize(32);
            EVP_Digest(request.data(), request.size(), reply.data(), nullptr, EVP_sha256(), nullptr);
        }
        // A new request replaces a reply that was not fetched. The reply belongs to the session,
        // so two sessions do not disturb each other.
        session.pendingReply = reply;
        session.pendingStatus = kChannelStatusOk;
        session.hasReply = true;
        // Tells the caller how long the reply is, 20 or 32 bytes. The fetch step must send this
        // number back in value 0.
        inv.SetValue(2, static_cast<uint32_t>(reply.size()), 0);
        return kOk;
    }
    if (command == 2) {
        if (!session.hasReply)
            return kTaBadState;
        // The announced length must match the reply exactly, though the buffer may be larger.
        // After this refusal the reply is still pending and can be fetched again.
        if (!inv.Writable(1) || inv.p[0].a != session.pendingReply.size() || inv.p[1].size < inv.p[0].a)
            return kTaShortBuffer;
        std::memcpy(inv.p[1].mem, session.pendingReply.data(), session.pendingReply.size());
        inv.SetValue(2, session.pendingStatus, 0);
        // A reply can be fetched once; a further fetch without a new request gets kTaBadState.
        session.pendingReply.clear();
        session.hasReply = false;
        return kOk;
    }
    return kTaNotSupported;
}

uint32_t RunApplet(Session &session, uint32_t command, Invocation &inv)
{
    if (session.applet == kPrimary)
        return PrimaryCommand(command, inv);
    if (session.applet == kDiskEnc)
        return DiskEncCommand(command, inv);
    if (session.applet == kSecChannel)
        return SecChannelCommand(session, command, inv);
    // Reached by applets loaded at run time: they can hold sessions but answer no command.
    return kTaNotSupported;
}

// ---- Engine RPCs (SEP_RPC) ---------------------------------------------------------------
// Agents: 1 key wrap; 2 RSA (primitives, key building, export and generation, one-shot PKCS #1
// v1.5 signatures); 3 applets; 4 elliptic curves (key building, generation and export, one-shot
// ECDSA, ECDH); 5 RC4; 6 management; 7 random numbers; 8 key derivation; 9 Diffie-Hellman
// (secret and public-key check); 10 self test. Each function's parameter record is read at the
// offsets below (the engine's own table of each record); a record of the wrong size is refused
// with reason 4.

constexpr uint32_t kRpcBadArgs = 4;
constexpr uint32_t kRpcShortOutput = 5;
constexpr uint32_t kRpcFailed = 9;

// size is the exact byte size of the parameter record, and refs is the value its first word must
// hold.
struct RpcRow {
    uint16_t agent, fn;
    uint32_t size;
    uint32_t refs;
};

// SepRpc searches this table before any handler runs, so a new function needs a row here as well
// as a case in its agent's handler.
constexpr RpcRow kRpcRows[] = {
    {1, 1, 1100, 0}, {1, 2, 1100, 0}, {3, 1, 32, 0},   {3, 2, 28, 0},   {5, 1, 332, 0},  {5, 2, 340, 2},
    {5, 3, 304, 0},  {5, 4, 72, 2},   {6, 1, 16, 0},   {6, 2, 24, 0},   {7, 1, 2068, 0},
    {2, 1, 1628, 0}, {2, 2, 2260, 0}, {2, 13, 1624, 0}, {2, 14, 2652, 0}, {2, 18, 1624, 0}, {2, 19, 836, 0},
    {2, 20, 2260, 0}, {2, 21, 24, 0}, {2, 8, 1900, 1}, {2, 12, 1268, 1}, {2, 16, 2692, 0},
    {4, 1, 220, 0},  {4, 2, 368, 0},  {4, 6, 316, 1},  {4, 10, 384, 1}, {4, 13, 416, 0}, {4, 14, 360, 0},
    {4, 15, 340, 0}, {7, 2, 2068, 0},
    {7, 3, 3084, 0}, {7, 4, 6160, 0}, {7, 5, 44, 0},   {7, 6, 8, 0},    {8, 1, 2936, 0}, {9, 2, 2388, 0}, {9, 3, 1188, 0},
    {10, 1, 16, 0},
};

// Works directly on the caller's memory, so whatever a handler sets is the reply. Areas in a
// record usually have a flag byte, and a nonzero flag means that the area is not given. SepRpc has
// checked the record size, which is why handlers read fixed offsets without testing them.
struct RpcCall {
    uint8_t *p;      // the parameter record
    uint32_t size;
    const uint8_t *refs;   // the request's memory references (16 bytes each)
    uint32_t Word(uint32_t at) const { return Le32(p + at); }
    uint16_t Half(uint32_t at) const { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
    // memcpy copes with the unaligned offsets some records have. It stores in host order, which
    // agrees with Word on a little-endian host.
    void SetWord(uint32_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
    void SetHalf(uint32_t at, uint16_t v) { std::memcpy(p + at, &v, 2); }
    uint8_t *RefMemory(int i, uint32_t *size) const
    {
        *size = Le32(refs + 16 * i + 12);
        return Host(Le32(refs + 16 * i + 8));
    }
};

// AES key wrap (RFC 3394) under the key block's first keyWord bytes.
uint32_t KeyWrap(RpcCall &c, bool wrap)
{
    // The wrapped form is 8 bytes longer than the plain one, and the remaining offsets follow from
    // that. Wrapping has the input flag at 516, its size at 520, the key at 524, the output size
    // at 568 and the output at 573. Unwrapping has 524, 528, 532, 576 and 581. The output flag is
    // at 1093 in both: 573 + 520 and 581 + 512.
    uint32_t inArea = wrap ? 512 : 520;
    uint32_t inSize = c.Word(inArea + 4 + 4);
    uint32_t keyAt = inArea + 12;
    uint32_t keySize = c.Word(keyAt + 36);
    uint32_t outSizeAt = keyAt + 44;
    uint32_t outAt = outSizeAt + 5;
    uint32_t outArea = wrap ? 520 : 512;
    bool outNull = c.p[outAt + outArea] != 0;
    const EVP_CIPHER *cipher = keySize == 16 ? EVP_aes_128_wrap() : keySize == 24 ? EVP_aes_192_wrap()
                                             : keySize == 32 ? EVP_aes_256_wrap() : nullptr;
    // Key wrap works on 8-byte blocks and needs at least two of them, so plain input starts at 16
    // bytes and wrapped input, with its extra integrity block, at 24.
    if (c.p[inArea + 4] != 0 || c.p[keyAt + 32] != 0 || cipher == nullptr || inSize > inArea || inSize % 8 != 0 ||
        inSize < (wrap ? 16u : 24u) || c.p[keyAt + 40] != 0)
        return kRpcBadArgs;
    uint32_t produced = wrap ? inSize + 8 : inSize - 8;
    if (!outNull && (c.p[outSizeAt + 4] != 0 || c.Word(outSizeAt) < produced))
        return kRpcShortOutput;
    // Set before the null-output return, so a caller can pass no output area to learn the size: 32
    // bytes to wrap give 40.
    c.SetWord(outSizeAt, produced);
    if (outNull)
        return 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses the wrap ciphers on a context without this flag.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int n = 0;
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, c.p + keyAt, nullptr, wrap ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, c.p + outAt, &n, c.p + 4, static_cast<int>(inSize)) == 1 &&
              static_cast<uint32_t>(n) == produced;
    EVP_CIPHER_CTX_free(ctx);
    // Unwrapping with the wrong key, or wrapped data that was changed, fails the integrity check
    // inside the cipher and ends up here as kRpcFailed.
    return ok ? 0 : kRpcFailed;
}

// RC4 state kept in the caller's context block: "RC4S", i, j, then the 256-byte permutation.
constexpr uint32_t kRc4Magic = 0x53344352;

void Rc4Setup(uint8_t *ctx, const uint8_t *key, uint32_t keySize)
{
    // The first 12 bytes hold the marker and the two indices, so a context takes 268 bytes.
    // keySize must not be 0, because it is the divisor below; both callers check for 1 to 20.
    uint8_t *s = ctx + 12;
    for (int i = 0; i < 256; i++)
        s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + s[i] + key[i % keySize]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::memcpy(ctx, &kRc4Magic, 4);
    std::memset(ctx + 4, 0, 8);
}

void Rc4Run(uint8_t *ctx, const uint8_t *in, uint8_t *out, uint32_t size)
{
    uint8_t *s = ctx + 12;
    // The indices are loaded here and saved at the end, so successive calls continue one key
    // stream: two calls of 10 bytes give the same output as one call of 20.
    uint32_t i = Le32(ctx + 4), j = Le32(ctx + 8);
    for (uint32_t k = 0; k < size; k++) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        // Encryption and decryption are the same operation. The input byte is read before the
        // output byte is written, so both may be the same buffer.
        out[k] = in[k] ^ s[(s[i] + s[j]) & 0xFF];
    }
    std::memcpy(ctx + 4, &i, 4);
    std::memcpy(ctx + 8, &j, 4);
}

uint32_t Rc4Call(RpcCall &c, uint16_t fn)
{
    switch (fn) {
    case 1: {   // key at 4 (flag 24, size 28), context at 32 (flag 324)
        uint32_t keySize = c.Word(28);
        if (c.p[24] != 0 || c.p[324] != 0 || keySize == 0 || keySize > 20)
            return kRpcBadArgs;
        Rc4Setup(c.p + 32, c.p + 4, keySize);
        return 0;
    }
    case 2:
    case 4: {
        uint32_t inSize, outSize;
        const uint8_t *in = c.RefMemory(0, &inSize);
        uint8_t *out = c.RefMemory(1, &outSize);
        // Function 2 continues a context kept in the record; function 4 carries its own key and
        // does everything in one call. The size in the record must equal the sizes of both
        // references.
        uint32_t size = c.Word(fn == 2 ? 36 : 64);
        if (in == nullptr || out == nullptr || inSize != size || outSize != size)
            return kRpcBadArgs;
        uint8_t oneShot[268];
        uint8_t *ctx = c.p + 40;
        if (fn == 4) {
            uint32_t keySize = c.Word(60);
            if (c.p[56] != 0 || keySize == 0 || keySize > 20)
                return kRpcBadArgs;
            // The one-shot record has no room for a context, so a local one is used and its state
            // ends with the call.
            ctx = oneShot;
            Rc4Setup(ctx, c.p + 36, keySize);
        } else if (c.p[332] != 0 || Le32(ctx) != kRc4Magic) {
            return kRpcShortOutput;
        }
        Rc4Run(ctx, in, out, size);
        return 0;
    }
    case 3:
        if (c.p[296] != 0)
            return kRpcBadArgs;
        // Wipes the whole context area, 4 to 295, which removes the marker together with the
        // permutation.
        std::memset(c.p + 4, 0, 292);
        return 0;
    default:
        return kRpcBadArgs;
    }
}

constexpr uint32_t kRndMagic = 0x53444E52;   // "RNDS"

uint32_t RandomCall(RpcCall &c, uint16_t fn)
{
    switch (fn) {
    case 1:
    case 2:   // state at 4 (flag 2060)
        // Function 2 needs a state that function 1 has marked. The numbers drawn in the cases
        // below come from OpenSSL's generator and do not read this state.
        if (c.p[2060] != 0 || (fn == 2 && Le32(c.p + 4) != kRndMagic))
            return kRpcShortOutput;
        std::memcpy(c.p + 4, &kRndMagic, 4);
        RAND_bytes(c.p + 8, 48);
        return 0;
    case 3: {   // h size at 4, output area at 6 (flag 3078)
        uint16_t size = c.Half(4);
        if (size > 3072)
            return kRpcBadArgs;
        // Without an output area the call succeeds and draws nothing.
        if (c.p[3078] == 0)
            RAND_bytes(c.p + 6, size);
        return 0;
    }
    case 4: {   // w bits at 4, bound at 8 (flag 3080), output at 3081 (flag 6153)
        uint32_t bits = c.Word(4);
        // 24576 bits are 3072 bytes, the size of the bound and output areas.
        if (bits == 0 || bits > 24576)
            return kRpcBadArgs;
        uint32_t bytes = (bits + 7) / 8;
        uint8_t *out = c.p + 3081;
        const uint8_t *bound = c.p[3080] == 0 ? c.p + 8 : nullptr;
        // Big-endian numbers of bits bits, below the bound when one is given: drawn with no more
        // bits than the bound has, so that each draw succeeds with at least even odds.
        uint32_t drawBits = bits;
        if (bound != nullptr) {
            uint32_t boundBits = 0;
            // Finds the highest set bit of the bound. For the two bytes 00 5A that is bit 6 of the
            // last byte, giving 0 * 8 + 6 + 1 = 7 bits.
            for (uint32_t i = 0; i < bytes && boundBits == 0; i++)
                for (int b = 7; b >= 0 && boundBits == 0; b--)
                    if (bound[i] & (1u << b))
                        boundBits = (bytes - i - 1) * 8 + static_cast<uint32_t>(b) + 1;
            // No number lies below a bound of zero, so the draw would never succeed.
            if (boundBits == 0)
                return kRpcBadArgs;
            drawBits = std::min(bits, boundBits);
        }
        // A draw fails at most half the time, so 64 failures in a row are practically impossible;
        // the limit keeps the loop finite.
        for (int attempt = 0; attempt < 64; attempt++) {
            RAND_bytes(out, static_cast<int>(bytes));
            // Clears the bits above drawBits. With 2 bytes and 7 bits, byte 0 has 8 bits below it
            // and becomes 0, and byte 1 is masked with 0xFF >> 1 = 0x7F.
            for (uint32_t i = 0; i < bytes; i++) {
                uint32_t bitsBelow = (bytes - i - 1) * 8;   // bits of the bytes after this one
                if (bitsBelow >= drawBits)
                    out[i] = 0;
                else if (drawBits - bitsBelow < 8)
                    out[i] &= static_cast<uint8_t>(0xFF >> (8 - (drawBits - bitsBelow)));
            }
            // For big-endian strings of equal length, byte order is numeric order, so memcmp
            // compares the values. A draw equal to the bound is rejected.
            if (bound == nullptr || std::memcmp(out, bound, bytes) < 0)
                return 0;
        }
        return kRpcFailed;
    }
    case 5:   // data at 4 (flag 36), h size at 38
        // The added data is checked for size and presence and otherwise has no effect.
        return c.Half(38) > 32 || (c.p[36] != 0 && c.Half(38) != 0) ? kRpcBadArgs : 0;
    case 6:
        return 0;
    default:
        return kRpcBadArgs;
    }
}

const EVP_MD *HashByMode(uint32_t mode)
{
    switch (mode) {
    case 1: return EVP_sha1();
    case 2: return EVP_sha224();
    case 3: return EVP_sha256();
    case 4: return EVP_sha384();
    case 5: return EVP_sha512();
    // Callers treat null as a bad argument, so an unknown mode never reaches OpenSSL.
    default: return nullptr;
    }
}

// Concatenation KDF: H(secret || counter (32-bit big-endian, from 1) || other information),
// the other information being the used bytes of its five parts in order. Record: secret at 4
// (flag 516, size 520), other information at 524 (five {64 bytes, size}, flag 864), hash mode
// 868, derivation mode 872 (0 only), key size 876, key at 880 (flag 2928).
uint32_t KdfCall(RpcCall &c)
{
    const EVP_MD *md = HashByMode(c.Word(868));
    uint32_t secretSize = c.Word(520);
    uint32_t keySize = c.Word(876);
    if (md == nullptr || c.Word(872) != 0 || secretSize > 512 || keySize > 2048 || c.p[516] != 0)
        return kRpcBadArgs;
    std::vector<uint8_t> other;
    if (c.p[864] == 0) {
        for (uint32_t i = 0; i < 5; i++) {
            // Each part takes 68 bytes, 64 of data and a size word, so the fifth starts at 796
            // with its size at 860, just before the flag at 864.
            uint32_t at = 524 + 68 * i;
            uint32_t size = c.Word(at + 64);
            if (size > 64)
                return kRpcBadArgs;
            other.insert(other.end(), c.p + at, c.p + at + size);
        }
    }
    // The arguments have been checked by now, so a call without a key area still reports a bad
    // record.
    if (c.p[2928] != 0)
        return 0;
    std::vector<uint8_t> key;
    // Whole digests are appended until there is enough, and the surplus is dropped. A 48-byte key
    // with SHA-256 takes two rounds, 64 bytes, of which the first 48 are used. A key size of 0
    // runs no round.
    for (uint32_t counter = 1; key.size() < keySize; counter++) {
        std::vector<uint8_t> msg(c.p + 4, c.p + 4 + secretSize);
        for (int shift = 24; shift >= 0; shift -= 8)
            msg.push_back(static_cast<uint8_t>(counter >> shift));
        msg.insert(msg.end(), other.begin(), other.end());
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(msg.data(), msg.size(), digest, &n, md, nullptr);
        key.insert(key.end(), digest, digest + n);
    }
    std::memcpy(c.p + 880, key.data(), keySize);
    return 0;
}

// Diffie-Hellman numbers are big-endian strings: (prime, private value, peer's public value)
// for the shared secret; (prime, generator, public value) for the public-key check.
BIGNUM *Number(const uint8_t *p, uint32_t size)
{
    // Returns a new number that the caller must free. A size of 0 gives the value zero.
    return BN_bin2bn(p, static_cast<int>(size), nullptr);
}

// GetSecretKey record: three strings of 384 bytes with flags and 16-bit sizes at 4, 392, 780
// (sizes at 390, 778, 1166), the 820-byte block at 1168, the secret size at 1996 (flag 1998)
// and the secret at 1999 (flag 2383).
uint32_t DhSecret(RpcCall &c)
{
    uint16_t sizes[3] = {c.Half(390), c.Half(778), c.Half(1166)};
    // The three strings are 388 bytes apart, which puts their flags at 388, 776 and 1164, each 2
    // bytes before its size.
    for (int i = 0; i < 3; i++)
        if (sizes[i] == 0 || sizes[i] > 384 || c.p[4 + 388 * i + 384] != 0)
            return kRpcBadArgs;
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *prime = Number(c.p + 4, sizes[0]);
    BIGNUM *priv = Number(c.p + 392, sizes[1]);
    BIGNUM *peer = Number(c.p + 780, sizes[2]);
    BIGNUM *secret = BN_new();
    uint32_t code = 0;
    // Counted from the prime's value, so leading zero bytes in its string do not lengthen the
    // secret.
    uint32_t bytes = static_cast<uint32_t>(BN_num_bytes(prime));
    // Tested before the exponentiation, which needs a nonzero modulus. The peer's value must
    // already be reduced below the prime.
    if (BN_is_zero(prime) || BN_cmp(peer, prime) >= 0) {
        code = kRpcBadArgs;
    } else if (c.p[1998] == 0 && c.Half(1996) < bytes && c.p[2383] == 0) {
        code = kRpcShortOutput;
    } else if (BN_mod_exp(secret, peer, priv, prime, ctx) != 1) {
        code = kRpcFailed;
    } else {
        c.SetHalf(1996, static_cast<uint16_t>(bytes));
        if (c.p[2383] == 0)
            BN_bn2binpad(secret, c.p + 1999, static_cast<int>(bytes));
    }
    // All branches above lead here, so the numbers are released on every outcome; the secret and
    // the private value are also wiped.
    BN_clear_free(secret);
    BN_free(peer);
    BN_clear_free(priv);
    BN_free(prime);
    BN_CTX_free(ctx);
    return code;
}

// CheckPubKey record: three strings of 384 bytes with flags and word sizes at 4, 396, 788
// (sizes at 392, 784, 1176). Result 0 when 1 < public < prime - 1, else 1.
uint32_t DhCheck(RpcCall &c, uint32_t *result)
{
    uint32_t primeSize = c.Word(392), publicSize = c.Word(1176);
    // Of the generator, only the size is looked at; the check concerns the public value.
    if (primeSize == 0 || primeSize > 384 || publicSize > 384 || c.Word(784) > 384)
        return kRpcBadArgs;
    BIGNUM *prime = Number(c.p + 4, primeSize);
    BIGNUM *pub = Number(c.p + 788, publicSize);
    BIGNUM *limit = BN_dup(prime);
    // With prime 23 the limit is 22, so public values 2 to 21 pass and 0, 1 and 22 do not. The
    // values 1 and prime - 1 would confine the shared secret to one or two possible values.
    BN_sub_word(limit, 1);
    *result = BN_cmp(pub, BN_value_one()) > 0 && BN_cmp(pub, limit) < 0 ? 0 : 1;
    BN_free(limit);
    BN_free(pub);
    BN_free(prime);
    return 0;
}

// RSA keys as the engine keeps them. Public (820 bytes): modulus at 0 (392-byte area, its
// size at 392), modulus bits at 396, public exponent at 400 (size at 792), "RSAK" at 800.
// Private (1452 bytes): the same with the private exponent at 400, then the public exponent at
// 800 (size at 1192) and "RSAK" at 1196.
constexpr uint32_t kRsaMagic = 0x4B415352;

// Owns both numbers and frees them on any return. It must not be copied, as two destructors would
// then free the same numbers. The exponent is wiped because it may be the private one.
struct RsaKey {
    BIGNUM *n = nullptr, *exp = nullptr;
    uint32_t bytes = 0;
    ~RsaKey()
    {
        BN_free(n);
        BN_clear_free(exp);
    }
};

bool ReadRsaKey(const uint8_t *k, bool priv, RsaKey *key)
{
    uint32_t nSize = Le32(k + 392), eSize = Le32(k + 792);
    // The marker's place tells the layouts apart: at offset 800 a private key holds its public
    // exponent, so a public key passed as private is refused. On false the key stays empty.
    if (Le32(k + (priv ? 1196 : 800)) != kRsaMagic || nSize == 0 || nSize > 392 || eSize > 392)
        return false;
    key->n = Number(k, nSize);
    key->exp = Number(k + 400, eSize);
    // The length of the value, which can be less than nSize when the stored string has leading
    // zeros.
    key->bytes = static_cast<uint32_t>(BN_num_bytes(key->n));
    return true;
}

void WriteRsaKey(uint8_t *k, const uint8_t *n, uint32_t nSize, const uint8_t *exp, uint32_t expSize,
                 const uint8_t *pubExp, uint32_t pubExpSize)
{
    BIGNUM *modulus = Number(n, nSize);
    // The bit count comes from the value, not from nSize * 8, so a modulus stored with a leading
    // zero byte still reports its true length.
    uint32_t bits = static_cast<uint32_t>(BN_num_bits(modulus));
    BN_free(modulus);
    std::memcpy(k, n, nSize);
    std::memcpy(k + 392, &nSize, 4);
    std::memcpy(k + 396, &bits, 4);
    std::memcpy(k + 400, exp, expSize);
    std::memcpy(k + 792, &expSize, 4);
    // A given public exponent selects the private layout; null selects the public one, where the
    // marker takes the place of that exponent.
    if (pubExp != nullptr) {
        std::memcpy(k + 800, pubExp, pubExpSize);
        std::memcpy(k + 1192, &pubExpSize, 4);
        std::memcpy(k + 1196, &kRsaMagic, 4);
    } else {
        std::memcpy(k + 800, &kRsaMagic, 4);
    }
}

// x^exp mod n, big-endian, padded to the modulus size.
uint32_t RsaPrimitive(const RsaKey &key, const uint8_t *data, uint32_t size, uint8_t *out)
{
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *x = Number(data, size);
    BIGNUM *y = BN_new();
    uint32_t code = 0;
    // The input must be below the modulus, or the result could not be turned back into it. out
    // needs room for key.bytes bytes.
    if (BN_cmp(x, key.n) >= 0)
        code = kRpcBadArgs;
    else if (BN_mod_exp(y, x, key.exp, key.n, ctx) != 1)
        code = kRpcFailed;
    else
        BN_bn2binpad(y, out, static_cast<int>(key.bytes));
    BN_clear_free(y);
    BN_clear_free(x);
    BN_CTX_free(ctx);
    return code;
}

// EMSA-PKCS1-v1_5 encoding of the data's digest for a k-byte modulus (SHA-1 or SHA-256, hash
// modes 1 and 3); empty when the mode or the size does not allow it.
std::vector<uint8_t> Pkcs1Encoding(uint32_t hashMode, const uint8_t *data, uint32_t size, uint32_t k)
{
    // These are the fixed DER headers that name the hash; their last byte is the digest length,
    // 0x14 for 20 bytes and 0x20 for 32.
    static const uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                          0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    static const uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const uint8_t *prefix = hashMode == 1 ? kSha1Prefix : hashMode == 3 ? kSha256Prefix : nullptr;
    if (prefix == nullptr)
        return {};
    size_t prefixSize = hashMode == 1 ? sizeof(kSha1Prefix) : sizeof(kSha256Prefix);
    std::vector<uint8_t> t(prefix, prefix + prefixSize);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Empty input may come with a null pointer, which is replaced here by a valid one.
    EVP_Digest(data != nullptr ? data : reinterpret_cast<const uint8_t *>(""), size, digest, &n,
               hashMode == 1 ? EVP_sha1() : EVP_sha256(), nullptr);
    t.insert(t.end(), digest, digest + n);
    // The 11 bytes are 00 01, at least eight FF and a closing 00. SHA-256 gives 19 + 32 = 51
    // bytes, so the modulus needs at least 62.
    if (k < t.size() + 11)
        return {};
    std::vector<uint8_t> em(k, 0xFF);
    em[0] = 0x00;
    em[1] = 0x01;
    // For a 256-byte modulus and SHA-256 the zero falls on 256 - 51 - 1 = 204. Bytes 2 to 203 stay
    // FF and the hash header starts at 205.
    em[k - t.size() - 1] = 0x00;
    std::memcpy(em.data() + k - t.size(), t.data(), t.size());
    return em;
}

// One-shot signing (fn 8): data by reference, private key at 24 (flag 1476), hash mode 1480,
// scheme 1484 (0: PKCS #1 v1.5), data size 1492, signature size 1500 (flag 1502), signature 1503.
uint32_t RsaSign(RpcCall &c)
{
    uint32_t dataSize;
    const uint8_t *data = c.RefMemory(0, &dataSize);
    RsaKey key;
    // The data size is given both in the record and in the reference, and the two must agree. The
    // key is read with the private layout, so a public key is refused here.
    if (c.p[1476] != 0 || !ReadRsaKey(c.p + 24, true, &key) || c.Word(1484) != 0 || dataSize != c.Word(1492))
        return kRpcBadArgs;
    std::vector<uint8_t> em = Pkcs1Encoding(c.Word(1480), data, dataSize, key.bytes);
    if (em.empty() || key.bytes > 392)
        return kRpcBadArgs;
    // Without a signature area, marked by the flag at 1503 + 392 = 1895, no room is needed and the
    // call still reports the size.
    if (c.p[1895] == 0 && (c.p[1502] != 0 || c.Half(1500) < key.bytes))
        return kRpcShortOutput;
    uint8_t signature[392];
    uint32_t code = RsaPrimitive(key, em.data(), static_cast<uint32_t>(em.size()), signature);
    if (code == 0) {
        // The size and signature change only when signing succeeded; on an error the record keeps
        // what the caller sent.
        c.SetHalf(1500, static_cast<uint16_t>(key.bytes));
        if (c.p[1895] == 0)
            std::memcpy(c.p + 1503, signature, key.bytes);
    }
    return code;
}

// One-shot verification (fn 12): public key at 24 (flag 844), hash mode 848, scheme 852, data
// size 860, signature at 864 (flag 1256) of the modulus size. Result 0 when it matches, else 1.
uint32_t RsaVerify(RpcCall &c, uint32_t *result)
{
    uint32_t dataSize;
    const uint8_t *data = c.RefMemory(0, &dataSize);
    RsaKey key;
    if (c.p[844] != 0 || c.p[1256] != 0 || !ReadRsaKey(c.p + 24, false, &key) || c.Word(852) != 0 ||
        dataSize != c.Word(860) || key.bytes > 392)
        return kRpcBadArgs;
    std::vector<uint8_t> em = Pkcs1Encoding(c.Word(848), data, dataSize, key.bytes);
    if (em.empty())
        return kRpcBadArgs;
    // The signature is opened and compared with a freshly built block as a whole, so no padding
    // has to be parsed and a difference in any byte counts. A signature not below the modulus also
    // gives result 1 rather than an error.
    std::vector<uint8_t> recovered(key.bytes);
    *result = RsaPrimitive(key, c.p + 864, key.bytes, recovered.data()) == 0 && recovered == em ? 0 : 1;
    return 0;
}

// Key generation (fn 16): public exponent at 4 (size 398), modulus bits at 400 (512 to 3136,
// a multiple of 16), private key out at 408 (flag 1860), public key out at 1864 (flag 2684).
uint32_t RsaGenerate(RpcCall &c)
{
    uint32_t bits = c.Word(400);
    uint16_t eSize = c.Half(398);
    if (c.p[396] != 0 || eSize == 0 || eSize > 8 || bits < 512 || bits > 3136 || bits % 16 != 0)
        return kRpcBadArgs;
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *e = Number(c.p + 4, eSize);
    BIGNUM *p = BN_new(), *q = BN_new(), *n = BN_new(), *phi = BN_new(), *p1 = BN_new(), *q1 = BN_new();
    BIGNUM *d = nullptr;
    // Stays at failure until a key has been written, so running out of attempts needs no handling
    // of its own.
    uint32_t code = kRpcFailed;
    // The product (p - 1)(q - 1) is even, so an even exponent has no inverse, and 1 would leave
    // messages unchanged. Both are the caller's mistake and not a failed generation.
    if (BN_is_odd(e) && !BN_is_one(e)) {
        for (int attempt = 0; attempt < 8 && d == nullptr; attempt++) {
            if (BN_generate_prime_ex(p, static_cast<int>(bits / 2), 0, nullptr, nullptr, nullptr) != 1 ||
                BN_generate_prime_ex(q, static_cast<int>(bits / 2), 0, nullptr, nullptr, nullptr) != 1 ||
                BN_cmp(p, q) == 0)
                continue;
            BN_mul(n, p, q, ctx);
            BN_sub(p1, p, BN_value_one());
            BN_sub(q1, q, BN_value_one());
            BN_mul(phi, p1, q1, ctx);
            // Null when the exponent shares a factor with phi; the loop then draws new primes.
            // With the small exponents allowed here this can happen by chance, hence up to eight
            // attempts.
            d = BN_mod_inverse(nullptr, e, phi, ctx);
        }
    } else {
        code = kRpcBadArgs;
    }
    // Two primes of half the size can multiply to one bit less than asked for, so the length is
    // checked before the key is handed out.
    if (d != nullptr && static_cast<uint32_t>(BN_num_bits(n)) == bits) {
        uint32_t bytes = bits / 8;
        std::vector<uint8_t> nb(bytes), db(bytes), eb(eSize);
        BN_bn2binpad(n, nb.data(), static_cast<int>(bytes));
        BN_bn2binpad(d, db.data(), static_cast<int>(bytes));
        std::memcpy(eb.data(), c.p + 4, eSize);
        // Private and public key are each written only if their area is given; a caller may ask
        // for just one.
        if (c.p[1860] == 0)
            WriteRsaKey(c.p + 408, nb.data(), bytes, db.data(), bytes, eb.data(), eSize);
        if (c.p[2684] == 0)
            WriteRsaKey(c.p + 1864, nb.data(), bytes, eb.data(), eSize, nullptr, 0);
        OPENSSL_cleanse(db.data(), db.size());
        code = 0;
    }
    BN_clear_free(d);
    BN_free(q1);
    BN_free(p1);
    BN_clear_free(phi);
    BN_free(n);
    BN_clear_free(q);
    BN_clear_free(p);
    BN_free(e);
    BN_CTX_free(ctx);
    return code;
}

uint32_t RsaCall(RpcCall &c, uint16_t fn, uint32_t *result)
{
    switch (fn) {
    case 8:
        return RsaSign(c);
    case 12:
        return RsaVerify(c, result);
    case 16:
        return RsaGenerate(c);
    case 1:   // public key at 4 (flag 824), data at 832 (flag 1224, size 1226), result at 1228
    case 2:   // private key at 4 (flag 1456), data at 1464 (flag 1856, size 1858), result at 1860
    case 20: {
        // Function 20 uses the same record and the same private-key operation as function 2.
        bool priv = fn != 1;
        uint32_t dataAt = priv ? 1464 : 832;
        RsaKey key;
        if (c.p[priv ? 1456 : 824] != 0 || !ReadRsaKey(c.p + 4, priv, &key) || c.Half(dataAt + 394) > 392)
            return kRpcBadArgs;
        // Relative to the data area, the input size is at 394, the result at 396 and the result's
        // flag at 396 + 392 = 788. Without a result area the call ends after checking its input.
        if (c.p[dataAt + 788] != 0)
            return 0;
        return RsaPrimitive(key, c.p + dataAt, c.Half(dataAt + 394), c.p + dataAt + 396);
    }
    case 13:   // modulus at 4 (size 398), exponent at 400 (size 794), key out at 796
    case 14: {   // then the private exponent at 796 (size 1190), key out at 1192
        uint16_t nSize = c.Half(398), eSize = c.Half(794), dSize = fn == 14 ? c.Half(1190) : 0;
        if (nSize == 0 || nSize > 392 || eSize == 0 || eSize > 392 || dSize > 392 || (fn == 14 && dSize == 0))
            return kRpcBadArgs;
        // Function 14 has both exponents: the private one at 796 becomes the key's main exponent,
        // and the public one at 400 is stored beside it.
        if (fn == 13)
            WriteRsaKey(c.p + 796, c.p + 4, nSize, c.p + 400, eSize, nullptr, 0);
        else
            WriteRsaKey(c.p + 1192, c.p + 4, nSize, c.p + 796, dSize, c.p + 400, eSize);
        return 0;
    }
    case 18: {   // key at 4; sizes at 826 and 830 (flags 828, 832); areas at 833 and 1225
        RsaKey key;
        if (c.p[824] != 0 || !ReadRsaKey(c.p + 4, false, &key))
            return kRpcBadArgs;
        uint32_t nSize = c.Word(4 + 392), eSize = c.Word(4 + 792);
        // Each part is checked for room only if its area is given, so a caller can export the
        // modulus or the exponent alone.
        if ((c.p[1224] == 0 && c.Half(826) < nSize) || (c.p[1616] == 0 && c.Half(830) < eSize) || nSize > 391)
            return kRpcShortOutput;
        // The sizes are set even for areas that were not given, which lets a caller ask for them
        // first.
        c.SetHalf(826, static_cast<uint16_t>(nSize));
        c.SetHalf(830, static_cast<uint16_t>(eSize));
        if (c.p[1224] == 0)
            std::memcpy(c.p + 833, c.p + 4, nSize);
        if (c.p[1616] == 0)
            std::memcpy(c.p + 1225, c.p + 404, eSize);
        return 0;
    }
    case 19: {   // key at 4 (flag 824), bits out at 826
        RsaKey key;
        if (c.p[824] != 0 || !ReadRsaKey(c.p + 4, false, &key))
            return kRpcBadArgs;
        // Taken from the count stored when the key was built, so the modulus is not examined
        // again.
        c.SetHalf(826, static_cast<uint16_t>(c.Word(4 + 396)));
        return 0;
    }
    case 21: {   // value at 4, modulus at 8, inverse out at 12 (flag 16); result 1 without one
        BN_CTX *ctx = BN_CTX_new();
        BIGNUM *a = BN_new(), *m = BN_new();
        BN_set_word(a, c.Word(4));
        BN_set_word(m, c.Word(8));
        // For 3 modulo 7 the inverse is 5, since 15 leaves 1. For 2 modulo 4 there is none, so the
        // result is 1 and the output 0. A modulus of 0 or 1 is answered the same way without
        // calling OpenSSL.
        BIGNUM *inv = c.Word(8) > 1 ? BN_mod_inverse(nullptr, a, m, ctx) : nullptr;
        *result = inv == nullptr ? 1 : 0;
        c.SetWord(12, inv != nullptr ? static_cast<uint32_t>(BN_get_word(inv)) : 0);
        BN_free(inv);
        BN_free(m);
        BN_free(a);
        BN_CTX_free(ctx);
        return 0;
    }
    default:
        return kRpcBadArgs;
    }
}

// Elliptic-curve keys as the engine keeps them. Private (124 bytes): "ECPR", domain, scalar
// size, the big-endian scalar at 12. Public (192 bytes): "ECPU", domain, point size, the
// uncompressed point at 12. Domains: 1 P-256, 2 P-384.
constexpr uint32_t kEcPrivMagic = 0x52504345, kEcPubMagic = 0x55504345;

// Owns the group and its working context for one call. An unknown domain leaves group null, and
// callers must test it before using Bytes or any curve operation.
struct EcCurve {
    EC_GROUP *group = nullptr;
    BN_CTX *ctx = BN_CTX_new();
    explicit EcCurve(uint32_t domain)
    {
        int nid = domain == 1 ? NID_X9_62_prime256v1 : domain == 2 ? NID_secp384r1 : NID_undef;
        if (nid != NID_undef)
            group = EC_GROUP_new_by_curve_name(nid);
    }
    ~EcCurve()
    {
        EC_GROUP_free(group);
        BN_CTX_free(ctx);
    }
    // The field size rounded up to bytes: 32 for P-256 and 48 for P-384. It is the width of a
    // coordinate and of each signature half.
    uint32_t Bytes() const { return static_cast<uint32_t>((EC_GROUP_get_degree(group) + 7) / 8); }
};

// The scalar of a private key, checked against the curve order; null when unusable.
BIGNUM *EcScalar(const EcCurve &curve, const uint8_t *k)
{
    uint32_t size = Le32(k + 8);
    if (Le32(k) != kEcPrivMagic || size == 0 || size > 66)
        return nullptr;
    BIGNUM *d = Number(k + 12, size);
    // A usable scalar lies between 1 and order - 1. The caller owns the result and should release
    // it with BN_clear_free, as it is a private key.
    if (BN_is_zero(d) || BN_cmp(d, EC_GROUP_get0_order(curve.group)) >= 0) {
        BN_clear_free(d);
        return nullptr;
    }
    return d;
}

EC_POINT *EcPoint(const EcCurve &curve, const uint8_t *k)
{
    uint32_t size = Le32(k + 8);
    if (Le32(k) != kEcPubMagic || size == 0 || size > 133)
        return nullptr;
    EC_POINT *q = EC_POINT_new(curve.group);
    // The conversion also fails for coordinates that do not lie on the curve, so a key with such a
    // point is reported as unusable. The caller frees the returned point.
    if (EC_POINT_oct2point(curve.group, q, k + 12, size, curve.ctx) != 1) {
        EC_POINT_free(q);
        return nullptr;
    }
    return q;
}

void WriteEcPriv(uint8_t *k, uint32_t domain, const BIGNUM *d, uint32_t bytes)
{
    // Cleared first so that no old bytes remain behind a short scalar: a P-256 scalar fills 12 to
    // 43 and the rest of the 124 bytes is zero.
    std::memset(k, 0, 124);
    std::memcpy(k, &kEcPrivMagic, 4);
    std::memcpy(k + 4, &domain, 4);
    std::memcpy(k + 8, &bytes, 4);
    BN_bn2binpad(d, k + 12, static_cast<int>(bytes));
}

bool WriteEcPub(uint8_t *k, uint32_t domain, const EcCurve &curve, const EC_POINT *q)
{
    std::memset(k, 0, 192);
    // The 180 bytes are what remains of the 192 after the 12-byte header. An uncompressed point
    // needs 1 + 2 * 32 = 65 bytes on P-256 and 97 on P-384. A size of 0 means the conversion
    // failed.
    size_t size = EC_POINT_point2oct(curve.group, q, POINT_CONVERSION_UNCOMPRESSED, k + 12, 180, curve.ctx);
    uint32_t size32 = static_cast<uint32_t>(size);
    std::memcpy(k, &kEcPubMagic, 4);
    std::memcpy(k + 4, &domain, 4);
    std::memcpy(k + 8, &size32, 4);
    return size != 0;
}

// e = the leftmost order-size bits of the digest of the data.
BIGNUM *EcDigest(const EcCurve &curve, const EVP_MD *md, const uint8_t *data, uint32_t size)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data, size, digest, &n, md, nullptr);
    int orderBits = BN_num_bits(EC_GROUP_get0_order(curve.group));
    BIGNUM *e = Number(digest, n);
    // SHA-512 on P-256 gives 512 bits against an order of 256, so the number is shifted right by
    // 256. SHA-1 with its 160 bits is used unshifted.
    if (static_cast<int>(n) * 8 > orderBits)
        BN_rshift(e, e, static_cast<int>(n) * 8 - orderBits);
    return e;
}

// ECDSA one-shot: r || s, each of the curve's byte size.
uint32_t EcdsaSign(RpcCall &c)
{
    uint32_t dataSize;
    const uint8_t *data = c.RefMemory(0, &dataSize);
    const EVP_MD *md = HashByMode(c.Word(152));
    if (c.p[148] != 0 || md == nullptr || dataSize != c.Word(156) || (data == nullptr && dataSize != 0))
        return kRpcBadArgs;
    // The domain is the second word of the key, so the key itself decides the curve.
    EcCurve curve(Le32(c.p + 24 + 4));
    if (curve.group == nullptr)
        return kRpcBadArgs;
    BIGNUM *d = EcScalar(curve, c.p + 24);
    if (d == nullptr)
        return kRpcBadArgs;
    uint32_t bytes = curve.Bytes();
    // Checked before any signing work. d already exists here and has to be wiped on this early
    // return.
    if (c.p[164] == 0 && c.Word(160) < 2 * bytes) {
        BN_clear_free(d);
        return kRpcShortOutput;
    }
    const BIGNUM *order = EC_GROUP_get0_order(curve.group);
    BIGNUM *e = EcDigest(curve, md, data != nullptr ? data : reinterpret_cast<const uint8_t *>(""), dataSize);
    BIGNUM *k = BN_new(), *r = BN_new(), *s = BN_new(), *x = BN_new();
    EC_POINT *point = EC_POINT_new(curve.group);
    bool ok = false;
    // Computes r as the x coordinate of k * G and s as (e + r * d) / k, modulo the order. A zero
    // k, r or s is not allowed, so the loop starts over with a new k. Inside the chain k is
    // replaced by its inverse, so its order matters.
    for (int attempt = 0; attempt < 16 && !ok; attempt++) {
        ok = BN_rand_range(k, order) == 1 && !BN_is_zero(k) &&
             EC_POINT_mul(curve.group, point, k, nullptr, nullptr, curve.ctx) == 1 &&
             EC_POINT_get_affine_coordinates(curve.group, point, x, nullptr, curve.ctx) == 1 &&
             BN_nnmod(r, x, order, curve.ctx) == 1 && !BN_is_zero(r) &&
             BN_mod_mul(s, r, d, order, curve.ctx) == 1 && BN_mod_add(s, s, e, order, curve.ctx) == 1 &&
             BN_mod_inverse(k, k, order, curve.ctx) != nullptr && BN_mod_mul(s, s, k, order, curve.ctx) == 1 &&
             !BN_is_zero(s);
    }
    if (ok) {
        // For P-256 the size is 64, with r at 165 and s at 197. Both halves are padded to full
        // width, because the reader splits them by position.
        c.SetWord(160, 2 * bytes);
        if (c.p[311] == 0) {
            BN_bn2binpad(r, c.p + 165, static_cast<int>(bytes));
            BN_bn2binpad(s, c.p + 165 + bytes, static_cast<int>(bytes));
        }
    }
    EC_POINT_free(point);
    BN_free(x);
    BN_free(s);
    BN_free(r);
    // k is wiped like the key itself: anyone who knows it can compute the private key from the
    // signature.
    BN_clear_free(k);
    BN_free(e);
    BN_clear_free(d);
    return ok ? 0 : kRpcFailed;
}

// ECDSA verification: result 0 for a valid signature, 1 otherwise.
uint32_t EcdsaVerify(RpcCall &c, uint32_t *result)
{
    uint32_t dataSize;
    const uint8_t *data = c.RefMemory(0, &dataSize);
    const EVP_MD *md = HashByMode(c.Word(220));
    uint32_t sigSize = c.Word(372);
    if (c.p[216] != 0 || c.p[368] != 0 || md == nullptr || dataSize != c.Word(376) || sigSize > 144 ||
        (data == nullptr && dataSize != 0))
        return kRpcBadArgs;
    EcCurve curve(Le32(c.p + 24 + 4));
    if (curve.group == nullptr)
        return kRpcBadArgs;
    EC_POINT *q = EcPoint(curve, c.p + 24);
    if (q == nullptr)
        return kRpcBadArgs;
    uint32_t bytes = curve.Bytes();
    const BIGNUM *order = EC_GROUP_get0_order(curve.group);
    *result = 1;
    if (sigSize == 2 * bytes) {
        BIGNUM *r = Number(c.p + 224, bytes), *s = Number(c.p + 224 + bytes, bytes);
        BIGNUM *e = EcDigest(curve, md, data != nullptr ? data : reinterpret_cast<const uint8_t *>(""), dataSize);
        BIGNUM *w = BN_new(), *u1 = BN_new(), *u2 = BN_new(), *x = BN_new();
        EC_POINT *point = EC_POINT_new(curve.group);
        // r and s must lie between 1 and order - 1. The signature holds when the x coordinate of
        // (e / s) * G + (r / s) * Q, reduced by the order, equals r. A failure at any step leaves
        // the result at 1.
        if (!BN_is_zero(r) && !BN_is_zero(s) && BN_cmp(r, order) < 0 && BN_cmp(s, order) < 0 &&
            BN_mod_inverse(w, s, order, curve.ctx) != nullptr && BN_mod_mul(u1, e, w, order, curve.ctx) == 1 &&
            BN_mod_mul(u2, r, w, order, curve.ctx) == 1 &&
            EC_POINT_mul(curve.group, point, u1, q, u2, curve.ctx) == 1 &&
            EC_POINT_get_affine_coordinates(curve.group, point, x, nullptr, curve.ctx) == 1 &&
            BN_nnmod(x, x, order, curve.ctx) == 1 && BN_cmp(x, r) == 0)
            *result = 0;
        EC_POINT_free(point);
        BN_free(x);
        BN_free(u2);
        BN_free(u1);
        BN_free(w);
        BN_free(e);
        BN_free(s);
        BN_free(r);
    }
    EC_POINT_free(q);
    return 0;
}

uint32_t EccCall(RpcCall &c, uint16_t fn, uint32_t *result)
{
    switch (fn) {
    case 1: {   // domain at 4, scalar at 8 (flag 82, size 84), key out at 88 (flag 212)
        EcCurve curve(c.Word(4));
        uint32_t size = c.Word(84);
        if (curve.group == nullptr || c.p[82] != 0 || size == 0 || size > 74)
            return kRpcBadArgs;
        BIGNUM *d = Number(c.p + 8, size);
        // The scalar must lie between 1 and order - 1. The check runs even without a key area, so
        // the call can be used just to validate a scalar.
        bool ok = !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(curve.group)) < 0;
        if (ok && c.p[212] == 0)
            WriteEcPriv(c.p + 88, c.Word(4), d, curve.Bytes());
        BN_clear_free(d);
        return ok ? 0 : kRpcBadArgs;
    }
    case 2: {   // domain at 4, point at 8 (flag 154, size 156), key out at 168 (flag 360)
        EcCurve curve(c.Word(4));
        uint32_t size = c.Word(156);
        if (curve.group == nullptr || c.p[154] != 0 || size == 0 || size > 146)
            return kRpcBadArgs;
        EC_POINT *q = EC_POINT_new(curve.group);
        bool ok = EC_POINT_oct2point(curve.group, q, c.p + 8, size, curve.ctx) == 1;
        // The point is written out again in uncompressed form, whatever encoding the caller used.
        if (ok && c.p[360] == 0)
            ok = WriteEcPub(c.p + 168, c.Word(4), curve, q);
        EC_POINT_free(q);
        return ok ? 0 : kRpcBadArgs;
    }
    case 6:
        return EcdsaSign(c);
    case 10:
        return EcdsaVerify(c, result);
    case 13: {   // peer key at 4 (flag 196), own key at 200 (flag 324), secret size 332, secret 337
        EcCurve curve(Le32(c.p + 8));
        // Both keys name their domain in their second word, at 8 and at 204, and the two must
        // agree, since the one curve object serves both.
        if (c.p[196] != 0 || c.p[324] != 0 || curve.group == nullptr || Le32(c.p + 204) != Le32(c.p + 8))
            return kRpcBadArgs;
        EC_POINT *q = EcPoint(curve, c.p + 4);
        BIGNUM *d = EcScalar(curve, c.p + 200);
        uint32_t code = 0;
        uint32_t bytes = curve.Bytes();
        if (q == nullptr || d == nullptr) {
            code = kRpcBadArgs;
        } else if (c.p[409] == 0 && (c.p[336] != 0 || c.Word(332) < bytes)) {
            code = kRpcShortOutput;
        } else {
            EC_POINT *shared = EC_POINT_new(curve.group);
            BIGNUM *x = BN_new();
            // The secret is the x coordinate of the own scalar times the peer's point, padded to
            // the curve's width so that both sides get the same bytes.
            if (EC_POINT_mul(curve.group, shared, nullptr, q, d, curve.ctx) == 1 &&
                EC_POINT_get_affine_coordinates(curve.group, shared, x, nullptr, curve.ctx) == 1) {
                c.SetWord(332, bytes);
                if (c.p[409] == 0)
                    BN_bn2binpad(x, c.p + 337, static_cast<int>(bytes));
            } else {
                code = kRpcFailed;
            }
            BN_clear_free(x);
            EC_POINT_free(shared);
        }
        // Either pointer may still be null here if its key was unusable; the OpenSSL free
        // functions accept that.
        BN_clear_free(d);
        EC_POINT_free(q);
        return code;
    }
    case 14: {   // key at 4 (flag 196), format 200 (0 only), size 204 (flag 208), area 209 (flag 354)
        uint32_t size = Le32(c.p + 4 + 8);
        // The stored point is copied as it is, so the marker and the size limit are what is
        // checked here. 145 is the size of the output area, 209 to 353.
        if (c.p[196] != 0 || Le32(c.p + 4) != kEcPubMagic || c.Word(200) != 0 || size > 145)
            return kRpcBadArgs;
        if (c.p[354] == 0 && (c.p[208] != 0 || c.Word(204) < size))
            return kRpcShortOutput;
        c.SetWord(204, size);
        if (c.p[354] == 0)
            std::memcpy(c.p + 209, c.p + 16, size);
        return 0;
    }
    case 15: {   // domain at 4, private out at 12 (flag 136), public out at 140 (flag 332)
        EcCurve curve(c.Word(4));
        if (curve.group == nullptr)
            return kRpcBadArgs;
        BIGNUM *d = BN_new();
        EC_POINT *q = EC_POINT_new(curve.group);
        // The draw covers 0 to order - 1, and 0 is reported as a failure. The public point is the
        // scalar times the generator.
        bool ok = BN_rand_range(d, EC_GROUP_get0_order(curve.group)) == 1 && !BN_is_zero(d) &&
                  EC_POINT_mul(curve.group, q, d, nullptr, nullptr, curve.ctx) == 1;
        if (ok && c.p[136] == 0)
            WriteEcPriv(c.p + 12, c.Word(4), d, curve.Bytes());
        if (ok && c.p[332] == 0)
            ok = WriteEcPub(c.p + 140, c.Word(4), curve, q);
        EC_POINT_free(q);
        BN_clear_free(d);
        return ok ? 0 : kRpcFailed;
    }
    default:
        return kRpcBadArgs;
    }
}

uint32_t AppletRpc(RpcCall &c, uint16_t fn, uint32_t *result)
{
    AppletState &st = State();
    // Problems with the image are reported in the result word while the call itself succeeds: 1
    // for no image, 2 for an applet that is built in or already loaded. The set is the one the
    // primary applet's load command uses.
    if (fn == 1) {   // words at 4..27: image address, image size, four reserved
        const uint8_t *image = Host(c.Word(4));
        uint32_t size = c.Word(8);
        AppletId id;
        if (image == nullptr || size <= kImageHeader || std::memcmp(image, "APLT", 4) != 0) {
            *result = 1;
            return 0;
        }
        std::memcpy(id.data(), image + 4, id.size());
        *result = BuiltIn(id) || !st.loaded.insert(id).second ? 2 : 0;
        return 0;
    }
    // Unload: identifier at 4 (flag 20); no identifier unloads every loaded applet.
    if (c.p[20] != 0) {
        // Built-in applets are never put in the set, so they stay available.
        st.loaded.clear();
        *result = 0;
        return 0;
    }
    AppletId id;
    std::memcpy(id.data(), c.p + 4, id.size());
    *result = st.loaded.erase(id) == 1 ? 0 : 3;
    return 0;
}

constexpr uint32_t kLifeCycleSecure = 5;
constexpr uint32_t kFwVersion = 0x00010200;
constexpr uint32_t kFwBuild = 0x20261214;

int SepRpc(const WireCommand &cmd, uint8_t *rec)
{
    uint16_t agent = static_cast<uint16_t>(ReadField(cmd, rec, "agentId"));
    uint16_t fn = static_cast<uint16_t>(ReadField(cmd, rec, "funcId"));
    const RpcRow *row = nullptr;
    for (const RpcRow &r : kRpcRows)
        if (r.agent == agent && r.fn == fn)
            row = &r;
    // An unknown function is the one case reported as an errno value; later problems are written
    // to the record's err field.
    if (row == nullptr)
        return ENOSYS;
    // The memory references follow the first word of the request, hence rec + 4.
    RpcCall c{Host(ReadField(cmd, rec, "params")), ReadField(cmd, rec, "paramsSize"), rec + 4};
    auto answer = [&](uint32_t engineCode) {
        WriteField(cmd, rec, "err", engineCode);
        return 0;
    };
    // The order matters: the record's first word is read only after the pointer and the size have
    // been accepted. The exact size match is what allows the handlers to use fixed offsets.
    if (c.p == nullptr || c.size != row->size || c.Word(0) != row->refs)
        return answer(kRpcBadArgs);
    uint32_t result = 0;
    uint32_t code = 0;
    switch (agent) {
    case 1: code = KeyWrap(c, fn == 1); break;
    case 2: code = RsaCall(c, fn, &result); break;
    case 3: code = AppletRpc(c, fn, &result); break;
    case 4: code = EccCall(c, fn, &result); break;
    case 5: code = Rc4Call(c, fn); break;
    case 6:
        if (fn == 1) {
            // A nonzero flag in the record makes the answer 0 instead of the value; the two
            // version words below follow the same rule.
            c.SetWord(4, c.p[8] == 0 ? kLifeCycleSecure : 0);
        } else {
            c.SetWord(4, c.p[8] == 0 ? kFwVersion : 0);
            c.SetWord(12, c.p[16] == 0 ? kFwBuild : 0);
        }
        break;
    case 7: code = RandomCall(c, fn); break;
    case 8: code = KdfCall(c); break;
    case 9: code = fn == 2 ? DhSecret(c) : DhCheck(c, &result); break;
    case 10:   // h request at 4, h outcome at 6 (flag 8): every requested test passes
        if (c.p[8] == 0)
            c.SetHalf(6, c.Half(4));
        break;
    }
    if (code == 0)
        c.SetWord(row->size - 4, result);
    return answer(code);
}

// ---- Session service ---------------------------------------------------------------------

int EngineRefusal(const WireCommand &cmd, uint8_t *rec, uint32_t reason)
{
    // The request itself was carried out, so 0 is returned, and the caller learns of the refusal
    // from origin and reason.
    WriteField(cmd, rec, "origin", kOriginTee);
    WriteField(cmd, rec, "err", reason);
    return 0;
}

AppletId ReadAppletId(const WireCommand &cmd, const uint8_t *rec)
{
    std::vector<uint8_t> bytes = ReadBytes(cmd, rec, "appletId");
    AppletId id;
    std::memcpy(id.data(), bytes.data(), id.size());
    return id;
}

int SessionOpen(const WireCommand &cmd, uint8_t *rec)
{
    AppletState &st = State();
    AppletId id = ReadAppletId(cmd, rec);
    // The checks run in a fixed order, and the first that fails decides the reason: authentication
    // method, applet known, free session, parameters.
    if (static_cast<int32_t>(ReadField(cmd, rec, "authMethod")) != 0)
        return EngineRefusal(cmd, rec, kReasonWrongApplet);
    if (!BuiltIn(id) && st.loaded.count(id) == 0)
        return EngineRefusal(cmd, rec, kReasonNoApplet);
    if (st.sessions.size() >= kMaxSessions)
        return EngineRefusal(cmd, rec, kReasonNoResources);
    Invocation inv;
    // No applet reads the parameters at opening, but a block that would be refused for a command
    // is refused here too.
    if (!inv.Load(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonBadParams);
    // Taken after all checks, so a refused open uses up no id.
    int32_t sessionId = st.nextSession++;
    st.sessions[sessionId] = Session{id, {}, 0, false};
    WriteField(cmd, rec, "sessionId", static_cast<uint32_t>(sessionId));
    WriteField(cmd, rec, "origin", kOriginApplet);
    WriteField(cmd, rec, "err", 0);
    return 0;
}

int SessionClose(const WireCommand &cmd, uint8_t *rec)
{
    int32_t sessionId = static_cast<int32_t>(ReadField(cmd, rec, "sessionId"));
    // Erasing the session also drops a secure-channel reply that was not fetched. An unknown id
    // gives EINVAL.
    return State().sessions.erase(sessionId) == 1 ? 0 : EINVAL;
}

int CommandInvoke(const WireCommand &cmd, uint8_t *rec)
{
    AppletState &st = State();
    auto it = st.sessions.find(static_cast<int32_t>(ReadField(cmd, rec, "sessionId")));
    if (it == st.sessions.end())
        return EngineRefusal(cmd, rec, kReasonNoSession);
    // The caller repeats the applet's identifier with each command, and it must be the one the
    // session was opened for.
    if (it->second.applet != ReadAppletId(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonWrongApplet);
    Invocation inv;
    if (!inv.Load(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonBadParams);
    uint32_t result = RunApplet(it->second, ReadField(cmd, rec, "commandId"), inv);
    // Runs whatever the applet answered, so values set before a refusal are passed back as well.
    inv.Store(cmd, rec);
    WriteField(cmd, rec, "origin", kOriginApplet);
    WriteField(cmd, rec, "err", result);
    return 0;
}

} // namespace

int AppletEngineRun(const WireCommand &cmd, uint8_t *record)
{
    switch (cmd.nr) {
    case kNrSessionOpen: return SessionOpen(cmd, record);
    case kNrSessionClose: return SessionClose(cmd, record);
    case kNrCommandInvoke: return CommandInvoke(cmd, record);
    case kNrSepRpc: return SepRpc(cmd, record);
    default: return ENOSYS;
    }
}

void AppletEngineReset()
{
    // Replaces everything at once: sessions, loaded applets, tokens and the disk key digest are
    // gone, and session ids start at 0x100 again.
    State() = AppletState{};
}

} // namespace sepq
