/*
 * Keeps a mutex-guarded table from device ordinal to Embree device, filled on demand, and turns
 * Embree error codes into text for the failure message.
 */
#include "accel/embree_device.h"

#include <map>
#include <mutex>

namespace qr7cpu::optix {
namespace {

struct EmbreeDevices {
    std::mutex mutex;
    std::map<int, RTCDevice> byOrdinal;
};

EmbreeDevices& devices() {
    static auto* table = new EmbreeDevices();  // leaked: see process_exit.h
    return *table;
}

}  // namespace

RTCDevice embreeDevice(int device, std::string& error) {
    EmbreeDevices& table = devices();
    // Held across creation too, so two threads asking for the same ordinal cannot each create a
    // device.
    std::lock_guard lock(table.mutex);
    if (const auto found = table.byOrdinal.find(device); found != table.byOrdinal.end())
        return found->second;
    const RTCDevice created = rtcNewDevice(nullptr);
    if (!created) {
        // With no device to ask, a null argument retrieves the error of the failed creation.
        error = std::string("Embree could not create a device: ") + embreeErrorText(rtcGetDeviceError(nullptr));
        return nullptr;
    }
    // Only successes are stored, which is what lets a later call retry.
    table.byOrdinal.emplace(device, created);
    return created;
}

const char* embreeErrorText(RTCError error) {
    switch (error) {
    case RTC_ERROR_NONE: return "no error";
    case RTC_ERROR_UNKNOWN: return "unknown error";
    case RTC_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION: return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU: return "unsupported CPU";
    case RTC_ERROR_CANCELLED: return "cancelled";
    }
    return "unrecognised error";
}

}  // namespace qr7cpu::optix
