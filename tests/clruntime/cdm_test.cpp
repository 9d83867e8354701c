// Compute data master words and the kick, read as the GPU reads them: block words against the
// hardware formulas (transcribed here as literal arithmetic), the control stream of a kick walked
// through the services stand-in from the address the kick record names, the kick record and its
// sync operations from the call log, and the firmware's run of the stream completing the event.
#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "command_fixture.h"
#include "hwcommon/tagstate.h"
#include "opencl/runtime/cbuf.h"
#include "opencl/runtime/ocl_cdm.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_sampler.h"
#include "opencl/runtime/ocl_submit.h"
#include "opencl/runtime/ocl_transfer.h"
#include "opencl/runtime/ocl_simulate.h"
#include "opencl/runtime/vch_memheap.h"
#include "opencl/texture/yuv_coeffs.h"
#include "pds/pds_framework.h"
#include "svcbridge_kick.h"
#include "vsc_isa.h"
#include "temp_dir.h"

namespace {

// The block formulas as the hardware documents them, independent of the packing code.
uint32_t FenceWord0(uint32_t d) { return ((4 * d + 15) >> 2) | 3; }
// Adding 15 before the shift gives d + 3, and clearing the low two bits then rounds the dword
// count up to a multiple of four: d = 5 gives 35 >> 2 = 8. The fence formula keeps the unrounded
// sum and sets both low bits, so the same size gives 8 | 3 = 11.
uint32_t EventUpdateWord0(uint32_t d) { return ((4 * d + 15) >> 2) & 0x3FFFFFFC; }
// Bit 27 marks the per-event form, which is what WalkStream tests to find a ten-word block. Bit 1
// is set and bit 0 cleared whatever the size, so d = 5 gives 0x0800000A.
uint32_t PerEventWord0(uint32_t d) { return (((4 * d + 15) >> 2) | 0x08000002) & 0x3FFFFFFE; }
// The data size sits in the low bits as for an event update. The shared size s is in dwords and
// lands at bit 18 in units of 16, rounded up: 12 and 16 both give 1, 17 gives 2, and 0 stays 0.
uint32_t ConstantLoadWord0(uint32_t d, uint32_t s)
{
	return (((4 * d + 15) >> 2) & 0x3FFFFFFC) | ((s * 16384 + 0x3F000) & 0xFFFC0000);
}
// Each size is rounded up to its own unit before it is placed: temporaries in 16s at bit 8, data
// bytes in 16s at bit 2, shared bytes in 16s at bit 12, local bytes in 64s at bit 18. For example
// 17 temporaries give 17 * 16 + 0xF0 = 512, which is 2 at bit 8.
uint32_t DispatchWord0(uint32_t t, uint32_t b, uint32_t c, uint32_t l)
{
	return ((t * 16 + 0xF0) & 0xFFFFFF00) | (((b + 15) >> 2) & 0x3FFFFFFC) | ((c * 256 + 0xF00) & 0xFFFFF000) |
	       ((l * 4096 + 0x3F000) & 0xFFFC0000) | 2;
}

// Word 0 is compared with the literal formulas over a range of sizes, word 1 with worked
// addresses. Since the helpers above share no code with the packer, a change to the packer cannot
// move both sides at once.
TEST(CDMWordsTest, BlockWord0FollowsTheHardwareFormulas)
{
	// The worked example: data sizes of 5 dwords give 11 for a fence, 8 ahead of it.
	EXPECT_EQ(OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_FENCE, 5, 0), 11u);
	EXPECT_EQ(OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_EVENT_UPDATE, 5, 0), 8u);
	// Starting at 0 covers an empty data section, where the fence word is 3 and the event-update
	// word 0. The range then crosses many multiples of four, where the rounding steps.
	for (uint32_t d = 0; d < 70; d++)
	{
		EXPECT_EQ(OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_FENCE, d, 0), FenceWord0(d)) << d;
		EXPECT_EQ(OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_EVENT_UPDATE, d, 0), EventUpdateWord0(d)) << d;
		EXPECT_EQ(OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_PER_EVENT, d, 0), PerEventWord0(d)) << d;
		// The shared sizes sit on both sides of the 16-dword step: 0 must give no units, 1 to 16
		// give one, and 17 gives two.
		for (uint32_t s : {0u, 1u, 12u, 16u, 17u, 255u, 4096u})
		{
			EXPECT_EQ(OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_CONSTANT_LOAD, d, s), ConstantLoadWord0(d, s)) << d << " " << s;
		}
	}
	// Word 1 keeps the low 32 address bits, so the leading 0x12 is dropped, and the low four bits
	// are replaced by a value that depends on the block kind: 0x345678AB becomes 0x345678A0 | 4
	// for a fence.
	EXPECT_EQ(OCL_PackCDMBlockWord1(OCL_CDM_BLOCK_FENCE, 0x12345678ABull), 0x345678A4u);
	EXPECT_EQ(OCL_PackCDMBlockWord1(OCL_CDM_BLOCK_EVENT_UPDATE, 0x1000), 0x100Au);
	// A per-event block puts nothing in the low four bits, so the 0xF of the address must simply
	// vanish.
	EXPECT_EQ(OCL_PackCDMBlockWord1(OCL_CDM_BLOCK_PER_EVENT, 0x100F), 0x1000u);
	EXPECT_EQ(OCL_PackCDMBlockWord1(OCL_CDM_BLOCK_CONSTANT_LOAD, 0x1000), 0x1002u);
	EXPECT_EQ(OCL_PackCDMBlockWord1(OCL_CDM_BLOCK_IDFWDF_LOAD, 0x1000), 0x100Au);
}

// Packs one descriptor several times, changing only the fields under test, so values set earlier
// stay in force for the later calls. The words hold counts and group sizes minus one.
TEST(CDMWordsTest, DispatchWordsOfALaunch)
{
	// 64 items in groups of 16 along x: three more groups, the shape in word 6.
	const OCLCDMGeometry geometry = {1, {16, 1, 1}, {64, 1, 1}};
	OCLCDMDispatch d = {};
	d.psGeometry = &geometry;
	d.ui32WorkGroupsPerTask = 2;
	// The low bits of both addresses are set on purpose: the packer must clear the low four,
	// turning 0x47 into 0x40 and 0x89 into 0x80.
	d.ui64DataAddr = 0x12340047;
	d.ui64CodeAddr = 0x56780089;
	uint32_t w[7];
	OCL_PackCDMDispatchWords(&d, w);
	EXPECT_EQ(w[1], 0x12340040u);
	EXPECT_EQ(w[2], 0x56780080u);
	// 64 / 16 = 4 groups, stored as 3. The unused y and z axes have one group each and therefore
	// store 0.
	EXPECT_EQ(w[3], 3u);
	EXPECT_EQ(w[4], 0u);
	EXPECT_EQ(w[5], 0u);
	// Word 6 holds the groups per task at bit 27 and the local sizes minus one: x at bit 18, y at
	// bit 9, z at bit 0. Here only x is larger than one, giving 15.
	EXPECT_EQ(w[6], 2u << 27 | 15u << 18);
	// A three-dimensional shape, and the flattened form.
	const OCLCDMGeometry cube = {3, {4, 2, 8}, {16, 6, 64}};
	d.psGeometry = &cube;
	OCL_PackCDMDispatchWords(&d, w);
	// Three different axes show that none is swapped: 16 / 4 - 1 = 3, 6 / 2 - 1 = 2 and 64 / 8 - 1
	// = 7.
	EXPECT_EQ(w[3], 3u);
	EXPECT_EQ(w[4], 2u);
	EXPECT_EQ(w[5], 7u);
	EXPECT_EQ(w[6], 2u << 27 | 3u << 18 | 1u << 9 | 7u);
	// In the flattened form the whole group size, 4 * 2 * 8 = 64, goes into the x field as 63, and
	// the y and z fields stay empty.
	d.bUseFlattened = 1;
	d.ui32FlattenedSize = 64;
	OCL_PackCDMDispatchWords(&d, w);
	EXPECT_EQ(w[6], 2u << 27 | 63u << 18);
	// The second row is the smallest non-zero size, the third fills whole units exactly and the
	// fourth goes one past them. In the last row 300 temporaries become 19 units at bit 8, which
	// reaches bit 12 where the shared field starts, so it also pins that the fields are ORed
	// together without being cut to width.
	const uint32_t sizes[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {16, 64, 256, 1024}, {17, 65, 257, 1025}, {300, 4000, 3000, 20000}};
	for (const auto& s : sizes)
	{
		d.ui32TempSize = s[0];
		d.ui32DataSizeBytes = s[1];
		d.ui32SharedSizeBytes = s[2];
		d.ui32LocalSizeBytes = s[3];
		// The flattened settings are still in force here, but they affect word 6 and only word 0
		// is compared.
		OCL_PackCDMDispatchWords(&d, w);
		EXPECT_EQ(w[0], DispatchWord0(s[0], s[1], s[2], s[3])) << s[0] << " " << s[1] << " " << s[2] << " " << s[3];
	}
}

