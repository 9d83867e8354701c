// Real SPIR-V from glslangValidator: every corpus module reads in both byte orders to the same
// records, and the records hold what the shaders declare.
#include "spv_test_util.h"

#include <gtest/gtest.h>

using namespace spvtest;

namespace {

// Joins directory, shader and variant, so "storage.comp" with "plain" gives
// SPV_CORPUS_DIR/storage.comp.plain.spv. The shader part already carries its stage suffix.
std::string corpusPath(const std::string& shader, const char* variant)
{
    return std::string(SPV_CORPUS_DIR) + "/" + shader + "." + variant + ".spv";
}

struct CorpusCase {
    std::string shader;
    // Not owned: the string behind this pointer has to live as long as the test case does.
    const char* variant;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CorpusCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CorpusCase& c, std::ostream* os)
{
    *os << c.shader << " " << c.variant;
}

class CorpusTest : public ::testing::TestWithParam<CorpusCase> {};

// Reads the same module twice, once as loaded and once with every word byte-swapped, then compares
// error text and full dumps. The first read expects byteSwap to be false, so loadSpv has to
// deliver words in host order.
TEST_P(CorpusTest, ReadsAlikeInBothByteOrders)
{
    Words words = loadSpv(corpusPath(GetParam().shader, GetParam().variant));
    // A SPIR-V header is five words, so a usable module must be longer than that.
    ASSERT_GT(words.size(), 5u);
    Words swapped = byteSwapped(words);

    SpvModule host(&words);
    std::string hostError;
    ASSERT_TRUE(host.readSpv(hostError)) << hostError;
    EXPECT_FALSE(host.byteSwap);
    EXPECT_EQ(host.wordsLeft, 0u);

    SpvModule other(&swapped);
    std::string otherError;
    ASSERT_TRUE(other.readSpv(otherError)) << otherError;
    EXPECT_TRUE(other.byteSwap);

    // A read can succeed and still leave a note in its error string, so the notes must match as
    // well as the records.
    EXPECT_EQ(hostError, otherError);
    EXPECT_EQ(dumpModule(host), dumpModule(other));

    // After a read every record is named and nothing stays Forward.
    for (size_t id = 1; id < host.idData.size(); ++id) {
        // The index is the id itself. Id 0 is never valid in SPIR-V, hence the start at 1, and an
        // id without a record has a null slot.
        const SpvModule::SpvIdData* d = host.idData[id];
        if (!d)
            continue;
        EXPECT_NE(d->type, SpvModule::SpvIdTypeForward) << "id " << id;
        EXPECT_FALSE(d->name.empty()) << "id " << id;
    }
    // Compilers may leave ids below the bound unused; the read only notes it.
    EXPECT_TRUE(hostError.empty() || hostError == "readSpv(): Module check failed\n") << hostError;
    // Stops here unless there is exactly one entry point, since the lines below index
    // entryPoints[0]. The list holds ids, which idData turns into records.
    ASSERT_EQ(host.entryPoints.size(), 1u);
    EXPECT_EQ(host.idData[host.entryPoints[0]]->entryPointDef().name, "main");
    EXPECT_TRUE(host.idData[host.entryPoints[0]]->entryPointDef().funcDefined);
    // Only the variant named "hlsl" expects HLSL 500; each other variant must report GLSL 450.
    const bool hlsl = std::string(GetParam().variant) == "hlsl";
    EXPECT_EQ(host.sourceLanguage, hlsl ? spv::SourceLanguage::HLSL : spv::SourceLanguage::GLSL);
    EXPECT_EQ(host.sourceVersion, hlsl ? 500u : 450u);
}

std::vector<CorpusCase> allCases()
{
    std::vector<CorpusCase> cases;
    // The case copies the shader name but only points into form, so the strings behind
    // corpusModules() have to outlive the tests.
    for (const auto& [shader, form] : corpusModules())
        cases.push_back({shader, form.c_str()});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Glslang, CorpusTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             std::string n = info.param.shader + "_" + info.param.variant;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "storage.comp" with "plain" becomes "storage_comp_plain".
                             for (char& c : n)
                                 if (c == '.')
                                     c = '_';
                             return n;
                         });

