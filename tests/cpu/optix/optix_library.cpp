/*
 * Loads the OptiX library on first use, queries its function table once and shares that table with
 * the tests. Both steps keep their result in a function-local static, and the table query triggers
 * the load. If either fails the process aborts, so callers need no check. The recorder stores log
 * messages under a mutex.
 */
#include "optix_library.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace qr7test {

OptixQueryFunctionTableFn* queryFunctionTable() {
    static OptixQueryFunctionTableFn* const query = [] {
        // The library is never closed, so the function pointers stay valid until the process ends.
        void* library = dlopen(QR7_OPTIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        void* symbol = library ? dlsym(library, "optixQueryFunctionTable") : nullptr;
        if (!symbol) {
            std::fprintf(stderr, "cannot load optixQueryFunctionTable from %s: %s\n", QR7_OPTIX_LIBRARY_PATH,
                         dlerror());
            std::abort();
        }
        return reinterpret_cast<OptixQueryFunctionTableFn*>(symbol);
    }();
    return query;
}

const OptixFunctionTable& optix() {
    static const OptixFunctionTable table = [] {
        OptixFunctionTable filled{};
        const OptixResult result =
            queryFunctionTable()(OPTIX_ABI_VERSION, 0, nullptr, nullptr, &filled, sizeof(filled));
        if (result != OPTIX_SUCCESS) {
            std::fprintf(stderr, "optixQueryFunctionTable failed with %d\n", result);
            std::abort();
        }
        return filled;
    }();
    return table;
}

void LogRecorder::callback(unsigned int level, const char* tag, const char* message, void* recorder) {
    auto* self = static_cast<LogRecorder*>(recorder);
    std::lock_guard lock(self->m_mutex);
    self->m_messages.push_back({level, tag, message});
}

std::vector<LogRecorder::Message> LogRecorder::messages() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so callers can read it while more messages arrive.
    return m_messages;
}

OptixDeviceContextOptions logOptions(LogRecorder& recorder, int level) {
    // The options hold the recorder's address, so it must outlive the context.
    return {LogRecorder::callback, &recorder, level, OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_OFF};
}

}  // namespace qr7test
