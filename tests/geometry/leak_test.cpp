// Geometries release everything they hold: structures, buffers, boxes and hit groups, on every
// device, when they are deleted and when the instance goes away.
#include "address_sanitizer.h"
#include "geometry_fixture.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace quillray {
namespace {

// Free memory the allocator still holds is given back first.
size_t residentBytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// AddressSanitizer keeps freed memory in quarantine, so there the resident size tells nothing; it
// checks leaks itself.
#ifdef QR7_ADDRESS_SANITIZER
constexpr bool kResidentSizeShowsLeaks = false;
#else
constexpr bool kResidentSizeShowsLeaks = true;
#endif

constexpr const char* kIntersection = "dummy7_isec.cu::__intersection__dummy";

class GeometryLeakTest : public GeometryTest {
protected:
    // Everything a compile would give the geometry on every device: boxes, structure (relocated
    // to the secondaries), hit groups.
    void prepare(uint32_t id) {
        GeometryBase* primary = nullptr;
        for (size_t device = 0; device < tracer->states().size(); ++device) {
            DeviceState& s = state(device);
            GeometryBase* geometry = find(s, id);
            if (auto* primitives = dynamic_cast<GeometryPrimitives*>(geometry)) {
                ASSERT_TRUE(primitives->preprocess());
            }
            if (primary)
                ASSERT_TRUE(geometry->relocateFrom(*primary, s.context));
            else
                ASSERT_TRUE(geometry->buildGAS(s.context, tracer->states().size() > 1, false));
            ASSERT_TRUE(geometry->createHitGroups(s.modules, s.materials.at(material()), false));
            primary = primary ? primary : geometry;
        }
    }

    static GeometryBase* find(DeviceState& s, uint32_t id) {
        if (s.primitives.count(id))
            return &s.primitives.at(id);
        if (s.triangles.count(id))
            return &s.triangles.at(id);
        return &s.curves.at(id);
    }

    std::vector<size_t> liveBytes() {
        std::vector<size_t> bytes;
        for (size_t device = 0; device < tracer->states().size(); ++device)
            bytes.push_back(qr7cpu::liveDeviceBytes(int(device)));
        bytes.push_back(qr7cpu::liveHostBytes());
        return bytes;
    }
};

TEST_F(GeometryLeakTest, DeletingBuiltGeometriesOfEveryClassReleasesEverything) {
    start("3");
    for (size_t device = 0; device < 3; ++device) {
        DeviceState& s = state(device);
        GeometryPrimitives& placeholder = *s.placeholder_geometry;
        ASSERT_TRUE(placeholder.preprocess());
        ASSERT_TRUE(placeholder.buildGAS(s.context, false, true));
        ASSERT_TRUE(placeholder.createHitGroups(s.modules, s.materials.at(material()), false));
    }
    const std::vector<size_t> baseline = liveBytes();

    const Mesh data(100);
    const std::vector<float> widths(data.vertices.size(), 0.1f);
    std::vector<uint32_t> segments(data.vertices.size() - 1);
    for (uint32_t i = 0; i < segments.size(); ++i)
        segments[i] = i;
    const uint32_t mesh = tracer->createTriangles(KindMesh, {{0, 12}, {2, 12}}, material());
    ASSERT_TRUE(tracer->uploadMeshFaces(mesh, data.vertices.data(), 300, data.faces.data(), 100));
    const uint32_t curves = tracer->createBSplines(KindCurvesLinear, {{0, 12}, {2, 4}, {4, 4}}, material());
    ASSERT_TRUE(tracer->uploadGeometryBuffers(curves, 300, {{0, data.vertices.data()}, {4, widths.data()}}));
    ASSERT_TRUE(tracer->uploadBSplineIndices(curves, segments.data(), uint32_t(segments.size())));
    const uint32_t spheres = tracer->createPrimitives(KindParticleSet, kIntersection, {{0, 12}, {4, 4}}, material());
    ASSERT_TRUE(tracer->uploadGeometryBuffers(spheres, 300, {{0, data.vertices.data()}, {4, widths.data()}}));
    for (const uint32_t id : {mesh, curves, spheres})
        prepare(id);
    ASSERT_NE(baseline, liveBytes());

    for (const uint32_t id : {mesh, curves, spheres})
        ASSERT_TRUE(tracer->deleteGeometry(id));
    EXPECT_EQ(baseline, liveBytes());
    // Destroying the instance then leaves nothing on any device (checked after every test).
}

// The CPU device's live-byte counters must come back exactly after every cycle. What they do not
// count, the Embree structure the OptiX layer builds, shows only in the resident size, which the
// allocators' caches move too, the more so on a loaded machine: they settle with a few jumps,
// while a structure left behind adds about a footprint in every cycle. So the median growth per
// cycle after a warm-up must stay below a quarter of one geometry's footprint; no level is compared.
TEST_F(GeometryLeakTest, AMillionPrimitivesBuiltAndDeletedTwentyTimes) {
    start("1");
    constexpr uint32_t n = 1000000;
    constexpr int cycles = 20, warmUpCycles = 5;
    std::vector<float3> centres(n);
    for (uint32_t i = 0; i < n; ++i)
        centres[i] = {float(i % 1000), float(i / 1000), 0};
    const std::vector<float> radii(n, 0.25f);
    const std::vector<size_t> baseline = liveBytes();
    const size_t residentAtStart = residentBytes();
    size_t footprint = 0;  // what one built geometry holds in host memory
    std::vector<double> growth;  // of the resident size over each cycle after the warm-up
    size_t residentBefore = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const uint32_t id = tracer->createPrimitives(KindParticleSet, kIntersection, {{0, 12}, {4, 4}}, material());
        ASSERT_TRUE(tracer->uploadGeometryBuffers(id, n, {{0, centres.data()}, {4, radii.data()}}));
        GeometryPrimitives& spheres = state().primitives.at(id);
        ASSERT_TRUE(spheres.preprocess());
        ASSERT_TRUE(spheres.buildGAS(state().context, false, true));
        ASSERT_EQ(0u, spheres.boxes().count()) << "the boxes go right after the build";
        if (cycle == 0)
            footprint = residentBytes() - residentAtStart;
        ASSERT_TRUE(tracer->deleteGeometry(id));
        ASSERT_EQ(baseline, liveBytes()) << "cycle " << cycle;
        const size_t resident = residentBytes();
        if (cycle >= warmUpCycles)
            growth.push_back(double(resident) - double(residentBefore));
        residentBefore = resident;
    }
    if (!kResidentSizeShowsLeaks)
        return;
    std::nth_element(growth.begin(), growth.begin() + growth.size() / 2, growth.end());
    EXPECT_LT(growth[growth.size() / 2], double(footprint) / 4)
        << "resident memory grows with every cycle; one geometry holds " << footprint << " bytes";
}

}  // namespace
}  // namespace quillray
