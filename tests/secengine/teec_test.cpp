// TEE Client API end to end against the simulated engine: contexts, shared memory, sessions,
// the operation-to-record conversion as the engine decodes it, result and origin mapping, and
// the lifecycle edge cases (double finalize, close without open, shared-memory bounds).
#include <cerrno>

#include "tee_fixture.h"

namespace {

// Checks each TEEC call from both ends: the value it returns, and the ioctl record that reached
// the engine. The fixture gives every test one open context. A test acts through it, then reads
// the last record of a kind with LastIoctl, or counts records with CountIoctls to show that a
// refused call sent nothing. The kinds are 0x14 register memory, 0x16 release it, 0x17 open a
// session, 0x18 close it and 0x19 invoke a command. Shared memory must be released before its
// context is finalized, because teardown expects no DMA registration to be left.
class TeecTest : public TeeTest {
protected:
    // The base fixture goes first, since the context opens a device node that the simulation
    // provides. If the assertion fails, the test body is skipped but TearDown still runs, with the
    // descriptor still at -1.
    void SetUp() override
    {
        TeeTest::SetUp();
        ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
    }

    // Finalizing a context does not lower the engine's count of registrations, so this check
    // catches a test that forgot to release its memory. The base teardown comes last because the
    // count is read from the engine before that.
    void TearDown() override
    {
        TEEC_FinalizeContext(&ctx_);
        EXPECT_EQ(sepq::LiveDmaRegistrations(), 0u);
        TeeTest::TearDown();
    }

    // Opens the token applet with the public login and no operation. The origin may be left null
    // by tests that only need a session.
    TEEC_Result OpenToken(TEEC_Session *session, uint32_t *origin = nullptr)
    {
        TEEC_UUID uuid = UuidFromBytes(kTokenAppletBytes);
        return TEEC_OpenSession(&ctx_, session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, origin);
    }

    // A descriptor of -1 means no open queue. Finalize leaves the same value behind, which makes a
    // repeated finalize harmless.
    TEEC_Context ctx_{-1};
};

TEST_F(TeecTest, ContextIsAQueueDescriptor)
{
    // SetUp has already opened the context, so the log holds exactly that one open. A null name
    // therefore selects the first queue, and the context's fd is the plain descriptor.
    auto opens = devnodes::OpenLog();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, sepq::kQueue0);
    EXPECT_EQ(opens[0].fd, ctx_.fd);

    TEEC_Context other{-1};
    EXPECT_EQ(TEEC_InitializeContext(sepq::kQueue1, &other), TEEC_SUCCESS);
    EXPECT_EQ(devnodes::OpenLog().back().path, sepq::kQueue1);
    TEEC_FinalizeContext(&other);
    EXPECT_EQ(other.fd, -1);
    TEEC_FinalizeContext(&other);   // double finalize: logged by the driver interface, no close
    TEEC_FinalizeContext(nullptr);
    // Three finalize calls have been made, yet only the first had a descriptor to close. The
    // fixture's own context is still open and adds nothing here.
    EXPECT_EQ(devnodes::CloseLog().size(), 1u);

