// Samplers: range checks with their notifications, sharing, info answers, counts and freeing.
#include "opencl/runtime/ocl_sampler.h"

#include <cfloat>
#include <cstring>
#include <string>

#include "opencl/runtime/ocl_context.h"
#include "runtime_fixture.h"

namespace {

// Each test starts with ctx_ as the only live object, so the expected ui32LiveObjects is 1 for the
// context plus the references held on samplers. The base TearDown asserts that none is left, so a
// test must give back each reference it took, and must null ctx_ once the context is gone.
class SamplerTest : public NotingContextTest
{
protected:
	// Only for answers of one cl_uint, since it also checks the reported size; the context, a
	// pointer, is queried directly. The expectations are non-fatal, so after a failed query the
	// caller still gets v, which starts at 0.
	cl_uint Word(cl_sampler s, cl_sampler_info name)
	{
		cl_uint v = 0;
		size_t size = 0;
		EXPECT_EQ(VLT_clGetSamplerInfo(s, name, sizeof(v), &v, &size), CL_SUCCESS);
		EXPECT_EQ(size, sizeof(cl_uint));
		return v;
	}
};

TEST_F(SamplerTest, NewSamplerAnswersItsInfo)
{
	cl_int err = 1;
	cl_sampler s = VLT_clCreateSampler(ctx_, CL_FALSE, CL_ADDRESS_REPEAT, CL_FILTER_LINEAR, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(Word(s, CL_SAMPLER_REFERENCE_COUNT), 1u);
	EXPECT_EQ(Word(s, CL_SAMPLER_NORMALIZED_COORDS), 0u);
	EXPECT_EQ(Word(s, CL_SAMPLER_ADDRESSING_MODE), static_cast<cl_uint>(CL_ADDRESS_REPEAT));
	EXPECT_EQ(Word(s, CL_SAMPLER_FILTER_MODE), static_cast<cl_uint>(CL_FILTER_LINEAR));
	cl_context c = nullptr;
	size_t size = 0;
	EXPECT_EQ(VLT_clGetSamplerInfo(s, CL_SAMPLER_CONTEXT, sizeof(c), &c, &size), CL_SUCCESS);
	EXPECT_EQ(c, ctx_);
	EXPECT_EQ(size, sizeof(cl_context));
	// The call passes no mip settings, so these are the defaults: 0x1142, which is one past
	// CL_FILTER_LINEAR and is refused as an ordinary filter mode, and a level range from 0 to
	// FLT_MAX, whose bit pattern is 0x7F7FFFFF.
	EXPECT_EQ(s->ui32MipFilterMode, 0x1142u);
	EXPECT_EQ(s->fLODMin, 0.0f);
	uint32_t bits = 0;
	std::memcpy(&bits, &s->fLODMax, 4);
	EXPECT_EQ(bits, 0x7F7FFFFFu);

	SvcTestClearDebug();
	cl_uint word = 0;
	// 2 bytes cannot hold the 4-byte answer. The query with a null output asks for the size alone,
	// and there a size of 0 is accepted.
	EXPECT_EQ(VLT_clGetSamplerInfo(s, CL_SAMPLER_REFERENCE_COUNT, 2, &word, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Output parameter size not large enough to contain output value.", 2));
	EXPECT_EQ(VLT_clGetSamplerInfo(s, CL_SAMPLER_FILTER_MODE, 0, nullptr, &size), CL_SUCCESS);
	EXPECT_EQ(size, 4u);
	for (cl_sampler_info name : {0x1155u, 0x1156u, 0x1157u, 0x1158u})
	{
		EXPECT_EQ(VLT_clGetSamplerInfo(s, name, sizeof(word), &word, nullptr), CL_INVALID_VALUE) << name;
	}
	EXPECT_TRUE(Logged("Invalid parameter name.", 2));
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
}

TEST_F(SamplerTest, RangeChecksNotifyTheContext)
{
	// The values lie just outside the ranges: 0x112F is one below CL_ADDRESS_NONE, 0x1135 one
	// above CL_ADDRESS_MIRRORED_REPEAT, 0x1142 one above CL_FILTER_LINEAR. In the last row all
	// three arguments are wrong, yet a single note is expected.
	const struct
	{
		cl_bool norm;
		cl_addressing_mode addr;
		cl_filter_mode filter;
		const char* note;
	} cases[] = {
		{CL_TRUE, 0x112F, CL_FILTER_NEAREST, "Invalid addressing mode"},
		{CL_TRUE, 0x1135, CL_FILTER_NEAREST, "Invalid addressing mode"},
		{CL_TRUE, CL_ADDRESS_NONE, 0x1142, "Invalid filter mode"},
		{2, CL_ADDRESS_MIRRORED_REPEAT, CL_FILTER_LINEAR, "Invalid normalized coords boolean value"},
		// Addressing is checked first.
		{2, 0x1140, 0x1130, "Invalid addressing mode"},
	};
	for (const auto& c : cases)
	{
		// Emptied per case, so the comparison with a one-element vector also rules out a second
		// notification.
		notes_.clear();
		cl_int err = 0;
		EXPECT_EQ(VLT_clCreateSampler(ctx_, c.norm, c.addr, c.filter, &err), nullptr);
		EXPECT_EQ(err, CL_INVALID_VALUE);
		EXPECT_EQ(notes_, std::vector<std::string>{c.note});
	}
	EXPECT_EQ(ctx_->sSamplerList.count, 0u);
	EXPECT_EQ(gc_->ui32LiveObjects, 1u);

	cl_int err = 0;
	EXPECT_EQ(VLT_clCreateSampler(nullptr, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_CONTEXT);
}

TEST_F(SamplerTest, IdenticalSamplersAreSharedWithinAContext)
{
	cl_int err = 1;
	cl_sampler a = VLT_clCreateSampler(ctx_, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// Reset because the first call left CL_SUCCESS here, and the shared sampler must report it
	// anew.
	err = 1;
	cl_sampler b = VLT_clCreateSampler(ctx_, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(a, b);
	EXPECT_EQ(Word(a, CL_SAMPLER_REFERENCE_COUNT), 2u);
	// An empty property list gives the same defaults.
	cl_sampler c = VLT_clCreateSamplerWithProperties(ctx_, nullptr, &err);
	const OCLSamplerProperty empty[] = {0};
	cl_sampler d = VLT_clCreateSamplerWithProperties(ctx_, empty, &err);
	EXPECT_EQ(c, a);
	EXPECT_EQ(d, a);
	EXPECT_EQ(a->ui32RefCount, 4u);
	EXPECT_EQ(ctx_->sSamplerList.count, 1u);
	// The context plus four references to one sampler: the count goes by references, not by
	// distinct samplers.
	EXPECT_EQ(gc_->ui32LiveObjects, 5u);

	cl_device_id device = Device();
	cl_context other = VLT_clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
	cl_sampler e = VLT_clCreateSampler(other, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err);
	EXPECT_NE(e, a);
	// The lookup stays within the given context and takes no reference: one release of e is enough
	// for the live count to be back at 1 at the end. The next lookup differs only in the filter
	// and finds nothing.
	EXPECT_EQ(OCL_FindMatchingSampler(other, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, CL_TRUE, 0x1142, 0.0f, FLT_MAX), e);
	EXPECT_EQ(OCL_FindMatchingSampler(other, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR, CL_TRUE, 0x1142, 0.0f, FLT_MAX),
	          nullptr);
	EXPECT_EQ(VLT_clReleaseSampler(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseContext(other), CL_SUCCESS);
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(VLT_clReleaseSampler(a), CL_SUCCESS);
	}
	EXPECT_EQ(ctx_->sSamplerList.count, 0u);
	EXPECT_EQ(gc_->ui32LiveObjects, 1u);
}

TEST_F(SamplerTest, PropertyLists)
{
	// Names and values alternate up to a 0 in a name's place. The 0 after
	// CL_SAMPLER_NORMALIZED_COORDS and the first of the two closing zeros are values, so they do
	// not end the list.
	const OCLSamplerProperty full[] = {CL_SAMPLER_NORMALIZED_COORDS, 0, CL_SAMPLER_ADDRESSING_MODE, CL_ADDRESS_REPEAT,
	                                   CL_SAMPLER_FILTER_MODE, CL_FILTER_LINEAR, 0x1155, 0x1142, 0x1156, 0, 0};
	cl_int err = 1;
	cl_sampler s = VLT_clCreateSamplerWithProperties(ctx_, full, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// The mip pairs above equal the defaults, so the plain creation finds the same sampler. This
	// call takes the second reference, hence the two releases at the end.
	EXPECT_EQ(s, VLT_clCreateSampler(ctx_, CL_FALSE, CL_ADDRESS_REPEAT, CL_FILTER_LINEAR, &err));
	EXPECT_EQ(s->ui32RefCount, 2u);

	// 0x1155 passes with 0x1142 in the list above, but not with CL_FILTER_LINEAR.
	const OCLSamplerProperty mipLinear[] = {0x1155, CL_FILTER_LINEAR, 0};
	const OCLSamplerProperty lodMax[] = {0x1157, 1000, 0};
	const OCLSamplerProperty twice[] = {CL_SAMPLER_ADDRESSING_MODE, CL_ADDRESS_CLAMP, CL_SAMPLER_ADDRESSING_MODE,
	                                    CL_ADDRESS_CLAMP, 0};
	const OCLSamplerProperty unknown[] = {0x1150, 1, 0};
	const OCLSamplerProperty badFilter[] = {CL_SAMPLER_FILTER_MODE, 7, 0};
	// A null note means that the list is refused without a notification and without debug output.
	const struct
	{
		const OCLSamplerProperty* props;
		const char* note;
	} cases[] = {{mipLinear, "Invalid sampler properties for mipmap image"},
	             {lodMax, "Invalid sampler properties for mipmap image"},
	             {twice, nullptr},
	             {unknown, nullptr},
	             {badFilter, "Invalid filter mode"}};
	for (const auto& c : cases)
	{
		notes_.clear();
		SvcTestClearDebug();
		err = 0;
		EXPECT_EQ(VLT_clCreateSamplerWithProperties(ctx_, c.props, &err), nullptr);
		EXPECT_EQ(err, CL_INVALID_VALUE);
		if (c.note != nullptr)
		{
			EXPECT_EQ(notes_, std::vector<std::string>{c.note});
		}
		else
		{
			EXPECT_TRUE(notes_.empty());
			EXPECT_TRUE(SvcTestDebugCaptured().empty());
		}
	}
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
}

TEST_F(SamplerTest, HandlesAreValidatedAgainstEveryContext)
{
	cl_sampler s = VLT_clCreateSampler(ctx_, CL_TRUE, CL_ADDRESS_NONE, CL_FILTER_NEAREST, nullptr);
	// The same contents at another address: a handle is valid by being listed in a context, not by
	// what it points to, so retain, release and query must all refuse the copy.
	_cl_sampler copy = *s;
	SvcTestClearDebug();
	EXPECT_EQ(VLT_clRetainSampler(nullptr), CL_INVALID_SAMPLER);
	EXPECT_TRUE(Logged("Invalid NULL sampler handle.", 2));
	EXPECT_EQ(VLT_clRetainSampler(&copy), CL_INVALID_SAMPLER);
	EXPECT_TRUE(Logged("OCL_IsSamplerValid was not able to validate given pointer.", 2));
	EXPECT_TRUE(Logged("Invalid sampler", 2));
	EXPECT_EQ(VLT_clReleaseSampler(&copy), CL_INVALID_SAMPLER);
	cl_uint v = 0;
	EXPECT_EQ(VLT_clGetSamplerInfo(&copy, CL_SAMPLER_REFERENCE_COUNT, sizeof(v), &v, nullptr), CL_INVALID_SAMPLER);
	EXPECT_EQ(VLT_clRetainSampler(s), CL_SUCCESS);
	EXPECT_EQ(Word(s, CL_SAMPLER_REFERENCE_COUNT), 2u);
	EXPECT_EQ(gc_->ui32LiveObjects, 3u);
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
	// The second release freed s, so its address is no longer listed.
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_INVALID_SAMPLER);
}

TEST_F(SamplerTest, SamplerInUseByACommandOutlivesItsRelease)
{
	cl_sampler s = VLT_clCreateSampler(ctx_, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR, nullptr);
	int command = 0;
	// An entry in the list keeps the sampler in use. This one is the address of an int, so nothing
	// on this path may read through it as a command.
	ASSERT_TRUE(OCL_CommandListAppend(&s->sCommandList, reinterpret_cast<OCLCommand*>(&command)));
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
	// The reference count has dropped to 0, but the sampler stays listed until the command is
	// gone. A retain cannot bring it back.
	EXPECT_EQ(ctx_->sSamplerList.count, 1u);
	EXPECT_EQ(VLT_clRetainSampler(s), CL_INVALID_SAMPLER);
	// The command finishes and releases its reference.
	OCL_CommandListClear(&s->sCommandList);
	uint32_t freed = 7;
	EXPECT_EQ(OCL_FreeUnusedSampler(s, &freed), 1u);
	EXPECT_EQ(freed, 1u);
	EXPECT_EQ(ctx_->sSamplerList.count, 0u);
}

TEST_F(SamplerTest, LastSamplerFreesItsReleasedContext)
{
	cl_sampler s = VLT_clCreateSampler(ctx_, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR, nullptr);
	EXPECT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
	// The released context has a count of 0 but stays listed, because the sampler still needs it.
	EXPECT_EQ(gc_->sContextList.count, 1u);
	EXPECT_EQ(ctx_->ui32RefCount, 0u);
	// Still valid for the API: the sampler's context is listed.
	EXPECT_EQ(VLT_clRetainSampler(s), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
	// The release before this one undid the retain; this one drops the last reference, and the
	// context goes with the sampler.
	EXPECT_EQ(VLT_clReleaseSampler(s), CL_SUCCESS);
	// Context and sampler gone, and with them the runtime.
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
	// ctx_ now points to freed memory; null keeps TearDown from releasing it again.
	ctx_ = nullptr;
}

TEST_F(SamplerTest, NoRuntimeNoSampler)
{
	// Releasing the only live object takes the runtime down, which the assertion below confirms
	// before the calls are tried.
	EXPECT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
	ctx_ = nullptr;
	ASSERT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
	cl_int err = 0;
	EXPECT_EQ(VLT_clCreateSampler(nullptr, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_CONTEXT);
	EXPECT_EQ(VLT_clRetainSampler(nullptr), CL_INVALID_SAMPLER);
	EXPECT_EQ(VLT_clReleaseSampler(nullptr), CL_INVALID_SAMPLER);
	EXPECT_EQ(VLT_clGetSamplerInfo(nullptr, CL_SAMPLER_REFERENCE_COUNT, 0, nullptr, nullptr), CL_INVALID_SAMPLER);
}

}  // namespace
