// Module handles and lifetimes through the function table: every creation loads its own copy,
// destroying unloads it, stale handles are errors, and a context takes its modules with it.
#include "module_api.h"
#include "module_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace qr7test {
namespace {

// Checks module handles from two sides: the result codes of create and destroy calls, and
// loadedImageCount, which shows whether a copy is really mapped or gone. The counting tests record
// a number first and compare later counts with it, so images already loaded do not matter. A
// module goes away either through its own destroy call or along with its context, and both paths
// must leave its handle invalid. The helper here makes a built-in intersection module, which takes
// a handle like any other but adds nothing to the image count.
OptixModule builtinModule(OptixDeviceContext context, OptixPrimitiveType type) {
    const OptixModuleCompileOptions compile = moduleCompileOptions();
    const OptixPipelineCompileOptions pipeline = pipelineCompileOptions();
    OptixBuiltinISOptions options{};
    options.builtinISModuleType = type;
    OptixModule module = nullptr;
    EXPECT_EQ(optix().optixBuiltinISModuleGet(context, &compile, &pipeline, &options, &module), OPTIX_SUCCESS);
    return module;
}

TEST(ModuleLifetime, EveryCreationLoadsItsOwnCopyAndDestroyUnloadsIt) {
    OptixDeviceContext onDevice0 = createContext(0);
    OptixDeviceContext onDevice1 = createContext(1);
    const int before = loadedImageCount();
    const OptixModule modules[] = {
        loadModule(onDevice0, QR7_DUMMY_CHIT_IMAGE),
        loadModule(onDevice0, QR7_DUMMY_CHIT_IMAGE),
        loadModule(onDevice1, QR7_DUMMY_CHIT_IMAGE),
    };
    // The set drops duplicates, so a size of 3 proves that no two creations shared a handle, even
    // for one image on one device.
    EXPECT_EQ(std::set<OptixModule>(std::begin(modules), std::end(modules)).size(), 3u);
    EXPECT_EQ(loadedImageCount(), before + 3) << "the same image twice on one device and once on another";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(optix().optixModuleDestroy(modules[i]), OPTIX_SUCCESS);
        // Each pass removes exactly one copy: the count goes from before + 3 to before + 2, then
        // before + 1, then back to before. A copy shared between modules would break this
        // sequence.
        EXPECT_EQ(loadedImageCount(), before + 2 - i) << "destroying a module unloads its copy alone";
    }
    EXPECT_EQ(optix().optixDeviceContextDestroy(onDevice0), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(onDevice1), OPTIX_SUCCESS);
}

OptixModule moduleFromValue(uint64_t value) { return std::bit_cast<OptixModule>(value); }

