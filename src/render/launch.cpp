// The progressive launch: subframes on every device at once, then the gather into the images,
// post-processing and the readback.
#include "element_runs.h"
#include "foundation/checks.h"
#include "foundation/optix_launch_api.h"
#include "launch_config.h"
#include "render/path_tracer.h"
#include "sample_kernels.h"

#include <qr7cpu/kernel.h>

#include <string>

namespace quillray {
namespace {

constexpr uint32_t kCompileFailed = 0x901;

}  // namespace

// Can be called from another thread during a launch, as it never takes the activity. Outside a
// launch it stores no request, and the result tells whether one is pending.
uint32_t PathTracer::breakLaunch() {
    if (m_activity.load(std::memory_order_relaxed) == Activity::Launching)
        m_breakRequested.store(true, std::memory_order_relaxed);
    return m_breakRequested.load(std::memory_order_relaxed) ? 1 : 0;
}

void PathTracer::beginActivity(Activity activity, const char* call) {
    Activity current = Activity::Idle;
    // Tests and claims in one atomic step, so two threads cannot both find the instance idle. On
    // failure `current` receives the activity that holds it, which picks the wording of the
    // message; the call never waits.
    if (!m_activity.compare_exchange_strong(current, activity))
        throw sutil::Exception(std::string(call) + " refused: the instance is " +
                               (current == Activity::Launching ? "launching" : "busy with another call") +
                               " on another thread (call the library from one thread at a time).");
}

void PathTracer::beginExclusive(const char* call) { beginActivity(Activity::Exclusive, call); }

// Stores Idle without checking who holds the instance, so only a caller whose beginExclusive
// succeeded may call it.
void PathTracer::endExclusive() noexcept { m_activity.store(Activity::Idle); }

// The launch holds the instance until it ends, however it ends; the break request ends with it.
class PathTracer::LaunchActivity {
public:
    // If the instance is taken, this throws and the destructor does not run, so the other thread's
    // activity stays in place.
    explicit LaunchActivity(PathTracer& tracer) : m_tracer(tracer) {
        tracer.beginActivity(Activity::Launching, "ApiLaunch");
    }
    ~LaunchActivity() {
        // The request is cleared while the instance is still held. After the store of Idle another
        // launch could begin, and this would wipe out its break request.
        m_tracer.m_breakRequested.store(false, std::memory_order_relaxed);
        m_tracer.m_activity.store(Activity::Idle);
    }
    // A copy would release the instance a second time.
    LaunchActivity(const LaunchActivity&) = delete;
    LaunchActivity& operator=(const LaunchActivity&) = delete;

private:
    PathTracer& m_tracer;
};

// Returns 2 when the limit was already reached, 1 when this launch reaches it, 0 when more frames
// are wanted or a break came first, and kCompileFailed. `count` is not clipped: with 10 frames, a
// limit of 12 and a count of 4, it ends at 14 and returns 1.
uint32_t PathTracer::launch(uint32_t count, uint32_t limit) {
    if (m_accumFrames >= limit)
        return 2;
    const LaunchActivity activity(*this);
    if (m_width == 0)
        throw sutil::Exception("The instance has no image since a failed resize: call ApiResize.");
    if (!compile())
        return kCompileFailed;
    for (const DeviceState& state : m_states)
        if (!sampleBuffersComplete(state))
            throw sutil::Exception("The sample buffers could not be allocated; resize the image to try again.");
    // A break that arrived while compiling ends the launch before any image buffer is mapped.
    if (m_breakRequested.load(std::memory_order_relaxed))
        return 0;
    // Read after compile(), so that the difference below counts just the subframes that ran, which
    // a break can make fewer than `count`.
    const uint32_t framesBefore = m_accumFrames;
    runSubframes(count);
    finishLaunch(m_accumFrames - framesBefore);
    return m_accumFrames >= limit ? 1 : 0;
}

void PathTracer::runSubframes(uint32_t count) {
    float4* hitpos = m_hitPosBuffer->devicePixels();
    uint64_t* ids = m_idBuffer->devicePixels();
    for (uint32_t i = 0; i < count;) {
        // A break still renders subframe i, but as the last one, so that the programs see
        // last_subframe set. With a count of 8 and a break seen at i = 3, `end` becomes 4 and four
        // subframes are rendered.
        const uint32_t end = m_breakRequested.load(std::memory_order_relaxed) ? i + 1 : count;
        const uint32_t last = end - 1;
        for (DeviceState& state : m_states) {
            setDevice(state);
            state.params.subframe = i;
            state.params.last_subframe = i == last ? 1 : 0;
            state.params.total_frames = m_totalFrames;
            state.params.accum_frames = m_accumFrames;
            state.params.hitpos_buffer = hitpos;
            state.params.id_buffer = ids;
            // clang-format off
            CUDA_CHECK(cudaMemcpyAsync(reinterpret_cast<void*>(state.d_params), &state.params, sizeof(Params), cudaMemcpyHostToDevice, state.stream ));
            // clang-format on
        }
        // A second loop, so that the launches, which are only queued, run on all devices at the
        // same time.
        for (DeviceState& state : m_states) {
            setDevice(state);
            // clang-format off
            OPTIX_CHECK(optixLaunch( state.pipeline, state.stream, reinterpret_cast<CUdeviceptr>(state.d_params), sizeof(Params), &state.sbt, state.num_samples, 1, 1 ));
            // clang-format on
        }
        // The next turn rewrites state.params, which the queued copies read. After the last
        // subframe the gather follows on the same stream, and gatherAndFinish synchronises.
        if (i != last)
            syncAllDevices();
        ++m_accumFrames;
        ++m_totalFrames;
        if (++i >= end)
            break;
    }
}

void PathTracer::finishLaunch(uint32_t n) {
    // A launch without a current camera renders through the default one.
    const float blend = m_cameras.try_emplace(m_currentCamera).first->second.blend;
    // A blend of 1 averages over the frames since the last restart; any other value blends into
    // the images across restarts, so the total counts.
    gatherAndFinish(blend, blend == 1.0f ? m_accumFrames : m_totalFrames, n);
}

void PathTracer::gatherAndFinish(float blend, uint32_t frames, uint32_t n) {
    float4* out = m_outputBuffer->devicePixels();
    float4* albedoOut = albedoNeeded() ? m_albedoBuffer->devicePixels() : nullptr;
    float4* normalOut = normalNeeded() ? m_normalBuffer->devicePixels() : nullptr;
    m_postprocParams.d_albedo = albedoOut;
    m_postprocParams.d_normal = normalOut;
    // Without subframes there is nothing to gather: the images keep what they show.
    for (DeviceState& state : m_states) {
        setDevice(state);
        if (n > 0)
            gather(state, out, albedoOut, normalOut, blend, frames, n);
    }
    // Each device writes its own samples into the shared images, so all must finish before
    // post-processing reads them on the first device.
    syncAllDevices();
    setDevice(m_states.front());
    runPostprocessing();
    CUDA_SYNC_CHECK();
    m_readback->readback(out);
    if (albedoOut)
        m_albedoBuffer->unmap();
    if (normalOut)
        m_normalBuffer->unmap();
    m_outputBuffer->unmap();
    m_hitPosBuffer->unmap();
    m_idBuffer->unmap();
}

void PathTracer::gather(DeviceState& state, float4* out, float4* albedoOut, float4* normalOut, float blend,
                        uint32_t frames, uint32_t n) {
    const LaunchConfig config = computeBlockSize(threadsForElements(static_cast<uint32_t>(state.num_samples)));
    const dim3 grid(static_cast<unsigned>(config.grid)), block(config.block);
    // The caller skips the gather when n is 0, so this never divides by zero.
    const float inv = 1.0f / static_cast<float>(n);
    auto* colour = reinterpret_cast<const float4*>(state.d_sample_accum);
    auto* estimates = reinterpret_cast<float4*>(state.d_sample_l2);
    auto* albedo = reinterpret_cast<const float4*>(state.d_albedo_accum);
    auto* normal = reinterpret_cast<const float4*>(state.d_normal_accum);
    auto* slots = reinterpret_cast<const uint2*>(state.d_sample_indices);
    const int width = static_cast<int>(state.params.width), height = static_cast<int>(state.params.height);
    // All counted frames come from this launch, so there is no earlier image to blend with.
    if (frames == n) {
        qr7cpu::launchKernel(&_gatherResults0, grid, block, state.stream, colour, estimates, out, albedo, albedoOut,
                             normal, normalOut, inv, slots, state.num_samples, width, height);
        return;
    }
    // The weight of the new subframes: 4 new out of 16 give 0.25, while a blend other than 1 is
    // used as it is.
    const float alpha = blend == 1.0f ? static_cast<float>(n) / static_cast<float>(frames) : blend;
    qr7cpu::launchKernel(&_gatherResultsN, grid, block, state.stream, colour, estimates, out, albedo, albedoOut,
                         normal, normalOut, inv, alpha, slots, state.num_samples, width, height);
}

}  // namespace quillray
