/*
 * Creates device contexts and modules through the function table that optix() returns, with one
 * fixed set of options. A context comes first, since each module is created on one. createModule
 * hands back result, log and reported size without judging them, so that tests can examine
 * failures, while loadModule builds on it and records a test failure when creation did not
 * succeed.
 */
#include "module_api.h"

#include "module_files.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

namespace qr7test {

OptixModuleCompileOptions moduleCompileOptions() {
    OptixModuleCompileOptions options{};
    options.debugLevel = OPTIX_COMPILE_DEBUG_LEVEL_MINIMAL;
    return options;
}

OptixPipelineCompileOptions pipelineCompileOptions(const char* launchParamsName) {
    OptixPipelineCompileOptions options{};
    options.traversableGraphFlags = OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_LEVEL_INSTANCING;
    options.numPayloadValues = 4;
    options.numAttributeValues = 6;
    options.pipelineLaunchParamsVariableName = launchParamsName;
    options.usesPrimitiveTypeFlags = 0x8000000Fu;
    return options;
}

OptixDeviceContext createContext(int device, const OptixDeviceContextOptions* options) {
    // The device must be made current first: the null first argument of the create call stands for
    // the current CUDA context.
    EXPECT_EQ(cudaSetDevice(device), cudaSuccess);
    OptixDeviceContext context = nullptr;
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, options, &context), OPTIX_SUCCESS);
    return context;
}

Creation createModule(OptixDeviceContext context, const std::string& image, const char* launchParamsName) {
    const OptixModuleCompileOptions compile = moduleCompileOptions();
    const OptixPipelineCompileOptions pipeline = pipelineCompileOptions(launchParamsName);
    char log[8192] = "";
    Creation creation;
    // Goes in as the capacity of the buffer and comes back as the size that the whole log needs.
    creation.logSize = sizeof(log);
    creation.result = optix().optixModuleCreateFromPTX(context, &compile, &pipeline, image.data(), image.size(), log,
                                                       &creation.logSize, &creation.module);
    // Copies up to the terminating NUL, so log.size() is one less than the reported size when
    // nothing was cut off.
    creation.log = log;
    return creation;
}

OptixModule loadModule(OptixDeviceContext context, const char* path) {
    const Creation creation = createModule(context, readFile(path));
    EXPECT_EQ(creation.result, OPTIX_SUCCESS) << path << ": " << creation.log;
    return creation.module;
}

}  // namespace qr7test
