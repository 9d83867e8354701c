// The format facts the texture library asks of its linking component, over a small table of
// formats whose facts the tests rely on.
#include <cstring>
#include <string>
#include <vector>

#include "opencl/texture/texture_services.h"

namespace
{

struct ROW
{
	uint32_t ui32Fmt;
	TEXTURE_FORMAT_FACTS sFacts;
};

TEXTURE_FORMAT_FACTS Plain(uint16_t bits, uint8_t bytes, uint16_t prop)
{
	return {bits, bytes, prop, false, 0, 0, 0};
}

TEXTURE_FORMAT_FACTS Block(uint16_t bits, uint8_t blockBytes, uint16_t prop, uint8_t w, uint8_t h)
{
	return {bits, blockBytes, prop, true, blockBytes, w, h};
}

bool InList(uint32_t f, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
{
	for (const auto& r : ranges)
	{
		if (f >= r.first && f <= r.second)
		{
			return true;
		}
	}
	return false;
}

bool Lookup(uint32_t f, TEXTURE_FORMAT_FACTS* ps)
{
	static const std::vector<ROW> kRows = {
	    {1, Plain(128, 16, 16)},      // 16-byte texels
	    {24, Plain(32, 4, 4)},        // 4-byte texels
	    {74, Plain(8, 1, 1)},         // 1-byte texels
	    {82, Plain(1, 0, 0)},         // one bit per pixel
	    {173, Plain(12, 1, 1)},       // 12-bit YUV
	    {183, Plain(24, 3, 3)},       // raw 24-bit texels
	    {184, Plain(64, 8, 8)},       // raw 64-bit texels
	    {186, Plain(256, 32, 32)},    // raw 256-bit texels
	    {188, Plain(1024, 128, 128)}, // raw 1024-bit texels
	    {199, Plain(16, 2, 0)},       // multi-plane YUV: no property bytes
	    {205, Plain(16, 2, 0)},
	    {252, Plain(16, 2, 2)}, // 5:6:5
	    // Fixture rows standing for a 48-bit and a 96-bit format; only their facts matter here.
	    {60, Plain(48, 6, 6)},
	    {10, Plain(96, 12, 12)},
	    // A block format whose descriptor gives a block size the twiddler does not know.
	    {250, {4, 4, 4, true, 4, 4, 4}},
	};
	for (const ROW& r : kRows)
	{
		if (r.ui32Fmt == f)
		{
			*ps = r.sFacts;
			return true;
		}
	}
	if (InList(f,
	           {{95, 97}, {104, 106}, {117, 117}, {119, 119}, {121, 121}, {123, 125}, {128, 131}}))
	{
		*ps = Block(4, 8, 8, 4, 4);
		return true;
	}
	if (InList(f, {{98, 103}, {107, 115}, {126, 127}, {132, 133}}))
	{
		*ps = Block(8, 16, 16, 4, 4);
		return true;
	}
	if (f == 116 || f == 118 || f == 120 || f == 122)
	{
		*ps = Block(2, 8, 8, 8, 4);
		return true;
	}
	if (f >= 213 && f <= 240)
	{
		static const uint8_t kFoot[14][2] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
		                                     {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
		                                     {10, 8}, {10, 10}, {12, 10}, {12, 12}};
		const uint8_t* p = kFoot[(f - 213) / 2];
		*ps = Block(0, 16, 0, p[0], p[1]);
		return true;
	}
	return false;
}

} // namespace

int TextureGetFormatFacts(uint32_t ui32PixFmt, TEXTURE_FORMAT_FACTS* psFacts)
{
	if (ui32PixFmt < 1 || ui32PixFmt > 252 || psFacts == nullptr)
	{
		return 0;
	}
	TEXTURE_FORMAT_FACTS sFacts;
	if (!Lookup(ui32PixFmt, &sFacts))
	{
		// Formats the tests do not name: a plain 32-bit texel.
		sFacts = Plain(32, 4, 4);
	}
	*psFacts = sFacts;
	return 1;
}
