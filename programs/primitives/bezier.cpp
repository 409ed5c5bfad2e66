// Cubic Bezier tubes (kind 5): control points P0, P1, P2, P3 in buffers 0, 3, 5 and 6, the
// radii at both ends (float2) in buffer 4, the radius varying linearly along the segment.
//
// The tube is the union of the spheres of radius r(u) around C(u); its surface is their
// envelope plus the two end spheres. A point P(t) of the ray lies on the envelope when, for some
// u,
//     |P(t) - C(u)| - r(u) = 0                 (on the sphere of u), and
//     (P(t) - C(u)) . C'(u) + r(u) r'(u) = 0   (u is the closest sphere: the distance is
//                                              stationary in u).
// The curve is cut into pieces; every piece the ray passes close to (closer than its largest
// radius plus how far the curve may bend away from the piece's chord) gives a start for Newton's
// method on these two equations, from where the ray meets the sphere at the closest point of the
// chord. Roots are accepted when they lie on the segment and are true minima of the distance, so
// points inside the tube are never reported; the nearest one wins. The end spheres are
// intersected exactly.
//
// Reported: the distance, hit kind 0, the outward unit normal (P - C(u)) / |P - C(u)| and
// (u, v) = (the curve parameter of the hit, 0).
#include "bezier_tube.h"

#include "../common/hit_record.h"
#include "../common/primitive_hit.h"
#include "../common/vector_math.h"

#include <device_program.h>

#include <cmath>
#include <initializer_list>

namespace quillray::programs {
namespace {

constexpr int kPieces = 8;
constexpr int kNewtonSteps = 12;

struct Ray {
    float3 origin, direction;
    float tmin, tmax;

