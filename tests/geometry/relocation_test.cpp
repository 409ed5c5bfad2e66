// Relocating a geometry's acceleration structure from the primary device to a secondary one.
#include "geometry_fixture.h"

namespace quillray {
namespace {

// Each test builds on device 0 and offers the result to device 1. The device list passed to
// start() decides whether the two are compatible and how much memory the second one has.
class RelocationTest : public GeometryTest {
protected:
    // A mesh on every device, with triangles uploaded on the devices listed.
    uint32_t makeMesh(std::initializer_list<size_t> devices, size_t triangles = 1000) {
        // The mesh exists on every device from here on; a device that is not listed merely has no
        // elements.
        const uint32_t id = tracer->createTriangles(KindMesh, {{0, sizeof(float3)}, {2, 3 * sizeof(uint32_t)}}, material());
        for (const size_t device : devices)
            upload(mesh(device, id), Mesh(triangles));
        return id;
    }
    GeometryTriangles& mesh(size_t device, uint32_t id) { return state(device).triangles.at(id); }
};

TEST_F(RelocationTest, CopiesThePrimaryStructureToTheSecondaryDevice) {
    start("8.6,8.6");
    const uint32_t id = makeMesh({0, 1});
    GeometryTriangles& primary = mesh(0, id);
    GeometryTriangles& secondary = mesh(1, id);
    ASSERT_TRUE(primary.buildGAS(state(0).context, true, true));
    // Taken after the uploads, so the difference below is the relocated structure alone.
    const size_t before = qr7cpu::liveDeviceBytes(1);

    ASSERT_TRUE(secondary.relocateFrom(primary, state(1).context));
    EXPECT_FALSE(secondary.gasDirty());
    EXPECT_NE(0u, secondary.gasHandle());
    EXPECT_NE(primary.gasHandle(), secondary.gasHandle());
    EXPECT_EQ(primary.gasBufferSize(), secondary.gasBufferSize());
    // The size is rounded up to 8 bytes, then charged in units of 256: 1001 bytes would become
    // 1008 and cost 1024. Equality also shows that no temporary buffer stays behind.
    EXPECT_EQ(before + charged((primary.gasBufferSize() + 7) / 8 * 8), qr7cpu::liveDeviceBytes(1));
}

// Having nothing to relocate is a success, not an error: no memory is taken and the geometry stays
// dirty.
TEST_F(RelocationTest, ASecondaryWithoutElementsReceivesNothing) {
    start("8.6,8.6");
    const uint32_t id = makeMesh({0});
    ASSERT_TRUE(mesh(0, id).buildGAS(state(0).context, true, true));
    const size_t before = qr7cpu::liveDeviceBytes(1);
    EXPECT_TRUE(mesh(1, id).relocateFrom(mesh(0, id), state(1).context));
    EXPECT_EQ(0u, mesh(1, id).gasOutputBuffer());
    EXPECT_TRUE(mesh(1, id).gasDirty());
    EXPECT_EQ(before, qr7cpu::liveDeviceBytes(1));
}

TEST_F(RelocationTest, AnIncompatibleDeviceKeepsItsOwnStructure) {
    start("8.6,7.5");
    const uint32_t id = makeMesh({0, 1});
    GeometryTriangles& secondary = mesh(1, id);
    ASSERT_TRUE(mesh(0, id).buildGAS(state(0).context, true, true));
    // The secondary needs a structure of its own first, to show that a refused relocation leaves
    // its handle and buffer alone.
    ASSERT_TRUE(secondary.buildGAS(state(1).context, false, true));
    const OptixTraversableHandle handle = secondary.gasHandle();
    const CUdeviceptr buffer = secondary.gasOutputBuffer();

    testing::internal::CaptureStdout();
    EXPECT_FALSE(secondary.relocateFrom(mesh(0, id), state(1).context));
    // Incompatibility is reported by the return value only, unlike running out of memory, which
    // prints a message.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(handle, secondary.gasHandle());
    EXPECT_EQ(buffer, secondary.gasOutputBuffer());
}

TEST_F(RelocationTest, AbortsWhenTheSecondaryHasNoRoom) {
    start("8.6,8.6:16M");
    const uint32_t id = makeMesh({0, 1}, 20000);
    ASSERT_TRUE(mesh(0, id).buildGAS(state(0).context, true, true));
    const size_t size = (mesh(0, id).gasBufferSize() + 7) / 8 * 8;
    // Leaves one 256-byte unit too little. This must follow the uploads, because the ballast is
    // computed from the bytes live at that moment.
    leaveDeviceFree(1, charged(size) - 256);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(mesh(1, id).relocateFrom(mesh(0, id), state(1).context));
    EXPECT_EQ("Acceleration structure allocation failed: out of memory\n"
              "   requested GAS buffer size: " + mb(size) + "\n   aborting.\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0u, mesh(1, id).gasOutputBuffer());
    EXPECT_TRUE(mesh(1, id).gasDirty());
    // The failed allocation's error must have been consumed, or a later, unrelated check would
    // pick it up.
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

}  // namespace
}  // namespace quillray