TEST(CDMWordsTest, RoundHalfToEvenAndInstanceLimit)
{
	// Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and 0.5 gives 0 but 1.5 gives
	// 2. Values beyond the int32 range saturate at its ends, which a plain C++ cast would leave
	// undefined.
	const std::pair<float, int32_t> rounding[] = {
		{2.5f, 2}, {-2.5f, -2}, {3.5f, 4}, {3e9f, 0x7FFFFFFF}, {-3e9f, INT32_MIN}, {0.4f, 0}, {-0.6f, -1},
		{127.5f, 128}, {1e8f, 100000000}, {0.5f, 0}, {1.5f, 2}, {-1.4f, -1}};
	for (const auto& r : rounding) EXPECT_EQ(OCL_RoundHalfToEven(r.first), r.second) << r.first;
	// 577 is the first tested size that yields no instances at all, while 576 still yields 32.
	EXPECT_EQ(OCL_CalcInstanceLimit(577, 0), 0u);
	EXPECT_EQ(OCL_CalcInstanceLimit(16, 0), 248u);
	EXPECT_EQ(OCL_CalcInstanceLimit(128, 0), 176u);
	// A second argument of 0 leaves the computed limit alone, as in the line above with 176. A
	// non-zero one can only lower it: 100 replaces 176 here, whereas 300 below does not raise the
	// 200.
	EXPECT_EQ(OCL_CalcInstanceLimit(128, 100), 100u);
	EXPECT_EQ(OCL_CalcInstanceLimit(576, 0), 32u);
	EXPECT_EQ(OCL_CalcInstanceLimit(100, 300), 200u);
}

// The target attribute enables F16C for this one function, so the rest of the file can be built
// for a processor without it. Callers must check the processor first, since the instruction faults
// where it is not supported.
__attribute__((target("f16c"))) uint16_t HardwareHalf(float f) { return _cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT); }

TEST(CDMWordsTest, FloatToHalfMatchesTheF16CConversion)
{
	// 65504 is the largest finite half. 65520 lies midway between it and the next step, so the tie
	// rounds up to infinity. 2^-25 is half the smallest subnormal, and that tie goes to the even
	// value, zero.
	const std::pair<float, uint16_t> worked[] = {
		{1.0f, 0x3C00}, {65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {std::ldexp(1.0f, -25), 0}, {-2.0f, 0xC000}};
	// The worked values run ahead of the processor check, so they are tested even where the
	// comparison with the hardware is skipped.
	for (const auto& c : worked)
	{
		uint32_t bits;
		std::memcpy(&bits, &c.first, 4);
		EXPECT_EQ(OCL_FloatToHalf(bits), c.second) << c.first;
	}
	// GTEST_SKIP returns from the test, so HardwareHalf is not reached on a processor without the
	// instruction.
	if (!__builtin_cpu_supports("f16c"))
	{
		GTEST_SKIP() << "no F16C on this processor";
	}
	// The counter has 64 bits because a 32-bit one would wrap past 0xFFFFFFFF and never end the
	// loop. The step samples about a million patterns, NaNs and infinities' neighbours included,
	// and being odd it keeps varying the low mantissa bits.
	for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093)
	{
		const auto b = static_cast<uint32_t>(bits);
		float f;
		std::memcpy(&f, &b, 4);
		ASSERT_EQ(OCL_FloatToHalf(b), HardwareHalf(f)) << std::hex << b;
	}
}

// Disassembles the byte array group by group and expects three groups in this order, then zero
// padding up to the declared size.
TEST(CDMWordsTest, TheIDFWDFCodeIsAShaderCoreProgram)
{
	VSCLibraryInit();
	const uint32_t expected[] = {VSC_OPCODE_IDF, VSC_OPCODE_WDF, VSC_OPCODE_NOP};
	uint32_t offset = 0;
	for (uint32_t opcode : expected)
	{
		VSC_INSTRUCTION_GROUP g;
		VSCInitInstructionGroup(&g);
		// A positive result is the number of bytes the group took, which is how far the offset
		// moves for the next one. Zero or less means no group was decoded, and the assertion stops
		// before the offset could go wrong.
		const int32_t n = VSCDisassembleInstructionGroup(g_aui8IDFWDFCode + offset, OCL_IDFWDF_CODE_BYTES - offset, &g,
		                                                 nullptr);
		ASSERT_GT(n, 0) << offset;
		bool found = false;
		// The opcode may be in any slot of the group, since the test does not fix how the
		// instruction was placed.
		for (const VSC_INSTRUCTION& s : g.asSlots) found = found || s.eOpcode == opcode;
		EXPECT_TRUE(found) << opcode;
		// The last group must carry the end modifier, as this is where the program stops and only
		// padding follows.
		if (opcode == VSC_OPCODE_NOP)
		{
			EXPECT_EQ(g.asSlots[0].aui32Mods[0] & VSC_MOD1_END, VSC_MOD1_END);
		}
		offset += static_cast<uint32_t>(n);
	}
	for (uint32_t i = offset; i < OCL_IDFWDF_CODE_BYTES; i++) EXPECT_EQ(g_aui8IDFWDFCode[i], 0) << i;
}

// ---- The kick --------------------------------------------------------------------------------------

std::vector<uint32_t> WordsAt(uint64_t addr, size_t count)
{
	// Each word's address is translated on its own, so the range need not be one piece of host
	// memory. Reading stops at the first unmapped address, and callers see that as a vector
	// shorter than they asked for.
	std::vector<uint32_t> words;
	for (size_t i = 0; i < count; i++)
	{
		const auto* w = static_cast<const uint32_t*>(SvcTestDevAddrToHost(addr + 4 * i));
		if (w == nullptr) break;
		words.push_back(*w);
	}
	return words;
}

