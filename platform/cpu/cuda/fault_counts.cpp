/*
 * Tallies calls by source, name and device, and writes the tally from an exit handler.
 * faultCountingEnabled() has to return true before countFaultCall() runs, because a null table
 * means counting is off and both the counter and the writer dereference it. One mutex guards the
 * map, since threads may still be counting while the handler writes.
 */
#include "fault_counts.h"

#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace qr7cpu {
namespace {

using CallKey = std::tuple<FaultSource, std::string, int>;

struct CallCounts {
    std::string path;
    std::mutex mutex;
    std::map<CallKey, unsigned long long> counts;
};

// Never destroyed: calls made by other exit handlers are still counted and written.
CallCounts* callCounts() {
    static CallCounts* counts = [] () -> CallCounts* {
        const std::optional<std::string_view> path = environmentValue("QUILLRAY_CPU_FAULT_COUNTS");
        if (!path) return nullptr;
        auto* created = new CallCounts;
        created->path = std::string(*path);
        return created;
    }();
    return counts;
}

// One line per call: "cuda cudaMalloc 0 17" (source, call, device ordinal, count).
void writeCounts() {
    CallCounts& counts = *callCounts();
    const std::lock_guard lock(counts.mutex);
    // Mode "w" replaces the file's earlier contents, so it holds the counts of one process only.
    std::FILE* file = std::fopen(counts.path.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "quillray: QUILLRAY_CPU_FAULT_COUNTS: cannot write %s\n", counts.path.c_str());
        return;
    }
    for (const auto& [key, count] : counts.counts) {
        const auto& [source, call, device] = key;
        std::fprintf(file, "%s %s %d %llu\n", source == FaultSource::Cuda ? "cuda" : "optix", call.c_str(), device,
                     count);
    }
    std::fclose(file);
}

}  // namespace

bool faultCountingEnabled() {
    // The static initializer runs once even under concurrent first calls, so the handler is
    // registered a single time.
    static const bool enabled = [] {
        if (!callCounts()) return false;
        std::atexit(writeCounts);
        return true;
    }();
    return enabled;
}

void countFaultCall(FaultSource source, const char* call, int device) {
    CallCounts& counts = *callCounts();
    const std::lock_guard lock(counts.mutex);
    // A new key starts from zero, and the key owns a copy of the name.
    ++counts.counts[CallKey{source, call, device}];
}

}  // namespace qr7cpu
