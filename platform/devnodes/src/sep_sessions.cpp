/*
 * The simulated engine's session service: session open and close, command invocation with its
 * parameter block, and the dispatch of each command to the session's applet; SEP_RPC requests
 * go to the RPC service (sep_rpc.cpp). Records are decoded through the wire tables
 * (sepq_wire.cpp), never through libsecengine's structures.
 *
 * Engine refusals (origin 3) use the session service's reason numbers; an applet's own failure
 * (origin 4) is a TEE result or a token-store result.
 */
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sep_applets.h"
#include "sep_engine.h"
#include "sep_engine_internal.h"
#include "sep_rpc.h"

namespace sepq {
namespace applets {

const AppletId kPrimary = {0x00, 0xDE, 0xFA, 0x01, 0xDE, 0xFA, 0x02, 0xDE,
                           0xFA, 0x03, 0xDE, 0xFA, 0x04, 0xDE, 0xFA, 0xFF};
const AppletId kDiskEnc = {'O', 'R', 'B', 'E', 'X', ' ', 'D', 'I', 'S', 'K', ' ', 'E', 'N', 'C', '0', '1'};
const AppletId kSecChannel = {'O', 'R', 'B', 'E', 'X', '_', 'S', 'E', 'C', 'C', 'H', 'A', 'N', 'N', 'E', 'L'};

namespace {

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
constexpr size_t kMaxSessions = 16;

// Ids start at 0x100 and go up by one with each successful open, so closing a session does not
// free its id for a later one.
struct Sessions {
    int32_t nextSession = 0x100;
    std::map<int32_t, Session> sessions;
};

Sessions &SessionTable()
{
    // Created on first use and never deleted, so no destructor runs on it at exit. A reset assigns
    // a new value to this same object.
    static Sessions *sessions = new Sessions;
    return *sessions;
}

// Only the secure channel is given the session, because its command 2 hands over what command 1
// left there. An applet that was admitted through Loaded() and matches none of these ids can hold
// a session, but its commands all end in kTaNotSupported.
uint32_t RunApplet(Session &session, uint32_t command, Invocation &inv)
{
    if (session.applet == kPrimary)
        return command == 0x8000 || command == 0x8001 ? LoaderCommand(command, inv) : TokenCommand(command, inv);
    if (session.applet == kDiskEnc)
        return DiskEncCommand(command, inv);
    if (session.applet == kSecChannel)
        return SecChannelCommand(session, command, inv);
    return kTaNotSupported;
}

// Returns 0 because the call itself went through: the caller learns of the refusal from origin and
// err in the record, not from the return value.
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
    // Copies a full id whatever the vector's length, so the wire table's appletId field must be at
    // least as long as AppletId.
    std::memcpy(id.data(), bytes.data(), id.size());
    return id;
}

// Every check comes before the id is taken, so a refused open changes neither the table nor
// nextSession. With 16 sessions open, the next open gets kReasonNoResources until one closes.
int SessionOpen(const WireCommand &cmd, uint8_t *rec)
{
    Sessions &st = SessionTable();
    AppletId id = ReadAppletId(cmd, rec);
    if (static_cast<int32_t>(ReadField(cmd, rec, "authMethod")) != 0)
        return EngineRefusal(cmd, rec, kReasonWrongApplet);
    if (!BuiltIn(id) && !Loaded(id))
        return EngineRefusal(cmd, rec, kReasonNoApplet);
    if (st.sessions.size() >= kMaxSessions)
        return EngineRefusal(cmd, rec, kReasonNoResources);
    // The parameters are decoded only to reject a malformed block; no applet runs on open.
    Invocation inv;
    if (!inv.Load(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonBadParams);
    int32_t sessionId = st.nextSession++;
    st.sessions[sessionId] = Session{id, {}};
    WriteField(cmd, rec, "sessionId", static_cast<uint32_t>(sessionId));
    WriteField(cmd, rec, "origin", kOriginApplet);
    WriteField(cmd, rec, "err", 0);
    return 0;
}

// An unknown or already closed id gives EINVAL as the call's own result, with nothing written to
// the record. Closing also drops a secure-channel reply that was not collected.
int SessionClose(const WireCommand &cmd, uint8_t *rec)
{
    int32_t sessionId = static_cast<int32_t>(ReadField(cmd, rec, "sessionId"));
    return SessionTable().sessions.erase(sessionId) == 1 ? 0 : EINVAL;
}

int CommandInvoke(const WireCommand &cmd, uint8_t *rec)
{
    Sessions &st = SessionTable();
    auto it = st.sessions.find(static_cast<int32_t>(ReadField(cmd, rec, "sessionId")));
    if (it == st.sessions.end())
        return EngineRefusal(cmd, rec, kReasonNoSession);
    // The caller repeats the applet id with each command, and it must match the one the session
    // was opened with.
    if (it->second.applet != ReadAppletId(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonWrongApplet);
    Invocation inv;
    if (!inv.Load(cmd, rec))
        return EngineRefusal(cmd, rec, kReasonBadParams);
    uint32_t result = RunApplet(it->second, ReadField(cmd, rec, "commandId"), inv);
    // Runs whatever the result, so values an applet set before failing still reach the caller.
    inv.Store(cmd, rec);
    WriteField(cmd, rec, "origin", kOriginApplet);
    WriteField(cmd, rec, "err", result);
    return 0;
}

} // namespace

// Stops at the first bad slot and leaves the earlier ones filled in, so callers must drop the
// Invocation when this returns false.
bool Invocation::Load(const WireCommand &cmd, const uint8_t *rec)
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
            // With memId -1 the address is used directly and must be mapped for the whole size; an
            // empty buffer skips that check, so its mem must not be dereferenced. With any other
            // memId the address is an offset into that DMA region.
            if (memId == -1) {
                if (q.size != 0 && !engine::Mapped(address, q.size))
                    return false;
                q.mem = engine::Ptr(address);
            } else {
                DmaRegion region;
                // The directions are bit masks: asking for 3 on a region that allows 1 leaves bit
                // 2 and is refused. Testing the offset first keeps the subtraction from wrapping,
                // and avoids adding address and size, which could overflow. In a region of 0x1000
                // bytes, offset 0xF00 with size 0x100 fits, while size 0x101 is refused.
                if (!EngineDmaLookup(memId, &region) || (q.dir & ~region.dir) != 0 || address > region.size ||
                    q.size > region.size - address)
                    return false;
                q.mem = engine::Ptr(region.address + address);
            }
        } else if (q.kind != 0) {
            return false;
        }
    }
    return true;
}

