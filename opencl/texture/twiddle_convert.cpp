// Copy loops between linear and twiddled layouts; see twiddle_convert.h.
//
// 2D surfaces are walked in aligned square tiles of side s = min(32, W, H). Such a tile occupies
// s * s consecutive slots of the twiddled surface, and inside it the order is the same for every
// tile, so one small table per axis gives each texel's slot relative to the tile's first slot.
// Full tiles go 2 x 2 texels (four consecutive slots) at a time, or 4 x 4 one- and four-byte
// texels as 16-byte shuffles; tiles cut by the image border go texel by texel. Every path places
// texels exactly where TwiddleIndex puts them; the tests hold the per-texel reference.
#include "opencl/texture/twiddle_convert.h"

#include <cstring>

#include "opencl/texture/twiddle_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

struct SURFACE_WALK
{
	uint8_t* pLinear;
	uint8_t* pTwiddled;
	uint32_t ui32Width;
	uint32_t ui32Height;
	size_t uiRowBytes;
	size_t uiTexelBytes;
};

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

#if defined(__SSE2__)
// 4 x 4 one-byte texels: four rows of four bytes against 16 consecutive twiddled bytes
// (order y0 x0 y1 x1).
inline void Block4x4Bytes(uint8_t* pTwiddled, const uint8_t* pLinear, size_t uiRowBytes)
{
	uint32_t r0, r1, r2, r3;
	memcpy(&r0, pLinear, 4);
	memcpy(&r1, pLinear + uiRowBytes, 4);
	memcpy(&r2, pLinear + 2 * uiRowBytes, 4);
	memcpy(&r3, pLinear + 3 * uiRowBytes, 4);
	__m128i sTop = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(r0)), _mm_cvtsi32_si128(int(r1)));
	__m128i sBottom = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(r2)), _mm_cvtsi32_si128(int(r3)));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pTwiddled), _mm_unpacklo_epi32(sTop, sBottom));
}

// The rows of one twiddled 4 x 4 byte block: rows 0 and 2 in the low 8 bytes of *psEven (4 bytes
// each), rows 1 and 3 in the low 8 bytes of *psOdd.
inline void Block4x4BytesRows(const uint8_t* pTwiddled, __m128i* psEven, __m128i* psOdd)
{
	__m128i sIn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pTwiddled));
	// 32-bit units top0 bottom0 top1 bottom1 -> top0 top1 bottom0 bottom1.
	__m128i sRows = _mm_shuffle_epi32(sIn, _MM_SHUFFLE(3, 1, 2, 0));
	*psEven = _mm_packus_epi16(_mm_and_si128(sRows, _mm_set1_epi16(0xFF)), _mm_setzero_si128());
	*psOdd = _mm_packus_epi16(_mm_srli_epi16(sRows, 8), _mm_setzero_si128());
}

inline void Block4x4BytesBack(uint8_t* pLinear, const uint8_t* pTwiddled, size_t uiRowBytes)
{
	__m128i sEven, sOdd;
	Block4x4BytesRows(pTwiddled, &sEven, &sOdd);
	uint32_t r0 = uint32_t(_mm_cvtsi128_si32(sEven));
	uint32_t r2 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sEven, 4)));
	uint32_t r1 = uint32_t(_mm_cvtsi128_si32(sOdd));
	uint32_t r3 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sOdd, 4)));
	memcpy(pLinear, &r0, 4);
	memcpy(pLinear + uiRowBytes, &r1, 4);
	memcpy(pLinear + 2 * uiRowBytes, &r2, 4);
	memcpy(pLinear + 3 * uiRowBytes, &r3, 4);
}

// Four blocks side by side (16 x 4 bytes): whole 16-byte rows instead of 4-byte pieces.
inline void Strip16x4BytesBack(uint8_t* pLinear, const uint8_t* const apBlocks[4],
                               size_t uiRowBytes)
{
	__m128i asEven[4], asOdd[4];
	for (int i = 0; i < 4; i++)
	{
		Block4x4BytesRows(apBlocks[i], &asEven[i], &asOdd[i]);
	}
	__m128i sEvenLo = _mm_unpacklo_epi32(asEven[0], asEven[1]);
	__m128i sEvenHi = _mm_unpacklo_epi32(asEven[2], asEven[3]);
	__m128i sOddLo = _mm_unpacklo_epi32(asOdd[0], asOdd[1]);
	__m128i sOddHi = _mm_unpacklo_epi32(asOdd[2], asOdd[3]);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear), _mm_unpacklo_epi64(sEvenLo, sEvenHi));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear + uiRowBytes),
	                 _mm_unpacklo_epi64(sOddLo, sOddHi));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear + 2 * uiRowBytes),
	                 _mm_unpackhi_epi64(sEvenLo, sEvenHi));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear + 3 * uiRowBytes),
	                 _mm_unpackhi_epi64(sOddLo, sOddHi));
}

