// The objects created on a context that are still alive, so that destroying the context
// releases them too. Each object is recorded with its handle and the function that releases
// that handle; once the context is destroyed, nothing more can be recorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace qr7cpu::optix {

class ContextObjects {
public:
    using Release = void (*)(uint64_t handle);

    // False once the context is being destroyed: the caller must release the object itself.
    bool add(uint64_t handle, Release release) {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_objects.push_back({handle, release});
        return true;
    }

    void remove(uint64_t handle) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_objects, [&](const Object& object) { return object.handle == handle; });
    }

    // Closes the list and releases every object still on it.
    void releaseAll() {
        std::vector<Object> objects;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            objects.swap(m_objects);
        }
        for (const Object& object : objects)
            object.release(object.handle);
    }

private:
    struct Object {
        uint64_t handle;
        Release release;
    };

    std::mutex m_mutex;
    std::vector<Object> m_objects;
    bool m_closed = false;
};

}  // namespace qr7cpu::optix
