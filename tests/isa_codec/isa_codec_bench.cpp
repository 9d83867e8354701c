// Throughput of the group decoder and encoder on the texture-gather template and on generated
// groups (built, never run by CTest).
#include "isa_group_gen.h"

#include <benchmark/benchmark.h>

using namespace isatest;

namespace {

const Bytes &Template()
{
    // The hex text is parsed on the first call only, and the benchmark makes that call before its
    // timed loop.
    static const Bytes s = Hex(
        "68 f2 46 00 40 80 80 40 80 00 80 80 80 80 08 ff ab f2 40 00 49 91 0f fe ff ff 80 40 80 00 80 8f "
        "c0 80 02 80 08 ff 8a f2 40 00 48 90 50 00 80 40 80 0f 40 80 c0 80 08 80 08 ff ab f2 40 00 49 91 "
        "00 00 00 80 80 40 80 0f 40 80 c0 80 08 80 08 ff ab f2 40 00 49 91 00 00 00 40 80 40 80 0f 40 80 "
        "c0 80 08 80 08 ff 68 f2 40 00 40 80 80 40 80 00 80 80 80 80 08 ff");
    return s;
}

void BM_GatherTemplateDecodeEncode(benchmark::State &state)
{
    const Bytes &t = Template();
    uint8_t aui8Out[256];
    for (auto _ : state) {
        size_t pos = 0;
        while (pos < t.size()) {
            VSC_INSTRUCTION_GROUP g;
            // Every group is initialised before decoding, so this cost is part of the measured
            // time.
            VSCInitInstructionGroup(&g);
            const int32_t r = VSCDisassembleInstructionGroup(t.data() + pos, (uint32_t)(t.size() - pos), &g, nullptr);
            VSCAssembleInstructionGroup(&g, aui8Out, aui8Out + pos, 0, nullptr);
            // The loop relies on each group of the template decoding: a positive length is what
            // moves pos forward to the end.
            pos += (size_t)r;
        }
        benchmark::DoNotOptimize(aui8Out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.size());
}
BENCHMARK(BM_GatherTemplateDecodeEncode);

void BM_EncodeGenerated(benchmark::State &state)
{
    // A fixed seed gives the same groups in every run, which keeps timings comparable.
    GroupGen gen(3);
    std::vector<VSC_INSTRUCTION_GROUP> groups;
    for (int i = 0; i < 256; i++)
        groups.push_back(gen.Make((uint32_t)state.range(0), -1));
    uint8_t aui8Out[64];
    size_t i = 0;
    for (auto _ : state) {
        // The mask only works because there are exactly 256 groups, a power of two; change both
        // together. Groups are generated beforehand, so the loop times the encoder alone.
        benchmark::DoNotOptimize(VSCAssembleInstructionGroup(&groups[i++ & 255], aui8Out, aui8Out, 0, nullptr));
    }
}
BENCHMARK(BM_EncodeGenerated)->Arg(VSC_GROUP_KIND_MAIN)->Arg(VSC_GROUP_KIND_BITWISE)->Arg(VSC_GROUP_KIND_CONTROL);

} // namespace
