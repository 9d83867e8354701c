// Small helpers for building instruction groups and byte vectors in the shader-core tests.
#ifndef ISA_TEST_UTIL_H
#define ISA_TEST_UTIL_H

#include "vsc_isa.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace isatest {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const char *pszHex)
{
    Bytes v;
    unsigned int x;
    int n;
    while (std::sscanf(pszHex, "%x%n", &x, &n) == 1) {
        v.push_back((uint8_t)x);
        pszHex += n;
    }
    return v;
}

inline std::string ToHex(const uint8_t *p, size_t n)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(buf, sizeof(buf), "%02x ", p[i]);
        s += buf;
    }
    return s;
}
inline std::string ToHex(const Bytes &v) { return ToHex(v.data(), v.size()); }

inline VSC_OPERAND Op(uint32_t ui32Bank, uint32_t ui32Number, uint32_t ui32Flags = 0, int32_t i32Index = -1)
{
    return VSC_OPERAND{ui32Number, ui32Bank, ui32Flags, i32Index};
}

inline VSC_INSTRUCTION_GROUP NewGroup(uint32_t ui32Kind = VSC_GROUP_KIND_MAIN)
{
    VSC_INSTRUCTION_GROUP g;
    VSCInitInstructionGroup(&g);
    g.eKind = ui32Kind;
    return g;
}

inline VSC_INSTRUCTION &SetSlot(VSC_INSTRUCTION_GROUP &g, uint32_t ui32Slot, uint32_t ui32Opcode,
                                uint32_t ui32Mods1 = 0, uint32_t ui32Mods2 = 0)
{
    VSC_INSTRUCTION &s = g.asSlots[ui32Slot];
    s.eOpcode = ui32Opcode;
    s.aui32Mods[0] = ui32Mods1;
    s.aui32Mods[1] = ui32Mods2;
    return s;
}

inline void SetReg(VSC_BANK_OPERAND &r, uint32_t ui32Bank, uint32_t ui32Number, int32_t i32Index = -1,
                   uint32_t ui32Range = 0, uint32_t ui32Flags = 0)
{
    r.sOperand = Op(ui32Bank, ui32Number, ui32Flags, i32Index);
    r.ui32IndexRange = ui32Range;
}

/* Encodes at the start of a fresh program without a context; empty on failure. */
inline Bytes Encode(VSC_INSTRUCTION_GROUP g, int32_t *pi32Result = nullptr)
{
    uint8_t aui8Out[64];
    std::memset(aui8Out, 0xEE, sizeof(aui8Out));
    const int32_t r = VSCAssembleInstructionGroup(&g, aui8Out, aui8Out, 0, nullptr);
    if (pi32Result)
        *pi32Result = r;
    return r > 0 ? Bytes(aui8Out, aui8Out + r) : Bytes();
}

/* Decodes from a heap block of exactly the given size, so a read past it is an address error
 * under the sanitizer build. */
inline int32_t DecodeExact(const uint8_t *p, size_t n, VSC_INSTRUCTION_GROUP *psGroup)
{
    std::unique_ptr<uint8_t[]> pBuf(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(pBuf.get(), p, n);
    VSCInitInstructionGroup(psGroup);
    return VSCDisassembleInstructionGroup(n ? pBuf.get() : nullptr, (uint32_t)n, psGroup, nullptr);
}
inline int32_t DecodeExact(const Bytes &v, VSC_INSTRUCTION_GROUP *psGroup)
{
    return DecodeExact(v.data(), v.size(), psGroup);
}

/* Number of strict prefixes of the group that do not decode to -1 (should be 0). */
inline int CountAcceptedPrefixes(const Bytes &v)
{
    int iBad = 0;
    for (size_t n = 0; n < v.size(); n++) {
        VSC_INSTRUCTION_GROUP g;
        if (DecodeExact(v.data(), n, &g) != -1)
            iBad++;
    }
    return iBad;
}

} // namespace isatest

#endif
