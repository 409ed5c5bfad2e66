// optixBuiltinISModuleGet through the function table: built-in intersection modules for the
// three round curve types, and nothing else.
#include "module_api.h"
#include "module_files.h"

#include <gtest/gtest.h>

#include <set>

namespace qr7test {
namespace {

// Requests built-in intersection modules and checks which primitive types get one, how the modules
// live and die, and how bad arguments are refused. getBuiltin fills in valid compile options, so
// that the primitive type is what decides the outcome; the argument test calls the function table
// directly to spoil one argument at a time. The tests destroy the contexts they create, and the
// modules of the first test are destroyed before their context.
OptixResult getBuiltin(OptixDeviceContext context, OptixPrimitiveType type, OptixModule* module) {
    const OptixModuleCompileOptions compile = moduleCompileOptions();
    const OptixPipelineCompileOptions pipeline = pipelineCompileOptions();
    OptixBuiltinISOptions options{};
    options.builtinISModuleType = type;
    return optix().optixBuiltinISModuleGet(context, &compile, &pipeline, &options, module);
}

TEST(BuiltinModule, EachRoundCurveTypeHasOne) {
    OptixDeviceContext context = createContext(1);
    // Taken before the first request, so that images loaded earlier do not affect the comparison
    // below.
    const int loaded = loadedImageCount();
    std::set<OptixModule> modules;
    for (const OptixPrimitiveType type :
         {OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE,
          OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE}) {
        // Asking twice for the same type shows whether a request returns a module made before.
        for (int request = 0; request < 2; ++request) {
            OptixModule module = nullptr;
            ASSERT_EQ(getBuiltin(context, type, &module), OPTIX_SUCCESS) << type;
            modules.insert(module);
        }
    }
    // The set drops equal handles: 3 types times 2 requests leave 6 entries, but would leave 3 if
    // a type shared one module.
    EXPECT_EQ(modules.size(), 6u) << "every request is a module of its own";
    EXPECT_EQ(loadedImageCount(), loaded) << "built-in modules hold no code";
    for (OptixModule module : modules)
        EXPECT_EQ(optix().optixModuleDestroy(module), OPTIX_SUCCESS);
    // A separate pass, so the handles are tried again only after all of them have been destroyed.
    for (OptixModule module : modules)
        EXPECT_EQ(optix().optixModuleDestroy(module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(BuiltinModule, OtherPrimitiveTypesAreRejectedWithALogLine) {
    // Declared before the context that logs into it.
    LogRecorder recorder;
    const OptixDeviceContextOptions options = logOptions(recorder, 4);
    OptixDeviceContext context = createContext(0, &options);
    // The second value is the type's number as the log line prints it. Type 0 is what
    // zero-initialised options would ask for.
    const std::pair<OptixPrimitiveType, const char*> others[] = {
        {OPTIX_PRIMITIVE_TYPE_TRIANGLE, "0x2531"},
        {OPTIX_PRIMITIVE_TYPE_CUSTOM, "0x2500"},
        {static_cast<OptixPrimitiveType>(0), "0x0"},
    };
    for (const auto& [type, hex] : others) {
        OptixModule module = nullptr;
        EXPECT_EQ(getBuiltin(context, type, &module), OPTIX_ERROR_INVALID_VALUE) << hex;
        EXPECT_EQ(module, nullptr);
        // The recorder keeps the messages of the whole loop, so the newest one is taken as that of
        // this refusal.
        const LogRecorder::Message line = recorder.messages().back();
        // Level 2 is OptiX's level for errors.
        EXPECT_EQ(line.level, 2u);
        EXPECT_EQ(line.tag, "COMPILER");
        EXPECT_NE(line.text.find(std::string("primitive type ") + hex + " has no built-in intersection module"),
                  std::string::npos)
            << line.text;
    }
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(BuiltinModule, RejectsInvalidArguments) {
    OptixDeviceContext context = createContext(0);
    OptixDeviceContext destroyed = createContext(0);
    ASSERT_EQ(optix().optixDeviceContextDestroy(destroyed), OPTIX_SUCCESS);
    const OptixModuleCompileOptions compile = moduleCompileOptions();
    const OptixPipelineCompileOptions pipeline = pipelineCompileOptions();
    OptixBuiltinISOptions options{};
    // A type that does have a module, so the refusals below cannot come from the type.
    options.builtinISModuleType = OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE;
    OptixModule module = nullptr;
    const auto get = optix().optixBuiltinISModuleGet;
    // A null context counts as an invalid value, while the destroyed one further down is reported
    // as an invalid device context.
    EXPECT_EQ(get(nullptr, &compile, &pipeline, &options, &module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(get(context, nullptr, &pipeline, &options, &module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(get(context, &compile, nullptr, &options, &module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(get(context, &compile, &pipeline, nullptr, &module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(get(context, &compile, &pipeline, &options, nullptr), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(get(destroyed, &compile, &pipeline, &options, &module), OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
    // The same variable was passed to the calls above, so none of the refusals may have written a
    // handle to it.
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

}  // namespace
}  // namespace qr7test
