// Primary-ray throughput of optixLaunch against raw Embree on the same rays and scenes, measured in
// one run: 1M spheres (custom primitives with a sphere intersection program) and a mesh of 1M
// triangles, each under one instance as the library traces its scenes, 1024 x 1024 rays from a
// pinhole above. The raw side traces the same Embree scene settings with rtcIntersect1 on the
// same worker threads and the same sphere arithmetic in its user-geometry callback; the two sides
// alternate within each iteration. The last lines print Embree's time over ours, the share of raw
// Embree throughput optixLaunch reaches (the difference is what the launch adds per ray: programs
// through their trampolines, the trace through the device API, records and the ray state).
#include "common/entry_points.h"
#include "launch_trace_scene.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace qr7cpu;
using namespace qr7bench;

constexpr unsigned kSpheresPerSide = 1000;  // 1,000,000 spheres
constexpr unsigned kGridSide = 708;         // (708 - 1)^2 * 2 = 999,698 triangles
constexpr float kExtent = 1000.0f;
// The eye sits over the middle of the square at (500, 500, 1500). Pixel (0, 0) aims at 0.5 * 1000
// / 1024 = 0.488 on both axes, so the image spans the scene's full extent.
constexpr PrimaryRays kRays{1024, 1024, kExtent, 1500.0f};
constexpr unsigned kRayCount = kRays.width * kRays.height;

// The enumerators double as indices into the two-element arrays of OptixScene and RawScene, so
// their values must stay 0 and 1.
enum class Kind { Spheres, Triangles };

struct Geometry {
    std::vector<float4> spheres;
    std::vector<float3> vertices;
    std::vector<uint3> triangles;

    // Both sides read this one set of data, and a primitive's index is its position in the
    // vectors, so neither side may reorder them.
    Geometry() {
        for (unsigned i = 0; i < kSpheresPerSide * kSpheresPerSide; ++i) {
            // Sphere 1001 lands at (1.5, 1.5). Radii cycle through 0.3, 0.4 and 0.5, and since
            // 1000 % 3 is 1 they also differ between rows: neighbours' radii add up to at most 0.9
            // against a spacing of 1, which leaves gaps for rays to miss through.
            const float x = float(i % kSpheresPerSide) + 0.5f, y = float(i / kSpheresPerSide) + 0.5f;
            spheres.push_back({x, y, 0.0f, 0.3f + 0.1f * float(i % 3)});
        }
        // 708 vertices bound 707 cells, hence the - 1: the spacing is about 1.414 and the last
        // vertex lands on the far edge of the square.
        const float spacing = kExtent / float(kGridSide - 1);
        for (unsigned y = 0; y < kGridSide; ++y)
            for (unsigned x = 0; x < kGridSide; ++x)
                vertices.push_back({float(x) * spacing, float(y) * spacing, 0.25f * std::sin(float(x + y))});
        for (unsigned y = 0; y + 1 < kGridSide; ++y)
            for (unsigned x = 0; x + 1 < kGridSide; ++x) {
                // Vertices were pushed row by row with x running fastest, so v + 1 is the next in
                // the row and v + kGridSide the one above. The first cell gives the triangles (0,
                // 1, 709) and (0, 709, 708), which share the diagonal and the winding.
                const unsigned v = y * kGridSide + x;
                triangles.push_back({v, v + 1, v + kGridSide + 1});
                triangles.push_back({v, v + kGridSide + 1, v + kGridSide});
            }
    }
};

// Built on the first call and never destroyed, so the references handed out, including those taken
// inside Embree's callbacks, hold until the process ends.
const Geometry& geometry() {
    static const Geometry* generated = new Geometry();
    return *generated;
}

void* deviceAlloc(size_t bytes) {
    void* memory = nullptr;
    cudaMalloc(&memory, bytes);
    return memory;
}

// The count is in elements, not bytes. The values are copied bytewise, so T must be trivially
// copyable, and the result is an integer because OptiX structures hold device addresses that way.
template <class T>
CUdeviceptr upload(const T* values, size_t count) {
    void* memory = deviceAlloc(count * sizeof(T));
    cudaMemcpy(memory, values, count * sizeof(T), cudaMemcpyHostToDevice);
    return reinterpret_cast<CUdeviceptr>(memory);
}

template <class T>
CUdeviceptr upload(const std::vector<T>& values) {
    return upload(values.data(), values.size());
}

