// Copy loops between linear and twiddled layouts; see twiddle_convert.h.
//
// An aligned square tile of side s occupies s * s consecutive slots of the twiddled surface.
// Texels of 1, 2, 4, 8 and 16 bytes go through vector block kernels (8 x 8 or 4 x 4 texels, at
// least one 64-byte line of slots each), with streaming stores for surfaces several times a
// core's cache when the written side starts on a line: twiddling band by band of block rows
// straight from the image to the slots (Bands), 1- and 2-byte texels by 16 x 16 sub-tiles
// (TwiddleSubTiles, as many side by side as a line is wide, so that each line of their rows is
// read whole); untwiddling by 16 x 16 sub-tiles, straight to the rows in the caches
// (UntwiddleSubTiles), staged in line tiles of whole image lines when streamed
// (UntwiddleLineTiles). 1- and 2-byte sub-tiles, the staged lines and 16-byte untwiddled blocks
// move through a kernel set chosen at run time (SSE2, or AVX2 where the processor has it;
// twiddle_kernels.h). The portable set walks square tiles with
// one small table per axis for each texel's slot within a tile and moves 2 x 2 texels at a time.
// Where the written side of a large surface does not start on a line, as a host pointer's or a
// sub-allocation's does, the loops stage what they write and stream only whole lines (see
// STORES): twiddling by strips of runs of at least 4 KiB (TwiddleRuns, TwiddleSubTileRuns16),
// untwiddling by line tiles. Texels outside whole blocks or tiles go texel by texel. Every path
// places texels exactly where TwiddleIndex puts them; the tests hold the per-texel reference.
#include "opencl/texture/twiddle_convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "opencl/texture/twiddle_kernels.h"
#include "opencl/texture/twiddle_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 kernels are compiled into every x86 build that has SSE2 and run only where the processor
// has AVX2.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define TWIDDLE_HAS_AVX2 1
// Helpers are always inlined; the kernels inline where BlockPathAvx2 flattens the loops.
#define TWIDDLE_AVX2_HELPER __attribute__((target("avx2"), always_inline)) inline
#define TWIDDLE_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#else
#define TWIDDLE_HAS_AVX2 0
#endif

