// The sizes optixAccelComputeMemoryUsage reports and the compacted size a build emits.
//
// The CPU device keeps its structures in host memory of its own, so these sizes only model what a
// GPU would ask for: they grow linearly with the primitive count, from fixed constants, so that
// device-memory budgets drive the library's allocation fallbacks as a full GPU would. The
// library's last-resort build relies on two inequalities: with prefer-fast-trace alone the temp
// size is below, and the output size not above, the sizes with compaction allowed as well.
#pragma once

#include <qr7cpu/optix.h>

#include <cstdint>
#include <span>

namespace qr7cpu::optix {

// What the size of a structure depends on: each build input's primitive class and count.
enum class PrimitiveClass { Triangles, LinearCurves, QuadraticCurves, CubicCurves, CustomPrimitives, Instances };

struct BuildShape {
    PrimitiveClass primitiveClass;
    uint64_t primitiveCount;
};

struct AccelSizes {
    size_t output;
    size_t temp;
    size_t tempUpdate;
    size_t compacted;
};

// Every size is a multiple of OPTIX_ACCEL_BUFFER_BYTE_ALIGNMENT; compacted <= output, and
// compacted < output once a structure holds more than a handful of primitives.
AccelSizes modelAccelSizes(std::span<const BuildShape> inputs, unsigned buildFlags);

// Acceleration-structure buffers are aligned to this many bytes, as on a GPU.
inline constexpr size_t kAccelBufferAlignment = 128;

}  // namespace qr7cpu::optix