// ---- The OptiX side, built through the entry points as the library builds its scenes.

struct OptixScene {
    OptixDeviceContext context = nullptr;
    OptixPipeline pipeline = nullptr;
    OptixProgramGroup raygen = nullptr, miss = nullptr, sphereHit = nullptr, triangleHit = nullptr;
    // This array and the two below it are indexed by Kind. The context, the pipeline and the
    // program groups serve both scenes.
    OptixTraversableHandle top[2] = {};
    OptixShaderBindingTable sbt[2] = {};
    CUdeviceptr params[2] = {};
    // Shared by both kinds: a launch overwrites the distances of the one before it, so they must
    // be read back before the other kind is launched.
    float* hitDistances = nullptr;
};

OptixModuleCompileOptions moduleOptions() { return {}; }

// The module and the pipeline must be given the same options, which is why makeOptixScene calls
// this once and passes the result to both.
OptixPipelineCompileOptions pipelineOptions() {
    OptixPipelineCompileOptions options{};
    options.traversableGraphFlags = OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_LEVEL_INSTANCING;
    // The single payload word carries the bits of the hit distance from the closest-hit program
    // back to the ray generation program.
    options.numPayloadValues = 1;
    // Must match the name of the variable that the device programs copy their BenchParams from.
    options.pipelineLaunchParamsVariableName = "params";
    options.usesPrimitiveTypeFlags = OPTIX_PRIMITIVE_TYPE_FLAGS_CUSTOM | OPTIX_PRIMITIVE_TYPE_FLAGS_TRIANGLE;
    return options;
}

OptixProgramGroup createGroup(OptixDeviceContext context, const OptixProgramGroupDesc& description) {
    const OptixProgramGroupOptions options{};
    OptixProgramGroup group = nullptr;
    optix::optixProgramGroupCreate(context, &description, 1, &options, nullptr, nullptr, &group);
    return group;
}

// The temporary buffer is needed for the build alone and is freed here. The output buffer holds
// the structure itself, so it stays allocated for as long as the returned handle is traced.
OptixTraversableHandle buildStructure(OptixDeviceContext context, const OptixBuildInput& input) {
    const OptixAccelBuildOptions options{OPTIX_BUILD_FLAG_ALLOW_COMPACTION | OPTIX_BUILD_FLAG_PREFER_FAST_TRACE,
                                         OPTIX_BUILD_OPERATION_BUILD, {}};
    OptixAccelBufferSizes sizes{};
    optix::optixAccelComputeMemoryUsage(context, &options, &input, 1, &sizes);
    void* temp = deviceAlloc(sizes.tempSizeInBytes);
    void* output = deviceAlloc(sizes.outputSizeInBytes);
    OptixTraversableHandle handle = 0;
    if (optix::optixAccelBuild(context, nullptr, &options, &input, 1, reinterpret_cast<CUdeviceptr>(temp),
                               sizes.tempSizeInBytes, reinterpret_cast<CUdeviceptr>(output), sizes.outputSizeInBytes,
                               &handle, nullptr, 0) != OPTIX_SUCCESS)
        std::fprintf(stderr, "optixAccelBuild failed\n");
    cudaFree(temp);
    return handle;
}

// One entry per hit record, and both builds declare one record. The input structures keep a
// pointer to this array, so it lives at namespace scope.
const unsigned kGeometryFlags[] = {OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT};

