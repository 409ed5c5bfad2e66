// The path tracer through the C interface: 1M particles (kind 1, the sphere intersection
// program), four in five diffuse and one in five glass, in a bed over a diffuse ground, lit by a
// sphere light and two parallelogram lights under a constant sky, rendered at 512 x 512 by
// camera.cu::__raygen__pinhole.
//
// Render: samples and rays per second of launches of four subframes. The rays (radiance and
//   shadow) are counted in a separate run of the same frames by the benchmark's own image
//   (path_tracer_programs.cpp), the same path tracer whose trace logs each ray; the timed run has
//   no counter. Before measuring, the two images must render the same bits.
// ShadingVersusTraversal: one subframe with camera.ir; the same rays traced again with nothing
//   but their traversal (replay); the same rays only read (read). The three alternate within each
//   iteration. Traversal = replay - read, shading = path tracer - replay: everything the programs
//   do besides tracing (sampling, lights, BSDFs, the hit and miss programs, the sums).
// VersusEmbree: the rays per second of one subframe of the path tracer, of its replay (the
//   traversal alone, through the OptiX layer) and of the same rays traced by Embree alone on as
//   many threads (embree_replay.h) in one flat scene and with one instance per geometry (as the
//   library's scenes are), alternating; prints the path tracer and the replay over Embree alone.
//
// --particles=N renders N particles instead of 1M (the bed keeps its size).
// --mesh=N renders a mesh instead: a smooth height field of about N triangles with vertex normals
//   over 40 x 40, diffuse, lit by one small sphere light under the constant sky.
#include "api_calls.h"
#include "embree_replay.h"
#include "path_tracer_modes.h"

#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>
#include <quillray7/records.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>

namespace {

using qr7bench::check;
using qr7bench::ErrorText;
using qr7bench::TracerMode;
using quillray::float3;
using quillray::LightData;

constexpr uint32_t kWidth = 512;
constexpr uint32_t kHeight = 512;
constexpr uint32_t kSamplesPerFrame = kWidth * kHeight;
constexpr uint32_t kRenderSubframes = 4;
uint32_t g_particles = 1'000'000;
constexpr uint32_t kMaxParticles = 20'000'000;
uint32_t g_meshTriangles = 0;  // 0: the particle scene
constexpr uint32_t kMaxMeshTriangles = 20'000'000;
constexpr uint32_t kGlassEvery = 5;
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

// ---- The scene.

uint32_t createTracer() {
    const char* float3Names[] = {"ambient_color", "bg_color"};
    const float float3Values[] = {0.25f, 0.3f, 0.4f, 0.25f, 0.3f, 0.4f};
    ErrorText error;
    const uint32_t id = ApiCreatePathTracer(kWidth, kHeight, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                            nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, float3Names,
                                            float3Values, 2, nullptr, 0, 0, error);
    check(id != 0, "creating the path tracer", error);
    ErrorText missError;
    check(ApiSetMissProgram(id, "miss.cu::__miss__ambient", missError) == 1, "setting the miss program", missError);
    return id;
}

struct MaterialDescription {
    const char* radiance;  // closest-hit programs
    const char* occlusion;
    float3 colour;
    float roughness;
    float3 refractionIndex;
};

const MaterialDescription kGround{"diffuse.cu::__closesthit__diffuse", "diffuse.cu::__closesthit__occlusion",
                                  {0.5f, 0.5f, 0.45f}, 0.0f, {1.41f, 1.41f, 1.41f}};
const MaterialDescription kClay{"diffuse.cu::__closesthit__diffuse", "diffuse.cu::__closesthit__occlusion",
                                {0.75f, 0.45f, 0.25f}, 0.4f, {1.41f, 1.41f, 1.41f}};
const MaterialDescription kGlass{"dielectric.cu::__closesthit__dielectric", "dielectric.cu::__closesthit__occlusion",
                                 {1.0f, 1.0f, 1.0f}, 0.0f, {1.5f, 1.5f, 1.5f}};

uint32_t material(uint32_t tracer, const MaterialDescription& description) {
    const char* floatNames[] = {"base_roughness"};
    const char* float3Names[] = {"base_color", "refraction_index"};
    const float3 float3Values[] = {description.colour, description.refractionIndex};
    ErrorText error;
    const uint32_t id = ApiSetupMaterial(tracer, description.radiance, description.occlusion, nullptr, nullptr, 0,
                                         floatNames, &description.roughness, 1, float3Names, &float3Values[0].x, 2,
                                         nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    check(id != 0, "creating a material", error);
    return id;
}

struct Particles {
    std::vector<float3> centres;
    std::vector<float> radii;
};

// A bed 0.4 deep over 60 x 60, radii 0.02 to 0.06; every kGlassEvery-th particle into `glass`.
void scatterParticles(Particles& diffuse, Particles& glass) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-30.0f, 30.0f), unit(0.0f, 1.0f);
    for (uint32_t i = 0; i < g_particles; ++i) {
        Particles& set = i % kGlassEvery == 0 ? glass : diffuse;
        const float radius = 0.02f + 0.04f * unit(random);
        const float x = across(random), z = across(random);
        set.centres.push_back({x, radius + 0.4f * unit(random), z});
        set.radii.push_back(radius);
    }
}

