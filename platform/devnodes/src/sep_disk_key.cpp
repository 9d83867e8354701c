/*
 * The disk-encryption applet: command 5 creates the master key from the caller's 16 bytes,
 * command 6 verifies 16 bytes against it. The applet keeps only a digest of the key.
 */
#include <array>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "sep_applets.h"

namespace sepq {
namespace applets {
namespace {

struct DiskKey {
    bool set = false;
    std::array<uint8_t, 32> digest{};
};

DiskKey &Key()
{
    static DiskKey *key = new DiskKey;
    return *key;
}

std::array<uint8_t, 32> DiskKeyDigest(const uint8_t *key)
{
    static const char kLabel[] = "disk-enc-master";
    std::vector<uint8_t> message(kLabel, kLabel + sizeof(kLabel));
    message.insert(message.end(), key, key + 16);
    std::array<uint8_t, 32> digest{};
    EVP_Digest(message.data(), message.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

} // namespace

uint32_t DiskEncCommand(uint32_t command, Invocation &inv)
{
    if (command != 5 && command != 6)
        return kTaNotSupported;
    if (!inv.Readable(0) || inv.p[0].size != 16)
        return kTaBadParameters;
    DiskKey &st = Key();
    std::array<uint8_t, 32> digest = DiskKeyDigest(inv.p[0].mem);
    if (command == 5) {
        st.digest = digest;
        st.set = true;
        return kOk;
    }
    if (!st.set)
        return kTaNotFound;
    return digest == st.digest ? kOk : kTaMacInvalid;
}

void ResetDiskKey()
{
    Key() = DiskKey{};
}

} // namespace applets
} // namespace sepq
