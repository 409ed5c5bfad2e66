// A geometry's buffers and settings on an instance: what each operation mirrors in the data
// block, which changes mark the acceleration structure and which compile flags they raise.
#include "foundation/exception.h"
#include "geometry/rebuild_rule.h"
#include "geometry_fixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <set>

namespace quillray {
namespace {

// Runs the buffer tests against two devices. Calls through the tracer act on every device and
// raise its flags, whereas calls on the reference from on() touch one device's geometry; many
// tests mix both to isolate an effect.
class GeometryBuffersTest : public GeometryTest {
protected:
    void SetUp() override { start("2"); }

    // The default leaves buffers 1, 4, 5 and 6 undeclared, and several tests depend on that for
    // their refusals.
    uint32_t mesh(const BufferDeclaration& declaration = {{0, 12}, {2, 12}, {3, 12}}) {
        return tracer->createTriangles(KindMesh, declaration, material());
    }
    // Dereferences without a check, so the geometry must exist on that device. Use
    // findGeometryOn() where it may be missing, as after a deletion.
    GeometryBase& on(size_t device, uint32_t id) { return *findGeometryOn(device, id); }
    // Looks through the three per-family containers in turn and answers null when none has the id.
    // Testing count() first keeps at() from throwing on a missing key.
    GeometryBase* findGeometryOn(size_t device, uint32_t id) {
        DeviceState& s = state(device);
        if (s.triangles.count(id))
            return &s.triangles.at(id);
        if (s.curves.count(id))
            return &s.curves.at(id);
        return s.primitives.count(id) ? &s.primitives.at(id) : nullptr;
    }
    bool uploadEverywhere(uint32_t id, uint64_t bufferId, const void* data, uint32_t count) {
        return tracer->uploadGeometryBuffers(id, count, {{bufferId, data}});
    }

