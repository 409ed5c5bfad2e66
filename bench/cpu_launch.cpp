// What a kernel launch of many tiny blocks costs next to a plain loop doing the same work.
//
// The body is a few arithmetic operations per index. Compare the figures of one run: PlainLoop
// (the body inlined in one loop on one thread, which the compiler vectorizes), KernelLoop (the
// kernel called per block on one thread, as the launcher calls it), ParallelRanges (the worker
// arena over the same ranges without block coordinates) and LaunchKernel (2M one-thread blocks
// through launchKernel). With QUILLRAY_CPU_THREADS=1, LaunchKernel against KernelLoop is the
// launcher's own cost per block.
#include <qr7cpu/kernel.h>
#include <qr7cpu/runtime.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace qr7cpu;

constexpr unsigned blockCount = 2'000'000;

inline void body(float* out, uint32_t index) { out[index] = float(index) * 0.5f + 1.0f; }

void kernel(float* out) { body(out, blockIdx.x * blockDim.x + threadIdx.x); }

void bodyOverRange(void* context, uint64_t first, uint64_t end) {
    float* out = static_cast<float*>(context);
    for (uint64_t i = first; i < end; ++i) body(out, uint32_t(i));
}

void PlainLoop(benchmark::State& state) {
    std::vector<float> out(blockCount);
    for (auto _ : state) {
        for (uint32_t i = 0; i < blockCount; ++i) body(out.data(), i);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blockCount);
}

// The kernel called once per block from one thread, coordinates set as a launch sets them.
void KernelLoop(benchmark::State& state) {
    std::vector<float> out(blockCount);
    void (*volatile callee)(float*) = kernel;  // through a pointer, as a launch calls it
    for (auto _ : state) {
        gridDim = dim3(blockCount);
        blockDim = dim3(1);
        threadIdx = dim3(0);
        for (uint32_t i = 0; i < blockCount; ++i) {
            blockIdx = dim3(i);
            callee(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blockCount);
}

void ParallelRanges(benchmark::State& state) {
    std::vector<float> out(blockCount);
    for (auto _ : state) {
        parallelFor(blockCount, 1, bodyOverRange, out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blockCount);
}

void LaunchKernel(benchmark::State& state) {
    std::vector<float> out(blockCount);
    for (auto _ : state) {
        if (launchKernel(kernel, dim3(blockCount), dim3(1), nullptr, out.data()) != cudaSuccess)
            state.SkipWithError("launch failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blockCount);
}

BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(KernelLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ParallelRanges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LaunchKernel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
