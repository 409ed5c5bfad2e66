#include "device_api.h"

#include <qr7cpu/runtime.h>
#include <qr7cpu/texture.h>

#include <algorithm>
#include <iterator>

namespace qr7cpu::optix {
namespace {

// Traversal arrives with the launch; until then a trace reports an asynchronous fault on the
// program's device and leaves the payload as it was.
void traceUnavailable(RayState* caller, TraceRequest* /*request*/) {
    recordPendingError(caller->device, cudaErrorNotSupported);
}

bool reportIntersection(RayState* state, float t, unsigned hitKind, const unsigned* attributes, unsigned count) {
    if (hitKind > kMaxCustomHitKind) {
        recordPendingError(state->device, cudaErrorLaunchFailure);  // as a GPU raises an exception
        return false;
    }
    if (!(t >= state->rayTmin && t <= state->rayTmax))
        return false;
    state->rayTmax = t;
    state->hitKind = hitKind;
    const unsigned copied = std::min(count, kAttributeRegisterCount);
    std::copy_n(attributes, copied, state->attributes);
    std::fill(state->attributes + copied, std::end(state->attributes), 0u);
    state->control |= kRayHitReported;
    return true;
}

}  // namespace

const DeviceApi& deviceApi() {
    static const DeviceApi api{
        .trace = traceUnavailable,
        .reportIntersection = reportIntersection,
        .textures = textureTable(),
    };
    return api;
}

}  // namespace qr7cpu::optix
