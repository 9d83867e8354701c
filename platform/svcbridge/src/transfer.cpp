// The transfer engine of the simulated firmware: runs one TQ_COMMAND when its kick's turn comes.
// A copy reads a rectangle of texels of the first source surface and writes it into the
// destination rectangle (nearest texel when the rectangles differ in size); a fill writes the
// 32-bit fill value, repeated over each texel's bytes. Surfaces are linear memory addressed
// through their memory descriptors, so every byte goes through the page tables of the range the
// descriptor was made for.
//
// Only what the drivers' linear transfers use is simulated: the raw unsigned formats, layout 0,
// one sample, one slice; conversions between raw formats with channels of the same width (missing
// channels read as 0). Anything else, and any byte outside a surface's memory, is a fault: the
// command writes nothing, the fault is reported through the debug print, and the kick still
// completes, as the GPU's would after a page fault it recovers from.
//
// May call: the device-memory lookup of this library, its debug print.
#include <cstring>
#include <string>
#include <vector>

#include "firmware_internal.h"
#include "svcbridge_internal.h"

namespace {

struct RawFormat {
    uint32_t format;  // VLT_PIXFMT
    uint32_t channels;
    uint32_t channelBytes;
};

constexpr RawFormat kRawFormats[] = {
    {77, 1, 1},   // R8_UINT
    {63, 2, 1},   // R8G8_UINT
    {161, 3, 1},  // R8G8B8_UINT
    {52, 1, 4},   // R32_UINT
    {165, 3, 2},  // R16G16B16_UINT
    {18, 2, 4},   // R32G32_UINT
    {7, 3, 4},    // R32G32B32_UINT
    {3, 4, 4},    // R32G32B32A32_UINT
};

const RawFormat* FindFormat(uint32_t format) {
    for (const RawFormat& f : kRawFormats) {
        if (f.format == format) return &f;
    }
    return nullptr;
}

// Texels a surface may span (rows times stride), so that byte offsets never wrap.
constexpr uint64_t kMaxSurfaceTexels = 1ull << 36;

struct Fault {
    std::string what;
};

// A surface's rectangle, checked against the surface and its format.
struct Rect {
    const TQ_SURFACE* surface;
    const RawFormat* format;
    uint64_t x0, y0, width, height;  // in texels
    uint64_t TexelBytes() const { return format->channels * format->channelBytes; }
    uint64_t RowOffset(uint64_t row) const {
        return surface->ui32ByteOffset + ((y0 + row) * surface->ui32Stride + x0) * TexelBytes();
    }
    uint64_t RowBytes() const { return width * TexelBytes(); }
};

bool CheckSurface(const TQ_SURFACE& s, const char* role, Rect* out, Fault* fault) {
    out->surface = &s;
    out->format = FindFormat(s.ui32PixelFormat);
    if (!out->format) {
        fault->what = std::string(role) + " format " + std::to_string(s.ui32PixelFormat) + " not simulated";
        return false;
    }
    if (s.ui32MemoryLayout != 0 || s.ui32SampleCount > 1 || s.ui32Depth > 1 || s.fZPosition != 0.0f) {
        fault->what = std::string(role) + " layout, samples or slice not simulated";
        return false;
    }
    if (s.i32X0 < 0 || s.i32Y0 < 0 || s.i32X1 <= s.i32X0 || s.i32Y1 <= s.i32Y0 ||
        static_cast<uint64_t>(s.i32X1) > s.ui32Width || static_cast<uint64_t>(s.i32Y1) > s.ui32Height ||
        s.ui32Stride < s.ui32Width || static_cast<uint64_t>(s.i32Y1) * s.ui32Stride > kMaxSurfaceTexels) {
        fault->what = std::string(role) + " rectangle outside the surface";
        return false;
    }
    out->x0 = static_cast<uint64_t>(s.i32X0);
    out->y0 = static_cast<uint64_t>(s.i32Y0);
    out->width = static_cast<uint64_t>(s.i32X1) - out->x0;
    out->height = static_cast<uint64_t>(s.i32Y1) - out->y0;
    return true;
}

// Every row of the rectangle lies in mapped memory of the surface's descriptor.
bool RowsReachable(const Rect& r, const char* role, Fault* fault) {
    for (uint64_t row = 0; row < r.height; ++row) {
        if (!svc::MemDescAccess(r.surface->hMemDesc, r.RowOffset(row), nullptr, r.RowBytes(), false)) {
            fault->what = std::string(role) + " row " + std::to_string(row) + " outside mapped memory";
            return false;
        }
    }
    return true;
}

// Writes prepared rows (RowBytes each, one after another); the rows were checked reachable.
void WriteRows(const Rect& r, std::vector<uint8_t>& rows) {
    for (uint64_t row = 0; row < r.height; ++row) {
        svc::MemDescAccess(r.surface->hMemDesc, r.RowOffset(row), rows.data() + row * r.RowBytes(), r.RowBytes(),
                           true);
    }
}

void ConvertTexel(const RawFormat& from, const uint8_t* in, const RawFormat& to, uint8_t* out) {
    if (from.format == to.format) {
        std::memcpy(out, in, from.channels * from.channelBytes);
        return;
    }
    std::memset(out, 0, to.channels * to.channelBytes);
    const uint32_t channels = from.channels < to.channels ? from.channels : to.channels;
    std::memcpy(out, in, channels * from.channelBytes);
}

bool Fill(const TQ_COMMAND& cmd, uint64_t* written, Fault* fault) {
    Rect dst{};
    if (!CheckSurface(cmd.sDest, "destination", &dst, fault) || !RowsReachable(dst, "destination", fault)) {
        return false;
    }
    std::vector<uint8_t> rows(dst.RowBytes() * dst.height);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(cmd.ui32FillValue >> (8 * (i % 4)));
    WriteRows(dst, rows);
    *written = rows.size();
    return true;
}

bool Copy(const TQ_COMMAND& cmd, uint64_t* written, Fault* fault) {
    if (cmd.ui32SourceCount == 0) {
        fault->what = "copy without a source";
        return false;
    }
    Rect src{}, dst{};
    if (!CheckSurface(cmd.asSources[0], "source", &src, fault) ||
        !CheckSurface(cmd.sDest, "destination", &dst, fault)) {
        return false;
    }
    const bool scaled = src.width != dst.width || src.height != dst.height;
    if (scaled && cmd.ui32Filter != 0) {
        fault->what = "filtered scaling not simulated";
        return false;
    }
    if (src.format->format != dst.format->format && src.format->channelBytes != dst.format->channelBytes) {
        fault->what = "no conversion from format " + std::to_string(src.format->format) + " to " +
                      std::to_string(dst.format->format);
        return false;
    }
    if (!RowsReachable(src, "source", fault) || !RowsReachable(dst, "destination", fault)) return false;
    // The whole source is read before anything is written: a copy within one surface reads
    // what was there before it.
    std::vector<uint8_t> in(src.RowBytes() * src.height);
    for (uint64_t row = 0; row < src.height; ++row) {
        svc::MemDescAccess(src.surface->hMemDesc, src.RowOffset(row), in.data() + row * src.RowBytes(),
                           src.RowBytes(), false);
    }
    std::vector<uint8_t> out(dst.RowBytes() * dst.height);
    const uint64_t inTexel = src.TexelBytes(), outTexel = dst.TexelBytes();
    for (uint64_t y = 0; y < dst.height; ++y) {
        const uint64_t sy = (2 * y + 1) * src.height / (2 * dst.height);
        for (uint64_t x = 0; x < dst.width; ++x) {
            const uint64_t sx = (2 * x + 1) * src.width / (2 * dst.width);
            ConvertTexel(*src.format, &in[sy * src.RowBytes() + sx * inTexel], *dst.format,
                         &out[y * dst.RowBytes() + x * outTexel]);
        }
    }
    WriteRows(dst, out);
    *written = out.size();
    return true;
}

}  // namespace

svc::TransferOutcome svc::RunTransfer(const TQ_COMMAND& cmd) {
    TransferOutcome outcome;
    Fault fault;
    bool ok = false;
    if (cmd.ui32Flags == TQ_FLAG_FILL) {
        ok = Fill(cmd, &outcome.bytesWritten, &fault);
    } else if (cmd.ui32Flags == 0) {
        ok = Copy(cmd, &outcome.bytesWritten, &fault);
    } else {
        fault.what = "operation flags " + std::to_string(cmd.ui32Flags) + " not simulated";
    }
    if (!ok) {
        outcome.fault = true;
        outcome.bytesWritten = 0;
        LMCSRVDebugPrintf(0, "", 0, "QLXQueueTransfer: %s", fault.what.c_str());
    }
    return outcome;
}
