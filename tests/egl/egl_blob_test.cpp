// The EGL library stand-in's blob cache: copies in and out, size queries, replacement, namespaces,
// and entries that a directory keeps for a later process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "temp_dir.h"
#include "vltegl_test.h"

namespace {

// Stores byte strings in the blob cache under a key and a namespace and reads them back, by size
// alone or as a copy. A copy handed out belongs to the caller, so this helper moves the bytes into
// a vector and frees the copy before returning. The fixture clears the cache around each test and
// then expects no copy to be outstanding.
std::vector<uint8_t> Get(uint32_t key, uint32_t space = 0)
{
	void* data = nullptr;
	const uint32_t size = KEGLGetBlob(key, space, &data);
	std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
	KEGLFreeBlob(data);
	return bytes;
}

class BlobTest : public ::testing::Test
{
protected:
	void SetUp() override { VLTEglTestClearBlobs(); }
	void TearDown() override
	{
		EXPECT_EQ(VLTEglTestLiveBlobCopies(), 0);
		VLTEglTestClearBlobs();
	}
};

TEST_F(BlobTest, StoresCopiesAndAnswersSizes)
{
	const uint8_t first[] = {1, 2, 3, 4, 5};
	const uint8_t second[] = {9, 8};
	// A missing key answers 0, the same as an empty result.
	EXPECT_EQ(KEGLGetBlob(7, 0, nullptr), 0u);
	ASSERT_EQ(KEGLSetBlob(7, 0, first, sizeof(first)), 1u);
	EXPECT_EQ(KEGLGetBlob(7, 0, nullptr), 5u) << "a size query hands out nothing";
	EXPECT_EQ(VLTEglTestLiveBlobCopies(), 0);
	EXPECT_EQ(Get(7), std::vector<uint8_t>(first, first + 5));
	ASSERT_EQ(KEGLSetBlob(7, 0, second, sizeof(second)), 1u);
	EXPECT_EQ(Get(7), std::vector<uint8_t>(second, second + 2)) << "a later store replaces the entry";
	EXPECT_EQ(KEGLGetBlob(7, 1, nullptr), 0u) << "namespaces keep their own keys";
	// Two stores under key 7 leave one entry, and the lookup in namespace 1 added none.
	EXPECT_EQ(VLTEglTestBlobCount(), 1);
}

TEST_F(BlobTest, RefusesNothingToStore)
{
	const uint8_t byte = 1;
	EXPECT_EQ(KEGLSetBlob(3, 0, nullptr, 4), 0u);
	EXPECT_EQ(KEGLSetBlob(3, 0, &byte, 0), 0u);
	// Neither refused store may leave an entry behind.
	EXPECT_EQ(KEGLGetBlob(3, 0, nullptr), 0u);
	KEGLFreeBlob(nullptr);
}

TEST_F(BlobTest, DirectoryKeepsEntriesForALaterProcess)
{
	const test_support::TempDirectory dir;
	// Has to be set before the store, so that the entry is also written to the directory.
	ASSERT_EQ(setenv(VLTEGL_BLOB_DIR_ENV, dir.Path().c_str(), 1), 0);
	const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
	ASSERT_EQ(KEGLSetBlob(0x1234, 0, bytes, sizeof(bytes)), 1u);
	VLTEglTestClearBlobs();  // what a new process starts with
	EXPECT_EQ(Get(0x1234), std::vector<uint8_t>(bytes, bytes + 4));
	EXPECT_EQ(KEGLGetBlob(0x1235, 0, nullptr), 0u);
	// The environment belongs to the whole process, so later tests would otherwise use this
	// directory too.
	unsetenv(VLTEGL_BLOB_DIR_ENV);
	// The key 0x1234 appears in the file name as eight hex digits. The unlink succeeds only if the
	// store created that file.
	EXPECT_EQ(unlink(dir.File("00000000-00001234.blob").c_str()), 0);
}

} // namespace
