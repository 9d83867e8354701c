// The test evaluator of vdx_eval.h.
#include "vdx_eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vdxeval {

namespace {

// Interprets a VARIDEX_INST list on four-component registers, so generated code can be checked by
// its results. The caller loads registers and constants, then Run walks the list and Step executes
// one instruction at a time. Arithmetic goes through Read and Write, which work in doubles and
// convert by register format, while bitwise, pack and unpack instructions work on the stored bits.
// A component carries a tag beside its bits, and the tag decides whether a later read converts the
// value or reinterprets it. The first error is kept and ends the run.
constexpr uint32_t kTypeImmediate = VDXREG_TYPE_IMMEDIATE;

// NaN fails both comparisons and would pass through, so it is turned into 0, or into lo when lo is
// positive. This also keeps NaN out of the integer conversions that follow a clamp.
double Clamp(double v, double lo, double hi) {
    if (std::isnan(v)) return lo > 0 ? lo : 0;
    return v < lo ? lo : v > hi ? hi : v;
}

// The range of an integer register format.
void IntRange(uint32_t format, double* lo, double* hi) {
    // Formats 0 and 1 are floats and are handled by the callers beforehand; anything else not
    // listed is treated as unsigned 32-bit.
    switch (format) {
    case 4: *lo = -2147483648.0; *hi = 2147483647.0; break;
    case 6: *lo = -32768; *hi = 32767; break;
    case 7: *lo = 0; *hi = 65535; break;
    case 9: *lo = -128; *hi = 127; break;
    case 10: *lo = 0; *hi = 255; break;
    default: *lo = 0; *hi = 4294967295.0; break;
    }
}

// Reinterprets without converting, and narrow formats use the low bits only: 0xFFFF is -1 in
// format 6, 65535 in format 7 and 255 in format 10.
double BitsAs(uint32_t bits, uint32_t format) {
    switch (format) {
    case 0: return BitsFloat(bits);
    case 1: return HalfBitsToDouble(static_cast<uint16_t>(bits));
    case 4: return static_cast<int32_t>(bits);
    case 6: return static_cast<int16_t>(bits);
    case 7: return bits & 0xFFFF;
    case 9: return static_cast<int8_t>(bits);
    case 10: return bits & 0xFF;
    default: return bits;
    }
}

// The order matters when modifiers are combined: 0.25 with all three becomes 0.75, then 1.5, then
// -1.5.
double ApplySourceMod(double v, uint8_t mod) {
    if (mod & VDXMOD_COMPLEMENT) v = 1.0 - v;
    if (mod & VDXMOD_DOUBLE) v *= 2.0;
    if (mod & VDXMOD_NEGATE) v = -v;
    return v;
}

// Three bits per lane, lane 0 lowest. Results 0 to 3 name a component; the readers treat 4 and 5
// as the constants one and zero.
uint32_t Selector(uint16_t swizzle, uint32_t lane) { return (swizzle >> (3 * lane)) & 7; }

}  // namespace

// Copying the bytes avoids the undefined behaviour of reading an object through a pointer to
// another type.
template <typename To, typename From>
To BitCast(From from) {
    static_assert(sizeof(To) == sizeof(From), "same size");
    To to;
    std::memcpy(&to, &from, sizeof(to));
    return to;
}

uint32_t FloatBits(float f) { return BitCast<uint32_t>(f); }
float BitsFloat(uint32_t bits) { return BitCast<float>(bits); }
// The compiler's half type rounds to nearest even, independently of the code under test.
uint16_t FloatToHalfBits(double v) { return BitCast<uint16_t>(static_cast<_Float16>(static_cast<float>(v))); }
double HalfBitsToDouble(uint16_t b) { return static_cast<float>(BitCast<_Float16>(b)); }

