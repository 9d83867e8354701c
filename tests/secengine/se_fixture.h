// Shared fixture of the security-engine tests: a closed library, a fresh emulated engine and
// an empty syslog capture before each test; no descriptor may stay open after it.
#ifndef TESTS_SECENGINE_SE_FIXTURE_H
#define TESTS_SECENGINE_SE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devnodes/devnodes_control.h"
#include "devnodes/sepq_control.h"
#include "devnodes/syslog_capture.h"
#include "secengine/kvq_sxlib.h"
#include "secengine/kvqdi.h"

// An address the library only passes on; the engine never dereferences it in these tests.
inline void *FakeAddr(uint32_t a)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(a));
}

class SecEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KvqDI_Close();
        KVQ_SxlibSetPriority(0);
        devnodes::Reset();
        devnodes::ClearSyslog();
    }

    void TearDown() override
    {
        KvqDI_Close();
        EXPECT_EQ(devnodes::LiveFiles(), 0u) << "a queue descriptor leaked";
    }

    static std::vector<std::string> SyslogTexts()
    {
        std::vector<std::string> texts;
        for (const auto &line : devnodes::SyslogLines())
            texts.push_back(line.text);
        return texts;
    }

    // The last ioctl the engine saw with command number nr; fails the test when there is none.
    static sepq::IoctlRecord LastIoctl(uint32_t nr)
    {
        auto log = sepq::Log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if ((it->request & 0xFF) == nr)
                return *it;
        ADD_FAILURE() << "no ioctl with number " << nr;
        return sepq::IoctlRecord{};
    }

    static size_t IoctlCount() { return sepq::Log().size(); }

    static uint32_t U32(const std::vector<uint8_t> &rec, size_t offset)
    {
        uint32_t v = 0;
        if (offset + 4 <= rec.size())
            std::memcpy(&v, rec.data() + offset, 4);
        return v;
    }
};

#endif
