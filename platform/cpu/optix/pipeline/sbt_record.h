// The 32-byte header at the start of every shader-binding-table record. Records live in device
// memory, which the host and other devices may copy around, so the header names its program group
// by the group's tagged handle (kind | generation | slot), never by a pointer: a record whose group
// was destroyed is recognised as stale instead of reaching freed memory.
#pragma once

#include <qr7cpu/optix.h>

#include <cstdint>
#include <optional>

namespace qr7cpu::optix {

struct SbtRecordHeader {
    static constexpr uint64_t kMagic = 0x4452485442535251ull;  // "QRSBTHRD" in memory order
    static constexpr uint32_t kVersion = 1;

    uint64_t magic;
    uint64_t programGroup;       // the OptixProgramGroup handle
    OptixProgramGroupKind kind;  // the group's kind, checked against the record's use
    uint32_t version;
    uint64_t reserved;
};
static_assert(sizeof(SbtRecordHeader) == OPTIX_SBT_RECORD_HEADER_SIZE);

// Writes the header naming `group` at `record` (host memory; it need not be aligned).
void packSbtRecordHeader(OptixProgramGroup group, OptixProgramGroupKind kind, void* record);

// The header at `record`, or nothing when no header was packed there. The caller has checked that
// the record lies in device-readable memory.
std::optional<SbtRecordHeader> readSbtRecordHeader(CUdeviceptr record);

}  // namespace qr7cpu::optix
