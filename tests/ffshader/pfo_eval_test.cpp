// The per-fragment code by what it computes: generated lists run in the test evaluator on sample
// source, destination and constant colours, checked against the Vulkan blending, logic-operation
// and advanced-blend equations computed here in double precision, after each format's clamping
// and to within its stored precision.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "pfo_test_util.h"
#include "svcbridge_test.h"

namespace {

using namespace pfotest;

// ---- Vulkan's equations -------------------------------------------------------------------

double VkFactor(uint32_t f, int c, const double* s, const double* d, const double* k, const double* s1) {
    // Colour factors read the channel being blended and alpha factors channel 3, so for c == 3 the
    // two kinds give the same value. The source, second source and constants must already be
    // clamped for the format.
    switch (f) {
    case VK_BLEND_FACTOR_ZERO: return 0;
    case VK_BLEND_FACTOR_ONE: return 1;
    case VK_BLEND_FACTOR_SRC_COLOR: return s[c];
    case VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR: return 1 - s[c];
    case VK_BLEND_FACTOR_DST_COLOR: return d[c];
    case VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR: return 1 - d[c];
    case VK_BLEND_FACTOR_SRC_ALPHA: return s[3];
    case VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA: return 1 - s[3];
    case VK_BLEND_FACTOR_DST_ALPHA: return d[3];
    case VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA: return 1 - d[3];
    case VK_BLEND_FACTOR_CONSTANT_COLOR: return k[c];
    case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR: return 1 - k[c];
    case VK_BLEND_FACTOR_CONSTANT_ALPHA: return k[3];
    case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA: return 1 - k[3];
    // With source alpha 0.6 and destination alpha 0.35 this is min(0.6, 0.65) = 0.6 for colour,
    // and 1 for alpha.
    case VK_BLEND_FACTOR_SRC_ALPHA_SATURATE: return c == 3 ? 1 : std::min(s[3], 1 - d[3]);
    case VK_BLEND_FACTOR_SRC1_COLOR: return s1[c];
    case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR: return 1 - s1[c];
    case VK_BLEND_FACTOR_SRC1_ALPHA: return s1[3];
    default: return 1 - s1[3]; // VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA
    }
}

double VkBlendOp(uint32_t op, double s, double d, double sf, double df) {
    // Minimum and maximum compare the plain colours; the factors play no part.
    switch (op) {
    case VK_BLEND_OP_ADD: return s * sf + d * df;
    case VK_BLEND_OP_SUBTRACT: return s * sf - d * df;
    case VK_BLEND_OP_REVERSE_SUBTRACT: return d * df - s * sf;
    case VK_BLEND_OP_MIN: return std::min(s, d);
    default: return std::max(s, d);
    }
}

// The order is source factor, destination factor, operation, first for colour and then for alpha.
// PFOMakeBlendWord takes its arguments in another order, and the positional initialisers below
// depend on this one.
struct VkBlend {
    uint32_t srcColour, dstColour, colourOp, srcAlpha, dstAlpha, alphaOp;
};

// The blend word pipeline creation makes of a Vulkan attachment state; destination alpha
// factors become constants for formats without alpha.
uint32_t BlendWord(const VkBlend& b, bool hasAlpha) {
    // A format without alpha reads as alpha 1, so the destination alpha becomes one and its
    // complement zero, in step with Stored, which sets d[3] to 1. The saturate factor also reads
    // destination alpha but is passed on unchanged.
    auto factor = [&](uint32_t vk) {
        uint32_t f = PFOBlendFactorFromVk(vk);
        if (!hasAlpha && f == PFO_BLEND_FACTOR_DST_ALPHA) f = PFO_BLEND_FACTOR_ONE;
        if (!hasAlpha && f == PFO_BLEND_FACTOR_ONE_MINUS_DST_ALPHA) f = PFO_BLEND_FACTOR_ZERO;
        return f;
    };
    return PFOMakeBlendWord(PFOBlendOpFromVk(b.colourOp), PFOBlendOpFromVk(b.alphaOp), factor(b.srcColour),
                            factor(b.srcAlpha), factor(b.dstColour), factor(b.dstAlpha));
}

// For these kinds the inputs and the result are clamped; the float kinds keep values beyond 1.
bool FixedPoint(const Format& f) { return f.kind == Kind::kUnorm || f.kind == Kind::kSnorm; }

// Lower end of the clamping range. It returns 0 for float kinds too, so callers ask FixedPoint
// first.
double Lo(const Format& f) { return f.kind == Kind::kSnorm ? -1 : 0; }

// What the destination holds as the format stores it, from the accumulator's values.
void Stored(const Format& f, double d[4]) {
    // The blend equations then see full coverage, as Vulkan has it for a missing alpha channel.
    if (f.alphaBits == 0) d[3] = 1;
    // One stored bit holds only 0 or 1; exactly 0.5 goes to 0.
    if (f.alphaBits == 1) d[3] = d[3] > 0.5 ? 1 : 0;
    // This format's accumulator is finer than its storage, so the values are rounded to the 10-bit
    // and 2-bit steps: 0.25 * 1023 = 255.75 becomes 256/1023, and alpha 0.35 * 3 = 1.05 becomes
    // 1/3.
    if (f.pixFmt == kA2R10G10B10Unorm.pixFmt) {
        for (int c = 0; c < 3; ++c) d[c] = std::nearbyint(d[c] * 1023) / 1023;
        d[3] = std::nearbyint(d[3] * 3) / 3;
    }
}

// The order matters: inputs are clamped, then factors are taken from the clamped values, then the
// result is clamped. The destination is used as given, so the caller runs it through Stored first.
void ExpectedBlend(const Format& f, const VkBlend& b, const Pixel& px, const double dStored[4], double e[4]) {
    double s[4], s1[4], k[4], d[4];
    for (int c = 0; c < 4; ++c) {
        s[c] = px.source[c];
        s1[c] = px.second[c];
        k[c] = px.constants[c];
        d[c] = dStored[c];
        // A source of 1.3 must count as 1 before its complement is taken, which gives the factor 0
        // and not -0.3. The second source and the constants need the same.
        if (FixedPoint(f)) {
            s[c] = std::clamp(s[c], Lo(f), 1.0);
            s1[c] = std::clamp(s1[c], Lo(f), 1.0);
            k[c] = std::clamp(k[c], Lo(f), 1.0);
        }
    }
    for (int c = 0; c < 4; ++c) {
        const bool alpha = c == 3;
        const double sf = VkFactor(alpha ? b.srcAlpha : b.srcColour, c, s, d, k, s1);
        const double df = VkFactor(alpha ? b.dstAlpha : b.dstColour, c, s, d, k, s1);
        e[c] = VkBlendOp(alpha ? b.alphaOp : b.colourOp, s[c], d[c], sf, df);
        if (FixedPoint(f)) e[c] = std::clamp(e[c], Lo(f), 1.0);
        // Unsigned floats have no sign, so a negative difference ends at 0, while there is no
        // upper limit here.
        if (f.kind == Kind::kUFloat) e[c] = std::max(e[c], 0.0);
    }
}

// How far a result may be from the exact value: one step of a fixed-point accumulator; half-float
// accumulators are blended in half precision.
double Tolerance(const Format& f, double e) {
    // The max makes the bound relative above 1 and absolute below it, so results near zero are not
    // held to an impossibly small error.
    if (f.cls == 5) return std::ldexp(1.0, -9) * std::max(1.0, std::fabs(e));
    if (f.cls == 6) return std::ldexp(1.0, -20) * std::max(1.0, std::fabs(e));
    // The extra thousandth keeps a result exactly one step away from failing through rounding in
    // the double arithmetic.
    return Step(f) * 1.001;
}

struct Samples {
    // A sample is run only on formats of the same kind, because the ranges differ between kinds.
    Kind kind;
    Pixel pixel;
    // Given in exact values; packing into the tile rounds them, and the expected results start
    // from what was unpacked again.
    double destination[4];
};

// The lists are source, second source and constants. The copies have no bounds check, so a list
// must not hold more than four values.
Pixel Px(std::initializer_list<float> s, std::initializer_list<float> s1, std::initializer_list<float> k) {
    Pixel p;
    std::copy(s.begin(), s.end(), p.source);
    std::copy(s1.begin(), s1.end(), p.second);
    std::copy(k.begin(), k.end(), p.constants);
    return p;
}

// The second unorm and snorm samples leave the range in source, second source and constants, which
// is what exercises the clamping. The float sample has negative values and values above 1; the
// unsigned float one has no negative input and goes below zero only through subtraction.
const Samples kSamples[] = {
    {Kind::kUnorm, Px({0.8f, 0.3f, 0.55f, 0.6f}, {0.1f, 0.65f, 0.85f, 0.45f}, {0.2f, 0.9f, 0.4f, 0.7f}),
     {0.25, 0.7, 0.45, 0.35}},
    {Kind::kUnorm, Px({1.3f, -0.2f, 0.45f, 0.9f}, {-0.3f, 1.2f, 0.5f, 0.2f}, {1.5f, -0.5f, 0.3f, 0.4f}),
     {0.9, 0.05, 1.0, 0.75}},
    {Kind::kSnorm, Px({-0.4f, 0.3f, 0.7f, -0.2f}, {0.1f, -0.65f, 0.85f, 0.45f}, {-0.2f, 0.9f, 0.4f, 0.7f}),
     {0.25, -0.7, 0.45, 0.6}},
    {Kind::kSnorm, Px({-1.5f, 1.2f, 0.05f, 0.9f}, {1.3f, -0.65f, -2.0f, -0.45f}, {-1.2f, 0.1f, 1.4f, -0.3f}),
     {-1.0, 0.5, -0.25, -0.8}},
    {Kind::kFloat, Px({1.5f, -0.25f, 0.6f, 2.0f}, {-0.1f, 0.65f, 2.85f, 0.45f}, {0.2f, 1.9f, -0.4f, 0.7f}),
     {0.25, 3.0, -0.45, 0.35}},
    {Kind::kUFloat, Px({1.5f, 0.25f, 0.6f, 0.8f}, {0.1f, 0.65f, 2.85f, 0.45f}, {0.2f, 1.9f, 0.4f, 0.7f}),
     {0.25, 3.0, 0.45, 1.0}},
};

// The loops pair these with kSamples by kind, so a format whose kind has no sample would be
// skipped without any failure.
const Format* const kBlendable[] = {&kR8G8B8A8Unorm,    &kB8G8R8A8Unorm,      &kR8Unorm,          &kR8G8Unorm,
                                    &kB5G6R5Unorm,      &kB5G5R5A1Unorm,      &kR8G8B8A8Snorm,    &kR16G16B16A16Unorm,
                                    &kR16G16B16A16Snorm, &kR8G8B8A8Srgb,      &kR16G16B16A16Sfloat, &kA2R10G10B10Unorm,
                                    &kA2B10G10R10Unorm, &kB10G11R11Ufloat,    &kR32G32B32A32Sfloat, &kR32Sfloat};

// Factors and operations are printed as their Vulkan enumeration numbers, source term first.
std::string Describe(const Format& f, const VkBlend& b, int c, double got, double want) {
    std::ostringstream o;
    o << f.name << " colour " << b.srcColour << "*s " << b.colourOp << " " << b.dstColour << "*d, alpha " << b.srcAlpha
      << "*s " << b.alphaOp << " " << b.dstAlpha << "*d: channel " << c << " got " << got << " want " << want;
    return o.str();
}

// Runs the state's list on one attachment's pixel from the tile words; `before` and `got` are the
// tile's values unpacked before and after. False, with a failure line, when the evaluator stopped.
bool Evaluate(const Format& f, const PFO_STATE& s, const Pixel& px, const std::vector<uint32_t>& tile, double before[4],
              double got[4], std::vector<std::string>* failures) {
    // RunPixels updates the tiles in place, so it works on a copy of the words, one tile for the
    // single attachment.
    std::vector<std::vector<uint32_t>> tiles{tile};
    // Unpacked from the packed words and not taken from the caller's values, so that rounding by
    // the format is already in it.
    UnpackTile(f, tile, before);
    // An empty string means the list ran to its end; otherwise got is left unset, and callers must
    // not read it after a false return.
    const std::string error = RunPixels(s, {px}, &tiles);
    if (!error.empty()) {
        failures->push_back(std::string(f.name) + ": " + error);
        return false;
    }
    UnpackTile(f, tiles[0], got);
    return true;
}

// Blends one pixel of the format; appends a line per channel off its expected value.
void CheckBlend(const Format& f, const VkBlend& b, const Samples& smp, uint32_t writeMask,
                std::vector<std::string>* failures) {
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(f, 0, BlendWord(b, f.alphaBits != 0), writeMask)});
    double before[4], got[4], want[4], d[4];
    if (!Evaluate(f, s, smp.pixel, PackTile(f, smp.destination), before, got, failures)) return;
    // Both forms are needed: before is what the accumulator held, d what the format stores of it.
    // Blending is expected to start from d, while an unwritten channel may match either.
    std::copy(before, before + 4, d);
    Stored(f, d);
    ExpectedBlend(f, b, smp.pixel, d, want);
    // Only channels the format has are compared. The checks below read !(difference <= tolerance)
    // because a NaN makes any such comparison false and so counts as a failure, which a plain >
    // would miss.
    for (uint32_t c = 0; c < f.channels; ++c) {
        if (!(writeMask & (1u << c))) {
            // Kept as it was, or as the format stores it where blending re-quantises the
            // destination.
            if (got[c] != before[c] && !(std::fabs(got[c] - d[c]) <= Tolerance(f, d[c]))) {
                failures->push_back(Describe(f, b, static_cast<int>(c), got[c], before[c]) + " (not written)");
            }
        } else if (!(std::fabs(got[c] - want[c]) <= Tolerance(f, want[c]))) {
            failures->push_back(Describe(f, b, static_cast<int>(c), got[c], want[c]));
        }
    }
}