// Follows the compute stream from the kick's address block by block, as the data master reads
// it: a link pair (bit 30 with address bits 32-39, then bits 2-31) where a block would start is
// followed to its target; a block is ten words when word 0 has bit 27 (a per-event update), else
// seven; the end word stops the walk. Returns the words, link pairs left out.
std::vector<uint32_t> WalkStream(uint64_t addr)
{
	std::vector<uint32_t> words;
	// The cap ends the walk of a stream whose blocks never reach an end word. Callers notice
	// because the last word returned is then not the terminate word.
	while (words.size() < 4096)
	{
		const std::vector<uint32_t> head = WordsAt(addr, 2);
		if (head.empty()) break;
		// A link has bit 30 set, bit 31 clear and nothing else outside the low eight bits, which
		// tells it from a block's word 0. The pair 0x40000012, 0x34567800 leads to address
		// 0x1234567800.
		if (head.size() == 2 && (head[0] & 0xC0000000u) == 0x40000000u && (head[0] & ~0x400000FFu) == 0)
		{
			addr = (static_cast<uint64_t>(head[0] & 0xFF) << 32) | (head[1] & ~3u);
			continue;
		}
		// The end word stands alone, so it must be recognised before a block size is chosen;
		// otherwise the six words after it would be taken as part of the stream.
		if (head[0] == OCL_CDM_TERMINATE)
		{
			words.push_back(head[0]);
			break;
		}
		// The three extra words of a per-event update are the slot address, high half first, and
		// the value to write. Streams walked here must keep the size fields of other blocks below
		// bit 27, or such a block would be read as ten words.
		const size_t size = (head[0] & (1u << 27)) != 0 ? 10 : 7;
		const std::vector<uint32_t> block = WordsAt(addr, size);
		words.insert(words.end(), block.begin(), block.end());
		// A block cut short by unmapped memory is still returned as far as it goes, so the size
		// check in the test fails with the words in view.
		if (block.size() != size) break;
		addr += 4 * size;
	}
	return words;
}

// Tests run with the firmware in manual mode: a kicked stream stays untouched until
// SvcTestFirmwareRunReady, so a test can look at the state between the kick and its completion.
// Calls to the services are logged from SetUp on, and the tests read kick records out of that log.
class KickTest : public ClCommandTest
{
protected:
	void SetUp() override
	{
		ClCommandTest::SetUp();
		SvcTestFirmwareSetManual(true);
		SvcTestRecordCalls();
	}
	void TearDown() override
	{
		// A test that stopped at a failed assertion may leave a kicked stream behind. It is run
		// while the firmware can still be stepped, before the base class takes its objects down.
		SvcTestFirmwareRunReady();
		SvcTestFirmwareSetManual(false);
		ClCommandTest::TearDown();
	}
	// A marker command as its enqueue makes it: command, event, graph node, queue entry.
	cl_event Marker(cl_command_queue q)
	{
		// The command is only queued here; nothing reaches the stream until the caller flushes.
		// The caller also owns the event and must release it. The checks are EXPECTs because
		// gtest's ASSERT macros cannot be used in a function that returns a value.
		cl_event event = nullptr;
		OCLCommand* command = nullptr;
		EXPECT_EQ(OCL_SetupEventsAndCommandQueues(&event, q, OCL_COMMAND_MARKER, nullptr, 0, &command), CL_SUCCESS);
		EXPECT_TRUE(OCL_AppendCommandToQueue(q, command));
		OCL_IncLiveObjectCount(gc_);
		return event;
	}
	// The count comes from the call log, so SvcTestClearCalls sets it back to zero.
	uint32_t KickCount() { return static_cast<uint32_t>(SvcTestCallsOf("QLXKickCDM").size()); }
};