namespace
{

constexpr uint32_t kTileLog2 = 5;
constexpr uint64_t kEvenBits = 0x5555555555555555ull;
constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;

// One texel move of N bytes, or of a run-time size when N is 0.
template <size_t N> inline void MoveTexel(uint8_t* pDst, const uint8_t* pSrc, size_t /*uiBytes*/)
{
	memcpy(pDst, pSrc, N);
}

template <> inline void MoveTexel<0>(uint8_t* pDst, const uint8_t* pSrc, size_t uiBytes)
{
	memcpy(pDst, pSrc, uiBytes);
}

// The even bits of v packed together (bit 2k to bit k).
inline uint32_t EvenBits(uint32_t v)
{
	v &= 0x55555555u;
	v = (v | (v >> 1)) & 0x33333333u;
	v = (v | (v >> 2)) & 0x0F0F0F0Fu;
	v = (v | (v >> 4)) & 0x00FF00FFu;
	return (v | (v >> 8)) & 0x0000FFFFu;
}

// Surfaces this large are written with streaming stores: twice a core's second-level cache (4 MiB
// when the system does not say). A surface that size, with its source, leaves the core's caches
// before anyone reads it again, and storing its lines whole saves reading each one first
// (measured, 1 MiB of 1-byte texels against a 512 KiB cache: twiddling 0.7 of memcpy with
// ordinary stores, 1.2-1.3 streamed; untwiddling 0.5-0.6 and 0.85-1.3).
inline uint64_t StreamingBytes()
{
	static const uint64_t ui64Bytes = [] {
		const long lCache = sysconf(_SC_LEVEL2_CACHE_SIZE);
		return lCache > 0 ? uint64_t(lCache) * 2 : uint64_t(4) << 20;
	}();
	return ui64Bytes;
}

// A walk between image rows and a twiddled surface: the whole surface, or a rectangle of it whose
// first texel is (ui32X, ui32Y) (pTwiddled is then the surface's first slot, pLinear the
// rectangle's first texel). The paths move aligned squares of the walk, of sides up to
// 2^kWalkSquareLog2, each one's slots consecutive: a rectangle starts on the corner of such a
// square of the surface, of the largest side its paths may take.
constexpr uint32_t kWalkSquareLog2 = 6;

struct SURFACE_WALK
{
	uint8_t* pLinear;
	uint8_t* pTwiddled;
	uint32_t ui32Width;
	uint32_t ui32Height;
	size_t uiRowBytes;
	size_t uiTexelBytes;
	uint32_t ui32X = 0, ui32Y = 0;
};

// The deposits of the walk's first column, and of its row y.
inline uint64_t FirstX(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks)
{
	return TwiddleDeposit(sWalk.ui32X, sMasks.ui64X);
}

inline uint64_t RowY(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks, uint64_t y)
{
	return TwiddleDeposit(sWalk.ui32Y + y, sMasks.ui64Y);
}

// Moves one texel between its linear and twiddled places, in the walk's direction.
template <size_t N, bool bToTwiddled>
inline void Move(uint8_t* pTwiddled, uint8_t* pLinear, size_t uiBytes)
{
	if (bToTwiddled)
	{
		MoveTexel<N>(pTwiddled, pLinear, uiBytes);
	}
	else
	{
		MoveTexel<N>(pLinear, pTwiddled, uiBytes);
	}
}

// How the kernels and loops write the side they write. Large surfaces are streamed past the
// caches, as a large memcpy writes them, so that writing a line does not first read it. Where the
// written side starts on a line (and, for the image, its pitch is whole lines), every tile and row
// the kernels write is whole lines (STORES_STREAMED). An application's host pointer from malloc
// or a sub-allocation starts 16, 32 or 48 bytes past a line instead, and every run of slots or
// row the kernels write straddles lines it shares with its neighbours (STORES_SHIFTED). A line
// streamed in parts goes to memory as several partial writes, on some processors far slower than
// a whole one, and an ordinary store to a line that is not in the cache reads the line first and
// holds up every store after it. Shifted, the loops therefore stage what they write in the cache
// (TwiddleRuns, UntwiddleLineTiles) and stream only whole lines from the stage; only the few lines
// a staged run shares with others take ordinary stores, or go out in parts at a row's ends. The
// kernels themselves only ever store cached or streamed to whole lines.
enum STORES
{
	STORES_CACHED,
	STORES_STREAMED,
	STORES_SHIFTED,
};

// Block kernels: one K x K block of N-byte texels between its K rows (uiRowBytes apart) and its
// K * K consecutive twiddled slots (order y0 x0 y1 x1 ...). Each moves whole vectors; the block
// sizes make every twiddled block at least one 64-byte line.
#if defined(__SSE2__)
inline __m128i Load(const uint8_t* p)
{
	return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p)
{
	return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v)
{
	_mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Stores into a twiddled tile or a stage's line to its place, streamed past the caches unless
// cached: only ever to whole lines.
template <STORES S> inline void Out(uint8_t* p, __m128i v)
{
	if (S != STORES_CACHED)
	{
		_mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
	}
	else
	{
		_mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
	}
}
inline void Store8(uint8_t* p, __m128i v)
{
	_mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

template <size_t N> struct BLOCK;

// 8 x 8 one-byte texels: rows of 8 bytes against four 4 x 4 quadrants of 16 bytes.
template <> struct BLOCK<1>
{
	static constexpr uint32_t kSide = 8;
	template <STORES S> static void Twiddle(uint8_t* t, const uint8_t* l, size_t r)
	{
		for (int half = 0; half < 2; half++)
		{
			const uint8_t* p = l + size_t(half) * 4 * r;
			// Byte pairs of rows 0-1 and 2-3: each 32-bit unit is a 2 x 2 quad.
			const __m128i a = _mm_unpacklo_epi8(Load8(p), Load8(p + r));
			const __m128i b = _mm_unpacklo_epi8(Load8(p + 2 * r), Load8(p + 3 * r));
			Out<S>(t + 16 * half, _mm_unpacklo_epi32(a, b));      // columns 0-3
			Out<S>(t + 32 + 16 * half, _mm_unpackhi_epi32(a, b)); // columns 4-7
		}
	}
	static void Untwiddle(uint8_t* l, const uint8_t* t, size_t r)
	{
		const __m128i low = _mm_set1_epi16(0xFF);
		for (int half = 0; half < 2; half++)
		{
			const __m128i left = _mm_shuffle_epi32(Load(t + 16 * half), _MM_SHUFFLE(3, 1, 2, 0));
			const __m128i right = _mm_shuffle_epi32(Load(t + 32 + 16 * half), _MM_SHUFFLE(3, 1, 2, 0));
			const __m128i a = _mm_unpacklo_epi64(left, right); // rows 0-1, byte pairs
			const __m128i b = _mm_unpackhi_epi64(left, right); // rows 2-3
			const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
			const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
			uint8_t* p = l + size_t(half) * 4 * r;
			Store8(p, even);
			Store8(p + r, odd);
			Store8(p + 2 * r, _mm_unpackhi_epi64(even, even));
			Store8(p + 3 * r, _mm_unpackhi_epi64(odd, odd));
		}
	}
	// Two blocks side by side (t0 the left one, t1 the right one) to rows of 16 bytes, through
	// four rounds of byte and word interleaves over the eight registers. Register i holds 16
	// bytes whose index bits are, from the lowest, y0 x0 y1 x1 (inside the register) and y2 x2
	// x3 (i's bits); each round moves one register bit into the lowest lane bits, until the lane
	// bits are x0 x1 x2 x3 and register i holds one whole row.
	static void UntwiddlePair(uint8_t* l, const uint8_t* t0, const uint8_t* t1, size_t r)
	{
		__m128i a[8], b[8];
		for (int i = 0; i < 4; i++)
		{
			a[i] = Load(t0 + 16 * i);
			a[i + 4] = Load(t1 + 16 * i);
		}
		// Bytes of registers i and i | 2 (x2): lanes x2 y0 x0 y1, register bit 1 now x1.
		for (int i : {0, 1, 4, 5})
		{
			b[i] = _mm_unpacklo_epi8(a[i], a[i | 2]);
			b[i | 2] = _mm_unpackhi_epi8(a[i], a[i | 2]);
		}
		// Words of i and i | 4 (x3): lanes x2 x3 y0 x0, register bit 2 now y1.
		for (int i = 0; i < 4; i++)
		{
			a[i] = _mm_unpacklo_epi16(b[i], b[i | 4]);
			a[i | 4] = _mm_unpackhi_epi16(b[i], b[i | 4]);
		}
		// Bytes of i and i | 2 twice more: lanes x1 x2 x3 y0, then x0 x1 x2 x3; register bit 1
		// becomes x0, then y0.
		for (int i : {0, 1, 4, 5})
		{
			b[i] = _mm_unpacklo_epi8(a[i], a[i | 2]);
			b[i | 2] = _mm_unpackhi_epi8(a[i], a[i | 2]);
		}
		for (int i : {0, 1, 4, 5})
		{
			a[i] = _mm_unpacklo_epi8(b[i], b[i | 2]);
			a[i | 2] = _mm_unpackhi_epi8(b[i], b[i | 2]);
		}
		// Register bits y2 y0 y1: register i is row (i >> 1 & 1) | (i >> 2 & 1) << 1 | (i & 1) << 2.
		for (int i = 0; i < 8; i++)
		{
			Store(l + size_t((i >> 1 & 1) | (i >> 2 & 1) << 1 | (i & 1) << 2) * r, a[i]);
		}
	}
	// Two blocks side by side (t0 the left one, t1 the right one) from rows of 16 bytes.
	template <STORES S> static void TwiddlePair(uint8_t* t0, uint8_t* t1, const uint8_t* l, size_t r)
	{
		for (int half = 0; half < 2; half++)
		{
			const uint8_t* p = l + size_t(half) * 4 * r;
			const __m128i r0 = Load(p), r1 = Load(p + r), r2 = Load(p + 2 * r), r3 = Load(p + 3 * r);
			const __m128i a = _mm_unpacklo_epi8(r0, r1), b = _mm_unpacklo_epi8(r2, r3); // left
			const __m128i c = _mm_unpackhi_epi8(r0, r1), d = _mm_unpackhi_epi8(r2, r3); // right
			Out<S>(t0 + 16 * half, _mm_unpacklo_epi32(a, b));
			Out<S>(t0 + 32 + 16 * half, _mm_unpackhi_epi32(a, b));
			Out<S>(t1 + 16 * half, _mm_unpacklo_epi32(c, d));
			Out<S>(t1 + 32 + 16 * half, _mm_unpackhi_epi32(c, d));
		}
	}
};

// 8 x 8 two-byte texels: rows of 16 bytes against four 4 x 4 quadrants of 32 bytes.
template <> struct BLOCK<2>
{
	static constexpr uint32_t kSide = 8;
	template <STORES S> static void Twiddle(uint8_t* t, const uint8_t* l, size_t r)
	{
		for (int half = 0; half < 2; half++)
		{
			const uint8_t* p = l + size_t(half) * 4 * r;
			const __m128i r0 = Load(p), r1 = Load(p + r), r2 = Load(p + 2 * r), r3 = Load(p + 3 * r);
			// Each 64-bit unit is a 2 x 2 quad.
			const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpacklo_epi16(r2, r3);
			const __m128i c = _mm_unpackhi_epi16(r0, r1), d = _mm_unpackhi_epi16(r2, r3);
			uint8_t* q = t + 32 * half;
			Out<S>(q, _mm_unpacklo_epi64(a, b));
			Out<S>(q + 16, _mm_unpackhi_epi64(a, b));
			Out<S>(q + 64, _mm_unpacklo_epi64(c, d));
			Out<S>(q + 80, _mm_unpackhi_epi64(c, d));
		}
	}
	// Three rounds of word interleaves over the block's eight registers. Register i holds four
	// texels whose index bits are y0 x0 y1 (inside the register) and x1 y2 x2 (i's bits); each
	// round moves one register bit into the lowest lane bit, until the lanes are x0 x1 x2 and
	// register i holds one whole row.
	static void Untwiddle(uint8_t* l, const uint8_t* t, size_t r)
	{
		__m128i a[8], b[8];
		for (int i = 0; i < 8; i++)
		{
			a[i] = Load(t + 16 * i);
		}
		// Registers i and i | 4 (x2): lanes x2 y0 x0, register bit 2 now y1.
		for (int i = 0; i < 4; i++)
		{
			b[i] = _mm_unpacklo_epi16(a[i], a[i | 4]);
			b[i | 4] = _mm_unpackhi_epi16(a[i], a[i | 4]);
		}
		// Registers i and i | 1 (x1), twice: lanes x1 x2 y0, then x0 x1 x2; register bit 0 becomes
		// x0, then y0.
		for (int i = 0; i < 8; i += 2)
		{
			a[i] = _mm_unpacklo_epi16(b[i], b[i | 1]);
			a[i | 1] = _mm_unpackhi_epi16(b[i], b[i | 1]);
		}
		for (int i = 0; i < 8; i += 2)
		{
			b[i] = _mm_unpacklo_epi16(a[i], a[i | 1]);
			b[i | 1] = _mm_unpackhi_epi16(a[i], a[i | 1]);
		}
		// Register bits y0 y2 y1: register i is row (i & 1) | (i >> 2 & 1) << 1 | (i >> 1 & 1) << 2.
		for (int i = 0; i < 8; i++)
		{
			Store(l + size_t((i & 1) | (i >> 2 & 1) << 1 | (i >> 1 & 1) << 2) * r, b[i]);
		}
	}
};

// 4 x 4 four-byte texels: rows of 16 bytes against four 2 x 2 quads.
template <> struct BLOCK<4>
{
	static constexpr uint32_t kSide = 4;
	template <STORES S> static void Twiddle(uint8_t* t, const uint8_t* l, size_t r)
	{
		const __m128i r0 = Load(l), r1 = Load(l + r), r2 = Load(l + 2 * r), r3 = Load(l + 3 * r);
		Out<S>(t, _mm_unpacklo_epi32(r0, r1));
		Out<S>(t + 16, _mm_unpacklo_epi32(r2, r3));
		Out<S>(t + 32, _mm_unpackhi_epi32(r0, r1));
		Out<S>(t + 48, _mm_unpackhi_epi32(r2, r3));
	}
	static void Untwiddle(uint8_t* l, const uint8_t* t, size_t r)
	{
		// Each quad holds (x, y) (x, y+1) (x+1, y) (x+1, y+1); regroup it as two row pairs.
		const __m128i q0 = _mm_shuffle_epi32(Load(t), _MM_SHUFFLE(3, 1, 2, 0));
		const __m128i q1 = _mm_shuffle_epi32(Load(t + 16), _MM_SHUFFLE(3, 1, 2, 0));
		const __m128i q2 = _mm_shuffle_epi32(Load(t + 32), _MM_SHUFFLE(3, 1, 2, 0));
		const __m128i q3 = _mm_shuffle_epi32(Load(t + 48), _MM_SHUFFLE(3, 1, 2, 0));
		Store(l, _mm_unpacklo_epi64(q0, q2));
		Store(l + r, _mm_unpackhi_epi64(q0, q2));
		Store(l + 2 * r, _mm_unpacklo_epi64(q1, q3));
		Store(l + 3 * r, _mm_unpackhi_epi64(q1, q3));
	}
};

// 4 x 4 eight-byte texels: rows of 32 bytes against four 2 x 2 quads of 32 bytes.
template <> struct BLOCK<8>
{
	static constexpr uint32_t kSide = 4;
	template <STORES S> static void Twiddle(uint8_t* t, const uint8_t* l, size_t r)
	{
		for (int half = 0; half < 2; half++)  // columns 0-1, then 2-3
		{
			const uint8_t* p = l + 16 * half;
			const __m128i r0 = Load(p), r1 = Load(p + r), r2 = Load(p + 2 * r), r3 = Load(p + 3 * r);
			uint8_t* q = t + 64 * half;
			Out<S>(q, _mm_unpacklo_epi64(r0, r1));
			Out<S>(q + 16, _mm_unpackhi_epi64(r0, r1));
			Out<S>(q + 32, _mm_unpacklo_epi64(r2, r3));
			Out<S>(q + 48, _mm_unpackhi_epi64(r2, r3));
		}
	}
	static void Untwiddle(uint8_t* l, const uint8_t* t, size_t r)
	{
		for (int half = 0; half < 2; half++)
		{
			const uint8_t* q = t + 64 * half;
			const __m128i a = Load(q), b = Load(q + 16), c = Load(q + 32), d = Load(q + 48);
			uint8_t* p = l + 16 * half;
			Store(p, _mm_unpacklo_epi64(a, b));
			Store(p + r, _mm_unpackhi_epi64(a, b));
			Store(p + 2 * r, _mm_unpacklo_epi64(c, d));
			Store(p + 3 * r, _mm_unpackhi_epi64(c, d));
		}
	}
};

// 4 x 4 sixteen-byte texels: whole texels in quad order.
template <> struct BLOCK<16>
{
	static constexpr uint32_t kSide = 4;
	template <STORES S> static void Twiddle(uint8_t* t, const uint8_t* l, size_t r)
	{
		for (int q = 0; q < 4; q++)  // quads in order (y1, x1)
		{
			const uint8_t* p = l + size_t(q & 1) * 2 * r + (q >> 1) * 32;
			Out<S>(t + 64 * q, Load(p));
			Out<S>(t + 64 * q + 16, Load(p + r));
			Out<S>(t + 64 * q + 32, Load(p + 16));
			Out<S>(t + 64 * q + 48, Load(p + r + 16));
		}
	}
	template <STORES S = STORES_CACHED> static void Untwiddle(uint8_t* l, const uint8_t* t, size_t r)
	{
		for (int q = 0; q < 4; q++)
		{
			uint8_t* p = l + size_t(q & 1) * 2 * r + (q >> 1) * 32;
			Out<S>(p, Load(t + 64 * q));
			Out<S>(p + r, Load(t + 64 * q + 16));
			Out<S>(p + 16, Load(t + 64 * q + 32));
			Out<S>(p + r + 16, Load(t + 64 * q + 48));
		}
	}
};

template <size_t N> constexpr bool HasBlock()
{
	return N == 1 || N == 2 || N == 4 || N == 8 || N == 16;
}

// 1- and 2-byte texels also move as 16 x 16 sub-tiles: 16 rows against 256 consecutive slots,
// whose four 8 x 8 blocks lie in the order (0, 0), (0, 1) below it, (1, 0) right of it, (1, 1).
// A kernel set supplies both directions for both sizes; the loops that walk sub-tiles take the
// set as a parameter.
constexpr uint32_t kSubTileSide = 16;

struct SSE2_KERNELS
{
	template <STORES S> static void Twiddle16(uint8_t* t, const uint8_t* l, size_t r)
	{
		BLOCK<1>::TwiddlePair<S>(t, t + 128, l, r);
		BLOCK<1>::TwiddlePair<S>(t + 64, t + 192, l + 8 * r, r);
	}
	template <STORES S> static void Twiddle16Quad(uint8_t* const t[4], const uint8_t* l, size_t r)
	{
		for (int j = 0; j < 4; j++)
		{
			Twiddle16<S>(t[j], l + 16 * j, r);
		}
	}
	// Moves one staged 64-byte line (at any address) to the destination, streamed past the caches
	// when asked (the caller streams only to 64-byte aligned lines).
	template <STORES S> static void CopyLine(uint8_t* pDst, const uint8_t* pSrc)
	{
		for (size_t i = 0; i < 64; i += 16)
		{
			Out<S>(pDst + i, Load(pSrc + i));
		}
	}
	static void Untwiddle16(uint8_t* l, const uint8_t* t, size_t r)
	{
		BLOCK<1>::UntwiddlePair(l, t, t + 128, r);
		BLOCK<1>::UntwiddlePair(l + 8 * r, t + 64, t + 192, r);
	}
	// 2-byte texels: the four 8 x 8 blocks one by one.
	template <STORES S> static void Twiddle16x2(uint8_t* t, const uint8_t* l, size_t r)
	{
		for (uint32_t b = 0; b < 4; b++)
		{
			BLOCK<2>::Twiddle<S>(t + b * 128, l + (b & 1) * 8 * r + (b >> 1) * 16, r);
		}
	}
	template <STORES S> static void Twiddle16x2Pair(uint8_t* t0, uint8_t* t1, const uint8_t* l, size_t r)
	{
		Twiddle16x2<S>(t0, l, r);
		Twiddle16x2<S>(t1, l + 32, r);
	}
	static void Untwiddle16x2(uint8_t* l, const uint8_t* t, size_t r)
	{
		for (uint32_t b = 0; b < 4; b++)
		{
			BLOCK<2>::Untwiddle(l + (b & 1) * 8 * r + (b >> 1) * 16, t + b * 128, r);
		}
	}
	// One 4 x 4 block of 16-byte texels to its rows, with ordinary stores.
	static void UntwiddleBlock16(uint8_t* l, const uint8_t* t, size_t r)
	{
		BLOCK<16>::Untwiddle(l, t, r);
	}
};

#if TWIDDLE_HAS_AVX2
// The same moves with 256-bit interleaves, which work on two 16-byte lanes at once: the lanes
// carry two halves of the sub-tile through the same rounds as the SSE2 kernels, so each
// instruction does the work of two.
struct AVX2_KERNELS
{
	TWIDDLE_AVX2_HELPER static __m256i Load(const uint8_t* p)
	{
		return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
	}
	// 16 bytes at pLow in the low lane, 16 bytes at pHigh in the high one.
	TWIDDLE_AVX2_HELPER static __m256i Load2(const uint8_t* pLow, const uint8_t* pHigh)
	{
		return _mm256_inserti128_si256(
		    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pLow))),
		    _mm_loadu_si128(reinterpret_cast<const __m128i*>(pHigh)), 1);
	}
	// Streamed to whole lines (slots of a twiddled surface that starts on a line, image rows
	// that start on lines, a stage's line to its place), always 32-byte aligned.
	template <STORES S> TWIDDLE_AVX2_HELPER static void Out(uint8_t* p, __m256i v)
	{
		if (S == STORES_STREAMED)
		{
			_mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
		}
		else
		{
			_mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
		}
	}
	// Rows i and i + 4 share a register (low and high lane), so that the two rounds of
	// BLOCK<1>::TwiddlePair leave quadrants 0 and 1 of a block (its rows 0-7, columns 0-3) in
	// one register: 32 consecutive slots.
	// Eight rows (p) of a sub-tile to its slots at t: the left block's half at t, the right one's
	// 128 bytes on, each line stored whole.
	template <STORES S> TWIDDLE_AVX2_HELPER static void Twiddle16Half(uint8_t* t, const uint8_t* p, size_t r)
	{
		const __m256i r0 = Load2(p, p + 4 * r), r1 = Load2(p + r, p + 5 * r);
		const __m256i r2 = Load2(p + 2 * r, p + 6 * r), r3 = Load2(p + 3 * r, p + 7 * r);
		const __m256i a = _mm256_unpacklo_epi8(r0, r1), b = _mm256_unpacklo_epi8(r2, r3);
		const __m256i c = _mm256_unpackhi_epi8(r0, r1), d = _mm256_unpackhi_epi8(r2, r3);
		Out<S>(t, _mm256_unpacklo_epi32(a, b));        // left block, columns 0-3
		Out<S>(t + 32, _mm256_unpackhi_epi32(a, b));   // left block, columns 4-7
		Out<S>(t + 128, _mm256_unpacklo_epi32(c, d));  // right block
		Out<S>(t + 160, _mm256_unpackhi_epi32(c, d));
	}
	template <STORES S> TWIDDLE_AVX2 static void Twiddle16(uint8_t* t, const uint8_t* l, size_t r)
	{
		for (int half = 0; half < 2; half++)  // rows 0-7, then 8-15
		{
			Twiddle16Half<S>(t + 64 * half, l + size_t(half) * 8 * r, r);
		}
	}
	// One staged 64-byte line (at any address: a shifted run reads it across two lines of the
	// stage) to the destination in two 32-byte moves; when streamed, the destination line is
	// 64-byte aligned.
	template <STORES S> TWIDDLE_AVX2 static void CopyLine(uint8_t* pDst, const uint8_t* pSrc)
	{
		for (size_t i = 0; i < 64; i += 32)
		{
			Out<S>(pDst + i, Load(pSrc + i));
		}
	}
	// Four sub-tiles side by side (slots at t[0..3]), eight rows at a time, so that each 64-byte
	// line of their rows is read whole while it is in the cache.
	template <STORES S> TWIDDLE_AVX2 static void Twiddle16Quad(uint8_t* const t[4], const uint8_t* l, size_t r)
	{
		for (int half = 0; half < 2; half++)
		{
			const uint8_t* p = l + size_t(half) * 8 * r;
			for (int j = 0; j < 4; j++)
			{
				Twiddle16Half<S>(t[j] + 64 * half, p + 16 * j, r);
			}
		}
	}	// 2-byte texels: each 32-byte row holds a row of block (0, y) in its low lane and of block
	// (1, y) in its high one, so the rounds of BLOCK<2>::Twiddle run on both blocks at once; the
	// low lanes of two results are 32 consecutive slots of the left block, the high lanes of the
	// right one, 256 bytes on. Eight rows (p) fill the left block at t and the right one, whose
	// four lines each are stored whole, one after another, as streaming stores need.
	template <STORES S> TWIDDLE_AVX2_HELPER static void Twiddle16x2Half(uint8_t* t, const uint8_t* p, size_t r)
	{
		__m256i x[2][4];
		for (int g = 0; g < 2; g++)  // rows 0-3, then 4-7
		{
			const uint8_t* q = p + size_t(g) * 4 * r;
			const __m256i r0 = Load(q), r1 = Load(q + r), r2 = Load(q + 2 * r), r3 = Load(q + 3 * r);
			const __m256i a = _mm256_unpacklo_epi16(r0, r1), b = _mm256_unpacklo_epi16(r2, r3);
			const __m256i c = _mm256_unpackhi_epi16(r0, r1), d = _mm256_unpackhi_epi16(r2, r3);
			x[g][0] = _mm256_unpacklo_epi64(a, b);
			x[g][1] = _mm256_unpackhi_epi64(a, b);
			x[g][2] = _mm256_unpacklo_epi64(c, d);
			x[g][3] = _mm256_unpackhi_epi64(c, d);
		}
		Out<S>(t, _mm256_permute2x128_si256(x[0][0], x[0][1], 0x20));  // the left block: low lanes
		Out<S>(t + 32, _mm256_permute2x128_si256(x[1][0], x[1][1], 0x20));
		Out<S>(t + 64, _mm256_permute2x128_si256(x[0][2], x[0][3], 0x20));
		Out<S>(t + 96, _mm256_permute2x128_si256(x[1][2], x[1][3], 0x20));
		Out<S>(t + 256, _mm256_permute2x128_si256(x[0][0], x[0][1], 0x31));  // the right one: high
		Out<S>(t + 288, _mm256_permute2x128_si256(x[1][0], x[1][1], 0x31));
		Out<S>(t + 320, _mm256_permute2x128_si256(x[0][2], x[0][3], 0x31));
		Out<S>(t + 352, _mm256_permute2x128_si256(x[1][2], x[1][3], 0x31));
	}
	template <STORES S> TWIDDLE_AVX2 static void Twiddle16x2(uint8_t* t, const uint8_t* l, size_t r)
	{
		Twiddle16x2Half<S>(t, l, r);
		Twiddle16x2Half<S>(t + 128, l + 8 * r, r);
	}
	// Two sub-tiles side by side (t0 the left one's slots, t1 the right one's), eight rows at a
	// time, so that each 64-byte line of their rows is read whole while it is in the cache.
	template <STORES S>
	TWIDDLE_AVX2 static void Twiddle16x2Pair(uint8_t* t0, uint8_t* t1, const uint8_t* l, size_t r)
	{
		for (int half = 0; half < 2; half++)
		{
			const uint8_t* p = l + size_t(half) * 8 * r;
			Twiddle16x2Half<S>(t0 + half * 128, p, r);
			Twiddle16x2Half<S>(t1 + half * 128, p + 32, r);
		}
	}
	// One interleave round over eight registers: for every i without bit M, registers i and
	// i | M of a become the low and high interleaves of their bytes (W = 1) or words (W = 2) in
	// b. Bit M of the register number then moves into the lowest lane bits and the highest lane
	// bit into register bit M.
	template <int W, int M> TWIDDLE_AVX2_HELPER static void Round(const __m256i* a, __m256i* b)
	{
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++)
		{
			if (i & M)
			{
				continue;
			}
			const __m256i lo = a[i], hi = a[i | M];
			b[i] = W == 1 ? _mm256_unpacklo_epi8(lo, hi) : _mm256_unpacklo_epi16(lo, hi);
			b[i | M] = W == 1 ? _mm256_unpackhi_epi8(lo, hi) : _mm256_unpackhi_epi16(lo, hi);
		}
	}
	// The low lane of v at p, the high one uiLaneBytes further.
	TWIDDLE_AVX2_HELPER static void StoreLanes(uint8_t* p, size_t uiLaneBytes, __m256i v)
	{
		_mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(p + uiLaneBytes), _mm256_extracti128_si256(v, 1));
	}
	// Eight registers of 32 consecutive slots. Lane bytes have the index bits y0 x0 y1 x1, the
	// lane is y2, the register number is x2 y3 x3 (from its lowest bit). The rounds of
	// BLOCK<1>::UntwiddlePair move x2 (bytes), x3 (words), x1 and x0 (bytes) into the lane
	// bytes, until each lane holds one row: register i, lane h is row
	// (i & 1) | (i >> 2 & 1) << 1 | h << 2 | (i >> 1 & 1) << 3.
	TWIDDLE_AVX2 static void Untwiddle16(uint8_t* l, const uint8_t* t, size_t r)
	{
		__m256i a[8], b[8];
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++)
		{
			a[i] = Load(t + 32 * i);
		}
		Round<1, 1>(a, b);
		Round<2, 4>(b, a);
		Round<1, 1>(a, b);
		Round<1, 1>(b, a);
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++)
		{
			StoreLanes(l + size_t((i & 1) | (i >> 2 & 1) << 1 | (i >> 1 & 1) << 3) * r, 4 * r, a[i]);
		}
	}
	// 2-byte texels, a column of two blocks at a time: block (c, 0) in the low lanes, block
	// (c, 1) below it in the high ones, through the three word rounds of BLOCK<2>::Untwiddle;
	// lane h of register i is then row (i & 1) | (i >> 2 & 1) << 1 | (i >> 1 & 1) << 2 | h << 3.
	TWIDDLE_AVX2 static void Untwiddle16x2(uint8_t* l, const uint8_t* t, size_t r)
	{
		for (int c = 0; c < 2; c++)
		{
			const uint8_t* q = t + 256 * c;
			__m256i a[8], b[8];
#pragma GCC unroll 8
			for (int i = 0; i < 8; i++)
			{
				a[i] = Load2(q + 16 * i, q + 128 + 16 * i);
			}
			Round<2, 4>(a, b);
			Round<2, 1>(b, a);
			Round<2, 1>(a, b);
#pragma GCC unroll 8
			for (int i = 0; i < 8; i++)
			{
				const size_t uiRow = size_t((i & 1) | (i >> 2 & 1) << 1 | (i >> 1 & 1) << 2);
				StoreLanes(l + uiRow * r + 16 * c, 8 * r, b[i]);
			}
		}
	}
	// One 4 x 4 block of 16-byte texels to its rows, each row's four texels in two 32-byte stores.
	TWIDDLE_AVX2 static void UntwiddleBlock16(uint8_t* l, const uint8_t* t, size_t r)
	{
		for (int y1 = 0; y1 < 2; y1++)
		{
			// Quads (y1, 0) and (y1, 1): a texel column pair each, rows 2 * y1 and 2 * y1 + 1.
			const __m256i a0 = Load(t + 64 * y1), b0 = Load(t + 64 * y1 + 32);
			const __m256i a1 = Load(t + 64 * (y1 + 2)), b1 = Load(t + 64 * (y1 + 2) + 32);
			uint8_t* p = l + size_t(y1) * 2 * r;
			Out<STORES_CACHED>(p, _mm256_permute2x128_si256(a0, b0, 0x20));
			Out<STORES_CACHED>(p + 32, _mm256_permute2x128_si256(a1, b1, 0x20));
			Out<STORES_CACHED>(p + r, _mm256_permute2x128_si256(a0, b0, 0x31));
			Out<STORES_CACHED>(p + r + 32, _mm256_permute2x128_si256(a1, b1, 0x31));
		}
	}
};
#endif
#else
template <size_t N> constexpr bool HasBlock()
{
	return false;
}
#endif