// At most 25 failures are listed, since a single wrong equation can fail thousands of runs; the
// first line gives the full number.
void ExpectNoFailures(const std::vector<std::string>& failures, size_t runs) {
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " failed";
    for (size_t i = 0; i < failures.size() && i < 25; ++i) ADD_FAILURE() << failures[i];
}

TEST(PfoEvalTest, EveryBlendFactorAndOperationOnEveryFormatClass) {
    std::vector<std::string> failures;
    size_t runs = 0;
    for (const Format* f : kBlendable) {
        for (const Samples& smp : kSamples) {
            if (smp.kind != f->kind) continue;
            // The loops count through the Vulkan values, which are consecutive: five operations
            // from 0 and nineteen factors from 0.
            for (uint32_t op = VK_BLEND_OP_ADD; op <= VK_BLEND_OP_MAX; ++op) {
                for (uint32_t sf = 0; sf <= VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA; ++sf) {
                    for (uint32_t df = 0; df <= VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA; ++df) {
                        // Alpha takes the colour's state a third of the time (one combined
                        // equation), otherwise others, so every factor and operation is also an
                        // alpha one.
                        VkBlend b{sf, df, op, sf, df, op};
                        // The offsets wrap at nineteen factors and five operations. For sf 1, df
                        // 0, op 0 the sum is 1, so alpha gets factors 6 and 11 with operation 2;
                        // for sf 1, df 2, op 0 the sum is 3 and alpha repeats the colour state.
                        if ((sf + df + op) % 3 != 0) b = VkBlend{sf, df, op, (sf + 5) % 19, (df + 11) % 19, (op + 2) % 5};
                        CheckBlend(*f, b, smp, 15, &failures);
                        ++runs;
                    }
                }
            }
        }
    }
    ExpectNoFailures(failures, runs);
    // A matching pair of format and sample adds 5 * 19 * 19 = 1805 runs, so this needs at least 28
    // pairs and fails if formats drop out through a kind mismatch.
    EXPECT_GT(runs, 50000u);
}

