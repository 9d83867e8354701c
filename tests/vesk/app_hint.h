// Sets one of the process's app hints for a test, the whole set written as vkCreateInstance
// writes it.
#ifndef TESTS_VESK_APP_HINT_H
#define TESTS_VESK_APP_HINT_H

#include "core/init.h"

inline void SetAppHint(uint32_t VESK_APP_HINTS::*pField, uint32_t ui32Value) {
    VESK_APP_HINTS sHints = VeskAppHints();
    sHints.*pField = ui32Value;
    VeskSetAppHints(&sHints);
}

#endif
