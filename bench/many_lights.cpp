// Many lights: a diffuse ground under N small emissive spheres (N = 1 to 100k), their total
// intensity and the part of the view they cover the same for every N, rendered at 128 x 128 by
// camera.cu::__raygen__pinhole with next-event estimation through the light tree.
//
// SamplesPerSecond/N: launches of four subframes; cost_vs_one_light is the processor time per
//   sample over that of the scene with one emitter, measured in the same run (the least of five
//   launches each, as other work on the machine moves wall times), and unsampled_vs_one_light the
//   same with emissive_sampling 0: the share of the spheres as geometry (traversal, hits).
// Noise/N: the RMS relative error per pixel after 16 samples, against a reference of 1024
//   samples, for the light tree (light_tree 1) and for uniform selection over the same emitters
//   (light_tree 0); tree_over_uniform below 1 means the tree is less noisy at equal samples.
#include "api_calls.h"

#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>
#include <quillray7/records.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

using qr7bench::check;
using qr7bench::ErrorText;
using quillray::float3;

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 128;
constexpr uint32_t kSubframes = 4;
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;
constexpr float kTotalIntensity = 40.0f;  // radiance x pi r^2, summed over the spheres

// 0.02 up to 1000 spheres, then smaller, so that the camera sees them cover the same small part
// of the ground (about 0.1 %) and paths end on them no more often.
float radiusOf(uint32_t count) { return 0.02f * std::sqrt(1000.0f / float(std::max(count, 1000u))); }

