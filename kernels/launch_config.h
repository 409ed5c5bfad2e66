// The launch configuration of every library kernel: one-dimensional, one thread per element.
#pragma once

#include <qr7cpu/cuda.h>

#include <cstdint>

namespace quillray {

struct LaunchConfig {
    uint64_t grid;
    uint32_t block;
};

// Block = the smallest power of two not below the count, at most 256 (1 for a count of 1, 256 for
// a count of 0); grid = enough blocks to cover the count.
inline LaunchConfig computeBlockSize(uint32_t count) {
    uint32_t block = 1;
    uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(count - 1)));
    while (n != 0 && block < 256) {
        n >>= 1;
        block <<= 1;
    }
    const uint64_t elements = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(count)));
    return {(elements + block - 1) / block, block};
}

}  // namespace quillray
