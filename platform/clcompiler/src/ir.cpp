// The IR side of the module (LLVM 14): reading the front end's bitcode, linking modules, and the
// kernel descriptions taken from each kernel's OpenCL metadata.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <llvm/ADT/StringRef.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include "module_internal.h"

namespace clc {
namespace {

llvm::Expected<std::unique_ptr<llvm::Module>> Parse(const std::vector<uint8_t>& aui8IR, llvm::LLVMContext& sContext)
{
	llvm::StringRef sBytes(reinterpret_cast<const char*>(aui8IR.data()), aui8IR.size());
	return llvm::parseBitcodeFile(llvm::MemoryBufferRef(sBytes, "program"), sContext);
}

std::string ErrorText(llvm::Error sError)
{
	std::string sText;
	llvm::handleAllErrors(std::move(sError), [&](const llvm::ErrorInfoBase& sInfo) { sText += sInfo.message(); });
	return sText;
}

// The program's IR as a module, or null with the log saying why it cannot be read.
std::unique_ptr<llvm::Module> ReadIR(const std::vector<uint8_t>& aui8IR, llvm::LLVMContext& sContext,
                                     std::string* psLog)
{
	auto sModule = Parse(aui8IR, sContext);
	if (!sModule)
	{
		*psLog += "error: the program's IR cannot be read: " + ErrorText(sModule.takeError()) + "\n";
		return nullptr;
	}
	return std::move(*sModule);
}

// The device's own functions, which no program defines: the OpenCL C built-ins (overloaded, so
// their names are mangled), the front end's helpers ("__" names), printf and LLVM's intrinsics.
bool IsDeviceFunction(const llvm::Function& sFunction)
{
	const llvm::StringRef sName = sFunction.getName();
	return sFunction.isIntrinsic() || sName.startswith("_Z") || sName.startswith("__") || sName == "printf";
}

std::vector<uint8_t> Bitcode(const llvm::Module& sModule)
{
	llvm::SmallVector<char, 0> acBytes;
	llvm::raw_svector_ostream sStream(acBytes);
	llvm::WriteBitcodeToFile(sModule, sStream);
	return std::vector<uint8_t>(acBytes.begin(), acBytes.end());
}

char* HeapText(llvm::StringRef sText)
{
	char* pszCopy = static_cast<char*>(malloc(sText.size() + 1));
	if (pszCopy != nullptr)
	{
		memcpy(pszCopy, sText.data(), sText.size());
		pszCopy[sText.size()] = '\0';
	}
	return pszCopy;
}

// The i-th string of a kernel_arg_* metadata node, empty when missing.
llvm::StringRef MetaText(const llvm::Function& sKernel, const char* pszKind, unsigned uiIndex)
{
	const llvm::MDNode* psNode = sKernel.getMetadata(pszKind);
	if (psNode == nullptr || uiIndex >= psNode->getNumOperands())
	{
		return "";
	}
	const auto* psText = llvm::dyn_cast<llvm::MDString>(psNode->getOperand(uiIndex));
	return psText != nullptr ? psText->getString() : "";
}

uint32_t MetaWord(const llvm::MDNode* psNode, unsigned uiIndex)
{
	if (psNode == nullptr || uiIndex >= psNode->getNumOperands())
	{
		return 0;
	}
	const auto* psValue = llvm::mdconst::dyn_extract<llvm::ConstantInt>(psNode->getOperand(uiIndex));
	return psValue != nullptr ? uint32_t(psValue->getZExtValue()) : 0;
}

struct KindName
{
	const char* pszType;
	uint32_t ui32Kind;
};
const KindName kKinds[] = {
	{"image1d_t", OCL_ARG_KIND_IMAGE1D},         {"image1d_buffer_t", OCL_ARG_KIND_IMAGE1D_BUFFER},
	{"image1d_array_t", OCL_ARG_KIND_IMAGE1D_ARRAY}, {"image2d_t", OCL_ARG_KIND_IMAGE2D},
	{"image2d_array_t", OCL_ARG_KIND_IMAGE2D_ARRAY}, {"image3d_t", OCL_ARG_KIND_IMAGE3D},
	{"sampler_t", OCL_ARG_KIND_SAMPLER},
};

uint32_t KindOf(llvm::StringRef sType)
{
	for (const KindName& sKind : kKinds)
	{
		if (sType == sKind.pszType)
		{
			return sKind.ui32Kind;
		}
	}
	return OCL_ARG_KIND_DATA;
}

uint32_t AccessOf(llvm::StringRef sAccess)
{
	if (sAccess == "read_only")
	{
		return OCL_ARG_ACCESS_READ_ONLY;
	}
	if (sAccess == "write_only")
	{
		return OCL_ARG_ACCESS_WRITE_ONLY;
	}
	return sAccess == "read_write" ? OCL_ARG_ACCESS_READ_WRITE : OCL_ARG_ACCESS_NONE;
}

uint32_t TypeQualifierOf(llvm::StringRef sQualifiers)
{
	// CL_KERNEL_ARG_TYPE_CONST, _RESTRICT, _VOLATILE.
	uint32_t ui32Bits = 0;
	llvm::SmallVector<llvm::StringRef, 4> asWords;
	sQualifiers.split(asWords, ' ', -1, false);
	for (llvm::StringRef sWord : asWords)
	{
		ui32Bits |= sWord == "const" ? 1u : sWord == "restrict" ? 2u : sWord == "volatile" ? 4u : 0u;
	}
	return ui32Bits;
}

// Element size and vector width of a data type; a three-element vector takes four elements' room.
void SizeOf(const llvm::DataLayout& sLayout, llvm::Type* psType, uint32_t* pui32Size, uint32_t* pui32Width)
{
	if (auto* psVector = llvm::dyn_cast<llvm::FixedVectorType>(psType))
	{
		const uint32_t ui32Count = psVector->getNumElements();
		*pui32Size = uint32_t(sLayout.getTypeAllocSize(psVector->getElementType()));
		*pui32Width = ui32Count == 3 ? 4 : ui32Count;
		return;
	}
	*pui32Size = psType->isSized() ? uint32_t(sLayout.getTypeAllocSize(psType)) : 0;
	*pui32Width = 1;
}

// The kernel and every defined function it calls, directly or not, the kernel first.
std::vector<const llvm::Function*> ReachedFunctions(const llvm::Function& sKernel)
{
	std::vector<const llvm::Function*> apsReached;
	std::set<const llvm::Function*> sSeen = {&sKernel};
	std::vector<const llvm::Function*> apsWork = {&sKernel};
	while (!apsWork.empty())
	{
		const llvm::Function* psFunction = apsWork.back();
		apsWork.pop_back();
		apsReached.push_back(psFunction);
		for (const llvm::BasicBlock& sBlock : *psFunction)
		{
			for (const llvm::Instruction& sInst : sBlock)
			{
				const auto* psCall = llvm::dyn_cast<llvm::CallInst>(&sInst);
				const llvm::Function* psCallee = psCall != nullptr ? psCall->getCalledFunction() : nullptr;
				if (psCallee != nullptr && !psCallee->isDeclaration() && sSeen.insert(psCallee).second)
				{
					apsWork.push_back(psCallee);
				}
			}
		}
	}
	return apsReached;
}

// The format strings of the printf calls of the functions a kernel reaches.
std::vector<std::string> PrintfStrings(const std::vector<const llvm::Function*>& apsFunctions)
{
	std::vector<std::string> asStrings;
	for (const llvm::Function* psFunction : apsFunctions)
	{
		for (const llvm::BasicBlock& sBlock : *psFunction)
		{
			for (const llvm::Instruction& sInst : sBlock)
			{
				const auto* psCall = llvm::dyn_cast<llvm::CallInst>(&sInst);
				const llvm::Function* psCallee = psCall != nullptr ? psCall->getCalledFunction() : nullptr;
				if (psCallee == nullptr || psCallee->getName() != "printf" || psCall->arg_size() == 0)
				{
					continue;
				}
				const auto* psGlobal =
					llvm::dyn_cast<llvm::GlobalVariable>(psCall->getArgOperand(0)->stripPointerCasts());
				const auto* psData = psGlobal != nullptr && psGlobal->hasInitializer()
				                         ? llvm::dyn_cast<llvm::ConstantDataSequential>(psGlobal->getInitializer())
				                         : nullptr;
				if (psData != nullptr && psData->isString())
				{
					asStrings.push_back(psData->getAsString().str());
				}
			}
		}
	}
	return asStrings;
}

// True when an instruction of one of the functions uses the value, directly or through constant
// expressions.
bool UsedIn(const llvm::Value& sValue, const std::set<const llvm::Function*>& sFunctions)
{
	for (const llvm::User* psUser : sValue.users())
	{
		if (const auto* psInst = llvm::dyn_cast<llvm::Instruction>(psUser))
		{
			if (sFunctions.count(psInst->getFunction()) != 0)
			{
				return true;
			}
		}
		else if (llvm::isa<llvm::Constant>(psUser) && UsedIn(*psUser, sFunctions))
		{
			return true;
		}
	}
	return false;
}

uint64_t AlignUp(uint64_t uiValue, uint64_t uiAlign)
{
	return uiAlign > 1 ? (uiValue + uiAlign - 1) / uiAlign * uiAlign : uiValue;
}

// The largest work-group the device runs: scratch per work-group holds every work-item's arrays.
constexpr uint64_t kMaxWorkGroupItems = 512;
constexpr uint32_t kLocalAddressSpace = 3;

// The stand-in's hardware facts of a kernel, from the functions it reaches: a temporary register
// per four instructions above the minimum (within the limit); scratch for the private arrays of
// every work-item of the largest work-group; the __local variables laid out one after another at
// their alignment, in 32-bit registers.
KernelFacts KernelFactsOf(const llvm::DataLayout& sLayout, const llvm::Module& sModule,
                          const std::vector<const llvm::Function*>& apsFunctions, uint32_t ui32MaxTemps)
{
	uint64_t uiInstructions = 0;
	uint64_t uiPrivateBytes = 0;
	for (const llvm::Function* psFunction : apsFunctions)
	{
		for (const llvm::BasicBlock& sBlock : *psFunction)
		{
			uiInstructions += sBlock.size();
			for (const llvm::Instruction& sInst : sBlock)
			{
				const auto* psAlloca = llvm::dyn_cast<llvm::AllocaInst>(&sInst);
				if (psAlloca == nullptr || !psAlloca->getAllocatedType()->isArrayTy())
				{
					continue;
				}
				const llvm::Optional<llvm::TypeSize> sSize = psAlloca->getAllocationSizeInBits(sLayout);
				uiPrivateBytes += sSize.hasValue() ? AlignUp(sSize->getFixedSize() / 8, 4) : 0;
			}
		}
	}
	const std::set<const llvm::Function*> sFunctions(apsFunctions.begin(), apsFunctions.end());
	uint64_t uiLocalBytes = 0;
	for (const llvm::GlobalVariable& sGlobal : sModule.globals())
	{
		if (sGlobal.getAddressSpace() != kLocalAddressSpace || !UsedIn(sGlobal, sFunctions))
		{
			continue;
		}
		uiLocalBytes = AlignUp(uiLocalBytes, sGlobal.getAlign().valueOrOne().value()) +
		               sLayout.getTypeAllocSize(sGlobal.getValueType()).getFixedSize();
	}
	const uint32_t ui32Limit = ui32MaxTemps != 0 ? ui32MaxTemps : kDefaultMaxTemps;
	const uint64_t uiTemps = kMinTemps + uiInstructions / 4;
	const uint64_t uiScratch = uiPrivateBytes * kMaxWorkGroupItems;
	const uint64_t uiLocal = (uiLocalBytes + 3) / 4;
	return {uint32_t(uiTemps < ui32Limit ? uiTemps : ui32Limit),
	        uint32_t(uiScratch < UINT32_MAX ? uiScratch : UINT32_MAX),
	        uint32_t(uiLocal < UINT32_MAX ? uiLocal : UINT32_MAX)};
}

bool DescribeArgument(const llvm::DataLayout& sLayout, const llvm::Function& sKernel, unsigned uiIndex,
                      OCLKernelArgDesc* psArg)
{
	const llvm::Argument* psValue = sKernel.getArg(uiIndex);
	const llvm::StringRef sType = MetaText(sKernel, "kernel_arg_type", uiIndex);
	psArg->ui32Kind = KindOf(sType);
	psArg->ui32AddressQualifier = MetaWord(sKernel.getMetadata("kernel_arg_addr_space"), uiIndex);
	psArg->ui32AccessQualifier = AccessOf(MetaText(sKernel, "kernel_arg_access_qual", uiIndex));
	psArg->ui32TypeQualifier = TypeQualifierOf(MetaText(sKernel, "kernel_arg_type_qual", uiIndex));
	psArg->bUsed = psValue->use_empty() ? 0 : 1;
	if (psArg->ui32Kind == OCL_ARG_KIND_DATA)
	{
		llvm::Type* psType = psValue->getType();
		if (psValue->hasByValAttr())
		{
			// A structure passed by value travels as a pointer to a copy.
			psArg->bPointer = 1;
			psArg->bByValue = 1;
			psType = psValue->getParamByValType();
		}
		else if (auto* psPointer = llvm::dyn_cast<llvm::PointerType>(psType))
		{
			psArg->bPointer = 1;
			psType = psPointer->getPointerElementType();
		}
		else
		{
			psArg->bByValue = 1;
		}
		SizeOf(sLayout, psType, &psArg->ui32ElementSize, &psArg->ui32VectorWidth);
	}
	else
	{
		psArg->ui32ElementSize = 4;
		psArg->ui32VectorWidth = 1;
	}
	// The texts are kept only when the program was built for argument information, which the
	// front end shows by naming the arguments.
	if (sKernel.getMetadata("kernel_arg_name") == nullptr)
	{
		return true;
	}
	psArg->pszTypeName = HeapText(sType);
	psArg->pszName = HeapText(MetaText(sKernel, "kernel_arg_name", uiIndex));
	return psArg->pszTypeName != nullptr && psArg->pszName != nullptr;
}

// The in-register constants the stand-in's code reads, in register order: the work dimension,
// the global and local sizes and the global offsets; per used argument its buffer address (low,
// then high word), its __local offset, its by-value words, or its image's width and height; for a
// kernel with printf strings the printf buffer's address (high, low) and size; for a kernel
// with scratch the scratch buffer's address (low, high); and the four sampler state words of each
// image/sampler pair.
bool DescribeConstants(OCLKernelDesc* psDesc, bool bPrintf, bool bScratch)
{
	enum : uint32_t { kArgument = 1, kImageProperty = 3, kSamplerState = 8, kScratchAddress = 10, kWorkItem = 12 };
	std::vector<OCLKernelConstant> asConstants;
	const auto Add = [&](uint32_t ui32Kind, uint32_t ui32Index, uint32_t ui32Property, uint32_t ui32Value,
	                     uint32_t ui32Component) {
		OCLKernelConstant sConstant = {};
		sConstant.aui32Words[0] = ui32Index;
		sConstant.aui32Words[2] = ui32Property;
		sConstant.aui32Words[4] = ui32Value;
		sConstant.aui32Words[5] = ui32Component;
		sConstant.aui32Words[10] = ui32Kind;
		asConstants.push_back(sConstant);
	};
	for (uint32_t ui32Item : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 16u, 17u, 18u})
	{
		Add(kWorkItem, 0, 0, ui32Item, 0);
	}
	for (uint32_t i = 0; i < psDesc->ui32NumArgs; i++)
	{
		const OCLKernelArgDesc& sArg = psDesc->psArgs[i];
		if (!sArg.bUsed)
		{
			continue;
		}
		if (sArg.ui32Kind <= OCL_ARG_KIND_IMAGE3D)
		{
			Add(kImageProperty, i, 1, 0, 0);
			Add(kImageProperty, i, 2, 0, 0);
		}
		else if (sArg.ui32Kind != OCL_ARG_KIND_DATA)
		{
			continue;
		}
		else if (sArg.bPointer && sArg.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL)
		{
			Add(kArgument, 0, 0, i, 0);
		}
		else if (sArg.bPointer)
		{
			Add(kArgument, 0, 0, i, 1);
			Add(kArgument, 0, 0, i, 0);
		}
		else
		{
			const uint32_t ui32Step = sArg.ui32ElementSize == 8 ? 4 : sArg.ui32ElementSize;
			const uint32_t ui32Words = ui32Step != 0 ? sArg.ui32ElementSize * sArg.ui32VectorWidth / ui32Step : 0;
			for (uint32_t c = 0; c < ui32Words && c < 16; c++)
			{
				Add(kArgument, 0, 0, i, c);
			}
		}
	}
	if (bPrintf)
	{
		for (uint32_t ui32Item : {21u, 22u, 23u})
		{
			Add(kWorkItem, 0, 0, ui32Item, 0);
		}
	}
	if (bScratch)
	{
		Add(kScratchAddress, 0, 0, 0, 1);
		Add(kScratchAddress, 0, 0, 0, 0);
	}
	for (uint32_t ui32Pair = 0; ui32Pair < psDesc->ui32PairCount; ui32Pair++)
	{
		for (uint32_t ui32Word = 0; ui32Word < 4; ui32Word++)
		{
			Add(kSamplerState, ui32Pair, ui32Word, 0, 0);
		}
	}
	psDesc->psConstants = static_cast<OCLKernelConstant*>(calloc(asConstants.size(), sizeof(OCLKernelConstant)));
	if (psDesc->psConstants == nullptr)
	{
		return false;
	}
	memcpy(psDesc->psConstants, asConstants.data(), asConstants.size() * sizeof(OCLKernelConstant));
	psDesc->ui32ConstantCount = uint32_t(asConstants.size());
	return true;
}

// work_group_size_hint, as the entries that carry it through a binary and the words they fill.
bool DescribeWorkGroupSizeHint(const llvm::Function& sKernel, OCLKernelDesc* psDesc)
{
	const llvm::MDNode* psHint = sKernel.getMetadata("work_group_size_hint");
	if (psHint == nullptr)
	{
		return true;
	}
	psDesc->pui64Entries = static_cast<uint64_t*>(calloc(3, sizeof(uint64_t)));
	if (psDesc->pui64Entries == nullptr)
	{
		return false;
	}
	psDesc->ui32EntryCount = 3;
	for (unsigned i = 0; i < 3; i++)
	{
		psDesc->pui64Entries[i] = OCLKernelEntry(OCL_KERNEL_ENTRY_WORK_GROUP_SIZE_HINT + i, MetaWord(psHint, i));
	}
	OCLApplyKernelEntries(psDesc);
	return true;
}

// The OpenCL C name of vec_type_hint's type: its metadata holds a value of the type and whether an
// integer type is signed ("float4", "uint2", "char"); empty for a type OpenCL C has no name for.
std::string VecTypeHintText(const llvm::MDNode* psHint)
{
	if (psHint == nullptr || psHint->getNumOperands() < 1)
	{
		return "";
	}
	const auto* psTypeValue = llvm::dyn_cast<llvm::ValueAsMetadata>(psHint->getOperand(0));
	if (psTypeValue == nullptr)
	{
		return "";
	}
	llvm::Type* psType = psTypeValue->getType();
	unsigned uiCount = 1;
	if (auto* psVector = llvm::dyn_cast<llvm::FixedVectorType>(psType))
	{
		uiCount = psVector->getNumElements();
		psType = psVector->getElementType();
	}
	std::string sName;
	if (psType->isHalfTy())
	{
		sName = "half";
	}
	else if (psType->isFloatTy())
	{
		sName = "float";
	}
	else if (psType->isDoubleTy())
	{
		sName = "double";
	}
	else if (psType->isIntegerTy())
	{
		const bool bSigned = MetaWord(psHint, 1) != 0;
		switch (psType->getIntegerBitWidth())
		{
		case 8: sName = "char"; break;
		case 16: sName = "short"; break;
		case 32: sName = "int"; break;
		case 64: sName = "long"; break;
		default: return "";
		}
		if (!bSigned)
		{
			sName = "u" + sName;
		}
	}
	else
	{
		return "";
	}
	return uiCount > 1 ? sName + std::to_string(uiCount) : sName;
}

// The opaque OpenCL type a value of an image or sampler has ("opencl.sampler_t"), empty for others.
llvm::StringRef OpaqueTypeName(const llvm::Value* psValue)
{
	const auto* psPointer = llvm::dyn_cast<llvm::PointerType>(psValue->getType());
	const auto* psStruct =
	    psPointer != nullptr ? llvm::dyn_cast<llvm::StructType>(psPointer->getPointerElementType()) : nullptr;
	return psStruct != nullptr && psStruct->hasName() ? psStruct->getName() : llvm::StringRef();
}

// Where an image or sampler value of a sampling call comes from: the kernel argument it is, or the
// value a sampler literal gives; through the local variable unoptimised code keeps it in (one
// store). Null when it comes from anything else.
const llvm::Value* ValueOrigin(const llvm::Value* psValue)
{
	for (int iDepth = 0; iDepth < 8 && psValue != nullptr; iDepth++)
	{
		psValue = psValue->stripPointerCasts();
		const auto* psLoad = llvm::dyn_cast<llvm::LoadInst>(psValue);
		const auto* psSlot =
		    psLoad != nullptr ? llvm::dyn_cast<llvm::AllocaInst>(psLoad->getPointerOperand()->stripPointerCasts())
		                      : nullptr;
		if (psSlot == nullptr)
		{
			return psValue;
		}
		const llvm::Value* psStored = nullptr;
		for (const llvm::User* psUser : psSlot->users())
		{
			const auto* psStore = llvm::dyn_cast<llvm::StoreInst>(psUser);
			if (psStore != nullptr && psStore->getPointerOperand()->stripPointerCasts() == psSlot)
			{
				if (psStored != nullptr)
				{
					return nullptr;
				}
				psStored = psStore->getValueOperand();
			}
		}
		psValue = psStored;
	}
	return nullptr;
}

// The sampler source of a sampling call's sampler operand, as the runtime reads it: the kernel
// argument number, or a sampler literal's OpenCL C bits with bit 31 set (a negative source).
bool SamplerSource(const llvm::Function& sKernel, const llvm::Value* psSampler, uint32_t* pui32Source)
{
	const llvm::Value* psOrigin = ValueOrigin(psSampler);
	if (const auto* psArg = llvm::dyn_cast_or_null<llvm::Argument>(psOrigin))
	{
		if (psArg->getParent() != &sKernel)
		{
			return false;
		}
		*pui32Source = psArg->getArgNo();
		return true;
	}
	const auto* psCall = llvm::dyn_cast_or_null<llvm::CallInst>(psOrigin);
	const llvm::Function* psCallee = psCall != nullptr ? psCall->getCalledFunction() : nullptr;
	if (psCallee == nullptr || psCallee->getName() != "__translate_sampler_initializer" || psCall->arg_size() != 1)
	{
		return false;
	}
	const auto* psLiteral = llvm::dyn_cast<llvm::ConstantInt>(psCall->getArgOperand(0));
	if (psLiteral == nullptr)
	{
		return false;
	}
	*pui32Source = 0x80000000u | (uint32_t(psLiteral->getZExtValue()) & 0x7FFFFFFFu);
	return true;
}

// The image/sampler pairs of a kernel: every sampling call (an image read with a sampler) of the
// functions it reaches whose image is a kernel argument and whose sampler is a kernel argument or a
// literal, once per distinct pair in the order first met. Each pair holds its sampler source and
// the number of its image among the kernel's images.
std::vector<std::pair<uint32_t, uint32_t>> SamplerPairs(const llvm::Function& sKernel,
                                                        const std::vector<const llvm::Function*>& apsFunctions,
                                                        const std::vector<uint32_t>& aui32Images)
{
	std::vector<std::pair<uint32_t, uint32_t>> asPairs;
	for (const llvm::Function* psFunction : apsFunctions)
	{
		for (const llvm::BasicBlock& sBlock : *psFunction)
		{
			for (const llvm::Instruction& sInst : sBlock)
			{
				const auto* psCall = llvm::dyn_cast<llvm::CallInst>(&sInst);
				const llvm::Function* psCallee = psCall != nullptr ? psCall->getCalledFunction() : nullptr;
				if (psCallee == nullptr || psCallee->getName().find("read_image") == llvm::StringRef::npos)
				{
					continue;
				}
				const llvm::Value* psImage = nullptr;
				const llvm::Value* psSampler = nullptr;
				for (const llvm::Use& sOperand : psCall->args())
				{
					const llvm::StringRef sType = OpaqueTypeName(sOperand.get());
					if (sType.startswith("opencl.image"))
					{
						psImage = sOperand.get();
					}
					else if (sType == "opencl.sampler_t")
					{
						psSampler = sOperand.get();
					}
				}
				uint32_t ui32Source = 0;
				const auto* psImageArg =
				    psImage != nullptr ? llvm::dyn_cast_or_null<llvm::Argument>(ValueOrigin(psImage)) : nullptr;
				if (psSampler == nullptr || psImageArg == nullptr || psImageArg->getParent() != &sKernel ||
				    !SamplerSource(sKernel, psSampler, &ui32Source))
				{
					continue;
				}
				const auto sAt = std::find(aui32Images.begin(), aui32Images.end(), psImageArg->getArgNo());
				if (sAt == aui32Images.end())
				{
					continue;
				}
				const std::pair<uint32_t, uint32_t> sPair(ui32Source, uint32_t(sAt - aui32Images.begin()));
				if (std::find(asPairs.begin(), asPairs.end(), sPair) == asPairs.end())
				{
					asPairs.push_back(sPair);
				}
			}
		}
	}
	return asPairs;
}

bool DescribePairs(const std::vector<std::pair<uint32_t, uint32_t>>& asPairs, OCLKernelDesc* psDesc)
{
	if (asPairs.empty())
	{
		return true;
	}
	psDesc->pui32PairSamplerArgs = static_cast<uint32_t*>(calloc(asPairs.size(), 4));
	psDesc->pui32PairImages = static_cast<uint32_t*>(calloc(asPairs.size(), 4));
	psDesc->pui32PairWords = static_cast<uint32_t*>(calloc(asPairs.size(), 4));
	if (psDesc->pui32PairSamplerArgs == nullptr || psDesc->pui32PairImages == nullptr ||
	    psDesc->pui32PairWords == nullptr)
	{
		return false;
	}
	for (size_t i = 0; i < asPairs.size(); i++)
	{
		psDesc->pui32PairSamplerArgs[i] = asPairs[i].first;
		psDesc->pui32PairImages[i] = asPairs[i].second;
	}
	psDesc->ui32PairCount = uint32_t(asPairs.size());
	return true;
}

bool DescribeKernel(const llvm::DataLayout& sLayout, const llvm::Function& sKernel, uint32_t ui32MaxTemps,
                    OCLKernelDesc* psDesc)
{
	psDesc->pszName = HeapText(sKernel.getName());
	if (psDesc->pszName == nullptr)
	{
		return false;
	}
	if (sKernel.getMetadata("kernel_arg_name") == nullptr)
	{
		psDesc->ui32Flags |= OCL_KERNEL_FLAG_NO_ARG_INFO;
	}
	const std::vector<const llvm::Function*> apsFunctions = ReachedFunctions(sKernel);
	auto* psFacts = static_cast<KernelFacts*>(malloc(sizeof(KernelFacts)));
	if (psFacts == nullptr)
	{
		return false;
	}
	*psFacts = KernelFactsOf(sLayout, *sKernel.getParent(), apsFunctions, ui32MaxTemps);
	psDesc->pvModuleBlock14 = psFacts;
	// The stand-in's register choice: local ids in 0-2, work-group ids in 3-5, nothing else.
	for (uint16_t i = 0; i < 9; i++)
	{
		psDesc->aui16InputRegisters[i] = i < 6 ? i : 0xFFFF;
	}
	psDesc->ui32ConstantDMARegister = 0xFFFFFFFFu;
	const llvm::MDNode* psReqd = sKernel.getMetadata("reqd_work_group_size");
	for (unsigned i = 0; i < 3; i++)
	{
		psDesc->aui32ReqdWorkGroupSize[i] = MetaWord(psReqd, i);
	}
	if (!DescribeWorkGroupSizeHint(sKernel, psDesc))
	{
		return false;
	}
	const std::string sVecTypeHint = VecTypeHintText(sKernel.getMetadata("vec_type_hint"));
	if (!sVecTypeHint.empty() && (psDesc->pszVecTypeHint = HeapText(sVecTypeHint)) == nullptr)
	{
		return false;
	}
	const unsigned uiNumArgs = unsigned(sKernel.arg_size());
	if (uiNumArgs > 0)
	{
		psDesc->psArgs = static_cast<OCLKernelArgDesc*>(calloc(uiNumArgs, sizeof(OCLKernelArgDesc)));
		if (psDesc->psArgs == nullptr)
		{
			return false;
		}
		psDesc->ui32NumArgs = uiNumArgs;
	}
	std::vector<uint32_t> aui32Images;
	for (unsigned i = 0; i < uiNumArgs; i++)
	{
		if (!DescribeArgument(sLayout, sKernel, i, &psDesc->psArgs[i]))
		{
			return false;
		}
		if (psDesc->psArgs[i].ui32Kind <= OCL_ARG_KIND_IMAGE3D)
		{
			aui32Images.push_back(i);
		}
	}
	if (!aui32Images.empty())
	{
		psDesc->pui32ImageArgs = static_cast<uint32_t*>(calloc(aui32Images.size(), 4));
		psDesc->pui32ImageWords = static_cast<uint32_t*>(calloc(aui32Images.size(), 4));
		if (psDesc->pui32ImageArgs == nullptr || psDesc->pui32ImageWords == nullptr)
		{
			return false;
		}
		memcpy(psDesc->pui32ImageArgs, aui32Images.data(), aui32Images.size() * 4);
		psDesc->ui32ImageCount = uint32_t(aui32Images.size());
	}
	if (!DescribePairs(SamplerPairs(sKernel, apsFunctions, aui32Images), psDesc))
	{
		return false;
	}
	const std::vector<std::string> asStrings = PrintfStrings(apsFunctions);
	if (!DescribeConstants(psDesc, !asStrings.empty(), psFacts->ui32ScratchPerGroup != 0))
	{
		return false;
	}
	if (!asStrings.empty())
	{
		psDesc->ppszPrintfStrings = static_cast<char**>(calloc(asStrings.size(), sizeof(char*)));
		if (psDesc->ppszPrintfStrings == nullptr)
		{
			return false;
		}
		psDesc->ui32PrintfCount = uint32_t(asStrings.size());
		for (size_t i = 0; i < asStrings.size(); i++)
		{
			// The constant's bytes hold the terminator already; the copy keeps them as they are.
			psDesc->ppszPrintfStrings[i] = HeapText(asStrings[i]);
			if (psDesc->ppszPrintfStrings[i] == nullptr)
			{
				return false;
			}
		}
	}
	return true;
}

}  // namespace

