// Writes the seeds of the SPIR-V passes fuzz target: for each module given, one input with a
// map that specialises every constant the module declares and one with an empty map.
//   spirv_pass_fuzz_seeds OUTPUT_DIR MODULE.spv...
#include "fuzz_pass_input.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT_DIR MODULE.spv...\n", argv[0]);
        return 2;
    }
    for (int a = 2; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!f && !f.eof()) {
            fprintf(stderr, "cannot read %s\n", argv[a]);
            return 1;
        }
        std::vector<uint32_t> words(bytes.size() / 4);
        if (!words.empty())
            memcpy(words.data(), bytes.data(), words.size() * 4);
        std::string base = argv[a];
        base = base.substr(base.find_last_of('/') + 1);
        spvfuzz::PassInput empty;
        empty.words = words;
        const std::pair<const char*, spvfuzz::PassInput> seeds[] = {
            {".specialised", spvfuzz::specialiseAll(words, 3)},
            {".defaults", empty},
        };
        for (const auto& seed : seeds) {
            std::vector<uint8_t> input = spvfuzz::makePassInput(seed.second);
            std::string path = std::string(argv[1]) + "/" + base + seed.first;
            FILE* out = fopen(path.c_str(), "wb");
            if (!out || fwrite(input.data(), 1, input.size(), out) != input.size()) {
                fprintf(stderr, "cannot write %s\n", path.c_str());
                if (out)
                    fclose(out);
                return 1;
            }
            fclose(out);
        }
    }
    return 0;
}
