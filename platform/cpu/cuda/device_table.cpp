/*
 * Turns the QUILLRAY_CPU_DEVICES setting into a table of virtual devices and remembers which one
 * each thread has selected. The table is built once, on first use; a malformed setting or the word
 * "error" leaves it empty with a failed status. Code that needs a device calls requireDevices
 * before activeDevice, because the latter dereferences its lookup unchecked. The selected ordinal
 * belongs to the thread, while the devices and their pending errors are shared by all threads.
 */
#include "device_table.h"

#include "host_machine.h"
#include "settings.h"

#include <qr7cpu/runtime.h>

#include <cstdio>

namespace qr7cpu {
namespace {

constexpr const char* devicesVariable = "QUILLRAY_CPU_DEVICES";
constexpr uint64_t maxDevices = 64;

thread_local int currentOrdinal = 0;

std::optional<DeviceSpec> parseDeviceItem(std::string_view item, uint64_t defaultMemory) {
    const size_t dot = item.find('.');
    const size_t colon = item.find(':');
    // Without a colon, colon is npos, the largest size_t, so the order test passes. A dot that
    // appears only after the colon is refused.
    if (dot == std::string_view::npos || dot > colon) return std::nullopt;
    const std::optional<uint64_t> major = parseUnsigned(item.substr(0, dot));
    // For "8.6:512M" dot is 1 and colon is 3, so one character, "6", is taken. Without a colon the
    // count is huge and substr clamps it to the end.
    const std::optional<uint64_t> minor = parseUnsigned(item.substr(dot + 1, colon - dot - 1));
    if (!major || !minor || *major < 1 || *major > 99 || *minor > 9) return std::nullopt;
    DeviceSpec spec{int(*major), int(*minor), defaultMemory};
    if (colon == std::string_view::npos) return spec;
    const std::optional<uint64_t> memory = parseByteSize(item.substr(colon + 1));
    if (!memory) return std::nullopt;
    spec.memoryBytes = *memory;
    return spec;
}

std::string deviceName(int ordinal) {
    return "Quillray CPU device " + std::to_string(ordinal) + " (" + cpuModelName() + ", " +
           std::to_string(workerThreadCount()) + " threads)";
}

}  // namespace

std::optional<std::vector<DeviceSpec>> parseDeviceList(std::string_view value, uint64_t defaultMemory,
                                                       std::string_view* badItem) {
    value = trimBlanks(value);
    if (const std::optional<uint64_t> count = parseUnsigned(value)) {
        if (*count > maxDevices) {
            *badItem = value;
            return std::nullopt;
        }
        // A count of 0 gives an empty but valid list; requireDevices then reports
        // cudaErrorNoDevice although the table's status is success.
        return std::vector<DeviceSpec>(*count, DeviceSpec{8, 6, defaultMemory});
    }
    std::vector<DeviceSpec> devices;
    const std::optional<std::string_view> rejected = firstRejectedItem(value, [&](std::string_view item) {
        const std::optional<DeviceSpec> spec = parseDeviceItem(item, defaultMemory);
        if (spec) devices.push_back(*spec);
        // The spec is pushed before the size test, so 64 items pass and the 65th valid one is
        // refused.
        return spec.has_value() && devices.size() <= maxDevices;
    });
    if (!rejected) return devices;
    *badItem = *rejected;
    return std::nullopt;
}

Device::Device(int ordinal, const DeviceSpec& spec, std::string name)
    : m_spec(spec), m_name(std::move(name)), m_memory(spec.memoryBytes), m_context{ordinal} {}

void Device::recordPendingError(cudaError_t error) {
    int expected = cudaSuccess;
    // The exchange succeeds only while no error is pending, so a later fault cannot replace one
    // that nobody has observed.
    m_pendingError.compare_exchange_strong(expected, error);
}

DeviceTable& DeviceTable::instance() {
    static DeviceTable* table = new DeviceTable();
    return *table;
}

DeviceTable::DeviceTable() {
    const uint64_t ram = physicalMemoryBytes();
    const std::optional<std::string_view> value = environmentValue(devicesVariable);
    if (value && trimBlanks(*value) == "error") {
        m_status = cudaErrorNoDevice;
        return;
    }
    std::string_view badItem;
    const std::optional<std::vector<DeviceSpec>> specs =
        value ? parseDeviceList(*value, ram, &badItem) : std::vector<DeviceSpec>{{8, 6, ram}};
    // Only parseDeviceList can yield nullopt here, so value is set and may be dereferenced.
    if (!specs) {
        reportBadSetting(devicesVariable, *value, badItem,
                         "N, error, or MAJOR.MINOR[:MEMORY] items such as 8.6,8.6:512M",
                         "no CUDA device is available");
        m_status = cudaErrorNoDevice;
        return;
    }
    for (const DeviceSpec& spec : *specs) {
        const int ordinal = int(m_devices.size());
        m_devices.push_back(std::make_unique<Device>(ordinal, spec, deviceName(ordinal)));
    }
}

Device* DeviceTable::find(int ordinal) const {
    // Negative ordinals must be refused before the cast to size_t, which would turn them into huge
    // indexes.
    if (ordinal < 0 || ordinal >= count()) return nullptr;
    return m_devices[size_t(ordinal)].get();
}

int activeOrdinal() { return currentOrdinal; }
void setActiveOrdinal(int ordinal) { currentOrdinal = ordinal; }

cudaError_t requireDevices() {
    const DeviceTable& table = DeviceTable::instance();
    if (table.status() != cudaSuccess) return table.status();
    return table.count() == 0 ? cudaErrorNoDevice : cudaSuccess;
}

Device& activeDevice() { return *DeviceTable::instance().find(currentOrdinal); }

}  // namespace qr7cpu