template <size_t N, bool bToTwiddled>
void FullTile(const SURFACE_WALK& sWalk, uint8_t* pTwiddled, uint8_t* pLinear, uint32_t ui32Side,
              const uint32_t* pui32X, const uint32_t* pui32Y)
{
	const size_t uiBytes = sWalk.uiTexelBytes;
	const size_t uiRow = sWalk.uiRowBytes;

	for (uint32_t y = 0; y < ui32Side; y += 2)
	{
		uint8_t* pRow0 = pLinear + y * uiRow;
		uint8_t* pRow1 = pRow0 + uiRow;
		for (uint32_t x = 0; x < ui32Side; x += 2)
		{
			uint8_t* pSlot = pTwiddled + size_t(pui32X[x] + pui32Y[y]) * uiBytes;
			Move<N, bToTwiddled>(pSlot, pRow0 + x * uiBytes, uiBytes);
			Move<N, bToTwiddled>(pSlot + uiBytes, pRow1 + x * uiBytes, uiBytes);
			Move<N, bToTwiddled>(pSlot + 2 * uiBytes, pRow0 + (x + 1) * uiBytes, uiBytes);
			Move<N, bToTwiddled>(pSlot + 3 * uiBytes, pRow1 + (x + 1) * uiBytes, uiBytes);
		}
	}
}

template <size_t N, bool bToTwiddled>
void PartialTile(const SURFACE_WALK& sWalk, uint8_t* pTwiddled, uint8_t* pLinear, uint32_t ui32Cols,
                 uint32_t ui32Rows, const uint32_t* pui32X, const uint32_t* pui32Y)
{
	const size_t uiBytes = sWalk.uiTexelBytes;
	for (uint32_t y = 0; y < ui32Rows; y++)
	{
		uint8_t* pRow = pLinear + y * sWalk.uiRowBytes;
		for (uint32_t x = 0; x < ui32Cols; x++)
		{
			Move<N, bToTwiddled>(pTwiddled + size_t(pui32X[x] + pui32Y[y]) * uiBytes,
			                     pRow + x * uiBytes, uiBytes);
		}
	}
}

// Texels [x0, x1) x [y0, y1) one by one: texel (x, y) at pLinear + (y - y0) * uiRowBytes +
// (x - x0) * n in the image, at slot deposit(x) | deposit(y) | ui64Slot (the bits of the axes the
// masks leave out: a volume's slice) in the twiddled side.
template <size_t N, bool bToTwiddled>
void TexelRect(uint8_t* pTwiddled, const TWIDDLE_MASKS& sMasks, uint64_t ui64Slot, uint8_t* pLinear,
               size_t uiRowBytes, size_t n, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
	const uint64_t ui64FirstX = TwiddleDeposit(x0, sMasks.ui64X);
	for (uint32_t y = y0; y < y1; y++)
	{
		const uint64_t ui64Y = TwiddleDeposit(y, sMasks.ui64Y) | ui64Slot;
		uint8_t* pTexel = pLinear + size_t(y - y0) * uiRowBytes;
		uint64_t ui64X = ui64FirstX;
		for (uint32_t x = x0; x < x1; x++)
		{
			Move<N, bToTwiddled>(pTwiddled + size_t(ui64X | ui64Y) * n, pTexel, n);
			pTexel += n;
			ui64X = TwiddleNext(ui64X, sMasks.ui64X);
		}
	}
}

// Texels [x0, x1) x [y0, y1) of a walk one by one.
template <size_t N, bool bToTwiddled>
void Texels(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks, uint32_t x0, uint32_t x1, uint32_t y0,
            uint32_t y1)
{
	// Most calls are for an empty edge; its rows would still cost a deposit each.
	if (x0 >= x1 || y0 >= y1)
	{
		return;
	}
	const size_t n = sWalk.uiTexelBytes;
	TexelRect<N, bToTwiddled>(sWalk.pTwiddled, sMasks, 0, sWalk.pLinear + y0 * sWalk.uiRowBytes + x0 * n,
	                          sWalk.uiRowBytes, n, sWalk.ui32X + x0, sWalk.ui32X + x1, sWalk.ui32Y + y0,
	                          sWalk.ui32Y + y1);
}

#if defined(__SSE2__)
// True when p and the pitch are multiples of the 64-byte line.
inline bool IsLineAligned(const uint8_t* p, size_t uiPitch)
{
	return ((reinterpret_cast<uintptr_t>(p) | uiPitch) & 63) == 0;
}

// Fetches the lines of [p, p + bytes) into the cache ahead of their use: from the line p is in,
// so that a range that does not start on a line gets its last line too.
inline void Prefetch(const uint8_t* p, size_t uiBytes)
{
	const uintptr_t uiEnd = reinterpret_cast<uintptr_t>(p) + uiBytes;
	for (uintptr_t a = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63); a < uiEnd; a += 64)
	{
		_mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
	}
}

// Twiddling sub-tiles reads 16 image rows at once, more streams than the hardware prefetchers
// keep ahead of: each step fetches, in every one of those rows, the line this far past the
// columns in hand (measured better than none and than 1 KiB). Past a band's last columns that is
// the start of the next rows, or past the image's end, which a prefetch never faults on.
constexpr size_t kSubTileRowAhead = 256;

// Fetches the line at p in each of a sub-tile's rows (kRows of them), r bytes apart.
template <uint32_t kRows = kSubTileSide> inline void PrefetchRows(const uint8_t* p, size_t r)
{
	for (uint32_t i = 0; i < kRows; i++)
	{
		_mm_prefetch(reinterpret_cast<const char*>(p + i * r), _MM_HINT_T0);
	}
}

// Twiddling 8- and 16-byte blocks into the cache (a stage) fetches, in each of the block's rows,
// the line this far past it: the rows are read 32 or 64 bytes per block, faster than the hardware
// prefetchers ramp up within a page (measured better than none and than 512 bytes).
constexpr size_t kBlockRowAhead = 256;

inline void PrefetchBlockRows(const uint8_t* p, size_t r)
{
	const uintptr_t a = reinterpret_cast<uintptr_t>(p) + kBlockRowAhead;
	for (size_t i = 0; i < 4; i++)
	{
		_mm_prefetch(reinterpret_cast<const char*>(a + i * r), _MM_HINT_T0);
	}
}

// The deposit of the next block column: x plus the step inside its mask.
inline uint64_t StepDeposit(uint64_t ui64X, uint64_t ui64Mask, uint64_t ui64Step)
{
	return ((ui64X | ~ui64Mask) + ui64Step) & ui64Mask;
}

// The part of a line (fewer than 64 bytes) that other writes share, streamed as a partial line
// where it is whole 16-byte units, as it always is where the destination starts on 16 bytes (see
// STORES); elsewhere with ordinary stores.
inline void CopyBytes(uint8_t* pDst, const uint8_t* pSrc, size_t uiBytes)
{
	if (((reinterpret_cast<uintptr_t>(pDst) | uiBytes) & 15) != 0)
	{
		memcpy(pDst, pSrc, uiBytes);
		return;
	}
	for (size_t i = 0; i < uiBytes; i += 16)
	{
		_mm_stream_si128(reinterpret_cast<__m128i*>(pDst + i), Load(pSrc + i));
	}
}

// Streams n bytes, a whole number of lines' worth, from the stage at s to d at any alignment:
// every line of the destination that lies wholly inside goes out whole, and the parts of the lines
// at either end, which the destination shares with other writes, through CopyBytes. Consecutive
// stagings along one destination row write the line between them whole too: with bCarryIn, the 64
// bytes before s hold the end of the previous staging (kept there by the previous call, given the
// place pCarryOut, the 64 bytes before the next staging of the row), the bytes of d's line that
// come before d.
template <class KERNELS>
inline void StreamBytes(uint8_t* d, const uint8_t* s, size_t n, bool bCarryIn, uint8_t* pCarryOut)
{
	const size_t uiLag = reinterpret_cast<uintptr_t>(d) & 63;  // bytes of d's line before d
	size_t i = 0;
	if (uiLag != 0)
	{
		if (bCarryIn)
		{
			KERNELS::template CopyLine<STORES_STREAMED>(d - uiLag, s - uiLag);
		}
		else
		{
			CopyBytes(d, s, 64 - uiLag);
		}
		i = 64 - uiLag;
	}
	for (; i + 64 <= n; i += 64)
	{
		KERNELS::template CopyLine<STORES_STREAMED>(d + i, s + i);
	}
	if (i < n)
	{
		if (pCarryOut != nullptr)
		{
			KERNELS::template CopyLine<STORES_CACHED>(pCarryOut, s + n - 64);
		}
		else
		{
			CopyBytes(d + i, s + i, n - i);
		}
	}
}

// One staged row of n bytes (whole lines) out to d: every line streamed whole where d starts on a
// line (STORES_STREAMED); through StreamBytes, with its carried line, where it may not
// (STORES_SHIFTED).
template <STORES eStores, class KERNELS>
inline void StagedRowOut(uint8_t* d, const uint8_t* s, size_t n, bool bCarryIn, uint8_t* pCarryOut)
{
	static_assert(eStores != STORES_CACHED, "staged rows are streamed");
	if constexpr (eStores == STORES_SHIFTED)
	{
		StreamBytes<KERNELS>(d, s, n, bCarryIn, pCarryOut);
	}
	else
	{
		for (size_t i = 0; i < n; i += 64)
		{
			KERNELS::template CopyLine<STORES_STREAMED>(d + i, s + i);
		}
	}
}

// Whole K x K blocks, band by band: a band is K image rows, and the block kernels move its
// blocks in order between the rows (read or written as K streams the prefetchers follow) and
// each block's K * K consecutive twiddled slots (whole cache lines, prefetched ahead when they
// are read). Large surfaces are written with streaming stores, as a large memcpy writes, so
// that writing a line does not first read it. Texels outside whole blocks go one by one.
template <size_t N, bool bToTwiddled, STORES eStores, class KERNELS>
void Bands(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks)
{
	// Copies the loops keep in registers: a streaming store may write anywhere, as far as the
	// compiler knows, so fields read through the references would be read again after each.
	uint8_t* const pTwiddled = sWalk.pTwiddled;
	const size_t r = sWalk.uiRowBytes;
	const uint64_t ui64MaskX = sMasks.ui64X;
	constexpr uint32_t K = BLOCK<N>::kSide;
	constexpr size_t kBlockBytes = size_t(K) * K * N;
	constexpr uint32_t kAhead = 8;  // blocks read ahead when untwiddling
	const uint32_t ui32Cols = sWalk.ui32Width / K, ui32Rows = sWalk.ui32Height / K;
	const uint64_t ui64StepX = TwiddleDeposit(K, ui64MaskX);
	const uint64_t ui64FirstX = FirstX(sWalk, sMasks);
	const uint64_t ui64FirstAhead =
	    StepDeposit(ui64FirstX, ui64MaskX, TwiddleDeposit(uint64_t(kAhead) * K, ui64MaskX));
	for (uint32_t by = 0; by < ui32Rows; by++)
	{
		const uint64_t ui64Y = RowY(sWalk, sMasks, uint64_t(by) * K);
		uint8_t* pLinear = sWalk.pLinear + size_t(by) * K * r;
		uint64_t ui64X = ui64FirstX, ui64Ahead = ui64FirstAhead;
		uint32_t bx = 0;
		if constexpr (N == 1 && bToTwiddled)
		{
			// Pairs of blocks, so that every row is read as whole vectors.
			for (; bx + 2 <= ui32Cols; bx += 2)
			{
				uint8_t* pLeft = pTwiddled + size_t(ui64X | ui64Y);
				ui64X = StepDeposit(ui64X, ui64MaskX, ui64StepX);
				uint8_t* pRight = pTwiddled + size_t(ui64X | ui64Y);
				ui64X = StepDeposit(ui64X, ui64MaskX, ui64StepX);
				BLOCK<1>::TwiddlePair<eStores>(pLeft, pRight, pLinear + bx * K, r);
			}
		}
		for (; bx < ui32Cols; bx++)
		{
			uint8_t* pSlots = pTwiddled + size_t(ui64X | ui64Y) * N;
			ui64X = StepDeposit(ui64X, ui64MaskX, ui64StepX);
			if (bToTwiddled)
			{
				if constexpr (eStores == STORES_CACHED && N >= 8)
				{
					PrefetchBlockRows(pLinear + size_t(bx) * K * N, r);
				}
				BLOCK<N>::template Twiddle<eStores>(pSlots, pLinear + size_t(bx) * K * N, r);
			}
			else
			{
				// Past the band's end this fetches slots of other bands: harmless, they are
				// inside the surface.
				Prefetch(pTwiddled + size_t(ui64Ahead | ui64Y) * N, kBlockBytes);
				ui64Ahead = StepDeposit(ui64Ahead, ui64MaskX, ui64StepX);
				if constexpr (N == 16)
				{
					KERNELS::UntwiddleBlock16(pLinear + size_t(bx) * K * N, pSlots, r);
				}
				else
				{
					BLOCK<N>::Untwiddle(pLinear + size_t(bx) * K * N, pSlots, r);
				}
			}
		}
	}
	if (eStores != STORES_CACHED)
	{
		_mm_sfence();
	}
	Texels<N, bToTwiddled>(sWalk, sMasks, ui32Cols * K, sWalk.ui32Width, 0, sWalk.ui32Height);
	Texels<N, bToTwiddled>(sWalk, sMasks, 0, ui32Cols * K, ui32Rows * K, sWalk.ui32Height);
}

