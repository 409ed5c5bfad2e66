// The camera programs end to end: every camera follows its view's axes, the orthographic camera
// keeps sizes at any distance, the panorama puts each direction where it belongs, and the thin
// lens is the pinhole at aperture 0, sharp at its focus, blurred elsewhere in the shape of its
// opening, and focused per pixel by a focus map.
#include "../programs_render/test_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using qr7test::float3;
using qr7test::SceneOptions;
using qr7test::TestScene;

constexpr const char* kPinhole = "camera.cu::__raygen__pinhole";
constexpr const char* kThinLens = "camera.cu::__raygen__thinlens";
constexpr const char* kOrthographic = "camera.cu::__raygen__orthographic";
constexpr const char* kPanoramic = "camera.cu::__raygen__panoramic";
constexpr float kFovDegrees = 35.0f;
constexpr float3 kWhite{1.0f, 1.0f, 1.0f};

// Test names from the `name` of a table's cases.
constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

struct ErrorText {
    char text[16384] = "";
    operator char*() { return text; }
};

struct View {
    float3 eye{0.0f, 0.0f, 5.0f};
    float3 target{0.0f, 0.0f, 0.0f};
    float3 up{0.0f, 1.0f, 0.0f};
};

struct Lens {
    float aperture = 0.0f;
    float focus = 5.0f;
    float blades = 0.0f;           // camera_value1
    float rotationDegrees = 0.0f;  // camera_value2
    uint32_t focusMap = 0;         // camera texture 0
};

void useCamera(TestScene& scene, const char* program, const Lens& lens = {}, const View& view = {}) {
    const uint32_t textures[] = {lens.focusMap};
    const uint32_t camera = ApiSetupCamera(scene.id(), program, &view.eye.x, &view.target.x, &view.up.x, kFovDegrees,
                                           lens.aperture, lens.blades, lens.focus, lens.rotationDegrees, 0.0f, 1.0f, 0,
                                           textures, lens.focusMap ? 1 : 0);
    ErrorText error;
    ASSERT_EQ(1u, ApiSetCurrentCamera(scene.id(), camera, error)) << error.text;
}

// A surface that shows white wherever it is seen and ends the path there: on a black
// background the image is the coverage of the scene's geometry.
uint32_t unlitWhite(TestScene& scene) {
    const char* float3Names[] = {"base_color"};
    ErrorText error;
    const uint32_t material = ApiSetupMaterial(scene.id(), "unlit.cu::__closesthit__unlit",
                                               "unlit.cu::__closesthit__occlusion", nullptr, nullptr, 0, nullptr,
                                               nullptr, 0, float3Names, &kWhite.x, 1, nullptr, nullptr, 0, nullptr, 0,
                                               nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    EXPECT_NE(0u, material) << error.text;
    return material;
}

uint32_t sphere(TestScene& scene, uint32_t material, float3 centre, float radius) {
    return scene.primitives(quillray::KindParticleSet, "primitives.cu::__intersection__sphere", material,
                            {{0, 12, &centre}, {4, 4, &radius}}, 1);
}

uint32_t parallelogram(TestScene& scene, uint32_t material, float3 corner, float3 u, float3 v) {
    return scene.primitives(quillray::KindParallelograms, "primitives.cu::__intersection__parallelogram", material,
                            {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}}, 1);
}

// A float texture of `channels` channels, clamped at its edges.
uint32_t floatTexture(TestScene& scene, const std::vector<float>& texels, uint32_t width, uint32_t channels = 1) {
    ErrorText error;
    const auto height = static_cast<uint32_t>(texels.size() / channels) / width;
    const uint32_t texture = ApiSetupTexture(scene.id(), width, height, 32, channels, 1, texels.data(), error);
    EXPECT_NE(0u, texture) << error.text;
    return texture;
}

SceneOptions blackScene(uint32_t width = 33, uint32_t height = 33) {
    SceneOptions options;
    options.width = width;
    options.height = height;
    options.background = {0.0f, 0.0f, 0.0f};
    return options;
}

// The red channel of the image, row 0 at the top.
class Coverage {
public:
    explicit Coverage(const TestScene& scene)
        : m_width(scene.options().width), m_height(scene.options().height), m_image(scene.rawImage()) {}

    float at(uint32_t x, uint32_t y) const { return m_image[(static_cast<size_t>(y) * m_width + x) * 4]; }

