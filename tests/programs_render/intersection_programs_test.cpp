// The intersection programs of the custom-primitive kinds, called through their module as the
// traversal calls them: distance, hit kind, normal and (u, v) of the reported hit, rays that
// start inside, and rays that must miss.
#include "loaded_module.h"

#include <quillray7/records.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <vector>

namespace qr7test {
namespace {

using qr7cpu::float2;
using qr7cpu::float3;
using qr7cpu::RayState;

struct Hit {
    float t;
    unsigned kind;
    float3 normal;
    std::optional<float2> uv = std::nullopt;  // checked when given
};

struct RayCase {
    const char* what;
    float3 origin, direction;
    float tmin;
    std::optional<Hit> hit;
};

// One primitive's buffers as the hit record's geometry block points to them.
class Primitive {
public:
    Primitive& buffer(unsigned id, std::vector<float> values) {
        m_buffers[id] = std::move(values);
        m_geometry.buffers[id] = reinterpret_cast<unsigned long long>(m_buffers[id].data());
        return *this;
    }
    const quillray::GeometryData& geometry() const { return m_geometry; }

private:
    std::vector<float> m_buffers[quillray::kGeometryBufferCount];
    quillray::GeometryData m_geometry{};
};

void expectRays(const char* entry, const Primitive& primitive, const std::vector<RayCase>& cases) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PRIMITIVES_IMAGE);
    ASSERT_TRUE(module);
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.what);
        RayState state = rayState();
        state.objectRayOrigin = state.worldRayOrigin = c.origin;
        state.objectRayDirection = state.worldRayDirection = c.direction;
        state.rayTmin = c.tmin;
        state.sbtDataPointer = reinterpret_cast<qr7cpu::CUdeviceptr>(&primitive.geometry());
        callEntry(*module, entry, state);
        ASSERT_EQ(c.hit.has_value(), bool(state.control & qr7cpu::kRayHitReported));
        if (!c.hit)
            continue;
        const auto attribute = [&](int i) { return std::bit_cast<float>(state.attributes[i]); };
        EXPECT_NEAR(c.hit->t, state.rayTmax, 1e-4f);
        EXPECT_EQ(c.hit->kind, state.hitKind);
        EXPECT_NEAR(c.hit->normal.x, attribute(0), 1e-4f);
        EXPECT_NEAR(c.hit->normal.y, attribute(1), 1e-4f);
        EXPECT_NEAR(c.hit->normal.z, attribute(2), 1e-4f);
        if (c.hit->uv) {
            EXPECT_NEAR(c.hit->uv->x, attribute(3), 1e-4f);
            EXPECT_NEAR(c.hit->uv->y, attribute(4), 1e-4f);
        }
    }
}

// A unit sphere at (0, 0, 3).
Primitive unitSphere() {
    Primitive sphere;
    sphere.buffer(0, {0.0f, 0.0f, 3.0f}).buffer(4, {1.0f});
    return sphere;
}

TEST(IntersectionPrograms, Sphere) {
    expectRays("__intersection__sphere", unitSphere(),
               {
                   {"head on", {0, 0, 0}, {0, 0, 1}, 0.0f, Hit{2.0f, 0, {0, 0, -1}, float2{0.5f, 1.0f}}},
                   {"a direction of length 2", {0, 0, 0}, {0, 0, 2}, 0.0f, Hit{1.0f, 0, {0, 0, -1}}},
                   {"from the side", {-5, 0, 3}, {1, 0, 0}, 0.0f, Hit{4.0f, 0, {-1, 0, 0}, float2{1.0f, 0.5f}}},
                   {"from inside: the exit", {0, 0, 3}, {0, 1, 0}, 0.0f, Hit{1.0f, 0, {0, 1, 0}, float2{0.75f, 0.5f}}},
                   {"tmin past the entry", {0, 0, 0}, {0, 0, 1}, 2.5f, Hit{4.0f, 0, {0, 0, 1}}},
                   {"beside it", {1.01f, 0, 0}, {0, 0, 1}, 0.0f, std::nullopt},
                   {"pointing away", {0, 0, 0}, {0, 0, -1}, 0.0f, std::nullopt},
               });
}

// The second particle frame turns (u, v) with it: its first axis is y, its second z.
TEST(IntersectionPrograms, SphereWithAxes) {
    Primitive sphere = unitSphere();
    sphere.buffer(2, {0.0f, 1.0f, 0.0f}).buffer(3, {0.0f, 0.0f, 1.0f});
    expectRays("__intersection__sphere_axes", sphere,
               {
                   {"along the third axis x", {-5, 0, 3}, {1, 0, 0}, 0.0f, Hit{4.0f, 0, {-1, 0, 0}, float2{0.5f, 1.0f}}},
                   {"against the second axis z", {0, 0, 0}, {0, 0, 1}, 0.0f, Hit{2.0f, 0, {0, 0, -1}, float2{0.25f, 0.5f}}},
               });
}

