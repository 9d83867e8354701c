// The word reader of SpvModule: cursor, header, one-instruction decoding, the per-opcode
// result-class, operand-count and operand-kind tables, and the section predicates.
//
// The tables are built once at compile time from opcode lists so that each lookup is one index.
#include "spv_module.h"

#include <algorithm>
#include <array>
#include <cstring>

using u32 = SpvModule::u32;

namespace {

// The opcode and kind tables hold kMaxOpcode + 1 entries, so an opcode read from a module has to
// be compared with this bound before it is used as an index. Raising it makes the new opcodes fall
// into the default of each table: type plus result, not accepted, no known kinds.
constexpr u32 kMaxOpcode = 317;
// Fits the 16-bit fields of CountRule exactly. checkOperandCount treats it as "no upper limit" and
// does not compare against it.
constexpr u32 kUnbounded = 0xFFFF;

// Both ends are included, so {5, 5} names one opcode. An end above kMaxOpcode would index past the
// tables and, as they are built in constant evaluation, stop the build.
struct Range {
    u32 lo, hi;
};

// ---- result classes -------------------------------------------------------------------------

struct ClassTable {
    // Bit values that readInst tests through SpvInstFlagHasType and SpvInstFlagHasResult: 3 means
    // a result type and a result id, 2 a result id only, 0 neither.
    std::array<uint8_t, kMaxOpcode + 1> flags{};
};

constexpr void fill(ClassTable& t, std::initializer_list<Range> ranges, uint8_t value)
{
    for (Range r : ranges)
        for (u32 op = r.lo; op <= r.hi; ++op)
            t.flags[op] = value;
}

constexpr ClassTable makeClassTable()
{
    ClassTable t{};
    // Both words are the default, and the two calls below carve out the exceptions. This call must
    // come first, since a later fill overwrites an earlier one.
    fill(t, {{0, kMaxOpcode}}, 3);
    fill(t, {{0, 0},     {2, 6},     {8, 8},     {10, 10},   {14, 17},   {56, 56},  {62, 64},
             {71, 72},   {74, 75},   {99, 99},   {224, 225}, {228, 228}, {246, 247}, {249, 257},
             {317, 317}},
         0);
    fill(t, {{7, 7}, {11, 11}, {19, 38}, {73, 73}, {248, 248}}, 2);
    return t;
}

constexpr ClassTable kClasses = makeClassTable();

// ---- operand counts -------------------------------------------------------------------------

struct CountRule {
    // The defaults form an empty interval, so an opcode that no setCount call mentions is refused.
    // Opcode 9 is one: its rule stays {1, 0}, and 1 > 0 makes spvOperandCountRule return false.
    uint16_t lo = 1;
    uint16_t hi = 0; // lo > hi: opcode not accepted
};

struct CountTable {
    std::array<CountRule, kMaxOpcode + 1> rules{};
};

// The counts leave out the opcode word, the result type and the result id. A load (61) therefore
// has the lower limit 1, for its pointer, though the whole instruction is four words long.
constexpr void setCount(CountTable& t, std::initializer_list<Range> ranges, u32 lo, u32 hi)
{
    for (Range r : ranges)
        for (u32 op = r.lo; op <= r.hi; ++op)
            t.rules[op] = CountRule{static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)};
}

