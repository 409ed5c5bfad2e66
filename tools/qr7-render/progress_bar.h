// A one-line progress bar on standard error: samples per pixel done, samples per second and the
// time left, redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>

namespace qr7render {

class ProgressBar {
public:
    ProgressBar(uint32_t samplesPerPixel, uint64_t pixels, bool enabled);

    void update(uint32_t samplesDone);
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    uint32_t m_samplesPerPixel;
    uint64_t m_pixels;
    bool m_enabled;
    Clock::time_point m_start = Clock::now();
};

}  // namespace qr7render
