// Pack and unpack format codes shared by the encoder and decoder of MAIN groups.
#include "isa_codec_internal.h"

namespace {

/* Format code by format name; the pack and unpack opcodes are listed beside it. */
struct FORMAT_ROW {
    uint32_t ui32Code;
    uint32_t ui32Pack;
    uint32_t ui32Unpack;
};

// Codes run 0-23 and then 30-31. The lookups below compare values instead of indexing, so the gap
// does no harm and a row's position carries no meaning. Codes 16, 30 and 31 can only be packed,
// which VSC_OPCODE_EMPTY in the last column marks.
const FORMAT_ROW g_asFormats[] = {
    {0, VSC_OPCODE_PCK_U8888, VSC_OPCODE_UNPCK_U8888},
    {1, VSC_OPCODE_PCK_S8888, VSC_OPCODE_UNPCK_S8888},
    {2, VSC_OPCODE_PCK_O8888, VSC_OPCODE_UNPCK_O8888},
    {3, VSC_OPCODE_PCK_U1616, VSC_OPCODE_UNPCK_U1616},
    {4, VSC_OPCODE_PCK_S1616, VSC_OPCODE_UNPCK_S1616},
    {5, VSC_OPCODE_PCK_O1616, VSC_OPCODE_UNPCK_O1616},
    {6, VSC_OPCODE_PCK_U32, VSC_OPCODE_UNPCK_U32},
    {7, VSC_OPCODE_PCK_S32, VSC_OPCODE_UNPCK_S32},
    {8, VSC_OPCODE_PCK_U1010102, VSC_OPCODE_UNPCK_U1010102},
    {9, VSC_OPCODE_PCK_S1010102, VSC_OPCODE_UNPCK_S1010102},
    {10, VSC_OPCODE_PCK_U111110, VSC_OPCODE_UNPCK_U111110},
    {11, VSC_OPCODE_PCK_S111110, VSC_OPCODE_UNPCK_S111110},
    {12, VSC_OPCODE_PCK_F111110, VSC_OPCODE_UNPCK_F111110},
    {13, VSC_OPCODE_PCK_SE9995, VSC_OPCODE_UNPCK_SE9995},
    {14, VSC_OPCODE_PCK_F16F16, VSC_OPCODE_UNPCK_F16F16},
    {15, VSC_OPCODE_PCK_F32, VSC_OPCODE_UNPCK_F32},
    {16, VSC_OPCODE_PCK_COVERAGEMASK, VSC_OPCODE_EMPTY},
    {17, VSC_OPCODE_PCK_U565U565, VSC_OPCODE_UNPCK_U565U565},
    {18, VSC_OPCODE_PCK_D24S8, VSC_OPCODE_UNPCK_D24S8},
    {19, VSC_OPCODE_PCK_S8D24, VSC_OPCODE_UNPCK_S8D24},
    {20, VSC_OPCODE_PCK_F32MASK, VSC_OPCODE_UNPCK_F32MASK},
    {21, VSC_OPCODE_PCK_2F10F10F10, VSC_OPCODE_UNPCK_2F10F10F10},
    {22, VSC_OPCODE_PCK_S8888OGL, VSC_OPCODE_UNPCK_S8888OGL},
    {23, VSC_OPCODE_PCK_S1616OGL, VSC_OPCODE_UNPCK_S1616OGL},
    {30, VSC_OPCODE_PCK_F32_CONST0, VSC_OPCODE_EMPTY},
    {31, VSC_OPCODE_PCK_F32_CONST1, VSC_OPCODE_EMPTY},
};

} // namespace

int32_t VSCPackFormatCode(uint32_t ui32Opcode)
{
    // The program-controlled opcode has no row of its own and shares code 0 with
    // VSC_OPCODE_PCK_U8888. The mapping is therefore not reversible here: VSCPackOpcodeOfFormat(0)
    // gives VSC_OPCODE_PCK_U8888.
    if (ui32Opcode == VSC_OPCODE_PCK_PROG)
        return 0;
    for (const FORMAT_ROW &r : g_asFormats)
        if (r.ui32Pack == ui32Opcode)
            return (int32_t)r.ui32Code;
    return -1;
}

int32_t VSCUnpackFormatCode(uint32_t ui32Opcode)
{
    // EMPTY fills the unpack column of the pack-only rows. Without this test the search would
    // match the first of them and return 16 as if it were a real unpack format.
    if (ui32Opcode == VSC_OPCODE_EMPTY)
        return -1;
    for (const FORMAT_ROW &r : g_asFormats)
        if (r.ui32Unpack == ui32Opcode)
            return (int32_t)r.ui32Code;
    return -1;
}

uint32_t VSCPackOpcodeOfFormat(uint32_t ui32Code)
{
    for (const FORMAT_ROW &r : g_asFormats)
        if (r.ui32Code == ui32Code)
            return r.ui32Pack;
    return VSC_OPCODE_EMPTY;
}

// Returns VSC_OPCODE_EMPTY both for a code without a row, such as 24, and for the pack-only codes
// 16, 30 and 31, so the result alone does not tell the two cases apart.
uint32_t VSCUnpackOpcodeOfFormat(uint32_t ui32Code)
{
    for (const FORMAT_ROW &r : g_asFormats)
        if (r.ui32Code == ui32Code)
            return r.ui32Unpack;
    return VSC_OPCODE_EMPTY;
}
