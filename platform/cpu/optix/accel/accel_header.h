// The header every acceleration-structure buffer begins with. It describes itself (magic and
// kind) and names the structure it holds by a tagged slot handle, never by a pointer, so bytes
// copied from one buffer into another name the same structure and a damaged or foreign buffer is
// recognised. The rest of a buffer's nominal size is never touched: the allocation registry
// knows the header (markAccelerationHeader), so device copies of such a buffer copy only it.
#pragma once

#include <cstdint>

namespace qr7cpu::optix {

enum class AccelKind : uint32_t {
    Geometry = 1,   // a GAS: triangles, curves or custom primitives
    Instances = 2,  // an IAS over geometry structures
};

struct AccelHeader {
    static constexpr uint64_t kMagic = 0x4C43434137525130ull;  // "0QR7ACCL" in memory order
    static constexpr uint32_t kVersion = 1;

    uint64_t magic;
    AccelKind kind;
    uint32_t version;
    uint64_t object;  // the structure's handle in the acceleration-structure registry
    uint64_t reserved;
};
static_assert(sizeof(AccelHeader) == 32);

}  // namespace qr7cpu::optix
