/*
 * Shader-core (VSC) instruction set: the in-memory form of an instruction group, the tables of
 * the instruction set, and the group encoder and decoder.
 *
 * Self-contained: the unit calls only the C library. Encoder and decoder report errors by a
 * longjmp back to their entry point through the caller's VSC_CONTEXT; the entry point then
 * returns -1. Callers never see the jump.
 */
#ifndef VSC_ISA_H
#define VSC_ISA_H

#include <csetjmp>
#include <cstdint>

/* Group kinds; a kind's bit in an opcode's kind mask is 1 << kind. */
typedef enum VSC_GROUP_KIND {
    VSC_GROUP_KIND_MAIN = 0,
    VSC_GROUP_KIND_RESERVED = 1,
    VSC_GROUP_KIND_BITWISE = 2,
    VSC_GROUP_KIND_CONTROL = 3,
} VSC_GROUP_KIND;

typedef enum VSC_OPCODE {
    VSC_OPCODE_FMAD = 0,
    VSC_OPCODE_FADD = 1,
    VSC_OPCODE_FMUL = 2,
    VSC_OPCODE_FMAD_LP = 3,
    VSC_OPCODE_FADD_LP = 4,
    VSC_OPCODE_FMUL_LP = 5,
    VSC_OPCODE_FRCP = 6,
    VSC_OPCODE_FRSQ = 7,
    VSC_OPCODE_FLOG = 8,
    VSC_OPCODE_FLOGCN = 9,
    VSC_OPCODE_FEXP = 10,
    VSC_OPCODE_FSINC = 11,
    VSC_OPCODE_FARCTANC = 12,
    VSC_OPCODE_FRED_SIN = 13,
    VSC_OPCODE_FRED_COS = 14,
    VSC_OPCODE_FDSX = 15,
    VSC_OPCODE_FDSY = 16,
    VSC_OPCODE_FDSXF = 17,
    VSC_OPCODE_FDSYF = 18,
    VSC_OPCODE_UNPCK_U8888 = 19,
    VSC_OPCODE_UNPCK_S8888 = 20,
    VSC_OPCODE_UNPCK_S8888OGL = 21,
    VSC_OPCODE_UNPCK_O8888 = 22,
    VSC_OPCODE_UNPCK_U1616 = 23,
    VSC_OPCODE_UNPCK_S1616 = 24,
    VSC_OPCODE_UNPCK_S1616OGL = 25,
    VSC_OPCODE_UNPCK_O1616 = 26,
    VSC_OPCODE_UNPCK_U32 = 27,
    VSC_OPCODE_UNPCK_S32 = 28,
    VSC_OPCODE_UNPCK_U1010102 = 29,
    VSC_OPCODE_UNPCK_S1010102 = 30,
    VSC_OPCODE_UNPCK_U111110 = 31,
    VSC_OPCODE_UNPCK_S111110 = 32,
    VSC_OPCODE_UNPCK_F111110 = 33,
    VSC_OPCODE_UNPCK_SE9995 = 34,
    VSC_OPCODE_UNPCK_F16F16 = 35,
    VSC_OPCODE_UNPCK_F32 = 36,
    VSC_OPCODE_UNPCK_U565U565 = 37,
    VSC_OPCODE_UNPCK_D24S8 = 38,
    VSC_OPCODE_UNPCK_S8D24 = 39,
    VSC_OPCODE_UNPCK_F32MASK = 40,
    VSC_OPCODE_UNPCK_2F10F10F10 = 41,
    VSC_OPCODE_PCK_PROG = 42,
    VSC_OPCODE_PCK_U8888 = 43,
    VSC_OPCODE_PCK_S8888 = 44,
    VSC_OPCODE_PCK_S8888OGL = 45,
    VSC_OPCODE_PCK_O8888 = 46,
    VSC_OPCODE_PCK_U1616 = 47,
    VSC_OPCODE_PCK_S1616 = 48,
    VSC_OPCODE_PCK_S1616OGL = 49,
    VSC_OPCODE_PCK_O1616 = 50,
    VSC_OPCODE_PCK_U32 = 51,
    VSC_OPCODE_PCK_S32 = 52,
    VSC_OPCODE_PCK_U1010102 = 53,
    VSC_OPCODE_PCK_S1010102 = 54,
    VSC_OPCODE_PCK_U111110 = 55,
    VSC_OPCODE_PCK_S111110 = 56,
    VSC_OPCODE_PCK_F111110 = 57,
    VSC_OPCODE_PCK_SE9995 = 58,
    VSC_OPCODE_PCK_F16F16 = 59,
    VSC_OPCODE_PCK_F32 = 60,
    VSC_OPCODE_PCK_U565U565 = 61,
    VSC_OPCODE_PCK_COVERAGEMASK = 62,
    VSC_OPCODE_PCK_S8D24 = 63,
    VSC_OPCODE_PCK_D24S8 = 64,
    VSC_OPCODE_PCK_F32MASK = 65,
    VSC_OPCODE_PCK_2F10F10F10 = 66,
    VSC_OPCODE_PCK_F32_CONST0 = 67,
    VSC_OPCODE_PCK_F32_CONST1 = 68,
    VSC_OPCODE_SMP1D = 69,
    VSC_OPCODE_SMP2D = 70,
    VSC_OPCODE_SMP3D = 71,
    VSC_OPCODE_UVSW = 72,
    VSC_OPCODE_EMITPIX = 73,
    VSC_OPCODE_FITR = 74,
    VSC_OPCODE_FITRP = 75,
    VSC_OPCODE_ATST = 76,
    VSC_OPCODE_DEPTHF = 77,
    VSC_OPCODE_LD = 78,
    VSC_OPCODE_ST = 79,
    VSC_OPCODE_MOV = 80,
    VSC_OPCODE_MOVC = 81,
    VSC_OPCODE_TSTZ = 82,
    VSC_OPCODE_TSTGZ = 83,
    VSC_OPCODE_TSTGEZ = 84,
    VSC_OPCODE_TSTC = 85,
    VSC_OPCODE_TSTE = 86,
    VSC_OPCODE_TSTG = 87,
    VSC_OPCODE_TSTGE = 88,
    VSC_OPCODE_MBYP = 89,
    VSC_OPCODE_ADD64 = 90,
    VSC_OPCODE_UADD6432 = 91,
    VSC_OPCODE_SADD6432 = 92,
    VSC_OPCODE_UMADD32 = 93,
    VSC_OPCODE_SMADD32 = 94,
    VSC_OPCODE_UMADD64 = 95,
    VSC_OPCODE_SMADD64 = 96,
    VSC_OPCODE_UADD8 = 97,
    VSC_OPCODE_UMUL8 = 98,
    VSC_OPCODE_UMAD8 = 99,
    VSC_OPCODE_IADD8 = 100,
    VSC_OPCODE_IMUL8 = 101,
    VSC_OPCODE_IMAD8 = 102,
    VSC_OPCODE_UADD16 = 103,
    VSC_OPCODE_UMUL16 = 104,
    VSC_OPCODE_UMAD16 = 105,
    VSC_OPCODE_IADD16 = 106,
    VSC_OPCODE_IMUL16 = 107,
    VSC_OPCODE_IMAD16 = 108,
    VSC_OPCODE_PHAS_IMM = 109,
    VSC_OPCODE_PHAS_REG = 110,
    VSC_OPCODE_ATOM_ADD = 111,
    VSC_OPCODE_ATOM_SUB = 112,
    VSC_OPCODE_ATOM_XCHG = 113,
    VSC_OPCODE_ATOM_UMIN = 114,
    VSC_OPCODE_ATOM_IMIN = 115,
    VSC_OPCODE_ATOM_UMAX = 116,
    VSC_OPCODE_ATOM_IMAX = 117,
    VSC_OPCODE_ATOM_AND = 118,
    VSC_OPCODE_ATOM_OR = 119,
    VSC_OPCODE_ATOM_XOR = 120,
    VSC_OPCODE_SETL = 121,
    VSC_OPCODE_MOVMSK = 122,
    VSC_OPCODE_SAVMSK_VM = 123,
    VSC_OPCODE_SAVMSK_ICM = 124,
    VSC_OPCODE_SAVMSK_ICMOC = 125,
    VSC_OPCODE_SAVMSK_ICMI = 126,
    VSC_OPCODE_SAVMSK_CAXY = 127,
    VSC_OPCODE_SAVMSK_TIRCAXY = 128,
    VSC_OPCODE_IDF = 129,
    VSC_OPCODE_WDF = 130,
    VSC_OPCODE_WOP = 131,
    VSC_OPCODE_NOP = 132,
    VSC_OPCODE_UNIQ = 133,
    VSC_OPCODE_FETCH = 134,
    VSC_OPCODE_LOCK = 135,
    VSC_OPCODE_RELEASE_SLEEP = 136,
    VSC_OPCODE_RELEASE_WAKEUP = 137,
    VSC_OPCODE_RELEASE = 138,
    VSC_OPCODE_MSK = 139,
    VSC_OPCODE_BYP = 140,
    VSC_OPCODE_SHFL = 141,
    VSC_OPCODE_REV = 142,
    VSC_OPCODE_LSL = 143,
    VSC_OPCODE_CBS = 144,
    VSC_OPCODE_FTB = 145,
    VSC_OPCODE_OR = 146,
    VSC_OPCODE_AND = 147,
    VSC_OPCODE_XOR = 148,
    VSC_OPCODE_NOR = 149,
    VSC_OPCODE_NAND = 150,
    VSC_OPCODE_XNOR = 151,
    VSC_OPCODE_SHR = 152,
    VSC_OPCODE_ROL = 153,
    VSC_OPCODE_CPS = 154,
    VSC_OPCODE_ASR_TWB = 155,
    VSC_OPCODE_ASR_PWB = 156,
    VSC_OPCODE_ASR_MTB = 157,
    VSC_OPCODE_ASR_FTB = 158,
    VSC_OPCODE_TZ = 159,
    VSC_OPCODE_TNZ = 160,
    VSC_OPCODE_BA = 161,
    VSC_OPCODE_BAL = 162,
    VSC_OPCODE_BR = 163,
    VSC_OPCODE_BRL = 164,
    VSC_OPCODE_BPRET = 165,
    VSC_OPCODE_LAPC = 166,
    VSC_OPCODE_SAVL = 167,
    VSC_OPCODE_CNDST = 168,
    VSC_OPCODE_CNDEF = 169,
    VSC_OPCODE_CNDSM = 170,
    VSC_OPCODE_CNDLT = 171,
    VSC_OPCODE_CNDEND = 172,
    VSC_OPCODE_CNDSETL_A = 173,
    VSC_OPCODE_CNDSETL_B = 174,
    VSC_OPCODE_CNDLPC = 175,
    VSC_OPCODE_F16SOP = 176,
    VSC_OPCODE_SOPJ = 177,
    VSC_OPCODE_SOPK = 178,
    VSC_OPCODE_SOPMOV = 179,
    VSC_OPCODE_LABEL = 180,
    VSC_OPCODE_COUNT = 181,
    VSC_OPCODE_EMPTY = 182,
} VSC_OPCODE;

