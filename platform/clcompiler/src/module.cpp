// The nine entry points of libclcompiler. Compile and build run the front end; link joins the
// inputs' IR; an executable (built, or linked without -create-library) must define every function
// it calls but the device's own; every compiled program describes its kernels from the IR. A kernel's hardware
// shader is made on demand by finalising: its code is deterministic (the kernel's name and its
// argument count, then a fixed pad), so that tests can check what reaches the GPU. A recompile
// makes a variant of one kernel whose code also carries the run-time constants it was
// specialised on.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clcompiler_test.h"
#include "module_internal.h"

namespace {

// Calls of the entry points that tests count, in the order of kCountedNames.
const char* const kCountedNames[] = {"OCLBuildProgram", "OCLCompileProgram", "OCLLinkProgram", "OCLRecompileKernel",
                                     "OCLFinaliseKernel"};
enum CountedEntry { kCountBuild, kCountCompile, kCountLink, kCountRecompile, kCountFinalise, kCountedEntries };
std::atomic<uint32_t> g_aui32Calls[kCountedEntries];
// Recompiles still to refuse (OCLTestFailRecompiles).
std::atomic<uint32_t> g_ui32RecompilesToFail{0};

void Count(CountedEntry eEntry) { g_aui32Calls[eEntry]++; }

using clc::StepResult;


// The code pad every finalised kernel ends with.
constexpr uint32_t kCodePad = 32;

char* HeapText(const std::string& sText)
{
	char* pszCopy = static_cast<char*>(malloc(sText.size() + 1));
	if (pszCopy != nullptr)
	{
		memcpy(pszCopy, sText.c_str(), sText.size() + 1);
	}
	return pszCopy;
}

// Fills the result record from a step: result code, log, IR and (on success) the kernels. Null
// when out of memory, after releasing what was attached.
OCLCompiledProgram* Finish(OCLCompilerArgs* psArgs, StepResult sStep, uint32_t ui32Tag)
{
	OCLCompiledProgram* psProgram = psArgs->psResult;
	psProgram->ui32Tag = ui32Tag;
	psProgram->ui32BinaryVersion = OCL_PROGRAM_BINARY_VERSION;
	psProgram->i32ResultCode = sStep.i32Code;
	bool bOK = true;
	if (sStep.i32Code == OCL_COMPILE_OK && !sStep.aui8IR.empty())
	{
		psProgram->pui8IR = static_cast<uint8_t*>(malloc(sStep.aui8IR.size()));
		bOK = psProgram->pui8IR != nullptr;
		if (bOK)
		{
			memcpy(psProgram->pui8IR, sStep.aui8IR.data(), sStep.aui8IR.size());
			psProgram->ui32IRSize = uint32_t(sStep.aui8IR.size());
			bOK = clc::DescribeKernels(sStep.aui8IR, psArgs->ui32MaxTemps, psProgram, &sStep.sLog);
		}
	}
	psProgram->pszLog = bOK ? HeapText(sStep.sLog) : nullptr;
	if (!bOK || psProgram->pszLog == nullptr)
	{
		psProgram->ui32OwnedByRuntime = 0;
		OCLFreeCompiledProgramParts(psProgram, nullptr);
		psProgram->i32ResultCode = OCL_COMPILE_OUT_OF_MEMORY;
		psProgram->pszLog = nullptr;
	}
	return psProgram;
}

// An executable's calls are all resolved: each goes to a function it defines or to one of the
// device's own. A step that made one that is not fails, its log naming what is missing.
void RequireResolved(StepResult* psStep)
{
	if (psStep->i32Code == OCL_COMPILE_OK && !clc::CheckResolved(psStep->aui8IR, &psStep->sLog))
	{
		psStep->i32Code = OCL_COMPILE_BACKEND_ERROR;
	}
}

// The source (or headers) of a compile or build, or the options' refusal.
OCLCompiledProgram* CompileFromArgs(OCLCompilerArgs* psArgs, uint32_t ui32Tag)
{
	StepResult sStep;
	std::vector<std::string> asArgs;
	if (psArgs->psResult == nullptr || psArgs->ppvInputs == nullptr || psArgs->ppvInputs[0] == nullptr)
	{
		return nullptr;
	}
	if (psArgs->bSPIRInput)
	{
		sStep.i32Code = OCL_COMPILE_BACKEND_ERROR;
		sStep.sLog = "error: SPIR binaries are not supported by this compiler\n";
		return Finish(psArgs, std::move(sStep), ui32Tag);
	}
	sStep.i32Code =
		clc::ParseCompileOptions(psArgs->pszOptions != nullptr ? psArgs->pszOptions : "", &asArgs, &sStep.sLog);
	if (sStep.i32Code != OCL_COMPILE_OK)
	{
		return Finish(psArgs, std::move(sStep), ui32Tag);
	}
	if (psArgs->bOptimisationOff)
	{
		asArgs.push_back("-cl-opt-disable");
	}
	if (psArgs->ui32GenerateDebugInfo)
	{
		asArgs.push_back("-g");
	}
	std::vector<clc::Header> asHeaders;
	for (uint32_t i = 0; i < psArgs->ui32NumHeaders; i++)
	{
		if (psArgs->ppszHeaderIncludeNames == nullptr || psArgs->ppszHeaderIncludeNames[i] == nullptr ||
		    psArgs->ppszHeaderSources == nullptr || psArgs->ppszHeaderSources[i] == nullptr)
		{
			sStep.i32Code = OCL_COMPILE_BACKEND_ERROR;
			sStep.sLog = "error: header " + std::to_string(i) + " has no name or no source\n";
			return Finish(psArgs, std::move(sStep), ui32Tag);
		}
		asHeaders.push_back({psArgs->ppszHeaderIncludeNames[i],
		                     std::string(psArgs->ppszHeaderSources[i], psArgs->pui32HeaderLengths[i])});
	}
	const char* pszSource = static_cast<const char*>(psArgs->ppvInputs[0]);
	sStep = clc::CompileSource(std::string(pszSource, psArgs->ui32InputSize), asHeaders, asArgs);
	if (ui32Tag == OCL_TAG_BEXE)
	{
		RequireResolved(&sStep);
	}
	return Finish(psArgs, std::move(sStep), ui32Tag);
}

// Little-endian writer of the device program binary.
class Writer
{
public:
	void U32(uint32_t ui32Value)
	{
		for (int i = 0; i < 4; i++)
		{
			m_aui8Bytes.push_back(uint8_t(ui32Value >> (8 * i)));
		}
	}
	void U16(uint16_t ui16Value)
	{
		m_aui8Bytes.push_back(uint8_t(ui16Value));
		m_aui8Bytes.push_back(uint8_t(ui16Value >> 8));
	}
	void Bytes(const void* pvBytes, size_t uiSize)
	{
		const auto* pui8Bytes = static_cast<const uint8_t*>(pvBytes);
		m_aui8Bytes.insert(m_aui8Bytes.end(), pui8Bytes, pui8Bytes + uiSize);
	}
	void Text(const char* pszText)
	{
		const char* pszValue = pszText != nullptr ? pszText : "";
		Bytes(pszValue, strlen(pszValue) + 1);
	}
	void Words(const uint32_t* pui32Words, uint32_t ui32Count)
	{
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			U32(pui32Words != nullptr ? pui32Words[i] : 0);
		}
	}
	std::vector<uint8_t>& Data() { return m_aui8Bytes; }

private:
	std::vector<uint8_t> m_aui8Bytes;
};

