// Facts about the machine the CPU device runs on.
#pragma once

#include <cstdint>
#include <string>

namespace qr7cpu {

// Installed RAM in bytes: the default size of every memory budget.
uint64_t physicalMemoryBytes();

// The processor's model name from /proc/cpuinfo ("AMD EPYC 7B13"), or "unknown CPU".
std::string cpuModelName();

}  // namespace qr7cpu
