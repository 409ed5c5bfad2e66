// Build time of geometry acceleration structures through optixAccelBuild against a raw Embree
// build of the same primitives, measured in one run: 1M spheres as custom boxes, 1M triangles and
// 100k cubic B-spline segments. The last lines print our time over Embree's for each; the
// difference is what the OptiX layer adds (checking and copying the inputs, the header and
// registry, the build inside the CPU device's task arena).
//
// Memory/<kind>: the resident bytes a built structure holds per primitive (the growth of the
// resident set of a fresh process by the build, its inputs already in memory) against a raw
// Embree scene of the same primitives, and the device bytes the structure's buffer is charged;
// Memory/<kind>10M the same for 10M spheres and 10M triangles. Each figure comes from a process of
// its own, one at a time.
#include "common/entry_points.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/optix.h>
#include <qr7cpu/vector_types.h>

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace qr7cpu;

constexpr unsigned kCurveSegments = 100'000;

// How many spheres and triangles the inputs hold: 1M, or 10M in a measuring process that asks.
struct SceneSize {
    unsigned spheres;
    unsigned gridSide;
};
constexpr SceneSize kMillion{1'000'000, 708};    // (708 - 1)^2 * 2 = 999,698 triangles
constexpr SceneSize kTenMillion{10'000'000, 2237};  // (2237 - 1)^2 * 2 = 9,999,392 triangles
SceneSize g_size = kMillion;

// The inputs, generated once and uploaded to device memory.
struct Scene {
    std::vector<OptixAabb> boxes;
    std::vector<float3> vertices;
    std::vector<uint3> triangles;
    std::vector<float3> controlPoints;
    std::vector<float> radii;
    std::vector<unsigned> segments;

    Scene() {
        const unsigned side = g_size.gridSide;
        for (unsigned i = 0; i < g_size.spheres; ++i) {
            // Layers of 1000 x 1000, one above the other beyond the first million.
            const float x = float(i % 1000), y = float(i / 1000 % 1000), z = 2.0f * float(i / 1'000'000);
            const float r = 0.3f + 0.1f * float(i % 3);
            boxes.push_back({x - r, y - r, z - r, x + r, y + r, z + r});
        }
        for (unsigned y = 0; y < side; ++y)
            for (unsigned x = 0; x < side; ++x)
                vertices.push_back({float(x), float(y), 0.25f * std::sin(float(x + y))});
        for (unsigned y = 0; y + 1 < side; ++y)
            for (unsigned x = 0; x + 1 < side; ++x) {
                const unsigned v = y * side + x;
                triangles.push_back({v, v + 1, v + side + 1});
                triangles.push_back({v, v + side + 1, v + side});
            }
        for (unsigned segment = 0; segment < kCurveSegments; ++segment) {
            const float x = float(segment % 400), y = float(segment / 400);
            for (unsigned point = 0; point < 4; ++point) {
                controlPoints.push_back({x + 0.1f * float(point), y, 0.5f * float(point)});
                radii.push_back(0.05f);
            }
            segments.push_back(4 * segment);
        }
    }
};

// Generated on the first call and never deleted, so references into it hold until the process
// exits, also for rawBounds, which Embree calls during a commit.
const Scene& scene() {
    static const Scene* generated = new Scene();
    return *generated;
}

template <class T>
CUdeviceptr upload(const std::vector<T>& values) {
    void* memory = nullptr;
    cudaMalloc(&memory, values.size() * sizeof(T));
    cudaMemcpy(memory, values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice);
    return reinterpret_cast<CUdeviceptr>(memory);
}

struct DeviceScene {
    CUdeviceptr boxes = upload(scene().boxes);
    CUdeviceptr vertices = upload(scene().vertices);
    CUdeviceptr triangles = upload(scene().triangles);
    CUdeviceptr controlPoints = upload(scene().controlPoints);
    CUdeviceptr radii = upload(scene().radii);
    CUdeviceptr segments = upload(scene().segments);
};

// Build inputs hold the addresses of this object's members, not only the device pointers in them,
// so it must stay in place after buildInput returns.
const DeviceScene& deviceScene() {
    static const DeviceScene* uploaded = new DeviceScene();
    return *uploaded;
}

