// The blob-cache entries of kernel variants: a kernel's list of variant keys is taken only when
// it is exactly 32 keys long, under a key hashed from the program key.
#include <gtest/gtest.h>

#include <vector>

#include "opencl/runtime/ocl_blobcache.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "vltegl_test.h"

namespace {

TEST(KernelHashListTest, OnlyAListOfExactly32KeysIsTaken)
{
	const uint32_t program_key = 0x1234567u;
	const uint32_t key = OCL_KernelHashListKey(program_key);
	EXPECT_EQ(key, OCL_HashBytes("KernelHashList", 14, program_key));

	std::vector<uint32_t> keys(OCL_KERNEL_HASH_LIST_SIZE);
	for (uint32_t i = 0; i < keys.size(); i++) keys[i] = 0xA000 + i;
	keys.back() = 0;  // unused slots are 0
	OCL_StoreKernelHashList(keys.data(), OCL_KERNEL_HASH_LIST_SIZE, key);
	EXPECT_EQ(KEGLGetBlob(key, 0, nullptr), 128u);
	EXPECT_EQ(OCL_IsBlobCached(key), 1u);

	std::vector<uint32_t> loaded(OCL_KERNEL_HASH_LIST_SIZE, 0xFFFFFFFFu);
	ASSERT_EQ(OCL_LoadKernelHashList(loaded.data(), OCL_KERNEL_HASH_LIST_SIZE, key), 1u);
	EXPECT_EQ(loaded, keys);

	for (uint32_t size : {4u, 124u, 132u, 256u})
	{
		SCOPED_TRACE(size);
		std::vector<uint8_t> bytes(size, 0x5A);
		ASSERT_EQ(KEGLSetBlob(key, 0, bytes.data(), size), 1u);
		std::vector<uint32_t> untouched(OCL_KERNEL_HASH_LIST_SIZE, 7);
		EXPECT_EQ(OCL_LoadKernelHashList(untouched.data(), OCL_KERNEL_HASH_LIST_SIZE, key), 0u);
		EXPECT_EQ(untouched, std::vector<uint32_t>(OCL_KERNEL_HASH_LIST_SIZE, 7)) << "nothing copied";
	}
	EXPECT_EQ(OCL_IsBlobCached(key + 1), 0u);
	std::vector<uint32_t> none(OCL_KERNEL_HASH_LIST_SIZE);
	EXPECT_EQ(OCL_LoadKernelHashList(none.data(), OCL_KERNEL_HASH_LIST_SIZE, key + 1), 0u);
	EXPECT_EQ(VLTEglTestLiveBlobCopies(), 0) << "every copy read was freed";
}

} // namespace
