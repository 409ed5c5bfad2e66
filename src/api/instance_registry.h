// The process-wide registry of path-tracer instances, keyed by id.
#pragma once

#include "render/path_tracer.h"

#include <cstdint>
#include <map>

namespace quillray {

class InstanceRegistry {
public:
    static InstanceRegistry& get();

    // Takes the next id (failed creations consume theirs too) and constructs the instance in
    // place; registers it only when construction succeeds. Throws what construction throws.
    template <class... Args>
    uint32_t create(Args&&... args) {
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

    bool destroy(uint32_t id) { return m_instances.erase(id) == 1; }

private:
    // Instances live in their map nodes and never move. Whatever is still registered when the
    // library is unloaded is destroyed with the registry.
    std::map<uint32_t, PathTracer> m_instances;
    uint32_t m_lastId = 0;
};

}  // namespace quillray
