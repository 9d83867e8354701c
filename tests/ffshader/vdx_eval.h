// A small VDX evaluator for the tests: runs an instruction list for one pixel, as far as the
// opcodes of the per-fragment code go, so that generated code can be checked by what it computes.
//
// Model: every register has four 32-bit components, each remembering the format it was written
// with. A source is read in its operand's format: float data read as a float format keeps its
// value (rounded to that precision), read as an integer format is converted; integer and packed
// data read as any format is taken by its bits. A move between equal formats copies the
// component. Bitwise operations work on bits. Packs put channels side by side in the destination
// words (8-bit and 10-10-10-2 codes in word x, 16-bit codes two per word, 32-bit codes one per
// word); the destination mask selects channels, and an unpack's swizzle selects among the
// unpacked channels. Predicates and conditional blocks are per pixel.
#ifndef TESTS_FFSHADER_VDX_EVAL_H
#define TESTS_FFSHADER_VDX_EVAL_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "vsc.h"

namespace vdxeval {

enum class Tag : uint8_t { kF32, kF16, kU32, kS32, kRaw };

struct Comp {
    uint32_t bits = 0;
    Tag tag = Tag::kRaw;
};
using Reg4 = std::array<Comp, 4>;

// Pack codes of the packing opcodes.
enum : uint32_t {
    kCodeU8 = 0, kCodeS8 = 1, kCodeU16 = 3, kCodeS16 = 4, kCodeU32 = 6, kCodeS32 = 7,
    kCodeU10 = 8, kCodeS10 = 9, kCodeF16 = 14, kCodeF32 = 15,
};

// Channel c of a packed layout: where it sits and how it is encoded.
struct Layout {
    uint32_t word[4];
    uint32_t shift[4];
    uint32_t width[4];
    bool isSigned;
    bool isFloat;
};
bool LayoutOf(uint32_t code, Layout* layout);
// Encodes or decodes four channels of a layout in a register's words (normalised or not); the
// mask says which channels are written.
void PackChannels(uint32_t code, bool normalised, const double v[4], uint8_t mask, uint32_t words[4]);
void UnpackChannels(uint32_t code, bool normalised, const uint32_t words[4], double v[4]);

uint16_t FloatToHalfBits(double v);
double HalfBitsToDouble(uint16_t h);
uint32_t FloatBits(float f);
float BitsFloat(uint32_t bits);

class Machine {
public:
    Machine();
    // Registers by (type, number); constants by (buffer, register).
    Reg4& RegisterOf(uint32_t type, uint32_t num) { return regs_[{type, num}]; }
    Reg4& ConstOf(uint32_t buffer, uint32_t reg) { return consts_[{buffer, reg}]; }
    void SetFloats(uint32_t type, uint32_t num, const float v[4]);
    void SetWords(uint32_t type, uint32_t num, const uint32_t w[4], Tag tag);
    void SetConstFloats(uint32_t buffer, uint32_t reg, const float v[4]);
    // Loads the static-constant table into buffer 18 from register 0.
    void SetStaticConsts(const uint32_t* values, uint32_t count);
    uint32_t Word(uint32_t type, uint32_t num, uint32_t lane) { return RegisterOf(type, num)[lane].bits; }

    // Runs the list to its return; false with Error() on an opcode or operand it does not know.
    bool Run(const VARIDEX_INST* first);
    const std::string& Error() const { return error_; }
    uint32_t Executed() const { return executed_; }

private:
    double Read(const VDX_REGISTER& r, uint32_t lane);
    uint32_t ReadBits(const VDX_REGISTER& r, uint32_t lane);
    Comp Fetch(const VDX_REGISTER& r, uint32_t selector);
    void Write(const VDX_REGISTER& d, uint32_t lane, double v);
    bool Step(const VARIDEX_INST& i);
    bool Fail(const std::string& why);

    std::map<std::pair<uint32_t, uint32_t>, Reg4> regs_;
    std::map<std::pair<uint32_t, uint32_t>, Reg4> consts_;
    bool pred_[4] = {};
    std::array<bool, 16> stack_{};
    uint32_t depth_ = 0;
    std::string error_;
    uint32_t executed_ = 0;
};

}  // namespace vdxeval

#endif
