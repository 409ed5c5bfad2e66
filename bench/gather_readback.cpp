// The end of every launch for a 1920 x 1080 image on one device: the gather of the sample sums
// into the image and its readback to RGBA8, against a plain parallel copy of the same bytes
// (what the two passes read and write at least). The ratio is printed as a counter.
#include "element_runs.h"
#include "launch_config.h"
#include "readback_kernels.h"
#include "sample_kernels.h"

#include <qr7cpu/kernel.h>
#include <qr7cpu/runtime.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace quillray;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kSlots = 64 * 135 * 240;

struct Frame {
    std::vector<uint2> slots = std::vector<uint2>(kSlots);
    std::vector<float4> sums = std::vector<float4>(kSlots, float4{1, 2, 3, 4});
    std::vector<float4> estimates = std::vector<float4>(kSlots);
    std::vector<float4> image = std::vector<float4>(size_t(kWidth) * kHeight);
    std::vector<uchar4> pixels = std::vector<uchar4>(size_t(kWidth) * kHeight);

    Frame() {
        qr7cpu::launchKernel(&fillSamples, qr7cpu::dim3(unsigned(kSlots)), qr7cpu::dim3(1), nullptr, 0, 1, kWidth,
                             kHeight, slots.data());
    }

    void gatherAndReadback() {
        const LaunchConfig gather = computeBlockSize(threadsForElements(uint32_t(kSlots)));
        qr7cpu::launchKernel(&_gatherResults0, qr7cpu::dim3(unsigned(gather.grid)), qr7cpu::dim3(gather.block),
                             nullptr, static_cast<const float4*>(sums.data()), estimates.data(), image.data(),
                             static_cast<const float4*>(nullptr), static_cast<float4*>(nullptr),
                             static_cast<const float4*>(nullptr), static_cast<float4*>(nullptr), 0.25f,
                             static_cast<const uint2*>(slots.data()), int(kSlots), kWidth, kHeight);
        const uint32_t count = uint32_t(kWidth) * kHeight;
        const LaunchConfig readback = computeBlockSize(count);
        qr7cpu::launchKernel(&_readbackRgba8, qr7cpu::dim3(unsigned(readback.grid)), qr7cpu::dim3(readback.block),
                             nullptr, static_cast<const float4*>(image.data()), pixels.data(), count);
    }
};

// The bytes the two passes move: sums and slots read, estimates and image written, then the
// image read and the pixels written.
struct PlainCopy {
    std::vector<unsigned char> source, destination;
    explicit PlainCopy(size_t bytes) : source(bytes, 1), destination(bytes) {}

    void run() {
        struct Context {
            const unsigned char* from;
            unsigned char* to;
        } context{source.data(), destination.data()};
        qr7cpu::parallelFor(
            destination.size(), 1 << 16,
            [](void* c, uint64_t first, uint64_t end) {
                const auto* ctx = static_cast<Context*>(c);
                std::memcpy(ctx->to + first, ctx->from + first, end - first);
            },
            &context);
    }
};

constexpr size_t kBytesMoved = kSlots * (16 + 8 + 16) + size_t(kWidth) * kHeight * (16 + 16 + 4);

void BM_GatherAndReadback(benchmark::State& state) {
    Frame frame;
    for (auto _ : state) {
        frame.gatherAndReadback();
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytesMoved));
}

void BM_PlainParallelCopy(benchmark::State& state) {
    PlainCopy copy(kBytesMoved / 2);
    for (auto _ : state) {
        copy.run();
        benchmark::DoNotOptimize(copy.destination.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytesMoved));
}

BENCHMARK(BM_GatherAndReadback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainParallelCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
