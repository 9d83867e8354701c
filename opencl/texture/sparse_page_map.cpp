// Pages of a mapped range that a twiddled surface's tiles touch; see vlt_twiddle.h.
//
// The flag array covers the mapped range from its start, where the surface begins at the byte
// offset; its length is the page count of offset plus surface bytes. A flag that would fall past
// that length (a span reaching beyond the surface) is refused rather than written.
#include "opencl/texture/twiddle_order.h"
#include "opencl/texture/vlt_twiddle.h"
#include "svcbridge.h"

namespace
{

struct PAGE_TILE
{
	uint32_t ui32TexelsPerPage;
	uint32_t ui32Width;
	uint32_t ui32Height;
};

constexpr PAGE_TILE kPageTiles[] = {
    {16, 1, 1},     {64, 8, 8},     {256, 16, 16},   {512, 16, 32},     {1024, 32, 32},
    {2048, 32, 64}, {4096, 64, 64}, {8192, 64, 128}, {16384, 128, 128}, {65536, 256, 256},
};

} // namespace

int CalculateNPOTTwiddleSparsePageMap(uint32_t ui32PageSize, uint32_t ui32BytesPerTexel,
                                      uint32_t ui32Width, uint32_t ui32Height,
                                      uint64_t ui64ByteOffset, uint32_t ui32Span, int bClear,
                                      uint32_t* pui32PageCount, uint32_t* pui32PageFlags,
                                      uint32_t* pui32LastPage)
{
	if (ui32PageSize == 0 || ui32BytesPerTexel == 0)
	{
		return 0;
	}

	const uint64_t ui64Wp = ui32Width == 0 ? 0 : TwiddleRoundUpPow2(ui32Width);
	const uint64_t ui64Hp = ui32Height == 0 ? 0 : TwiddleRoundUpPow2(ui32Height);
	uint64_t ui64Texels, ui64Bytes, ui64End;
	if (__builtin_mul_overflow(ui64Wp, ui64Hp, &ui64Texels) ||
	    __builtin_mul_overflow(ui64Texels, uint64_t(ui32BytesPerTexel), &ui64Bytes) ||
	    __builtin_add_overflow(ui64Bytes, ui64ByteOffset, &ui64End) ||
	    ui64End > UINT64_MAX - ui32PageSize)
	{
		return 0;
	}
	const uint64_t ui64Pages = (ui64End + ui32PageSize - 1) / ui32PageSize;
	if (ui64Pages > UINT32_MAX)
	{
		return 0;
	}

	if (bClear && ui64Pages > 0)
	{
		for (uint64_t p = 0; p < ui64Pages; p++)
		{
			pui32PageFlags[p] = 0;
		}
	}

	const uint32_t ui32TexelsPerPage = ui32PageSize / ui32BytesPerTexel;
	const PAGE_TILE* psTile = nullptr;
	for (const PAGE_TILE& sTile : kPageTiles)
	{
		if (sTile.ui32TexelsPerPage == ui32TexelsPerPage)
		{
			psTile = &sTile;
		}
	}
	if (ui32TexelsPerPage == 16 && ui32BytesPerTexel != 256)
	{
		return 0;
	}
	if (psTile == nullptr)
	{
		LMCSRVDebugPrintf(2, "", 0, "CalculateNPOTTwiddleSparsePageMap: Unknown page size");
		return 0;
	}

	const TWIDDLE_MASKS sMasks = TwiddleMasks2D(TwiddleLog2(ui64Wp), TwiddleLog2(ui64Hp));
	// Two passes: the first only finds the last page a tile reaches, so that a refusal leaves
	// the flags as the clear step left them.
	for (int iPass = 0; iPass < 2; iPass++)
	{
		for (uint64_t y = 0; y < ui32Height; y += psTile->ui32Height)
		{
			for (uint64_t x = 0; x < ui32Width; x += psTile->ui32Width)
			{
				const uint64_t b = ui64ByteOffset + ui32BytesPerTexel * TwiddleIndex(sMasks, x, y);
				const uint64_t ui64First = b / ui32PageSize;
				uint64_t ui64SpanEnd = b;
				const bool bWraps = __builtin_add_overflow(b, uint64_t(ui32Span), &ui64SpanEnd);
				const uint64_t ui64Last =
				    ui32Span != 0 ? (ui64SpanEnd - 1) / ui32PageSize : ui64First;
				if (iPass == 0)
				{
					if (bWraps || ui64Last >= ui64Pages)
					{
						return 0;
					}
					continue;
				}
				pui32PageFlags[ui64First] = 1;
				pui32PageFlags[ui64Last] = 1;
			}
		}
	}

	uint32_t ui32Count = 0, ui32LastPage = 0;
	for (uint64_t p = 0; p < ui64Pages; p++)
	{
		if (pui32PageFlags[p] == 1)
		{
			ui32Count++;
			ui32LastPage = uint32_t(p);
		}
	}
	*pui32PageCount = ui32Count;
	*pui32LastPage = ui32LastPage;
	return 1;
}