bool CheckIR(const std::vector<uint8_t>& aui8IR, std::string* psLog)
{
	llvm::LLVMContext sContext;
	return ReadIR(aui8IR, sContext, psLog) != nullptr;
}

bool CheckResolved(const std::vector<uint8_t>& aui8IR, std::string* psLog)
{
	llvm::LLVMContext sContext;
	const std::unique_ptr<llvm::Module> psModule = ReadIR(aui8IR, sContext, psLog);
	if (psModule == nullptr)
	{
		return false;
	}
	bool bResolved = true;
	for (const llvm::Function& sFunction : *psModule)
	{
		if (sFunction.isDeclaration() && !sFunction.use_empty() && !IsDeviceFunction(sFunction))
		{
			*psLog += "error: undefined function '" + sFunction.getName().str() + "' called by the program\n";
			bResolved = false;
		}
	}
	return bResolved;
}

StepResult LinkIR(const std::vector<std::vector<uint8_t>>& aaui8Inputs)
{
	StepResult sResult;
	llvm::LLVMContext sContext;
	std::unique_ptr<llvm::Module> psLinked;
	for (size_t i = 0; i < aaui8Inputs.size(); i++)
	{
		auto sModule = Parse(aaui8Inputs[i], sContext);
		if (!sModule)
		{
			sResult.i32Code = OCL_COMPILE_BACKEND_ERROR;
			sResult.sLog += "error: input " + std::to_string(i) + " holds no readable IR: " +
			                ErrorText(sModule.takeError()) + "\n";
			return sResult;
		}
		if (psLinked == nullptr)
		{
			psLinked = std::move(*sModule);
			continue;
		}
		std::string sDiagnostics;
		sContext.setDiagnosticHandlerCallBack(
			[](const llvm::DiagnosticInfo& sInfo, void* pvLog) {
				llvm::raw_string_ostream sStream(*static_cast<std::string*>(pvLog));
				llvm::DiagnosticPrinterRawOStream sPrinter(sStream);
				sInfo.print(sPrinter);
				sStream << "\n";
			},
			&sDiagnostics);
		if (llvm::Linker::linkModules(*psLinked, std::move(*sModule)))
		{
			sResult.i32Code = OCL_COMPILE_BACKEND_ERROR;
			sResult.sLog += "error: linking input " + std::to_string(i) + " failed\n" + sDiagnostics;
			return sResult;
		}
	}
	if (psLinked != nullptr)
	{
		sResult.aui8IR = Bitcode(*psLinked);
	}
	return sResult;
}