    // Eight elements of 12 bytes; an upload from here must not ask for more than 8, or for
    // elements wider than 12 bytes when it asks for all 8.
    const std::vector<float3> points = std::vector<float3>(8, float3{1, 2, 3});
};

// Pins the starting state: no elements, white constant colour, identity transform, and both dirty
// marks set, so that a new geometry is picked up without any further change.
TEST_F(GeometryBuffersTest, CreationDeclaresEmptyBuffersOnEveryDevice) {
    const uint32_t id = mesh();
    for (size_t device = 0; device < 2; ++device) {
        const GeometryBase& g = on(device, id);
        EXPECT_EQ(id, g.data().id);
        EXPECT_EQ(uint32_t(KindMesh), g.data().kind);
        EXPECT_EQ(material(), g.materialId());
        EXPECT_EQ(0u, g.count());
        EXPECT_TRUE(g.gasDirty());
        EXPECT_TRUE(g.dataChanged());
        EXPECT_EQ(1.0f, g.data().const_color.y);
        EXPECT_EQ(1.0f, g.data().displacement_size[3]);
        // One diagonal and one off-diagonal entry stand for the identity matrix.
        EXPECT_EQ(1.0f, g.transform()[15]);
        EXPECT_EQ(0.0f, g.transform()[1]);
        // Fatal on failure, because the next line dereferences the result.
        ASSERT_NE(nullptr, g.findBuffer(3));
        EXPECT_EQ(12u, g.findBuffer(3)->elementSize());
        EXPECT_EQ(nullptr, g.findBuffer(1));
        for (uint64_t buffer = 0; buffer < kGeometryBufferCount; ++buffer)
            EXPECT_EQ(0u, g.data().buffers[buffer]) << "nothing is allocated before an upload";
    }
}

// Redeclaring with the same element size resets the count to 0 but keeps the memory and its
// address. Another size is refused and leaves the four uploaded elements in place.
TEST_F(GeometryBuffersTest, RedeclaringABuffer) {
    GeometryBase& g = on(0, mesh());
    ASSERT_TRUE(g.uploadBuffer(3, points.data(), 4));
    const CUdeviceptr address = g.data().buffers[3];
    EXPECT_FALSE(g.defineBuffer(3, 16)) << "another element size";
    EXPECT_EQ(4u, g.findBuffer(3)->count());

    // Creation and the upload have set the mark already; clearing it makes the check at the end
    // speak for the redeclaration.
    g.clearDataChanged();
    EXPECT_TRUE(g.defineBuffer(3, 12));
    EXPECT_EQ(0u, g.findBuffer(3)->count()) << "emptied";
    EXPECT_EQ(4u, g.findBuffer(3)->allocCount()) << "its allocation stays";
    EXPECT_EQ(address, g.data().buffers[3]);
    EXPECT_TRUE(g.dataChanged());
}

TEST_F(GeometryBuffersTest, UploadsMirrorCountAndAddressInTheDataBlock) {
    GeometryBase& g = on(0, mesh());
    ASSERT_TRUE(g.uploadBuffer(0, points.data(), 8));
    EXPECT_EQ(8u, g.count());
    EXPECT_EQ(g.findBuffer(0)->devicePtr(), g.data().buffers[0]);
    EXPECT_TRUE(g.dataChanged());

    // The same count again, into the same allocation: nothing the hit records carry changed.
    ASSERT_TRUE(g.uploadBuffer(0, points.data(), 8));
    // Nothing cleared the mark after the first upload, so an upload does not merely raise it: it
    // also lowers it when neither count nor address changed.
    EXPECT_FALSE(g.dataChanged());
    // Fewer elements keep the allocation but change the count.
    ASSERT_TRUE(g.uploadBuffer(0, points.data(), 5));
    EXPECT_TRUE(g.dataChanged());
    EXPECT_EQ(5u, g.count());

    // A larger buffer 3 is reallocated: its new address changes the block.
    ASSERT_TRUE(g.uploadBuffer(3, points.data(), 2));
    // The two-element upload just gave buffer 3 its first address, which counts as a change by
    // itself, so the mark is reset before the growth to 8.
    g.clearDataChanged();
    ASSERT_TRUE(g.uploadBuffer(3, points.data(), 8));
    EXPECT_TRUE(g.dataChanged());
    EXPECT_EQ(g.findBuffer(3)->devicePtr(), g.data().buffers[3]);
    EXPECT_EQ(5u, g.count()) << "only buffer 0 gives the count";

    EXPECT_FALSE(g.uploadBuffer(1, points.data(), 8)) << "not declared";
}

// Reads the last of the eight elements back from the second device, which would show a copy that
// stopped short.
TEST_F(GeometryBuffersTest, UploadedBytesArriveOnTheDevice) {
    GeometryBase& g = on(1, mesh());
    ASSERT_TRUE(g.uploadBuffer(3, points.data(), 8));
    std::vector<float3> copy(8);
    ASSERT_TRUE(g.downloadBuffer(3, copy.data()));
    EXPECT_EQ(2.0f, copy[7].y);
    EXPECT_FALSE(g.downloadBuffer(5, copy.data()));
}

// Buffer 0 precedes 7 in the list, yet its count must stay as it was: the ids are checked as a
// whole before the first upload. The same limit holds for the methods of a single geometry and for
// creation.
TEST_F(GeometryBuffersTest, BufferIdsAboveSixAreRejectedBeforeAnythingIsWritten) {
    const uint32_t id = mesh();
    GeometryBase& g = on(0, id);
    // A copy, not a reference, so that it keeps the state from before the call.
    const GeometryData before = g.data();
    try {
        tracer->uploadGeometryBuffers(id, 8, {{0, points.data()}, {7, points.data()}});
        ADD_FAILURE() << "buffer id 7 was accepted";
    } catch (const sutil::Exception& error) {
        EXPECT_STREQ("Buffer id 7 is out of range (0 to 6).", error.what());
    }
    EXPECT_EQ(before.count, g.count()) << "buffer 0 was not uploaded either";
    EXPECT_THROW(g.defineBuffer(7, 4), sutil::Exception);
    EXPECT_THROW(g.uploadBuffer(7, points.data(), 1), sutil::Exception);
    EXPECT_THROW(tracer->createTriangles(KindMesh, {{0, 12}, {9, 4}}, material()), sutil::Exception);
}

TEST_F(GeometryBuffersTest, AnUploadWhoseSizeOverflowsIsRejectedBeforeAnyCopy) {
    GeometryBase& g = on(0, mesh());
    ASSERT_TRUE(g.uploadBuffer(0, points.data(), 8));
    // The smallest count whose byte size no longer fits. With a 64-bit size_t, 1537228672809129302
    // elements of 12 bytes come to 2^64 + 8, which would wrap to a harmless-looking 8 bytes.
    const size_t overflowing = std::numeric_limits<size_t>::max() / 12 + 1;
    // The null source is never read, because the size is rejected before any copy.
    EXPECT_THAT([&] { g.uploadBuffer(0, nullptr, overflowing); },
                testing::ThrowsMessage<sutil::Exception>(testing::HasSubstr("exceed the address space")));
    // The eight earlier elements are lost in the failed upload. Count and address must follow even
    // though an exception leaves the method, or the block would go on describing memory that is
    // gone.
    EXPECT_EQ(0u, g.count()) << "the block describes the buffer that is left: an empty one";
    EXPECT_EQ(0u, g.data().buffers[0]);
}

TEST_F(GeometryBuffersTest, FreeingReleasesTheMemoryAndKeepsTheDeclaration) {
    const uint32_t id = mesh();
    ASSERT_TRUE(uploadEverywhere(id, 0, points.data(), 8));
    // Built on device 1 because creation and upload leave the structure marked; after the build, a
    // mark there can come from the freeing alone.
    ASSERT_TRUE(on(1, id).buildGAS(state(1).context, false, true));
    // Taken after the build, so the structure's own memory is in both readings and the difference
    // is the freed buffer.
    const size_t before = qr7cpu::liveDeviceBytes(1);
    clearFlags();
    on(0, id).clearDataChanged();
    EXPECT_TRUE(tracer->freeGeometryBuffer(id, 0));
    for (size_t device = 0; device < 2; ++device) {
        EXPECT_EQ(0u, on(device, id).count());
        EXPECT_EQ(0u, on(device, id).data().buffers[0]);
        EXPECT_NE(nullptr, on(device, id).findBuffer(0));
    }
    EXPECT_TRUE(on(0, id).dataChanged());
    EXPECT_TRUE(on(1, id).gasDirty()) << "the emptied geometry leaves the instance structure";
    EXPECT_TRUE(tracer->flags().m_sbt_dirty && tracer->flags().m_pipeline_dirty && tracer->flags().m_hitgroups_dirty);
    // Exactly one buffer of 8 elements at 12 bytes is returned; the built structure keeps its
    // memory at this point.
    EXPECT_EQ(before - charged(8 * 12), qr7cpu::liveDeviceBytes(1));
    EXPECT_TRUE(tracer->freeGeometryBuffer(id, 5)) << "an undeclared buffer is ignored";
    EXPECT_TRUE(uploadEverywhere(id, 0, points.data(), 2)) << "uploadable again";
    EXPECT_FALSE(tracer->freeGeometryBuffer(id + 1, 0));
}

// ---- Which uploads rebuild the acceleration structure ----------------------------------------

struct RebuildRule {
    uint32_t kind;
    std::set<uint64_t> buffers;  // besides buffer 0
};

// A row means that buffer 0 and the listed ids trigger a rebuild and the others do not. For kind
// 10, buffer 2 does and buffer 3 does not. The rows with an empty set pin kinds for which buffer 0
// alone counts.
const RebuildRule kRebuildRules[] = {
    {1, {4}},          {4, {4}},     {5, {3, 5, 6}}, {7, {2, 3}},  {8, {2, 3, 4}}, {9, {2, 3, 4}},
    {10, {2}},         {11, {2, 4}}, {12, {2, 4}},   {13, {2, 4}}, {14, {2, 4}},   {0, {}},
    {2, {}},           {127, {}},    {200, {}},
};

// Tries each row against all buffer ids, so a superfluous rebuild fails as surely as a missing
// one.
TEST(RebuildRuleTest, BufferZeroAlwaysAndTheOthersByKind) {
    for (const RebuildRule& rule : kRebuildRules)
        for (uint64_t buffer = 0; buffer < kGeometryBufferCount; ++buffer)
            EXPECT_EQ(buffer == 0 || rule.buffers.count(buffer) == 1, uploadChangesGas(rule.kind, buffer))
                << "kind " << rule.kind << ", buffer " << buffer;
}

TEST_F(GeometryBuffersTest, ReuploadedBezierRadiiLeaveTheStructureAlone) {
    const uint32_t id = tracer->createPrimitives(KindBezier, "dummy7_isec.cu::__intersection__dummy",
                                                 {{0, 12}, {3, 12}, {4, 8}, {5, 12}, {6, 12}}, material());
    // Buffer 4 is declared with 8 bytes per element, which is two floats, so eight elements need
    // these 16 values.
    const std::vector<float> radii(16, 0.5f);
    for (uint64_t buffer : {0, 3, 5, 6})
        ASSERT_TRUE(uploadEverywhere(id, buffer, points.data(), 8));
    ASSERT_TRUE(uploadEverywhere(id, 4, radii.data(), 8));
    GeometryPrimitives& bezier = state(0).primitives.at(id);
    // Preprocessing and building come first to clear the mark left by creation; only then can the
    // uploads below show which of them sets it.
    ASSERT_TRUE(bezier.preprocess());
    ASSERT_TRUE(bezier.buildGAS(state(0).context, false, true));
    ASSERT_FALSE(bezier.gasDirty());

    ASSERT_TRUE(uploadEverywhere(id, 4, radii.data(), 8));
    EXPECT_FALSE(bezier.gasDirty());
    // The counterpart: the same count into another buffer, but one the structure is built from, so
    // it has to be marked.
    ASSERT_TRUE(uploadEverywhere(id, 6, points.data(), 8));
    EXPECT_TRUE(bezier.gasDirty());
}

// ---- Geometries entering or leaving the scene ------------------------------------------------

TEST_F(GeometryBuffersTest, ElementsComingAndGoingRaiseThePipelineFlags) {
    const uint32_t id = mesh();
    // Returns the flags in the order hit groups, pipeline, shader binding table; the expected
    // vectors below must keep that order.
    const auto raised = [&] {
        const RebuildFlags& flags = tracer->flags();
        return std::vector<bool>{flags.m_hitgroups_dirty, flags.m_pipeline_dirty, flags.m_sbt_dirty};
    };
    const std::vector<bool> all{true, true, true}, none{false, false, false};

    // Creating the mesh raises flags of its own, so each step starts by clearing them.
    clearFlags();
    ASSERT_TRUE(uploadEverywhere(id, 0, points.data(), 8));
    EXPECT_EQ(all, raised()) << "from empty to non-empty";

    clearFlags();
    ASSERT_TRUE(uploadEverywhere(id, 0, points.data(), 8));
    EXPECT_EQ(none, raised()) << "the same count into the same memory";

    clearFlags();
    // Going from 8 to 3 elements keeps the geometry in the scene, so its programs stay valid and
    // just the records carrying the count are renewed.
    ASSERT_TRUE(uploadEverywhere(id, 0, points.data(), 3));
    EXPECT_EQ((std::vector<bool>{false, false, true}), raised()) << "another count";

    clearFlags();
    // An upload of zero elements is a valid request that empties the buffer, with the same flags
    // as a geometry leaving the scene.
    ASSERT_TRUE(uploadEverywhere(id, 0, points.data(), 0));
    EXPECT_EQ(all, raised()) << "from non-empty to empty";
}

TEST_F(GeometryBuffersTest, MeshFaces) {
    const uint32_t id = mesh();
    const Mesh data(2);
    clearFlags();
    // Six vertices make two triangles without any index buffer, so vertices alone must be enough
    // to mark the structure.
    ASSERT_TRUE(tracer->uploadMeshFaces(id, data.vertices.data(), 6, nullptr, 0));
    for (size_t device = 0; device < 2; ++device) {
        EXPECT_EQ(6u, on(device, id).count());
        EXPECT_EQ(0u, on(device, id).findBuffer(2)->count()) << "no faces uploaded";
        EXPECT_TRUE(on(device, id).gasDirty());
    }
    EXPECT_TRUE(tracer->flags().m_hitgroups_dirty && tracer->flags().m_pipeline_dirty);

    GeometryBase& primary = on(0, id);
    // Clears the mark on device 0, so that the empty call after it can be seen to leave it alone.
    ASSERT_TRUE(primary.buildGAS(state(0).context, false, true));
    ASSERT_TRUE(tracer->uploadMeshFaces(id, nullptr, 0, nullptr, 0)) << "nothing to upload";
    EXPECT_FALSE(primary.gasDirty());
    // With a vertex count of 0 the vertices stay as they are; new faces alone still require a
    // rebuild.
    ASSERT_TRUE(tracer->uploadMeshFaces(id, nullptr, 0, data.faces.data(), 2));
    EXPECT_TRUE(primary.gasDirty());
    EXPECT_EQ(2u, primary.findBuffer(2)->count());

    EXPECT_FALSE(tracer->uploadMeshFaces(tracer->createBSplines(KindCurvesLinear, {}, material()), nullptr, 0,
                                         nullptr, 0))
        << "not a mesh";
}

TEST_F(GeometryBuffersTest, MeshAttributesAndCurveIndicesRecordOnlyTheirChange) {
    const uint32_t id = mesh();
    GeometryBase& g = on(0, id);
    clearFlags();
    // The first array goes to buffer 3 and the second to the next one, 4. This mesh declares only
    // the former, yet the call succeeds.
    ASSERT_TRUE(tracer->uploadMeshAttributes(id, 3, points.data(), 4, points.data(), 4));
    EXPECT_EQ(4u, g.findBuffer(3)->count());
    EXPECT_TRUE(tracer->flags().m_sbt_dirty) << "buffer 4 was skipped: not declared";
    EXPECT_FALSE(tracer->flags().m_pipeline_dirty);

    const uint32_t curves = tracer->createBSplines(KindBSplineCubic, {{0, 12}, {2, 4}}, material());
    // A cubic segment reads four control points from its index on, so segments 0 and 1 need points
    // 0 to 4 and the eight uploaded ones cover them.
    ASSERT_TRUE(uploadEverywhere(curves, 0, points.data(), 8)) << "control points for both segments";
    clearFlags();
    const uint32_t segments[] = {0, 1};
    ASSERT_TRUE(tracer->uploadBSplineIndices(curves, segments, 0));
    EXPECT_TRUE(tracer->flags().m_sbt_dirty) << "set even when nothing is uploaded";
    ASSERT_TRUE(tracer->uploadBSplineIndices(curves, segments, 2));
    EXPECT_EQ(2u, on(1, curves).findBuffer(2)->count());
    EXPECT_TRUE(on(1, curves).gasDirty());
    EXPECT_FALSE(tracer->uploadBSplineIndices(id, segments, 2)) << "a mesh is no curve geometry";
}

// ---- Settings ---------------------------------------------------------------------------------

TEST_F(GeometryBuffersTest, ConstantColorChangesOnlyWhenItDiffers) {
    const uint32_t id = mesh();
    GeometryBase& g = on(1, id);
    // Creation leaves these marks set, so both devices and the tracer's flags are reset before the
    // colour calls are judged.
    on(0, id).clearDataChanged();
    g.clearDataChanged();
    clearFlags();
    ASSERT_TRUE(tracer->setGeometryConstColor(id, float3{1, 1, 1}));
    EXPECT_FALSE(g.dataChanged()) << "the stored colour";
    EXPECT_FALSE(tracer->flags().m_sbt_dirty);

    ASSERT_TRUE(tracer->setGeometryConstColor(id, float3{0.5f, 1, 1}));
    EXPECT_EQ(0.5f, g.data().const_color.x);
    EXPECT_TRUE(tracer->flags().m_sbt_dirty);

    // NaN compares unequal to itself, so setting the same NaN colour again counts as a change each
    // time.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(tracer->setGeometryConstColor(id, float3{nan, 1, 1}));
    g.clearDataChanged();
    ASSERT_TRUE(tracer->setGeometryConstColor(id, float3{nan, 1, 1}));
    EXPECT_TRUE(g.dataChanged()) << "a NaN never equals the stored value";
    EXPECT_FALSE(tracer->setGeometryConstColor(id + 1, float3{}));
}

// Covers a trap: another geometry has already loaded the new material's programs, so their changed
// mark is down. The geometry must therefore remember its own change of material, or it would keep
// hit groups made from the old programs.
TEST_F(GeometryBuffersTest, ANewMaterialGetsNewHitGroupsEvenWhenItsProgramsAreLoaded) {
    const uint32_t id = mesh();
    const uint32_t other =
        tracer->createMaterial("dummy7_chit.cu::__closesthit__dummy", "dummy7_chit.cu::__closesthit__dummy", {}, {}, 0);
    DeviceState& s = state(0);
    GeometryBase& g = on(0, id);

    // A first geometry loads the other material's programs.
    GeometryBase& first = on(0, mesh());
    // Set on this one geometry directly, which leaves the other mesh on its old material until the
    // tracer call further down.
    ASSERT_TRUE(first.setMaterial(other));
    ASSERT_TRUE(first.createHitGroups(s.modules, s.materials.at(other), false));
    // Establishes the precondition of the test: the programs no longer announce themselves as new.
    ASSERT_FALSE(s.materials.at(other).radianceProgram().changed);

    ASSERT_TRUE(g.createHitGroups(s.modules, s.materials.at(material()), false));
    // Kept as the reference: an equal handle later means the group was reused, a different one
    // that it was made again.
    const OptixProgramGroup radiance = g.radianceHitGroup();
    ASSERT_NE(nullptr, radiance);
    ASSERT_NE(nullptr, g.occlusionHitGroup());
    EXPECT_TRUE(g.createHitGroups(s.modules, s.materials.at(material()), false));
    EXPECT_EQ(radiance, g.radianceHitGroup()) << "current groups are kept";

    clearFlags();
    ASSERT_TRUE(tracer->setGeometryMaterial(id, other));
    EXPECT_TRUE(tracer->flags().m_pipeline_dirty && tracer->flags().m_hitgroups_dirty && tracer->flags().m_sbt_dirty);
    EXPECT_EQ(other, g.materialId());
    ASSERT_TRUE(g.createHitGroups(s.modules, s.materials.at(other), false));
    EXPECT_NE(radiance, g.radianceHitGroup()) << "made again from the new material's programs";

    clearFlags();
    ASSERT_TRUE(tracer->setGeometryMaterial(id, other));
    EXPECT_FALSE(tracer->flags().m_pipeline_dirty) << "the same material";
    EXPECT_FALSE(g.dataChanged());
    EXPECT_TRUE(tracer->setGeometryMaterial(id, 12345)) << "checked when used, not here";
}

// Curves are created without an intersection program name, whereas custom primitives bring their
// own, whose module also decides whether existing groups are current. Passing true as the last
// argument makes the groups anew regardless.
TEST_F(GeometryBuffersTest, HitGroupsOfCurvesAndCustomPrimitives) {
    DeviceState& s = state(1);
    Material& placeholder = s.materials.at(material());
    GeometryBase& curves = on(1, tracer->createBSplines(KindBSplineQuadratic, {}, material()));
    ASSERT_TRUE(curves.createHitGroups(s.modules, placeholder, false));
    EXPECT_NE(nullptr, curves.occlusionHitGroup());

    GeometryBase& spheres =
        on(1, tracer->createPrimitives(KindParticleSet, "dummy7_isec.cu::__intersection__dummy", {}, material()));
    ASSERT_TRUE(spheres.createHitGroups(s.modules, placeholder, false));
    const OptixProgramGroup radiance = spheres.radianceHitGroup();
    EXPECT_TRUE(spheres.createHitGroups(s.modules, placeholder, false));
    EXPECT_EQ(radiance, spheres.radianceHitGroup()) << "the intersection module is current";
    EXPECT_TRUE(spheres.createHitGroups(s.modules, placeholder, true));
    EXPECT_NE(radiance, spheres.radianceHitGroup()) << "forced";

    spheres.destroyHitGroups();
    EXPECT_EQ(nullptr, spheres.radianceHitGroup());
    EXPECT_EQ(nullptr, spheres.occlusionHitGroup());
}

// The file is the one the other tests use and only the entry is absent, so the failure appears
// when the program group is created. The expected text quotes the failing call, so rewording that
// call in geometry_base.cpp means changing it here too; the match stops before the line number.
TEST_F(GeometryBuffersTest, AMissingIntersectionEntryReportsTheLog) {
    GeometryBase& g = on(0, tracer->createPrimitives(KindParticleSet, "dummy7_isec.cu::__intersection__absent", {},
                                                     material()));
    DeviceState& s = state(0);
    EXPECT_THAT([&] { g.createHitGroups(s.modules, s.materials.at(material()), false); },
                testing::ThrowsMessage<sutil::Exception>(testing::HasSubstr(
                    "Optix call 'optixProgramGroupCreate( modules.Context(), &hitgroup_prog_group_desc, 1, "
                    "&program_group_options, log, &sizeof_log, &m_radiance_hit_group )' failed: "
                    "src/geometry/geometry_base.cpp:")));
}

TEST_F(GeometryBuffersTest, DisplacementTextureOfCustomPrimitives) {
    // Four bytes for each texel of an 8 by 2 image.
    const unsigned char texels[4 * 8 * 2] = {};
    const uint32_t texture = tracer->setupTexture(8, 2, 8, 4, 0, texels);
    const uint32_t id =
        tracer->createPrimitives(KindParticleSet, "dummy7_isec.cu::__intersection__dummy", {}, material());
    clearFlags();
    ASSERT_TRUE(tracer->setDisplacementTexture(id, texture));
    for (size_t device = 0; device < 2; ++device) {
        const GeometryPrimitives& g = state(device).primitives.at(id);
        EXPECT_EQ(texture, g.displacementTextureId());
        // Compared with the texture of the same device, since each device state holds its own
        // sampler.
        EXPECT_EQ(state(device).textures.at(texture).sampler(), g.data().displacement_tex);
        EXPECT_EQ(8.0f, g.data().displacement_size[0]);
        // The last entry is the reciprocal of the height: 1 / 2 = 0.5, while the first is the
        // width of 8.
        EXPECT_EQ(0.5f, g.data().displacement_size[3]);
    }
    EXPECT_TRUE(tracer->flags().m_sbt_dirty);

    const uint32_t meshId = mesh();
    EXPECT_FALSE(tracer->setDisplacementTexture(meshId, texture)) << "meshes have none";
    EXPECT_EQ(0u, on(0, meshId).data().displacement_tex);
    EXPECT_FALSE(tracer->setDisplacementTexture(id, texture + 1)) << "no such texture";
}

TEST_F(GeometryBuffersTest, DeletingRemovesTheGeometryFromEveryDevice) {
    const uint32_t id = mesh();
    ASSERT_TRUE(uploadEverywhere(id, 0, points.data(), 8));
    // Built on device 0 alone, so the deletion covers one copy with a structure and one without.
    ASSERT_TRUE(on(0, id).buildGAS(state(0).context, false, true));
    clearFlags();
    EXPECT_TRUE(tracer->deleteGeometry(id));
    EXPECT_TRUE(tracer->flags().m_ias_dirty && tracer->flags().m_pipeline_dirty && tracer->flags().m_sbt_dirty);
    // Looked up with findGeometryOn(), because on() would dereference the null this test expects.
    EXPECT_EQ(nullptr, findGeometryOn(0, id));
    EXPECT_EQ(nullptr, findGeometryOn(1, id));
    EXPECT_FALSE(tracer->deleteGeometry(id)) << "already deleted";
}

}  // namespace
}  // namespace quillray