OptixDeviceContext context() {
    static const OptixDeviceContext created = [] {
        OptixDeviceContext handle = nullptr;
        optix::optixDeviceContextCreate(nullptr, nullptr, &handle);
        return handle;
    }();
    return created;
}

enum class Kind { Spheres, Triangles, Curves };

// One entry per SBT record. It sits at namespace scope because the build inputs keep a pointer to
// it.
const unsigned kFlags[] = {OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT};

OptixBuildInput buildInput(Kind kind) {
    const DeviceScene& device = deviceScene();
    OptixBuildInput input{};
    switch (kind) {
    case Kind::Spheres:
        input.type = OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES;
        input.customPrimitiveArray.aabbBuffers = &device.boxes;
        input.customPrimitiveArray.numPrimitives = unsigned(scene().boxes.size());
        input.customPrimitiveArray.flags = kFlags;
        input.customPrimitiveArray.numSbtRecords = 1;
        break;
    case Kind::Triangles:
        input.type = OPTIX_BUILD_INPUT_TYPE_TRIANGLES;
        input.triangleArray.vertexBuffers = &device.vertices;
        input.triangleArray.numVertices = unsigned(scene().vertices.size());
        input.triangleArray.vertexFormat = OPTIX_VERTEX_FORMAT_FLOAT3;
        input.triangleArray.indexBuffer = device.triangles;
        input.triangleArray.numIndexTriplets = unsigned(scene().triangles.size());
        input.triangleArray.indexFormat = OPTIX_INDICES_FORMAT_UNSIGNED_INT3;
        input.triangleArray.flags = kFlags;
        input.triangleArray.numSbtRecords = 1;
        break;
    case Kind::Curves:
        input.type = OPTIX_BUILD_INPUT_TYPE_CURVES;
        input.curveArray.curveType = OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE;
        input.curveArray.numPrimitives = kCurveSegments;
        input.curveArray.vertexBuffers = &device.controlPoints;
        input.curveArray.numVertices = unsigned(scene().controlPoints.size());
        input.curveArray.widthBuffers = &device.radii;
        input.curveArray.indexBuffer = device.segments;
        input.curveArray.flag = OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT;
        break;
    }
    return input;
}

OptixAccelBuildOptions buildOptions() {
    return {OPTIX_BUILD_FLAG_ALLOW_COMPACTION | OPTIX_BUILD_FLAG_PREFER_FAST_TRACE, OPTIX_BUILD_OPERATION_BUILD, {}};
}

OptixAccelBufferSizes bufferSizes(const OptixBuildInput& input) {
    const OptixAccelBuildOptions options = buildOptions();
    OptixAccelBufferSizes sizes{};
    optix::optixAccelComputeMemoryUsage(context(), &options, &input, 1, &sizes);
    return sizes;
}

// Builds into a new output buffer, which holds the structure until it is freed.
void* buildInto(const OptixBuildInput& input, const OptixAccelBufferSizes& sizes, void* temp) {
    const OptixAccelBuildOptions options = buildOptions();
    void* output = nullptr;
    cudaMalloc(&output, sizes.outputSizeInBytes);
    OptixTraversableHandle handle = 0;
    const OptixResult result = optix::optixAccelBuild(
        context(), nullptr, &options, &input, 1, reinterpret_cast<CUdeviceptr>(temp), sizes.tempSizeInBytes,
        reinterpret_cast<CUdeviceptr>(output), sizes.outputSizeInBytes, &handle, nullptr, 0);
    if (result != OPTIX_SUCCESS) {
        cudaFree(output);
        return nullptr;
    }
    return output;
}

void OptixBuild(benchmark::State& state, Kind kind) {
    const OptixBuildInput input = buildInput(kind);
    const OptixAccelBufferSizes sizes = bufferSizes(input);
    void* temp = nullptr;
    cudaMalloc(&temp, sizes.tempSizeInBytes);
    for (auto _ : state) {
        void* output = buildInto(input, sizes, temp);
        state.PauseTiming();
        if (!output)
            state.SkipWithError("optixAccelBuild failed");
        cudaFree(output);  // releases the structure
        state.ResumeTiming();
    }
    cudaFree(temp);
}

RTCDevice rawDevice() {
    static const RTCDevice device = rtcNewDevice(nullptr);
    return device;
}

