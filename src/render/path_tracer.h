// A path-tracer instance: the scene of one host client rendered on a set of devices.
#pragma once

#include "frame/variable_maps.h"
#include "postprocessing/postprocessing_params.h"
#include "render/device_state.h"

#include <cstdint>
#include <vector>

namespace quillray {

enum class VariableMode { Initial, Update };

class PathTracer {
public:
    // Selects and prepares the devices. Throws sutil::Exception on failure, after releasing what
    // it had prepared.
    PathTracer(uint32_t width, uint32_t height, uint32_t readbackMode, const SceneVariables& variables,
               const std::vector<uint32_t>& requestedOrdinals, int optixLogLevel);
    ~PathTracer();

    PathTracer(const PathTracer&) = delete;
    PathTracer& operator=(const PathTracer&) = delete;

    // The CUDA ordinal of the k-th selected device (0 is the primary), or 0xFFFFFFFF when the
    // instance has fewer devices.
    uint32_t cudaOrdinal(uint32_t k) const;
    // The device that owns the host-visible images.
    uint32_t outputCudaOrdinal() const { return static_cast<uint32_t>(primary().device_idx); }

    // Applies scene variables to every device's launch parameters and to the post-processing
    // settings. Absent keys take their defaults (Initial) or keep their values (Update). Resets
    // the accumulation.
    void applyVariables(const SceneVariables& variables, VariableMode mode);

    const std::vector<DeviceState>& states() const { return m_states; }
    const PostprocessingParams& postprocessingParams() const { return m_postprocParams; }
    uint32_t accumFrames() const { return m_accumFrames; }
    const DeviceState& primary() const { return m_states.front(); }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    // The device list has its final size from the start: device states own non-movable
    // registries, and the list never changes size.
    struct Selection {
        explicit Selection(std::vector<int> selected) : ordinals(std::move(selected)) {}
        std::vector<int> ordinals;
    };
    PathTracer(uint32_t width, uint32_t height, uint32_t readbackMode, const SceneVariables& variables,
               const Selection& selection, int optixLogLevel);

    void prepareDevices(const std::vector<int>& ordinals, int optixLogLevel);
    void prepareDevice(DeviceState& state, int ordinal, int optixLogLevel);
    void release() noexcept;
    static void releaseDevice(DeviceState& state) noexcept;

    std::vector<DeviceState> m_states;  // primary first; never resized after construction
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_accumFrames = 0;  // subframes accumulated since the last reset
    PostprocessingParams m_postprocParams;
};

// Makes the state's device current; every per-device operation starts with it.
void setDevice(const DeviceState& state);

}  // namespace quillray
