// Container reading and the run-time-constant metadata rewrite. Calls LLVM IR only.
#include "recompile.h"

#include <cstring>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>

namespace {

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter. Going through unsigned char stops bytes of 0x80 and above from being sign-extended.
uint32_t ReadU32(const char* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

bool IsRecompileContainer(const char* data, size_t size) {
    // The length test comes first, so input shorter than four bytes is not read.
    return size >= 4 && ReadU32(data) == RECOMPILE_MAGIC;
}

// The layout is magic, bitcode size, bitcode, kernel index, record count, records. The magic
// itself is not tested here; ReadScriptInput calls IsRecompileContainer first.
bool ParseRecompileContainer(const char* data, size_t size, RecompileContainer* out, std::string* error) {
    // All arithmetic in 64 bits: a 32-bit size near 4 GiB must not wrap past the end check.
    uint64_t total = size;
    if (total < 8) {
        *error = "Recompile container truncated: no bitcode size";
        return false;
    }
    uint64_t bitcodeSize = ReadU32(data + 4);
    // The two 8s are the header and the kernel index with the count. For 100 bytes of bitcode the
    // index is at 108, the count at 112 and the records at 116, so 116 bytes must be there before
    // either word is read.
    if (8 + bitcodeSize + 8 > total) {
        *error = "Recompile container truncated: bitcode of " + std::to_string(bitcodeSize) +
                 " bytes and its trailer exceed the input";
        return false;
    }
    uint32_t kernelIndex = ReadU32(data + 8 + bitcodeSize);
    uint32_t count = ReadU32(data + 12 + bitcodeSize);
    uint64_t recordBytes = uint64_t(count) * sizeof(RecompileData);
    // Two records after 100 bytes of bitcode need 16 + 100 + 56 = 172 bytes. Extra bytes after the
    // last record are accepted.
    if (16 + bitcodeSize + recordBytes > total) {
        *error = "Recompile container truncated: " + std::to_string(count) + " records exceed the input";
        return false;
    }
    // Filled in only once every check has passed. Both pointers lead into the caller's input,
    // which has to outlive their use.
    out->pcBitcode = data + 8;
    out->uiBitcodeSize = size_t(bitcodeSize);
    out->ui32KernelIndex = kernelIndex;
    out->ui32RecordCount = count;
    out->pbRecords = reinterpret_cast<const unsigned char*>(data + 16 + bitcodeSize);
    return true;
}

bool ReadScriptInput(const char* data, size_t size, llvm::LLVMContext& context, ScriptInput* out,
                     std::vector<std::string>* pLines) {
    llvm::StringRef bitcode(data, size);
    out->bContainer = IsRecompileContainer(data, size);
    if (out->bContainer) {
        std::string error;
        if (!ParseRecompileContainer(data, size, &out->sContainer, &error)) {
            pLines->push_back(error);
            return false;
        }
        const uint32_t count = out->sContainer.ui32RecordCount;
        // A count of 0 still allocates one element, so a null pointer here means only that the
        // allocation failed. The parse has already bounded count by the input's size.
        out->records.reset(new (std::nothrow) RecompileData[count ? count : 1]);
        if (!out->records) {
            pLines->push_back("Failed to allocate memory for recompile data");
            return false;
        }
        // Copied rather than used in place, because the records follow bitcode of any length and
        // may be misaligned for RecompileData. The fields are taken in the host's byte order, so
        // this relies on a little-endian host.
        std::memcpy(out->records.get(), out->sContainer.pbRecords, size_t(count) * sizeof(RecompileData));
        bitcode = llvm::StringRef(out->sContainer.pcBitcode, out->sContainer.uiBitcodeSize);
    }
    // A span inside the container ends in the container's next field, not in a NUL.
    std::unique_ptr<llvm::MemoryBuffer> copy = llvm::MemoryBuffer::getMemBufferCopy(bitcode, "input");
    llvm::SMDiagnostic diag;
    // Accepts bitcode and textual IR alike and reads the whole module at once, so the copy can go
    // when this function returns.
    out->module = llvm::parseIR(copy->getMemBufferRef(), diag, context);
    if (!out->module) {
        pLines->push_back(CouldNotOpenModule(diag.getMessage().str()));
        return false;
    }
    return true;
}

std::string CouldNotOpenModule(const std::string& reason) { return "Could not open the module: " + reason; }

// Every check that can fail comes before the first change, so a false return leaves the module as
// it was.
bool InsertRuntimeConstantsForKernel(llvm::Module& module, uint32_t kernelIndex, const RecompileData* records,
                                     uint32_t recordCount, std::string* error) {
    if (recordCount == 0 || !records) {
        *error = "Recompile data holds no records";
        return false;
    }
    llvm::NamedMDNode* kernels = module.getNamedMetadata("#rs_export_foreach_name");
    if (!kernels || kernels->getNumOperands() == 0) {
        *error = "Module has no kernel list to keep a kernel of";
        return false;
    }
    llvm::LLVMContext& ctx = module.getContext();
    std::vector<llvm::Metadata*> names;
    for (unsigned i = 0; i < kernels->getNumOperands(); ++i) {
        if (i != kernelIndex) {
            // The other kernels keep their place under the name ".", so positions in the list do
            // not shift: keeping index 1 of root, blur, copy gives ".", "blur", ".".
            names.push_back(llvm::MDString::get(ctx, "."));
            continue;
        }
        llvm::MDNode* entry = kernels->getOperand(i);
        llvm::MDString* name =
            entry->getNumOperands() ? llvm::dyn_cast_or_null<llvm::MDString>(entry->getOperand(0).get()) : nullptr;
        if (!name) {
            *error = "Kernel entry " + std::to_string(i) + " has no name string";
            return false;
        }
        // The string belongs to the context, not to the list, so it survives the erase below.
        names.push_back(name);
    }
    // Without the erase, the new entries would be appended after the old ones. The kernels pointer
    // is dead from here on.
    module.eraseNamedMetadata(kernels);
    llvm::NamedMDNode* rebuilt = module.getOrInsertNamedMetadata("#rs_export_foreach_name");
    for (llvm::Metadata* name : names) rebuilt->addOperand(llvm::MDNode::get(ctx, {name}));

    // Tuples the module already carries stay, and the new ones go after them.
    llvm::NamedMDNode* info = module.getOrInsertNamedMetadata("#rs_global_runtime_info");
    llvm::Type* i32 = llvm::Type::getInt32Ty(ctx);
    llvm::Type* i8 = llvm::Type::getInt8Ty(ctx);
    auto word = [&](uint32_t v) { return llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, v)); };
    for (uint32_t r = 0; r < recordCount; ++r) {
        const RecompileData& rec = records[r];
        // The element size travels as the type of an undef value: size 4 gives [4 x i8], while 0
        // and 1 both give a plain i8.
        llvm::Type* elemType = rec.ui32ElementSize <= 1 ? i8 : llvm::ArrayType::get(i8, rec.ui32ElementSize);
        // The operand order is slot, element, width, height, depth, x stride, y stride. Strides
        // are signed but stored as their 32-bit pattern, so -4 is recorded as 0xFFFFFFFC.
        llvm::Metadata* tuple[7] = {word(rec.ui32Slot),
                                    llvm::ConstantAsMetadata::get(llvm::UndefValue::get(elemType)),
                                    word(rec.ui32Width),
                                    word(rec.ui32Height),
                                    word(rec.ui32Depth),
                                    word(uint32_t(rec.i32StrideX)),
                                    word(uint32_t(rec.i32StrideY))};
        info->addOperand(llvm::MDNode::get(ctx, tuple));
    }
    return true;
}
