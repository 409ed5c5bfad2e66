// One Embree device per virtual device, created on first use and kept for the rest of the
// process (leaked on purpose: see process_exit.h). Embree runs its builds on the oneTBB workers
// of whichever arena calls it, so no thread setting is ever passed to it.
#pragma once

#include <embree3/rtcore.h>

#include <string>

namespace qr7cpu::optix {

// The Embree device of virtual device `device`, or null with `error` describing why it could
// not be created (a later call tries again).
RTCDevice embreeDevice(int device, std::string& error);

// A readable name for an Embree error code.
const char* embreeErrorText(RTCError error);

}  // namespace qr7cpu::optix