void WriteArgument(Writer& w, const OCLKernelArgDesc& sArg)
{
	w.U32(sArg.ui32Word0);
	w.Words(&sArg.ui32ElementSize, 4);  // element size, vector width, pointer flag, by-value flag
	const uint32_t aui32Words[5] = {sArg.ui32Kind, sArg.ui32AddressQualifier, sArg.bSpilled,
	                                sArg.ui32AccessQualifier, sArg.ui32TypeQualifier};
	w.Words(aui32Words, 5);
	w.Text(sArg.pszTypeName);
	w.Text(sArg.pszName);
	w.Words(sArg.aui32Words14, 3);
	w.U32(sArg.bUsed);
}

bool WriteKernel(Writer& w, const OCLKernelDesc& sDesc)
{
	w.Text(sDesc.pszName);
	w.U32(sDesc.ui32NumArgs);
	for (uint32_t i = 0; i < sDesc.ui32NumArgs; i++)
	{
		WriteArgument(w, sDesc.psArgs[i]);
	}
	w.Words(sDesc.aui32ReqdWorkGroupSize, 3);
	w.U32(sDesc.ui32PrintfCount);
	for (uint32_t i = 0; i < sDesc.ui32PrintfCount; i++)
	{
		const char* pszFormat = sDesc.ppszPrintfStrings[i];
		w.U32(uint32_t(strlen(pszFormat) + 1));
		w.Text(pszFormat);
	}
	w.U32(sDesc.ui32AuxWordCount);
	if (sDesc.ui32AuxWordCount > 0)
	{
		w.Words(sDesc.pui32AuxWords, sDesc.ui32AuxWordCount);
		w.Words(sDesc.pui32AuxMask, (sDesc.ui32AuxWordCount + 31) / 32);
	}
	for (uint16_t ui16Register : sDesc.aui16InputRegisters)
	{
		w.U16(ui16Register);
	}
	w.U32(sDesc.ui32ConstantDMARegister);
	w.U32(sDesc.ui32EntryCount);
	w.Bytes(sDesc.pui64Entries, size_t(sDesc.ui32EntryCount) * 8);
	w.U32(sDesc.ui32SpilledArrayCount);
	for (uint32_t i = 0; i < sDesc.ui32SpilledArrayCount; i++)
	{
		w.U32(sDesc.psSpilledArrays[i].ui32Id);
		w.U32(sDesc.psSpilledArrays[i].ui32Size);
		w.Bytes(sDesc.psSpilledArrays[i].pui8Bytes, sDesc.psSpilledArrays[i].ui32Size);
	}
	w.U32(sDesc.ui32Flags);
	w.U32(sDesc.ui32Word8);
	w.U32(sDesc.ui32Word12);
	w.U32(sDesc.ui32ImageCount);
	w.Words(sDesc.pui32ImageArgs, sDesc.ui32ImageCount);
	w.U32(sDesc.ui32PairCount);
	w.Words(sDesc.pui32PairSamplerArgs, sDesc.ui32PairCount);
	w.Words(sDesc.pui32PairImages, sDesc.ui32PairCount);
	w.Words(sDesc.pui32ImageWords, sDesc.ui32ImageCount);
	w.Words(sDesc.pui32PairWords, sDesc.ui32PairCount);
	w.U32(sDesc.ui32ConstantCount);
	w.U32(sDesc.ui32SecondConstantCount);
	w.Bytes(sDesc.psConstants,
	        (size_t(sDesc.ui32ConstantCount) + sDesc.ui32SecondConstantCount) * sizeof(OCLKernelConstant));
	const uint32_t ui32Size = LMCVaridexWriteHWBinary(sDesc.psHWShader, nullptr, 0);
	if (ui32Size == 0)
	{
		return false;
	}
	std::vector<uint8_t>& aui8Data = w.Data();
	const size_t uiAt = aui8Data.size();
	aui8Data.resize(uiAt + ui32Size);
	return LMCVaridexWriteHWBinary(sDesc.psHWShader, aui8Data.data() + uiAt, ui32Size) == ui32Size;
}


