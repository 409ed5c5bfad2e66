// Kernel launches: the parallel loop over block ranges behind launchKernel (kernel.h).
#include "errors.h"
#include "streams.h"
#include "worker_arena.h"

#include <qr7cpu/kernel.h>

namespace qr7cpu {
namespace {

constexpr uint64_t maxThreadsPerBlock = 1024;

// CUDA's limits for compute capability 3.0 and later.
bool isValidConfiguration(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (grid.x > 0x7FFFFFFFu || grid.y > 0xFFFFu || grid.z > 0xFFFFu) return false;
    if (block.x > 1024 || block.y > 1024 || block.z > 64) return false;
    return uint64_t(block.x) * block.y * block.z <= maxThreadsPerBlock;
}

cudaError_t launch(dim3 grid, dim3 block, cudaStream_t stream, BlockRangeBody body, void* context) {
    int device = 0;
    if (const cudaError_t error = beginStreamCall("cudaLaunchKernel", stream, &device)) return error;
    if (!isValidConfiguration(grid, block)) return cudaErrorInvalidConfiguration;
    if (body == nullptr) return cudaErrorInvalidValue;
    const uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
    WorkerArena::instance().run(blocks, 1, body, context);
    return cudaSuccess;
}

}  // namespace

cudaError_t launchBlockRanges(dim3 grid, dim3 block, cudaStream_t stream, BlockRangeBody body, void* context) {
    return report(launch(grid, block, stream, body, context));
}

}  // namespace qr7cpu
