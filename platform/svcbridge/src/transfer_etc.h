// The decoder of ETC2 and EAC blocks in the transfer unit: one texel of a block as the unit reads
// it when a blit's source is one of these formats (written from the formats' definition; nothing
// else in the system decodes texels of a compressed format).
//
// Pure functions over constant tables; no state.
#ifndef SVCBRIDGE_TRANSFER_ETC_H
#define SVCBRIDGE_TRANSFER_ETC_H

#include <stdint.h>

#include "transfer_format.h"

namespace svc {

// Texel (x, y), each below 4, of the block at `block` (8 or 16 bytes): red, green, blue and alpha
// as values of [0, 1] ([-1, 1] for the signed EAC formats), their encoding's own values (no sRGB
// conversion). A channel the format lacks reads as 0, a missing alpha as 1; a code of no block
// format leaves every texel (0, 0, 0, 1).
void DecodeEtcTexel(TqBlockCode code, const uint8_t* block, uint32_t x, uint32_t y, double rgba[4]);

}  // namespace svc

#endif