/* Opcode class flags (second column of the opcode table). */
#define VSC_OPCLASS_TEST 0x1u
#define VSC_OPCLASS_MOVE 0x2u
#define VSC_OPCLASS_UNPACK 0x4u
#define VSC_OPCLASS_PACK 0x8u
#define VSC_OPCLASS_INT8_16 0x10u
#define VSC_OPCLASS_SFU 0x20u
#define VSC_OPCLASS_SPECIAL 0x40u
#define VSC_OPCLASS_CONTROL 0x80u
#define VSC_OPCLASS_CONTROL_BRANCH 0x100u

/* Register banks are known by number only. */
#define VSC_BANK_UNUSED 0x7FFFu
#define VSC_BANK_COUNT 18u
#define VSC_BANK_INDEX 5u
#define VSC_BANK_INTERNAL 4u
#define VSC_BANK_CONST 8u
#define VSC_BANK_SPECIAL 9u
#define VSC_BANK_INDEXED_ONLY 10u
#define VSC_BANK_SELECTOR_OP 11u
#define VSC_BANK_SAT_SOURCE 12u
#define VSC_BANK_LABEL 14u
#define VSC_BANK_IMMEDIATE 15u

#define VSC_SELECTOR_KIND_UNUSED 0x7FFFu
#define VSC_SPECIAL_REGISTER_COUNT 161u