TEST(PfoEvalTest, WriteMasksKeepTheUnwrittenChannels) {
    std::vector<std::string> failures;
    size_t runs = 0;
    const VkBlend alphaBlend{VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                             VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD};
    // Source times one plus destination times zero is the plain store, so this checks masks where
    // no blending takes place.
    const VkBlend disabled{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                           VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD};
    for (const Format* f : kBlendable) {
        for (const Samples& smp : kSamples) {
            if (smp.kind != f->kind) continue;
            // All sixteen masks are run on every format, including bits for channels it lacks;
            // mask 0 must leave the whole pixel as it was.
            for (uint32_t mask = 0; mask < 16; ++mask) {
                CheckBlend(*f, alphaBlend, smp, mask, &failures);
                CheckBlend(*f, disabled, smp, mask, &failures);
                runs += 2;
            }
        }
    }
    ExpectNoFailures(failures, runs);
}

// ---- Integer formats: blending is off, the colour is stored as it is ----------------------------

struct IntegerCase {
    const Format* format;
    // Register words, so negative numbers are written as their 32-bit two's complement.
    uint32_t source[4];
    // 64 bits wide so that both 0xFFFFFFFF and negative values can be written as plain numbers.
    int64_t destination[4];
};

// Read as floats, 0xFFFFFFFF and 0x7F800001 are NaN patterns, so the 32-bit cases would show a
// path that runs integer bits through float arithmetic and changes them.
const IntegerCase kIntegerCases[] = {
    {&kR8G8B8A8Uint, {17, 200, 3, 255}, {100, 5, 250, 7}},
    {&kR8Uint, {201, 0, 0, 0}, {9, 0, 0, 0}},
    {&kR16G16B16A16Uint, {1000, 65535, 0, 42}, {65000, 1, 300, 9}},
    {&kR32G32B32A32Uint, {0xDEADBEEFu, 7, 0x80000000u, 123456789}, {0xFFFFFFFFu, 0, 0x7F800001u, 5}},
    {&kA2B10G10R10Uint, {1023, 0, 512, 3}, {1, 1000, 7, 2}},
    {&kR8G8B8A8Sint, {static_cast<uint32_t>(-5), 100, static_cast<uint32_t>(-128), 127}, {-1, -100, 64, -7}},
    {&kR16G16B16A16Sint, {static_cast<uint32_t>(-32768), 32767, 5, static_cast<uint32_t>(-2)}, {-3, 4, -5000, 20000}},
    {&kR32G32B32A32Sint, {static_cast<uint32_t>(-2147483647 - 1), 2147483647, static_cast<uint32_t>(-9), 1}, {-1, 2, -3, 4}},
};

