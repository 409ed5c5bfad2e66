// What OptixAccelRelocationInfo holds on the CPU device: the platform, the compute capability of
// the device the structure was built for, and the structure itself. A structure may be relocated
// to any device of the same platform and compute capability.
#pragma once

#include <qr7cpu/optix.h>

#include <cstdint>

namespace qr7cpu::optix {

struct RelocationInfo {
    static constexpr uint64_t kPlatform = 0x5550435F37525131ull;  // "1QR7_CPU" in memory order

    uint64_t platform;
    uint64_t computeCapability;  // major * 10 + minor
    uint64_t object;             // the structure's registry handle
    uint64_t kind;               // AccelKind

    static RelocationInfo from(const OptixAccelRelocationInfo& info) {
        return {info.info[0], info.info[1], info.info[2], info.info[3]};
    }
    OptixAccelRelocationInfo packed() const { return {{platform, computeCapability, object, kind}}; }
    bool isOurs() const { return platform == kPlatform; }
};

// The compute capability of a virtual device as RelocationInfo records it, or -1 when the CUDA
// runtime does not describe the device.
int computeCapability(int device);

}  // namespace qr7cpu::optix
