// The CPU device's denoiser on a synthetic 1024 x 1024 scene (tests/cpu/denoiser): first the
// quality table (PSNR of the noisy image against the clean one, the gain of each guide set and the
// contrast kept across surface boundaries, at 1 to 1024 samples per pixel), then the time of
// optixDenoiserInvoke for each guide set, and at the end the milliseconds per megapixel, each
// beside its ratio to a separable 5 x 5 blur of the same image on the same worker threads, timed
// in the same run (a yardstick that moves with the machine's load).
#include "synthetic_scene.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/kernel.h>
#include <qr7cpu/optix.h>
#include <qr7cpu/runtime.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" qr7cpu::OptixQueryFunctionTableFn optixQueryFunctionTable;

namespace {

using namespace qr7cpu;
using qr7test::SyntheticScene;

constexpr unsigned kSide = 1024;
// 1024 * 1024 / 1e6 = 1.048576, so an invocation of 52.4 ms is reported as 50.0 ms per megapixel.
constexpr double kMegapixels = double(kSide) * kSide / 1e6;

// Filled once, on the first call. The size passed along with the ABI version tells the callee how
// large a table the caller has.
const OptixFunctionTable& optix() {
    static const OptixFunctionTable table = [] {
        OptixFunctionTable filled{};
        optixQueryFunctionTable(OPTIX_ABI_VERSION, 0, nullptr, nullptr, &filled, sizeof(filled));
        return filled;
    }();
    return table;
}

// The caller owns the copy and releases it with cudaFree; the scene's guides are kept for the
// whole process.
CUdeviceptr deviceCopy(const std::vector<float4>& pixels) {
    void* memory = nullptr;
    cudaMalloc(&memory, pixels.size() * sizeof(float4));
    cudaMemcpy(memory, pixels.data(), pixels.size() * sizeof(float4), cudaMemcpyHostToDevice);
    return reinterpret_cast<CUdeviceptr>(memory);
}

// Describes tightly packed pixels: a row takes 1024 * 16 = 16,384 bytes, and `data` must hold
// kSide rows of that length.
OptixImage2D image(CUdeviceptr data) {
    return {data, kSide, kSide, kSide * unsigned(sizeof(float4)), unsigned(sizeof(float4)), OPTIX_PIXEL_FORMAT_FLOAT4};
}

struct GuideSet {
    const char* name;
    OptixDenoiserOptions options;
};
// The position in this array is the guide set number that denoise, the quality table and the
// registered benchmarks use, and it also indexes m_denoisers. The names become part of the
// benchmark names.
constexpr GuideSet kGuideSets[] = {{"none", {0, 0}}, {"albedo", {1, 0}}, {"albedo+normal", {1, 1}}};

// The scene's guides in device memory and one set-up denoiser per guide set, made once.
class Denoisers {
public:
    // The first call does all the setup. It comes from printQualityTable, before the benchmarks
    // run, so no timing includes it.
    static Denoisers& instance() {
        static auto* denoisers = new Denoisers;  // lives until the process exits
        return *denoisers;
    }

    const SyntheticScene& scene() const { return m_scene; }

    // Denoises `input` (device memory) into `output` with the guide set's denoiser.
    void denoise(unsigned guideSet, CUdeviceptr input, CUdeviceptr output) const {
        const Denoiser& denoiser = m_denoisers[guideSet];
        // Guides the set does not use stay zeroed, matching the options the denoiser was created
        // with.
        OptixDenoiserGuideLayer guides{};
        if (kGuideSets[guideSet].options.guideAlbedo)
            guides.albedo = image(m_albedo);
        if (kGuideSets[guideSet].options.guideNormal)
            guides.normal = image(m_normal);
        OptixDenoiserLayer layer{};
        layer.input = image(input);
        layer.output = image(output);
        const OptixDenoiserParams params{};
        // The image goes through as one tile at offset 0, 0, which is why the scratch size without
        // overlap is enough. Although this method is const, the denoiser works in the set's
        // scratch memory, so two calls for one set must not overlap.
        optix().optixDenoiserInvoke(denoiser.handle, nullptr, &params, denoiser.state, denoiser.sizes.stateSizeInBytes,
                                    &guides, &layer, 1, 0, 0, denoiser.scratch,
                                    denoiser.sizes.withoutOverlapScratchSizeInBytes);
    }

private:
    // State is prepared by the setup call and needed by later invocations; scratch is working
    // memory that each of them may overwrite.
    struct Denoiser {
        OptixDenoiser handle = nullptr;
        OptixDenoiserSizes sizes{};
        CUdeviceptr state = 0;
        CUdeviceptr scratch = 0;
    };

