/*
 * Prepares one conversion between a linear image and its twiddled order and runs it on demand. The
 * constructor works out the converted size, allocates two zeroed stores and picks a start in each;
 * Fill, Copy and Run then share those two pointers without moving them. Fill has to come before
 * Copy or Run if they are to read anything but zeros.
 */
#include "twiddle_placement.h"

#include <cstdio>
#include <cstring>

#include "opencl/texture/twiddle_convert.h"

namespace
{

constexpr uint32_t kVolumeDepth = 64;

// The rectangle of the region rows: off every tile boundary, a few texels short of each edge.
constexpr uint32_t kRegionX = 5, kRegionY = 3, kRegionShortX = 21, kRegionShortY = 10;

constexpr size_t kPage = 4096;

uint8_t* PageAligned(uint8_t* p)
{
	// The outer remainder keeps an aligned pointer where it is. An address 4080 past a page moves
	// by 16, and no address moves by more than 4095.
	return p + (kPage - reinterpret_cast<uintptr_t>(p) % kPage) % kPage;
}

uint32_t TwiddleLog2Of(uint32_t v)
{
	uint32_t n = 0;
	while ((1u << n) < v)
	{
		n++;
	}
	return n;
}

bool IsVolume(Direction e)
{
	return e == kTwiddleVolume || e == kUntwiddleVolume;
}

} // namespace

PLACED_CONVERSION::PLACED_CONVERSION(const CONVERSION& sConversion) : m_sConversion(sConversion)
{
	const Direction e = sConversion.eDirection;
	const uint32_t side = sConversion.ui32Side, texel = sConversion.ui32Texel;
	const bool bRegion = e == kTwiddleRegion;
	// The unsigned subtraction needs a side above 21. Side 64 gives 43 x 54 texels, ending at x =
	// 48 and y = 57 once placed at (5, 3).
	m_ui32Width = bRegion ? side - kRegionShortX : side;
	m_ui32Height = bRegion ? side - kRegionShortY : side;
	const uint32_t d = IsVolume(e) ? kVolumeDepth : 1;
	m_uiBytes = size_t(m_ui32Width) * m_ui32Height * d * texel;
	const bool bSrcLinear = e != kUntwiddle && e != kUntwiddleVolume;
	const size_t offset = sConversion.uiOffset;
	const bool bBoth = sConversion.eSides == kBothSides;
	const size_t surface = size_t(side) * side * d * texel;
	// The extra page absorbs the alignment step and the offset is added on top, so a whole surface
	// fits behind either start, even for a region that converts fewer texels.
	m_uiStoreBytes = surface + kPage + offset;
	m_pSrcStore.reset(static_cast<uint8_t*>(calloc(m_uiStoreBytes, 1)));
	m_pDstStore.reset(static_cast<uint8_t*>(calloc(m_uiStoreBytes, 1)));
	if (!m_pSrcStore || !m_pDstStore)
	{
		fprintf(stderr, "cannot allocate two buffers of %zu bytes for %s of side %u\n", m_uiStoreBytes,
		        kDirectionNames[e], side);
		exit(1);
	}
	m_pSrc = PageAligned(m_pSrcStore.get()) + (bBoth || bSrcLinear ? offset : 0);
	m_pDst = PageAligned(m_pDstStore.get()) + (bBoth || !bSrcLinear ? offset : 0);
}

void PLACED_CONVERSION::Fill() const
{
	for (size_t i = 0; i < m_uiBytes; i++)
	{
		m_pSrc[i] = uint8_t(i * 7);
	}
}

void PLACED_CONVERSION::Copy() const
{
	memcpy(m_pDst, m_pSrc, m_uiBytes);
}

void PLACED_CONVERSION::Run() const
{
	const CONVERSION& c = m_sConversion;
	const uint32_t side = c.ui32Side, texel = c.ui32Texel;
	// Used only in the named-set branch below; region and volume conversions ignore iSet.
	const TWIDDLE_KERNELS eKernels = TWIDDLE_KERNELS(c.iSet);
	switch (c.eDirection)
	{
	case kTwiddleVolume: TwiddleVolumeTexels(m_pDst, m_pSrc, side, side, kVolumeDepth, texel); break;
	case kUntwiddleVolume:
		UntwiddleVolumeTexels(m_pDst, m_pSrc, side, side, kVolumeDepth, 0, kVolumeDepth, texel);
		break;
	case kTwiddleRegion:
		TwiddleTexelsRegion(m_pDst, m_pSrc, kRegionX, kRegionY, m_ui32Width, m_ui32Height,
		                    TwiddleLog2Of(side), TwiddleLog2Of(side), m_ui32Width, texel);
		break;
	case kTwiddle:
	case kUntwiddle:
	{
		const bool bTwiddle = c.eDirection == kTwiddle;
		if (c.iSet == kBestSet)
		{
			(bTwiddle ? TwiddleTexels : UntwiddleTexels)(m_pDst, m_pSrc, side, side, side, texel);
		}
		else
		{
			(bTwiddle ? TwiddleTexelsWith : UntwiddleTexelsWith)(eKernels, m_pDst, m_pSrc, side, side,
			                                                     side, texel);
		}
		break;
	}
	}
}
