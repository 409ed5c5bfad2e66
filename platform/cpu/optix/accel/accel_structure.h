// A built acceleration structure: an Embree scene and everything traversal needs besides it,
// copied from the build inputs. It never changes after its build, so any number of buffers
// (the build's output, compacted and relocated copies) and launches may share it.
#pragma once

#include "accel/accel_header.h"
#include "accel/size_model.h"

#include <qr7cpu/optix.h>

#include <embree3/rtcore.h>

#include <memory>
#include <vector>

namespace qr7cpu::optix {

class AccelerationStructure;

// One build input of a geometry structure: an Embree geometry whose id is the input's index.
struct GeometryInput {
    OptixPrimitiveType primitiveType;
    unsigned primitiveIndexOffset;
    // Custom primitives only: the copied boxes, while the structure is built. Embree reads them
    // through the bounds callback during the build alone and keeps them in its nodes, so they are
    // released once the build is done.
    std::vector<OptixAabb> boxes;
    // Triangles only: the caller's buffer the closest hit reads a triangle from (its index triplet,
    // or its first vertex without indices) and the bytes from one triangle to the next. Prefetched,
    // never read: the caller may have freed it since the build.
    uint64_t triangles = 0;
    uint64_t triangleStride = 0;
};

// One record of an instance structure, with the inverse transform computed once.
struct Instance {
    float objectToWorld[12];  // row-major 3x4
    float worldToObject[12];
    unsigned id;
    unsigned sbtOffset;
    unsigned mask;
    unsigned flags;  // OptixInstanceFlags
    std::shared_ptr<const AccelerationStructure> child;  // null for an instance of no structure
};

// Owns one reference to an Embree scene.
class EmbreeScene {
public:
    explicit EmbreeScene(RTCScene scene = nullptr) : m_scene(scene) {}
    EmbreeScene(EmbreeScene&& other) noexcept : m_scene(other.m_scene) { other.m_scene = nullptr; }
    EmbreeScene& operator=(EmbreeScene&&) = delete;
    ~EmbreeScene() {
        if (m_scene)
            rtcReleaseScene(m_scene);
    }
    RTCScene get() const { return m_scene; }

private:
    RTCScene m_scene;
};

class AccelerationStructure {
public:
    AccelerationStructure(int device, EmbreeScene scene, std::vector<GeometryInput> geometries, AccelSizes sizes)
        : m_kind(AccelKind::Geometry), m_device(device), m_scene(std::move(scene)),
          m_geometries(std::move(geometries)), m_sizes(sizes), m_traceScene(m_scene.get()) {}
    // `flattened`: the structure holds one instance of a geometry structure under the identity
    // transform (see flattenedInstance).
    AccelerationStructure(int device, EmbreeScene scene, std::vector<Instance> instances, AccelSizes sizes,
                          bool flattened)
        : m_kind(AccelKind::Instances), m_device(device), m_scene(std::move(scene)),
          m_instances(std::move(instances)), m_sizes(sizes),
          m_flattened(flattened ? &m_instances.front() : nullptr),
          m_traceScene(flattened ? m_flattened->child->scene() : m_scene.get()) {}
    AccelerationStructure(const AccelerationStructure&) = delete;
    AccelerationStructure& operator=(const AccelerationStructure&) = delete;

    AccelKind kind() const { return m_kind; }
    // The device whose Embree device built it.
    int device() const { return m_device; }
    RTCScene scene() const { return m_scene.get(); }

    // Geometry structures: one entry per build input (the Embree geometry id).
    const std::vector<GeometryInput>& geometries() const { return m_geometries; }
    // Instance structures: one entry per instance record (the Embree instance id).
    const std::vector<Instance>& instances() const { return m_instances; }

    const AccelSizes& sizes() const { return m_sizes; }

    // An instance structure of one identity instance is traced as its child, without Embree's
    // instance level, and its hits are reported as that instance's: the instance then, else null.
    const Instance* flattenedInstance() const { return m_flattened; }
    // The Embree scene a trace enters: the structure's own, or the flattened instance's child's.
    RTCScene traceScene() const { return m_traceScene; }

private:
    const AccelKind m_kind;
    const int m_device;
    const EmbreeScene m_scene;
    const std::vector<GeometryInput> m_geometries;
    const std::vector<Instance> m_instances;
    const AccelSizes m_sizes;
    const Instance* const m_flattened = nullptr;  // into m_instances, which never changes
    const RTCScene m_traceScene;
};

}  // namespace qr7cpu::optix
