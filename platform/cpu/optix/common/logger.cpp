/*
 * Filters and formats messages, then hands them to the user's callback under a lock; an unlocked
 * level check first skips unwanted ones.
 */
#include "common/logger.h"

#include <cstdarg>
#include <cstdio>

namespace qr7cpu::optix {

Logger::Logger(const LogCallback& callback) : m_callback(callback), m_effectiveLevel(effectiveLevel(callback)) {}

void Logger::setCallback(const LogCallback& callback) {
    std::lock_guard lock(m_mutex);
    m_callback = callback;
    m_effectiveLevel.store(effectiveLevel(callback), std::memory_order_relaxed);
}

void Logger::log(LogLevel level, LogTag tag, const char* format, ...) const {
    if (!enabled(level))
        return;
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);

    std::lock_guard lock(m_mutex);
    // The callback may have changed since the unlocked check above.
    if (static_cast<unsigned>(level) > effectiveLevel(m_callback))
        return;
    // The function cannot be null here: without one the effective level is 0, below every
    // LogLevel, and the check above returns.
    m_callback.function(static_cast<unsigned>(level), tag.text(), message, m_callback.data);
}

}  // namespace qr7cpu::optix
