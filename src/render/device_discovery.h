// Process-wide discovery of the CUDA devices and loading of OptiX, and the choice of devices for
// a new instance.
#pragma once

#include "foundation/gpu.h"

#include <cstdint>
#include <vector>

namespace quillray {

// Runs once per process; later calls return the stored result. Returns the number of CUDA
// devices, or -1 when CUDA or OptiX could not be initialised. Prints the device list.
int initializeDevices();

// The properties gathered at initialisation; a device whose query failed is asked again here,
// and reads all zero while its query keeps failing.
// `ordinal` must be below the device count.
const cudaDeviceProp& deviceProperties(int ordinal);

// Compute capability as 10 x (10 x major + minor), for example 860 for 8.6.
uint32_t gpuArchitecture(int ordinal);

// Devices of compute capability 5.0 and above render.
bool isCapableDevice(int ordinal);

// The ordinals an instance renders on: every capable device when none is requested, otherwise the
// requested ones that exist and are capable, in the order given (repeats kept). Throws
// sutil::Exception when nothing is selected or initialisation failed.
std::vector<int> selectDevices(const std::vector<uint32_t>& requested);

}  // namespace quillray
