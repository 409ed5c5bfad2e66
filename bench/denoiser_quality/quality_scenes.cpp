#include "quality_scenes.h"

#include <cmath>
#include <numbers>
#include <random>

namespace qr7bench {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// A sky-blue background and a dim blue environment, so that shadows are not black.
void commonEnvironment(HostScene& scene) { scene.environment({0.08f, 0.09f, 0.12f}, {0.45f, 0.55f, 0.7f}); }

// A square of two triangles at height 0, facing up, with texture coordinates repeating every
// `tile` units.
TriangleMesh groundPlane(float halfSize, float tile) {
    // Half size 20 and tile 1 give coordinates from 0 to 40, which rely on the texture wrapping.
    const float repeat = 2.0f * halfSize / tile;
    TriangleMesh mesh;
    mesh.vertices = {{-halfSize, 0.0f, -halfSize},
                     {halfSize, 0.0f, -halfSize},
                     {halfSize, 0.0f, halfSize},
                     {-halfSize, 0.0f, halfSize}};
    mesh.normals.assign(4, {0.0f, 1.0f, 0.0f});
    mesh.uvs = {{0.0f, 0.0f}, {repeat, 0.0f}, {repeat, repeat}, {0.0f, repeat}};
    // In this order the cross product of each triangle's edges points up, as the normals do; 0, 1,
    // 2 would face down.
    mesh.faces = {0, 2, 1, 0, 3, 2};
    return mesh;
}

// A torus around the y axis standing on the ground, tilted about x by `tilt` radians.
TriangleMesh torus(float3 centre, float major, float minor, float tilt, unsigned around, unsigned across) {
    TriangleMesh mesh;
    const float c = std::cos(tilt), s = std::sin(tilt);
    // Turns about the origin, so it is applied before the centre is added. Normals go through it
    // too and keep their length.
    const auto tilted = [&](float3 p) { return float3{p.x, c * p.y - s * p.z, s * p.y + c * p.z}; };
    // Both loops include their end, so the vertices at the seams exist twice, with coordinate 0
    // and with 1. Sharing them would run the whole texture backwards across the last strip. 96 by
    // 48 gives 97 x 49 = 4753 vertices.
    for (unsigned i = 0; i <= around; ++i)
        for (unsigned j = 0; j <= across; ++j) {
            const float u = float(i) / float(around), v = float(j) / float(across);
            const float phi = 2.0f * kPi * u, theta = 2.0f * kPi * v;
            // Already of unit length, so the tube's surface is the ring point plus this normal
            // times the minor radius.
            const float3 normal{std::cos(theta) * std::cos(phi), std::sin(theta), std::cos(theta) * std::sin(phi)};
            const float3 ring{major * std::cos(phi), 0.0f, major * std::sin(phi)};
            mesh.vertices.push_back(centre + tilted(ring + normal * minor));
            mesh.normals.push_back(tilted(normal));
            mesh.uvs.push_back({u, v});
        }
    const unsigned row = across + 1;
    for (unsigned i = 0; i < around; ++i)
        for (unsigned j = 0; j < across; ++j) {
            // Relies on the vertices having been added with j running fastest. With 48 across, a
            // row is 49 long, so i = 1, j = 2 gives a = 51 and b = 100, and the triangles 51, 52,
            // 100 and 100, 52, 101, which face outwards.
            const unsigned a = i * row + j, b = a + row;
            mesh.faces.insert(mesh.faces.end(), {a, a + 1, b, b, a + 1, b + 1});
        }
    return mesh;
}

// A checkerboard of two colours with thin dark lines between the cells: `cells` per side.
std::vector<uint8_t> checkerTexture(unsigned side, unsigned cells, float3 first, float3 second) {
    std::vector<uint8_t> rgba(size_t(side) * side * 4);
    // Needs at least one texel per cell, as the remainders below divide by it. 256 texels and 16
    // cells give cells of 16, of which the first row and column are the dark line and 15 x 15
    // texels are coloured.
    const unsigned cell = side / cells;
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            const bool line = x % cell == 0 || y % cell == 0;
            const float3 colour = line ? float3{0.05f, 0.05f, 0.05f} : ((x / cell + y / cell) % 2 ? first : second);
            uint8_t* texel = &rgba[(size_t(y) * side + x) * 4];
            // Colours must lie in 0 to 1 to fit a byte. The conversion drops the fraction: 0.05
            // becomes 12.75 and is stored as 12.
            texel[0] = uint8_t(255.0f * colour.x);
            texel[1] = uint8_t(255.0f * colour.y);
            texel[2] = uint8_t(255.0f * colour.z);
            texel[3] = 255;
        }
    return rgba;
}

