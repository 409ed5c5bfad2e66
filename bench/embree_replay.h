// The recorded rays of bench/path_tracer.cpp traced by Embree alone: the same spheres as user
// geometry with a plain ray-sphere intersection, the same meshes as Embree triangles, one flat
// scene (or one instance per geometry), no OptiX layer and no device programs. What the path tracer's rays per second are
// measured against.
#pragma once

#include "path_tracer_modes.h"

#include <embree3/rtcore.h>

#include <cstddef>
#include <vector>

namespace qr7bench {

// The user data of a sphere geometry: arrays of the caller's.
struct SphereSet {
    const float* centres;  // x, y, z of each sphere
    const float* radii;
};

class EmbreeReplay {
public:
    // Flat: every geometry in one scene. Instanced: each geometry in a scene of its own under an
    // identity instance, as the library lays out its scenes.
    enum class Layout { Flat, Instanced };

    explicit EmbreeReplay(Layout layout);
    ~EmbreeReplay();
    EmbreeReplay(const EmbreeReplay&) = delete;
    EmbreeReplay& operator=(const EmbreeReplay&) = delete;

    // The spheres' arrays must outlive the replay: the intersection reads them in place.
    void addSpheres(const float* centres, const float* radii, size_t count);
    void addTriangles(const float* vertices, size_t vertexCount, const unsigned* indices, size_t triangleCount);
    void commit();

    // Traces every ray of `log` on `threads` threads, slots of 64 at a time as a launch runs them:
    // rtcOccluded1 for rays that stop at the first hit, rtcIntersect1 for the others. Returns the
    // rays that hit something.
    size_t trace(const RayLog& log, int threads) const;

private:
    void attach(RTCGeometry geometry);

    Layout m_layout;
    RTCDevice m_device;
    RTCScene m_scene;
    std::vector<SphereSet> m_spheres;  // reserved: the geometries point into it
};

}  // namespace qr7bench
