// libFuzzer entry: any byte string, read as SPIR-V words in both byte orders. A read may fail;
// it must never read outside the words or the id table, and what it costs must follow the
// words, not the bound the header declares. What runs after a successful read has its own
// target (fuzz_spvpasses.cpp).
#include "spv_module.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        memcpy(words.data(), data, words.size() * 4);
    // Give most inputs a valid header so the fuzzer spends its time past it.
    if (words.size() >= 5 && (words[0] & 0xFF) == 0x55) {
        words[0] = spv::MagicNumber;
        words[4] = 0;
    }
    SpvModule module(&words);
    std::string error;
    module.readSpv(error);
    return 0;
}
