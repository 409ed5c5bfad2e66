// The instance's post-processing chain: its stages, their settings and textures, and its run
// after every launch.
#include "postprocessing/correction_stages.h"
#include "postprocessing/denoiser.h"
#include "render/path_tracer.h"


namespace quillray {
namespace {

struct TextureSlot {
    uint32_t PostprocessingParams::*id;
    unsigned long long PostprocessingParams::*texture;
    const char* missingMessage;
};

// Indexed by PostprocessingTexture.
constexpr TextureSlot kTextureSlots[] = {
    {&PostprocessingParams::tonemap_gray_id, &PostprocessingParams::tonemap_gray_tex, "TonemapGray texture not found."},
    {&PostprocessingParams::tonemap_red_id, &PostprocessingParams::tonemap_red_tex, "TonemapRed texture not found."},
    {&PostprocessingParams::tonemap_green_id, &PostprocessingParams::tonemap_green_tex,
     "TonemapGreen texture not found."},
    {&PostprocessingParams::tonemap_blue_id, &PostprocessingParams::tonemap_blue_tex, "TonemapBlue texture not found."},
    {&PostprocessingParams::overlay_add_id, &PostprocessingParams::overlay_add_tex, "Add overlay texture not found."},
    {&PostprocessingParams::overlay_mul_id, &PostprocessingParams::overlay_mul_tex, "Mul overlay texture not found."},
};

// The texture object of `textureId` on `state`; throws `missingMessage` when the device lacks it.
cudaTextureObject_t samplerOf(const DeviceState& state, uint32_t textureId, const char* missingMessage) {
    const auto it = state.textures.find(textureId);
    if (it == state.textures.end())
        throw sutil::Exception(missingMessage);
    return it->second.sampler();
}

}  // namespace

void PathTracer::addPostprocessing(uint32_t kind) {
    if (kind == 7) {
        addDenoiser();
        return;
    }
    m_postprocessing.push_back(makeCorrectionStage(kind));
}

void PathTracer::addDenoiser() {
    m_postprocParams.active_denoiser_kind = m_postprocParams.denoiser_kind;
    refreshGuideBuffers();
    const DeviceState& primary = m_states.front();
    setDevice(primary);
    auto denoiser = std::make_unique<Denoiser>(primary.context);
    // It works on the raw image and its output replaces the gamma stage: it goes first.
    m_postprocessing.insert(m_postprocessing.begin(), std::move(denoiser));
}

void PathTracer::refreshGuideBuffers() {
    resizeAuxBuffers(m_width, m_height);
    for (DeviceState& state : m_states)
        allocSampleBuffers(state, m_states.size());
}

void PathTracer::setPostprocessingGamma(float gamma, float exposure) {
    m_postprocParams.gamma = gamma;
    m_postprocParams.exposure = exposure;
    for (DeviceState& state : m_states) {
        state.params.tonemap_gamma = gamma;
        state.params.tonemap_exposure = exposure;
    }
}

void PathTracer::setPostprocessingLevels(const float3& low, const float3& high) {
    m_postprocParams.levels_low = low;
    m_postprocParams.levels_high = high;
}

void PathTracer::setPostprocessingTexture(PostprocessingTexture slot, uint32_t textureId) {
    const TextureSlot& fields = kTextureSlots[static_cast<size_t>(slot)];
    const cudaTextureObject_t sampler = samplerOf(m_states.front(), textureId, fields.missingMessage);
    m_postprocParams.*fields.id = textureId;
    m_postprocParams.*fields.texture = sampler;
    m_accumFrames = 0;
}

void PathTracer::setPostprocessingDenoiser(uint32_t kind, float blend) {
    m_postprocParams.denoiser_kind = kind;
    m_postprocParams.denoiser_blend = blend;
}

void PathTracer::resolvePostprocessingTextures() {
    // A recreated texture has a new texture object; id 0 leaves its field alone.
    for (const TextureSlot& fields : kTextureSlots) {
        const uint32_t textureId = m_postprocParams.*fields.id;
        if (textureId != 0)
            m_postprocParams.*fields.texture = samplerOf(m_states.front(), textureId, fields.missingMessage);
    }
}

void PathTracer::runPostprocessing() {
    m_postprocParams.frame_count = m_accumFrames;
    float4* image = m_outputBuffer->devicePixels();
    const cudaStream_t stream = m_states.front().stream;
    for (const std::unique_ptr<Postprocessing>& stage : m_postprocessing)
        stage->apply(image, m_width, m_height, stream, &m_postprocParams);
}

void PathTracer::releasePostprocessing() noexcept {
    // Stages report their own release failures. The denoiser needs its device context, so the
    // chain goes before the devices are released.
    for (std::unique_ptr<Postprocessing>& stage : m_postprocessing)
        stage.reset();
    m_postprocessing.clear();
}

}  // namespace quillray
