// The intersection programs of the custom-primitive kinds, called through their module as the
// traversal calls them: distance, hit kind, normal and (u, v) of the reported hit, rays that
// start inside, and rays that must miss; spheres and parallelograms also with displacement
// textures.
#include "loaded_module.h"
#include "texture_fixture.h"

#include <quillray7/displacement.h>
#include <quillray7/records.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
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
    // Heights from the first channel of `texture`, of width x height texels.
    Primitive& displacement(qr7cpu::cudaTextureObject_t texture, int width, int height) {
        m_geometry.displacement_tex = texture;
        const float w = float(width), h = float(height);
        m_geometry.displacement_size[0] = w;
        m_geometry.displacement_size[1] = h;
        m_geometry.displacement_size[2] = 1.0f / w;
        m_geometry.displacement_size[3] = 1.0f / h;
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

// Rays against a sphere of radius r at (0, 0, 3), with their hits.
std::vector<RayCase> sphereRays(float r) {
    const float rim = r - 0.01f;  // a ray this far from the centre's line meets the sphere near its rim
    const float rimDepth = std::sqrt(r * r - rim * rim);
    return {
        {"head on", {0, 0, 0}, {0, 0, 1}, 0.0f, Hit{3.0f - r, 0, {0, 0, -1}, float2{0.5f, 1.0f}}},
        {"a direction of length 2", {0, 0, 0}, {0, 0, 2}, 0.0f, Hit{(3.0f - r) / 2.0f, 0, {0, 0, -1}}},
        {"from the side", {-5, 0, 3}, {1, 0, 0}, 0.0f, Hit{5.0f - r, 0, {-1, 0, 0}, float2{1.0f, 0.5f}}},
        {"near the rim", {rim, 0, 0}, {0, 0, 1}, 0.0f, Hit{3.0f - rimDepth, 0, {rim / r, 0, -rimDepth / r}}},
        {"from inside: the exit", {0, 0, 3}, {0, 1, 0}, 0.0f, Hit{r, 0, {0, 1, 0}, float2{0.75f, 0.5f}}},
        {"tmin past the entry", {0, 0, 0}, {0, 0, 1}, 2.5f, Hit{3.0f + r, 0, {0, 0, 1}}},
        {"beside it", {r + 0.01f, 0, 0}, {0, 0, 1}, 0.0f, std::nullopt},
        {"pointing away", {0, 0, 0}, {0, 0, -1}, 0.0f, std::nullopt},
    };
}

TEST(IntersectionPrograms, Sphere) { expectRays("__intersection__sphere", unitSphere(), sphereRays(1.0f)); }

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
Primitive unitQuad() {
    Primitive quad;
    quad.buffer(0, {0.0f, 0.0f, 2.0f}).buffer(2, {2.0f, 0.0f, 0.0f}).buffer(3, {0.0f, 1.0f, 0.0f});
    return quad;
}

// Rays against that parallelogram raised by `lift` along +z, with their hits.
std::vector<RayCase> quadRays(float lift) {
    const float z = 2.0f + lift;
    return {
        {"from behind", {0.5f, 0.25f, 0}, {0, 0, 1}, 0.0f, Hit{z, 1, {0, 0, 1}, float2{0.25f, 0.25f}}},
        {"from the front", {1.5f, 0.75f, 4}, {0, 0, -1}, 0.0f, Hit{4.0f - z, 0, {0, 0, 1}, float2{0.75f, 0.75f}}},
        {"oblique", {0, 0, 0}, {0.5f, 0.25f, 1}, 0.0f, Hit{z, 1, {0, 0, 1}, float2{z / 4.0f, z / 4.0f}}},
        {"beyond V", {0.5f, 1.1f, 0}, {0, 0, 1}, 0.0f, std::nullopt},
        {"beside U", {-0.1f, 0.5f, 0}, {0, 0, 1}, 0.0f, std::nullopt},
        {"parallel to the base plane", {0.5f, 0.5f, 2}, {1, 0, 0}, 0.0f, std::nullopt},
    };
}

TEST(IntersectionPrograms, Parallelogram) {
    expectRays("__intersection__parallelogram", unitQuad(), quadRays(0.0f));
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

// ---- Displacement -----------------------------------------------------------------------------

constexpr float kReach = quillray::kDisplacementScale;  // the largest height on the unit sphere and quad

// Heights as a one-channel float texture, row 0 at v = 0, clamped on both axes.
struct Heights {
    int width, height;
    std::vector<float> texels;
    qr7cpu::cudaTextureFilterMode filter = qr7cpu::cudaFilterModePoint;

    float at(int x, int y) const { return texels[size_t(y) * size_t(width) + size_t(x)]; }
};

Heights flat(float h) { return {4, 2, std::vector<float>(8, h)}; }

// h = first for v < 1/2 (or u < 1/2) and second from there on.
Heights stepAlongV(float first, float second) {
    Heights heights{4, 8, {}};
    for (int y = 0; y < 8; ++y)
        heights.texels.insert(heights.texels.end(), 4, y < 4 ? first : second);
    return heights;
}

Heights stepAlongU(float first, float second) {
    Heights heights{8, 4, {}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            heights.texels.push_back(x < 4 ? first : second);
    return heights;
}

// h = u (or v) under linear filtering, away from the texture's edges: texel i holds its centre.
Heights rampAlongU() {
    Heights heights{16, 2, {}, qr7cpu::cudaFilterModeLinear};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            heights.texels.push_back((float(x) + 0.5f) / 16.0f);
    return heights;
}

Heights rampAlongV() {
    Heights heights{2, 16, {}, qr7cpu::cudaFilterModeLinear};
    for (int y = 0; y < 16; ++y)
        heights.texels.insert(heights.texels.end(), 2, (float(y) + 0.5f) / 16.0f);
    return heights;
}

// Point-filtered pseudo-random heights in [0, 1].
Heights noise() {
    Heights heights{16, 8, {}};
    uint32_t state = 12345u;
    for (int i = 0; i < 16 * 8; ++i) {
        state = state * 1664525u + 1013904223u;
        heights.texels.push_back(float(state >> 8) / float(1u << 24));
    }
    return heights;
}

class HeightTexture {
public:
    explicit HeightTexture(const Heights& heights)
        : m_heights(heights),
          m_texture(qr7cpu::test::channelDesc(32, 1), size_t(heights.width), size_t(heights.height),
                    heights.texels.data(), sampling(heights.filter)) {}

    Primitive displace(Primitive primitive) const {
        primitive.displacement(m_texture.object(), m_heights.width, m_heights.height);
        return primitive;
    }

    // The height a point filter reads at (u, v), in [0, 1] as the programs clamp it.
    float pointHeight(float2 uv) const {
        const int x = int(std::floor(uv.x * float(m_heights.width)));
        const int y = int(std::floor(uv.y * float(m_heights.height)));
        const float h = m_heights.at(std::clamp(x, 0, m_heights.width - 1), std::clamp(y, 0, m_heights.height - 1));
        return std::clamp(h, 0.0f, 1.0f);
    }

private:
    static qr7cpu::test::Sampling sampling(qr7cpu::cudaTextureFilterMode filter) {
        qr7cpu::test::Sampling s;
        s.addressX = s.addressY = qr7cpu::cudaAddressModeClamp;
        s.filter = filter;
        return s;
    }

    Heights m_heights;
    qr7cpu::test::TestTexture m_texture;
};

// A constant height h moves the whole surface by h x the reach; heights outside [0, 1] are
// clamped. A height of 0 is the surface without texture.
TEST(DisplacedIntersection, FlatHeightsScaleTheSphereAndLiftTheParallelogram) {
    const struct {
        const char* what;
        float texel, height;
    } cases[] = {{"zero", 0.0f, 0.0f}, {"half", 0.5f, 0.5f}, {"one", 1.0f, 1.0f},
                 {"above 1", 7.0f, 1.0f}, {"below 0", -3.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HeightTexture texture(flat(c.texel));
        expectRays("__intersection__sphere", texture.displace(unitSphere()), sphereRays(1.0f + kReach * c.height));
        expectRays("__intersection__parallelogram", texture.displace(unitQuad()), quadRays(kReach * c.height));
    }
}

// North of the equator (v < 1/2) the unit sphere rises to 1 + reach; the step between is a
// wall, whose normal comes from the one-texel difference across it. Around the second frame
// (first axis y, second z) the step runs across the x axis instead.
TEST(DisplacedIntersection, AStepTextureMovesTheSphereHitByTheStepHeight) {
    const HeightTexture texture(stepAlongV(1.0f, 0.0f));
    const float high = 1.0f + kReach;
    const float northX = std::sqrt(high * high - 0.25f), southX = std::sqrt(1.0f - 0.25f);
    // On the wall at the equator: dh/dv = -reach / (2/8) texel, and the normal tilts from -x by
    // (dh/dv) / (pi r) along -z.
    const float tilt = -kReach * 4.0f / std::numbers::pi_v<float>;
    const float wallLength = std::sqrt(1.0f + tilt * tilt);
    expectRays("__intersection__sphere", texture.displace(unitSphere()),
               {
                   {"north", {-5, 0, 3.5f}, {1, 0, 0}, 0.0f, Hit{5.0f - northX, 0, {-northX / high, 0, 0.5f / high}}},
                   {"south", {-5, 0, 2.5f}, {1, 0, 0}, 0.0f, Hit{5.0f - southX, 0, {-southX, 0, -0.5f}}},
                   {"up into the wall", {-1.05f, 0, 0}, {0, 0, 1}, 0.0f,
                    Hit{3.0f, 0, {-1.0f / wallLength, 0, tilt / wallLength}, float2{1.0f, 0.5f}}},
               });

    Primitive turned = texture.displace(unitSphere());
    turned.buffer(2, {0.0f, 1.0f, 0.0f}).buffer(3, {0.0f, 0.0f, 1.0f});
    expectRays("__intersection__sphere_axes", turned,
               {
                   {"at the third axis' pole, raised", {5, 0, 3}, {-1, 0, 0}, 0.0f, Hit{5.0f - high, 0, {1, 0, 0}}},
                   {"at the opposite pole", {-5, 0, 3}, {1, 0, 0}, 0.0f, Hit{4.0f, 0, {-1, 0, 0}}},
               });
}

// The half u >= 1/2 of the quad is raised by the reach; under its raised half a ray meets the
// wall from behind.
TEST(DisplacedIntersection, AStepTextureMovesTheParallelogramHitByTheStepHeight) {
    const HeightTexture texture(stepAlongU(0.0f, 1.0f));
    // On the wall dh/du = reach / (2/8): the tangent along U = (2, 0, 0) gains 4 reach in z.
    const float3 wall{-4.0f * kReach, 0.0f, 2.0f};
    const float wallLength = std::sqrt(wall.x * wall.x + wall.z * wall.z);
    expectRays("__intersection__parallelogram", texture.displace(unitQuad()),
               {
                   {"low half from the front", {0.5f, 0.5f, 4}, {0, 0, -1}, 0.0f,
                    Hit{2.0f, 0, {0, 0, 1}, float2{0.25f, 0.5f}}},
                   {"raised half from the front", {1.5f, 0.5f, 4}, {0, 0, -1}, 0.0f,
                    Hit{2.0f - kReach, 0, {0, 0, 1}, float2{0.75f, 0.5f}}},
                   {"raised half from behind", {1.5f, 0.5f, 0}, {0, 0, 1}, 0.0f, Hit{2.0f + kReach, 1, {0, 0, 1}}},
                   {"under the raised half into the wall", {3, 0.5f, 2.0f + 0.5f * kReach}, {-1, 0, 0}, 0.0f,
                    Hit{2.0f, 1, {wall.x / wallLength, 0, wall.z / wallLength}, float2{0.5f, 0.5f}}},
               });
}

// Normals follow the gradient of linear ramps h = u and h = v, for a surface at distance
// H(u, v) = r + reach h: on the sphere they tilt from the radial direction by -(dH/dv) / (pi H)
// along the colatitude and -(dH/du) / (2 pi H sin(colatitude)) along the longitude; on the
// parallelogram they are (U + dH/du n) x (V + dH/dv n).
TEST(DisplacedIntersection, NormalsFollowALinearRamp) {
    const float pi = std::numbers::pi_v<float>;
    const auto unit = [](float3 n) {
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        return float3{n.x / length, n.y / length, n.z / length};
    };
    const struct {
        const char* what;
        Heights heights;
        const char* entry;
        bool sphere;
        RayCase ray;
    } cases[] = {
        // The equator seen from -x: v = 1/2, H = 1 + reach / 2, the colatitude grows towards -z.
        {"sphere, h = v", rampAlongV(), "__intersection__sphere", true,
         {"", {-5, 0, 3}, {1, 0, 0}, 0.0f,
          Hit{4.0f - kReach / 2.0f, 0, unit({-1, 0, kReach / (pi * (1.0f + kReach / 2.0f))}), float2{1.0f, 0.5f}}}},
        // Seen from -y: u = 1/4, H = 1 + reach / 4, the longitude grows towards +x.
        {"sphere, h = u", rampAlongU(), "__intersection__sphere", true,
         {"", {0, -5, 3}, {0, 1, 0}, 0.0f,
          Hit{4.0f - kReach / 4.0f, 0, unit({-kReach / (2.0f * pi * (1.0f + kReach / 4.0f)), -1, 0}),
              float2{0.25f, 0.5f}}}},
        {"parallelogram, h = u", rampAlongU(), "__intersection__parallelogram", false,
         {"", {1, 0.5f, 4}, {0, 0, -1}, 0.0f, Hit{2.0f - kReach / 2.0f, 0, unit({-kReach, 0, 2}), float2{0.5f, 0.5f}}}},
        {"parallelogram, h = v", rampAlongV(), "__intersection__parallelogram", false,
         {"", {1, 0.5f, 4}, {0, 0, -1}, 0.0f,
          Hit{2.0f - kReach / 2.0f, 0, unit({0, -2.0f * kReach, 2}), float2{0.5f, 0.5f}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HeightTexture texture(c.heights);
        expectRays(c.entry, texture.displace(c.sphere ? unitSphere() : unitQuad()), {c.ray});
    }
}

// One ray's reported hit.
struct Reported {
    bool hit;
    float t;
    unsigned kind;
    float3 point, normal;
    float2 uv;
};

Reported trace(const Module& module, const char* entry, const Primitive& primitive, float3 origin, float3 direction) {
    RayState state = rayState();
    state.objectRayOrigin = state.worldRayOrigin = origin;
    state.objectRayDirection = state.worldRayDirection = direction;
    state.sbtDataPointer = reinterpret_cast<qr7cpu::CUdeviceptr>(&primitive.geometry());
    callEntry(module, entry, state);
    const auto attribute = [&](int i) { return std::bit_cast<float>(state.attributes[i]); };
    const float t = state.rayTmax;
    return {bool(state.control & qr7cpu::kRayHitReported), t, state.hitKind,
            {origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z},
            {attribute(0), attribute(1), attribute(2)}, {attribute(3), attribute(4)}};
}

// The unit sphere at (0, 0, 3) over point-filtered noise: every ray through the base sphere
// hits, none beyond the largest height does, every hit lies in the shell between and is a
// crossing of the displaced surface (outside just before, inside just after); rays from the
// centre leave exactly at radius 1 + reach h(u, v).
TEST(DisplacedIntersection, SphereHitsStayOnTheDisplacedSurface) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PRIMITIVES_IMAGE);
    ASSERT_TRUE(module);
    const HeightTexture texture(noise());
    const Primitive sphere = texture.displace(unitSphere());
    const auto radiusAt = [&](float3 p) {
        const float3 d{p.x, p.y, p.z - 3.0f};
        const float r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const float2 uv{std::atan2(d.y, d.x) / (2.0f * std::numbers::pi_v<float>) + 0.5f,
                        std::acos(d.z / r) / std::numbers::pi_v<float>};
        return std::pair{r, 1.0f + kReach * texture.pointHeight(uv)};
    };
    for (int i = 0; i <= 24; ++i) {
        for (int j = 0; j <= 24; ++j) {
            const float x = -1.15f + 2.3f * float(i) / 24.0f, y = -1.15f + 2.3f * float(j) / 24.0f;
            SCOPED_TRACE(testing::Message() << "parallel ray at (" << x << ", " << y << ")");
            const Reported r = trace(*module, "__intersection__sphere", sphere, {x, y, 0}, {0, 0, 1});
            const float offAxis = std::sqrt(x * x + y * y);
            if (offAxis < 0.999f) {
                EXPECT_TRUE(r.hit) << "passes through the base sphere";
            }
            if (offAxis > 1.0f + kReach + 1e-3f) {
                EXPECT_FALSE(r.hit) << "passes beyond the largest height";
            }
            if (!r.hit)
                continue;
            const float distance = radiusAt(r.point).first;
            EXPECT_GE(distance, 1.0f - 1e-4f);
            EXPECT_LE(distance, 1.0f + kReach + 1e-4f);
            const auto [before, surfaceBefore] = radiusAt({r.point.x, r.point.y, r.point.z - 1e-4f});
            const auto [after, surfaceAfter] = radiusAt({r.point.x, r.point.y, r.point.z + 1e-4f});
            EXPECT_GE(before, surfaceBefore) << "outside just before the hit";
            EXPECT_LT(after, surfaceAfter) << "inside just after it";
        }
    }
    for (int k = 0; k < 64; ++k) {
        // Directions spread over the sphere (a Fibonacci lattice).
        const float z = 1.0f - (float(k) + 0.5f) / 32.0f, ring = std::sqrt(1.0f - z * z);
        const float angle = 2.39996323f * float(k);
        const float3 direction{ring * std::cos(angle), ring * std::sin(angle), z};
        SCOPED_TRACE(testing::Message() << "from the centre, direction " << k);
        const Reported r = trace(*module, "__intersection__sphere", sphere, {0, 0, 3}, direction);
        ASSERT_TRUE(r.hit);
        const auto [distance, surface] = radiusAt(r.point);
        EXPECT_NEAR(surface, distance, 1e-4f);
        EXPECT_NEAR(surface, r.t, 1e-4f);
    }
}

// The unit quad over the same noise: vertical rays over it always meet the sheet, rays in every
// direction meet it only between the base plane and the largest height, over the quad, where
// they cross the sheet, and the hit kind tells the side they crossed from: a ray that enters
// through the open sides under the sheet meets it from behind even if it started in front.
TEST(DisplacedIntersection, ParallelogramHitsStayOnTheDisplacedSheet) {
    const std::shared_ptr<Module> module = loadImageFile(QR7_PRIMITIVES_IMAGE);
    ASSERT_TRUE(module);
    const HeightTexture texture(noise());
    const Primitive quad = texture.displace(unitQuad());
    // Height above the sheet: positive in front of it.
    const auto gap = [&](float3 p) { return p.z - 2.0f - kReach * texture.pointHeight({p.x / 2.0f, p.y}); };
    const float3 tilts[] = {{0, 0, 0}, {0.9f, 0.3f, 0}, {-0.4f, 0.8f, 0}, {1.5f, -1.2f, 0}};
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            const float3 target{2.0f * (float(i) + 0.5f) / 12.0f, (float(j) + 0.5f) / 12.0f, 2.0f};
            for (const float3& tilt : tilts) {
                for (const float side : {1.0f, -1.0f}) {
                    SCOPED_TRACE(testing::Message() << "towards (" << target.x << ", " << target.y << ") tilted ("
                                                    << tilt.x << ", " << tilt.y << ") from side " << side);
                    const float3 direction{tilt.x, tilt.y, -side};
                    const float3 origin{target.x - 2.0f * direction.x, target.y - 2.0f * direction.y,
                                        target.z - 2.0f * direction.z};
                    const Reported r = trace(*module, "__intersection__parallelogram", quad, origin, direction);
                    if (tilt.x == 0 && tilt.y == 0) {
                        EXPECT_TRUE(r.hit) << "a vertical ray over the quad";
                    }
                    if (!r.hit)
                        continue;
                    EXPECT_GE(r.point.z, 2.0f - 1e-4f);
                    EXPECT_LE(r.point.z, 2.0f + kReach + 1e-4f);
                    EXPECT_GE(r.uv.x, 0.0f);
                    EXPECT_LE(r.uv.x, 1.0f);
                    EXPECT_GE(r.uv.y, 0.0f);
                    EXPECT_LE(r.uv.y, 1.0f);
                    const float3 step{direction.x * 1e-4f, direction.y * 1e-4f, direction.z * 1e-4f};
                    const float before = gap({r.point.x - step.x, r.point.y - step.y, r.point.z - step.z});
                    const float after = gap({r.point.x + step.x, r.point.y + step.y, r.point.z + step.z});
                    const bool fromTheFront = before >= 0.0f && after < 0.0f;
                    EXPECT_TRUE(fromTheFront || (before <= 0.0f && after > 0.0f))
                        << "a crossing of the sheet: " << before << " before, " << after << " after";
                    EXPECT_EQ(fromTheFront ? 0u : 1u, r.kind);
                    // Entering over the quad, not through its open sides, it meets the sheet
                    // from the side it starts on.
                    if (tilt.x == 0 && tilt.y == 0) {
                        EXPECT_EQ(side > 0 ? 0u : 1u, r.kind);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qr7test
