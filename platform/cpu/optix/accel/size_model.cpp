#include "accel/size_model.h"

namespace qr7cpu::optix {
namespace {

// Bytes per primitive of a built structure (leaf data plus its share of the tree) and of the
// scratch memory its build needs, in the range a GPU reports for such inputs.
struct PerPrimitive {
    uint64_t output;
    uint64_t temp;
};

constexpr PerPrimitive perPrimitive(PrimitiveClass primitiveClass) {
    switch (primitiveClass) {
    case PrimitiveClass::Triangles: return {64, 96};
    case PrimitiveClass::LinearCurves: return {96, 128};
    case PrimitiveClass::QuadraticCurves: return {128, 160};
    case PrimitiveClass::CubicCurves: return {128, 160};
    case PrimitiveClass::CustomPrimitives: return {48, 80};
    case PrimitiveClass::Instances: return {128, 64};
    }
    return {128, 160};
}

constexpr uint64_t kOutputBase = 1024;          // root node and structure header
constexpr uint64_t kTempBase = 4096;            // build bookkeeping
constexpr uint64_t kCompactionTempBase = 1024;  // the compaction pass's own bookkeeping
constexpr uint64_t kCompactionTempPerPrimitive = 8;
// Compaction drops the slack a build leaves in its nodes: 5/8 of the per-primitive bytes remain.
constexpr uint64_t kCompactedNumerator = 5;
constexpr uint64_t kCompactedDenominator = 8;

constexpr uint64_t aligned(uint64_t bytes) {
    return (bytes + kAccelBufferAlignment - 1) / kAccelBufferAlignment * kAccelBufferAlignment;
}

}  // namespace

AccelSizes modelAccelSizes(std::span<const BuildShape> inputs, unsigned buildFlags) {
    uint64_t primitives = 0;
    uint64_t outputBytes = 0;
    uint64_t tempBytes = 0;
    for (const BuildShape& input : inputs) {
        const PerPrimitive bytes = perPrimitive(input.primitiveClass);
        primitives += input.primitiveCount;
        outputBytes += input.primitiveCount * bytes.output;
        tempBytes += input.primitiveCount * bytes.temp;
    }
    const uint64_t output = aligned(kOutputBase + outputBytes);
    const uint64_t compacted = aligned(kOutputBase + outputBytes * kCompactedNumerator / kCompactedDenominator);
    uint64_t temp = aligned(kTempBase + tempBytes);
    if (buildFlags & OPTIX_BUILD_FLAG_ALLOW_COMPACTION)
        temp += aligned(kCompactionTempBase + primitives * kCompactionTempPerPrimitive);
    const uint64_t tempUpdate = (buildFlags & OPTIX_BUILD_FLAG_ALLOW_UPDATE) ? temp : 0;
    return {size_t(output), size_t(temp), size_t(tempUpdate), size_t(compacted)};
}

}  // namespace qr7cpu::optix