// Reads one corpus module; fails the test when it does not read.
struct ReadCorpus {
    // Member order matters, because members are initialised in the order declared: module takes
    // the address of words, and the initialiser of ok reads the module and writes into error, so
    // all three must come before ok.
    Words words;
    SpvModule module;
    std::string error;
    bool ok;
    explicit ReadCorpus(const std::string& shader, const char* variant = "plain")
        : words(loadSpv(corpusPath(shader, variant))), module(&words), ok(module.readSpv(error))
    {
    }
    // Scans the records in id order and returns the first with this name, or nullptr when there is
    // none, so callers assert on the result before using it. The record belongs to the module and
    // must not be used after this object is gone.
    const SpvModule::SpvIdData* named(const std::string& name) const
    {
        for (const auto* d : module.idData)
            if (d && d->name == name)
                return d;
        return nullptr;
    }
};

TEST(Corpus, ComputeShaderModesSpecConstantsAndBarrier)
{
    ReadCorpus r("storage.comp");
    ASSERT_TRUE(r.ok) << r.error;
    spv::ExecutionModel model;
    // model has no value until this call succeeds, so a failure has to end the test.
    ASSERT_TRUE(r.module.getExecutionModel(&model));
    EXPECT_EQ(model, spv::ExecutionModel::GLCompute);
    const auto& modes = r.module.idData[r.module.entryPoints[0]]->entryPointDef().exeModes;
    ASSERT_EQ(modes.count(spv::ExecutionMode::LocalSize), 1u);
    EXPECT_EQ(modes.at(spv::ExecutionMode::LocalSize), (std::vector<uint32_t>{8, 4, 1}));
    EXPECT_TRUE(r.module.usesControlBarrier);
    EXPECT_FALSE(r.module.usesDerivativeY);

    const auto* scale = r.named("SCALE");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->type, SpvModule::SpvIdTypeConst);
    EXPECT_EQ(scale->constDef().flags & 1, 1u);
    EXPECT_EQ(scale->constDef().data, (std::vector<uint32_t>{3}));
    // Starts at a value other than the expected 0, so a lookup that writes nothing cannot pass.
    uint32_t specId = 99;
    EXPECT_TRUE(SpvModule::getDecoration(scale->decorations, spv::Decoration::SpecId, &specId));
    EXPECT_EQ(specId, 0u);

    const auto* doubled = r.named("DOUBLED");
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(doubled->constDef().type, SpvModule::SpvConstClassCalculated);
    // A calculated constant keeps its operation, not a result: the first data word is the opcode
    // to apply.
    EXPECT_EQ(doubled->constDef().data[0], uint32_t(spv::Op::OpIMul));

    // The shared array is sized by the OpSpecConstantOp: its length reads as 0.
    const auto* bins = r.named("localBins");
    ASSERT_NE(bins, nullptr);
    ASSERT_EQ(bins->type, SpvModule::SpvIdTypeVar);
    EXPECT_EQ(bins->varDef().storage, spv::StorageClass::Workgroup);
    // A variable's type is a pointer type, and subTypeId[0] of that pointer is the type pointed
    // to. The other tests follow the same two steps from variable to type.
    const auto* ptr = r.module.idData[bins->varDef().typeId];
    const auto* arr = r.module.idData[ptr->typeDef().subTypeId[0]];
    EXPECT_EQ(arr->typeDef().type, SpvModule::SpvTypeClassArray);
    EXPECT_EQ(arr->typeDef().size, 0u);
    // Compares record addresses, so sizeId must lead to the very record found as DOUBLED, not to
    // one that merely looks alike.
    EXPECT_EQ(r.module.idData[arr->typeDef().sizeId], doubled);

    // The buffer block: struct with a run-time array, named members, offsets.
    const auto* block = r.named("Histogram");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->typeDef().type, SpvModule::SpvTypeClassStruct);
    EXPECT_EQ(block->typeDef().memberNames, (std::vector<std::string>{"total", "bins"}));
    uint32_t offset = 0;
    ASSERT_EQ(block->typeDef().memberDecorations.size(), 2u);
    // Member decorations are indexed like memberNames: entry 1 belongs to "bins", which starts at
    // byte 4.
    EXPECT_TRUE(SpvModule::getDecoration(block->typeDef().memberDecorations[1], spv::Decoration::Offset, &offset));
    EXPECT_EQ(offset, 4u);

    // Storage images keep their format.
    const auto* src = r.named("src");
    ASSERT_NE(src, nullptr);
    const auto* image = r.module.idData[r.module.idData[src->varDef().typeId]->typeDef().subTypeId[0]];
    EXPECT_EQ(image->typeDef().type, SpvModule::SpvTypeClassImage);
    // In SPIR-V a Sampled operand of 2 marks an image used without a sampler, as storage images
    // are.
    EXPECT_EQ(image->typeDef().sampled, 2u);
    EXPECT_EQ(image->typeDef().imageFormat, spv::ImageFormat::Rgba8);
}