// Embree allocates the buffer and frees it with the geometry. The memcpy writes elements back to
// back, so a stride other than sizeof(T) would not match the data.
template <class T>
void* newBuffer(RTCGeometry geometry, RTCBufferType type, RTCFormat format, const std::vector<T>& values,
                size_t stride = sizeof(T)) {
    void* buffer = rtcSetNewGeometryBuffer(geometry, type, 0, format, stride, values.size());
    std::memcpy(buffer, values.data(), values.size() * sizeof(T));
    return buffer;
}

// Embree may call this from several build threads at once; it only reads the finished scene. The
// zeros fill the padding after each corner in RTCBounds.
void rawBounds(const RTCBoundsFunctionArguments* args) {
    const OptixAabb& box = scene().boxes[args->primID];
    *args->bounds_o = {box.minX, box.minY, box.minZ, 0, box.maxX, box.maxY, box.maxZ, 0};
}

RTCGeometry rawGeometry(Kind kind) {
    const Scene& data = scene();
    switch (kind) {
    case Kind::Spheres: {
        const RTCGeometry geometry = rtcNewGeometry(rawDevice(), RTC_GEOMETRY_TYPE_USER);
        rtcSetGeometryUserPrimitiveCount(geometry, unsigned(data.boxes.size()));
        rtcSetGeometryBoundsFunction(geometry, rawBounds, nullptr);
        return geometry;
    }
    case Kind::Triangles: {
        const RTCGeometry geometry = rtcNewGeometry(rawDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
        newBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, RTC_FORMAT_FLOAT3, data.vertices);
        newBuffer(geometry, RTC_BUFFER_TYPE_INDEX, RTC_FORMAT_UINT3, data.triangles);
        return geometry;
    }
    case Kind::Curves: {
        const RTCGeometry geometry = rtcNewGeometry(rawDevice(), RTC_GEOMETRY_TYPE_ROUND_BSPLINE_CURVE);
        std::vector<float4> points;
        for (size_t i = 0; i < data.controlPoints.size(); ++i) {
            const float3& p = data.controlPoints[i];
            points.push_back({p.x, p.y, p.z, data.radii[i]});
        }
        newBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, RTC_FORMAT_FLOAT4, points);
        newBuffer(geometry, RTC_BUFFER_TYPE_INDEX, RTC_FORMAT_UINT, data.segments);
        return geometry;
    }
    }
    return nullptr;
}