    // After a failed open the descriptor must still read -1, or a later finalize would try to
    // close something that was never opened.
    EXPECT_EQ(TEEC_InitializeContext("/dev/kvq_sep_q9", &other), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(other.fd, -1);
    // The fault hits only new opens of this node. The fixture's context already has its
    // descriptor, so TearDown can still finalize it.
    devnodes::FailOpen(sepq::kQueue0, EACCES);
    EXPECT_EQ(TEEC_InitializeContext(nullptr, &other), TEEC_ERROR_ACCESS_DENIED);
    EXPECT_EQ(TEEC_InitializeContext(nullptr, nullptr), TEEC_ERROR_BAD_PARAMETERS);
}

TEST_F(TeecTest, SharedMemoryRegistration)
{
    uint8_t buffer[48];
    // The initializer runs address, size, flags, context, id. Context and id start out empty
    // because registering fills them in.
    TEEC_SharedMemory shm{buffer, sizeof(buffer), TEEC_MEM_INPUT | TEEC_MEM_OUTPUT, nullptr, -1};
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &shm), TEEC_SUCCESS);
    EXPECT_EQ(shm.context, &ctx_);
    EXPECT_GE(shm.memId, 0);
    sepq::IoctlRecord reg = LastIoctl(0x14);
    // The direction is the flag mask itself: input 1 plus output 2 gives 3.
    EXPECT_EQ(In(reg, "ref.dir"), 3u);
    // The record shows what was sent, so the id is still -1 here. The engine assigns the real one
    // in its reply, which is where shm.memId comes from.
    EXPECT_EQ(static_cast<int32_t>(In(reg, "ref.memId")), -1);
    // Addresses travel as 32-bit fields, so on a 64-bit host the pointer must be cut to its low
    // half before comparing.
    EXPECT_EQ(In(reg, "ref.address"), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)));
    EXPECT_EQ(In(reg, "ref.size"), 48u);
    EXPECT_EQ(sepq::LiveDmaRegistrations(), 1u);

    // Keep the id now, because releasing resets it in the structure and the record could not be
    // checked afterwards.
    int32_t id = shm.memId;
    TEEC_ReleaseSharedMemory(&shm);
    EXPECT_EQ(static_cast<int32_t>(In(LastIoctl(0x16), "memId")), id);
    EXPECT_EQ(sepq::LiveDmaRegistrations(), 0u);
    TEEC_ReleaseSharedMemory(&shm);   // a second release sends nothing
    TEEC_ReleaseSharedMemory(nullptr);
    EXPECT_EQ(CountIoctls(0x16), 1u);

    // The engine refuses an empty registration; the record still names the context.
    TEEC_SharedMemory empty{buffer, 0, TEEC_MEM_INPUT, nullptr, 77};
    // The structure starts with a stale id of 77. The refused call must replace it with -1,
    // otherwise the release below would send a request for memory 77 and the count would rise to
    // 2.
    EXPECT_EQ(TEEC_RegisterSharedMemory(&ctx_, &empty), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(empty.context, &ctx_);
    EXPECT_EQ(empty.memId, -1);
    TEEC_ReleaseSharedMemory(&empty);
    EXPECT_EQ(CountIoctls(0x16), 1u);

    // A finalised context registers nothing, even while the library's own descriptor is open.
    TEEC_Context closed{-1};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &closed), TEEC_SUCCESS);
    TEEC_SharedMemory late{buffer, sizeof(buffer), TEEC_MEM_INPUT, nullptr, -1};
    // This registration is left live on purpose when its context is finalized, to set up the late
    // release below.
    ASSERT_EQ(TEEC_RegisterSharedMemory(&closed, &late), TEEC_SUCCESS);
    TEEC_FinalizeContext(&closed);
    // Opening the library's own descriptor shows that the refusals depend on the context passed
    // in, not on whether some descriptor happens to be open.
    ASSERT_EQ(KVQ_SxlibInit(), 0u);
    // Both counts are taken after the valid registration, so any later change could only come from
    // the two calls that must stay silent.
    size_t registrations = CountIoctls(0x14), frees = CountIoctls(0x16);
    TEEC_ReleaseSharedMemory(&late);   // released after its context: nothing is sent
    EXPECT_EQ(late.memId, -1);
    TEEC_SharedMemory after{buffer, sizeof(buffer), TEEC_MEM_INPUT, nullptr, -1};
    EXPECT_EQ(TEEC_RegisterSharedMemory(&closed, &after), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(after.context, &closed);
    EXPECT_EQ(after.memId, -1);
    EXPECT_EQ(CountIoctls(0x14), registrations);
    EXPECT_EQ(CountIoctls(0x16), frees);
    KVQ_SxlibFini();
    sepq::Reset();   // the engine still counts the registration that went with the descriptor

    EXPECT_EQ(TEEC_RegisterSharedMemory(nullptr, &shm), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(TEEC_RegisterSharedMemory(&ctx_, nullptr), TEEC_ERROR_BAD_PARAMETERS);
    // Allocation is refused even with a live context, so memory can only be shared by registering
    // a buffer the caller already owns.
    EXPECT_EQ(TEEC_AllocateSharedMemory(&ctx_, &shm), 0xFFFF0009u);
    TEEC_RequestCancellation(nullptr);
}

TEST_F(TeecTest, SessionLifecycle)
{
    TEEC_Session session{};
    uint32_t origin = 0;
    ASSERT_EQ(OpenToken(&session, &origin), TEEC_SUCCESS);
    // The origin was cleared to 0 beforehand, so this also proves that a successful open writes
    // it.
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    EXPECT_EQ(session.context, &ctx_);
    EXPECT_GE(session.sessionId, 0);
    EXPECT_EQ(std::memcmp(&session.uuid, kTokenAppletBytes, 16), 0);
    sepq::IoctlRecord open = LastIoctl(0x17);
    // ReadBytes finds the field by name in the layout FindCommand returns for that ioctl number,
    // so the test needs no byte offsets.
    EXPECT_EQ(sepq::ReadBytes(*sepq::FindCommand(0x17), open.in.data(), "appletId"),
              std::vector<uint8_t>(kTokenAppletBytes, kTokenAppletBytes + 16));
    EXPECT_EQ(In(open, "authMethod"), 0u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(In(open, Kind(i)), 0u) << "no operation: an empty parameter block";

    // Every command carries the applet identifier and the session id.
    uint32_t count[2] = {};
    TEEC_SharedMemory shm{count, sizeof(count), TEEC_MEM_OUTPUT, nullptr, -1};
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &shm), TEEC_SUCCESS);
    TEEC_Operation op{};
    // Parameter 0 takes the lowest byte of the packed types. The value in parameter 2 is 8, the
    // byte size of the count array, and matches the memory passed whole in parameter 3.
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_MEMREF_WHOLE);
    op.params[2].value = {sizeof(count), 0};
    op.params[3].memref = {&shm, 0, 0};
    EXPECT_EQ(TEEC_InvokeCommand(&session, 0x70CE, &op, &origin), TEEC_SUCCESS);
    sepq::IoctlRecord invoke = LastIoctl(0x19);
    EXPECT_EQ(static_cast<int32_t>(In(invoke, "sessionId")), session.sessionId);
    EXPECT_EQ(In(invoke, "commandId"), 0x70CEu);
    EXPECT_EQ(sepq::ReadBytes(*sepq::FindCommand(0x19), invoke.in.data(), "appletId"),
              std::vector<uint8_t>(kTokenAppletBytes, kTokenAppletBytes + 16));
    TEEC_ReleaseSharedMemory(&shm);

    // The id is copied before closing so that the close record can be compared with it even if the
    // session structure is changed.
    int32_t id = session.sessionId;
    TEEC_CloseSession(&session);
    EXPECT_EQ(static_cast<int32_t>(In(LastIoctl(0x18), "sessionId")), id);
    TEEC_CloseSession(&session);   // closed: nothing more is sent
    TEEC_CloseSession(nullptr);
    EXPECT_EQ(CountIoctls(0x18), 1u);

    // A command on the closed session: the engine knows no such session.
    EXPECT_EQ(TEEC_InvokeCommand(&session, 0x70CA, nullptr, &origin), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
}

