// Kernels whose threads each take a run of consecutive elements. On the CPU device a kernel
// thread's launch (its coordinates set, the call) costs more than the arithmetic of one pixel or
// slot, so the per-launch passes over whole images give every thread 64 of them.
#pragma once

#include <qr7cpu/kernel.h>

#include <cstdint>

namespace quillray {

constexpr uint32_t kElementsPerThread = 64;

// The threads to launch for `count` elements.
constexpr uint32_t threadsForElements(uint32_t count) {
    return count / kElementsPerThread + (count % kElementsPerThread != 0);
}

// The elements [first, end) of the calling kernel thread, clipped to `count`.
struct ElementRun {
    uint32_t first;
    uint32_t end;
};

inline ElementRun elementRunOfThread(uint32_t count) {
    const uint64_t thread = uint64_t(qr7cpu::blockIdx.x) * qr7cpu::blockDim.x + qr7cpu::threadIdx.x;
    const uint64_t first = thread * kElementsPerThread, end = first + kElementsPerThread;
    return {uint32_t(first < count ? first : count), uint32_t(end < count ? end : count)};
}

}  // namespace quillray
