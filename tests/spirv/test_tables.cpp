// The reader's transcribed tables (result classes, operand counts, operand kinds) checked
// against the SPIR-V grammar that spirv-headers installs. Where the reader deliberately
// differs from the grammar the difference is listed here, so any other drift fails.
#include "spv_module.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

// ---- a minimal JSON reader, enough for the grammar file ------------------------------------

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json* get(const std::string& key) const
    {
        for (const auto& m : members)
            if (m.first == key)
                return &m.second;
        return nullptr;
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& s) : src(s) {}
    bool parse(Json* out)
    {
        return value(out);
    }

private:
    void ws()
    {
        while (pos < src.size() && isspace(static_cast<unsigned char>(src[pos])))
            ++pos;
    }
    bool value(Json* out)
    {
        ws();
        if (pos >= src.size())
            return false;
        char c = src[pos];
        if (c == '{') {
            out->kind = Json::Object;
            ++pos;
            ws();
            if (src[pos] == '}') {
                ++pos;
                return true;
            }
            for (;;) {
                Json key;
                ws();
                if (!string(&key))
                    return false;
                ws();
                if (src[pos++] != ':')
                    return false;
                Json v;
                if (!value(&v))
                    return false;
                out->members.emplace_back(key.text, std::move(v));
                ws();
                if (src[pos] == ',') {
                    ++pos;
                    continue;
                }
                return src[pos++] == '}';
            }
        }
        if (c == '[') {
            out->kind = Json::Array;
            ++pos;
            ws();
            if (src[pos] == ']') {
                ++pos;
                return true;
            }
            for (;;) {
                Json v;
                if (!value(&v))
                    return false;
                out->items.push_back(std::move(v));
                ws();
                if (src[pos] == ',') {
                    ++pos;
                    continue;
                }
                return src[pos++] == ']';
            }
        }
        if (c == '"')
            return string(out);
        if (src.compare(pos, 4, "true") == 0 || src.compare(pos, 5, "false") == 0) {
            out->kind = Json::Bool;
            pos += src[pos] == 't' ? 4 : 5;
            return true;
        }
        if (src.compare(pos, 4, "null") == 0) {
            pos += 4;
            return true;
        }
        size_t end = pos;
        while (end < src.size() && (isdigit(static_cast<unsigned char>(src[end])) || strchr("+-.eExX", src[end])))
            ++end;
        if (end == pos)
            return false;
        out->kind = Json::Number;
        out->number = std::stod(src.substr(pos, end - pos));
        pos = end;
        return true;
    }
    bool string(Json* out)
    {
        if (src[pos] != '"')
            return false;
        ++pos;
        out->kind = Json::String;
        while (pos < src.size() && src[pos] != '"') {
            if (src[pos] == '\\') {
                ++pos;
                char e = src[pos];
                out->text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                if (e == 'u')
                    pos += 4;
                ++pos;
                continue;
            }
            out->text.push_back(src[pos++]);
        }
        ++pos;
        return true;
    }
    const std::string& src;
    size_t pos = 0;
};

// One operand of a grammar instruction.
struct GOperand {
    std::string kind;
    char quantifier; // 0, '?' or '*'
};

struct GInst {
    std::string name;
    std::vector<GOperand> operands; // after the result words
    bool hasType = false;
    bool hasResult = false;
};

struct Grammar {
    std::map<uint32_t, GInst> insts;
    std::set<std::string> paramEnums; // enum kinds with enumerants that carry parameters
    bool ok = false;
};

