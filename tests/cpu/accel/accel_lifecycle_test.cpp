// The life of a structure: builds copy their inputs, compaction and relocation register new
// buffers for it, freeing its last buffer releases it, and handles that name no live structure
// are errors, never crashes.
#include "accel_support.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qr7test {
namespace {

// Slack for comparing hit distances. The distances expected here are 1 and 4, so rounding passes
// while a hit on the wrong surface still fails.
constexpr float kTolerance = 1e-4f;

// A right triangle with unit legs, lying flat at height z. The tests aim at (0.25, 0.25), which is
// inside because 0.25 + 0.25 is less than 1, so a ray starting at z = 1 and pointing down hits at
// t = 1 - z.
TriangleInput triangleAt(float z) { return TriangleInput({{0, 0, z}, {1, 0, z}, {0, 1, z}}, {{0, 1, 2}}); }

// Builds a grid of `count` small boxes.
std::vector<OptixAabb> boxGrid(unsigned count) {
    std::vector<OptixAabb> boxes;
    for (unsigned i = 0; i < count; ++i) {
        // Rows hold 100 boxes at a pitch of 1, and each box is 0.5 wide, so neighbours do not
        // touch. The integer division picks the row: box 3020 sits at x = 20, y = 30.
        const float x = float(i % 100), y = float(i / 100);
        boxes.push_back({x, y, 0, x + 0.5f, y + 0.5f, 0.5f});
    }
    return boxes;
}

// Hands back the result code without checking it, because some tests expect success and others
// expect an error.
OptixResult relocationInfo(const Context& context, OptixTraversableHandle handle, OptixAccelRelocationInfo& info) {
    return optix().optixAccelGetRelocationInfo(context.handle(), handle, &info);
}

// For triangles, custom boxes and curves in turn, the source buffers are changed or freed after
// the build and the ray must still hit. A structure that kept reading its inputs would miss or
// touch freed memory.
TEST(AccelLifecycle, BuildsCopyTheirInputs) {
    Context context;
    TriangleInput triangle = triangleAt(0);
    const Built built = build(context, triangle.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS);
    // The new vertices lie well away from the ray at (0.25, 0.25), so a hit after the upload can
    // come only from data taken during the build.
    const std::vector<float3> moved = {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
    triangle.vertices.upload(moved.data(), moved.size() * sizeof(float3));
    EXPECT_TRUE(trace(built.handle, {0.25f, 0.25f, 1}, {0, 0, -1}).hit);
    triangle.vertices.release();
    triangle.indices.release();
    const Trace result = trace(built.handle, {0.25f, 0.25f, 1}, {0, 0, -1});
    ASSERT_TRUE(result.hit);
    EXPECT_NEAR(result.details.t, 1, kTolerance);

    // Only the device copy of the boxes is freed. The intersector reads the host list inside
    // `custom`, so that object has to stay alive until the trace is done.
    CustomInput custom({{-1, -1, -1, 1, 1, 1}});
    const Built boxes = build(context, custom.input);
    custom.boxes.release();
    EXPECT_TRUE(trace(boxes.handle, {0, 0, 5}, {0, 0, -1}, 0, 0xFF, custom.intersector()).hit);

    // One segment along x from 0 to 4 with radius 0.1. The ray drops from y = 10 at x = 1, which
    // is within the segment and away from its end caps.
    CurveInput curve(OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, {{0, 0, 0}, {4, 0, 0}}, {0.1f, 0.1f}, {0});
    const Built curves = build(context, curve.input);
    curve.points.release();
    curve.radii.release();
    curve.segments.release();
    EXPECT_TRUE(trace(curves.handle, {1, 10, 0}, {0, -1, 0}).hit);
}

TEST(AccelLifecycle, InstanceStructuresKeepTheirChildrenAndRecords) {
    Context context;
    TriangleInput triangle = triangleAt(0);
    Built gas = build(context, triangle.input);
    // Held by pointer so that the instance records can be destroyed before the trace while the
    // built structure stays.
    auto instances = std::make_unique<InstanceInput>(std::vector{instance(gas.handle, 3, 0, kIdentity)});
    const Built ias = build(context, instances->input, OPTIX_BUILD_FLAG_NONE);
    ASSERT_EQ(ias.result, OPTIX_SUCCESS);
    instances.reset();
    gas.output.release();  // the child's handle dies; the instance structure still holds the child
    EXPECT_FALSE(resolveTraversable(gas.handle).structure);
    const Trace result = trace(ias.handle, {0.25f, 0.25f, 1}, {0, 0, -1});
    ASSERT_TRUE(result.hit);
    // The id 3 was given in the instance record, whose buffer is gone by now, so the structure
    // must have kept its own copy.
    EXPECT_EQ(result.details.instanceId, 3u);
}

TEST(AccelLifecycle, CompactionCopiesIntoASmallerBufferThatOutlivesTheOriginal) {
    Context context;
    // 10000 boxes fill a grid of 100 by 100.
    CustomInput custom(boxGrid(10000));
    Built built = build(context, custom.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS);
    // Fatal on purpose: the rest of the test has no meaning unless compaction really saves space.
    ASSERT_LT(built.compactedSize, built.sizes.outputSizeInBytes);

    DeviceBuffer compacted(built.compactedSize);
    OptixTraversableHandle handle = 0;
    ASSERT_EQ(optix().optixAccelCompact(context.handle(), nullptr, built.handle, compacted.address(),
                                        compacted.bytes(), &handle),
              OPTIX_SUCCESS);
    EXPECT_EQ(handle, compacted.address());
    // Both handles lead to the same structure object. Compaction adds a second buffer for it and
    // does not duplicate the geometry.
    EXPECT_EQ(resolveTraversable(handle).structure, resolveTraversable(built.handle).structure);

    built.output.release();
    EXPECT_FALSE(resolveTraversable(built.handle).structure);
    // The ray goes through the middle of the box in column 20 of row 30, whose index is 30 * 100 +
    // 20 = 3020. It is traced through the compacted handle, since the original buffer has been
    // freed.
    const Trace result = trace(handle, {20.25f, 30.25f, 5}, {0, 0, -1}, 0, 0xFF, custom.intersector());
    ASSERT_TRUE(result.hit);
    EXPECT_EQ(result.details.primitiveIndex, 3020u);

    // Eight bytes short of the required size. The source is the compacted handle, which is still
    // live, so the size is the one thing wrong with the call.
    DeviceBuffer tooSmall(built.compactedSize - 8);
    EXPECT_EQ(optix().optixAccelCompact(context.handle(), nullptr, handle, tooSmall.address(), tooSmall.bytes(),
                                        &handle),
              OPTIX_ERROR_INVALID_VALUE);
}

// Two buffers end up registered for one structure. Freeing the first must leave it alive, and
// freeing the second must destroy it.
TEST(AccelLifecycle, TheLastFreedBufferReleasesTheStructure) {
    Context context;
    TriangleInput triangle = triangleAt(0);
    Built built = build(context, triangle.input);
    // A weak pointer watches the structure without keeping it alive. A shared pointer here would
    // hold it past the last free and the final check could not pass.
    std::weak_ptr<const AccelerationStructure> structure = resolveTraversable(built.handle).structure;
    DeviceBuffer compacted(built.compactedSize);
    OptixTraversableHandle compactedHandle = 0;
    ASSERT_EQ(optix().optixAccelCompact(context.handle(), nullptr, built.handle, compacted.address(),
                                        compacted.bytes(), &compactedHandle),
              OPTIX_SUCCESS);
    built.output.release();
    EXPECT_FALSE(structure.expired());
    compacted.release();
    EXPECT_TRUE(structure.expired());

    // The buffer behind this handle has been freed, so the query must return an error and explain
    // it in the context's log.
    OptixAccelRelocationInfo info{};
    EXPECT_EQ(relocationInfo(context, compactedHandle, info), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("names no live acceleration structure"), std::string::npos) << context.log();
}

// Building over a buffer that already holds a structure drops the old one, even though the buffer
// itself is not freed in between.
TEST(AccelLifecycle, ABuildIntoABufferReplacesItsStructure) {
    Context context;
    // Seen from z = 1, the first triangle is hit at t = 1 and the second at t = 4, so the distance
    // tells which structure was traced.
    TriangleInput near = triangleAt(0);
    TriangleInput far = triangleAt(-3);
    Built first = build(context, near.input);
    std::weak_ptr<const AccelerationStructure> replaced = resolveTraversable(first.handle).structure;
    OptixAccelBuildOptions options{6, OPTIX_BUILD_OPERATION_BUILD, {}};
    // Both inputs hold one triangle with three vertices, so the sizes computed for the first build
    // also serve the second.
    DeviceBuffer temp(first.sizes.tempSizeInBytes);
    OptixTraversableHandle handle = 0;
    ASSERT_EQ(optix().optixAccelBuild(context.handle(), nullptr, &options, &far.input, 1, temp.address(), temp.bytes(),
                                      first.output.address(), first.output.bytes(), &handle, nullptr, 0),
              OPTIX_SUCCESS);
    // A handle is the address of the output buffer, so reusing the buffer gives the same value for
    // a different structure.
    EXPECT_EQ(handle, first.handle);
    EXPECT_TRUE(replaced.expired());
    const Trace result = trace(handle, {0.25f, 0.25f, 1}, {0, 0, -1});
    ASSERT_TRUE(result.hit);
    EXPECT_NEAR(result.details.t, 4, kTolerance);
}

TEST(AccelLifecycle, ABufferRegisteredAgainForItsOwnStructureKeepsIt) {
    Context context;
    TriangleInput triangle = triangleAt(0);
    Built built = build(context, triangle.input);
    // This local keeps its own reference until the end of the test, which is why the count is
    // expected to fall to 1 and not to 0.
    const ResolvedAccel resolved = resolveTraversable(built.handle);
    // Attaching the same object again must replace the buffer's registration, not add to it. A
    // leftover reference would show up as a count above 1 after the release.
    ASSERT_TRUE(attachBuffer(built.handle, resolved.object));
    EXPECT_EQ(resolveTraversable(built.handle).structure, resolved.structure);
    built.output.release();
    EXPECT_EQ(resolved.structure.use_count(), 1);  // one buffer held it, and that one is gone
}

// Each bad handle goes through lookup, relocation query, compaction and an instance build, and all
// of them must report an error.
TEST(AccelLifecycle, HandlesThatNameNoLiveStructureAreErrors) {
    Context context;
    TriangleInput triangle = triangleAt(0);
    Built built = build(context, triangle.input);
    DeviceBuffer plain(4096);
    std::vector<unsigned char> hostMemory(4096);
    DeviceBuffer overwritten(built.output.bytes());
    ASSERT_EQ(cudaMemcpy(reinterpret_cast<void*>(overwritten.address()), reinterpret_cast<void*>(built.handle),
                         built.output.bytes(), cudaMemcpyDeviceToDevice),
              cudaSuccess);  // a copy of the header alone names nothing until it is relocated
    // In order: null, an arbitrary number, a pointer to a context, device memory that was never
    // built into, host memory, a byte copy that was not relocated, and an address 128 bytes inside
    // a live buffer.
    const OptixTraversableHandle handles[] = {0,
                                              0xDEADBEEF,
                                              reinterpret_cast<OptixTraversableHandle>(context.handle()),
                                              plain.address(),
                                              reinterpret_cast<OptixTraversableHandle>(hostMemory.data()),
                                              overwritten.address(),
                                              built.handle + 128};
    for (const OptixTraversableHandle handle : handles) {
        EXPECT_FALSE(resolveTraversable(handle).structure) << handle;
        OptixAccelRelocationInfo info{};
        EXPECT_EQ(relocationInfo(context, handle, info), OPTIX_ERROR_INVALID_VALUE) << handle;
        // Large enough for the compacted structure, so a refusal cannot be put down to the output
        // size.
        DeviceBuffer output(built.compactedSize);
        OptixTraversableHandle compacted = 0;
        EXPECT_EQ(optix().optixAccelCompact(context.handle(), nullptr, handle, output.address(), output.bytes(),
                                            &compacted),
                  OPTIX_ERROR_INVALID_VALUE)
            << handle;
        InstanceInput instances({instance(handle, 0, 0, kIdentity)});
        // Null is left out here, so this test says nothing about how a build treats an instance
        // with a null child.
        if (handle != 0) {
            EXPECT_EQ(build(context, instances.input, OPTIX_BUILD_FLAG_NONE).result, OPTIX_ERROR_INVALID_VALUE)
                << handle;
        }
    }

    // A header damaged in place.
    const unsigned zero = 0;
    // Only the first four bytes are cleared and the buffer stays allocated. The lookup therefore
    // has to check the contents of the buffer and not just its address. This comes last because
    // the loop needs the structure intact.
    ASSERT_EQ(cudaMemcpy(reinterpret_cast<void*>(built.handle), &zero, sizeof(zero), cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_FALSE(resolveTraversable(built.handle).structure);
}

TEST(AccelLifecycle, AnInstanceOfAnInstanceStructureIsRefused) {
    Context context;
    TriangleInput triangle = triangleAt(0);
    const Built gas = build(context, triangle.input);
    InstanceInput lower({instance(gas.handle, 0, 0, kIdentity)});
    const Built ias = build(context, lower.input, OPTIX_BUILD_FLAG_NONE);
    ASSERT_EQ(ias.result, OPTIX_SUCCESS);
    // The first child is a valid geometry structure and the second is an instance structure. The
    // log must name instance 1, which shows that the faulty entry is reported and not merely the
    // first.
    InstanceInput upper({instance(gas.handle, 0, 0, kIdentity), instance(ias.handle, 1, 0, kIdentity)});
    EXPECT_EQ(build(context, upper.input, OPTIX_BUILD_FLAG_NONE).result, OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("instance 1: child handle"), std::string::npos) << context.log();
    EXPECT_NE(context.log().find("one level of instancing"), std::string::npos) << context.log();
}

// The two kinds of structure relocate differently: geometry is shared between the devices, while
// an instance structure is built anew on the target around the relocated children.
TEST(AccelLifecycle, RelocationToASecondDeviceSharesGeometryAndRebuildsInstances) {
    Context primary(0);
    Context secondary(1);
    TriangleInput triangle = triangleAt(0);
    // Creating the second context left device 1 current. Switching back makes build() allocate its
    // buffers on device 0.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    const Built gas = build(primary, triangle.input);
    // The fourth value of each row is the translation, so this instance moves the triangle by 5
    // along x. The ray at x = 5.25 meets it where the untransformed triangle has x = 0.25.
    InstanceInput instances({instance(gas.handle, 12, 2, {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0})});
    const Built ias = build(primary, instances.input, OPTIX_BUILD_FLAG_NONE);
    ASSERT_EQ(ias.result, OPTIX_SUCCESS);

    OptixAccelRelocationInfo gasInfo{}, iasInfo{};
    ASSERT_EQ(relocationInfo(primary, gas.handle, gasInfo), OPTIX_SUCCESS);
    ASSERT_EQ(relocationInfo(primary, ias.handle, iasInfo), OPTIX_SUCCESS);
    // Starts at the opposite of the expected answer, so the check passes only if the call writes
    // it.
    int compatible = 0;
    ASSERT_EQ(optix().optixAccelCheckRelocationCompatibility(secondary.handle(), &gasInfo, &compatible), OPTIX_SUCCESS);
    EXPECT_EQ(compatible, 1);

    // Relocation works on a byte copy that the caller has already placed on the target device.
    // copyBuffer() also leaves device 1 current for the allocations that follow.
    const DeviceBuffer gasCopy = copyBuffer(secondary, gas.output);
    OptixTraversableHandle relocatedGas = 0;
    ASSERT_EQ(optix().optixAccelRelocate(secondary.handle(), nullptr, &gasInfo, 0, 0, gasCopy.address(),
                                         gasCopy.bytes(), &relocatedGas),
              OPTIX_SUCCESS)
        << secondary.log();
    EXPECT_EQ(relocatedGas, gasCopy.address());
    EXPECT_EQ(resolveTraversable(relocatedGas).structure, resolveTraversable(gas.handle).structure);
    EXPECT_EQ(resolveTraversable(relocatedGas).bufferDevice, 1);

    const DeviceBuffer iasCopy = copyBuffer(secondary, ias.output);
    // The child handles are read from device memory, one per instance, and name the children as
    // they exist on the second device.
    const DeviceBuffer childHandles(std::vector<OptixTraversableHandle>{relocatedGas});
    OptixTraversableHandle relocatedIas = 0;
    ASSERT_EQ(optix().optixAccelRelocate(secondary.handle(), nullptr, &iasInfo, childHandles.address(), 1,
                                         iasCopy.address(), iasCopy.bytes(), &relocatedIas),
              OPTIX_SUCCESS)
        << secondary.log();
    const ResolvedAccel relocated = resolveTraversable(relocatedIas);
    ASSERT_TRUE(relocated.structure);
    // A different object from the original, because its instances now point at the relocated
    // child. The id 12 and the offset 2 must carry over all the same.
    EXPECT_NE(relocated.structure, resolveTraversable(ias.handle).structure);
    EXPECT_EQ(relocated.structure->device(), 1);
    const Trace result = trace(relocatedIas, {5.25f, 0.25f, 1}, {0, 0, -1});
    ASSERT_TRUE(result.hit);
    EXPECT_EQ(result.details.instanceId, 12u);
    EXPECT_EQ(result.details.instanceSbtOffset, 2u);

    // An instance structure takes one handle per instance; a geometry structure none.
    EXPECT_EQ(optix().optixAccelRelocate(secondary.handle(), nullptr, &iasInfo, childHandles.address(), 2,
                                         iasCopy.address(), iasCopy.bytes(), &relocatedIas),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixAccelRelocate(secondary.handle(), nullptr, &gasInfo, childHandles.address(), 1,
                                         gasCopy.address(), gasCopy.bytes(), &relocatedGas),
              OPTIX_ERROR_INVALID_VALUE);
    // The target must hold a copy of the structure.
    DeviceBuffer empty(gas.output.bytes());
    EXPECT_EQ(optix().optixAccelRelocate(secondary.handle(), nullptr, &gasInfo, 0, 0, empty.address(), empty.bytes(),
                                         &relocatedGas),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(secondary.log().find("holds no copy"), std::string::npos) << secondary.log();
}

TEST(AccelLifecycle, RelocationIsIncompatibleBetweenComputeCapabilities) {
    // Gives device 0 compute capability 8.6 and device 1 capability 7.5. It is set before either
    // context is created.
    setenv("QUILLRAY_CPU_DEVICES", "8.6,7.5", 1);
    Context primary(0);
    Context older(1);
    TriangleInput triangle = triangleAt(0);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    const Built gas = build(primary, triangle.input);
    OptixAccelRelocationInfo info{};
    ASSERT_EQ(relocationInfo(primary, gas.handle, info), OPTIX_SUCCESS);
    int compatible = 1;
    // The call itself succeeds. Incompatibility is an answer written to `compatible`, not an error
    // code.
    ASSERT_EQ(optix().optixAccelCheckRelocationCompatibility(older.handle(), &info, &compatible), OPTIX_SUCCESS);
    EXPECT_EQ(compatible, 0);
    ASSERT_EQ(optix().optixAccelCheckRelocationCompatibility(primary.handle(), &info, &compatible), OPTIX_SUCCESS);
    EXPECT_EQ(compatible, 1);

    // The bytes on the older device are a faithful copy, so the refusal below comes from the
    // capability and not from the contents.
    const DeviceBuffer copy = copyBuffer(older, gas.output);
    OptixTraversableHandle relocated = 0;
    EXPECT_EQ(
        optix().optixAccelRelocate(older.handle(), nullptr, &info, 0, 0, copy.address(), copy.bytes(), &relocated),
        OPTIX_ERROR_ACCEL_NOT_COMPATIBLE);
    EXPECT_NE(older.log().find("compute capability 86"), std::string::npos) << older.log();

    // Words that came from no relocation query. The check answers 0 for them and does not return
    // an error.
    OptixAccelRelocationInfo foreign{{1, 2, 3, 4}};
    ASSERT_EQ(optix().optixAccelCheckRelocationCompatibility(primary.handle(), &foreign, &compatible), OPTIX_SUCCESS);
    EXPECT_EQ(compatible, 0);
}

TEST(AccelLifecycle, BuildsTakeInjectedFaults) {
    // The build entry carries #1 and fails the first build with 7001, which is
    // OPTIX_ERROR_INVALID_VALUE, so the second build goes through. The compaction entry has no
    // such number and returns 7900, which is OPTIX_ERROR_CUDA_ERROR.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixAccelBuild@0#1=7001,optixAccelCompact@0=7900", 1);
    Context context;
    TriangleInput triangle = triangleAt(0);
    const Built failed = build(context, triangle.input);
    EXPECT_EQ(failed.result, OPTIX_ERROR_INVALID_VALUE);
    const Built built = build(context, triangle.input);
    ASSERT_EQ(built.result, OPTIX_SUCCESS);
    DeviceBuffer compacted(built.compactedSize);
    OptixTraversableHandle handle = 0;
    EXPECT_EQ(optix().optixAccelCompact(context.handle(), nullptr, built.handle, compacted.address(), compacted.bytes(),
                                        &handle),
              OPTIX_ERROR_CUDA_ERROR);
}

// The statement runs in a child process. std::exit runs the static destructors while the context
// and both structures are still alive, and the code is 0 only if the top build succeeded and the
// shutdown did not crash.
TEST(AccelLifecycle, ProcessExitWithLiveStructures) {
    EXPECT_EXIT(
        {
            // Never destroyed: alive while the process exits, and reachable for leak checkers.
            static auto* context = new Context;
            static auto* triangle = new TriangleInput(triangleAt(0));
            static auto* built = new Built(build(*context, triangle->input));
            static auto* instances = new InstanceInput({instance(built->handle, 0, 0, kIdentity)});
            static auto* top = new Built(build(*context, instances->input, OPTIX_BUILD_FLAG_NONE));
            std::exit(top->result == OPTIX_SUCCESS ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qr7test
