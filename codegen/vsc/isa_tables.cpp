// Shader-core instruction-set tables and the pure queries over them, plus the second-vocabulary
// name tables (built once per process on first use). Calls only the C library.
#include "vsc_isa.h"
#include "isa_codec_internal.h"

#include <cstring>

namespace {

// Indexed directly by opcode value, so row order must follow the VSC_OPCODE numbering; a row added
// out of step shifts each lookup after it. After the mnemonic come the class flags, the group-kind
// mask (0x1 MAIN, 0x4 BITWISE, 0x8 CONTROL), the unit mask, the class code and the operand count.
// CONTROL rows carry a unit mask of 0, which VSCGetOpcodeUnits replaces with 1.
const VSC_OPCODE_INFO g_asOpcodeInfo[VSC_OPCODE_COUNT] = {
    {"fmad", 0x0, 0x1, 0x3, 1, 4},
    {"fadd", 0x0, 0x1, 0x3, 1, 3},
    {"fmul", 0x0, 0x1, 0x3, 1, 3},
    {"fmad.lp", 0x0, 0x1, 0x3, 1, 4},
    {"fadd.lp", 0x0, 0x1, 0x3, 1, 3},
    {"fmul.lp", 0x0, 0x1, 0x3, 1, 3},
    {"frcp", 0x20, 0x1, 0x1, 3, 2},
    {"frsq", 0x20, 0x1, 0x1, 3, 2},
    {"flog", 0x20, 0x1, 0x1, 3, 2},
    {"flogcn", 0x20, 0x1, 0x1, 3, 2},
    {"fexp", 0x20, 0x1, 0x1, 3, 2},
    {"fsinc", 0x20, 0x1, 0x1, 3, 3},
    {"farctanc", 0x20, 0x1, 0x1, 3, 2},
    {"fred.sin", 0x0, 0x1, 0x1, 3, 6},
    {"fred.cos", 0x0, 0x1, 0x1, 3, 6},
    {"fdsx", 0x0, 0x1, 0x3, 1, 2},
    {"fdsy", 0x0, 0x1, 0x3, 1, 2},
    {"fdsxf", 0x0, 0x1, 0x3, 1, 2},
    {"fdsyf", 0x0, 0x1, 0x3, 1, 2},
    {"unpck.u8888", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s8888", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s8888ogl", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.o8888", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.u1616", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s1616", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s1616ogl", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.o1616", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.u32", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s32", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.u1010102", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s1010102", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.u111110", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s111110", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.f111110", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.se9995", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.f16f16", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.f32", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.u565u565", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.d24s8", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.s8d24", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.f32mask", 0x4, 0x1, 0x1, 1, 2},
    {"unpck.2f10f10f10", 0x4, 0x1, 0x1, 1, 2},
    {"pck.prog", 0x8, 0x1, 0x4, 1, 3},
    {"pck.u8888", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s8888", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s8888ogl", 0x8, 0x1, 0x4, 1, 2},
    {"pck.o8888", 0x8, 0x1, 0x4, 1, 2},
    {"pck.u1616", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s1616", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s1616ogl", 0x8, 0x1, 0x4, 1, 2},
    {"pck.o1616", 0x8, 0x1, 0x4, 1, 2},
    {"pck.u32", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s32", 0x8, 0x1, 0x4, 1, 2},
    {"pck.u1010102", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s1010102", 0x8, 0x1, 0x4, 1, 2},
    {"pck.u111110", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s111110", 0x8, 0x1, 0x4, 1, 2},
    {"pck.f111110", 0x8, 0x1, 0x4, 1, 2},
    {"pck.se9995", 0x8, 0x1, 0x4, 1, 2},
    {"pck.f16f16", 0x8, 0x1, 0x4, 1, 2},
    {"pck.f32", 0x8, 0x1, 0x4, 1, 2},
    {"pck.u565u565", 0x8, 0x1, 0x4, 1, 2},
    {"pck.coveragemask", 0x8, 0x1, 0x4, 1, 2},
    {"pck.s8d24", 0x8, 0x1, 0x4, 1, 2},
    {"pck.d24s8", 0x8, 0x1, 0x4, 1, 2},
    {"pck.f32mask", 0x8, 0x1, 0x4, 1, 2},
    {"pck.2f10f10f10", 0x8, 0x1, 0x4, 1, 2},
    {"pck.f32.const0", 0x8, 0x1, 0x4, 1, 1},
    {"pck.f32.const1", 0x8, 0x1, 0x4, 1, 1},
    {"smp1d", 0x40, 0x1, 0x20, 3, 7},
    {"smp2d", 0x40, 0x1, 0x20, 3, 7},
    {"smp3d", 0x40, 0x1, 0x20, 3, 7},
    {"uvsw", 0x40, 0x1, 0x20, 1, 2},
    {"emitpix", 0x40, 0x1, 0x20, 1, 0},
    {"fitr", 0x0, 0x1, 0x20, 1, 4},
    {"fitrp", 0x0, 0x1, 0x20, 1, 5},
    {"atst", 0x40, 0x1, 0x20, 1, 4},
    {"depthf", 0x40, 0x1, 0x20, 1, 1},
    {"ld", 0x0, 0x1, 0x20, 1, 4},
    {"st", 0x0, 0x1, 0x20, 1, 6},
    {"mov", 0x2, 0x1, 0x10, 1, 2},
    {"movc", 0x2, 0x1, 0x10, 1, 5},
    {"tstz", 0x1, 0x1, 0x8, 1, 3},
    {"tstgz", 0x1, 0x1, 0x8, 1, 3},
    {"tstgez", 0x1, 0x1, 0x8, 1, 3},
    {"tstc", 0x1, 0x1, 0x8, 1, 2},
    {"tste", 0x1, 0x1, 0x8, 1, 4},
    {"tstg", 0x1, 0x1, 0x8, 1, 4},
    {"tstge", 0x1, 0x1, 0x8, 1, 4},
    {"mbyp", 0x0, 0x1, 0x3, 1, 2},
    {"add64", 0x0, 0x1, 0x1, 1, 6},
    {"uadd6432", 0x0, 0x1, 0x1, 1, 5},
    {"sadd6432", 0x0, 0x1, 0x1, 1, 5},
    {"umadd32", 0x0, 0x1, 0x1, 1, 5},
    {"smadd32", 0x0, 0x1, 0x1, 1, 5},
    {"umadd64", 0x0, 0x1, 0x1, 1, 6},
    {"smadd64", 0x0, 0x1, 0x1, 1, 6},
    {"uadd8", 0x10, 0x1, 0x1, 1, 3},
    {"umul8", 0x10, 0x1, 0x1, 1, 3},
    {"umad8", 0x10, 0x1, 0x1, 1, 4},
    {"iadd8", 0x10, 0x1, 0x1, 1, 3},
    {"imul8", 0x10, 0x1, 0x1, 1, 3},
    {"imad8", 0x10, 0x1, 0x1, 1, 4},
    {"uadd16", 0x10, 0x1, 0x1, 1, 3},
    {"umul16", 0x10, 0x1, 0x1, 1, 3},
    {"umad16", 0x10, 0x1, 0x1, 1, 4},
    {"iadd16", 0x10, 0x1, 0x1, 1, 3},
    {"imul16", 0x10, 0x1, 0x1, 1, 3},
    {"imad16", 0x10, 0x1, 0x1, 1, 4},
    {"phas.imm", 0x40, 0x1, 0x20, 1, 2},
    {"phas.reg", 0x40, 0x1, 0x20, 1, 2},
    {"atom.add", 0x40, 0x1, 0x20, 1, 3},
    {"atom.sub", 0x40, 0x1, 0x20, 1, 3},
    {"atom.xchg", 0x40, 0x1, 0x20, 1, 3},
    {"atom.umin", 0x40, 0x1, 0x20, 1, 3},
    {"atom.imin", 0x40, 0x1, 0x20, 1, 3},
    {"atom.umax", 0x40, 0x1, 0x20, 1, 3},
    {"atom.imax", 0x40, 0x1, 0x20, 1, 3},
    {"atom.and", 0x40, 0x1, 0x20, 1, 3},
    {"atom.or", 0x40, 0x1, 0x20, 1, 3},
    {"atom.xor", 0x40, 0x1, 0x20, 1, 3},
    {"setl", 0x40, 0x1, 0x20, 1, 1},
    {"movmsk", 0x40, 0x1, 0x20, 1, 2},
    {"savmsk.vm", 0x40, 0x1, 0x20, 1, 1},
    {"savmsk.icm", 0x40, 0x1, 0x20, 1, 1},
    {"savmsk.icmoc", 0x40, 0x1, 0x20, 1, 1},
    {"savmsk.icmi", 0x40, 0x1, 0x20, 1, 1},
    {"savmsk.caxy", 0x40, 0x1, 0x20, 1, 2},
    {"savmsk.tircaxy", 0x40, 0x1, 0x20, 1, 3},
    {"idf", 0x40, 0x1, 0x20, 1, 2},
    {"wdf", 0x100, 0x8, 0x0, 1, 1},
    {"wop", 0x100, 0x8, 0x0, 1, 0},
    {"nop", 0x80, 0x8, 0x0, 1, 3},
    {"uniq", 0x80, 0x8, 0x0, 1, 2},
    {"fetch", 0x80, 0x8, 0x0, 1, 3},
    {"lock", 0x100, 0x8, 0x0, 1, 1},
    {"release.sleep", 0x100, 0x8, 0x0, 1, 1},
    {"release.wakeup", 0x100, 0x8, 0x0, 1, 1},
    {"release", 0x100, 0x8, 0x0, 1, 1},
    {"msk", 0x0, 0x4, 0x1, 1, 4},
    {"byp", 0x0, 0x4, 0xb, 1, 4},
    {"shfl", 0x0, 0x4, 0x2, 1, 3},
    {"rev", 0x0, 0x4, 0x2, 1, 2},
    {"lsl", 0x0, 0x4, 0x12, 1, 3},
    {"cbs", 0x0, 0x4, 0x4, 1, 2},
    {"ftb", 0x0, 0x4, 0x4, 1, 2},
    {"or", 0x0, 0x4, 0x8, 1, 5},
    {"and", 0x0, 0x4, 0x8, 1, 5},
    {"xor", 0x0, 0x4, 0x8, 1, 5},
    {"nor", 0x0, 0x4, 0x8, 1, 5},
    {"nand", 0x0, 0x4, 0x8, 1, 5},
    {"xnor", 0x0, 0x4, 0x8, 1, 5},
    {"shr", 0x0, 0x4, 0x10, 1, 3},
    {"rol", 0x0, 0x4, 0x10, 1, 3},
    {"cps", 0x0, 0x4, 0x10, 1, 4},
    {"asr.twb", 0x0, 0x4, 0x10, 1, 3},
    {"asr.pwb", 0x0, 0x4, 0x10, 1, 3},
    {"asr.mtb", 0x0, 0x4, 0x10, 1, 3},
    {"asr.ftb", 0x0, 0x4, 0x10, 1, 3},
    {"tz", 0x0, 0x4, 0x20, 1, 2},
    {"tnz", 0x0, 0x4, 0x20, 1, 2},
    {"ba", 0x100, 0x8, 0x0, 1, 1},
    {"bal", 0x100, 0x8, 0x0, 1, 1},
    {"br", 0x100, 0x8, 0x0, 1, 1},
    {"brl", 0x100, 0x8, 0x0, 1, 1},
    {"bpret", 0x100, 0x8, 0x0, 1, 0},
    {"lapc", 0x80, 0x8, 0x0, 1, 0},
    {"savl", 0x80, 0x8, 0x0, 1, 1},
    {"cndst", 0x80, 0x8, 0x0, 1, 4},
    {"cndef", 0x80, 0x8, 0x0, 1, 4},
    {"cndsm", 0x80, 0x8, 0x0, 1, 4},
    {"cndlt", 0x80, 0x8, 0x0, 1, 5},
    {"cndend", 0x80, 0x8, 0x0, 1, 3},
    {"cndsetl.a", 0x80, 0x8, 0x0, 1, 3},
    {"cndsetl.b", 0x80, 0x8, 0x0, 1, 3},
    {"cndlpc", 0x80, 0x8, 0x0, 1, 2},
    {"f16sop", 0x40, 0x1, 0x1, 5, 14},
    {"sopj", 0x40, 0x1, 0x1, 5, 6},
    {"sopk", 0x40, 0x1, 0x2, 5, 6},
    {"sopmov", 0x40, 0x1, 0x4, 5, 2},
    {"label", 0x40, 0x1, 0x1, 5, 1},
};

const char *const g_apszKindNames[4] = {"MAIN", "RESERVED", "BITWISE", "CONTROL"};

// The index is a bit position in the unit mask of a MAIN opcode. For example fmad has mask 0x3, so
// it fits "phase 0" and "phase 1", while mov has 0x10, which is bit 4, "phase 1 MOV".
const char *const g_apszMainUnitNames[6] = {"phase 0", "phase 1", "phase 2 ALU", "phase 2 TEST",
                                            "phase 1 MOV", "backend"};
// The same bit positions read for BITWISE opcodes: lsl has mask 0x12, bits 1 and 4, so it fits
// "phase SHIFT1" and "phase SHIFT2".
const char *const g_apszBitwiseUnitNames[6] = {"phase BITMASK", "phase SHIFT1", "phase COUNT",
                                               "phase LOGICAL", "phase SHIFT2", "phase TEST"};

// Number of registers per bank, indexed by bank number; the valid direct numbers are those below
// the size. 0xFFFFFFFF sets no limit in this table, and 0 leaves the bank without any valid direct
// number.
const uint32_t g_aui32BankSize[VSC_BANK_COUNT] = {
    248, 248, 1008, 1008, 4080, 2, 4, 8, 161, 161, 0xFFFFFFFFu, 256, 4, 0, 192, 64, 128, 0};

struct NAME_BIT {
    const char *pszName;
    uint32_t ui32Bit;
};

const NAME_BIT g_asGroupModifiers[4] = {
    {".atom", 0x1}, {".crel", 0x2}, {".end", 0x4}, {".olchk", 0x8}};

// A row's index equals the bit position of its flag, so row 23 is 0x800000. The ".invalid" rows
// keep the unnamed bits 12-22 in place and carry bit 0, so OR-ing one in changes nothing.
const NAME_BIT g_asSourceModifiers[32] = {
    {".neg", 0x1},          {".abs", 0x2},          {".flr", 0x4},          {".invert", 0x8},
    {".f32", 0x10},         {".f16", 0x20},         {".u8", 0x40},          {".c10", 0x80},
    {".e0", 0x100},         {".e1", 0x200},         {".e2", 0x400},         {".e3", 0x800},
    {".invalid", 0},        {".invalid", 0},        {".invalid", 0},        {".invalid", 0},
    {".invalid", 0},        {".invalid", 0},        {".invalid", 0},        {".invalid", 0},
    {".invalid", 0},        {".invalid", 0},        {".invalid", 0},        {".jouta", 0x800000},
    {".joutb", 0x1000000},  {".joutj", 0x2000000},  {".joutjc", 0x4000000}, {".koutc", 0x8000000},
    {".koutd", 0x10000000}, {".koutk", 0x20000000}, {".koutkc", 0x40000000}, {".oneminus", 0x80000000u}};

// Rows 0-29 of the flat modifier numbering, which are bits 0-29 of the first modifier word. Bits
// 30 and 31 have no entry, and InstructionModifierRowName answers for them.
const char *const g_apszInstMod1[30] = {
    ".sat", ".f32", ".u16", ".s16", ".u8", ".s8", ".u32", ".s32", ".pixel", ".sample",
    ".centroid", ".wrap", ".scale", ".roundzero", ".write", ".emit", ".cut", ".emitcut", ".endtask",
    ".emitendtask", ".writeemitendtask", ".freep", ".sm", ".end", ".allinst", ".anyinst", ".hi",
    ".ifb", ".partb", ".phase2end"};
// Rows 32-63 of the flat numbering, the second modifier word. The ".invalid" entries must stay,
// because an entry's position gives its bit.
const char *const g_apszInstMod2[32] = {
    ".proj", ".fcnorm", ".nncoords", ".bias", ".replace", ".gradient", ".pplod", ".tao", ".soo",
    ".sno", ".wrt", ".data", ".info", ".both", ".bypass", ".forcelinefill", ".invalid", ".invalid",
    ".tiled", ".writethrough", ".writeback", ".lazywriteback", ".instancerate",
    ".selectivesmprate", ".fullsmprate", ".lastphase", ".invalid", ".invalid", ".invalid",
    ".invalid", ".invalid", ".invalid"};

// Never returns null: the two rows missing from the first table (30 and 31) and everything from 64
// up yield ".invalid". InstructionModifierRowBit and the translation loop pass the result straight
// to string functions and rely on that.
const char *InstructionModifierRowName(uint32_t ui32Row)
{
    if (ui32Row < 30)
        return g_apszInstMod1[ui32Row];
    if (ui32Row >= 32 && ui32Row < 64)
        return g_apszInstMod2[ui32Row - 32];
    return ".invalid";
}

uint32_t InstructionModifierRowBit(uint32_t ui32Row)
{
    // Unnamed rows are recognised by their name, so renaming the ".invalid" placeholder in one
    // place only would give those rows a live bit.
    if (std::strcmp(InstructionModifierRowName(ui32Row), ".invalid") == 0)
        return 0;
    // The bit is relative to the row's own 32-bit word. Row 33, ".fcnorm", gives 33 % 32 = 1 and
    // so 0x2, the same value as row 1, ".f32"; a caller needs the set number as well to know which
    // word is meant.
    return 1u << (ui32Row % 32);
}

struct SELECTOR_ROW {
    const char *pszName;
    uint32_t ui32Kind;
    int32_t i32Value;
};
// Row order is not value order: "sub" sits in row 3 but has value 1. Use the value column when
// encoding, and VSCFindSelectorName to go from kind and value back to a name. "rsub" fills two
// identical rows, so a search by name may stop at either.
const SELECTOR_ROW g_asSelectorNames[8] = {
    {"add", 11, 0}, {"min", 11, 2},  {"max", 11, 3},       {"sub", 11, 1},
    {"rsub", 11, 4}, {"rsub", 11, 4}, {"srcasat", 12, 0}, {"main", 0x7FFF, 0}};

/* The special-register table, built from its row ranges at compile time. */
struct SPECIAL_TABLE {
    // The index equals the row's ui32Number, which lets VSCGetSpecialRegister index without a
    // search.
    VSC_SPECIAL_REGISTER asRows[VSC_SPECIAL_REGISTER_COUNT];
};

// Builds the IEEE 754 single-precision bits of 2^iExp: the biased exponent goes into bits 23-30
// and the mantissa stays zero. For iExp 0 that is 127 << 23 = 0x3F800000, which is 1.0. It holds
// for exponents -126 to 127; the table uses -14 to 10.
constexpr uint32_t PowerOfTwoBits(int iExp) { return (uint32_t)(127 + iExp) << 23; }

// Being constexpr, the table is finished before any code runs, so static initialisers elsewhere
// can read it without an ordering problem.
constexpr SPECIAL_TABLE BuildSpecialTable()
{
    // The braces zero all rows. They are also required, since before C++20 a constexpr function
    // may not declare an uninitialised local.
    SPECIAL_TABLE t{};
    // Raw 32-bit words for registers 89-95, in register order.
    const uint32_t aui32Named[7] = {0x402DF854, 0x3EBC5AB2, 0x3FB504F3, 0x3F3504F3,
                                    0x3F490FDB, 0x3FC90FDB, 0x40490FDB};
    // Raw words for registers 128-159, in register order. Entry 19 is the plain integer 127 and
    // not float bits; it lands in register 147, which a static_assert below checks.
    const uint32_t aui32High[32] = {
        0x3EA2F983, 0x3F22F983, 0x3FA2F983, 0x40C90FDB, 0x41490FDB, 0x41C90FDB, 0x37800000,
        0x38000000, 0x3B4D2E1C, 0x414EB852, 0x3ED55555, 0x3F870A3D, 0x3D6147AE, 0x80000000,
        0x7F800000, 0xFFFFFFFF, 0x7FFF7FFF, 0x3E9A209B, 0x3F317218, 127,        0x7F7FFFFF,
        0x4B000000, 0x4B800000, 0x3F860A92, 0x3EAAAAAB, 0x3E2AAAAB, 0x40549A78, 0x3FB8AA3B,
        0x3D25AEE6, 0x3D9E8391, 0x3F72A76F, 0x4019999A};
    for (uint32_t n = 0; n < VSC_SPECIAL_REGISTER_COUNT; n++) {
        VSC_SPECIAL_REGISTER &r = t.asRows[n];
        r.ui32Number = n;
        // Defaults for numbers that no branch below changes, for example 96, 97 and 100: bank 9,
        // value 0 and no flags.
        r.ui32Bank = 9;
        r.ui32Value = 0;
        r.ui32Flags = 0;
        // Up to 95 the branches test upper bounds only, each one relying on the earlier branches
        // having taken the smaller numbers, so they must stay in ascending order. Registers 0-31
        // hold their own number as an integer.
        if (n <= 31) {
            r.ui32Bank = 8;
            r.ui32Value = n;
        } else if (n <= 35) {
            r.ui32Bank = 6;
        } else if (n <= 43) {
            r.ui32Bank = 12;
        } else if (n <= 63) {
            // Registers 44-63 stay in bank 9 and differ only in flags: 46 gets 4, 53 gets 2, 54-61
            // get 6, and the others keep 0.
            if (n == 46)
                r.ui32Flags = 4;
            else if (n == 53)
                r.ui32Flags = 2;
            else if (n >= 54 && n <= 61)
                r.ui32Flags = 6;
        } else if (n <= 74) {
            r.ui32Bank = 8;
            // Registers 64-74 hold 2^0 to 2^10 as floats; 74 gives 2^10, which is 1024.0.
            r.ui32Value = PowerOfTwoBits((int)n - 64);
        } else if (n <= 88) {
            r.ui32Bank = 8;
            // Registers 75-88 continue with the negative powers: 75 gives 2^-1, which is 0.5, and
            // 88 gives 2^-14.
            r.ui32Value = PowerOfTwoBits(74 - (int)n);
        } else if (n <= 95) {
            r.ui32Bank = 8;
            r.ui32Value = aui32Named[n - 89];
        } else if (n >= 104 && n <= 111) {
            // From 96 on the numbering has gaps, so these branches test both ends of a range or
            // exact numbers instead of an upper bound alone.
            r.ui32Bank = 7;
        } else if (n >= 128 && n <= 159) {
            r.ui32Bank = 8;
            r.ui32Value = aui32High[n - 128];
        } else if (n == 98 || n == 101 || n == 115 || n == 117) {
            r.ui32Flags = 2;
        } else if (n == 99 || n == 102 || n == 113 || (n >= 118 && n <= 127) || n == 160) {
            r.ui32Flags = 1;
        }
    }
    return t;
}

constexpr SPECIAL_TABLE g_sSpecialTable = BuildSpecialTable();
// These three checks sit where an off-by-one would show: the first positive power, the last
// negative power and an entry inside the high block. Shifting a range above without adjusting its
// offset breaks the build here.
static_assert(g_sSpecialTable.asRows[64].ui32Value == 0x3F800000, "1.0");
static_assert(g_sSpecialTable.asRows[88].ui32Value == 0x38800000, "2^-14");
static_assert(g_sSpecialTable.asRows[147].ui32Value == 127, "integer 127");

/* ---- Second vocabulary ---- */

struct NAME_PAIR {
    // Compared as a prefix by TranslateRow but as a whole string by
    // InstructionModifierPairTranslation.
    const char *pszName;
    const char *pszTranslated;
};

// Order matters, because TranslateRow takes the first pair whose name is a prefix of the mnemonic.
// "fmad.lp" stops at the earlier "fmad" and "movmsk" stops at "mov", so moving a pair can change
// the translated names of other opcodes. The length 179 is repeated in BuildTranslatedTables and
// must change together with this table. It is a separate list and is not indexed by opcode.
const NAME_PAIR g_asOpcodePairs[179] = {
    {"fmad", "fmad"},
    {"fadd", "fadd"},
    {"fmul", "fmul"},
    {"fmad.lp", "fmad.lp"},
    {"fadd.lp", "fadd.lp"},
    {"fmul.lp", "fmul.lp"},
    {"frcp", "frcp"},
    {"frsq", "frsq"},
    {"flog", "flog"},
    {"flogcn", "flogcn"},
    {"fexp", "fexp"},
    {"fsinc", "fsinc"},
    {"farctanc", "farctanc"},
    {"fred.sin", "fred.sin"},
    {"fred.cos", "fred.cos"},
    {"fdsx", "fdsx"},
    {"fdsy", "fdsy"},
    {"fdsxf", "fdsxf"},
    {"fdsyf", "fdsyf"},
    {"unpck.u8888", "unpck.u8888"},
    {"unpck.s8888", "unpck.s8888"},
    {"unpck.s8888ogl", "unpck.s8888ogl"},
    {"unpck.o8888", "unpck.o8888"},
    {"unpck.u1616", "unpck.u1616"},
    {"unpck.s1616", "unpck.s1616"},
    {"unpck.s1616ogl", "unpck.s1616ogl"},
    {"unpck.o1616", "unpck.o1616"},
    {"unpck.u32", "unpck.u32"},
    {"unpck.s32", "unpck.s32"},
    {"unpck.u1010102", "unpck.u1010102"},
    {"unpck.s1010102", "unpck.s1010102"},
    {"unpck.u111110", "unpck.u111110"},
    {"unpck.s111110", "unpck.s111110"},
    {"unpck.f111110", "unpck.f111110"},
    {"unpck.se9995", "unpck.se9995"},
    {"unpck.f16f16", "unpck.f16f16"},
    {"unpck.f32", "unpck.f32"},
    {"unpck.u565u565", "unpck.u565u565"},
    {"unpck.s8d24", "unpck.s8d24"},
    {"unpck.f32mask", "unpck.f32mask"},
    {"unpck.2f10f10f10", "unpck.2f10f10f10"},
    {"pck.prog", "pck.prog"},
    {"pck.u8888", "pck.u8888"},
    {"pck.s8888", "pck.s8888"},
    {"pck.s8888ogl", "pck.s8888ogl"},
    {"pck.o8888", "pck.o8888"},
    {"pck.u1616", "pck.u1616"},
    {"pck.s1616", "pck.s1616"},
    {"pck.s1616ogl", "pck.s1616ogl"},
    {"pck.o1616", "pck.o1616"},
    {"pck.u32", "pck.u32"},
    {"pck.s32", "pck.s32"},
    {"pck.u1010102", "pck.u1010102"},
    {"pck.s1010102", "pck.s1010102"},
    {"pck.u111110", "pck.u111110"},
    {"pck.s111110", "pck.s111110"},
    {"pck.f111110", "pck.f111110"},
    {"pck.se9995", "pck.se9995"},
    {"pck.f16f16", "pck.f16f16"},
    {"pck.f32", "pck.f32"},
    {"pck.u565u565", "pck.u565u565"},
    {"pck.coveragemask", "pck.coveragemask"},
    {"pck.s8d24", "pck.s8d24"},
    {"pck.d24s8", "pck.d24s8"},
    {"pck.f32mask", "pck.f32mask"},
    {"pck.2f10f10f10", "pck.2f10f10f10"},
    {"pck.f32.const0", "pck.f32.const0"},
    {"pck.f32.const1", "pck.f32.const1"},
    {"smp1d", "smp1d"},
    {"smp2d", "smp2d"},
    {"smp3d", "smp3d"},
    {"uvsw", "uvsw"},
    {"emitpix", "emitpix"},
    {"fitr", "fitr"},
    {"fitrp", "fitrp"},
    {"atst", "atst"},
    {"depthf", "depthf"},
    {"ld", "ld"},
    {"st", "st"},
    {"mov", "mov"},
    {"movc", "movc"},
    {"tstz", "tstz"},
    {"tstgz", "tstgz"},
    {"tstgez", "tstgez"},
    {"tstc", "tstc"},
    {"tste", "tste"},
    {"tstg", "tstg"},
    {"tstge", "tstge"},
    {"mbyp", "mov"},
    {"add64", "add64"},
    {"uadd6432", "uadd6432"},
    {"sadd6432", "sadd6432"},
    {"umadd32", "umadd32"},
    {"smadd32", "smadd32"},
    {"umadd64", "umadd64"},
    {"smadd64", "smadd64"},
    {"uadd8", "uadd8"},
    {"umul8", "umul8"},
    {"umad8", "umad8"},
    {"iadd8", "iadd8"},
    {"imul8", "imul8"},
    {"imad8", "imad8"},
    {"uadd16", "uadd16"},
    {"umul16", "umul16"},
    {"umad16", "umad16"},
    {"iadd16", "iadd16"},
    {"imul16", "imul16"},
    {"imad16", "imad16"},
    {"phas.imm", "UNKNOWN_OP"},
    {"phas.reg", "UNKNOWN_OP"},
    {"atom.add", "atom.add"},
    {"atom.sub", "atom.sub"},
    {"atom.xchg", "atom.xchg"},
    {"atom.umin", "atom.umin"},
    {"atom.imin", "atom.imin"},
    {"atom.umax", "atom.umax"},
    {"atom.imax", "atom.imax"},
    {"atom.and", "atom.and"},
    {"atom.or", "atom.or"},
    {"atom.xor", "atom.xor"},
    {"setl", "setl"},
    {"movmsk", "movmsk"},
    {"savmsk.vm", "savmsk.vm"},
    {"savmsk.icm", "savmsk.icm"},
    {"savmsk.icmoc", "savmsk.icmoc"},
    {"savmsk.icmi", "savmsk.icmi"},
    {"savmsk.caxy", "savmsk.caxy"},
    {"idf", "idf"},
    {"wdf", "wdf"},
    {"wop", "wop"},
    {"nop", "nop"},
    {"uniq", "uniq"},
    {"fetch", "fetch"},
    {"lock", "lock"},
    {"release.sleep", "release.sleep"},
    {"release.wakeup", "release.wakeup"},
    {"release", "release"},
    {"msk", "msk"},
    {"byp", "mov"},
    {"shfl", "shfl"},
    {"rev", "rev"},
    {"lsl", "lsl"},
    {"cbs", "cbs"},
    {"ftb", "ftb"},
    {"or", "or"},
    {"and", "and"},
    {"xor", "xor"},
    {"nor", "nor"},
    {"nand", "nand"},
    {"xnor", "xnor"},
    {"shr", "shr"},
    {"rol", "rol"},
    {"cps", "cps"},
    {"asr.twb", "asr.twb"},
    {"asr.pwb", "asr.pwb"},
    {"asr.mtb", "asr.mtb"},
    {"asr.ftb", "asr.ftb"},
    {"tz", "tz"},
    {"tnz", "tnz"},
    {"ba", "ba"},
    {"bal", "bal"},
    {"br", "br"},
    {"brl", "brl"},
    {"bpret", "bpret"},
    {"lapc", "lapc"},
    {"savl", "savl"},
    {"cndst", "cndst"},
    {"cndef", "cndef"},
    {"cndsm", "cndsm"},
    {"cndlt", "cndlt"},
    {"cndend", "cndend"},
    {"cndsetl.a", "cndsetl.a"},
    {"cndsetl.b", "cndsetl.b"},
    {"cndlpc", "cndlpc"},
    {"f16sop", "f16sop"},
    {"sopj", "sop"},
    {"sopk", "sop"},
    {"sopmov", "sopmov"},
    {"label", "label"},
};

const NAME_PAIR g_asGroupModifierPairs[4] = {
    {".atom", ".atom"}, {".crel", ".crel"}, {".end", ""}, {".olchk", ".olchk"}};

// Gives the second-vocabulary spelling of one modifier by exact comparison, for example ".rndzero"
// for ".roundzero". A name that is not listed comes back as the same pointer, so the result lives
// as long as the argument; the caller here passes string literals.
const char *InstructionModifierPairTranslation(const char *pszName)
{
    static const NAME_PAIR asRenamed[] = {
        {".roundzero", ".rndzero"}, {".emitendtask", ".emit"}, {".writeemitendtask", ".writeemit"},
        {".endtask", ""}, {".end", ""}, {".phase2end", ""}, {".bypass", ""}, {".forcelinefill", ""},
        {".tiled", ""}, {".writethrough", ""}, {".writeback", ""}, {".lazywriteback", ""},
        {".instancerate", ""}, {".selectivesmprate", ""}, {".fullsmprate", ""}, {".lastphase", ""}};
    for (const NAME_PAIR &p : asRenamed)
        if (std::strcmp(p.pszName, pszName) == 0)
            return p.pszTranslated;
    return pszName;
}

// Size of each name buffer with its terminator, so names hold at most 39 characters.
constexpr uint32_t kTranslatedLen = 40;

struct TRANSLATED_TABLES {
    // One row per opcode, in the same order as g_asOpcodeInfo.
    char aszOpcodes[VSC_OPCODE_COUNT][kTranslatedLen];
    char aszGroupModifiers[4][kTranslatedLen];
    // One row per flat modifier row, 0-110, the range that InstructionModifierRow lets through.
    char aszInstModifiers[111][kTranslatedLen];
};

// Copies into a buffer of kTranslatedLen bytes. Longer names are cut to 39 characters and the
// result is always terminated.
void CopyName(char *pszOut, const char *pszIn)
{
    size_t n = std::strlen(pszIn);
    if (n > kTranslatedLen - 1)
        n = kTranslatedLen - 1;
    std::memcpy(pszOut, pszIn, n);
    pszOut[n] = '\0';
}

/* First pair whose name is a prefix of the row's name wins; no match gives "UNKNOWN:<name>". */
void TranslateRow(char *pszOut, const char *pszRow, const NAME_PAIR *psPairs, uint32_t ui32Pairs)
{
    for (uint32_t i = 0; i < ui32Pairs; i++) {
        // Limiting the comparison to the length of the pair's name makes this a prefix test: the
        // pair "sopj" accepts "sopj" and anything that begins with it, but a row name shorter than
        // the pair's name cannot match.
        if (std::strncmp(psPairs[i].pszName, pszRow, std::strlen(psPairs[i].pszName)) == 0) {
            CopyName(pszOut, psPairs[i].pszTranslated);
            return;
        }
    }
    char aszTmp[kTranslatedLen] = "UNKNOWN:";
    // strncat adds its terminator beyond the given count, hence the extra 1 in the limit.
    // "UNKNOWN:" takes 8 characters, which leaves 40 - 1 - 8 = 31 for the row's name.
    std::strncat(aszTmp, pszRow, kTranslatedLen - 1 - std::strlen(aszTmp));
    CopyName(pszOut, aszTmp);
}

// Fills the static tables and returns their address. TranslatedTables is the only caller and runs
// it once; calling it again would rewrite names while other threads may be reading pointers handed
// out earlier.
TRANSLATED_TABLES *BuildTranslatedTables()
{
    // Static because callers keep pointers into it after this function returns.
    static TRANSLATED_TABLES s;
    for (uint32_t i = 0; i < VSC_OPCODE_COUNT; i++)
        TranslateRow(s.aszOpcodes[i], g_asOpcodeInfo[i].pszMnemonic, g_asOpcodePairs, 179);
    // Both tables have 4 rows, and the literal 4 covers the loop as well as the pair count; a new
    // group modifier needs all of them changed.
    for (uint32_t i = 0; i < 4; i++)
        TranslateRow(s.aszGroupModifiers[i], g_asGroupModifiers[i].pszName, g_asGroupModifierPairs, 4);
    /* Pairs: rows 0-95 with row 17 named ".emit". */
    NAME_PAIR asInstPairs[96];
    // The pairs are derived from the row names themselves, so a modifier added to the name tables
    // gets an identity translation unless the rename list mentions it.
    for (uint32_t i = 0; i < 96; i++) {
        const char *pszName = (i == 17) ? ".emit" : InstructionModifierRowName(i);
        asInstPairs[i].pszName = pszName;
        asInstPairs[i].pszTranslated = InstructionModifierPairTranslation(pszName);
    }
    // There are more rows than pairs. Rows 96-110 are all named ".invalid" and match the first
    // ".invalid" pair, the one made from row 30. As with opcodes the earliest prefix wins:
    // ".emitcut" in row 17 already matches ".emit" at pair 15.
    for (uint32_t i = 0; i < 111; i++)
        TranslateRow(s.aszInstModifiers[i], InstructionModifierRowName(i), asInstPairs, 96);
    return &s;
}

/* Function-local static: built once, and concurrent first callers wait for it. */
const TRANSLATED_TABLES &TranslatedTables()
{
    static const TRANSLATED_TABLES *ps = BuildTranslatedTables();
    return *ps;
}

// Turns an index and a set into a flat row from 0 to 110, or -1 if there is none. Set -1 means the
// index is already flat; sets 1-4 start at rows 0, 32, 64 and 96. Set 2 with index 3 gives 32 + 3
// = 35, ".bias". An index above 31 is not refused within a set and runs on into the next one.
int32_t InstructionModifierRow(int32_t i32Index, int32_t i32Set)
{
    // 64 bits wide so that a huge index plus the set's offset cannot overflow before the range
    // check.
    int64_t i64Row;
    if (i32Set == -1)
        i64Row = i32Index;
    else if (i32Set >= 1 && i32Set <= 4)
        i64Row = (int64_t)(i32Set - 1) * 32 + i32Index;
    else
        return -1;
    // The index needs its own test for negative values: set 2 with index -1 would otherwise come
    // out as row 31 and pass. The upper bound leaves set 4 with indices 0-14 only.
    if (i32Index < 0 || i64Row < 0 || i64Row > 110)
        return -1;
    return (int32_t)i64Row;
}

} // namespace

// Returns a pointer into constant static data, which the caller must not free, or null for an
// opcode outside the table.
const VSC_OPCODE_INFO *VSCGetOpcodeInfo(uint32_t ui32Opcode)
{
    return ui32Opcode < VSC_OPCODE_COUNT ? &g_asOpcodeInfo[ui32Opcode] : nullptr;
}

const VSC_SPECIAL_REGISTER *VSCGetSpecialRegister(uint32_t ui32Number)
{
    return ui32Number < VSC_SPECIAL_REGISTER_COUNT ? &g_sSpecialTable.asRows[ui32Number] : nullptr;
}

// An unknown bank gives 0, the same answer as for a bank whose size is 0.
uint32_t VSCGetBankSize(uint32_t ui32Bank)
{
    return ui32Bank < VSC_BANK_COUNT ? g_aui32BankSize[ui32Bank] : 0;
}

void VSCLibraryInit(void)
{
    /* Every table is constant data; there is nothing to set up. */
}

// Puts the operand into its neutral state. An index register of -1 means direct addressing; 0
// would not do, since it names a real index register. VSCIsValidSource refuses an operand that is
// still in VSC_BANK_UNUSED.
void VSCInitOperand(VSC_OPERAND *psOperand)
{
    psOperand->ui32Number = 0;
    psOperand->ui32Bank = VSC_BANK_UNUSED;
    psOperand->ui32Flags = 0;
    psOperand->i32IndexReg = -1;
}

void VSCResetOperand(VSC_OPERAND *psOperand) { VSCInitOperand(psOperand); }

// Overwrites the whole slot without reading it, so raw memory may be passed in.
void VSCInitInstruction(VSC_INSTRUCTION *psSlot)
{
    psSlot->eOpcode = VSC_OPCODE_EMPTY;
    for (uint32_t i = 0; i < 4; i++)
        psSlot->aui32Mods[i] = 0;
    for (uint32_t i = 0; i < VSC_INSTRUCTION_OPERANDS; i++)
        VSCInitOperand(&psSlot->asOperands[i]);
    psSlot->ui32Spare = 0;
}

void VSCInitInstructionGroup(VSC_INSTRUCTION_GROUP *psGroup)
{
    // Must come first: it clears the fields not named below, while the later steps set those whose
    // neutral value is not simply zero, such as the -1 index registers. Doing it last would wipe
    // them out.
    std::memset(psGroup, 0, sizeof(*psGroup));
    psGroup->eKind = VSC_GROUP_KIND_MAIN;
    psGroup->ui32HeaderSelector = 0;
    // A fresh group counts one slot, not none, and that slot holds VSC_OPCODE_EMPTY until it is
    // filled.
    psGroup->ui32Count = 1;
    for (uint32_t i = 0; i < 6; i++)
        VSCInitOperand(&psGroup->asSources[i].sOperand);
    for (uint32_t i = 0; i < 2; i++)
        VSCInitOperand(&psGroup->asDests[i].sOperand);
    for (uint32_t i = 0; i < 8; i++) {
        psGroup->asSelectors[i].ui32Value = 0;
        // The unused kind has to be written explicitly, because an unused selector is told by its
        // kind. VSCFindSelectorName names this pair of value 0 and unused kind "main".
        psGroup->asSelectors[i].ui32Kind = VSC_SELECTOR_KIND_UNUSED;
    }
    for (uint32_t i = 0; i < VSC_GROUP_SLOTS; i++)
        VSCInitInstruction(&psGroup->asSlots[i]);
}

// Compares number, bank and flags. The index register takes no part, so a caller to whom indexing
// matters has to compare i32IndexReg itself.
int VSCOperandsEqual(const VSC_OPERAND *psA, const VSC_OPERAND *psB)
{
    return psA->ui32Number == psB->ui32Number && psA->ui32Bank == psB->ui32Bank &&
           psA->ui32Flags == psB->ui32Flags;
}

// Looks at slot 0 only and needs both the label opcode and a first operand in the label bank.
int VSCIsLabelGroup(const VSC_INSTRUCTION_GROUP *psGroup)
{
    const VSC_INSTRUCTION *psSlot = &psGroup->asSlots[0];
    return psSlot->eOpcode == VSC_OPCODE_LABEL && psSlot->asOperands[0].ui32Bank == VSC_BANK_LABEL;
}

// Returns the mask of group kinds that can hold the opcode, 0 for an unknown one. Both output
// pointers may be null. When a kind is wanted and none fits, control leaves through longjmp, so
// the caller must have an active setjmp on the context's buffer and no live objects with
// destructors in between. With a null context the function returns normally and leaves *pui32Kind
// unwritten.
uint32_t VSCGetOpcodeGroupKind(const void *pvUnused, uint32_t ui32Opcode, uint32_t *pui32Count,
                               uint32_t *pui32Kind, VSC_CONTEXT *psContext)
{
    (void)pvUnused;
    const uint32_t ui32Mask = ui32Opcode < VSC_OPCODE_COUNT ? g_asOpcodeInfo[ui32Opcode].ui32KindMask : 0;
    // Written before the kind is chosen, so the count is already stored when the longjmp below is
    // taken.
    if (pui32Count)
        *pui32Count = VSCPopCount(ui32Mask & 0xF);
    if (pui32Kind) {
        // If several kinds fit, the first in the order MAIN, BITWISE, CONTROL wins.
        if (ui32Mask & 0x1)
            *pui32Kind = VSC_GROUP_KIND_MAIN;
        else if (ui32Mask & 0x4)
            *pui32Kind = VSC_GROUP_KIND_BITWISE;
        else if (ui32Mask & 0x8)
            *pui32Kind = VSC_GROUP_KIND_CONTROL;
        else if (psContext)
            longjmp(psContext->sJmpBuf, 1);
    }
    return ui32Mask;
}

// Returns the mask of units that can run the opcode, with the number of units, the class code and
// the lowest unit as optional outputs. For byp the mask is 0xb, so the count is 3 and the first
// unit 0; for lsl it is 0x12, giving 2 and 1.
uint32_t VSCGetOpcodeUnits(uint32_t ui32Opcode, uint32_t *pui32Count, uint32_t *pui32ClassCode,
                           uint32_t *pui32FirstUnit)
{
    uint32_t ui32Mask = 0;
    if (ui32Opcode < VSC_OPCODE_COUNT) {
        const VSC_OPCODE_INFO *psInfo = &g_asOpcodeInfo[ui32Opcode];
        // CONTROL rows have no unit bits in the table. Reporting unit 0 for them keeps a mask of 0
        // as the sign of an unknown opcode.
        ui32Mask = (psInfo->ui32KindMask & 0x8) ? 1 : psInfo->ui32UnitMask;
        // For an unknown opcode the class code is left as it was, so the caller should set a
        // default beforehand.
        if (ui32Mask && pui32ClassCode)
            *pui32ClassCode = psInfo->ui32ClassCode;
    }
    if (pui32Count)
        *pui32Count = VSCPopCount(ui32Mask & 0x3F);
    if (pui32FirstUnit) {
        uint32_t ui32First = 0;
        // The test for a non-zero mask ends the loop when there is no bit to find; without it the
        // shift would run past 31. An unknown opcode therefore reports first unit 0, just like a
        // real unit 0, and only the returned mask tells them apart.
        while (ui32Mask && !(ui32Mask & (1u << ui32First)))
            ui32First++;
        *pui32FirstUnit = ui32First;
    }
    return ui32Mask;
}

// For MAIN and BITWISE groups the answer is 0 without looking at the slots. For CONTROL groups it
// depends on the class flags of the opcode in slot 0: ba has 0x100 and gives 3, nop has 0x80 and
// gives 0.
uint32_t VSCGetGroupControlClass(const VSC_INSTRUCTION_GROUP *psGroup)
{
    switch (psGroup->eKind) {
    case VSC_GROUP_KIND_MAIN:
    case VSC_GROUP_KIND_BITWISE:
        return 0;
    case VSC_GROUP_KIND_CONTROL: {
        const VSC_OPCODE_INFO *psInfo = VSCGetOpcodeInfo(psGroup->asSlots[0].eOpcode);
        // An opcode outside the table is treated as having no flags and so ends up as 4, the same
        // as an unknown group kind.
        const uint32_t ui32Class = psInfo ? psInfo->ui32Class : 0;
        // The flags are tested in order of priority, so 0x100 decides even if a row also had one
        // of the later flags.
        if (ui32Class & 0x100)
            return 3;
        if (ui32Class & 0x80)
            return 0;
        if (ui32Class & 0x200)
            return 1;
        return 4;
    }
    default:
        return 4;
    }
}

// 0 can mean an unknown opcode or one that takes no operands, such as wop.
uint32_t VSCGetOpcodeOperandCount(uint32_t ui32Opcode)
{
    return ui32Opcode < VSC_OPCODE_COUNT ? g_asOpcodeInfo[ui32Opcode].ui32OperandCount : 0;
}

uint32_t VSCGetOpcodeArgumentCount(uint32_t ui32Opcode) { return VSCGetOpcodeOperandCount(ui32Opcode); }

uint32_t VSCGetInstructionOperandCount(const VSC_INSTRUCTION *psSlot)
{
    // The table lists 4 operands for byp, but that holds only when operand 0 is register 0 of the
    // internal bank; in any other case just the first 2 count. Code walking the operands of an
    // actual instruction should use this function and not the per-opcode count.
    if (psSlot->eOpcode == VSC_OPCODE_BYP) {
        const VSC_OPERAND *psOp = &psSlot->asOperands[0];
        return (psOp->ui32Bank == VSC_BANK_INTERNAL && psOp->ui32Number == 0) ? 4 : 2;
    }
    return VSCGetOpcodeOperandCount(psSlot->eOpcode);
}

// Accepts the same two numbers that VSCIsValidRegister allows as an index register. The -1 of a
// direct operand converts to 0xFFFFFFFF here and gives 0.
int VSCIsIndexRegister(uint32_t ui32Number) { return ui32Number <= 1; }

// Banks that VSCIsValidSource refuses in source positions 1, 4 and 5 of a MAIN group.
int VSCIsRestrictedSourceBank(uint32_t ui32Bank)
{
    return ui32Bank == 2 || ui32Bank == 3 || ui32Bank == 4 || ui32Bank == 6;
}

int VSCIsSFUOpcode(uint32_t ui32Opcode)
{
    return ui32Opcode < VSC_OPCODE_COUNT && (g_asOpcodeInfo[ui32Opcode].ui32Class & VSC_OPCLASS_SFU) != 0;
}

// Class code 1 is the ordinary value in the table and counts as having none. frcp with 3 and sopj
// with 5 give true; an unknown opcode gives false.
int VSCOpcodeHasClassCode(uint32_t ui32Opcode)
{
    return ui32Opcode < VSC_OPCODE_COUNT && g_asOpcodeInfo[ui32Opcode].ui32ClassCode != 1;
}

int VSCIsF16SopOpcode(uint32_t ui32Opcode) { return ui32Opcode == VSC_OPCODE_F16SOP; }

int VSCIsIteratorOpcode(uint32_t ui32Opcode)
{
    return ui32Opcode == VSC_OPCODE_FITR || ui32Opcode == VSC_OPCODE_FITRP;
}

const char *VSCGetOpcodeName(uint32_t ui32Opcode)
{
    return ui32Opcode < VSC_OPCODE_COUNT ? g_asOpcodeInfo[ui32Opcode].pszMnemonic : nullptr;
}

// ui32Unit is a bit position, as returned in pui32FirstUnit by VSCGetOpcodeUnits, and not a mask.
// Units 0-4 have names for MAIN and BITWISE only, so a CONTROL opcode's unit 0 gives null.
const char *VSCGetUnitName(uint32_t ui32Unit, uint32_t ui32Kind)
{
    if (ui32Unit == 5)
        return "backend";
    if (ui32Unit > 5)
        return nullptr;
    if (ui32Kind == VSC_GROUP_KIND_MAIN)
        return g_apszMainUnitNames[ui32Unit];
    if (ui32Kind == VSC_GROUP_KIND_BITWISE)
        return g_apszBitwiseUnitNames[ui32Unit];
    return nullptr;
}

const char *VSCGetGroupKindName(uint32_t ui32Kind) { return ui32Kind < 4 ? g_apszKindNames[ui32Kind] : nullptr; }

uint32_t VSCGetGroupModifierCount(void) { return 4; }
const char *VSCGetGroupModifierName(uint32_t i) { return i < 4 ? g_asGroupModifiers[i].pszName : nullptr; }
uint32_t VSCGetGroupModifierBit(uint32_t i) { return i < 4 ? g_asGroupModifiers[i].ui32Bit : 0; }
// Counts all 32 bit positions, including the ".invalid" ones, so a loop over the names has to skip
// rows whose bit is 0.
uint32_t VSCGetSourceModifierCount(void) { return 32; }
const char *VSCGetSourceModifierName(uint32_t i) { return i < 32 ? g_asSourceModifiers[i].pszName : nullptr; }
uint32_t VSCGetSourceModifierBit(uint32_t i) { return i < 32 ? g_asSourceModifiers[i].ui32Bit : 0; }
uint32_t VSCGetBankModifierCount(void) { return 32; }

// The index is the bit position in the flags. Of the 32 positions three have names; the rest give
// ".invalid", and null is kept for an index out of range.
const char *VSCGetBankModifierName(uint32_t i)
{
    if (i >= 32)
        return nullptr;
    if (i == 1)
        return ".f16";
    if (i == 30)
        return ".abs";
    if (i == 31)
        return ".clamp";
    return ".invalid";
}

uint32_t VSCGetBankModifierBit(uint32_t i)
{
    // Must list the same positions as VSCGetBankModifierName. Position 30, ".abs", gives
    // 0x40000000.
    return (i == 1 || i == 30 || i == 31) ? (1u << i) : 0;
}

// With set -1 this is the length of the flat list. Any other set reports 32, even set 4, whose
// indices from 15 on fall past row 110, so a loop up to this count must be ready for null names.
uint32_t VSCGetInstructionModifierCount(int32_t i32Set) { return i32Set == -1 ? 111 : 32; }

const char *VSCGetInstructionModifierName(int32_t i32Index, int32_t i32Set)
{
    const int32_t i32Row = InstructionModifierRow(i32Index, i32Set);
    return i32Row < 0 ? nullptr : InstructionModifierRowName((uint32_t)i32Row);
}

// 0 stands for an index out of range as well as for an ".invalid" row; the name lookup separates
// them, giving null for the first only.
uint32_t VSCGetInstructionModifierBit(int32_t i32Index, int32_t i32Set)
{
    const int32_t i32Row = InstructionModifierRow(i32Index, i32Set);
    return i32Row < 0 ? 0 : InstructionModifierRowBit((uint32_t)i32Row);
}

// The reverse of the set offset in InstructionModifierRow: row 35 gives 35 / 32 + 1 = 2, and row
// 110 gives 4. The index inside the set is the row modulo 32.
int32_t VSCGetInstructionModifierSet(uint32_t ui32Row)
{
    return ui32Row <= 110 ? (int32_t)(ui32Row / 32) + 1 : -1;
}

uint32_t VSCGetSelectorNameCount(void) { return 8; }
const char *VSCGetSelectorName(uint32_t r) { return r < 8 ? g_asSelectorNames[r].pszName : nullptr; }
// Past the end this returns the same kind as the "main" row, so bound the loop by
// VSCGetSelectorNameCount and don't use the kind as an end marker.
uint32_t VSCGetSelectorKind(uint32_t r) { return r < 8 ? g_asSelectorNames[r].ui32Kind : 0x7FFF; }
int32_t VSCGetSelectorValue(uint32_t r) { return r < 8 ? g_asSelectorNames[r].i32Value : -1; }

const char *VSCFindSelectorName(uint32_t ui32Kind, uint32_t ui32Value)
{
    // Ordered by selector value so that it can be indexed directly, unlike the rows of
    // g_asSelectorNames, where "min" comes second but has value 2.
    static const char *const apszOps[5] = {"add", "sub", "min", "max", "rsub"};
    if (ui32Kind == VSC_BANK_SELECTOR_OP && ui32Value <= 4)
        return apszOps[ui32Value];
    if (ui32Kind == VSC_BANK_SAT_SOURCE && ui32Value == 0)
        return "srcasat";
    if (ui32Kind == VSC_SELECTOR_KIND_UNUSED && ui32Value == 0)
        return "main";
    return nullptr;
}

// Checks the operand's bank, number and index register, and for indexed operands the index range
// too. Direct operands are held to the size of their bank; indexed ones are held to their range
// instead.
int VSCIsValidRegister(const VSC_BANK_OPERAND *psOperand)
{
    const VSC_OPERAND *psOp = &psOperand->sOperand;
    // Must precede the size lookup below, which uses the bank as an array index.
    if (psOp->ui32Bank >= VSC_BANK_COUNT)
        return 0;
    const bool bDirect = psOp->i32IndexReg == -1;
    if (bDirect && psOp->ui32Number >= g_aui32BankSize[psOp->ui32Bank])
        return 0;
    // Applies to direct and indexed operands alike, so 255 is the highest number accepted even in
    // banks whose size is larger.
    if (psOp->ui32Number > 255)
        return 0;
    const bool bIndexRegOk = psOp->i32IndexReg == 0 || psOp->i32IndexReg == 1;
    // This bank has no direct form: an index register of -1 fails here as well, since only 0 and 1
    // are accepted.
    if (psOp->ui32Bank == VSC_BANK_INDEXED_ONLY) {
        if (!bIndexRegOk)
            return 0;
    } else {
        // A direct operand has passed all its checks by now; the index range is neither read nor
        // required for it.
        if (bDirect)
            return 1;
        // Outside the indexed-only bank, indexing is allowed in banks 0-4 and 6 only.
        if (!bIndexRegOk || !(psOp->ui32Bank <= 4 || psOp->ui32Bank == 6) || psOp->ui32Bank == 5)
            return 0;
    }
    const uint32_t ui32Range = psOperand->ui32IndexRange;
    if (ui32Range != 1 && ui32Range != 2 && ui32Range != 4 && ui32Range != 8 && ui32Range != 16)
        return 0;
    // The number is an offset within the range: a range of 4 accepts 0 to 3, and a range of 1 only
    // 0.
    return psOp->ui32Number < ui32Range;
}

// Checks whether an operand may stand at a given source position: first the position itself, then
// the bank rules of MAIN groups, and last the register through VSCIsValidRegister. A null operand
// gives 0.
int VSCIsValidSource(const void *pvUnused, const VSC_BANK_OPERAND *psOperand, uint32_t ui32Position,
                     int bMain)
{
    (void)pvUnused;
    // MAIN groups have source positions 0-5, other groups 0 and 1.
    if (bMain) {
        if (ui32Position > 5)
            return 0;
    } else if (ui32Position > 1) {
        return 0;
    }
    if (!psOperand || psOperand->sOperand.ui32Bank == VSC_BANK_UNUSED)
        return 0;
    if (bMain) {
        const uint32_t ui32Bank = psOperand->sOperand.ui32Bank;
        // Two bank rules overlap here. Positions 1, 4 and 5 refuse the restricted banks and the
        // index bank; positions 0, 3 and 5 refuse special registers. Position 5 is thus bound by
        // both and position 2 by neither, so a special register can go to 1, 2 or 4.
        if ((ui32Position == 1 || ui32Position == 4 || ui32Position == 5) &&
            (VSCIsRestrictedSourceBank(ui32Bank) || ui32Bank == VSC_BANK_INDEX))
            return 0;
        if ((ui32Position == 0 || ui32Position == 3 || ui32Position == 5) && ui32Bank == VSC_BANK_SPECIAL)
            return 0;
    }
    return VSCIsValidRegister(psOperand);
}

// The first call to any of the translated-name functions with a valid argument builds all three
// tables. The returned pointer refers to static storage, stays valid until the process ends and
// must not be freed.
const char *VSCGetTranslatedOpcodeName(uint32_t ui32Opcode)
{
    if (ui32Opcode >= VSC_OPCODE_COUNT)
        return nullptr;
    return TranslatedTables().aszOpcodes[ui32Opcode];
}

const char *VSCGetTranslatedGroupModifierName(uint32_t ui32Index)
{
    if (ui32Index >= 4)
        return nullptr;
    return TranslatedTables().aszGroupModifiers[ui32Index];
}

const char *VSCGetTranslatedInstructionModifierName(int32_t i32Index, int32_t i32Set)
{
    const int32_t i32Row = InstructionModifierRow(i32Index, i32Set);
    // The row has to be checked before it is used, since -1 would index in front of the table.
    if (i32Row < 0)
        return nullptr;
    return TranslatedTables().aszInstModifiers[i32Row];
}
