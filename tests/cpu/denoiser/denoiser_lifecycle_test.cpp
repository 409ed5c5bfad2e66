// Denoiser handles and their owners: dead and foreign handles, release with the context, several
// devices and threads, the caller's memory as the only memory, injected faults and process exit.
#include "denoiser_support.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qr7test {
namespace {

// Follows denoiser handles from creation to process exit and checks which calls still accept them.
// One helper sends a handle through the entry points with valid memory borrowed from a live
// DenoiserRun, so a refusal can only come from the handle. Other tests share one denoiser between
// two threads, inject faults through an environment variable, and end child processes while a
// denoiser is alive. The images here are all 64 x 48 pixels.
constexpr unsigned kWidth = 64;
constexpr unsigned kHeight = 48;

// Every entry point on `handle`, with otherwise valid arguments; all must give `expected`.
void expectEveryEntryPointGives(OptixDenoiser handle, const DenoiserRun& memory, OptixResult expected) {
    const DeviceImage input(kWidth, kHeight, std::vector<float4>(kWidth * kHeight)), output(kWidth, kHeight);
    const DeviceBuffer intensity(sizeof(float));
    OptixDenoiserSizes sizes{};
    EXPECT_EQ(optix().optixDenoiserComputeMemoryResources(handle, kWidth, kHeight, &sizes), expected);
    const size_t stateBytes = memory.sizes().stateSizeInBytes;
    // The scratch for an invocation without overlap is passed to the intensity call as well, which
    // needs no more than that.
    const size_t scratchBytes = memory.sizes().withoutOverlapScratchSizeInBytes;
    EXPECT_EQ(optix().optixDenoiserSetup(handle, nullptr, kWidth, kHeight, memory.state(), stateBytes,
                                         memory.scratch(), scratchBytes),
              expected);
    OptixDenoiserParams params{};
    OptixDenoiserGuideLayer guides{};
    OptixDenoiserLayer layer{};
    layer.input = input.image();
    layer.output = output.image();
    EXPECT_EQ(optix().optixDenoiserInvoke(handle, nullptr, &params, memory.state(), stateBytes, &guides, &layer, 1, 0,
                                          0, memory.scratch(), scratchBytes),
              expected);
    const OptixImage2D image = input.image();
    EXPECT_EQ(optix().optixDenoiserComputeIntensity(handle, nullptr, &image, intensity.address(), memory.scratch(),
                                                    scratchBytes),
              expected);
    // Destroying comes last, since it would end a live handle and spoil the calls before it.
    EXPECT_EQ(optix().optixDenoiserDestroy(handle), expected);
}

TEST(DenoiserLifecycle, HandlesThatNameNoLiveDenoiserAreErrors) {
    const Context context;
    const DenoiserRun memory(context, {}, kWidth, kHeight);
    OptixDenoiser destroyed = nullptr;
    const OptixDenoiserOptions options{0, 0};
    ASSERT_EQ(optix().optixDenoiserCreate(context.handle(), OPTIX_DENOISER_MODEL_KIND_LDR, &options, &destroyed),
              OPTIX_SUCCESS);
    ASSERT_EQ(optix().optixDenoiserDestroy(destroyed), OPTIX_SUCCESS);
    // Covers a handle that was once valid, a null, an arbitrary number and a live object of
    // another kind. The last shows that being alive is not enough: the handle must name a
    // denoiser.
    const OptixDenoiser dead[] = {
        destroyed,
        nullptr,
        std::bit_cast<OptixDenoiser>(uintptr_t(0x1234)),
        std::bit_cast<OptixDenoiser>(context.handle()),  // a handle of another kind
    };
    for (const OptixDenoiser handle : dead) {
        SCOPED_TRACE(testing::Message() << std::bit_cast<uintptr_t>(handle));
        expectEveryEntryPointGives(handle, memory, OPTIX_ERROR_INVALID_VALUE);
    }
}

TEST(DenoiserLifecycle, DestroyingTheContextReleasesItsDenoisers) {
    // A separate context owns the borrowed memory, so that it outlives the context destroyed
    // below.
    const Context owner;
    const DenoiserRun memory(owner, {}, kWidth, kHeight);
    OptixDeviceContext context = nullptr;
    ASSERT_EQ(optix().optixDeviceContextCreate(nullptr, nullptr, &context), OPTIX_SUCCESS);
    OptixDenoiser denoiser = nullptr;
    const OptixDenoiserOptions options{1, 1};
    ASSERT_EQ(optix().optixDenoiserCreate(context, OPTIX_DENOISER_MODEL_KIND_LDR, &options, &denoiser), OPTIX_SUCCESS);
    ASSERT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
    // The denoiser was never destroyed itself; its handle must have died with the context,
    // including for optixDenoiserDestroy.
    expectEveryEntryPointGives(denoiser, memory, OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixDenoiserCreate(context, OPTIX_DENOISER_MODEL_KIND_LDR, &options, &denoiser),
              OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
}

TEST(DenoiserLifecycle, DenoisesInTheCallersMemoryOnAnyDeviceAndThread) {
    const SyntheticScene scene = makeScene(kWidth, kHeight);
    const std::vector<float4> noisy = renderNoisy(scene, 4, 3);
    const Context first(0);
    // Denoised on device 0 and compared bit for bit with both results from device 1, so neither
    // the device, the thread nor the memory used may change a single value.
    const std::vector<float4> reference = DenoiserRun(first, {true, true}, kWidth, kHeight).denoise(noisy, scene);

    const Context second(1);
    const DenoiserRun run(second, {true, true}, kWidth, kHeight);
    const DeviceImage input(kWidth, kHeight, noisy), albedo(kWidth, kHeight, scene.albedo),
        normal(kWidth, kHeight, scene.normal);
    OptixDenoiserGuideLayer guides{};
    guides.albedo = albedo.image();
    guides.normal = normal.image();
    // Taken before the second state, scratch and output images are allocated, hence only a lower
    // bound for the later figure.
    const size_t liveBytes = liveDeviceBytes(1);
    // One denoiser, two threads, each with its own state and scratch.
    const auto denoiseWith = [&](const DenoiserRun& memory, const DeviceImage& output) {
        OptixDenoiserParams params{};
        OptixDenoiserLayer layer{};
        layer.input = input.image();
        layer.output = output.image();
        EXPECT_EQ(optix().optixDenoiserInvoke(run.handle(), nullptr, &params, memory.state(),
                                              memory.sizes().stateSizeInBytes, &guides, &layer, 1, 0, 0,
                                              memory.scratch(), memory.sizes().withoutOverlapScratchSizeInBytes),
                  OPTIX_SUCCESS);
    };
    const DenoiserRun otherMemory(second, {true, true}, kWidth, kHeight);
    // This memory was set up for its own denoiser. Without a new setup through run's handle, the
    // invocation would be refused as not initialized.
    ASSERT_EQ(optix().optixDenoiserSetup(run.handle(), nullptr, kWidth, kHeight, otherMemory.state(),
                                         otherMemory.sizes().stateSizeInBytes, otherMemory.scratch(),
                                         otherMemory.sizes().withoutOverlapScratchSizeInBytes),
              OPTIX_SUCCESS);
    const DeviceImage outputs[2] = {DeviceImage(kWidth, kHeight), DeviceImage(kWidth, kHeight)};
    // Read after the last allocation of the test, so an equal figure after both invocations means
    // that they left no device memory of their own behind.
    const size_t liveBefore = liveDeviceBytes(1);
    std::thread worker([&] { denoiseWith(otherMemory, outputs[1]); });
    denoiseWith(run, outputs[0]);
    // The outputs and the byte count may only be read once the worker has finished.
    worker.join();
    EXPECT_EQ(liveDeviceBytes(1), liveBefore);
    EXPECT_GE(liveBefore, liveBytes);
    for (const DeviceImage& output : outputs)
        EXPECT_EQ(std::memcmp(output.download().data(), reference.data(), reference.size() * sizeof(float4)), 0);
}

TEST(DenoiserLifecycle, EntryPointsTakeInjectedFaults) {
    // Each entry names a function, a device after the @, optionally which call after the #, and
    // the result code to return. The first creation on device 1 thus fails with 7900,
    // OPTIX_ERROR_CUDA_ERROR, and the second succeeds. The destroy entry names device 0, so the
    // destroy on device 1 below is not affected.
    setenv("QUILLRAY_OPTIX_FAULTS",
           "optixDenoiserCreate@1#1=7900,optixDenoiserInvoke@0=7001,optixDenoiserDestroy@0#1=7002", 1);
    const Context onSecond(1);
    OptixDenoiser denoiser = nullptr;
    const OptixDenoiserOptions options{0, 0};
    EXPECT_EQ(optix().optixDenoiserCreate(onSecond.handle(), OPTIX_DENOISER_MODEL_KIND_LDR, &options, &denoiser),
              OPTIX_ERROR_CUDA_ERROR);
    EXPECT_EQ(optix().optixDenoiserCreate(onSecond.handle(), OPTIX_DENOISER_MODEL_KIND_LDR, &options, &denoiser),
              OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDenoiserDestroy(denoiser), OPTIX_SUCCESS);

    const Context context(0);
    const DenoiserRun run(context, {}, kWidth, kHeight);
    const std::vector<float4> sentinel(kWidth * kHeight, float4{-1, -1, -1, -1});
    const DeviceImage input(kWidth, kHeight, std::vector<float4>(kWidth * kHeight)), output(kWidth, kHeight, sentinel);
    // The arguments are valid, so this result is the injected 7001. The output must keep its
    // sentinel, just as after a real refusal.
    EXPECT_EQ(run.invoke(input.image(), output.image(), {}), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(std::memcmp(output.download().data(), sentinel.data(), sentinel.size() * sizeof(float4)), 0);
    // Only the context's own line is in the log: an injected fault adds no message, whereas a
    // refused argument would.
    EXPECT_EQ(context.log(), std::string("[DISKCACHE] Cache is a no-op on the CPU device\n"));

    EXPECT_EQ(optix().optixDenoiserDestroy(run.handle()), OPTIX_ERROR_HOST_OUT_OF_MEMORY);
    // Asking for the sizes serves as a probe, because a dead handle would give
    // OPTIX_ERROR_INVALID_VALUE here.
    OptixDenoiserSizes sizes{};
    EXPECT_EQ(optix().optixDenoiserComputeMemoryResources(run.handle(), kWidth, kHeight, &sizes), OPTIX_SUCCESS)
        << "a failed destroy leaves the denoiser alive";
}

// A denoiser that has denoised, as a host would leave it when it exits.
OptixDenoiser liveDenoiser() {
    static auto* context = new Context;  // never destroyed: alive while the process exits
    // Never deleted either, so no destructor releases the denoiser before or during the exit.
    static auto* run = new DenoiserRun(*context, {true, true}, kWidth, kHeight);
    const SyntheticScene scene = makeScene(kWidth, kHeight);
    const std::vector<float4> noisy = renderNoisy(scene, 4, 1);
    // An output identical to the noisy input would mean that nothing was denoised. _exit ends the
    // process at once with a code of its own, without running exit handlers.
    if (std::memcmp(run->denoise(noisy, scene).data(), noisy.data(), noisy.size() * sizeof(float4)) == 0)
        _exit(2);
    return run->handle();
}

// A global, because a function registered with atexit takes no arguments.
OptixDenoiser g_denoiserLeftAtExit = nullptr;

// Runs during the exit, when the handle must still work: the first destroy succeeds and the second
// finds it dead. The codes 3 and 4 tell the parent which step failed. _exit is used because
// calling exit again from an exit handler is undefined.
void destroyDenoiserAtExit() {
    if (optix().optixDenoiserDestroy(g_denoiserLeftAtExit) != OPTIX_SUCCESS)
        _exit(3);
    if (optix().optixDenoiserDestroy(g_denoiserLeftAtExit) != OPTIX_ERROR_INVALID_VALUE)
        _exit(4);
}

TEST(DenoiserLifecycle, ProcessExitWithALiveDenoiser) {
    // In this style the child starts the test program afresh and does not continue from a fork of
    // the current state, so earlier tests have not yet used the OptiX layer there. The order of
    // registration in the second case depends on that.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no handler registered by the test, simply leaving the denoiser alive must still end in
    // code 0.
    EXPECT_EXIT(
        {
            liveDenoiser();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Exit handlers run in reverse order of registration. The handle is stored after the handler
    // is registered but before the exit begins, so the handler finds it set.
    EXPECT_EXIT(
        {
            // Registered before the OptiX layer is first used, so it runs after the layer's own hook,
            // as a host registry's destructors do.
            std::atexit(destroyDenoiserAtExit);
            g_denoiserLeftAtExit = liveDenoiser();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qr7test
