// The pixel formats of the simulated transfer unit: which formats it accepts, the size and channel
// layout of their texels (or the blocks of a compressed format), and the conversion of one texel
// between two formats through a decoded value, as the unit converts when a command names two
// formats (a clear's float texel into an image format, a blit between two images' formats).
//
// The unit's own description of the hardware formats, kept apart from the drivers' format tables
// so that the two check each other. Pure functions over constant tables; no state.
#ifndef SVCBRIDGE_TRANSFER_FORMAT_H
#define SVCBRIDGE_TRANSFER_FORMAT_H

#include <stdint.h>

namespace svc {

enum class TqNumber : uint8_t { kUnorm, kSnorm, kUint, kSint, kFloat, kUfloat, kSharedExp };
enum class TqChannel : uint8_t { kFiller, kR, kG, kB, kA, kL, kI, kD, kS, kExponent };
// Formats convert only within a class; a block moves whole, except that the blocks the unit
// decodes (below) are read texel by texel into a format of the float class.
enum class TqClass : uint8_t { kFloat, kUint, kSint, kDepthStencil, kBlock };
// The block formats the unit decodes: ETC2 colour (opaque, with punch-through alpha, with an
// 8-bit alpha block) and EAC 11-bit (one or two channels, unsigned or signed).
enum class TqBlockCode : uint8_t {
    kNone,
    kEtc2Rgb,
    kEtc2Rgba1,
    kEtc2Rgba8,
    kEacR11,
    kEacR11Signed,
    kEacRg11,
    kEacRg11Signed
};

struct TqChannelDesc {
    TqChannel channel;
    uint8_t bits;
    TqNumber number;
};

struct TqFormat {
    uint32_t format;            // VLT_PIXFMT
    uint32_t bytes;             // of a texel, or of a block
    uint32_t blockWidth = 1;    // texels a unit covers
    uint32_t blockHeight = 1;
    bool srgb = false;
    bool keepsBlockOrder = false;  // its blocks carry their own order: stored alike in every layout
    TqBlockCode blockCode = TqBlockCode::kNone;  // of a block format the unit decodes
    uint32_t channelCount = 0;     // in storage order, from the texel's least significant bit up
    TqChannelDesc channels[4] = {};
    TqClass cls = TqClass::kFloat;
};

// The format's description; null for a format the unit does not accept.
const TqFormat* FindTqFormat(uint32_t format);

// One texel decoded. Colour formats fill rgba (float class: values; integer classes: the channel
// bits, sign-extended for signed channels, in irgba); a missing colour channel reads as 0 and a
// missing alpha as 1. Depth and stencil formats fill depth and stencil.
struct TqTexel {
    double rgba[4];
    uint64_t irgba[4];
    double depth;
    uint64_t stencil;
};

void DecodeTexel(const TqFormat& format, const uint8_t* in, TqTexel* out);
// Texel (x, y) of one block of a format the unit decodes, as DecodeTexel gives a texel of the
// float class (an sRGB format's colour channels linear).
void DecodeBlockTexel(const TqFormat& format, const uint8_t* block, uint32_t x, uint32_t y, TqTexel* out);
// Writes every channel of the format (filler bits 0), rounding to nearest even and clamping to
// the channel's range (integer channels too: a value past the range saturates).
void EncodeTexel(const TqFormat& format, const TqTexel& texel, uint8_t* out);

// True when a texel of `from` can be written as `to` (the same format, two block formats of the
// same block, a decoded block format and a format of the float class, another block format and
// an uncompressed format whose texel is the block's size, or two formats of one numeric class).
bool CanConvert(const TqFormat& from, const TqFormat& to);
// True when a copy from `from` to `to` decodes the source's blocks texel by texel (a decoded
// block format into a format of the float class); a copy between such a block format and an
// integer format of its size moves each block whole.
bool Decodes(const TqFormat& from, const TqFormat& to);

// Marks in `mask` (format.bytes long) the bits of every channel of kind `channel`.
void ChannelBits(const TqFormat& format, TqChannel channel, uint8_t* mask);

}  // namespace svc

#endif
