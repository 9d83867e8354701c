// Samplers: creation with sharing, reference counting, info queries, freeing.
#include "opencl/runtime/ocl_sampler.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_frame.h"

namespace {

// Creates, shares, validates, queries and frees OpenCL samplers. Both create calls end in one set
// of settings, given directly or parsed from a property list, which is checked and then compared
// with the samplers the context already has. Equal settings share one object, so a create call may
// only add a reference, and each needs its own release. The context's sampler list is also what
// validation searches, so a sampler must be on it from creation until it is freed. Freeing waits
// until the count is zero and no commands are left on the sampler.
struct SamplerDesc
{
	cl_bool bNormalized;
	cl_addressing_mode eAddressing;
	cl_filter_mode eFilter;
	uint32_t ui32MipFilter;
	float fLODMin;
	float fLODMax;
};

// The range checks of both create calls; 0 or CL_INVALID_VALUE after notifying.
cl_int CheckRanges(cl_context context, const SamplerDesc& sDesc)
{
	// A range test is enough because the OpenCL addressing modes are numbered consecutively from
	// CL_ADDRESS_NONE to CL_ADDRESS_MIRRORED_REPEAT.
	if (sDesc.eAddressing < CL_ADDRESS_NONE || sDesc.eAddressing > CL_ADDRESS_MIRRORED_REPEAT)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invalid addressing mode");
		return CL_INVALID_VALUE;
	}
	if (sDesc.eFilter != CL_FILTER_NEAREST && sDesc.eFilter != CL_FILTER_LINEAR)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invalid filter mode");
		return CL_INVALID_VALUE;
	}
	// Only 0 and 1 pass; another non-zero value, such as 2, is rejected and not read as true.
	if (sDesc.bNormalized != CL_FALSE && sDesc.bNormalized != CL_TRUE)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invalid normalized coords boolean value");
		return CL_INVALID_VALUE;
	}
	return CL_SUCCESS;
}

// Shares an identical sampler of the context or makes a new one; the context is valid.
cl_sampler ShareOrCreate(OCLContext* psGC, cl_context context, const SamplerDesc& sDesc, cl_int* peError)
{
	cl_sampler psSampler = OCL_FindMatchingSampler(context, sDesc.eAddressing, sDesc.eFilter, sDesc.bNormalized,
	                                               sDesc.ui32MipFilter, sDesc.fLODMin, sDesc.fLODMax);
	if (psSampler != nullptr)
	{
		// Two create calls with equal settings return the same handle with a count of 2, so it
		// takes two releases to let it go.
		psSampler->ui32RefCount++;
	}
	else
	{
		psSampler = static_cast<_cl_sampler*>(calloc(1, sizeof(_cl_sampler)));
		if (psSampler == nullptr)
		{
			OCL_Log("Unable to allocate memory for sampler");
			*peError = CL_OUT_OF_HOST_MEMORY;
			return nullptr;
		}
		psSampler->pvDispatch = OCL_GetDispatchTable();
		psSampler->psContext = context;
		psSampler->bNormalizedCoords = sDesc.bNormalized;
		psSampler->eAddressingMode = sDesc.eAddressing;
		psSampler->eFilterMode = sDesc.eFilter;
		psSampler->ui32MipFilterMode = sDesc.ui32MipFilter;
		psSampler->fLODMin = sDesc.fLODMin;
		psSampler->fLODMax = sDesc.fLODMax;
		psSampler->ui32RefCount = 1;
		psSampler->sCommandList = OCL_CommandListInit();
		// A sampler missing from the list would fail OCL_IsSamplerValid and could not be used, so
		// a failed append undoes the creation.
		if (!OCL_SamplerListAppend(&context->sSamplerList, psSampler))
		{
			OCL_Log("Failed to append sampler to list");
			free(psSampler);
			*peError = CL_OUT_OF_HOST_MEMORY;
			return nullptr;
		}
	}
	// Counted for a shared sampler as well as a new one, that is, once per successful create call.
	OCL_IncLiveObjectCount(psGC);
	*peError = CL_SUCCESS;
	return psSampler;
}

cl_sampler CreateSampler(OCLContext* psGC, cl_context context, const SamplerDesc* psDesc,
                         const OCLSamplerProperty* properties, cl_int* peError);

// psDesc picks the route. When set, it is used as it is and the properties are ignored; when null,
// the properties are read over the defaults, and a null list leaves them all in place.
cl_sampler Create(cl_context context, const SamplerDesc* psDesc, const OCLSamplerProperty* properties,
                  cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_sampler>(CL_INVALID_CONTEXT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) {
		return CreateSampler(psGC, context, psDesc, properties, peError);
	});
}

