#include "worker_arena.h"

#include "settings.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cfenv>
#include <xmmintrin.h>

namespace qr7cpu {
namespace {

// Enough ranges per thread to balance uneven work, few enough that scheduling stays negligible
// next to the work of even the smallest blocks.
constexpr uint64_t rangesPerThread = 16;

constexpr unsigned mxcsrFlushToZero = 1u << 15;
constexpr unsigned mxcsrDenormalsAreZero = 1u << 6;

int readWorkerThreads() {
    constexpr const char* variable = "QUILLRAY_CPU_THREADS";
    const int cpus = allowedCpuCount();
    const std::optional<std::string_view> value = environmentValue(variable);
    if (!value) return cpus;
    const std::optional<uint64_t> threads = parseUnsigned(trimBlanks(*value));
    if (threads && *threads > 0) return int(std::min<uint64_t>(*threads, uint64_t(cpus)));
    reportBadSetting(variable, *value, *value, "a positive number of threads",
                     "using every CPU the process may run on");
    return cpus;
}

// Rounds up without forming a + b - 1, which could overflow: 10 / 4 gives 2 + 1 = 3. The divisor
// must not be 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// A task_group_context whose captured floating-point state is FTZ + DAZ + round-to-nearest. The
// state is set on the calling thread only long enough to be captured.
class KernelFloatingPointContext {
public:
    KernelFloatingPointContext() {
        std::fenv_t callerEnvironment;
        std::fegetenv(&callerEnvironment);
        // MXCSR is saved on its own and restored last, so the caller's flush bits do not depend on
        // what fesetenv covers.
        const unsigned callerMxcsr = _mm_getcsr();
        std::fesetround(FE_TONEAREST);
        _mm_setcsr(_mm_getcsr() | mxcsrFlushToZero | mxcsrDenormalsAreZero);
        // Capture reads the calling thread's current state, so it has to sit between setting the
        // modes and restoring them.
        m_context.capture_fp_settings();
        std::fesetenv(&callerEnvironment);
        _mm_setcsr(callerMxcsr);
    }

    tbb::task_group_context& context() { return m_context; }

private:
    tbb::task_group_context m_context;
};

}  // namespace

WorkerArena& WorkerArena::instance() {
    static WorkerArena* arena = new WorkerArena();
    return *arena;
}

WorkerArena::WorkerArena() : m_arena(workerThreadCount()) {}

void WorkerArena::run(uint64_t count, uint64_t grain, RangeBody body, void* context) {
    if (count == 0) return;
    grain = std::max<uint64_t>(grain, 1);
    const uint64_t maxRanges = uint64_t(workerThreadCount()) * rangesPerThread;
    // With 1000 items, a grain of 8 and 4 threads, there are 125 grains and at most 64 ranges.
    // That makes 2 grains or 16 items per range, and 63 ranges, the last covering 992 to 1000.
    const uint64_t rangeSize = grain * ceilDiv(ceilDiv(count, grain), maxRanges);
    const uint64_t ranges = ceilDiv(count, rangeSize);
    KernelFloatingPointContext floatingPoint;
    m_arena.execute([&] {
        // A grain size of 1 with the simple partitioner splits down to single indices, so
        // rangeSize alone decides how much work a task gets.
        tbb::parallel_for(
            tbb::blocked_range<uint64_t>(0, ranges, 1),
            [&](const tbb::blocked_range<uint64_t>& indices) {
                for (uint64_t index = indices.begin(); index != indices.end(); ++index) {
                    const uint64_t first = index * rangeSize;
                    // Comparing the remainder first keeps first + rangeSize from passing count or
                    // overflowing.
                    body(context, first, count - first > rangeSize ? first + rangeSize : count);
                }
            },
            tbb::simple_partitioner(), floatingPoint.context());
    });
}

// QUILLRAY_CPU_THREADS, capped at the CPUs the process may run on; default: all of them.
int workerThreadCount() {
    // Initialised on first use and then fixed, so later changes to the variable have no effect.
    static const int threads = readWorkerThreads();
    return threads;
}

void parallelFor(uint64_t count, uint64_t grain, RangeBody body, void* context) {
    WorkerArena::instance().run(count, grain, body, context);
}

}  // namespace qr7cpu