// Untwiddling by 16 x 16 sub-tiles, each 16 * 16 * N consecutive twiddled slots read as one run,
// moved in units: a whole sub-tile of 1- and 2-byte texels (through the kernel set), a K x K
// block of wider ones. Small surfaces (in the caches) go straight to the rows (UntwiddleSubTiles).
// Streamed, blocks whose rows are narrower than a line would write every line of the image in
// pieces, and a block's K rows at a time scatter single lines over the surface, which memory
// takes far slower than runs: every texel size goes through line tiles (UntwiddleLineTiles). A
// line tile is four lines across (at least 16 texels) and 16 rows down, L / 16 sub-tiles side by
// side; the units fill a staging tile in the first-level cache, whose rows then go to the image
// as runs of whole lines. The rows stay few so that the lines written at a time lie in a few
// pages. The sub-tiles of a tile lie in scattered pages, whose start the hardware prefetchers
// learn late, and reading a sub-tile out of its order leaves them nothing to follow: so each
// tile is staged, unit by unit in slot order, while the rows of the one before go out (two
// staging tiles), and the tile after that is prefetched a row's worth at a time meanwhile
// (measured: these two together take 16-byte untwiddling from about 0.6 of memcpy to 0.8-0.9).
// Shifted (rows that do not start on a line), each staging row starts with one line more, which
// carries the end of the tile before to the next tile's StreamBytes: only a row's first and last
// lines are written in part. Texels outside whole tiles go one by one.
constexpr uint32_t kLineTileRows = 16;

template <size_t N> constexpr uint32_t LineTexels()
{
	return std::max<uint32_t>(uint32_t(256 / N), kLineTileRows);
}

template <size_t N> constexpr size_t UnitBytes()
{
	constexpr size_t K = N <= 2 ? kLineTileRows : BLOCK<N>::kSide;
	return K * K * N;
}

// Where unit u of a sub-tile goes in its rows (uiPitch bytes apart): block u's column is its odd
// index bits, its row its even ones.
template <size_t N> inline size_t UnitPlace(uint32_t u, size_t uiPitch)
{
	if constexpr (N <= 2)
	{
		(void)u;
		(void)uiPitch;
		return 0;
	}
	else
	{
		constexpr uint32_t K = BLOCK<N>::kSide;
		return EvenBits(u) * K * uiPitch + EvenBits(u >> 1) * K * N;
	}
}

// One unit from its slots at t to its rows at l, uiPitch bytes apart, with ordinary stores.
template <size_t N, class KERNELS>
inline void UntwiddleUnit(uint8_t* l, const uint8_t* t, size_t uiPitch)
{
	if constexpr (N == 1)
	{
		KERNELS::Untwiddle16(l, t, uiPitch);
	}
	else if constexpr (N == 2)
	{
		KERNELS::Untwiddle16x2(l, t, uiPitch);
	}
	else if constexpr (N == 16)
	{
		KERNELS::UntwiddleBlock16(l, t, uiPitch);
	}
	else
	{
		BLOCK<N>::Untwiddle(l, t, uiPitch);
	}
}

template <size_t N> constexpr uint32_t UnitsPerSubTile()
{
	return uint32_t(size_t(kLineTileRows) * kLineTileRows * N / UnitBytes<N>());
}

// Straight to the rows, sub-tile by sub-tile along 16 rows at a time, each read 4 KiB ahead.
template <size_t N, class KERNELS>
void UntwiddleSubTiles(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks)
{
	constexpr uint32_t H = kLineTileRows, kUnits = UnitsPerSubTile<N>();
	constexpr size_t kSubBytes = size_t(H) * H * N;
	constexpr uint32_t kAhead = std::max<uint32_t>(1, uint32_t(4096 / kSubBytes));
	const size_t r = sWalk.uiRowBytes;
	size_t auiPlace[kUnits];
	for (uint32_t u = 0; u < kUnits; u++)
	{
		auiPlace[u] = UnitPlace<N>(u, r);
	}
	const uint32_t ui32Cols = sWalk.ui32Width / H, ui32Rows = sWalk.ui32Height / H;
	const uint64_t ui64StepX = TwiddleDeposit(H, sMasks.ui64X);
	const uint64_t ui64FirstX = FirstX(sWalk, sMasks);
	const uint64_t ui64FirstAhead =
	    StepDeposit(ui64FirstX, sMasks.ui64X, TwiddleDeposit(uint64_t(kAhead) * H, sMasks.ui64X));
	for (uint32_t ty = 0; ty < ui32Rows; ty++)
	{
		const uint64_t ui64Y = RowY(sWalk, sMasks, uint64_t(ty) * H);
		uint8_t* pBand = sWalk.pLinear + size_t(ty) * H * r;
		uint64_t ui64X = ui64FirstX, ui64Ahead = ui64FirstAhead;
		for (uint32_t tx = 0; tx < ui32Cols; tx++)
		{
			const uint8_t* pSub = sWalk.pTwiddled + size_t(ui64X | ui64Y) * N;
			ui64X = StepDeposit(ui64X, sMasks.ui64X, ui64StepX);
			// Past the band's end this fetches slots of other bands: harmless, they are inside
			// the surface.
			Prefetch(sWalk.pTwiddled + size_t(ui64Ahead | ui64Y) * N, kSubBytes);
			ui64Ahead = StepDeposit(ui64Ahead, sMasks.ui64X, ui64StepX);
			for (uint32_t u = 0; u < kUnits; u++)
			{
				UntwiddleUnit<N, KERNELS>(pBand + size_t(tx) * H * N + auiPlace[u],
				                          pSub + u * UnitBytes<N>(), r);
			}
		}
	}
	Texels<N, false>(sWalk, sMasks, ui32Cols * H, sWalk.ui32Width, 0, sWalk.ui32Height);
	Texels<N, false>(sWalk, sMasks, 0, ui32Cols * H, ui32Rows * H, sWalk.ui32Height);
}

// The slots of successive tiles of kSubs sub-tiles side by side, 16 rows at a time: Next() takes
// the first slot of each sub-tile of the tile in hand and moves on to the next tile.
template <size_t N, uint32_t kSubs> struct TILE_SLOTS
{
	const SURFACE_WALK& sWalk;
	const TWIDDLE_MASKS& sMasks;
	const uint32_t ui32Cols;
	const uint64_t ui64StepX;
	const uint64_t ui64FirstX = FirstX(sWalk, sMasks);
	uint32_t ui32Col = 0, ui32Band = 0;
	uint64_t ui64X = ui64FirstX, ui64Y = RowY(sWalk, sMasks, 0);
	uint8_t* apSub[kSubs] = {};

	void Next()
	{
		for (uint32_t j = 0; j < kSubs; j++)
		{
			apSub[j] = sWalk.pTwiddled + size_t(ui64X | ui64Y) * N;
			ui64X = StepDeposit(ui64X, sMasks.ui64X, ui64StepX);
		}
		if (++ui32Col == ui32Cols)
		{
			ui32Col = 0;
			ui64X = ui64FirstX;
			ui64Y = RowY(sWalk, sMasks, uint64_t(++ui32Band) * kLineTileRows);
		}
	}
};

template <size_t N, STORES eStores, class KERNELS>
void UntwiddleLineTiles(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks)
{
	constexpr uint32_t L = LineTexels<N>(), H = kLineTileRows, kSubs = L / H;
	constexpr size_t kRowBytes = size_t(L) * N;  // whole lines
	constexpr size_t kCarry = eStores == STORES_SHIFTED ? 64 : 0, kPitch = kCarry + kRowBytes;
	constexpr size_t kSubBytes = size_t(H) * H * N, kUnitBytes = UnitBytes<N>();
	constexpr uint32_t kSubUnits = UnitsPerSubTile<N>(), kUnits = kSubs * kSubUnits;
	constexpr size_t kAheadBytes = kSubs * kSubBytes / H;  // of the tile after next, per row
	const size_t r = sWalk.uiRowBytes;
	alignas(64) uint8_t stage[2][H * kPitch];
	size_t auiPlace[kUnits];
	for (uint32_t u = 0; u < kUnits; u++)
	{
		auiPlace[u] = kCarry + (u / kSubUnits) * H * N + UnitPlace<N>(u % kSubUnits, kPitch);
	}
	const uint32_t ui32Cols = sWalk.ui32Width / L, ui32Rows = sWalk.ui32Height / H;
	const uint64_t ui64Tiles = uint64_t(ui32Cols) * ui32Rows;
	const uint64_t ui64StepX = TwiddleDeposit(H, sMasks.ui64X);
	// The tile being staged, and the one after it.
	TILE_SLOTS<N, kSubs> sFill{sWalk, sMasks, ui32Cols, ui64StepX};
	TILE_SLOTS<N, kSubs> sAhead{sWalk, sMasks, ui32Cols, ui64StepX};
	const auto Stage = [&](uint8_t* pStage, uint32_t u0, uint32_t u1) {
		for (uint32_t u = u0; u < u1; u++)
		{
			UntwiddleUnit<N, KERNELS>(pStage + auiPlace[u],
			                          sFill.apSub[u / kSubUnits] + (u % kSubUnits) * kUnitBytes, kPitch);
		}
	};
	if (ui64Tiles != 0)
	{
		sFill.Next();
		Stage(stage[0], 0, kUnits);
		sFill.Next();
		for (int i = 0; i < 3; i++)
		{
			sAhead.Next();
		}
	}
	uint32_t tx = 0, ty = 0;
	for (uint64_t k = 0; k < ui64Tiles; k++)
	{
		uint8_t* const pStage = stage[k & 1];
		uint8_t* const pNext = stage[(k + 1) & 1];
		const bool bFill = k + 1 < ui64Tiles, bAhead = k + 2 < ui64Tiles;
		uint8_t* const pLinear = sWalk.pLinear + size_t(ty) * H * r + size_t(tx) * kRowBytes;
		for (uint32_t i = 0; i < H; i++)
		{
			if (bAhead)
			{
				const size_t o = i * kAheadBytes;
				Prefetch(sAhead.apSub[o / kSubBytes] + o % kSubBytes, kAheadBytes);
			}
			if (bFill)
			{
				Stage(pNext, i * kUnits / H, (i + 1) * kUnits / H);
			}
			StagedRowOut<eStores, KERNELS>(pLinear + i * r, pStage + i * kPitch + kCarry, kRowBytes,
			                               tx != 0, tx + 1 != ui32Cols ? pNext + i * kPitch : nullptr);
		}
		sFill.Next();
		sAhead.Next();
		if (++tx == ui32Cols)
		{
			tx = 0;
			ty++;
		}
	}
	_mm_sfence();
	Texels<N, false>(sWalk, sMasks, ui32Cols * L, sWalk.ui32Width, 0, sWalk.ui32Height);
	Texels<N, false>(sWalk, sMasks, 0, ui32Cols * L, ui32Rows * H, sWalk.ui32Height);
}

// Twiddling 4-byte texels goes by sub-tiles of 8 x 8 (four 4 x 4 blocks, 256 consecutive bytes),
// eight rows at a time: block by block, a band writes single lines scattered over the surface, and
// 16 x 16 sub-tiles read 16 rows at a time (measured, 1024 x 1024 on a page: blocks 0.7 of memcpy,
// 16 x 16 sub-tiles 0.95, 8 x 8 ones 1.2; 4096 x 4096: blocks 1.2, 16 x 16 1.1, 8 x 8 1.3).
template <size_t N> constexpr uint32_t SubTileSide()
{
	return N == 4 ? 8 : kSubTileSide;
}

// One sub-tile from its rows (r bytes apart) to its slots, through the kernel set.
template <size_t N, STORES eStores, class KERNELS>
void TwiddleSubTile(uint8_t* t, const uint8_t* l, size_t r)
{
	if constexpr (N == 1)
	{
		KERNELS::template Twiddle16<eStores>(t, l, r);
	}
	else if constexpr (N == 2)
	{
		KERNELS::template Twiddle16x2<eStores>(t, l, r);
	}
	else
	{
		// Its blocks in slot order: block b's column is its odd index bits, its row its even ones.
		constexpr uint32_t K = BLOCK<N>::kSide, kBlocks = SubTileSide<N>() / K * (SubTileSide<N>() / K);
		for (uint32_t b = 0; b < kBlocks; b++)
		{
			BLOCK<N>::template Twiddle<eStores>(t + b * K * K * N,
			                                    l + EvenBits(b) * K * r + EvenBits(b >> 1) * K * N, r);
		}
	}
}

// Twiddling 1- and 2-byte texels goes by 16 x 16 sub-tiles, 16 image rows at a time, so that
// every sub-tile's slots are written as one run; 8 x 8 blocks would write single lines (or line
// pairs) scattered over the surface. Sixteen rows stay few enough streams for the prefetchers and
// pages for the translation buffers (32 and 64 rows measured slower). 4-byte texels go the same
// way by smaller sub-tiles (SubTileSide). Texels outside whole sub-tiles go one by one.
template <size_t N, STORES eStores, class KERNELS>
void TwiddleSubTiles(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks)
{
	constexpr uint32_t S = SubTileSide<N>();
	const uint32_t ui32Cols = sWalk.ui32Width / S, ui32Rows = sWalk.ui32Height / S;
	const uint64_t ui64StepX = TwiddleDeposit(S, sMasks.ui64X), ui64FirstX = FirstX(sWalk, sMasks);
	for (uint32_t ty = 0; ty < ui32Rows; ty++)
	{
		const uint64_t ui64Y = RowY(sWalk, sMasks, uint64_t(ty) * S);
		const uint8_t* pBand = sWalk.pLinear + size_t(ty) * S * sWalk.uiRowBytes;
		uint64_t ui64X = ui64FirstX;
		uint32_t tx = 0;
		// Sub-tiles side by side as wide as a line (four of 1-byte texels, two of 2-byte ones),
		// so that every line of the band's rows is read whole.
		if constexpr (N == 1)
		{
			for (; tx + 4 <= ui32Cols; tx += 4)
			{
				uint8_t* apSlots[4];
				for (uint8_t*& pSlots : apSlots)
				{
					pSlots = sWalk.pTwiddled + size_t(ui64X | ui64Y);
					ui64X = StepDeposit(ui64X, sMasks.ui64X, ui64StepX);
				}
				PrefetchRows(pBand + size_t(tx) * S + kSubTileRowAhead, sWalk.uiRowBytes);
				KERNELS::template Twiddle16Quad<eStores>(apSlots, pBand + size_t(tx) * S, sWalk.uiRowBytes);
			}
		}
		else if constexpr (N == 2)
		{
			for (; tx + 2 <= ui32Cols; tx += 2)
			{
				uint8_t* pLeft = sWalk.pTwiddled + size_t(ui64X | ui64Y) * N;
				ui64X = StepDeposit(ui64X, sMasks.ui64X, ui64StepX);
				uint8_t* pRight = sWalk.pTwiddled + size_t(ui64X | ui64Y) * N;
				ui64X = StepDeposit(ui64X, sMasks.ui64X, ui64StepX);
				PrefetchRows(pBand + size_t(tx) * S * N + kSubTileRowAhead, sWalk.uiRowBytes);
				KERNELS::template Twiddle16x2Pair<eStores>(pLeft, pRight, pBand + size_t(tx) * S * N,
				                                           sWalk.uiRowBytes);
			}
		}
		for (; tx < ui32Cols; tx++)
		{
			if constexpr (N == 4)
			{
				PrefetchRows<S>(pBand + size_t(tx) * S * N + kSubTileRowAhead, sWalk.uiRowBytes);
			}
			TwiddleSubTile<N, eStores, KERNELS>(sWalk.pTwiddled + size_t(ui64X | ui64Y) * N,
			                                    pBand + size_t(tx) * S * N, sWalk.uiRowBytes);
			ui64X = StepDeposit(ui64X, sMasks.ui64X, ui64StepX);
		}
	}
	if (eStores != STORES_CACHED)
	{
		_mm_sfence();
	}
	Texels<N, true>(sWalk, sMasks, ui32Cols * S, sWalk.ui32Width, 0, sWalk.ui32Height);
	Texels<N, true>(sWalk, sMasks, 0, ui32Cols * S, ui32Rows * S, sWalk.ui32Height);
}

template <size_t N, bool bToTwiddled, STORES eStores, class KERNELS>
void BlockPath(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks, uint64_t ui64MinSide);