constexpr CountTable makeCountTable()
{
    CountTable t{};
    setCount(t, {{0, 1}, {19, 20}, {26, 26}, {34, 37}, {41, 42}, {46, 46}, {48, 49}, {55, 56}, {73, 73},
                 {218, 221}, {248, 248}, {252, 253}, {255, 255}, {317, 317}},
             0, 0);
    setCount(t, {{17, 17}, {22, 22}, {27, 27}, {29, 29}, {83, 84}, {100, 102}, {104, 104}, {106, 107},
                 {109, 116}, {124, 124}, {126, 127}, {154, 157}, {168, 168}, {200, 200}, {204, 205},
                 {207, 215}, {249, 249}, {254, 254},
                 // Pointer conversions: they have operand kinds and a lowering, so they are read.
                 {117, 117}, {120, 122}},
             1, 1);
    setCount(t, {{14, 14}, {21, 21}, {23, 24}, {28, 28}, {32, 32}, {38, 38}, {54, 54}, {68, 68}, {77, 77},
                 {86, 86}, {103, 103}, {105, 105}, {128, 152}, {164, 167}, {170, 191}, {194, 199},
                 {225, 225}, {247, 247}, {256, 257}},
             2, 2);
    setCount(t, {{8, 8}, {45, 45}, {60, 60}, {78, 78}, {169, 169}, {202, 203}, {224, 224}, {227, 227},
                 {232, 233}, {246, 246}, {250, 250}},
             3, 3);
    setCount(t, {{201, 201}, {228, 229}, {234, 242}}, 4, 4);
    setCount(t, {{230, 231}}, 6, 6);
    setCount(t, {{61, 61}}, 1, kUnbounded);
    setCount(t, {{3, 3}, {62, 63}, {87, 87}, {91, 91}, {95, 95}, {98, 98}}, 2, kUnbounded);
    setCount(t, {{15, 15}, {64, 64}, {89, 89}, {93, 93}, {96, 97}, {99, 99}}, 3, kUnbounded);
    // Explicit-lod sampling needs at least four operands: image, coordinate, the image-operands
    // mask and one id for the mask to describe. The implicit-lod forms start at two because their
    // mask may be left out.
    setCount(t, {{88, 88}, {92, 92}}, 4, kUnbounded);
    setCount(t, {{90, 90}, {94, 94}}, 5, kUnbounded);
    setCount(t, {{59, 59}}, 1, 2);
    setCount(t, {{25, 25}}, 7, 8);
    setCount(t, {{2, 2}, {4, 7}, {10, 12}, {16, 16}, {30, 31}, {33, 33}, {43, 44}, {50, 52}, {57, 57},
                 {65, 66}, {71, 72}, {74, 75}, {79, 82}, {245, 245}, {251, 251}},
             0, kUnbounded);
    return t;
}

constexpr CountTable kCounts = makeCountTable();

// ---- operand kinds --------------------------------------------------------------------------

// Kinds of one opcode's operands: a fixed prefix, then a repeating cycle of one or two kinds
// (empty cycle: later positions stay 0).
struct KindSig {
    // Stays false for opcodes without a signature. That keeps "no kinds known" apart from sig({}),
    // which stands for an opcode known to have no operands.
    bool known = false;
    uint8_t prefixLen = 0;
    uint8_t cycleLen = 0;
    // Six is the longest prefix in use, that of the atomic compare-exchanges (230, 231). A longer
    // one needs a larger array, as sig does not check the length.
    uint16_t prefix[6] = {};
    uint16_t cycle[2] = {};
};

struct KindTable {
    std::array<KindSig, kMaxOpcode + 1> sigs{};
};

constexpr KindSig sig(std::initializer_list<u32> prefix, std::initializer_list<u32> cycle = {})
{
    KindSig s{};
    s.known = true;
    for (u32 k : prefix)
        s.prefix[s.prefixLen++] = static_cast<uint16_t>(k);
    for (u32 k : cycle)
        s.cycle[s.cycleLen++] = static_cast<uint16_t>(k);
    return s;
}

constexpr void setSig(KindTable& t, std::initializer_list<Range> ranges, KindSig s)
{
    for (Range r : ranges)
        for (u32 op = r.lo; op <= r.hi; ++op)
            t.sigs[op] = s;
}

constexpr u32 V = SpvModule::OperandValue;
constexpr u32 VF = SpvModule::OperandValueOrForward;
constexpr u32 LF = SpvModule::OperandLabelOrForward;
constexpr u32 FF = SpvModule::OperandFuncOrForward;
constexpr u32 N = SpvModule::OperandNamed;
constexpr u32 L = SpvModule::OperandLiteral;
constexpr u32 S = SpvModule::OperandString;
constexpr u32 T = SpvModule::OperandType;
constexpr u32 C = SpvModule::OperandConst;

