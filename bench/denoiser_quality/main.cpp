// The CPU device's denoiser on scenes rendered by the library with its own device programs:
// PSNR and SSIM of the noisy and the denoised images against a converged reference, the contrast
// kept across the edges of the id image, and milliseconds per megapixel of optixDenoiserInvoke,
// for each guide set; then the quality and speed targets, met or missed.
//
//     denoiser_quality_bench [--size N] [--reference-spp N] [--cache DIR] [--images DIR]
//                            [--planes DIR] [--scene NAME]...
//
// The default size is 512 x 512 with references of 4096 samples per pixel. References are cached
// in --cache (default: bench-cache in the build directory).
#include "comparison_image.h"
#include "guided_denoiser.h"
#include "image_metrics.h"
#include "quality_report.h"
#include "quality_scenes.h"
#include "scene_render.h"

#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qr7bench {
namespace {

namespace fs = std::filesystem;

// The library's defaults ("tonemap_exposure", "tonemap_gamma"), which its denoiser stage applies.
constexpr float kExposure = 1.0f;
constexpr float kGamma = 2.2f;

// An odd number, so the sorted times have a single middle one.
constexpr unsigned kTimedInvocations = 21;
// A speck is this much brighter than the reference in display luminance.
constexpr float kSpeckMargin = 48.0f / 255.0f;
// The saved comparisons show the middle pixels of this square, enlarged twice.
constexpr uint32_t kComparisonSide = 128;

// An empty scene list means all scenes; without images or planes nothing of that kind is written.
struct Options {
    uint32_t size = 512;
    uint32_t referenceSamplesPerPixel = 4096;
    fs::path cache = QR7_BENCH_CACHE_DIR;
    std::optional<fs::path> images;
    std::optional<fs::path> planes;
    std::vector<std::string> scenes;
};

// Options come in pairs of name and value, and the missing value is tested before the name, so a
// lone unknown option at the end is reported as lacking a value. A repeated option overrides the
// earlier one, except --scene, which adds to the list. Numbers that std::stoul cannot read throw
// and end up in main's handler.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error(option + ": expected a value");
        const char* value = argv[++i];
        if (option == "--size")
            options.size = uint32_t(std::stoul(value));
        else if (option == "--reference-spp")
            options.referenceSamplesPerPixel = uint32_t(std::stoul(value));
        else if (option == "--cache")
            options.cache = value;
        else if (option == "--images")
            options.images = value;
        else if (option == "--planes")
            options.planes = value;
        else if (option == "--scene")
            options.scenes.push_back(value);
        else
            throw std::runtime_error("unknown option " + option);
    }
    return options;
}

// Scores images of one scene against its reference, which is converted for display once here and
// not again per image.
class Scorer {
public:
    explicit Scorer(const RenderedScene& rendered)
        : m_size{rendered.width, rendered.height}, m_ids(rendered.ids),
          m_reference(displayReferred(rendered.reference, kExposure, kGamma)) {}

    const Pixels& reference() const { return m_reference; }
    // Leaves the specks out, since they need the noisy image as well; run() fills them in for
    // denoised images.
    Score operator()(const Pixels& image) const {
        return {psnr(image, m_reference), ssim(image, m_reference, m_size),
                edgeContrastKept(image, m_reference, m_ids, m_size)};
    }

private:
    ImageSize m_size;
    // Refers into the RenderedScene given to the constructor, which must outlive the scorer.
    const std::vector<uint64_t>& m_ids;
    Pixels m_reference;
};

// Runs scenes one after another and gathers their results in the report. The device images and
// denoisers are created once for a single image size and reused, so each upload or invocation
// overwrites what the previous one left.
class Benchmark {
public:
    explicit Benchmark(const Options& options)
        : m_options(options), m_cache(options.cache, referenceVersion(kScenesVersion, kSceneModules)),
          m_settings{options.size, options.size, {4, 16, 64, 1024}, options.referenceSamplesPerPixel},
          m_colour(options.size, options.size), m_albedo(options.size, options.size),
          m_normal(options.size, options.size), m_output(options.size, options.size) {
        // Filled in the order of kGuideSets, so an index g means the same guide set in
        // m_denoisers, in a row's scores and in the invoke times.
        for (const GuideSet& guides : kGuideSets)
            m_denoisers.push_back(std::make_unique<GuidedDenoiser>(guides, options.size, options.size));
    }

