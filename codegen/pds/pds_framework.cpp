// Data-sequencer generator framework: the word packers, constant-slot allocators and status
// names shared by every program generator. Pure functions; no allocation, no state.
#include "pds/pds_framework.h"

const char* PDSStatusName(PDS_STATUS eStatus)
{
	switch (eStatus)
	{
	case PDS_STATUS_OK: return "PDS_STATUS_OK";
	case PDS_STATUS_BAD_COUNT: return "PDS_STATUS_BAD_COUNT";
	case PDS_STATUS_BAD_VALUE: return "PDS_STATUS_BAD_VALUE";
	case PDS_STATUS_DATA_TOO_LARGE: return "PDS_STATUS_DATA_TOO_LARGE";
	case PDS_STATUS_TOO_MANY_TEMPS: return "PDS_STATUS_TOO_MANY_TEMPS";
	case PDS_STATUS_BAD_COMBINATION: return "PDS_STATUS_BAD_COMBINATION";
	}
	return "PDS_STATUS_UNKNOWN";
}

uint32_t PDSEncodeDMA(uint32_t* pui32Control, uint32_t* pui32Address, uint32_t ui32DestRegister,
                      uint32_t ui32SizeDwords, uint32_t ui32AddressLow, uint32_t ui32AddressHigh)
{
	using namespace pds_dmactl;
	*pui32Control = SHARED.Pack(1) | DEST.Pack(ui32DestRegister) | SIZE.Pack(ui32SizeDwords);
	pui32Address[0] = ui32AddressLow;
	pui32Address[1] = ui32AddressHigh;
	return 1;
}

void PDSEncodeVSCTask(uint32_t aui32Task[2], uint64_t ui64CodeAddress, uint32_t ui32Temps,
                      uint32_t ui32SampleRate, uint32_t ui32Flag)
{
	using namespace pds_task;
	aui32Task[0] = static_cast<uint32_t>(ui64CodeAddress) & ADDRESS_MASK;
	// Units of four temporaries, rounded up; the field wraps modulo 64 units by design.
	const uint32_t ui32Units = ui32Temps == 0 ? 0u : (((2u * ui32Temps + 6u) & 0x1F8u) >> 3);
	aui32Task[1] = TEMPS.Pack(ui32Units) | SAMPLE_RATE.Pack(ui32SampleRate) | FLAG.Pack(ui32Flag);
}

uint64_t PDSEncodeLoad64(uint32_t ui32Dest, uint32_t ui32Count, uint64_t ui64AddressDwords,
                         uint32_t bLast)
{
	using namespace pds_load;
	const uint64_t ui64Bytes = ui64AddressDwords << 2;
	const uint32_t ui32High = ADDR_HI.Pack(static_cast<uint32_t>(ui64Bytes >> 32) & 0xFFu) |
	                          B_COUNT.Pack(ui32Count & 7u) | NOT_LAST.Pack(bLast ? 0u : 1u) |
	                          B_DEST.Pack(ui32Dest & 0x1Fu);
	return (static_cast<uint64_t>(ui32High) << 32) | static_cast<uint32_t>(ui64Bytes);
}

uint64_t PDSEncodeLoad32(uint32_t ui32Dest, uint32_t ui32Count, uint64_t ui64AddressDwords,
                         uint32_t bLast)
{
	using namespace pds_load;
	const uint64_t ui64Bytes = ui64AddressDwords << 2;
	const uint32_t ui32High = ADDR_HI.Pack(static_cast<uint32_t>(ui64Bytes >> 32) & 0xFFu) |
	                          A_COUNT.Pack(ui32Count & 0xFu) | NOT_LAST.Pack(bLast ? 0u : 1u) |
	                          A_DEST.Pack(ui32Dest & 0x3Fu);
	return (static_cast<uint64_t>(ui32High) << 32) | static_cast<uint32_t>(ui64Bytes);
}

uint32_t PDSAllocConst32(uint32_t* pui32Data, uint32_t ui32Value, uint32_t* pui32Next)
{
	const uint32_t ui32Index = *pui32Next;
	*pui32Next = ui32Index + 1;
	pui32Data[ui32Index] = ui32Value;
	return ui32Index;
}

uint32_t PDSAllocConst64(uint32_t* pui32Data, uint32_t ui32Low, uint32_t ui32High,
                         uint32_t* pui32Next)
{
	const uint32_t ui32Index = (*pui32Next + 1u) & ~1u;
	*pui32Next = ui32Index + 2;
	pui32Data[ui32Index] = ui32Low;
	pui32Data[ui32Index + 1] = ui32High;
	return ui32Index;
}
