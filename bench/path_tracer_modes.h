// What bench/path_tracer.cpp and its device programs agree on: the modes of
// "qr7bench_path_tracer.cu::__raygen__bench", chosen by the camera's value1, and the log of the
// recorded rays.
#pragma once

#include <vector>

namespace qr7bench {

enum class TracerMode : int {
    // Renders as camera.cu::__raygen__pinhole does and logs every ray of the slot's path; the
    // slot's albedo sum counts them instead of the albedo: x radiance rays, y shadow rays.
    Record = 1,
    // Traces the slot's logged rays again, with nothing but the traversal.
    Replay = 2,
    // Reads the slot's logged rays without tracing them: what a replay costs besides its traces.
    Read = 3,
};

struct LoggedRay {
    float origin[3];
    float direction[3];
    float tmin;
    float tmax;
    unsigned rayFlags;
    unsigned rayType;  // quillray::RayType
};

// The rays of each launch slot's last recorded sample.
using RayLog = std::vector<std::vector<LoggedRay>>;

// The host may export a function of this name (extern "C", RayLogReceiver): the image hands it
// its log when it starts recording, so the host can trace the same rays without the library.
inline constexpr char kRayLogReceiverSymbol[] = "qr7bench_receive_ray_log";
using RayLogReceiver = void (*)(const RayLog* log);

}  // namespace qr7bench