void addParticles(uint32_t tracer, const Particles& particles, uint32_t materialId) {
    const uint32_t ids[] = {0, 4}, sizes[] = {sizeof(float3), sizeof(float)};
    const void* data[] = {particles.centres.data(), particles.radii.data()};
    ErrorText error;
    const uint32_t geometry = ApiSetupPrimitivesGeometry(tracer, quillray::KindParticleSet,
                                                         "primitives.cu::__intersection__sphere", ids, sizes, 2,
                                                         materialId, error);
    check(geometry != kNoGeometry, "creating the particles", error);
    check(ApiUploadGeometryBuffers(tracer, geometry, static_cast<uint32_t>(particles.radii.size()), ids, data, 2,
                                   error) == 1,
          "uploading the particles", error);
}

const float3 kGroundVertices[] = {
    {-60.0f, 0.0f, -60.0f}, {60.0f, 0.0f, -60.0f}, {60.0f, 0.0f, 60.0f}, {-60.0f, 0.0f, 60.0f}};
const uint32_t kGroundFaces[] = {0, 2, 1, 0, 3, 2};

void addGround(uint32_t tracer, uint32_t materialId) {
    const float3* vertices = kGroundVertices;
    const uint32_t* faces = kGroundFaces;
    const uint32_t ids[] = {0, 2}, sizes[] = {sizeof(float3), 3 * sizeof(uint32_t)};
    ErrorText error;
    const uint32_t geometry = ApiSetupTrianglesGeometry(tracer, quillray::KindMesh, ids, sizes, 2, materialId, error);
    check(geometry != kNoGeometry, "creating the ground", error);
    check(ApiUploadGeometryMeshFaces(tracer, geometry, vertices, 4, faces, 2, error) == 1, "uploading the ground",
          error);
}

// A height field over 40 x 40 with its vertex normals: gentle hills that fill the view.
struct HeightField {
    std::vector<float3> vertices;
    std::vector<float3> normals;
    std::vector<uint32_t> faces;  // three vertex indices per triangle; the normals share them

    // The side of the grid whose 2 (side - 1)^2 triangles are nearest `triangles`.
    explicit HeightField(uint32_t triangles) {
        const uint32_t side = std::max(2u, uint32_t(std::lround(std::sqrt(triangles / 2.0))) + 1);
        constexpr float kExtent = 40.0f;
        const float step = kExtent / float(side - 1);
        for (uint32_t row = 0; row < side; ++row)
            for (uint32_t column = 0; column < side; ++column) {
                const float x = -0.5f * kExtent + step * float(column), z = -0.5f * kExtent + step * float(row);
                vertices.push_back({x, height(x, z), z});
                normals.push_back(normal(x, z));
            }
        for (uint32_t row = 0; row + 1 < side; ++row)
            for (uint32_t column = 0; column + 1 < side; ++column) {
                const uint32_t v = row * side + column;
                faces.insert(faces.end(), {v, v + side + 1, v + 1, v, v + side, v + side + 1});
            }
    }
    uint32_t triangleCount() const { return uint32_t(faces.size() / 3); }

private:
    static float height(float x, float z) { return 0.6f * std::sin(0.35f * x) * std::cos(0.3f * z) + 0.02f * x; }
    // The unit normal of y = height(x, z): (-dh/dx, 1, -dh/dz), normalised.
    static float3 normal(float x, float z) {
        const float dx = 0.21f * std::cos(0.35f * x) * std::cos(0.3f * z) + 0.02f;
        const float dz = -0.18f * std::sin(0.35f * x) * std::sin(0.3f * z);
        const float length = std::sqrt(dx * dx + 1.0f + dz * dz);
        return {-dx / length, 1.0f / length, -dz / length};
    }
};

