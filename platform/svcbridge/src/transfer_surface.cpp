// Surface addressing of the transfer unit; see transfer_surface.h.
//
// A linear surface keeps unit (u, v) of slice z at byte offset + ((z * rows + v) * stride + u) *
// unit bytes, the stride counted in texels (in blocks: the stride over the block width, rounded
// up); rows may be longer than the stride as long as the rectangle's rows do not overlap. A
// twiddled surface of width x height units is laid out as the padded surface of the next powers
// of two, unit (u, v) at index T(u, v); a twiddled volume pads each side to a power of two of at
// least 4 and puts unit (u, v, z) at index V(u, v, z). Linear surfaces hold one sample per texel;
// twiddled ones hold their sample count, one sample after another.
#include "transfer_surface.h"

#include <algorithm>
#include <cmath>

namespace svc {
namespace {

// Units a surface may span, so that offsets never wrap and staging stays within reason.
constexpr uint64_t kMaxUnits = 1ull << 36;
constexpr uint64_t kMaxStagingBytes = 1ull << 30;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

uint32_t Log2Ceil(uint64_t v) {
    uint32_t n = 0;
    while ((1ull << n) < v) ++n;
    return n;
}

bool Fail(std::string* fault, const char* role, const std::string& what) {
    *fault = std::string(role) + " " + what;
    return false;
}

bool ValidSamples(uint32_t s) { return s == 0 || s == 1 || s == 2 || s == 4 || s == 8; }

// The slice named by the surface's z position: a whole number below the slice count.
bool Slice(const TQ_SURFACE& s, uint64_t slices, uint32_t* z) {
    const float f = s.fZPosition;
    if (!std::isfinite(f) || f < 0 || std::floor(f) != f || f >= static_cast<float>(slices)) return false;
    *z = static_cast<uint32_t>(f);
    return true;
}

// A rectangle end in units: block-aligned, or the surface's edge.
bool UnitEnd(int64_t texels, uint32_t block, uint64_t edge, bool upper, uint64_t* units) {
    if (texels % block != 0 && !(upper && static_cast<uint64_t>(texels) == edge)) return false;
    *units = upper ? CeilDiv(static_cast<uint64_t>(texels), block) : static_cast<uint64_t>(texels) / block;
    return true;
}

void MapLinear(SurfaceView* v, uint64_t strideUnits, uint64_t sliceRows) {
    const TQ_SURFACE& s = *v->surface;
    const uint64_t cols = v->col.size(), rowBytes = cols * v->unitBytes;
    for (uint64_t i = 0; i < cols; ++i) v->col[i] = i * v->unitBytes;
    for (uint64_t j = 0; j < v->row.size(); ++j) {
        v->row[j] = j * rowBytes;
        const uint64_t unit = (v->z * sliceRows + v->firstRow + j) * strideUnits + v->firstCol;
        v->runs.push_back({s.ui32ByteOffset + unit * v->unitBytes, j * rowBytes, rowBytes});
    }
    v->stagingBytes = rowBytes * v->row.size();
}

// One window from the first to the last unit the rectangle touches: the orders only grow with
// each coordinate, so those are the units at its first and last corner.
void MapTwiddled(SurfaceView* v, const TwiddleBits& bits) {
    const uint64_t zPart = Deposit(v->z, bits.z, bits.zCount);
    const uint64_t firstX = Deposit(v->firstCol, bits.x, bits.xCount);
    const uint64_t firstY = Deposit(v->firstRow, bits.y, bits.yCount);
    for (uint64_t i = 0; i < v->col.size(); ++i) {
        v->col[i] = (Deposit(v->firstCol + i, bits.x, bits.xCount) - firstX) * v->unitBytes;
    }
    for (uint64_t j = 0; j < v->row.size(); ++j) {
        v->row[j] = (Deposit(v->firstRow + j, bits.y, bits.yCount) - firstY) * v->unitBytes;
    }
    const uint64_t first = firstX + firstY + zPart;
    v->stagingBytes = v->col.back() + v->row.back() + v->unitBytes;
    v->runs.push_back({v->surface->ui32ByteOffset + first * v->unitBytes, 0, v->stagingBytes});
    v->linear = false;
}

}  // namespace

TwiddleBits Twiddle2DBits(uint32_t log2W, uint32_t log2H) {
    TwiddleBits b;
    uint8_t pos = 0;
    for (uint32_t i = 0; i < log2W || i < log2H; ++i) {
        if (i < log2H) b.y[b.yCount++] = pos++;
        if (i < log2W) b.x[b.xCount++] = pos++;
    }
    return b;
}

TwiddleBits TwiddleVolumeBits(uint64_t paddedW, uint64_t paddedH, uint64_t paddedD) {
    TwiddleBits b;
    b.y[0] = 0;
    b.x[0] = 1;
    b.y[1] = 2;
    b.x[1] = 3;
    b.z[0] = 4;
    b.z[1] = 5;
    b.xCount = b.yCount = b.zCount = 2;
    uint8_t pos = 6;
    uint64_t w = paddedW / 4, h = paddedH / 4, d = paddedD / 4;
    while (w >= 2 || h >= 2 || d >= 2) {
        if (h >= 2) {
            b.y[b.yCount++] = pos++;
            h /= 2;
        }
        if (w >= 2) {
            b.x[b.xCount++] = pos++;
            w /= 2;
        }
        if (d >= 2) {
            b.z[b.zCount++] = pos++;
            d /= 2;
        }
    }
    return b;
}

uint64_t Deposit(uint64_t v, const uint8_t* positions, uint32_t count) {
    uint64_t out = 0;
    for (uint32_t i = 0; i < count; ++i) out |= ((v >> i) & 1u) << positions[i];
    return out;
}

bool MapSurface(const TQ_SURFACE& s, const char* role, uint32_t margin, SurfaceView* v, std::string* fault) {
    v->Reset();
    v->surface = &s;
    v->format = FindTqFormat(s.ui32PixelFormat);
    if (!v->format) return Fail(fault, role, "format " + std::to_string(s.ui32PixelFormat) + " not accepted");
    const TqFormat& f = *v->format;
    uint32_t layout = s.ui32MemoryLayout;
    if (layout > kLayoutTwiddled3D) return Fail(fault, role, "layout " + std::to_string(layout) + " not accepted");
    if (!ValidSamples(s.ui32SampleCount)) {
        return Fail(fault, role, "sample count " + std::to_string(s.ui32SampleCount) + " not accepted");
    }
    if (f.keepsBlockOrder) layout = kLayoutLinear;
    v->samples = layout == kLayoutLinear || s.ui32SampleCount == 0 ? 1 : s.ui32SampleCount;
    v->unitBytes = static_cast<uint64_t>(f.bytes) * v->samples;
    v->widthUnits = CeilDiv(s.ui32Width, f.blockWidth);
    v->heightUnits = CeilDiv(s.ui32Height, f.blockHeight);

    v->x0 = s.i32X0;
    v->y0 = s.i32Y0;
    v->x1 = s.i32X1;
    v->y1 = s.i32Y1;
    if (v->x0 < 0 || v->y0 < 0 || v->x1 < 0 || v->y1 < 0 || v->x0 == v->x1 || v->y0 == v->y1 ||
        static_cast<uint64_t>(std::max(v->x0, v->x1)) > s.ui32Width ||
        static_cast<uint64_t>(std::max(v->y0, v->y1)) > s.ui32Height) {
        return Fail(fault, role, "rectangle outside the surface");
    }
    if (!UnitEnd(std::min(v->x0, v->x1), f.blockWidth, s.ui32Width, false, &v->left) ||
        !UnitEnd(std::max(v->x0, v->x1), f.blockWidth, s.ui32Width, true, &v->right) ||
        !UnitEnd(std::min(v->y0, v->y1), f.blockHeight, s.ui32Height, false, &v->top) ||
        !UnitEnd(std::max(v->y0, v->y1), f.blockHeight, s.ui32Height, true, &v->bottom)) {
        return Fail(fault, role, "rectangle not on block boundaries");
    }
    // From here on the ends are in units; reversed ends still mirror.
    const bool mirrorX = v->x1 < v->x0, mirrorY = v->y1 < v->y0;
    v->x0 = static_cast<int64_t>(mirrorX ? v->right : v->left);
    v->x1 = static_cast<int64_t>(mirrorX ? v->left : v->right);
    v->y0 = static_cast<int64_t>(mirrorY ? v->bottom : v->top);
    v->y1 = static_cast<int64_t>(mirrorY ? v->top : v->bottom);

    uint64_t slices = 1;
    if (layout == kLayoutTwiddled3D || (layout == kLayoutLinear && s.ui32Depth > 1)) slices = s.ui32Depth;
    if (!Slice(s, slices, &v->z)) return Fail(fault, role, "slice outside the surface");

    v->firstCol = v->left >= margin ? v->left - margin : 0;
    v->firstRow = v->top >= margin ? v->top - margin : 0;
    const uint64_t endCol = std::min(v->right + margin, v->widthUnits);
    const uint64_t endRow = std::min(v->bottom + margin, v->heightUnits);
    v->col.resize(endCol - v->firstCol);
    v->row.resize(endRow - v->firstRow);

    if (layout == kLayoutLinear) {
        uint64_t strideUnits = CeilDiv(f.keepsBlockOrder && s.ui32MemoryLayout != kLayoutLinear ? s.ui32Width
                                                                                                 : s.ui32Stride,
                                       f.blockWidth);
        if (strideUnits < v->col.size()) return Fail(fault, role, "stride shorter than the rectangle");
        if ((slices * v->heightUnits + 1) * strideUnits > kMaxUnits) return Fail(fault, role, "surface too large");
        if (v->col.size() * v->row.size() * v->unitBytes > kMaxStagingBytes) {
            return Fail(fault, role, "rectangle too large");
        }
        MapLinear(v, strideUnits, v->heightUnits);
        return true;
    }
    TwiddleBits bits;
    if (layout == kLayoutTwiddled) {
        bits = Twiddle2DBits(Log2Ceil(v->widthUnits), Log2Ceil(v->heightUnits));
    } else {
        auto pad = [](uint64_t n) { return std::max<uint64_t>(4, 1ull << Log2Ceil(n)); };
        bits = TwiddleVolumeBits(pad(v->widthUnits), pad(v->heightUnits), pad(slices));
    }
    if (bits.xCount + bits.yCount + bits.zCount > 36) return Fail(fault, role, "surface too large");
    // The window spans from the first to the last unit touched.
    const uint64_t span = (Deposit(endCol - 1, bits.x, bits.xCount) - Deposit(v->firstCol, bits.x, bits.xCount)) +
                          (Deposit(endRow - 1, bits.y, bits.yCount) - Deposit(v->firstRow, bits.y, bits.yCount)) + 1;
    if (span * v->unitBytes > kMaxStagingBytes) return Fail(fault, role, "rectangle too large");
    MapTwiddled(v, bits);
    return true;
}

}  // namespace svc