TEST_F(TeecTest, SessionArgumentAndLoginRefusals)
{
    TEEC_Session session{};
    TEEC_UUID uuid = UuidFromBytes(kTokenAppletBytes);
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_OpenSession(nullptr, &session, &uuid, 0, nullptr, nullptr, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
    EXPECT_EQ(TEEC_OpenSession(&ctx_, nullptr, &uuid, 0, nullptr, nullptr, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &session, nullptr, 0, nullptr, nullptr, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(TEEC_InvokeCommand(nullptr, 1, nullptr, &origin), TEEC_ERROR_BAD_PARAMETERS);
    // No session has been opened in this test yet, so a sum of zero covers all the refused opens
    // and the refused invoke together.
    EXPECT_EQ(CountIoctls(0x17) + CountIoctls(0x19), 0u);

    // Logins other than the public one are refused before any request: nothing checks them.
    origin = 0;
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &session, &uuid, 1, "user", nullptr, &origin), TEEC_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
    // The zeroed session began with id 0, which could pass for a real id. The refused open has to
    // overwrite it with -1.
    EXPECT_EQ(session.sessionId, -1);
    EXPECT_EQ(CountIoctls(0x17), 0u);

    // An applet the engine does not have.
    TEEC_UUID unknown = UuidFromBytes(reinterpret_cast<const uint8_t *>("NO SUCH APPLET!!"));
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &session, &unknown, 0, nullptr, nullptr, &origin), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    EXPECT_EQ(session.sessionId, -1);
    TEEC_CloseSession(&session);
    EXPECT_EQ(CountIoctls(0x18), 0u) << "a failed open leaves nothing to close";

    // Close and invoke on a session that was never opened (no context).
    TEEC_Session never{};
    // Id 0 looks valid, so it is the null context alone that makes both calls fail.
    never.sessionId = 0;
    // Clearing the log first lets the comparison below demand exactly two messages, in the order
    // of the two calls.
    devnodes::ClearSyslog();
    TEEC_CloseSession(&never);
    EXPECT_EQ(TEEC_InvokeCommand(&never, 1, nullptr, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{"KvqDI_SepAppSessionClose: Given session is not opened!\n",
                                                       "KvqDI_SepAppCommandInvoke: Given session is not opened!\n"}));
}

TEST_F(TeecTest, OperationBecomesTheEngineParameterBlock)
{
    TEEC_Session session{};
    ASSERT_EQ(OpenToken(&session), TEEC_SUCCESS);
    uint8_t whole[64], part[32], temp[8];
    TEEC_SharedMemory shmWhole{whole, sizeof(whole), TEEC_MEM_OUTPUT, nullptr, -1};
    TEEC_SharedMemory shmPart{part, sizeof(part), TEEC_MEM_INPUT | TEEC_MEM_OUTPUT, nullptr, -1};
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &shmWhole), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &shmPart), TEEC_SUCCESS);

    // The types word holds one byte per parameter, lowest first. In the expected record, kind 0 is
    // empty, 1 a value and 2 memory; direction 1 is in, 2 out and 3 both.
    struct Case {
        uint32_t types;
        uint32_t kinds[4];
        uint32_t dirs[4];
    };
    // The first word, 0x0C0F0603, splits into 3, 6, 0x0F and 0x0C: value in/out, temporary output,
    // partial in/out, whole memory. The whole type names no direction, so its expected 2 comes
    // from the output flag of shmWhole.
    const Case cases[] = {
        {0x0C0F0603, {1, 2, 2, 2}, {3, 2, 3, 2}},
        {0x0E0D0501, {1, 2, 2, 2}, {1, 1, 1, 2}},
        {0x00000702, {1, 2, 0, 0}, {2, 3, 0, 0}},
    };
    for (const Case &c : cases) {
        TEEC_Operation op{};
        op.paramTypes = c.types;
        for (int i = 0; i < 4; i++) {
            uint32_t t = (c.types >> (8 * i)) & 0xFF;
            if (t >= 1 && t <= 3)
                op.params[i].value = {0x100u + i, 0x200u + i};
            else if (t >= 5 && t <= 7)
                op.params[i].tmpref = {temp, sizeof(temp)};
            else if (t == TEEC_MEMREF_WHOLE)
                op.params[i].memref = {&shmWhole, 5, 9};   // size and offset are not used
            else if (t >= 0x0D)
                op.params[i].memref = {&shmPart, 8, 4};
        }
        uint32_t origin = 0;
        // The result is ignored because only the record sent matters here.
        TEEC_InvokeCommand(&session, 0x7FFF, &op, &origin);
        sepq::IoctlRecord rec = LastIoctl(0x19);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(testing::Message() << "types 0x" << std::hex << c.types << " parameter " << i);
            uint32_t t = (c.types >> (8 * i)) & 0xFF;
            EXPECT_EQ(In(rec, Kind(i)), c.kinds[i]);
            EXPECT_EQ(In(rec, Slot(i, "dir")), c.dirs[i]);
            if (t == 1 || t == 3) {
                EXPECT_EQ(In(rec, Slot(i, "a")), 0x100u + i);
                EXPECT_EQ(In(rec, Slot(i, "b")), 0x200u + i);
            } else if (t == 2) {
                // The test stored 0x100 plus the index in this field, so a 0 in the record shows
                // it was dropped and not merely unset.
                EXPECT_EQ(In(rec, Slot(i, "a")), 0u) << "output values are not sent";
            } else if (t >= 5 && t <= 7) {
                // Temporary memory has no registration, so the id is -1 and the address field
                // carries the buffer's own address.
                EXPECT_EQ(static_cast<int32_t>(In(rec, Slot(i, "memId"))), -1);
                EXPECT_EQ(In(rec, Slot(i, "address")), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(temp)));
                EXPECT_EQ(In(rec, Slot(i, "size")), 8u);
            } else if (t == TEEC_MEMREF_WHOLE) {
                EXPECT_EQ(static_cast<int32_t>(In(rec, Slot(i, "memId"))), shmWhole.memId);
                // A whole reference starts at 0 and takes its 64 bytes from the registration, not
                // the 5 and 9 given above.
                EXPECT_EQ(In(rec, Slot(i, "address")), 0u);
                EXPECT_EQ(In(rec, Slot(i, "size")), 64u);
            } else if (t >= 0x0D) {
                EXPECT_EQ(static_cast<int32_t>(In(rec, Slot(i, "memId"))), shmPart.memId);
                // For registered memory the address field holds the offset inside the region, here
                // 4, and the id tells the engine which region is meant.
                EXPECT_EQ(In(rec, Slot(i, "address")), 4u);
                EXPECT_EQ(In(rec, Slot(i, "size")), 8u);
            }
        }
    }
    TEEC_ReleaseSharedMemory(&shmWhole);
    TEEC_ReleaseSharedMemory(&shmPart);
    TEEC_CloseSession(&session);
}

