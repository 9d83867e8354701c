// Writes the seeds of the decoder's fuzz target: legal groups of every kind, each with an
// instruction in every slot the generator targets, as the encoder writes them.
//   isa_decoder_seeds OUT_DIR
#include "isa_group_gen.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: isa_decoder_seeds OUT_DIR\n");
        return 2;
    }
    const uint32_t aui32Kinds[] = {VSC_GROUP_KIND_MAIN, VSC_GROUP_KIND_BITWISE, VSC_GROUP_KIND_CONTROL};
    int iWritten = 0;
    for (uint32_t ui32Kind : aui32Kinds) {
        for (int32_t i32Slot = -1; i32Slot < 6; i32Slot++) {
            isatest::GroupGen gen(0x5EED0000u + ui32Kind * 16 + (uint32_t)(i32Slot + 1));
            for (int i = 0, iKept = 0; i < 64 && iKept < 4; i++) {
                const isatest::Bytes bytes = isatest::Encode(gen.Make(ui32Kind, i32Slot));
                if (bytes.empty())
                    continue;
                const std::string path = std::string(argv[1]) + "/kind" + std::to_string(ui32Kind) + "_slot" +
                                         std::to_string(i32Slot + 1) + "_" + std::to_string(iKept++);
                std::ofstream out(path, std::ios::binary);
                out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
                iWritten += out.good() ? 1 : 0;
            }
        }
    }
    return iWritten > 0 ? 0 : 1;
}
