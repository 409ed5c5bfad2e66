// The CPU device's worker threads.
//
// One tbb::task_arena, sized by QUILLRAY_CPU_THREADS, runs every kernel launch and every parallel
// loop of the OptiX layer. Work runs under a task_group_context that carries FTZ, DAZ and
// round-to-nearest, because oneTBB otherwise hands its workers whatever floating-point control
// state the thread that first used TBB had.
#pragma once

#include <qr7cpu/runtime.h>

#include <oneapi/tbb/task_arena.h>

namespace qr7cpu {

class WorkerArena {
public:
    // The process-wide arena, never destroyed: destroying it during exit would race with
    // libraries that are torn down later and still call in.
    static WorkerArena& instance();

    // Runs body(context, first, end) over [0, count) and returns when every range has run. Each
    // range holds a whole number of grains (the last one may be cut short by count) and starts at
    // a multiple of grain; grains are grouped so that a call makes a few ranges per thread.
    void run(uint64_t count, uint64_t grain, RangeBody body, void* context);

private:
    WorkerArena();

    tbb::task_arena m_arena;
};

}  // namespace qr7cpu