// Twiddling into a surface that does not start on a line (an application's host pointer, a
// sub-allocation): every run of slots a block or sub-tile fills shares its first and last lines
// with runs written at other times, and a line streamed in parts goes to memory as several
// partial writes, on some processors far slower than a whole one. There the surface goes by
// strips of RunSide rows, each a chunk of C texels across at a time: the cached block path
// twiddles the chunk, which is itself a twiddled surface of C x RunSide texels (a row of squares),
// into a stage in the second-level cache, reading the image as it does everywhere (a few rows at
// a time, each row a long run). Each square of the stage is a run of at least 4 KiB of
// consecutive slots of the surface; it goes out with every line that lies wholly inside streamed,
// and only its first and last lines, which it shares with the runs before and after it in the
// slots, with ordinary stores (read in a run ahead, so that they do not wait on memory).
//
// Some processors take a load whose address matches a pending store's in its low 12 bits for
// dependent on it and hold it back until the store is done. Runs are whole multiples of 4 KiB,
// so every run starts at the same place in a page; the stage starts kStageLead bytes past that
// place (and at it in a line), so that the loads that read a run from the stage run that far ahead
// of the streamed stores, modulo 4 KiB, instead of close behind them, and each whole line is read
// from one line of the stage. The stage itself is written and read in the second-level cache,
// whose stores complete at once.
constexpr size_t kStageLead = 1024;

// Side of the square runs of 1-, 2-, 4- and 8-byte texels (4 KiB, 8 KiB, 4 KiB and 8 KiB; 16-byte
// texels go by TwiddleSubTileRuns16), and bytes of the stage.
template <size_t N> constexpr uint32_t RunSide()
{
	static_assert(N <= 8, "16-byte texels go by sub-tile runs");
	constexpr uint32_t S = N <= 2 ? 64 : 32;
	static_assert(S <= 1u << kWalkSquareLog2, "runs are squares a walk may take");
	return S;
}

constexpr size_t kRunStageBytes = 64 * 1024;

// Writes n staged bytes at d, which does not start on a line, from s at the same place in a line:
// the lines wholly inside streamed, the parts of the first and last line with ordinary stores.
template <class KERNELS> inline void WriteRun(uint8_t* d, const uint8_t* s, size_t n)
{
	const size_t uiHead = 64 - (reinterpret_cast<uintptr_t>(d) & 63);
	memcpy(d, s, uiHead);
	size_t i = uiHead;
	for (; i + 64 <= n; i += 64)
	{
		KERNELS::template CopyLine<STORES_STREAMED>(d + i, s + i);
	}
	memcpy(d + i, s + i, n - i);
}

// Twiddling by staged runs; both sides of the surface are at least RunSide. Returns false, having
// written nothing, when the stage cannot be allocated. Texels outside whole runs go one by one.
template <size_t N, class KERNELS>
bool TwiddleRuns(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks)
{
	constexpr uint32_t S = RunSide<N>();
	constexpr size_t kRun = size_t(S) * S * N;
	// The chunk width: the stage's worth of texels across, at most the width's whole runs.
	const uint32_t ui32Across = sWalk.ui32Width / S * S, ui32Rows = sWalk.ui32Height / S;
	const uint32_t ui32Chunk =
	    uint32_t(std::min<size_t>(ui32Across, kRunStageBytes / (size_t(S) * N)));
	uint8_t* const pStore = static_cast<uint8_t*>(malloc(size_t(ui32Chunk) * S * N + 4096));
	if (pStore == nullptr)
	{
		return false;
	}
	uint8_t* const pTwiddled = sWalk.pTwiddled;
	uint8_t* const pStage = pStore + ((reinterpret_cast<uintptr_t>(pTwiddled) + kStageLead -
	                                   reinterpret_cast<uintptr_t>(pStore)) & 4095);
	const uint64_t ui64StepX = TwiddleDeposit(S, sMasks.ui64X), ui64FirstX = FirstX(sWalk, sMasks);
	for (uint32_t ty = 0; ty < ui32Rows; ty++)
	{
		const uint64_t ui64Y = RowY(sWalk, sMasks, uint64_t(ty) * S);
		uint64_t ui64X = ui64FirstX;
		// Chunks of whole runs, the last one narrower where the width ends.
		for (uint32_t x = 0; x < ui32Across;)
		{
			const uint32_t ui32Part = std::min(ui32Chunk, ui32Across - x);
			const SURFACE_WALK sPart = {sWalk.pLinear + size_t(ty) * S * sWalk.uiRowBytes + size_t(x) * N,
			                            pStage, ui32Part, S, sWalk.uiRowBytes, N};
			BlockPath<N, true, STORES_CACHED, KERNELS>(
			    sPart, TwiddleMasks2D(TwiddleLog2(TwiddleRoundUpPow2(ui32Part)), TwiddleLog2(S)), S);
			for (uint32_t k = 0; k < ui32Part / S; k++)
			{
				uint8_t* const pRun = pTwiddled + size_t(ui64X | ui64Y) * N;
				ui64X = StepDeposit(ui64X, sMasks.ui64X, ui64StepX);
				// The next run's ends (past the strip's end, other slots of the surface).
				const uint8_t* const pNext = pTwiddled + size_t(ui64X | ui64Y) * N;
				_mm_prefetch(reinterpret_cast<const char*>(pNext), _MM_HINT_T0);
				_mm_prefetch(reinterpret_cast<const char*>(pNext + kRun - 1), _MM_HINT_T0);
				WriteRun<KERNELS>(pRun, pStage + k * kRun, kRun);
			}
			x += ui32Part;
		}
	}
	_mm_sfence();
	free(pStore);
	Texels<N, true>(sWalk, sMasks, ui32Across, sWalk.ui32Width, 0, sWalk.ui32Height);
	Texels<N, true>(sWalk, sMasks, 0, ui32Across, ui32Rows * S, sWalk.ui32Height);
	return true;
}

// Twiddling 16-byte texels into such a surface: each 16 x 16 sub-tile is one run of 4 KiB. Reading
// the image a chunk at a time and then writing the chunk's runs leaves memory idle in turns; here
// each sub-tile is twiddled into one of two stages in the first-level cache, block by block, while
// the run before goes out a quarter-KiB at a time, and the rows of the sub-tile after that are
// prefetched meanwhile (measured faster than TwiddleRuns' chunks for this size). Runs go out as
// in WriteRun, the first stage placed kStageLead past the runs' place in a page.
template <class KERNELS>
void TwiddleSubTileRuns16(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks)
{
	constexpr size_t N = 16, kRun = 4096, kStep = kRun / 16;
	constexpr uint32_t S = kLineTileRows;
	const size_t r = sWalk.uiRowBytes;
	const uint32_t ui32Cols = sWalk.ui32Width / S, ui32Rows = sWalk.ui32Height / S;
	const uint64_t ui64Tiles = uint64_t(ui32Cols) * ui32Rows;
	alignas(64) uint8_t store[4 * kRun];
	// The second stage starts a further kStageLead on in a page, so that the loads from one stage
	// do not agree in their low 12 bits with the stores into the other just before them.
	uint8_t* const pFirst = store + ((reinterpret_cast<uintptr_t>(sWalk.pTwiddled) + kStageLead -
	                                  reinterpret_cast<uintptr_t>(store)) & (kRun - 1));
	uint8_t* const apStage[2] = {pFirst, pFirst + kRun + kStageLead};
	// Whole lines of a run start this far into it; its first and last lines are shared.
	const size_t uiHead = (64 - (reinterpret_cast<uintptr_t>(sWalk.pTwiddled) & 63)) & 63;
	const auto Linear = [&](uint64_t k) {
		return sWalk.pLinear + size_t(k / ui32Cols) * S * r + size_t(k % ui32Cols) * S * N;
	};
	const auto StageBlock = [&](uint8_t* pStage, const uint8_t* pLinear, uint32_t b) {
		BLOCK<16>::Twiddle<STORES_CACHED>(pStage + b * kStep,
		                                  pLinear + EvenBits(b) * 4 * r + EvenBits(b >> 1) * 4 * N, r);
	};
	TILE_SLOTS<N, 1> sRuns{sWalk, sMasks, ui32Cols, TwiddleDeposit(S, sMasks.ui64X)};
	if (ui64Tiles != 0)
	{
		for (uint32_t b = 0; b < 16; b++)
		{
			StageBlock(apStage[0], Linear(0), b);
		}
		sRuns.Next();
	}
	for (uint64_t k = 0; k < ui64Tiles; k++)
	{
		uint8_t* const pRun = sRuns.apSub[0];
		sRuns.Next();
		const uint8_t* const pStage = apStage[k & 1];
		uint8_t* const pNext = apStage[(k + 1) & 1];
		const bool bFill = k + 1 < ui64Tiles, bAhead = k + 2 < ui64Tiles;
		const uint8_t* const pFill = bFill ? Linear(k + 1) : nullptr;
		const uint8_t* const pAhead = bAhead ? Linear(k + 2) : nullptr;
		if (bFill)
		{
			// The next run's shared lines, written with ordinary stores.
			_mm_prefetch(reinterpret_cast<const char*>(sRuns.apSub[0]), _MM_HINT_T0);
			_mm_prefetch(reinterpret_cast<const char*>(sRuns.apSub[0] + kRun - 1), _MM_HINT_T0);
		}
		memcpy(pRun, pStage, uiHead);
		for (uint32_t i = 0; i < 16; i++)
		{
			if (bAhead)
			{
				Prefetch(pAhead + i * r, S * N);
			}
			if (bFill)
			{
				StageBlock(pNext, pFill, i);
			}
			const size_t uiEnd = std::min(uiHead + (i + 1) * kStep, kRun - 63);
			for (size_t o = uiHead + i * kStep; o < uiEnd; o += 64)
			{
				KERNELS::template CopyLine<STORES_STREAMED>(pRun + o, pStage + o);
			}
		}
		const size_t uiTail = uiHead + (kRun - uiHead) / 64 * 64;
		memcpy(pRun + uiTail, pStage + uiTail, kRun - uiTail);
	}
	_mm_sfence();
	Texels<N, true>(sWalk, sMasks, ui32Cols * S, sWalk.ui32Width, 0, sWalk.ui32Height);
	Texels<N, true>(sWalk, sMasks, 0, ui32Cols * S, ui32Rows * S, sWalk.ui32Height);
}

// The block path of a texel size, direction and way of storing, with the given kernel set.
// Streamed or shifted, untwiddling goes through line tiles (whatever the rows' start); shifted,
// twiddling goes by staged runs (sub-tile runs for 16-byte texels); surfaces too narrow for those
// take ordinary stores.
template <size_t N, bool bToTwiddled, STORES eStores, class KERNELS>
void BlockPath(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks, uint64_t ui64MinSide)
{
	if constexpr (!bToTwiddled && eStores != STORES_CACHED)
	{
		if (ui64MinSide >= LineTexels<N>())
		{
			UntwiddleLineTiles<N, eStores, KERNELS>(sWalk, sMasks);
		}
		else
		{
			BlockPath<N, false, STORES_CACHED, KERNELS>(sWalk, sMasks, ui64MinSide);
		}
		return;
	}
	if constexpr (bToTwiddled && eStores == STORES_SHIFTED)
	{
		if constexpr (N == 16)
		{
			if (ui64MinSide >= kLineTileRows)
			{
				TwiddleSubTileRuns16<KERNELS>(sWalk, sMasks);
				return;
			}
		}
		else if (ui64MinSide >= RunSide<N>() && TwiddleRuns<N, KERNELS>(sWalk, sMasks))
		{
			return;
		}
		BlockPath<N, true, STORES_CACHED, KERNELS>(sWalk, sMasks, ui64MinSide);
		return;
	}
	if constexpr (!bToTwiddled && size_t(BLOCK<N>::kSide) * N < 64)
	{
		if (ui64MinSide >= kLineTileRows)
		{
			UntwiddleSubTiles<N, KERNELS>(sWalk, sMasks);
			return;
		}
	}
	if constexpr (bToTwiddled && (N == 1 || N == 2 || N == 4))
	{
		if (ui64MinSide >= SubTileSide<N>())
		{
			TwiddleSubTiles<N, eStores, KERNELS>(sWalk, sMasks);
			return;
		}
	}
	Bands<N, bToTwiddled, eStores, KERNELS>(sWalk, sMasks);
}

#if TWIDDLE_HAS_AVX2
// A block path compiled for AVX2, everything it calls inlined into it so that the kernels
// inline into the loops.
template <size_t N, bool bToTwiddled, STORES eStores>
__attribute__((target("avx2"), flatten)) void BlockPathAvx2(const SURFACE_WALK& sWalk,
                                                              const TWIDDLE_MASKS& sMasks,
                                                              uint64_t ui64MinSide)
{
	BlockPath<N, bToTwiddled, eStores, AVX2_KERNELS>(sWalk, sMasks, ui64MinSide);
}
#endif

template <size_t N, bool bToTwiddled, STORES eStores>
void ChosenBlockPath(TWIDDLE_KERNELS eKernels, const SURFACE_WALK& sWalk,
                     const TWIDDLE_MASKS& sMasks, uint64_t ui64MinSide)
{
#if TWIDDLE_HAS_AVX2
	// Twiddling wider texels has nothing for AVX2 to do (and measured slower compiled for it).
	if constexpr (N == 1 || N == 2 || !bToTwiddled)
	{
		if (eKernels == TWIDDLE_KERNELS_AVX2)
		{
			BlockPathAvx2<N, bToTwiddled, eStores>(sWalk, sMasks, ui64MinSide);
			return;
		}
	}
#endif
	(void)eKernels;
	BlockPath<N, bToTwiddled, eStores, SSE2_KERNELS>(sWalk, sMasks, ui64MinSide);
}
#endif

// The walk's texels by tiles of the surface whose order sMasks gives, the paths taking aligned
// squares (relative to the walk's start) of sides up to ui64MinSide, a power of two: for a whole
// surface its smaller side, for a rectangle the side of the squares it starts on the corner of.
template <size_t N, bool bToTwiddled>
void WalkTiles(const SURFACE_WALK& sWalk, const TWIDDLE_MASKS& sMasks, uint64_t ui64MinSide,
               TWIDDLE_KERNELS eKernels, uint64_t ui64ConversionBytes)
{
	const size_t uiBytes = sWalk.uiTexelBytes;
#if defined(__SSE2__)
	if constexpr (HasBlock<N>())
	{
		if (eKernels != TWIDDLE_KERNELS_PORTABLE && ui64MinSide >= BLOCK<N>::kSide)
		{
			// The kernels' tiles and rows are whole lines only where the written side starts on a
			// line: the twiddled side's start, or the image's start and row pitch.
			const bool bLines = bToTwiddled ? IsLineAligned(sWalk.pTwiddled, 0)
			                                : IsLineAligned(sWalk.pLinear, sWalk.uiRowBytes);
			const bool bLarge = ui64ConversionBytes >= StreamingBytes();
			if (bLarge && bLines)
			{
				ChosenBlockPath<N, bToTwiddled, STORES_STREAMED>(eKernels, sWalk, sMasks, ui64MinSide);
			}
			// Shifted: staged runs into the slots, line tiles to the image's rows, at any start.
			else if (bLarge)
			{
				ChosenBlockPath<N, bToTwiddled, STORES_SHIFTED>(eKernels, sWalk, sMasks, ui64MinSide);
			}
			else
			{
				ChosenBlockPath<N, bToTwiddled, STORES_CACHED>(eKernels, sWalk, sMasks, ui64MinSide);
			}
			return;
		}
	}
#else
	(void)eKernels;
	(void)ui64ConversionBytes;
#endif
	uint32_t ui32SideLog2 = TwiddleLog2(ui64MinSide);
	if (ui32SideLog2 > kTileLog2)
	{
		ui32SideLog2 = kTileLog2;
	}
	const uint32_t ui32Side = 1u << ui32SideLog2;

	// Inside a square tile the order is y0 x0 y1 x1 ...: y on the even bits, x on the odd ones.
	uint32_t aui32X[1u << kTileLog2];
	uint32_t aui32Y[1u << kTileLog2];
	for (uint32_t i = 0; i < ui32Side; i++)
	{
		aui32X[i] = uint32_t(TwiddleDeposit(i, kOddBits));
		aui32Y[i] = uint32_t(TwiddleDeposit(i, kEvenBits));
	}

	const uint64_t ui64StepX = TwiddleDeposit(ui32Side, sMasks.ui64X);
	const uint64_t ui64FirstX = FirstX(sWalk, sMasks);
	for (uint64_t ty = 0; ty < sWalk.ui32Height; ty += ui32Side)
	{
		const uint32_t ui32Rows =
		    uint32_t(sWalk.ui32Height - ty < ui32Side ? sWalk.ui32Height - ty : ui32Side);
		const uint64_t ui64BaseY = RowY(sWalk, sMasks, ty);
		uint64_t ui64BaseX = ui64FirstX;
		for (uint64_t tx = 0; tx < sWalk.ui32Width; tx += ui32Side)
		{
			const uint32_t ui32Cols =
			    uint32_t(sWalk.ui32Width - tx < ui32Side ? sWalk.ui32Width - tx : ui32Side);
			uint8_t* pTwiddled = sWalk.pTwiddled + size_t(ui64BaseX | ui64BaseY) * uiBytes;
			uint8_t* pLinear = sWalk.pLinear + ty * sWalk.uiRowBytes + size_t(tx) * uiBytes;
			if (ui32Rows == ui32Side && ui32Cols == ui32Side)
			{
				FullTile<N, bToTwiddled>(sWalk, pTwiddled, pLinear, ui32Side, aui32X, aui32Y);
			}
			else
			{
				PartialTile<N, bToTwiddled>(sWalk, pTwiddled, pLinear, ui32Cols, ui32Rows, aui32X,
				                            aui32Y);
			}
			// The next tile origin: add the tile side to x inside its mask.
			ui64BaseX = ((ui64BaseX | ~sMasks.ui64X) + ui64StepX) & sMasks.ui64X;
		}
	}
}

