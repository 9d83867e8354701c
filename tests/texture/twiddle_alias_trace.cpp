// Runs one texture conversion, or memcpy of the same bytes, once over buffers placed as
// texture_benchmark places them, for a memory tracer (tools/alias_trace.sh runs it under
// valgrind's lackey and reads the trace with store_alias_model). A load of a marker word comes
// before and after the run; the marker's address and where the source's and destination's bytes
// lie go to standard output first (the tracer's log is to go to the same pipe), so that the model can tell the run's accesses from the
// set-up's, count the bytes it has moved and tell which side an access is on.
//
//   texture_alias_trace DIRECTION SIDE TEXEL [offset:N | host_offset:N] [copy]
//
// DIRECTION is twiddle, untwiddle, twiddle_region, twiddle_volume or untwiddle_volume; the
// placement is as texture_benchmark's rows name it (none: both sides on a page); "copy" runs
// memcpy instead of the conversion.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "twiddle_placement.h"

namespace
{

volatile uint64_t g_ui64Mark;

void Mark()
{
	(void)g_ui64Mark;
}

bool ParsePlacement(const std::string& s, size_t* puiOffset, Sides* peSides)
{
	for (const auto& [prefix, eSides] : {std::pair{std::string("offset:"), kBothSides},
	                                     std::pair{std::string("host_offset:"), kHostSide}})
	{
		if (s.compare(0, prefix.size(), prefix) == 0)
		{
			*puiOffset = strtoul(s.c_str() + prefix.size(), nullptr, 10);
			*peSides = eSides;
			return *puiOffset < 4096;
		}
	}
	return false;
}

} // namespace

int main(int argc, char** argv)
{
	CONVERSION c{kTwiddle, 0, 0, kBestSet, 0, kBothSides};
	bool bDirection = false;
	const bool bCopy = argc > 4 && strcmp(argv[argc - 1], "copy") == 0;
	argc -= bCopy;
	if (argc == 4 || argc == 5)
	{
		for (int i = 0; i < int(std::size(kDirectionNames)); i++)
		{
			if (strcmp(argv[1], kDirectionNames[i]) == 0)
			{
				c.eDirection = Direction(i);
				bDirection = true;
			}
		}
		c.ui32Side = uint32_t(strtoul(argv[2], nullptr, 10));
		c.ui32Texel = uint32_t(strtoul(argv[3], nullptr, 10));
	}
	const bool bSide = c.ui32Side >= 32 && c.ui32Side <= 8192 && (c.ui32Side & (c.ui32Side - 1)) == 0;
	const bool bTexel = c.ui32Texel >= 1 && c.ui32Texel <= 16 && (c.ui32Texel & (c.ui32Texel - 1)) == 0;
	if (!bDirection || !bSide || !bTexel || (argc == 5 && !ParsePlacement(argv[4], &c.uiOffset, &c.eSides)))
	{
		fprintf(stderr,
		        "usage: %s twiddle|untwiddle|twiddle_region|twiddle_volume|untwiddle_volume SIDE "
		        "TEXEL [offset:N|host_offset:N] [copy]\n",
		        argv[0]);
		return 2;
	}
	const PLACED_CONVERSION sPlaced(c);
	printf("alias-mark 0x%" PRIxPTR " source 0x%" PRIxPTR " bytes %zu destination 0x%" PRIxPTR
	        " bytes %zu\n",
	       reinterpret_cast<uintptr_t>(&g_ui64Mark), reinterpret_cast<uintptr_t>(sPlaced.Source()),
	       sPlaced.SourceBytes(), reinterpret_cast<uintptr_t>(sPlaced.Destination()),
	       sPlaced.DestinationBytes());
	fflush(stdout);
	Mark();
	if (bCopy)
	{
		sPlaced.Copy();
	}
	else
	{
		sPlaced.Run();
	}
	Mark();
	return 0;
}
