// What the scene compile leaves on every device: pipelines, shader binding tables, instance
// structures, for empty scenes, empty geometries and real ones.
#include "render/path_tracer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quillray {
namespace {

// Compiles small scenes on two devices and inspects the state left on each. SetUp builds a tracer
// with a camera and a miss program; the tests then add geometries, call compile and check handles,
// record counts and dirty flags. The hit record count follows the geometries that have elements,
// with a pair of records for each, and an empty scene still gets one pair from the placeholder.
class SceneCompileTest : public testing::Test {
protected:
    void SetUp() override {
        // Set before the tracer is constructed, so that states() has a second entry for the tests
        // that index it with 1.
        setenv("QUILLRAY_CPU_DEVICES", "2", 1);
        testing::internal::CaptureStdout();
        tracer = std::make_unique<PathTracer>(16, 16, 0, SceneVariables{}, std::vector<uint32_t>{}, 0);
        CameraData camera;
        camera.name = "qr7test_launch.cu::__raygen__count";
        ASSERT_TRUE(tracer->setCurrentCamera(tracer->setupCamera(camera), nullptr));
        ASSERT_TRUE(tracer->setMissProgram("qr7test_launch.cu::__miss__none"));
        // GoogleTest allows one stdout capture at a time, so this one has to end before a test
        // starts its own.
        testing::internal::GetCapturedStdout();
    }

    uint32_t sphereGeometry(uint32_t count) {
        const uint32_t id = tracer->createPrimitives(KindParticleSet, "dummy7_isec.cu::__intersection__dummy",
                                                     BufferDeclaration{{0, 12}, {4, 4}},
                                                     tracer->placeholderMaterialId());
        // Three floats per centre match the 12-byte stride of buffer 0, one per radius the 4 bytes
        // of buffer 4.
        std::vector<float> centres(3 * count, 0.0f), radii(count, 0.5f);
        EXPECT_TRUE(tracer->uploadGeometryBuffers(id, count, {{0, centres.data()}, {4, radii.data()}}));
        return id;
    }

    void expectHitRecords(unsigned records) {
        for (const DeviceState& state : tracer->states()) {
            EXPECT_NE(nullptr, state.pipeline);
            EXPECT_NE(0u, state.ias_handle);
            EXPECT_EQ(2u, state.sbt.missRecordCount);
            EXPECT_EQ(48u, state.sbt.missRecordStrideInBytes);
            // Both strides, 48 and 272, are multiples of 16, the alignment OptiX requires of
            // records.
            EXPECT_EQ(272u, state.sbt.hitgroupRecordStrideInBytes);
            EXPECT_EQ(records, state.sbt.hitgroupRecordCount) << "device " << state.device_idx;
            EXPECT_EQ(state.ias_handle, state.params.handle);
        }
    }

    std::unique_ptr<PathTracer> tracer;
};

TEST_F(SceneCompileTest, EmptySceneUsesThePlaceholder) {
    ASSERT_TRUE(tracer->compile());
    expectHitRecords(2);
    EXPECT_FALSE(tracer->flags().m_pipeline_dirty);
    EXPECT_FALSE(tracer->flags().m_sbt_dirty);
}

TEST_F(SceneCompileTest, GeometriesWithoutElementsTakeNoRecords) {
    // Three spheres in one geometry still take a single pair of records, and the triangle geometry
    // gets no upload, so the total is 2. The later one-sphere geometry adds a pair, making 4.
    sphereGeometry(3);
    tracer->createTriangles(KindMesh, BufferDeclaration{{0, 12}, {2, 12}}, tracer->placeholderMaterialId());
    ASSERT_TRUE(tracer->compile());
    expectHitRecords(2);
    sphereGeometry(1);
    ASSERT_TRUE(tracer->compile());
    expectHitRecords(4);
}

TEST_F(SceneCompileTest, ASecondCompileRebuildsNothing) {
    sphereGeometry(2);
    ASSERT_TRUE(tracer->compile());
    // Read from the second device, so the check covers more than the primary one; unchanged
    // handles show that the structures were kept.
    const OptixTraversableHandle ias = tracer->states()[1].ias_handle;
    const OptixPipeline pipeline = tracer->states()[1].pipeline;
    ASSERT_TRUE(tracer->compile());
    EXPECT_EQ(ias, tracer->states()[1].ias_handle);
    EXPECT_EQ(pipeline, tracer->states()[1].pipeline);
}

TEST_F(SceneCompileTest, AGeometryWithoutAKernelFailsTheCompile) {
    // Kind 9 shares the buffers of parallelepipeds but has no preprocessing kernel.
    const uint32_t geometry = tracer->createPrimitives(9, "dummy7_isec.cu::__intersection__dummy",
                                                       BufferDeclaration{{0, 12}}, tracer->placeholderMaterialId());
    const std::vector<float> corner(3, 0.0f);
    // One element has to be uploaded: a geometry without elements takes no records and lets the
    // compile succeed, as the test with the empty triangles shows.
    ASSERT_TRUE(tracer->uploadGeometryBuffers(geometry, 1, {{0, corner.data()}}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tracer->compile());
    EXPECT_EQ("compile: preprocessing/GAS failed on primary dev.\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(tracer->flags().m_pipeline_dirty) << "the remaining steps stay flagged";
}

}  // namespace
}  // namespace quillray
