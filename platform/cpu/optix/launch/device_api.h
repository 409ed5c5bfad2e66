// The device-API table this library hands to every module image it loads (qr7cpu/module_abi.h).
#pragma once

#include <qr7cpu/module_abi.h>

namespace qr7cpu::optix {

const DeviceApi& deviceApi();

}  // namespace qr7cpu::optix
