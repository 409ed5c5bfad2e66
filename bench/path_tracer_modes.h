// What bench/path_tracer.cpp and its device programs agree on: the modes of
// "qr7bench_path_tracer.cu::__raygen__bench", chosen by the camera's value1.
#pragma once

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

}  // namespace qr7bench