const Grammar& grammar()
{
    static Grammar g = [] {
        Grammar out;
        std::ifstream f(SPV_GRAMMAR_JSON);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string text = ss.str();
        Json root;
        if (text.empty() || !JsonParser(text).parse(&root))
            return out;
        for (const Json& k : root.get("operand_kinds")->items) {
            const Json* e = k.get("enumerants");
            if (!e)
                continue;
            for (const Json& v : e->items)
                if (v.get("parameters"))
                    out.paramEnums.insert(k.get("kind")->text);
        }
        for (const Json& i : root.get("instructions")->items) {
            GInst gi;
            gi.name = i.get("opname")->text;
            if (const Json* ops = i.get("operands"))
                for (const Json& o : ops->items) {
                    std::string kind = o.get("kind")->text;
                    if (kind == "IdResultType") {
                        gi.hasType = true;
                        continue;
                    }
                    if (kind == "IdResult") {
                        gi.hasResult = true;
                        continue;
                    }
                    const Json* q = o.get("quantifier");
                    gi.operands.push_back({kind, q ? q->text[0] : char(0)});
                }
            out.insts[uint32_t(i.get("opcode")->number)] = gi;
        }
        out.ok = true;
        return out;
    }();
    return g;
}

constexpr uint32_t kUnbounded = 0xFFFF;

bool isIdKind(const std::string& k)
{
    return k == "IdRef" || k == "IdScope" || k == "IdMemorySemantics";
}

// Fixed-width operand counts of a grammar instruction: {min, max}, max 0xFFFF when open.
std::pair<uint32_t, uint32_t> grammarCounts(const GInst& gi)
{
    uint32_t lo = 0, hi = 0;
    bool open = false;
    for (const GOperand& o : gi.operands) {
        uint32_t width = o.kind.compare(0, 4, "Pair") == 0 ? 2 : 1;
        bool variable = o.kind == "LiteralString" || o.kind == "LiteralContextDependentNumber" ||
                        grammar().paramEnums.count(o.kind);
        if (o.quantifier == '*')
            open = true;
        else if (o.quantifier == '?')
            hi += width;
        else {
            lo += width;
            hi += width;
        }
        if (variable)
            open = true;
    }
    return {lo, open ? kUnbounded : hi};
}

TEST(Tables, GrammarLoads)
{
    ASSERT_TRUE(grammar().ok) << SPV_GRAMMAR_JSON;
    ASSERT_GT(grammar().insts.size(), 300u);
}

TEST(Tables, ResultClassesMatchTheGrammar)
{
    ASSERT_TRUE(grammar().ok);
    // Geometry stream instructions have no result; the reader's class table gives them one,
    // so they can never be read (the lowering has no use for them either).
    const std::set<uint32_t> deviations = {218, 219, 220, 221};
    for (uint32_t op = 0; op <= 317; ++op) {
        uint32_t lo, hi;
        if (!spvOperandCountRule(op, &lo, &hi))
            continue;
        auto it = grammar().insts.find(op);
        ASSERT_NE(it, grammar().insts.end()) << op;
        uint32_t flags = 0;
        SpvModule::checkOpcode(op, &flags);
        uint32_t expected = (it->second.hasType ? 1u : 0u) | (it->second.hasResult ? 2u : 0u);
        if (deviations.count(op))
            EXPECT_NE(flags, expected) << it->second.name;
        else
            EXPECT_EQ(flags, expected) << it->second.name;
    }
}

