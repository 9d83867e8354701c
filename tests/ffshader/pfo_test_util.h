// Shared by the per-fragment-operation tests: the formats they run on with the accumulator
// layout of each format class, PFO_STATE building, instruction lists rendered as text, running a
// generated list in the evaluator, and the allocation counter of the test program.
#ifndef TESTS_FFSHADER_PFO_TEST_UTIL_H
#define TESTS_FFSHADER_PFO_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "ffshader/pfo.h"
#include "vdx_eval.h"

namespace pfotest {

enum class Kind { kUnorm, kSnorm, kFloat, kUFloat, kUint, kSint };

// A colour-attachment format as the format table gives it to the generator.
struct Format {
    const char* name;
    uint32_t pixFmt;   // VLT_PIXFMT
    uint32_t cls;      // format class (accumulator kind)
    uint32_t channels; // stored colour channels
    Kind kind;
    uint32_t alphaBits; // 0 without alpha
    bool srgb;
};
extern const Format kR8G8B8A8Unorm, kB8G8R8A8Unorm, kR8Unorm, kR8G8Unorm, kB5G6R5Unorm, kB5G5R5A1Unorm,
    kR8G8B8A8Snorm, kR16G16B16A16Unorm, kR16G16B16A16Snorm, kR8G8B8A8Srgb, kR16G16B16A16Sfloat,
    kA2R10G10B10Unorm, kA2B10G10R10Unorm, kB10G11R11Ufloat, kR32G32B32A32Sfloat, kR32Sfloat, kR8G8B8A8Uint,
    kR16G16B16A16Uint, kR32G32B32A32Uint, kA2B10G10R10Uint, kR8G8B8A8Sint, kR16G16B16A16Sint, kR32G32B32A32Sint,
    kR8Uint;

// How the tile buffer holds a format's pixel: the pack code of the class's accumulator.
struct Accumulator {
    uint32_t code;
    bool normalised;
};
Accumulator AccumulatorOf(const Format& f);
// The stored precision of one channel of the accumulator (one step of its integer encoding, or a
// relative step for floats).
double Step(const Format& f);

// An attachment of the format: output register i, tile register i, flags as pipeline creation
// derives them (the clamp code, blend enable when the blend word is not the disabled one).
PFO_ATTACHMENT_STATE Attachment(const Format& f, uint32_t index, uint32_t blend, uint32_t writeMask);
// A state of the usual registers: temporaries from 128, blend constants in register 128.
PFO_STATE State(uint32_t mode, std::vector<PFO_ATTACHMENT_STATE> attachments);
constexpr uint32_t kT = 128;
constexpr uint32_t kC = 128;

uint32_t Disabled();

// One line per instruction, e.g. "mad t132.f1.xyz, o0.f1.wwww.neg, t128.f1.xyzw, #0".
std::string Render(const VARIDEX_INST& i);
std::vector<std::string> Render(const VARIDEX_INST* first);
// Instructions of a list generated in append mode; frees the program. Empty when it failed. A
// list in append mode is also compiled in the back end behind a main label: a refusal adds the
// line "back end: " and the refusal's text.
std::vector<std::string> Generate(const PFO_STATE& s, uint32_t outputMode = PFO_OUTPUT_APPEND);
uint32_t Count(const VARIDEX_INST* first);

// A pixel: colours given to the generated code and the tile words it leaves.
struct Pixel {
    float source[4] = {};
    float second[4] = {};
    float constants[4] = {};
    uint32_t sourceWords[4] = {}; // integer formats: the shader's integer outputs
    bool integerSource = false;
};
// Runs the append-mode list for the state on the pixel, once the back end has compiled it (else
// the error is "back end: " and the refusal); tile registers hold `tiles` (4 words each, by
// attachment) before and after. Empty error on success.
std::string RunPixels(const PFO_STATE& s, const std::vector<Pixel>& pixels, std::vector<std::vector<uint32_t>>* tiles,
                uint32_t* executed = nullptr);

// Packs or unpacks the format's accumulator (stored channels only are meaningful).
std::vector<uint32_t> PackTile(const Format& f, const double v[4]);
void UnpackTile(const Format& f, const std::vector<uint32_t>& words, double v[4]);

// The C library allocations made by the code under test (this program links with wrapped malloc).
namespace alloc {
void Start(uint32_t failAt); // 0: fail none
uint32_t Calls();
uint32_t Live();
void Stop();
}  // namespace alloc

}  // namespace pfotest

#endif
