// Counts the loads that a store buffer checking only an address's low 12 bits would hold up, in
// a memory trace of texture_alias_trace as valgrind's lackey prints it (--trace-mem=yes): lines
// " L addr,size", " S addr,size" and " M addr,size" in program order, instruction lines and
// valgrind's own lines besides, and texture_alias_trace's line "alias-mark 0x... source 0x...
// bytes N destination 0x... bytes N".
//
// Some cores compare a load's address with the stores still waiting in their store buffer by the
// low 12 bits only; a load whose bytes fall on a waiting store's bytes modulo 4096, but at
// another address, waits as if it read that store. The model keeps the last stores of the trace
// as that buffer (a copy that misses the caches keeps it full) and, for each load, finds the
// nearest older store that it meets so; a load that reads a store's own bytes is forwarded, not
// held up, and is not counted. Between the two marker loads it counts the loads, the stores and
// the loads held up with the buffer at 1 to 72 stores, each per KiB moved (bytes stored into the
// destination), and, at 56 stores (or the second number given), which sides the held loads and
// the stores holding them are on: the source or elsewhere (a stage), the destination or elsewhere.
// Given a number of loads, it stops after that many (the tracer stops with it): the conversions
// repeat one pattern over a whole surface, and a few million loads show it.
//
//   valgrind --tool=lackey --trace-mem=yes --log-fd=3 texture_alias_trace ... 3>&1 |
//       store_alias_model [LOADS [SIDES_STORES]]
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace
{

constexpr uint64_t kPage = 4096;
constexpr int kWindows[] = {1, 2, 4, 8, 16, 32, 56, 72};
constexpr int kDepth = 72;

struct ACCESS
{
	uint64_t ui64Address;
	uint64_t ui64Size;
	bool bOnSide;  // a load from the source, a store into the destination
};

// Whether two byte ranges meet modulo a page.
bool MeetModuloPage(const ACCESS& a, const ACCESS& b)
{
	const uint64_t ui64Delta = (b.ui64Address - a.ui64Address) % kPage;
	return ui64Delta < a.ui64Size || kPage - ui64Delta < b.ui64Size;
}

bool Meet(const ACCESS& a, const ACCESS& b)
{
	return a.ui64Address < b.ui64Address + b.ui64Size && b.ui64Address < a.ui64Address + a.ui64Size;
}

class STORE_BUFFER
{
public:
	void Store(const ACCESS& s)
	{
		m_asStores[m_uiNext % kDepth] = s;
		m_uiNext++;
	}

	// The distance (1 = the newest store) of the nearest waiting store that the load meets only
	// modulo a page, or 0; a store whose own bytes the load reads first ends the search.
	int Held(const ACCESS& l, const ACCESS** ppsStore) const
	{
		const size_t uiCount = m_uiNext < kDepth ? m_uiNext : kDepth;
		for (size_t i = 1; i <= uiCount; i++)
		{
			const ACCESS& s = m_asStores[(m_uiNext - i) % kDepth];
			if (MeetModuloPage(l, s))
			{
				*ppsStore = &s;
				return Meet(l, s) ? 0 : int(i);
			}
		}
		return 0;
	}

private:
	ACCESS m_asStores[kDepth] = {};
	size_t m_uiNext = 0;
};

struct SPAN
{
	uint64_t ui64Start = 0, ui64Bytes = 0;
	bool Holds(uint64_t a) const { return a >= ui64Start && a - ui64Start < ui64Bytes; }
};

} // namespace

int main(int argc, char** argv)
{
	const uint64_t ui64Limit = argc > 1 ? strtoull(argv[1], nullptr, 10) : 0;
	const int iSidesWindow = argc > 2 ? std::clamp(atoi(argv[2]), 1, kDepth) : 56;
	uint64_t ui64Mark = 0;
	SPAN sSource, sDestination;
	int iMarks = 0;
	uint64_t ui64Loads = 0, ui64Stores = 0, ui64Moved = 0;
	uint64_t aui64Held[std::size(kWindows)] = {};
	uint64_t aui64Sides[2][2] = {};  // [load from the source][store into the destination]
	STORE_BUFFER sBuffer;
	char acLine[256];
	while (iMarks < 2 && (ui64Limit == 0 || ui64Loads < ui64Limit) && fgets(acLine, sizeof acLine, stdin))
	{
		if (ui64Mark == 0)
		{
			sscanf(acLine,
			       "alias-mark %" SCNx64 " source %" SCNx64 " bytes %" SCNu64 " destination %" SCNx64
			       " bytes %" SCNu64,
			       &ui64Mark, &sSource.ui64Start, &sSource.ui64Bytes, &sDestination.ui64Start,
			       &sDestination.ui64Bytes);
			continue;
		}
		const char cKind = acLine[0] == ' ' ? acLine[1] : 0;
		if (cKind != 'L' && cKind != 'S' && cKind != 'M')
		{
			continue;
		}
		char* pEnd = nullptr;
		ACCESS a;
		a.ui64Address = strtoull(acLine + 3, &pEnd, 16);
		a.ui64Size = *pEnd == ',' ? strtoull(pEnd + 1, nullptr, 10) : 0;
		if (cKind == 'L' && a.ui64Address == ui64Mark)
		{
			iMarks++;
			continue;
		}
		if (iMarks == 0 || a.ui64Size == 0)
		{
			continue;
		}
		if (cKind != 'S')
		{
			ui64Loads++;
			a.bOnSide = sSource.Holds(a.ui64Address);
			const ACCESS* psStore = nullptr;
			const int iHeld = sBuffer.Held(a, &psStore);
			for (size_t w = 0; w < std::size(kWindows); w++)
			{
				aui64Held[w] += iHeld > 0 && iHeld <= kWindows[w];
			}
			if (iHeld > 0 && iHeld <= iSidesWindow)
			{
				aui64Sides[a.bOnSide][psStore->bOnSide]++;
			}
		}
		if (cKind != 'L')
		{
			ui64Stores++;
			a.bOnSide = sDestination.Holds(a.ui64Address);
			sBuffer.Store(a);
			ui64Moved += a.bOnSide ? a.ui64Size : 0;
		}
	}
	if (ui64Moved == 0)
	{
		fprintf(stderr, "store_alias_model: the trace has no marked run that writes its destination\n");
		return 1;
	}
	const double dKiB = double(ui64Moved) / 1024;
	printf("KiB %.0f loads/KiB %.2f stores/KiB %.2f held/KiB", dKiB, ui64Loads / dKiB, ui64Stores / dKiB);
	for (size_t w = 0; w < std::size(kWindows); w++)
	{
		printf(" @%d:%.3f", kWindows[w], aui64Held[w] / dKiB);
	}
	printf(" | @%d source<-destination %.3f source<-other %.3f other<-destination %.3f other<-other %.3f\n",
	       iSidesWindow, aui64Sides[1][1] / dKiB, aui64Sides[1][0] / dKiB, aui64Sides[0][1] / dKiB,
	       aui64Sides[0][0] / dKiB);
	return 0;
}