    // How many pixels of the row are neither empty nor covered: the width of the edges it crosses.
    int partialPixels(uint32_t row, uint32_t fromColumn, uint32_t toColumn) const {
        int count = 0;
        for (uint32_t x = fromColumn; x < toColumn; ++x)
            count += at(x, row) > 0.02f && at(x, row) < 0.98f;
        return count;
    }

    // The sum of the coverage of the columns [fromColumn, toColumn): an area in pixels.
    double area(uint32_t fromColumn, uint32_t toColumn) const {
        double sum = 0.0;
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = fromColumn; x < toColumn; ++x)
                sum += at(x, y);
        return sum;
    }

    // Central moments of the coverage along the image's up direction, in pixels.
    struct VerticalMoments {
        double mean, variance, third;
    };
    VerticalMoments vertical() const {
        double total = 0.0, first = 0.0;
        forEachPixel([&](double up, double c) { total += c, first += c * up; });
        const double mean = first / total;
        double second = 0.0, third = 0.0;
        forEachPixel([&](double up, double c) {
            const double d = up - mean;
            second += c * d * d;
            third += c * d * d * d;
        });
        return {mean, second / total, third / total};
    }

private:
    void forEachPixel(const std::function<void(double up, double coverage)>& visit) const {
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x)
                visit(-static_cast<double>(y), at(x, y));
    }

    uint32_t m_width, m_height;
    std::vector<float> m_image;
};

// ---- Every camera follows its view -------------------------------------------------------------

float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float3 cross(float3 a, float3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float3 normalize(float3 a) { return a * (1.0f / std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z)); }

struct AxesCase {
    const char* name;
    const char* program;
    Lens lens;
    float spread = 1.0f;  // scales the scene: a panorama's pixels span 11 degrees
};

// Where the id image shows a geometry: the mean column and row of its pixels.
struct Centroid {
    double column = 0.0, row = 0.0;
    bool seen = false;
};

Centroid centroidOf(const std::vector<uint64_t>& ids, uint32_t geometry, uint32_t width) {
    double columns = 0.0, rows = 0.0, count = 0.0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if ((ids[i] & 0x3FFFFFFFu) != geometry)
            continue;
        columns += static_cast<double>(i % width);
        rows += static_cast<double>(i / width);
        ++count;
    }
    return count == 0.0 ? Centroid{} : Centroid{columns / count, rows / count, true};
}

class EveryCamera : public testing::TestWithParam<AxesCase> {};

// A rolled view along no axis of the world: a camera that builds rays from fixed axes instead of
// U, V and W, or flips one of them, puts the spheres on the wrong side of the image centre.
TEST_P(EveryCamera, ShowsRightAsRightAndUpAsUp) {
    const View view{{3.0f, 2.0f, 4.0f}, {0.5f, 0.0f, -0.5f}, {0.6f, 1.0f, 0.0f}};
    const float3 forward = normalize(view.target - view.eye);
    const float3 right = normalize(cross(forward, view.up));
    const float3 up = cross(right, forward);

    TestScene scene(blackScene());
    const uint32_t material = unlitWhite(scene);
    const float offset = 0.8f * GetParam().spread, radius = 0.3f * GetParam().spread;
    const uint32_t rightSphere = sphere(scene, material, view.target + right * offset, radius);
    const uint32_t upperSphere = sphere(scene, material, view.target + up * offset, radius);
    const uint32_t centreSphere = sphere(scene, material, view.target, radius);
    useCamera(scene, GetParam().program, GetParam().lens, view);
    scene.render(1);

    const std::vector<uint64_t> ids = scene.idImage();
    const uint32_t width = scene.options().width;
    const double centre = (width - 1) * 0.5;
    const Centroid target = centroidOf(ids, centreSphere, width);
    const Centroid onTheRight = centroidOf(ids, rightSphere, width);
    const Centroid above = centroidOf(ids, upperSphere, width);
    ASSERT_TRUE(target.seen && onTheRight.seen && above.seen);
    EXPECT_NEAR(centre, target.column, 1.0) << "the target is at the image centre";
    EXPECT_NEAR(centre, target.row, 1.0) << "the target is at the image centre";
    EXPECT_GT(onTheRight.column, centre + 2.0) << "right of the target";
    EXPECT_NEAR(centre, onTheRight.row, 1.0) << "right of the target";
    EXPECT_NEAR(centre, above.column, 1.0) << "above the target";
    EXPECT_LT(above.row, centre - 2.0) << "above the target (row 0 is the top)";
}

