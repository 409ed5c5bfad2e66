// What optixAccelBuild accepts and refuses: index formats and strides, several build inputs,
// empty inputs, and inputs, buffers and options it rejects with a log line instead of reading
// memory it was not given.
#include "accel_support.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace qr7test {
namespace {

// Exercises optixAccelBuild through the optix() function table: a test fills an OptixBuildInput,
// sizes the output buffer, builds, and then either traces rays against the returned handle or
// compares the result code and the log text. Successful single-input builds mostly go through the
// shared build() and trace() helpers, while tests that need control over sizes, addresses or
// several inputs call the API directly. In that direct path the size query comes first, because
// its answer sets the output allocation and the temp size passed on. The refusal table starts from
// a valid call and spoils one thing per case.
constexpr float kTolerance = 1e-4f;

// Holds the arguments of one build that a refusal case may alter. The sizes and the output address
// have no defaults, so whoever creates a BuildCall supplies them, while options and the emit list
// start out as a plain build that emits nothing.
struct BuildCall {
    OptixAccelBuildOptions options{6, OPTIX_BUILD_OPERATION_BUILD, {}};
    size_t tempBytes;
    size_t outputBytes;
    CUdeviceptr output;
    const OptixAccelEmitDesc* emitted = nullptr;
    unsigned emittedCount = 0;
};

// Only the result code matters to the callers, so the traversable handle is dropped. The temp
// address is always 0 and only call.tempBytes varies, which lets a case test the temp size without
// allocating a temp buffer.
OptixResult buildWith(const Context& context, const OptixBuildInput* inputs, unsigned count, const BuildCall& call) {
    OptixTraversableHandle handle = 0;
    return optix().optixAccelBuild(context.handle(), nullptr, &call.options, inputs, count, 0, call.tempBytes,
                                   call.output, call.outputBytes, &handle, call.emitted, call.emittedCount);
}

TEST(BuildInputs, ShortIndicesAndStridesAreRead) {
    Context context;
    struct Padded {
        float3 position;
        float padding;
    };
    // Each position is followed by a 9, so the stride is 16 bytes rather than 12. Read as tightly
    // packed, vertex 1 would start at byte 12 and come out as (9, 1, 0), which moves the triangle
    // and breaks the barycentrics below.
    const std::vector<Padded> vertices = {{{0, 0, 0}, 9}, {{1, 0, 0}, 9}, {{0, 1, 0}, 9}};
    // The fourth value only fills the slot up to the stride, 4 x 2 = 8 bytes. Taken as an index it
    // would lie far beyond the three vertices.
    const std::vector<uint16_t> indices = {0, 1, 2, 0xFFFF};  // one triplet and a stride of 8 bytes
    DeviceBuffer vertexBuffer(vertices);
    DeviceBuffer indexBuffer(indices);
    // vertexBuffers points to an array of addresses, so the address needs a variable that is still
    // alive when the build runs.
    const CUdeviceptr vertexAddress = vertexBuffer.address();
    const unsigned flags = OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT;
    OptixBuildInput input{};
    input.type = OPTIX_BUILD_INPUT_TYPE_TRIANGLES;
    OptixBuildInputTriangleArray& triangles = input.triangleArray;
    triangles.vertexBuffers = &vertexAddress;
    triangles.numVertices = 3;
    triangles.vertexFormat = OPTIX_VERTEX_FORMAT_FLOAT3;
    triangles.vertexStrideInBytes = sizeof(Padded);
    triangles.indexBuffer = indexBuffer.address();
    triangles.numIndexTriplets = 1;
    triangles.indexFormat = OPTIX_INDICES_FORMAT_UNSIGNED_SHORT3;
    triangles.indexStrideInBytes = 8;
    triangles.flags = &flags;
    triangles.numSbtRecords = 1;
    const Built built = build(context, input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS) << context.log();
    // With corners (0,0), (1,0) and (0,1) the barycentrics equal the x and y of the hit point.
    // Using 0.25 and 0.5 makes them differ, so swapped coordinates or a wrong vertex order would
    // show.
    const Trace result = trace(built.handle, {0.25f, 0.5f, 2}, {0, 0, -1});
    ASSERT_TRUE(result.hit);
    EXPECT_NEAR(result.details.barycentrics.x, 0.25f, kTolerance);
    EXPECT_NEAR(result.details.barycentrics.y, 0.5f, kTolerance);
}

TEST(BuildInputs, EachBuildInputIsAGeometryOfItsOwn) {
    Context context;
    TriangleInput near({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    TriangleInput far({{0, 0, -1}, {1, 0, -1}, {0, 1, -1}}, {{0, 1, 2}});
    // The two triangles have the same outline and differ only in z, 0 against -1, so the
    // buildInput index is what tells them apart.
    const OptixBuildInput inputs[] = {near.input, far.input};
    OptixAccelBuildOptions options{6, OPTIX_BUILD_OPERATION_BUILD, {}};
    OptixAccelBufferSizes sizes{};
    ASSERT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, inputs, 2, &sizes), OPTIX_SUCCESS);
    DeviceBuffer output(sizes.outputSizeInBytes);
    OptixTraversableHandle handle = 0;
    ASSERT_EQ(optix().optixAccelBuild(context.handle(), nullptr, &options, inputs, 2, 0, sizes.tempSizeInBytes,
                                      output.address(), output.bytes(), &handle, nullptr, 0),
              OPTIX_SUCCESS);
    // From z = 1 downwards the ray meets the plane z = 0 first, so the closest hit belongs to
    // input 0. The second ray starts at z = -2 and goes up, meeting z = -1 and so input 1 first.
    const Trace fromAbove = trace(handle, {0.25f, 0.25f, 1}, {0, 0, -1});
    ASSERT_TRUE(fromAbove.hit);
    EXPECT_EQ(fromAbove.details.buildInput, 0u);
    const Trace fromBelow = trace(handle, {0.25f, 0.25f, -2}, {0, 0, 1});
    ASSERT_TRUE(fromBelow.hit);
    EXPECT_EQ(fromBelow.details.buildInput, 1u);
}

TEST(BuildInputs, EmptyInputsBuildStructuresThatNothingHits) {
    Context context;
    TriangleInput triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // The vertex and index buffers stay in place and only the count drops to 0, so the triangle is
    // still there in memory but must not be built.
    triangles.input.triangleArray.numIndexTriplets = 0;
    CurveInput curves(OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE, {}, {}, {});
    // With no control points there is nothing to read, so null arrays have to be accepted too.
    curves.input.curveArray.vertexBuffers = nullptr;
    curves.input.curveArray.widthBuffers = nullptr;
    CustomInput custom({});
    InstanceInput instances({});
    for (const OptixBuildInput* input : {&triangles.input, &curves.input, &custom.input, &instances.input}) {
        const Built built = build(context, *input);
        ASSERT_EQ(built.result, OPTIX_SUCCESS) << input->type << "\n" << context.log();
        // This ray would hit the triangle above if its triplet were counted.
        EXPECT_FALSE(trace(built.handle, {0.25f, 0.25f, 1}, {0, 0, -1}).hit);
    }
}

TEST(BuildInputs, BuildsAllocateNoDeviceMemory) {
    // Set before the Context is created, so the setting is already in the environment when the
    // context comes up.
    setenv("QUILLRAY_CPU_DEVICES", "8.6:64M", 1);
    Context context;
    // At 24 bytes a box this is 4.8 MB of input, so device memory taken in proportion to it would
    // be plain in the count.
    CustomInput custom(std::vector<OptixAabb>(200000, OptixAabb{0, 0, 0, 1, 1, 1}));
    const OptixAccelBuildOptions options{6, OPTIX_BUILD_OPERATION_BUILD, {}};
    OptixAccelBufferSizes sizes{};
    ASSERT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, &custom.input, 1, &sizes),
              OPTIX_SUCCESS);
    DeviceBuffer output(sizes.outputSizeInBytes);
    // Taken once the input and output buffers exist, so any difference after the build is due to
    // the build itself.
    const size_t before = liveDeviceBytes(0);
    OptixTraversableHandle handle = 0;
    ASSERT_EQ(optix().optixAccelBuild(context.handle(), nullptr, &options, &custom.input, 1, 0, sizes.tempSizeInBytes,
                                      output.address(), output.bytes(), &handle, nullptr, 0),
              OPTIX_SUCCESS);
    EXPECT_EQ(liveDeviceBytes(0), before);
}

