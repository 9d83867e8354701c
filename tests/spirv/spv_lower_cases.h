// A fragment-shader template for lowering tests: common types, constants and inputs, and a main
// function whose prelude loads the inputs into named values (a, b: float; va, vb: vec4; ia, ib:
// int; ua, ub: uint; p, q: bool). A case adds annotations, declarations, body instructions and
// functions; every "%x = Op..." result of the case gets the name x, so its LLVM value is named
// by its mangled name (%_I1x_f for a float x).
#ifndef TESTS_SPIRV_SPV_LOWER_CASES_H
#define TESTS_SPIRV_SPV_LOWER_CASES_H

#include "spv_lower_util.h"

#include <cctype>
#include <set>

namespace spvtest {

struct LowerCase {
    std::string name;
    std::string body;                  // instructions after the prelude; main's OpReturn follows
    std::vector<std::string> patterns; // expected in order in main's IR after the prelude
    std::string annotations;
    std::string declarations;
    std::string locals; // main's OpVariables
    std::string after;  // further functions
    std::string failure; // when set: the lowering fails with this reason

    LowerCase(std::string n, std::string b, std::vector<std::string> p = {})
        : name(std::move(n)), body(std::move(b)), patterns(std::move(p))
    {
    }
    LowerCase& annotate(const std::string& text)
    {
        annotations += text;
        return *this;
    }
    LowerCase& declare(const std::string& text)
    {
        declarations += text;
        return *this;
    }
    LowerCase& local(const std::string& text)
    {
        locals += text;
        return *this;
    }
    LowerCase& function(const std::string& text)
    {
        after += text;
        return *this;
    }
    LowerCase& fails(const std::string& reason)
    {
        failure = reason;
        return *this;
    }
};

inline void PrintTo(const LowerCase& c, std::ostream* os)
{
    *os << c.name;
}

inline std::string caseModuleText(const LowerCase& c)
{
    static const char* const kTypes = R"(
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%bool = OpTypeBool
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%v2f = OpTypeVector %float 2
%v3f = OpTypeVector %float 3
%v4f = OpTypeVector %float 4
%v2i = OpTypeVector %int 2
%v4i = OpTypeVector %int 4
%v2u = OpTypeVector %uint 2
%v4u = OpTypeVector %uint 4
%v2b = OpTypeVector %bool 2
%v4b = OpTypeVector %bool 4
%mat2 = OpTypeMatrix %v2f 2
%mat3 = OpTypeMatrix %v3f 3
%mat4 = OpTypeMatrix %v4f 4
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i2 = OpConstant %int 2
%i3 = OpConstant %int 3
%i4 = OpConstant %int 4
%i5 = OpConstant %int 5
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%f0 = OpConstant %float 0
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%true = OpConstantTrue %bool
%pIf = OpTypePointer Input %float
%pIv4f = OpTypePointer Input %v4f
%pIi = OpTypePointer Input %int
%pIu = OpTypePointer Input %uint
%pFf = OpTypePointer Function %float
%pFv4f = OpTypePointer Function %v4f
%pFi = OpTypePointer Function %int
%in_a = OpVariable %pIf Input
%in_b = OpVariable %pIf Input
%in_va = OpVariable %pIv4f Input
%in_vb = OpVariable %pIv4f Input
%in_ia = OpVariable %pIi Input
%in_ib = OpVariable %pIi Input
%in_ua = OpVariable %pIu Input
%in_ub = OpVariable %pIu Input
)";
    static const char* const kPrelude = R"(
%a = OpLoad %float %in_a
%b = OpLoad %float %in_b
%va = OpLoad %v4f %in_va
%vb = OpLoad %v4f %in_vb
%ia = OpLoad %int %in_ia
%ib = OpLoad %int %in_ib
%ua = OpLoad %uint %in_ua
%ub = OpLoad %uint %in_ub
%p = OpFOrdLessThan %bool %a %b
%q = OpFOrdGreaterThan %bool %a %b
)";
    // Name every result of the prelude and the case.
    std::set<std::string> names;
    std::string all = std::string(kTypes) + kPrelude + c.declarations + c.locals + c.body + c.after;
    // Every "%name = Op" of the text.
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (size_t at = all.find('%'); at != std::string::npos; at = all.find('%', at + 1)) {
        size_t end = at + 1;
        while (end < all.size() && word(all[end]))
            ++end;
        size_t next = all.find_first_not_of(' ', end);
        if (end > at + 1 && next != std::string::npos && all.compare(next, 1, "=") == 0) {
            size_t op = all.find_first_not_of(' ', next + 1);
            if (op != std::string::npos && all.compare(op, 2, "Op") == 0)
                names.insert(all.substr(at + 1, end - at - 1));
        }
    }
    std::string debug = "OpName %main \"main\"\nOpName %entry \"entry\"\n";
    for (const std::string& n : names)
        debug += "OpName %" + n + " \"" + n + "\"\n";
    return "OpCapability Shader\n"
           "OpCapability Float64\n"
           "%glsl = OpExtInstImport \"GLSL.std.450\"\n"
           "OpMemoryModel Logical GLSL450\n"
           "OpEntryPoint Fragment %main \"main\"\n"
           "OpExecutionMode %main OriginUpperLeft\n" +
           debug + c.annotations + kTypes + c.declarations +
           "%main = OpFunction %void None %fnvoid\n"
           "%entry = OpLabel\n" +
           c.locals + kPrelude + c.body + "OpReturn\nOpFunctionEnd\n" + c.after;
}

// Main's IR after the prelude (from the comparison that makes q).
inline std::string afterPrelude(const std::string& function)
{
    size_t at = function.find("%_I1q_b = fcmp ogt");
    if (at == std::string::npos)
        return function;
    at = function.find('\n', at);
    return at == std::string::npos ? "" : function.substr(at + 1);
}

// The words of the case's module; a failure of the test (with spirv-as's output) when refused.
inline Words caseWords(const LowerCase& c)
{
    std::string asmError;
    Words words = assembleText(caseModuleText(c), &asmError);
    EXPECT_FALSE(words.empty()) << asmError << caseModuleText(c);
    return words;
}

// Lowers the words of a case and checks the result: a failing case fails with one of its
// reasons (alternatives separated by '|': the reader may already refuse what the lowering would)
// and leaves no module; any other lowers to a module that verifies, whose IR after the prelude
// holds the case's patterns in order.
inline void expectLowering(const LowerCase& c, const Words& words)
{
    ASSERT_FALSE(words.empty());
    Lowered l(words);
    if (!c.failure.empty()) {
        EXPECT_FALSE(l.ok);
        bool found = false;
        for (size_t at = 0; at <= c.failure.size();) {
            size_t end = std::min(c.failure.find('|', at), c.failure.size());
            found = found || l.error.find(c.failure.substr(at, end - at)) != std::string::npos;
            at = end + 1;
        }
        EXPECT_TRUE(found) << l.error;
        EXPECT_EQ(l.module(), nullptr);
        return;
    }
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    std::string text = afterPrelude(l.moduleText());
    EXPECT_EQ(findInOrder(text, c.patterns), "") << text;
}

} // namespace spvtest

#endif
