// The shader back end's contexts and the records that cross into it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vsc.h"
#include "vsc_test.h"

namespace {

// Checks how contexts use the allocator they are given, how the shared records are laid out and
// indexed, what a compile leaves in the test record, and what releasing a kernel clears. The
// allocator callbacks report through the two counters, so a test that reads them has to reset them
// first. The live-context count and the recorded programs outlast a test, so the tests measure
// against a starting value or clear the record.
int g_allocs = 0;
int g_frees = 0;
void* CountingAlloc(size_t size) {
    ++g_allocs;
    return std::malloc(size);
}
void CountingFree(void* p) {
    ++g_frees;
    std::free(p);
}
void* FailingAlloc(size_t) { return nullptr; }

TEST(VscContext, UsesTheCallersAllocatorAndCountsLiveContexts) {
    const int live = VscTestLiveContexts();
    g_allocs = g_frees = 0;
    LMCVARIDEX_CONTEXT a = LMCVaridexCreateContext(CountingAlloc, CountingFree, 0, nullptr, 0, 0, 0, 0, 0);
    LMCVARIDEX_CONTEXT b = LMCVaridexCreateContext(CountingAlloc, CountingFree, 0, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(VscTestLiveContexts(), live + 2);
    LMCVaridexDestroyContext(a);
    LMCVaridexDestroyContext(b);
    // One allocation and one release for each context; a second block taken from the callbacks by
    // either call would change these counts.
    EXPECT_EQ(g_allocs, 2);
    EXPECT_EQ(g_frees, 2);
    EXPECT_EQ(VscTestLiveContexts(), live);
    LMCVaridexDestroyContext(nullptr);  // ignored
}

TEST(VscContext, FailuresGiveNull) {
    EXPECT_EQ(LMCVaridexCreateContext(nullptr, CountingFree, 0, nullptr, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(LMCVaridexCreateContext(FailingAlloc, CountingFree, 0, nullptr, 0, 0, 0, 0, 0), nullptr);
    // The allocator works this time, so the null has to come from the injected failure.
    VscTestFailCall("LMCVaridexCreateContext", 1);
    EXPECT_EQ(LMCVaridexCreateContext(CountingAlloc, CountingFree, 0, nullptr, 0, 0, 0, 0, 0), nullptr);
}

TEST(VdxRecords, LayoutKeepsTheBackEndsFieldOrder) {
    EXPECT_EQ(sizeof(VDX_REGISTER), 44u);
    EXPECT_EQ(offsetof(VDX_REGISTER, u), 12u);
    EXPECT_EQ(offsetof(VDX_REGISTER, byMod), 14u);
    EXPECT_EQ(offsetof(VDX_REGISTER, ui32ConstBuffer), 32u);
    EXPECT_EQ(offsetof(VARIDEX_INST, sDest), 4u);
    // A register record takes 44 bytes and the fields follow without gaps: 4 + 44 = 48, 48 + 44 =
    // 92, then 92 + 7 * 44 = 400 for the eighth source and 400 + 44 = 444 for the predicate.
    EXPECT_EQ(offsetof(VARIDEX_INST, sDest2), 48u);
    EXPECT_EQ(offsetof(VARIDEX_INST, asSrc), 92u);
    EXPECT_EQ(offsetof(VARIDEX_INST, asSrc[7]), 400u);
    EXPECT_EQ(offsetof(VARIDEX_INST, uPredicate), 444u);
    EXPECT_GT(offsetof(VARIDEX_INST, psNext), offsetof(VARIDEX_INST, uPredicate));
}

TEST(VdxRecords, ProgramParameterWordsByIndex) {
    VARIDEX_PROGRAM_PARAMS params;
    std::memset(&params, 0, sizeof(params));
    // Pointers: the target arrays, the range lists, the samplers and images, words 3 and 4 of
    // each constant-buffer descriptor, the MRT setup and the constant mapping.
    const uint32_t pointerWords[] = {11, 13, 28, 30, 223, 225, 231, 232, 228 + 27 * 8 + 4, 472, 478};
    // An index that names a pointer yields null, so a caller cannot store 32 bits into part of a
    // pointer. Descriptors take 8 words each from word 228 on, so number 27 starts at 444 and its
    // word 4 is 448.
    for (uint32_t w : pointerWords) EXPECT_EQ(VaridexParamWord(&params, w), nullptr) << w;
    EXPECT_EQ(VaridexParamWord(&params, VARIDEX_PARAM_WORDS), nullptr);
    // Each of these words is set to its index plus 1, so that even word 0 differs from the zeroed
    // record. Word 451, for one, is word 7 of descriptor 27 (444 + 7), which is aui32Words5[2] and
    // must read 452.
    const uint32_t words[] = {0, 1, 222, 224, 226, 471, 473, 480, 10, 12, 31, 46, 183, 228, 233, 451};
    for (uint32_t w : words) {
        uint32_t* p = VaridexParamWord(&params, w);
        ASSERT_NE(p, nullptr) << w;
        *p = w + 1;
    }
    EXPECT_EQ(params.ui32Flags, 1u);
    EXPECT_EQ(params.ui32Flags2, 2u);
    EXPECT_EQ(params.ui32SamplerParamCount, 223u);
    EXPECT_EQ(params.ui32Word224, 225u);
    EXPECT_EQ(params.aui32Words226[0], 227u);
    EXPECT_EQ(params.aui32Words452[19], 472u);
    EXPECT_EQ(params.aui32Words479[1], 481u);
    EXPECT_EQ(params.sTargetArrayA.ui32Count, 11u);
    EXPECT_EQ(params.sTargetArrayB.ui32Count, 13u);
    EXPECT_EQ(params.aui32ValidOutputs[0], 32u);
    EXPECT_EQ(params.aui32ValidOutputs[15], 47u);
    EXPECT_EQ(params.aui32Words183[0], 184u);
    EXPECT_EQ(params.asConstBuffer[0].aui32Words0[0], 229u);
    EXPECT_EQ(params.asConstBuffer[0].aui32Words5[0], 234u);
    EXPECT_EQ(params.asConstBuffer[27].aui32Words5[2], 452u);
    // Words on both sides of these two pointers were written (222 and 224, 471 and 473), and the
    // pointers must still be null.
    EXPECT_EQ(params.psSamplerParams, nullptr);
    EXPECT_EQ(params.hMRTSetup, nullptr);
}

// The kernel's blocks are released and their fields cleared; the record stays usable, and a
// second release (or one of a kernel whose list was taken over) frees nothing twice.
// A long run holds a bounded record of compiled lists: the latest ones, oldest first.
TEST(VscCompile, RecordKeepsTheLatestPrograms) {
    LMCVARIDEX_CONTEXT context = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(context, nullptr);
    VscTestClearRecordedPrograms();
    // A label and a return are enough to compile: the first instruction has to be the main label
    // and the last a return.
    VARIDEX_INST list[2]{};
    list[0].eOpCode = VDXOP_LABEL;
    list[0].asSrc[0].eType = VDXREG_TYPE_LABEL;
    list[0].asSrc[0].uNum = VSC_MAIN_LABEL_NUM;
    list[0].psNext = &list[1];
    list[1].eOpCode = VDXOP_RET;
    list[1].psPrev = &list[0];
    const uint32_t extra = 2;
    for (uint32_t i = 0; i < VSC_TEST_PROGRAMS_KEPT + extra; ++i) {
        VARIDEX_PROGRAM_PARAMS params{};
        params.ui32Word2 = i;  // names the compile
        HW_SHADER shader{};
        ASSERT_EQ(LMCVaridexCompileToHw(context, list, nullptr, &params, &shader), 0);
        LMCCleanupVaridexHw(context, &shader);
    }
    const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), VSC_TEST_PROGRAMS_KEPT);
    // With 2 compiles more than the record holds, numbers 0 and 1 have dropped out, and the oldest
    // kept is number 2.
    EXPECT_EQ(programs.front().params.ui32Word2, extra);
    EXPECT_EQ(programs.back().params.ui32Word2, VSC_TEST_PROGRAMS_KEPT + extra - 1);
    EXPECT_EQ(programs.back().instructions.size(), 2u);
    VscTestClearRecordedPrograms();
    EXPECT_TRUE(VscTestRecordedPrograms().empty());
    LMCVaridexDestroyContext(context);
}

TEST(VdxRecords, FreeComputeKernelReleasesWhatIsAttached) {
    GLSL_COMPUTE_KERNEL kernel{};
    kernel.uArgCount = 2;
    kernel.psArgs = static_cast<GLSL_KERNEL_ARG*>(calloc(2, sizeof(GLSL_KERNEL_ARG)));
    // Only the first of the two arguments gets a name, so the release also meets a null name.
    kernel.psArgs[0].pszName = strdup("A10ubo");
    kernel.uStaticConstCount = 1;
    kernel.pui32StaticConstMask = static_cast<uint32_t*>(calloc(1, 4));
    kernel.pui32StaticConstValues = static_cast<uint32_t*>(calloc(1, 4));
    kernel.psImageParams = static_cast<VARIDEX_IMAGE_PARAMS*>(calloc(1, sizeof(VARIDEX_IMAGE_PARAMS)));
    kernel.psInstructions = static_cast<VARIDEX_INST*>(calloc(1, sizeof(VARIDEX_INST)));
    kernel.pvArrayA = calloc(1, 4);
    kernel.ui32ArrayACount = 1;
    kernel.uReturnInstIndex = 1;
    GLSLFreeComputeKernel(0, &kernel);
    EXPECT_EQ(kernel.psArgs, nullptr);
    EXPECT_EQ(kernel.uArgCount, 0u);
    EXPECT_EQ(kernel.pui32StaticConstMask, nullptr);
    EXPECT_EQ(kernel.pui32StaticConstValues, nullptr);
    EXPECT_EQ(kernel.uStaticConstCount, 0u);
    EXPECT_EQ(kernel.psImageParams, nullptr);
    EXPECT_EQ(kernel.psInstructions, nullptr);
    EXPECT_EQ(kernel.pvArrayA, nullptr);
    EXPECT_EQ(kernel.ui32ArrayACount, 0u);
    // This index counts no attached block, so the release leaves it alone, unlike the counts
    // above.
    EXPECT_EQ(kernel.uReturnInstIndex, 1u);
    GLSLFreeComputeKernel(0, &kernel);
    GLSLFreeComputeKernel(0, nullptr);
}

}  // namespace
