// Applet loading, the disk-encryption key and the secure channel end to end: the commands and
// records each sends, the printed lines of each failure, and the secure channel's retained
// reply across calls.
#include <cerrno>

#include "tee_fixture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The id that Image puts into its test applet and that CanOpen and tee_unload_applet look up
// afterwards. It is passed as a bare pointer and 16 bytes are read from it, so the array has no
// terminating zero and must keep this length.
const uint8_t kLoadedId[16] = {'L', 'O', 'A', 'D', 'E', 'D', '-', 'A', 'P', 'P', 'L', 'E', 'T', '-', '0', '1'};

// Builds an image the simulated loader accepts: the 4-byte tag "APLT", the 16 id bytes and 12
// filler bytes with the values 0 to 11, 32 bytes in all. An image that starts with "NOPE" instead
// is refused in LoaderFailureLines.
std::vector<uint8_t> Image(const uint8_t *id)
{
    std::vector<uint8_t> image = {'A', 'P', 'L', 'T'};
    image.insert(image.end(), id, id + 16);
    for (int i = 0; i < 12; i++)
        image.push_back(static_cast<uint8_t>(i));
    return image;
}

// Starts each test with no retained channel reply and an empty ioctl log, and ends it with a check
// for leftover memory registrations. The tests rely on this when they compare absolute ioctl
// counts and whole sequences.
class ServicesTest : public TeeTest {
protected:
    void SetUp() override
    {
        TeeTest::SetUp();
        uint32_t command = 0;
        // The release below prints a line even when nothing is held, so its output is captured and
        // dropped. The reply lives in the library and not in the fixture; one left by an earlier
        // test would make the next request return SEC_CHANNEL_NOT_RELEASED.
        CaptureStderr();
        secure_channel_callback(&command, nullptr, nullptr);   // nothing retained from before
        GetCapturedStderr();
        // Done last, so that the log holds just what the test itself sends.
        sepq::ClearLog();
    }

    void TearDown() override
    {
        // Runs after failure paths too: a path that returns the right code but leaves its shared
        // memory registered still fails the test here.
        EXPECT_EQ(sepq::LiveDmaRegistrations(), 0u);
        TeeTest::TearDown();
    }

    // Opens a session to an applet and closes it again; the open's result.
    static TEEC_Result CanOpen(const uint8_t *id)
    {
        TEEC_Context ctx{-1};
        EXPECT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
        TEEC_Session session{};
        TEEC_UUID uuid = UuidFromBytes(id);
        TEEC_Result result = TEEC_OpenSession(&ctx, &session, &uuid, 0, nullptr, nullptr, nullptr);
        // Also reached after a refused open, with the session still zero-initialised, so the found
        // and not-found probes go through the same steps.
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&ctx);
        return result;
    }
};