// Corner (0, 0, 2), U = (2, 0, 0), V = (0, 1, 0): U x V points to +z.
TEST(IntersectionPrograms, Parallelogram) {
    Primitive quad;
    quad.buffer(0, {0.0f, 0.0f, 2.0f}).buffer(2, {2.0f, 0.0f, 0.0f}).buffer(3, {0.0f, 1.0f, 0.0f});
    expectRays("__intersection__parallelogram", quad,
               {
                   {"from behind", {0.5f, 0.25f, 0}, {0, 0, 1}, 0.0f, Hit{2.0f, 1, {0, 0, 1}, float2{0.25f, 0.25f}}},
                   {"from the front", {1.5f, 0.75f, 4}, {0, 0, -1}, 0.0f, Hit{2.0f, 0, {0, 0, 1}, float2{0.75f, 0.75f}}},
                   {"oblique", {0, 0, 0}, {0.5f, 0.25f, 1}, 0.0f, Hit{2.0f, 1, {0, 0, 1}, float2{0.5f, 0.5f}}},
                   {"beyond V", {0.5f, 1.1f, 0}, {0, 0, 1}, 0.0f, std::nullopt},
                   {"beside U", {-0.1f, 0.5f, 0}, {0, 0, 1}, 0.0f, std::nullopt},
                   {"parallel to the plane", {0.5f, 0.5f, 2}, {1, 0, 0}, 0.0f, std::nullopt},
               });
}

// Corner (0, 0, 2), U = (2, 0, 0), V = (0, 1, 0), W = (0, 0, 1): a 2 x 1 x 1 box.
TEST(IntersectionPrograms, Parallelepiped) {
    Primitive box;
    box.buffer(0, {0.0f, 0.0f, 2.0f}).buffer(2, {2.0f, 0.0f, 0.0f}).buffer(3, {0.0f, 1.0f, 0.0f})
        .buffer(4, {0.0f, 0.0f, 1.0f});
    expectRays("__intersection__parallelepiped", box,
               {
                   {"into the W face at the corner", {1.0f, 0.5f, 0}, {0, 0, 1}, 0.0f,
                    Hit{2.0f, 4, {0, 0, -1}, float2{0.5f, 0.5f}}},
                   {"into the U face opposite the corner", {5, 0.25f, 2.5f}, {-1, 0, 0}, 0.0f,
                    Hit{3.0f, 1, {1, 0, 0}, float2{0.25f, 0.5f}}},
                   {"from inside: the exit through V", {1, 0.5f, 2.5f}, {0, -1, 0}, 0.0f,
                    Hit{0.5f, 2, {0, -1, 0}, float2{0.5f, 0.5f}}},
                   {"tmin past the entry", {1.0f, 0.5f, 0}, {0, 0, 1}, 2.5f, Hit{3.0f, 5, {0, 0, 1}}},
                   {"beside it", {2.1f, 0.5f, 0}, {0, 0, 1}, 0.0f, std::nullopt},
                   {"along a face plane", {1.0f, 0.0f, 0}, {0, 0, 1}, 0.0f, std::nullopt},
               });
}

// A straight tube along x from (-1, 0, 3) to (1, 0, 3), radius 0.25 at the start and 0.5 at
// the end: the envelope of the spheres is a cone whose sides lean by asin(0.25 / 2).
TEST(IntersectionPrograms, BezierTube) {
    Primitive tube;
    tube.buffer(0, {-1.0f, 0.0f, 3.0f}).buffer(3, {-1.0f / 3.0f, 0.0f, 3.0f}).buffer(5, {1.0f / 3.0f, 0.0f, 3.0f})
        .buffer(6, {1.0f, 0.0f, 3.0f}).buffer(4, {0.25f, 0.5f});
    const float lean = 0.25f / 2.0f;                      // sin of the cone's lean
    const float across = std::sqrt(1.0f - lean * lean);  // its cosine
    // The surface over x = 0 lies 0.375 / cos(lean) from the axis, its normal leaning to -x.
    const float radiusAtZero = 0.375f / across;
    expectRays("__intersection__bezier", tube,
               {
                   {"across the middle", {0, 0, 0}, {0, 0, 1}, 0.0f, Hit{3.0f - radiusAtZero, 0, {-lean, 0, -across}}},
                   {"into the wide end sphere", {3, 0, 3}, {-1, 0, 0}, 0.0f, Hit{1.5f, 0, {1, 0, 0}, float2{1.0f, 0.0f}}},
                   {"into the narrow end sphere", {-3, 0, 3}, {1, 0, 0}, 0.0f,
                    Hit{1.75f, 0, {-1, 0, 0}, float2{0.0f, 0.0f}}},
                   {"beside the narrow end", {-0.9f, 0.3f, 0}, {0, 0, 1}, 0.0f, std::nullopt},
                   {"beyond the wide end", {1.6f, 0, 0}, {0, 0, 1}, 0.0f, std::nullopt},
               });
}

}  // namespace
}  // namespace qr7test
