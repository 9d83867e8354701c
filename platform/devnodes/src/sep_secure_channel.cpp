/*
 * The secure-channel applet: command 1 takes a request and keeps its reply in the session,
 * command 2 hands the reply over. A request wrapped as tag 0x9999 asks for the serial number:
 * the reply is the same tag with the 16-byte serial. Any other request is answered with its
 * SHA-256. The status word 0x9000 comes back with the reply.
 */
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "sep_applets.h"

namespace sepq {
namespace applets {
namespace {

const uint8_t kSerial[16] = {'S', 'N', 'U', 'M', '-', 'S', 'I', 'M', '-', '0', '0', '0', '0', '0', '0', '1'};
constexpr uint32_t kChannelStatusOk = 0x9000;

} // namespace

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
        session.channel.bytes = reply;
        session.channel.status = kChannelStatusOk;
        session.channel.pending = true;
        inv.SetValue(2, static_cast<uint32_t>(reply.size()), 0);
        return kOk;
    }
    if (command == 2) {
        if (!session.channel.pending)
            return kTaBadState;
        if (!inv.Writable(1) || inv.p[0].a != session.channel.bytes.size() || inv.p[1].size < inv.p[0].a)
            return kTaShortBuffer;
        std::memcpy(inv.p[1].mem, session.channel.bytes.data(), session.channel.bytes.size());
        inv.SetValue(2, session.channel.status, 0);
        session.channel.bytes.clear();
        session.channel.pending = false;
        return kOk;
    }
    return kTaNotSupported;
}

} // namespace applets
} // namespace sepq