cl_sampler CreateSampler(OCLContext* psGC, cl_context context, const SamplerDesc* psDesc,
                         const OCLSamplerProperty* properties, cl_int* peError)
{
	cl_int eError = CL_SUCCESS;
	cl_sampler psSampler = nullptr;
	// Settings that the property list does not name keep these values.
	SamplerDesc sDesc{CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, OCL_SAMPLER_NO_MIP_FILTER, 0.0f, FLT_MAX};
	if (!OCL_IsContextValid(context))
	{
		OCL_Log("Invalid context");
		eError = CL_INVALID_CONTEXT;
	}
	else if (psDesc != nullptr)
	{
		sDesc = *psDesc;
	}
	else
	{
		uint32_t ui32Seen = 0;
		// The list holds name and value pairs and ends at a zero name: {CL_SAMPLER_FILTER_MODE,
		// CL_FILTER_LINEAR, 0} changes the filter alone.
		for (uint32_t i = 0; properties != nullptr && properties[i] != 0 && eError == CL_SUCCESS; i += 2)
		{
			const OCLSamplerProperty uiName = properties[i];
			const OCLSamplerProperty uiValue = properties[i + 1];
			// Each name has its own bit, counted from CL_SAMPLER_NORMALIZED_COORDS at bit 0, so a
			// name given twice is an error. The range test comes first, which keeps the shift
			// small.
			if (uiName < CL_SAMPLER_NORMALIZED_COORDS || uiName > OCL_SAMPLER_LOD_MAX ||
			    (ui32Seen & (1u << (uiName - CL_SAMPLER_NORMALIZED_COORDS))) != 0)
			{
				eError = CL_INVALID_VALUE;
				break;
			}
			ui32Seen |= 1u << (uiName - CL_SAMPLER_NORMALIZED_COORDS);
			switch (uiName)
			{
			case CL_SAMPLER_NORMALIZED_COORDS: sDesc.bNormalized = static_cast<cl_bool>(uiValue); break;
			case CL_SAMPLER_ADDRESSING_MODE: sDesc.eAddressing = static_cast<cl_addressing_mode>(uiValue); break;
			case CL_SAMPLER_FILTER_MODE: sDesc.eFilter = static_cast<cl_filter_mode>(uiValue); break;
			case OCL_SAMPLER_MIP_FILTER_MODE: sDesc.ui32MipFilter = static_cast<uint32_t>(uiValue); break;
			case OCL_SAMPLER_LOD_MIN: sDesc.fLODMin = static_cast<float>(uiValue); break;
			// Only OCL_SAMPLER_LOD_MAX is left for the default case, as the range test has turned
			// away names outside the group.
			default: sDesc.fLODMax = static_cast<float>(uiValue); break;
			}
		}
	}
	if (eError == CL_SUCCESS)
	{
		eError = CheckRanges(context, sDesc);
	}
	// From a property list, the mip filter and LOD settings are accepted only at their default
	// values. The other create call fills in those defaults itself and skips this test.
	if (eError == CL_SUCCESS && psDesc == nullptr &&
	    (sDesc.ui32MipFilter != OCL_SAMPLER_NO_MIP_FILTER || sDesc.fLODMin != 0.0f || sDesc.fLODMax != FLT_MAX))
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invalid sampler properties for mipmap image");
		eError = CL_INVALID_VALUE;
	}
	if (eError == CL_SUCCESS)
	{
		psSampler = ShareOrCreate(psGC, context, sDesc, &eError);
	}
	*peError = eError;
	return psSampler;
}

cl_int ValidateSampler(cl_sampler sampler) { return OCL_IsSamplerValid(sampler) ? CL_SUCCESS : CL_INVALID_SAMPLER; }

// Makes no check of its own, so the handle must have passed ValidateSampler.
void RetainSampler(cl_sampler sampler) { sampler->ui32RefCount++; }

cl_int ReleaseSampler(cl_sampler sampler)
{
	// Lowered first, because the sampler is freed only once its count is found to be 0.
	sampler->ui32RefCount--;
	return OCL_ReleaseResult(OCL_FreeUnusedSampler(sampler, nullptr), "Failed to free unused sampler.");
}

const OCLObjectKind<cl_sampler> kSamplerKind = {CL_INVALID_SAMPLER, "Invalid sampler", ValidateSampler,
                                                    RetainSampler, ReleaseSampler, false};

}  // namespace

cl_sampler VLT_clCreateSampler(cl_context context, cl_bool normalized_coords, cl_addressing_mode addressing_mode,
                               cl_filter_mode filter_mode, cl_int* errcode_ret)
{
	// The same mip and LOD defaults as in the property route, so samplers made by either call can
	// be shared when the other three settings agree.
	const SamplerDesc sDesc{normalized_coords, addressing_mode, filter_mode, OCL_SAMPLER_NO_MIP_FILTER, 0.0f, FLT_MAX};
	return Create(context, &sDesc, nullptr, errcode_ret);
}

cl_sampler VLT_clCreateSamplerWithProperties(cl_context context, const OCLSamplerProperty* properties,
                                             cl_int* errcode_ret)
{
	return Create(context, nullptr, properties, errcode_ret);
}