OptixTraversableHandle buildGeometry(OptixDeviceContext context, Kind kind) {
    const Geometry& data = geometry();
    OptixBuildInput input{};
    if (kind == Kind::Spheres) {
        std::vector<OptixAabb> boxes;
        // With its centre in the z = 0 plane, the first sphere, of radius 0.3 at (0.5, 0.5), gets
        // the box (0.2, 0.2, -0.3) to (0.8, 0.8, 0.3). The boxes keep the spheres' order, since
        // the primitive index later selects the sphere.
        for (const float4& s : data.spheres)
            boxes.push_back({s.x - s.w, s.y - s.w, s.z - s.w, s.x + s.w, s.y + s.w, s.z + s.w});
        // The build input stores the address of this variable, not its value. Being static, it
        // outlives this block and is still valid when buildStructure reads it below; a plain local
        // would not be.
        static CUdeviceptr boxBuffer = upload(boxes);
        input.type = OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES;
        input.customPrimitiveArray.aabbBuffers = &boxBuffer;
        input.customPrimitiveArray.numPrimitives = unsigned(boxes.size());
        input.customPrimitiveArray.flags = kGeometryFlags;
        input.customPrimitiveArray.numSbtRecords = 1;
    } else {
        static CUdeviceptr vertexBuffer = upload(data.vertices);
        input.type = OPTIX_BUILD_INPUT_TYPE_TRIANGLES;
        input.triangleArray.vertexBuffers = &vertexBuffer;
        input.triangleArray.numVertices = unsigned(data.vertices.size());
        input.triangleArray.vertexFormat = OPTIX_VERTEX_FORMAT_FLOAT3;
        // The index buffer is passed by value, so unlike the vertex buffer it needs no variable
        // that outlives the block.
        input.triangleArray.indexBuffer = upload(data.triangles);
        input.triangleArray.numIndexTriplets = unsigned(data.triangles.size());
        input.triangleArray.indexFormat = OPTIX_INDICES_FORMAT_UNSIGNED_INT3;
        input.triangleArray.flags = kGeometryFlags;
        input.triangleArray.numSbtRecords = 1;
    }
    return buildStructure(context, input);
}

OptixTraversableHandle buildInstance(OptixDeviceContext context, OptixTraversableHandle child) {
    // An identity transform in three rows of four. The record offset is 0 because each kind has
    // its own binding table, and the mask 0xFF meets the 0xFF that the ray generation program
    // traces with.
    OptixInstance instance{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0, 0, 0xFF, OPTIX_INSTANCE_FLAG_NONE, child, {}};
    OptixBuildInput input{};
    input.type = OPTIX_BUILD_INPUT_TYPE_INSTANCES;
    input.instanceArray.instances = upload(&instance, 1);
    input.instanceArray.numInstances = 1;
    return buildStructure(context, input);
}

// The alignment also rounds the size up, so sizeof(Record) can serve as the table's stride: with
// OptiX's 32-byte header and 16-byte alignment, an 8-byte pointer makes 48 bytes rather than 40.
struct alignas(OPTIX_SBT_RECORD_ALIGNMENT) Record {
    unsigned char header[OPTIX_SBT_RECORD_HEADER_SIZE];
    SphereRecordData data;
};

