// The built libqr7optix.so, loaded by path and reached through its function table exactly as the
// library does it.
#pragma once

#include <qr7cpu/optix.h>

#include <mutex>
#include <string>
#include <vector>

namespace qr7test {

using namespace qr7cpu;

// The library's optixQueryFunctionTable; the library is loaded on first use.
OptixQueryFunctionTableFn* queryFunctionTable();

// The table of a successful query, made once per process.
const OptixFunctionTable& optix();

// Collects what a device context logs.
class LogRecorder {
public:
    struct Message {
        unsigned level;
        std::string tag;
        std::string text;
    };

    static void callback(unsigned int level, const char* tag, const char* message, void* recorder);

    std::vector<Message> messages() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

OptixDeviceContextOptions logOptions(LogRecorder& recorder, int level);

}  // namespace qr7test
