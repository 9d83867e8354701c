// The shader compiler's process-wide hooks, run by the first instance's creation and the last
// instance's destruction under the instance count. The compiler keeps no process-wide state, so
// they do nothing.
#include "core/init.h"

void SpvCompilerInit() {}
void SpvCompilerDeinit() {}