// The header ties the record to its program group, and the data follows it. Groups whose programs
// read no data take the default, a null sphere pointer.
CUdeviceptr record(OptixProgramGroup group, SphereRecordData data = {}) {
    Record host{};
    optix::optixSbtRecordPackHeader(group, &host);
    host.data = data;
    return upload(&host, 1);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string.
std::string readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The order follows what each step needs: the module before the groups, the groups before the
// pipeline and the records, and the traversables before the parameters that carry their handles.
OptixScene makeOptixScene() {
    OptixScene scene;
    optix::optixDeviceContextCreate(nullptr, nullptr, &scene.context);
    const std::string image = readFile(QR7_LAUNCH_TRACE_PROGRAMS);
    const OptixModuleCompileOptions compile = moduleOptions();
    const OptixPipelineCompileOptions pipeline = pipelineOptions();
    OptixModule module = nullptr;
    if (optix::optixModuleCreateFromPTX(scene.context, &compile, &pipeline, image.data(), image.size(), nullptr,
                                        nullptr, &module) != OPTIX_SUCCESS)
        std::fprintf(stderr, "cannot load %s\n", QR7_LAUNCH_TRACE_PROGRAMS);

    OptixProgramGroupDesc description{};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_RAYGEN;
    description.raygen = {module, "__raygen__primary"};
    scene.raygen = createGroup(scene.context, description);
    // The descriptor's raygen, miss and hitgroup fields share a union, so it is cleared between
    // kinds; otherwise the raygen module would be read as the miss module.
    description = {};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_MISS;  // no program: the payload keeps infinity
    scene.miss = createGroup(scene.context, description);
    description = {};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_HITGROUP;
    description.hitgroup.moduleCH = module;
    description.hitgroup.entryFunctionNameCH = "__closesthit__distance";
    // Created before the intersection program is filled in, because triangles use the built-in
    // intersection. The sphere group then extends the same descriptor, so swapping the two would
    // hand the triangles the sphere program.
    scene.triangleHit = createGroup(scene.context, description);
    description.hitgroup.moduleIS = module;
    description.hitgroup.entryFunctionNameIS = "__intersection__sphere";
    scene.sphereHit = createGroup(scene.context, description);
    const OptixProgramGroup groups[] = {scene.raygen, scene.miss, scene.triangleHit, scene.sphereHit};
    // A trace depth of 1 is enough: the ray generation program traces, and the closest-hit program
    // does not trace further.
    const OptixPipelineLinkOptions link{1, OPTIX_COMPILE_DEBUG_LEVEL_NONE};
    optix::optixPipelineCreate(scene.context, &pipeline, &link, groups, 4, nullptr, nullptr, &scene.pipeline);

    scene.hitDistances = static_cast<float*>(deviceAlloc(kRayCount * sizeof(float)));
    // This address goes into the sphere hit record, where the intersection program indexes it by
    // primitive.
    const auto spheres = reinterpret_cast<const float4*>(upload(geometry().spheres));
    for (const Kind kind : {Kind::Spheres, Kind::Triangles}) {
        const int k = int(kind);
        scene.top[k] = buildInstance(scene.context, buildGeometry(scene.context, kind));
        OptixShaderBindingTable& sbt = scene.sbt[k];
        sbt.raygenRecord = record(scene.raygen);
        sbt.missRecordBase = record(scene.miss);
        sbt.missRecordStrideInBytes = sizeof(Record);
        sbt.missRecordCount = 1;
        // One record is enough, since the instance offset, the offset in the trace call and the
        // primitives' record index are all 0.
        sbt.hitgroupRecordBase =
            kind == Kind::Spheres ? record(scene.sphereHit, {spheres}) : record(scene.triangleHit);
        sbt.hitgroupRecordStrideInBytes = sizeof(Record);
        sbt.hitgroupRecordCount = 1;
        // Uploaded once here, so the timed launches do not include this copy.
        const BenchParams params{scene.top[k], scene.hitDistances, kRays};
        scene.params[k] = upload(&params, 1);
    }
    return scene;
}

// The first call builds the scenes of both kinds. main reaches it through sameDistances before any
// benchmark runs, which keeps the builds out of the timings.
const OptixScene& optixScene() {
    static const OptixScene* scene = new OptixScene(makeOptixScene());
    return *scene;
}

void launchOptix(Kind kind) {
    const OptixScene& scene = optixScene();
    const int k = int(kind);
    // A fault of the programs is pending on the device, as on a GPU, until the synchronize.
    if (optix::optixLaunch(scene.pipeline, nullptr, scene.params[k], sizeof(BenchParams), &scene.sbt[k], kRays.width,
                           kRays.height, 1) != OPTIX_SUCCESS ||
        cudaDeviceSynchronize() != cudaSuccess)
        std::fprintf(stderr, "optixLaunch failed\n");
}

// ---- The raw Embree side: the same scenes and rays, rtcIntersect1 on the same worker threads.

struct RawScene {
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene top[2] = {};
    // The parentheses matter: braces around kRayCount would make a vector holding that number as
    // its one element.
    std::vector<float> hitDistances = std::vector<float>(kRayCount);
};

// The zeros fill the padding that follows the lower and upper corners in RTCBounds.
void rawSphereBounds(const RTCBoundsFunctionArguments* args) {
    const float4& s = geometry().spheres[args->primID];
    *args->bounds_o = {s.x - s.w, s.y - s.w, s.z - s.w, 0, s.x + s.w, s.y + s.w, s.z + s.w, 0};
}

// The rays come from rtcIntersect1, so the callback is handed one ray at a time. That is why it
// tests valid[0] alone and may view the packet as a plain RTCRayHit.
void rawSphereIntersect(const RTCIntersectFunctionNArguments* args) {
    if (!args->valid[0])
        return;
    RTCRayHit& rayhit = *reinterpret_cast<RTCRayHit*>(args->rayhit);
    RTCRay& ray = rayhit.ray;
    float t;
    if (!intersectSphere({ray.org_x, ray.org_y, ray.org_z}, {ray.dir_x, ray.dir_y, ray.dir_z},
                         geometry().spheres[args->primID], ray.tnear, ray.tfar, t))
        return;
    // Shortening the ray makes later candidates behind this hit fail the tfar test, so the nearest
    // sphere wins whatever the order of the calls. traceRawRange reads the same field as the
    // distance. The normal and u, v stay unset because nothing here uses them.
    ray.tfar = t;
    rayhit.hit.primID = args->primID;
    rayhit.hit.geomID = args->geomID;
    rayhit.hit.instID[0] = args->context->instID[0];
}

RTCScene rawGeometryScene(RTCDevice device, Kind kind) {
    const Geometry& data = geometry();
    RTCGeometry shape;
    if (kind == Kind::Spheres) {
        shape = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
        rtcSetGeometryUserPrimitiveCount(shape, unsigned(data.spheres.size()));
        rtcSetGeometryBoundsFunction(shape, rawSphereBounds, nullptr);
        rtcSetGeometryIntersectFunction(shape, rawSphereIntersect);
    } else {
        shape = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates the buffer and the geometry owns it, so the data is copied in, tightly
        // packed as the stride of sizeof(float3) says.
        std::memcpy(rtcSetNewGeometryBuffer(shape, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, sizeof(float3),
                                            data.vertices.size()),
                    data.vertices.data(), data.vertices.size() * sizeof(float3));
        std::memcpy(rtcSetNewGeometryBuffer(shape, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, sizeof(uint3),
                                            data.triangles.size()),
                    data.triangles.data(), data.triangles.size() * sizeof(uint3));
    }
    // The settings the OptiX layer's builds use.
    const RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
    // Geometry changes take effect at its commit, which therefore precedes the scene's commit,
    // where the acceleration structure is built. The release drops just the local reference; the
    // scene keeps its own.
    rtcCommitGeometry(shape);
    rtcAttachGeometry(scene, shape);
    rtcReleaseGeometry(shape);
    rtcCommitScene(scene);
    return scene;
}

// Mirrors buildInstance, so that both sides pay for the same second level and ray transform. The
// child must already be committed when this scene is.
RTCScene rawInstanceScene(RTCDevice device, RTCScene child) {
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const RTCGeometry instance = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(instance, child);
    rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, identity);
    rtcCommitGeometry(instance);
    const RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcAttachGeometry(scene, instance);
    rtcReleaseGeometry(instance);
    rtcCommitScene(scene);
    return scene;
}

