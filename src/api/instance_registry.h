// The process-wide registry of path-tracer instances, keyed by id.
#pragma once

#include "render/path_tracer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace quillray {

class InstanceRegistry {
public:
    static InstanceRegistry& get();

    // Takes the next id (failed creations consume theirs too) and constructs the instance in
    // place; registers it only when construction succeeds. Throws what construction throws.
    template <class... Args>
    uint32_t create(Args&&... args) {
        const Change change(*this, "ApiCreatePathTracer");
        const uint32_t id = ++m_lastId;
        if (m_instances.count(id))  // only after the counter wrapped
            return 0;
        m_instances.try_emplace(id, std::forward<Args>(args)...);
        return id;
    }

    PathTracer* find(uint32_t id) {
        const auto it = m_instances.find(id);
        return it == m_instances.end() ? nullptr : &it->second;
    }

    // Refused (sutil::Exception) while the instance is launching on another thread.
    bool destroy(uint32_t id) {
        const Change change(*this, "ApiDestroyPathTracer");
        PathTracer* tracer = find(id);
        if (!tracer)
            return false;
        tracer->beginExclusive("ApiDestroyPathTracer");  // never ended: the instance goes
        m_instances.erase(id);
        return true;
    }

private:
    // Creation and destruction change the map. The library is called from one thread at a time;
    // a second thread that creates or destroys while another does is refused with a text
    // instead of corrupting the map.
    class Change {
    public:
        Change(InstanceRegistry& registry, const char* call) : m_changing(registry.m_changing) {
            if (m_changing.exchange(true))
                throw sutil::Exception(std::string(call) +
                                       " refused: another thread is creating or destroying an instance (call the "
                                       "library from one thread at a time).");
        }
        ~Change() { m_changing.store(false); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        std::atomic<bool>& m_changing;
    };

    // Instances live in their map nodes and never move. Whatever is still registered when the
    // library is unloaded is destroyed with the registry.
    std::map<uint32_t, PathTracer> m_instances;
    uint32_t m_lastId = 0;
    std::atomic<bool> m_changing{false};
};

}  // namespace quillray
