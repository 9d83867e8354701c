// Test helpers for the SPIR-V reader: a small assembler for hand-made modules, file loading,
// byte swapping and a text dump of everything a read puts into a module.
#ifndef TESTS_SPIRV_SPV_TEST_UTIL_H
#define TESTS_SPIRV_SPV_TEST_UTIL_H

#include "spv_module.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace spvtest {

using Words = std::vector<uint32_t>;

// Moves the outer bytes by 24 bits and the inner ones by 8, so 0x11223344 becomes 0x44332211.
// Swapping twice gives the word back.
inline uint32_t swap32(uint32_t w)
{
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

// Swaps the header words along with the rest, so the magic number comes out reversed too, which is
// how a reader recognises a module of the other byte order.
inline Words byteSwapped(const Words& in)
{
    Words out;
    out.reserve(in.size());
    for (uint32_t w : in)
        out.push_back(swap32(w));
    return out;
}

inline Words loadSpv(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string, so the caller gets no words rather than an error.
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The division drops one to three trailing bytes of a file whose size is not a multiple of 4,
    // and the copy below is limited to the same length. Bytes go in unchanged, so the words have
    // the file's byte order.
    Words words(bytes.size() / 4);
    std::copy(bytes.data(), bytes.data() + words.size() * 4, reinterpret_cast<char*>(words.data()));
    return words;
}

// A literal string as SPIR-V words (zero-terminated, zero-padded).
inline Words str(const std::string& s)
{
    // Adding 4 before dividing always leaves room for the terminator: "abc" takes one word, while
    // "main" fills one and needs a second, all-zero word.
    Words w((s.size() + 4) / 4, 0);
    // Byte i lands in bits 8 * (i % 4) of its word, lowest first, so "main" gives 0x6E69616D. The
    // cast through uint8_t stops a character above 0x7F from being sign-extended over its
    // neighbours.
    for (size_t i = 0; i < s.size(); ++i)
        w[i / 4] |= uint32_t(uint8_t(s[i])) << (8 * (i % 4));
    return w;
}

// One instruction: opcode and every following word (result type and id included).
struct Inst {
    uint32_t op = 0;
    Words words;
    Inst() = default;
    Inst(spv::Op o, std::initializer_list<uint32_t> w) : op(uint32_t(o)), words(w) {}
    // Takes the opcode as a bare number, for tests that want a value the enum has no name for.
    Inst(uint32_t o, std::initializer_list<uint32_t> w) : op(o), words(w) {}
    // For instructions that end in a run of words built elsewhere, typically a string from str().
    Inst(spv::Op o, std::initializer_list<uint32_t> head, const Words& tail) : op(uint32_t(o)), words(head)
    {
        words.insert(words.end(), tail.begin(), tail.end());
    }
    // For operands that follow a string, such as the interface ids after the name in OpEntryPoint.
    Inst(spv::Op o, std::initializer_list<uint32_t> head, const Words& tail, std::initializer_list<uint32_t> after)
        : Inst(o, head, tail)
    {
        words.insert(words.end(), after.begin(), after.end());
    }
};

inline void emit(Words& out, const Inst& i)
{
    // The high half of the first word holds the instruction's length, counting that word itself,
    // hence the + 1. An OpConstant with type, id and one value is 4 words long and starts with
    // 0x0004002B. The length has only 16 bits, so an instruction has to stay below 65536 words.
    out.push_back(uint32_t((i.words.size() + 1) << 16) | i.op);
    out.insert(out.end(), i.words.begin(), i.words.end());
}

inline Words assemble(uint32_t bound, const std::vector<Inst>& insts)
{
    // The five header words are magic, version 1.0, generator, id bound and schema. The bound is
    // taken from the caller and not worked out from the instructions, so it has to be larger than
    // the highest id they use.
    Words out = {spv::MagicNumber, 0x00010000, 0, bound, 0};
    for (const Inst& i : insts)
        emit(out, i);
    return out;
}

// The GLSL shaders compiled into the corpus at build time; each is there plain (".plain.spv"),
// with debug information (".debug.spv"), optimised for speed (".opt.spv", spirv-opt -O) and for
// size (".size.spv", spirv-opt -Os).
inline const std::vector<std::string>& corpusShaders()
{
    // Built on the first call and shared afterwards, which makes the returned reference valid for
    // later callers. An entry has to match the file name in the corpus, since paths are put
    // together from it.
    static const std::vector<std::string> shaders = {
        "basic.vert",          "calls.vert",          "textured.frag",      "subpass.frag",
        "storage.comp",        "shared_atomics.comp", "buffer_atomics.comp", "image_atomics.comp",
        "half_storage.comp",   "layouts.vert",        "buffers.comp",        "shuffles.frag",
        "matrices.frag",       "samplers.frag",       "images.comp",         "extended.frag",
        "branches.frag",       "helpers.frag",        "undefined.comp",
    };
    return shaders;
}

// The HLSL shaders of the corpus, compiled by glslang's HLSL front end (".hlsl.spv").
inline const std::vector<std::string>& corpusHlslShaders()
{
    static const std::vector<std::string> shaders = {"opaque_arrays.frag", "skinning.vert", "blur.comp"};
    return shaders;
}

// Every shader module of the corpus as (shader, form): the file is SHADER.FORM.spv.
inline const std::vector<std::pair<std::string, std::string>>& corpusModules()
{
    // Filled once by the lambda: 19 GLSL shaders in four forms and 3 HLSL shaders in one form make
    // 79 modules. A shader added to either list above appears here without further change.
    static const std::vector<std::pair<std::string, std::string>> modules = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string& shader : corpusShaders())
            for (const char* form : {"plain", "debug", "opt", "size"})
                out.push_back({shader, form});
        for (const std::string& shader : corpusHlslShaders())
            out.push_back({shader, "hlsl"});
        return out;
    }();
    return modules;
}