// 4 x 4 four-byte texels: rows of 16 bytes against four runs of 2 x 2 texels, taken as
// top-left, bottom-left, top-right, bottom-right quads.
inline void Block4x4Words(uint8_t* pTwiddled, const uint8_t* pLinear, size_t uiRowBytes)
{
	__m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLinear));
	__m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLinear + uiRowBytes));
	__m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLinear + 2 * uiRowBytes));
	__m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLinear + 3 * uiRowBytes));
	__m128i* pOut = reinterpret_cast<__m128i*>(pTwiddled);
	_mm_storeu_si128(pOut + 0, _mm_unpacklo_epi32(r0, r1));
	_mm_storeu_si128(pOut + 1, _mm_unpacklo_epi32(r2, r3));
	_mm_storeu_si128(pOut + 2, _mm_unpackhi_epi32(r0, r1));
	_mm_storeu_si128(pOut + 3, _mm_unpackhi_epi32(r2, r3));
}

inline void Block4x4WordsBack(uint8_t* pLinear, const uint8_t* pTwiddled, size_t uiRowBytes)
{
	const __m128i* pIn = reinterpret_cast<const __m128i*>(pTwiddled);
	// Each quad holds (x, y) (x, y+1) (x+1, y) (x+1, y+1); regroup it as two row pairs.
	__m128i q0 = _mm_shuffle_epi32(_mm_loadu_si128(pIn + 0), _MM_SHUFFLE(3, 1, 2, 0));
	__m128i q1 = _mm_shuffle_epi32(_mm_loadu_si128(pIn + 1), _MM_SHUFFLE(3, 1, 2, 0));
	__m128i q2 = _mm_shuffle_epi32(_mm_loadu_si128(pIn + 2), _MM_SHUFFLE(3, 1, 2, 0));
	__m128i q3 = _mm_shuffle_epi32(_mm_loadu_si128(pIn + 3), _MM_SHUFFLE(3, 1, 2, 0));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear), _mm_unpacklo_epi64(q0, q2));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear + uiRowBytes), _mm_unpackhi_epi64(q0, q2));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear + 2 * uiRowBytes),
	                 _mm_unpacklo_epi64(q1, q3));
	_mm_storeu_si128(reinterpret_cast<__m128i*>(pLinear + 3 * uiRowBytes),
	                 _mm_unpackhi_epi64(q1, q3));
}
#endif