// A kernel's code: its name, its argument count, the bytes a variant is specialised on, then a
// fixed pad. The same kernel always gets the same code. Its counts are the facts found in its IR
// when it was described (temporaries, scratch per work-group, static local memory); the code
// keeps no scratch of a whole dispatch.
bool AttachShader(OCLKernelDesc* psDesc, const std::vector<uint8_t>& aui8Specialised)
{
	static const clc::KernelFacts kNoFacts = {clc::kMinTemps, 0, 0};
	const auto* psFacts = psDesc->pvModuleBlock14 != nullptr
	                          ? static_cast<const clc::KernelFacts*>(psDesc->pvModuleBlock14)
	                          : &kNoFacts;
	const std::string sName = psDesc->pszName != nullptr ? psDesc->pszName : "";
	std::vector<uint8_t> aui8Code(sName.c_str(), sName.c_str() + sName.size() + 1);
	const uint8_t* pui8Count = reinterpret_cast<const uint8_t*>(&psDesc->ui32NumArgs);
	aui8Code.insert(aui8Code.end(), pui8Count, pui8Count + 4);
	aui8Code.insert(aui8Code.end(), aui8Specialised.begin(), aui8Specialised.end());
	aui8Code.resize(aui8Code.size() + kCodePad, 0);
	auto* psShader = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
	auto* pui8Code = static_cast<uint8_t*>(malloc(aui8Code.size()));
	if (psShader == nullptr || pui8Code == nullptr)
	{
		free(psShader);
		free(pui8Code);
		return false;
	}
	memcpy(pui8Code, aui8Code.data(), aui8Code.size());
	psShader->ui32CodeSizeInBytes = uint32_t(aui8Code.size());
	psShader->pui8Code = pui8Code;
	psShader->ui32TempRegisterCount = psFacts->ui32Temps;
	psShader->ui32ScratchSizeInBytes = psFacts->ui32ScratchPerGroup;
	psShader->ui32StaticLocalSize = psFacts->ui32StaticLocal;
	psShader->ui32SharedRegisterCount = psDesc->ui32NumArgs;
	// One program, entered at the start of the code, and no shared-update program.
	psShader->ui32ProgramCount = 1;
	psShader->ui32MainEntryOffset = 0;
	psDesc->psHWShader = psShader;
	return true;
}

