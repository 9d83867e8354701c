// The recompile record's parts that need no compiler: folding words into a hash, the variant key of
// a launch, and the ring of 32 variants (insertion order, eviction, the move of a hit away from
// eviction, a key without a kernel ending searches, the pending count).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_recompile.h"

namespace {

struct FoldCase
{
	uint32_t hash;
	uint32_t word;
};

TEST(RecompileHashTest, FoldingAWordIsHashingItsFourBytesUnlessTheHashIsZero)
{
	const FoldCase cases[] = {{1, 0}, {277, 0x80FF7F01u}, {0xDEADBEEFu, 0x12345678u}, {31, 0xFFFFFFFFu}};
	for (const FoldCase& c : cases)
	{
		EXPECT_EQ(OCL_FoldRecompileWord(c.hash, c.word), OCL_HashBytes(&c.word, 4, c.hash)) << c.hash << " " << c.word;
	}
	// Into 0 the bytes fold from 0, lowest byte first: 4 x 31^3 + 3 x 31^2 + 2 x 31 + 1.
	const uint32_t word = 0x01020304u;
	EXPECT_EQ(OCL_FoldRecompileWord(0, word), 122110u);
	EXPECT_NE(OCL_FoldRecompileWord(0, word), OCL_HashBytes(&word, 4, 0));
	// Signed bytes: 0xFF counts as -1.
	EXPECT_EQ(OCL_FoldRecompileWord(0, 0xFFu), static_cast<uint32_t>(-29791));
}

// Kernels the ring holds; each starts with enough references that no release frees it.
constexpr uint32_t kRefs = 10;

class RingTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		info_ = static_cast<OCLRecompileInfo*>(calloc(1, sizeof(OCLRecompileInfo)));
		for (auto& k : kernels_)
		{
			k = static_cast<_cl_kernel*>(calloc(1, sizeof(_cl_kernel)));
			k->ui32RefCount = kRefs;
		}
	}
	void TearDown() override
	{
		for (cl_kernel k : kernels_) free(k);
		free(info_);
	}
	cl_kernel Find(uint32_t key, uint32_t* slot, uint32_t noRetain = 0)
	{
		return OCL_RecompileRingFind(key, info_, slot, noRetain);
	}
	std::vector<uint32_t> Keys() const { return {info_->aui32RingKeys, info_->aui32RingKeys + 32}; }

	OCLRecompileInfo* info_ = nullptr;
	cl_kernel kernels_[40] = {};
};

TEST_F(RingTest, ThirtyTwoVariantsFillTheRingInOrderAndTheThirtyThirdEvictsTheFirst)
{
	for (uint32_t i = 0; i < 32; i++) OCL_RecompileRingInsert(kernels_[i], info_, 0, 100 + i);
	EXPECT_EQ(info_->ui32NextSlot, 0u);
	EXPECT_EQ(info_->bRingWrapped, 0u);
	uint32_t slot = 99;
	for (uint32_t i = 0; i < 32; i++)
	{
		EXPECT_EQ(Find(100 + i, &slot), kernels_[i]);
		EXPECT_EQ(slot, i);
		EXPECT_EQ(kernels_[i]->ui32RefCount, kRefs + 1) << "a hit is retained for the caller";
	}
	EXPECT_EQ(Keys()[0], 100u) << "no hit moves a slot before the ring has wrapped";
	EXPECT_EQ(Find(7, &slot), nullptr);
	EXPECT_EQ(slot, 32u);

	uint32_t keys[32] = {};
	OCL_RecompileRingInsert(kernels_[32], info_, 0, 132, keys);
	EXPECT_EQ(kernels_[0]->ui32RefCount, kRefs) << "the evicted variant is released";
	EXPECT_EQ(info_->bRingWrapped, 1u);
	EXPECT_EQ(info_->ui32NextSlot, 1u);
	EXPECT_EQ(keys[0], 132u);
	EXPECT_EQ(std::vector<uint32_t>(keys, keys + 32), Keys()) << "the keys as stored";
	EXPECT_EQ(Find(100, &slot), nullptr);
}

