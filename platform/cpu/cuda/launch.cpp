// Kernel launches: the parallel loop over block ranges behind launchKernel (kernel.h).
#include "errors.h"
#include "streams.h"
#include "worker_arena.h"

#include <qr7cpu/kernel.h>

namespace qr7cpu {
namespace {

// CUDA's limits for compute capability 3.0 and later.
constexpr dim3 maxGrid(0x7FFFFFFFu, 0xFFFFu, 0xFFFFu);
constexpr dim3 maxBlock(1024, 1024, 64);
constexpr uint64_t maxThreadsPerBlock = 1024;

bool isWithin(dim3 size, dim3 limit) {
    // Unsigned extents can still be zero, and a zero on one axis would make the whole launch
    // empty, so it is refused.
    return size.x >= 1 && size.y >= 1 && size.z >= 1 && size.x <= limit.x && size.y <= limit.y && size.z <= limit.z;
}

bool isValidConfiguration(dim3 grid, dim3 block) {
    // The axis limits alone are not enough: a 64 x 32 x 1 block passes isWithin but has 2048
    // threads.
    return isWithin(grid, maxGrid) && isWithin(block, maxBlock) &&
           uint64_t(block.x) * block.y * block.z <= maxThreadsPerBlock;
}

cudaError_t launch(dim3 grid, dim3 block, cudaStream_t stream, BlockRangeBody body, void* context) {
    int device = 0;
    // Runs first, so its error takes precedence over a bad configuration or a null body.
    if (const cudaError_t error = beginStreamCall("cudaLaunchKernel", stream, &device)) return error;
    if (!isValidConfiguration(grid, block)) return cudaErrorInvalidConfiguration;
    if (body == nullptr) return cudaErrorInvalidValue;
    // The largest grid accepted above has just under 2^63 blocks, so the product fits once the
    // first factor is widened.
    const uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
    WorkerArena::instance().run(blocks, 1, body, context);
    return cudaSuccess;
}

}  // namespace

cudaError_t launchBlockRanges(dim3 grid, dim3 block, cudaStream_t stream, BlockRangeBody body, void* context) {
    return report(launch(grid, block, stream, body, context));
}

}  // namespace qr7cpu