void addHeightField(uint32_t tracer, const HeightField& field, uint32_t materialId) {
    const uint32_t ids[] = {0, 2, 3, 4}, sizes[] = {sizeof(float3), 3 * sizeof(uint32_t), sizeof(float3),
                                                    3 * sizeof(uint32_t)};
    ErrorText error;
    const uint32_t geometry = ApiSetupTrianglesGeometry(tracer, quillray::KindMesh, ids, sizes, 4, materialId, error);
    check(geometry != kNoGeometry, "creating the height field", error);
    const auto vertexCount = uint32_t(field.vertices.size());
    check(ApiUploadGeometryMeshFaces(tracer, geometry, field.vertices.data(), vertexCount, field.faces.data(),
                                     field.triangleCount(), error) == 1,
          "uploading the height field", error);
    check(ApiUploadGeometryMeshNormals(tracer, geometry, field.normals.data(), vertexCount, field.faces.data(),
                                       field.triangleCount(), error) == 1,
          "uploading the height field's normals", error);
}

void addMeshLight(uint32_t tracer) {
    const LightData light{quillray::LIGHT_SPHERE, 0, {-3.0f, 6.0f, 2.0f}, 0.3f, {}, 400.0f, {}, 0.0f,
                          {1.0f, 0.9f, 0.8f}, {}};
    check(ApiSetupLights(tracer, &light, 1) == 1, "setting the light");
}

// Fields: kind, flags, position, radius, u, intensity, v, padding, colour, reserved. The
// parallelogram lights face down: u x v points along -y.
void addLights(uint32_t tracer) {
    using quillray::LIGHT_PARALLELOGRAM;
    using quillray::LIGHT_SPHERE;
    const LightData lights[] = {
        {LIGHT_SPHERE, 0, {-3.0f, 6.0f, 2.0f}, 0.8f, {}, 60.0f, {}, 0.0f, {1.0f, 0.85f, 0.7f}, {}},
        {LIGHT_PARALLELOGRAM, 0, {2.0f, 5.0f, -3.0f}, 0.0f, {2.0f, 0.0f, 0.0f}, 12.0f, {0.0f, 0.0f, 2.0f}, 0.0f,
         {0.7f, 0.8f, 1.0f}, {}},
        {LIGHT_PARALLELOGRAM, 0, {-6.0f, 4.0f, -6.0f}, 0.0f, {1.5f, 0.0f, 0.0f}, 12.0f, {0.0f, 0.0f, 1.5f}, 0.0f,
         {1.0f, 1.0f, 0.9f}, {}},
    };
    check(ApiSetupLights(tracer, lights, 3) == 1, "setting the lights");
}

// The views the benchmark renders through: camera.ir's pinhole and the modes of its own image.
enum class View { PathTracer, Record, Replay, Read };

struct CameraProgram {
    const char* name;
    float value1;
};

constexpr CameraProgram kViews[] = {
    {"camera.cu::__raygen__pinhole", 0.0f},
    {"qr7bench_path_tracer.cu::__raygen__bench", float(int(TracerMode::Record))},
    {"qr7bench_path_tracer.cu::__raygen__bench", float(int(TracerMode::Replay))},
    {"qr7bench_path_tracer.cu::__raygen__bench", float(int(TracerMode::Read))},
};

