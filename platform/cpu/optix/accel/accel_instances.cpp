/*
 * Turns OptiX instance records into Instance values, and those into Embree instance geometries.
 * readInstances copies whole records, while replaceChildren changes only the children of an
 * existing list; both look a child up through resolveChild, whose shared pointer keeps the child
 * structure alive as long as the Instance. tracesAsItsChild and addInstances then work on the
 * finished list without reading device memory. A BuildStatus that tests true is an error, and both
 * readers stop at the first one, leaving the list partly updated.
 */
#include "accel/accel_instances.h"

#include "accel/accel_registry.h"
#include "common/device_range.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qr7cpu::optix {
namespace {

BuildError childError(unsigned index, OptixTraversableHandle handle, const char* problem) {
    char text[256];
    std::snprintf(text, sizeof(text), "instance %u: child handle 0x%" PRIx64 " %s", index, uint64_t(handle), problem);
    return invalidInput(text);
}

// Clears the child first, so a zero handle or a failed lookup does not leave the child of an
// earlier call in place. Zero counts as success.
BuildStatus resolveChild(unsigned index, OptixTraversableHandle handle, Instance& instance) {
    instance.child = nullptr;
    if (handle == 0)
        return {};
    const ResolvedAccel resolved = resolveTraversable(handle);
    if (!resolved.structure)
        return childError(index, handle, "names no live acceleration structure");
    if (resolved.structure->kind() != AccelKind::Geometry)
        return childError(index, handle,
                          "is an instance structure; the CPU device supports one level of instancing "
                          "(OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_LEVEL_INSTANCING)");
    instance.child = resolved.structure;
    return {};
}

// The inverse of a row-major 3x4 affine transform, computed in double precision. A singular
// transform gives zeros: such an instance is flattened and no ray hits it.
void invert(const float* m, float* inverse) {
    // The cofactors are stored already transposed, so each group of three, times 1/determinant, is
    // a row of the inverse. For a scale of 2 with translation (4, 0, 0) the diagonal cofactors are
    // 4 and the determinant 8, which gives a diagonal of 0.5 and an x translation of -(4 * 4) *
    // 0.125 = -2.
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double cofactors[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                                 c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    const double determinant = a * cofactors[0] + b * cofactors[3] + c * cofactors[6];
    const double scale = determinant != 0.0 ? 1.0 / determinant : 0.0;
    const double t[3] = {m[3], m[7], m[11]};
    for (int row = 0; row < 3; ++row) {
        const double* r = cofactors + 3 * row;
        inverse[4 * row + 0] = float(r[0] * scale);
        inverse[4 * row + 1] = float(r[1] * scale);
        inverse[4 * row + 2] = float(r[2] * scale);
        inverse[4 * row + 3] = float(-(r[0] * t[0] + r[1] * t[1] + r[2] * t[2]) * scale);
    }
}

}  // namespace

BuildStatus readInstances(const OptixBuildInputInstanceArray& array, std::vector<Instance>& instances) {
    const unsigned count = array.numInstances;
    instances.resize(count);
    // Returns before the pointer is looked at, so an empty array may carry any address.
    if (count == 0)
        return {};
    if (!isDeviceRange(array.instances, uint64_t(count) * sizeof(OptixInstance)))
        return invalidInput("the instance array does not lie in device memory");
    const auto* records = reinterpret_cast<const OptixInstance*>(array.instances);
    for (unsigned index = 0; index < count; ++index) {
        OptixInstance record;
        std::memcpy(&record, records + index, sizeof(record));
        Instance& instance = instances[index];
        std::memcpy(instance.objectToWorld, record.transform, sizeof(record.transform));
        invert(instance.objectToWorld, instance.worldToObject);
        instance.id = record.instanceId;
        instance.sbtOffset = record.sbtOffset;
        instance.mask = record.visibilityMask;
        instance.flags = record.flags;
        if (BuildStatus status = resolveChild(index, record.traversableHandle, instance))
            return status;
    }
    return {};
}

BuildStatus replaceChildren(uint64_t handles, size_t count, std::vector<Instance>& instances) {
    // Handles are matched to instances by position. Equal counts also bound the byte count below
    // by the size of a live vector, so it cannot overflow.
    if (count != instances.size())
        return invalidInput("relocating an instance structure takes one traversable handle per instance (" +
                            std::to_string(instances.size()) + "), not " + std::to_string(count));
    if (count == 0)
        return {};
    if (!isDeviceRange(handles, count * sizeof(OptixTraversableHandle)))
        return invalidInput("the instance traversable handles do not lie in device memory");
    for (unsigned index = 0; index < count; ++index) {
        OptixTraversableHandle handle;
        std::memcpy(&handle, reinterpret_cast<const void*>(handles + index * sizeof(handle)), sizeof(handle));
        if (BuildStatus status = resolveChild(index, handle, instances[index]))
            return status;
    }
    return {};
}

// Only the exact text 0 switches flattening off. An instance without a child must fail the test,
// because a flattened structure takes its trace scene from the child.
bool tracesAsItsChild(const std::vector<Instance>& instances) {
    static constexpr float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const char* setting = std::getenv("QUILLRAY_CPU_FLATTEN_SINGLE_INSTANCE");
    if (setting && std::strcmp(setting, "0") == 0)
        return false;
    // Bit for bit: a negative zero in the transform changes the sign of zeros Embree computes.
    return instances.size() == 1 && instances.front().child &&
           std::memcmp(instances.front().objectToWorld, kIdentity, sizeof(kIdentity)) == 0;
}

// Leaves committing the scene to the caller. Records without a child are skipped but keep their
// number: with children at 0 and 2 only, the geometry ids are 0 and 2, so an id still indexes
// `instances`.
void addInstances(RTCDevice device, RTCScene scene, const std::vector<Instance>& instances) {
    for (unsigned index = 0; index < instances.size(); ++index) {
        const Instance& instance = instances[index];
        if (!instance.child)
            continue;
        const RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(geometry, instance.child->scene());
        rtcSetGeometryTransform(geometry, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, instance.objectToWorld);
        rtcSetGeometryMask(geometry, instance.mask & 0xFFu);
        rtcCommitGeometry(geometry);
        rtcAttachGeometryByID(scene, geometry, index);
        // The scene took its own reference on attaching, so only the local one goes here.
        rtcReleaseGeometry(geometry);
    }
}

}  // namespace qr7cpu::optix
