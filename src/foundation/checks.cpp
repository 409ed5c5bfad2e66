#include "foundation/checks.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace quillray {

void throwCudaCallError(cudaError_t error, const char* call, const char* file, int line) {
    std::ostringstream out;
    out << "CUDA call (" << call << " ) failed with error: '" << cudaGetErrorString(error) << "' (" << file << ":"
        << line << ")\n";
    // The exception reports the failure; left as the thread's last error it would also fail the
    // next synchronize check, of whatever later step that is.
    cudaGetLastError();
    throw sutil::Exception(out.str());
}

void throwOptixCallError(OptixResult result, const char* call, const char* file, int line) {
    std::ostringstream out;
    out << "Optix call '" << call << "' failed: " << file << ":" << line << ")\n";
    throw sutil::Exception(result, out.str());
}

void throwOptixCallErrorWithLog(OptixResult result, const char* call, const char* log, size_t sizeofLog,
                                size_t logCapacity, const char* file, int line) {
    std::ostringstream out;
    out << "Optix call '" << call << "' failed: " << file << ":" << line << ")\nLog:\n";
    // Only what the call reported as written, and never past the buffer: a log that fills the
    // whole buffer may lack its terminating zero.
    out.write(log, static_cast<std::streamsize>(strnlen(log, std::min(sizeofLog, logCapacity))));
    out << (sizeofLog > logCapacity ? "<TRUNCATED>" : "") << "\n";
    throw sutil::Exception(result, out.str());
}

void throwSyncError(cudaError_t error, const char* file, int line) {
    std::ostringstream out;
    out << "CUDA error on synchronize with error '" << cudaGetErrorString(error) << "' (" << file << ":" << line
        << ")\n";
    throw sutil::Exception(out.str());
}

void checkSynchronize(const char* file, int line) {
    // The synchronize result is not inspected: the last error carries whatever it reported.
    cudaDeviceSynchronize();
    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess)
        throwSyncError(error, file, line);
}

}  // namespace quillray
