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

#include <openssl/evp.h>

#include "sep_engine.h"

namespace sepq {
namespace {

constexpr uint32_t kNrSessionOpen = 0x17;
constexpr uint32_t kNrSessionClose = 0x18;
constexpr uint32_t kNrCommandInvoke = 0x19;

constexpr uint32_t kOriginTee = 3;
constexpr uint32_t kOriginApplet = 4;

// Session-service reasons.
constexpr uint32_t kReasonNoResources = 3;
constexpr uint32_t kReasonNoSession = 4;
constexpr uint32_t kReasonBadParams = 12;
constexpr uint32_t kReasonWrongApplet = 15;
constexpr uint32_t kReasonNoApplet = 16;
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
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
}

uint32_t Le32(const uint8_t *p)
{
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
constexpr uint32_t kTokGroup = 800;
constexpr uint32_t kTokGroupHeader = 28;
constexpr uint32_t kTokSubgroups = 828;
constexpr uint32_t kTokInfo = 728;
constexpr uint32_t kTokInfoSize = 72;
constexpr uint32_t kSgHeader = 36;
constexpr uint32_t kItemHeader = 16;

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
    if (t.size() < kTokSubgroups || t.size() % 4 != 0)
        return false;
    uint32_t totalWords = uint32_t(t[kTokTotalWords]) | uint32_t(t[kTokTotalWords + 1]) << 8;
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
        if (sg.bytes < kSgHeader || sg.bytes > t.size() - pos)
            return false;
        uint32_t items = Le32(&t[pos + 28]);
        uint32_t at = pos + kSgHeader;
        for (uint32_t i = 0; i < items; i++) {
            if (at + kItemHeader > pos + sg.bytes || std::memcmp(&t[at], "ITEM", 4) != 0)
                return false;
            ItemView item{at, Le32(&t[at + 8]) * 4, Le32(&t[at + 4])};
            uint32_t padding = t[at + 13];
            if (padding > 3 || item.bytes < kItemHeader + padding || item.bytes > pos + sg.bytes - at)
                return false;
            sg.items.push_back(item);
            at += item.bytes;
        }
        if (at != pos + sg.bytes)
            return false;
        view->subgroups.push_back(sg);
        pos += sg.bytes;
    }
    return pos == t.size();
}

uint32_t ItemDataSize(const std::vector<uint8_t> &t, const ItemView &item)
{
    return item.bytes - kItemHeader - t[item.at + 13];
}

// ---- Sessions and parameters -------------------------------------------------------------

struct Session {
    AppletId applet;
    std::vector<uint8_t> pendingReply;   // secure channel: the reply of the first step
    uint32_t pendingStatus = 0;
    bool hasReply = false;
};

struct TokenStore {
    std::map<uint32_t, std::vector<uint8_t>> tokens;
    std::map<uint32_t, std::vector<uint8_t>> temporary;
    bool updating = false;
    std::map<uint32_t, std::vector<uint8_t>> beforeUpdate;
    uint32_t writes = 0;
};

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
    static AppletState *state = new AppletState;
    return *state;
}

bool BuiltIn(const AppletId &id)
{
    return id == kPrimary || id == kDiskEnc || id == kSecChannel;
}

// One parameter of an invocation, resolved to host memory for the memory kind.
struct Param {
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
                if (q.dir < 1 || q.dir > 3)
                    return false;
                if (memId == -1) {
                    if (address == 0 && q.size != 0)
                        return false;
                    q.mem = Host(address);
                } else {
                    DmaRegion region;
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
            if (!p[i].valueSet)
                continue;
            std::string slot = "params.slot" + std::to_string(i) + ".";
            WriteField(cmd, rec, slot + "a", p[i].a);
            WriteField(cmd, rec, slot + "b", p[i].b);
        }
    }

    bool IsValue(int i, bool output = false) const
    {
        return p[i].kind == 1 && (!output || (p[i].dir & 2u) != 0);
    }
    bool Readable(int i) const { return p[i].kind == 2 && (p[i].dir & 1u) != 0; }
    bool Writable(int i) const { return p[i].kind == 2 && (p[i].dir & 2u) != 0; }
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
    TokenStore &s = State().store;
    auto it = s.tokens.find(group);
    if (it != s.tokens.end())
        return &it->second;
    it = s.temporary.find(group);
    return it != s.temporary.end() ? &it->second : nullptr;
}

uint32_t TokenRead(Invocation &inv)
{
    const std::vector<uint8_t> *token = FindToken(inv.p[0].a);
    TokenView view;
    if (token == nullptr || !ParseToken(*token, &view))
        return kTaNotFound;
    const std::vector<uint8_t> &t = *token;
    uint32_t group = inv.p[0].a, subgroupId = inv.p[0].b, itemId = inv.p[1].a;
    int32_t selector = static_cast<int32_t>(inv.p[1].b);
    (void)group;
    if (selector == -100)
        return Reply(inv, &t[kTokInfo], t.size() - kTokInfo, true);
    if (selector == -28)
        return Reply(inv, &t[kTokGroup], kTokGroupHeader);
    std::vector<uint8_t> ids;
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
    if (selector < 0)
        return kTokenInvalid;
    uint32_t dataSize = ItemDataSize(t, *item);
    uint32_t offset = static_cast<uint32_t>(selector);
    if (offset > dataSize)
        return kTokenInvalid;
    return Reply(inv, &t[item->at + kItemHeader + offset], dataSize - offset, true);
}