template <size_t N, bool bToTwiddled>
void WalkSurface(const SURFACE_WALK& sWalk, TWIDDLE_KERNELS eKernels, uint64_t ui64ConversionBytes)
{
	const uint64_t ui64W = TwiddleRoundUpPow2(sWalk.ui32Width);
	const uint64_t ui64H = TwiddleRoundUpPow2(sWalk.ui32Height);
	const size_t uiBytes = sWalk.uiTexelBytes;

	// One row or one column: the twiddled order is the linear order of that line.
	if (ui64H == 1)
	{
		if (bToTwiddled)
		{
			memcpy(sWalk.pTwiddled, sWalk.pLinear, sWalk.ui32Width * uiBytes);
		}
		else
		{
			memcpy(sWalk.pLinear, sWalk.pTwiddled, sWalk.ui32Width * uiBytes);
		}
		return;
	}
	if (ui64W == 1)
	{
		for (uint32_t y = 0; y < sWalk.ui32Height; y++)
		{
			Move<N, bToTwiddled>(sWalk.pTwiddled + y * uiBytes,
			                     sWalk.pLinear + y * sWalk.uiRowBytes, uiBytes);
		}
		return;
	}

	WalkTiles<N, bToTwiddled>(sWalk, TwiddleMasks2D(TwiddleLog2(ui64W), TwiddleLog2(ui64H)),
	                          std::min(ui64W, ui64H), eKernels, ui64ConversionBytes);
}

// Calls f with the texel size as a constant: the sizes of the surface formats, 0 for any other.
template <class F> void BySize(size_t uiTexelBytes, F&& f)
{
	switch (uiTexelBytes)
	{
	case 1: f(std::integral_constant<size_t, 1>()); break;
	case 2: f(std::integral_constant<size_t, 2>()); break;
	case 3: f(std::integral_constant<size_t, 3>()); break;
	case 4: f(std::integral_constant<size_t, 4>()); break;
	case 6: f(std::integral_constant<size_t, 6>()); break;
	case 8: f(std::integral_constant<size_t, 8>()); break;
	case 12: f(std::integral_constant<size_t, 12>()); break;
	case 16: f(std::integral_constant<size_t, 16>()); break;
	default: f(std::integral_constant<size_t, 0>()); break;
	}
}

// ui64ConversionBytes: what the whole conversion writes, of which the surface may be a part; it
// decides between streamed and ordinary stores.
template <bool bToTwiddled>
void WalkSurfaceBySize(const SURFACE_WALK& sWalk, TWIDDLE_KERNELS e, uint64_t ui64ConversionBytes)
{
	if (!TwiddleKernelsAvailable(e))
	{
		e = TwiddleKernelsBest();
	}
	BySize(sWalk.uiTexelBytes,
	       [&](auto n) { WalkSurface<decltype(n)::value, bToTwiddled>(sWalk, e, ui64ConversionBytes); });
}

bool CheckedProduct(uint64_t a, uint64_t b, uint64_t* pui64Out)
{
	return !__builtin_mul_overflow(a, b, pui64Out);
}

} // namespace

bool TwiddleSurfaceBytes(uint64_t ui64Width, uint64_t ui64Height, uint64_t ui64TexelBytes,
                         size_t* puiBytes)
{
	const uint64_t ui64Limit = uint64_t(1) << 32;
	if (ui64Width > ui64Limit || ui64Height > ui64Limit)
	{
		return false;
	}
	uint64_t ui64Texels, ui64Bytes;
	if (!CheckedProduct(TwiddleRoundUpPow2(ui64Width), TwiddleRoundUpPow2(ui64Height),
	                    &ui64Texels) ||
	    !CheckedProduct(ui64Texels, ui64TexelBytes, &ui64Bytes) || ui64Bytes > SIZE_MAX)
	{
		return false;
	}
	*puiBytes = size_t(ui64Bytes);
	return true;
}

bool TwiddleVolumeBytes(uint64_t ui64Width, uint64_t ui64Height, uint64_t ui64Depth,
                        uint64_t ui64TexelBytes, size_t* puiBytes)
{
	const uint64_t ui64Limit = uint64_t(1) << 32;
	if (ui64Width > ui64Limit || ui64Height > ui64Limit || ui64Depth > ui64Limit)
	{
		return false;
	}
	uint64_t ui64Slice, ui64Texels, ui64Bytes;
	if (!CheckedProduct(TwiddleVolumePad(ui64Width), TwiddleVolumePad(ui64Height), &ui64Slice) ||
	    !CheckedProduct(ui64Slice, TwiddleVolumePad(ui64Depth), &ui64Texels) ||
	    !CheckedProduct(ui64Texels, ui64TexelBytes, &ui64Bytes) || ui64Bytes > SIZE_MAX)
	{
		return false;
	}
	*puiBytes = size_t(ui64Bytes);
	return true;
}

bool TwiddleKernelsAvailable(TWIDDLE_KERNELS eKernels)
{
	switch (eKernels)
	{
	case TWIDDLE_KERNELS_PORTABLE: return true;
#if defined(__SSE2__)
	case TWIDDLE_KERNELS_SSE2: return true;
#endif
#if TWIDDLE_HAS_AVX2
	case TWIDDLE_KERNELS_AVX2:
	{
		static const bool bAvx2 = [] {
			__builtin_cpu_init();
			return __builtin_cpu_supports("avx2") != 0;
		}();
		return bAvx2;
	}
#endif
	default: return false;
	}
}

TWIDDLE_KERNELS TwiddleKernelsBest()
{
	static const TWIDDLE_KERNELS eBest = [] {
		for (TWIDDLE_KERNELS e : {TWIDDLE_KERNELS_AVX2, TWIDDLE_KERNELS_SSE2})
		{
			if (TwiddleKernelsAvailable(e))
			{
				return e;
			}
		}
		return TWIDDLE_KERNELS_PORTABLE;
	}();
	return eBest;
}

void TwiddleTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                   size_t uiRowLength, uint32_t ui32TexelBytes)
{
	TwiddleTexelsWith(TwiddleKernelsBest(), pvDst, pvSrc, ui32Width, ui32Height, uiRowLength,
	                  ui32TexelBytes);
}

void UntwiddleTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                     size_t uiRowLength, uint32_t ui32TexelBytes)
{
	UntwiddleTexelsWith(TwiddleKernelsBest(), pvDst, pvSrc, ui32Width, ui32Height, uiRowLength,
	                    ui32TexelBytes);
}

void TwiddleTexelsWith(TWIDDLE_KERNELS eKernels, void* pvDst, const void* pvSrc, uint32_t ui32Width,
                       uint32_t ui32Height, size_t uiRowLength, uint32_t ui32TexelBytes)
{
	SURFACE_WALK sWalk = {const_cast<uint8_t*>(static_cast<const uint8_t*>(pvSrc)),
	                      static_cast<uint8_t*>(pvDst),
	                      ui32Width,
	                      ui32Height,
	                      uiRowLength * ui32TexelBytes,
	                      ui32TexelBytes};
	WalkSurfaceBySize<true>(sWalk, eKernels, uint64_t(ui32Width) * ui32Height * ui32TexelBytes);
}

void UntwiddleTexelsWith(TWIDDLE_KERNELS eKernels, void* pvDst, const void* pvSrc,
                         uint32_t ui32Width, uint32_t ui32Height, size_t uiRowLength,
                         uint32_t ui32TexelBytes)
{
	SURFACE_WALK sWalk = {static_cast<uint8_t*>(pvDst),
	                      const_cast<uint8_t*>(static_cast<const uint8_t*>(pvSrc)),
	                      ui32Width,
	                      ui32Height,
	                      uiRowLength * ui32TexelBytes,
	                      ui32TexelBytes};
	WalkSurfaceBySize<false>(sWalk, eKernels, uint64_t(ui32Width) * ui32Height * ui32TexelBytes);
}

namespace
{

// A rectangle of texels, its image rows uiRowBytes apart starting with texel (x, y), into a
// twiddled surface of 2^ui32Log2W x 2^ui32Log2H texels.
struct REGION
{
	uint8_t* pTwiddled;
	const uint8_t* pLinear;
	uint32_t x, y;
	size_t uiRowBytes;
	size_t uiUnitBytes;
	TWIDDLE_MASKS sMasks;
	uint32_t ui32MaxSideLog2;  // of the smaller side
	uint64_t ui64Bytes;        // of the whole rectangle
};

// [x0, x1) x [y0, y1) of the surface (inside the rectangle) as a walk of its own.
SURFACE_WALK RegionPiece(const REGION& sRegion, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
	uint8_t* const pLinear = const_cast<uint8_t*>(sRegion.pLinear) +
	                         size_t(y0 - sRegion.y) * sRegion.uiRowBytes +
	                         size_t(x0 - sRegion.x) * sRegion.uiUnitBytes;
	return {pLinear, sRegion.pTwiddled, x1 - x0, y1 - y0, sRegion.uiRowBytes, sRegion.uiUnitBytes,
	        x0, y0};
}

// [x0, x1) x [y0, y1) of the surface. An aligned square of side 2^k holds its texels in 4^k
// consecutive slots, in the order of a whole surface of its size, wherever it lies in a surface at
// least 2^k texels either way; so the rectangle's part on aligned squares of side 2^ui32Log2 goes
// through the surface walk as one piece, starting at that part's corner, with the paths limited to
// squares of that side. The strips around it, narrower than those squares, go the same way with
// squares of a quarter the side, and what is left of fewer than 16 texels across texel by texel.
// (Taken square by square instead, a rectangle off the squares' grid is hundreds of walks of
// squares down to 16 texels along its edges, each starting over.)
void RegionWalk(const REGION& sRegion, uint32_t ui32Log2, uint32_t x0, uint32_t x1, uint32_t y0,
                uint32_t y1)
{
	if (x0 >= x1 || y0 >= y1)
	{
		return;
	}
	if (ui32Log2 < 4)
	{
		const SURFACE_WALK sPiece = RegionPiece(sRegion, x0, x1, y0, y1);
		BySize(sRegion.uiUnitBytes, [&](auto n) {
			Texels<decltype(n)::value, true>(sPiece, sRegion.sMasks, 0, sPiece.ui32Width, 0,
			                                 sPiece.ui32Height);
		});
		return;
	}
	const uint64_t ui64Mask = (uint64_t(1) << ui32Log2) - 1;
	const uint64_t ax0 = (uint64_t(x0) + ui64Mask) & ~ui64Mask, ax1 = x1 & ~ui64Mask;
	const uint64_t ay0 = (uint64_t(y0) + ui64Mask) & ~ui64Mask, ay1 = y1 & ~ui64Mask;
	if (sRegion.ui32MaxSideLog2 < ui32Log2 || ax0 >= ax1 || ay0 >= ay1)
	{
		RegionWalk(sRegion, ui32Log2 - 2, x0, x1, y0, y1);
		return;
	}
	const SURFACE_WALK sWalk =
	    RegionPiece(sRegion, uint32_t(ax0), uint32_t(ax1), uint32_t(ay0), uint32_t(ay1));
	BySize(sRegion.uiUnitBytes, [&](auto n) {
		WalkTiles<decltype(n)::value, true>(sWalk, sRegion.sMasks, ui64Mask + 1, TwiddleKernelsBest(),
		                                    sRegion.ui64Bytes);
	});
	// Above, below, left and right of it.
	RegionWalk(sRegion, ui32Log2 - 2, x0, x1, y0, uint32_t(ay0));
	RegionWalk(sRegion, ui32Log2 - 2, x0, x1, uint32_t(ay1), y1);
	RegionWalk(sRegion, ui32Log2 - 2, x0, uint32_t(ax0), uint32_t(ay0), uint32_t(ay1));
	RegionWalk(sRegion, ui32Log2 - 2, uint32_t(ax1), x1, uint32_t(ay0), uint32_t(ay1));
}

} // namespace

void TwiddleTexelsRegion(void* pvDst, const void* pvSrc, uint32_t x, uint32_t y, uint32_t ui32Width,
                         uint32_t ui32Height, uint32_t ui32Log2W, uint32_t ui32Log2H,
                         size_t uiRowLength, uint32_t ui32UnitBytes)
{
	const REGION sRegion = {static_cast<uint8_t*>(pvDst),
	                        static_cast<const uint8_t*>(pvSrc),
	                        x,
	                        y,
	                        uiRowLength * ui32UnitBytes,
	                        ui32UnitBytes,
	                        TwiddleMasks2D(ui32Log2W, ui32Log2H),
	                        std::min(ui32Log2W, ui32Log2H),
	                        uint64_t(ui32Width) * ui32Height * ui32UnitBytes};
	RegionWalk(sRegion, kWalkSquareLog2, x, x + ui32Width, y, y + ui32Height);
}

