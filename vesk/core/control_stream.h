/*
 * The VDM and CDM control-stream words that recording writes itself: the end words of a stream
 * and the state-update pair that points the VDM at a block of PPP state words. Link words belong
 * to the pool's writer (vesk/core/pool). Header only.
 */
#ifndef VESK_CORE_CONTROL_STREAM_H
#define VESK_CORE_CONTROL_STREAM_H

#include <stdint.h>

#include "hwcommon/hwfield.h"

/* VDM word 0: the command kind in the top three bits. */
constexpr HW_FIELD32 kVdmCommandKind{29, 3};
constexpr uint32_t kVdmKindStateUpdate = 0;
constexpr uint32_t kVdmKindReturn = 5;
constexpr uint32_t kVdmKindTerminate = 6;
/* State update: word 0 carries the block's length in words and address bits 32-39, word 1 the
 * address bits 2-31. */
constexpr HW_FIELD32 kVdmStateAddrHigh{0, 8};
constexpr HW_FIELD32 kVdmStateWordCount{8, 8};
constexpr HW_FIELD32 kVdmStateAddrLow{2, 30};

constexpr uint32_t VDM_STREAM_RETURN = kVdmCommandKind.Pack(kVdmKindReturn);        /* 0xA0000000 */
constexpr uint32_t VDM_STREAM_TERMINATE = kVdmCommandKind.Pack(kVdmKindTerminate);  /* 0xC0000000 */
/* The CDM's end word: its only set bit is the terminate command. */
constexpr uint32_t CDM_STREAM_TERMINATE = 0x80000000u;

/* The two VDM words that load ui32WordCount PPP state words from ui64StateAddr. */
inline void VDMStateUpdateWords(uint64_t ui64StateAddr, uint32_t ui32WordCount, uint32_t aui32Pair[2]) {
    aui32Pair[0] = kVdmCommandKind.Pack(kVdmKindStateUpdate) | kVdmStateWordCount.Pack(ui32WordCount) |
                   kVdmStateAddrHigh.Pack(static_cast<uint32_t>(ui64StateAddr >> 32));
    aui32Pair[1] = kVdmStateAddrLow.Trunc(static_cast<uint32_t>(ui64StateAddr >> 2));
}

#endif
