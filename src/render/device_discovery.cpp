/*
 * Counts the CUDA devices once per process, loads OptiX, keeps the device properties in one static
 * table and picks the devices an instance renders on. The functions of the header reach that table
 * through deviceTable(), so whichever is called first runs the discovery. selectDevices rests on
 * the capability test, which reads the stored properties and repeats a query that failed earlier.
 */
#include "render/device_discovery.h"

#include "foundation/exception.h"
#include "foundation/optix_api.h"
#include "render/optix_loader.h"

#include <cstring>
#include <iostream>

namespace quillray {
namespace {

constexpr uint32_t kMinimumArchitecture = 500;  // compute capability 5.0

// Both vectors are indexed by ordinal and sized together, after the device count and the OptiX
// load have succeeded; with a count of -1 or 0 they are empty.
struct DeviceTable {
    int count = -1;
    std::vector<cudaDeviceProp> properties;
    std::vector<bool> queried;  // false while a device's query fails; it is asked again when needed
};

int discover(DeviceTable& table);

// Discovered once, on first use. A static's initialisation is the one place the library
// synchronises: hosts that break the one-thread rule with concurrent first calls wait for the
// one discovery instead of reading a half-filled table.
DeviceTable& deviceTable() {
    static DeviceTable table = [] {
        DeviceTable discovered;
        discovered.count = discover(discovered);
        return discovered;
    }();
    return table;
}

cudaError_t queryProperties(DeviceTable& table, int ordinal) {
    // Filled as a local first, so a failed query leaves the table's entry as it was: all zero,
    // from the resize in discover.
    cudaDeviceProp properties;
    std::memset(&properties, 0, sizeof(properties));
    if (const cudaError_t error = cudaGetDeviceProperties(&properties, ordinal); error != cudaSuccess) {
        cudaGetLastError();  // reported by the caller; it must not fail a later check
        return error;
    }
    table.properties[ordinal] = properties;
    table.queried[ordinal] = true;
    return cudaSuccess;
}

int discover(DeviceTable& table) {
    int count = 0;
    if (const cudaError_t error = cudaGetDeviceCount(&count); error != cudaSuccess) {
        std::cout << "CUDA initialization failed:" << std::endl << cudaGetErrorString(error) << std::endl;
        return -1;
    }
    if (count == 0)
        return 0;
    if (loadOptixFunctionTable(g_optixFunctionTable) != OPTIX_SUCCESS)
        return -1;
    table.properties.resize(count);
    table.queried.assign(count, false);
    for (int i = 0; i < count; ++i) {
        if (const cudaError_t error = queryProperties(table, i); error == cudaSuccess)
            std::cout << "\t[" << i << "]: " << table.properties[i].name << std::endl;
        else
            std::cout << "\t[" << i << "] device query failed: " << cudaGetErrorString(error) << std::endl;
    }
    return count;
}

}  // namespace

int initializeDevices() { return deviceTable().count; }

const cudaDeviceProp& deviceProperties(int ordinal) {
    DeviceTable& table = deviceTable();
    // at() throws std::out_of_range for an ordinal outside the table, before the plain index below
    // is reached.
    if (!table.queried.at(ordinal))
        queryProperties(table, ordinal);
    return table.properties[ordinal];
}

// A device whose query keeps failing has major and minor 0, so it yields 0 and falls below the
// minimum of 500.
uint32_t gpuArchitecture(int ordinal) {
    const cudaDeviceProp& properties = deviceProperties(ordinal);
    return static_cast<uint32_t>((10 * properties.major + properties.minor) * 10);
}

bool isCapableDevice(int ordinal) { return gpuArchitecture(ordinal) >= kMinimumArchitecture; }

std::vector<int> selectDevices(const std::vector<uint32_t>& requested) {
    const int count = initializeDevices();
    if (count < 1)
        throw sutil::Exception(qr7cpu::OPTIX_ERROR_CUDA_NOT_INITIALIZED,
                               "Compatible device(s) not found / OptiX not initialized.");
    std::vector<int> selected;
    if (requested.empty()) {
        for (int ordinal = 0; ordinal < count; ++ordinal)
            if (isCapableDevice(ordinal))
                selected.push_back(ordinal);
    } else {
        // The range test comes first and is unsigned: count is at least 1 here, and an ordinal too
        // large for int is dropped before the cast.
        for (const uint32_t ordinal : requested)
            if (ordinal < static_cast<uint32_t>(count) && isCapableDevice(static_cast<int>(ordinal)))
                selected.push_back(static_cast<int>(ordinal));
    }
    if (selected.empty())
        throw sutil::Exception(qr7cpu::OPTIX_ERROR_CUDA_NOT_INITIALIZED,
                               "Compatible device(s) not found / not selected.");
    return selected;
}

}  // namespace quillray