TEST_F(ServicesTest, LoadAndUnloadAnApplet)
{
    std::vector<uint8_t> image = Image(kLoadedId);
    // The same probe runs three times: before the load, after it and after the unload. The middle
    // success therefore comes from the load and not from an applet that was there all along.
    EXPECT_EQ(CanOpen(kLoadedId), TEEC_ERROR_ITEM_NOT_FOUND);
    CaptureStdout();
    CaptureStderr();
    ASSERT_EQ(tee_load_applet(image.data(), static_cast<uint32_t>(image.size())), TEEC_SUCCESS);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(KvqDI_IsOpen(), 0) << "the loader does not open the library";

    // Ioctl 0x19 carries an applet command. Its record has four parameter slots; in these tests
    // kind 2 is a memory reference, kind 1 a pair of values a and b, and kind 0 an unused slot.
    // Direction 1 goes to the engine and 2 comes back from it.
    sepq::IoctlRecord rec = LastIoctl(0x19);
    EXPECT_EQ(In(rec, "commandId"), 0x8000u);
    EXPECT_EQ(sepq::ReadBytes(*sepq::FindCommand(0x19), rec.in.data(), "appletId"),
              std::vector<uint8_t>(kTokenAppletBytes, kTokenAppletBytes + 16));
    EXPECT_EQ(In(rec, Kind(0)), 2u);
    EXPECT_EQ(In(rec, Slot(0, "dir")), 1u);
    EXPECT_EQ(In(rec, Slot(0, "size")), image.size());
    EXPECT_EQ(In(rec, Kind(1)), 1u);
    EXPECT_EQ(In(rec, Slot(1, "dir")), 1u);
    // The image size travels twice, as the size of the memory reference in slot 0 and as a plain
    // value here. Both are 32 for this image and must agree.
    EXPECT_EQ(In(rec, Slot(1, "a")), image.size());
    EXPECT_EQ(In(rec, Slot(1, "b")), 0u);
    EXPECT_EQ(In(rec, Kind(2)), 0u);
    // The count covers the log since SetUp. The CanOpen probe passes no parameters, so the single
    // release belongs to the load.
    EXPECT_EQ(CountIoctls(0x16), 1u) << "the image's registration is released";
    EXPECT_EQ(CanOpen(kLoadedId), TEEC_SUCCESS);

    ASSERT_EQ(tee_unload_applet(kLoadedId), TEEC_SUCCESS);
    rec = LastIoctl(0x19);
    EXPECT_EQ(In(rec, "commandId"), 0x8001u);
    EXPECT_EQ(In(rec, Kind(0)), 2u);
    // Unloading sends the 16 id bytes as memory, with no value slot beside it.
    EXPECT_EQ(In(rec, Slot(0, "size")), 16u);
    EXPECT_EQ(In(rec, Kind(1)), 0u);
    EXPECT_EQ(CanOpen(kLoadedId), TEEC_ERROR_ITEM_NOT_FOUND);
}

