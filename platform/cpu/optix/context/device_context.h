// An OptiX device context: the virtual device it was created on, its log and its settings.
// Objects created later on a context (modules, program groups, pipelines, denoisers,
// acceleration structures) keep a shared reference to it, so its device and log stay valid for
// them even while its handle is being destroyed on another thread.
#pragma once

#include "common/logger.h"
#include "context/context_objects.h"

#include <atomic>

namespace qr7cpu::optix {

class DeviceContext {
public:
    DeviceContext(int device, const LogCallback& callback) : m_device(device), m_logger(callback) {}
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    int device() const { return m_device; }

    Logger& logger() { return m_logger; }
    const Logger& logger() const { return m_logger; }

    // The modules (and later other objects) created on this context and not yet destroyed.
    ContextObjects& objects() { return m_objects; }

    // Modules are native code and need no compilation, so the cache has nothing to store; the
    // setting is kept only so that it reads back as it was set.
    bool cacheEnabled() const { return m_cacheEnabled.load(std::memory_order_relaxed); }
    void setCacheEnabled(bool enabled) { m_cacheEnabled.store(enabled, std::memory_order_relaxed); }

private:
    const int m_device;
    Logger m_logger;
    std::atomic<bool> m_cacheEnabled{true};
    ContextObjects m_objects;
};

}  // namespace qr7cpu::optix
