// A memory budget: a fixed limit and the bytes charged against it, without locks.
#pragma once

#include <atomic>
#include <cstdint>

namespace qr7cpu {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : m_limit(limit) {}

    // Charges `bytes` unless that would exceed the limit.
    bool tryCharge(uint64_t bytes) {
        uint64_t used = m_used.load(std::memory_order_relaxed);
        do {
            if (bytes > m_limit - used) return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return true;
    }

    void release(uint64_t bytes) { m_used.fetch_sub(bytes, std::memory_order_relaxed); }

    uint64_t used() const { return m_used.load(std::memory_order_relaxed); }
    uint64_t limit() const { return m_limit; }

private:
    const uint64_t m_limit;
    std::atomic<uint64_t> m_used{0};
};

}  // namespace qr7cpu
