// Fixture of the cryptographic API tests: the library opened through its own entry, hex
// helpers for published vectors, and readers of the records the engine was sent.
#ifndef TESTS_SECENGINE_VANT_FIXTURE_H
#define TESTS_SECENGINE_VANT_FIXTURE_H

#include <string>
#include <vector>

#include "devnodes/sepq_wire.h"
#include "se_fixture.h"
#include "secengine/vant.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string &hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline Bytes Concat(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline uint32_t AddrOf(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

class VantTest : public SecEngineTest {
protected:
    void SetUp() override
    {
        SecEngineTest::SetUp();
        ASSERT_EQ(KVQ_SxlibInit(), 0u);
    }

    // A numeric field of the last record sent with command nr.
    static uint32_t Sent(uint32_t nr, const char *field)
    {
        sepq::IoctlRecord io = LastIoctl(nr);
        return io.in.empty() ? 0xDEADBEEF : sepq::ReadField(*sepq::FindCommand(nr), io.in.data(), field);
    }

    static Bytes SentBytes(uint32_t nr, const char *field, size_t count)
    {
        sepq::IoctlRecord io = LastIoctl(nr);
        if (io.in.empty())
            return {};
        Bytes all = sepq::ReadBytes(*sepq::FindCommand(nr), io.in.data(), field);
        return Bytes(all.begin(), all.begin() + static_cast<long>(count));
    }

    // The engine context the library placed in a user buffer.
    static uint32_t EngineCtx(const void *buffer)
    {
        const uint32_t *header = static_cast<const uint32_t *>(buffer);
        return AddrOf(buffer) + header[2];
    }
};

#endif