TEST(Tables, OperandCountsMatchTheGrammar)
{
    ASSERT_TRUE(grammar().ok);
    // Opcodes whose reader rule is deliberately looser or tighter than the grammar.
    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> deviations = {
        {5, {0, kUnbounded}},   // OpName: any count
        {6, {0, kUnbounded}},   // OpMemberName: any count
        {7, {0, kUnbounded}},   // OpString
        {10, {0, kUnbounded}},  // OpExtension
        {11, {0, kUnbounded}},  // OpExtInstImport
        {12, {0, kUnbounded}},  // OpExtInst
        {16, {0, kUnbounded}},  // OpExecutionMode
        {2, {0, kUnbounded}},   // OpSourceContinued
        {4, {0, kUnbounded}},   // OpSourceExtension
        {31, {0, kUnbounded}},  // OpTypeOpaque
        {33, {0, kUnbounded}},  // OpTypeFunction (the reader requires the return type itself)
        {43, {0, kUnbounded}},  // OpConstant
        {50, {0, kUnbounded}},  // OpSpecConstant
        {52, {0, kUnbounded}},  // OpSpecConstantOp (checked by operation)
        {57, {0, kUnbounded}},  // OpFunctionCall
        {65, {0, kUnbounded}},  // OpAccessChain
        {66, {0, kUnbounded}},  // OpInBoundsAccessChain
        {71, {0, kUnbounded}},  // OpDecorate
        {72, {0, kUnbounded}},  // OpMemberDecorate
        {74, {0, kUnbounded}},  // OpGroupDecorate
        {75, {0, kUnbounded}},  // OpGroupMemberDecorate
        {79, {0, kUnbounded}},  // OpVectorShuffle
        {81, {0, kUnbounded}},  // OpCompositeExtract
        {82, {0, kUnbounded}},  // OpCompositeInsert
        {251, {0, kUnbounded}}, // OpSwitch
        {61, {1, kUnbounded}},  // OpLoad: memory access with any operands
        {62, {2, kUnbounded}},  // OpStore
        {63, {2, kUnbounded}},  // OpCopyMemory
        {64, {3, kUnbounded}},  // OpCopyMemorySized
        {99, {3, kUnbounded}},  // OpImageWrite
        {3, {2, kUnbounded}},   // OpSource
        {15, {3, kUnbounded}},  // OpEntryPoint
        {38, {2, 2}},           // OpTypePipe: element type and access qualifier
        {88, {4, kUnbounded}},  // explicit-Lod sampling: the Lod id is required
        {90, {5, kUnbounded}},
        {92, {4, kUnbounded}},
        {94, {5, kUnbounded}},
        {220, {0, 0}},          // stream geometry instructions: never read
        {221, {0, 0}},
        {246, {3, 3}},          // OpLoopMerge: loop controls without parameters
        {250, {3, 3}},          // OpBranchConditional: no branch weights
    };
    for (uint32_t op = 0; op <= 317; ++op) {
        uint32_t lo, hi;
        if (!spvOperandCountRule(op, &lo, &hi))
            continue;
        const GInst& gi = grammar().insts.at(op);
        auto d = deviations.find(op);
        std::pair<uint32_t, uint32_t> expected = d != deviations.end() ? d->second : grammarCounts(gi);
        EXPECT_EQ(lo, expected.first) << gi.name;
        EXPECT_EQ(hi, expected.second) << gi.name;
    }
}

TEST(Tables, KindsAndCountsCoverTheSameOpcodes)
{
    // Every opcode the count table accepts has operand kinds, except OpFunctionParameter,
    // which is only read by the function reader.
    for (uint32_t op = 0; op <= 400; ++op) {
        uint32_t lo, hi;
        bool counted = spvOperandCountRule(op, &lo, &hi);
        SpvModule::SpvInst inst;
        inst.opCode = spv::Op(op);
        inst.operands.assign(op == 52 ? 3 : 0, 128);
        std::vector<uint32_t> kinds;
        bool kinded = SpvModule::getOperandInfo(inst, &kinds);
        if (op == 55)
            EXPECT_TRUE(counted && !kinded);
        else
            EXPECT_EQ(counted, kinded) << op;
    }
}

TEST(Tables, EveryAcceptedOperandHasAKind)
{
    // Whoever walks stored instructions tells ids from literals by these kinds, so no operand
    // position that the count rule accepts may be left undescribed (OpEntryPoint's name and
    // OpSpecConstantOp's operands are checked by their own readers).
    for (uint32_t op = 0; op <= 317; ++op) {
        uint32_t lo, hi;
        if (!spvOperandCountRule(op, &lo, &hi) || op == 52)
            continue;
        uint32_t top = hi == kUnbounded ? lo + 6 : hi;
        for (uint32_t n = lo; n <= top; ++n) {
            SpvModule::SpvInst inst;
            inst.opCode = spv::Op(op);
            inst.operands.assign(n, 1);
            std::vector<uint32_t> kinds;
            if (!SpvModule::getOperandInfo(inst, &kinds))
                continue;
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_NE(kinds[i], 0u) << "opcode " << op << " operand " << i << " of " << n;
        }
    }
}