// Like the OptiX scene, both kinds are made on the first call and kept until the process ends.
RawScene& rawScene() {
    static RawScene* scene = [] {
        auto* made = new RawScene();
        for (const Kind kind : {Kind::Spheres, Kind::Triangles})
            made->top[int(kind)] = rawInstanceScene(made->device, rawGeometryScene(made->device, kind));
        return made;
    }();
    return *scene;
}

struct RawTrace {
    RTCScene scene;
    float* hitDistances;
};

// Handles rays first up to but not including end. Each ray writes just its own slot, so threads
// with disjoint ranges need no lock.
void traceRawRange(void* context, uint64_t first, uint64_t end) {
    const RawTrace& trace = *static_cast<const RawTrace*>(context);
    const float3 origin = kRays.origin();
    for (uint64_t i = first; i != end; ++i) {
        // The inverse of the device program's y * width + x: ray 1025 is pixel (1, 1). Both sides
        // thus store a pixel's distance at the same index.
        const unsigned x = unsigned(i % kRays.width), y = unsigned(i / kRays.width);
        const float3 direction = kRays.direction(x, y);
        RTCIntersectContext intersect;
        rtcInitIntersectContext(&intersect);
        // The interval 0 to 1e30 is the one the device program passes to optixTrace, and the mask
        // lets the ray meet everything.
        RTCRayHit rayhit{{origin.x, origin.y, origin.z, 0.0f, direction.x, direction.y, direction.z, 0.0f, 1e30f,
                          0xFFFFFFFFu, 0, 0},
                         {}};
        // The braces above zeroed the hit, and 0 is a valid geometry ID, so without this line a
        // miss would be taken for a hit.
        rayhit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(trace.scene, &intersect, &rayhit);
        // Infinity matches the payload the device program starts with. Directions are not
        // normalised, so distances are in units of the direction's length: its z is -1500, which
        // puts the z = 0 plane at t = 1 for every ray.
        trace.hitDistances[i] = rayhit.hit.geomID == RTC_INVALID_GEOMETRY_ID
                                    ? std::numeric_limits<float>::infinity()
                                    : rayhit.ray.tfar;
    }
}