constexpr KindTable makeKindTable()
{
    KindTable t{};
    setSig(t, {{0, 1}, {19, 20}, {26, 26}, {34, 37}, {41, 42}, {46, 46}, {48, 49}, {56, 56}, {73, 73},
               {218, 221}, {248, 248}, {252, 253}, {255, 255}, {317, 317}},
           sig({}));
    // A literal string runs over as many words as it needs: every word of it is a string word.
    setSig(t, {{2, 2}, {4, 4}, {7, 7}, {10, 11}, {31, 31}}, sig({S}, {S}));
    setSig(t, {{3, 3}}, sig({L, L, SpvModule::OperandStringId, S}, {S}));
    setSig(t, {{5, 5}}, sig({N, S}, {S}));
    setSig(t, {{6, 6}}, sig({T, L, S}, {S}));
    setSig(t, {{8, 8}}, sig({SpvModule::OperandStringId, L, L}));
    setSig(t, {{12, 12}}, sig({SpvModule::OperandExtInstSet, L}, {V}));
    setSig(t, {{14, 14}, {21, 21}}, sig({L, L}));
    setSig(t, {{15, 15}}, sig({L, FF, S}, {SpvModule::OperandVar}));
    // The function is named before its definition is read, because entry points and execution
    // modes precede the function bodies in a module. Hence the forward kind, here and for calls
    // (57).
    setSig(t, {{16, 16}}, sig({FF, L}, {L}));
    setSig(t, {{17, 17}, {22, 22}}, sig({L}));
    setSig(t, {{23, 24}, {38, 38}}, sig({T, L}));
    setSig(t, {{25, 25}}, sig({T}, {L}));
    setSig(t, {{27, 27}, {29, 29}}, sig({T}));
    setSig(t, {{28, 28}}, sig({T, C}));
    setSig(t, {{30, 30}, {33, 33}}, sig({}, {T}));
    setSig(t, {{32, 32}, {54, 54}}, sig({L, T}));
    setSig(t, {{43, 43}, {50, 50}}, sig({}, {L}));
    setSig(t, {{44, 44}, {51, 51}}, sig({}, {C}));
    setSig(t, {{45, 45}}, sig({L, L, L}));
    setSig(t, {{52, 52}}, sig({L})); // the rest depends on the operation (specConstantOpSig)
    setSig(t, {{57, 57}}, sig({FF}, {V}));
    setSig(t, {{59, 59}}, sig({L, V}));
    setSig(t, {{60, 60}}, sig({V, V, VF}));
    setSig(t, {{61, 61}}, sig({V}, {L}));
    setSig(t, {{62, 63}}, sig({V, V}, {L}));
    setSig(t, {{64, 64}}, sig({V, V, V}, {L}));
    setSig(t, {{65, 66}, {80, 80}}, sig({}, {V}));
    setSig(t, {{68, 68}, {256, 257}}, sig({V, L}));
    setSig(t, {{71, 71}}, sig({N, L}, {L}));
    setSig(t, {{72, 72}}, sig({T, L, L}, {L}));
    setSig(t, {{74, 75}}, sig({SpvModule::OperandDecGroup}, {N}));
    setSig(t, {{77, 77}, {86, 86}, {103, 103}, {105, 105}, {128, 152}, {164, 167}, {170, 191}, {194, 199}},
           sig({V, V}));
    setSig(t, {{78, 78}, {169, 169}, {202, 203}}, sig({V, V, V}));
    setSig(t, {{201, 201}}, sig({V, V, V, V}));
    setSig(t, {{79, 79}, {82, 82}}, sig({V, V}, {L}));
    setSig(t, {{81, 81}}, sig({V}, {L}));
    setSig(t, {{83, 84}, {100, 102}, {104, 104}, {106, 107}, {109, 117}, {120, 122}, {124, 124}, {126, 127},
               {154, 157}, {168, 168}, {200, 200}, {204, 205}, {207, 215}, {254, 254}},
           sig({V}));
    // The literal is the image-operands mask, and the ids after it are its arguments. The
    // depth-compare and gather forms below have one more value before the mask.
    setSig(t, {{87, 88}, {91, 92}, {95, 95}, {98, 98}}, sig({V, V, L}, {V}));
    setSig(t, {{89, 90}, {93, 94}, {96, 97}, {99, 99}}, sig({V, V, V, L}, {V}));
    setSig(t, {{224, 224}}, sig({C, C, C}));
    setSig(t, {{225, 225}}, sig({C, C}));
    // Atomics: the scope and memory-semantics operands are ids of constants, as the barriers'
    // are, so extraction renumbers them and copies the constants they name.
    setSig(t, {{227, 227}, {232, 233}}, sig({V, C, C}));
    setSig(t, {{228, 229}, {234, 242}}, sig({V, C, C, V}));
    setSig(t, {{230, 231}}, sig({V, C, C, C, V, V}));
    // A phi's operands come in pairs of value and parent block. Both may be defined further on, as
    // on a loop's back edge, so both kinds allow a forward reference.
    setSig(t, {{245, 245}}, sig({}, {VF, LF}));
    setSig(t, {{246, 246}}, sig({LF, LF, L}));
    setSig(t, {{247, 247}}, sig({LF, L}));
    setSig(t, {{249, 249}}, sig({LF}));
    setSig(t, {{250, 250}}, sig({V, LF, LF}));
    // Selector and default label, then pairs of case literal and target label. With six operands,
    // positions 2 and 4 are literals, and positions 3 and 5 are labels.
    setSig(t, {{251, 251}}, sig({V, LF}, {L, LF}));
    return t;
}