// Follows one marker the whole way: flush, kick record, sync operations, every word of the stream,
// the firmware's run and the completed event. The word layout depends on this being the first kick
// of the context.
TEST_F(KickTest, AMarkerIsKickedAsEventUpdateWordsThatTheFirmwareRuns)
{
	cl_command_queue q = Queue();
	const test_support::TempDirectory dir;
	const std::string trace = dir.File("cdm_kick_trace.txt");
	SvcTestSetKickTrace(trace.c_str());
	CBUF_BUFFER* cdm = gc_->psDevContext->apsCircularBuffers[CBUF_TYPE_CDM_CTRL];
	// Read before the flush, because the kick moves the base on to where the next stream will
	// start.
	const uint64_t streamStart = cdm->uiKickBaseAddr;
	cl_event marker = Marker(q);
	ASSERT_EQ(VLT_clFlush(q), CL_SUCCESS);
	SvcTestSetKickTrace(nullptr);
	// The kick has gone out but the firmware has not been stepped, so the event can be no further
	// than running.
	EXPECT_EQ(Status(marker), CL_RUNNING);

	const std::vector<SvcCall> kicks = SvcTestCallsOf("QLXKickCDM");
	ASSERT_EQ(kicks.size(), 1u);
	CDM_KICK_DATA k;
	// Record 0 of the call is the kick structure. Its size is checked first so that the copy below
	// reads neither too much nor too little.
	ASSERT_EQ(kicks[0].records[0].size(), sizeof(k));
	std::memcpy(&k, kicks[0].records[0].data(), sizeof(k));
	EXPECT_EQ(k.hComputeContext, gc_->psDevContext->hComputeContext);
	EXPECT_EQ(k.ui64CDMControlStreamAddr, streamStart);
	EXPECT_EQ(k.ui64BorderColourAddr, 0u) << "no zero buffer yet";
	EXPECT_EQ(k.ui32StreamConfig, 48u);
	EXPECT_EQ(k.ui32SharedRegisterSize, 0u);
	EXPECT_EQ(k.ui32KickNumber, 0u);
	EXPECT_EQ(k.ui32Word48, 1u);
	EXPECT_EQ(k.ui64YUVCoefficientAddr, 0u);
	// The read offsets of the three buffers, then the flush's shared sync prim: the marker is
	// hardware work.
	ASSERT_EQ(k.ui32SyncOpCount, 4u);
	// Record 1 holds the sync operations. The first three set each buffer's read offset to the
	// snapshot taken for this kick, which tells the host how far the GPU has consumed it; the
	// fourth sets the marker's sync prim to 1.
	std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> ops(4);
	ASSERT_EQ(kicks[0].records[1].size(), sizeof(ops[0]) * 4);
	std::memcpy(ops.data(), kicks[0].records[1].data(), sizeof(ops[0]) * 4);
	const uint32_t types[3] = {CBUF_TYPE_CDM_CTRL, CBUF_TYPE_PDS_VERT, CBUF_TYPE_VERTEX_DATA};
	for (int i = 0; i < 3; i++)
	{
		const CBUF_BUFFER* b = gc_->psDevContext->apsCircularBuffers[types[i]];
		EXPECT_EQ(ops[i].ui32Flags, LMCSRV_SYNC_PRIM_OP_UPDATE);
		EXPECT_EQ(ops[i].psSyncPrim, b->psReadOffsetPrim);
		EXPECT_EQ(ops[i].ui32UpdateValue, b->ui32SnapshotOffset);
	}
	EXPECT_EQ(ops[3].ui32Flags, LMCSRV_SYNC_PRIM_OP_UPDATE);
	EXPECT_EQ(ops[3].psSyncPrim, marker->psSyncPrim->hSyncPrim);
	EXPECT_EQ(ops[3].ui32UpdateValue, 1u);

	// The stream, block by block.
	const std::vector<uint32_t> s = WalkStream(k.ui64CDMControlStreamAddr);
	// Constant load, event update, fence, per-event update, two more fences and the end word make
	// 46 words. The slices below start at 0, 7, 14, 21, 31 and 38 and break if a block is added or
	// moved.
	ASSERT_EQ(s.size(), 7u + 7 + 7 + 10 + 7 + 7 + 1);
	const VCH_MEMBLOCK* idf = gc_->psIDFWDFProgram;
	const VCH_MEMBLOCK* eu = gc_->psEventUpdateData;
	const VCH_MEMBLOCK* euCode = gc_->psEventUpdateCode;
	// With all group sizes equal to one, the minus-one fields of word 6 are zero and only the task
	// count at bit 27 remains.
	const uint32_t one = 8u << 27;  // eight one-item work-groups per task
	// IDF/WDF constant load: 7 data dwords (task words, DMA), padded to 16, 12 shared dwords.
	const std::vector<uint32_t> idfWords = {ConstantLoadWord0(7, 12), (static_cast<uint32_t>(idf->uiDevOffset) & ~0xFu) | 0xA,
	                                        static_cast<uint32_t>(idf->uiDevOffset + 64) & ~0xFu, 0, 0, 0, one};
	// The code follows the data at byte 64, because 7 data dwords are padded to 16. Word 0 works
	// out as 8 for the data and 1 at bit 18 for the 12 shared dwords, so 0x40008.
	EXPECT_EQ(std::vector<uint32_t>(s.begin(), s.begin() + 7), idfWords);
	const uint32_t d = gc_->ui32EventUpdateDataSize;
	// This block uses the same data and code as the marker's per-event update further down. They
	// differ in word 0, in the low bits of word 1 and in the three words that name a slot.
	const std::vector<uint32_t> ahead = {EventUpdateWord0(d), (static_cast<uint32_t>(eu->uiDevOffset) & ~0xFu) | 0xA,
	                                     static_cast<uint32_t>(euCode->uiDevOffset) & ~0xFu, 0, 0, 0, one};
	EXPECT_EQ(std::vector<uint32_t>(s.begin() + 7, s.begin() + 14), ahead);
	const std::vector<uint32_t> fence = {FenceWord0(gc_->ui32FenceDataSize),
	                                     (static_cast<uint32_t>(gc_->psFenceData->uiDevOffset) & ~0xFu) | 4,
	                                     static_cast<uint32_t>(gc_->psFenceCode->uiDevOffset) & ~0xFu, 0, 0, 0, one};
	EXPECT_EQ(std::vector<uint32_t>(s.begin() + 14, s.begin() + 21), fence);
	// The slot address comes from the marker's own sync block and index, so the comparison shows
	// that the update is aimed at this event and not merely at some slot.
	const uint64_t slot = OCL_GetSyncSlotDevAddr(marker->psSyncBlock, marker->ui32SyncSlot);
	const std::vector<uint32_t> update = {PerEventWord0(d), static_cast<uint32_t>(eu->uiDevOffset) & ~0xFu,
	                                      static_cast<uint32_t>(euCode->uiDevOffset) & ~0xFu, 0, 0, 0, one,
	                                      static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(slot), 1};
	EXPECT_EQ(std::vector<uint32_t>(s.begin() + 21, s.begin() + 31), update);
	EXPECT_EQ(std::vector<uint32_t>(s.begin() + 31, s.begin() + 38), fence);
	EXPECT_EQ(std::vector<uint32_t>(s.begin() + 38, s.begin() + 45), fence);
	EXPECT_EQ(s.back(), OCL_CDM_TERMINATE);

	// The IDF/WDF program loads the 12 shared words from their memory: the store's address, its
	// texture state words, and the fixed tail.
	const uint64_t store = gc_->psIDFWDFStore->uiDevVAddr;
	// The four texture words are derived from this description of a 4 by 2 single-level surface at
	// the store's address, so they follow wherever the allocator placed the store.
	TAG_STATE_DESC desc = {};
	desc.ePixFmt = 2;
	desc.ui32Flags = 2;
	desc.ui32Width = 4;
	desc.ui32Height = 2;
	desc.ui32LevelCount = 1;
	desc.ui32Samples = 1;
	desc.ui32Stride = 4;
	desc.ui64DevAddr = store;
	TAG_STATE_WORDS tag;
	ASSERT_TRUE(GetTAGState(&desc, &tag));
	const std::vector<uint32_t> shared = {static_cast<uint32_t>(store >> 32), static_cast<uint32_t>(store), 0, 0,
	                                      tag.asPlane[0].aui32Word[0], tag.asPlane[0].aui32Word[1],
	                                      tag.asPlane[0].aui32Word[2], tag.asPlane[0].aui32Word[3], 0xFFF, 0x2400, 0, 0};
	EXPECT_EQ(WordsAt(gc_->psIDFWDFShared->uiDevVAddr, 12), shared);

	// The firmware runs the stream: the event-update block writes the marker's slot.
	EXPECT_EQ(OCL_GetSyncSlotStatus(marker->psSyncBlock, marker->ui32SyncSlot), OCL_SYNC_OBJECT_PENDING);
	// The history is emptied so that the single step checked below is the run of this kick.
	SvcTestFirmwareClearHistory();
	ASSERT_EQ(SvcTestFirmwareRunReady(), 1u);
	const std::vector<SvcFirmwareStep> history = SvcTestFirmwareHistory();
	ASSERT_EQ(history.size(), 1u);
	// The six blocks split into one event update, three fences and two dispatches: the constant
	// load and the event-update block ahead of the first fence are counted as dispatches, and only
	// the per-event block as an event update.
	EXPECT_EQ(history[0].eventUpdates, 1u);
	EXPECT_EQ(history[0].fences, 3u);
	EXPECT_EQ(history[0].dispatches, 2u);
	EXPECT_FALSE(history[0].streamFault);
	// Running the stream applies the kick's sync operations, so the buffer's read offset now holds
	// the value of the first one.
	EXPECT_EQ(*cdm->pui32ReadOffset, ops[0].ui32UpdateValue);
	ASSERT_EQ(VLT_clWaitForEvents(1, &marker), CL_SUCCESS);
	EXPECT_EQ(Status(marker), CL_COMPLETE);
	EXPECT_EQ(VLT_clReleaseEvent(marker), CL_SUCCESS);

	// The trace shows the same kick in readable form.
	std::ifstream in(trace);
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_NE(text.str().find("QLXKickCDM"), std::string::npos);
	EXPECT_NE(text.str().find("event update"), std::string::npos);
	EXPECT_NE(text.str().find("terminate"), std::string::npos);
}

// Markers complete in the compute stream's order, so a retirement pass stops at the first one
// the GPU has not reached; one ended on the host before that (marked abnormal) still retires at
// once, as the commands around it do.
TEST_F(KickTest, AMarkerEndedEarlyRetiresBeforeTheOneTheGPUHasNotReached)
{
	cl_command_queue q1 = Queue();
	cl_command_queue q2 = Queue();
	cl_mem b = GrallocBuffer();
	cl_event first = Marker(q1);
	cl_event second = Marker(q2);
	cl_event host = nullptr;
	ASSERT_EQ(Acquire(Queue(), b, {}, &host), CL_SUCCESS);
	// Only q1 is flushed, yet the checks below expect the marker of q2 to be running and the
	// acquire on a third queue to be complete: the queues feed one compute stream.
	ASSERT_EQ(VLT_clFlush(q1), CL_SUCCESS);
	EXPECT_EQ(Status(host), CL_COMPLETE) << "retired behind the markers";
	EXPECT_EQ(Status(first), CL_RUNNING);
	EXPECT_EQ(Status(second), CL_RUNNING);

	// Marking and retiring happen under one hold of the global mutex, so no other retirement pass
	// can come between them.
	OCL_LockGlobalMutex(gc_);
	OCL_MarkCommandAbnormal(second->psCommand, nullptr);
	OCL_RetireCompletedCommands(ctx_);
	OCL_UnlockGlobalMutex(gc_);
	EXPECT_EQ(Status(second), OCL_EVENT_ERROR);
	// Both lists are checked: q2 must have let its command go while q1, whose marker the GPU has
	// not reached, still holds its own.
	EXPECT_TRUE(OCL_CommandListIsEmpty(q2->sCommandList)) << "retired";
	EXPECT_FALSE(OCL_CommandListIsEmpty(q1->sCommandList));
	EXPECT_EQ(Status(first), CL_RUNNING);

	ASSERT_EQ(SvcTestFirmwareRunReady(), 1u);
	// The event is complete straight after the firmware step, without a wait or finish call on the
	// queue.
	EXPECT_EQ(Status(first), CL_COMPLETE);
	EXPECT_TRUE(OCL_CommandListIsEmpty(q1->sCommandList));
	for (cl_event e : {first, second, host}) EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	ASSERT_EQ(Release(Queue(), b, {}, nullptr), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(queues_.back()), CL_SUCCESS);
}

