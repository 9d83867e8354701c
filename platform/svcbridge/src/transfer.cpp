// The transfer engine of the simulated firmware: runs one TQ_COMMAND when its kick's turn comes.
//
// A copy reads the first source surface's rectangle and writes the destination rectangle, in any
// layout the surfaces name (transfer_surface.h) and between any two formats the unit converts
// (transfer_format.h); the blocks of a compressed format move whole, to blocks or to texels of
// their size, except that ETC2 and EAC blocks written into a format of the float class are decoded
// (transfer_etc.h): their rectangle is then in texels, anywhere in the surface, and scales, mirrors
// and filters as an uncompressed source does. Rectangles of different sizes scale: each destination
// texel takes the source texel under its centre (filter 0) or the bilinear mix around it (filter 2,
// clamped to the source surface's edges); reversed ends mirror. Under filter 2 a source of several
// slices may sit between two slices (a z position with a fraction): the mixes of the slice below
// and the slice above are mixed again by that fraction. A source with more samples than the
// destination resolves (the mean of float formats, sample 0 of the others); a single-sample or
// scaled source is written to every destination sample. Operation flags 0x180 and 0x80 write only
// the depth, or only the stencil, channels of a depth/stencil destination. A fill writes the 32-bit
// fill value, repeated over each texel's bytes.
//
// Every byte is moved through the surfaces' memory descriptors (page tables of virtual ranges,
// sub-allocations directly); the whole source is read before the destination is written, so a
// copy within one surface reads what was there before it. A command the unit would refuse, or one
// that reaches unmapped memory, is a fault: nothing is written and the reason goes back to the
// scheduler, which ends the kick without its updates (kicks.cpp).
//
// May call: the device-memory lookup of this library.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "firmware_internal.h"
#include "svcbridge_internal.h"
#include "transfer_format.h"
#include "transfer_surface.h"

namespace {

using svc::SurfaceView;
using svc::TqClass;
using svc::TqFormat;
using svc::TqTexel;


bool Refuse(std::string* fault, const std::string& what) {
    *fault = what;
    return false;
}

std::string Name(const TqFormat& f) { return std::to_string(f.format); }

// The runs cover every staging byte, so staging is sized but not cleared first.
bool ReadRuns(const SurfaceView& v, std::vector<uint8_t>* staging) {
    staging->resize(v.stagingBytes);
    for (const SurfaceView::Run& r : v.runs) {
        if (!svc::MemDescAccess(v.surface->hMemDesc, r.memory, staging->data() + r.staging, r.bytes, false)) {
            return false;
        }
    }
    return true;
}

bool RunsReachable(const SurfaceView& v) {
    for (const SurfaceView::Run& r : v.runs) {
        if (!svc::MemDescAccess(v.surface->hMemDesc, r.memory, nullptr, r.bytes, false)) return false;
    }
    return true;
}

// The runs were checked (or read) before anything was written.
void WriteRuns(const SurfaceView& v, std::vector<uint8_t>& staging) {
    for (const SurfaceView::Run& r : v.runs) {
        svc::MemDescAccess(v.surface->hMemDesc, r.memory, staging.data() + r.staging, r.bytes, true);
    }
}

int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The source unit under the centre of destination unit d, for ends s0..s1 and d0..d1.
uint64_t Nearest(int64_t d, int64_t d0, int64_t d1, int64_t s0, int64_t s1, uint64_t lo, uint64_t hi) {
    const int64_t s = s0 + FloorDiv((2 * (d - d0) + 1) * (s1 - s0), 2 * (d1 - d0));
    return static_cast<uint64_t>(std::min<int64_t>(std::max<int64_t>(s, static_cast<int64_t>(lo)),
                                                   static_cast<int64_t>(hi) - 1));
}

// The two source units a linear filter mixes for destination unit d, and the second one's weight.
struct Tap {
    uint64_t a, b;
    double w;
};
Tap Bilinear(int64_t d, int64_t d0, int64_t d1, int64_t s0, int64_t s1, uint64_t size) {
    const double c = static_cast<double>(s0) + (static_cast<double>(d - d0) + 0.5) *
                                                   static_cast<double>(s1 - s0) / static_cast<double>(d1 - d0) -
                     0.5;
    const double f = std::floor(c);
    auto clamp = [size](double x) { return static_cast<uint64_t>(x < 0 ? 0 : (x > size - 1.0 ? size - 1.0 : x)); };
    return {clamp(f), clamp(f + 1), c - f};
}

// What a copy writes into each destination unit.
struct Copy {
    const TQ_COMMAND* cmd;
    SurfaceView src, dst;
    std::vector<uint8_t> in, out;
    // A filtered source between two slices: the slice above (srcNext, its bytes inNext) and its
    // weight; the source's own surface is then `lower`, at the slice below.
    TQ_SURFACE lower, upper;
    SurfaceView srcNext;
    std::vector<uint8_t> inNext;
    double zWeight = 0;
    uint8_t mask[16];       // destination bits written (all of them without a write mask)
    bool masked = false;
    bool direct = false;    // the source's bytes are the destination's
    bool linearFilter = false;
    bool decode = false;    // the source's blocks are decoded texel by texel
    enum class Samples { kEach, kResolve, kBroadcast } samples = Samples::kEach;
    std::vector<uint64_t> srcCol, srcRow;  // nearest source unit per destination column and row
    std::vector<Tap> tapCol, tapRow;       // linear filter taps

