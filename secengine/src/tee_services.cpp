/*
 * Applet loading (through the primary applet), the disk-encryption key and the secure
 * channel. Each call opens its own TEE context and session; the disk-key and secure-channel
 * calls also open and close the library. The secure channel keeps the one reply buffer the
 * caller reads until its release call. Calls the library open calls and the TEE Client API.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvqdi_internal.h"
#include "secengine/kvq_sxlib.h"
#include "secengine/tee_services.h"
#include "tee_internal.h"

namespace {

constexpr uint32_t kCmdLoad = 0x8000;
constexpr uint32_t kCmdUnload = 0x8001;
constexpr uint32_t kCmdCreateDiskKey = 5;
constexpr uint32_t kCmdVerifyMasterKey = 6;
constexpr uint32_t kCmdChannelFirst = 1;
constexpr uint32_t kCmdChannelSecond = 2;

const uint8_t kDiskEncAppletId[16] = {'O', 'R', 'B', 'E', 'X', ' ', 'D', 'I', 'S', 'K', ' ', 'E', 'N', 'C', '0', '1'};
const uint8_t kSecChannelAppletId[16] = {'O', 'R', 'B', 'E', 'X', '_', 'S', 'E', 'C', 'C', 'H', 'A', 'N', 'N', 'E', 'L'};

constexpr uint16_t kChannelTag = 0x9999;
// The channel's records carry their length in 16 bits behind a 4-byte tag and length, requests
// and replies alike: a reply size the engine reports above that is refused before anything is
// allocated for it.
constexpr uint32_t kChannelDataMax = 0xFFFF;
constexpr uint32_t kChannelReplyMax = 4 + kChannelDataMax;

// The secure channel's retained reply.
bool g_channelRetained = false;
uint8_t *g_channelReply = nullptr;
uint32_t g_channelReplySize = 0;

void ReleaseChannelReply()
{
    if (g_channelReply != nullptr) {
        kvqdi::Wipe(g_channelReply, g_channelReplySize);
        std::free(g_channelReply);
    }
    g_channelReply = nullptr;
    g_channelReplySize = 0;
    g_channelRetained = false;
}

struct LoaderMessages {
    const char *init;
    const char *registration;
};

// Load and unload: context, session to the primary applet, the one registered buffer, the
// command; then everything undone, the registration included (the engine must not keep a DMA
// handle on the caller's memory once the call has returned).
TEEC_Result RunLoader(const LoaderMessages &msg, void *buffer, uint32_t size, uint32_t command,
                      uint32_t paramTypes, const TEEC_Value &value)
{
    TEEC_Context context{-1};
    TEEC_Result result = TEEC_InitializeContext(nullptr, &context);
    if (result != TEEC_SUCCESS) {
        std::fprintf(stderr, msg.init, result);
        return result;
    }
    TEEC_Session session{};
    TEEC_UUID applet = tee::UuidOf(tee::kPrimaryAppletId);
    uint32_t origin = 0;
    result = TEEC_OpenSession(&context, &session, &applet, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
    if (result != TEEC_SUCCESS) {
        std::fprintf(stderr, "session open to primary failed: (%x)\n", result);
        TEEC_FinalizeContext(&context);
        return result;
    }
    TEEC_SharedMemory shm{buffer, size, TEEC_MEM_INPUT, nullptr, -1};
    result = TEEC_RegisterSharedMemory(&context, &shm);
    if (result != TEEC_SUCCESS) {
        std::printf(msg.registration, result);
    } else {
        TEEC_Operation op{};
        op.paramTypes = paramTypes;
        op.params[0].memref = {&shm, 0, 0};
        op.params[1].value = value;
        result = TEEC_InvokeCommand(&session, command, &op, &origin);
        if (result != TEEC_SUCCESS)
            std::printf("TEEC_InvokeCommand call failed (%x)\n", result);
    }
    TEEC_ReleaseSharedMemory(&shm);
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&context);
    return result;
}

// Disk-key commands: each step only after the previous one succeeded, each undone in reverse.
TEEC_Result RunDiskKeyCommand(uint8_t key[16], uint32_t command)
{
    if (key == nullptr)
        return TEEC_ERROR_NO_DATA;
    TEEC_Result result = KVQ_SxlibInit();
    if (result != 0)
        return result;
    TEEC_Context context{-1};
    result = TEEC_InitializeContext(nullptr, &context);
    if (result == TEEC_SUCCESS) {
        TEEC_Session session{};
        TEEC_UUID applet = tee::UuidOf(kDiskEncAppletId);
        uint32_t origin = 0;
        result = TEEC_OpenSession(&context, &session, &applet, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
        if (result == TEEC_SUCCESS) {
            TEEC_SharedMemory shm{key, 16, TEEC_MEM_INPUT, nullptr, -1};
            result = TEEC_RegisterSharedMemory(&context, &shm);
            if (result == TEEC_SUCCESS) {
                TEEC_Operation op{};
                op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
                op.params[0].memref = {&shm, 0, 0};
                result = TEEC_InvokeCommand(&session, command, &op, &origin);
                TEEC_ReleaseSharedMemory(&shm);
            }
            TEEC_CloseSession(&session);
        }
        TEEC_FinalizeContext(&context);
    }
    KVQ_SxlibFini();
    return result;
}

// One secure-channel step: value a of parameter 0 the buffer size, parameter 1 the buffer,
// parameter 2 a value output whose value a comes back through out.
TEEC_Result ChannelStep(TEEC_Session *session, uint32_t command, TEEC_SharedMemory *shm, uint32_t *out)
{
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_WHOLE, TEEC_VALUE_OUTPUT, TEEC_NONE);
    op.params[0].value = {static_cast<uint32_t>(shm->size), 0};
    op.params[1].memref = {shm, 0, 0};
    uint32_t origin = 0;
    TEEC_Result result = TEEC_InvokeCommand(session, command, &op, &origin);
    if (result == TEEC_SUCCESS)
        *out = op.params[2].value.a;
    return result;
}

// Steps 5 to 13 of a request, on the request bytes (wrapped or not).
uint32_t ChannelExchange(uint8_t *request, uint32_t requestSize, uint32_t *command, uint32_t *length,
                         uint8_t **data)
{
    uint32_t result = KVQ_SxlibInit();
    if (result != 0) {
        std::fprintf(stderr, "Sec_Lib: failed to initialize libsx31 interface (0x%x)\n", result);
        KVQ_SxlibFini();
        return result;
    }
    TEEC_Context context{-1};
    result = TEEC_InitializeContext(nullptr, &context);
    if (result != TEEC_SUCCESS) {
        std::fprintf(stderr, "Sec_Lib: Failed to Initialize context (0x%x)\n", result);
        KVQ_SxlibFini();
        return result;
    }
    TEEC_Session session{};
    TEEC_UUID applet = tee::UuidOf(kSecChannelAppletId);
    uint32_t origin = 0;
    result = TEEC_OpenSession(&context, &session, &applet, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
    TEEC_SharedMemory in{request, requestSize, TEEC_MEM_INPUT, nullptr, -1};
    TEEC_SharedMemory out{nullptr, 0, TEEC_MEM_OUTPUT, nullptr, -1};
    uint8_t *reply = nullptr;
    uint32_t replySize = 0;
    if (result != TEEC_SUCCESS) {
        std::fprintf(stderr, "Sec_Lib: Failed to open session (0x%x)\n", result);
    } else if ((result = TEEC_RegisterSharedMemory(&context, &in)) != TEEC_SUCCESS) {
        std::fprintf(stderr, "Sec_lib: Failed to register shared mem {input} (0x%x)\n", result);
    } else if ((result = ChannelStep(&session, kCmdChannelFirst, &in, &replySize)) != TEEC_SUCCESS ||
               replySize == 0 || replySize > kChannelReplyMax) {
        std::fprintf(stderr, "Sec_Lib: Failed to invoke 1st command (0x%x)\n", result);
        // No reply to fetch, or one longer than a channel record, is a failure, not a success.
        if (result == TEEC_SUCCESS)
            result = TEEC_ERROR_GENERIC;
    } else if ((reply = static_cast<uint8_t *>(std::malloc(replySize))) == nullptr) {
        std::fprintf(stderr, "Sec_Lib: Failed to malloc space {output}\n");
        result = TEEC_ERROR_OUT_OF_MEMORY;
    } else {
        out.buffer = reply;
        out.size = replySize;
        uint32_t word = 0;
        if ((result = TEEC_RegisterSharedMemory(&context, &out)) != TEEC_SUCCESS) {
            std::fprintf(stderr, "Sec_Lib: Failed to register shared mem {output} (0x%x)\n", result);
        } else if ((result = ChannelStep(&session, kCmdChannelSecond, &out, &word)) != TEEC_SUCCESS) {
            std::fprintf(stderr, "Sec_Lib: Failed to invoke 2nd command (0x%x)\n", result);
        } else {
            g_channelRetained = true;
            g_channelReply = reply;
            g_channelReplySize = replySize;
            *length = replySize;
            *data = reply;
            *command = word;
        }
        if (result != TEEC_SUCCESS) {
            kvqdi::Wipe(reply, replySize);
            std::free(reply);
        }
    }
    TEEC_ReleaseSharedMemory(&out);
    TEEC_ReleaseSharedMemory(&in);
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&context);
    KVQ_SxlibFini();
    return result;
}

} // namespace

extern "C" {

TEEC_Result tee_load_applet(const void *image, uint32_t size)
{
    static const LoaderMessages kMessages = {"load applet init failed: (%x)\n",
                                             "TEEC_RegisterSharedMemory failed, (%x)\n"};
    return RunLoader(kMessages, const_cast<void *>(image), size, kCmdLoad,
                     TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE), {size, 0});
}

TEEC_Result tee_unload_applet(const uint8_t appletId[16])
{
    static const LoaderMessages kMessages = {"unload applet init failed: (%x)\n",
                                             "TEEC_RegisterSharedMemory failed (%x)\n"};
    return RunLoader(kMessages, const_cast<uint8_t *>(appletId), 16, kCmdUnload,
                     TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE, TEEC_NONE), {0, 0});
}

TEEC_Result tee_create_disk_enc_key(uint8_t key[16])
{
    return RunDiskKeyCommand(key, kCmdCreateDiskKey);
}

TEEC_Result tee_verify_disk_enc_masterkey(uint8_t key[16])
{
    return RunDiskKeyCommand(key, kCmdVerifyMasterKey);
}

uint32_t secure_channel_callback(uint32_t *command, uint32_t *length, uint8_t **data)
{
    if (command != nullptr && *command == 0) {
        ReleaseChannelReply();
        std::fprintf(stderr, "Sec_Lib: Cleaned the internal buffer\n");
        return SEC_CHANNEL_OK;
    }
    if (g_channelRetained) {
        std::fprintf(stderr, "Sec_Lib: Internal buffer not cleaned before subsequent calls\n");
        return SEC_CHANNEL_NOT_RELEASED;
    }
    // The wrapped request carries its length in 16 bits.
    if (command == nullptr || length == nullptr || data == nullptr || *length == 0 || *data == nullptr ||
        (*command == 1 && *length > kChannelDataMax)) {
        std::fprintf(stderr, "Sec_Lib: Invalid data passed as paramaters\n");
        return SEC_CHANNEL_INVALID;
    }
    uint8_t *wrapped = nullptr;
    uint8_t *request = *data;
    uint32_t requestSize = *length;
    if (*command == 1) {
        wrapped = static_cast<uint8_t *>(std::malloc(requestSize + 4));
        if (wrapped == nullptr) {
            std::fprintf(stderr, "Sec_Lib: No memory to hold SNUM TLV request\n");
            return SEC_CHANNEL_NOMEM;
        }
        uint16_t tag = kChannelTag;
        uint16_t size16 = static_cast<uint16_t>(requestSize);
        std::memcpy(wrapped, &tag, 2);
        std::memcpy(wrapped + 2, &size16, 2);
        std::memcpy(wrapped + 4, request, requestSize);
        request = wrapped;
        requestSize += 4;
    }
    uint32_t result = ChannelExchange(request, requestSize, command, length, data);
    if (wrapped != nullptr) {
        kvqdi::Wipe(wrapped, requestSize);
        std::free(wrapped);
    }
    if (result == SEC_CHANNEL_OK)
        std::fprintf(stderr, "Sec_Lib: Command (0x%x) completed SUCCESS\n", *command);
    return result;
}

} // extern "C"