constexpr KindTable kKinds = makeKindTable();

// OpSpecConstantOp: kinds of the operands after the operation word, by operation. OpINotEqual
// (171) is read like OpIEqual: the folder evaluates both, so a module using it is not refused.
KindSig specConstantOpSig(u32 operation)
{
    switch (operation) {
    case 128: case 130: case 132: case 134: case 135: case 137: case 138: case 139:
    case 164: case 165: case 166: case 167: case 170: case 171:
    case 172: case 173: case 174: case 175: case 176: case 177: case 178: case 179:
    case 194: case 195: case 196: case 197: case 198: case 199:
        return sig({C, C});
    case 114: case 115: case 116: case 126: case 168: case 200:
        return sig({C});
    case 169:
        return sig({C, C, C});
    case 79:
        return sig({C, C}, {L});
    case 81:
        return sig({C}, {L});
    case 82:
        return sig({C, C}, {L});
    default:
        return KindSig{};
    }
}

// Fills kinds from position first on and relies on the caller having sized and zeroed the vector.
// Operands beyond the prefix of a signature without a cycle keep their 0. For OpSwitch with first
// = 0, position 5 gives (5 - 2) % 2 = 1, the second cycle entry, a label.
void applySig(const KindSig& s, u32 first, std::vector<u32>* kinds)
{
    u32 count = static_cast<u32>(kinds->size());
    for (u32 pos = first; pos < count; ++pos) {
        u32 i = pos - first;
        if (i < s.prefixLen)
            (*kinds)[pos] = s.prefix[i];
        else if (s.cycleLen)
            (*kinds)[pos] = s.cycle[(i - s.prefixLen) % s.cycleLen];
    }
}

// Opcode set membership as bit tests.
struct OpSet {
    // Rounds up to whole 64-bit words: (317 + 64) / 64 = 5, which is 320 bits for opcodes 0 to
    // 317.
    std::array<uint64_t, (kMaxOpcode + 64) / 64> bits{};
    // The bound is tested first, and the short circuit keeps a larger opcode from indexing past
    // the array. Such an opcode belongs to no set, not even an inverted one.
    constexpr bool has(u32 op) const { return op <= kMaxOpcode && (bits[op / 64] >> (op % 64)) & 1; }
};