namespace
{

// A volume between its packed linear slices (pLinear holds slice ui64FirstZ first) and its twiddled
// slots. A micro-block of 4 x 4 x 4 texels is 64 consecutive slots, its four slices each a 4 x 4
// block in the order of a 2D surface's blocks (y0 x0 y1 x1), one after another.
struct VOLUME_WALK
{
	uint8_t* pLinear;
	uint8_t* pTwiddled;
	uint32_t ui32Width, ui32Height;
	uint64_t ui64FirstZ, ui64EndZ;
	size_t uiTexelBytes;
	TWIDDLE_MASKS sMasks;
};

// [x0, x1) x [y0, y1) x [z0, z1) texel by texel, slice by slice.
template <size_t N, bool bToTwiddled>
void VolumeTexels(const VOLUME_WALK& v, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                  uint64_t z0, uint64_t z1)
{
	const size_t n = v.uiTexelBytes;
	if (x0 >= x1 || y0 >= y1)
	{
		return;
	}
	for (uint64_t z = z0; z < z1; z++)
	{
		TexelRect<N, bToTwiddled>(
		    v.pTwiddled, v.sMasks, TwiddleDeposit(z, v.sMasks.ui64Z),
		    v.pLinear + ((size_t(z - v.ui64FirstZ) * v.ui32Height + y0) * v.ui32Width + x0) * n,
		    size_t(v.ui32Width) * n, n, x0, x1, y0, y1);
	}
}

#if defined(__SSE2__)
template <size_t N> constexpr bool HasVolumeSlice()
{
	return N == 1 || N == 2 || N == 4 || N == 8 || N == 16;
}

// One 4 x 4 slice of a micro-block between its 16 slots at t and its four rows at l, r bytes
// apart: the 4 x 4 block kernels of 4-, 8- and 16-byte texels, interleaves of the rows' bytes or
// words for 1- and 2-byte ones. S is how the block kernels store slots (a slice of them is whole
// lines); everything else takes ordinary stores.
template <size_t N, bool bToTwiddled, STORES S>
inline void VolumeSlice(uint8_t* t, uint8_t* l, size_t r)
{
	if constexpr (N == 1)
	{
		if constexpr (bToTwiddled)
		{
			const auto Row = [](const uint8_t* p) {
				uint32_t u;
				memcpy(&u, p, 4);
				return _mm_cvtsi32_si128(int(u));
			};
			// Rows 0-1 and 2-3 byte by byte: each 32-bit unit is a 2 x 2 quad.
			const __m128i a = _mm_unpacklo_epi8(Row(l), Row(l + r));
			const __m128i b = _mm_unpacklo_epi8(Row(l + 2 * r), Row(l + 3 * r));
			Store(t, _mm_unpacklo_epi32(a, b));
		}
		else
		{
			// Quads of rows 0-1, then of rows 2-3; even bytes of each are the upper row.
			const __m128i q = _mm_shuffle_epi32(Load(t), _MM_SHUFFLE(3, 1, 2, 0));
			const __m128i low = _mm_set1_epi16(0xFF);
			alignas(16) uint8_t rows[16];  // rows 0, 2, 1, 3
			_mm_store_si128(reinterpret_cast<__m128i*>(rows),
			                _mm_packus_epi16(_mm_and_si128(q, low), _mm_srli_epi16(q, 8)));
			memcpy(l, rows, 4);
			memcpy(l + r, rows + 8, 4);
			memcpy(l + 2 * r, rows + 4, 4);
			memcpy(l + 3 * r, rows + 12, 4);
		}
	}
	else if constexpr (N == 2)
	{
		if constexpr (bToTwiddled)
		{
			const __m128i a = _mm_unpacklo_epi16(Load8(l), Load8(l + r));
			const __m128i b = _mm_unpacklo_epi16(Load8(l + 2 * r), Load8(l + 3 * r));
			Store(t, _mm_unpacklo_epi64(a, b));
			Store(t + 16, _mm_unpackhi_epi64(a, b));
		}
		else
		{
			const __m128i t0 = Load(t), t1 = Load(t + 16);
			for (int half = 0; half < 2; half++)  // rows 0-1, then 2-3
			{
				const __m128i q = half == 0 ? _mm_unpacklo_epi64(t0, t1) : _mm_unpackhi_epi64(t0, t1);
				// Words alternate between the two rows: even words to the first.
				constexpr int kEvenFirst = _MM_SHUFFLE(3, 1, 2, 0);
				const __m128i w = _mm_shuffle_epi32(
				    _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, kEvenFirst), kEvenFirst), kEvenFirst);
				Store8(l + size_t(2 * half) * r, w);
				Store8(l + size_t(2 * half + 1) * r, _mm_unpackhi_epi64(w, w));
			}
		}
	}
	else if constexpr (bToTwiddled)
	{
		BLOCK<N>::template Twiddle<S>(t, l, r);
	}
	else
	{
		BLOCK<N>::Untwiddle(l, t, r);
	}
}

// 1- and 2-byte micro-blocks side by side, as many as make rows of 16 bytes (four and two), in
// one go: t[j] the slots of micro-block j, l the first one's rows (r bytes apart, each slice's
// uiSlice bytes after the one before).
template <size_t N> constexpr uint32_t VolumeGroup()
{
	return N == 1 ? 4 : N == 2 ? 2 : 1;
}

// Twiddling: all four slices first, then each micro-block's lines whole, one after another.
template <size_t N, STORES S>
inline void VolumeGroupTwiddle(uint8_t* const* t, const uint8_t* l, size_t r, size_t uiSlice)
{
	static_assert(N == 1 || N == 2, "groups of 1- and 2-byte micro-blocks");
	constexpr uint32_t G = VolumeGroup<N>(), K = uint32_t(4 * N);  // vectors a micro-block
	__m128i out[G][K];
	for (uint32_t s = 0; s < 4; s++)
	{
		const uint8_t* p = l + s * uiSlice;
		const __m128i r0 = Load(p), r1 = Load(p + r), r2 = Load(p + 2 * r), r3 = Load(p + 3 * r);
		// Columns of rows 0-1 and 2-3 interleaved, each half of the row's texels apart.
		const __m128i a = N == 1 ? _mm_unpacklo_epi8(r0, r1) : _mm_unpacklo_epi16(r0, r1);
		const __m128i b = N == 1 ? _mm_unpacklo_epi8(r2, r3) : _mm_unpacklo_epi16(r2, r3);
		const __m128i c = N == 1 ? _mm_unpackhi_epi8(r0, r1) : _mm_unpackhi_epi16(r0, r1);
		const __m128i d = N == 1 ? _mm_unpackhi_epi8(r2, r3) : _mm_unpackhi_epi16(r2, r3);
		if constexpr (N == 1)
		{
			out[0][s] = _mm_unpacklo_epi32(a, b);
			out[1][s] = _mm_unpackhi_epi32(a, b);
			out[2][s] = _mm_unpacklo_epi32(c, d);
			out[3][s] = _mm_unpackhi_epi32(c, d);
		}
		else
		{
			out[0][2 * s] = _mm_unpacklo_epi64(a, b);
			out[0][2 * s + 1] = _mm_unpackhi_epi64(a, b);
			out[1][2 * s] = _mm_unpacklo_epi64(c, d);
			out[1][2 * s + 1] = _mm_unpackhi_epi64(c, d);
		}
	}
	for (uint32_t j = 0; j < G; j++)
	{
		for (uint32_t k = 0; k < K; k++)
		{
			Out<S>(t[j] + 16 * k, out[j][k]);
		}
	}
}

// Untwiddling, slice by slice.
template <size_t N>
inline void VolumeGroupUntwiddle(uint8_t* const* t, uint8_t* l, size_t r, size_t uiSlice)
{
	static_assert(N == 1 || N == 2, "groups of 1- and 2-byte micro-blocks");
	for (size_t s = 0; s < 4; s++, l += uiSlice)
	{
		const size_t o = s * 16 * N;  // the slice's slots in each micro-block
		if constexpr (N == 1)
		{
			// Each slice's quads of rows 0-1, then of rows 2-3 (8 bytes each); even bytes are the
			// upper row.
			__m128i q[4];
			for (int j = 0; j < 4; j++)
			{
				q[j] = _mm_shuffle_epi32(Load(t[j] + o), _MM_SHUFFLE(3, 1, 2, 0));
			}
			const __m128i low = _mm_set1_epi16(0xFF);
			for (int half = 0; half < 2; half++)  // rows 0-1, then 2-3
			{
				const __m128i a = half == 0 ? _mm_unpacklo_epi64(q[0], q[1]) : _mm_unpackhi_epi64(q[0], q[1]);
				const __m128i c = half == 0 ? _mm_unpacklo_epi64(q[2], q[3]) : _mm_unpackhi_epi64(q[2], q[3]);
				uint8_t* const p = l + size_t(2 * half) * r;
				Store(p, _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(c, low)));
				Store(p + r, _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(c, 8)));
			}
		}
		else
		{
			constexpr int kEvenFirst = _MM_SHUFFLE(3, 1, 2, 0);
			for (int half = 0; half < 2; half++)  // rows 0-1, then 2-3
			{
				__m128i w[2];
				for (int j = 0; j < 2; j++)
				{
					const __m128i t0 = Load(t[j] + o), t1 = Load(t[j] + o + 16);
					const __m128i q = half == 0 ? _mm_unpacklo_epi64(t0, t1) : _mm_unpackhi_epi64(t0, t1);
					// Words alternate between the two rows: the first row's four, then the second's.
					w[j] = _mm_shuffle_epi32(
					    _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, kEvenFirst), kEvenFirst), kEvenFirst);
				}
				uint8_t* const p = l + size_t(2 * half) * r;
				Store(p, _mm_unpacklo_epi64(w[0], w[1]));
				Store(p + r, _mm_unpackhi_epi64(w[0], w[1]));
			}
		}
	}
}

// Along a row of micro-blocks the micro-blocks lie apart in the twiddled volume (the y and z bits
// come between the x bits), where the hardware prefetchers follow them late: each one is fetched
// this many columns ahead of its use (measured, untwiddling: 2-byte texels 0.24 -> 0.44-0.49 of
// memcpy, 4- to 16-byte ones 0.06-0.09 better; twiddling: 2-byte texels 0.34-0.36 -> 0.43-0.44,
// the others unchanged).
constexpr uint32_t kVolumeAhead = 6;

// The slots of one row of micro-blocks, column by column: Next() gives the next micro-block's and,
// bAhead, fetches those kVolumeAhead columns on (past the row's end, the row's first ones: inside
// the volume); streamed chunks fetch nothing of the slots they write.
template <size_t N, bool bAhead = true> struct VOLUME_ROW
{
	uint8_t* const pTwiddled;
	const uint64_t ui64MaskX, ui64StepX, ui64YZ;
	uint64_t ui64X, ui64Ahead;

	uint8_t* Next()
	{
		uint8_t* const p = pTwiddled + size_t(ui64X | ui64YZ) * N;
		ui64X = StepDeposit(ui64X, ui64MaskX, ui64StepX);
		if constexpr (bAhead)
		{
			Prefetch(pTwiddled + size_t(ui64Ahead | ui64YZ) * N, 64 * N);
			ui64Ahead = StepDeposit(ui64Ahead, ui64MaskX, ui64StepX);
		}
		return p;
	}
};

// The next ui32Count micro-blocks of a row between their slots and their rows at l (r bytes
// apart, each slice's uiSlice bytes after the one before).
template <size_t N, bool bToTwiddled, STORES S, bool bAhead>
void VolumeRun(VOLUME_ROW<N, bAhead>& sRow, uint8_t* l, size_t r, size_t uiSlice, uint32_t ui32Count)
{
	uint32_t bx = 0;
	if constexpr (VolumeGroup<N>() > 1)
	{
		constexpr uint32_t G = VolumeGroup<N>();
		for (; bx + G <= ui32Count; bx += G)
		{
			uint8_t* apBlock[G];
			for (uint32_t j = 0; j < G; j++)
			{
				apBlock[j] = sRow.Next();
			}
			if constexpr (bToTwiddled)
			{
				VolumeGroupTwiddle<N, S>(apBlock, l + size_t(bx) * 4 * N, r, uiSlice);
			}
			else
			{
				VolumeGroupUntwiddle<N>(apBlock, l + size_t(bx) * 4 * N, r, uiSlice);
			}
		}
	}
	for (; bx < ui32Count; bx++)
	{
		uint8_t* const pBlock = sRow.Next();
		for (size_t s = 0; s < 4; s++)
		{
			VolumeSlice<N, bToTwiddled, S>(pBlock + s * 16 * N, l + s * uiSlice + size_t(bx) * 4 * N, r);
		}
	}
}

// Untwiddling into rows that are streamed, the 16 rows of a row of micro-blocks (four of each
// slice) are staged this many bytes across, whole lines, in the first-level cache, and go out
// whole; the columns past the last whole stage take ordinary stores. Shifted (rows that do not
// start on a line), each staging row starts with one line more, which carries the end of one stage
// to the next stage's StreamBytes (two stages in turn), as in line tiles.
constexpr size_t kVolumeStageBytes = 256;

// Whole micro-blocks of slices [z0, z1) (multiples of 4), row of micro-blocks by row; untwiddling
// into streamed rows (S) goes through the stage. (Large volumes twiddle by bands, below.)
template <size_t N, bool bToTwiddled, STORES S>
void VolumeBlocks(const VOLUME_WALK& v, uint64_t z0, uint64_t z1)
{
	static_assert(!bToTwiddled || S == STORES_CACHED, "streamed twiddling goes by bands");
	constexpr bool bStage = S != STORES_CACHED;
	constexpr size_t kCarry = S == STORES_SHIFTED ? 64 : 0, kPitch = kCarry + kVolumeStageBytes;
	constexpr uint32_t kStageCols = uint32_t(kVolumeStageBytes / (4 * N));
	const size_t r = size_t(v.ui32Width) * N, uiSlice = r * v.ui32Height;
	const uint32_t ui32Cols = v.ui32Width / 4, ui32Rows = v.ui32Height / 4;
	const uint32_t ui32Staged = bStage ? ui32Cols / kStageCols * kStageCols : 0;
	const uint64_t ui64StepX = TwiddleDeposit(4, v.sMasks.ui64X);
	const uint64_t ui64StepY = TwiddleDeposit(4, v.sMasks.ui64Y);
	const uint64_t ui64FirstAhead = TwiddleDeposit(uint64_t(kVolumeAhead) * 4, v.sMasks.ui64X);
	alignas(64) uint8_t stage[2][bStage ? 16 * kPitch : 1];
	for (uint64_t z = z0; z < z1; z += 4)
	{
		const uint64_t ui64Z = TwiddleDeposit(z, v.sMasks.ui64Z);
		uint64_t ui64Y = 0;
		for (uint32_t by = 0; by < ui32Rows; by++)
		{
			uint8_t* const pRow = v.pLinear + size_t(z - v.ui64FirstZ) * uiSlice + size_t(by) * 4 * r;
			VOLUME_ROW<N> sRow{v.pTwiddled, v.sMasks.ui64X, ui64StepX, ui64Y | ui64Z, 0, ui64FirstAhead};
			if constexpr (bStage)
			{
				for (uint32_t bx = 0, k = 0; bx < ui32Staged; bx += kStageCols, k ^= 1)
				{
					uint8_t* const pStage = stage[k] + kCarry;
					VolumeRun<N, false, STORES_CACHED>(sRow, pStage, kPitch, 4 * kPitch, kStageCols);
					const bool bLast = bx + kStageCols == ui32Staged;
					for (size_t i = 0; i < 16; i++)  // row i % 4 of slice i / 4
					{
						StagedRowOut<S, SSE2_KERNELS>(
						    pRow + (i / 4) * uiSlice + (i % 4) * r + size_t(bx) * 4 * N, pStage + i * kPitch,
						    kVolumeStageBytes, bx != 0, bLast ? nullptr : stage[k ^ 1] + i * kPitch);
					}
				}
			}
			VolumeRun<N, bToTwiddled, S>(sRow, pRow + size_t(ui32Staged) * 4 * N, r, uiSlice,
			                             ui32Cols - ui32Staged);
			ui64Y = StepDeposit(ui64Y, v.sMasks.ui64Y, ui64StepY);
		}
	}
}

// Untwiddling into rows off a line, where a slice's four rows of a row of micro-blocks are at
// most kVolumeSlabRun bytes and whole lines' worth, the rows of micro-blocks are staged whole,
// each slice's four rows one run (in the image they follow one another), and streamed out run by
// run, each carrying its last line to the same slice's run of the next row of micro-blocks, which
// continues it: only a slice's first and last lines go out in part. Through the row stage, each
// row's first and last lines go out in part, apart from the other part of the same line, which
// costs a line's write each (measured, 256 x 256 texels a slice, the rows 16 to 48 bytes past a
// page, paired runs: 1-byte texels 1.2 times as fast, 2-byte 1.25-1.3, 4-byte the same, 8-byte
// 1.15-1.2; 4-byte texels 512 wide 1.15-1.2; rows on a line keep the row stage, which measured
// 1.1 times as fast as slabs there). The stage, four runs, takes 33 KiB of the stack.
constexpr size_t kVolumeSlabRun = 8192;

template <size_t N> bool HasVolumeSlabs(const VOLUME_WALK& v)
{
	const size_t uiRun = size_t(v.ui32Width) * N * 4;
	return v.ui32Width % 4 == 0 && uiRun % 64 == 0 && uiRun <= kVolumeSlabRun;
}

