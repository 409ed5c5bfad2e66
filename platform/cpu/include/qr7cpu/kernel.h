// Kernel launches on the CPU device.
//
// A library kernel is an ordinary C++ function written like a CUDA kernel: it reads blockIdx,
// blockDim, threadIdx and gridDim. Those coordinates are thread-locals of the library that
// contains the kernel: a thread-local defined in a shared header is a separate copy in every
// shared object built with hidden visibility, so the code that sets them must be instantiated in
// the kernel's own library. launchKernel below is that code; libqr7cuda only supplies the
// parallel loop over ranges of blocks (launchBlockRanges).
#pragma once

#include <qr7cpu/cuda.h>

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qr7cpu {

inline thread_local dim3 gridDim;
inline thread_local dim3 blockDim;
inline thread_local dim3 blockIdx;
inline thread_local dim3 threadIdx;

// Runs body(context, first, end) for consecutive ranges of linear block indices covering
// [0, grid.x * grid.y * grid.z) on the worker threads of the current device, and returns when all
// have run. A zero grid or block dimension is cudaErrorInvalidConfiguration (also recorded as the
// calling thread's last error), as is a block of more than 1024 threads or a dimension beyond
// CUDA's limits (grid 2^31-1 x 65535 x 65535, block 1024 x 1024 x 64). An unknown stream is
// cudaErrorInvalidResourceHandle. Faults: "cudaLaunchKernel" on the stream's device.
using BlockRangeBody = void (*)(void* context, uint64_t first, uint64_t end);
QR7CPU_API cudaError_t launchBlockRanges(dim3 grid, dim3 block, cudaStream_t stream, BlockRangeBody body,
                                         void* context);

namespace detail {

template <class... Params>
struct KernelLaunch {
    void (*kernel)(Params...);
    std::tuple<std::decay_t<Params>...> args;
    dim3 grid;
    dim3 block;

    // Block indices run x fastest, then y, then z. A range is walked row by row: one division
    // per row, and the inner loop only steps blockIdx.x, which keeps one-thread blocks about as
    // cheap as a loop calling the kernel.
    static void run(void* context, uint64_t first, uint64_t end) {
        const auto& launch = *static_cast<const KernelLaunch*>(context);
        const dim3 grid = launch.grid;
        gridDim = grid;
        blockDim = launch.block;
        threadIdx = dim3(0, 0, 0);
        const bool oneThread = launch.block.x * launch.block.y * launch.block.z == 1;
        for (uint64_t b = first; b < end;) {
            const uint64_t row = b / grid.x;
            const unsigned x0 = unsigned(b % grid.x);
            const unsigned x1 = unsigned(std::min<uint64_t>(grid.x, x0 + (end - b)));
            blockIdx = dim3(x0, unsigned(row % grid.y), unsigned(row / grid.y));
            if (oneThread)
                runRow(launch, x0, x1, [](const KernelLaunch& self) { std::apply(self.kernel, self.args); });
            else
                runRow(launch, x0, x1, [](const KernelLaunch& self) { runBlock(self); });
            b += x1 - x0;
        }
    }

    template <class RunBlock>
    static void runRow(const KernelLaunch& launch, unsigned x0, unsigned x1, RunBlock runOne) {
        for (unsigned x = x0; x < x1; ++x) {
            blockIdx.x = x;
            runOne(launch);
        }
    }

    static void runBlock(const KernelLaunch& launch) {
        for (unsigned z = 0; z < launch.block.z; ++z)
            for (unsigned y = 0; y < launch.block.y; ++y)
                for (unsigned x = 0; x < launch.block.x; ++x) {
                    threadIdx = dim3(x, y, z);
                    std::apply(launch.kernel, launch.args);
                }
    }
};

}  // namespace detail

// The CPU spelling of kernel<<<grid, block, 0, stream>>>(args...).
template <class... Params, class... Args>
cudaError_t launchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, cudaStream_t stream,
                         Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel argument count mismatch");
    using Launch = detail::KernelLaunch<Params...>;
    Launch launch{kernel, {std::forward<Args>(args)...}, grid, block};
    return launchBlockRanges(grid, block, stream, &Launch::run, &launch);
}

}  // namespace qr7cpu
