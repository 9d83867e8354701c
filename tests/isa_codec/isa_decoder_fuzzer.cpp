// libFuzzer target for the instruction-group decoder (and, on decoded groups, the encoder).
// Input is outside data: the decoder must never crash, never read past the bytes it is given,
// and whatever it accepts must encode to a group that reads back the same way.
#include "vsc_isa.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Fail(int iLine, const uint8_t *p, size_t n)
{
    std::fprintf(stderr, "fuzz_decoder.cpp:%d: check failed for input:", iLine);
    for (size_t i = 0; i < n; i++)
        std::fprintf(stderr, " %02x", p[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}
#define Check(b) ((b) ? (void)0 : Fail(__LINE__, pui8Data, size))

/* Any group record the encoder is handed must give -1, 0 or a group of at most 30 bytes, and
 * write nothing past what it reports. */
void EncodeRecord(const uint8_t *pui8Data, size_t size)
{
    VSC_INSTRUCTION_GROUP g;
    VSCInitInstructionGroup(&g);
    std::memcpy(&g, pui8Data, size < sizeof(g) ? size : sizeof(g));
    uint8_t aui8Out[VSC_MAX_GROUP_BYTES + 16];
    std::memset(aui8Out, 0xA5, sizeof(aui8Out));
    const int32_t r = VSCAssembleInstructionGroup(&g, aui8Out, aui8Out, 0, nullptr);
    Check(r >= -1 && r <= (int32_t)VSC_MAX_GROUP_BYTES);
    for (size_t i = (size_t)(r > 0 ? r : 1); i < sizeof(aui8Out); i++)
        Check(aui8Out[i] == 0xA5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t size)
{
    if (size > 4096)
        return 0;
    /* An exact-size heap copy, so the address sanitizer sees any read past the end. */
    uint8_t *pui8Input = size ? static_cast<uint8_t *>(std::malloc(size)) : nullptr;
    if (size)
        std::memcpy(pui8Input, pui8Data, size);

    VSC_INSTRUCTION_GROUP g;
    VSCInitInstructionGroup(&g);
    const int32_t r = VSCDisassembleInstructionGroup(pui8Input, (uint32_t)size, &g, nullptr);
    Check(r == -1 || (r >= 2 && (size_t)r <= size && (r & 1) == 0));
    if (r > 0) {
        uint8_t aui8Out[VSC_MAX_GROUP_BYTES + 16];
        const int32_t e = VSCAssembleInstructionGroup(&g, aui8Out, aui8Out, 0, nullptr);
        Check(e == -1 || (e >= 2 && e <= (int32_t)VSC_MAX_GROUP_BYTES));
        if (e > 0) {
            VSC_INSTRUCTION_GROUP d;
            VSCInitInstructionGroup(&d);
            Check(VSCDisassembleInstructionGroup(aui8Out, (uint32_t)e, &d, nullptr) == e);
            uint8_t aui8Again[VSC_MAX_GROUP_BYTES + 16];
            Check(VSCAssembleInstructionGroup(&d, aui8Again, aui8Again, 0, nullptr) == e);
            Check(std::memcmp(aui8Out, aui8Again, (size_t)e) == 0);
        }
    }
    if (size && (pui8Input[0] & 0x80) && size > 1)
        EncodeRecord(pui8Input + 1, size - 1);
    std::free(pui8Input);
    return 0;
}
