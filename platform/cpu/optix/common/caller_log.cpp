/*
 * Copies text into a caller's buffer, cutting it to fit, and reports the full size needed,
 * terminator included.
 */
#include "common/caller_log.h"

#include <algorithm>
#include <cstring>

namespace qr7cpu::optix {

void writeCallerLog(std::string_view text, char* log, size_t* logSize) {
    if (!logSize)
        return;
    const size_t capacity = *logSize;
    *logSize = text.size() + 1;
    if (!log || capacity == 0)
        return;
    // Capacity 4 keeps three characters plus the terminator.
    const size_t copied = std::min(text.size(), capacity - 1);
    std::memcpy(log, text.data(), copied);
    log[copied] = '\0';
}

}  // namespace qr7cpu::optix
