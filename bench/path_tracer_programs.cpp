// The device programs of bench/path_tracer.cpp. They share an image with Quillray's camera program
// and path tracer, compiled from the same sources with the same flags, so the paths recorded here
// are those camera.ir renders (the benchmark compares the two images before it measures).
//
// The image's traces are logged by swapping the device-API table the image received for one whose
// trace appends the ray to its launch slot's log first; nothing of this reaches camera.ir.
#include "path_tracer_modes.h"

#include <device_program.h>

#include <dlfcn.h>

#include <vector>

extern "C" void __raygen__pinhole();

namespace qr7bench {
namespace {

using qr7cpu::DeviceApi;
using qr7cpu::RayState;
using qr7cpu::TraceRequest;

// Each slot is written only by the worker that runs it.
RayLog g_rays;

const DeviceApi* g_launchApi = nullptr;  // the table libqr7optix handed to the image
DeviceApi g_loggingApi;

void logAndTrace(RayState* caller, TraceRequest* request) {
    const float3 o = request->origin, d = request->direction;
    g_rays[caller->launchIndex.x].push_back(
        {{o.x, o.y, o.z}, {d.x, d.y, d.z}, request->tmin, request->tmax, request->rayFlags, request->sbtOffset});
    g_launchApi->trace(caller, request);
}

// From the first recording launch on, the traces of this image go through logAndTrace. The
// guard of the static orders the switch before every trace of every worker.
void installLogging() {
    static const bool installed = [] {
        g_launchApi = qr7cpu::device::g_deviceApi;
        g_loggingApi = *g_launchApi;
        g_loggingApi.trace = logAndTrace;
        qr7cpu::device::g_deviceApi = &g_loggingApi;
        g_rays.resize(optixGetLaunchDimensions().x);
        if (auto receive = reinterpret_cast<RayLogReceiver>(dlsym(RTLD_DEFAULT, kRayLogReceiverSymbol)))
            receive(&g_rays);
        return true;
    }();
    (void)installed;
}

const std::vector<LoggedRay>* loggedRays(unsigned slot) { return slot < g_rays.size() ? &g_rays[slot] : nullptr; }

// The slot's albedo sum becomes the count of its rays, accumulated over subframes as the path
// tracer accumulates its sums.
void writeCounts(unsigned slot, float4 sumBefore) {
    if (!params.albedo_accum)
        return;
    float shadow = 0.0f;
    for (const LoggedRay& ray : g_rays[slot])
        shadow += ray.rayType == quillray::RAY_TYPE_OCCLUSION ? 1.0f : 0.0f;
    const float radiance = static_cast<float>(g_rays[slot].size()) - shadow;
    params.albedo_accum[slot] = {sumBefore.x + radiance, sumBefore.y + shadow, 0.0f, 1.0f};
}

void record() {
    installLogging();
    const unsigned slot = optixGetLaunchIndex().x;
    g_rays[slot].clear();
    const float4 sumBefore =
        params.albedo_accum && params.subframe != 0 ? params.albedo_accum[slot] : float4{0.0f, 0.0f, 0.0f, 0.0f};
    __raygen__pinhole();
    writeCounts(slot, sumBefore);
}

// The traversal of a logged ray alone: a radiance ray runs no closest-hit program and misses into
// the empty miss group of shadow rays; a shadow ray traces as it did (its closest-hit program
// only sets a payload register).
TraceRequest traversalOf(const LoggedRay& ray) {
    const bool shadow = ray.rayType == quillray::RAY_TYPE_OCCLUSION;
    TraceRequest request{};
    request.handle = params.handle;
    request.origin = {ray.origin[0], ray.origin[1], ray.origin[2]};
    request.direction = {ray.direction[0], ray.direction[1], ray.direction[2]};
    request.tmin = ray.tmin;
    request.tmax = ray.tmax;
    request.visibilityMask = 1u;
    request.rayFlags = shadow ? ray.rayFlags : ray.rayFlags | OPTIX_RAY_FLAG_DISABLE_CLOSESTHIT;
    request.sbtOffset = ray.rayType;
    request.sbtStride = quillray::RAY_TYPE_COUNT;
    request.missSbtIndex = quillray::RAY_TYPE_OCCLUSION;
    return request;
}

void replay() {
    const unsigned slot = optixGetLaunchIndex().x;
    const std::vector<LoggedRay>* rays = loggedRays(slot);
    if (!rays || !g_launchApi)
        return;
    for (const LoggedRay& ray : *rays) {
        TraceRequest request = traversalOf(ray);
        g_launchApi->trace(qr7cpu::device::tl_rayState, &request);
    }
    params.sample_accum[slot] = {static_cast<float>(rays->size()), 0.0f, 0.0f, 1.0f};
}

void readLog() {
    const unsigned slot = optixGetLaunchIndex().x;
    const std::vector<LoggedRay>* rays = loggedRays(slot);
    if (!rays)
        return;
    float checksum = 0.0f;  // keeps the reads
    for (const LoggedRay& ray : *rays)
        checksum += ray.origin[0] + ray.direction[1] + ray.tmin;
    params.sample_accum[slot] = {checksum, 0.0f, 0.0f, 1.0f};
}

}  // namespace
}  // namespace qr7bench

extern "C" void __raygen__bench() {
    using qr7bench::TracerMode;
    switch (static_cast<TracerMode>(static_cast<int>(params.camera_value1))) {
    case TracerMode::Record:
        qr7bench::record();
        return;
    case TracerMode::Replay:
        qr7bench::replay();
        return;
    case TracerMode::Read:
        qr7bench::readLog();
        return;
    }
}
