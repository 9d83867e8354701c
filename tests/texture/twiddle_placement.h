// One texture conversion over buffers placed as an application or a sub-allocation places them,
// shared by texture_benchmark (which times it beside memcpy of the same bytes) and
// texture_alias_trace (which runs it once under a memory tracer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "opencl/texture/twiddle_kernels.h"

enum Direction
{
	kTwiddle,
	kUntwiddle,
	kTwiddleRegion,  // a rectangle off the surface's tiles, through the region entry point
	kTwiddleVolume,  // side x side x kVolumeDepth texels, through the volume entry points
	kUntwiddleVolume
};

constexpr const char* kDirectionNames[] = {"twiddle", "untwiddle", "twiddle_region", "twiddle_volume",
                                           "untwiddle_volume"};

// Where the two sides start past a page: both at the offset, or only the linear (host) one.
enum Sides
{
	kBothSides,
	kHostSide
};

// The public entry points rather than a named kernel set.
constexpr int kBestSet = -1;

struct CONVERSION
{
	Direction eDirection;
	uint32_t ui32Side;
	uint32_t ui32Texel;
	int iSet;  // a TWIDDLE_KERNELS value, or kBestSet
	size_t uiOffset;
	Sides eSides;
};

// The conversion's buffers, both starting where the conversion's placement says (the offset past
// a page, the twiddled side on the page when only the host side is off it). They start zeroed
// (fresh pages from calloc, which a memory tracer sees no store to); Fill gives the source a
// pattern, as a benchmark needs so that its reads reach memory of its own. Bytes is what memcpy
// moves to compare: the converted texels' bytes.
class PLACED_CONVERSION
{
public:
	explicit PLACED_CONVERSION(const CONVERSION& sConversion);

	void Fill() const;

	// Runs the conversion once, source to destination.
	void Run() const;
	// The same bytes with memcpy, over the same buffers.
	void Copy() const;

	size_t Bytes() const { return m_uiBytes; }
	// Where the two sides' bytes lie: the run reads nothing outside the source's and writes nothing
	// outside the destination's.
	const uint8_t* Source() const { return m_pSrc; }
	size_t SourceBytes() const { return m_uiStoreBytes - size_t(m_pSrc - m_pSrcStore.get()); }
	const uint8_t* Destination() const { return m_pDst; }
	size_t DestinationBytes() const { return m_uiStoreBytes - size_t(m_pDst - m_pDstStore.get()); }

private:
	CONVERSION m_sConversion;
	uint32_t m_ui32Width, m_ui32Height;
	size_t m_uiBytes;
	struct FREE
	{
		void operator()(uint8_t* p) const { free(p); }
	};
	size_t m_uiStoreBytes;
	std::unique_ptr<uint8_t, FREE> m_pSrcStore, m_pDstStore;
	uint8_t* m_pSrc;
	uint8_t* m_pDst;
};
