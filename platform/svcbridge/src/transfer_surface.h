// Where the transfer unit finds the texels of a surface: the rectangle checked against the
// surface, and the byte offset of each unit (a texel, or a block of a compressed format) in every
// memory layout the unit reads and writes: linear rows with a stride, the twiddled 2D order and
// the twiddled volume order. The twiddled orders are written here from the hardware's bit rules,
// independently of the drivers' twiddling code, so that the two check each other.
//
// Pure arithmetic over the command's surface record; the engine (transfer.cpp) moves the bytes.
#ifndef SVCBRIDGE_TRANSFER_SURFACE_H
#define SVCBRIDGE_TRANSFER_SURFACE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "svcbridge_tq.h"
#include "transfer_format.h"

namespace svc {

// Memory layout codes of a surface.
enum : uint32_t { kLayoutLinear = 0, kLayoutTwiddled = 1, kLayoutTwiddled3D = 2 };

// Bit positions of each coordinate in a twiddled texel index.
struct TwiddleBits {
    uint32_t xCount = 0, yCount = 0, zCount = 0;
    uint8_t x[32] = {}, y[32] = {}, z[32] = {};
};
// 2D order of a padded surface of 2^log2W x 2^log2H units: from bit 0 up, per round the next y
// bit (while y has bits) then the next x bit (while x has bits).
TwiddleBits Twiddle2DBits(uint32_t log2W, uint32_t log2H);
// Volume order of a padded volume (each side a power of two, at least 4): y0 x0 y1 x1 z0 z1 inside
// a 4x4x4 micro-block, then rounds of y, x and z over the micro-block coordinates while their
// block counts are at least 2.
TwiddleBits TwiddleVolumeBits(uint64_t paddedW, uint64_t paddedH, uint64_t paddedD);
// Spreads the bits of v over the given positions, lowest first.
uint64_t Deposit(uint64_t v, const uint8_t* positions, uint32_t count);

// One surface of a command, as the engine reads or writes it. Units are texels, or blocks of a
// compressed format (rectangle ends in texels on block boundaries, or at the surface's edge).
struct SurfaceView {
    const TQ_SURFACE* surface = nullptr;
    const TqFormat* format = nullptr;
    uint32_t samples = 1;        // stored one after another in each unit
    uint64_t unitBytes = 0;      // format bytes x samples
    uint64_t widthUnits = 0, heightUnits = 0;
    // The rectangle in units: its ends as given (x1 < x0 mirrors) and the range it covers.
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint64_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t z = 0;
    // The units held in staging: [firstCol, firstCol + col.size()) x [firstRow, ...). Unit (u, v)
    // is at staging byte col[u - firstCol] + row[v - firstRow].
    uint64_t firstCol = 0, firstRow = 0;
    std::vector<uint64_t> col, row;
    // Byte runs between the surface's memory (offset from its descriptor's start) and staging.
    struct Run {
        uint64_t memory, staging, bytes;
    };
    std::vector<Run> runs;
    uint64_t stagingBytes = 0;
    bool linear = true;          // runs are exactly the rectangle's rows

    uint64_t Offset(uint64_t u, uint64_t v) const { return col[u - firstCol] + row[v - firstRow]; }
    // Back to an unmapped view; the vectors keep their storage for the next command.
    void Reset() {
        std::vector<uint64_t> c = std::move(col), r = std::move(row);
        std::vector<Run> n = std::move(runs);
        *this = SurfaceView{};
        c.clear();
        r.clear();
        n.clear();
        col = std::move(c);
        row = std::move(r);
        runs = std::move(n);
    }
};

// Checks the surface (format accepted, layout, samples, rectangle, slice) and maps its rectangle,
// widened by `margin` units on every side within the surface (what a linear filter reads). False
// with the reason in `fault` (prefixed by the role) when the unit would refuse the surface.
bool MapSurface(const TQ_SURFACE& surface, const char* role, uint32_t margin, SurfaceView* view,
                std::string* fault);

}  // namespace svc

#endif
