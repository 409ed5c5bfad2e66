/*
 * Queries the system for installed memory, processor model and usable threads, giving a fallback
 * value instead of an error when a query fails.
 */
#include "host_machine.h"

#include "settings.h"

#include <oneapi/tbb/info.h>
#include <unistd.h>

#include <fstream>

namespace qr7cpu {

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

int hardwareThreads() {
    const int threads = tbb::info::default_concurrency();
    return threads > 0 ? threads : 1;
}

}  // namespace qr7cpu