// A write and a copy must leave the compute data master alone: no kick in the log and none
// pending.
TEST_F(KickTest, HostWorkAloneIsNeverKicked)
{
	cl_command_queue q = Queue();
	cl_int err = 1;
	cl_mem m = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	buffers_.push_back(m);
	uint8_t bytes[64] = {1, 2, 3};
	ASSERT_EQ(VLT_clEnqueueWriteBuffer(q, m, CL_TRUE, 0, 64, bytes, 0, nullptr, nullptr), CL_SUCCESS);
	// Source bytes 0 to 31 and destination bytes 32 to 63 do not overlap, as OpenCL requires for a
	// copy within one buffer.
	ASSERT_EQ(VLT_clEnqueueCopyBuffer(q, m, m, 0, 32, 32, 0, nullptr, nullptr), CL_SUCCESS);
	// The copy runs on the transfer queue, stepped here; nothing goes to the compute data master.
	ASSERT_EQ(VLT_clFlush(q), CL_SUCCESS);
	// The firmware is in manual mode, so the copy has to be stepped here before the finish below
	// waits for it.
	EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
	ASSERT_EQ(VLT_clFinish(q), CL_SUCCESS);
	EXPECT_EQ(KickCount(), 0u);
	EXPECT_EQ(gc_->bKickPending, 0u);
}

// Waiting for the compute data master: polls the stream's read offset for the kick base, the
// place the last kick's stream ends; a failed poll is logged and told to the services.
TEST_F(KickTest, WaitingForTheDataMasterPollsForTheEndOfTheKickedStream)
{
	cl_command_queue q = Queue();
	cl_event marker = Marker(q);
	ASSERT_EQ(VLT_clFlush(q), CL_SUCCESS);
	ASSERT_EQ(KickCount(), 1u);
	const CBUF_BUFFER* stream = gc_->psDevContext->apsCircularBuffers[CBUF_TYPE_CDM_CTRL];
	// One poll is made to fail, which stands for a data master that does not reach the end in
	// time. The later call then polls normally.
	SvcTestFailCall("LMCSRVPollForValue", 1);
	SvcTestClearCalls();
	EXPECT_EQ(OCL_WaitForCDM(), 0u);
	EXPECT_TRUE(Logged("OCL_WaitForCDM: Timeout failed on waiting for CDM"));
	const std::vector<SvcCall> told = SvcTestCallsOf("LMCSRVClientEvent");
	ASSERT_EQ(told.size(), 1u);
	EXPECT_EQ(told[0].args[0], 0u);
	// Once the firmware has run the stream, the read offset is where the kick left the stream.
	ASSERT_EQ(SvcTestFirmwareRunReady(), 1u);
	// The failed poll and its report are dropped from the log, so the checks below see the second
	// wait alone.
	SvcTestClearCalls();
	EXPECT_EQ(OCL_WaitForCDM(), 1u);
	const std::vector<SvcCall> polls = SvcTestCallsOf("LMCSRVPollForValue");
	ASSERT_EQ(polls.size(), 1u);
	// The poll compares the whole word, with a mask of all ones, against the offset at which the
	// last kick's stream ended.
	EXPECT_EQ(polls[0].args[2], stream->ui32KickBaseOffset);
	EXPECT_EQ(polls[0].args[3], 0xFFFFFFFFu);
	EXPECT_EQ(polls[0].args[4], 1000u);
	EXPECT_EQ(polls[0].args[5], 1000u);
	EXPECT_EQ(*stream->pui32ReadOffset, stream->ui32KickBaseOffset);
	EXPECT_TRUE(SvcTestCallsOf("LMCSRVClientEvent").empty());
	ASSERT_EQ(VLT_clWaitForEvents(1, &marker), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(marker), CL_SUCCESS);
}

// A refused kick must lose nothing: its words stay in the stream, the pending flag stays set and
// the next flush sends old and new words together.
TEST_F(KickTest, AFailedKickKeepsItsWordsForTheNext)
{
	cl_command_queue q = Queue();
	const uint64_t start = gc_->psDevContext->apsCircularBuffers[CBUF_TYPE_CDM_CTRL]->uiKickBaseAddr;
	cl_event first = Marker(q);
	SvcTestFailCall("QLXKickCDM", 1);
	// The flush still reports success; the refusal shows in the log and in the pending flag.
	EXPECT_EQ(VLT_clFlush(q), CL_SUCCESS);
	EXPECT_TRUE(Logged("QLXKickCDM() failed with error " + std::to_string(LMCSRV_ERROR_INJECTED)));
	EXPECT_EQ(gc_->bKickPending, 1u);
	cl_event second = Marker(q);
	ASSERT_EQ(VLT_clFlush(q), CL_SUCCESS);
	const std::vector<SvcCall> kicks = SvcTestCallsOf("QLXKickCDM");
	ASSERT_EQ(kicks.size(), 2u);
	EXPECT_EQ(kicks[0].result, LMCSRV_ERROR_INJECTED);
	EXPECT_EQ(kicks[1].result, LMCSRV_OK);
	CDM_KICK_DATA k;
	std::memcpy(&k, kicks[1].records[0].data(), sizeof(k));
	// The kick that went through carries both markers' updates, from where the refused one began.
	EXPECT_EQ(k.ui32KickNumber, 1u);
	EXPECT_EQ(k.ui64CDMControlStreamAddr, start);
	SvcTestFirmwareClearHistory();
	ASSERT_EQ(SvcTestFirmwareRunReady(), 1u);
	// One run of the firmware carries out both updates, since both markers now lie in a single
	// stream.
	EXPECT_EQ(SvcTestFirmwareHistory()[0].eventUpdates, 2u);
	cl_event both[2] = {first, second};
	ASSERT_EQ(VLT_clWaitForEvents(2, both), CL_SUCCESS);
	for (cl_event e : both)
	{
		EXPECT_EQ(Status(e), CL_COMPLETE);
		EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	}
}

