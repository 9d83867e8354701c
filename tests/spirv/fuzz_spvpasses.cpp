// libFuzzer entry for the SPIR-V passes that run after a successful read: a specialisation
// map and a module (layout in fuzz_pass_input.h). A module that reads goes the compile's way:
// every entry point is extracted and written; one of them (the whole module when it has only
// one) is written, specialised with the fuzzed map, finalised and prepared for lowering, and
// written again. Any step may refuse; none may crash, leak or read outside its input.
#include "fuzz_pass_input.h"
#include "spv_extract.h"
#include "spv_module.h"
#include "spv_specialisation.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    spvfuzz::PassInput in;
    if (!spvfuzz::parsePassInput(data, size, &in))
        return 0;
    SpvModule module(&in.words);
    std::string error;
    if (!module.readSpv(error))
        return 0;
    std::vector<uint32_t> out;
    const std::vector<SpvModule::Id> entries = module.getEntryPoints();
    std::unique_ptr<SpvModule> chosen;
    for (size_t i = 0; i < entries.size(); ++i) {
        SpvExtractEP ep(&module);
        std::unique_ptr<SpvModule> one(ep.extract(entries[i]));
        if (!one)
            continue;
        out.clear();
        one->writeSpv(out);
        if (entries.size() > 1 && i == in.entryChoice % entries.size())
            chosen = std::move(one);
    }
    SpvModule* target = chosen ? chosen.get() : &module;
    out.clear();
    target->writeSpv(out);
    VkSpecializationInfo info = in.info();
    SpvSpecialisationData spec(&info);
    if (target->prepareForLLVM(&spec)) {
        out.clear();
        target->writeSpv(out);
    }
    return 0;
}