/* Special-register flags. */
#define VSC_SPECIAL_FLAG_NOT_SOURCE 0x1u  /* decoder refuses it as a bank 8/9 operand */
#define VSC_SPECIAL_FLAG_CARRIED 0x2u
#define VSC_SPECIAL_FLAG_SETS_OLCHK 0x4u  /* reading it sets header byte 1 bit 3 */

/* Group flags word. */
#define VSC_GROUP_FLAG_ATOM 0x1u
#define VSC_GROUP_FLAG_CREL 0x2u
#define VSC_GROUP_FLAG_END 0x4u
#define VSC_GROUP_FLAG_OLCHK 0x8u
#define VSC_GROUP_FLAG_CTRL_SOURCES 0x10u   /* CONTROL group carries source sets */
#define VSC_GROUP_FLAG_CTRL_DESTS 0x20u     /* CONTROL group carries destinations */
#define VSC_GROUP_FLAG_CTRL_DESTS_ALT 0x40u
#define VSC_GROUP_FLAG_F16SOP 0x80u         /* MAIN group without output-select byte */

/* Source modifiers (VSC_OPERAND flags). */
#define VSC_SRCMOD_NEG 0x1u
#define VSC_SRCMOD_ABS 0x2u
#define VSC_SRCMOD_FLR 0x4u
#define VSC_SRCMOD_INVERT 0x8u
#define VSC_SRCMOD_F32 0x10u
#define VSC_SRCMOD_F16 0x20u
#define VSC_SRCMOD_U8 0x40u
#define VSC_SRCMOD_C10 0x80u
#define VSC_SRCMOD_E0 0x100u
#define VSC_SRCMOD_E1 0x200u
#define VSC_SRCMOD_E2 0x400u
#define VSC_SRCMOD_E3 0x800u
#define VSC_SRCMOD_JOUTA 0x800000u
#define VSC_SRCMOD_JOUTB 0x1000000u
#define VSC_SRCMOD_JOUTJ 0x2000000u
#define VSC_SRCMOD_JOUTJC 0x4000000u
#define VSC_SRCMOD_KOUTC 0x8000000u
#define VSC_SRCMOD_KOUTD 0x10000000u
#define VSC_SRCMOD_KOUTK 0x20000000u
#define VSC_SRCMOD_KOUTKC 0x40000000u
#define VSC_SRCMOD_ONEMINUS 0x80000000u