// Writes back only slots marked valueSet, leaving the others as the caller sent them. Buffers need
// no copy here, since applets write through mem.
void Invocation::Store(const WireCommand &cmd, uint8_t *rec) const
{
    for (int i = 0; i < 4; i++) {
        if (!p[i].valueSet)
            continue;
        std::string slot = "params.slot" + std::to_string(i) + ".";
        WriteField(cmd, rec, slot + "a", p[i].a);
        WriteField(cmd, rec, slot + "b", p[i].b);
    }
}

bool SessionOpenTo(const AppletId &id)
{
    for (const auto &entry : SessionTable().sessions)
        if (entry.second.applet == id)
            return true;
    return false;
}

} // namespace applets

int AppletEngineRun(const WireCommand &cmd, uint8_t *record)
{
    switch (cmd.nr) {
    case applets::kNrSessionOpen: return applets::SessionOpen(cmd, record);
    case applets::kNrSessionClose: return applets::SessionClose(cmd, record);
    case applets::kNrCommandInvoke: return applets::CommandInvoke(cmd, record);
    case applets::kNrSepRpc: return RpcRun(cmd, record);
    default: return ENOSYS;
    }
}

void AppletEngineReset()
{
    // Ids start again at 0x100, so an id from before the reset can later name a different session.
    applets::SessionTable() = applets::Sessions{};
    applets::ResetTokenStore();
    applets::ResetLoader();
    applets::ResetDiskKey();
    rpc::ResetOps();
}

} // namespace sepq