// A valid build of one triangle, changed by each case into something the build must refuse.
struct Refusal {
    const char* name;
    // Receives both the input and the call, so a case can spoil either. The lambdas capture locals
    // of the test by reference, and those must outlive the loop that runs them.
    std::function<void(OptixBuildInput&, BuildCall&)> change;
    OptixResult result;
    const char* logText;
};

TEST(BuildInputs, RefusalsNameTheProblem) {
    Context context;
    std::vector<unsigned char> hostMemory(4096);
    // An ordinary heap address passed off as a device address, shared by the host memory cases.
    const CUdeviceptr host = reinterpret_cast<CUdeviceptr>(hostMemory.data());
    OptixAccelEmitDesc hostEmitted{host, OPTIX_PROPERTY_TYPE_COMPACTED_SIZE};
    // Each change leaves the rest valid, so the expected text points to one cause. With
    // numVertices = 2 the triplet's index 2 is out of range, since only 0 and 1 remain. The host
    // output address has its low seven bits cleared, so it passes as 128-byte aligned and only its
    // location can be refused.
    const Refusal refusals[] = {
        {"vertices in host memory", [&](OptixBuildInput& in, BuildCall&) { in.triangleArray.vertexBuffers = &host; },
         OPTIX_ERROR_INVALID_VALUE, "vertex buffer does not lie in device memory"},
        {"index beyond the vertices", [&](OptixBuildInput& in, BuildCall&) { in.triangleArray.numVertices = 2; },
         OPTIX_ERROR_INVALID_VALUE, "names a vertex beyond numVertices"},
        {"indices in host memory", [&](OptixBuildInput& in, BuildCall&) { in.triangleArray.indexBuffer = host; },
         OPTIX_ERROR_INVALID_VALUE, "index buffer does not lie in device memory"},
        {"float2 vertices",
         [&](OptixBuildInput& in, BuildCall&) { in.triangleArray.vertexFormat = OPTIX_VERTEX_FORMAT_FLOAT2; },
         OPTIX_ERROR_NOT_SUPPORTED, "OPTIX_VERTEX_FORMAT_FLOAT3"},
        {"two SBT records", [&](OptixBuildInput& in, BuildCall&) { in.triangleArray.numSbtRecords = 2; },
         OPTIX_ERROR_NOT_SUPPORTED, "one SBT record"},
        {"unknown input type", [&](OptixBuildInput& in, BuildCall&) { in.type = OptixBuildInputType(0x2199); },
         OPTIX_ERROR_INVALID_VALUE, "unknown build input type"},
        {"output too small", [&](OptixBuildInput&, BuildCall& call) { call.outputBytes -= 128; },
         OPTIX_ERROR_INVALID_VALUE, "the output buffer holds"},
        {"temp too small", [&](OptixBuildInput&, BuildCall& call) { call.tempBytes = 0; }, OPTIX_ERROR_INVALID_VALUE,
         "the temp buffer holds"},
        {"output misaligned", [&](OptixBuildInput&, BuildCall& call) { call.output += 64; }, OPTIX_ERROR_INVALID_VALUE,
         "aligned to 128 bytes"},
        {"output in host memory", [&](OptixBuildInput&, BuildCall& call) { call.output = host & ~uint64_t(127); },
         OPTIX_ERROR_INVALID_VALUE, "output buffer does not lie in device memory"},
        {"update", [&](OptixBuildInput&, BuildCall& call) { call.options.operation = OPTIX_BUILD_OPERATION_UPDATE; },
         OPTIX_ERROR_NOT_SUPPORTED, "updates are not supported"},
        {"motion", [&](OptixBuildInput&, BuildCall& call) { call.options.motionOptions.numKeys = 2; },
         OPTIX_ERROR_NOT_SUPPORTED, "motion blur"},
        {"emitted size in host memory",
         [&](OptixBuildInput&, BuildCall& call) {
             call.emitted = &hostEmitted;
             call.emittedCount = 1;
         },
         OPTIX_ERROR_INVALID_VALUE, "8-byte aligned device memory"},
    };
    for (const Refusal& refusal : refusals) {
        // Built anew for each case, because change() edits the input in place.
        TriangleInput triangle({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        OptixAccelBufferSizes sizes{};
        const OptixAccelBuildOptions options{6, OPTIX_BUILD_OPERATION_BUILD, {}};
        // Asked before the change is applied, so the sizes are those of the valid input and the
        // refusal comes from optixAccelBuild.
        ASSERT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, &triangle.input, 1, &sizes),
                  OPTIX_SUCCESS);
        // The 256 spare bytes keep the misaligned case inside the allocation: shifted by 64, the
        // output still has room for the full size, so alignment is the only complaint left.
        DeviceBuffer output(sizes.outputSizeInBytes + 256);
        // Passes the reported size, not the larger allocation, so taking 128 bytes off falls below
        // what the build needs.
        BuildCall call{.tempBytes = sizes.tempSizeInBytes, .outputBytes = sizes.outputSizeInBytes,
                       .output = output.address()};
        refusal.change(triangle.input, call);
        EXPECT_EQ(buildWith(context, &triangle.input, 1, call), refusal.result) << refusal.name;
        EXPECT_NE(context.log().find(refusal.logText), std::string::npos) << refusal.name << "\n" << context.log();
    }
}