// Packing state words for a clamping sampler creates the zero buffer as a side effect, and later
// kicks then carry its address as the border colour. Before that the field is 0, as the first
// marker test checks.
TEST_F(KickTest, ClampedSamplingMakesTheZeroBufferThatKicksCarry)
{
	cl_int err = 1;
	cl_sampler clamp = VLT_clCreateSampler(ctx_, CL_FALSE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_sampler repeat = VLT_clCreateSampler(ctx_, CL_FALSE, CL_ADDRESS_REPEAT, CL_FILTER_NEAREST, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// A bare zeroed object on the stack is enough here because only its type is set for the
	// packer. It was never created through the API and must not be released through it.
	_cl_mem image = {};
	image.eObjectType = CL_MEM_OBJECT_IMAGE2D_ARRAY;
	uint32_t w[4] = {};
	ASSERT_EQ(OCL_GenerateSamplerStateWords(&image, clamp, 0, w), 1u);
	EXPECT_EQ(w[0], 0xDF800FFFu);
	EXPECT_EQ(w[1], 0x10u | 0x2004800u | 0x20000u | 1u);
	EXPECT_EQ(w[2], 0u);
	EXPECT_EQ(w[3], 0u);
	// Both the image type and the third argument change for the second call, and word 1 changes
	// with them.
	image.eObjectType = CL_MEM_OBJECT_IMAGE2D;
	ASSERT_EQ(OCL_GenerateSamplerStateWords(&image, clamp, 1, w), 1u);
	EXPECT_EQ(w[1], 0x10u | 0x4004800u | 0x2002400u | 1u);
	EXPECT_EQ(OCL_GenerateSamplerStateWords(&image, repeat, 0, w), 0u) << "repeat needs normalised coordinates";
	ASSERT_NE(gc_->psZeroBuffer, nullptr);
	// Every dword of the buffer is read back through its device address, so sampling outside an
	// image yields zeros.
	EXPECT_EQ(WordsAt(gc_->psZeroBuffer->uiDevVAddr, OCL_ZERO_BUFFER_BYTES / 4),
	          std::vector<uint32_t>(OCL_ZERO_BUFFER_BYTES / 4, 0u));

	cl_command_queue q = Queue();
	cl_event marker = Marker(q);
	ASSERT_EQ(VLT_clFlush(q), CL_SUCCESS);
	// The sampler calls above kicked nothing, so the marker's kick is entry 0 of the log.
	CDM_KICK_DATA k;
	std::memcpy(&k, SvcTestCallsOf("QLXKickCDM")[0].records[0].data(), sizeof(k));
	EXPECT_EQ(k.ui64BorderColourAddr, gc_->psZeroBuffer->uiDevVAddr);
	ASSERT_EQ(SvcTestFirmwareRunReady(), 1u);
	ASSERT_EQ(VLT_clWaitForEvents(1, &marker), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(marker), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseSampler(clamp), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseSampler(repeat), CL_SUCCESS);
}

TEST_F(KickTest, YUVCoefficientsAreMadeOnceWithTheirFourColourSpaces)
{
	ASSERT_EQ(gc_->psYUVCoefficients, nullptr);
	ASSERT_EQ(OCL_AllocYUVCoefficients(), 1u);
	OCLDeviceAlloc* made = gc_->psYUVCoefficients;
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(made->uiDevVAddr % 64, 0u);
	const auto* bytes = static_cast<const uint8_t*>(SvcTestDevAddrToHost(made->uiDevVAddr));
	ASSERT_NE(bytes, nullptr);
	// Each pair is a colour space and the byte offset of its coefficients. The order is not
	// numeric, and 192 is not among the offsets, so an index cannot simply be multiplied by 64.
	const uint32_t sets[4][2] = {{1, 64}, {3, 128}, {2, 256}, {4, 320}};
	for (const auto& set : sets)
	{
		YUV_COEFFICIENTS expected;
		GenerateYUVCoefficients(&expected, set[0]);
		EXPECT_EQ(std::memcmp(bytes + set[1], &expected, sizeof(expected)), 0) << "colour space " << set[0];
	}
	EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), std::vector<uint8_t>(64, 0)) << "nothing before the first";
	// A second call must succeed without allocating again. The pointer comparison proves it, and
	// it matters because an address already given to a kick has to stay valid.
	ASSERT_EQ(OCL_AllocYUVCoefficients(), 1u);
	EXPECT_EQ(gc_->psYUVCoefficients, made) << "made once";
}

// Each round kicks one marker and runs it before the next, so the space it used is given back and
// the buffer can be reused. The walk has to follow the link whenever a stream crosses the end.
TEST_F(KickTest, TheStreamWrapsThroughItsLinkAndKeepsCompletingEvents)
{
	cl_command_queue q = Queue();
	CBUF_BUFFER* cdm = gc_->psDevContext->apsCircularBuffers[CBUF_TYPE_CDM_CTRL];
	bool wrapped = false;
	for (int i = 0; i < 300; i++)
	{
		// The base is sampled before the kick, both as the expected stream address and to detect
		// the wrap: a base lower afterwards means that the stream went back to the start.
		const uint64_t before = cdm->uiKickBaseAddr;
		cl_event marker = Marker(q);
		ASSERT_EQ(VLT_clFlush(q), CL_SUCCESS);
		CDM_KICK_DATA k;
		std::memcpy(&k, SvcTestCallsOf("QLXKickCDM").back().records[0].data(), sizeof(k));
		EXPECT_EQ(k.ui64CDMControlStreamAddr, before);
		EXPECT_EQ(k.ui32KickNumber, static_cast<uint32_t>(i));
		const std::vector<uint32_t> s = WalkStream(before);
		ASSERT_FALSE(s.empty());
		EXPECT_EQ(s.back(), OCL_CDM_TERMINATE) << i;
		wrapped = wrapped || cdm->uiKickBaseAddr < before;
		ASSERT_EQ(SvcTestFirmwareRunReady(), 1u) << i;
		ASSERT_EQ(VLT_clWaitForEvents(1, &marker), CL_SUCCESS);
		ASSERT_EQ(Status(marker), CL_COMPLETE);
		ASSERT_EQ(VLT_clReleaseEvent(marker), CL_SUCCESS);
		// Clearing the log each round keeps it short. The firmware history is left to grow, so the
		// loop at the end can look for faults over the rounds it has recorded.
		SvcTestClearCalls();
	}
	EXPECT_TRUE(wrapped) << "300 kicks go round the stream's buffer";
	const std::vector<SvcFirmwareStep> history = SvcTestFirmwareHistory();
	for (const SvcFirmwareStep& step : history) EXPECT_FALSE(step.streamFault);
}

TEST_F(KickTest, ADispatchWithConstantsLoadsThemFromItsOwnProgram)
{
	// A dispatch of 8 x 4 groups of 16 x 4 items with 12 constant dwords read from device memory.
	OCLDeviceAlloc* constants = nullptr;
	ASSERT_EQ(OCL_AllocDeviceMem(gc_->psDevContext->hConnection, gc_->psDevContext->hGeneralHeap, CL_MEM_READ_WRITE,
	                             48, 4, &constants, 1, 0),
	          OCL_DEVMEM_OK);
	const OCLCDMGeometry geometry = {2, {16, 4, 1}, {128, 16, 1}};
	// One block serves as data and code: the data at its start, the code 64 bytes in. The dispatch
	// names both by their offset in the heap, not by full device address.
	VCH_MEMBLOCK* program = VCH_MemHeapAlloc(gc_->psDevContext->psPDSCodeHeap, 128);
	ASSERT_NE(program, nullptr);
	const uint32_t dataOffset = static_cast<uint32_t>(program->uiDevOffset);
	OCLCDMDispatch d = {};
	d.psGeometry = &geometry;
	d.ui32TempSize = 20;
	d.ui32DataSizeBytes = 40;
	d.ui64CodeAddr = dataOffset + 64;
	d.ui64DataAddr = dataOffset;
	d.ui32SharedSizeBytes = 48;
	// No groups per task leaves the field at bit 27 empty, so word 6 of the dispatch holds the
	// local sizes alone.
	d.ui32WorkGroupsPerTask = 0;
	d.ui64ConstantAddr = constants->uiDevVAddr;
	d.ui32ConstantDwords = 12;
	CBUF_BUFFER* cdm = gc_->psDevContext->apsCircularBuffers[CBUF_TYPE_CDM_CTRL];
	const uint64_t start = cdm->uiKickBaseAddr;
	// Writing the dispatch only fills the stream and marks a kick as pending. The separate
	// OCL_KickCDM call closes the stream and sends it.
	ASSERT_EQ(OCL_WriteCDMKernel(&d), 1u);
	EXPECT_EQ(gc_->bKickPending, 1u);
	ASSERT_EQ(OCL_KickCDM(), 1u);

	const std::vector<uint32_t> s = WalkStream(start);
	// Constant load, dispatch, two fences and the end word: 29 words. The load has to come first,
	// since the dispatch reads the shared registers it fills.
	ASSERT_EQ(s.size(), 7u + 7 + 7 + 7 + 1);
	// The constant load: a program without a secondary task (2 + 3 data dwords, padded to 16).
	EXPECT_EQ(s[0], ConstantLoadWord0(5, 12));
	EXPECT_EQ(s[1] & 0xFu, 2u);
	// Taking the 2 out of word 1 gives the program's offset, and the code begins 64 bytes further
	// on, after data padded to 16 dwords.
	EXPECT_EQ(s[2], s[1] - 2 + 64);
	EXPECT_EQ(std::vector<uint32_t>(s.begin() + 3, s.begin() + 7), std::vector<uint32_t>({0, 0, 0, 8u << 27}));
	// Stream words hold offsets into the code and data heap, so the heap's base is added to get an
	// address that WordsAt can translate.
	const uint64_t loadProgram = gc_->psDevContext->uiPDSCodeDataHeapBase + (s[1] & ~0xFu);
	const std::vector<uint32_t> data = WordsAt(loadProgram, 5);
	ASSERT_EQ(data.size(), 5u);
	// The first two data dwords are the task words. The DMA follows: source address, low half
	// first, then a control word whose low 12 bits are the dword count.
	EXPECT_EQ(data[2], static_cast<uint32_t>(constants->uiDevVAddr));
	EXPECT_EQ(data[3], static_cast<uint32_t>(constants->uiDevVAddr >> 32));
	EXPECT_EQ(data[4] & 0xFFFu, 12u) << "the DMA moves the 12 dwords";
	// The dispatch itself.
	const std::vector<uint32_t> dispatch = {DispatchWord0(20, 40, 48, 0), dataOffset, dataOffset + 64, 7, 3, 0,
	                                        15u << 18 | 3u << 9};
	// Word 0 works out as 0x200 for 20 temporaries, 0xC for 40 data bytes, 0x3000 for 48 shared
	// bytes and the constant 2, so 0x320E. The 8 by 4 groups appear as 7 and 3.
	EXPECT_EQ(std::vector<uint32_t>(s.begin() + 7, s.begin() + 14), dispatch);
	EXPECT_EQ(s.back(), OCL_CDM_TERMINATE);
	CDM_KICK_DATA k;
	std::memcpy(&k, SvcTestCallsOf("QLXKickCDM")[0].records[0].data(), sizeof(k));
	// The record counts dwords, so 48 bytes become 12. The running value in the context goes back
	// to 0 once the kick has taken it.
	EXPECT_EQ(k.ui32SharedRegisterSize, 12u);
	EXPECT_EQ(gc_->ui32KickSharedSize, 0u);
	SvcTestFirmwareClearHistory();
	ASSERT_EQ(SvcTestFirmwareRunReady(), 1u);
	EXPECT_EQ(SvcTestFirmwareHistory()[0].dispatches, 2u);
	EXPECT_EQ(SvcTestFirmwareHistory()[0].fences, 2u);
	// The constants and the program may be freed only now that the firmware has run the stream
	// that points at them.
	EXPECT_EQ(OCL_FreeDeviceMem(&constants), 0u);
	VCH_MemHeapFree(program);
}