// Returns false for a code it does not know and leaves the layout untouched, so callers must test
// the result before using it.
bool LayoutOf(uint32_t code, Layout* l) {
    uint32_t width = 0;
    switch (code) {
    case kCodeU8: case kCodeS8: width = 8; break;
    case kCodeU16: case kCodeS16: case kCodeF16: width = 16; break;
    case kCodeU32: case kCodeS32: case kCodeF32: width = 32; break;
    case kCodeU10: case kCodeS10: width = 10; break;
    default: return false;
    }
    l->isSigned = code == kCodeS8 || code == kCodeS16 || code == kCodeS32 || code == kCodeS10;
    l->isFloat = code == kCodeF16 || code == kCodeF32;
    for (uint32_t c = 0; c < 4; ++c) {
        // Channels are laid end to end from bit 0. With 16-bit channels, channel 2 starts at bit
        // 32, which is word 1, shift 0; with 10-bit ones the starts are 0, 10, 20 and 30.
        const uint32_t bit = width == 10 ? c * 10 : c * width;
        l->word[c] = bit / 32;
        l->shift[c] = bit % 32;
        // The fourth channel of a 10-bit layout has only the two bits left in the word.
        l->width[c] = width == 10 && c == 3 ? 2 : width;
    }
    return true;
}

// The mask selects channels, not words. The words must hold the old contents on entry, since
// fields outside the mask are kept. An unknown code changes nothing.
void PackChannels(uint32_t code, bool normalised, const double v[4], uint8_t mask, uint32_t words[4]) {
    Layout l;
    if (!LayoutOf(code, &l)) return;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!(mask & (1u << c))) continue;
        const uint32_t w = l.width[c];
        const uint64_t fieldMask = w == 32 ? 0xFFFFFFFFull : (1ull << w) - 1;
        uint64_t field;
        if (l.isFloat) {
            // Float layouts ignore the normalised flag and are not clamped.
            field = w == 16 ? FloatToHalfBits(v[c]) : FloatBits(static_cast<float>(v[c]));
        } else if (l.isSigned) {
            const double max = std::ldexp(1.0, static_cast<int>(w) - 1) - 1;
            // For 8 bits max is 127, so a normalised -1 gives -127 and the code -128 is not
            // produced; plain integers may use the full range down to -128.
            const double x = normalised ? std::nearbyint(Clamp(v[c], -1, 1) * max) : std::nearbyint(Clamp(v[c], -max - 1, max));
            // Going through int64 gives two's complement, and the mask trims it to the field: -127
            // becomes 0x81.
            field = static_cast<uint64_t>(static_cast<int64_t>(x)) & fieldMask;
        } else {
            const double max = std::ldexp(1.0, static_cast<int>(w)) - 1;
            // In the default rounding mode ties go to even: 0.5 in 8 bits is 127.5 and is stored
            // as 128.
            const double x = normalised ? std::nearbyint(Clamp(v[c], 0, 1) * max) : std::nearbyint(Clamp(v[c], 0, max));
            field = static_cast<uint64_t>(x) & fieldMask;
        }
        uint32_t& word = words[l.word[c]];
        // The old field is cleared before the new one is merged; otherwise bits of both would mix.
        word = static_cast<uint32_t>((word & ~(fieldMask << l.shift[c])) | (field << l.shift[c]));
    }
}

// The inverse of PackChannels. It fills all four channels whatever the instruction's write mask,
// and leaves v untouched for an unknown code.
void UnpackChannels(uint32_t code, bool normalised, const uint32_t words[4], double v[4]) {
    Layout l;
    if (!LayoutOf(code, &l)) return;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t w = l.width[c];
        const uint64_t fieldMask = w == 32 ? 0xFFFFFFFFull : (1ull << w) - 1;
        const uint64_t field = (static_cast<uint64_t>(words[l.word[c]]) >> l.shift[c]) & fieldMask;
        if (l.isFloat) {
            v[c] = w == 16 ? HalfBitsToDouble(static_cast<uint16_t>(field)) : BitsFloat(static_cast<uint32_t>(field));
        } else if (l.isSigned) {
            int64_t x = static_cast<int64_t>(field);
            // Sign extension by hand: an 8-bit 0x81 is 129, its top bit is set, and 129 - 256
            // gives -127.
            if (x >> (w - 1)) x -= int64_t{1} << w;
            const double max = std::ldexp(1.0, static_cast<int>(w) - 1) - 1;
            // The lowest code lies just past -1 (-128 / 127), so it is raised to -1 and shares
            // that value with -127.
            v[c] = normalised ? std::max(static_cast<double>(x) / max, -1.0) : static_cast<double>(x);
        } else {
            const double max = std::ldexp(1.0, static_cast<int>(w)) - 1;
            v[c] = normalised ? static_cast<double>(field) / max : static_cast<double>(field);
        }
    }
}

Machine::Machine() = default;

