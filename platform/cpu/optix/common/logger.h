// The log of a device context: messages go to the user's callback when their level is at most
// the callback level the user chose (0 silences the log).
#pragma once

#include <qr7cpu/optix.h>

#include <atomic>
#include <mutex>

namespace qr7cpu::optix {

enum class LogLevel : unsigned {
    Fatal = 1,
    Error = 2,
    Warning = 3,
    Print = 4,
};

inline constexpr unsigned kMaxLogLevel = static_cast<unsigned>(LogLevel::Print);

constexpr bool isValidLogLevel(long long level) { return level >= 0 && level <= kMaxLogLevel; }

// A message tag such as "DISKCACHE" or "COMPILER". Hosts print tags in a 12-character column,
// so longer tags are rejected when the call site is compiled.
class LogTag {
public:
    consteval LogTag(const char* text) : m_text(text) {
        size_t length = 0;
        while (text[length] != '\0')
            ++length;
        if (length > kMaxLength)
            throw "a log tag has at most 12 characters";
    }
    const char* text() const { return m_text; }

private:
    static constexpr size_t kMaxLength = 12;
    const char* m_text;
};

struct LogCallback {
    OptixLogCallback function = nullptr;
    void* data = nullptr;
    unsigned level = 0;
};

// Safe to use from any thread. Callbacks never overlap, and once setCallback returns the
// previous callback is neither running nor called again, so its data may be released. A
// callback may itself log or replace the callback (the lock is recursive).
class Logger {
public:
    explicit Logger(const LogCallback& callback);

    void setCallback(const LogCallback& callback);

    // Cheap enough to guard the formatting of messages nobody will read.
    bool enabled(LogLevel level) const {
        return static_cast<unsigned>(level) <= m_effectiveLevel.load(std::memory_order_relaxed);
    }

    // printf-style; messages longer than 1 KiB are truncated, nothing is allocated.
    void log(LogLevel level, LogTag tag, const char* format, ...) const __attribute__((format(printf, 4, 5)));

private:
    static unsigned effectiveLevel(const LogCallback& callback) {
        return callback.function ? callback.level : 0;
    }

    mutable std::recursive_mutex m_mutex;
    LogCallback m_callback;
    std::atomic<unsigned> m_effectiveLevel;
};

}  // namespace qr7cpu::optix
