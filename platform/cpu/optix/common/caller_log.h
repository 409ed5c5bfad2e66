// The log string that calls such as optixModuleCreateFromPTX hand back to their caller.
#pragma once

#include <cstddef>
#include <string_view>

namespace qr7cpu::optix {

// Copies `text` into `log` as OptiX does: *logSize comes in as the buffer's size and goes out as
// the size the whole text needs, its terminating NUL included; the copy is cut to the buffer
// and always terminated. A null `log` or `logSize`, or a zero size, receives no text.
void writeCallerLog(std::string_view text, char* log, size_t* logSize);

}  // namespace qr7cpu::optix
