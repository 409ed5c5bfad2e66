// The launch of a post-processing kernel on the stage's stream: a run of pixels per thread
// (element_runs.h).
#pragma once

#include "element_runs.h"
#include "foundation/gpu.h"
#include "launch_config.h"

#include <qr7cpu/kernel.h>

#include <cstdint>
#include <utility>

namespace quillray {

// An image without pixels has nothing to process (and a grid of zero blocks would be an error).
// The launch result is not examined: errors surface in the check after the chain.
template <class... Params, class... Args>
void launchOverPixels(void (*kernel)(Params...), uint32_t count, cudaStream_t stream, Args&&... args) {
    if (count == 0)
        return;
    const LaunchConfig config = computeBlockSize(threadsForElements(count));
    qr7cpu::launchKernel(kernel, dim3(static_cast<unsigned>(config.grid)), dim3(config.block), stream,
                         std::forward<Args>(args)...);
}

}  // namespace quillray
