// Shader-kick programs: exact words of every worked case, three passes into guarded buffers,
// and the refusals of descriptions that cannot make a sound program.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "pds/pds_programs.h"
#include "pds_test_util.h"

using namespace pdstest;

namespace
{
// The descriptor is held by pointer, so it has to outlive the returned Generator. Both sizes are
// read when their lambdas are called, not when the Generator is built, so they show whatever the
// latest pass left in the descriptor.
Generator PixelEvent(PDS_PIXEL_EVENT_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGeneratePixelEventProgram(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

Generator Compute(PDS_COMPUTE_SHADER_PROGRAM* ps)
{
	// This descriptor reports its code size in bytes while the other programs here report words,
	// hence the division by 4. Without it the expected code segment would come out four times too
	// long.
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGenerateComputeShaderProgram(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSizeBytes / 4; }};
}

Generator ConstantLoad(PDS_CONSTANT_LOAD_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGenerateConstantLoadProgram(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

// The texture program's code with the data segment of one part.
Generator Texture(PDS_PIXEL_TEXTURE_PROGRAM* ps, uint32_t ui32Part)
{
	// The descriptor's data size belongs to whichever part was sized last, so the value for the
	// chosen part is kept beside it. Two lambdas need the same value after this function has
	// returned, which is why it is shared and not a local captured by reference.
	auto pui32DataSize = std::make_shared<uint32_t>(0);
	return {[ps, ui32Part, pui32DataSize](uint32_t* p, PDS_GENERATE_MODE m) -> uint32_t* {
		        // One sizing request has to size two things: the data of the chosen part, then the
		        // code common to both parts. The data size is copied out between the two calls, so
		        // it does not matter what the code call leaves in the descriptor.
		        if (m == PDS_GENERATE_SIZES)
		        {
			        PDSGeneratePixelTextureProgramData(ps, nullptr, m, ui32Part);
			        *pui32DataSize = ps->ui32DataSize;
			        return PDSGeneratePixelTextureProgramCode(ps, nullptr, m);
		        }
		        if (m == PDS_GENERATE_DATA_SEGMENT)
		        {
			        return PDSGeneratePixelTextureProgramData(ps, p, m, ui32Part);
		        }
		        // Any mode other than sizes and data goes to the code generator. The part number
		        // plays no role there, since the code segment holds both parts.
		        return PDSGeneratePixelTextureProgramCode(ps, p, m);
	        },
	        [pui32DataSize] { return *pui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

Generator PixelShader(PDS_PIXEL_SHADER_PROGRAM* ps, uint32_t ui32Slot, uint32_t ui32Condition)
{
	// Slot and condition are arguments of the generator and not fields of the descriptor, so they
	// are captured by value and repeated unchanged in each pass.
	return {[=](uint32_t* p, PDS_GENERATE_MODE m) {
		        return PDSGeneratePixelShaderProgram(ps, p, ui32Slot, ui32Condition, m);
	        },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

Generator ShaderInput(PDS_SHADER_INPUT_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGenerateShaderInputProgram(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

Generator PixelShaderInput(PDS_PIXEL_SHADER_INPUT_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGeneratePixelShaderInputProgram(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

// The fixed programs share one descriptor type and one signature, so a function pointer picks the
// program and a single adapter serves them all.
Generator Fixed(PDS_FIXED_PROGRAM* ps, uint32_t* (*pfn)(PDS_FIXED_PROGRAM*, uint32_t*, PDS_GENERATE_MODE))
{
	return {[ps, pfn](uint32_t* p, PDS_GENERATE_MODE m) { return pfn(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}
}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(PdsPixelEvent, WorkedCases)
{
	// Each 64-bit state word enters the data segment low half first: 0x0000000211111111 becomes
	// 0x11111111, then 2. The halves of the two words all differ, so a swapped half or a wrong
	// index shows in the comparison.
	const uint64_t aui64State[] = {0x0000000211111111ull, 0x0000000433333333ull};
	struct Case
	{
		uint32_t n;
		Words aData, aCode;
	};
	// For n = 2 the task words take data words 0 and 1, the state words are stored twice in words
	// 2 to 9, and the control words follow in 10 and 11. Code word 0xF80A0301 names control word
	// 0x0A and pair 3, which is data words 6 and 7; 0xF00A0101 reuses the same control word with
	// pair 1, words 2 and 3. Only the last control word has 0x80000000 set.
	const Case aCases[] = {
		{0, {0xAAAA0000u, 0xBBBBu}, {0xC8100001u, 0xFC000002u, 0xF4000002u}},
		{1,
		 {0xAAAA0000u, 0xBBBBu, 0x11111111u, 2u, 0x11111111u, 2u, 0x90000002u},
		 {0xC8100001u, 0xF8060201u, 0xFC000002u, 0xF0060101u, 0xF4000002u}},
		{2,
		 {0xAAAA0000u, 0xBBBBu, 0x11111111u, 2u, 0x33333333u, 4u, 0x11111111u, 2u, 0x33333333u, 4u,
		  0x10000002u, 0x90004002u},
		 {0xC8100001u, 0xF80A0301u, 0xF80B0401u, 0xFC000002u, 0xF00A0101u, 0xF00B0201u, 0xF4000002u}},
	};
	for (const Case& c : aCases)
	{
		PDS_PIXEL_EVENT_PROGRAM s{};
		s.aui32TaskWords[0] = 0xAAAA0000u;
		s.aui32TaskWords[1] = 0xBBBBu;
		s.ui32StateWordCount = c.n;
		s.pui64StateWords = aui64State;
		const Program p = RunThreePass(PixelEvent(&s));
		ExpectReferencesWritten(p, "pixel event");
		EXPECT_EQ(p.aui32Data, c.aData) << "n = " << c.n;
		EXPECT_EQ(p.aui32Code, c.aCode) << "n = " << c.n;
		EXPECT_NE(s.pui32DataSegment, nullptr);
	}
}

TEST(PdsPixelEvent, RefusesStateWordsItsFieldsCannotReach)
{
	// The run at the limit reads as many entries as the limit allows, so this array must stay at
	// least that long if the limit is raised.
	static uint64_t aui64State[64] = {};
	PDS_PIXEL_EVENT_PROGRAM s{};
	s.pui64StateWords = aui64State;
	s.ui32StateWordCount = PDS_MAX_PIXEL_EVENT_STATE_WORDS;
	EXPECT_EQ(PDSCheckPixelEventProgram(&s), PDS_STATUS_OK);
	RunThreePass(PixelEvent(&s));
	// The accepted run just before left real sizes in the descriptor. One word more must be
	// refused with a null return, and the old data size must be reset to 0 so that a caller cannot
	// allocate by it.
	s.ui32StateWordCount = PDS_MAX_PIXEL_EVENT_STATE_WORDS + 1;
	EXPECT_EQ(PDSCheckPixelEventProgram(&s), PDS_STATUS_BAD_COUNT);
	// A refusal has to come before the first write, so all eight words must still hold the fill
	// value.
	GuardedBuffer b(8);
	EXPECT_EQ(PDSGeneratePixelEventProgram(&s, b.Begin(), PDS_GENERATE_DATA_SEGMENT), nullptr);
	EXPECT_EQ(s.ui32DataSize, 0u);
	EXPECT_EQ(b.Words(), Words(8, UNWRITTEN));
}

// ---------------------------------------------------------------------------------------------

namespace
{
// One row gives the register of each slot, the zero-pair register, the flags and the exact
// segments expected from them.
struct ComputeCase
{
	const char* pszName;
	// Rows must list all the slots. An entry left out would be initialised to 0, and 0 is a real
	// register, not an unused slot.
	int32_t ai32Slots[PDS_COMPUTE_SLOT_COUNT];
	int32_t i32J;
	uint32_t bEndOutput, bSlotWord, ui32Selector, bEndKick;
	Words aData, aCode;
};

constexpr int32_t U = PDS_REGISTER_UNUSED;

// A register appears in its control word shifted left by 13: register 4 gives 0x8000, register 7
// gives 0xE000 and register 21 gives 0x2A000. The low bits of the opening branch word give the
// length of the first part, itself included: 0xC2C00004 in the Vulkan row covers the branch, two
// writes and the end word, so the second part starts at code word 4. Selector 1 inserts the second
// task words at data words 2 and 3 and moves all that follows up by two.
const ComputeCase kComputeCases[] = {
	{"device program A: nothing used, fence and slot word",
	 {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, U, 1, 1, 0, 0,
	 {0x100u, 0x8u, X, X, X, X, X, X, 0, 0},
	 {0xC2C00002u, 0xD3000000u, 0x80004090u, 0xF0000005u, 0xD3000000u}},
	{"device program B: nothing at all",
	 {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, U, 0, 0, 0, 0,
	 {0x100u, 0x8u, X, X, X, X, X, X, 0, 0},
	 {0xC2C00002u, 0xD3000000u, 0xD3000000u}},
	{"Vulkan kernel: second triple 0, 1, 2",
	 {U, U, U, 0, 1, 2, U, U, U, U, U, U, U, U, U, U, U, U}, U, 0, 0, 0, 1,
	 {0x100u, 0x8u, 0x10000002u, 0x90004001u, X, X, X, X, 0, 0},
	 {0xC2C00004u, 0xF0024001u, 0xF0034101u, 0xD3000000u, 0xFC000002u, 0xD3000000u}},
	{"OpenCL kernel: local and group ids",
	 {0, 1, 2, 3, 4, 5, U, U, U, U, U, U, U, U, U, U, U, U}, U, 0, 0, 0, 1,
	 {0x100u, 0x8u, 0x10006002u, 0x9000A001u, 0x80000002u, X, X, X, 0, 0},
	 {0xC2C00004u, 0xF0024001u, 0xF0034101u, 0xD3000000u, 0xF0044001u, 0xFC000002u, 0xD3000000u}},
	{"second task with the zero pair and D alone",
	 {U, U, U, 3, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, 10, 0, 0, 1, 1,
	 {0x100u, 0x8u, 0x200u, 0x4u, 0, 0, 0x10014002u, 0x90006000u, X, X, X, X, X, X, 0, 0},
	 {0xC2C00005u, 0xF0060201u, 0xF0074001u, 0xF4000102u, 0xD3000000u, 0xFC000002u, 0xD3000000u}},
	{"zero pair only, so its control word is last",
	 {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, 6, 0, 1, 0, 1,
	 {0x100u, 0x8u, 0, 0, 0x9000C002u, X, X, X, X, X, X, X, 0, 0},
	 {0xC2C00003u, 0xF0040101u, 0xD3000000u, 0x800060D0u, 0xFC000002u, 0xD3000000u}},
	{"E alone, A alone, third triple G and H",
	 {7, U, U, U, 4, U, U, U, U, 20, 21, U, U, U, U, U, U, U}, U, 0, 0, 0, 1,
	 {0x100u, 0x8u, 0x90008001u, X, 0x0000E000u, X, 0x0002A001u, 0x80028000u, 0, 0},
	 {0xC2C00003u, 0xF0024001u, 0xD3000000u, 0xF0044001u, 0xF0064001u, 0xF0074001u, 0xFC000002u,
	  0xD3000000u}},
	{"B and C without A; I alone; selector 1 without end kick",
	 {U, 8, 9, U, U, 6, U, U, U, U, U, 30, U, U, U, U, U, U}, U, 1, 0, 1, 0,
	 {0x100u, 0x8u, 0x200u, 0x4u, X, 0x9000C001u, 0x00010001u, X, 0x8003C001u, X, 0, 0},
	 {0xC2C00003u, 0xF0054101u, 0xD3000000u, 0xF0064001u, 0xF0084001u, 0xF0000005u, 0xD3000000u}},
};
}  // namespace

TEST(PdsCompute, WorkedCasesInBothPassOrders)
{
	for (const ComputeCase& c : kComputeCases)
	{
		// The segments must not depend on which of the two is generated first, so each row runs in
		// both orders against the same expected words.
		for (bool bCodeFirst : {false, true})
		{
			PDS_COMPUTE_SHADER_PROGRAM s;
			PDSInitComputeShaderProgram(&s);
			s.aui32TaskWords[0] = 0x100u;
			s.aui32TaskWords[1] = 0x8u;
			s.aui32SecondTaskWords[0] = 0x200u;
			s.aui32SecondTaskWords[1] = 0x4u;
			std::memcpy(s.ai32RegisterSlots, c.ai32Slots, sizeof(s.ai32RegisterSlots));
			s.i32ZeroPairRegister = c.i32J;
			s.bEndOutput = c.bEndOutput;
			s.bSlotWord = c.bSlotWord;
			s.ui32SecondTaskSelector = c.ui32Selector;
			s.bEndKick = c.bEndKick;
			const Program p = RunThreePass(Compute(&s), bCodeFirst);
			ExpectReferencesWritten(p, c.pszName);
			EXPECT_EQ(p.aui32Data, c.aData) << c.pszName;
			EXPECT_EQ(p.aui32Code, c.aCode) << c.pszName;
			EXPECT_EQ(s.ui32CodeSizeBytes, 4 * c.aCode.size()) << c.pszName;
			EXPECT_EQ(s.ui32TempCount, 3u);
			EXPECT_EQ(s.ui32ThirdSize, 3u);
			EXPECT_EQ(s.ui32FirstPartLength, 0u) << "the code pass clears the written-back length";
		}
	}
}

// Every combination of used registers, with and without the second task: the sized segments
// hold what the passes write, every data word the code names is written, and the branch lands
// right after the first part's end word.
TEST(PdsCompute, EveryRegisterCombination)
{
	// Bits 0 to 8 of the mask select these nine slots in this order, and bit 9 selects the zero
	// pair. That makes 1024 masks, each run with both selectors.
	const uint32_t aui32Slots[] = {PDS_COMPUTE_SLOT_A, PDS_COMPUTE_SLOT_B, PDS_COMPUTE_SLOT_C,
	                               PDS_COMPUTE_SLOT_D, PDS_COMPUTE_SLOT_E, PDS_COMPUTE_SLOT_F,
	                               PDS_COMPUTE_SLOT_G, PDS_COMPUTE_SLOT_H, PDS_COMPUTE_SLOT_I};
	for (uint32_t ui32Mask = 0; ui32Mask < (1u << 10); ui32Mask++)
	{
		for (uint32_t ui32Selector : {0u, 1u})
		{
			PDS_COMPUTE_SHADER_PROGRAM s;
			PDSInitComputeShaderProgram(&s);
			for (uint32_t i = 0; i < 9; i++)
			{
				if (ui32Mask & (1u << i))
				{
					// The slots get registers 10, 13, 16 and so on up to 34, and the zero pair
					// gets 40. All are distinct and none are neighbours, so this loop does not
					// cover runs of consecutive registers; the worked cases do.
					s.ai32RegisterSlots[aui32Slots[i]] = static_cast<int32_t>(10 + 3 * i);
				}
			}
			s.i32ZeroPairRegister = (ui32Mask & (1u << 9)) ? 40 : PDS_REGISTER_UNUSED;
			s.ui32SecondTaskSelector = ui32Selector;
			// The flags borrow mask bits 0 to 2, so they vary along with the first three slots
			// without making the loop longer. The end kick is forced on whenever the second task
			// is selected, and bit 3 decides the order of the passes.
			s.bEndOutput = ui32Mask & 1u;
			s.bSlotWord = (ui32Mask >> 1) & 1u;
			s.bEndKick = ((ui32Mask >> 2) & 1u) | ui32Selector;
			const Program p = RunThreePass(Compute(&s), (ui32Mask & 8u) != 0);
			ExpectReferencesWritten(p, "compute");
			// The low 19 bits of the first word are the branch length, which is also the index of
			// the second part's first word.
			const uint32_t ui32First = p.aui32Code[0] & 0x7FFFFu;
			// The smallest first part is the branch word and an end word, so 2 is the lower bound.
			// Both bounds are asserted and not merely expected, because the length is used as an
			// index right below.
			ASSERT_GE(ui32First, 2u);
			ASSERT_LT(ui32First, p.aui32Code.size());
			EXPECT_EQ(p.aui32Code[ui32First - 1], PDS_WORD_END);
			EXPECT_EQ(p.aui32Code.back(), PDS_WORD_END);
			// The loop stops at the first bad combination and names it, as the checks above do not
			// print the mask and later combinations would only repeat the failure.
			if (HasFailure())
			{
				FAIL() << "mask 0x" << std::hex << ui32Mask << " selector " << ui32Selector;
			}
		}
	}
}

TEST(PdsCompute, InitialiserSetsSlotsUnusedAndEndKick)
{
	PDS_COMPUTE_SHADER_PROGRAM s;
	// The descriptor is filled with a non-zero pattern first, so a field the initialiser forgets
	// cannot pass as 0 by luck.
	std::memset(&s, 0x5A, sizeof(s));
	PDSInitComputeShaderProgram(&s);
	for (int32_t i32Slot : s.ai32RegisterSlots)
	{
		EXPECT_EQ(i32Slot, PDS_REGISTER_UNUSED);
	}
	// Unlike the slots, the zero-pair register starts at 0 and not at PDS_REGISTER_UNUSED. A
	// program that wants no zero pair has to set the unused value itself after the initialiser, as
	// the next test does.
	EXPECT_EQ(s.i32ZeroPairRegister, 0);
	EXPECT_EQ(s.bEndKick, 1u);
	EXPECT_EQ(s.ui32DataSize, 0u);
	EXPECT_EQ(s.pui32DataSegment, nullptr);
}

TEST(PdsCompute, SizingPassWritesTheFirstPartLengthAndReturnsItsBuffer)
{
	PDS_COMPUTE_SHADER_PROGRAM s;
	PDSInitComputeShaderProgram(&s);
	s.ai32RegisterSlots[PDS_COMPUTE_SLOT_D] = 0;
	s.i32ZeroPairRegister = PDS_REGISTER_UNUSED;
	uint32_t ui32Marker = 0;
	// A sizing pass hands back the pointer it was given, not advanced, and must not write through
	// it; the marker would show a stray write.
	EXPECT_EQ(PDSGenerateComputeShaderProgram(&s, &ui32Marker, PDS_GENERATE_SIZES), &ui32Marker);
	EXPECT_EQ(ui32Marker, 0u);
	// With only slot D in use the first part is the branch word, one write and the end word, which
	// makes 3. The helper must reach the same number from the description alone.
	EXPECT_EQ(s.ui32FirstPartLength, 3u);
	EXPECT_EQ(PDSComputeFirstPartLength(&s), 3u);
}

// A code pass without a sizing pass before it, or a second code pass, must still branch over
// the whole first part: a length of 0 would loop on the branch word.
TEST(PdsCompute, CodePassWithoutSizingPassKeepsTheBranchLength)
{
	for (const ComputeCase& c : kComputeCases)
	{
		PDS_COMPUTE_SHADER_PROGRAM s;
		PDSInitComputeShaderProgram(&s);
		// The task words are not set, because the code holds positions in the data segment and not
		// the values stored there. The expected code of each row therefore still applies.
		std::memcpy(s.ai32RegisterSlots, c.ai32Slots, sizeof(s.ai32RegisterSlots));
		s.i32ZeroPairRegister = c.i32J;
		s.bEndOutput = c.bEndOutput;
		s.bSlotWord = c.bSlotWord;
		s.ui32SecondTaskSelector = c.ui32Selector;
		s.bEndKick = c.bEndKick;
		// The first code pass clears the written-back length, so the second one starts from 0 and
		// succeeds only if the pass works the length out again from the description.
		for (int iPass = 0; iPass < 2; iPass++)
		{
			GuardedBuffer b(static_cast<uint32_t>(c.aCode.size()));
			EXPECT_EQ(PDSGenerateComputeShaderProgram(&s, b.Begin(), PDS_GENERATE_CODE_SEGMENT), b.End());
			EXPECT_TRUE(b.GuardsIntact());
			EXPECT_EQ(b.Words(), c.aCode) << c.pszName << ", code pass " << iPass;
			EXPECT_NE(b.Words()[0] & 0x7FFFFu, 0u);
		}
	}
}

// ---------------------------------------------------------------------------------------------

TEST(PdsConstantLoad, WorkedCases)
{
	struct Case
	{
		const char* pszName;
		uint32_t n, bTask, bPrologue;
		Words aData, aCode;
	};
	// The data segment holds the task words if there are any, two zero words, the addresses and
	// then the control words. With a task, the single address sits in words 4 and 5 and its
	// control in word 6, giving 0xF0060200. Without one, everything moves down by two and the code
	// word becomes 0xF4040100, whose added 0x04000000 ends the program in place of the missing
	// kick. With neither DMAs nor a task, a separate end word is needed.
	const Case aCases[] = {
		{"one DMA and a task", 1, 1, 0,
		 {0x300u, 0x10u, 0, 0, 0x1000u, 0x1u, 0x9000000Cu},
		 {0xF0060200u, 0xF4000002u}},
		{"one DMA, no task", 1, 0, 0, {0, 0, 0x1000u, 0x1u, 0x9000000Cu}, {0xF4040100u}},
		{"nothing at all", 0, 0, 0, {0, 0}, {0xD3000000u}},
		{"a task alone", 0, 1, 0, {0x300u, 0x10u, 0, 0}, {0xF4000002u}},
		{"two DMAs, prologue, task", 2, 1, 1,
		 {0x300u, 0x10u, 0, 0, 0x1000u, 0x1u, 0x2000u, 0x0u, 0x1000000Cu, 0x90002004u},
		 {0x80001030u, 0xF0080200u, 0xF0090300u, 0xF4000002u}},
		{"two DMAs, prologue, no task", 2, 0, 1,
		 {0, 0, 0x1000u, 0x1u, 0x2000u, 0x0u, 0x1000000Cu, 0x90002004u},
		 {0x80000010u, 0xF0060100u, 0xF4070200u}},
	};
	for (const Case& c : aCases)
	{
		PDS_CONSTANT_LOAD_PROGRAM s;
		std::memset(&s, 0x5A, sizeof(s));
		PDSInitConstantLoadProgram(&s);
		s.sDMAs.ui32Count = c.n;
		uint32_t aui32Address[2];
		// Both DMAs are encoded whatever the count of the row, so an entry beyond the count would
		// show up if the generator read too far. Destination 1 and size 4 give 0x2004 in the low
		// bits of the second control word; the generator adds 0x80000000 to whichever control word
		// comes last.
		PDSEncodeDMA(&s.sDMAs.aui32Control[0], aui32Address, 0, 12, 0x1000u, 0x1u);
		// The encoder returns the address as two 32-bit halves. The high half must be widened
		// before the shift, since shifting a 32-bit value by 32 is undefined. The result is
		// 0x0000000100001000.
		s.sDMAs.aui64Address[0] = aui32Address[0] | (static_cast<uint64_t>(aui32Address[1]) << 32);
		PDSEncodeDMA(&s.sDMAs.aui32Control[1], aui32Address, 1, 4, 0x2000u, 0);
		// The high half was passed as 0, so the low half alone is the whole address.
		s.sDMAs.aui64Address[1] = aui32Address[0];
		s.bTask = c.bTask;
		s.aui32TaskWords[0] = 0x300u;
		s.aui32TaskWords[1] = 0x10u;
		s.bPrologue = c.bPrologue;
		const Program p = RunThreePass(ConstantLoad(&s));
		ExpectReferencesWritten(p, c.pszName);
		EXPECT_EQ(p.aui32Data, c.aData) << c.pszName;
		EXPECT_EQ(p.aui32Code, c.aCode) << c.pszName;
	}
}

// Every DMA count with and without a task and prologue: sizes match, every named word is
// written, and the program ends exactly once, on its last word.
TEST(PdsConstantLoad, EveryCount)
{
	for (uint32_t n = 0; n <= PDS_MAX_DMAS; n++)
	{
		for (uint32_t ui32Flags = 0; ui32Flags < 4; ui32Flags++)
		{
			PDS_CONSTANT_LOAD_PROGRAM s;
			PDSInitConstantLoadProgram(&s);
			s.sDMAs.ui32Count = n;
			for (uint32_t k = 0; k < n; k++)
			{
				s.sDMAs.aui64Address[k] = 0x1000u * (k + 1);
				s.sDMAs.aui32Control[k] = 0x10000000u | (k << 13) | 1u;
			}
			s.bTask = ui32Flags & 1u;
			s.bPrologue = (ui32Flags >> 1) & 1u;
			// Odd counts run the code pass first and even counts the data pass, which covers both
			// orders without another loop.
			const Program p = RunThreePass(ConstantLoad(&s), n & 1u);
			ExpectReferencesWritten(p, "constant load");
			uint32_t ui32Ends = 0;
			for (uint32_t w : p.aui32Code)
			{
				// A program can end in two ways: by the END field of a word whose top four bits
				// are 0xF, or by the separate end word. The field is read only from the first
				// kind, as those bits need not mean the same in other words. A total of 1 rules
				// out both a missing end and an early one.
				ui32Ends += (w >> 28) == 0xF ? pds_out::END.Get(w) : (w == PDS_WORD_END ? 1u : 0u);
			}
			EXPECT_EQ(ui32Ends, 1u) << "n " << n << " flags " << ui32Flags;
			const uint32_t ui32Last = p.aui32Code.back();
			EXPECT_TRUE(ui32Last == PDS_WORD_END || ((ui32Last >> 28) == 0xF && pds_out::END.Get(ui32Last)));
		}
	}
}

TEST(PdsConstantLoad, RefusesMoreDMAsThanItsList)
{
	PDS_CONSTANT_LOAD_PROGRAM s;
	PDSInitConstantLoadProgram(&s);
	// The full list must still be accepted. The run also leaves non-zero sizes behind, so the
	// zeros expected after the refusal prove that they were cleared.
	s.sDMAs.ui32Count = PDS_MAX_DMAS;
	RunThreePass(ConstantLoad(&s));
	s.sDMAs.ui32Count = PDS_MAX_DMAS + 1;
	EXPECT_EQ(PDSCheckConstantLoadProgram(&s), PDS_STATUS_BAD_COUNT);
	EXPECT_EQ(PDSGenerateConstantLoadProgram(&s, nullptr, PDS_GENERATE_SIZES), nullptr);
	EXPECT_EQ(s.ui32DataSize, 0u);
	EXPECT_EQ(s.ui32CodeSize, 0u);
}

TEST(PdsTaskLoad, Words)
{
	PDS_CONSTANT_LOAD_PROGRAM s;
	PDSInitConstantLoadProgram(&s);
	s.ui32SecondCodeAddress = 0x4567u;
	s.ui32ByteValue = 0x5u;
	s.sDMAs.ui32Count = 1;
	s.sDMAs.aui64Address[0] = 0x0000001200003000ull;
	const Program p = RunThreePass(
		{[&](uint32_t* b, PDS_GENERATE_MODE m) { return PDSGenerateTaskLoadProgram(&s, b, m); },
		 [&] { return s.ui32DataSize; }, [&] { return s.ui32CodeSize; }});
	// The code address loses its two low bits, so 0x4567 is stored as 0x4564. The byte value 5
	// ends up in the low byte of 0x80205, and the 64-bit DMA address is split low half first into
	// 0x3000 and 0x12.
	EXPECT_EQ(p.aui32Data, (Words{0x4564u, 0x80205u, 0x3000u, 0x12u}));
	EXPECT_EQ(p.aui32Code, (Words{0xD0000000u, 0xD1000000u, 0xF4C10100u}));
}

// ---------------------------------------------------------------------------------------------

namespace
{
void FillTexture(PDS_PIXEL_TEXTURE_PROGRAM* ps, uint32_t F, uint32_t S, uint32_t bTask)
{
	// The pattern fill before the initialiser exposes any field it leaves unset.
	std::memset(ps, 0x5A, sizeof(*ps));
	PDSInitPixelTextureProgram(ps);
	ps->sFirstPart.ui32Count = F;
	ps->sSecondPart.ui32Count = S;
	// All entries are filled, not just those within the counts. First-part addresses differ in
	// their high halves and second-part ones start at 0xA000 with controls from 0x100, so a word
	// taken from the wrong part or index is recognisable.
	for (uint32_t k = 0; k < PDS_MAX_DMAS; k++)
	{
		ps->sFirstPart.aui64Address[k] = 0x100000000ull * (k + 1) + 0x10u * k;
		ps->sFirstPart.aui32Control[k] = 0x10000000u | k;
		ps->sSecondPart.aui64Address[k] = 0xA000u + 0x10u * k;
		ps->sSecondPart.aui32Control[k] = 0x10000000u | (0x100u + k);
	}
	ps->bTask = bTask;
	ps->aui32TaskWords[0] = 0x700u;
	ps->aui32TaskWords[1] = 0x18u;
}
}  // namespace

TEST(PdsPixelTexture, DMAFormWorkedCases)
{
	struct Case
	{
		uint32_t F, S, bTask;
		Words aData0, aData1, aCode;
	};
	// Each part counts its own data segment from word 0. With F = 2 the first part holds two
	// addresses in words 0 to 3 and controls in 4 and 5, so its code is 0xF0040000 and 0xF4050100,
	// and the branch length is 3. The second part then starts again with control word 2. An empty
	// first part still needs an end word, so its branch length is 2 and not 1.
	const Case aCases[] = {
		{0, 0, 0, {}, {}, {0xC1400002u, 0xD3000000u, 0xD3000000u}},
		{0, 0, 1, {}, {0x700u, 0x18u}, {0xC1400002u, 0xD3000000u, 0xF4000002u}},
		{1, 1, 1,
		 {0x0u, 0x1u, 0x90000000u},
		 {0x700u, 0x18u, 0xA000u, 0x0u, 0x90000100u},
		 {0xC1400002u, 0xF4020000u, 0xF0040100u, 0xF4000002u}},
		{2, 1, 0,
		 {0x0u, 0x1u, 0x10u, 0x2u, 0x10000000u, 0x90000001u},
		 {0xA000u, 0x0u, 0x90000100u},
		 {0xC1400003u, 0xF0040000u, 0xF4050100u, 0xF4020000u}},
	};
	for (const Case& c : aCases)
	{
		for (uint32_t ui32Part : {0u, 1u})
		{
			PDS_PIXEL_TEXTURE_PROGRAM s;
			FillTexture(&s, c.F, c.S, c.bTask);
			const Program p = RunThreePass(Texture(&s, ui32Part));
			// Each data segment serves its own part of the code: the branch word's length
			// splits them.
			const uint32_t ui32First = p.aui32Code[0] & 0x7FFFFu;
			Program sPart = p;
			// The branch word itself is left out, and the rest of the code is cut at the branch
			// length. Checked against the other part's data, the same word numbers would mean
			// different contents.
			sPart.aui32Code = ui32Part == 0 ? Words(p.aui32Code.begin() + 1, p.aui32Code.begin() + ui32First)
			                                : Words(p.aui32Code.begin() + ui32First, p.aui32Code.end());
			ExpectReferencesWritten(sPart, ui32Part == 0 ? "texture, first part" : "texture, second part");
			EXPECT_EQ(p.aui32Data, ui32Part == 0 ? c.aData0 : c.aData1) << "F " << c.F << " part " << ui32Part;
			EXPECT_EQ(p.aui32Code, c.aCode) << "F " << c.F << " S " << c.S;
			EXPECT_EQ(s.bSizesValid, 1u);
		}
	}
}

// Every pair of DMA counts with and without a task: both data segments stay in their sizes and
// hold every word their part of the code names.
TEST(PdsPixelTexture, EveryCount)
{
	for (uint32_t F = 0; F <= PDS_MAX_DMAS; F += 1)
	{
		for (uint32_t S = 0; S <= PDS_MAX_DMAS; S += 1)
		{
			for (uint32_t ui32Part : {0u, 1u})
			{
				PDS_PIXEL_TEXTURE_PROGRAM s;
				// The task follows the parity of F + S, so each pair of counts runs with one
				// setting and its neighbours with the other.
				FillTexture(&s, F, S, (F + S) & 1u);
				const Program p = RunThreePass(Texture(&s, ui32Part));
				const uint32_t ui32First = p.aui32Code[0] & 0x7FFFFu;
				// The first part is the branch word plus one word for each DMA, with a floor of 2
				// for the end word of an empty part. F = 0 and F = 1 both give 2, and F = 2 gives
				// 3.
				ASSERT_EQ(ui32First, F + 1 > 2 ? F + 1 : 2);
				Program sPart = p;
				sPart.aui32Code = ui32Part == 0
					? Words(p.aui32Code.begin() + 1, p.aui32Code.begin() + ui32First)
					: Words(p.aui32Code.begin() + ui32First, p.aui32Code.end());
				ExpectReferencesWritten(sPart, "texture");
			}
			if (HasFailure())
			{
				FAIL() << "F " << F << " S " << S;
			}
		}
	}
}

TEST(PdsPixelTexture, PairWriteForms)
{
	const uint32_t aui32Pair[4] = {0x11u, 0x22u, 0x33u, 0x44u};
	struct Case
	{
		const char* pszName;
		uint32_t bSingle, ui32Register, bTask;
		Words aData, aCode;
	};
	// Control words hold the register shifted left by 13, each followed by a zero word. From even
	// register 4 the four words go out as two pairs, to registers 4 and 6 (0x8000 and 0xC000).
	// From odd register 5 they need three writes: 0x11 alone to 5, the pair 0x22 and 0x33 to 6,
	// and 0x44 alone to 8. The task words come last, so the kick names pair 4 (data word 8) in the
	// even form and pair 6 (data word 12) in the odd one.
	const Case aCases[] = {
		{"single pair", 1, 4, 0, {0x11u, 0x22u, 0x90008002u, 0}, {0xFC020001u}},
		{"even register, no task", 0, 4, 0,
		 {0x11u, 0x22u, 0x33u, 0x44u, 0x10008002u, 0, 0x9000C002u, 0},
		 {0xF8040001u, 0xFC060101u, 0xD3000000u}},
		{"even register, task", 0, 4, 1,
		 {0x11u, 0x22u, 0x33u, 0x44u, 0x10008002u, 0, 0x9000C002u, 0, 0x700u, 0x18u},
		 {0xF8040001u, 0xF8060101u, 0xF4000402u, 0xD3000000u}},
		{"odd register, no task", 0, 5, 0,
		 {0x11u, X, 0x22u, 0x33u, 0x44u, X, 0x1000A000u, 0, 0x1000C002u, 0, 0x90010000u, 0},
		 {0xF8060001u, 0xF8080101u, 0xFC0A0201u, 0xD3000000u}},
		{"odd register, task", 0, 5, 1,
		 {0x11u, X, 0x22u, 0x33u, 0x44u, X, 0x1000A000u, 0, 0x1000C002u, 0, 0x90010000u, 0, 0x700u, 0x18u},
		 {0xF8060001u, 0xF8080101u, 0xF80A0201u, 0xF4000602u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		PDS_PIXEL_TEXTURE_PROGRAM s;
		FillTexture(&s, 0, 0, c.bTask);
		s.bPairWrite = 1;
		s.bSinglePair = c.bSingle;
		s.ui32PairRegister = c.ui32Register;
		s.pui32PairWords = aui32Pair;
		const Program p = RunThreePass(Texture(&s, 1));
		ExpectReferencesWritten(p, c.pszName);
		EXPECT_EQ(p.aui32Data, c.aData) << c.pszName;
		EXPECT_EQ(p.aui32Code, c.aCode) << c.pszName;
		// The pair-write form is a single straight program: its first-part data is empty.
		const Program p0 = RunThreePass(Texture(&s, 0));
		EXPECT_TRUE(p0.aui32Data.empty()) << c.pszName;
	}
}

TEST(PdsPixelTexture, InitialiserKeepsThePairRegister)
{
	PDS_PIXEL_TEXTURE_PROGRAM s;
	std::memset(&s, 0x5A, sizeof(s));
	// The initialiser resets the rest of the pair description but leaves this register alone, so a
	// value set before the call survives it. Callers must also not count on it being 0 afterwards.
	s.ui32PairRegister = 9;
	PDSInitPixelTextureProgram(&s);
	EXPECT_EQ(s.ui32PairRegister, 9u);
	EXPECT_EQ(s.bPairWrite, 0u);
	EXPECT_EQ(s.pui32PairWords, nullptr);
	EXPECT_EQ(s.sFirstPart.ui32Count, 0u);
	EXPECT_EQ(s.sSecondPart.ui32Count, 0u);
	EXPECT_EQ(s.bSizesValid, 0u);
}

// The single-pair form has neither a kick nor an end word: with a task it would run past its
// last word, so the combination is refused.
TEST(PdsPixelTexture, RefusesUnsoundDescriptions)
{
	// The values do not matter here; the array only supplies a non-null pointer, so that the first
	// row is refused for its combination and not for missing words.
	const uint32_t aui32Pair[4] = {};
	struct Case
	{
		const char* pszName;
		uint32_t F, S, bPair, bSingle, bTask;
		const uint32_t* pui32Pair;
		PDS_STATUS eStatus;
	};
	const Case aCases[] = {
		{"single pair with a task", 0, 0, 1, 1, 1, aui32Pair, PDS_STATUS_BAD_COMBINATION},
		{"pair write without words", 0, 0, 1, 0, 0, nullptr, PDS_STATUS_BAD_VALUE},
		{"33 first-part DMAs", 33, 0, 0, 0, 0, nullptr, PDS_STATUS_BAD_COUNT},
		{"33 second-part DMAs", 0, 33, 0, 0, 1, nullptr, PDS_STATUS_BAD_COUNT},
	};
	for (const Case& c : aCases)
	{
		PDS_PIXEL_TEXTURE_PROGRAM s;
		FillTexture(&s, 0, 0, c.bTask);
		s.sFirstPart.ui32Count = c.F;
		s.sSecondPart.ui32Count = c.S;
		s.bPairWrite = c.bPair;
		s.bSinglePair = c.bSingle;
		s.pui32PairWords = c.pui32Pair;
		EXPECT_EQ(PDSCheckPixelTextureProgram(&s), c.eStatus) << c.pszName;
		// Code and data generators are each called directly, without a sizing pass, so each has to
		// make the check on its own. They share one buffer, which must stay untouched by both.
		GuardedBuffer b(16);
		EXPECT_EQ(PDSGeneratePixelTextureProgramCode(&s, b.Begin(), PDS_GENERATE_CODE_SEGMENT), nullptr);
		EXPECT_EQ(PDSGeneratePixelTextureProgramData(&s, b.Begin(), PDS_GENERATE_DATA_SEGMENT, 1), nullptr);
		EXPECT_EQ(b.Words(), Words(16, UNWRITTEN)) << c.pszName;
		EXPECT_EQ(s.bSizesValid, 0u);
		EXPECT_EQ(s.ui32CodeSize, 0u);
	}
}

// ---------------------------------------------------------------------------------------------

TEST(PdsPixelShader, Modes)
{
	PDS_PIXEL_SHADER_PROGRAM s{};
	s.aui32TaskWords[0] = 0x800u;
	s.aui32TaskWords[1] = 0x20u;
	const Program p = RunThreePass(PixelShader(&s, 0, 0));
	// The data segment is eight words long although only the two task words are written. The code
	// is the kick alone.
	EXPECT_EQ(p.aui32Data, (Words{0x800u, 0x20u, X, X, X, X, X, X}));
	EXPECT_EQ(p.aui32Code, (Words{0xF4000002u}));

	// Data then code in one buffer: 9 words, the ninth the kick.
	GuardedBuffer b(9);
	// In this mode the code follows the data directly: eight data words put the kick at index 8,
	// and the returned pointer is the end of the code. Both sizes and the data pointer must be set
	// as well, since a caller may use this mode by itself.
	EXPECT_EQ(PDSGeneratePixelShaderProgram(&s, b.Begin(), 0, 0, PDS_GENERATE_DATA_THEN_CODE), b.End());
	EXPECT_TRUE(b.GuardsIntact());
	EXPECT_EQ(b.Words(), (Words{0x800u, 0x20u, X, X, X, X, X, X, 0xF4000002u}));
	EXPECT_EQ(s.pui32DataSegment, b.Begin());
	EXPECT_EQ(s.ui32DataSize, 8u);
	EXPECT_EQ(s.ui32CodeSize, 1u);

	struct Case
	{
		uint32_t ui32Slot, ui32Condition, ui32Word;
	};
	// The kick names the slot as a pair of data words, so the slot is halved and placed from bit 8
	// up: 4 gives 0x200 and 0x20 gives 0x1000. Slot 5 rounds down to the same pair as slot 4. A
	// condition of 1 adds 0x08000000.
	for (const Case& c : {Case{4, 1, 0xFC000202u}, Case{5, 0, 0xF4000202u}, Case{0x20, 0, 0xF4001002u}})
	{
		const Program q = RunThreePass(PixelShader(&s, c.ui32Slot, c.ui32Condition));
		EXPECT_EQ(q.aui32Code, (Words{c.ui32Word})) << "slot " << c.ui32Slot;
	}
}

TEST(PdsShaderInput, WordsAndSizesFromTheSizingPass)
{
	struct Case
	{
		uint32_t n, bOwn, bEnd;
		Words aData, aCode;
	};
	// Each value takes four data words: its two halves with the second one first, a control word
	// and a zero. In the last row the second control word has 0x4000, which is register 2 shifted
	// left by 13, as each value fills two registers. With bEnd set, the last write gets 0x04000000
	// and an end word still follows; with it clear, the program is left open for other code to
	// come after it.
	const Case aCases[] = {
		{0, 0, 1, {}, {0xD3000000u}},
		{1, 1, 0, {0xB0u, 0xA0u, 0x80000002u, 0}, {0xF0020001u}},
		{2, 0, 1,
		 {0xB0u, 0xA0u, 0x10000002u, 0, 0xB1u, 0xA1u, 0x90004002u, 0},
		 {0xF0020001u, 0xF4060201u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		PDS_SHADER_INPUT_PROGRAM s;
		std::memset(&s, 0x5A, sizeof(s));
		PDSInitShaderInputProgram(&s);
		s.ui32ValueCount = c.n;
		s.bOwnRegisters = c.bOwn;
		s.bEnd = c.bEnd;
		for (uint32_t k = 0; k < PDS_MAX_INPUT_VALUES; k++)
		{
			// The two halves start from different bases, 0xA0 and 0xB0, so the swap of their order
			// in the data segment is visible.
			s.aui32Values[k][0] = 0xA0u + k;
			s.aui32Values[k][1] = 0xB0u + k;
		}
		const Program p = RunThreePass(ShaderInput(&s));
		ExpectReferencesWritten(p, "shader input");
		EXPECT_EQ(p.aui32Data, c.aData) << "n " << c.n;
		EXPECT_EQ(p.aui32Code, c.aCode) << "n " << c.n;
	}
	PDS_SHADER_INPUT_PROGRAM s;
	PDSInitShaderInputProgram(&s);
	s.ui32ValueCount = 5;
	EXPECT_EQ(PDSCheckShaderInputProgram(&s), PDS_STATUS_BAD_COUNT);
}

// The kick names the task words after the input data; the code pass must find them whether or
// not a data pass ran before it.
TEST(PdsPixelShaderInput, CodePassDoesNotDependOnTheDataPass)
{
	PDS_PIXEL_SHADER_INPUT_PROGRAM s{};
	s.sInput.ui32ValueCount = 2;
	s.sInput.aui32Values[0][0] = 0x1u;
	s.sInput.aui32Values[0][1] = 0x2u;
	s.sInput.aui32Values[1][0] = 0x3u;
	s.sInput.aui32Values[1][1] = 0x4u;
	s.sPixelShader.aui32TaskWords[0] = 0x900u;
	s.sPixelShader.aui32TaskWords[1] = 0x8u;
	s.ui32Condition = 1;
	// Two input values take eight data words, so the task words land in words 8 and 9 and the kick
	// names pair 4, the 0x0400 in 0xFC000402. Neither input write carries the end bit 0x04000000,
	// or the program would stop before its kick.
	const Words aCode{0xF0020001u, 0xF0060201u, 0xFC000402u};
	const Words aData{0x2u, 0x1u, 0x10000002u, 0, 0x4u, 0x3u, 0x90004002u, 0, 0x900u, 0x8u, X, X, X, X, X, X};
	for (bool bCodeFirst : {true, false})
	{
		const Program p = RunThreePass(PixelShaderInput(&s), bCodeFirst);
		ExpectReferencesWritten(p, "pixel shader input");
		EXPECT_EQ(p.aui32Code, aCode);
		EXPECT_EQ(p.aui32Data, aData);
	}
	// A code pass with nothing before it at all.
	PDS_PIXEL_SHADER_INPUT_PROGRAM sFresh = s;
	GuardedBuffer b(3);
	EXPECT_EQ(PDSGeneratePixelShaderInputProgram(&sFresh, b.Begin(), PDS_GENERATE_CODE_SEGMENT), b.End());
	EXPECT_EQ(b.Words(), aCode);
}

// ---------------------------------------------------------------------------------------------

TEST(PdsCoefficient, DataAndCodeInOneBuffer)
{
	struct Case
	{
		uint32_t n;
		Words aWords;  // data segment, then code
	};
	// Each iterator gives a pair of data words and one code word. One iterator needs 2 data words,
	// padded to 4, and three need 6, padded to 8, so the code starts at word 4 or 8. The register
	// sits from bit 22 up, and the last iterator has 0x80000000 in its data and 0x04000000 in its
	// code word.
	const Case aCases[] = {
		{0, {}},
		{1, {0x1000u, 0x80000000u | (5u << 22), X, X, 0xF4000004u}},
		{3,
		 {0x1000u, 5u << 22, 0x1001u, 6u << 22, 0x1002u, 0x80000000u | (7u << 22), X, X, 0xF0000004u,
		  0xF0000104u, 0xF4000204u}},
	};
	for (const Case& c : aCases)
	{
		PDS_COEFFICIENT_PROGRAM s;
		std::memset(&s, 0x5A, sizeof(s));
		PDSInitCoefficientProgram(&s);
		s.ui32IteratorCount = c.n;
		for (uint32_t k = 0; k < PDS_MAX_ITERATORS; k++)
		{
			s.aui32Iterators[k] = 0x1000u + k;
			s.aui32Registers[k] = 5u + k;
		}
		// A null buffer comes back as null even on success, so the return value of a sizing pass
		// cannot tell acceptance from refusal. bSizesValid does, which is why it is checked here
		// and again after the refused count below.
		EXPECT_EQ(PDSGenerateCoefficientProgram(&s, nullptr, PDS_GENERATE_SIZES), nullptr);
		EXPECT_EQ(s.bSizesValid, 1u);
		GuardedBuffer b(s.ui32DataSize + s.ui32CodeSize);
		// The data pass of this program writes the code right behind the data, so the buffer must
		// hold the sum of both sizes and the returned pointer is the end of the code.
		EXPECT_EQ(PDSGenerateCoefficientProgram(&s, b.Begin(), PDS_GENERATE_DATA_SEGMENT), b.End());
		EXPECT_TRUE(b.GuardsIntact());
		EXPECT_EQ(b.Words(), c.aWords) << "n " << c.n;
		EXPECT_EQ(s.ui32CodeSize, c.n);
	}
	PDS_COEFFICIENT_PROGRAM s;
	PDSInitCoefficientProgram(&s);
	s.ui32IteratorCount = PDS_MAX_ITERATORS + 1;
	EXPECT_EQ(PDSCheckCoefficientProgram(&s), PDS_STATUS_BAD_COUNT);
	EXPECT_EQ(PDSGenerateCoefficientProgram(&s, nullptr, PDS_GENERATE_SIZES), nullptr);
	EXPECT_EQ(s.bSizesValid, 0u);
}

TEST(PdsFixedPrograms, Words)
{
	PDS_FIXED_PROGRAM s{};
	Program p = RunThreePass(Fixed(&s, PDSGenerateFenceOutputProgram));
	EXPECT_EQ(p.aui32Data, (Words{0, 0, 0, 0}));
	EXPECT_EQ(p.aui32Code, (Words{0xF0000005u, 0xD3000000u}));

	// The descriptor is cleared so that sizes and pointers of the first program cannot stand in
	// for values the second one fails to set.
	s = PDS_FIXED_PROGRAM{};
	p = RunThreePass(Fixed(&s, PDSGenerateFencePrologueProgram));
	EXPECT_EQ(p.aui32Data, (Words{0, 0, 0, 0}));
	// The first three words are the fixed prologue checked on its own below, and the last two are
	// the whole code of the fence output program above.
	EXPECT_EQ(p.aui32Code, (Words{0xC1100001u, 0xDB000000u, 0xC1080001u, 0xF0000005u, 0xD3000000u}));

	GuardedBuffer b(PDS_FIXED_PROLOGUE_WORDS);
	// The prologue has no data, so a data pass returns its buffer unmoved. The code pass can then
	// write from the same start and fill the buffer exactly.
	EXPECT_EQ(PDSGenerateFixedPrologue(b.Begin(), PDS_GENERATE_DATA_SEGMENT), b.Begin());
	EXPECT_EQ(PDSGenerateFixedPrologue(b.Begin(), PDS_GENERATE_CODE_SEGMENT), b.End());
	EXPECT_TRUE(b.GuardsIntact());
	EXPECT_EQ(b.Words(), (Words{0xC1100001u, 0xDB000000u, 0xC1080001u}));
}

// ---------------------------------------------------------------------------------------------
// Byte fields.

TEST(PdsByteField, Words)
{
	struct Case
	{
		const char* pszName;
		uint32_t ui32Fields, bVertex, bInstance;
		Words aData, aCode;
	};
	// The instance index goes to register 1 after a vertex index (0x2001) and to register 0 when
	// alone (0x0001). Field k adds the mask 0xFF shifted left by 8k, and its register shifted left
	// by 13, so registers 4 to 7 give 0x8000 to 0xE000. All masks come before all registers: with
	// four fields the masks are data words 6 to 9 and the registers 10 to 13. Each field costs
	// three code words, the first naming its mask word from bit 14 up: word 6 gives the 0x18000 in
	// 0x5201800A.
	const Case aCases[] = {
		{"no fields, no indices", 0, 0, 0, {0x1000u, 0x8u, 0, 0, 0, 0}, {0xFC000002u, 0xD3000000u}},
		{"one field after the vertex index", 1, 1, 0, {0x1000u, 0x8u, 0, 0, 0, 0, 0xFFu, 0x8000u},
		 {0xF0024001u, 0x5201800Au, 0x00245015u, 0xF0074501u, 0xFC000002u, 0xD3000000u}},
		{"instance index alone takes register 0", 0, 0, 1, {0x1000u, 0x8u, 0, 1u, 0, 0},
		 {0xF0034001u, 0xFC000002u, 0xD3000000u}},
		{"four fields after both indices", 4, 1, 1,
		 {0x1000u, 0x8u, 0, 0x2001u, 0, 0, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u, 0x8000u, 0xA000u, 0xC000u,
		  0xE000u},
		 {0xF0024001u, 0xF0034001u, 0x5201800Au, 0x00245015u, 0xF00A4501u, 0x5201C00Au, 0x00245015u, 0xF00B4501u,
		  0x5202000Au, 0x00245015u, 0xF00C4501u, 0x5202400Au, 0x00245015u, 0xF00D4501u, 0xFC000002u,
		  0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		PDS_BYTE_FIELD_PROGRAM s{};
		s.aui32TaskWords[0] = 0x1000u;
		s.aui32TaskWords[1] = 0x8u;
		s.ui32FieldCount = c.ui32Fields;
		for (uint32_t k = 0; k < 4; k++)
		{
			s.aui32FieldRegister[k] = 4 + k;
		}
		s.bVertexIndex = c.bVertex;
		s.bInstanceIndex = c.bInstance;
		PDS_BYTE_FIELD_PROGRAM* ps = &s;
		const Program p = RunThreePass(
			{[ps](uint32_t* b, PDS_GENERATE_MODE m) { return PDSGenerateByteFieldProgram(ps, b, m); },
		     [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }});
		EXPECT_EQ(p.aui32Data, c.aData) << c.pszName;
		EXPECT_EQ(p.aui32Code, c.aCode) << c.pszName;
		ExpectReferencesWritten(p, c.pszName);
	}
}

TEST(PdsByteField, RefusesFieldsItCannotEncode)
{
	PDS_BYTE_FIELD_PROGRAM s{};
	s.ui32FieldCount = 5;
	EXPECT_EQ(PDSCheckByteFieldProgram(&s), PDS_STATUS_BAD_COUNT);
	s.ui32FieldCount = 2;
	// Registers are stored shifted left by 13, and 0x8000 would become 0x10000000, a bit that lies
	// above the register in control words. The bad register is entry 1 of 2, so the check must
	// look past the first field.
	s.aui32FieldRegister[1] = 0x8000u;
	EXPECT_EQ(PDSCheckByteFieldProgram(&s), PDS_STATUS_BAD_VALUE);
	GuardedBuffer b(16);
	// The modes can be called in any order, so each must refuse by itself and leave both sizes at
	// 0. Only the sizing call gets a null buffer; the others could write, and the buffer is
	// compared once after all three.
	for (PDS_GENERATE_MODE eMode : {PDS_GENERATE_SIZES, PDS_GENERATE_CODE_SEGMENT, PDS_GENERATE_DATA_SEGMENT})
	{
		EXPECT_EQ(PDSGenerateByteFieldProgram(&s, eMode == PDS_GENERATE_SIZES ? nullptr : b.Begin(), eMode), nullptr);
		EXPECT_EQ(s.ui32DataSize, 0u);
		EXPECT_EQ(s.ui32CodeSize, 0u);
	}
	EXPECT_EQ(b.Words(), Words(16, UNWRITTEN));
}
