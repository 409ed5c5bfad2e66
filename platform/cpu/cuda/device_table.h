// The virtual devices, configured by QUILLRAY_CPU_DEVICES when the process first needs them.
#pragma once

#include "memory_budget.h"

#include <qr7cpu/cuda.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qr7cpu {

struct CUctx_st {
    int device;
};

struct DeviceSpec {
    int major = 8;
    int minor = 6;
    uint64_t memoryBytes = 0;
};

// Parses a device list: "N" (N devices of capability 8.6), or items "MAJOR.MINOR[:MEMORY]". A bad
// value gives nullopt with `badItem` naming the item at fault.
std::optional<std::vector<DeviceSpec>> parseDeviceList(std::string_view value, uint64_t defaultMemory,
                                                       std::string_view* badItem);

class Device {
public:
    Device(int ordinal, const DeviceSpec& spec, std::string name);

    int ordinal() const { return m_context.device; }
    int major() const { return m_spec.major; }
    int minor() const { return m_spec.minor; }
    const std::string& name() const { return m_name; }
    MemoryBudget& memory() { return m_memory; }
    CUctx_st* context() { return &m_context; }

    // The first asynchronous fault recorded on the device wins; observing it clears it.
    void recordPendingError(cudaError_t error);
    cudaError_t takePendingError() { return cudaError_t(m_pendingError.exchange(cudaSuccess)); }
    cudaError_t peekPendingError() const { return cudaError_t(m_pendingError.load()); }

private:
    DeviceSpec m_spec;
    std::string m_name;
    MemoryBudget m_memory;
    CUctx_st m_context;
    std::atomic<int> m_pendingError{cudaSuccess};
};

class DeviceTable {
public:
    // The process-wide table, built on first use and never destroyed (libraries unloaded
    // before us may still call in while the process exits).
    static DeviceTable& instance();

    // cudaSuccess, or the error every device call reports when the table could not be set up.
    cudaError_t status() const { return m_status; }
    int count() const { return int(m_devices.size()); }
    Device* find(int ordinal) const;

private:
    DeviceTable();

    cudaError_t m_status = cudaSuccess;
    std::vector<std::unique_ptr<Device>> m_devices;
};

// The calling thread's current device ordinal (cudaSetDevice; 0 until set).
int activeOrdinal();
void setActiveOrdinal(int ordinal);

// The table's error, cudaErrorNoDevice when it holds no device, or cudaSuccess; after success
// activeDevice() is valid.
cudaError_t requireDevices();
Device& activeDevice();

}  // namespace qr7cpu
