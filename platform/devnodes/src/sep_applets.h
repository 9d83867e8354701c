/*
 * What the simulated engine's session service (sep_sessions.cpp) and its applets share: applet
 * identifiers, applet results, the decoded parameters of an invocation and the session record.
 * The applets: the primary applet, which keeps the token store (sep_token_store.cpp) and loads
 * and unloads applet images (sep_applet_loader.cpp); the disk-encryption applet
 * (sep_disk_key.cpp); the secure-channel applet (sep_secure_channel.cpp). Applets loaded at run
 * time open sessions but implement no command.
 *
 * Memory parameters reach an applet already checked against their registration (bounds and
 * directions); an applet bounds every write by the parameter's size.
 */
#ifndef DEVNODES_SEP_APPLETS_H
#define DEVNODES_SEP_APPLETS_H

#include <array>
#include <cstdint>
#include <vector>

#include "devnodes/sepq_wire.h"

namespace sepq {
namespace applets {

using AppletId = std::array<uint8_t, 16>;

extern const AppletId kPrimary;
extern const AppletId kDiskEnc;
extern const AppletId kSecChannel;

// Applet results (an applet's own failure, origin 4).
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

// One parameter of an invocation, resolved to host memory for the memory kind.
struct Param {
    uint32_t kind = 0;   // 0 none, 1 value, 2 memory
    uint32_t dir = 0;
    uint32_t a = 0, b = 0;
    uint8_t *mem = nullptr;
    uint32_t size = 0;
    bool valueSet = false;
};

class Invocation {
public:
    Param p[4];

    // Reads the record's parameter block; false when a memory parameter is not backed by what
    // it names (its registration, its directions, or a readable address).
    bool Load(const WireCommand &cmd, const uint8_t *rec);
    // Writes the values an applet set back into the record.
    void Store(const WireCommand &cmd, uint8_t *rec) const;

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

// The secure channel's reply between its two steps, kept per session.
struct ChannelReply {
    std::vector<uint8_t> bytes;
    uint32_t status = 0;
    bool pending = false;
};

struct Session {
    AppletId applet;
    ChannelReply channel;
};

// Whether a session to the applet is open now (sep_sessions.cpp).
bool SessionOpenTo(const AppletId &id);

// The token store's commands 0x70C3 to 0x70D1 (sep_token_store.cpp).
uint32_t TokenCommand(uint32_t command, Invocation &inv);
void ResetTokenStore();

// Applet images (sep_applet_loader.cpp): "APLT", the 16-byte identifier, then code.
bool BuiltIn(const AppletId &id);
bool Loaded(const AppletId &id);
uint32_t LoaderCommand(uint32_t command, Invocation &inv);
void ResetLoader();

uint32_t DiskEncCommand(uint32_t command, Invocation &inv);
void ResetDiskKey();

uint32_t SecChannelCommand(Session &session, uint32_t command, Invocation &inv);

} // namespace applets
} // namespace sepq

#endif
