#include "app_hint.h"
#include "submit_fixture.h"

#include <algorithm>
#include <cstring>

#include "android_test.h"
#include "core/init.h"
#include "core/sync.h"
#include "util/host_alloc.h"
#include "util/log.h"

// A failed ASSERT leaves only this helper; the calling test carries on.
void RecordGraphics(VkCommandBuffer cmd, uint32_t graphics) {
    ASSERT_TRUE(RecordGraphicsSubCommands(cmd, graphics));
}

void SubmitTest::SetUp() {
    AndroidLogSetEcho(false);
    SvcTestReset();
    SvcTestFirmwareSetManual(true);
    SvcTestFirmwareClearHistory();
    faults_.Begin();
    SetAppHint(&VESK_APP_HINTS::ui32Serialize, 0);
    openFds_ = OpenFdCount();
    ASSERT_TRUE(w_.Create());
    // Cleared after Create, so tests see only their own messages.
    AndroidLogClear();
    VeskSetDebugLevel(1);
    SvcTestClearCalls();
}

void SubmitTest::TearDown() {
    SvcTestFirmwareRunReady();
    EXPECT_EQ(SvcTestFirmwarePending(), 0u);
    VeskSetDebugLevel(999);
    for (VkFence f : fences_) vkDestroyFence(w_.device, f, nullptr);
    for (VkSemaphore s : semaphores_) vkDestroySemaphore(w_.device, s, nullptr);
    w_.Destroy();
    SvcTestFirmwareSetManual(false);
    SetAppHint(&VESK_APP_HINTS::ui32Serialize, 0);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), 0);
    EXPECT_EQ(SvcTestLiveHandles("kick"), 0);
    EXPECT_EQ(SvcTestSyncPrimMisuse(), 0);
    EXPECT_EQ(OpenFdCount(), openFds_) << "a descriptor leaked";
    faults_.End();
    SvcTestReset();
    AndroidLogSetEcho(true);
}

std::vector<std::string> SubmitTest::Log() const {
    std::vector<std::string> out;
    auto recs = AndroidLogCaptured();
    // Relies on records coming in pairs with the text second: of four records, 1 and 3 are kept.
    for (size_t i = 1; i < recs.size(); i += 2) out.push_back(recs[i].text);
    return out;
}

bool SubmitTest::Logged(const std::string& text) const {
    auto texts = Log();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> SubmitTest::Ops(const std::vector<uint8_t>& bytes) {
    // The division drops a trailing partial op.
    std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> out(bytes.size() / sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(out[0]));
    return out;
}

std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> SubmitTest::Ops(const LMCSRV_CLIENT_SYNC_PRIM_OP* ops, uint32_t n) {
    return std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP>(ops, ops + n);
}

void SubmitTest::ZeroCounters() {
    // Kind 0 is skipped; kind 9, for example, next yields 0x09000000.
    for (uint32_t k = 1; k < SYNC_COMMAND_KIND_COUNT; ++k) {
        g_aui32SyncCommandCounters[k] = 0;
    }
}