// The same primitives straight into Embree, with the scene settings the OptiX layer uses.
RTCScene rawScene(Kind kind) {
    const RTCScene embree = rtcNewScene(rawDevice());
    rtcSetSceneFlags(embree, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(embree, RTC_BUILD_QUALITY_MEDIUM);
    const RTCGeometry geometry = rawGeometry(kind);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(embree, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(embree);
    return embree;
}

void EmbreeBuild(benchmark::State& state, Kind kind) {
    for (auto _ : state) {
        const RTCScene embree = rawScene(kind);
        state.PauseTiming();
        rtcReleaseScene(embree);
        state.ResumeTiming();
    }
}

unsigned primitiveCount(Kind kind) {
    switch (kind) {
    case Kind::Spheres: return unsigned(scene().boxes.size());
    case Kind::Triangles: return unsigned(scene().triangles.size());
    case Kind::Curves: return kCurveSegments;
    }
    return 0;
}

// The process's resident bytes, with the heap's free pages handed back first.
double residentBytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

enum class Side { Optix, Embree };

struct MemoryFigures {
    double resident = 0;  // bytes per primitive
    double device = 0;    // bytes per primitive the structure's buffer is charged
};

// Resident bytes per primitive of one live structure, built with its inputs in device memory (or
// host memory for Embree) beforehand; run in a process of its own (--memory-child), so that no
// earlier build's freed memory is reused.
MemoryFigures measureResident(Kind kind, Side side) {
    const OptixBuildInput input = buildInput(kind);
    const OptixAccelBufferSizes sizes = bufferSizes(input);
    const double primitives = primitiveCount(kind);
    void* temp = nullptr;
    cudaMalloc(&temp, sizes.tempSizeInBytes);
    rawDevice();
    const double before = residentBytes();
    const double device = double(sizes.outputSizeInBytes) / primitives;
    if (side == Side::Optix) {
        void* output = buildInto(input, sizes, temp);
        const double bytes = residentBytes() - before;
        cudaFree(output);
        return {bytes / primitives, device};
    }
    const RTCScene embree = rawScene(kind);
    const double bytes = residentBytes() - before;
    rtcReleaseScene(embree);
    return {bytes / primitives, device};
}

constexpr char kMemoryChild[] = "--memory-child=";

// One measurement: a kind at a size, on one side.
struct MemoryRun {
    Kind kind;
    bool tenMillion;
};

MemoryFigures residentInChild(MemoryRun run, Side side) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return {};
    const std::string command = std::string("'") + self + "' " + kMemoryChild + std::to_string(int(run.kind)) + "," +
                                std::to_string(int(side)) + "," + std::to_string(int(run.tenMillion));
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return {};
    MemoryFigures figures;
    if (std::fscanf(child, "%lf %lf", &figures.resident, &figures.device) != 2)
        figures = {};
    pclose(child);
    return figures;
}

// Runs a --memory-child=KIND,SIDE,TEN_MILLION measurement and prints its figures; false for other
// arguments.
bool runMemoryChild(int argc, char** argv) {
    if (argc != 2 || std::strncmp(argv[1], kMemoryChild, std::strlen(kMemoryChild)) != 0)
        return false;
    int kind = 0, side = 0, tenMillion = 0;
    if (std::sscanf(argv[1] + std::strlen(kMemoryChild), "%d,%d,%d", &kind, &side, &tenMillion) != 3 || kind < 0 ||
        kind > 2 || side < 0 || side > 1 || tenMillion < 0 || tenMillion > 1)
        return false;
    if (tenMillion)
        g_size = kTenMillion;
    const MemoryFigures figures = measureResident(Kind(kind), Side(side));
    std::printf("%.2f %.2f\n", figures.resident, figures.device);
    return true;
}

void Memory(benchmark::State& state, MemoryRun run) {
    MemoryFigures ours, raw;
    for (auto _ : state) {
        ours = residentInChild(run, Side::Optix);
        raw = residentInChild(run, Side::Embree);
    }
    if (ours.resident <= 0 || raw.resident <= 0)
        state.SkipWithError("the measuring process failed");
    state.counters["optix_B/prim"] = ours.resident;
    state.counters["embree_B/prim"] = raw.resident;
    state.counters["optix/embree"] = ours.resident / raw.resident;
    state.counters["device_B/prim"] = ours.device;
}

// Prints, after the usual table, each OptiX build's time over the Embree build of its input.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (run.counters.count("optix/embree"))
                m_memory.emplace_back(run.benchmark_name(), run.counters);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* kind : {"Spheres", "Triangles", "Curves"}) {
            const auto ours = m_seconds.find(std::string("OptixBuild/") + kind + "/real_time");
            const auto raw = m_seconds.find(std::string("EmbreeBuild/") + kind + "/real_time");
            if (ours != m_seconds.end() && raw != m_seconds.end())
                std::printf("%-10s optixAccelBuild / raw Embree build: %.2f\n", kind, ours->second / raw->second);
        }
        for (const auto& [name, counters] : m_memory)
            std::printf("%-22s resident bytes per primitive: %.1f, raw Embree %.1f (%.2f); device bytes %.1f\n",
                        name.c_str(), counters.at("optix_B/prim").value, counters.at("embree_B/prim").value,
                        counters.at("optix/embree").value, counters.at("device_B/prim").value);
    }

private:
    std::map<std::string, double> m_seconds;
    std::vector<std::pair<std::string, benchmark::UserCounters>> m_memory;
};

void registerBenchmarks() {
    const std::pair<const char*, Kind> kinds[] = {
        {"Spheres", Kind::Spheres}, {"Triangles", Kind::Triangles}, {"Curves", Kind::Curves}};
    for (const auto& [name, kind] : kinds) {
        benchmark::RegisterBenchmark((std::string("OptixBuild/") + name).c_str(), OptixBuild, kind)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("EmbreeBuild/") + name).c_str(), EmbreeBuild, kind)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Memory/") + name).c_str(), Memory, MemoryRun{kind, false})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    for (const auto& [name, kind] : {kinds[0], kinds[1]})
        benchmark::RegisterBenchmark((std::string("Memory/") + name + "10M").c_str(), Memory, MemoryRun{kind, true})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (runMemoryChild(argc, argv))
        return 0;
    benchmark::Initialize(&argc, argv);
    registerBenchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
