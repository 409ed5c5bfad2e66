// The build input each class hands OptiX.
#include "geometry_fixture.h"

namespace quillray {
namespace {

// Supplies the same small arrays to each class. The six indices serve as two triangles of three,
// or in part as three separate curve segments.
class BuildInputTest : public GeometryTest {
protected:
    void SetUp() override { start("1"); }
    const std::vector<float3> points = std::vector<float3>(6, float3{0, 1, 2});
    const std::vector<uint32_t> indices = {0, 1, 2, 3, 4, 5};
};

TEST_F(BuildInputTest, TrianglesReadVerticesAndIndexTriplets) {
    Probed<GeometryTriangles> mesh(0, state().stream, 1, 99, material());  // any kind builds a mesh
    // A buffer is defined with its element size before it is filled. Twelve bytes are three floats
    // in buffer 0 and three 32-bit indices in buffer 2.
    mesh.defineBuffer(0, 12);
    mesh.defineBuffer(2, 12);
    mesh.uploadBuffer(0, points.data(), 6);
    // The count is in elements of the defined size: two triplets cover all six indices.
    mesh.uploadBuffer(2, indices.data(), 2);
    const OptixBuildInput input = mesh.buildInput();
    const auto& triangles = input.triangleArray;
    EXPECT_EQ(OPTIX_BUILD_INPUT_TYPE_TRIANGLES, input.type);
    // OptixBuildInput stores pointers to the list of vertex buffers and to the flags, not copies.
    // They must refer to storage that outlives the buildInput() call, and the geometry has to stay
    // alive while the input is used.
    EXPECT_EQ(mesh.data().buffers[0], triangles.vertexBuffers[0]);
    EXPECT_EQ(6u, triangles.numVertices);
    EXPECT_EQ(OPTIX_VERTEX_FORMAT_FLOAT3, triangles.vertexFormat);
    EXPECT_EQ(12u, triangles.vertexStrideInBytes);
    EXPECT_EQ(mesh.data().buffers[2], triangles.indexBuffer);
    EXPECT_EQ(2u, triangles.numIndexTriplets);
    EXPECT_EQ(OPTIX_INDICES_FORMAT_UNSIGNED_INT3, triangles.indexFormat);
    EXPECT_EQ(12u, triangles.indexStrideInBytes);
    EXPECT_EQ(unsigned(OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT), triangles.flags[0]);
    EXPECT_EQ(1u, triangles.numSbtRecords);
    // Beyond comparing fields, confirms that a real build accepts the input.
    EXPECT_TRUE(mesh.buildGAS(state().context, false, true));
}

TEST_F(BuildInputTest, CurveTypeByKind) {
    // Kinds 11 and 14 share the linear type. Kind 10 selects none, so the field stays 0. No
    // buffers are defined, which buildInput() must tolerate.
    const std::pair<uint32_t, int> kinds[] = {{11, OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR},
                                              {14, OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR},
                                              {12, OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE},
                                              {13, OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE},
                                              {10, 0}};
    for (const auto& [kind, type] : kinds) {
        Probed<GeometryBSplines> curves(0, state().stream, 1, kind, material());
        EXPECT_EQ(type, int(curves.buildInput().curveArray.curveType)) << "kind " << kind;
    }
}

// Buffer 0 holds the vertices, 2 the segment indices and 4 the widths. Without segments the vertex
// list is null, yet the vertex count and the width list are still filled in.
TEST_F(BuildInputTest, CurvesWithoutSegmentsHaveNoVertexBuffers) {
    Probed<GeometryBSplines> curves(0, state().stream, 1, KindBSplineCubic, material());
    curves.defineBuffer(0, 12);
    curves.defineBuffer(2, 4);
    curves.defineBuffer(4, 4);
    curves.uploadBuffer(0, points.data(), 6);
    OptixBuildInput input = curves.buildInput();
    EXPECT_EQ(OPTIX_BUILD_INPUT_TYPE_CURVES, input.type);
    EXPECT_EQ(0u, input.curveArray.numPrimitives);
    EXPECT_EQ(nullptr, input.curveArray.vertexBuffers);
    EXPECT_EQ(6u, input.curveArray.numVertices);
    EXPECT_EQ(curves.data().buffers[4], input.curveArray.widthBuffers[0]);

    // The same object now has three segments, so the input must be recomputed; the earlier copy
    // would still describe an empty curve set.
    curves.uploadBuffer(2, indices.data(), 3);
    input = curves.buildInput();
    const auto& array = input.curveArray;
    EXPECT_EQ(3u, array.numPrimitives);
    EXPECT_EQ(curves.data().buffers[0], array.vertexBuffers[0]);
    EXPECT_EQ(12u, array.vertexStrideInBytes);
    EXPECT_EQ(4u, array.widthStrideInBytes);
    EXPECT_EQ(curves.data().buffers[2], array.indexBuffer);
    EXPECT_EQ(4u, array.indexStrideInBytes);
    // Curves take one flag value, where triangles and custom primitives take an array.
    EXPECT_EQ(unsigned(OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT), array.flag);
}

TEST_F(BuildInputTest, CustomPrimitivesReadTheirBoxes) {
    Probed<GeometryPrimitives> boxes(0, state().stream, 1, KindPlaceholder, "dummy7_isec.cu::__intersection__dummy",
                                     material());
    // Computes the bounding boxes that buildInput() refers to, so it has to run first. The
    // placeholder needs no uploaded buffers and yields one box.
    ASSERT_TRUE(boxes.preprocess());
    const OptixBuildInput input = boxes.buildInput();
    const auto& array = input.customPrimitiveArray;
    EXPECT_EQ(OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES, input.type);
    EXPECT_EQ(boxes.boxes().devicePtr(), array.aabbBuffers[0]);
    EXPECT_EQ(1u, array.numPrimitives);
    // Zero tells OptiX that the boxes are tightly packed.
    EXPECT_EQ(0u, array.strideInBytes);
    EXPECT_EQ(unsigned(OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT), array.flags[0]);
    EXPECT_EQ(1u, array.numSbtRecords);
    EXPECT_TRUE(boxes.buildGAS(state().context, false, true));
    // The last argument of buildGAS was true, which frees the inputs after the build. Another
    // build would need preprocess() again.
    EXPECT_EQ(0u, boxes.boxes().count()) << "released with the build's inputs";
}

}  // namespace
}  // namespace quillray