// A double holds every 32-bit integer exactly, so passing the values through PackTile's double
// interface loses nothing.
std::vector<uint32_t> PackIntegers(const Format& f, const int64_t v[4]) {
    double d[4];
    for (int c = 0; c < 4; ++c) d[c] = static_cast<double>(v[c]);
    return PackTile(f, d);
}

// Keeps the low bits and extends the sign again. For 8 bits, 4294967291, the word of -5, keeps
// 251, and 251 - 256 = -5. Unsigned values come back unchanged, so unsigned sources in the table
// have to fit their format.
int64_t Wrap(const Format& f, int64_t v) {
    if (f.kind == Kind::kSint) {
        const uint32_t bits = f.cls == 10 ? 8 : f.cls == 11 ? 16 : 32;
        const int64_t m = int64_t{1} << bits;
        v &= m - 1;
        if (v >= m / 2) v -= m;
    }
    return v;
}

TEST(PfoEvalTest, IntegerColoursAreStoredUnderTheWriteMask) {
    std::vector<std::string> failures;
    for (const IntegerCase& ic : kIntegerCases) {
        const Format& f = *ic.format;
        for (uint32_t mask = 0; mask < 16; ++mask) {
            // The blend mode is used with blending disabled for the attachment, so the list only
            // has to store the colour under the mask.
            const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(f, 0, Disabled(), mask)});
            Pixel px;
            // Marks that the colour is in sourceWords; without it the pixel would not count as an
            // integer source.
            px.integerSource = true;
            std::copy(ic.source, ic.source + 4, px.sourceWords);
            double before[4], got[4];
            if (!Evaluate(f, s, px, PackIntegers(f, ic.destination), before, got, &failures)) continue;
            for (uint32_t c = 0; c < f.channels; ++c) {
                const int64_t src = f.kind == Kind::kSint ? static_cast<int32_t>(ic.source[c]) : ic.source[c];
                const int64_t want = (mask & (1u << c)) ? Wrap(f, src) : ic.destination[c];
                // Integer results are compared without tolerance, and unwritten channels must
                // equal the destination exactly.
                if (static_cast<int64_t>(got[c]) != want) {
                    failures.push_back(std::string(f.name) + " mask " + std::to_string(mask) + " channel " +
                                       std::to_string(c) + ": got " + std::to_string(got[c]) + " want " +
                                       std::to_string(want));
                }
            }
        }
    }
    ExpectNoFailures(failures, 16 * sizeof(kIntegerCases) / sizeof(kIntegerCases[0]));
}

// ---- Logic operations ------------------------------------------------------------------------

