// Reading a structure that was written a moment ago, one field at a time, and writing one that
// is read the moment after in the pieces its reader loads.
//
// A load takes its value straight from a store still on its way to the cache only when that one
// store covers the whole load; a load that spans two stores waits until both have reached the
// cache. The writer of a trace request (a device program) or of a traced ray (another translation
// unit) chose its own store widths, and the compiler of the reader merges loads of neighbouring
// fields into wider ones as it likes, so such loads spanned two stores on every trace (measured
// as the hottest instructions of the trace path). A store never splits a field, so a load of one
// field always lies within one store: the empty asm statements below give each field a register
// of its own, which keeps the compiler from merging the loads.
#pragma once

#include <qr7cpu/vector_types.h>

#include <xmmintrin.h>

namespace qr7cpu::optix {

inline float loadField(const float& field) {
    float value = field;
    asm("" : "+x"(value));
    return value;
}

inline unsigned loadField(const unsigned& field) {
    unsigned value = field;
    asm("" : "+r"(value));
    return value;
}

inline float3 loadField(const float3& field) { return {loadField(field.x), loadField(field.y), loadField(field.z)}; }

// Writes four neighbouring floats with one 16-byte store, for a reader that loads them as one
// vector (Embree loads a ray's origin and tnear, its direction and time, so).
inline void storeFour(float* first, float x, float y, float z, float w) {
    _mm_storeu_ps(first, _mm_setr_ps(x, y, z, w));
}

}  // namespace qr7cpu::optix