TEST_F(ServicesTest, LoaderFailureLines)
{
    // The applet sees this image and refuses it, so the failure is reported for the invoke. The
    // cases further down fail earlier, and the stream and text of the printed line tell which step
    // it was.
    std::vector<uint8_t> bad = {'N', 'O', 'P', 'E', 1, 2, 3};
    CaptureStdout();
    EXPECT_EQ(tee_load_applet(bad.data(), static_cast<uint32_t>(bad.size())), 0xFFFF0005u);
    EXPECT_EQ(GetCapturedStdout(), "TEEC_InvokeCommand call failed (ffff0005)\n");

    CaptureStdout();
    EXPECT_EQ(tee_unload_applet(kLoadedId), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(GetCapturedStdout(), "TEEC_InvokeCommand call failed (ffff0008)\n");

    // With the queue device refusing to open, setup ends before any applet is addressed. The code
    // ffff0008 is the same as for the missing applet above, so just the line on stderr tells the
    // two apart.
    devnodes::FailOpen(sepq::kQueue0, ENOENT);
    CaptureStderr();
    EXPECT_EQ(tee_load_applet(bad.data(), 7), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(tee_unload_applet(kLoadedId), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(GetCapturedStderr(), "load applet init failed: (ffff0008)\nunload applet init failed: (ffff0008)\n");
    devnodes::FailOpen(sepq::kQueue0, 0);

    sepq::SetErrno(0x17, EIO);
    CaptureStderr();
    EXPECT_EQ(tee_load_applet(bad.data(), 7), TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(GetCapturedStderr(), "session open to primary failed: (ffff000e)\n");
    sepq::ClearFaults();

    CaptureStdout();
    EXPECT_EQ(tee_load_applet(nullptr, 7), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(tee_unload_applet(nullptr), TEEC_ERROR_BAD_PARAMETERS);
    // The strings are compared exactly, and they differ: the load prints a comma after "failed",
    // the unload does not.
    EXPECT_EQ(GetCapturedStdout(), "TEEC_RegisterSharedMemory failed, (ffff0006)\n"
                                   "TEEC_RegisterSharedMemory failed (ffff0006)\n");
    // The two commands are the refused image and the unload of an applet that is not loaded. The
    // device, session and null-pointer failures all stop before a command is sent.
    EXPECT_EQ(CountIoctls(0x19), 2u);
    // The one extra open is the attempt that EIO refused: it is logged, but it produced no session
    // to close.
    EXPECT_EQ(CountIoctls(0x17), CountIoctls(0x18) + 1) << "every opened session is closed";
}

TEST_F(ServicesTest, DiskEncryptionKey)
{
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A null key is refused before the library touches a device, which the empty ioctl and open
    // logs below confirm.
    EXPECT_EQ(tee_create_disk_enc_key(nullptr), 0xFFFF000Bu);
    EXPECT_EQ(tee_verify_disk_enc_masterkey(nullptr), 0xFFFF000Bu);
    EXPECT_EQ(IoctlCount(), 0u);
    EXPECT_TRUE(devnodes::OpenLog().empty());

    EXPECT_EQ(tee_verify_disk_enc_masterkey(key), TEEC_ERROR_ITEM_NOT_FOUND) << "no key yet";
    sepq::ClearLog();
    ASSERT_EQ(tee_create_disk_enc_key(key), TEEC_SUCCESS);
    // Inside the open library the session (0x17) comes first, then the registration of the key
    // (0x14) and the command (0x19). The undoing runs in reverse: registration released (0x16),
    // then session closed (0x18).
    EXPECT_EQ(IoctlNumbers(), (std::vector<uint32_t>{0x00, 0x01, 0x17, 0x14, 0x19, 0x16, 0x18}));
    sepq::IoctlRecord open = LastIoctl(0x17);
    // Exactly 16 characters, the size of an applet id, so the terminating zero is not part of the
    // comparison.
    const char *name = "ORBEX DISK ENC01";
    EXPECT_EQ(sepq::ReadBytes(*sepq::FindCommand(0x17), open.in.data(), "appletId"),
              std::vector<uint8_t>(name, name + 16));
    sepq::IoctlRecord rec = LastIoctl(0x19);
    EXPECT_EQ(In(rec, "commandId"), 5u);
    EXPECT_EQ(In(rec, Kind(0)), 2u);
    EXPECT_EQ(In(rec, Slot(0, "dir")), 1u);
    EXPECT_EQ(In(rec, Slot(0, "size")), 16u);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(In(rec, Kind(i)), 0u);

    sepq::ClearLog();
    EXPECT_EQ(tee_verify_disk_enc_masterkey(key), TEEC_SUCCESS);
    EXPECT_EQ(In(LastIoctl(0x19), "commandId"), 6u);
    // Changes one bit, turning the first byte from 1 to 0, so the verification below must fail on
    // the smallest possible difference.
    key[0] ^= 1;
    EXPECT_EQ(tee_verify_disk_enc_masterkey(key), 0xFFFF3071u) << "the applet's own refusal";

    // Each step only after the previous one: a failed open returns its code and undoes the rest.
    sepq::SetErrno(0x00, ENOENT);
    EXPECT_EQ(tee_create_disk_enc_key(key), 1u) << "the library-open code as it is";
    sepq::ClearFaults();
    sepq::ClearLog();
    sepq::SetErrno(0x14, ENOMEM);
    EXPECT_EQ(tee_create_disk_enc_key(key), TEEC_ERROR_OUT_OF_MEMORY);
    // The refused registration appears in the log, but no command follows and there is no 0x16,
    // since nothing was registered. The session was already open, so 0x18 must still be sent.
    EXPECT_EQ(IoctlNumbers(), (std::vector<uint32_t>{0x00, 0x01, 0x17, 0x14, 0x18}));
    sepq::ClearFaults();
}

TEST_F(ServicesTest, SecureChannelWrappedRequest)
{
    // Capture the request bytes the engine was given to read.
    std::vector<uint8_t> sent;
    // The hook sees each ioctl's record and returns err unchanged, so it observes without altering
    // the outcome. It copies the bytes during the call because the wrapped buffer belongs to the
    // library and need not outlive it.
    sepq::SetReplyHook([&sent](uint32_t nr, uint8_t *rec, int err) {
        const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
        // Direction 1 selects memory the engine reads, and the check for an empty vector keeps the
        // first such registration.
        if (nr == 0x14 && sent.empty() && sepq::ReadField(cmd, rec, "ref.dir") == 1) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(
                static_cast<uintptr_t>(sepq::ReadField(cmd, rec, "ref.address")));
            sent.assign(p, p + sepq::ReadField(cmd, rec, "ref.size"));
        }
        return err;
    });
    uint8_t request[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    uint32_t command = 1, length = sizeof(request);
    uint8_t *data = request;
    CaptureStderr();
    ASSERT_EQ(secure_channel_callback(&command, &length, &data), SEC_CHANNEL_OK);
    EXPECT_EQ(GetCapturedStderr(), "Sec_Lib: Command (0x9000) completed SUCCESS\n");
    // Removed because the hook holds a reference to the local vector.
    sepq::SetReplyHook(nullptr);
    // 14 is a 4-byte header plus the 10 request bytes. The header is 0x99 0x99 followed by the
    // data length, low byte first, so 10 is stored as 0x0A 0x00.
    ASSERT_EQ(sent.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 4), (std::vector<uint8_t>{0x99, 0x99, 0x0A, 0x00}));
    EXPECT_EQ(std::memcmp(sent.data() + 4, request, 10), 0);

    // The reply: the serial-number record, held by the library.
    EXPECT_EQ(command, 0x9000u);
    ASSERT_EQ(length, 20u);
    ASSERT_NE(data, request);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0x99, 0x99, 0x10, 0x00}));
    EXPECT_EQ(std::memcmp(data + 4, "SNUM-SIM-0000001", 16), 0);

    // The two steps as sent.
    auto log = sepq::Log();
    std::vector<sepq::IoctlRecord> invokes;
    // The low byte of an ioctl request is its command number; the other bits hold direction, type
    // and size.
    for (const auto &r : log)
        if ((r.request & 0xFF) == 0x19)
            invokes.push_back(r);
    ASSERT_EQ(invokes.size(), 2u);
    // The first step hands over the wrapped request and returns the reply size, 20, in slot 2. The
    // second step passes that size back in slot 0 and offers a 20-byte buffer in slot 1 for the
    // reply.
    EXPECT_EQ(In(invokes[0], "commandId"), 1u);
    EXPECT_EQ(In(invokes[0], Slot(0, "a")), 14u);
    EXPECT_EQ(In(invokes[0], Slot(1, "dir")), 1u);
    EXPECT_EQ(In(invokes[0], Slot(2, "dir")), 2u);
    EXPECT_EQ(Out(invokes[0], Slot(2, "a")), 20u);
    EXPECT_EQ(In(invokes[1], "commandId"), 2u);
    EXPECT_EQ(In(invokes[1], Slot(0, "a")), 20u);
    EXPECT_EQ(In(invokes[1], Slot(1, "dir")), 2u);
    EXPECT_EQ(In(invokes[1], Slot(1, "size")), 20u);
    EXPECT_EQ(sepq::ReadBytes(*sepq::FindCommand(0x19), invokes[0].in.data(), "appletId"),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t *>("ORBEX_SECCHANNEL"),
                                   reinterpret_cast<const uint8_t *>("ORBEX_SECCHANNEL") + 16));

    // A second request before the release is refused; the release frees the reply.
    uint32_t again = 1, againLength = sizeof(request);
    uint8_t *againData = request;
    CaptureStderr();
    EXPECT_EQ(secure_channel_callback(&again, &againLength, &againData), SEC_CHANNEL_NOT_RELEASED);
    uint32_t release = 0;
    EXPECT_EQ(secure_channel_callback(&release, nullptr, nullptr), SEC_CHANNEL_OK);
    // Releasing with nothing held succeeds too and prints the same line, so a caller may release
    // without tracking whether a reply is pending.
    EXPECT_EQ(secure_channel_callback(&release, nullptr, nullptr), SEC_CHANNEL_OK);
    EXPECT_EQ(GetCapturedStderr(), "Sec_Lib: Internal buffer not cleaned before subsequent calls\n"
                                   "Sec_Lib: Cleaned the internal buffer\n"
                                   "Sec_Lib: Cleaned the internal buffer\n");
}