TEST(Tables, OperandKindsMatchTheGrammar)
{
    ASSERT_TRUE(grammar().ok);
    // OpTypePipe starts with its element type; the stream geometry instructions are counted
    // without operands. Everything else, atomics' scope and semantics ids included, is kinded
    // as the grammar says.
    auto deviation = [](uint32_t op, size_t pos) {
        return (op == 38 && pos == 0) || ((op == 220 || op == 221) && pos == 0);
    };
    for (uint32_t op = 0; op <= 317; ++op) {
        uint32_t lo, hi;
        if (!spvOperandCountRule(op, &lo, &hi) || op == 52 || op == 55)
            continue;
        const GInst& gi = grammar().insts.at(op);
        // Only fixed positions before anything optional or variable-length are comparable.
        std::vector<std::string> fixed;
        for (const GOperand& o : gi.operands) {
            if (o.quantifier || o.kind == "LiteralString" || o.kind.compare(0, 4, "Pair") == 0 ||
                o.kind == "LiteralContextDependentNumber" || grammar().paramEnums.count(o.kind))
                break;
            fixed.push_back(o.kind);
        }
        SpvModule::SpvInst inst;
        inst.opCode = spv::Op(op);
        inst.operands.assign(std::max<size_t>(fixed.size(), lo), 1);
        std::vector<uint32_t> kinds;
        ASSERT_TRUE(SpvModule::getOperandInfo(inst, &kinds)) << gi.name;
        for (size_t pos = 0; pos < fixed.size(); ++pos) {
            bool partId = (kinds[pos] & ~0x6u) != 0;
            bool grammarId = isIdKind(fixed[pos]);
            if (deviation(op, pos))
                EXPECT_NE(partId, grammarId) << gi.name << " operand " << pos;
            else
                EXPECT_EQ(partId, grammarId) << gi.name << " operand " << pos << " (" << fixed[pos] << ")";
        }
    }
}

TEST(Tables, SpecConstantOpOperationsAreGrammarOpcodesWithConstantOperands)
{
    ASSERT_TRUE(grammar().ok);
    const uint32_t ops[] = {128, 130, 132, 134, 135, 137, 138, 139, 164, 165, 166, 167, 170, 172, 173, 174, 175,
                            176, 177, 178, 179, 194, 195, 196, 197, 198, 199, 114, 115, 116, 126, 168, 200, 169};
    for (uint32_t op : ops) {
        const GInst& gi = grammar().insts.at(op);
        SpvModule::SpvInst inst;
        inst.opCode = spv::Op::OpSpecConstantOp;
        inst.operands.assign(1 + gi.operands.size(), 1);
        inst.operands[0] = op;
        std::vector<uint32_t> kinds;
        ASSERT_TRUE(SpvModule::getOperandInfo(inst, &kinds)) << gi.name;
        for (size_t i = 0; i < gi.operands.size(); ++i) {
            EXPECT_EQ(gi.operands[i].kind, "IdRef") << gi.name;
            EXPECT_EQ(kinds[i + 1], uint32_t(SpvModule::OperandConst)) << gi.name;
        }
    }
}

TEST(Tables, OpcodeNumbersAgreeWithTheHeaders)
{
    // The tables use bare numbers; spot-check them against the header's enumerants.
    EXPECT_EQ(uint32_t(spv::Op::OpPhi), 245u);
    EXPECT_EQ(uint32_t(spv::Op::OpSpecConstantOp), 52u);
    EXPECT_EQ(uint32_t(spv::Op::OpControlBarrier), 224u);
    EXPECT_EQ(uint32_t(spv::Op::OpNoLine), 317u);
    EXPECT_EQ(uint32_t(spv::Op::OpDPdy), 208u);
    EXPECT_EQ(uint32_t(spv::Op::OpFwidthCoarse), 215u);
    EXPECT_EQ(uint32_t(spv::Decoration::LinkageAttributes), 41u);
    EXPECT_EQ(uint32_t(spv::ExecutionMode::VecTypeHint), 30u);
    EXPECT_EQ(uint32_t(spv::Dim::SubpassData), 6u);
}

} // namespace