constexpr OpSet makeSet(std::initializer_list<Range> ranges, bool invert = false)
{
    OpSet s{};
    for (Range r : ranges)
        for (u32 op = r.lo; op <= r.hi; ++op)
            s.bits[op / 64] |= uint64_t(1) << (op % 64);
    // Flips just the bits of opcodes within the table, so the set becomes every opcode up to
    // kMaxOpcode that the ranges do not name.
    if (invert)
        for (u32 op = 0; op <= kMaxOpcode; ++op)
            s.bits[op / 64] ^= uint64_t(1) << (op % 64);
    return s;
}

constexpr OpSet kAnnotationSet = makeSet({{5, 8}, {71, 75}});
constexpr OpSet kConstantSet = makeSet({{41, 46}, {48, 52}});
constexpr OpSet kDeclarationSet = makeSet({{1, 1}, {19, 38}, {41, 46}, {48, 52}, {59, 59}});
// Given as what may not stand in a block, then inverted. Opcode 1 (undef) is not listed, so it
// counts both as a declaration and as a block instruction. Function start and end (54, 56) are
// listed, so a loop driven by isBlockInst stops at them.
constexpr OpSet kBlockSet = makeSet({{3, 7}, {10, 11}, {14, 17}, {19, 38}, {41, 46}, {48, 52}, {54, 54},
                                     {56, 56}, {59, 59}, {71, 75}},
                                    true);

} // namespace

// Exported for the table tests: the count rule of an opcode ({lo, hi}, hi 0xFFFF = unbounded).
bool spvOperandCountRule(u32 opcode, u32* lo, u32* hi)
{
    if (opcode > kMaxOpcode || kCounts.rules[opcode].lo > kCounts.rules[opcode].hi)
        return false;
    *lo = kCounts.rules[opcode].lo;
    *hi = kCounts.rules[opcode].hi;
    return true;
}

// ---------------------------------------------------------------------------------------------

std::string readLiteralString(const uint32_t* words, size_t count)
{
    // The length is found first, so that the text is made in one allocation at most.
    size_t length = 0;
    while (length < 4 * count && ((words[length / 4] >> (8 * (length % 4))) & 0xFF) != 0)
        ++length;
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
    return text;
}

// Reads the five header words in their fixed order: magic, version, generator, id bound, schema. A
// failure after the magic leaves the fields read so far changed.
bool SpvModule::readHeader()
{
    byteSwap = false;
    if (!words || wordsLeft < 5)
        return fail("header: fewer than five words");
    // The magic is looked at raw, without moving the cursor, because it decides byteSwap, which
    // has to be settled before the other words are interpreted. The readWord after the test then
    // steps over it.
    u32 magic = (*words)[wordIndex];
    if (magic != spv::MagicNumber) {
        if (swap32(magic) != spv::MagicNumber)
            return fail("header: bad magic number");
        byteSwap = true;
    }
    readWord();
    version = readWord();
    generator = readWord();
    idBound = readWord();
    if (readWord() != 0)
        return fail("header: schema is not 0");
    if (idBound > kMaxIdBound)
        return fail("header: id bound too large");
    // The table grows as ids are met (idRecord); the bound alone costs nothing. Room is made
    // up front only for what the words can define (an id takes two words at least), and the
    // id lists start with room for a small module's, so that most modules never regrow them.
    idData.clear();
    // With an id bound of 1000 and 100 words left, room is made for 50 entries, so a large bound
    // in a short module does not cause a large allocation.
    idData.reserve(std::min<size_t>(idBound, wordsLeft / 2)); // first: the slot below then fits
    // Slot 0 is present from the start, holding null, unless the bound is 0; then the table stays
    // empty.
    idData.assign(idBound ? 1 : 0, nullptr);
    constexpr size_t kListRoom = 32;
    for (std::vector<Id>* list : {&types, &constants, &globalVars})
        list->reserve(std::min<size_t>(idBound, kListRoom));
    return true;
}

