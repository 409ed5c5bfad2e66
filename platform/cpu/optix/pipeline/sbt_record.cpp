#include "pipeline/sbt_record.h"

#include <bit>
#include <cstring>

namespace qr7cpu::optix {

void packSbtRecordHeader(OptixProgramGroup group, OptixProgramGroupKind kind, void* record) {
    const SbtRecordHeader header{
        .magic = SbtRecordHeader::kMagic,
        .programGroup = std::bit_cast<uint64_t>(group),
        .kind = kind,
        .version = SbtRecordHeader::kVersion,
        .reserved = 0,
    };
    std::memcpy(record, &header, sizeof(header));
}

std::optional<SbtRecordHeader> readSbtRecordHeader(CUdeviceptr record) {
    SbtRecordHeader header;
    std::memcpy(&header, reinterpret_cast<const void*>(record), sizeof(header));
    if (header.magic != SbtRecordHeader::kMagic || header.version != SbtRecordHeader::kVersion)
        return std::nullopt;
    return header;
}

}  // namespace qr7cpu::optix
