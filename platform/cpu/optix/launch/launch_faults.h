// The faults of one launch. Worker threads find them (a dead traversable handle, a record index
// outside the table, a trace too deep) and report them as a GPU reports an asynchronous fault:
// the device's pending error, which the host sees at its next synchronize, plus one log line.
// Only the first fault of a launch is reported, so a fault hit by every ray costs one atomic
// load per ray after the first and floods neither the log nor the callback's lock.
#pragma once

#include "common/logger.h"

#include <qr7cpu/cuda.h>

#include <atomic>

namespace qr7cpu::optix {

class LaunchFaults {
public:
    LaunchFaults(int device, const Logger& logger) : m_device(device), m_logger(logger) {}

    // printf-style message, logged at level 2 with the tag "LAUNCH".
    void report(cudaError_t error, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    const int m_device;
    const Logger& m_logger;
    std::atomic<bool> m_reported{false};
};

}  // namespace qr7cpu::optix
