// The benchmark's results as Markdown tables (quality per scene, sample count and guide set; edge
// contrast; milliseconds per megapixel) and the targets they are held to.
#pragma once

#include "guided_denoiser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qr7bench {

inline constexpr size_t kGuideSetCount = std::size(kGuideSets);
inline constexpr size_t kBothGuides = kGuideSetCount - 1;

struct Score {
    double psnr, ssim, edgeContrast;
    size_t specks = 0;  // of a denoised image (image_metrics.h)
};

struct QualityRow {
    const char* scene;
    uint32_t samplesPerPixel;
    Score noisy;
    Score denoised[kGuideSetCount];
    bool specksOnly;  // held to the speck target alone (quality_scenes.h)
};

struct InvokeTimes {
    const char* scene;
    double milliseconds[kGuideSetCount];
};

struct ReportSettings {
    uint32_t width;
    uint32_t height;
    uint32_t referenceSamplesPerPixel;
    unsigned timedInvocations;
    std::string referenceVersion;
};

class QualityReport {
public:
    void add(const QualityRow& row) { m_rows.push_back(row); }
    void add(const InvokeTimes& times) { m_times.push_back(times); }
    void addFailure(std::string what) { m_failures.push_back(std::move(what)); }

    // Prints the tables and the targets; false when a target is missed.
    bool print(const ReportSettings& settings) const;

private:
    void printQuality(const ReportSettings& settings) const;
    void printEdges() const;
    void printSpecks() const;
    void printTimes(const ReportSettings& settings) const;
    bool printTargets(const ReportSettings& settings) const;

    std::vector<QualityRow> m_rows;
    std::vector<InvokeTimes> m_times;
    std::vector<std::string> m_failures;
};

}  // namespace qr7bench
