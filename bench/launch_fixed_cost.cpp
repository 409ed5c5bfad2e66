// What a launch costs beyond its subframes, through the C interface. An empty scene (every camera
// ray misses; no traversal to speak of) at 320 x 240 and 640 x 480, one device, launches of one
// and of eight subframes alternating in each iteration:
//
//   subframe_ms = (T8 - T1) / 7   the time of one more subframe in a launch
//   fixed_ms    = T1 - subframe_ms what a launch adds once: the compile check, the parameter copy,
//                                 the shader binding table's resolution, the gather into the
//                                 image, post-processing and the readback, and the ramp-up and
//                                 tail of the worker threads in the passes that only the launch
//                                 makes (the gather's, the readback's)
//
// Medians of the iterations, so that a launch the machine's other work slowed does not count.
// The second argument is the readback mode (0: none, as the Python bench renders; 1: RGBA8, the
// library's default). With QUILLRAY_CPU_THREADS=1 the figures are processor work without the
// threads' scheduling.
#include "api_calls.h"

#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using qr7bench::check;
using qr7bench::ErrorText;

constexpr uint32_t kBatch = 8;

class EmptyScene {
public:
    EmptyScene(uint32_t width, uint32_t height, uint32_t readbackMode) {
        qr7UseLibraryDirectory();  // the programs' folder beside the library, before the instance
        ErrorText error;
        m_id = ApiCreatePathTracer(width, height, readbackMode, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                   nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                   0, 0, error);
        check(m_id != 0, "creating the path tracer", error);
        check(ApiSetMissProgram(m_id, "miss.cu::__miss__background", error) == 1, "setting the miss program", error);
        const float eye[3] = {0.0f, 0.0f, 5.0f}, target[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
        const uint32_t camera = ApiSetupCamera(m_id, "camera.cu::__raygen__pinhole", eye, target, up, 40.0f, 0.0f,
                                               0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
        check(camera != 0 && ApiSetCurrentCamera(m_id, camera, error) == 1, "setting the camera", error);
        check(ApiCompile(m_id, error) == 1, "compiling the scene", error);
    }
    ~EmptyScene() { ApiDestroyPathTracer(m_id, nullptr); }
    EmptyScene(const EmptyScene&) = delete;
    EmptyScene& operator=(const EmptyScene&) = delete;

    double launch(uint32_t subframes) { return qr7bench::timedLaunch(m_id, subframes); }

private:
    uint32_t m_id = 0;
};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void Launch(benchmark::State& state) {
    EmptyScene scene(uint32_t(state.range(0)), uint32_t(state.range(0)) * 3 / 4, uint32_t(state.range(1)));
    scene.launch(kBatch);  // warm: first-touch of the buffers, the threads started
    std::vector<double> single, batch;
    for (auto _ : state) {
        single.push_back(scene.launch(1));
        batch.push_back(scene.launch(kBatch));
        state.SetIterationTime(single.back() + batch.back());
    }
    const double one = median(single), subframe = (median(batch) - one) / (kBatch - 1);
    state.counters["launch_1_ms"] = 1e3 * one;
    state.counters["subframe_ms"] = 1e3 * subframe;
    state.counters["fixed_ms"] = 1e3 * (one - subframe);
}

BENCHMARK(Launch)
    ->ArgNames({"width", "readback"})
    ->ArgsProduct({{320, 640}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
