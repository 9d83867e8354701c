// Helpers of the lowering tests: assembling SPIR-V text with spirv-as, lowering words through
// SpvCompiler with a default request, verifying the result and printing functions as text.
#ifndef TESTS_SPIRV_SPV_LOWER_UTIL_H
#define TESTS_SPIRV_SPV_LOWER_UTIL_H

#include "spv_compiler.h"
#include "spv_test_util.h"
#include "temp_dir.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace spvtest {

// The words spirv-as makes of the text (Vulkan 1.0 rules); empty, with the tool's output in
// `error`, when it refuses it.
inline Words assembleText(const std::string& text, std::string* error = nullptr)
{
    const test_support::TempDirectory dir;
    const std::string in = dir.File("module.spvasm");
    const std::string out = dir.File("module.spv");
    FILE* f = std::fopen(in.c_str(), "w");
    if (!f)
        return {};
    bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    wrote = std::fclose(f) == 0 && wrote;
    std::string cmd = std::string(SPIRV_AS) + " --target-env vulkan1.0 -o " + out + " " + in + " 2>&1";
    std::string messages;
    if (wrote) {
        FILE* p = popen(cmd.c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof(buf), p))
            messages += buf;
        if (p)
            pclose(p);
    }
    Words words = loadSpv(out);
    if (error)
        *error = messages;
    return words;
}

// The words of SPIR-V text; a failure of the test (with spirv-as's output) when it is refused.
inline Words assembled(const std::string& text)
{
    std::string error;
    Words words = assembleText(text, &error);
    EXPECT_FALSE(words.empty()) << error;
    return words;
}

// A compile request as pipeline creation fills it, without a layout.
struct Request {
    SPV_COMPILE_REQUEST request{};
    Request(SPV_ENTRY_POINT_EXEMODEL model = SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, const char* entry = "main")
    {
        request.pszEntryPointName = entry;
        request.eExecutionModel = model;
    }
};

// One lowering: the words, the compiler (with its context) and the verified result.
struct Lowered {
    Words words;
    std::unique_ptr<SpvCompiler> compiler;
    std::string error;
    bool ok = false;
    std::string verifierText;

    explicit Lowered(Words w, const SPV_COMPILE_REQUEST& request = Request().request) : words(std::move(w))
    {
        compiler.reset(new SpvCompiler(request, &words));
        ok = compiler->lowerToLLVM(error);
        if (ok) {
            llvm::raw_string_ostream os(verifierText);
            // The lowering verifies; checked again here because Debian's LLVM has no assertions.
            if (llvm::verifyModule(*module(), &os))
                ok = false;
        }
    }
    SpvModule* spv() const { return compiler->module(); }
    llvm::LLVMContext& context() const { return *compiler->llvmContext(); }
    llvm::Module* module() const { return compiler->module()->llvmModule; }
    // The first function that has a body, as text.
    std::string entryText() const
    {
        for (llvm::Function& f : *module())
            if (!f.isDeclaration())
                return text(&f);
        return "";
    }
    static std::string text(const llvm::Value* value)
    {
        std::string s;
        llvm::raw_string_ostream os(s);
        value->print(os);
        return os.str();
    }
    std::string moduleText() const
    {
        std::string s;
        llvm::raw_string_ostream os(s);
        module()->print(os, nullptr);
        return os.str();
    }
    SpvModule::Id id(const std::string& name) const
    {
        for (size_t i = 1; i < spv()->idData.size(); ++i)
            if (spv()->idData[i] && spv()->idData[i]->name == name)
                return SpvModule::Id(i);
        return 0;
    }
    const SpvModule::SpvIdData* named(const std::string& name) const { return spv()->getSpvDataForID(id(name)); }
};

// Metadata as text: strings quoted, values as @name, tuples in braces, null operands as null.
inline std::string metadataText(const llvm::Metadata* md)
{
    if (!md)
        return "null";
    if (auto* text = llvm::dyn_cast<llvm::MDString>(md))
        return "\"" + text->getString().str() + "\"";
    if (auto* value = llvm::dyn_cast<llvm::ValueAsMetadata>(md))
        return "@" + value->getValue()->getName().str();
    auto* node = llvm::dyn_cast<llvm::MDNode>(md);
    if (!node)
        return "?";
    std::string out = "{";
    for (unsigned i = 0; i < node->getNumOperands(); ++i)
        out += (i ? ", " : "") + metadataText(node->getOperand(i));
    return out + "}";
}

// The operands of a named node, as text separated by "; "; "absent" without the node.
inline std::string namedMetadataText(const llvm::Module* module, const std::string& name)
{
    const llvm::NamedMDNode* node = module->getNamedMetadata(name);
    if (!node)
        return "absent";
    std::string out;
    for (unsigned i = 0; i < node->getNumOperands(); ++i)
        out += (i ? "; " : "") + metadataText(node->getOperand(i));
    return out;
}

// A small FileCheck: each pattern is found in `text` after the one before it. A pattern that
// begins with '^' must follow the previous one directly; one that begins with '!' must not
// occur anywhere. "" when all hold, else the first pattern that does not.
inline std::string findInOrder(const std::string& text, const std::vector<std::string>& patterns)
{
    size_t at = 0;
    for (const std::string& p : patterns) {
        if (!p.empty() && p[0] == '!') {
            if (text.find(p.substr(1)) != std::string::npos)
                return p;
            continue;
        }
        const bool next = !p.empty() && p[0] == '^';
        const std::string wanted = next ? p.substr(1) : p;
        size_t found = text.find(wanted, at);
        if (found == std::string::npos || (next && found != at))
            return p;
        at = found + wanted.size();
    }
    return "";
}

} // namespace spvtest

#endif