    void Reset(const TQ_COMMAND* command) {
        cmd = command;
        masked = direct = linearFilter = decode = false;
        zWeight = 0;
        samples = Samples::kEach;
        srcCol.clear();
        srcRow.clear();
        tapCol.clear();
        tapRow.clear();
    }

    void Texel(const uint8_t* s, uint8_t* d) const {
        const TqFormat& sf = *src.format;
        const TqFormat& df = *dst.format;
        uint8_t bytes[16];
        if (direct) {
            std::memcpy(bytes, s, df.bytes);
        } else {
            TqTexel t;
            svc::DecodeTexel(sf, s, &t);
            svc::EncodeTexel(df, t, bytes);
        }
        Store(bytes, d);
    }
    void Store(const uint8_t* bytes, uint8_t* d) const {
        if (!masked) {
            std::memcpy(d, bytes, dst.format->bytes);
            return;
        }
        for (uint32_t i = 0; i < dst.format->bytes; ++i) {
            d[i] = static_cast<uint8_t>((bytes[i] & mask[i]) | (d[i] & ~mask[i]));
        }
    }
    const uint8_t* At(uint64_t u, uint64_t v) const { return in.data() + src.Offset(u, v); }

    // The mean of a source unit's samples (float formats), else its first sample.
    void Resolve(const uint8_t* s, uint8_t* d) const {
        const TqFormat& sf = *src.format;
        if (sf.cls != TqClass::kFloat) {
            Texel(s, d);
            return;
        }
        TqTexel sum{}, t;
        for (uint32_t k = 0; k < src.samples; ++k) {
            svc::DecodeTexel(sf, s + k * sf.bytes, &t);
            for (int c = 0; c < 4; ++c) sum.rgba[c] += t.rgba[c] / src.samples;
        }
        uint8_t bytes[16];
        svc::EncodeTexel(*dst.format, sum, bytes);
        Store(bytes, d);
    }

    // Source texel (x, y) of a slice, decoded; a decoded block format's texel is found in its block.
    TqTexel SourceTexel(const SurfaceView& v, const std::vector<uint8_t>& bytes, uint64_t x, uint64_t y) const {
        TqTexel t;
        if (decode) {
            const uint32_t bw = v.format->blockWidth, bh = v.format->blockHeight;
            svc::DecodeBlockTexel(*v.format, bytes.data() + v.Offset(x / bw, y / bh), static_cast<uint32_t>(x % bw),
                                  static_cast<uint32_t>(y % bh), &t);
        } else {
            svc::DecodeTexel(*v.format, bytes.data() + v.Offset(x, y), &t);
        }
        return t;
    }

