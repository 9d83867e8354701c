// The submission tests' fixture: a SubmitWorld with the firmware in manual mode, a log capture,
// and checks at tear-down that no prim, kick or descriptor was left behind and that the firmware
// refused no work of the test (unless it called ExpectFirmwareFaults).
#ifndef TESTS_VESK_SUBMIT_FIXTURE_H
#define TESTS_VESK_SUBMIT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_faults.h"
#include "submit_world.h"

// Begins, adds `graphics` graphics sub-commands and ends.
void RecordGraphics(VkCommandBuffer cmd, uint32_t graphics);

class SubmitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<std::string> Log() const;  // message texts since SetUp, at error and warning level
    bool Logged(const std::string& text) const;
    // The ops of a logged kick's op record.
    static std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> Ops(const std::vector<uint8_t>& bytes);
    static std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> Ops(const LMCSRV_CLIENT_SYNC_PRIM_OP* ops, uint32_t n);
    void ZeroCounters();  // every kind's next value is kind << 24
    void ExpectFirmwareFaults() { faults_.Expect(); }

    SubmitWorld w_;
    std::vector<VkFence> fences_;
    std::vector<VkSemaphore> semaphores_;
    int openFds_ = 0;

private:
    FirmwareFaultCheck faults_;
};


#endif
