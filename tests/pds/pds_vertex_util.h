// Builders of vertex-program descriptions shared by the vertex program tests.
#pragma once

#include <memory>

#include "pds/pds_programs.h"

namespace pdstest
{
inline std::unique_ptr<PDS_VERTEX_SHADER_PROGRAM> NewProgram()
{
	auto ps = std::make_unique<PDS_VERTEX_SHADER_PROGRAM>();
	*ps = PDS_VERTEX_SHADER_PROGRAM{};
	ps->aui32TaskWords[0] = 0x1000u;
	ps->aui32TaskWords[1] = 0x8u;
	return ps;
}

inline PDS_VERTEX_STREAM& AddStream(PDS_VERTEX_SHADER_PROGRAM* ps, uint64_t ui64Base, uint32_t ui32Stride)
{
	PDS_VERTEX_STREAM& s = ps->asStreams[ps->ui32StreamCount++];
	s.ui64BaseAddress = ui64Base;
	s.ui32Stride = ui32Stride;
	return s;
}

inline void AddElement(PDS_VERTEX_STREAM* psStream, uint32_t ui32Offset, uint32_t ui32Size, uint16_t ui16Register,
                uint16_t ui16Kind = PDS_VERTEX_ELEMENT_RAW)
{
	psStream->asElements[psStream->ui32ElementCount++] = {ui32Offset, ui32Size, ui16Register, ui16Kind};
}
}  // namespace pdstest