// Ids of the standard module below; tests use ids from 20 upwards.
enum : uint32_t { kGlsl = 1, kVoid = 2, kVoidFn = 3, kMain = 4, kEntry = 5, kFirstFree = 20 };

// A fragment-shader module: preamble, the given annotations and declarations, then main with
// the given body instructions (the caller supplies the terminator) and any further functions.
struct ModuleParts {
    // Leaves ids 20 to 63 to the test. One that uses higher ids has to raise it.
    uint32_t bound = 64;
    std::vector<Inst> annotations;
    std::vector<Inst> declarations;
    // Replacing the body drops this return, so a new body must end its last block itself.
    std::vector<Inst> body = {Inst(spv::Op::OpReturn, {})};
    std::vector<Inst> after; // instructions after main's OpFunctionEnd
};

// Puts the parts in the section order that SPIR-V prescribes: capabilities, imports, memory model,
// entry points, execution modes, debug instructions, annotations, types and constants, functions.
// A part in the wrong place makes the module invalid.
inline std::vector<Inst> standardInsts(const ModuleParts& p)
{
    // The capability stays first because ConstModule::build inserts more of them right behind it.
    std::vector<Inst> v = {
        Inst(spv::Op::OpCapability, {1}),
        Inst(spv::Op::OpExtInstImport, {kGlsl}, str("GLSL.std.450")),
        Inst(spv::Op::OpMemoryModel, {0, 1}),
        Inst(spv::Op::OpEntryPoint, {4, kMain}, str("main")),
        Inst(spv::Op::OpExecutionMode, {kMain, 7}),
        Inst(spv::Op::OpSource, {2, 450}),
        Inst(spv::Op::OpName, {kMain}, str("main")),
    };
    // These follow the OpName of main directly, so a test can also pass its own OpName
    // instructions here, as long as they come before its decorations.
    v.insert(v.end(), p.annotations.begin(), p.annotations.end());
    v.push_back(Inst(spv::Op::OpTypeVoid, {kVoid}));
    v.push_back(Inst(spv::Op::OpTypeFunction, {kVoidFn, kVoid}));
    // Comes after the void types, so declarations may refer to kVoid and kVoidFn.
    v.insert(v.end(), p.declarations.begin(), p.declarations.end());
    v.push_back(Inst(spv::Op::OpFunction, {kVoid, kMain, 0, kVoidFn}));
    v.push_back(Inst(spv::Op::OpLabel, {kEntry}));
    // The entry label is already open here. A body with more blocks brings its own labels for the
    // later ones.
    v.insert(v.end(), p.body.begin(), p.body.end());
    v.push_back(Inst(spv::Op::OpFunctionEnd, {}));
    v.insert(v.end(), p.after.begin(), p.after.end());
    return v;
}

inline Words standardModule(const ModuleParts& p)
{
    return assemble(p.bound, standardInsts(p));
}

// ---- dump ----------------------------------------------------------------------------------

inline void dumpWords(std::ostringstream& o, const std::vector<uint32_t>& w)
{
    o << "[";
    // The separator goes before each word but the first: three words print as [1 2 3], none as [].
    for (size_t i = 0; i < w.size(); ++i)
        o << (i ? " " : "") << w[i];
    o << "]";
}

inline void dumpDecorations(std::ostringstream& o, const SpvModule::SpvDecorations& d)
{
    o << "{";
    // Prints in the container's own order, without sorting. Decoration 1 with the literal 7 gives
    // {1:[7]}.
    for (const auto& e : d) {
        o << uint32_t(e.first) << ":";
        dumpWords(o, e.second);
    }
    o << "}";
}

// Prints the tree by its shape instead of by addresses, which would differ between two reads. A
// node with marked 1 and one child with marked 0 gives (1(0)), a null pointer gives a dash. The
// recursion remembers no visited nodes, so the children must not form a cycle.
inline void dumpRefs(std::ostringstream& o, const SpvModule::Referenced* r)
{
    if (!r) {
        o << "-";
        return;
    }
    o << "(" << r->marked;
    for (const auto* c : r->children)
        dumpRefs(o, c);
    o << ")";
}

