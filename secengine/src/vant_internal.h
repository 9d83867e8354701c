/*
 * What the cryptographic API's families share: the translation of driver failures into
 * family codes, the process-wide context-size cache, the overlap rule and the last-block call
 * that hands a digest, MAC or tag back.
 */
#ifndef SECENGINE_VANT_INTERNAL_H
#define SECENGINE_VANT_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "secengine/kvqdi.h"
#include "secengine/vant.h"

namespace vant {

enum Family { kAes, kDes, kHash, kHmac, kAesCcm, kCombined };

// Driver code 0 -> 0; 7 -> the engine's code; 1-6 and 8 -> the family's entry for an engine
// reason of 1 to 13; anything else -> the generic failure.
uint32_t Translate(Family family, KvqDI_RetCode_t driverCode, uint32_t engineCode);

// The cached engine-context size of one algorithm type: asked once, the answer kept whatever
// it is (0 included).
uint32_t CachedCtxSize(int32_t *slot, uint32_t (*query)(uint32_t), uint32_t type);

// Data out lies strictly inside data in's range or the other way round; equal addresses are
// in-place processing and allowed.
bool Overlap(const void *in, const void *out, uint32_t size);

// The last-block request whose result (digest, MAC or tag) goes to result, which holds limit
// bytes: a larger result is refused (driver code 2) rather than copied. *lost is set when the
// engine produced a result but the caller gave nowhere to put it.
KvqDI_RetCode_t FinishInto(void *engineCtx, const void *dataIn, void *dataOut, uint32_t dataInSize,
                           uint8_t *result, uint32_t limit, uint8_t *resultSize, uint32_t *sepRc, bool *lost);

// Clears key material so the compiler cannot drop the store.
void Wipe(void *p, size_t n);

} // namespace vant

#endif
