// Shared helpers of the TEE tests: decoding the applet records the engine saw through the
// interposer's wire tables, and the identifiers of the engine's applets.
#ifndef TESTS_SECENGINE_TEE_FIXTURE_H
#define TESTS_SECENGINE_TEE_FIXTURE_H

#include <string>
#include <vector>

#include "devnodes/sepq_wire.h"
#include "se_fixture.h"
#include "secengine/tee_client_api.h"
#include "secengine/tee_services.h"

inline const uint8_t kTokenAppletBytes[16] = {0x00, 0xDE, 0xFA, 0x01, 0xDE, 0xFA, 0x02, 0xDE,
                                              0xFA, 0x03, 0xDE, 0xFA, 0x04, 0xDE, 0xFA, 0xFF};

inline TEEC_UUID UuidFromBytes(const uint8_t *bytes)
{
    TEEC_UUID uuid;
    std::memcpy(&uuid, bytes, sizeof(uuid));
    return uuid;
}

class TeeTest : public SecEngineTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(KvqDI_IsOpen(), 0) << "the services close the library again";
        SecEngineTest::TearDown();
    }

    // A field of a logged record as it went in (the library's request).
    static uint32_t In(const sepq::IoctlRecord &rec, const std::string &field)
    {
        const sepq::WireCommand *cmd = sepq::FindCommand(rec.request & 0xFF);
        return sepq::ReadField(*cmd, rec.in.data(), field);
    }
    static uint32_t Out(const sepq::IoctlRecord &rec, const std::string &field)
    {
        const sepq::WireCommand *cmd = sepq::FindCommand(rec.request & 0xFF);
        return sepq::ReadField(*cmd, rec.out.data(), field);
    }
    static std::string Slot(int i, const char *field)
    {
        return "params.slot" + std::to_string(i) + "." + field;
    }
    static std::string Kind(int i) { return "params.kind" + std::to_string(i); }

    // The command numbers of every ioctl logged, in order.
    static std::vector<uint32_t> IoctlNumbers()
    {
        std::vector<uint32_t> nrs;
        for (const auto &rec : sepq::Log())
            nrs.push_back(rec.request & 0xFF);
        return nrs;
    }

    static size_t CountIoctls(uint32_t nr)
    {
        size_t n = 0;
        for (uint32_t got : IoctlNumbers())
            n += got == nr;
        return n;
    }
};

#endif