// The run-time constants of a recompile, as little-endian words: for each argument whose fact
// holds, its index and fact kind, then the fact (a constant's bytes, an image's width and height,
// a __local size; nothing for a buffer nothing aliases); then "LOCL" and the local size; then,
// when the global geometry holds, "GEOM", the global size and the offsets.
std::vector<uint8_t> RunTimeConstants(const OCLRecompileInfo& sTask)
{
	Writer w;
	for (uint32_t i = 0; sTask.psArgs != nullptr && i < sTask.ui32NumArgs; i++)
	{
		const OCLRecompileArg& sArg = sTask.psArgs[i];
		if (!sArg.bTracked || !sArg.bHolds || sArg.ui32FactKind == OCL_RECOMPILE_FACT_NONE)
		{
			continue;
		}
		w.U32(i);
		w.U32(sArg.ui32FactKind);
		switch (sArg.ui32FactKind)
		{
		case OCL_RECOMPILE_FACT_CONSTANT:
			w.U32(sArg.ui32ValueSize);
			w.Bytes(sArg.pvValue, sArg.pvValue != nullptr ? sArg.ui32ValueSize : 0);
			break;
		case OCL_RECOMPILE_FACT_IMAGE_DIM:
			w.U32(sArg.ui32Fact1);
			w.U32(sArg.ui32Fact2);
			break;
		case OCL_RECOMPILE_FACT_LOCAL_SIZE:
			w.U32(sArg.ui32Fact1);
			break;
		default:
			break;
		}
	}
	w.U32(OCL_TAG_WORD('L', 'O', 'C', 'L'));
	w.Words(&sTask.aui32Geometry[OCL_RECOMPILE_GEOM_LOCAL], 3);
	if (sTask.bGeometryHolds)
	{
		w.U32(OCL_TAG_WORD('G', 'E', 'O', 'M'));
		w.Words(&sTask.aui32Geometry[OCL_RECOMPILE_GEOM_GLOBAL], 6);
	}
	return std::move(w.Data());
}

}  // namespace