    Denoisers()
        : m_scene(qr7test::makeScene(kSide, kSide)), m_albedo(deviceCopy(m_scene.albedo)),
          m_normal(deviceCopy(m_scene.normal)) {
        optix().optixDeviceContextCreate(nullptr, nullptr, &m_context);
        for (const GuideSet& set : kGuideSets)
            m_denoisers.push_back(create(set.options));
    }

    // The order is fixed: the sizes can be asked only of a created denoiser, and setup needs both
    // buffers allocated at those sizes.
    Denoiser create(const OptixDenoiserOptions& options) const {
        Denoiser denoiser;
        optix().optixDenoiserCreate(m_context, OPTIX_DENOISER_MODEL_KIND_LDR, &options, &denoiser.handle);
        optix().optixDenoiserComputeMemoryResources(denoiser.handle, kSide, kSide, &denoiser.sizes);
        cudaMalloc(reinterpret_cast<void**>(&denoiser.state), denoiser.sizes.stateSizeInBytes);
        cudaMalloc(reinterpret_cast<void**>(&denoiser.scratch), denoiser.sizes.withoutOverlapScratchSizeInBytes);
        optix().optixDenoiserSetup(denoiser.handle, nullptr, kSide, kSide, denoiser.state,
                                   denoiser.sizes.stateSizeInBytes, denoiser.scratch,
                                   denoiser.sizes.withoutOverlapScratchSizeInBytes);
        return denoiser;
    }

