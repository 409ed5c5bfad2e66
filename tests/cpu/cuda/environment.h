// Tests configure the CPU device through its environment variables. Each test runs in a process
// of its own, and the device reads its variables at the first call, so a test sets them first.
#pragma once

#include <cstdlib>

namespace qr7cpu::test {

inline void setVariable(const char* name, const char* value) {
    if (value == nullptr)
        ::unsetenv(name);
    else
        ::setenv(name, value, 1);
}

inline void useDevices(const char* value) { setVariable("QUILLRAY_CPU_DEVICES", value); }

}  // namespace qr7cpu::test
