#include "launch/device_api.h"

#include "launch/launch.h"

#include <qr7cpu/runtime.h>
#include <qr7cpu/texture.h>

#include <algorithm>
#include <iterator>

namespace qr7cpu::optix {
namespace {

// A program traces within the launch that runs it. One called outside any launch (as tests may
// call programs directly) has nothing to trace: an asynchronous fault on its device, and the
// payload stays as it was.
void trace(RayState* caller, TraceRequest* request) {
    if (!caller->launch) {
        recordPendingError(caller->device, cudaErrorNotSupported);
        return;
    }
    auto& worker = *static_cast<LaunchWorker*>(caller->launch);
    worker.launch.trace(worker, *caller, *request);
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
        .trace = trace,
        .reportIntersection = reportIntersection,
        .textures = textureTable(),
    };
    return api;
}

}  // namespace qr7cpu::optix