    // The bilinear mix of one slice's four texels around a destination centre.
    TqTexel Bilinear(const SurfaceView& v, const std::vector<uint8_t>& bytes, const Tap& x, const Tap& y) const {
        const TqTexel t[4] = {SourceTexel(v, bytes, x.a, y.a), SourceTexel(v, bytes, x.b, y.a),
                              SourceTexel(v, bytes, x.a, y.b), SourceTexel(v, bytes, x.b, y.b)};
        TqTexel mix{};
        for (int c = 0; c < 4; ++c) {
            const double top = t[0].rgba[c] * (1 - x.w) + t[1].rgba[c] * x.w;
            const double bottom = t[2].rgba[c] * (1 - x.w) + t[3].rgba[c] * x.w;
            mix.rgba[c] = top * (1 - y.w) + bottom * y.w;
        }
        return mix;
    }

    void Filtered(uint64_t i, uint64_t j, uint8_t* d) const {
        const Tap& x = tapCol[i];
        const Tap& y = tapRow[j];
        TqTexel mix = Bilinear(src, in, x, y);
        if (zWeight != 0) {
            const TqTexel next = Bilinear(srcNext, inNext, x, y);
            for (int c = 0; c < 4; ++c) mix.rgba[c] = mix.rgba[c] * (1 - zWeight) + next.rgba[c] * zWeight;
        }
        uint8_t bytes[16];
        svc::EncodeTexel(*dst.format, mix, bytes);
        Store(bytes, d);
    }

    void Unit(uint64_t i, uint64_t j) {
        uint8_t* d = out.data() + dst.Offset(dst.left + i, dst.top + j);
        const uint32_t db = dst.format->bytes;
        if (linearFilter) {
            Filtered(i, j, d);
        } else if (decode) {
            uint8_t bytes[16];
            svc::EncodeTexel(*dst.format, SourceTexel(src, in, srcCol[i], srcRow[j]), bytes);
            Store(bytes, d);
        } else {
            const uint8_t* s = At(srcCol[i], srcRow[j]);
            switch (samples) {
            case Samples::kEach:
                for (uint32_t k = 0; k < dst.samples; ++k) Texel(s + k * src.format->bytes, d + k * db);
                return;
            case Samples::kResolve:
                Resolve(s, d);
                break;
            case Samples::kBroadcast:
                Texel(s, d);
                break;
            }
        }
        for (uint32_t k = 1; k < dst.samples; ++k) {
            if (masked) {
                Store(d, d + k * db);
            } else {
                std::memcpy(d + k * db, d, db);
            }
        }
    }