uint64_t VkLogicOp(uint32_t op, uint64_t s, uint64_t d, uint64_t mask) {
    // Worked out in 64 bits for any channel width; complements set the high bits too, and the mask
    // at the end removes them.
    uint64_t r = 0;
    switch (op) {
    case VK_LOGIC_OP_CLEAR: r = 0; break;
    case VK_LOGIC_OP_AND: r = s & d; break;
    case VK_LOGIC_OP_AND_REVERSE: r = s & ~d; break;
    case VK_LOGIC_OP_COPY: r = s; break;
    case VK_LOGIC_OP_AND_INVERTED: r = ~s & d; break;
    case VK_LOGIC_OP_NO_OP: r = d; break;
    case VK_LOGIC_OP_XOR: r = s ^ d; break;
    case VK_LOGIC_OP_OR: r = s | d; break;
    case VK_LOGIC_OP_NOR: r = ~(s | d); break;
    case VK_LOGIC_OP_EQUIVALENT: r = ~(s ^ d); break;
    case VK_LOGIC_OP_INVERT: r = ~d; break;
    case VK_LOGIC_OP_OR_REVERSE: r = s | ~d; break;
    case VK_LOGIC_OP_COPY_INVERTED: r = ~s; break;
    case VK_LOGIC_OP_OR_INVERTED: r = ~s | d; break;
    case VK_LOGIC_OP_NAND: r = ~(s & d); break;
    default: r = ~uint64_t{0}; break; // SET
    }
    // Inverting an 8-bit 64 gives a 64-bit number whose low byte is 0xBF, so only after this mask
    // is it the stored 191.
    return r & mask;
}

struct LogicCase {
    const Format* format;
    // Zero stands for a channel the format lacks. Such a channel must not reach ToAccumulator,
    // where width - 1 would wrap round to a huge shift; the loops stop at the format's channel
    // count.
    uint32_t width[4];     // stored bits per channel
    float source[4];       // normalised formats
    uint32_t sourceWords[4]; // integer formats
    uint64_t destination[4]; // stored bits per channel
};

// Destinations of signed formats are raw two's complement bits: 0xCE in eight bits is 206 - 256 =
// -50. An empty list leaves the source a format does not use at zero. Sources such as 1.25 and
// -0.1 check that clamping comes before the bit operation.
const LogicCase kLogicCases[] = {
    {&kR8G8B8A8Unorm, {8, 8, 8, 8}, {0.8f, 0.3f, 1.25f, -0.1f}, {}, {64, 200, 17, 255}},
    {&kR8G8B8A8Snorm, {8, 8, 8, 8}, {-0.4f, 0.3f, 0.7f, -1.0f}, {}, {0xCE, 100, 0, 0x81}},
    {&kR16G16B16A16Unorm, {16, 16, 16, 16}, {0.123f, 0.999f, 0.5f, 0.0f}, {}, {12345, 65535, 0, 4000}},
    {&kR16G16B16A16Snorm, {16, 16, 16, 16}, {-0.7f, 0.25f, 0.9f, -0.001f}, {}, {0x8001, 32767, 0xFF00, 1}},
    {&kA2B10G10R10Unorm, {10, 10, 10, 2}, {0.3f, 0.77f, 0.5f, 0.66f}, {}, {1000, 3, 512, 2}},
    {&kA2R10G10B10Unorm, {10, 10, 10, 2}, {0.9f, 0.01f, 0.25f, 1.0f}, {}, {7, 1023, 300, 1}},
    {&kR8G8B8A8Uint, {8, 8, 8, 8}, {}, {17, 200, 3, 255}, {100, 5, 250, 7}},
    {&kR8Uint, {8, 0, 0, 0}, {}, {201, 0, 0, 0}, {9, 0, 0, 0}},
    {&kR16G16B16A16Uint, {16, 16, 16, 16}, {}, {1000, 65535, 0, 42}, {65000, 1, 300, 9}},
    {&kR32G32B32A32Uint, {32, 32, 32, 32}, {}, {0xDEADBEEFu, 7, 0x80000000u, 123456789}, {0xFFFFFFFFu, 0, 0x7F800001u, 5}},
    {&kA2B10G10R10Uint, {10, 10, 10, 2}, {}, {1023, 0, 512, 3}, {1, 1000, 7, 2}},
    {&kR8G8B8A8Sint, {8, 8, 8, 8}, {}, {static_cast<uint32_t>(-5), 100, static_cast<uint32_t>(-128), 127}, {0xFF, 0x9C, 64, 0xF9}},
    {&kR16G16B16A16Sint, {16, 16, 16, 16}, {}, {static_cast<uint32_t>(-32768), 32767, 5, static_cast<uint32_t>(-2)},
     {0xFFFD, 4, 0xEC78, 20000}},
    {&kR32G32B32A32Sint, {32, 32, 32, 32}, {}, {static_cast<uint32_t>(-7), 2147483647, 9, 0}, {0xFFFFFFFFu, 2, 0x80000000u, 4}},
};

// Largest stored number of a channel: 255 for eight unsigned bits, 127 for eight signed ones.
double Max(uint32_t width, bool isSigned) { return std::ldexp(1.0, static_cast<int>(width) - (isSigned ? 1 : 0)) - 1; }

// Stored bits of a channel as the value the accumulator holds.
double ToAccumulator(const Format& f, uint32_t width, uint64_t bits) {
    const bool isSigned = f.kind == Kind::kSnorm || f.kind == Kind::kSint;
    int64_t v = static_cast<int64_t>(bits);
    // Extends the sign when the top bit is set, so 0xCE becomes -50, which for snorm is then -50 /
    // 127 = -0.394.
    if (isSigned && (bits >> (width - 1)) & 1) v -= int64_t{1} << width;
    // The lowest snorm code lies below the range, -128 / 127, and is raised to -1. The codes 0x80
    // and 0x81 therefore give the same value, and a logic operation may produce either without a
    // difference here.
    if (f.kind == Kind::kUnorm || f.kind == Kind::kSnorm) return std::max(static_cast<double>(v) / Max(width, isSigned), -1.0);
    return static_cast<double>(v);
}