uint32_t addCamera(uint32_t tracer, const CameraProgram& program) {
    const float eye[3] = {0.0f, 4.0f, 10.0f}, target[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    const uint32_t camera = ApiSetupCamera(tracer, program.name, eye, target, up, 45.0f, 0.0f, program.value1, 1.0f,
                                           0.0f, 0.0f, 1.0f, 0, nullptr, 0);
    check(camera != 0, "creating a camera");
    return camera;
}

class BenchScene {
public:
    BenchScene() : m_id(createTracer()) {
        if (g_meshTriangles != 0) {
            m_field = std::make_unique<HeightField>(g_meshTriangles);
            addHeightField(m_id, *m_field, material(m_id, kClay));
            addMeshLight(m_id);
        } else {
            scatterParticles(m_diffuse, m_glass);
            addGround(m_id, material(m_id, kGround));
            addParticles(m_id, m_diffuse, material(m_id, kClay));
            addParticles(m_id, m_glass, material(m_id, kGlass));
            addLights(m_id);
        }
        for (size_t view = 0; view < std::size(kViews); ++view)
            m_cameras[view] = addCamera(m_id, kViews[view]);
    }
    ~BenchScene() { ApiDestroyPathTracer(m_id, nullptr); }
    BenchScene(const BenchScene&) = delete;
    BenchScene& operator=(const BenchScene&) = delete;

    uint32_t id() const { return m_id; }

    // The same primitives for Embree alone, built on first use.
    const qr7bench::EmbreeReplay& embree(qr7bench::EmbreeReplay::Layout layout) {
        std::unique_ptr<qr7bench::EmbreeReplay>& replay = m_embree[int(layout)];
        if (!replay) {
            replay = std::make_unique<qr7bench::EmbreeReplay>(layout);
            if (m_field) {
                replay->addTriangles(&m_field->vertices[0].x, m_field->vertices.size(), m_field->faces.data(),
                                     m_field->triangleCount());
            } else {
                replay->addTriangles(&kGroundVertices[0].x, std::size(kGroundVertices), kGroundFaces,
                                     std::size(kGroundFaces) / 3);
                for (const Particles* set : {&m_diffuse, &m_glass})
                    replay->addSpheres(&set->centres[0].x, set->radii.data(), set->radii.size());
            }
            replay->commit();
        }
        return *replay;
    }

    // Renders through `view` from now on; the pipeline is rebuilt here, not in a timed launch.
    void use(View view) {
        ErrorText error;
        check(ApiSetCurrentCamera(m_id, m_cameras[int(view)], error) == 1, "setting the camera", error);
        ErrorText compileError;
        check(ApiCompile(m_id, compileError) == 1, "compiling the scene", compileError);
    }

    double launch(uint32_t subframes) { return qr7bench::timedLaunch(m_id, subframes); }
    std::vector<float> image(uint32_t (*get)(uint32_t, void**, uint32_t*, char*)) const {
        return qr7bench::imageOf(m_id, get);
    }

private:
    uint32_t m_id;
    uint32_t m_cameras[std::size(kViews)] = {};
    Particles m_diffuse, m_glass;
    std::unique_ptr<HeightField> m_field;  // the mesh scene's instead of the particles
    std::unique_ptr<qr7bench::EmbreeReplay> m_embree[2];  // by layout
};

BenchScene& scene() {
    static BenchScene built;
    return built;
}

// ---- The rays, counted by the recording image over the frames a benchmark renders.

struct RayCounts {
    double radiance = 0;
    double shadow = 0;
    double total() const { return radiance + shadow; }
};

// The recording image's log, handed over when it starts recording, and the benchmark's copy of
// its last recorded frame (the image may be unloaded later).
const qr7bench::RayLog* g_imageRayLog = nullptr;
qr7bench::RayLog g_frameRayLog;

RayCounts g_renderRays;  // the kRenderSubframes frames of Render
RayCounts g_frameRays;   // the first frame, which ShadingVersusTraversal renders

// The albedo image of a recording launch holds each pixel's mean counts per subframe.
RayCounts recordedCounts(uint32_t subframes) {
    const std::vector<float> counts = scene().image(ApiGetAlbedoBuffer);
    RayCounts sum;
    for (size_t i = 0; i < counts.size(); i += 4) {
        sum.radiance += counts[i] * subframes;
        sum.shadow += counts[i + 1] * subframes;
    }
    return sum;
}

unsigned differingPixels(const std::vector<float>& a, const std::vector<float>& b) {
    unsigned differing = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        differing += std::memcmp(&a[i], &b[i], 4 * sizeof(float)) != 0;
    return differing;
}

// Records `subframes` frames, counting their rays; the recording image must render what camera.ir
// renders, or its counts and rays are not those of the timed launches.
RayCounts recordFrames(uint32_t subframes) {
    BenchScene& bench = scene();
    bench.use(View::PathTracer);
    bench.launch(subframes);
    const std::vector<float> rendered = bench.image(ApiGetRawOutputBuffer);
    bench.use(View::Record);
    bench.launch(subframes);
    const unsigned differing = differingPixels(rendered, bench.image(ApiGetRawOutputBuffer));
    const RayCounts counts = recordedCounts(subframes);
    std::printf("%u subframe(s): %.0f radiance and %.0f shadow rays, %.2f rays per sample; %u of %u pixels differ "
                "from camera.ir's\n",
                subframes, counts.radiance, counts.shadow, counts.total() / (double(kSamplesPerFrame) * subframes),
                differing, kSamplesPerFrame);
    if (differing != 0)
        std::printf("warning: the recording image does not render what camera.ir renders\n");
    return counts;
}

// The frame of ShadingVersusTraversal is recorded last: the log holds the rays it replays.
void countRays() {
    check(ApiSetSaveAlbedoState(scene().id(), 1) == 1, "saving the albedo");
    g_renderRays = recordFrames(kRenderSubframes);
    g_frameRays = recordFrames(1);
    check(ApiSetSaveAlbedoState(scene().id(), 0) == 1, "not saving the albedo");
    check(g_imageRayLog != nullptr, "receiving the recorded rays");
    g_frameRayLog = *g_imageRayLog;
}

// ---- The measurements.

void Render(benchmark::State& state) {
    BenchScene& bench = scene();
    bench.use(View::PathTracer);
    double seconds = 0;
    for (auto _ : state) {
        const double launch = bench.launch(kRenderSubframes);
        seconds += launch;
        state.SetIterationTime(launch);
    }
    const double iterations = double(state.iterations());
    state.counters["samples/s"] = double(kSamplesPerFrame) * kRenderSubframes * iterations / seconds;
    state.counters["Mrays/s"] = 1e-6 * g_renderRays.total() * iterations / seconds;
    state.counters["radiance_Mrays/s"] = 1e-6 * g_renderRays.radiance * iterations / seconds;
    state.counters["shadow_Mrays/s"] = 1e-6 * g_renderRays.shadow * iterations / seconds;
}

double secondsOf(View view) {
    scene().use(view);
    return scene().launch(1);
}

void ShadingVersusTraversal(benchmark::State& state) {
    double pathTracer = 0, replay = 0, read = 0;
    for (auto _ : state) {
        const double rendered = secondsOf(View::PathTracer);
        const double traced = secondsOf(View::Replay);
        const double readOnly = secondsOf(View::Read);
        pathTracer += rendered;
        replay += traced;
        read += readOnly;
        state.SetIterationTime(rendered + traced + readOnly);
    }
    const double perIteration = 1e3 / double(state.iterations());
    const double traversal = (replay - read) * perIteration, shading = (pathTracer - replay) * perIteration;
    state.counters["path_tracer_ms"] = pathTracer * perIteration;
    state.counters["replay_ms"] = replay * perIteration;
    state.counters["read_ms"] = read * perIteration;
    state.counters["traversal_ms"] = traversal;
    state.counters["shading_ms"] = shading;
    state.counters["shading/traversal"] = shading / traversal;
    state.counters["Mrays/s"] = 1e-3 * g_frameRays.total() / (pathTracer * perIteration);
}

// The library's worker threads: QUILLRAY_CPU_THREADS, at most the CPUs of the affinity mask.
int workerThreads() {
    cpu_set_t mask;
    const int allowed = sched_getaffinity(0, sizeof(mask), &mask) == 0 ? CPU_COUNT(&mask) : 1;
    const char* setting = std::getenv("QUILLRAY_CPU_THREADS");
    const int wanted = setting ? std::atoi(setting) : 0;
    return wanted > 0 && wanted < allowed ? wanted : allowed;
}

double secondsOfEmbree(qr7bench::EmbreeReplay::Layout layout, int threads) {
    const qr7bench::EmbreeReplay& embree = scene().embree(layout);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(embree.trace(g_frameRayLog, threads));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void VersusEmbree(benchmark::State& state) {
    using Layout = qr7bench::EmbreeReplay::Layout;
    const int threads = workerThreads();
    secondsOfEmbree(Layout::Flat, threads);  // builds the scenes
    secondsOfEmbree(Layout::Instanced, threads);
    double pathTracer = 0, replay = 0, flat = 0, instanced = 0;
    for (auto _ : state) {
        const double rendered = secondsOf(View::PathTracer);
        const double traced = secondsOf(View::Replay);
        const double rawFlat = secondsOfEmbree(Layout::Flat, threads);
        const double rawInstanced = secondsOfEmbree(Layout::Instanced, threads);
        pathTracer += rendered;
        replay += traced;
        flat += rawFlat;
        instanced += rawInstanced;
        state.SetIterationTime(rendered + traced + rawFlat + rawInstanced);
    }
    const double rays = g_frameRays.total() * double(state.iterations());
    state.counters["threads"] = threads;
    state.counters["particles"] = g_meshTriangles != 0 ? 0 : g_particles;
    state.counters["triangles"] = g_meshTriangles;
    state.counters["path_tracer_Mrays/s"] = 1e-6 * rays / pathTracer;
    state.counters["replay_Mrays/s"] = 1e-6 * rays / replay;
    state.counters["embree_Mrays/s"] = 1e-6 * rays / flat;
    state.counters["embree_instanced_Mrays/s"] = 1e-6 * rays / instanced;
    state.counters["path_tracer/embree"] = flat / pathTracer;
    state.counters["replay/embree"] = flat / replay;
    state.counters["replay/embree_instanced"] = instanced / replay;
}

// Prints, after the usual table, where a subframe's time goes.
class SplitReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.counters.count("shading/traversal"))
                m_split = run.counters;
            if (run.counters.count("path_tracer/embree"))
                m_versus = run.counters;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!m_versus.empty())
            std::printf("%s, %.0f threads: rays per second of the path tracer / Embree alone %.2f; of its "
                        "traversal through the OptiX layer / Embree alone %.2f, / Embree alone with one instance per "
                        "geometry %.2f\n",
                        sceneName().c_str(), m_versus.at("threads").value,
                        m_versus.at("path_tracer/embree").value, m_versus.at("replay/embree").value,
                        m_versus.at("replay/embree_instanced").value);
        if (m_split.empty())
            return;
        std::printf("one subframe: path tracer %.1f ms = traversal %.1f ms + shading %.1f ms + the rest %.1f ms; "
                    "shading / traversal %.2f (target < 1)\n",
                    value("path_tracer_ms"), value("traversal_ms"), value("shading_ms"), value("read_ms"),
                    value("shading/traversal"));
    }

