// Preprocessing of custom primitives: the boxes each kind's kernel computes, the vectors it
// changes in place (read back through ApiDownloadGeometryBuffer), the placeholder's box, and the
// kinds it refuses.
#include "api/instance_registry.h"

#include <quillray7/displacement.h>
#include <quillray7/quillray7.h>
#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace qr7cpu {

// Runs preprocessing on custom primitives set up through the API functions and compares the boxes
// copied back from device memory with boxes worked out by hand. The fixture creates a two-device
// instance; a test then uploads buffers with primitives(), calls preprocess() on the devices it
// inspects, and fetches results with boxes() or download(). That order matters, because boxes and
// in-place changes exist after preprocess() has run, not before. Boxes are compared with plain
// float equality, without tolerance.
bool operator==(const OptixAabb& a, const OptixAabb& b) {
    return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
           a.maxZ == b.maxZ;
}

// Lets a failed EXPECT_EQ print readable bounds. Both operators sit in this namespace so that
// argument-dependent lookup finds them from inside the GoogleTest templates.
std::ostream& operator<<(std::ostream& out, const OptixAabb& box) {
    return out << "(" << box.minX << ", " << box.minY << ", " << box.minZ << ") to (" << box.maxX << ", " << box.maxY
               << ", " << box.maxZ << ")";
}

}  // namespace qr7cpu

namespace quillray {
namespace {

// One program name serves all kinds here: the tests vary the kind, and none of them traces a ray.
constexpr const char* kIntersection = "dummy7_isec.cu::__intersection__dummy";

class PreprocessTest : public testing::Test {
protected:
    void SetUp() override {
        // Set before the instance is created, because the CPU device reads its configuration once
        // per process. Tests sharing a process all ask for the same two devices.
        setenv("QUILLRAY_CPU_DEVICES", "2", 1);
        testing::internal::CaptureStdout();
        id = ApiCreatePathTracer(16, 16, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                   nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(0u, id);
        // Borrowed from the registry: the pointer is good until TearDown destroys the instance
        // under this id.
        tracer = InstanceRegistry::get().find(id);
    }

    void TearDown() override {
        // The instance has to go first; the byte counts below would otherwise still include its
        // buffers.
        EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
        for (int device = 0; device < 2; ++device)
            EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(device));
    }

    // A custom-primitive geometry with the buffers given, all uploaded with `count` elements.
    uint32_t primitives(uint32_t kind, uint32_t count, std::vector<uint32_t> ids, std::vector<uint32_t> sizes,
                        std::vector<const void*> data) {
        // `ids`, `sizes` and `data` run in parallel: entry k gives a buffer's id, its element size
        // in bytes and its source. The calls receive one length, so the three vectors must be
        // equally long.
        const uint32_t geometry = ApiSetupPrimitivesGeometry(id, kind, kIntersection, ids.data(), sizes.data(),
                                                             uint32_t(ids.size()), tracer->placeholderMaterialId(),
                                                             nullptr);
        // EXPECT rather than ASSERT, since GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_NE(0xFFFFFFFFu, geometry);
        EXPECT_EQ(1u, ApiUploadGeometryBuffers(id, geometry, count, ids.data(), data.data(), uint32_t(ids.size()),
                                               nullptr));
        return geometry;
    }

    // Each device's state has its own geometry under the same id, so a test calls preprocess()
    // separately for each device whose boxes it reads.
    GeometryPrimitives& on(size_t device, uint32_t geometry) { return tracer->states()[device].primitives.at(geometry); }

    std::vector<OptixAabb> boxes(size_t device, uint32_t geometry) {
        // Call after preprocess(), and not after a build that releases the boxes. count() then
        // gives the number of boxes to copy, one per primitive.
        const GeometryPrimitives& g = on(device, geometry);
        std::vector<OptixAabb> boxes(g.count());
        EXPECT_EQ(cudaSuccess, qr7cpu::cudaMemcpy(boxes.data(), reinterpret_cast<void*>(g.boxes().devicePtr()),
                                                  boxes.size() * sizeof(OptixAabb), qr7cpu::cudaMemcpyDeviceToHost));
        return boxes;
    }

