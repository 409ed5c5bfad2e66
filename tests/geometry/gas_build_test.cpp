// The acceleration-structure build: compaction, the memory fallbacks with their console lines,
// the call texts of each class, and the release of everything a build held.
#include "foundation/exception.h"
#include "geometry/megabytes.h"
#include "geometry_fixture.h"

#include <gmock/gmock.h>

#include <functional>

namespace quillray {
namespace {

// Large enough for compaction to shrink the structure, which a mesh of one triangle does not
// achieve.
constexpr size_t kTriangles = 100000;
// These have to match the flags the build itself uses: the sizes computed from them set the memory
// limits and the expected console lines.
constexpr unsigned kCompactingFlags = OPTIX_BUILD_FLAG_ALLOW_COMPACTION | OPTIX_BUILD_FLAG_PREFER_FAST_TRACE;
constexpr unsigned kNonCompactingFlags = OPTIX_BUILD_FLAG_PREFER_FAST_TRACE;

// Ends each line with a newline, the last one included, as the build prints them.
std::string lines(std::initializer_list<std::string> text) {
    std::string joined;
    for (const std::string& line : text)
        joined += line + "\n";
    return joined;
}

TEST(Megabytes, WholeMebibytesRoundedDown) {
    EXPECT_EQ("0 MB", megabytes(0));
    EXPECT_EQ("0 MB", megabytes(1048575));
    EXPECT_EQ("1 MB", megabytes(1048576));
    // One byte short of 16 GiB still counts as 16383 MB. The cast comes before the shift because
    // 16 << 30 overflows an int.
    EXPECT_EQ("16383 MB", megabytes((size_t(16) << 30) - 1));
}

// A test sets its fault variables, calls start with the memory limits, then makeMesh, and only
// then fills the memory so that an exact amount is left. The build takes the output buffer first,
// then the temp buffer, and the compacted buffer last while the output buffer is still held; the
// amounts left free pick the step that fails.
class GasBuildTest : public GeometryTest {
protected:
    // A mesh on device 0 and the sizes of its build with and without compaction.
    void makeMesh(size_t triangles = kTriangles) {
        // The buffers must be uploaded before the sizes are computed, because the build input
        // describes them.
        mesh = newMesh(triangles);
        compacting = accelSizes(state().context, mesh->buildInput(), kCompactingFlags);
        nonCompacting = accelSizes(state().context, mesh->buildInput(), kNonCompactingFlags);
        // The fallback tests rest on this gap: host memory that just holds the smaller temp buffer
        // must be too small for the compacting build. A failed assertion leaves this helper, not
        // the calling test.
        ASSERT_LT(nonCompacting.tempSizeInBytes, compacting.tempSizeInBytes);
    }

    std::unique_ptr<Probed<GeometryTriangles>> newMesh(size_t triangles) {
        auto geometry = std::make_unique<Probed<GeometryTriangles>>(0, state().stream, 1, KindMesh, material());
        // Buffer 0 holds the vertices and buffer 2 the three vertex indices of each triangle.
        EXPECT_TRUE(geometry->defineBuffer(0, sizeof(float3)));
        EXPECT_TRUE(geometry->defineBuffer(2, 3 * sizeof(uint32_t)));
        upload(*geometry, Mesh(triangles));
        return geometry;
    }

    // The compacted size of the mesh, learnt from a build of a twin with memory to spare.
    size_t compactedSize() {
        // The count is in vertices, three to a triangle, so dividing by 3 gives the twin the same
        // number of triangles. The twin is gone on return, but it needs free memory while it
        // builds, so call this before the memory is filled.
        const auto twin = newMesh(mesh->count() / 3);
        EXPECT_TRUE(twin->buildGAS(state().context, false, true));
        return twin->gasBufferSize();
    }

    // The output buffer holds the structure and, 8-byte aligned behind it, its compacted size.
    size_t outputCharge() const { return charged((compacting.outputSizeInBytes + 7) / 8 * 8 + 8); }

