// A transfer context over the services stand-in in manual mode, with ranges whose page tables a
// test lays out, and builders of transfer commands and surfaces; each command is run as one
// firmware step.
#ifndef TESTS_SVCBRIDGE_TRANSFER_ENGINE_FIXTURE_H
#define TESTS_SVCBRIDGE_TRANSFER_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "svcbridge.h"
#include "svcbridge_kick.h"
#include "svcbridge_test.h"
#include "svcbridge_tq.h"

namespace transfer_engine_test {

constexpr uint32_t kR32 = 52, kR32G32 = 18, kR8 = 77, kRGBA32 = 3, kR32F = 51;

class TransferEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A physical allocation of `pages` pages shown by a range of as many pages; pageMap[i] names
    // the physical page of virtual page i (-1: left unmapped); every page zeroed. Returns the
    // descriptor.
    LMCSRV_MEMDESC Range(uint32_t pages, std::vector<int> pageMap);
    // A range of `pages` pages mapped in order.
    LMCSRV_MEMDESC Pages(uint32_t pages);
    uint8_t* PhysPage(size_t allocation, uint32_t page);
    // A linear surface whose rectangle is all of it.
    static TQ_SURFACE Surface(LMCSRV_MEMDESC desc, uint32_t offset, uint32_t width, uint32_t height,
                              uint32_t format, uint32_t layout = 0);
    std::unique_ptr<TQ_COMMAND> Command();
    std::unique_ptr<TQ_COMMAND> Fill(const TQ_SURFACE& dst, uint32_t value);
    std::unique_ptr<TQ_COMMAND> Copy(const TQ_SURFACE& src, const TQ_SURFACE& dst);
    // Queues and runs the command; the step the firmware recorded.
    SvcFirmwareStep Run(TQ_COMMAND* c);

    LMCSRV_CONNECTION conn = nullptr;
    LMCSRV_DEVMEM_CONTEXT devmem = nullptr;
    LMCSRV_SYNC_PRIM_CONTEXT syncs = nullptr;
    LMCSRV_SYNC_PRIM done = nullptr;
    QLX_TRANSFER_CONTEXT tq = nullptr;
    LMCSRV_HEAP general = nullptr;
    std::vector<LMCSRV_PHYS_ALLOC> physicals;
    std::vector<LMCSRV_VIRT_RANGE> ranges;
    std::vector<LMCSRV_MEMDESC> descs;
};

}  // namespace transfer_engine_test

#endif