const AxesCase kAxesCases[] = {
    {"Pinhole", kPinhole, {}},
    {"ThinLens", kThinLens, {0.05f, 6.0f, 0.0f, 0.0f, 0}},
    {"ThinLensWithBlades", kThinLens, {0.05f, 6.0f, 5.0f, 20.0f, 0}},
    {"Orthographic", kOrthographic, {}},
    {"Panoramic", kPanoramic, {}, 5.0f},
};

INSTANTIATE_TEST_SUITE_P(CamerasRender, EveryCamera, testing::ValuesIn(kAxesCases), caseName);

// ---- Orthographic ------------------------------------------------------------------------------

// Two equal spheres, 5 and 11 units away: both cover the area the pinhole view gives a sphere
// in the plane of the target (U and V are the half-extents there), 55 pixels each.
TEST(CamerasRender, OrthographicSizesDoNotDependOnDistance) {
    constexpr float kRadius = 0.4f;
    TestScene scene(blackScene());
    const uint32_t material = unlitWhite(scene);
    sphere(scene, material, {-0.8f, 0.0f, 0.0f}, kRadius);
    sphere(scene, material, {0.8f, 0.0f, -6.0f}, kRadius);
    useCamera(scene, kOrthographic);
    scene.render(16);

    const float halfHeight = 5.0f * std::tan(kFovDegrees * 0.5f * std::numbers::pi_v<float> / 180.0f);
    const float pixel = 2.0f * halfHeight / static_cast<float>(scene.options().height);
    const double expected = std::numbers::pi * kRadius * kRadius / (pixel * pixel);
    const Coverage coverage(scene);
    EXPECT_NEAR(expected, coverage.area(0, 17), 0.02 * expected) << "the near sphere";
    EXPECT_NEAR(expected, coverage.area(17, 33), 0.02 * expected) << "the far sphere";
}

// ---- Panoramic ---------------------------------------------------------------------------------

struct PanoramaProbe {
    const char* where;
    uint32_t x, y;    // pixel of the 64 x 32 panorama, row 0 at the top
    unsigned sphere;  // index into the directions below
};

TEST(CamerasRender, PanoramaPutsEveryDirectionWhereItPoints) {
    const float3 eye{0.0f, 0.0f, 5.0f};
    const float3 directions[] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    TestScene scene(blackScene(64, 32));
    const uint32_t material = unlitWhite(scene);
    std::vector<uint32_t> spheres;
    for (const float3& direction : directions)
        spheres.push_back(sphere(scene, material, eye + direction * 3.0f, 0.5f));
    useCamera(scene, kPanoramic);
    scene.render(1);

    const PanoramaProbe probes[] = {
        {"ahead at the centre", 32, 16, 0},   {"ahead at the centre", 31, 15, 0},
        {"behind at the left edge", 0, 16, 1}, {"behind at the right edge", 63, 16, 1},
        {"right at three quarters", 48, 16, 2}, {"left at one quarter", 16, 16, 3},
        {"above along the top row", 0, 0, 4},  {"above along the top row", 40, 0, 4},
        {"below along the bottom row", 5, 31, 5}, {"below along the bottom row", 60, 31, 5},
    };
    for (const PanoramaProbe& probe : probes)
        EXPECT_EQ(spheres[probe.sphere], scene.pick({probe.x, probe.y}).geometry) << probe.where;
    EXPECT_EQ(qr7test::kBackgroundPick.geometry, scene.pick({24, 16}).geometry) << "between ahead and left";
}

// The panorama and the textured environment use the same equirectangular map: from the default
// view (along -z, +y up) the panorama of the environment is its texture. 8 x 4 blocks of colour,
// each 2 x 2 texels so that the filtering stays inside a block at the block's middle pixel.
TEST(CamerasRender, PanoramaOfTheEnvironmentIsItsTexture) {
    constexpr uint32_t kBlocksWide = 8, kBlocksHigh = 4;
    auto blockColour = [](uint32_t i, uint32_t j) {
        return float3{(i + 1) / 8.0f, (j + 1) / 4.0f, 0.5f};
    };
    std::vector<float> texels;
    for (uint32_t y = 0; y < 2 * kBlocksHigh; ++y)
        for (uint32_t x = 0; x < 2 * kBlocksWide; ++x) {
            const float3 c = blockColour(x / 2, y / 2);
            texels.insert(texels.end(), {c.x, c.y, c.z, 1.0f});
        }
    SceneOptions options = blackScene(64, 32);
    options.miss = "miss.cu::__miss__environment";
    TestScene scene(options);
    ASSERT_EQ(1u, ApiSetBackgroundTexture(scene.id(), floatTexture(scene, texels, 2 * kBlocksWide, 4)));
    sphere(scene, unlitWhite(scene), {0.0f, -3.0f, 5.0f}, 0.05f);  // a scene needs geometry; it is at the nadir
    useCamera(scene, kPanoramic);
    scene.render(4);

    for (uint32_t j = 0; j < kBlocksHigh; ++j)
        for (uint32_t i = 0; i < kBlocksWide; ++i) {
            const qr7test::float4 colour = scene.colour({8 * i + 4, 8 * j + 4});
            const float3 expected = blockColour(i, j);
            EXPECT_NEAR(expected.x, colour.x, 1e-4f) << "block " << i << ", " << j;
            EXPECT_NEAR(expected.y, colour.y, 1e-4f) << "block " << i << ", " << j;
            EXPECT_NEAR(expected.z, colour.z, 1e-4f) << "block " << i << ", " << j;
        }
}