TEST_F(ServicesTest, SecureChannelPlainRequest)
{
    uint8_t request[5] = {1, 2, 3, 4, 5};
    uint32_t command = 7, length = sizeof(request);
    uint8_t *data = request;
    CaptureStderr();
    ASSERT_EQ(secure_channel_callback(&command, &length, &data), SEC_CHANNEL_OK);
    GetCapturedStderr();
    // The second step registers its reply buffer after the request's, so the last 0x14 is the one
    // for the reply.
    EXPECT_EQ(In(LastIoctl(0x14), "ref.size"), 32u) << "the reply registration";
    EXPECT_EQ(length, 32u) << "the applet answers a plain request with its digest";
    uint32_t release = 0;
    CaptureStderr();
    secure_channel_callback(&release, nullptr, nullptr);
    GetCapturedStderr();
    auto log = sepq::Log();
    // LastIoctl would give the second step here, so the log is searched forward for the first one.
    // Its size is 5, where a wrapped request would show 9.
    size_t firstInvoke = 0;
    for (size_t i = 0; i < log.size(); i++)
        if ((log[i].request & 0xFF) == 0x19) {
            firstInvoke = i;
            break;
        }
    EXPECT_EQ(In(log[firstInvoke], Slot(0, "a")), 5u) << "sent as it is";
}