/* Bank-operand modifiers (VSC_BANK_OPERAND flags). */
#define VSC_BANKMOD_F16 0x2u
#define VSC_BANKMOD_ABS 0x40000000u
#define VSC_BANKMOD_CLAMP 0x80000000u

/* Instruction modifiers, word 1 (aui32Mods[0]). */
#define VSC_MOD1_SAT (1u << 0)
#define VSC_MOD1_F32 (1u << 1)
#define VSC_MOD1_U16 (1u << 2)
#define VSC_MOD1_S16 (1u << 3)
#define VSC_MOD1_U8 (1u << 4)
#define VSC_MOD1_S8 (1u << 5)
#define VSC_MOD1_U32 (1u << 6)
#define VSC_MOD1_S32 (1u << 7)
#define VSC_MOD1_PIXEL (1u << 8)
#define VSC_MOD1_SAMPLE (1u << 9)
#define VSC_MOD1_CENTROID (1u << 10)
#define VSC_MOD1_WRAP (1u << 11)
#define VSC_MOD1_SCALE (1u << 12)
#define VSC_MOD1_ROUNDZERO (1u << 13)
#define VSC_MOD1_WRITE (1u << 14)
#define VSC_MOD1_EMIT (1u << 15)
#define VSC_MOD1_CUT (1u << 16)
#define VSC_MOD1_EMITCUT (1u << 17)
#define VSC_MOD1_ENDTASK (1u << 18)
#define VSC_MOD1_EMITENDTASK (1u << 19)
#define VSC_MOD1_WRITEEMITENDTASK (1u << 20)
#define VSC_MOD1_FREEP (1u << 21)
#define VSC_MOD1_SM (1u << 22)
#define VSC_MOD1_END (1u << 23)
#define VSC_MOD1_ALLINST (1u << 24)
#define VSC_MOD1_ANYINST (1u << 25)
#define VSC_MOD1_HI (1u << 26)
#define VSC_MOD1_IFB (1u << 27)
#define VSC_MOD1_PARTB (1u << 28)
#define VSC_MOD1_PHASE2END (1u << 29)

