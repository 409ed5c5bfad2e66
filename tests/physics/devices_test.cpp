// One device and several render the same bits: every material program, textures on a material
// and in the environment (importance-sampled), both kinds of light, Russian roulette and the
// guides. Each device renders its own share of the sample slots with its own copy of every
// module image, so anything a path reads besides (pixel, frame) — a device index, a slot, a
// thread, state left in a module's globals — shows as a difference.
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using qr7test::float3;
using qr7test::float4;
using qr7test::PhysicsScene;

// 45 x 29: with three devices the slots do not split evenly and the last tiles are padding.
constexpr uint32_t kWidth = 45, kHeight = 29;
// 45 x 29 gives 1305 pixels; a render whose buffers hold another number is not copied into Images.
constexpr size_t kPixels = size_t{kWidth} * kHeight;

// Holds plain arrays and no pointers, so that a child process can fill it in shared memory and the
// parent can read it after the child has gone. The zeros it starts with mean that nothing has been
// rendered: a device count of 0 matches none of the counts the test asks for.
struct Images {
    float4 colour[kPixels];
    float4 albedo[kPixels];
    float4 normals[kPixels];
    uint32_t devices;
};

// Rows follow one another; texels with an even x + y take b and the odd ones a, so the corner
// texel (0, 0) is b.
std::vector<float4> checker(uint32_t width, uint32_t height, float4 a, float4 b) {
    std::vector<float4> texels(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            texels[size_t{y} * width + x] = (x + y) % 2 ? a : b;
    return texels;
}

// A sky brighter towards the top, with a small bright sun.
std::vector<float4> sky() {
    // The size has to agree with the one buildEveryMaterial passes along with these texels.
    constexpr uint32_t kSkyWidth = 32, kSkyHeight = 16;
    std::vector<float4> texels(kSkyWidth * kSkyHeight);
    for (uint32_t y = 0; y < kSkyHeight; ++y)
        for (uint32_t x = 0; x < kSkyWidth; ++x) {
            // Falls from 1 in the top row to 1/16 in the last, so the sky runs from (0.7, 0.8,
            // 0.9) down to about (0.23, 0.33, 0.53).
            const float up = 1.0f - static_cast<float>(y) / kSkyHeight;
            texels[y * kSkyWidth + x] = {0.2f + 0.5f * up, 0.3f + 0.5f * up, 0.5f + 0.4f * up, 1.0f};
        }
    // One texel some fifty times brighter than its neighbours gives importance sampling a sharp
    // peak to find.
    texels[3 * kSkyWidth + 20] = {40.0f, 36.0f, 30.0f, 1.0f};
    return texels;
}

// The assertions leave only this function: after a failure the caller goes on building, and the
// failure shows in the test's result or in the child's exit status.
void addCheckerTexture(PhysicsScene& scene, uint32_t material) {
    const std::vector<float4> texels = checker(4, 4, {1.0f, 1.0f, 1.0f, 1.0f}, {0.2f, 0.4f, 0.9f, 1.0f});
    char error[16384] = "";
    const uint32_t texture = ApiSetupTexture(scene.id(), 4, 4, 32, 4, 0, texels.data(), error);
    ASSERT_NE(0u, texture) << error;
    ASSERT_EQ(1u, ApiUpdateMaterial(scene.id(), material, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                    nullptr, nullptr, 0, &texture, 1, nullptr, 0, nullptr, 0, nullptr, 0, 1, error))
        << error;
}

void buildEveryMaterial(PhysicsScene& scene) {
    scene.environment(32, 16, sky());
    // Roulette after 3 segments of at most 12 lets paths between the glass, the mirror and the
    // floor live long enough to meet it.
    scene.pathSegments(3, 12);

    const uint32_t floor =
        scene.material({qr7test::kDiffuse, {{"base_roughness", 0.5f}}, {{"base_color", {0.7f, 0.7f, 0.7f}}}});
    addCheckerTexture(scene, floor);
    // U x V is (0, 36, 0), so the floor at y = -1 faces up.
    scene.parallelogram(floor, {-3.0f, -1.0f, 3.0f}, {6.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -6.0f});

    const uint32_t roughMetal =
        scene.material({qr7test::kMetal, {{"base_roughness", 0.3f}}, {{"base_color", {0.9f, 0.6f, 0.3f}}}});
    const uint32_t mirror = scene.material({qr7test::kMetal, {}, {{"base_color", {0.95f, 0.95f, 0.95f}}}});
    const uint32_t glass =
        scene.material({qr7test::kDielectric,
                        {{"radiation_length", 0.5f}},
                        {{"refraction_index", {1.45f, 1.5f, 1.6f}}, {"subsurface_color", {0.9f, 0.6f, 0.6f}}}});
    const uint32_t glow =
        scene.material({qr7test::kEmissive, {{"light_emission", 3.0f}}, {{"base_color", {1.0f, 0.8f, 0.5f}}}});
    const uint32_t unlit = scene.material({qr7test::kUnlit, {}, {{"base_color", {0.1f, 0.8f, 0.3f}}}});
    // Both metal spheres touch the floor: -0.5 - 0.5 and -0.6 - 0.4 are both -1. The glass block
    // stands on it too.
    scene.sphere(roughMetal, {-1.1f, -0.5f, 0.0f}, 0.5f);
    scene.sphere(mirror, {0.1f, -0.6f, -0.8f}, 0.4f);
    scene.parallelepiped(glass, {0.4f, -1.0f, 0.2f}, {0.7f, 0.0f, 0.2f}, {0.0f, 0.9f, 0.0f}, {-0.2f, 0.0f, 0.7f});
    scene.sphere(glow, {1.6f, 0.4f, -1.0f}, 0.25f);
    scene.parallelogram(unlit, {-0.3f, 0.2f, -1.5f}, {0.5f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f});

    quillray::LightData sun = qr7test::sphereLight({-2.0f, 3.0f, 2.0f}, 0.3f, 30.0f);
    sun.color = {1.0f, 0.9f, 0.8f};
    // Lies between the camera at z = 5 and the objects, and shines away from the camera.
    quillray::LightData panel = qr7test::rectangleLight(0.5f, -0.5f, 1.5f, 0.5f, 2.5f, 4.0f);
    panel.color = {0.6f, 0.7f, 1.0f};
    scene.lights({sun, panel});
}

// Needs `out` zeroed. If a buffer has the wrong size it returns with the device count still 0,
// which the test then reports.
void renderEveryMaterial(Images& out) {
    PhysicsScene scene({.width = kWidth, .height = kHeight, .miss = "miss.cu::__miss__environment"});
    scene.saveGuides();
    buildEveryMaterial(scene);
    scene.render(8, 4);
    const std::vector<float4> colour = scene.image(), albedo = scene.albedo(), normals = scene.normals();
    if (colour.size() != kPixels || albedo.size() != kPixels || normals.size() != kPixels)
        return;
    std::memcpy(out.colour, colour.data(), sizeof(out.colour));
    std::memcpy(out.albedo, albedo.data(), sizeof(out.albedo));
    std::memcpy(out.normals, normals.data(), sizeof(out.normals));
    // Counts up from zero until an index has no device: with three devices, 0, 1 and 2 answer and
    // 3 ends the loop.
    while (ApiCudaOrdinal(scene.id(), out.devices) != 0xFFFFFFFFu)
        ++out.devices;
}

// The device table is fixed at a process's first call: other tables render in a child forked
// before it, into memory shared with the parent.
class SharedImages {
public:
    SharedImages() {
        // MAP_SHARED is what lets the parent see the child's writes; a private mapping would leave
        // the parent with zeros.
        void* memory = mmap(nullptr, sizeof(Images), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_images = memory == MAP_FAILED ? nullptr : new (memory) Images{};
    }
    ~SharedImages() {
        if (m_images)
            munmap(m_images, sizeof(Images));
    }
    // A copy would unmap the same memory a second time.
    SharedImages(const SharedImages&) = delete;
    SharedImages& operator=(const SharedImages&) = delete;

    Images* get() const { return m_images; }

private:
    Images* m_images;
};

// Has to run before the parent makes its first API call, or the child inherits a device table that
// is already fixed. The variable set in the child does not reach the parent.
void renderInChild(const char* deviceList, Images& out) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("QUILLRAY_CPU_DEVICES", deviceList, 1);
        renderEveryMaterial(out);
        // _exit ends the child here, without the exit handlers and without going on to the
        // parent's remaining tests. The status carries the child's assertion failures across,
        // since the parent cannot see them otherwise.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal has not exited normally, so a crash fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << deviceList;
}

// Stricter than comparing floats: 0.0 and -0.0 differ, while NaNs with equal bits match.
bool sameBits(const float4* a, const float4* b) { return std::memcmp(a, b, kPixels * sizeof(float4)) == 0; }

TEST(Devices, OneAndSeveralRenderEveryMaterialWithTheSameBits) {
    const SharedImages three, four;
    ASSERT_TRUE(three.get() && four.get());
    renderInChild("3", *three.get());
    renderInChild("8.6,8.6,7.5,8.6", *four.get());
    // The parent renders last, since its own first call fixes its table for good.
    setenv("QUILLRAY_CPU_DEVICES", "1", 1);
    const SharedImages one;
    ASSERT_TRUE(one.get());
    renderEveryMaterial(*one.get());

    ASSERT_EQ(1u, one.get()->devices);
    double sum = 0.0;
    for (const float4& p : one.get()->colour)
        sum += p.x + p.y + p.z;
    // The bound is 130.5 over the whole image; without it, black images would agree and pass.
    EXPECT_GT(sum, 0.1 * kPixels) << "the scene shows something";
    // The device count comes first: equal bits prove nothing if the child ran with fewer devices
    // than its list asked for.
    for (const auto& [devices, images] : {std::pair{3u, three.get()}, std::pair{4u, four.get()}}) {
        ASSERT_EQ(devices, images->devices);
        EXPECT_TRUE(sameBits(one.get()->colour, images->colour)) << devices << " devices";
        EXPECT_TRUE(sameBits(one.get()->albedo, images->albedo)) << devices << " devices";
        EXPECT_TRUE(sameBits(one.get()->normals, images->normals)) << devices << " devices";
    }
}

}  // namespace