void Machine::SetFloats(uint32_t type, uint32_t num, const float v[4]) {
    Reg4& r = RegisterOf(type, num);
    for (uint32_t c = 0; c < 4; ++c) r[c] = Comp{FloatBits(v[c]), Tag::kF32};
}

// The tag decides how Read sees these words: with a float tag they are converted to the operand's
// format, with any other tag their bits are reinterpreted in it.
void Machine::SetWords(uint32_t type, uint32_t num, const uint32_t w[4], Tag tag) {
    Reg4& r = RegisterOf(type, num);
    for (uint32_t c = 0; c < 4; ++c) r[c] = Comp{w[c], tag};
}

void Machine::SetConstFloats(uint32_t buffer, uint32_t reg, const float v[4]) {
    Reg4& r = ConstOf(buffer, reg);
    for (uint32_t c = 0; c < 4; ++c) r[c] = Comp{FloatBits(v[c]), Tag::kF32};
}

void Machine::SetStaticConsts(const uint32_t* values, uint32_t count) {
    // Values fill registers four at a time: value 5 lands in register 1, component 1. They are bit
    // patterns tagged as floats.
    for (uint32_t i = 0; i < count; ++i) ConstOf(VDX_CONSTBUFFERID_STATIC_CONSTS, i / 4)[i % 4] = Comp{values[i], Tag::kF32};
}

bool Machine::Fail(const std::string& why) {
    // Later messages are dropped, so the first cause is the one reported. The false result lets
    // callers fail and return in one statement.
    if (error_.empty()) error_ = why;
    return false;
}

// The selector must be 0 to 3 here; callers deal with the constant selectors first. Constants need
// the buffer as well as the register number.
Comp Machine::Fetch(const VDX_REGISTER& r, uint32_t selector) {
    if (r.eType == VDXREG_TYPE_CONST) return ConstOf(r.ui32ConstBuffer, r.uNum)[selector];
    return RegisterOf(r.eType, r.uNum)[selector];
}

double Machine::Read(const VDX_REGISTER& r, uint32_t lane) {
    // An immediate has the same value in each lane and its swizzle is not consulted; modifiers
    // still apply.
    if (r.eType == kTypeImmediate) return ApplySourceMod(BitsAs(r.uNum, r.eFormat), r.byMod);
    const uint32_t sel = Selector(r.u.ui16Swizzle, lane);
    double v;
    // The constant selectors pass through the source modifiers too, so a complemented one reads as
    // zero.
    if (sel == 4 || sel == 5) {
        v = sel == 4 ? 1.0 : 0.0;
    } else {
        const Comp c = Fetch(r, sel);
        if (c.tag == Tag::kF32 || c.tag == Tag::kF16) {
            v = c.tag == Tag::kF32 ? BitsFloat(c.bits) : HalfBitsToDouble(static_cast<uint16_t>(c.bits));
            if (r.eFormat == 0) {
                v = static_cast<float>(v);
            } else if (r.eFormat == 1) {
                v = HalfBitsToDouble(FloatToHalfBits(v));
            } else {
                double lo, hi;
                IntRange(r.eFormat, &lo, &hi);
                // A float value read through an integer format is converted, not reinterpreted:
                // 300.7 read in format 10 gives 255, and -1.5 in format 7 gives 0.
                v = Clamp(std::trunc(v), lo, hi);
            }
        } else {
            // Integer and raw components are reinterpreted: raw 0x3F800000 read in format 0 is
            // 1.0. This is how packed bits can be read back under another format.
            v = BitsAs(c.bits, r.eFormat);
        }
    }
    return ApplySourceMod(v, r.byMod);
}

// Reads for the bitwise instructions, with no conversion and no source modifiers. Selector 4 gives
// the integer 1 here, not the bits of 1.0f.
uint32_t Machine::ReadBits(const VDX_REGISTER& r, uint32_t lane) {
    if (r.eType == kTypeImmediate) return r.uNum;
    const uint32_t sel = Selector(r.u.ui16Swizzle, lane);
    if (sel == 4) return 1;
    if (sel == 5) return 0;
    return Fetch(r, sel).bits;
}

