// Device enumeration and selection.
#include "call_entry.h"
#include "errors.h"

#include <qr7cpu/runtime.h>

#include <cstring>

namespace qr7cpu {
namespace {

void describe(Device& device, cudaDeviceProp* prop) {
    // Fields not assigned below read as zero.
    std::memset(prop, 0, sizeof(*prop));
    // strncpy adds no terminator when the name fills its count; stopping one byte short keeps the
    // final zero from the memset, so a long name is cut but still terminated.
    std::strncpy(prop->name, device.name().c_str(), sizeof(prop->name) - 1);
    prop->totalGlobalMem = device.memory().limit();
    prop->major = device.major();
    prop->minor = device.minor();
    prop->multiProcessorCount = workerThreadCount();
    prop->maxThreadsPerBlock = 1024;
    prop->warpSize = 32;
    prop->canMapHostMemory = 1;
    prop->unifiedAddressing = 1;
    // The ordinal doubles as the bus ID, which gives each device a distinct one.
    prop->pciBusID = device.ordinal();
}

cudaError_t countDevices(int* count) {
    const DeviceTable& table = DeviceTable::instance();
    // Tests the status rather than calling requireDevices, so a valid table without devices
    // answers success with a count of 0.
    if (table.status() != cudaSuccess) return table.status();
    if (count == nullptr) return cudaErrorInvalidValue;
    *count = table.count();
    return cudaSuccess;
}

cudaError_t queryProperties(cudaDeviceProp* prop, int ordinal) {
    if (const cudaError_t error = beginCall("cudaGetDeviceProperties", ordinal)) return error;
    Device* device = DeviceTable::instance().find(ordinal);
    // Tested before prop, so a bad ordinal together with a null prop reports
    // cudaErrorInvalidDevice.
    if (device == nullptr) return cudaErrorInvalidDevice;
    if (prop == nullptr) return cudaErrorInvalidValue;
    describe(*device, prop);
    return cudaSuccess;
}

cudaError_t selectDevice(int ordinal) {
    if (const cudaError_t error = beginCall("cudaSetDevice", ordinal)) return error;
    // A refused ordinal returns before the store, leaving the thread's earlier selection in force.
    if (DeviceTable::instance().find(ordinal) == nullptr) return cudaErrorInvalidDevice;
    setActiveOrdinal(ordinal);
    return cudaSuccess;
}

cudaError_t selectedDevice(int* ordinal) {
    if (const cudaError_t error = requireDevices()) return error;
    if (ordinal == nullptr) return cudaErrorInvalidValue;
    *ordinal = activeOrdinal();
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaGetDeviceCount(int* count) { return report(countDevices(count)); }

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    return report(queryProperties(prop, device));
}

cudaError_t cudaSetDevice(int device) { return report(selectDevice(device)); }

cudaError_t cudaGetDevice(int* device) { return report(selectedDevice(device)); }

// Each device has one context, current whenever the device is.
CUresult cuCtxGetCurrent(CUcontext* pctx) {
    // This check is what makes the activeDevice dereference below valid.
    if (const cudaError_t error = requireDevices()) return CUresult(error);
    if (pctx == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *pctx = activeDevice().context();
    return CUDA_SUCCESS;
}

int deviceCount() {
    const DeviceTable& table = DeviceTable::instance();
    // -1 marks a table that could not be set up, as distinct from 0 for a valid table with no
    // devices.
    return table.status() == cudaSuccess ? table.count() : -1;
}

int currentDevice() { return activeOrdinal(); }

void recordPendingError(int device, cudaError_t error) {
    Device* found = DeviceTable::instance().find(device);
    // An unknown ordinal is ignored. A recorded fault surfaces later through cudaGetLastError on a
    // thread that has this device selected.
    if (found != nullptr && error != cudaSuccess) found->recordPendingError(error);
}

}  // namespace qr7cpu