    // Builds the mesh and returns what the build printed.
    std::string build(bool& built) {
        // An exception from the build would leave the capture open, so tests that expect one
        // capture the output themselves.
        testing::internal::CaptureStdout();
        built = mesh->buildGAS(state().context, false, true);
        return testing::internal::GetCapturedStdout();
    }

    void TearDown() override {
        // Members are destroyed after TearDown has finished, so the mesh is dropped by hand to
        // release its device memory before the base fixture shuts down.
        mesh.reset();
        GeometryTest::TearDown();
    }

    std::unique_ptr<Probed<GeometryTriangles>> mesh;
    OptixAccelBufferSizes compacting{};
    OptixAccelBufferSizes nonCompacting{};
};

const std::string kGpuFailure = "Acceleration structure allocation failed on GPU: out of memory";
const std::string kHostFailure = "Acceleration structure allocation failed on host: out of memory";
// Used where no further place is tried: for the output buffer, the compacted buffer and the temp
// buffer of the last-resort build.
const std::string kFailure = "Acceleration structure allocation failed: out of memory";

TEST_F(GasBuildTest, CompactsSilentlyIntoABufferOfTheCompactedSize) {
    start("8.6");
    makeMesh();
    // Taken after the mesh exists, so its vertex and face buffers are part of the baseline and the
    // difference is what the build left behind.
    const size_t before = qr7cpu::liveDeviceBytes(0);
    bool built = false;
    EXPECT_EQ("", build(built));
    ASSERT_TRUE(built);
    EXPECT_FALSE(mesh->gasDirty());
    EXPECT_NE(0u, mesh->gasHandle());
    EXPECT_LT(mesh->gasBufferSize(), compacting.outputSizeInBytes);
    EXPECT_EQ(before + charged(mesh->gasBufferSize()), qr7cpu::liveDeviceBytes(0))
        << "the temp and the uncompacted buffers are released";
}

TEST_F(GasBuildTest, CompactionThatGainsNothingKeepsTheBuiltBuffer) {
    start("8.6");
    makeMesh(1);
    const size_t before = qr7cpu::liveDeviceBytes(0);
    bool built = false;
    EXPECT_EQ("", build(built));
    ASSERT_TRUE(built);
    // The reported size is that of the structure alone, while the memory charged below also covers
    // the 8 bytes behind it that receive the compacted size.
    EXPECT_EQ(compacting.outputSizeInBytes, mesh->gasBufferSize());
    EXPECT_EQ(before + outputCharge(), qr7cpu::liveDeviceBytes(0)) << "no second allocation";
}

TEST_F(GasBuildTest, TempBufferInMappedHostMemoryWhenTheDeviceIsFull) {
    start("8.6:64M", 64 << 20);
    makeMesh();
    const size_t compacted = compactedSize();
    // Once the output buffer is taken, just the compacted size remains on the device. That is too
    // little for the temp buffer, which moves to the host, and exactly enough for the compacted
    // copy afterwards.
    leaveDeviceFree(0, outputCharge() + charged(compacted));
    const size_t hostBefore = qr7cpu::liveHostBytes();
    bool built = false;
    EXPECT_EQ(lines({kGpuFailure, "   requested temp buffer size: " + mb(compacting.tempSizeInBytes),
                     "   trying allocate on host..."}),
              build(built));
    ASSERT_TRUE(built);
    EXPECT_EQ(compacted, mesh->gasBufferSize()) << "compacted all the same";
    EXPECT_EQ(hostBefore, qr7cpu::liveHostBytes()) << "the host buffer is released";
    // An error left behind here would surface in a later, unrelated check of the last CUDA error.
    EXPECT_EQ(cudaSuccess, cudaGetLastError()) << "the allocation failure is cleared";
}

TEST_F(GasBuildTest, BuildsWithoutCompactionWhenTheHostIsShortToo) {
    start("8.6:64M", 64 << 20);
    makeMesh();
    // The output buffer uses up all that is left, so no temp buffer of either size fits on the
    // device.
    leaveDeviceFree(0, outputCharge());
    // Just enough for the smaller temp buffer: the compacting attempt fails on the host as well,
    // and the attempt without compaction then succeeds there.
    leaveHostFree(charged(nonCompacting.tempSizeInBytes));
    const size_t deviceBefore = qr7cpu::liveDeviceBytes(0);
    const size_t hostBefore = qr7cpu::liveHostBytes();
    bool built = false;
    EXPECT_EQ(lines({kGpuFailure, "   requested temp buffer size: " + mb(compacting.tempSizeInBytes),
                     "   trying allocate on host...", kHostFailure,
                     "   requested temp buffer size: " + mb(compacting.tempSizeInBytes),
                     "   trying non-compactible build..."}),
              build(built));
    ASSERT_TRUE(built);
    EXPECT_FALSE(mesh->gasDirty());
    // The buffer was sized for the compacting build and is used again without a new allocation;
    // just the recorded size changes to that of the structure now in it.
    EXPECT_EQ(nonCompacting.outputSizeInBytes, mesh->gasBufferSize());
    EXPECT_EQ(deviceBefore + outputCharge(), qr7cpu::liveDeviceBytes(0)) << "the structure fills the output buffer";
    EXPECT_EQ(hostBefore, qr7cpu::liveHostBytes());
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

TEST_F(GasBuildTest, AbortsWhenEvenTheBuildWithoutCompactionFindsNoTempMemory) {
    start("8.6:64M", 64 << 20);
    makeMesh();
    leaveDeviceFree(0, outputCharge());
    // One 256-byte granule less than the last-resort build needs, which is the exact boundary to
    // the test above.
    leaveHostFree(charged(nonCompacting.tempSizeInBytes) - 256);
    const size_t deviceBefore = qr7cpu::liveDeviceBytes(0);
    bool built = true;
    EXPECT_EQ(lines({kGpuFailure, "   requested temp buffer size: " + mb(compacting.tempSizeInBytes),
                     "   trying allocate on host...", kHostFailure,
                     "   requested temp buffer size: " + mb(compacting.tempSizeInBytes),
                     "   trying non-compactible build...", kFailure,
                     "   requested temp buffer size: " + mb(nonCompacting.tempSizeInBytes), "   aborting."}),
              build(built));
    EXPECT_FALSE(built);
    // The geometry stays marked, so a failed build is not mistaken for a finished one.
    EXPECT_TRUE(mesh->gasDirty());
    EXPECT_EQ(0u, mesh->gasOutputBuffer());
    EXPECT_EQ(deviceBefore, qr7cpu::liveDeviceBytes(0)) << "the output buffer is released";
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

TEST_F(GasBuildTest, AbortsWhenTheOutputBufferDoesNotFit) {
    start("8.6:64M");
    makeMesh();
    // One granule short of the first allocation. The output buffer has no host fallback, so the
    // build gives up before it asks for a temp buffer.
    leaveDeviceFree(0, outputCharge() - 256);
    bool built = true;
    // The printed size is the requested one, with the 8 bytes for the compacted size but without
    // rounding up to granules.
    EXPECT_EQ(lines({kFailure, "   requested output buffer size: " + mb((compacting.outputSizeInBytes + 7) / 8 * 8 + 8),
                     "   aborting."}),
              build(built));
    EXPECT_FALSE(built);
    EXPECT_TRUE(mesh->gasDirty());
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

TEST_F(GasBuildTest, KeepsTheUncompactedStructureWhenTheCompactedBufferDoesNotFit) {
    start("8.6:64M", 64 << 20);
    makeMesh();
    const size_t compacted = compactedSize();
    // One granule too little for the compacted copy. The build itself has succeeded by then, with
    // its temp buffer on the host, so the structure is kept as built.
    leaveDeviceFree(0, outputCharge() + charged(compacted) - 256);
    bool built = false;
    EXPECT_EQ(lines({kGpuFailure, "   requested temp buffer size: " + mb(compacting.tempSizeInBytes),
                     "   trying allocate on host...", kFailure, "   requested compacted buffer size: " + mb(compacted),
                     "   using non-compacted structure..."}),
              build(built));
    ASSERT_TRUE(built);
    EXPECT_EQ(compacting.outputSizeInBytes, mesh->gasBufferSize());
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

TEST_F(GasBuildTest, AGeometryWithoutElementsBuildsNothingAndDropsItsOldStructure) {
    start("8.6");
    makeMesh(10);
    const size_t before = qr7cpu::liveDeviceBytes(0);
    ASSERT_TRUE(mesh->buildGAS(state().context, false, true));
    const OptixTraversableHandle handle = mesh->gasHandle();
    // Without vertices the element count drops to zero, although the face buffer is still there.
    ASSERT_TRUE(mesh->freeBuffer(0));
    mesh->markGasDirty();
    EXPECT_TRUE(mesh->buildGAS(state().context, false, true));
    EXPECT_EQ(0u, mesh->gasOutputBuffer());
    EXPECT_EQ(0u, mesh->gasBufferSize());
    EXPECT_TRUE(mesh->gasDirty()) << "an empty geometry is visited by every compile";
    // A nonzero handle therefore does not prove that a structure exists; the output buffer does.
    EXPECT_EQ(handle, mesh->gasHandle()) << "the handle keeps its value";
    // The baseline predates the first build, so the structure must be gone along with the
    // vertices: 10 * 3 * 12 = 360 bytes, charged as two granules. The faces remain.
    EXPECT_EQ(before - charged(10 * 3 * sizeof(float3)), qr7cpu::liveDeviceBytes(0));
}

TEST_F(GasBuildTest, AFailedBuildReleasesWhatItHeld) {
    // Hits the first build of the process. That is why this test does not ask for the compacted
    // size, whose twin build would use up the fault.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixAccelBuild@0#1=7001", 1);
    start("8.6:64M", 64 << 20);
    makeMesh();
    leaveDeviceFree(0, outputCharge());  // the temp buffer goes to host memory
    const size_t deviceBefore = qr7cpu::liveDeviceBytes(0);
    const size_t hostBefore = qr7cpu::liveHostBytes();
    // The move of the temp buffer to the host prints its lines before the build fails; they are
    // captured to keep the test output quiet and then dropped.
    testing::internal::CaptureStdout();
    EXPECT_THROW(mesh->buildGAS(state().context, false, true), sutil::Exception);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(deviceBefore, qr7cpu::liveDeviceBytes(0));
    EXPECT_EQ(hostBefore, qr7cpu::liveHostBytes());
    EXPECT_TRUE(mesh->gasDirty());
}

TEST_F(GasBuildTest, RelocationInformationIsFetchedOnlyWhenAskedFor) {
    // The fault waits for the first call of this function. The first build passes without meeting
    // it, which shows that the call is not made; the second build asks for the information and
    // runs into it.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixAccelGetRelocationInfo@0#1=7001", 1);
    start("8.6");
    makeMesh(10);
    EXPECT_TRUE(mesh->buildGAS(state().context, false, true));
    try {
        mesh->buildGAS(state().context, true, true);
        ADD_FAILURE() << "the injected fault was not reached";
    } catch (const sutil::Exception& error) {
        EXPECT_THAT(error.what(), testing::StartsWith("OPTIX_ERROR_INVALID_VALUE: Optix call "
                                                      "'optixAccelGetRelocationInfo(context, m_gas_handle, "
                                                      "&m_gas_info)' failed: src/geometry/geometry_base.cpp:"));
    }
}

// ---- Every class: its build input in the call texts, its line before the last-resort build ----

struct GeometryClass {
    const char* name;
    // The name of the build input variable as it appears in the quoted OptiX calls.
    const char* input;
    // Compared byte for byte with the console output. The wording differs between the classes, so
    // each entry carries its own.
    const char* lastResortLine;
    // A geometry of about `elements` primitives on device 0, ready to build.
    std::function<std::unique_ptr<GeometryBase>(DeviceState&, uint32_t material, size_t elements,
                                                OptixBuildInput& input)>
        make;
};

// Defines and fills float buffers, walking the element sizes in step with the buffers, so both
// lists need the same length and order.
template <class Geometry>
std::unique_ptr<Geometry> withBuffers(std::unique_ptr<Geometry> geometry,
                                      std::initializer_list<std::pair<uint64_t, std::vector<float>>> buffers,
                                      std::initializer_list<size_t> elementSizes) {
    auto size = elementSizes.begin();
    for (const auto& [id, values] : buffers) {
        EXPECT_TRUE(geometry->defineBuffer(id, *size));
        // Converts floats to elements: 303 floats are 1212 bytes, or 101 elements of a 12-byte
        // float3.
        EXPECT_TRUE(geometry->uploadBuffer(id, values.data(), values.size() * sizeof(float) / *size));
        ++size;
    }
    return geometry;
}

// Read as float3 this gives the distinct points (0, 1, 2), (3, 4, 5) and so on.
std::vector<float> ramp(size_t n) {
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = float(i);
    return values;
}

const GeometryClass kClasses[] = {
    {"Triangles", "triangle_input", "   trying non-compactible build...",
     [](DeviceState& state, uint32_t material, size_t n, OptixBuildInput& input) -> std::unique_ptr<GeometryBase> {
         auto mesh = std::make_unique<Probed<GeometryTriangles>>(0, state.stream, 1, KindMesh, material);
         mesh->defineBuffer(0, sizeof(float3));
         mesh->defineBuffer(2, 3 * sizeof(uint32_t));
         const Mesh data(n);
         mesh->uploadBuffer(0, data.vertices.data(), data.vertices.size());
         mesh->uploadBuffer(2, data.faces.data(), data.faces.size());
         // Copied out here because the caller gets a GeometryBase pointer, while the probe type
         // gives access to the input. The copy refers to the geometry's buffers, so use it while
         // the geometry lives.
         input = mesh->buildInput();
         return mesh;
     }},
    {"BSplines", "curve_input", "   trying non-campactible build...",
     [](DeviceState& state, uint32_t material, size_t n, OptixBuildInput& input) -> std::unique_ptr<GeometryBase> {
         std::vector<uint32_t> segments(n);
         // Segment i starts at point i and ends at point i + 1, which is why n segments come with
         // n + 1 points and widths.
         for (uint32_t i = 0; i < n; ++i)
             segments[i] = i;
         auto curves = withBuffers(
             std::make_unique<Probed<GeometryBSplines>>(0, state.stream, 1, KindCurvesLinear, material),
             {{0, ramp(3 * (n + 1))}, {4, std::vector<float>(n + 1, 0.1f)}}, {sizeof(float3), sizeof(float)});
         // The indices are integers, so they cannot go through withBuffers, which takes floats.
         curves->defineBuffer(2, sizeof(uint32_t));
         curves->uploadBuffer(2, segments.data(), n);
         input = curves->buildInput();
         return curves;
     }},
    {"Primitives", "aabb_input", "   trying non-campactible build...",
     [](DeviceState& state, uint32_t material, size_t n, OptixBuildInput& input) -> std::unique_ptr<GeometryBase> {
         auto particles = withBuffers(std::make_unique<Probed<GeometryPrimitives>>(
                                          0, state.stream, 1, KindParticleSet,
                                          "dummy7_isec.cu::__intersection__dummy", material),
                                      {{0, ramp(3 * n)}, {4, std::vector<float>(n, 0.5f)}},
                                      {sizeof(float3), sizeof(float)});
         // Computes the boxes that the build input points to, so it has to follow the uploads of
         // centres and radii and precede buildInput.
         EXPECT_TRUE(particles->preprocess());
         input = particles->buildInput();
         return particles;
     }},
};

class EveryGeometryClass : public GeometryTest, public testing::WithParamInterface<GeometryClass> {
protected:
    std::unique_ptr<GeometryBase> make(size_t elements) {
        // Also fills the input member as a side effect, which the memory limits of the last test
        // are computed from.
        return GetParam().make(state(), material(), elements, input);
    }
    std::string text(const std::string& call) const {
        // The result name belongs to code 7001, the one injected by the tests of this fixture. The
        // text stops before the line number, so it serves as a prefix.
        return "OPTIX_ERROR_INVALID_VALUE: Optix call '" + call + "' failed: src/geometry/geometry_base.cpp:";
    }
    static std::string thrownBy(const std::function<void()>& work) {
        try {
            work();
        } catch (const sutil::Exception& error) {
            return error.what();
        }
        // A readable text instead of an empty one, so a failed match shows that no exception came.
        return "nothing thrown";
    }

    OptixBuildInput input{};
};

TEST_P(EveryGeometryClass, NamesItsInputInTheCallTextsOfTheCompactingBuild) {
    // Each fault hits the first call of its own function. The first build stops at the size query;
    // the second gets past it, as that is already the second query, and stops at the build call.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixAccelComputeMemoryUsage@0#1=7001,optixAccelBuild@0#1=7001", 1);
    start("8.6");
    const auto geometry = make(100);
    const std::string input = GetParam().input;
    EXPECT_THAT(thrownBy([&] { geometry->buildGAS(state().context, false, false); }),
                testing::StartsWith(text("optixAccelComputeMemoryUsage(context, &accel_options, &" + input +
                                         ", 1, &gas_buffer_sizes)")));
    EXPECT_THAT(thrownBy([&] { geometry->buildGAS(state().context, false, false); }),
                testing::StartsWith(text(
                    "optixAccelBuild(context, m_stream, &accel_options, &" + input +
                    ", 1, d_temp_buffer_gas, gas_buffer_sizes.tempSizeInBytes, "
                    "d_buffer_temp_output_gas_and_compacted_size, gas_buffer_sizes.outputSizeInBytes, "
                    "&m_gas_handle, &emitProperty, 1 )")));
}

TEST_P(EveryGeometryClass, AnnouncesTheBuildWithoutCompactionInItsOwnWords) {
    // The first buildGAS makes a single OptiX build call, since its compacting attempt finds no
    // temp memory. The second call therefore belongs to the rebuild further down.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixAccelBuild@0#2=7001", 1);
    start("8.6:64M", 64 << 20);
    const auto geometry = make(50000);
    const OptixAccelBufferSizes compacting = accelSizes(state().context, input, kCompactingFlags);
    const OptixAccelBufferSizes nonCompacting = accelSizes(state().context, input, kNonCompactingFlags);
    // Leaves the device room for the output buffer alone, so that the temp buffer has to go to the
    // host.
    leaveDeviceFree(0, charged((compacting.outputSizeInBytes + 7) / 8 * 8 + 8));
    leaveHostFree(charged(nonCompacting.tempSizeInBytes));

    // Inputs kept: custom primitives would otherwise need their boxes computed again.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(geometry->buildGAS(state().context, false, false));
    const std::string printed = testing::internal::GetCapturedStdout();
    // The leading newline makes sure the text is a whole line and that others came before it.
    EXPECT_THAT(printed, testing::EndsWith("\n" + std::string(GetParam().lastResortLine) + "\n"));
    EXPECT_EQ(nonCompacting.outputSizeInBytes, geometry->gasBufferSize());

    testing::internal::CaptureStdout();
    // The rebuild must release the old structure first, or its output buffer would not fit. It
    // then falls back in the same way, and the quoted call ends in nullptr, 0 because without
    // compaction no compacted size is requested.
    EXPECT_THAT(thrownBy([&] { geometry->buildGAS(state().context, false, false); }),
                testing::StartsWith(text(
                    "optixAccelBuild(context, m_stream, &accel_options, &" + std::string(GetParam().input) +
                    ", 1, d_temp_buffer_gas, gas_buffer_sizes.tempSizeInBytes, "
                    "d_buffer_temp_output_gas_and_compacted_size, gas_buffer_sizes.outputSizeInBytes, "
                    "&m_gas_handle, nullptr, 0 )")));
    testing::internal::GetCapturedStdout();
}

// GoogleTest wants parameter names that are unique and made of letters, digits or underscores, so
// new entries in kClasses have to keep to that.
INSTANTIATE_TEST_SUITE_P(Classes, EveryGeometryClass, testing::ValuesIn(kClasses),
                         [](const testing::TestParamInfo<GeometryClass>& info) { return info.param.name; });

}  // namespace
}  // namespace quillray