TEST(CDMWordsTest, YUVPlaneAddressesGoIntoTheSamplerWords)
{
	uint32_t w[4] = {0xDF800FFFu, 0xFFFFFFFFu, 0, 0};
	const uint64_t image = 0x12'3456'7800ull;
	// The second plane starts at 0x1234568800. Its low 16 bits, without the lowest two, go to the
	// top of word 1 above the 18 bits kept from before, giving 0x8803FFFF; word 2 takes the next
	// 32 bits, 0x123456.
	OCL_SetSamplerYUVPlanes(173, image, 0x1000, w);
	const uint64_t a = image + 0x1000;
	EXPECT_EQ(w[1], 0x3FFFFu | static_cast<uint32_t>((a & 0xFFFFFFFCull) << 16));
	EXPECT_EQ(w[2], static_cast<uint32_t>(a >> 16));
	EXPECT_EQ(w[3], static_cast<uint32_t>(a >> 48));
	uint32_t v[4] = {0, 1, 0, 0};
	OCL_SetSamplerYUVPlanes(177, image, 0x1000, v);
	// The third plane lies a quarter of the plane size, 0x400, after the second. Its address
	// starts at bit 24 of word 2 and goes on in word 3, where 0x1234568C00 >> 10 gives 0x48D15A3.
	const uint64_t third = a + 0x400;
	EXPECT_EQ(v[2], static_cast<uint32_t>(a >> 16) | static_cast<uint32_t>((third & 0xFFFFFFFCull) << 22));
	EXPECT_EQ(v[3], static_cast<uint32_t>(a >> 48) | static_cast<uint32_t>(third >> 10));
	uint32_t untouched[4] = {1, 2, 3, 4};
	// This format has no extra planes to place, so the words must come back unchanged.
	OCL_SetSamplerYUVPlanes(24, image, 0x1000, untouched);
	EXPECT_EQ(untouched[1], 2u);
}

}  // namespace