    std::vector<float3> download(uint32_t geometry, uint32_t bufferId, size_t count) {
        // The call is given no size for the destination, so `count` must cover the whole buffer.
        // It suits buffers with 12-byte elements.
        std::vector<float3> values(count);
        EXPECT_EQ(1u, ApiDownloadGeometryBuffer(id, geometry, 0, bufferId, values.data(), nullptr));
        return values;
    }

    uint32_t id = 0;
    PathTracer* tracer = nullptr;
};

TEST_F(PreprocessTest, ParticleBoxesOnEveryDevice) {
    const float3 centre{1, 2, 3};
    const float radius = 0.5f;
    // Buffer 0 holds the centres and buffer 4 the radii. Centre 1, 2, 3 with radius 0.5 gives 0.5
    // to 1.5, 1.5 to 2.5 and 2.5 to 3.5, all exact in binary.
    const uint32_t geometry = primitives(KindParticleSet, 1, {0, 4}, {12, 4}, {&centre, &radius});
    for (size_t device = 0; device < 2; ++device) {
        ASSERT_TRUE(on(device, geometry).preprocess());
        EXPECT_EQ(1u, on(device, geometry).count());
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((OptixAabb{0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 3.5f}), boxes(device, geometry)[0]);
    }
}

TEST_F(PreprocessTest, EveryPrimitiveOfSeveralBlocksGetsItsBox) {
    constexpr uint32_t n = 300;  // two blocks of 256 threads, the second one partly idle
    std::vector<float3> centres(n);
    std::vector<float> radii(n, 1.0f);
    for (uint32_t i = 0; i < n; ++i)
        centres[i] = {float(i), 0, 0};
    // Each centre differs, so a box stored at the wrong index shows. Primitive 299, for example,
    // must span x from 298 to 300.
    const uint32_t geometry = primitives(KindParticleSet, n, {0, 4}, {12, 4}, {centres.data(), radii.data()});
    ASSERT_TRUE(on(0, geometry).preprocess());
    // Fetched once outside the loop, as each call to boxes() copies the whole array.
    const std::vector<OptixAabb> computed = boxes(0, geometry);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ((OptixAabb{i - 1.0f, -1, -1, i + 1.0f, 1, 1}), computed[i]) << "primitive " << i;
}

TEST_F(PreprocessTest, AxesOfOrientedParticlesAreOrthonormalisedInPlace) {
    const float3 centre{0, 0, 0};
    const float3 first{3, 0, 0};
    const float3 second{1, 1, 0};
    const float radius = 2;
    const uint32_t geometry =
        primitives(KindParticleSetTex, 1, {0, 2, 3, 4}, {12, 12, 12, 4}, {&centre, &first, &second, &radius});
    // The first axis (3, 0, 0) is scaled to (1, 0, 0). Taking its share out of the second, (1, 1,
    // 0), leaves (0, 1, 0), already of unit length.
    ASSERT_TRUE(on(0, geometry).preprocess());
    const float3 a = download(geometry, 2, 1)[0];
    const float3 b = download(geometry, 3, 1)[0];
    EXPECT_NEAR(1, a.x, 1e-6);
    EXPECT_EQ(0, a.y);
    EXPECT_NEAR(0, b.x, 1e-6);
    EXPECT_NEAR(1, b.y, 1e-6);
    // The box is the centre plus and minus the radius of 2; the uploaded axis of length 3 does not
    // widen it.
    EXPECT_EQ((OptixAabb{-2, -2, -2, 2, 2, 2}), boxes(0, geometry)[0]);
}

TEST_F(PreprocessTest, AParallelepipedWithALeftHandedEdgeHasItReversed) {
    const float3 corner{2, 3, 4}, u{1, 0, 0}, v{0, 1, 0}, w{0, 0, -1};
    const uint32_t geometry =
        primitives(KindParallelepipeds, 1, {0, 2, 3, 4}, {12, 12, 12, 12}, {&corner, &u, &v, &w});
    // u x v is (0, 0, 1) and its dot product with w is -1, so w is turned round to (0, 0, 1).
    ASSERT_TRUE(on(0, geometry).preprocess());
    const float3 reversed = download(geometry, 4, 1)[0];
    EXPECT_EQ(0, reversed.x);
    EXPECT_EQ(0, reversed.y);
    EXPECT_EQ(1, reversed.z);
    // The corner stays where it was, so the solid moves to the other side of its base: z runs from
    // 4 to 5, where the uploaded edge would have given 3 to 4.
    EXPECT_EQ((OptixAabb{2, 3, 4, 3, 4, 5}), boxes(0, geometry)[0]) << "the unit cube at the corner";
}

TEST_F(PreprocessTest, ParallelogramBoxSpansItsFourCorners) {
    const float3 corner{0, 0, 0}, u{2, 0, 0}, v{1, 1, -1};
    const uint32_t geometry = primitives(KindParallelograms, 1, {0, 2, 3}, {12, 12, 12}, {&corner, &u, &v});
    ASSERT_TRUE(on(0, geometry).preprocess());
    // The corners are (0, 0, 0), (2, 0, 0), (1, 1, -1) and (3, 1, -1). The largest x comes from
    // corner + u + v, so a box over the three uploaded points would stop at 2.
    EXPECT_EQ((OptixAabb{0, 0, -1, 3, 1, 0}), boxes(0, geometry)[0]);
}

// A displacement texture moves spheres and parallelograms outwards: gaining one rebuilds the
// geometry on every device with boxes that hold the displaced surface; setting it again does not.
TEST_F(PreprocessTest, ADisplacementTextureGrowsTheBoxesOnEveryDevice) {
    const float3 centre{1, 2, 3};
    const float radius = 2;
    const float3 corner{0, 0, 0}, u{2, 0, 0}, v{0, 1, 0};
    const uint32_t spheres = primitives(KindParticleSet, 1, {0, 4}, {12, 4}, {&centre, &radius});
    const uint32_t quads = primitives(KindParallelograms, 1, {0, 2, 3}, {12, 12, 12}, {&corner, &u, &v});
    // Building once beforehand lowers the dirty mark, so the one expected further down can be put
    // down to the texture.
    for (size_t device = 0; device < 2; ++device) {
        for (const uint32_t geometry : {spheres, quads}) {
            ASSERT_TRUE(on(device, geometry).preprocess());
            ASSERT_TRUE(on(device, geometry).buildGAS(tracer->states()[device].context, false, false));
        }
    }
    const float height = 1;
    const uint32_t texture = ApiSetupTexture(id, 1, 1, 32, 1, 0, &height, nullptr);
    for (const uint32_t geometry : {spheres, quads})
        ASSERT_EQ(1u, ApiSetupDisplacementTexture(id, geometry, texture));

    // A sphere's displacement scales with its radius. The comparison is exact, so this expression
    // must round as the kernel's result does.
    const float reach = radius + radius * kDisplacementScale;
    for (size_t device = 0; device < 2; ++device) {
        SCOPED_TRACE(device);
        for (const uint32_t geometry : {spheres, quads}) {
            EXPECT_TRUE(on(device, geometry).gasDirty());
            ASSERT_TRUE(on(device, geometry).preprocess());
            // With the last argument false the boxes outlive the build, and the comparisons below
            // still read them.
            ASSERT_TRUE(on(device, geometry).buildGAS(tracer->states()[device].context, false, false));
        }
        EXPECT_EQ((OptixAabb{1 - reach, 2 - reach, 3 - reach, 1 + reach, 2 + reach, 3 + reach}),
                  boxes(device, spheres)[0]);
        // The lift does not scale with the edges: u x v has length 2, yet the top is at
        // kDisplacementScale and not at twice that. The lower bound stays at 0.
        EXPECT_EQ((OptixAabb{0, 0, 0, 2, 1, kDisplacementScale}), boxes(device, quads)[0]) << "lifted along u x v";
    }
    // The rebuild above cleared the mark; raising it again here would cost a needless rebuild.
    ASSERT_EQ(1u, ApiSetupDisplacementTexture(id, spheres, texture));
    EXPECT_FALSE(on(0, spheres).gasDirty()) << "the same boxes";
}

TEST_F(PreprocessTest, ABezierSegmentWithNegativeRadiiIsNotPadded) {
    const qr7cpu::float2 radii{-1, -2};
    const float3 p0{0, 0, 0}, p1{1, 2, 0}, p2{2, -1, 3}, p3{3, 0, 0};
    const uint32_t geometry =
        primitives(KindBezier, 1, {0, 3, 4, 5, 6}, {12, 12, 8, 12, 12}, {&p0, &p1, &radii, &p2, &p3});
    ASSERT_TRUE(on(0, geometry).preprocess());
    // These are the bounds of the four control points: y = -1 comes from p2 and y = 2 from p1.
    // Padding by a radius of size 2 would have started x at -2.
    EXPECT_EQ((OptixAabb{0, -1, 0, 3, 2, 3}), boxes(0, geometry)[0]);
}

TEST_F(PreprocessTest, ThePlaceholderHasOneFixedBox) {
    for (size_t device = 0; device < 2; ++device) {
        // The placeholder is held apart from the `primitives` map, so on() and boxes() cannot
        // reach it and the copy is made by hand. It needs no upload before preprocess().
        GeometryPrimitives& placeholder = *tracer->states()[device].placeholder_geometry;
        EXPECT_EQ(0u, placeholder.id());
        EXPECT_EQ(uint32_t(KindPlaceholder), placeholder.kind());
        EXPECT_EQ(tracer->placeholderMaterialId(), placeholder.materialId());
        ASSERT_TRUE(placeholder.preprocess());
        EXPECT_EQ(1u, placeholder.count());
        OptixAabb box{};
        EXPECT_EQ(cudaSuccess, qr7cpu::cudaMemcpy(&box, reinterpret_cast<void*>(placeholder.boxes().devicePtr()),
                                                  sizeof box, qr7cpu::cudaMemcpyDeviceToHost));
        EXPECT_EQ((OptixAabb{0, 0, 0, 0.1f, 0.1f, 0.1f}), box);
    }
}

TEST_F(PreprocessTest, AnEmptyBufferZeroLeavesNothingToBuild) {
    const uint32_t ids[] = {0, 4}, sizes[] = {12, 4};
    const uint32_t geometry = ApiSetupPrimitivesGeometry(id, KindParticleSet, kIntersection, ids, sizes, 2,
                                                         tracer->placeholderMaterialId(), nullptr);
    // Buffer 0 is declared but never filled. That counts as success with zero primitives, unlike a
    // geometry that has no buffer 0, which is refused.
    EXPECT_TRUE(on(0, geometry).preprocess());
    EXPECT_EQ(0u, on(0, geometry).count());
}

// One refused case. `name` becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct Refused {
    const char* name;
    uint32_t kind;
    bool withBufferZero;
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second testing::Test base.
class RefusedPreprocessing : public PreprocessTest, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedPreprocessing, ReturnsFalse) {
    const float3 centre{0, 0, 0};
    const float radius = 1;
    const uint32_t geometry = GetParam().withBufferZero
                                  ? primitives(GetParam().kind, 1, {0, 4}, {12, 4}, {&centre, &radius})
                                  : primitives(GetParam().kind, 1, {4}, {4}, {&radius});
    // Setup and upload succeed even for these kinds, as primitives() checks; the refusal comes
    // from preprocess().
    EXPECT_FALSE(on(0, geometry).preprocess());
}

// The first case pairs an accepted kind with a missing buffer 0. The others have both buffers,
// which leaves the kind as the reason for refusal.
INSTANTIATE_TEST_SUITE_P(Kinds, RefusedPreprocessing,
                         testing::Values(Refused{"NoBufferZero", KindParticleSet, false},
                                         Refused{"Kind0", 0, true}, Refused{"Kind9HasNoKernel", 9, true},
                                         Refused{"KindAbove127", 128, true}, Refused{"MeshKind", KindMesh, true}),
                         [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

}  // namespace
}  // namespace quillray