    // Scores every capture with every guide set, then uses the first capture alone for the timing,
    // the comparison with the library's stage and the saved picture.
    void run(const QualityScene& scene) {
        const RenderedScene rendered = renderScene(scene, m_settings, m_cache);
        const Scorer score(rendered);
        Pixels firstDenoised;
        for (const Capture& capture : rendered.captures) {
            const Pixels noisy = displayReferred(capture.colour, kExposure, kGamma);
            upload(noisy, capture);
            QualityRow row{scene.name, capture.samplesPerPixel, score(noisy), {}, scene.specksOnly};
            for (size_t g = 0; g < kGuideSetCount; ++g) {
                // All guide sets share one output image, so it has to be downloaded before the
                // next invocation replaces it.
                m_denoisers[g]->invoke(inputs(), m_output);
                const Pixels denoised = m_output.download();
                row.denoised[g] = score(denoised);
                row.denoised[g].specks = specksAdded(denoised, noisy, score.reference(), kSpeckMargin);
                if (m_options.planes && g == kBothGuides)
                    writeRaw(planeFile(scene, capture.samplesPerPixel, "denoised.f32"), denoised);
                // Comparing addresses picks out the first capture. Its result with both guides is
                // kept because checkLibraryStage() and writeImages() need it after the loop.
                if (&capture == &rendered.captures.front() && g == kBothGuides)
                    firstDenoised = denoised;
            }
            m_report.add(row);
        }
        time(scene, rendered.captures.front());
        checkLibraryStage(scene, rendered.captures.front(), firstDenoised);
        if (m_options.images)
            writeImages(scene, rendered, firstDenoised, score.reference());
        if (m_options.planes)
            writePlanes(scene, rendered);
    }

    // Markdown tables, then the targets; false when one is missed.
    bool report() const {
        return m_report.print({m_settings.width, m_settings.height, m_settings.referenceSamplesPerPixel,
                               kTimedInvocations, m_cache.version()});
    }

private:
    DenoiserInputs inputs() const { return {m_colour, m_albedo, m_normal}; }

    void upload(const Pixels& noisy, const Capture& capture) {
        m_colour.upload(noisy);
        m_albedo.upload(capture.albedo);
        m_normal.upload(capture.normal);
    }

    void time(const QualityScene& scene, const Capture& capture) {
        // The loop in run() leaves the last capture in device memory, so the first one has to be
        // uploaded again before timing.
        upload(displayReferred(capture.colour, kExposure, kGamma), capture);
        InvokeTimes times{scene.name, {}};
        for (size_t g = 0; g < kGuideSetCount; ++g)
            times.milliseconds[g] = m_denoisers[g]->medianMilliseconds(inputs(), m_output, kTimedInvocations);
        m_report.add(times);
    }

    // The benchmark must measure what the library's denoiser stage does: same input, same guides,
    // same result, bit for bit.
    void checkLibraryStage(const QualityScene& scene, const Capture& capture, const Pixels& denoised) {
        const Pixels library = renderWithLibraryDenoiser(scene, m_settings, capture.samplesPerPixel, kExposure, kGamma);
        // Compares bytes, alpha included, so even 0.0 against -0.0 counts as a difference. The
        // library's image must hold at least as many pixels as the denoised one.
        const bool same = std::memcmp(library.data(), denoised.data(), denoised.size() * sizeof(float4)) == 0;
        // Recorded instead of thrown, so the remaining scenes still run and the report ends up as
        // missed.
        if (!same)
            m_report.addFailure(std::string(scene.name) + ": the library's denoiser stage gives another image");
    }