// The source converted to the format's bits, as Vulkan converts it for a logic operation.
uint64_t SourceBits(const LogicCase& lc, uint32_t c) {
    const Format& f = *lc.format;
    const uint32_t w = lc.width[c];
    // The test for 64 is there because shifting a 64-bit value by its full width is undefined in
    // C++.
    const uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    // In the default rounding mode nearbyint takes ties to even: 0.5 in sixteen bits is 32767.5
    // and becomes 32768.
    if (f.kind == Kind::kUnorm) return static_cast<uint64_t>(std::nearbyint(std::clamp<double>(lc.source[c], 0, 1) * Max(w, false)));
    if (f.kind == Kind::kSnorm) {
        // The step through int64_t is needed because converting a negative double straight to an
        // unsigned type is undefined. -0.4 * 127 = -50.8 rounds to -51, and the mask leaves 0xCD.
        return static_cast<uint64_t>(static_cast<int64_t>(std::nearbyint(std::clamp<double>(lc.source[c], -1, 1) * Max(w, true)))) & mask;
    }
    return lc.sourceWords[c] & mask;
}

TEST(PfoEvalTest, EveryLogicOperationOnEveryIntegerLayout) {
    std::vector<std::string> failures;
    size_t runs = 0;
    for (const LogicCase& lc : kLogicCases) {
        const Format& f = *lc.format;
        for (uint32_t op = 0; op < 16; ++op) {
            // All channels, red and blue, all but red, and none, so kept and written channels
            // stand side by side.
            for (uint32_t mask : {15u, 5u, 14u, 0u}) {
                const PFO_STATE s =
                    State(PFO_MODE_LOGIC_OP | (op << PFO_FLAGS_LOGIC_OP_SHIFT), {Attachment(f, 0, Disabled(), mask)});
                Pixel px;
                std::copy(lc.source, lc.source + 4, px.source);
                std::copy(lc.sourceWords, lc.sourceWords + 4, px.sourceWords);
                // Both source arrays are always copied; this flag tells which of them holds the
                // colour.
                px.integerSource = f.kind == Kind::kUint || f.kind == Kind::kSint;
                // Starts at zero so that PackTile gets defined values for channels the format does
                // not have.
                double d[4] = {};
                for (uint32_t c = 0; c < f.channels; ++c) d[c] = ToAccumulator(f, lc.width[c], lc.destination[c]);
                ++runs;
                double before[4], got[4];
                if (!Evaluate(f, s, px, PackTile(f, d), before, got, &failures)) continue;
                for (uint32_t c = 0; c < f.channels; ++c) {
                    const uint32_t w = lc.width[c];
                    // A masked-off channel keeps the destination's bits; otherwise the operation
                    // works on stored bits, not on the normalised values.
                    const uint64_t bits = (mask & (1u << c))
                                              ? VkLogicOp(op, SourceBits(lc, c), lc.destination[c], (w == 64 ? ~0ull : (1ull << w) - 1))
                                              : lc.destination[c];
                    double want = ToAccumulator(f, w, bits);
                    double have = got[c];
                    // Half-float accumulators hold the 10-bit values to within their precision.
                    if (f.cls == 5) have = std::nearbyint(have * Max(w, false)) / Max(w, false);
                    // Exact comparison, because one wrong bit is a wrong result. Class 5 values
                    // pass it after being snapped to the nearest n / maximum, the same division
                    // that ToAccumulator makes.
                    if (have != want) {
                        failures.push_back(std::string(f.name) + " op " + std::to_string(op) + " mask " + std::to_string(mask) +
                                           " channel " + std::to_string(c) + ": got " + std::to_string(have) + " want " +
                                           std::to_string(want));
                    }
                }
            }
        }
    }
    ExpectNoFailures(failures, runs);
}

TEST(PfoEvalTest, LogicOperationsPassFloatAndSrgbColoursThrough) {
    // Cleared first because the end of the test expects that no message was reported for these
    // formats.
    SvcTestClearDebug();
    std::vector<std::string> failures;
    const Format* formats[] = {&kR32G32B32A32Sfloat, &kR16G16B16A16Sfloat, &kR8G8B8A8Srgb, &kB10G11R11Ufloat};
    const VkBlend disabled{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                           VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD};
    for (const Format* f : formats) {
        for (const Samples& smp : kSamples) {
            if (smp.kind != f->kind) continue;
            // Exclusive-or and set would both change the stored bits plainly if they were applied
            // to the colour.
            for (uint32_t op : {VK_LOGIC_OP_XOR, VK_LOGIC_OP_SET}) {
                for (uint32_t mask : {15u, 6u}) {
                    const PFO_STATE s = State(PFO_MODE_LOGIC_OP | (op << PFO_FLAGS_LOGIC_OP_SHIFT),
                                              {Attachment(*f, 0, Disabled(), mask)});
                    double before[4], got[4], want[4];
                    if (!Evaluate(*f, s, smp.pixel, PackTile(*f, smp.destination), before, got, &failures)) continue;
                    // The expected value is the plain store of the source. The destination factor
                    // is zero, so before can be passed without going through Stored.
                    ExpectedBlend(*f, disabled, smp.pixel, before, want);
                    for (uint32_t c = 0; c < f->channels; ++c) {
                        const double w = (mask & (1u << c)) ? want[c] : before[c];
                        if (!(std::fabs(got[c] - w) <= Tolerance(*f, w))) failures.push_back(Describe(*f, disabled, c, got[c], w));
                    }
                }
            }
        }
    }
    ExpectNoFailures(failures, 0);
    EXPECT_TRUE(SvcTestDebugCaptured().empty());
}