// An opcode above the table gets 3, the same default as within it. readInst has refused such
// opcodes by their count rule before it calls this.
void SpvModule::checkOpcode(u32 opcode, u32* flags)
{
    *flags = opcode <= kMaxOpcode ? kClasses.flags[opcode] : 3;
}

// Decodes one instruction at the cursor. The first word holds the opcode in its low half and the
// total word count, itself included, in its high half: 0x0004003D is opcode 61 with four words,
// which are this word, type, result and one operand. On failure inst may be partly filled and the
// cursor moved, so the caller should not resume from there.
bool SpvModule::readInst(SpvInst* inst)
{
    if (!wordsLeft)
        return fail("instruction: out of words");
    u32 first = readWord();
    u32 opcode = first & 0xFFFF;
    u32 wordCount = first >> 16;
    inst->opCode = static_cast<spv::Op>(opcode);
    u32 lo = 0, hi = 0;
    if (!spvOperandCountRule(opcode, &lo, &hi))
        return fail("instruction: opcode " + std::to_string(opcode) + " not accepted");
    checkOpcode(opcode, &inst->flags);
    u32 resultWords = (inst->flags & SpvInstFlagHasType ? 1 : 0) + (inst->flags & SpvInstFlagHasResult ? 1 : 0);
    // Also catches a word count of 0. Without this test the unsigned subtractions below would wrap
    // round to huge counts.
    if (wordCount < 1 + resultWords)
        return fail("instruction: word count below its minimum");
    // The first word is already consumed, so only the remaining wordCount - 1 words are compared
    // with what is left. The copy below depends on this bound.
    if (wordCount - 1 > wordsLeft)
        return fail("instruction: out of words");
    // typeId and resultId are written only when the opcode has them. Otherwise they keep what the
    // caller's inst held, so flags must be consulted before they are used.
    if (inst->flags & SpvInstFlagHasType)
        inst->typeId = readWord();
    if (inst->flags & SpvInstFlagHasResult)
        inst->resultId = readWord();
    u32 operandCount = wordCount - 1 - resultWords;
    // The operands are copied out of the module's words, so they can be put into host order
    // without changing the input.
    u32* operands = newWords(operandCount);
    const u32* src = words->data() + wordIndex;
    if (byteSwap)
        for (u32 i = 0; i < operandCount; ++i)
            operands[i] = swap32(src[i]);
    else if (operandCount)
        memcpy(operands, src, operandCount * sizeof(u32));
    inst->operands = SpvWords::borrow(operands, operandCount);
    wordIndex += operandCount;
    wordsLeft -= operandCount;
    // Runs after the cursor has moved on, as it needs inst->operands to be set.
    if (!checkOperandCount(*inst))
        return fail("instruction: operand count does not fit its opcode");
    return true;
}

// For a caller that found an instruction it cannot place. It peeks without consuming and words the
// message by cause: an opcode with no count rule, such as 9, is reported as not accepted, one with
// a rule as out of place. At the end of the words there is no opcode to name, so the text is
// passed on alone.
bool SpvModule::failAtNextInst(const std::string& what)
{
    if (!wordsLeft)
        return fail(what);
    u32 opcode = peekNextInst(), lo = 0, hi = 0;
    if (!spvOperandCountRule(opcode, &lo, &hi))
        return fail(what + ": opcode " + std::to_string(opcode) + " is not one the reader accepts");
    return fail(what + ": opcode " + std::to_string(opcode) + " is out of place");
}

// If the next opcode differs, the given message is reported and nothing is consumed.
bool SpvModule::readExpected(spv::Op op, const char* missing, SpvInst* inst)
{
    if (!isNextInst(op))
        return fail(missing);
    return readInst(inst);
}

