// libFuzzer entry for the whole compile path up to LLVM IR, on the input of the passes target
// (fuzz_pass_input.h: a specialisation map, an entry-point choice and a module). The request
// names the chosen entry point and its model as pipeline creation would, and carries the map;
// the compile reads, reduces, prepares and lowers. It may refuse; it must not crash, leak or
// leave a module behind when it refuses, and what it makes has passed the verifier.
#include "fuzz_pass_input.h"
#include "spv_compiler.h"

#include <llvm/IR/Module.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    spvfuzz::PassInput in;
    if (!spvfuzz::parsePassInput(data, size, &in))
        return 0;
    SpvModule probe(&in.words);
    std::string error;
    if (!probe.readSpv(error) || probe.getEntryPoints().empty())
        return 0;
    const std::vector<SpvModule::Id> entries = probe.getEntryPoints();
    const SpvModule::SpvIdData* entry = probe.getSpvDataForID(entries[in.entryChoice % entries.size()]);
    const std::string name = entry->entryPointDef().name;
    VkSpecializationInfo info = in.info();
    SPV_COMPILE_REQUEST request = {};
    request.pszEntryPointName = name.c_str();
    request.eExecutionModel = static_cast<SPV_ENTRY_POINT_EXEMODEL>(entry->entryPointDef().executionModel);
    request.psSpecializationInfo = &info;
    // The flags ride on the choice's bits above the entry points of any corpus module.
    request.bSwapFrontFacing = (in.entryChoice & 8) != 0;
    SpvCompiler compiler(request, &in.words);
    if (!compiler.lowerToLLVM(error) && compiler.module()->llvmModule.get())
        abort(); // a refused compile leaves no module
    return 0;
}
