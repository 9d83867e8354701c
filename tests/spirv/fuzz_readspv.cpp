// libFuzzer entry: any byte string, read as SPIR-V words in both byte orders. A read may fail;
// it must never read outside the words or the id table. A module that reads then goes through
// every later step that takes any read module: extraction of each entry point and writing of
// the result, specialisation with defaults, finalising, the hardware symbols and writing; and
// the whole compile path of its first entry point (read, reduction, preparation, lowering to
// LLVM IR), which may refuse the module but must not crash.
#include "spv_compiler.h"
#include "spv_extract.h"
#include "spv_module.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        memcpy(words.data(), data, words.size() * 4);
    // Give most inputs a valid header so the fuzzer spends its time past it.
    if (words.size() >= 5 && (words[0] & 0xFF) == 0x55) {
        words[0] = spv::MagicNumber;
        words[3] &= 0xFFF;
        words[4] = 0;
    }
    SpvModule module(&words);
    std::string error;
    if (!module.readSpv(error))
        return 0;
    SPV_COMPILE_REQUEST request = {};
    std::string entryName;
    if (!module.getEntryPoints().empty()) {
        const SpvModule::SpvIdData* entry = module.getSpvDataForID(module.getEntryPoints()[0]);
        entryName = entry->entryPointDef.name;
        request.pszEntryPointName = entryName.c_str();
        request.eExecutionModel = static_cast<SPV_ENTRY_POINT_EXEMODEL>(entry->entryPointDef.executionModel);
    }
    std::vector<uint32_t> out;
    for (SpvModule::Id entry : std::vector<SpvModule::Id>(module.getEntryPoints())) {
        SpvExtractEP ep(&module);
        std::unique_ptr<SpvModule> one(ep.extract(entry));
        if (one) {
            out.clear();
            one->writeSpv(out);
        }
    }
    if (module.specialiseConsts(nullptr) && module.finaliseConsts()) {
        module.addExtraHWSymbols();
        out.clear();
        module.writeSpv(out);
    }

    SpvCompiler compiler(request, &words);
    compiler.lowerToLLVM(error);
    return 0;
}
