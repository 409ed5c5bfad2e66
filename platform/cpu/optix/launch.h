// One optixLaunch while it runs: what its worker threads share. The host thread builds it (the
// resolved shader binding table, the pipeline's trace depth), runs the ray-generation program for
// every launch index on all worker threads and waits. Programs reach it through RayState::launch,
// and optixTrace runs on it (launch_trace.cpp).
#pragma once

#include "launch_faults.h"
#include "launch_sbt.h"
#include "launch_traversables.h"

#include <qr7cpu/module_abi.h>

#include <memory>

namespace qr7cpu::optix {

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

    // optixTrace of a program running in this launch with `caller`.
    void trace(const RayState& caller, TraceRequest& request);

    LaunchFaults& faults() { return m_faults; }

private:
    class Trace;

    static void runRange(void* launch, uint64_t first, uint64_t end);
    void runIndices(uint64_t first, uint64_t end);

    const Settings m_settings;
    const std::unique_ptr<LaunchSbt> m_sbt;
    LaunchTraversables m_traversables;
    LaunchFaults m_faults;
};

}  // namespace qr7cpu::optix