TEST(Corpus, FragmentShaderSamplersAndDerivatives)
{
    ReadCorpus r("textured.frag");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.module.usesDerivativeY);
    EXPECT_FALSE(r.module.usesSubpassData);
    const auto& modes = r.module.idData[r.module.entryPoints[0]]->entryPointDef().exeModes;
    EXPECT_EQ(modes.count(spv::ExecutionMode::OriginUpperLeft), 1u);
    const auto* albedo = r.named("albedo");
    ASSERT_NE(albedo, nullptr);
    uint32_t binding = 0;
    EXPECT_TRUE(SpvModule::getDecoration(albedo->decorations, spv::Decoration::Binding, &binding));
    EXPECT_EQ(binding, 1u);
    // For a sampler variable the pointer leads to a sampled-image type. The image itself is one
    // subTypeId[0] further, which is why "layers" below takes an extra step before its flags are
    // read.
    const auto* pointee = r.module.idData[r.module.idData[albedo->varDef().typeId]->typeDef().subTypeId[0]];
    EXPECT_EQ(pointee->typeDef().type, SpvModule::SpvTypeClassSampledImage);
    const auto* layers = r.named("layers");
    ASSERT_NE(layers, nullptr);
    const auto* sampled = r.module.idData[r.module.idData[layers->varDef().typeId]->typeDef().subTypeId[0]];
    const auto* image = r.module.idData[sampled->typeDef().subTypeId[0]];
    EXPECT_EQ(image->typeDef().flags & SpvModule::SpvTypeFlagArrayed, uint32_t(SpvModule::SpvTypeFlagArrayed));
    // The loop, the break and the discard make several blocks, each ending in a terminator.
    const auto& main = r.module.idData[r.module.entryPoints[0]]->funcDef();
    EXPECT_GT(main.blocks.size(), 4u);
    for (uint32_t b : main.blocks) {
        const auto& insts = r.module.idData[b]->blockDef().insts;
        ASSERT_FALSE(insts.empty());
        uint32_t last = uint32_t(insts.back().opCode);
        // Opcodes 249 to 255 run from OpBranch to OpUnreachable. Terminators added to SPIR-V
        // later, such as OpTerminateInvocation, have numbers outside this range, so a corpus that
        // uses them would fail here.
        EXPECT_TRUE(last >= 249 && last <= 255) << "block " << b;
        EXPECT_EQ(r.module.idData[b]->blockDef().instCount, insts.size());
    }
}

TEST(Corpus, SubpassAndDepthImages)
{
    ReadCorpus r("subpass.frag");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.module.usesSubpassData);
    const auto* shadow = r.named("shadowMap");
    ASSERT_NE(shadow, nullptr);
    const auto* sampled = r.module.idData[r.module.idData[shadow->varDef().typeId]->typeDef().subTypeId[0]];
    const auto* image = r.module.idData[sampled->typeDef().subTypeId[0]];
    EXPECT_EQ(image->typeDef().flags & SpvModule::SpvTypeFlagDepthImage, uint32_t(SpvModule::SpvTypeFlagDepthImage));
    const auto* previous = r.named("previous");
    // The expected index is 0, so the variable starts at 9 to show that the lookup really wrote
    // it.
    uint32_t index = 9;
    ASSERT_NE(previous, nullptr);
    EXPECT_TRUE(SpvModule::getDecoration(previous->decorations, spv::Decoration::InputAttachmentIndex, &index));
    EXPECT_EQ(index, 0u);
}