cl_sampler OCL_FindMatchingSampler(cl_context context, cl_addressing_mode addressing, cl_filter_mode filter,
                                   cl_bool normalized, uint32_t ui32MipFilter, float fLODMin, float fLODMax)
{
	for (OCLListNode* psNode = OCL_SamplerListHead(context->sSamplerList); psNode != nullptr; psNode = psNode->next)
	{
		auto* psSampler = static_cast<_cl_sampler*>(psNode->value);
		// All six settings must be equal, the floats exactly. A sampler whose count is 0 but which
		// still has commands is on the list too and can be matched; ShareOrCreate then raises it
		// to 1 again.
		if (psSampler->eAddressingMode == addressing && psSampler->eFilterMode == filter &&
		    psSampler->bNormalizedCoords == normalized && psSampler->ui32MipFilterMode == ui32MipFilter &&
		    psSampler->fLODMin == fLODMin && psSampler->fLODMax == fLODMax)
		{
			return psSampler;
		}
	}
	return nullptr;
}

int OCL_IsSamplerValid(cl_sampler sampler)
{
	if (sampler == nullptr)
	{
		OCL_Log("Invalid NULL sampler handle.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC != nullptr)
	{
		// The handle may be stale, so it is looked up in each context's list before its fields are
		// read.
		for (OCLListNode* psNode = OCL_ContextListHead(psGC->sContextList); psNode != nullptr;
		     psNode = psNode->next)
		{
			auto* psContext = static_cast<_cl_context*>(psNode->value);
			if (OCL_SamplerListFind(psContext->sSamplerList, sampler) != nullptr)
			{
				// A listed sampler with a count of 0 has been released and only waits for its
				// commands, so it is no longer valid to the application.
				return sampler->ui32RefCount != 0 ? 1 : 0;
			}
		}
	}
	OCL_Log("OCL_IsSamplerValid was not able to validate given pointer.");
	return 0;
}

cl_int VLT_clRetainSampler(cl_sampler sampler) { return OCL_RetainObject(kSamplerKind, sampler); }

cl_int VLT_clReleaseSampler(cl_sampler sampler) { return OCL_ReleaseObject(kSamplerKind, sampler); }

cl_int VLT_clGetSamplerInfo(cl_sampler sampler, cl_sampler_info param_name, size_t param_value_size,
                            void* param_value, size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kSamplerKind, CL_INVALID_SAMPLER, sampler, [&](OCLContext*) {
		const void* pvSource = nullptr;
		// One word each; the context handle is as wide as a pointer.
		size_t uiSize = sizeof(cl_uint);
		switch (param_name)
		{
		case CL_SAMPLER_REFERENCE_COUNT: pvSource = &sampler->ui32RefCount; break;
		case CL_SAMPLER_CONTEXT:
			pvSource = &sampler->psContext;
			uiSize = sizeof(cl_context);
			break;
		case CL_SAMPLER_NORMALIZED_COORDS: pvSource = &sampler->bNormalizedCoords; break;
		case CL_SAMPLER_ADDRESSING_MODE: pvSource = &sampler->eAddressingMode; break;
		case CL_SAMPLER_FILTER_MODE: pvSource = &sampler->eFilterMode; break;
		// An unknown name leaves here, before any of the caller's outputs are written.
		default: OCL_Log("Invalid parameter name."); return CL_INVALID_VALUE;
		}
		return OCL_AnswerQuery(pvSource, uiSize, param_value_size, param_value, param_value_size_ret);
	});
}

uint32_t OCL_FreeUnusedSampler(cl_sampler sampler, uint32_t* pbFreed)
{
	// Returns before *pbFreed is written, so a caller that passes it should set it beforehand.
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return 0;
	}
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedSampler_Defer(sampler, pbFreed)
	                                 : OCL_FreeUnusedSampler_Immediate(sampler, pbFreed);
}

uint32_t OCL_FreeUnusedSampler_Immediate(cl_sampler sampler, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 0;
	}
	// Still in use is not a failure: the result is 1, and *pbFreed stays 0 to say that nothing was
	// freed.
	if (!OCL_CommandListIsEmpty(sampler->sCommandList) || sampler->ui32RefCount != 0)
	{
		return 1;
	}
	// Read before the sampler is freed, since the context is needed afterwards.
	cl_context psContext = sampler->psContext;
	int bFound = 0;
	OCL_SamplerListRemove(&psContext->sSamplerList, sampler, &bFound);
	// A sampler that is not on the list is not freed, and the 0 reports the failure.
	if (!bFound)
	{
		OCL_Log("Failed to remove sampler from context's sampler list.");
		return 0;
	}
	free(sampler);
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	// The context may have been waiting for this sampler to go, so it is checked now, and its
	// result becomes the result of the call.
	return OCL_FreeContextIfUnused(psContext);
}
