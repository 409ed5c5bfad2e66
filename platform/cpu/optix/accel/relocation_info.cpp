/*
 * Folds a device's major and minor version into one number: 8.6 gives 86.
 */
#include "accel/relocation_info.h"

namespace qr7cpu::optix {

int computeCapability(int device) {
    cudaDeviceProp properties{};
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess)
        return -1;
    return properties.major * 10 + properties.minor;
}

}  // namespace qr7cpu::optix