void Machine::Write(const VDX_REGISTER& d, uint32_t lane, double v) {
    // The destination modifier acts before the conversion to the register's format, so it also
    // limits what an integer format receives. NaN becomes 0 in all three cases.
    switch (d.byMod) {
    case 1: v = Clamp(v, 0, 1); break;
    case 2: v = Clamp(v, -1, 1); break;
    case 3: v = std::isnan(v) ? 0 : std::max(v, 0.0); break;
    default: break;
    }
    Comp c;
    if (d.eFormat == 0) {
        c = Comp{FloatBits(static_cast<float>(v)), Tag::kF32};
    } else if (d.eFormat == 1) {
        c = Comp{FloatToHalfBits(v), Tag::kF16};
    } else {
        double lo, hi;
        IntRange(d.eFormat, &lo, &hi);
        const double x = Clamp(std::trunc(v), lo, hi);
        const bool isSigned = lo < 0;
        // Converting a negative double straight to an unsigned type is undefined, hence the step
        // through int64. The stored word is sign-extended to 32 bits: -1 in format 6 is
        // 0xFFFFFFFF.
        c = Comp{isSigned ? static_cast<uint32_t>(static_cast<int64_t>(x)) : static_cast<uint32_t>(x),
                 isSigned ? Tag::kS32 : Tag::kU32};
    }
    RegisterOf(d.eType, d.uNum)[lane] = c;
}

bool Machine::Run(const VARIDEX_INST* first) {
    // Only the block depth starts afresh; registers and predicates keep the values the caller or
    // an earlier run left in them.
    depth_ = 0;
    for (const VARIDEX_INST* i = first; i; i = i->psNext) {
        // The first return ends the run, and it must stand outside all blocks. A list that runs
        // out without one, or a null list, is an error.
        if (i->eOpCode == VDXOP_RET) return depth_ == 0 || Fail("return inside a block");
        if (!Step(*i)) return false;
    }
    return Fail("no return");
}