/* Instruction modifiers, word 2 (aui32Mods[1]). */
#define VSC_MOD2_PROJ (1u << 0)
#define VSC_MOD2_FCNORM (1u << 1)
#define VSC_MOD2_NNCOORDS (1u << 2)
#define VSC_MOD2_BIAS (1u << 3)
#define VSC_MOD2_REPLACE (1u << 4)
#define VSC_MOD2_GRADIENT (1u << 5)
#define VSC_MOD2_PPLOD (1u << 6)
#define VSC_MOD2_TAO (1u << 7)
#define VSC_MOD2_SOO (1u << 8)
#define VSC_MOD2_SNO (1u << 9)
#define VSC_MOD2_WRT (1u << 10)
#define VSC_MOD2_DATA (1u << 11)
#define VSC_MOD2_INFO (1u << 12)
#define VSC_MOD2_BOTH (1u << 13)
#define VSC_MOD2_BYPASS (1u << 14)
#define VSC_MOD2_FORCELINEFILL (1u << 15)
#define VSC_MOD2_TILED (1u << 18)
#define VSC_MOD2_WRITETHROUGH (1u << 19)
#define VSC_MOD2_WRITEBACK (1u << 20)
#define VSC_MOD2_LAZYWRITEBACK (1u << 21)
#define VSC_MOD2_INSTANCERATE (1u << 22)
#define VSC_MOD2_SELECTIVESMPRATE (1u << 23)
#define VSC_MOD2_FULLSMPRATE (1u << 24)
#define VSC_MOD2_LASTPHASE (1u << 25)

#define VSC_INSTRUCTION_OPERANDS 18u
#define VSC_GROUP_SLOTS 6u

/* Largest group the length nibble can describe. */
#define VSC_MAX_GROUP_BYTES 30u

typedef struct VSC_OPCODE_INFO {
    const char *pszMnemonic;
    uint32_t ui32Class;
    uint32_t ui32KindMask;
    uint32_t ui32UnitMask;
    uint32_t ui32ClassCode;
    uint32_t ui32OperandCount;
} VSC_OPCODE_INFO;

typedef struct VSC_SPECIAL_REGISTER {
    uint32_t ui32Number;
    uint32_t ui32Bank;
    uint32_t ui32Value;
    uint32_t ui32Flags;
} VSC_SPECIAL_REGISTER;

typedef struct VSC_OPERAND {
    uint32_t ui32Number;  /* bank 15: the immediate; bank 14: the label number */
    uint32_t ui32Bank;    /* VSC_BANK_UNUSED when unused */
    uint32_t ui32Flags;   /* source-modifier bits */
    int32_t i32IndexReg;  /* -1 direct, 0 or 1 indexed */
} VSC_OPERAND;

typedef struct VSC_BANK_OPERAND {
    VSC_OPERAND sOperand;  /* flags hold bank-operand modifier bits */
    uint32_t ui32IndexRange;
    uint32_t ui32Spare;
} VSC_BANK_OPERAND;

typedef struct VSC_SELECTOR {
    uint32_t ui32Value;
    uint32_t ui32Kind;  /* VSC_SELECTOR_KIND_UNUSED when unused */
} VSC_SELECTOR;

typedef struct VSC_INSTRUCTION {
    uint32_t eOpcode;         /* VSC_OPCODE; VSC_OPCODE_EMPTY for an empty slot */
    uint32_t aui32Mods[4];    /* instruction-modifier sets 1-4 */
    VSC_OPERAND asOperands[VSC_INSTRUCTION_OPERANDS];
    uint32_t ui32Spare;
} VSC_INSTRUCTION;