// ---- Advanced blend equations ------------------------------------------------------------------

struct Rgb {
    double r, g, b;
    // Returns a reference so that the functions below can change channels in a loop; any index
    // other than 0 and 1 means blue.
    double& operator[](int i) { return i == 0 ? r : i == 1 ? g : b; }
    double operator[](int i) const { return i == 0 ? r : i == 1 ? g : b; }
};

// The weights add up to 1, so adding the same amount to all three channels moves the luminance by
// exactly that amount. SetLum depends on this.
double Lum(const Rgb& c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }
double MinC(const Rgb& c) { return std::min({c.r, c.g, c.b}); }
double MaxC(const Rgb& c) { return std::max({c.r, c.g, c.b}); }

Rgb ClipColour(Rgb c) {
    // Taken once before the loop, because the loop overwrites the channels they are computed from.
    const double l = Lum(c), n = MinC(c), x = MaxC(c);
    for (int i = 0; i < 3; ++i) {
        if (n < 0) {
            // Pulls the channels towards the luminance until the lowest is exactly 0, which leaves
            // the luminance as it was; the other branch does the same for a highest of 1. The
            // divisors stay above zero while the luminance itself is within 0..1.
            c[i] = l + (c[i] - l) * l / (l - n);
        } else if (x > 1) {
            c[i] = l + (c[i] - l) * (1 - l) / (x - l);
        }
    }
    return c;
}
// For (1, 0, 0) and luminance 0.11, the shift is 0.11 - 0.3 = -0.19, giving (0.81, -0.19, -0.19).
// Clipping scales the distances from 0.11 by 0.11 / 0.3 and gives (0.367, 0, 0), whose luminance
// is 0.11 again.
Rgb SetLum(Rgb c, double l) {
    const double d = l - Lum(c);
    for (int i = 0; i < 3; ++i) c[i] += d;
    return ClipColour(c);
}
// Stretches the colour so that its lowest channel is 0 and its highest s: (0.2, 0.6, 0.9) with s
// 0.35 gives (0, 0.2, 0.35). A grey has no spread, and the test for x > n returns black instead of
// dividing by zero.
Rgb SetSat(Rgb c, double s) {
    const double n = MinC(c), x = MaxC(c);
    for (int i = 0; i < 3; ++i) c[i] = x > n ? (c[i] - n) * s / (x - n) : 0;
    return c;
}

double Channel(uint32_t code, double cs, double cd) {
    switch (code) {
    case PFO_BLEND_OP_MULTIPLY: return cs * cd;
    case PFO_BLEND_OP_SCREEN: return cs + cd - cs * cd;
    case PFO_BLEND_OP_OVERLAY: return cd <= 0.5 ? 2 * cs * cd : 1 - 2 * (1 - cs) * (1 - cd);
    case PFO_BLEND_OP_DARKEN: return std::min(cs, cd);
    case PFO_BLEND_OP_LIGHTEN: return std::max(cs, cd);
    // The destination is tested first, so black stays black even under a full source; the second
    // test then keeps 1 - cs from being zero in the division. Burn mirrors this, with a white
    // destination going first.
    case PFO_BLEND_OP_COLOURDODGE: return cd <= 0 ? 0 : cs >= 1 ? 1 : std::min(1.0, cd / (1 - cs));
    case PFO_BLEND_OP_COLOURBURN: return cd >= 1 ? 1 : cs <= 0 ? 0 : 1 - std::min(1.0, (1 - cd) / cs);
    // Overlay with the two colours exchanged: here the source chooses the branch.
    case PFO_BLEND_OP_HARDLIGHT: return cs <= 0.5 ? 2 * cs * cd : 1 - 2 * (1 - cs) * (1 - cd);
    case PFO_BLEND_OP_SOFTLIGHT:
        if (cs <= 0.5) return cd - (1 - 2 * cs) * cd * (1 - cd);
        // The two upper branches meet at cd = 0.25: the polynomial gives 0.25 * ((4 - 12) * 0.25 +
        // 3) = 0.25, and sqrt(0.25) - 0.25 is 0.25 too.
        if (cd <= 0.25) return cd + (2 * cs - 1) * cd * ((16 * cd - 12) * cd + 3);
        return cd + (2 * cs - 1) * (std::sqrt(cd) - cd);
    case PFO_BLEND_OP_DIFFERENCE: return std::fabs(cd - cs);
    default: return cs + cd - 2 * cs * cd; // exclusion
    }
}

// The HSL equations mix all three channels, so they need whole colours; the others work on one
// channel at a time through Channel. Hue keeps the source's hue with the destination's saturation
// and luminance, and saturation takes only the spread from the source.
Rgb Function(uint32_t code, const Rgb& cs, const Rgb& cd) {
    switch (code) {
    case PFO_BLEND_OP_HSL_HUE: return SetLum(SetSat(cs, MaxC(cd) - MinC(cd)), Lum(cd));
    case PFO_BLEND_OP_HSL_SATURATION: return SetLum(SetSat(cd, MaxC(cs) - MinC(cs)), Lum(cd));
    case PFO_BLEND_OP_HSL_COLOUR: return SetLum(cs, Lum(cd));
    case PFO_BLEND_OP_HSL_LUMINOSITY: return SetLum(cd, Lum(cs));
    default: return Rgb{Channel(code, cs.r, cd.r), Channel(code, cs.g, cd.g), Channel(code, cs.b, cd.b)};
    }
}

