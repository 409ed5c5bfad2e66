#include "host_machine.h"

#include "settings.h"

#include <qr7cpu/runtime.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

namespace qr7cpu {
namespace {

struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

}  // namespace

uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 on failure, which the unsigned casts below would turn into a huge size.
    if (pages <= 0 || pageSize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

std::string cpuModelName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // rfind with position 0 matches only at the start of the line.
        if (line.rfind("model name", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        const std::string_view model = trimBlanks(std::string_view(line).substr(colon + 1));
        if (!model.empty()) return std::string(model);
    }
    return "unknown CPU";
}

// The affinity mask, not the CPUs installed: under taskset, a container's cpuset or a batch
// scheduler the process may run on fewer CPUs than the machine has, and oneTBB sizes its thread
// pool by the same mask.
int allowedCpuCount() {
    // sched_getaffinity fails with EINVAL while the mask is smaller than the kernel's, which only
    // machines with more than CPU_SETSIZE (1024) CPUs have.
    constexpr int maxCpus = 1 << 20;
    for (int capacity = CPU_SETSIZE; capacity <= maxCpus; capacity *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(capacity));
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(capacity);
        if (sched_getaffinity(0, bytes, set.get()) == 0) return std::max(CPU_COUNT_S(bytes, set.get()), 1);
        if (errno != EINVAL) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

}  // namespace qr7cpu
