// Device printf decoder: each conversion's text and byte count, the conversion it hands the C
// formatter, malformed records, buffer walk.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/compute/device_printf.h"
#include "svcbridge_test.h"

// The program links with --wrap=vsnprintf: while g_formats is set, every format the decoder hands
// the C formatter is kept there.
std::vector<std::string>* g_formats = nullptr;
extern "C" int __real_vsnprintf(char* s, size_t n, const char* format, va_list ap);
extern "C" int __wrap_vsnprintf(char* s, size_t n, const char* format, va_list ap)
{
	if (g_formats != nullptr) g_formats->push_back(format);
	return __real_vsnprintf(s, n, format, ap);
}

namespace
{

uint32_t F(float f)
{
	uint32_t u;
	std::memcpy(&u, &f, 4);
	return u;
}

struct Case
{
	const char* name;
	const char* format;
	std::vector<uint32_t> args; // words after the id word
	std::string text;
	uint32_t bytes;
};

// One record of string 1 (the format) with these argument words; string 2 is "world".
uint32_t FormatRecord(const char* format, const std::vector<uint32_t>& args, std::string* out)
{
	std::string text = format;
	std::string world = "world";
	char* table[] = {&text[0], &world[0]};
	std::vector<uint32_t> rec = {1};
	rec.insert(rec.end(), args.begin(), args.end());
	return DevicePrintfFormatRecord(rec.data(), rec.size(), table, 2, out);
}

class DevicePrintf : public ::testing::Test
{
protected:
	void SetUp() override { SvcTestReset(); }
	bool Logged(const std::string& needle)
	{
		for (const auto& r : SvcTestDebugCaptured())
			if (r.text.find(needle) != std::string::npos) return true;
		return false;
	}
};

TEST_F(DevicePrintf, ConversionsTextAndBytes)
{
	const Case cases[] = {
		{"int", "x=%d\n", {4, 7}, "x=7\n", 12},
		{"vec4 float hl", "%v4hlf", {F(1), F(2), F(3), F(4)}, "1.000000,2.000000,3.000000,4.000000", 20},
		{"vec2 long", "%v2d", {8, 5, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, "5,-1", 24},
		{"char", "%c", {1, 0x41}, "A", 12},
		{"char zero-extended", "%d", {1, 0xFF}, "255", 12},
		{"short zero-extended", "%u", {2, 0x1FFFF}, "65535", 12},
		{"percent", "100%%", {}, "100%", 4},
		{"lone percent", "50%", {}, "", 4},
		{"two conversions", "a%d b%x!", {4, 1, 4, 255}, "a1 bff!", 20},
		{"octal upper hex", "%o %X", {4, 8, 4, 0xAB}, "10 AB", 20},
		{"long octal", "%o", {8, 8, 1}, "40000000010", 16},
		{"long unsigned", "%u", {8, 0, 1}, "4294967296", 16},
		{"long hex", "%x", {8, 0xDEADBEEF, 0x1}, "1deadbeef", 16},
		{"long ld keeps one ll", "%ld", {8, 3, 0}, "3", 16},
		{"pointer 64", "%p", {8, 0x1000, 0x2}, "0x200001000", 16},
		{"pointer 32", "%p", {4, 0x10}, "0x10", 12},
		{"flags width precision", "[%-5d|%05.1f]", {4, 42, F(2.25f)}, "[42   |002.2]", 16},
		{"float e g a", "%e %G %a", {F(1.5f), F(0.0001f), F(1.0f)}, "1.500000e+00 0.0001 0x1p+0", 16},
		{"string", "<%s>", {2}, "<world>", 8},
		{"string null index", "<%s|%s|%s>", {0, 1, 3}, "<(null)|(null)|(null)>", 16},
		{"vec3 short", "%v3hd", {2, 1, 2, 0xFFFF}, "1,2,-1", 20},
		{"vec16 int", "%v16u", {4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
		 "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", 72},
		{"star width dropped", "%*d", {4, 9}, "9", 12},
		{"n consumed, not formatted", "a%nb", {4, 0x1234}, "ab", 12},
		{"percent then conversion", "%%%d", {4, 3}, "%3", 12},
		{"no conversion char", "%5 %d", {4, 6}, "%5 6", 12},
		// Widths and precisions beyond what one element may print are cut to it: the same
		// visible text, without producing billions of padding characters first.
		{"huge width", "%2000000000d", {4, 7}, std::string(255, ' '), 12},
		{"huge left width", "[%-999999999999d]", {4, 1}, "[1" + std::string(254, ' ') + "]", 12},
		{"huge precision string", "%.2000000000s", {2}, "world", 8},
		{"huge precision float", "%.2000000000f", {F(1.5f)}, "1.5" + std::string(252, '0'), 8},
		{"long precision integer", "%.256x", {4, 0xAB}, std::string(254, '0') + "a", 12},
		{"huge precision integer", "%+.4000000000d", {4, 7}, "+" + std::string(254, '0'), 12},
		{"huge width after a huge precision", "%5000000000.4000000000f", {F(-1.0f)}, std::string(255, ' '), 8},
		{"huge zero-padded width", "%0999999999x", {4, 1}, std::string(255, '0'), 12},
		{"width and precision kept", "%08.3f|%-4.2s|%+.0d", {F(3.14159f), 2, 4, 5}, "0003.142|wo  |+5", 20},
		{"vec8 char", "%v8hhd", {1, 1, 2, 3, 4, 5, 6, 7, 0xFF}, "1,2,3,4,5,6,7,-1", 40},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string out;
		EXPECT_EQ(FormatRecord(c.format, c.args, &out), c.bytes);
		EXPECT_EQ(out, c.text);
	}
}

// The C formatter gets only what it defines for the conversion: 'h' and "hh" on d, i, o, u, x and
// X, '#' on o, x, X and floats, '0' on integers and floats, a precision on integers, floats and s.
TEST_F(DevicePrintf, ConversionHandedToTheFormatterIsDefined)
{
	struct Handed
	{
		const char* format;
		std::vector<uint32_t> args;
		const char* conversion;
	} cases[] = {
		{"%hhc", {1, 0x41}, "%c"},
		{"%hc", {2, 0x41}, "%c"},
		{"%v2hhc", {1, 0x41, 0x42}, "%c"},
		{"%-#05.3c", {1, 0x41}, "%-5c"},
		{"%hhd", {1, 0xFF}, "%hhd"},
		{"%+hi", {2, 1}, "%+hi"},
		{"%#08.3hu", {2, 1}, "%08.3hu"},
		{"%#hho", {1, 8}, "%#hho"},
		{"%#hx", {2, 255}, "%#hx"},
		{"% #hhX", {1, 255}, "% #hhX"},
		{"%#hf", {F(1)}, "%#f"},
		{"%0.2hs", {2}, "%.2s"},
		{"%#-08.2hp", {4, 0x10}, "%-8p"},
		{"%#0.4hhx", {8, 1, 0}, "%#0.4llx"},
		{"%hhd", {8, 1, 0}, "%lld"},
		{"%#hp", {8, 0x10, 0}, "0x%#llX"},
	};
	for (const Handed& c : cases)
	{
		SCOPED_TRACE(c.format);
		std::vector<std::string> formats;
		std::string out;
		g_formats = &formats;
		FormatRecord(c.format, c.args, &out);
		g_formats = nullptr;
		ASSERT_FALSE(formats.empty());
		for (const std::string& f : formats) EXPECT_EQ(f, c.conversion);
	}
}

TEST_F(DevicePrintf, PrintBufferBindingWritesStandardOutput)
{
	std::string fmt = "x=%d\n";
	char* table[] = {&fmt[0]};
	const uint32_t rec[] = {1, 4, 7};
	testing::internal::CaptureStdout();
	const uint32_t bytes = PrintBufferBinding(rec, 3, table, 1);
	fflush(stdout);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=7\n");
	EXPECT_EQ(bytes, 12u);
}

TEST_F(DevicePrintf, MalformedRecordsAreReportedAndBounded)
{
	std::string fmt = "%d %d";
	std::string ffmt = "%f";
	std::string cfmt = "%c";
	std::string v5 = "%v5d";
	std::string v1 = "%v1f";
	std::string vhuge = "%v99999999999999999999u";
	char* table[] = {&fmt[0], &ffmt[0], &cfmt[0], &v5[0], &v1[0], &vhuge[0]};
	struct M
	{
		const char* name;
		std::vector<uint32_t> rec;
		uint32_t bytes;
		const char* message;
	} cases[] = {
		{"id word 0", {0, 4, 1}, 4, "stringId+1"},
		{"id beyond table", {9, 4, 1}, 4, "stringId < nStrings"},
		{"truncated after size word", {1, 4}, 8, "past the end"},
		{"truncated second conversion", {1, 4, 5, 4}, 16, "past the end"},
		{"truncated before size word", {1}, 4, "past the end"},
		{"truncated long value", {1, 8, 5}, 12, "past the end"},
		{"float truncated", {2}, 4, "past the end"},
		{"unknown size", {1, 3, 5, 4, 6}, 4, "Unknown data size found while reading printf buffer."},
		{"size 8 char", {3, 8, 0x41, 0}, 8, "Unhandled printf format specifier"},
		// Only 2, 3, 4, 8 and 16 elements: the record ends after what was read.
		{"vector of 5", {4, 4, 1, 2, 3, 4, 5}, 8, "Unhandled printf vector size 5"},
		{"vector of 1", {5, F(1), F(2)}, 4, "Unhandled printf vector size 1"},
		{"vector count beyond every size", {6, 4, 1, 2}, 8, "Unhandled printf vector size 99999999999999999999"},
	};
	for (const M& c : cases)
	{
		SCOPED_TRACE(c.name);
		SvcTestClearDebug();
		// A copy of exactly the record's words: a read past it is caught by ASan/valgrind.
		std::vector<uint32_t> rec(c.rec);
		std::string out;
		EXPECT_EQ(DevicePrintfFormatRecord(rec.data(), rec.size(), table, 6, &out), c.bytes);
		EXPECT_TRUE(Logged(c.message));
	}
}

TEST_F(DevicePrintf, BufferWalkReadsChunksAndStopsAtTheEnd)
{
	std::string a = "a%d\n";
	std::string b = "b\n";
	char* table[] = {&a[0], &b[0]};
	std::vector<uint32_t> buf(64, 0);
	buf[0] = 4;
	// chunk 0 (words 1..31): two records, then 0
	buf[1] = 1; buf[2] = 4; buf[3] = 1;
	buf[4] = 2;
	// chunk 1 (words 32..): one record at its start, then one whose value lies past the end of
	// the 37 words handed over (the word after it is not 0, so nothing else stops the walk)
	buf[32] = 1; buf[33] = 4; buf[34] = 2;
	buf[35] = 1; buf[36] = 4; buf[37] = 1;
	testing::internal::CaptureStdout();
	DevicePrintfFlushBuffer(buf.data(), 37 * 4, table, 2);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "a1\nb\na2\na");
	EXPECT_TRUE(Logged("past the end"));
}

TEST_F(DevicePrintf, BufferWalkOfGarbageTerminates)
{
	std::string a = "%v16d%v16d";
	char* table[] = {&a[0]};
	std::vector<uint32_t> buf(256);
	for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint32_t>(i * 2654435761u) % 5u;
	testing::internal::CaptureStdout();
	DevicePrintfFlushBuffer(buf.data(), static_cast<uint32_t>(buf.size() * 4 - 2), table, 1);
	testing::internal::GetCapturedStdout();
	SUCCEED();
}

} // namespace
