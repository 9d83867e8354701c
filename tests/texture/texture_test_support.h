// Test support for the texture conversions: the per-texel reference orders written straight from
// the bit rules (independent of the library's masks), the format facts the tests use, and the
// capture of debug messages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "svcbridge_test.h"

namespace texture_test
{

// T(x, y) on a surface of 2^bx x 2^by texels: per round, a y bit then an x bit.
inline uint64_t RefIndex2D(uint64_t x, uint64_t y, uint32_t bx, uint32_t by)
{
	uint64_t t = 0;
	uint32_t pos = 0;
	for (uint32_t i = 0; i < (bx > by ? bx : by); i++)
	{
		if (i < by)
		{
			t |= ((y >> i) & 1) << pos++;
		}
		if (i < bx)
		{
			t |= ((x >> i) & 1) << pos++;
		}
	}
	return t;
}

inline uint32_t Log2Ceil(uint64_t v)
{
	uint32_t n = 0;
	while ((uint64_t(1) << n) < v)
	{
		n++;
	}
	return n;
}

// V(x, y, z) with padded sizes pw, ph, pd.
inline uint64_t RefIndexVolume(uint64_t x, uint64_t y, uint64_t z, uint64_t pw, uint64_t ph,
                               uint64_t pd)
{
	uint64_t v = (y & 1) | (x & 1) << 1 | ((y >> 1) & 1) << 2 | ((x >> 1) & 1) << 3 | (z & 3) << 4;
	uint64_t bx = x >> 2, by = y >> 2, bz = z >> 2;
	uint64_t cw = pw / 4, ch = ph / 4, cd = pd / 4;
	uint32_t pos = 6;
	// One bit of an axis while that axis still has blocks to halve.
	auto take = [&v, &pos](uint64_t& b, uint64_t& c) {
		if (c >= 2)
		{
			v |= (b & 1) << pos++;
			b >>= 1;
			c /= 2;
		}
	};
	while (cw >= 2 || ch >= 2 || cd >= 2)
	{
		take(by, ch);
		take(bx, cw);
		take(bz, cd);
	}
	return v;
}

inline uint64_t VolumePad(uint64_t v)
{
	uint64_t p = 4;
	while (p < v)
	{
		p <<= 1;
	}
	return p;
}

// Reference conversions: one texel at a time in the order's definition.
inline void RefTwiddle(uint8_t* dst, const uint8_t* src, uint32_t w, uint32_t h, size_t row,
                       size_t n)
{
	const uint32_t bx = Log2Ceil(w), by = Log2Ceil(h);
	for (uint32_t y = 0; y < h; y++)
	{
		for (uint32_t x = 0; x < w; x++)
		{
			memcpy(dst + RefIndex2D(x, y, bx, by) * n, src + (x + y * row) * n, n);
		}
	}
}

inline void RefUntwiddle(uint8_t* dst, const uint8_t* src, uint32_t w, uint32_t h, size_t row,
                         size_t n)
{
	const uint32_t bx = Log2Ceil(w), by = Log2Ceil(h);
	for (uint32_t y = 0; y < h; y++)
	{
		for (uint32_t x = 0; x < w; x++)
		{
			memcpy(dst + (x + y * row) * n, src + RefIndex2D(x, y, bx, by) * n, n);
		}
	}
}

// Bytes whose value depends on the position, so that a misplaced texel shows.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
	std::vector<uint8_t> v(n);
	uint32_t s = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++)
	{
		s = s * 1103515245u + 12345u;
		v[i] = uint8_t(s >> 16);
	}
	return v;
}

constexpr uint8_t kFill = 0xCD;

// A buffer of n bytes that starts a given distance past a page, with fill before and after it.
class Placed
{
public:
	static constexpr size_t kPage = 4096, kGuard = 256;

	Placed(size_t n, size_t offset)
	    : m_store(n + kPage + offset + kGuard, kFill), m_offset(offset), m_n(n)
	{
	}
	uint8_t* data()
	{
		return m_store.data() + (kPage - reinterpret_cast<uintptr_t>(m_store.data()) % kPage) % kPage +
		       m_offset;
	}
	// The n bytes hold want's, and every byte around them still holds the fill.
	bool Holds(const uint8_t* want)
	{
		const size_t before = size_t(data() - m_store.data());
		const auto filled = [](const uint8_t* p, const uint8_t* end) {
			return std::all_of(p, end, [](uint8_t b) { return b == kFill; });
		};
		return memcmp(data(), want, m_n) == 0 && filled(m_store.data(), m_store.data() + before) &&
		       filled(m_store.data() + before + m_n, m_store.data() + m_store.size());
	}
	bool Holds(const std::vector<uint8_t>& want)
	{
		return want.size() == m_n && Holds(want.data());
	}
	void Fill(const std::vector<uint8_t>& bytes)
	{
		std::fill(m_store.begin(), m_store.end(), kFill);
		memcpy(data(), bytes.data(), bytes.size());
	}

private:
	std::vector<uint8_t> m_store;
	size_t m_offset;
	size_t m_n;
};

// Texts of the services' debug prints since the last clear; each must come at level 2 with an
// empty file name and line 0.
inline std::vector<std::string> Messages()
{
	std::vector<std::string> texts;
	for (const SvcDebugRecord& r : SvcTestDebugCaptured())
	{
		if (r.level == 2 && r.file.empty() && r.line == 0)
		{
			texts.push_back(r.text);
		}
		else
		{
			texts.push_back("unexpected channel: " + r.text);
		}
	}
	return texts;
}

inline void ClearMessages()
{
	SvcTestClearDebug();
}

} // namespace texture_test