uint32_t material(uint32_t tracer, const char* program, float3 colour, float emission, int32_t flags) {
    const std::string occlusion = std::string(program).substr(0, std::string(program).find("::")) +
                                  "::__closesthit__occlusion";
    const char* intNames[] = {"flags"};
    const char* floatNames[] = {"light_emission"};
    const char* float3Names[] = {"base_color"};
    ErrorText error;
    const uint32_t id = ApiSetupMaterial(tracer, program, occlusion.c_str(), intNames, &flags, 1, floatNames,
                                         &emission, 1, float3Names, &colour.x, 1, nullptr, nullptr, 0, nullptr, 0,
                                         nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    check(id != 0, "creating a material", error);
    return id;
}

void addGround(uint32_t tracer) {
    const uint32_t ground = material(tracer, "diffuse.cu::__closesthit__diffuse", {0.5f, 0.5f, 0.5f}, 0.0f, 2);
    const float3 vertices[] = {
        {-20.0f, 0.0f, -20.0f}, {20.0f, 0.0f, -20.0f}, {20.0f, 0.0f, 20.0f}, {-20.0f, 0.0f, 20.0f}};
    const uint32_t faces[] = {0, 2, 1, 0, 3, 2};
    const uint32_t ids[] = {0, 2}, sizes[] = {sizeof(float3), 3 * sizeof(uint32_t)};
    ErrorText error;
    const uint32_t geometry = ApiSetupTrianglesGeometry(tracer, quillray::KindMesh, ids, sizes, 2, ground, error);
    check(geometry != kNoGeometry, "creating the ground", error);
    check(ApiUploadGeometryMeshFaces(tracer, geometry, vertices, 4, faces, 2, error) == 1, "uploading the ground",
          error);
}

// Hidden from the camera (flags 3: hidden, two-sided): the image is the ground and the light it
// receives, whose noise the benchmark measures.
void addEmitters(uint32_t tracer, uint32_t count) {
    const float radius = radiusOf(count);
    const float radiance = kTotalIntensity / (float(count) * std::numbers::pi_v<float> * radius * radius);
    const uint32_t glow = material(tracer, "emissive.cu::__closesthit__emissive", {1.0f, 0.9f, 0.8f}, radiance, 3);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> across(-6.0f, 6.0f), height(0.2f, 2.5f);
    std::vector<float3> centres(count);
    for (float3& centre : centres)
        centre = {across(random), height(random), across(random)};
    const std::vector<float> radii(count, radius);
    const uint32_t ids[] = {0, 4}, sizes[] = {sizeof(float3), sizeof(float)};
    const void* data[] = {centres.data(), radii.data()};
    ErrorText error;
    const uint32_t geometry = ApiSetupPrimitivesGeometry(tracer, quillray::KindParticleSet,
                                                         "primitives.cu::__intersection__sphere", ids, sizes, 2, glow,
                                                         error);
    check(geometry != kNoGeometry, "creating the emitters", error);
    check(ApiUploadGeometryBuffers(tracer, geometry, count, ids, data, 2, error) == 1, "uploading the emitters", error);
}

class Scene {
public:
    explicit Scene(uint32_t emitters) {
        const char* float3Names[] = {"ambient_color", "bg_color"};
        const float float3Values[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        ErrorText error;
        m_id = ApiCreatePathTracer(kWidth, kHeight, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                   nullptr, nullptr, 0, nullptr, nullptr, 0, float3Names, float3Values, 2, nullptr, 0,
                                   0, error);
        check(m_id != 0, "creating the path tracer", error);
        check(ApiSetMissProgram(m_id, "miss.cu::__miss__background", error) == 1, "setting the miss program", error);
        addGround(m_id);
        addEmitters(m_id, emitters);
        const float eye[3] = {0.0f, 7.0f, 9.0f}, target[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
        const uint32_t camera = ApiSetupCamera(m_id, "camera.cu::__raygen__pinhole", eye, target, up, 45.0f, 0.0f,
                                               0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
        check(camera != 0 && ApiSetCurrentCamera(m_id, camera, error) == 1, "setting the camera", error);
        compile();
    }
    ~Scene() { ApiDestroyPathTracer(m_id, nullptr); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void selectWithTree(bool tree) { setVariable("light_tree", tree ? 1 : 0); }
    void sampleEmitters(bool sample) { setVariable("emissive_sampling", sample ? 1 : 0); }

    double launch(uint32_t subframes) { return qr7bench::timedLaunch(m_id, subframes); }
    std::vector<float> image() const { return qr7bench::imageOf(m_id, ApiGetRawOutputBuffer); }

private:
    void setVariable(const char* name, int32_t value) {
        check(ApiUpdateVariables(m_id, &name, &value, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                 nullptr, nullptr, 0, nullptr, nullptr, 0) == 1,
              "setting a scene variable");
        compile();
    }

    void compile() {
        ErrorText error;
        check(ApiCompile(m_id, error) == 1, "compiling the scene", error);
    }

    uint32_t m_id = 0;
};

Scene& sceneOf(uint32_t emitters) {
    static std::map<uint32_t, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& scene = scenes[emitters];
    if (!scene)
        scene = std::make_unique<Scene>(emitters);
    return *scene;
}

// Processor seconds of every thread of the process: on a shared machine they measure the work
// of a launch better than the time it takes.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The least processor time per sample of a few launches.
double secondsPerSample(Scene& scene) {
    scene.launch(kSubframes);  // warm
    double best = INFINITY;
    for (int i = 0; i < 5; ++i) {
        const double start = processorSeconds();
        scene.launch(kSubframes);
        best = std::fmin(best, processorSeconds() - start);
    }
    return best / (double(kWidth) * kHeight * kSubframes);
}

void SamplesPerSecond(benchmark::State& state) {
    Scene& scene = sceneOf(static_cast<uint32_t>(state.range(0)));
    scene.selectWithTree(true);
    double seconds = 0;
    for (auto _ : state) {
        const double launch = scene.launch(kSubframes);
        seconds += launch;
        state.SetIterationTime(launch);
    }
    const double samples = double(kWidth) * kHeight * kSubframes * double(state.iterations());
    state.counters["samples/s"] = samples / seconds;
    // Processor times of the two scenes measured one after the other.
    const double sampled = secondsPerSample(scene);
    const double oneLight = secondsPerSample(sceneOf(1));
    state.counters["cost_vs_one_light"] = sampled / oneLight;
    // The same geometry with its emitters left to the BSDF samples: what the spheres cost as
    // geometry, whatever samples them.
    scene.sampleEmitters(false);
    state.counters["unsampled_vs_one_light"] = secondsPerSample(scene) / oneLight;
    scene.sampleEmitters(true);
}

// RMS relative error of the red channel over the pixels the reference shows lit.
double rmsError(const std::vector<float>& image, const std::vector<float>& reference) {
    double sum = 0;
    size_t lit = 0;
    for (size_t i = 0; i < reference.size(); i += 4) {
        if (!(reference[i] > 1e-4f))
            continue;
        sum += std::pow(image[i] / reference[i] - 1.0, 2.0);
        ++lit;
    }
    return lit ? std::sqrt(sum / double(lit)) : 0.0;
}

void Noise(benchmark::State& state) {
    Scene& scene = sceneOf(static_cast<uint32_t>(state.range(0)));
    scene.selectWithTree(true);
    scene.launch(1024);
    const std::vector<float> reference = scene.image();
    double tree = 0, uniform = 0;
    for (auto _ : state) {
        scene.selectWithTree(true);
        const double treeSeconds = scene.launch(16);
        tree = rmsError(scene.image(), reference);
        scene.selectWithTree(false);
        const double uniformSeconds = scene.launch(16);
        uniform = rmsError(scene.image(), reference);
        state.SetIterationTime(treeSeconds + uniformSeconds);
    }
    scene.selectWithTree(true);
    state.counters["rms_tree"] = tree;
    state.counters["rms_uniform"] = uniform;
    state.counters["tree_over_uniform"] = tree / uniform;
}

constexpr int64_t kCounts[] = {1, 10, 100, 1'000, 10'000, 100'000};

void counts(benchmark::internal::Benchmark* benchmark) {
    for (const int64_t count : kCounts)
        benchmark->Arg(count);
}

BENCHMARK(SamplesPerSecond)->Apply(counts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Noise)->Apply(counts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qr7UseLibraryDirectory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