extern "C" {

CLCOMPILER_EXPORT uint32_t OCLInitCompiler(void) { return clc::FrontEndAvailable() ? 1 : 0; }

CLCOMPILER_EXPORT void OCLShutDownCompiler(void) {}

CLCOMPILER_EXPORT OCLCompiledProgram* OCLCompileProgram(OCLCompilerArgs* psArgs)
{
	Count(kCountCompile);
	return CompileFromArgs(psArgs, OCL_TAG_BOBJ);
}

CLCOMPILER_EXPORT OCLCompiledProgram* OCLBuildProgram(OCLCompilerArgs* psArgs)
{
	Count(kCountBuild);
	return CompileFromArgs(psArgs, OCL_TAG_BEXE);
}

CLCOMPILER_EXPORT OCLCompiledProgram* OCLLinkProgram(OCLCompilerArgs* psArgs)
{
	Count(kCountLink);
	if (psArgs->psResult == nullptr || psArgs->ppvInputs == nullptr)
	{
		return nullptr;
	}
	StepResult sStep;
	bool bLibrary = false;
	if (!clc::ParseLinkOptions(psArgs->pszOptions != nullptr ? psArgs->pszOptions : "", &bLibrary, &sStep.sLog))
	{
		sStep.i32Code = OCL_COMPILE_INVALID_OPTIONS;
		return Finish(psArgs, std::move(sStep), OCL_TAG_BEXE);
	}
	std::vector<std::vector<uint8_t>> aaui8Inputs;
	for (uint32_t i = 0; i < psArgs->ui32InputSize; i++)
	{
		const auto* psInput = static_cast<const OCLCompiledProgram*>(psArgs->ppvInputs[i]);
		if (psInput == nullptr || psInput->pui8IR == nullptr)
		{
			sStep.i32Code = OCL_COMPILE_BACKEND_ERROR;
			sStep.sLog = "error: input " + std::to_string(i) + " holds no IR\n";
			return Finish(psArgs, std::move(sStep), bLibrary ? OCL_TAG_BLIB : OCL_TAG_BEXE);
		}
		aaui8Inputs.emplace_back(psInput->pui8IR, psInput->pui8IR + psInput->ui32IRSize);
	}
	// A library may leave calls to the link that uses it.
	sStep = clc::LinkIR(aaui8Inputs);
	if (!bLibrary)
	{
		RequireResolved(&sStep);
	}
	return Finish(psArgs, std::move(sStep), bLibrary ? OCL_TAG_BLIB : OCL_TAG_BEXE);
}

// A variant of the record's kernel: its IR described again, only that kernel kept, and its code
// made with the run-time constants the record holds folded in. 1 made, 0 not (the result record
// is then left empty).
CLCOMPILER_EXPORT uint32_t OCLRecompileKernel(OCLCompilerArgs* psArgs, void* pvRecompileTask)
{
	Count(kCountRecompile);
	uint32_t ui32ToFail = g_ui32RecompilesToFail.load();
	while (ui32ToFail != 0 && !g_ui32RecompilesToFail.compare_exchange_weak(ui32ToFail, ui32ToFail - 1))
	{
	}
	if (ui32ToFail != 0)
	{
		return 0;
	}
	const auto* psTask = static_cast<const OCLRecompileInfo*>(pvRecompileTask);
	if (psArgs == nullptr || psArgs->psResult == nullptr || psTask == nullptr || psTask->pszKernelName == nullptr ||
	    psTask->pui8RecompileInput == nullptr || psTask->ui32RecompileInputSize == 0)
	{
		return 0;
	}
	OCLCompiledProgram* psProgram = psArgs->psResult;
	const std::vector<uint8_t> aui8IR(psTask->pui8RecompileInput,
	                                  psTask->pui8RecompileInput + psTask->ui32RecompileInputSize);
	std::string sLog;
	if (!clc::CheckIR(aui8IR, &sLog) || !clc::DescribeKernels(aui8IR, psArgs->ui32MaxTemps, psProgram, &sLog))
	{
		OCLFreeCompiledProgramParts(psProgram, nullptr);
		return 0;
	}
	// Only the recompiled kernel stays, as the program's first.
	uint32_t ui32Kept = psProgram->ui32NumKernels;
	for (uint32_t i = 0; i < psProgram->ui32NumKernels; i++)
	{
		const char* pszName = psProgram->psKernels[i].pszName;
		if (ui32Kept == psProgram->ui32NumKernels && pszName != nullptr && strcmp(pszName, psTask->pszKernelName) == 0)
		{
			ui32Kept = i;
		}
	}
	if (ui32Kept == psProgram->ui32NumKernels)
	{
		OCLFreeCompiledProgramParts(psProgram, nullptr);
		return 0;
	}
	for (uint32_t i = 0; i < psProgram->ui32NumKernels; i++)
	{
		if (i != ui32Kept)
		{
			OCLFreeKernelDescParts(&psProgram->psKernels[i], nullptr);
		}
	}
	if (ui32Kept != 0)
	{
		psProgram->psKernels[0] = psProgram->psKernels[ui32Kept];
		memset(&psProgram->psKernels[ui32Kept], 0, sizeof(OCLKernelDesc));
	}
	psProgram->ui32NumKernels = 1;
	psProgram->ui32Tag = OCL_TAG_BEXE;
	psProgram->ui32BinaryVersion = OCL_PROGRAM_BINARY_VERSION;
	psProgram->i32ResultCode = OCL_COMPILE_OK;
	psProgram->bVariant = 1;
	psProgram->pszLog = HeapText("");
	if (psProgram->pszLog == nullptr || !AttachShader(&psProgram->psKernels[0], RunTimeConstants(*psTask)))
	{
		OCLFreeCompiledProgramParts(psProgram, nullptr);
		return 0;
	}
	return 1;
}

CLCOMPILER_EXPORT uint32_t OCLFinaliseKernel(OCLCompilerArgs*, OCLCompiledProgram* psProgram, uint32_t ui32Index)
{
	Count(kCountFinalise);
	if (psProgram == nullptr || ui32Index >= psProgram->ui32NumKernels)
	{
		return 1;
	}
	OCLKernelDesc* psDesc = &psProgram->psKernels[ui32Index];
	if (psDesc->psHWShader != nullptr)
	{
		return 0;
	}
	return AttachShader(psDesc, {}) ? 0 : 1;
}

CLCOMPILER_EXPORT uint8_t* OCLCreateVSCBinary(OCLCompiledProgram* psProgram, uint32_t* pui32Size)
{
	if (psProgram == nullptr || pui32Size == nullptr)
	{
		return nullptr;
	}
	Writer w;
	w.U32(psProgram->ui32Tag);
	if (psProgram->ui32Tag == OCL_TAG_BOBJ || psProgram->ui32Tag == OCL_TAG_BLIB)
	{
		// A compiled object or library travels as its tag and its IR.
		w.Bytes(psProgram->pui8IR, psProgram->ui32IRSize);
	}
	else
	{
		w.U32(OCL_PROGRAM_BINARY_VERSION);
		w.U32(psProgram->ui32NumKernels);
		w.U32(psProgram->ui32ProgramWord);
		w.U32(psProgram->ui32IRSize);
		w.Bytes(psProgram->pui8IR, psProgram->ui32IRSize);
		w.U32(psProgram->ui32ProgramKey);
		for (uint32_t i = 0; i < psProgram->ui32NumKernels; i++)
		{
			if (!WriteKernel(w, psProgram->psKernels[i]))
			{
				return nullptr;
			}
		}
	}
	auto* pui8Binary = static_cast<uint8_t*>(malloc(w.Data().size()));
	if (pui8Binary == nullptr)
	{
		return nullptr;
	}
	memcpy(pui8Binary, w.Data().data(), w.Data().size());
	*pui32Size = uint32_t(w.Data().size());
	return pui8Binary;
}

CLCOMPILER_EXPORT void OCLFreeCompiledProgram(OCLCompiledProgram* psProgram)
{
	if (psProgram == nullptr)
	{
		return;
	}
	OCLFreeCompiledProgramParts(psProgram, nullptr);
	free(psProgram);
}

CLCOMPILER_EXPORT void OCLTestFailRecompiles(uint32_t ui32Count) { g_ui32RecompilesToFail = ui32Count; }

CLCOMPILER_EXPORT uint32_t OCLTestCallCount(const char* pszEntryPoint)
{
	for (uint32_t i = 0; pszEntryPoint != nullptr && i < kCountedEntries; i++)
	{
		if (strcmp(pszEntryPoint, kCountedNames[i]) == 0)
		{
			return g_aui32Calls[i];
		}
	}
	return 0;
}

}  // extern "C"
