// One optixLaunch while it runs: what its worker threads share. The host thread builds it (the
// resolved shader binding table, the pipeline's trace depth), runs the ray-generation program for
// every launch index on all worker threads and waits. Programs reach their worker's state through
// RayState::launch, and optixTrace runs on it (launch_trace.cpp).
#pragma once

#include "launch/launch_faults.h"
#include "launch/launch_sbt.h"
#include "launch/launch_traversables.h"
#include "pipeline/pipeline.h"

#include <qr7cpu/module_abi.h>

#include <cstring>
#include <memory>

namespace qr7cpu::optix {

class Launch;

// The ray state of the traces at one depth on one worker thread. A trace at that depth has
// finished before the next one starts, so the state is set up once per range of launch indices
// and each trace writes only what is its own.
struct TraceSlot {
    RayState state;
    const float* transformSource;  // the instance transform whose matrices `state` holds

    void setTransforms(const float* objectToWorld, const float* worldToObject) {
        if (objectToWorld == transformSource)
            return;  // coherent rays hit the same instance again and again
        transformSource = objectToWorld;
        std::memcpy(state.objectToWorld, objectToWorld, sizeof(state.objectToWorld));
        std::memcpy(state.worldToObject, worldToObject, sizeof(state.worldToObject));
    }
};

// What a range of launch indices on one worker thread works with; RayState::launch points here.
struct LaunchWorker {
    Launch& launch;
    TraceSlot traces[kMaxTraceDepth];
};

class Launch {
public:
    struct Settings {
        int device;
        unsigned maxTraceDepth;
        uint3 dimensions;
    };

    Launch(const Settings& settings, std::unique_ptr<LaunchSbt> sbt, const Logger& logger);
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Runs the ray-generation program for every launch index; returns once all have run.
    void run();

    // optixTrace of a program running in this launch with `caller` on `worker`'s thread.
    void trace(LaunchWorker& worker, const RayState& caller, TraceRequest& request);

    LaunchFaults& faults() { return m_faults; }

private:
    class Trace;

    static void runRange(void* launch, uint64_t first, uint64_t end);
    void runIndices(uint64_t first, uint64_t end);
    void prepare(LaunchWorker& worker, RayState& raygen);

    const Settings m_settings;
    const std::unique_ptr<LaunchSbt> m_sbt;
    LaunchTraversables m_traversables;
    LaunchFaults m_faults;
};

}  // namespace qr7cpu::optix