// Untwiddles whole micro-blocks of slices [z0, z1) (multiples of 4) into rows off a line, through
// the slab stage (HasVolumeSlabs).
template <size_t N> void VolumeSlabs(const VOLUME_WALK& v, uint64_t z0, uint64_t z1)
{
	const size_t r = size_t(v.ui32Width) * N, uiSlice = r * v.ui32Height;
	const size_t uiRun = 4 * r, uiPitch = 64 + uiRun;  // each run after its carried line
	const uint32_t ui32Cols = v.ui32Width / 4, ui32Rows = v.ui32Height / 4;
	const uint64_t ui64StepX = TwiddleDeposit(4, v.sMasks.ui64X);
	const uint64_t ui64StepY = TwiddleDeposit(4, v.sMasks.ui64Y);
	const uint64_t ui64FirstAhead = TwiddleDeposit(uint64_t(kVolumeAhead) * 4, v.sMasks.ui64X);
	alignas(64) uint8_t stage[4 * (64 + kVolumeSlabRun)];
	for (uint64_t z = z0; z < z1; z += 4)
	{
		const uint64_t ui64Z = TwiddleDeposit(z, v.sMasks.ui64Z);
		uint64_t ui64Y = 0;
		for (uint32_t by = 0; by < ui32Rows; by++)
		{
			uint8_t* const pRow = v.pLinear + size_t(z - v.ui64FirstZ) * uiSlice + size_t(by) * uiRun;
			VOLUME_ROW<N> sRow{v.pTwiddled, v.sMasks.ui64X, ui64StepX, ui64Y | ui64Z, 0, ui64FirstAhead};
			VolumeRun<N, false, STORES_CACHED>(sRow, stage + 64, r, uiPitch, ui32Cols);
			for (size_t s = 0; s < 4; s++)
			{
				uint8_t* const pRun = stage + s * uiPitch;
				StreamBytes<SSE2_KERNELS>(pRow + s * uiSlice, pRun + 64, uiRun, by != 0,
				                          by + 1 < ui32Rows ? pRun : nullptr);
			}
			ui64Y = StepDeposit(ui64Y, v.sMasks.ui64Y, ui64StepY);
		}
	}
}

// Twiddling a large volume goes band by band: aligned boxes of micro-blocks whose slots are one
// run (above a micro-block's, the index's lowest bits are x, y and z ones in turn, so the lowest k
// of them make a box of 2^k), a band the boxes side by side along x. Into slots on a line, each of
// a band's rows of micro-blocks is walked whole, its 16 image rows read from end to end (streams
// the hardware prefetchers follow, fetched by nothing else), and streamed straight into its
// slots, boxes of 2^kVolumeBandLog2 micro-blocks; row by row through the whole volume writes over
// most of it at once, box by box (as chunks do, below) reads a box's image rows in pieces of a few
// lines (measured, 256 x 256 x 64 texels on a page, paired runs: walking boxes of 2^9
// micro-blocks one by one, 1-byte texels 0.45-0.5 of memcpy, 2-byte 0.6-0.7, 4- to 16-byte
// 0.75-0.95, against bands 0.85-1.0, 1.2-1.4 and 1.1-1.5; wider volumes, 1024 and 4096 texels
// wide, 1.15 to 2.3 times as fast in bands; bands of 2^3, 2^9 and 2^12 micro-blocks measured as
// fast or slower than 2^6, fetching each row ahead by hand slower).
constexpr uint32_t kVolumeBandLog2 = 6;

// Into slots off a line, a band goes chunk by chunk: boxes as large as a stage of this many bytes
// holds (a span of them, below: 2^8 micro-blocks of 1-byte texels, 2^6 of 2-byte ones, 2^6 of
// 4-byte ones and 2^5 of 8-byte ones), each built whole in the stage, on the stack, and streamed
// out as one run, its first and last lines in part (measured, both sides 16 to 48 bytes past a
// page: 1- to 8-byte texels 0.35-0.65 of memcpy with ordinary stores, row by row, -> 0.45-0.75;
// 16-byte texels, 0.75 -> 0.65, keep ordinary stores; stages of 4 and 8 KiB worse, 32 and 64 KiB
// no better; up to 64 or 256 KiB of the band walked into a stage on the heap, 1-byte texels 1.1
// times as fast, 2-byte ones the same, 4- and 8-byte ones 0.85-0.95).
constexpr size_t kVolumeChunkStage = 16384;

// A chunk's rows of micro-blocks read 16 image rows each, a few lines of each, more streams than
// the hardware prefetchers follow: the rows this many rows of micro-blocks on (in the chunk or the
// next one) are fetched (measured better than none, one and four).
constexpr uint32_t kVolumeChunkAhead = 2;

// Chunks staged side by side, a span of them walked row of micro-blocks by row: two of 2-byte
// texels, each half the size one alone would be (measured, both sides 16 to 48 bytes past a page,
// paired runs: 2-byte texels 1.2-1.3 times as fast; 1-byte ones 0.95, 4- and 8-byte ones the
// same).
template <size_t N> constexpr uint32_t VolumeChunkSpan()
{
	return N == 2 ? 2 : 1;
}

// log2 of the micro-blocks of a band's boxes: shifted, a chunk, as many of which as a span has
// the stage holds.
template <size_t N, STORES S> constexpr uint32_t VolumeBoxLog2()
{
	uint32_t ui32Log2 = 0;
	while (S != STORES_SHIFTED
	           ? ui32Log2 < kVolumeBandLog2
	           : (size_t(128) * N * VolumeChunkSpan<N>() << ui32Log2) <= kVolumeChunkStage)
	{
		ui32Log2++;
	}
	return ui32Log2;
}

// Twiddles whole micro-blocks of slices [z0, z1) (multiples of 4) band by band: each row of
// micro-blocks whole, streamed into slots on a line (STORES_STREAMED); chunk by chunk through the
// stage into slots off one (STORES_SHIFTED; chunks cut by the volume's edges take ordinary
// stores).
template <size_t N, STORES S>
void VolumeBands(const VOLUME_WALK& v, uint64_t z0, uint64_t z1)
{
	constexpr bool bShifted = S == STORES_SHIFTED;
	constexpr uint32_t ui32Log2 = VolumeBoxLog2<N, S>(), G = bShifted ? VolumeChunkSpan<N>() : 1;
	// A box's slots from its first (the index's lowest bits), its sides in texels and its bytes:
	// fewer than 2^ui32Log2 micro-blocks where the volume has fewer in all.
	const uint64_t ui64Low = (uint64_t(64) << ui32Log2) - 1;
	const uint64_t ui64Bits = ui64Low & ~uint64_t(63);
	const uint32_t ui32CW = 4u << __builtin_popcountll(v.sMasks.ui64X & ui64Bits);
	const uint32_t ui32CH = 4u << __builtin_popcountll(v.sMasks.ui64Y & ui64Bits);
	const uint64_t ui64CD = uint64_t(4) << __builtin_popcountll(v.sMasks.ui64Z & ui64Bits);
	const size_t uiChunkBytes = size_t(ui32CW) * ui32CH * ui64CD * N;
	const size_t r = size_t(v.ui32Width) * N, uiSlice = r * v.ui32Height;
	const uint32_t ui32W = v.ui32Width & ~3u, ui32H = v.ui32Height & ~3u;
	const uint64_t ui64StepX = TwiddleDeposit(4, v.sMasks.ui64X);
	const uint64_t ui64StepY = TwiddleDeposit(4, v.sMasks.ui64Y);
	const uint64_t ui64StepZ = TwiddleDeposit(4, v.sMasks.ui64Z);
	// What a band's rows are walked by: spans of chunks off a line, whole rows on one.
	const uint32_t ui32SW = bShifted ? G * ui32CW : ui32W;
	const uint64_t ui64StepChunk = TwiddleDeposit(ui32CW, v.sMasks.ui64X);
	const uint64_t ui64StepSpan = TwiddleDeposit(ui32SW, v.sMasks.ui64X);
	alignas(64) uint8_t stage[bShifted ? kVolumeChunkStage : 1];
	const auto Rows = [&](uint32_t x, uint32_t y, uint64_t z) {
		return v.pLinear + size_t(z - v.ui64FirstZ) * uiSlice + size_t(y) * r + size_t(x) * N;
	};
	for (uint64_t zc = z0; zc < z1;)
	{
		const uint64_t zEnd = std::min(z1, (zc / ui64CD + 1) * ui64CD);
		const uint64_t ui64Z0 = TwiddleDeposit(zc, v.sMasks.ui64Z);
		for (uint32_t yc = 0; yc < ui32H; yc += ui32CH)
		{
			const uint32_t yEnd = std::min(ui32H, yc + ui32CH);
			const uint64_t ui64Y0 = TwiddleDeposit(yc, v.sMasks.ui64Y);
			// The row of micro-blocks kVolumeChunkAhead on: y, then z, then the next chunk.
			uint32_t xa = 0, ya = yc;
			uint64_t za = zc;
			const auto Advance = [&] {
				if ((ya += 4) < yEnd)
				{
					return;
				}
				ya = yc;
				if ((za += 4) < zEnd)
				{
					return;
				}
				za = zc;
				xa += ui32SW;
			};
			for (uint32_t i = 0; bShifted && i < kVolumeChunkAhead; i++)
			{
				Advance();
			}
			uint64_t ui64X = 0;
			for (uint32_t xc = 0; xc < ui32W; xc += ui32SW)
			{
				const uint32_t ui32Count = (std::min(ui32W, xc + ui32SW) - xc) / 4;
				// Shifted, whole chunks are built in the stage, each streamed out as one run.
				const bool bStaged = bShifted && ui32Count * 4 == ui32SW && yEnd - yc == ui32CH &&
				                     zEnd - zc == ui64CD;
				uint64_t ui64Z = ui64Z0;
				for (uint64_t z = zc; z < zEnd; z += 4)
				{
					uint64_t ui64Y = ui64Y0;
					for (uint32_t y = yc; y < yEnd; y += 4)
					{
						if constexpr (bShifted)  // whole rows are left to the hardware prefetchers
						{
							if (xa < ui32W)
							{
								const uint8_t* const pAhead = Rows(xa, ya, za);
								const size_t uiBytes = size_t(std::min(ui32W - xa, ui32SW)) * N;
								for (size_t i = 0; i < 16; i++)  // row i % 4 of slice i / 4
								{
									Prefetch(pAhead + (i / 4) * uiSlice + (i % 4) * r, uiBytes);
								}
							}
							Advance();
						}
						if (bStaged)
						{
							for (uint32_t g = 0; g < G; g++)
							{
								VOLUME_ROW<N, false> sChunk{stage + g * uiChunkBytes, v.sMasks.ui64X & ui64Low,
								                            ui64StepX, (ui64Y | ui64Z) & ui64Low, 0, 0};
								VolumeRun<N, true, STORES_CACHED>(sChunk, Rows(xc + g * ui32CW, y, z), r,
								                                  uiSlice, ui32CW / 4);
							}
						}
						else
						{
							VOLUME_ROW<N, false> sRow{v.pTwiddled, v.sMasks.ui64X, ui64StepX, ui64Y | ui64Z,
							                          ui64X, 0};
							VolumeRun<N, true, bShifted ? STORES_CACHED : STORES_STREAMED>(
							    sRow, Rows(xc, y, z), r, uiSlice, ui32Count);
						}
						ui64Y = StepDeposit(ui64Y, v.sMasks.ui64Y, ui64StepY);
					}
					ui64Z = StepDeposit(ui64Z, v.sMasks.ui64Z, ui64StepZ);
				}
				uint64_t ui64Chunk = ui64X;
				for (uint32_t g = 0; bStaged && g < G; g++)
				{
					StreamBytes<SSE2_KERNELS>(v.pTwiddled + size_t(ui64Chunk | ui64Y0 | ui64Z0) * N,
					                          stage + g * uiChunkBytes, uiChunkBytes, false, nullptr);
					ui64Chunk = StepDeposit(ui64Chunk, v.sMasks.ui64X, ui64StepChunk);
				}
				ui64X = StepDeposit(ui64X, v.sMasks.ui64X, ui64StepSpan);
			}
		}
		zc = zEnd;
	}
}
#endif

// Whole micro-blocks through the slice kernels, the texels outside them one by one.
template <size_t N, bool bToTwiddled> void WalkVolume(const VOLUME_WALK& v)
{
#if defined(__SSE2__)
	if constexpr (HasVolumeSlice<N>())
	{
		const uint64_t z0 = (v.ui64FirstZ + 3) & ~uint64_t(3);
		const uint64_t z1 = std::max(z0, v.ui64EndZ & ~uint64_t(3));
		const uint32_t ui32W = v.ui32Width & ~3u, ui32H = v.ui32Height & ~3u;
		if (z0 < z1 && ui32W != 0 && ui32H != 0)
		{
			// Large volumes are streamed. Twiddling goes band by band, into slots on a line
			// directly, into slots off one chunk by chunk through the chunk stage (but for 16-byte
			// texels, which keep ordinary stores there). Untwiddling goes through the row stage,
			// or through slabs to narrow rows off a line, but for 16-byte texels, whose block rows
			// are whole lines already (measured staged, 0.8-0.9 of memcpy -> 0.7-0.8).
			const bool bLines = IsLineAligned(v.pTwiddled, 0);
			const bool bStream = (z1 - z0) * v.ui32Width * v.ui32Height * N >= StreamingBytes() &&
			                     (N <= 8 || (bToTwiddled && bLines));
			if (bStream && bToTwiddled)
			{
				if (bLines)
				{
					VolumeBands<N, STORES_STREAMED>(v, z0, z1);
				}
				else
				{
					VolumeBands<N, STORES_SHIFTED>(v, z0, z1);
				}
				_mm_sfence();
			}
			else if (bStream && !IsLineAligned(v.pLinear, size_t(v.ui32Width) * N))
			{
				if (HasVolumeSlabs<N>(v))
				{
					VolumeSlabs<N>(v, z0, z1);
				}
				else
				{
					VolumeBlocks<N, false, STORES_SHIFTED>(v, z0, z1);
				}
				_mm_sfence();
			}
			else if (bStream)
			{
				VolumeBlocks<N, false, STORES_STREAMED>(v, z0, z1);
				_mm_sfence();
			}
			else
			{
				VolumeBlocks<N, bToTwiddled, STORES_CACHED>(v, z0, z1);
			}
			VolumeTexels<N, bToTwiddled>(v, 0, v.ui32Width, 0, v.ui32Height, v.ui64FirstZ, z0);
			VolumeTexels<N, bToTwiddled>(v, 0, v.ui32Width, 0, v.ui32Height, z1, v.ui64EndZ);
			VolumeTexels<N, bToTwiddled>(v, ui32W, v.ui32Width, 0, v.ui32Height, z0, z1);
			VolumeTexels<N, bToTwiddled>(v, 0, ui32W, ui32H, v.ui32Height, z0, z1);
			return;
		}
	}
#endif
	VolumeTexels<N, bToTwiddled>(v, 0, v.ui32Width, 0, v.ui32Height, v.ui64FirstZ, v.ui64EndZ);
}

template <bool bToTwiddled> void WalkVolumeBySize(const VOLUME_WALK& v)
{
	BySize(v.uiTexelBytes, [&](auto n) { WalkVolume<decltype(n)::value, bToTwiddled>(v); });
}

} // namespace

void TwiddleVolumeTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                         uint32_t ui32Depth, uint32_t ui32TexelBytes)
{
	const VOLUME_WALK v = {const_cast<uint8_t*>(static_cast<const uint8_t*>(pvSrc)),
	                       static_cast<uint8_t*>(pvDst),
	                       ui32Width,
	                       ui32Height,
	                       0,
	                       ui32Depth,
	                       ui32TexelBytes,
	                       TwiddleMasksVolume(TwiddleVolumePad(ui32Width),
	                                          TwiddleVolumePad(ui32Height),
	                                          TwiddleVolumePad(ui32Depth))};
	WalkVolumeBySize<true>(v);
}

void UntwiddleVolumeTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                           uint32_t ui32Depth, uint32_t ui32FirstSlice, uint32_t ui32SliceCount,
                           uint32_t ui32TexelBytes)
{
	// In 64 bits, so that a large count cannot wrap the end below the first slice.
	const uint64_t ui64PadD = TwiddleVolumePad(ui32Depth);
	uint64_t ui64End = uint64_t(ui32FirstSlice) + ui32SliceCount;
	if (ui64End > ui64PadD)
	{
		ui64End = ui64PadD;
	}
	const VOLUME_WALK v = {static_cast<uint8_t*>(pvDst),
	                       const_cast<uint8_t*>(static_cast<const uint8_t*>(pvSrc)),
	                       ui32Width,
	                       ui32Height,
	                       ui32FirstSlice,
	                       std::max<uint64_t>(ui64End, ui32FirstSlice),
	                       ui32TexelBytes,
	                       TwiddleMasksVolume(TwiddleVolumePad(ui32Width),
	                                          TwiddleVolumePad(ui32Height), ui64PadD)};
	WalkVolumeBySize<false>(v);
}