    // Declared before the guide copies because members are initialised in this order and the
    // copies read it.
    SyntheticScene m_scene;
    CUdeviceptr m_albedo;
    CUdeviceptr m_normal;
    OptixDeviceContext m_context = nullptr;
    std::vector<Denoiser> m_denoisers;
};

std::vector<float4> download(CUdeviceptr data) {
    std::vector<float4> pixels(size_t(kSide) * kSide);
    cudaMemcpy(pixels.data(), reinterpret_cast<const void*>(data), pixels.size() * sizeof(float4),
               cudaMemcpyDeviceToHost);
    return pixels;
}

void printQualityTable() {
    const Denoisers& denoisers = Denoisers::instance();
    const SyntheticScene& scene = denoisers.scene();
    std::printf("Synthetic scene, %u x %u: PSNR gain in dB (contrast kept across surface boundaries)\n", kSide, kSide);
    std::printf("%6s %9s", "spp", "noisy");
    for (const GuideSet& set : kGuideSets)
        std::printf(" %22s", set.name);
    std::printf("\n");
    // Only the size of this copy matters; each denoise call overwrites the pixels before they are
    // downloaded.
    const CUdeviceptr output = deviceCopy(scene.clean);
    for (const unsigned spp : {1u, 4u, 16u, 64u, 1024u}) {
        // The guide sets of a row all start from this one noisy image, so their gains can be
        // compared directly.
        const std::vector<float4> noisy = qr7test::renderNoisy(scene, spp, 1000 + spp);
        const CUdeviceptr input = deviceCopy(noisy);
        const double noisyPsnr = qr7test::psnr(noisy, scene.clean);
        std::printf("%6u %6.2f dB", spp, noisyPsnr);
        for (unsigned set = 0; set < std::size(kGuideSets); ++set) {
            denoisers.denoise(set, input, output);
            const std::vector<float4> denoised = download(output);
            // The gain is the denoised PSNR less the noisy one: 25 dB before and 31.5 dB after
            // prints +6.50.
            std::printf("         %+6.2f (%.3f)", qr7test::psnr(denoised, scene.clean) - noisyPsnr,
                        qr7test::boundaryContrastKept(scene, denoised));
        }
        std::printf("\n");
        cudaFree(reinterpret_cast<void*>(input));
    }
    cudaFree(reinterpret_cast<void*>(output));
    std::printf("\n");
}

// Input and output are prepared and freed outside the loop, so only the denoiser call is timed.
// The clean image merely gives the output its size.
void Invoke(benchmark::State& state, unsigned guideSet) {
    const Denoisers& denoisers = Denoisers::instance();
    const CUdeviceptr input = deviceCopy(qr7test::renderNoisy(denoisers.scene(), 4, 1));
    const CUdeviceptr output = deviceCopy(denoisers.scene().clean);
    for (auto _ : state)
        denoisers.denoise(guideSet, input, output);
    cudaFree(reinterpret_cast<void*>(input));
    cudaFree(reinterpret_cast<void*>(output));
}

// One row of the binomial 5-tap filter (1 4 6 4 1) / 16 along x or y, edges clamped: a kernel of
// one-thread blocks, one block per row (or column) of the image.
void blurLine(const float4* in, float4* out, bool alongY) {
    constexpr float kWeights[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};
    const int line = int(qr7cpu::blockIdx.x);
    const int side = int(kSide);
    for (int i = 0; i < side; ++i) {
        float4 sum{0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = -2; k <= 2; ++k) {
            const int j = std::clamp(i + k, 0, side - 1);
            const float4 p = alongY ? in[size_t(j) * side + line] : in[size_t(line) * side + j];
            const float w = kWeights[k + 2];
            sum = {sum.x + w * p.x, sum.y + w * p.y, sum.z + w * p.z, sum.w + w * p.w};
        }
        (alongY ? out[size_t(i) * side + line] : out[size_t(line) * side + i]) = sum;
    }
}

void blur(CUdeviceptr input, CUdeviceptr scratch, CUdeviceptr output) {
    const auto* in = reinterpret_cast<const float4*>(input);
    auto* across = reinterpret_cast<float4*>(scratch);
    qr7cpu::launchKernel(&blurLine, dim3(kSide), dim3(1), nullptr, in, across, false);
    qr7cpu::launchKernel(&blurLine, dim3(kSide), dim3(1), nullptr, static_cast<const float4*>(across),
                         reinterpret_cast<float4*>(output), true);
}

// The yardstick: a separable 5 x 5 blur of the denoiser's input image.
void Blur(benchmark::State& state) {
    const Denoisers& denoisers = Denoisers::instance();
    const CUdeviceptr input = deviceCopy(qr7test::renderNoisy(denoisers.scene(), 4, 1));
    const CUdeviceptr scratch = deviceCopy(denoisers.scene().clean);
    const CUdeviceptr output = deviceCopy(denoisers.scene().clean);
    for (auto _ : state)
        blur(input, scratch, output);
    for (CUdeviceptr buffer : {input, scratch, output})
        cudaFree(reinterpret_cast<void*>(buffer));
}

// Prints, after the usual table, each guide set's milliseconds per megapixel and its ratio to the
// blur's.
class PerMegapixelReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;  // reported in milliseconds
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto blur = m_seconds.find("Blur/real_time");
        for (const GuideSet& set : kGuideSets) {
            const auto seconds = m_seconds.find(std::string("Invoke/") + set.name + "/real_time");
            if (seconds == m_seconds.end())
                continue;
            std::printf("%-14s %.1f ms per megapixel on %d threads", set.name, seconds->second * 1e3 / kMegapixels,
                        workerThreadCount());
            if (blur != m_seconds.end())
                std::printf(", %.1f x the 5 x 5 blur's %.2f ms per megapixel", seconds->second / blur->second,
                            blur->second * 1e3 / kMegapixels);
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    printQualityTable();
    // The yardstick first, in the same process and on the same workers as the denoiser.
    benchmark::RegisterBenchmark("Blur", Blur)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (unsigned set = 0; set < std::size(kGuideSets); ++set)
        benchmark::RegisterBenchmark((std::string("Invoke/") + kGuideSets[set].name).c_str(), Invoke, set)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    PerMegapixelReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