uint32_t TokenWrite(Invocation &inv, bool temporary)
{
    if (!inv.Readable(3) || inv.p[2].a != inv.p[3].size)
        return kTaBadParameters;
    std::vector<uint8_t> token = inv.Read(3);
    TokenView view;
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
        return s.tokens.erase(inv.p[0].a) + s.temporary.erase(inv.p[0].a) != 0 ? kOk : kTaNotFound;
    case 0x70C9: {
        const std::vector<uint8_t> *token = FindToken(inv.p[0].a);
        TokenView view;
        return token != nullptr && ParseToken(*token, &view) ? kOk : kTaNotFound;
    }
    case 0x70CA:
        for (const auto &entry : s.tokens) {
            TokenView view;
            if (!ParseToken(entry.second, &view))
                return kTokenInvalid;
        }
        return kOk;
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
        for (const auto &entry : s.tokens)
            PutLe32(ids, entry.first);
        return Reply(inv, ids.data(), ids.size());
    }
    case 0x70D0: {
        std::vector<uint8_t> data;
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
    if (!inv.Readable(0) || !inv.IsValue(1) || inv.p[1].a != inv.p[0].size)
        return kTaBadParameters;
    std::vector<uint8_t> image = inv.Read(0);
    if (image.size() <= kImageHeader || std::memcmp(image.data(), "APLT", 4) != 0)
        return kTaBadFormat;
    AppletId id;
    std::memcpy(id.data(), image.data() + 4, id.size());
    if (BuiltIn(id))
        return kTaAccessDenied;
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
    if (!inv.Readable(0) || inv.p[0].size != 16)
        return kTaBadParameters;
    AppletState &st = State();
    std::array<uint8_t, 32> digest = DiskKeyDigest(inv.p[0].mem);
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
    if (!inv.IsValue(0) || !inv.IsValue(2, true) || inv.p[1].kind != 2)
        return kTaBadParameters;
    if (command == 1) {
        if (!inv.Readable(1) || inv.p[0].a != inv.p[1].size)
            return kTaBadParameters;
        std::vector<uint8_t> request = inv.Read(1);
        std::vector<uint8_t> reply;
        if (request.size() >= 4 && request[0] == 0x99 && request[1] == 0x99 &&
            (uint32_t(request[2]) | uint32_t(request[3]) << 8) == request.size() - 4) {
            reply = {0x99, 0x99, sizeof(kSerial), 0x00};
            reply.insert(reply.end(), kSerial, kSerial + sizeof(kSerial));
        } else {
            reply.resize(32);
            EVP_Digest(request.data(), request.size(), reply.data(), nullptr, EVP_sha256(), nullptr);
        }
        session.pendingReply = reply;
        session.pendingStatus = kChannelStatusOk;
        session.hasReply = true;
        inv.SetValue(2, static_cast<uint32_t>(reply.size()), 0);
        return kOk;
    }
    if (command == 2) {
        if (!session.hasReply)
            return kTaBadState;
        if (!inv.Writable(1) || inv.p[0].a != session.pendingReply.size() || inv.p[1].size < inv.p[0].a)
            return kTaShortBuffer;
        std::memcpy(inv.p[1].mem, session.pendingReply.data(), session.pendingReply.size());
        inv.SetValue(2, session.pendingStatus, 0);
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
    return kTaNotSupported;
}

// ---- Session service ---------------------------------------------------------------------

int EngineRefusal(const WireCommand &cmd, uint8_t *rec, uint32_t reason)
{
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
    if (static_cast<int32_t>(ReadField(cmd, rec, "authMethod")) != 0)
        return EngineRefusal(cmd, rec, kReasonWrongApplet);
    if (!BuiltIn(id) && st.loaded.count(id) == 0)
        return EngineRefusal(cmd, rec, kReasonNoApplet);
    if (st.sessions.size() >= kMaxSessions)
        return EngineRefusal(cmd, rec, kReasonNoResources);
    Invocation inv;
    if (!inv.Load(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonBadParams);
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
    return State().sessions.erase(sessionId) == 1 ? 0 : EINVAL;
}

int CommandInvoke(const WireCommand &cmd, uint8_t *rec)
{
    AppletState &st = State();
    auto it = st.sessions.find(static_cast<int32_t>(ReadField(cmd, rec, "sessionId")));
    if (it == st.sessions.end())
        return EngineRefusal(cmd, rec, kReasonNoSession);
    if (it->second.applet != ReadAppletId(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonWrongApplet);
    Invocation inv;
    if (!inv.Load(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonBadParams);
    uint32_t result = RunApplet(it->second, ReadField(cmd, rec, "commandId"), inv);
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
    default: return ENOSYS;
    }
}

void AppletEngineReset()
{
    State() = AppletState{};
}

} // namespace sepq
