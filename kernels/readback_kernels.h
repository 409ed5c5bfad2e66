// Conversion of the float RGBA image into the host pixel formats. Each thread converts a run of
// pixels (element_runs.h): launch threadsForElements(count) threads.
#pragma once

#include <qr7cpu/vector_types.h>

#include <cstdint>

namespace quillray {

using qr7cpu::float4;
using qr7cpu::uchar4;
using qr7cpu::ushort4;

void _readbackRgba8(const float4* source, uchar4* destination, uint32_t count);
void _readbackBgra8(const float4* source, uchar4* destination, uint32_t count);
void _readbackRgba16(const float4* source, ushort4* destination, uint32_t count);
void _readbackBgra16(const float4* source, ushort4* destination, uint32_t count);
void _readbackBgra32(const float4* source, float4* destination, uint32_t count);

}  // namespace quillray
