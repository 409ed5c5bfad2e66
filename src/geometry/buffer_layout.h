// What the preprocessing kernels, intersection programs and closest-hit programs read from a
// geometry's buffers: the element size each custom-primitive kind expects per buffer id, and the
// bounds every declared element size must keep. A buffer that is read with another element size
// than it was declared with is read past its end.
#pragma once

#include "geometry/geometry_base.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillray {

// Element sizes are 1 to this many bytes: enough for any record a host's own programs read, and
// small enough that no element count of 32 bits makes an upload of absurd size.
inline constexpr size_t kMostElementBytes = 4096;

struct BufferRead {
    uint64_t bufferId;
    size_t elementSize;
};

// The buffers a custom-primitive kind's kernel and intersection program read for every primitive
// (empty for kinds without a kernel).
const std::vector<BufferRead>& primitiveReads(uint32_t kind);

// Throws sutil::Exception for an element size of 0 or above kMostElementBytes.
void checkElementSizes(const BufferDeclaration& declaration);
// As checkElementSizes, and every buffer the kind reads (the per-primitive colour, buffer 1,
// included) must be declared with the size it is read with.
void checkPrimitiveDeclaration(uint32_t kind, const BufferDeclaration& declaration);

}  // namespace quillray