// Premultiplied source and destination, uncorrelated overlap.
void ExpectedAdvanced(uint32_t code, const double S[4], const double D[4], double e[4]) {
    const double as = S[3], ad = D[3];
    Rgb cs{0, 0, 0}, cd{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // The equations want colours without alpha multiplied in. Where alpha is zero the colour
        // is taken as black, which avoids 0 / 0 and does no harm, because its weights below are
        // zero as well.
        cs[i] = as > 0 ? S[i] / as : 0;
        cd[i] = ad > 0 ? std::min(1.0, D[i] / ad) : 0;
    }
    const Rgb f = Function(code, cs, cd);
    // Weights for the area covered by both, by the source alone and by the destination alone.
    // Alphas 0.8 and 0.6 give 0.48, 0.32 and 0.12, whose sum 0.92 is the resulting alpha.
    const double p0 = as * ad, p1 = as * (1 - ad), p2 = ad * (1 - as);
    for (int i = 0; i < 3; ++i) e[i] = f[i] * p0 + cs[i] * p1 + cd[i] * p2;
    e[3] = p0 + p1 + p2;
}

struct AdvancedSample {
    // Colours are given without alpha multiplied in; the test multiplies them before they go to
    // the shader and the tile.
    Rgb cs;
    double as;
    Rgb cd;
    double ad;
};

// Chosen to reach every branch: both overlay and hard-light halves, the dodge and burn limits,
// each soft-light case, colours whose luminance change leaves the range at either end, a grey
// source (no saturation) and zero alphas.
const AdvancedSample kAdvancedSamples[] = {
    {{0.2, 0.6, 0.9}, 0.8, {0.1, 0.5, 0.85}, 0.6},
    {{0.7, 0.3, 0.0}, 1.0, {0.9, 0.2, 0.0}, 0.5},
    {{1.0, 0.0, 0.0}, 0.75, {0.0, 0.0, 1.0}, 1.0},
    {{1.0, 1.0, 0.9}, 0.5, {0.0, 0.1, 1.0}, 0.8},
    {{0.0, 0.0, 0.0}, 0.0, {0.3, 0.6, 0.9}, 0.7},
    {{0.4, 0.8, 0.1}, 0.9, {0.0, 0.0, 0.0}, 0.0},
    {{0.6, 0.9, 0.3}, 0.7, {1.0, 0.25, 0.2}, 0.4},
    {{0.5, 0.5, 0.5}, 0.6, {0.2, 0.7, 0.4}, 0.9},
};

TEST(PfoEvalTest, EveryAdvancedEquation) {
    std::vector<std::string> failures;
    size_t runs = 0;
    const struct {
        const Format* format;
        // Wider than Tolerance allows, since these equations divide by alpha and chain several
        // steps; for the 8-bit format it is two steps.
        double tolerance;
    } formats[] = {{&kR8G8B8A8Unorm, 2.0 / 255}, {&kR16G16B16A16Sfloat, 3e-3}, {&kR32G32B32A32Sfloat, 3e-3}};
    for (const auto& fmt : formats) {
        const Format& f = *fmt.format;
        // Counts through the codes, so it relies on the advanced operations having consecutive
        // values from multiply to luminosity.
        for (uint32_t code = PFO_BLEND_OP_MULTIPLY; code <= PFO_BLEND_OP_HSL_LUMINOSITY; ++code) {
            for (const AdvancedSample& a : kAdvancedSamples) {
                // The alpha operation and the factors do not change the result.
                const uint32_t blend = PFOMakeBlendWord(code, PFO_BLEND_OP_MAX, PFO_BLEND_FACTOR_SRC_ALPHA,
                                                        PFO_BLEND_FACTOR_CONSTANT_ALPHA, PFO_BLEND_FACTOR_DST_COLOR,
                                                        PFO_BLEND_FACTOR_ONE);
                const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(f, 0, blend, 15)});
                Pixel px;
                const double dIn[4] = {a.cd.r * a.ad, a.cd.g * a.ad, a.cd.b * a.ad, a.ad};
                for (int i = 0; i < 3; ++i) px.source[i] = static_cast<float>(a.cs[i] * a.as);
                px.source[3] = static_cast<float>(a.as);
                // The blend word names the constant alpha as a factor. Set to 0.5, it would
                // visibly change the result if the generated code applied it.
                px.constants[3] = 0.5f;
                double D[4], S[4], got[4], want[4];
                // The expected values start from the float source and the unpacked tile, not from
                // the table, so rounding of the inputs is not counted as an error of the generated
                // code.
                for (int i = 0; i < 4; ++i) S[i] = px.source[i];
                ++runs;
                if (!Evaluate(f, s, px, PackTile(f, dIn), D, got, &failures)) continue;
                ExpectedAdvanced(code, S, D, want);
                for (int c = 0; c < 4; ++c) {
                    if (!(std::fabs(got[c] - want[c]) <= fmt.tolerance)) {
                        std::ostringstream o;
                        // The sample's index comes from its address in the table, which works
                        // because the loop variable is a reference and not a copy.
                        o << f.name << " code " << code << " sample " << (&a - kAdvancedSamples) << " channel " << c << ": got "
                          << got[c] << " want " << want[c];
                        failures.push_back(o.str());
                    }
                }
            }
        }
    }
    ExpectNoFailures(failures, runs);
}

}  // namespace
