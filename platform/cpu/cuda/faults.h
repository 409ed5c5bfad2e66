// Fault injection: QUILLRAY_CPU_FAULTS / QUILLRAY_OPTIX_FAULTS make chosen calls fail.
//
// A value is a comma-separated list of items "call@ordinal=code" (every such call on that device
// fails) or "call@ordinal#k=code" (only the k-th such call on that device, counting from 1).
// Counting is per call name and device and only happens for calls that have an item.
#pragma once

#include <qr7cpu/cuda.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qr7cpu {

struct FaultRule {
    uint64_t occurrence;  // 0: every call
    int code;
};

// One (call, device) pair with its rules and its call counter.
struct FaultSite {
    std::string call;
    int device;
    std::vector<FaultRule> rules;
    std::atomic<uint64_t> calls{0};
};

class FaultTable {
public:
    // Parses a value; a bad one gives nullopt with `badItem` naming the item at fault.
    static std::optional<FaultTable> parse(std::string_view value, std::string_view* badItem);

    // The code of the rule this call (counted now) triggers, or 0.
    int hit(std::string_view call, int device);

    bool empty() const { return m_sites.empty(); }

private:
    FaultSite& site(std::string_view call, int device);

    std::vector<std::unique_ptr<FaultSite>> m_sites;
};

// The fault configured for this runtime call on `device` (counting the call), or cudaSuccess.
cudaError_t cudaFault(const char* call, int device);

}  // namespace qr7cpu
