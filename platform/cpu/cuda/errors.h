// The calling thread's last error and the text of every error code.
#pragma once

#include <qr7cpu/cuda.h>

namespace qr7cpu {

// Every runtime entry point returns through report(): a failure becomes the calling thread's
// last error (success leaves it alone, as in CUDA).
cudaError_t report(cudaError_t result);

// The calling thread's last error; take also clears it.
cudaError_t takeLastError();
cudaError_t peekLastError();

const char* errorString(int code);
const char* errorName(int code);

}  // namespace qr7cpu
