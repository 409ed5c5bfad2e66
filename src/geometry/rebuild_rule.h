// Which uploads change the input of a geometry's acceleration structure.
#pragma once

#include <cstdint>

namespace quillray {

// True when uploading buffer `bufferId` of a geometry of kind `kind` through the generic upload
// must rebuild its GAS: buffer 0 always, the others by what the kind's build reads.
bool uploadChangesGas(uint32_t kind, uint64_t bufferId);

}  // namespace quillray