private:
    double value(const char* name) const { return m_split.at(name).value; }
    std::string sceneName() const {
        const double triangles = m_versus.at("triangles").value;
        if (triangles != 0)
            return "a height field of about " + std::to_string(uint64_t(triangles)) + " triangles";
        return std::to_string(uint64_t(m_versus.at("particles").value)) + " particles";
    }

    benchmark::UserCounters m_split;
    benchmark::UserCounters m_versus;
};

// Takes --particles=N and --mesh=N out of the arguments.
void readSceneOptions(int& argc, char** argv) {
    constexpr std::string_view kParticles = "--particles=", kMesh = "--mesh=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(kParticles))
            g_particles = uint32_t(std::strtoul(argv[i] + kParticles.size(), nullptr, 10));
        else if (argument.starts_with(kMesh))
            g_meshTriangles = uint32_t(std::min<unsigned long>(std::strtoul(argv[i] + kMesh.size(), nullptr, 10),
                                                               kMaxMeshTriangles + 1));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    check(g_particles >= kGlassEvery && g_particles <= kMaxParticles, "reading --particles (5 to 20M)");
    check(g_meshTriangles <= kMaxMeshTriangles, "reading --mesh (up to 20M)");
}

}  // namespace

// The recording image calls this when it starts recording (path_tracer_modes.h).
extern "C" __attribute__((visibility("default"))) void qr7bench_receive_ray_log(const qr7bench::RayLog* log) {
    g_imageRayLog = log;
}

int main(int argc, char** argv) {
    readSceneOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    qr7UseLibraryDirectory();
    check(ApiGetDeviceCount() > 0, "finding a device");
    countRays();
    benchmark::RegisterBenchmark("PathTracer/Render", Render)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("PathTracer/ShadingVersusTraversal", ShadingVersusTraversal)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("PathTracer/VersusEmbree", VersusEmbree)->Unit(benchmark::kMillisecond)->UseManualTime();
    SplitReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
