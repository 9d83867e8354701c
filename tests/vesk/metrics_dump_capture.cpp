// The link-time wrapper of the driver's log routine that catches the metrics report: the report is
// logged at information level, which the routine drops, so the lines are taken before it. The
// routine is a C++ function, so the wrap names its mangled symbol; every call goes on to it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "metrics_probe.h"

namespace {
std::vector<std::string>* g_psLines = nullptr;
}  // namespace

void MetricsDumpCapture(std::vector<std::string>* lines) { g_psLines = lines; }

extern "C" {
void __real__Z15VeskDebugPrintfjPKcjS0_S0_z(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                                            const char* pszFunction, const char* pszFormat, ...);

void __wrap__Z15VeskDebugPrintfjPKcjS0_S0_z(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                                            const char* pszFunction, const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    va_list copy;
    va_copy(copy, ap);
    const int length = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pszFormat, ap);
    va_end(ap);
    if (g_psLines && pszFunction && std::strcmp(pszFunction, "VeskMetricsDump") == 0) g_psLines->push_back(text);
    __real__Z15VeskDebugPrintfjPKcjS0_S0_z(ui32Level, pszSourcePath, ui32Line, pszFunction, "%s", text.c_str());
}
}
