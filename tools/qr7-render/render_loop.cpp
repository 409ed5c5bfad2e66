#include "render_loop.h"

#include <quillray7/quillray7.h>

#include <algorithm>
#include <chrono>

namespace qr7render {

namespace {

constexpr uint32_t kLaunchRendered = 0;
constexpr uint32_t kLimitReached = 1;
// Launches of about this length keep the progress bar lively without much per-launch overhead.
constexpr double kSecondsPerLaunch = 0.25;
constexpr uint32_t kMaxSubframesPerLaunch = 64;

}  // namespace

void render(const Tracer& tracer, uint32_t samplesPerPixel, ProgressBar& progress) {
    uint32_t subframes = 1;
    for (uint32_t done = 0; done < samplesPerPixel;) {
        const auto start = std::chrono::steady_clock::now();
        ErrorText error;
        const uint32_t status = ApiLaunch(tracer.id(), subframes, samplesPerPixel, error);
        check(status == kLaunchRendered || status == kLimitReached, "rendering", error);
        done = status == kLimitReached ? samplesPerPixel : std::min(samplesPerPixel, done + subframes);
        progress.update(done);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double perSubframe = std::max(seconds / subframes, 1e-6);
        subframes = std::clamp(static_cast<uint32_t>(kSecondsPerLaunch / perSubframe), 1u, kMaxSubframesPerLaunch);
        // The library checks the sample limit before a launch only: never ask for more than remain.
        subframes = std::min(subframes, std::max(1u, samplesPerPixel - done));
    }
    progress.finish();
}

}  // namespace qr7render
