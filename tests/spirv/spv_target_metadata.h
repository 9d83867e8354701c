// The back-end metadata the GPU target reads, made by tests and benchmarks for a lowered module
// that does not carry it yet: the entry points, the work-group size and one node per global
// variable (builtin id 117 for NumWorkgroups, else 0), recorded in the module's name map. Does
// nothing when the lowering made the entry-point node.
#ifndef TESTS_SPIRV_SPV_TARGET_METADATA_H
#define TESTS_SPIRV_SPV_TARGET_METADATA_H

#include "spv_module.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include <string>

namespace spvtest {

// False when an entry point has no function.
inline bool addTargetMetadata(SpvModule& m)
{
    llvm::Module& module = *m.llvmModule;
    if (module.getNamedMetadata("SPV.EntryPoints"))
        return true;
    llvm::LLVMContext& c = module.getContext();
    auto text = [&](const std::string& s) { return llvm::MDString::get(c, s); };
    for (SpvModule::Id e : m.entryPoints) {
        auto* f = llvm::dyn_cast_or_null<llvm::Function>(m.getSpvDataForID(e)->llvmValue);
        if (!f)
            return false;
        module.getOrInsertNamedMetadata("SPV.EntryPoints")
            ->addOperand(llvm::MDNode::get(c, {llvm::ValueAsMetadata::get(f)}));
    }
    m.findWGSize(m.workGroupSize);
    module.getOrInsertNamedMetadata("GLSL.API.work_group_size")
        ->addOperand(llvm::MDNode::get(c, {text(std::to_string(m.workGroupSize[0])),
                                           text(std::to_string(m.workGroupSize[1])),
                                           text(std::to_string(m.workGroupSize[2]))}));
    for (size_t id = 1; id < m.idData.size(); ++id) {
        SpvModule::SpvIdData* d = m.idData[id];
        if (!d || d->type != SpvModule::SpvIdTypeVar || !llvm::isa_and_nonnull<llvm::GlobalVariable>(d->llvmValue))
            continue;
        const std::string name = d->varDef().storage == spv::StorageClass::PushConstant ? "A10_VLT_PushConstant"
                                                                                     : m.GetMetaDataNameForId(d);
        uint32_t builtin = 0;
        const bool numGroups = SpvModule::getDecoration(d->decorations, spv::Decoration::BuiltIn, &builtin) &&
                               builtin == uint32_t(spv::BuiltIn::NumWorkgroups);
        module.getOrInsertNamedMetadata(name)->addOperand(
            llvm::MDNode::get(c, {text(numGroups ? "117" : "0"), text("0"), nullptr}));
        m.mapMetaDataNameToSpvId[name] = SpvModule::Id(id);
    }
    return true;
}

} // namespace spvtest

#endif