void buildParticles(HostScene& scene) {
    commonEnvironment(scene);
    scene.camera({0.0f, 3.4f, 6.5f}, {0.0f, 0.3f, 0.0f}, 40.0f);
    // A 3 x 3 light, 4 above the ground: penumbrae of about a sphere's width.
    scene.lights(
        {parallelogramLight({-1.5f, 4.0f, -2.5f}, {3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, {1.0f, 0.92f, 0.8f}, 5.0f)});
    scene.mesh(scene.diffuse({0.6f, 0.6f, 0.58f}), groundPlane(20.0f, 1.0f));
    const float3 colours[] = {{0.8f, 0.25f, 0.2f}, {0.25f, 0.45f, 0.85f}, {0.9f, 0.75f, 0.3f}};
    // One engine serves all three colours, so changing the count for one colour also moves the
    // spheres of the next.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(-3.0f, 3.0f), size(0.12f, 0.32f);
    for (const float3& colour : colours) {
        std::vector<float3> centres;
        std::vector<float> radii;
        for (unsigned i = 0; i < 30; ++i) {
            // Drawn before the position because it is also the height of the centre, which makes
            // the sphere rest on the ground at height 0.
            const float radius = size(random);
            // The braces fix the order of the draws, x before z. Depth is squeezed to -2.4 to 2.4,
            // and spheres may overlap, as positions are not compared.
            centres.push_back({position(random), radius, position(random) * 0.8f});
            radii.push_back(radius);
        }
        scene.spheres(scene.diffuse(colour), centres, radii);
    }
}

void buildTextured(HostScene& scene) {
    commonEnvironment(scene);
    scene.camera({0.0f, 2.2f, 5.2f}, {0.0f, 0.6f, 0.0f}, 38.0f);
    scene.lights(
        {sphereLight({-3.0f, 5.0f, 3.0f}, 0.7f, {1.0f, 0.9f, 0.8f}, 60.0f),
         parallelogramLight({1.5f, 3.0f, -1.0f}, {0.0f, 0.0f, 2.0f}, {2.0f, 0.0f, 0.0f}, {0.6f, 0.7f, 1.0f}, 1.5f)});
    // The ground is plain: a texture minified to detail below a pixel puts its own sampling noise
    // into the albedo guide, which no guide-steered filter can tell from the detail.
    scene.mesh(scene.diffuse({0.55f, 0.53f, 0.5f}), groundPlane(20.0f, 2.0f));
    const uint32_t stripes = scene.texture(256, 256, checkerTexture(256, 16, {0.9f, 0.85f, 0.3f}, {0.2f, 0.4f, 0.8f}));
    // A white material leaves the texture's colours as they are, since the two are multiplied.
    scene.mesh(scene.diffuse({1.0f, 1.0f, 1.0f}, stripes), torus({0.0f, 0.9f, 0.0f}, 1.1f, 0.4f, 1.0f, 96, 48));
}

// A segment of degree d is shaped by d + 1 consecutive points, which addWalk needs to know to end
// a walk's segments in time.
unsigned curveDegree(uint32_t kind) {
    switch (kind) {
    case quillray::KindBSplineQuadratic: return 2;
    case quillray::KindBSplineCubic: return 3;
    default: return 1;
    }
}

// A random walk of `points` control points inside a ball, each step turning a little.
void addWalk(Curves& curves, std::mt19937& random, unsigned points, float radius) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> inBall(-1.0f, 1.0f);
    // Each coordinate is drawn by itself, so a walk can start outside the unit ball; the pull at
    // the end of each step then brings it in.
    float3 p{inBall(random), inBall(random), inBall(random)};
    float3 step{normal(random), normal(random), normal(random)};
    // Walks share the arrays of one Curves, so segment indices have to be offset by the points
    // already there.
    const uint32_t first = uint32_t(curves.points.size());
    for (unsigned i = 0; i < points; ++i) {
        // Only the stored point is stretched and lifted; the walk goes on in the unit ball. Points
        // inside it end up between heights 0.6 and 2.4, above the ground.
        curves.points.push_back(float3{p.x * 1.4f, 1.5f + p.y * 0.9f, p.z * 1.0f});
        curves.radii.push_back(radius);
        const float3 turn{normal(random), normal(random), normal(random)};
        step = step * 0.6f + turn * 0.4f;
        const float length = std::sqrt(step.x * step.x + step.y * step.y + step.z * step.z);
        // Dividing by the length makes each move 0.35 long, whatever the size of the random step.
        p = p + step * (0.35f / length);
        // Walks that leave the ball are pulled back towards its centre.
        if (p.x * p.x + p.y * p.y + p.z * p.z > 1.0f)
            p = p * 0.85f;
    }
    const unsigned degree = curveDegree(curves.kind);
    // Stops early enough that no segment reaches into the next walk: 12 points give 11 linear, 10
    // quadratic or 9 cubic segments. The sum on the left keeps a walk with too few points at no
    // segments.
    for (uint32_t segment = 0; segment + degree < points; ++segment)
        curves.segments.push_back(first + segment);
}

