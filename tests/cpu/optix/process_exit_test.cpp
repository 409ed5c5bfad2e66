// A process may exit with live contexts, and a host's registry may destroy them from its exit
// handlers after this library's have run. Each case runs in a child process.
#include "optix_library.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace qr7test {
namespace {

std::vector<OptixDeviceContext> createOnEveryDevice() {
    std::vector<OptixDeviceContext> contexts;
    for (int device = 0; device < 3; ++device) {
        if (cudaSetDevice(device) != cudaSuccess)
            _exit(2);
        OptixDeviceContext context = nullptr;
        if (optix().optixDeviceContextCreate(nullptr, nullptr, &context) != OPTIX_SUCCESS)
            _exit(2);
        contexts.push_back(context);
    }
    return contexts;
}

TEST(OptixProcessExit, ExitsWithLiveContexts) {
    EXPECT_EXIT(
        {
            createOnEveryDevice();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Contexts the exit handler below destroys, as a host registry loaded before libqr7optix would.
std::vector<OptixDeviceContext> g_contextsLeftAtExit;

void destroyContextsAtExit() {
    for (OptixDeviceContext context : g_contextsLeftAtExit) {
        if (optix().optixDeviceContextDestroy(context) != OPTIX_SUCCESS)
            _exit(3);
        if (optix().optixDeviceContextDestroy(context) != OPTIX_ERROR_INVALID_DEVICE_CONTEXT)
            _exit(4);
    }
}

TEST(OptixProcessExit, DestroyDuringExitSucceeds) {
    EXPECT_EXIT(
        {
            // Registered before the library is loaded, so it runs after the library's own hook.
            std::atexit(destroyContextsAtExit);
            g_contextsLeftAtExit = createOnEveryDevice();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qr7test
