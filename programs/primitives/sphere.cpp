// Spheres: particle sets (kind 1: centres in buffer 0, radii in buffer 4) and particle sets with
// two orthonormal axes (kind 4: first axis in buffer 2, second in buffer 3), whose surface
// coordinates follow the particle's own frame.
//
// Reported: the entry distance (the exit distance for a ray that starts inside), hit kind 0, the
// outward unit normal and (u, v) = (longitude / 2 pi + 1/2, colatitude / pi) around the third
// axis (z for kind 1, first x second for kind 4).
//
// With a displacement texture the surface in the direction of (u, v) lies at radius + h(u, v)
// from the centre (height_field.h). The ray is marched between the base sphere and the sphere of
// the largest height in steps of half a texel (at most half the largest height), the first
// crossing is refined inside its step (ray_march.h), and the normal is the displaced surface's,
// from the heights' gradient. Near the poles a texel of u is shorter than the step: features
// narrower than the step can be missed there, and a ray that grazes the surface within about
// step^2 / 8r of its silhouette may pass it.
#include "../common/hit_record.h"
#include "../common/primitive_hit.h"
#include "../common/ray_sphere.h"
#include "../common/vector_math.h"
#include "height_field.h"
#include "ray_march.h"

#include <device_program.h>

#include <cmath>
#include <numbers>

namespace quillray::programs {
namespace {

using std::numbers::pi_v;

struct Axes {
    float3 x, y, z;
};

float2 sphericalCoordinates(float3 normal, const Axes& axes) {
    const float x = dot(normal, axes.x), y = dot(normal, axes.y), z = dot(normal, axes.z);
    const float longitude = std::atan2(y, x);
    const float colatitude = std::acos(std::fmin(1.0f, std::fmax(-1.0f, z)));
    return {longitude / (2.0f * pi_v<float>) + 0.5f, colatitude / pi_v<float>};
}

// A sphere whose surface lies at radius + h(u, v) from its centre.
class DisplacedSphere {
public:
    DisplacedSphere(const HeightField& height, float radius, const Axes& axes)
        : m_height(height), m_radius(radius), m_axes(axes) {}

    // Positive outside the surface, negative inside, at `p` relative to the centre.
    float gap(float3 p) const {
        const float distance = length(p);
        return distance - (m_radius + m_height(sphericalCoordinates(p / distance, m_axes)));
    }

    // The outward unit normal where the unit direction d from the centre meets the surface: with
    // colatitude theta, longitude phi and the surface's distance H(theta, phi), d tilted by
    // -(dH/dtheta / H) e_theta - (dH/dphi / (H sin theta)) e_phi.
    float3 normal(float3 d, float2 uv) const {
        const float2 slope = m_height.gradient(uv);  // u = phi / 2 pi + 1/2, v = theta / pi
        const float distance = m_radius + m_height(uv);
        const float x = dot(d, m_axes.x), y = dot(d, m_axes.y), z = dot(d, m_axes.z);
        const float sinTheta = std::fmax(std::sqrt(x * x + y * y), 1e-6f);  // e_phi vanishes at a pole
        const float3 ePhi = (m_axes.y * x - m_axes.x * y) / sinTheta;
        const float3 eTheta = (m_axes.x * x + m_axes.y * y) * (z / sinTheta) - m_axes.z * sinTheta;
        const float alongTheta = slope.y / (pi_v<float> * distance);
        const float alongPhi = slope.x / (2.0f * pi_v<float> * distance * sinTheta);
        return normalize(d - eTheta * alongTheta - ePhi * alongPhi);
    }

private:
    HeightField m_height;
    float m_radius;
    Axes m_axes;
};

// The parts of the ray between the outer shell and the base sphere, in order; inside the base
// sphere every point is inside the surface, so nothing there needs sampling. The shells lie a
// hundredth of the reach beyond the surface's range, so the gap has a sure sign on them.
int shellSpans(float3 origin, float3 direction, float3 centre, float radius, float reach, Interval (&spans)[2]) {
    const float margin = 0.01f * reach;
    Interval outer, inner;
    if (!intersectSphere(origin, direction, centre, radius + reach + margin, outer))
        return 0;
    if (!intersectSphere(origin, direction, centre, radius - margin, inner)) {
        spans[0] = outer;
        return 1;
    }
    spans[0] = {outer.near, inner.near};
    spans[1] = {inner.far, outer.far};
    return 2;
}

// Out of line, as is reportSphereHit: most candidates are refused by the plain sphere test, whose
// path then needs neither their registers nor their stack.
[[gnu::noinline]] void intersectDisplaced(const GeometryData& geometry, float3 centre, float radius,
                                          const Axes& axes) {
    const HeightField height(geometry, radius);
    const float3 origin = optixGetObjectRayOrigin();
    const float3 direction = optixGetObjectRayDirection();
    Interval spans[2];
    const int count = shellSpans(origin, direction, centre, radius, height.reach(), spans);

    const DisplacedSphere sphere(height, radius, axes);
    const float3 start = origin - centre;
    const auto gap = [&](float t) { return sphere.gap(start + direction * t); };
    // Half the shorter side of a texel at the outer shell's equator, or half the shell's
    // thickness for coarse textures, so rays that graze the surface still sample its inside.
    const float speed = length(direction);
    const float2 texel = height.texel();
    const float texelArc = (radius + height.reach()) * pi_v<float> * std::fmin(2.0f * texel.x, texel.y);
    const float step = 0.5f * std::fmin(texelArc, height.reach()) / speed;
    const float tolerance = 1e-6f * radius / speed;
    for (int i = 0; i < count; ++i) {
        const Interval span{std::fmax(spans[i].near, optixGetRayTmin()), std::fmin(spans[i].far, optixGetRayTmax())};
        Crossing crossing;
        if (!firstCrossing(gap, span, step, tolerance, crossing))
            continue;
        const float3 d = normalize(start + direction * crossing.t);
        const float2 uv = sphericalCoordinates(d, axes);
        reportPrimitiveHit(crossing.t, 0u, sphere.normal(d, uv), uv);
        return;
    }
}

[[gnu::noinline]] void reportSphereHit(float t, float3 origin, float3 direction, float3 centre, float radius,
                                       const Axes& axes) {
    const float3 normal = (origin + direction * t - centre) / radius;
    reportPrimitiveHit(t, 0u, normal, sphericalCoordinates(normal, axes));
}

void intersectParticle(const Axes& axes) {
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float3 centre = element<float3>(geometry, 0, primitive);
    const float radius = element<float>(geometry, 4, primitive);
    if (geometry.displacement_tex != 0) {
        intersectDisplaced(geometry, centre, radius, axes);
        return;
    }
    const float3 origin = optixGetObjectRayOrigin();
    const float3 direction = optixGetObjectRayDirection();
    Interval hit;
    if (!intersectSphere(origin, direction, centre, radius, hit))
        return;
    const float t = hit.near >= optixGetRayTmin() ? hit.near : hit.far;
    // Most candidates lie beyond the closest hit so far: refuse them before the trigonometry.
    if (!(t >= optixGetRayTmin() && t <= optixGetRayTmax()))
        return;
    reportSphereHit(t, origin, direction, centre, radius, axes);
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __intersection__sphere() {
    using namespace quillray::programs;
    static constexpr Axes kStandardAxes{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    intersectParticle(kStandardAxes);
}

extern "C" void __intersection__sphere_axes() {
    using namespace quillray::programs;
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float3 first = element<float3>(geometry, 2, primitive);
    const float3 second = element<float3>(geometry, 3, primitive);
    intersectParticle({first, second, cross(first, second)});
}