    void writeImages(const QualityScene& scene, const RenderedScene& rendered, const Pixels& denoised,
                     const Pixels& reference) const {
        const Capture& capture = rendered.captures.front();
        const Pixels noisy = displayReferred(capture.colour, kExposure, kGamma);
        const uint32_t side = std::min(kComparisonSide, m_options.size);
        // Centres the window: for size 512 the corner is (512 - 128) / 2 = 192, covering pixels
        // 192 to 319. Images smaller than 128 are shown whole, from corner 0.
        const uint32_t corner = (m_options.size - side) / 2;
        const Window window{corner, corner, side, side};
        const fs::path file = *m_options.images / ("denoiser-" + std::string(scene.name) + "-" +
                                                   std::to_string(capture.samplesPerPixel) + "spp.png");
        writeComparison(file, {&noisy, &denoised, &reference}, {rendered.width, rendered.height}, window, 2);
        std::fprintf(stderr, "wrote %s\n", file.c_str());
    }

    // The renders as raw native-endian arrays, for work on the filter outside the benchmark.
    void writePlanes(const QualityScene& scene, const RenderedScene& rendered) const {
        // The colour planes and the reference are written as rendered, before exposure and gamma,
        // whereas the denoised plane that run() writes is display-referred.
        for (const Capture& capture : rendered.captures) {
            writeRaw(planeFile(scene, capture.samplesPerPixel, "colour.f32"), capture.colour);
            writeRaw(planeFile(scene, capture.samplesPerPixel, "albedo.f32"), capture.albedo);
            writeRaw(planeFile(scene, capture.samplesPerPixel, "normal.f32"), capture.normal);
        }
        // The reference and ids belong to the scene, not to a capture; a sample count of 0 leaves
        // that part out of the name.
        writeRaw(planeFile(scene, 0, "reference.f32"), rendered.reference);
        writeRaw(planeFile(scene, 0, "ids.u64"), rendered.ids);
    }

    // <planes>/<scene>-<spp>spp-<what>, or <planes>/<scene>-<what> for no sample count.
    fs::path planeFile(const QualityScene& scene, uint32_t samplesPerPixel, const char* what) const {
        std::string name = scene.name;
        if (samplesPerPixel > 0)
            name.append("-").append(std::to_string(samplesPerPixel)).append("spp");
        // Dereferences the optional directory, so callers must first test that --planes was given.
        return *m_options.planes / name.append("-").append(what);
    }

    template <class T>
    static void writeRaw(const fs::path& file, const std::vector<T>& values) {
        // fopen does not create directories, so the target directory has to exist. The bytes are
        // written as they lie in memory, so T must be a plain value type.
        std::FILE* out = std::fopen(file.c_str(), "wb");
        const bool written = out && std::fwrite(values.data(), sizeof(T), values.size(), out) == values.size();
        // The order of the tests matters: an open file is closed even after a short write, and a
        // failing fclose counts as an error because buffered data may only reach the disk then.
        if (!out || std::fclose(out) != 0 || !written)
            throw std::runtime_error("cannot write " + file.string());
    }

    // Held by reference, so the options passed to the constructor must outlive the benchmark.
    const Options& m_options;
    ReferenceCache m_cache;
    RenderSettings m_settings;
    DeviceImage m_colour, m_albedo, m_normal, m_output;
    // Held through pointers because a GuidedDenoiser can be neither copied nor moved, which a
    // growing vector would require.
    std::vector<std::unique_ptr<GuidedDenoiser>> m_denoisers;
    QualityReport m_report;
};

// Names must match exactly; one that matches no scene selects nothing and raises no error.
bool selected(const Options& options, const QualityScene& scene) {
    if (options.scenes.empty())
        return true;
    for (const std::string& name : options.scenes)
        if (name == scene.name)
            return true;
    return false;
}

}  // namespace
}  // namespace qr7bench

// Exit status 0 means all targets were met, 2 that the benchmark ran but missed one, and 1 that an
// exception stopped it, in which case no complete report is printed.
int main(int argc, char** argv) {
    using namespace qr7bench;
    try {
        const Options options = parseOptions(argc, argv);
        qr7UseLibraryDirectory();
        // Tested before the benchmark is constructed, because its constructor already allocates
        // device images and sets up denoisers.
        if (ApiGetDeviceCount() < 1)
            throw std::runtime_error("no usable device");
        Benchmark benchmark(options);
        for (const QualityScene& scene : qualityScenes())
            if (selected(options, scene))
                benchmark.run(scene);
        return benchmark.report() ? 0 : 2;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "denoiser_quality_bench: %s\n", failure.what());
        return 1;
    }
}