namespace {

// Submission of a launch of a hand-made kernel: a spilled __local argument, an image read through
// a sampler literal, printf strings; what it allocates and the state words it packs.
class SubmitTest : public KickTest
{
protected:
	void SetUp() override
	{
		KickTest::SetUp();
		VCH_MEMHEAP* heap = gc_->psDevContext->psPDSCodeHeap;
		// The kernel is assembled by hand from fixture members, with only the PDS blocks and the
		// image really allocated. A test may change the members before it launches.
		kernel_.psPDSCode = VCH_MemHeapAlloc(heap, 64);
		kernel_.psPDSData = VCH_MemHeapAlloc(heap, 64);
		ASSERT_NE(kernel_.psPDSCode, nullptr);
		ASSERT_NE(kernel_.psPDSData, nullptr);
		kernel_.ui32PDSDataSize = 4;
		kernel_.ui32PDSTemps = 3;
		kernel_.psShader = &shader_;
		kernel_.psDesc = &desc_;
		kernel_.ui32NumArgs = 2;
		kernel_.psArgDescs = descs_;
		// Argument 0 is the spilled local area, which has a size but no memory object. Argument 1
		// is the image.
		descs_[0] = ArgDesc(4, 1, 1, 0, OCL_ARG_KIND_DATA, OCL_ARG_ADDRESS_LOCAL);
		descs_[0].bSpilled = 1;
		descs_[1] = ArgDesc(4, 1, 0, 0, OCL_ARG_KIND_IMAGE2D, OCL_ARG_ADDRESS_GLOBAL);
		cl_int err = 1;
		const cl_image_format format = {CL_RGBA, CL_UNORM_INT8};
		cl_image_desc image = {};
		image.image_type = CL_MEM_OBJECT_IMAGE2D;
		image.image_width = 16;
		image.image_height = 8;
		image_ = VLT_clCreateImage(ctx_, CL_MEM_READ_ONLY, &format, &image, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		// The tables refer to each other by index: image 0 is argument 1, and the single sampler
		// pair uses image 0. The pair's sampler source is left for each test to fill in.
		texture_args_[0] = 1;
		pair_images_[0] = 0;
		desc_.ui32ImageCount = 1;
		desc_.pui32ImageArgs = texture_args_;
		desc_.ui32PairCount = 1;
		desc_.pui32PairSamplerArgs = pair_sources_;
		desc_.pui32PairImages = pair_images_;
		desc_.ui32PrintfCount = 2;
		desc_.ui32ConstantDMARegister = 0xFFFFFFFFu;
	}
	void TearDown() override
	{
		// These blocks belong to a heap of the context, so they go back before the base class
		// takes the context down.
		VCH_MemHeapFree(kernel_.psPDSCode);
		VCH_MemHeapFree(kernel_.psPDSData);
		EXPECT_EQ(VLT_clReleaseMemObject(image_), CL_SUCCESS);
		KickTest::TearDown();
	}
	// A launch of 1000 items in groups of 100 (a group sum of 10) with a 256-byte spilled area.
	OCLNDRangeData* Launch()
	{
		// The two arrays pass to the launch data, and a test gives everything back through
		// OCL_FreeNDRangeData alone. The arguments match the kernel's descriptors by index.
		auto* data = static_cast<OCLNDRangeData*>(OCL_AllocNDRangeData());
		data->psKernel = &kernel_;
		data->ui32NumArgs = 2;
		data->psArgs = static_cast<OCLKernelArg*>(calloc(2, sizeof(OCLKernelArg)));
		data->psArgs[0].bNoData = 1;
		data->psArgs[0].ui32Size = 256;
		data->psArgs[1].psMemObj = image_;
		data->ppsSpilledLocals = static_cast<OCLDeviceAlloc**>(calloc(2, sizeof(OCLDeviceAlloc*)));
		data->ui32WorkDim = 1;
		data->aui32GlobalSize[0] = 1000;
		data->aui32LocalSize[0] = 100;
		data->aui32GlobalSize[1] = data->aui32GlobalSize[2] = 1;
		data->aui32LocalSize[1] = data->aui32LocalSize[2] = 1;
		// The group count is filled in by hand to match the sizes above, 1000 / 100 = 10. Changing
		// a size means changing this too, since the spilled area is sized from it.
		data->ui64GroupSum = 10;
		return data;
	}

	_cl_kernel kernel_ = {};
	OCLKernelDesc desc_ = {};
	HW_SHADER shader_ = {};
	OCLKernelArgDesc descs_[2] = {};
	cl_mem image_ = nullptr;
	uint32_t texture_args_[1] = {};
	uint32_t pair_sources_[1] = {};
	uint32_t pair_images_[1] = {};
};

// Sampler literals: normalized bit 0, addressing bits 1-3, filter bits 4-5, as a negative source.
struct LiteralCase
{
	// One sampler literal and what a launch makes of it. The expected word 1 is compared only when
	// the literal is accepted.
	const char* name;
	uint32_t literal;
	bool ok;
	uint32_t word1;
};

// The top bit makes the source negative, which marks a literal instead of an argument index. In
// 0x80000012 the addressing bits are 1, clamp to edge, and the filter bits 1, nearest. Repeat
// appears with and without the normalized bit because only the first is accepted.
const LiteralCase kLiterals[] = {
	{"clamp to edge, nearest", 0x80000000u | 0x2 | 0x10, true, 0x02002400u | 0x20000u},
	{"clamp, linear, normalized", 0x80000000u | 0x1 | 0x4 | 0x20, true, 0x10u | 0x04004800u},
	{"repeat, normalized", 0x80000000u | 0x1 | 0x6 | 0x10, true, 0},
	{"mirrored repeat", 0x80000000u | 0x8 | 0x10, true, 0x01001200u | 0x20000u},
	{"repeat needs normalized coordinates", 0x80000000u | 0x6 | 0x10, false, 0},
	{"no filter", 0x80000000u | 0x2, false, 0},
	{"an addressing mode beyond mirrored repeat", 0x80000000u | 0xA | 0x10, false, 0},
};

TEST_F(SubmitTest, ALaunchGetsItsAreasAndStateWords)
{
	for (const LiteralCase& c : kLiterals)
	{
		SCOPED_TRACE(c.name);
		pair_sources_[0] = c.literal;
		OCLNDRangeData* data = Launch();
		// The captured messages are dropped for each case, so the two checked below come from this
		// launch.
		SvcTestClearDebug();
		const cl_int result = OCL_SubmitComputeTask(data);
		if (!c.ok)
		{
			EXPECT_EQ(result, CL_OUT_OF_RESOURCES);
			const std::vector<SvcDebugRecord> logged = SvcTestDebugCaptured();
			ASSERT_GE(logged.size(), 2u);
			// The inner failure is logged before the outer one. Only the last two messages are
			// compared, so others may come ahead of them.
			EXPECT_EQ(logged[logged.size() - 2].text, "Failed to finalise kernel object.");
			EXPECT_EQ(logged.back().text, "Failed to submit the compute task.");
			// A refused launch still belongs to the caller, who has to free it as a successful one
			// is freed.
			OCL_FreeNDRangeData(data);
			continue;
		}
		ASSERT_EQ(result, CL_SUCCESS);
		ASSERT_NE(data->ppsSpilledLocals[0], nullptr);
		EXPECT_EQ(data->ppsSpilledLocals[0]->uiSize, 2560u) << "256 bytes per group, 10 groups";
		ASSERT_NE(data->psPrintfBuffer, nullptr);
		EXPECT_EQ(data->psPrintfBuffer->uiSize, 256000u) << "1000 items x 2 strings x 128 bytes";
		EXPECT_EQ(static_cast<uint32_t*>(data->pvPrintfCpuAddr)[0], 4u);
		ASSERT_NE(data->pui32SamplerStateWords, nullptr);
		EXPECT_EQ(data->pui32SamplerStateWords[0], 0xFFFu);
		EXPECT_EQ(data->pui32SamplerStateWords[1], c.word1);
		ASSERT_NE(data->pui32TextureStateWords, nullptr);
		EXPECT_NE(data->pui32TextureStateWords[0] | data->pui32TextureStateWords[1], 0u) << "packed texture words";
		EXPECT_EQ(data->ui32JobRef, gc_->ui32KickCounter);
		OCL_FreeNDRangeData(data);
	}
}

// A kernel's shared-update program is the secondary task of its launch's constant load: the
// program in the kicked stream carries the task words of its code address and temporaries.
TEST_F(SubmitTest, ASharedUpdateProgramIsStartedByTheLaunchsConstantLoad)
{
	pair_sources_[0] = kLiterals[0].literal;
	OCLKernelConstant constant = {};
	constant.aui32Words[OCL_CONSTANT_WORD_KIND] = 2;  // a compile-time static
	uint32_t word = 0x77;
	desc_.psConstants = &constant;
	desc_.ui32ConstantCount = 1;
	kernel_.pui32CompileConstants = &word;
	kernel_.ui32CompileConstantsSize = 4;
	shader_.ui32SecondaryTempRegisterCount = 5;
	OCLCodeMem shared_update = {};
	uint32_t task[2] = {};
	// The expected task words are encoded from the same address and temporary count that the
	// kernel is given below, so the search looks for exactly this program.
	PDSEncodeVSCTask(task, 0x345670, 5, 0, 0);
	for (bool with : {false, true})
	{
		SCOPED_TRACE(with ? "with a shared-update program" : "without");
		// An empty code object is enough, because the program's address is given separately in the
		// next field.
		kernel_.psSharedUpdateCode = with ? &shared_update : nullptr;
		kernel_.uiSharedUpdateAddress = with ? 0x345670 : 0;
		CBUF_BUFFER* cdm = gc_->psDevContext->apsCircularBuffers[CBUF_TYPE_CDM_CTRL];
		const uint64_t start = cdm->uiKickBaseAddr;
		OCLNDRangeData* data = Launch();
		ASSERT_EQ(OCL_SubmitComputeTask(data), CL_SUCCESS);
		ASSERT_EQ(OCL_KickCDM(), 1u);
		const std::vector<uint32_t> s = WalkStream(start);
		ASSERT_GE(s.size(), 7u);
		const uint64_t program = gc_->psDevContext->uiPDSCodeDataHeapBase + (s[1] & ~0xFu);
		// Sixteen dwords cover the data section of the constant load, which is padded to that size
		// ahead of the code.
		const std::vector<uint32_t> words = WordsAt(program, 16);
		bool found = false;
		// The pair may start at any dword, so the test does not depend on where the secondary task
		// is placed. The run without a program shows that the words do not turn up by chance.
		for (size_t i = 0; i + 1 < words.size(); i++) found = found || (words[i] == task[0] && words[i + 1] == task[1]);
		EXPECT_EQ(found, with) << "the secondary task's words in the constant load's data";
		// The stream refers to the launch's memory, so it is run before the data is freed and
		// before the next round starts.
		ASSERT_EQ(SvcTestFirmwareRunReady(), 1u);
		OCL_FreeNDRangeData(data);
	}
	// The fixture's kernel outlives this function, so its pointers to local variables are cleared
	// before those go out of scope.
	kernel_.psSharedUpdateCode = nullptr;
	desc_.psConstants = nullptr;
	desc_.ui32ConstantCount = 0;
	kernel_.pui32CompileConstants = nullptr;
}

} // namespace
