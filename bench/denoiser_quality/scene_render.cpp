/*
 * Renders a scene in one growing accumulation and copies its images out at chosen sample counts.
 * `renderScene` takes one `ProgressiveRender` through the counts with a capture at each, then gets
 * the reference from the cache or renders further and removes the frames already captured.
 * `renderWithLibraryDenoiser` walks the same counts on a fresh render that has the denoiser stage
 * added first. `m_done` ties the steps together: it only grows, which is why the counts must
 * ascend.
 */
#include "scene_render.h"

#include <quillray7/quillray7.h>

#include <algorithm>
#include <cstdio>

namespace qr7bench {
namespace {

using qr7render::check;
using qr7render::ErrorText;

constexpr uint32_t kMaxSubframesPerLaunch = 64;
constexpr uint32_t kDenoiserStage = 7;
constexpr uint32_t kDenoiserAlbedoAndNormal = 7;

template <class T>
std::vector<T> copyOf(uint32_t (*get)(uint32_t, void**, uint32_t*, char*), uint32_t id, size_t count,
                      const char* what) {
    void* data = nullptr;
    uint32_t bytes = 0;
    ErrorText error;
    // The byte count must equal the expected one exactly, so a buffer of another image size or
    // element size is refused before its pointer is read.
    check(get(id, &data, &bytes, error) == 1 && data && bytes == count * sizeof(T), what, error);
    const auto* values = static_cast<const T*>(data);
    return std::vector<T>(values, values + count);
}

class ProgressiveRender {
public:
    ProgressiveRender(const QualityScene& scene, const RenderSettings& settings)
        : m_name(scene.name), m_host(settings.width, settings.height),
          m_pixels(size_t(settings.width) * settings.height) {
        scene.build(m_host);
        // Both guides are switched on before the first launch, so that they exist for the samples
        // `capture` reads.
        ApiSetSaveAlbedoState(m_host.id(), 1);
        ApiSetSaveNormalsState(m_host.id(), 1);
    }

    // Accumulates up to `samplesPerPixel`, showing the progress on standard error.
    void renderTo(uint32_t samplesPerPixel) {
        // Works towards a total, not by an increment: from 16 done to a target of 100 it launches
        // 64 and then 20 subframes. A target already reached launches nothing.
        while (m_done < samplesPerPixel) {
            const uint32_t count = std::min(samplesPerPixel - m_done, kMaxSubframesPerLaunch);
            ErrorText error;
            const uint32_t status = ApiLaunch(m_host.id(), count, samplesPerPixel, error);
            check(status == 0 || status == 1, "rendering", error);
            m_done += count;
            std::fprintf(stderr, "\r%s: %u/%u spp ", m_name, m_done, samplesPerPixel);
        }
        std::fputc('\n', stderr);
    }

    // Post-processing from then on: the denoiser stage with both guides, fully denoised.
    void addLibraryDenoiser(float exposure, float gamma) {
        ApiSetPostprocGamma(m_host.id(), gamma, exposure);
        ApiSetPostprocDenoiser(m_host.id(), kDenoiserAlbedoAndNormal, 0.0f);
        ApiAddPostprocessing(m_host.id(), kDenoiserStage);
    }

    uint32_t done() const { return m_done; }
    Pixels colour() const { return copyOf<float4>(ApiGetRawOutputBuffer, m_host.id(), m_pixels, "the image"); }

    Capture capture() const {
        return {m_done, colour(), copyOf<float4>(ApiGetAlbedoBuffer, m_host.id(), m_pixels, "the albedo"),
                copyOf<float4>(ApiGetNormalBuffer, m_host.id(), m_pixels, "the normals")};
    }

    std::vector<uint64_t> ids() const {
        return copyOf<uint64_t>(ApiGetIdBuffer, m_host.id(), m_pixels, "the id image");
    }

private:
    const char* m_name;
    HostScene m_host;
    size_t m_pixels;
    uint32_t m_done = 0;
};

// The mean of frames [first, total) from the running means of frames [0, first) and [0, total).
Pixels meanOfLaterFrames(const Pixels& firstMean, uint32_t first, const Pixels& totalMean, uint32_t total) {
    Pixels later(totalMean.size());
    const double scale = 1.0 / double(total - first);
    // Turns both means back into sums and divides their difference by the later frames. With a
    // mean of 0.5 after 2 frames and 0.6 after 10, it gives (6.0 - 1.0) / 8 = 0.625. Doubles limit
    // the rounding loss when two large sums are subtracted.
    const auto channel = [&](float whole, float start) {
        return float((double(whole) * total - double(start) * first) * scale);
    };
    for (size_t p = 0; p < later.size(); ++p) {
        const float4 &a = firstMean[p], &b = totalMean[p];
        later[p] = {channel(b.x, a.x), channel(b.y, a.y), channel(b.z, a.z), b.w};
    }
    return later;
}

}  // namespace

RenderedScene renderScene(const QualityScene& scene, const RenderSettings& settings, const ReferenceCache& cache) {
    ProgressiveRender render(scene, settings);
    RenderedScene result{settings.width, settings.height, {}, {}, {}};
    for (const uint32_t samples : settings.samplesPerPixel) {
        render.renderTo(samples);
        result.captures.push_back(render.capture());
    }
    result.ids = render.ids();

    // The reference's own sample count is part of the key, so asking for a longer reference does
    // not find a shorter one.
    const ReferenceKey key{scene.name, settings.width, settings.height, settings.referenceSamplesPerPixel};
    if (std::optional<Pixels> cached = cache.load(key)) {
        result.reference = std::move(*cached);
        return result;
    }
    const uint32_t first = render.done();
    // Continues the same accumulation: after 64 samples, a reference of 4096 renders up to 4160
    // and averages frames 64 to 4159. The subtraction needs the last capture, so `samplesPerPixel`
    // must hold at least one count.
    render.renderTo(first + settings.referenceSamplesPerPixel);
    result.reference = meanOfLaterFrames(result.captures.back().colour, first, render.colour(), render.done());
    cache.store(key, result.reference);
    return result;
}

Pixels renderWithLibraryDenoiser(const QualityScene& scene, const RenderSettings& settings, uint32_t samplesPerPixel,
                                 float exposure, float gamma) {
    ProgressiveRender render(scene, settings);
    render.addLibraryDenoiser(exposure, gamma);
    for (const uint32_t samples : settings.samplesPerPixel) {
        // Stops at the same intermediate counts as `renderScene`, so the launches are split alike.
        // With counts 1, 4, 16 and a target of 4 it renders to 1, then to 4, and leaves the loop.
        render.renderTo(std::min(samples, samplesPerPixel));
        if (samples >= samplesPerPixel)
            break;
    }
    return render.colour();
}

}  // namespace qr7bench