typedef struct VSC_INSTRUCTION_GROUP {
    uint32_t eKind;              /* VSC_GROUP_KIND */
    uint32_t ui32HeaderSelector; /* 0-3 */
    uint32_t ui32Count;          /* 1-4 */
    VSC_BANK_OPERAND asSources[6];
    VSC_BANK_OPERAND asDests[2];
    VSC_SELECTOR asSelectors[8];
    VSC_INSTRUCTION asSlots[VSC_GROUP_SLOTS];
    uint32_t ui32Flags;          /* VSC_GROUP_FLAG_* */
    uint8_t ui8EncodedLength;
    uint8_t ui8SectionOffset;
    uint8_t ui8DestPresence;
    uint8_t ui8Spare;
    uint8_t ui8SlotMask;
    uint32_t aui32Reserved[4];
} VSC_INSTRUCTION_GROUP;

/* One pending branch. The record keeps its 32-bit fields on every build, so positions are
 * byte offsets from the program start rather than addresses; the group-record field has no
 * 32-bit form here and stays 0. */
typedef struct VSC_FIXUP {
    uint32_t ui32Label;
    uint32_t ui32Opcode;
    uint32_t ui32OffsetField;  /* offset of the branch's 4-byte target field */
    uint32_t ui32GroupStart;   /* offset of the branch group's byte 0 */
    uint32_t ui32GroupRecord;
    uint32_t ui32Addend;
} VSC_FIXUP;
static_assert(sizeof(VSC_FIXUP) == 24, "fix-up entries are 24 bytes");

/* The fix-up list block: a 32-bit count followed by that many entries (4 + 24 n bytes). */
#define VSC_FIXUP_LIST_SIZE(n) (4u + 24u * (uint32_t)(n))

typedef void *(*PFN_VSC_RESIZE)(void *pvUser, void *pvOld, uint32_t ui32NewSize, uint32_t ui32OldSize);
typedef int32_t (*PFN_VSC_LOOKUP_LABEL)(void *pvUser, uint32_t ui32Label);
typedef void (*PFN_VSC_DEFINE_LABEL)(void *pvUser, uint32_t ui32Label, uint32_t ui32Offset);

typedef struct VSC_CONTEXT {
    jmp_buf sJmpBuf;
    void *pvUser;
    void *pvFixups;  /* null = empty */
    uint32_t ui32Spare0;
    PFN_VSC_RESIZE pfnResize;
    uint32_t ui32Spare1;
    PFN_VSC_LOOKUP_LABEL pfnLookupLabel;
    PFN_VSC_DEFINE_LABEL pfnDefineLabel;
    uint32_t aui32Spare[2];
} VSC_CONTEXT;

/* ---- Tables and queries ---- */
void VSCLibraryInit(void);
void VSCInitInstructionGroup(VSC_INSTRUCTION_GROUP *psGroup);
void VSCInitInstruction(VSC_INSTRUCTION *psSlot);
void VSCInitOperand(VSC_OPERAND *psOperand);
void VSCResetOperand(VSC_OPERAND *psOperand);

const VSC_OPCODE_INFO *VSCGetOpcodeInfo(uint32_t ui32Opcode);
const VSC_SPECIAL_REGISTER *VSCGetSpecialRegister(uint32_t ui32Number);
uint32_t VSCGetBankSize(uint32_t ui32Bank);

int VSCOperandsEqual(const VSC_OPERAND *psA, const VSC_OPERAND *psB);
int VSCIsLabelGroup(const VSC_INSTRUCTION_GROUP *psGroup);
uint32_t VSCGetOpcodeGroupKind(const void *pvUnused, uint32_t ui32Opcode, uint32_t *pui32Count,
                               uint32_t *pui32Kind, VSC_CONTEXT *psContext);
uint32_t VSCGetOpcodeUnits(uint32_t ui32Opcode, uint32_t *pui32Count, uint32_t *pui32ClassCode,
                           uint32_t *pui32FirstUnit);