bool SpvModule::checkOperandCount(const SpvInst& inst)
{
    u32 lo = 0, hi = 0;
    if (!spvOperandCountRule(static_cast<u32>(inst.opCode), &lo, &hi))
        return false;
    size_t present = inst.operands.size();
    return present >= lo && (hi == kUnbounded || present <= hi);
}

namespace {

// kinds is resized to count and zeroed before any test, so on false it holds only zeros, one for
// each operand.
bool kindsOfOperands(u32 opcode, const u32* operands, size_t count, std::vector<u32>* kinds)
{
    kinds->assign(count, 0);
    if (opcode > kMaxOpcode || !kKinds.sigs[opcode].known)
        return false;
    // Has to precede the OpSpecConstantOp case, which reads operands[0]. The count rule lets that
    // opcode through with no operands at all.
    if (count == 0)
        return true;
    if (opcode == static_cast<u32>(spv::Op::OpSpecConstantOp)) {
        KindSig s = specConstantOpSig(operands[0]);
        if (!s.known)
            return false;
        (*kinds)[0] = SpvModule::OperandLiteral;
        // Starts at 1 because position 0 is the operation word, whose value selects the signature.
        applySig(s, 1, kinds);
        return true;
    }
    applySig(kKinds.sigs[opcode], 0, kinds);
    return true;
}

} // namespace

bool SpvModule::getOperandInfo(const SpvInst& inst, std::vector<u32>* kinds)
{
    return kindsOfOperands(static_cast<u32>(inst.opCode), inst.operands.data(), inst.operands.size(), kinds);
}

// data is the operand list of an OpSpecConstantOp without its instruction: the operation word
// first, then its operands.
bool SpvModule::getCalculatedConstKinds(const SpvWords& data, std::vector<u32>* kinds)
{
    return kindsOfOperands(static_cast<u32>(spv::Op::OpSpecConstantOp), data.data(), data.size(), kinds);
}

bool SpvModule::isSourceOrStringInst() const
{
    u32 op = peekNextInst();
    return op == 2 || op == 3 || op == 4 || op == 7;
}

bool SpvModule::isOpNameOrOpMemberNameInst() const
{
    u32 op = peekNextInst();
    return op == 5 || op == 6;
}

bool SpvModule::isAnnotationInst() const
{
    return kAnnotationSet.has(peekNextInst());
}

// Covers 19 to 38, the same span that the class table marks as having a result id but no result
// type.
bool SpvModule::isTypeInst() const
{
    u32 op = peekNextInst();
    return op >= 19 && op <= 38;
}

bool SpvModule::isConstantInst() const
{
    return kConstantSet.has(peekNextInst());
}

bool SpvModule::isVariableInst() const
{
    return peekNextInst() == 59;
}

bool SpvModule::isUndefInst() const
{
    return peekNextInst() == 1;
}

bool SpvModule::isDeclarationInst() const
{
    return kDeclarationSet.has(peekNextInst());
}

// Covers all the block terminators from 249 to 255, so returns, kill and unreachable count as well
// as the branches.
bool SpvModule::isBranchInst() const
{
    u32 op = peekNextInst();
    return op >= 249 && op <= 255;
}

bool SpvModule::isBlockInst() const
{
    u32 op = peekNextInst();
    // Opcodes above the table are block instructions by the predicate; readInst refuses them.
    return op > kMaxOpcode ? wordsLeft != 0 : kBlockSet.has(op);
}

// Only sets flags and does not clear them, so they gather over all instructions passed in.
void SpvModule::setFlagsForInst(const SpvInst& inst)
{
    switch (static_cast<u32>(inst.opCode)) {
    // The y derivatives and the fwidth forms, in plain, fine and coarse variants. Fwidth sums the
    // x and y derivatives, so it counts; the pure x derivatives (207, 210, 213) do not.
    case 208: case 209: case 211: case 212: case 214: case 215:
        usesDerivativeY = true;
        break;
    case 224:
        usesControlBarrier = true;
        break;
    default:
        break;
    }
}