void buildCurves(HostScene& scene) {
    commonEnvironment(scene);
    scene.camera({0.0f, 2.0f, 5.0f}, {0.0f, 1.3f, 0.0f}, 36.0f);
    scene.lights(
        {parallelogramLight({-2.0f, 5.0f, -1.0f}, {4.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, {1.0f, 0.95f, 0.9f}, 4.0f),
         sphereLight({4.0f, 3.0f, 4.0f}, 0.5f, {0.9f, 0.6f, 0.4f}, 40.0f)});
    scene.mesh(scene.diffuse({0.55f, 0.55f, 0.55f}), groundPlane(20.0f, 1.0f));
    const struct {
        uint32_t kind;
        float3 colour;
        float radius;
    } sets[] = {
        {quillray::KindCurvesLinear, {0.85f, 0.3f, 0.2f}, 0.012f},
        {quillray::KindBSplineQuadratic, {0.3f, 0.75f, 0.35f}, 0.016f},
        {quillray::KindBSplineCubic, {0.9f, 0.8f, 0.5f}, 0.02f},
    };
    std::mt19937 random(5);
    for (const auto& set : sets) {
        // The kind must be set before the walks are added, since addWalk derives the number of
        // segments from it.
        Curves curves{set.kind, {}, {}, {}};
        for (unsigned walk = 0; walk < 60; ++walk)
            addWalk(curves, random, 12, set.radius);
        scene.curves(scene.diffuse(set.colour), curves);
    }
}

// Matplotlib's viridis colour map at t in [0, 1], a polynomial fit of its display values.
float3 viridis(float t) {
    static const float3 kCoefficients[] = {
        {0.2777273f, 0.0054073f, 0.3340998f},   {0.1050930f, 1.4046135f, 1.3845902f},
        {-0.3308618f, 0.2148476f, 0.0950952f},  {-4.6342305f, -5.7991010f, -19.3324410f},
        {6.2282699f, 14.1799334f, 56.6905526f}, {4.7763850f, -13.7451454f, -65.3530326f},
        {-5.4354559f, 4.6458526f, 26.3124352f},
    };
    float3 value = kCoefficients[6];
    for (int k = 5; k >= 0; --k)
        value = float3{value.x * t, value.y * t, value.z * t} + kCoefficients[k];
    const auto unit = [](float x) { return std::fmin(1.0f, std::fmax(0.0f, x)); };
    return {unit(value.x), unit(value.y), unit(value.z)};
}

void buildColormapped(HostScene& scene) {
    commonEnvironment(scene);
    scene.camera({0.0f, 4.2f, 4.2f}, {0.0f, 0.0f, 0.0f}, 40.0f);
    scene.lights(
        {parallelogramLight({-2.0f, 5.0f, -1.0f}, {4.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, {1.0f, 1.0f, 1.0f}, 4.0f)});
    scene.mesh(scene.diffuse({0.5f, 0.5f, 0.5f}), groundPlane(20.0f, 1.0f));
    // Balls 2 to 8 pixels wide at 512 x 512, in linear colours (display values to the power 2.2, so that green
    // falls to 1e-5 at one end of the map and blue to 0.014 at the other) that go back and forth
    // along the map with the distance from the middle: rings of colour, broad at both ends of the
    // map, along which one albedo channel nearly vanishes.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> position(-3.0f, 3.0f), size(0.025f, 0.05f);
    std::vector<float3> centres, colours;
    std::vector<float> radii;
    for (unsigned i = 0; i < 40000; ++i) {
        const float radius = size(random), x = position(random), z = position(random);
        const float3 colour = viridis(0.5f + 0.5f * std::sin(2.5f * std::sqrt(x * x + z * z)));
        centres.push_back({x, radius, z});
        radii.push_back(radius);
        colours.push_back({std::pow(colour.x, 2.2f), std::pow(colour.y, 2.2f), std::pow(colour.z, 2.2f)});
    }
    scene.spheres(scene.diffuse({1.0f, 1.0f, 1.0f}), centres, radii, colours);
}

constexpr QualityScene kScenes[] = {
    {"particles", buildParticles},
    {"textured", buildTextured},
    {"curves", buildCurves},
    {"colormapped", buildColormapped, true},
};

}  // namespace

// The span points at a constant array that lasts for the whole run, so callers may keep it.
std::span<const QualityScene> qualityScenes() { return kScenes; }

}  // namespace qr7bench
