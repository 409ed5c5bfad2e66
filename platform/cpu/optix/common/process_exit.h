// Process exit. Static destructors run in reverse load order, so a host's registry may destroy
// its objects after this library's dependencies (Embree, oneTBB) are already torn down. All
// process-wide state here is therefore leaked on purpose, and once the process is exiting,
// destroy calls invalidate handles without running the objects' destructors.
#pragma once

namespace qr7cpu::optix {

// True from the first exit handler of this library on. It is registered when the library is
// loaded, so it runs before every exit handler and static destructor registered earlier.
bool processExiting();

}  // namespace qr7cpu::optix
