/*
 * Works out the completed share, throughput and remaining time from the clock started at
 * construction, and rewrites one line on stderr until finish() ends it.
 */
#include "progress_bar.h"

#include <cstdio>
#include <string>

namespace qr7render {

namespace {

constexpr int kBarWidth = 30;

std::string clockTime(double seconds) {
    // Rounds to the nearest second, so 59.6 gives "1:00".
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace

ProgressBar::ProgressBar(uint32_t samplesPerPixel, uint64_t pixels, bool enabled)
    : m_samplesPerPixel(samplesPerPixel), m_pixels(pixels), m_enabled(enabled) {}

void ProgressBar::update(uint32_t samplesDone) {
    if (!m_enabled)
        return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
    // samplesDone must not exceed the total, or the count of dots below would go negative.
    const double fraction = static_cast<double>(samplesDone) / m_samplesPerPixel;
    const int filled = static_cast<int>(fraction * kBarWidth);
    const double samplesPerSecond = elapsed > 0.0 ? static_cast<double>(samplesDone) * m_pixels / elapsed : 0.0;
    // Assumes a steady rate: 25 of 100 samples after 10 s gives 10 * 0.75 / 0.25 = 30 s, with 7 of
    // 30 cells filled.
    const double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
    std::fprintf(stderr, "\r[%s%s] %u/%u spp  %.2f Msamples/s  %s left ", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), samplesDone, m_samplesPerPixel,
                 samplesPerSecond * 1e-6, clockTime(left).c_str());
}

void ProgressBar::finish() {
    if (m_enabled)
        std::fputc('\n', stderr);
}

}  // namespace qr7render
