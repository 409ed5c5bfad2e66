#include "launch/launch.h"

#include <qr7cpu/runtime.h>

namespace qr7cpu::optix {
namespace {

// Consecutive launch indices on one worker thread: 64 keep an 8x8 tile of a library's 1-D launch
// (whose indices run tile by tile) together, and a 64-pixel strip of a 2-D launch.
constexpr uint64_t kIndicesPerChunk = 64;

// A launch index that steps through x, then y, then z.
class IndexCursor {
public:
    IndexCursor(uint3 dimensions, uint64_t linear) : m_dimensions(dimensions) {
        const uint64_t row = linear / dimensions.x;
        m_index = {unsigned(linear % dimensions.x), unsigned(row % dimensions.y), unsigned(row / dimensions.y)};
    }
    uint3 index() const { return m_index; }
    void advance() {
        if (++m_index.x < m_dimensions.x)
            return;
        m_index.x = 0;
        if (++m_index.y < m_dimensions.y)
            return;
        m_index.y = 0;
        ++m_index.z;
    }

private:
    const uint3 m_dimensions;
    uint3 m_index;
};

}  // namespace

Launch::Launch(const Settings& settings, std::unique_ptr<LaunchSbt> sbt, const Logger& logger)
    : m_settings(settings), m_sbt(std::move(sbt)), m_faults(settings.device, logger) {}

void Launch::run() {
    const uint3 size = m_settings.dimensions;
    parallelFor(uint64_t(size.x) * size.y * size.z, kIndicesPerChunk, runRange, this);
}

void Launch::runRange(void* launch, uint64_t first, uint64_t end) {
    static_cast<Launch*>(launch)->runIndices(first, end);
}

void Launch::runIndices(uint64_t first, uint64_t end) {
    RayState state;
    LaunchWorker worker{*this, {}};
    prepare(worker, state);
    const ProgramCall& raygen = m_sbt->raygen().program;
    IndexCursor cursor(m_settings.dimensions, first);
    for (uint64_t linear = first; linear != end; ++linear, cursor.advance()) {
        state.launchIndex = cursor.index();
        state.control = 0;
        raygen(state);
    }
}

// The fields no program call changes, in the ray-generation state and the trace states.
void Launch::prepare(LaunchWorker& worker, RayState& raygen) {
    raygen = RayState{};
    raygen.launchDimensions = m_settings.dimensions;
    raygen.device = m_settings.device;
    raygen.launch = &worker;
    raygen.sbtDataPointer = m_sbt->raygen().data;
    for (unsigned depth = 0; depth < kMaxTraceDepth; ++depth) {
        TraceSlot& slot = worker.traces[depth];
        slot.state = raygen;
        slot.state.traceDepth = depth + 1;
        slot.transformSource = nullptr;
    }
}

}  // namespace qr7cpu::optix
