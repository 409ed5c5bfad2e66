// Scene variables: named values from the host that land in every device's launch parameters and
// in the post-processing settings.
#include "foundation/finite.h"
#include "render/path_tracer.h"

#include <initializer_list>
#include <string>

namespace quillray {
namespace {

// The value of `key` from its map, or `fallback` (the default at creation, the current value
// in an update) when the map lacks it.
template <class T>
T valueOr(const VariableMap<T>& map, const char* key, const T& fallback) {
    // T is deduced from the map and from the fallback, so both must have exactly the same type;
    // hence the int32_t conversions at the calls for flags and enumerations.
    const auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

// Checks only the listed keys, for scalars and vectors alike. A key that the map lacks passes,
// since it will get its fallback value.
template <class T>
void requireFinite(const VariableMap<T>& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (const auto it = map.find(key); it != map.end() && !isFinite(it->second))
            throw sutil::Exception(std::string("Scene variable \"") + key + "\" is not finite.");
}

// The first sample index of the paths: a negative one names no sample.
void requireSampleOffset(const VariableMap<int32_t>& ints) {
    // applyVariables stores the offset as uint32_t, where -1 would turn into 4294967295.
    if (const auto it = ints.find("sample_offset"); it != ints.end() && it->second < 0)
        throw sutil::Exception("Scene variable \"sample_offset\" is negative (" + std::to_string(it->second) + ").");
}

}  // namespace

// Throws at the first bad value and changes nothing. applyVariables repeats none of these checks,
// so a caller has to run this one before it; a new float variable needs its key added here to be
// checked.
void requireValidVariables(const SceneVariables& variables) {
    requireFinite(variables.floats, {"scene_epsilon", "tonemap_gamma", "tonemap_exposure", "denoiser_blend",
                                     "clamp_direct", "clamp_indirect", "filter_glossy"});
    requireFinite(variables.float3s,
                  {"ambient_color", "bg_color", "bad_color", "levels_low_range", "levels_high_range"});
    requireSampleOffset(variables.ints);
}

// Applies a whole set or a partial one. Initial fills missing keys with defaults; any other mode
// keeps the current values, so an update holding only tonemap_gamma leaves the exposure as it was.
// The first device's parameters stand for all devices, so m_states must not be empty.
void PathTracer::applyVariables(const SceneVariables& variables, VariableMode mode) {
    const bool initial = mode == VariableMode::Initial;
    const Params& current = m_states.front().params;
    PostprocessingParams& post = m_postprocParams;
    const PostprocessingParams defaults;

    // Everything is read into locals before anything is written, because current refers to the
    // first device's parameters, which the loop below overwrites.
    const qr7cpu::int2 pathSegRange =
        valueOr(variables.int2s, "path_seg_range", initial ? qr7cpu::int2{2, 6} : current.path_seg_range);
    const float sceneEpsilon = valueOr(variables.floats, "scene_epsilon", initial ? 0.001f : current.scene_epsilon);
    const float clampDirect = valueOr(variables.floats, "clamp_direct", initial ? 0.0f : current.clamp_direct);
    const float clampIndirect = valueOr(variables.floats, "clamp_indirect", initial ? 0.0f : current.clamp_indirect);
    const float filterGlossy = valueOr(variables.floats, "filter_glossy", initial ? 0.0f : current.filter_glossy);
    const float gamma = valueOr(variables.floats, "tonemap_gamma", initial ? defaults.gamma : post.gamma);
    const float exposure = valueOr(variables.floats, "tonemap_exposure", initial ? defaults.exposure : post.exposure);
    const float denoiserBlend =
        valueOr(variables.floats, "denoiser_blend", initial ? defaults.denoiser_blend : post.denoiser_blend);
    const qr7cpu::float3 ambientColor =
        valueOr(variables.float3s, "ambient_color", initial ? qr7cpu::float3{0.1f, 0.1f, 0.1f} : current.ambient_color);
    const qr7cpu::float3 bgColor =
        valueOr(variables.float3s, "bg_color", initial ? qr7cpu::float3{0.01f, 0.01f, 0.01f} : current.bg_color);
    const qr7cpu::float3 badColor =
        valueOr(variables.float3s, "bad_color", initial ? qr7cpu::float3{1.0f, 0.0f, 1.0f} : current.bad_color);
    const qr7cpu::float3 levelsLow =
        valueOr(variables.float3s, "levels_low_range", initial ? defaults.levels_low : post.levels_low);
    const qr7cpu::float3 levelsHigh =
        valueOr(variables.float3s, "levels_high_range", initial ? defaults.levels_high : post.levels_high);
    // Any nonzero integer switches it on. The current bool is widened to 0 or 1 to serve as the
    // fallback, so an update without the key keeps the setting.
    const bool emissiveSampling =
        valueOr(variables.ints, "emissive_sampling", initial ? 1 : int32_t{m_emissiveSampling}) != 0;
    const bool lightTree = valueOr(variables.ints, "light_tree", initial ? 1 : int32_t{m_lightTree}) != 0;
    const int32_t denoiserKind = valueOr(variables.ints, "denoiser_kind",
                                         static_cast<int32_t>(initial ? defaults.denoiser_kind : post.denoiser_kind));
    const int32_t sampleOffset =
        valueOr(variables.ints, "sample_offset", initial ? 0 : static_cast<int32_t>(current.sample_offset));

    // Every device gets identical values; the next update relies on that when it reads only the
    // first one.
    for (DeviceState& state : m_states) {
        state.params.bg_color = bgColor;
        state.params.ambient_color = ambientColor;
        state.params.bad_color = badColor;
        state.params.scene_epsilon = sceneEpsilon;
        state.params.path_seg_range = pathSegRange;
        state.params.sample_offset = static_cast<uint32_t>(sampleOffset);
        state.params.clamp_direct = clampDirect;
        state.params.clamp_indirect = clampIndirect;
        state.params.filter_glossy = filterGlossy;
    }

    // Compared before the members are overwritten just below, otherwise a change would never be
    // seen. An update that repeats the current settings does not cause the emitters to be compiled
    // again.
    if (initial || emissiveSampling != m_emissiveSampling || lightTree != m_lightTree)
        m_flags.m_emitters_dirty = true;
    m_emissiveSampling = emissiveSampling;
    m_lightTree = lightTree;

    post.gamma = gamma;
    post.exposure = exposure;
    // Gamma and exposure live in two places, the post-processing settings and each device's launch
    // parameters, and must be changed together. An update takes its fallback from the former.
    for (DeviceState& state : m_states) {
        state.params.tonemap_gamma = gamma;
        state.params.tonemap_exposure = exposure;
    }

    post.levels_low = levelsLow;
    post.levels_high = levelsHigh;
    post.denoiser_blend = denoiserBlend;
    // The guide image pointers are dropped on each call, updates included; only an active denoiser
    // leads to refreshGuideBuffers below.
    post.d_albedo = nullptr;
    post.d_normal = nullptr;

    // The requested kind is always recorded. active_denoiser_kind follows only when it is nonzero,
    // so setting this variable does not by itself bring a denoiser into the chain.
    post.denoiser_kind = static_cast<uint32_t>(denoiserKind);
    // With a denoiser in the chain the new guide kind takes effect at once; the guide images and
    // per-sample sums it needs follow it.
    if (post.active_denoiser_kind != 0) {
        post.active_denoiser_kind = post.denoiser_kind;
        refreshGuideBuffers();
    }

    // Accumulation starts again after every call, even one that changed no value, as earlier
    // frames may have used other settings. compile copies the zero into each device's subframe.
    m_accumFrames = 0;
}

}  // namespace quillray
