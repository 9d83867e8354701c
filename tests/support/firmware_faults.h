// The check the shared fixtures of the driver tests make around each test: a test whose run left
// a firmware fault (a control stream or a transfer command the services stand-in's firmware
// refused: its kick wrote nothing) fails, unless it said it expects one. A fixture calls Begin in
// SetUp and End in TearDown, once the test's work has finished; a test that feeds the firmware
// what it must refuse calls Expect.
#ifndef TESTS_SUPPORT_FIRMWARE_FAULTS_H
#define TESTS_SUPPORT_FIRMWARE_FAULTS_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "svcbridge_test.h"

class FirmwareFaultCheck {
public:
    void Begin() {
        start_ = SvcTestFirmwareFaultCount();
        expected_ = false;
    }
    void Expect() { expected_ = true; }
    // The faults since Begin.
    uint64_t Count() const { return SvcTestFirmwareFaultCount() - start_; }
    void End() const {
        const uint64_t faults = Count();
        if (expected_ || faults == 0) return;
        std::vector<std::string> reasons = SvcTestFirmwareFaults();
        if (reasons.size() > faults) reasons.erase(reasons.begin(), reasons.end() - static_cast<ptrdiff_t>(faults));
        ADD_FAILURE() << "the firmware refused " << faults << " kick(s) of this test:\n"
                      << ::testing::PrintToString(reasons);
    }

private:
    uint64_t start_ = 0;
    bool expected_ = false;
};

#endif
