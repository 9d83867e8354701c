// spirv_read_tool FILE: reads one SPIR-V module with readSpv and nothing else, so that the
// reader can be timed as a whole process beside other SPIR-V tools on the same file. Prints
// why a module is refused; exit status 0 when it reads, 1 when it is refused, 2 on a usage or
// file error.
#include "spv_module.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.spv\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    std::vector<uint32_t> words;
    if (fseek(f, 0, SEEK_END) != 0 || ftell(f) < 0) {
        perror(argv[1]);
        fclose(f);
        return 2;
    }
    words.resize(size_t(ftell(f)) / 4);
    rewind(f);
    bool read = fread(words.data(), 4, words.size(), f) == words.size();
    fclose(f);
    if (!read) {
        fprintf(stderr, "%s: short read\n", argv[1]);
        return 2;
    }
    SpvModule module(&words);
    std::string error;
    if (!module.readSpv(error)) {
        fputs(error.c_str(), stderr);
        return 1;
    }
    return 0;
}