// ---- Thin lens ---------------------------------------------------------------------------------

// Lit diffuse spheres: paths bounce and sample lights, so every random number of the path counts.
void buildLitScene(TestScene& scene) {
    const uint32_t grey = scene.diffuse({0.7f, 0.7f, 0.7f});
    const float3 centres[] = {{-0.5f, 0.0f, 0.0f}, {0.5f, 0.2f, -1.0f}};
    const float radii[] = {0.5f, 0.6f};
    scene.primitives(quillray::KindParticleSet, "primitives.cu::__intersection__sphere", grey,
                     {{0, 12, centres}, {4, 4, radii}}, 2);
    quillray::LightData light{};
    light.kind = quillray::LIGHT_SPHERE;
    light.position = {1.0f, 2.0f, 2.0f};
    light.radius = 0.3f;
    light.color = kWhite;
    light.intensity = 20.0f;
    scene.lights({light});
}

struct Images {
    std::vector<float> colour, hitPositions;
    std::vector<uint64_t> ids;
};

Images renderThrough(TestScene& scene, const char* program, const Lens& lens) {
    useCamera(scene, program, lens);
    scene.render(4);
    return {scene.rawImage(), scene.hitPositions(), scene.idImage()};
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct PinholeLensCase {
    const char* name;
    Lens lens;
    std::vector<float> focusMap;  // texels of a float focus map two texels wide, none when empty
};

class LensThatIsAPinhole : public testing::TestWithParam<PinholeLensCase> {};

// Not only the same picture: the same bits, since such a lens draws no lens sample and leaves
// the path's random numbers as the pinhole has them.
TEST_P(LensThatIsAPinhole, RendersThePinholeImageBitwise) {
    SceneOptions options;
    options.width = 24;
    options.height = 16;
    options.ambient = {0.1f, 0.1f, 0.1f};
    TestScene scene(options);
    buildLitScene(scene);
    Lens lens = GetParam().lens;
    if (!GetParam().focusMap.empty())
        lens.focusMap = floatTexture(scene, GetParam().focusMap, 2);

    const Images pinhole = renderThrough(scene, kPinhole, {});
    const Images thin = renderThrough(scene, kThinLens, lens);
    EXPECT_TRUE(sameBits(pinhole.colour, thin.colour));
    EXPECT_TRUE(sameBits(pinhole.hitPositions, thin.hitPositions));
    EXPECT_EQ(pinhole.ids, thin.ids);
}

const PinholeLensCase kPinholeLensCases[] = {
    {"ApertureZero", {0.0f, 5.0f, 0.0f, 0.0f, 0}, {}},
    {"ApertureZeroWithBlades", {0.0f, 2.0f, 6.0f, 15.0f, 0}, {}},
    {"NegativeAperture", {-0.3f, 5.0f, 0.0f, 0.0f, 0}, {}},
    {"FocusZero", {0.3f, 0.0f, 0.0f, 0.0f, 0}, {}},
    {"ApertureZeroWithFocusMap", {0.0f, 5.0f, 0.0f, 0.0f, 0}, {0.3f, 2.0f, 1.5f, 0.7f}},
};

INSTANTIATE_TEST_SUITE_P(CamerasRender, LensThatIsAPinhole, testing::ValuesIn(kPinholeLensCases), caseName);

// How many pixels of a row the vertical edge of a card `distance` away spreads over (coverage
// between 2 % and 98 %) through a lens of radius `aperture` focused at `focus`. Its blur is a disc
// of diameter 2 aperture |distance - focus| / (distance focus) on the image plane at distance 1,
// and 2 % to 98 % of a disc lie within 0.86 of its diameter across a line.
double edgePixels(float aperture, float distance, float focus, uint32_t height) {
    const double diameter = 2.0 * aperture * std::fabs(distance - focus) / (distance * focus);
    const double pixel = 2.0 * std::tan(kFovDegrees * 0.5 * std::numbers::pi / 180.0) / height;
    return 0.86 * diameter / pixel;
}

// Two white cards with a vertical right edge at the middle of the image: one 5 units away in the
// upper half, one 2.5 units away in the lower half, each filling the same part of the view.
constexpr float kCardsAperture = 0.3f;
constexpr uint32_t kFarCardRow = 7;
constexpr uint32_t kNearCardRow = 24;

void buildCards(TestScene& scene) {
    const uint32_t material = unlitWhite(scene);
    parallelogram(scene, material, {-3.0f, 0.3f, 0.0f}, {3.0f, 0.0f, 0.0f}, {0.0f, 1.2f, 0.0f});
    parallelogram(scene, material, {-1.5f, -0.6f, 2.5f}, {1.5f, 0.0f, 0.0f}, {0.0f, 0.45f, 0.0f});
}

struct FocusCase {
    const char* name;
    float focus;
};

class ThinLensFocus : public testing::TestWithParam<FocusCase> {};

// The focus is the distance of the focus plane from the eye along the view direction: a card
// there stays within its pixel, the other blurs as far as its distance from that plane says.
TEST_P(ThinLensFocus, KeepsItsFocusPlaneSharpAndBlursTheRest) {
    const float focus = GetParam().focus;
    TestScene scene(blackScene());
    buildCards(scene);
    useCamera(scene, kThinLens, {kCardsAperture, focus});
    scene.render(64);

    const Coverage coverage(scene);
    const uint32_t width = scene.options().width, height = scene.options().height;
    EXPECT_NEAR(edgePixels(kCardsAperture, 5.0f, focus, height), coverage.partialPixels(kFarCardRow, 0, width), 1.5)
        << "the card 5 units away";
    EXPECT_NEAR(edgePixels(kCardsAperture, 2.5f, focus, height), coverage.partialPixels(kNearCardRow, 0, width), 1.5)
        << "the card 2.5 units away";
}

const FocusCase kFocusCases[] = {{"OnTheFarCard", 5.0f}, {"OnTheNearCard", 2.5f}, {"BetweenThem", 3.5f}};

INSTANTIATE_TEST_SUITE_P(CamerasRender, ThinLensFocus, testing::ValuesIn(kFocusCases), caseName);

// A card in the focus plane, its left edge near the image's top-left corner, through a lens as
// wide as the view: the edge stays sharp there too. Rays focused at the focus distance along
// themselves, a sphere instead of a plane, would blur it over three pixels.
TEST(CamerasRender, ThinLensFocusPlaneIsFlatToTheCorners) {
    TestScene scene(blackScene());
    parallelogram(scene, unlitWhite(scene), {-1.3f, -3.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {0.0f, 6.0f, 0.0f});
    useCamera(scene, kThinLens, {3.0f, 5.0f});
    scene.render(64);
    EXPECT_LE(Coverage(scene).partialPixels(1, 0, 16), 1);
}

// The blur of a white sphere 5 units away through a lens focused at 2.5 is the sphere's pinhole
// image spread by the lens opening, scaled to a circle of radius R = aperture x (1 - 2.5 / 5) at
// the focus plane. Spreads add their variance and third central moment: a disc adds R^2 / 4 to
// the variance and nothing to the third moment; a triangle with its corners on that circle adds
// R^2 / 8, and R^3 / 40 with a corner up (a point behind the focus plane images the opening
// upright), or -R^3 / 40 turned by 180 degrees.
struct BokehCase {
    const char* name;
    float blades, rotationDegrees;
    double varianceOverR2, thirdOverR3;
};

class ThinLensBokeh : public testing::TestWithParam<BokehCase> {};

TEST_P(ThinLensBokeh, TakesTheShapeOfTheOpening) {
    constexpr float kAperture = 0.6f;
    constexpr uint32_t kSize = 41;
    auto render = [&](float aperture) {
        TestScene scene(blackScene(kSize, kSize));
        sphere(scene, unlitWhite(scene), {0.0f, 0.0f, 0.0f}, 0.25f);
        useCamera(scene, kThinLens, {aperture, 2.5f, GetParam().blades, GetParam().rotationDegrees});
        scene.render(64);
        return Coverage(scene).vertical();
    };
    const Coverage::VerticalMoments sharp = render(0.0f);
    const Coverage::VerticalMoments blurred = render(kAperture);

    const float halfHeight = 2.5f * std::tan(kFovDegrees * 0.5f * std::numbers::pi_v<float> / 180.0f);
    const double radius = kAperture * 0.5 / (2.0 * halfHeight / kSize);  // in pixels, about 7.8
    EXPECT_NEAR(sharp.mean, blurred.mean, 0.1) << "the blur is centred on the sharp image";
    const double variance = GetParam().varianceOverR2 * radius * radius;
    EXPECT_NEAR(variance, blurred.variance - sharp.variance, 0.05 * variance);
    EXPECT_NEAR(GetParam().thirdOverR3 * radius * radius * radius, blurred.third - sharp.third,
                0.005 * radius * radius * radius);
}

const BokehCase kBokehCases[] = {
    {"Disc", 0.0f, 0.0f, 0.25, 0.0},
    {"TwoBladesAreADisc", 2.0f, 0.0f, 0.25, 0.0},
    {"TriangleCornerUp", 3.0f, 0.0f, 0.125, 1.0 / 40.0},
    {"TriangleTurnedCornerDown", 3.9f, 180.0f, 0.125, -1.0 / 40.0},
};

INSTANTIATE_TEST_SUITE_P(CamerasRender, ThinLensBokeh, testing::ValuesIn(kBokehCases), caseName);

// A card 5 units away with edges on all four sides, the lens focused on it: the focus map's first
// channel scales the focus of each pixel, and the map lies over the image with its first row at
// the top. A zero scale leaves no distance and keeps the focus.
struct FocusMapCase {
    const char* name;
    std::array<float, 4> scales;  // of the quadrants: top left, top right, bottom left, bottom right
    std::array<float, 4> focus;   // the focus distances they give
};

// 4 x 4 texels, so that the texture's filtering stays inside a quadrant where the edges are.
uint32_t quadrantMap(TestScene& scene, const std::array<float, 4>& scales) {
    std::vector<float> texels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            texels.push_back(scales[(y / 2) * 2 + x / 2]);
    return floatTexture(scene, texels, 4);
}

class ThinLensFocusMap : public testing::TestWithParam<FocusMapCase> {};

TEST_P(ThinLensFocusMap, ScalesTheFocusPerPixel) {
    TestScene scene(blackScene());
    parallelogram(scene, unlitWhite(scene), {-0.8f, -1.3f, 0.0f}, {1.6f, 0.0f, 0.0f}, {0.0f, 2.6f, 0.0f});
    useCamera(scene, kThinLens, {kCardsAperture, 5.0f, 0.0f, 0.0f, quadrantMap(scene, GetParam().scales)});
    scene.render(64);

    const Coverage coverage(scene);
    const uint32_t height = scene.options().height;
    const char* quadrants[] = {"top left", "top right", "bottom left", "bottom right"};
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const uint32_t row = quadrant < 2 ? 9 : 24;
        const uint32_t from = quadrant % 2 == 0 ? 0 : 17;
        EXPECT_NEAR(edgePixels(kCardsAperture, 5.0f, GetParam().focus[quadrant], height),
                    coverage.partialPixels(row, from, from + 16), 1.5)
            << quadrants[quadrant];
    }
}

const FocusMapCase kFocusMapCases[] = {
    {"Ones", {1.0f, 1.0f, 1.0f, 1.0f}, {5.0f, 5.0f, 5.0f, 5.0f}},
    {"HalfEverywhere", {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
    {"HalfOnTheLeft", {0.5f, 1.0f, 0.5f, 1.0f}, {2.5f, 5.0f, 2.5f, 5.0f}},
    {"HalfAtTheTop", {0.5f, 0.5f, 1.0f, 1.0f}, {2.5f, 2.5f, 5.0f, 5.0f}},
    {"DoubleTopRight", {1.0f, 2.0f, 1.0f, 1.0f}, {5.0f, 10.0f, 5.0f, 5.0f}},
    {"ZeroKeepsTheFocus", {0.0f, 0.0f, 0.0f, 0.0f}, {5.0f, 5.0f, 5.0f, 5.0f}},
};

INSTANTIATE_TEST_SUITE_P(CamerasRender, ThinLensFocusMap, testing::ValuesIn(kFocusMapCases), caseName);

}  // namespace