template <size_t N, bool bToTwiddled>
void FullTile(const SURFACE_WALK& sWalk, uint8_t* pTwiddled, uint8_t* pLinear, uint32_t ui32Side,
              const uint32_t* pui32X, const uint32_t* pui32Y)
{
	const size_t uiBytes = sWalk.uiTexelBytes;
	const size_t uiRow = sWalk.uiRowBytes;

#if defined(__SSE2__)
	if (N == 1 && !bToTwiddled && ui32Side >= 16)
	{
		for (uint32_t y = 0; y < ui32Side; y += 4)
		{
			uint8_t* pRow = pLinear + y * uiRow;
			for (uint32_t x = 0; x < ui32Side; x += 16)
			{
				const uint8_t* const apBlocks[4] = {
				    pTwiddled + pui32X[x] + pui32Y[y], pTwiddled + pui32X[x + 4] + pui32Y[y],
				    pTwiddled + pui32X[x + 8] + pui32Y[y], pTwiddled + pui32X[x + 12] + pui32Y[y]};
				Strip16x4BytesBack(pRow + x, apBlocks, uiRow);
			}
		}
		return;
	}
	if (N == 1 && ui32Side >= 4)
	{
		for (uint32_t y = 0; y < ui32Side; y += 4)
		{
			uint8_t* pRow = pLinear + y * uiRow;
			for (uint32_t x = 0; x < ui32Side; x += 4)
			{
				uint8_t* pSlot = pTwiddled + (pui32X[x] + pui32Y[y]);
				if (bToTwiddled)
				{
					Block4x4Bytes(pSlot, pRow + x, uiRow);
				}
				else
				{
					Block4x4BytesBack(pRow + x, pSlot, uiRow);
				}
			}
		}
		return;
	}
	if (N == 4 && ui32Side >= 4)
	{
		for (uint32_t y = 0; y < ui32Side; y += 4)
		{
			uint8_t* pRow = pLinear + y * uiRow;
			for (uint32_t x = 0; x < ui32Side; x += 4)
			{
				uint8_t* pSlot = pTwiddled + size_t(pui32X[x] + pui32Y[y]) * 4;
				if (bToTwiddled)
				{
					Block4x4Words(pSlot, pRow + x * 4, uiRow);
				}
				else
				{
					Block4x4WordsBack(pRow + x * 4, pSlot, uiRow);
				}
			}
		}
		return;
	}
#endif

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

template <size_t N, bool bToTwiddled> void WalkSurface(const SURFACE_WALK& sWalk)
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

	const TWIDDLE_MASKS sMasks = TwiddleMasks2D(TwiddleLog2(ui64W), TwiddleLog2(ui64H));
	uint32_t ui32SideLog2 = TwiddleLog2(ui64W < ui64H ? ui64W : ui64H);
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
	for (uint64_t ty = 0; ty < sWalk.ui32Height; ty += ui32Side)
	{
		const uint32_t ui32Rows =
		    uint32_t(sWalk.ui32Height - ty < ui32Side ? sWalk.ui32Height - ty : ui32Side);
		const uint64_t ui64BaseY = TwiddleDeposit(ty, sMasks.ui64Y);
		uint64_t ui64BaseX = 0;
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

template <bool bToTwiddled> void WalkSurfaceBySize(const SURFACE_WALK& sWalk)
{
	switch (sWalk.uiTexelBytes)
	{
	case 1: WalkSurface<1, bToTwiddled>(sWalk); break;
	case 2: WalkSurface<2, bToTwiddled>(sWalk); break;
	case 3: WalkSurface<3, bToTwiddled>(sWalk); break;
	case 4: WalkSurface<4, bToTwiddled>(sWalk); break;
	case 6: WalkSurface<6, bToTwiddled>(sWalk); break;
	case 8: WalkSurface<8, bToTwiddled>(sWalk); break;
	case 12: WalkSurface<12, bToTwiddled>(sWalk); break;
	case 16: WalkSurface<16, bToTwiddled>(sWalk); break;
	default: WalkSurface<0, bToTwiddled>(sWalk); break;
	}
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

void TwiddleTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                   size_t uiRowLength, uint32_t ui32TexelBytes)
{
	SURFACE_WALK sWalk = {const_cast<uint8_t*>(static_cast<const uint8_t*>(pvSrc)),
	                      static_cast<uint8_t*>(pvDst),
	                      ui32Width,
	                      ui32Height,
	                      uiRowLength * ui32TexelBytes,
	                      ui32TexelBytes};
	WalkSurfaceBySize<true>(sWalk);
}

void UntwiddleTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                     size_t uiRowLength, uint32_t ui32TexelBytes)
{
	SURFACE_WALK sWalk = {static_cast<uint8_t*>(pvDst),
	                      const_cast<uint8_t*>(static_cast<const uint8_t*>(pvSrc)),
	                      ui32Width,
	                      ui32Height,
	                      uiRowLength * ui32TexelBytes,
	                      ui32TexelBytes};
	WalkSurfaceBySize<false>(sWalk);
}

void TwiddleTexelsRegion(void* pvDst, const void* pvSrc, uint32_t x, uint32_t y, uint32_t ui32Width,
                         uint32_t ui32Height, uint32_t ui32Log2W, uint32_t ui32Log2H,
                         size_t uiRowLength, uint32_t ui32UnitBytes)
{
	const TWIDDLE_MASKS sMasks = TwiddleMasks2D(ui32Log2W, ui32Log2H);
	uint8_t* pDst = static_cast<uint8_t*>(pvDst);
	const uint8_t* pSrc = static_cast<const uint8_t*>(pvSrc);
	const uint64_t ui64FirstX = TwiddleDeposit(x, sMasks.ui64X);

	for (uint32_t r = 0; r < ui32Height; r++)
	{
		const uint64_t ui64Y = TwiddleDeposit(uint64_t(y) + r, sMasks.ui64Y);
		const uint8_t* pRow = pSrc + r * uiRowLength * ui32UnitBytes;
		uint64_t ui64X = ui64FirstX;
		for (uint32_t q = 0; q < ui32Width; q++)
		{
			memcpy(pDst + size_t(ui64X | ui64Y) * ui32UnitBytes, pRow + size_t(q) * ui32UnitBytes,
			       ui32UnitBytes);
			ui64X = TwiddleNext(ui64X, sMasks.ui64X);
		}
	}
}

namespace
{

template <size_t N>
void TwiddleVolumeLoop(uint8_t* pDst, const uint8_t* pSrc, uint32_t ui32Width, uint32_t ui32Height,
                       uint32_t ui32Depth, size_t uiBytes)
{
	const TWIDDLE_MASKS sMasks = TwiddleMasksVolume(
	    TwiddleVolumePad(ui32Width), TwiddleVolumePad(ui32Height), TwiddleVolumePad(ui32Depth));
	uint64_t ui64Z = 0;
	for (uint32_t z = 0; z < ui32Depth; z++)
	{
		uint64_t ui64Y = 0;
		for (uint32_t y = 0; y < ui32Height; y++)
		{
			const uint64_t ui64YZ = ui64Y | ui64Z;
			uint64_t ui64X = 0;
			for (uint32_t x = 0; x < ui32Width; x++)
			{
				MoveTexel<N>(pDst + size_t(ui64X | ui64YZ) * uiBytes, pSrc, uiBytes);
				pSrc += uiBytes;
				ui64X = TwiddleNext(ui64X, sMasks.ui64X);
			}
			ui64Y = TwiddleNext(ui64Y, sMasks.ui64Y);
		}
		ui64Z = TwiddleNext(ui64Z, sMasks.ui64Z);
	}
}

template <size_t N>
void UntwiddleVolumeLoop(uint8_t* pDst, const uint8_t* pSrc, uint32_t ui32Width,
                         uint32_t ui32Height, uint32_t ui32Depth, uint64_t ui64First,
                         uint64_t ui64End, size_t uiBytes)
{
	const TWIDDLE_MASKS sMasks = TwiddleMasksVolume(
	    TwiddleVolumePad(ui32Width), TwiddleVolumePad(ui32Height), TwiddleVolumePad(ui32Depth));
	for (uint64_t z = ui64First; z < ui64End; z++)
	{
		const uint64_t ui64Z = TwiddleDeposit(z, sMasks.ui64Z);
		uint64_t ui64Y = 0;
		for (uint32_t y = 0; y < ui32Height; y++)
		{
			const uint64_t ui64YZ = ui64Y | ui64Z;
			uint64_t ui64X = 0;
			for (uint32_t x = 0; x < ui32Width; x++)
			{
				MoveTexel<N>(pDst, pSrc + size_t(ui64X | ui64YZ) * uiBytes, uiBytes);
				pDst += uiBytes;
				ui64X = TwiddleNext(ui64X, sMasks.ui64X);
			}
			ui64Y = TwiddleNext(ui64Y, sMasks.ui64Y);
		}
	}
}

} // namespace

void TwiddleVolumeTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                         uint32_t ui32Depth, uint32_t ui32TexelBytes)
{
	uint8_t* pDst = static_cast<uint8_t*>(pvDst);
	const uint8_t* pSrc = static_cast<const uint8_t*>(pvSrc);
	switch (ui32TexelBytes)
	{
	case 1: TwiddleVolumeLoop<1>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, 1); break;
	case 2: TwiddleVolumeLoop<2>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, 2); break;
	case 4: TwiddleVolumeLoop<4>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, 4); break;
	case 8: TwiddleVolumeLoop<8>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, 8); break;
	case 16: TwiddleVolumeLoop<16>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, 16); break;
	default:
		TwiddleVolumeLoop<0>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, ui32TexelBytes);
		break;
	}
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
	uint8_t* pDst = static_cast<uint8_t*>(pvDst);
	const uint8_t* pSrc = static_cast<const uint8_t*>(pvSrc);
	switch (ui32TexelBytes)
	{
	case 1:
		UntwiddleVolumeLoop<1>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, ui32FirstSlice,
		                       ui64End, 1);
		break;
	case 2:
		UntwiddleVolumeLoop<2>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, ui32FirstSlice,
		                       ui64End, 2);
		break;
	case 4:
		UntwiddleVolumeLoop<4>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, ui32FirstSlice,
		                       ui64End, 4);
		break;
	default:
		UntwiddleVolumeLoop<0>(pDst, pSrc, ui32Width, ui32Height, ui32Depth, ui32FirstSlice,
		                       ui64End, ui32TexelBytes);
		break;
	}
}