TEST(BuildInputs, CurveAndInstanceRefusals) {
    Context context;
    // A cubic segment uses four control points. Starting at index 1 it needs points 1 to 4, but
    // the last one is 3.
    CurveInput shortCurve(OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                          {0.1f, 0.1f, 0.1f, 0.1f}, {1});
    EXPECT_EQ(build(context, shortCurve.input).result, OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("curve segment 0 runs past the last control point"), std::string::npos)
        << context.log();

    TriangleInput triangle({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // The short curve is faulty in its own right, so the log text checked below shows that mixing
    // types is what was refused.
    const OptixBuildInput mixed[] = {triangle.input, shortCurve.input};
    const OptixAccelBuildOptions options{6, OPTIX_BUILD_OPERATION_BUILD, {}};
    OptixAccelBufferSizes sizes{};
    EXPECT_EQ(optix().optixAccelComputeMemoryUsage(context.handle(), &options, mixed, 2, &sizes),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("same type"), std::string::npos) << context.log();

    InstanceInput misaligned({instance(0, 0, 0, kIdentity)});
    // Half the required alignment: an address that was a multiple of 16 no longer is.
    misaligned.input.instanceArray.instances += 8;
    EXPECT_EQ(build(context, misaligned.input).result, OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("16-byte aligned"), std::string::npos) << context.log();
}

}  // namespace
}  // namespace qr7test
