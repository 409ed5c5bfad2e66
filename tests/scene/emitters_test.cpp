// The scene compile's emitters: the lights and the primitives of emissive materials on every
// device, each emissive geometry told its first emitter, and all of it following moved
// primitives and the emissive_sampling switch.
#include "geometry/device_geometries.h"
#include "scene_fixture.h"

#include <fstream>
#include <map>
#include <numbers>
#include <vector>

namespace quillray {
namespace {

class EmittersTest : public SceneTest {
protected:
    uint32_t glow() {
        std::ofstream("cuda/emissive.ir") << "program text";
        MaterialVariables glow;
        glow.floats["light_emission"] = 2.0f;
        return tracer->createMaterial("emissive.cu::__closesthit__emissive", "emissive.cu::__closesthit__occlusion",
                                      glow, {}, 0);
    }

    uint32_t glowingSpheres() {
        return tracer->createPrimitives(KindParticleSet, "scene_test_mat.cu::__intersection__s", {{0, 12}, {4, 4}},
                                        glow());
    }

    // A round linear curve through three points: a segment of radius 0.5, then a cone to 0.25.
    uint32_t glowingCurve(const std::vector<float3>& colours) {
        BufferDeclaration buffers{{0, 12}, {2, 4}, {4, 4}};
        if (!colours.empty())
            buffers[1] = 12;
        const uint32_t curve = tracer->createBSplines(KindCurvesLinear, buffers, glow());
        const std::vector<float3> points{{0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {2.0f, 3.0f, 0.0f}};
        const std::vector<float> radii{0.5f, 0.5f, 0.25f};
        std::map<uint64_t, const void*> data{{0, points.data()}, {4, radii.data()}};
        if (!colours.empty())
            data[1] = colours.data();
        EXPECT_TRUE(tracer->uploadGeometryBuffers(curve, 3, data));
        const uint32_t segments[] = {0, 1};
        EXPECT_TRUE(tracer->uploadBSplineIndices(curve, segments, 2));
        return curve;
    }

    void place(uint32_t spheres, const std::vector<float3>& centres) {
        const std::vector<float> radii(centres.size(), 0.5f);
        ASSERT_TRUE(tracer->uploadGeometryBuffers(spheres, static_cast<uint32_t>(centres.size()),
                                                  {{0, centres.data()}, {4, radii.data()}}));
    }

    // Every device's emitters, which must agree.
    std::vector<EmitterData> emitters() {
        std::vector<EmitterData> first;
        for (DeviceState& state : tracer->states()) {
            std::vector<EmitterData> copy(state.params.emitters, state.params.emitters + state.params.emitter_count);
            if (&state == &tracer->states().front())
                first = copy;
            EXPECT_EQ(first.size(), copy.size());
            EXPECT_EQ(state.params.light_tree == nullptr, copy.empty());
        }
        return first;
    }

    void expectFirstEmitter(uint32_t geometry, uint32_t first) {
        for (DeviceState& state : tracer->states())
            EXPECT_EQ(first, findGeometry(state, geometry)->data().first_emitter) << "device " << state.device_idx;
    }
};

TEST_F(EmittersTest, LightsThenEmissivePrimitivesOnEveryDevice) {
    LightData light{};
    light.kind = LIGHT_SPHERE;
    light.radius = 1.0f;
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = 3.0f;
    tracer->setupLights(&light, 1);
    const uint32_t spheres = glowingSpheres();
    place(spheres, {{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}});
    tracer->compileEmitters();

    std::vector<EmitterData> list = emitters();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(EMITTER_SPHERE_LIGHT, list[0].kind);
    EXPECT_EQ(EMITTER_SPHERE, list[2].kind);
    EXPECT_EQ(2.0f, list[2].position.x);
    EXPECT_EQ(2.0f, list[2].radiance.x) << "colour 1 x light_emission 2";
    expectFirstEmitter(spheres, 2);

    place(spheres, {{1.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}});
    EXPECT_TRUE(tracer->flags().m_emitters_dirty);
    tracer->compileEmitters();
    list = emitters();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(5.0f, list[2].position.x) << "moved";

    SceneVariables off;
    off.ints["emissive_sampling"] = 0;
    tracer->applyVariables(off, VariableMode::Update);
    EXPECT_TRUE(tracer->flags().m_emitters_dirty);
    tracer->compileEmitters();
    EXPECT_EQ(1u, emitters().size()) << "the light alone";
    expectFirstEmitter(spheres, 0);

    tracer->setupLights(nullptr, 0);
    tracer->compileEmitters();
    EXPECT_TRUE(emitters().empty());
}

// A segment of one radius is the side of a cylinder; a cone, and a curve whose colour varies along
// its segments, are left to the paths.
TEST_F(EmittersTest, SegmentsOfRoundLinearCurvesOfOneRadiusAreCylinders) {
    const uint32_t curve = glowingCurve({});
    tracer->compileEmitters();
    const std::vector<EmitterData> list = emitters();
    ASSERT_EQ(2u, list.size()) << "one emitter per segment";
    EXPECT_EQ(EMITTER_CYLINDER, list[0].kind);
    EXPECT_EQ(2.0f, list[0].u.x);
    EXPECT_EQ(0.5f, list[0].radius);
    EXPECT_FLOAT_EQ(2.0f * std::numbers::pi_v<float>, list[0].area) << "2 pi r L";
    EXPECT_EQ(0u, list[0].flags & EMITTER_UNSAMPLED);
    EXPECT_NE(0u, list[1].flags & EMITTER_UNSAMPLED) << "a cone";
    expectFirstEmitter(curve, 1);

    const uint32_t coloured = glowingCurve({{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
    tracer->compileEmitters();
    EXPECT_EQ(2u, emitters().size()) << "colours per control point: not sampled";
    expectFirstEmitter(coloured, 0);
}

// A colour per vertex varies the emission across each triangle: the emitters, one radiance per
// triangle, would bring other light than the paths find there, so such a mesh is left to them.
TEST_F(EmittersTest, AMeshColouredPerVertexIsLeftToThePaths) {
    const std::vector<float3> vertices{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    const uint32_t faces[] = {0, 1, 2, 0, 2, 3};
    const std::vector<float3> colours{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
    for (const size_t count : {size_t{2}, size_t{4}}) {  // a colour per triangle, then per vertex
        SCOPED_TRACE(count);
        const uint32_t mesh = tracer->createTriangles(KindMesh, {{0, 12}, {1, 12}, {2, 12}}, glow());
        ASSERT_TRUE(tracer->uploadMeshFaces(mesh, vertices.data(), 4, faces, 2));
        ASSERT_TRUE(tracer->uploadGeometryBuffers(mesh, static_cast<uint32_t>(count), {{1, colours.data()}}));
        tracer->compileEmitters();
        const std::vector<EmitterData> list = emitters();
        if (count == 2) {
            ASSERT_EQ(2u, list.size());
            EXPECT_EQ(0.0f, list[1].radiance.x) << "the second triangle's own colour, green";
            expectFirstEmitter(mesh, 1);
        } else {
            EXPECT_EQ(2u, list.size()) << "the first mesh's two triangles alone";
            expectFirstEmitter(mesh, 0);
        }
    }
}

}  // namespace
}  // namespace quillray