TEST_F(TeecTest, OperationsTheApiRefuses)
{
    TEEC_Session session{};
    ASSERT_EQ(OpenToken(&session), TEEC_SUCCESS);
    uint8_t buffer[32];
    TEEC_SharedMemory shmIn{buffer, sizeof(buffer), TEEC_MEM_INPUT, nullptr, -1};
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &shmIn), TEEC_SUCCESS);
    TEEC_Context other{-1};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &other), TEEC_SUCCESS);
    // This covers the same buffer with the same flags as shmIn, so only the owning context can
    // explain a refusal.
    TEEC_SharedMemory foreign{buffer, sizeof(buffer), TEEC_MEM_INPUT, nullptr, -1};
    ASSERT_EQ(TEEC_RegisterSharedMemory(&other, &foreign), TEEC_SUCCESS);
    TEEC_SharedMemory released{buffer, sizeof(buffer), TEEC_MEM_INPUT, nullptr, -1};
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &released), TEEC_SUCCESS);
    TEEC_ReleaseSharedMemory(&released);

    struct Case {
        const char *name;
        uint32_t types;
        TEEC_RegisteredMemoryReference ref;
    };
    // The region is 32 bytes. Size 8 at offset 28 ends at 36, and offset 33 is outside even with
    // size 0. Size 0xFFFFFFF0 plus offset 0x20 wraps to 0x10 in 32 bits, so a check on the bare
    // sum would let it through. The released references would fit, which leaves the lost
    // registration as the reason.
    const Case cases[] = {
        {"types packed as nibbles", 0xC111, {}},
        {"type 4", 0x04, {}},
        {"type 8", 0x08, {}},
        {"type 11", 0x0B, {}},
        {"type 16", 0x10, {}},
        {"whole memory of another context", 0x0C, {&foreign, 0, 0}},
        {"partial memory of another context", 0x0D, {&foreign, 4, 0}},
        {"no shared memory", 0x0C, {nullptr, 0, 0}},
        {"partial past the end", 0x0D, {&shmIn, 8, 28}},
        {"partial offset past the end", 0x0D, {&shmIn, 0, 33}},
        {"partial size wrapping around", 0x0D, {&shmIn, 0xFFFFFFF0u, 0x20}},
        {"output into input-only memory", 0x0E, {&shmIn, 4, 0}},
        {"released shared memory", 0x0D, {&released, 4, 8}},
        {"released shared memory, whole", 0x0C, {&released, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TEEC_Operation op{};
        op.paramTypes = c.types;
        op.params[0].memref = c.ref;
        uint32_t origin = 0;
        // The count is taken again for each case, so a request that slips through is blamed on the
        // right one.
        size_t before = CountIoctls(0x19);
        EXPECT_EQ(TEEC_InvokeCommand(&session, 1, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(origin, TEEC_ORIGIN_API);
        EXPECT_EQ(CountIoctls(0x19), before) << "refused before any request";
    }
    // The same whole-memory check applies at session open.
    TEEC_Operation op{};
    op.paramTypes = TEEC_MEMREF_WHOLE;
    op.params[0].memref = {&foreign, 0, 0};
    TEEC_Session second{};
    TEEC_UUID uuid = UuidFromBytes(kTokenAppletBytes);
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_OpenSession(&ctx_, &second, &uuid, 0, nullptr, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);

    // Release has to come before finalizing the owning context. In the other order nothing would
    // be sent, and TearDown would find the registration still counted.
    TEEC_ReleaseSharedMemory(&foreign);
    TEEC_FinalizeContext(&other);
    TEEC_ReleaseSharedMemory(&shmIn);
    TEEC_CloseSession(&session);
}

// How the engine's and the applet's answers become results and origins.
TEST_F(TeecTest, ResultAndOriginMapping)
{
    TEEC_Session session{};
    ASSERT_EQ(OpenToken(&session), TEEC_SUCCESS);
    struct Case {
        uint32_t engineCode;
        uint32_t driverOrigin;
        TEEC_Result result;
        uint32_t origin;
    };
    // Columns are engine code, origin in the reply, expected result, expected origin. Code 12 from
    // origin 3 is translated to bad parameters, but from origin 4, the applet, it comes back as 12
    // because applet codes pass unchanged. Origins 5 and 6 are reported as 3, and the unknown 9 as
    // 1.
    const Case cases[] = {
        {12, 3, TEEC_ERROR_BAD_PARAMETERS, 3}, {2, 3, TEEC_ERROR_GENERIC, 3},
        {3, 3, TEEC_ERROR_OUT_OF_MEMORY, 3},   {4, 3, TEEC_ERROR_ITEM_NOT_FOUND, 3},
        {5, 3, TEEC_ERROR_ITEM_NOT_FOUND, 3},  {7, 3, TEEC_ERROR_GENERIC, 3},
        {8, 3, TEEC_ERROR_ITEM_NOT_FOUND, 3},  {15, 3, TEEC_ERROR_ACCESS_DENIED, 3},
        {16, 5, TEEC_ERROR_ITEM_NOT_FOUND, 3}, {17, 6, TEEC_ERROR_GENERIC, 3},
        {18, 2, TEEC_ERROR_ACCESS_DENIED, 2},  {19, 3, TEEC_ERROR_GENERIC, 3},
        {12, 9, TEEC_ERROR_BAD_PARAMETERS, 1}, {0xCAB1A205, 4, 0xCAB1A205, 4},
        {12, 4, 12, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "engine code " << c.engineCode << " origin " << c.driverOrigin);
        // The hook takes its case by value, so it holds no reference to the loop variable. It
        // changes only invoke replies and returns err as it came, so the call itself still
        // succeeds.
        sepq::SetReplyHook([c](uint32_t nr, uint8_t *rec, int err) {
            if (nr == 0x19) {
                const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
                sepq::WriteField(cmd, rec, "err", c.engineCode);
                sepq::WriteField(cmd, rec, "origin", c.driverOrigin);
            }
            return err;
        });
        uint32_t origin = 0;
        EXPECT_EQ(TEEC_InvokeCommand(&session, 0x70CA, nullptr, &origin), c.result);
        EXPECT_EQ(origin, c.origin);
    }
    // The hook must go before the errno cases, which are to be judged without a rewritten reply.
    sepq::SetReplyHook(nullptr);

    // Driver failures, judged by errno.
    struct ErrnoCase {
        int err;
        TEEC_Result result;
    };
    // E2BIG stands for an errno without a mapping of its own and falls back to the generic error.
    const ErrnoCase errnoCases[] = {
        {ENOENT, TEEC_ERROR_ITEM_NOT_FOUND}, {EIO, TEEC_ERROR_COMMUNICATION}, {ENOMEM, TEEC_ERROR_OUT_OF_MEMORY},
        {EACCES, TEEC_ERROR_ACCESS_DENIED},  {ENOSYS, TEEC_ERROR_NOT_SUPPORTED}, {EINVAL, TEEC_ERROR_BAD_PARAMETERS},
        {E2BIG, TEEC_ERROR_GENERIC},
    };
    for (const ErrnoCase &c : errnoCases) {
        SCOPED_TRACE(c.err);
        sepq::SetErrno(0x19, c.err);
        uint32_t origin = 0;
        EXPECT_EQ(TEEC_InvokeCommand(&session, 0x70CA, nullptr, &origin), c.result);
        EXPECT_EQ(origin, TEEC_ORIGIN_API) << "the record's origin as the library set it";
    }
    sepq::ClearFaults();
    TEEC_CloseSession(&session);
}

TEST_F(TeecTest, ValueOutputsComeBack)
{
    // The secure-channel applet answers its first step with the reply size in a value output.
    TEEC_Session session{};
    const uint8_t *id = reinterpret_cast<const uint8_t *>("ORBEX_SECCHANNEL");
    TEEC_UUID uuid = UuidFromBytes(id);
    ASSERT_EQ(TEEC_OpenSession(&ctx_, &session, &uuid, 0, nullptr, nullptr, nullptr), TEEC_SUCCESS);
    uint8_t request[6] = {1, 2, 3, 4, 5, 6};
    TEEC_SharedMemory shm{request, sizeof(request), TEEC_MEM_INPUT, nullptr, -1};
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &shm), TEEC_SUCCESS);
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_WHOLE, TEEC_VALUE_OUTPUT, TEEC_VALUE_INOUT);
    op.params[0].value = {sizeof(request), 0x55};
    op.params[1].memref = {&shm, 0, 0};
    // The output slot starts with marker values, so 32 and 0 afterwards prove that both halves
    // were written from the reply.
    op.params[2].value = {0xDEAD, 0xBEEF};
    op.params[3].value = {7, 8};
    uint32_t origin = 0;
    ASSERT_EQ(TEEC_InvokeCommand(&session, 1, &op, &origin), TEEC_SUCCESS);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    EXPECT_EQ(op.params[2].value.a, 32u) << "the reply size";
    EXPECT_EQ(op.params[2].value.b, 0u);
    EXPECT_EQ(op.params[0].value.b, 0x55u) << "inputs stay as they were";
    EXPECT_EQ(op.params[3].value.a, 7u) << "in/out values come back as the engine left them";
    EXPECT_EQ(op.params[1].memref.parent, &shm);
    TEEC_ReleaseSharedMemory(&shm);
    TEEC_CloseSession(&session);
}

} // namespace
