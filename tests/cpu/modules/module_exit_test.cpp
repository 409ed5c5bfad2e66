// A process may exit with live modules, and a host's registry may destroy them from its exit
// handlers after this library's have run. Each case runs in a child process.
#include "module_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace qr7test {
namespace {

struct LiveObjects {
    std::vector<OptixDeviceContext> contexts;
    std::vector<OptixModule> modules;
};

// On each device: a context with two image modules and a built-in one.
LiveObjects createOnBothDevices() {
    LiveObjects live;
    const OptixModuleCompileOptions compile = moduleCompileOptions();
    const OptixPipelineCompileOptions pipeline = pipelineCompileOptions();
    OptixBuiltinISOptions builtin{};
    builtin.builtinISModuleType = OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE;
    for (int device = 0; device < 2; ++device) {
        OptixDeviceContext context = createContext(device);
        live.contexts.push_back(context);
        for (const char* path : {QR7_DUMMY_CHIT_IMAGE, QR7_DUMMY_ISEC_IMAGE})
            live.modules.push_back(loadModule(context, path));
        OptixModule module = nullptr;
        if (optix().optixBuiltinISModuleGet(context, &compile, &pipeline, &builtin, &module) != OPTIX_SUCCESS)
            _exit(2);
        live.modules.push_back(module);
    }
    for (OptixModule module : live.modules)
        if (!module)
            _exit(2);
    return live;
}

TEST(ModuleProcessExit, ExitsWithLiveModules) {
    EXPECT_EXIT(
        {
            createOnBothDevices();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Objects the exit handler below destroys, as a host registry loaded before libqr7optix would.
LiveObjects g_liveAtExit;

void destroyAtExit() {
    for (OptixModule module : g_liveAtExit.modules) {
        if (optix().optixModuleDestroy(module) != OPTIX_SUCCESS)
            _exit(3);
        if (optix().optixModuleDestroy(module) != OPTIX_ERROR_INVALID_VALUE)
            _exit(4);
    }
    for (OptixDeviceContext context : g_liveAtExit.contexts)
        if (optix().optixDeviceContextDestroy(context) != OPTIX_SUCCESS)
            _exit(5);
}

TEST(ModuleProcessExit, DestroyDuringExitSucceeds) {
    EXPECT_EXIT(
        {
            // Registered before the library is loaded, so it runs after the library's own hook.
            std::atexit(destroyAtExit);
            g_liveAtExit = createOnBothDevices();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qr7test