bool DescribeKernels(const std::vector<uint8_t>& aui8IR, uint32_t ui32MaxTemps, OCLCompiledProgram* psProgram,
                     std::string* psLog)
{
	llvm::LLVMContext sContext;
	const std::unique_ptr<llvm::Module> psModule = ReadIR(aui8IR, sContext, psLog);
	if (psModule == nullptr)
	{
		psProgram->i32ResultCode = OCL_COMPILE_BACKEND_ERROR;
		return true;
	}
	const llvm::DataLayout& sLayout = psModule->getDataLayout();
	std::vector<const llvm::Function*> apsKernels;
	for (const llvm::Function& sFunction : *psModule)
	{
		if (!sFunction.isDeclaration() && sFunction.getCallingConv() == llvm::CallingConv::SPIR_KERNEL)
		{
			apsKernels.push_back(&sFunction);
		}
	}
	if (apsKernels.empty())
	{
		return true;
	}
	psProgram->psKernels = static_cast<OCLKernelDesc*>(calloc(apsKernels.size(), sizeof(OCLKernelDesc)));
	if (psProgram->psKernels == nullptr)
	{
		return false;
	}
	psProgram->ui32NumKernels = uint32_t(apsKernels.size());
	for (size_t i = 0; i < apsKernels.size(); i++)
	{
		if (!DescribeKernel(sLayout, *apsKernels[i], ui32MaxTemps, &psProgram->psKernels[i]))
		{
			return false;
		}
	}
	return true;
}

}  // namespace clc