TEST_F(ServicesTest, SecureChannelRefusalsAndFailures)
{
    uint8_t request[4] = {1, 2, 3, 4};
    uint32_t command = 1, length = sizeof(request);
    uint8_t *data = request;
    // 0x10000 is 65536, one more than the 16-bit length in the channel header can hold.
    uint32_t zero = 0, longLength = 0x10000;
    uint8_t *null = nullptr;
    CaptureStderr();
    EXPECT_EQ(secure_channel_callback(&command, nullptr, &data), SEC_CHANNEL_INVALID);
    EXPECT_EQ(secure_channel_callback(nullptr, &length, &data), SEC_CHANNEL_INVALID);
    EXPECT_EQ(secure_channel_callback(&command, &zero, &data), SEC_CHANNEL_INVALID);
    EXPECT_EQ(secure_channel_callback(&command, &length, &null), SEC_CHANNEL_INVALID);
    EXPECT_EQ(secure_channel_callback(&command, &longLength, &data), SEC_CHANNEL_INVALID)
        << "the wrapped length is 16 bits";
    std::string lines = GetCapturedStderr();
    std::string line = "Sec_Lib: Invalid data passed as paramaters\n";
    EXPECT_EQ(lines, line + line + line + line + line);
    // None of the five refusals gets as far as opening the library.
    EXPECT_EQ(IoctlCount(), 0u);

    // Each row fails one ioctl number with an errno. The rows follow the order of the steps, so
    // each of them gets through the steps of the rows before it.
    struct Case {
        const char *name;
        uint32_t nr;
        int err;
        uint32_t result;
        const char *printed;
    };
    const Case cases[] = {
        {"library open", 0x00, EIO, 2, "Sec_Lib: failed to initialize libsx31 interface (0x2)\n"},
        {"session open", 0x17, EIO, TEEC_ERROR_COMMUNICATION, "Sec_Lib: Failed to open session (0xffff000e)\n"},
        {"input registration", 0x14, ENOMEM, TEEC_ERROR_OUT_OF_MEMORY,
         "Sec_lib: Failed to register shared mem {input} (0xffff000c)\n"},
        {"first step", 0x19, EIO, TEEC_ERROR_COMMUNICATION, "Sec_Lib: Failed to invoke 1st command (0xffff000e)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sepq::SetErrno(c.nr, c.err);
        CaptureStderr();
        EXPECT_EQ(secure_channel_callback(&command, &length, &data), c.result);
        EXPECT_EQ(GetCapturedStderr(), c.printed);
        sepq::ClearFaults();
        // On failure the in-out arguments stay untouched. The loops below reuse the same three
        // variables, so a changed value would also spoil the next case.
        EXPECT_EQ(data, request) << "the caller's pointer is left as passed";
        EXPECT_EQ(length, sizeof(request));
        EXPECT_EQ(command, 1u);
        EXPECT_EQ(devnodes::LiveFiles(), 0u);
    }

    // The reply size the first step reports: none, or more than a channel record (4 bytes of tag
    // and length, at most 0xFFFF of data) holds, is a failure before anything is allocated for
    // it or a second step is sent; the largest record is fetched (the applet, which holds 20
    // bytes, then refuses the second step).
    struct SizeCase {
        uint32_t replySize;
        uint32_t result;
        const char *printed;
    };
    // The limit is 4 + 0xFFFF = 0x10003, and 0x10004 is the first size above it. The refused sizes
    // print 0x0 because the command itself succeeded and just its reported size is unusable.
    const SizeCase sizes[] = {
        {0, TEEC_ERROR_GENERIC, "Sec_Lib: Failed to invoke 1st command (0x0)\n"},
        {0x10004, TEEC_ERROR_GENERIC, "Sec_Lib: Failed to invoke 1st command (0x0)\n"},
        {0x7FFFFFF0, TEEC_ERROR_GENERIC, "Sec_Lib: Failed to invoke 1st command (0x0)\n"},
        {0xFFFFFFFF, TEEC_ERROR_GENERIC, "Sec_Lib: Failed to invoke 1st command (0x0)\n"},
        {0x10003, 0xFFFF0010, "Sec_Lib: Failed to invoke 2nd command (0xffff0010)\n"},
    };
    // Static, so that the hook can read it without a capture while the loop changes it for each
    // case.
    static uint32_t replySize;
    sepq::SetReplyHook([](uint32_t nr, uint8_t *rec, int err) {
        const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
        if (nr == 0x19 && sepq::ReadField(cmd, rec, "commandId") == 1)
            sepq::WriteField(cmd, rec, "params.slot2.a", replySize);
        return err;
    });
    for (const SizeCase &c : sizes) {
        SCOPED_TRACE(c.replySize);
        replySize = c.replySize;
        sepq::ClearLog();
        CaptureStderr();
        EXPECT_EQ(secure_channel_callback(&command, &length, &data), c.result);
        EXPECT_EQ(GetCapturedStderr(), c.printed);
        // The 0x10003 row is the one that does not end in TEEC_ERROR_GENERIC. It needs two
        // commands and two registrations, request and reply; the others stop after one of each.
        bool fetched = c.result != TEEC_ERROR_GENERIC;
        EXPECT_EQ(CountIoctls(0x19), fetched ? 2u : 1u);
        EXPECT_EQ(CountIoctls(0x14), fetched ? 2u : 1u) << "a reply buffer is registered only when fetched";
        if (fetched) {
            EXPECT_EQ(In(LastIoctl(0x14), "ref.size"), c.replySize);
        }
        EXPECT_EQ(data, request);
        EXPECT_EQ(length, sizeof(request));
        EXPECT_EQ(command, 1u);
        EXPECT_EQ(devnodes::LiveFiles(), 0u);
    }

    // A failing second step: the reply buffer is dropped and nothing is retained.
    sepq::SetReplyHook([](uint32_t nr, uint8_t *rec, int err) {
        const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
        if (nr == 0x19 && sepq::ReadField(cmd, rec, "commandId") == 2)
            return EIO;
        return err;
    });
    CaptureStderr();
    EXPECT_EQ(secure_channel_callback(&command, &length, &data), TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(GetCapturedStderr(), "Sec_Lib: Failed to invoke 2nd command (0xffff000e)\n");
    sepq::SetReplyHook(nullptr);
    EXPECT_EQ(data, request);
    CaptureStderr();
    // A reply kept from the failed call would turn this into SEC_CHANNEL_NOT_RELEASED.
    EXPECT_EQ(secure_channel_callback(&command, &length, &data), SEC_CHANNEL_OK) << "nothing was retained";
    uint32_t release = 0;
    secure_channel_callback(&release, nullptr, nullptr);
    GetCapturedStderr();
}

} // namespace
