/* Test accessor: how often the shader compiler's process-wide hooks have run. */
#ifndef VESK_CORE_SPV_HOOKS_TEST_H
#define VESK_CORE_SPV_HOOKS_TEST_H
#include <stdint.h>
void VeskSpvHookCalls(uint32_t* pui32Init, uint32_t* pui32Deinit);
#endif
