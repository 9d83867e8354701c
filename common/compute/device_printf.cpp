// Device printf decoder; see device_printf.h. Each conversion is rebuilt from the format
// text so that what reaches the C formatter always matches the one argument we pass and is defined
// for its conversion: flags, width and precision are kept (in that order; width and precision no
// larger than the text one element may print, so that a huge one costs nothing and prints the
// same) where the conversion defines them, '*' and foreign length modifiers are dropped (they
// would make vsnprintf read arguments that are not there), 'h' and "hh" stay on d, i, o, u, x and
// X only, 64-bit integers get "ll", %n is never formatted and a missing %s string prints as
// "(null)". A vector conversion takes 2, 3, 4, 8 or 16 elements; any other count ends the record.
#include "common/compute/device_printf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "svcbridge.h"

namespace
{

const char* const kSignature = "uint32_t PrintBufferBinding(uint32_t *, char *const *, uint32_t)";

// The argument words of one record, bounded by the caller's word count.
struct Cursor
{
	const uint32_t* pui32Words;
	uint32_t ui32Count;
	uint32_t ui32Next = 0;
	bool bStop = false; // the record ends here (malformed)

	bool Read(uint32_t* pui32Value)
	{
		if (ui32Next >= ui32Count)
		{
			LMCSRVDebugPrintf(2, "", 0, "%s: printf record runs past the end of the buffer", kSignature);
			bStop = true;
			return false;
		}
		*pui32Value = pui32Words[ui32Next++];
		return true;
	}
	uint32_t Bytes() const { return ui32Next * 4u; }
};

struct Table
{
	char* const* ppszStrings;
	uint32_t ui32Count;
	// Index word of %s: 0 and 1 and anything beyond the table give no string.
	const char* Lookup(uint32_t k) const
	{
		if (k < 2 || k > ui32Count || ppszStrings == nullptr) return nullptr;
		return ppszStrings[k - 1];
	}
};

bool IsFloatConv(char c) { return std::strchr("AEFGaefg", c) != nullptr && c != '\0'; }
bool IsIntConv(char c) { return std::strchr("Xcdinopux", c) != nullptr && c != '\0'; }

const char* LongForm(char c)
{
	switch (c)
	{
	case 'X':
	case 'p': return "llX";
	case 'd':
	case 'i': return "lld";
	case 'o': return "llo";
	case 'u': return "llu";
	case 'x': return "llx";
	default: return nullptr;
	}
}

// The text one element may print; what vsnprintf writes beyond it is cut.
constexpr uint32_t kElementText = 256;
// Precisions from this on print the same first 255 characters (the exact digits of a float and
// then zeros; a 64-bit integer's 22 digits or fewer after 255 leading zeros; 255 characters of a
// string), and so do widths from this on, whatever the text a capped precision gives (at most a
// float's 39 integer digits, sign, point and kPrecisionCap decimals before 255 padding
// characters).
constexpr uint32_t kPrecisionCap = 512;
constexpr uint32_t kWidthCap = 1024;

// A decimal number of the conversion at *pi (advanced past its digits), saturated at uLimit.
uint32_t SpecNumber(const std::string& t, size_t* pi, size_t n, uint32_t uLimit)
{
	uint32_t v = 0;
	while (*pi < n && t[*pi] >= '0' && t[*pi] <= '9')
	{
		v = static_cast<uint32_t>(std::min<uint64_t>(uLimit, uint64_t{v} * 10u + static_cast<uint32_t>(t[*pi] - '0')));
		++*pi;
	}
	return v;
}

// What the C formatter defines for a conversion beyond width and the '-', '+' and ' ' flags.
struct ConversionRules
{
	const char* pszConversions;
	bool bAlternate; // the '#' flag
	bool bZero;      // the '0' flag
	bool bPrecision;
	bool bShort; // the 'h' and "hh" lengths
};
constexpr ConversionRules kConversionRules[] = {
	{"diu", false, true, true, true},
	{"oxX", true, true, true, true},
	{"AEFGaefg", true, true, true, false},
	{"s", false, false, true, false},
	{"cnp", false, false, false, false}, // 'n' is never formatted
};

const ConversionRules& RulesOf(char cConv)
{
	for (const ConversionRules& r : kConversionRules)
		if (std::strchr(r.pszConversions, cConv) != nullptr) return r;
	return kConversionRules[4]; // not reached: every conversion character is in the table
}

// Flags, width, precision and 'h' modifiers as collected from a conversion, in the order the C
// formatter reads them, with width and precision capped (see kWidthCap), and only those the
// conversion defines (sRules; bShort false drops 'h').
std::string CanonicalFlags(const std::string& flags, const ConversionRules& sRules, bool bShort)
{
	std::string out;
	size_t i = 0;
	const size_t n = flags.size();
	for (; i < n && std::strchr("-+ #0", flags[i]) != nullptr && flags[i] != '\0'; ++i)
	{
		if ((flags[i] == '#' && !sRules.bAlternate) || (flags[i] == '0' && !sRules.bZero)) continue;
		out.push_back(flags[i]);
	}
	if (i < n && flags[i] >= '1' && flags[i] <= '9') out += std::to_string(SpecNumber(flags, &i, n, kWidthCap));
	if (i < n && flags[i] == '.')
	{
		++i;
		const uint32_t ui32Precision = SpecNumber(flags, &i, n, kPrecisionCap);
		if (sRules.bPrecision) out += '.' + std::to_string(ui32Precision);
	}
	if (bShort && sRules.bShort)
	{
		uint32_t h = 0;
		for (; i < n; ++i)
			if (flags[i] == 'h' && h < 2) ++h;
		out.append(h, 'h');
	}
	return out;
}

bool IsVectorCount(uint32_t n) { return n == 2 || n == 3 || n == 4 || n == 8 || n == 16; }

void Append(std::string* psOut, const char* pszConversion, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* psOut, const char* pszConversion, ...)
{
	char acText[kElementText];
	va_list ap;
	va_start(ap, pszConversion);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	int iLen = std::vsnprintf(acText, sizeof(acText), pszConversion, ap);
#pragma GCC diagnostic pop
	va_end(ap);
	if (iLen > 0) psOut->append(acText, std::strlen(acText));
}

// Formats text t, consuming argument words from the cursor; returns the argument bytes consumed.
uint32_t FormatText(Cursor* psCur, const Table& sTable, const std::string& t, std::string* psOut)
{
	if (t.empty()) return 0;
	const size_t p = t.find('%');
	if (p == std::string::npos)
	{
		psOut->append(t);
		return 0;
	}
	if (p + 1 == t.size()) return 0; // a lone trailing '%': nothing of this text is written
	if (t[p + 1] == '%')
	{
		psOut->append(t, 0, p);
		psOut->push_back('%');
		return FormatText(psCur, sTable, t.substr(p + 2), psOut);
	}
	const size_t n = std::min(t.find('%', p + 1), t.size());
	psOut->append(t, 0, p);

	const uint32_t ui32Start = psCur->Bytes();
	uint32_t ui32Elements = 1;
	bool bVector = false;
	std::string countText; // the digits of a vector count
	uint32_t ui32Size = 0;
	size_t conv = std::string::npos;
	std::string flags; // flags, width, precision and 'h' modifiers, in order
	for (size_t i = p + 1; i < n; ++i)
	{
		const char c = t[i];
		if (c == 'v' && i + 1 < n && t[i + 1] >= '0' && t[i + 1] <= '9')
		{
			size_t d = i + 1;
			ui32Elements = SpecNumber(t, &d, n, UINT32_MAX);
			bVector = true;
			countText.assign(t, i + 1, d - i - 1);
			i = d - 1;
			if (i + 2 < n && t[i + 1] == 'h' && t[i + 2] == 'l') i += 2;
			continue;
		}
		if (IsFloatConv(c) || c == 's')
		{
			conv = i;
			break;
		}
		if (IsIntConv(c))
		{
			conv = i;
			if (!psCur->Read(&ui32Size)) return psCur->Bytes() - ui32Start;
			break;
		}
		if (std::strchr("-+ #0123456789.h", c) != nullptr) flags.push_back(c);
	}
	if (conv == std::string::npos)
	{
		// No conversion character: the segment is plain text.
		psOut->append(t, p, n - p);
		return n < t.size() ? FormatText(psCur, sTable, t.substr(n), psOut) : 0;
	}
	const char cConv = t[conv];
	if (ui32Size == 8 && LongForm(cConv) == nullptr)
	{
		LMCSRVDebugPrintf(2, "", 0, "Unhandled printf format specifier");
		psCur->bStop = true;
		return psCur->Bytes() - ui32Start;
	}
	if (bVector && !IsVectorCount(ui32Elements))
	{
		LMCSRVDebugPrintf(2, "", 0, "Unhandled printf vector size %s", countText.c_str());
		psCur->bStop = true;
		return psCur->Bytes() - ui32Start;
	}

	// A 64-bit integer is formatted by its "ll" form (and takes no 'h').
	const char* pszLong = ui32Size == 8 ? LongForm(cConv) : nullptr;
	std::string conversion = "%";
	conversion += CanonicalFlags(flags, RulesOf(pszLong != nullptr ? pszLong[2] : cConv), pszLong == nullptr);
	if (pszLong != nullptr)
		conversion += pszLong;
	else
		conversion.push_back(cConv);

	for (uint32_t e = 0; e < ui32Elements; ++e)
	{
		if (e != 0) psOut->push_back(',');
		uint32_t ui32Lo = 0;
		uint32_t ui32Hi = 0;
		if (IsFloatConv(cConv))
		{
			if (!psCur->Read(&ui32Lo)) break;
			float f;
			std::memcpy(&f, &ui32Lo, sizeof(f));
			Append(psOut, conversion.c_str(), static_cast<double>(f));
			continue;
		}
		if (cConv == 's')
		{
			if (!psCur->Read(&ui32Lo)) break;
			const char* psz = sTable.Lookup(ui32Lo);
			Append(psOut, conversion.c_str(), psz != nullptr ? psz : "(null)");
			continue;
		}
		if (ui32Size != 1 && ui32Size != 2 && ui32Size != 4 && ui32Size != 8)
		{
			LMCSRVDebugPrintf(2, "", 0, "Unknown data size found while reading printf buffer.");
			psCur->bStop = true;
			psCur->ui32Next = 0; // the record counts as its id word only
			return 0;
		}
		if (!psCur->Read(&ui32Lo)) break;
		if (ui32Size == 8 && !psCur->Read(&ui32Hi)) break;
		if (cConv == 'n') continue; // consumed, never formatted: it would store through the value
		if (ui32Size == 8)
		{
			const unsigned long long v = (static_cast<unsigned long long>(ui32Hi) << 32) | ui32Lo;
			if (cConv == 'p')
				Append(psOut, ("0x" + conversion).c_str(), v);
			else
				Append(psOut, conversion.c_str(), v);
			continue;
		}
		const uint32_t v = ui32Size == 1 ? (ui32Lo & 0xFFu) : ui32Size == 2 ? (ui32Lo & 0xFFFFu) : ui32Lo;
		if (cConv == 'p')
			Append(psOut, conversion.c_str(), reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
		else
			Append(psOut, conversion.c_str(), v);
	}
	if (psCur->bStop) return psCur->Bytes() - ui32Start;

	psOut->append(t, conv + 1, n - conv - 1);
	uint32_t ui32Bytes = psCur->Bytes() - ui32Start;
	if (n < t.size())
	{
		const uint32_t ui32Before = psCur->Bytes();
		FormatText(psCur, sTable, t.substr(n), psOut);
		ui32Bytes += psCur->Bytes() - ui32Before;
	}
	return ui32Bytes;
}

} // namespace

uint32_t DevicePrintfFormatRecord(const uint32_t* psRecord, uint32_t ui32Words,
                                  char* const* ppszStrings, uint32_t ui32Strings, std::string* psOut)
{
	if (psRecord == nullptr || ui32Words == 0) return 0;
	const uint32_t ui32IdPlus1 = psRecord[0];
	if (ui32IdPlus1 == 0)
	{
		LMCSRVDebugPrintf(2, "", 0, "%s: Assertion `%s' failed.", kSignature, "stringId+1");
		return 4;
	}
	const uint32_t ui32Id = ui32IdPlus1 - 1;
	if (ui32Id >= ui32Strings || ppszStrings == nullptr)
	{
		LMCSRVDebugPrintf(2, "", 0, "%s: Assertion `%s' failed.", kSignature, "stringId < nStrings");
		return 4;
	}
	const std::string sFormat = ppszStrings[ui32Id] != nullptr ? ppszStrings[ui32Id] : "";
	Cursor sCur{psRecord + 1, ui32Words - 1};
	FormatText(&sCur, Table{ppszStrings, ui32Strings}, sFormat, psOut);
	return 4 + sCur.Bytes();
}

uint32_t PrintBufferBinding(const uint32_t* psRecord, uint32_t ui32Words, char* const* ppszStrings,
                            uint32_t ui32Strings)
{
	std::string sText;
	const uint32_t ui32Bytes = DevicePrintfFormatRecord(psRecord, ui32Words, ppszStrings, ui32Strings, &sText);
	if (!sText.empty()) std::printf("%s", sText.c_str());
	return ui32Bytes;
}

void DevicePrintfFlushBuffer(const uint32_t* pui32Buffer, uint32_t ui32Bytes,
                             char* const* ppszStrings, uint32_t ui32Strings)
{
	if (pui32Buffer == nullptr) return;
	const uint32_t ui32ChunkWords = DEVICE_PRINTF_CHUNK_BYTES / 4u;
	const uint32_t ui32End = ui32Bytes / 4u;
	uint32_t ui32Pos = 1;
	while (ui32Pos < ui32End)
	{
		if (pui32Buffer[ui32Pos] != 0)
		{
			const uint32_t ui32Used =
				PrintBufferBinding(pui32Buffer + ui32Pos, ui32End - ui32Pos, ppszStrings, ui32Strings);
			ui32Pos += (ui32Used + 3u) / 4u;
		}
		else
		{
			ui32Pos = (ui32Pos / ui32ChunkWords + 1u) * ui32ChunkWords;
			std::fflush(stdout);
		}
	}
	std::fflush(stdout);
}