uint32_t VSCGetGroupControlClass(const VSC_INSTRUCTION_GROUP *psGroup);
uint32_t VSCGetOpcodeOperandCount(uint32_t ui32Opcode);
uint32_t VSCGetOpcodeArgumentCount(uint32_t ui32Opcode);
uint32_t VSCGetInstructionOperandCount(const VSC_INSTRUCTION *psSlot);
int VSCIsIndexRegister(uint32_t ui32Number);
int VSCIsRestrictedSourceBank(uint32_t ui32Bank);
int VSCIsSFUOpcode(uint32_t ui32Opcode);
int VSCOpcodeHasClassCode(uint32_t ui32Opcode);
int VSCIsF16SopOpcode(uint32_t ui32Opcode);
int VSCIsIteratorOpcode(uint32_t ui32Opcode);
const char *VSCGetOpcodeName(uint32_t ui32Opcode);
const char *VSCGetUnitName(uint32_t ui32Unit, uint32_t ui32Kind);
const char *VSCGetGroupKindName(uint32_t ui32Kind);

uint32_t VSCGetGroupModifierCount(void);
const char *VSCGetGroupModifierName(uint32_t ui32Index);
uint32_t VSCGetGroupModifierBit(uint32_t ui32Index);
uint32_t VSCGetSourceModifierCount(void);
const char *VSCGetSourceModifierName(uint32_t ui32Index);
uint32_t VSCGetSourceModifierBit(uint32_t ui32Index);
uint32_t VSCGetBankModifierCount(void);
const char *VSCGetBankModifierName(uint32_t ui32Index);
uint32_t VSCGetBankModifierBit(uint32_t ui32Index);
uint32_t VSCGetInstructionModifierCount(int32_t i32Set);
const char *VSCGetInstructionModifierName(int32_t i32Index, int32_t i32Set);
uint32_t VSCGetInstructionModifierBit(int32_t i32Index, int32_t i32Set);
int32_t VSCGetInstructionModifierSet(uint32_t ui32Row);
uint32_t VSCGetSelectorNameCount(void);
const char *VSCGetSelectorName(uint32_t ui32Row);
uint32_t VSCGetSelectorKind(uint32_t ui32Row);
int32_t VSCGetSelectorValue(uint32_t ui32Row);
const char *VSCFindSelectorName(uint32_t ui32Kind, uint32_t ui32Value);

int VSCIsValidRegister(const VSC_BANK_OPERAND *psOperand);
int VSCIsValidSource(const void *pvUnused, const VSC_BANK_OPERAND *psOperand, uint32_t ui32Position,
                     int bMain);

/* Names in the second vocabulary; tables built once per process, thread-safely. */
const char *VSCGetTranslatedOpcodeName(uint32_t ui32Opcode);
const char *VSCGetTranslatedGroupModifierName(uint32_t ui32Index);
const char *VSCGetTranslatedInstructionModifierName(int32_t i32Index, int32_t i32Set);

/* ---- Encoder and decoder ---- */

/* Encodes one group at pui8Output (which must have room for VSC_MAX_GROUP_BYTES).
 * Returns the bytes written (even, 2-30), 0 for a label group or a group of kind RESERVED or
 * above CONTROL, -1 on error. pui8Program is the program start that label offsets count from. */
int32_t VSCAssembleInstructionGroup(VSC_INSTRUCTION_GROUP *psGroup, uint8_t *pui8Program,
                                    uint8_t *pui8Output, uint32_t ui32Unused, VSC_CONTEXT *psContext);

/* Decodes one group from at most ui32Available bytes into a group reset by
 * VSCInitInstructionGroup. Returns the bytes the group occupies (even) or -1. */
int32_t VSCDisassembleInstructionGroup(const uint8_t *pui8Input, uint32_t ui32Available,
                                       VSC_INSTRUCTION_GROUP *psGroup, VSC_CONTEXT *psContext);

/* Fix-up list inspection (null-safe). */
uint32_t VSCGetFixupCount(const VSC_CONTEXT *psContext);
const VSC_FIXUP *VSCGetFixup(const VSC_CONTEXT *psContext, uint32_t ui32Index);

#endif /* VSC_ISA_H */