// Everything a read fills, as text, so two reads can be compared exactly.
inline std::string dumpModule(const SpvModule& m)
{
    std::ostringstream o;
    o << "version " << m.version << " generator " << m.generator << " bound " << m.idBound << "\n";
    o << "source " << uint32_t(m.sourceLanguage) << " " << m.sourceVersion << "\n";
    o << "caps";
    for (auto c : m.capabilities)
        o << " " << uint32_t(c);
    o << "\nsrcext";
    for (auto& s : m.sourceExtensions)
        o << " '" << s << "'";
    o << "\nspvext";
    for (auto& s : m.spvExtensions)
        o << " '" << s << "'";
    o << "\nextsets";
    for (auto s : m.extInstSets)
        o << " " << s;
    o << "\nmodel " << uint32_t(m.addressingModel) << " " << uint32_t(m.memoryModel) << "\n";
    o << "globals ";
    dumpWords(o, m.globalVars);
    o << "\nconstants ";
    dumpWords(o, m.constants);
    o << "\ntypes ";
    dumpWords(o, m.types);
    o << "\nentries ";
    dumpWords(o, m.entryPoints);
    o << "\nfunctions ";
    dumpWords(o, m.functions);
    o << "\nflags " << m.usesDerivativeY << m.usesControlBarrier << m.usesSubpassData << "\n";
    // Goes by id, so the order of lines does not depend on the order of definitions. Ids without
    // data are left out, and the number printed with each line keeps such gaps visible.
    for (size_t id = 0; id < m.idData.size(); ++id) {
        const SpvModule::SpvIdData* d = m.idData[id];
        if (!d)
            continue;
        o << "%" << id << " kind " << d->type << " '" << d->name << "' ";
        dumpDecorations(o, d->decorations);
        // The kind selects which accessor may be used on the data, so each case reads only the
        // description that belongs to it.
        switch (d->type) {
        case SpvModule::SpvIdTypeExtInstSet:
            o << " set " << d->extInstSetType;
            break;
        case SpvModule::SpvIdTypeString:
            o << " '" << d->stringValue() << "'";
            break;
        case SpvModule::SpvIdTypeEntryPoint: {
            const auto& e = d->entryPointDef();
            o << " model " << uint32_t(e.executionModel) << " '" << e.name << "' defined " << e.funcDefined
              << " if ";
            dumpWords(o, e.interface);
            for (const auto& mode : e.exeModes) {
                o << " mode " << uint32_t(mode.first);
                dumpWords(o, mode.second);
            }
        }
            [[fallthrough]]; // an entry point is also a function
        case SpvModule::SpvIdTypeFunc: {
            const auto& f = d->funcDef();
            o << " fn ctl " << uint32_t(f.control) << " type " << f.typeId << " params ";
            dumpWords(o, f.params);
            o << " locals ";
            dumpWords(o, f.localVars);
            o << " blocks ";
            dumpWords(o, f.blocks);
            break;
        }
        case SpvModule::SpvIdTypeType: {
            const auto& t = d->typeDef();
            o << " class " << t.type << " flags " << t.flags << " size " << t.size << " sizeId " << t.sizeId
              << " cs " << t.const_size << " sub ";
            dumpWords(o, t.subTypeId);
            o << " dim " << uint32_t(t.image_dim) << " sampled " << t.sampled << " fmt " << uint32_t(t.imageFormat)
              << " storage " << uint32_t(t.storage) << " aq " << uint32_t(t.accessQualifier) << " own " << t.id;
            for (const auto& n : t.memberNames)
                o << " m'" << n << "'";
            for (const auto& md : t.memberDecorations)
                dumpDecorations(o, md);
            break;
        }
        case SpvModule::SpvIdTypeConst:
            o << " const " << d->constDef().type << " type " << d->constDef().typeId << " flags " << d->constDef().flags
              << " ";
            dumpWords(o, d->constDef().data);
            break;
        case SpvModule::SpvIdTypeVar: {
            const auto& v = d->varDef();
            o << " var " << uint32_t(v.storage) << " type " << v.typeId << " fn " << v.funcId << " init "
              << v.initialiserId << " repl " << v.replacementId << " refs ";
            dumpRefs(o, v.refs);
            break;
        }
        case SpvModule::SpvIdTypeArg:
            o << " arg " << d->argDef().funcId << " " << d->argDef().index << " " << d->argDef().typeId;
            break;
        case SpvModule::SpvIdTypeBlock:
            o << " block fn " << d->blockDef().funcId << " n " << d->blockDef().instCount;
            // Each instruction gets an indented line of its own, so a difference between two dumps
            // points to a single instruction.
            for (const auto& inst : d->blockDef().insts) {
                o << "\n    op " << uint32_t(inst.opCode) << " f " << inst.flags << " t " << inst.typeId << " r "
                  << inst.resultId << " ";
                dumpWords(o, inst.operands);
            }
            break;
        case SpvModule::SpvIdTypeInstResult:
            o << " in " << d->resultDesc.blockId << " @" << d->resultDesc.instIdx << " type " << d->resultDesc.typeId;
            break;
        // Other kinds show just the id, kind, name and decorations printed above.
        default:
            break;
        }
        o << "\n";
    }
    return o.str();
}

} // namespace spvtest

#endif
