// Custom-primitive build inputs: one box per primitive.
#include "accel/accel_build_inputs.h"
#include "accel/accel_geometry.h"
#include "accel/accel_traversal.h"
#include "common/device_range.h"

#include <cstring>

namespace qr7cpu::optix {
namespace {

// Embree calls this while building, with the GeometryInput set as user data below. The boxes must
// therefore stay in place until the scene is committed.
void boxBounds(const RTCBoundsFunctionArguments* args) {
    const auto& input = *static_cast<const GeometryInput*>(args->geometryUserPtr);
    const OptixAabb& box = input.boxes[args->primID];
    *args->bounds_o = {box.minX, box.minY, box.minZ, 0.0f, box.maxX, box.maxY, box.maxZ, 0.0f};
}

}  // namespace

// Copies the boxes to the host and registers a user geometry whose bounds and hit tests come from
// callbacks.
BuildStatus addCustomPrimitives(const GeometryTarget& target, const OptixBuildInputCustomPrimitiveArray& custom,
                                GeometryInput& input) {
    input = {OPTIX_PRIMITIVE_TYPE_CUSTOM, custom.primitiveIndexOffset, {}};
    const unsigned count = custom.numPrimitives;
    if (count == 0)
        return {};  // an empty input has no Embree geometry
    const unsigned stride = strideOr(custom.strideInBytes, sizeof(OptixAabb));
    const uint64_t boxes = custom.aabbBuffers[0];
    // Three boxes with a stride of 32 need 2 * 32 + 24 = 88 bytes, as nothing is read after the
    // last box.
    if (!isDeviceRange(boxes, uint64_t(count - 1) * stride + sizeof(OptixAabb)))
        return invalidInput("the box buffer does not lie in device memory");
    // The copy is packed whatever the input's stride, so boxBounds can index it by primitive
    // number.
    input.boxes.resize(count);
    for (unsigned primitive = 0; primitive < count; ++primitive)
        std::memcpy(&input.boxes[primitive], reinterpret_cast<const void*>(boxes + uint64_t(primitive) * stride),
                    sizeof(OptixAabb));

    const RTCGeometry geometry = rtcNewGeometry(target.device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, count);
    // Embree keeps just this address, so the entry must not move while the scene is in use. The
    // caller sizes its table before adding the first geometry for this reason.
    rtcSetGeometryUserData(geometry, &input);
    rtcSetGeometryBoundsFunction(geometry, boxBounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, intersectCustomPrimitive);
    rtcSetGeometryOccludedFunction(geometry, occludedCustomPrimitive);
    rtcCommitGeometry(geometry);
    rtcAttachGeometryByID(target.scene, geometry, target.id);
    rtcReleaseGeometry(geometry);
    return {};
}

}  // namespace qr7cpu::optix