TEST(Corpus, VertexShaderFunctionsParametersAndLocals)
{
    ReadCorpus r("calls.vert");
    ASSERT_TRUE(r.ok) << r.error;
    // The list holds function ids, with main first and the helper second; both are indexed below,
    // so the count is asserted.
    ASSERT_EQ(r.module.functions.size(), 2u);
    // main and the helper; main keeps its EntryPoint kind.
    const auto* helper = r.module.idData[r.module.functions[1]];
    const auto* main = r.module.idData[r.module.functions[0]];
    EXPECT_EQ(main->type, SpvModule::SpvIdTypeEntryPoint);
    EXPECT_EQ(helper->type, SpvModule::SpvIdTypeFunc);
    ASSERT_EQ(helper->funcDef().params.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto* arg = r.module.idData[helper->funcDef().params[i]];
        // Each parameter record knows its position and the id of its function, so the link between
        // function and parameter is checked in both directions.
        EXPECT_EQ(arg->type, SpvModule::SpvIdTypeArg);
        EXPECT_EQ(arg->argDef().index, i);
        EXPECT_EQ(arg->argDef().funcId, r.module.functions[1]);
    }
    EXPECT_FALSE(main->funcDef().localVars.empty());
    for (uint32_t v : main->funcDef().localVars) {
        EXPECT_EQ(r.module.idData[v]->varDef().funcId, r.module.functions[0]);
        // Function locals carry no reference tree, unlike the push-constant variable checked
        // further down.
        EXPECT_EQ(r.module.idData[v]->varDef().refs, nullptr);
    }
    // The push-constant block: an array of structs holding a matrix.
    const auto* light = r.named("Light");
    ASSERT_NE(light, nullptr);
    const auto* rotation = r.module.idData[light->typeDef().subTypeId[2]];
    EXPECT_EQ(rotation->typeDef().type, SpvModule::SpvTypeClassMatrix);
    // For a matrix type, size counts the columns.
    EXPECT_EQ(rotation->typeDef().size, 2u);
    const auto* pc = r.named("pc");
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->varDef().storage, spv::StorageClass::PushConstant);
    // Tree of Push: {lights[3] -> Light{vec3(3), float, mat2(2 x vec2(2))}, int}.
    ASSERT_NE(pc->varDef().refs, nullptr);
    ASSERT_EQ(pc->varDef().refs->children.size(), 2u);
    const auto* lights = pc->varDef().refs->children[0];
    // An array adds a single child standing for its element type, not one per element: lights has
    // three elements but one child. Each level's count is asserted before the next line indexes
    // into it.
    ASSERT_EQ(lights->children.size(), 1u);
    ASSERT_EQ(lights->children[0]->children.size(), 3u);
    EXPECT_EQ(lights->children[0]->children[0]->children.size(), 3u);
    EXPECT_EQ(lights->children[0]->children[2]->children.size(), 2u);
}

TEST(Corpus, OptimisedModuleHasPhis)
{
    ReadCorpus r("textured.frag", "opt");
    ASSERT_TRUE(r.ok) << r.error;
    // Each comparison adds 0 or 1. Only a count above zero is required, since the exact number
    // depends on the optimiser.
    size_t phis = 0;
    for (const auto* d : r.module.idData)
        if (d && d->type == SpvModule::SpvIdTypeBlock)
            for (const auto& inst : d->blockDef().insts)
                phis += inst.opCode == spv::Op::OpPhi;
    EXPECT_GT(phis, 0u);
}

TEST(Corpus, DebugVariantKeepsTheSameModel)
{
    // OpLine, OpString and the source text change nothing but strings and the bound.
    ReadCorpus plain("basic.vert", "plain");
    ReadCorpus debug("basic.vert", "debug");
    ASSERT_TRUE(plain.ok && debug.ok) << plain.error << debug.error;
    EXPECT_EQ(plain.module.types.size(), debug.module.types.size());
    EXPECT_EQ(plain.module.globalVars.size(), debug.module.globalVars.size());
    // Looks for a string ending in the ten characters of "basic.vert", as a directory may precede
    // it. The length test comes first because size() is unsigned: for a shorter string the
    // subtraction would wrap and compare() would throw.
    bool sawString = false;
    for (const auto* d : debug.module.idData)
        if (d && d->type == SpvModule::SpvIdTypeString)
            sawString = sawString || (d->stringValue().size() >= 10 &&
                                      d->stringValue().compare(d->stringValue().size() - 10, 10, "basic.vert") == 0);
    EXPECT_TRUE(sawString);
    const auto* ubo = plain.named("Transforms");
    ASSERT_NE(ubo, nullptr);
    // Block decorates the struct type as a whole, while per-member decorations are kept apart in
    // memberDecorations, one entry for each of the four members.
    EXPECT_EQ(ubo->decorations.count(spv::Decoration::Block), 1u);
    EXPECT_EQ(ubo->typeDef().size, 4u);
    ASSERT_EQ(ubo->typeDef().memberDecorations.size(), 4u);
    uint32_t stride = 0;
    EXPECT_TRUE(SpvModule::getDecoration(ubo->typeDef().memberDecorations[0], spv::Decoration::MatrixStride, &stride));
    // The columns of the first member's matrix lie 16 bytes apart.
    EXPECT_EQ(stride, 16u);
}

} // namespace