struct HitCase
{
	const char* name;
	uint32_t key;
	uint32_t noRetain;
	uint32_t slotAfter;  // where the hit variant is afterwards
};

TEST_F(RingTest, AHitOnAWrappedRingMovesOneSlotAwayFromEviction)
{
	const HitCase cases[] = {
		// The next insertion takes slot 1: a hit there moves to slot 2.
		{"next to go", 101, 0, 2},
		// Slot 0 is the newest (its next slot is the next insertion): it stays.
		{"the newest", 132, 0, 0},
		// A lookup that does not retain moves nothing.
		{"no retain", 101, 1, 1},
	};
	for (const HitCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		memset(info_, 0, sizeof(*info_));
		for (uint32_t i = 0; i < 33; i++) OCL_RecompileRingInsert(kernels_[i], info_, 0, 100 + i);
		uint32_t slot = 99;
		cl_kernel hit = Find(c.key, &slot, c.noRetain);
		ASSERT_NE(hit, nullptr);
		EXPECT_EQ(info_->aui32RingKeys[c.slotAfter], c.key);
		EXPECT_EQ(info_->apsRingKernels[c.slotAfter], hit);
		if (!c.noRetain) OCL_ReleaseKernel(hit, 0);
	}
}

TEST_F(RingTest, AKeyWithoutAKernelEndsSearchesAndATaskInsertLowersThePendingCount)
{
	for (uint32_t i = 0; i < 4; i++) OCL_RecompileRingInsert(kernels_[i], info_, 0, 100 + i);
	info_->ui32PendingTasks = 2;
	OCL_RecompileRingInsert(nullptr, info_, 1, 200);
	EXPECT_EQ(OCL_RecompilePendingTasks(info_), 1u);
	OCL_RecompileRingInsert(kernels_[5], info_, 1, 105);
	EXPECT_EQ(OCL_RecompilePendingTasks(info_), 0u);
	uint32_t slot = 99;
	EXPECT_EQ(Find(103, &slot), kernels_[3]);
	OCL_ReleaseKernel(kernels_[3], 0);
	EXPECT_EQ(Find(105, &slot), nullptr) << "the slot stored without a kernel ends the search";
	EXPECT_EQ(slot, 4u);
}

TEST_F(RingTest, AKernelWithoutArgumentsKeysItsLaunchesByTheLocalSizeAlone)
{
	OCLKernelDesc desc{};
	kernels_[0]->ui32NumArgs = 0;
	info_->psKernel = kernels_[0];
	info_->psKernelDesc = &desc;
	info_->ui32ProgramKey = 0x1234;
	info_->ui32ArgKey = 0x1234;
	const uint32_t a[11] = {1, 8, 1, 1, 64, 1, 1, 0, 0, 0, 8};
	const uint32_t b[11] = {1, 16, 1, 1, 64, 1, 1, 0, 0, 0, 4};
	const uint32_t keyA = OCL_FoldRecompileWord(0x1234, OCL_HashBytes(&a[1], 12, 0));
	const uint32_t keyB = OCL_FoldRecompileWord(0x1234, OCL_HashBytes(&b[1], 12, 0));

	// Without a runtime nothing is queued, but the key is taken as scheduled.
	EXPECT_EQ(OCL_RecompileGetKernel(info_, a, 1), nullptr);
	EXPECT_EQ(info_->ui32CurrentKey, keyA);
	EXPECT_EQ(info_->ui32LastScheduledKey, keyA);
	EXPECT_EQ(OCL_RecompileGetKernel(info_, b, 1), nullptr);
	EXPECT_EQ(info_->ui32LastScheduledKey, keyB);

	OCL_RecompileRingInsert(kernels_[1], info_, 0, keyA);
	EXPECT_EQ(OCL_RecompileGetKernel(info_, a, 1), kernels_[1]) << "the variant, retained for the launch";
	EXPECT_EQ(kernels_[1]->ui32RefCount, kRefs + 1);
	EXPECT_EQ(info_->ui32LastFoundKey, keyA);
	OCL_ReleaseKernel(kernels_[1], 0);
}

}  // namespace
