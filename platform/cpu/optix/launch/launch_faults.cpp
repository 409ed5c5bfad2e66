/*
 * Turns the first fault of a launch into a pending device error and a log line.
 */
#include "launch/launch_faults.h"

#include <qr7cpu/runtime.h>

#include <cstdarg>
#include <cstdio>

namespace qr7cpu::optix {

void LaunchFaults::report(cudaError_t error, const char* format, ...) {
    // The relaxed load spares later reports the costlier exchange; the exchange picks one winner
    // when several threads read false together.
    if (m_reported.load(std::memory_order_relaxed) || m_reported.exchange(true))
        return;
    recordPendingError(m_device, error);
    if (!m_logger.enabled(LogLevel::Error))
        return;
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    m_logger.log(LogLevel::Error, "LAUNCH", "optixLaunch: %s", message);
}

}  // namespace qr7cpu::optix
