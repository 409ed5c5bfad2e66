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
// calling thread's last error), as is a block of more than 1024 threads.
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

    static void run(void* context, uint64_t first, uint64_t end) {
        const auto& launch = *static_cast<const KernelLaunch*>(context);
        gridDim = launch.grid;
        blockDim = launch.block;
        const uint64_t gx = launch.grid.x;
        const uint64_t gxy = gx * launch.grid.y;
        for (uint64_t b = first; b < end; ++b) {
            blockIdx = dim3(unsigned(b % gx), unsigned((b / gx) % launch.grid.y), unsigned(b / gxy));
            for (unsigned z = 0; z < launch.block.z; ++z)
                for (unsigned y = 0; y < launch.block.y; ++y)
                    for (unsigned x = 0; x < launch.block.x; ++x) {
                        threadIdx = dim3(x, y, z);
                        std::apply(launch.kernel, launch.args);
                    }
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