void traceEmbree(Kind kind) {
    RawScene& scene = rawScene();
    // The worker threads read this local through a pointer, so parallelFor must not return before
    // the last range is done. The timing relies on that too.
    RawTrace trace{scene.top[int(kind)], scene.hitDistances.data()};
    parallelFor(kRayCount, 64, traceRawRange, &trace);
}

// ---- The measurement: the two sides alternate within every iteration, so a change of the
// machine's load during the run affects both alike and their ratio stays meaningful.

double secondsOf(void (*trace)(Kind), Kind kind) {
    const auto start = std::chrono::steady_clock::now();
    trace(kind);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrimaryRays(benchmark::State& state, Kind kind) {
    double optixSeconds = 0, embreeSeconds = 0;
    for (auto _ : state) {
        const double ours = secondsOf(launchOptix, kind);
        const double raw = secondsOf(traceEmbree, kind);
        optixSeconds += ours;
        embreeSeconds += raw;
        // The table's time column is therefore the sum of the two sides; the counters below
        // separate them.
        state.SetIterationTime(ours + raw);
    }
    const double iterations = double(state.iterations());
    state.counters["optix_ms"] = 1e3 * optixSeconds / iterations;
    state.counters["embree_ms"] = 1e3 * embreeSeconds / iterations;
    // At 10 ms per launch, for example, 1,048,576 rays come to about 105 Mrays/s.
    state.counters["optix_Mrays/s"] = 1e-6 * kRayCount * iterations / optixSeconds;
    // Both sides trace the same number of rays, so the throughput ratio is the inverse ratio of
    // the times: 7 ms for Embree against 10 ms for optixLaunch gives 0.70.
    state.counters["ratio"] = embreeSeconds / optixSeconds;
}

// ---- Both sides must see the same hits, or the comparison means nothing.

bool sameDistances(Kind kind) {
    launchOptix(kind);
    traceEmbree(kind);
    std::vector<float> ours(kRayCount);
    cudaMemcpy(ours.data(), optixScene().hitDistances, kRayCount * sizeof(float), cudaMemcpyDeviceToHost);
    unsigned differing = 0, hits = 0;
    for (unsigned i = 0; i < kRayCount; ++i) {
        // The comparison is exact, with no tolerance. Two infinities compare equal, so a ray that
        // misses on both sides does not count as differing.
        differing += ours[i] != rawScene().hitDistances[i];
        hits += std::isfinite(ours[i]);
    }
    std::printf("%s: %u of %u rays hit, %u differ from raw Embree\n", kind == Kind::Spheres ? "Spheres" : "Triangles",
                hits, kRayCount, differing);
    return differing == 0;
}

// Prints, after the usual table, optixLaunch's throughput over raw Embree's for each scene.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Runs once per group of results, so the ratios are gathered here and printed at the end. The
    // base class is called first to keep the usual table, and runs without the counter are passed
    // over.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (const auto ratio = run.counters.find("ratio"); ratio != run.counters.end())
                m_ratios.emplace_back(run.benchmark_name(), ratio->second.value);
    }

    // The target is part of the printed text alone; a lower ratio does not change the exit code.
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, ratio] : m_ratios)
            std::printf("%-36s optixLaunch throughput / raw Embree throughput: %.2f (target >= 0.70)\n", name.c_str(),
                        ratio);
    }

private:
    // Holds copies of the name and the value, so nothing refers to the library's Run objects after
    // ReportRuns returns.
    std::vector<std::pair<std::string, double>> m_ratios;
};

void registerBenchmarks() {
    const std::pair<const char*, Kind> kinds[] = {{"Spheres", Kind::Spheres}, {"Triangles", Kind::Triangles}};
    // The kind is bound as an extra argument of PrimaryRays, which gives the names
    // PrimaryRays/Spheres and PrimaryRays/Triangles.
    for (const auto& [name, kind] : kinds)
        benchmark::RegisterBenchmark((std::string("PrimaryRays/") + name).c_str(), PrimaryRays, kind)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Runs before the benchmarks and so also builds both sides' scenes. If the spheres disagree,
    // the triangles are not compared. A disagreement prints a warning and the measurement goes on.
    if (!sameDistances(Kind::Spheres) || !sameDistances(Kind::Triangles))
        std::printf("warning: the two sides disagree on some hits\n");
    registerBenchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