TEST(ModuleLifetime, DestroyRejectsStaleForeignAndGarbageHandles) {
    OptixDeviceContext context = createContext(0);
    const OptixModule destroyed = loadModule(context, QR7_DUMMY_CHIT_IMAGE);
    ASSERT_EQ(optix().optixModuleDestroy(destroyed), OPTIX_SUCCESS);
    const OptixModule reused = loadModule(context, QR7_DUMMY_CHIT_IMAGE);  // takes the freed slot
    // The raw 64-bit value allows handles to be forged close to a live one. Adding 1 << 32 leaves
    // the low 32 bits as they are, so such a handle differs from the live one only in its upper
    // half.
    const uint64_t reusedValue = std::bit_cast<uint64_t>(reused);
    void* heap = std::malloc(64);
    const OptixModule invalid[] = {
        nullptr,
        destroyed,
        std::bit_cast<OptixModule>(context),
        reinterpret_cast<OptixModule>(heap),
        moduleFromValue(~uint64_t(0)),
        moduleFromValue(reusedValue + 5),                    // a slot never used
        moduleFromValue(reusedValue + (uint64_t(1) << 32)),  // a later generation
    };
    for (OptixModule handle : invalid)
        EXPECT_EQ(optix().optixModuleDestroy(handle), OPTIX_ERROR_INVALID_VALUE) << std::bit_cast<uint64_t>(handle);
    // Freed only after the loop, so the heap entry is the address of a live allocation while it is
    // being rejected.
    std::free(heap);
    EXPECT_EQ(optix().optixModuleDestroy(reused), OPTIX_SUCCESS) << "still alive";
    EXPECT_EQ(optix().optixModuleDestroy(reused), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(ModuleLifetime, DestroyingAContextReleasesTheModulesStillOnIt) {
    OptixDeviceContext doomed = createContext(0);
    OptixDeviceContext other = createContext(1);
    const int before = loadedImageCount();
    const OptixModule owned[] = {
        loadModule(doomed, QR7_DUMMY_CHIT_IMAGE),
        loadModule(doomed, QR7_DUMMY_ISEC_IMAGE),
        builtinModule(doomed, OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR),
    };
    const OptixModule destroyedFirst = loadModule(doomed, QR7_DUMMY_ISEC_IMAGE);
    const OptixModule survivor = loadModule(other, QR7_DUMMY_CHIT_IMAGE);
    ASSERT_EQ(optix().optixModuleDestroy(destroyedFirst), OPTIX_SUCCESS);
    // Two image modules on the doomed context and the survivor make three. The built-in module is
    // alive too but has no mapping of its own to count.
    ASSERT_EQ(loadedImageCount(), before + 3);

    ASSERT_EQ(optix().optixDeviceContextDestroy(doomed), OPTIX_SUCCESS);
    EXPECT_EQ(loadedImageCount(), before + 1) << "only the other context's module stays loaded";
    for (OptixModule module : owned)
        EXPECT_EQ(optix().optixModuleDestroy(module), OPTIX_ERROR_INVALID_VALUE) << "released with its context";
    EXPECT_EQ(optix().optixModuleDestroy(survivor), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(other), OPTIX_SUCCESS);
}

TEST(ModuleLifetime, ModulesCreatedWhileTheirContextIsDestroyedDoNotOutliveIt) {
    const std::string image = readFile(QR7_DUMMY_CHIT_IMAGE);
    const int before = loadedImageCount();
    OptixDeviceContext context = createContext(0);
    // Counts successful creations across all threads, which is why it is atomic. The handles
    // themselves are dropped, so only the context's destruction can release these modules.
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    // Each thread creates modules until the context is gone.
    for (int thread = 0; thread < 6; ++thread)
        threads.emplace_back([&] {
            for (;;) {
                const OptixResult result = createModule(context, image).result;
                if (result != OPTIX_SUCCESS) {
                    EXPECT_EQ(result, OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
                    return;
                }
                ++created;
            }
        });
    // Waiting for ten successes makes sure the destroy below meets threads that are in the middle
    // of creating, not ones that have yet to start.
    while (created.load() < 10)
        std::this_thread::yield();
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);  // while the threads still create
    for (std::thread& thread : threads)
        thread.join();
    // Counted only after every join, since a creation still in flight could have its image mapped
    // for a moment.
    EXPECT_EQ(loadedImageCount(), before);
}

TEST(ModuleLifetime, AFailedDestroyLeavesTheModuleAlive) {
    // Set before the context is created. It makes the first destroy below fail, while the second
    // goes through.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixModuleDestroy@1#1=7001", 1);
    OptixDeviceContext context = createContext(1);
    const OptixModule module = loadModule(context, QR7_DUMMY_CHIT_IMAGE);
    const int loaded = loadedImageCount();
    // The handle is valid here, so this error is the injected one. A stale handle gives the same
    // code, so the unchanged count and the later successful destroy are what prove the module
    // survived.
    EXPECT_EQ(optix().optixModuleDestroy(module), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(loadedImageCount(), loaded);
    EXPECT_EQ(optix().optixModuleDestroy(module), OPTIX_SUCCESS);
    EXPECT_EQ(loadedImageCount(), loaded - 1);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

}  // namespace
}  // namespace qr7test
