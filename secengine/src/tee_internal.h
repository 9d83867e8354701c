/*
 * Helpers shared by the TEE services: applet identifiers as they lie in memory and one
 * session-per-call runner over the TEE Client API.
 */
#ifndef SECENGINE_TEE_INTERNAL_H
#define SECENGINE_TEE_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "secengine/tee_client_api.h"

namespace tee {

// The primary applet, which is also the token store.
constexpr uint8_t kPrimaryAppletId[16] = {0x00, 0xDE, 0xFA, 0x01, 0xDE, 0xFA, 0x02, 0xDE,
                                          0xFA, 0x03, 0xDE, 0xFA, 0x04, 0xDE, 0xFA, 0xFF};

inline TEEC_UUID UuidOf(const void *bytes)
{
    TEEC_UUID uuid;
    std::memcpy(&uuid, bytes, sizeof(uuid));
    return uuid;
}

} // namespace tee

#endif
