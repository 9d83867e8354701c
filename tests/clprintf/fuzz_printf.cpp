// libFuzzer entry of the device printf decoder: the input's bytes before its first NUL are the
// program's printf strings (one per line, at most 16), the bytes after it the printf buffer's
// words. The whole buffer is walked as the runtime walks it, and its words are also read as one
// record from word 0. Nothing may be read outside the words or the table, and no record may take
// longer than its text.
#include <cstring>
#include <string>
#include <vector>

#include "common/compute/device_printf.h"
#include "svcbridge_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textBytes = nul ? static_cast<size_t>(nul - data) : size;
    std::vector<std::string> strings;
    const std::string text(reinterpret_cast<const char*>(data), textBytes);
    for (size_t at = 0; strings.size() < 16;) {
        const size_t end = text.find('\n', at);
        strings.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::vector<char*> table;
    for (std::string& s : strings) table.push_back(&s[0]);

    const size_t bufferBytes = nul ? size - textBytes - 1 : 0;
    std::vector<uint32_t> words(bufferBytes / 4);
    if (!words.empty()) std::memcpy(words.data(), nul + 1, words.size() * 4);
    const uint32_t count = static_cast<uint32_t>(table.size());
    DevicePrintfFlushBuffer(words.data(), static_cast<uint32_t>(words.size() * 4), table.data(), count);
    std::string out;
    DevicePrintfFormatRecord(words.data(), static_cast<uint32_t>(words.size()), table.data(), count, &out);
    SvcTestClearDebug();  // what the decoder reported of this input
    return 0;
}