    float3 at(float t) const { return origin + direction * t; }
};

struct TubeHit {
    float t = INFINITY;
    float u = 0.0f;
    float3 normal{0.0f, 0.0f, 1.0f};
};

void keepNearer(TubeHit& best, const Ray& ray, float t, float u, float3 normal) {
    if (t >= ray.tmin && t <= ray.tmax && t < best.t)
        best = {t, u, normal};
}

// The ray's entry into (or, from inside, exit from) a sphere, or NaN when it misses.
float sphereDistance(const Ray& ray, float3 centre, float radius) {
    const float3 f = ray.origin - centre;
    const float a = dot(ray.direction, ray.direction);
    const float halfB = -dot(f, ray.direction);
    const float3 closest = f + ray.direction * (halfB / a);
    const float discriminant = a * (radius * radius - dot(closest, closest));
    if (!(discriminant >= 0.0f))
        return NAN;
    const float root = std::sqrt(discriminant);
    const float near = (halfB - root) / a;
    return near >= ray.tmin ? near : (halfB + root) / a;
}

void intersectEndSphere(const BezierTube& tube, const Ray& ray, float u, TubeHit& best) {
    const float3 centre = tube.centre(u);
    const float radius = tube.radius(u);
    if (!(radius > 0.0f))
        return;
    const float t = sphereDistance(ray, centre, radius);
    if (std::isfinite(t))
        keepNearer(best, ray, t, u, (ray.at(t) - centre) / radius);
}

// The parameter s in [0, 1] of the chord a + s (b - a) closest to the ray's line, with the
// distance between the two. The distance is convex in s, so clamping the unconstrained
// optimum gives the constrained one.
struct ChordApproach {
    float s;
    float distance;
};

ChordApproach closestOnChord(const Ray& ray, float3 a, float3 b) {
    const float3 chord = b - a;
    const float3 w = ray.origin - a;
    const float dd = dot(ray.direction, ray.direction);
    const float dc = dot(ray.direction, chord);
    const float cc = dot(chord, chord);
    const float dw = dot(ray.direction, w);
    const float cw = dot(chord, w);
    const float denominator = dd * cc - dc * dc;
    float s = denominator > 0.0f ? (dd * cw - dc * dw) / denominator : 0.0f;
    s = std::fmin(1.0f, std::fmax(0.0f, s));
    const float3 onChord = a + chord * s;
    const float t = dot(ray.direction, onChord - ray.origin) / dd;
    return {s, length(ray.at(t) - onChord)};
}

// The two envelope equations at (t, u) with their derivatives in t and u.
struct Envelope {
    float f1, f2;
    float j11, j12, j21, j22;
    float distance, radius, tangentLength, pointSize;
};

Envelope envelope(const BezierTube& tube, const Ray& ray, float t, float u) {
    const float3 point = ray.at(t);
    const float3 offset = point - tube.centre(u);
    const float distance = length(offset);
    const float3 c1 = tube.tangent(u), c2 = tube.curvature(u);
    const float r = tube.radius(u), dr = tube.radiusSlope(u);
    return {.f1 = distance - r,
            .f2 = dot(offset, c1) + r * dr,
            .j11 = dot(offset, ray.direction) / distance,
            .j12 = -dot(offset, c1) / distance - dr,
            .j21 = dot(ray.direction, c1),
            .j22 = dot(offset, c2) - dot(c1, c1) + dr * dr,
            .distance = distance,
            .radius = r,
            .tangentLength = length(c1),
            .pointSize = maxComponent({std::fabs(point.x), std::fabs(point.y), std::fabs(point.z)})};
}

// A root of the envelope equations is a point of the surface when both residuals vanish within
// float precision and u is a minimum of the distance |P - C(u)| - r(u): at a root its second
// derivative in u is -j22 / distance.
bool onSurface(const Envelope& e) {
    const float tolerance = 1e-3f * e.radius + 1e-6f * e.pointSize;
    return e.distance > 0.0f && e.j22 < 0.0f && std::fabs(e.f1) <= tolerance &&
           std::fabs(e.f2) <= tolerance * e.tangentLength;
}

// Newton's method on the envelope equations from (t, u); true with the root in (t, u).
bool solveEnvelope(const BezierTube& tube, const Ray& ray, float& t, float& u) {
    const float rayLength = length(ray.direction);
    for (int step = 0; step < kNewtonSteps; ++step) {
        const Envelope e = envelope(tube, ray, t, u);
        const float determinant = e.j11 * e.j22 - e.j12 * e.j21;
        if (!(e.distance > 0.0f) || !(std::fabs(determinant) > 0.0f))
            return false;
        const float dt = (e.f1 * e.j22 - e.f2 * e.j12) / determinant;
        const float du = (e.j11 * e.f2 - e.j21 * e.f1) / determinant;
        t -= dt;
        u = std::fmin(1.0f, std::fmax(0.0f, u - du));  // a root beyond the ends is an end sphere's
        if (std::fabs(du) <= 1e-6f && std::fabs(dt) * rayLength <= 1e-6f * (e.radius + e.pointSize))
            break;
    }
    return onSurface(envelope(tube, ray, t, u));
}

// Where the ray enters the sphere of `radius` around `centre`, or its closest approach to the
// centre when it passes outside: a start for Newton's method.
float entryGuess(const Ray& ray, float3 centre, float radius) {
    const float dd = dot(ray.direction, ray.direction);
    const float closest = dot(ray.direction, centre - ray.origin) / dd;
    const float missSquared = squaredLength(ray.at(closest) - centre);
    return closest - std::sqrt(std::fmax(0.0f, radius * radius - missSquared) / dd);
}

void intersectPiece(const BezierTube& tube, const Ray& ray, float u0, float u1, TubeHit& best) {
    const float3 a = tube.centre(u0), b = tube.centre(u1);
    // A polynomial curve leaves its chord by at most h^2 / 8 times its largest second
    // derivative, which is linear in u for a cubic.
    const float h = u1 - u0;
    const float bend = h * h / 8.0f * std::fmax(length(tube.curvature(u0)), length(tube.curvature(u1)));
    const float reach = std::fmax(tube.radius(u0), tube.radius(u1)) + bend;
    const ChordApproach approach = closestOnChord(ray, a, b);
    if (approach.distance > reach)
        return;

    // The chord's closest point is a poor start when the ray runs along the piece: its ends
    // are tried as well.
    for (const float start : {u0 + h * approach.s, u0, u1}) {
        float u = start;
        float t = entryGuess(ray, tube.centre(u), tube.radius(u));
        if (solveEnvelope(tube, ray, t, u))
            keepNearer(best, ray, t, u, normalize(ray.at(t) - tube.centre(u)));
    }
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __intersection__bezier() {
    using namespace quillray::programs;
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float2 radii = element<float2>(geometry, 4, primitive);
    const BezierTube tube(element<float3>(geometry, 0, primitive), element<float3>(geometry, 3, primitive),
                          element<float3>(geometry, 5, primitive), element<float3>(geometry, 6, primitive), radii.x,
                          radii.y);
    const Ray ray{optixGetObjectRayOrigin(), optixGetObjectRayDirection(), optixGetRayTmin(), optixGetRayTmax()};

    TubeHit best;
    for (int piece = 0; piece < kPieces; ++piece)
        intersectPiece(tube, ray, static_cast<float>(piece) / kPieces, static_cast<float>(piece + 1) / kPieces, best);
    intersectEndSphere(tube, ray, 0.0f, best);
    intersectEndSphere(tube, ray, 1.0f, best);
    if (best.t < INFINITY)
        reportPrimitiveHit(best.t, 0u, best.normal, {best.u, 0.0f});
}
