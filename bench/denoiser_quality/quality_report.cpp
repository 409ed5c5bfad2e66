/*
 * Prints the collected rows and times as Markdown tables on standard output, then judges them
 * against fixed targets. The tables show all guide sets, while the targets look at the set with
 * both guides, except for specks, which are judged for the sets that hold the albedo. Guide
 * columns follow the order of kGuideSets, so stored scores and times must use that order too.
 * Printing changes no state, and its result is true only when no target was missed.
 */
#include "quality_report.h"

#include <qr7cpu/runtime.h>

#include <cstdio>
#include <optional>

namespace qr7bench {
namespace {

// Targets with both guides.
constexpr double kMinGainAt4 = 8.0, kMinGainAt16 = 5.0, kMinGainAt1024 = -0.5;
// Only a lower bound: leftover noise can push the ratio above 1, and that is not counted as a
// miss.
constexpr double kMinEdgeContrast = 0.9;
constexpr double kMaxMillisecondsPerMegapixel = 60.0;
// With either guide set that holds the albedo, at 16 spp and more: no specks.
constexpr uint32_t kSpeckFreeFrom = 16;

// Sample counts without a case, such as the benchmark's 64, have no gain target, though their
// edges and specks are still judged. At 1024 the minimum is negative: the denoiser may cost up to
// half a decibel there.
std::optional<double> minimumGain(uint32_t samplesPerPixel) {
    switch (samplesPerPixel) {
    case 4: return kMinGainAt4;
    case 16: return kMinGainAt16;
    case 1024: return kMinGainAt1024;
    default: return std::nullopt;
    }
}

// The argument may hold several titles with their separators. The fixed rule below has six
// columns: the three titles callers pass plus three guide sets, so a change to either must change
// it too.
void printHeader(const char* first) {
    std::printf("| %s |", first);
    for (const GuideSet& guides : kGuideSets)
        std::printf(" %s |", guides.name);
    std::printf("\n|---|---|---|---|---|---|\n");
}

// The cast comes first so that the product is not formed in 32 bits. 512 x 512 gives 0.262144.
double megapixels(const ReportSettings& settings) { return double(settings.width) * settings.height / 1e6; }

}  // namespace

bool QualityReport::print(const ReportSettings& settings) const {
    printQuality(settings);
    printEdges();
    printSpecks();
    printTimes(settings);
    return printTargets(settings);
}

void QualityReport::printQuality(const ReportSettings& settings) const {
    std::printf("\nPSNR (dB) / SSIM against the reference (%u spp, %ux%u); gain over the noisy image\n\n",
                settings.referenceSamplesPerPixel, settings.width, settings.height);
    printHeader("scene | spp | noisy");
    for (const QualityRow& row : m_rows) {
        std::printf("| %s | %u | %.2f / %.3f |", row.scene, row.samplesPerPixel, row.noisy.psnr, row.noisy.ssim);
        // The gain is printed with its sign: 29.50 dB over a noisy 20.00 shows as +9.50.
        for (const Score& score : row.denoised)
            std::printf(" %.2f / %.3f (%+.2f) |", score.psnr, score.ssim, score.psnr - row.noisy.psnr);
        std::printf("\n");
    }
}

void QualityReport::printEdges() const {
    std::printf("\nContrast kept across the edges of the id image (1 = the reference's)\n\n");
    printHeader("scene | spp | noisy");
    for (const QualityRow& row : m_rows) {
        std::printf("| %s | %u | %.3f |", row.scene, row.samplesPerPixel, row.noisy.edgeContrast);
        for (const Score& score : row.denoised)
            std::printf(" %.3f |", score.edgeContrast);
        std::printf("\n");
    }
}

void QualityReport::printSpecks() const {
    std::printf("\nSpecks: pixels brighter than the reference by more than 48/255 in luminance where the noisy "
                "image is not\n\n");
    printHeader("scene | spp | noisy");
    for (const QualityRow& row : m_rows) {
        // The noisy column gets a dash because specks are defined as pixels where the noisy image
        // stays within the limit.
        std::printf("| %s | %u | – |", row.scene, row.samplesPerPixel);
        for (const Score& score : row.denoised)
            std::printf(" %zu |", score.specks);
        std::printf("\n");
    }
}

void QualityReport::printTimes(const ReportSettings& settings) const {
    std::printf("\nMilliseconds per megapixel of optixDenoiserInvoke (median of %u) on %d threads\n\n",
                settings.timedInvocations, qr7cpu::workerThreadCount());
    std::printf("| scene |");
    for (const GuideSet& guides : kGuideSets)
        std::printf(" %s |", guides.name);
    // Four columns here, one for the scene and three for the guide sets, so printHeader() with its
    // six does not fit.
    std::printf("\n|---|---|---|---|\n");
    for (const InvokeTimes& times : m_times) {
        std::printf("| %s |", times.scene);
        // A median of 13.1 ms at 512 x 512 is shown as 13.1 / 0.262144, about 50.0.
        for (const double milliseconds : times.milliseconds)
            std::printf(" %.1f |", milliseconds / megapixels(settings));
        std::printf("\n");
    }
}

bool QualityReport::printTargets(const ReportSettings& settings) const {
    // Starts from a copy of the failures recorded during the run, so they count as misses and are
    // listed first.
    std::vector<std::string> missed = m_failures;
    // Collects misses instead of stopping, so the list is complete. The conditions state what must
    // hold, so a NaN compares false and counts as missed.
    const auto expect = [&](bool met, const std::string& what) {
        if (!met)
            missed.push_back(what);
    };
    for (const QualityRow& row : m_rows) {
        const Score& both = row.denoised[kBothGuides];
        const double gain = both.psnr - row.noisy.psnr;
        const std::string where = std::string(row.scene) + " at " + std::to_string(row.samplesPerPixel) + " spp";
        const std::optional<double> minimum = minimumGain(row.samplesPerPixel);
        // Rows marked specksOnly skip the gain and edge targets but still go through the speck
        // test below.
        if (minimum && !row.specksOnly)
            expect(gain >= *minimum, where + ": gain " + std::to_string(gain) + " dB");
        if (!row.specksOnly)
            expect(both.edgeContrast >= kMinEdgeContrast,
                   where + ": edge contrast " + std::to_string(both.edgeContrast));
        // Below 16 samples per pixel specks appear in the table but are not held against the
        // denoiser.
        if (row.samplesPerPixel >= kSpeckFreeFrom)
            for (size_t g = 0; g < kGuideSetCount; ++g)
                if (kGuideSets[g].albedo)
                    expect(row.denoised[g].specks == 0, where + ": " + std::to_string(row.denoised[g].specks) +
                                                            " specks with " + kGuideSets[g].name);
    }
    for (const InvokeTimes& times : m_times) {
        // At 512 x 512 the limit of 60 ms per megapixel allows about 15.7 ms for one invocation.
        const double perMegapixel = times.milliseconds[kBothGuides] / megapixels(settings);
        expect(perMegapixel <= kMaxMillisecondsPerMegapixel,
               std::string(times.scene) + ": " + std::to_string(perMegapixel) + " ms per megapixel");
    }
    std::printf(
        "\nTargets with both guides: +%.0f dB at 4 spp, +%.0f dB at 16 spp, at least %.1f dB at 1024 spp, edge "
        "contrast at least %.2f, at most %.0f ms per megapixel, no specks from %u spp with the albedo guide, the "
        "library's denoiser stage gives the same image: %s\n",
        kMinGainAt4, kMinGainAt16, kMinGainAt1024, kMinEdgeContrast, kMaxMillisecondsPerMegapixel, kSpeckFreeFrom,
        missed.empty() ? "all met" : "missed");
    for (const std::string& what : missed)
        std::printf("  missed: %s\n", what.c_str());
    std::printf("References: %s\n", settings.referenceVersion.c_str());
    // With no rows, times or failures there is nothing to miss, and the result is true.
    return missed.empty();
}

}  // namespace qr7bench
