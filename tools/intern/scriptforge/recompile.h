/*
 * The recompile container: a kernel module's bitcode plus run-time constants for one kernel,
 * and the metadata rewrite that records those constants in the module.
 */
#ifndef SCRIPTFORGE_RECOMPILE_H
#define SCRIPTFORGE_RECOMPILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace llvm {
class LLVMContext;
class Module;
}

constexpr uint32_t RECOMPILE_MAGIC = 0xABCDC0DEu;

/* One allocation whose properties are fixed for this compile; the file layout, little-endian. */
struct RecompileData {
    uint32_t ui32Slot;
    uint32_t ui32ElementSize;
    uint32_t ui32Width;
    uint32_t ui32Height;
    uint32_t ui32Depth;
    int32_t i32StrideX;
    int32_t i32StrideY;
};
static_assert(sizeof(RecompileData) == 28, "RecompileData is 28 bytes in the container");
static_assert(offsetof(RecompileData, ui32ElementSize) == 4, "field order");
static_assert(offsetof(RecompileData, i32StrideY) == 24, "field order");

struct RecompileContainer {
    const char* pcBitcode = nullptr;
    size_t uiBitcodeSize = 0;
    uint32_t ui32KernelIndex = 0;
    uint32_t ui32RecordCount = 0;
    const unsigned char* pbRecords = nullptr; /* ui32RecordCount x 28 bytes inside the input */
};

/* True when the input starts with the container magic. */
bool IsRecompileContainer(const char* data, size_t size);

/* Checks every size against the input; false with error set when anything reaches past its end. */
bool ParseRecompileContainer(const char* data, size_t size, RecompileContainer* out, std::string* error);

/* What scriptforge compiles from its input bytes. */
struct ScriptInput {
    std::unique_ptr<llvm::Module> module;
    bool bContainer = false;
    RecompileContainer sContainer;             /* meaningful with bContainer */
    std::unique_ptr<RecompileData[]> records;  /* sContainer.ui32RecordCount of them */
};

/* The one log line of a module the IR reader refused, with the reader's reason. */
std::string CouldNotOpenModule(const std::string& reason);

/* Reads the input the way scriptforge does: a recompile container is checked and its records
 * copied, and the module (the container's bitcode span, or the whole input) is parsed from a
 * NUL-terminated copy, since LLVM's text reader runs to a NUL. False with the log lines of the
 * failure in *pLines. */
bool ReadScriptInput(const char* data, size_t size, llvm::LLVMContext& context, ScriptInput* out,
                     std::vector<std::string>* pLines);

/* Rewrites "#rs_export_foreach_name" to keep one kernel and appends one "#rs_global_runtime_info"
 * tuple per record. False with error set when the records or the kernel list are unusable. */
bool InsertRuntimeConstantsForKernel(llvm::Module& module, uint32_t kernelIndex, const RecompileData* records,
                                     uint32_t recordCount, std::string* error);

#endif
