// Checked GPU calls. Each macro turns a failed CUDA or OptiX call into sutil::Exception with a
// message that quotes the call exactly as written at the check. The call is stringized here, in
// the outermost macro, so the quoted text is the source text; keep checked calls inside
// clang-format off regions so their spacing stays as written.
#pragma once

#include "foundation/exception.h"

#include <cstddef>

namespace quillray {

[[noreturn]] void throwCudaCallError(cudaError_t error, const char* call, const char* file, int line);
[[noreturn]] void throwOptixCallError(OptixResult result, const char* call, const char* file, int line);
[[noreturn]] void throwOptixCallErrorWithLog(OptixResult result, const char* call, const char* log,
                                             size_t sizeofLog, size_t logCapacity, const char* file, int line);
[[noreturn]] void throwSyncError(cudaError_t error, const char* file, int line);

inline void checkCudaCall(cudaError_t error, const char* call, const char* file, int line) {
    if (error != cudaSuccess)
        throwCudaCallError(error, call, file, line);
}

inline void checkOptixCall(OptixResult result, const char* call, const char* file, int line) {
    if (result != OPTIX_SUCCESS)
        throwOptixCallError(result, call, file, line);
}

inline void checkOptixCallWithLog(OptixResult result, const char* call, const char* log, size_t sizeofLog,
                                  size_t logCapacity, const char* file, int line) {
    if (result != OPTIX_SUCCESS)
        throwOptixCallErrorWithLog(result, call, log, sizeofLog, logCapacity, file, line);
}

// Waits for all queued work of the current device, then reports the first error it raised.
void checkSynchronize(const char* file, int line);

}  // namespace quillray

// A CUDA runtime call, or a driver call converted to the runtime's type: (cudaError)cuMemFree(p).
#define CUDA_CHECK(call) ::quillray::checkCudaCall((call), #call, __FILE__, __LINE__)

#define OPTIX_CHECK(call) ::quillray::checkOptixCall((call), #call, __FILE__, __LINE__)

// For calls that fill a compile log: the caller owns `char log[8192]` and `size_t sizeof_log`,
// and passes `log, &sizeof_log` to the call. Size and log are reset right before every call, so a
// call that fails without writing its log reports an empty one.
#define OPTIX_CHECK_LOG(call)                                                                    \
    do {                                                                                         \
        sizeof_log = sizeof(log);                                                                \
        log[0] = '\0';                                                                           \
        const ::quillray::OptixResult qr7_result_ = (call);                                      \
        ::quillray::checkOptixCallWithLog(qr7_result_, #call, log, sizeof_log, sizeof(log), __FILE__, \
                                          __LINE__);                                             \
    } while (0)

#define CUDA_SYNC_CHECK() ::quillray::checkSynchronize(__FILE__, __LINE__)
