// Counting of the calls that take faults: QUILLRAY_CPU_FAULT_COUNTS=path records how often each
// (source, call, device) asked for a fault and writes the counts to `path` when the process exits,
// so a test can inject a fault into every one of them in turn.
#pragma once

#include <qr7cpu/runtime.h>

namespace qr7cpu {

// True when QUILLRAY_CPU_FAULT_COUNTS names a file (read once).
bool faultCountingEnabled();

// Counts one call; only called while counting is enabled.
void countFaultCall(FaultSource source, const char* call, int device);

}  // namespace qr7cpu