    void Run() {
        const uint64_t cols = dst.right - dst.left, rows = dst.bottom - dst.top;
        // Whole rows at once where both sides are rows of the same bytes in the same order.
        const bool rowCopy = direct && !masked && !linearFilter && samples == Samples::kEach && src.linear &&
                             dst.linear && src.unitBytes == dst.unitBytes && cols > 0 &&
                             srcCol[cols - 1] == srcCol[0] + cols - 1;
        for (uint64_t j = 0; j < rows; ++j) {
            if (rowCopy) {
                std::memcpy(out.data() + dst.Offset(dst.left, dst.top + j), At(srcCol[0], srcRow[j]),
                            cols * dst.unitBytes);
                continue;
            }
            for (uint64_t i = 0; i < cols; ++i) Unit(i, j);
        }
    }
};

bool WriteMask(uint32_t flags, const TqFormat& f, uint8_t* mask, bool* masked, std::string* fault) {
    std::memset(mask, 0xFF, sizeof(uint8_t) * 16);
    *masked = false;
    if (flags == 0) return true;
    const svc::TqChannel channel = flags == TQ_FLAG_DEPTH_ONLY ? svc::TqChannel::kD : svc::TqChannel::kS;
    svc::ChannelBits(f, channel, mask);
    bool any = false;
    for (uint32_t i = 0; i < f.bytes; ++i) any = any || mask[i];
    if (!any) {
        return Refuse(fault, "write mask " + std::to_string(flags) + " on format " + Name(f) +
                                 (channel == svc::TqChannel::kD ? " without depth" : " without stencil"));
    }
    *masked = true;
    return true;
}

// Reads what the destination needs before it is written: the whole window of a twiddled
// surface (written back whole) and the old bits a write mask keeps.
bool PrepareDestination(const SurfaceView& dst, bool needOld, std::vector<uint8_t>* out, std::string* fault) {
    if (needOld || !dst.linear) {
        if (!ReadRuns(dst, out)) return Refuse(fault, "destination outside mapped memory");
        return true;
    }
    if (!RunsReachable(dst)) return Refuse(fault, "destination outside mapped memory");
    out->assign(dst.stagingBytes, 0);
    return true;
}

uint64_t RectBytes(const SurfaceView& v) { return (v.right - v.left) * (v.bottom - v.top) * v.unitBytes; }

// The engine's working storage, kept from command to command so that running a command allocates
// (and faults in) nothing once it has run one as large. Commands run one at a time under the
// firmware's lock; the storage has its own lock as well, because a connection being torn down
// gives it back from another thread. Staging beyond kKeptStagingBytes per buffer (an 8192 x 8192
// four-byte surface) is given back after the command.
constexpr size_t kKeptStagingBytes = 256u << 20;

std::mutex& ScratchLock() {
    static std::mutex* m = new std::mutex;  // outlives every static destructor
    return *m;
}

Copy& Scratch() {
    static Copy* c = new Copy;  // outlives every static destructor
    return *c;
}

void TrimScratch(size_t keep) {
    Copy& c = Scratch();
    if (c.in.capacity() > keep) std::vector<uint8_t>().swap(c.in);
    if (c.out.capacity() > keep) std::vector<uint8_t>().swap(c.out);
    if (c.inNext.capacity() > keep) std::vector<uint8_t>().swap(c.inNext);
}

// The blocks a decoded source's texel rectangle reads, widened by `margin` texels on every side
// within the surface: the surface with its rectangle on block boundaries (or the surface's edge).
// False when the rectangle lies outside the surface.
bool BlockWindow(const TQ_SURFACE& s, const TqFormat& f, uint32_t margin, TQ_SURFACE* window, std::string* fault) {
    const int64_t ends[2][2] = {{s.i32X0, s.i32X1}, {s.i32Y0, s.i32Y1}};
    const int64_t size[2] = {s.ui32Width, s.ui32Height}, block[2] = {f.blockWidth, f.blockHeight};
    int64_t lo[2], hi[2];
    for (int a = 0; a < 2; ++a) {
        const int64_t first = std::min(ends[a][0], ends[a][1]), last = std::max(ends[a][0], ends[a][1]);
        if (first < 0 || first == last || last > size[a]) return Refuse(fault, "source rectangle outside the surface");
        lo[a] = std::max<int64_t>(first - margin, 0) / block[a] * block[a];
        hi[a] = std::min((last + margin + block[a] - 1) / block[a] * block[a], size[a]);
    }
    *window = s;
    window->i32X0 = static_cast<int32_t>(lo[0]);
    window->i32X1 = static_cast<int32_t>(hi[0]);
    window->i32Y0 = static_cast<int32_t>(lo[1]);
    window->i32Y1 = static_cast<int32_t>(hi[1]);
    return true;
}

bool Fill(const TQ_COMMAND& cmd, uint64_t* written, std::string* fault) {
    Copy& c = Scratch();
    SurfaceView& dst = c.dst;
    if (!svc::MapSurface(cmd.sDest, "destination", 0, &dst, fault)) return false;
    if (dst.format->cls == TqClass::kBlock) return Refuse(fault, "fill of block-compressed format " + Name(*dst.format));
    if (!PrepareDestination(dst, false, &c.out, fault)) return false;
    uint8_t unit[16 * 8];  // a texel of every sample
    for (size_t i = 0; i < dst.unitBytes; ++i) {
        unit[i] = static_cast<uint8_t>(cmd.ui32FillValue >> (8 * ((i % dst.format->bytes) % 4)));
    }
    for (uint64_t v = dst.top; v < dst.bottom; ++v) {
        for (uint64_t u = dst.left; u < dst.right; ++u) std::memcpy(c.out.data() + dst.Offset(u, v), unit, dst.unitBytes);
    }
    WriteRuns(dst, c.out);
    *written = RectBytes(dst);
    return true;
}

bool CopyOrConvert(const TQ_COMMAND& cmd, uint64_t* written, std::string* fault) {
    if (cmd.ui32SourceCount == 0) return Refuse(fault, "copy without a source");
    if (cmd.ui32Filter != TQ_FILTER_NEAREST && cmd.ui32Filter != TQ_FILTER_LINEAR) {
        return Refuse(fault, "filter " + std::to_string(cmd.ui32Filter) + " not accepted");
    }
    Copy& c = Scratch();
    c.Reset(&cmd);
    c.linearFilter = cmd.ui32Filter == TQ_FILTER_LINEAR;
    // A filtered source between two slices reads both, each mapped as the slice it is.
    const TQ_SURFACE* source = &cmd.asSources[0];
    const float z = source->fZPosition;
    if (c.linearFilter && std::isfinite(z) && z > 0 && std::floor(z) != z) {
        c.lower = c.upper = *source;
        c.lower.fZPosition = std::floor(z);
        c.upper.fZPosition = std::floor(z) + 1;
        c.zWeight = z - std::floor(z);
        source = &c.lower;
    }
    const uint32_t margin = c.linearFilter ? 1 : 0;
    if (!svc::MapSurface(cmd.sDest, "destination", 0, &c.dst, fault)) return false;
    // A decoded source is read in the blocks around its texel rectangle; its ends stay in texels.
    const TqFormat* decoded = svc::FindTqFormat(source->ui32PixelFormat);
    c.decode = decoded && svc::Decodes(*decoded, *c.dst.format);
    TQ_SURFACE window, upperWindow;
    if (c.decode && (!BlockWindow(*source, *decoded, margin, &window, fault) ||
                     (c.zWeight != 0 && !BlockWindow(c.upper, *decoded, margin, &upperWindow, fault)))) {
        return false;
    }
    if (!svc::MapSurface(c.decode ? window : *source, "source", c.decode ? 0 : margin, &c.src, fault) ||
        (c.zWeight != 0 && !svc::MapSurface(c.decode ? upperWindow : c.upper, "source", c.decode ? 0 : margin,
                                            &c.srcNext, fault))) {
        return false;
    }
    const TqFormat& sf = *c.src.format;
    const TqFormat& df = *c.dst.format;
    if (!svc::CanConvert(sf, df)) return Refuse(fault, "no conversion from format " + Name(sf) + " to " + Name(df));
    if (!WriteMask(cmd.ui32Flags, df, c.mask, &c.masked, fault)) return false;
    // The source's ends, range and size along each axis: in units, or the texels of a decoded source.
    struct Axis {
        int64_t s0, s1;
        uint64_t lo, hi, size;
    };
    Axis ax{c.src.x0, c.src.x1, c.src.left, c.src.right, c.src.widthUnits};
    Axis ay{c.src.y0, c.src.y1, c.src.top, c.src.bottom, c.src.heightUnits};
    if (c.decode) {
        const TQ_SURFACE& s = *source;
        ax = {s.i32X0, s.i32X1, static_cast<uint64_t>(std::min(s.i32X0, s.i32X1)),
              static_cast<uint64_t>(std::max(s.i32X0, s.i32X1)), s.ui32Width};
        ay = {s.i32Y0, s.i32Y1, static_cast<uint64_t>(std::min(s.i32Y0, s.i32Y1)),
              static_cast<uint64_t>(std::max(s.i32Y0, s.i32Y1)), s.ui32Height};
    }
    const bool sameSize = (ax.hi - ax.lo) == (c.dst.right - c.dst.left) && (ay.hi - ay.lo) == (c.dst.bottom - c.dst.top);
    const bool sameOrder = (ax.s0 < ax.s1) == (c.dst.x0 < c.dst.x1) && (ay.s0 < ay.s1) == (c.dst.y0 < c.dst.y1);
    const bool blocks = !c.decode && (sf.cls == TqClass::kBlock || df.cls == TqClass::kBlock);
    if (blocks && !(sameSize && sameOrder)) {
        return Refuse(fault, "block-compressed rectangles differ in size or order");
    }
    if (c.linearFilter && ((sf.cls != TqClass::kFloat && !c.decode) || df.cls != TqClass::kFloat)) {
        return Refuse(fault, "linear filtering of format " + Name(sf) + " to " + Name(df));
    }
    if (!sameSize || c.decode) {
        c.samples = Copy::Samples::kBroadcast;
    } else if (c.src.samples == c.dst.samples) {
        c.samples = Copy::Samples::kEach;
    } else if (c.dst.samples == 1) {
        c.samples = Copy::Samples::kResolve;
    } else if (c.src.samples == 1) {
        c.samples = Copy::Samples::kBroadcast;
    } else {
        return Refuse(fault, "sample counts " + std::to_string(c.src.samples) + " and " +
                                 std::to_string(c.dst.samples) + " do not match");
    }
    c.direct = sf.format == df.format || blocks;

    // Where each destination column, then each row, reads: one axis at a time.
    auto axis = [&c](uint64_t first, uint64_t end, int64_t d0, int64_t d1, int64_t s0, int64_t s1, uint64_t lo,
                     uint64_t hi, uint64_t size, std::vector<Tap>* taps, std::vector<uint64_t>* nearest) {
        for (uint64_t d = first; d < end; ++d) {
            if (c.linearFilter) {
                taps->push_back(Bilinear(static_cast<int64_t>(d), d0, d1, s0, s1, size));
            } else {
                nearest->push_back(Nearest(static_cast<int64_t>(d), d0, d1, s0, s1, lo, hi));
            }
        }
    };
    axis(c.dst.left, c.dst.right, c.dst.x0, c.dst.x1, ax.s0, ax.s1, ax.lo, ax.hi, ax.size, &c.tapCol, &c.srcCol);
    axis(c.dst.top, c.dst.bottom, c.dst.y0, c.dst.y1, ay.s0, ay.s1, ay.lo, ay.hi, ay.size, &c.tapRow, &c.srcRow);

    if (!ReadRuns(c.src, &c.in) || (c.zWeight != 0 && !ReadRuns(c.srcNext, &c.inNext))) {
        return Refuse(fault, "source outside mapped memory");
    }
    if (!PrepareDestination(c.dst, c.masked, &c.out, fault)) return false;
    c.Run();
    WriteRuns(c.dst, c.out);
    *written = RectBytes(c.dst);
    return true;
}

}  // namespace

void svc::ReleaseTransferStaging() {
    std::lock_guard<std::mutex> guard(ScratchLock());
    TrimScratch(0);
}

svc::TransferOutcome svc::RunTransfer(const TQ_COMMAND& cmd) {
    std::lock_guard<std::mutex> guard(ScratchLock());
    TransferOutcome outcome;
    std::string fault;
    bool ok = false;
    switch (cmd.ui32Flags) {
    case TQ_FLAG_FILL:
        ok = Fill(cmd, &outcome.bytesWritten, &fault);
        break;
    case 0:
    case TQ_FLAG_DEPTH_ONLY:
    case TQ_FLAG_STENCIL_ONLY:
        ok = CopyOrConvert(cmd, &outcome.bytesWritten, &fault);
        break;
    default:
        fault = "operation flags " + std::to_string(cmd.ui32Flags) + " not accepted";
        break;
    }
    TrimScratch(kKeptStagingBytes);
    if (!ok) {
        outcome.fault = true;
        outcome.reason = std::move(fault);
        outcome.bytesWritten = 0;
    }
    return outcome;
}