bool Machine::Step(const VARIDEX_INST& i) {
    bool active = true;
    // An instruction runs only if each enclosing block is on.
    for (uint32_t k = 0; k < depth_; ++k) active = active && stack_[k];
    const VDX_REGISTER& d = i.sDest;
    const VDX_REGISTER* s = i.asSrc;
    switch (i.eOpCode) {
    case 133: // if
        if (depth_ == stack_.size()) return Fail("blocks nested too deep");
        // The block is pushed even when it is skipped, so that its else and end still find their
        // own entry.
        stack_[depth_++] = active && pred_[Selector(s[0].u.ui16Swizzle, 0) & 3];
        return true;
    case 119: // else
        if (!depth_) return Fail("else outside a block");
        // Only the innermost entry flips. Inside a skipped outer block it may become true, but the
        // outer false entry still keeps the instructions off.
        stack_[depth_ - 1] = !stack_[depth_ - 1];
        return true;
    case 120: // end
        if (!depth_) return Fail("end outside a block");
        --depth_;
        return true;
    default:
        break;
    }
    // Skipped instructions are neither counted nor checked, so an opcode unknown to the evaluator
    // is reported only when it is reached.
    if (!active) return true;
    ++executed_;
    if (i.uPredicate != 0 && i.eOpCode != 131) return Fail("predicated instruction");
    double out[4] = {};
    const uint8_t mask = d.u.ui8WriteMask;
    // Computes all written lanes before storing the first, so a destination may also be a source:
    // a swap of x and y within one register reads both old values.
    auto lanes = [&](auto f) {
        for (uint32_t l = 0; l < 4; ++l) {
            if (mask & (1u << l)) out[l] = f(l);
        }
        for (uint32_t l = 0; l < 4; ++l) {
            if (mask & (1u << l)) Write(d, l, out[l]);
        }
        return true;
    };
    // The same two passes for bitwise results. They are stored as raw, so the next reader's format
    // gives them their meaning.
    auto bits = [&](auto f) {
        uint32_t r[4] = {};
        for (uint32_t l = 0; l < 4; ++l) {
            if (mask & (1u << l)) r[l] = f(l);
        }
        for (uint32_t l = 0; l < 4; ++l) {
            if (mask & (1u << l)) RegisterOf(d.eType, d.uNum)[l] = Comp{r[l], Tag::kRaw};
        }
        return true;
    };
    switch (i.eOpCode) {
    case 132: // label
    case 156: // nop
        return true;
    case 157: { // mov
        // A move between equal formats without modifiers copies bits and tag unchanged. Sending it
        // through Read and Write would convert the value, which could alter packed words held in a
        // float-format register.
        const bool copy = d.eFormat == s[0].eFormat && !s[0].byMod && !d.byMod && s[0].eType != kTypeImmediate;
        if (!copy) return lanes([&](uint32_t l) { return Read(s[0], l); });
        Comp r[4];
        for (uint32_t l = 0; l < 4; ++l) {
            const uint32_t sel = Selector(s[0].u.ui16Swizzle, l);
            if (sel < 4) {
                r[l] = Fetch(s[0], sel);
            } else {
                // Constant selectors have no component to copy, so they are stored as float bits
                // with a float tag, whatever the register's format.
                r[l] = Comp{sel == 4 ? FloatBits(1.0f) : 0u, Tag::kF32};
            }
        }
        for (uint32_t l = 0; l < 4; ++l) {
            if (mask & (1u << l)) RegisterOf(d.eType, d.uNum)[l] = r[l];
        }
        return true;
    }
    case 0: return lanes([&](uint32_t l) { return Read(s[0], l) + Read(s[1], l); });
    case 3: return lanes([&](uint32_t l) { return Read(s[0], l) - Read(s[1], l); });
    case 4: return lanes([&](uint32_t l) { return Read(s[0], l) * Read(s[1], l); });
    case 5: return lanes([&](uint32_t l) { return Read(s[0], l) * Read(s[1], l) + Read(s[2], l); });
    case 8: {
        double dot = 0;
        // The sum is finished before any lane is written, and each written lane receives the same
        // value.
        for (uint32_t c = 0; c < 3; ++c) dot += Read(s[0], c) * Read(s[1], c);
        return lanes([&](uint32_t) { return dot; });
    }
    // Selects on a threshold of 0.5, unlike opcode 56, which selects on anything above zero.
    case 15: return lanes([&](uint32_t l) { return Read(s[0], l) > 0.5 ? Read(s[1], l) : Read(s[2], l); });
    // When either operand is NaN, std::min and std::max return their first argument, so operand
    // order matters there.
    case 24: return lanes([&](uint32_t l) { return std::min(Read(s[0], l), Read(s[1], l)); });
    case 25: return lanes([&](uint32_t l) { return std::max(Read(s[0], l), Read(s[1], l)); });
    case 28: return lanes([&](uint32_t l) { return std::fabs(Read(s[0], l)); });
    // Comparisons produce 1.0 or 0.0 in the destination's format; a NaN operand gives 0.0.
    case 49: return lanes([&](uint32_t l) { return Read(s[0], l) < Read(s[1], l) ? 1.0 : 0.0; });
    case 50:
    case 52: return lanes([&](uint32_t l) { return Read(s[0], l) >= Read(s[1], l) ? 1.0 : 0.0; });
    case 51: return lanes([&](uint32_t l) { return Read(s[0], l) > 0 ? 1.0 : 0.0; });
    case 56: return lanes([&](uint32_t l) { return Read(s[0], l) > 0 ? Read(s[1], l) : Read(s[2], l); });
    case 58: return lanes([&](uint32_t l) { return Read(s[0], l) / Read(s[1], l); });
    case 59: return lanes([&](uint32_t l) { return std::sqrt(Read(s[0], l)); });
    case 62: return bits([&](uint32_t l) { return ReadBits(s[0], l) & ReadBits(s[1], l); });
    case 65: return bits([&](uint32_t l) { return ~ReadBits(s[0], l); });
    case 66: return bits([&](uint32_t l) { return ReadBits(s[0], l) | ReadBits(s[1], l); });
    case 68: return bits([&](uint32_t l) { return ReadBits(s[0], l) ^ ReadBits(s[1], l); });
    case 131: { // pred channel = src0 <kind src1> src2
        if (d.eType != VDXREG_TYPE_PREDICATE || d.uNum != 1 || s[1].eType != VDXREG_TYPE_COMPARISON) {
            return Fail("malformed predicate set");
        }
        // Two forms are accepted: zero overwrites the predicate channel, and the other value
        // combines the comparison with what the channel already holds.
        if (i.uPredicate != 0 && i.uPredicate != 0x70000001u) return Fail("unknown predicate combination");
        for (uint32_t l = 0; l < 4; ++l) {
            if (!(mask & (1u << l))) continue;
            const double a = Read(s[0], l), b = Read(s[2], l);
            bool r;
            switch (s[1].uNum) {
            case 1: r = a > b; break;
            case 2: r = a == b; break;
            case 4: r = a < b; break;
            case 6: r = a <= b; break;
            default: return Fail("unknown comparison");
            }
            // With the combining form a channel that is already false stays false, so several
            // comparisons can be chained into one condition.
            pred_[l] = i.uPredicate ? (pred_[l] && r) : r;
        }
        return true;
    }
    case 165:   // unpack
    case 171: { // unpack integer
        uint32_t code;
        bool normalised = false;
        if (s[1].eType == kTypeImmediate) {
            code = s[1].uNum;
            normalised = s[2].eType == kTypeImmediate && s[2].uNum != 0;
        } else {
            // The integer unpack without codes takes its layout from the source format.
            static const std::map<uint32_t, uint32_t> byFormat = {{10, kCodeU8}, {9, kCodeS8}, {7, kCodeU16},
                                                                  {6, kCodeS16}, {5, kCodeU32}, {4, kCodeS32}};
            auto it = byFormat.find(s[0].eFormat);
            // Only the integer unpack may omit the code; format 10, for example, then selects
            // unsigned 8-bit channels.
            if (i.eOpCode != 171 || it == byFormat.end()) return Fail("unpack without a code");
            code = it->second;
        }
        Layout l;
        if (!LayoutOf(code, &l)) return Fail("unknown unpack code " + std::to_string(code));
        uint32_t words[4];
        // The words are fetched in storage order, ignoring the swizzle. The swizzle applies
        // afterwards to the unpacked channels, so .wwww yields the fourth channel and not the
        // fourth word.
        for (uint32_t w = 0; w < 4; ++w) words[w] = Fetch(s[0], w).bits;
        double v[4];
        UnpackChannels(code, normalised, words, v);
        return lanes([&](uint32_t lane) {
            const uint32_t sel = Selector(s[0].u.ui16Swizzle, lane);
            return sel < 4 ? v[sel] : sel == 4 ? 1.0 : 0.0;
        });
    }
    case 167:   // pack
    case 170:   // pack integer
    case 173:   // pack half floats
    case 174: { // pack 8-bit normalised
        // Opcode 173 carries no code operand and keeps this half-float default.
        uint32_t code = kCodeF16;
        bool normalised = false;
        if (i.eOpCode == 174) {
            code = kCodeU8;
            normalised = true;
        } else if (i.eOpCode != 173) {
            if (s[1].eType == kTypeImmediate) {
                code = s[1].uNum;
                normalised = s[2].eType == kTypeImmediate && s[2].uNum != 0;
            } else {
                static const std::map<uint32_t, uint32_t> byFormat = {{10, kCodeU8}, {9, kCodeS8}, {7, kCodeU16},
                                                                      {6, kCodeS16}, {5, kCodeU32}, {4, kCodeS32}};
                // Here the layout comes from the destination's format, where the unpack takes it
                // from the source's.
                auto it = byFormat.find(d.eFormat);
                if (i.eOpCode != 170 || it == byFormat.end()) return Fail("pack without a code");
                code = it->second;
            }
        }
        Layout l;
        if (!LayoutOf(code, &l)) return Fail("unknown pack code " + std::to_string(code));
        double v[4];
        for (uint32_t c = 0; c < 4; ++c) v[c] = Read(s[0], c);
        Reg4& reg = RegisterOf(d.eType, d.uNum);
        uint32_t words[4];
        // The old contents are loaded first so that a partial mask keeps its neighbours: an 8-bit
        // pack with mask 7 leaves the top byte of the word alone.
        for (uint32_t w = 0; w < 4; ++w) words[w] = reg[w].bits;
        PackChannels(code, normalised, v, mask, words);
        for (uint32_t c = 0; c < 4; ++c) {
            // Maps written channels to the words that hold them: half floats with mask 12 store
            // word 1 only. Other words keep both their bits and their tag.
            if (mask & (1u << c)) reg[l.word[c]] = Comp{words[l.word[c]], Tag::kRaw};
        }
        return true;
    }
    default:
        // Naming the number shows which instruction the evaluator still lacks when a generated
        // list starts to use a new one.
        return Fail("opcode " + std::to_string(i.eOpCode));
    }
}

}  // namespace vdxeval
